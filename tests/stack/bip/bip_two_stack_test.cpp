// The imaging roles on the simulated air (hub time): our initiator, driven through the BIP_* API on
// one node, against our responder on the other, with the files on disk checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/two_stack_files.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t n, unsigned seed) { return stacklink::SeededBytes(n, seed); }

class BipTwoStackTest : public stacklink::TwoStackFilesTest {
 protected:
  BipTwoStackTest() : TwoStackFilesTest("bip") {}

  stacklink::RunResult Run(const std::string& steps, const std::vector<std::string>& responder_extra = {},
                           const std::vector<std::string>& initiator_extra = {}) {
    return RunNodes(
        {ServerNode("bip-responder", responder_extra), ClientNode("bip-initiator", steps, initiator_extra)});
  }
  // Our initiator against the generic OBEX server run with `server_args` on channel 5.
  stacklink::RunResult RunAgainstObexServer(const std::vector<std::string>& server_args, const std::string& steps,
                                            const std::vector<std::string>& initiator_extra = {}) {
    stacklink::NodeSpec r;
    r.args = {"--role", "obex-server", "--target", "any", "--scn", "5"};
    r.args.insert(r.args.end(), server_args.begin(), server_args.end());
    std::vector<std::string> extra = {"--scn", "5"};
    extra.insert(extra.end(), initiator_extra.begin(), initiator_extra.end());
    return RunNodes({r, ClientNode("bip-initiator", steps, extra)});
  }
};

