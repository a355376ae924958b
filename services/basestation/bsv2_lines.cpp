/*
 * Parses the text lines of the "::LHB::" command protocol and writes the report lines that answer
 * them. The dispatcher splits a line into frame, tag, command word and options, and the parser for
 * that word eats the options from the front with the token readers. A valid command is numbered
 * and pushed to the queue; an invalid one is answered at once and never queued. The command number
 * is shared by all parsers, and RESET uses it to mark earlier commands as skipped. Reports from
 * every thread pass through one writer under one mutex.
 */
#include "services/basestation/bsv2_lines.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/trace.h"
#include "os/sync.h"

namespace {

constexpr char kBlank = ' ';
constexpr char kQuote = '"';
constexpr size_t kAddressDigits = 12;
// Four digits limit a value to FFFF, 65535, so the sum in Bsv2ParseHexValue cannot overflow an
// int.
constexpr size_t kHexValueDigitsMax = 4;
constexpr char kPii[] = "(PII)";
constexpr char kAddrField[] = "ADDR:";

using host::Bsv2Command;
using host::Bsv2Log;

// Parser state: written only on the command-pipe thread.
uint32_t g_cmd_index = 0;

os::Mutex g_report_mu;
// Guarded by g_report_mu. While it is empty, report lines are logged as undeliverable and dropped.
std::function<bool(const std::string&)> g_report_writer;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The command goes into the queue before the event is signalled, so a thread woken by the event
// finds it there.
void DefaultPush(const Bsv2Command& command) {
  host::Bsv2TaskQueueAccess(command, host::kBsv2Push);
  host::Bsv2SignalQueueEvent();
}
void NoCancel() {}
bool NoneConnected(BD_ADDR) { return false; }

struct ResetOnce {
  ResetOnce() { bsv2_line_calls_reset(); }
} reset_once;

void Error(const std::string& tag, const char* word) { Bsv2Report(tag + " " + word); }
void UnknownOption(const std::string& tag, const std::string& token) {
  Bsv2Report(tag + " UNKNOWN_OPTION " + token);
}

// Tag and type are common to every command; each parser fills in the other fields it needs.
Bsv2Command Make(int type, const std::string& tag) {
  Bsv2Command c;
  c.type = type;
  c.t2 = tag;
  return c;
}

// "-ADDR" and its value: false (after the error line) when the value is not an address.
bool ReadAddressOption(const std::string& tag, std::string& options, BD_ADDR bd_addr) {
  std::string token;
  Bsv2NextToken(options, token);
  // A missing value gives an empty token, which fails the length check and gets the same answer as
  // a malformed address.
  if (Bsv2ParseAddress(token, bd_addr)) return true;
  Error(tag, "INVALID_ADDRESS");
  return false;
}

// A passkey: the token's leading decimal digits, 0 when there are none.
uint32_t Passkey(const std::string& token) {
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit sum cannot wrap however long the token is.
    // 4294967296 gives 4294967295, and "12a4" stops at the letter and gives 12.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

// SERVICES, CHARS and DESCS: `type` is the range command, type + 1..3 the UUID ones.
void ParseListing(const char* name, const std::string& tag, std::string options, int type) {
  Bsv2Log("%s", name);
  // Without options the whole table is asked for, from 0 to the default end.
  if (options.empty()) {
    Bsv2Command c = Make(type, tag);
    c.p3 = 0;
    c.p4 = BSV2_RANGE_END_DEFAULT;
    Bsv2PushCommand(c);
    return;
  }
  int start = 0, end = 0;
  bool has_start = false, has_end = false;
  std::string token;
  bool used_up = true;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token == "-S") {
      start = Bsv2ParseHexValue(options);
      has_start = true;
    } else if (token == "-E") {
      end = Bsv2ParseHexValue(options);
      has_end = true;
    } else {
      // The first token that is neither -S nor -E ends the range reading and is kept in `token`,
      // to be tested as a UUID option below.
      used_up = false;
      break;
    }
  }
  if (used_up) {
    // Whether both ends were given is tested before their values, because an end that was not
    // given is still 0 and would pass as a handle. An unreadable value is -1 and is refused by the
    // sign tests; equal ends are accepted as a range of one.
    if (has_end && !has_start) return Error(tag, "NO_START_HANDLE");
    if (has_start && !has_end) return Error(tag, "NO_END_HANDLE");
    if (start < 0) return Error(tag, "INVALID_START_HANDLE");
    if (end < 0 || end < start) return Error(tag, "INVALID_END_HANDLE");
    Bsv2Command c = Make(type, tag);
    c.p3 = static_cast<uint32_t>(start);
    c.p4 = static_cast<uint32_t>(end);
    Bsv2PushCommand(c);
    return;
  }
  int width_type = 0;
  // A range read before the UUID option is not carried into the command.
  if (token == "-U16") width_type = 1;
  if (token == "-U32") width_type = 2;
  if (token == "-U128") width_type = 3;
  if (width_type == 0) return UnknownOption(tag, token);
  std::string uuid;
  Bsv2NextToken(options, uuid);
  // The width selects both the command type and the field for the text: "-U32 0000180F" after
  // CHARS gives the CHARS type plus 2 with the text in t4. The text is not checked here.
  Bsv2Command c = Make(type + width_type, tag);
  (width_type == 1 ? c.t3 : width_type == 2 ? c.t4 : c.t5) = uuid;
  Bsv2PushCommand(c);
}

