// The data gateway on the running stack (BtaFixture) with a scripted RFCOMM and SDP in place of
// everything below it: each call below and each call-out is kept as a text line in one list, the
// port and SDP callbacks are kept for the test to fire, and discovery answers from a table of peer
// records.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bta/dg/bta_dg_int.h"
#include "tests/support/bta_fixture.h"

namespace dgtest {

using btatest::BtaFixture;

// OpenClient opens this address and FakeCheckConnection reports it for whatever port is asked.
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};

// A record of the peer: its RFCOMM channel (0: none) and its service name attribute (`name_len`
// bytes of `name`; -1: no attribute), of data-element type `name_type`.
struct PeerRecord {
  UINT8 scn;
  const char* name;
  // The count decides whether a terminator is part of the attribute: {"COM1", 4} has none,
  // {"COM1", 5} includes the NUL. The value is copied into Stored::attr, which has 64 bytes of
  // room beyond the structure.
  int name_len;
  UINT8 name_type = TEXT_STR_DESC_TYPE;
};

// The scripted layers' state; the BTU task and the test thread touch it one at a time (the test
// only between settled steps).
struct Fake {
  std::vector<std::string> calls;
  std::vector<PeerRecord> records;
  // Keyed by port. FakeListen and FakeConnect fill it and FakeShutdown takes the entry out;
  // FakeClose leaves it, because the test still has to deliver PORT_CLOSED through it.
  std::map<UINT16, tPORT_CALLBACK*> mgmt;
  std::map<UINT16, tPORT_CALLBACK*> events;
  std::map<UINT16, tPORT_DATA_CALLBACK*> data;
  tSDP_DISC_CMPL_CB* p_sdp_cb = nullptr;
  BOOLEAN sdp_starts = TRUE;
  BOOLEAN listen_fails = FALSE;
  BOOLEAN connect_fails = FALSE;
  // Listen and connect draw from the same counter, so ports are numbered in the order of both; a
  // call scripted to fail uses up no number.
  UINT16 next_port = 1;
  UINT32 next_record = 0x10001;
  UINT8 next_scn = 1;
  UINT8 modem = 0;
  // Returned by CoInit when a port is set up, so a test that wants another data path sets it
  // before it opens the port. With 0x22 the gateway pulls receive data through co_rx_path; with
  // 0x11 the tests see co_tx_writebuf and co_rx_flow instead.
  UINT8 cfg = 0x22;
  // The queue owns its buffers until FakeRead hands them over. Assigning a new Fake drops the
  // pointers without freeing them.
  std::deque<BT_HDR*> rx;  // what PORT_Read hands out
  int read_result = PORT_SUCCESS;
  // The records' storage: a disc record, then its name attribute with room for the value.
  struct Stored {
    tSDP_DISC_REC rec;
    alignas(8) UINT8 attr[sizeof(tSDP_DISC_ATTR) + 64];
  };
  // stored[i] is the storage of records[i], which limits a test to four records.
  Stored stored[4] = {};
};

// The scripted layers are plain functions with no context argument, so they reach their state
// through this one object. It outlives a test, which is why BeforeStart assigns a fresh Fake.
inline Fake& fake() {
  static Fake f;
  return f;
}

inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

inline void Call(const std::string& s) { fake().calls.push_back(s); }

// ----- The scripted layers ---------------------------------------------------------------------------

