// The data gateway driven by arbitrary sequences of API calls, call-ins, port-layer callbacks
// (management, events, data) and SDP completions over arbitrary discovery results, on scripted
// RFCOMM and SDP below it. Every chunk of the input is [op][arg][arg]. The iteration runs in a GKI
// task that is the system manager's, so the gateway's messages are taken from its mailbox after
// every step. At the end the gateway is disabled and whatever it waits for comes (searches end,
// ports report their close): no scb may be left and every GKI buffer must be back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "bta/dg/bta_dg_int.h"
#include "gki/gki.h"

namespace {

constexpr UINT8 kTask = 6;
constexpr UINT16 kRunEvt = EVENT_MASK(8);  // the first event bit of an application
constexpr UINT16 kPorts = 28;              // two beyond the port layer's, to reach the edges
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;
// Cleared by LLVMFuzzerTestOneInput before it wakes the task and set by the task after a whole
// iteration, so the plain globals above change only while the task sits idle in its wait.
std::atomic<bool> g_done{false};

// Past the end it yields 0 instead of failing, so a truncated last chunk still runs with zero
// arguments. Modem and QueueStatus draw from the same bytes, so how later bytes are cut into
// chunks depends on which calls the gateway makes.
uint8_t Next() { return g_pos < g_size ? g_data[g_pos++] : 0; }

// ----- Scripted RFCOMM ------------------------------------------------------------------------------

struct Port {
  bool in_use = false;
  bool is_server = false;
  bool closing = false;  // DUN_Close asked; its close is still to come
  tPORT_CALLBACK* p_mgmt = nullptr;
  tPORT_CALLBACK* p_events = nullptr;
  tPORT_DATA_CALLBACK* p_data = nullptr;
  // The port owns these buffers. Assigning Port{} drops the pointers without freeing them, so
  // FreeRx has to come first wherever the queue may hold something.
  std::deque<BT_HDR*> rx;
};
// Indexed by handle. Slot 0 stays empty because handle 0 means that no port was allocated.
Port g_ports[kPorts + 1];
bool g_sync_close = false;
bool g_fail_listen = false;
bool g_fail_connect = false;
bool g_sdp_refuses = false;
UINT8 g_cfg = 0x22;
// One result for all ports. An error set by op 18 sticks, and Read keeps returning it, until
// ClearError or another op 18 resets it.
int g_read_result = PORT_SUCCESS;

void FreeRx(Port& p) {
  for (BT_HDR* b : p.rx) GKI_freebuf(b);
  p.rx.clear();
}

// Hands out the lowest free handle, so a closed client's number soon comes back for another port.
// A full table gives 0, which Listen and Connect report as TRUE, their value for failure.
UINT16 AllocPort(bool server, tPORT_CALLBACK* p_cb) {
  for (UINT16 h = 1; h <= BTA_DG_MAX_PORTS; ++h) {
    if (g_ports[h].in_use) continue;
    g_ports[h] = Port{};
    g_ports[h].in_use = true;
    g_ports[h].is_server = server;
    g_ports[h].p_mgmt = p_cb;
    return h;
  }
  return 0;
}

Port* PortOf(UINT16 h) { return h >= 1 && h <= kPorts && g_ports[h].in_use ? &g_ports[h] : nullptr; }

// A port's close as RFCOMM reports it: a server's port stays (listening again), a client's goes.
void ReportClose(UINT16 h, UINT32 code) {
  Port* p = PortOf(h);
  if (p == nullptr) return;
  // Copied first because resetting a client's slot wipes p_mgmt. The callback runs last, so
  // whatever it calls back into this script finds the port settled: a client's handle is already
  // unknown, a server's is still in use and no longer closing.
  tPORT_CALLBACK* p_cb = p->p_mgmt;
  p->closing = false;
  FreeRx(*p);
  if (!p->is_server) *p = Port{};
  if (p_cb != nullptr) p_cb(code, h);
}

BOOLEAN AddRecord(UINT16, const char*, UINT8, UINT8, UINT32) { return FALSE; }
BOOLEAN Listen(UINT16, const char*, UINT8, UINT16, UINT16, UINT16* p_handle, tPORT_CALLBACK* p_cb) {
  // A scripted failure leaves *p_handle untouched, whereas a full port table writes 0 there.
  if (g_fail_listen) return TRUE;
  *p_handle = AllocPort(true, p_cb);
  return *p_handle == 0;
}
BOOLEAN Connect(UINT16, const BD_ADDR, UINT8, UINT16, UINT16, UINT16* p_handle, tPORT_CALLBACK* p_cb) {
  if (g_fail_connect) return TRUE;
  *p_handle = AllocPort(false, p_cb);
  return *p_handle == 0;
}
BOOLEAN Close(UINT16 h) {
  Port* p = PortOf(h);
  if (p == nullptr) return TRUE;
  // The port stays in use until a close is reported, so other steps can still act on it in
  // between. With g_sync_close set, the management callback runs nested inside the gateway's own
  // call to Close.
  p->closing = true;
  // A port without a link closes at once, inside the call.
  if (g_sync_close) ReportClose(h, PORT_CLOSED);
  return FALSE;
}
// Unlike Close, this removes a server's port too and reports nothing through the management
// callback.
BOOLEAN Shutdown(UINT16 h) {
  Port* p = PortOf(h);
  if (p == nullptr) return TRUE;
  FreeRx(*p);
  *p = Port{};
  return FALSE;
}
UINT32 g_next_record = 1;
UINT32 CreateRecord(void) { return g_next_record++; }
BOOLEAN DeleteRecord(UINT32) { return TRUE; }
UINT8 g_scns = 0;
UINT8 AllocScn(void) { return ++g_scns; }
BOOLEAN FreeScn(UINT8) { return TRUE; }
UINT8 SecClr(UINT8) { return 1; }

int SetData(UINT16 h, tPORT_DATA_CALLBACK* p_cb) {
  if (Port* p = PortOf(h)) p->p_data = p_cb;
  return PORT_SUCCESS;
}
int SetMask(UINT16, UINT32) { return PORT_SUCCESS; }
int SetEvents(UINT16 h, tPORT_CALLBACK* p_cb) {
  if (Port* p = PortOf(h)) p->p_events = p_cb;
  return PORT_SUCCESS;
}
// The result and the buffer are separate answers: PORT_SUCCESS with a null buffer means the queue
// is empty, and an error leaves the queue as it was. A buffer returned here belongs to the caller,
// who has to free it.
int Read(UINT16 h, BT_HDR** pp_buf) {
  *pp_buf = nullptr;
  Port* p = PortOf(h);
  if (p == nullptr) return PORT_BAD_HANDLE;
  if (g_read_result != PORT_SUCCESS) return g_read_result;
  if (!p->rx.empty()) {
    *pp_buf = p->rx.front();
    p->rx.pop_front();
  }
  return PORT_SUCCESS;
}
// Takes the buffer whatever the result, even for an unknown handle, so the caller must not touch
// or free it afterwards.
int Write(UINT16 h, BT_HDR* p_buf) {
  GKI_freebuf(p_buf);
  return PortOf(h) ? PORT_SUCCESS : PORT_BAD_HANDLE;
}
int ClearError(UINT16, UINT16*, tPORT_STATUS*) {
  g_read_result = PORT_SUCCESS;
  return PORT_SUCCESS;
}
int Flow(UINT16, BOOLEAN) { return PORT_SUCCESS; }
int Control(UINT16, UINT8 signal) {
  // A check on the gateway: a signal outside this range of constants ends the run.
  if (signal < PORT_SET_DTRDSR || signal > PORT_CLR_DCD) std::abort();
  return PORT_SUCCESS;
}
int Modem(UINT16, UINT8* p_signal) {
  *p_signal = Next();
  return PORT_SUCCESS;
}
int QueueStatus(UINT16, tPORT_STATUS* p_status) {
  // Gives 0 to 1020 in steps of 4, zero included; a byte of 32 makes an MTU of 128.
  p_status->mtu_size = static_cast<UINT16>(Next() * 4);
  return PORT_SUCCESS;
}
int CheckConnection(UINT16, BD_ADDR bd_addr, UINT16*) {
  bdaddr_copy(bd_addr, kPeer);
  return PORT_SUCCESS;
}

// ----- Scripted SDP: results of arbitrary records ----------------------------------------------------

struct Record {
  tSDP_DISC_REC rec{};
  UINT8 scn = 0;
  bool has_name = false;
  std::unique_ptr<UINT8[]> attr;  // exactly the attribute and its value's bytes
};
std::vector<Record> g_records;
// Completion callbacks of accepted searches, oldest first. Nothing completes inside Search itself;
// op 12 or the end of the iteration calls them.
std::deque<tSDP_DISC_CMPL_CB*> g_searches;
UINT16 g_disc_uuid = 0;

BOOLEAN InitDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid, UINT16, const UINT16*) {
  if (p_db == nullptr || len < sizeof(tSDP_DISCOVERY_DB) || num_uuid != 1) std::abort();
  std::memset(p_db, 0, sizeof(tSDP_DISCOVERY_DB));
  g_disc_uuid = p_uuid->uu.uuid16;
  return TRUE;
}
BOOLEAN Search(const BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
  if (g_sdp_refuses) return FALSE;
  g_searches.push_back(p_cb);
  return TRUE;
}
// Finds the script's record from the embedded rec by comparing addresses. A pointer that matches
// none of the current records aborts.
int IndexOf(tSDP_DISC_REC* p_rec) {
  for (size_t i = 0; i < g_records.size(); ++i)
    if (&g_records[i].rec == p_rec) return static_cast<int>(i);
  std::abort();
}
// Walks the records in order, whatever service was asked for. With three records, a null start
// gives the first, the first gives the second, and the third gives null.
tSDP_DISC_REC* FindService(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC* p_start) {
  const size_t next = p_start == nullptr ? 0 : static_cast<size_t>(IndexOf(p_start) + 1);
  return next < g_records.size() ? &g_records[next].rec : nullptr;
}
BOOLEAN FindProto(tSDP_DISC_REC* p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM* p_elem) {
  const Record& r = g_records[static_cast<size_t>(IndexOf(p_rec))];
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0) return FALSE;
  p_elem->protocol_uuid = layer;
  // The parameter count follows the channel's lowest bit: channel 5 comes with a count of 1,
  // channel 4 with a count of 0 although params[0] holds 4.
  p_elem->num_params = r.scn & 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
