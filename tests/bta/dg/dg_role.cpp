// The data gateway's role of the stack node, with a serial-port bridge of its own behind the
// call-outs: it stages a patterned stream for the peer and checks the one it receives byte by byte.
//
//   dg   enables the gateway (and with --dm 1 the device manager, page scan on), then either
//        listens (--listen NAME: BTA_DgListen(--service, 0, NAME, --app 7)) or at --start-ms (1 s)
//        opens --peer (--open NAME, or --open-null 1: BTA_DgOpen(peer, --service, 0, name, --app 3))
//        --opens N times (1). Its bridge answers bta_dg_co_init with --cfg (0x22) and sends --bytes
//        (0) on each connection: on the receive pull path from bta_dg_co_rx_path (at most MTU bytes
//        a call) once bta_dg_ci_rx_ready starts it, or pushed through bta_dg_ci_rx_writebuf in
//        MTU-sized buffers, four every 50 ms while the port's flow allows. It expects --peer-bytes
//        (0). A client then, with --ctl 1, sends bta_dg_ci_control (0x03, 0x00) and 500 ms later
//        (0x02, 0x02), and closes 500 ms after. With --hold-flow-ms N the bridge turns transmit
//        flow off at each open and on again N ms later. Ends at --end-ms (30 s) or once every
//        open has closed.
// Results: scn (a server's, once it listens), transfer_ms, transfer_real_us, transfer_cpu_ms (of each connection's streams), events ("code:handle" and for OPEN_EVT "3:peer/handle/service/app"), cfg_calls,
//          co_open ("port,app,service,mtu" each), co_close (ports), rx_bytes, bad_bytes, sent,
//          writebuf_calls, write_calls, writebuf_while_off, rx_flow (each enable, in order),
//          control ("signals,values" each).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "bta/dg/bta_dg_api.h"
#include "bta/dg/bta_dg_co.h"
#include "bta/dg/bta_dg_int.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "gki/gki.h"
#include "os/process.h"
#include "stack/btu/hcimsgs.h"
#include "stack/rfcomm/port_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kWriteOffset = 18;  // room for the L2CAP and RFCOMM headers
constexpr int kPushBurst = 4;
constexpr uint32_t kPushPauseMs = 50;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += "|";
  *list += item;
}

// What the script reads (under the node's lock).
struct State {
  std::string events;
  int opens = 0;
  int closes = 0;
  int listens = 0;
  int openings = 0;
  bool enabled = false;
  UINT16 port = 0;
  UINT16 mtu = 0;
  bool rx_flow = true;
  long long rx_bytes = 0;
  long long bad_bytes = 0;
  long long sent = 0;
  int cfg_calls = 0;
  std::string co_open;
  std::string co_close;
  int writebuf_calls = 0;
  int write_calls = 0;
  int writebuf_while_off = 0;
  std::string rx_flow_changes;
  std::string control;
};
State g_st;

// The bridge's own (BTU task) side.
UINT8 g_cfg = 0x22;
long long g_bytes = 0;
bool g_server = false;
long long g_sent = 0;      // of the current connection
long long g_received = 0;  // of the current connection
bool g_tx_off = false;

UINT8 PatternByte(bool from_server, long long offset) {
  return static_cast<UINT8>((from_server ? (offset * 13 + 5) : (offset * 7 + 3)) + (offset >> 8));
}

void Received(const UINT8* p, UINT16 len) {
  long long bad = 0;
  for (UINT16 i = 0; i < len; ++i)
    if (p[i] != PatternByte(!g_server, g_received + i)) ++bad;
  g_received += len;
  Signal([=] {
    g_st.rx_bytes += len;
    g_st.bad_bytes += bad;
  });
}

// A buffer with the next `n` bytes of the stream.
BT_HDR* NextBuffer(UINT16 n) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kWriteOffset + n)));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = kWriteOffset;
  p_buf->len = n;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + kWriteOffset;
  for (UINT16 i = 0; i < n; ++i) p[i] = PatternByte(g_server, g_sent + i);
  return p_buf;
}

UINT8 CoInit(UINT16, UINT8) {
  Signal([] { ++g_st.cfg_calls; });
  return g_cfg;
}

void CoOpen(UINT16 port, UINT8 app_id, UINT8 service, UINT16 mtu) {
  g_sent = 0;
  g_received = 0;
  g_tx_off = node::Current().Has("hold-flow-ms");
  if (g_tx_off) bta_dg_ci_tx_flow(port, FALSE);
  const std::string text =
      std::to_string(port) + "," + std::to_string(app_id) + "," + std::to_string(service) + "," + std::to_string(mtu);
  Signal([=] {
    Add(&g_st.co_open, text);
    g_st.port = port;
    g_st.mtu = mtu;
    g_st.rx_flow = true;
  });
}

void CoClose(UINT16 port, UINT8) {
  Signal([=] {
    Add(&g_st.co_close, std::to_string(port));
    g_st.port = 0;
  });
}

