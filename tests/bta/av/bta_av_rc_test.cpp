// The AV source's remote-control channel on the running stack (BtaFixture) with AVRCP scripted
// below it: a controller opens the AVRCP-only acceptor channel, the peer's features come from its
// records, and the target's rules answer (or pass on) pass-through, group-navigation, vendor,
// metadata and browsing messages. Every AVRCP call and every callback event lands in one log, in
// order.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "stack/btm/btm_acl.h"
#include "tests/bta/av/avrc_db_writer.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::BtaFixture;
using btatest::EventLog;
using Lines = std::vector<std::string>;

// The log prints only the last byte of an address, so this peer appears as "peer 11".
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};

// Declared apart from its definition because GCC does not accept the attribute on a definition.
// The attribute has the compiler check each call's arguments against its format.
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
  // vsnprintf cuts longer text off at 511 characters. Payloads are added with Hex outside Fmt, so
  // their length does not count against this limit.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// With len 0 the pointer is not read, so callers pass 0 along with a null payload. The line then
// ends in the blank that the format leaves, which is why many expected strings below have a
// trailing space.
std::string Hex(const UINT8* p, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += Fmt("%02X", p[i]);
  return s;
}

using avtest::DbWriter;
using avtest::PeerRecord;

// ----- AVRCP as the test plays it ----------------------------------------------------------------------

struct Script {
  // Counts up and is not wound back by a close: the first channel opened in a test is 0, and the
  // acceptor that replaces it is 1. Expected handles depend on the order in which channels are
  // created.
  UINT8 next_handle = 0;
  UINT8 role = BTM_ROLE_SLAVE;  // what BTM_GetRole says of every link
  // Both pointers are filled by FakeFindService and used by SearchEnds. They are not cleared when
  // a search ends, so they are good only while that search is running.
  tAVRC_FIND_CBACK* p_find_cb = nullptr;
  tSDP_DISCOVERY_DB* p_db = nullptr;
};
Script& script() {
  static Script s;
  return s;
}

void Log(const std::string& s) { EventLog::Add(s); }

// The callbacks in p_ccb are not kept. Tests call bta_av_rc_ctrl_cback and bta_av_rc_msg_cback
// directly to play what AVRCP would report on the handle given out here.
UINT16 FakeOpen(UINT8* p_handle, const tAVRC_CONN_CB* p_ccb, const BD_ADDR) {
  *p_handle = script().next_handle++;
  Log(Fmt("AVRC_Open %d role %d control %d company %06X", *p_handle, p_ccb->conn, p_ccb->control,
          p_ccb->company_id));
  return AVRC_SUCCESS;
}
// Logs the call and raises no close indication. A test that wants the block cleared has to deliver
// AVRC_CLOSE_IND_EVT itself.
UINT16 FakeClose(UINT8 handle) {
  Log(Fmt("AVRC_Close %d", handle));
  return AVRC_SUCCESS;
}
UINT16 FakeOpenBrowse(UINT8 handle, UINT8 role) {
  Log(Fmt("AVRC_OpenBrowse %d role %d", handle, role));
  return AVRC_SUCCESS;
}
// The packet belongs to this call, as it would to AVRCP, so it is freed here after logging.
// Without that the buffer counts in the target-rule cases would grow by one with each metadata
// answer. The bytes logged start at p_offset past the header, not directly behind it.
UINT16 FakeMsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt) {
  Log(Fmt("AVRC_MsgReq %d label %d code %d ", handle, label, ctype) +
      Hex(reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset, p_pkt->len));
  GKI_freebuf(p_pkt);
  return AVRC_SUCCESS;
}
UINT16 FakePassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  Log(Fmt("AVRC_PassRsp %d label %d code %d op %02X state %d ", handle, label, p_msg->hdr.ctype, p_msg->op_id,
          p_msg->state) +
      Hex(p_msg->p_pass_data, p_msg->p_pass_data != nullptr ? p_msg->pass_len : 0));
  return AVRC_SUCCESS;
}
UINT16 FakePassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  Log(Fmt("AVRC_PassCmd %d label %d op %02X state %d", handle, label, p_msg->op_id, p_msg->state));
  return AVRC_SUCCESS;
}
UINT16 FakeVendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  Log(Fmt("AVRC_VendorRsp %d label %d code %d company %06X ", handle, label, p_msg->hdr.ctype, p_msg->company_id) +
      Hex(p_msg->p_vendor_data, p_msg->p_vendor_data != nullptr ? p_msg->vendor_len : 0));
  return AVRC_SUCCESS;
}
UINT16 FakeVendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  Log(Fmt("AVRC_VendorCmd %d label %d code %d", handle, label, p_msg->hdr.ctype));
  return AVRC_SUCCESS;
}
UINT8 FakeGetRole(const BD_ADDR, UINT8* p_role) {
  *p_role = script().role;
  return BTM_SUCCESS;
}
// The search stays open: the database is initialised so that DbWriter can add records to it later,
// and the callback is kept for SearchEnds. Until that runs, the module counts its search as busy
// and holds on to the database buffer.
UINT16 FakeFindService(UINT16 uuid, const BD_ADDR addr, const tAVRC_SDP_DB_PARAMS* p_params, tAVRC_FIND_CBACK* p_cb) {
  Log(Fmt("AVRC_FindService %04X peer %02X db %u attrs %d", uuid, addr[5], p_params->db_len, p_params->num_attr));
  SDP_InitDiscoveryDb(p_params->p_db, p_params->db_len, 0, nullptr, 0, nullptr);
  script().p_db = p_params->p_db;
  script().p_find_cb = p_cb;
  return AVRC_SUCCESS;
}

