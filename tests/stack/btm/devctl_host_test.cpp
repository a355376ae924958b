// Device control in the running stack: start-up with the simulated controller in this process
// (transport, HCI and BTU tasks on virtual time), and the command-line options -get_bda, -set_bda
// and -dump_nv through the service host's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devctl_fixture.h"
#include "host/console.h"
#include "host/dump_nv.h"
#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/stack_seam.h"
#include "host/trace.h"
#include "main/host_seams.h"
#include "main/layers.h"
#include "os/clock.h"
#include "os/driver.h"
#include "os/fs.h"
#include "os/sync.h"
#include "sim/hub.h"
#include "support/virtual_time.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/nv_store.h"
#include "tests/support/scratch_file.h"

namespace devctl_test {
namespace {

// Runs the whole stack against simulated controllers in this process and checks start-up, the
// command-line options and the address write by what they print, send or leave in the stack. SetUp
// points the clock, folders, trace and seams at per-test state and installs the layers; a test
// that needs a controller then calls Controllers before it starts anything. Calls that wait for a
// controller go through RunOnVirtualTime, so time-outs of several seconds pass on the test clock.
// Printed text gathers in console_ under console_mu_, while sent commands are read back from the
// hub's capture file.
UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

int g_db_dumps = 0;
// Writes no newline, so the dump test can compare the whole file with these six characters.
void DumpDb(std::FILE* f) {
  ++g_db_dumps;
  std::fputs("Dev 1:", f);
}

class DevctlHostTest : public ::testing::Test {
 protected:
  static constexpr os::LocalTime kStart{2026, 3, 10, 12, 34, 56, 789, 2};
  DevctlHostTest() : clock_(kStart) {}

