// Shared fixture of the security manager's tests: the L2CAP fixture with the security manager
// installed (device control left to the BTU's defaults), the test playing the controller: it hands
// in HCI events with Deliver() and reads the commands the stack sent with SentCmds(). The local
// controller supports Secure Simple Pairing unless a test says otherwise; callbacks of the
// application and of access checks are recorded.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../l2cap/l2c_fixture.h"
#include "base/trace.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "tests/support/scratch_file.h"

namespace sec_test {

using l2c_test::kPeer;
using testsupport::Bytes;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

constexpr UINT16 kAclHandle = 0x0042;

// What the application and the access checks were told.
struct SecCalls {
  std::vector<UINT8> access;  // access-check results, in order
  int authorize = 0;
  UINT8 authorize_answer = BTM_SUCCESS;
  std::vector<UINT8> authorize_ids;
  int pin = 0;
  std::vector<int> auth_complete;
  std::vector<UINT8> link_key_types;
  std::vector<std::pair<UINT8, tBTM_SP_EVT_DATA>> sp;
  UINT8 sp_answer = BTM_SUCCESS;
  bool defer_io_caps = false;  // the IO capability request is answered later (BTM_IoCapRsp)
  std::vector<UINT8> bond_cancel;
};
inline SecCalls& Calls() {
  static SecCalls calls;
  return calls;
}

inline void AccessCb(const BD_ADDR, UINT8, void*, UINT8 result) { Calls().access.push_back(result); }

inline tBTM_APPL_INFO RecordingApp(bool with_sp_callback) {
  tBTM_APPL_INFO app{};
  app.p_authorize_callback = [](const BD_ADDR, const DEV_CLASS, const UINT8*, const UINT8*, UINT8 id,
                                BOOLEAN) -> UINT8 {
    ++Calls().authorize;
    Calls().authorize_ids.push_back(id);
    return Calls().authorize_answer;
  };
  app.p_pin_callback = [](const BD_ADDR, const DEV_CLASS, const UINT8*) -> UINT8 {
    ++Calls().pin;
    return BTM_CMD_STARTED;
  };
  app.p_link_key_callback = [](const BD_ADDR, const DEV_CLASS, const UINT8*, const UINT8*, UINT8 type) -> UINT8 {
    Calls().link_key_types.push_back(type);
    return BTM_SUCCESS;
  };
  app.p_auth_complete_callback = [](const BD_ADDR, const DEV_CLASS, const UINT8*, int result) -> UINT8 {
    Calls().auth_complete.push_back(result);
    return BTM_SUCCESS;
  };
  app.p_bond_cancel_cmpl_callback = [](UINT8 result) { Calls().bond_cancel.push_back(result); };
  if (with_sp_callback) {
    app.p_sp_callback = [](UINT8 event, tBTM_SP_EVT_DATA* p_data) -> UINT8 {
      Calls().sp.push_back({event, *p_data});
      if (event == BTM_SP_IO_REQ_EVT && Calls().defer_io_caps) {
        p_data->io_req.oob_data = BTM_OOB_UNKNOWN;
        return BTM_CMD_STARTED;
      }
      return Calls().sp_answer;
    };
  }
  return app;
}

class SecFixture : public l2c_test::L2capFixture {
 protected:
  SecFixture() { leave_out_ = CORVANE_WITHOUT_DEVCTL; }

  void SetUp() override {
    L2capFixture::SetUp();
    Calls() = {};
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    trace_ = testsupport::ScratchFile();
    SetTraceFile(trace_);
    btm_acl_default_local_features[0][6] |= 0x08;  // Secure Simple Pairing
    btm_sec_init(BTM_SEC_MODE_SP);
    const tBTM_APPL_INFO app = RecordingApp(true);
    BTM_SecRegister(&app);
  }
  void TearDown() override {
    SetTraceFile(nullptr);
    if (trace_ != nullptr) std::fclose(trace_);
    // Queued requests are GKI buffers of this run.
    while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
    btm_cb.trace_level = 0;
    L2capFixture::TearDown();
  }

  // Every trace line so far.
  std::string Trace() {
    std::string out;
    if (trace_ == nullptr) return out;
    std::fflush(trace_);
    std::rewind(trace_);
    char buf[512];
    while (std::fgets(buf, sizeof(buf), trace_) != nullptr) out += buf;
    std::fseek(trace_, 0, SEEK_END);
    return out;
  }

  static Bytes WireAddr(const BD_ADDR a) { return Bytes{a[5], a[4], a[3], a[2], a[1], a[0]}; }
  static Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  static Bytes HandleBytes(UINT16 h) { return Bytes{static_cast<UINT8>(h), static_cast<UINT8>(h >> 8)}; }

