/*
 * Formats trace calls into single time-stamped lines and passes each one first to an optional
 * observer, then to an optional trace file. The variadic writers all come down to TraceMsgV, which
 * builds the line in a stack buffer, shows the observer the bare text and gives the finished line
 * to TraceSink. The file and observer pointers are atomics, so one thread can set or clear them
 * while others trace. A limiter for repeated failures and an escaper for control characters in
 * outside text complete the set.
 */
#include "base/trace.h"

#include <atomic>
#include <cstring>

#include "os/clock.h"
#include "os/sync.h"

namespace {

std::atomic<FILE*> g_trace_file{nullptr};
std::atomic<tTRACE_OBSERVER*> g_trace_observer{nullptr};
constexpr char kTracePrefix[] = "BTA_LIB";
constexpr size_t kTraceLineBuffer = TRACE_LINE_MAX_CHARS + 1;
constexpr size_t kStampChars = 15;  // "HH:MM:SS.mmm   "

}  // namespace

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;

char* TraceTimeStamp(char* buffer) {
  const os::LocalTime t = os::GetClock().LocalNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d   ", t.hour % 100, t.minute % 100,
                t.second % 100, t.millisecond % 1000);
  // Copies 16 bytes, the 15 stamp characters and the NUL. The remainders above keep each number at
  // its fixed width, which TraceMsgV relies on when it writes the text at offset 15.
  std::memcpy(buffer, stamp, kStampChars + 1);
  return buffer;
}

void TraceSink(const char* line) {
  FILE* file = g_trace_file.load();
  if (file != nullptr) std::fprintf(file, "%s %s\n", kTracePrefix, line);
}

void SetTraceFile(FILE* file) { g_trace_file.store(file); }

void SetTraceObserver(tTRACE_OBSERVER* p_observer) { g_trace_observer.store(p_observer); }
tTRACE_OBSERVER* GetTraceObserver(void) { return g_trace_observer.load(); }
bool TraceHasReader(void) { return g_trace_file.load() != nullptr || g_trace_observer.load() != nullptr; }

void TraceMsgV(UINT32 type, const char* format, va_list args) {
  char line[kTraceLineBuffer];
  TraceTimeStamp(line);
  // Leave room for the line break: the whole line, break included, is at most 511 characters.
  const size_t room = kTraceLineBuffer - kStampChars - 1;
  int n = std::vsnprintf(line + kStampChars, room, format ? format : "", args);
  size_t len = kStampChars;
  // vsnprintf returns the length it wanted, not what it wrote. With room 496 a longer text is cut
  // to 495 characters, so len is at most 510 and the line break and NUL still fit in the 512
  // bytes.
  if (n > 0) len += (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
  line[len] = '\0';
  if (tTRACE_OBSERVER* p_observer = g_trace_observer.load()) p_observer(type, line + kStampChars);
  line[len] = '\n';
  line[len + 1] = '\0';
  TraceSink(line);
}

#define CORVANE_TRACE_WRITER(name)                  \
  void name(UINT32 type, const char* format, ...) { \
    va_list args;                                   \
    va_start(args, format);                         \
    TraceMsgV(type, format, args);                  \
    va_end(args);                                   \
  }

CORVANE_TRACE_WRITER(TraceMsg0)
CORVANE_TRACE_WRITER(TraceMsg1)
CORVANE_TRACE_WRITER(TraceMsg2)
CORVANE_TRACE_WRITER(TraceMsg3)
CORVANE_TRACE_WRITER(TraceMsg4)
CORVANE_TRACE_WRITER(TraceMsg5)
CORVANE_TRACE_WRITER(TraceMsg6)
CORVANE_TRACE_WRITER(TraceMsg)
CORVANE_TRACE_WRITER(TraceMsgSys)

#undef CORVANE_TRACE_WRITER


bool RepeatLimiter::Due(uint32_t* held_back) {
  const uint64_t now = os::GetClock().NowMs();
  std::lock_guard<os::Mutex> lock(mu_);
  // Failures at 0, 300, 600 and 1100 ms: the first is reported with 0 held back, the next two are
  // counted, and the last is reported with 2.
  if (reported_ && now - last_ms_ < kIntervalMs) {
    ++held_back_;
    return false;
  }
  if (held_back != nullptr) *held_back = held_back_;
  reported_ = true;
  last_ms_ = now;
  held_back_ = 0;
  return true;
}

std::string EscapeControlChars(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        // Tested as unsigned, so UTF-8 bytes from 0x80 up pass unchanged; 0x1B becomes \x1B.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}
