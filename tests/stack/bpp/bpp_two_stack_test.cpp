// The printing roles on the simulated air (hub time): our sender, driven through the BPP_* API on
// one node, against our printer on the other, with the documents on disk checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/two_stack_files.h"

namespace {

namespace fs = std::filesystem;

class BppTwoStackTest : public stacklink::TwoStackFilesTest {
 protected:
  BppTwoStackTest() : TwoStackFilesTest("bpp") {}

  stacklink::RunResult Run(const std::string& steps, const std::vector<std::string>& printer_extra = {},
                           const std::vector<std::string>& sender_extra = {}) {
    return RunNodes({ServerNode("bpp-printer", printer_extra), ClientNode("bpp-sender", steps, sender_extra)});
  }
};

// The main road: the sender finds the direct-printing service, creates a job (the job name's
// spaces as "_"), pushes a document for it that lands byte for byte under the name the printer's
// application chose, and asks the printer's attributes (all of them, then a full mask), the job's
// attributes, the margins and to cancel the job.
TEST_F(BppTwoStackTest, CreateJobSendDocumentAndAskTheJobAndPrinter) {
  const std::string doc = stacklink::SeededBytes(40000, 7);
  Make(Local(), "report.txt", doc);
  const stacklink::RunResult run =
      Run("create:Quarter report;doc:report.txt:5;pr:0;pr:0x7FFFF0;job:5;margins;cancel:5;close", {"--handles", "5"});
  const stacklink::NodeResult& pr = run.nodes[0];
  const stacklink::NodeResult& snd = run.nodes[1];
  SCOPED_TRACE("printer:\n" + pr.output + "sender:\n" + snd.output);
  EXPECT_EQ(pr.GetInt("started"), 3);  // five asked for, three started
  EXPECT_EQ(snd.GetInt("connected"), 0);
  const char* steps[] = {"5/0",
                         "doc:0",
                         "Hall printer/2/99/1/300000001/2/0",
                         "Hall printer/2/99/1/300000001/2/0",
                         "5/3/Report/2",
                         "5mm,5mm,6mm,6mm/0",
                         "5/0",
                         "closed"};
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(snd.Get("step_" + std::to_string(i)), steps[i]) << i;
  EXPECT_EQ(pr.Get("job_name"), "Quarter_report");
  EXPECT_EQ(pr.Get("pr_req"), "19");  // the last request named every attribute
  EXPECT_EQ(pr.GetInt("cancelled"), 1);
  EXPECT_TRUE(Read(fs::path(Root()) / "report.txt") == doc);
  EXPECT_EQ(Names(Root()), "report.txt");
  EXPECT_EQ(pr.GetInt("open_files"), 0);
  EXPECT_EQ(snd.GetInt("open_files"), 0);
  EXPECT_EQ(pr.GetInt("stopped"), 1);
}

// The status channel: a GetEvent stays open over Continue answers, each event reported on its own,
// until the sender aborts it, which the printer's application sees as event 14. The printer was
// started twice: the second start is refused and the two running servers stay as they are.
TEST_F(BppTwoStackTest, GetEventStaysOpenUntilTheSenderAborts) {
  const stacklink::RunResult run =
      Run("status;events:3;close", {"--events", "3", "--handles", "2", "--second-start", "1"});
  const stacklink::NodeResult& pr = run.nodes[0];
  const stacklink::NodeResult& snd = run.nodes[1];
  SCOPED_TRACE("printer:\n" + pr.output + "sender:\n" + snd.output);
  EXPECT_EQ(snd.Get("step_0"), "0");
  EXPECT_EQ(snd.Get("step_1"), "seen/aborted");
  const std::string events = snd.Get("events");
  EXPECT_NE(events.find("2:11/1,2:11/1,2:11/4"), std::string::npos) << events;
  EXPECT_NE(pr.Get("events").find("2:14"), std::string::npos) << pr.Get("events");
  EXPECT_EQ(pr.GetInt("started"), 2);
  EXPECT_EQ(pr.GetInt("started_after"), 2);
}

// Referenced objects: the printer pulls parts of a file from the sender's folder: only its size
// (count 0), a part inside, a part past the end (count 0), and a name outside the folder's rules.
TEST_F(BppTwoStackTest, ThePrinterPullsReferencedObjectsFromTheSender) {
  const std::string image = stacklink::SeededBytes(20000, 3);
  Make(Local(), "page.xhtml", "<html/>");
  Make(Local(), "pic.jpg", image);
  const stacklink::RunResult run =
      Run("docref:page.xhtml;wait-ref-close;close",
          {"--pulls", "pic.jpg:0:0:1,pic.jpg:1000:5000:1,pic.jpg:30000:100:0,..:0:10:0"});
  const stacklink::NodeResult& pr = run.nodes[0];
  const stacklink::NodeResult& snd = run.nodes[1];
  SCOPED_TRACE("printer:\n" + pr.output + "sender:\n" + snd.output);
  EXPECT_EQ(snd.Get("step_0"), "doc:0");
  EXPECT_EQ(pr.GetInt("ref_connected"), 0);
  EXPECT_EQ(pr.Get("pull_0"), "0/20000/0/0");
  EXPECT_EQ(pr.Get("pull_1"), "0/20000/5000/5000");
  EXPECT_EQ(pr.Get("pull_2"), "0/0/0/0");
  EXPECT_EQ(pr.Get("pull_3"), "1/0/0/0");  // Not Found: never opened
  EXPECT_TRUE(Read(fs::path(Root()) / "pull_1.bin") == image.substr(1000, 5000));
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "pull_0.bin"));  // only the size was asked for
  EXPECT_FALSE(fs::exists(fs::path(Root()) / "pull_3.bin"));
  EXPECT_EQ(snd.Get("ref_events"), "3:14/pic.jpg@0+0,3:14/pic.jpg@1000+5000,3:14/pic.jpg@30000+100");
}

