// Two controllers on the air, driven only by HCI commands.
#include "sim_fixture.h"

#include <memory>

#include "os/fs.h"
#include "sim/btsnoop.h"
#include "sim/profile.h"

namespace simtest {
namespace {

constexpr uint16_t kInquiry = 0x0401;
constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kDisconnect = 0x0406;
constexpr uint16_t kAccept = 0x0409;
constexpr uint16_t kReject = 0x040A;

class AirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    capture_path = TempPath("corvane-sim-" + name + "-" + std::to_string(os::ProcessId()) + ".btsnoop");
    capture = std::make_shared<sim::Btsnoop>(capture_path);
    ASSERT_TRUE(capture->ok());
    // Both controllers' traffic in one file: A's and B's host links interleave in time order.
    a.SetCapture(capture);
    b.SetCapture(capture);
    for (HostSide* h : {&ha, &hb}) {
      h->Run(0x0C03);
      h->Run(0x0C1A, {0x03});  // inquiry and page scan
    }
  }
  void TearDown() override {
    a.SetCapture(nullptr);
    b.SetCapture(nullptr);
    capture.reset();
    CheckCapture(capture_path);
  }

  Bytes CreateConnectionTo(sim::Controller& peer) {
    Bytes p = Addr(peer.address());
    p.insert(p.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    return HciCommand(kCreateConnection, p);
  }

  // Pages B from A and lets B accept; returns {handle at A, handle at B}.
  std::pair<uint16_t, uint16_t> Connect() {
    ha.Send(CreateConnectionTo(b));
    air.RunFor(20);
    EXPECT_FALSE(hb.Take(0x04).empty());
    Bytes accept = Addr(a.address());
    accept.push_back(0x01);
    hb.Send(HciCommand(kAccept, accept));
    air.RunFor(20);
    const Bytes ca = ha.Take(0x03), cb = hb.Take(0x03);
    EXPECT_EQ(ca.size(), 13u);
    EXPECT_EQ(cb.size(), 13u);
    if (ca.size() != 13 || cb.size() != 13) return {0, 0};
    EXPECT_EQ(ca[2], 0x00);
    EXPECT_EQ(cb[2], 0x00);
    EXPECT_EQ(Bytes(ca.begin() + 5, ca.begin() + 11), Addr(b.address()));
    EXPECT_EQ(Bytes(cb.begin() + 5, cb.begin() + 11), Addr(a.address()));
    return {static_cast<uint16_t>(ca[3] | (ca[4] << 8)), static_cast<uint16_t>(cb[3] | (cb[4] << 8))};
  }

  sim::Air air;
  sim::Controller& a = air.AddController(sim::DefaultProfile());
  sim::Controller& b = air.AddController(sim::DefaultProfile());
  HostSide ha{a}, hb{b};
  std::string capture_path;
  std::shared_ptr<sim::Btsnoop> capture;
};

TEST_F(AirTest, InquiryFindsPeerInEveryResultFormat) {
  // B names itself in its extended inquiry response.
  Bytes eir(241, 0);
  const std::string name = "Peer B";
  eir[1] = static_cast<uint8_t>(name.size() + 1);
  eir[2] = 0x09;  // complete local name
  std::copy(name.begin(), name.end(), eir.begin() + 3);
  hb.Run(0x0C52, eir);

  const struct {
    uint8_t mode;
    uint8_t event;
    size_t size;
  } formats[] = {{0, 0x02, 17}, {1, 0x22, 17}, {2, 0x2F, 257}};
  for (const auto& f : formats) {
    ha.Run(0x0C45, {f.mode});
    ha.Send(HciCommand(kInquiry, {0x33, 0x8B, 0x9E, 0x01, 0x00}));
    EXPECT_EQ(ha.Take(0x0F), (Bytes{0x0F, 0x04, 0x00, 0x01, 0x01, 0x04}));
    air.RunFor(1280);
    const Bytes result = ha.Take(f.event);
    ASSERT_EQ(result.size(), f.size) << int(f.mode);
    EXPECT_EQ(result[2], 1);
    EXPECT_EQ(Bytes(result.begin() + 3, result.begin() + 9), Addr(b.address()));
    if (f.mode == 2) {
      EXPECT_EQ(std::string(result.begin() + 19, result.begin() + 25), name);
    }
    EXPECT_EQ(ha.Take(0x01), (Bytes{0x01, 0x01, 0x00}));
  }
}

TEST_F(AirTest, APeerIsHeardAtTheStrengthSetForItChangedDuringARun) {
  ha.Run(0x0C45, {0x01});  // results with RSSI
  auto inquiry_rssi = [&] {
    ha.Send(HciCommand(kInquiry, {0x33, 0x8B, 0x9E, 0x01, 0x00}));
    ha.Take(0x0F);
    air.RunFor(1280);
    const Bytes result = ha.Take(0x22);
    ha.Take(0x01);
    return result.size() == 17 ? static_cast<int8_t>(result[16]) : int8_t{0};
  };
  EXPECT_EQ(inquiry_rssi(), -50);  // one index apart
  for (int8_t rssi : {int8_t{-73}, int8_t{-20}}) {
    b.faults().rssi = rssi;
    EXPECT_EQ(inquiry_rssi(), rssi);
  }
  // A device set to answer again is heard several times in one inquiry, at its strength of the
  // moment.
  b.faults().inquiry_repeat_ms = 500;
  ha.Send(HciCommand(kInquiry, {0x33, 0x8B, 0x9E, 0x01, 0x00}));
  ha.Take(0x0F);
  air.RunFor(600);
  b.faults().rssi = -40;
  air.RunFor(700);
  const Bytes first = ha.Take(0x22);
  const Bytes second = ha.Take(0x22);
  const Bytes third = ha.Take(0x22);
  ha.Take(0x01);
  ASSERT_EQ(first.size(), 17u);
  ASSERT_EQ(third.size(), 17u);
  EXPECT_EQ(static_cast<int8_t>(first[16]), -20);
  EXPECT_EQ(static_cast<int8_t>(second[16]), -20);
  EXPECT_EQ(static_cast<int8_t>(third[16]), -40);
  b.faults().inquiry_repeat_ms = 0;

  hb.Run(0x2006, {0xA0, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00});
  hb.Run(0x2008, Bytes(32, 0));
  hb.Run(0x200A, {0x01});
  ha.Run(0x200B, {0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00});
  for (int8_t rssi : {int8_t{-33}, int8_t{-91}}) {
    b.faults().rssi = rssi;
    ha.Run(0x200C, {0x01, 0x01});
    air.RunFor(300);
    const Bytes report = ha.Take(0x3E, 0x02);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(static_cast<int8_t>(report.back()), rssi);
    ha.Run(0x200C, {0x00, 0x00});
    while (!ha.Take(0x3E, 0x02).empty()) {
    }
  }
}

TEST_F(AirTest, RemoteNameOfPeer) {
  Bytes name(248, 0);
  name[0] = 'B';
  name[1] = 'o';
  name[2] = 'b';
  hb.Run(0x0C13, name);
  Bytes p = Addr(b.address());
  p.insert(p.end(), {0x01, 0x00, 0x00, 0x00});
  ha.Send(HciCommand(0x0419, p));
  air.RunFor(100);
  const Bytes e = ha.Take(0x07);
  ASSERT_EQ(e.size(), 257u);
  EXPECT_EQ(e[2], 0x00);
  EXPECT_EQ(std::string(e.begin() + 9, e.begin() + 12), "Bob");
}

TEST_F(AirTest, AclTakesTheAirTimeOfItsBasebandPackets) {
  const auto [ha_handle, hb_handle] = Connect();
  ASSERT_NE(ha_handle, 0);
  auto send = [&](uint16_t n) {
    Bytes acl;
    Put16(acl, static_cast<uint16_t>(ha_handle | (0x2 << 12)));
    Put16(acl, n);
    acl.resize(acl.size() + n, 0x5A);
    ha.SendAcl(acl);
  };
  // Eight full buffers at once: 3-DH5 back to back, one every 3.75 ms, each acknowledged after
  // its return slot.
  for (int i = 0; i < 8; ++i) send(1021);
  air.RunFor(29);
  EXPECT_EQ(hb.acl.size(), 7u);
  int credits = 0;
  for (Bytes e; !(e = ha.Take(0x13)).empty();) credits += e[5] | (e[6] << 8);
  EXPECT_EQ(credits, 7);
  air.RunFor(1);
  EXPECT_EQ(hb.acl.size(), 8u);
  EXPECT_FALSE(ha.Take(0x13).empty());

  // With DM1 only, the same buffer takes 61 packets of 17 bytes: 121 slots, 75.6 ms.
  hb.acl.clear();
  ha.Send(HciCommand(0x040F, testsupport::Cat({testsupport::Le16(ha_handle), testsupport::Le16(0x3306 | 0x0008)})));
  air.RunFor(2);
  send(1021);
  air.RunFor(75);
  EXPECT_TRUE(hb.acl.empty());
  air.RunFor(1);
  EXPECT_EQ(hb.acl.size(), 1u);
}

TEST_F(AirTest, PageAcceptAclAndDisconnect) {
  const auto [ha_handle, hb_handle] = Connect();
  ASSERT_NE(ha_handle, 0);

  // 10 kB of L2CAP payload in 1021-byte ACL fragments: first "start", then "continuing".
  const size_t total = 10240;
  size_t sent = 0;
  int packets = 0;
  while (sent < total) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(1021, total - sent));
    Bytes acl;
    Put16(acl, static_cast<uint16_t>(ha_handle | ((sent == 0 ? 0x0 : 0x1) << 12)));
    Put16(acl, n);
    for (uint16_t i = 0; i < n; ++i) acl.push_back(static_cast<uint8_t>(sent + i));
    ha.SendAcl(acl);
    sent += n;
    ++packets;
    air.RunFor(2);
  }
  // Each 1021-byte packet is one 3-DH5 and its return slot: 3.75 ms of air.
  air.RunFor(4 * packets);
  EXPECT_EQ(a.acl_overruns(), 0);
  // One completed-packet credit per packet, for A's handle.
  int credits = 0;
  for (Bytes e; !(e = ha.Take(0x13)).empty();) {
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[3] | (e[4] << 8), ha_handle);
    credits += e[5] | (e[6] << 8);
  }
  EXPECT_EQ(credits, packets);
  // B's host got the same bytes, in order, on its own handle.
  Bytes received;
  for (size_t i = 0; i < hb.acl.size(); ++i) {
    const Bytes& p = hb.acl[i];
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[0] | ((p[1] & 0x0F) << 8), hb_handle);
    EXPECT_EQ((p[1] >> 4) & 0x3, i == 0 ? 0x2 : 0x1);
    EXPECT_EQ(static_cast<size_t>(p[2] | (p[3] << 8)), p.size() - 4);
    received.insert(received.end(), p.begin() + 4, p.end());
  }
  ASSERT_EQ(received.size(), total);
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(received[i], static_cast<uint8_t>(i));

  Bytes d;
  Put16(d, ha_handle);
  d.push_back(0x13);
  ha.Send(HciCommand(kDisconnect, d));
  air.RunFor(10);
  EXPECT_EQ(ha.Take(0x05), (Bytes{0x05, 0x04, 0x00, static_cast<uint8_t>(ha_handle), 0x00, 0x16}));
  EXPECT_EQ(hb.Take(0x05), (Bytes{0x05, 0x04, 0x00, static_cast<uint8_t>(hb_handle), 0x00, 0x13}));
}

