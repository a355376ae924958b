// The stack-level file transfer library on the simulated air (hub time): the client library on
// one node, posting its messages, against the server library on the other, serving a folder made
// here. Each row is a run of two nodes; the folders on disk are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/two_stack_files.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t n, unsigned seed) { return stacklink::SeededBytes(n, seed); }

#ifndef _WIN32
int Shell(const std::string& command) { return std::system(command.c_str()); }
#endif

class FtpLibTwoStackTest : public stacklink::TwoStackFilesTest {
 protected:
  FtpLibTwoStackTest() : TwoStackFilesTest("ftplib") {}

  stacklink::RunResult Run(const std::string& steps, const std::vector<std::string>& server_extra = {},
                           const std::vector<std::string>& client_extra = {}) {
    return RunNodes(
        {ServerNode("ftp-lib-server", server_extra), ClientNode("ftp-lib-client", steps, client_extra)});
  }
};

// The main road and the folder operations: the client finds the record, connects, lists the root
// (no parent line, "." and ".." never listed), gets a file identical, puts 1 MB, lists a folder of
// 700 entries (several packets), makes a folder, goes down and up, removes, and closes.
TEST_F(FtpLibTwoStackTest, OperationsOfTheClientAgainstTheServer) {
  const std::string hello = Bytes(20000, 1);
  Make(Root(), "hello.bin", hello);
  Make(Root(), "a&'b.txt", "q");  // listed escaped
  for (int i = 0; i < 700; ++i) Make(Root(), "many/f" + std::to_string(1000 + i) + ".txt", "x");
  const std::string big = Bytes(1 << 20, 2);
  Make(Local(), "big.bin", big);
  struct Row {
    const char* step;
    const char* result;
  } rows[] = {
      {"open", "0"},
      {"list", "0"},                       // 1: the root
      {"get:hello.bin:got.bin", "0"},      // 2
      {"put:big.bin", "0"},                // 3
      {"list:many", "0"},                  // 4
      {"mkdir:made", "0"},                 // 5: and into it
      {"put:big.bin", "0"},                // 6: into made
      {"list", "0"},                       // 7: made, with a parent line
      {"up", "0"},                         // 8
      {"chdir:many", "0"},                 // 9
      {"remove:f1000.txt", "0"},           // 10
      {"up", "0"},                         // 11
      {"up", "2"},                         // 12: not above the root
      {"remove:made", "1"},                // 13: not empty (0x4C)
      {"get:absent.txt:absent.txt", "3"},  // 14
      {"chdir:absent", "3"},               // 15
      {"close", "close:0"},
  };
  std::string steps;
  for (const Row& r : rows) steps += std::string(steps.empty() ? "" : ";") + r.step;
  const stacklink::RunResult run = Run(steps);
  const stacklink::NodeResult& srv = run.nodes[0];
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE("server:\n" + srv.output + "client:\n" + cl.output);
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(cl.Get("step_" + std::to_string(i)), rows[i].result) << rows[i].step;
  EXPECT_EQ(Read(fs::path(Local()) / "got.bin"), hello);
  EXPECT_EQ(Read(fs::path(Root()) / "big.bin"), big);
  EXPECT_EQ(Read(fs::path(Root()) / "made" / "big.bin"), big);
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "many" / "f1000.txt"));
  EXPECT_FALSE(fs::exists(fs::path(Local()) / "absent.txt"));
  EXPECT_EQ(Names(Root()), "a&'b.txt,big.bin,hello.bin,made,many");
  EXPECT_EQ(Names(fs::path(Root()) / "made"), "big.bin");

  const std::string root_list = Read(fs::path(Local()) / "list_1.xml");
  EXPECT_EQ(root_list.find("parent-folder"), std::string::npos) << root_list;
  EXPECT_EQ(root_list.find("name=\".\""), std::string::npos) << root_list;
  EXPECT_NE(root_list.find("<file name=\"hello.bin\" size=\"20000\" user-perm=\"RWD\"/>"), std::string::npos)
      << root_list;
  EXPECT_NE(root_list.find("<folder name=\"many\"/>"), std::string::npos) << root_list;
  EXPECT_NE(root_list.find("<file name=\"a&amp;&apos;b.txt\" size=\"1\""), std::string::npos) << root_list;
  const std::string many = Read(fs::path(Local()) / "list_4.xml");
  size_t files = 0;
  for (size_t at = 0; (at = many.find("<file ", at)) != std::string::npos; ++at) ++files;
  EXPECT_EQ(files, 700u);
  EXPECT_NE(many.find(" <parent-folder/>\n"), std::string::npos);
  EXPECT_NE(Read(fs::path(Local()) / "list_7.xml").find(" <parent-folder/>\n"), std::string::npos);
#ifndef _WIN32  // xmllint is a tool of the native build's machine
  EXPECT_EQ(Shell("xmllint --noout " + Local() + "/list_1.xml"), 0);
  EXPECT_EQ(Shell("xmllint --noout " + Local() + "/list_4.xml"), 0);
