// ACL link records: largest payload by packet types, server channel numbers, paging one at a time.
#include <functional>

#include "acl_fixture.h"

namespace l2c_test {
namespace {

TEST_F(BtmAclTest, LargestPayloadByPacketTypes) {
  ConnectLink();
  tACL_CONN* p = btm_bda_to_acl(kPeer, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    UINT16 mask;
    UINT16 size;
  } cases[] = {
      {"all types", 0xCC18, 672},  // 1021 cut to the controller's data size
      {"DH5 and DM5 only, EDR excluded", 0xC000 | 0x3306, 339},
      {"DH5 tested before 2-DH3", 0x8000 | 0x3206, 339},
      {"2-DH3 without DH5", 0x4000 | 0x3206, 367},
      {"DH3 only, EDR excluded", 0x0800 | 0x3306, 183},
      {"DM1 only", 0x0008 | 0x3306, 17},
      {"nothing", 0, 0},
  };
  for (const Case& c : cases) {
    p->pkt_types_mask = c.mask;
    EXPECT_EQ(btm_get_max_packet_size(kPeer), c.size) << c.name;
  }
}

TEST_F(BtmAclTest, ServerChannelNumbers) {
  EXPECT_FALSE(BTM_FreeSCN(0));
  EXPECT_FALSE(BTM_FreeSCN(32));
  for (UINT8 i = 1; i <= BTM_MAX_SCN; ++i) EXPECT_EQ(BTM_AllocateSCN(), i);
  EXPECT_EQ(BTM_AllocateSCN(), 0);
  EXPECT_TRUE(BTM_FreeSCN(5));
  EXPECT_EQ(BTM_AllocateSCN(), 5);
}

// Both ways of paging share one slot, and each way a page can end frees it for the next one. A
// second page to another device waits until then, with nothing but the controller's answer in
// between (no link has to go down).
TEST_F(BtmAclTest, SecondPageGoesWhenTheFirstEnds) {
  const BD_ADDR a = {1, 1, 1, 1, 1, 1};
  const BD_ADDR b = {2, 2, 2, 2, 2, 2};
  const BD_ADDR other = {3, 3, 3, 3, 3, 3};
  struct Case {
    const char* name;
    bool first_is_name_request;
    std::function<void()> end_first_page;
  } cases[] = {
      {"connection complete", false, [&] { Event(0x03, ConnComplete(0x00, a)); }},
      {"page time-out", false, [&] { Event(0x03, ConnComplete(0x04, a)); }},
      {"create connection refused", false, [&] { Event(0x0F, CmdStatus(0x0C, 0x0405)); }},
      {"name request complete", true, [&] { Event(0x07, NameComplete(0x00, a)); }},
      {"name request failed", true, [&] { Event(0x07, NameComplete(0x04, a)); }},
      {"name request refused", true, [&] { Event(0x0F, CmdStatus(0x0C, 0x0419)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btu_hcif_flush_cmd_queue();
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    btm_acl_reset_paging();
    SentLog().clear();
    if (c.first_is_name_request)
      ASSERT_TRUE(btsnd_hcic_rmt_name_req(a, 1, 0, 0));
    else
      ASSERT_TRUE(btsnd_hcic_create_conn(a, 0xCC18, 1, 0, 0, 0));
    ASSERT_TRUE(btsnd_hcic_create_conn(b, 0xCC18, 1, 0, 0, 0));
    EXPECT_EQ(SentCmds(0x0405).size(), c.first_is_name_request ? 0u : 1u);
    EXPECT_EQ(btm_acl_cb.page_queue.count, 1);

    // An incoming connection from a third device is not the end of our page.
    Event(0x03, ConnComplete(0x00, other));
    EXPECT_EQ(btm_acl_cb.page_queue.count, 1);

    c.end_first_page();
    const auto pages = SentCmds(0x0405);
    ASSERT_EQ(pages.size(), c.first_is_name_request ? 1u : 2u);
    EXPECT_EQ(pages.back().bytes[3], 2);
    EXPECT_EQ(bdaddr_cmp(btm_acl_cb.connecting_bda, b), 0);
    EXPECT_TRUE(btm_acl_cb.paging);

    // The second page ends with an empty queue: paging is over.
    Event(0x03, ConnComplete(0x04, b));
    EXPECT_FALSE(btm_acl_cb.paging);
  }
}

TEST_F(BtmAclTest, LinkUpAndDownReported) {
  static int ups = 0, downs = 0;
  ups = downs = 0;
  BTM_AclRegisterForChanges([](const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN is_new,
                               UINT16, UINT8) { (is_new ? ups : downs)++; });
  ConnectLink();
  // Remote features page 0 without extended features: set-up completes.
  Bytes evt = {0x00};
  Put16(evt, kHandle);
  evt.insert(evt.end(), {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x03});
  btm_read_remote_features_complete(evt.data(), static_cast<UINT16>(evt.size()));
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(BTM_GetNumAclLinks(), 1);
  l2c_link_hci_disc_comp(kHandle, 0x13);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(BTM_GetNumAclLinks(), 0);
}

// The reason of the last disconnection, as the controller's Disconnection Complete gave it.
TEST_F(BtmAclTest, LastDisconnectionReasonIsKept) {
  for (const UINT8 reason : {UINT8{0x08}, UINT8{0x13}, UINT8{0x16}, UINT8{0x3D}}) {
    ConnectLink();
    Event(0x05, {0x00, static_cast<UINT8>(kHandle), static_cast<UINT8>(kHandle >> 8), reason});
    EXPECT_EQ(BTM_GetNumAclLinks(), 0);
    EXPECT_EQ(btm_get_acl_disc_reason_code(), reason);
  }
}

// A peer with extended features whose page 1 cannot be read: the stored pages stay as they were
// (page 0 only) and the link still comes up.
TEST_F(BtmAclTest, FailedExtendedFeaturesReadKeepsPageZeroAndBringsTheLinkUp) {
  static int ups = 0;
  ups = 0;
  BTM_AclRegisterForChanges([](const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN is_new,
                               UINT16, UINT8) { ups += is_new ? 1 : 0; });
  btm_acl_seams.btm_local_supported_cmds = [] {
    static UINT8 cmds[64] = {};
    cmds[2] = 0x40;  // Read Remote Extended Features
    return static_cast<const UINT8*>(cmds);
  };
  ConnectLink();
  const Bytes page0 = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83};  // extended features bit
  Bytes evt = {0x00, static_cast<UINT8>(kHandle), 0x00};
  evt.insert(evt.end(), page0.begin(), page0.end());
  Event(0x0B, evt);
  ASSERT_EQ(SentCmds(0x041C).size(), 1u);
  EXPECT_EQ(ups, 0);

  // Status 0x1A (unsupported remote feature) with bytes where page 1 would be.
  Event(0x23, {0x1A, static_cast<UINT8>(kHandle), 0x00, 0x01, 0x02, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(SentCmds(0x041C).size(), 1u);
  EXPECT_EQ(BTM_ReadNumberRemoteFeaturesPages(kPeer), 1);
  EXPECT_EQ(Bytes(BTM_ReadRemoteFeatures(kPeer), BTM_ReadRemoteFeatures(kPeer) + 8), page0);
  EXPECT_EQ(Bytes(BTM_ReadRemoteExtendedFeatures(kPeer, 1), BTM_ReadRemoteExtendedFeatures(kPeer, 1) + 8),
            Bytes(8, 0));
}

}  // namespace
}  // namespace l2c_test
