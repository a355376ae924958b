// Shared fixture of the BTA GATT client tests: GATT, L2CAP and the BTU's pieces run in this process
// with the test playing the controller, and the scripted ATT peer answering every ATT PDU on the LE
// channel (Pump). The BTA system manager runs in a GKI task of its own, so module 29 gets its
// messages as in the stack; the test waits for that task to be idle (Settle) and touches stack
// state only under the stack lock. Every application callback lands in one ordered event log.
// B's database is gattc_peer_db.h.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "os/sync.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gatt/gatt_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/bta/gatt/gattc_peer_db.h"
#include "tests/stack/gatt/att_peer.h"
#include "tests/support/sent_packets.h"

namespace gattc_test {

using attpeer::Attr;
using attpeer::AttPeer;
using attpeer::Script;
using attpeer::Uuid16;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

// Fits the 12 bits that a handle has in an ACL header, since PeerSends ORs flag bits above it and
// SentAtt masks them off with 0x0FFF.
constexpr UINT16 kLeHandle = 0x0050;
constexpr UINT8 kBtaTask = 6;  // the system manager's task here (no stack task runs beside it)
// Most significant byte first, so ConnectionCancelled has to write it backwards into the HCI
// event.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// ----- Ids --------------------------------------------------------------------------------------

inline tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}
// The copy takes 16 bytes without looking at the size, so b must hold at least that many.
inline tBT_UUID U128(const Bytes& b) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memcpy(u.uu.uuid128, b.data(), 16);
  return u;
}
inline tBTA_GATT_ID Id(const tBT_UUID& u, UINT8 inst = 0) {
  tBTA_GATT_ID id{};
  id.uuid = u;
  id.inst_id = inst;
  return id;
}
// inst tells apart services of one UUID: Srvc(U16(0x180F), 1) names the second Battery service,
// printed as "180f/1".
inline tBTA_GATT_SRVC_ID Srvc(const tBT_UUID& u, UINT8 inst = 0, UINT8 primary = 1) {
  tBTA_GATT_SRVC_ID s{};
  s.id = Id(u, inst);
  s.is_primary = primary;
  return s;
}
inline tBTA_GATTC_CHAR_ID Char(const tBTA_GATT_SRVC_ID& s, const tBT_UUID& u, UINT8 inst = 0) {
  tBTA_GATTC_CHAR_ID c{};
  c.srvc_id = s;
  c.char_id = Id(u, inst);
  return c;
}
// Ids nest, each carrying its parent by value: a descriptor id holds the whole characteristic id,
// which holds the service id.
inline tBTA_GATTC_CHAR_DESCR_ID Descr(const tBTA_GATTC_CHAR_ID& c, const tBT_UUID& u, UINT8 inst = 0) {
  tBTA_GATTC_CHAR_DESCR_ID d{};
  d.char_id = c;
  d.descr_id = Id(u, inst);
  return d;
}

// A 128-bit UUID shows only the first byte of its array, as in "u128:a0", so test UUIDs must
// differ in that byte to be told apart in the log. Any other length, such as 0 in an id left
// empty, gives "none".
inline std::string UuidText(const tBT_UUID& u) {
  char b[16];
  if (u.len == BTA_UUID_LEN_16) {
    std::snprintf(b, sizeof b, "%04x", u.uu.uuid16);
    return b;
  }
  if (u.len == BTA_UUID_LEN_128) {
    std::snprintf(b, sizeof b, "u128:%02x", u.uu.uuid128[0]);
    return b;
  }
  return "none";
}
inline std::string IdText(const tBTA_GATT_ID& id) { return UuidText(id.uuid) + "/" + std::to_string(id.inst_id); }
inline std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// ----- The event log ------------------------------------------------------------------------------

struct Log {
  os::Mutex mu;
  std::vector<std::string> lines;
  std::vector<Bytes> notif_values;
  std::vector<std::string> srvc_chg_bda;
};
inline Log& L() {
  static Log l;
  return l;
}

