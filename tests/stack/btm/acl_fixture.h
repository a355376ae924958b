// Shared fixture of the ACL link layer tests: the L2CAP fixture (BTU, ACL layer and L2CAP in one
// process, commands captured), with HCI events handed to the BTU's dispatcher as the BTU task
// does, so the tests see the routing as well as the handlers.
#pragma once

#include <cstring>

#include "../l2cap/l2c_fixture.h"

namespace l2c_test {

class BtmAclTest : public L2capFixture {
 protected:
  static void Event(UINT8 code, const Bytes& params) {
    auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + params.size())));
    p_msg->offset = 0;
    p_msg->len = static_cast<UINT16>(2 + params.size());
    UINT8* p = reinterpret_cast<UINT8*>(p_msg + 1);
    p[0] = code;
    p[1] = static_cast<UINT8>(params.size());
    std::memcpy(p + 2, params.data(), params.size());
    btu_hcif_process_event(0, p_msg);
    GKI_freebuf(p_msg);
  }

  // An address as the controller sends it (least significant byte first).
  static Bytes WireAddr(const BD_ADDR a) { return Bytes{a[5], a[4], a[3], a[2], a[1], a[0]}; }

  static Bytes CmdStatus(UINT8 status, UINT16 opcode) {
    return Bytes{status, 1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)};
  }
  // Command Complete with its return parameters (status first).
  static Bytes CmdComplete(UINT16 opcode, const Bytes& ret) {
    Bytes b = {1, static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8)};
    b.insert(b.end(), ret.begin(), ret.end());
    return b;
  }

  // Connection Complete of an ACL link: status, handle, address, link type, encryption.
  static Bytes ConnComplete(UINT8 status, const BD_ADDR a) {
    Bytes b = {status, 0x43, 0x00};
    const Bytes addr = WireAddr(a);
    b.insert(b.end(), addr.begin(), addr.end());
    b.insert(b.end(), {0x01, 0x00});
    return b;
  }

  // Remote Name Request Complete: status, address, a 248-byte name.
  static Bytes NameComplete(UINT8 status, const BD_ADDR a) {
    Bytes b = {status};
    const Bytes addr = WireAddr(a);
    b.insert(b.end(), addr.begin(), addr.end());
    b.resize(b.size() + 248, 0);
    return b;
  }

  // Opcodes of the commands sent since the log was last cleared, in order.
  static std::vector<UINT16> SentOpcodes() {
    std::vector<UINT16> out;
    for (const SentPacket& s : SentLog()) {
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD) out.push_back(U16(s.bytes, 0));
    }
    return out;
  }
};

}  // namespace l2c_test
