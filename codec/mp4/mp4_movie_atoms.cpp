// The movie, track and media atoms, data references, edit lists, track references, file type
// and the user-data and session atoms.
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_payload_io.h"

using mp4io::Payload;
using mp4io::Reader;
using mp4io::Writer;
using mp4io::H;
using mp4io::Make;

namespace {


// Frees just the payload record, not buffers it points to. Kinds that own buffers free those first
// and call this last, since the pointers live in the record. P must be the type the atom was made
// with.
template <typename P>
void DestroyPlain(MP4Atom* atom) {
  delete Payload<P>(atom);
  atom->payload = nullptr;
}

// --- mvhd

MP4Status MovieHeaderRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  // The pattern of the header readers: a step runs only while the status is still MP4_OK, so the
  // first failure is what the caller gets and the later fields keep their initial zeros.
  auto* p = Payload<MP4MovieHeader>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  const uint8_t v = p->header.version;
  if (st == MP4_OK) st = r.Time(v, &p->creationTime);
  if (st == MP4_OK) st = r.Time(v, &p->modificationTime);
  if (st == MP4_OK) st = r.Get(&p->timescale);
  if (st == MP4_OK) st = r.Time(v, &p->duration);
  // Passes over rate (4 bytes), volume (2), reserved (10), matrix (36) and predefined fields (24),
  // 76 in all. None of them is kept in the record.
  if (st == MP4_OK) st = r.Skip(76);
  if (st == MP4_OK) st = r.Get(&p->nextTrackId);
  return st;
}
MP4Status MovieHeaderWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4MovieHeader>(atom);
  const uint8_t v = p->header.version;
  Writer w{s};
  w.Full(p->header).Time(v, p->creationTime).Time(v, p->modificationTime).Put(p->timescale);
  // The fields skipped on reading are written with fixed defaults: rate 1.0, volume 1.0 and,
  // below, the identity matrix. A movie header read with other values therefore does not come back
  // byte for byte.
  w.Time(v, p->duration).Put(uint32_t{0x00010000}).Put(uint16_t{0x0100}).Zeros(10);
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t m : matrix) w.Put(m);
  return w.Zeros(24).Put(p->nextTrackId).st;
}
uint64_t MovieHeaderSize(MP4Atom* atom) {
  // Version 0 has 4 bytes of version and flags, three 4-byte times, the 4-byte timescale, 76 fixed
  // bytes and the 4-byte track ID, which makes 100. Version 1 widens the three times to 8 bytes
  // and adds 12.
  return H(atom) + (Payload<MP4MovieHeader>(atom)->header.version == 1 ? 112 : 100);
}

// --- tkhd

MP4Status TrackHeaderRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4TrackHeader>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  const uint8_t v = p->header.version;
  if (st == MP4_OK) st = r.Time(v, &p->creationTime);
  if (st == MP4_OK) st = r.Time(v, &p->modificationTime);
  if (st == MP4_OK) st = r.Get(&p->trackId);
  if (st == MP4_OK) st = r.Skip(4);
  if (st == MP4_OK) st = r.Time(v, &p->duration);
  // Eight reserved bytes, then layer and alternate group, 2 bytes each. They are not stored, and
  // the writer puts zeros in their place; the matrix, unlike that of the movie header, is kept and
  // written back.
  if (st == MP4_OK) st = r.Skip(12);
  if (st == MP4_OK) st = r.Get(&p->volume);
  if (st == MP4_OK) st = r.Skip(2);
  for (uint32_t& m : p->matrix)
    if (st == MP4_OK) st = r.Get(&m);
  if (st == MP4_OK) st = r.Get(&p->width);
  if (st == MP4_OK) st = r.Get(&p->height);
  return st;
}
MP4Status TrackHeaderWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4TrackHeader>(atom);
  const uint8_t v = p->header.version;
  Writer w{s};
  w.Full(p->header).Time(v, p->creationTime).Time(v, p->modificationTime).Put(p->trackId);
  w.Zeros(4).Time(v, p->duration).Zeros(12).Put(p->volume).Zeros(2);
  for (uint32_t m : p->matrix) w.Put(m);
  return w.Put(p->width).Put(p->height).st;
}
uint64_t TrackHeaderSize(MP4Atom* atom) {
  // Version 0 adds up as 4 + 4 + 4 + 4 + 4 + 4 + 12 + 2 + 2 + 36 + 8 = 84 bytes; three times of 8
  // bytes make it 96. A field added to the writer has to be added here too.
  return H(atom) + (Payload<MP4TrackHeader>(atom)->header.version == 1 ? 96 : 84);
}

