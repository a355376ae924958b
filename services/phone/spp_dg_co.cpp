/*
 * Carries data between RFCOMM ports and the program through the call-outs the data gateway makes
 * for each application. Bytes from the peer come in through co_tx_path, which reads the port empty
 * and passes each block to the registered callback. Bytes to the peer are staged by
 * bta_zel_dg_ci_rx_ready, which asks the stack for a pull; co_rx_path answers it by copying the
 * staged chunk into a stack buffer and writing that to the port. Writer and puller share one
 * staging area under one mutex, with recv_protect as the full flag and a condition variable to
 * hand the space back. Connections of the serial service can instead echo what they receive or
 * send a test pattern. btapp_dg_install_call_outs puts the call-outs in place and resets the state
 * they work on.
 */
#include "services/phone/spp_dg_co.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bta/dg/bta_dg_api.h"
#include "bta/dg/bta_dg_co.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/phone_log.h"
#include "stack/rfcomm/port_api.h"

tBTAPP_DG_CB btapp_dg_cb;
// Each port operation of the call-outs goes through this table, so replacing its entries redirects
// them without touching the code below.
tSPP_DG_PORT spp_dg_port;

namespace {

void StackClearError(UINT16 port_handle) {
  UINT16 errors = 0;
  tPORT_STATUS status{};
  PORT_ClearError(port_handle, &errors, &status);
}

// Fills spp_dg_port during static initialisation, so the table holds the real stack calls without
// anyone calling spp_dg_port_reset first.
struct PortOnce {
  PortOnce() { spp_dg_port_reset(); }
} port_once;

constexpr UINT8 kDataPathPullBoth = BTA_DG_RX_PULL | BTA_DG_TX_PULL;
constexpr UINT8 kPool = 2;
constexpr UINT16 kDataOffset = 18;  // room for the RFCOMM and L2CAP headers

phone::ServiceLogLines g_lines("\n");

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_lines.Write(format, args);
  va_end(args);
}

// The write path, shared by the socket thread and the BTU task.
struct WritePath {
  os::Mutex mu;  // ghMutex: spp_recv_protect and the staging
  os::CondVar cv;
  tSPP_DATA_CBACK* data_cback = nullptr;
  // 0 means no connection to write to; the writer checks this before it starts and again after
  // each wait.
  UINT16 port_handle = 0;  // g_port_handle
  UINT8 app_id = 0;
  UINT16 mtu = 0;
  UINT8 staging[SPP_STAGE_BYTES] = {};
  // Number of valid bytes in staging. A pull does not clear it, so it counts only while
  // recv_protect is set.
  UINT16 recv_len = 0;  // g_recv_len
  // 1 while staging holds a chunk no pull has taken yet, 0 when the writer may fill it. Whoever
  // clears it must wake cv, or a waiting writer sleeps on until its timeout.
  UINT8 recv_protect = 0;
};
WritePath g_write;

enum class Mode { kNormal, kLoopback, kSendData };

// Decided afresh on each call from the configuration and the slot's conn_service. With both test
// settings on, loopback wins; an app_id out of range or another service counts as normal.
Mode ModeOf(UINT8 app_id) {
  if (app_id >= BTAPP_DG_NUM_APPS || btapp_dg_cb.app[app_id].conn_service != BTA_DG_SPP_SERVICE_ID) {
    return Mode::kNormal;
  }
  if (btui_cfg.spp_loopback) return Mode::kLoopback;
  if (btui_cfg.spp_senddata) return Mode::kSendData;
  return Mode::kNormal;
}

tBTAPP_DG_APP_CB* App(UINT8 app_id) { return app_id < BTAPP_DG_NUM_APPS ? &btapp_dg_cb.app[app_id] : nullptr; }

void ClearError(UINT16 port_handle) { spp_dg_port.ClearError(port_handle); }