// The channel rules, each row its own run: a request during a document aborts the document first
// (nothing of it is kept) and goes out after the abort's answer; a job connection without Target
// takes documents (a name that is no plain file name refused) but answers every SOAP GET Bad
// Request; a referenced-object connection from a
// device other than the printer is refused.
TEST_F(BppTwoStackTest, ChannelRules) {
  Make(Local(), "big.bin", stacklink::SeededBytes(300000, 5));
  Make(Local(), "page.xhtml", "<html/>");
  const std::string printer = stacklink::StackHarness::ControllerAddress(0);
  const std::string sender = stacklink::StackHarness::ControllerAddress(1);
  const std::string kRefTarget = "0000112000001000800000805F9B34FB";
  struct Row {
    const char* what;
    std::vector<stacklink::NodeSpec> nodes;
    std::vector<std::pair<size_t, std::pair<std::string, std::string>>> expect;  // node, key, value
    const char* root_names;
  };
  auto raw = [](const std::string& peer, const std::string& scn, const std::string& target, const std::string& steps,
                const std::string& start_ms) {
    stacklink::NodeSpec n;
    n.args = {"--role", "obex-client", "--peer", peer, "--scn", scn, "--target", target, "--steps", steps,
              "--start-ms", start_ms};
    return n;
  };
  const Row rows[] = {
      {"a request during a document",
       {ServerNode("bpp-printer"), ClientNode("bpp-sender", "doc-soap:big.bin;close")},
       {{1, {"step_0", "aborted|Hall printer/2/99/1/300000001/2/0"}}, {0, {"pr_req", "all"}}},
       ""},
      {"a job connection without Target",
       {ServerNode("bpp-printer"), raw(printer, "5", "none", "connect;put:n.txt:3000;get-type:x-obex/bt-SOAP;put:CON.txt:100;disconnect",
            "1000")},
       {{1, {"step_0", "20"}}, {1, {"step_1", "20"}}, {1, {"step_2", "40"}}, {1, {"step_3", "40"}}},
       "n.txt"},
      {"a referenced-object connection from a third device",
       {ServerNode("bpp-printer"), ClientNode("bpp-sender", "docref:page.xhtml;sleep:20000;close"),
        raw(sender, "1", kRefTarget, "connect", "8000")},
       {{2, {"step_0", "53"}}, {1, {"ref_scn", "1"}}, {1, {"step_0", "doc:0"}}},
       "page.xhtml"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(Root());
    std::filesystem::create_directories(Root());
    const stacklink::RunResult run = RunNodes(r.nodes);
    SCOPED_TRACE(Outputs(run));
    for (const auto& [node, kv] : r.expect) EXPECT_EQ(run.nodes[node].Get(kv.first), kv.second) << kv.first;
    EXPECT_EQ(Names(Root()), r.root_names);
  }
}

}  // namespace
