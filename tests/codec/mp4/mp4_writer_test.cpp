// Writer states finished into files: ffprobe reads them without a complaint, with the streams,
// packet sizes, durations and key flags the state held, and our reader opens them again with the
// expected codec configuration and tables. The Windows build has no ffmpeg: there our reader and
// the file's own bytes are the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_reader.h"
#include "codec/mp4/mp4_sample_entries.h"
#include "codec/mp4/mp4_writer.h"
#include "mp4_test_writer.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  uint32_t size = 0, duration = 0;
  bool key = false;
  uint32_t stream = 0;
  bool operator==(const Packet&) const = default;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << "{" << p.size << " " << p.duration << (p.key ? " K}" : "}");
}
#ifndef _WIN32
std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The packets as ffmpeg's demuxer reads them (copied, not decoded: the payloads are filler).
std::vector<Packet> Packets(const std::string& framecrc) {
  std::vector<Packet> out;
  // stream, dts, pts, duration, size: compiled once, as there is a line per packet
  static const std::regex kPacket(R"(^(\d+),\s*-?\d+,\s*-?\d+,\s*(\d+),\s*(\d+),)");
  std::istringstream in(framecrc);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.empty() || line[0] == '#') continue;
    if (!std::regex_search(line, m, kPacket)) continue;
    out.push_back({static_cast<uint32_t>(std::stoul(m[3].str())),
                   static_cast<uint32_t>(std::stoul(m[2].str())), line.find("F=0x0") == std::string::npos,
                   static_cast<uint32_t>(std::stoul(m[1].str()))});
  }
  // stream by stream, each in its own order
  std::stable_sort(out.begin(), out.end(), [](const Packet& a, const Packet& b) { return a.stream < b.stream; });
  return out;
}

// What the demuxer says about the container (the decoders' opinion of the filler is left out).
std::string Complaints(const std::string& path) {
  const std::string log = Shell("ffmpeg -v warning -nostdin -i '" + path + "' -map 0? -c copy -f null - 2>&1");
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("[mov,mp4") != std::string::npos && line.find("codec") == std::string::npos) out += line + "\n";
  }
  return out;
}
#endif

// A baseline SPS and PPS of 320 x 240 in avcC block form.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01, 0x10, 0x00, 0x00, 0x03,
                    0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x42, 0xA4, 0x80};
const Bytes kPps = {0x68, 0xCB, 0x83, 0xCB, 0x20};
Bytes AvcBlock() {
  Bytes b = {0xE1, 0, uint8_t(kSps.size())};
  b.insert(b.end(), kSps.begin(), kSps.end());
  b.insert(b.end(), {1, 0, uint8_t(kPps.size())});
  b.insert(b.end(), kPps.begin(), kPps.end());
  return b;
}
const Bytes kAvcBlock = AvcBlock();

struct Case {
  const char* name;
  uint32_t timescale;
  // Fills the writer and returns the packets it wrote, in file order.
  std::function<std::vector<Packet>(mp4test::TestWriter&)> fill;
  const char* codec;  // ffprobe's codec_name, empty for none
  Bytes config;       // the codec configuration our reader finds, empty for none
  bool syncTable;
  uint16_t indexCapacity = 0;  // pages into the media data, this many to an index block
};

MP4CodecInfo Aac(uint32_t rate) {
  MP4CodecInfo i;
  i.codec = MP4_CODEC_AAC;
  i.samplingFrequency = rate;
  i.channelConfiguration = 2;
  return i;
}

std::vector<Packet> AacSamples(mp4test::TestWriter& t, uint32_t n, uint16_t slot = 0) {
  std::vector<Packet> out;
  for (uint32_t i = 0; i < n; ++i) {
    // A silent AAC frame's first bytes, then filler: ffmpeg copies packets without decoding them.
    Bytes frame(100 + (i * 37) % 300, 0);
    frame[0] = 0x21;
    t.AddSample(slot, frame, 1024, true);
    out.push_back({static_cast<uint32_t>(frame.size()), 1024, true, slot});
  }
  return out;
}

