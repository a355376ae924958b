/*
 * Replays the packets of a capture through the stack's own trace decoders and checks the lines
 * they write against other readings of the same traffic. ReplayCapture turns the packets into
 * records of frame number, kind, id and lines. CompareWithOracles joins these by frame number with
 * the output of tshark and btmon, guided by a field table read from a file, while CompareTraceFile
 * looks for the same lines in a written trace file. Separately, KeysInCapture collects key
 * material from the packets and KeysShown tells which of it can be read in given texts. Frame
 * numbers count from 1 and include packets that are skipped, or the join would slip.
 */
#include "tests/support/trace_oracle.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <sstream>

#include "stack/trace/trace_api.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace testsupport {
namespace {

// ReplayCapture drops an event with this code when the decoder wrote no lines for it; other events
// are kept even without lines.
constexpr uint8_t kEvNumCompletedPackets = 0x13;

// The casts to unsigned char are needed because isspace is undefined for negative char values.
// Text of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Empty parts are kept, so "a||b" gives three parts and an empty text gives one. The column
// positions in tshark's rows and in the field table rely on this.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

// Returns what the command wrote to its standard output. If the shell cannot be started the result
// is empty and *ended_well keeps the value the caller gave it.
std::string Run(const std::string& command, bool* ended_well = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (ended_well != nullptr) *ended_well = status == 0;
  return out;
}

// Reads decimal, or hex after "0x", and ignores what follows the digits: "0x28" gives 40 and "16
// bytes" gives 16. Text without a leading number, or a number too large for long long, makes stoll
// throw and gives no value.
std::optional<long long> ParseNumber(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  try {
    size_t used = 0;
    long long v;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
      v = std::stoll(t.substr(2), &used, 16), used += 2;
    else
      v = std::stoll(t, &used, 10);
    if (used == 0) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// "Success (0x00)", "Public (00)", "40 (0x0028)": the last parenthesised hex; else the first
// number of the text.
std::optional<long long> IntOf(const std::string& value) {
  const size_t close = value.rfind(')');
  const size_t open = close == std::string::npos ? std::string::npos : value.rfind('(', close);
  // Digits in the last parentheses are hex even without "0x", so "(10)" is 16. If they hold
  // anything but hex digits, the first word of the value is parsed instead.
  if (open != std::string::npos) {
    std::string inner = Trim(value.substr(open + 1, close - open - 1));
    if (inner.rfind("0x", 0) == 0) inner = inner.substr(2);
    bool hex = !inner.empty();
    for (char ch : inner) hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
    if (hex) return std::stoll(inner, nullptr, 16);
  }
  std::istringstream in(value);
  std::string first;
  in >> first;
  return ParseNumber(first);
}

// Separators disappear and letters become lower case. The 0 of a "0x" prefix would survive as a
// digit, so callers remove the prefix first.
std::string HexOnly(const std::string& value) {
  std::string out;
  for (char ch : value)
    if (std::isxdigit(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One value brought to the form of `norm`.
std::string Normalise(const std::string& norm, const std::string& value, bool ours) {
  // "after:<word>": the analyser's number that follows the word inside its value ("0x3f poll/final
  // 1"); ours is the whole value
  if (norm.rfind("after:", 0) == 0) {
    // With "after:poll/final" the word searched for is "poll/final " including the blank, so "0x3f
    // poll/final 1" leaves "1".
    const std::string word = norm.substr(6) + " ";
    const size_t at = ours ? std::string::npos : value.find(word);
    // A value that cannot be read becomes "?" and its full text. It then differs from a value that
    // was read, and the mismatch is reported instead of being lost.
    if (!ours && at == std::string::npos) return "?" + value;
    const std::string part = ours ? value : value.substr(at + word.size());
    std::istringstream in(part);
    std::string first;
    in >> first;
    const auto v = ParseNumber(first);
    return v ? std::to_string(*v) : "?" + value;
  }
  if (norm == "int") {
    const auto v = IntOf(value);
    return v ? std::to_string(*v) : "?" + value;
  }
  if (norm == "signed") {
    std::istringstream in(value);
    std::string first;
    in >> first;
    if (const auto v = ParseNumber(first)) return std::to_string(*v);
    // btmon's "invalid (0x7f)": the byte in parentheses, read as signed
    const auto raw = IntOf(value);
    // The cast gives the signed reading of one byte: 0x7f stays 127 and 0xc4 becomes -60. A number
    // above 0xFF is no single byte and counts as unreadable.
    return raw && *raw <= 0xFF ? std::to_string(static_cast<int8_t>(*raw)) : "?" + value;
  }
  // Only the first word counts, so notes after the address are dropped; dashes become colons and
  // letters lower case.
  if (norm == "addr") {
    std::istringstream in(value);
    std::string first;
    in >> first;
    std::string out;
    for (char ch : first) out += ch == '-' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  }
  if (norm == "name") {
    if (!ours) return value;
    // Our decoder's length note is cut off at its last occurrence, so a name that contains the
    // same text loses only the note.
    const size_t at = value.rfind("  (len: ");
    return at == std::string::npos ? value : value.substr(0, at);
  }
  if (norm == "hex") {
    // ours "9e-8b-33" (class, LAP) or "3d bf ff ..." (a mask, most significant byte first);
    // theirs "0x9e8b33 (...)"
    std::istringstream in(value);
    std::string first;
    in >> first;
    // Our mask has blanks between its bytes, so its first word would be the top byte alone and the
    // whole value is needed. The dashed form is a single word, and text after it must not add
    // digits.
    const bool whole = ours && first.find('-') == std::string::npos;
    const std::string digits = HexOnly(whole ? value : first.rfind("0x", 0) == 0 ? first.substr(2) : first);
    // Leading zeros are dropped because the two sides may pad differently: "0x00c0" and "c0" both
    // become "c0", and zeros alone become "0".
    const size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? "0" : digits.substr(nz);
  }
  // Unlike "hex", leading zeros stay, so byte strings of different length do not compare equal.
  if (norm == "bytes") return HexOnly(value);
  if (norm == "lehex") {
    if (!ours) return Normalise("hex", value, false);
    // Our value lists the least significant byte first, the analyser's is one number. Taking digit
    // pairs from the end turns "0f 00" into "000f" and then "f", the same as "0x000f" gives.
    std::string digits = HexOnly(value), reversed;
    for (size_t i = digits.size(); i >= 2; i -= 2) reversed += digits.substr(i - 2, 2);
    const size_t nz = reversed.find_first_not_of('0');
    return nz == std::string::npos ? "0" : reversed.substr(nz);
  }
  if (norm == "low15") {
    const auto v = IntOf(value);
    // Bit 15 is left out of the comparison: 0x8028 and 0x0028 both give 40.
    return v ? std::to_string(*v & 0x7FFF) : "?" + value;
  }
  if (norm == "last2") {
    // Our text hides the leading digits behind stars, so only what follows them can be compared.
    // The analyser's full number is cut to two digits with a leading zero: 123456 gives "56" and 7
    // gives "07".
    if (ours) return value.substr(value.find_first_not_of('*'));
    const auto v = IntOf(value);
    char two[8];
    std::snprintf(two, sizeof two, "%02lld", v ? *v % 100 : -1);
    return two;
  }
  if (norm == "keybits") {
    // ours the names of the key-distribution bits, theirs the byte
    if (!ours) {
      const auto v = IntOf(value);
      // Only the three bits that have a name below are kept: a byte of 0x0b gives 3, as do our
      // names "Enc Key" and "Identity Key" together.
      return v ? std::to_string(*v & 0x07) : "?" + value;
    }
    int bits = 0;
    if (value.find("Enc Key") != std::string::npos) bits |= 1;
    if (value.find("Identity Key") != std::string::npos) bits |= 2;
    if (value.find("Connection Signing Key") != std::string::npos) bits |= 4;
    return std::to_string(bits);
  }
  if (norm == "masked") {
    // ours "<n bytes not shown>", the oracle's the bytes: both become their length
    if (ours) {
      const auto n = ParseNumber(value.substr(value.find('<') + 1));
      return n ? std::to_string(*n) : "?" + value;
    }
    const std::string t = Trim(value);
    // Two digits make a byte, so 32 digits give 16 and match "<16 bytes not shown>". The "0x" goes
    // first because its 0 would count as a digit.
    return std::to_string(HexOnly(t.rfind("0x", 0) == 0 ? t.substr(2) : t).size() / 2);
  }
  return value;
}

// btmon's text: per frame number, the "Label: value" lines below the packet's header.
std::map<size_t, std::vector<Field>> ReadBtmon(const std::string& text) {
  std::map<size_t, std::vector<Field>> out;
  std::vector<Field>* current = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // These characters open a new block in btmon's output. A block without a frame number leaves
    // current null, so its lines are not added to the packet before it.
    if (line[0] == '<' || line[0] == '>' || line[0] == '@' || line[0] == '=') {
      current = nullptr;
      const size_t hash = line.rfind(" #");
      if (hash == std::string::npos) continue;
      // The number runs from " #" to the next blank: a header that ends in "#12 [hci0]" gives
      // frame 12.
      const auto frame = ParseNumber(line.substr(hash + 2, line.find(' ', hash + 2) - hash - 2));
      if (frame) current = &out[static_cast<size_t>(*frame)];
      continue;
    }
    if (current == nullptr) continue;
    const std::string t = Trim(line);
    // The split is at the first ": ", so a value may contain more of them. Lines without one, such
    // as headings, are skipped, and repeated labels stay in their order.
    const size_t colon = t.find(": ");
    if (colon == std::string::npos) continue;
    current->emplace_back(t.substr(0, colon), t.substr(colon + 2));
  }
  return out;
}

// btmon 5.66 crashes (SIGSEGV) on an ATT Read By Type Request for the characteristic declaration
// (0x2803) read from a file, in either direction, with or without the link's connection event;
// its other requests and responses are read well. btmon gets a copy of the capture in which those
// requests ask for the Device Name type (0x2a00) instead, and its lines for them, and for the
// first answer after each (which it then reads as plain values), are not compared. Returns the copy's path and the
// frame numbers (from 1) of the changed requests.
std::string BtmonSafeCopy(const std::string& capture, std::vector<size_t>* changed) {
  std::FILE* in = std::fopen(capture.c_str(), "rb");
  if (in == nullptr) return capture;
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
  std::fclose(in);
  // Sizes of the btsnoop file header and of the header before each packet. Numbers in them are
  // big-endian, and the stored packet length is the second 32-bit word of a record, hence be32(at
  // + 4).
  constexpr size_t kFileHeader = 16, kRecordHeader = 24;
  const auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  const auto be32 = [&](size_t at) {
    return static_cast<size_t>(u8(at)) << 24 | static_cast<size_t>(u8(at + 1)) << 16 | u8(at + 2) << 8 | u8(at + 3);
  };
  size_t frame = 0;
  for (size_t at = kFileHeader; at + kRecordHeader <= bytes.size();) {
    const size_t len = be32(at + 4);
    const size_t data = at + kRecordHeader;
    ++frame;
    // A record that runs past the end of the file ends the walk, so the byte tests below stay
    // inside the buffer.
    if (data + len > bytes.size()) break;
    // H4 ACL, a first fragment, L2CAP on the ATT channel, opcode 0x08 with a 16-bit type 0x2803
    if (len == 1 + 4 + 4 + 7 && u8(data) == 0x02 && (u8(data + 2) & 0x10) == 0 && u8(data + 7) == 0x04 &&
        u8(data + 8) == 0x00 && u8(data + 9) == 0x08 && u8(data + 14) == 0x03 && u8(data + 15) == 0x28) {
      // The type is little-endian, so these bytes make 0x2a00. The change is in place and keeps
      // lengths and offsets, so btmon's frame numbers still match those of the original.
      bytes[data + 14] = 0x00;
      bytes[data + 15] = 0x2a;
      changed->push_back(frame);
    }
    at = data + len;
  }
  // With nothing to change the original path is returned. The caller compares the paths to decide
  // whether there is a copy to delete.
  if (changed->empty()) return capture;
  const std::string copy = capture + ".btmon";
  std::FILE* out = std::fopen(copy.c_str(), "wb");
  if (out == nullptr) return capture;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return copy;
}

// Names a packet in messages by its kind and id: kind 'a' with id 8 gives "ATT 0x08". Commands get
// four digits because their id is a 16-bit opcode.
std::string OpName(const ReplayedPacket& p) {
  char text[48];
  std::snprintf(text, sizeof text,
                p.kind == 'c'   ? "command 0x%04x"
                : p.kind == 's' ? "SMP 0x%02x"
                : p.kind == 'a' ? "ATT 0x%02x"
                : p.kind == 'r' ? "RFCOMM control 0x%02x"
                                : "event 0x%02x",
                p.id);
  return text;
}

// The position is the stream number. CompareTraceFile has names in the same order and treats
// streams 0 and 1 differently from the rest, so the order must not change on its own.
constexpr const char* kStreamHeaders[kPacketStreams] = {"SENT Command to HCI. ", "RCVD Event from HCI. ",
                                                        "SMP SEND Command. ",    "SMP RECV Command. ",
                                                        "ATT SEND Command. ",    "ATT RECV Command. ",
                                                        "RFCOMM SENT    - ",     "RFCOMM RECV    - "};
constexpr uint16_t kSignallingCid = 1;
constexpr uint16_t kRfcommPsm = 3;

// The RFCOMM channels the L2CAP signalling of a capture opened: per handle and direction the CIDs
// that RFCOMM frames travel on, and the connection requests still unanswered.
struct L2capChannels {
  std::map<std::pair<uint16_t, bool>, std::vector<uint16_t>> rfcomm;  // (handle, received) -> CIDs
  std::map<std::tuple<uint16_t, uint8_t, bool>, uint16_t> pending;    // (handle, id, host asked) -> its CID

  // Walks the commands in one signalling payload: code, id, a little-endian length, then the data.
  // A request for the RFCOMM channel is remembered under its id until the answer that completes it
  // arrives. It must see packets in capture order.
  void Signal(uint16_t handle, bool received, const uint8_t* p, size_t n) {
    for (size_t at = 0; at + 4 <= n;) {
      const uint8_t code = p[at], id = p[at + 1];
      const size_t len = p[at + 2] | (p[at + 3] << 8);
      const uint8_t* d = p + at + 4;
      // A command whose length exceeds what is left ends the walk before its data is read.
      if (at + 4 + len > n) break;
      if (code == 0x02 && len >= 4 && (d[0] | (d[1] << 8)) == kRfcommPsm)
        pending[{handle, id, !received}] = static_cast<uint16_t>(d[2] | (d[3] << 8));
      // Only result 0 opens the channel. An answer with another result leaves the request in
      // pending, so a later answer with the same id can still complete it.
      if (code == 0x03 && len >= 8 && (d[4] | (d[5] << 8)) == 0) {
        const bool host_asked = received;  // the answer comes from the other side
        const auto it = pending.find({handle, id, host_asked});
        if (it != pending.end()) {
          const uint16_t dcid = static_cast<uint16_t>(d[0] | (d[1] << 8));
          const uint16_t scid = static_cast<uint16_t>(d[2] | (d[3] << 8));
          // A frame carries the channel id of the end that receives it. If the host asked with
          // 0x40 and the peer answered 0x41, sent frames carry 0x41 and received ones 0x40.
          const uint16_t local = host_asked ? scid : dcid, remote = host_asked ? dcid : scid;
          rfcomm[{handle, false}].push_back(remote);
          rfcomm[{handle, true}].push_back(local);
          pending.erase(it);
        }
      }
      at += 4 + len;
    }
  }
  bool IsRfcomm(uint16_t handle, bool received, uint16_t cid) const {
    const auto it = rfcomm.find({handle, received});
    return it != rfcomm.end() && std::find(it->second.begin(), it->second.end(), cid) != it->second.end();
  }
};
constexpr uint16_t kAttCid = 4;
constexpr uint16_t kSmpCid = 6;

// One ACL packet: its L2CAP packet put together per handle and direction; a whole one on the
// ATT or SMP channel goes to its decoder in a buffer of exactly the PDU's size.
void ReplayAcl(const SnoopPacket& s, size_t frame, std::map<std::pair<bool, uint16_t>, Bytes>& partial,
               L2capChannels& channels, TraceLines& lines, std::vector<ReplayedPacket>& out) {
  if (s.bytes.size() < 4) return;
  // The low 12 bits are the connection handle and the two above them the packet boundary flag:
  // 0x2040 is handle 0x040 with flag 2.
  const uint16_t word = static_cast<uint16_t>(s.bytes[0] | (s.bytes[1] << 8));
  const uint16_t handle = word & 0x0FFF;
  const int boundary = (word >> 12) & 0x3;
  const auto key = std::make_pair(s.received, handle);
  Bytes& l2cap = partial[key];
  // Flag 1 marks a continuing fragment. With another flag a new L2CAP packet starts, and an
  // unfinished one on the same handle and direction is thrown away.
  if (boundary != 1) l2cap.clear();
  l2cap.insert(l2cap.end(), s.bytes.begin() + 4, s.bytes.end());
  if (l2cap.size() < 4) return;
  const size_t length = l2cap[0] | (l2cap[1] << 8);
  // The packet is still incomplete, so the bytes stay in partial for the next fragment. The length
  // field does not count the 4 header bytes.
  if (l2cap.size() < 4 + length) return;
  const uint16_t cid = static_cast<uint16_t>(l2cap[2] | (l2cap[3] << 8));
  // Signalling is read as it comes, so a channel is known before the frames that follow its
  // opening are looked up.
  if (cid == kSignallingCid) channels.Signal(handle, s.received, l2cap.data() + 4, length);
  if (channels.IsRfcomm(handle, s.received, cid) && length > 0) {
    // The payload lies directly behind the header and the buffer ends with it, so a decoder that
    // reads past the PDU leaves the vector, where a memory checker can notice it.
    std::vector<UINT8> raw(sizeof(BT_HDR) + length, 0);
    BT_HDR* hdr = reinterpret_cast<BT_HDR*>(raw.data());
    hdr->len = static_cast<UINT16>(length);
    std::copy(l2cap.begin() + 4, l2cap.begin() + 4 + static_cast<std::ptrdiff_t>(length), raw.begin() + sizeof(BT_HDR));
    DispRFCOMMFrame(hdr, s.received ? 1 : 0);
    ReplayedPacket r;
    r.frame = frame;
    r.kind = 'r';
    r.received = s.received;
    // The control byte comes second, after the frame's address byte; a one-byte frame gets 0.
    r.id = length >= 2 ? l2cap[5] : 0;
    r.pdu.assign(l2cap.begin() + 4, l2cap.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    // Taking the lines also empties the collector, so it must happen straight after the decoder
    // call or the next packet would inherit them.
    r.lines = lines.TakeTexts();
    // A frame the decoder wrote nothing for leaves no record, whereas ATT and SMP packets below
    // are recorded even without lines.
    if (!r.lines.empty()) out.push_back(std::move(r));
  } else if ((cid == kAttCid || cid == kSmpCid) && length > 0) {
    std::vector<UINT8> raw(sizeof(BT_HDR) + length, 0);
    BT_HDR* hdr = reinterpret_cast<BT_HDR*>(raw.data());
    hdr->len = static_cast<UINT16>(length);
    std::copy(l2cap.begin() + 4, l2cap.begin() + 4 + static_cast<std::ptrdiff_t>(length), raw.begin() + sizeof(BT_HDR));
    (cid == kAttCid ? DispAttMsg : DispSmpMsg)(hdr, s.received ? 1 : 0);
    ReplayedPacket r;
    r.frame = frame;
    r.kind = cid == kAttCid ? 'a' : 's';
    r.received = s.received;
    r.id = l2cap[4];
    r.pdu.assign(l2cap.begin() + 4, l2cap.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    r.lines = lines.TakeTexts();
    out.push_back(std::move(r));
  }
  // l2cap refers to this entry, so it must not be used after the erase. Bytes beyond the stated
  // length go with it.
  partial.erase(key);
}

}  // namespace

// Returns the stream whose header text the line starts with, or -1 when it is not a header line.
int PacketStream(const std::string& line) {
  for (int n = 0; n < kPacketStreams; ++n)
    if (line.rfind(kStreamHeaders[n], 0) == 0) return n;
  return -1;
}

// RFCOMM frames have no opening "--": their header is their first line.
size_t HeaderIndex(const ReplayedPacket& p) { return p.kind == 'r' ? 0 : 1; }

// A packet with too few lines to hold its header gets -1 and so takes no part in CompareTraceFile.
int PacketStream(const ReplayedPacket& p) {
  if (p.kind == 'r') return p.lines.empty() ? -1 : PacketStream(p.lines[0]);
  return p.lines.size() >= 2 ? PacketStream(p.lines[1]) : -1;
}

std::vector<ReplayedPacket> ReplayCapture(const std::vector<SnoopPacket>& packets) {
  std::vector<ReplayedPacket> out;
  // The switches are globals shared with the rest of the process; they are set for the replay and
  // put back before returning.
  const UINT32 decode = DispDecodeSwitch, data = DispDataSwitch;
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  // One collector serves the whole replay, emptied after each decoded packet. ReplayAcl uses the
  // same one, since only one may exist at a time.
  TraceLines lines;
  std::vector<UINT8> raw;
  std::map<std::pair<bool, uint16_t>, Bytes> partial;
  L2capChannels channels;
  for (size_t i = 0; i < packets.size(); ++i) {
    const SnoopPacket& s = packets[i];
    if (s.type == kH4Acl) {
      ReplayAcl(s, i + 1, partial, channels, lines, out);
      continue;
    }
    const bool command = s.type == kH4Command;
    // A command needs its 2-byte opcode and a length byte, an event its code and a length byte.
    // Shorter packets and other types are skipped but still use up a frame number.
    if ((!command && s.type != kH4Event) || s.bytes.size() < (command ? 3u : 2u)) continue;
    // a buffer of exactly the packet's size
    raw.assign(sizeof(BT_HDR) + s.bytes.size(), 0);
    BT_HDR* hdr = reinterpret_cast<BT_HDR*>(raw.data());
    hdr->len = static_cast<UINT16>(s.bytes.size());
    std::copy(s.bytes.begin(), s.bytes.end(), raw.begin() + sizeof(BT_HDR));
    if (command)
      DispHciCmd(hdr);
    else
      DispHciEvt(hdr);
    ReplayedPacket r;
    r.frame = i + 1;
    r.command = command;
    r.kind = command ? 'c' : 'e';
    r.received = !command;
    // The opcode is little-endian: bytes 03 0c give 0x0c03. An event is identified by its first
    // byte.
    r.id = command ? static_cast<uint16_t>(s.bytes[0] | (s.bytes[1] << 8)) : s.bytes[0];
    r.lines = lines.TakeTexts();
    if (!r.lines.empty() || (!command && s.bytes[0] != kEvNumCompletedPackets)) out.push_back(std::move(r));
  }
  DispDecodeSwitch = decode;
  DispDataSwitch = data;
  return out;
}

// A field line has its label in the first 40 columns, then " : ", then the value from column 43;
// others are ignored. With join_rows a line with a blank label continues the value before it, so a
// value spread over several rows becomes one.
std::vector<Field> OurFields(const std::vector<std::string>& lines, bool join_rows) {
  std::vector<Field> out;
  for (const std::string& line : lines) {
    if (line.size() < 43 || line.compare(40, 3, " : ") != 0) continue;
    const std::string label = Trim(line.substr(0, 40));
    if (!label.empty())
      out.emplace_back(label, line.substr(43));
    else if (join_rows && !out.empty())
      out.back().second += line.substr(43);
  }
  return out;
}

std::vector<Field> RfcommFields(const std::vector<std::string>& lines) {
  std::vector<Field> out;
  // "<name>:<number>" tokens of a line (the number may follow blanks)
  const auto tokens = [&](const std::string& line, std::initializer_list<const char*> names, const char* prefix) {
    for (const char* name : names) {
      // The blank before the name keeps it from matching the tail of a longer word. " dlci: 4
      // pf:1" gives dlci 4 and pf 1; a name without digits after it gives no field.
      const std::string key = std::string(" ") + name + ":";
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      size_t v = at + key.size();
      while (v < line.size() && line[v] == ' ') ++v;
      size_t e = v;
      while (e < line.size() && std::isdigit(static_cast<unsigned char>(line[e]))) ++e;
      if (e > v) out.emplace_back(std::string(prefix) + name, line.substr(v, e - v));
    }
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i == 0) {
      tokens(line, {"dlci", "pf", "len", "credit"}, "");
      continue;
    }
    if (line.find("Signals -") != std::string::npos) {
      tokens(line, {"FC", "RTC", "RTR", "IC", "DV"}, "");
      continue;
    }
    // Other lines are split at their first " - " into label and value. Lines with "Mx Ctrl" are
    // left out although they may contain the dash.
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos && line.find("Mx Ctrl") == std::string::npos)
      out.emplace_back(Trim(line.substr(0, dash)), Trim(line.substr(dash + 3)));
  }
  return out;
}

// Reads the table that pairs our labels with analyser fields. One malformed row makes the whole
// result empty, with its file and line in *error, so a typing mistake cannot quietly remove a
// comparison.
std::vector<OracleField> ReadOracleFields(const std::string& path, std::string* error) {
  std::vector<OracleField> out;
  std::istringstream in(ReadFile(path));
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    ++no;
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const std::vector<std::string> cols = Split(line, '|');
    const std::string kind = cols.size() == 5 ? Trim(cols[1]) : "";
    if (kind.size() != 1 || std::string("ceasr").find(kind[0]) == std::string::npos) {
      if (error != nullptr) *error = path + ":" + std::to_string(no) + ": expected label | c/e/s/a/r | tshark | btmon | norm";
      return {};
    }
    OracleField f;
    f.label = Trim(cols[0]);
    // A suffix such as "@0x12" limits the row to packets with id 18. It is cut off so that the
    // label equals the decoder's text.
    if (const size_t at = f.label.rfind("@0x"); at != std::string::npos) {
      f.only_id = static_cast<int>(std::stol(f.label.substr(at + 3), nullptr, 16));
      f.label.erase(at);
    }
    f.direction = Trim(cols[1])[0];
    f.tshark = Trim(cols[2]);
    f.btmon = Trim(cols[3]);
    f.norm = Trim(cols[4]);
    f.line = no;
    out.push_back(f);
  }
  return out;
}

// Each line is an analyser's field name and a text, split at the first bar. Blank lines, lines
// that start with # and lines without a bar are skipped.
std::vector<std::pair<std::string, std::string>> ReadKnownDifferences(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const size_t bar = line.find('|');
    if (bar != std::string::npos) out.emplace_back(Trim(line.substr(0, bar)), Trim(line.substr(bar + 1)));
  }
  return out;
}

// For each packet and each table row of its kind, the values under our label are paired in order
// with the analyser's and compared in normalised form. A value that only one side shows is not a
// mismatch; the match counters stay at 0 for a row that never matched anything.
OracleReport CompareWithOracles(const std::string& capture, const std::vector<ReplayedPacket>& replayed,
                                const std::vector<OracleField>& fields,
                                const std::vector<std::pair<std::string, std::string>>& known) {
  OracleReport report;
  report.tshark_matches.assign(fields.size(), 0);
  report.btmon_matches.assign(fields.size(), 0);
  const auto is_known = [&](const std::string& name) {
    for (const auto& k : known)
      if (k.first == name) return true;
    return false;
  };

  // tshark: one run, a column per distinct field
  std::vector<std::string> columns;
  std::map<std::string, size_t> column_of;
  // "field#n": the n-th value of a field that tshark fills from two parameters
  const auto field_name = [](const std::string& f) { return f.substr(0, f.find('#')); };
  // "field#2" asks for the second value alone; 0, for a name without "#", means that all values
  // are compared.
  const auto occurrence = [](const std::string& f) {
    const size_t hash = f.find('#');
    return hash == std::string::npos ? 0 : std::stoi(f.substr(hash + 1));
  };
  for (const OracleField& f : fields)
    if (f.tshark != "-" && !column_of.count(field_name(f.tshark))) {
      // Column 0 of a row is the frame number, so the first field is column 1. Rows that differ
      // only in "#n" share a column.
      column_of[field_name(f.tshark)] = columns.size() + 1;
      columns.push_back(field_name(f.tshark));
    }
  // Repeated values of a field are joined with "|" inside one column, which is split again below.
  // The frame number comes first and is the key of tshark_rows.
  std::string command = "tshark -r '" + capture + "' -T fields -E header=y -E occurrence=a -E aggregator='|' -e frame.number";
  for (const std::string& c : columns) command += " -e " + c;
  std::map<size_t, std::vector<std::string>> tshark_rows;
  {
    std::istringstream in(Run(command + " 2>/dev/null"));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::vector<std::string> cols = Split(line, '\t');
      const auto frame = ParseNumber(cols[0]);
      if (frame) tshark_rows[static_cast<size_t>(*frame)] = std::move(cols);
    }
    // The normal run discards standard error so that warnings cannot mix with the rows. When no
    // row came out, the command runs again with it to put the cause in the report.
    if (tshark_rows.empty())
      report.mismatches.push_back(capture + ": tshark decoded nothing: " + Run(command + " 2>&1 | head -5"));
  }
  bool btmon_ended_well = true;
  std::vector<size_t> changed;
  // This fills changed as well, which not_for_btmon needs below. A copy is deleted as soon as
  // btmon has read it.
  const std::string btmon_input = BtmonSafeCopy(capture, &changed);
  std::map<size_t, std::vector<Field>> btmon = ReadBtmon(Run("btmon -r '" + btmon_input + "' 2>/dev/null", &btmon_ended_well));
  if (btmon_input != capture) std::remove(btmon_input.c_str());
  if (!btmon_ended_well) report.mismatches.push_back(capture + ": btmon did not end well");
  if (btmon.empty()) report.mismatches.push_back(capture + ": btmon decoded nothing");
  // the changed requests and the answers on their link: not btmon's reading of this capture
  std::set<size_t> not_for_btmon(changed.begin(), changed.end());
  for (const size_t f : changed)
    for (const ReplayedPacket& p : replayed)
      if (p.kind == 'a' && (p.id == 0x09 || p.id == 0x01) && p.frame > f) {
        // Of the later ATT packets only the first with opcode 0x09 or 0x01, a Read By Type
        // Response or an Error Response, is left out for each changed request.
        not_for_btmon.insert(p.frame);
        break;
      }

  for (const ReplayedPacket& p : replayed) {
    const std::vector<Field> ours = p.kind == 'r' ? RfcommFields(p.lines) : OurFields(p.lines, p.kind == 'a');
    for (size_t r = 0; r < fields.size(); ++r) {
      const OracleField& f = fields[r];
      if (f.direction != p.kind) continue;
      if (f.only_id >= 0 && f.only_id != p.id) continue;
      std::vector<std::string> mine;
      for (const Field& field : ours)
        if (field.first == f.label) mine.push_back(field.second);
      // A packet whose trace does not show this label says nothing about the row.
      if (mine.empty()) continue;
      const auto compare = [&](const char* analyser, const std::string& name, std::vector<std::string> theirs,
                               int& matches) {
        if (theirs.empty()) return;
        const std::string where = capture + " frame " + std::to_string(p.frame) + " " + OpName(p) + ": ";
        // With different counts the values cannot be paired, so one mismatch gives both counts and
        // no values are compared.
        if (theirs.size() != mine.size()) {
          report.mismatches.push_back(where + "\"" + f.label + "\" " + std::to_string(mine.size()) + " times, " +
                                      analyser + " " + name + " " + std::to_string(theirs.size()) + " times");
          return;
        }
        for (size_t i = 0; i < mine.size(); ++i) {
          const std::string a = Normalise(f.norm, mine[i], true), b = Normalise(f.norm, theirs[i], false);
          if (a == b) {
            ++matches;
          } else {
            report.mismatches.push_back(where + "\"" + f.label + " : " + mine[i] + "\" but " + analyser + " " + name +
                                        " = \"" + theirs[i] + "\"");
          }
        }
      };
      // A known difference is looked up here without "#n", so one entry covers all occurrences of
      // a tshark field. For btmon the name is looked up as it stands in the table, with any "#n".
      if (f.tshark != "-" && !is_known(field_name(f.tshark))) {
        const auto row = tshark_rows.find(p.frame);
        const size_t column = column_of[field_name(f.tshark)];
        if (row != tshark_rows.end() && column < row->second.size() && !row->second[column].empty()) {
          std::vector<std::string> theirs = Split(row->second[column], '|');
          // With "#2" a column "5|7" leaves only 7. An occurrence beyond the last value leaves an
          // empty list, which compare passes over.
          if (const int n = occurrence(f.tshark); n > 0)
            theirs = n <= static_cast<int>(theirs.size()) ? std::vector<std::string>{theirs[n - 1]}
                                                          : std::vector<std::string>{};
          compare("tshark", f.tshark, theirs, report.tshark_matches[r]);
        }
      }
      if (f.btmon != "-" && !is_known(f.btmon) && !not_for_btmon.count(p.frame)) {
        const auto frame = btmon.find(p.frame);
        std::vector<std::string> theirs;
        if (frame != btmon.end())
          for (const Field& field : frame->second)
            if (field.first == field_name(f.btmon)) theirs.push_back(field.second);
        if (const int n = occurrence(f.btmon); n > 0)
          theirs = n <= static_cast<int>(theirs.size()) ? std::vector<std::string>{theirs[n - 1]}
                                                        : std::vector<std::string>{};
        compare("btmon", f.btmon, theirs, report.btmon_matches[r]);
      }
    }
  }
  return report;
}

std::vector<std::string> TraceFileTexts(const std::string& contents) {
  static constexpr char kPrefix[] = "BTA_LIB ";
  // sizeof counts the terminating null, hence the -1: 8 characters of prefix and 15 of time make
  // 23, and the text starts there.
  constexpr size_t kHead = sizeof kPrefix - 1 + 15;  // the prefix and "HH:MM:SS.mmm   "
  std::vector<std::string> out;
  std::istringstream in(contents);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines without the prefix are dropped. A line with nothing after the time gives an empty
    // text, so it still keeps its place.
    if (line.rfind(kPrefix, 0) == 0) out.push_back(line.size() > kHead ? line.substr(kHead) : std::string());
  }
  return out;
}

