// The results a test program reports as "key=value" lines on its standard output (the node
// programs of the multi-process tests), read back by the test.
#pragma once

#include <map>
#include <string>

namespace testsupport {

struct Results {
  std::string output;                         // everything the program wrote
  std::map<std::string, std::string> values;  // its "key=value" lines, the last of each key

  // Parses `text`: a line is a result when it holds '=' after a key without spaces.
  static Results Parse(std::string text);
  static Results ReadFile(const std::string& path);

  bool Has(const std::string& key) const { return values.count(key) != 0; }
  std::string Get(const std::string& key) const;
  // The value as a number (decimal or 0x hex); `fallback` when missing or not a number.
  long long GetInt(const std::string& key, long long fallback = -1) const;
};

}  // namespace testsupport
