/*
 * Finds the headset's audio endpoints among the active ones and exchanges its gain status in HID
 * feature reports. GUID and name requests go through Search, with a test function that recognises
 * an HDMI endpoint by its friendly name and a USB one by the ids in its instance path. Gain
 * requests open the HID interface through HidDeviceFinder, make one exchange and close it again.
 * The sample-rate, current-device and device-list methods only log, clear their outputs and return
 * kAudioResultNotSupported. The lookups depend on the settings given beforehand, since an unset
 * key or id matches no endpoint.
 */
#include "services/audio/win_audio_controller.h"

#include <cstdio>
#include <vector>

#include "base/trace.h"
#include "host/ipc.h"
#include "services/audio/hid_device_finder.h"

namespace {

constexpr char kLogTag[] = "AudioSetting";
// Only so much of an instance path is looked at.
constexpr size_t kUsbIdPathChars = 255;
constexpr char kUsbInPath[] = "USB";

// Splits at every `sep`, keeping empty pieces.
std::vector<std::string> Split(const std::string& text, char sep) {
  // At least one piece always comes back, even for empty text, and ParseUsbIds relies on that when
  // it reads pieces[0]. "a&&b" gives "a", "" and "b".
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// "<prefix><hex digits>...": the number, kept to 16 bits; 0 when it does not read so.
uint16_t ReadHexId(const std::string& piece, const char* prefix) {
  const std::string p(prefix);
  if (piece.compare(0, p.size(), p) != 0) return 0;
  uint32_t value = 0;
  bool digits = false;
  for (size_t i = p.size(); i < piece.size(); ++i) {
    const char c = piece[i];
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      break;
    }
    // Reading stops at the first character that is no hex digit, and the cast below keeps the low
    // 16 bits: "VID_1A2B" gives 0x1A2B and "VID_12345" gives 0x2345.
    value = (value << 4) | static_cast<uint32_t>(nibble);
    digits = true;
  }
  return digits ? static_cast<uint16_t>(value) : 0;
}

using EndpointTest = bool (*)(const os::AudioEndpoint& endpoint, const std::string& narrow_id,
                              const AudioSettings& settings, const void* arg);

// Lists the endpoints of `flow` and runs `test` on each; the caller's output follows the last one
// that passed.
int Search(os::AudioEndpointProvider& endpoints, os::AudioFlow flow, const AudioSettings& settings,
           EndpointTest test, const void* arg, const std::string& on_match, bool match_gives_id,
           std::string* out) {
  std::vector<os::AudioEndpoint> list;
  os::AudioEndpointError error = os::AudioEndpointError::kNone;
  // -1 stands for a failed listing only. When nothing matches, the result is 0 and *out keeps what
  // the caller put there, which is how the server comes to send an empty value.
  if (!endpoints.ListActive(flow, &list, &error)) return -1;
  for (const os::AudioEndpoint& endpoint : list) {
    const std::string id = WStringToString(endpoint.id);
    // GUID lookups want the id of the endpoint that passed, name lookups the fixed text in
    // on_match.
    if (test(endpoint, id, settings, arg)) *out = match_gives_id ? id : on_match;
  }
  return 0;
}

bool IsHdmiEndpoint(const os::AudioEndpoint& endpoint, const AudioSettings& settings) {
  // An unset key would be part of every name.
  return !settings.HdmiNameKey.empty() && endpoint.friendly_name.has_value() &&
         endpoint.friendly_name->find(settings.HdmiNameKey) != std::u16string::npos;
}

bool IsUsbEndpoint(const os::AudioEndpoint& endpoint, const AudioSettings& settings) {
  // Both ids must be set before they are dereferenced below; with either one unset, no USB
  // endpoint matches.
  if (!settings.UsbAudioVendorId || !settings.UsbAudioProductId) return false;
  if (!endpoint.instance_path.has_value()) return false;
  const std::string path = WStringToString(*endpoint.instance_path);
  if (path.find(kUsbInPath) == std::string::npos) return false;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  ParseUsbIds(path, &vendor_id, &product_id);
  return vendor_id == *settings.UsbAudioVendorId && product_id == *settings.UsbAudioProductId;
}

bool HdmiTest(const os::AudioEndpoint& e, const std::string&, const AudioSettings& s, const void*) {
  return IsHdmiEndpoint(e, s);
}
bool UsbTest(const os::AudioEndpoint& e, const std::string&, const AudioSettings& s, const void*) {
  return IsUsbEndpoint(e, s);
}
// The pointer carries the requested id as a std::string. The endpoint must pass the HDMI test as
// well, so the id of some other device yields no name.
bool HdmiIdTest(const os::AudioEndpoint& e, const std::string& id, const AudioSettings& s,
                const void* guid) {
  return id == *static_cast<const std::string*>(guid) && IsHdmiEndpoint(e, s);
}
bool UsbIdTest(const os::AudioEndpoint& e, const std::string& id, const AudioSettings& s,
               const void* guid) {
  return id == *static_cast<const std::string*>(guid) && IsUsbEndpoint(e, s);
}

// Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Bytes not set here stay zero through the {} initializer. The caller hands the same report to
// GetFeature and reads the answer out of it.
os::HidReport BuildGainReadRequest() {
  os::HidReport report{};
  report[0] = kGainReportId;
  report[1] = kGainReadCommand;
  report[2] = kGainReportTag;
  report[3] = kGainReadDataLength;
  return report;
}

// Bytes 0 to 3 are laid out as in the read request, with the write command and its own length;
// bytes 4 to 7 hold the selector, lowest byte first. enable is stored as given, so the caller has
// to keep it to 0 or 1.
os::HidReport BuildGainWriteReport(uint8_t enable) {
  os::HidReport report{};
  report[0] = kGainReportId;
  report[1] = kGainWriteCommand;
  report[2] = kGainReportTag;
  report[3] = kGainWriteDataLength;
  PutLe32(&report[4], kGainWriteSelector);
  report[kGainEnableOffset] = enable;
  return report;
}

void ParseUsbIds(const std::string& path, uint16_t* vendor_id, uint16_t* product_id) {
  *vendor_id = 0;
  *product_id = 0;
  // The ids are expected in the second part, vendor first: "USB\VID_1234&PID_00AB\7" splits into
  // "USB", "VID_1234&PID_00AB" and "7", and the middle one gives 0x1234 and 0x00AB. Further pieces
  // of that part, such as "MI_00", are ignored, and an id that is missing stays 0.
  const std::vector<std::string> parts = Split(path.substr(0, kUsbIdPathChars), '\\');
  if (parts.size() < 2) return;
  const std::vector<std::string> pieces = Split(parts[1], '&');
  *vendor_id = ReadHexId(pieces[0], "VID_");
  if (pieces.size() > 1) *product_id = ReadHexId(pieces[1], "PID_");
}

int GetHDMIGUID(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
                std::string* guid) {
  return Search(endpoints, os::AudioFlow::kRender, settings, HdmiTest, nullptr, "", true, guid);
}

int GetUSBGUID(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
               os::AudioFlow flow, std::string* guid) {
  return Search(endpoints, flow, settings, UsbTest, nullptr, "", true, guid);
}

// Gives the configured name instead of the endpoint's friendly name, so a client can send the
// result back in a GUID request.
int GetHDMIName(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
                const std::string& guid, std::string* name) {
  return Search(endpoints, os::AudioFlow::kRender, settings, HdmiIdTest, &guid,
                settings.HdmiAudioEndpointName, false, name);
}

int GetUSBName(os::AudioEndpointProvider& endpoints, const AudioSettings& settings,
               os::AudioFlow flow, const std::string& guid, std::string* name) {
  return Search(endpoints, flow, settings, UsbIdTest, &guid, settings.UsbAudioEndpointName, false,
                name);
}

WinAudioController::WinAudioController(os::AudioEndpointProvider& endpoints, os::HidProvider& hid)
    : endpoints_(endpoints), hid_(hid) {}

void WinAudioController::Log(const char* format, va_list args) const {
  if (log_ == nullptr) return;
  va_list copy;
  // The first vsnprintf only measures and uses up the list it gets, so it works on a copy and args
  // stays usable for the second. "[%s]:Enter Init()" with kLogTag measures 27 characters; the text
  // gets 28 to fit the terminator, and the resize drops that one again.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  log_(StringToWString(EscapeControlChars(text)));
}

void WinAudioController::logMessage(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Log(format, args);
  va_end(args);
}

// The same log; errors have no stream of their own.
void WinAudioController::logError(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Log(format, args);
  va_end(args);
}

void WinAudioController::Init() { logMessage("[%s]:Enter Init()", kLogTag); }

void WinAudioController::Shutdown() { logMessage("[%s]:Enter Shutdown()", kLogTag); }

// Makes no query. The outputs are cleared all the same, because the server sends them along with
// the result.
int WinAudioController::GetPlaybackCurrentSamplingRateAndBits(uint32_t* rate, uint32_t* bits) {
  logMessage("[%s]:Enter GetPlaybackCurrentSamplingRateAndBits", kLogTag);
  *rate = 0;
  *bits = 0;
  return kAudioResultNotSupported;
}

int WinAudioController::GetPlaybackCurrentDeviceName(std::string* name) {
  logMessage("[%s]:Enter GetPlaybackCurrentDeviceName", kLogTag);
  name->clear();
  return kAudioResultNotSupported;
}

int WinAudioController::GetRecordCurrentSamplingRateAndBits(uint32_t* rate, uint32_t* bits) {
  logMessage("[%s]:Enter GetRecordCurrentSamplingRateAndBits", kLogTag);
  *rate = 0;
  *bits = 0;
  return kAudioResultNotSupported;
}

int WinAudioController::GetRecordCurrentDeviceName(std::string* name) {
  logMessage("[%s]:Enter GetRecordCurrentDeviceName", kLogTag);
  name->clear();
  return kAudioResultNotSupported;
}

int WinAudioController::getAllAudioDevices(std::vector<std::string>* playback,
                                           std::vector<std::string>* record) {
  logMessage("[%s]:Enter getAllAudioDevices", kLogTag);
  playback->clear();
  record->clear();
  return kAudioResultNotSupported;
}

// Changes nothing on the device. The log shows only the low byte of bits, so 272 would appear as
// 16, while rate is printed in full.
int WinAudioController::SetHDMIPlaybackSamplingRate(int rate, int bits) {
  logMessage("[%s]:Enter SetHDMIPlaybackSamplingRate(%d,%d)", kLogTag, rate, bits & 0xFF);
  return kAudioResultNotSupported;
}

int WinAudioController::SetUSBPlaybackSamplingRate(int rate, int bits) {
  logMessage("[%s]:Enter SetUSBPlaybackSamplingRate(%d,%d)", kLogTag, rate, bits & 0xFF);
  return kAudioResultNotSupported;
}

int WinAudioController::SetUSBRecordSamplingRate(int rate, int bits) {
  logMessage("[%s]:Enter SetUSBRecordSamplingRate(%d,%d)", kLogTag, rate, bits & 0xFF);
  return kAudioResultNotSupported;
}

int WinAudioController::UsbGuid(const std::string& name, os::AudioFlow flow, std::string* guid) {
  // An unset name is no name a client could send (an empty one is refused before).
  if (name != settings_.UsbAudioEndpointName) return kAudioResultNotSupported;
  // Only a failed listing is an error. A headset that is not present gives kAudioResultOk and
  // leaves *guid as it was.
  if (GetUSBGUID(endpoints_, settings_, flow, guid) == -1) {
    logError("[%s]:GetUSBGUID(mode:%d) is failed!!", kLogTag, static_cast<int>(flow));
    return kAudioResultEndpointQueryFailed;
  }
  return kAudioResultOk;
}

int WinAudioController::GetUSBPlayerbackGUID(const std::string& name, std::string* guid) {
  logMessage("[%s]:Enter GetUSBPlayerbackGUID", kLogTag);
  return UsbGuid(name, os::AudioFlow::kRender, guid);
}

int WinAudioController::GetUSBRecorderGUID(const std::string& name, std::string* guid) {
  logMessage("[%s]:Enter GetUSBRecorderGUID", kLogTag);
  return UsbGuid(name, os::AudioFlow::kCapture, guid);
}

int WinAudioController::GetHDMIPlayerbackGUID(const std::string& name, std::string* guid) {
  logMessage("[%s]:Enter GetHDMIPlayerbackGUID", kLogTag);
  if (name != settings_.HdmiAudioEndpointName) return kAudioResultNotSupported;
  if (GetHDMIGUID(endpoints_, settings_, guid) == -1) {
    logError("[%s]:GetHDMIGUID() is failed!!", kLogTag);
    return kAudioResultEndpointQueryFailed;
  }
  return kAudioResultOk;
}

// Unlike in UsbGuid there is no name to compare first: the id itself is looked up among the
// endpoints of flow, so a capture id asked for as playback finds nothing.
int WinAudioController::UsbName(const std::string& guid, os::AudioFlow flow, std::string* name) {
  if (GetUSBName(endpoints_, settings_, flow, guid, name) == -1) {
    logError("[%s]:GetUSBName(mode:%d) is failed!!", kLogTag, static_cast<int>(flow));
    return kAudioResultEndpointQueryFailed;
  }
  return kAudioResultOk;
}

int WinAudioController::GetUSBPlaybackName(const std::string& guid, std::string* name) {
  logMessage("[%s]:Enter GetUSBPlaybackName", kLogTag);
  return UsbName(guid, os::AudioFlow::kRender, name);
}

int WinAudioController::GetUSBRecorderName(const std::string& guid, std::string* name) {
  logMessage("[%s]:Enter GetUSBRecorderName", kLogTag);
  return UsbName(guid, os::AudioFlow::kCapture, name);
}

int WinAudioController::GetHDMIPlaybackName(const std::string& guid, std::string* name) {
  logMessage("[%s]:Enter GetHDMIPlaybackName", kLogTag);
  if (GetHDMIName(endpoints_, settings_, guid, name) == -1) {
    logError("[%s]:GetHDMIName() is failed!!", kLogTag);
    return kAudioResultEndpointQueryFailed;
  }
  return kAudioResultOk;
}

// All three are needed: the callers dereference both ids, and the key is what the finder compares
// the device's product string with.
bool WinAudioController::HidSettingsSet() const {
  return !settings_.HidDeviceKey.empty() && settings_.HidVendorId && settings_.HidProductId;
}

int WinAudioController::GetPlaybackVolumeGainStatus(uint8_t* status) {
  logMessage("[%s]:Enter GetPlaybackVolumeGainStatus", kLogTag);
  HidDeviceMap devices;
  if (HidSettingsSet()) {
    // The order follows HidDeviceIds, with usage ahead of usage_page. All four fields have the
    // same type, so swapping two would still compile but look for a different interface.
    devices[settings_.HidDeviceKey] = {*settings_.HidVendorId, *settings_.HidProductId,
                                       kGainUsage, kGainUsagePage};
  }
  // The interface is opened for this one call, and the finder's destructor closes it on every
  // return path.
  HidDeviceFinder finder(hid_, devices);
  if (devices.empty() || !finder.Find()) {
    logError("[%s]:No Device!!", kLogTag);
    return kAudioResultNoHidDevice;
  }
  os::HidReport report = BuildGainReadRequest();
  if (!finder.device()->GetFeature(&report)) return kAudioResultGetFeatureFailed;
  const uint8_t value = report[kGainStatusOffset];
  // Only 0 and 1 are passed on; with any other value *status is left untouched.
  if (value > 1) {
    logError("[%s]:Get unknown status:%u", kLogTag, static_cast<unsigned>(value));
    return kAudioResultNoController;
  }
  *status = value;
  return kAudioResultOk;
}

int WinAudioController::SetPlaybackVolumeGainStatus(uint8_t enable) {
  logMessage("[%s]:Enter SetPlaybackVolumeGainStatus(enable:%d)", kLogTag, enable);
  HidDeviceMap devices;
  if (HidSettingsSet()) {
    devices[settings_.HidDeviceKey] = {*settings_.HidVendorId, *settings_.HidProductId,
                                       kGainUsage, kGainUsagePage};
  }
  HidDeviceFinder finder(hid_, devices);
  if (devices.empty() || !finder.Find()) {
    logError("[%s]:No Device!!", kLogTag);
    return kAudioResultNoHidDevice;
  }
  // Nothing is read back, so kAudioResultOk says that SetFeature succeeded, not which status the
  // headset now reports.
  if (!finder.device()->SetFeature(BuildGainWriteReport(enable))) {
    logError("[%s]:setFeature() is failed!!", kLogTag);
    return kAudioResultSetFeatureFailed;
  }
  return kAudioResultOk;
}
