// The playback module's file handling and routing against a recording stand-in of the routing
// API: play-list paths, moving through the list, opening files of each format from a temporary
// test_files tree (codec, frame length and rate, data start, codec comparison), finding a frame
// start, the route and sampling-code matrix, reset, pause and play.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb.h"
#include "host/btui_cfg.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;
// The recording functions below have no captures, so that they convert to plain function pointers,
// and they can only log through a namespace-scope variable. SetUp empties it; a test that checks
// more than one step clears it in between.
std::vector<std::string> g_calls;
std::string N(unsigned v) { return std::to_string(v); }

// SBC frames: sync, settings byte, bitpool, then a body without sync bytes.
Bytes Sbc(UINT8 settings, UINT8 bitpool, UINT16 len, int frames) {
  // `len` is the whole frame, header included, so it must be at least 3: a length of 119 gives 3
  // header bytes and 116 body bytes of 0x11, and the next sync byte sits exactly 119 bytes on.
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    b.insert(b.end(), {0x9C, settings, bitpool});
    b.resize(b.size() + len - 3, 0x11);
  }
  return b;
}
// `hdr` must hold exactly four bytes, since the body is sized as `len` minus 4. The filler 0x22
// can't be mistaken for the 0xFF that starts a header.
Bytes Mpeg(const Bytes& hdr, UINT16 len, int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    b.insert(b.end(), hdr.begin(), hdr.end());
    b.resize(b.size() + len - 4, 0x22);
  }
  return b;
}
Bytes Adts(UINT8 samp, UINT8 ch, UINT16 len, int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    // The 13-bit frame length, which counts the 7 header bytes, is spread over bytes 3 to 5. For
    // 300 that is 0 in byte 3, 37 (0x25) in byte 4, and 4 << 5 | 0x1F = 0x9F in byte 5. The
    // channel count is split too: its top bit ends byte 2 and its low two bits start byte 3.
    b.insert(b.end(), {0xFF, 0xF1, UINT8(0x40 | samp << 2 | ch >> 2), UINT8((ch & 3) << 6 | len >> 11),
                       UINT8(len >> 3), UINT8((len & 7) << 5 | 0x1F), 0xFC});
    b.resize(b.size() + len - 7, 0x33);
  }
  return b;
}
// An ID3v2 tag of `size` bytes after its 10-byte header.
Bytes Id3(UINT32 size) {
  // The size is stored seven bits to a byte, so no size byte has its top bit set. 1024 becomes 0,
  // 0, 8, 0 (8 * 128), and what follows the tag starts at 10 + 1024 = 1034.
  Bytes b = {'I', 'D', '3', 4, 0, 0, UINT8(size >> 21 & 0x7F), UINT8(size >> 14 & 0x7F), UINT8(size >> 7 & 0x7F),
             UINT8(size & 0x7F)};
  b.resize(10 + size, 0);
  return b;
}
// `a` is taken by value, so the caller's bytes stay as they are and calls can be nested.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The number ending each note is the frame length in bytes, rounded down: 144 * bit rate /
// sampling rate for MPEG-1, so 144 * 128000 / 44100 = 417, and 72 in place of 144 for the two
// lower versions, so 72 * 64000 / 22050 = 208. Mpeg() must be given the matching length, or the
// next header isn't where this one says.
const Bytes kMp3V1 = {0xFF, 0xFB, 0x90, 0x44};   // MPEG-1 128k 44.1k joint: 417
const Bytes kMp3V1b = {0xFF, 0xFB, 0xA0, 0x44};  // MPEG-1 160k 44.1k joint: 522
const Bytes kMp3V2 = {0xFF, 0xF3, 0x80, 0xC0};   // MPEG-2 64k 22.05k mono: 208
const Bytes kMp3V25 = {0xFF, 0xE3, 0x48, 0xC0};  // MPEG-2.5 32k 8k mono: 288
constexpr UINT8 kSbc44Js = 0xBD;                 // 44.1k, 16 blocks, joint, loudness, 8 sub-bands
// Differs from the value above only in the top two bits, the sampling rate, so a comparison of the
// two tests that field alone.
constexpr UINT8 kSbc48Js = 0xFD;

