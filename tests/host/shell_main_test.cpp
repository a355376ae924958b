// The host's command line, stack start and stop, removal check and the -start lifecycle, with the
// stack, application and service seams faked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "host/app_seam.h"
#include "host/console.h"
#include "host/service_threads.h"
#include "host/settings.h"
#include "host/stack_seam.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "os/text.h"
#include "os/window.h"
#include "shell_fixture.h"

namespace host_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared for equality with the whole console output, so a change to the program's usage text has
// to be made here too. The options -log, -nolog and -logerror are accepted by the program but not
// listed.
constexpr char kUsage[] =
    "Parameters:\n"
    " -start        Start running Kova BT Manager\n"
    " -stop         Stop Kova BT Manager\n"
    " -version      Show application vervion\n"
    " -btdriverver  Show BT driver version\n"
    " -status [-token]  Query current running status\n"
    " -disconnect_phone  Disconnect phone service\n"
    " -auto_reconnect    Show auto reconnect setting\n"
    " -get_bda           Get device address\n"
    " -set_bda [BDA]     Set device address\n"
    " -dump_nv      Dump NV info\n"
    "\n\n";

// What the fakes saw and what they answer. One test at a time uses it.
struct Fake {
  // Held by the fakes that record commands, log levels and system commands, since the service's
  // threads call them while a test may be looking. The other fields are written without it, so a
  // test reads them after the thread that runs the stack has been joined.
  os::Mutex mu;
  // Stack.
  int init_result = TRUE;
  BOOLEAN device_up = TRUE;
  // Shows up as "00:1A:7D:DA:71:13" from -get_bda and as "001A7DDA7113" in the running box id.
  BD_ADDR address = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  int init_calls = 0;
  int disable_calls = 0;
  int deinit_calls = 0;
  std::vector<uint8_t> set_address;
  UINT8 set_address_result = 0;
  // Application.
  int app_start_calls = 0;
  std::string config_folder;
  std::string config_name;
  std::vector<int> stack_up;
  // Services.
  std::vector<std::string> commands;
  // Tests set this to play a service that is absent, busy or silent; ControlCommand and
  // LogLevelCommand both report it.
  host::ControlOutcome command_outcome = host::ControlOutcome::kAnswered;
  std::string command_answer = "0";
  std::vector<int> log_levels;
  std::vector<int> status_tokens;
  int running_answer = 0;
  int deinit_servers_calls = 0;
  int dump_nv_calls = 0;
  std::vector<std::string> system_commands;
  std::vector<uint64_t> system_command_ms;  // virtual time of each
  std::vector<int> exits;
  std::string pipe_name;
};
// The fakes are free functions and find the current test's data through this pointer.
// ShellMainTest sets it in SetUp and clears it last in TearDown.
Fake* g_fake = nullptr;

int FakeInit() {
  ++g_fake->init_calls;
  return g_fake->init_result;
}
int FakeDeinit() {
  ++g_fake->deinit_calls;
  return 0;
}
void FakeDisable() { ++g_fake->disable_calls; }
// In decimal these are 53294 and 8201, the form in which the init line of the service log shows
// them.
void FakeUsbIds(UINT32* vid, UINT32* pid) {
  *vid = 0xD02E;
  *pid = 0x2009;
}
BOOLEAN FakeDeviceUp() { return g_fake->device_up; }
char g_name[] = "Kova box";
// Hands out a pointer to the global g_name, which stays valid after the call; a local buffer would
// not.
UINT8 FakeName(char** name) {
  *name = g_name;
  return 0;
}
void FakeAddr(BD_ADDR address) { std::memcpy(address, g_fake->address, BD_ADDR_LEN); }
// The completion callback is ignored, so the outcome the caller sees comes from
// set_address_result: 0 is success, and the refusal test uses 10.
UINT8 FakeSetAddr(BD_ADDR address, host::tBTM_CMPL_CB) {
  g_fake->set_address.assign(address, address + BD_ADDR_LEN);
  return g_fake->set_address_result;
}
// The block holds two zero-terminated strings, the folder at offset 0 and the file name at
// kConfigPathFieldBytes. Both are copied, so the block need not outlive the call.
int FakeConfigPath(const char* block) {
  g_fake->config_folder = block;
  g_fake->config_name = block + host::kConfigPathFieldBytes;
  return 0;
}
void FakeAppStart() { ++g_fake->app_start_calls; }
void FakeStackUp(UINT8 up) { g_fake->stack_up.push_back(up); }
host::ControlResult FakeCommand(const char* command) {
  std::lock_guard<os::Mutex> lock(g_fake->mu);
  g_fake->commands.push_back(command);
  return {g_fake->command_outcome, g_fake->command_answer};
}
host::ControlResult FakeLogLevel(int level) {
  std::lock_guard<os::Mutex> lock(g_fake->mu);
  g_fake->log_levels.push_back(level);
  return {g_fake->command_outcome, "0"};
}
int FakeStatus(int token) {
  g_fake->status_tokens.push_back(token);
  return g_fake->running_answer;
}
void FakeDeinitServers() { ++g_fake->deinit_servers_calls; }
void FakeDumpNv() { ++g_fake->dump_nv_calls; }
// Records the command instead of running it. The self-kill command names this very process, so
// really running it would end the test program.
int FakeSystem(const std::string& command) {
  std::lock_guard<os::Mutex> lock(g_fake->mu);
  g_fake->system_commands.push_back(command);
  g_fake->system_command_ms.push_back(os::GetClock().NowMs());
  return 0;
}
// Unlike a real exit this returns, so the code after the call still runs and the calling thread
// can be joined.
void FakeExit(int code) { g_fake->exits.push_back(code); }

// The control pipe's client side, as the command line uses it.
host::ControlResult PipeCommand(const char* command) {
  {
    // The lock ends with this block, before the pipe is opened. Opening may wait up to 20 seconds,
    // and other fakes need the same mutex meanwhile.
    std::lock_guard<os::Mutex> lock(g_fake->mu);
    g_fake->commands.push_back(command);
  }
  host::ControlResult result;
  std::unique_ptr<os::PipeClient> client;
  if (os::PipeClient::Open(g_fake->pipe_name, 20000, client) != os::PipeStatus::kOk) return result;
  // Once the pipe is open, a failed write or read is reported as kNoAnswer; a pipe that did not
  // open returns the default result above.
  result.outcome = host::ControlOutcome::kNoAnswer;
  client->SetMessageMode();
  const std::string message = std::string("CMD=") + command;
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) {
    return result;
  }
  char answer[1024] = {};
  size_t read = 0;
  const os::PipeStatus status = client->Read(answer, sizeof answer, &read);
  client->Close();
  if (status == os::PipeStatus::kOk) result = {host::ControlOutcome::kAnswered, std::string(answer, read)};
  return result;
}

