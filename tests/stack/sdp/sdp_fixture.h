// Shared fixture of the SDP tests: GKI, BTU, L2CAP and SDP in one process on the L2CAP fixture, the
// test playing the peer's L2CAP (it opens or accepts the SDP channel and exchanges PDUs on it), and
// the trace lines kept for the tests that check what SDP reports.
#pragma once

#include <cstdio>
#include <string>

#include "stack/l2cap/l2c_fixture.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_int.h"
#include "tests/support/scratch_file.h"

namespace sdp_test {

using l2c_test::kHandle;
using l2c_test::kPeer;
using l2c_test::SentSig;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::SentLog;
using testsupport::U16;

constexpr UINT16 kPeerCid = 0x0070;

// SDP is big-endian on the air (L2CAP's own fields are little-endian: Put16, U16).
inline void PutBe16(Bytes& b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v >> 8));
  b.push_back(static_cast<UINT8>(v));
}
inline void PutBe32(Bytes& b, UINT32 v) {
  PutBe16(b, static_cast<UINT16>(v >> 16));
  PutBe16(b, static_cast<UINT16>(v));
}
inline UINT16 Be16(const Bytes& b, size_t at) { return static_cast<UINT16>(b.at(at) << 8 | b.at(at + 1)); }
inline UINT32 Be32(const Bytes& b, size_t at) {
  return static_cast<UINT32>(Be16(b, at)) << 16 | Be16(b, at + 2);
}

// Callback results of client searches, in order.
inline std::vector<UINT16>& Results() {
  static std::vector<UINT16> results;
  return results;
}
inline void RecordResult(UINT16 status) { Results().push_back(status); }

class SdpFixture : public l2c_test::L2capFixture {
 public:  // table rows play the peer through these
  void SetUp() override {
    trace_ = testsupport::ScratchFile();
    ASSERT_NE(trace_, nullptr);
    SetTraceFile(trace_);
    L2capFixture::SetUp();
    sdp_init();
    Results().clear();
    ConnectLink();
    AnswerInfoReq();
    SentLog().clear();
  }
  void TearDown() override {
    L2capFixture::TearDown();
    SetTraceFile(nullptr);
    std::fclose(trace_);
  }

  std::string Trace() {
    std::fflush(trace_);
    std::rewind(trace_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), trace_)) > 0) out.append(buf, n);
    return out;
  }

  // Answers every configuration request we sent with success.
  void AcceptOurConfig(UINT16 lcid) {
    for (const SentSig& s : SentSigs()) {
      if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
      Bytes rsp;
      Put16(rsp, lcid);  // the source CID: the requester's
      Put16(rsp, 0);
      Put16(rsp, 0);
      PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}});
    }
  }

  // The peer's configuration request with these options.
  void PeerConfig(UINT16 lcid, const Bytes& options, UINT8 id = 0x31) {
    Bytes req;
    Put16(req, lcid);
    Put16(req, 0);
    req.insert(req.end(), options.begin(), options.end());
    PeerSig({{L2CAP_CMD_CONFIG_REQ, id, req}});
  }

  static Bytes MtuOption(UINT16 mtu) { return {0x01, 0x02, static_cast<UINT8>(mtu), static_cast<UINT8>(mtu >> 8)}; }

  // The peer opens an SDP channel and configures it (its MTU option, none when empty): connected.
  UINT16 PeerOpens(const Bytes& options = MtuOption(SDP_MTU_SIZE)) {
    Bytes req;
    Put16(req, SDP_PSM);
    Put16(req, kPeerCid);
    PeerSig({{L2CAP_CMD_CONN_REQ, 0x21, req}});
    UINT16 lcid = 0;
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP) lcid = U16(s.data, 0);
    EXPECT_NE(lcid, 0);
    PeerConfig(lcid, options);
    AcceptOurConfig(lcid);
    SentLog().clear();
    return lcid;
  }

  // Our side opened the channel (a client search): the peer accepts and configures it.
  UINT16 PeerAccepts(const Bytes& options = MtuOption(SDP_MTU_SIZE)) {
    UINT16 lcid = 0;
    UINT8 id = 0;
    for (const SentSig& s : SentSigs()) {
      if (s.code == L2CAP_CMD_CONN_REQ) {
        lcid = U16(s.data, 2);
        id = s.id;
      }
    }
    EXPECT_NE(lcid, 0);
    Bytes rsp;
    Put16(rsp, kPeerCid);
    Put16(rsp, lcid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONN_RSP, id, rsp}});
    PeerConfig(lcid, options);
    AcceptOurConfig(lcid);
    return lcid;
  }

  // An SDP PDU from the peer on our channel.
  void PeerPdu(UINT16 lcid, const Bytes& pdu) { l2c_rcv_acl_packet(MakeAcl(AclFrame(kHandle, lcid, pdu))); }

  static Bytes Pdu(UINT8 id, UINT16 trans, const Bytes& params) {
    Bytes b{id};
    PutBe16(b, trans);
    PutBe16(b, static_cast<UINT16>(params.size()));
    b.insert(b.end(), params.begin(), params.end());
    return b;
  }

  // SDP PDUs we sent on the channel since the log was cleared (ACL and L2CAP headers stripped).
  static std::vector<Bytes> SentPdus() {
    std::vector<Bytes> out;
    for (const auto& s : SentData()) out.push_back(Bytes(s.bytes.begin() + 8, s.bytes.end()));
    return out;
  }

  // Whether we sent a disconnection request for the channel.
  static bool SentDisconnect() {
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_DISC_REQ) return true;
    return false;
  }
  // The peer answers our disconnection request.
  void PeerDisconnectRsp(UINT16 lcid) {
    for (const SentSig& s : SentSigs()) {
      if (s.code != L2CAP_CMD_DISC_REQ) continue;
      Bytes rsp;
      Put16(rsp, kPeerCid);
      Put16(rsp, lcid);
      PeerSig({{L2CAP_CMD_DISC_RSP, s.id, rsp}});
    }
  }

  FILE* trace_ = nullptr;
};

}  // namespace sdp_test