// Entries not set here stay null, so a test that reaches another routing call needs a recorder for
// it added here.
tBTAPP_DM_API RecordingApi() {
  tBTAPP_DM_API api = {};
  // The last argument has no name and isn't logged, so the expected strings hold six numbers, in
  // the order handle, source, local code, flags, Bluetooth code, second-route code.
  api.rt_set_audio_route = [](UINT16 h, UINT8 r, UINT8 b2, UINT8 f, UINT8 b4, UINT8 b5, UINT8) {
    g_calls.push_back("route " + N(h) + " " + N(r) + " " + N(b2) + " " + N(f) + " " + N(b4) + " " + N(b5));
  };
  api.rt_set_audio_codec = [](UINT16 h, UINT16 t, UINT32 a, UINT32 b, UINT32 c) {
    g_calls.push_back("codec " + N(h) + " " + N(t) + " " + N(a) + " " + N(b) + " " + N(c));
  };
  api.rt_set_audio_mixing = [](UINT16 h, UINT8 m, UINT8 s, UINT32 v, const UINT8*) {
    g_calls.push_back("mixing " + N(h) + " " + N(m) + " " + N(s) + " " + N(v));
  };
  // The callback is dropped and never run, so a test sees the state as it is while the switch is
  // still pending.
  api.switch_stack = [](UINT8 kind, tBTA_DM_SWITCH_CBACK*) { g_calls.push_back("switch " + N(kind)); };
  return api;
}

// The module works on global control blocks, so each test must start from cleared ones and must
// put the real routing table back when it ends.
class PlbApp : public ::testing::Test {
 protected:
  PlbApp() : root_("plb-app") {}
  void SetUp() override {
    btui_cfg_set_defaults();
    // Written after the defaults are set, so that the temporary folder is the root path the test
    // runs with.
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    std::memset(&btui_cb, 0, sizeof btui_cb);
    // Must follow the memset, which would zero it. 128 is the value the route strings below show
    // for a source that is off.
    btui_cb.route_source = 128;
    btapp_media_seam_reset();
    btapp_dm_api = RecordingApi();
    btapp_plb_cb = {};
    btapp_mix_cb = {};
    g_calls.clear();
  }
  void TearDown() override {
    // Close before the control block is cleared, as clearing it drops the pointer and the handle
    // would stay open.
    if (btapp_plb_cb.file.p_file != nullptr) std::fclose(btapp_plb_cb.file.p_file);
    btapp_plb_cb = {};
    btapp_dm_api_reset();
  }
  // Writes `data` as test_files/<folder>/<name> below the program folder.
  void Put(const std::string& folder, const std::string& name, const Bytes& data) {
    std::string dir = root_.path();
    for (const std::string part : {std::string("test_files"), folder}) {
      size_t start = 0;
      for (size_t slash; start <= part.size(); start = slash + 1) {
        slash = part.find('/', start);
        // Without this the last part would leave `slash` at npos, and slash + 1 would wrap to 0
        // and start the loop over without end.
        if (slash == std::string::npos) slash = part.size();
        dir += "/" + part.substr(start, slash - start);
        std::filesystem::create_directories(dir);
      }
    }
    // The stream is a temporary, so it's flushed and closed when this statement ends and the file
    // is complete before the module opens it.
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // Makes the play list hold one entry, current.
  static void Entry(UINT8 folder, UINT8 fmt, const char* name) {
    // Clearing the list also puts `cur` back to 0. The format code and codec bytes of the last
    // opened file aren't touched, which the codec comparison test relies on.
    btapp_plb_cb.list = {};
    btapp_plb_cb.list.count = 1;
    std::snprintf(btapp_plb_cb.list.ent[0].name, BTAPP_PLB_NAME_LEN, "%s", name);
    btapp_plb_cb.list.ent[0].folder = folder;
    btapp_plb_cb.list.ent[0].av_fmt = fmt;
  }

  testsupport::TempFolder root_;
};

TEST_F(PlbApp, PlayFilePathsOfEachFolderKindAndFormat) {
  struct Row {
    UINT8 folder;
    UINT8 fmt;
    const char* name;
    const char* path;  // below the program folder, null for none
  };
  // The null rows cover a folder and a format outside the known ones, names that would climb out
  // of the folder with either kind of slash, and an empty name. A space inside a name is allowed.
  const Row rows[] = {
      {BTAPP_PLB_DIR_FM, BTAPP_PLB_AV_FMT_SBC, "a", "\\test_files\\fm\\a.sbc"},
      {BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_MP3, "b", "\\test_files\\av\\b.mp3"},
      {BTAPP_PLB_DIR_SBC, BTAPP_PLB_AV_FMT_M4A, "c", "\\test_files\\playback\\sbc\\c.m4a"},
      {BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_AAC, "d e", "\\test_files\\playback\\mp3\\d e.aac"},
      {BTAPP_PLB_DIR_MP2, BTAPP_PLB_AV_FMT_MP3, "f", "\\test_files\\playback\\mp2\\f.mp3"},
      {BTAPP_PLB_DIR_MP2_5, BTAPP_PLB_AV_FMT_MP3, "g", "\\test_files\\playback\\mp2_5\\g.mp3"},
      {6, BTAPP_PLB_AV_FMT_MP3, "h", nullptr},
      {BTAPP_PLB_DIR_MP3, 12, "i", nullptr},
      {BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "..\\..\\x", nullptr},
      {BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "../x", nullptr},
      {BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Entry(r.folder, r.fmt, r.name);
    const char* p = btapp_plb_get_playfile_name();
    if (r.path == nullptr) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::string(p), root_.path() + r.path);
    }
  }
  // A name filling all 33 bytes has no end; an index past the list has no entry.
  Entry(BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "x");
  // Overwrites the terminator as well, so the module has to stop at the field's length instead of
  // reading on into the next field.
  std::memset(btapp_plb_cb.list.ent[0].name, 'n', BTAPP_PLB_NAME_LEN);
  EXPECT_EQ(btapp_plb_get_playfile_name(), nullptr);
  Entry(BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "x");
  // With one entry, index 1 is the first that's out of range.
  btapp_plb_cb.list.cur = 1;
  EXPECT_EQ(btapp_plb_get_playfile_name(), nullptr);
}

