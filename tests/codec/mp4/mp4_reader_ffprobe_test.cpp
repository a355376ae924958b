// Files made by ffmpeg opened track by track with the reader: each track opens by its kind with
// the codec information its stream carries, and its tables (read from the file at the positions
// the track record holds) give the sample count, sizes, durations and sync flags that ffprobe
// lists for the stream's packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mp4/mp4_reader.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Packet {
  uint32_t size = 0, duration = 0;
  bool key = false;
  bool operator==(const Packet&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << "{" << p.size << " " << p.duration << (p.key ? " K}" : "}");
}

// ffprobe's packets of one stream, in file order.
std::vector<Packet> Packets(const std::string& path, int stream) {
  const std::string csv = Shell("ffprobe -v error -select_streams " + std::to_string(stream) +
                                " -show_entries packet=size,duration,flags -of csv=p=0 '" + path + "'");
  std::vector<Packet> out;
  // duration,size,flags in the order ffprobe prints them; compiled once, as there is a line per
  // packet
  static const std::regex kPacket(R"((\d+),(\d+),(\S+))");
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kPacket)) continue;
    out.push_back({static_cast<uint32_t>(std::stoul(m[2].str())),
                   static_cast<uint32_t>(std::stoul(m[1].str())), m[3].str().find('K') != std::string::npos});
  }
  return out;
}

uint32_t Be32(const std::string& f, uint64_t at) {
  return uint32_t(uint8_t(f[at])) << 24 | uint32_t(uint8_t(f[at + 1])) << 16 |
         uint32_t(uint8_t(f[at + 2])) << 8 | uint8_t(f[at + 3]);
}

// The track's samples as its tables give them.
std::vector<Packet> Samples(const std::string& file, const MP4TrackRecord& r) {
  std::vector<Packet> out(r.sampleCount);
  for (uint32_t i = 0; i < r.sampleCount; ++i) {
    out[i].size = r.constantSampleSize != 0 ? r.constantSampleSize : Be32(file, r.stszPosition + 4 * i);
    out[i].key = r.stssPosition == 0 && r.stssCount == 0;
  }
  size_t i = 0;
  for (uint32_t e = 0; e < r.sttsCount; ++e) {
    const uint32_t count = Be32(file, r.sttsPosition + 8 * e);
    const uint32_t delta = Be32(file, r.sttsPosition + 8 * e + 4);
    for (uint32_t k = 0; k < count && i < out.size(); ++k) out[i++].duration = delta;
  }
  for (uint32_t e = 0; e < r.stssCount; ++e) {
    const uint32_t n = Be32(file, r.stssPosition + 4 * e);
    if (n >= 1 && n <= out.size()) out[n - 1].key = true;
  }
  return out;
}

struct Opened {
  const char* kind;  // "audio", "video", "text"
  int stream;        // ffprobe's stream index
  uint32_t codec;
};

struct Fixture {
  const char* name;
  const char* inputs;
  const char* args;
  std::vector<Opened> tracks;
};

const char* kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1";
const char* kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1";

const Fixture kFixtures[] = {
    {"aac.m4a", kAudio, "-c:a aac -ac 2", {{"audio", 0, MP4_CODEC_AAC}}},
    {"mp3.mp4", kAudio, "-c:a libmp3lame", {{"audio", 0, MP4_CODEC_MP3}}},
    {"h263.3gp", kVideo, "-c:v h263", {{"video", 0, MP4_CODEC_H263}}},
    {"h264_bframes.mp4", kVideo, "-c:v libx264 -pix_fmt yuv420p -bf 2", {{"video", 0, MP4_CODEC_H264}}},
    {"h264_no_bframes.mp4", kVideo, "-c:v libx264 -pix_fmt yuv420p -bf 0 -profile:v baseline",
     {{"video", 0, MP4_CODEC_H264}}},
    {"mpeg4.mp4", kVideo, "-c:v mpeg4 -g 10", {{"video", 0, MP4_CODEC_MPG4}}},
    // no AMR encoder here: frames made by hand (AMR), copied into the 3GPP file
    {"amr_nb.3gp", "-i AMR", "-c copy", {{"audio", 0, MP4_CODEC_AMR}}},
    {"tx3g.mp4", "-f lavfi -i sine=duration=2 -i SUBS",
     "-map 0:a -map 1:s -c:a aac -c:s mov_text", {{"audio", 0, MP4_CODEC_AAC}, {"text", 1, MP4_CODEC_TEXT}}},
};

