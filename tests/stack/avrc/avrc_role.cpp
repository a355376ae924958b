// AVRCP roles of the stack node: a target and a controller over AVCTP, both registered with
// AVCT_Register(512, 1008, 0).
//
// avrc-target: page scan on; a target connection (control 0x01, company id 0x00D02E) opened as
//   acceptor with browsing permitted. It accepts every pass-through command, answers
//   GetElementAttributes with two attributes of 600 and 573 bytes (a 1,190-byte parameter list)
//   and GetFolderItems on the browsing channel with a folder and a media element, both built by
//   AVRC_BldResponse; ignores GetPlayStatus, and once GetCapabilities has come sends a UNIT
//   INFO command of its own (to a controller, which drops it); then waits for the link to go.
//   Results: open_event, pass_op, pass_state, pass_label, pass_seen (op:state of every
//   pass-through command), elem_label, elem_cmd (the command's metadata bytes in hex),
//   folder_cmd, caps_label, late_pdus (PDUs after the time-out). With --answer-caps 1 it answers
//   GetCapabilities of the supported events with {1, 13} (built by AVRC_BldResponse; caps_bld)
//   instead of sending its UNIT INFO.
// avrc-controller --peer ADDR: a controller connection (control 0x02) opened as initiator, then
//   PID 0x1234 beside it; the steps of the two-stack test in order (see its comments), each
//   result reported as it comes; GetElementAttributes and GetFolderItems are built by
//   AVRC_BldCommand and their answers read by AVRC_ParsResponse (elem_parsed, folder_parsed);
//   closes and waits for the link to go.
// avrc-volume --peer ADDR: a controller connection (control 0x02) opened as initiator; registers
//   for volume changes (event 13), reports the interim and the changed answer as
//   "ctype:volume" parsed by AVRC_ParsResponse (notif_interim, notif_changed), then sets the
//   absolute volume to 0x90 (the builder keeps 7 bits) and reports the answer the same way
//   (volume_rsp); closes and waits for the link to go.
// avrc-script --peer ADDR --script STEPS: a controller connection (control 0x02) opened as
//   initiator; the steps, ";"-separated, each sent with the next label (1, 2, ... modulo 16):
//   "m<ctype>:<hex>" a metadata command (hex: PDU and parameters; the packet type and parameter
//   length are added), "b:<hex>" a browsing command (PDU and parameters, the length added; the
//   browsing channel opened before the first), "p:<op>" a pass-through press (op in hex). A step
//   waits for one answer, or for N with a "/N" suffix (N may be 0). Results: open_event,
//   browse_event, answers ("ctype:label:data" of every message, "|"-separated, data in hex:
//   vendor and browsing data from the PDU on, pass-through op and state), then closes.
#include <cstdio>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT32 kCompanyId = 0x00D02E;
constexpr UINT16 kOtherPid = 0x1234;
constexpr UINT8 kPduGetCaps = 0x10;
constexpr UINT8 kPduGetElementAttr = 0x20;
constexpr UINT8 kPduGetPlayStatus = 0x30;
constexpr UINT8 kPduGetFolderItems = 0x71;
constexpr UINT16 kElemParams = 1190;
constexpr UINT16 kTitleLen = 600;
constexpr UINT16 kArtistLen = 573;  // 1 + (8 + 600) + (8 + 573) = 1,190 parameter bytes
constexpr UINT16 kUtf8 = 0x006A;

// Attribute text: a pattern each side can check byte by byte.
UINT8 TextByte(UINT32 attr, size_t i) { return static_cast<UINT8>('a' + (i * 3 + attr) % 26); }

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", p[i]);
    out += b;
  }
  return out;
}

void Put(const std::string& key, long long value) {
  node::Current().Signal([key, value] { node::Current().Put(key, value); });
}
void Put(const std::string& key, const std::string& value) {
  node::Current().Signal([key, value] { node::Current().Put(key, value); });
}

// A packet as the codecs build it: metadata at offset 23, browsing at 17 on its channel.
BT_HDR* Packet(UINT8 opcode, UINT8 pdu, const std::vector<UINT8>& params) {
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_BROWSE_BUF_SIZE));
  const bool browse = opcode == AVRC_OP_BROWSE;
  p_buf->event = opcode;
  p_buf->layer_specific = browse ? AVCT_DATA_BROWSE : AVCT_DATA_CTRL;
  p_buf->offset = browse ? AVRC_BROWSE_OFFSET : AVRC_META_CMD_OFFSET;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  *p++ = pdu;
  if (!browse) *p++ = AVRC_PKT_SINGLE;
  *p++ = static_cast<UINT8>(params.size() >> 8);
  *p++ = static_cast<UINT8>(params.size());
  std::copy(params.begin(), params.end(), p);
  p_buf->len = static_cast<UINT16>((browse ? 3 : 4) + params.size());
  return p_buf;
}