// --- mdhd

MP4Status MediaHeaderRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4MediaHeader>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  const uint8_t v = p->header.version;
  if (st == MP4_OK) st = r.Time(v, &p->creationTime);
  if (st == MP4_OK) st = r.Time(v, &p->modificationTime);
  if (st == MP4_OK) st = r.Get(&p->timescale);
  if (st == MP4_OK) st = r.Time(v, &p->duration);
  uint16_t word = 0;
  if (st == MP4_OK) st = r.Get(&word);
  // The record holds the rotated form, so code that sets or compares language must use
  // MP4PackLanguage as well: the file word 0x55C4 is held as 0xAB88.
  if (st == MP4_OK) p->language = MP4PackLanguage(word);
  if (st == MP4_OK) st = r.Skip(2);
  return st;
}
MP4Status MediaHeaderWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4MediaHeader>(atom);
  const uint8_t v = p->header.version;
  Writer w{s};
  w.Full(p->header).Time(v, p->creationTime).Time(v, p->modificationTime).Put(p->timescale);
  return w.Time(v, p->duration).Put(MP4UnpackLanguage(p->language)).Zeros(2).st;
}
uint64_t MediaHeaderSize(MP4Atom* atom) {
  // Version 0 is 4 bytes of version and flags, 4 each for two times, timescale and duration, then
  // 2 for the language and 2 of padding, 24 in all; version 1 adds 12.
  return H(atom) + (Payload<MP4MediaHeader>(atom)->header.version == 1 ? 36 : 24);
}

// --- hdlr

MP4Status HandlerRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Handler>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st == MP4_OK) st = r.Skip(4);
  if (st == MP4_OK) st = r.Get(&p->handlerType);
  if (st == MP4_OK) st = r.Skip(12);
  if (st != MP4_OK || *left == 0) return st;  // no name
  // What is left after the 24 fixed bytes is the name, whatever its form. A counted name such as
  // 05 56 69 64 65 6F ends up as "Video".
  const uint64_t n = *left;
  uint8_t* b = nullptr;
  st = r.Bytes(n, &b);
  // The record takes the buffer before the status is looked at, so HandlerDestroy is what releases
  // it, also after a failed read.
  p->name = reinterpret_cast<char*>(b);
  if (st != MP4_OK) return st;
  // A name that starts with a length byte is a counted string: drop the length byte.
  if (static_cast<signed char>(b[0]) < 0x20) std::memmove(b, b + 1, n);
  return MP4_OK;
}
MP4Status HandlerWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Handler>(atom);
  Writer w{s};
  w.Full(p->header).Put(uint32_t{0}).Put(p->handlerType).Zeros(12);
  // A handler read without a name is written with an empty one.
  const char* name = p->name != nullptr ? p->name : "";
  return w.Raw(name, std::strlen(name) + 1).st;
}
uint64_t HandlerSize(MP4Atom* atom) {
  const auto* p = Payload<MP4Handler>(atom);
  // The 25 is the 24 fixed bytes plus the terminating zero, which is written even for a missing
  // name. Size and writer both measure the name with strlen, so they agree even when the name in
  // the file had a length byte or bytes after its zero.
  return H(atom) + 25 + (p->name != nullptr ? std::strlen(p->name) : 0);
}
void HandlerDestroy(MP4Atom* atom) {
  std::free(Payload<MP4Handler>(atom)->name);
  DestroyPlain<MP4Handler>(atom);
}

// --- vmhd, tmhd, smhd, nmhd: a full header and fixed bytes written as zeros

template <uint32_t kSkipped>
MP4Status FixedRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  // The skipped bytes are not stored, so rewriting such an atom replaces them with zeros. One
  // template argument drives reader, writer and size, which keeps the three in step.
  Reader r{s, left};
  MP4Status st = r.Full(&Payload<MP4Misc>(*slot)->header);
  if (st == MP4_OK) st = r.Skip(kSkipped);
  return st;
}
template <uint32_t kSkipped>
MP4Status FixedWrite(MP4AtomStream* s, MP4Atom* atom) {
  return Writer{s}.Full(Payload<MP4Misc>(atom)->header).Zeros(kSkipped).st;
}
template <uint32_t kSkipped>
uint64_t FixedSize(MP4Atom* atom) { return H(atom) + 4 + kSkipped; }