// ----- The application -----------------------------------------------------------------------------------

void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  // Events become text inside the callback, so nothing here keeps a pointer into the event. An
  // event without its own case is still logged by number, which makes it fail the exact
  // comparisons instead of passing unseen.
  switch (event) {
    case BTA_AV_ENABLE_EVT: Log(Fmt("ENABLE_EVT %04X", p->enable.features)); break;
    case BTA_AV_RC_OPEN_EVT:
      Log(Fmt("RC_OPEN_EVT %d feat %04X peer %02X status %d", p->rc_open.rc_handle, p->rc_open.peer_features,
              p->rc_open.peer_addr[5], p->rc_open.status));
      break;
    case BTA_AV_RC_FEAT_EVT:
      Log(Fmt("RC_FEAT_EVT %d feat %04X ct %04X/%04X tg %04X/%04X", p->rc_feat.rc_handle, p->rc_feat.peer_features,
              p->rc_feat.peer_ct.version, p->rc_feat.peer_ct.features, p->rc_feat.peer_tg.version,
              p->rc_feat.peer_tg.features));
      break;
    case BTA_AV_RC_CLOSE_EVT:
      Log(Fmt("RC_CLOSE_EVT %d peer %02X", p->rc_close.rc_handle, p->rc_close.peer_addr[5]));
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      Log(Fmt("REMOTE_CMD_EVT %d op %02X state %d label %d ctype %d ", p->remote_cmd.rc_handle, p->remote_cmd.rc_id,
              p->remote_cmd.key_state, p->remote_cmd.label, p->remote_cmd.hdr.ctype) +
          Hex(p->remote_cmd.p_data, p->remote_cmd.p_data != nullptr ? p->remote_cmd.len : 0));
      break;
    case BTA_AV_REMOTE_RSP_EVT:
      Log(Fmt("REMOTE_RSP_EVT %d op %02X state %d code %d label %d", p->remote_rsp.rc_handle, p->remote_rsp.rc_id,
              p->remote_rsp.key_state, p->remote_rsp.rsp_code, p->remote_rsp.label));
      break;
    case BTA_AV_VENDOR_CMD_EVT:
    // The response is read through vendor_cmd as well, so this relies on both events carrying the
    // same structure.
    case BTA_AV_VENDOR_RSP_EVT:
      Log(Fmt("%s %d code %d company %06X label %d ", event == BTA_AV_VENDOR_CMD_EVT ? "VENDOR_CMD_EVT" : "VENDOR_RSP_EVT",
              p->vendor_cmd.rc_handle, p->vendor_cmd.code, p->vendor_cmd.company_id, p->vendor_cmd.label) +
          Hex(p->vendor_cmd.p_data, p->vendor_cmd.len));
      break;
    case BTA_AV_META_MSG_EVT:
      Log(Fmt("META_MSG_EVT %d code %d company %06X label %d ", p->meta_msg.rc_handle, p->meta_msg.code,
              p->meta_msg.company_id, p->meta_msg.label) +
          Hex(p->meta_msg.p_data, p->meta_msg.len));
      break;
    case BTA_AV_START_EVT:
      Log(Fmt("START_EVT h%02X status %d init %d", p->start.hndl, p->start.status, p->start.initiator));
      break;
    case BTA_AV_RC_CMD_TOUT_EVT:
      Log(Fmt("RC_CMD_TOUT_EVT %d label %d", p->rc_cmd_tout.rc_handle, p->rc_cmd_tout.label));
      break;
    default: Log(Fmt("event %d", event)); break;
  }
}

// ----- Messages as AVRCP delivers them -------------------------------------------------------------------

