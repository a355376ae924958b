// The notification service's pipes through the native stand-in and its commands against a
// recording seam, on virtual time. Every answer is read by a real client of the sender pipe; a
// marker sent after each command shows that nothing else was sent before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ble_task_queue.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/phone/ancs_server.h"

namespace {

// The status file goes to the temporary folder: each test gets one of its own.
#ifdef _WIN32
constexpr char kTempVar[] = "TMP";
// On Windows an empty value removes the variable, so both variants treat "" as "not set".
void SetEnv(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
#else
constexpr char kTempVar[] = "TMPDIR";
void SetEnv(const char* name, const std::string& value) {
  // SetUp keeps "" for a variable that did not exist. Unsetting it here restores that state in
  // TearDown, where a variable set to an empty text would be a different one.
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}
#endif

// Guards g_calls and g_log: the recorders and the log observer fill them on whatever thread runs
// the service's code, while the test thread reads and clears them.
os::Mutex g_mu;
std::vector<std::string> g_calls;
std::vector<std::string> g_log;
// The one address that the recording seam reports as linked; all zeros stands for no link.
BD_ADDR g_connected = {};
bool g_hfp_open = false;
// The answers that own_version, cfgRuxSettingService and cfgAncsService give. A test clears one to
// make that step fail, and SetUp sets them back to true.
bool g_version_ok = true;
bool g_cfg_rux_ok = true;
bool g_cfg_ancs_ok = true;

// Prints lower-case, two-digit groups whatever the case of the command's key was, so a key of
// AA:BB:CC:DD:EE:FF is expected as "aa:bb:cc:dd:ee:ff" in the recorded calls.
std::string Addr(const BD_ADDR a) {
  char b[32];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}
void Call(const std::string& line) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_calls.push_back(line);
}
void KeepLog(const char* line) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_log.emplace_back(line);
}
// The test against zero comes first because a key that cannot be parsed arrives as
// 00:00:00:00:00:00. Without it, such a key would equal the "no link" value and count as
// connected.
bool Connected(const BD_ADDR a) {
  const BD_ADDR zero = {};
  return bdaddr_cmp(g_connected, zero) != 0 && bdaddr_cmp(a, g_connected) == 0;
}