class Mp4ReaderFfprobeTest : public testing::TestWithParam<Fixture> {};

TEST_P(Mp4ReaderFfprobeTest, TracksOpenByKindWithFfprobesPackets) {
  const Fixture& f = GetParam();
  const std::string path = testsupport::ProcessTempPath(std::string("reader_") + f.name);
  std::string inputs = f.inputs;
  const std::string subs = testsupport::ProcessTempPath("reader_subs.srt");
  if (std::FILE* srt = std::fopen(subs.c_str(), "w")) {
    std::fputs("1\n00:00:00,000 --> 00:00:00,800\nhello\n\n2\n00:00:01,000 --> 00:00:01,500\nthere\n", srt);
    std::fclose(srt);
  }
  if (auto at = inputs.find("SUBS"); at != std::string::npos) inputs.replace(at, 4, subs);
  // 100 AMR-NB frames of 12.2 kbit/s (table of contents byte 0x3C and 31 bytes each) in the
  // storage format
  const std::string amr = testsupport::ProcessTempPath("reader_frames.amr");
  if (auto at = inputs.find("AMR"); at != std::string::npos) {
    std::string frames = "#!AMR\n";
    for (int i = 0; i < 100; ++i) {
      frames += char(0x3C);
      for (int j = 0; j < 31; ++j) frames += char((i * 7 + j) & 0xFF);
    }
    if (std::FILE* out = std::fopen(amr.c_str(), "wb")) {
      std::fwrite(frames.data(), 1, frames.size(), out);
      std::fclose(out);
    }
    inputs.replace(at, 3, amr);
  }
  Shell("ffmpeg -v error -nostdin -y " + inputs + " " + f.args + " '" + path + "'");
  const std::string file = testsupport::ReadFile(path);
  ASSERT_FALSE(file.empty()) << "ffmpeg made no " << f.name;

  struct Reader : MP4FileReader {
    alignas(8) uint8_t block[4096];
    Reader() {
      compactionBlock = block;
      compactionBlockSize = sizeof block;
    }
    ~Reader() {
      for (uint16_t s = 0; s < MP4_MAX_TRACKS; ++s) MP4CloseTrack(this, s);
      MP4FreeMovie(this);
      if (stream != nullptr) stream->close(stream);
      MP4FreeFileStream(stream);
    }
  } reader;
  ASSERT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &reader.stream), MP4_OK);
  ASSERT_EQ(MP4ScanForMovie(&reader), MP4_OK);
  ASSERT_EQ(MP4LoadMovie(&reader), MP4_OK);
  MP4FileInfo info;
  ASSERT_EQ(MP4GetFileInfo(&reader, &info), MP4_OK);
  EXPECT_EQ(info.fileSize, file.size());

  for (const Opened& o : f.tracks) {
    SCOPED_TRACE(o.kind);
    MP4CodecInfo codec;
    uint16_t slot = MP4_NO_SLOT;
    const std::string kind = o.kind;
    const MP4Status st = kind == "audio" ? MP4OpenAudioTrack(&reader, 16, &codec, &slot)
                         : kind == "video" ? MP4OpenVideoTrack(&reader, 16, &codec, &slot)
                                           : MP4OpenTextTrack(&reader, 16, &codec, &slot);
    ASSERT_EQ(st, MP4_OK);
    EXPECT_EQ(codec.codec, o.codec);
    ASSERT_LT(slot, MP4_MAX_TRACKS);
    const MP4TrackRecord& r = *reader.tracks[slot];
    const std::vector<Packet> packets = Packets(path, o.stream);
    ASSERT_FALSE(packets.empty());
    std::vector<Packet> samples = Samples(file, r);
    uint64_t bytes = 0, ticks = 0;
    for (const Packet& p : samples) {
      bytes += p.size;
      ticks += p.duration;
    }
    // ffmpeg ends a subtitle track with an empty cue (2 bytes, no duration) that ffprobe does
    // not list as a packet.
    if (o.codec == MP4_CODEC_TEXT && samples.size() == packets.size() + 1 &&
        samples.back() == Packet{2, 0, true}) {
      samples.pop_back();
    }
    EXPECT_EQ(samples, packets);
    EXPECT_EQ(codec.totalMediaBytes, bytes);
    EXPECT_EQ(r.mediaDuration >> r.timescaleShift, ticks);

    const std::string probe = Shell("ffprobe -v error -select_streams " + std::to_string(o.stream) +
                                    " -show_streams '" + path + "'");
    const auto field = [&probe](const char* name) {
      std::smatch m;
      return std::regex_search(probe, m, std::regex(std::string("\n") + name + "=(\\d+)"))
                 ? std::stoul(m[1].str()) : 0ul;
    };
    if (o.codec == MP4_CODEC_AAC) {
      EXPECT_EQ(codec.samplingFrequency, field("sample_rate"));
      EXPECT_EQ(codec.channelConfiguration, field("channels"));
      EXPECT_EQ(r.info.specificInfo, nullptr);  // the record keeps no pointer into the tree
    }
    if (std::string(f.name) == "aac.m4a") {
      // object type 2, 44.1 kHz, 2 channels (then ffmpeg's extension signalling)
      ASSERT_GE(codec.specificInfoLength, 2u);
      EXPECT_EQ(codec.specificInfo[0], 0x12);
      EXPECT_EQ(codec.specificInfo[1], 0x10);
      EXPECT_EQ(codec.channelConfiguration, 2);
    }
    if (kind == "video") {
      EXPECT_EQ(codec.width, field("width"));
      EXPECT_EQ(codec.height, field("height"));
    }
    if (o.codec == MP4_CODEC_H264) {
      EXPECT_EQ(codec.level, field("level"));
      EXPECT_EQ(codec.spsCount, 1);
      EXPECT_EQ(codec.ppsCount, 1);
      ASSERT_GT(codec.parameterSetsLength, 8u);
      EXPECT_EQ(codec.parameterSets[codec.lengthSizeMinusOne == 3 ? 4 : 3] & 0x1F, 7);
      EXPECT_EQ(r.info.parameterSets, nullptr);
    }
    if (o.codec == MP4_CODEC_TEXT) EXPECT_EQ(codec.format, MP4Type("3gp5"));
    if (o.codec == MP4_CODEC_AMR) {
      // the damr's fields as the file holds them: vendor, decoder version, mode set, mode change
      // period, frames per sample
      const size_t damr = file.find("damr");
      ASSERT_NE(damr, std::string::npos);
      EXPECT_EQ(codec.vendor, Be32(file, damr + 4));
      EXPECT_EQ(codec.decoderVersion, uint8_t(file[damr + 8]));
      EXPECT_EQ(codec.modeSet, Be32(file, damr + 9) >> 16);
      EXPECT_EQ(codec.modeChangePeriod, uint8_t(file[damr + 11]));
      EXPECT_EQ(codec.framesPerSample, uint8_t(file[damr + 12]));
      EXPECT_EQ(codec.modeSet, 0x81FF);  // every mode, as ffmpeg writes it
    }
  }
  // Compacted: the tree is gone, the records live in the host's block.
  ASSERT_EQ(MP4CompactTracks(&reader), MP4_OK);
  EXPECT_EQ(reader.moov, nullptr);
  EXPECT_EQ(reader.compacted, 1);
  for (uint16_t s = 0; s < MP4_MAX_TRACKS; ++s) EXPECT_EQ(MP4CloseTrack(&reader, s), MP4_OK);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp4ReaderFfprobeTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& i) {
                           std::string n = i.param.name;
                           for (char& c : n) if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