// Stand-in for the control-pipe thread until the base-station services provide it: answers one
// "STOP_DUVAD_APP", posts the quit and runs the stop, as the real one does.
std::unique_ptr<os::PipeServer>* g_control_server = nullptr;
// Serves a single client and then ends. The main thread waits for this thread during a stop, so
// the time it spends in CloseThreadAndReset decides how long the service takes to quit.
uint32_t StandInControlThread(void*) {
  os::PipeServer& server = **g_control_server;
  if (server.Connect() != os::PipeStatus::kOk) return 0;
  char request[1024] = {};
  size_t read = 0;
  server.Read(request, sizeof request - 1, &read);
  if (std::string(request, read) == "CMD=STOP_DUVAD_APP") {
    size_t written = 0;
    // The answer goes out and is flushed before the stop begins. The stop waits on the virtual
    // clock, and a client still waiting for its answer could not go on to advance that clock.
    server.Write("0", 1, &written);
    server.Flush();
    host::PostServiceQuit();
    CloseThreadAndReset();
  }
  server.Disconnect();
  return 0;
}
int StartStandInControlThread() {
  uint32_t error = 0;
  // The slot matters: it is the one whose thread the main thread waits for on quitting, logged as
  // hBsFotaServerThread when it does not end in time.
  return host::StartServiceThread(host::ServiceThreadSlot::kBsFotaServer, StandInControlThread,
                                  &error)
             ? 0
             : -1;
}

class ShellMainTest : public ShellFixture {
 protected:
  void SetUp() override {
    // The base SetUp resets the seams, so it must run before the registrations below or they would
    // be wiped.
    ShellFixture::SetUp();
    g_fake = &fake_;
    host::StackSeam stack;
    stack.BTA_InitializeBluetooth = FakeInit;
    stack.BTA_DeInitializeBluetooth = FakeDeinit;
    stack.BTA_DisableBluetooth = FakeDisable;
    stack.app_get_usb_vid_pid = FakeUsbIds;
    stack.BTM_IsDeviceUp = FakeDeviceUp;
    stack.BTM_ReadLocalDeviceName = FakeName;
    stack.BTM_GetLocalDeviceAddr = FakeAddr;
    stack.BTM_SetLocalDeviceAddr = FakeSetAddr;
    host::RegisterStackSeam(stack);
    host::AppSeam app;
    app.btui_set_config_path = FakeConfigPath;
    app.btui_app_start = FakeAppStart;
    app.btui_set_stack_up = FakeStackUp;
    host::RegisterAppSeam(app);
    host::ServiceSeam services;
    services.ControlCommand = FakeCommand;
    services.LogLevelCommand = FakeLogLevel;
    services.QueryRunningStatus = FakeStatus;
    services.DeinitServers = FakeDeinitServers;
    services.DumpNvToFile = FakeDumpNv;
    services.RunSystemCommand = FakeSystem;
    services.ExitProcessNow = FakeExit;
    host::RegisterServiceSeam(services);
    // The sink keeps a pointer to this fixture, which is why TearDown removes it first. It locks
    // because the service prints from its own thread while the test reads.
    host::SetConsoleSinkForTest([this](std::string_view text) {
      std::lock_guard<os::Mutex> lock(console_mu_);
      console_.append(text);
    });
    // Mode 3 lets the tests check ordinary log lines as well; without the file only error formats
    // would be written.
    WriteFile(exe_ / "Logger.txt", "3");
    ReadLogMode(nullptr);
  }

  void TearDown() override {
    host::SetConsoleSinkForTest(nullptr);
    ShellFixture::TearDown();
    g_fake = nullptr;
  }

  int Run(std::vector<std::u16string> args) {
    // ServiceMain expects the program name in front of the options, as in a usual argument vector.
    args.insert(args.begin(), u"Corvane.exe");
    return host::ServiceMain(args);
  }