struct RcMsg {
  UINT8 opcode;
  UINT8 ctype;
  std::vector<UINT8> operands;  // pass-through: op id (bit 7 the state), then its data; vendor: PDU on
  // The defaults here and for the subunit let a table row stop after the operands; only rows for
  // another company or another subunit spell these out.
  UINT32 company_id = AVRC_CO_METADATA;
  UINT8 subunit = AVRC_SUB_PANEL;
};

// Comes to 0x004B. With browsing (0x0010) added it is the 005B that ENABLE_EVT reports in the
// first test.
constexpr tBTA_AV_FEAT kTarget = BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_METADATA;

class AvRcTest : public BtaFixture {
 protected:
  // The reset has to come before the assignments, since it would otherwise put the real functions
  // back over the fakes. A fresh Script makes handles start at 0 again and drops the callback and
  // database of an earlier test.
  void BeforeStart() override {
    script() = Script{};
    bta_av_lower_reset();
    bta_av_lower.AVRC_Open = FakeOpen;
    bta_av_lower.AVRC_Close = FakeClose;
    bta_av_lower.AVRC_OpenBrowse = FakeOpenBrowse;
    bta_av_lower.AVRC_MsgReq = FakeMsgReq;
    bta_av_lower.AVRC_PassRsp = FakePassRsp;
    bta_av_lower.AVRC_PassCmd = FakePassCmd;
    bta_av_lower.AVRC_VendorRsp = FakeVendorRsp;
    bta_av_lower.AVRC_VendorCmd = FakeVendorCmd;
    bta_av_lower.AVRC_FindService = FakeFindService;
    bta_av_lower.BTM_GetRole = FakeGetRole;
  }
  // The function table is global, so the fakes would reach into later suites if they were left in
  // place.
  void TearDown() override {
    bta_av_lower_reset();
    BtaFixture::TearDown();
  }

  // Enables the module, opens the AVRCP-only acceptor handle and lets a controller connect on it.
  void ControllerConnects(tBTA_AV_FEAT features) {
    OnApp([features] { BTA_AvEnable(0, features, OnAv); });
    Settle();
    // The acceptor is created directly instead of through an open request, so acp_ is whatever
    // FakeOpen gives out, 0 in a fresh test. The open indication that follows has to use this
    // handle.
    InBtu([this] { acp_ = bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX); });
    InBtu([this] { bta_av_rc_ctrl_cback(acp_, AVRC_OPEN_IND_EVT, 0, const_cast<UINT8*>(kPeer)); });
    // On return the search for the peer's records is still running and the log still holds the
    // lines of the connection. Callers take the log before their own checks, and call SearchEnds
    // if they need the peer's features.
    Settle();
  }

  // The search ends with these records in the database.
  void SearchEnds(const std::vector<PeerRecord>& records) {
    // Call this only while a search is running, because the writer fills the database that search
    // supplied. ASSERT_NE leaves only the lambda when it fails, so the test goes on to Settle. An
    // empty list still ends the search with success, as a peer without AVRCP records would.
    InBtu([&records] {
      ASSERT_NE(script().p_find_cb, nullptr);
      DbWriter writer(script().p_db);
      for (const PeerRecord& r : records) writer.Add(r);
      script().p_find_cb(SDP_SUCCESS);
    });
    Settle();
  }

  // Builds the parsed message AVRCP would hand up and passes it to the module's callback on acp_.
  // A pass-through row needs at least one operand, since the first byte is read without a check.
  void Deliver(const RcMsg& m, UINT8 label) {
    InBtu([&] {
      tAVRC_MSG msg{};
      msg.hdr.ctype = m.ctype;
      msg.hdr.subunit_type = m.subunit;
      msg.hdr.opcode = m.opcode;
      // A private copy, because it is overwritten with 0xEE once the callback returns. If the
      // module kept the pointer instead of the bytes, an event handled during Settle would log EE
      // where the payload should be.
      std::vector<UINT8> operands = m.operands;
      if (m.opcode == AVRC_OP_PASS_THRU) {
        // One byte holds both parts: 0x44 gives op 44 with state 0 (pressed), 0xC4 gives op 44
        // with state 1 (released). The bytes after it are the pass-through data, so a row of six
        // operands has pass_len 5.
        msg.pass.op_id = operands[0] & AVRC_PASS_OP_ID_MASK;
        msg.pass.state = operands[0] >> 7;
        msg.pass.pass_len = static_cast<UINT8>(operands.size() - 1);
        msg.pass.p_pass_data = operands.size() > 1 ? operands.data() + 1 : nullptr;
      } else if (m.opcode == AVRC_OP_VENDOR) {
        msg.vendor.company_id = m.company_id;
        msg.vendor.p_vendor_data = operands.data();
        msg.vendor.vendor_len = static_cast<UINT16>(operands.size());
      }
      bta_av_rc_msg_cback(acp_, label, m.opcode, &msg);
      // What AVRCP handed over is gone once the callback returns.
      std::fill(operands.begin(), operands.end(), 0xEE);
    });
    Settle();
  }

  UINT8 acp_ = BTA_AV_RC_HANDLE_NONE;
};

