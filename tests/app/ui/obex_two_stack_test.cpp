// The OBEX UIs on the simulated air (hub time): our object push client (the stack node's
// opp-client role) pushes a business card and a calendar to the server application with the UI's
// handler on its application task (opp-server --ui 1); the file transfer client's UI (ftc-ui)
// browses our file transfer server's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

namespace fs = std::filesystem;

TEST(OpsUiTwoStackTest, PushedCardAndCalendarAreShownWithTheirTypesAndEachCloseIsShown) {
  testsupport::TempFolder dir("ops-ui-two-stack");
  const std::string server = dir.path() + "/server";
  const std::string client = dir.path() + "/client";
  fs::create_directories(server + "/test_files/ops");
  fs::create_directories(client + "/test_files/opc");
  std::ofstream(client + "/test_files/opc/card.vcf", std::ios::binary)
      << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+15550100\r\nEND:VCARD\r\n";
  std::ofstream(client + "/test_files/opc/cal.vcs", std::ios::binary)
      << "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Review\r\nDTSTART:20260101T100000Z\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  stacklink::NodeSpec s;
  s.args = {"--role", "opp-server", "--root", server, "--ui", "1"};
  stacklink::NodeSpec c;
  c.args = {"--peer",  stacklink::StackHarness::ControllerAddress(0), "--role", "opp-client", "--root", client,
            "--steps", "push:card.vcf;push:cal.vcs"};
  const stacklink::RunResult run = harness.Run({s, c});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  EXPECT_EQ(run.nodes[1].Get("step_0"), "0");
  EXPECT_EQ(run.nodes[1].Get("step_1"), "0");
  // One connection per object (single operation): each closes after its object.
  EXPECT_EQ(run.nodes[0].Get("ui"),
            "text Received Object card.vcf, type vCard 2.1|text OPS Connection Closed|"
            "text Received Object cal.vcs, type vCal 1.0|text OPS Connection Closed");
}

TEST(FtcUiTwoStackTest, TheClientUiListsOurServersFolderAndOffersFiveFileOptions) {
  testsupport::TempFolder dir("ftc-ui-two-stack");
  const std::string server = dir.path() + "/server";
  const std::string client = dir.path() + "/client";
  fs::create_directories(server + "/test_files/fts/photos");
  fs::create_directories(client + "/test_files/ftc");
  std::ofstream(server + "/test_files/fts/notes.txt", std::ios::binary) << "meeting at ten";
  std::ofstream(server + "/test_files/fts/a-rather-long-report-name.doc", std::ios::binary) << "report";
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  stacklink::NodeSpec s;
  s.args = {"--role", "fts-server", "--root", server};
  stacklink::NodeSpec c;
  c.args = {"--peer", stacklink::StackHarness::ControllerAddress(0), "--role", "ftc-ui", "--root", client};
  const stacklink::RunResult run = harness.Run({s, c});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "client:\n" + run.nodes[1].output);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  // The server speaks version 0x0103: the first file gets all five options.
  EXPECT_EQ(run.nodes[1].GetInt("version"), 0x0103);
  EXPECT_EQ(run.nodes[1].Get("ui"),
            "menu File Transfer [Open connection] [Close connection] [Folder Listing] [Abort Transfer]|"
            "text FTC CONNECTION OPEN...FTP|"
            "menu Peer Dir [Put File->] [New Folder->] [a-rather-long-re] [notes.txt] [<photos>]|"
            "menu FILE OPTION [Get File] [Delete File] [Copy File] [Move File] [Set Permission]|"
            "menu File Transfer [Open connection] [Close connection] [Folder Listing] [Abort Transfer]|"
            "text Connection Closed");
}

}  // namespace