TEST_F(PlbApp, NextFileWrapsWhenTheListRepeats) {
  struct Row {
    UINT8 count, cur, repeat;
    BOOLEAN more;
    UINT8 next;
  };
  // At the end of the list the index goes back to 0 whether or not the list repeats; only the
  // result differs. An empty list gives FALSE even with repeat on, and a single repeating entry is
  // its own successor.
  const Row rows[] = {{3, 0, 1, TRUE, 1}, {3, 2, 1, TRUE, 0}, {3, 2, 0, FALSE, 0}, {0, 0, 1, FALSE, 0},
                      {1, 0, 1, TRUE, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(N(r.count) + " " + N(r.cur) + " " + N(r.repeat));
    btapp_plb_cb.list.count = r.count;
    btapp_plb_cb.list.cur = r.cur;
    btui_cfg.playback_repeat_list = r.repeat;
    EXPECT_EQ(btapp_plb_move_to_next_file(), r.more);
    EXPECT_EQ(btapp_plb_cb.list.cur, r.next);
  }
}

// One row per file: it is written, made current and opened, then the control block is checked
// against the row. Rows with FALSE leave out the remaining values, since nothing after the failed
// open is compared.
TEST_F(PlbApp, OpeningFilesOfEachFormat) {
  struct Row {
    const char* what;
    UINT8 folder;
    UINT8 fmt;
    Bytes data;
    UINT8 aac_samp;  // the configured AAC sampling index
    BOOLEAN ok;
    UINT16 code;
    UINT16 frame_len;
    UINT16 fps;
    UINT32 data_start;
    UINT8 samp_code;
    Bytes cfg;  // the first configuration bytes (SBC: the bitpool is the encoder's own choice)
  };
  // Rates are rounded down: 44100 / 128 samples gives 344 SBC frames, 44100 / 1152 gives 38 and
  // 8000 / 576 gives 13. The MPEG configuration starts with channel mode, rate index and bit-rate
  // index, so 0x90 0x44 reads as 1, 0, 9. The AAC headers say index 4 (44.1k), yet code 4 (48k) is
  // expected because the configured index 3 decides. The overlong tag claims 31 * 128 + 32 = 4000
  // bytes in a file of 844.
  const Row rows[] = {
      {"SBC 44.1k joint bitpool 53", BTAPP_PLB_DIR_SBC, BTAPP_PLB_AV_FMT_SBC, Sbc(kSbc44Js, 53, 119, 4), 3, TRUE,
       BTAPP_PLB_FMT_SBC, 119, 344, 0, 3, {2, 3, 3, 1, 0}},
      {"MP3 after a 1,024-byte tag", BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, Cat(Id3(1024), Mpeg(kMp3V1, 417, 3)), 3,
       TRUE, BTAPP_PLB_FMT_MP3_V1, 417, 38, 1034, 3, {1, 0, 9}},
      {"MPEG-2 without a tag", BTAPP_PLB_DIR_MP2, BTAPP_PLB_AV_FMT_MP3, Mpeg(kMp3V2, 208, 3), 3, TRUE,
       BTAPP_PLB_FMT_MP3_V2, 208, 38, 0, 7, {3, 0, 8}},
      {"MPEG-2.5 8k", BTAPP_PLB_DIR_MP2_5, BTAPP_PLB_AV_FMT_MP3, Mpeg(kMp3V25, 288, 3), 3, TRUE,
       BTAPP_PLB_FMT_MP3_V25, 288, 13, 0, 0, {3, 2, 4}},
      {"AAC stereo, configured 48k", BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_AAC, Adts(4, 2, 300, 3), 3, TRUE,
       BTAPP_PLB_FMT_AAC, 4096, 0, 0, 4, {}},
      {"AAC mono, configured 8k", BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_AAC, Adts(4, 1, 300, 3), 11, TRUE,
       BTAPP_PLB_FMT_AAC, 2048, 0, 0, 0, {}},
      {"AAC with a configured index out of range", BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_AAC, Adts(4, 2, 300, 3), 2,
       FALSE},
      {"AAC without sync", BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_AAC, Bytes(100, 0x55), 3, FALSE},
      {"SBC without sync", BTAPP_PLB_DIR_SBC, BTAPP_PLB_AV_FMT_SBC, Bytes(100, 0x55), 3, FALSE},
      {"SBC of two bytes", BTAPP_PLB_DIR_SBC, BTAPP_PLB_AV_FMT_SBC, Bytes{0x9C, kSbc44Js}, 3, FALSE},
      {"MP3 with a reserved bit rate", BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, Mpeg({0xFF, 0xFB, 0xF0, 0x44}, 400, 2),
       3, FALSE},
      {"MP3 tag longer than the file", BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3,
       Cat(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0x1F, 0x20}, Mpeg(kMp3V1, 417, 2)), 3, FALSE},
      {"MP3 tag with nothing after it", BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, Id3(100), 3, FALSE},
      {"M4A is not played from a file", BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_M4A, Bytes(100, 0), 3, FALSE},
  };
  // Indexed by the folder constants, and the table below by the format constants; the empty
  // strings fill format numbers that no row uses. A changed constant needs both tables changed.
  const char* kFolders[] = {"fm", "av", "playback/sbc", "playback/mp3", "playback/mp2", "playback/mp2_5"};
  const char* kExt[] = {"", "", "", "", "", "", "", "", "", "sbc", "mp3", "m4a", "", "aac"};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "f" + N(n++);
    Put(kFolders[r.folder], name + "." + kExt[r.fmt], r.data);
    Entry(r.folder, r.fmt, name.c_str());
    btapp_plb_cb.aac_cfg.samp_idx = r.aac_samp;
    // A leftover value, so that the check for 0 further down shows that opening clears it.
    btapp_plb_cb.file.zeros_sent = 7;
    ASSERT_EQ(btapp_plb_open_file(), r.ok);
    if (!r.ok) {
      // The first refused row comes after one that left a file open, so this also shows that a
      // failed open doesn't keep the earlier pointer.
      EXPECT_EQ(btapp_plb_cb.file.p_file, nullptr);
      continue;
    }
    ASSERT_NE(btapp_plb_cb.file.p_file, nullptr);
    EXPECT_EQ(btapp_plb_cb.fmt_code, r.code);
    EXPECT_EQ(btapp_plb_cb.frame_len, r.frame_len);
    EXPECT_EQ(btapp_plb_cb.frames_per_sec, r.fps);
    EXPECT_EQ(btapp_plb_cb.file.end, r.data.size());
    EXPECT_EQ(btapp_plb_cb.file.data_start, r.data_start);
    EXPECT_EQ(btapp_plb_cb.file.pos, r.data_start);
    EXPECT_EQ(btapp_plb_cb.file.zeros_sent, 0u);
    EXPECT_EQ(btapp_plb_file_samp_code(), r.samp_code);
    EXPECT_EQ(Bytes(btapp_plb_cb.codec_cfg, btapp_plb_cb.codec_cfg + r.cfg.size()), r.cfg);
    // The first burst starts at the data start.
    UINT8 first[4];
    ASSERT_EQ(btapp_plb_get_burst_size(4), 4u);
    // For the tagged MP3 these are bytes 1034 to 1037, FF FB 90 44, and not the "ID3" at the start
    // of the file.
    btapp_plb_fill_burst_data(first, 4);
    EXPECT_EQ(Bytes(first, first + 4), Bytes(r.data.begin() + r.data_start, r.data.begin() + r.data_start + 4));
  }
  // A missing file.
  Entry(BTAPP_PLB_DIR_MP3, BTAPP_PLB_AV_FMT_MP3, "missing");
  EXPECT_FALSE(btapp_plb_open_file());
  EXPECT_EQ(btapp_plb_cb.file.p_file, nullptr);
}