// Shared by the kinds whose payload is MP4Misc, whether they hold child atoms, a data buffer or
// neither. Unused data stays null, and free does nothing with null.
void MiscDestroy(MP4Atom* atom) {
  MP4FreeAtomList(atom->children);
  atom->children = nullptr;
  std::free(Payload<MP4Misc>(atom)->data);
  DestroyPlain<MP4Misc>(atom);
}

template <uint32_t kSkipped>
MP4Atom* NewFixed(const char* name) {
  return Make<MP4Misc>(name, FixedRead<kSkipped>, FixedWrite<kSkipped>, FixedSize<kSkipped>,
                       MiscDestroy);
}

// --- dref

MP4Status DataReferenceRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st == MP4_OK) st = r.Get(&p->entryCount);
  if (st == MP4_OK) st = MP4ReadAtomList(s, &(*slot)->children, left);
  return st;
}
MP4Status DataReferenceWrite(MP4AtomStream* s, MP4Atom* atom) {
  // The count is written from the record and not recounted from the children, so code that adds or
  // removes a data reference must change entryCount as well.
  const auto* p = Payload<MP4Misc>(atom);
  const MP4Status st = Writer{s}.Full(p->header).Put(p->entryCount).st;
  return st == MP4_OK ? MP4WriteAtomList(s, atom->children) : st;
}
// The 8 bytes are version and flags plus the entry count. No H(atom) is added here, because the
// list size is given the atom itself and has to cover its header.
uint64_t DataReferenceSize(MP4Atom* atom) { return MP4AtomListSize(atom, atom->children) + 8; }

// --- url , link, urn

void DataEntryDestroy(MP4Atom* atom) {
  auto* p = Payload<MP4DataEntry>(atom);
  std::free(p->name);  // urn: the location lies in the same buffer
  // A null name marks an entry whose location has a buffer of its own. With a name present,
  // location points into the name's buffer and must not be freed separately; giving such an entry
  // a separately allocated location would leak it.
  if (p->name == nullptr) std::free(p->location);
  DestroyPlain<MP4DataEntry>(atom);
}

MP4Status UrlRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4DataEntry>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st != MP4_OK || *left == 0) return st;  // a self-contained entry
  uint8_t* b = nullptr;
  const uint64_t n = *left;
  st = r.Bytes(n, &b);
  // The last byte is forced to zero so that strlen in the writer and size stays inside the string.
  // A terminated string is unchanged, while one without a zero gives up its last character. The
  // index is valid because an empty remainder returned above.
  if (b != nullptr) b[n - 1] = 0;
  p->location = reinterpret_cast<char*>(b);
  return st;
}
MP4Status UrlWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4DataEntry>(atom);
  Writer w{s};
  w.Full(p->header);
  // A null location writes nothing after the header, whereas an empty string writes one zero byte.
  // UrlSize makes the same distinction.
  if (p->location != nullptr) w.Raw(p->location, std::strlen(p->location) + 1);
  return w.st;
}
uint64_t UrlSize(MP4Atom* atom) {
  const auto* p = Payload<MP4DataEntry>(atom);
  return H(atom) + 4 + (p->location != nullptr ? std::strlen(p->location) + 1 : 0);
}

MP4Status UrnRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4DataEntry>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st != MP4_OK || *left == 0) return st;
  uint8_t* b = nullptr;
  const uint64_t n = *left;
  st = r.Bytes(n, &b);
  if (b == nullptr) return st;
  b[n - 1] = 0;
  p->name = reinterpret_cast<char*>(b);
  const size_t name_end = std::strlen(p->name);
  // The location begins behind the name's zero. With the 8 bytes "ab", 0, "cdef", 0 the name ends
  // at index 2 and the location starts at 3. If the name fills the payload, nothing is left and
  // location stays null.
  if (name_end + 1 < n) p->location = p->name + name_end + 1;
  return st;
}
MP4Status UrnWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4DataEntry>(atom);
  Writer w{s};
  w.Full(p->header);
  const char* name = p->name != nullptr ? p->name : "";
  w.Raw(name, std::strlen(name) + 1);
  if (p->location != nullptr) w.Raw(p->location, std::strlen(p->location) + 1);
  return w.st;
}
uint64_t UrnSize(MP4Atom* atom) {
  const auto* p = Payload<MP4DataEntry>(atom);
  // The 5 covers version and flags plus the name's zero, as a missing name is written as an empty
  // string. The location counts its own zero only when there is one.
  return H(atom) + 5 + (p->name != nullptr ? std::strlen(p->name) : 0) +
         (p->location != nullptr ? std::strlen(p->location) + 1 : 0);
}

