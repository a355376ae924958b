// The OBEX engines between two stacks on the simulated air (hub time): the test profile's client on
// one node against its server on the other, over RFCOMM and over L2CAP ERTM with single response
// mode. Each row is a run of two nodes; every node ends with no GKI buffer left.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "tests/stack/obex/obex_test_util.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

const char* const kTarget = "F9EC7BC4953C11D2984E525400DC9E09";

stacklink::NodeSpec Node(const std::string& role, std::vector<std::string> args, bool to_peer) {
  args.insert(args.begin(), {"--role", role});
  if (to_peer) args.insert(args.end(), {"--peer", stacklink::StackHarness::ControllerAddress(0)});
  stacklink::NodeSpec spec;
  spec.args = args;
  return spec;
}

// One transport and its options, for both nodes.
struct Air {
  const char* name;
  std::vector<std::string> args;
};
const Air kAirs[] = {
    {"rfcomm", {"--over", "rfcomm"}},
    {"l2cap_srm", {"--over", "l2cap", "--srm", "1"}},
};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ObexProfileTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 is the server, node 1 the client.
  stacklink::RunResult Run(const std::vector<std::string>& server, const std::vector<std::string>& client,
                           const char* client_role = "obex-client", uint64_t drop_link_at_ms = 0) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_link_at_ms != 0) harness.DropLinkAt(drop_link_at_ms, 0, 1);
    stacklink::RunResult run = harness.Run({Node("obex-server", server, false), Node(client_role, client, true)});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
  testsupport::TempFolder dir_{"obex-profile-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// Connect with the Target, a 100,000-byte Put, the same object got back, Disconnect. Over L2CAP with
// single response mode the Put stream goes on without the server's Continues after the first, and
// the server streams the Get from one request.
TEST_F(ObexProfileTwoStackTest, MainRoadPutsAnObjectAndGetsItBackByteIdentical) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const bool srm = air.args.size() > 2;
    const stacklink::RunResult run =
        Run(air.args, With(air.args, {"--steps", "connect;put:obj:100000;get:obj;disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "20");
    EXPECT_EQ(a.Get("who_hex"), "F9 EC 7B C4 95 3C 11 D2 98 4E 52 54 00 DC 9E 09");
    EXPECT_NE(a.GetInt("conn_id"), 0);
    EXPECT_EQ(a.Get("step_1"), "20");
    EXPECT_EQ(a.Get("step_2"), "20");
    EXPECT_EQ(a.GetInt("get_2_bytes"), 100000);
    EXPECT_EQ(a.GetInt("get_2_same"), 1);
    EXPECT_EQ(a.Get("step_3"), "20");
    EXPECT_EQ(a.GetInt("closes"), 1);
    EXPECT_EQ(b.GetInt("connects"), 1);
    EXPECT_EQ(b.GetInt("puts"), 1);
    EXPECT_GE(b.GetInt("put_reqs"), 13);  // 100,000 bytes in packets of at most 8,153
    EXPECT_EQ(b.GetInt("disconnects"), 1);
    EXPECT_EQ(b.GetInt("closes"), 1);
    if (srm) {
      EXPECT_EQ(a.GetInt("put_rsp_air"), 2);  // the first Continue and the final OK
      EXPECT_EQ(a.GetInt("put_rsp_local") + 2, b.GetInt("put_reqs"));
      EXPECT_EQ(b.GetInt("get_reqs_air"), 1);
      EXPECT_GE(b.GetInt("get_reqs_local"), 12);
    } else {
      EXPECT_EQ(a.GetInt("put_rsp_air"), b.GetInt("put_reqs"));
      EXPECT_EQ(a.GetInt("put_rsp_local"), 0);
      EXPECT_GE(b.GetInt("get_reqs_air"), 13);
      EXPECT_EQ(b.GetInt("get_reqs_local"), 0);
    }
  }
}

// SetPath with each flag, the three actions with their headers, an Abort in the middle of a Put and
// of a Get (each answered, the operation ends), and a Put and Get after them that work. With single
// response mode the server has streamed the whole 60,000-byte Get before the Abort reaches it, so
// the Abort finds nothing running and is refused (0x53); the client must not take the Get's last
// response for the Abort's answer, or the refusal would be taken for the next Put's.
TEST_F(ObexProfileTwoStackTest, SetPathActionsAndAbortsThenTheNextPutWorks) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const bool srm = air.args.size() > 2;
    const stacklink::RunResult run = Run(
        air.args, With(air.args, {"--steps",
                                  "connect;setpath:0:sub;setpath:1;setpath:2:new;action:0;action:1;action:2;"
                                  "abort-put:big:60000;abort-get:pattern:60000;put:after:20000;get:after;disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    for (int i = 0; i <= 11; ++i) {
      if (i == 8) continue;
      EXPECT_EQ(a.Get("step_" + std::to_string(i)), "20") << "step " << i;
    }
    EXPECT_EQ(a.Get("step_8"), srm ? "53" : "20");
    EXPECT_EQ(b.Get("setpaths"), "0/sub,1/,2/new");
    EXPECT_EQ(b.Get("actions"), "0dn,1dn,2pn");
    EXPECT_EQ(b.GetInt("aborts"), srm ? 1 : 2);
    EXPECT_LT(a.GetInt("get_8_bytes"), 60000);
    EXPECT_EQ(b.Get("stored"), "after/20000");  // the aborted Put is not kept
    EXPECT_EQ(a.GetInt("get_10_same"), 1);
    EXPECT_EQ(b.GetInt("closes"), 1);
  }
}

// Digest authentication on the air: the server challenges every Connect (a realm; options asking
// for a user id in two rows), the client answers and may challenge back; a wrong password gets a
// new challenge and never a connection; a user id that is required and not given sends nothing.
TEST_F(ObexProfileTwoStackTest, DigestAuthenticationOutcomes) {
  const struct {
    const char* name;
    std::vector<std::string> server, client;
    const char* connect_result;
    int challenges, passwords, connects;
    const char* userid;
  } kRows[] = {
      {"server challenges", {"--password", "1234", "--realm", "corvane"}, {"--password", "1234"}, "20", 1, 1, 1, "-"},
      {"mutual", {"--password", "1234"}, {"--password", "1234", "--challenge", "1"}, "20", 1, 1, 1, "-"},
      {"wrong password", {"--password", "1234"}, {"--password", "0000"}, "41", 2, 1, 0, "-"},
      {"user id required and given", {"--password", "pw", "--auth-option", "1"},
       {"--password", "pw", "--userid", "alice"}, "20", 1, 1, 1, "alice"},
      {"user id required, none given", {"--password", "pw", "--auth-option", "1"}, {"--password", "pw"}, "auth:1",
       1, 0, 0, "-"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const bool ok = std::string(row.connect_result) == "20";
    const stacklink::RunResult run =
        Run(row.server, With(row.client, {"--steps", ok ? "connect;put:obj:3000;get:obj;disconnect" : "connect;disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), row.connect_result);
    EXPECT_EQ(a.GetInt("challenges"), row.challenges);
    EXPECT_EQ(b.GetInt("passwords"), row.passwords);
    EXPECT_EQ(b.GetInt("connects"), row.connects);
    EXPECT_EQ(b.Get("userid"), row.userid);
    if (ok) {
      EXPECT_EQ(a.GetInt("get_2_same"), 1);
      EXPECT_EQ(a.Get("step_3"), "20");
    }
    EXPECT_EQ(a.GetInt("closes"), 1);
  }
}

// The server's GOEP records over RFCOMM and L2CAP, read by our SDP client on the other stack, and
// the same answers as a protocol analyser decodes them from the server's capture.
TEST_F(ObexProfileTwoStackTest, GoepRecordsReadBackOverTheAir) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run =
      harness.Run({Node("obex-server", {"--over", "both", "--goep", "1", "--until-ms", "8000"},
                        false),
                   Node("sdp-client", {"--searches", "goep"}, true)});
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  EXPECT_EQ(b.GetInt("goep_rfcomm"), 0);
  EXPECT_EQ(b.GetInt("goep_l2cap"), 0);
  ASSERT_EQ(a.GetInt("goep_records"), 2);
  // One record over RFCOMM channel 5, one over L2CAP with the PSM attribute; the order is the server's.
  const int rfc = a.GetInt("goep_0_channel") != 0 ? 0 : 1;
  const std::string r = "goep_" + std::to_string(rfc) + "_", l = "goep_" + std::to_string(1 - rfc) + "_";
  EXPECT_EQ(a.GetInt(r + "channel"), 5);
  EXPECT_EQ(a.GetInt(r + "psm"), 0);
  EXPECT_EQ(a.GetInt(l + "l2cap_only"), 1);
  EXPECT_EQ(a.GetInt(l + "psm"), 0x1005);
  for (const std::string& k : {r, l}) {
    EXPECT_EQ(a.GetInt(k + "obex"), 1);
    EXPECT_EQ(a.GetInt(k + "version"), 0x0103);
    EXPECT_EQ(a.Get(k + "name"), "OBEX Test Transfer");
    EXPECT_EQ(a.GetInt(k + "browse"), 1);
  }
#ifndef _WIN32  // the analysers run natively only
  const std::string capture = run.capture_dir + "/controller-0.btsnoop";
  testsupport::CheckCapture(capture);
  const std::string answers = "btsdp.pdu == 0x07 || btsdp.pdu == 0x05";
  const testsupport::TsharkPackets packets(capture, {"btsdp.pdu", "btsdp.ftp.goep_l2cap_psm", "btsdp.protocol.channel",
                                                     "btsdp.service_name", "btsdp.data_element.value.uuid_16"});
  const auto values = [&](const char* field) {
    std::vector<std::string> out;
    for (const std::string& v : packets.Fields(answers, field))
      if (!v.empty()) out.push_back(v);
    return out;
  };
  const auto has = [](const std::vector<std::string>& list, const std::string& want) {
    for (const std::string& v : list)
      if (v.find(want) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(values("btsdp.ftp.goep_l2cap_psm"), "4101")) << "no GOEP L2CAP PSM 0x1005 decoded";
  EXPECT_TRUE(has(values("btsdp.protocol.channel"), "5"));
  EXPECT_TRUE(has(values("btsdp.service_name"), "OBEX Test Transfer"));
  EXPECT_TRUE(has(values("btsdp.data_element.value.uuid_16"), "0x1106"));  // file transfer
  EXPECT_TRUE(has(values("btsdp.data_element.value.uuid_16"), "0x0008"));  // OBEX
  EXPECT_TRUE(has(values("btsdp.data_element.value.uuid_16"), "0x1002"));  // public browse group
#endif
}

// Our client against a raw listening peer that answers the Connect with a response code outside
// the accepted set (0x27 with the final bit; OK without it): the client closes the transport and the
// Connect step ends with the close.
TEST_F(ObexProfileTwoStackTest, TheClientClosesOnAResponseCodeOutsideTheAcceptedSet) {
  for (const char* rsp : {"A7000710001FD9", "20000710001FD9"}) {
    SCOPED_TRACE(rsp);
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    const stacklink::RunResult run = harness.Run(
        {Node("obex-raw", {"--listen", "1", "--send", rsp, "--wait-ms", "10000"}, false),
         Node("obex-client", {"--steps", "connect"}, true)});
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("raw:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(b.Get("rx_hex").substr(0, 2), "80");  // the Connect came
    EXPECT_EQ(b.GetInt("written"), 7);
    EXPECT_EQ(b.GetInt("closed"), 1);
    EXPECT_EQ(a.Get("step_0"), "close");
    EXPECT_EQ(a.GetInt("closes"), 1);
  }
}

// A client that disconnects and connects again (a new port or channel to the same server): the
// server listens again once the first connection has closed, and serves the second.
TEST_F(ObexProfileTwoStackTest, TheServerServesASecondConnectionAfterTheFirstCloses) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run =
        Run(With(air.args, {"--expect-closes", "2"}),
            With(air.args, {"--steps", "connect;put:one:3000;disconnect;connect;get:one;disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), "20") << "step " << i;
    EXPECT_EQ(a.GetInt("get_4_same"), 1);
    EXPECT_EQ(a.GetInt("closes"), 2);
    EXPECT_EQ(b.GetInt("connects"), 2);
    EXPECT_EQ(b.GetInt("closes"), 2);
  }
}

// A Get sent in three parts (the Name, then a Type in each later part): the layer answers the
// non-final parts itself and the profile hears one request with every part's headers; with the
// start parameter that reports non-final Gets, each part reaches the profile.
TEST_F(ObexProfileTwoStackTest, AGetSentInPartsIsCollectedOrReportedPartByPart) {
  using obextest::Hdr;
  using obextest::Hex;
  const std::string type_part = Hex(Hdr::Seq(OBX_HI_TYPE, {'x', '-', 't', 'e', 's', 't', '/', 'p', 'a', 'r', 't', 0}));
  const std::string name = Hex(Hdr::Text(OBX_HI_NAME, u"pattern:300"));
  struct Row {
    const char* name;
    std::vector<std::string> server;
    int gets_heard;
  } rows[] = {
      {"collected", {}, 1},
      {"each_part_reported", {"--get-nonf", "1"}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run =
        Run(row.server, {"--steps", "connect;get-nonf:3:pattern:300;disconnect"});
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_1"), "20");
    EXPECT_EQ(b.GetInt("get_reqs_air"), row.gets_heard);
    EXPECT_EQ(b.Get("gets"), "pattern:300");
    // The request the profile answered: Connection Id, then the parts' headers in order.
    const std::string last = b.Get("last_get");
    if (row.gets_heard == 1) {
      EXPECT_NE(last.find(name + " " + type_part + " " + type_part), std::string::npos) << last;
    } else {
      EXPECT_EQ(last.find(name), std::string::npos) << last;
    }
  }
}

// Four clients on four nodes connect to one server of four sessions; a fifth is refused. Then
// OBX_StopServer: every connected client gets Service Unavailable (D3 00 03, seen byte for byte
// by the raw peer that is the fourth client) and its connection closes.
TEST_F(ObexProfileTwoStackTest, FourSessionsAtOnceAFifthRefusedAndStopServerEndsEach) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    auto client = [&](const char* role, std::vector<std::string> args, const char* start) {
      args.insert(args.end(), {"--start-ms", start});
      return Node(role, With(air.args, args), true);
    };
    const std::string connect = std::string("80 00 1A 10 00 1F D9 46 00 13 ") + kTarget;
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run(
        {Node("obex-server", With(air.args, {"--sessions", "4", "--stop-at-ms", "20000", "--expect-closes", "4"}),
              false),
         client("obex-client", {"--steps", "connect;wait-close"}, "1000"),
         client("obex-client", {"--steps", "connect;wait-close"}, "3000"),
         client("obex-client", {"--steps", "connect;wait-close"}, "5000"),
         client("obex-raw", {"--send", connect, "--wait-ms", "40000"}, "7000"),
         client("obex-client", {"--steps", "connect"}, "10000")});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    std::string all;
    for (const stacklink::NodeResult& n : run.nodes) all += n.output + "----\n";
    SCOPED_TRACE(all);
    const stacklink::NodeResult& b = run.nodes[0];
    EXPECT_EQ(b.GetInt("connects"), 4);
    EXPECT_EQ(b.GetInt("stop_result"), 0);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(run.nodes[i].Get("step_0"), "20") << "client " << i;
      EXPECT_EQ(run.nodes[i].Get("step_1"), "close") << "client " << i;
    }
    const std::string rx = run.nodes[4].Get("rx_hex");
    EXPECT_EQ(rx.substr(0, 8), "A0 00 1F");
    ASSERT_GE(rx.size(), 8u);
    EXPECT_EQ(rx.substr(rx.size() - 8), "D3 00 03");
    EXPECT_EQ(run.nodes[4].GetInt("closed"), 1);
    EXPECT_EQ(run.nodes[5].Get("step_0"), "close");  // the fifth: no session left to take it
  }
}

// A raw peer writes the requests, byte for byte, to the test profile's server and reads what comes
// back: the layer's own answers to requests it must refuse, and a transport that closes on an
// opcode nobody knows. The first Connection Id a server hands out is 2 (the counter starts at 1).
TEST_F(ObexProfileTwoStackTest, TheServerAnswersMalformedAndOutOfOrderRequestsExactly) {
  using obextest::Hex;
  const std::string connect = std::string("80 00 1A 10 00 1F D9 46 00 13 ") + kTarget;
  const std::string connected = std::string("A0 00 1F 10 00 1F D9 CB 00 00 00 02 4A 00 13 ") + kTarget;
  const std::string id = "CB 00 00 00 02";
  const std::string get_pattern =
      "83 00 27 " + id + Hex(obextest::Hdr::Text(OBX_HI_NAME, u"pattern:20000"));  // 3 + 5 + 31 bytes
  struct Row {
    const char* name;
    const char* over;
    std::string send;
    std::string rx;  // the answers' bytes, or a prefix of them with `prefix`
    bool prefix;
    // 1 or 0; -1 where it does not tell (a refusal before the Connect: the RFCOMM server closes once
    // the answer has left, an L2CAP one waits for the peer)
    int closed_by_server;
  } rows[] = {
      {"main_road_connect_disconnect", "rfcomm", connect + ";81 00 08 " + id, connected + " A0 00 03", false, -1},
      {"main_road_over_l2cap", "l2cap", connect + ";81 00 08 " + id, connected + " A0 00 03", false, -1},
      {"get_without_id_in_conn", "rfcomm", connect + ";83 00 03", connected + " D3 00 08 " + id, false, 0},
      {"get_with_another_id", "l2cap", connect + ";83 00 08 CB 00 00 00 07", connected + " D3 00 08 " + id, false,
       false},
      // A Get without the id while a Get runs is its next part: served.
      {"get_without_id_in_get", "rfcomm", connect + ";" + get_pattern + ";83 00 03", connected + " 90", true, -1},
      {"connect_with_target_and_id", "rfcomm", "80 00 1F" + connect.substr(8) + " " + id,
       "C0 00 1F" + connect.substr(8) + " " + id, false, -1},
      {"connect_to_another_target", "rfcomm", "80 00 1A 10 00 1F D9 46 00 13 00112233445566778899AABBCCDDEEFF",
       "D3 00 1A 10 00 1F D9 46 00 13 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", false, -1},
      {"put_before_connect", "rfcomm", "82 00 03", "D3 00 03", false, -1},
      {"disconnect_before_connect", "rfcomm", "81 00 03", "A0 00 03", false, -1},
      {"connect_of_5_bytes", "rfcomm", "80 00 05 10 00", "C0 00 03", false, -1},
      {"connect_of_6_bytes", "l2cap", "80 00 06 10 00 1F", "C0 00 03", false, -1},
      {"unknown_opcode_after_connect", "rfcomm", connect + ";04 00 03", connected, false, 1},
      {"put_with_a_challenge", "rfcomm", connect + ";82 00 0D " + id + " 4D 00 05 00 00", connected + " C0 00 08 " + id,
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run =
        Run({"--over", row.over, "--expect-closes", "1", "--until-ms", "60000"},
            {"--over", row.over, "--send", row.send, "--wait-ms", "10000"}, "obex-raw");
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& raw = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "raw:\n" + raw.output);
    const std::string want = Hex(obextest::FromHex(row.rx));
    const std::string got = raw.Get("rx_hex");
    if (row.prefix) {
      // Two Get answers of a full packet each: the second Get was served, not refused.
      EXPECT_EQ(got.substr(0, want.size()), want);
      EXPECT_GT(got.size(), 3u * (31 + 2 * 8000));
    } else {
      EXPECT_EQ(got, want);
    }
    if (row.closed_by_server >= 0) {
      EXPECT_EQ(raw.GetInt("closed"), row.closed_by_server);
    }
    EXPECT_EQ(b.GetInt("closes"), 1);  // nothing left hanging: the session ends with the transport
  }
}

// A reliable session: created before the Connect, a Put suspended after three answered packets,
// resumed on a new transport at the agreed sequence number (under SRM at the server's offset) and
// finished; the object read back is byte-identical and the server's profile got every byte once.
TEST_F(ObexProfileTwoStackTest, ReliableSessionSuspendedAndResumedOnANewTransport) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run =
        Run(With(air.args, {"--nonce", "7", "--expect-closes", "2"}),
            With(air.args, {"--nonce", "9", "--steps",
                            "connect;put-part:obj:40000:3;suspend;resume;put-rest:obj;get:obj;disconnect"}));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "20");
    EXPECT_EQ(a.Get("step_1"), "10");
    EXPECT_EQ(a.Get("step_2"), "20");
    EXPECT_EQ(a.Get("step_3"), "20");
    EXPECT_EQ(a.Get("step_4"), "20");
    EXPECT_EQ(a.Get("step_5"), "20");
    EXPECT_EQ(a.GetInt("get_5_same"), 1);
    EXPECT_EQ(a.Get("step_6"), "20");
    EXPECT_NE(a.Get("sess_info"), "-");
    EXPECT_EQ(b.GetInt("sessions_created"), 1);
    EXPECT_EQ(b.GetInt("suspends"), 1);
    EXPECT_EQ(b.GetInt("resumes"), 1);
    EXPECT_EQ(b.GetInt("connects"), 1);
    EXPECT_EQ(b.Get("stored"), "obj/40000");
    EXPECT_EQ(b.GetInt("closes"), 2);
  }
}

// The link is lost in the middle of a Put, with and without single response mode: both ends keep
// the session, the client resumes it on a new link and puts the rest (without SRM the unanswered
// packet again when the server did not take it, under SRM from the server's offset); the object
// read back is byte-identical, so no packet reached the server's profile twice or not at all.
TEST_F(ObexProfileTwoStackTest, LinkLostMidPutTheSessionResumesOnANewLink) {
  for (const Air& air : kAirs) {
    SCOPED_TRACE(air.name);
    const stacklink::RunResult run =
        Run(With(air.args, {"--nonce", "7", "--expect-closes", "2", "--until-ms", "200000"}),
            With(air.args, {"--nonce", "9", "--steps", "connect;put:obj:300000;resume;put-rest:obj;get:obj;disconnect"}),
            "obex-client", 1300);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "20");
    EXPECT_EQ(a.Get("step_1"), "close");  // the link went during the Put
    EXPECT_EQ(a.Get("step_2"), "20");
    EXPECT_EQ(a.Get("step_3"), "20");
    EXPECT_EQ(a.Get("step_4"), "20");
    EXPECT_EQ(a.GetInt("get_4_same"), 1);
    EXPECT_EQ(a.Get("step_5"), "20");
    EXPECT_EQ(b.GetInt("kept"), 1);
    EXPECT_EQ(b.GetInt("resumes"), 1);
    EXPECT_EQ(b.Get("stored"), "obj/300000");
    EXPECT_GE(a.GetInt("link_ups"), 2);
  }
}

// The link is lost in the middle of a Get, at three moments, with and without single response
// mode: the client resumes the session on a new link; without SRM it asks again for the part it
// has not got (the server gives its last part again when that answer went with the link), under
// SRM the server streams on from the offset the client reached, not from where its own sending
// stopped. The object got is byte-identical, so no part came twice or not at all.
TEST_F(ObexProfileTwoStackTest, LinkLostMidGetTheSessionResumesOnANewLink) {
  for (const Air& air : kAirs) {
    for (const uint64_t drop_ms : {1250, 1300, 1450}) {
      SCOPED_TRACE(std::string(air.name) + " drop at " + std::to_string(drop_ms) + " ms");
      const stacklink::RunResult run =
          Run(With(air.args, {"--nonce", "7", "--expect-closes", "2", "--until-ms", "200000"}),
              With(air.args, {"--nonce", "9", "--steps",
                              "connect;get:pattern:300000;resume;get-rest:pattern:300000;disconnect"}),
              "obex-client", drop_ms);
      const stacklink::NodeResult& b = run.nodes[0];
      const stacklink::NodeResult& a = run.nodes[1];
      SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
      EXPECT_EQ(a.Get("step_0"), "20");
      EXPECT_EQ(a.Get("step_1"), "close");  // the link went during the Get
      EXPECT_LT(a.GetInt("get_1_bytes"), 300000);
      EXPECT_GT(a.GetInt("get_1_bytes"), 0);
      EXPECT_EQ(a.Get("step_2"), "20");
      EXPECT_EQ(a.Get("step_3"), "20");
      EXPECT_EQ(a.GetInt("get_3_bytes"), 300000);
      EXPECT_EQ(a.GetInt("get_3_same"), 1);
      EXPECT_EQ(a.Get("step_4"), "20");
      EXPECT_EQ(b.GetInt("kept"), 1);
      EXPECT_EQ(b.GetInt("resumes"), 1);
    }
  }
}


// The server's suspended sessions on hub time. An entry lives for the session's timeout after its
// suspend (asked for, or by a lost link): a resume just before it is accepted, one just after is
// refused. With four entries held a fifth suspend takes the entry with the least time left (not
// the first or the oldest): that client's resume is refused, the other four resume.
class ObexSuspendedEntriesTest : public ObexProfileTwoStackTest {
 protected:
  struct Client {
    uint64_t start_ms;
    uint32_t timeout_s;
    uint32_t sleep_ms;  // from the suspend's close to the resume
  };
  // Each client node suspends its session by request, or with `drop_at_ms` node 1 loses its link
  // then while it waits (both ends see the loss a supervision time-out later).
  stacklink::RunResult RunClients(const std::vector<Client>& clients, uint64_t until_ms, uint64_t drop_at_ms = 0,
                                  uint32_t server_timeout_s = 600) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (drop_at_ms != 0) harness.DropLinkAt(drop_at_ms, 0, 1);
    std::vector<stacklink::NodeSpec> nodes = {
        Node("obex-server", {"--nonce", "7", "--max-suspend", "4", "--sessions", "4", "--expect-closes", "1000",
                             "--until-ms", std::to_string(until_ms), "--sess-timeout", std::to_string(server_timeout_s)},
             false)};
    const std::string suspend = drop_at_ms != 0 ? "wait-close" : "suspend";
    for (const Client& c : clients)
      nodes.push_back(Node("obex-client",
                           {"--nonce", "9", "--start-ms", std::to_string(c.start_ms), "--sess-timeout",
                            std::to_string(c.timeout_s), "--steps",
                            "connect;" + suspend + ";sleep:" + std::to_string(c.sleep_ms) + ";resume;disconnect"},
                           true));
    stacklink::RunResult run = harness.Run(nodes, static_cast<uint32_t>(until_ms + 30000));
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
};

// The timeout is the shorter of the two sides'. A refused resume ends the client's step with its
// local failure (08).
TEST_F(ObexSuspendedEntriesTest, AnEntryExpiresAfterItsTimeoutOnHubTime) {
  struct Row {
    const char* name;
    uint64_t drop_at_ms;  // 0: suspended by request
    uint32_t client_timeout_s;
    uint32_t server_timeout_s;
    uint32_t sleep_ms;
    bool resumed;
  };
  const Row rows[] = {{"suspended_resume_just_before", 0, 30, 600, 28000, true},
                      {"suspended_resume_just_after", 0, 30, 600, 31000, false},
                      {"link_lost_resume_just_before", 1500, 30, 600, 28000, true},
                      {"link_lost_resume_just_after", 1500, 30, 600, 31000, false},
                      {"server_shorter_link_lost_resume_just_before", 1500, 600, 30, 28000, true},
                      {"server_shorter_link_lost_resume_just_after", 1500, 600, 30, 31000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run = RunClients({{1000, row.client_timeout_s, row.sleep_ms}}, 70000, row.drop_at_ms, row.server_timeout_s);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "20");
    if (row.drop_at_ms == 0) {
      EXPECT_EQ(a.Get("step_1"), "20");
      EXPECT_EQ(b.GetInt("suspends"), 1);
    } else {
      EXPECT_EQ(b.GetInt("kept"), 1);
      // Both ends keep the lost session for the shorter of the two timeouts.
      EXPECT_EQ(a.GetInt("lost_timeout"), static_cast<long long>(std::min(row.client_timeout_s, row.server_timeout_s)));
    }
    EXPECT_EQ(a.Get("step_3"), row.resumed ? "20" : "08");
    EXPECT_EQ(b.GetInt("resumes"), row.resumed ? 1 : 0);
  }
}

TEST_F(ObexSuspendedEntriesTest, AFifthSuspendReplacesTheEntryWithTheLeastTimeLeft) {
  // Client 2 suspends second with the shortest timeout (20 s): when client 5 suspends at about
  // 9 s its entry has the least time left. Every resume comes before any timeout runs out.
  const stacklink::RunResult run =
      RunClients({{1000, 60, 12000}, {3000, 20, 11000}, {5000, 60, 10000}, {7000, 60, 9000}, {9000, 60, 8000}}, 40000);
  const stacklink::NodeResult& b = run.nodes[0];
  SCOPED_TRACE("server:\n" + b.output);
  for (int i = 1; i <= 5; ++i) {
    const stacklink::NodeResult& a = run.nodes[static_cast<size_t>(i)];
    SCOPED_TRACE("client " + std::to_string(i) + ":\n" + a.output);
    EXPECT_EQ(a.Get("step_1"), "20");
    EXPECT_EQ(a.Get("step_3"), i != 2 ? "20" : "08");
  }
  EXPECT_EQ(b.GetInt("suspends"), 5);
  EXPECT_EQ(b.GetInt("resumes"), 4);
}

}  // namespace
