// The minimal control pipe: its command logic, and the pipe loop with the command-line client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/service_host.h"
#include "host/service_log.h"
#include "host/service_seam.h"
#include "host/stack_seam.h"
#include "orchestration/cli_client.h"
#include "orchestration/control_pipe.h"
#include "os/fs.h"
#include "os/lock_file.h"
#include "os/pipe.h"
#include "tests/host/queues_fixture.h"

namespace {

struct Phone {
  std::atomic<int> disconnects{0};
  std::atomic<int> link_up_polls{0};  // answers "up" this many more times
  std::atomic<int> pm_stops{0};
  std::atomic<bool> reconnect_disabled{false};
  std::atomic<int> close_from_pc{0};
  std::atomic<int> diag{-1};          // last diagnostics switch, -1 none
  std::string calls;                  // the order of the stop's calls: C(lose from PC), D(isconnect), U(p poll)
  std::string firmware_value;         // the value the firmware row was handed
  int indexed{0};                     // the last index asked, times 1 for MCU / -1 for BLE
  int upgraded{0};                    // the stations the upgrade of the list upgrades
};
Phone* g_phone = nullptr;

void Disconnect() {
  ++g_phone->disconnects;
  g_phone->calls += 'D';
}
BOOLEAN LinkUp() {
  g_phone->calls += 'U';
  return g_phone->link_up_polls.fetch_sub(1) > 0 ? TRUE : FALSE;
}
void StopPm() { ++g_phone->pm_stops; }
BOOLEAN ReconnectDisabled() { return g_phone->reconnect_disabled.load() ? TRUE : FALSE; }
void CloseFromPc() {
  ++g_phone->close_from_pc;
  g_phone->calls += 'C';
}
void Diag(BOOLEAN on) {
  g_phone->diag = on ? 1 : 0;
  g_phone->calls += 'G';
}
std::string Firmware(const std::string& value) {
  g_phone->firmware_value = value;
  g_phone->calls += 'F';
  return "1.07";
}
std::string Indexed(BOOLEAN mcu, int index) {
  g_phone->indexed = mcu ? index : -index;
  g_phone->calls += 'I';
  return mcu ? "12" : "34";
}
int UpgradeAll(std::string* upgraded) {
  for (int i = 0; i < g_phone->upgraded; ++i) *upgraded += i == 0 ? "(00:11:22:33:44:55)" : "(66:77:88:99:AA:BB)";
  g_phone->calls += 'P';
  return g_phone->upgraded;
}
// B while a row holds the progress busy, b when it gives it back.
void Busy(BOOLEAN busy) { g_phone->calls += busy ? 'B' : 'b'; }
// Two devices found by the search.
void Scan(UINT8* block) {
  if (g_phone != nullptr) g_phone->calls += 'S';
  for (int i = 0; i < 2; ++i) {
    UINT8* entry = block + i * host::kControlScanEntryBytes;
    entry[0] = 2;
    std::memcpy(entry + host::kControlScanAddrOffset, i == 0 ? "{00:11:22:33:44:55}" : "{66:77:88:99:aa:bb}", 19);
    std::memcpy(entry + host::kControlScanNameOffset, i == 0 ? "one" : "two", 3);
  }
}

char g_name[] = "Corvane box";
UINT8 LocalName(char** name) {
  *name = g_name;
  g_phone->calls += 'N';
  return 0;
}
void LocalAddr(BD_ADDR addr) {
  g_phone->calls += 'A';
  const BD_ADDR a = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::memcpy(addr, a, BD_ADDR_LEN);
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// The 4-byte little-endian length of `text`.
std::string LengthOf(const std::string& text) {
  const size_t n = text.size();
  return Bytes({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF), 0, 0});
}
std::string Framed(const std::string& text) { return LengthOf(text) + text; }

class ControlPipeTest : public host_test::QueuesFixture {
 protected:
  void SetUp() override {
    QueuesFixture::SetUp();
    host::ResetControlPipeForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    g_phone = &phone_;
    host::ControlPipeSeam seam;
    seam.DisconnectPhone = Disconnect;
    seam.HfpLinkUp = LinkUp;
    seam.StopPowerManagementWorker = StopPm;
    seam.AutoReconnectDisabled = ReconnectDisabled;
    seam.SetCloseFromPc = CloseFromPc;
    seam.SetLocalDiag = Diag;
    seam.FirmwareCommand = Firmware;
    seam.IndexedVersion = Indexed;
    seam.LocalDeviceScan = Scan;
    seam.UpgradeAll = UpgradeAll;
    seam.SetBusy = Busy;
    host::RegisterControlPipeSeam(seam);
    host::StackSeam stack;
    stack.BTM_ReadLocalDeviceName = LocalName;
    stack.BTM_GetLocalDeviceAddr = LocalAddr;
    host::RegisterStackSeam(stack);
  }
  void TearDown() override {
    StopServer();
    host::ResetControlPipeForTest();
    host::ResetServiceHostForTest();
    host::ResetSeamsForTest();
    QueuesFixture::TearDown();
  }
  host::ControlReply Handle(const std::string& request) {
    return host::HandleControlCommand(reinterpret_cast<const uint8_t*>(request.data()),
                                      request.size());
  }
  void StartServer() {
    server_ = std::thread(host::BsUpdateMain);
    ASSERT_TRUE(host_test::Eventually(
        [] { return os::WaitForPipe(host::kControlPipeName, 1) != os::PipeStatus::kNotFound; }));
  }
  void StopServer() {
    if (!server_.joinable()) return;
    host::StopControlPipe();
    server_.join();
  }
  std::string LoggerTxt() { return host_test::ReadWholeFile(exe_ / "Logger.txt"); }

