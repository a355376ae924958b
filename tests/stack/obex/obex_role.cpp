// OBEX transport roles of the stack node: a sender and a receiver that use the OBEX layer's own
// transport blocks (a client block and a server's session blocks) over RFCOMM or an L2CAP ERTM
// channel, and a scripted raw peer that writes given bytes through a plain RFCOMM port or L2CAP
// channel, in chosen splits, and reports what comes back. The state machines above the transport
// are stood in for here: received packets are checked against the script (or queued, as a busy
// engine leaves them), and a closed transport is closed and listened on again.
//
//   obex-receiver  an OBEX server (--scn for RFCOMM, --psm for L2CAP) with --sessions N session
//                  blocks; checks each packet against the script. --hold-ms T queues every packet
//                  unread until T, then takes one each --drain-ms; --hog-large N holds N buffers
//                  of the large pool until T; it stops after --expect-packets packets (the script
//                  times the sessions by default) and --expect-closes closes, or at --until-ms.
//   obex-sender    --clients N client blocks to --peer, each sending the script through its block;
//                  --timer 1 instead sends one request and, after its time-out, a Disconnect.
//                  --reconfigure-mtu N configures the first L2CAP channel again with MTU N just
//                  before its packets go (reconfigure_result).
//   obex-raw       a plain port or channel to --peer that writes the script (or --send "hex;hex");
//                  with --listen 1 a port listening on --scn that writes it once the client's first
//                  bytes arrived
//                  in --split whole|1|3|random pieces (--seed), then waits --wait-ms for answers or
//                  a close.
//
// The script: --sizes "3,6,8153" (Put packets of those sizes, Body headers of a pattern, the last
// one final) or --put-bytes N (Body packets of --chunk bytes, then the final Put with End of Body
// "hello"). Options of all: --over rfcomm|l2cap, --scn N (5), --psm N (0x1005), --mtu N (8153).
// Results: receiver packets, packets_ok, bad_packets, last_hex, closes, max_queued, flow_offs,
// flow_ons, stop_mismatch, pool4_min_free; sender sent_packets, closed, timeout1_ms, timeout2_ms;
// raw written, closed, closed_ms, rx_hex, flow_stopped, longest_stop_ms.
#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "tests/stack/obex/obex_test_util.h"
#include "tests/support/node/node.h"

