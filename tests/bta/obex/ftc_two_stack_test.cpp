// The file transfer client on the simulated air (hub time): the client on one node with its local
// files in a program folder made here, our file transfer server on the other (its real service
// record). Each row is a run of two nodes; every node ends with no GKI buffer left, and both
// folders are checked on disk afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class FtcTwoStackTest : public ::testing::Test {
 protected:
  FtcTwoStackTest() {
    fs::create_directories(Remote());
    fs::create_directories(Local());
  }

  std::string ServerProgram() const { return dir_.path() + "/server"; }
  std::string ClientProgram() const { return dir_.path() + "/client"; }
  std::string Remote() const { return ServerProgram() + "/test_files/fts"; }
  std::string Local() const { return ClientProgram() + "/test_files/ftc"; }
  static void Make(const std::string& folder, const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(folder) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& folder, const std::string& rel) {
    return testsupport::ReadFile((fs::path(folder) / rel).string());
  }
  // The names in a folder, sorted, comma-separated.
  static std::string Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  // Node 0 the server (`server_role`), node 1 the client.
  stacklink::RunResult Run(const std::vector<std::string>& client, const std::vector<std::string>& server = {},
                           const std::string& server_role = "fts-server") {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::NodeSpec s;
    s.args = server_role == "fts-server" ? With({"--role", "fts-server", "--root", ServerProgram()}, server)
                                         : With({"--role", server_role}, server);
    stacklink::NodeSpec c;
    c.args = With({"--role", "ftc-client", "--root", ClientProgram(), "--save-dir", dir_.path(), "--peer",
                   stacklink::StackHarness::ControllerAddress(0)},
                  client);
    stacklink::RunResult run = harness.Run({s, c});
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }

  testsupport::TempFolder dir_{"ftc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

// The main road on both transports: the server's record leads to L2CAP (with single response mode)
// or, with the record's PSM left out, to RFCOMM; the root is listed on its own after the connect,
// a file is got byte-identical, 1 MB is put, and the close ends with reason 0.
TEST_F(FtcTwoStackTest, MainRoadOverL2capAndRfcomm) {
  struct Air {
    const char* name;
    std::vector<std::string> server;
    std::vector<std::string> client;
    const char* version;  // the record's: 1.3 with the PSM, 1.0 without
    const char* psm;      // the transport the client chose
    const char* scn;
  } airs[] = {
      {"rfcomm", {"--no-psm", "1"}, {"--srm", "1"}, "256", "0", "1"},
      {"l2cap_srm", {}, {"--srm", "1"}, "259", "4097", "0"},
  };
  for (const Air& air : airs) {
    SCOPED_TRACE(air.name);
    fs::remove_all(Remote());
    fs::remove_all(Local());
    Make(Remote(), "notes.txt", Pattern(20000));
    Make(Remote(), "sub/inner.txt", "inner");
    Make(Local(), "big.bin", Pattern(1048576));
    const stacklink::RunResult run =
        Run(With(air.client, {"--steps", "open;get:notes.txt;put:big.bin;close"}), air.server);
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "8");  // the folder-browsing service
    EXPECT_EQ(a.Get("list_0_status"), "0");
    const std::string listing = testsupport::ReadFile(dir_.path() + "/list_0.xml");
    EXPECT_NE(listing.find("name=\"notes.txt\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("<folder name=\"sub\""), std::string::npos) << listing;
    EXPECT_EQ(a.Get("step_1"), "0");
    EXPECT_EQ(a.Get("step_2"), "0");
    EXPECT_EQ(a.Get("step_3"), "0");
    EXPECT_EQ(a.Get("version"), air.version);
    EXPECT_EQ(a.Get("psm"), air.psm);
    EXPECT_EQ(a.Get("scn"), air.scn);
    EXPECT_TRUE(Read(Local(), "notes.txt") == Pattern(20000));
    EXPECT_TRUE(Read(Remote(), "big.bin") == Pattern(1048576));
    EXPECT_EQ(Names(Local()), "big.bin,notes.txt");
  }
}