#endif
  EXPECT_EQ(srv.Get("events"), "0,1,4/2,4/1,4/1,2");
  EXPECT_EQ(srv.GetInt("progress"), 20000 + 2 * (1 << 20));
  EXPECT_EQ(srv.GetInt("open_files"), 0);
  EXPECT_EQ(cl.GetInt("open_files"), 0);
}

// An abort in the middle of a put: the put ends with status 6 (the abort waits for the pending
// read), the server keeps no part of the file, and the old file of that name stays.
TEST_F(FtpLibTwoStackTest, AnAbortMidPutEndsItAndLeavesTheOldFile) {
  Make(Root(), "big.bin", "old");
  Make(Local(), "big.bin", Bytes(1 << 20, 3));
  const stacklink::RunResult run = Run("open;abort-put:big.bin:4;list;close");
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + cl.output);
  EXPECT_EQ(cl.Get("step_1"), "6");
  EXPECT_EQ(cl.Get("step_2"), "0");  // the connection goes on
  EXPECT_EQ(Read(fs::path(Root()) / "big.bin"), "old");
  EXPECT_EQ(Names(Root()), "big.bin");
  EXPECT_EQ(run.nodes[0].GetInt("open_files"), 0);
}

// Names from the peer pass the one name check before they touch a path: refused names answer Bad
// Request (status 1; a missing file would give 3) and nothing inside or outside the root changes.
// The path limits: make-folder takes folder + name + 1 <= 255, the others folder + name + 2.
TEST_F(FtpLibTwoStackTest, PeerNamesAreCheckedAndPathsKeepTheirLimits) {
  Make(Root(), "hello.bin", "hello");
  Make(dir_.path(), "victim.txt", "victim");
  const size_t folder = Root().size();
  ASSERT_LT(folder, 200u);
  auto name = [&](char c, size_t total) { return std::string(total - folder, c); };
  struct Row {
    std::string step;
    const char* result;
  } rows[] = {
      {"open", "0"},
      {"get:..:x", "1"},
      {"get:CON:x", "1"},
      {"get:~cv~hello.bin:x", "1"},
      {"remove:..\\victim.txt", "1"},
      {"remove:../victim.txt", "1"},
      {"chdir:..", "1"},
      {"mkdir:CON.txt", "1"},
      {"list:..", "1"},
      {"mkdir:" + name('a', 253), "0"},  // 9
      {"up", "0"},
      {"mkdir:" + name('b', 254), "0"},
      {"up", "0"},
      {"mkdir:" + name('c', 255), "1"},  // 13: over the limit
      {"get:" + name('d', 253) + ":x", "3"},
      {"get:" + name('e', 254) + ":x", "1"},
      {"chdir:" + name('a', 253), "0"},
      {"close", "close:0"},
  };
  std::string steps;
  for (const Row& r : rows) steps += (steps.empty() ? "" : ";") + r.step;
  const stacklink::RunResult run = Run(steps);
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + cl.output);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(cl.Get("step_" + std::to_string(i)), rows[i].result) << i << " " << rows[i].step.substr(0, 20);
  EXPECT_EQ(Read(fs::path(dir_.path()) / "victim.txt"), "victim");
  EXPECT_EQ(Names(Root()), name('a', 253) + "," + name('b', 254) + ",hello.bin");
  EXPECT_FALSE(fs::exists(fs::path(Local()) / "x"));
}

}  // namespace

// The search reads the server library's record: its name and profile version.
TEST_F(FtpLibTwoStackTest, TheSearchReadsTheServersRecord) {
  const stacklink::RunResult run = Run("search", {"--until-ms", "5000"});
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE("client:\n" + cl.output);
  EXPECT_EQ(cl.Get("step_0"), "0");
  EXPECT_EQ(cl.Get("search_name"), "OBEX File Transfer");
  EXPECT_EQ(cl.GetInt("search_version"), 0x0100);
}

// A server that authenticates: the client's right password opens the connection (the server heard
// the password event before the open), a wrong one is challenged again and the client closes.
TEST_F(FtpLibTwoStackTest, APasswordOpensAndAWrongOneDoesNot) {
  Make(Root(), "hello.bin", "hello");
  struct Row {
    const char* password;
    const char* open;
    const char* get;
    const char* server_events;
  } rows[] = {
      {"secret", "0", "0", "0,3,1,4/2,2"},
      {"wrong", "close:0", "close:0", "0,3"},  // closed by the client itself, never opened
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.password);
    fs::remove(fs::path(Local()) / "got.bin");
    const stacklink::RunResult run =
        Run("open;get:hello.bin:got.bin;close", {"--password", "secret"}, {"--password", r.password});
    const stacklink::NodeResult& srv = run.nodes[0];
    const stacklink::NodeResult& cl = run.nodes[1];
    SCOPED_TRACE("server:\n" + srv.output + "client:\n" + cl.output);
    EXPECT_EQ(cl.Get("step_0"), r.open);
    EXPECT_EQ(cl.Has("step_1") ? cl.Get("step_1") : "-", r.get);
    EXPECT_EQ(srv.Get("events"), r.server_events);
    EXPECT_EQ(fs::exists(fs::path(Local()) / "got.bin"), std::string(r.get) == "0");
  }
}

