// Hands-free roles of the stack node.
//
//   hs      the application's side of the hands-free unit: enables BTA HS, registers --services
//           (HFP+HSP) with --features (0x0196), speaker gain 9 and microphone gain 7, and at
//           --start-ms (1 s) opens --peer (with --open 0 it waits for the gateway to connect). Once the service-level connection is up: with --dial 1
//           sends code 11 "0246;", with --audio-open 1 asks for the voice link; an audio request is
//           answered with --accept (1); "+BCS:" is answered with code 19 and the codec. With
//           --close-ms N closes the connection then. Ends at --end-ms (20 s). With --withdraw 1 it
//           gives its own open up (BTA_HsClose) as soon as its RFCOMM multiplexer to the peer is
//           up, before any channel opens, and waits for the peer to connect instead.
//           With --sco-data N the voice path is HCI and N frames of 48 bytes go out at the voice rate
//           once a link is up.
//           With --script "ITEM|ITEM|..." it then (once connected) works through a command list: an item "@N" waits
//           until N ms, any other item is an AT line sent as it stands, the next item 200 ms after
//           its final result (OK, ERROR, +CME ERROR) came.
//           Results: events (codes in order), open_service, open_status, conn_features, cind,
//           ciev, clip, bcs, ok_nums, error_nums, sco_rx (voice bytes received), and with a
//           script: lines (from its start on: "> " and each command, and each result line the
//           unit took, '|' between).
//   hs-gw   a scripted audio gateway at RFCOMM level: a hands-free gateway record (--version,
//           --sdp-features) or with --hsp 1 only a headset gateway record, a server on --scn (3),
//           page scan on. Each command line gets its scripted answer ("+BRSF: --features" and the
//           indicator texts, OK for everything else); a dial gets OK and then "+CIEV: 2,2";
//           "AT+BCC" gets OK and "+BCS: 2", and "AT+BCS=2" gets OK and an mSBC link from here.
//           With --sco-after TEXT the gateway opens a CVSD link once it has answered that command.
//           With --connect N it finds the unit's hands-free record by SDP at --start-ms (1 s) and
//           connects to it N times, each connection closed by the gateway after --hold-ms (3 s).
//           Results: cmds (every command, '|' for its CR, "<LF>" for a line feed), sco_up (links
//           reported up), sco_down, found_scn, opens (connections this side opened).
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bta/hs/bta_hs_api.h"
#include "bta/hs/bta_hs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btm/btm_sco.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/rfcomm/port_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/sdp/sdp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kGwServiceId = 19;
constexpr UINT16 kPsmRfcomm = 3;
const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// ----- hs --------------------------------------------------------------------------------------------

struct HsState {
  std::string events;
  std::string lines;  // while the script runs
  bool recording = false;
  int finals = 0;
  std::map<std::string, std::string> values;
  bool conn = false;
  bool opened = false;
  bool failed = false;
  int oks = 0;
  long long sco_rx = 0;
  UINT16 sco_handle = 0;  // set when the voice path opens, with the event that says data is ready
  UINT16 sco_event = 0;
};
HsState g_hs;
bool g_accept = true;

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += ",";
  *list += item;
}