namespace {

using obextest::Bytes;

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT8 kServiceId = 41;
const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct Options {
  bool l2cap = false;
  UINT8 scn = 5;
  UINT16 psm = 0x1005;
  UINT16 mtu = OBX_MAX_MTU;
};
Options g_opt;

// ----- The script -------------------------------------------------------------------------------------

UINT8 PatternByte(size_t packet, size_t i) { return static_cast<UINT8>(packet * 31 + i * 7 + (i >> 8)); }

Bytes SizedPacket(size_t k, UINT16 n, bool final) {
  Bytes b = {static_cast<UINT8>(final ? 0x82 : 0x02), static_cast<UINT8>(n >> 8), static_cast<UINT8>(n)};
  if (n == 5) {
    b.insert(b.end(), {OBX_HI_SRM, OBX_HI_SRM_ENABLE});
  } else if (n >= 6) {
    const UINT16 h = static_cast<UINT16>(n - 3);
    b.insert(b.end(), {OBX_HI_BODY, static_cast<UINT8>(h >> 8), static_cast<UINT8>(h)});
    for (UINT16 i = 0; i < n - 6; ++i) b.push_back(PatternByte(k, i));
  }
  return b;
}

std::vector<Bytes> Script(node::Node& node) {
  std::vector<Bytes> out;
  if (node.Has("send")) {
    std::stringstream ss(node.Text("send"));
    std::string item;
    while (std::getline(ss, item, ';')) out.push_back(obextest::FromHex(item));
    return out;
  }
  if (node.Has("sizes")) {
    std::vector<UINT16> sizes;
    std::stringstream ss(node.Text("sizes"));
    std::string item;
    while (std::getline(ss, item, ',')) sizes.push_back(static_cast<UINT16>(std::stoi(item)));
    const int repeat = static_cast<int>(node.Number("repeat", 1));
    for (int r = 0; r < repeat; ++r)
      for (size_t i = 0; i < sizes.size(); ++i)
        out.push_back(SizedPacket(out.size(), sizes[i], r == repeat - 1 && i + 1 == sizes.size()));
    return out;
  }
  long long left = node.Number("put-bytes", 0);
  const UINT16 chunk = static_cast<UINT16>(node.Number("chunk", 4000));
  while (left > 0) {
    const UINT16 body = static_cast<UINT16>(std::min<long long>(left, chunk));
    out.push_back(SizedPacket(out.size(), static_cast<UINT16>(body + 6), false));
    left -= body;
  }
  if (node.Has("put-bytes")) out.push_back(obextest::FromHex("82 00 0B 49 00 08 68 65 6C 6C 6F"));
  return out;
}

void ReadCommon(node::Node& node) {
  g_opt.l2cap = node.Text("over", "rfcomm") == "l2cap";
  g_opt.scn = static_cast<UINT8>(node.Number("scn", 5));
  g_opt.psm = static_cast<UINT16>(node.Number("psm", 0x1005));
  g_opt.mtu = static_cast<UINT16>(node.Number("mtu", OBX_MAX_MTU));
}

// Under the stack lock: security records that ask for nothing, for the port and the channel.
void RegisterSecurity(BOOLEAN is_originator) {
  BTM_SetSecurityLevel(is_originator, "OBEX_TEST", kServiceId, BTM_SEC_NONE, BT_PSM_RFCOMM, 3, g_opt.scn);
  BTM_SetSecurityLevel(is_originator, "OBEX_TEST", kServiceId, BTM_SEC_NONE, g_opt.psm, 0, 0);
}

void AwaitLinkDown(node::Node& node) { node.Wait([&] { return node.links().downs > 0; }, 60000); }

// ----- Receiver ----------------------------------------------------------------------------------------

struct RxState {
  std::vector<Bytes> script;
  int packets = 0;
  int packets_ok = 0;
  int bad_packets = 0;
  std::string last_hex;
  int closes = 0;
  int max_queued = 0;
  int flow_offs = 0;
  int flow_ons = 0;
  int stop_mismatch = 0;
  int pool4_min_free = GKI_BUF4_MAX;
};
RxState g_rx;
bool g_hold = false;  // stack side: the stand-in engine is busy and queues what it gets
tOBX_HANDLE g_server = 0;
std::vector<int> g_session_next;  // stack side: the next script packet, by session block
std::vector<bool> g_was_stopped;

int SessionIndex(const tOBX_SR_SESS_CB* p_scb) { return static_cast<int>(p_scb - obx_cb.sr_sess); }

void Check(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  const Bytes got = obextest::PktBytes(p_pkt);
  const int k = g_session_next[SessionIndex(p_scb)]++;
  const std::string hex = obextest::Hex(Bytes(got.begin(), got.begin() + std::min<size_t>(got.size(), 32)));
  GKI_freebuf(p_pkt);
  Signal([&] {
    ++g_rx.packets;
    if (g_rx.script.empty() || (k < static_cast<int>(g_rx.script.size()) && g_rx.script[k] == got))
      ++g_rx.packets_ok;
    else
      ++g_rx.bad_packets;
    g_rx.last_hex = hex;
  });
}

constexpr UINT8 kSessionConnected = 6;

UINT8 OnRequest(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  // The first packet stands for the Connect: the session is connected, and a server on a port
  // listens for the next client.
  if (p_scb->state == OBX_SS_NOT_CONNECTED) {
    p_scb->state = kSessionConnected;
    if (!obx_is_l2c(&p_scb->ll_cb)) obx_add_port(g_server);
  }
  if (g_hold) {
    obx_queue_rx(&p_scb->ll_cb, p_pkt);  // a busy engine leaves it on the queue
    return 0;
  }
  Check(p_scb, p_pkt);
  return 0;
}

void OnServerEvent(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  // As the engine does: a transport that closed, or a bad packet before the Connect, ends it.
  const bool close = event == OBX_PORT_CLOSE_SEVT || (event == OBX_TX_EMPTY_SEVT && p_scb->state == OBX_SS_NOT_CONNECTED);
  if (!close || p_scb->ll_cb.id == 0) return;
  // A listener that failed is not replaced at once (its multiplexer may be going down).
  const bool rfcomm = !obx_is_l2c(&p_scb->ll_cb) && p_scb->state != OBX_SS_NOT_CONNECTED;
  if (p_scb->ll_cb.p_close_fn != nullptr) p_scb->ll_cb.p_close_fn(p_scb->ll_cb.id);
  obx_release_transport(&p_scb->ll_cb);
  p_scb->state = OBX_SS_NULL;
  g_session_next[SessionIndex(p_scb)] = 0;
  Signal([] { ++g_rx.closes; });
  if (rfcomm) obx_add_port(g_server);
}

// Script thread: the queues' state, and one packet taken from each non-empty queue when `take`.
void Sample(bool take) {
  GkiStackLock lock;
  int most = 0, offs = 0, ons = 0, mismatch = 0;
  for (tOBX_SR_SESS_CB& scb : obx_cb.sr_sess) {
    if (scb.ll_cb.handle == 0 || scb.handle != g_server) continue;
    tOBX_COMM_CB& pcb = scb.ll_cb;
    const int i = SessionIndex(&scb);
    most = std::max<int>(most, pcb.rx_q.count);
    if (pcb.stopped && !g_was_stopped[i]) ++offs;
    if (!pcb.stopped && g_was_stopped[i]) ++ons;
    g_was_stopped[i] = pcb.stopped;
    if (!pcb.wait_buf && (pcb.stopped != 0) != (pcb.rx_q.count > obx_cb.max_rx_qcount)) ++mismatch;
    if (take && !GKI_queue_is_empty(&pcb.rx_q)) {
      Check(&scb, static_cast<BT_HDR*>(GKI_dequeue(&pcb.rx_q)));
      obx_flow_control(&pcb);
      if (g_was_stopped[i] && !pcb.stopped) ++ons;
      g_was_stopped[i] = pcb.stopped;
    }
  }
  const int free4 = GKI_poolfreecount(OBX_LRG_DATA_POOL_ID);
  Signal([&] {
    g_rx.max_queued = std::max(g_rx.max_queued, most);
    g_rx.flow_offs += offs;
    g_rx.flow_ons += ons;
    g_rx.stop_mismatch += mismatch;
    g_rx.pool4_min_free = std::min(g_rx.pool4_min_free, free4);
  });
}

int RunReceiver(node::Node& node) {
  ReadCommon(node);
  g_rx.script = Script(node);
  const int sessions = static_cast<int>(node.Number("sessions", 1));
  const int expect_packets = static_cast<int>(node.Number("expect-packets", g_rx.script.size() * sessions));
  const uint64_t hold_until = static_cast<uint64_t>(node.Number("hold-ms", 0));
  const uint32_t drain_ms = static_cast<uint32_t>(node.Number("drain-ms", 50));
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  const int expect_closes = static_cast<int>(node.Number("expect-closes", 0));
  // --hog-large N: N buffers of the large pool taken at the start and given back at --hold-ms, as
  // other users of the pool would hold them.
  std::vector<void*> hogged;
  {
    GkiStackLock lock;
    for (long long i = node.Number("hog-large", 0); i > 0 && GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0; --i)
      hogged.push_back(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
  }
  g_session_next.assign(OBX_NUM_SR_SESSIONS, 0);
  g_was_stopped.assign(OBX_NUM_SR_SESSIONS, false);
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    RegisterSecurity(FALSE);
    obx_sm_seams.sr_proc_pkt = OnRequest;
    obx_sm_seams.ssm_event = OnServerEvent;
    g_hold = hold_until > 0;
    tOBX_SR_ALLOC params = {};
    params.scn = g_opt.l2cap ? 0 : g_opt.scn;
    params.psm = g_opt.l2cap ? g_opt.psm : 0;
    params.mtu = g_opt.mtu;
    params.max_sessions = static_cast<UINT8>(sessions);
    params.p_cback = [](tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    };
    g_server = obx_sr_alloc_cb(&params);
    if (!g_opt.l2cap) obx_add_port(g_server);
  }
  node.Put("server", g_server);
  auto done = [&] { return g_rx.packets >= expect_packets && g_rx.closes >= expect_closes; };
  while (node.NowMs() < until) {
    const bool draining = hold_until > 0 && node.NowMs() >= hold_until;
    if (draining) {
      GkiStackLock lock;
      g_hold = false;
      for (void* p : hogged) GKI_freebuf(p);
      hogged.clear();
    }
    Sample(draining);
    bool finished = false;
    node.Wait([&] {
      finished = done();
      return true;
    });
    if (finished) break;
    node.Sleep(drain_ms);
  }
  Sample(false);
  RxState st;
  node.Wait([&] {
    st = g_rx;
    return true;
  });
  node.Put("packets", st.packets);
  node.Put("packets_ok", st.packets_ok);
  node.Put("bad_packets", st.bad_packets);
  node.Put("last_hex", st.last_hex.empty() ? "-" : st.last_hex);
  node.Put("closes", st.closes);
  node.Put("max_queued", st.max_queued);
  node.Put("flow_offs", st.flow_offs);
  node.Put("flow_ons", st.flow_ons);
  node.Put("stop_mismatch", st.stop_mismatch);
  node.Put("pool4_min_free", st.pool4_min_free);
  AwaitLinkDown(node);
  GkiStackLock lock;
  obx_sr_free_cb(g_server);
  L2CA_Deregister(g_opt.psm);
  return 0;
}

// ----- Sender ------------------------------------------------------------------------------------------

struct TxState {
  int sent_packets = 0;
  int closed = 0;
  uint64_t timeouts[2] = {0, 0};
  int timeout_count = 0;
  int open = 0;
};
TxState g_tx;
std::vector<Bytes> g_script;  // stack side
std::vector<size_t> g_next;   // next script packet by client block

BT_HDR* BuildPacket(tOBX_CL_CB* p_cb, const Bytes& bytes, UINT16 kind) {
  // Headers behind the fixed part, as a profile builds them, and the fixed part put in front.
  BT_HDR* p = OBX_HdrInit(p_cb->ll_cb.handle, static_cast<UINT16>(bytes.size()));
  if (p == nullptr) return nullptr;
  if (bytes.size() > 3) {
    const UINT16 n = static_cast<UINT16>(bytes.size() - 3);
    if (n > p->layer_specific) {
      // The layer keeps 33 bytes of the MTU free; a packet of the whole MTU takes a large buffer.
      GKI_freebuf(p);
      p = static_cast<BT_HDR*>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
      if (p == nullptr) return nullptr;
      p->offset = OBX_HDR_OFFSET;
      p->len = 0;
      p->layer_specific = static_cast<UINT16>(GKI_get_buf_size(p) - BT_HDR_SIZE - OBX_HDR_OFFSET);
      if (n > p->layer_specific) {
        GKI_freebuf(p);
        return nullptr;
      }
    }
    std::memcpy(obx_pkt_data(p), bytes.data() + 3, n);
    p->len = n;
    p->layer_specific = static_cast<UINT16>(p->layer_specific - n);
  }
  obx_prepend_fixed(p, bytes.data(), 3);
  p->event = kind;
  return p;
}

void Pump(tOBX_CL_CB* p_cb) {
  tOBX_COMM_CB* p_pcb = &p_cb->ll_cb;
  if (p_pcb->id == 0 || p_pcb->p_send_fn == nullptr) return;
  const size_t i = static_cast<size_t>(p_cb - obx_cb.client);
  for (;;) {
    if (p_pcb->p_txmsg != nullptr && !p_pcb->p_send_fn(p_pcb)) return;  // the rest goes on the next event
    if (g_next[i] >= g_script.size()) return;
    BT_HDR* p = BuildPacket(p_cb, g_script[g_next[i]], OBX_KIND_PUT_REQ);
    if (p == nullptr) return;
    ++g_next[i];
    p_pcb->p_txmsg = p;
    Signal([] { ++g_tx.sent_packets; });
  }
}

void OnClientEvent(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  if (event == OBX_FCS_SET_CEVT || event == OBX_TX_EMPTY_CEVT) {
    if (obx_is_l2c(&p_cb->ll_cb) && !p_cb->ll_cb.cong) Signal([] { g_tx.open = 1; });
    Pump(p_cb);
  } else if (event == OBX_PORT_CLOSE_CEVT) {
    Signal([] { ++g_tx.closed; });
  } else if (event == OBX_TIMEOUT_CEVT) {
    const uint64_t now = node::Current().NowMs();
    Signal([now] {
      if (g_tx.timeout_count < 2) g_tx.timeouts[g_tx.timeout_count] = now;
      ++g_tx.timeout_count;
    });
  }
}

int RunSender(node::Node& node) {
  ReadCommon(node);
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  const int clients = static_cast<int>(node.Number("clients", 1));
  const bool timer = node.Number("timer", 0) != 0;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  std::vector<tOBX_CL_CB*> cbs;
  {
    GkiStackLock lock;
    g_script = Script(node);
    if (timer) g_script.resize(std::min<size_t>(g_script.size(), 1));
    g_next.assign(OBX_NUM_CLIENTS, 0);
    RegisterSecurity(TRUE);
    obx_sm_seams.csm_event = OnClientEvent;
    obx_sm_seams.cl_proc_pkt = [](tOBX_CL_CB*, BT_HDR* p_pkt) { GKI_freebuf(p_pkt); };
  }
  // One client at a time: each waits for its transport before the next opens.
  for (int c = 0; c < clients; ++c) {
    tOBX_CL_CB* p_cb = nullptr;
    {
      GkiStackLock lock;
      p_cb = obx_cl_alloc_cb();
      p_cb->ll_cb.rx_mtu = g_opt.mtu;
      if (g_opt.l2cap) {
        // The channel's security record is the one of the PSM L2CAP gave this client.
        BTM_SetSecurityLevel(TRUE, "OBEX_TEST", kServiceId, BTM_SEC_NONE, obx_register_l2c(p_cb, g_opt.psm), 0, 0);
        node.Put("open_result", obx_open_l2c(p_cb, peer));
      } else {
        p_cb->ll_cb.tx_mtu = g_opt.mtu;  // no Connect exchange here: the peer takes what we send
        node.Put("open_result", obx_open_port(&p_cb->ll_cb, peer, g_opt.scn));
      }
      cbs.push_back(p_cb);
    }
    // A port's opening reaches no engine event here: it is looked at every 20 ms.
    bool open = false;
    const uint64_t give_up = node.NowMs() + 4 * node.step_limit_ms();
    while (!open && node.NowMs() < give_up) {
      bool closed = false;
      node.Wait([&] {
        open = g_opt.l2cap && g_tx.open == 1;
        closed = g_tx.closed > 0;
        return true;
      });
      if (closed) break;
      if (!g_opt.l2cap) {
        GkiStackLock lock;
        BD_ADDR a;
        UINT16 lcid = 0;
        open = PORT_CheckConnection(p_cb->ll_cb.id, a, &lcid) == PORT_SUCCESS;
      }
      if (!open) node.Sleep(20);
    }
    node.Signal([] { g_tx.open = 0; });
    if (!open) break;
    if (c == 0) node.Put("first_send_ms", static_cast<long long>(node.NowMs()));
    GkiStackLock lock;
    if (g_opt.l2cap && c == 0 && node.Number("reconfigure-mtu", 0) != 0) {
      // The channel is configured again as a peer may do at any time; the packets go meanwhile.
      L2C_CFG_INFO cfg{};
      cfg.mtu_present = TRUE;
      cfg.mtu = static_cast<UINT16>(node.Number("reconfigure-mtu", 0));
      cfg.fcr_present = TRUE;
      cfg.fcr = {L2CAP_FCR_ERTM_MODE, OBX_FCR_OPT_TX_WINDOW, OBX_FCR_OPT_MAX_TX, OBX_FCR_OPT_RETX_TOUT,
                 OBX_FCR_OPT_MONITOR_TOUT, 0};
      node.Put("reconfigure_result", L2CA_ConfigReq(p_cb->ll_cb.id, &cfg));
    }
    Pump(p_cb);
  }
  const size_t total = g_script.size() * cbs.size();
  if (timer) {
    // The request gets no answer: the response timer runs out; then a Disconnect, and its shorter one.
    node.Wait([] { return g_tx.timeout_count >= 1 || g_tx.closed > 0; }, 90000);
    {
      GkiStackLock lock;
      tOBX_CL_CB* p_cb = cbs[0];
      p_cb->ll_cb.p_txmsg = BuildPacket(p_cb, obextest::FromHex("81 00 03"), OBX_KIND_DISCONNECT_REQ);
      p_cb->ll_cb.p_send_fn(&p_cb->ll_cb);
    }
    const uint64_t disc_sent = node.NowMs();
    node.Wait([] { return g_tx.timeout_count >= 2 || g_tx.closed > 0; }, 90000);
    node.Put("disc_sent_ms", static_cast<long long>(disc_sent));
  } else {
    node.Wait([&] { return g_tx.sent_packets >= static_cast<int>(total) || g_tx.closed > 0; }, 120000);
    // Everything handed to the transport has left once the port or channel has nothing queued.
    node.Sleep(static_cast<uint32_t>(node.Number("linger-ms", 3000)));
  }
  TxState st;
  node.Wait([&] {
    st = g_tx;
    return true;
  });
  node.Put("sent_packets", st.sent_packets);
  node.Put("closed", st.closed);
  node.Put("timeout1_ms", static_cast<long long>(st.timeouts[0]));
  node.Put("timeout2_ms", static_cast<long long>(st.timeouts[1]));
  {
    GkiStackLock lock;
    for (tOBX_CL_CB* p_cb : cbs) {
      if (p_cb->ll_cb.id != 0 && p_cb->ll_cb.p_close_fn != nullptr) p_cb->ll_cb.p_close_fn(p_cb->ll_cb.id);
      obx_cl_free_cb(p_cb);
    }
  }
  AwaitLinkDown(node);
  return 0;
}

// ----- Raw peer ---------------------------------------------------------------------------------------

struct RawState {
  bool open = false;
  bool closed = false;
  uint64_t closed_ms = 0;
  long long written = 0;
  Bytes rx;
  bool flow_stopped = false;
  uint64_t longest_stop_ms = 0;  // the longest the peer held us off without a break
};
RawState g_raw;
UINT16 g_raw_id = 0;               // port handle or channel id, stack side
std::vector<Bytes> g_chunks;       // stack side
size_t g_chunk = 0;
bool g_raw_l2c_cong = false;
int g_raw_cfg = 0;                 // L2CAP: both configurations done = 2

// Stack side: a listening raw role writes its script once the client's first bytes arrived.
bool g_raw_listen = false;
bool g_raw_heard = false;
void RawPump();

void RawReceived(const UINT8* p, UINT16 len) {
  Bytes b(p, p + len);
  Signal([&] { g_raw.rx.insert(g_raw.rx.end(), b.begin(), b.end()); });
  if (g_raw_listen && !g_raw_heard) {
    g_raw_heard = true;
    RawPump();
  }
}

// Stack side: writes the next chunk once the previous one has left (so that each is its own frame).
void RawPump() {
  if (g_raw_id == 0 || (g_raw_listen && !g_raw_heard)) return;
  if (g_opt.l2cap) {
    while (g_chunk < g_chunks.size() && !g_raw_l2c_cong) {
      const Bytes& c = g_chunks[g_chunk++];
      auto* p = static_cast<BT_HDR*>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
      if (p == nullptr) {
        --g_chunk;
        return;
      }
      p->offset = L2CAP_MIN_OFFSET;
      p->len = static_cast<UINT16>(c.size());
      p->event = p->layer_specific = 0;
      std::memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset, c.data(), c.size());
      g_raw_l2c_cong = L2CA_DataWrite(g_raw_id, p) == L2CAP_DW_CONGESTED;
      const long long n = static_cast<long long>(c.size());
      Signal([n] { g_raw.written += n; });
    }
    return;
  }
  // PORT_WriteData reports its events before it returns, and one of them may ask for the next chunk:
  // that only marks the running loop to go on.
  static bool pumping = false, again = false;
  if (pumping) {
    again = true;
    return;
  }
  pumping = true;
  do {
    again = false;
    const tPORT& port = rfc_cb.port[g_raw_id - 1];
    if (port.tx.queue_size != 0 || g_chunk >= g_chunks.size()) break;
    Bytes c = g_chunks[g_chunk];
    UINT16 written = 0;
    PORT_WriteData(g_raw_id, reinterpret_cast<const char*>(c.data()), static_cast<UINT16>(c.size()), &written);
    if (written == c.size()) ++g_chunk;
    else g_chunks[g_chunk].erase(g_chunks[g_chunk].begin(), g_chunks[g_chunk].begin() + written);
    const long long n = written;
    Signal([n] { g_raw.written += n; });
  } while (again && g_raw_id != 0);
  pumping = false;
}

