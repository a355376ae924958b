// The AV source's remote-control roles of the stack node: our BTA AV target, and an AVRCP
// controller on the plain AVRCP layer that plays a peer's part.
//
//   av-rc-target      page scan on; enables the AV source with the target, controller, vendor and
//                     metadata features and registers one audio stream (which opens the acceptor
//                     channel on the AVRCP-only link); waits for a controller, its features and
//                     the link to go (or --end-ms, 30 s). With --key-after N, once N commands
//                     and the controller's features have come, it presses PLAY on the
//                     controller in turn and, once that is answered, closes the channel itself.
//                     Results: ready (once it serves), rc_open ("handle:features:status"),
//                     rc_feat ("handle:features:ct version/ct features"), cmds ("op:state:label"
//                     of each REMOTE_CMD_EVT), metas (META_MSG_EVT count), rc_close (count),
//                     key_rsp (the controller's answer to our key, "op:code", with --key-after).
//   av-rc-controller  --peer ADDR: a controller record (AVRCP 1.6, category 1), then a controller
//                     channel to the peer, and in turn, each waiting for its answer: PLAY pressed
//                     and released, PLAY as a specific inquiry, FAST FORWARD (no answer: it waits
//                     for the time-out), PLAY as a status command, GetCapabilities for the events
//                     and the companies, RegisterNotification for event 14; closes and waits for
//                     the link to go.
//                     Results: open_event, one entry per answer ("label:code:data" in hex, the
//                     time-out as "label:timeout") under answers.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bta/av/bta_av_api.h"
#include "gki/gki.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr tBTA_AV_FEAT kTargetFeatures =
    BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;
constexpr UINT16 kCtCategory1 = 0x0001;

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; p != nullptr && i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    out += b;
  }
  return out;
}

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += "|";
  *list += item;
}

// ----- av-rc-target ---------------------------------------------------------------------------------

struct TargetState {
  bool enabled = false;
  bool registered = false;
  tBTA_AV_HNDL hndl = 0;
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  int cmd_count = 0;
  std::string key_rsp;
  std::string rc_open;
  std::string rc_feat;
  std::string cmds;
  int metas = 0;
  int rc_close = 0;
};
TargetState g_tg;

void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  char item[64] = "";
  switch (event) {
    case BTA_AV_RC_OPEN_EVT:
      std::snprintf(item, sizeof item, "%d:%04X:%d", p->rc_open.rc_handle, p->rc_open.peer_features,
                    p->rc_open.status);
      break;
    case BTA_AV_RC_FEAT_EVT:
      std::snprintf(item, sizeof item, "%d:%04X:%04X/%04X", p->rc_feat.rc_handle, p->rc_feat.peer_features,
                    p->rc_feat.peer_ct.version, p->rc_feat.peer_ct.features);
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      std::snprintf(item, sizeof item, "%02X:%d:%d", p->remote_cmd.rc_id, p->remote_cmd.key_state,
                    p->remote_cmd.label);
      break;
    case BTA_AV_REMOTE_RSP_EVT:
      std::snprintf(item, sizeof item, "%02X:%d", p->remote_rsp.rc_id, p->remote_rsp.rsp_code);
      break;
    default: break;
  }
  const std::string text = item;
  const tBTA_AV_HNDL hndl = event == BTA_AV_REGISTER_EVT ? p->registr.hndl : 0;
  const UINT8 rc_handle = event == BTA_AV_RC_OPEN_EVT ? p->rc_open.rc_handle : BTA_AV_RC_HANDLE_NONE;
  node::Current().Signal([event, text, hndl, rc_handle] {
    switch (event) {
      case BTA_AV_ENABLE_EVT: g_tg.enabled = true; break;
      case BTA_AV_REGISTER_EVT:
        g_tg.registered = true;
        g_tg.hndl = hndl;
        break;
      case BTA_AV_RC_OPEN_EVT:
        g_tg.rc_open = text;
        g_tg.rc_handle = rc_handle;
        break;
      case BTA_AV_RC_FEAT_EVT: g_tg.rc_feat = text; break;
      case BTA_AV_REMOTE_CMD_EVT:
        Add(&g_tg.cmds, text);
        ++g_tg.cmd_count;
        break;
      case BTA_AV_REMOTE_RSP_EVT: g_tg.key_rsp = text; break;
      case BTA_AV_META_MSG_EVT: ++g_tg.metas; break;
      case BTA_AV_RC_CLOSE_EVT: ++g_tg.rc_close; break;
      default: break;
    }
  });
}