// --- alis, rsrc, midi: kept data after the full header

MP4Status DataRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st != MP4_OK) return st;
  // The position must be taken before Bytes moves the stream on; it is the place of the first data
  // byte, behind version and flags.
  p->dataPosition = s->tell(s);
  p->dataLength = *left;
  st = r.Bytes(p->dataLength, &p->data);
  // The length falls back to 0 when the data could not be read, so the writer and the size do not
  // count on bytes that never arrived.
  if (st != MP4_OK) p->dataLength = 0;
  return st;
}
MP4Status DataWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Misc>(atom);
  return Writer{s}.Full(p->header).Raw(p->data, p->dataLength).st;
}
uint64_t DataSize(MP4Atom* atom) { return H(atom) + 4 + Payload<MP4Misc>(atom)->dataLength; }

// --- elst

MP4Status EditListRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4EditList>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  uint32_t count = 0;
  if (st == MP4_OK) st = r.Get(&count);
  if (st != MP4_OK) return st;
  const bool v1 = p->header.version == 1;
  // An entry takes 20 bytes in version 1 (8 + 8 + 2 + 2) and 12 otherwise (4 + 4 + 2 + 2).
  // Checking against the bytes left keeps a false count from causing a huge allocation. The
  // product must be 64-bit: 357913942 entries of 12 bytes would wrap to 8 in 32 bits and pass.
  if (uint64_t{count} * (v1 ? 20 : 12) > *left) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  if (count == 0) return MP4_OK;
  p->entries = new (std::nothrow) MP4EditEntry[count];
  if (p->entries == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  for (uint32_t i = 0; i < count && st == MP4_OK; ++i) {
    MP4EditEntry& e = p->entries[i];
    if (v1) {
      st = r.Get(&e.segmentDuration);
      if (st == MP4_OK) st = r.Get(&e.mediaTime);
    } else {
      uint32_t duration = 0;
      // The signed type matters: 0xFFFFFFFF in a version 0 entry must widen to -1, the mark of an
      // empty edit, and not to 4294967295.
      int32_t time = 0;
      st = r.Get(&duration);
      if (st == MP4_OK) st = r.Get(&time);
      e.segmentDuration = duration;
      e.mediaTime = time;
    }
    if (st == MP4_OK) st = r.Get(&e.mediaRate);
    // The fraction half of the media rate is not kept; the writer puts 0 there.
    if (st == MP4_OK) st = r.Skip(2);
    // The count grows only after a whole entry has been read, so a list cut short exposes complete
    // entries and nothing else.
    if (st == MP4_OK) p->count = i + 1;
  }
  return st;
}
MP4Status EditListWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4EditList>(atom);
  const bool v1 = p->header.version == 1;
  Writer w{s};
  w.Full(p->header).Put(p->count);
  for (uint32_t i = 0; i < p->count; ++i) {
    const MP4EditEntry& e = p->entries[i];
    // The version decides the width. Version 0 keeps just the low 32 bits of both times, so longer
    // edits need header.version set to 1 before writing and before the size is asked for.
    if (v1)
      w.Put(e.segmentDuration).Put(e.mediaTime);
    else
      w.Put(static_cast<uint32_t>(e.segmentDuration)).Put(static_cast<int32_t>(e.mediaTime));
    w.Put(e.mediaRate).Put(uint16_t{0});
  }
  return w.st;
}
uint64_t EditListSize(MP4Atom* atom) {
  const auto* p = Payload<MP4EditList>(atom);
  return H(atom) + 8 + uint64_t{p->count} * (p->header.version == 1 ? 20 : 12);
}
void EditListDestroy(MP4Atom* atom) {
  // The entries come from new[], unlike the buffers of the other kinds here, which are released
  // with free.
  delete[] Payload<MP4EditList>(atom)->entries;
  DestroyPlain<MP4EditList>(atom);
}