void RawClosed() {
  const uint64_t now = node::Current().NowMs();
  Signal([now] {
    if (!g_raw.closed) g_raw.closed_ms = now;
    g_raw.closed = true;
  });
}

void OnRawPortEvent(UINT32 events, UINT16 handle) {
  if (events & PORT_EV_RXCHAR) {
    char buf[512];
    UINT16 len = 0;
    while (PORT_ReadData(handle, buf, sizeof(buf), &len) == PORT_SUCCESS && len > 0)
      RawReceived(reinterpret_cast<UINT8*>(buf), len);
  }
  if (events & (PORT_EV_TXEMPTY | PORT_EV_FCS)) RawPump();
}
void OnRawMgmt(UINT32 code, UINT16 handle) {
  if (code == PORT_SUCCESS) {
    g_raw_id = handle;
    Signal([] { g_raw.open = true; });
    RawPump();
  } else {
    g_raw_id = 0;
    RawClosed();
  }
}

void OnRawConnectCfm(UINT16 lcid, UINT16 result) {
  if (result != L2CAP_CONN_OK) {
    RawClosed();
    return;
  }
  L2C_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = OBX_MAX_MTU;
  cfg.fcr_present = TRUE;
  cfg.fcr = {L2CAP_FCR_ERTM_MODE, OBX_FCR_OPT_TX_WINDOW, OBX_FCR_OPT_MAX_TX, OBX_FCR_OPT_RETX_TOUT,
             OBX_FCR_OPT_MONITOR_TOUT, 0};
  L2CA_ConfigReq(lcid, &cfg);
}
void RawL2cMaybeOpen(UINT16 lcid) {
  if (++g_raw_cfg < 2) return;
  g_raw_id = lcid;
  Signal([] { g_raw.open = true; });
  RawPump();
}
void OnRawConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp = {};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
  RawL2cMaybeOpen(lcid);
}
void OnRawConfigCfm(UINT16 lcid, L2C_CFG_INFO*) { RawL2cMaybeOpen(lcid); }
void OnRawDisconnectInd(UINT16 lcid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(lcid);
  g_raw_id = 0;
  RawClosed();
}
void OnRawDisconnectCfm(UINT16, UINT16) {
  g_raw_id = 0;
  RawClosed();
}
void OnRawData(UINT16, BT_HDR* p_buf) {
  RawReceived(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len);
  GKI_freebuf(p_buf);
}
void OnRawCongestion(UINT16, BOOLEAN congested) {
  g_raw_l2c_cong = congested != FALSE;
  if (!congested) RawPump();
}
const L2C_REG_CBACKS kRawCallbacks = {nullptr,         OnRawConnectCfm, nullptr,  OnRawConfigInd,
                                      OnRawConfigCfm,  OnRawDisconnectInd, OnRawDisconnectCfm, nullptr,
                                      OnRawData,       OnRawCongestion, nullptr};

