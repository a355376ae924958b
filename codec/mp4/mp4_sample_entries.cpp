/*
 * Turns the bytes of sample entries and codec atoms into payload structs and back, through a set
 * of read, write, size and destroy callbacks for each layout. The factories at the end bind such a
 * set to a new atom; the generic atom code then drives it. A read takes the fixed fields first,
 * lowering `*left` as it goes, and hands what remains to the atom list reader where the layout
 * allows nested atoms. Size and write walk the same fields in step, so a field added to one has to
 * be added to the other. The avcC read also derives a second, start-code form of its parameter
 * sets, which is never written back.
 */
#include "codec/mp4/mp4_sample_entries.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/mp4/mp4_payload_io.h"

using mp4io::Payload;
using mp4io::Reader;
using mp4io::Writer;
using mp4io::H;
using mp4io::Make;

namespace {

// Each atom reports its whole size through its own callback, so nested lists are counted by
// recursion. A null list gives 0, which lets callers pass an absent child without a test.
uint64_t ListSize(MP4Atom* first) {
  uint64_t total = 0;
  for (MP4Atom* a = first; a != nullptr; a = a->next) total += a->calculateSize(a);
  return total;
}
uint64_t Children(MP4Atom* atom) { return ListSize(atom->children); }

// The children go first because the payload does not own them: they hang on the atom itself. Both
// pointers are cleared so that nothing stale is left on the atom.
void EntryDestroy(MP4Atom* atom) {
  MP4FreeAtomList(atom->children);
  atom->children = nullptr;
  delete Payload<MP4SampleEntry>(atom);
  atom->payload = nullptr;
}

// An entry that ends right after its fixed fields is valid and keeps an empty children list; the
// list reader is not called with zero bytes left.
MP4Status ReadChildren(MP4AtomStream* s, MP4Atom* atom, uint64_t* left) {
  return *left > 0 ? MP4ReadAtomList(s, &atom->children, left) : MP4_OK;
}
// Takes the writer's status along: after a failed field write no child is written, and the first
// error is what the caller gets back.
MP4Status WriteChildren(MP4AtomStream* s, Writer& w, MP4Atom* atom) {
  if (w.st == MP4_OK && atom->children != nullptr) w.st = MP4WriteAtomList(s, atom->children);
  return w.st;
}

// --- visual entries

MP4Status VisualRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* e = Payload<MP4SampleEntry>(*slot);
  Reader r{s, left};
  // The length is checked up front, so an entry shorter than 78 bytes is consumed whole and
  // reported as success, with no fields and no children taken from it.
  if (*left < MP4_VISUAL_ENTRY_FIELDS) return r.Skip(*left);  // too short: an entry of zeros
  uint8_t name[32] = {};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&e->dataReferenceIndex);
  if (st == MP4_OK) st = r.Get(&e->version);
  if (st == MP4_OK) st = r.Get(&e->revisionLevel);
  if (st == MP4_OK) st = r.Get(&e->vendor);
  if (st == MP4_OK) st = r.Get(&e->temporalQuality);
  if (st == MP4_OK) st = r.Get(&e->spatialQuality);
  if (st == MP4_OK) st = r.Get(&e->width);
  if (st == MP4_OK) st = r.Get(&e->height);
  if (st == MP4_OK) st = r.Get(&e->horizontalResolution);
  if (st == MP4_OK) st = r.Get(&e->verticalResolution);
  if (st == MP4_OK) st = r.Get(&e->dataSize);
  if (st == MP4_OK) st = r.Get(&e->frameCount);
  // This read goes straight to the stream and not through the Reader, so `*left` has to be lowered
  // by hand once it has succeeded.
  if (st == MP4_OK) st = s->read(s, sizeof name, name, 0);
  if (st != MP4_OK) return st;
  *left -= sizeof name;
  // The first byte decides between two forms of the name. A value below 32 cannot be a printable
  // character and is taken as a length: 04 'a' 'v' 'c' '1' gives "avc1". Anything else is taken as
  // the first character of plain text filling the field.
  if (name[0] < 32) {
    // A counted string: its length byte, then the text.
    const uint32_t n = name[0];
    // The count is at most 31, so the copy stays within the 32-byte field; the bytes behind it in
    // `compressorName` are still zero and end the string.
    std::memcpy(e->compressorName, name + 1, n);
  } else {
    // All 32 bytes may be text here. The 33rd byte of `compressorName` is not touched and remains
    // the terminator.
    std::memcpy(e->compressorName, name, sizeof name);
  }
  st = r.Get(&e->depth);
  if (st == MP4_OK) st = r.Get(&e->colourTableId);
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status VisualWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* e = Payload<MP4SampleEntry>(atom);
  Writer w{s};
  uint8_t name[32] = {};
  // The name is written in the counted form whichever form was read. One byte goes to the length,
  // so a 32-character name loses its last character; shorter names carry their zero padding along
  // in the 31-byte copy.
  const size_t n = strnlen(e->compressorName, 31);
  name[0] = static_cast<uint8_t>(n);
  std::memcpy(name + 1, e->compressorName, 31);
  w.Zeros(6).Put(e->dataReferenceIndex).Put(e->version).Put(e->revisionLevel).Put(e->vendor);
  w.Put(e->temporalQuality).Put(e->spatialQuality).Put(e->width).Put(e->height);
  w.Put(e->horizontalResolution).Put(e->verticalResolution).Put(e->dataSize).Put(e->frameCount);
  w.Raw(name, sizeof name).Put(e->depth).Put(e->colourTableId);
  return WriteChildren(s, w, atom);
}
// The constant covers everything from the 6 reserved bytes to the colour table id: 42 bytes before
// the name, 32 of name and 4 after it.
uint64_t VisualSize(MP4Atom* atom) { return H(atom) + MP4_VISUAL_ENTRY_FIELDS + Children(atom); }

