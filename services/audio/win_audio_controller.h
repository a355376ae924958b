// The headset's audio endpoints among the PC's Core Audio endpoints, the names clients use for
// them, and the headset's playback volume-gain status through its HID feature reports. The
// sample-rate, current-device and device-list operations are stubs that answer "not supported".
//
// Used from the audio-controller server's commands, one at a time. Every query lists the
// endpoints or HID interfaces afresh, so a headset plugged in or out is seen at the next one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/audio_endpoints.h"
#include "os/hid.h"
#include "services/audio/audio_settings.h"

// The results of the controller and of the server's commands.
inline constexpr int kAudioResultOk = 0;
inline constexpr int kAudioResultNoController = 1;  // also: the device gave an unknown status
inline constexpr int kAudioResultNoHidDevice = 12;
inline constexpr int kAudioResultSetFeatureFailed = 13;
inline constexpr int kAudioResultGetFeatureFailed = 14;
inline constexpr int kAudioResultBadValue = 17;
inline constexpr int kAudioResultNotSupported = 18;
inline constexpr int kAudioResultEndpointQueryFailed = 19;

using AudioLogFunction = void (*)(std::u16string_view text);

// The headset's gain reports: a read request whose answer carries the status in byte 61, and a
// write of the enable byte.
inline constexpr uint8_t kGainReportId = 0x04;
inline constexpr uint8_t kGainReadCommand = 0x87;
inline constexpr uint8_t kGainWriteCommand = 0x78;
inline constexpr uint8_t kGainReportTag = 0x29;
inline constexpr uint8_t kGainReadDataLength = 0x3C;
inline constexpr uint8_t kGainWriteDataLength = 0x38;
inline constexpr uint32_t kGainWriteSelector = 8;
inline constexpr size_t kGainStatusOffset = 61;
inline constexpr size_t kGainEnableOffset = 15;
// The headset's vendor-defined top-level collection.
inline constexpr uint16_t kGainUsagePage = 0xFF00;
inline constexpr uint16_t kGainUsage = 0x0001;

os::HidReport BuildGainReadRequest();
os::HidReport BuildGainWriteReport(uint8_t enable);

// The USB vendor and product id of a device instance path whose second backslash-separated part
// reads "VID_xxxx&PID_yyyy..."; each id the path does not give is 0.
void ParseUsbIds(const std::string& path, uint16_t* vendor_id, uint16_t* product_id);

// The Core Audio searches: 0 when the endpoints could be listed (a match or not), -1 otherwise.
// On a match the output is set; with several, the last in the system's order wins; without one
// it keeps what it held. Endpoint ids are compared and returned in their 8-bit (low-byte) form.
int GetHDMIGUID(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
                std::string* guid);
int GetUSBGUID(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
               os::AudioFlow flow, std::string* guid);
int GetHDMIName(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
                const std::string& guid, std::string* name);
int GetUSBName(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
               os::AudioFlow flow, const std::string& guid, std::string* name);

class WinAudioController {
 public:
  WinAudioController(os::AudioEndpointProvider& endpoints, os::HidProvider& hid);

  void SetLogFunction(AudioLogFunction log) { log_ = log; }
  void SetSettings(const AudioSettings& settings) { settings_ = settings; }

  void Init();
  void Shutdown();

  int GetPlaybackCurrentSamplingRateAndBits(uint32_t* rate, uint32_t* bits);
  int GetPlaybackCurrentDeviceName(std::string* name);
  int GetRecordCurrentSamplingRateAndBits(uint32_t* rate, uint32_t* bits);
  int GetRecordCurrentDeviceName(std::string* name);
  int getAllAudioDevices(std::vector<std::string>* playback, std::vector<std::string>* record);
  int SetHDMIPlaybackSamplingRate(int rate, int bits);
  int SetUSBPlaybackSamplingRate(int rate, int bits);
  int SetUSBRecordSamplingRate(int rate, int bits);

  // 18 when `name` is not exactly the headset's endpoint name; 19 when the endpoints could not be
  // listed.
  int GetUSBPlayerbackGUID(const std::string& name, std::string* guid);
  int GetHDMIPlayerbackGUID(const std::string& name, std::string* guid);
  int GetUSBRecorderGUID(const std::string& name, std::string* guid);
  // The headset's endpoint name for an endpoint id; empty when the id is not the headset's.
  int GetUSBPlaybackName(const std::string& guid, std::string* name);
  int GetHDMIPlaybackName(const std::string& guid, std::string* name);
  int GetUSBRecorderName(const std::string& guid, std::string* name);

  // 0 (status 1 on, 0 off), 1 (the device gave another status; `status` kept), 12 or 14.
  int GetPlaybackVolumeGainStatus(uint8_t* status);
  // 0, 12 or 13.
  int SetPlaybackVolumeGainStatus(uint8_t enable);

 private:
  void logMessage(const char* format, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void logError(const char* format, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void Log(const char* format, va_list args) const;
  int UsbGuid(const std::string& name, os::AudioFlow flow, std::string* guid);
  int UsbName(const std::string& guid, os::AudioFlow flow, std::string* name);
  bool HidSettingsSet() const;

  os::AudioEndpointProvider& endpoints_;
  os::HidProvider& hid_;
  AudioSettings settings_;
  AudioLogFunction log_ = nullptr;
};
