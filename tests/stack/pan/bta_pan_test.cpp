// The BTA PAN call-ins and actions on the running stack (BtaFixture): the call-ins' messages are
// taken where the BTU task hands its BTA mailbox on, the actions run on a control block the test
// fills, and the call-outs and system-manager reports are recorded at their seams.
#include <cstring>
#include <string>
#include <vector>

#include "stack/pan/bta_pan.h"
#include "stack/pan/pan_api.h"
#include "tests/support/bta_fixture.h"

namespace {

const BD_ADDR kA = {0x00, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A};
const BD_ADDR kB = {0x00, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
constexpr UINT16 kPayloadOffset = 16 + 13;  // the data parameters, then room for the headers below

struct Posted {
  UINT16 event;
  UINT16 handle;
  std::vector<UINT8> body;  // what follows the header, up to the first 16 octets
};

// Shared with the BTU task: read under the stack lock or once it has settled.
struct Record {
  std::vector<Posted> posted;
  std::vector<std::string> calls;  // call-outs, system reports and user events, in order
};
Record& R() {
  static Record r;
  return r;
}
tBTU_BUF_FN* g_next_sys_event = nullptr;

void TakePan(BT_HDR* p_msg) {
  if ((p_msg->event >> 8) != BTA_PAN_SYS_ID) {
    g_next_sys_event(p_msg);
    return;
  }
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1);
  R().posted.push_back({p_msg->event, p_msg->layer_specific, std::vector<UINT8>(p, p + 16)});
  GKI_freebuf(p_msg);
}

BT_HDR* DataBuf(const BD_ADDR src, const BD_ADDR dst, UINT16 protocol, const char* text) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(3));
  std::memset(p_buf, 0, sizeof(tBTA_PAN_DATA_PARAMS));
  auto* p = reinterpret_cast<tBTA_PAN_DATA_PARAMS*>(p_buf);
  std::memcpy(p->src, src, BD_ADDR_LEN);
  std::memcpy(p->dst, dst, BD_ADDR_LEN);
  p->protocol = protocol;
  p_buf->offset = kPayloadOffset;
  p_buf->len = static_cast<UINT16>(std::strlen(text));
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, text, p_buf->len);
  return p_buf;
}

class BtaPanTest : public btatest::BtaFixture {
 protected:
  void SetUp() override {
    BtaFixture::SetUp();
    R() = {};
    OnApp([] {
      g_next_sys_event = btu_seams.bta_sys_event;
      btu_seams.bta_sys_event = TakePan;
      bta_pan_cb = {};
      bta_pan_cb.p_cback = [](UINT8 event, void* p_data) {
        if (event == BTA_PAN_OPEN_EVT) {
          const auto* o = static_cast<const tBTA_PAN_OPEN*>(p_data);
          R().calls.push_back("user open " + std::to_string(o->handle) + " " + std::to_string(o->local_role) + "/" +
                              std::to_string(o->peer_role) + " status " + std::to_string(o->status));
        } else {
          R().calls.push_back("user " + std::to_string(event) + " " +
                              std::to_string(*static_cast<const UINT16*>(p_data)));
        }
      };
      bta_pan_seams.co_open = [](UINT16 h, UINT8 app, UINT8 local, UINT8 peer, const BD_ADDR) {
        R().calls.push_back("co_open " + std::to_string(h) + " " + std::to_string(app) + " " +
                            std::to_string(local) + "/" + std::to_string(peer));
      };
      bta_pan_seams.co_tx_path = [](UINT16 h, UINT8) { R().calls.push_back("co_tx_path " + std::to_string(h)); };
      bta_pan_seams.co_rx_path = [](UINT16 h, UINT8) { R().calls.push_back("co_rx_path " + std::to_string(h)); };
      bta_pan_seams.co_tx_writebuf = [](UINT16 h, UINT8, const BD_ADDR src, const BD_ADDR, UINT16 protocol,
                                        BT_HDR* p_buf, BOOLEAN, BOOLEAN) {
        const char* p = reinterpret_cast<const char*>(p_buf + 1) + p_buf->offset;
        R().calls.push_back("co_tx_writebuf " + std::to_string(h) + " " + std::to_string(src[1]) + " " +
                            std::to_string(protocol) + " " + std::string(p, p_buf->len));
        GKI_freebuf(p_buf);
      };
      bta_pan_seams.sys_conn_open = [](UINT8 id, UINT8 app, const BD_ADDR) {
        R().calls.push_back("sys open " + std::to_string(id) + " " + std::to_string(app));
      };
      bta_pan_seams.sys_conn_close = [](UINT8 id, UINT8 app, const BD_ADDR) {
        R().calls.push_back("sys close " + std::to_string(id) + " " + std::to_string(app));
      };
    });
    // The start returns once the controller is up, with the stack still at work on it: the
    // buffers it keeps are counted once it has come to rest, whatever the machine's load.
    Settle();
    baseline_ = BuffersInUse();
  }
  void TearDown() override {
    OnApp([] {
      for (tBTA_PAN_SCB& s : bta_pan_cb.scb)
        if (s.in_use) bta_pan_scb_dealloc(&s);
      btu_seams.bta_sys_event = g_next_sys_event;
      bta_pan_seams_reset();
    });
    BtaFixture::TearDown();
  }