// --- audio entries

MP4Status AudioRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* e = Payload<MP4SampleEntry>(*slot);
  Reader r{s, left};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&e->dataReferenceIndex);
  if (st == MP4_OK) st = r.Get(&e->version);
  if (st == MP4_OK) st = r.Get(&e->revisionLevel);
  if (st == MP4_OK) st = r.Get(&e->vendor);
  if (st == MP4_OK) st = r.Get(&e->channelCount);
  if (st == MP4_OK) st = r.Get(&e->sampleSize);
  if (st == MP4_OK) st = r.Get(&e->compressionId);
  if (st == MP4_OK) st = r.Get(&e->packetSize);
  if (st == MP4_OK) st = r.Get(&e->sampleRate);
  // The sample rate is stored as 16.16 fixed point. Only the whole part is kept, so 44100 Hz is
  // read from AC44 and the two fraction bytes are passed over.
  if (st == MP4_OK) st = r.Skip(2);
  // Version 1 adds four 32-bit fields, 16 bytes in all. If fewer remain, the fields stay 0 and the
  // rest is read as child atoms.
  if (st == MP4_OK && *left > 15 && e->version == 1) {
    st = r.Get(&e->samplesPerPacket);
    if (st == MP4_OK) st = r.Get(&e->bytesPerPacket);
    if (st == MP4_OK) st = r.Get(&e->bytesPerFrame);
    if (st == MP4_OK) st = r.Get(&e->bytesPerSample);
  }
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status AudioWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* e = Payload<MP4SampleEntry>(atom);
  Writer w{s};
  w.Zeros(6).Put(e->dataReferenceIndex).Put(e->version).Put(e->revisionLevel).Put(e->vendor);
  w.Put(e->channelCount).Put(e->sampleSize).Put(e->compressionId).Put(e->packetSize);
  w.Put(e->sampleRate).Zeros(2);
  // Depends on the version alone, as AudioSize does, so the 16 bytes are written even when the
  // read found no room for them.
  if (e->version == 1) {
    w.Put(e->samplesPerPacket).Put(e->bytesPerPacket).Put(e->bytesPerFrame).Put(e->bytesPerSample);
  }
  return WriteChildren(s, w, atom);
}
uint64_t AudioSize(MP4Atom* atom) {
  return H(atom) + 28 + (Payload<MP4SampleEntry>(atom)->version == 1 ? 16 : 0) + Children(atom);
}

