// The hub's base-station link and command exchange (our node's bs-hub role,
// tests/services/basestation/bs_hub_role.cpp) against an independent first-generation base station
// (the Bumble peer's bs-gen1 role, bs_gen1_role.py), each on a btvirt controller, in real time: the
// station asks for security and is bonded, the identify record and the version queries get their
// answers, and the BLE firmware version is cached; an MCU image goes through its upgrade service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"

namespace {

using testsupport::Results;

class BsWithPeer : public peertest::WithPeer {
 protected:
  BsWithPeer() : WithPeer("peer-bs") {}
};

TEST_F(BsWithPeer, IdentifyAndVersionQueriesAgainstAnIndependentStation) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--sn", "0B0A0000", "--cmds", "identify"}},
           .peer = {"bs-gen1", {"--le", "1", "--name", "KOVABS1AB0A0B"}},
           .limits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("results"), "0");
  EXPECT_EQ(b.Get("writes"), "1501,1100,2001,1503");
  EXPECT_EQ(b.GetInt("reads"), 4);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(a.Get("fw"), "10203");
  EXPECT_EQ(a.GetInt("device_known"), 1);
}

// The control pipe's MCU update of a 2 kB image against an independent station serving the
// upgrade service: never-timeout and the MCU version first, then the exchange byte for byte at the
// station (prepare, DOWNLOAD with the length, 20-byte chunks, VERIFY with the image's CRC-32, which
// the station checks against what it received, FINISH), each command answered by status 0.
TEST_F(BsWithPeer, McuUpdateOfATwoKilobyteImageAgainstAnIndependentStation) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--cmds", "-", "--image", "2048", "--fw",
                               "BASE_STATION_BS_MCU_FOTA 00000A0B {image}"}},
           .peer = {"bs-gen1", {"--le", "1", "--name", "KOVABS1AB0A0B", "--ota", "1", "--links", "3"}},
           .limits = {.up_ms = 30000, .run_ms = 240000, .end_ms = 60000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("fw_replies"), "1");
  EXPECT_EQ(b.Get("ota_cccd"), "0300");
  const std::string commands = b.Get("ota_commands");
  ASSERT_EQ(commands.size(), std::string("00,0200080000,03XXXXXXXX,04").size()) << commands;
  EXPECT_EQ(commands.substr(0, 16), "00,0200080000,03");
  EXPECT_EQ(commands.substr(24), ",04");
  EXPECT_EQ(b.GetInt("ota_crc_ok"), 1);
  EXPECT_EQ(b.GetInt("ota_bytes"), 2048);
  EXPECT_EQ(b.GetInt("ota_chunks"), 103);
  EXPECT_EQ(b.Get("ota_chunk_sizes"), "8,20");
  const std::string writes = b.Get("writes");
  EXPECT_NE(writes.find("1200"), std::string::npos) << writes;
  EXPECT_NE(writes.find("1604"), std::string::npos) << writes;
  // The readings after the command: 100 once, then 0.
  const std::string progress = a.Get("progress");
  EXPECT_TRUE(progress.size() >= 7 && progress.compare(progress.size() - 7, 7, "|100,0|") == 0) << progress;
}

// The power manager's requests: an identify that finds the station by a search, then wake-up-all,
// which wakes the station now cached as in use.
TEST_F(BsWithPeer, PowerManagementIdentifyAndWakeUpAllAgainstAnIndependentStation) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(
      Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--cmds", "-", "--pm", "0201000B0A0000,020400FFFFFFFF"}},
           .peer = {"bs-gen1", {"--le", "1", "--name", "KOVABS1AB0A0B", "--links", "2"}},
           .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
          &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.Get("pm"), "0,0");
  EXPECT_EQ(b.Get("writes"), "1501,1100,2001,1503,1202");
}

