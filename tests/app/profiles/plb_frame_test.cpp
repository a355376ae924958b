// The playback frame parsers and the ID3v2 skip: header tables with hand-made bytes, and files
// generated at test time by the media tools (sbcenc, ffmpeg) walked frame by frame with our frame
// lengths, checked against the tools' own reading (sbcinfo, ffprobe).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_plb_frame.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;

// Each row gives the parser four header bytes and checks the size it returns, which covers the
// whole frame including its header. For MPEG-1 that is 144 * bit rate / sampling frequency,
// rounded down, plus one byte if padded: 144 * 128000 / 44100 gives 417, or 418 with padding. The
// lower versions use 72 instead of 144, so 64k at 22.05k gives 208. A size of 0 means the header
// was refused.
TEST(PlbFrame, Mp3HeaderTable) {
  struct Row {
    const char* what;
    UINT8 hdr[4];
    UINT16 size;
    UINT16 fmt;  // format code for the frames-per-second check (0: none)
    UINT16 fps;
  };
  const Row rows[] = {
      {"MPEG-1 128k 44.1k", {0xFF, 0xFB, 0x90, 0x44}, 417, BTAPP_PLB_FMT_MP3_V1, 38},
      {"MPEG-1 128k 44.1k padded", {0xFF, 0xFB, 0x92, 0x44}, 418, 0, 0},
      {"MPEG-1 320k 32k", {0xFF, 0xFB, 0xE8, 0x00}, 1440, BTAPP_PLB_FMT_MP3_V1, 27},
      {"MPEG-2 64k 22.05k", {0xFF, 0xF3, 0x80, 0xC0}, 208, BTAPP_PLB_FMT_MP3_V2, 38},
      {"MPEG-2 160k 16k", {0xFF, 0xF3, 0xE8, 0xC0}, 720, BTAPP_PLB_FMT_MP3_V2, 27},
      {"MPEG-2.5 8k 11.025k", {0xFF, 0xE3, 0x10, 0xC0}, 52, BTAPP_PLB_FMT_MP3_V25, 19},
      {"MPEG-2.5 32k 12k padded", {0xFF, 0xE3, 0x46, 0xC0}, 193, BTAPP_PLB_FMT_MP3_V25, 20},
      {"MPEG-2.5 160k 8k", {0xFF, 0xE3, 0xE8, 0xC0}, 1440, BTAPP_PLB_FMT_MP3_V25, 13},
      {"reserved bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x44}, 0, 0, 0},
      {"free-format index 0", {0xFF, 0xFB, 0x02, 0x44}, 0, 0, 0},
      {"reserved sampling index 3", {0xFF, 0xFB, 0x9C, 0x44}, 0, 0, 0},
      {"reserved version 1", {0xFF, 0xEB, 0x90, 0x44}, 0, 0, 0},
      {"layer II", {0xFF, 0xFD, 0x90, 0x44}, 0, 0, 0},
      {"no sync", {0xFF, 0xDB, 0x90, 0x44}, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tBTAPP_PLB_MP3_HDR h{};
    EXPECT_EQ(btapp_plb_mp3_prs_frame_hdr(r.hdr, &h), r.size);
    // Rows with format code 0 skip the rate check: a refused header has no sampling index worth
    // looking up, and padding does not change the rate. Rates are rounded down, so 44100 / 1152 =
    // 38.28 is expected as 38.
    if (r.fmt != 0) {
      EXPECT_EQ(btapp_plb_mp3_frames_per_sec(r.fmt, h.samp_idx), r.fps);
    }
  }
  // A reserved sampling index and a format code that is not MP3 both give 0, so a caller that
  // divides by this rate must test for 0 first.
  EXPECT_EQ(btapp_plb_mp3_frames_per_sec(BTAPP_PLB_FMT_MP3_V1, 3), 0);
  EXPECT_EQ(btapp_plb_mp3_frames_per_sec(BTAPP_PLB_FMT_SBC, 0), 0);
}

// The parser turns the packed header fields into the one-bit-per-choice form of the codec element.
// In the first row 0xBD is binary 10 11 11 0 1: 44.1k, 16 blocks, joint stereo, loudness, 8
// subbands, which become 0x20, 0x10, 0x01, 0x01 and 0x04. Its length is 4 header bytes, 8 bytes of
// scale factors and (8 + 16 * 53) / 8 = 107 bytes of samples, 119 in all.
TEST(PlbFrame, SbcHeaderTable) {
  struct Row {
    const char* what;
    UINT8 hdr[3];
    A2D_SBC_CIE cie;
    UINT16 len;
    UINT16 fps;
  };
  const Row rows[] = {
      {"44.1k joint 16/8 bitpool 53", {0x9C, 0xBD, 53}, {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2}, 119, 344},
      {"48k stereo 16/8 SNR bitpool 51", {0x9C, 0xFB, 51}, {0x10, 0x02, 0x10, 0x04, 0x02, 51, 2}, 114, 375},
      {"16k mono 4/4 bitpool 10", {0x9C, 0x00, 10}, {0x80, 0x08, 0x80, 0x08, 0x01, 10, 2}, 11, 1000},
      {"32k dual 8/4 bitpool 33", {0x9C, 0x54, 33}, {0x40, 0x04, 0x40, 0x08, 0x01, 33, 2}, 74, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    A2D_SBC_CIE c{};
    ASSERT_TRUE(btapp_plb_sbc_prs_frame_hdr(r.hdr, &c));
    EXPECT_EQ(c.samp_freq, r.cie.samp_freq);
    EXPECT_EQ(c.ch_mode, r.cie.ch_mode);
    EXPECT_EQ(c.block_len, r.cie.block_len);
    EXPECT_EQ(c.num_subbands, r.cie.num_subbands);
    EXPECT_EQ(c.alloc_mthd, r.cie.alloc_mthd);
    // A frame header carries a single bitpool, not a range, so it is reported as the maximum while
    // the minimum is 2 in each row.
    EXPECT_EQ(c.max_bitpool, r.cie.max_bitpool);
    EXPECT_EQ(c.min_bitpool, r.cie.min_bitpool);
    EXPECT_EQ(btapp_plb_sbc_frame_len(&c), r.len);
    // One frame holds blocks * subbands samples per channel, so 44100 / (16 * 8) = 344.5 is
    // expected as 344.
    EXPECT_EQ(btapp_plb_sbc_frames_per_sec(&c), r.fps);
  }
  A2D_SBC_CIE c{};
  // The sync byte is off by one bit and the other two bytes are those of the first row, so only
  // the sync check can refuse it.
  const UINT8 no_sync[3] = {0x9D, 0xBD, 53};
  EXPECT_FALSE(btapp_plb_sbc_prs_frame_hdr(no_sync, &c));
  c = {0x30, 0x01, 0x10, 0x04, 0x01, 53, 2};  // two frequency bits: no valid field
  EXPECT_EQ(btapp_plb_sbc_frames_per_sec(&c), 0);
}

// The frame length is 13 bits spread over bytes 3 to 5: for 0x80, 0x2E, 0x7F it is 0 * 2048 + 46 *
// 8 + 3 = 371. The sampling index and channel configuration come from bytes 2 and 3: 0x50, 0x80
// give index 4 and 2 channels. A length of 6 is refused because an ADTS header alone takes 7
// bytes.
TEST(PlbFrame, AacHeaderTable) {
  struct Row {
    const char* what;
    UINT8 hdr[6];
    UINT16 len;
    UINT8 samp;
    UINT8 ch;
    UINT32 rate;
  };
  const Row rows[] = {
      {"44.1k stereo 371 bytes", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F}, 371, 4, 2, 264600},
      {"48k stereo", {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F}, 371, 3, 2, 288000},
      {"8k 7 channels longest frame", {0xFF, 0xF9, 0x6D, 0xC3, 0xFF, 0xFF}, 8191, 11, 7, 192000},
      {"index 2 (64k) not supported", {0xFF, 0xF1, 0x08, 0x80, 0x2E, 0x7F}, 0, 0, 0, 0},
      {"index 12 not supported", {0xFF, 0xF1, 0x70, 0x80, 0x2E, 0x7F}, 0, 0, 0, 0},
      {"length shorter than the header", {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xDF}, 0, 0, 0, 0},
      {"no sync", {0xFF, 0xE1, 0x50, 0x80, 0x2E, 0x7F}, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tBTAPP_PLB_AAC_HDR h{};
    EXPECT_EQ(btapp_plb_aac_prs_frame_hdr(r.hdr, &h), r.len);
    // For a refused header only the zero length is checked; the contents of h are not part of what
    // the test expects.
    if (r.len == 0) continue;
    EXPECT_EQ(h.samp_idx, r.samp);
    EXPECT_EQ(h.ch_cfg, r.ch);
    EXPECT_EQ(h.bit_rate, r.rate);
    EXPECT_EQ(h.vbr, 0);
  }
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Builds a ten-byte ID3v2 header and fills up to total bytes with the low byte of each offset. The
// size bytes go in exactly as given, so a row can claim a tag longer than its file or break the
// rule that the top bit stays clear. A total below ten still leaves the full header.
Bytes Id3File(UINT8 flags, const UINT8 (&size)[4], size_t total) {
  Bytes f = {'I', 'D', '3', 4, 0, flags, size[0], size[1], size[2], size[3]};
  while (f.size() < total) f.push_back(static_cast<UINT8>(f.size()));
  return f;
}

TEST(PlbFrame, Id3SkipIsBoundedAndIsTheSeamDefault) {
  // Puts the default functions back into the seam, so that the call through it below reaches the
  // built-in skip and not something another test left there.
  btapp_media_seam_reset();
  testsupport::TempFolder dir("plb-id3");
  struct Row {
    const char* what;
    Bytes file;
    UINT32 start;
  };
  // The size holds 7 bits per byte and does not count the ten-byte header: {0, 0, 8, 0} is 8 * 128
  // = 1,024, so the data starts at 1,034. A footer adds ten more, 100 + 10 + 10 = 120. A start
  // beyond the file is cut to its length, here 600, and a malformed or missing tag gives 0.
  const Row rows[] = {
      {"1,024-byte tag", Id3File(0, {0, 0, 8, 0}, 2000), 1034},
      {"synchsafe 28 bits", Id3File(0, {0x01, 0x7F, 0x7F, 0x7F}, 4194304 + 20), 4194304 + 9},
      {"footer flagged", Id3File(0x10, {0, 0, 0, 100}, 300), 120},
      {"tag longer than the file", Id3File(0, {0, 0, 8, 0}, 600), 600},
      {"size byte with its top bit set", Id3File(0, {0, 0, 0x88, 0}, 3000), 0},
      {"no tag", Bytes{0xFF, 0xFB, 0x90, 0x44, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"shorter than a tag header", Bytes{'I', 'D', '3'}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir.File("t.mp3");
    WriteFile(path, r.file);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(btapp_media_seam.btui_av_skip_id3_hdr(f), r.start);
    // The skip must also leave the stream at the offset it returns, since the caller goes on
    // reading from there. This holds for 0 too, where the bytes already read for the check have to
    // be given back.
    EXPECT_EQ(std::ftell(f), static_cast<long>(r.start));
    std::fclose(f);
  }
}

// --- Files made by the media tools (on the build machine; the Windows run has no media tools) ---
#if !defined(_WIN32)

std::string Shell(const std::string& cmd) {
  // Only standard output is collected and the exit status is dropped. A command that cannot be
  // started gives an empty string, so callers judge success by the text or by the file produced.
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Being a fatal assertion, it returns from the calling function, so it fits only in functions
// returning void. A missing tool fails the test instead of skipping it.
#define REQUIRE_TOOL(name) \
  ASSERT_TRUE(HaveTool(name)) << name << " is missing: install the media tools with scripts/setup"

Bytes ReadBytes(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

// The number after `key` in the tool's output (e.g. "Frame length\t\t119 Bytes").
long Field(const std::string& text, const std::string& key) {
  // The first occurrence of key counts. A missing key gives -1, which no frame length or count can
  // equal; strtol skips leading white space and stops at the first character that is not a digit.
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

TEST(PlbFrameOracle, SbcFilesWalkToTheirEndAsSbcinfoCounts) {
  REQUIRE_TOOL("sbcenc");
  REQUIRE_TOOL("sbcinfo");
  REQUIRE_TOOL("ffmpeg");
  testsupport::TempFolder dir("plb-sbc");
  struct Row {
    int rate, channels;
    const char* opts;
    UINT16 fps;
  };
  // The last row uses 12 blocks, which the header table does not cover: 44100 / (12 * 8) = 459.4,
  // expected as 459.
  const Row rows[] = {{44100, 2, "-s 8 -B 16 -b 53 -j", 344}, {48000, 2, "-s 8 -B 16 -b 51 -S", 375},
                      {16000, 1, "-s 4 -B 4 -b 10", 1000},    {32000, 2, "-s 4 -B 8 -b 33 -d", 1000},
                      {44100, 2, "-s 8 -B 12 -b 35", 459}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.opts);
    const std::string au = dir.File("in.au"), sbc = dir.File("out.sbc");
    Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=" + std::to_string(r.rate) + " -ac " +
        std::to_string(r.channels) + " -f au " + au);
    Shell("sbcenc " + std::string(r.opts) + " " + au + " > " + sbc);
    const std::string info = Shell("sbcinfo " + sbc);
    const Bytes data = ReadBytes(sbc);
    ASSERT_FALSE(data.empty());
    A2D_SBC_CIE c{};
    ASSERT_TRUE(btapp_plb_sbc_prs_frame_hdr(data.data(), &c));
    const UINT16 len = btapp_plb_sbc_frame_len(&c);
    EXPECT_EQ(len, Field(info, "Frame length\t\t"));
    long frames = 0;
    // The bitpool is fixed for a file, so one length serves as the step and each header along the
    // way must give that same length again.
    for (size_t at = 0; at + 3 <= data.size(); at += len, ++frames) {
      A2D_SBC_CIE each{};
      ASSERT_TRUE(btapp_plb_sbc_prs_frame_hdr(&data[at], &each)) << "frame " << frames;
      ASSERT_EQ(btapp_plb_sbc_frame_len(&each), len);
    }
    // Catches what the loop bound lets through: one or two stray bytes at the end make the file
    // longer than the product, and a cut last frame makes it shorter.
    EXPECT_EQ(frames * len, static_cast<long>(data.size()));
    EXPECT_EQ(frames, Field(info, "Number of frames\t"));
    EXPECT_EQ(btapp_plb_sbc_frames_per_sec(&c), r.fps);
  }
}

// Each file is walked from the first byte after its tag with our frame sizes: every step must land
// on a valid header of the file's sampling frequency and the last frame must end at the end of the
// file.
TEST(PlbFrameOracle, Mp3FilesAtAllVersionsWalkFromAfterTheirTagToTheEnd) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("ffprobe");
  testsupport::TempFolder dir("plb-mp3");
  struct Row {
    int rate;
    const char* bitrate;
    UINT16 fmt;
  };
  const Row rows[] = {{44100, "128k", BTAPP_PLB_FMT_MP3_V1}, {32000, "64k", BTAPP_PLB_FMT_MP3_V1},
                      {22050, "64k", BTAPP_PLB_FMT_MP3_V2},  {16000, "32k", BTAPP_PLB_FMT_MP3_V2},
                      {11025, "16k", BTAPP_PLB_FMT_MP3_V25}, {8000, "8k", BTAPP_PLB_FMT_MP3_V25}};
  // Rows run from MPEG-2.5 through MPEG-2 to MPEG-1, columns by the header's sampling index. The
  // vrow expression below must keep to this row order.
  static constexpr UINT32 kFreqs[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    const std::string mp3 = dir.File("out.mp3");
    Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=" + std::to_string(r.rate) +
        " -c:a libmp3lame -b:a " + r.bitrate + " " + mp3);
    EXPECT_EQ(std::atol(Shell("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + mp3).c_str()), r.rate);
    std::FILE* f = std::fopen(mp3.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const UINT32 start = btapp_plb_skip_id3_hdr(f);
    std::fclose(f);
    const Bytes data = ReadBytes(mp3);
    ASSERT_GT(start, 10u) << "the tool writes a tag in front";
    ASSERT_EQ(data[start], 0xFF);
    size_t at = start;
    int frames = 0;
    for (; at + 4 <= data.size(); ++frames) {
      tBTAPP_PLB_MP3_HDR h{};
      const UINT16 size = btapp_plb_mp3_prs_frame_hdr(&data[at], &h);
      // Stops the walk at a refused header; a size of 0 would otherwise leave the position where
      // it is and loop forever.
      ASSERT_NE(size, 0) << "frame " << frames << " at " << at;
      const int vrow = h.version == BTAPP_PLB_MPEG_V1 ? 2 : (h.version == BTAPP_PLB_MPEG_V2 ? 1 : 0);
      ASSERT_EQ(kFreqs[vrow][h.samp_idx], static_cast<UINT32>(r.rate));
      EXPECT_EQ(btapp_plb_mp3_frames_per_sec(r.fmt, h.samp_idx),
                r.rate / (r.fmt == BTAPP_PLB_FMT_MP3_V1 ? 1152 : 576));
      at += size;
    }
    // A truncated last frame would carry the position past the end, so equality proves the walk
    // finished exactly on a frame boundary.
    EXPECT_EQ(at, data.size());
    EXPECT_GT(frames, 2);
  }
}

TEST(PlbFrameOracle, AdtsFilesWalkByTheirThirteenBitLengthToTheEnd) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("ffprobe");
  testsupport::TempFolder dir("plb-aac");
  // The table is indexed by the header's sampling index. The parser refuses index 12, so an
  // accepted header stays within the 12 entries; 64000 is kept only to hold its place, as index 2
  // is refused as well.
  static constexpr UINT32 kFreqs[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
  const int rates[] = {48000, 44100, 22050, 8000};
  for (int rate : rates) {
    SCOPED_TRACE(rate);
    const std::string aac = dir.File("out.aac");
    Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.5:r=" + std::to_string(rate) + " -ac 2 -c:a aac -f adts " + aac);
    EXPECT_EQ(std::atol(Shell("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + aac).c_str()), rate);
    const Bytes data = ReadBytes(aac);
    size_t at = 0;
    int frames = 0;
    // The walk starts at byte 0, with no tag to skip, and needs six bytes at each step because
    // that is how much of the header the parser is given.
    for (; at + 6 <= data.size(); ++frames) {
      tBTAPP_PLB_AAC_HDR h{};
      const UINT16 len = btapp_plb_aac_prs_frame_hdr(&data[at], &h);
      ASSERT_NE(len, 0) << "frame " << frames << " at " << at;
      ASSERT_EQ(kFreqs[h.samp_idx], static_cast<UINT32>(rate));
      ASSERT_EQ(h.ch_cfg, 2);
      at += len;
    }
    EXPECT_EQ(at, data.size());
    EXPECT_GT(frames, 2);
  }
}

#endif  // !_WIN32

}  // namespace
