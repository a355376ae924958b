// GOEP: the records it builds (each attribute's stored bytes), the refusals, the security
// registration with its cut name, the call-in messages' bytes and the status names.
#include <cstring>
#include <string>
#include <vector>

#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/goep/goep_api.h"
#include "tests/stack/sdp/sdp_fixture.h"

namespace {

using sdp_test::Bytes;

// The fixture starts GOEP on top of the SDP fixture, and its two helpers read the SDP database
// directly, so the tests compare what a registration really stored and not just the status it
// returned.
class GoepTest : public sdp_test::SdpFixture {
 protected:
  // The base set-up comes first, so GOEP_Init runs on the state it leaves.
  void SetUp() override {
    SdpFixture::SetUp();
    GOEP_Init();
  }
  // Returns a copy of the value bytes alone, without the attribute id. A missing record and a
  // missing attribute both give an empty result, so absence is checked with Has.
  static Bytes Stored(UINT32 handle, UINT16 attr_id) {
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == nullptr) return {};
    for (int i = 0; i < p_rec->num_attributes; ++i) {
      const tSDP_ATTRIBUTE& a = p_rec->attribute[i];
      if (a.id == attr_id) return Bytes(p_rec->value(a), p_rec->value(a) + a.len);
    }
    return {};
  }
  // Also false when the record itself is missing, so a false result says something about the
  // attribute only once the record is known to exist.
  static bool Has(UINT32 handle, UINT16 attr_id) {
    const tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    for (int i = 0; p_rec != nullptr && i < p_rec->num_attributes; ++i)
      if (p_rec->attribute[i].id == attr_id) return true;
    return false;
  }
};

const UINT16 kClasses[] = {0x1106};  // file transfer

