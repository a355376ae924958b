// The decoded atom kinds on hand-built bytes: what each reads, where it leaves the stream, and
// the bytes it writes back; the sample tables written from the writer's sample list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// File bytes from pieces: text as characters, numbers as big-endian 32-bit words, H16 as 16-bit.
struct B {
  // The length stops at the first zero byte, so a text piece never includes a terminator; cases
  // that need one add Z(1).
  B(const char* text) : bytes(text, text + std::char_traits<char>::length(text)) {}
  B(uint32_t word) : bytes{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)} {}
  // Needed for plain literals: without it a 0 would be ambiguous between the pointer and the
  // unsigned constructor.
  B(int word) : B(static_cast<uint32_t>(word)) {}
  B(Bytes raw) : bytes(std::move(raw)) {}
  Bytes bytes;
};
// Atom and Cat return Bytes, which convert to a piece again, so nested atoms are built from the
// inside out.
Bytes Cat(std::initializer_list<B> parts) {
  Bytes out;
  for (const B& p : parts) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}
Bytes H16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Z(size_t n) { return Bytes(n, 0); }
// n words of 0x01000001.
Bytes Ones(size_t n) {
  // The bytes 1, 0, 0, 1 make a large total quickly: 1025 such words sum to 17196647425, more than
  // 32 bits hold.
  Bytes out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), {1, 0, 0, 1});
  return out;
}
// An atom of `type` around `payload`.
Bytes Atom(const char* type, const Bytes& payload) {
  // The size word counts its own 8-byte header, so a payload of 100 bytes gives 108.
  return Cat({static_cast<uint32_t>(payload.size() + 8), type, payload});
}