// --- ftyp and track references: 32-bit words filling the payload; 1-3 trailing bytes are
// skipped and not written back.

MP4Status ReadWords(Reader& r, MP4WordList* p) {
  // Only whole words count: 14 bytes left give 3 words and leave 2 bytes over. The limit below
  // exists because count is a 32-bit field.
  const uint64_t n = *r.left / 4;
  if (n > UINT32_MAX) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  if (n > 0) {
    p->words = static_cast<uint32_t*>(std::calloc(n, 4));
    if (p->words == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  }
  MP4Status st = MP4_OK;
  for (uint64_t i = 0; i < n && st == MP4_OK; ++i) {
    st = r.Get(&p->words[i]);
    // As with edit lists, count covers the words actually read, not the number allocated, so the
    // writer does not put out unread ones.
    if (st == MP4_OK) p->count = static_cast<uint32_t>(i + 1);
  }
  return st;
}
void WriteWords(Writer& w, const MP4WordList* p) {
  for (uint32_t i = 0; i < p->count; ++i) w.Put(p->words[i]);
}
void WordListDestroy(MP4Atom* atom) {
  std::free(Payload<MP4WordList>(atom)->words);
  DestroyPlain<MP4WordList>(atom);
}

MP4Status TrackReferenceRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  Reader r{s, left};
  return ReadWords(r, Payload<MP4WordList>(*slot));
}
MP4Status TrackReferenceWrite(MP4AtomStream* s, MP4Atom* atom) {
  Writer w{s};
  WriteWords(w, Payload<MP4WordList>(atom));
  return w.st;
}
uint64_t TrackReferenceSize(MP4Atom* atom) {
  return H(atom) + 4 * uint64_t{Payload<MP4WordList>(atom)->count};
}

MP4Status FileTypeRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4WordList>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&p->majorBrand);
  if (st == MP4_OK) st = r.Get(&p->minorVersion);
  // Brand and version must be consumed first, because ReadWords takes whatever is left. A 16-byte
  // payload thus yields two compatible brands.
  if (st == MP4_OK) st = ReadWords(r, p);
  return st;
}
MP4Status FileTypeWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4WordList>(atom);
  Writer w{s};
  w.Put(p->majorBrand).Put(p->minorVersion);
  WriteWords(w, p);
  return w.st;
}
// Same record type and word list as a track reference, so that size is reused; the 8 bytes are the
// major brand and minor version.
uint64_t FileTypeSize(MP4Atom* atom) { return TrackReferenceSize(atom) + 8; }

// --- cprt

MP4Status CopyrightRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  uint16_t word = 0;
  if (st == MP4_OK) st = r.Get(&word);
  if (st != MP4_OK) return st;
  p->language = MP4PackLanguage(word);
  // The text is kept by length and written back as raw bytes, including a terminator if the file
  // had one.
  p->dataLength = *left;
  st = r.Bytes(p->dataLength, &p->data);
  if (st != MP4_OK) p->dataLength = 0;
  return st;
}
MP4Status CopyrightWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Misc>(atom);
  Writer w{s};
  return w.Full(p->header).Put(MP4UnpackLanguage(p->language)).Raw(p->data, p->dataLength).st;
}
// Version and flags take 4 bytes and the language word 2.
uint64_t CopyrightSize(MP4Atom* atom) { return H(atom) + 6 + Payload<MP4Misc>(atom)->dataLength; }

// --- pvsi, pvmi, wmfs, wmfm

MP4Status ReadValues(Reader& r, MP4Misc* p, uint32_t n) {
  MP4Status st = r.Full(&p->header);
  // The caller's n must not exceed 15, the size of the values array. The same number has to be
  // used in the matching writer and in the size.
  for (uint32_t i = 0; i < n && st == MP4_OK; ++i) st = r.Get(&p->values[i]);
  return st;
}
void WriteValues(Writer& w, const MP4Misc* p, uint32_t n) {
  w.Full(p->header);
  for (uint32_t i = 0; i < n; ++i) w.Put(p->values[i]);
}