  Phone phone_;
  std::thread server_;
};

using Messages = std::vector<std::string>;
const std::string kAck("0\0", 2);
const std::string kExitOk = "CMD=EXIT;RETURN_VALUE=SUCCESS;";

// Every row, both framings, the serial echo and the bad forms: request bytes -> the messages the
// client gets.
TEST_F(ControlPipeTest, AnswersEachRequest) {
  std::string scan_block(host::kControlScanBlockBytes, '\0');
  Scan(reinterpret_cast<UINT8*>(scan_block.data()));
  const std::string error = "SOURCE=BASE_STATION;CMD=;RETURN_VALUE=ERROR;";
  struct Case {
    std::string request;
    Messages messages;
  };
  const Case cases[] = {
      {"CMD=EXIT;", {"CMD=EXIT;RETURN_VALUE=SUCCESS;"}},
      {Framed("CMD=EXIT;"), {Bytes({30, 0, 0, 0}), kExitOk}},
      {"CMD=EXIT;SERIAL_NO=42;", {"CMD=EXIT;RETURN_VALUE=SUCCESS;SERIAL_NO=42;"}},
      {"CMD=EXIT;SERIAL_NO=;", {"CMD=EXIT;RETURN_VALUE=SUCCESS;"}},
      {"CMD=EXITX;", {"CMD=EXITX;RETURN_VALUE=UNKNOWN_CMD;"}},
      {"CMD=BASE_STATION_UPGRADE;", {"CMD=BASE_STATION_UPGRADE;RETURN_VALUE=FAILED;"}},
      {"CMD=BASE_STATION_UPGRADEX;", {"CMD=BASE_STATION_UPGRADEX;RETURN_VALUE=UNKNOWN_CMD;"}},
      {"CMD=BASE_STATION_BS_BLE_VERSION 0A1B2C3D;", {"1.07"}},
      {"CMD=BASE_STATION_BS_MCU_FOTA 0A1B2C3D C:\\fw.bin;SERIAL_NO=3;", {"1.07SERIAL_NO=3;"}},
      {"CMD=DISCONNECT_PHONE;", {"0"}},
      {"CMD=AUTO_RECONNECT_SETTING;", {"0"}},
      {"CMD=LOCAL_START_DIAG;", {"ok"}},
      {"CMD=LOCAL_DEVICE_NAME;", {"Corvane box"}},
      {"CMD=LOCAL_DEVICE_NAMEX;", {"Corvane box"}},
      {"CMD=LOCAL_DEVICE_ADDR;SERIAL_NO=42;", {"AA:BB:CC:DD:EE:FFSERIAL_NO=42;"}},
      {Framed("CMD=LOCAL_DEVICE_ADDR;SERIAL_NO=42;"),
       {Bytes({0x1E, 0, 0, 0}), "AA:BB:CC:DD:EE:FFSERIAL_NO=42;"}},
      {"CMD=LOCAL_DEVICE_SCAN;", {scan_block, "CMD=LOCAL_DEVICE_SCAN;"}},
      {Framed("CMD=LOCAL_DEVICE_SCAN;"),
       {scan_block, LengthOf("CMD=LOCAL_DEVICE_SCAN;"), "CMD=LOCAL_DEVICE_SCAN;"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER 07;", {"12"}},
      {"CMD=LOCAL_DEVICE_CONNBS_BLEVER 32;", {"34"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER 00;", {"0"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER 33;", {"0"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER 7;", {"0"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER -1;", {"0"}},
      {"CMD=LOCAL_DEVICE_CONNBS_MCUVER;", {"0"}},
      {"CMD=LOCAL_DEVICE_CONNBS_BLEVERx1;", {"0"}},
      {"CMD=STOP_DUVAD_APP;SERIAL_NO=1;", {kAck}},
      {Framed("CMD=STOP_DUVAD_APP"), {kAck}},
      {"CMD=ENABLE_DUVAD_APP_LOG;", {kAck, "CMD=ENABLE_DUVAD_APP_LOG;"}},
      {Framed("CMD=DISABLE_DUVAD_APP_LOG;SERIAL_NO=9;"),
       {kAck, LengthOf("CMD=DISABLE_DUVAD_APP_LOG;SERIAL_NO=9;"), "CMD=DISABLE_DUVAD_APP_LOG;SERIAL_NO=9;"}},
      {"CMD=NO_SUCH_THING;", {"CMD=NO_SUCH_THING;RETURN_VALUE=UNKNOWN_CMD;"}},
      {"SERIAL_NO=7;", {error + "SERIAL_NO=7;"}},
      {"CMD=;", {error}},
      {"CM", {error}},
      {Framed("SERIAL_NO=7;"), {LengthOf(error + "SERIAL_NO=7;"), error + "SERIAL_NO=7;"}},
      // The announced length must have arrived and fit the request buffer.
      {Bytes({10, 0, 0, 0}) + "CMD=EXIT;", {LengthOf(error), error}},
      {Bytes({0xFD, 0x03, 0, 0}) + "CMD=EXIT;" + std::string(1011, ' '), {error}},
      {Bytes({0xFC, 0x03, 0, 0}) + "CMD=EXIT;" + std::string(1011, ' '),
       {Bytes({30, 0, 0, 0}), kExitOk}},
      {Bytes({9, 0, 0, 0}) + "CMD=EXIT;SERIAL_NO=5;", {Bytes({30, 0, 0, 0}), kExitOk}},
      // Above the limit it is no length but text without "CMD=" in front: answered as text.
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "CMD=EXIT;", {error}},
      {Bytes({0, 0, 0, 0}), {LengthOf(error), error}},
      // The text ends at its first zero.
      {std::string("CMD=EXIT;\0SERIAL_NO=5;", 22), {"CMD=EXIT;RETURN_VALUE=SUCCESS;"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Handle(c.request).messages, c.messages) << EscapeControlChars(c.request);
  }
  EXPECT_EQ(phone_.firmware_value, "BASE_STATION_BS_MCU_FOTA 0A1B2C3D C:\\fw.bin");
}

TEST_F(ControlPipeTest, RowsCallTheirServices) {
  EXPECT_FALSE(Handle("CMD=DISCONNECT_PHONE;").stop_service);
  EXPECT_EQ(phone_.disconnects.load(), 1);
  EXPECT_EQ(phone_.close_from_pc.load(), 0);  // only the stop marks the close as the PC's
  phone_.reconnect_disabled = true;
  EXPECT_EQ(Handle("CMD=AUTO_RECONNECT_SETTING;").messages, Messages{"1"});
  Handle("CMD=LOCAL_START_DIAG;");
  EXPECT_EQ(phone_.diag.load(), 1);
  Handle("CMD=LOCAL_STOP_DIAG;");
  EXPECT_EQ(phone_.diag.load(), 0);
  Handle("CMD=LOCAL_DEVICE_CONNBS_MCUVER 05;");
  EXPECT_EQ(phone_.indexed, 5);
  Handle("CMD=LOCAL_DEVICE_CONNBS_BLEVER 31;");
  EXPECT_EQ(phone_.indexed, -31);
  // The stop: the close is the PC's, then the disconnect, then the wait for the link.
  phone_.calls.clear();
  phone_.link_up_polls = 1;
  clock_.RunOutEveryWait(true);
  EXPECT_TRUE(Handle("CMD=STOP_DUVAD_APP;").stop_service);
  clock_.RunOutEveryWait(false);
  EXPECT_EQ(phone_.calls, "CDUU");
}

// The rows that use the local adapter hold the progress busy around their work; the others never
// touch it. The upgrade of the list names each station it upgraded.
TEST_F(ControlPipeTest, AdapterRowsHoldTheProgressBusyWhileTheyRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"CMD=LOCAL_START_DIAG;", "BGb"},
      {"CMD=LOCAL_STOP_DIAG;", "BGb"},
      {"CMD=LOCAL_DEVICE_NAME;", "BNb"},
      {"CMD=LOCAL_DEVICE_ADDR;", "BAb"},
      {"CMD=LOCAL_DEVICE_SCAN;", "BSb"},
      {"CMD=DISCONNECT_PHONE;", "D"},
      {"CMD=BASE_STATION_BS_MCU_FOTA 0A1B2C3D C:\\fw-123.bin;", "F"},
      {"CMD=LOCAL_DEVICE_CONNBS_BLEVER 02;", "I"},
      {"CMD=BASE_STATION_UPGRADE;", "P"},
      {"CMD=EXIT;", ""},
      {"CMD=NO_SUCH_THING;", ""},
  };
  for (const auto& [request, calls] : cases) {
    phone_.calls.clear();
    Handle(request);
    EXPECT_EQ(phone_.calls, calls) << request;
  }
  phone_.upgraded = 2;
  EXPECT_EQ(Handle("CMD=BASE_STATION_UPGRADE;SERIAL_NO=4;").messages,
            Messages{"CMD=BASE_STATION_UPGRADE;RETURN_VALUE=SUCCESS number 2, MAC: "
                     "(00:11:22:33:44:55)(66:77:88:99:AA:BB);SERIAL_NO=4;"});
}

TEST_F(ControlPipeTest, LogCommandsSetTheModeAndLoggerTxt) {
  const std::pair<const char*, int> cases[] = {
      {"CMD=DISABLE_DUVAD_APP_LOG", 1},
      {"CMD=ENABLE_DUVAD_APP_ERROR_LOG", 2},
      {"CMD=ENABLE_DUVAD_APP_LOG", 3},
  };
  for (const auto& [request, mode] : cases) {
    EXPECT_EQ(Handle(request).messages.front(), kAck);
    EXPECT_EQ(GetLogMode(), mode);
    EXPECT_EQ(LoggerTxt().substr(0, 1), std::to_string(mode));
  }
}

// The address is not written to the log.
TEST_F(ControlPipeTest, LocalAddressIsNotLogged) {
  SetLogMode(3);
  Handle("CMD=LOCAL_DEVICE_ADDR;");
  EXPECT_FALSE(LogHas("AA:BB"));
  EXPECT_TRUE(LogHas("Receive command (LOCAL_DEVICE_ADDR)"));
  // An image's folders stay out of the log; its file name is shown.
  Handle("CMD=BASE_STATION_BS_MCU_FOTA 0A1B2C3D C:\\Users\\me\\fw-123.bin;");
  Handle("CMD=BASE_STATION_BS_BLE_FOTA 0A1B2C3D /home/me/app_ota.bin;");
  EXPECT_FALSE(LogHas("Users")) << LogText();
  EXPECT_FALSE(LogHas("home")) << LogText();
  EXPECT_TRUE(LogHas("Receive command (BASE_STATION_BS_MCU_FOTA 0A1B2C3D fw-123.bin)"));
  EXPECT_TRUE(LogHas("Receive command (BASE_STATION_BS_BLE_FOTA 0A1B2C3D app_ota.bin)"));
}

// A bare client of the pipe: sends `request` as one message, reads `count` messages.
Messages Exchange(const std::string& request, size_t count) {
  std::unique_ptr<os::PipeClient> client;
  if (os::PipeClient::Open(host::kControlPipeName, 1000, client) != os::PipeStatus::kOk) return {};
  client->SetMessageMode();
  size_t written = 0;
  if (client->Write(request.data(), request.size(), &written, 1000) != os::PipeStatus::kOk) return {};
  Messages got;
  for (size_t i = 0; i < count; ++i) {
    std::string buffer(2048, '\0');
    size_t read = 0;
    if (client->Read(buffer.data(), buffer.size(), &read, 1000) != os::PipeStatus::kOk) break;
    got.push_back(buffer.substr(0, read));
  }
  return got;
}

TEST_F(ControlPipeTest, PipeWritesEachMessageOfTheReply) {
  StartServer();
  std::string scan_block(host::kControlScanBlockBytes, '\0');
  Scan(reinterpret_cast<UINT8*>(scan_block.data()));
  const std::string longest = "CMD=EXIT;" + std::string(host::kControlBodyMax - 9, ' ');
  const std::pair<std::string, Messages> cases[] = {
      {"CMD=EXIT;SERIAL_NO=42;", {kExitOk + "SERIAL_NO=42;"}},
      {Framed("CMD=LOCAL_DEVICE_ADDR;SERIAL_NO=42;"),
       {Bytes({0x1E, 0, 0, 0}), "AA:BB:CC:DD:EE:FFSERIAL_NO=42;"}},
      {Framed(longest), {LengthOf(kExitOk), kExitOk}},
      {"CMD=ENABLE_DUVAD_APP_LOG;", {kAck, "CMD=ENABLE_DUVAD_APP_LOG;"}},
      {"SERIAL_NO=7;", {"SOURCE=BASE_STATION;CMD=;RETURN_VALUE=ERROR;SERIAL_NO=7;"}},
      {"CMD=LOCAL_DEVICE_SCAN;", {scan_block, "CMD=LOCAL_DEVICE_SCAN;"}},
  };
  for (const auto& [request, messages] : cases) {
    EXPECT_EQ(Exchange(request, messages.size()), messages) << EscapeControlChars(request);
  }
  // A client that sends an empty message, or nothing, gets nothing and stops nothing.
  EXPECT_EQ(Exchange("", 1), Messages{});
  {
    std::unique_ptr<os::PipeClient> silent;
    ASSERT_EQ(os::PipeClient::Open(host::kControlPipeName, 1000, silent), os::PipeStatus::kOk);
  }
  EXPECT_EQ(Exchange("CMD=EXIT;", 1), Messages{kExitOk});
}

TEST_F(ControlPipeTest, StopWaitsUpToThreeSecondsForTheHandsFreeLinkToDrop) {
  const std::pair<int, uint64_t> cases[] = {{0, 0}, {3, 300}, {100, 3000}};
  for (const auto& [polls_up, waited_ms] : cases) {
    phone_.link_up_polls = polls_up;
    const uint64_t start = clock_.NowMs();
    clock_.RunOutEveryWait(true);  // each poll's sleep ends by time alone
    EXPECT_TRUE(Handle("CMD=STOP_DUVAD_APP").stop_service);
    clock_.RunOutEveryWait(false);
    EXPECT_EQ(clock_.NowMs() - start, waited_ms) << polls_up;
  }
}

TEST_F(ControlPipeTest, ClientExchangesOverThePipe) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);  // as the running service holds it
  StartServer();
  EXPECT_EQ(SendControlCommand("DISCONNECT_PHONE"), TRUE);
  EXPECT_EQ(phone_.disconnects.load(), 1);
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);  // "0": enabled
  phone_.reconnect_disabled = true;
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), TRUE);
  EXPECT_EQ(SendLogLevelCommand(1), TRUE);
  EXPECT_EQ(GetLogMode(), 1);
  SetLogMode(3);
}