// The main road over the image-push service: the initiator finds the record, connects with the
// push Target, reads the imaging capabilities, puts a JPEG with its descriptor, receives the handle
// with the responder's wish for a thumbnail (0x26) and puts the thumbnail. Both land byte for byte.
TEST_F(BipTwoStackTest, PushCapabilitiesImageAndThumbnail) {
  const std::string jpeg = Bytes(30000, 1), thumb = Bytes(3000, 2);
  Make(Local(), "photo.jpg", jpeg);
  Make(Local(), "thumb.jpg", thumb);
  const stacklink::RunResult run = Run("caps;put:photo.jpg;thumb:thumb.jpg;close", {"--want-thumb", "1"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  EXPECT_EQ(rs.GetInt("started"), 0);
  EXPECT_EQ(in.GetInt("connected"), 0);
  EXPECT_EQ(in.Get("step_0"), "20");
  EXPECT_EQ(in.GetInt("formats"), 2);
  EXPECT_EQ(in.Get("step_1"), "26");
  EXPECT_EQ(in.Get("handle"), "1000001");
  EXPECT_EQ(in.Get("step_2"), "20");
  EXPECT_EQ(in.Get("step_3"), "closed");
  EXPECT_EQ(Read(fs::path(Root()) / "photo.jpg"), jpeg);
  EXPECT_EQ(Read(fs::path(Root()) / "1000001_thm.jpg"), thumb);
  EXPECT_EQ(rs.GetInt("open_files"), 0);
  EXPECT_EQ(in.GetInt("open_files"), 0);
  // Started, service found, connected, capabilities and their success, the two put results, closed.
  EXPECT_EQ(in.Get("events"), "0/0,6,1/0,10:20,9,8,8,4");
  // Started, connected, capabilities asked and sent, PutImage asked and received, the thumbnail
  // asked and received, closed.
  EXPECT_EQ(rs.Get("events"), "0/0,1,8,7,18,14,19,14,4");
}

// The pull service: a listing of 300 entries arrives over several responses and reads back whole;
// the properties of one image; an image byte for byte; a missing image answered Not Found with no
// local file left; and GetStatus, which the pull service does not offer, refused by the API.
TEST_F(BipTwoStackTest, PullListingPropertiesAndImages) {
  const std::string image = Bytes(50000, 3);
  Make(Root(), "1000000.jpg", image);
  const stacklink::RunResult run = Run("list;props:1000005;image:1000000:got.jpg;image:1000009:none.jpg;status;close",
                                       {"--entries", "300"}, {"--service", "2"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  const char* steps[] = {"20", "20", "20", "44", "refused:4", "closed"};
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(in.Get("step_" + std::to_string(i)), steps[i]) << i;
  EXPECT_EQ(in.GetInt("entries"), 300);
  EXPECT_GE(in.GetInt("parts"), 2);  // the listing took three responses or more
  EXPECT_EQ(in.Get("props"), "1000005/JPEG/1280*960");
  EXPECT_EQ(Read(fs::path(Local()) / "got.jpg"), image);
  EXPECT_FALSE(fs::exists(fs::path(Local()) / "none.jpg"));
  EXPECT_EQ(in.GetInt("open_files"), 0);
  EXPECT_EQ(rs.GetInt("open_files"), 0);
}

// What the responder refuses: a Connect for a service it does not offer (0x53, the connect fails);
// a PutImage whose name is no plain file name or a thumbnail for a handle that is not seven digits
// (Bad Request, nothing written). Each row is its own run.
TEST_F(BipTwoStackTest, TheResponderRefusesForeignTargetsNamesAndHandles) {
  Make(Local(), "a.jpg", Bytes(5000, 4));
  struct Row {
    std::string steps;
    std::vector<std::string> initiator;
    int connected;
    const char* step0;
  } rows[] = {
      {"caps", {"--service", "6", "--scn", "5"}, 5, nullptr},  // remote display: not offered
      {"caps", {"--service", "1", "--scn", "5"}, 0, "20"},     // the same channel, a service it offers
      {"put-as:a.jpg:..", {}, 0, "40"},
      {"put-as:a.jpg:CON.jpg", {}, 0, "40"},
      {"put-as:a.jpg:sub\\x.jpg", {}, 0, "40"},
      {"thumb-to:12345:a.jpg", {}, 0, "40"},
      {"thumb-to:12a4567:a.jpg", {}, 0, "40"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.steps);
    const stacklink::RunResult run = Run(r.steps + ";close", {"--scn", "5"}, r.initiator);
    const stacklink::NodeResult& in = run.nodes[1];
    SCOPED_TRACE("responder:\n" + run.nodes[0].output + "initiator:\n" + in.output);
    EXPECT_EQ(in.GetInt("connected"), r.connected);
    if (r.step0 != nullptr) EXPECT_EQ(in.Get("step_0"), r.step0);
    EXPECT_TRUE(fs::is_empty(Root()));
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "x.jpg"));
  }
}

// Advanced printing: the initiator starts its referenced-objects service and sends StartPrint with
// a DPOF body; the responder connects back through that service's record (found by its service id)
// and pulls parts of the referenced image. GetStatus answers 0x10 while the secondary connection is
// in use and 0x20 once it has ended. The parts of a 10000-byte image:
//   inside, shorter than the rest: the requested length, EndFlag 0;
//   inside, longer than the rest: the rest, EndFlag 1;
//   at the end and beyond it: Length 0, EndFlag 1, nothing sent.
TEST_F(BipTwoStackTest, PrintWithTheReferencedObjectsPulledInParts) {
  const std::string image = Bytes(10000, 5), dpof = "[JOB]\nPRT_PID = 001\n";
  Make(Local(), "ref.jpg", image);
  Make(Local(), "job.dpof", dpof);
  const stacklink::RunResult run =
      Run("refsvc;print:job.dpof;status;wait-ref-close;status;close",
          {"--features", "32", "--functions", "67585", "--capabilities", "4", "--ref-name", "ref.jpg", "--pulls",
           "100+1000,9000+4000,10000+50,12000+10,list"},
          {"--service", "3"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  EXPECT_EQ(rs.GetInt("started"), 0);
  const char* steps[] = {"0", "20", "10", "0", "20", "closed"};
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(in.Get("step_" + std::to_string(i)), steps[i]) << i;
  EXPECT_EQ(Read(fs::path(Root()) / "dpof.txt"), dpof);
  EXPECT_EQ(rs.GetInt("ref_connected"), 0);
  struct Part {
    const char* result;
    size_t offset, length;
  } parts[] = {
      {"20/1000/0/10000", 100, 1000},
      {"20/1000/1/10000", 9000, 1000},
      {"20/0/1/10000", 0, 0},
      {"20/0/1/10000", 0, 0},
  };
  for (size_t i = 0; i < std::size(parts); ++i) {
    EXPECT_EQ(rs.Get("pull_" + std::to_string(i)), parts[i].result) << i;
    EXPECT_EQ(Read(fs::path(Root()) / ("pull_" + std::to_string(i) + ".bin")), image.substr(parts[i].offset, parts[i].length))
        << i;
  }
  // The referenced-objects service offers GetPartialImage alone.
  EXPECT_EQ(rs.Get("pull_4"), "refused:4");
  EXPECT_EQ(rs.GetInt("open_files"), 0);
  EXPECT_EQ(in.GetInt("open_files"), 0);
}

// Automatic archive: the initiator starts its archived-objects service and sends StartArchive (no
// body); the responder connects back through that service, found by the service id, reads its
// listing and pulls an image byte for byte. The archived-objects service offers no
// GetPartialImage: the API refuses it (4). GetStatus answers 0x10 while the secondary connection
// is up and 0x20 once it has ended.
TEST_F(BipTwoStackTest, ArchiveWithTheArchivedObjectsPulledBack) {
  const std::string image = Bytes(20000, 8);
  Make(Local(), "1000001.jpg", image);
  const stacklink::RunResult run =
      Run("archsvc;archive;status;wait-ref-close;status;close",
          {"--features", "64", "--functions", "73729", "--capabilities", "0", "--archive", "1", "--ref-name",
           "1000001.jpg", "--pulls", "list,image:1000001,0+100"},
          {"--service", "4"});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
  EXPECT_EQ(rs.GetInt("started"), 0);
  const char* steps[] = {"0", "20", "10", "0", "20", "closed"};
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(in.Get("step_" + std::to_string(i)), steps[i]) << i;
  EXPECT_EQ(rs.GetInt("ref_connected"), 0);
  EXPECT_EQ(rs.Get("arch_0"), "20/2");
  EXPECT_EQ(rs.Get("arch_1"), "20");
  EXPECT_EQ(Read(fs::path(Root()) / "arch_1.bin"), image);
  EXPECT_EQ(rs.Get("arch_2"), "refused:4");
  EXPECT_EQ(rs.GetInt("open_files"), 0);
  EXPECT_EQ(in.GetInt("open_files"), 0);
}

// A peer that ignores the secondary services' records: a raw OBEX client connects to the
// initiator's referenced-objects or archived-objects service with its Target and asks for what the
// service does not offer (Forbidden), then for what it does. The initiator is connected to a
// responder meanwhile, as it is whenever its secondary service runs.
TEST_F(BipTwoStackTest, TheSecondaryServicesOfferOnlyTheirOwnFunctions) {
  Make(Local(), "ref.jpg", Bytes(3000, 9));
  struct Row {
    const char* service;  // the initiator's step
    const char* init_service;
    const char* target;
    const char* steps;
    std::vector<std::string> results;
  } rows[] = {
      {"refsvc", "3", "8E61F95D1A7911D48EA400805F9B9834", "connect;get-type:x-bt/img-listing;disconnect",
       {"20", "43", "20"}},
      {"archsvc", "4", "8E61F95E1A7911D48EA400805F9B9834",
       "connect;get-type:x-bt/img-status;get-type:x-bt/img-listing;disconnect", {"20", "43", "20", "20"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.service);
    const std::string responder_features = std::string(r.init_service) == "3" ? "32" : "64";
    const std::string responder_functions = std::string(r.init_service) == "3" ? "67585" : "73729";
    stacklink::NodeSpec client;
    client.args = {"--role", "obex-client", "--peer", stacklink::StackHarness::ControllerAddress(1), "--scn", "9",
                   "--start-ms", "3000", "--target", r.target, "--steps", r.steps};
    const stacklink::RunResult run = RunNodes(
        {ServerNode("bip-responder", {"--features", responder_features, "--functions", responder_functions,
                                      "--capabilities", std::string(r.init_service) == "3" ? "4" : "0"}),
         ClientNode("bip-initiator", std::string(r.service) + ";wait-ref-close;close",
                    {"--service", r.init_service, "--ref-scn", "9", "--connectable", "1"}),
         client});
    const stacklink::NodeResult& cl = run.nodes[2];
    SCOPED_TRACE("initiator:\n" + run.nodes[1].output + "client:\n" + cl.output);
    for (size_t i = 0; i < r.results.size(); ++i) EXPECT_EQ(cl.Get("step_" + std::to_string(i)), r.results[i]) << i;
  }
}

// An abort in the middle of a PutImage: the initiator's abort goes out once the outstanding
// response came, both sides end the operation, the responder keeps no part of the image, and the
// connection goes on.
// The abort comes while a file read is outstanding, or while the request it filled is.
TEST_F(BipTwoStackTest, AnAbortMidPutLeavesNothingAndTheConnectionGoesOn) {
  Make(Local(), "big.jpg", Bytes(1 << 20, 6));
  for (const char* step : {"abort-put:big.jpg:4", "abort-put-late:big.jpg:4"}) {
    SCOPED_TRACE(step);
    const stacklink::RunResult run = Run(std::string(step) + ";caps;close");
    const stacklink::NodeResult& rs = run.nodes[0];
    const stacklink::NodeResult& in = run.nodes[1];
    SCOPED_TRACE("responder:\n" + rs.output + "initiator:\n" + in.output);
    EXPECT_EQ(in.Get("step_0"), "aborted");
    EXPECT_EQ(in.Get("step_1"), "20");
    EXPECT_TRUE(fs::is_empty(Root()));
    EXPECT_EQ(rs.Get("events"), "0/0,1,18,6,8,7,4");  // the PutImage request, then the abort
    EXPECT_EQ(rs.GetInt("open_files"), 0);
    EXPECT_EQ(in.GetInt("open_files"), 0);
  }
}

// An imaging object whose last response comes before its root element ended is no success: the
// far end here is the generic OBEX server answering every Get without a Name with a given text, so
// the object can end anywhere. The initiator reports "Bad XML object", the Get's result carries Bad
// Request, no object and no done event, and the connection goes on to its close. The whole objects show the
// fixture itself reads back fine; the listings span several responses.
TEST_F(BipTwoStackTest, AnObjectCutShortByTheLastResponseIsABadObject) {
  const std::string caps_head =
      "<imaging-capabilities version=\"1.0\">\n"
      "<preferred-format encoding=\"JPEG\" pixel=\"640*480\"/>\n"
      "<image-formats encoding=\"JPEG\" pixel=\"640*480\"/>\n"
      "<image-formats encoding=\"JPEG\" pixel=\"1280*960\"/>\n";
  std::string list_head = "<images-listing version=\"1.0\">\n";
  for (int i = 0; i < 300; ++i) list_head += "<image handle=\"" + std::to_string(1000000 + i) + "\" created=\"20260101T000000\"/>\n";
  struct Row {
    const char* name;
    const char* step;
    std::string body;
    const char* result;  // step_0
    const char* count;   // formats or entries of a whole object
    const char* tail;    // the initiator's events after starting
  } rows[] = {
      {"whole capabilities", "caps", caps_head + "</imaging-capabilities>\n", "20", "2", "6,1/0,10:20,9,4"},
      {"capabilities without the root's end", "caps", caps_head, "error:1", nullptr, "6,1/0,3,10:40,4"},
      {"capabilities cut inside an element", "caps", caps_head + "<image-formats encoding=\"JP", "error:1", nullptr,
       "6,1/0,3,10:40,4"},
      {"whole listing", "list", list_head + "</images-listing>\n", "20", "300", "6,1/0,11:20,9,4"},
      {"listing without the root's end", "list", list_head, "error:1", nullptr, "6,1/0,3,11:40,4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string object = dir_.path() + "/object.xml";
    Make(dir_.path(), "object.xml", row.body);
    const stacklink::RunResult run = RunAgainstObexServer({"--get-file", object}, std::string(row.step) + ";close",
                                                           {"--service", std::string(row.step) == "caps" ? "1" : "2"});
    const stacklink::NodeResult& in = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "initiator:\n" + in.output);
    EXPECT_EQ(in.GetInt("connected"), 0);
    EXPECT_EQ(in.Get("step_0"), row.result);
    EXPECT_EQ(in.Get("step_1"), "closed");
    // A bad object reaches the user as no object at all.
    EXPECT_EQ(in.Get(std::string(row.step) == "caps" ? "formats" : "entries"), row.count != nullptr ? row.count : "-1");
    if (std::string(row.step) == "list") EXPECT_GE(in.GetInt("parts"), 1);  // two responses or more
    EXPECT_EQ(in.Get("events"), std::string("0/0,") + row.tail);
    EXPECT_EQ(in.GetInt("open_files"), 0);
  }
}

// A responder that challenges the Connect: the initiator asks its user (event 2), and with the
// right password the connection comes up and the capabilities are read. With a wrong one the
// responder challenges again: the user is not asked a second time, the connect fails (status 5)
// and the initiator closes. An empty password declines the challenge the same way.
TEST_F(BipTwoStackTest, AChallengedConnectUsesTheUsersPassword) {
  const std::string caps =
      "<imaging-capabilities version=\"1.0\">\n<image-formats encoding=\"JPEG\" pixel=\"640*480\"/>\n"
      "</imaging-capabilities>\n";
  Make(dir_.path(), "object.xml", caps);
  struct Row {
    const char* password;
    int connected;
    const char* step;
    const char* events;
  } rows[] = {
      {"secret", 0, "20", "0/0,6,2,1/0,10:20,9,4"},
      {"wrong", 5, "", "0/0,6,2,1/5,4"},
      {"", 5, "", "0/0,6,2,1/5,4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    const stacklink::RunResult run = RunAgainstObexServer(
        {"--password", "secret", "--get-file", dir_.path() + "/object.xml"}, "caps;close",
        {"--password", row.password});
    const stacklink::NodeResult& in = run.nodes[1];
    SCOPED_TRACE("server:\n" + run.nodes[0].output + "initiator:\n" + in.output);
    EXPECT_EQ(in.GetInt("connected"), row.connected);
    EXPECT_EQ(in.Get("step_0"), row.step);
    EXPECT_EQ(in.Get("events"), row.events);
    EXPECT_EQ(run.nodes[0].GetInt("connects"), row.connected == 0 ? 1 : 0);
    EXPECT_EQ(in.GetInt("open_files"), 0);
  }
}

// A client that challenges the responder in its Connect (the generic OBEX client with the
// image-push Target): the responder asks its user (event 2) and answers with the user's password
// before the connection comes up; the capabilities follow on it.
TEST_F(BipTwoStackTest, TheResponderAnswersAClientsChallengeWithItsUsersPassword) {
  stacklink::NodeSpec client;
  client.args = {"--role", "obex-client", "--peer", stacklink::StackHarness::ControllerAddress(0), "--scn", "5",
                 "--target", "E33D954583744AD79EC5C16BE31EDE8E", "--challenge-connect", "1", "--steps",
                 "connect;get-type:x-bt/img-capabilities;disconnect"};
  const stacklink::RunResult run = RunNodes({ServerNode("bip-responder", {"--scn", "5", "--password", "secret"}), client});
  const stacklink::NodeResult& rs = run.nodes[0];
  const stacklink::NodeResult& cl = run.nodes[1];
  SCOPED_TRACE("responder:\n" + rs.output + "client:\n" + cl.output);
  EXPECT_EQ(cl.Get("step_0"), "20");
  EXPECT_EQ(cl.Get("step_1"), "20");
  EXPECT_EQ(rs.Get("events"), "0/0,2,1,8,7,4");
}

// A responder that never answers an abort: the initiator's OBEX time-out (hub time) tells the user
// (event 5); the abort is still outstanding, so a new request is refused (error, status 6) rather
// than sent over it; the user's close still ends the connection and no file stays open.
TEST_F(BipTwoStackTest, AnAbortNeverAnsweredTimesOut) {
  Make(Local(), "big.jpg", Bytes(1 << 20, 7));
  const stacklink::RunResult run = RunAgainstObexServer({"--silent-abort", "1"}, "abort-put:big.jpg:4;caps;close");
  const stacklink::NodeResult& in = run.nodes[1];
  SCOPED_TRACE("server:\n" + run.nodes[0].output + "initiator:\n" + in.output);
  EXPECT_EQ(run.nodes[0].GetInt("aborts"), 1);
  EXPECT_EQ(in.Get("step_0"), "obex-timeout");
  EXPECT_EQ(in.Get("step_1"), "error:6");
  EXPECT_EQ(in.Get("step_2"), "closed");
  EXPECT_EQ(in.Get("events"), "0/0,6,1/0,5,3,4");
  EXPECT_EQ(in.GetInt("open_files"), 0);
}

}  // namespace
