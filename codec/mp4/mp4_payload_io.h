// Big-endian field reads and writes for atom payloads, each read checked against the bytes the
// atom has left so that a short payload never reads into the next atom.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "codec/mp4/mp4_atom.h"

namespace mp4io {

// A new atom of kind `name` with an empty payload of type P and its operations; null when memory
// runs out.
template <typename P>
MP4Atom* Make(const char* name, MP4ReadOp read, MP4WriteOp write, MP4SizeOp size,
              MP4DestroyOp destroy) {
  auto* atom = new (std::nothrow) MP4Atom;
  if (atom == nullptr) return nullptr;
  atom->payload = new (std::nothrow) P;
  if (atom->payload == nullptr) {
    delete atom;
    return nullptr;
  }
  atom->name = name;
  atom->read = read;
  atom->write = write;
  atom->calculateSize = size;
  atom->destroy = destroy;
  return atom;
}

// The atom's header length.
inline uint64_t H(const MP4Atom* atom) { return MP4AtomHeaderSize(atom); }

constexpr uint64_t kPiece = 1u << 20;  // largest single transfer

struct Reader {
  MP4AtomStream* s;
  uint64_t* left;

  MP4Status Take(uint64_t n) const {
    // A payload too short for its kind's fields: its size is wrong, not the file short.
    return n > *left ? MP4Error(MP4_ERR_ATOM_TOO_LARGE) : MP4_OK;
  }
  template <typename T>
  MP4Status Get(T* v) {
    MP4Status st = Take(sizeof(T));
    if (st == MP4_OK) st = s->read(s, sizeof(T), v, 1);
    if (st == MP4_OK) *left -= sizeof(T);
    return st;
  }
  // A 32-bit field in version 0, a 64-bit one in version 1.
  MP4Status Time(uint8_t version, uint64_t* v) {
    if (version == 1) return Get(v);
    uint32_t w = 0;
    const MP4Status st = Get(&w);
    *v = w;
    return st;
  }
  MP4Status Skip(uint64_t n) {
    MP4Status st = Take(n);
    if (st == MP4_OK && n > 0) st = s->seek(s, static_cast<int64_t>(n), MP4_SEEK_CURRENT);
    if (st == MP4_OK) *left -= n;
    return st;
  }
  MP4Status Full(MP4FullAtomHeader* h) {
    const MP4Status st = Take(4);
    return st == MP4_OK ? MP4ReadFullAtomHeader(s, h, left) : st;
  }
  // `n` bytes into a new zero-filled buffer one byte longer, so that it is always terminated.
  MP4Status Bytes(uint64_t n, uint8_t** out) {
    MP4Status st = Take(n);
    if (st != MP4_OK) return st;
    auto* b = static_cast<uint8_t*>(std::calloc(n + 1, 1));
    if (b == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
    *out = b;
    for (uint64_t done = 0; st == MP4_OK && done < n;) {
      const uint32_t piece = static_cast<uint32_t>(n - done < kPiece ? n - done : kPiece);
      st = s->read(s, piece, b + done, 0);
      done += piece;
    }
    if (st == MP4_OK) *left -= n;
    return st;
  }
};

struct Writer {
  MP4AtomStream* s;
  MP4Status st = MP4_OK;

  template <typename T>
  Writer& Put(T v) {
    if (st == MP4_OK) st = s->write(s, sizeof(T), &v, 1);
    return *this;
  }
  Writer& Time(uint8_t version, uint64_t v) {
    return version == 1 ? Put(v) : Put(static_cast<uint32_t>(v));
  }
  Writer& Zeros(uint64_t n) {
    static const uint8_t zeros[4096] = {};
    while (st == MP4_OK && n > 0) {
      const uint32_t piece = n < sizeof zeros ? static_cast<uint32_t>(n) : sizeof zeros;
      st = s->write(s, piece, zeros, 0);
      n -= piece;
    }
    return *this;
  }
  Writer& Raw(const void* data, uint64_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (uint64_t done = 0; st == MP4_OK && done < n;) {
      const uint32_t piece = static_cast<uint32_t>(n - done < kPiece ? n - done : kPiece);
      st = s->write(s, piece, b + done, 0);
      done += piece;
    }
    return *this;
  }
  Writer& Full(const MP4FullAtomHeader& h) {
    if (st == MP4_OK) st = MP4WriteFullAtomHeader(s, &h);
    return *this;
  }
};

template <typename P>
P* Payload(MP4Atom* atom) { return static_cast<P*>(atom->payload); }

}  // namespace mp4io