TEST_F(PlbApp, CodecChangeBetweenFilesIgnoresTheBitpool) {
  struct Row {
    const char* what;
    UINT8 fmt_a;
    Bytes a;
    UINT8 fmt_b;
    Bytes b;
    BOOLEAN compare;
    BOOLEAN changed;
  };
  const UINT8 kSbcFmt = BTAPP_PLB_AV_FMT_SBC;
  const UINT8 kMp3Fmt = BTAPP_PLB_AV_FMT_MP3;
  const UINT8 kAacFmt = BTAPP_PLB_AV_FMT_AAC;
  // Going from bitpool 53 to 35 shortens the SBC frame from 119 to 83 bytes but isn't a codec
  // change, while another MPEG bit rate is (index 9 against 10). The AAC pair with frames of 300
  // and 200 bytes counts as the same. The last row changes format, but with comparing off the flag
  // must stay FALSE.
  const Row rows[] = {
      {"SBC bitpool only", kSbcFmt, Sbc(kSbc44Js, 53, 119, 2), kSbcFmt, Sbc(kSbc44Js, 35, 83, 2), TRUE, FALSE},
      {"SBC sampling rate", kSbcFmt, Sbc(kSbc44Js, 53, 119, 2), kSbcFmt, Sbc(kSbc48Js, 53, 119, 2), TRUE, TRUE},
      {"SBC sub-bands", kSbcFmt, Sbc(kSbc44Js, 53, 119, 2), kSbcFmt, Sbc(0xBC, 53, 115, 2), TRUE, TRUE},
      {"MPEG-1 then MPEG-2", kMp3Fmt, Mpeg(kMp3V1, 417, 2), kMp3Fmt, Mpeg(kMp3V2, 208, 2), TRUE, TRUE},
      {"MPEG-1 bit rate", kMp3Fmt, Mpeg(kMp3V1, 417, 2), kMp3Fmt, Mpeg(kMp3V1b, 522, 2), TRUE, TRUE},
      {"the same MPEG-1", kMp3Fmt, Mpeg(kMp3V1, 417, 2), kMp3Fmt, Mpeg(kMp3V1, 417, 3), TRUE, FALSE},
      {"SBC then MP3", kSbcFmt, Sbc(kSbc44Js, 53, 119, 2), kMp3Fmt, Mpeg(kMp3V1, 417, 2), TRUE, TRUE},
      {"AAC channels", kAacFmt, Adts(4, 2, 300, 2), kAacFmt, Adts(4, 1, 300, 2), TRUE, TRUE},
      {"AAC the same", kAacFmt, Adts(4, 2, 300, 2), kAacFmt, Adts(4, 2, 200, 2), TRUE, FALSE},
      {"not compared", kSbcFmt, Sbc(kSbc44Js, 53, 119, 2), kMp3Fmt, Mpeg(kMp3V1, 417, 2), FALSE, FALSE},
  };
  const char* kExt[] = {"", "", "", "", "", "", "", "", "", "sbc", "mp3", "m4a", "", "aac"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Put("av", std::string("a.") + kExt[r.fmt_a], r.a);
    Put("av", std::string("b.") + kExt[r.fmt_b], r.b);
    btapp_plb_cb = {};
    // AAC opens only with a usable configured index; 2, for one, is refused in the test above.
    btapp_plb_cb.aac_cfg.samp_idx = 3;
    btapp_plb_cb.compare_codec = r.compare;
    Entry(BTAPP_PLB_DIR_AV, r.fmt_a, "a");
    ASSERT_TRUE(btapp_plb_open_file());
    // The first open may set the flag against the cleared control block. Only the result of the
    // second open counts.
    btapp_plb_cb.codec_changed = FALSE;
    Entry(BTAPP_PLB_DIR_AV, r.fmt_b, "b");
    ASSERT_TRUE(btapp_plb_open_file());
    EXPECT_EQ(btapp_plb_cb.codec_changed, r.changed);
  }
  // The comparison byte by byte: SBC only by its first five bytes (the bitpool, byte 5, and what
  // follows may differ), MPEG by all twelve.
  struct Byte {
    UINT16 code;
    int at;
    BOOLEAN changed;
  };
  const Byte bytes[] = {{BTAPP_PLB_FMT_SBC, 0, TRUE},     {BTAPP_PLB_FMT_SBC, 4, TRUE},
                        {BTAPP_PLB_FMT_SBC, 5, FALSE},    {BTAPP_PLB_FMT_SBC, 11, FALSE},
                        {BTAPP_PLB_FMT_MP3_V1, 5, TRUE},  {BTAPP_PLB_FMT_MP3_V2, 11, TRUE}};
  for (const Byte& b : bytes) {
    SCOPED_TRACE(N(b.code) + "/" + N(b.at));
    // The current configuration is now all zeros, and `prev` below differs from it in just one
    // byte. Format code and AAC header are the same on both sides, so that byte alone decides the
    // result.
    btapp_plb_cb = {};
    btapp_plb_cb.fmt_code = b.code;
    UINT8 prev[BTAPP_PLB_CODEC_CFG_LEN] = {};
    prev[b.at] = 1;
    const tBTAPP_PLB_AAC_HDR aac = {};
    EXPECT_EQ(btapp_plb_codec_changed(b.code, prev, &aac), b.changed);
  }
}