TEST_F(AvRcTest, ControllerOnTheRcOnlyLinkThenItsFeatures) {
  ControllerConnects(kTarget | BTA_AV_FEAT_BROWSE);
  // The peer counts as a controller until its records are read; the search is keyed to the block.
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "ENABLE_EVT 005B",
                                  "AVRC_Open 0 role 1 control 3 company 00D02E",
                                  "AVRC_OpenBrowse 0 role 1",
                                  "RC_OPEN_EVT 0 feat 0002 peer 11 status 0",
                                  "AVRC_FindService 110E peer 11 db 1000 attrs 3",
                              }));
  // While the search runs, disc names its owner: the AVRCP-only flag plus block 0. Link numbers
  // such as lidx count from 1, hence the -1 when indexing lcb.
  InBtu([] {
    EXPECT_EQ(bta_av_cb.state, BTA_AV_OPEN_ST);
    EXPECT_EQ(bta_av_cb.disc, BTA_AV_RC_DISC_RC_ONLY | 0);
    EXPECT_EQ(bta_av_cb.lcb[BTA_AV_RC_ONLY_LIDX - 1].conn_msk, 1);
    EXPECT_EQ(bta_av_cb.rcb[0].lidx, BTA_AV_RC_ONLY_LIDX);
  });
  // A 1.6 controller record with category 1 and a 1.4 target record with browsing.
  SearchEnds({{UUID_SERVCLASS_AV_REMOTE_CONTROL, 0x0106, 0x0001}, {UUID_SERVCLASS_AV_REM_CTRL_TARGET, 0x0104, 0x0041}});
  // The feature word is the union of what the two records give. The controller record alone yields
  // 024A, the 1.4 target with browsing 0259, and 024A | 0259 is 025B.
  EXPECT_EQ(EventLog::Take(), (Lines{"RC_FEAT_EVT 0 feat 025B ct 0106/0001 tg 0104/0041"}));
  InBtu([] {
    EXPECT_EQ(bta_av_cb.disc, 0);
    EXPECT_EQ(bta_av_cb.p_disc_db, nullptr);
    EXPECT_EQ(bta_av_cb.rcb[0].peer_features, 0x025B);
  });

  // The peer goes: the block is deleted and the AVRCP-only link listens again.
  InBtu([] { bta_av_rc_ctrl_cback(0, AVRC_CLOSE_IND_EVT, 0, const_cast<UINT8*>(kPeer)); });
  Settle();
  // The new acceptor is opened before the application hears of the close, and it gets handle 1
  // because FakeOpen does not reuse 0.
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "AVRC_Close 0",
                                  "AVRC_Open 1 role 1 control 3 company 00D02E",
                                  "RC_CLOSE_EVT 0 peer 11",
                              }));
  // The fresh acceptor shows up in rc_acp_handle, while block 0 and the link's connection mask are
  // empty again.
  InBtu([] {
    EXPECT_EQ(bta_av_cb.state, BTA_AV_INIT_ST);
    EXPECT_EQ(bta_av_cb.rc_acp_handle, 1);
    EXPECT_EQ(bta_av_cb.rcb[0].handle, BTA_AV_RC_HANDLE_NONE);
    EXPECT_EQ(bta_av_cb.lcb[BTA_AV_RC_ONLY_LIDX - 1].conn_msk, 0);
  });
}