tSDP_DISC_ATTR* FindAttr(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  Record& r = g_records[static_cast<size_t>(IndexOf(p_rec))];
  if (attr_id != ATTR_ID_SERVICE_NAME || !r.has_name) return nullptr;
  return reinterpret_cast<tSDP_DISC_ATTR*>(r.attr.get());
}

// Records from the input: channel, then a name of arbitrary type and length held in exactly as
// many bytes as its length says.
void MakeRecords() {
  g_records.clear();
  // Zero to three records, sized once, so the addresses IndexOf compares stay valid until the next
  // call.
  g_records.resize(Next() % 4);
  for (Record& r : g_records) {
    r.scn = Next();
    // Bit 7 leaves the name out, bit 6 selects readable text over input bytes, and the low three
    // bits are the attribute's type. A kind of 0x44 with length 7 gives type 4 and the text
    // "COM12CO".
    const UINT8 kind = Next();
    r.has_name = (kind & 0x80) == 0;
    if (!r.has_name) continue;
    const UINT16 len = static_cast<UINT16>(Next() % 48);
    const size_t value_at = offsetof(tSDP_DISC_ATTR, attr_value);
    // At least the whole structure, since the fields are written through a tSDP_DISC_ATTR pointer.
    // A name reaching beyond the structure ends flush with the allocation and has no terminator,
    // so reading past its length leaves the heap block.
    const size_t size = std::max(sizeof(tSDP_DISC_ATTR), value_at + len);
    r.attr.reset(new UINT8[size]);
    std::memset(r.attr.get(), 0, size);
    auto* p_attr = reinterpret_cast<tSDP_DISC_ATTR*>(r.attr.get());
    p_attr->attr_id = ATTR_ID_SERVICE_NAME;
    p_attr->attr_len_type = static_cast<UINT16>(((kind & 7) << SDP_DISC_ATTR_TYPE_SHIFT) | len);
    for (UINT16 i = 0; i < len; ++i) r.attr[value_at + i] = (kind & 0x40) ? "COM12"[i % 5] : Next();
  }
}

