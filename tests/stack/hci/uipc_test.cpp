// UIPC channels: the channel-1 loopback with its static block, and the channel-2 GPS server task
// over real loopback TCP (natively and under Wine).
#include "os/sync.h"
#include "stack/hci/uipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "gki/gki.h"
#include "os/socket.h"

namespace {

using Bytes = std::vector<UINT8>;

struct Received {
  UINT16 event, len, offset;
  Bytes data;  // from the buffer's offset
};

// What the channel callbacks and the trace saw; task 9 writes, the test thread waits.
struct Seen {
  // This mutex guards both lists below. HasTrace does not take it, so its caller has to hold it.
  os::Mutex mu;
  os::CondVar cv;
  std::deque<Received> msgs;
  std::vector<std::string> traces;

  // The predicate runs with mu held, so it may read msgs and traces but must not lock mu itself.
  // The result is false if it still does not hold after 20 seconds.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<os::Mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
  }
  bool HasTrace(const std::string& prefix) {
    for (const std::string& t : traces)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
};
// The callbacks are plain functions without a context argument, so they reach the running test's
// record through this pointer. It has to be set while a callback can still run.
Seen* seen = nullptr;

// The payload starts offset bytes behind the header. The callback owns the buffer: it copies the
// bytes first and then frees it, which the InUse checks rely on.
BOOLEAN Collect(BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  {
    std::lock_guard<os::Mutex> lock(seen->mu);
    seen->msgs.push_back({p_buf->event, p_buf->len, p_buf->offset, Bytes(p, p + p_buf->len)});
  }
  // Notifying after the lock is released lets the woken thread take the mutex at once.
  seen->cv.notify_all();
  GKI_freebuf(p_buf);
  return TRUE;
}

void Observe(UINT32, const char* text) {
  {
    std::lock_guard<os::Mutex> lock(seen->mu);
    seen->traces.emplace_back(text);
  }
  seen->cv.notify_all();
}

class UipcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    GKI_init();
    GKI_unlock();
    UIPC_Init();
    SetTraceObserver(&Observe);
  }
  // The channels are closed under the stack lock, and the inner scope drops that lock before GKI
  // shuts down. The pointer is cleared last because the callbacks dereference it without a check.
  void TearDown() override {
    {
      GkiStackLock lock;
      UIPC_Close(UIPC_CH_ID_ALL);
    }
    SetTraceObserver(nullptr);
    GKI_shutdown();
    seen = nullptr;
  }
  // Sums the buffers taken from each pool; zero means that senders and callbacks gave every buffer
  // back.
  UINT16 InUse() {
    UINT16 n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }
  Seen seen_;
};

TEST_F(UipcTest, LoopbackDeliversTheMessageToItsOwnCallback) {
  const UINT8 body[] = {0x00, 0x02};
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_LOOPBACK, 0x9002, body, 2));  // never opened: dropped
  EXPECT_TRUE(seen_.msgs.empty());

  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LOOPBACK, Collect));
  EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_LOOPBACK, Collect));
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_LOOPBACK, 0x9002, body, 2));
  // There is no wait here: the loopback has to run the callback inside UIPC_Send for this check to
  // pass.
  ASSERT_EQ(seen_.msgs.size(), 1u);
  EXPECT_EQ(seen_.msgs[0].event, 0x9002);
  EXPECT_EQ(seen_.msgs[0].len, 2);
  EXPECT_EQ(seen_.msgs[0].offset, 0);
  EXPECT_EQ(seen_.msgs[0].data, Bytes({0x00, 0x02}));

  // A prepared buffer keeps its offset; only the bytes up to its end travel.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(64));
  *p_buf = BT_HDR{0x9005, 3, 2, 0};
  // The two 0xEE bytes fill the gap of offset 2, and len 3 covers 1, 2, 3. An 0xEE in the result
  // would mean that the offset was ignored.
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1), "\xEE\xEE\x01\x02\x03", 5);
  EXPECT_TRUE(UIPC_SendBuf(UIPC_CH_ID_LOOPBACK, p_buf));
  ASSERT_EQ(seen_.msgs.size(), 2u);
  EXPECT_EQ(seen_.msgs[1].event, 0x9005);
  EXPECT_EQ(seen_.msgs[1].offset, 2);
  EXPECT_EQ(seen_.msgs[1].data, Bytes({1, 2, 3}));
  EXPECT_EQ(InUse(), 0);
}

TEST_F(UipcTest, MessagesLargerThanTheStaticBlockAreRefused) {
  ASSERT_TRUE(UIPC_Open(UIPC_CH_ID_LOOPBACK, Collect));
  std::vector<UINT8> big(UIPC_MAX_MSG_DATA + 1, 0x5A);
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_LOOPBACK, 0x9005, big.data(), static_cast<UINT16>(big.size())));
  EXPECT_TRUE(seen_.msgs.empty());
  // The largest message a public buffer takes back (its header included).
  const UINT16 largest = GKI_get_pool_bufsize(3) - BT_HDR_SIZE;
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_LOOPBACK, 0x9005, big.data(), largest));
  EXPECT_FALSE(UIPC_Send(UIPC_CH_ID_LOOPBACK, 0x9005, big.data(), largest + 1));  // "No buffer"
  ASSERT_EQ(seen_.msgs.size(), 1u);
  EXPECT_EQ(seen_.msgs[0].len, largest);

  struct Case { UINT16 offset, len; BOOLEAN sent; };
  // Offset and length count together against the block. For example, 11 + (UIPC_MAX_MSG_DATA - 10)
  // is one byte too many, although the length alone would fit.
  for (const Case c : {Case{8, 100, TRUE}, Case{0, largest, TRUE}, Case{10, largest, FALSE},
                       Case{11, UIPC_MAX_MSG_DATA - 10, FALSE}, Case{0, 60000, FALSE}}) {
    // Each case needs a fresh buffer, since UIPC_SendBuf takes it over whether or not it sends it.
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(4));
    *p_buf = BT_HDR{0x9005, c.len, c.offset, 0};
    EXPECT_EQ(UIPC_SendBuf(UIPC_CH_ID_LOOPBACK, p_buf), c.sent) << c.offset << "+" << c.len;
  }
  EXPECT_EQ(InUse(), 0);  // every refused buffer was released
}

