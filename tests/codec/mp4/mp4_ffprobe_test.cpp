// Files made by ffmpeg (audio and video in MP4, 3GP, QuickTime, M4A, fragmented, fast-start, and
// one grown sparsely past 4 GiB behind a 64-bit media-data size),
// loaded into the atom tree: every atom that ffprobe lists inside an atom the tree opens has the
// type, size and position ffprobe reads, and the tree lists no atom ffprobe does not; written
// back, the file is the same bytes with the media data zero-filled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string TypeText(uint32_t type) {
  std::string t;
  for (int shift = 24; shift >= 0; shift -= 8) t += static_cast<char>((type >> shift) & 0xFF);
  return t;
}

// One atom as ffprobe's trace gives it: parent type, type, size, where its payload starts within
// the parent's payload (or the file, at the top), and the parent's payload size (the file's size).
struct Line {
  std::string parent, type;
  uint64_t size, payload_at, parent_payload;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << l.parent << "/" << l.type << " sz " << l.size << " at " << l.payload_at << " of " << l.parent_payload;
}

std::vector<Line> Ffprobe(const std::string& path) {
  static const std::regex kAtom(R"(type:'(.{4})' parent:'([^']*)' sz: (\d+) (\d+) (\d+))");
  std::vector<Line> out;
  std::istringstream in(Shell("ffprobe -v trace '" + path + "' 2>&1"));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, kAtom))
      out.push_back({m[2], m[1], std::stoull(m[3]), std::stoull(m[4]), std::stoull(m[5])});
  }
  return out;
}

// The tree in the same form, depth first; `opened` collects the types the tree opened.
void Flatten(const MP4Atom* atom, const MP4Atom* parent, uint64_t file_size, std::vector<Line>* out,
             std::set<std::string>* opened) {
  for (; atom != nullptr; atom = atom->next) {
    const uint64_t base = parent == nullptr ? 0 : parent->fileOffset + parent->headerSize;
    const uint64_t parent_payload = parent == nullptr ? file_size : parent->size - parent->headerSize;
    // ffprobe gives a 64-bit size less the 8 bytes that carry it
    const uint64_t size = atom->largeSize ? atom->size - 8 : atom->size;
    out->push_back({parent == nullptr ? "root" : TypeText(parent->type), TypeText(atom->type), size,
                    atom->fileOffset + atom->headerSize - base, parent_payload});
    if (atom->children != nullptr) {
      opened->insert(TypeText(atom->type));
      Flatten(atom->children, atom, file_size, out, opened);
    }
  }
}

Bytes FileBytes(const std::string& path) {
  const std::string s = testsupport::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

struct Fixture {
  const char* name;
  const char* ffmpeg_args;  // between the inputs and the output file
  const char* inputs;
  bool over_4_gib = false;  // media data grown past 4 GiB (sparse) behind a 64-bit size
};

uint32_t Be32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Rewrites a fast-start file (media data last) with its media data behind a 64-bit size, and
// the file grown sparsely past 4 GiB so that the media data reaches its end.
void GrowPast4Gib(const std::string& path) {
  const Bytes file = FileBytes(path);
  size_t at = 0;
  while (at + 8 <= file.size() && Be32(file, at + 4) != MP4Type("mdat")) at += Be32(file, at);
  ASSERT_LE(at + 8, file.size()) << "no media data";
  const uint64_t total = (uint64_t{1} << 32) + 4096;
  const uint64_t size = total - at;
  Bytes out(file.begin(), file.begin() + static_cast<long>(at));
  const uint8_t header[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', uint8_t(size >> 56), uint8_t(size >> 48),
                              uint8_t(size >> 40), uint8_t(size >> 32), uint8_t(size >> 24), uint8_t(size >> 16),
                              uint8_t(size >> 8), uint8_t(size)};
  out.insert(out.end(), header, header + 16);
  out.insert(out.end(), file.begin() + static_cast<long>(at + 8), file.end());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(total)), 0);
}