// The next received buffer, or null (a line error cleared on the way).
BT_HDR* ReadNext(UINT16 port_handle) {
  BT_HDR* p_buf = nullptr;
  const int result = spp_dg_port.Read(port_handle, &p_buf);
  if (result != PORT_SUCCESS) {
    if (result == PORT_LINE_ERR) ClearError(port_handle);
    // A failed read may still have delivered a buffer, which nobody else would free.
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return nullptr;
  }
  return p_buf;
}

void Write(UINT16 port_handle, BT_HDR* p_buf, tBTAPP_DG_APP_CB* p_app) {
  // Taken before the call because the buffer belongs to the port afterwards and must not be read
  // again.
  const UINT16 len = p_buf->len;
  const int result = spp_dg_port.Write(port_handle, p_buf);
  if (result == PORT_LINE_ERR) {
    ClearError(port_handle);
  } else if (result == PORT_SUCCESS && p_app != nullptr) {
    p_app->counters[kDgSentBytes] += len;
  }
}

BT_HDR* NewDataBuf() {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(kPool));
  if (p_buf == nullptr) return nullptr;
  // Data starts this far in, so the lower layers can put their headers in front without copying
  // the payload.
  p_buf->offset = kDataOffset;
  p_buf->len = 0;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  return p_buf;
}

UINT8* Data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

UINT8 co_init(UINT16 port_handle, UINT8 app_id) {
  Trace("bta_dg_co_init port_handle:%d app_id:%d", port_handle, app_id);
  // Asks for pull in both directions: the stack then calls co_tx_path when data has arrived and
  // co_rx_path when it can take data, and the two push call-outs have nothing to carry.
  return kDataPathPullBoth;
}

void co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
  Trace("SPPStack:bta_dg_co_open port_handle:%d app_id:%d service:%d mtu:%d", port_handle, app_id, service, mtu);
  tBTAPP_DG_APP_CB* p = App(app_id);
  if (p == nullptr) return;
  p->port_handle = port_handle;
  // Must be set before ModeOf below, which reads it to choose the mode.
  p->conn_service = service;
  std::memset(p->counters, 0, sizeof p->counters);
  switch (ModeOf(app_id)) {
    case Mode::kLoopback:
      while (void* b = GKI_dequeue(&p->echo_q)) GKI_freebuf(b);
      break;
    case Mode::kSendData:
      p->pattern = 0;
      // Asks for the first pull, which starts the pattern without waiting for the peer to send
      // anything.
      spp_dg_port.RxReady(port_handle);
      break;
    case Mode::kNormal: {
      p->pattern = 0;
      std::lock_guard<os::Mutex> lock(g_write.mu);
      // The write path has a single target: of several normal connections, the one opened last
      // receives the writes.
      g_write.port_handle = port_handle;
      g_write.app_id = app_id;
      g_write.mtu = mtu;
      break;
    }
  }
}

void co_close(UINT16 port_handle, UINT8 app_id) {
  Trace("bta_dg_co_close port_handle:%d app_id:%d", port_handle, app_id);
  tBTAPP_DG_APP_CB* p = App(app_id);
  if (p != nullptr) {
    // The mode has to be read before conn_service is cleared below, or a loopback connection would
    // no longer be recognised and its echo queue would keep its buffers.
    if (ModeOf(app_id) == Mode::kLoopback) {
      while (void* b = GKI_dequeue(&p->echo_q)) GKI_freebuf(b);
    } else {
      p->remaining = 0;
      if (p->p_pending != nullptr) GKI_freebuf(p->p_pending);
      p->p_pending = nullptr;
    }
    p->conn_service = 0;
  }
  // A closed port's handle may be given to another connection: the writer must not reach it.
  std::lock_guard<os::Mutex> lock(g_write.mu);
  if (g_write.port_handle == port_handle) {
    g_write.port_handle = 0;
    g_write.recv_protect = 0;
    g_write.recv_len = 0;
    // A writer waiting for its chunk to be pulled wakes here, finds port_handle 0 and gives up the
    // rest of its data.
    os::GetClock().Wake(g_write.cv);
  }
}

