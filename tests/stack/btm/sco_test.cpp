// SCO and eSCO links on the L2CAP fixture: the test plays the controller through the BTU's
// dispatcher and reads the commands the device manager sent.
#include <gtest/gtest.h>

#include <vector>

#include "acl_fixture.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sco.h"

namespace l2c_test {
namespace {

// Drives the device manager's SCO entries through their states by calling the BTM functions and
// feeding HCI events, then compares the results with three records: the packets in SentLog, the
// entry states in btm_sco_cb, and the callbacks gathered in Calls. The fixture brings up an ACL
// link to kPeer first, since a SCO link is requested on top of it. These records and btm_cb are
// global, so a check that counts packets or callbacks relies on the log or the record having been
// cleared beforehand. Tests that walk a table of rows empty the SCO entries with btm_sco_init
// where a row must not meet the last one's entry.
constexpr UINT16 kScoHandle = 0x0101;
constexpr UINT8 kEvConnComplete = 0x03;
constexpr UINT8 kEvConnRequest = 0x04;
constexpr UINT8 kEvDisconnComplete = 0x05;
constexpr UINT8 kEvCmdStatus = 0x0F;
constexpr UINT8 kEvRoleChange = 0x12;
constexpr UINT8 kEvModeChange = 0x14;
constexpr UINT8 kEvSyncConnComplete = 0x2C;
constexpr UINT8 kEvSyncConnChanged = 0x2D;

// Callback arguments in order of arrival. Comparing a whole vector with {inx} checks at once that
// there was exactly one call and that it named the right entry.
struct ScoCalls {
  std::vector<UINT16> connected;
  std::vector<UINT16> disconnected;
  std::vector<std::pair<UINT8, tBTM_ESCO_EVT_DATA>> esco;
  std::vector<std::pair<UINT16, Bytes>> data;  // index, packet with its header
  std::vector<UINT8> data_status;
  std::vector<std::pair<UINT8, UINT8>> power;  // pm id, mode
};
// One record for the whole process, because the stack takes plain function pointers that carry no
// test object. SetUp and some row loops reset it by assigning an empty value.
ScoCalls& Calls() {
  static ScoCalls c;
  return c;
}
void OnConnected(UINT16 inx) { Calls().connected.push_back(inx); }
void OnDisconnected(UINT16 inx) { Calls().disconnected.push_back(inx); }
// The event data is kept by value, so a test can read it after the callback has returned.
void OnEsco(UINT8 event, tBTM_ESCO_EVT_DATA* p) { Calls().esco.push_back({event, *p}); }
// The packet starts offset bytes after the BT_HDR and is recorded with its 3-byte SCO header. The
// callback owns the buffer and must free it; ScoDataOverHci compares pool counts and would notice
// a leak here.
void OnData(UINT16 inx, BT_HDR* p_buf, UINT8 status) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  Calls().data.push_back({inx, Bytes(p, p + p_buf->len)});
  Calls().data_status.push_back(status);
  GKI_freebuf(p_buf);
}
// The power mode the stack is told the link is in. Set it before Create, which looks at it to
// choose between sending the request and waiting for the link to become active.
UINT8 g_pm_mode = BTM_PM_MD_ACTIVE;
UINT8 CurrentMode(const BD_ADDR) { return g_pm_mode; }
// Only records the request and reports it as started. The mode does not change by itself, so a
// test has to send the Mode Change event that would follow.
UINT8 SetPowerMode(UINT8 pm_id, const BD_ADDR, UINT8 mode) {
  Calls().power.push_back({pm_id, mode});
  return BTM_CMD_STARTED;
}

class ScoTest : public BtmAclTest {
 protected:
  void SetUp() override {
    BtmAclTest::SetUp();
    Calls() = {};
    g_pm_mode = BTM_PM_MD_ACTIVE;
    btm_acl_seams.btm_pm_current_mode = CurrentMode;
    btm_acl_seams.BTM_SetPowerMode = SetPowerMode;
    // Wipes what an earlier test left, such as supported_cmds or the vendor callbacks, so the
    // fields below have to be filled in after it. Manufacturer 3374 with no supported commands
    // listed leads to the legacy setup command 0x0428, which many of the tests look for.
    btm_cb = {};
    btm_cb.devcb.local_version.hci_version = 9;
    btm_cb.devcb.local_version.manufacturer = 3374;
    btm_cb.devcb.esco_supported = TRUE;
    btm_cb.devcb.btm_sco_pkt_types_supported = 0x003F;
    btm_sco_init();
    // The link has to exist before PeerFeatures, which looks up its ACL record and writes into it.
    // Clearing the log last drops the commands sent while the link came up.
    ConnectLink();
    PeerFeatures(0x60);  // EDR eSCO at 2 and 3 Mb/s
    SentLog().clear();
  }
  void TearDown() override {
    btm_cb.vnd.p_sco_data_cback = nullptr;
    btm_sco_init();  // frees whatever a test left queued
    BtmAclTest::TearDown();
  }