  // Runs `f` on another thread and lets virtual time pass for its sleeps until it returned.
  template <typename F>
  auto Advancing(F f) {
    // The result is built before `f` runs, so `f` must return a default-constructible type and
    // cannot return void.
    decltype(f()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = f();
      done = true;
    });
    while (!done) {
      // False means that no thread is waiting for a deadline yet. The short real sleep then gives
      // the worker time to reach its next wait or to finish.
      if (!clock_.AdvanceToNextDeadline()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // `done` is set after `result`, and the join makes sure the worker has also let go of the
    // local variables it refers to.
    worker.join();
    return result;
  }
  int RunAdvancing(std::vector<std::u16string> args) {
    return Advancing([&] { return Run(args); });
  }

  std::string Console() {
    std::lock_guard<os::Mutex> lock(console_mu_);
    return console_;
  }

  // Runs -start on its own thread, as the main thread of the service; time waits for it.
  void StartService() {
    // Registered on the test thread before the service thread exists, so there is no moment in
    // which the clock could overlook the service and let time run ahead of it.
    const uint64_t ticket = clock_.AddParticipant();
    service_ = std::thread([this, ticket] {
      os::BindParticipant(ticket);
      start_result_ = Run({u"-start"});
      // Pairs with AddParticipant; after this the clock no longer has to reckon with the thread.
      // start_result_ is already set, and tests read it after joining.
      os::EndParticipant(ticket, nullptr);
    });
  }
  // Waits (real time, briefly) until the service's loop is about to run.
  void AwaitRunning() {
    while (!host::ServerThreadsStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The normal stop: the main thread waits for the control thread, which waits out the stack's
  // settle time after the disable; nothing else sleeps.
  void FinishStoppedService() {
    // Both threads must be waiting before time moves, or the step could come before the settle
    // time has begun and never end it. The 500 ms end the settle time but stay well below the main
    // thread's own wait of 3500 ms.
    clock_.AwaitWaiters(2);
    clock_.Advance(500);
    service_.join();
  }
  // Lets virtual time pass, whenever the service's threads all wait, until they have all ended.
  void FinishService() {
    // The condition does the work: each call moves the clock one step, and it returns false once
    // no participant is left.
    while (clock_.StepWhenQuiet()) {
    }
    service_.join();
  }

  Fake fake_;
  os::Mutex console_mu_;
  std::string console_;
  std::thread service_;
  // Neither 0 nor -1, the results the tests expect, so a -start that never returned a value cannot
  // pass for one that did.
  int start_result_ = 12345;
};

// A command line the program does not understand prints the usage and exits 2; asking for help
// prints the same and exits 0.
TEST_F(ShellMainTest, UsageForMissingOrUnknownOptions) {
  struct Case {
    std::vector<std::u16string> args;
    int exit_code;
  };
  // Options match as whole words and without regard to case: "-startx" is unknown while "-HELP" is
  // help. A single dash or a slash introduces them, and "-set_bda" without its address counts as
  // not understood.
  const Case cases[] = {
      {{}, 2},          {{u"start"}, 2},   {{u"-"}, 2},     {{u"-unknown"}, 2},
      {{u"--stop"}, 2}, {{u"-set_bda"}, 2}, {{u"-startx"}, 2}, {{u""}, 2},
      {{u"-help"}, 0},  {{u"-h"}, 0},       {{u"/?"}, 0},     {{u"-HELP"}, 0},
  };
  for (const Case& c : cases) {
    console_.clear();
    const std::string what = c.args.empty() ? "(none)" : os::Utf16ToUtf8(c.args[0]);
    EXPECT_EQ(Run(c.args), c.exit_code) << what;
    EXPECT_EQ(Console(), kUsage) << what;
  }
  EXPECT_EQ(fake_.init_calls, 0);
}

TEST_F(ShellMainTest, ClientOptionsPrintAndSend) {
  using host::ControlOutcome;
  struct Case {
    std::vector<std::u16string> args;
    ControlOutcome outcome;
    const char* answer;
    const char* output;
    int exit_code;
    std::vector<std::string> commands;
    std::vector<int> levels;
  };
  // The auto-reconnect answer is inverted: "0" prints Enabled and "1" prints Disabled. The log
  // options send levels 3, 1 and 2 for -log, -nolog and -logerror, and print their line before the
  // outcome is known, so a failure adds a second line.
  const Case cases[] = {
      {{u"-stop"}, ControlOutcome::kAnswered, "0", "Stop process ...\n", 0, {"STOP_DUVAD_APP"}, {}},
      {{u"-disconnect_phone"}, ControlOutcome::kAnswered, "0", "", 0, {"DISCONNECT_PHONE"}, {}},
      {{u"-auto_reconnect"}, ControlOutcome::kAnswered, "1", "Disabled\n", 0,
       {"AUTO_RECONNECT_SETTING"}, {}},
      {{u"-Auto_Reconnect"}, ControlOutcome::kAnswered, "0", "Enabled\n", 0,
       {"AUTO_RECONNECT_SETTING"}, {}},
      {{u"-log"}, ControlOutcome::kAnswered, "0", "Enable log\n", 0, {}, {3}},
      {{u"-nolog"}, ControlOutcome::kAnswered, "0", "Disable log\n", 0, {}, {1}},
      {{u"-LOGERROR"}, ControlOutcome::kAnswered, "0", "Enable log error\n", 0, {}, {2}},
      // A command that did not reach the service, or got no answer, is a failure.
      {{u"/STOP"}, ControlOutcome::kNotRunning, "",
       "Stop process ...\nStop failed: Corvane is not running\n", 1, {"STOP_DUVAD_APP"}, {}},
      {{u"-stop"}, ControlOutcome::kNotTheService, "",
       "Stop process ...\nStop failed: the control pipe is served by another program than the "
       "running Corvane\n",
       1, {"STOP_DUVAD_APP"}, {}},
      {{u"-disconnect_phone"}, ControlOutcome::kBusy, "",
       "Disconnect phone failed: the control pipe stayed busy\n", 1, {"DISCONNECT_PHONE"}, {}},
      {{u"-auto_reconnect"}, ControlOutcome::kNoAnswer, "",
       "Auto reconnect query failed: Corvane did not answer\n", 1, {"AUTO_RECONNECT_SETTING"}, {}},
      {{u"-log"}, ControlOutcome::kNotRunning, "",
       "Enable log\nLog setting not sent: Corvane is not running (Logger.txt holds it for the next "
       "start)\n",
       1, {}, {3}},
      {{u"-nolog"}, ControlOutcome::kUnverified, "",
       "Disable log\nLog setting not sent: the control pipe's server could not be checked "
       "(Logger.txt holds it for the next start)\n",
       1, {}, {1}},
  };
  for (const Case& c : cases) {
    const std::string what = os::Utf16ToUtf8(c.args[0]) + " " + host::ControlFailureText(c.outcome);
    console_.clear();
    // One Fake serves all rows, so what the previous row recorded has to go before the next
    // comparison.
    fake_.commands.clear();
    fake_.log_levels.clear();
    fake_.command_outcome = c.outcome;
    fake_.command_answer = c.answer;
    EXPECT_EQ(Run(c.args), c.exit_code) << what;
    EXPECT_EQ(Console(), c.output) << what;
    EXPECT_EQ(fake_.commands, c.commands) << what;
    EXPECT_EQ(fake_.log_levels, c.levels) << what;
  }
}

TEST_F(ShellMainTest, StatusHandsTheTokenOn) {
  struct Case {
    std::vector<std::u16string> args;
    int token;
  };
  // The token is read like a C literal: "0x10" is 16, "010" is octal 8, "-5" keeps its sign, and
  // text that is no number gives 0. The word "-token" ignores case but needs the dash; with
  // "/token" the 7 is not used.
  const Case cases[] = {
      {{u"-status", u"-token", u"0x10"}, 16}, {{u"-status", u"-token"}, 0},
      {{u"-status", u"foo"}, 0},              {{u"-status", u"/token", u"7"}, 0},
      {{u"-status", u"-TOKEN", u"010"}, 8},   {{u"-status", u"-token", u"-5"}, -5},
      {{u"-status", u"-token", u"abc"}, 0},   {{u"-status"}, 0},
  };
  for (const Case& c : cases) {
    fake_.status_tokens.clear();
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_THAT(fake_.status_tokens, ElementsAre(c.token));
  }
  console_.clear();
  // The service's answer decides what is printed; the loop above ran with 0.
  fake_.running_answer = 1;
  Run({u"-status"});
  EXPECT_EQ(Console(), "Running\n");
}

TEST_F(ShellMainTest, SetBdaChecksTheAddressBeforeStartingTheStack) {
  struct Case {
    std::u16string address;
    const char* output;
    bool started;
  };
  // The first two addresses have 14 and 18 characters and fail the length check. The next two have
  // the right 17, so they get as far as the digit check; the accented letter counts as one
  // character there. Dashes are accepted in place of colons, as the last row shows.
  const Case cases[] = {
      {u"00:11:22:33:44", "Set bda error: wrong bad length. (expect 17)", false},
      {u"00:11:22:33:44:55:", "Set bda error: wrong bad length. (expect 17)", false},
      {u"00-11-22-33-44-GG", "Set bda error: invalid address (expect form AA:BB:CC:DD:EE:FF)",
       false},
      {u"00-11-22-33-44-\u00e95", "Set bda error: invalid address (expect form AA:BB:CC:DD:EE:FF)",
       false},
      {u"00-11-22-33-44-55", "Set bda done", true},
  };
  for (const Case& c : cases) {
    console_.clear();
    fake_.init_calls = 0;
    fake_.set_address.clear();
    // A started stack is taken down again, and its settle time needs the virtual clock to move,
    // hence RunAdvancing.
    EXPECT_EQ(RunAdvancing({u"-set_bda", c.address}), c.started ? 0 : 1);
    EXPECT_EQ(Console(), c.output);
    EXPECT_EQ(fake_.init_calls, c.started ? 1 : 0);
  }
  // Each row clears the recorded address, so this is what the last row, the one that started the
  // stack, handed over. The single deinit comes from that row too.
  EXPECT_THAT(fake_.set_address, ElementsAre(0x00, 0x11, 0x22, 0x33, 0x44, 0x55));
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_EQ(host::StackOnlyModeValue(), host::kStackOnlySetBda);

  // The controller refused the address (or never answered): the stack still goes down.
  console_.clear();
  fake_.set_address_result = 10;
  EXPECT_EQ(RunAdvancing({u"-set_bda", u"00:11:22:33:44:55"}), 1);
  EXPECT_EQ(Console(), "Set bda failed");
  // The counter runs on from the first part, so 2 means that the refused address led to one more
  // deinit.
  EXPECT_EQ(fake_.deinit_calls, 2);

  console_.clear();
  fake_.set_address_result = 0;
  // A stack that does not start prints the same text as a refused address; the exit code is 1 in
  // both cases.
  fake_.init_result = FALSE;
  EXPECT_EQ(RunAdvancing({u"-set_bda", u"00:11:22:33:44:55"}), 1);
  EXPECT_EQ(Console(), "Set bda failed");
}

TEST_F(ShellMainTest, GetBdaAndDumpNvRunTheStackBriefly) {
  EXPECT_EQ(RunAdvancing({u"-get_bda"}), 0);
  // Stack-only modes print no version.
  EXPECT_EQ(Console(), "BDA: 00:1A:7D:DA:71:13");
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_FALSE(host::StackRunning());

  console_.clear();
  EXPECT_EQ(RunAdvancing({u"-dump_nv"}), 0);
  EXPECT_EQ(fake_.dump_nv_calls, 1);
  EXPECT_EQ(fake_.deinit_calls, 2);
  EXPECT_EQ(Console(), "");

  fake_.init_result = FALSE;
  // A plain Run is enough here: a failed initialisation goes through no settle time, so nothing
  // waits for the clock.
  EXPECT_EQ(Run({u"-get_bda"}), 1);
  EXPECT_EQ(Run({u"-dump_nv"}), 1);
  // The two messages run together because they carry no line end and the console is not cleared
  // between the calls.
  EXPECT_EQ(Console(), "Get bda failedDump nv failed");
  EXPECT_EQ(fake_.dump_nv_calls, 1);
  // Each mode gave the instance lock back when it was done.
  EXPECT_EQ(host::TryInstanceLock(0), host::InstanceLock::kAcquired);
}

// Beside a running service the stack-only modes touch neither the controller nor the NV file.
TEST_F(ShellMainTest, StackOnlyModesRefuseWhileTheServiceRuns) {
  // FALSE means the lock was obtained and TRUE that it was refused. The lock also keeps out
  // further attempts from this same process, which lets the test play both sides.
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);  // the running service
  const std::pair<std::vector<std::u16string>, const char*> cases[] = {
      {{u"-get_bda"}, "Corvane is running: stop it before -get_bda\n"},
      {{u"-set_bda", u"00:11:22:33:44:55"}, "Corvane is running: stop it before -set_bda\n"},
      {{u"-dump_nv"}, "Corvane is running: stop it before -dump_nv\n"},
  };
  for (const auto& [args, output] : cases) {
    console_.clear();
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(Console(), output);
  }
  EXPECT_EQ(fake_.init_calls, 0);
  EXPECT_EQ(fake_.dump_nv_calls, 0);
  EXPECT_TRUE(fake_.set_address.empty());
  // The refusal comes before the mode is recorded, so no trace of the attempted option stays
  // behind.
  EXPECT_EQ(host::StackOnlyModeValue(), host::kStackOnlyNone);
}

TEST_F(ShellMainTest, StackStartFailuresLeaveNothingRunning) {
  struct Case {
    const char* what;
    int init_result;
    BOOLEAN device_up;
    bool zero_address;
    int deinit_calls;  // a stack that started is taken down again
  };
  // With no transport there is nothing to take down, so neither disable nor deinit is called. In
  // the other two rows initialisation worked and a later check failed, so both calls must follow
  // once each.
  const Case cases[] = {
      {"no transport", FALSE, TRUE, false, 0},
      {"device not up", TRUE, FALSE, false, 1},
      {"all-zero address", TRUE, TRUE, true, 1},
  };
  for (const Case& c : cases) {
    fake_.init_result = c.init_result;
    fake_.device_up = c.device_up;
    // The address is not restored afterwards, so this row has to stay the last.
    if (c.zero_address) std::memset(fake_.address, 0, BD_ADDR_LEN);
    fake_.deinit_calls = fake_.disable_calls = fake_.app_start_calls = 0;
    // Run through Advancing because the rows that take the stack down again wait out its settle
    // time.
    EXPECT_EQ(Advancing([] { return ROVudavazInit(); }), -1) << c.what;
    EXPECT_EQ(fake_.deinit_calls, c.deinit_calls) << c.what;
    EXPECT_EQ(fake_.disable_calls, c.deinit_calls) << c.what;
    EXPECT_EQ(fake_.app_start_calls, 0) << c.what;
    EXPECT_FALSE(host::StackRunning()) << c.what;
    EXPECT_FALSE(host::StackInitialised()) << c.what;
    EXPECT_EQ(host::StackStatus(), 0) << c.what;
    EXPECT_EQ(host::TransportVendorId(), 0u) << c.what;
    // The application may have been told that the stack is up in between; what counts is that the
    // last word it got is FALSE.
    EXPECT_EQ(fake_.stack_up.back(), FALSE) << c.what;
  }
  EXPECT_THAT(ServiceLogText(), HasSubstr("[ERR] Error initializing the BT device."));
}

TEST_F(ShellMainTest, StackStartSuccessRecordsTheBox) {
  // An empty file will do: the test needs it to exist, not to hold settings.
  WriteFile(exe_ / "btui_cfg.txt", "");
  EXPECT_EQ(ROVudavazInit(), 0);
  EXPECT_TRUE(host::StackRunning());
  EXPECT_TRUE(host::StackInitialised());
  EXPECT_EQ(host::StackStatus(), 1);
  EXPECT_EQ(host::RunningBoxId(), "001A7DDA7113");
  EXPECT_EQ(host::TransportVendorId(), 0xD02Eu);
  EXPECT_EQ(host::TransportProductId(), 0x2009u);
  EXPECT_EQ(fake_.app_start_calls, 1);
  EXPECT_EQ(fake_.config_folder, host::ExecutableFolder());
  EXPECT_EQ(fake_.config_name, "btui_cfg.txt");
  // The service prints its version at start-up (nothing when the program has no version
  // resource, as this test program under Windows).
  EXPECT_TRUE(std::regex_match(Console(), std::regex(R"((\d+\.\d+\.\d+\.\d+)?\n)"))) << Console();
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("BT Manager init 1 phase DONE. VID=53294, PID=8201\n"));
  EXPECT_THAT(log, HasSubstr("BT LOCAL NAME >>>>>>>> 'Kova box'\n"));
  // The file was found, so the complaint about a missing btui_cfg file must not appear.
  EXPECT_THAT(log, Not(HasSubstr("btui_cfg")));
}

TEST_F(ShellMainTest, MissingConfigFileHandsAnEmptyLocation) {
  // A marker, so that the empty folder expected below proves that the call was made and not
  // skipped.
  fake_.config_folder = "unset";
  EXPECT_EQ(ROVudavazInit(), 0);
  EXPECT_EQ(fake_.config_folder, "");
  EXPECT_EQ(fake_.config_name, "");
  EXPECT_THAT(ServiceLogText(), HasSubstr("[ERR] Open btui_cfg file.\n"));
}

TEST_F(ShellMainTest, CloseThreadAndResetStopsOnlyAnInitialisedStack) {
  // With no stack initialised this returns at once, so it can run on the test thread without
  // anyone moving the clock.
  CloseThreadAndReset();
  EXPECT_EQ(fake_.deinit_servers_calls, 0);
  EXPECT_EQ(fake_.deinit_calls, 0);

  ASSERT_EQ(ROVudavazInit(), 0);
  // This time the call blocks in the settle time, so it needs its own thread while the test thread
  // advances the clock.
  std::thread stopper([] { CloseThreadAndReset(); });
  clock_.AwaitWaiters(1);  // the settle time after the disable
  clock_.Advance(500);
  stopper.join();
  EXPECT_EQ(fake_.deinit_servers_calls, 1);
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_FALSE(host::StackInitialised());
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("CloseThreadAndReset - No need to de-initial BT\n"));
  EXPECT_THAT(log, HasSubstr("CloseThreadAndReset - Need to de-initialize BT\n"));
  EXPECT_THAT(log, HasSubstr("DisableBluetooth done\n"));
  EXPECT_THAT(log, HasSubstr("CloseThreadAndReset - done\n"));
}

