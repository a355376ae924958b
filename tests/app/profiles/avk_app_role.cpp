// The AV sink application's role of the stack node:
//
//   avk-app     page scan on; the application's call-outs installed and the application enabled
//               as at stack enable, with --features (0x4F) and security --sec (0). With
//               --dump-dir DIR the received stream is dumped (the program folder is DIR, so the
//               files are DIR/test_files/avk/avk0000.sbc ...). Prints ready=1 once both channels
//               are registered. With --flush-ms N the audio stream asks for flush time-out N
//               instead of the configuration record's (0xFFFF: none). Ends when the signalling channel has closed after a stream opened
//               (with --sig-only 1 whether or not one opened), or at --end-ms (60 s), and waits for the link's end.
//               With --commands N, once AVRCP is open, our controller registers for volume changes
//               and asks the play status N times.
//               Results: opens (stream opens), starts, avk_status (the status word at the end),
//               notifs (the answers to our registrations that reach the application, each as
//               "ctype:volume:label" with the registration label the application keeps after it,
//               comma-separated),
//               last_addr (the NV peer address), codec ("freq:mode:blocks:subbands:alloc:max:min"
//               of the last SBC record given to UCODEC), volume.
//               With --aac 1 the sink offers an MPEG-2,4 AAC end point before its SBC one (the
//               application's call-outs have none; this role's own call-outs wrap them): a
//               configuration of it is taken as the element allows, and the access units it
//               receives (one a packet) are written to DIR/aac_aus.bin, each behind its length in
//               two bytes (big-endian). Results also aac_config (the element taken, hex).
//               With --ui 1 the sample UI's start enables the sink instead of the application's
//               (dump name and codec bytes its own) and its script reports are recorded: also
//               ui_menu (1 when the sink's menu slot holds AV SNK), dump_base, and start_reports
//               (each start report's "code:value", comma-separated).
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>

#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_avk.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/ui/btui_avk_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap.h"
#include "bta/av/bta_avk_co.h"
#include "bta/av/bta_avk_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

struct AppState {
  bool enabled = false;
  int registered = 0;
  int opens = 0;
  int starts = 0;
  bool sig_closed = false;
  bool rc_open = false;
  std::string notifs;
  std::string start_reports;
};
AppState g_app;

// "ctype:volume:label" of an answer to our volume registration, with the label the application
// keeps for the registration once it has taken the answer; else empty.
std::string VolumeNotification(tBTA_AVK_EVT event, tBTA_AVK* p) {
  if (event != BTA_AVK_META_MSG_EVT || p->meta_msg.p_msg == nullptr) return "";
  tAVRC_MSG* p_msg = p->meta_msg.p_msg;
  if (p_msg->hdr.opcode != AVRC_OP_VENDOR || p_msg->hdr.ctype < AVRC_RSP_NOT_IMPL) return "";
  alignas(8) UINT8 decode[64];
  tAVRC_RESPONSE rsp{};
  if (AVRC_ParsResponse(p_msg, &rsp, decode, sizeof decode) != AVRC_STS_NO_ERROR) return "";
  if (rsp.pdu != AVRC_PDU_REGISTER_NOTIFICATION || rsp.reg_notif.event_id != AVRC_EVT_VOLUME_CHANGE) return "";
  return std::to_string(p_msg->hdr.ctype) + ":" + std::to_string(rsp.reg_notif.param.volume) + ":" +
         std::to_string(btapp_avk_cb.notif_cmd_label);
}

void Observe(tBTA_AVK_EVT event, tBTA_AVK* p) {
  const std::string notif = VolumeNotification(event, p);
  node::Current().Signal([&] {
    if (!notif.empty()) g_app.notifs += (g_app.notifs.empty() ? "" : ",") + notif;
    switch (event) {
      case BTA_AVK_ENABLE_EVT: g_app.enabled = true; break;
      case BTA_AVK_REGISTER_EVT: ++g_app.registered; break;
      case BTA_AVK_OPEN_EVT:
        if (p->open.status == BTA_AVK_SUCCESS) ++g_app.opens;
        break;
      case BTA_AVK_START_EVT:
        if (p->start.status == BTA_AVK_SUCCESS) ++g_app.starts;
        break;
      case BTA_AVK_SIG_CLOSE_EVT: g_app.sig_closed = true; break;
      case BTA_AVK_RC_OPEN_EVT:
        if (p->rc_open.status == BTA_AVK_SUCCESS) g_app.rc_open = true;
        break;
      default: break;
    }
  });
}

