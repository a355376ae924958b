// The patch-RAM module on the running stack: patch files read through the file call-outs (the
// platform's, or an in-memory fake with faults) and written into the simulated controller's patch
// RAM, checked in the controller's capture, its RAM image, the module's message flow, the user
// callback and the buffers and files left behind.
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "bta/prm/bta_fs_co.h"
#include "bta/prm/bta_prm_int.h"
#include "bta/sys/bta_sys_int.h"
#include "os/sync.h"
#include "stack/hci/patch_ram.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"

namespace btatest {
namespace {

using testsupport::Bytes;

// ----- An in-memory file system with faults -------------------------------------------------------

struct FakeFs {
  std::map<std::string, Bytes> files;
  bool fail_open = false;
  // Matched against `reads`, which keeps counting over downloads, so a test that has already read
  // sets this relative to it, as in `f.reads + 2`. The count is raised before it is compared, so 0
  // matches no read.
  int fail_read = 0;   // this read (1 = the first) answers failure
  int empty_read = 0;  // this read answers success with no bytes
  int short_read = 0;  // this read brings half of what it asked
  size_t eof_at = SIZE_MAX;  // the bytes end here, whatever the size from the open said
  int hook_read = 0;   // inside this read, before its answer, `hook` runs
  std::function<void()> hook;
  // `data` points into `files`, so an entry must stay in the map and unchanged while it is open.
  struct Open {
    const Bytes* data;
    size_t pos;
  };
  std::map<INT32, Open> open;
  INT32 next_fd = 100;
  int reads = 0;
};
// The call-outs are plain functions without a context argument, so they reach the fixture's
// members through this pointer. It is set before the stack starts and cleared once the stack is
// down.
FakeFs* g_fs = nullptr;

// Answers inside the call itself through `bta_fs_ci_open`. An unknown path gets the same answer as
// `fail_open`: the invalid descriptor, failure and size 0.
void FakeOpen(const char* p_path, int, UINT32, UINT16 evt, UINT8) {
  auto it = g_fs->files.find(p_path);
  if (g_fs->fail_open || it == g_fs->files.end()) return bta_fs_ci_open(BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, evt);
  const INT32 fd = g_fs->next_fd++;
  g_fs->open[fd] = {&it->second, 0};
  bta_fs_ci_open(fd, BTA_FS_CO_OK, static_cast<UINT32>(it->second.size()), evt);
}

// Serves one read from the open file's position and answers before it returns. The order of the
// checks decides which fault wins: the hook, then failure, then the empty success, then the
// shortened or ended data.
void FakeRead(INT32 fd, UINT8* p_buf, UINT16 n, UINT16 evt, UINT8, UINT8) {
  const int index = ++g_fs->reads;
  if (index == g_fs->hook_read && g_fs->hook) g_fs->hook();
  // Looked up only after the hook, because the hook may open or close files; a descriptor closed
  // there answers failure.
  auto it = g_fs->open.find(fd);
  if (it == g_fs->open.end() || index == g_fs->fail_read) return bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt);
  if (index == g_fs->empty_read) return bta_fs_ci_read(fd, 0, BTA_FS_CO_OK, evt);
  FakeFs::Open& f = it->second;
  const size_t end = std::min(f.data->size(), g_fs->eof_at);
  // The comparison keeps the unsigned subtraction from wrapping when `eof_at` lies before the
  // current position.
  size_t count = std::min<size_t>(n, end > f.pos ? end - f.pos : 0);
  // Halves what would have been delivered, so 250 becomes 125, and the position moves by the
  // halved count, so the rest comes with the next read. A single byte would halve to 0 and answer
  // end of file.
  if (index == g_fs->short_read) count /= 2;
  // The end of the data is its own status with no bytes, unlike `empty_read`, which claims success
  // with none.
  if (count == 0) return bta_fs_ci_read(fd, 0, BTA_FS_CO_EOF, evt);
  std::memcpy(p_buf, f.data->data() + f.pos, count);
  f.pos += count;
  bta_fs_ci_read(fd, static_cast<UINT16>(count), BTA_FS_CO_OK, evt);
}

void FakeClose(INT32 fd, UINT8) { g_fs->open.erase(fd); }

// ----- What the user and the command path saw -----------------------------------------------------

struct Seen {
  os::Mutex mu;
  std::vector<std::string> user;            // "A0", "B1": callback and status
  std::vector<uint64_t> user_ms;            // when
  std::vector<std::pair<UINT16, uint64_t>> sends;  // engine commands and when they were sent
};
Seen* g_seen = nullptr;

// The callback type is a plain function pointer with no user argument, so the letter is a template
// argument: `User<'A'>` and `User<'B'>` are separate functions, and status 0 reported to the first
// is logged as "A0".
template <char kWho>
void User(UINT8 status) {
  std::lock_guard<os::Mutex> g(g_seen->mu);
  g_seen->user.push_back(std::string(1, kWho) + std::to_string(status));
  g_seen->user_ms.push_back(os::GetClock().NowMs());
}

// Sits in the module's send seam: notes the opcode and the time, then passes the command on
// unchanged, so the controller still gets it. The inner block releases the mutex before the stack
// is called.
UINT8 TimedSend(UINT16 opcode, UINT8 len, const UINT8* p, tBTM_VSC_CMPL_CB* p_cb) {
  {
    std::lock_guard<os::Mutex> g(g_seen->mu);
    g_seen->sends.push_back({opcode, os::GetClock().NowMs()});
  }
  return BTM_VendorSpecificCommand(opcode, len, p, p_cb);
}

// .prc records.
Bytes Record(UINT16 opcode, const Bytes& params) {
  Bytes r = testsupport::Le16(opcode);
  // The length is one byte, so a record carries at most 255 parameter bytes. For a write the 4
  // address bytes count too, which leaves 251 for data.
  r.push_back(static_cast<UINT8>(params.size()));
  r.insert(r.end(), params.begin(), params.end());
  return r;
}
// Takes 7 bytes before the data, 3 of header and 4 of address, so 20 data bytes make a record of
// 27 with length 24. Different seeds keep the data of neighbouring records apart.
Bytes WriteRecord(UINT32 address, size_t n, UINT8 seed) {
  Bytes p;
  testsupport::Put32(p, address);
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<UINT8>(seed + i * 7));
  return Record(HCI_VSC_WRITE_RAM, p);
}
Bytes LaunchRecord(UINT32 address) {
  Bytes p;
  testsupport::Put32(p, address);
  return Record(HCI_VSC_LAUNCH_RAM, p);
}
// The step 13 is odd, so values repeat only after 256 bytes, and 250-byte pieces swapped or
// written twice do not match. A shorter pattern is a prefix of a longer one.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i * 13 + 5);
  return b;
}

