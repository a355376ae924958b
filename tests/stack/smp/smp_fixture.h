// SMP on the L2CAP fixture with an LE link up: the test plays the controller (LE Rand, LE Start
// Encryption, the LTK request, Encryption Change) and the peer's SMP on CID 6, byte for byte. The
// peer's cryptography is the toolbox of stack/smp (checked against the published vectors on its own),
// so each case follows the protocol, not our state machine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/smp/smp_api.h"
#include "stack/smp/smp_crypto.h"
#include "tests/stack/l2cap/l2c_fixture.h"

namespace smp_test {

using namespace l2c_test;

constexpr UINT16 kLeHandle = 0x0050;
constexpr UINT16 OP_LE_RAND = 0x2018;
constexpr UINT16 OP_LE_START_ENC = 0x2019;
constexpr UINT16 OP_LE_LTK_REPLY = 0x201A;
constexpr UINT16 OP_LE_LTK_NEG_REPLY = 0x201B;
constexpr UINT8 EVT_CMD_COMPLETE = 0x0E;
constexpr UINT8 EVT_CMD_STATUS = 0x0F;
constexpr UINT8 EVT_ENCRYPT_CHANGE = 0x08;
constexpr UINT8 EVT_LE_META = 0x3E;
constexpr UINT8 kLeLtkRequestSubevent = 0x05;
// Commands the controller takes after each completion: plenty, since the test answers only some.
constexpr UINT8 kCmdWindow = 250;
const BD_ADDR kLocal = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const BD_ADDR kOther = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55};

// What the application's LE callback saw, and how it answers the IO capability request.
struct App {
  tSMP_IO_REQ io{SMP_IO_CAP_NONE, 0, SMP_AUTH_BOND, 16, 0x07, 0x07};
  std::vector<UINT8> events;
  std::vector<tSMP_CMPL> completions;
  std::vector<UINT32> numbers;  // passkeys shown, numbers to compare
  std::vector<std::pair<UINT8, tBTM_LE_KEY_VALUE>> keys;
  std::vector<tBTM_LE_SIGN_COUNTERS> sign_counters;
  bool auto_grant = true;
};
inline App& app() {
  static App a;
  return a;
}

inline UINT8 LeCallback(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  app().events.push_back(event);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = app().io.io_cap;
      d->io_req.oob_data = app().io.oob_data;
      d->io_req.auth_req = app().io.auth_req;
      d->io_req.max_key_size = app().io.max_key_size;
      d->io_req.init_keys = app().io.init_keys;
      d->io_req.resp_keys = app().io.resp_keys;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      if (app().auto_grant) BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_KEY_NOTIF_EVT:
    case BTM_LE_NC_REQ_EVT:
      app().numbers.push_back(d->key_notif);
      return 0;
    case BTM_LE_COMPLT_EVT:
      app().completions.push_back(d->complt);
      return 0;
    case BTM_LE_SIGN_COUNTERS_EVT:
      app().sign_counters.push_back(d->sign_counters);
      return 0;
    case BTM_LE_KEY_EVT: {
      tBTM_LE_KEY_VALUE v{};
      if (d->key.p_key_value != nullptr) v = *d->key.p_key_value;
      app().keys.emplace_back(d->key.key_type, v);
      return 0;
    }
    default:
      return 0;
  }
}

// The peer's side of a pairing, as the test plays it.
struct Peer {
  UINT8 io_cap = SMP_IO_CAP_NONE, oob = 0, auth = SMP_AUTH_BOND, key_size = 16, ikey = 0x07, rkey = 0x07;
  BT_OCTET16 tk{};
  BT_OCTET16 rand{};  // its Mrand or Srand
};