TEST_F(PlbApp, FrameStartIsConfirmedByTheNextHeader) {
  struct Row {
    const char* what;
    UINT8 fmt;
    Bytes data;
    UINT32 offset;
    // 0 stands for no frame found, which is why the rows search from offsets above 0.
    UINT32 found;
  };
  const UINT8 kSbcFmt = BTAPP_PLB_AV_FMT_SBC;
  const UINT8 kMp3Fmt = BTAPP_PLB_AV_FMT_MP3;
  const UINT8 kAacFmt = BTAPP_PLB_AV_FMT_AAC;
  // A lone sync word with nothing one frame further, then the frames.
  const Bytes sbc_fake = Cat(Bytes{0x9C, kSbc44Js, 53}, Bytes(47, 0x11));
  // A frame counts only if another header follows it. In the cut-short row the frame at 417 is
  // whole, but offset 834 holds 0x22, so the answer is 0. Other results add up from the parts: 417
  // + 5 = 422 past the stray bytes, 300 + 13 = 313 past the noise, and 419 rounds up to the next
  // MPEG-2 frame at 624.
  const Row rows[] = {
      {"SBC at a frame start", kSbcFmt, Sbc(kSbc44Js, 53, 119, 5), 119, 119},
      {"SBC past a lone sync word", kSbcFmt, Cat(Sbc(kSbc44Js, 53, 119, 1), Cat(sbc_fake, Sbc(kSbc44Js, 53, 119, 5))),
       119, 169},
      {"SBC from the middle of a frame", kSbcFmt, Sbc(kSbc44Js, 53, 119, 5), 5, 119},
      {"MP3 past bytes that are no header", kMp3Fmt, Cat(Mpeg(kMp3V1, 417, 1), Cat(Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x12},
                                                                                  Mpeg(kMp3V1, 417, 4))),
       1, 422},
      {"MP3 with a last frame cut short", kMp3Fmt, Cat(Mpeg(kMp3V1, 417, 2), Bytes(100, 0x22)), 417, 0},
      {"MPEG-2 frames", kMp3Fmt, Mpeg(kMp3V2, 208, 6), 208 * 2 + 3, 208 * 3},
      {"AAC past noise", kAacFmt, Cat(Adts(4, 2, 300, 1), Cat(Bytes(13, 0xFF), Adts(4, 2, 300, 4))), 300, 313},
      {"nothing but noise", kMp3Fmt, Cat(Mpeg(kMp3V1, 417, 1), Bytes(3000, 0xFF)), 1, 0},
      {"an offset past the end", kMp3Fmt, Mpeg(kMp3V1, 417, 2), 5000, 0},
  };
  const char* kExt[] = {"", "", "", "", "", "", "", "", "", "sbc", "mp3", "m4a", "", "aac"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Put("av", std::string("s.") + kExt[r.fmt], r.data);
    btapp_plb_cb.aac_cfg.samp_idx = 3;
    Entry(BTAPP_PLB_DIR_AV, r.fmt, "s");
    ASSERT_TRUE(btapp_plb_open_file());
    // An arbitrary position, unlike any offset searched, so that a search that moves the file
    // without restoring it shows up.
    std::fseek(btapp_plb_cb.file.p_file, 10, SEEK_SET);
    EXPECT_EQ(btapp_plb_find_frame_start(r.offset), r.found);
    EXPECT_EQ(std::ftell(btapp_plb_cb.file.p_file), 10);  // the read position is kept
  }
  btapp_plb_cb.fmt_code = 0;
  EXPECT_EQ(btapp_plb_find_frame_start(0), 0u);
}