void WaitLinkDown(node::Node& node) {
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
}

// ----- Target --------------------------------------------------------------------------------------

UINT8 g_target = 0xFF;
bool g_caps_seen = false;
std::string g_pass_seen;  // BTU task only

void TargetCtrl(UINT8, UINT8 event, UINT16 result, BD_ADDR_PTR) {
  if (event == AVRC_OPEN_IND_EVT) Put("open_event", result);
}

void TargetMsg(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  if (opcode == AVRC_OP_PASS_THRU) {
    Put("pass_op", p_msg->pass.op_id);
    Put("pass_state", p_msg->pass.state);
    Put("pass_label", label);
    if (!g_pass_seen.empty()) g_pass_seen += ",";
    g_pass_seen += std::to_string(p_msg->pass.op_id) + ":" + std::to_string(p_msg->pass.state);
    Put("pass_seen", g_pass_seen);
    tAVRC_MSG_PASS rsp = p_msg->pass;
    rsp.hdr.ctype = AVRC_RSP_ACCEPT;
    AVRC_PassRsp(handle, label, &rsp);
    return;
  }
  if (opcode == AVRC_OP_BROWSE) {
    const tAVRC_MSG_BROWSE& b = p_msg->browse;
    Put("folder_cmd", Hex(b.p_browse_data, b.browse_len));
    // UID counter 1: folder "Songs" (playable), media element "Track" with its title.
    static UINT8 songs[] = {'S', 'o', 'n', 'g', 's'};
    static UINT8 track[] = {'T', 'r', 'a', 'c', 'k'};
    static tAVRC_ATTR_ENTRY title = {1, {kUtf8, sizeof(track), track}};
    tAVRC_ITEM items[2] = {};
    items[0].item_type = AVRC_ITEM_FOLDER;
    items[0].u.folder.uid[7] = 1;
    items[0].u.folder.type = 1;
    items[0].u.folder.playable = 1;
    items[0].u.folder.name = {kUtf8, sizeof(songs), songs};
    items[1].item_type = AVRC_ITEM_MEDIA;
    items[1].u.media.uid[7] = 2;
    items[1].u.media.name = {kUtf8, sizeof(track), track};
    items[1].u.media.attr_count = 1;
    items[1].u.media.p_attr_list = &title;
    tAVRC_RESPONSE rsp{};
    rsp.pdu = kPduGetFolderItems;
    rsp.rsp.status = AVRC_STS_NO_ERROR;
    rsp.get_items.uid_counter = 1;
    rsp.get_items.item_count = 2;
    rsp.get_items.p_item_list = items;
    BT_HDR* p_rsp = nullptr;
    Put("folder_bld", AVRC_BldResponse(handle, &rsp, &p_rsp));
    if (p_rsp != nullptr) AVRC_MsgReq(handle, label, AVRC_RSP_ACCEPT, p_rsp);
    return;
  }
  if (opcode != AVRC_OP_VENDOR || p_msg->vendor.vendor_len < 4) return;
  const UINT8* d = p_msg->vendor.p_vendor_data;
  const UINT8 pdu = d[0];
  if (g_caps_seen) Put("late_pdus", pdu);
  if (pdu == kPduGetElementAttr) {
    Put("elem_label", label);
    Put("elem_cmd", Hex(d, p_msg->vendor.vendor_len));
    static UINT8 title[kTitleLen];
    static UINT8 artist[kArtistLen];
    for (size_t i = 0; i < kTitleLen; ++i) title[i] = TextByte(1, i);
    for (size_t i = 0; i < kArtistLen; ++i) artist[i] = TextByte(7, i);
    tAVRC_ATTR_ENTRY attrs[2] = {{1, {kUtf8, kTitleLen, title}}, {7, {kUtf8, kArtistLen, artist}}};
    tAVRC_RESPONSE rsp{};
    rsp.pdu = kPduGetElementAttr;
    rsp.rsp.status = AVRC_STS_NO_ERROR;
    rsp.get_elem_attrs.num_attr = 2;
    rsp.get_elem_attrs.p_attrs = attrs;
    BT_HDR* p_rsp = nullptr;
    Put("elem_bld", AVRC_BldResponse(handle, &rsp, &p_rsp));
    if (p_rsp != nullptr) AVRC_MsgReq(handle, label, AVRC_RSP_IMPL_STBL, p_rsp);
  } else if (pdu == kPduGetCaps && node::Current().Number("answer-caps", 0) != 0) {
    // Track changed (1) and volume changed (13).
    tAVRC_RESPONSE rsp{};
    rsp.pdu = kPduGetCaps;
    rsp.rsp.status = AVRC_STS_NO_ERROR;
    rsp.get_caps.capability_id = AVRC_CAP_EVENTS_SUPPORTED;
    rsp.get_caps.count = 2;
    rsp.get_caps.param.event_id[0] = 0x01;
    rsp.get_caps.param.event_id[1] = 0x0D;
    BT_HDR* p_rsp = nullptr;
    Put("caps_bld", AVRC_BldResponse(handle, &rsp, &p_rsp));
    if (p_rsp != nullptr) AVRC_MsgReq(handle, label, AVRC_RSP_IMPL_STBL, p_rsp);
  } else if (pdu == kPduGetCaps) {
    Put("caps_label", label);
    g_caps_seen = true;
    AVRC_UnitCmd(handle, 9);  // to a controller: dropped there
  }
  // GetPlayStatus stays unanswered.
}