TEST_F(ControlPipeTest, StopCommandEndsTheLoopAfterItsAnswer) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  StartServer();
  EXPECT_EQ(SendControlCommand("STOP_DUVAD_APP"), TRUE);
  server_.join();
  EXPECT_EQ(phone_.pm_stops.load(), 1);
  // No stack was up: the stop of servers and stack has nothing to do.
  EXPECT_TRUE(LogHas("CloseThreadAndReset - No need to de-initial BT\n"));
  EXPECT_EQ(SendControlCommand("DISCONNECT_PHONE"), FALSE);  // no service any more
}

// ---- The client's framing against a bare pipe ----

class ClientFramingTest : public ControlPipeTest {
 protected:
  // Serves one client: records its message and answers `answer`. The test process holds the
  // instance lock, as the service whose pipe this is would.
  void ServeOnce(const std::string& answer) {
    ASSERT_EQ(AcquireInstanceLock(1), FALSE);
    os::PipeServerOptions options;
    options.name = host::kControlPipeName;
    pipe_ = os::PipeServer::Create(options);
    ASSERT_NE(pipe_, nullptr);
    fake_ = std::thread([this, answer] {
      if (pipe_->Connect() != os::PipeStatus::kOk) return;
      char buffer[2048];
      size_t read = 0;
      if (pipe_->Read(buffer, sizeof buffer, &read) == os::PipeStatus::kOk) {
        received_.assign(buffer, read);
      }
      size_t written = 0;
      pipe_->Write(answer.data(), answer.size(), &written);
      pipe_->Flush();
      pipe_->Disconnect();
    });
  }
  void TearDown() override {
    if (pipe_ != nullptr) pipe_->Close();
    if (fake_.joinable()) fake_.join();
    pipe_.reset();
    ControlPipeTest::TearDown();
  }
  std::unique_ptr<os::PipeServer> pipe_;
  std::thread fake_;
  std::string received_;
};