MP4WriterTrack& H264Track(mp4test::TestWriter& t) {
  MP4CodecInfo i;
  i.codec = MP4_CODEC_H264;
  i.profile = 66;
  i.level = 13;
  i.lengthSizeMinusOne = 0;
  i.width = 320;
  i.height = 240;
  MP4WriterTrack& track = t.AddTrack(i);
  track.avcParameterSets = kAvcBlock.data();
  track.avcParameterSetsLength = static_cast<uint32_t>(kAvcBlock.size());
  return track;
}
// One NAL unit with a 4-byte length per sample: an IDR slice every tenth, the rest non-IDR;
// `large` makes one sample too big for the one-word form.
Packet H264Sample(mp4test::TestWriter& t, uint16_t slot, uint32_t n, bool large = false) {
  const bool key = n % 10 == 0;
  Bytes sample = {0, 0, 0, 8, uint8_t(key ? 0x65 : 0x41), 0x88, 0x84, 0, 0x33, 0xFF, 0, 0};
  sample.resize(large ? 40000 : 12 + n % 5);
  const uint32_t nal = static_cast<uint32_t>(sample.size() - 4);
  sample[0] = uint8_t(nal >> 24);
  sample[1] = uint8_t(nal >> 16);
  sample[2] = uint8_t(nal >> 8);
  sample[3] = uint8_t(nal);
  t.AddSample(slot, sample, 3600, key);
  return {static_cast<uint32_t>(sample.size()), 3600, key, slot};
}

const Case kCases[] = {
    {"aac_44100", 44100, [](mp4test::TestWriter& t) {
       t.AddTrack(Aac(44100));
       return AacSamples(t, 100);
     }, "aac", {0x12, 0x10}, false},
    {"aac_44000", 44000, [](mp4test::TestWriter& t) {
       t.AddTrack(Aac(44000));
       return AacSamples(t, 100);
     }, "aac", {0x17, 0x80, 0x55, 0xF0, 0x10}, false},
    {"h264_length_size_0", 90000, [](mp4test::TestWriter& t) {
       H264Track(t);
       std::vector<Packet> out;
       for (uint32_t n = 0; n < 50; ++n) out.push_back(H264Sample(t, 0, n));
       return out;
     }, "h264", {}, true},
    // Two tracks interleaved over several pages, with a three-word sample: each table steps over
    // the other track's samples.
    {"two_tracks_pages", 90000, [](mp4test::TestWriter& t) {
       H264Track(t);
       t.AddTrack(Aac(44100));
       std::vector<Packet> video, audio;
       for (uint32_t n = 0; n < 1200; ++n) {
         video.push_back(H264Sample(t, 0, n, n == 500));
         const std::vector<Packet> a = AacSamples(t, 1, 1);
         audio.push_back(a[0]);
       }
       video.insert(video.end(), audio.begin(), audio.end());
       return video;
     }, "h264", {}, true},
    // Pages written into the media data between the samples, each page's record stepped over by
    // the offsets: the last index block partly filled (written when finishing), ...
    {"two_tracks_index_blocks", 90000, [](mp4test::TestWriter& t) {
       H264Track(t);
       t.AddTrack(Aac(44100));
       std::vector<Packet> video, audio;
       for (uint32_t n = 0; n < 1200; ++n) {
         video.push_back(H264Sample(t, 0, n, n == 700));
         audio.push_back(AacSamples(t, 1, 1)[0]);
       }
       video.insert(video.end(), audio.begin(), audio.end());
       return video;
     }, "h264", {}, true, 2},
    // ... filled by the last page (four pages, two blocks), and never filled (two pages listed in
    // memory only).
    {"index_blocks_full", 44100, [](mp4test::TestWriter& t) {
       t.AddTrack(Aac(44100));
       return AacSamples(t, 3500);
     }, "aac", {0x12, 0x10}, false, 2},
    {"index_in_memory", 44100, [](mp4test::TestWriter& t) {
       t.AddTrack(Aac(44100));
       return AacSamples(t, 1500);
     }, "aac", {0x12, 0x10}, false, MP4_INDEX_BLOCK_ENTRIES},
    {"no_samples", 1000, [](mp4test::TestWriter& t) {
       t.AddTrack(Aac(44100));
       return std::vector<Packet>{};
     }, "", {}, false},
};

class Mp4WriterTest : public testing::TestWithParam<Case> {};