TEST_F(PlbApp, SamplingCodesOfEachCodec) {
  struct Row {
    UINT16 code;
    UINT8 idx;  // SBC and MPEG: configuration index; AAC: sampling-frequency index
    UINT8 samp;
  };
  // Each codec numbers its rates in its own way, and the result is one shared code: 0 is 8k, 1 is
  // 16k, 2 is 32k, 3 is 44.1k, 4 is 48k, 5 is 11.025k, 6 is 12k, 7 is 22.05k, 8 is 24k, and 255 is
  // none. So 44.1k is index 2 in SBC, 0 in MPEG-1 and 4 in AAC, and gives 3 each time.
  const Row rows[] = {
      {BTAPP_PLB_FMT_SBC, 0, 1},       {BTAPP_PLB_FMT_SBC, 1, 2},       {BTAPP_PLB_FMT_SBC, 2, 3},
      {BTAPP_PLB_FMT_SBC, 3, 4},       {BTAPP_PLB_FMT_SBC, 4, 255},     {BTAPP_PLB_FMT_MP3_V1, 0, 3},
      {BTAPP_PLB_FMT_MP3_V1, 1, 4},    {BTAPP_PLB_FMT_MP3_V1, 2, 2},    {BTAPP_PLB_FMT_MP3_V1, 3, 255},
      {BTAPP_PLB_FMT_MP3_V2, 0, 7},    {BTAPP_PLB_FMT_MP3_V2, 1, 8},    {BTAPP_PLB_FMT_MP3_V2, 2, 1},
      {BTAPP_PLB_FMT_MP3_V25, 0, 5},   {BTAPP_PLB_FMT_MP3_V25, 1, 6},   {BTAPP_PLB_FMT_MP3_V25, 2, 0},
      {BTAPP_PLB_FMT_AAC, 2, 255},     {BTAPP_PLB_FMT_AAC, 3, 4},       {BTAPP_PLB_FMT_AAC, 4, 3},
      {BTAPP_PLB_FMT_AAC, 5, 2},       {BTAPP_PLB_FMT_AAC, 6, 8},       {BTAPP_PLB_FMT_AAC, 7, 7},
      {BTAPP_PLB_FMT_AAC, 8, 1},       {BTAPP_PLB_FMT_AAC, 9, 6},       {BTAPP_PLB_FMT_AAC_VBR, 10, 5},
      {BTAPP_PLB_FMT_AAC_VBR, 11, 0},  {BTAPP_PLB_FMT_AAC_VBR, 12, 255}, {0, 0, 255},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(N(r.code) + "/" + N(r.idx));
    btapp_plb_cb = {};
    btapp_plb_cb.fmt_code = r.code;
    // SBC keeps its rate index in the first configuration byte; MPEG keeps the channel mode there
    // and the rate index in the second.
    btapp_plb_cb.codec_cfg[r.code == BTAPP_PLB_FMT_SBC ? 0 : 1] = r.idx;
    btapp_plb_cb.aac_cfg.samp_idx = r.idx;
    EXPECT_EQ(btapp_plb_file_samp_code(), r.samp);
  }
}