// Reads only the union member that belongs to the event. Tests compare these lines as whole
// strings, so a changed space or field order breaks their expectations.
inline std::string EventText(UINT8 event, const tBTA_GATTC* p) {
  auto n = [](int v) { return std::to_string(v); };
  switch (event) {
    case BTA_GATTC_REG_EVT:
      return "reg st=" + n(p->reg_oper.status) + " cif=" + n(p->reg_oper.client_if);
    case BTA_GATTC_DEREG_EVT:
      return "dereg st=" + n(p->reg_oper.status) + " cif=" + n(p->reg_oper.client_if);
    // The last letter tells whose link it is: B when the address equals kPeer, ? for any other
    // address.
    case BTA_GATTC_OPEN_EVT:
      return "open st=" + n(p->open.status) + " conn=" + n(p->open.conn_id) + " cif=" + n(p->open.client_if) +
             " t=" + n(p->open.transport) + " mtu=" + n(p->open.mtu) +
             (bdaddr_cmp(p->open.remote_bda, kPeer) == 0 ? " B" : " ?");
    case BTA_GATTC_CLOSE_EVT:
      return "close st=" + n(p->close.status) + " conn=" + n(p->close.conn_id) + " cif=" + n(p->close.client_if) +
             " reason=" + n(p->close.reason);
    case BTA_GATTC_SEARCH_RES_EVT:
      return "res conn=" + n(p->srvc_res.conn_id) + " " + IdText(p->srvc_res.service_uuid.id) +
             " pri=" + n(p->srvc_res.service_uuid.is_primary);
    case BTA_GATTC_SEARCH_CMPL_EVT:
      return "search st=" + n(p->search_cmpl.status) + " conn=" + n(p->search_cmpl.conn_id);
    case BTA_GATTC_READ_CHAR_EVT:
    case BTA_GATTC_READ_DESCR_EVT: {
      std::string s = std::string(event == BTA_GATTC_READ_CHAR_EVT ? "read" : "read_descr") +
                      " st=" + n(p->read.status) + " conn=" + n(p->read.conn_id) + " " +
                      IdText(p->read.srvc_id.id) + " " + IdText(p->read.char_id) + " " + IdText(p->read.descr_type);
      // Must come before the two branches below, as both dereference p_value.
      if (p->read.p_value == nullptr) return s + " null";
      // The value is a union: the Characteristic Aggregate Format descriptor (0x2905) arrives as a
      // list of parsed descriptor ids, everything else as raw bytes with a length.
      if (p->read.descr_type.uuid.len == 2 && p->read.descr_type.uuid.uu.uuid16 == 0x2905) {
        const tBTA_GATT_CHAR_PRES_LIST& l = p->read.p_value->aggre_value;
        s += " agg";
        for (int i = 0; i < l.num_pres_fmt; ++i)
          s += " [" + IdText(l.pre_format[i].char_id.srvc_id.id) + " " + IdText(l.pre_format[i].char_id.char_id) +
               " " + IdText(l.pre_format[i].descr_id) + "]";
        return s;
      }
      return s + " v=" + Hex(p->read.p_value->unformat.p_value, p->read.p_value->unformat.len);
    }
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT:
    case BTA_GATTC_PREP_WRITE_EVT:
      return std::string(event == BTA_GATTC_WRITE_CHAR_EVT   ? "write"
                         : event == BTA_GATTC_WRITE_DESCR_EVT ? "write_descr"
                                                              : "prep") +
             " st=" + n(p->write.status) + " conn=" + n(p->write.conn_id) + " " + IdText(p->write.srvc_id.id) + " " +
             IdText(p->write.char_id) + " " + IdText(p->write.descr_type);
    // Gives the length only; the bytes themselves go to notif_values in AppCback.
    case BTA_GATTC_NOTIF_EVT:
      return "notif conn=" + n(p->notify.conn_id) + " " + IdText(p->notify.char_id.srvc_id.id) + " " +
             IdText(p->notify.char_id.char_id) + " len=" + n(p->notify.len) + " notify=" + n(p->notify.is_notify);
    case BTA_GATTC_EXEC_EVT:
      return "exec st=" + n(p->exec_cmpl.status) + " conn=" + n(p->exec_cmpl.conn_id);
    case BTA_GATTC_CANCEL_OPEN_EVT:
      return "cancel st=" + n(p->status);
    case BTA_GATTC_SRVC_CHG_EVT:
      return std::string("srvc_chg") + (bdaddr_cmp(p->remote_bda, kPeer) == 0 ? " B" : " ?");
    case BTA_GATTC_LISTEN_EVT:
      return "listen st=" + n(p->status);
    case BTA_GATTC_CFG_MTU_EVT:
      return "mtu st=" + n(p->cfg_mtu.status) + " conn=" + n(p->cfg_mtu.conn_id) + " mtu=" + n(p->cfg_mtu.mtu);
    case BTA_GATTC_CONGEST_EVT:
      return "congest conn=" + n(p->congest.conn_id) + " " + n(p->congest.congested);
    // Leaves p alone, because the member that goes with an unknown event is not known either.
    default:
      return "event " + n(event);
  }
}

