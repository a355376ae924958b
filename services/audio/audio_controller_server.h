// The audio-controller pipe "\\.\pipe\ZelAudioControl": a local client queries the headset's
// audio endpoints and switches its playback gain status, one request per connection, in the
// key=value text of the service's pipes.
#pragma once

#include <memory>
#include <string>

#include "host/ipc.h"
#include "os/audio_endpoints.h"
#include "os/hid.h"
#include "services/audio/audio_settings.h"
#include "services/audio/win_audio_controller.h"

inline constexpr char kAudioControllerPipeName[] = "\\\\.\\pipe\\ZelAudioControl";
inline constexpr char kAudioControllerServerName[] = "ZelAudioContrller";

// The request keys.
inline constexpr char kAudioStatusKey[] = "Status";
inline constexpr char kAudioSamplingRateKey[] = "SamplingRate";
inline constexpr char kAudioSamplingBitsKey[] = "SamplingBits";
inline constexpr char kAudioDeviceNameKey[] = "DeviceName";
inline constexpr char kAudioGuidKey[] = "GUID";

using AudioSettingsLoader = AudioSettings (*)();

class ZelAudioControllerServer : public IPCServer {
 public:
  // The settings are loaded at every "Initize".
  ZelAudioControllerServer(os::AudioEndpointProvider& endpoints, os::HidProvider& hid,
                           AudioSettingsLoader load_settings);

  // Answers one command by its "CMD" (reply pairs appended to `reply`); always 0.
  int processCommand(const char* command, int capacity, std::string& reply) override;
  // One request as the pipe gave it: the error reply without a command, else processCommand's
  // reply and the echoed serial number; no reply to an empty message.
  int processMessage(const uint8_t* message, size_t size, std::string& reply) override;

  // Null until the first "Initize".
  WinAudioController* controller() const { return controller_; }
  // Handed to the controller when it is attached.
  AudioLogFunction wide_log = nullptr;

 private:
  using Handler = void (ZelAudioControllerServer::*)(const CommandMap& request,
                                                     std::string& reply);
  struct Command {
    const char* name;
    Handler handler;
  };
  static const Command kCommands[];

  void Initize(const CommandMap& request, std::string& reply);
  void Destroy(const CommandMap& request, std::string& reply);
  void GetCurrentPlaybckSampleRateAndBits(const CommandMap& request, std::string& reply);
  void GetCurrentPlaybckDeviceName(const CommandMap& request, std::string& reply);
  void GetCurrentRecordSampleRateAndBits(const CommandMap& request, std::string& reply);
  void GetCurrentRecordDeviceName(const CommandMap& request, std::string& reply);
  void GetAllDeviceNames(const CommandMap& request, std::string& reply);
  void SetPlaybackVolumeGainStatus(const CommandMap& request, std::string& reply);
  void GetPlaybackVolumeGainStatus(const CommandMap& request, std::string& reply);
  void SetHDMIPlaybackSampleRateAndBits(const CommandMap& request, std::string& reply);
  void SetUSBPlaybackSampleRateAndBits(const CommandMap& request, std::string& reply);
  void SetUSBRecordSampleRateAndBits(const CommandMap& request, std::string& reply);
  void GetUSBPlaybackGUID(const CommandMap& request, std::string& reply);
  void GetHDMIPlaybackGUID(const CommandMap& request, std::string& reply);
  void GetUSBRecorderGUID(const CommandMap& request, std::string& reply);
  void GetUSBPlaybackName(const CommandMap& request, std::string& reply);
  void GetHDMIPlaybackName(const CommandMap& request, std::string& reply);
  void GetUSBRecorderName(const CommandMap& request, std::string& reply);

  using SampleRateOp = int (WinAudioController::*)(int rate, int bits);
  using GuidOp = int (WinAudioController::*)(const std::string& name, std::string* guid);
  using NameOp = int (WinAudioController::*)(const std::string& guid, std::string* name);
  void SetSampleRate(const CommandMap& request, std::string& reply, SampleRateOp op);
  void GuidLookup(const CommandMap& request, std::string& reply, GuidOp op);
  void NameLookup(const CommandMap& request, std::string& reply, NameOp op);

  os::AudioEndpointProvider& endpoints_;
  os::HidProvider& hid_;
  AudioSettingsLoader load_settings_;
  std::unique_ptr<WinAudioController> owned_;
  WinAudioController* controller_ = nullptr;
};

// The server thread as the orchestration runs it: the one server of the process on the platform's
// providers, its settings from btui_cfg.txt, its controller's texts in the wide service log.
// Returns 0 after a stop, -1 when its pipe could not be created.
uint32_t AudioControllerServerThread(void* param);
// Sets the stop flag and ends the pipe's waits; also before the thread began.
void StopAudioControllerServer();
// After the thread was joined.
void DestroyAudioControllerServer();

// Providers and settings of the next server the thread creates (null: the platform's and
// btui_cfg.txt); for tests. Also forgets an earlier stop.
void SetAudioControllerSourcesForTest(os::AudioEndpointProvider* endpoints, os::HidProvider* hid,
                                      AudioSettingsLoader load_settings);
