// The MP4 analysis: its report for files made by ffmpeg against golden sections (with ffprobe's
// duration and codec tag cross-checked), the track, kind, level and codec information it picks,
// the table positions and period for hand-built files, and the MIDI data it copies into the
// extract folder without ever replacing a file.
//
// Set CORVANE_WRITE_GOLDEN=1 to write the golden file from what the analysis reports now.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/media/btui_av_mp4.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/host_paths.h"
#include "os/fs.h"
#include "stack/a2dp/a2d_api.h"
#include "tests/app/media/media_tools.h"
#include "tests/app/media/mp4_files.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using mp4files::Bytes;
using mp4files::Hex;

struct Analysed {
  UINT8 result = 0;
  tBTUI_AV_MP4_INFO_REQ req = {};
  tBTUI_AV_MP4_TBL tbl = {};
  UINT8 info[10] = {};
  std::vector<std::string> lines;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Runs the analysis; the lines with `folder` shown as "<dir>".
Analysed Analyse(const std::string& path, UINT8 variant, const std::string& folder) {
  Analysed a;
  a.req.variant = variant;
  a.req.flags = BTUI_AV_MP4_FLAGS;
  a.req.path = path.c_str();
  a.req.debug_file = "debug_mp4.txt";
  a.req.verbosity = 1;
  a.req.p_tbl = &a.tbl;
  const UINT8 saved = appl_trace_level;
  appl_trace_level = BT_TRACE_LEVEL_DEBUG;
  {
    TraceLines trace;
    a.result = btui_av_mp4_analyse_file(&a.req, a.info);
    for (std::string& l : trace.TakeTexts()) a.lines.push_back(Replace(l, folder, "<dir>"));
  }
  appl_trace_level = saved;
  return a;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l == text) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// ----- ffmpeg's files ------------------------------------------------------------------------------------

struct FfmpegCase {
  const char* name;  // the section and the file name
  const char* args;  // ffmpeg's arguments after -y
  UINT8 variant;
  UINT8 result;
  UINT8 kind;
  const char* info;  // the codec information when the result is 1
  const char* append = nullptr;  // raw atom bytes appended to the file (hex)
};

const char* const kAudioIn = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1";
const char* const kVideoIn = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1";

std::string Args(const char* in, const char* rest) { return std::string(in) + " " + rest; }

const std::vector<FfmpegCase>& FfmpegCases() {
  static const std::vector<FfmpegCase> cases = {
      // ffmpeg writes the measured average bit rate (127902), so the element has VBR 0 and that rate
      {"song.m4a", "AUDIO -c:a aac -ac 2", BTUI_AV_MP4_AUDIO, 1, 2, "08 00 02 40 01 04 01 f3 9e"},
      {"mp3.mp4", "AUDIO -c:a libmp3lame", BTUI_AV_MP4_AUDIO, 0, 0, nullptr},
      {"amr_nb_3gp.mp4", "AMR -c copy -f 3gp", BTUI_AV_MP4_AUDIO, 0, 0, nullptr},
      {"h263_3gp.mp4", "VIDEO -c:v h263 -f 3gp", BTUI_AV_MP4_VIDEO, 1, 1, "03 10 01 80"},
      {"mpeg4_pli3.mp4", "VIDEO -c:v mpeg4 -g 10 -skip_iods 0 -iods_video_profile 3", BTUI_AV_MP4_VIDEO, 1, 2,
       "03 10 02 c0"},
      {"mpeg4_pli8.mp4", "VIDEO -c:v mpeg4 -g 10 -skip_iods 0 -iods_video_profile 8", BTUI_AV_MP4_VIDEO, 0, 0,
       nullptr},
      {"h264.mp4", "VIDEO -c:v libx264 -pix_fmt yuv420p -bf 0 -profile:v baseline", BTUI_AV_MP4_VIDEO, 0, 0xFF,
       nullptr},
      // the video variant's search: an H.264 track ends it, an MPEG-4 Visual track of indication 8
      // does not
      {"h264_then_h263_3gp.mp4",
       "VIDEO -map 0:v -map 0:v -c:v:0 libx264 -pix_fmt yuv420p -bf 0 -c:v:1 h263 -f 3gp", BTUI_AV_MP4_VIDEO, 0,
       0xFF, nullptr},
      {"pli8_then_h263_3gp.mp4",
       "VIDEO -map 0:v -map 0:v -c:v:0 mpeg4 -c:v:1 h263 -skip_iods 0 -iods_video_profile 8 -f 3gp",
       BTUI_AV_MP4_VIDEO, 1, 1, "03 10 01 80"},
      // a top-level atom of a type nobody knows after the movie
      {"unknown_atom.m4a", "AUDIO -c:a aac -ac 2", BTUI_AV_MP4_AUDIO, 1, 2, "08 00 02 40 01 04 01 f3 9e",
       "00 00 00 10 78 79 7a 77 00 01 02 03 04 05 06 07"},
  };
  return cases;
}

Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Makes the file of a case in `dir`; its path.
std::string MakeFfmpegFile(const FfmpegCase& c, const std::string& dir) {
  const std::string path = dir + "/" + c.name;
  std::string args = c.args;
  if (args.rfind("AUDIO", 0) == 0) args.replace(0, 5, kAudioIn);
  if (args.rfind("VIDEO", 0) == 0) args.replace(0, 5, kVideoIn);
  if (args.rfind("AMR", 0) == 0) {
    // no AMR encoder here: 50 frames of 12.2 kbit/s (table of contents 0x3C, 31 bytes) by hand
    std::string frames = "#!AMR\n";
    for (int i = 0; i < 50; ++i) {
      frames += char(0x3C);
      for (int j = 0; j < 31; ++j) frames += char((i * 7 + j) & 0xFF);
    }
    media_tools::WriteBytes(dir + "/in.amr", Bytes(frames.begin(), frames.end()));
    args.replace(0, 3, "-i '" + dir + "/in.amr'");
  }
  // One encoder thread: threaded video encoders cut their frames by the machine's core count.
  media_tools::Shell("ffmpeg -v error -nostdin -y " + args + " -threads 1 -fflags +bitexact -map_metadata -1 '" + path + "'");
  if (c.append != nullptr) {
    Bytes file = media_tools::ReadBytes(path);
    const Bytes extra = FromHex(c.append);
    file.insert(file.end(), extra.begin(), extra.end());
    media_tools::WriteBytes(path, file);
  }
  return path;
}

TEST(Mp4AnalysisTest, FfmpegFilesReportAsTheGoldenSectionsAndPickTheStreamableTrack) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("ffprobe");
  testsupport::TempFolder dir("mp4_analysis");
  const bool write = std::getenv("CORVANE_WRITE_GOLDEN") != nullptr;
  const auto golden = testsupport::ReadSections(CORVANE_MP4_REPORT_GOLDEN);
  std::string out;
  for (const FfmpegCase& c : FfmpegCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFfmpegFile(c, dir.path());
    ASSERT_FALSE(media_tools::ReadBytes(path).empty()) << "ffmpeg made no " << c.name;
    const Analysed a = Analyse(path, c.variant, dir.path());
    std::vector<std::string> got = a.lines;
    got.push_back("-> result " + std::to_string(a.result) + " kind " + std::to_string(a.req.kind) +
                  (a.result ? " info " + Hex(a.info, a.info[0] + 1u) : ""));
    out += std::string("== ") + c.name + "\n" + Joined(got);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.req.kind, c.kind);
    if (c.info != nullptr) EXPECT_EQ(Hex(a.info, a.info[0] + 1u), c.info);
    if (!write) {
      const auto it = golden.find(c.name);
      ASSERT_NE(it, golden.end()) << "no golden section";
      EXPECT_EQ(Joined(got), Joined(it->second));
    }
    // ffprobe's view of the same file: the movie's duration and the first stream's codec tag.
    const std::string probe = media_tools::Shell(
        "ffprobe -v error -show_entries format=duration:stream=codec_tag_string -of default=nw=1 '" + path + "'");
    const double seconds = std::atof(media_tools::Field(probe, "duration=").c_str());
    char duration[64];
    std::snprintf(duration, sizeof duration, "Movie duration = %.1f sec", seconds);
    EXPECT_TRUE(Has(a.lines, duration)) << duration << "\n" << Joined(a.lines);
    const std::string tag = media_tools::Field(probe, "codec_tag_string=");
    bool tag_seen = false;
    for (const std::string& l : a.lines) tag_seen |= l.rfind("sample->type: ", 0) == 0 && l.find("(" + tag + ")") != std::string::npos;
    EXPECT_TRUE(tag_seen) << tag;
  }
  if (write) {
    std::ofstream(CORVANE_MP4_REPORT_GOLDEN) << "# The MP4 analysis report of each ffmpeg-made file, then its result.\n" << out;
  }
}