TEST_F(ClientFramingTest, SendsTheBareCommandText) {
  ServeOnce("0");
  EXPECT_EQ(SendControlCommand("STOP_DUVAD_APP"), TRUE);
  fake_.join();
  EXPECT_EQ(received_, "CMD=STOP_DUVAD_APP");
}

TEST_F(ClientFramingTest, LongAnswerLeavesItsLastPiece) {
  // The first 1024 bytes begin with "1", the last piece with "0".
  ServeOnce("1" + std::string(1023, 'x') + "0 rest");
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);
}

TEST_F(ClientFramingTest, BusyPipeIsGivenUpAfterTwentySeconds) {
#ifdef _WIN32
  GTEST_SKIP() << "WaitNamedPipe waits in real time there";
#endif
  ServeOnce("0");
  std::unique_ptr<os::PipeClient> holder;  // takes the only instance and keeps it
  ASSERT_EQ(os::PipeClient::Open(host::kControlPipeName, 1000, holder), os::PipeStatus::kOk);
  BOOLEAN result = TRUE;
  const uint64_t start = clock_.NowMs();
  clock_.RunOutEveryWait(true);  // the holder never lets the instance go
  result = SendControlCommand("DISCONNECT_PHONE");
  clock_.RunOutEveryWait(false);
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(clock_.NowMs() - start, host::kControlPipeBusyWaitMs);
  holder.reset();
}