TEST_F(ShellMainTest, RemovalOfTheBoxRequestsTheStop) {
  struct Case {
    std::u16string path;
    bool after_start;
    bool stop;
  };
  // Vendor and product id must both match, in either case of the letters. PID_2008 and VID_1234
  // each differ in one id and are ignored, as is a path that carries no ids.
  const Case cases[] = {
      {u"\\\\?\\USB#VID_D02E&PID_2009#5&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true,
       true},
      {u"\\\\?\\usb#vid_d02e&pid_2009#abc", true, true},
      {u"\\\\?\\USB#VID_D02E&PID_2008#abc", true, false},
      {u"\\\\?\\USB#VID_1234&PID_2009#abc", true, false},
      {u"\\\\?\\HID#something", true, false},
      {u"\\\\?\\USB#VID_D02E&PID_2009#abc", false, false},  // before the stack started
  };
  for (const Case& c : cases) {
    // Puts the host back to "not started" for each row. The log is not reset, so the checks after
    // the loop see the lines of all rows.
    host::ResetServiceHostForTest();
    fake_.commands.clear();
    if (c.after_start) {
      ASSERT_EQ(ROVudavazInit(), 0);
    }
    os::WindowEvent event;
    event.kind = os::WindowEvent::Kind::kDeviceRemoval;
    event.device_path = c.path;
    DevNotifWndProc(event);
    if (c.stop) {
      EXPECT_THAT(fake_.commands, ElementsAre("STOP_DUVAD_APP")) << os::Utf16ToUtf8(c.path);
      // FakeCommand merely records the command, so it is the removal handler itself that marks the
      // stack as no longer running.
      EXPECT_FALSE(host::StackRunning());
    } else {
      EXPECT_TRUE(fake_.commands.empty()) << os::Utf16ToUtf8(c.path);
      EXPECT_EQ(host::StackRunning(), c.after_start);
    }
  }
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("OnDeviceRemoveComplete, De-Init BT Manager SUCCESS!\n"));
  EXPECT_THAT(log, HasSubstr("OnDeviceRemoveComplete, not Kova quarvel, ignore!\n"));

  // The ids are settings.
  ASSERT_EQ(ROVudavazInit(), 0);
  host::SetConnectionBoxIds({0x1234, 0x5678});
  // The path needs no leading backslashes: the ids are found inside the text.
  EXPECT_TRUE(CheckQuarvelRemoval(u"USB#VID_1234&PID_5678#x"));
  // Hands back a default-built value so that the test's ids do not stay in force.
  host::SetConnectionBoxIds({});
}