  // The peer pages us and the link comes up (Connection Request, then Connection Complete).
  void IncomingLink(const BD_ADDR peer = kPeer, UINT16 handle = kAclHandle, UINT8 status = 0) {
    Deliver(0x04, Cat(WireAddr(peer), {0x0C, 0x02, 0x5A, 0x01}));
    LinkComplete(peer, handle, status);
  }
  void LinkComplete(const BD_ADDR peer, UINT16 handle, UINT8 status = 0, UINT8 enc = 0) {
    Deliver(0x03, Cat(Cat({status}, HandleBytes(handle)), Cat(WireAddr(peer), {0x01, enc})));
  }
  void Disconnected(UINT16 handle, UINT8 reason) { Deliver(0x05, Cat(Cat({0x00}, HandleBytes(handle)), {reason})); }
  void NameComplete(const BD_ADDR peer, UINT8 status = 0, const char* name = "Peer") {
    Bytes b = Cat({status}, WireAddr(peer));
    Bytes n(248, 0);
    std::memcpy(n.data(), name, std::strlen(name));
    Deliver(0x07, Cat(b, n));
  }
  void AuthComplete(UINT8 status, UINT16 handle = kAclHandle) { Deliver(0x06, Cat({status}, HandleBytes(handle))); }
  void EncryptionChange(UINT8 status, UINT8 on, UINT16 handle = kAclHandle) {
    Deliver(0x08, Cat(Cat({status}, HandleBytes(handle)), {on}));
  }
  void IoCapRequest(const BD_ADDR peer = kPeer) { Deliver(0x31, WireAddr(peer)); }
  void IoCapResponse(UINT8 io_cap, UINT8 auth_req, const BD_ADDR peer = kPeer) {
    Deliver(0x32, Cat(WireAddr(peer), {io_cap, 0x00, auth_req}));
  }
  void UserConfirmRequest(UINT32 value, const BD_ADDR peer = kPeer) {
    Deliver(0x33, Cat(WireAddr(peer), {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8),
                                       static_cast<UINT8>(value >> 16), static_cast<UINT8>(value >> 24)}));
  }
  void PasskeyRequest(const BD_ADDR peer = kPeer) { Deliver(0x34, WireAddr(peer)); }
  void SimplePairingComplete(UINT8 status, const BD_ADDR peer = kPeer) { Deliver(0x36, Cat({status}, WireAddr(peer))); }
  void LinkKeyNotification(UINT8 type, const BD_ADDR peer = kPeer) {
    Deliver(0x18, Cat(Cat(WireAddr(peer), Bytes(16, 0xA5)), {type}));
  }
  void PinCodeRequest(const BD_ADDR peer = kPeer) { Deliver(0x16, WireAddr(peer)); }
  // Command Status and Complete open the command window wide: the test plays a controller that
  // never makes the stack wait.
  static constexpr UINT8 kWindow = 200;
  void CommandStatus(UINT16 opcode, UINT8 status = 0) {
    Deliver(0x0F, {status, kWindow, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)});
  }
  void CommandComplete(UINT16 opcode, const Bytes& ret) {
    Deliver(0x0E, Cat({kWindow, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)}, ret));
  }

  // An incoming link from a peer known to support Secure Simple Pairing, whose name is known.
  tBTM_SEC_DEV* SspLink(const BD_ADDR peer = kPeer, UINT16 handle = kAclHandle) {
    IncomingLink(peer, handle);
    AnswerInfoReq(handle);
    NameComplete(peer);  // the security manager asked for it when the link came up
    tBTM_SEC_DEV* p = btm_find_dev(peer);
    p->sm4 = BTM_SM4_TRUE;
    SentLog().clear();
    return p;
  }

  static tBTM_SEC_DEV* Rec(const BD_ADDR peer = kPeer) { return btm_find_dev(peer); }
  // The SSP events the application saw, in order.
  static std::vector<UINT8> SpEvents() {
    std::vector<UINT8> out;
    for (const auto& e : Calls().sp) out.push_back(e.first);
    return out;
  }
  static UINT8 PairState() { return btm_sec_cb.pairing_state; }

  // Opcodes of the commands sent since the log was last cleared, in order.
  static std::vector<UINT16> SentOpcodes() {
    std::vector<UINT16> out;
    for (const SentPacket& s : SentLog())
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD) out.push_back(U16(s.bytes, 0));
    return out;
  }
  // Parameters of the last command with `opcode` (empty when none was sent).
  static Bytes LastParams(UINT16 opcode) {
    const std::vector<SentPacket> sent = SentCmds(opcode);
    if (sent.empty()) return {};
    return Bytes(sent.back().bytes.begin() + 3, sent.back().bytes.end());
  }

  // Command opcodes.
  static constexpr UINT16 kCreateConn = 0x0405;
  static constexpr UINT16 kDisconnect = 0x0406;
  static constexpr UINT16 kRejectConn = 0x040A;
  static constexpr UINT16 kLinkKeyReqReply = 0x040B;
  static constexpr UINT16 kLinkKeyNegReply = 0x040C;
  static constexpr UINT16 kPinReply = 0x040D;
  static constexpr UINT16 kPinNegReply = 0x040E;
  static constexpr UINT16 kAuthReq = 0x0411;
  static constexpr UINT16 kSetEncrypt = 0x0413;
  static constexpr UINT16 kRmtNameReq = 0x0419;
  static constexpr UINT16 kIoCapReply = 0x042B;
  static constexpr UINT16 kUserConfReply = 0x042C;
  static constexpr UINT16 kUserConfNegReply = 0x042D;
  static constexpr UINT16 kPasskeyReply = 0x042E;
  static constexpr UINT16 kPasskeyNegReply = 0x042F;
  static constexpr UINT16 kIoCapNegReply = 0x0434;
  static constexpr UINT16 kDeleteStoredKey = 0x0C12;
  static constexpr UINT16 kWriteAuthEnable = 0x0C20;
  static constexpr UINT16 kReadKeySize = 0x1408;

  FILE* trace_ = nullptr;
};

}  // namespace sec_test