TEST_F(AvRcTest, PeerFeaturesFromItsRecords) {
  struct Case {
    const char* name;
    std::vector<PeerRecord> records;
    const char* feat;
  };
  // The word grows with the version: a 1.0 controller gives 0002, 1.3 adds 0048 to make 004A, and
  // 1.4 adds 0200 to make 024A. A target has 0001 in place of 0002, and browsing adds 0010, so
  // 0001 + 0048 + 0200 + 0010 is 0259. Before 1.4 the reported feature field stays 0000 although
  // the record carries 0001. A record without a version leaves just the role bit.
  const Case cases[] = {
      {"no records", {}, "RC_FEAT_EVT 0 feat 0000 ct 0000/0000 tg 0000/0000"},
      {"1.0 controller", {{0x110E, 0x0100, 0x0001}}, "RC_FEAT_EVT 0 feat 0002 ct 0100/0000 tg 0000/0000"},
      {"1.3 controller", {{0x110E, 0x0103, 0x0001}}, "RC_FEAT_EVT 0 feat 004A ct 0103/0000 tg 0000/0000"},
      // From 1.4 SupportedFeatures is read; 0x40 in it means browsing.
      {"1.4 controller", {{0x110E, 0x0104, 0x0001}}, "RC_FEAT_EVT 0 feat 024A ct 0104/0001 tg 0000/0000"},
      {"1.4 browsing target", {{0x110C, 0x0104, 0x0040}}, "RC_FEAT_EVT 0 feat 0259 ct 0000/0000 tg 0104/0040"},
      {"no version", {{0x110C, 0, 0x0040}}, "RC_FEAT_EVT 0 feat 0001 ct 0000/0000 tg 0000/0000"},
  };
  ControllerConnects(kTarget);
  // Connecting has already started a search. It has to end before the loop can start searches of
  // its own.
  SearchEnds({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog::Take();
    InBtu([] {
      // Zeroed so that the word checked below comes from this case's records and not from the
      // previous round.
      bta_av_cb.rcb[0].peer_features = 0;
      bta_av_rc_disc(BTA_AV_RC_DISC_RC_ONLY | 0);
    });
    SearchEnds(c.records);
    Lines log = EventLog::Take();
    // The first line is the AVRC_FindService call made by bta_av_rc_disc, the second the
    // RC_FEAT_EVT under test.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], c.feat);
  }
}

// Each row is one message and the complete log it may cause. Response codes are those of AV/C: 8
// not implemented, 9 accepted, 10 rejected, 12 implemented. An accepted command is answered first
// and then reported; an inquiry is answered but not reported. Forward (4B) is reported without an
// answer, which leaves the reply to the application, yet an inquiry about it gets 8.
TEST_F(AvRcTest, TargetRulesAnswerAndReport) {
  struct Case {
    const char* name;
    RcMsg msg;
    // In the metadata answers the third and fourth bytes are the length of what follows. For the
    // events that is 000F, 15: the capability id, the count 0D and 13 one-byte events. For the
    // companies it is 0008: id, count and two ids of three bytes. Rejections have length 1 and
    // carry just a status: 00 for a wrong command type or a cut header, 01 for an unknown
    // capability or event, 03 for a wrong parameter length.
    Lines expect;  // with label 5 on handle 0
  };
  const Case cases[] = {
      // Pass-through: the accepted map, inquiries, the interim map, other command types.
      {"play", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x44}},
       {"AVRC_PassRsp 0 label 5 code 9 op 44 state 0 ", "REMOTE_CMD_EVT 0 op 44 state 0 label 5 ctype 0 "}},
      {"play released", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0xC4}},
       {"AVRC_PassRsp 0 label 5 code 9 op 44 state 1 ", "REMOTE_CMD_EVT 0 op 44 state 1 label 5 ctype 0 "}},
      {"play inquiry", {AVRC_OP_PASS_THRU, AVRC_CMD_SPEC_INQ, {0x44}}, {"AVRC_PassRsp 0 label 5 code 12 op 44 state 0 "}},
      {"play general inquiry", {AVRC_OP_PASS_THRU, AVRC_CMD_GEN_INQ, {0x44}},
       {"AVRC_PassRsp 0 label 5 code 12 op 44 state 0 "}},
      {"forward", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x4B}}, {"REMOTE_CMD_EVT 0 op 4B state 0 label 5 ctype 0 "}},
      {"forward inquiry", {AVRC_OP_PASS_THRU, AVRC_CMD_SPEC_INQ, {0x4B}}, {"AVRC_PassRsp 0 label 5 code 8 op 4B state 0 "}},
      {"volume up", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x41}}, {"AVRC_PassRsp 0 label 5 code 8 op 41 state 0 "}},
      {"status type", {AVRC_OP_PASS_THRU, AVRC_CMD_STATUS, {0x44}}, {"AVRC_PassRsp 0 label 5 code 10 op 44 state 0 "}},
      {"notify type", {AVRC_OP_PASS_THRU, AVRC_CMD_NOTIF, {0x44}}, {"AVRC_PassRsp 0 label 5 code 10 op 44 state 0 "}},
      {"a response", {AVRC_OP_PASS_THRU, AVRC_RSP_ACCEPT, {0x45}}, {"REMOTE_RSP_EVT 0 op 45 state 0 code 9 label 5"}},
      // Group navigation: the SIG's company id and ids 0 and 1 only.
      {"next group", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x7E, 0x00, 0x19, 0x58, 0x00, 0x00}},
       {"AVRC_PassRsp 0 label 5 code 9 op 7E state 0 0019580000", "REMOTE_CMD_EVT 0 op 7E state 0 label 5 ctype 0 0019580000"}},
      {"previous group inquiry", {AVRC_OP_PASS_THRU, AVRC_CMD_SPEC_INQ, {0x7E, 0x00, 0x19, 0x58, 0x00, 0x01}},
       {"AVRC_PassRsp 0 label 5 code 12 op 7E state 0 0019580001"}},
      {"group id 2", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x7E, 0x00, 0x19, 0x58, 0x00, 0x02}},
       {"AVRC_PassRsp 0 label 5 code 10 op 7E state 0 0019580002"}},
      {"other company", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x7E, 0x00, 0xD0, 0x2E, 0x00, 0x00}},
       {"AVRC_PassRsp 0 label 5 code 8 op 7E state 0 00D02E0000"}},
      {"short group", {AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x7E, 0x00, 0x19, 0x58, 0x00}},
       {"AVRC_PassRsp 0 label 5 code 8 op 7E state 0 00195800"}},
      // Metadata answered here.
      {"events", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x01, 0x03}},
       {"AVRC_MsgReq 0 label 5 code 12 1000000F030D0102030405060708090A0B0C0D"}},
      {"companies", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x01, 0x02}},
       {"AVRC_MsgReq 0 label 5 code 12 10000008020200195800D02E"}},
      {"capability 4", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x01, 0x04}},
       {"AVRC_MsgReq 0 label 5 code 10 1000000101"}},
      {"capability with 2 bytes", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x02, 0x03, 0x00}},
       {"AVRC_MsgReq 0 label 5 code 10 1000000103"}},
      {"notify event 14", {AVRC_OP_VENDOR, AVRC_CMD_NOTIF, {0x31, 0x00, 0x00, 0x05, 0x0E, 0, 0, 0, 0}},
       {"AVRC_MsgReq 0 label 5 code 10 3100000101"}},
      {"notify short", {AVRC_OP_VENDOR, AVRC_CMD_NOTIF, {0x31, 0x00, 0x00, 0x01, 0x01}},
       {"AVRC_MsgReq 0 label 5 code 10 3100000103"}},
      {"play status as control", {AVRC_OP_VENDOR, AVRC_CMD_CTRL, {0x30, 0x00, 0x00, 0x00}},
       {"AVRC_MsgReq 0 label 5 code 10 3000000100"}},
      {"not the panel", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x01, 0x03}, AVRC_CO_METADATA, 0x1F},
       {"AVRC_MsgReq 0 label 5 code 8 1000000101"}},
      {"header cut short", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00}}, {"AVRC_MsgReq 0 label 5 code 10 1000000100"}},
      // Metadata for the application.
      {"notify event 1", {AVRC_OP_VENDOR, AVRC_CMD_NOTIF, {0x31, 0x00, 0x00, 0x05, 0x01, 0, 0, 0, 0}},
       {"META_MSG_EVT 0 code 3 company 001958 label 5 310000050100000000"}},
      {"play status", {AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x30, 0x00, 0x00, 0x00}},
       {"META_MSG_EVT 0 code 1 company 001958 label 5 30000000"}},
      {"metadata response", {AVRC_OP_VENDOR, AVRC_RSP_IMPL_STBL, {0x30, 0x00, 0x00, 0x00}},
       {"META_MSG_EVT 0 code 12 company 001958 label 5 30000000"}},
      // Other vendor-dependent messages.
      {"own company command", {AVRC_OP_VENDOR, AVRC_CMD_CTRL, {0x01, 0x02}, 0x00D02E},
       {"VENDOR_CMD_EVT 0 code 0 company 00D02E label 5 0102"}},
      {"own company response", {AVRC_OP_VENDOR, AVRC_RSP_ACCEPT, {0x01}, 0x00D02E},
       {"VENDOR_RSP_EVT 0 code 9 company 00D02E label 5 01"}},
      {"vendor type 5", {AVRC_OP_VENDOR, 5, {0x01}, 0x00D02E}, {}},
  };
  // The search is left running, so the rules are exercised before the peer's records have been
  // read. The Take below throws away the lines of the connection.
  ControllerConnects(kTarget);
  EventLog::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The open search still holds its database buffer, so the count is compared with its value
    // before the message and not with zero. Answer packets, queued events and their payloads must
    // all be back in the pool after each case.
    const int before = BuffersInUse();
    Deliver(c.msg, 5);
    EXPECT_EQ(EventLog::Take(), c.expect);
    EXPECT_EQ(BuffersInUse(), before);
  }
}

