// The notification client (the stack node's ancs-client role) against our own BTA GATT server as
// the phone (the phone-le role, ancs_role.cpp), on one simulated air with hub time: the
// subscription's order and bytes, the requests the phone sees and when, and the records the client
// reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr char kSmsRequest[] = "00 0D 0C 0B 0A 00 01 64 00 02 64 00 03 64 00 04 05";
constexpr char kUid3Request[] = "00 03 00 00 00 00 01 64 00 02 64 00 03 64 00 04 05";

std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

std::string AppRequest(const std::string& app_id) {
  std::string s = "01";
  char b[4];
  for (unsigned char c : app_id) {
    std::snprintf(b, sizeof b, " %02X", c);
    s += b;
  }
  return s + " 00 00";
}

class AncsTwoStackTest : public ::testing::Test {
 protected:
  // Node 0 the phone, node 1 the client.
  stacklink::RunResult Run(const std::string& script, int reports) {
    // 60 s of hub time, far more than the exchanges need.
    std::vector<std::string> phone = {"--role", "phone-le", "--script", script, "--until-ms", "60000"};
    std::vector<std::string> client = {"--role", "ancs-client", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                       "--reports", std::to_string(reports), "--until-ms", "60000"};
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    return harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{client}});
  }
  testsupport::TempFolder dir_{"ancs-two-stack"};
};

#define EXPECT_BOTH_ENDED(run)                                                             \
  ASSERT_TRUE((run).all_connected);                                                        \
  SCOPED_TRACE("phone:\n" + (run).nodes[0].output + "client:\n" + (run).nodes[1].output); \
  stacklink::ExpectCleanEnd((run).nodes[0]);                                               \
  stacklink::ExpectCleanEnd((run).nodes[1])

// Data source first, then the notification source, each 01 00; the records the filter drops are
// never asked for; the SMS's two requests and its whole record; UID 3's refused first answer asked
// again at the next tick, then its record.
TEST_F(AncsTwoStackTest, SubscriptionRequestsAndRecords) {
  const stacklink::RunResult run = Run("main", 2);
  EXPECT_BOTH_ENDED(run);
  const stacklink::NodeResult& phone = run.nodes[0];
  EXPECT_EQ(phone.Get("cccd"), "DS:0100,NS:0100");
  const std::vector<std::string> cp = SplitOn(phone.Get("cp"), '|');
  const std::vector<std::string> expected_cp = {kSmsRequest, AppRequest("com.apple.MobileSMS"), kUid3Request,
                                                kUid3Request, AppRequest("com.example.phone")};
  EXPECT_EQ(cp, expected_cp);
  const std::vector<std::string> ms = SplitOn(phone.Get("cp_ms"), ',');
  ASSERT_EQ(ms.size(), 5u);
  // The refused answer: the same UID at the next 2 s tick, not before the 1 s pause after a
  // request. The phone sees the writes on its own 50 ms steps: a step either way.
  const long long again = std::atoll(ms[3].c_str()) - std::atoll(ms[2].c_str());
  EXPECT_GE(again, 1000 - 50);
  EXPECT_LE(again, 2200);
  // Both records as the phone meant them (in UID order there: 3, then the SMS).
  const std::vector<std::string> expected = SplitOn(phone.Get("expected"), '|');
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(SplitOn(run.nodes[1].Get("reports"), '|'), (std::vector<std::string>{expected[1], expected[0]}));
}