TEST_F(AirTest, RejectedPageAndPageTimeoutEndWithTheirStatus) {
  ha.Send(CreateConnectionTo(b));
  air.RunFor(20);
  ASSERT_FALSE(hb.Take(0x04).empty());
  Bytes reject = Addr(a.address());
  reject.push_back(0x0F);
  hb.Send(HciCommand(kReject, reject));
  air.RunFor(10);
  Bytes e = ha.Take(0x03);
  ASSERT_EQ(e.size(), 13u);
  EXPECT_EQ(e[2], 0x0F);

  // B stops page scanning: A's page runs out after Page_Timeout (0x0800 slots = 1280 ms).
  hb.Run(0x0C1A, {0x01});
  ha.Run(0x0C18, {0x00, 0x08});
  ha.Send(CreateConnectionTo(b));
  air.RunFor(1279);
  EXPECT_TRUE(ha.Take(0x03).empty());
  air.RunFor(1);
  e = ha.Take(0x03);
  ASSERT_EQ(e.size(), 13u);
  EXPECT_EQ(e[2], 0x04);
}

TEST_F(AirTest, LinkLossRoleSwitchAndRemoteInformation) {
  const auto [ha_handle, hb_handle] = Connect();
  ASSERT_NE(ha_handle, 0);
  Bytes sw = Addr(b.address());
  sw.push_back(0x01);
  ha.Send(HciCommand(0x080B, sw));
  Bytes h;
  Put16(h, ha_handle);
  ha.Send(HciCommand(0x041D, h));
  ha.Send(HciCommand(0x041B, h));
  air.RunFor(10);
  EXPECT_EQ(ha.Take(0x12).at(9), 0x01);
  EXPECT_EQ(hb.Take(0x12).at(9), 0x00);
  const Bytes version = ha.Take(0x0C);
  ASSERT_EQ(version.size(), 10u);
  EXPECT_EQ(version[6] | (version[7] << 8), sim::kVendorManufacturer);
  EXPECT_EQ(ha.Take(0x0B).size(), 13u);

  // The link drops: both ends see reason 0x08 after the supervision time-out (20 s by default).
  ASSERT_TRUE(a.DropLink(ha_handle));
  air.RunFor(19999);
  EXPECT_TRUE(ha.Take(0x05).empty());
  air.RunFor(1);
  EXPECT_EQ(ha.Take(0x05).at(5), 0x08);
  EXPECT_EQ(hb.Take(0x05).at(5), 0x08);
}