// Despite the name, this is the receiving direction: it reads what the peer sent. Each mode reads
// until ReadNext gives null, which means either an empty port or a failed read.
void co_tx_path(UINT16 port_handle, UINT8 app_id) {
  Trace("bta_dg_co_tx_path port_handle:%d", port_handle);
  tBTAPP_DG_APP_CB* p = App(app_id);
  const Mode mode = ModeOf(app_id);
  if (p == nullptr) {
    while (BT_HDR* b = ReadNext(port_handle)) GKI_freebuf(b);
    return;
  }
  if (mode == Mode::kLoopback) {
    while (BT_HDR* b = ReadNext(port_handle)) {
      p->counters[kDgReceivedBytes] += b->len;
      GKI_enqueue(&p->echo_q, b);
    }
    // Only requests a pull; the echo itself goes out from co_rx_path, one buffer for each pull.
    if (!GKI_queue_is_empty(&p->echo_q)) spp_dg_port.RxReady(port_handle);
    return;
  }
  if (mode == Mode::kSendData) {
    while (BT_HDR* b = ReadNext(port_handle)) {
      p->counters[kDgReceivedBytes] += b->len;
      GKI_freebuf(b);
    }
    return;
  }
  tSPP_DATA_CBACK* cback;
  {
    // The callback is copied under the lock and called without it, so it may itself use functions
    // that take this mutex, such as the writer. A callback changed meanwhile takes effect at the
    // next run.
    std::lock_guard<os::Mutex> lock(g_write.mu);
    cback = g_write.data_cback;
  }
  for (;;) {
    // A buffer read at the bottom of the loop is delivered here on the next round, before the port
    // is read again, so blocks reach the callback in order. Without a callback they are still read
    // and freed.
    if (p->p_pending != nullptr) {
      if (p->remaining > 0 && cback != nullptr) cback(Data(p->p_pending), p->remaining);
      p->p_pending->offset += p->remaining;
      p->remaining = 0;
      GKI_freebuf(p->p_pending);
      p->p_pending = nullptr;
    }
    BT_HDR* b = ReadNext(port_handle);
    if (b == nullptr) return;
    p->p_pending = b;
    p->remaining = b->len;
  }
}

// The sending direction: the stack is ready to take at most mtu bytes for this port. Each call
// writes one buffer at most.
void co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
  tBTAPP_DG_APP_CB* p = App(app_id);
  const Mode mode = ModeOf(app_id);
  if (mode == Mode::kLoopback && p != nullptr) {
    auto* p_echo = static_cast<BT_HDR*>(GKI_dequeue(&p->echo_q));
    if (p_echo == nullptr) return;
    BT_HDR* p_buf = NewDataBuf();
    // The echo is copied into a fresh buffer with header room. One too long for it is dropped
    // whole, not cut.
    if (p_buf == nullptr || p_echo->len > GKI_get_buf_size(p_buf) - BT_HDR_SIZE - kDataOffset) {
      if (p_buf != nullptr) GKI_freebuf(p_buf);
      GKI_freebuf(p_echo);
      return;
    }
    std::memcpy(Data(p_buf), Data(p_echo), p_echo->len);
    p_buf->len = p_echo->len;
    GKI_freebuf(p_echo);
    Write(port_handle, p_buf, p);
    // More echo waiting: the stack pulls again.
    if (!GKI_queue_is_empty(&p->echo_q)) spp_dg_port.RxReady(port_handle);
    return;
  }
  if (mode == Mode::kSendData && p != nullptr) {
    if (btapp_dg_cb.pause) {
      // While paused the pull goes unanswered and only its port is noted.
      btapp_dg_cb.paused_port = port_handle;
      return;
    }
    BT_HDR* p_buf = NewDataBuf();
    if (p_buf == nullptr) return;
    const UINT16 room = static_cast<UINT16>(GKI_get_buf_size(p_buf) - BT_HDR_SIZE - kDataOffset);
    p_buf->len = mtu < room ? mtu : room;
    // Each buffer is filled with a single byte value that rises by one per buffer: the first after
    // an open holds zeros, the second ones.
    std::memset(Data(p_buf), p->pattern, p_buf->len);
    Write(port_handle, p_buf, p);
    p->pattern++;
    return;
  }
  std::unique_lock<os::Mutex> lock(g_write.mu);
  if (g_write.recv_protect == 0) {
    Trace("SPPStack:Write:bta_dg_co_rx_path:spp_recv_protect is 0");
    return;
  }
  BT_HDR* p_buf = NewDataBuf();
  // Leaves recv_protect set, so the chunk stays staged for a later pull.
  if (p_buf == nullptr) return;
  const UINT16 n = mtu < g_write.recv_len ? mtu : g_write.recv_len;
  Trace("SPPStack:Write:bta_dg_co_rx_path:PORT_Write:p_buf->len:%d g_recv_len:%d", n, g_write.recv_len);
  std::memcpy(Data(p_buf), g_write.staging, n);
  p_buf->len = n;
  // The chunk is already copied, so staging can be released before the port write; the writer may
  // refill it while this buffer is on its way.
  g_write.recv_protect = 0;
  os::GetClock().Wake(g_write.cv);
  lock.unlock();
  // A pull with nothing staged, possible after spp_set_recv_protect(1), sends no empty frame.
  if (n == 0) {
    GKI_freebuf(p_buf);
  } else {
    Write(port_handle, p_buf, nullptr);
  }
}