// Every operation with the status it ends with, on one connection (L2CAP, single response mode):
// folders made, entered and left, copy, move, permission, delete, the refusals made without
// asking the peer, an empty file got, a missing one, and a get aborted after its second part.
// Both folders are checked afterwards: a failed or aborted get leaves nothing behind.
TEST_F(FtcTwoStackTest, EveryOperationEndsWithItsStatus) {
  Make(Remote(), "a.txt", Pattern(3000));
  Make(Remote(), "empty.txt", "");
  Make(Remote(), "big.bin", Pattern(300000));
  Make(Remote(), "d/x.txt", "x");
  struct Row {
    const char* step;
    const char* result;
  } rows[] = {
      {"open", "8"},
      {"mkdir:newdir", "0"},
      {"up", "0"},
      {"chdir:d", "0"},
      {"root", "0"},
      {"chdir:nothere", "1"},
      {"copy:a.txt:copy.txt", "0"},
      {"move:copy.txt:hex=6e65776469725c6d6f7665642e747874", "0"},  // newdir\moved.txt
      {"perm:empty.txt", "0"},  // read-only from here on (Windows would refuse to delete it)
      {"remove:a.txt", "0"},
      {"remove:", "3"},
      {"mkdir:", "3"},
      {"get:empty.txt", "0"},
      {"get:missing.txt", "3"},
      {"abort-get:big.bin:2", "6"},
      {"get:a.txt", "3"},
      {"list:d", "0"},
      {"close", "0"},
  };
  std::string steps;
  for (const Row& r : rows) steps += std::string(steps.empty() ? "" : ";") + r.step;
  const stacklink::RunResult run = Run({"--srm", "1", "--steps", steps});
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(a.Get("step_" + std::to_string(i)), rows[i].result) << rows[i].step;
  // The listings that follow the changes: the new folder empty, "d" with its file.
  EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/list_1.xml").find("<file "), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(dir_.path() + "/list_3.xml").find("name=\"x.txt\""), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(dir_.path() + "/list_16.xml").find("name=\"x.txt\""), std::string::npos);
  EXPECT_EQ(Names(Remote()), "big.bin,d,empty.txt,newdir");
  EXPECT_EQ(Names(Remote() + "/newdir"), "moved.txt");
  EXPECT_TRUE(Read(Remote(), "newdir/moved.txt") == Pattern(3000));
  EXPECT_EQ(Names(Local()), "empty.txt");
  EXPECT_EQ(fs::file_size(fs::path(Local()) / "empty.txt"), 0u);
}

// How a connection set-up ends: the services are searched in their order and a peer without
// the folder-browsing service is not asked for the phone book (close reason 7), though the same
// peer serves the phone book when asked for it alone; a resume with no stored session (9); a close
// right behind the open ends once the search has answered, without a connection.
TEST_F(FtcTwoStackTest, SetUpOutcomes) {
  const std::vector<std::string> pbap_only = {"--over", "rfcomm", "--target", "any", "--goep", "1",
                                              "--goep-class", "4399", "--goep-profile", "4400"};
  struct Row {
    const char* name;
    std::string server_role;
    std::vector<std::string> server;
    std::vector<std::string> client;
    const char* result;
    const char* events;
  } rows[] = {
      {"ftp_then_pbap_to_pbap_only", "obex-server", With(pbap_only, {"--until-ms", "5000"}), {"--services", "1048832", "--steps", "open"}, "close:7",
       "0,2:7"},
      {"pbap_to_pbap_only", "obex-server", pbap_only, {"--services", "1048576", "--steps", "open;close"}, "20",
       "0,1,2:0"},
      {"resume_without_session", "fts-server", {}, {"--nonce", "4294967295", "--steps", "open"}, "close:9", "0,2:9"},
      {"close_during_search", "fts-server", {}, {"--steps", "open-close"}, "close:0", "0,2:0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const stacklink::RunResult run = Run(r.client, r.server, r.server_role);
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), r.result);
    EXPECT_EQ(a.Get("events"), r.events);
  }
}