const Fixture kFixtures[] = {
    {"aac.mp4", "-c:a aac", "-f lavfi -i sine=duration=1"},
    {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p", "-f lavfi -i testsrc=duration=1:size=64x48:rate=10"},
    {"mpeg4.mp4", "-c:v mpeg4", "-f lavfi -i testsrc=duration=1:size=64x48:rate=10"},
    // this ffmpeg has no AMR encoder: the 3GP file carries H.263 with AAC
    {"h263_aac.3gp", "-c:v h263 -c:a aac -ar 8000 -ac 1",
     "-f lavfi -i testsrc=duration=1:size=176x144:rate=10 -f lavfi -i sine=duration=1"},
    {"qt.mov", "-f mov -c:v mpeg4 -c:a aac",
     "-f lavfi -i testsrc=duration=1:size=64x48:rate=10 -f lavfi -i sine=duration=1"},
    {"aac.m4a", "-c:a aac", "-f lavfi -i sine=duration=1"},
    {"fragmented.mp4", "-c:v mpeg4 -movflags frag_keyframe -g 5", "-f lavfi -i testsrc=duration=2:size=64x48:rate=10"},
    {"faststart.mp4", "-c:v mpeg4 -c:a aac -movflags faststart",
     "-f lavfi -i testsrc=duration=1:size=64x48:rate=10 -f lavfi -i sine=duration=1"},
    {"over_4_gib.mp4", "-c:a aac -movflags faststart", "-f lavfi -i sine=duration=1", true},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class Mp4FfprobeTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(Mp4FfprobeTest, TreeIsWhatFfprobeReadsAndWritesBack) {
  const Fixture& f = GetParam();
  const std::string path = testsupport::TempPath(std::string("mp4_fixture_") + f.name);
  std::remove(path.c_str());
  Shell(std::string("ffmpeg -v error -nostdin -y ") + f.inputs + " " + f.ffmpeg_args + " -fflags +bitexact '" + path +
      "' 2>&1");
  if (f.over_4_gib) GrowPast4Gib(path);
  const Bytes file = f.over_4_gib ? Bytes{} : FileBytes(path);
  const uint64_t file_size = f.over_4_gib ? (uint64_t{1} << 32) + 4096 : file.size();
  ASSERT_TRUE(f.over_4_gib || !file.empty()) << "ffmpeg made no " << f.name;

  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &s), MP4_OK);
  MP4Atom* first = nullptr;
  uint64_t remaining = file_size;
  const MP4Status st = MP4ReadAtomList(s, &first, &remaining);
  s->close(s);
  MP4FreeFileStream(s);
  EXPECT_EQ(st, MP4_OK);
  EXPECT_EQ(remaining, 0u);

  std::vector<Line> ours;
  std::set<std::string> opened = {"root"};
  Flatten(first, nullptr, file_size, &ours, &opened);
  // ffprobe opens sample entries and a few more that the tree keeps whole: only what lies in an
  // atom the tree opened is compared
  std::vector<Line> theirs;
  for (const Line& l : Ffprobe(path))
    if (opened.count(l.parent) != 0) theirs.push_back(l);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);

  if (f.over_4_gib) {
    // the media data as one atom with its 64-bit size; the 4 GiB of zeros are not written back
    const MP4Atom* mdat = MP4FindAtom(first, MP4Type("mdat"));
    ASSERT_NE(mdat, nullptr);
    EXPECT_EQ(mdat->largeSize, 1u);
    EXPECT_GT(mdat->size, uint64_t{1} << 32);
    MP4FreeAtomList(first);
    std::remove(path.c_str());
    return;
  }
  // written back: the same bytes, the media data zero-filled
  Bytes expected = file;
  for (const MP4Atom* a = first; a != nullptr; a = a->next)
    if (a->type == MP4Type("mdat"))
      std::fill(expected.begin() + static_cast<long>(a->fileOffset + a->headerSize),
                expected.begin() + static_cast<long>(a->fileOffset + a->size), 0);
  const std::string out = testsupport::TempPath(std::string("mp4_written_") + f.name);
  ASSERT_EQ(MP4OpenFileStream(out, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteAtomList(s, first), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  EXPECT_TRUE(FileBytes(out) == expected) << "written back differs";
  MP4FreeAtomList(first);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp4FfprobeTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