// The file may cover only part of the capture. For each stream its headers must be an unbroken run
// of the replayed ones, and each packet's further lines must follow its header in order. Returns
// the faults; *matched counts the packets found complete.
std::vector<std::string> CompareTraceFile(const std::vector<std::string>& texts,
                                          const std::vector<ReplayedPacket>& replayed, size_t* matched) {
  static const char* const kStreamNames[kPacketStreams] = {
      "commands",      "events",          "SMP PDUs sent",      "SMP PDUs received",
      "ATT PDUs sent", "ATT PDUs received", "RFCOMM frames sent", "RFCOMM frames received"};
  std::vector<std::string> faults;
  std::vector<size_t> headers;  // positions in texts
  for (size_t i = 0; i < texts.size(); ++i)
    if (PacketStream(texts[i]) >= 0) headers.push_back(i);
  size_t found = 0;
  for (int stream = 0; stream < kPacketStreams; ++stream) {
    std::vector<const ReplayedPacket*> ours;
    for (const ReplayedPacket& p : replayed)
      if (PacketStream(p) == stream) ours.push_back(&p);
    std::vector<size_t> theirs;  // indexes into headers
    for (size_t h = 0; h < headers.size(); ++h)
      if (PacketStream(texts[headers[h]]) == stream) theirs.push_back(h);
    if (theirs.empty()) {
      // Only commands and events have to be present. The other streams may be missing from the
      // file without a fault.
      if (!ours.empty() && stream < 2) faults.push_back(std::string("the trace file holds no ") + kStreamNames[stream]);
      continue;
    }
    // the replayed packet the file's first header is: the earliest run that fits
    size_t start = ours.size();
    // Each start position that leaves room for all the file's headers is tried in turn. With
    // replayed headers A B A B C and B C in the file, position 1 fails at the second header and
    // position 3 fits. More headers in the file than in the replay leave no position at all.
    for (size_t k = 0; k + theirs.size() <= ours.size() && start == ours.size(); ++k) {
      bool fits = true;
      for (size_t j = 0; j < theirs.size() && fits; ++j)
        fits = ours[k + j]->lines[HeaderIndex(*ours[k + j])] == texts[headers[theirs[j]]];
      if (fits) start = k;
    }
    if (start == ours.size()) {
      faults.push_back(std::string("the trace file's ") + kStreamNames[stream] +
                       " are no run of the capture's; the first: " + texts[headers[theirs[0]]]);
      continue;
    }
    for (size_t j = 0; j < theirs.size(); ++j) {
      const ReplayedPacket& p = *ours[start + j];
      const size_t h = theirs[j];
      // A packet's lines end at the next header of whichever stream, or at the end of the file.
      const size_t end = h + 1 < headers.size() ? headers[h + 1] : texts.size();
      size_t at = headers[h] + 1, line = HeaderIndex(p) + 1;
      // Other texts may stand between the expected lines, but the order must hold: the search goes
      // on behind the last line found and never back.
      for (; line < p.lines.size(); ++line) {
        while (at < end && texts[at] != p.lines[line]) ++at;
        if (at == end) break;
        ++at;
      }
      if (line < p.lines.size()) {
        // the last packet may be cut by the file's closing
        if (h + 1 == headers.size() && at == texts.size()) continue;
        faults.push_back("frame " + std::to_string(p.frame) + " " + OpName(p) + ": the trace file lacks \"" +
                         p.lines[line] + "\"");
      } else {
        ++found;
      }
    }
  }
  if (matched != nullptr) *matched = found;
  return faults;
}