// The control pipe's phone disconnect drops the notification service's LE link at once, long
// before the client's own end.
TEST_F(AncsTwoStackTest, DisconnectPhoneDropsTheLeLink) {
  std::vector<std::string> phone = {"--role", "phone-le", "--script", "id60", "--until-ms", "60000"};
  std::vector<std::string> client = {"--role", "ancs-client", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                     "--reports", "0", "--until-ms", "60000", "--disconnect-phone-ms", "5000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{client}});
  EXPECT_BOTH_ENDED(run);
  const long long at = run.nodes[1].GetInt("disconnect_phone_at");
  const long long dropped = run.nodes[0].GetInt("disconnect_ms");
  ASSERT_GE(at, 5000);
  EXPECT_GE(dropped, at);
  EXPECT_LT(dropped, at + 5000);
}

// A 40-byte app identifier is asked for but its answer refused; a 60-byte one is not asked for at
// all. Either way the same UID is asked for again and nothing is reported.
TEST_F(AncsTwoStackTest, LongAppIdentifiers) {
  for (const char* script : {"id40", "id60"}) {
    SCOPED_TRACE(script);
    const stacklink::RunResult run = Run(script, 1);
    EXPECT_BOTH_ENDED(run);
    const std::vector<std::string> cp = SplitOn(run.nodes[0].Get("cp"), '|');
    ASSERT_GE(cp.size(), 3u);
    const bool id40 = std::string(script) == "id40";
    EXPECT_EQ(cp[0].substr(0, 5), id40 ? "00 04" : "00 05");
    EXPECT_EQ(cp[1], id40 ? AppRequest(std::string(40, 'a')) : cp[0]);
    EXPECT_EQ(cp[2], cp[0]);
    EXPECT_EQ(run.nodes[1].Get("reports"), "");
  }
}

// The client program's main road against a phone that advertises its name and hosts the
// companion's settings service: the phone found by the name of the paired-phone file, opened,
// bonded with numeric comparison (the client says yes), both services configured, one SMS; the
// messages on the sender pipe and the status file's codes in order.
TEST(AncsServiceTwoStackTest, MainRoad) {
  testsupport::TempFolder dir{"ancs-service-two-stack"};
  const std::string settings = "{\"msg_type\":\"filters\",\"metadata\":[{\"sms\":true}]}";
  std::vector<std::string> phone = {"--role", "phone-le", "--name", "Ann's phone", "--rux", "1", "--rux-text",
                                    settings, "--until-ms", "40000"};
  std::vector<std::string> service = {"--role", "ancs-service", "--end-ms", "40000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{service}});
  EXPECT_BOTH_ENDED(run);
  const std::vector<std::string> sent = SplitOn(run.nodes[1].Get("sender"), '|');
  ASSERT_EQ(sent.size(), 6u);
  std::string address = stacklink::StackHarness::ControllerAddress(0);
  for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(sent[0], "CMD=BT_GATT_SCAN;KEY=" + address);
  const std::string passkey_prefix = "CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=";
  ASSERT_EQ(sent[1].substr(0, passkey_prefix.size()), passkey_prefix);
  const std::string passkey = sent[1].substr(passkey_prefix.size());
  EXPECT_EQ(sent[2], "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE");
  EXPECT_EQ(sent[3], "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=" + settings);
  EXPECT_EQ(sent[4], "CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED");
  EXPECT_EQ(sent[5], "CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;ATTRIBUTE1=Ann;"
                     "ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000");
  EXPECT_EQ(run.nodes[1].Get("ancs_status"), "0 0|3 0|5 0|22 " + passkey + "|7 0|1 0");
  EXPECT_EQ(run.nodes[0].Get("cccd"), "RUX:0100,DS:0100,NS:0100");
  // The version and the local name, cut to 26 characters.
  const std::string rux = run.nodes[0].Get("rux");
  EXPECT_EQ(rux.size(), 26u);
  EXPECT_EQ(rux.substr(rux.find('#')), std::string("#Corvane test laptop of Ann").substr(0, 26 - rux.find('#')));
}

// What the phone and the client change on the air, shown by the sender pipe's messages and the
// status file at the end: a phone whose advertised name differs in case is not taken (4); with
// neither a hands-free link nor a paired-phone file there is no name to search for (10); a phone
// without the companion's settings service still gets its notifications configured; a client that
// refuses the number gets the failed authentication (8); a lost link is told and the sender's
// client let go.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
// The text between `from` and the next `to` (or the end); "" when `from` is not there.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  const size_t begin = at + from.size();
  const size_t end = text.find(to, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}
// `text` with `shown`'s digits at its end made "#" (a value that changes from run to run).
std::string Masked(std::string text, const std::string& shown) {
  size_t digits = 0;
  while (digits < shown.size() && std::isdigit(static_cast<unsigned char>(shown[shown.size() - 1 - digits]))) ++digits;
  if (digits == 0) return text;
  const std::string stem = shown.substr(0, shown.size() - digits);
  const size_t at = text.find(shown);
  if (at != std::string::npos) text.replace(at, shown.size(), stem + "#");
  return text;
}

TEST(AncsServiceTwoStackTest, WhatThePhoneAndTheClientChange) {
  struct Case {
    const char* name;
    std::vector<std::string> phone;
    std::vector<std::string> service;
    uint64_t drop_ms;
    std::string sender;  // '|' between messages; "#" stands for the passkey
    std::string status;  // the status file at the end
  };
  const std::string scan = "CMD=BT_GATT_SCAN;KEY=" + Lower(stacklink::StackHarness::ControllerAddress(0)) +
                           "|CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=#|CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;";
  const std::string sms = "CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED|CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;"
                          "ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000";
  const std::string settings = "{\"msg_type\":\"filters\",\"metadata\":[{\"sms\":true}]}";
  const Case cases[] = {
      {"name differs in case", {"--name", "ann's phone"}, {}, 0, "", "4 0"},
      {"no name", {"--name", "Ann's phone"}, {"--file", "0"}, 0, "", "10 0"},
      {"no settings service", {"--name", "Ann's phone"}, {}, 0, scan + "RESULT=TRUE|" + sms, "1 0"},
      {"number refused", {"--name", "Ann's phone"}, {"--reply", "false"}, 0, scan + "RESULT=FALSE|<gone>", "8 0"},
      {"link lost", {"--name", "Ann's phone", "--rux", "1", "--rux-text", settings}, {}, 20000,
       scan + "RESULT=TRUE|CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=" + settings + "|" + sms +
           "|<gone>",
       "1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder dir{"ancs-service-options"};
    std::vector<std::string> phone = {"--role", "phone-le", "--until-ms", "60000"};
    phone.insert(phone.end(), c.phone.begin(), c.phone.end());
    std::vector<std::string> service = {"--role", "ancs-service", "--end-ms", "60000"};
    service.insert(service.end(), c.service.begin(), c.service.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    if (c.drop_ms != 0) harness.DropLinkAt(c.drop_ms, 0, 1);
    const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{service}});
    EXPECT_BOTH_ENDED(run);
    std::string sender = run.nodes[1].Get("sender");
    sender = Masked(sender, "PASSKEY=" + Between(sender, "PASSKEY=", "|"));
    // The link's loss is told (GATT_DISCONNECTED) just before the client is let go; the pipe's
    // end drops what the client had not read by then, so the message may or may not reach it
    // (after a refused number the failed open may also let the client go first).
    const std::string told = "|CMD=BT_GATT_EVENT;EVENT=GATT_DISCONNECTED|<gone>";
    if (sender.size() > told.size() &&
        sender.compare(sender.size() - told.size(), told.size(), told) == 0) {
      sender.replace(sender.size() - told.size(), told.size(), "|<gone>");
    }
    EXPECT_EQ(sender, c.sender);
    const std::string status = run.nodes[1].Get("ancs_status");
    EXPECT_EQ(status.substr(status.rfind('|') + 1), c.status) << status;
  }
}

// A phone that asks for security as soon as it is connected (and has services enough for a walk
// that outlasts the pairing's first steps): its comparison value reaches the
// service before the notification service is explored, and goes to the client program once the
// walk is done, once. The phone has no companion settings service, which costs the configuration
// its 5 s wait before the notifications are configured all the same.
TEST(AncsServiceTwoStackTest, AnEarlyPasskeyWaitsForTheWalkAndAMissingSettingsServiceCostsItsWait) {
  testsupport::TempFolder dir{"ancs-service-early"};
  std::vector<std::string> phone = {"--role", "phone-le", "--name", "Ann's phone", "--secure-on-connect", "1",
                                    "--other-services", "8", "--until-ms", "60000"};
  std::vector<std::string> service = {"--role", "ancs-service", "--end-ms", "60000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{service}});
  EXPECT_BOTH_ENDED(run);
  const stacklink::NodeResult& a = run.nodes[1];
  const std::string sent = a.Get("sender");
  EXPECT_EQ(Masked(sent, "PASSKEY=" + Between(sent, "PASSKEY=", "|")),
            "CMD=BT_GATT_SCAN;KEY=" + Lower(stacklink::StackHarness::ControllerAddress(0)) +
                "|CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=#|CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE"
                "|CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED|CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;"
                "ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000");
  const long long compared = run.nodes[0].GetInt("nc_ms");
  const long long walked = a.GetInt("walk_ms");
  ASSERT_GE(compared, 0);
  ASSERT_GE(walked, 0);
  EXPECT_LT(compared, walked) << "the phone's pairing should come before the walk";
  // The client reads a message no earlier than the service sends it.
  const std::vector<std::string> read_ms = SplitOn(a.Get("sender_ms"), ',');
  ASSERT_GE(read_ms.size(), 2u);
  EXPECT_GE(std::atoll(read_ms[1].c_str()), walked);
  const long long asked = a.GetInt("cfg_ms");
  const long long given_up = a.GetInt("bypass_ms");
  ASSERT_GE(asked, 0);
  ASSERT_GE(given_up, 0);
  EXPECT_GE(given_up - asked, 5000);
}

// A phone that forgot the client's keys after their link was lost: the client's next walk tries the
// keys it kept, the phone refuses them, and the client program hears the failure; the walk after
// that bonds afresh instead of trying the same keys again.
TEST(AncsServiceTwoStackTest, AFailedAuthenticationMakesTheNextWalkBondAfresh) {
  testsupport::TempFolder dir{"ancs-service-rebond"};
  std::vector<std::string> phone = {"--role", "phone-le", "--name", "Ann's phone", "--rux", "1", "--forget", "1",
                                    "--until-ms", "90000"};
  std::vector<std::string> service = {"--role", "ancs-service", "--walks", "3", "--end-ms", "90000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  harness.DropLinkAt(15000, 0, 1);
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone}, stacklink::NodeSpec{service}});
  EXPECT_BOTH_ENDED(run);
  ASSERT_GE(run.nodes[0].GetInt("forgot_ms"), 15000);
  // One walk per client: the service lets the client go at each walk's end, telling the link's
  // loss first (which the client may or may not read before it is let go).
  std::vector<std::string> walks;
  for (std::string walk : SplitOn(run.nodes[1].Get("sender") + "|", '<')) {
    const std::string told = "|CMD=BT_GATT_EVENT;EVENT=GATT_DISCONNECTED|";
    if (walk.size() >= told.size() && walk.compare(walk.size() - told.size(), told.size(), told) == 0) {
      walk.erase(walk.size() - told.size() + 1);
    }
    if (walk.rfind("gone>|", 0) == 0) walk.erase(0, 6);
    walks.push_back(walk);
  }
  ASSERT_EQ(walks.size(), 3u) << run.nodes[1].Get("sender");
  const std::string scan = "CMD=BT_GATT_SCAN;KEY=" + Lower(stacklink::StackHarness::ControllerAddress(0)) + "|";
  const std::string auth = "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=";
  const std::string configured = "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS={\"msg_type\":\"filters\",\"metadata\":"
                                 "[{\"sms\":true}]}|CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED|";
  const auto bonded = [&](const std::string& walk) {
    return Masked(walk, "PASSKEY=" + Between(walk, "PASSKEY=", "|")).rfind(
               scan + "CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=#|" + auth + "TRUE|" + configured, 0) == 0;
  };
  EXPECT_TRUE(bonded(walks[0])) << walks[0];
  // The kept keys are tried and refused: no passkey, the failure told.
  EXPECT_EQ(walks[1], scan + auth + "FALSE|");
  // Bonded afresh rather than refused again.
  EXPECT_TRUE(bonded(walks[2])) << walks[2];
  const std::string status = run.nodes[1].Get("ancs_status");
  EXPECT_NE(status.find("|5 0|8 0|0 0|"), std::string::npos) << status;
  EXPECT_EQ(status.substr(status.size() - 8), "|7 0|1 0") << status;
}

// Beside the hands-free service: the phone (the gateway with its LE side) is found by the name of
// its hands-free link, with no paired-phone file; an incoming call's notification puts the
// caller's name into the hands-free side's incoming-call message.
TEST(AncsServiceTwoStackTest, TheHandsFreeLinkNamesThePhoneAndTheCallsTitleNamesTheCaller) {
  testsupport::TempFolder dir{"ancs-service-hfp"};
  const std::string settings = "{\"msg_type\":\"filters\",\"metadata\":[{\"sms\":true}]}";
  std::vector<std::string> phone = {"--role", "phone", "--peer", stacklink::StackHarness::ControllerAddress(1),
                                    "--ancs", "1", "--name", "Ann's phone", "--rux", "1", "--rux-text", settings,
                                    "--call", "1", "--call-delay-ms", "0", "--answer-ms", "600000", "--end-ms", "60000"};
  std::vector<std::string> service = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                      "--ancs-service", "1", "--end-ms", "50000"};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  // Controllers without Secure Simple Pairing: the hands-free link asks for no security, the LE
  // link's pairing is the only one.
  const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{phone, sim::LegacyProfile(), nullptr},
                                                stacklink::NodeSpec{service, sim::LegacyProfile(), nullptr}});
  EXPECT_BOTH_ENDED(run);
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("phone:\n" + run.nodes[0].output + "service:\n" + a.output);
  const std::string sent = a.Get("ancs_sender");
  EXPECT_EQ(Masked(sent, "PASSKEY=" + Between(sent, "PASSKEY=", "|")),
            "CMD=BT_GATT_SCAN;KEY=" + Lower(stacklink::StackHarness::ControllerAddress(0)) +
                "|CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=#|CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE"
                "|CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=" + settings +
                "|CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED|CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;"
                "ATTRIBUTE1=Ann;ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000");
  EXPECT_EQ(a.Get("ancs_status"), "0 0|3 0|5 0|22 " + Between(sent, "PASSKEY=", "|") + "|7 0|1 0");
  EXPECT_NE(a.Get("sender").find("CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=0246;CONTACT_NAME=Ann"), std::string::npos)
      << a.Get("sender");
}

}  // namespace