TEST_F(ClientFramingTest, NoServiceMeansFalseAtOnce) {
  EXPECT_EQ(SendControlCommand("AUTO_RECONNECT_SETTING"), FALSE);
  EXPECT_EQ(clock_.NowMs(), 0u);
}

// Before anything is sent the client checks that the pipe is served by the process that holds
// the instance lock: a program that took the pipe's name gets no command, nor does one that
// serves it while no service runs.
TEST_F(ControlPipeTest, CommandsGoOnlyToTheProcessThatHoldsTheLock) {
  StartServer();
  // No lock held: no service runs, whoever serves the pipe.
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kNotRunning);
  // The lock names another process than the pipe's server.
  std::unique_ptr<os::ExclusiveFile> lock;
  ASSERT_EQ(os::ExclusiveFile::Open((temp_ / "corvane_lock.txt").string(), lock),
            os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(lock->Write("Process: " + std::to_string(os::ProcessId() + 1) + " (Jan 10 2020 10:31:33)"));
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kNotTheService);
  // A lock file that names nobody cannot be checked against.
  lock.reset();
  ASSERT_EQ(os::ExclusiveFile::Open((temp_ / "corvane_lock.txt").string(), lock),
            os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(lock->Write("garbage"));
  EXPECT_EQ(host::ExchangeControlCommand("DISCONNECT_PHONE").outcome,
            host::ControlOutcome::kUnverified);
  EXPECT_EQ(phone_.disconnects.load(), 0);
  EXPECT_FALSE(LogHas("Receive command"));
  lock.reset();

  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  const host::ControlResult answered = host::ExchangeControlCommand("DISCONNECT_PHONE");
  EXPECT_EQ(answered.outcome, host::ControlOutcome::kAnswered);
  EXPECT_EQ(answered.answer, "0");
  EXPECT_EQ(phone_.disconnects.load(), 1);
}