// READ and the writes: the handle after "-H"; false (after the answer) when it is not valid.
bool ReadHandle(const std::string& tag, std::string& options, uint32_t& handle) {
  std::string token;
  Bsv2NextToken(options, token);
  if (token != "-H") {
    UnknownOption(tag, token);
    return false;
  }
  const int value = Bsv2ParseHexValue(options);
  if (value < 0) {
    // A bad handle is answered with the frame and a result code, while a wrong option gets a word.
    // In both cases `handle` is left as it was and the caller must push nothing.
    Bsv2Report(std::string(BSV2_FRAME) + tag + Bsv2RetText(BSV2_RET_BAD_HANDLE));
    return false;
  }
  handle = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

tBSV2_LINE_CALLS bsv2_line_calls;

void bsv2_line_calls_reset() { bsv2_line_calls = {DefaultPush, NoCancel, NoneConnected}; }

// ----- Token readers ----------------------------------------------------------------------------

bool Bsv2NextToken(std::string& options, std::string& token) {
  // The result is true only when a blank follows the token, so false can mean either the last
  // token or none; callers tell them apart by testing whether the token is empty. From " -T 0A"
  // the first call gives "-T" and leaves " 0A", the second gives "0A" and leaves nothing. When
  // only blanks are left they stay in `options`, so a loop that runs until it is empty must also
  // leave on an empty token.
  const size_t first = options.find_first_not_of(kBlank);
  if (first == std::string::npos) {
    token.clear();
    return false;
  }
  const size_t blank = options.find(kBlank, first);
  if (blank == std::string::npos) {
    token = options.substr(first);
    options.clear();
    return false;
  }
  token = options.substr(first, blank - first);
  options.erase(0, blank);
  return true;
}

// Values are hexadecimal throughout, times included: "10" is 16. The token is consumed even when
// it is refused, and -1 stands for a missing, overlong or non-hex value, so a caller's lower limit
// must stay above -1.
int Bsv2ParseHexValue(std::string& options) {
  std::string token;
  Bsv2NextToken(options, token);
  if (token.empty() || token.size() > kHexValueDigitsMax) return -1;
  int value = 0;
  for (char c : token) {
    const int d = HexValue(c);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool Bsv2ParseQuoted(std::string& options, std::string& text) {
  text.clear();
  // A name may contain blanks, which is why it is searched for by its quotes and not read as a
  // token. If either quote is missing, `options` is left as it was and the text is empty.
  const size_t open = options.find(kQuote);
  if (open == std::string::npos) return false;
  const size_t close = options.find(kQuote, open + 1);
  if (close == std::string::npos) return false;
  text = options.substr(open + 1, close - open - 1);
  // A single character after the closing quote is dropped with it.
  options = options.size() - close - 1 == 1 ? std::string() : options.substr(close + 1);
  return true;
}

bool Bsv2ParseAddress(const std::string& token, BD_ADDR bd_addr) {
  if (token.size() != kAddressDigits) return false;
  // All digits are tested before the first byte is written, so a refused token leaves the caller's
  // address unchanged. The first two digits become byte 0: "0123456789AB" starts with 01 and ends
  // with AB.
  for (char c : token) {
    if (HexValue(c) < 0) return false;
  }
  for (size_t i = 0; i < BD_ADDR_LEN; ++i) {
    bd_addr[i] = static_cast<UINT8>(HexValue(token[2 * i]) * 16 + HexValue(token[2 * i + 1]));
  }
  return true;
}

// Two digits make a byte: "0AFF" gives 10 and 255. An odd number of digits is refused outright.
// Reading stops once `capacity` bytes are stored, so digits beyond that are neither stored nor
// tested. After a false result the vector may still hold the bytes before the bad digit.
bool Bsv2ParseHexBytes(const std::string& text, std::vector<UINT8>& bytes, size_t capacity) {
  bytes.clear();
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i + 1 < text.size() && bytes.size() < capacity; i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<UINT8>(hi * 16 + lo));
  }
  return true;
}

std::string Bsv2RetText(int code) {
  char text[16];
  // The mask keeps the code to two digits, so a negative or larger code cannot lengthen the line.
  std::snprintf(text, sizeof text, " RET:%02X", code & 0xFF);
  return text;
}

// ----- Parsers ----------------------------------------------------------------------------------

void Bsv2PushCommand(Bsv2Command command) {
  // Counts up before use, so the first command is number 1. Every push must go through here,
  // because RESET relies on numbers that rise in queue order.
  command.index = ++g_cmd_index;
  bsv2_line_calls.push(command);
}

void ParseLhbScanCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbScanCmd");
  // Zero means no -T was given, which is tested after the loop. If an option is repeated, the last
  // one counts.
  int time = 0;
  std::string name, token;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token == "-T") {
      time = Bsv2ParseHexValue(options);
      if (time < BSV2_TIME_MIN || time > BSV2_TIME_MAX) return Error(tag, "INVALID_SCAN_TIME");
    } else if (token == "-NAME") {
      if (!Bsv2ParseQuoted(options, name)) return Error(tag, "INVALID_NAME");
    } else if (token.empty()) {
      break;
    } else {
      return UnknownOption(tag, token);
    }
  }
  Bsv2Log("scan_time = %d, target_name = %s", time, EscapeControlChars(name).c_str());
  if (time == 0) return Error(tag, "NO_SCAN_TIME");
  Bsv2Command c = Make(host::BSV2_SCAN_CMD_TYPE, tag);
  c.p1 = static_cast<uint32_t>(time);
  c.t1 = name;
  Bsv2PushCommand(c);
}

void ParseLhbConnectCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbConnectCmd");
  int time = BSV2_CONNECT_TIME_DEFAULT;
  // An address type of -1 means not given; the checks after the loop need to tell that from
  // PUBLIC, which is 0.
  int con_min = 0, con_max = 0, sv_to = BSV2_SV_TO_DEFAULT, addr_type = -1;
  bool has_min = false, has_max = false, has_sv_to = false, has_addr = false, explore = false;
  BD_ADDR addr = {};
  std::string name, token;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token == "-ADDR") {
      if (!ReadAddressOption(tag, options, addr)) return;
      has_addr = true;
    } else if (token == "-NAME") {
      if (!Bsv2ParseQuoted(options, name)) return Error(tag, "INVALID_NAME");
    } else if (token == "-T") {
      time = Bsv2ParseHexValue(options);
      if (time < BSV2_TIME_MIN || time > BSV2_TIME_MAX) return Error(tag, "INVALID_CONNECT_TIME");
    } else if (token == "-ADDR_TYPE") {
      Bsv2NextToken(options, token);
      if (token == "PUBLIC") {
        addr_type = 0;
      } else if (token == "RANDOM") {
        addr_type = 1;
      } else {
        return Error(tag, "INVALID_ADDR_TYPE");
      }
    } else if (token == "-CON_MIN") {
      con_min = Bsv2ParseHexValue(options);
      if (con_min < BSV2_INTERVAL_MIN || con_min > BSV2_INTERVAL_MAX) return Error(tag, "INVALID_CON_MIN");
      has_min = true;
    } else if (token == "-CON_MAX") {
      con_max = Bsv2ParseHexValue(options);
      if (con_max < BSV2_INTERVAL_MIN || con_max > BSV2_INTERVAL_MAX) return Error(tag, "INVALID_CON_MAX");
      has_max = true;
    } else if (token == "-SV_TO") {
      sv_to = Bsv2ParseHexValue(options);
      if (sv_to < BSV2_SV_TO_MIN || sv_to > BSV2_SV_TO_MAX) return Error(tag, "INVALID_SV_TO");
      has_sv_to = true;
    } else if (token == "-SERVICE_EXPLORE") {
      explore = true;
    } else if (token.empty()) {
      break;
    } else {
      return UnknownOption(tag, token);
    }
  }
  // These checks wait until all options are read, so the options may come in any order.
  if (!has_addr && name.empty()) return Error(tag, "NO_TARGET_DEVICE");
  if (!has_min && has_max) return Error(tag, "NO_CON_MIN");
  // A minimum without a maximum is an interval that ends before it starts.
  if (has_min && (!has_max || con_max < con_min)) return Error(tag, "INVALID_CON_INTERVAL");
  // An interval or supervision timeout of the caller's own is accepted only together with an
  // address type; with the defaults the type may be left out.
  if ((has_min || has_sv_to) && addr_type < 0) return Error(tag, "NO_ADDR_TYPE");
  // By now minimum and maximum are either both given or both missing, so the defaults never mix
  // with a given value.
  if (!has_min && !has_max) {
    con_min = BSV2_CON_MIN_DEFAULT;
    con_max = BSV2_CON_MAX_DEFAULT;
  }
  // When both are given the address wins, and the command carries no name.
  if (has_addr) name.clear();
  Bsv2Command c = Make(host::BSV2_CONNECT_CMD_TYPE, tag);
  c.p1 = static_cast<uint32_t>(time);
  c.p2 = static_cast<uint32_t>(con_min);
  c.p8 = static_cast<uint32_t>(con_max);
  c.p5 = static_cast<uint32_t>(sv_to);
  c.p6 = explore ? 1 : 0;
  // p7 keeps the missing type visible as FFFFFFFF, while addr_type below falls back to 0, the same
  // value as PUBLIC.
  c.p7 = static_cast<uint32_t>(addr_type);
  c.addr_type = static_cast<uint8_t>(addr_type < 0 ? 0 : addr_type);
  c.t1 = name;
  std::memcpy(c.bd_addr, addr, BD_ADDR_LEN);
  Bsv2PushCommand(c);
}

void ParseLhbDisconnectCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbDisconnectCmd");
  BD_ADDR addr = {};
  bool has_addr = false;
  std::string token;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token != "-ADDR") return UnknownOption(tag, token);
    if (!ReadAddressOption(tag, options, addr)) return;
    has_addr = true;
  }
  if (!has_addr && !bsv2_line_calls.first_connected(addr)) {
    Bsv2Log("No connected device, empty address");
    // Wipes anything the call may have written before it returned false. The command is still
    // queued, with an all-zero address.
    std::memset(addr, 0, BD_ADDR_LEN);
  }
  Bsv2Command c = Make(host::BSV2_DISCONNECT_CMD_TYPE, tag);
  std::memcpy(c.bd_addr, addr, BD_ADDR_LEN);
  Bsv2PushCommand(c);
}

void ParseLhbResetCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbResetCmd");
  std::string token;
  Bsv2NextToken(options, token);
  if (!token.empty()) return UnknownOption(tag, token);
  // Done here on the parser's thread, because a queued RESET could not interrupt a scan or connect
  // that is still running.
  bsv2_line_calls.cancel_running();
  // Every command queued so far and not started yet is skipped.
  host::SetLastBsv2CancelCmdIndex(g_cmd_index);
  Bsv2PushCommand(Make(host::BSV2_RESET_CMD_TYPE, tag));
}

void ParseLhbPairCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbPairCmd");
  uint32_t passkey = 0;
  BD_ADDR addr = {};
  std::string token;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token == "-NONCE") {
      Bsv2NextToken(options, token);
      // With no value after -NONCE the passkey stays as it was, 0 unless an earlier -NONCE set it.
      // An address is not required either; without one the command carries zeros.
      if (!token.empty()) passkey = Passkey(token);
    } else if (token == "-ADDR") {
      if (!ReadAddressOption(tag, options, addr)) return;
    } else if (token.empty()) {
      break;
    } else {
      return UnknownOption(tag, token);
    }
  }
  Bsv2Command c = Make(host::BSV2_PAIR_CMD_TYPE, tag);
  c.p9 = passkey;
  std::memcpy(c.bd_addr, addr, BD_ADDR_LEN);
  Bsv2PushCommand(c);
}