int RunTarget(node::Node& node) {
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    AVCT_Register(512, 1008, 0);
    const tAVRC_CONN_CB conn = {TargetCtrl, TargetMsg, kCompanyId, AVRC_CONN_ACP, AVRC_CT_TARGET};
    node.Put("open", AVRC_Open(&g_target, &conn, node.local_address()));
    node.Put("browse", AVRC_OpenBrowse(g_target, AVRC_CONN_ACP));
  }
  node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
  WaitLinkDown(node);
  return 0;
}

// ----- Controller ----------------------------------------------------------------------------------

struct Seen {
  int opened = -1;
  int browse_opened = -1;
  int timeout_label = -1;
  int closed = -1;
  std::vector<std::string> msgs;  // "opcode:label:ctype:data" of every message
  std::vector<std::string> other;  // PID 0x1234: "label:cr:data"
};
Seen g_seen;
UINT8 g_ctl = 0xFF;

void ControllerCtrl(UINT8, UINT8 event, UINT16 result, BD_ADDR_PTR) {
  node::Current().Signal([event, result] {
    if (event == AVRC_OPEN_IND_EVT) g_seen.opened = result;
    if (event == AVRC_BROWSE_OPEN_IND_EVT) g_seen.browse_opened = result;
    if (event == AVRC_CMD_TIMEOUT_EVT) g_seen.timeout_label = result;
    if (event == AVRC_CLOSE_IND_EVT) g_seen.closed = result;
  });
}

// A GetElementAttributes or GetFolderItems answer as AVRC_ParsResponse lays it out: the status,
// then per attribute "id/length/text ok", per item "type/name".
std::string Parsed(tAVRC_MSG* p_msg) {
  alignas(8) static UINT8 decode[2200];
  tAVRC_RESPONSE rsp{};
  const tAVRC_STS sts = AVRC_ParsResponse(p_msg, &rsp, decode, sizeof(decode));
  std::string out = std::to_string(sts);
  auto text = [](const tAVRC_FULL_NAME& n) { return std::string(reinterpret_cast<const char*>(n.p_str), n.str_len); };
  if (rsp.pdu == kPduGetElementAttr) {
    for (UINT8 i = 0; i < rsp.get_elem_attrs.num_attr; ++i) {
      const tAVRC_ATTR_ENTRY& a = rsp.get_elem_attrs.p_attrs[i];
      bool ok = a.name.charset_id == kUtf8;
      for (UINT16 k = 0; ok && k < a.name.str_len; ++k) ok = a.name.p_str[k] == TextByte(a.attr_id, k);
      out += "," + std::to_string(a.attr_id) + "/" + std::to_string(a.name.str_len) + "/" + (ok ? "ok" : "bad");
    }
  } else if (rsp.pdu == kPduGetFolderItems) {
    out += ",uid" + std::to_string(rsp.get_items.uid_counter);
    for (UINT16 i = 0; i < rsp.get_items.item_count; ++i) {
      const tAVRC_ITEM& it = rsp.get_items.p_item_list[i];
      out += "," + std::to_string(it.item_type) + "/";
      if (it.item_type == AVRC_ITEM_FOLDER) out += text(it.u.folder.name);
      if (it.item_type == AVRC_ITEM_MEDIA) {
        out += text(it.u.media.name);
        for (UINT8 k = 0; k < it.u.media.attr_count; ++k)
          out += "/" + std::to_string(it.u.media.p_attr_list[k].attr_id) + "=" + text(it.u.media.p_attr_list[k].name);
      }
    }
  }
  return out;
}