// --- 3GPP audio entries

MP4Status ThreeGppRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  // Only the data reference index and the time scale are kept. The 16 bytes between them are
  // skipped, and ThreeGppWrite fills them with constants.
  auto* e = Payload<MP4SampleEntry>(*slot);
  Reader r{s, left};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&e->dataReferenceIndex);
  if (st == MP4_OK) st = r.Skip(16);
  if (st == MP4_OK) st = r.Get(&e->timeScale);
  if (st == MP4_OK) st = r.Skip(2);
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status ThreeGppWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* e = Payload<MP4SampleEntry>(atom);
  Writer w{s};
  // The 16 bytes that the read skips: 8 zeros, a channel count of 2, a sample size of 16 bits and
  // 4 zeros. Whatever the source file held there is not reproduced.
  w.Zeros(6).Put(e->dataReferenceIndex).Zeros(8).Put(uint16_t{2}).Put(uint16_t{16}).Zeros(4);
  w.Put(e->timeScale).Zeros(2);
  return WriteChildren(s, w, atom);
}
uint64_t ThreeGppSize(MP4Atom* atom) { return H(atom) + 28 + Children(atom); }

// --- mp4s

MP4Status MpegRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  Reader r{s, left};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&Payload<MP4SampleEntry>(*slot)->dataReferenceIndex);
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status MpegWrite(MP4AtomStream* s, MP4Atom* atom) {
  Writer w{s};
  w.Zeros(6).Put(Payload<MP4SampleEntry>(atom)->dataReferenceIndex);
  return WriteChildren(s, w, atom);
}
// 6 reserved bytes and the 2-byte data reference index.
uint64_t MpegSize(MP4Atom* atom) { return H(atom) + 8 + Children(atom); }

// --- s263

constexpr uint32_t kResolution72Dpi = 0x00480000;
// The layout is as long as a visual entry, 78 bytes, but only the index, width and height are
// kept: 6 + 2 + 16 + 4 + 50.
MP4Status H263EntryRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* e = Payload<MP4SampleEntry>(*slot);
  Reader r{s, left};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&e->dataReferenceIndex);
  if (st == MP4_OK) st = r.Skip(16);
  if (st == MP4_OK) st = r.Get(&e->width);
  if (st == MP4_OK) st = r.Get(&e->height);
  if (st == MP4_OK) st = r.Skip(50);
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status H263EntryWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* e = Payload<MP4SampleEntry>(atom);
  Writer w{s};
  w.Zeros(6).Put(e->dataReferenceIndex).Zeros(16).Put(e->width).Put(e->height);
  // These two lines make up the 50 bytes skipped on reading: 72 dpi both ways in 16.16 form, 4
  // zeros, a frame count of 1, an empty 32-byte name, a depth of 24 and a colour table id of
  // 0xFFFF.
  w.Put(kResolution72Dpi).Put(kResolution72Dpi).Zeros(4).Put(uint16_t{1}).Zeros(32);
  w.Put(uint16_t{24}).Put(uint16_t{0xFFFF});
  return WriteChildren(s, w, atom);
}
uint64_t H263EntrySize(MP4Atom* atom) { return H(atom) + 78 + Children(atom); }

// --- avcC

void AvcDestroy(MP4Atom* atom) {
  // `converted` and `block` are separate allocations, not views of each other, so both are freed.
  // Either may still be null after a read that stopped early.
  auto* c = Payload<MP4AvcConfig>(atom);
  std::free(c->converted);
  std::free(c->block);
  delete c;
  atom->payload = nullptr;
}

