// Writes random definition files that the parser must accept: sections of commands (the vendor
// section with its devices and documentation), bit-field groups in order, enums and bitmaps,
// expressions and conditions over earlier parameters, return parameters, shared enums and events.
// The same seed always gives the same file.
#pragma once

#include <cstdint>
#include <string>

namespace defgen {

struct Options {
  int commands = 20;  // spread over the sections
  int events = 10;
};

std::string Generate(uint32_t seed, const Options& options = Options());

}  // namespace defgen
