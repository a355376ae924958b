#include "host/ipc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/text.h"

namespace {

// Splits `text` at runs of `sep`; empty pieces do not exist.
std::vector<std::string> SplitRuns(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != sep) ++i;
    if (i > start) pieces.emplace_back(text, start, i - start);
  }
  return pieces;
}

}  // namespace

std::string MakeCommandPair(const std::string& key, const std::string& value) {
  return key + "=" + value + ";";
}

void ParseCommandString(CommandMap& map, const std::string& text) {
  // Only what fits the receive buffer counts, and nothing after an embedded zero.
  size_t len = std::min(text.size(), IPC_COMMAND_BUFFER_SIZE - 1);
  const size_t zero = text.find('\0');
  if (zero != std::string::npos && zero < len) len = zero;
  for (const std::string& segment : SplitRuns(text.substr(0, len), ';')) {
    const std::vector<std::string> parts = SplitRuns(segment, '=');
    if (parts.size() < 2) continue;
    map[parts[0]] = parts[1];
  }
}

std::string GetCommandValue(const CommandMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::u16string StringToWString(const std::string& text) {
  std::u16string wide = os::AnsiToUtf16(text);
  const size_t zero = wide.find(u'\0');
  if (zero != std::u16string::npos) wide.resize(zero);
  return wide;
}

std::string WStringToString(const std::u16string& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

int FormatString(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

void IPCServer::Log(const char* format, ...) const {
  if (log_callback == nullptr) return;
  char message[IPC_COMMAND_BUFFER_SIZE + 128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  log_callback(log_context, message);
}