void ParseLhbServicesCmd(const std::string& tag, std::string options) {
  ParseListing("ParseLhbServicesCmd", tag, std::move(options), host::BSV2_SERVICES_CMD_TYPE);
}
void ParseLhbCharsCmd(const std::string& tag, std::string options) {
  ParseListing("ParseLhbCharsCmd", tag, std::move(options), host::BSV2_CHARS_CMD_TYPE);
}
void ParseLhbDescsCmd(const std::string& tag, std::string options) {
  ParseListing("ParseLhbDescsCmd", tag, std::move(options), host::BSV2_DESCS_CMD_TYPE);
}

void ParseLhbWriteCmd(const std::string& tag, std::string options, int type) {
  Bsv2Command c = Make(type, tag);
  // Set first because ReadHandle writes the handle only on success. Without options the command is
  // queued with this marker in place of a handle.
  c.p3 = BSV2_HANDLE_NONE;
  if (!options.empty()) {
    if (!ReadHandle(tag, options, c.p3)) return;
    // The data is passed on as text; its digits are not examined here, so only missing data is
    // refused at this point.
    Bsv2NextToken(options, c.t6);
    if (c.t6.empty()) return Error(tag, "NO_BYTE_DATA");
  }
  Bsv2PushCommand(c);
}

void ParseLhbReadCmd(const std::string& tag, std::string options) {
  Bsv2Command c = Make(host::BSV2_WRITE_READ_CMD_TYPE, tag);
  c.p3 = BSV2_HANDLE_NONE;
  // The handle is optional: with no options at all the marker goes out, but once there are options
  // they must begin with -H.
  if (!options.empty() && !ReadHandle(tag, options, c.p3)) return;
  Bsv2PushCommand(c);
}

void ParseLhbDelDevCmd(const std::string& tag, std::string options) {
  Bsv2Log("%s", "ParseLhbDelDevCmd");
  BD_ADDR addr = {};
  bool has_addr = false;
  std::string token;
  while (!options.empty()) {
    Bsv2NextToken(options, token);
    if (token == "-ADDR") {
      if (!ReadAddressOption(tag, options, addr)) return;
      has_addr = true;
    } else if (token.empty()) {
      break;
    } else {
      return UnknownOption(tag, token);
    }
  }
  // Unlike DISCONNECT, no connected station is taken in its place; deleting needs an explicit
  // address.
  if (!has_addr) return Error(tag, "NO_TARGET_DEVICE");
  Bsv2Command c = Make(host::BSV2_DEL_DEV_CMD_TYPE, tag);
  std::memcpy(c.bd_addr, addr, BD_ADDR_LEN);
  Bsv2PushCommand(c);
}

// ----- Dispatcher -------------------------------------------------------------------------------

std::string Bsv2MaskedLine(const std::string& line) {
  std::string out;
  std::string rest = line;
  bool mask_next = false;
  // Blanks are kept as they came; only the masked tokens change.
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == kBlank) {
      out += kBlank;
      ++at;
      continue;
    }
    size_t end = line.find(kBlank, at);
    if (end == std::string::npos) end = line.size();
    const std::string token = line.substr(at, end - at);
    if (mask_next) {
      // The whole token after -ADDR or -NONCE is replaced, whether or not it is well formed:
      // "-ADDR 0123456789AB" becomes "-ADDR (PII)".
      out += kPii;
    } else if (token.rfind(kAddrField, 0) == 0) {
      // A station's address in a report line.
      out += std::string(kAddrField) + kPii;
    } else {
      out += token;
    }
    // Looks at the original token, so the flag holds for exactly the next one, however many blanks
    // lie between them.
    mask_next = token == "-NONCE" || token == "-ADDR";
    at = end;
  }
  return EscapeControlChars(out);
}

