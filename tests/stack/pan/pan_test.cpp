// PAN on the BNEP fixture, the test playing the peers' L2CAP and BNEP: which incoming connections
// the registered roles take, the outgoing rules, the records of the roles, and PAN_SetRole(0).
#include <string>
#include <vector>

#include "../bnep/bnep_fixture.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

namespace bnep_test {
namespace {

using Texts = std::vector<std::string>;

// Runs PAN through its public calls while hand-written BNEP frames arrive from the remote side,
// then compares three things: the frames sent back, the callbacks heard and the contents of
// pan_cb. SetUp registers two callbacks that append text to one static record, and the tests read
// that record after a connection attempt. Each test must set a role with PAN_SetRole before it
// brings up a link, because that role decides which setups are accepted. TearDown returns to role
// zero while the lower layers are still up.
const BD_ADDR kPeer2 = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
constexpr UINT16 kAcl2 = 0x0043;

struct PanHeard {
  Texts states;  // "handle:result:local:remote"
  Texts bridge;  // "+ADDR" / "-ADDR"
};
// The registered callbacks are lambdas without captures, so they cannot reach the fixture object
// and need this static record. It outlives a test, which is why SetUp assigns it a fresh value.
PanHeard& P() {
  static PanHeard p;
  return p;
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  // The index advances by one over a space and by two over a digit pair. The bound i + 1 keeps
  // substr on a full pair, so a lone last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<UINT8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

class PanTest : public BnepFixture {
 protected:
  void SetUp() override {
    BnepFixture::SetUp();
    P() = {};
    PAN_Init();
    tPAN_REGISTER reg{};
    reg.pan_conn_state_cb = [](UINT16 h, const BD_ADDR, UINT8 result, BOOLEAN, UINT8 src, UINT8 dst) {
      P().states.push_back(std::to_string(h) + ":" + std::to_string(result) + ":" + std::to_string(src) + ":" +
                           std::to_string(dst));
    };
    reg.pan_bridge_req_cb = [](const BD_ADDR a, BOOLEAN add) { P().bridge.push_back((add ? "+" : "-") + Addr(a)); };
    PAN_Register(&reg);
  }
  void TearDown() override {
    // Role zero has to come before the base TearDown, since it may still have connections to close
    // and records to delete.
    PAN_SetRole(PAN_ROLE_INACTIVE, nullptr, nullptr, nullptr, nullptr);
    BnepFixture::TearDown();
  }

  // The peer on the current link opens BNEP and asks for `setup`; what we answer.
  Texts PeerAsks(const std::string& setup) {
    // Clearing first means that Frames() returns only what this exchange produced.
    testsupport::SentLog().clear();
    const UINT16 cid = PeerOpens();
    PeerFrame(cid, Hex(setup));
    return Frames();
  }

  // Returns the stored bytes of one attribute. A missing record, a missing attribute and an empty
  // value all give an empty result, so a test that expects "" cannot tell them apart.
  static Bytes AttrValue(UINT32 handle, UINT16 id) {
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    for (UINT16 i = 0; p_rec != nullptr && i < p_rec->num_attributes; ++i) {
      const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
      if (a.id == id) return Bytes(p_rec->value(a), p_rec->value(a) + a.len);
    }
    return {};
  }
};

// A BNEP setup request: control frame, setup command, UUID size 2, then the destination UUID
// 0x1116 before the source UUID 0x1115.
constexpr const char* kNapFromPanu = "01 01 02 11 16 11 15";  // local NAP, remote PANU
constexpr const char* kPanuFromNap = "01 01 02 11 15 11 16";  // local PANU, remote NAP

TEST_F(PanTest, IncomingConnectionsAreTakenOnlyInARegisteredRole) {
  ASSERT_EQ(PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  Link();
  // NAP asked of a PANU-only device: invalid destination (8 -> code 1).
  EXPECT_EQ(PeerAsks(kNapFromPanu), (Texts{"01 02 00 01"}));
  EXPECT_TRUE(P().states.empty());
  EXPECT_EQ(pan_cb.num_conns, 0);
}

TEST_F(PanTest, ASecondConnectionAskingForTheUserRoleIsRefused) {
  ASSERT_EQ(PAN_SetRole(PAN_ROLE_CLIENT | PAN_ROLE_NAP_SERVER, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  Link(kPeer, sec_test::kAclHandle);
  EXPECT_EQ(PeerAsks(kNapFromPanu), (Texts{"01 02 00 00"}));
  // Handle 1, result 0, local role 4 (NAP), remote role 1 (user).
  EXPECT_EQ(P().states, (Texts{"1:0:4:1"}));
  EXPECT_EQ(P().bridge, (Texts{"+" + Addr(kPeer)}));
  Link(kPeer2, kAcl2);
  // The user role is registered here, so the refusal comes from the connection that already
  // exists. The count and the active role must stay as the first peer left them.
  EXPECT_EQ(PeerAsks(kPanuFromNap), (Texts{"01 02 00 01"}));
  EXPECT_EQ(pan_cb.num_conns, 1);
  EXPECT_EQ(pan_cb.active_role, PAN_ROLE_NAP_SERVER);
}

TEST_F(PanTest, OutgoingConnectionsFollowTheRoleRules) {
  ASSERT_EQ(PAN_SetRole(PAN_ROLE_CLIENT, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  Link();
  UINT16 handle = 0;
  EXPECT_EQ(PAN_Connect(kPeer, PAN_ROLE_NAP_SERVER, PAN_ROLE_CLIENT, &handle), PAN_FAILURE);  // not our role
  // The failed call also overwrites the caller's handle, which started as 0.
  EXPECT_EQ(handle, PAN_INVALID_HANDLE);
  // 0x03 has two role bits set, and a connection needs exactly one remote role.
  EXPECT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, 0x03, &handle), PAN_FAILURE);  // not one role
  ASSERT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &handle), PAN_SUCCESS);
  EXPECT_EQ(handle, 1);
  // A user has one connection: another address is refused with 7, the same one is still opening.
  UINT16 other = 0;
  EXPECT_EQ(PAN_Connect(kPeer2, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &other), BNEP_CONN_FAILED_SRC_UUID);
  EXPECT_EQ(PAN_Connect(kPeer, PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER, &other), BNEP_WRONG_STATE);
  EXPECT_EQ(pan_cb.num_conns, 1);
  // The peer takes it: our setup names PANU -> NAP, and the user hears of the connection.
  const auto reqs = Sigs(L2CAP_CMD_CONN_REQ);
  ASSERT_EQ(reqs.size(), 1u);
  // The request carries the PSM in octets 0 and 1 and our channel ID from octet 2.
  const UINT16 cid = U16(reqs[0].data, 2);
  PeerConnRsp(reqs[0].id, cid, 0);
  PeerConfigReq(cid, BNEP_MTU_SIZE);
  PeerConfigRsp(cid);
  // The setup goes out once both directions are configured. The bytes equal those a remote user
  // sends to our NAP, because the destination always comes first.
  EXPECT_EQ(Frames(), (Texts{kNapFromPanu}));
  PeerFrame(cid, Hex("01 02 00 00"));
  // The mirror of the incoming case: local role 1, remote role 4. No bridge request follows when
  // we are the user.
  EXPECT_EQ(P().states, (Texts{"1:0:1:4"}));
  EXPECT_TRUE(P().bridge.empty());
  EXPECT_EQ(PAN_Disconnect(handle), PAN_SUCCESS);
  // The first call released the handle, so a repeat finds no connection.
  EXPECT_EQ(PAN_Disconnect(handle), PAN_FAILURE);
  EXPECT_EQ(pan_cb.num_conns, 0);
}

TEST_F(PanTest, RolesGetTheirRecordsAndRoleZeroDeletesThemAndDisconnects) {
  EXPECT_EQ(PAN_SetRole(0x08, nullptr, nullptr, nullptr, nullptr), PAN_FAILURE);
  // Only the last entry is set, and it shows up in the NAP record alone: attribute 0x030A is 00 01
  // there and 00 00 in the GN record.
  const UINT8 sec[3] = {0, 0, BTM_SEC_IN_AUTHENTICATE};
  ASSERT_EQ(PAN_SetRole(PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER, sec, nullptr, "", nullptr),
            PAN_SUCCESS);
  // Copies are kept because role zero clears the handles in pan_cb, and the deleted records are
  // looked up by their old handles below.
  const UINT32 nap = pan_cb.pan_nap_sdp_handle, gn = pan_cb.pan_gn_sdp_handle, panu = pan_cb.pan_user_sdp_handle;
  ASSERT_NE(nap, 0u);
  ASSERT_NE(gn, 0u);
  ASSERT_NE(panu, 0u);
  const struct {
    UINT32 handle;
    UINT16 id;
    const char* value;
  } kAttrs[] = {
      {nap, 0x0004, "35 06 19 01 00 09 00 0F 35 0E 19 00 0F 09 01 00 35 06 09 08 00 09 08 06"},
      {nap, 0x0008, "FF"},
      {nap, 0x030A, "00 01"},
      {nap, 0x030B, "00 05"},
      {nap, 0x030C, "00 13 12 D0"},
      {nap, 0x0100,
       "4E 65 74 77 6F 72 6B 20 41 63 63 65 73 73 20 50 6F 69 6E 74 20 53 65 72 76 69 63 65 00"},
      {nap, 0x0101, "50 75 62 6C 69 63 20 4E 41 50 00"},                         // "Public NAP"
      {gn, 0x030A, "00 00"},
      {gn, 0x030B, ""},
      {panu, 0x0100, "50 41 4E 20 55 73 65 72 20 53 65 72 76 69 63 65 00"},     // "PAN User Service"
      {panu, 0x0101, "4C 61 70 74 6F 70 27 73 20 50 41 4E 55 00"},                // "Laptop's PANU"
  };
  for (const auto& a : kAttrs) EXPECT_EQ(testsupport::Hex(AttrValue(a.handle, a.id)), a.value) << std::hex << a.id;

  Link();
  EXPECT_EQ(PeerAsks(kNapFromPanu), (Texts{"01 02 00 00"}));
  EXPECT_EQ(pan_cb.num_conns, 1);
  // Drops the signalling of the connection set-up, so the disconnect request counted below can
  // only come from role zero.
  testsupport::SentLog().clear();
  ASSERT_EQ(PAN_SetRole(PAN_ROLE_INACTIVE, nullptr, nullptr, nullptr, nullptr), PAN_SUCCESS);
  for (UINT32 h : {nap, gn, panu}) EXPECT_EQ(sdp_db_find_record(h), nullptr);
  EXPECT_EQ(pan_cb.pan_nap_sdp_handle, 0u);
  EXPECT_EQ(Sigs(L2CAP_CMD_DISC_REQ).size(), 1u);
  EXPECT_EQ(pan_cb.num_conns, 0);
  EXPECT_EQ(pan_cb.active_role, PAN_ROLE_INACTIVE);
}

}  // namespace
}  // namespace bnep_test
