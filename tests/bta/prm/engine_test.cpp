// The patch-RAM engine on its own: what it sends and how it answers completions in each state,
// with a recording command path and waits that only note their length.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "stack/hci/patch_ram.h"
#include "tests/support/bytes.h"

namespace {

using testsupport::Bytes;

// Drives the patch-RAM download engine without a controller: commands go to a recorder, and the
// tests hand back the completions themselves, so each step of the state machine happens only when
// a test asks for it. The commands, delays and statuses the engine produces collect in file-level
// vectors, which are compared with the expected sequences. The fixture installs the recording
// functions and clears the vectors before each test, then puts the engine back afterwards. Tests
// that begin in the middle of a download get there through the fixture's helper, which also drops
// what was recorded on the way.
struct Sent {
  UINT16 opcode;
  Bytes params;
  bool operator==(const Sent&) const = default;
};

// These live at file level because the engine calls plain functions, which have no fixture object
// to write to. They carry over between tests unless SetUp clears them.
std::vector<Sent> g_sent;
std::vector<UINT32> g_delays;
std::vector<UINT8> g_statuses;
bool g_refuse_sends = false;

// A refused send is not recorded, so g_sent holds only accepted commands. Returning
// BTM_CMD_STARTED promises a completion, but none follows until the test calls Complete.
UINT8 RecordSend(UINT16 opcode, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* p_cb) {
  if (g_refuse_sends) return BTM_NO_RESOURCES;
  EXPECT_EQ(p_cb, ziva_prm_vsc_cback);
  g_sent.push_back({opcode, Bytes(p, p + len)});
  return BTM_CMD_STARTED;
}
void RecordDelay(UINT32 ms) { g_delays.push_back(ms); }
void RecordStatus(UINT8 s) { g_statuses.push_back(s); }

// Plays the controller's answer: one parameter byte holding the status, 0 for success. The engine
// handles it inside this call, so any follow-up command is already in g_sent on return.
void Complete(UINT16 opcode, UINT8 status = 0) {
  UINT8 params[1] = {status};
  tBTM_VSC_CMPL c{opcode, 1, params};
  ziva_prm_vsc_cback(&c);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ziva_prm_seams = {RecordSend, RecordDelay};
    // The engine's state outlasts a test, so it is reset and its built-in patch removed before the
    // vectors are cleared. Anything these calls might record is then dropped too.
    ZIVA_PrmReset();
    ZIVA_PrmSetBuiltInPatch(nullptr, 0);
    g_sent.clear();
    g_delays.clear();
    g_statuses.clear();
    g_refuse_sends = false;
  }
  void TearDown() override {
    ziva_prm_seams_reset();
    ZIVA_PrmReset();
    ZIVA_PrmSetBuiltInPatch(nullptr, 0);
  }
  // An external download up to the given state: 1 started, 2 initialised, 3 loading `piece`,
  // 4 piece done, 5 launching.
  void Reach(UINT8 state, UINT8 format, Bytes& piece) {
    // The steps add up: state 4, for example, runs the init, the start completion, one load and
    // one write completion. The piece must fit a single write for that, as one completion has to
    // finish it.
    ZIVA_PrmInit(RecordStatus, FALSE, 0, format);
    if (state >= ZIVA_PRM_ST_INITIALIZED) Complete(HCI_VSC_PATCH_RAM_START);
    if (state >= ZIVA_PRM_ST_LOADING) {
      ASSERT_TRUE(ZIVA_PrmLoadData(piece.data(), static_cast<UINT16>(piece.size())));
    }
    if (state >= ZIVA_PRM_ST_PIECE_DONE) Complete(HCI_VSC_WRITE_RAM);
    if (state >= ZIVA_PRM_ST_LAUNCHING) {
      ASSERT_TRUE(ZIVA_PrmLaunchRam());
    }
    ASSERT_EQ(ZIVA_PrmGetState(), state);
    // Only commands and statuses are dropped here. g_delays keeps the 50 ms wait noted after the
    // start completion.
    g_sent.clear();
    g_statuses.clear();
  }
};