// Gives false only for the line that closes the pipe; a malformed line is answered and still gives
// true, so the caller goes on reading. The text ends at `length`, at BSV2_LINE_MAX or at the first
// zero byte, whichever comes first, and needs no terminator.
bool Bsv2DispatchCommand(const char* text, size_t length) {
  if (length > BSV2_LINE_MAX) length = BSV2_LINE_MAX;
  const std::string line(text, strnlen(text, length));
  Bsv2Log("Recv, Get command: %s", Bsv2MaskedLine(line).c_str());
  if (line == BSV2_CLOSE_PIPE_LINE) {
    Bsv2Log("Get close PIPE command");
    return false;
  }
  // The frame opens the line; a frame later in the line is no frame.
  if (line.size() <= BSV2_FRAME_LEN || line.compare(0, BSV2_FRAME_LEN, BSV2_FRAME) != 0) {
    Bsv2Log("Not get started frame");
    Bsv2Report("INVALID_COMMAND");
    return true;
  }
  const std::string body = line.substr(BSV2_FRAME_LEN);
  // The tag runs up to the first blank. In "::LHB::0001 SCAN -T 0A" that blank is at 4 of the
  // body, giving the tag "0001", the word "SCAN" and the options " -T 0A".
  const size_t blank = body.find(kBlank);
  if (blank == std::string::npos || blank < BSV2_TAG_MIN) {
    Bsv2Log("Not get tag frame");
    Bsv2Report("INVALID_COMMAND");
    return true;
  }
  const std::string tag = body.substr(0, blank);
  const size_t word_at = body.find_first_not_of(kBlank, blank);
  if (word_at == std::string::npos) {
    Bsv2Log("No main command");
    Bsv2Report("INVALID_COMMAND");
    return true;
  }
  size_t word_end = body.find(kBlank, word_at);
  if (word_end == std::string::npos) word_end = body.size();
  const std::string word = body.substr(word_at, word_end - word_at);
  // The options keep their leading blank, which Bsv2NextToken skips. They are empty only when the
  // line ends right after the command word.
  std::string options = body.substr(word_end);
  if (word == "SCAN") {
    ParseLhbScanCmd(tag, options);
  } else if (word == "CONNECT") {
    ParseLhbConnectCmd(tag, options);
  } else if (word == "DISCONNECT") {
    ParseLhbDisconnectCmd(tag, options);
  } else if (word == "RESET") {
    ParseLhbResetCmd(tag, options);
  } else if (word == "PAIR") {
    ParseLhbPairCmd(tag, options);
  } else if (word == "SERVICES") {
    ParseLhbServicesCmd(tag, options);
  } else if (word == "CHARS") {
    ParseLhbCharsCmd(tag, options);
  } else if (word == "DESCS") {
    ParseLhbDescsCmd(tag, options);
  } else if (word == "WRITE_W_RESP") {
    ParseLhbWriteCmd(tag, options, host::BSV2_WRITE_W_RESP_CMD_TYPE);
  } else if (word == "WRITE_WO_RESP") {
    ParseLhbWriteCmd(tag, options, host::BSV2_WRITE_WO_RESP_CMD_TYPE);
  } else if (word == "READ") {
    ParseLhbReadCmd(tag, options);
  } else if (word == "DELETE_DEVICE") {
    ParseLhbDelDevCmd(tag, options);
  } else {
    Bsv2Log("Unkown command");
    Bsv2Report(tag + " UNKNOWN_COMMAND");
  }
  return true;
}

// ----- Report lines -----------------------------------------------------------------------------

void Bsv2Report(const std::string& line) {
  // Held during the write as well, so lines from different threads go out one at a time. The
  // writer runs under this lock and must not report or replace the writer itself.
  std::lock_guard<os::Mutex> lock(g_report_mu);
  if (!g_report_writer) {
    Bsv2Log("Invalid report handler. Do not report.");
    return;
  }
  Bsv2Log("Send: %s", Bsv2MaskedLine(line).c_str());
  // A failed write is logged and the line is lost; there is no retry and the caller is not told.
  if (!g_report_writer(line)) Bsv2Log("[ERR] WriteFile is failed!!");
}

void Bsv2SetReportWriter(std::function<bool(const std::string&)> writer) {
  // Waits for a write in progress, so the former writer is no longer in use here once this
  // returns. A null writer turns reporting off.
  std::lock_guard<os::Mutex> lock(g_report_mu);
  g_report_writer = std::move(writer);
}

// Numbering starts again at 1 for the next command. The skip mark set by RESET is kept by the
// queue and is not cleared here.
void Bsv2LinesResetForTest() {
  g_cmd_index = 0;
  bsv2_line_calls_reset();
  Bsv2SetReportWriter(nullptr);
}

// The number of the last command pushed, 0 before the first.
uint32_t Bsv2CmdIndex() { return g_cmd_index; }
