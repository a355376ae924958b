// The SCO roles of the stack node: a voice link between two stacks over an ACL link that an L2CAP
// channel holds up, with SCO data over HCI both ways.
//
//   sco-listener  page scan, an L2CAP server on --psm and a SCO entry listening for --peer; the
//                 request is answered at once from the defaults (--answer auto) or through the
//                 eSCO callback (--answer accept|reject). Once the link is up, sends --packets SCO
//                 packets of --payload bytes and takes as many bytes from the peer; then waits for
//                 the link and the ACL link to go.
//   sco-gateway   at --start-ms (1 s) opens a channel to --peer's PSM, creates a SCO link to it,
//                 sends and takes the same as the listener, then with --end remove takes the link
//                 down (BTM_RemoveSco) and closes the channel; with --end drop it waits for both
//                 to be lost (the harness drops the link).
//
// Results: sco_create (BTM_CreateSco's result), sco_connected, link_type, air_mode, sco_handle,
//          sent_bytes, tx_start_ms, rx_bytes, rx_last_ms, rx_in_order (1 when what came is the stream sent:
//          byte for byte, or within the CVSD coding's error on a CVSD link), rx_status_bad
//          (packets with a packet status flag), remove_result, sco_disconnected, disc_reason,
//          conn_req_link_type (the listener's eSCO callback), and the node's link lines.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sco.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 52;
// HCI SCO header in front of each payload.
constexpr UINT16 kScoHeader = 3;
constexpr UINT16 kRoom = 8;  // offset of a payload in its buffer: room for the header
constexpr UINT8 kRejectReason = 0x0D;  // limited resources
// 8000 16-bit samples a second, which the controllers code to 64 kb/s CVSD on the air.
constexpr uint64_t kVoiceBytesPerSecond = 16000;

// Written by the callbacks through Node::Signal, read by the script inside Node::Wait.
struct State {
  UINT16 lcid = 0;
  bool cfg_ind = false;
  bool cfg_cfm = false;
  bool channel_closed = false;
  bool connected = false;
  bool disconnected = false;
  int conn_req_link_type = -1;
  long long rx_bytes = 0;
  std::vector<UINT8> rx;
  int rx_status_bad = 0;
  uint64_t rx_last_ms = 0;
  bool open() const { return cfg_ind && cfg_cfm; }
};
State g_st;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// Either direction's stream is voice as the stack's voice setting says it (16-bit linear samples at
// 8000 Hz): a 500 Hz tone. The byte at position n.
int16_t StreamSample(long long n) { return static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979323846 * 500 * n / 8000)); }
UINT8 StreamByte(long long n) {
  const auto s = static_cast<uint16_t>(StreamSample(n / 2));
  return static_cast<UINT8>(n % 2 == 0 ? s & 0xFF : s >> 8);
}

// Whether `got` is the stream: byte for byte (a transparent link), or within the error of the CVSD
// coding the controllers apply to linear samples (at least 15 dB signal to error, at the best of
// the first four sample delays).
bool IsTheStream(const std::vector<UINT8>& got, bool coded) {
  if (!coded) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != StreamByte(static_cast<long long>(i))) return false;
    return true;
  }
  const size_t n = got.size() / 2;
  for (size_t lag = 0; lag < 4 && lag < n; ++lag) {
    double signal = 0, error = 0;
    for (size_t i = 0; i + lag < n; ++i) {
      const double want = StreamSample(static_cast<long long>(i));
      const double have = static_cast<int16_t>(got[2 * (i + lag)] | (got[2 * (i + lag) + 1] << 8));
      signal += want * want;
      error += (want - have) * (want - have);
    }
    if (10 * std::log10((signal + 1) / (error + 1)) >= 15) return true;
  }
  return false;
}

// ----- Callbacks (BTU task) ------------------------------------------------------------------------

