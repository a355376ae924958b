// The lite-stack sync record: the record of op 0 byte for byte (list, open block with its pointer
// slots zero, the SBC item's position), what the other op codes send, the platform stub's failure,
// and the SBC, MPEG and WAV modules resuming at the byte where their position was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_m12.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sbc.h"
#include "app/media/btui_av_sync.h"
#include "app/media/btui_av_wav.h"
#include "app/media/btui_codec.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_rc.h"
#include "codec/mpa/mpa_frame.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;

std::vector<Bytes> g_sent;
BOOLEAN g_send_result = TRUE;

void CloseModules() {
  btui_av_sbc_close();
  btui_av_m12_close();
  btui_av_wav_close();
}

// `count` SBC frames of 119 bytes (44.1 kHz joint stereo, bitpool 53), each filled with its number.
Bytes SbcFile(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes f(119, static_cast<UINT8>(i));
    f[0] = 0x9C;
    f[1] = 0xBD;
    f[2] = 53;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// `count` MPEG-1 layer III 128 kbit/s 44.1 kHz frames (417 bytes), each filled with its number.
Bytes Mp3File(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes f(417, static_cast<UINT8>(i));
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x44;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

void Put16(Bytes& b, UINT32 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}
void Put32(Bytes& b, UINT32 v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A PCM WAV file of `frames` sample frames whose bytes count up, and a chunk after the data that
// must not be streamed.
Bytes WavFile(UINT32 rate, UINT16 channels, UINT16 bits, UINT32 frames) {
  const UINT32 len = frames * channels * bits / 8;
  Bytes b = {'R', 'I', 'F', 'F'};
  Put32(b, 36 + len + 408);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<UINT8>(c));
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * channels * bits / 8);
  Put16(b, channels * bits / 8);
  Put16(b, bits);
  for (char c : std::string("data")) b.push_back(static_cast<UINT8>(c));
  Put32(b, len);
  for (UINT32 i = 0; i < len; ++i) b.push_back(static_cast<UINT8>(i * 13 + (i >> 8)));
  for (char c : std::string("LIST")) b.push_back(static_cast<UINT8>(c));
  Put32(b, 400);
  b.resize(b.size() + 400, 0x55);
  return b;
}

class MediaSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    btui_codec_reset();
    CloseModules();
    std::memset(&btui_av_list, 0, sizeof btui_av_list);
    std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
    std::memset(&btui_av_sync_msg, 0, sizeof btui_av_sync_msg);
    btapp_rc_cb.cur_play_idx = 0;
    btui_cfg.av_included = 0;
    btui_cfg.av_use_player = 0;
    btui_cfg.av_repeat_list = 1;
    btui_cfg.av_channel_mode = 3;
    g_sent.clear();
    g_send_result = TRUE;
    btui_av_calls.platform_send = [](UINT16 len, const UINT8* p) -> BOOLEAN {
      g_sent.emplace_back(p, p + len);
      return g_send_result;
    };
    codec_fixture::InitOpen(&open_, kOffset, 672, kPool);
  }
  void TearDown() override {
    CloseModules();
    btui_av_file_cb.p_if = nullptr;
    Drain(0);
    btui_codec_reset();
    btui_av_calls_reset();
    GKI_shutdown();
  }

  std::string Write(const char* name, const Bytes& data) {
    const std::string path = dir_.File(name);
    media_tools::WriteBytes(path, data);
    return path;
  }

  // The payload bytes queued so far after a payload header of `hdr` bytes.
  Bytes Drain(UINT16 hdr) {
    Bytes out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      if (p->len > hdr) out.insert(out.end(), d + hdr, d + p->len);
      GKI_freebuf(p);
    }
    return out;
  }

  void OpenSbc(const std::string& path) {
    UINT8 info[10];
    ASSERT_EQ(btui_av_sbc_read_cfg(path.c_str(), info), 0);
    std::memcpy(open_.cur_codec_info, info, sizeof info);
    std::memcpy(open_.peer_codec_info, info, sizeof info);
    btui_av_sbc_open(&open_, info);
    UINT32 ms;
    btui_av_sbc_time(&ms);
  }
  void OpenM12(const std::string& path) {
    UINT8 info[10];
    ASSERT_EQ(btui_av_m12_read_cfg(path.c_str(), info), 0);
    std::memcpy(open_.cur_codec_info, info, sizeof info);
    std::memcpy(open_.peer_codec_info, info, sizeof info);
    btui_av_m12_open(&open_, info);
    UINT32 ms;
    btui_av_m12_time(&ms);
  }
  void OpenWav(const std::string& path) {
    UINT8 info[10] = {};
    ASSERT_EQ(btui_av_wav_read_cfg(path.c_str(), info), 0);
    btui_av_wav_cb.is_open = 1;  // bound to a stream, as open leaves it (without its thread)
  }

  testsupport::TempFolder dir_{"media-sync"};
  tBTUI_AV_OPEN open_{};
};