void CoRxPath(UINT16 port, UINT8, UINT16 mtu) {
  if (g_sent >= g_bytes) return;
  const UINT16 n = static_cast<UINT16>(std::min<long long>(mtu, g_bytes - g_sent));
  BT_HDR* p_buf = NextBuffer(n);
  if (p_buf == nullptr) return;
  // A refused buffer is gone: the same bytes go again at the next pull.
  if (PORT_Write(port, p_buf) == PORT_TX_FULL) return;
  g_sent += n;
  const long long sent = g_sent;
  Signal([=] { g_st.sent = sent; });
}

void CoTxPath(UINT16 port, UINT8) {
  for (;;) {
    BT_HDR* p_buf = nullptr;
    if (PORT_Read(port, &p_buf) != PORT_SUCCESS || p_buf == nullptr) return;
    Received(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
  }
}

void CoTxWrite(UINT16, UINT8, UINT8* p_data, UINT16 len) {
  Signal([] { ++g_st.write_calls; });
  Received(p_data, len);
}

void CoTxWritebuf(UINT16, UINT8, BT_HDR* p_buf) {
  const bool off = g_tx_off;
  Signal([=] {
    ++g_st.writebuf_calls;
    if (off) ++g_st.writebuf_while_off;
  });
  Received(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len);
  GKI_freebuf(p_buf);
}

void CoRxFlow(UINT16, UINT8, BOOLEAN enable) {
  Signal([=] {
    Add(&g_st.rx_flow_changes, std::to_string(enable));
    g_st.rx_flow = enable != 0;
  });
}

void CoControl(UINT16, UINT8, UINT8 signals, UINT8 values) {
  Signal([=] { Add(&g_st.control, std::to_string(signals) + "," + std::to_string(values)); });
}

void OnDg(UINT8 event, tBTA_DG* p) {
  std::string text = std::to_string(event);
  switch (event) {
    case BTA_DG_LISTEN_EVT:
      text += ":" + std::to_string(p->listen.handle) + "/" + std::to_string(p->listen.app_id);
      break;
    case BTA_DG_OPENING_EVT:
      text += ":" + std::to_string(p->opening.handle) + "/" + std::to_string(p->opening.app_id);
      break;
    case BTA_DG_OPEN_EVT:
      text += ":" + node::Node::AddressText(p->open.bd_addr) + "/" + std::to_string(p->open.handle) + "/" +
              std::to_string(p->open.service) + "/" + std::to_string(p->open.app_id);
      break;
    case BTA_DG_CLOSE_EVT:
      text += ":" + std::to_string(p->close.handle) + "/" + std::to_string(p->close.app_id);
      break;
    default:
      break;
  }
  Signal([=] {
    Add(&g_st.events, text);
    if (event == BTA_DG_ENABLE_EVT) g_st.enabled = true;
    if (event == BTA_DG_LISTEN_EVT) ++g_st.listens;
    if (event == BTA_DG_OPENING_EVT) ++g_st.openings;
    if (event == BTA_DG_OPEN_EVT) ++g_st.opens;
    if (event == BTA_DG_CLOSE_EVT) ++g_st.closes;
  });
}

// The device manager asks the application to confirm a pairing: it does, as the user would.
void OnSec(UINT8 event, tBTA_DM_SEC* p) {
  if (event == BTA_DM_SP_CFM_REQ_EVT) BTA_DmConfirm(p->cfm_req.bd_addr, TRUE);
}

State Snapshot(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  return st;
}

// Pushes the stream through bta_dg_ci_rx_writebuf, pausing while the port's flow is off.
void PushStream(node::Node& node, long long bytes) {
  long long pushed = 0;
  while (pushed < bytes) {
    const State st = Snapshot(node);
    if (st.port == 0) return;
    if (st.rx_flow) {
      GkiStackLock lock;
      for (int i = 0; i < kPushBurst && pushed < bytes; ++i) {
        const UINT16 n = static_cast<UINT16>(std::min<long long>(st.mtu, bytes - pushed));
        BT_HDR* p_buf = NextBuffer(n);
        if (p_buf == nullptr) break;
        bta_dg_ci_rx_writebuf(st.port, p_buf);
        g_sent += n;
        pushed += n;
      }
    }
    node.Sleep(kPushPauseMs);
  }
  Signal([=] { g_st.sent = pushed; });
}

// One connection's streams, from the moment it is open; reports how long they took (hub or real
// time, and the process's CPU).
void Transfer(node::Node& node, long long peer_bytes) {
  const uint64_t t0 = node.NowMs();
  const auto real0 = std::chrono::steady_clock::now();
  const long long cpu0 = static_cast<long long>(os::ProcessCpuMs());
  const State st = Snapshot(node);
  if ((g_cfg & BTA_DG_RX_MASK) == BTA_DG_RX_PUSH_BUF) {
    PushStream(node, g_bytes);
  } else if (g_bytes > 0) {
    GkiStackLock lock;
    bta_dg_ci_rx_ready(st.port);
  }
  if (node.Has("hold-flow-ms")) {
    node.Sleep(static_cast<uint32_t>(node.Number("hold-flow-ms", 0)));
    GkiStackLock lock;
    g_tx_off = false;
    bta_dg_ci_tx_flow(st.port, TRUE);
  }
  node.Wait([&] { return (g_st.sent >= g_bytes && g_st.rx_bytes >= peer_bytes) || g_st.port == 0; },
            4 * node.step_limit_ms());
  node.Put("transfer_ms", static_cast<long long>(node.NowMs() - t0));
  node.Put("transfer_real_us",
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - real0).count());
  node.Put("transfer_cpu_ms", static_cast<long long>(os::ProcessCpuMs()) - cpu0);
}

