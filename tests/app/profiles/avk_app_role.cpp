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
//               With --ui 1 the sample UI's start enables the sink instead of the application's
//               (dump name and codec bytes its own) and its script reports are recorded: also
//               ui_menu (1 when the sink's menu slot holds AV SNK), dump_base, and start_reports
//               (each start report's "code:value", comma-separated).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_avk.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/ui/btui_avk_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap.h"
#include "bta/av/bta_avk_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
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

const node::Role kApp("avk-app", RunApp, "[--features N] [--sec N] [--dump-dir DIR] [--flush-ms N] [--end-ms N] [--sig-only 1] [--commands N] [--ui 1]");

}  // namespace