// The result line an event stands for, for the script's transcript; empty for other events.
std::string LineOf(UINT8 event, const tBTA_HS* p) {
  const std::string str = p != nullptr ? p->val.str : "";
  const UINT16 num = p != nullptr ? p->val.num : 0;
  switch (event) {
    case BTA_HS_CIEV_EVT: return "+CIEV:" + str;
    case BTA_HS_RING_EVT: return "RING";
    case BTA_HS_CLIP_EVT: return "+CLIP:" + str;
    case BTA_HS_CCWA_EVT: return "+CCWA:" + str;
    case BTA_HS_CLCC_EVT: return "+CLCC:" + str;
    case BTA_HS_COPS_EVT: return "+COPS:" + str;
    case BTA_HS_CNUM_EVT: return "+CNUM:" + str;
    case BTA_HS_BINP_EVT: return "+BINP:" + str;
    case BTA_HS_BTRH_EVT: return "+BTRH: " + std::to_string(num);
    case BTA_HS_BVRA_EVT: return "+BVRA: " + std::to_string(num);
    case BTA_HS_VGS_EVT: return "+VGS: " + std::to_string(num);
    case BTA_HS_VGM_EVT: return "+VGM: " + std::to_string(num);
    case BTA_HS_OK_EVT: return "OK";
    case BTA_HS_ERROR_EVT: return "ERROR";
    case BTA_HS_CMEE_EVT: return "+CME ERROR: " + std::to_string(num >> 8);
    case BTA_HF_BUSY_EVT: return "BUSY";
    case BTA_HS_UNAT_EVT: return str;
    default: return "";
  }
}

void OnHs(UINT8 event, tBTA_HS* p) {
  std::map<std::string, std::string> v;
  std::string ok, err;
  // Final results count (and show) only for the script's own lines, not for the commands the
  // module sends by itself (the codec confirmation, say).
  const bool final = event == BTA_HS_OK_EVT || event == BTA_HS_ERROR_EVT || event == BTA_HS_CMEE_EVT;
  const bool own = final && (p->val.num & 0xFF) == BTA_HS_UNAT_CMD;
  const std::string line = final && !own ? "" : LineOf(event, p);
  switch (event) {
    case BTA_HS_OPEN_EVT:
      v["open_service"] = std::to_string(p->open.service);
      v["open_status"] = std::to_string(p->open.status);
      break;
    case BTA_HS_CONN_EVT:
      v["conn_features"] = std::to_string(p->conn.peer_features);
      break;
    case BTA_HS_CIND_EVT:
      v["cind"] = p->val.str;
      break;
    case BTA_HS_CIEV_EVT:
      v["ciev"] = p->val.str;
      break;
    case BTA_HS_CLIP_EVT:
      v["clip"] = p->val.str;
      break;
    case BTA_HF_BCS_EVT: {
      v["bcs"] = std::to_string(p->val.num);
      const UINT16 codec = p->val.num;
      BTA_HsCommand(p->val.hdr.handle, BTA_HS_BCS_CMD, &codec);
      break;
    }
    case BTA_HS_AUDIO_OPEN_REQ_EVT:
      BTA_HsAudioOpenResp(p->hdr.handle, g_accept);
      break;
    case BTA_HS_OK_EVT:
      ok = std::to_string(p->val.num);
      break;
    case BTA_HS_ERROR_EVT:
      err = std::to_string(p->val.num);
      break;
    default:
      break;
  }
  Signal([=] {
    Add(&g_hs.events, std::to_string(event));
    for (const auto& [k, val] : v) g_hs.values[k] = val;
    if (!ok.empty()) Add(&g_hs.values["ok_nums"], ok);
    if (!err.empty()) Add(&g_hs.values["error_nums"], err);
    if (event == BTA_HS_OPEN_EVT) (p->open.status == 0 ? g_hs.opened : g_hs.failed) = true;
    if (event == BTA_HS_CONN_EVT) g_hs.conn = true;
    if (event == BTA_HS_OK_EVT) ++g_hs.oks;
    if (own) ++g_hs.finals;
    if (g_hs.recording && !line.empty()) {
      if (!g_hs.lines.empty()) g_hs.lines += "|";
      g_hs.lines += line;
    }
  });
}