void ControllerMsg(UINT8, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  if ((opcode == AVRC_OP_VENDOR && p_msg->vendor.vendor_len > 0 && p_msg->vendor.p_vendor_data[0] == kPduGetElementAttr) ||
      (opcode == AVRC_OP_BROWSE && p_msg->browse.browse_len > 0 && p_msg->browse.p_browse_data[0] == kPduGetFolderItems)) {
    const std::string parsed = Parsed(p_msg);
    const std::string key = opcode == AVRC_OP_BROWSE ? "folder_parsed" : "elem_parsed";
    node::Current().Signal([key, parsed] { node::Current().Put(key, parsed); });
  }
  std::string data;
  switch (opcode) {
    case AVRC_OP_VENDOR: data = Hex(p_msg->vendor.p_vendor_data, p_msg->vendor.vendor_len); break;
    case AVRC_OP_PASS_THRU: data = Hex(&p_msg->pass.op_id, 1) + Hex(&p_msg->pass.state, 1); break;
    case AVRC_OP_UNIT_INFO: data = std::to_string(p_msg->unit.company_id); break;
    case AVRC_OP_SUB_INFO: data = std::to_string(p_msg->sub.page) + "," + std::to_string(p_msg->sub.panel); break;
    case AVRC_OP_BROWSE: data = Hex(p_msg->browse.p_browse_data, p_msg->browse.browse_len); break;
    default: break;
  }
  const std::string entry =
      std::to_string(opcode) + ":" + std::to_string(label) + ":" + std::to_string(p_msg->hdr.ctype) + ":" + data;
  node::Current().Signal([entry] { g_seen.msgs.push_back(entry); });
}

void OtherCtrl(UINT8, UINT8, UINT16, BD_ADDR_PTR) {}
void OtherMsg(UINT8, UINT8 label, UINT8 cr, BT_HDR* p_buf) {
  const std::string entry = std::to_string(label) + ":" + std::to_string(cr) + ":" +
                            Hex(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len);
  GKI_freebuf(p_buf);
  node::Current().Signal([entry] { g_seen.other.push_back(entry); });
}

// Waits for the n-th message and reports it under `key`.
void Expect(node::Node& node, const std::string& key, size_t n) {
  std::string got;
  node.Wait([&] {
    if (g_seen.msgs.size() < n) return false;
    got = g_seen.msgs[n - 1];
    return true;
  });
  node.Put(key, got);
}

BT_HDR* OtherMsgBuf(UINT8 b) {
  BT_HDR* p = static_cast<BT_HDR*>(GKI_getpoolbuf(1));
  p->event = 0;
  p->offset = AVRC_MSG_OFFSET;
  p->len = 1;
  p->layer_specific = AVCT_DATA_CTRL;
  reinterpret_cast<UINT8*>(p + 1)[p->offset] = b;
  return p;
}

// The controller's connection to --peer (left in `peer`), opened as initiator at --start-ms (1000 on
// the hub, else 0); puts open and open_event. False without a peer.
bool OpenController(node::Node& node, BD_ADDR peer) {
  if (!node.Peer(peer)) return false;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", node.on_hub() ? 1000 : 0)));
  {
    GkiStackLock lock;
    AVCT_Register(512, 1008, 0);
    const tAVRC_CONN_CB conn = {ControllerCtrl, ControllerMsg, 0, AVRC_CONN_INT, AVRC_CT_CONTROL};
    node.Put("open", AVRC_Open(&g_ctl, &conn, peer));
  }
  node.Wait([] { return g_seen.opened >= 0; });
  node.Put("open_event", g_seen.opened);
  return true;
}