void OnScoConnected(UINT16) {
  Signal([] { g_st.connected = true; });
}
void OnScoDisconnected(UINT16) {
  Signal([] { g_st.disconnected = true; });
}
bool g_reject = false;
// The listener's answer to the peer's request, given from the callback itself.
void OnEscoEvent(UINT8 event, tBTM_ESCO_EVT_DATA* p_data) {
  if (event != BTM_ESCO_CONN_REQ_EVT) return;
  const UINT8 link_type = p_data->conn_evt.link_type;
  Signal([&] { g_st.conn_req_link_type = link_type; });
  BTM_EScoConnRsp(p_data->conn_evt.sco_inx, g_reject ? kRejectReason : 0, nullptr);
}

void OnScoData(UINT16, BT_HDR* p_buf, UINT8 status) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT16 len = p_buf->len >= kScoHeader ? static_cast<UINT16>(p_buf->len - kScoHeader) : 0;
  const uint64_t now = node::Current().NowMs();
  Signal([&] {
    g_st.rx_last_ms = now;
    g_st.rx.insert(g_st.rx.end(), p + kScoHeader, p + kScoHeader + len);
    g_st.rx_bytes += len;
    if (status != 0) ++g_st.rx_status_bad;
  });
  GKI_freebuf(p_buf);
}

void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, 0);
  Signal([&] { g_st.lcid = lcid; });
  L2C_CFG_INFO cfg{};
  L2CA_ConfigReq(lcid, &cfg);
}
void OnConnectCfm(UINT16 lcid, UINT16 result) {
  if (result != L2CAP_CONN_OK) {
    Signal([] { g_st.channel_closed = true; });
    return;
  }
  L2C_CFG_INFO cfg{};
  L2CA_ConfigReq(lcid, &cfg);
}
void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  Signal([] { g_st.cfg_ind = true; });
}
void OnConfigCfm(UINT16, L2C_CFG_INFO*) {
  Signal([] { g_st.cfg_cfm = true; });
}
void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  Signal([] { g_st.channel_closed = true; });
}
void OnDisconnectCfm(UINT16, UINT16) {
  Signal([] { g_st.channel_closed = true; });
}
void OnDataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }

const L2C_REG_CBACKS kServer = {OnConnectInd,    nullptr,         nullptr, OnConfigInd, OnConfigCfm,
                                OnDisconnectInd, OnDisconnectCfm, nullptr, OnDataInd,   nullptr, nullptr};
const L2C_REG_CBACKS kClient = {nullptr,         OnConnectCfm,    nullptr, OnConfigInd, OnConfigCfm,
                                OnDisconnectInd, OnDisconnectCfm, nullptr, OnDataInd,   nullptr, nullptr};

// ----- Script --------------------------------------------------------------------------------------

// Sends `packets` payloads of `payload` bytes on entry `inx` as a voice source does, at the
// voice rate with one payload of head start, then waits for as many bytes back.
void Exchange(node::Node& node, UINT16 inx, UINT8 air_mode) {
  const long long packets = node.Number("packets", 20);
  const UINT16 payload = static_cast<UINT16>(node.Number("payload", 48));
  long long sent = 0;
  const uint64_t start = node.NowMs();
  node.Put("tx_start_ms", static_cast<long long>(start));
  for (long long k = 0; k < packets; ++k) {
    if (k > 1) node.SleepUntil(start + static_cast<uint64_t>((k - 1) * payload) * 1000 / kVoiceBytesPerSecond);
    GkiStackLock lock;
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kRoom + payload)));
    if (p_buf == nullptr) break;
    p_buf->offset = kRoom;
    p_buf->len = payload;
    UINT8* d = reinterpret_cast<UINT8*>(p_buf + 1) + kRoom;
    for (UINT16 i = 0; i < payload; ++i) d[i] = StreamByte(sent + i);
    if (BTM_WriteScoData(inx, p_buf) != BTM_SUCCESS) break;
    sent += payload;
  }
  node.Put("sent_bytes", sent);
  State st;
  node.Wait([&] {
    st = g_st;
    return st.rx_bytes >= sent || st.disconnected;
  });
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("rx_last_ms", static_cast<long long>(st.rx_last_ms));
  constexpr UINT8 kAirCvsd = 2;
  node.Put("rx_in_order", IsTheStream(st.rx, air_mode == kAirCvsd) ? 1 : 0);
  node.Put("rx_status_bad", st.rx_status_bad);
}