TEST_F(ShellMainTest, EndOfSessionStopsAndEndsAtOnce) {
  ASSERT_EQ(ROVudavazInit(), 0);
  os::WindowEvent event;
  event.kind = os::WindowEvent::Kind::kQueryEndSession;
  // The handler runs the whole stop before it returns and so blocks in the settle time; it can be
  // joined because FakeExit returns.
  std::thread session([&] { DevNotifWndProc(event); });
  clock_.AwaitWaiters(1);
  clock_.Advance(500);
  session.join();
  EXPECT_EQ(fake_.deinit_servers_calls, 1);
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_THAT(fake_.exits, ElementsAre(0));
}

TEST_F(ShellMainTest, InstanceLockFileNamesTheProcess) {
  EXPECT_EQ(AcquireInstanceLock(1), FALSE);
  const std::string text = ReadFile(temp_ / "corvane_lock.txt");
  // MatchesRegex has to match the whole text. The dots leave the date and time open but fix their
  // layout.
  EXPECT_THAT(text, ::testing::MatchesRegex("Process: " + std::to_string(os::ProcessId()) +
                                            " \\(... .. .... ..:..:..\\)"));
  // Held now: a probe and a second holder are refused.
  EXPECT_EQ(host::TryInstanceLock(0), host::InstanceLock::kHeldByOther);
  EXPECT_EQ(AcquireInstanceLock(1), TRUE);
}