int RunController(node::Node& node) {
  BD_ADDR peer = {};
  if (!OpenController(node, peer)) return 2;
  {
    GkiStackLock lock;
    node.Put("peer_mtu", AVCT_GetPeerMtu(g_ctl));
  }

  // A profile the peer does not have: its command is answered with IPID, its response is not.
  UINT8 other = 0xFF;
  {
    GkiStackLock lock;
    const tAVCT_CC cc = {OtherCtrl, OtherMsg, kOtherPid, AVCT_INT, 0};
    node.Put("other_create", AVCT_CreateConn(&other, &cc, peer));
    AVCT_MsgReq(other, 2, AVCT_CMD, OtherMsgBuf(0xAA));
  }
  node.Wait([] { return !g_seen.other.empty(); });
  {
    GkiStackLock lock;
    AVCT_MsgReq(other, 3, AVCT_RSP, OtherMsgBuf(0xBB));
  }
  node.Sleep(1000);
  node.Put("other_msgs", g_seen.other.size() == 1 ? g_seen.other[0] : std::to_string(g_seen.other.size()));
  {
    GkiStackLock lock;
    AVCT_RemoveConn(other);
  }

  // PLAY pressed, label 3; its answer stops the timer.
  {
    GkiStackLock lock;
    tAVRC_MSG_PASS play{};
    play.op_id = AVRC_ID_PLAY;
    play.state = AVRC_STATE_PRESS;
    node.Put("pass_cmd", AVRC_PassCmd(g_ctl, 3, &play));
  }
  Expect(node, "pass_rsp", 1);
  {
    GkiStackLock lock;
    node.Put("timer_after_pass", avrc_cb.ccb_int[g_ctl].tle.in_use);
    node.Put("unit_cmd", AVRC_UnitCmd(g_ctl, 4));
  }
  Expect(node, "unit_rsp", 2);
  {
    GkiStackLock lock;
    node.Put("sub_cmd", AVRC_SubCmd(g_ctl, 5, 0));
  }
  Expect(node, "sub_rsp", 3);

  // GetElementAttributes (identifier 0; of ids 0, 1, 7 and 8 the builder keeps 1 and 7): the long
  // answer is collected.
  {
    GkiStackLock lock;
    tAVRC_COMMAND cmd{};
    cmd.pdu = kPduGetElementAttr;
    cmd.get_elem_attrs.num_attr = 4;
    cmd.get_elem_attrs.attrs[1] = 1;
    cmd.get_elem_attrs.attrs[2] = 7;
    cmd.get_elem_attrs.attrs[3] = 8;
    BT_HDR* p_cmd = nullptr;
    node.Put("elem_bld", AVRC_BldCommand(&cmd, &p_cmd));
    node.Put("elem_cmd", p_cmd != nullptr ? AVRC_MsgReq(g_ctl, 6, AVRC_CMD_STATUS, p_cmd) : -1);
  }
  std::string elem;
  node.Wait([&] {
    if (g_seen.msgs.size() < 4) return false;
    elem = g_seen.msgs[3];
    return true;
  });
  // Reported without the long parameter list: its head and its length.
  const size_t colon = elem.rfind(':');
  const std::string hex = elem.substr(colon + 1);
  node.Put("elem_rsp_head", elem.substr(0, colon + 1) + hex.substr(0, 8));
  node.Put("elem_rsp_len", static_cast<long long>(hex.size() / 2));

  // The browsing channel and a folder listing over it.
  {
    GkiStackLock lock;
    node.Put("browse_open", AVRC_OpenBrowse(g_ctl, AVRC_CONN_INT));
  }
  node.Wait([] { return g_seen.browse_opened >= 0; });
  node.Put("browse_event", g_seen.browse_opened);
  {
    GkiStackLock lock;
    node.Put("browse_mtu", AVCT_GetBrowseMtu(g_ctl));
    tAVRC_COMMAND cmd{};
    cmd.pdu = kPduGetFolderItems;
    cmd.get_items.scope = 0;
    cmd.get_items.start_item = 0;
    cmd.get_items.end_item = 9;
    BT_HDR* p_cmd = nullptr;
    node.Put("folder_bld", AVRC_BldCommand(&cmd, &p_cmd));
    node.Put("folder_cmd", p_cmd != nullptr ? AVRC_MsgReq(g_ctl, 7, AVRC_CMD_STATUS, p_cmd) : -1);
    const std::vector<UINT8> big(AVCT_GetBrowseMtu(g_ctl) - 3 - 3 + 1, 0);
    node.Put("browse_too_big", AVRC_MsgReq(g_ctl, 8, AVRC_CMD_STATUS, Packet(AVRC_OP_BROWSE, kPduGetFolderItems, big)));
  }
  Expect(node, "folder_rsp", 5);

  // GetPlayStatus is never answered: after 2 s the time-out, and GetCapabilities goes out.
  uint64_t sent_ms = 0;
  {
    GkiStackLock lock;
    node.Put("status_cmd", AVRC_MsgReq(g_ctl, 10, AVRC_CMD_STATUS, Packet(AVRC_OP_VENDOR, kPduGetPlayStatus, {})));
    node.Put("caps_cmd", AVRC_MsgReq(g_ctl, 11, AVRC_CMD_STATUS, Packet(AVRC_OP_VENDOR, kPduGetCaps, {3})));
  }
  sent_ms = node.NowMs();
  node.Wait([] { return g_seen.timeout_label >= 0; });
  node.Put("timeout_label", g_seen.timeout_label);
  node.Put("timeout_after_ms", static_cast<long long>(node.NowMs() - sent_ms));
  node.Sleep(3000);  // the target's UNIT INFO comes and is dropped here
  node.Put("msgs", static_cast<long long>(g_seen.msgs.size()));

  {
    GkiStackLock lock;
    AVRC_Close(g_ctl);
  }
  node.Wait([] { return g_seen.closed >= 0; });
  node.Put("close_event", g_seen.closed);
  WaitLinkDown(node);
  return 0;
}

