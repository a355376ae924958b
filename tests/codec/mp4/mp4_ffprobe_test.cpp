// Files made by ffmpeg (audio and video in MP4, 3GP, QuickTime, M4A, fragmented, fast-start, and
// one grown sparsely past 4 GiB behind a 64-bit media-data size),
// loaded into the atom tree: every atom that ffprobe lists inside an atom the tree opens has the
// type, size and position ffprobe reads, and the tree lists no atom ffprobe does not; each
// track's ID, timescale, duration, sample count, media bytes and first chunk offset are what
// ffprobe gives for its stream and packets. Written back, the file is the same bytes except the
// media data and the table entries (not loaded, written as zeros), and read again it gives the
// same values.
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
#include "codec/mp4/mp4_kinds.h"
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
    // ffprobe reads the entries of these two itself and lists none of them
    const bool entries = atom->type == MP4Type("stsd") || atom->type == MP4Type("dref");
    if (atom->children != nullptr && !entries) {
      opened->insert(TypeText(atom->type));
      Flatten(atom->children, atom, file_size, out, opened);
    }
  }
}

// What a track says of itself, from its atoms.
struct Track {
  uint32_t id = 0, timescale = 0;
  uint64_t duration = 0, samples = 0, bytes = 0, first_offset = 0;
  bool operator==(const Track&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Track& t) {
  return os << "id " << t.id << " timescale " << t.timescale << " duration " << t.duration << " samples "
            << t.samples << " bytes " << t.bytes << " first chunk at " << t.first_offset;
}

template <typename P>
const P* PayloadOf(MP4Atom* first, uint32_t type) {
  MP4Atom* a = MP4FindAtom(first, type);
  return a == nullptr ? nullptr : static_cast<const P*>(a->payload);
}

// The first chunk offset is read from the file at the table's position: the table is not loaded.
std::vector<Track> Tracks(MP4Atom* first, const std::string& path) {
  std::vector<Track> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  for (MP4Atom* moov = MP4FindAtom(first, MP4Type("moov")); moov != nullptr && f != nullptr;) {
    for (MP4Atom* trak = moov->children; trak != nullptr; trak = trak->next) {
      if (trak->type != MP4Type("trak")) continue;
      Track t;
      if (auto* tkhd = PayloadOf<MP4TrackHeader>(trak->children, MP4Type("tkhd"))) t.id = tkhd->trackId;
      if (auto* mdhd = PayloadOf<MP4MediaHeader>(trak->children, MP4Type("mdhd"))) {
        t.timescale = mdhd->timescale;
        t.duration = mdhd->duration;
      }
      if (auto* stsz = PayloadOf<MP4SampleTable>(trak->children, MP4Type("stsz"))) {
        t.samples = stsz->entryCount;
        t.bytes = stsz->sampleSize != 0 ? uint64_t{stsz->sampleSize} * stsz->entryCount : stsz->totalSampleBytes;
      }
      const MP4SampleTable* stco = PayloadOf<MP4SampleTable>(trak->children, MP4Type("stco"));
      const bool wide = stco == nullptr;
      if (wide) stco = PayloadOf<MP4SampleTable>(trak->children, MP4Type("co64"));
      if (stco != nullptr && stco->entryCount > 0) {
        uint8_t b[8] = {};
        fseeko(f, static_cast<off_t>(stco->tablePosition), SEEK_SET);
        if (std::fread(b, 1, wide ? 8 : 4, f) == (wide ? 8u : 4u))
          for (int i = 0; i < (wide ? 8 : 4); ++i) t.first_offset = (t.first_offset << 8) | b[i];
      }
      out.push_back(t);
    }
    break;
  }
  if (f != nullptr) std::fclose(f);
  return out;
}

// The same from ffprobe's streams and packets (one stream per track, in track order).
std::vector<Track> FfprobeTracks(const std::string& path) {
  static const std::regex kLine(R"((streams\.stream|packets\.packet)\.(\d+)\.(\w+)=\"?([^"]*)\"?)");
  std::vector<Track> out;
  std::vector<std::pair<int, uint64_t>> first_pos;  // per stream: seen, smallest position
  std::istringstream in(Shell("ffprobe -v error -show_entries stream=index,id,time_base:packet=stream_index,size,pos,duration "
                              "-of flat '" + path + "'"));
  struct Packet { size_t stream = 0; uint64_t size = 0, pos = 0, duration = 0; };
  std::vector<Packet> packets;
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, kLine)) continue;
    const size_t n = std::stoul(m[2]);
    const std::string key = m[3], value = m[4];
    if (m[1] == "streams.stream") {
      if (out.size() <= n) out.resize(n + 1);
      if (key == "id") out[n].id = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      if (key == "time_base") out[n].timescale = static_cast<uint32_t>(std::stoul(value.substr(value.find('/') + 1)));
    } else {
      if (packets.size() <= n) packets.resize(n + 1);
      if (key == "stream_index") packets[n].stream = std::stoul(value);
      if (key == "size") packets[n].size = std::stoull(value);
      if (key == "pos") packets[n].pos = std::stoull(value);
      if (key == "duration") packets[n].duration = std::stoull(value);
    }
  }
  for (const Packet& p : packets) {
    if (p.stream >= out.size()) continue;
    Track& t = out[p.stream];
    if (t.samples == 0 || p.pos < t.first_offset) t.first_offset = p.pos;
    ++t.samples;
    t.bytes += p.size;
    t.duration += p.duration;
  }
  return out;
}