// Walks `count` sets of {16-bit length, bytes} from `*at`, each inside the block.
MP4Status WalkSets(const MP4AvcConfig* c, uint32_t count, uint32_t* at, uint64_t* bytes) {
  for (uint32_t i = 0; i < count; ++i) {
    // The sums are made in 64 bits so that they cannot wrap. This test covers the two length bytes
    // before they are read; the next one covers the set itself. A set may end exactly at the end
    // of the block.
    if (uint64_t(*at) + 2 > c->blockLength) return MP4Error(MP4_ERR_MALFORMED);
    // The length is big-endian: bytes 01 04 give 260.
    const uint32_t n = uint32_t(c->block[*at]) << 8 | c->block[*at + 1];
    if (uint64_t(*at) + 2 + n > c->blockLength) return MP4Error(MP4_ERR_MALFORMED);
    *at += 2 + n;
    *bytes += n;
  }
  return MP4_OK;
}
// Copies the sets with a start code before each in place of its length.
void ConvertSets(const MP4AvcConfig* c, uint32_t count, uint32_t* at, uint32_t codeLength,
                 uint8_t** out) {
  // No bounds are tested here. The caller must have run WalkSets over the same sets from the same
  // offset, and must have sized the output for `codeLength` plus the set's bytes per set.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = uint32_t(c->block[*at]) << 8 | c->block[*at + 1];
    // Zeros up to the last byte of the code, which becomes 1: a length of 4 gives 00 00 00 01.
    std::memset(*out, 0, codeLength - 1);
    (*out)[codeLength - 1] = 1;
    std::memcpy(*out + codeLength, c->block + *at + 2, n);
    *out += codeLength + n;
    *at += 2 + n;
  }
}

MP4Status AvcRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4AvcConfig>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&c->configurationVersion);
  if (st != MP4_OK) return st;
  // The layout of other versions is not known here, so the rest is skipped and the read succeeds
  // with no sets. AvcWrite refuses such an atom.
  if (c->configurationVersion != 1) return r.Skip(*left);
  uint8_t lengthByte = 0;
  st = r.Get(&c->profile);
  if (st == MP4_OK) st = r.Get(&c->profileCompatibility);
  if (st == MP4_OK) st = r.Get(&c->level);
  if (st == MP4_OK) st = r.Get(&lengthByte);
  if (st != MP4_OK) return st;
  // The upper six bits are reserved and dropped; AvcWrite sets them again.
  c->lengthSizeMinusOne = lengthByte & 3;
  // The block holds at least the two count bytes.
  if (*left < 2 || *left > UINT32_MAX) return MP4Error(MP4_ERR_MALFORMED);
  const uint32_t blockLength = static_cast<uint32_t>(*left);
  // The block is kept exactly as stored, count bytes included, because AvcWrite puts it back
  // verbatim and the conversion below reads from it.
  st = r.Bytes(blockLength, &c->block);
  if (st != MP4_OK) return st;
  c->blockLength = blockLength;

  uint32_t at = 0;
  uint64_t setBytes = 0;
  // The count is in the low five bits, so E1 means one sequence parameter set.
  c->spsCount = c->block[at++] & 0x1F;
  st = WalkSets(c, c->spsCount, &at, &setBytes);
  // WalkSets may stop right at the end of the block, but the picture parameter set count needs one
  // more byte.
  if (st == MP4_OK && at >= c->blockLength) st = MP4Error(MP4_ERR_MALFORMED);
  if (st != MP4_OK) return st;
  // Remembers where the second count byte is, so the conversion pass can start behind it without
  // walking the first group again.
  const uint32_t ppsAt = at;
  c->ppsCount = c->block[at++];
  st = WalkSets(c, c->ppsCount, &at, &setBytes);
  if (st != MP4_OK) return st;
  // Bytes after the sets (the extension fields of higher profiles) are kept in the block only.
  const uint32_t codeLength = c->lengthSizeMinusOne == 3 ? 4 : 3;
  // Each 2-byte length becomes a start code. With 4-byte NAL lengths, one set of 10 bytes and one
  // of 4 give 14 + 2 * 4 = 22. At most 31 + 255 sets of 65535 bytes fit the counts, so the total
  // stays well within 32 bits.
  const uint64_t converted = setBytes + uint64_t(c->spsCount + c->ppsCount) * codeLength;
  // The extra byte keeps the request above zero when there are no sets, since malloc(0) may return
  // null and would look like a failure.
  c->converted = static_cast<uint8_t*>(std::malloc(converted + 1));
  if (c->converted == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  c->convertedLength = static_cast<uint32_t>(converted);
  uint8_t* out = c->converted;
  // The second pass restarts behind the first count byte, then behind the second, so neither count
  // ends up in the output.
  at = 1;
  ConvertSets(c, c->spsCount, &at, codeLength, &out);
  at = ppsAt + 1;
  ConvertSets(c, c->ppsCount, &at, codeLength, &out);
  return MP4_OK;
}
MP4Status AvcWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4AvcConfig>(atom);
  if (c->configurationVersion != 1) return MP4Error(MP4_ERR_BAD_PARAMETER);
  Writer w{s};
  w.Put(c->configurationVersion).Put(c->profile).Put(c->profileCompatibility).Put(c->level);
  // 0xFC restores the reserved bits: a stored value of 3 gives FF. The raw block carries both
  // counts, the sets and any extension bytes.
  w.Put(static_cast<uint8_t>(0xFC | (c->lengthSizeMinusOne & 3))).Raw(c->block, c->blockLength);
  return w.st;
}
// The 5 bytes are the version, the three profile and level bytes and the length byte; the rest is
// the block.
uint64_t AvcSize(MP4Atom* atom) { return H(atom) + 5 + Payload<MP4AvcConfig>(atom)->blockLength; }