  // Sets byte 5 of the peer's first LMP feature page: 0x20 is eSCO at 2 Mb/s, 0x40 at 3 Mb/s. The
  // ASSERT leaves only this helper, not the test that called it.
  static void PeerFeatures(UINT8 byte5) {
    tACL_CONN* p = btm_bda_to_acl(kPeer, BT_TRANSPORT_BR_EDR);
    ASSERT_NE(p, nullptr);
    p->peer_lmp_features[0][5] = byte5;
  }

  // An originator needs the peer's address; a listener passes null and so accepts anyone. In the
  // default 0x03BF the low six bits allow HV1 to HV3 and EV3 to EV5, while 0x0380 excludes 3-EV3,
  // 2-EV5 and 3-EV5, which leaves 2-EV3 as the one EDR type allowed.
  static UINT16 Create(BOOLEAN orig, UINT16 types = 0x03BF, UINT8 expect = BTM_CMD_STARTED) {
    UINT16 inx = 0;
    EXPECT_EQ(BTM_CreateSco(orig ? kPeer : nullptr, orig, types, &inx, OnConnected, OnDisconnected), expect);
    return inx;
  }

  // Synchronous Connection Complete: status, handle, address, link type (0 SCO, 2 eSCO), interval
  // 0x0C, retransmission window 2, receive and transmit lengths of 0x003C each, and air mode 2
  // (CVSD). The listener test reads these numbers back from the entry.
  static Bytes SyncComplete(UINT8 status, UINT16 handle = kScoHandle, UINT8 link_type = 2) {
    Bytes b = {status, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8)};
    const Bytes a = WireAddr(kPeer);
    b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), {link_type, 0x0C, 0x02, 0x3C, 0x00, 0x3C, 0x00, 0x02});
    return b;
  }
  // Connection Request: address, class of device, link type. The class goes least significant byte
  // first, so 04 04 20 here becomes a dev_class whose first byte is 0x20.
  static Bytes ConnRequest(UINT8 link_type) {
    Bytes b = WireAddr(kPeer);
    b.insert(b.end(), {0x04, 0x04, 0x20, link_type});
    return b;
  }
  // Disconnection Complete with status 0. The handle decides what is lost: kScoHandle ends the SCO
  // link alone, 0x0042 the ACL link beneath it.
  static Bytes Disconnected(UINT16 handle, UINT8 reason) {
    return {0x00, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), reason};
  }

  // A connected eSCO link at index 0 that this side created.
  UINT16 Connected() {
    const UINT16 inx = Create(TRUE);
    Event(kEvSyncConnComplete, SyncComplete(0));
    EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTED);
    SentLog().clear();
    return inx;
  }

  // The offset is the free room in front of the payload, where the 3-byte SCO header has to fit:
  // the default 8 is enough, 2 is not. The bytes count up from 0, so the first payload byte on the
  // wire is 0x00.
  static BT_HDR* Payload(UINT16 size, UINT16 offset = 8) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + size)));
    p->offset = offset;
    p->len = size;
    UINT8* d = reinterpret_cast<UINT8*>(p + 1) + offset;
    for (UINT16 i = 0; i < size; ++i) d[i] = static_cast<UINT8>(i);
    return p;
  }
  // The log holds commands and data together; the event code picks out the SCO data packets.
  static std::vector<SentPacket> SentSco() {
    std::vector<SentPacket> out;
    for (const SentPacket& s : SentLog())
      if (s.event == BT_EVT_TO_LM_HCI_SCO) out.push_back(s);
    return out;
  }
};