TEST_F(ShellMainTest, SecondStartEndsQuietlyAfterOneSecond) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);  // the running instance
  std::string before = ServiceLogText();
  StartService();
  clock_.AwaitWaiters(1);
  const uint64_t t0 = clock_.NowMs();
  // The second -start waits for one retry of the lock. Stopping at 999 ms and then adding 1 ms
  // pins the wait from both sides: it neither ends early nor runs over.
  EXPECT_EQ(clock_.NextDeadline(), t0 + 1000);  // the retry's wait, as asked for
  clock_.Advance(999);
  EXPECT_EQ(clock_.Waiters(), 1);  // still waiting for the retry
  clock_.Advance(1);
  FinishService();  // moves no time when the retry came at one second
  EXPECT_EQ(clock_.NowMs() - t0, 1000u);
  EXPECT_EQ(start_result_, 0);
  EXPECT_EQ(Console(), "");
  // The log file belongs to the running instance, so the second start must not add a line to it.
  EXPECT_EQ(ServiceLogText(), before);
  EXPECT_EQ(fake_.init_calls, 0);
}

TEST_F(ShellMainTest, StartFailsWhenTheLockFileCannotBeMade) {
  host::SetTempFolderForTest((root_ / "no" / "such" / "folder").string());
  // A plain Run returns although nobody moves the clock, so a lock file that cannot be made fails
  // at once and is not retried as a held lock is.
  EXPECT_EQ(Run({u"-start"}), -1);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(fake_.init_calls, 0);
  EXPECT_THAT(ServiceLogText(), HasSubstr("[ERR] corvane is unable to lock file (occupy=1, errno="));
}

TEST_F(ShellMainTest, StartFailsWhenTheStackDoesNotComeUp) {
  fake_.device_up = FALSE;
  // The device check fails after initialisation, so the stack is taken down again and its settle
  // time needs the clock to move.
  EXPECT_EQ(RunAdvancing({u"-start"}), -1);
  EXPECT_FALSE(host::ServerThreadsStarted());
  EXPECT_THAT(ServiceLogText(), HasSubstr("[ERR] ROVudavazInit Init BT FAIL.\n"));
}

class ShellLifecycleTest : public ShellMainTest {
 protected:
  void SetUp() override {
    ShellMainTest::SetUp();
    static std::atomic<int> counter{0};
    // The process id and the counter keep the pipe name unique, so test programs running side by
    // side and successive tests do not meet on one pipe.
    fake_.pipe_name = "\\\\.\\pipe\\CorvaneShellTest_" + std::to_string(os::ProcessId()) + "_" +
                      std::to_string(counter++);
    os::PipeServerOptions options;
    options.name = fake_.pipe_name;
    uint32_t error = 0;
    control_server_ = os::PipeServer::Create(options, &error);
    ASSERT_NE(control_server_, nullptr) << error;
    g_control_server = &control_server_;
    // Registering replaces just the members that are set. The fakes from the base SetUp stay in
    // force for the rest, which is why the tests can still count DeinitServers calls.
    host::ServiceSeam services;
    services.ControlCommand = PipeCommand;
    services.StartServerThreads = StartStandInControlThread;
    host::RegisterServiceSeam(services);
  }
  void TearDown() override {
    // Null when Create failed, since gtest still runs TearDown after a failed assertion in SetUp.
    if (control_server_) control_server_->Close();
    ShellMainTest::TearDown();
    g_control_server = nullptr;
  }
  std::unique_ptr<os::PipeServer> control_server_;
};

TEST_F(ShellLifecycleTest, StopCommandEndsTheLoopAndTheServiceQuits) {
  StartService();
  AwaitRunning();
  // Returns without any clock movement, because the control thread answers before it starts the
  // stop.
  EXPECT_EQ(Run({u"-stop"}), 0);
  FinishStoppedService();

  EXPECT_EQ(start_result_, 0);
  EXPECT_EQ(fake_.deinit_servers_calls, 1);
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_TRUE(fake_.system_commands.empty());
  EXPECT_EQ(GetLogMode(), host::kLogModeOff);
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("CloseThreadAndReset - done\n"));
  EXPECT_THAT(log, Not(HasSubstr("Kill")));
  // Equal first and last positions mean the line occurs at most once. Both would also be equal if
  // it were missing, so the next check is needed as well.
  EXPECT_EQ(log.find("Quit Corvane\n"), log.rfind("Quit Corvane\n"));
  EXPECT_THAT(log, HasSubstr("Quit Corvane\n"));
}

