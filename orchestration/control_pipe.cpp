/*
 * Runs the service's end of the control pipe: it takes a request apart, carries out the command
 * and builds the messages that answer it. A request enters at processMessages and goes to
 * HandleControlCommand, where the first matching row of kRows fills a Row with its reply, raw
 * messages and stop flag. The rows reach the phone and base station work through ControlPipeSeam,
 * whose entries are harmless defaults until a folder registers its own. g_mu guards the seam, the
 * server pointer and the stop flag, and is held neither while a command runs nor while the server
 * serves. A stop command ends Serve, after which BsUpdateMain takes the service down.
 */
#include "orchestration/control_pipe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "host/ipc.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/stack_seam.h"
#include "os/clock.h"
#include "os/sync.h"

namespace host {
namespace {

constexpr char kAnswerDone[] = "0";
// "1" stands for disabled and "0" for enabled; SendControlCommand tests for that "0".
constexpr char kAnswerReconnectDisabled[] = "1";
constexpr char kAnswerReconnectEnabled[] = "0";
constexpr char kAnswerDiag[] = "ok";
constexpr char kReturnSuccess[] = "SUCCESS";
constexpr char kReturnFailed[] = "FAILED";
// The unframed acknowledgement of the stop and log rows: "0" and its zero.
constexpr char kRawAck[] = {'0', '\0'};
// 30 polls of 100 ms bound the wait at about 3 s. The client's reply timeout has to stay above
// this.
constexpr int kHfpDropPolls = 30;
constexpr uint32_t kHfpDropPollMs = 100;

constexpr char kControlServerName[] = "BASE_STATION";
// Longer replies are not logged.
constexpr size_t kLoggedReplyMax = 511;

void Nothing() {}
BOOLEAN No() { return FALSE; }
void NoDiag(BOOLEAN) {}
std::string NoFirmware(const std::string&) { return "0"; }
std::string NoIndexedVersion(BOOLEAN, int) { return "0"; }
void NoScan(UINT8*) {}
int NoUpgrade(std::string*) { return 0; }
void NoBusy(BOOLEAN) {}

// A new seam entry needs its default here and its Keep line in RegisterControlPipeSeam.
ControlPipeSeam DefaultSeam() {
  ControlPipeSeam s;
  s.DisconnectPhone = Nothing;
  s.HfpLinkUp = No;
  s.StopPowerManagementWorker = Nothing;
  s.AutoReconnectDisabled = No;
  s.SetCloseFromPc = Nothing;
  s.SetLocalDiag = NoDiag;
  s.FirmwareCommand = NoFirmware;
  s.IndexedVersion = NoIndexedVersion;
  s.LocalDeviceScan = NoScan;
  s.UpgradeAll = NoUpgrade;
  s.SetBusy = NoBusy;
  return s;
}

os::Mutex g_mu;
ControlPipeSeam g_seam = DefaultSeam();
// Shared, so that StopControlPipe can go on using the server after BsUpdateMain has dropped this
// pointer.
std::shared_ptr<BaseStationUpdate> g_server;
// Once set it stays set outside tests: a server thread that starts after the stop returns at once.
bool g_stopped = false;

// Hands out a copy, so that seam functions, some of them slow, run without g_mu held.
ControlPipeSeam Seam() {
  std::lock_guard<os::Mutex> lock(g_mu);
  return g_seam;
}

// Folders register one after another, and a null entry keeps what an earlier folder put there.
template <typename T>
void Keep(T& current, T replacement) {
  if (replacement != nullptr) current = replacement;
}

struct Request {
  // Also decides the answer's form: a length-mode request gets a length message ahead of the
  // reply.
  bool length_mode = false;
  bool refused = false;  // no command is taken from it
  std::string text;      // ends at its first zero
};

// Text mode keeps at most kControlBodyMax bytes behind "CMD=" and no more than the receive
// buffer's text can hold; length mode takes the announced body, which must have arrived whole and
// fit the request buffer.
Request SplitRequest(const uint8_t* data, size_t size) {
  Request r;
  const char* bytes = reinterpret_cast<const char*>(data);
  const size_t header = sizeof kTextModeHeader - 1;
  if (data == nullptr) size = 0;
  // Fewer than four bytes can hold neither the header nor a length and are taken as text. The size
  // test comes first, so memcmp does not read past a short request.
  if (size < header || std::memcmp(bytes, kTextModeHeader, header) == 0) {
    r.text.assign(bytes, std::min({size, header + kControlBodyMax, IPC_COMMAND_BUFFER_SIZE - 1}));
  } else {
    r.length_mode = true;
    // Least significant byte first: 05 00 00 00 announces 5 bytes. The text "EXIT" without its
    // header would read as 0x54495845.
    const uint32_t length = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 24;
    if (length > kControlBodyMax) {
      // No length a client could send: text that lacks the "CMD=" in front. It names no command;
      // its serial, if any, is echoed in the error reply.
      r.refused = true;
      // The error reply then goes out as plain text, without a length message.
      r.length_mode = false;
      r.text.assign(bytes, std::min(size, IPC_COMMAND_BUFFER_SIZE - 1));
    } else if (length > size - kControlLengthBytes) {
      // At least four bytes are present in this branch, so the subtraction in the test cannot
      // wrap. With 10 announced and 8 received in all, only 4 remain and the request is refused;
      // its text stays empty, so no serial is echoed.
      r.refused = true;  // the body did not arrive whole
    } else {
      // Bytes behind the announced length are ignored.
      r.text.assign(bytes + kControlLengthBytes, length);
    }
  }
  // A sender that includes its closing zero gives the same text as one that does not.
  const size_t zero = r.text.find('\0');
  if (zero != std::string::npos) r.text.resize(zero);
  return r;
}

// The command value as the log shows it: an update command's image path cut to its file name.
std::string LoggedValue(const std::string& value) {
  for (const char* word : {kCmdBsMcuFota, kCmdBsBleFota}) {
    if (value.rfind(word, 0) != 0) continue;
    // The first blank ends the word and the second ends the serial: "<word> 12 C:\dir\a.bin" is
    // logged as "<word> 12 a.bin". With fewer than two blanks there is no path to cut, and the
    // value is returned as it is.
    const size_t serial = value.find(' ');
    const size_t path = serial == std::string::npos ? serial : value.find(' ', serial + 1);
    if (path == std::string::npos) break;
    // A separator found before the second blank is not part of the path, which is then kept whole.
    const size_t name = value.find_last_of("\\/");
    return value.substr(0, path + 1) + (name == std::string::npos || name < path ? value.substr(path + 1)
                                                                               : value.substr(name + 1));
  }
  return value;
}

// Counterpart of the length decoding in SplitRequest: 300 becomes 2C 01 00 00.
std::string LengthMessage(size_t length) {
  std::string bytes(kControlLengthBytes, '\0');
  for (size_t i = 0; i < kControlLengthBytes; ++i) {
    bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// One command's work: what the row reads and what it leaves for the client.
struct Row {
  // Both references point to locals of HandleControlCommand, so a Row must not outlive that call.
  const ControlPipeSeam& seam;
  const std::string& value;
  std::string reply;
  // Sent ahead of the framed reply, or alone when framed is false.
  std::vector<std::string> raw;
  bool framed = true;  // false: the row wrote all it answers unframed
  bool stop = false;
  bool log_reply = true;
};

// Gives up without an error after the last poll, so a link that stays up delays the stop but does
// not prevent it.
void WaitForHfpLinkDrop(const ControlPipeSeam& seam) {
  for (int i = 0; i < kHfpDropPolls; ++i) {
    if (!seam.HfpLinkUp()) {
      WriteServiceLog("BsUpdate_G1: HFP disconnected\n");
      return;
    }
    WriteServiceLog("BsUpdate_G1: HFP is still connected #%d\n", i);
    os::GetClock().SleepMs(kHfpDropPollMs);
  }
}

// Adds behind the CMD pair that HandleControlCommand puts into the reply; a row that assigns
// row.reply instead drops that pair.
void Append(Row& row, const char* key, const std::string& value) {
  row.reply += MakeCommandPair(key, value);
}

// The second blank-separated word of the command value, for the log.
std::string Argument(const std::string& value) {
  const size_t blank = value.find(' ');
  if (blank == std::string::npos) return std::string();
  const size_t start = value.find_first_not_of(' ', blank);
  if (start == std::string::npos) return std::string();
  // Without a further blank the count is huge and substr cuts it to the end of the string: "<word>
  // 12 x" and "<word> 12" both give "12".
  return value.substr(start, value.find(' ', start) - start);
}

// Only answers; row.stop stays false, so unlike DoStop this does not end the service.
void DoExit(Row& row) { Append(row, kReturnValueKey, kReturnSuccess); }

void DoUpgradeAll(Row& row) {
  std::string upgraded;
  const int count = row.seam.UpgradeAll(&upgraded);
  WriteServiceLog("BsUpdate_G1: BaseStation Fota Success number = %d\n", count);
  if (count == 0) {
    Append(row, kReturnValueKey, kReturnFailed);
    return;
  }
  // Holds only the fixed part and the number, 33 characters at most with a 32-bit count. The
  // address list has no such bound and is appended as a string.
  char head[64];
  std::snprintf(head, sizeof head, "%s number %d, MAC: ", kReturnSuccess, count);
  Append(row, kReturnValueKey, head + upgraded);
}

void DoFirmware(Row& row) {
  if (row.value.rfind(kCmdBsBleVersion, 0) == 0) {
    WriteServiceLog("BsUpdate_G1: Receive BS version query, input_sn = (%s).\n",
                    EscapeControlChars(Argument(row.value)).c_str());
  } else if (row.value.rfind(kCmdBsMcuVersion, 0) == 0) {
    WriteServiceLog("BsUpdate_G1: Receive MCU version query, input_sn = (%s).\n",
                    EscapeControlChars(Argument(row.value)).c_str());
  }
  // The seam gets the whole value, command word included, and its answer replaces the CMD pair.
  row.reply = row.seam.FirmwareCommand(row.value);
}

void DoDisconnectPhone(Row& row) {
  WriteServiceLog("BsUpdate_G1: Got disconnect phone command\n");
  row.seam.DisconnectPhone();
  row.reply = kAnswerDone;
}

void DoAutoReconnect(Row& row) {
  const bool disabled = row.seam.AutoReconnectDisabled() != FALSE;
  WriteServiceLog("BsUpdate_G1: Query auto reconnect setting: %s\n",
                  disabled ? "Disabled" : "Enabled");
  row.reply = disabled ? kAnswerReconnectDisabled : kAnswerReconnectEnabled;
}

void DoStartDiag(Row& row) {
  row.seam.SetLocalDiag(TRUE);
  row.reply = kAnswerDiag;
}

void DoStopDiag(Row& row) {
  row.seam.SetLocalDiag(FALSE);
  row.reply = kAnswerDiag;
}

void DoLocalName(Row& row) {
  char* name = nullptr;
  // A failed read or a null name gives an empty reply.
  row.reply = Stack().BTM_ReadLocalDeviceName(&name) == 0 && name != nullptr ? name : "";
}

void DoLocalAddr(Row& row) {
  BD_ADDR addr = {};
  Stack().BTM_GetLocalDeviceAddr(addr);
  // Six pairs of digits, five colons and the closing zero make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", addr[0], addr[1], addr[2],
                addr[3], addr[4], addr[5]);
  row.reply = text;
  // Keeps the address out of the service log.
  row.log_reply = false;
}

void DoLocalScan(Row& row) {
  // Zero-filled, so whatever the scan leaves unwritten reaches the client as zeros. The scan gets
  // only a pointer and must stay within kControlScanBlockBytes.
  std::string block(kControlScanBlockBytes, '\0');
  row.seam.LocalDeviceScan(reinterpret_cast<UINT8*>(block.data()));
  // The block goes out as a message of its own, followed by the framed reply with the CMD pair.
  row.raw.push_back(std::move(block));
}

// Two digits behind the command word and a blank; anything else names no record.
int VersionIndex(const std::string& value, size_t word_length) {
  // Three more characters are needed, the blank and two digits: "<word> 07" gives 7, while "<word>
  // 7" is too short and gives 0.
  if (value.size() < word_length + 3 || value[word_length] != ' ') return 0;
  const char tens = value[word_length + 1];
  const char ones = value[word_length + 2];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return 0;
  const int index = (tens - '0') * 10 + (ones - '0');
  return index >= kIndexedVersionFirst && index <= kIndexedVersionLast ? index : 0;
}

void DoIndexedVersion(Row& row, BOOLEAN mcu, size_t word_length) {
  const int index = VersionIndex(row.value, word_length);
  // Index 0 means no record and is answered here, so the seam sees only indexes within the allowed
  // range.
  row.reply = index == 0 ? std::string("0") : row.seam.IndexedVersion(mcu, index);
}
void DoIndexedMcuVersion(Row& row) {
  DoIndexedVersion(row, TRUE, sizeof kCmdIndexedMcuVersion - 1);
}
void DoIndexedBleVersion(Row& row) {
  DoIndexedVersion(row, FALSE, sizeof kCmdIndexedBleVersion - 1);
}

// The client hears "0" before the service goes down; the link loss that DisconnectPhone causes
// is marked as asked for first, so that nothing tries to bring the phone back.
void DoStop(Row& row) {
  row.seam.SetCloseFromPc();
  row.seam.DisconnectPhone();
  WaitForHfpLinkDrop(row.seam);
  row.raw.emplace_back(kRawAck, sizeof kRawAck);
  // The two raw bytes are the whole answer, even to a length-mode request: no length message and
  // no serial follow.
  row.framed = false;
  row.stop = true;
}

// The row stays framed, so the raw acknowledgement is followed by the usual reply with the CMD
// pair.
void DoLogMode(Row& row, int mode) {
  SetLogMode(mode);
  row.raw.emplace_back(kRawAck, sizeof kRawAck);
}
void DoEnableLog(Row& row) { DoLogMode(row, kLogModeAll); }
void DoDisableLog(Row& row) { DoLogMode(row, kLogModeOff); }
void DoEnableErrorLog(Row& row) { DoLogMode(row, kLogModeErrorsOnly); }

struct CommandRow {
  const char* word;
  bool whole;  // the whole value must be the word; else the value begins with it
  void (*action)(Row& row);
  bool busy = false;  // holds the firmware-update progress busy while it runs
};

// The first row that matches runs.
constexpr CommandRow kRows[] = {
    {kCmdExit, true, DoExit},
    {kCmdUpgradeAll, true, DoUpgradeAll},
    {kCmdBsBleVersion, false, DoFirmware},
    {kCmdBsMcuVersion, false, DoFirmware},
    {kCmdBsMcuFota, false, DoFirmware},
    {kCmdBsBleFota, false, DoFirmware},
    {kCmdDisconnectPhone, false, DoDisconnectPhone},
    {kCmdAutoReconnect, false, DoAutoReconnect},
    {kCmdStartDiag, false, DoStartDiag, true},
    {kCmdStopDiag, false, DoStopDiag, true},
    {kCmdLocalName, false, DoLocalName, true},
    {kCmdLocalAddr, false, DoLocalAddr, true},
    {kCmdLocalScan, false, DoLocalScan, true},
    {kCmdIndexedMcuVersion, false, DoIndexedMcuVersion},
    {kCmdIndexedBleVersion, false, DoIndexedBleVersion},
    {kCmdStop, false, DoStop},
    {kCmdEnableLog, false, DoEnableLog},
    {kCmdDisableLog, false, DoDisableLog},
    {kCmdEnableErrorLog, false, DoEnableErrorLog},
};

// Most rows match by prefix, so a word that begins another row's word must stand behind that row,
// or it would take its commands.
const CommandRow* FindRow(const std::string& value) {
  for (const CommandRow& row : kRows) {
    const bool match = row.whole ? value == row.word : value.rfind(row.word, 0) == 0;
    if (match) return &row;
  }
  return nullptr;
}

}  // namespace

// May be called many times; a command already running keeps the seam copy it started with.
void RegisterControlPipeSeam(const ControlPipeSeam& s) {
  std::lock_guard<os::Mutex> lock(g_mu);
  Keep(g_seam.DisconnectPhone, s.DisconnectPhone);
  Keep(g_seam.HfpLinkUp, s.HfpLinkUp);
  Keep(g_seam.StopPowerManagementWorker, s.StopPowerManagementWorker);
  Keep(g_seam.AutoReconnectDisabled, s.AutoReconnectDisabled);
  Keep(g_seam.SetCloseFromPc, s.SetCloseFromPc);
  Keep(g_seam.SetLocalDiag, s.SetLocalDiag);
  Keep(g_seam.FirmwareCommand, s.FirmwareCommand);
  Keep(g_seam.IndexedVersion, s.IndexedVersion);
  Keep(g_seam.LocalDeviceScan, s.LocalDeviceScan);
  Keep(g_seam.UpgradeAll, s.UpgradeAll);
  Keep(g_seam.SetBusy, s.SetBusy);
}

ControlReply HandleControlCommand(const uint8_t* data, size_t size) {
  ControlReply out;
  if (data == nullptr || size == 0) return out;  // nothing asked, nothing answered
  const Request request = SplitRequest(data, size);
  CommandMap map;
  ParseCommandString(map, request.text);
  // A refused request gets an empty value whatever its text holds, which leads to the error reply;
  // its serial is still read.
  const std::string value = request.refused ? std::string() : GetCommandValue(map, kCmdKey);
  const std::string serial = GetCommandValue(map, kSerialNoKey);
  WriteServiceLog("BsUpdate_G1: Receive command (%s)\n", EscapeControlChars(LoggedValue(value)).c_str());

  // One copy serves the whole command, so SetBusy(TRUE) and SetBusy(FALSE) reach the same function
  // even if a folder registers in between.
  const ControlPipeSeam seam = Seam();
  Row row{seam, value};
  if (value.empty()) {
    WriteServiceLog("BsUpdate_G1: Get unknown command_value:%s(%s)\n", value.c_str(),
                    EscapeControlChars(request.text).c_str());
    row.reply = MakeCommandPair(kSourceKey, kControlServerName) + MakeCommandPair(kCmdKey, "") +
                MakeCommandPair(kReturnValueKey, kReturnError);
  } else {
    row.reply = MakeCommandPair(kCmdKey, value);
    if (const CommandRow* found = FindRow(value)) {
      if (found->busy) seam.SetBusy(TRUE);
      found->action(row);
      if (found->busy) seam.SetBusy(FALSE);
    } else {
      Append(row, kReturnValueKey, kReturnUnknownCmd);
    }
  }

  out.messages = std::move(row.raw);
  out.stop_service = row.stop;
  if (!row.framed) return out;
  // Added to plain answers too: a "0" is then followed by the serial pair.
  if (!serial.empty()) Append(row, kSerialNoKey, serial);
  if (row.log_reply && row.reply.size() <= kLoggedReplyMax) {
    WriteServiceLog("BsUpdate_G1: Send result: %s\n", EscapeControlChars(row.reply).c_str());
  }
  // Must come after the serial is appended, because the length counts it, and before the reply,
  // which the client reads second.
  if (request.length_mode) out.messages.push_back(LengthMessage(row.reply.size()));
  out.messages.push_back(std::move(row.reply));
  return out;
}

BaseStationUpdate::BaseStationUpdate() {
  // A length-mode request is its 4-byte length and a body of up to kControlBodyMax bytes.
  max_message_size = kControlLengthBytes + kControlBodyMax;
}

// strlen ends at the first zero, so this entry suits text requests: a length of 05 00 00 00 would
// be cut to one byte. The replies are joined without a separator.
int BaseStationUpdate::processCommand(const char* command, int, std::string& reply) {
  std::vector<std::string> replies;
  const int result =
      processMessages(reinterpret_cast<const uint8_t*>(command), std::strlen(command), replies);
  reply.clear();
  for (const std::string& message : replies) reply += message;
  return result;
}

int BaseStationUpdate::processMessages(const uint8_t* message, size_t size,
                                       std::vector<std::string>& replies) {
  ControlReply answer = HandleControlCommand(message, size);
  replies = std::move(answer.messages);
  return answer.stop_service ? kStopServer : 0;
}

// The log's error filter looks at the format, so the server's error lines get a format of their
// own.
void BsUpdateLogCallback(void*, const char* message) {
  constexpr char kError[] = "[ERR]";
  if (std::strncmp(message, kError, sizeof kError - 1) == 0) {
    // The five characters of the prefix are skipped and come back from the format, so "[ERR] x" is
    // logged as "BsUpdate_G1: [ERR] x".
    WriteServiceLog("BsUpdate_G1: [ERR]%s\n", message + sizeof kError - 1);
  } else {
    WriteServiceLog("BsUpdate_G1: %s\n", message);
  }
}

int BsUpdateMain() {
  std::shared_ptr<BaseStationUpdate> server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Tested under the same lock that publishes g_server: a concurrent StopControlPipe either
    // finds the server or has set the flag in time for this return.
    if (g_stopped) return 0;
    server = std::make_shared<BaseStationUpdate>();
    server->pipe_name = kControlPipeName;
    server->server_name = kControlServerName;
    server->log_context = server.get();
    server->log_callback = BsUpdateLogCallback;
    g_server = server;
  }
  // Runs without g_mu, which StopControlPipe and the commands' call to Seam need while the server
  // is serving.
  const IPCServer::ServeEnd end = server->Serve();
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_server.reset();
  }
  switch (end) {
    case IPCServer::ServeEnd::kStopCommand:
      // Here a client asked for the stop, so this thread has to bring the rest of the service down
      // itself; the kStopped case does nothing more.
      Seam().StopPowerManagementWorker();
      PostServiceQuit();
      CloseThreadAndReset();
      return 0;
    case IPCServer::ServeEnd::kStopped:
      return 0;
    case IPCServer::ServeEnd::kNameTaken:
    case IPCServer::ServeEnd::kCreateFailed:
      // Without its control pipe the service could never be stopped: the start fails.
      FailServiceStart();
      return -1;
  }
  return -1;
}

uint32_t bs_fota_server_thread_entry(void*) {
  return static_cast<uint32_t>(BsUpdateMain());
}

// Without a published server only the flag is set, which is enough to keep a later BsUpdateMain
// from serving.
void StopControlPipe() {
  std::shared_ptr<BaseStationUpdate> server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_stopped = true;
    server = g_server;
  }
  // Called on the local copy after the lock is released, since BsUpdateMain takes g_mu once Serve
  // returns.
  if (server != nullptr) server->StopServing();
}

void ResetControlPipeForTest() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_seam = DefaultSeam();
  // Only drops the pointer; a server still in Serve is not stopped by this.
  g_server.reset();
  g_stopped = false;
}

}  // namespace host