// Puts a recorder or a fixed answer behind the seam entries. Actions leave a line in g_calls in
// the order they were made; hfp_link_open, local_name, own_version and ancs_filter_text just
// answer and leave no line, so the expected call lists do not mention them.
void InstallRecorders() {
  ancs_seam.ble_confirm_reply = [](const BD_ADDR a, BOOLEAN accept) {
    Call("confirm " + Addr(a) + " " + std::to_string(accept));
  };
  ancs_seam.search_cancel = [] { Call("search_cancel"); };
  ancs_seam.ancs_connect = [](const BD_ADDR a, BOOLEAN direct) { Call("connect " + Addr(a) + " " + std::to_string(direct)); };
  ancs_seam.ancs_disconnect = [](const BD_ADDR a) { Call("disconnect " + Addr(a)); };
  // Records the question as well as answering it, so the tables can show that the link was checked
  // before an action, or that a command ended without asking.
  ancs_seam.ancs_check_status = [](const BD_ADDR a) -> BOOLEAN {
    Call("check " + Addr(a));
    return Connected(a);
  };
  // The type is printed in decimal, which lets the table show how CFG_VALUE was read: "010" is
  // recorded as 8.
  ancs_seam.ancs_cfg = [](const BD_ADDR a, int type) { Call("cfg " + Addr(a) + " " + std::to_string(type)); };
  ancs_seam.ancs_info_register = [](tANCS_INFO_CBACK* cb) { Call(cb != nullptr ? "info_register" : "info_register null"); };
  ancs_seam.profile_register_eventcb = [](tBTAPP_GATTC_PROFILE_EVT_CBACK* cb) {
    Call(cb != nullptr ? "eventcb" : "eventcb null");
  };
  ancs_seam.dm_event_register_cb = [](tBTAPP_DM_EVENT_CB* cb) { Call(cb != nullptr ? "dm_cb" : "dm_cb null"); };
  ancs_seam.hfp_link_open = []() -> BOOLEAN { return g_hfp_open; };
  ancs_seam.local_name = []() -> std::string { return "Corvane test laptop of Ann"; };
  ancs_seam.own_version = [](uint16_t v[4]) {
    v[0] = 1;
    v[1] = 2;
    v[2] = 30;
    v[3] = 400;
    return g_version_ok;
  };
  ancs_seam.cfgRuxSettingService = [] {
    Call("cfgRux");
    return g_cfg_rux_ok;
  };
  ancs_seam.cfgAncsService = [] {
    Call("cfgAncs");
    return g_cfg_ancs_ok;
  };
  ancs_seam.ancs_filter_text = []() -> std::string { return "1,0,1"; };
  ancs_seam.ruxs_config_mtu = [](const BD_ADDR a, UINT16 mtu) { Call("mtu " + Addr(a) + " " + std::to_string(mtu)); };
  ancs_seam.ruxs_info_register = [] { Call("ruxs_info_register"); };
  ancs_seam.ruxs_write_value = [](const BD_ADDR a, const std::vector<UINT8>& v) {
    std::string text(v.begin(), v.end());
    if (!text.empty()) text[0] = v[0] == 0x11 ? '#' : '?';
    Call("rux_write " + Addr(a) + " [" + text + "]");
  };
  ancs_seam.ruxs_cfg = [](const BD_ADDR a) { Call("rux_cfg " + Addr(a)); };
  ancs_seam.clear_discovery_complete = [] { Call("clear_discovery_complete"); };
  ancs_seam.clear_name_from_phone = [] { Call("clear_name_from_phone"); };
}

// A file that cannot be opened gives "<missing>", which keeps "not written" apart from "written
// but empty". At most 63 bytes are read, enough for the short status texts compared here.
std::string ReadFileText(const std::string& path) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return "<missing>";
  char b[64] = {};
  const size_t n = std::fread(b, 1, sizeof b - 1, f);
  std::fclose(f);
  return std::string(b, n);
}