// The enhanced command 0x043D is used only when bit 3 of supported-commands octet 29 is set and
// the manufacturer is not 3374. The other three combinations fall back to the legacy 0x0428.
TEST_F(ScoTest, OriginatorSendsLegacyOrEnhancedSetup) {
  struct Row {
    UINT8 octet29;
    UINT16 manufacturer;
    UINT16 opcode;
  };
  const Row rows[] = {
      {0x00, 3374, 0x0428},
      {0x08, 3374, 0x0428},  // the vendor's own controller: legacy even when listed
      {0x00, 0x000F, 0x0428},
      {0x08, 0x000F, 0x043D},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.opcode);
    btm_sco_init();
    btm_cb.devcb.supported_cmds[29] = r.octet29;
    btm_cb.devcb.local_version.manufacturer = r.manufacturer;
    SentLog().clear();
    const UINT16 inx = Create(TRUE);
    EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
    const auto sent = SentCmds(r.opcode);
    ASSERT_EQ(sent.size(), 1u);
    if (r.opcode == 0x0428) {
      // handle, bandwidths 8000, max latency 12, voice setting 0x0060, effort 2, packet types
      EXPECT_EQ(sent[0].bytes, (Bytes{0x28, 0x04, 0x11, 0x42, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00,
                                      0x0C, 0x00, 0x60, 0x00, 0x02, 0xBF, 0x03}));
    } else {
      // Two opcode bytes and one length byte come before the parameters, so 59 parameter bytes
      // make 62 in all and parameter byte n is found at index 3 + n.
      const Bytes& b = sent[0].bytes;
      ASSERT_EQ(b.size(), 62u);
      EXPECT_EQ(b[2], 59);
      EXPECT_EQ(U16(b, 3), 0x0042);
      EXPECT_EQ(b[13], 0x02);  // transmit coding: CVSD
      EXPECT_EQ(b[35], 0x04);  // input coding: linear PCM
      EXPECT_EQ(b[53], 1);     // input data path: the SCO data path
      EXPECT_EQ(b[54], 1);
      EXPECT_EQ(U16(b, 57), 12);      // max latency
      EXPECT_EQ(U16(b, 59), 0x03BF);  // packet types
      EXPECT_EQ(b[61], 2);            // retransmission effort
    }
    BTM_RemoveSco(inx);
  }
}

// EDR bits in the packet types mean "do not use", so missing support sets bits. For a peer with 2
// Mb/s only, 0x003F gains 0x0080 (3-EV3) and 0x0200 (3-EV5) and becomes 0x02BF; with no EDR eSCO
// it gains all of 0x03C0 and becomes 0x03FF.
TEST_F(ScoTest, PacketTypesFollowLocalAndPeerSupport) {
  struct Row {
    UINT8 peer_byte5;
    UINT8 hci_version;
    UINT16 requested;
    UINT16 expected;
  };
  const Row rows[] = {
      {0x60, 9, 0x003F, 0x003F},
      {0x00, 9, 0x003F, 0x03FF},  // a peer without EDR eSCO: every EDR type excluded
      {0x20, 9, 0x003F, 0x02BF},  // 2 Mb/s only: the 3 Mb/s types excluded
      {0x60, 9, 0x0041, 0x0041},  // HV1 and the exclusion the caller asked for
      {0x60, 2, 0x03C7, 0x0007},  // before HCI 2.0 no exclusion bits at all
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    // Each row originates to the same peer, and a second attempt beside a live one is answered
    // BTM_BUSY, so the entries are emptied first.
    btm_sco_init();
    btm_cb.devcb.local_version.hci_version = r.hci_version;
    PeerFeatures(r.peer_byte5);
    SentLog().clear();
    Create(TRUE, r.requested);
    const auto sent = SentCmds(0x0428);
    ASSERT_EQ(sent.size(), 1u);
    // Packet types follow handle (2), two bandwidths (8), latency (2), voice setting (2) and
    // effort (1): 3 + 15 = 18.
    EXPECT_EQ(U16(sent[0].bytes, 18), r.expected);
  }
}

TEST_F(ScoTest, WithoutEscoSupportAddScoConnectionIsSent) {
  btm_cb.devcb.esco_supported = FALSE;
  btm_cb.devcb.btm_sco_pkt_types_supported = 0x0007;
  // Null asks for the defaults, which follow the two capability fields set above: HV types only
  // and no retransmission. Those fields therefore have to be set first.
  BTM_SetEScoMode(nullptr);
  EXPECT_EQ(btm_sco_cb.def_esco_parms.packet_types, 0x0007);
  EXPECT_EQ(btm_sco_cb.def_esco_parms.retransmission_effort, 0);
  Create(TRUE, 0x0005);
  const auto sent = SentCmds(0x0407);
  ASSERT_EQ(sent.size(), 1u);
  // The older command numbers its packet types five bits higher, so 0x0005 goes out as 0x00A0.
  EXPECT_EQ(sent[0].bytes, (Bytes{0x07, 0x04, 0x04, 0x42, 0x00, 0xA0, 0x00}));  // HV1 | HV3 as bits 5 and 7
  EXPECT_EQ(BTM_RegForEScoEvts(0, OnEsco), BTM_MODE_UNSUPPORTED);
}

