// The "::LHB::" command lines of the second-generation base-station pipes: the dispatcher that
// splits a line into frame, tag, command word and options, the token readers, the parser of each
// command (a malformed command is answered at once on the report pipe, a well-formed one numbered
// and queued on the BSV2 command queue), and the report writer every thread writes its lines
// through.
//
// Threads: the dispatcher and the parsers run on the command-pipe thread only; Bsv2Report may be
// called from any thread and writes each line whole under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "host/bsv2_queue.h"

constexpr char BSV2_FRAME[] = "::LHB::";
constexpr size_t BSV2_FRAME_LEN = sizeof(BSV2_FRAME) - 1;
constexpr char BSV2_CLOSE_PIPE_LINE[] = "BSV2_CLOSE_PIPE";
// One command line (one pipe message) at most.
constexpr size_t BSV2_LINE_MAX = 1024;
constexpr size_t BSV2_TAG_MIN = 2;

// Result codes of the "RET:" lines.
constexpr int BSV2_RET_OK = 0x00;
constexpr int BSV2_RET_BAD_HANDLE = 0x01;
constexpr int BSV2_RET_BAD_DATA = 0x04;
constexpr int BSV2_RET_NO_CONNECTION = 0x0A;
constexpr int BSV2_RET_NOT_FOUND = 0xE0;
constexpr int BSV2_RET_OPEN_FAILED = 0xE1;
constexpr int BSV2_RET_LIST_FULL = 0xE2;
constexpr int BSV2_RET_NO_RESULT = 0x85;

// Defaults and ranges of the options (numbers hexadecimal on the line).
constexpr int BSV2_TIME_MIN = 1;
constexpr int BSV2_TIME_MAX = 255;
constexpr int BSV2_CONNECT_TIME_DEFAULT = 12;
constexpr int BSV2_INTERVAL_MIN = 6;
constexpr int BSV2_INTERVAL_MAX = 40;
constexpr int BSV2_CON_MIN_DEFAULT = 24;
constexpr int BSV2_CON_MAX_DEFAULT = 40;
constexpr int BSV2_SV_TO_MIN = 10;
constexpr int BSV2_SV_TO_MAX = 3200;
constexpr int BSV2_SV_TO_DEFAULT = 100;
constexpr uint32_t BSV2_HANDLE_NONE = 0xFFFFFFFFu;  // -1: no handle given
constexpr uint32_t BSV2_RANGE_END_DEFAULT = 0xFFFF;

// What each queued command carries, beside its type, index and the tag (t2):
//   SCAN            p1 scan time, t1 name filter
//   CONNECT         p1 connect time, p2 minimum and p8 maximum interval, p5 supervision time-out,
//                   p6 service-explore flag, p7 address type as given (-1 none, 0 public,
//                   1 random; addr_type holds it as 0/1), t1 name (empty with an address),
//                   bd_addr (zero without one)
//   PAIR            p9 passkey (0: bond without one), bd_addr
//   range listings  p3 start, p4 end
//   UUID listings   t3, t4 or t5 the 16-, 32- or 128-bit UUID text
//   WRITE_*         p3 handle, t6 data text
//   READ            p3 handle
//   DISCONNECT, DELETE_DEVICE  bd_addr

// ----- Token readers ----------------------------------------------------------------------------
// The next blank-separated token of `options`. Only blanks left: the token is empty, `options`
// stays as it is and the result is false. A token followed by a blank: `options` keeps the rest
// from that blank on, true. The last token: `options` becomes empty, false.
bool Bsv2NextToken(std::string& options, std::string& token);
// The next token as 1 to 4 hexadecimal digits; -1 for anything else.
int Bsv2ParseHexValue(std::string& options);
// The text between the next two double quotes (may be empty, may hold blanks); false (and an
// empty text) when either quote is missing. `options` keeps what follows the closing quote.
bool Bsv2ParseQuoted(std::string& options, std::string& text);
// Exactly 12 hexadecimal digits; the first pair is byte 0 of the address.
bool Bsv2ParseAddress(const std::string& token, BD_ADDR bd_addr);
// An even, non-zero number of hexadecimal digits, two per byte, at most `capacity` bytes kept.
bool Bsv2ParseHexBytes(const std::string& text, std::vector<UINT8>& bytes, size_t capacity);
// " RET:%02X".
std::string Bsv2RetText(int code);

// ----- Dispatcher and parsers -------------------------------------------------------------------
// One command line as read (at most BSV2_LINE_MAX bytes; it ends at its first zero byte). False
// only for the close line, which ends the client's connection.
bool Bsv2DispatchCommand(const char* text, size_t length);

void ParseLhbScanCmd(const std::string& tag, std::string options);
void ParseLhbConnectCmd(const std::string& tag, std::string options);
void ParseLhbDisconnectCmd(const std::string& tag, std::string options);
void ParseLhbResetCmd(const std::string& tag, std::string options);
void ParseLhbPairCmd(const std::string& tag, std::string options);
void ParseLhbServicesCmd(const std::string& tag, std::string options);
void ParseLhbCharsCmd(const std::string& tag, std::string options);
void ParseLhbDescsCmd(const std::string& tag, std::string options);
void ParseLhbWriteCmd(const std::string& tag, std::string options, int type);
void ParseLhbReadCmd(const std::string& tag, std::string options);
void ParseLhbDelDevCmd(const std::string& tag, std::string options);

// Numbers the command (the next command index) and queues it.
void Bsv2PushCommand(host::Bsv2Command command);

// The line as it goes to the log: the passkey after "-NONCE", the address after "-ADDR" and the
// one of an "ADDR:" field replaced by "(PII)", control characters escaped.
std::string Bsv2MaskedLine(const std::string& line);

// ----- Report lines -----------------------------------------------------------------------------
// Writes one report line as one message to the report client, or drops it (logged) when there is
// none. Lines of several threads never interleave.
void Bsv2Report(const std::string& line);
// The report pipe's client: what writes a line to it (false when the write failed), or null when
// no client is held.
void Bsv2SetReportWriter(std::function<bool(const std::string&)> writer);

// What the parsers ask of the rest of the service; the defaults are the BSV2 queue and inert
// stand-ins until the second-generation link fills them. Tests put recorders here.
struct tBSV2_LINE_CALLS {
  void (*push)(const host::Bsv2Command& command);
  // RESET, before it is queued: ends a running SCAN or CONNECT.
  void (*cancel_running)();
  // The first station of the connected list; false when the list is empty.
  bool (*first_connected)(BD_ADDR bd_addr);
};
extern tBSV2_LINE_CALLS bsv2_line_calls;
void bsv2_line_calls_reset();

// The command index back to 0, the calls to their defaults, no report writer (between tests).
void Bsv2LinesResetForTest();
uint32_t Bsv2CmdIndex();