TEST_F(PlbApp, RouteMatrix) {
  struct Row {
    const char* what;
    UINT8 out_type;
    UINT8 route;
    UINT8 state;
    // The device manager's mapping: source 16 -> 3, 2 -> 1, 1 -> 2, other -> 128 (off); flags
    // 0x20 -> 0x02, 0x08 -> 0x01, 0x02 -> 0x20.
    const char* call;  // "route handle source local flags bt route2"
  };
  // The file: MPEG-2 at 24 kHz (code 8); stored codes 4 (route-out type 1) and 6 (route 2).
  const Row rows[] = {
      {"local playback", 0, 32, BTAPP_PLB_ROUTE_PLAY, "route 9 3 8 2 255 255"},
      {"route-out type 1 over Bluetooth", 1, 8, BTAPP_PLB_ROUTE_PLAY, "route 9 1 4 1 8 255"},
      {"route-out type 2 on route 2", 2, 2, BTAPP_PLB_ROUTE_PLAY, "route 9 2 255 32 255 6"},
      {"route-out type 0 on route 2", 0, 2, BTAPP_PLB_ROUTE_PLAY, "route 9 3 8 32 255 6"},
      {"an unknown route-out type", 3, 32, BTAPP_PLB_ROUTE_PLAY, "route 9 128 255 2 255 255"},
      {"paused", 0, 8, BTAPP_PLB_ROUTE_PAUSE, "route 9 3 255 0 255 255"},
      {"paused, route-out type 2", 2, 2, BTAPP_PLB_ROUTE_PAUSE, "route 9 2 255 0 255 255"},
      {"off", 1, 8, BTAPP_PLB_ROUTE_OFF, "route 9 128 255 0 255 255"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btapp_plb_cb = {};
    btapp_plb_cb.rt_handle = 9;
    btapp_plb_cb.fmt_code = BTAPP_PLB_FMT_MP3_V2;
    // Rate index 1 in MPEG-2 is 24 kHz, code 8. With 4 and 6 stored below, all three codes differ,
    // so one put in the wrong place shows in the string.
    btapp_plb_cb.codec_cfg[1] = 1;
    btapp_plb_cb.samp_code_out = 4;
    btapp_plb_cb.samp_code_route2 = 6;
    btapp_plb_cb.route_out_type = r.out_type;
    btapp_plb_cb.route = r.route;
    g_calls.clear();
    btapp_plb_route_audio(r.state);
    // Comparing the whole log also checks that exactly one routing call is made.
    EXPECT_EQ(g_calls, std::vector<std::string>{r.call});
  }
}

TEST_F(PlbApp, ResetKeepsTheSettingsAndClosesTheFile) {
  Put("av", "r.mp3", Mpeg(kMp3V1, 417, 3));
  Entry(BTAPP_PLB_DIR_AV, BTAPP_PLB_AV_FMT_MP3, "r");
  btapp_plb_cb.rt_handle = 4;
  btapp_plb_cb.route = 32;
  btapp_plb_cb.route_out_type = 1;
  btapp_plb_cb.samp_code_out = 5;
  btapp_plb_cb.compare_codec = TRUE;
  ASSERT_TRUE(btapp_plb_open_file());
  btapp_plb_cb.playing = TRUE;
  btapp_plb_cb.burst_started = TRUE;
  btapp_plb_cb.file.zeros_sent = 10;
  // Makes the reset end a running mix as well, which adds the mixing call to the log.
  btapp_mix_cb.mixing = TRUE;
  btapp_plb_reset();
  // The order counts: mixing is switched off before the route. The source is 128 although the
  // route-out type is 1, as in the "off" row of the route matrix.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"mixing 4 0 255 0", "route 4 128 255 0 255 255"}));
  EXPECT_FALSE(btapp_mix_cb.mixing);
  const tBTAPP_PLB_CB& cb = btapp_plb_cb;
  EXPECT_EQ(cb.file.p_file, nullptr);
  EXPECT_EQ(cb.file.end, 0u);
  EXPECT_EQ(cb.file.zeros_sent, 0u);
  EXPECT_FALSE(cb.playing);
  EXPECT_FALSE(cb.burst_started);
  EXPECT_EQ(cb.rt_handle, 4);
  EXPECT_EQ(cb.route_out_type, 1);
  EXPECT_EQ(cb.samp_code_out, 5);
  // Format and configuration outlive the reset, so the next file opened can still be compared with
  // this one. The 9 is the bit-rate index from header byte 0x90.
  EXPECT_EQ(cb.fmt_code, BTAPP_PLB_FMT_MP3_V1);
  EXPECT_EQ(cb.codec_cfg[2], 9);
  EXPECT_EQ(cb.list.count, 1);
  EXPECT_STREQ(cb.list.ent[0].name, "r");
  EXPECT_TRUE(cb.compare_codec);
}

TEST_F(PlbApp, PauseAndPlayOnALocalRouteAndOverBluetooth) {
  btapp_plb_cb.rt_handle = 2;
  btapp_plb_cb.route = 32;
  // No file is opened here: routing needs only the format code and the configuration. The zeroed
  // rate index means 44.1k for MPEG-1, hence code 3 as the third number of the play call.
  btapp_plb_cb.fmt_code = BTAPP_PLB_FMT_MP3_V1;
  btapp_plb_play();
  btapp_plb_pause();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"route 2 3 3 2 255 255", "route 2 3 255 0 255 255"}));
  EXPECT_TRUE(btapp_plb_cb.paused);
  EXPECT_FALSE(btapp_plb_cb.playing);
  // Over Bluetooth the start waits for the switch to the lite stack.
  g_calls.clear();
  btapp_plb_cb.route = BTAPP_PLB_ROUTE_BT;
  btapp_plb_play();
  // No route call may appear yet. The recorder never reports the switch as done, so the request
  // stays marked in `switch_state`, while the paused flag is already cleared.
  EXPECT_EQ(g_calls, std::vector<std::string>{"switch " + N(BTAPP_DM_SWITCH_TO_BTC)});
  EXPECT_TRUE(btui_cb.switch_state[BTAPP_DM_RESUME_STREAM]);
  EXPECT_FALSE(btapp_plb_cb.paused);
}

}  // namespace