TEST_F(ScoTest, CreateRefusals) {
  const BD_ADDR stranger = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  // Starts at a value that is not the invalid index, so the check below proves that a refusal
  // overwrites it.
  UINT16 inx = 7;
  EXPECT_EQ(BTM_CreateSco(stranger, TRUE, 0x03BF, &inx, nullptr, nullptr), BTM_UNKNOWN_ADDR);
  EXPECT_EQ(inx, BTM_INVALID_SCO_INDEX);
  EXPECT_EQ(BTM_CreateSco(nullptr, TRUE, 0x03BF, &inx, nullptr, nullptr), BTM_UNKNOWN_ADDR);
  // A listener for anyone blocks a second one; an originator blocks a second to the same peer.
  Create(FALSE);
  Create(FALSE, 0x03BF, BTM_BUSY);
  Create(TRUE);
  Create(TRUE, 0x03BF, BTM_BUSY);
  // Three entries in use: the fourth has no room.
  EXPECT_EQ(BTM_CreateSco(stranger, FALSE, 0x03BF, &inx, nullptr, nullptr), BTM_CMD_STARTED);
  // The table is already full here, yet the answer is BTM_BUSY: a duplicate address is reported
  // ahead of the lack of room. Only a new address gets BTM_NO_RESOURCES.
  EXPECT_EQ(BTM_CreateSco(stranger, FALSE, 0x03BF, &inx, nullptr, nullptr), BTM_BUSY);
  const BD_ADDR other = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  EXPECT_EQ(BTM_CreateSco(other, FALSE, 0x03BF, &inx, nullptr, nullptr), BTM_NO_RESOURCES);
  EXPECT_EQ(inx, BTM_INVALID_SCO_INDEX);
}

TEST_F(ScoTest, LinkInSniffIsMadeActiveFirst) {
  g_pm_mode = BTM_PM_MD_SNIFF;
  const UINT16 inx = Create(TRUE);
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_PEND_UNPARK);
  ASSERT_EQ(Calls().power.size(), 1u);
  EXPECT_EQ(Calls().power[0], (std::pair<UINT8, UINT8>{BTM_PM_SET_ONLY_ID, BTM_PM_MD_ACTIVE}));
  EXPECT_TRUE(SentCmds(0x0428).empty());
  // An entry still waiting for the link to wake up already counts as a SCO link.
  EXPECT_EQ(BTM_GetNumScoLinks(), 1);
  // A Mode Change into another low-power mode still waits; the one to active sends the request.
  Event(kEvModeChange, {0x00, 0x42, 0x00, 0x03, 0x10, 0x00});
  EXPECT_TRUE(SentCmds(0x0428).empty());
  Event(kEvModeChange, {0x00, 0x42, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(SentCmds(0x0428).size(), 1u);
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
}

TEST_F(ScoTest, RoleSwitchPendingIsRetriedAfterRoleChange) {
  const UINT16 inx = Create(TRUE);
  // Status 0x32 is "role switch pending". It does not end the attempt: the entry is kept, no
  // disconnect callback runs, and the request is sent again once the Role Change event arrives.
  Event(kEvSyncConnComplete, SyncComplete(0x32, 0));
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_PEND_ROLECHANGE);
  EXPECT_TRUE(Calls().disconnected.empty());
  SentLog().clear();
  Bytes rc = {0x00};
  const Bytes a = WireAddr(kPeer);
  rc.insert(rc.end(), a.begin(), a.end());
  rc.push_back(0x00);
  Event(kEvRoleChange, rc);
  EXPECT_EQ(SentCmds(0x0428).size(), 1u);
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
}

TEST_F(ScoTest, FailedConnectionOutcomes) {
  struct Row {
    UINT8 status;
    UINT16 state_after;
    bool disc_cb;
  };
  const Row rows[] = {
      {0x23, SCO_ST_CONNECTING, false},  // collision: the peer's request follows
      {0x0D, SCO_ST_UNUSED, true},
      {0x1A, SCO_ST_UNUSED, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    btm_sco_init();
    Calls() = {};
    const UINT16 inx = Create(TRUE);
    Event(kEvSyncConnComplete, SyncComplete(r.status, 0));
    EXPECT_EQ(btm_sco_cb.sco_db[inx].state, r.state_after);
    EXPECT_EQ(Calls().disconnected.size(), r.disc_cb ? 1u : 0u);
    // The reason is recorded even for the collision, where the entry lives on and no callback is
    // made.
    EXPECT_EQ(BTM_ReadScoDiscReason(), r.status);
  }
  // A refused Setup_Synchronous_Connection (Command Status) ends the attempt the same way.
  btm_sco_init();
  Calls() = {};
  btu_hcif_flush_cmd_queue();  // the Command Status answers the oldest command waiting
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  const UINT16 inx = Create(TRUE);
  Event(kEvCmdStatus, CmdStatus(0x0C, 0x0428));
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_UNUSED);
  EXPECT_EQ(Calls().disconnected, std::vector<UINT16>{inx});
}

