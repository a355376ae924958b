// Shared fixture of the GATT tests: GKI, BTU, L2CAP and GATT in one process on virtual BTU time,
// the controller's edge captured. An LE link to the peer is brought up through L2CAP, and the
// scripted ATT peer answers every ATT PDU GATT sends on channel 4 (Pump). Two applications, P and
// Q, are registered after the built-in one; every callback lands in one ordered event log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/trace.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gatt/gatt_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/stack/gatt/att_peer.h"
#include "tests/support/sent_packets.h"

namespace gatt_test {

using attpeer::Attr;
using attpeer::AttPeer;
using attpeer::Script;
using attpeer::Uuid16;
using testsupport::Bytes;
using testsupport::CaptureSend;
using testsupport::Cat;
using testsupport::Le16;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kLeHandle = 0x0050;
constexpr UINT16 kManyBuffers = 1000;
constexpr UINT16 OP_LE_CREATE_CONN = 0x200D;
constexpr UINT16 OP_DISCONNECT = 0x0406;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// One callback of an application, as it came.
struct Event {
  enum Kind { kConn, kCmpl, kDiscRes, kDiscCmpl, kCongestion } kind;
  UINT16 conn_id = 0;
  UINT8 op = 0;  // operation, or discovery type
  UINT8 status = 0;
  bool connected = false;
  UINT16 reason = 0;
  tGATT_IF gatt_if = 0;
  tGATT_CL_RESULT result{};
  tGATT_DISC_RESULT disc{};
  Bytes value() const { return Bytes(result.att_value.value, result.att_value.value + result.att_value.len); }
};

struct World {
  std::vector<Event> events;
  std::vector<std::string> traces;
  // What GATT asked of the device manager.
  std::vector<std::pair<bool, std::string>> bg_conn;  // add, peer
  std::vector<std::pair<bool, std::string>> adv_wl;
  std::vector<UINT8> adv_policy;
  std::vector<UINT16> connectability;
  UINT16 acl_handle = 0xFFFF;
  UINT8 sec_flags = 0;
  std::vector<UINT8> vendor_events;
  UINT8 vendor_result = 0;
};
inline World& W() {
  static World w;
  return w;
}

inline std::string Addr(const BD_ADDR a) { return std::string(reinterpret_cast<const char*>(a), BD_ADDR_LEN); }

inline const tGATT_APP_CBACKS& RecordingCallbacks() {
  static const tGATT_APP_CBACKS cb = {
      [](tGATT_IF gif, const BD_ADDR, UINT16 conn_id, BOOLEAN connected, UINT16 reason, UINT8) {
        Event e{Event::kConn};
        e.gatt_if = gif;
        e.conn_id = conn_id;
        e.connected = connected != 0;
        e.reason = reason;
        W().events.push_back(e);
      },
      [](UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
        Event e{Event::kCmpl};
        e.conn_id = conn_id;
        e.op = op;
        e.status = status;
        if (p_data != nullptr) e.result = *p_data;
        W().events.push_back(e);
      },
      [](UINT16 conn_id, UINT8 type, tGATT_DISC_RESULT* p_data) {
        Event e{Event::kDiscRes};
        e.conn_id = conn_id;
        e.op = type;
        e.disc = *p_data;
        W().events.push_back(e);
      },
      [](UINT16 conn_id, UINT8 type, tGATT_STATUS status) {
        Event e{Event::kDiscCmpl};
        e.conn_id = conn_id;
        e.op = type;
        e.status = status;
        W().events.push_back(e);
      },
      nullptr,
      [](UINT16 conn_id, BOOLEAN congested) {
        Event e{Event::kCongestion};
        e.conn_id = conn_id;
        e.connected = congested != 0;
        W().events.push_back(e);
      },
  };
  return cb;
}

inline tBT_UUID AppUuid(UINT8 fill) {
  tBT_UUID u{};
  u.len = LEN_UUID_128;
  std::memset(u.uu.uuid128, fill, LEN_UUID_128);
  return u;
}
inline tBT_UUID U16Uuid(UINT16 v) {
  tBT_UUID u{};
  u.len = LEN_UUID_16;
  u.uu.uuid16 = v;
  return u;
}

class GattFixture : public ::testing::Test {
 public:
  void SetUp() override {
    W() = World{};
    GKI_init();
    GKI_unlock();
    BTE_Init();
    corvane_reset_layers();
    btm_acl_init();
    btu_default_dev = {};
    btu_default_dev.state = 1;
    btu_default_dev.device_up = TRUE;
    btu_seams.hci_send = CaptureSend;
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    corvane_install_layers(CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
    l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
    l2c_init();
    l2c_link_set_xmit_window(kManyBuffers);
    l2c_link_set_ble_xmit_window(kManyBuffers);
    InstallBtmRecorders();
    SetTraceObserver([](UINT32 type, const char* text) {
      if ((type & 0xFFFF0000u) == 0x00200000u) W().traces.emplace_back(text);
    });
    gatt_init();
    p_if_ = GATT_Register(&kAppP, &RecordingCallbacks());
    q_if_ = GATT_Register(&kAppQ, &RecordingCallbacks());
    SentLog().clear();
    sent_seen_ = 0;
  }
  void TearDown() override {
    SetTraceObserver(nullptr);
    btu_hcif_flush_cmd_queue();
    SentLog().clear();
    l2c_ble_btm_seams_reset();
    corvane_reset_layers();
    GKI_shutdown();
  }

  // What GATT asks of the device manager goes to the world's records.
  static void InstallBtmRecorders() {
    gatt_btm_seams.update_bg_conn_dev = [](BOOLEAN add, const BD_ADDR bda) -> BOOLEAN {
      W().bg_conn.emplace_back(add != 0, Addr(bda));
      return TRUE;
    };
    gatt_btm_seams.update_adv_whitelist = [](BOOLEAN add, const BD_ADDR bda) -> BOOLEAN {
      W().adv_wl.emplace_back(add != 0, Addr(bda));
      return TRUE;
    };
    gatt_btm_seams.update_adv_filter_policy = [](UINT8 policy) -> BOOLEAN {
      W().adv_policy.push_back(policy);
      return TRUE;
    };
    gatt_btm_seams.read_connectability = []() -> UINT16 { return 0x0001; };
    gatt_btm_seams.set_connectability = [](UINT16 mode) -> UINT8 {
      W().connectability.push_back(mode);
      return 0;
    };
    gatt_btm_seams.get_hci_conn_handle = [](const BD_ADDR, UINT8) -> UINT16 { return W().acl_handle; };
    gatt_btm_seams.get_security_flags = [](const BD_ADDR, UINT8* p_flags, UINT8) -> BOOLEAN {
      *p_flags = W().sec_flags;
      return TRUE;
    };
    gatt_btm_seams.vendor_cback = nullptr;
  }

  // Runs the BTU's 1-second timer list for `seconds` seconds.
  static void AdvanceSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) btu_process_timer_evt();
  }