  static tBTA_PAN_SCB* Scb(UINT16 handle, UINT8 data_path, UINT8 q_level = 10) {
    tBTA_PAN_SCB& s = bta_pan_cb.scb[1];
    s = {};
    GKI_init_queue(&s.data_queue);
    s.in_use = TRUE;
    s.handle = handle;
    s.app_id = 9;
    s.local_role = PAN_ROLE_NAP_SERVER;
    s.peer_role = PAN_ROLE_CLIENT;
    s.data_path = data_path;
    s.q_level = q_level;
    s.app_flow_enable = TRUE;
    std::memcpy(s.bd_addr, kA, BD_ADDR_LEN);
    return &s;
  }

  int baseline_ = 0;
};

TEST_F(BtaPanTest, CallInsPostModule0DMessagesWithTheHandle) {
  OnApp([] {
    bta_pan_ci_tx_ready(5);
    bta_pan_ci_rx_ready(6);
    bta_pan_ci_tx_flow(7, TRUE);
    bta_pan_ci_rx_writebuf(8, kA, kB, 0x86DD, DataBuf(kA, kA, 0, "x"), TRUE);
  });
  Settle();
  std::vector<Posted> posted;
  OnApp([&] { posted = R().posted; });
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].event, BTA_PAN_CI_TX_READY_EVT);
  EXPECT_EQ(posted[0].handle, 5);
  EXPECT_EQ(posted[1].event, BTA_PAN_CI_RX_READY_EVT);
  EXPECT_EQ(posted[1].handle, 6);
  EXPECT_EQ(posted[2].event, BTA_PAN_CI_TX_FLOW_EVT);
  EXPECT_EQ(posted[2].handle, 7);
  EXPECT_EQ(posted[2].body[0], TRUE);
  // The written buffer: the second address in its source field, the first in its destination.
  EXPECT_EQ(posted[3].event, BTA_PAN_CI_RX_WRITEBUF_EVT);
  EXPECT_EQ(posted[3].handle, 8);
  EXPECT_EQ(std::vector<UINT8>(posted[3].body.begin(), posted[3].body.begin() + 6), std::vector<UINT8>(kB, kB + 6));
  EXPECT_EQ(std::vector<UINT8>(posted[3].body.begin() + 6, posted[3].body.begin() + 12), std::vector<UINT8>(kA, kA + 6));
  EXPECT_EQ(posted[3].body[12] | (posted[3].body[13] << 8), 0x86DD);
  EXPECT_EQ(posted[3].body[14], TRUE);
  EXPECT_EQ(BuffersInUse(), baseline_);
}

TEST_F(BtaPanTest, ReadbufTakesTheQueueInOrder) {
  OnApp([] {
    tBTA_PAN_SCB* p_scb = Scb(3, BTA_PAN_RX_PUSH | BTA_PAN_TX_PULL);
    GKI_enqueue(&p_scb->data_queue, DataBuf(kB, kA, 0x0800, "one"));
    GKI_enqueue(&p_scb->data_queue, DataBuf(kA, kB, 0x0806, "two"));
  });
  OnApp([] {
    BD_ADDR src, dst;
    UINT16 protocol = 0;
    BOOLEAN ext = TRUE, forward = TRUE;
    BT_HDR* p_buf = bta_pan_ci_readbuf(3, src, dst, &protocol, &ext, &forward);
    ASSERT_NE(p_buf, nullptr);
    EXPECT_EQ(src[1], kB[1]);
    EXPECT_EQ(dst[1], kA[1]);
    EXPECT_EQ(protocol, 0x0800);
    EXPECT_EQ(ext, FALSE);
    GKI_freebuf(p_buf);
    p_buf = bta_pan_ci_readbuf(3, src, dst, &protocol, &ext, &forward);
    ASSERT_NE(p_buf, nullptr);
    EXPECT_EQ(protocol, 0x0806);
    GKI_freebuf(p_buf);
    EXPECT_EQ(bta_pan_ci_readbuf(3, src, dst, &protocol, &ext, &forward), nullptr);
    EXPECT_EQ(bta_pan_ci_readbuf(4, src, dst, &protocol, &ext, &forward), nullptr);  // no such handle
  });
  EXPECT_EQ(BuffersInUse(), baseline_);
}