// Write Automatic Flush Timeout answers with the link's handle, as the core layout has it.
TEST_F(AirTest, AutomaticFlushTimeoutIsAnsweredWithItsHandle) {
  const auto [ha_handle, hb_handle] = Connect();
  ASSERT_NE(ha_handle, 0);
  struct Case {
    uint16_t handle;
    uint16_t slots;
    uint8_t status;
  };
  const Case cases[] = {{ha_handle, 192, 0x00}, {ha_handle, 0, 0x00}, {ha_handle, 0x0800, 0x12}, {0x0EEE, 192, 0x02}};
  for (const Case& c : cases) {
    Bytes p;
    Put16(p, c.handle);
    Put16(p, c.slots);
    Bytes want = {c.status};
    Put16(want, c.handle);
    EXPECT_EQ(ha.Run(0x0C28, p), want) << c.handle << "/" << c.slots;
  }
}

TEST_F(AirTest, PacketsOnALostLinkHoldTheirBuffersUntilTheLinkGoes) {
  const auto [ha_handle, hb_handle] = Connect();
  ASSERT_NE(ha_handle, 0);
  EXPECT_FALSE(a.DropLinksTo(a.address())) << "no link to itself";
  ASSERT_TRUE(a.DropLinksTo(b.address()));
  const auto packet_on = [](uint16_t handle) {
    return testsupport::Cat({testsupport::Le16(static_cast<uint16_t>(handle | 0x2000)), testsupport::Le16(4), {1, 2, 3, 4}});
  };
  const Bytes acl = packet_on(ha_handle);
  // Nothing is acknowledged any more: no credits come back and every buffer stays taken.
  for (int i = 0; i < a.profile().acl_packets; ++i) ha.SendAcl(acl);
  air.RunFor(1000);
  EXPECT_TRUE(ha.Take(0x13).empty());
  EXPECT_TRUE(hb.acl.empty());
  EXPECT_EQ(a.acl_overruns(), 0);
  ha.SendAcl(acl);
  EXPECT_EQ(a.acl_overruns(), 1);
  air.RunFor(20000);
  EXPECT_EQ(ha.Take(0x05).at(5), 0x08);
  EXPECT_EQ(hb.Take(0x05).at(5), 0x08);

  // The link took its packets with it: a new link has every buffer again.
  const auto [again, unused] = Connect();
  ASSERT_NE(again, 0);
  for (int i = 0; i < a.profile().acl_packets; ++i) ha.SendAcl(packet_on(again));
  air.RunFor(100);
  EXPECT_EQ(a.acl_overruns(), 1);
  EXPECT_EQ(hb.acl.size(), static_cast<size_t>(a.profile().acl_packets));
}