int RunTarget(node::Node& node) {
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTA_AvEnable(0, kTargetFeatures, OnAv);
  }
  node.Wait([] { return g_tg.enabled; });
  {
    GkiStackLock lock;
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 0);
  }
  node.Wait([] { return g_tg.registered; });
  node.Settle();
  node.Put("ready", 1);
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 30000));
  const int key_after = static_cast<int>(node.Number("key-after", 0));
  if (key_after > 0 &&
      node.Wait([&] { return g_tg.rc_close > 0 || (g_tg.cmd_count >= key_after && !g_tg.rc_feat.empty()); },
                end_ms) &&
      g_tg.rc_close == 0) {
    {
      GkiStackLock lock;
      BTA_AvRemoteCmd(g_tg.rc_handle, 0, AVRC_ID_PLAY, AVRC_STATE_PRESS);
    }
    node.Wait([] { return g_tg.rc_close > 0 || !g_tg.key_rsp.empty(); });
    GkiStackLock lock;
    BTA_AvCloseRc(g_tg.rc_handle);
  }
  node.Wait([] { return g_tg.rc_close > 0; }, end_ms);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  {
    GkiStackLock lock;
    BTA_AvDeregister(g_tg.hndl);
    BTA_AvDisable();
  }
  node.Settle();
  TargetState st;
  node.Wait([&] {
    st = g_tg;
    return true;
  });
  node.Put("rc_open", st.rc_open);
  node.Put("rc_feat", st.rc_feat);
  node.Put("cmds", st.cmds);
  node.Put("metas", st.metas);
  node.Put("rc_close", st.rc_close);
  if (key_after > 0) node.Put("key_rsp", st.key_rsp);
  return 0;
}

// ----- av-rc-controller -----------------------------------------------------------------------------

struct ControllerState {
  int opened = -1;
  std::vector<std::string> answers;
};
ControllerState g_ct;
UINT8 g_ctl = 0xFF;

void CtCtrl(UINT8, UINT8 event, UINT16 result, BD_ADDR_PTR) {
  if (event == AVRC_OPEN_IND_EVT) node::Current().Signal([result] { g_ct.opened = result; });
  if (event == AVRC_CMD_TIMEOUT_EVT)
    node::Current().Signal([result] { g_ct.answers.push_back(std::to_string(result) + ":timeout"); });
}

void CtMsg(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  std::string data;
  if (opcode == AVRC_OP_PASS_THRU) data = Hex(&p_msg->pass.op_id, 1);
  else if (opcode == AVRC_OP_VENDOR) data = Hex(p_msg->vendor.p_vendor_data, p_msg->vendor.vendor_len);
  const std::string entry = std::to_string(label) + ":" + std::to_string(p_msg->hdr.ctype) + ":" + data;
  node::Current().Signal([entry] { g_ct.answers.push_back(entry); });
}

BT_HDR* MetaCmd(UINT8 pdu, const std::vector<UINT8>& params) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_META_CMD_BUF_SIZE));
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->offset = AVRC_META_CMD_OFFSET;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  *p++ = pdu;
  *p++ = AVRC_PKT_SINGLE;
  *p++ = static_cast<UINT8>(params.size() >> 8);
  *p++ = static_cast<UINT8>(params.size());
  std::copy(params.begin(), params.end(), p);
  p_buf->len = static_cast<UINT16>(AVRC_MIN_META_HDR_SIZE + params.size());
  return p_buf;
}