inline BOOLEAN FakeAddRecord(UINT16 uuid, const char* p_name, UINT8 scn, UINT8 options, UINT32 h) {
  Call(Fmt("DUN_AddRecord %04x %s %d %d %x", uuid, p_name, scn, options, h));
  return FALSE;
}
inline BOOLEAN FakeListen(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 mtu, UINT16 sec, UINT16* p_handle,
                          tPORT_CALLBACK* p_cb) {
  Call(Fmt("DUN_Listen %04x %s %d %d %d", uuid, p_name, scn, mtu, sec));
  // The call is logged before it fails, and *p_handle stays unwritten. TRUE is the failure result
  // of the DUN calls, while the SDP search below reports failure with FALSE.
  if (fake().listen_fails) return TRUE;
  *p_handle = fake().next_port++;
  fake().mgmt[*p_handle] = p_cb;
  return FALSE;
}
inline BOOLEAN FakeConnect(UINT16 uuid, const BD_ADDR, UINT8 scn, UINT16 mtu, UINT16 sec, UINT16* p_handle,
                           tPORT_CALLBACK* p_cb) {
  Call(Fmt("DUN_Connect %04x %d %d %d", uuid, scn, mtu, sec));
  if (fake().connect_fails) return TRUE;
  *p_handle = fake().next_port++;
  fake().mgmt[*p_handle] = p_cb;
  return FALSE;
}
// Nothing closes here: the gateway waits for the port callback, which the test fires with
// Mgmt(port, PORT_CLOSED).
inline BOOLEAN FakeClose(UINT16 h) {
  Call(Fmt("DUN_Close %d", h));
  return FALSE;
}
inline BOOLEAN FakeShutdown(UINT16 h) {
  Call(Fmt("DUN_Shutdown %d", h));
  // After a shutdown, Mgmt on this port throws from map::at, as RFCOMM sends no callback any more.
  // The entry in `events` stays, so a test can still fire a late port event.
  fake().mgmt.erase(h);
  return FALSE;
}
inline UINT32 FakeCreateRecord(void) { return fake().next_record++; }
inline BOOLEAN FakeDeleteRecord(UINT32 h) {
  Call(Fmt("SDP_DeleteRecord %x", h));
  return TRUE;
}
inline BOOLEAN FakeInitDb(tSDP_DISCOVERY_DB*, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid, UINT16 num_attr,
                          const UINT16* p_attrs) {
  std::string attrs;
  for (UINT16 i = 0; i < num_attr; ++i) attrs += Fmt(" %04x", p_attrs[i]);
  Call(Fmt("SDP_InitDiscoveryDb %u %d %04x", len, num_uuid, p_uuid->uu.uuid16) + attrs);
  return TRUE;
}
inline BOOLEAN FakeSearch(const BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
  Call("SDP_ServiceSearchAttributeRequest");
  if (!fake().sdp_starts) return FALSE;
  // Discovery stays pending from here until the test calls SdpDone, which leaves room to act while
  // a search is running.
  fake().p_sdp_cb = p_cb;
  return TRUE;
}
inline int RecordIndex(tSDP_DISC_REC* p_rec) {
  for (int i = 0; i < 4; ++i)
    if (&fake().stored[i].rec == p_rec) return i;
  return -1;
}
inline tSDP_DISC_REC* FakeFindService(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC* p_start) {
  // The index is raised before the cast, so the walk starts at 0 and ends at records.size(): with
  // two records, null gives stored[0], stored[0] gives stored[1], and stored[1] gives null. The
  // UUID is not looked at.
  const size_t next = p_start == nullptr ? 0 : static_cast<size_t>(RecordIndex(p_start) + 1);
  return next < fake().records.size() ? &fake().stored[next].rec : nullptr;
}
inline BOOLEAN FakeFindProto(tSDP_DISC_REC* p_rec, UINT16 layer, tSDP_PROTOCOL_ELEM* p_elem) {
  const PeerRecord& r = fake().records[static_cast<size_t>(RecordIndex(p_rec))];
  if (layer != UUID_PROTOCOL_RFCOMM || r.scn == 0) return FALSE;
  p_elem->protocol_uuid = layer;
  p_elem->num_params = 1;
  p_elem->params[0] = r.scn;
  return TRUE;
}
inline tSDP_DISC_ATTR* FakeFindAttr(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  const int i = RecordIndex(p_rec);
  const PeerRecord& r = fake().records[static_cast<size_t>(i)];
  if (attr_id != ATTR_ID_SERVICE_NAME || r.name_len < 0) return nullptr;
  auto* p_attr = reinterpret_cast<tSDP_DISC_ATTR*>(fake().stored[i].attr);
  // The same storage serves each lookup of a record, so a longer name from an earlier one must not
  // show behind a shorter one.
  std::memset(fake().stored[i].attr, 0, sizeof(fake().stored[i].attr));
  p_attr->attr_id = attr_id;
  // The type sits above the length in one word, so name_len has to fit in the bits below
  // SDP_DISC_ATTR_TYPE_SHIFT.
  p_attr->attr_len_type = static_cast<UINT16>((r.name_type << SDP_DISC_ATTR_TYPE_SHIFT) | r.name_len);
  std::memcpy(p_attr->attr_value.array, r.name, static_cast<size_t>(r.name_len));
  return p_attr;
}
inline int FakeSetData(UINT16 h, tPORT_DATA_CALLBACK* p_cb) {
  fake().data[h] = p_cb;
  return PORT_SUCCESS;
}
inline int FakeSetMask(UINT16 h, UINT32 mask) {
  Call(Fmt("PORT_SetEventMask %d %x", h, mask));
  return PORT_SUCCESS;
}
inline int FakeSetEvents(UINT16 h, tPORT_CALLBACK* p_cb) {
  fake().events[h] = p_cb;
  return PORT_SUCCESS;
}
inline int FakeRead(UINT16 h, BT_HDR** pp_buf) {
  Call(Fmt("PORT_Read %d", h));
  *pp_buf = nullptr;
  // An error leaves the queue alone. An empty queue is no error: it gives PORT_SUCCESS with a null
  // buffer, which is what ends the gateway's read loop.
  if (fake().read_result != PORT_SUCCESS) return fake().read_result;
  if (!fake().rx.empty()) {
    *pp_buf = fake().rx.front();
    fake().rx.pop_front();
  }
  return PORT_SUCCESS;
}
inline int FakeWrite(UINT16 h, BT_HDR* p_buf) {
  Call(Fmt("PORT_Write %d %d", h, p_buf->len));
  // A successful write takes the buffer over, so it is freed here; otherwise the tests'
  // BuffersInUse comparisons would be off.
  GKI_freebuf(p_buf);
  return PORT_SUCCESS;
}
inline int FakeClearError(UINT16 h, UINT16*, tPORT_STATUS*) {
  Call(Fmt("PORT_ClearError %d", h));
  fake().read_result = PORT_SUCCESS;
  return PORT_SUCCESS;
}
inline int FakeFlow(UINT16 h, BOOLEAN enable) {
  Call(Fmt("PORT_FlowControl %d %d", h, enable));
  return PORT_SUCCESS;
}
inline int FakeControl(UINT16 h, UINT8 signal) {
  Call(Fmt("PORT_Control %d %d", h, signal));
  return PORT_SUCCESS;
}
inline int FakeModem(UINT16, UINT8* p_signal) {
  *p_signal = fake().modem;
  return PORT_SUCCESS;
}
inline int FakeQueueStatus(UINT16, tPORT_STATUS* p_status) {
  p_status->mtu_size = 330;
  return PORT_SUCCESS;
}
inline int FakeCheckConnection(UINT16, BD_ADDR bd_addr, UINT16*) {
  bdaddr_copy(bd_addr, kPeer);
  return PORT_SUCCESS;
}
inline UINT8 FakeAllocScn(void) {
  Call(Fmt("BTM_AllocateSCN %d", fake().next_scn));
  return fake().next_scn++;
}
inline BOOLEAN FakeFreeScn(UINT8 scn) {
  Call(Fmt("BTM_FreeSCN %d", scn));
  return TRUE;
}
inline UINT8 FakeSecClr(UINT8 id) {
  Call(Fmt("BTM_SecClrService %d", id));
  return 1;
}
inline void FakeEir(UINT16 uuid, BOOLEAN adding) { Call(Fmt("EIR %s%04x", adding ? "+" : "-", uuid)); }