// Application n's callback: its lines start with "n:".
template <int kApp>
void AppCback(UINT8 event, tBTA_GATTC* p_data) {
  // The text is made before the lock is taken, so the lock covers only the appends.
  const std::string line = std::to_string(kApp) + ":" + EventText(event, p_data);
  std::lock_guard<os::Mutex> g(L().mu);
  L().lines.push_back(line);
  // Added under the same lock as the line, so the nth entry of notif_values belongs to the nth
  // notif line, counted over all applications since SetUp.
  if (event == BTA_GATTC_NOTIF_EVT)
    L().notif_values.emplace_back(p_data->notify.value, p_data->notify.value + p_data->notify.len);
}
// The callback's arguments do not say which application it serves, so each application needs a
// function of its own. Register indexes this table, which limits its argument to 0..4.
inline tBTA_GATTC_CBACK* const kCbacks[] = {AppCback<0>, AppCback<1>, AppCback<2>, AppCback<3>, AppCback<4>};

// ----- The fixture --------------------------------------------------------------------------------

class GattcFixture : public ::testing::Test {
 public:
  void SetUp() override {
    {
      // The log is one static object for the whole process, so what the previous test left must
      // go.
      std::lock_guard<os::Mutex> g(L().mu);
      L().lines.clear();
      L().notif_values.clear();
    }
    ClearTraces();
    GKI_init();
    GKI_unlock();
    BTE_Init();
    corvane_reset_layers();
    btm_acl_init();
    btu_default_dev = {};
    btu_default_dev.state = 1;
    btu_default_dev.device_up = TRUE;
    // Whatever the stack sends to the controller is captured instead; SentAtt later picks the ATT
    // PDUs out of SentLog.
    btu_seams.hci_send = testsupport::CaptureSend;
    // The fixture sends no Command Complete of its own that would give credits back, so the window
    // starts wide enough for a test's commands.
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    corvane_install_layers(CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
    l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
    l2c_init();
    // For the same reason as the command window: no Number Of Completed Packets event is sent by
    // the fixture, so these 1000 packets have to last for the whole test.
    l2c_link_set_xmit_window(1000);
    l2c_link_set_ble_xmit_window(1000);
    gatt_btm_seams.update_bg_conn_dev = [](BOOLEAN, const BD_ADDR) -> BOOLEAN { return TRUE; };
    gatt_btm_seams.update_adv_whitelist = [](BOOLEAN, const BD_ADDR) -> BOOLEAN { return TRUE; };
    gatt_btm_seams.update_adv_filter_policy = [](UINT8) -> BOOLEAN { return TRUE; };
    gatt_btm_seams.read_connectability = []() -> UINT16 { return 0x0001; };
    gatt_btm_seams.set_connectability = [](UINT16) -> UINT8 { return 0; };
    gatt_btm_seams.get_hci_conn_handle = [](const BD_ADDR, UINT8) -> UINT16 { return 0xFFFF; };
    // Reports success with no security flag set, so GATT sees a plain, unencrypted link.
    gatt_btm_seams.get_security_flags = [](const BD_ADDR, UINT8* p_flags, UINT8) -> BOOLEAN {
      *p_flags = 0;
      return TRUE;
    };
    gatt_btm_seams.vendor_cback = nullptr;
    gatt_init();
    std::memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
    bta_gattc_co_store_clear();
    bta_gattc_co_reset();
    // Installed after the layers are initialised, so their start-up traces do not show up in
    // Traced or TraceCount. The lock is needed because traces also come from the BTA task.
    SetTraceObserver([](UINT32 type, const char* text) {
      std::lock_guard<os::Mutex> g(TraceMu());
      Traces().push_back(text);
    });
    peer_.db = PeerDb();
    SentLog().clear();
    // An index into SentLog, so it has to go back to 0 whenever that log is cleared.
    sent_seen_ = 0;
    // Started last: the task runs beside this thread and uses the state set up above. The Settle
    // that follows lets bta_sys_init finish before a test posts its first message.
    GKI_create_task(BtaTask, kBtaTask, "BTA", nullptr, 0);
    Settle();
  }

  void TearDown() override {
    // Comes first, so that the BTA task is no longer working on the state that is reset below.
    GKI_shutdown();
    // Removed before the traces are cleared, otherwise a late one could land in the next test's
    // list.
    SetTraceObserver(nullptr);
    ClearTraces();
    btu_hcif_flush_cmd_queue();
    SentLog().clear();
    // A connection a test left being made or cancelled must not hold up the next test's.
    l2c_ble_btm_seams.set_conn_st(0);
    l2c_ble_btm_seams_reset();
    corvane_reset_layers();
    bta_gattc_co_store_clear();
    bta_gattc_co_reset();
  }

  // Until the system manager's task has nothing left to do.
  static void Settle() {
    // A stuck task ends in a reported failure after 30 seconds instead of a hang. The failure is
    // not fatal, so the test carries on from there.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!GKI_is_idle()) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the BTA task never went idle";
        return;
      }
      std::this_thread::yield();
    }
  }

  // The lines of the event log since the last call.
  static std::vector<std::string> Events() {
    Settle();
    std::lock_guard<os::Mutex> g(L().mu);
    std::vector<std::string> out;
    // The swap empties the log, so each line is returned once; tests also call Events just to
    // discard what has come so far.
    out.swap(L().lines);
    return out;
  }
  // Neither waits nor clears: it returns every value since SetUp. Call Events or Settle first to
  // be sure that the latest notification is in.
  static std::vector<Bytes> NotifValues() {
    std::lock_guard<os::Mutex> g(L().mu);
    return L().notif_values;
  }
  // Returns the bare list, so callers hold TraceMu while they use it.
  static std::vector<std::string>& Traces() {
    static std::vector<std::string> t;
    return t;
  }
  static os::Mutex& TraceMu() {
    static os::Mutex m;
    return m;
  }
  static void ClearTraces() {
    std::lock_guard<os::Mutex> g(TraceMu());
    Traces().clear();
  }
  // Matches any part of a trace recorded since the last ClearTraces. It does not wait, so the work
  // that writes the trace must have settled before.
  static bool Traced(const std::string& text) {
    std::lock_guard<os::Mutex> g(TraceMu());
    for (const std::string& t : Traces())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts traces, not occurrences: one that contains the text twice adds 1.
  static int TraceCount(const std::string& text) {
    std::lock_guard<os::Mutex> g(TraceMu());
    int n = 0;
    for (const std::string& t : Traces())
      if (t.find(text) != std::string::npos) ++n;
    return n;
  }

  // ----- The controller's side ---------------------------------------------------------------------

  void LinkUp(UINT8 role = 0) {
    {
      // Held only within this block. Settle waits for the BTA task, which may itself need the
      // stack lock, so waiting with it held could run into the time limit. Event and PeerSends are
      // built the same way.
      GkiStackLock lock;
      l2cble_process_conn_comp_evt(kLeHandle, role, kPeer, 0, 40, 0, 700);
      l2cble_set_link_connected(kPeer);
    }
    Settle();
  }
  void LinkDown(UINT8 reason = 0x13) {
    // Disconnection Complete (0x05): status 0, the handle, then the reason, so the default is 00
    // 50 00 13.
    Bytes e = {0x00};
    Put16(e, kLeHandle);
    e.push_back(reason);
    Event(0x05, e);
  }
  // The controller's answer to a cancelled LE connection: LE Connection Complete with 0x02.
  void ConnectionCancelled() {
    // Subevent 0x01, status 0x02, then handle, role and address type, all 0.
    Bytes e = {0x01, 0x02, 0x00, 0x00, 0x00, 0x00};
    // HCI carries addresses least significant byte first, so 0x55 leads.
    for (int i = BD_ADDR_LEN - 1; i >= 0; --i) e.push_back(kPeer[i]);
    // Interval 0x0028 = 40, latency 0, timeout 0x02BC = 700 and clock accuracy 0: the same
    // connection values that LinkUp passes.
    e.insert(e.end(), {0x28, 0x00, 0x00, 0x00, 0xBC, 0x02, 0x00});
    Event(0x3E, e);
  }
  // Wraps the parameters as an HCI event packet: code, one length byte, parameters. The single
  // length byte limits e to 255 bytes. The buffer is freed here after processing, whereas
  // PeerSends does not free the one it passes on.
  void Event(UINT8 code, const Bytes& e) {
    {
      GkiStackLock lock;
      auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + e.size())));
      p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
      p_msg->offset = 0;
      p_msg->layer_specific = 0;
      p_msg->len = static_cast<UINT16>(2 + e.size());
      UINT8* p = reinterpret_cast<UINT8*>(p_msg + 1);
      p[0] = code;
      p[1] = static_cast<UINT8>(e.size());
      std::memcpy(p + 2, e.data(), e.size());
      btu_hcif_process_event(0, p_msg);
      GKI_freebuf(p_msg);
    }
    Settle();
  }

  void PeerSends(const Bytes& pdu) {
    {
      GkiStackLock lock;
      Bytes acl;
      // 0x2000 marks the first packet of an L2CAP frame. The PDU always travels in one ACL packet:
      // a 5-byte Error Response gets ACL length 9 and L2CAP length 5, 13 bytes in all with both
      // headers.
      Put16(acl, static_cast<UINT16>(kLeHandle | 0x2000));
      Put16(acl, static_cast<UINT16>(pdu.size() + 4));
      Put16(acl, static_cast<UINT16>(pdu.size()));
      Put16(acl, L2CAP_ATT_CID);
      acl.insert(acl.end(), pdu.begin(), pdu.end());
      auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + acl.size() + 8)));
      p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
      p_buf->offset = 0;
      p_buf->layer_specific = 0;
      p_buf->len = static_cast<UINT16>(acl.size());
      std::memcpy(p_buf + 1, acl.data(), acl.size());
      l2c_rcv_acl_packet(p_buf);
    }
    Settle();
  }

  // ATT PDUs sent on the LE channel since the last call.
  std::vector<Bytes> SentAtt() {
    // Waits before taking the lock, so that PDUs caused by work still queued are included.
    Settle();
    GkiStackLock lock;
    std::vector<Bytes> out;
    for (; sent_seen_ < SentLog().size(); ++sent_seen_) {
      const SentPacket& s = SentLog()[sent_seen_];
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 4) continue;
      const UINT16 hdr = testsupport::U16(s.bytes, 0);
      // The low 12 bits are the handle; traffic of other links is skipped.
      if ((hdr & 0x0FFF) != kLeHandle) continue;
      const Bytes payload(s.bytes.begin() + 4, s.bytes.end());
      // The two bits above the handle are the packet boundary flag, and 0x1000 means a
      // continuation. Any other value starts a new frame and replaces what was pending.
      if ((hdr & 0x3000) != 0x1000) {
        pending_ = payload;
      } else {
        pending_.insert(pending_.end(), payload.begin(), payload.end());
      }
      // The frame is whole once it has its 4 header bytes plus the length they state: a 23-byte
      // PDU is complete at 27. Until then pending_ is kept, even across calls. Frames for other
      // channels are reassembled too, but dropped.
      if (pending_.size() >= 4 && pending_.size() == 4u + testsupport::U16(pending_, 0)) {
        if (testsupport::U16(pending_, 2) == L2CAP_ATT_CID) out.emplace_back(pending_.begin() + 4, pending_.end());
        pending_.clear();
      }
    }
    return out;
  }

  // Moves PDUs between our stack and the scripted peer until neither has more to say; returns what
  // our stack sent.
  std::vector<Bytes> Pump() {
    std::vector<Bytes> all;
    // The limit stops an exchange that would never end; normally the loop leaves at the first
    // round in which our stack sent nothing.
    for (int round = 0; round < 2000; ++round) {
      const std::vector<Bytes> sent = SentAtt();
      if (sent.empty()) break;
      for (const Bytes& pdu : sent) {
        all.push_back(pdu);
        // The peer has no answer to some PDUs. PeerSends settles after each answer, so the
        // requests it triggers are ready for the next round.
        if (auto rsp = peer_.Handle(pdu)) PeerSends(*rsp);
      }
    }
    return all;
  }
  // The op codes of PDUs.
  static std::vector<UINT8> Ops(const std::vector<Bytes>& pdus) {
    std::vector<UINT8> out;
    // An empty PDU counts as op code 0, which keeps the result aligned with the input.
    for (const Bytes& p : pdus) out.push_back(p.empty() ? 0 : p[0]);
    return out;
  }

  // ----- The application's side --------------------------------------------------------------------

  // Registers application n; its client_if.
  UINT8 Register(int app) {
    const tBT_UUID uuid = U16(static_cast<UINT16>(kAppUuid.uu.uuid16 + app));  // GATT wants them distinct
    BTA_GATTC_AppRegister(&uuid, kCbacks[app]);
    // Exactly one line is accepted, so events still unread from earlier steps make the
    // registration count as failed; collect them first.
    const std::vector<std::string> ev = Events();
    if (ev.size() != 1 || ev[0].rfind(std::to_string(app) + ":reg st=0 cif=", 0) != 0) {
      ADD_FAILURE() << "registration: " << (ev.empty() ? "nothing" : ev[0]);
      return 0;
    }
    // "0:reg st=0 cif=3" yields 3. The failure path above returns 0 instead, which tests can check
    // for.
    return static_cast<UINT8>(std::stoi(ev[0].substr(ev[0].find("cif=") + 4)));
  }

  // Application cif opens B directly over LE; the link comes up and discovery (or loading) runs
  // to its end. The events, and the PDUs our stack sent.
  std::vector<std::string> OpenAndDiscover(UINT8 cif, std::vector<Bytes>* p_sent = nullptr) {
    BTA_GATTC_Open(cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
    Settle();
    // A further open on a link that is already up must not report a second connection. A test that
    // calls LinkUp itself sets link_up_ too, so that this stays true.
    if (!link_up_) {
      LinkUp(0);
      link_up_ = true;
    }
    const std::vector<Bytes> sent = Pump();
    // Replaces the caller's list rather than adding to it, so an empty list means that this open
    // sent no ATT PDU.
    if (p_sent != nullptr) *p_sent = sent;
    return Events();
  }

  // The last application let the link go: the controller reports it down.
  void LinkGone() {
    // 0x16 is termination by the local host, unlike LinkDown's default 0x13, where the remote user
    // ended it.
    LinkDown(0x16);
    link_up_ = false;
    // Drops the events of the disconnection; a test that wants to see them calls LinkDown instead.
    Events();
  }

  // Assumes link index 0, so it holds for the first link only: there the conn_id equals the
  // client_if.
  static UINT16 Conn(UINT8 cif) { return gatt_create_conn_id(0, cif); }

  const tBT_UUID kAppUuid = U16(0x1234);
  AttPeer peer_;
  size_t sent_seen_ = 0;
  Bytes pending_;
  bool link_up_ = false;

 private:
  static UINT32 BtaTask(UINT32) {
    // Runs on the task itself, before its first wait, so the system manager is ready when messages
    // arrive.
    bta_sys_init();
    for (;;) {
      const UINT16 evt = GKI_wait(BTA_SYS_MBOX_EVT_MASK, 0);
      // One event bit can stand for several queued messages, so the mailbox is read until empty
      // before the next wait.
      if (evt & BTA_SYS_MBOX_EVT_MASK) {
        while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
      }
    }
  }
};

}  // namespace gattc_test