// Op 0 with an SBC item: the list, the open block (pointer slots 0), the settings, the stream count
// and the module's position, byte for byte; then file play is closed and the stub's TRUE is a
// failure.
TEST_F(MediaSyncTest, GoldenRecordOfOpZero) {
  const std::string path = Write("song.sbc", SbcFile(400));
  std::snprintf(btui_av_list.files[0].name, BTUI_AV_NAME_FIELD, "song");
  btui_av_list.files[0].av_fmt = 0x09;
  std::snprintf(btui_av_list.files[1].name, BTUI_AV_NAME_FIELD, "clip");
  btui_av_list.files[1].av_fmt = 0x0A;
  btui_av_list.play_order[0] = 1;
  btui_av_list.play_order[1] = 0;
  btapp_rc_cb.play_count = 2;
  btapp_rc_cb.cur_play_idx = 1;
  btui_av_cb.audio_open_cnt = 1;
  btui_codec_update_busy_level(4);

  OpenSbc(path);
  btui_av_file_cb.p_if = &btui_av_sbc_if;
  Bytes sent;
  for (int i = 0; i < 3; ++i) {
    btui_av_sbc_tmr_cback();
    const Bytes b = Drain(1);
    sent.insert(sent.end(), b.begin(), b.end());
  }
  ASSERT_FALSE(sent.empty());
  const UINT8 carried = btui_av_sbc_cb.fr_carried;
  const UINT32 drift = btui_av_sbc_cb.drift, extra = btui_av_sbc_cb.extra;

  tBTUI_AV_OPEN& o = btui_av_file_cb.open;
  o = {};
  o.p_cback = [](UINT8) {};
  o.line_speed_normal = 229;
  o.line_speed_busy = 166;
  o.line_speed_swamped = 128;
  o.offset = 0x18;
  o.mtu = 672;
  o.pool_id = 3;
  o.q_limit = 10;
  o.cur_cie.sbc = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
  const UINT8 cur_info[10] = {6, 0, 0, 0x21, 0x15, 2, 53};
  std::memcpy(o.cur_codec_info, cur_info, 10);
  GKI_init_queue(&o.out_q);
  GKI_enqueue(&o.out_q, GKI_getpoolbuf(kPool));  // a queued packet: its address must not travel
  o.tick_period_ms = 15;
  const UINT8 peer_info[10] = {6, 0, 0, 0xFF, 0xFF, 2, 53};
  std::memcpy(o.peer_codec_info, peer_info, 10);
  o.peer_cie.sbc = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 53, 2};
  o.recfg_state = 3;
  o.started = 1;
  o.app_tick_us = 0x12345678;

  TraceLines traces;
  EXPECT_EQ(btui_av_send_sync_request(BTUI_AV_SYNC_OP_TO_LITE), TRUE);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_av_send_sync_request failed"), t.end());
  ASSERT_EQ(g_sent.size(), 1u);
  const Bytes& r = g_sent[0];
  ASSERT_EQ(r.size(), 7864u);

  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 4);
  const std::string folder = btui_av_folder();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[2])), folder);
  EXPECT_EQ(r[515], 1);
  EXPECT_EQ(r[516], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[715])), "song");
  EXPECT_EQ(r[715 + 33], 0x09);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[715 + 34])), "clip");
  EXPECT_EQ(r[715 + 34 + 33], 0x0A);
  EXPECT_EQ(r[7515], 2);
  EXPECT_EQ(r[7516], 1);

  const Bytes open_block = {
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // call-out fields, callback
      0xE5, 0x00, 0xA6, 0x00, 0x80, 0x00, 0x18, 0x00, 0xA0, 0x02, 0x03, 0x0A,  // speeds, offset, MTU, pool, limit
      0,    0,    0,    0,                                                     // not used
      0x20, 0x01, 0x10, 0x04, 0x01, 0x35, 0x02, 0,    0,    0,    0,    0,     // current element
      0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35, 0,    0,    0,                 // current codec information
      0,    0,                                                                 // not used
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // out queue: no buffers travel
      0x0F, 0x00, 0x00, 0x00,                                                  // tick period
      0x06, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35, 0,    0,    0,                 // peer codec information
      0,    0,                                                                 // not used
      0xF0, 0x0F, 0xF0, 0x0C, 0x03, 0x35, 0x02, 0,    0,    0,    0,    0,     // peer element
      0x03, 0x01, 0,    0,    0x78, 0x56, 0x34, 0x12,                          // reconfiguration, started, tick
  };
  ASSERT_EQ(open_block.size(), 100u);
  EXPECT_EQ(Bytes(r.begin() + 7520, r.begin() + 7620), open_block);
  EXPECT_EQ(r[7620], 0);
  EXPECT_EQ(r[7621], 1);
  EXPECT_EQ(r[7622], 3);

  // The module's tick state and the byte of the next frame: every frame sent before it.
  EXPECT_EQ(r[7832], carried);
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | r[at + i];
    return v;
  };
  EXPECT_EQ(le(7836, 4), drift);
  EXPECT_EQ(le(7840, 4), extra);
  EXPECT_EQ(le(7848, 8), sent.size());
  EXPECT_EQ(sent.size() % 119, 0u);
  EXPECT_EQ(r[7856], 1);

  // The lite stack goes on from there: file play is closed.
  EXPECT_EQ(btui_av_file_cb.p_if, nullptr);
  EXPECT_EQ(btui_av_sbc_cb.p_file, nullptr);

  // Op 5 sends the op byte with what op 0 left; op 1 through the stub fails and opens nothing.
  g_sent.clear();
  EXPECT_EQ(btui_av_send_sync_request(BTUI_AV_SYNC_OP_RECFG_DONE), TRUE);
  ASSERT_EQ(g_sent.size(), 1u);
  Bytes expect5 = r;
  expect5[0] = 5;
  EXPECT_EQ(g_sent[0], expect5);
  EXPECT_EQ(btui_av_send_sync_request(BTUI_AV_SYNC_OP_REOPEN), TRUE);
  EXPECT_EQ(btui_av_file_cb.p_if, nullptr);
  EXPECT_EQ(btui_av_sbc_cb.p_file, nullptr);

  GKI_freebuf(GKI_dequeue(&o.out_q));
}