// The AAC end point of --aac 1, wrapped around the application's call-outs. BTU task only.
struct Aac {
  tBTA_AVK_CO_FUNCTS app{};
  std::string aus;  // length-prefixed access units
  std::string config;
};
Aac g_aac;
// MPEG-2 and MPEG-4 AAC LC, every frequency, one or two channels, VBR, any bit rate.
constexpr A2D_M24_CIE kAacCaps = {0xC0, 0xFFF0, 0x0C, TRUE, 0x7FFFFF};
constexpr UINT8 kCategoryCodec = 7;

BOOLEAN AacInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect, UINT8 index) {
  if (index == 0) {
    // The application's first end point sets up its codec: it runs, and AAC takes its place.
    UINT8 sbc[AVDT_CODEC_SIZE];
    UINT8 type = 0;
    g_aac.app.init(&type, sbc, p_num_protect, p_protect, 0);
    *p_num_protect = 0;
    *p_codec_type = A2D_MEDIA_CT_M24;
    return A2D_BldM24Info(AVDT_MEDIA_AUDIO, &kAacCaps, p_codec_info) == A2D_SUCCESS;
  }
  if (index == 1) return g_aac.app.init(p_codec_type, p_codec_info, p_num_protect, p_protect, 0);
  return FALSE;
}

void AacSetcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8 num_protect,
               const UINT8* p_protect) {
  if (codec_type != A2D_MEDIA_CT_M24) {
    g_aac.app.setcfg(codec_type, p_codec_info, seid, addr, num_protect, p_protect);
    return;
  }
  A2D_M24_CIE ie{};
  const bool ok = A2D_ParsM24Info(&ie, p_codec_info, FALSE) == A2D_SUCCESS && (ie.obj_type & kAacCaps.obj_type) &&
                  (ie.samp_freq & kAacCaps.samp_freq) && (ie.chnl & kAacCaps.chnl);
  if (ok) {
    char b[4];
    g_aac.config.clear();
    for (int i = 0; i <= A2D_M24_INFO_LEN; ++i) {
      std::snprintf(b, sizeof b, "%02x", p_codec_info[i]);
      g_aac.config += b;
    }
  }
  bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, ok ? 0 : AVDT_ERR_UNSUP_CFG, kCategoryCodec);
}

void AacData(UINT8 codec_type, BT_HDR* p_pkt, UINT32 time_stamp, UINT16 seq_num, UINT8 m_pt) {
  if (p_pkt == nullptr) return;
  if (codec_type != A2D_MEDIA_CT_M24) {
    g_aac.app.data(codec_type, p_pkt, time_stamp, seq_num, m_pt);
    return;
  }
  const char* p = reinterpret_cast<const char*>(p_pkt + 1) + p_pkt->offset;
  g_aac.aus += static_cast<char>(p_pkt->len >> 8);
  g_aac.aus += static_cast<char>(p_pkt->len & 0xFF);
  g_aac.aus.append(p, p_pkt->len);
  GKI_freebuf(p_pkt);
}