// --- the small codec atoms

void CodecDestroy(MP4Atom* atom) {
  // Shared by all kinds with this payload, so it releases everything any of them may own. The frma
  // of a wave is held in `formatAtom`, outside the children list, and needs a free of its own.
  auto* c = Payload<MP4CodecAtom>(atom);
  std::free(c->description);
  MP4FreeAtom(c->formatAtom);
  MP4FreeAtomList(atom->children);
  atom->children = nullptr;
  delete c;
  atom->payload = nullptr;
}

MP4Status BtrtRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&c->bufferSize);
  if (st == MP4_OK) st = r.Get(&c->maxBitrate);
  if (st == MP4_OK) st = r.Get(&c->avgBitrate);
  return st;
}
MP4Status BtrtWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return Writer{s}.Put(c->bufferSize).Put(c->maxBitrate).Put(c->avgBitrate).st;
}
uint64_t BtrtSize(MP4Atom* atom) { return H(atom) + 12; }

MP4Status BitrRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  // The average comes first here, the reverse of btrt, and there is no buffer size.
  MP4Status st = r.Get(&c->avgBitrate);
  if (st == MP4_OK) st = r.Get(&c->maxBitrate);
  return st;
}
MP4Status BitrWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return Writer{s}.Put(c->avgBitrate).Put(c->maxBitrate).st;
}
uint64_t BitrSize(MP4Atom* atom) { return H(atom) + 8; }

MP4Status D263Read(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&c->vendor);
  if (st == MP4_OK) st = r.Get(&c->decoderVersion);
  // The level is stored before the profile. Nested atoms, such as a bitr, may follow these 7
  // bytes.
  if (st == MP4_OK) st = r.Get(&c->level);
  if (st == MP4_OK) st = r.Get(&c->profile);
  return st == MP4_OK ? ReadChildren(s, *slot, left) : st;
}
MP4Status D263Write(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  Writer w{s};
  w.Put(c->vendor).Put(c->decoderVersion).Put(c->level).Put(c->profile);
  return WriteChildren(s, w, atom);
}
uint64_t D263Size(MP4Atom* atom) { return H(atom) + 7 + Children(atom); }

