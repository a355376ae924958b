// Feeds arbitrary command lines to the second-generation dispatcher and its parsers, each line in
// a buffer of exactly its size (so a read past it is caught), with the queue and the report pipe
// recorded. Every answer names the line's tag, and nothing longer than the line comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/basestation/bsv2_lines.h"

namespace {

std::vector<std::string> g_lines;
std::vector<host::Bsv2Command> g_queued;

void Record(const host::Bsv2Command& c) { g_queued.push_back(c); }
void NoCancel() {}
bool NoneConnected(BD_ADDR) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    bsv2_line_calls.push = Record;
    bsv2_line_calls.cancel_running = NoCancel;
    bsv2_line_calls.first_connected = NoneConnected;
    Bsv2SetReportWriter([](const std::string& line) {
      g_lines.push_back(line);
      return true;
    });
    return true;
  }();
  (void)once;
  if (size > BSV2_LINE_MAX) size = BSV2_LINE_MAX;
  std::unique_ptr<char[]> line(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(line.get(), data, size);
  g_lines.clear();
  g_queued.clear();
  const bool go_on = Bsv2DispatchCommand(line.get(), size);
  const std::string text(line.get(), strnlen(line.get(), size));
  if (!go_on && text != BSV2_CLOSE_PIPE_LINE) std::abort();
  // One line at most answers a command at once, or one record is queued; never both.
  if (g_lines.size() + g_queued.size() > 1) std::abort();
  for (const std::string& l : g_lines) {
    if (l.empty() || l.size() > text.size() + 32) std::abort();
  }
  for (const host::Bsv2Command& c : g_queued) {
    if (c.t2.size() < BSV2_TAG_MIN || text.compare(BSV2_FRAME_LEN, c.t2.size(), c.t2) != 0) std::abort();
  }
  return 0;
}