// Sends one command and waits for its answer (or its time-out).
void Step(node::Node& node, const std::function<void()>& send) {
  const size_t before = g_ct.answers.size();
  {
    GkiStackLock lock;
    send();
  }
  node.Wait([before] { return g_ct.answers.size() > before; });
}

// AVRC_PassCmd sends control commands only: other command types go out as a bare AV/C frame.
void Pass(UINT8 label, UINT8 ctype, UINT8 op, UINT8 state) {
  if (ctype == AVRC_CMD_CTRL) {
    tAVRC_MSG_PASS msg{};
    msg.op_id = op;
    msg.state = state;
    AVRC_PassCmd(g_ctl, label, &msg);
    return;
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_CMD_POOL_SIZE));
  p_buf->event = AVRC_OP_PASS_THRU;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->offset = AVRC_MSG_OFFSET;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  p[0] = ctype;
  p[1] = AVRC_PANEL_SUBUNIT_BYTE;
  p[2] = AVRC_OP_PASS_THRU;
  p[3] = static_cast<UINT8>(op | (state ? AVRC_PASS_STATE_MASK : 0));
  p[4] = 0;
  p_buf->len = AVRC_PASS_THRU_HDR_SIZE;
  AVCT_MsgReq(g_ctl, label, AVCT_CMD, p_buf);
}

int RunController(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  {
    GkiStackLock lock;
    AVCT_Register(512, 1008, 0);
    const UINT32 record = SDP_CreateRecord();
    AVRC_AddRecord(UUID_SERVCLASS_AV_REMOTE_CONTROL, "AVRC Controller", nullptr, kCtCategory1, record);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    const tAVRC_CONN_CB conn = {CtCtrl, CtMsg, 0, AVRC_CONN_INT, AVRC_CT_CONTROL};
    AVRC_Open(&g_ctl, &conn, peer);
  }
  node.Wait([] { return g_ct.opened >= 0; });
  node.Put("open_event", g_ct.opened);
  // The target reads our record meanwhile.
  node.Sleep(2000);

  Step(node, [] { Pass(1, AVRC_CMD_CTRL, AVRC_ID_PLAY, AVRC_STATE_PRESS); });
  Step(node, [] { Pass(2, AVRC_CMD_CTRL, AVRC_ID_PLAY, AVRC_STATE_RELEASE); });
  Step(node, [] { Pass(3, AVRC_CMD_SPEC_INQ, AVRC_ID_PLAY, AVRC_STATE_PRESS); });
  Step(node, [] { Pass(4, AVRC_CMD_CTRL, AVRC_ID_FORWARD, AVRC_STATE_PRESS); });
  Step(node, [] { Pass(5, AVRC_CMD_STATUS, AVRC_ID_PLAY, AVRC_STATE_PRESS); });
  Step(node, [] { AVRC_MsgReq(g_ctl, 6, AVRC_CMD_STATUS, MetaCmd(AVRC_PDU_GET_CAPABILITIES, {AVRC_CAP_EVENTS_SUPPORTED})); });
  Step(node, [] { AVRC_MsgReq(g_ctl, 7, AVRC_CMD_STATUS, MetaCmd(AVRC_PDU_GET_CAPABILITIES, {AVRC_CAP_COMPANY_ID})); });
  Step(node, [] {
    AVRC_MsgReq(g_ctl, 8, AVRC_CMD_NOTIF, MetaCmd(AVRC_PDU_REGISTER_NOTIFICATION, {0x0E, 0, 0, 0, 0}));
  });
  std::string answers;
  node.Wait([&] {
    for (const std::string& a : g_ct.answers) Add(&answers, a);
    return true;
  });
  node.Put("answers", answers);
  {
    GkiStackLock lock;
    AVRC_Close(g_ctl);
  }
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

const node::Role kTarget("av-rc-target", RunTarget, "[--end-ms N] [--key-after N]");
const node::Role kController("av-rc-controller", RunController, "--peer ADDR [--start-ms N]");

}  // namespace