// ----- The application ------------------------------------------------------------------------------

void OnDg(UINT8 event, tBTA_DG* p) {
  if (event > BTA_DG_CLOSE_EVT || (event != BTA_DG_ENABLE_EVT && p == nullptr)) std::abort();
  if (event == BTA_DG_CLOSE_EVT && (p->close.handle < 1 || p->close.handle > BTA_DG_NUM_SCB)) std::abort();
}
UINT8 CoInit(UINT16, UINT8) { return g_cfg; }
void CoOpen(UINT16, UINT8, UINT8, UINT16) {}
void CoClose(UINT16, UINT8) {}
void CoTxPath(UINT16 port, UINT8) {
  BT_HDR* p_buf = nullptr;
  while (Read(port, &p_buf) == PORT_SUCCESS && p_buf != nullptr) GKI_freebuf(p_buf);
}
void CoRxPath(UINT16 port, UINT8, UINT16 mtu) {
  // The mask keeps the length at 1023 or less, whatever MTU arrives: 2000 becomes 976. Write takes
  // over the buffer.
  if (auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 18 + (mtu & 0x3FF))))) {
    p_buf->offset = 18;
    p_buf->len = mtu & 0x3FF;
    Write(port, p_buf);
  }
}
void CoTxWrite(UINT16, UINT8, UINT8* p_data, UINT16 len) {
  // Being volatile, the sum keeps the compiler from dropping the loop, so every byte the gateway
  // passes really is read.
  volatile UINT8 sum = 0;
  for (UINT16 i = 0; i < len; ++i) sum = static_cast<UINT8>(sum + p_data[i]);
}
void CoTxWritebuf(UINT16, UINT8, BT_HDR* p_buf) { GKI_freebuf(p_buf); }
void CoRxFlow(UINT16, UINT8, BOOLEAN) {}
void CoControl(UINT16, UINT8, UINT8 signals, UINT8 values) {
  // Only the low three signal bits may be set, and a value bit needs its signal bit: signals 0x03
  // with values 0x04 aborts.
  if ((signals & ~0x07) != 0 || (values & ~signals) != 0) std::abort();
}

