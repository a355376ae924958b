// GATT against an independent server: our stack node's GATT client (gatt-probe) and the peer's
// GATT server (gatt_role.py), each on a btvirt controller, in real time. What our discovery finds
// is what the peer says its database holds; reads, a write request, a write command, a
// notification to both our applications and the MTU exchange go through byte for byte. The
// captures are not given to the analysers (btvirt's RSSI 127, see le_peer_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_fixture.h"
#include "tests/support/capture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};

using testsupport::Results;

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char v : bytes) {
    out += kDigits[v >> 4];
    out += kDigits[v & 0x0F];
  }
  return out;
}

class GattWithPeer : public peertest::WithPeer {
 protected:
  GattWithPeer() : WithPeer("peer-gatt") {}
};

TEST_F(GattWithPeer, OurClientDiscoversReadsWritesAndIsNotifiedByThePeersServer) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"gatt-probe", {}}, .peer = {"gatt-server", {"--le", "1"}}, .limits = kLimits}, &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());

  // Discovery of every kind finds the peer's handles and UUIDs.
  for (int type : {1, 3, 4, 5}) EXPECT_EQ(a.GetInt("disc_status_" + std::to_string(type)), 0) << type;
  EXPECT_EQ(a.Get("services"), b.Get("services"));
  EXPECT_EQ(a.Get("included"), b.Get("included"));
  EXPECT_NE(a.Get("included").find(":ffe0"), std::string::npos);
  EXPECT_EQ(a.Get("chars"), b.Get("chars"));
  EXPECT_EQ(a.Get("descriptors"), b.Get("descriptors"));
  EXPECT_NE(a.Get("descriptors").find(":2901"), std::string::npos);

  // At MTU 23: a value of MTU - 1 bytes, whose blob the peer refuses as not long (0x0B), and a
  // 300-byte value in blobs.
  EXPECT_EQ(a.GetInt("short_status"), 0);
  EXPECT_EQ(a.GetInt("short_len"), 22);
  std::string short_value;
  for (int i = 0; i < 22; ++i) short_value += static_cast<char>(0x10 + i);
  EXPECT_EQ(a.Get("short_value"), HexOf(short_value));
  const testsupport::Capture ours(ran.capture);
  std::string heard;
  for (const testsupport::SnoopPacket& p : ours.packets())
    if (p.received && p.type == testsupport::kH4Acl) heard += HexOf(std::string(p.bytes.begin(), p.bytes.end()));
  const std::string handle = b.Get("short_handle");  // 4 hex digits
  EXPECT_NE(heard.find("010c" + handle.substr(2, 2) + handle.substr(0, 2) + "0b"), std::string::npos);
  EXPECT_EQ(a.GetInt("long_status"), 0);
  EXPECT_EQ(a.GetInt("long_len"), 300);
  std::string long_value;
  for (int i = 0; i < 300; ++i) long_value += static_cast<char>((i * 7) & 0xFF);
  EXPECT_EQ(a.Get("long_value"), HexOf(long_value));

  EXPECT_EQ(a.GetInt("write_req_status"), 0);
  EXPECT_EQ(a.GetInt("write_cmd_status"), 0);
  EXPECT_EQ(b.Get("written_req"), "000102feff7f8055aa10");
  EXPECT_EQ(b.Get("written_cmd"), "c0ffee0042");

  EXPECT_EQ(a.GetInt("notified"), 2);  // both applications
  EXPECT_EQ(a.Get("notified_handle"), b.Get("notify_handle"));
  EXPECT_EQ(a.Get("notified_value"), b.Get("notified"));

  EXPECT_EQ(a.GetInt("mtu_status"), 0);
  EXPECT_GE(a.GetInt("mtu"), 23);
  EXPECT_EQ(a.GetInt("mtu"), b.GetInt("att_mtu"));
  EXPECT_EQ(a.GetInt("disconnected"), 2);
  EXPECT_EQ(b.GetInt("le_up"), 1);
}

}  // namespace