// A program that holds the pipe's name before the service: the control thread logs one error
// and fails the start, instead of sharing the name or retrying.
TEST_F(ControlPipeTest, NameTakenFailsTheStart) {
  os::PipeServerOptions options;
  options.name = host::kControlPipeName;
  options.max_instances = 1;
  auto squatter = os::PipeServer::Create(options);
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(host::BsUpdateMain(), -1);
  EXPECT_EQ(LogCount("[ERR]"), 1u);
  EXPECT_TRUE(LogHas("BsUpdate_G1: [ERR] \\\\.\\pipe\\BaseStationFirmwareUpgrade is served by "
                     "another program: this server does not start\n"));
  EXPECT_EQ(clock_.NowMs(), 0u);  // no retry
}

// Outside text stays on its line: a command name with a line break cannot add a line of its own.
TEST_F(ControlPipeTest, CommandNamesAreLoggedWithControlCharactersEscaped) {
  ASSERT_EQ(AcquireInstanceLock(1), FALSE);
  StartServer();
  const std::string forged = "A\r\n[2026-01-01 00:00:00.000] [DEZIRERI]Quit Corvane";
  EXPECT_EQ(host::ExchangeControlCommand(forged).answer,
            "CMD=" + forged + ";RETURN_VALUE=UNKNOWN_CMD;");
  EXPECT_TRUE(LogHas("BsUpdate_G1: Receive command (A\\r\\n[2026-01-01 00:00:00.000] "
                     "[DEZIRERI]Quit Corvane)\n"));
  EXPECT_FALSE(LogHas("\n[2026-01-01 00:00:00.000] [DEZIRERI]Quit"));
}

}  // namespace