void co_tx_write(UINT16 port_handle, UINT8, UINT8*, UINT16) {
  Trace("bta_dg_co_tx_write port_handle:%d", port_handle);
}

void co_tx_writebuf(UINT16 port_handle, UINT8, BT_HDR* p_buf) {
  Trace("bta_dg_co_tx_writebuf port_handle:%d", port_handle);
  // The buffer comes with its ownership, so it has to be freed although its data is not used.
  GKI_freebuf(p_buf);
}

void co_rx_flow(UINT16 port_handle, UINT8, BOOLEAN enable) {
  Trace("bta_dg_co_rx_flow port_handle:%d enable:%d", port_handle, enable);
}

void co_control(UINT16 port_handle, UINT8, UINT8 signals, UINT8 values) {
  Trace("bta_dg_co_control port_handle:%d signals:0x%x values:0x%x", port_handle, signals, values);
}

}  // namespace

void spp_dg_port_reset() { spp_dg_port = {PORT_Read, PORT_Write, StackClearError, bta_dg_ci_rx_ready}; }

void btapp_dg_install_call_outs() {
  {
    // Held while the queues and slots are rebuilt, since the call-outs work on the same ones.
    // Buffers are freed before the slot is overwritten, which would lose the pointers to them.
    GkiStackLock stack;
    for (tBTAPP_DG_APP_CB& a : btapp_dg_cb.app) {
      while (void* b = GKI_dequeue(&a.echo_q)) GKI_freebuf(b);
      if (a.p_pending != nullptr) GKI_freebuf(a.p_pending);
      a = tBTAPP_DG_APP_CB{};
      GKI_init_queue(&a.echo_q);
    }
    btapp_dg_cb.pause = 0;
    btapp_dg_cb.paused_port = 0;
  }
  {
    std::lock_guard<os::Mutex> lock(g_write.mu);
    g_write.port_handle = 0;
    g_write.recv_protect = 0;
    g_write.recv_len = 0;
  }
  bta_dg_co = {co_init, co_open, co_close, co_tx_path, co_rx_path, co_tx_write, co_tx_writebuf, co_rx_flow,
               co_control};
}

// Null stops delivery. The callback survives btapp_dg_install_call_outs, which resets only the
// connection part of the write path.
void bta_dg_co_set_data_cback(tSPP_DATA_CBACK* p_cback) {
  std::lock_guard<os::Mutex> lock(g_write.mu);
  g_write.data_cback = p_cback;
}

// Setting 0 frees the staging area and lets a waiting writer go on; setting 1 makes the next
// writer wait and the next pull send whatever is staged.
void spp_set_recv_protect(UINT8 value) {
  std::lock_guard<os::Mutex> lock(g_write.mu);
  g_write.recv_protect = value;
  os::GetClock().Wake(g_write.cv);
}