// Works through the --script items (see the top of this file).
void RunScript(node::Node& node, const std::string& script) {
  Signal([] { g_hs.recording = true; });
  for (size_t from = 0; from <= script.size();) {
    size_t bar = script.find('|', from);
    if (bar == std::string::npos) bar = script.size();
    const std::string item = script.substr(from, bar - from);
    from = bar + 1;
    if (item.empty()) continue;
    if (item[0] == '@') {
      node.SleepUntil(static_cast<uint64_t>(std::atoll(item.c_str() + 1)));
      continue;
    }
    int before = 0;
    node.Wait([&] {
      before = g_hs.finals;
      if (!g_hs.lines.empty()) g_hs.lines += "|";
      g_hs.lines += "> " + item;
      return true;
    });
    {
      GkiStackLock lock;
      // The line goes out as it stands: "AT" and what follows.
      BTA_HsCommand(1, BTA_HS_UNAT_CMD, item.size() > 2 ? item.c_str() + 2 : "");
    }
    node.Wait([&] { return g_hs.finals > before; });
    node.Sleep(200);  // the unsolicited lines that follow the answer come before the next command
  }
}

// Voice data through the call-outs (--sco-data N): the HCI path, N frames out once the link is
// up, the bytes received counted.
constexpr UINT16 kScoFrame = 48;
constexpr UINT16 kScoRoom = 8;  // room for the HCI SCO header in front of the data
int g_sco_frames = 0;
std::deque<BT_HDR*> g_sco_out;  // BTU task only

void CoScoInit(tBTM_ESCO_SETUP* p_params, UINT8) { p_params->input_data_path = p_params->output_data_path = 0; }
void CoScoOpen(UINT16 handle, UINT8, UINT16 event) {
  Signal([handle, event] {
    g_hs.sco_handle = handle;
    g_hs.sco_event = event;
  });
}
void CoScoClose(void) {
  for (BT_HDR* p : g_sco_out) GKI_freebuf(p);
  g_sco_out.clear();
}
void CoScoIn(BT_HDR* p_buf, UINT8) {
  constexpr UINT16 kHeader = 3;
  const long long n = p_buf->len > kHeader ? p_buf->len - kHeader : 0;
  GKI_freebuf(p_buf);
  Signal([n] { g_hs.sco_rx += n; });
}
BT_HDR* CoScoOut(void) {
  if (g_sco_out.empty()) return nullptr;
  BT_HDR* p = g_sco_out.front();
  g_sco_out.pop_front();
  return p;
}

// Sends the frames at the voice rate (one 48-byte frame every 6 ms) once a voice path is open,
// each announced with the path's event, as a voice source does.
void SendVoice(node::Node& node) {
  HsState st;
  if (!node.Wait([&] {
        st = g_hs;
        return st.sco_event != 0;
      })) {
    return;
  }
  constexpr uint64_t kFrameMs = 6;
  const uint64_t start = node.NowMs();
  for (int i = 0; i < g_sco_frames; ++i) {
    node.SleepUntil(start + static_cast<uint64_t>(i) * kFrameMs);
    GkiStackLock lock;
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kScoRoom + kScoFrame)));
    auto* p_evt = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
    if (p == nullptr || p_evt == nullptr) break;
    *p = {0, kScoFrame, kScoRoom, 0};
    std::memset(reinterpret_cast<UINT8*>(p + 1) + kScoRoom, 0xA5, kScoFrame);
    g_sco_out.push_back(p);
    *p_evt = {st.sco_event, 0, 0, st.sco_handle};
    bta_sys_post_msg(p_evt);
  }
}

bool HasEvent(UINT8 event) {
  const std::string e = std::to_string(event);
  const std::string s = "," + g_hs.events + ",";
  return s.find("," + e + ",") != std::string::npos;
}