// An item whose module has no sync operations stops op 0 before anything is closed or sent.
TEST_F(MediaSyncTest, ItemWithoutSyncOperationsSendsNothing) {
  btui_av_list.files[0].av_fmt = 0x0D;  // AAC
  btapp_rc_cb.play_count = 1;
  btui_av_file_cb.p_if = &btui_av_sbc_if;
  TraceLines traces;
  EXPECT_EQ(btui_av_send_sync_request(BTUI_AV_SYNC_OP_STREAMS), TRUE);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(btui_av_file_cb.p_if, &btui_av_sbc_if);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "         Unknown AFMT=13"), t.end());
}

// Each module's position taken mid-stream and restored into the file opened again: the stream goes
// on with exactly the bytes it would have sent without the hand-over.
TEST_F(MediaSyncTest, ModulesResumeAtTheSameByte) {
  // SBC: 7 ticks of whole frames.
  {
    SCOPED_TRACE("SBC");
    const std::string path = Write("a.sbc", SbcFile(600));
    OpenSbc(path);
    for (int i = 0; i < 7; ++i) btui_av_sbc_tmr_cback();
    const Bytes before = Drain(1);
    tBTUI_AV_SYNC_MSG m = {};
    ASSERT_EQ(btui_av_get_codec_sync_info1(BTUI_AV_AFMT_SBC, &m), FALSE);
    EXPECT_EQ(m.codec.file_pos, static_cast<int64_t>(before.size()));
    Bytes rest_a;
    for (int i = 0; i < 40; ++i) btui_av_sbc_tmr_cback();
    rest_a = Drain(1);
    btui_av_sbc_close();
    OpenSbc(path);
    ASSERT_EQ(btui_av_set_codec_sync_info1(BTUI_AV_AFMT_SBC, &m), FALSE);
    EXPECT_EQ(btui_av_sbc_cb.fr_carried, m.codec.fr_count);
    for (int i = 0; i < 40; ++i) btui_av_sbc_tmr_cback();
    EXPECT_EQ(Drain(1), rest_a);
    btui_av_sbc_close();
  }
  // MPEG: packets of 200 bytes split the 417-byte frames; the position falls inside a frame.
  {
    SCOPED_TRACE("MPEG");
    const std::string path = Write("a.mp3", Mp3File(30));
    open_.mtu = 200;
    OpenM12(path);
    tBTUI_AV_SYNC_MSG m = {};
    int ticks = 0;
    do {
      btui_av_m12_tmr_cback();
      ASSERT_LT(++ticks, 20);
      ASSERT_EQ(btui_av_get_codec_sync_info1(BTUI_AV_AFMT_MPEG, &m), FALSE);
    } while (ticks < 4 || m.codec.part_offset == 0);
    Drain(4);
    for (int i = 0; i < 30; ++i) btui_av_m12_tmr_cback();
    const Bytes rest_a = Drain(4);
    btui_av_m12_close();
    OpenM12(path);
    ASSERT_EQ(btui_av_set_codec_sync_info1(BTUI_AV_AFMT_MPEG, &m), FALSE);
    EXPECT_EQ(btui_av_m12_cb.part_offset, m.codec.part_offset);
    for (int i = 0; i < 30; ++i) btui_av_m12_tmr_cback();
    EXPECT_EQ(Drain(4), rest_a);
    btui_av_m12_close();
    open_.mtu = 672;
  }
  // WAV: PCM read in pieces, as it is and through the up-sampler.
  struct WavRow {
    const char* what;
    UINT32 rate;
    UINT16 channels, bits;
  };
  for (const WavRow& w : {WavRow{"44.1k stereo", 44100, 2, 16}, WavRow{"22.05k mono up-sampled", 22050, 1, 16}}) {
    SCOPED_TRACE(w.what);
    const std::string path = Write("a.wav", WavFile(w.rate, w.channels, w.bits, 20000));
    OpenWav(path);
    Bytes buf(4096);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(btui_av_wav_read_data(buf.data(), 4096), 4096u);
    tBTUI_AV_SYNC_MSG m = {};
    ASSERT_EQ(btui_av_get_codec_sync_info1(BTUI_AV_AFMT_WAV, &m), FALSE);
    EXPECT_GT(m.codec.file_pos, 44);
    Bytes rest_a(200000);
    rest_a.resize(btui_av_wav_read_data(rest_a.data(), static_cast<UINT32>(rest_a.size())));
    btui_av_wav_close();
    OpenWav(path);
    ASSERT_EQ(btui_av_set_codec_sync_info1(BTUI_AV_AFMT_WAV, &m), FALSE);
    Bytes rest_b(200000);
    rest_b.resize(btui_av_wav_read_data(rest_b.data(), static_cast<UINT32>(rest_b.size())));
    EXPECT_EQ(rest_b.size(), rest_a.size());
    EXPECT_TRUE(rest_b == rest_a);
    btui_av_wav_close();
  }
  // A module whose file is not open records position 0.
  tBTUI_AV_SYNC_MSG m = {};
  m.codec.file_pos = 99;
  EXPECT_EQ(btui_av_get_codec_sync_info1(BTUI_AV_AFMT_SBC, &m), FALSE);
  EXPECT_EQ(m.codec.file_pos, 0);
}

