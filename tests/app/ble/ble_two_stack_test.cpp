// The LE demo servers (app-ble-servers, ble_servers_role.cpp) against our own BTA GATT client
// (app-ble-client) on two stacks over the simulated air, on hub time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using stacklink::StackHarness;

TEST(BleServersTwoStackTest, OurClientFindsTheServersWritesTheAlertLevelsAndHearsOnlyWhatItConfigured) {
  testsupport::TempFolder dir("app-ble-two-stack");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({
      stacklink::NodeSpec{{"--role", "app-ble-servers"}},
      stacklink::NodeSpec{{"--role", "app-ble-client", "--peer", StackHarness::ControllerAddress(0)}},
  });
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("servers:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  const stacklink::NodeResult& s = run.nodes[0];
  const stacklink::NodeResult& c = run.nodes[1];
  EXPECT_EQ(c.Get("open"), "0 2");
  // GATT and GAP, then the five in the order they were started.
  EXPECT_EQ(c.Get("services"), "1801/0,1800/0,1802/0,1803/0,180e/0,180b/0,1805/0");
  EXPECT_EQ(s.GetInt("ia_level"), 2);
  EXPECT_EQ(c.GetInt("ia_write"), 0);
  EXPECT_EQ(c.GetInt("ll_write"), 0);
  EXPECT_EQ(c.Get("ll_read"), "0 01");
  EXPECT_EQ(s.GetInt("ll_level"), 1);
  EXPECT_EQ(c.Get("cfg_writes"), "0,0,0");
  EXPECT_EQ(s.GetInt("pushed"), 1);
  // Alert status 5 notified, the network indicated, the time (Sunday = 7, adjusted manually)
  // notified; the ringer setting, registered for but not configured, never comes.
  EXPECT_EQ(c.Get("notif"), "2a3f:1:05,2a3e:0:01,2a2b:1:ea070c0d0a141e070001");
}

// A bonded client configures Current Time for notification; the server restarts on its NV store,
// the client comes back without writing the configuration again and is notified.
TEST(BleServersTwoStackTest, ABondedClientsCurrentTimeConfigurationOutlivesTheServersRestart) {
  testsupport::TempFolder dir("app-ble-ct-restart");
  const std::string nv_server = dir.File("nv-server"), nv_client = dir.File("nv-client");
  std::filesystem::create_directories(nv_server);
  std::filesystem::create_directories(nv_client);
  auto run = [&](const std::string& act) {
    StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    return harness.Run({
        stacklink::NodeSpec{{"--role", "app-ble-ct", "--act", "server", "--nv-dir", nv_server}},
        stacklink::NodeSpec{{"--role", "app-ble-ct", "--act", act, "--nv-dir", nv_client, "--peer",
                             StackHarness::ControllerAddress(0)}},
    });
  };
  {
    const stacklink::RunResult first = run("client");
    ASSERT_TRUE(first.all_connected);
    SCOPED_TRACE("server:\n" + first.nodes[0].output + "client:\n" + first.nodes[1].output);
    stacklink::ExpectCleanEnd(first.nodes[0]);
    stacklink::ExpectCleanEnd(first.nodes[1]);
    EXPECT_EQ(first.nodes[1].GetInt("auth"), 1);
    EXPECT_EQ(first.nodes[1].Get("cfg_write"), "0");
    EXPECT_EQ(first.nodes[0].GetInt("record_cfg"), 1);
  }
  const stacklink::RunResult again = run("again");
  ASSERT_TRUE(again.all_connected);
  SCOPED_TRACE("server:\n" + again.nodes[0].output + "client:\n" + again.nodes[1].output);
  stacklink::ExpectCleanEnd(again.nodes[0]);
  stacklink::ExpectCleanEnd(again.nodes[1]);
  EXPECT_EQ(again.nodes[1].Get("open").substr(0, 1), "0");
  // Sunday 2026-12-13 10:20:30, day 7, adjusted by reason 2.
  EXPECT_EQ(again.nodes[1].Get("notif"), "2a2b:1:ea070c0d0a141e070002");
}

// The values of the ATT Write Commands the host sent in a capture, in order.
std::vector<int> WriteCommandValues(const std::string& path) {
  std::vector<int> values;
  const testsupport::Capture capture(path);
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    // ACL header 4, L2CAP header 4 (CID 4: ATT), opcode 0x52, handle 2, one value byte.
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() != 12) continue;
    if (p.bytes[6] == 0x04 && p.bytes[7] == 0x00 && p.bytes[8] == 0x52) values.push_back(p.bytes[11]);
  }
  return values;
}