// The phone-book pulls against our phone book server: a pull with max list count 0 asks only for
// the size (reported, no local file), a whole phone book lands in the local file, a vCard listing
// without count or offset is read.
TEST_F(FtcTwoStackTest, PhoneBookPulls) {
  const std::string pbs = dir_.path() + "/pbs";
  std::string book;
  for (const char* name : {"Owner;Test", "Brook;Alma", "Cole;Dana"})
    book += std::string("BEGIN:VCARD\r\nVERSION:2.1\r\nN:") + name + "\r\nTEL:555\r\nEND:VCARD\r\n";
  Make(pbs + "/test_files/pbs", "telecom/pb.vcf", book);
  for (int i = 0; i < 3; ++i) Make(pbs + "/test_files/pbs", "telecom/pb/" + std::to_string(i) + ".vcf", "x");
  const stacklink::RunResult run =
      Run({"--services", "1048576", "--steps",
           "open;get-pb:telecom/pb.vcf:0:0:0:0;get-pb:telecom/pb.vcf:65535:0:0:1;list-cards:telecom/pb:65535:0;close"},
          {"--root", pbs}, "pbs-server");
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
  EXPECT_EQ(a.Get("step_0"), "20");
  EXPECT_EQ(a.Get("step_1"), "0");
  EXPECT_EQ(a.Get("pb_1"), "3/1");
  EXPECT_EQ(a.Get("step_2"), "0");
  EXPECT_EQ(a.Get("step_3"), "0");
  EXPECT_EQ(a.Get("step_4"), "0");
  const std::string got = Read(Local(), "pb.vcf");
  EXPECT_NE(got.find("N:Brook;Alma"), std::string::npos) << got;
  const std::string listing = testsupport::ReadFile(dir_.path() + "/list_3.xml");
  EXPECT_NE(listing.find("\"1.vcf\""), std::string::npos) << listing;
}

