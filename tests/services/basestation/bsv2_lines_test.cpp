// The "::LHB::" command lines without Bluetooth: what each line is answered with at once, or the
// command record it queues; the cancel of RESET; the log keeps passkeys and addresses out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/basestation/bsv2_lines.h"
#include "tests/host/queues_fixture.h"

namespace {

// Sends command lines through Bsv2DispatchCommand and compares what each one causes, written out
// as a single text. SetUp puts recording functions into bsv2_line_calls and the report writer, so
// answers land in g_lines and command records in g_queued instead of being carried out. Send
// empties both vectors, dispatches one line and joins the results, with Describe turning a record
// into text. g_cancels and g_any_connected are not touched by Send: they hold for a whole test and
// are set back in SetUp.
std::vector<std::string> g_lines;
std::vector<host::Bsv2Command> g_queued;
int g_cancels = 0;
BD_ADDR g_first = {};
bool g_any_connected = false;

void Record(const host::Bsv2Command& c) { g_queued.push_back(c); }
void CountCancel() { ++g_cancels; }
// bd_addr is written only when a station counts as connected; on false the caller's buffer stays
// as it was.
bool FirstConnected(BD_ADDR bd_addr) {
  if (g_any_connected) std::memcpy(bd_addr, g_first, BD_ADDR_LEN);
  return g_any_connected;
}

// The values a record carries that are not their defaults.
std::string Describe(const host::Bsv2Command& c) {
  // Type and tag always lead, so a SCAN tagged 0001 with a time of 5 reads "Q1 0001 p1=5".
  std::string out = "Q" + std::to_string(c.type) + " " + c.t2;
  const uint32_t p[] = {c.p1, c.p2, c.p3, c.p4, c.p5, c.p6, c.p7, c.p8, c.p9};
  for (int i = 0; i < 9; ++i) {
    char item[24];
    std::snprintf(item, sizeof item, " p%d=%X", i + 1, p[i]);
    // Zero is left out, so a field set to 0 looks the same as one never set: SERVICES without a
    // range shows p4=FFFF but no p3.
    if (p[i] != 0) out += item;
  }
  // The tag t2 is already printed at the front. Its null slot keeps the numbering right, so index
  // 2 still prints as t3.
  const std::string* t[] = {&c.t1, nullptr, &c.t3, &c.t4, &c.t5, &c.t6};
  for (int i = 0; i < 6; ++i) {
    if (t[i] != nullptr && !t[i]->empty()) out += " t" + std::to_string(i + 1) + "=" + *t[i];
  }
  // An address of six zero bytes counts as no address and prints nothing.
  bool any = false;
  for (UINT8 b : c.bd_addr) any = any || b != 0;
  if (any) {
    char addr[16];
    std::snprintf(addr, sizeof addr, "%02X%02X%02X%02X%02X%02X", c.bd_addr[0], c.bd_addr[1], c.bd_addr[2],
                  c.bd_addr[3], c.bd_addr[4], c.bd_addr[5]);
    out += std::string(" A=") + addr;
  }
  if (c.addr_type != 0) out += " at=" + std::to_string(c.addr_type);
  return out;
}

class Bsv2LinesTest : public host_test::QueuesFixture {
 protected:
  // The hooks go in after the base fixture and the reset have run, so neither can undo them.
  // g_first keeps its old bytes, which is harmless because it is read only while g_any_connected
  // is true.
  void SetUp() override {
    host_test::QueuesFixture::SetUp();
    Bsv2LinesResetForTest();
    g_lines.clear();
    g_queued.clear();
    g_cancels = 0;
    g_any_connected = false;
    bsv2_line_calls.push = Record;
    bsv2_line_calls.cancel_running = CountCancel;
    bsv2_line_calls.first_connected = FirstConnected;
    Bsv2SetReportWriter([](const std::string& line) {
      g_lines.push_back(line);
      return true;
    });
  }
  void TearDown() override {
    Bsv2LinesResetForTest();
    host_test::QueuesFixture::TearDown();
  }

