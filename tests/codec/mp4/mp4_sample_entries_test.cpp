// Sample entries and their codec atoms on hand-built bytes: what each reads, where it leaves the
// stream, and what it writes back; malformed avcC blocks are refused inside their atom.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_sample_entries.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes W32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes W16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Text(const char* t) { return Bytes(t, t + std::strlen(t)); }
// The size field covers its own 8-byte header, so an atom with an empty payload has size 8.
Bytes Atom(const char* type, const Bytes& payload) {
  return Cat({W32(static_cast<uint32_t>(payload.size() + 8)), Text(type), payload});
}

// Owns the atom list that Load fills. The destructor frees whatever was read, also when the status
// is an error and the list is only partly built.
struct Tree {
  MP4Status status = MP4_OK;
  MP4Atom* first = nullptr;
  ~Tree() { MP4FreeAtomList(first); }
};
// Returns nothing because ASSERT_EQ can only be used in a void function, so the status and the
// list come back through the tree. The status is left to the caller, as some tests expect a
// failure.
void Load(const Bytes& file, Tree* t) {
  const std::string path = testsupport::ProcessTempPath("mp4_entries_in.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &s), MP4_OK);
  // Bounds the list to the bytes of the file; the reader counts it down as it goes.
  uint64_t remaining = file.size();
  t->status = MP4ReadAtomList(s, &t->first, &remaining);
  // The stream is gone before a test looks at the tree, so the atoms must hold their own copies of
  // what they need.
  s->close(s);
  MP4FreeFileStream(s);
}
// Writes the list to a file and returns its bytes. It also checks that the sizes the atoms
// calculate add up to what was written, so each round trip tests calculateSize too.
Bytes Written(MP4Atom* first) {
  const std::string out = testsupport::ProcessTempPath("mp4_entries_out.bin");
  MP4AtomStream* s = nullptr;
  EXPECT_EQ(MP4OpenFileStream(out, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteAtomList(s, first), MP4_OK);
  // Closed before the file is read back, so that nothing is still waiting in a buffer.
  s->close(s);
  MP4FreeFileStream(s);
  const std::string b = testsupport::ReadFile(out);
  uint64_t sized = 0;
  for (MP4Atom* a = first; a != nullptr; a = a->next) sized += a->calculateSize(a);
  EXPECT_EQ(b.size(), sized);
  return Bytes(b.begin(), b.end());
}
template <typename P>
const P* Of(const MP4Atom* a) { return static_cast<const P*>(a->payload); }

// A visual entry's 78 bytes: 320 x 240, name field as given.
Bytes VisualFields(const Bytes& name32) {
  // 6 + 2 + 16 + 2 + 2 + 4 + 4 + 4 + 2 + 32 + 2 + 2 = 78. The name has to be exactly 32 bytes or
  // the depth after it moves.
  return Cat({Bytes(6, 0), W16(1), Bytes(16, 0), W16(320), W16(240), W32(0x00480000),
              W32(0x00480000), W32(0), W16(1), name32, W16(24), W16(0xFFFF)});
}
// The first byte is the letter count and the rest is padded with zeros, so the text can have at
// most 31 letters.
Bytes Counted(const char* text) {
  Bytes n(32, 0);
  n[0] = static_cast<uint8_t>(std::strlen(text));
  std::memcpy(n.data() + 1, text, std::strlen(text));
  return n;
}

// avcC of version 1 with the given length-size byte and parameter sets.
Bytes AvcC(uint8_t lengthByte, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
           const Bytes& trailing = {}) {
  // The sps count takes the low 5 bits and the three bits above it are set, so one sps gives 0xE1.
  // The pps count further down is a whole byte. Each set carries a 16-bit length.
  Bytes block = {uint8_t(0xE0 | sps.size())};
  for (const Bytes& s : sps) block = Cat({block, W16(uint16_t(s.size())), s});
  block.push_back(uint8_t(pps.size()));
  for (const Bytes& p : pps) block = Cat({block, W16(uint16_t(p.size())), p});
  return Atom("avcC", Cat({{1, 66, 0xC0, 30, lengthByte}, block, trailing}));
}

TEST(Mp4SampleEntriesTest, EntriesReadAndWriteBack) {
  // A 70-byte visual entry is passed over and reads as zeros; the next atom is in place.
  {
    Tree t;
    // 70 bytes are fewer than the 78 a visual entry needs. This is no error: the payload is
    // skipped as a whole.
    Load(Cat({Atom("mp4v", Bytes(70, 0x33)), Atom("free", {})}), &t);
    ASSERT_EQ(t.status, MP4_OK);
    const auto* e = Of<MP4SampleEntry>(t.first);
    EXPECT_EQ(e->width, 0);
    EXPECT_EQ(e->dataReferenceIndex, 0);
    EXPECT_EQ(t.first->children, nullptr);
    ASSERT_NE(t.first->next, nullptr);
    EXPECT_EQ(t.first->next->type, MP4Type("free"));
    // The entry is written at full length, 8 + 78 bytes, and not at the 70 it was read with. The
    // last 8 are the free atom.
    EXPECT_EQ(Written(t.first).size(), 8 + 78 + 8u);
  }
  // A counted compressor name of 5 letters, and children.
  {
    const Bytes file = Atom("avc1", Cat({VisualFields(Counted("abcde")),
                                         AvcC(0xFF, {Bytes(10, 0x67)}, {Bytes(4, 0x68)}),
                                         Atom("btrt", Cat({W32(1), W32(2), W32(3)}))}));
    Tree t;
    Load(file, &t);
    ASSERT_EQ(t.status, MP4_OK);
    const auto* e = Of<MP4SampleEntry>(t.first);
    EXPECT_STREQ(e->compressorName, "abcde");
    EXPECT_EQ(e->width, 320);
    EXPECT_EQ(e->height, 240);
    EXPECT_EQ(e->depth, 24);
    const MP4Atom* btrt = MP4FindAtom(t.first->children, MP4Type("btrt"));
    ASSERT_NE(btrt, nullptr);
    // btrt holds the buffer size, then the maximum, then the average. The three different values
    // would show a swapped pair.
    EXPECT_EQ(Of<MP4CodecAtom>(btrt)->bufferSize, 1u);
    EXPECT_EQ(Of<MP4CodecAtom>(btrt)->maxBitrate, 2u);
    EXPECT_EQ(Of<MP4CodecAtom>(btrt)->avgBitrate, 3u);
    EXPECT_EQ(Written(t.first), file);
  }
  // An uncounted name keeps every letter and is written counted.
  {
    Bytes name(32, 0);
    // The first byte is 'L', 76, which is more than the 31 letters that could follow a count, so
    // it belongs to the name.
    std::memcpy(name.data(), "Lavc", 4);
    Tree t;
    Load(Atom("mp4v", VisualFields(name)), &t);
    EXPECT_STREQ(Of<MP4SampleEntry>(t.first)->compressorName, "Lavc");
    // Only the form changes: the name now starts with the count 4 and its letters move up by one
    // byte.
    EXPECT_EQ(Written(t.first), Atom("mp4v", VisualFields(Counted("Lavc"))));
  }
  // Audio entries, version 0 and 1 (the four words), with an esds child.
  const Bytes esds = Atom("esds", Cat({W32(0), {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0x12, 0x10,
                                                 0x06, 0x01, 0x02}}));
  for (uint16_t version : {0, 1}) {
    // Version 1 puts four more words between the fixed fields and the children. A reader that
    // missed these 16 bytes would look for the esds in the wrong place.
    const Bytes file = Atom("mp4a", Cat({Bytes(6, 0), W16(1), W16(version), W16(0), W32(0), W16(2),
                                         W16(16), W16(0), W16(0), W16(44100), W16(0),
                                         version == 1 ? Cat({W32(1024), W32(0), W32(2), W32(2)}) : Bytes{},
                                         esds}));
    Tree t;
    Load(file, &t);
    ASSERT_EQ(t.status, MP4_OK) << version;
    const auto* e = Of<MP4SampleEntry>(t.first);
    EXPECT_EQ(e->channelCount, 2);
    EXPECT_EQ(e->sampleRate, 44100);
    EXPECT_EQ(e->samplesPerPacket, version == 1 ? 1024u : 0u);
    const MP4Atom* d = MP4FindAtom(t.first->children, MP4Type("esds"));
    ASSERT_NE(d, nullptr) << version;
    const MP4Descriptor* root = Of<MP4DescriptorAtom>(d)->root;
    ASSERT_NE(root, nullptr);
    // The config bytes 0x12 0x10 hold object type 2, frequency index 4 and 2 channels, and index 4
    // stands for 44100 Hz.
    EXPECT_EQ(root->decoderConfigs->specificInfo->samplingFrequency, 44100u);
    EXPECT_EQ(Written(t.first), file) << version;
  }
  // 3GPP audio, mp4s, s263 with d263 and bitr, damr, devc, dqcp, tx3g, frma: written back whole.
  const Bytes damr = Atom("damr", Cat({Text("abcd"), {1}, W16(0x81FF), {2, 1}}));
  const Bytes threeGpp = Atom("samr", Cat({Bytes(6, 0), W16(1), Bytes(8, 0), W16(2), W16(16),
                                           Bytes(4, 0), W16(8000), W16(0), damr}));
  // The bitr is a child of the d263, which is itself a child of the entry, so this covers a codec
  // atom with an atom of its own after its 7 bytes of fields.
  const Bytes s263 = Atom("s263", Cat({Bytes(6, 0), W16(1), Bytes(16, 0), W16(176), W16(144),
                                       W32(0x00480000), W32(0x00480000), W32(0), W16(1), Bytes(32, 0),
                                       W16(24), W16(0xFFFF),
                                       Atom("d263", Cat({Text("FFMP"), {0, 10, 0},
                                                         Atom("bitr", Cat({W32(64000), W32(128000)}))}))}));
  for (const Bytes& file :
       {threeGpp, s263, Atom("mp4s", Cat({Bytes(6, 0), W16(1), esds})),
        Atom("sevc", Cat({Bytes(6, 0), W16(1), Bytes(8, 0), W16(2), W16(16), Bytes(4, 0), W16(8000),
                          W16(0), Atom("devc", Cat({Text("abcd"), {0, 1}}))})),
        Atom("dqcp", Cat({Text("abcd"), {0, 1}})),
        Atom("tx3g", Cat({Bytes(6, 0), W16(1), Text("text sample description")})),
        Atom("frma", Text("mp4a"))}) {
    Tree t;
    Load(file, &t);
    ASSERT_EQ(t.status, MP4_OK);
    // Comparing whole files also covers bytes that are not taken apart, such as the text after the
    // first 8 bytes of the tx3g.
    EXPECT_EQ(Written(t.first), file) << t.first->name;
  }
  {
    Tree t;
    Load(threeGpp, &t);
    EXPECT_EQ(Of<MP4SampleEntry>(t.first)->timeScale, 8000);
    const auto* c = Of<MP4CodecAtom>(t.first->children);
    EXPECT_EQ(c->modeSet, 0x81FF);
    EXPECT_EQ(c->modeChangePeriod, 2);
    EXPECT_EQ(c->framesPerSample, 1);
    Tree h;
    Load(s263, &h);
    EXPECT_EQ(Of<MP4SampleEntry>(h.first)->width, 176);
    // The bitr lies one level below the entry's direct children, and the search from there must
    // still find it.
    const MP4Atom* bitr = MP4FindAtom(h.first->children, MP4Type("bitr"));
    ASSERT_NE(bitr, nullptr);
    // The average comes first here and the maximum second, the reverse of btrt.
    EXPECT_EQ(Of<MP4CodecAtom>(bitr)->avgBitrate, 64000u);
    EXPECT_EQ(Of<MP4CodecAtom>(bitr)->maxBitrate, 128000u);
  }
  // wave: frma, the 12-byte format atom, then an esds; and one whose first child is not frma.
  {
    // Inside wave the mp4a has only 4 bytes of payload. It must not be read as an audio entry,
    // which needs 28 bytes of fields and would fail.
    const Bytes wave = Atom("wave", Cat({Atom("frma", Text("mp4a")), W32(12), Text("mp4a"), W32(0), esds}));
    Tree t;
    Load(wave, &t);
    ASSERT_EQ(t.status, MP4_OK);
    EXPECT_EQ(Of<MP4CodecAtom>(t.first)->dataFormat, MP4Type("mp4a"));
    EXPECT_NE(MP4FindAtom(t.first->children, MP4Type("esds")), nullptr);
    EXPECT_EQ(Written(t.first), wave);

    // Not frma first, or a format atom that is not 12 bytes: the rest is passed over.
    for (const Bytes& inner : {Cat({Atom("free", {}), W32(12), Text("mp4a"), W32(0), esds}),
                               Cat({Atom("frma", Text("mp4a")), W32(16), Text("mp4a"), W32(0), W32(0), esds})}) {
      Tree skipped;
      Load(Cat({Atom("wave", inner), Atom("free", {})}), &skipped);
      ASSERT_EQ(skipped.status, MP4_OK);
      // In the second case a good frma came first, yet its format is not kept: a wave is taken
      // whole or reads as empty.
      EXPECT_EQ(Of<MP4CodecAtom>(skipped.first)->dataFormat, 0u);
      EXPECT_EQ(skipped.first->children, nullptr);
      ASSERT_NE(skipped.first->next, nullptr);
      EXPECT_EQ(skipped.first->next->type, MP4Type("free"));
    }
  }
}

TEST(Mp4SampleEntriesTest, AvcConfigConvertsItsParameterSets) {
  const Bytes sps(10, 0x67), sps2 = {0x67, 0x42, 0x00}, pps(4, 0x68);
  const Bytes code4 = {0, 0, 0, 1}, code3 = {0, 0, 1};
  struct Row {
    const char* name;
    Bytes atom;
    Bytes converted;
    uint8_t spsCount, ppsCount;
  } rows[] = {
      {"4-byte lengths", AvcC(0xFF, {sps}, {pps}), Cat({code4, sps, code4, pps}), 1, 1},
      {"2-byte lengths", AvcC(0xFD, {sps}, {pps}), Cat({code3, sps, code3, pps}), 1, 1},
      {"two sps", AvcC(0xFF, {sps, sps2}, {pps}), Cat({code4, sps, code4, sps2, code4, pps}), 2, 1},
      {"high profile extension kept", AvcC(0xFF, {sps}, {pps}, {0xFD, 0xF8, 0xF8, 0x00}),
       Cat({code4, sps, code4, pps}), 1, 1},
  };
  // Each 16-bit length is replaced by a start code, sps first and then pps. The code has 4 bytes
  // for 4-byte sample lengths (low bits 3 of the length byte) and 3 bytes for 2-byte lengths (low
  // bits 1). The extension bytes stay out of the converted sets.
  for (const Row& r : rows) {
    Tree t;
    Load(r.atom, &t);
    ASSERT_EQ(t.status, MP4_OK) << r.name;
    const auto* c = Of<MP4AvcConfig>(t.first);
    EXPECT_EQ(c->spsCount, r.spsCount) << r.name;
    EXPECT_EQ(c->ppsCount, r.ppsCount) << r.name;
    EXPECT_EQ(Bytes(c->converted, c->converted + c->convertedLength), r.converted) << r.name;
    Bytes back = r.atom;
    // Index 12 is the length byte: 8 bytes of header, then version, profile, compatibility and
    // level. Its six upper bits are written as ones, which changes nothing for 0xFF and 0xFD but
    // would for a row such as 0x03.
    back[8 + 4] |= 0xFC;
    EXPECT_EQ(Written(t.first), back) << r.name;
  }
  // 4 + 10 + 4 + 4 bytes; with the shorter codes below it is 3 + 10 + 3 + 4.
  EXPECT_EQ(rows[0].converted.size(), 22u);
  EXPECT_EQ(rows[1].converted.size(), 20u);
}

TEST(Mp4SampleEntriesTest, MalformedEntriesAreRefusedInsideTheirAtom) {
  // Gives an overlong read real bytes to land on, so a row fails only if the reader keeps to the
  // atom's own end. An sps length of 64 would fit into these 72 bytes, and the missing pps count
  // would be read as 0 from the size field's first byte.
  const Bytes after = Atom("free", Bytes(64, 0xEE));
  struct Row {
    const char* name;
    Bytes atom;
  } rows[] = {
      {"sps longer than the block", Atom("avcC", {1, 66, 0, 30, 0xFF, 0xE1, 0x00, 0x40, 0x67, 0x42})},
      {"pps longer than the block", Atom("avcC", {1, 66, 0, 30, 0xFF, 0xE0, 0x01, 0x00, 0x09, 0x68})},
      {"no pps count", Atom("avcC", {1, 66, 0, 30, 0xFF, 0xE1, 0x00, 0x01, 0x67})},
      {"block of one byte", Atom("avcC", {1, 66, 0, 30, 0xFF, 0xE0})},
      {"esds descriptor past the atom", Atom("esds", {0, 0, 0, 0, 0x03, 0x40, 0x00, 0x01})},
      {"audio entry short of its fields", Atom("mp4a", Bytes(20, 0))},
  };
  for (const Row& r : rows) {
    Tree t;
    Load(Cat({r.atom, after}), &t);
    // Only the failure is checked, not which error it is.
    EXPECT_NE(t.status, MP4_OK) << r.name;
  }
  // A configuration version other than 1 is passed over and cannot be written.
  Tree t;
  Load(Cat({Atom("avcC", {2, 66, 0, 30, 0xFF, 0xE0, 0x00}), after}), &t);
  ASSERT_EQ(t.status, MP4_OK);
  ASSERT_NE(t.first->next, nullptr);
  EXPECT_EQ(t.first->next->type, MP4Type("free"));
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(testsupport::ProcessTempPath("mp4_entries_v2.bin"), MP4_OPEN_WRITE, &s), MP4_OK);
  // The payload was never taken in, so there is nothing to write, and the writer must refuse
  // instead of producing an empty version 1 block.
  EXPECT_EQ(MP4WriteAtom(s, t.first), MP4_ERR_BAD_PARAMETER);
  s->close(s);
  MP4FreeFileStream(s);
}

}  // namespace