// ----- Volume controller ----------------------------------------------------------------------------

constexpr UINT8 kPduRegisterNotification = 0x31;
constexpr UINT8 kPduSetAbsoluteVolume = 0x50;
constexpr UINT8 kEventVolumeChanged = 0x0D;

struct VolumeSeen {
  int opened = -1;
  int closed = -1;
  std::vector<std::string> notifs;  // "ctype:volume" of each RegisterNotification answer
  std::string volume_rsp;
};
VolumeSeen g_volume;

void VolumeCtrl(UINT8, UINT8 event, UINT16 result, BD_ADDR_PTR) {
  node::Current().Signal([event, result] {
    if (event == AVRC_OPEN_IND_EVT) g_volume.opened = result;
    if (event == AVRC_CLOSE_IND_EVT) g_volume.closed = result;
  });
}

void VolumeMsg(UINT8, UINT8, UINT8 opcode, tAVRC_MSG* p_msg) {
  if (opcode != AVRC_OP_VENDOR) return;
  tAVRC_RESPONSE rsp{};
  alignas(8) UINT8 decode[64];
  const tAVRC_STS sts = AVRC_ParsResponse(p_msg, &rsp, decode, sizeof(decode));
  if (sts != AVRC_STS_NO_ERROR) return;
  const int ctype = p_msg->hdr.ctype;
  if (rsp.pdu == kPduRegisterNotification) {
    const std::string entry = std::to_string(ctype) + ":" + std::to_string(rsp.reg_notif.param.volume);
    node::Current().Signal([entry] { g_volume.notifs.push_back(entry); });
  } else if (rsp.pdu == kPduSetAbsoluteVolume) {
    const std::string entry = std::to_string(ctype) + ":" + std::to_string(rsp.volume.volume);
    node::Current().Signal([entry] { g_volume.volume_rsp = entry; });
  }
}

int RunVolume(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  UINT8 h = 0xFF;
  {
    GkiStackLock lock;
    AVCT_Register(512, 1008, 0);
    const tAVRC_CONN_CB conn = {VolumeCtrl, VolumeMsg, 0, AVRC_CONN_INT, AVRC_CT_CONTROL};
    node.Put("open", AVRC_Open(&h, &conn, peer));
  }
  node.Wait([] { return g_volume.opened >= 0; });
  node.Put("open_event", g_volume.opened);
  {
    GkiStackLock lock;
    tAVRC_COMMAND cmd{};
    cmd.pdu = kPduRegisterNotification;
    cmd.reg_notif.event_id = kEventVolumeChanged;
    BT_HDR* p_cmd = nullptr;
    node.Put("notif_bld", AVRC_BldCommand(&cmd, &p_cmd));
    if (p_cmd != nullptr) node.Put("notif_cmd", AVRC_MsgReq(h, 1, AVRC_CMD_NOTIF, p_cmd));
  }
  node.Wait([] { return g_volume.notifs.size() >= 2; });
  node.Put("notif_interim", g_volume.notifs.empty() ? "" : g_volume.notifs[0]);
  node.Put("notif_changed", g_volume.notifs.size() < 2 ? "" : g_volume.notifs[1]);
  {
    GkiStackLock lock;
    tAVRC_COMMAND cmd{};
    cmd.pdu = kPduSetAbsoluteVolume;
    cmd.volume.volume = 0x90;
    BT_HDR* p_cmd = nullptr;
    node.Put("volume_bld", AVRC_BldCommand(&cmd, &p_cmd));
    if (p_cmd != nullptr) node.Put("volume_cmd", AVRC_MsgReq(h, 2, AVRC_CMD_CTRL, p_cmd));
  }
  node.Wait([] { return !g_volume.volume_rsp.empty(); });
  node.Put("volume_rsp", g_volume.volume_rsp);
  {
    GkiStackLock lock;
    AVRC_Close(h);
  }
  node.Wait([] { return g_volume.closed >= 0; });
  WaitLinkDown(node);
  return 0;
}