MP4Status SessionInfoRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  Reader r{s, left};
  const MP4Status st = ReadValues(r, Payload<MP4Misc>(*slot), 5);
  return st == MP4_OK ? MP4ReadAtomList(s, &(*slot)->children, left) : st;
}
MP4Status SessionInfoWrite(MP4AtomStream* s, MP4Atom* atom) {
  Writer w{s};
  WriteValues(w, Payload<MP4Misc>(atom), 5);
  // The children follow the fixed values and are written only if those went out without an error.
  return w.st == MP4_OK ? MP4WriteAtomList(s, atom->children) : w.st;
}
uint64_t SessionInfoSize(MP4Atom* atom) { return MP4AtomListSize(atom, atom->children) + 24; }

MP4Status MediaInfoRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  MP4Status st = ReadValues(r, p, 15);
  if (st != MP4_OK) return st;
  // The bytes behind the 15 values are kept raw and not parsed as atoms, so reading leaves the
  // child list alone.
  p->dataLength = *left;
  st = r.Bytes(p->dataLength, &p->data);
  if (st != MP4_OK) p->dataLength = 0;
  return st;
}
MP4Status MediaInfoWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Misc>(atom);
  Writer w{s};
  WriteValues(w, p, 15);
  w.Raw(p->data, p->dataLength);
  // Children attached to the atom later are written behind the raw bytes. MediaInfoSize counts
  // both: 4 + 15 * 4 = 64 fixed bytes, the data and the list.
  return w.st == MP4_OK ? MP4WriteAtomList(s, atom->children) : w.st;
}
uint64_t MediaInfoSize(MP4Atom* atom) {
  return MP4AtomListSize(atom, atom->children) + 64 + Payload<MP4Misc>(atom)->dataLength;
}

MP4Status ReadSetWord(Reader& r, MP4Misc* p) {
  uint32_t word = 0;
  const MP4Status st = r.Get(&word);
  // The word 0x0000000B gives flag 1 and value 5. Bits 16 to 31 are dropped, so they come back as
  // zeros when written.
  p->setFlag = word & 1;
  p->setValue = (word >> 1) & 0x7FFF;
  return st;
}
// Reverses ReadSetWord: value 5 and flag 1 give 11. The flag must be 0 or 1, since a larger one
// would spill into the bits of the value.
uint32_t SetWord(const MP4Misc* p) { return (uint32_t{p->setValue} << 1) | p->setFlag; }

MP4Status SessionSetRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  const MP4Status st = ReadValues(r, p, 2);
  // The packed word comes after the two values here, but before the four bytes in the media
  // variant below. Reader and writer must keep the same order.
  return st == MP4_OK ? ReadSetWord(r, p) : st;
}
MP4Status SessionSetWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Misc>(atom);
  Writer w{s};
  WriteValues(w, p, 2);
  return w.Put(SetWord(p)).st;
}
// Version and flags, two 4-byte values and the packed word: 4 + 8 + 4.
uint64_t SessionSetSize(MP4Atom* atom) { return H(atom) + 16; }

MP4Status MediaSetRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4Misc>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st == MP4_OK) st = ReadSetWord(r, p);
  for (int i = 0; i < 4 && st == MP4_OK; ++i) {
    uint8_t b = 0;
    st = r.Get(&b);
    // Single bytes are widened into the 32-bit slots that the session kinds also use. The writer
    // narrows them again, so a value above 255 would lose its upper bits.
    p->values[i] = b;
  }
  return st;
}
MP4Status MediaSetWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4Misc>(atom);
  Writer w{s};
  w.Full(p->header).Put(SetWord(p));
  for (int i = 0; i < 4; ++i) w.Put(static_cast<uint8_t>(p->values[i]));
  return w.st;
}
uint64_t MediaSetSize(MP4Atom* atom) { return H(atom) + 12; }

}  // namespace

// A rotation by one bit to the left within 16 bits, so nothing is lost: 0x8001 becomes 0x0003.
// MP4UnpackLanguage rotates back and turns 0x0003 into 0x8001.
uint16_t MP4PackLanguage(uint16_t word) {
  return static_cast<uint16_t>(((word & 0x7FFF) << 1) | (word >> 15));
}
uint16_t MP4UnpackLanguage(uint16_t packed) {
  return static_cast<uint16_t>((packed >> 1) | ((packed & 1) << 15));
}