int RunHs(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const UINT32 services = static_cast<UINT32>(node.Number("services", 0x00600000));
  const UINT16 features = static_cast<UINT16>(node.Number("features", 0x0196));
  g_accept = node.Number("accept", 1) != 0;
  g_sco_frames = static_cast<int>(node.Number("sco-data", 0));
  {
    GkiStackLock lock;
    if (g_sco_frames > 0) {
      bta_hs_co.bta_dm_sco_co_init = CoScoInit;
      bta_hs_co.bta_dm_sco_co_open = CoScoOpen;
      bta_hs_co.bta_dm_sco_co_close = CoScoClose;
      bta_hs_co.bta_dm_sco_co_in_data = CoScoIn;
      bta_hs_co.bta_dm_sco_co_out_data = CoScoOut;
    }
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTA_HsEnable(OnHs);
  }
  node.Wait([] { return HasEvent(BTA_HS_ENABLE_EVT); });
  {
    GkiStackLock lock;
    const UINT8 settings[3] = {9, 7, 0};
    const char* const names[2] = {"Headset", "Hands-Free unit"};
    BTA_HsRegister(services, 0, features, settings, names, 1);
  }
  node.Wait([] { return HasEvent(BTA_HS_REGISTER_EVT); });
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const bool withdraw = node.Number("withdraw", 0) != 0;
  if (node.Number("open", 1) != 0) {
    GkiStackLock lock;
    BTA_HsOpen(1, peer, 0, services);
  }
  if (withdraw) {
    const uint64_t limit = node.NowMs() + static_cast<uint64_t>(node.step_limit_ms());
    bool withdrawn = false;
    while (!withdrawn && node.NowMs() <= limit) {
      {
        GkiStackLock lock;
        for (const tRFC_MCB& m : rfc_cb.mcb) {
          if (m.state == RFC_MX_STATE_CONNECTED) withdrawn = true;
        }
        if (withdrawn) BTA_HsClose(1);
      }
      if (!withdrawn) node.Sleep(1);
    }
    node.Put("withdrawn_ms", static_cast<long long>(node.NowMs()));
  }
  // A unit that gave its open up waits for the gateway's connection.
  node.Wait([withdraw] { return g_hs.conn || (g_hs.failed && !withdraw); }, 4 * node.step_limit_ms());
  if (node.Number("dial", 0) != 0) {
    GkiStackLock lock;
    BTA_HsCommand(1, BTA_HS_D_CMD, "0246;");
  }
  if (node.Number("audio-open", 0) != 0) {
    GkiStackLock lock;
    BTA_HsAudioOpen(1);
  }
  if (g_sco_frames > 0) SendVoice(node);
  bool conn = false;
  node.Wait([&] {
    conn = g_hs.conn;
    return true;
  });
  if (node.Has("script") && conn) RunScript(node, node.Text("script", ""));
  if (node.Has("close-ms")) {
    node.SleepUntil(static_cast<uint64_t>(node.Number("close-ms", 0)));
    GkiStackLock lock;
    BTA_HsClose(1);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("end-ms", 20000)));
  HsState st;
  node.Wait([&] {
    st = g_hs;
    return true;
  });
  node.Put("events", st.events);
  node.Put("sco_rx", st.sco_rx);
  if (st.recording) node.Put("lines", st.lines);
  for (const auto& [k, v] : st.values) node.Put(k, v);
  {
    GkiStackLock lock;
    BTA_HsDisable();
  }
  node.Wait([] { return HasEvent(BTA_HS_DISABLE_EVT); });
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHs("hs", RunHs,
                     "--peer ADDR [--services N] [--features N] [--open 0|1] [--dial 1] [--audio-open 1] [--accept 0|1] [--sco-data N] "
                     "[--start-ms N] [--script ITEM|...] [--close-ms N] [--end-ms N]");

// ----- hs-gw -----------------------------------------------------------------------------------------

struct GwState {
  std::string cmds;
  int sco_up = 0;
  int sco_down = 0;
  bool closed = false;
  bool open = false;
  int found = -1;  // the unit's channel; 0 none; -1 while the search runs
};
GwState g_gw;
UINT16 g_port = 0;
std::string g_line;      // BTU task only
std::string g_sco_after;
UINT16 g_features = 0;
BD_ADDR g_peer = {};
UINT16 g_sco_idx = BTM_INVALID_SCO_INDEX;

void Send(const std::string& text) {
  UINT16 written = 0;
  PORT_WriteData(g_port, text.data(), static_cast<UINT16>(text.size()), &written);
}
void Result(const std::string& line) { Send("\r\n" + line + "\r\n"); }

