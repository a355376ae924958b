// Our notification client (the ancs-client role of tests/services/phone/ancs_role.cpp) against an
// independent phone's notification service (Bumble, ancs_role.py), each on a btvirt controller,
// in real time: the exploration and the pairing the subscriptions ask for, both sources
// subscribed, the SMS the phone announces asked for and its reply reassembled into one record;
// and the whole service finding that phone by name.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"

namespace {

using testsupport::Results;

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 180000, .end_ms = 30000, .stop_ms = 5000};

class AncsWithPeer : public peertest::WithPeer {
 protected:
  AncsWithPeer() : WithPeer("peer-ancs") {}
};

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

TEST_F(AncsWithPeer, OurClientSubscribesAsksForAnSmsAndReassemblesItsRecord) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ancs-client", {"--reports", "1", "--until-ms", "30000"}},
                               .peer = {"ancs-phone", {"--le", "1"}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  EXPECT_EQ(a.GetInt("uuids_ok"), 1);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_NE(b.GetInt("compared"), -1);
  // The data source first, then the notification source.
  EXPECT_EQ(b.Get("cccd"), "DS,NS");
  // The notification's attributes (UID little-endian), then the app's display name.
  EXPECT_EQ(b.Get("cp"), "000d0c0b0a000164000264000364000405|01" + Hex("com.apple.MobileSMS") + "0000");
  EXPECT_EQ(a.Get("reports"), b.Get("expected"));
}

std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// The service (the ancs-service role: the notification pipes with the client program in the
// node) finds the phone by the name of its paired-phone file among LE advertisers, bonds by numeric
// comparison, configures the companion's settings service and the notification service, and
// forwards the phone's settings text and an SMS.
TEST_F(AncsWithPeer, TheServiceFindsThePhoneByNameBondsConfiguresAndForwardsAnSms) {
  const std::string settings = R"({"msg_type":"filters","metadata":[{"sms":true}]})";
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"ancs-service", {"--end-ms", "40000"}},
                               .peer = {"ancs-phone", {"--le", "1", "--name", "Ann's phone", "--rux", "1",
                                                       "--rux-text", settings}},
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  std::string address = b.Get("address");
  for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string> sent = SplitOn(a.Get("sender"), '|');
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], "CMD=BT_GATT_SCAN;KEY=" + address);
  const std::string passkey_prefix = "CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=";
  ASSERT_EQ(sent[1].substr(0, passkey_prefix.size()), passkey_prefix);
  EXPECT_EQ(sent[1].substr(passkey_prefix.size()), std::to_string(b.GetInt("compared")));
  EXPECT_EQ(sent[2], "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=TRUE");
  EXPECT_EQ(sent[3], "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=" + settings);
  EXPECT_EQ(sent[4], "CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED");
  EXPECT_EQ(sent[5], "CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=com.apple.MobileSMS;ATTRIBUTE1=Ann;"
                     "ATTRIBUTE2=See you at 5;ATTRIBUTE3=20261216T130000");
  EXPECT_EQ(b.Get("cccd"), "RUX,DS,NS");
  // The version and the node's local name, cut to 26 characters.
  const std::string rux = b.Get("rux");
  EXPECT_EQ(rux.size(), 26u);
  EXPECT_NE(rux.find("#Corvane test"), std::string::npos);
}

}  // namespace
