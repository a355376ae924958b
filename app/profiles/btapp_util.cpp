/*
 * Turns a count of seconds into UTC calendar fields by integer arithmetic alone, and writes memory
 * to the trace as hex lines with a text column. The two functions are independent of each other,
 * and only the calendar one keeps state, its result record.
 */
#include "app/profiles/btapp_util.h"

#include <cstdio>

#include "base/trace.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kLastSecond = 253402300799LL;  // 9999-12-31 23:59:59

}  // namespace

const tBTA_CO_TM* bta_co_gmtime(const int64_t* p_time) {
  static tBTA_CO_TM tm;
  if (p_time == nullptr || *p_time < 0 || *p_time > kLastSecond) return nullptr;
  const int64_t days = *p_time / kSecondsPerDay;
  const int64_t secs = *p_time % kSecondsPerDay;
  // Days since 1970 to the civil date, counting in 400-year eras from 0000-03-01.
  const int64_t z = days + 719468;
  // An era is 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. Years start in
  // March here, so a leap day is the last day of its year. For 2000-02-29, days is 11016, z
  // 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, which gives day 29, month 2 and year
  // 399 + 1600 + 1.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  return &tm;
}

void DispHexDump(const UINT8* p_data, const char* p_label, UINT32 len, UINT32 trace_type) {
  if (p_label != nullptr) TraceMsg(trace_type, "%s:", p_label);
  if (p_data == nullptr) return;
  for (UINT32 off = 0; off < len; off += 16) {
    char line[16 * 3 + 16 + 16];
    int n = std::snprintf(line, sizeof line, "%04x: ", static_cast<unsigned>(off));
    const UINT32 count = len - off < 16 ? len - off : 16;
    for (UINT32 i = 0; i < 16; ++i) {
      // Missing bytes of a short last line become three spaces each, so the text column stays
      // aligned.
      n += i < count ? std::snprintf(line + n, sizeof line - n, "%02x ", p_data[off + i])
                     : std::snprintf(line + n, sizeof line - n, "   ");
    }
    for (UINT32 i = 0; i < count && n + 1 < static_cast<int>(sizeof line); ++i) {
      const UINT8 c = p_data[off + i];
      line[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    line[n] = '\0';
    TraceMsg(trace_type, "%s", line);
  }
}