// Our monitor against our reporter. The monitor hears the reporter at -52 dBm, whose TX power
// level is 4 dBm: a path loss of 56 writes Mild Alert. At 12 s the reporter moves to -51 (a loss of
// 55) and the level read at 14 s writes nothing. From 20 s the monitor's controller raises RSSI
// alerts on the link: alarm low (High Alert), in range (No Alert), high (logged only), low (Mild).
TEST(ProxTwoStackTest, PathLossAndRssiAlertsWriteTheReportersImmediateAlertLevel) {
  testsupport::TempFolder dir("app-prox-two-stack");
  StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  harness.ChangeFaultsAt(12000, 0, [](sim::Faults& f) { f.rssi = -51; });
  const std::pair<uint8_t, int8_t> alerts[] = {{2, -90}, {0, -40}, {3, -20}, {1, -72}};
  uint64_t at = 20000;
  for (const auto& [type, rssi] : alerts) {
    harness.At(at, [type, rssi](stacklink::RunControl& rc) {
      ASSERT_TRUE(rc.hub().controller(1).RssiLinkAlertTo(rc.hub().controller(0).address(), type, rssi));
    });
    at += 2000;
  }
  stacklink::NodeSpec reporter{{"--role", "app-prox-reporter"}};
  reporter.faults = [](sim::Faults& f) { f.rssi = -52; };
  const stacklink::RunResult run = harness.Run({
      reporter,
      stacklink::NodeSpec{{"--role", "app-prox-monitor", "--peer", StackHarness::ControllerAddress(0)}},
  });
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("reporter:\n" + run.nodes[0].output + "monitor:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  const stacklink::NodeResult& r = run.nodes[0];
  const stacklink::NodeResult& m = run.nodes[1];
  ASSERT_LT(m.GetInt("walked_ms"), 10000);
  EXPECT_EQ(m.GetInt("tx_power"), 4);
  EXPECT_EQ(WriteCommandValues(run.capture_dir + "/controller-1.btsnoop"), (std::vector<int>{1, 2, 0, 1}));
  // The link's RSSI monitor was armed with all three alerts at -70, -50 and -30 dBm (the vendor
  // RSSI-monitor sub-command: link handle, mask, thresholds).
  std::vector<std::string> monitors;
  for (const testsupport::Bytes& c :
       testsupport::Capture(run.capture_dir + "/controller-1.btsnoop").SentCommands(0xFCE9)) {
    if (c.size() == 8 && c[0] == 0x0B) monitors.push_back(testsupport::Hex(testsupport::Bytes(c.begin() + 4, c.end())));
  }
  EXPECT_EQ(monitors, std::vector<std::string>{"07 BA CE E2"});
  EXPECT_EQ(m.GetInt("ia_level"), 1);
  EXPECT_EQ(r.GetInt("ia_level"), 1);
  EXPECT_EQ(r.GetInt("ll_level"), 2);

  // The reporter's advertising: interval 0x100 to 0x1000; its data the flags 0x02, the name and the
  // services 0x1803, 0x1804, 0x1802 (the stack then adds its own flags as visibility changes).
  const testsupport::Capture reporter_capture(run.capture_dir + "/controller-0.btsnoop");
  const std::vector<testsupport::Bytes> params = reporter_capture.SentCommands(0x2006);
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(testsupport::Hex(testsupport::Bytes(params[0].begin(), params[0].begin() + 4)), "00 01 00 10");
  const std::vector<testsupport::Bytes> adv = reporter_capture.SentCommands(0x2008);
  ASSERT_FALSE(adv.empty());
  std::vector<std::string> fields;  // type: data, of each AD structure
  for (size_t i = 1; i < adv[0].size() && i <= adv[0][0] && adv[0][i] != 0; i += adv[0][i] + 1u) {
    const testsupport::Bytes field(adv[0].begin() + static_cast<long>(i) + 1,
                                   adv[0].begin() + static_cast<long>(i + adv[0][i]) + 1);
    fields.push_back(testsupport::Hex(field));
  }
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "01 02");
  EXPECT_EQ(fields[1].substr(0, 2), "09");
  EXPECT_EQ(fields[2], "03 03 18 04 18 02 18");
  testsupport::CheckCapture(run.capture_dir + "/controller-0.btsnoop");
  testsupport::CheckCapture(run.capture_dir + "/controller-1.btsnoop");
}

}  // namespace