// Ends that come from the peer's silence or its challenge, each with its operation's one completion
// event and one close. An abort waits for the answer to the Get that is out, which never comes:
// the OBEX layer's time-out ends it (status 6, close reason 10), as it ends a pull the server stops
// answering. The right password connects; a wrong one is challenged again, and the second
// challenge closes.
TEST_F(FtcTwoStackTest, SilenceAndChallengesEndOnce) {
  const std::string pbs = dir_.path() + "/pbs";
  std::string book;
  for (int i = 0; i < 300; ++i)
    book += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Name" + std::to_string(i) + ";Long Enough To Fill Packets\r\nTEL:555\r\nEND:VCARD\r\n";
  Make(pbs + "/test_files/pbs", "telecom/pb.vcf", book);
  const std::vector<std::string> pb_client = {"--services", "1048576"};
  struct Row {
    const char* name;
    std::string server_role;
    std::vector<std::string> server;
    std::vector<std::string> client;
    const char* step;    // the step that ends as the row says
    const char* result;  // nullptr: the close follows at once, the events tell the order
    const char* events;
    const char* challenges;
  } rows[] = {
      {"abort_behind_a_get", "pbs-server", {"--root", pbs, "--stall-read-after", "1"},
       With(pb_client, {"--steps", "open;abort-pb:telecom/pb.vcf:0;wait-close"}), "step_1", nullptr, "0,1,13,7:6,2:10",
       "0"},
      {"pull_unanswered", "pbs-server", {"--root", pbs, "--stall-read-after", "0"},
       With(pb_client, {"--steps", "open;get-pb:telecom/pb.vcf:65535:0:0:1;wait-close"}), "step_1", nullptr,
       "0,1,7:6,2:10", "0"},
      {"right_password", "fts-server", {"--authen", "1", "--key", "8605"},
       {"--password", "8605", "--steps", "open;close"}, "step_0", "8", "0,3,1,4:0,2:0", "1"},
      {"wrong_password", "fts-server", {"--authen", "1", "--key", "8605"},
       {"--password", "1111", "--steps", "open"}, "step_0", "close:0", "0,3,3,2:0", "2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const stacklink::RunResult run = Run(r.client, r.server, r.server_role);
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    if (r.result != nullptr) EXPECT_EQ(a.Get(r.step), r.result);
    EXPECT_EQ(a.Get("events"), r.events);
    EXPECT_EQ(a.Get("challenges"), r.challenges);
    EXPECT_FALSE(fs::exists(fs::path(Local()) / "pb.vcf"));
  }
}

// A generic OBEX server over L2CAP behind a file transfer record (its PSM), taking any Target.
const std::vector<std::string> kGoepL2capServer = {"--over", "l2cap", "--target", "any", "--goep", "1"};

// An Abort the server hears and never answers: seven seconds after it the get ends aborted (6) and
// the client disconnects; the local file of that name is left as it was.
TEST_F(FtcTwoStackTest, UnansweredAbortDisconnectsAfterSevenSeconds) {
  Make(Local(), "big.bin", Pattern(300000));
  const stacklink::RunResult run =
      Run({"--steps", "open;put:big.bin;abort-get:big.bin:2;wait-close"},
          With(kGoepL2capServer, {"--silent-abort", "1"}), "obex-server");
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
  EXPECT_EQ(a.Get("step_0"), "8");
  EXPECT_EQ(a.Get("step_1"), "0");
  EXPECT_EQ(a.Get("step_2"), "6");
  EXPECT_EQ(a.Get("step_3"), "closed");
  EXPECT_EQ(run.nodes[0].GetInt("aborts"), 1);
  const long long abort_ms = std::atoll(a.Get("abort_ms").c_str());
  const long long end_ms = std::atoll(a.Get("step_2_ms").c_str());
  ASSERT_GT(abort_ms, 0);
  EXPECT_GE(end_ms - abort_ms, 6900);
  EXPECT_LE(end_ms - abort_ms, 7100);
  EXPECT_GE(std::atoll(a.Get("close_ms").c_str()), end_ms);
  EXPECT_NE(a.Get("events").find(",7:6,2:"), std::string::npos) << a.Get("events");
  EXPECT_TRUE(Read(Local(), "big.bin") == Pattern(300000));
  EXPECT_EQ(Names(Local()), "big.bin");
}

// Received ACL packets of a capture holding `bytes`.
int ReceivedAclWith(const std::string& capture, const testsupport::Bytes& bytes) {
  int n = 0;
  const testsupport::Capture c(capture);
  for (const testsupport::SnoopPacket& p : c.packets())
    if (p.received && p.type == testsupport::kH4Acl &&
        std::search(p.bytes.begin(), p.bytes.end(), bytes.begin(), bytes.end()) != p.bytes.end())
      ++n;
  return n;
}

// Reliable sessions. Our server as shipped keeps none: the session request is refused (0xD1 on
// the air) and the client connects plainly, with no session stored. A server keeping sessions: a
// get suspended half-way leaves the session stored (state 2) and the close; the open that resumes
// it carries the get on from the stored offset into the same local file, byte-identical at the end.
TEST_F(FtcTwoStackTest, ReliableSessions) {
  Make(Remote(), "a.txt", Pattern(3000));
  {
    SCOPED_TRACE("refused_session_falls_back");
    const stacklink::RunResult run = Run({"--nonce", "5", "--steps", "open;get:a.txt;close"});
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "8");
    EXPECT_EQ(a.Get("step_0_session"), "0");
    EXPECT_EQ(a.Get("step_1"), "0");
    EXPECT_EQ(a.Get("step_2"), "0");
    EXPECT_EQ(ReceivedAclWith(run.capture_dir + "/controller-1.btsnoop", {0xD1, 0x00, 0x03}), 1);
    EXPECT_TRUE(Read(Local(), "a.txt") == Pattern(3000));
  }
  {
    SCOPED_TRACE("suspend_and_resume");
    fs::remove_all(Local());
    fs::create_directories(Local());
    Make(Local(), "up.bin", Pattern(200000));
    const stacklink::RunResult run =
        Run({"--nonce", "5", "--steps", "open;put:up.bin;suspend-get:up.bin:3;open:4294967295;gets:1;close"},
            With(kGoepL2capServer, {"--nonce", "7", "--max-suspend", "1", "--expect-closes", "2"}), "obex-server");
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "8");
    EXPECT_EQ(a.Get("step_0_session"), "1");
    EXPECT_EQ(a.Get("step_2"), "closed");
    EXPECT_EQ(a.Get("step_2_session"), "2");
    EXPECT_EQ(a.Get("step_3"), "8");
    EXPECT_EQ(a.Get("step_4"), "0");
    EXPECT_EQ(a.Get("step_5"), "0");
    EXPECT_EQ(run.nodes[0].GetInt("suspends"), 1);
    EXPECT_EQ(run.nodes[0].GetInt("resumes"), 1);
    EXPECT_EQ(run.nodes[0].GetInt("sessions_created"), 1);
    // One Get by name: the resumed one goes on from where the suspended one stopped.
    EXPECT_EQ(run.nodes[0].Get("gets"), "up.bin");
    EXPECT_TRUE(Read(Local(), "up.bin") == Pattern(200000));
    EXPECT_EQ(Names(Local()), "up.bin");
  }
}

