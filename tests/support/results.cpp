/*
 * Splits a program's output into lines, keeps the "key=value" ones in a map and answers lookups
 * from it as text or number.
 */
#include "tests/support/results.h"

#include <cstdlib>

#include "tests/support/files.h"

namespace testsupport {

Results Results::Parse(std::string text) {
  Results r;
  r.output = std::move(text);
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // A line without spaces passes because npos is greater than eq; "k=a b" gives k the value "a
    // b", while "a b=1" and "=1" are skipped.
    if (eq != std::string::npos && eq > 0 && line.find(' ') > eq) r.values[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return r;
}

Results Results::ReadFile(const std::string& path) { return Parse(testsupport::ReadFile(path)); }

std::string Results::Get(const std::string& key) const {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

long long Results::GetInt(const std::string& key, long long fallback) const {
  const std::string v = Get(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 0);
  // The number must fill the whole value: "12ms" stops at 'm' and gives the fallback.
  return end && *end == '\0' ? n : fallback;
}

}  // namespace testsupport
