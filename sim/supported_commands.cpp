/*
 * Translates between HCI command opcodes and their positions in the supported-commands bit map,
 * and builds or edits such maps from lists of opcodes. One constant table holds opcode, octet and
 * bit, and both lookup directions scan it. The editing functions resolve each opcode through the
 * table and then change a single bit of the caller's map, so a profile can start from a full list
 * and add or remove commands afterwards. Apart from that constant table no state is shared. The
 * highest octet in the table is 35, so a map needs at least 36 octets.
 */
#include "sim/supported_commands.h"

namespace sim {
namespace {

// Octet by octet, bit by bit.
constexpr CommandBit kCommandBits[] = {
    // Link control
    {0x0401, 0, 0}, {0x0402, 0, 1}, {0x0403, 0, 2}, {0x0404, 0, 3},
    {0x0405, 0, 4}, {0x0406, 0, 5}, {0x0407, 0, 6}, {0x0408, 0, 7},
    {0x0409, 1, 0}, {0x040A, 1, 1}, {0x040B, 1, 2}, {0x040C, 1, 3},
    {0x040D, 1, 4}, {0x040E, 1, 5}, {0x040F, 1, 6}, {0x0411, 1, 7},
    {0x0413, 2, 0}, {0x0415, 2, 1}, {0x0417, 2, 2}, {0x0419, 2, 3},
    {0x041A, 2, 4}, {0x041B, 2, 5}, {0x041C, 2, 6}, {0x041D, 2, 7},
    {0x041F, 3, 0}, {0x0420, 3, 1},
    // Link policy, then the first controller and baseband commands
    {0x0801, 4, 1}, {0x0803, 4, 2}, {0x0804, 4, 3}, {0x0805, 4, 4},
    {0x0806, 4, 5}, {0x0807, 4, 6}, {0x0809, 4, 7},
    {0x080B, 5, 0}, {0x080C, 5, 1}, {0x080D, 5, 2}, {0x080E, 5, 3},
    {0x080F, 5, 4}, {0x0810, 5, 5}, {0x0C01, 5, 6}, {0x0C03, 5, 7},
    {0x0C05, 6, 0}, {0x0C08, 6, 1}, {0x0C09, 6, 2}, {0x0C0A, 6, 3},
    {0x0C0B, 6, 4}, {0x0C0D, 6, 5}, {0x0C11, 6, 6}, {0x0C12, 6, 7},
    {0x0C13, 7, 0}, {0x0C14, 7, 1}, {0x0C15, 7, 2}, {0x0C16, 7, 3},
    {0x0C17, 7, 4}, {0x0C18, 7, 5}, {0x0C19, 7, 6}, {0x0C1A, 7, 7},
    {0x0C1B, 8, 0}, {0x0C1C, 8, 1}, {0x0C1D, 8, 2}, {0x0C1E, 8, 3},
    {0x0C1F, 8, 4}, {0x0C20, 8, 5}, {0x0C21, 8, 6}, {0x0C22, 8, 7},
    {0x0C23, 9, 0}, {0x0C24, 9, 1}, {0x0C25, 9, 2}, {0x0C26, 9, 3},
    {0x0C27, 9, 4}, {0x0C28, 9, 5}, {0x0C29, 9, 6}, {0x0C2A, 9, 7},
    {0x0C2B, 10, 0}, {0x0C2C, 10, 1}, {0x0C2D, 10, 2}, {0x0C2E, 10, 3},
    {0x0C2F, 10, 4}, {0x0C31, 10, 5}, {0x0C33, 10, 6}, {0x0C35, 10, 7},
    {0x0C36, 11, 0}, {0x0C37, 11, 1}, {0x0C38, 11, 2}, {0x0C39, 11, 3},
    {0x0C3A, 11, 4}, {0x0C3B, 11, 5}, {0x0C3C, 11, 6}, {0x0C3D, 11, 7},
    {0x0C3E, 12, 0}, {0x0C3F, 12, 1}, {0x0C42, 12, 4}, {0x0C43, 12, 5},
    {0x0C44, 12, 6}, {0x0C45, 12, 7},
    {0x0C46, 13, 0}, {0x0C47, 13, 1}, {0x0C48, 13, 2}, {0x0C49, 13, 3},
    // Informational and status
    {0x1001, 14, 3}, {0x1002, 14, 4}, {0x1003, 14, 5}, {0x1004, 14, 6},
    {0x1005, 14, 7},
    {0x1007, 15, 0}, {0x1009, 15, 1}, {0x1401, 15, 2}, {0x1402, 15, 3},
    {0x1403, 15, 4}, {0x1405, 15, 5}, {0x1406, 15, 6}, {0x1407, 15, 7},
    // Testing, synchronous links
    {0x1801, 16, 0}, {0x1802, 16, 1}, {0x1803, 16, 2}, {0x0428, 16, 3},
    {0x0429, 16, 4}, {0x042A, 16, 5},
    // Extended inquiry response, Secure Simple Pairing
    {0x0C51, 17, 0}, {0x0C52, 17, 1}, {0x0C53, 17, 2}, {0x0811, 17, 4},
    {0x0C55, 17, 5}, {0x0C56, 17, 6}, {0x0C57, 17, 7},
    {0x0C58, 18, 0}, {0x0C59, 18, 1}, {0x0C5A, 18, 2}, {0x0C5B, 18, 3},
    {0x042B, 18, 7},
    {0x042C, 19, 0}, {0x042D, 19, 1}, {0x042E, 19, 2}, {0x042F, 19, 3},
    {0x0430, 19, 4}, {0x1804, 19, 5}, {0x0C5F, 19, 6}, {0x0433, 19, 7},
    {0x0C60, 20, 2}, {0x0434, 20, 3}, {0x1408, 20, 4},
    {0x0C63, 22, 2},
    {0x0C68, 24, 0}, {0x0C69, 24, 2}, {0x0C6A, 24, 3}, {0x0C6B, 24, 4},
    {0x0C6C, 24, 5}, {0x0C6D, 24, 6},
    // LE
    {0x2001, 25, 0}, {0x2002, 25, 1}, {0x2003, 25, 2}, {0x2005, 25, 4},
    {0x2006, 25, 5}, {0x2007, 25, 6}, {0x2008, 25, 7},
    {0x2009, 26, 0}, {0x200A, 26, 1}, {0x200B, 26, 2}, {0x200C, 26, 3},
    {0x200D, 26, 4}, {0x200E, 26, 5}, {0x200F, 26, 6}, {0x2010, 26, 7},
    {0x2011, 27, 0}, {0x2012, 27, 1}, {0x2013, 27, 2}, {0x2014, 27, 3},
    {0x2015, 27, 4}, {0x2016, 27, 5}, {0x2017, 27, 6}, {0x2018, 27, 7},
    {0x2019, 28, 0}, {0x201A, 28, 1}, {0x201B, 28, 2}, {0x201C, 28, 3},
    {0x201D, 28, 4}, {0x201E, 28, 5}, {0x201F, 28, 6},
    // Enhanced synchronous links, codecs, coexistence, truncated page, broadcast
    {0x043D, 29, 3}, {0x043E, 29, 4}, {0x100B, 29, 5}, {0x0C6E, 29, 6},
    {0x0C6F, 29, 7},
    {0x0C70, 30, 0}, {0x0C71, 30, 1}, {0x0C72, 30, 2}, {0x140C, 30, 3},
    {0x0C73, 30, 4}, {0x140D, 30, 5}, {0x043F, 30, 6}, {0x0440, 30, 7},
    {0x0441, 31, 0}, {0x0442, 31, 1}, {0x0443, 31, 2}, {0x0444, 31, 3},
    {0x0C74, 31, 4}, {0x0C75, 31, 5}, {0x0C76, 31, 6}, {0x0C77, 31, 7},
    // Secure Connections, extended page and inquiry, LE data length and privacy
    {0x0C78, 32, 0}, {0x0445, 32, 1}, {0x0C79, 32, 2}, {0x0C7A, 32, 3},
    {0x0C7B, 32, 4}, {0x0C7C, 32, 5}, {0x0C7D, 32, 6}, {0x180A, 32, 7},
    {0x0C7E, 33, 0}, {0x0C7F, 33, 1}, {0x0C80, 33, 2}, {0x0C81, 33, 3},
    {0x2020, 33, 4}, {0x2021, 33, 5}, {0x2022, 33, 6}, {0x2023, 33, 7},
    {0x2024, 34, 0}, {0x2025, 34, 1}, {0x2026, 34, 2}, {0x2027, 34, 3},
    {0x2028, 34, 4}, {0x2029, 34, 5}, {0x202A, 34, 6}, {0x202B, 34, 7},
    {0x202C, 35, 0}, {0x202D, 35, 1}, {0x202E, 35, 2}, {0x202F, 35, 3},
};

}  // namespace

// Scans linearly, because the rows follow bit positions and not opcode order: 0x0428 comes after
// 0x1803. On a match the row is copied to `out`, which must then be valid; on false `out` is left
// untouched, so callers must test the result before reading it.
bool FindCommandBit(uint16_t opcode, CommandBit* out) {
  for (const CommandBit& c : kCommandBits) {
    if (c.opcode != opcode) continue;
    *out = c;
    return true;
  }
  return false;
}

// The reverse lookup. A position with no row gives 0, as octet 12 bit 2 does; no row has opcode 0,
// so that result cannot be mistaken for a command.
uint16_t CommandAtBit(size_t octet, uint8_t bit) {
  for (const CommandBit& c : kCommandBits)
    if (c.octet == octet && c.bit == bit) return c.opcode;
  return 0;
}

// ORs bits in, so repeated opcodes and bits already set do no harm. An opcode without a row is
// skipped silently: a newly simulated command needs a table row before listing it has an effect.
// For example, 0x0428, 0x0429 and 0x042A sit at octet 16 bits 3 to 5 and together set 0x38.
void AddSupportedCommands(SupportedCommands& map, std::initializer_list<uint16_t> opcodes) {
  for (uint16_t opcode : opcodes) {
    CommandBit c;
    if (FindCommandBit(opcode, &c)) map[c.octet] = static_cast<uint8_t>(map[c.octet] | (1u << c.bit));
  }
}

// Clears only the named bits and leaves their neighbours alone. In the default profile octet 20 is
// 0x1C; removing 0x0C60 (bit 2) and 0x0434 (bit 3) leaves 0x10, the bit of 0x1408. Opcodes without
// a row, or already clear, change nothing.
void RemoveSupportedCommands(SupportedCommands& map, std::initializer_list<uint16_t> opcodes) {
  for (uint16_t opcode : opcodes) {
    CommandBit c;
    if (FindCommandBit(opcode, &c)) map[c.octet] = static_cast<uint8_t>(map[c.octet] & ~(1u << c.bit));
  }
}

SupportedCommands SupportedCommandsOf(std::initializer_list<uint16_t> opcodes) {
  // The braces zero every octet; adding only sets bits, so this is what leaves unlisted commands
  // reported as unsupported.
  SupportedCommands map{};
  AddSupportedCommands(map, opcodes);
  return map;
}

}  // namespace sim