void ScoUp(UINT16) { Signal([] { ++g_gw.sco_up; }); }
void ScoDown(UINT16) { Signal([] { ++g_gw.sco_down; }); }

void OpenSco(bool msbc) {
  tBTM_ESCO_SETUP p = btm_esco_defaults;
  if (msbc) {
    p.transmit_coding_format.coding_format = 5;
    p.receive_coding_format.coding_format = 5;
    p.input_bandwidth = p.output_bandwidth = 32000;
    p.max_latency = 13;
    p.packet_types = 0x0388;
  }
  BTM_SetEScoMode(&p);
  BTM_CreateSco(g_peer, TRUE, p.packet_types, &g_sco_idx, ScoUp, ScoDown);
}

void OnCommand(const std::string& cmd) {
  if (cmd.rfind("AT+BRSF=", 0) == 0) {
    Result("+BRSF: " + std::to_string(g_features));
  } else if (cmd == "AT+CIND=?") {
    Result("+CIND: (\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-1)),(\"signal\",(0-5)),"
           "(\"roam\",(0,1)),(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))");
  } else if (cmd == "AT+CIND?") {
    Result("+CIND: 0,0,1,4,0,3,0,0");
  } else if (cmd == "AT+CHLD=?") {
    Result("+CHLD: (0,1,1x,2,2x,3,4)");
  } else if (cmd == "AT+BIND=?") {
    Result("+BIND: (1)");
  } else if (cmd == "AT+BIND?") {
    Result("+BIND: 1,1");
  }
  Result("OK");
  if (cmd.rfind("ATD", 0) == 0) Result("+CIEV: 2,2");
  if (cmd == "AT+BCC") Result("+BCS: 2");
  if (cmd == "AT+BCS=2") OpenSco(true);
  if (cmd == g_sco_after) OpenSco(false);
}

void OnPort(UINT32 events, UINT16 handle) {
  if (!(events & PORT_EV_RXCHAR)) return;
  char buf[512];
  UINT16 len = 0;
  while (PORT_ReadData(handle, buf, sizeof(buf), &len) == PORT_SUCCESS && len > 0) {
    std::string seen;
    for (UINT16 i = 0; i < len; ++i) {
      const char c = buf[i];
      if (c == '\r') {
        const std::string cmd = g_line;
        g_line.clear();
        seen += cmd + "|";
        OnCommand(cmd);
      } else if (c == '\n') {
        seen += "<LF>";
      } else {
        g_line += c;
      }
    }
    Signal([seen] { g_gw.cmds += seen; });
  }
}

void OnMgmt(UINT32 code, UINT16 handle) {
  if (code == PORT_SUCCESS) {
    g_port = handle;
    PORT_SetEventCallback(handle, OnPort);
    PORT_SetEventMask(handle, PORT_EV_RXCHAR);
    Signal([] { g_gw.open = true; });
    return;
  }
  Signal([] { g_gw.closed = true; });
}

std::vector<UINT64> g_db(2000 / 8);

void OnSearch(UINT16 status) {
  auto* p_db = reinterpret_cast<tSDP_DISCOVERY_DB*>(g_db.data());
  int scn = 0;
  tSDP_DISC_REC* p_rec = status == SDP_SUCCESS ? SDP_FindServiceInDb(p_db, 0x111E, nullptr) : nullptr;
  tSDP_PROTOCOL_ELEM elem = {};
  if (p_rec != nullptr && SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem)) scn = elem.params[0];
  Signal([scn] { g_gw.found = scn; });
}