// ----- Hand-built files ----------------------------------------------------------------------------------

struct BuiltCase {
  const char* name;
  const char* file;
  UINT8 variant;
  mp4files::Movie movie;
  mp4files::Track track;
  UINT8 result;
  UINT16 samp_freq;  // checked with result 1 in the audio variant
  UINT32 period;
  std::vector<std::string> lines;  // each among the report's lines
};

mp4files::Track Aac(size_t count, uint8_t freq_index = 4) {
  mp4files::Track t;
  t.samples = mp4files::Samples(count, 20);
  t.freq_index = freq_index;
  return t;
}

TEST(Mp4AnalysisTest, HandBuiltFilesGiveTheirPeriodFrequencyBitAndRefusals) {
  testsupport::TempFolder dir("mp4_built");
  mp4files::Movie short_movie;
  short_movie.duration = 400;
  mp4files::Movie movie_107;
  movie_107.duration = 1070;
  mp4files::Track empty = Aac(0);
  mp4files::Track zero_run = Aac(5);
  zero_run.runs = {{1, 0}};
  mp4files::Track he = Aac(10);
  he.aot = 5;  // no A2DP object type
  const std::vector<BuiltCase> cases = {
      {"0.4 s, 10 samples", "short.m4a", BTUI_AV_MP4_AUDIO, short_movie, Aac(10), 1, 0x0100, 100,
       {"Movie duration = 0.4 sec",
        "** Track duration less than 1 second (0.4 sec) - rounding up for fps calculations",
        "SSSS tick period: 100, sample count: 10", "  AAC LC Audio Stream (14496-3 AAC LC) 0.4 sec:"}},
      {"46 samples in 1.07 s", "s46.m4a", BTUI_AV_MP4_AUDIO, movie_107, Aac(46), 1, 0x0100, 23,
       {"SSSS tick period: 23, sample count: 46"}},
      {"11025 Hz", "f11025.mp4", BTUI_AV_MP4_AUDIO, {}, Aac(10, 10), 1, 0x4000, 100,
       {"    (Freq = 11.03 kHz, Channels = stereo, AveBitrate = 0)"}},
      {"88200 Hz", "f88200.m4a", BTUI_AV_MP4_AUDIO, {}, Aac(10, 1), 1, 0x0020, 100, {}},
      {"upper-case M4A, audio", "UPPER.M4A", BTUI_AV_MP4_AUDIO, {}, Aac(10), 1, 0x0100, 100, {}},
      {"upper-case M4A, video", "UPPER2.M4A", BTUI_AV_MP4_VIDEO, {}, Aac(10), 0, 0, 0,
       {"unsupported file [<dir>/UPPER2.M4A]"}},
      {"no samples", "empty.m4a", BTUI_AV_MP4_AUDIO, {}, empty, 0, 0, 0, {"** Track has no samples - not streamed"}},
      {"samples per chunk 0", "zero_run.m4a", BTUI_AV_MP4_AUDIO, {}, zero_run, 0, 0, 0,
       {"** Bad sample to chunk table - track not streamed"}},
      {"AAC object type 5", "he.m4a", BTUI_AV_MP4_AUDIO, {}, he, 0, 0, 0,
       {"  AAC Audio Stream (unknown object type - see parsed output) 1.0 sec:"}},
  };
  for (const BuiltCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.file);
    media_tools::WriteBytes(path, mp4files::Build(c.movie, c.track));
    const Analysed a = Analyse(path, c.variant, dir.path());
    EXPECT_EQ(a.result, c.result) << Joined(a.lines);
    for (const std::string& l : c.lines) EXPECT_TRUE(Has(a.lines, l)) << l << "\n" << Joined(a.lines);
    if (c.result != 1) continue;
    EXPECT_EQ(a.tbl.period, c.period);
    A2D_M24_CIE cie = {};
    // read as capabilities: a configuration check refuses the bit rate 0 of a VBR element
    ASSERT_EQ(A2D_ParsM24Info(&cie, a.info, TRUE), 0);
    EXPECT_EQ(cie.obj_type, 0x40);
    EXPECT_EQ(cie.samp_freq, c.samp_freq);
    EXPECT_EQ(cie.chnl, 0x04);
    EXPECT_EQ(cie.vbr, 1);  // the descriptor's average bit rate is 0
    EXPECT_EQ(cie.bitrate, 0u);
  }
}

