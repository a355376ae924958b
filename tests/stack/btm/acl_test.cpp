// ACL link records: largest payload by packet types, server channel numbers, paging one at a time.
#include "../l2cap/l2c_fixture.h"

namespace l2c_test {
namespace {

class BtmAclTest : public L2capFixture {};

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

TEST_F(BtmAclTest, SecondPageWaitsForTheFirstConnection) {
  const BD_ADDR a = {1, 1, 1, 1, 1, 1};
  const BD_ADDR b = {2, 2, 2, 2, 2, 2};
  ASSERT_TRUE(btsnd_hcic_create_conn(a, 0xCC18, 1, 0, 0, 0));
  ASSERT_TRUE(btsnd_hcic_create_conn(b, 0xCC18, 1, 0, 0, 0));
  EXPECT_EQ(SentCmds(0x0405).size(), 1u);
  EXPECT_EQ(btm_acl_cb.page_queue.count, 1);
  btm_acl_resubmit_page();
  const auto pages = SentCmds(0x0405);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].bytes[3], 2);
  EXPECT_EQ(bdaddr_cmp(btm_acl_cb.connecting_bda, b), 0);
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

}  // namespace
}  // namespace l2c_test