TEST_P(Mp4WriterTest, FinishedFilesReadBack) {
  const Case& c = GetParam();
  const std::string path = testsupport::ProcessTempPath(std::string("writer_") + c.name + ".mp4");
  testsupport::ProcessTempPath(std::string("writer_") + c.name + ".mp4.pages");  // the writer's page stream
  std::vector<Packet> written;
  std::vector<uint64_t> firstTrackAt, pagesAt;
  uint32_t mdatSizePosition = 0;
  {
    mp4test::TestWriter t(path, MP4Type("isom"), c.timescale, c.indexCapacity);
    written = c.fill(t);
    mdatSizePosition = t.w.mdatSizePosition;
    ASSERT_EQ(t.Finish(), MP4_OK);
    if (written.empty()) {
      EXPECT_EQ(t.w.duration, 100u);
    }
    firstTrackAt = t.samplePositions[0];
    pagesAt = t.pagePositions;
  }
  const std::string file = testsupport::ReadFile(path);
  const auto be32 = [&](uint64_t at) {
    return at + 4 > file.size() ? 0u : uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                                          uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
  };
  // The media data: the samples, the pages written into it and their index blocks.
  uint64_t mdat = 8;
  for (const Packet& p : written) mdat += p.size;
  const size_t blocks = c.indexCapacity == 0 || pagesAt.size() < c.indexCapacity
                            ? 0 : (pagesAt.size() + c.indexCapacity - 1) / c.indexCapacity;
  mdat += pagesAt.size() * MP4_PAGE_BYTES + blocks * MP4_INDEX_BLOCK_BYTES;
  EXPECT_EQ(be32(mdatSizePosition), mdat);
  if (blocks != 0) {
    // The blocks, walked from the first (right after the page that filled it): linked both
    // ways, listing every page in order, the last one's next link 0.
    std::vector<uint64_t> listed;
    uint64_t at = pagesAt[c.indexCapacity - 1] + MP4_PAGE_BYTES, previous = 0;
    for (size_t n = 0; n < blocks; ++n) {
      ASSERT_LE(at + MP4_INDEX_BLOCK_BYTES, file.size());
      MP4PageIndexBlock b;
      std::memcpy(&b, file.data() + at, sizeof b);
      EXPECT_EQ(b.first, pagesAt[c.indexCapacity - 1] + MP4_PAGE_BYTES);
      EXPECT_EQ(b.previous, previous);
      listed.insert(listed.end(), b.pages, b.pages + std::min<uint16_t>(b.count, c.indexCapacity));
      previous = at;
      at = b.next;
      if (n + 1 == blocks) {
        EXPECT_EQ(b.next, 0u);
      }
    }
    EXPECT_EQ(listed, pagesAt);
  }

#ifndef _WIN32
  // ffprobe: no complaint, the stream and the packets as written.
  EXPECT_EQ(Complaints(path), "");
  const std::string crc = Shell("ffmpeg -v quiet -nostdin -i '" + path + "' -map 0? -c copy -f framecrc - 2>/dev/null");
  EXPECT_EQ(Packets(crc), written);
  if (c.codec[0] != 0) {
    EXPECT_NE(crc.find(std::string("#codec_id 0: ") + c.codec), std::string::npos) << crc;
  } else {
    EXPECT_EQ(crc.find("#codec_id"), std::string::npos) << crc;
  }
  if (!written.empty()) {
    EXPECT_NE(crc.find("#tb 0: 1/" + std::to_string(c.timescale)), std::string::npos) << crc;
  }
  if (std::string(c.codec) == "aac") {
    EXPECT_NE(crc.find("#sample_rate 0: " + std::to_string(c.timescale)), std::string::npos) << crc;
    EXPECT_NE(crc.find("#extradata 0:        " + std::to_string(c.config.size())), std::string::npos) << crc;
  }
#endif

  // Our reader: the atoms, the configuration and the tables.
  MP4FileReader reader;
  alignas(8) uint8_t block[1024];
  reader.compactionBlock = block;
  reader.compactionBlockSize = sizeof block;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &reader.stream), MP4_OK);
  ASSERT_EQ(MP4LoadMovie(&reader), MP4_OK);
  const auto* mvhd = static_cast<const MP4MovieHeader*>(MP4FindAtom(reader.moov, MP4Type("mvhd"))->payload);
  EXPECT_EQ(mvhd->timescale, c.timescale);
  EXPECT_NE(MP4FindAtom(reader.moov, MP4Type("iods")), nullptr);
  EXPECT_EQ(MP4FindAtom(reader.moov, MP4Type("stss")) != nullptr, c.syncTable);
  EXPECT_EQ(MP4FindAtom(reader.moov, MP4Type("trak")) != nullptr, !written.empty());
  if (!written.empty()) {
    MP4CodecInfo info;
    uint16_t slot = MP4_NO_SLOT;
    const bool audio = std::string(c.codec) == "aac";
    ASSERT_EQ(audio ? MP4OpenAudioTrack(&reader, 8, &info, &slot) : MP4OpenVideoTrack(&reader, 8, &info, &slot),
              MP4_OK);
    uint64_t bytes = 0, samples = 0;
    for (const Packet& p : written) {
      if (p.stream != 0) continue;  // the first track is the one opened
      bytes += p.size;
      ++samples;
    }
    EXPECT_EQ(reader.tracks[slot]->sampleCount, samples);
    // Each sample's offset is where its bytes went, past the pages, blocks and other track.
    const MP4TrackRecord& r = *reader.tracks[slot];
    ASSERT_EQ(r.chunkEntrySize, 4u);
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < r.chunkCount; ++i) offsets.push_back(be32(r.chunkPosition + 4 * i));
    EXPECT_EQ(offsets, firstTrackAt);
    EXPECT_EQ(info.totalMediaBytes, bytes);
    if (audio) {
      EXPECT_EQ(Bytes(info.specificInfo, info.specificInfo + info.specificInfoLength), c.config);
      const MP4Atom* mp4a = MP4FindAtom(reader.moov, MP4Type("mp4a"));
      ASSERT_NE(mp4a, nullptr);
      EXPECT_EQ(static_cast<const MP4SampleEntry*>(mp4a->payload)->sampleRate, c.timescale);
    } else {
      EXPECT_EQ(info.lengthSizeMinusOne, 3);
      EXPECT_EQ(info.spsCount, 1);
      EXPECT_EQ(info.width, 320);
    }
    MP4CloseTrack(&reader, slot);
  }
  MP4FreeMovie(&reader);
  reader.stream->close(reader.stream);
  MP4FreeFileStream(reader.stream);
}

