/*
 * Answers commands from a local pipe by calling one WinAudioController and writing its results
 * back as key=value pairs. processMessage bounds the message and echoes its serial number,
 * processCommand looks the command up in kCommands, and the handler found there appends a "Result"
 * pair and its values. The controller is made by the first "Initize" and kept, so other known
 * commands sent earlier get kAudioResultNoController. The thread entry builds the server and
 * publishes it in g_server under g_mu, where a stop finds it; a stop that comes first leaves
 * g_stopped set, and the thread returns at once.
 */
#include "services/audio/audio_controller_server.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/service_log.h"
#include "os/sync.h"

namespace {

constexpr char kResultKey[] = "Result";
constexpr char kSamplingRateKey[] = "SamplingRate";
constexpr char kSamplingBitsKey[] = "SamplingBits";
constexpr char kPlaybackCountKey[] = "PlaybackCount";
constexpr char kRecordCountKey[] = "RecordCount";
constexpr char kEnable[] = "Enable";
constexpr char kDisable[] = "Disable";

std::string ResultPair(int result) { return MakeCommandPair(kResultKey, std::to_string(result)); }

// A decimal value as the C library reads it, held to the range of an int.
int ReadDecimal(const std::string& text) {
  // Text that does not start with a number gives 0 and trailing text is ignored: "48000Hz" reads
  // as 48000, "abc" as 0. Clamping before the cast keeps "9999999999" at INT_MAX instead of a
  // wrapped value, and strtoll itself saturates on longer input, so the clamp holds for that too.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// processCommand compares these names exactly, so the spellings, "Initize" and "Playbck" included,
// are part of what clients must send; correcting one would turn its command into an unknown one. A
// new command needs an entry here and a handler of the same signature.
const ZelAudioControllerServer::Command ZelAudioControllerServer::kCommands[] = {
    {"Initize", &ZelAudioControllerServer::Initize},
    {"Destroy", &ZelAudioControllerServer::Destroy},
    {"GetCurrentPlaybckSampleRateAndBits",
     &ZelAudioControllerServer::GetCurrentPlaybckSampleRateAndBits},
    {"GetCurrentPlaybckDeviceName", &ZelAudioControllerServer::GetCurrentPlaybckDeviceName},
    {"GetCurrentRecordSampleRateAndBits",
     &ZelAudioControllerServer::GetCurrentRecordSampleRateAndBits},
    {"GetCurrentRecordDeviceName", &ZelAudioControllerServer::GetCurrentRecordDeviceName},
    {"GetAllDeviceNames", &ZelAudioControllerServer::GetAllDeviceNames},
    {"SetPlaybackVolumeGainStatus", &ZelAudioControllerServer::SetPlaybackVolumeGainStatus},
    {"GetPlaybackVolumeGainStatus", &ZelAudioControllerServer::GetPlaybackVolumeGainStatus},
    {"SetHDMIPlaybackSampleRateAndBits",
     &ZelAudioControllerServer::SetHDMIPlaybackSampleRateAndBits},
    {"SetUSBPlaybackSampleRateAndBits", &ZelAudioControllerServer::SetUSBPlaybackSampleRateAndBits},
    {"SetUSBRecordSampleRateAndBits", &ZelAudioControllerServer::SetUSBRecordSampleRateAndBits},
    {"GetUSBPlaybackGUID", &ZelAudioControllerServer::GetUSBPlaybackGUID},
    {"GetHDMIPlaybackGUID", &ZelAudioControllerServer::GetHDMIPlaybackGUID},
    {"GetUSBRecorderGUID", &ZelAudioControllerServer::GetUSBRecorderGUID},
    {"GetUSBPlaybackName", &ZelAudioControllerServer::GetUSBPlaybackName},
    {"GetHDMIPlaybackName", &ZelAudioControllerServer::GetHDMIPlaybackName},
    {"GetUSBRecorderName", &ZelAudioControllerServer::GetUSBRecorderName},
};

ZelAudioControllerServer::ZelAudioControllerServer(os::AudioEndpointProvider& endpoints,
                                                   os::HidProvider& hid,
                                                   AudioSettingsLoader load_settings)
    : endpoints_(endpoints), hid_(hid), load_settings_(load_settings) {
  pipe_name = kAudioControllerPipeName;
  server_name = kAudioControllerServerName;
  log_context = this;
  wait_while_name_taken = true;
}

int ZelAudioControllerServer::processMessage(const uint8_t* message, size_t size,
                                             std::string& reply) {
  // A client that sent nothing is not answered.
  reply.clear();
  if (size == 0) return 0;
  // The zero fill and the copy limit of one byte less than the buffer leave a terminator at any
  // message size. A message of IPC_COMMAND_BUFFER_SIZE bytes or more loses its tail.
  char text[IPC_COMMAND_BUFFER_SIZE] = {};
  std::memcpy(text, message, std::min(size, sizeof text - 1));
  CommandMap request;
  ParseCommandString(request, text);
  const std::string command = GetCommandValue(request, kCmdKey);
  const std::string serial = GetCommandValue(request, kSerialNoKey);
  if (command.empty()) {
    reply = MakeCommandPair(kSourceKey, server_name) + MakeCommandPair(kCmdKey, command) +
            MakeCommandPair(kReturnValueKey, kReturnError);
  } else {
    processCommand(text, static_cast<int>(sizeof text), reply);
  }
  // Added after processCommand, which replaces the whole reply when the command is unknown; added
  // earlier, the serial number would be lost in that case.
  if (!serial.empty()) reply += MakeCommandPair(kSerialNoKey, serial);
  return 0;
}

int ZelAudioControllerServer::processCommand(const char* command, int capacity,
                                             std::string& reply) {
  CommandMap request;
  // strnlen stops at the first zero byte or at capacity, so a text that fills the buffer needs no
  // terminator.
  ParseCommandString(request, std::string(command, strnlen(command, static_cast<size_t>(capacity))));
  const std::string name = GetCommandValue(request, kCmdKey);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    reply += MakeCommandPair(kCmdKey, name);
    // The handlers below use controller_ without a check and rely on this one. Only "Initize" may
    // run without a controller, since it creates it.
    if (controller_ == nullptr && c.handler != &ZelAudioControllerServer::Initize) {
      reply += ResultPair(kAudioResultNoController);
    } else {
      (this->*c.handler)(request, reply);
    }
    return 0;
  }
  // Assigned, not appended: an unknown command is answered by the result alone, without the
  // command pair, and anything the caller had in reply is dropped.
  reply = ResultPair(kAudioResultNotSupported);
  return 0;
}

void ZelAudioControllerServer::Initize(const CommandMap&, std::string& reply) {
  if (controller_ == nullptr) {
    // owned_ holds the object and controller_ is the plain pointer the handlers use, so both
    // change together. A later "Initize" keeps this controller and only replaces its settings.
    owned_ = std::make_unique<WinAudioController>(endpoints_, hid_);
    controller_ = owned_.get();
    // wide_log is read only at creation, so it has to be set before the first "Initize", as the
    // thread entry does.
    if (wide_log != nullptr) controller_->SetLogFunction(wide_log);
  }
  // A client that changed btui_cfg.txt sends "Initize" again.
  controller_->SetSettings(load_settings_());
  controller_->Init();
  reply += ResultPair(kAudioResultOk);
}

// The controller is shut down but not released, so controller_ stays set and later commands still
// reach it rather than getting kAudioResultNoController.
void ZelAudioControllerServer::Destroy(const CommandMap&, std::string& reply) {
  controller_->Shutdown();
  reply += ResultPair(kAudioResultOk);
}

// Rate and bits are sent whatever the result says. They start at 0, so a failed query still yields
// well-formed pairs, and a client has to look at "Result" first.
void ZelAudioControllerServer::GetCurrentPlaybckSampleRateAndBits(const CommandMap&,
                                                                  std::string& reply) {
  uint32_t rate = 0;
  uint32_t bits = 0;
  const int r = controller_->GetPlaybackCurrentSamplingRateAndBits(&rate, &bits);
  reply += ResultPair(r) + MakeCommandPair(kSamplingRateKey, std::to_string(rate)) +
           MakeCommandPair(kSamplingBitsKey, std::to_string(bits));
}

void ZelAudioControllerServer::GetCurrentPlaybckDeviceName(const CommandMap&, std::string& reply) {
  std::string name;
  const int r = controller_->GetPlaybackCurrentDeviceName(&name);
  reply += ResultPair(r) + MakeCommandPair(kAudioDeviceNameKey, name);
}

void ZelAudioControllerServer::GetCurrentRecordSampleRateAndBits(const CommandMap&,
                                                                 std::string& reply) {
  uint32_t rate = 0;
  uint32_t bits = 0;
  const int r = controller_->GetRecordCurrentSamplingRateAndBits(&rate, &bits);
  reply += ResultPair(r) + MakeCommandPair(kSamplingRateKey, std::to_string(rate)) +
           MakeCommandPair(kSamplingBitsKey, std::to_string(bits));
}

void ZelAudioControllerServer::GetCurrentRecordDeviceName(const CommandMap&, std::string& reply) {
  std::string name;
  const int r = controller_->GetRecordCurrentDeviceName(&name);
  reply += ResultPair(r) + MakeCommandPair(kAudioDeviceNameKey, name);
}

void ZelAudioControllerServer::GetAllDeviceNames(const CommandMap&, std::string& reply) {
  std::vector<std::string> playback;
  std::vector<std::string> record;
  const int r = controller_->getAllAudioDevices(&playback, &record);
  reply += ResultPair(r);
  // Writes a count and then one numbered pair per name. Two playback names give a PlaybackCount of
  // 2 and the keys Playback00 and Playback01; an empty list gives a count of 0 and no keys.
  auto list = [&reply](const char* count_key, const char* prefix,
                       const std::vector<std::string>& names) {
    reply += MakeCommandPair(count_key, std::to_string(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "%s%02zu", prefix, i);
      reply += MakeCommandPair(key, names[i]);
    }
  };
  list(kPlaybackCountKey, "Playback", playback);
  list(kRecordCountKey, "Record", record);
}

void ZelAudioControllerServer::SetPlaybackVolumeGainStatus(const CommandMap& request,
                                                           std::string& reply) {
  const std::string status = GetCommandValue(request, kAudioStatusKey);
  // The match is exact, case included. Any other text is refused before the headset is touched, so
  // the controller gets only 0 or 1 from here.
  if (status != kEnable && status != kDisable) {
    reply += ResultPair(kAudioResultBadValue);
    return;
  }
  reply += ResultPair(controller_->SetPlaybackVolumeGainStatus(status == kEnable ? 1 : 0));
}

void ZelAudioControllerServer::GetPlaybackVolumeGainStatus(const CommandMap&, std::string& reply) {
  // Stays 0 when the call fails, which goes out as "Disable"; the status pair counts only together
  // with kAudioResultOk.
  uint8_t status = 0;
  const int r = controller_->GetPlaybackVolumeGainStatus(&status);
  reply += ResultPair(r) + MakeCommandPair(kAudioStatusKey, status != 0 ? kEnable : kDisable);
}

// Shared by the three rate commands, which differ only in the controller method passed as op. Both
// values have to be present, but text that is not a number gets through as 0: "44100" and "x" call
// op with 44100 and 0.
void ZelAudioControllerServer::SetSampleRate(const CommandMap& request, std::string& reply,
                                             SampleRateOp op) {
  const std::string rate = GetCommandValue(request, kAudioSamplingRateKey);
  const std::string bits = GetCommandValue(request, kAudioSamplingBitsKey);
  if (rate.empty() || bits.empty()) {
    reply += ResultPair(kAudioResultBadValue);
    return;
  }
  reply += ResultPair((controller_->*op)(ReadDecimal(rate), ReadDecimal(bits)));
}

void ZelAudioControllerServer::SetHDMIPlaybackSampleRateAndBits(const CommandMap& request,
                                                                std::string& reply) {
  SetSampleRate(request, reply, &WinAudioController::SetHDMIPlaybackSamplingRate);
}

void ZelAudioControllerServer::SetUSBPlaybackSampleRateAndBits(const CommandMap& request,
                                                               std::string& reply) {
  SetSampleRate(request, reply, &WinAudioController::SetUSBPlaybackSamplingRate);
}

void ZelAudioControllerServer::SetUSBRecordSampleRateAndBits(const CommandMap& request,
                                                             std::string& reply) {
  SetSampleRate(request, reply, &WinAudioController::SetUSBRecordSamplingRate);
}

// Shared by the three commands that turn a device name into an endpoint id. The empty name is
// refused here because the controller compares names for equality, and an unset name in the
// settings is empty too. A guid still empty beside kAudioResultOk means that no active endpoint
// matched.
void ZelAudioControllerServer::GuidLookup(const CommandMap& request, std::string& reply,
                                          GuidOp op) {
  const std::string name = GetCommandValue(request, kAudioDeviceNameKey);
  if (name.empty()) {
    reply += ResultPair(kAudioResultBadValue);
    return;
  }
  std::string guid;
  const int r = (controller_->*op)(name, &guid);
  reply += ResultPair(r) + MakeCommandPair(kAudioGuidKey, guid);
}

void ZelAudioControllerServer::GetUSBPlaybackGUID(const CommandMap& request, std::string& reply) {
  GuidLookup(request, reply, &WinAudioController::GetUSBPlayerbackGUID);
}

void ZelAudioControllerServer::GetHDMIPlaybackGUID(const CommandMap& request, std::string& reply) {
  GuidLookup(request, reply, &WinAudioController::GetHDMIPlayerbackGUID);
}

void ZelAudioControllerServer::GetUSBRecorderGUID(const CommandMap& request, std::string& reply) {
  GuidLookup(request, reply, &WinAudioController::GetUSBRecorderGUID);
}

// The reverse of GuidLookup: an endpoint id goes in and the configured device name comes out. An
// id that belongs to no matching endpoint gives kAudioResultOk with an empty name.
void ZelAudioControllerServer::NameLookup(const CommandMap& request, std::string& reply,
                                          NameOp op) {
  const std::string guid = GetCommandValue(request, kAudioGuidKey);
  if (guid.empty()) {
    reply += ResultPair(kAudioResultBadValue);
    return;
  }
  std::string name;
  const int r = (controller_->*op)(guid, &name);
  reply += ResultPair(r) + MakeCommandPair(kAudioDeviceNameKey, name);
}

void ZelAudioControllerServer::GetUSBPlaybackName(const CommandMap& request, std::string& reply) {
  NameLookup(request, reply, &WinAudioController::GetUSBPlaybackName);
}

void ZelAudioControllerServer::GetHDMIPlaybackName(const CommandMap& request, std::string& reply) {
  NameLookup(request, reply, &WinAudioController::GetHDMIPlaybackName);
}

void ZelAudioControllerServer::GetUSBRecorderName(const CommandMap& request, std::string& reply) {
  NameLookup(request, reply, &WinAudioController::GetUSBRecorderName);
}

// ---- The server thread ----

namespace {

// Guards the globals below, which the server thread, the stopping thread and the test setup share.
os::Mutex g_mu;
std::shared_ptr<ZelAudioControllerServer> g_server;
// Set by a stop and cleared only by SetAudioControllerSourcesForTest, so a thread started after a
// stop ends at once.
bool g_stopped = false;
os::AudioEndpointProvider* g_endpoints_for_test = nullptr;
os::HidProvider* g_hid_for_test = nullptr;
AudioSettingsLoader g_load_for_test = nullptr;

// The loop's own texts are dropped, as they always were; its failures reach the error log.
void AudioControllerLogCallback(void*, const char* message) {
  constexpr char kError[] = "[ERR]";
  // sizeof counts the terminator, so five characters are compared. "[ERR]pipe lost" is written as
  // "AudioController: [ERR]pipe lost": the prefix is skipped and put back by the format.
  if (std::strncmp(message, kError, sizeof kError - 1) == 0) {
    WriteServiceLog("AudioController: [ERR]%s\n", message + sizeof kError - 1);
  }
}

}  // namespace

uint32_t AudioControllerServerThread(void*) {
  std::shared_ptr<ZelAudioControllerServer> server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Tested under the same lock that covers the assignment to g_server. A stop therefore either
    // is seen here or finds the server there, and none can fall between the two.
    if (g_stopped) return 0;
    os::AudioEndpointProvider& endpoints =
        g_endpoints_for_test != nullptr ? *g_endpoints_for_test
                                        : os::PlatformAudioEndpointProvider();
    os::HidProvider& hid = g_hid_for_test != nullptr ? *g_hid_for_test : os::PlatformHidProvider();
    server = std::make_shared<ZelAudioControllerServer>(
        endpoints, hid, g_load_for_test != nullptr ? g_load_for_test : LoadAudioSettings);
    server->log_callback = AudioControllerLogCallback;
    server->wide_log = WriteServiceLogW;
    g_server = server;
  }
  // Called without the lock: StopAudioControllerServer needs g_mu to reach the server while it is
  // being served.
  const IPCServer::ServeEnd end = server->Serve();
  return end == IPCServer::ServeEnd::kStopped || end == IPCServer::ServeEnd::kStopCommand
             ? 0
             : static_cast<uint32_t>(-1);
}

void StopAudioControllerServer() {
  std::shared_ptr<ZelAudioControllerServer> server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_stopped = true;
    // Copied under the lock and used after it, so StopServing runs without holding g_mu, and the
    // copy keeps the server alive during the call even if g_server is reset.
    server = g_server;
  }
  if (server != nullptr) server->StopServing();
}

void DestroyAudioControllerServer() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_server.reset();
}

void SetAudioControllerSourcesForTest(os::AudioEndpointProvider* endpoints, os::HidProvider* hid,
                                      AudioSettingsLoader load_settings) {
  // The pointers are not owned and must stay valid for as long as a server uses them. A server
  // already running keeps the sources it was built with.
  std::lock_guard<os::Mutex> lock(g_mu);
  g_endpoints_for_test = endpoints;
  g_hid_for_test = hid;
  g_load_for_test = load_settings;
  g_stopped = false;
  g_server.reset();
}