MP4Status DamrRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&c->vendor);
  if (st == MP4_OK) st = r.Get(&c->decoderVersion);
  if (st == MP4_OK) st = r.Get(&c->modeSet);
  if (st == MP4_OK) st = r.Get(&c->modeChangePeriod);
  if (st == MP4_OK) st = r.Get(&c->framesPerSample);
  return st;
}
MP4Status DamrWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return Writer{s}
      .Put(c->vendor).Put(c->decoderVersion).Put(c->modeSet).Put(c->modeChangePeriod)
      .Put(c->framesPerSample).st;
}
uint64_t DamrSize(MP4Atom* atom) { return H(atom) + 9; }

MP4Status VocoderRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  MP4Status st = r.Get(&c->vendor);
  if (st == MP4_OK) st = r.Get(&c->decoderVersion);
  if (st == MP4_OK) st = r.Get(&c->framesPerSample);
  return st;
}
MP4Status VocoderWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return Writer{s}.Put(c->vendor).Put(c->decoderVersion).Put(c->framesPerSample).st;
}
uint64_t VocoderSize(MP4Atom* atom) { return H(atom) + 6; }

MP4Status TextRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  MP4Status st = r.Skip(6);
  if (st == MP4_OK) st = r.Get(&c->dataReferenceIndex);
  // An entry without a description is accepted: the pointer stays null and the length 0.
  if (st != MP4_OK || *left == 0) return st;
  if (*left > UINT32_MAX) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  const uint32_t n = static_cast<uint32_t>(*left);
  st = r.Bytes(n, &c->description);
  // Set only once the bytes are in, so TextSize and TextWrite do not count a description that
  // failed to load.
  if (st == MP4_OK) c->descriptionLength = n;
  return st;
}
MP4Status TextWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return Writer{s}.Zeros(6).Put(c->dataReferenceIndex).Raw(c->description, c->descriptionLength).st;
}
uint64_t TextSize(MP4Atom* atom) {
  return H(atom) + 8 + Payload<MP4CodecAtom>(atom)->descriptionLength;
}

MP4Status FormatRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  return Reader{s, left}.Get(&Payload<MP4CodecAtom>(*slot)->dataFormat);
}
MP4Status FormatWrite(MP4AtomStream* s, MP4Atom* atom) {
  return Writer{s}.Put(Payload<MP4CodecAtom>(atom)->dataFormat).st;
}
uint64_t FormatSize(MP4Atom* atom) { return H(atom) + 4; }

// wave: an frma, a 12-byte atom named by the data format, then children (an esds).
MP4Status WaveRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* c = Payload<MP4CodecAtom>(*slot);
  Reader r{s, left};
  if (*left > 0) {
    MP4Atom* first = nullptr;
    uint64_t consumed = 0;
    // The frma must come first and is read as a whole atom, limited to what the wave has left.
    const MP4Status st = MP4ReadAtom(s, &first, &consumed, *left);
    *left -= consumed < *left ? consumed : *left;
    if (st != MP4_OK || first == nullptr || first->type != MP4Type("frma")) {
      MP4FreeAtom(first);
      return st != MP4_OK ? st : r.Skip(*left);  // not a wave this reader knows: passed over whole
    }
    // From here the payload owns the frma, and CodecDestroy frees it.
    c->formatAtom = first;
  }
  // The second atom is parsed by hand because its type is the data format itself, for example
  // "mp4a", and so varies. It takes 12 bytes: size, type and 4 that are skipped. With fewer left,
  // this step is passed over.
  if (*left > 11) {
    uint32_t size = 0;
    MP4Status st = r.Get(&size);
    if (st != MP4_OK) return st;
    // Any other size means a different layout. The remainder is skipped without an error, the frma
    // is kept and `dataFormat` stays 0.
    if (size != 12) return r.Skip(*left);
    st = r.Get(&c->dataFormat);
    if (st == MP4_OK) st = r.Skip(4);
    if (st != MP4_OK) return st;
  }
  return ReadChildren(s, *slot, left);
}
MP4Status WaveWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  Writer w{s};
  if (c->formatAtom != nullptr) w.st = MP4WriteAtomList(s, c->formatAtom);
  // The 12-byte atom is written even if the read found none, and WaveSize counts it without a
  // condition to match.
  w.Put(uint32_t{12}).Put(c->dataFormat).Put(uint32_t{0});
  return WriteChildren(s, w, atom);
}
uint64_t WaveSize(MP4Atom* atom) {
  const auto* c = Payload<MP4CodecAtom>(atom);
  return H(atom) + ListSize(c->formatAtom) + Children(atom) + 12;
}

}  // namespace