TEST_F(EngineTest, RawPiecesGoOutIn250ByteWritesAtTheAdvancingAddress) {
  Bytes first(300), second(10);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<UINT8>(i);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<UINT8>(0xA0 + i);
  ZIVA_PrmInit(RecordStatus, FALSE, 0, ZIVA_PRM_FORMAT_BIN);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{HCI_VSC_PATCH_RAM_START, {}}}));
  Complete(HCI_VSC_PATCH_RAM_START);
  EXPECT_EQ(g_delays, (std::vector<UINT32>{50}));
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_CONTINUE}));
  ASSERT_TRUE(ZIVA_PrmLoadData(first.data(), static_cast<UINT16>(first.size())));
  // The 300-byte piece takes two writes, 250 and 50 bytes. The first completion only triggers the
  // second write; the second one ends the piece and reports CONTINUE.
  Complete(HCI_VSC_WRITE_RAM);
  Complete(HCI_VSC_WRITE_RAM);
  ASSERT_TRUE(ZIVA_PrmLoadData(second.data(), static_cast<UINT16>(second.size())));
  Complete(HCI_VSC_WRITE_RAM);
  ASSERT_TRUE(ZIVA_PrmLaunchRam());
  Complete(HCI_VSC_LAUNCH_RAM);
  EXPECT_EQ(g_delays, (std::vector<UINT32>{50, 250}));
  // Three CONTINUE (0), after the start and after each of the two pieces, then COMPLETE (1) after
  // the launch. The write in the middle of the first piece reports nothing.
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{0, 0, 0, 1}));
  EXPECT_EQ(ZIVA_PrmGetState(), ZIVA_PRM_ST_IDLE);

  // Builds the expected write: four address bytes, then n bytes of the piece beginning at from.
  auto write = [](UINT32 address, const Bytes& data, size_t from, size_t n) {
    Bytes p;
    testsupport::Put32(p, address);
    p.insert(p.end(), data.begin() + from, data.begin() + from + n);
    return Sent{HCI_VSC_WRITE_RAM, p};
  };
  // An address of 0 passed to the init makes the writes begin at 0x85D00. The address runs on
  // across pieces, so the second piece starts 300 bytes further.
  EXPECT_EQ(g_sent, (std::vector<Sent>{{HCI_VSC_PATCH_RAM_START, {}},
                                       write(0x85D00, first, 0, 250),
                                       write(0x85D00 + 250, first, 250, 50),
                                       write(0x85D00 + 300, second, 0, 10),
                                       {HCI_VSC_LAUNCH_RAM, {0xFF, 0xFF, 0xFF, 0xFF}}}));
}

TEST_F(EngineTest, ACallersAddressIsUsedAsGiven) {
  Bytes piece = {1, 2};
  ZIVA_PrmInit(RecordStatus, FALSE, 0x00201000, ZIVA_PRM_FORMAT_BIN);
  Complete(HCI_VSC_PATCH_RAM_START);
  ZIVA_PrmLoadData(piece.data(), 2);
  // The address travels low byte first: 0x00201000 becomes 00 10 20 00, ahead of the two data
  // bytes.
  EXPECT_EQ(g_sent.back(), (Sent{HCI_VSC_WRITE_RAM, {0x00, 0x10, 0x20, 0x00, 1, 2}}));
}