class SmpFixture : public L2capFixture {
 protected:
  void SetUp() override {
    leave_out_ = CORVANE_WITHOUT_DEVCTL;
    L2capFixture::SetUp();
    app() = App{};
    // Device records outlive a stack start; each case starts without any.
    std::memset(btm_sec_cb.sec_dev_rec, 0, sizeof(btm_sec_cb.sec_dev_rec));
    if (getenv("SMP_TEST_TRACE")) SetTraceFile(stderr);
    l2c_link_set_ble_xmit_window(kManyBuffers);
    // The controller does LE (device control, which would read that, is left out).
    l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
    SMP_Init();
    SMP_SetMinEncKeySize(SMP_MIN_ENC_KEY_SIZE);  // a setting that outlives a stack start
    // An ATT stand-in, so that the master can ask for the link.
    L2C_FIXED_CHNL_REG att{};
    att.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
    att.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
    att.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &att);
    tBTM_APPL_INFO info{};
    info.p_le_callback = LeCallback;
    BTM_SecRegister(&info);
    btm_ble_reset_id();  // device control, which knows the controller does LE, is left out
    AnswerRands();
    SentLog().clear();
  }

  // The controller's answer to every LE Rand not yet answered: the next of `scripted_rands_` while
  // any is left, else 8 bytes counting up from `next_rand_`.
  void AnswerRands() {
    for (size_t i = answered_; i < SentLog().size(); ++i) {
      const SentPacket s = SentLog()[i];
      answered_ = i + 1;
      if ((s.event & 0xFF00) != BT_EVT_TO_LM_HCI_CMD || U16(s.bytes, 0) != OP_LE_RAND) continue;
      Bytes e = {kCmdWindow};
      Put16(e, OP_LE_RAND);
      e.push_back(0);
      if (!scripted_rands_.empty()) {
        e.insert(e.end(), scripted_rands_.front().begin(), scripted_rands_.front().end());
        scripted_rands_.erase(scripted_rands_.begin());
      } else {
        for (int k = 0; k < 8; ++k) e.push_back(static_cast<UINT8>(next_rand_++));
      }
      Deliver(EVT_CMD_COMPLETE, e);
      i = answered_ - 1;  // the answer may have sent more
    }
  }
  void ClearLog() {
    SentLog().clear();
    answered_ = 0;
  }

  // An LE link to kPeer with us in `role` (0 master).
  void UpLink(UINT8 role) {
    if (role == HCI_ROLE_MASTER) {
      ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
    }
    l2cble_process_conn_comp_evt(kLeHandle, role, kPeer, 0, 40, 0, 700);
    l2cble_set_link_connected(kPeer);
    AnswerRands();
  }

  void PeerPdu(const Bytes& pdu, const BD_ADDR from = kPeer, UINT16 handle = kLeHandle) {
    (void)from;
    l2c_rcv_acl_packet(MakeAcl(AclFrame(handle, L2CAP_SMP_CID, pdu)));
    AnswerRands();
  }

  // SMP PDUs we sent since the log was cleared.
  static std::vector<Bytes> SentPdus(UINT16 handle = kLeHandle) {
    std::vector<Bytes> out;
    for (const SentPacket& s : SentLog()) {
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 8 || U16(s.bytes, 6) != L2CAP_SMP_CID) continue;
      if ((U16(s.bytes, 0) & 0x0FFF) != handle) continue;
      out.emplace_back(s.bytes.begin() + 8, s.bytes.end());
    }
    return out;
  }
  static std::vector<UINT8> SentCodes() {
    std::vector<UINT8> out;
    for (const Bytes& b : SentPdus()) out.push_back(b[0]);
    return out;
  }
  static Bytes LastPdu(UINT8 code) {
    Bytes last;
    for (const Bytes& b : SentPdus())
      if (b[0] == code) last = b;
    return last;
  }

  void EncryptionChange(UINT8 status, UINT8 enable = 1) {
    Bytes e = {status};
    Put16(e, kLeHandle);
    e.push_back(enable);
    Deliver(EVT_ENCRYPT_CHANGE, e);
    AnswerRands();
  }
  void LtkRequest(const BT_OCTET8 rand, UINT16 ediv) {
    Bytes e = {kLeLtkRequestSubevent};
    Put16(e, kLeHandle);
    e.insert(e.end(), rand, rand + 8);
    Put16(e, ediv);
    Deliver(EVT_LE_META, e);
    AnswerRands();
  }

  static Bytes PairCmd(UINT8 code, const Peer& p) {
    return {code, p.io_cap, p.oob, p.auth, p.key_size, p.ikey, p.rkey};
  }
  static Bytes With16(UINT8 code, const UINT8* v) {
    Bytes b = {code};
    b.insert(b.end(), v, v + 16);
    return b;
  }

  // c1 as the peer computes it: the master's PDU first, its address (ours or the peer's) as initiator.
  static void PeerC1(const BT_OCTET16 tk, const UINT8* rand, const Bytes& preq, const Bytes& pres, bool we_master,
                     BT_OCTET16 out) {
    BD_ADDR local;
    BTM_GetLocalDeviceAddr(local);
    if (we_master) {
      ASSERT_TRUE(smp_calc_c1(tk, rand, preq.data(), pres.data(), 0, local, 0, kPeer, out));
    } else {
      ASSERT_TRUE(smp_calc_c1(tk, rand, preq.data(), pres.data(), 0, kPeer, 0, local, out));
    }
  }

  size_t answered_ = 0;
  unsigned next_rand_ = 0x10;
  std::vector<Bytes> scripted_rands_;  // 8 bytes each
};

}  // namespace smp_test
