// The atom tree: hand-built files read into a tree (kinds, sizes, offsets, cuts and refusals)
// and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// File bytes from pieces: text is taken as characters, numbers as big-endian 32-bit words.
struct B {
  // The text ends at its first NUL, so zero bytes can't come from a literal. A bare 0 would be
  // ambiguous between this constructor and the 32-bit one, which is why zero words are spelled
  // uint32_t(0).
  B(const char* text) : bytes(text, text + std::char_traits<char>::length(text)) {}
  B(uint32_t word) : bytes{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                           uint8_t(word)} {}
  B(Bytes raw) : bytes(std::move(raw)) {}
  Bytes bytes;
};
// Nothing is computed here: the atom sizes in the pieces are written by hand, so a case can state
// a size that disagrees with the bytes that follow it.
Bytes Cat(std::initializer_list<B> parts) {
  Bytes out;
  for (const B& p : parts) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this function, and the
// caller carries on.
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

// "Name size@offset" per atom, children in braces.
std::string Outline(const MP4Atom* atom) {
  std::string out;
  // Siblings are followed through next and children by recursion, so the text is in file order.
  // Offsets count from the start of the file, not from the parent.
  for (; atom != nullptr; atom = atom->next) {
    if (!out.empty()) out += " ";
    out += std::string(atom->name) + " " + std::to_string(atom->size) + "@" +
           std::to_string(atom->fileOffset);
    if (atom->children != nullptr) out += " {" + Outline(atom->children) + "}";
  }
  return out;
}

// Owns the atom list and frees it on every way out of a test, failed assertions included. A copy
// would free the list twice, so it is handed around by pointer.
struct Loaded {
  MP4Status status = MP4_OK;
  MP4Atom* first = nullptr;
  ~Loaded() { MP4FreeAtomList(first); }
};

// Reads top-level atoms until the file ends or one fails.
void Load(const std::string& path, Loaded* loaded) {
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &s), MP4_OK);
  // Points at the link to fill next: first the list head, then the next field of the last atom, so
  // appending needs no special case for an empty list.
  MP4Atom** tail = &loaded->first;
  for (;;) {
    MP4Atom* atom = nullptr;
    uint64_t consumed = 0;
    const MP4Status st = MP4ReadAtom(s, &atom, &consumed, 0);
    // An atom can come back together with a failing status. It is linked before the status is
    // looked at, so the partial tree can be compared and is freed with the rest.
    if (atom != nullptr) {
      *tail = atom;
      tail = &atom->next;
    }
    if (st != MP4_OK) {
      // The end of the stream with no atom is the normal end of a file. With an atom it means the
      // file stopped inside that atom, and the status is kept.
      loaded->status = atom == nullptr && st == MP4_END_OF_STREAM ? MP4_OK : st;
      break;
    }
  }
  // The stream goes away here while the tree lives on: outlines and write-backs are made from the
  // atoms alone.
  s->close(s);
  MP4FreeFileStream(s);
}

