/*
 * Funnels narrow, wide and printf-style text into one write function, which hands it to a
 * registered sink or else to stdout. One mutex covers both the sink and the output, so texts from
 * several threads come out one after another.
 */
#include "host/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "os/sync.h"
#include "os/text.h"

namespace host {
namespace {

os::Mutex g_mu;
std::function<void(std::string_view)> g_sink;

}  // namespace

void ConsoleWrite(std::string_view text) {
  std::lock_guard<os::Mutex> lock(g_mu);
  if (g_sink) {
    g_sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Every wide text of the command line is ASCII, so its 8-bit form is the same text.
void ConsoleWriteW(std::u16string_view text) { ConsoleWrite(os::Utf16ToUtf8(text)); }

void ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // This pass only measures and uses up its list, so it works on a copy and args stays fresh for
  // the second pass.
  const int len = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (len > 0) {
    std::vector<char> text(static_cast<size_t>(len) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    ConsoleWrite(std::string_view(text.data(), static_cast<size_t>(len)));
  }
  va_end(args);
}

void SetConsoleSinkForTest(std::function<void(std::string_view)> sink) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_sink = std::move(sink);
}

}  // namespace host