TEST_F(ShellLifecycleTest, RemovalOfTheBoxStopsTheRunningService) {
  StartService();
  AwaitRunning();
  os::WindowEvent event;
  event.kind = os::WindowEvent::Kind::kDeviceRemoval;
  event.device_path = u"\\\\?\\USB#VID_D02E&PID_2009#5&1a2b3c&0&1";
  // The event comes from a thread other than the service's, and the join ends before the clock is
  // moved. ASSERT_TRUE leaves just the lambda, so a failed delivery is recorded and the test goes
  // on.
  std::thread deliver([&] { ASSERT_TRUE(host::DeliverWindowEventForTest(event)); });
  deliver.join();
  FinishStoppedService();
  EXPECT_EQ(start_result_, 0);
  EXPECT_THAT(fake_.commands, ElementsAre("STOP_DUVAD_APP"));
  EXPECT_EQ(fake_.deinit_calls, 1);
  EXPECT_THAT(ServiceLogText(),
              HasSubstr("OnDeviceRemoveComplete, De-Init BT Manager SUCCESS!\n"));
  EXPECT_THAT(ServiceLogText(), Not(HasSubstr("Kill")));
}

// A transport that lost its device reports it from its own thread: the main thread then stops
// the service as for a removed box, also when the report came before the main thread was known.
class ShellControllerLossTest : public ShellLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShellControllerLossTest, LostControllerStopsTheServiceAsARemovedBox) {
  const bool before_main_loop = GetParam();
  if (before_main_loop) {
    // Joined before the service starts, so the report is complete while there is no main thread to
    // tell. It has to be kept until the loop runs.
    std::thread reader([] { host::OnControllerLost(1167); });
    reader.join();
  }
  StartService();
  AwaitRunning();
  if (!before_main_loop) {
    std::thread reader([] { host::OnControllerLost(1167); });
    reader.join();
  }
  FinishStoppedService();
  EXPECT_EQ(start_result_, 0);
  // Exactly one stop command: the loss takes the same path as a removed box and is not acted on
  // twice.
  EXPECT_THAT(fake_.commands, ElementsAre("STOP_DUVAD_APP"));
  EXPECT_EQ(fake_.deinit_calls, 1);
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("[ERR] Connection box lost: its driver failed a read with error 1167\n"));
  EXPECT_THAT(log, HasSubstr("[ERR] Get Kova Quarvel device plug out, try to deinit BT Maganger\n"));
  EXPECT_THAT(log, Not(HasSubstr("Kill")));
}

INSTANTIATE_TEST_SUITE_P(ReportedWhen, ShellControllerLossTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BeforeTheMainLoop" : "WhileRunning";
                         });

TEST_F(ShellLifecycleTest, MissingControlThreadEndsInTheSelfKill) {
  host::ServiceSeam services;
  // Reports success although no thread runs, so the service enters its loop as usual and notices
  // the lack only when it quits.
  services.StartServerThreads = [] { return 0; };  // the control thread never started
  host::RegisterServiceSeam(services);
  StartService();
  AwaitRunning();
  // Posted directly, because the control thread that normally does it after a stop command is
  // absent.
  ASSERT_TRUE(host::PostServiceQuit());
  FinishService();

  EXPECT_EQ(start_result_, 0);
  const std::string kill = "TASKKILL /F /PID " + std::to_string(os::ProcessId());
  // The fake does not end the process, so the service goes through all three attempts and then
  // still logs its quit and returns 0.
  EXPECT_THAT(fake_.system_commands, ElementsAre(kill, kill, kill));
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("Close thread timeout: hBsFotaServerThread\n"));
  const size_t k1 = log.find("Kill Corvane #1\n");
  const size_t k3 = log.find("Kill Corvane #3\n");
  ASSERT_NE(k1, std::string::npos);
  ASSERT_NE(k3, std::string::npos);
  EXPECT_LT(k1, k3);
  EXPECT_GT(log.find("Quit Corvane\n"), k3);
  // Three waits of ten seconds.
  EXPECT_GE(clock_.NowMs(), 30000u);
  ASSERT_EQ(fake_.system_command_ms.size(), 3u);
  // Two gaps between three kills show two of the waits; the third follows the last kill.
  EXPECT_EQ(fake_.system_command_ms[1] - fake_.system_command_ms[0], 10000u);
  EXPECT_EQ(fake_.system_command_ms[2] - fake_.system_command_ms[1], 10000u);
}

// A stop whose steps the test releases one by one while virtual time runs on, as a loaded
// machine stretches them; each step is a point the control thread waits at without a deadline,
// idle for the clock, so the main thread's wait is all that time passes for meanwhile.
struct StopSteps {
  os::VirtualClock* clock = nullptr;
  os::Mutex mu;
  os::CondVar cv;
  // `reached` counts the steps entered and `released` those let go. Because they are counters and
  // not flags, a release given before its step is reached is not lost.
  int reached = 0;
  int released = 0;
  int server_steps = 0;
  bool server_join_timed_out = false;
  uint64_t saved_ms = 0;

  // Each call takes the next number and blocks until that many releases were given: the third call
  // waits for `released` to be 3. The notify wakes a test thread in AwaitReached.
  void Pass() {
    std::unique_lock<os::Mutex> lock(mu);
    const int step = ++reached;
    cv.notify_all();
    // Waiting through the clock counts this thread as idle, so AwaitQuiet can return while the
    // step is held. A plain cv.wait would look like a thread still at work.
    clock->Wait(lock, cv, [&] { return released >= step; });
  }
  void AwaitReached(int step) {
    // A plain wait is right here, as the test thread is not a participant of the clock.
    std::unique_lock<os::Mutex> lock(mu);
    cv.wait(lock, [&] { return reached >= step; });
  }
  void Release() {
    std::lock_guard<os::Mutex> lock(mu);
    ++released;
    clock->Wake(cv);
  }
};
StopSteps* g_steps = nullptr;