// The next atom of `type` after `after` in depth-first order (`after` == `first`: from the start).
MP4Atom* FindAfter(MP4Atom* first, MP4Atom* after, uint32_t type) {
  std::vector<MP4Atom*> all;
  const auto walk = [&](auto&& self, MP4Atom* a) -> void {
    for (; a != nullptr; a = a->next) {
      if (a->type == type) all.push_back(a);
      self(self, a->children);
    }
  };
  walk(walk, first);
  if (after == first) return all.empty() ? nullptr : all.front();
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i] == after) return all[i + 1];
  return nullptr;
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
  bool fragmented = false;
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
    {"fragmented.mp4", "-c:v mpeg4 -movflags frag_keyframe -g 5", "-f lavfi -i testsrc=duration=2:size=64x48:rate=10", false, true},
    {"faststart.mp4", "-c:v mpeg4 -c:a aac -movflags faststart",
     "-f lavfi -i testsrc=duration=1:size=64x48:rate=10 -f lavfi -i sine=duration=1"},
    {"over_4_gib.mp4", "-c:a aac -movflags faststart", "-f lavfi -i sine=duration=1", true},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class Mp4FfprobeTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(Mp4FfprobeTest, TreeIsWhatFfprobeReadsAndWritesBack) {
  const Fixture& f = GetParam();
  const std::string path = testsupport::ProcessTempPath(std::string("mp4_fixture_") + f.name);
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

  // the tracks' values; a fragmented file keeps its samples in fragments, not in the tables
  const std::vector<Track> tracks = Tracks(first, path);
  std::vector<Track> probed = FfprobeTracks(path);
  std::vector<Track> ids = tracks;
  if (f.fragmented)
    for (std::vector<Track>* v : {&ids, &probed})
      for (Track& t : *v) t.samples = t.bytes = t.first_offset = t.duration = 0;
  EXPECT_EQ(ids, probed);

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
  // written back: the same bytes with the media data and the table entries zero-filled, except
  // the sample count of a one-entry time table, which the tree keeps
  Bytes expected = file;
  const auto zero = [&](uint64_t from, uint64_t to) {
    std::fill(expected.begin() + static_cast<long>(from), expected.begin() + static_cast<long>(to), 0);
  };
  for (const MP4Atom* a = first; a != nullptr; a = a->next)
    if (a->type == MP4Type("mdat")) zero(a->fileOffset + a->headerSize, a->fileOffset + a->size);
  for (uint32_t type : {MP4Type("stts"), MP4Type("ctts"), MP4Type("stsz"), MP4Type("stss"), MP4Type("stsc"),
                        MP4Type("stco"), MP4Type("co64"), MP4Type("sdtp")}) {
    for (MP4Atom* trak = first; (trak = FindAfter(first, trak, MP4Type("trak"))) != nullptr;) {
      MP4Atom* a = MP4FindAtom(trak->children, type);
      if (a == nullptr) continue;
      const auto* t = static_cast<const MP4SampleTable*>(a->payload);
      const bool single = type == MP4Type("stts") && t->entryCount == 1;
      zero(t->tablePosition + (single ? 4 : 0), a->fileOffset + a->size);
    }
  }
  // a track header's reserved words, layer and alternate group are written as zeros
  for (MP4Atom* tkhd = first; (tkhd = FindAfter(first, tkhd, MP4Type("tkhd"))) != nullptr;) {
    const uint64_t at = tkhd->fileOffset + tkhd->headerSize +
                        (static_cast<const MP4TrackHeader*>(tkhd->payload)->header.version == 1 ? 36 : 24);
    zero(at, at + 12);
  }
  // a handler's pre-defined and reserved words are written as zeros, a counted name (QuickTime)
  // as a terminated one of the same size
  for (MP4Atom* hdlr = first; (hdlr = FindAfter(first, hdlr, MP4Type("hdlr"))) != nullptr;) {
    const uint64_t at = hdlr->fileOffset + hdlr->headerSize;
    zero(at + 4, at + 8);
    zero(at + 12, at + 24);
    const uint64_t name = at + 24, end = hdlr->fileOffset + hdlr->size;
    if (name < end && expected[name] < 0x20) {
      std::copy(expected.begin() + static_cast<long>(name) + 1, expected.begin() + static_cast<long>(end),
                expected.begin() + static_cast<long>(name));
      expected[end - 1] = 0;
    }
  }
  const std::string out = testsupport::ProcessTempPath(std::string("mp4_written_") + f.name);
  ASSERT_EQ(MP4OpenFileStream(out, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteAtomList(s, first), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  const Bytes written = FileBytes(out);
  ASSERT_EQ(written.size(), expected.size());
  std::string diffs;
  for (size_t at = 0; at < written.size() && diffs.size() < 400; ++at)
    if (written[at] != expected[at]) diffs += " " + std::to_string(at);
  EXPECT_EQ(diffs, "") << "written back differs at these bytes";

  // read again: the same values, apart from what the zero entries change
  MP4Atom* again = nullptr;
  ASSERT_EQ(MP4OpenFileStream(out, MP4_OPEN_READ, &s), MP4_OK);
  remaining = written.size();
  EXPECT_EQ(MP4ReadAtomList(s, &again, &remaining), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  std::vector<Track> reread = Tracks(again, out);
  std::vector<Track> wanted = tracks;
  size_t i = 0;
  for (MP4Atom* stsz = first; (stsz = FindAfter(first, stsz, MP4Type("stsz"))) != nullptr; ++i) {
    wanted.at(i).first_offset = 0;
    if (static_cast<const MP4SampleTable*>(stsz->payload)->sampleSize == 0) wanted.at(i).bytes = 0;
  }
  EXPECT_EQ(reread, wanted);
  MP4FreeAtomList(again);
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