// The bytes of every packet cut into the pieces the split asks for (L2CAP: one SDU per packet).
std::vector<Bytes> Chunks(node::Node& node, const std::vector<Bytes>& packets) {
  const std::string split = node.Text("split", "whole");
  std::mt19937 rng(static_cast<uint32_t>(node.Number("seed", 1)));
  std::vector<Bytes> out;
  if (g_opt.l2cap || split == "whole") return packets;
  Bytes all;
  for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
  for (size_t at = 0; at < all.size();) {
    size_t n = split == "1" ? 1 : split == "3" ? 3 : 1 + rng() % 700;
    n = std::min(n, all.size() - at);
    out.emplace_back(all.begin() + at, all.begin() + at + n);
    at += n;
  }
  return out;
}

int RunRaw(node::Node& node) {
  ReadCommon(node);
  g_raw_listen = node.Number("listen", 0) != 0;
  BD_ADDR peer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // a listener takes any
  if (!g_raw_listen && !node.Peer(peer)) return 2;
  if (!g_raw_listen) node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  const uint32_t wait_ms = static_cast<uint32_t>(node.Number("wait-ms", 5000));
  {
    GkiStackLock lock;
    g_chunks = Chunks(node, Script(node));
    RegisterSecurity(!g_raw_listen);
    if (g_raw_listen) {
      btsnd_hcic_write_scan_enable(kPageScanOnly);
      UINT16 handle = 0;
      node.Put("connect_result",
               RFCOMM_CreateConnection(0x1105, g_opt.scn, TRUE, OBX_MAX_MTU, peer, &handle, OnRawMgmt));
      PORT_SetEventCallback(handle, OnRawPortEvent);
      PORT_SetEventMask(handle, PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
    } else if (g_opt.l2cap) {
      const UINT16 local = L2CA_Register(g_opt.psm, &kRawCallbacks);
      L2C_ERTM_INFO info;
      obx_l2c_fill_ertm_info(&info);
      node.Put("connect_lcid", L2CA_ErtmConnectReq(local, peer, &info));
    } else {
      UINT16 handle = 0;
      node.Put("connect_result",
               RFCOMM_CreateConnection(0x1105, g_opt.scn, FALSE, OBX_MAX_MTU, peer, &handle, OnRawMgmt));
      PORT_SetEventCallback(handle, OnRawPortEvent);
      PORT_SetEventMask(handle, PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
    }
  }
  node.Wait([] { return g_raw.open || g_raw.closed; }, g_raw_listen ? 60000 : 4 * node.step_limit_ms());
  // Writes go on until the last chunk is out; the flow stops while the peer holds us off.
  const uint64_t end = node.NowMs() + wait_ms;
  uint64_t stop_since = 0;
  while (node.NowMs() < end) {
    bool closed = false;
    bool stopped = false;
    {
      GkiStackLock lock;
      if (g_raw_id != 0 && !g_opt.l2cap) {
        const tPORT& port = rfc_cb.port[g_raw_id - 1];
        stopped = port.credit_tx == 0 && port.tx.queue_size > 0;
        RawPump();
      } else if (g_raw_id != 0) {
        const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, g_raw_id);
        stopped = p_ccb != nullptr && p_ccb->fcrb.remote_busy;
      }
    }
    const uint64_t now = node.NowMs();
    if (stopped && stop_since == 0) stop_since = now;
    if (!stopped) stop_since = 0;
    const uint64_t held = stopped ? now - stop_since : 0;
    Signal([&] {
      g_raw.flow_stopped = g_raw.flow_stopped || stopped;
      g_raw.longest_stop_ms = std::max(g_raw.longest_stop_ms, held);
    });
    node.Wait([&] {
      closed = g_raw.closed;
      return true;
    });
    if (closed) break;
    node.Sleep(20);
  }
  RawState st;
  node.Wait([&] {
    st = g_raw;
    return true;
  });
  node.Put("open", st.open ? 1 : 0);
  node.Put("written", st.written);
  node.Put("closed", st.closed ? 1 : 0);
  node.Put("closed_ms", static_cast<long long>(st.closed_ms));
  node.Put("rx_hex", st.rx.empty() ? "-" : obextest::Hex(st.rx));
  node.Put("flow_stopped", st.flow_stopped ? 1 : 0);
  node.Put("longest_stop_ms", static_cast<long long>(st.longest_stop_ms));
  {
    GkiStackLock lock;
    if (g_raw_id != 0) {
      if (g_opt.l2cap) L2CA_DisconnectReq(g_raw_id);
      else RFCOMM_RemoveConnection(g_raw_id);
    }
  }
  AwaitLinkDown(node);
  return 0;
}

const node::Role kReceiver("obex-receiver", RunReceiver,
                           "OBEX server blocks; --over/--scn/--psm/--sessions/--sizes/--put-bytes/--hold-ms/--drain-ms");
const node::Role kSender("obex-sender", RunSender, "OBEX client blocks to --peer; --over/--clients/--sizes/--put-bytes/--timer");
const node::Role kRaw("obex-raw", RunRaw, "raw port or channel to --peer; --send/--sizes/--split/--seed/--wait-ms");

}  // namespace