// The library against the BTA modules, one step script run twice: the BTA file transfer client
// against the library's server and against the BTA server, and the library's client against both
// servers. Each pair gives the same step results and leaves the same folders.
class FtpLibCrossTest : public stacklink::TwoStackFilesTest {
 protected:
  FtpLibCrossTest() : TwoStackFilesTest("ftplibx") {}

  // A program folder as both servers serve it (test_files/fts) with the client's local files
  // (test_files/ftc) beside it.
  std::string Program(const std::string& tag) {
    const fs::path p = fs::path(dir_.path()) / tag;
    fs::create_directories(p / "test_files" / "fts" / "docs");
    fs::create_directories(p / "test_files" / "ftc");
    std::ofstream(p / "test_files" / "fts" / "hello.bin", std::ios::binary) << Bytes(20000, 4);
    std::ofstream(p / "test_files" / "fts" / "docs" / "a.txt", std::ios::binary) << "a";
    std::ofstream(p / "test_files" / "ftc" / "up.bin", std::ios::binary) << Bytes(50000, 5);
    return p.string();
  }
  // Every file under `root` with its size, sorted.
  static std::string Tree(const fs::path& root) {
    std::vector<std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string rel = fs::relative(e.path(), root).generic_string();
      items.push_back(e.is_directory() ? rel + "/" : rel + ":" + std::to_string(e.file_size()));
    }
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& i : items) out += i + " ";
    return out;
  }
  stacklink::RunResult Run(const stacklink::NodeSpec& server, const stacklink::NodeSpec& client) {
    return RunNodes({server, client});
  }
  stacklink::NodeSpec Server(bool library, const std::string& program) const {
    stacklink::NodeSpec s;
    if (library) s.args = {"--role", "ftp-lib-server", "--root", program + "/test_files/fts"};
    else s.args = {"--role", "fts-server", "--root", program, "--no-psm", "1"};
    return s;
  }
};

TEST_F(FtpLibCrossTest, TheBtaClientGetsTheSameResultsFromTheLibraryServerAsFromTheBtaServer) {
  const std::string steps = "open;list;get:hello.bin;put:up.bin;mkdir:made;up;chdir:docs;up;remove:made;"
                            "get:absent.bin;chdir:absent;remove:docs;close";
  std::string results[2];
  std::string trees[2];
  for (int library = 0; library < 2; ++library) {
    const std::string program = Program(library != 0 ? "lib" : "bta");
    stacklink::NodeSpec c;
    c.args = {"--role", "ftc-client", "--root", program, "--peer", stacklink::StackHarness::ControllerAddress(0),
              "--steps", steps};
    const stacklink::RunResult run = Run(Server(library != 0, program), c);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    for (int i = 0; i < 13; ++i) results[library] += run.nodes[1].Get("step_" + std::to_string(i)) + ";";
    trees[library] = Tree(fs::path(program) / "test_files");
  }
  EXPECT_EQ(results[1], results[0]);
  // Open reports the FTP service (8); a missing file 3, a missing folder 1, a folder not empty 1.
  EXPECT_EQ(results[0], "8;0;0;0;0;0;0;0;0;3;1;1;0;");
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_NE(trees[1].find("fts/up.bin:50000"), std::string::npos) << trees[1];
  EXPECT_NE(trees[1].find("ftc/hello.bin:20000"), std::string::npos) << trees[1];
}

TEST_F(FtpLibCrossTest, TheLibraryClientGetsTheSameResultsFromTheBtaServerAsFromTheLibraryServer) {
  const std::string steps = "open;list;get:hello.bin:hello.bin;put:up.bin;mkdir:made;up;chdir:docs;up;remove:made;"
                            "get:absent.bin:absent.bin;chdir:absent;remove:docs;close";
  std::string results[2];
  std::string trees[2];
  for (int library = 0; library < 2; ++library) {
    const std::string program = Program(library != 0 ? "lib" : "bta");
    stacklink::NodeSpec c;
    c.args = {"--role", "ftp-lib-client", "--dir", program + "/test_files/ftc", "--peer",
              stacklink::StackHarness::ControllerAddress(0), "--steps", steps};
    const stacklink::RunResult run = Run(Server(library != 0, program), c);
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
    for (int i = 0; i < 13; ++i) results[library] += run.nodes[1].Get("step_" + std::to_string(i)) + ";";
    fs::remove(fs::path(program) / "test_files" / "ftc" / "list_1.xml");
    trees[library] = Tree(fs::path(program) / "test_files");
  }
  EXPECT_EQ(results[1], results[0]);
  // A missing file or folder 3, a folder not empty 1.
  EXPECT_EQ(results[0], "0;0;0;0;0;0;0;0;0;3;3;1;close:0;");
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_NE(trees[1].find("fts/up.bin:50000"), std::string::npos) << trees[1];
  EXPECT_NE(trees[1].find("ftc/hello.bin:20000"), std::string::npos) << trees[1];
}