TEST_F(AirTest, LeAdvertiseScanAndConnect) {
  // B advertises connectably with its name; A scans actively.
  Bytes params = {0xA0, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00};
  hb.Run(0x2006, params);
  Bytes data(32, 0);
  data[0] = 5;
  data[1] = 4;
  data[2] = 0x09;
  data[3] = 'L';
  data[4] = 'e';
  data[5] = 'B';
  hb.Run(0x2008, data);
  hb.Run(0x2009, Bytes(32, 0));
  EXPECT_EQ(hb.Run(0x200A, {0x01}), Bytes{0x00});
  ha.Run(0x200B, {0x01, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00});
  EXPECT_EQ(ha.Run(0x200C, {0x01, 0x01}), Bytes{0x00});
  air.RunFor(300);
  const Bytes report = ha.Take(0x3E, 0x02);
  ASSERT_EQ(report.size(), 2u + 11 + 5 + 1);
  EXPECT_EQ(report[4], 0x00);  // ADV_IND
  EXPECT_EQ(Bytes(report.begin() + 6, report.begin() + 12), Addr(b.address()));
  EXPECT_EQ(report[12], 5);
  EXPECT_EQ(ha.Take(0x3E, 0x02).at(4), 0x04);  // scan response
  EXPECT_TRUE(ha.Take(0x3E, 0x02).empty());     // duplicates filtered
  ha.Run(0x200C, {0x00, 0x00});

  Bytes create = {0x10, 0x00, 0x10, 0x00, 0x00, 0x00};
  const Bytes addr = Addr(b.address());
  create.insert(create.end(), addr.begin(), addr.end());
  create.insert(create.end(), {0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00});
  ha.Send(HciCommand(0x200D, create));
  EXPECT_EQ(ha.Take(0x0F).at(2), 0x00);
  air.RunFor(200);
  const Bytes ca = ha.Take(0x3E, 0x01), cb = hb.Take(0x3E, 0x01);
  ASSERT_EQ(ca.size(), 21u);
  ASSERT_EQ(cb.size(), 21u);
  EXPECT_EQ(ca[3], 0x00);
  EXPECT_EQ(ca[6], 0x00);  // central
  EXPECT_EQ(cb[6], 0x01);  // peripheral
  const uint16_t handle = static_cast<uint16_t>(ca[4] | (ca[5] << 8));
  const uint16_t peer_handle = static_cast<uint16_t>(cb[4] | (cb[5] << 8));

  Bytes update;
  Put16(update, handle);
  update.insert(update.end(), {0x30, 0x00, 0x30, 0x00, 0x00, 0x00, 0x2C, 0x01, 0, 0, 0, 0});
  ha.Send(HciCommand(0x2013, update));
  Bytes length;
  Put16(length, handle);
  length.insert(length.end(), {0xFB, 0x00, 0x48, 0x08});
  EXPECT_EQ(ha.Run(0x2022, length), (Bytes{0x00, static_cast<uint8_t>(handle), 0x00}));
  air.RunFor(20);
  EXPECT_EQ(ha.Take(0x3E, 0x03), (Bytes{0x3E, 0x0A, 0x03, 0x00, static_cast<uint8_t>(handle), 0x00, 0x30, 0x00, 0x00, 0x00, 0x2C, 0x01}));
  EXPECT_EQ(hb.Take(0x3E, 0x03).size(), 12u);
  const Bytes dl = hb.Take(0x3E, 0x07);
  ASSERT_EQ(dl.size(), 13u);
  EXPECT_EQ(dl[3] | (dl[4] << 8), peer_handle);
  EXPECT_EQ(dl[9] | (dl[10] << 8), 251);  // B now receives 251 octets
}