// Each step stands for a server join that took long; a step that the test holds is one that does
// not end at all.
void SteppedDeinitServers() {
  for (int i = 0; i < g_steps->server_steps; ++i) {
    g_steps->Pass();
    // Progress is noted after the step was let go, so a held step shows none and the main thread's
    // wait can run out.
    host::NoteStopProgress();
  }
  if (g_steps->server_join_timed_out) host::SetJoinTimedOut();
}
// The stack's tasks ending and the NV store being saved.
int SteppedStackDeinit() {
  g_steps->Pass();
  // Taken after the release, so it is the time at which the save ended, the earliest moment a kill
  // may come.
  g_steps->saved_ms = os::GetClock().NowMs();
  return 0;
}

class SlowStopTest : public ShellLifecycleTest {
 protected:
  void SetUp() override {
    ShellLifecycleTest::SetUp();
    steps_.clock = &clock_;
    g_steps = &steps_;
    // These replace two of the fakes registered by the base classes, so deinit_servers_calls and
    // deinit_calls stay 0 in these tests.
    host::ServiceSeam services;
    services.DeinitServers = SteppedDeinitServers;
    host::RegisterServiceSeam(services);
    host::StackSeam stack;
    stack.BTA_DeInitializeBluetooth = SteppedStackDeinit;
    host::RegisterStackSeam(stack);
  }
  void TearDown() override {
    ShellLifecycleTest::TearDown();
    g_steps = nullptr;
  }
  uint64_t Stop() {
    StartService();
    AwaitRunning();
    // Read before the stop is sent. Neither the start nor the command moves the clock, so this is
    // also when the main thread's wait begins.
    const uint64_t t0 = clock_.NowMs();
    EXPECT_EQ(Run({u"-stop"}), 0);
    return t0;
  }
  StopSteps steps_;
};

class SlowStopOutcomeTest : public SlowStopTest, public ::testing::WithParamInterface<bool> {};

// Server joins that each take most of the main thread's wait, then a save that takes several
// waits: the main thread waits it all out. Only a join that timed out (the parameter) ends in the
// self-kill, and then only after the save.
TEST_P(SlowStopOutcomeTest, MainThreadWaitsForAStopThatProgressesAndNeverKillsBeforeTheSave) {
  const bool server_join_timed_out = GetParam();
  steps_.server_steps = 4;
  steps_.server_join_timed_out = server_join_timed_out;
  const uint64_t t0 = Stop();

  // Four steps take 12000 ms, far more than a single wait of 3500 ms. The service therefore
  // survives only if each noted step starts the wait anew.
  constexpr uint64_t kStepMs = 3000;  // less than one wait of the main thread, 4 steps more
  for (int i = 1; i <= steps_.server_steps; ++i) {
    steps_.AwaitReached(i);
    // The step being reached is not enough: the main thread must be back in its wait before time
    // moves, or the 3000 ms would not count against the wait meant.
    clock_.AwaitQuiet();
    clock_.Advance(kStepMs);
    steps_.Release();
  }
  clock_.AwaitQuiet();  // in the settle time after the disable
  clock_.Advance(500);
  // The save calls Pass after the four server steps and so gets number 5.
  steps_.AwaitReached(steps_.server_steps + 1);  // inside the save
  for (int i = 0; i < 4; ++i) {
    clock_.AwaitQuiet();
    // Four full waits, 14000 ms, pass with no progress noted. Outside the save one of them would
    // be enough for the self-kill.
    clock_.Advance(3500);
  }
  clock_.AwaitQuiet();
  {
    std::lock_guard<os::Mutex> lock(fake_.mu);
    EXPECT_TRUE(fake_.system_commands.empty());
  }
  EXPECT_THAT(ServiceLogText(), Not(HasSubstr("hBsFotaServerThread")));
  steps_.Release();
  FinishService();

  EXPECT_EQ(start_result_, 0);
  // 12000 + 500 + 14000 = 26500 ms at least between the stop command and the end of the save.
  EXPECT_GE(steps_.saved_ms - t0, 4 * kStepMs + 500 + 4 * 3500);
  const std::string log = ServiceLogText();
  EXPECT_THAT(log, HasSubstr("CloseThreadAndReset - done\n"));
  // Holds for both parameters: the control thread did end in time, so a self-kill here comes from
  // the join marked as timed out and not from this wait.
  EXPECT_THAT(log, Not(HasSubstr("Close thread timeout: hBsFotaServerThread")));
  if (server_join_timed_out) {
    ASSERT_EQ(fake_.system_command_ms.size(), 3u);
    EXPECT_GE(fake_.system_command_ms[0], steps_.saved_ms);
    EXPECT_LT(log.find("DeInitializeBluetooth done\n"), log.find("Kill Corvane #1\n"));
  } else {
    EXPECT_TRUE(fake_.system_commands.empty());
    EXPECT_THAT(log, Not(HasSubstr("Kill")));
  }
}
INSTANTIATE_TEST_SUITE_P(JoinTimedOut, SlowStopOutcomeTest, ::testing::Bool());

// A stop that stands still for a whole wait outside the save is given up, as before.
TEST_F(SlowStopTest, StopThatStandsStillEndsInTheSelfKill) {
  steps_.server_steps = 1;
  const uint64_t t0 = Stop();
  steps_.AwaitReached(1);
  clock_.AwaitQuiet();
  // Exactly one wait of the main thread, while the first step is held and no progress is noted.
  clock_.Advance(3500);
  clock_.AwaitQuiet();  // in the first wait after the kill
  {
    std::lock_guard<os::Mutex> lock(fake_.mu);
    // One entry at exactly this time: the kill came neither before the wait was over nor twice.
    EXPECT_EQ(fake_.system_command_ms, (std::vector<uint64_t>{t0 + 3500}));
  }
  steps_.Release();  // the server step
  // Given ahead of time: `released` becomes 2, so the save, which is step 2, does not block when
  // it gets there.
  steps_.Release();  // the save
  FinishService();
  EXPECT_EQ(start_result_, 0);
  EXPECT_THAT(ServiceLogText(), HasSubstr("Close thread timeout: hBsFotaServerThread\n"));
  // Once given up, the stop is not taken back: the remaining two attempts follow although the held
  // steps have been let go.
  EXPECT_EQ(fake_.system_commands.size(), 3u);
}

}  // namespace
}  // namespace host_test
