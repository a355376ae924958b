// The Supported_Commands map of Read_Local_Supported_Commands: 64 octets, one bit per command.
// Octets 0 to 35 as Bluetooth Core places them (AMP-only commands and octets 36 and up,
// which this controller model has no use for, are not in the table).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace sim {

inline constexpr size_t kSupportedCommandOctets = 64;
using SupportedCommands = std::array<uint8_t, kSupportedCommandOctets>;

struct CommandBit {
  uint16_t opcode;
  uint8_t octet;
  uint8_t bit;  // 0 = least significant
};

// The bit of `opcode`; false when the table has none for it.
bool FindCommandBit(uint16_t opcode, CommandBit* out);
// The command whose bit is `bit` of `octet`; 0 when the table has none there.
uint16_t CommandAtBit(size_t octet, uint8_t bit);
// Sets the bit of each command in `opcodes` (a command the table has no bit for is left out).
void AddSupportedCommands(SupportedCommands& map, std::initializer_list<uint16_t> opcodes);
// Clears the bit of each command in `opcodes`.
void RemoveSupportedCommands(SupportedCommands& map, std::initializer_list<uint16_t> opcodes);
SupportedCommands SupportedCommandsOf(std::initializer_list<uint16_t> opcodes);

}  // namespace sim