std::vector<CapturedKey> KeysInCapture(const std::vector<SnoopPacket>& packets) {
  std::vector<CapturedKey> out;
  // Copies the 16 bytes at the given offset, numbering the packet from 1 as ReplayCapture does. A
  // packet too short to hold them adds nothing.
  const auto add = [&](const char* what, size_t frame, const Bytes& bytes, size_t at) {
    if (bytes.size() < at + 16) return;
    Bytes key(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 16));
    if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; })) return;
    out.push_back({what, frame, std::move(key)});
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    const Bytes& b = packets[i].bytes;
    // Two bytes of event header and a 6-byte address come before the key.
    if (packets[i].type == kH4Event && b.size() >= 2 && b[0] == 0x18) add("link key", i + 1, b, 2 + 6);
    if (packets[i].type != kH4Command || b.size() < 3) continue;
    const uint16_t opcode = static_cast<uint16_t>(b[0] | (b[1] << 8));
    // Three bytes of command header, a 2-byte handle, an 8-byte random number and a 2-byte
    // diversifier put the key at offset 15. In the next command it follows the handle, at offset
    // 5.
    if (opcode == 0x2019) add("LTK", i + 1, b, 3 + 2 + 8 + 2);
    if (opcode == 0x201A) add("LTK", i + 1, b, 3 + 2);
    // This command holds two keys in a row behind an address type and a 6-byte address, at offsets
    // 10 and 26.
    if (opcode == 0x2027) {
      add("IRK", i + 1, b, 3 + 7);
      add("IRK", i + 1, b, 3 + 7 + 16);
    }
  }
  return out;
}