// Returns void because ASSERT_NE can only leave a void function; a failure here ends this helper,
// not the test that called it.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
Bytes FileBytes(const std::string& path) {
  const std::string s = testsupport::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

// Owns the atom list and frees it on leaving scope, also when an ASSERT ends the test early. A
// copy would free the same list twice.
struct Tree {
  MP4Status status = MP4_OK;
  MP4Atom* first = nullptr;
  ~Tree() { MP4FreeAtomList(first); }
};
void Load(const Bytes& file, Tree* t) {
  const std::string path = testsupport::ProcessTempPath("mp4_kinds_in.bin");
  WriteBytes(path, file);
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &s), MP4_OK);
  // The budget in bytes that the atom list may take: the whole file.
  uint64_t remaining = file.size();
  // The status is kept rather than asserted, since the refusal test expects an error here. The
  // stream is closed before anyone looks at the tree, so the checks see only what the payloads
  // hold.
  t->status = MP4ReadAtomList(s, &t->first, &remaining);
  s->close(s);
  MP4FreeFileStream(s);
}
Bytes Written(MP4Atom* first) {
  const std::string out = testsupport::ProcessTempPath("mp4_kinds_out.bin");
  MP4AtomStream* s = nullptr;
  // EXPECT rather than ASSERT, as this function returns a value. The file is read back only after
  // the stream is closed.
  EXPECT_EQ(MP4OpenFileStream(out, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteAtomList(s, first), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  return FileBytes(out);
}

// Gives the payload of the atom that MP4FindAtom returns for a four-letter type. The cast is
// unchecked, so P has to be the type that kind of atom stores. When there is no such atom the
// failure is recorded and an empty payload returned, so that the checks go on without a null
// pointer.
template <typename P>
const P& Of(MP4Atom* first, const char (&type)[5]) {
  MP4Atom* a = MP4FindAtom(first, MP4Type(type));
  static const P kNone{};
  EXPECT_NE(a, nullptr) << type;
  return a == nullptr ? kNone : *static_cast<const P*>(a->payload);
}

const uint32_t kV1 = 0x01000000;  // full header: version 1, no flags
// A 12-byte marker placed behind other atoms: finding it at the right offset shows that the atom
// before it was consumed to its exact end.
const Bytes kFree = Atom("free", {9, 9, 9, 9});

// `check` receives the first atom of the list and runs before the list is written back.
struct KindCase {
  const char* what;
  Bytes file;
  Bytes written;  // empty: the file itself
  std::function<void(MP4Atom*)> check;
};

TEST(Mp4KindsTest, PayloadsReadAndWriteBack) {
  const Bytes mvhd_fields = Cat({0x11, 0x22, 600, 1200});
  const Bytes matrix = Cat({0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000});
  // Rate 1.0, volume 1.0, the unity matrix and zeros: 4 + 2 + 10 + 36 + 24 = 76 bytes, the length
  // of the 0xEE filler they replace.
  const Bytes fixed = Cat({0x00010000, H16(0x0100), Z(10), matrix, Z(24)});
  // The 24 fixed bytes before the name; the cases below differ only in how the name follows.
  const Bytes hdlr_head = Cat({0, 0, "soun", Z(12)});
  const std::vector<KindCase> cases = {
      {"mvhd v0: the fixed rate, volume and matrix whatever the file held",
       Atom("mvhd", Cat({0, mvhd_fields, Bytes(76, 0xEE), 7})), Atom("mvhd", Cat({0, mvhd_fields, fixed, 7})),
       [](MP4Atom* t) {
         const auto& p = Of<MP4MovieHeader>(t, "mvhd");
         EXPECT_EQ(p.timescale, 600u);
         EXPECT_EQ(p.duration, 1200u);
         EXPECT_EQ(p.nextTrackId, 7u);
         // 8 header + 4 version and flags + 16 for the four fields + 76 + 4 for the next track id.
         EXPECT_EQ(t->size, 108u);
       }},
      {"tkhd v1: 64-bit times, skipped bytes zero, matrix as read, H + 96",
       Atom("tkhd", Cat({kV1, 0, 1, 0, 2, 5, 0xAB, 0, 0x12345678, Bytes(12, 0xCD), H16(0x0100), H16(0xEEEE),
                         Bytes(36, 0x42), 0x00400000, 0x00300000})),
       Atom("tkhd", Cat({kV1, 0, 1, 0, 2, 5, 0, 0, 0x12345678, Z(12), H16(0x0100), Z(2), Bytes(36, 0x42),
                         0x00400000, 0x00300000})),
       [](MP4Atom* t) {
         const auto& p = Of<MP4TrackHeader>(t, "tkhd");
         EXPECT_EQ(p.trackId, 5u);
         EXPECT_EQ(p.duration, 0x12345678u);
         // The last of nine words, so the whole matrix was read and not just its start.
         EXPECT_EQ(p.matrix[8], 0x42424242u);
         EXPECT_EQ(t->size, 104u);
       }},
      {"mdhd: the language word's top bit kept in bit 0",
       Atom("mdhd", Cat({0, 1, 2, 44100, 88200, H16(0x95C4), Z(2)})), {},
       [](MP4Atom* t) {
         const auto& p = Of<MP4MediaHeader>(t, "mdhd");
         EXPECT_EQ(p.timescale, 44100u);
         // The word is rotated left by one: 0x95C4 shifted is 0x2B88, and the top bit that falls
         // out comes back as bit 0, giving 0x2B89. Writing must rotate it back, since the file is
         // expected unchanged.
         EXPECT_EQ(p.language, 0x2B89u);
       }},
      {"hdlr counted name", Atom("hdlr", Cat({hdlr_head, "\x05Hello"})), Atom("hdlr", Cat({hdlr_head, "Hello", Z(1)})),
       [](MP4Atom* t) { EXPECT_STREQ(Of<MP4Handler>(t, "hdlr").name, "Hello"); }},
      {"hdlr terminated name", Atom("hdlr", Cat({hdlr_head, "Hello", Z(1)})), {},
       [](MP4Atom* t) {
         EXPECT_STREQ(Of<MP4Handler>(t, "hdlr").name, "Hello");
         EXPECT_EQ(Of<MP4Handler>(t, "hdlr").handlerType, MP4Type("soun"));
       }},
      {"hdlr name without its terminator keeps every letter", Atom("hdlr", Cat({hdlr_head, "Hello"})),
       Atom("hdlr", Cat({hdlr_head, "Hello", Z(1)})),
       [](MP4Atom* t) { EXPECT_STREQ(Of<MP4Handler>(t, "hdlr").name, "Hello"); }},
      {"hdlr of exactly 24 payload bytes: written with an empty name", Atom("hdlr", hdlr_head),
       Atom("hdlr", Cat({hdlr_head, Z(1)})), [](MP4Atom* t) { EXPECT_EQ(Of<MP4Handler>(t, "hdlr").name, nullptr); }},
      {"elst v0: 0xFFFFFFFF is -1 and back; v1 entries 20 bytes",
       Cat({Atom("elst", Cat({0, 2, 100, 0xFFFFFFFF, 0x00010000, 200, 1024, 0x00020000})),
            Atom("edts", Atom("elst", Cat({kV1, 1, 0, 300, 0xFFFFFFFF, 0xFFFFFFFF, 0x00010000})))}),
       Cat({Atom("elst", Cat({0, 2, 100, 0xFFFFFFFF, 0x00010000, 200, 1024, 0x00020000})),
            Atom("edts", Atom("elst", Cat({kV1, 1, 0, 300, 0xFFFFFFFF, 0xFFFFFFFF, 0x00010000})))}),
       [](MP4Atom* t) {
         const auto& p = Of<MP4EditList>(t, "elst");
         ASSERT_EQ(p.count, 2u);
         // The 32-bit 0xFFFFFFFF has to be sign-extended, or it would read as 4294967295.
         EXPECT_EQ(p.entries[0].mediaTime, -1);
         EXPECT_EQ(p.entries[1].mediaTime, 1024);
         // Only the integer part of the 16.16 rate 0x00020000 is compared.
         EXPECT_EQ(p.entries[1].mediaRate, 2);
         // Walks to the second top-level atom and its child, because a search by type stops at the
         // elst before it.
         const auto& v1 = *static_cast<const MP4EditList*>(t->next->children->payload);
         EXPECT_EQ(v1.entries[0].segmentDuration, 300u);
         EXPECT_EQ(v1.entries[0].mediaTime, -1);
       }},
      {"dref with a self-contained url (flags 1, H + 4) and a urn",
       Atom("dref", Cat({0, 2, Atom("url ", {0, 0, 0, 1}), Atom("urn ", Cat({0, "name", Z(1), "loc", Z(1)}))})), {},
       [](MP4Atom* t) {
         EXPECT_EQ(Of<MP4Misc>(t, "dref").entryCount, 2u);
         EXPECT_EQ(Of<MP4DataEntry>(t, "url ").location, nullptr);
         // 8 header bytes and the version and flags word, with no location behind them.
         EXPECT_EQ(MP4FindAtom(t, MP4Type("url "))->size, 12u);
         EXPECT_STREQ(Of<MP4DataEntry>(t, "urn ").name, "name");
         EXPECT_STREQ(Of<MP4DataEntry>(t, "urn ").location, "loc");
       }},
      {"ftyp and tref payloads not a multiple of 4: the last bytes skipped, the next atom in place",
       Cat({Atom("ftyp", Cat({"isom", 0x200, "isom", "mp41", Bytes{1, 2}})),
            Atom("tref", Cat({Atom("hint", Cat({3, Bytes{7}})), kFree}))}),
       Cat({Atom("ftyp", Cat({"isom", 0x200, "isom", "mp41"})), Atom("tref", Cat({Atom("hint", Cat({3})), kFree}))}),
       [](MP4Atom* t) {
         // Ten bytes follow the major brand and minor version: two whole words, and two bytes that
         // are dropped, so the atom comes back two bytes shorter.
         EXPECT_EQ(Of<MP4WordList>(t, "ftyp").count, 2u);
         EXPECT_EQ(Of<MP4WordList>(t, "ftyp").words[1], MP4Type("mp41"));
         EXPECT_EQ(Of<MP4WordList>(t, "hint").words[0], 3u);
         // The free atom sits behind the odd byte of hint inside tref; a reader that left that
         // byte in the stream would misread its header.
         EXPECT_NE(MP4FindAtom(t, MP4Type("free")), nullptr);
       }},
      {"cprt, smhd, vmhd, sdtp",
       Cat({Atom("cprt", Cat({0, H16(0x15C7), "(c) me"})), Atom("smhd", Cat({0, 0})), Atom("vmhd", Cat({1, 0, 0})),
            Atom("sdtp", Cat({0, Bytes{1, 2, 3}}))}),
       Cat({Atom("cprt", Cat({0, H16(0x15C7), "(c) me"})), Atom("smhd", Cat({0, 0})), Atom("vmhd", Cat({1, 0, 0})),
            Atom("sdtp", Cat({0, Z(3)}))}),
       [](MP4Atom* t) {
         // The file holds no terminator after the text, yet the payload must read as a C string.
         EXPECT_STREQ(reinterpret_cast<const char*>(Of<MP4Misc>(t, "cprt").data), "(c) me");
         EXPECT_EQ(Of<MP4SampleTable>(t, "sdtp").byteCount, 3u);
       }},
      {"stts with one entry keeps its sample count; with two, none",
       Cat({Atom("stts", Cat({0, 1, 1000, 1024})), Atom("stbl", Atom("stts", Cat({0, 2, 1, 2, 3, 4})))}),
       Cat({Atom("stts", Cat({0, 1, 1000, 0})), Atom("stbl", Atom("stts", Cat({0, 2, Z(16)})))}),
       [](MP4Atom* t) {
         // Of the single entry only the count survives; its duration is written back as 0.
         EXPECT_EQ(Of<MP4SampleTable>(t, "stts").singleEntrySamples, 1000u);
         EXPECT_EQ(static_cast<const MP4SampleTable*>(t->next->children->payload)->singleEntrySamples, 0u);
       }},
      {"stsz sizes 10, 20, 30 sum to 60 and the stream ends after the last; a fixed size reads nothing",
       Cat({Atom("stbl", Cat({Atom("stsz", Cat({0, 0, 3, 10, 20, 30})), kFree})), Atom("stsz", Cat({0, 512, 9}))}),
       Cat({Atom("stbl", Cat({Atom("stsz", Cat({0, 0, 3, Z(12)})), kFree})), Atom("stsz", Cat({0, 512, 9}))}),
       [](MP4Atom* t) {
         const auto& p = Of<MP4SampleTable>(t, "stsz");
         EXPECT_EQ(p.totalSampleBytes, 60u);
         // 8 for stbl, 8 for the stsz header and 12 for version, fixed size and count. The three
         // sizes end at 28 + 12 = 40, where the free atom starts.
         EXPECT_EQ(p.tablePosition, 28u);
         EXPECT_EQ(MP4FindAtom(t, MP4Type("free"))->fileOffset, 40u);
         // With a fixed size of 512 the 9 is only a count and no table follows.
         EXPECT_EQ(static_cast<const MP4SampleTable*>(t->next->payload)->entryCount, 9u);
       }},
      {"stsz sizes using every byte", Atom("stsz", Cat({0, 0, 2, 0x01020304, 0x00FF0001})),
       Atom("stsz", Cat({0, 0, 2, Z(8)})),
       [](MP4Atom* t) { EXPECT_EQ(Of<MP4SampleTable>(t, "stsz").totalSampleBytes, 0x02010305u); }},
      {"stsz with more sizes than one read takes", Atom("stsz", Cat({0, 0, 1025, Ones(1025)})),
       Atom("stsz", Cat({0, 0, 1025, Z(4100)})),
       [](MP4Atom* t) { EXPECT_EQ(Of<MP4SampleTable>(t, "stsz").totalSampleBytes, uint64_t{1025} * 0x01000001u); }},
      {"co64 skipped as 8 x n, stco as 4 x n, stsc as 12 x n",
       Atom("stbl", Cat({Atom("co64", Cat({0, 2, 0, 1, 0, 2})), Atom("stco", Cat({0, 2, 1, 2})),
                         Atom("stsc", Cat({0, 1, 1, 1, 1})), kFree})),
       Atom("stbl", Cat({Atom("co64", Cat({0, 2, Z(16)})), Atom("stco", Cat({0, 2, Z(8)})),
                         Atom("stsc", Cat({0, 1, Z(12)})), kFree})),
       [](MP4Atom* t) {
         // Positions are counted from the start of the file: co64's table begins at 8 + 8 + 8 = 24
         // and ends at 40, stco's begins at 56 and ends at 64, stsc's runs from 80 to 92.
         EXPECT_EQ(Of<MP4SampleTable>(t, "co64").tablePosition, 24u);
         EXPECT_EQ(Of<MP4SampleTable>(t, "stco").tablePosition, 56u);
         EXPECT_EQ(MP4FindAtom(t, MP4Type("free"))->fileOffset, 92u);
       }},
      {"stsd entries are children that find reaches",
       Atom("stsd", Cat({0, 1, Atom("mp4a", Cat({Z(28), Atom("esds", {0, 0, 0, 0})}))})), {},
       [](MP4Atom* t) { EXPECT_NE(MP4FindAtom(t, MP4Type("mp4a")), nullptr); }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    Load(c.file, &t);
    EXPECT_EQ(t.status, MP4_OK);
    // The checks dereference this pointer, so a null one ends the test instead of only being
    // recorded.
    ASSERT_NE(t.first, nullptr);
    c.check(t.first);
    EXPECT_EQ(Written(t.first), c.written.empty() ? c.file : c.written);
  }
}

struct RefusedCase {
  const char* what;
  Bytes file;
};

TEST(Mp4KindsTest, CountsAndPayloadsTheAtomCannotHoldAreRefused) {
  // Some counts are chosen to wrap: 0x20000001 * 8 is 8 in 32 bits and 0x40000001 * 4 is 4,
  // exactly the bytes present, so a product taken in 32 bits would pass as fitting.
  const std::vector<RefusedCase> cases = {
      {"elst count x 12 past 32 bits", Atom("elst", Cat({0, 0xFFFFFFFF, 1, 2, 3}))},
      {"elst v1 count x 20 past the atom", Atom("elst", Cat({kV1, 2, Z(20)}))},
      {"stco count past the atom", Atom("stco", Cat({0, 3, 1, 2}))},
      {"co64 count x 8 past 32 bits", Atom("co64", Cat({0, 0x20000001, 0, 0}))},
      {"stsz sizes past the atom", Atom("stsz", Cat({0, 0, 0x40000001, 1}))},
      {"tkhd shorter than its fields", Atom("tkhd", Cat({0, 1, 2, 3}))},
      {"hdlr payload below 24 bytes", Atom("hdlr", Cat({0, 0, "soun"}))},
      {"mdhd without its full header", Atom("mdhd", {0, 0})},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // inside a parent with an atom after it, so that a misread would be seen as well
    Tree t;
    Load(Atom("moov", Cat({c.file, kFree})), &t);
    EXPECT_EQ(t.status, MP4_ERR_ATOM_TOO_LARGE);
    // what was refused is not written back as if it were there
    if (t.first != nullptr) {
      // The input was c.file plus the moov header and the free atom. At most 112 bytes more are
      // tolerated, far below what a table of the refused counts would take.
      EXPECT_LE(Written(t.first).size(), c.file.size() + 8 + kFree.size() + 112);
    }
  }
}

// A sample list over words given in pages.
struct Pages {
  std::vector<std::vector<uint32_t>> pages;
  size_t next = 0;
  // Hands out one page per call and null after the last. A non-zero `first` rewinds, so the same
  // list can be walked again for every table. The words stay owned by Pages, which must outlive
  // the list that points to it.
  static const uint32_t* Next(void* context, int first, uint32_t* count) {
    auto* p = static_cast<Pages*>(context);
    if (first) p->next = 0;
    if (p->next >= p->pages.size()) return nullptr;
    const std::vector<uint32_t>& page = p->pages[p->next++];
    *count = static_cast<uint32_t>(page.size());
    return page.data();
  }
};
// Track in bits 28 to 31, delta in 16 to 27, sync in 15, size in 0 to 14. Nothing is masked, so a
// delta above 0xFFF or a size above 0x7FFF would spill into its neighbour. Word(1, 40, 200, true)
// is 0x102880C8.
uint32_t Word(uint32_t track, uint32_t delta, uint32_t size, bool sync = false) {
  return (track << 28) | (delta << 16) | (sync ? 0x8000 : 0) | size;
}

// Writes one table for track 1 straight from the sample list. The atom only points to `list`,
// which belongs to the caller and outlives it. A non-zero `size` stands for a fixed sample size.
Bytes WriteTable(MP4Atom* (*make)(const char*), const char (&type)[5], const MP4SampleList& list, uint32_t size = 0) {
  MP4Atom* atom = make("table");
  atom->type = MP4Type(type);
  auto* p = static_cast<MP4SampleTable*>(atom->payload);
  p->sampleList = &list;
  p->trackIndex = 1;
  p->sampleSize = size;
  Bytes out = Written(atom);
  MP4FreeAtom(atom);
  return out;
}

TEST(Mp4KindsTest, TablesFromTheWritersSampleList) {
  // track 1: deltas (ignored) 7, 40, 40, 50; sizes 100, 200, 300, 400; the second and fourth
  // sync; between them a sample of track 2, a page record and a three-word sample of track 1
  Pages pages{{{Word(1, 7, 100), Word(2, 9, 1000, true), Word(1, 40, 200, true)},
               {0xF0001000, Word(1, 40, 0x7FFF), 300, 40, Word(1, 50, 400, true)}}};
  const MP4SampleList list{Pages::Next, &pages, 5000, 777};
  // A delta is the time since the previous sample, so it gives that sample's duration: 40, 40, 50.
  // The last sample has no successor and repeats 50, which makes two runs of two.
  EXPECT_EQ(WriteTable(MP4NewTimeToSampleAtom, "stts", list), Atom("stts", Cat({0, 2, 2, 40, 2, 50})));
  EXPECT_EQ(WriteTable(MP4NewSampleSizeAtom, "stsz", list), Atom("stsz", Cat({0, 0, 4, 100, 200, 300, 400})));
  EXPECT_EQ(WriteTable(MP4NewSampleSizeAtom, "stsz", list, 64), Atom("stsz", Cat({0, 64, 4})));
  // Sample numbers start at 1 and count only track 1, so track 2's sync sample neither appears nor
  // shifts them.
  EXPECT_EQ(WriteTable(MP4NewSyncSampleAtom, "stss", list), Atom("stss", Cat({0, 2, 2, 4})));
  // offsets step over every word's size: track 2's sample and the 4096-byte page record too
  EXPECT_EQ(WriteTable(MP4NewChunkOffsetAtom, "stco", list), Atom("stco", Cat({0, 4, 5000, 6100, 10396, 10696})));
  // 5000 + 100 + 1000 = 6100, + 200 + 4096 = 10396, + 300 = 10696. Every sample is its own chunk,
  // and each offset here is preceded by a zero high word.
  EXPECT_EQ(WriteTable(MP4NewChunkOffset64Atom, "co64", list),
            Atom("co64", Cat({0, 4, 0, 5000, 0, 6100, 0, 10396, 0, 10696})));

  Pages single{{{Word(1, 3, 10)}}};
  const MP4SampleList one{Pages::Next, &single, 0, 777};
  // A lone sample has no later delta to take its duration from, so the list's 777 is used; its own
  // delta of 3 is ignored like every first one.
  EXPECT_EQ(WriteTable(MP4NewTimeToSampleAtom, "stts", one), Atom("stts", Cat({0, 1, 1, 777})));
  Pages runs{{{Word(1, 0, 1), Word(1, 40, 1), Word(1, 50, 1), Word(1, 50, 1), Word(1, 40, 1)}}};
  const MP4SampleList three{Pages::Next, &runs, 0, 0};
  // Durations 40, 50, 50, 40, 40: only neighbours merge, so 40 appears in two separate runs.
  EXPECT_EQ(WriteTable(MP4NewTimeToSampleAtom, "stts", three), Atom("stts", Cat({0, 3, 1, 40, 2, 50, 2, 40})));
}

TEST(Mp4KindsTest, TablesFromMemory) {
  MP4Atom* stsc = MP4NewSampleToChunkAtom("stsc");
  stsc->type = MP4Type("stsc");
  auto* p = static_cast<MP4SampleTable*>(stsc->payload);
  p->entryCount = 2;
  // Three words for each of the two entries. The array is handed to the atom, and the test does
  // not free it itself.
  p->entries = static_cast<uint32_t*>(std::calloc(6, 4));
  const uint32_t words[6] = {1, 5, 99, 3, 2, 99};
  std::memcpy(p->entries, words, sizeof words);
  // The third word of each entry is written as 1 whatever memory holds, here 99.
  EXPECT_EQ(Written(stsc), Atom("stsc", Cat({0, 2, 1, 5, 1, 3, 2, 1})));
  MP4FreeAtom(stsc);
  MP4Atom* co64 = MP4NewChunkOffset64Atom("co64");
  co64->type = MP4Type("co64");
  p = static_cast<MP4SampleTable*>(co64->payload);
  p->entryCount = 1;
  p->entries = static_cast<uint32_t*>(std::calloc(1, 4));
  // The top bit is set on purpose: widening the 32-bit entry as a signed number would put
  // 0xFFFFFFFF into the high word instead of 0.
  p->entries[0] = 0x89ABCDEF;
  EXPECT_EQ(Written(co64), Atom("co64", Cat({0, 1, 0, 0x89ABCDEF})));
  MP4FreeAtom(co64);
}

}  // namespace
