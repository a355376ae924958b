// Shared fixture of the L2CAP tests: a fresh GKI, BTU and L2CAP in one process, every layer but device
// control installed, and the lower edge captured: HCI commands and ACL packets that L2CAP sends are
// recorded, and the test plays the peer by handing in ACL packets and HCI events directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/support/sent_packets.h"

namespace l2c_test {

using testsupport::Bytes;
using testsupport::CaptureSend;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::SentPacket;
using testsupport::U16;

// A signalling command as the peer sends it: code, id, data.
struct SigCmd {
  UINT8 code;
  UINT8 id;
  Bytes data;
};

// One signalling command found in a sent ACL packet.
struct SentSig {
  UINT8 code;
  UINT8 id;
  Bytes data;
};

constexpr UINT16 kHandle = 0x0042;
constexpr UINT16 kManyBuffers = 1000;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class L2capFixture : public ::testing::Test {
 protected:
  void SetUp() override {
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
    // The BTU's device-manager defaults stand in for device control.
    corvane_install_layers(leave_out_);
    l2c_init();
    // Plenty of controller buffers: tests about credits set their own count.
    l2c_link_set_xmit_window(kManyBuffers);
    SentLog().clear();
  }
  void TearDown() override {
    btu_hcif_flush_cmd_queue();
    SentLog().clear();
    corvane_reset_layers();
    GKI_shutdown();
  }

  // Layers the test leaves to the defaults; the security manager's tests put it in.
  UINT32 leave_out_ = CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC;

  // An HCI event from the controller, through the BTU's dispatcher.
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

  // Runs the BTU's 1-second timer list for `seconds` seconds.
  void AdvanceSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) btu_process_timer_evt();
  }

  // Runs the BTU's quick (10 ms) timer list for `ms` milliseconds.
  void AdvanceMs(int ms) {
    for (int i = 0; i < ms / 10; ++i) btu_process_quick_timer_evt();
  }

  // An ACL packet from the peer as the BTU hands it to L2CAP.
  static BT_HDR* MakeAcl(const Bytes& acl) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + acl.size() + 8)));
    p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    p_buf->len = static_cast<UINT16>(acl.size());
    std::memcpy(p_buf + 1, acl.data(), acl.size());
    return p_buf;
  }

  static Bytes AclFrame(UINT16 handle, UINT16 cid, const Bytes& payload, UINT16 pb = 0x2000) {
    Bytes b;
    Put16(b, static_cast<UINT16>(handle | pb));
    Put16(b, static_cast<UINT16>(payload.size() + 4));
    Put16(b, static_cast<UINT16>(payload.size()));
    Put16(b, cid);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }

  static Bytes SigPayload(const std::vector<SigCmd>& cmds) {
    Bytes b;
    for (const SigCmd& c : cmds) {
      b.push_back(c.code);
      b.push_back(c.id);
      Put16(b, static_cast<UINT16>(c.data.size()));
      b.insert(b.end(), c.data.begin(), c.data.end());
    }
    return b;
  }

  void PeerSig(const std::vector<SigCmd>& cmds, UINT16 handle = kHandle) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(handle, L2CAP_SIGNALLING_CID, SigPayload(cmds))));
  }

  // Signalling commands L2CAP has sent since the log was last cleared.
  static std::vector<SentSig> SentSigs() {
    std::vector<SentSig> out;
    for (const SentPacket& s : SentLog()) {
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 12 || U16(s.bytes, 6) != L2CAP_SIGNALLING_CID) continue;
      const UINT16 len = U16(s.bytes, 10);
      out.push_back({s.bytes[8], s.bytes[9], Bytes(s.bytes.begin() + 12, s.bytes.begin() + 12 + len)});
    }
    return out;
  }
  static std::vector<SentPacket> SentCmds(UINT16 opcode) {
    std::vector<SentPacket> out;
    for (const SentPacket& s : SentLog()) {
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD && U16(s.bytes, 0) == opcode) out.push_back(s);
    }
    return out;
  }
  static std::vector<SentPacket> SentData() {
    std::vector<SentPacket> out;
    for (const SentPacket& s : SentLog()) {
      if (s.event == BT_EVT_TO_LM_HCI_ACL && s.bytes.size() >= 8 && U16(s.bytes, 6) != L2CAP_SIGNALLING_CID)
        out.push_back(s);
    }
    return out;
  }

  // An incoming ACL link that is up (the peer paged us).
  tL2C_LCB* ConnectLink(const BD_ADDR peer = kPeer, UINT16 handle = kHandle) {
    l2c_link_hci_conn_req(peer);
    l2c_link_hci_conn_comp(0, handle, peer);
    return l2cu_find_lcb_by_handle(handle);
  }

  // What our side sent when the peer configured the open channel `lcid` again with `mtu` (the
  // peer accepts every request of ours that came with it).
  struct Reconfig {
    int rsp_result = -1;  // our response's result; -1 when none was sent
    int our_reqs = 0;     // requests of our own
    bool open = false;    // the channel is open afterwards
  };
  Reconfig PeerReconfigures(UINT16 lcid, UINT16 mtu, UINT16 handle = kHandle) {
    SentLog().clear();
    Bytes req;
    Put16(req, lcid);
    Put16(req, 0);
    req.insert(req.end(), {L2CAP_CFG_TYPE_MTU, 2});
    Put16(req, mtu);
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 0x6E, req}}, handle);
    Reconfig r;
    for (const SentSig& s : SentSigs()) {
      if (s.code == L2CAP_CMD_CONFIG_RSP) r.rsp_result = U16(s.data, 4);
      if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
      ++r.our_reqs;
      Bytes rsp;
      Put16(rsp, lcid);
      Put16(rsp, 0);
      Put16(rsp, 0);
      PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}}, handle);
    }
    const tL2C_CCB* p_ccb = l2cu_find_ccb_by_cid(nullptr, lcid);
    r.open = p_ccb != nullptr && p_ccb->chnl_state == CST_OPEN;
    return r;
  }

  // Answers the extended-features request L2CAP sends on link up.
  void AnswerInfoReq(UINT16 handle = kHandle) {
    for (const SentSig& s : SentSigs()) {
      if (s.code == L2CAP_CMD_INFO_REQ) {
        PeerSig({{L2CAP_CMD_INFO_RSP, s.id, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}}, handle);
      }
    }
  }
};