// Finds the unit's hands-free channel; 0 when there is none.
int FindUnit(node::Node& node) {
  {
    GkiStackLock lock;
    tBT_UUID uuid = {};
    uuid.len = 2;
    uuid.uu.uuid16 = 0x111E;
    const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST};
    auto* p_db = reinterpret_cast<tSDP_DISCOVERY_DB*>(g_db.data());
    SDP_InitDiscoveryDb(p_db, static_cast<UINT32>(g_db.size() * 8), 1, &uuid, 2, attrs);
    SDP_ServiceSearchAttributeRequest(g_peer, p_db, OnSearch);
  }
  int found = -1;
  node.Wait([&] {
    found = g_gw.found;
    return found >= 0;
  });
  return found;
}

void ConnectToUnit(node::Node& node, int times) {
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const int scn = FindUnit(node);
  node.Put("found_scn", scn);
  if (scn <= 0) return;
  int opens = 0;
  for (int i = 0; i < times; ++i) {
    {
      GkiStackLock lock;
      Signal([] { g_gw.open = g_gw.closed = false; });
      BTM_SetSecurityLevel(TRUE, "", kGwServiceId, BTM_SEC_NONE, kPsmRfcomm, 3, static_cast<UINT32>(scn));
      UINT16 handle = 0;
      RFCOMM_CreateConnection(0x111F, static_cast<UINT8>(scn), FALSE, 255, g_peer, &handle, OnMgmt);
    }
    if (!node.Wait([] { return g_gw.open || g_gw.closed; }) || !g_gw.open) break;
    ++opens;
    node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 3000)));
    {
      GkiStackLock lock;
      RFCOMM_RemoveConnection(g_port);
    }
    node.Wait([] { return g_gw.closed; });
  }
  node.Put("opens", opens);
}

void AddGatewayRecord(bool hsp, UINT8 scn, UINT16 version, UINT16 sdp_features) {
  const UINT32 h = SDP_CreateRecord();
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  SDP_AddProtocolList(h, 2, proto);
  if (hsp) {
    const UINT16 classes[] = {0x1112, 0x1203};
    SDP_AddServiceClassIdList(h, 2, classes);
    SDP_AddProfileDescriptorList(h, 0x1108, 0x0102);
    return;
  }
  const UINT16 classes[] = {0x111F, 0x1203};
  SDP_AddServiceClassIdList(h, 2, classes);
  SDP_AddProfileDescriptorList(h, 0x111E, version);
  const UINT8 value[2] = {static_cast<UINT8>(sdp_features >> 8), static_cast<UINT8>(sdp_features)};
  SDP_AddAttribute(h, 0x0311, UINT_DESC_TYPE, 2, value);
}

int RunGw(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  const UINT8 scn = static_cast<UINT8>(node.Number("scn", 3));
  const bool hsp = node.Number("hsp", 0) != 0;
  g_features = static_cast<UINT16>(node.Number("features", 0x07E9));
  g_sco_after = node.Text("sco-after", "");
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    AddGatewayRecord(hsp, scn, static_cast<UINT16>(node.Number("version", 0x0107)),
                     static_cast<UINT16>(node.Number("sdp-features", 0x003F)));
    BTM_SetSecurityLevel(FALSE, "", kGwServiceId, BTM_SEC_NONE, kPsmRfcomm, 3, scn);
    UINT16 handle = 0;
    RFCOMM_CreateConnection(hsp ? 0x1112 : 0x111F, scn, TRUE, 255, kAnyAddr, &handle, OnMgmt);
  }
  const int connects = static_cast<int>(node.Number("connect", 0));
  if (connects > 0) ConnectToUnit(node, connects);
  node.SleepUntil(static_cast<uint64_t>(node.Number("end-ms", 20000)));
  GwState st;
  node.Wait([&] {
    st = g_gw;
    return true;
  });
  node.Put("cmds", st.cmds);
  node.Put("sco_up", st.sco_up);
  node.Put("sco_down", st.sco_down);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kGw("hs-gw", RunGw,
                     "--peer ADDR [--scn N] [--hsp 1] [--features N] [--version N] [--sdp-features N] "
                     "[--sco-after TEXT] [--connect N [--start-ms N] [--hold-ms N]] [--end-ms N]");

}  // namespace