TEST_F(BtaPanTest, OpenAndCloseReachTheCallOutTheSystemManagerAndTheUser) {
  OnApp([] {
    tBTA_PAN_SCB* p_scb = Scb(2, BTA_PAN_RX_PUSH | BTA_PAN_TX_PUSH);
    p_scb->app_flow_enable = FALSE;
    tBTA_PAN_CONN conn{};
    conn.handle = 2;
    conn.result = 0;
    bta_pan_conn_open(p_scb, &conn.hdr);
    EXPECT_TRUE(p_scb->app_flow_enable);
    EXPECT_TRUE(p_scb->pan_flow_enable);
    GKI_enqueue(&p_scb->data_queue, DataBuf(kB, kA, 0x0800, "queued"));
    bta_pan_conn_close(p_scb, &conn.hdr);
    EXPECT_FALSE(p_scb->in_use);
    // A failed open frees the block and tells the user so.
    p_scb = Scb(4, BTA_PAN_RX_PUSH | BTA_PAN_TX_PUSH);
    conn.result = 5;
    bta_pan_conn_open(p_scb, &conn.hdr);
    EXPECT_FALSE(p_scb->in_use);
  });
  std::vector<std::string> calls;
  OnApp([&] { calls = R().calls; });
  EXPECT_EQ(calls, (std::vector<std::string>{"co_open 2 9 4/1", "sys open 13 9", "user open 2 4/1 status 0",
                                             "sys close 13 9", "user 4 2", "user open 4 4/1 status 1"}));
  EXPECT_EQ(BuffersInUse(), baseline_);
}

TEST_F(BtaPanTest, TransmitPathPushesOneBufferATurnAndKeepsTheQueueLevel) {
  OnApp([] {
    tBTA_PAN_SCB* p_scb = Scb(2, BTA_PAN_RX_PUSH | BTA_PAN_TX_PUSH, 1);
    for (const char* text : {"a", "b", "c"}) GKI_enqueue(&p_scb->data_queue, DataBuf(kB, kA, 0x0800, text));
    bta_pan_tx_path(p_scb, nullptr);
    // One went to the call-out, the oldest of the rest was dropped for the level, one waits.
    EXPECT_EQ(p_scb->data_queue.count, 1);
    // Flow off: nothing moves.
    tBTA_PAN_CI_TX_FLOW flow{};
    flow.enable = FALSE;
    bta_pan_tx_flow(p_scb, &flow.hdr);
    bta_pan_tx_path(p_scb, nullptr);
    EXPECT_EQ(p_scb->data_queue.count, 1);
    // In pull mode the call-out is told and the queue cut to its level.
    p_scb->data_path = BTA_PAN_RX_PULL | BTA_PAN_TX_PULL;
    p_scb->q_level = 0;
    bta_pan_tx_path(p_scb, nullptr);
    EXPECT_EQ(p_scb->data_queue.count, 0);
    // The receive path in pull mode waits for an open connection (there is none).
    bta_pan_rx_path(p_scb, nullptr);
    // Writing in pull mode has no taker: the buffer is freed; in push mode PAN gets it (and,
    // with no connection, frees it).
    bta_pan_write_buf(p_scb, DataBuf(kA, kB, 0x0800, "w"));
    p_scb->data_path = BTA_PAN_RX_PUSH | BTA_PAN_TX_PULL;
    bta_pan_write_buf(p_scb, DataBuf(kA, kB, 0x0800, "w"));
    bta_pan_free_buf(p_scb, DataBuf(kA, kB, 0x0800, "f"));
    bta_pan_api_close(p_scb, nullptr);
  });
  Settle();
  std::vector<std::string> calls;
  std::vector<Posted> posted;
  OnApp([&] {
    calls = R().calls;
    posted = R().posted;
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"co_tx_writebuf 2 11 2048 a", "co_tx_path 2"}));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].event, BTA_PAN_BNEP_FLOW_ENABLE_EVT);
  EXPECT_EQ(posted[0].handle, 2);
  EXPECT_EQ(posted[1].event, BTA_PAN_CONN_CLOSE_EVT);
  EXPECT_EQ(posted[1].handle, 2);
  EXPECT_EQ(BuffersInUse(), baseline_);
}

}  // namespace
