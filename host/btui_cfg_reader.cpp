#include "host/btui_cfg_reader.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/fs.h"

namespace {

// One line as the C library's fgets gives it from a file opened for binary reading: up to
// `max_chars` characters, ending after a '\n'; a NUL byte ends the text early.
class LineCursor {
 public:
  LineCursor(const char* data, size_t len, size_t max_chars)
      : data_(data), len_(len), max_chars_(max_chars) {}

  bool Next(std::string* line) {
    if (pos_ >= len_) return false;
    size_t n = 0;
    while (pos_ + n < len_ && n < max_chars_) {
      const char c = data_[pos_ + n];
      ++n;
      if (c == '\n') break;
    }
    const char* start = data_ + pos_;
    pos_ += n;
    const void* nul = std::memchr(start, '\0', n);
    line->assign(start, nul ? static_cast<const char*>(nul) - start : n);
    return true;
  }

 private:
  const char* data_;
  size_t len_;
  size_t max_chars_;
  size_t pos_ = 0;
};

// Finds the first flag or number line for `key`: comment lines skipped, the rest cut at '#'.
// With `need_equals`, a line must also hold a '='.
bool FindCutLine(const char* data, size_t len, const char* key, bool need_equals,
                 std::string* line) {
  LineCursor cursor(data, len, BTUI_CFG_LINE_CHARS);
  while (cursor.Next(line)) {
    if (!line->empty() && (*line)[0] == '#') continue;
    const size_t hash = line->find('#');
    if (hash != std::string::npos) line->resize(hash);
    if (line->find(key) == std::string::npos) continue;
    if (need_equals && line->find('=') == std::string::npos) continue;
    return true;
  }
  return false;
}

// strtol with a 32-bit long, as on the service's platform: out-of-range values stop at the
// limits.
int32_t ParseLong32(const char* text) {
  const long long v = std::strtoll(text, nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

bool BtuiCfgScanner::ReadFlag(const char* key) const {
  std::string line;
  if (!FindCutLine(data_, len_, key, false, &line)) return true;
  return line.find('0') == std::string::npos;
}

bool BtuiCfgScanner::ReadNumber(const char* key, int32_t* value) const {
  std::string line;
  if (!FindCutLine(data_, len_, key, true, &line)) return false;
  *value = ParseLong32(line.c_str() + line.find('=') + 1);
  return true;
}

bool BtuiCfgScanner::ReadText(const char* key, char* out, size_t capacity) const {
  LineCursor cursor(data_, len_, BTUI_CFG_TEXT_LINE_CHARS);
  std::string line;
  while (cursor.Next(&line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.find(key) == std::string::npos) continue;
    const size_t open = line.find('<');
    if (open == std::string::npos) return false;
    const size_t close = line.find('>', open + 1);
    if (close == std::string::npos) return false;
    if (capacity == 0) return true;
    size_t n = close - open - 1;
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(out, line.data() + open + 1, n);
    out[n] = '\0';
    return true;
  }
  return false;
}

void btui_cfg_hex_to_bytes(const char* text, UINT8* out, size_t count) {
  const size_t digits = text ? std::strlen(text) : 0;
  for (size_t i = 0; i < count; ++i) {
    const int hi = 2 * i < digits ? HexNibble(text[2 * i]) : 0;
    const int lo = 2 * i + 1 < digits ? HexNibble(text[2 * i + 1]) : 0;
    out[i] = static_cast<UINT8>((hi << 4) | lo);
  }
}

bool btui_cfg_load_file(const std::string& path, std::string* content) {
  FILE* file = os::OpenFile(path, "rb");
  if (file == nullptr) return false;
  content->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
  std::fclose(file);
  return true;
}