  static void Deliver(UINT8 code, const Bytes& params) {
    auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + params.size())));
    p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
    p_msg->offset = 0;
    p_msg->layer_specific = 0;
    p_msg->len = static_cast<UINT16>(2 + params.size());
    UINT8* p = reinterpret_cast<UINT8*>(p_msg + 1);
    p[0] = code;
    p[1] = static_cast<UINT8>(params.size());
    std::memcpy(p + 2, params.data(), params.size());
    btu_hcif_process_event(0, p_msg);
    GKI_freebuf(p_msg);
  }

  // The LE link comes up with us as slave (the peer connected), or as master after a direct
  // GATT_Connect already asked for it.
  void LinkUp(UINT8 role = HCI_ROLE_SLAVE) {
    l2cble_process_conn_comp_evt(kLeHandle, role, kPeer, 0, 40, 0, 700);
    l2cble_set_link_connected(kPeer);
  }
  // The controller reports the LE link gone.
  void LinkDown(UINT8 reason = 0x08) {
    Bytes e = {0x00};
    Put16(e, kLeHandle);
    e.push_back(reason);
    Deliver(0x05, e);
  }

  // One ATT PDU from the peer on channel 4.
  void PeerSends(const Bytes& pdu) {
    Bytes acl;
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

  // ATT PDUs sent on channel 4 since the last call, reassembled from the ACL fragments.
  std::vector<Bytes> SentAtt() {
    std::vector<Bytes> out;
    for (; sent_seen_ < SentLog().size(); ++sent_seen_) {
      const SentPacket& s = SentLog()[sent_seen_];
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 4) continue;
      const UINT16 hdr = U16(s.bytes, 0);
      if ((hdr & 0x0FFF) != kLeHandle) continue;
      const Bytes payload(s.bytes.begin() + 4, s.bytes.end());
      if ((hdr & 0x3000) != 0x1000) {  // first fragment
        pending_ = payload;
      } else {
        pending_.insert(pending_.end(), payload.begin(), payload.end());
      }
      if (pending_.size() >= 4 && pending_.size() == 4u + U16(pending_, 0)) {
        if (U16(pending_, 2) == L2CAP_ATT_CID) out.emplace_back(pending_.begin() + 4, pending_.end());
        pending_.clear();
      }
    }
    return out;
  }

  // Moves PDUs between GATT and the scripted peer until neither has more to say; returns what
  // GATT sent.
  std::vector<Bytes> Pump() {
    std::vector<Bytes> all;
    for (int round = 0; round < 1000; ++round) {
      const std::vector<Bytes> sent = SentAtt();
      if (sent.empty()) break;
      for (const Bytes& pdu : sent) {
        all.push_back(pdu);
        if (auto rsp = peer_.Handle(pdu)) PeerSends(*rsp);
      }
    }
    return all;
  }

  static std::vector<SentPacket> SentCmds(UINT16 opcode) {
    std::vector<SentPacket> out;
    for (const SentPacket& s : SentLog())
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD && U16(s.bytes, 0) == opcode) out.push_back(s);
    return out;
  }

  static std::vector<Event> EventsOf(Event::Kind kind) {
    std::vector<Event> out;
    for (const Event& e : W().events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  static bool Traced(const std::string& text) {
    for (const std::string& t : W().traces)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // conn_id of an application on link 0.
  static UINT16 Conn(tGATT_IF gif) { return gatt_create_conn_id(0, gif); }
  static tGATT_LINK* Link() { return gatt_link_find(kPeer, BT_TRANSPORT_LE); }

  const tBT_UUID kAppP = AppUuid(0x50);
  const tBT_UUID kAppQ = AppUuid(0x51);
  tGATT_IF p_if_ = 0;
  tGATT_IF q_if_ = 0;
  AttPeer peer_;
  size_t sent_seen_ = 0;
  Bytes pending_;
};

}  // namespace gatt_test
