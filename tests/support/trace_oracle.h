// Our HCI decoders checked field by field against two independent analysers: a capture's commands
// and events are decoded again with the live switch values (replay), the field lines are split
// into (label, value), and a mapping file (tests/stack/trace/oracle_fields.txt) says which tshark
// field and which btmon label hold the same value and how to bring both forms to one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"

namespace testsupport {

// One command or event of a capture as the decoders write it.
struct ReplayedPacket {
  size_t frame = 0;  // 1-based record number in the capture (the analysers' frame number)
  bool command = false;
  uint16_t id = 0;  // opcode or event code
  std::vector<std::string> lines;
};

// Feeds every command and event of `packets` to DispHciCmd / DispHciEvt with the switch values
// of a running stack and collects the lines of each. A packet that writes nothing (Number Of
// Completed Packets with the start-up data switch) is left out. Uses the trace observer.
std::vector<ReplayedPacket> ReplayCapture(const std::vector<SnoopPacket>& packets);

// The field lines ("<label right-aligned in 40> : <value>") of one packet, in order.
using Field = std::pair<std::string, std::string>;
std::vector<Field> OurFields(const std::vector<std::string>& lines);

// A row of the mapping file: our label, the direction ('c' command, 'e' event), the tshark field
// ("field#n" for the n-th of the values tshark files under one name),
// the btmon label ("-" where that analyser has no such field) and the normalisation: "int"
// (numbers in any base; a value's last parenthesised hex wins), "signed" (the first number, with
// its sign), "addr" (device addresses),
// "hex" (hex digits as one number), "bytes" (hex bytes in wire order), "lehex" (our bytes in wire order, theirs one little-endian
// number), "low15" (a clock offset without its valid flag), "name" (texts), "last2" (a passkey's last two digits),
// "masked" (presence and length only).
struct OracleField {
  std::string label;
  char direction = 'e';
  std::string tshark;
  std::string btmon;
  std::string norm;
  int line = 0;
};
std::vector<OracleField> ReadOracleFields(const std::string& path, std::string* error);

// Known differences: (tshark or btmon field, reason), one per line "field | reason".
std::vector<std::pair<std::string, std::string>> ReadKnownDifferences(const std::string& path);

struct OracleReport {
  std::vector<std::string> mismatches;  // capture, frame, opcode or code, our line, the oracle's value
  std::vector<int> tshark_matches;      // per mapping row: values that compared equal
  std::vector<int> btmon_matches;
};
// Runs tshark once and btmon once over the capture and compares every mapped field of every
// replayed packet. Fields named in `known` are not compared on that analyser.
OracleReport CompareWithOracles(const std::string& capture, const std::vector<ReplayedPacket>& replayed,
                                const std::vector<OracleField>& fields,
                                const std::vector<std::pair<std::string, std::string>>& known);

}  // namespace testsupport