TEST_F(GoepTest, RecordsOverRfcommAndL2capHoldTheirAttributes) {
  const Bytes kBrowse = {0x19, 0x10, 0x02};
  // The bytes 0x11, 0x06 are the profile passed to the registration and 0x01, 0x03 the version
  // 0x0103 of the first two rows; changing a row's version means changing these too.
  const Bytes kProfile = {0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x03};
  // An empty protocols list skips that comparison, so the last row checks only what a missing name
  // and a zero version leave out.
  const struct {
    const char* name;
    bool l2cap;
    const char* service_name;
    UINT16 version;
    Bytes protocols;
  } kRows[] = {
      {"RFCOMM channel 9", false, "OBEX File Transfer", 0x0103,
       {0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x09, 0x35, 0x03, 0x19, 0x00, 0x08}},
      {"L2CAP PSM 0x1005", true, "OBEX File Transfer", 0x0103,
       {0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x03, 0x19, 0x00, 0x08}},
      {"no name, no version", false, "", 0, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    UINT32 record = 0;
    const tGOEP_STATUS status =
        row.l2cap ? GOEP_Register2(row.service_name, &record, 0x1005, 1, kClasses, 0x1106, row.version)
                  : GOEP_Register(row.service_name, &record, 9, 1, kClasses, 0x1106, row.version);
    ASSERT_EQ(status, GOEP_SUCCESS);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(Stored(record, ATTR_ID_SERVICE_CLASS_ID_LIST), (Bytes{0x19, 0x11, 0x06}));
    if (!row.protocols.empty()) EXPECT_EQ(Stored(record, ATTR_ID_PROTOCOL_DESC_LIST), row.protocols);
    EXPECT_EQ(Stored(record, ATTR_ID_BROWSE_GROUP_LIST), kBrowse);
    if (row.service_name[0] != '\0') {
      const std::string n = row.service_name;
      // The stored name includes its terminating zero: "OBEX File Transfer" has 18 characters and
      // is expected as 19 bytes.
      Bytes text(n.begin(), n.end());
      text.push_back(0);
      EXPECT_EQ(Stored(record, ATTR_ID_SERVICE_NAME), text);
    } else {
      EXPECT_FALSE(Has(record, ATTR_ID_SERVICE_NAME));
    }
    if (row.version != 0) EXPECT_EQ(Stored(record, ATTR_ID_BT_PROFILE_DESC_LIST), kProfile);
    else EXPECT_FALSE(Has(record, ATTR_ID_BT_PROFILE_DESC_LIST));
    // The PSM 0x1005 is stored high byte first, and only the L2CAP registration adds this
    // attribute.
    if (row.l2cap) EXPECT_EQ(Stored(record, GOEP_ATTR_L2CAP_PSM), (Bytes{0x10, 0x05}));
    else EXPECT_FALSE(Has(record, GOEP_ATTR_L2CAP_PSM));
    // Each row removes its record, so the next one registers without it in the database.
    SDP_DeleteRecord(record);
  }
}

TEST_F(GoepTest, RefusalsAndTheAdditionalProtocolList) {
  UINT32 record = 0;
  EXPECT_EQ(GOEP_Register("x", nullptr, 9, 1, kClasses, 0x1106, 0x0100), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_Register("x", &record, 0, 1, kClasses, 0x1106, 0x0100), GOEP_INVALID_PARAM);
  EXPECT_EQ(GOEP_Register2("x", &record, 0x1002, 1, kClasses, 0x1106, 0x0100), GOEP_INVALID_PARAM);  // even
  // 0x1101 is odd as a PSM must be, but the lowest bit of its upper byte has to be clear and 0x11
  // has it set; 0x1005 meets both rules.
  EXPECT_EQ(GOEP_Register2("x", &record, 0x1101, 1, kClasses, 0x1106, 0x0100), GOEP_INVALID_PARAM);
  // The refusals must leave the caller's handle untouched.
  EXPECT_EQ(record, 0u);
  EXPECT_EQ(GOEP_AddProtoLists(0, 9), GOEP_INVALID_PARAM);
  ASSERT_EQ(GOEP_Register("x", &record, 9, 1, kClasses, 0x1106, 0x0100), GOEP_SUCCESS);
  // The record is valid here, so only the zero channel can cause the refusal.
  EXPECT_EQ(GOEP_AddProtoLists(record, 0), GOEP_INVALID_PARAM);
  ASSERT_EQ(GOEP_AddProtoLists(record, 12), GOEP_SUCCESS);
  // The channel in this list is the 12 (0x0C) passed to GOEP_AddProtoLists, not the 9 of the
  // registration. The outer length 0x11 covers the 17 bytes after it: 5 for L2CAP, 7 for RFCOMM
  // and 5 for OBEX.
  EXPECT_EQ(Stored(record, ATTR_ID_ADDITION_PROTO_DESC_LISTS),
            (Bytes{0x35, 0x11, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x0C, 0x35, 0x03,
                   0x19, 0x00, 0x08}));
  SDP_DeleteRecord(record);
  // A record that cannot be completed is not left behind.
  record = 0;
  // A class count of 1 with no class array is answered with GOEP_ERROR, not GOEP_INVALID_PARAM.
  EXPECT_EQ(GOEP_Register("x", &record, 9, 1, nullptr, 0x1106, 0x0100), GOEP_ERROR);
  EXPECT_EQ(record, 0u);
  UINT32 next = 0;
  ASSERT_EQ(GOEP_Register("y", &next, 9, 1, kClasses, 0x1106, 0x0100), GOEP_SUCCESS);
  // This relies on handles rising by one: the failed registration would have used the handle just
  // before this one.
  EXPECT_EQ(sdp_db_find_record(next - 1), nullptr);  // the failed one was deleted
  SDP_DeleteRecord(next);
}

TEST_F(GoepTest, SecurityRegistersTheFirst21CharactersOnTheChannel) {
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(GOEP_SetSecurityLevel(FALSE, name30.c_str(), 23, BTM_SEC_IN_AUTHENTICATE, 7));
  // The 30-character name is cut after 21, which is A to U.
  EXPECT_NE(Trace().find("name 'ABCDEFGHIJKLMNOPQRSTU';"), std::string::npos);
  const tBTM_SEC_SERV_REC* p_found = nullptr;
  // The test on the flags skips entries that carry the service id but hold no security
  // requirement.
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec)
    if (r.service_id == 23 && r.security_flags != 0) p_found = &r;
  ASSERT_NE(p_found, nullptr);
  // PSM 3 and protocol id 3 both mean RFCOMM, and the 7 below is the channel passed in.
  EXPECT_EQ(p_found->psm, 3);
  EXPECT_EQ(p_found->mx_proto_id, 3u);
  EXPECT_EQ(p_found->term_mx_chan_id, 7u);
  // The name the record keeps starts with those characters (it keeps as many as it holds).
  EXPECT_EQ(std::string(p_found->term_service_name), name30.substr(0, std::strlen(p_found->term_service_name)));
  // A null name is accepted and registered as an empty one.
  EXPECT_TRUE(GOEP_SetSecurityLevel(TRUE, nullptr, 24, BTM_SEC_OUT_AUTHENTICATE, 8));
  EXPECT_NE(Trace().find("name ''; service 24"), std::string::npos);
}