// The launch parameters expected when the file brings no launch record of its own: raw files, and
// .prc files that end after their writes.
const Bytes kLaunchAnywhere = {0xFF, 0xFF, 0xFF, 0xFF};

// Runs each test on a started stack with the file call-outs faked and the engine's commands timed.
// The module's control block and built-in patch are reset before the start, since they are globals
// that outlive a test.
class PrmTest : public BtaFixture {
 protected:
  void SetUp() override {
    BtaFixture::SetUp();
    // The start returns once the controller is up, with the stack still at work on it: buffer
    // counts taken before it has come to rest miss a buffer the stack keeps.
    Settle();
  }
  void BeforeStart() override {
    g_fs = &fs_;
    g_seen = &seen_;
    // Only open, read and close are faked; the fourth entry is the real posting function, so the
    // answers travel as ordinary messages.
    bta_fs_co_seams = {FakeOpen, FakeRead, FakeClose, bta_sys_post_msg};
    ziva_prm_seams.send_vsc = TimedSend;
    ZIVA_PrmReset();
    ZIVA_PrmSetBuiltInPatch(nullptr, 0);
    bta_prm_cb = {};
    // Clearing the block leaves 0 in `fd`, so the marker for "no file" is set explicitly.
    bta_prm_cb.fd = BTA_FS_INVALID_FD;
  }
  void TearDown() override {
    // The stack goes down first, while the fakes and the pointers they use are still in place;
    // only then are the seams restored and the pointers cleared.
    BtaFixture::TearDown();
    bta_fs_co_seams_reset();
    ziva_prm_seams_reset();
    ZIVA_PrmSetBuiltInPatch(nullptr, 0);
    g_fs = nullptr;
    g_seen = nullptr;
  }