// A request is accepted only if a listener exists and the default packet types hold one that suits
// its link type. 0x03C7 allows HV types alone and so cannot serve eSCO; 0x0038 allows EV types
// alone and cannot serve SCO. Both are refused with 0x0D, limited resources.
TEST_F(ScoTest, IncomingRequests) {
  struct Row {
    const char* name;
    bool listen;
    bool esco_cb;
    UINT16 def_types;
    UINT8 link_type;
    UINT16 opcode;  // the answer sent at once (0: none)
    UINT8 reason;
  };
  const Row rows[] = {
      {"eSCO accepted", true, false, 0x03BF, 2, 0x0429, 0},
      {"SCO accepted", true, false, 0x03BF, 0, 0x0429, 0},
      {"eSCO with HV-only defaults", true, false, 0x03C7, 2, 0x042A, 0x0D},
      {"SCO with EV-only defaults", true, false, 0x0038, 0, 0x042A, 0x0D},
      {"nobody listens", false, false, 0x03BF, 2, 0x042A, 0x0D},
      {"upper layer answers", true, true, 0x03BF, 2, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    btm_sco_init();
    Calls() = {};
    btm_sco_cb.def_esco_parms.packet_types = r.def_types;
    UINT16 inx = 0;
    if (r.listen) {
      inx = Create(FALSE);
      if (r.esco_cb) {
        EXPECT_EQ(BTM_RegForEScoEvts(inx, OnEsco), BTM_SUCCESS);
      }
    }
    SentLog().clear();
    Event(kEvConnRequest, ConnRequest(r.link_type));
    // With an eSCO callback registered nothing is sent from the event itself. The entry waits in
    // SCO_ST_W4_CONN_RSP until BTM_EScoConnRsp gives the answer.
    if (r.opcode == 0) {
      EXPECT_TRUE(SentLog().empty());
      ASSERT_EQ(Calls().esco.size(), 1u);
      EXPECT_EQ(Calls().esco[0].first, BTM_ESCO_CONN_REQ_EVT);
      EXPECT_EQ(Calls().esco[0].second.conn_evt.sco_inx, inx);
      EXPECT_EQ(Calls().esco[0].second.conn_evt.link_type, r.link_type);
      EXPECT_EQ(Calls().esco[0].second.conn_evt.dev_class[0], 0x20);
      EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_W4_CONN_RSP);
      BTM_EScoConnRsp(inx, 0, nullptr);
      EXPECT_EQ(SentCmds(0x0429).size(), 1u);
      EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
      continue;
    }
    const auto sent = SentCmds(r.opcode);
    ASSERT_EQ(sent.size(), 1u);
    if (r.opcode == 0x042A) {
      EXPECT_EQ(sent[0].bytes.back(), r.reason);
      // A refusal does not use up the listener; it goes on listening for the next request.
      if (r.listen) {
        EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_LISTENING);
      }
    } else {
      EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_CONNECTING);
      // An SCO request offers HV types only, every EDR type excluded.
      EXPECT_EQ(U16(sent[0].bytes, 22), r.link_type == 0 ? 0x03C7 : 0x03BF);
    }
  }
}