// Returns the link's air mode.
UINT8 PutLinkParams(node::Node& node, UINT16 inx) {
  tBTM_ESCO_DATA data{};
  UINT16 handle;
  {
    GkiStackLock lock;
    BTM_ReadEScoLinkParms(inx, &data);
    handle = BTM_ReadScoHandle(inx);
  }
  node.Put("link_type", data.link_type);
  node.Put("air_mode", data.air_mode);
  node.Put("sco_handle", handle);
  return data.air_mode;
}

// Waits for the SCO link to go, then for the ACL link.
void AwaitEnd(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return st.disconnected;
  });
  node.Put("sco_disconnected", st.disconnected ? 1 : 0);
  {
    GkiStackLock lock;
    node.Put("disc_reason", BTM_ReadScoDiscReason());
  }
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
}

int RunListener(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1003));
  const std::string answer = node.Text("answer", "auto");
  g_reject = answer == "reject";
  UINT16 inx = BTM_INVALID_SCO_INDEX;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTM_SetSecurityLevel(FALSE, "SCO_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
    L2CA_Register(psm, &kServer);
    BTM_ConfigScoPath(0, OnScoData, nullptr, FALSE);
    node.Put("sco_create", BTM_CreateSco(peer, FALSE, 0x03BF, &inx, OnScoConnected, OnScoDisconnected));
    if (answer != "auto") BTM_RegForEScoEvts(inx, OnEscoEvent);
  }
  State st;
  if (g_reject) {
    node.Wait([&] {
      st = g_st;
      return st.conn_req_link_type >= 0;
    });
    node.Put("conn_req_link_type", st.conn_req_link_type);
    node.Wait([&] { return node.links().downs > 0; },
              (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
    return 0;
  }
  node.Wait([&] {
    st = g_st;
    return st.connected;
  });
  node.Put("sco_connected", 1);
  if (answer != "auto") node.Put("conn_req_link_type", st.conn_req_link_type);
  Exchange(node, inx, PutLinkParams(node, inx));
  AwaitEnd(node);
  return 0;
}

int RunGateway(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0x1003));
  const std::string end = node.Text("end", "remove");
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    BTM_SetSecurityLevel(TRUE, "SCO_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
    const UINT16 local_psm = L2CA_Register(psm, &kClient);
    const UINT16 lcid = L2CA_ConnectReq(local_psm, peer);
    node.Signal([&] { g_st.lcid = lcid; });
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.open() || st.channel_closed || st.lcid == 0;
  });
  node.Put("open", st.open() ? 1 : 0);
  if (!st.open()) return 0;

  UINT16 inx = BTM_INVALID_SCO_INDEX;
  {
    GkiStackLock lock;
    BTM_ConfigScoPath(0, OnScoData, nullptr, FALSE);
    node.Put("sco_create", BTM_CreateSco(peer, TRUE, 0x03BF, &inx, OnScoConnected, OnScoDisconnected));
  }
  node.Wait([&] {
    st = g_st;
    return st.connected || st.disconnected;
  });
  node.Put("sco_connected", st.connected ? 1 : 0);
  if (!st.connected) {
    // Refused: the attempt ended with the reason; the channel goes, and with it the link.
    {
      GkiStackLock lock;
      node.Put("disc_reason", BTM_ReadScoDiscReason());
      L2CA_DisconnectReq(st.lcid);
    }
    node.Wait([&] { return node.links().downs > 0; },
              (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + node.step_limit_ms());
    return 0;
  }
  Exchange(node, inx, PutLinkParams(node, inx));
  if (end == "remove") {
    {
      GkiStackLock lock;
      node.Put("remove_result", BTM_RemoveSco(inx));
    }
    node.Wait([&] { return g_st.disconnected; });
    {
      GkiStackLock lock;
      L2CA_DisconnectReq(st.lcid);
    }
  }
  AwaitEnd(node);
  return 0;
}

const node::Role kListener("sco-listener", RunListener,
                           "--peer ADDR [--psm N] [--packets N] [--payload N] [--answer auto|accept|reject]");
const node::Role kGateway("sco-gateway", RunGateway,
                          "--peer ADDR [--psm N] [--packets N] [--payload N] [--end remove|drop] [--start-ms N]");

}  // namespace