// The value of the Application Parameters header (0x4C) in a request's bytes (spaced hex, from the
// opcode on), in plain hex; "-" without one.
std::string AppParamsOf(std::string hex) {
  hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
  std::vector<int> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  size_t at = 3;
  while (at < b.size()) {
    const int hi = b[at];
    size_t len = 0;
    if ((hi & 0xC0) == 0x80) len = 2;
    else if ((hi & 0xC0) == 0xC0) len = 5;
    else if (at + 2 < b.size()) len = static_cast<size_t>((b[at + 1] << 8) | b[at + 2]);
    if (len == 0 || at + len > b.size()) return "?";
    if (hi == 0x4C) return hex.substr(2 * (at + 3), 2 * (len - 3));
    at += len;
  }
  return "-";
}

// The application parameters of each phone-book request exactly as they reach the server: tag
// order, big-endian values, and the items left out (a listing's max count 0xFFFF and offset 0, a
// filter of 0, a format other than 0 or 1, and the filter and format of a size query).
TEST_F(FtcTwoStackTest, PhoneBookParametersOnTheAir) {
  const std::vector<std::string> pbap_server = {"--over", "rfcomm", "--target", "any", "--goep", "1",
                                                "--goep-class", "4399", "--goep-profile", "4400"};
  struct Row {
    const char* step;
    const char* params;
  } rows[] = {
      {"get-pb:telecom/pb.vcf:0:0:135:1", "04020000"},  // a size query: no filter, no format
      {"get-pb:telecom/pb.vcf:65535:0:0:2", "0402FFFF"},
      {"get-pb:telecom/pb.vcf:10:5:135:1", "0402000A" "05020005" "06080000000000000087" "070101"},
      {"get-pb:telecom/pb.vcf:65535:0:4294967295:0", "0402FFFF" "0608" "00000000FFFFFFFF" "070100"},
      {"get-card:telecom/pb/1.vcf:0:2", "-"},
      {"get-card:telecom/pb/1.vcf:1:0", "0608" "0000000000000001" "070100"},
      {"list-cards:telecom/pb:65535:0", "-"},
      {"list-cards:telecom/pb:20:3", "04020014" "05020003"},
      {"list-cards:telecom/pb:65535:0:1:0:Ann", "010101" "0203416E6E" "030100"},
      {"list-cards:telecom/pb:65535:0:3:3", "-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    const stacklink::RunResult run =
        Run({"--services", "1048576", "--steps", std::string("open;") + r.step + ";close"}, pbap_server, "obex-server");
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + a.output);
    EXPECT_EQ(a.Get("step_0"), "20");
    EXPECT_NE(a.Get("step_1"), "hang");
    EXPECT_EQ(AppParamsOf(run.nodes[0].Get("last_get")), r.params);
  }
}

}  // namespace
