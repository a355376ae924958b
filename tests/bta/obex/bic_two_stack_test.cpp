// The imaging client on the simulated air (hub time): users of the BTA module on one node against
// the stack-level responder on the other, with the files on disk checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/two_stack_files.h"

namespace {

namespace fs = std::filesystem;

class BicTwoStackTest : public stacklink::TwoStackFilesTest {
 protected:
  BicTwoStackTest() : TwoStackFilesTest("bic") {}

  stacklink::RunResult Run(const std::string& steps, const std::vector<std::string>& responder_extra = {}) {
    return RunNodes({ServerNode("bip-responder", responder_extra), ClientNode("bic-initiator", steps)});
  }
  static void ExpectSteps(const stacklink::NodeResult& in, const std::vector<std::string>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(in.Get("step_" + std::to_string(i)), steps[i]) << i;
  }
};

// The main road through the module: user 0 connects for image push, reads the capabilities, puts
// a JPEG (the responder gives its handle and asks for the thumbnail with 0x26, event 7), puts the
// thumbnail to that handle and closes. A second user's connect meanwhile is answered busy (event 5,
// status 8) and its close "not active" (event 3, status 2); neither disturbs the connection. Both
// files land byte for byte and the user's close status is 0.
TEST_F(BicTwoStackTest, PushThroughTheModuleWhileASecondUserIsTurnedAway) {
  const std::string jpeg = stacklink::SeededBytes(30000, 11), thumb = stacklink::SeededBytes(3000, 12);
  Make(Local(), "photo.jpg", jpeg);
  Make(Local(), "thumb.jpg", thumb);
  const stacklink::RunResult run =
      Run("push:0;push:1;close:1;caps:0;put:photo.jpg:0;thumb:thumb.jpg:0;close:0", {"--want-thumb", "1"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  ExpectSteps(in, {"0:1:0", "1:5:8", "1:3:2", "0:8:20/2", "0:7:26/1000001", "0:5:20/", "0:3:0"});
  EXPECT_EQ(Read(fs::path(Root()) / "photo.jpg"), jpeg);
  EXPECT_EQ(Read(fs::path(Root()) / "1000001_thm.jpg"), thumb);
  EXPECT_EQ(rs.GetInt("open_files"), 0);
  EXPECT_EQ(in.GetInt("open_files"), 0);
}

// A PUT that the initiator cannot send still ends for the user: a file that cannot be opened
// (the initiator's own Not Found) and an image without a descriptor (nothing is sent; the module
// reports 0x50). The connection goes on: the capabilities follow and nothing lands.
TEST_F(BicTwoStackTest, APutThatCannotBeSentStillEndsForTheUser) {
  Make(Local(), "photo.jpg", stacklink::SeededBytes(3000, 15));
  const stacklink::RunResult run = Run("push:0;put:missing.jpg:0;put-nodesc:photo.jpg:0;caps:0;close:0");
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + run.nodes[0].output + "initiator:\n" + in.output);
  ExpectSteps(in, {"0:1:0", "0:5:44/", "0:5:50/", "0:8:20/2", "0:3:0"});
  EXPECT_TRUE(fs::is_empty(Root()));
  EXPECT_EQ(in.GetInt("open_files"), 0);
}

// Deregistering the active user closes its connection first: the user hears the close (status 0)
// and its slot is free afterwards, so the next registration takes slot 0 again. A user that is not
// connected is deregistered at once (no close event).
TEST_F(BicTwoStackTest, DeregisteringTheActiveUserClosesFirst) {
  const stacklink::RunResult run = Run("push:0;dereg:1;dereg:0;reg");
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + run.nodes[0].output + "initiator:\n" + in.output);
  ExpectSteps(in, {"0:1:0", "none", "0:3:0", "3:0:0"});
}

// Advanced printing: the module starts its referenced-objects service beside the connection and
// reports the open once both run; the DPOF file goes with StartPrint, and the responder connects
// back through the secondary service and pulls parts of the referenced image, which the user
// answers from its folder (event 20). GetStatus is 0x10 while the secondary connection is up and
// 0x20 once it has ended (event 18).
TEST_F(BicTwoStackTest, PrintWithTheSecondaryServicePulledByTheResponder) {
  const std::string image = stacklink::SeededBytes(10000, 13), dpof = "[JOB]\nPRT_PID = 001\n";
  Make(Local(), "ref.jpg", image);
  Make(Local(), "job.dpof", dpof);
  const stacklink::RunResult run =
      Run("print:0;dpof:job.dpof:0;status:0;wait-svc-close;status:0;close:0",
          {"--features", "32", "--functions", "67585", "--capabilities", "4", "--ref-name", "ref.jpg", "--pulls",
           "100+1000,9000+4000"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  ExpectSteps(in, {"0:1:0", "0:5:20/", "0:14:10", "0:18", "0:14:20", "0:3:0"});
  EXPECT_EQ(Read(fs::path(Root()) / "dpof.txt"), dpof);
  EXPECT_EQ(rs.GetInt("ref_connected"), 0);
  EXPECT_EQ(rs.Get("pull_0"), "20/1000/0/10000");
  EXPECT_EQ(rs.Get("pull_1"), "20/1000/1/10000");
  EXPECT_EQ(Read(fs::path(Root()) / "pull_1.bin"), image.substr(9000, 1000));
  EXPECT_EQ(in.GetInt("svc_pulls"), 2);
  EXPECT_EQ(in.GetInt("open_files"), 0);
  EXPECT_EQ(rs.GetInt("open_files"), 0);
}

// Automatic archive: the module starts its archived-objects service beside the connection and,
// once both run, sends StartArchive with that service's id. The responder connects back and reads
// the imaging capabilities (answered by the module itself from its configured record: no user
// event), the listing and an image (answered by the user, events 21 and 23).
TEST_F(BicTwoStackTest, ArchiveWithTheArchivedObjectsPulledByTheResponder) {
  const std::string image = stacklink::SeededBytes(20000, 14);
  Make(Local(), "1000001.jpg", image);
  const stacklink::RunResult run =
      Run("archive:0;status:0;wait-svc-close;status:0;close:0",
          {"--features", "64", "--functions", "73729", "--capabilities", "0", "--archive", "1", "--ref-name",
           "1000001.jpg", "--pulls", "caps,list,image:1000001"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  ExpectSteps(in, {"0:5:20/", "0:14:10", "0:18", "0:14:20", "0:3:0"});
  EXPECT_EQ(rs.GetInt("ref_connected"), 0);
  EXPECT_EQ(rs.Get("arch_0"), "20/2");
  EXPECT_EQ(rs.Get("arch_1"), "20/2");
  EXPECT_EQ(rs.Get("arch_2"), "20");
  EXPECT_EQ(Read(fs::path(Root()) / "arch_2.bin"), image);
  EXPECT_EQ(in.GetInt("svc_pulls"), 2);
  // The capabilities request never reached the user.
  EXPECT_EQ(in.Get("events").find(":8"), std::string::npos) << in.Get("events");
  EXPECT_EQ(in.GetInt("open_files"), 0);
  EXPECT_EQ(rs.GetInt("open_files"), 0);
}

}  // namespace
