/*
 * Reads, sizes, writes, searches and frees a tree of MP4 atoms on a seekable stream. MP4ReadAtom
 * decodes one header, builds a node from the type table and hands the payload to the node's own
 * read function; a container's function calls MP4ReadAtomList, which comes back to MP4ReadAtom,
 * while `remaining` counts down what the parent has left. Writing recurses the same way, and
 * MP4WriteAtom works out the size again before the header. Freeing a container frees its children.
 * After a failed read the output may hold a partly read atom, which the caller still has to free.
 */
#include "codec/mp4/mp4_atom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kUuid = MP4Type("uuid");
constexpr uint32_t kRaw = MP4Type("raw ");
constexpr uint64_t kRawAudioEntryLimit = 36;
constexpr uint32_t kPiece = 1u << 20;  // largest single transfer of kept or skipped bytes

const char kZeroSizeName[] = "Zero Size Atom";
const char kUnimplementedName[] = "UnimplementedAtom";
const char kRawVideoName[] = "VideoSampleEntry_raw";
const char kRawAudioName[] = "AudioSampleEntry_raw";

MP4Status Read32(MP4AtomStream* s, uint32_t* v) { return s->read(s, 4, v, 1); }
MP4Status Read64(MP4AtomStream* s, uint64_t* v) { return s->read(s, 8, v, 1); }
MP4Status Write32(MP4AtomStream* s, uint32_t v) { return s->write(s, 4, &v, 1); }
MP4Status Write64(MP4AtomStream* s, uint64_t v) { return s->write(s, 8, &v, 1); }

// Bytes from the stream position to its end, found by seeking there and back.
MP4Status BytesLeft(MP4AtomStream* s, uint64_t* left) {
  const uint64_t here = s->tell(s);
  MP4Status st = s->seek(s, 0, MP4_SEEK_END);
  if (st != MP4_OK) return MP4Error(st);
  const uint64_t end = s->tell(s);
  // Callers go on parsing from the old position, so it is restored before success is returned.
  st = s->seek(s, static_cast<int64_t>(here), MP4_SEEK_START);
  if (st != MP4_OK) return MP4Error(st);
  *left = end > here ? end - here : 0;
  return MP4_OK;
}

MP4Atom* NewAtom(const char* name) {
  auto* atom = new (std::nothrow) MP4Atom;
  if (atom != nullptr) atom->name = name;
  return atom;
}

// --- containers

MP4Status ContainerRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* remaining) {
  return MP4ReadAtomList(s, &(*slot)->children, remaining);
}
MP4Status ContainerWrite(MP4AtomStream* s, MP4Atom* atom) {
  return MP4WriteAtomList(s, atom->children);
}
// The size comes from the children, not from the one read, so adding or removing a child needs no
// other update.
uint64_t ContainerSize(MP4Atom* atom) { return MP4AtomListSize(atom, atom->children); }
void ContainerDestroy(MP4Atom* atom) {
  MP4FreeAtomList(atom->children);
  atom->children = nullptr;
}

// --- kept bytes (raw kinds, the zero-size atom) and skipped media data

uint64_t PayloadLength(const MP4Atom* atom) {
  return atom->size > atom->headerSize ? atom->size - atom->headerSize : 0;
}

MP4Status ReadKept(MP4AtomStream* s, MP4Atom* atom, uint64_t n, uint64_t* remaining) {
  // Checked before the allocation, so a size beyond the parent's rest asks for no memory.
  if (n > *remaining) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  if (n == 0) return MP4_OK;
  auto* bytes = static_cast<uint8_t*>(std::malloc(n));
  if (bytes == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  // The atom takes the buffer before it is filled, so after a failed read its destroy function
  // frees it.
  atom->payload = bytes;
  for (uint64_t done = 0; done < n;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kPiece, n - done));
    const MP4Status st = s->read(s, piece, bytes + done, 0);
    if (st != MP4_OK) return st;
    done += piece;
  }
  *remaining -= n;
  return MP4_OK;
}

// Writes the kept bytes, or zeros when nothing is kept.
MP4Status WriteKept(MP4AtomStream* s, const MP4Atom* atom, uint64_t n) {
  static const uint8_t zeros[4096] = {};
  const auto* bytes = static_cast<const uint8_t*>(atom->payload);
  for (uint64_t done = 0; done < n;) {
    // The header already promises n bytes, so zeros keep the following atoms in place when there
    // is no payload, as with skipped media data. 10000 such bytes go out as 4096, 4096 and 1808.
    const uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(bytes ? kPiece : sizeof zeros, n - done));
    const MP4Status st = s->write(s, piece, bytes ? bytes + done : zeros, 0);
    if (st != MP4_OK) return st;
    done += piece;
  }
  return MP4_OK;
}