int RunDg(node::Node& node) {
  g_cfg = static_cast<UINT8>(node.Number("cfg", 0x22));
  g_bytes = node.Number("bytes", 0);
  const long long peer_bytes = node.Number("peer-bytes", 0);
  const UINT8 service = static_cast<UINT8>(node.Number("service", 1));
  g_server = node.Has("listen");
  bta_dg_co = {CoInit, CoOpen, CoClose, CoTxPath, CoRxPath, CoTxWrite, CoTxWritebuf, CoRxFlow, CoControl};
  {
    GkiStackLock lock;
    if (node.Number("dm", 0) != 0) BTA_EnableBluetooth(OnSec);
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    BTA_DgEnable(OnDg);
  }
  node.Wait([] { return g_st.enabled; });
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 30000));
  if (g_server) {
    {
      GkiStackLock lock;
      BTA_DgListen(service, 0, node.Text("listen").c_str(), static_cast<UINT8>(node.Number("app", 7)));
    }
    node.Wait([] { return g_st.listens > 0 || g_st.closes > 0; });
    {
      GkiStackLock lock;
      // A peer may connect once this is out.
      node.Put("scn", bta_dg_cb.scb[0].scn);
    }
    const int opens = static_cast<int>(node.Number("opens", 1));
    for (int i = 0; i < opens; ++i) {
      const uint64_t now = node.NowMs();
      if (now >= end_ms) break;
      if (!node.Wait([=] { return g_st.opens > i; }, static_cast<uint32_t>(end_ms - now))) break;
      Transfer(node, peer_bytes);
      node.Wait([=] { return g_st.closes > i; }, 4 * node.step_limit_ms());
    }
  } else {
    BD_ADDR peer = {};
    if (!node.Peer(peer)) return 2;
    node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
    const bool null_name = node.Number("open-null", 0) != 0;
    const std::string name = node.Text("open");
    const int opens = static_cast<int>(node.Number("opens", 1));
    for (int i = 0; i < opens; ++i) {
      {
        GkiStackLock lock;
        BTA_DgOpen(peer, service, 0, null_name ? nullptr : name.c_str(), static_cast<UINT8>(node.Number("app", 3)));
      }
      node.Wait([=] { return g_st.opens > i || g_st.closes > i; }, 4 * node.step_limit_ms());
      if (Snapshot(node).opens <= i) break;
      Transfer(node, peer_bytes);
      if (node.Number("ctl", 0) != 0) {
        const UINT16 port = Snapshot(node).port;
        {
          GkiStackLock lock;
          bta_dg_ci_control(port, BTA_DG_DTRDSR | BTA_DG_RTSCTS, 0x00);
        }
        node.Sleep(500);
        {
          GkiStackLock lock;
          bta_dg_ci_control(port, BTA_DG_RTSCTS, BTA_DG_RTSCTS);
        }
        node.Sleep(500);
      }
      {
        GkiStackLock lock;
        BTA_DgClose(1);
      }
      node.Wait([=] { return g_st.closes > i; }, 4 * node.step_limit_ms());
    }
  }
  // What the last close set off (the peer's signals dropping) is handled before the results.
  node.Settle();
  const State st = Snapshot(node);
  node.Put("events", st.events);
  node.Put("cfg_calls", st.cfg_calls);
  node.Put("co_open", st.co_open);
  node.Put("co_close", st.co_close);
  node.Put("sent", st.sent);
  node.Put("rx_bytes", st.rx_bytes);
  node.Put("bad_bytes", st.bad_bytes);
  node.Put("writebuf_calls", st.writebuf_calls);
  node.Put("write_calls", st.write_calls);
  node.Put("writebuf_while_off", st.writebuf_while_off);
  node.Put("rx_flow", st.rx_flow_changes);
  node.Put("control", st.control);
  {
    GkiStackLock lock;
    BTA_DgDisable();
  }
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kDg("dg", RunDg,
                     "(--listen NAME | --peer ADDR (--open NAME | --open-null 1)) [--service N] [--app N] [--cfg N] "
                     "[--bytes N] [--peer-bytes N] [--opens N] [--ctl 1] [--hold-flow-ms N] [--dm 1] [--start-ms N] "
                     "[--end-ms N]");

}  // namespace
