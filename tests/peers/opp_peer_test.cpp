// The object push server against an independent client: PyOBEX's Client, run by the peer over a
// Bumble RFCOMM channel it finds with Bumble's SDP search of our object push record; and the object
// push client against an independent server: a PyOBEX PushServer subclass behind a Bumble record.
// Each host on a btvirt controller, our node (the applications on the file call-outs) on the real
// clock. A peer environment without PyOBEX fails these cases with the peer's error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/peers/obex_peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Results;

class OppWithPeer : public peertest::ObexServerWithPeer {
 protected:
  OppWithPeer() : ObexServerWithPeer("opp") {}
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// What the pusher run shows against a server storing into `folder` whose default card is
// `card_name` holding `card`: the channel our record names, the 200,000-byte photo.jpg stored byte
// for byte, the card pulled by its Type alone under its name, a clean disconnect.
void ExpectPushedAndPulled(const peertest::Ran& ran, const fs::path& folder, const std::string& card_name,
                           const std::string& card) {
  const Results& a = ran.node;
  const Results& b = ran.peer;
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("put"), "Success");
  EXPECT_EQ(b.Get("get"), "Success");
  EXPECT_EQ(b.Get("got_name"), card_name);
  EXPECT_EQ(b.Get("got_hex"), Hex(card));
  EXPECT_EQ(b.Get("disconnect"), "Success");
  std::string want(200000, '\0');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  EXPECT_TRUE(testsupport::ReadFile((folder / "photo.jpg").string()) == want);
}

// PyOBEX pushes a 200,000-byte object (no Target, found through our 0x1105 record) and pulls the
// default card by its Type alone.
TEST_F(OppWithPeer, PyObexClientPushesAndPullsTheDefaultCard) {
  const fs::path ops = fs::path(program_.path()) / "test_files" / "ops";
  fs::create_directories(ops);
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Server;Sam\r\nEND:VCARD\r\n";
  std::ofstream(ops / "default_ops.vcf", std::ios::binary) << card;
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"opp-server", {"--root", program_.path(), "--until-ms", "200000"}},
                                {"opp-pusher", {"--bytes", "200000"}}, "psm", &ran));
  const Results& a = ran.node;
  SCOPED_TRACE(ran.Trace());
  ExpectPushedAndPulled(ran, ops, "default_ops.vcf", card);
  EXPECT_NE(a.Get("events").find("3/255"), std::string::npos) << a.Get("events");
}

// Our client pushes a card to the peer's server and pulls its default card over one session. The
// card is stored under the Name the server sent when that name passes the name check, otherwise
// (no Name, or a name that would leave the folder) as opc_def_rcv.vcf.
TEST_F(OppWithPeer, OurClientPushesToAndPullsFromAPyObexPushServer) {
  const std::string peer_card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Pat\r\nEND:VCARD\r\n";
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Local;Lee\r\nTEL:+15550142\r\nEND:VCARD\r\n";
  const struct {
    const char* card_name;  // what the server sends, "-" nothing
    const char* stored;     // the file the card lands in
  } kRows[] = {{"peer.vcf", "peer.vcf"}, {"-", "opc_def_rcv.vcf"}, {"../up.vcf", "opc_def_rcv.vcf"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.card_name);
    testsupport::TempFolder program("peer-opc-program");
    const fs::path opc = fs::path(program.path()) / "test_files" / "opc";
    fs::create_directories(opc);
    std::ofstream(opc / "card.vcf", std::ios::binary) << card;
    peertest::Ran ran;
    ASSERT_NO_FATAL_FAILURE(
        Run({.node = {"opp-client", {"--root", program.path(), "--start-ms", "0", "--single-op", "0", "--steps",
                                     "push:card.vcf;pull"}},
             .peer = {"opp-push-server", {"--channel", "7", "--card-name", row.card_name}},
             .ready = "channel",
             .limits = peertest::kObexLimits},
            &ran));
    const Results& a = ran.node;
    const Results& b = ran.peer;
    SCOPED_TRACE(ran.Trace());
    EXPECT_EQ(a.Get("step_0"), "0");
    EXPECT_EQ(a.Get("step_1"), "0");
    EXPECT_EQ(a.GetInt("sdp_searches"), 1);
    EXPECT_EQ(b.Get("connects"), "1");
    EXPECT_EQ(b.Get("puts"), "card.vcf/text/x-vcard/" + std::to_string(card.size()));
    EXPECT_EQ(b.Get("gets"), "text/x-vcard");
    EXPECT_EQ(b.Get("disconnects"), "1");
    EXPECT_EQ(testsupport::ReadFile((opc / row.stored).string()), peer_card);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(opc)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"card.vcf", row.stored}));
    EXPECT_FALSE(fs::exists(fs::path(program.path()) / "test_files" / "up.vcf"));
  }
}

// The same PyOBEX client against the stack-level object push library's server (opp-lib-server, its
// record and its servers posted as messages): the object without a known extension is taken under
// the any-object bit as format 255, and the default card is the one the application names.
TEST_F(OppWithPeer, PyObexClientPushesToTheStackLevelLibraryServer) {
  const fs::path root = fs::path(program_.path()) / "lib";
  fs::create_directories(root);
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Library;Lu\r\nEND:VCARD\r\n";
  std::ofstream(root / "me.vcf", std::ios::binary) << card;
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"opp-lib-server",
                                 {"--root", root.string(), "--card", "me.vcf", "--formats", "64", "--until-ms",
                                  "200000"}},
                                {"opp-pusher", {"--bytes", "200000"}}, "scn", &ran));
  const Results& a = ran.node;
  SCOPED_TRACE(ran.Trace());
  ExpectPushedAndPulled(ran, root, "me.vcf", card);
  EXPECT_EQ(a.Get("objects"), "1:photo.jpg/255");
  EXPECT_EQ(a.GetInt("open_files"), 0);
}

}  // namespace