  // Starts a download as an application does and lets it run to its end.
  void Download(const char* name, UINT32 address = 0, tBTA_PRM_CBACK* cb = User<'A'>) {
    OnApp([&] { BTA_PatchRam(cb, name, kAppId, address); });
    // Covers the 50 ms and 250 ms waits of a download with room to spare, but not a command
    // time-out, so the test of a silent controller advances the clock itself.
    AdvanceMs(2000);
  }
  std::vector<std::string> UserSaw() {
    std::lock_guard<os::Mutex> g(seen_.mu);
    return seen_.user;
  }
  // Returns a copy made under the simulation's mutex. It does not follow later writes, so a test
  // calls this again after each download.
  sim::PatchRam Ram() {
    auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
    return controller().patch_ram();
  }
  // The engine's commands in the capture: opcode and parameters.
  std::vector<std::pair<UINT16, Bytes>> VendorCommands() {
    std::vector<std::pair<UINT16, Bytes>> out;
    // Reads the whole capture on each call, so the result covers every download of the test so
    // far; callers that want only the latest remember the earlier size.
    const testsupport::Capture capture(CapturePath());
    for (const testsupport::SnoopPacket& p : capture.packets()) {
      // Three bytes are the least a command has: two of opcode and one of length. The parameters
      // start after them.
      if (p.received || p.type != testsupport::kH4Command || p.bytes.size() < 3) continue;
      const UINT16 op = testsupport::U16(p.bytes, 0);
      if (op == HCI_VSC_PATCH_RAM_START || op == HCI_VSC_WRITE_RAM || op == HCI_VSC_LAUNCH_RAM)
        out.push_back({op, Bytes(p.bytes.begin() + 3, p.bytes.end())});
    }
    return out;
  }
  // Nothing of the download is left: no file open, no buffer taken.
  void ExpectNothingLeft(int buffers_before) {
    EXPECT_TRUE(fs_.open.empty());
    // Needed beside the check of `fs_`, which stays empty by itself in the test that uses the
    // platform's files.
    EXPECT_EQ(bta_fs_co_open_files(), 0);
    EXPECT_EQ(BuffersInUse(), buffers_before);
    InBtu([] { EXPECT_EQ(bta_prm_cb.state, BTA_PRM_ST_IDLE); });
  }

  static constexpr UINT8 kAppId = 7;
  FakeFs fs_;
  Seen seen_;
};

// ----- Whole downloads ----------------------------------------------------------------------------