  void SetUp() override {
    // Process id and counter together keep the folders of parallel test processes and of tests
    // within one process apart: process 4711 gets names ending in 4711-0, then 4711-1.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-devctl-host-" + std::to_string(os::ProcessId()) + "-" + std::to_string(counter++));
    // Process ids get reused, so a folder left by an aborted run could bear this name and bring
    // old captures or dumps into the test.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "exe");
    std::filesystem::create_directories(dir_ / "temp");
    os::SetClock(&clock_);
    trace_file_ = testsupport::ScratchFile();
    SetTraceFile(trace_file_);
    host::SetExecutableFolderForTest((dir_ / "exe").string());
    host::SetTempFolderForTest((dir_ / "temp").string());
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    nv_store_instance().SetHostFacts(dir_.string(), "TESTPC");

    corvane_reset_layers();
    corvane_install_layers();
    btu_seams.app_create_tasks = [] {
      bte_create_task(IdleTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(IdleTask, MMI_TASK, "MMI Task");
    };
    corvane_install_host_seams();
    host::RegisterDeviceDbDumper(DumpDb);
    // The sink locks because RunOption reads and clears the same string from the test's thread.
    // The newline after each text keeps two messages from running together into a false match.
    host::SetConsoleSinkForTest([this](std::string_view text) {
      std::lock_guard<os::Mutex> lock(console_mu_);
      console_.append(text);
      console_.push_back('\n');
    });
  }

  // The order matters: the stack and its tasks stop before the hub they talk to is destroyed, and
  // the hooks that point at fixture members (console sink, clock) are cleared before those members
  // go.
  void TearDown() override {
    app_stop();
    GKI_shutdown();
    hub_.reset();
    os::SetDriverBackend("");
    host::SetConsoleSinkForTest(nullptr);
    host::RegisterDeviceDbDumper(nullptr);
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    host::SetExecutableFolderForTest("");
    host::SetTempFolderForTest("");
    corvane_reset_layers();
    // Tracing is detached first, so that nothing writes to the file after it is closed.
    SetTraceFile(nullptr);
    os::SetClock(nullptr);
    std::fclose(trace_file_);
    // With an error code the removal reports failure instead of throwing, so a file still held
    // open cannot fail the test here.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A profile's position in the vector is its controller number, which also names its capture
  // file: the first one is controller(0) and controller-0.btsnoop.
  void Controllers(const std::vector<sim::Profile>& profiles) {
    hub_ = std::make_unique<sim::Hub>(profiles);
    hub_->InstallInProcessBackend();
    hub_->SetCaptureDirectory(dir_.string());
    os::SetDriverBackend("inproc");
  }

  int RunOnVirtualTime(const std::function<int()>& call) {
    // Without a hub there is no controller traffic to wait for, so that counts as quiet.
    return stacktest::RunOnVirtualTime(clock_, call, [this] { return hub_ == nullptr || hub_->InProcessQuiet(); });
  }

  // Runs one command line as a fresh host process would and returns what it printed. ServiceMain's
  // return value is dropped, so callers judge an option by its text alone.
  std::string RunOption(std::vector<std::u16string> args) {
    {
      // The inner scope releases the lock before ServiceMain runs; its output passes through the
      // sink, which takes the same mutex and would block if it were still held here.
      std::lock_guard<os::Mutex> lock(console_mu_);
      console_.clear();
    }
    host::ResetServiceHostForTest();
    args.insert(args.begin(), u"Corvane.exe");
    RunOnVirtualTime([&] { return host::ServiceMain(args); });
    std::lock_guard<os::Mutex> lock(console_mu_);
    return console_;
  }

  std::vector<UINT16> CapturedCommands(int controller) {
    return testsupport::Capture((dir_ / ("controller-" + std::to_string(controller) + ".btsnoop")).string())
        .SentOpcodes();
  }

  stacktest::StackClock clock_;
  FILE* trace_file_ = nullptr;
  std::filesystem::path dir_;
  std::unique_ptr<sim::Hub> hub_;
  os::Mutex console_mu_;
  std::string console_;
};

// Packet sizes as the stack reports them, which include the 4-byte ACL header: 1021 data bytes
// give 1025, and 192 give 196.
struct StartCase {
  const char* name;
  std::function<sim::Profile()> profile;
  UINT16 acl_pkt_size;
  UINT16 ble_pkt_size;
};

class DevctlStartTest : public DevctlHostTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DevctlStartTest, StackStartBringsTheControllerUpWithItsBufferSizes) {
  Controllers({GetParam().profile()});
  ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
  {
    GkiStackLock lock;
    EXPECT_TRUE(BTM_IsDeviceUp());
    EXPECT_EQ(BTU_AclPktSize(), GetParam().acl_pkt_size);
    EXPECT_EQ(BTU_BleAclPktSize(), GetParam().ble_pkt_size);
  }
  // Shutting down before the capture is read lets the checks below cover the commands of the whole
  // run.
  RunOnVirtualTime(BTA_DeInitializeBluetooth);
  const std::vector<UINT16> cmds = CapturedCommands(0);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front(), 0x0C03);
  // The name is sent again once the device is up; only the security manager's event masks for
  // Simple Pairing and the inquiry layer's result format and scan types follow it.
  const auto name = std::find(cmds.rbegin(), cmds.rend(), 0x0C13);
  ASSERT_NE(name, cmds.rend());
  // Both iterators run backwards, so this walks from the last command to the final name write.
  // With a capture ending in 0x0C13, 0x0C01, 0x0C63 it checks 0x0C63, then 0x0C01, and stops.
  for (auto it = cmds.rbegin(); it != name; ++it)
    EXPECT_TRUE(*it == 0x0C01 || *it == 0x2001 || *it == 0x0C63 || *it == 0x0C45 || *it == 0x0C43 ||
                *it == 0x0C47)
        << std::hex << *it;
}

const StartCase kStartCases[] = {
    {"Acl1021", [] { return sim::DefaultProfile(); }, 1025, 255},
    {"Acl192x1", [] { return sim::SmallBufferProfile(); }, 196, 196},
};
INSTANTIATE_TEST_SUITE_P(Profiles, DevctlStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(DevctlHostTest, GetBdaPrintsTheControllersAddressAndSetBdaChangesIt) {
  Controllers({sim::DefaultProfile()});
  std::string out = RunOption({u"-get_bda"});
  EXPECT_NE(out.find("BDA: C0:DE:00:00:00:01"), std::string::npos) << out;

  out = RunOption({u"-set_bda", u"00:11:22:33:44:55"});
  EXPECT_NE(out.find("Set bda done"), std::string::npos) << out;
  // The controller keeps the address across the next open and its reset.
  out = RunOption({u"-get_bda"});
  EXPECT_NE(out.find("BDA: 00:11:22:33:44:55"), std::string::npos) << out;

  // A controller that refuses the address write keeps the old one, and the option says so.
  {
    // The simulated controllers work under this mutex, so faults are changed only while holding
    // it. The fault stays set for the last -get_bda, which merely reads the address.
    std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
    hub_->controller(0).faults().status_for_opcode[0xFC01] = 0x12;
  }
  out = RunOption({u"-set_bda", u"00:11:22:33:44:66"});
  EXPECT_NE(out.find("Set bda failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Set bda done"), std::string::npos) << out;
  out = RunOption({u"-get_bda"});
  EXPECT_NE(out.find("BDA: 00:11:22:33:44:55"), std::string::npos) << out;
}

TEST_F(DevctlHostTest, AddressWriteWaitsForTheControllersAnswer) {
  struct Case {
    const char* name;
    std::function<void(sim::Faults&)> fault;
    UINT8 result;
  };
  const Case cases[] = {
      {"accepted", [](sim::Faults&) {}, BTM_SUCCESS},
      {"refused", [](sim::Faults& f) { f.status_for_opcode[0xFC01] = 0x12; }, BTM_ERR_PROCESSING},
      // The command time-out answers 0x1F for a silent controller after 8 s.
      {"silent", [](sim::Faults& f) { f.silent_opcodes.insert(0xFC01); }, BTM_ERR_PROCESSING},
  };
  Controllers({sim::DefaultProfile()});
  for (const Case& c : cases) {
    // The hub outlives the loop, so an address accepted in one case is the starting address of the
    // next.
    ASSERT_EQ(RunOnVirtualTime(BTA_InitializeBluetooth), TRUE);
    BD_ADDR before;
    host::Stack().BTM_GetLocalDeviceAddr(before);
    {
      std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
      // Clears the previous case's fault first; otherwise the refusal would still be set in the
      // silent case.
      hub_->controller(0).faults() = sim::Faults{};
      c.fault(hub_->controller(0).faults());
    }
    BD_ADDR wanted = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Adding 0x55 to a byte changes it even when the sum wraps, so the last byte differs from the
    // current one. From 0x01 it becomes 0x56, and from 0x56 it becomes 0xAB.
    wanted[5] = static_cast<UINT8>(wanted[5] + before[5]);  // differs from the current one
    const uint64_t t0 = clock_.NowMs();
    EXPECT_EQ(RunOnVirtualTime([&] { return int(btm_set_local_addr_and_wait(wanted)); }), c.result) << c.name;
    BD_ADDR after;
    host::Stack().BTM_GetLocalDeviceAddr(after);
    if (c.result == BTM_SUCCESS) {
      EXPECT_EQ(bdaddr_cmp(after, wanted), 0) << c.name;
      EXPECT_LT(clock_.NowMs() - t0, 1000u) << c.name;
    } else {
      EXPECT_EQ(bdaddr_cmp(after, before), 0) << c.name;
    }
    // The silent controller's answer is the command time-out's: 8 s on the 1-second list, never
    // the caller's own 10 s limit.
    if (std::string(c.name) == "silent") {
      EXPECT_GE(clock_.NowMs() - t0, 8000u);
      EXPECT_LT(clock_.NowMs() - t0, 10000u);
    }
    RunOnVirtualTime(BTA_DeInitializeBluetooth);
  }
}

TEST_F(DevctlHostTest, DumpNvWritesTheFileBesideTheExecutable) {
  Controllers({sim::DefaultProfile()});
  g_db_dumps = 0;
  const std::string out = RunOption({u"-dump_nv"});
  EXPECT_NE(out.find("Dump nv done"), std::string::npos) << out;
  EXPECT_EQ(g_db_dumps, 1);
  std::ifstream f(dir_ / "exe" / "nv_dump.txt");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "Dev 1:");
}

TEST_F(DevctlHostTest, DumpNvWithoutAWritableFolderSaysSo) {
  // Neither missing nor folder exists, so the file cannot be created there. DumpNvToFile is called
  // directly, as this path needs neither a controller nor the service host.
  host::SetExecutableFolderForTest((dir_ / "missing" / "folder").string());
  DumpNvToFile();
  std::lock_guard<os::Mutex> lock(console_mu_);
  EXPECT_NE(console_.find("Create file failed"), std::string::npos);
}

}  // namespace
}  // namespace devctl_test