TEST_F(AvRcTest, WithoutVendorFeatureVendorCommandsAreNotImplemented) {
  ControllerConnects(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT);
  EventLog::Take();
  Deliver({AVRC_OP_VENDOR, AVRC_CMD_STATUS, {0x10, 0x00, 0x00, 0x01, 0x03}}, 7);
  Deliver({AVRC_OP_VENDOR, AVRC_RSP_ACCEPT, {0x10}}, 8);
  // Without metadata the vendor-unique pass-through is not group navigation.
  Deliver({AVRC_OP_PASS_THRU, AVRC_CMD_CTRL, {0x7E, 0x00, 0x19, 0x58, 0x00, 0x00}}, 9);
  // The refused command is echoed with its company and payload. The vendor response with label 8
  // leaves no line at all, because a response must not be answered and there is no feature to
  // report it under.
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "AVRC_VendorRsp 0 label 7 code 8 company 001958 1000000103",
                                  "AVRC_PassRsp 0 label 9 code 8 op 7E state 0 0019580000",
                              }));
}

TEST_F(AvRcTest, BrowsingMessageGoesToTheApplicationAndIsFreed) {
  ControllerConnects(kTarget | BTA_AV_FEAT_BROWSE);
  EventLog::Take();
  // Counted before the packet is allocated, so the last check covers the packet itself as well as
  // the event made from it.
  const int before = BuffersInUse();
  InBtu([this] {
    auto* p_pkt = static_cast<BT_HDR*>(GKI_getbuf(64));
    p_pkt->offset = 0;
    const UINT8 pdu[] = {0x71, 0x00, 0x01, 0x00};
    p_pkt->len = sizeof(pdu);
    std::memcpy(p_pkt + 1, pdu, sizeof(pdu));
    tAVRC_MSG msg{};
    msg.browse.hdr.ctype = 0;
    msg.browse.hdr.opcode = AVRC_OP_BROWSE;
    // The data pointer leads into the packet, so the packet has to live until the event has been
    // handled. The module shows that it took ownership by clearing p_browse_pkt, and frees the
    // buffer after the application's callback.
    msg.browse.p_browse_data = reinterpret_cast<UINT8*>(p_pkt + 1);
    msg.browse.browse_len = p_pkt->len;
    msg.browse.p_browse_pkt = p_pkt;
    bta_av_rc_msg_cback(acp_, 2, AVRC_OP_BROWSE, &msg);
    // The message took the packet: AVRCP must not free it.
    EXPECT_EQ(msg.browse.p_browse_pkt, nullptr);
  });
  Settle();
  // The company is 000000 because a browsing message carries none; code 0 is the ctype set above.
  EXPECT_EQ(EventLog::Take(), (Lines{"META_MSG_EVT 0 code 0 company 000000 label 2 71000100"}));
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(AvRcTest, CommandTimeoutAndSending) {
  ControllerConnects(kTarget);
  EventLog::Take();
  InBtu([this] { bta_av_rc_ctrl_cback(acp_, AVRC_CMD_TIMEOUT_EVT, 9, const_cast<UINT8*>(kPeer)); });
  OnApp([] {
    BTA_AvRemoteCmd(0, 3, AVRC_ID_PLAY, BTA_AV_STATE_PRESS);
    BTA_AvRemoteCmd(7, 3, AVRC_ID_PLAY, BTA_AV_STATE_PRESS);  // no such block open
  });
  Settle();
  // Only one command goes out. The one for handle 7 ends without a call to AVRCP and without an
  // event.
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "RC_CMD_TOUT_EVT 0 label 9",
                                  "AVRC_PassCmd 0 label 3 op 44 state 0",
                              }));
  // Closing from the application: AVRCP closes, its indication clears the block.
  OnApp([] { BTA_AvCloseRc(0); });
  Settle();
  // There is no RC_CLOSE_EVT, since FakeClose raises no indication; the request alone must not
  // report the channel as closed.
  EXPECT_EQ(EventLog::Take(), (Lines{"AVRC_Close 0"}));
}

