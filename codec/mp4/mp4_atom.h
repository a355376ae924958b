// The atom tree of an MP4 or QuickTime file: reading one atom or a run of siblings from an
// MP4AtomStream, writing them back, sizes, search and release.
//
// Every size and remaining count is unsigned 64-bit and every atom is cut to what its parent (or,
// at the top level, the stream) has left, so a file value never leads to a read or an allocation
// beyond the bytes the file holds.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_status.h"
#include "codec/mp4/mp4_stream.h"

// Four-character type as a host number, first character in the most significant byte.
constexpr uint32_t MP4Type(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

struct MP4Atom;

// Consumes the payload and subtracts what it consumed from `remaining`.
using MP4ReadOp = MP4Status (*)(MP4AtomStream* stream, MP4Atom** slot, uint64_t* remaining);
// Writes the payload; the header is written by MP4WriteAtom.
using MP4WriteOp = MP4Status (*)(MP4AtomStream* stream, MP4Atom* atom);
// Total size in bytes, header included, from the current contents.
using MP4SizeOp = uint64_t (*)(MP4Atom* atom);
// Releases what the payload owns.
using MP4DestroyOp = void (*)(MP4Atom* atom);

struct MP4Atom {
  uint64_t size = 0;          // header included, as read (cut) or as last computed
  uint32_t type = 0;
  uint8_t extendedType[16] = {};
  uint32_t sizeIsZero = 0;    // stored with a size field of 0 and written back that way
  uint32_t largeSize = 0;     // stored with a 64-bit size and written back that way
  uint32_t headerSize = 0;    // bytes before the payload as read: 4 (nested size 0), 8, 16, 24, 32
  const char* name = nullptr;
  uint64_t fileOffset = 0;
  MP4Atom* next = nullptr;
  MP4ReadOp read = nullptr;
  MP4WriteOp write = nullptr;
  MP4SizeOp calculateSize = nullptr;
  MP4DestroyOp destroy = nullptr;
  MP4Atom* children = nullptr;
  void* payload = nullptr;
};

// Version byte and 24 flag bits at the start of a full atom's payload.
struct MP4FullAtomHeader {
  uint8_t version = 0;
  uint32_t flags = 0;
};

// Reads one atom at the stream position. `limit` is what the parent has left, 0 at the top
// level. `*out` holds the atom (also when its payload read failed, so that it can be freed) or
// null; `*consumed` its size.
MP4Status MP4ReadAtom(MP4AtomStream* stream, MP4Atom** out, uint64_t* consumed, uint64_t limit);
// Reads siblings until `*remaining` is used up; the list read so far is always returned.
MP4Status MP4ReadAtomList(MP4AtomStream* stream, MP4Atom** first, uint64_t* remaining);
MP4Status MP4WriteAtom(MP4AtomStream* stream, MP4Atom* atom);
MP4Status MP4WriteAtomList(MP4AtomStream* stream, MP4Atom* first);

uint64_t MP4AtomListSize(MP4Atom* parent, MP4Atom* first);
uint32_t MP4AtomHeaderSize(const MP4Atom* atom);
MP4Atom* MP4FindAtom(MP4Atom* first, uint32_t type);
int MP4FreeAtom(MP4Atom* atom);
int MP4FreeAtomList(MP4Atom* first);

// The full atom header; `*remaining` drops by 4 on success, too few bytes left is END_OF_STREAM.
MP4Status MP4ReadFullAtomHeader(MP4AtomStream* stream, MP4FullAtomHeader* header,
                                uint64_t* remaining);
MP4Status MP4WriteFullAtomHeader(MP4AtomStream* stream, const MP4FullAtomHeader* header);

// Kind constructors: null when out of memory; `size` and `type` are left 0.
MP4Atom* MP4NewContainerAtom(const char* name);
MP4Atom* MP4NewRawAtom(const char* name);
MP4Atom* MP4NewMediaDataAtom(const char* name);
MP4Atom* MP4NewZeroSizeAtom();

// One row of the type table.
struct MP4AtomTypeRow {
  uint32_t type;
  const char* name;
  MP4Atom* (*construct)(const char* name);
};
extern const MP4AtomTypeRow MP4AtomTypeTable[88];
