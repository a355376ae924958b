// The stack on BlueZ's emulated controller (btvirt), a controller nobody here wrote. btvirt answers
// in real time; the stack runs on virtual time that moves only while the stack is idle and has every
// command answered, so its start-up waits count no time that btvirt spends on an answer, however
// busy the machine is. The fixture script starts btvirt and names its socket folder in
// CORVANE_INTEROP_SOCKETS.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gki/gki.h"
#include "host/console.h"
#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/stack_seam.h"
#include "host/trace.h"
#include "main/host_seams.h"
#include "main/layers.h"
#include "os/driver.h"
#include "os/fs.h"
#include "os/socket.h"
#include "os/sync.h"
#include "sim/driver_backends.h"
#include "sim/profile.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_devctl_host.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "stack/hci/nv_store.h"
#include "tests/support/virtual_time.h"
#include "tests/support/scratch_file.h"

extern char** environ;

namespace {

// btvirt's addresses are 00:AA:01:<n>:00:42, n counting the controllers alive at once (a bridge's
// probe connection may still be one of them).
bool IsBtvirtAddress(const BD_ADDR a) {
  return a[0] == 0x00 && a[1] == 0xAA && a[2] == 0x01 && a[4] == 0x00 && a[5] == 0x42;
}
// btvirt's ACL buffers: 192 bytes, so 196-byte packets with the header.
constexpr UINT16 kBtvirtAclPacketSize = 196;

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

// Every command sent to the controller has had its answer: none waits to go or for its completion,
// and the command window is open (a reset is not kept among the pending commands, but closes the
// window until its answer comes).
bool NoCommandPending() {
  GKI_lock();
  const tHCI_CMD_CB& cb = btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  const bool none = cb.cmd_window > 0 && cb.cmd_cmpl_q.count == 0 && cb.cmd_xmit_q.count == 0;
  GKI_unlock();
  return none;
}

std::string SocketFolder() {
  const char* dir = std::getenv("CORVANE_INTEROP_SOCKETS");
  return dir ? dir : "";
}

// A loopback TCP bridge to a btvirt socket, as the service under Wine reaches it.
class SocatBridge {
 public:
  explicit SocatBridge(const std::string& unix_path) {
    // A port the system just handed out and took back; socat binds it at once.
    {
      auto probe = os::TcpListen(0);
      if (!probe) return;
      port_ = probe->Port();
    }
    const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
    const std::string connect = "UNIX-CONNECT:" + unix_path;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(listen.c_str()),
                               const_cast<char*>(connect.c_str()), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Ready once it accepts (up to 30 s: a busy machine may start it slowly); the probe connection
    // becomes one short-lived btvirt controller.
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      if (os::TcpConnect("127.0.0.1", port_)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~SocatBridge() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
};

class StackOnBtvirt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SocketFolder().empty()) << "run through ctest -L interop (the fixture starts btvirt)";
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-interop-" + std::to_string(os::ProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "exe");
    std::filesystem::create_directories(dir_ / "temp");
    trace_file_ = testsupport::ScratchFile();
    SetTraceFile(trace_file_);
    host::SetExecutableFolderForTest((dir_ / "exe").string());
    host::SetTempFolderForTest((dir_ / "temp").string());
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    nv_store_instance().SetHostFacts(dir_.string(), "INTEROP");
    os::SetClock(&clock_);
    corvane_reset_layers();
    corvane_install_layers();
    btu_seams.app_create_tasks = [] {
      bte_create_task(IdleTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(IdleTask, MMI_TASK, "MMI Task");
    };
    corvane_install_host_seams();
    host::SetConsoleSinkForTest([this](std::string_view text) {
      std::lock_guard<os::Mutex> lock(console_mu_);
      console_.append(text);
      console_.push_back('\n');
    });
    sim::RegisterDriverBackends();
    os::SetDriverBackend("h4unix:" + SocketFolder() + "/bt-server-bredrle");
  }