// Opens channel 2 on a free port and returns the port from the server's trace.
UINT16 OpenGps(Seen& s) {
  // Port 0 lets the system choose a free port, so it must be set before the channel opens and the
  // number has to be read back from the trace.
  uipc_settings.gps_port = 0;
  {
    GkiStackLock lock;
    EXPECT_TRUE(UIPC_Open(UIPC_CH_ID_GPS, Collect));
    EXPECT_FALSE(UIPC_Open(UIPC_CH_ID_GPS, Collect));
  }
  // Once the server waits for a client, a connect cannot come too early, and the port trace is
  // expected in the list, which is searched just once below.
  EXPECT_TRUE(s.WaitFor([&] { return s.HasTrace("Waiting for client to connect"); }));
  std::lock_guard<os::Mutex> lock(s.mu);
  for (const std::string& t : s.traces) {
    const auto at = t.find(", port ");
    // The text ", port " is 7 characters long, so at + 7 is the first digit of the number.
    if (t.rfind("uipc socket 127.0.0.1", 0) == 0 && at != std::string::npos)
      return static_cast<UINT16>(std::stoi(t.substr(at + 7)));
  }
  return 0;
}

TEST_F(UipcTest, GpsClientBytesBecomeVendorCommandsAndRepliesReachTheClient) {
  const UINT16 port = OpenGps(seen_);
  ASSERT_NE(port, 0);
  auto client = os::TcpConnect("127.0.0.1", port);
  ASSERT_NE(client, nullptr);
  // 300 bytes exceed the 254 of one piece, so at least two commands must arrive. The values wrap
  // after 255, which makes lost or swapped bytes show up in the final comparison.
  Bytes sent(300);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<UINT8>(i);
  ASSERT_TRUE(client->SendAll(sent.data(), sent.size()));

  // However TCP splits the 300 bytes, every command holds at most 254 of them, in order.
  Bytes joined;
  ASSERT_TRUE(seen_.WaitFor([&] {
    size_t n = 0;
    // Four bytes of each message are framing: two opcode bytes, the parameter length and the piece
    // length.
    for (const Received& r : seen_.msgs) n += r.len - 4u;
    return n >= sent.size();
  }));
  for (const Received& r : seen_.msgs) {
    EXPECT_EQ(r.event, UIPC_GPS_CMD_EVT);
    EXPECT_EQ(r.offset, UIPC_GPS_CMD_OFFSET);
    ASSERT_GE(r.len, 5);
    // The parameter length counts this byte too. A full piece of 254 therefore has 255 in data[2]
    // and a message length of 258.
    const UINT8 n = r.data[3];
    EXPECT_LE(n, UIPC_GPS_MAX_PIECE);
    EXPECT_EQ(r.data[0], 0x89);
    EXPECT_EQ(r.data[1], 0xFC);
    EXPECT_EQ(r.data[2], n + 1);
    EXPECT_EQ(r.len, n + 4);
    joined.insert(joined.end(), r.data.begin() + 4, r.data.end());
  }
  EXPECT_EQ(joined, sent);

  // The zero byte in the middle shows that the reply is sent by length and not as a C string.
  const UINT8 reply[] = {'$', 'G', 'P', 'S', 0x00, 0xFF};
  {
    GkiStackLock lock;
    EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_GPS, 0, reply, sizeof reply));
  }
  UINT8 got[sizeof reply];
  ASSERT_TRUE(client->ReceiveAll(got, sizeof got));
  EXPECT_EQ(Bytes(got, got + sizeof got), Bytes(reply, reply + sizeof reply));

  // The client leaves: the server listens again for the next one.
  client.reset();
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.HasTrace("uipc_process_socket_msg Connection closed by peer"); }));
}

TEST_F(UipcTest, CloseEndsAWaitingAcceptAndTheTask) {
  ASSERT_NE(OpenGps(seen_), 0);
  {
    GkiStackLock lock;
    UIPC_Close(UIPC_CH_ID_GPS);
  }
  // The wait comes after the stack lock is released, so the ending task is not held up by the
  // test.
  EXPECT_TRUE(GKI_wait_task_end(UIPC_SOCKET_TASK, 20000));
  std::lock_guard<os::Mutex> lock(seen_.mu);
  EXPECT_TRUE(seen_.HasTrace("uipc_process_socket_msg accept was closed -> exit"));
  EXPECT_TRUE(seen_.HasTrace("uipc_socket_read_task ended"));
  // Closed: sends are dropped again and report success.
  const UINT8 b = 0;
  EXPECT_TRUE(UIPC_Send(UIPC_CH_ID_GPS, 0, &b, 1));
}

}  // namespace