INSTANTIATE_TEST_SUITE_P(States, Mp4WriterTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// States finishing cannot write correctly are refused with a status, never finished as if whole:
// pages that would land where no offset steps over them or be read back from the movie's own
// bytes, an index that holds nothing or has no room, an indexed page the output does not hold,
// and index blocks whose links do not lead back to the first one.
TEST(Mp4WriterRefusalTest, BadStatesAreRefused) {
  struct Row {
    const char* name;
    uint16_t indexCapacity;
    std::function<void(mp4test::TestWriter&, MP4AtomStream*&)> spoil;
    MP4Status want;
  };
  const Row rows[] = {
      {"index_with_a_page_stream_of_its_own", 0, [](mp4test::TestWriter& t, MP4AtomStream*&) {
         t.w.pageIndex = new MP4PageIndexBlock;
       }, MP4_ERR_BAD_PARAMETER},
      {"pages_into_the_output_without_an_index", 0, [](mp4test::TestWriter& t, MP4AtomStream*& stashed) {
         stashed = t.w.pageStream;
         t.w.pageStream = t.w.stream;
       }, MP4_ERR_BAD_PARAMETER},
      {"index_of_no_pages", 4, [](mp4test::TestWriter& t, MP4AtomStream*&) { t.w.pageIndex->capacity = 0; },
       MP4_ERR_BAD_PARAMETER},
      {"index_fuller_than_its_room", 4, [](mp4test::TestWriter& t, MP4AtomStream*&) { t.w.pageIndex->count = 4; },
       MP4_ERR_BAD_PARAMETER},
      {"indexed_page_past_the_end", MP4_INDEX_BLOCK_ENTRIES, [](mp4test::TestWriter& t, MP4AtomStream*&) {
         t.w.pageIndex->pages[0] = 0x7FFFFFF0;
       }, MP4_END_OF_STREAM},
      // the first block (after the second page) names itself as the one before it
      {"block_linked_to_itself", 2, [](mp4test::TestWriter& t, MP4AtomStream*&) {
         MP4AtomStream* s = t.w.stream;
         const uint64_t end = s->tell(s);
         const uint32_t first = t.w.pageIndex->first;
         s->seek(s, first + 8, MP4_SEEK_START);
         s->write(s, 4, &first, 0);
         s->seek(s, static_cast<int64_t>(end), MP4_SEEK_START);
       }, MP4_ERR_MALFORMED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = testsupport::ProcessTempPath(std::string("refused_") + row.name + ".mp4");
    testsupport::ProcessTempPath(std::string("refused_") + row.name + ".mp4.pages");
    MP4AtomStream* stashed = nullptr;
    mp4test::TestWriter t(path, MP4Type("isom"), 44100, row.indexCapacity);
    t.AddTrack(Aac(44100));
    AacSamples(t, 3500);  // three pages written before finishing
    row.spoil(t, stashed);
    EXPECT_EQ(t.Finish(), row.want);
    if (stashed != nullptr) {
      stashed->close(stashed);
      MP4FreeFileStream(stashed);
    }
  }
}

}  // namespace