// Returns the keys of which a part can be read in the texts. The hex digits of all texts are
// joined first, so a key spread over several lines is found too.
std::vector<CapturedKey> KeysShown(const std::vector<std::string>& texts, const std::vector<CapturedKey>& keys) {
  std::string digits;
  for (const std::string& t : texts) {
    std::string lower;
    for (char ch : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The 0 of each prefix would break up the digits: "0x9e 0x8b" must become "9e8b", not
    // "09e08b".
    for (size_t x; (x = lower.find("0x")) != std::string::npos;) lower.erase(x, 2);
    digits += HexOnly(lower);
  }
  // Six bytes in a row, 12 digits, count as showing the key, so a partly printed key is found as
  // well. A 16-byte key has 11 such runs.
  constexpr size_t kRun = 6;
  std::vector<CapturedKey> out;
  for (const CapturedKey& k : keys) {
    bool shown = false;
    // A trace may print a key in the capture's byte order or with the bytes turned round, so both
    // are searched.
    for (const bool reversed : {false, true}) {
      Bytes key = k.key;
      if (reversed) std::reverse(key.begin(), key.end());
      for (size_t at = 0; at + kRun <= key.size() && !shown; ++at) {
        char run[2 * kRun + 1];
        // Each call writes two digits and a null, and the next call overwrites that null; the last
        // one ends the 13-byte buffer.
        for (size_t j = 0; j < kRun; ++j) std::snprintf(run + 2 * j, 3, "%02x", key[at + j]);
        shown = digits.find(run) != std::string::npos;
      }
    }
    if (shown) out.push_back(k);
  }
  return out;
}

}  // namespace testsupport
