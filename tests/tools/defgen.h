// Writes random definition files that the parser must accept: sections of commands (the vendor
// section with its devices and documentation), bit-field groups in order, enums and bitmaps,
// expressions and conditions over earlier parameters, return parameters, shared enums and events.
// The same seed always gives the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace defgen {

struct Options {
  int commands = 20;  // spread over the sections
  int events = 10;
};

std::string Generate(uint32_t seed, const Options& options = Options());

// One vendor command (opcode 0xFC01) of random fields of fixed size (integers of each width, byte
// order and sign, device addresses, byte arrays in both orders, texts, bit-field groups, enums and
// bitmaps), one packet of it with random values, and the lines a decoder writes for that packet,
// all from the same model.
struct DecodeCase {
  std::string definition;
  std::vector<uint8_t> packet;  // opcode, length byte, parameters
  std::vector<std::string> lines;
};
DecodeCase GenerateDecodeCase(uint32_t seed);

}  // namespace defgen