UINT16 spp_bridge_port_handle() {
  std::lock_guard<os::Mutex> lock(g_write.mu);
  return g_write.port_handle;
}

// Blocks the caller between chunks, and returns once the last chunk is staged and its pull
// requested, not when it has been sent. Failures are only logged; the caller gets no result.
void bta_zel_dg_ci_rx_ready(const UINT8* send_buf, UINT16 len) {
  Trace("SPPStack:Write: bta_zel_dg_ci_rx_ready enter");
  std::unique_lock<os::Mutex> lock(g_write.mu);
  if (g_write.port_handle == 0) {
    Trace("SPPStack:Write[ERR]:NULL g_port_handle");
    return;
  }
  if (send_buf == nullptr) {
    Trace("SPPStack:Write[ERR]:NULL send_buf");
    return;
  }
  Trace("SPPStack:Write: bta_zel_dg_ci_rx_ready g_port_handle = %d", g_write.port_handle);
  // A pull takes at most one frame of the connection: a larger chunk would lose its tail.
  const UINT16 chunk_max = g_write.mtu != 0 && g_write.mtu < SPP_STAGE_BYTES ? g_write.mtu : SPP_STAGE_BYTES;
  UINT16 sent = 0;
  while (sent < len) {
    // As long as 100 looks 1 ms apart would take, but ended by the pull itself (or the port's
    // close) instead of found by a look.
    if (!os::GetClock().WaitFor(lock, g_write.cv, SPP_WRITE_POLLS * SPP_WRITE_POLL_MS,
                                [] { return g_write.recv_protect == 0; })) {
      Trace("SPPStack:Write[ERR]: Write no response from stack after retry = %d times", SPP_WRITE_POLLS);
      std::printf("SPPStack:Write[ERR]: Write no response from stack after retry = %d times\n", SPP_WRITE_POLLS);
      std::fflush(stdout);
      return;
    }
    // The port closed meanwhile: what is left has nowhere to go.
    if (g_write.port_handle == 0) {
      Trace("SPPStack:Write[ERR]:NULL g_port_handle");
      return;
    }
    const UINT16 left = static_cast<UINT16>(len - sent);
    // With chunk_max 330, a 700-byte message is staged as 330, 330 and 40 bytes, each waiting for
    // the pull of the one before.
    const UINT16 n = left < chunk_max ? left : chunk_max;
    std::memcpy(g_write.staging, send_buf + sent, n);
    g_write.recv_len = n;
    sent = static_cast<UINT16>(sent + n);
    g_write.recv_protect = 1;
    // Copied under the lock because the request below is made without it: co_rx_path takes the
    // same mutex to answer.
    const UINT16 port = g_write.port_handle;
    lock.unlock();
    Trace("SPPStack:Write: call bta_dg_ci_rx_ready");
    spp_dg_port.RxReady(port);
    lock.lock();
  }
}

void btapp_dg_open_connect(const BD_ADDR bd_addr) {
  // An empty configured name is passed as null, not as an empty string. The slot's service_id must
  // be filled in after btapp_dg_install_call_outs, which resets the slot.
  const char* name = btui_cfg.dg_client_peer_name[0] != '\0' ? btui_cfg.dg_client_peer_name : nullptr;
  BTA_DgOpen(bd_addr, btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].service_id, btui_cfg.dg_client_security, name,
             BTAPP_DG_CLIENT_APP_ID);
}

void btapp_dg_close_connect(UINT8 app_id) {
  // Closes by the data gateway's own handle, which is kept apart from the RFCOMM port_handle used
  // for reading and writing. An app_id out of range is ignored.
  if (app_id < BTAPP_DG_NUM_APPS) BTA_DgClose(btapp_dg_cb.app[app_id].handle);
}

void SppStackSetLogObserver(void (*observer)(const char* line)) { g_lines.SetObserver(observer); }
