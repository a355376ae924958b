// Registration rules, PSM allocation, channel blocks and link settings of the L2CAP API.
#include "l2c_fixture.h"

namespace l2c_test {
namespace {

class L2capApiTest : public L2capFixture {};

// The echo test takes its buffer from this GKI pool and counts the free buffers of the same pool,
// so a leaked buffer shows up as one fewer.
constexpr UINT8 L2CAP_ECHO_POOL = 2;

constexpr UINT16 kWriteAutoFlushTimeout = 0x0C28;

// The rows share one registration table and run in order: 0x1003 without a connect indication gets
// 0x1002 first, so the same request again must move on to 0x1004. An expected value of 0 means the
// registration is refused.
TEST_F(L2capApiTest, RegistrationRules) {
  const L2C_REG_CBACKS server = RecordingCallbacks(true);
  const L2C_REG_CBACKS client = RecordingCallbacks(false);
  L2C_REG_CBACKS missing = server;
  missing.pL2CA_DataInd_Cb = nullptr;
  struct Case {
    const char* name;
    UINT16 psm;
    const L2C_REG_CBACKS* cb;
    UINT16 expected;
  } cases[] = {
      {"outgoing-only dynamic PSM gets the first virtual PSM", 0x1003, &client, 0x1002},
      {"a second one gets the next virtual PSM", 0x1003, &client, 0x1004},
      {"a server keeps its PSM", 0x1003, &server, 0x1003},
      {"even PSM", 0x1002, &server, 0},
      {"bit 8 set", 0x0101, &server, 0},
      {"required callback missing", 0x0001, &missing, 0},
      {"fixed PSM without connect indication stays itself", 0x0019, &client, 0x0019},
  };
  for (const Case& c : cases) EXPECT_EQ(L2CA_Register(c.psm, c.cb), c.expected) << c.name;
  // Outgoing connections still ask the peer for the real PSM.
  EXPECT_EQ(l2cu_find_rcb_by_psm(0x1002)->real_psm, 0x1003);
}

TEST_F(L2capApiTest, OutgoingOnlyUserConnectsWithRealPsm) {
  const L2C_REG_CBACKS client = RecordingCallbacks(false);
  const UINT16 vpsm = L2CA_Register(0x1003, &client);
  ConnectLink();
  AnswerInfoReq();
  SentLog().clear();
  const UINT16 lcid = L2CA_ConnectReq(vpsm, kPeer);
  ASSERT_EQ(lcid, 0x0040);
  const auto sigs = SentSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, L2CAP_CMD_CONN_REQ);
  // The connection request carries the PSM in its first two bytes and our channel ID in the next
  // two. The peer must see 0x1003 there, not the virtual PSM the caller passed in.
  EXPECT_EQ(U16(sigs[0].data, 0), 0x1003);
  EXPECT_EQ(U16(sigs[0].data, 2), lcid);
}

// dyn_psm holds the last PSM handed out, and the search goes up in steps of two. After 0x10FF
// comes 0x1101, which has bit 8 set, so the next valid value is 0x1201. After 0xFEFF no valid
// value is left, and the search wraps to 0x1001.
TEST_F(L2capApiTest, AllocatePsm) {
  struct Case {
    UINT16 last;
    UINT16 expected;
  } cases[] = {{0x0FFF, 0x1001}, {0x10FD, 0x10FF}, {0x10FF, 0x1201}, {0xFEFD, 0xFEFF}, {0xFEFF, 0x1001}};
  for (const Case& c : cases) {
    l2cb.dyn_psm = c.last;
    EXPECT_EQ(L2CA_AllocatePSM(), c.expected) << std::hex << c.last;
  }
  // Steps of two from here give 0x5ADF and then 0x5AE1, so the second call is the first that could
  // land in the excluded range.
  l2cb.dyn_psm = 0x5ADD;
  for (int i = 0; i < 4; ++i) {
    const UINT16 psm = L2CA_AllocatePSM();
    EXPECT_FALSE(psm >= 0x5AE1 && psm <= 0x5AFF) << std::hex << psm;
  }
  // A registered PSM is never handed out.
  const L2C_REG_CBACKS server = RecordingCallbacks(true);
  ASSERT_EQ(L2CA_Register(0x1001, &server), 0x1001);
  l2cb.dyn_psm = 0x0FFF;
  EXPECT_EQ(L2CA_AllocatePSM(), 0x1003);
}

TEST_F(L2capApiTest, TwentyOneChannelsAndFreeListOrder) {
  const L2C_REG_CBACKS server = RecordingCallbacks(true);
  const UINT16 psm = L2CA_Register(0x1001, &server);
  ConnectLink();
  AnswerInfoReq();
  std::vector<UINT16> cids;
  for (int i = 0; i < MAX_L2CAP_CHANNELS; ++i) cids.push_back(L2CA_ConnectReq(psm, kPeer));
  for (int i = 0; i < MAX_L2CAP_CHANNELS; ++i) EXPECT_EQ(cids[i], 0x40 + i);
  EXPECT_EQ(L2CA_ConnectReq(psm, kPeer), 0) << "21st channel block";
  // Released blocks go to the tail: the next channel takes the one free for longest.
  EXPECT_TRUE(L2CA_DisconnectReq(0x45));  // no connection response yet: released silently
  // The order of the two releases matters: 0x45 goes first although it is the higher number, so
  // neither a lowest-free nor a last-released-first policy would pass the checks below.
  EXPECT_TRUE(L2CA_DisconnectReq(0x42));
  EXPECT_TRUE(TheCalls().disc_ind.empty());
  EXPECT_EQ(L2CA_ConnectReq(psm, kPeer), 0x45);
  EXPECT_EQ(L2CA_ConnectReq(psm, kPeer), 0x42);
  EXPECT_EQ(L2CA_ConnectReq(psm, kPeer), 0);
}

TEST_F(L2capApiTest, FlushTimeout) {
  ConnectLink();
  SentLog().clear();
  EXPECT_TRUE(L2CA_SetFlushTimeout(kPeer, 1279));
  auto cmds = SentCmds(kWriteAutoFlushTimeout);
  ASSERT_EQ(cmds.size(), 1u);
  // The time-out goes out in slots of 0.625 ms, rounded up: 1279 ms is 2046.4 slots, so 2047, the
  // largest value HCI allows. 1280 ms would need 2048 and is refused. The value sits at byte 5,
  // after the opcode, the length and the handle.
  EXPECT_EQ(U16(cmds[0].bytes, 5), 2047);
  EXPECT_FALSE(L2CA_SetFlushTimeout(kPeer, 1280));
  EXPECT_TRUE(L2CA_SetFlushTimeout(kPeer, 0));  // no automatic flush: HCI value 0
  cmds = SentCmds(kWriteAutoFlushTimeout);
  // The log was not cleared, so two commands in total also show that the refused 1280 sent
  // nothing.
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(U16(cmds[1].bytes, 5), 0);
  const BD_ADDR other = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(L2CA_SetFlushTimeout(other, 100));
}

TEST_F(L2capApiTest, DesiredRole) {
  EXPECT_EQ(L2CA_SetDesireRole(0x40), HCI_ROLE_MASTER);
  EXPECT_TRUE(l2cb.disallow_switch);
  EXPECT_EQ(L2CA_SetDesireRole(1), HCI_ROLE_SLAVE);
  // 0x80 follows the request for slave and still returns slave, while it lifts the ban on role
  // switches that 0x40 set.
  EXPECT_EQ(L2CA_SetDesireRole(0x80), HCI_ROLE_SLAVE);
  EXPECT_FALSE(l2cb.disallow_switch);
}

// L2CA_Echo sends nothing, so it does not claim to have started anything; the buffer handed to it
// is freed all the same.
TEST_F(L2capApiTest, EchoIsNotStartedAndItsBufferIsFreed) {
  ConnectLink();
  SentLog().clear();
  // Counted before the buffer is taken, so an equal count at the end means the buffer went back to
  // the pool.
  const UINT16 free_before = GKI_poolfreecount(L2CAP_ECHO_POOL);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_ECHO_POOL));
  ASSERT_NE(p_buf, nullptr);
  p_buf->offset = 0;
  p_buf->len = 0;
  // The call takes ownership of the buffer even though it returns false, so the caller must not
  // free it again.
  EXPECT_FALSE(L2CA_Echo(kPeer, p_buf, nullptr));
  EXPECT_EQ(GKI_poolfreecount(L2CAP_ECHO_POOL), free_before);
  EXPECT_TRUE(SentLog().empty());
}

}  // namespace
}  // namespace l2c_test