// ----- Scripted controller --------------------------------------------------------------------------

std::vector<UINT8> FromHex(const std::string& hex) {
  std::vector<UINT8> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<UINT8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int RunScript(node::Node& node) {
  BD_ADDR peer = {};
  if (!OpenController(node, peer)) return 2;
  const std::string script = node.Text("script", "");
  size_t expected = 0;
  UINT8 label = 0;
  bool browsing = false;
  for (size_t pos = 0; pos < script.size();) {
    size_t end = script.find(';', pos);
    if (end == std::string::npos) end = script.size();
    std::string step = script.substr(pos, end - pos);
    pos = end + 1;
    size_t answers = 1;
    const size_t slash = step.find('/');
    if (slash != std::string::npos) {
      answers = static_cast<size_t>(std::stoul(step.substr(slash + 1)));
      step.resize(slash);
    }
    const size_t colon = step.find(':');
    if (step.empty() || colon == std::string::npos) return 2;
    const std::vector<UINT8> bytes = FromHex(step.substr(colon + 1));
    if (bytes.empty()) return 2;
    label = static_cast<UINT8>((label + 1) & 0x0F);
    if (step[0] == 'b' && !browsing) {
      browsing = true;
      {
        GkiStackLock lock;
        AVRC_OpenBrowse(g_ctl, AVRC_CONN_INT);
      }
      node.Wait([] { return g_seen.browse_opened >= 0; });
      node.Put("browse_event", g_seen.browse_opened);
    }
    {
      GkiStackLock lock;
      const std::vector<UINT8> params(bytes.begin() + 1, bytes.end());
      if (step[0] == 'm') {
        const UINT8 ctype = static_cast<UINT8>(std::stoi(step.substr(1, colon - 1)));
        AVRC_MsgReq(g_ctl, label, ctype, Packet(AVRC_OP_VENDOR, bytes[0], params));
      } else if (step[0] == 'b') {
        AVRC_MsgReq(g_ctl, label, AVRC_CMD_CTRL, Packet(AVRC_OP_BROWSE, bytes[0], params));
      } else if (step[0] == 'p') {
        tAVRC_MSG_PASS key{};
        key.op_id = bytes[0];
        key.state = AVRC_STATE_PRESS;
        AVRC_PassCmd(g_ctl, label, &key);
      } else {
        return 2;
      }
    }
    expected += answers;
    if (answers == 0) {
      node.Sleep(500);
    } else if (!node.Wait([expected] { return g_seen.msgs.size() >= expected; })) {
      break;
    }
  }
  node.Sleep(1000);  // anything late shows
  std::string all;
  for (const std::string& m : g_seen.msgs) all += (all.empty() ? "" : "|") + m.substr(m.find(':') + 1);
  node.Put("answers", all);
  {
    GkiStackLock lock;
    AVRC_Close(g_ctl);
  }
  node.Wait([] { return g_seen.closed >= 0; });
  WaitLinkDown(node);
  return 0;
}

const node::Role kTarget("avrc-target", RunTarget, "[--answer-caps 1]");
const node::Role kVolume("avrc-volume", RunVolume, "--peer ADDR");
const node::Role kController("avrc-controller", RunController, "--peer ADDR [--start-ms N]");
const node::Role kScript("avrc-script", RunScript, "--peer ADDR --script STEPS [--start-ms N]");

}  // namespace