// Runs the two steps that bring up AVRCP for a stream on a hand-made control block.
// bta_av_st_rc_timer only arms a 3500 ms timer or leaves it; bta_av_open_rc then searches, closes
// an unwanted channel, waits again or settles a held start. Setting the fields directly reaches
// combinations that would be hard to time with a real stream.
TEST_F(AvRcTest, StreamAsksForAvrcpAfterItOpens) {
  struct Row {
    const char* name;
    bool open_rc;  // bta_av_open_rc (AVRC_TIMER, API_RC_OPEN), else bta_av_st_rc_timer (stream open)
    BOOLEAN use_rc;
    UINT8 role;
    // When a role switch is pending, the AVRCP step is put off by adding 0x40 instead of arming
    // the timer: 0x08 becomes 0x48, and 0x04 becomes 0x44. The held start goes from 0x18 to 0, as
    // its wait is over.
    UINT8 wait;
    UINT8 q_tag;
    // Handle 1 must belong to a real block, which the second bta_av_rc_create below provides. With
    // use_rc set, it means there is nothing left to do; without it, bta_av_open_rc closes the
    // channel.
    UINT8 rc_handle;
    bool search_running;
    UINT8 link_role;
    Lines expect;
    UINT32 timer_ms;  // the AVRCP timer left running, 0 none
    UINT8 wait_after;
  };
  const UINT8 none = BTA_AV_RC_HANDLE_NONE;
  const Row rows[] = {
      {"stream opened", false, TRUE, 0, 0, 0, none, false, BTM_ROLE_MASTER, {}, 3500, 0},
      {"acceptor without use_rc", false, FALSE, BTA_AV_ROLE_AD_ACP, 0, 0, none, false, BTM_ROLE_MASTER, {}, 3500, 0},
      {"initiator without use_rc", false, FALSE, 0, 0, 0, none, false, BTM_ROLE_MASTER, {}, 0, 0},
      {"handle already there", false, TRUE, 0, 0, 0, 1, false, BTM_ROLE_MASTER, {}, 0, 0},
      {"switch pending", false, TRUE, 0, 0x08, 0, none, false, BTM_ROLE_MASTER, {}, 0, 0x48},
      {"timer: search", true, TRUE, 0, 0, 0, none, false, BTM_ROLE_MASTER,
       {"AVRC_FindService 110E peer 11 db 1000 attrs 3"}, 0, 0},
      {"timer: search busy", true, TRUE, 0, 0, 0, none, true, BTM_ROLE_MASTER, {}, 3500, 0},
      {"timer: search busy, switch pending", true, TRUE, 0, 0x04, 0, none, true, BTM_ROLE_MASTER, {}, 0, 0x44},
      {"not wanted", true, FALSE, 0, 0, 0, 1, false, BTM_ROLE_MASTER, {"AVRC_Close 1"}, 0, 0},
      {"held start, still slave", true, TRUE, 0, 0x18, BTA_AV_Q_TAG_START, none, false, BTM_ROLE_SLAVE,
       {"START_EVT h41 status 5 init 1"}, 0, 0},
  };
  // Static because the module's p_scb table and the timer point at it between the separate InBtu
  // calls. It also lets the lambdas use it without capturing it.
  static tBTA_AV_SCB scb;
  OnApp([] { BTA_AvEnable(0, kTarget, OnAv); });
  Settle();
  InBtu([this] {
    // The order fixes the handles: the AVRCP-only acceptor takes 0, so the link's channel is the 1
    // used in the rows.
    acp_ = bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
    bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, 1);  // a link's handle, 1
  });
  EventLog::Take();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    InBtu([&r] {
      // Wiping the block also wipes its timer entry, so the timer must be stopped first; the end
      // of each round sees to that.
      std::memset(&scb, 0, sizeof(scb));
      scb.hndl = 0x41;
      scb.chnl = BTA_AV_CHNL_AUDIO;
      bdaddr_copy(scb.peer_addr, kPeer);
      scb.use_rc = r.use_rc;
      scb.role = r.role;
      scb.wait = r.wait;
      scb.q_tag = r.q_tag;
      scb.rc_handle = r.rc_handle;
      script().role = r.link_role;
      bta_av_cb.p_scb[0] = &scb;
      // A non-zero disc is enough to make a search look busy. No database goes with it, so these
      // rows have nothing to free.
      bta_av_cb.disc = r.search_running ? (BTA_AV_RC_DISC_RC_ONLY | 5) : 0;
      if (r.open_rc) bta_av_open_rc(&scb, nullptr);
      else bta_av_st_rc_timer(&scb, nullptr);
    });
    EXPECT_EQ(EventLog::Take(), r.expect);
    InBtu([&r] {
      // A stopped timer counts as 0. The exact match with 3500 means that no time may pass between
      // arming the timer and this check.
      EXPECT_EQ(scb.timer.in_use != 0 ? bta_sys_get_remaining_ms(&scb.timer) : 0u, r.timer_ms);
      EXPECT_EQ(scb.wait, r.wait_after);
      // rfind with position 0 tests for a prefix. Only the row that really starts a search passes,
      // and this search is never ended, so its database is freed by hand and the pointer cleared.
      if (r.expect.size() == 1 && r.expect[0].rfind("AVRC_FindService", 0) == 0) {
        EXPECT_EQ(bta_av_cb.disc, 1);  // keyed to the stream
        GKI_freebuf(bta_av_cb.p_disc_db);
        bta_av_cb.p_disc_db = nullptr;
      }
      // The timer is stopped and the slot emptied so that neither the next round nor the teardown
      // finds a block that is no real stream.
      bta_av_stop_scb_timer(&scb);
      bta_av_cb.disc = 0;
      bta_av_cb.p_scb[0] = nullptr;
    });
  }
}

}  // namespace