TEST_F(PrmTest, RawFileFromDiskGoesToTheDefaultAddressInThreeWritesAndIsLaunched) {
  bta_fs_co_seams_reset();  // the platform's files
  const Bytes file = Pattern(600);
  const std::string path = (dir_ / "patch.bin").string();
  {
    // Closed before the download starts, so that all 600 bytes are on disk when the module opens
    // the file.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const int before = BuffersInUse();
  TraceRecorder::Clear();
  Download(path.c_str());

  // Builds an expected write from a slice of the file. The addresses follow from the pieces:
  // 0x85D00 + 250 = 0x85DFA, and 250 more give 0x85EF4 for the last 100 bytes.
  auto write = [&](UINT32 address, size_t from, size_t n) {
    Bytes p;
    testsupport::Put32(p, address);
    p.insert(p.end(), file.begin() + from, file.begin() + from + n);
    return std::pair<UINT16, Bytes>{HCI_VSC_WRITE_RAM, p};
  };
  EXPECT_EQ(VendorCommands(), (std::vector<std::pair<UINT16, Bytes>>{{HCI_VSC_PATCH_RAM_START, {}},
                                                                     write(0x85D00, 0, 250),
                                                                     write(0x85DFA, 250, 250),
                                                                     write(0x85EF4, 500, 100),
                                                                     {HCI_VSC_LAUNCH_RAM, kLaunchAnywhere}}));
  EXPECT_EQ(UserSaw(), (std::vector<std::string>{"A0"}));
  // The waits: 50 ms between the start's completion and the first write, 250 ms after the launch.
  ASSERT_EQ(seen_.sends.size(), 5u);
  EXPECT_GE(seen_.sends[1].second - seen_.sends[0].second, 50u);
  // The times are taken when commands are sent, so the bound leaves 10 ms for the controller's
  // answer on top of the wait.
  EXPECT_LT(seen_.sends[1].second - seen_.sends[0].second, 60u);
  EXPECT_GE(seen_.user_ms[0] - seen_.sends[4].second, 250u);
  EXPECT_LT(seen_.user_ms[0] - seen_.sends[4].second, 260u);

  const sim::PatchRam ram = Ram();
  EXPECT_EQ(ram.Read(0x85D00, 600), file);
  // Together with the read above, this shows that nothing was written outside the 600 bytes.
  EXPECT_EQ(ram.image.size(), 600u);
  EXPECT_EQ(ram.launches, (std::vector<uint32_t>{0xFFFFFFFF}));
  ExpectNothingLeft(before);

  // The module's road through its messages: open, then each piece read after the engine is ready.
  EXPECT_EQ(TraceRecorder::Starting("PRM state"),
            (std::vector<std::string>{"PRM state  0x0, event 0x2a00", "PRM state  0x1, event 0x2a01",
                                      "PRM state  0x3, event 0x2a04", "PRM state  0x2, event 0x2a03",
                                      "PRM state  0x3, event 0x2a04", "PRM state  0x2, event 0x2a03",
                                      "PRM state  0x3, event 0x2a04", "PRM state  0x2, event 0x2a03",
                                      "PRM state  0x3, event 0x2a04", "PRM state  0x3, event 0x2a05"}));
  EXPECT_EQ(TraceRecorder::Count("bta_lower_level_prm_cback status 0x0", BTA_TRACE_TYPE_EVENT), 4);
  // Status 1 is no failure here, as the user got "A0". The counts agree with the messages above:
  // four 0x2a04 events for the start and three writes, and one 0x2a05 at the end.
  EXPECT_EQ(TraceRecorder::Count("bta_lower_level_prm_cback status 0x1", BTA_TRACE_TYPE_EVENT), 1);
  // Module 42 stays registered, without a disable function.
  OnApp([] {
    EXPECT_TRUE(bta_sys_registration_active(BTA_ID_PRM));
    EXPECT_EQ(bta_sys_cb.reg[BTA_ID_PRM]->disable, nullptr);
  });
  testsupport::CheckCapture(CapturePath());
}

TEST_F(PrmTest, RawPiecesOfAnySizeAdvanceTheAddressByWhatWasRead) {
  const Bytes file = Pattern(400);
  fs_.files["patch.bin"] = file;
  // Of 400 bytes the pieces are then 125, 250 and 25, written at 0x200000, 0x20007D and 0x200177.
  // Advancing by the size asked for would leave a gap after the first.
  fs_.short_read = 1;  // the first piece is 125 bytes
  Download("patch.bin", 0x00200000);
  EXPECT_EQ(UserSaw(), (std::vector<std::string>{"A0"}));
  const sim::PatchRam ram = Ram();
  EXPECT_EQ(ram.Read(0x00200000, 400), file);
  EXPECT_EQ(ram.image.size(), 400u);
}

TEST_F(PrmTest, PrcFilesSendTheirRecordsAsTheyAre) {
  // The second record has the largest length possible, 255, and continues at 0x210000 + 20 =
  // 0x210014, so the two together fill 271 bytes without a gap.
  const Bytes w1 = WriteRecord(0x00210000, 20, 1), w2 = WriteRecord(0x00210014, 255 - 4, 9);
  const Bytes launch = LaunchRecord(0x00210000);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> commands;  // each command as opcode, length, parameters
    std::vector<uint32_t> launches;
  };
  const Bytes raw = testsupport::Cat({w1, w2});
  // What ends up in RAM: each record without its 3 header and 4 address bytes.
  const Bytes written = testsupport::Cat({Bytes(w1.begin() + 7, w1.end()), Bytes(w2.begin() + 7, w2.end())});
  const std::vector<Case> cases = {
      {"patch.prc", testsupport::Cat({w1, w2, launch}), {w1, w2, launch}, {0x00210000}},
      {"nolaunch.prc", testsupport::Cat({w1, w2}), {w1, w2, Record(HCI_VSC_LAUNCH_RAM, kLaunchAnywhere)}, {0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.files[c.name] = c.file;
    const int before = BuffersInUse();
    const size_t first = VendorCommands().size();
    Download(c.name);
    std::vector<Bytes> sent;
    for (const auto& cmd : VendorCommands()) sent.push_back(Record(cmd.first, cmd.second));
    // Drops the commands of earlier cases and this download's start command, leaving the records
    // to compare with the file.
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(first) + 1);  // the start command
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(UserSaw().back(), "A0");
    const sim::PatchRam ram = Ram();
    // The controller keeps its launches from earlier cases as well, so only the newest is
    // compared.
    EXPECT_EQ(ram.launches.back(), c.launches.back());
    EXPECT_EQ(ram.Read(0x00210000, 20 + 251), written);
    ExpectNothingLeft(before);
  }
  // The suffix is compared with its case: ".PRC" is raw bytes.
  fs_.files["upper.PRC"] = raw;
  Download("upper.PRC", 0x00300000);
  EXPECT_EQ(UserSaw().back(), "A0");
  EXPECT_EQ(Ram().Read(0x00300000, raw.size()), raw);
  EXPECT_EQ(UserSaw().size(), 3u);
  testsupport::CheckCapture(CapturePath());
}

TEST_F(PrmTest, TheBuiltInPatchIsStartedWaitedForWrittenAndLaunched) {
  const Bytes patch = testsupport::Cat({WriteRecord(0x00220000, 135, 3), WriteRecord(0x00220087, 38, 4),
                                        LaunchRecord(0x00220000)});
  // The records take 142, 45 and 7 bytes, which gives the offsets 142 and 187 used below. The
  // second address is the first plus 135 (0x87).
  ASSERT_EQ(patch.size(), 194u);
  ZIVA_PrmSetBuiltInPatch(patch.data(), static_cast<UINT16>(patch.size()));
  const int before = BuffersInUse();
  // No file name selects the built-in patch.
  Download(nullptr);
  const auto commands = VendorCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (std::pair<UINT16, Bytes>{HCI_VSC_PATCH_RAM_START, {}}));
  EXPECT_EQ(Record(commands[1].first, commands[1].second), Bytes(patch.begin(), patch.begin() + 142));
  EXPECT_EQ(commands[1].second.size(), 139u);
  EXPECT_EQ(Record(commands[2].first, commands[2].second), Bytes(patch.begin() + 142, patch.begin() + 187));
  EXPECT_EQ(commands[2].second.size(), 42u);
  EXPECT_EQ(Record(commands[3].first, commands[3].second), Bytes(patch.begin() + 187, patch.end()));
  ASSERT_EQ(seen_.sends.size(), 4u);
  EXPECT_GE(seen_.sends[1].second - seen_.sends[0].second, 50u);
  EXPECT_EQ(UserSaw(), (std::vector<std::string>{"A0"}));
  EXPECT_EQ(Ram().launches, (std::vector<uint32_t>{0x00220000}));
  ExpectNothingLeft(before);
}