// Uses EXPECT rather than ASSERT because a function that returns a value can't contain ASSERT. The
// stream is closed before the file is read back.
Bytes WriteBack(MP4Atom* first) {
  const std::string out = testsupport::ProcessTempPath("mp4_atom_out.bin");
  MP4AtomStream* s = nullptr;
  EXPECT_EQ(MP4OpenFileStream(out, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteAtomList(s, first), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  return FileBytes(out);
}

const Bytes kEight = {1, 2, 3, 4, 5, 6, 7, 8};
// Expected in place of kEight wherever an mdat payload is written back. The parentheses matter:
// Bytes{8, 0} would be two bytes, not eight zeros.
const Bytes kZeros8 = Bytes(8, 0);

struct TreeCase {
  const char* what;
  Bytes file;
  std::string outline;
  Bytes written;  // empty: the file itself
};

TEST(Mp4AtomTest, FilesLoadIntoTreesAndWriteBack) {
  // Sizes include the 8-byte header. In the first case trak is 8 + 12 = 20, udta is 8 + 4 = 12,
  // and moov is 8 + 20 + 12 = 40; moov starts at 16, so trak lies at 24 and udta at 44. The
  // literal "ab\xA9" "d" is split because the hex escape would otherwise take in the d.
  const std::vector<TreeCase> cases = {
      {"containers, a kept payload, media data zero-filled, a 4-byte terminator",
       Cat({16, "ftypisom", 0x200, 40, "moov", 20, "trak", 12, "free", 0xAABBCCDD, 12, "udta",
            uint32_t(0), 16, "mdat", kEight}),
       "FileTypeAtom 16@0 MovieAtom 40@16 {TrackAtom 20@24 {FreeAtom 12@32} "
       "UserDataAtom 12@44 {Zero Size Atom 4@52}} MediaDataAtom 16@56",
       Cat({16, "ftypisom", 0x200, 40, "moov", 20, "trak", 12, "free", 0xAABBCCDD, 12, "udta",
            uint32_t(0), 16, "mdat", kZeros8})},
      {"top-level size 0 runs to the end of the file",
       Cat({8, "free", uint32_t(0), "mdat", kEight}), "FreeAtom 8@0 MediaDataAtom 16@8",
       Cat({8, "free", uint32_t(0), "mdat", kZeros8})},
      {"nested size 0 covers the rest of the parent and has no type",
       Cat({20, "moov", uint32_t(0), "abcd", 0x01020304}), "MovieAtom 20@0 {Zero Size Atom 12@8}",
       {}},
      {"a nested atom larger than its parent is cut to the parent's end",
       Cat({24, "moov", 100, "free", kEight}), "MovieAtom 24@0 {FreeAtom 16@8}",
       Cat({24, "moov", 16, "free", kEight})},
      {"a top-level size past the end of the file is cut to the file",
       Cat({0x80000000, "skip", kEight}), "SkipAtom 16@0", Cat({16, "skip", kEight})},
      {"0xFFFFFFFF likewise", Cat({0xFFFFFFFF, "skip", kEight}), "SkipAtom 16@0",
       Cat({16, "skip", kEight})},
      {"raw with exactly 36 bytes left is the audio entry",
       Cat({44, "moov", 36, "raw ", Bytes(28, 7)}), "MovieAtom 44@0 {AudioSampleEntry_raw 36@8}",
       {}},
      {"raw with any other room is the video entry",
       Cat({48, "moov", 36, "raw ", Bytes(28, 7), uint32_t(0)}),
       "MovieAtom 48@0 {VideoSampleEntry_raw 36@8 Zero Size Atom 4@44}", {}},
      {"unlisted letters, marks and numbered sound types are kept byte for byte",
       Cat({12, "abcd", 0x11223344, 12, "ab\xA9" "d", 0x55667788, 12, 0x6D7300FF, 0x99AABBCC}),
       "UnimplementedAtom 12@0 UnimplementedAtom 12@12 UnimplementedAtom 12@24", {}},
      {"a 64-bit size, kept as one", Cat({1, "mdat", uint32_t(0), 24, kEight}),
       "MediaDataAtom 24@0", Cat({1, "mdat", uint32_t(0), 24, kZeros8})},
      {"a uuid atom keeps its extended type",
       Cat({28, "uuid", Bytes(16, 0x5A), 0xCAFEBABE}), "UnimplementedAtom 28@0", {}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::ProcessTempPath("mp4_atom_in.bin");
    WriteBytes(path, c.file);
    // Declared inside the loop so that each case starts with an empty list and frees its own. The
    // input path is shared, and opening it with "wb" truncates the previous case's bytes.
    Loaded loaded;
    Load(path, &loaded);
    EXPECT_EQ(loaded.status, MP4_OK);
    EXPECT_EQ(Outline(loaded.first), c.outline);
    EXPECT_EQ(WriteBack(loaded.first), c.written.empty() ? c.file : c.written);
  }
}

struct RefusedCase {
  const char* what;
  Bytes file;
  MP4Status status;
  std::string outline;  // what was read before the refusal
};

TEST(Mp4AtomTest, MalformedFilesAreRefusedWithACode) {
  // A 32-bit size past the end of the file is cut in the test above, but a 64-bit one is refused:
  // here 25 against a file of 4 + 4 + 8 + 8 = 24 bytes. In the last case moov's 22 bytes hold its
  // header, an 8-byte free and 6 bytes of a child header, so the tree read so far comes with the
  // error.
  const std::vector<RefusedCase> cases = {
      {"a byte of 0x7B in an unlisted type", Cat({8, "free", 8, "ab{d"}), MP4_ERR_BAD_ATOM_TYPE,
       "FreeAtom 8@0"},
      {"a byte of 0xFF in an unlisted type", Cat({8, "\xFF" "bcd"}), MP4_ERR_BAD_ATOM_TYPE, ""},
      {"size 2", Cat({2, "free"}), MP4_ERR_ATOM_TOO_LARGE, ""},
      {"size 7", Cat({7, "free", kEight}), MP4_ERR_ATOM_TOO_LARGE, ""},
      {"a uuid below its 24-byte header", Cat({20, "uuid", Bytes(16, 0)}),
       MP4_ERR_ATOM_TOO_LARGE, ""},
      {"a 64-bit size below its 16-byte header", Cat({1, "free", uint32_t(0), 12, kEight}),
       MP4_ERR_ATOM_TOO_LARGE, ""},
      {"a 64-bit size past the end of the file", Cat({1, "mdat", uint32_t(0), 25, kEight}),
       MP4_ERR_ATOM_TOO_LARGE, ""},
      {"a 64-bit size of 2^63", Cat({1, "mdat", 0x80000000, uint32_t(0), kEight}),
       MP4_ERR_ATOM_TOO_LARGE, ""},
      {"a child header with 3 bytes left in the parent", Cat({11, "moov", 0x01020300}),
       MP4_ERR_ATOM_TOO_LARGE, "MovieAtom 11@0"},
      {"a child header cut by the end of the file keeps the partial tree",
       Cat({22, "moov", 8, "free", 16, "fr"}), MP4_END_OF_STREAM, "MovieAtom 22@0 {FreeAtom 8@8}"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::ProcessTempPath("mp4_atom_bad.bin");
    WriteBytes(path, c.file);
    Loaded loaded;
    Load(path, &loaded);
    EXPECT_EQ(loaded.status, c.status);
    // The outline is checked after a refusal too, since atoms read before the fault must stay in
    // the list.
    EXPECT_EQ(Outline(loaded.first), c.outline);
  }
}

TEST(Mp4AtomTest, FindWalksDepthFirstInFileOrder) {
  const std::string path = testsupport::ProcessTempPath("mp4_atom_find.bin");
  // The trak at 8 holds a free at 16, the skip follows at 24, and moov ends at 32, where a second
  // free stands at top level. Finding offset 16 shows that children are searched before later
  // siblings.
  WriteBytes(path, Cat({32, "moov", 16, "trak", 8, "free", 8, "skip", 8, "free"}));
  Loaded loaded;
  Load(path, &loaded);
  ASSERT_EQ(loaded.status, MP4_OK);
  const MP4Atom* free_atom = MP4FindAtom(loaded.first, MP4Type("free"));
  ASSERT_NE(free_atom, nullptr);
  EXPECT_EQ(free_atom->fileOffset, 16u);
  EXPECT_EQ(MP4FindAtom(loaded.first, MP4Type("skip"))->fileOffset, 24u);
  EXPECT_EQ(MP4FindAtom(loaded.first, MP4Type("mdat")), nullptr);
}

TEST(Mp4AtomTest, FullAtomHeaderIsAVersionByteAnd24FlagBits) {
  const std::string path = testsupport::ProcessTempPath("mp4_atom_full.bin");
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_WRITE, &s), MP4_OK);
  const MP4FullAtomHeader written{1, 0x0A0B0C};
  EXPECT_EQ(MP4WriteFullAtomHeader(s, &written), MP4_OK);
  ASSERT_EQ(s->seek(s, 0, MP4_SEEK_START), MP4_OK);
  MP4FullAtomHeader read;
  // One byte short of the 4-byte header. The read that follows starts without a seek and still
  // gets the whole header, so the refused call must leave the stream where it was.
  uint64_t remaining = 3;
  EXPECT_EQ(MP4ReadFullAtomHeader(s, &read, &remaining), MP4_END_OF_STREAM);
  remaining = 6;
  EXPECT_EQ(MP4ReadFullAtomHeader(s, &read, &remaining), MP4_OK);
  EXPECT_EQ(read.version, 1);
  EXPECT_EQ(read.flags, 0x0A0B0Cu);
  // The count drops by the 4 header bytes: 6 - 4 = 2.
  EXPECT_EQ(remaining, 2u);
  s->close(s);
  MP4FreeFileStream(s);
  EXPECT_EQ(FileBytes(path), (Bytes{1, 0x0A, 0x0B, 0x0C}));
}

}  // namespace