BT_HDR* NewBuffer(UINT16 len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 18 + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = 18;
  p_buf->len = len;
  std::memset(p_buf + 1, 0x5A, 18u + len);
  return p_buf;
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// Runs until the mailbox is empty, so messages posted while another is handled are taken too. It
// has to run in the fuzz task, whose mailbox this is.
void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

const char* const kNames[] = {"COM1", "COM12", "COM", "", "COM2",
                              "a name longer than thirty-five characters, cut"};

void Step(UINT8 op) {
  // Both arguments are consumed for every op, used or not; ops 8 and 10 read further bytes
  // themselves.
  const UINT8 a = Next();
  const UINT8 b = Next();
  // Ranges over 0 to 28, so the gateway's call-ins also get handle 0 and handles that were not
  // allocated. The ops that go through PortOf skip those.
  const UINT16 port = static_cast<UINT16>(a % (kPorts + 1));
  switch (op % 20) {
    case 0: BTA_DgListen(a % 6, 0, kNames[b % 6], b); break;
    case 1: BTA_DgOpen(kPeer, a % 6, 0, (b & 0x80) ? nullptr : kNames[b % 6], b); break;
    case 2: BTA_DgClose(a % 7); break;
    case 3: BTA_DgShutdown(a % 7); break;
    case 4: bta_dg_ci_tx_ready(port); break;
    case 5: bta_dg_ci_rx_ready(port); break;
    case 6: bta_dg_ci_tx_flow(port, b & 1); break;
    case 7:
      if (BT_HDR* p_buf = NewBuffer(b)) bta_dg_ci_rx_writebuf(port, p_buf);
      break;
    case 8: bta_dg_ci_control(port, b, Next()); break;
    case 9:
      if (Port* p = PortOf(port); p != nullptr && p->p_mgmt != nullptr) {
        if (b & 1) {
          // An odd b closes the port even if nobody asked: b = 5 gives code 3. An even b reports
          // an open, possibly a repeated one.
          ReportClose(port, (b >> 1) | 1);  // never 0: that is an open
        } else {
          p->p_mgmt(PORT_SUCCESS, port);
        }
      }
      break;
    case 10:
      if (Port* p = PortOf(port); p != nullptr && p->p_events != nullptr)
        p->p_events(static_cast<UINT32>(b | (Next() << 8) | ((Next() & 3) << 16)), port);
      break;
    case 11:
      if (Port* p = PortOf(port); p != nullptr && p->p_data != nullptr) {
        // The bytes live only for the length of the callback, in a block of exactly b bytes.
        std::vector<UINT8> bytes(b, 0x33);
        p->p_data(port, bytes.data(), static_cast<UINT16>(bytes.size()));
      }
      break;
    case 12:
      if (!g_searches.empty()) {
        tSDP_DISC_CMPL_CB* p_cb = g_searches.front();
        // Taken off the queue before the call, so a search started from the callback queues up
        // behind cleanly. The records are made first because the callback may look them up, even
        // when the status is a failure.
        g_searches.pop_front();
        MakeRecords();
        const UINT16 statuses[] = {SDP_SUCCESS, SDP_DB_FULL, SDP_NO_RESOURCES, static_cast<UINT16>(b << 8 | a)};
        p_cb(statuses[b % 4]);
      }
      break;
    case 13:
      if (Port* p = PortOf(port)) {
        if (BT_HDR* p_buf = NewBuffer(b)) p->rx.push_back(p_buf);
      }
      break;
    case 14: BTA_DgEnable(OnDg); break;
    case 15: BTA_DgDisable(); break;
    case 16: g_cfg = b; break;
    case 17:
      // One byte sets all four switches at once: a = 9 makes listening fail and closes
      // synchronous, and clears the other two.
      g_fail_listen = a & 1;
      g_fail_connect = a & 2;
      g_sdp_refuses = a & 4;
      g_sync_close = a & 8;
      break;
    case 18: g_read_result = (b & 1) ? PORT_LINE_ERR : PORT_SUCCESS; break;
    default:
      // A port whose close was asked for reports it.
      for (UINT16 h = 1; h <= kPorts; ++h)
        if (g_ports[h].in_use && g_ports[h].closing) {
          ReportClose(h, PORT_CLOSED);
          break;
        }
      break;
  }
  Drain();
}

void RunIteration() {
  for (Port& p : g_ports) {
    FreeRx(p);
    p = Port{};
  }
  g_records.clear();
  g_searches.clear();
  g_sync_close = g_fail_listen = g_fail_connect = g_sdp_refuses = false;
  g_cfg = 0x22;
  g_read_result = PORT_SUCCESS;
  g_scns = 0;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  bta_dg_cb = {};
  // Filled by position, so the order must match the members of the structure; the same goes for
  // bta_dg_co below.
  bta_dg_lower = {AddRecord, Listen,   Connect,     Close,     Shutdown,   CreateRecord,  DeleteRecord,
                  InitDb,    Search,   FindService, FindProto, FindAttr,   SetData,       SetMask,
                  SetEvents, Read,     Write,       ClearError, Flow,      Control,       Modem,
                  QueueStatus, CheckConnection, AllocScn, FreeScn, SecClr};
  bta_dg_co = {CoInit, CoOpen, CoClose, CoTxPath, CoRxPath, CoTxWrite, CoTxWritebuf, CoRxFlow, CoControl};
  // Counted after the system manager's start and before the gateway is enabled, so what the
  // gateway takes from here on has to be returned.
  const UINT32 baseline = BuffersInUse();
  BTA_DgEnable(OnDg);
  Drain();
  g_pos = 0;
  while (g_pos < g_size) Step(Next());

  // The end: disable, then everything the gateway waits for comes.
  g_sdp_refuses = false;
  BTA_DgDisable();
  Drain();
  // Handling a completion or a close may start more work, so the sweep is repeated a fixed number
  // of times.
  for (int round = 0; round < 8; ++round) {
    while (!g_searches.empty()) {
      tSDP_DISC_CMPL_CB* p_cb = g_searches.front();
      g_searches.pop_front();
      p_cb(SDP_NO_RESOURCES);
      Drain();
    }
    // Server ports are passed over: ReportClose would leave them in use, listening again.
    for (UINT16 h = 1; h <= kPorts; ++h)
      if (g_ports[h].in_use && g_ports[h].p_mgmt != nullptr && !g_ports[h].is_server) ReportClose(h, PORT_CLOSED);
    Drain();
  }
  for (const tBTA_DG_SCB& scb : bta_dg_cb.scb)
    if (scb.in_use) std::abort();
  // Packets still queued here belong to the script, not the gateway, and must be freed before the
  // buffers are counted.
  for (Port& p : g_ports) {
    FreeRx(p);
    p = Port{};
  }
  if (BuffersInUse() != baseline) std::abort();
}

UINT32 FuzzTask(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(kRunEvt, 0);
    if (evt & kRunEvt) {
      RunIteration();
      g_done = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  GKI_create_task(FuzzTask, kTask, "FUZZ", nullptr, 0);
  // The task's thread is joined before the process ends.
  std::atexit([] { GKI_shutdown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  // Must come before the event is sent; otherwise a fast iteration could set the flag first, this
  // line would clear it, and the loop below would not end.
  g_done = false;
  GKI_send_event(kTask, kRunEvt);
  while (!g_done) std::this_thread::yield();
  return 0;
}
