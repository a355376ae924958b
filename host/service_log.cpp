/*
 * Writes the service's two text logs and opens the trace file that goes with the second. The
 * narrow log takes printf formats, filters them by a mode kept in memory and in Logger.txt, and
 * opens itself on the first write that passes the filter. The wide log takes UTF-16 text and asks
 * shared-memory switches at each write whether it is enabled and whether its folder changed; it
 * needs OpenWideServiceLog or such a change before anything is written. Each log has its own
 * recursive lock over its file state, and opening a log may also remove old files.
 */
#include "host/service_log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "host/trace.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/shared_memory.h"
#include "os/sync.h"
#include "os/text.h"

namespace {

constexpr char kLoggerFile[] = "Logger.txt";
constexpr char kLogSubfolder[] = "Log";
constexpr char kLogPathFile[] = "log_path.txt";
constexpr char kServiceLogPrefix[] = "ROVudavazService_";
// For the narrow log these are repeated tries at one path; for the wide log each try uses a
// different file name.
constexpr int kOpenAttempts = 9;
// Log files older than this many seconds are removed when a log opens.
constexpr int64_t kLogRetentionSeconds = 604800;
constexpr size_t kLogPathMaxChars = 255;
// The installer of the PC client leaves an old trace file here; the wide log removes it.
constexpr char kInstallerTraceFile[] = "C:\\Program Files (x86)\\KovaSetup\\PCClient\\BtaLog.txt";

// Atomic because WriteServiceLog checks the mode before it takes g_log_mu, so suppressed lines
// cost no lock.
std::atomic<int> g_log_mode{host::kLogModeErrorsOnly};

// Narrow log.
os::RecursiveMutex g_log_mu;
// g_log_file and g_log_open change together, under g_log_mu.
FILE* g_log_file = nullptr;
bool g_log_open = false;

// Wide log. Recursive: opening it reports its own failures through WriteServiceLogW.
os::RecursiveMutex g_wide_mu;
FILE* g_wide_file = nullptr;
bool g_wide_open = false;
std::string g_wide_file_name;
// Owned and closed here, under g_wide_mu, although SetTraceFile lends it to the trace code.
FILE* g_trace_file = nullptr;

std::string Sep() { return std::string(1, os::PathSeparator()); }

// Paths here are joined with Sep(), so the folder must come without a separator of its own.
std::string ExeFolderNoSep() { return host::WithoutTrailingSeparator(host::ExecutableFolder()); }

std::string LoggerFilePath() { return ExeFolderNoSep() + Sep() + kLoggerFile; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the previous one and the
  // leap day falls at the end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March 1 gives 0 and February 29 gives 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days; 719468 moves day 0 to 1970-01-01. For that date y is
  // 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The local wall time read as if it were UTC: the age of a log file is measured this way, so it
// is off by the time-zone offset, which does not matter against a week.
int64_t LocalTimeAsUnixSeconds(const os::LocalTime& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
             86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

// Full paths of the *.txt files in `log_folder` older than the retention time.
std::vector<std::string> ExpiredLogFiles(const std::string& log_folder, const os::LocalTime& now) {
  std::vector<std::string> expired;
  const int64_t now_s = LocalTimeAsUnixSeconds(now);
  for (const os::FileEntry& entry : os::ListFiles(log_folder, "*.txt")) {
    // A file exactly 604800 seconds old is kept. One with a write time in the future gives a
    // negative age and is kept too.
    if (now_s - entry.last_write_unix_s > kLogRetentionSeconds) {
      expired.push_back(log_folder + Sep() + entry.name);
    }
  }
  return expired;
}

bool FormatContainsErrTag(const char* format) {
  std::string lower(format);
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can give for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("[err]") != std::string::npos;
}

// The caller holds g_log_mu. Closing an already closed log is harmless.
void CloseServiceLogLocked() {
  if (g_log_file != nullptr) std::fclose(g_log_file);
  g_log_file = nullptr;
  g_log_open = false;
}

// Runs with g_log_mu held. The mode and folder are read from Logger.txt again each time, so this
// also replaces a mode set through StoreLogMode.
void OpenServiceLogLocked() {
  char folder[host::kLogFolderBufferChars] = {};
  if (ReadLogMode(folder) == host::kLogModeOff) return;

  const bool configured = folder[0] != '\0';
  if (configured && !os::IsDirectory(folder)) {
    // A configured folder that does not exist switches logging off in memory only. Logger.txt
    // keeps its content, so the next explicit open checks the folder again.
    StoreLogMode(host::kLogModeOff);
    return;
  }

  const os::LocalTime now = os::GetClock().LocalNow();
  // The old file is closed only once the mode and folder have been accepted; the two early returns
  // above leave it open.
  CloseServiceLogLocked();

  const std::string exe = ExeFolderNoSep();
  std::vector<std::string> expired;
  std::string base;
  if (configured) {
    base = host::WithoutTrailingSeparator(folder);
  } else {
    const std::string log_folder = exe + Sep() + kLogSubfolder;
    os::MakeDirectory(log_folder);
    // Only the default Log folder is cleaned up. In a configured folder `expired` stays empty, so
    // other text files there are not deleted.
    expired = ExpiredLogFiles(log_folder, now);
    base = log_folder;
  }

  char name[128];
  // For example, 5 March 2024 at 07:08:09 gives ROVudavazService_20240305_070809.txt. A second
  // open within the same second gets the same name, and mode "a+" then appends instead of
  // truncating.
  std::snprintf(name, sizeof name, "%s%d%02d%02d_%02d%02d%02d.txt", kServiceLogPrefix, now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  const std::string path = base + Sep() + name;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    g_log_file = os::OpenFile(path.c_str(), "a+");
    g_log_open = g_log_file != nullptr;
    if (g_log_open) break;
  }

  // The list was made before the new file was opened, and removal goes ahead even if opening
  // failed.
  for (const std::string& file : expired) os::RemoveFile(file);
}

std::string StampText(const os::LocalTime& t) {
  char stamp[64];
  // Gives, for example, "[2024-03-05 07:08:09.004] [DEZIRERI]". No space follows the tag, so the
  // message starts right after it.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [DEZIRERI]", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  return stamp;
}

void CloseWideLogLocked() {
  if (g_wide_file != nullptr) std::fclose(g_wide_file);
  g_wide_file = nullptr;
  g_wide_open = false;
}

// The switches are views of the first 1024 bytes of the PC client's mappings; each look opens and
// releases the mapping again, since the client may create it at any time.
constexpr size_t kSwitchBytes = 1024;

// `acknowledge` writes "0" back after the look, so that one change is acted on once.
bool ReadLogSwitch(const char* name, std::u16string* text, bool acknowledge) {
  std::unique_ptr<os::SharedMemory> block = os::SharedMemory::OpenExisting(name, kSwitchBytes);
  if (block == nullptr) return false;
  *text = block->ReadText();
  if (acknowledge) block->WriteText(u"0");
  return true;
}

std::u16string ErrorText(int code) { return os::AnsiToUtf16(std::to_string(code)); }

}  // namespace

// Updates g_log_mode as well as returning it. A file that cannot be opened, or a first character
// outside 1 to 3, gives errors-only. "2\r\nD:\\logs\r\n", for example, gives mode 2 and the folder
// D:\logs. `folder` may be null; otherwise it needs kLogFolderBufferChars bytes.
int ReadLogMode(char* folder) {
  // Cleared first, so a file without a second line leaves an empty folder, which selects the
  // default one.
  if (folder != nullptr) folder[0] = '\0';
  int mode = host::kLogModeErrorsOnly;
  FILE* file = os::OpenFile(LoggerFilePath().c_str(), "r");
  if (file != nullptr) {
    int c = std::fgetc(file);
    if (c >= '1' && c <= '3') mode = c - '0';
    if (folder != nullptr) {
      while (c != EOF && c != '\n') c = std::fgetc(file);
      if (c == '\n') {
        size_t len = 0;
        c = std::fgetc(file);
        // Stops one short of the buffer size to leave room for the terminator; a longer folder
        // line is cut.
        while (c != EOF && c != '\n' && len < host::kLogFolderBufferChars - 1) {
          folder[len++] = static_cast<char>(c);
          c = std::fgetc(file);
        }
        while (len > 0 && folder[len - 1] == '\r') --len;
        folder[len] = '\0';
      }
    }
    std::fclose(file);
  }
  g_log_mode.store(mode);
  return mode;
}

// The mode in memory changes first, so it holds for this process even when the file cannot be
// written. The new file contains just the number, so a folder line it had before is gone.
void SetLogMode(int mode) {
  g_log_mode.store(mode);
  const std::string path = LoggerFilePath();
  os::RemoveFile(path);
  FILE* file = os::OpenFile(path.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "%d", mode);
  std::fclose(file);
}

int GetLogMode() { return g_log_mode.load(); }

// Changes the running mode without touching Logger.txt.
void StoreLogMode(int mode) { g_log_mode.store(mode); }

void OpenServiceLog() {
  std::lock_guard<os::RecursiveMutex> lock(g_log_mu);
  OpenServiceLogLocked();
}

void CloseServiceLog() {
  std::lock_guard<os::RecursiveMutex> lock(g_log_mu);
  CloseServiceLogLocked();
}

// Returns the characters of the formatted message without the stamp, or 0 when nothing was written
// or formatting failed.
int WriteServiceLog(const char* format, ...) {
  if (format == nullptr) return 0;
  const int mode = g_log_mode.load();
  if (mode == host::kLogModeOff) return 0;
  // The tag is looked for in the format, not in the arguments: an "[err]" that arrives through %s
  // does not let the line pass.
  if (mode == host::kLogModeErrorsOnly && !FormatContainsErrTag(format)) return 0;

  std::lock_guard<os::RecursiveMutex> lock(g_log_mu);
  // A log that could not be opened is tried again at the next line that passes the filter.
  if (!g_log_open || g_log_file == nullptr) OpenServiceLogLocked();
  if (g_log_file == nullptr) return 0;

  const std::string stamp = StampText(os::GetClock().LocalNow());
  std::fputs(stamp.c_str(), g_log_file);
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(g_log_file, format, args);
  va_end(args);
  // Flushed after each line, so that the text has left the stdio buffer if the process ends
  // abruptly.
  std::fflush(g_log_file);
  return written < 0 ? 0 : written;
}

void VrbsLog(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  // Measuring consumes a va_list, so it works on a copy and `args` stays usable for the real
  // formatting.
  va_copy(measure, args);
  const int len = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (len < 0) {
    va_end(args);
    return;
  }
  std::vector<char> text(static_cast<size_t>(len) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  // The finished text goes in as an argument, so percent signs in it are not interpreted again.
  // The format seen by the filter has no error tag, so in errors-only mode these lines are dropped
  // whatever they say.
  WriteServiceLog("%s: %s\n", "VRBS", text.data());
}

// Only the exact text "0" disables the log; without a mapping it is enabled.
bool IsWideLogEnabled() {
  std::u16string text;
  if (!ReadLogSwitch(host::kLogEnableSwitch, &text, false)) return true;
  return text != u"0";
}

// Asking uses the change up: the switch is set back to "0", so the caller that gets true has to
// reopen the log.
bool IsLogPathChanged() {
  std::u16string text;
  if (!ReadLogSwitch(host::kLogPathChangedSwitch, &text, true)) return false;
  return text != u"0";
}

std::u16string GetWideLogFolder() {
  std::string folder;
  FILE* file = os::OpenFile((ExeFolderNoSep() + Sep() + kLogPathFile).c_str(), "r");
  if (file != nullptr) {
    int c = std::fgetc(file);
    // Takes the first line only, up to 255 characters. An empty or unreadable file falls back to
    // the executable's folder.
    while (c != EOF && c != '\n' && folder.size() < kLogPathMaxChars) {
      folder.push_back(static_cast<char>(c));
      c = std::fgetc(file);
    }
    std::fclose(file);
    while (!folder.empty() && folder.back() == '\r') folder.pop_back();
  }
  if (folder.empty()) folder = ExeFolderNoSep();
  return os::AnsiToUtf16(host::WithoutTrailingSeparator(folder));
}

void OpenWideServiceLog() {
  std::lock_guard<os::RecursiveMutex> lock(g_wide_mu);
  // An open log is left as it is, so moving to another folder requires CloseWideLogLocked first.
  if (g_wide_open) return;

  // The folder is kept as 8-bit text for the file calls; log_path.txt holds 8-bit text too.
  std::string folder;
  {
    const std::u16string wide = GetWideLogFolder();
    for (char16_t c : wide) folder.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  const std::string log_folder = folder + Sep() + kLogSubfolder;
  os::MakeDirectory(log_folder);

  const os::LocalTime now = os::GetClock().LocalNow();
  const std::vector<std::string> expired = ExpiredLogFiles(log_folder, now);

  const unsigned long long thread_id =
      static_cast<unsigned long long>(os::ThreadId());
  for (int n = 1; n <= kOpenAttempts; ++n) {
    char name[160];
    // The attempt number follows the thread id directly: thread 512 on attempt 1 ends in
    // "_5121.txt". Mode "w" truncates, so the milliseconds and the thread id are what keep names
    // apart.
    std::snprintf(name, sizeof name, "%s%d%02d%02d_%02d%02d%02d_%03d_%llu%d.txt",
                  kServiceLogPrefix, now.year, now.month, now.day, now.hour, now.minute,
                  now.second, now.millisecond, thread_id, n);
    g_wide_file_name = log_folder + Sep() + name;
    g_wide_file = os::OpenFile(g_wide_file_name.c_str(), "w");
    if (g_wide_file != nullptr) {
      g_wide_open = true;
      break;
    }
  }

  // The trace file lives beside the executable whatever the wide log's folder; the executable's
  // folder keeps its trailing separator here, so the path holds a doubled one.
  char trace_name[128];
  std::snprintf(trace_name, sizeof trace_name, "[DEZIRERI]BTALog_%d%02d%02d_%02d%02d.txt",
                now.year, now.month, now.day, now.hour, now.minute);
  const std::string trace_path = host::ExecutableFolder() + Sep() + kLogSubfolder + Sep() +
                                 trace_name;
  FILE* trace = os::OpenFile(trace_path.c_str(), "w");
  if (trace == nullptr) {
    // Read straight after the failed open, before another system call can replace the error code.
    const int error = static_cast<int>(os::LastSystemError());
    WriteServiceLogW(u"Open BTA Log file FAIL: " + ErrorText(error));
  }
  // The new file, or null, is handed over before the old one is closed, so the trace code is not
  // left pointing at a closed file.
  SetTraceFile(trace);
  if (g_trace_file != nullptr) std::fclose(g_trace_file);
  g_trace_file = trace;

  if (os::PathSeparator() == '\\') os::RemoveFile(kInstallerTraceFile);

  for (const std::string& file : expired) {
    // Logged after the new file was opened, so the deletions are recorded in it. The call takes
    // g_wide_mu again, which works because it is recursive.
    WriteServiceLogW(u"Delete: " + os::AnsiToUtf16(file));
    os::RemoveFile(file);
  }
}

void WriteServiceLogW(std::u16string_view text) {
  std::lock_guard<os::RecursiveMutex> lock(g_wide_mu);
  // Checked before the path switch: while the log is disabled, a folder change stays pending and
  // is acted on at the first write after enabling.
  if (!IsWideLogEnabled()) return;
  if (IsLogPathChanged()) {
    CloseWideLogLocked();
    OpenWideServiceLog();
  }
  // Writing does not open the log by itself; without an earlier open or a path change the text is
  // dropped.
  if (!g_wide_open || g_wide_file == nullptr) return;
  const std::string stamp = StampText(os::GetClock().LocalNow());
  const std::string line = os::Utf16ToUtf8(text);
  std::fprintf(g_wide_file, "%s%s\n", stamp.c_str(), line.c_str());
  std::fflush(g_wide_file);
}

namespace host {

// Takes the two locks one after the other, never nested. The trace code is detached before its
// file is closed.
void ResetServiceLogsForTest() {
  {
    std::lock_guard<os::RecursiveMutex> lock(g_log_mu);
    CloseServiceLogLocked();
  }
  {
    std::lock_guard<os::RecursiveMutex> lock(g_wide_mu);
    CloseWideLogLocked();
    SetTraceFile(nullptr);
    if (g_trace_file != nullptr) std::fclose(g_trace_file);
    g_trace_file = nullptr;
  }
  g_log_mode.store(kLogModeErrorsOnly);
}

}  // namespace host