// Runs the real sender and receiver threads for each test, with the test as their client. The
// seam, clock, log observer and temporary-folder variable are shared by the whole process, so
// SetUp installs them before the threads start and TearDown takes them back after the threads have
// ended.
class AncsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep the folders of parallel runs and of different tests
    // apart.
    dir_ = std::filesystem::temp_directory_path().string() + "/corvane_ancs_" + std::to_string(os::ProcessId()) +
           "_" + info->name();
    std::filesystem::create_directories(dir_);
    const char* old = std::getenv(kTempVar);
    old_tmp_ = old != nullptr ? old : "";
    SetEnv(kTempVar, dir_);
    os::SetClock(&clock_);
    ancs_server_reset();
    ancs_seam_reset();
    InstallRecorders();
    host::ResetBleTaskQueueForTest();
    AncsSetLogObserver(KeepLog);
    std::memset(g_connected, 0, BD_ADDR_LEN);
    g_hfp_open = false;
    g_version_ok = g_cfg_rux_ok = g_cfg_ancs_ok = true;
    {
      // Emptied after the resets and just before the threads start, so lines left by an earlier
      // test or by the resets above cannot enter this test's comparisons.
      std::lock_guard<os::Mutex> lock(g_mu);
      g_calls.clear();
      g_log.clear();
    }
    // The threads start last because they work with the clock, seam, log observer and temporary
    // folder set up above.
    sender_ = std::thread([] { ancs_sender_thread_entry(nullptr); });
    receiver_ = std::thread([] { ancs_receiver_thread_entry(nullptr); });
  }
  void TearDown() override {
    // The order matters from here on: the client goes first, both pipes are told to stop, and the
    // threads are joined before the state they use is destroyed or reset. client_ is null in tests
    // that did not connect to the sender pipe.
    if (client_) client_->Close();
    ancs_sender_stop();
    ancs_receiver_stop();
    sender_.join();
    receiver_.join();
    ancs_receiver_destroy();
    ancs_server_reset();
    ancs_seam_reset();
    AncsSetLogObserver(nullptr);
    // clock_ is a member of the fixture, so it must stop being the process's clock before the
    // fixture is destroyed.
    os::SetClock(nullptr);
    SetEnv(kTempVar, old_tmp_);
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // disturb the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Tries again until the pipe takes the client, because the server thread may not have created
  // the pipe yet or may still be finishing with the previous client. Message mode makes one read
  // return one message, which Sent() relies on to tell messages apart.
  static std::unique_ptr<os::PipeClient> Open(const char* name) {
    std::unique_ptr<os::PipeClient> client;
    while (os::PipeClient::Open(name, 1000, client) != os::PipeStatus::kOk) std::this_thread::yield();
    client->SetMessageMode();
    return client;
  }
  // A failed read comes back as the status name in angle brackets, for example "<" + name + ">",
  // so callers can compare it like a message. Those who need the exact status pass a pointer for
  // it.
  static std::string Read(os::PipeClient& client, os::PipeStatus* status = nullptr) {
    char buffer[1024];
    size_t n = 0;
    const os::PipeStatus s = client.Read(buffer, sizeof buffer, &n);
    if (status != nullptr) *status = s;
    return s == os::PipeStatus::kOk ? std::string(buffer, n) : std::string("<") + os::PipeStatusName(s) + ">";
  }
  // The state changes on the sender thread, so the test has to wait for it; yielding lets that
  // thread run.
  static void AwaitSenderState(int state) {
    while (ancs_sender_pipe_state() != state) std::this_thread::yield();
  }
  void ConnectSender() {
    // Waiting for the WAITING state first makes sure that the CONNECTED state seen below belongs
    // to this client and not to one that the server is still letting go.
    AwaitSenderState(ANCS_PIPE_WAITING);
    client_ = Open(kAncsSenderPipe);
    AwaitSenderState(ANCS_PIPE_CONNECTED);
  }
  // What the sender client got up to the marker.
  std::vector<std::string> Sent() {
    // AncsSend returns the number of bytes sent, 4 for the marker, and 0 when no client is
    // connected. The pipe keeps the order, so whatever the service sent earlier is read before the
    // marker.
    EXPECT_EQ(AncsSend("MARK"), 4);
    std::vector<std::string> out;
    for (;;) {
      const std::string m = Read(*client_);
      // A failed read also ends the loop, since no marker can follow it. Its text stays in the
      // result, so a lost connection shows up as a difference from the expected messages.
      if (m == "MARK" || m[0] == '<') {
        if (m != "MARK") out.push_back(m);
        return out;
      }
      out.push_back(m);
    }
  }
  static std::vector<std::string> Calls() {
    std::lock_guard<os::Mutex> lock(g_mu);
    std::vector<std::string> out;
    // Swapping empties the record, so each comparison covers just the calls made since the
    // previous one.
    out.swap(g_calls);
    return out;
  }
  // Unlike Calls(), this leaves the log in place: it searches everything logged since SetUp.
  static bool Logged(const std::string& part) {
    std::lock_guard<os::Mutex> lock(g_mu);
    for (const std::string& l : g_log) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // One command on a connection of its own; the server lets the client go after it, with no reply.
  static void Command(const std::string& text) {
    // ASSERT_EQ returns from the function it stands in, so a failed write ends this helper but not
    // the calling test.
    std::unique_ptr<os::PipeClient> c = Open(kAncsCommandPipe);
    size_t n = 0;
    ASSERT_EQ(c->Write(text.data(), text.size(), &n), os::PipeStatus::kOk);
    os::PipeStatus status;
    // This blocking read is what makes the test wait for the command: it ends when the server
    // closes the connection, which it does after running the command. Calls, messages and the
    // status file can be checked as soon as this helper returns.
    Read(*c, &status);
    EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
  }

  os::VirtualClock clock_;
  std::string dir_;
  std::string old_tmp_;
  std::thread sender_;
  std::thread receiver_;
  std::unique_ptr<os::PipeClient> client_;
};

const BD_ADDR kPhone = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The commands with their calls, answers and status file, each row on its own command connection.
TEST_F(AncsServerTest, DispatcherTable) {
  // The sender client must be there before the first row, because answers sent without a client
  // are dropped.
  ConnectSender();
  // The rows also fix how keys are read. An empty KEY ends the command before the link is checked,
  // while one with dashes goes on as the zero address and is answered FALSE. CFG_VALUE follows its
  // prefix: 0x2 gives 2, 010 is octal and gives 8, and abc ends the command without a call. The
  // passkey is accepted for "true" exactly; "True" is passed on as 0.
  struct Row {
    const char* command;
    bool connected;  // the phone aa:bb:cc:dd:ee:ff has a link
    bool target;     // it is the service's target
    std::vector<std::string> calls;
    std::vector<std::string> sent;
    const char* status;  // the status file afterwards (nullptr: not written)
    size_t tasks;        // BLE tasks queued
  } rows[] = {
      {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=aa:bb:cc:dd:ee:ff;", false, false, {"check aa:bb:cc:dd:ee:ff"},
       {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=FALSE"}, nullptr, 0},
      {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=AA:BB:CC:DD:EE:FF;", true, false, {"check aa:bb:cc:dd:ee:ff"},
       {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=TRUE"}, nullptr, 0},
      {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=;", true, false, {}, {}, nullptr, 0},
      {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=aa-bb-cc-dd-ee-ff;", true, false, {"check 00:00:00:00:00:00"},
       {"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=FALSE"}, nullptr, 0},
      {"CMD=BT_GATT_DISCONNECT;", false, false, {}, {"CMD=BT_GATT_DISCONNECT;KEY=FALSE"}, nullptr, 0},
      {"CMD=BT_GATT_DISCONNECT;", false, true, {"check aa:bb:cc:dd:ee:ff"}, {"CMD=BT_GATT_DISCONNECT;KEY=FALSE"},
       nullptr, 0},
      {"CMD=BT_GATT_DISCONNECT;", true, true, {"check aa:bb:cc:dd:ee:ff", "disconnect aa:bb:cc:dd:ee:ff"}, {},
       nullptr, 0},
      {"CMD=BT_PAIR_GATT_SCAN;KEY=x;", false, false, {"clear_name_from_phone"}, {}, "2 0", 0},
      {"CMD=BT_GATT_SCAN;", false, false, {}, {}, "0 0", 0},
      {"CMD=BT_GATT_SCAN;KEY=Ann's phone;", false, false, {}, {}, "0 0", 1},
      {"CMD=BT_GATT_SCAN;KEY=Ann's phone;", true, true,
       {"check aa:bb:cc:dd:ee:ff", "disconnect aa:bb:cc:dd:ee:ff"}, {}, "0 0", 1},
      {"CMD=BT_GATT_EVENT_PASSKEY_ACTION;KEY=true;", false, true, {"confirm aa:bb:cc:dd:ee:ff 1"}, {}, nullptr, 0},
      {"CMD=BT_GATT_EVENT_PASSKEY_ACTION;KEY=True;", false, true, {"confirm aa:bb:cc:dd:ee:ff 0"}, {}, nullptr, 0},
      {"CMD=BT_GATT_EVENT_PASSKEY_ACTION;KEY=;", false, true, {}, {}, nullptr, 0},
      {"CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=0x2;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "cfg aa:bb:cc:dd:ee:ff 2"}, {}, nullptr, 0},
      {"CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=2;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "cfg aa:bb:cc:dd:ee:ff 2"}, {}, nullptr, 0},
      {"CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=010;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "cfg aa:bb:cc:dd:ee:ff 8"}, {}, nullptr, 0},
      {"CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=abc;", true, false, {}, {}, nullptr, 0},
      {"CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=1;", false, false, {"check aa:bb:cc:dd:ee:ff"}, {},
       nullptr, 0},
      {"CMD=BT_GATT_SET_MTU;KEY=aa:bb:cc:dd:ee:ff;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "mtu aa:bb:cc:dd:ee:ff 143", "ruxs_info_register"}, {"CMD=BT_GATT_SET_MTU"},
       nullptr, 0},
      {"CMD=BT_GATT_SET_MTU;KEY=aa:bb:cc:dd:ee:ff;", false, false, {"check aa:bb:cc:dd:ee:ff"}, {}, nullptr, 0},
      {"CMD=BT_GATT_RUX_WRITE;KEY=aa:bb:cc:dd:ee:ff;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "rux_write aa:bb:cc:dd:ee:ff [#1.2.30.400#Corvane test l]"}, {}, nullptr, 0},
      {"CMD=BT_GATT_RUX_CFG;KEY=aa:bb:cc:dd:ee:ff;", true, false,
       {"check aa:bb:cc:dd:ee:ff", "rux_cfg aa:bb:cc:dd:ee:ff"}, {}, nullptr, 0},
      {"CMD=BT_GATT_ANCS_CFG_DATA;", true, true, {"cfgRux", "cfgAncs", "check aa:bb:cc:dd:ee:ff"},
       {"CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED"}, "1 0", 0},
      {"CMD=BT_GATT_ANCS_CFG_DATA;", false, true, {"cfgRux", "cfgAncs", "check aa:bb:cc:dd:ee:ff"}, {}, "9 0", 0},
      {"CMD=BT_ANCS_QUERY_FILTER;", false, false, {}, {"CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=1,0,1"}, nullptr,
       0},
      {"CMD=BT_GATT_ANCS_CALLBACK_INTI;", false, false, {}, {}, nullptr, 0},
      {"CMD=BT_GATT_NO_SUCH_THING;KEY=aa:bb:cc:dd:ee:ff;", true, true, {}, {}, nullptr, 0},
  };
  // Link, target, status file and task queue are set anew for each row, so the rows do not depend
  // on one another for these. The sender connection and the target's name carry over from row to
  // row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const BD_ADDR zero = {};
    bdaddr_copy(g_connected, row.connected ? kPhone : zero);
    ancs_set_target_addr(row.target ? kPhone : zero);
    // Without this, a row that writes no status would still read the file left by an earlier row.
    std::filesystem::remove(AncsStatusPath());
    host::ResetBleTaskQueueForTest();
    Command(row.command);
    // The whole list is compared, so an extra call or a different order fails the row as much as a
    // missing one.
    EXPECT_EQ(Calls(), row.calls);
    EXPECT_EQ(Sent(), row.sent);
    EXPECT_EQ(ReadFileText(AncsStatusPath()), row.status != nullptr ? row.status : "<missing>");
    EXPECT_EQ(host::BleTaskQueueSize(), row.tasks);
  }
  // Set by the scan rows and still there after the later rows, which shows that setting the
  // target's address leaves its name alone.
  EXPECT_STREQ(ancs_target().name, "Ann's phone");
  // A name of 300 characters is cut to ANCS_TARGET_NAME_MAX.
  Command("CMD=BT_GATT_SCAN;KEY=" + std::string(300, 'n') + ";");
  EXPECT_EQ(std::string(ancs_target().name), std::string(ANCS_TARGET_NAME_MAX, 'n'));
  // Comes from the write row without a link. The log is searched over all rows, so the two checks
  // below also cover the scan, passkey and disconnect rows.
  EXPECT_TRUE(Logged("Failed to GATT write due to device((PII)) not connect"));
  EXPECT_FALSE(Logged("Ann's phone"));
  EXPECT_FALSE(Logged("aa:bb:cc:dd:ee:ff"));
}

// The configuration stops at its first failing step; the wait for the connection is released
// only where that is its end.
TEST_F(AncsServerTest, ConfigurationStopsAtFirstFailure) {
  ConnectSender();
  g_connected[0] = 0xAA;
  // Link and target agree, so the link check would succeed if it were reached; its absence from
  // the calls below is due to the failing step alone.
  bdaddr_copy(g_connected, kPhone);
  ancs_set_target_addr(kPhone);
  g_cfg_rux_ok = false;
  Command("CMD=BT_GATT_ANCS_CFG_DATA;");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cfgRux"}));
  // Wait(0) looks at the event without blocking. A failure in the first step leaves the connection
  // wait held, whereas a failure in the second step, checked further down, releases it.
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kTimeout);
  g_cfg_rux_ok = true;
  g_cfg_ancs_ok = false;
  Command("CMD=BT_GATT_ANCS_CFG_DATA;");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cfgRux", "cfgAncs"}));
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);
  // Neither failure sent a message or wrote a status file; both come only with the successful run
  // below.
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileText(AncsStatusPath()), "<missing>");
  g_cfg_ancs_ok = true;
  Command("CMD=BT_GATT_ANCS_CFG_DATA;");
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);
  EXPECT_TRUE(os::FileIsOwnerOnly(AncsStatusPath()));
}

// The commands that wait: connect registers the callbacks and opens 500 ms later; the stop of the
// pairing scan cancels the search 1 s in and releases the connection wait 1 s later.
TEST_F(AncsServerTest, ConnectAndStopScanWaitOnTheClock) {
  ancs_set_target_addr(kPhone);
  // The command pauses on the virtual clock, so it runs on a thread of its own while this one
  // moves the time. It calls AncsProcessCommand directly and does not go through the command pipe.
  auto connect = std::async(std::launch::async, [] { AncsProcessCommand("CMD=BT_GATT_CONNECT;"); });
  // Once the command is waiting on the clock, its registrations are done and can be compared; the
  // connect call must not be among them yet.
  clock_.AwaitWaiters(1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"clear_discovery_complete", "eventcb", "dm_cb", "info_register"}));
  // Stops 1 ms short of the 500 ms pause to show that it is not shorter; the next single
  // millisecond ends it.
  clock_.Advance(499);
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.Advance(1);
  // Joining the command first makes sure that its connect call has been recorded before the list
  // is read.
  connect.get();
  EXPECT_EQ(Calls(), std::vector<std::string>{"connect aa:bb:cc:dd:ee:ff 1"});

  auto stop = std::async(std::launch::async, [] { AncsProcessCommand("CMD=BT_PAIR_GATT_STOP_SCAN;"); });
  clock_.AwaitWaiters(1);
  // With the clock at T, the first pause ends at T + 1000 and the second at T + 2000. The loop
  // below waits until that second deadline is registered. If time moved on before that, the second
  // pause would start at T + 2000 and end at T + 3000, and stop.get() would not return.
  const uint64_t second_pause_ends = clock_.NowMs() + 2000;
  clock_.Advance(1000);
  while (clock_.NextDeadline() != second_pause_ends) std::this_thread::yield();
  EXPECT_EQ(Calls(), std::vector<std::string>{"search_cancel"});
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kTimeout);
  clock_.Advance(1000);
  stop.get();
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);
}

// Address keys and the version value.
TEST(AncsKeys, AddressesAndVersionValue) {
  // whole is the expected result and addr the expected bytes. Groups are stored as they are read,
  // so a bad group keeps those before it: "aa:bb:cc:zz:ee:ff" fails with AA BB CC and three zeros.
  // One-digit groups are accepted, as is text after a space; a group of three or more digits is
  // not.
  struct Row {
    const char* text;
    bool whole;
    BD_ADDR addr;
  } rows[] = {
      {"a:b:c:d:e:f", true, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
      {"AA:bb:0C:dD:ee:1", true, {0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0x01}},
      {"aa:bb:cc:dd:ee:ff trailing", true, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"aa-bb-cc-dd-ee-ff", false, {}},
      {"aa:bb:cc:zz:ee:ff", false, {0xAA, 0xBB, 0xCC}},
      {"aaa:bb:cc:dd:ee:ff", false, {}},
      {"aa:bb:cc:dd:ee:ffff", false, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {"", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Starts as zeros, so the bytes that a failed parse did not reach compare equal to the zeros
    // in addr.
    BD_ADDR a = {};
    EXPECT_EQ(StringtoBDA(row.text, a) != FALSE, row.whole);
    EXPECT_EQ(std::memcmp(a, row.addr, BD_ADDR_LEN), 0);
  }
  // This test has no fixture, so it resets the seam itself, here and at its end, to keep its
  // answers out of other tests.
  ancs_seam_reset();
  ancs_seam.own_version = [](uint16_t v[4]) {
    v[0] = 10;
    v[1] = 0;
    v[2] = 65535;
    v[3] = 7;
    return true;
  };
  ancs_seam.local_name = []() -> std::string { return "Desk"; };
  // The argument limits the text after the lead byte. "10.0.65535.7#Desk" has 17 characters and
  // fits into 25 uncut; 65535 is the largest value a 16-bit version part can hold.
  const std::vector<UINT8> value = AncsVersionValue(25);
  EXPECT_EQ(std::string(value.begin() + 1, value.end()), "10.0.65535.7#Desk");
  EXPECT_EQ(value[0], 0x11);
  ancs_seam.local_name = []() -> std::string { return std::string(40, 'n'); };
  // The text would be 12 + 1 + 40 = 53 characters. It is cut to 25, and the lead byte makes 26; a
  // limit of 26 gives 27.
  EXPECT_EQ(AncsVersionValue(25).size(), 26u);
  EXPECT_EQ(AncsVersionValue(26).size(), 27u);
  // Without a version there is no value at all, not even the lead byte, although a local name is
  // available.
  ancs_seam.own_version = [](uint16_t*) { return false; };
  EXPECT_TRUE(AncsVersionValue(25).empty());
  ancs_seam_reset();
}

// The log: scan names and notification data cut after their command, addresses masked.
TEST(AncsKeys, LogMasking) {
  EXPECT_EQ(AncsMaskText("CMD=BT_GATT_SCAN;KEY=Ann's phone"), "CMD=BT_GATT_SCAN;");
  EXPECT_EQ(AncsMaskText("CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=Ann;ATTRIBUTE1=hi"), "CMD=BT_GATT_ANCS_DATA;");
  // Here just the address is replaced; the rest of the command stays readable in the log.
  EXPECT_EQ(AncsMaskText("CMD=BT_GATT_WRITE;KEY=aa:bb:cc:dd:ee:ff;CFG_VALUE=1;"),
            "CMD=BT_GATT_WRITE;KEY=(PII);CFG_VALUE=1;");
  // Masking is wider than parsing: an address with dashes is hidden although StringtoBDA does not
  // accept it.
  EXPECT_EQ(AncsMaskText("KEY=a-b-c-d-e-f;"), "KEY=(PII);");
  // A line break is written as an escape, so a message cannot spread over several log lines.
  EXPECT_EQ(AncsMaskText("CMD=X;\n"), "CMD=X;\\x0A");
}

// ----- Pipe rules ----------------------------------------------------------------------------------

// The command pipe: one command per connection, nothing written back; a message without a command
// keeps the client; a client that writes nothing does not end the pipe; the tail of an oversized
// message is no command of its own.
TEST_F(AncsServerTest, CommandPipeRules) {
  ConnectSender();
  const std::string check = "CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=1:2:3:4:5:6;";
  size_t n = 0;
  {
    std::unique_ptr<os::PipeClient> c = Open(kAncsCommandPipe);
    ASSERT_EQ(c->Write(check.data(), check.size(), &n), os::PipeStatus::kOk);
    os::PipeStatus status;
    Read(*c, &status);
    EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
    // Sent after the server has let this client go. The result is ignored because the write may
    // fail; what counts is that no disconnect answer appears below.
    c->Write("CMD=BT_GATT_DISCONNECT;", 23, &n);
  }
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=FALSE"});
  {
    std::unique_ptr<os::PipeClient> c = Open(kAncsCommandPipe);
    // The command's name is empty, so the server keeps the connection and takes the next message
    // on it.
    ASSERT_EQ(c->Write("CMD=;KEY=1;", 11, &n), os::PipeStatus::kOk);
    ASSERT_EQ(c->Write("CMD=BT_GATT_DISCONNECT;", 23, &n), os::PipeStatus::kOk);
    os::PipeStatus status;
    Read(*c, &status);
    EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
  }
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_DISCONNECT;KEY=FALSE"});
  // Leaves without writing. The commands that follow show that the pipe accepts clients again.
  Open(kAncsCommandPipe)->Close();
  {
    std::string big = "CMD=BT_GATT_ANCS_CALLBACK_INTI;KEY=" + std::string(1100 - 36, 'x');
    // The embedded command begins at offset 1030, in the tail of the message. If the tail were run
    // as a command, it would send a disconnect answer of its own, and the single answer expected
    // below would become two.
    big.replace(1030, 23, "CMD=BT_GATT_DISCONNECT;");
    Command(big);
  }
  Command("CMD=BT_GATT_DISCONNECT;");
  EXPECT_EQ(Sent(), std::vector<std::string>{"CMD=BT_GATT_DISCONNECT;KEY=FALSE"});
}

// The sender pipe: a message while no client is there is dropped (and logged), never delivered
// later; a restart lets the client go (it reads the pipe's end) and it can connect again.
TEST_F(AncsServerTest, SenderPipeDropsAndRestarts) {
  AwaitSenderState(ANCS_PIPE_WAITING);
  // A result of 0 means that nothing was sent, as no client is connected.
  EXPECT_EQ(AncsSend("CMD=BT_GATT_SET_MTU"), 0);
  EXPECT_TRUE(Logged("sender pipe is NOT connected"));
  client_ = Open(kAncsSenderPipe);
  AwaitSenderState(ANCS_PIPE_CONNECTED);
  // Shows that the earlier message was not kept for the client that connected after it.
  EXPECT_EQ(Sent(), std::vector<std::string>{});

  Command("CMD=BT_ANCS_RESET_SENDER_PIPE;");
  os::PipeStatus status;
  Read(*client_, &status);
  EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
  client_->Close();
  ConnectSender();
  // All 19 characters of the message were sent, so the pipe works again after the restart.
  EXPECT_EQ(AncsSend("CMD=BT_GATT_SET_MTU"), 19);
  EXPECT_EQ(Read(*client_), "CMD=BT_GATT_SET_MTU");

  Command("CMD=BT_GATT_ANCS_RESET_PIPE_STATE;");
  Read(*client_, &status);
  EXPECT_EQ(status, os::PipeStatus::kBrokenPipe);
  // This reset releases the connection wait as well as letting the sender client go.
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kSignalled);
  client_->Close();
  AwaitSenderState(ANCS_PIPE_WAITING);
  // Now the sender pipe is already waiting for a client. The command logs the state and leaves the
  // connection wait alone: the signal seen above is spent, so the timeout below shows that no new
  // one was set.
  Command("CMD=BT_GATT_ANCS_RESET_PIPE_STATE;");
  EXPECT_TRUE(Logged("check current sender_pipe_state: 2"));
  EXPECT_EQ(AncsEstablishConnectionWait().Wait(0), host::WaitResult::kTimeout);
}

}  // namespace