// With a platform that sends, op 1 re-opens file play from the record: the recorded item, the
// stream's own data callback, and the busy level applied.
TEST_F(MediaSyncTest, ReopenWhenTheRecordWasSent) {
  g_send_result = FALSE;
  btui_cfg.av_use_player = 1;  // the capture codec's path: no file to prepare
  static int ready = 0;
  btui_av_file_cb.open.p_cback = [](UINT8 n) { ready += n; };
  tBTUI_AV_OPEN sent = {};
  sent.mtu = 10;  // no frame fits: the capture codec opens no device
  sent.offset = 7;
  sent.cur_cie.sbc = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
  A2D_BldSbcInfo(0, &sent.cur_cie.sbc, sent.cur_codec_info);
  btui_av_sync_put_open(&sent, btui_av_sync_msg.open);
  btui_av_sync_msg.busy_level = 6;
  TraceLines traces;
  EXPECT_EQ(btui_av_send_sync_request(BTUI_AV_SYNC_OP_REOPEN), FALSE);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_av_send_sync_request successed"), t.end());
  EXPECT_EQ(btui_av_file_cb.open.mtu, 10);
  EXPECT_EQ(btui_av_file_cb.open.offset, 8);  // one byte more for the payload header
  ASSERT_NE(btui_av_file_cb.open.p_cback, nullptr);
  btui_av_file_cb.open.p_cback(1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(btui_codec_get_busy_level(), 6);
  EXPECT_NE(std::find(t.begin(), t.end(), "peer MTU too small:10. Closing connection!!"), t.end());
}

}  // namespace