MP4Status RawRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* remaining) {
  return ReadKept(s, *slot, PayloadLength(*slot), remaining);
}
MP4Status RawWrite(MP4AtomStream* s, MP4Atom* atom) {
  return WriteKept(s, atom, PayloadLength(atom));
}
// This is the size read or set last, not the payload's real length, so code that replaces the
// payload must set size too.
uint64_t StoredSize(MP4Atom* atom) { return atom->size; }
void FreeKept(MP4Atom* atom) {
  std::free(atom->payload);
  atom->payload = nullptr;
}

MP4Status MediaDataRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* remaining) {
  const uint64_t n = PayloadLength(*slot);
  if (n > *remaining) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  // Media bytes are not loaded and payload stays null; after a read they begin at fileOffset plus
  // headerSize.
  const uint64_t target = s->tell(s) + n;
  const MP4Status st = s->seek(s, static_cast<int64_t>(target), MP4_SEEK_START);
  if (st != MP4_OK) return st;
  *remaining -= n;
  return MP4_OK;
}

MP4Status ZeroSizeRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* remaining) {
  return ReadKept(s, *slot, *remaining, remaining);
}

// An unlisted type must be printable or one of the few accented marks some writers use; types
// of numbered sound formats ('m' 's' 0 n) are let through as they are.
bool AcceptableType(uint32_t type) {
  // Needed ahead of the loop, which would refuse a small last byte such as the 0x02 of 0x6D730002.
  if ((type >> 8) == 0x6D7300) return true;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint8_t b = static_cast<uint8_t>(type >> shift);
    const bool ok = (b >= 0x20 && b <= 0x7A) || b == 0x00 || b == 0x99 || b == 0xA9 || b == 0xAE;
    if (!ok) return false;
  }
  return true;
}

MP4Atom* Construct(uint32_t type, uint64_t limit) {
  // This type stands for a video or an audio sample entry. Exactly 36 bytes left in the parent
  // means audio; the choice changes just the name, as both become raw atoms.
  if (type == kRaw)
    return MP4NewRawAtom(limit == kRawAudioEntryLimit ? kRawAudioName : kRawVideoName);
  for (const MP4AtomTypeRow& row : MP4AtomTypeTable)
    if (row.type == type) return row.construct(row.name);
  return MP4NewRawAtom(kUnimplementedName);
}

bool Listed(uint32_t type) {
  if (type == kRaw) return true;
  for (const MP4AtomTypeRow& row : MP4AtomTypeTable)
    if (row.type == type) return true;
  return false;
}

}  // namespace

MP4Atom* MP4NewContainerAtom(const char* name) {
  MP4Atom* atom = NewAtom(name);
  if (atom == nullptr) return nullptr;
  atom->read = ContainerRead;
  atom->write = ContainerWrite;
  atom->calculateSize = ContainerSize;
  atom->destroy = ContainerDestroy;
  return atom;
}

MP4Atom* MP4NewRawAtom(const char* name) {
  MP4Atom* atom = NewAtom(name);
  if (atom == nullptr) return nullptr;
  atom->read = RawRead;
  atom->write = RawWrite;
  atom->calculateSize = StoredSize;
  atom->destroy = FreeKept;
  return atom;
}

MP4Atom* MP4NewMediaDataAtom(const char* name) {
  MP4Atom* atom = MP4NewRawAtom(name);
  if (atom != nullptr) atom->read = MediaDataRead;
  return atom;
}

MP4Atom* MP4NewZeroSizeAtom() {
  MP4Atom* atom = MP4NewRawAtom(kZeroSizeName);
  if (atom == nullptr) return nullptr;
  atom->read = ZeroSizeRead;
  atom->sizeIsZero = 1;
  return atom;
}

