// Trace writers of the stack and its application: one line per call, time-stamped, handed to the
// trace sink. The service host supplies the sink (the trace file that its wide log opens); until
// then, and whenever the sink is cleared, lines are dropped.
//
// Every writer takes a real variable argument list, so pointers and 64-bit values pass intact.
// Whether a call is made at all is decided by the caller's trace-level byte.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bt_types.h"
#include "os/sync.h"

// Trace levels tested at the call sites.
constexpr UINT8 BT_TRACE_LEVEL_NONE = 0;
constexpr UINT8 BT_TRACE_LEVEL_ERROR = 1;
constexpr UINT8 BT_TRACE_LEVEL_WARNING = 2;
constexpr UINT8 BT_TRACE_LEVEL_API = 3;
constexpr UINT8 BT_TRACE_LEVEL_EVENT = 4;
constexpr UINT8 BT_TRACE_LEVEL_DEBUG = 5;

// A trace line holds at most this many characters, time stamp and final line break included.
constexpr int TRACE_LINE_MAX_CHARS = 511;

void TraceMsg0(UINT32 type, const char* format, ...);
void TraceMsg1(UINT32 type, const char* format, ...);
void TraceMsg2(UINT32 type, const char* format, ...);
void TraceMsg3(UINT32 type, const char* format, ...);
void TraceMsg4(UINT32 type, const char* format, ...);
void TraceMsg5(UINT32 type, const char* format, ...);
void TraceMsg6(UINT32 type, const char* format, ...);
void TraceMsg(UINT32 type, const char* format, ...);
void TraceMsgSys(UINT32 type, const char* format, ...);
void TraceMsgV(UINT32 type, const char* format, va_list args);

// Writes "HH:MM:SS.mmm   " into `buffer` (at least 16 bytes) and returns it.
char* TraceTimeStamp(char* buffer);
// Writes one finished trace line to the trace file, when one is set.
void TraceSink(const char* line);
// The sink: sets (or with nullptr clears) the trace file. The caller keeps the stream open.
void SetTraceFile(FILE* file);
// Sees the trace-type word and the text (no time stamp, no line break) of every line written
// through the TraceMsg writers, before the sink; tests read the layer and level from it. Null
// removes it. It runs in the tracing thread and must not trace itself.
typedef void(tTRACE_OBSERVER)(UINT32 type, const char* text);
void SetTraceObserver(tTRACE_OBSERVER* p_observer);
tTRACE_OBSERVER* GetTraceObserver(void);
// TRUE when a line written now would be read by someone: a trace file or an observer is set. Lets a
// writer that formats a lot (the protocol decoders) skip the formatting while nobody reads.
bool TraceHasReader(void);

// Text from outside (pipe commands, names from peers) made fit for one log or trace line: control
// characters become \r, \n, \t or \xNN, so that nobody can start a line of their own.
std::string EscapeControlChars(std::string_view text);

// Keeps a failure that repeats from filling a log: it is reported at most once a second, and each
// report can tell how many occurrences were held back since the one before. Safe from any thread;
// time is the process clock's.
class RepeatLimiter {
 public:
  static constexpr uint64_t kIntervalMs = 1000;
  // TRUE when this occurrence is to be reported; `held_back` (optional) then receives the number
  // of occurrences since the last report that were not.
  bool Due(uint32_t* held_back = nullptr);

 private:
  os::Mutex mu_;
  bool reported_ = false;
  uint64_t last_ms_ = 0;
  uint32_t held_back_ = 0;
};

// The application's trace-level byte (default 5, debug).
extern UINT8 appl_trace_level;
// Trace-type words of the application's own lines.
constexpr UINT32 TRACE_TYPE_APPL_ERROR = 0x500;
constexpr UINT32 TRACE_TYPE_APPL_DEBUG = 0x504;
