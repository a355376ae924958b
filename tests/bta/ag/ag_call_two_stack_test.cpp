// Our audio gateway application with its call model (B, the stack node's ag role with --app 1)
// against our hands-free unit (A, hs with a command list) on one simulated air with hub time: each
// row plays the unit's commands and the network's events and compares the lines the unit took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/profile.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

struct Row {
  const char* name;
  std::vector<std::string> ag_opts;  // the network's events (--phone) and the gateway's features
  std::vector<std::string> hs_opts;
  // An item such as "@3000" sends nothing: it holds back the commands after it until that time in
  // ms, to place them between the --phone events.
  std::vector<std::string> script;  // the unit's items, '|' joined on the command line
  std::vector<std::string> want;    // the unit's transcript
  // Each entry is index:state:number, with B's own state values: the rows below end with 3 for an
  // active call and 4 for a held one, unlike the 0 and 1 of "+CLCC".
  const char* want_calls;           // B's call list at the end
};

// Builds both the script option and the expected transcript, so no item may contain a '|' itself.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : "|") + s;
  return out;
}

class AgCallTwoStackTest : public ::testing::Test {
 protected:
  // Runs one row as two processes and compares A's whole transcript as one string, so an extra,
  // missing or reordered line fails the row.
  void RunRow(const Row& row) {
    SCOPED_TRACE(row.name);
    testsupport::TempFolder dir(std::string("ag-call-two-stack-") + row.name);
    std::vector<std::string> b = {"--role", "ag", "--app", "1", "--end-ms", "14000"};
    std::vector<std::string> a = {"--role", "hs", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                  "--end-ms", "14000", "--script", Join(row.script)};
    b.insert(b.end(), row.ag_opts.begin(), row.ag_opts.end());
    a.insert(a.end(), row.hs_opts.begin(), row.hs_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
    // The order matters: B is node 0, the controller address A was given as its peer, and the
    // results below are read by the same index.
    const stacklink::RunResult run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                                                  stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
    // A failed assertion leaves this helper but not the caller's loop, so the remaining rows still
    // run.
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& gw = run.nodes[0];
    const stacklink::NodeResult& unit = run.nodes[1];
    SCOPED_TRACE("B:\n" + gw.output + "A:\n" + unit.output);
    stacklink::ExpectCleanEnd(gw);
    stacklink::ExpectCleanEnd(unit);
    EXPECT_EQ(gw.GetInt("registered"), 1);
    EXPECT_EQ(unit.GetInt("open_status"), 0);
    EXPECT_EQ(unit.Get("lines"), Join(row.want));
    EXPECT_EQ(gw.Get("calls"), row.want_calls);
  }
};

// In the transcript "> " marks a command the unit sent; lines without it came from the gateway.
const std::string kDial = "> ATD0246;";

TEST_F(AgCallTwoStackTest, DialledCalls) {
  // The call is dialled at 3000 and listed with status 2. The alert at 5000 gives callsetup 3,
  // then the call connects with "+CIEV: 1,1" and "+CIEV: 2,0", so the list at 6000 shows status 0.
  const Row rows[] = {
      {"dial, alert, end",
       {"--phone", "5000:alert"},
       {},
       {"@3000", "ATD0246;", "AT+CLCC", "@6000", "AT+CLCC", "AT+CHUP", "AT+CLCC"},
       {kDial, "OK", "+CIEV: 2,2", "> AT+CLCC", "+CLCC: 1,0,2,0,0,\"0246\",129", "OK", "+CIEV: 2,3",
        "+CIEV: 1,1", "+CIEV: 2,0", "> AT+CLCC", "+CLCC: 1,0,0,0,0,\"0246\",129", "OK", "> AT+CHUP", "OK",
        "+CIEV: 1,0", "> AT+CLCC", "OK"},
       ""},
  };
  for (const Row& row : rows) RunRow(row);
}

TEST_F(AgCallTwoStackTest, MemoryDialRedialAndRefusals) {
  // Hanging up while still dialling resets callsetup alone, as "call" was not yet 1. In the second
  // row each further dial puts the active call on hold, "+CIEV: 7,2", and "+CIEV: 7,1" follows
  // when the new one connects. Three calls are the limit: with 0246 and 0357 held and 0468 active,
  // 0579 is refused.
  const Row rows[] = {
      {"memory dial and redial",
       {},
       {},
       {"@3000", "ATD>1;", "AT+CLCC", "AT+CHUP", "AT+BLDN", "AT+CLCC", "AT+CHUP"},
       {"> ATD>1;", "OK", "+CIEV: 2,2", "> AT+CLCC", "+CLCC: 1,0,2,0,0,\"5550111\",129", "OK", "> AT+CHUP", "OK",
        "+CIEV: 2,0", "> AT+BLDN", "OK", "+CIEV: 2,2", "> AT+CLCC", "+CLCC: 1,0,2,0,0,\"5550111\",129", "OK",
        "> AT+CHUP", "OK", "+CIEV: 2,0"},
       ""},
      {"a memory index of five characters, a fourth call",
       {"--phone", "4000:alert,5000:alert,6000:alert"},
       {},
       {"@3000", "ATD>12345;", "ATD0246;", "@4500", "ATD0357;", "@5500", "ATD0468;", "@6500", "ATD0579;",
        "AT+CLCC"},
       {"> ATD>12345;", "+CME ERROR: 0", kDial, "OK", "+CIEV: 2,2", "+CIEV: 2,3", "+CIEV: 1,1", "+CIEV: 2,0",
        "> ATD0357;", "OK", "+CIEV: 7,2", "+CIEV: 2,2", "+CIEV: 2,3", "+CIEV: 2,0", "+CIEV: 7,1", "> ATD0468;",
        "OK", "+CIEV: 7,2", "+CIEV: 2,2", "+CIEV: 2,3", "+CIEV: 2,0", "+CIEV: 7,1", "> ATD0579;", "+CME ERROR: 0",
        "> AT+CLCC", "+CLCC: 1,0,1,0,1,\"0246\",129", "+CLCC: 2,0,1,0,1,\"0357\",129",
        "+CLCC: 3,0,0,0,0,\"0468\",129", "OK"},
       "1:4:0246,2:4:0357,3:3:0468"},
      {"a message and an unknown command",
       {"--features", "0x30FFF"},
       {},
       {"@3000", "AT+CMGS=\"0246\"", "AT+BODY", "AT+XYZ"},
       {"> AT+CMGS=\"0246\"", "OK", "> AT+BODY", "OK", "> AT+XYZ", "+CME ERROR: 4"},
       ""},
  };
  for (const Row& row : rows) RunRow(row);
}

TEST_F(AgCallTwoStackTest, IncomingAndThreeWayCalls) {
  // The unit answers at 5000, before a second ring is due, so the first row has one RING. In the
  // second, swapping sends "+CIEV: 7,1" again although the value is the same, and joining clears
  // it to 0. The unit's features include 0x0040 for the forms with a call index: "11" releases
  // call 1, and "15" is refused because there is no call 5.
  const Row rows[] = {
      {"incoming, answered, ended by the far end",
       {"--phone", "4000:incoming:0468,7000:hangup:1"},
       {},
       {"@5000", "AT+CLCC", "ATA", "AT+CLCC", "@7500", "AT+CLCC"},
       {"+CIEV: 2,1", "RING", "+CLIP: \"0468\",129", "> AT+CLCC", "+CLCC: 1,1,4,0,0,\"0468\",129", "OK", "> ATA",
        "OK", "+CIEV: 1,1", "+CIEV: 2,0", "> AT+CLCC", "+CLCC: 1,1,0,0,0,\"0468\",129", "OK", "+CIEV: 1,0",
        "> AT+CLCC", "OK"},
       ""},
      {"a waiting call answered with the active one held, swapped, joined, one released",
       {"--phone", "3500:alert,5000:waiting:0357"},
       {"--features", "0x01D6"},
       {"@3000", "ATD0246;", "@6000", "AT+CLCC", "AT+CHLD=2", "AT+CLCC", "AT+CHLD=2", "AT+CHLD=3", "AT+CLCC",
        "AT+CHLD=11", "AT+CHLD=15", "AT+CLCC"},
       {kDial, "OK", "+CIEV: 2,2", "+CIEV: 2,3", "+CIEV: 1,1", "+CIEV: 2,0", "+CCWA: \"0357\",129", "+CIEV: 2,1",
        "> AT+CLCC", "+CLCC: 1,0,0,0,0,\"0246\",129", "+CLCC: 2,1,5,0,0,\"0357\",129", "OK", "> AT+CHLD=2", "OK",
        "+CIEV: 2,0", "+CIEV: 7,1", "> AT+CLCC", "+CLCC: 1,0,1,0,0,\"0246\",129", "+CLCC: 2,1,0,0,0,\"0357\",129",
        "OK", "> AT+CHLD=2", "OK", "+CIEV: 7,1", "> AT+CHLD=3", "OK", "+CIEV: 7,0", "> AT+CLCC",
        "+CLCC: 1,0,0,0,1,\"0246\",129", "+CLCC: 2,1,0,0,1,\"0357\",129", "OK", "> AT+CHLD=11", "OK",
        "> AT+CHLD=15", "+CME ERROR: 21", "> AT+CLCC", "+CLCC: 2,1,0,0,0,\"0357\",129", "OK"},
       "2:3:0357"},
  };
  for (const Row& row : rows) RunRow(row);
}

TEST_F(AgCallTwoStackTest, QueriesGetThePhonesAnswers) {
  // With no call on hold "AT+BTRH?" gets a bare OK and no "+BTRH" line. The call list stays empty,
  // as none of these queries touches a call.
  RunRow({"operator, subscriber, response and hold, HF indicator",
          {},
          {},
          {"@3000", "AT+COPS?", "AT+CNUM", "AT+BTRH?", "AT+BIEV=1,1"},
          {"> AT+COPS?", "+COPS: 1,0,\"Corvane Net\"", "OK", "> AT+CNUM", "+CNUM: ,\"5550100\",129,,4", "OK",
           "> AT+BTRH?", "OK", "> AT+BIEV=1,1", "OK"},
          ""});
}

}  // namespace