TEST_F(ScoTest, ListenerConnectsReportsChangesAndDisconnects) {
  const UINT16 inx = Create(FALSE);
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_LISTENING);
  // A listener for anyone has no peer address until a request fills one in.
  EXPECT_EQ(BTM_ReadScoBdAddr(inx), nullptr);
  Event(kEvConnRequest, ConnRequest(2));
  Event(kEvSyncConnComplete, SyncComplete(0));
  EXPECT_EQ(Calls().connected, std::vector<UINT16>{inx});
  EXPECT_EQ(BTM_ReadScoHandle(inx), kScoHandle);
  EXPECT_EQ(btm_find_scb_by_handle(kScoHandle), inx);
  ASSERT_NE(BTM_ReadScoBdAddr(inx), nullptr);
  EXPECT_EQ(bdaddr_cmp(BTM_ReadScoBdAddr(inx), kPeer), 0);
  tBTM_ESCO_DATA data{};
  EXPECT_EQ(BTM_ReadEScoLinkParms(BTM_MAX_SCO_LINKS, &data), BTM_SUCCESS);  // the first connected
  EXPECT_EQ(data.link_type, 2);
  EXPECT_EQ(data.tx_interval, 0x0C);
  EXPECT_EQ(data.rx_pkt_len, 0x3C);
  EXPECT_EQ(data.air_mode, 2);
  EXPECT_EQ(BTM_ReadEScoLinkParms(2, &data), BTM_WRONG_MODE);
  // A failed read clears the caller's data; without that the 0x3C of the read before would still
  // be there.
  EXPECT_EQ(data.rx_pkt_len, 0);

  BTM_RegForEScoEvts(inx, OnEsco);
  Event(kEvSyncConnChanged, {0x00, 0x01, 0x01, 0x06, 0x04, 0x1E, 0x00, 0x1E, 0x00});
  ASSERT_EQ(Calls().esco.size(), 1u);
  EXPECT_EQ(Calls().esco[0].first, BTM_ESCO_CHG_EVT);
  EXPECT_EQ(Calls().esco[0].second.chg_evt.tx_interval, 6);
  EXPECT_EQ(Calls().esco[0].second.chg_evt.rx_pkt_len, 0x1E);

  // Parameter change on the SCO handle with the caller's latency and effort.
  const tBTM_CHG_ESCO_PARAMS parms = {10, 0x0008, 1};
  EXPECT_EQ(BTM_ChangeEScoLinkParms(inx, &parms), BTM_CMD_STARTED);
  auto sent = SentCmds(0x0428);
  ASSERT_EQ(sent.size(), 1u);
  // Changing a live link reuses the setup command with the SCO handle where a new link would carry
  // the ACL handle 0x0042.
  EXPECT_EQ(U16(sent[0].bytes, 3), kScoHandle);
  EXPECT_EQ(U16(sent[0].bytes, 13), 10);
  EXPECT_EQ(sent[0].bytes[17], 1);
  EXPECT_EQ(U16(sent[0].bytes, 18), 0x0008);
  EXPECT_EQ(BTM_ChangeEScoLinkParms(2, &parms), BTM_WRONG_MODE);

  SentLog().clear();
  EXPECT_EQ(BTM_RemoveSco(inx), BTM_CMD_STARTED);
  sent = SentCmds(0x0406);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x06, 0x04, 0x03, 0x01, 0x01, 0x13}));
  // Removal only sends Disconnect; the entry is freed and the callback made when Disconnection
  // Complete arrives.
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_DISCONNECTING);
  Event(kEvDisconnComplete, Disconnected(kScoHandle, 0x16));
  EXPECT_EQ(Calls().disconnected, std::vector<UINT16>{inx});
  EXPECT_EQ(btm_sco_cb.sco_db[inx].state, SCO_ST_UNUSED);
  // The reason once, then nothing.
  EXPECT_EQ(BTM_ReadScoDiscReason(), 0x16);
  EXPECT_EQ(BTM_ReadScoDiscReason(), BTM_INVALID_SCO_DISC_REASON);
  EXPECT_EQ(BTM_RemoveSco(inx), BTM_UNKNOWN_ADDR);
}

// Here the link is reported by the plain Connection Complete event. The listener's own types are
// then set by a separate Change Connection Packet Type, again five bits higher: 0x0007 becomes
// 0x00E0.
TEST_F(ScoTest, ListenerWithoutEscoSupportSetsItsPacketTypes) {
  btm_cb.devcb.esco_supported = FALSE;
  btm_cb.devcb.btm_sco_pkt_types_supported = 0x0007;
  BTM_SetEScoMode(nullptr);
  const UINT16 inx = Create(FALSE, 0x0007);
  Event(kEvConnRequest, ConnRequest(0));
  EXPECT_EQ(SentCmds(0x0429).size(), 1u);
  SentLog().clear();
  Bytes cc = {0x00, 0x01, 0x01};
  const Bytes a = WireAddr(kPeer);
  cc.insert(cc.end(), a.begin(), a.end());
  cc.insert(cc.end(), {0x00, 0x00});
  Event(kEvConnComplete, cc);
  EXPECT_EQ(Calls().connected, std::vector<UINT16>{inx});
  const auto sent = SentCmds(0x040F);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x0F, 0x04, 0x04, 0x01, 0x01, 0xE0, 0x00}));
}

TEST_F(ScoTest, AclLossFreesEntriesWithTheirCallbacks) {
  const UINT16 connected = Connected();
  const UINT16 listening = Create(FALSE);
  // Two entries are in use but one counts, as a listener is not a link.
  EXPECT_EQ(BTM_GetNumScoLinks(), 1);
  EXPECT_TRUE(btm_is_sco_active_by_bdaddr(kPeer));
  // Only the ACL link's disconnection is reported. The SCO entry on it has to be freed from this
  // event, with its callback, without one for the SCO handle.
  Event(kEvDisconnComplete, Disconnected(0x0042, 0x08));
  EXPECT_EQ(Calls().disconnected, std::vector<UINT16>{connected});
  EXPECT_EQ(btm_sco_cb.sco_db[connected].state, SCO_ST_UNUSED);
  // A listener for anyone is not tied to that link.
  EXPECT_EQ(btm_sco_cb.sco_db[listening].state, SCO_ST_LISTENING);
  EXPECT_FALSE(btm_is_sco_active_by_bdaddr(kPeer));
}