// Holds the bare pointer without owning the buffer; the test that posted the message frees it.
struct Posted {
  UINT8 task, mbox;
  void* msg;
};
// Kept at namespace scope because Post is installed as a plain function and has no argument for a
// context.
std::vector<Posted> g_posted;
void Post(UINT8 task, UINT8 mbox, void* msg) { g_posted.push_back({task, mbox, msg}); }

TEST_F(GoepTest, CallInMessagesCarryTheirFieldsInOrder) {
  g_posted.clear();
  goep_send_msg = Post;
  // The arguments have differing bytes, so swapped or shortened fields would show up in the checks
  // below.
  void* p = GOEP_ReadRsp(0x01020304, 0x0506, 0x0708, 0x4321);
  // The real sender goes back before the first assertion, since a failing ASSERT returns at once
  // and would leave Post installed for later tests.
  goep_send_msg = GKI_send_msg;
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].task, BTU_TASK);
  EXPECT_EQ(g_posted[0].mbox, 0);
  auto* p_msg = static_cast<BT_HDR*>(g_posted[0].msg);
  // The pointer handed back is the posted buffer itself, so it can be read both as a BT_HDR and as
  // the response type.
  ASSERT_EQ(p_msg, p);
  EXPECT_EQ(p_msg->event, 0x4321);
  EXPECT_EQ(p_msg->len, 0);
  EXPECT_EQ(p_msg->offset, 0);
  const auto* p_rsp = static_cast<tGOEP_READ_RSP*>(p);
  EXPECT_EQ(p_rsp->fd, 0x01020304u);
  EXPECT_EQ(p_rsp->status, 0x0506);
  EXPECT_EQ(p_rsp->bytes_read, 0x0708);
  GKI_freebuf(p_msg);
  goep_send_msg = Post;
  GOEP_SendMsg(nullptr);  // nothing posted
  goep_send_msg = GKI_send_msg;
  // Still the one message from GOEP_ReadRsp.
  EXPECT_EQ(g_posted.size(), 1u);
  void* p_buf = GKI_getbuf(16);
  // Takes the pointer's address so that it can clear it; the second call then gets a null pointer
  // and has to cope with it.
  GOEP_FreeBuf(&p_buf);
  EXPECT_EQ(p_buf, nullptr);
  GOEP_FreeBuf(&p_buf);
}

TEST(GoepNamesTest, StatusNames) {
  EXPECT_STREQ(GOEP_ErrorName(GOEP_SUCCESS), "GOEP_SUCCESS (0x00)");
  EXPECT_STREQ(GOEP_ErrorName(GOEP_ERROR), "GOEP_ERROR (0x01)");
  EXPECT_STREQ(GOEP_ErrorName(GOEP_RESOURCES), "GOEP_RESOURCES (0x02)");
  EXPECT_STREQ(GOEP_ErrorName(GOEP_INVALID_PARAM), "GOEP_INVALID_PARAM (0x03)");
  // The named codes run from 0 to 3, so 7 takes the fallback text.
  EXPECT_STREQ(GOEP_ErrorName(7), "UNKNOWN GOEP ERROR");
}

}  // namespace