// The functions given to Make belong together: they cast the payload to the record type named in
// its template argument, so a change of record means changing the whole set.
MP4Atom* MP4NewMovieHeaderAtom(const char* name) {
  return Make<MP4MovieHeader>(name, MovieHeaderRead, MovieHeaderWrite, MovieHeaderSize,
                              DestroyPlain<MP4MovieHeader>);
}
MP4Atom* MP4NewTrackHeaderAtom(const char* name) {
  return Make<MP4TrackHeader>(name, TrackHeaderRead, TrackHeaderWrite, TrackHeaderSize,
                              DestroyPlain<MP4TrackHeader>);
}
MP4Atom* MP4NewMediaHeaderAtom(const char* name) {
  return Make<MP4MediaHeader>(name, MediaHeaderRead, MediaHeaderWrite, MediaHeaderSize,
                              DestroyPlain<MP4MediaHeader>);
}
MP4Atom* MP4NewHandlerAtom(const char* name) {
  return Make<MP4Handler>(name, HandlerRead, HandlerWrite, HandlerSize, HandlerDestroy);
}
// The argument is the number of bytes behind version and flags: 8 for graphics mode and colour
// here, 4 for balance and padding in the sound header, none in the null header.
MP4Atom* MP4NewVideoMediaHeaderAtom(const char* name) { return NewFixed<8>(name); }
MP4Atom* MP4NewSoundMediaHeaderAtom(const char* name) { return NewFixed<4>(name); }
MP4Atom* MP4NewNullMediaHeaderAtom(const char* name) { return NewFixed<0>(name); }
MP4Atom* MP4NewDataReferenceAtom(const char* name) {
  return Make<MP4Misc>(name, DataReferenceRead, DataReferenceWrite, DataReferenceSize,
                       MiscDestroy);
}
MP4Atom* MP4NewDataEntryUrlAtom(const char* name) {
  return Make<MP4DataEntry>(name, UrlRead, UrlWrite, UrlSize, DataEntryDestroy);
}
MP4Atom* MP4NewDataEntryUrnAtom(const char* name) {
  return Make<MP4DataEntry>(name, UrnRead, UrnWrite, UrnSize, DataEntryDestroy);
}
MP4Atom* MP4NewAliasAtom(const char* name) {
  return Make<MP4Misc>(name, DataRead, DataWrite, DataSize, MiscDestroy);
}
MP4Atom* MP4NewEditListAtom(const char* name) {
  return Make<MP4EditList>(name, EditListRead, EditListWrite, EditListSize, EditListDestroy);
}
MP4Atom* MP4NewTrackReferenceTypeAtom(const char* name) {
  return Make<MP4WordList>(name, TrackReferenceRead, TrackReferenceWrite, TrackReferenceSize,
                           WordListDestroy);
}
MP4Atom* MP4NewFileTypeAtom(const char* name) {
  return Make<MP4WordList>(name, FileTypeRead, FileTypeWrite, FileTypeSize, WordListDestroy);
}
// Uses the alias operations unchanged, including the recorded file position of the data.
MP4Atom* MP4NewMidiAtom(const char* name) { return MP4NewAliasAtom(name); }
MP4Atom* MP4NewCopyrightAtom(const char* name) {
  return Make<MP4Misc>(name, CopyrightRead, CopyrightWrite, CopyrightSize, MiscDestroy);
}
MP4Atom* MP4NewSessionInfoAtom(const char* name) {
  return Make<MP4Misc>(name, SessionInfoRead, SessionInfoWrite, SessionInfoSize, MiscDestroy);
}
MP4Atom* MP4NewMediaInfoAtom(const char* name) {
  return Make<MP4Misc>(name, MediaInfoRead, MediaInfoWrite, MediaInfoSize, MiscDestroy);
}
MP4Atom* MP4NewSessionSetAtom(const char* name) {
  return Make<MP4Misc>(name, SessionSetRead, SessionSetWrite, SessionSetSize, MiscDestroy);
}
MP4Atom* MP4NewMediaSetAtom(const char* name) {
  return Make<MP4Misc>(name, MediaSetRead, MediaSetWrite, MediaSetSize, MiscDestroy);
}