int RunApp(node::Node& node) {
  const std::string dump = node.Text("dump-dir", "");
  const bool ui = node.Number("ui", 0) != 0;
  static tBTA_AVK_CFG cfg;
  {
    GkiStackLock lock;
    cfg = *p_bta_avk_cfg;
    cfg.audio_flush_to = static_cast<UINT16>(node.Number("flush-ms", cfg.audio_flush_to));
    p_bta_avk_cfg = &cfg;
    btui_cfg.avk_included = 1;
    btui_cfg.avk_vdp_supported = 1;
    btui_cfg.avk_features = static_cast<UINT16>(node.Number("features", 0x4F));
    btui_cfg.avk_security = static_cast<UINT8>(node.Number("sec", 0));
    if (!dump.empty()) {
      btui_cfg.avk_file_dump = 1;
      std::snprintf(btui_cfg.root_path, sizeof(btui_cfg.root_path), "%s", dump.c_str());
    }
    btapp_avk_install();
    if (node.Number("aac", 0) != 0) {
      g_aac.app = bta_avk_a2d_cos;
      bta_avk_a2d_cos.init = AacInit;
      bta_avk_a2d_cos.setcfg = AacSetcfg;
      bta_avk_a2d_cos.data = AacData;
    }
    btapp_avk_observe = Observe;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    if (ui) {
      btui_avk_calls_reset();
      btapp_swrap_reports.avk = [](UINT8 event, void* p_data) {
        btui_swrap_avk_report(event, static_cast<tBTA_AVK*>(p_data));
      };
      btui_platform.script_report = [](UINT8, UINT16 len, const UINT8* p_rec) -> BOOLEAN {
        INT32 v[2] = {};
        if (len >= sizeof v) std::memcpy(v, p_rec, sizeof v);
        if (v[0] == 0x0305 || v[0] == 0x0309) {
          const std::string rec = std::to_string(v[0]) + ":" + std::to_string(v[1]);
          node::Current().Signal([&] { g_app.start_reports += (g_app.start_reports.empty() ? "" : ",") + rec; });
        }
        return TRUE;
      };
      btui_avk_ui_init();
    } else {
      btapp_avk_init();
    }
  }
  node.Wait([] { return g_app.enabled && g_app.registered == 2; });
  node.Settle();
  node.Put("ready", 1);
  // --commands N: once AVRCP is open, our controller registers for the peer's volume changes and
  // then asks its play status N times, each command with the next label.
  const int commands = static_cast<int>(node.Number("commands", 0));
  if (commands > 0) {
    // The wait reads only what the callback signals: the stack lock is not taken under the node's.
    node.Wait([] { return g_app.rc_open; });
    {
      GkiStackLock lock;
      btapp_avk_rc_register_notification(AVRC_EVT_VOLUME_CHANGE, 0);
    }
    for (int i = 0; i < commands; ++i) {
      node.Sleep(20);
      GkiStackLock lock;
      btapp_avk_rc_get_play_status();
    }
  }
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 60000));
  // --sig-only 1: a peer that opens no stream; the signalling channel's close ends the run.
  const bool sig_only = node.Number("sig-only", 0) != 0;
  node.Wait([sig_only] { return (sig_only || g_app.opens > 0) && g_app.sig_closed; },
            static_cast<uint32_t>(end_ms - node.NowMs()));
  node.Wait([&] { return node.links().downs > 0 && node.links().downs == node.links().ups; });
  {
    GkiStackLock lock;
    btapp_avk_disable();
    // As the host's stop does: UCODEC's buffers and device go and its task ends.
    ucodec_shutdown();
  }
  GKI_destroy_task(UCODEC_TASK_ID);
  GKI_wait_task_end(UCODEC_TASK_ID, node.step_limit_ms());
  node.Settle();
  std::string codec;
  UINT16 status = 0;
  UINT8 volume = 0;
  std::string last;
  int ui_menu = 0;
  std::string dump_base;
  {
    GkiStackLock lock;
    const tUCODEC_CNF& c = btui_avk_last_sbc_cnf();
    char b[64];
    std::snprintf(b, sizeof b, "%d:%d:%d:%d:%d:%d:%d", c.SampleFreq, c.ChannelMode, c.NumOfBlocks, c.NumOfSubBands,
                  c.AllocMethod, c.MaxBitPool, c.MinBitPool);
    codec = b;
    status = btapp_avk_cb.status;
    volume = btapp_avk_cb.volume;
    last = node::Node::AddressText(btui_avk_last_addr);
    btapp_avk_observe = nullptr;
    if (ui) {
      ui_menu = btui_cfg.avk_ui.p_menu == btui_avk_menu ? 1 : 0;
      dump_base = btapp_avk_cb.dump_base;
      btapp_swrap_reports.avk = nullptr;
      btui_platform_reset();
    }
  }
  if (node.Number("aac", 0) != 0) {
    GkiStackLock lock;
    std::ofstream(dump + "/aac_aus.bin", std::ios::binary).write(g_aac.aus.data(), static_cast<std::streamsize>(g_aac.aus.size()));
    node.Put("aac_config", g_aac.config);
  }
  node.Put("opens", g_app.opens);
  node.Put("starts", g_app.starts);
  node.Put("avk_status", status);
  node.Put("last_addr", last);
  node.Put("codec", codec);
  node.Put("volume", volume);
  node.Put("notifs", g_app.notifs);
  if (ui) {
    node.Put("start_reports", g_app.start_reports);
    node.Put("ui_menu", ui_menu);
    node.Put("dump_base", dump_base);
  }
  return 0;
}

const node::Role kApp("avk-app", RunApp, "[--features N] [--sec N] [--dump-dir DIR] [--flush-ms N] [--end-ms N] [--sig-only 1] [--commands N] [--ui 1] "
                      "[--aac 1]");

}  // namespace