// ----- The application: its callback and its call-outs --------------------------------------------

inline void OnDg(UINT8 event, tBTA_DG* p) {
  switch (event) {
    case BTA_DG_ENABLE_EVT: Call("ENABLE_EVT"); break;
    case BTA_DG_LISTEN_EVT: Call(Fmt("LISTEN_EVT %d %d", p->listen.handle, p->listen.app_id)); break;
    case BTA_DG_OPENING_EVT: Call(Fmt("OPENING_EVT %d %d", p->opening.handle, p->opening.app_id)); break;
    case BTA_DG_OPEN_EVT:
      Call(Fmt("OPEN_EVT %d %d %d", p->open.handle, p->open.service, p->open.app_id));
      break;
    case BTA_DG_CLOSE_EVT: Call(Fmt("CLOSE_EVT %d %d", p->close.handle, p->close.app_id)); break;
    default: Call(Fmt("EVT %d", event)); break;
  }
}

inline UINT8 CoInit(UINT16 port, UINT8) {
  Call(Fmt("co_init %d", port));
  return fake().cfg;
}
inline void CoOpen(UINT16 port, UINT8 app, UINT8 service, UINT16 mtu) {
  Call(Fmt("co_open %d %d %d %d", port, app, service, mtu));
}
inline void CoClose(UINT16 port, UINT8 app) { Call(Fmt("co_close %d %d", port, app)); }
inline void CoTxPath(UINT16 port, UINT8) { Call(Fmt("co_tx_path %d", port)); }
inline void CoRxPath(UINT16 port, UINT8, UINT16 mtu) { Call(Fmt("co_rx_path %d %d", port, mtu)); }
inline void CoTxWrite(UINT16 port, UINT8, UINT8*, UINT16 len) { Call(Fmt("co_tx_write %d %d", port, len)); }
inline void CoTxWritebuf(UINT16 port, UINT8, BT_HDR* p_buf) {
  Call(Fmt("co_tx_writebuf %d %d", port, p_buf->len));
  // Unlike co_tx_write, this call-out is given the buffer itself and has to free it.
  GKI_freebuf(p_buf);
}
inline void CoRxFlow(UINT16 port, UINT8, BOOLEAN enable) { Call(Fmt("co_rx_flow %d %d", port, enable)); }
inline void CoControl(UINT16 port, UINT8, UINT8 signals, UINT8 values) {
  Call(Fmt("co_control %d %d %d", port, signals, values));
}

class DgFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    fake() = Fake{};
    bta_dg_cb = {};
    // The table is filled by position, so the order must be that of its fields. FakeClose and
    // FakeShutdown have the same signature, and swapping them would still compile.
    bta_dg_lower = {FakeAddRecord,  FakeListen,       FakeConnect,     FakeClose,         FakeShutdown,
                    FakeCreateRecord, FakeDeleteRecord, FakeInitDb,    FakeSearch,        FakeFindService,
                    FakeFindProto,  FakeFindAttr,     FakeSetData,     FakeSetMask,       FakeSetEvents,
                    FakeRead,       FakeWrite,        FakeClearError,  FakeFlow,          FakeControl,
                    FakeModem,      FakeQueueStatus,  FakeCheckConnection, FakeAllocScn,  FakeFreeScn,
                    FakeSecClr};
    bta_dg_co = {CoInit, CoOpen, CoClose, CoTxPath, CoRxPath, CoTxWrite, CoTxWritebuf, CoRxFlow, CoControl};
  }
  void SetUp() override {
    BtaFixture::SetUp();
    OnApp([] {
      bta_sys_eir_register(FakeEir);
      BTA_DgEnable(OnDg);
    });
    Settle();
    Take();
  }
  void TearDown() override {
    for (BT_HDR* p : fake().rx) GKI_freebuf(p);
    fake().rx.clear();
    bta_dg_lower_reset();
    bta_dg_co_reset();
    BtaFixture::TearDown();
  }

  // The lines since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // Leaves the list empty, so each check covers just what happened since the previous one. It
    // takes no lock: call it once the stack has settled.
    out.swap(fake().calls);
    return out;
  }
  // Runs `fn` as the application does and lets the stack take what it posted.
  void App(const std::function<void()>& fn) {
    OnApp(fn);
    Settle();
  }
  // The port layer reports `code` (0: open) on `port` / the port's events / SDP's completion.
  void Mgmt(UINT16 port, UINT32 code) {
    InBtu([=] { fake().mgmt.at(port)(code, port); });
  }
  void PortEvent(UINT16 port, UINT32 code) {
    InBtu([=] { fake().events.at(port)(code, port); });
  }
  void SdpDone(UINT16 status) {
    // Needs a search that started; before that the pointer is null.
    InBtu([=] { fake().p_sdp_cb(status); });
  }
  // A listening server (service, name), its handle's lines taken.
  void Listen(UINT8 service, const char* name, UINT8 app = 7) {
    // The lines stay in the list for the test to take. `name` is passed on as a pointer, so it has
    // to live until the stack has settled.
    App([=] { BTA_DgListen(service, 0, name, app); });
  }
  // A client of `name` through discovery of the records set, its lines taken.
  void OpenClient(const char* name, UINT8 app = 3) {
    App([=] { BTA_DgOpen(kPeer, BTA_DG_SPP_SERVICE_ID, 0, name, app); });
  }
  // Handles count from 1, the array from 0: handle 1 is scb[0].
  static bool InUse(int idx) { return bta_dg_cb.scb[idx - 1].in_use != 0; }
};

}  // namespace dgtest