TEST_F(ScoTest, ScoDataOverHci) {
  const UINT16 inx = Connected();
  // Without the SCO data callback nothing goes over HCI.
  EXPECT_EQ(BTM_WriteScoData(inx, Payload(60)), BTM_UNKNOWN_ADDR);
  btm_cb.vnd.p_sco_data_cback = reinterpret_cast<void*>(&OnData);
  EXPECT_EQ(BTM_WriteScoData(inx, Payload(60)), BTM_SUCCESS);
  // An oversized payload is cut, not dropped: the first 240 bytes still go out and the result
  // reports the bad length. That is why two packets are in the log, the second 3 + 240 = 243 bytes
  // long.
  EXPECT_EQ(BTM_WriteScoData(inx, Payload(250)), BTM_SCO_BAD_LENGTH);
  EXPECT_EQ(BTM_WriteScoData(inx, Payload(60, 2)), BTM_ILLEGAL_VALUE);  // no room for the header
  EXPECT_EQ(BTM_WriteScoData(2, Payload(60)), BTM_UNKNOWN_ADDR);
  const auto sent = SentSco();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes.size(), 63u);
  EXPECT_EQ((Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 4)), (Bytes{0x01, 0x01, 60, 0x00}));
  EXPECT_EQ(sent[1].bytes.size(), 243u);
  EXPECT_EQ(sent[1].bytes[2], 240);

  // Received: by handle, with the packet status flag; unknown handles and runts are freed.
  const UINT16 before = GKI_poolfreecount(0) + GKI_poolfreecount(1) + GKI_poolfreecount(2) + GKI_poolfreecount(3);
  auto rx = [](const Bytes& pkt) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + pkt.size() + 1)));
    p->event = BT_EVT_TO_BTU_HCI_SCO;
    p->offset = 0;
    p->len = static_cast<UINT16>(pkt.size());
    if (!pkt.empty()) std::memcpy(p + 1, pkt.data(), pkt.size());
    btu_seams.sco_rcv_data(p);
  };
  // The handle field is 0x2101: the low 12 bits give handle 0x0101 and bits 12 and 13 give packet
  // status 2.
  rx({0x01, 0x21, 0x02, 0xAA, 0xBB});
  rx({0x05, 0x00, 0x01, 0xCC});
  rx({0x01});
  rx({});
  ASSERT_EQ(Calls().data.size(), 1u);
  EXPECT_EQ(Calls().data[0].first, inx);
  EXPECT_EQ(Calls().data[0].second, (Bytes{0x01, 0x21, 0x02, 0xAA, 0xBB}));
  EXPECT_EQ(Calls().data_status[0], 2);
  EXPECT_EQ(GKI_poolfreecount(0) + GKI_poolfreecount(1) + GKI_poolfreecount(2) + GKI_poolfreecount(3), before);
}

// The voice setting packs air coding in bits 0-1, the PCM bit position in 2-4, 16-bit samples in
// 5, the data format in 6-7 and input coding in 8-9. The third row gives A-law input 0x200,
// sign-magnitude 0x80, position 3 as 0x0C and A-law air coding 2, together 0x028E.
TEST_F(ScoTest, VoiceSettingFromParameterBlock) {
  struct Row {
    UINT8 in_coding, pcm_format, air_coding, msb;
    UINT16 coded_size, voice;
  };
  const Row rows[] = {
      {0x04, 2, 0x02, 0, 16, 0x0060},  // the defaults
      {0x00, 1, 0x00, 0, 8, 0x0101},
      {0x01, 3, 0x01, 3, 8, 0x028E},
      {0x04, 4, 0x03, 7, 16, 0x00FF},
      {0x04, 2, 0x05, 0, 16, 0x0063},
  };
  for (const Row& r : rows) {
    tBTM_ESCO_SETUP s = btm_esco_defaults;
    s.input_coding_format.coding_format = r.in_coding;
    s.input_pcm_data_format = r.pcm_format;
    s.transmit_coding_format.coding_format = r.air_coding;
    s.input_pcm_payload_msb_position = r.msb;
    s.input_coded_data_size = r.coded_size;
    EXPECT_EQ(btm_sco_voice_settings_2_legacy(&s), r.voice);
  }
}