TEST_F(AirTest, LeWhiteListDirectedAdvertisingAndParameterRequests) {
  // B advertises connectably; A's scan with filter policy 1 hears it only once B is on its white
  // list, added with the vendor command's attribute form.
  hb.Run(0x2006, {0xA0, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00});
  EXPECT_EQ(hb.Run(0x200A, {0x01}), Bytes{0x00});
  ha.Run(0x200B, {0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x01});
  ha.Run(0x200C, {0x01, 0x01});
  air.RunFor(300);
  EXPECT_TRUE(ha.Take(0x3E, 0x02).empty());
  ha.Run(0x200C, {0x00, 0x00});
  Bytes add = {0x0E, 0x00};
  const Bytes b_addr = Addr(b.address());
  add.insert(add.end(), b_addr.begin(), b_addr.end());
  add.push_back(0x03);
  EXPECT_EQ(ha.Run(0xFCE9, add), (Bytes{0x00, 0x0E}));
  ha.Run(0x200C, {0x01, 0x01});
  air.RunFor(300);
  EXPECT_FALSE(ha.Take(0x3E, 0x02).empty());
  ha.Run(0x200C, {0x00, 0x00});

  // A controller with a one-entry white list refuses a second address with 0x07.
  sim::Profile small = sim::DefaultProfile();
  small.white_list_size = 1;
  sim::Controller& c = air.AddController(small);
  HostSide hc{c};
  EXPECT_EQ(hc.Run(0xFCE9, add), (Bytes{0x00, 0x0E}));
  Bytes add_a = {0x0E, 0x00};
  const Bytes a_addr = Addr(a.address());
  add_a.insert(add_a.end(), a_addr.begin(), a_addr.end());
  add_a.push_back(0x03);
  EXPECT_EQ(hc.Run(0xFCE9, add_a), (Bytes{0x07, 0x0E}));

  // High-duty directed advertising at C: A's attempt to connect to B goes nowhere, and after
  // 1.28 s B's advertising ends with Connection Complete 0x3C.
  hb.Run(0x200A, {0x00});
  Bytes directed = {0x00, 0x08, 0x00, 0x08, 0x01, 0x00, 0x00};
  const Bytes c_addr = Addr(c.address());
  directed.insert(directed.end(), c_addr.begin(), c_addr.end());
  directed.insert(directed.end(), {0x07, 0x00});
  EXPECT_EQ(hb.Run(0x2006, directed), Bytes{0x00});
  EXPECT_EQ(hb.Run(0x200A, {0x01}), Bytes{0x00});
  Bytes create = {0x10, 0x00, 0x10, 0x00, 0x00, 0x00};
  create.insert(create.end(), b_addr.begin(), b_addr.end());
  create.insert(create.end(), {0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00});
  ha.Send(HciCommand(0x200D, create));
  air.RunFor(1200);
  EXPECT_TRUE(hb.Take(0x3E, 0x01).empty());
  air.RunFor(200);
  const Bytes timeout = hb.Take(0x3E, 0x01);
  ASSERT_EQ(timeout.size(), 21u);
  EXPECT_EQ(timeout[3], 0x3C);
  EXPECT_TRUE(ha.Take(0x3E, 0x01).empty());

  // Undirected again: A connects; B, the peripheral, asks for new parameters and A's host
  // accepts them, ending in Connection Update Complete on both sides.
  hb.Run(0x2006, {0xA0, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x07, 0x00});
  EXPECT_EQ(hb.Run(0x200A, {0x01}), Bytes{0x00});
  air.RunFor(300);
  const Bytes ca = ha.Take(0x3E, 0x01), cb = hb.Take(0x3E, 0x01);
  ASSERT_EQ(ca.size(), 21u);
  ASSERT_EQ(cb.size(), 21u);
  const uint16_t handle = static_cast<uint16_t>(ca[4] | (ca[5] << 8));
  const uint16_t peer_handle = static_cast<uint16_t>(cb[4] | (cb[5] << 8));
  Bytes update;
  Put16(update, peer_handle);
  update.insert(update.end(), {0x30, 0x00, 0x40, 0x00, 0x01, 0x00, 0x2C, 0x01, 0, 0, 0, 0});
  hb.Send(HciCommand(0x2013, update));
  EXPECT_EQ(hb.Take(0x0F).at(2), 0x00);
  air.RunFor(20);
  const Bytes req = ha.Take(0x3E, 0x06);
  ASSERT_EQ(req.size(), 13u);
  EXPECT_EQ(req[3] | (req[4] << 8), handle);
  EXPECT_EQ(Bytes(req.begin() + 5, req.end()), (Bytes{0x30, 0x00, 0x40, 0x00, 0x01, 0x00, 0x2C, 0x01}));
  Bytes reply;
  Put16(reply, handle);
  reply.insert(reply.end(), {0x30, 0x00, 0x40, 0x00, 0x01, 0x00, 0x2C, 0x01, 0, 0, 0, 0});
  EXPECT_EQ(ha.Run(0x2020, reply), (Bytes{0x00, static_cast<uint8_t>(handle), 0x00}));
  air.RunFor(20);
  EXPECT_EQ(ha.Take(0x3E, 0x03).at(3), 0x00);
  EXPECT_EQ(hb.Take(0x3E, 0x03).at(3), 0x00);
  // A second request refused: only the peripheral hears, with the reason.
  hb.Send(HciCommand(0x2013, update));
  air.RunFor(20);
  ASSERT_FALSE(ha.Take(0x3E, 0x06).empty());
  Bytes neg;
  Put16(neg, handle);
  neg.push_back(0x3B);
  EXPECT_EQ(ha.Run(0x2021, neg), (Bytes{0x00, static_cast<uint8_t>(handle), 0x00}));
  air.RunFor(20);
  EXPECT_EQ(hb.Take(0x3E, 0x03).at(3), 0x3B);
  EXPECT_TRUE(ha.Take(0x3E, 0x03).empty());
}

}  // namespace
}  // namespace simtest