// The power manager's second-generation connect and disconnect against an independent station in
// each mode (Bumble's bs-gen2 role): in application mode the station shows its passkey and the hub,
// with a keyboard, enters the configured one; in DFU mode nothing is bonded.
TEST_F(BsWithPeer, SecondGenerationConnectInBothModesAgainstAnIndependentStation) {
  const std::string dfu = "dfu:01" + std::string(38, '0');
  struct Case {
    const char* mode;
    std::string printed;
    std::string writes;
    int reads;
    int paired;
  } cases[] = {
      {"app", "Connected App mode", "channel:01,power:01", 1, 1},
      {"dfu", "Connected Dfu mode", dfu, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    peertest::Ran ran;
    ASSERT_NO_FATAL_FAILURE(
        Run({.node = {"bs-hub", {"--prefix", "KOVABS1", "--cmds", "-", "--passkey", "123456", "--io-caps", "2", "--pm",
                                 "0208000D0C0B0A,0209000D0C0B0A"}},
             .peer = {"bs-gen2", {"--le", "1", "--mode", c.mode, "--passkey", "123456"}},
             .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
            &ran));
    const Results& a = ran.node;
    const Results& b = ran.peer;
    SCOPED_TRACE(ran.Trace());
    EXPECT_EQ(a.Get("pm"), "0,0");
    EXPECT_EQ(a.Get("printed").rfind(c.printed, 0), 0u) << a.Get("printed");
    EXPECT_NE(a.Get("printed").find("LHB-0A0B0C0D)|Disconnected"), std::string::npos) << a.Get("printed");
    EXPECT_EQ(b.Get("writes"), c.writes);
    EXPECT_EQ(b.GetInt("reads"), c.reads);
    EXPECT_EQ(b.GetInt("paired"), c.paired);
  }
}

// The "::LHB::" lines (our node's bsv2-lines role, tests/services/basestation/bsv2_lines_role.cpp)
// against an independent second-generation station in application mode: its database after the
// peer's own two services holds the channel point at 9 (its 0x2901 at A, its 0x2902 at B).
TEST_F(BsWithPeer, SecondGenerationLinesAgainstAnIndependentStation) {
  const std::vector<std::string> lines = {
      "::LHB::0001 SCAN -T 02 -NAME \"LHB-\"",
      "::LHB::0002 CONNECT -NAME \"LHB-0A0B0C0D\" -T 0C",
      "::LHB::0003 SERVICES",
      "::LHB::0004 CHARS -U128 000015241212EFDE1523785FEABCD124",
      "::LHB::0005 READ -H 0009",
      "::LHB::0006 WRITE_W_RESP -H 0009 0304",
      "::LHB::0007 WRITE_W_RESP -H 000B 0100",
      "=::LHB::0000 HANDLE:0009 0102",
      "::LHB::0008 DISCONNECT",
  };
  std::string joined;
  for (const std::string& l : lines) joined += (joined.empty() ? "" : "|") + l;
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"bsv2-lines", {"--lines", joined}},
                               .peer = {"bs-gen2", {"--le", "1", "--mode", "app", "--passkey", "123456"}},
                               .limits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000}},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  std::vector<std::string> report;
  std::string all = a.Get("report");
  for (size_t from = 0; !all.empty() && from <= all.size();) {
    const size_t bar = all.find('|', from);
    report.push_back(all.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  // The scan's lines (the station once per search that saw it), the notification on its own.
  std::vector<std::string> rest;
  int scanned = 0, notified = 0;
  for (const std::string& l : report) {
    if (l.rfind("::LHB::0001 ADDR:", 0) == 0) {
      ++scanned;
      EXPECT_NE(l.find(" NAME:\"LHB-0A0B0C0D\" RSSI:"), std::string::npos) << l;
      EXPECT_NE(l.find(" MFG:\"59000D0C0B0A\" RAW:\""), std::string::npos) << l;
    } else if (l == "::LHB::0000 HANDLE:0009 0102") {
      ++notified;
    } else if (l.rfind("::LHB::0000 CONNECTION_LOST ADDR:", 0) == 0) {
      rest.push_back("lost");
    } else {
      rest.push_back(l);
    }
  }
  EXPECT_GE(scanned, 1);
  EXPECT_EQ(notified, 1);
  const std::vector<std::string> expected = {
      "::LHB::0001 RET:00",
      "::LHB::0002 MTU:17",
      "::LHB::0002 RET:00",
      "::LHB::0003 UUID16:1800 HANDLE:0000-0002",
      "::LHB::0003 UUID16:1801 HANDLE:0003-0007",
      "::LHB::0003 UUID128:000015231212EFDE1523785FEABCD124 HANDLE:0008-000D",
      "::LHB::0003 UUID16:FE59 HANDLE:000E-0010",
      "::LHB::0003 RET:00",
      "::LHB::0004 UUID128:000015241212EFDE1523785FEABCD124 HANDLE:0009",
      "::LHB::0004 RET:00",
      "::LHB::0005 A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3",
      "::LHB::0005 RET:00",
      "::LHB::0006 RET:00",
      "::LHB::0007 RET:00",
      "lost",
      "::LHB::0008 RET:00",
  };
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(a.Get("listed"), "");
  EXPECT_EQ(a.Get("missed"), "");
  EXPECT_EQ(b.Get("writes"), "channel:0304");
  EXPECT_EQ(b.GetInt("reads"), 1);
}

}  // namespace