  // The lines written and the records queued for one command line, in one text.
  static std::string Send(const std::string& line) {
    // Cleared before the dispatch and not after it, so a test can still inspect g_queued once Send
    // has returned.
    g_lines.clear();
    g_queued.clear();
    // A false return means the pipe is to be closed; it shows as "<close>" in front of anything
    // else.
    const bool go_on = Bsv2DispatchCommand(line.data(), line.size());
    std::string out = go_on ? "" : "<close>";
    // Report lines come before records whatever order they arose in, so this text cannot prove an
    // order between the two.
    for (const std::string& l : g_lines) out += (out.empty() ? "" : "|") + l;
    for (const host::Bsv2Command& c : g_queued) out += (out.empty() ? "" : "|") + Describe(c);
    return out;
  }
};

TEST_F(Bsv2LinesTest, EachLineIsAnsweredAtOnceOrQueued) {
  struct Case {
    const char* line;
    const char* out;
  };
  // Option numbers are read as hex and p values print as hex: "-T ff" gives p1=FF. The passkey is
  // the exception, read as decimal, so 123456 prints as p9=1E240. Length counts as well as value:
  // "-T 00005" is refused although it would be 5. Most errors answer with the bare tag and a word,
  // while a bad handle gives a full "::LHB::" result line with RET:01.
  const Case cases[] = {
      // Framing.
      {"BSV2_CLOSE_PIPE", "<close>"},
      {"BSV2_CLOSE_PIPE ", "INVALID_COMMAND"},
      {"::LHB::01 BSV2_CLOSE_PIPE", "01 UNKNOWN_COMMAND"},
      {"::LHB::1 SCAN", "INVALID_COMMAND"},
      {"::LHB::0001", "INVALID_COMMAND"},
      {"::LHB::0001    ", "INVALID_COMMAND"},
      {"::LHB::", "INVALID_COMMAND"},
      {"x::LHB::0001 SCAN -T 05", "INVALID_COMMAND"},
      {"::LHB::0001 scan", "0001 UNKNOWN_COMMAND"},
      {"::LHB::0001  SCAN -T 05", "Q1 0001 p1=5"},
      // SCAN.
      {"::LHB::0001 SCAN", "0001 NO_SCAN_TIME"},
      {"::LHB::0001 SCAN -T 0", "0001 INVALID_SCAN_TIME"},
      {"::LHB::0001 SCAN -T 100", "0001 INVALID_SCAN_TIME"},
      {"::LHB::0001 SCAN -T 00005", "0001 INVALID_SCAN_TIME"},
      {"::LHB::0001 SCAN -T ff", "Q1 0001 p1=FF"},
      {"::LHB::0001 SCAN -T 02 -NAME \"\"", "Q1 0001 p1=2"},
      {"::LHB::0001 SCAN -T 02 -NAME \"LHB 0A0B\"", "Q1 0001 p1=2 t1=LHB 0A0B"},
      {"::LHB::0001 SCAN -T 02 -NAME", "0001 INVALID_NAME"},
      {"::LHB::0001 SCAN -T 02 -X", "0001 UNKNOWN_OPTION -X"},
      // CONNECT: defaults, the interval and address-type rules, the address over the name.
      {"::LHB::0002 CONNECT -NAME \"LHB-0A0B0C0D\" -T 0C", "Q2 0002 p1=C p2=18 p5=64 p7=FFFFFFFF p8=28 t1=LHB-0A0B0C0D"},
      {"::LHB::0002 CONNECT", "0002 NO_TARGET_DEVICE"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C", "0002 INVALID_ADDRESS"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MIN 18", "0002 INVALID_CON_INTERVAL"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MAX 28", "0002 NO_CON_MIN"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MIN 28 -CON_MAX 18 -ADDR_TYPE PUBLIC", "0002 INVALID_CON_INTERVAL"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MIN 18 -CON_MAX 28", "0002 NO_ADDR_TYPE"},
      {"::LHB::0002 CONNECT -NAME \"x\" -SV_TO 64", "0002 NO_ADDR_TYPE"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MIN 5", "0002 INVALID_CON_MIN"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -SV_TO 9", "0002 INVALID_SV_TO"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -ADDR_TYPE public", "0002 INVALID_ADDR_TYPE"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -T 0", "0002 INVALID_CONNECT_TIME"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -CON_MIN 18 -CON_MAX 28 -ADDR_TYPE RANDOM -SV_TO C80",
       "Q2 0002 p1=C p2=18 p5=C80 p7=1 p8=28 A=0A0B0C0D0E0F at=1"},
      {"::LHB::0002 CONNECT -ADDR 0A0B0C0D0E0F -NAME \"LHB-0A0B0C0D\" -SERVICE_EXPLORE",
       "Q2 0002 p1=C p2=18 p5=64 p6=1 p7=FFFFFFFF p8=28 A=0A0B0C0D0E0F"},
      // READ and the writes: a bad handle is a result line at once, a trailing line feed included.
      {"::LHB::0003 READ -H 10000", "::LHB::0003 RET:01"},
      {"::LHB::0003 READ -H 0005\n", "::LHB::0003 RET:01"},
      {"::LHB::0003 READ -H 0005", "Q19 0003 p3=5"},
      {"::LHB::0003 READ", "Q19 0003 p3=FFFFFFFF"},
      {"::LHB::0003 READ 0005", "0003 UNKNOWN_OPTION 0005"},
      {"::LHB::0004 WRITE_W_RESP -H 0005", "0004 NO_BYTE_DATA"},
      {"::LHB::0004 WRITE_W_RESP -H 0005 0102 tail", "Q17 0004 p3=5 t6=0102"},
      {"::LHB::0004 WRITE_WO_RESP -H 5 0", "Q18 0004 p3=5 t6=0"},
      {"::LHB::0004 WRITE_WO_RESP -H G 01", "::LHB::0004 RET:01"},
      // Listings: ranges, the UUID forms, the range ignored after a UUID option.
      {"::LHB::0005 SERVICES", "Q5 0005 p4=FFFF"},
      {"::LHB::0005 SERVICES -S 2 -E 5", "Q5 0005 p3=2 p4=5"},
      {"::LHB::0005 SERVICES -S 5 -E 2", "0005 INVALID_END_HANDLE"},
      {"::LHB::0005 SERVICES -S 5 -E", "0005 INVALID_END_HANDLE"},
      {"::LHB::0005 SERVICES -S x -E 2", "0005 INVALID_START_HANDLE"},
      {"::LHB::0005 SERVICES -E 5", "0005 NO_START_HANDLE"},
      {"::LHB::0005 SERVICES -S 5", "0005 NO_END_HANDLE"},
      {"::LHB::0005 SERVICES -S 2 -E 5 -U16 180F", "Q6 0005 t3=180F"},
      {"::LHB::0006 CHARS -U128 0000180F-0000-1000-8000-00805F9B34FB", "Q12 0006 t5=0000180F-0000-1000-8000-00805F9B34FB"},
      {"::LHB::0007 DESCS -U32 0000180F", "Q15 0007 t4=0000180F"},
      {"::LHB::0007 DESCS -X", "0007 UNKNOWN_OPTION -X"},
      // DISCONNECT, PAIR, DELETE_DEVICE, RESET with an option.
      {"::LHB::0008 DISCONNECT ", "0008 UNKNOWN_OPTION "},
      {"::LHB::0008 DISCONNECT", "Q20 0008"},
      {"::LHB::0008 DISCONNECT -ADDR 0A0B0C0D0E0F", "Q20 0008 A=0A0B0C0D0E0F"},
      {"::LHB::0009 PAIR ", "Q4 0009"},
      {"::LHB::0009 PAIR -NONCE", "Q4 0009"},
      {"::LHB::0009 PAIR -NONCE 123456 -ADDR 0A0B0C0D0E0F", "Q4 0009 p9=1E240 A=0A0B0C0D0E0F"},
      {"::LHB::0009 PAIR -NONCE -5", "Q4 0009"},
      {"::LHB::0010 DELETE_DEVICE -ADDR 0A0B0C0D0E0F ", "Q21 0010 A=0A0B0C0D0E0F"},
      {"::LHB::0010 DELETE_DEVICE", "0010 NO_TARGET_DEVICE"},
      {"::LHB::0011 RESET -F", "0011 UNKNOWN_OPTION -F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.line), c.out) << c.line;
  }
  // No line in the table may cancel anything, and that includes the RESET refused for its option.
  EXPECT_EQ(g_cancels, 0);
}

TEST_F(Bsv2LinesTest, DisconnectWithoutAnAddressTakesTheFirstConnectedStation) {
  // With the flag false, as in the table above, the same line queues a record without an address.
  g_any_connected = true;
  const BD_ADDR first = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::memcpy(g_first, first, BD_ADDR_LEN);
  EXPECT_EQ(Send("::LHB::0008 DISCONNECT"), "Q20 0008 A=112233445566");
}

// RESET ends what runs and skips every command queued before it; its own index is above that.
TEST_F(Bsv2LinesTest, ResetCancelsWhatWasQueuedBeforeIt) {
  // SCAN takes index 1 and READ index 2. The refused RESET -F takes none, so the valid RESET marks
  // everything up to 2 as cancelled and is itself queued as 3.
  Send("::LHB::0001 SCAN -T 05");
  Send("::LHB::0002 READ -H 0005");
  Send("::LHB::0003 RESET -F");
  EXPECT_EQ(g_cancels, 0);
  // Still 0: a refused RESET leaves the cancel mark alone as well as the running command.
  EXPECT_EQ(host::GetLastBsv2CancelCmdIndex(), 0u);
  Send("::LHB::0004 RESET");
  EXPECT_EQ(g_cancels, 1);
  EXPECT_EQ(host::GetLastBsv2CancelCmdIndex(), 2u);
  // Asserted, not just expected, because the next line reads element 0.
  ASSERT_EQ(g_queued.size(), 1u);
  EXPECT_EQ(g_queued[0].index, 3u);
  Send("::LHB::0005 SCAN -T 05");
  ASSERT_EQ(g_queued.size(), 1u);
  // Above the mark of 2, so a command sent after the RESET is not skipped.
  EXPECT_EQ(g_queued[0].index, 4u);
}

TEST_F(Bsv2LinesTest, ReportLinesWithoutAClientAreDroppedAndTheLogKeepsSecretsOut) {
  // Takes away the writer SetUp installed, as when no client is connected.
  Bsv2SetReportWriter(nullptr);
  Send("::LHB::0009 PAIR -NONCE 123456 -ADDR 0A0B0C0D0E0F");
  // PAIR is queued without an answer; this SCAN lacks its time, so it produces the line that has
  // to be dropped.
  Send("::LHB::0009 SCAN");
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(LogHas("Invalid report handler. Do not report."));
  // Option names stay readable in the log; only their values are replaced.
  EXPECT_TRUE(LogHas("PAIR -NONCE (PII) -ADDR (PII)"));
  EXPECT_FALSE(LogHas("123456"));
  EXPECT_FALSE(LogHas("0A0B0C0D0E0F"));
  // Report lines name stations too.
  Bsv2SetReportWriter([](const std::string&) { return true; });
  // Called directly, since this line comes from a lost link and not from a command.
  Bsv2Report("::LHB::0000 CONNECTION_LOST ADDR:0A0B0C0D0E0F");
  EXPECT_TRUE(LogHas("Send: ::LHB::0000 CONNECTION_LOST ADDR:(PII)"));
  // Searches for the bare address, so it would also catch one logged in another wording than the
  // line above.
  EXPECT_FALSE(LogHas("0A0B0C0D0E0F"));
}

}  // namespace