// Registration callbacks that record what they saw.
struct Calls {
  std::vector<UINT16> connect_ind_lcids;
  std::vector<UINT8> connect_ind_ids;
  std::vector<std::pair<UINT16, UINT16>> connect_cfm;
  std::vector<L2C_CFG_INFO> config_ind;
  std::vector<L2C_CFG_INFO> config_cfm;
  std::vector<std::pair<UINT16, BOOLEAN>> disc_ind;
  std::vector<std::pair<UINT16, UINT16>> disc_cfm;
  std::vector<Bytes> data;
  std::vector<std::pair<UINT16, BOOLEAN>> congestion;
};

inline Calls& TheCalls() {
  static Calls calls;
  return calls;
}

inline L2C_REG_CBACKS RecordingCallbacks(bool with_connect_ind = true) {
  L2C_REG_CBACKS cb{};
  if (with_connect_ind) {
    cb.pL2CA_ConnectInd_Cb = [](const BD_ADDR, UINT16 lcid, UINT16, UINT8 id) {
      TheCalls().connect_ind_lcids.push_back(lcid);
      TheCalls().connect_ind_ids.push_back(id);
    };
  }
  cb.pL2CA_ConnectCfm_Cb = [](UINT16 lcid, UINT16 result) { TheCalls().connect_cfm.push_back({lcid, result}); };
  cb.pL2CA_ConfigInd_Cb = [](UINT16, L2C_CFG_INFO* p_cfg) { TheCalls().config_ind.push_back(*p_cfg); };
  cb.pL2CA_ConfigCfm_Cb = [](UINT16, L2C_CFG_INFO* p_cfg) { TheCalls().config_cfm.push_back(*p_cfg); };
  cb.pL2CA_DisconnectInd_Cb = [](UINT16 lcid, BOOLEAN ack) { TheCalls().disc_ind.push_back({lcid, ack}); };
  cb.pL2CA_DisconnectCfm_Cb = [](UINT16 lcid, UINT16 result) { TheCalls().disc_cfm.push_back({lcid, result}); };
  cb.pL2CA_DataInd_Cb = [](UINT16, BT_HDR* p_buf) {
    const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
    TheCalls().data.push_back(Bytes(p, p + p_buf->len));
    GKI_freebuf(p_buf);
  };
  cb.pL2CA_CongestionStatus_Cb = [](UINT16 lcid, BOOLEAN cong) { TheCalls().congestion.push_back({lcid, cong}); };
  return cb;
}

}  // namespace l2c_test