// ----- Failures -----------------------------------------------------------------------------------

TEST_F(PrmTest, EveryFailureEndsWithOneFailureReportTheFileClosedAndTheChunkFreed) {
  // Two records of 17 bytes. With the data ending at byte 30, the second keeps its 3-byte header
  // but only 10 of its 14 parameter bytes, so just the first write goes out.
  const Bytes prc = testsupport::Cat({WriteRecord(0x00230000, 10, 1), WriteRecord(0x0023000A, 10, 2)});
  struct Case {
    const char* name;
    const char* file;
    // Applied right before the case's download. The read and write counters run on from case to
    // case, so the faults are placed relative to their current values.
    std::function<void(FakeFs&, sim::PatchRam&)> fault;
    size_t writes;  // write-RAM commands the controller saw
  };
  const std::vector<Case> cases = {
      {"write-RAM answers status 1", "a.bin", [](FakeFs&, sim::PatchRam& r) {
         // The second write of this download fails. The controller counts it too, hence 2 writes
         // expected.
         r.fail_write = r.writes + 2;
         r.fail_status = 1;
       }, 2},
      {"open fails", "a.bin", [](FakeFs& f, sim::PatchRam&) { f.fail_open = true; }, 0},
      {"no such file", "missing.bin", [](FakeFs&, sim::PatchRam&) {}, 0},
      {"second read fails", "a.bin", [](FakeFs& f, sim::PatchRam&) { f.fail_read = f.reads + 2; }, 1},
      {"a read brings nothing", "a.bin", [](FakeFs& f, sim::PatchRam&) { f.empty_read = f.reads + 2; }, 1},
      {"record header of 2 bytes", "cut.prc", [](FakeFs&, sim::PatchRam&) {}, 2},
      {"record parameters arrive short", "a.prc", [](FakeFs& f, sim::PatchRam&) { f.eof_at = 30; }, 1},
      {"empty file", "empty.bin", [](FakeFs&, sim::PatchRam&) {}, 0},
      {"header read fails", "a.prc", [](FakeFs& f, sim::PatchRam&) { f.fail_read = f.reads + 1; }, 0},
  };
  fs_.files["a.bin"] = Pattern(600);
  fs_.files["a.prc"] = prc;
  // Two whole records, then two bytes where a header needs three, so both writes go out before the
  // failure.
  fs_.files["cut.prc"] = testsupport::Cat({prc, {0x4C, 0xFC}});
  fs_.files["empty.bin"] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the fault is set, so that copying it back afterwards clears every file fault at
    // once.
    const FakeFs saved = fs_;
    {
      auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
      c.fault(fs_, controller().patch_ram());
    }
    const int writes_before = Ram().writes;
    const size_t reports = UserSaw().size();
    const int before = BuffersInUse();
    Download(c.file);
    EXPECT_EQ(UserSaw().size(), reports + 1);
    EXPECT_EQ(UserSaw().back(), "A1");
    EXPECT_EQ(static_cast<size_t>(Ram().writes - writes_before), c.writes);
    ExpectNothingLeft(before);
    const int reads = fs_.reads;
    fs_ = saved;
    // The restored copy holds the old count; this keeps the read numbers rising over the cases.
    fs_.reads = reads;
    // Moves past the descriptors handed out in this case, so a late call with an old one cannot
    // hit a file of the next.
    fs_.next_fd += 10;
  }
  // Without a built-in patch, a download of it fails at once, without a command.
  const size_t commands = VendorCommands().size();
  Download(nullptr);
  EXPECT_EQ(UserSaw().back(), "A1");
  // The size is unchanged, so not even the start command was sent.
  EXPECT_EQ(VendorCommands().size(), commands);
  testsupport::CheckCapture(CapturePath());
}