TEST_F(EngineTest, PrcRecordsGoOutAsTheyAreAndALaunchRecordLaunches) {
  // Each record is an opcode, low byte first, a length byte and that many parameters: 4C FC 06 is
  // opcode 0xFC4C with six parameter bytes.
  Bytes piece = {0x4C, 0xFC, 0x06, 0x00, 0x10, 0x00, 0x00, 0xAA, 0xBB,  // write-RAM
                 0x4C, 0xFC, 0x00,                                      // no parameters
                 0x4E, 0xFC, 0x04, 0x00, 0x10, 0x00, 0x00};             // launch-RAM
  Reach(ZIVA_PRM_ST_INITIALIZED, ZIVA_PRM_FORMAT_PRC, piece);
  ASSERT_TRUE(ZIVA_PrmLoadData(piece.data(), static_cast<UINT16>(piece.size())));
  Complete(HCI_VSC_WRITE_RAM);
  Complete(HCI_VSC_WRITE_RAM);
  EXPECT_EQ(ZIVA_PrmGetState(), ZIVA_PRM_ST_LAUNCHING);
  Complete(HCI_VSC_LAUNCH_RAM);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{HCI_VSC_WRITE_RAM, {0x00, 0x10, 0x00, 0x00, 0xAA, 0xBB}},
                                       {HCI_VSC_WRITE_RAM, {}},
                                       {HCI_VSC_LAUNCH_RAM, {0x00, 0x10, 0x00, 0x00}}}));
  // No CONTINUE appears: Reach dropped the one from the start, and the launch record follows the
  // last write directly, without a call to ZIVA_PrmLaunchRam.
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_COMPLETE}));
}

// Calls and completions in the states where they must not act.
TEST_F(EngineTest, CallsAndCompletionsOutOfTurn) {
  struct Case {
    const char* name;
    UINT8 state;
    std::function<void(Bytes&)> act;
    std::vector<UINT8> statuses;  // the callback's, after the act
    UINT8 state_after;
  };
  // In the expected columns, status 2 is ABORT and state 0 is idle. A successful completion with
  // the wrong opcode aborts while loading or launching but is ignored while starting; a failed
  // status aborts in the starting and piece-done states too.
  const std::vector<Case> cases = {
      {"launch while loading", 3, [](Bytes&) { EXPECT_FALSE(ZIVA_PrmLaunchRam()); }, {}, 3},
      {"launch when initialised", 2, [](Bytes&) { EXPECT_FALSE(ZIVA_PrmLaunchRam()); }, {}, 2},
      {"load while starting", 1, [](Bytes& p) { EXPECT_FALSE(ZIVA_PrmLoadData(p.data(), 4)); }, {}, 1},
      {"load of nothing", 2, [](Bytes& p) { EXPECT_FALSE(ZIVA_PrmLoadData(p.data(), 0)); }, {}, 2},
      {"load while loading", 3, [](Bytes& p) { EXPECT_FALSE(ZIVA_PrmLoadData(p.data(), 4)); }, {}, 3},
      {"other opcode while loading", 3, [](Bytes&) { Complete(HCI_VSC_LAUNCH_RAM); }, {2}, 0},
      {"other opcode while launching", 5, [](Bytes&) { Complete(HCI_VSC_WRITE_RAM); }, {2}, 0},
      {"start's completion again when initialised", 2, [](Bytes&) { Complete(HCI_VSC_PATCH_RAM_START); }, {}, 2},
      {"write completion when piece done", 4, [](Bytes&) { Complete(HCI_VSC_WRITE_RAM); }, {}, 4},
      {"other opcode while starting", 1, [](Bytes&) { Complete(HCI_VSC_WRITE_RAM); }, {}, 1},
      {"failed status while starting", 1, [](Bytes&) { Complete(HCI_VSC_PATCH_RAM_START, 0x0C); }, {2}, 0},
      {"failed status when piece done", 4, [](Bytes&) { Complete(HCI_VSC_WRITE_RAM, 0x01); }, {2}, 0},
      {"completion without parameters", 3, [](Bytes&) {
         // The opcode is the awaited one, but with no status byte to read the engine must count it
         // as a failure.
         tBTM_VSC_CMPL c{HCI_VSC_WRITE_RAM, 0, nullptr};
         ziva_prm_vsc_cback(&c);
       }, {2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes piece(100, 0x55);
    Reach(c.state, ZIVA_PRM_FORMAT_BIN, piece);
    c.act(piece);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(g_statuses, c.statuses);
    EXPECT_EQ(ZIVA_PrmGetState(), c.state_after);
    ZIVA_PrmReset();
  }
  // Once idle, nothing reacts.
  g_statuses.clear();
  // Even a failed status must not reach the callback once the download is over.
  Complete(HCI_VSC_WRITE_RAM, 1);
  EXPECT_TRUE(g_statuses.empty());
}

// Records are sent only whole and only as the vendor commands they are.
TEST_F(EngineTest, BadRecordsEndTheDownloadWithoutSendingThem) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"header cut", {0x4C, 0xFC}},
      {"parameters cut", {0x4C, 0xFC, 0x06, 0x00, 0x10}},
      {"second record cut", {0x4C, 0xFC, 0x01, 0xAA, 0x4C}},
      {"not a vendor command", {0x03, 0x0C, 0x00}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Bytes piece = bytes;
    Reach(ZIVA_PRM_ST_INITIALIZED, ZIVA_PRM_FORMAT_PRC, piece);
    ASSERT_TRUE(ZIVA_PrmLoadData(piece.data(), static_cast<UINT16>(piece.size())));
    // Only the "second record cut" case has sent anything by now: its first record, 4C FC 01 AA,
    // is whole. Its completion moves the engine on to the lone 4C, which ends the download. The
    // other cases abort within the load call, which still returns true.
    if (!g_sent.empty()) Complete(HCI_VSC_WRITE_RAM);
    EXPECT_LE(g_sent.size(), 1u);
    EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_ABORT}));
    EXPECT_EQ(ZIVA_PrmGetState(), ZIVA_PRM_ST_IDLE);
  }
}

