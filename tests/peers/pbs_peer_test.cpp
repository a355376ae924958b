// The phone book server against an independent client: PyOBEX's PhoneBookClient, run by the peer
// over a Bumble RFCOMM channel it finds with Bumble's SDP search of our phone book record, each host
// on a btvirt controller, our node (the server application on the phone book store) on the real
// clock. A peer environment without PyOBEX fails this case with the peer's error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/peers/obex_peer_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Results;

class PbsWithPeer : public peertest::ObexServerWithPeer {
 protected:
  PbsWithPeer() : ObexServerWithPeer("pbs") {}
};

std::string Card(const std::string& n) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + n + "\r\nTEL:555 0100\r\nEND:VCARD\r\n";
}

// The main road: the record, the phone book's size alone, then its third card alone, then the listing.
TEST_F(PbsWithPeer, PyObexPhoneBookClientPullsSizesACardAndAListing) {
  const fs::path telecom = fs::path(program_.path()) / "test_files" / "pbs" / "telecom";
  fs::create_directories(telecom / "pb");
  std::ofstream(telecom / "pb.vcf", std::ios::binary) << Card("Owner;Test") + Card("Brook;Alma") + Card("Cole;Dana");
  std::ofstream(telecom / "pb" / "0.vcf", std::ios::binary) << Card("Owner;Test");
  std::ofstream(telecom / "pb" / "1.vcf", std::ios::binary) << Card("Brook;Alma");
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Serve({"pbs-server", {"--root", program_.path(), "--until-ms", "200000"}},
                                {"pbap-client", {}}, "psm", &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  // The record with the application's defaults: no features, no repositories.
  EXPECT_EQ(b.GetInt("records"), 1);
  EXPECT_EQ(b.Get("record_version"), "0x0102");
  EXPECT_EQ(b.GetInt("record_features"), 0);
  EXPECT_EQ(b.GetInt("record_repositories"), 0);
  EXPECT_EQ(b.GetInt("record_psm"), a.GetInt("psm"));
  EXPECT_EQ(b.Get("record_name"), "Phonebook Access PSE");
  EXPECT_EQ(b.GetInt("channel"), a.GetInt("scn"));
  EXPECT_EQ(b.Get("connect"), "ConnectSuccess");
  EXPECT_EQ(b.Get("sizes"), "Success");
  EXPECT_NE(b.Get("sizes_params").find("08020003"), std::string::npos) << b.Get("sizes_params");
  EXPECT_EQ(b.GetInt("sizes_bytes"), 0);
  EXPECT_EQ(b.Get("pull"), "Success");
  EXPECT_NE(b.Get("pull_body").find("N:Cole;Dana"), std::string::npos) << b.Get("pull_body");
  EXPECT_EQ(b.Get("pull_body").find("Brook"), std::string::npos) << b.Get("pull_body");
  EXPECT_EQ(b.Get("listing"), "Success");
  EXPECT_EQ(b.GetInt("listing_cards"), 2);
  EXPECT_EQ(b.Get("listing_names"), "Owner;Test,Brook;Alma");
  EXPECT_EQ(b.Get("disconnect"), "Success");
}

}  // namespace
