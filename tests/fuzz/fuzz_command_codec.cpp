// Pipe command texts come from any local client program.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is passed, so zero bytes inside the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  CommandMap map;
  ParseCommandString(map, text);
  for (const auto& [key, value] : map) {
    if (key.empty() || value.empty()) __builtin_trap();
    if (key.find_first_of(";=") != std::string::npos) __builtin_trap();
    if (value.find_first_of(";=") != std::string::npos) __builtin_trap();
    // Lookup must agree with iteration: a key found in the map gives back the value stored with
    // it.
    if (GetCommandValue(map, key) != value) __builtin_trap();
  }
  return 0;
}