  void TearDown() override {
    OnStackTime([] {
      app_stop();
      return 0;
    });
    GKI_shutdown();
    os::SetClock(nullptr);
    os::SetDriverBackend("");
    host::SetConsoleSinkForTest(nullptr);
    host::ResetServiceLogsForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    host::SetExecutableFolderForTest("");
    host::SetTempFolderForTest("");
    corvane_reset_layers();
    SetTraceFile(nullptr);
    std::fclose(trace_file_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs `call` (a start, a stop, a command-line option) on the stack's virtual time.
  int OnStackTime(const std::function<int()>& call) { return stacktest::RunOnVirtualTime(clock_, call, NoCommandPending); }

  void ExpectUpOnBtvirt() {
    ASSERT_EQ(OnStackTime(BTA_InitializeBluetooth), TRUE);
    GkiStackLock lock;
    EXPECT_TRUE(BTM_IsDeviceUp());
    BD_ADDR addr = {};
    BTM_GetLocalDeviceAddr(addr);
    EXPECT_TRUE(IsBtvirtAddress(addr))
        << std::hex << int(addr[0]) << ":" << int(addr[1]) << ":" << int(addr[2]) << ":"
        << int(addr[3]) << ":" << int(addr[4]) << ":" << int(addr[5]);
    // The ACL sizes follow btvirt's 192-byte buffers (BR/EDR and LE alike).
    EXPECT_EQ(BTU_AclPktSize(), kBtvirtAclPacketSize);
    EXPECT_EQ(BTU_BleAclPktSize(), kBtvirtAclPacketSize);
    // The vendor tail got its answers from the driver stand-in: btvirt refuses every vendor
    // command with Command Status 0x01, which would leave the vendor feature bits clear.
    const sim::Profile vendor = sim::DefaultProfile();
    EXPECT_EQ(0, std::memcmp(BTM_ReadZivaFeatures(), vendor.vendor_features.data(),
                             vendor.vendor_features.size()));
  }

  std::string RunOption(std::vector<std::u16string> args) {
    {
      std::lock_guard<os::Mutex> lock(console_mu_);
      console_.clear();
    }
    host::ResetServiceHostForTest();
    args.insert(args.begin(), u"Corvane.exe");
    OnStackTime([&] { return host::ServiceMain(args); });
    std::lock_guard<os::Mutex> lock(console_mu_);
    return console_;
  }

  stacktest::StackClock clock_;
  std::filesystem::path dir_;
  FILE* trace_file_ = nullptr;
  os::Mutex console_mu_;
  std::string console_;
};

// What went down to the controller and what the device manager was told, seen at the BTU's seams.
std::atomic<int> g_resets_sent{0};
std::atomic<int> g_command_timeouts{0};
void (*g_hci_send)(BT_HDR*, UINT16) = nullptr;
void (*g_report_dev_status)(UINT8) = nullptr;

TEST_F(StackOnBtvirt, ResetSequenceCompletesAndReadsTheAddress) {
  constexpr UINT8 kDevStatusCommandTimeout = 2;
  g_resets_sent = 0;
  g_command_timeouts = 0;
  g_hci_send = btu_seams.hci_send;
  g_report_dev_status = btu_seams.btm_report_dev_status;
  btu_seams.hci_send = [](BT_HDR* p_buf, UINT16 event) {
    const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
    if (event == BT_EVT_TO_LM_HCI_CMD && p_buf->len >= 2 && p[0] == 0x03 && p[1] == 0x0C) ++g_resets_sent;
    g_hci_send(p_buf, event);
  };
  btu_seams.btm_report_dev_status = [](UINT8 status) {
    if (status == kDevStatusCommandTimeout) ++g_command_timeouts;
    g_report_dev_status(status);
  };
  ExpectUpOnBtvirt();
  // Every command had its answer, none by its time-out, and the reset ran once (the device-control
  // timer would have started it again).
  EXPECT_EQ(g_command_timeouts, 0);
  EXPECT_EQ(g_resets_sent, 1);
}

TEST_F(StackOnBtvirt, ResetSequenceCompletesOverTheTcpBridge) {
  SocatBridge bridge(SocketFolder() + "/bt-server-bredrle");
  ASSERT_TRUE(bridge.ready()) << "socat did not start";
  os::SetDriverBackend("h4tcp:127.0.0.1:" + std::to_string(bridge.port()));
  ExpectUpOnBtvirt();
}

TEST_F(StackOnBtvirt, GetBdaPrintsTheEmulatorsAddress) {
  const std::string out = RunOption({u"-get_bda"});
  const size_t at = out.find("BDA: 00:AA:01:");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at + 16, 6), ":00:42") << out;
}

}  // namespace