MP4Status MP4ReadAtom(MP4AtomStream* s, MP4Atom** out, uint64_t* consumed, uint64_t limit) {
  *out = nullptr;
  *consumed = 0;
  const uint64_t start = s->tell(s);
  // A limit of 0 means the top level, with no parent. Otherwise it is the bytes left in the
  // parent, and the size field alone needs 4.
  if (limit != 0 && limit < 4) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  uint32_t size32 = 0;
  MP4Status st = Read32(s, &size32);
  if (st != MP4_OK) return st;

  if (size32 == 0 && limit != 0) {
    // Size 0 inside a parent: the rest of the parent, with no type.
    MP4Atom* atom = MP4NewZeroSizeAtom();
    if (atom == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
    atom->size = limit;
    atom->headerSize = 4;
    atom->fileOffset = start;
    *out = atom;
    *consumed = limit;
    uint64_t left = limit - 4;
    return atom->read(s, out, &left);
  }

  // What this atom may cover: the parent's rest, or at the top level the stream's.
  uint64_t room = limit;
  if (limit == 0) {
    st = BytesLeft(s, &room);
    if (st != MP4_OK) return st;
    // BytesLeft counts from behind the size field, whose 4 bytes belong to the atom. At the start
    // of a 100-byte stream this is 96 + 4.
    room += 4;
  }
  uint64_t size = size32 == 0 ? room : size32;
  const bool size_is_zero = size32 == 0;

  uint32_t type = 0;
  st = Read32(s, &type);
  if (st != MP4_OK) return st;
  uint32_t header = 8;
  bool large = false;
  if (size32 == 1) {
    st = Read64(s, &size);
    if (st != MP4_OK) return st;
    // A 64-bit size must fit the stream; a large media block is fine.
    uint64_t left = 0;
    st = BytesLeft(s, &left);
    if (st != MP4_OK) return st;
    // The 16 bytes are the size, type and 64-bit size already read.
    if (size > left + 16) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
    header += 8;
    large = true;
  }
  // A size that claims more than there is gets cut down: 500 with 200 left becomes 200. This comes
  // before the header test, which must judge the final size, or size - header could wrap.
  size = std::min(size, room);
  if (type == kUuid) header += 16;
  // Too small for its own header: no payload count can be made from it.
  if (size < header) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  uint8_t extended[16] = {};
  if (type == kUuid) {
    st = s->read(s, 16, extended, 0);
    if (st != MP4_OK) return st;
  }

  if (!Listed(type) && !AcceptableType(type)) return MP4Error(MP4_ERR_BAD_ATOM_TYPE);
  MP4Atom* atom = Construct(type, limit);
  if (atom == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  atom->size = size;
  atom->type = type;
  atom->fileOffset = start;
  atom->headerSize = header;
  atom->largeSize = large ? 1 : 0;
  atom->sizeIsZero = size_is_zero ? 1 : 0;
  std::memcpy(atom->extendedType, extended, sizeof extended);
  *out = atom;
  *consumed = size;
  // The atom and its length are handed out before the payload is read, so on a failure the caller
  // has the atom to free and knows how far it reaches.
  uint64_t left = size - header;
  st = atom->read(s, out, &left);
  // Bytes a kind does not use are passed over, so that the next atom starts where it should.
  if (st == MP4_OK && left > 0) st = s->seek(s, static_cast<int64_t>(left), MP4_SEEK_CURRENT);
  return st;
}

MP4Status MP4ReadAtomList(MP4AtomStream* s, MP4Atom** first, uint64_t* remaining) {
  // Appends to a list that already has atoms, rather than replacing it.
  MP4Atom** tail = first;
  while (*tail != nullptr) tail = &(*tail)->next;
  MP4Status st = MP4_OK;
  while (*remaining > 0 && st == MP4_OK) {
    MP4Atom* atom = nullptr;
    uint64_t consumed = 0;
    st = MP4ReadAtom(s, &atom, &consumed, *remaining);
    // A partly read atom is linked even when st is an error, so that freeing the list frees it.
    if (atom != nullptr) {
      *tail = atom;
      tail = &atom->next;
    }
    *remaining -= std::min(consumed, *remaining);
  }
  // A stream that ends inside the last atom still makes a complete list: consumed was set before
  // the payload was read, so remaining has reached 0.
  if (st == MP4_END_OF_STREAM && *remaining == 0) return MP4_OK;
  return st;
}

uint32_t MP4AtomHeaderSize(const MP4Atom* atom) {
  if (atom == nullptr) return 0;
  if (atom->sizeIsZero && atom->headerSize == 4) return 4;
  // Gives 8, or 16 with a 64-bit size, 24 for a uuid atom and 32 for both.
  return (atom->type == kUuid ? 24 : 8) + (atom->largeSize ? 8 : 0);
}

uint64_t MP4AtomListSize(MP4Atom* parent, MP4Atom* first) {
  if (parent == nullptr) return 0;
  uint64_t total = MP4AtomHeaderSize(parent);
  for (MP4Atom* a = first; a != nullptr; a = a->next) total += a->calculateSize(a);
  return total;
}

MP4Status MP4WriteAtom(MP4AtomStream* s, MP4Atom* atom) {
  if (atom == nullptr) return MP4_OK;
  // Children may have changed since the read, so the stored size is replaced. The next line
  // likewise replaces the offset in the input with the one in the output.
  atom->size = atom->calculateSize(atom);
  atom->fileOffset = s->tell(s);
  MP4Status st;
  if (atom->sizeIsZero) {
    st = Write32(s, 0);
    // A top-level atom running to the end of the file kept its type; a nested one had none.
    if (st == MP4_OK && atom->headerSize != 4) st = Write32(s, atom->type);
  } else if (atom->largeSize) {
    st = Write32(s, 1);
    if (st == MP4_OK) st = Write32(s, atom->type);
    if (st == MP4_OK) st = Write64(s, atom->size);
  } else {
    // An atom is not switched to the 64-bit form here. largeSize must be set beforehand for a size
    // above UINT32_MAX, as it also lengthens the header.
    if (atom->size > UINT32_MAX) return MP4Error(MP4_ERR_BAD_PARAMETER);
    st = Write32(s, static_cast<uint32_t>(atom->size));
    if (st == MP4_OK && atom->size >= 8) st = Write32(s, atom->type);
  }
  if (st != MP4_OK) return st;
  if (atom->type == kUuid && atom->size >= 24) {
    st = s->write(s, 16, atom->extendedType, 0);
    if (st != MP4_OK) return st;
  }
  return atom->write(s, atom);
}

MP4Status MP4WriteAtomList(MP4AtomStream* s, MP4Atom* first) {
  for (MP4Atom* a = first; a != nullptr; a = a->next) {
    const MP4Status st = MP4WriteAtom(s, a);
    if (st != MP4_OK) return st;
  }
  return MP4_OK;
}

MP4Atom* MP4FindAtom(MP4Atom* first, uint32_t type) {
  for (MP4Atom* a = first; a != nullptr; a = a->next) {
    if (a->type == type) return a;
    // An atom's children are searched before its next sibling, so a nested match can come ahead of
    // a later one at this level.
    if (a->children != nullptr) {
      if (MP4Atom* found = MP4FindAtom(a->children, type)) return found;
    }
  }
  return nullptr;
}

int MP4FreeAtom(MP4Atom* atom) {
  if (atom == nullptr) return 0;
  // Frees what the atom owns, such as its children or kept bytes. `next` is not followed, so an
  // atom must be unlinked from its list first.
  if (atom->destroy != nullptr) atom->destroy(atom);
  delete atom;
  return 0;
}

int MP4FreeAtomList(MP4Atom* first) {
  while (first != nullptr) {
    MP4Atom* next = first->next;
    MP4FreeAtom(first);
    first = next;
  }
  return 0;
}

MP4Status MP4ReadFullAtomHeader(MP4AtomStream* s, MP4FullAtomHeader* header,
                                uint64_t* remaining) {
  if (*remaining < 4) return MP4Error(MP4_END_OF_STREAM);
  MP4Status st = s->read(s, 1, &header->version, 0);
  if (st != MP4_OK) return st;
  uint8_t flags[3];
  st = s->read(s, 3, flags, 0);
  if (st != MP4_OK) return st;
  // Three bytes, highest first: 01 02 03 gives 0x010203.
  header->flags = (uint32_t(flags[0]) << 16) | (uint32_t(flags[1]) << 8) | flags[2];
  *remaining -= 4;
  return MP4_OK;
}

MP4Status MP4WriteFullAtomHeader(MP4AtomStream* s, const MP4FullAtomHeader* header) {
  // The top 8 bits of flags have no place in the 24-bit field and are dropped.
  const uint8_t bytes[4] = {header->version, uint8_t(header->flags >> 16),
                            uint8_t(header->flags >> 8), uint8_t(header->flags)};
  return s->write(s, 4, bytes, 0);
}