TEST(Mp4AnalysisTest, TablePositionsFollowTheFileAndCo64IsKnown) {
  testsupport::TempFolder dir("mp4_tables");
  for (const bool co64 : {false, true}) {
    SCOPED_TRACE(co64 ? "co64" : "stco");
    mp4files::Track t = Aac(7);
    t.runs = {{1, 3}, {2, 2}};
    t.co64 = co64;
    const std::string path = dir.File(co64 ? "co64.m4a" : "stco.m4a");
    const Bytes file = mp4files::Build({}, t);
    media_tools::WriteBytes(path, file);
    const Analysed a = Analyse(path, BTUI_AV_MP4_AUDIO, dir.path());
    ASSERT_EQ(a.result, 1) << Joined(a.lines);
    EXPECT_EQ(a.tbl.last, 7u);
    EXPECT_EQ(a.tbl.samples_per_chunk, 3u);
    EXPECT_EQ(a.tbl.stsc_count, 2u);
    EXPECT_EQ(a.tbl.chunk_count, 3u);  // 3 + 2 + 2
    EXPECT_EQ(a.tbl.chunk_entry_size, co64 ? 8 : 4);
    // the positions point at the tables: the first size is 20, the first run starts at chunk 1
    auto be32 = [&](uint32_t at) {
      return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    EXPECT_EQ(be32(a.tbl.size_offset), 20u);
    EXPECT_EQ(be32(a.tbl.stsc_pos), 1u);
    EXPECT_EQ(be32(a.tbl.chunk_offset + (co64 ? 4 : 0)), 24u + 8u);  // ftyp, then the media data's header
  }
}

TEST(Mp4AnalysisTest, QuotedFileTextsAreEscaped) {
  testsupport::TempFolder dir("mp4_escape");
  mp4files::Movie m;
  m.moov_extra = mp4files::Atom("udta", mp4files::Full("cprt", Bytes{0x55, 0xC4, 'a', '\n', 'b', 0x1B, 0}));
  const std::string path = dir.File("cprt.m4a");
  media_tools::WriteBytes(path, mp4files::Build(m, Aac(10)));
  const Analysed a = Analyse(path, BTUI_AV_MP4_AUDIO, dir.path());
  EXPECT_TRUE(Has(a.lines, "User Data Atom (inside movie atom!)")) << Joined(a.lines);
  EXPECT_TRUE(Has(a.lines, "    (Copyright = " + EscapeControlChars("a\nb\x1b") + ")")) << Joined(a.lines);
  for (const std::string& l : a.lines) EXPECT_EQ(l.find_first_of("\n\x1b"), std::string::npos) << l;
}

// ----- MIDI ----------------------------------------------------------------------------------------------

TEST(Mp4AnalysisTest, MidiDataGoesOnlyIntoTheExtractFolderAndNeverOverAFile) {
  testsupport::TempFolder exe("mp4_midi_exe");
  testsupport::TempFolder files("mp4_midi_files");
  host::SetExecutableFolderForTest(exe.path() + os::PathSeparator());
  const Bytes midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  mp4files::Movie m;
  m.top_extra = mp4files::Atom("udta", mp4files::Full("midi", midi));
  // a track the audio variant does not stream, so the track number counts it
  mp4files::Track t = Aac(10);
  t.oti = 0x6B;
  const std::string path = files.File("midi.m4a");
  media_tools::WriteBytes(path, mp4files::Build(m, t));
  const std::string out = exe.File("test_files/av/extract/stream1.raw");

  const Analysed a = Analyse(path, BTUI_AV_MP4_AUDIO, files.path());
  EXPECT_TRUE(Has(a.lines, "User Data Atom")) << Joined(a.lines);
  EXPECT_TRUE(Has(a.lines, "[Extracting Midi stream from <dir>/midi.m4a to stream1.raw]")) << Joined(a.lines);
  EXPECT_TRUE(Has(a.lines, "    (Midi data atom, size = 10)"));
  EXPECT_EQ(media_tools::ReadBytes(out), midi);
  EXPECT_FALSE(os::FileExists("stream1.raw"));  // nothing in the current folder

  // an existing file of that name stays as it is, and the report says so
  media_tools::WriteBytes(out, Bytes{'k', 'e', 'e', 'p'});
  const Analysed again = Analyse(path, BTUI_AV_MP4_AUDIO, files.path());
  EXPECT_EQ(media_tools::ReadBytes(out), (Bytes{'k', 'e', 'e', 'p'}));
  bool traced = false;
  for (const std::string& l : again.lines) traced |= l.find("exists - not overwritten") != std::string::npos;
  EXPECT_TRUE(traced) << Joined(again.lines);
  host::SetExecutableFolderForTest("");
}

}  // namespace