TEST_F(EngineTest, NoCommandBufferFailsTheDownload) {
  g_refuse_sends = true;
  ZIVA_PrmInit(RecordStatus, FALSE, 0, ZIVA_PRM_FORMAT_BIN);
  // The refusal is reported from within the init call, as no completion will come.
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_ABORT}));
  EXPECT_EQ(ZIVA_PrmGetState(), ZIVA_PRM_ST_IDLE);
}

TEST_F(EngineTest, TheBuiltInPatchIsWrittenAndLaunchedByTheEngineItself) {
  // Without one, an internal download fails at once and sends nothing.
  EXPECT_TRUE(ZIVA_PrmInit(RecordStatus, TRUE, 0, ZIVA_PRM_FORMAT_BIN));
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_ABORT}));
  g_statuses.clear();

  const Bytes patch = {0x4C, 0xFC, 0x05, 0x00, 0x20, 0x00, 0x00, 0x11, 0x4C, 0xFC, 0x05, 0x01, 0x20,
                       0x00, 0x00, 0x22, 0x4E, 0xFC, 0x04, 0x00, 0x20, 0x00, 0x00};
  ZIVA_PrmSetBuiltInPatch(patch.data(), static_cast<UINT16>(patch.size()));
  // The patch is read as records although the format given is BIN.
  ZIVA_PrmInit(RecordStatus, TRUE, 0, ZIVA_PRM_FORMAT_BIN);
  // Completions alone carry the download through: no load or launch call is made.
  for (UINT16 op : {HCI_VSC_PATCH_RAM_START, HCI_VSC_WRITE_RAM, HCI_VSC_WRITE_RAM, HCI_VSC_LAUNCH_RAM}) Complete(op);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{HCI_VSC_PATCH_RAM_START, {}},
                                       {HCI_VSC_WRITE_RAM, {0x00, 0x20, 0x00, 0x00, 0x11}},
                                       {HCI_VSC_WRITE_RAM, {0x01, 0x20, 0x00, 0x00, 0x22}},
                                       {HCI_VSC_LAUNCH_RAM, {0x00, 0x20, 0x00, 0x00}}}));
  EXPECT_EQ(g_delays, (std::vector<UINT32>{50, 250}));
  // An internal download reports only its end, since there is no caller to ask for another piece.
  EXPECT_EQ(g_statuses, (std::vector<UINT8>{ZIVA_PRM_STS_COMPLETE}));
}

}  // namespace