// In every factory the payload type has to be the one its callbacks cast to, and the destroy
// function has to delete that same type; the compiler does not check this pairing.
MP4Atom* MP4NewVisualSampleEntryAtom(const char* name) {
  return Make<MP4SampleEntry>(name, VisualRead, VisualWrite, VisualSize, EntryDestroy);
}
MP4Atom* MP4NewAudioSampleEntryAtom(const char* name) {
  return Make<MP4SampleEntry>(name, AudioRead, AudioWrite, AudioSize, EntryDestroy);
}
MP4Atom* MP4NewThreeGppAudioEntryAtom(const char* name) {
  return Make<MP4SampleEntry>(name, ThreeGppRead, ThreeGppWrite, ThreeGppSize, EntryDestroy);
}
MP4Atom* MP4NewMpegSampleEntryAtom(const char* name) {
  return Make<MP4SampleEntry>(name, MpegRead, MpegWrite, MpegSize, EntryDestroy);
}
MP4Atom* MP4NewH263SampleEntryAtom(const char* name) {
  return Make<MP4SampleEntry>(name, H263EntryRead, H263EntryWrite, H263EntrySize, EntryDestroy);
}
MP4Atom* MP4NewAvcConfigAtom(const char* name) {
  return Make<MP4AvcConfig>(name, AvcRead, AvcWrite, AvcSize, AvcDestroy);
}
MP4Atom* MP4NewH264BitrateAtom(const char* name) {
  return Make<MP4CodecAtom>(name, BtrtRead, BtrtWrite, BtrtSize, CodecDestroy);
}
MP4Atom* MP4NewBitrateAtom(const char* name) {
  return Make<MP4CodecAtom>(name, BitrRead, BitrWrite, BitrSize, CodecDestroy);
}
MP4Atom* MP4NewH263ConfigAtom(const char* name) {
  return Make<MP4CodecAtom>(name, D263Read, D263Write, D263Size, CodecDestroy);
}
MP4Atom* MP4NewAmrConfigAtom(const char* name) {
  return Make<MP4CodecAtom>(name, DamrRead, DamrWrite, DamrSize, CodecDestroy);
}
MP4Atom* MP4NewVocoderConfigAtom(const char* name) {
  return Make<MP4CodecAtom>(name, VocoderRead, VocoderWrite, VocoderSize, CodecDestroy);
}
// Although this is a sample entry, it uses the codec payload and CodecDestroy, because its
// description is a heap block that EntryDestroy would not free.
MP4Atom* MP4NewTextSampleEntryAtom(const char* name) {
  return Make<MP4CodecAtom>(name, TextRead, TextWrite, TextSize, CodecDestroy);
}
MP4Atom* MP4NewAudioFormatAtom(const char* name) {
  return Make<MP4CodecAtom>(name, FormatRead, FormatWrite, FormatSize, CodecDestroy);
}
MP4Atom* MP4NewAudioWaveAtom(const char* name) {
  return Make<MP4CodecAtom>(name, WaveRead, WaveWrite, WaveSize, CodecDestroy);
}
