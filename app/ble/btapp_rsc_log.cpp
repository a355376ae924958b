// The running speed and cadence measurement log: every measurement the running-speed collector
// receives, decoded into a plain-text record appended to one file.
#include <cstdio>
#include <string>

#include "app/ble/btapp_ble_collectors.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

constexpr UINT16 kFixedLen = 4;  // flags, speed, cadence
constexpr UINT8 kFlagStride = 0x01;
constexpr UINT8 kFlagDistance = 0x02;
constexpr UINT8 kFlagRunning = 0x04;
constexpr UINT16 kFeatureRunningStatus = 0x0004;
constexpr UINT16 kStrideLen = 2;
constexpr UINT16 kDistanceLen = 4;

// Expands a format that takes exactly one int. The result is cut at 63 characters, so longer text
// has to be built by appending, as the raw line is.
std::string format(const char* fmt, int v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

}  // namespace

// With root "/data" and separator '/', the result is /data/test_files/ble/rsc/measurement.log.
std::string btui_platform_rsc_log_path() {
  const char sep = os::PathSeparator();
  std::string path = btui_cfg.root_path;
  for (const char* part : {"test_files", "ble", "rsc", "measurement.log"}) {
    path += sep;
    path += part;
  }
  return path;
}

// Appends one record, a raw hex line followed by the decoded text. The result is that of fclose,
// or 0 when the value is refused or the file cannot be opened, so 0 alone does not prove that a
// record was written.
int btui_platform_rsc_save_measurement(UINT16 feature, const UINT8* p_data, UINT16 len) {
  const std::string path = btui_platform_rsc_log_path();
  APPL_TRACE_DEBUG("btui_platform_rsc_save_measurement");
  APPL_TRACE_DEBUG("open %s now", path.c_str());
  // Checked before the file is opened, so a refused value neither creates nor touches it. The
  // length test also covers the fixed reads of p_data[0] to p_data[3].
  if (p_data == nullptr || len < kFixedLen) {
    APPL_TRACE_ERROR("error rsc measearement reading, len = %d", len);
    return 0;
  }
  std::FILE* f = os::OpenFile(path, "a");
  if (f == nullptr) {
    APPL_TRACE_ERROR("Unable to save rsc measurement");
    return 0;
  }
  // The raw line grows with the measurement: a value of any length up to the attribute maximum
  // is written whole.
  std::string raw = format("Raw Data len: %d  [ ", len);
  for (UINT16 i = 0; i < len; ++i) raw += format("%02x ", p_data[i]);
  raw += "]\n";

  const UINT8 flags = p_data[0];
  // Low byte first: 80 02 gives 0x0280, logged as the raw count 640.
  const UINT16 speed = static_cast<UINT16>(p_data[1] | (p_data[2] << 8));
  const UINT8 cadence = p_data[3];
  APPL_TRACE_DEBUG("receive RSC Measurement Flag: 0x%02x", flags);
  std::string block = format("Flag: [0x%02x] ", flags);
  if (flags & kFlagStride) {
    APPL_TRACE_DEBUG("%20s Instantaneous Stride Length Present", "");
    block += "Instantaneous Stride Length Present \n";
  } else {
    APPL_TRACE_DEBUG("%20s Instantaneous Stride Length NOT Present", "");
    block += "Instantaneous Stride Length NOT Present\n";
  }
  if (flags & kFlagDistance) {
    APPL_TRACE_DEBUG("%20s Total Distance Present", "");
    block += "Total Distance Present \n";
  } else {
    APPL_TRACE_DEBUG("\t Total Distance NOT Present");
    block += "Total Distance NOT Present. \n";
  }
  // The running bit has a meaning only if the sensor's feature value declares support; otherwise
  // neither word is logged.
  if (feature & kFeatureRunningStatus) {
    const bool running = (flags & kFlagRunning) != 0;
    APPL_TRACE_DEBUG(running ? "\t RUNNING" : "\t WALKING");
    block += running ? "RUNNING \n" : "WALKING \n";
  } else {
    APPL_TRACE_DEBUG("\t Feature not support Running status, ignore flag bit");
  }
  APPL_TRACE_DEBUG("\tInstantaneous Speed Reading: %d", speed);
  block += format("Instantaneous Speed Reading: %d \n", speed);
  APPL_TRACE_DEBUG("\tInstantaneous Cadence Reading: %d", cadence);
  block += format("Instantaneous Cadence Reading: %d/min \n", cadence);

  // Optional fields follow in flag order, so p and left move past the stride before the distance
  // is read. With flags 0x03 and len 10, left goes from 6 to 4 to 0.
  const UINT8* p = p_data + kFixedLen;
  UINT16 left = static_cast<UINT16>(len - kFixedLen);
  if (flags & kFlagStride) {
    if (left >= kStrideLen) {
      const UINT16 stride = static_cast<UINT16>(p[0] | (p[1] << 8));
      APPL_TRACE_DEBUG("\tInstantaneous Stride Length: %d/Centimeter", stride);
      block += format("Instantaneous Stride Length: %d/Centimeter \n", stride);
      p += kStrideLen;
      left = static_cast<UINT16>(left - kStrideLen);
    } else {
      APPL_TRACE_ERROR("\tInstantaneous Stride Missing!");
      // Dropping the remainder keeps a stray byte from being read as part of the distance. With
      // flags 0x03 and len 5, both fields are traced as missing.
      left = 0;
    }
  }
  if (flags & kFlagDistance) {
    if (left >= kDistanceLen) {
      // Each byte is widened to UINT32 first, so that shifting the top one by 24 cannot run into
      // the sign bit of an int.
      const INT32 distance = static_cast<INT32>(static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
                                                (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24));
      APPL_TRACE_DEBUG("\tTotal Distance:: %d/Centimeter", distance);
      block += format("Total Distance: %d/Centimeter \n", distance);
      left = static_cast<UINT16>(left - kDistanceLen);
    } else {
      APPL_TRACE_ERROR("\tTotal Distance Missing!");
      left = 0;
    }
  }
  // Surplus bytes do not reject the record; they already appear in its raw line.
  if (left > 0) APPL_TRACE_ERROR("Receive extra %d bytes, unparsed", left);
  block += "\n\n";
  std::fputs(raw.c_str(), f);
  std::fputs(block.c_str(), f);
  return std::fclose(f);
}