TEST_F(PrmTest, AControllerThatNeverAnswersAWriteFailsTheDownloadAtTheCommandTimeOut) {
  fs_.files["a.bin"] = Pattern(300);
  {
    auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
    controller().faults().silent_opcodes.insert(HCI_VSC_WRITE_RAM);
  }
  const int before = BuffersInUse();
  // Started without `Download`, because the test has to look in the middle: nothing reported after
  // 7 s, the failure by 10 s.
  OnApp([] { BTA_PatchRam(User<'A'>, "a.bin", kAppId, 0); });
  AdvanceMs(7000);
  EXPECT_TRUE(UserSaw().empty());
  AdvanceMs(3000);
  EXPECT_EQ(UserSaw(), (std::vector<std::string>{"A1"}));
  {
    auto lock = std::unique_lock<os::RecursiveMutex>(hub_->air().mutex());
    controller().faults().silent_opcodes.clear();
  }
  ExpectNothingLeft(before);
}

TEST_F(PrmTest, ASecondStartAbandonsTheFirstDownloadAndRunsToItsEnd) {
  // The second file equals the first 300 bytes of the first, so it is the load address that tells
  // the two downloads apart in RAM.
  const Bytes first = Pattern(600), second = Pattern(300);
  fs_.files["first.bin"] = first;
  fs_.files["second.bin"] = second;
  // While the first file's second piece is read, the application starts over.
  fs_.hook_read = 2;
  // Runs inside `FakeRead`, so the answer to the first file's read is given only after the second
  // start was requested, and must not disturb the new download.
  fs_.hook = [] { BTA_PatchRam(User<'B'>, "second.bin", kAppId, 0x00240000); };
  const int before = BuffersInUse();
  Download("first.bin");
  // The first user hears of the failure before the second hears of success, and each is called
  // once.
  EXPECT_EQ(UserSaw(), (std::vector<std::string>{"A1", "B0"}));
  const sim::PatchRam ram = Ram();
  EXPECT_EQ(ram.Read(0x00240000, 300), second);
  EXPECT_EQ(ram.Read(0x85D00, 250), Bytes(first.begin(), first.begin() + 250));
  // 250 bytes of the first file and 300 of the second: the piece being read when the second start
  // came was not written.
  EXPECT_EQ(ram.image.size(), 550u);
  ExpectNothingLeft(before);
}

}  // namespace
}  // namespace btatest