TEST_F(ScoTest, VendorCodecCommand) {
  EXPECT_EQ(BTM_SetWBSCodec_Modified(BTM_SCO_CODEC_MSBC, 0x1234), BTM_SUCCESS);
  EXPECT_EQ(BTM_SetWBSCodec_Modified(BTM_SCO_CODEC_CVSD, 0x1234), BTM_SUCCESS);
  const auto sent = SentCmds(0xFD02);
  ASSERT_EQ(sent.size(), 2u);
  // For mSBC an enable byte comes first, then the codec and the second argument, both least
  // significant byte first. CVSD sends a single 0 and leaves the argument out.
  EXPECT_EQ(sent[0].bytes, (Bytes{0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x34, 0x12}));
  EXPECT_EQ(sent[1].bytes, (Bytes{0x02, 0xFD, 0x01, 0x00}));
  // Without the controller-vendor callback the codec and PCM calls have nobody to go to.
  EXPECT_EQ(BTM_SetWBSCodec(BTM_SCO_CODEC_MSBC), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_ConfigI2SPCM(BTM_SCO_CODEC_MSBC, 0, 0, 0), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_ConfigScoPath(0, OnData, nullptr, FALSE), BTM_SUCCESS);
  EXPECT_EQ(btm_sco_cb.sco_path, 0);
}

// With the controller vendor's handler installed the path and codec calls go through it: the
// routing command on the vendor's own controller, nothing on another maker's that runs its
// synchronous links itself, and a refusal leaves the path as it was.
TEST_F(ScoTest, PathAndCodecCallsGoThroughTheVendorHandler) {
  BTE_ZivaInit();
  btm_cb.vnd.sco_path = BTM_SCO_PATH_UNKNOWN;  // as after a reset
  const UINT8 pcm[4] = {0x04, 0x00, 0x01, 0x01};
  struct Row {
    const char* what;
    UINT8 path;
    tBTM_SCO_DATA_CB* data_cb;
    const UINT8* pcm;
    UINT8 result;
    UINT8 path_after;
    Bytes command;  // the routing command sent, empty for none
  };
  // The rows depend on their order. The second passes no PCM settings and is sent with those the
  // first one stored, and the third is refused and must still show path 1 from the second. The
  // first parameter byte runs opposite to the path: 1 for HCI, 0 for the PCM interface.
  const Row rows[] = {
      {"over HCI with PCM settings", 0, OnData, pcm, BTM_SUCCESS, 0,
       {0x1C, 0xFC, 0x05, 0x01, 0x04, 0x00, 0x01, 0x01}},
      {"to the PCM interface", 1, nullptr, nullptr, BTM_SUCCESS, 1, {0x1C, 0xFC, 0x05, 0x00, 0x04, 0x00, 0x01, 0x01}},
      {"over HCI without a data callback", 0, nullptr, nullptr, BTM_ILLEGAL_VALUE, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SentLog().clear();
    EXPECT_EQ(BTM_ConfigScoPath(r.path, r.data_cb, r.pcm, FALSE), r.result);
    EXPECT_EQ(btm_sco_cb.sco_path, r.path_after);
    const auto sent = SentCmds(0xFC1C);
    EXPECT_EQ(sent.size(), r.command.empty() ? 0u : 1u);
    if (!sent.empty() && !r.command.empty()) {
      EXPECT_EQ(sent[0].bytes, r.command);
    }
  }
  // Another maker's controller with the enhanced synchronous commands routes by itself.
  SentLog().clear();
  btm_cb.devcb.local_version.manufacturer = 0xFFFF;
  btm_cb.devcb.supported_cmds[29] |= 0x10;
  EXPECT_EQ(BTM_ConfigScoPath(0, OnData, nullptr, FALSE), BTM_SUCCESS);
  EXPECT_EQ(btm_sco_cb.sco_path, 0);
  EXPECT_TRUE(SentCmds(0xFC1C).empty());

  // The codec calls have someone to go to now.
  EXPECT_EQ(BTM_SetWBSCodec(BTM_SCO_CODEC_MSBC), BTM_SUCCESS);
  ASSERT_EQ(SentCmds(0xFC7E).size(), 1u);
  EXPECT_EQ(SentCmds(0xFC7E)[0].bytes, (Bytes{0x7E, 0xFC, 0x03, 0x01, 0x02, 0x00}));
  EXPECT_EQ(BTM_ConfigI2SPCM(BTM_SCO_CODEC_MSBC, 2, 3, 5), BTM_SUCCESS);
  ASSERT_EQ(SentCmds(0xFC6D).size(), 1u);
  EXPECT_EQ(SentCmds(0xFC6D)[0].bytes, (Bytes{0x6D, 0xFC, 0x04, 0x00, 0x01, 0x01, 0x01}));
  // Both hooks are global and would outlive this test; VendorCodecCommand expects
  // BTM_NO_RESOURCES, which holds only with no handler installed.
  btm_vnd_cback = nullptr;
  btu_cb.p_vendor_cback = nullptr;
}

}  // namespace
}  // namespace l2c_test
