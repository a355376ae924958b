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

// One command, event, SMP PDU or ATT PDU of a capture as the decoders write it.
struct ReplayedPacket {
  size_t frame = 0;  // 1-based record number in the capture (the analysers' frame number); for a
                     // PDU the record of its last fragment
  bool command = false;
  char kind = 'e';        // 'c' command, 'e' event, 's' SMP PDU, 'a' ATT PDU, 'r' RFCOMM frame
  bool received = false;  // controller to host
  uint16_t id = 0;        // opcode, event code or PDU opcode
  std::vector<uint8_t> pdu;  // an SMP or ATT PDU or RFCOMM frame as its decoder got it
  std::vector<std::string> lines;
};

// Feeds every command and event of `packets` to DispHciCmd / DispHciEvt with the switch values
// of a running stack and collects the lines of each; ACL packets are put together into L2CAP
// packets per handle and direction, as the stack does, and those on the LE ATT and SMP channels
// go to DispAttMsg / DispSmpMsg, and those on the channels the L2CAP signalling opened for
// RFCOMM to DispRFCOMMFrame. A packet that writes nothing (Number Of Completed Packets with
// the start-up data switch) is left out. Uses the trace observer.
std::vector<ReplayedPacket> ReplayCapture(const std::vector<SnoopPacket>& packets);

// The stream a decoder's header line opens: 0 commands, 1 events, 2 SMP sent, 3 SMP received,
// 4 ATT sent, 5 ATT received, 6 RFCOMM sent, 7 RFCOMM received; -1 for any other line. Within a
// stream packets keep their order.
constexpr int kPacketStreams = 8;
int PacketStream(const std::string& line);
int PacketStream(const ReplayedPacket& p);

// The field lines ("<label right-aligned in 40> : <value>") of one packet, in order. With
// `join_rows` a line with a blank label continues the field before (the ATT decoder's value rows).
using Field = std::pair<std::string, std::string>;
std::vector<Field> OurFields(const std::vector<std::string>& lines, bool join_rows = false);

// An RFCOMM frame's fields: the header's "dlci", "pf", "len" and "credit", the modem status
// signals ("FC", "RTC", "RTR", "IC", "DV") and the "<label> - <value>" lines of the parameters.
std::vector<Field> RfcommFields(const std::vector<std::string>& lines);

// A row of the mapping file: our label, the packet kind ('c' command, 'e' event, 's' SMP PDU,
// 'a' ATT PDU, 'r' RFCOMM frame), the tshark field
// ("field#n" for the n-th of the values tshark files under one name),
// the btmon label ("-" where that analyser has no such field) and the normalisation: "int"
// (numbers in any base; a value's last parenthesised hex wins), "signed" (the first number, with
// its sign), "addr" (device addresses),
// "hex" (hex digits as one number), "bytes" (hex bytes in wire order), "lehex" (our bytes in wire order, theirs one little-endian
// number), "low15" (a clock offset without its valid flag), "name" (texts), "last2" (a passkey's last two digits),
// "keybits" (SMP key-distribution names against the byte), "masked" (presence and length only). "label@0x<id>" limits the row to one opcode or event code.
struct OracleField {
  std::string label;
  int only_id = -1;  // opcode or event code the row is limited to, -1 for any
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

// The trace file a running stack wrote: each line "BTA_LIB HH:MM:SS.mmm   <text>" becomes its
// text (line breaks and the carriage return of a text-mode file removed, trailing blanks kept).
std::vector<std::string> TraceFileTexts(const std::string& contents);

// The decoders' packets of a trace file against the replay of the same stack's capture. The file
// may open and close during the run and other writers' lines may fall between a packet's lines, so
// per stream the file's packet headers must be a contiguous run of the replay's, and each
// packet's lines must appear, in order, before the next packet's header. Returns the faults, the
// first of each packet; `matched` (when given) receives the number of packets found.
std::vector<std::string> CompareTraceFile(const std::vector<std::string>& texts,
                                          const std::vector<ReplayedPacket>& replayed, size_t* matched = nullptr);

// Key material the host and controller exchanged: link keys of Link Key Notification events, LTKs
// of LE Start Encryption and LE Long Term Key Request Reply commands, the IRKs of LE Add Device To
// Resolving List. Keys of zeros are left out (a row of zeros is no leak).
struct CapturedKey {
  std::string what;  // "link key", "LTK", "IRK"
  size_t frame = 0;
  Bytes key;
};
std::vector<CapturedKey> KeysInCapture(const std::vector<SnoopPacket>& packets);

// The keys whose bytes show in `texts`, in wire or reversed order, in any hex form (spaced or not,
// either case, "0x" prefixes, split over dump rows): a key counts as shown when any 6 of its bytes
// in a row appear among the texts' hex digits.
std::vector<CapturedKey> KeysShown(const std::vector<std::string>& texts, const std::vector<CapturedKey>& keys);

}  // namespace testsupport
