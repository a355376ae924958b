// The external protocol analysers, run over captures natively. Under the Windows build the tests
// run in an emulator, where the Linux analysers cannot be started: there the checks are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"

namespace testsupport {
namespace {

#ifndef _WIN32
// False (and the test failed, naming the tool) when `tool` is not installed.
bool RequireTool(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  ADD_FAILURE() << tool << " is not installed: captures cannot be checked without it (scripts/setup "
                << "installs it)";
  return false;
}

// tshark 4.0 copies a Start I-frame's whole SDU length out of that one frame, so it raises an
// exception on every Start whose SDU goes on in later frames, which is every segmented SDU. Such a
// frame (its only error that exception) is left to btmon and to the tests' own frame checks.
bool TsharkCannotReadStart(const std::string& frame) {
  if (frame.find("Segmentation and reassembly: Start (0x1)") == std::string::npos) return false;
  size_t errors = 0;
  for (size_t at = frame.find("Expert Info (Error"); at != std::string::npos;
       at = frame.find("Expert Info (Error", at + 1))
    ++errors;
  if (errors != 1 || frame.find("Expert Info (Error/Malformed): Malformed Packet (Exception occurred)") ==
                         std::string::npos)
    return false;
  const size_t sdu_at = frame.find("    SDU Length: ");
  const size_t len_at = frame.find("\n    Length: ");
  if (sdu_at == std::string::npos || len_at == std::string::npos) return false;
  const unsigned long sdu_len = std::strtoul(frame.c_str() + sdu_at + 16, nullptr, 10);
  const unsigned long l2cap_len = std::strtoul(frame.c_str() + len_at + 13, nullptr, 10);
  // What follows the SDU length field: the payload and the FCS.
  return l2cap_len >= 4 && sdu_len > l2cap_len - 4;
}

// The hexadecimal number after `label` in a frame's text, or -1.
long FieldAfter(const std::string& frame, const char* label) {
  const size_t at = frame.find(label);
  if (at == std::string::npos) return -1;
  return static_cast<long>(std::strtoul(frame.c_str() + at + std::strlen(label), nullptr, 16));
}

// Events and ACL data travel apart (their own endpoints and reader threads), so a capture can show
// an ACL frame after the Disconnection Complete of its link: data the host had handed over before it
// read the event (the controller discards it), or data the controller had sent before it (the host
// drops it). Such a frame (its only error the missing connection) is no fault of either side.
bool CrossedItsDisconnection(const std::string& frame, const std::set<long>& disconnected) {
  if (frame.find("HCI Packet Type: ACL Data (0x02)") == std::string::npos) return false;
  size_t errors = 0;
  for (size_t at = frame.find("Expert Info (Error"); at != std::string::npos;
       at = frame.find("Expert Info (Error", at + 1))
    ++errors;
  if (errors != 1 || frame.find("Frame is out of any \"connection handle\" session") == std::string::npos) return false;
  return disconnected.count(FieldAfter(frame, "Connection Handle: 0x")) != 0;
}

// tshark's verbose text less the frames it cannot read and the ACL frames that crossed their link's
// disconnection (above).
std::string WithoutUnreadableStarts(const std::string& text) {
  std::string kept;
  std::set<long> disconnected;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find("\nFrame ", pos);
    next = next == std::string::npos ? text.size() : next + 1;
    const std::string frame = text.substr(pos, next - pos);
    if (frame.find("Event Code: Disconnect Complete (0x05)") != std::string::npos &&
        frame.find("Status: Success (0x00)") != std::string::npos) {
      disconnected.insert(FieldAfter(frame, "Connection Handle: 0x"));
    }
    if (!TsharkCannotReadStart(frame) && !CrossedItsDisconnection(frame, disconnected)) kept += frame;
    pos = next;
  }
  return kept;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

// A display filter over the columns of TsharkPackets, parsed once and then tested on each packet.
class PacketFilter {
 public:
  // `column` gives a field's column, or `none` when the field is not read.
  PacketFilter(const std::string& text, const std::function<size_t(const std::string&)>& column, size_t none)
      : text_(text), column_(column), none_(none) {
    root_ = Or();
    Skip();
    if (ok_ && at_ != text_.size()) Fail("unexpected text");
  }
  bool Holds(const std::vector<std::vector<std::string>>& packet) const { return ok_ && Eval(root_, packet); }

 private:
  enum class Kind { kOr, kAnd, kNot, kHas, kCompare };
  struct Node {
    explicit Node(Kind k, std::vector<Node> of = {}) : kind(k), kids(std::move(of)) {}
    Kind kind;
    std::vector<Node> kids;
    size_t column = 0;
    std::string op;
    bool number = false;
    long long value = 0;
    std::string text;
  };

  void Fail(const std::string& why) {
    if (ok_) ADD_FAILURE() << "filter \"" << text_ << "\": " << why << " at " << at_;
    ok_ = false;
  }
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Take(const char* token) {
    Skip();
    const size_t n = std::strlen(token);
    if (text_.compare(at_, n, token) != 0) return false;
    at_ += n;
    return true;
  }
  Node Or() {
    Node n(Kind::kOr, {And()});
    while (ok_ && Take("||")) n.kids.push_back(And());
    return n;
  }
  Node And() {
    Node n(Kind::kAnd, {Unary()});
    while (ok_ && Take("&&")) n.kids.push_back(Unary());
    return n;
  }
  Node Unary() {
    if (Take("!")) {
      if (text_.compare(at_, 1, "=") == 0) {
        Fail("a comparison without a field");
        return Node(Kind::kOr);
      }
      return Node(Kind::kNot, {Unary()});
    }
    if (Take("(")) {
      Node n = Or();
      if (!Take(")")) Fail("no closing parenthesis");
      return n;
    }
    return Relation();
  }
  static bool FieldChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  }
  Node Relation() {
    Skip();
    const size_t start = at_;
    while (at_ < text_.size() && FieldChar(text_[at_])) ++at_;
    const std::string field = text_.substr(start, at_ - start);
    if (field.empty() || std::isdigit(static_cast<unsigned char>(field[0]))) {
      Fail("a field expected");
      return Node(Kind::kOr);
    }
    Node n(Kind::kHas);
    n.column = column_(field);
    if (n.column == none_) {
      Fail("field " + field + " is not read");
      return Node(Kind::kOr);
    }
    for (const char* op : {"==", "!=", "<=", ">=", "<", ">"}) {
      if (!Take(op)) continue;
      n.kind = Kind::kCompare;
      n.op = op;
      Skip();
      if (at_ < text_.size() && text_[at_] == '"') {
        const size_t end = text_.find('"', at_ + 1);
        if (end == std::string::npos || text_.find('\\', at_) < end) {
          Fail("a string without its end (or with an escape)");
          return n;
        }
        n.text = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
      } else if (!Number(&n.value)) {
        Fail("a number or a string expected");
      } else {
        n.number = true;
      }
      return n;
    }
    return n;
  }
  // A number at the current place: 0x-hex or decimal, taken whole.
  bool Number(long long* p_value) {
    size_t end = at_;
    while (end < text_.size() && FieldChar(text_[end])) ++end;
    if (!ParseNumber(text_.substr(at_, end - at_), p_value)) return false;
    at_ = end;
    return true;
  }
  static bool ParseNumber(const std::string& s, long long* p_value) {
    if (s.empty()) return false;
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* begin = s.c_str() + (hex ? 2 : 0);
    if (*begin == '\0' || !std::isxdigit(static_cast<unsigned char>(*begin))) return false;
    char* end = nullptr;
    const long long v = std::strtoll(begin, &end, hex ? 16 : 10);
    if (*end != '\0') return false;
    *p_value = v;
    return true;
  }
  bool Compare(const Node& n, const std::string& occurrence) const {
    int order = 0;
    if (n.number) {
      long long v = 0;
      if (!ParseNumber(occurrence, &v)) {
        ADD_FAILURE() << "filter \"" << text_ << "\": \"" << occurrence << "\" is not a number";
        return false;
      }
      order = v < n.value ? -1 : v > n.value ? 1 : 0;
    } else {
      order = occurrence.compare(n.text);
      order = order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    if (n.op == "==" || n.op == "!=") return order == 0;  // != is "none equal", below
    if (n.op == "<") return order < 0;
    if (n.op == "<=") return order <= 0;
    if (n.op == ">") return order > 0;
    return order >= 0;
  }
  bool Eval(const Node& n, const std::vector<std::vector<std::string>>& packet) const {
    switch (n.kind) {
      case Kind::kOr:
        for (const Node& k : n.kids)
          if (Eval(k, packet)) return true;
        return false;
      case Kind::kAnd:
        for (const Node& k : n.kids)
          if (!Eval(k, packet)) return false;
        return true;
      case Kind::kNot:
        return !Eval(n.kids[0], packet);
      case Kind::kHas:
        return !packet[n.column].empty();
      case Kind::kCompare: {
        const std::vector<std::string>& occurrences = packet[n.column];
        if (occurrences.empty()) return false;
        bool any = false;
        for (const std::string& o : occurrences) any = any || Compare(n, o);
        return n.op == "!=" ? !any : any;
      }
    }
    return false;
  }

  std::string text_;
  std::function<size_t(const std::string&)> column_;
  size_t none_;
  size_t at_ = 0;
  bool ok_ = true;
  Node root_{Node(Kind::kOr)};
};

// Separates the occurrences of one field in tshark's output: a byte no field's text holds.
constexpr char kOccurrences = '\x1f';

}  // namespace

void CheckCapture(const std::string& path) {
#ifdef _WIN32
  (void)path;
#else
  if (RequireTool("tshark")) {
    const std::string all = Run("tshark -r '" + path + "' -V 2>&1");
    EXPECT_FALSE(all.empty()) << "tshark printed nothing for " << path;
    const std::string out = WithoutUnreadableStarts(all);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  }
  if (RequireTool("btmon")) {
    const std::string out = Run("btmon -r '" + path + "' 2>&1");
    EXPECT_FALSE(out.empty()) << "btmon printed nothing for " << path;
    EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  }
#endif
}

int CheckCaptureWithoutVendorAcl(const std::string& path, const std::vector<uint16_t>& vendor_handles) {
  const std::string copy = path + ".without-vendor.btsnoop";
  const int left_out = CopyBtsnoopWithoutAcl(path, copy, vendor_handles);
  EXPECT_GE(left_out, 0) << "cannot copy " << path << " to " << copy;
  if (left_out >= 0) CheckCapture(copy);
  return left_out;
}

std::vector<std::string> TsharkFields(const std::string& path, const std::string& filter,
                                      const std::string& field) {
  return TsharkFieldColumns(path, filter, {field})[0];
}

std::vector<std::vector<std::string>> TsharkFieldColumns(const std::string& path, const std::string& filter,
                                                         const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> columns(fields.size());
#ifdef _WIN32
  (void)path;
  (void)filter;
#else
  if (fields.empty() || !RequireTool("tshark")) return columns;
  std::string command = "tshark -r '" + path + "' -Y '" + filter + "' -T fields -E separator=/t";
  for (const std::string& field : fields) command += " -e '" + field + "'";
  const std::string text = Run(command + " 2>/dev/null");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // One line per packet, its fields apart by tabs.
    size_t at = pos;
    for (std::vector<std::string>& column : columns) {
      size_t stop = text.find('\t', at);
      if (stop == std::string::npos || stop > end) stop = end;
      column.push_back(text.substr(at, stop - at));
      at = stop < end ? stop + 1 : end;
    }
    pos = end + 1;
  }
#endif
  return columns;
}

TsharkPackets::TsharkPackets(const std::string& path, std::vector<std::string> fields)
    : path_(path), fields_(std::move(fields)) {
#ifndef _WIN32
  if (fields_.empty() || !RequireTool("tshark")) return;
  std::string command = "tshark -r '" + path + "' -T fields -E separator=/t -E occurrence=a -E aggregator=" +
                        std::string(1, kOccurrences);
  for (const std::string& field : fields_) command += " -e '" + field + "'";
  const std::string text = Run(command + " 2>/dev/null");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<std::vector<std::string>> packet(fields_.size());
    size_t at = pos;
    for (std::vector<std::string>& occurrences : packet) {
      size_t stop = text.find('\t', at);
      if (stop == std::string::npos || stop > end) stop = end;
      if (stop > at) {
        for (size_t from = at;;) {
          const size_t split = std::min(text.find(kOccurrences, from), stop);
          occurrences.push_back(text.substr(from, split - from));
          if (split >= stop) break;
          from = split + 1;
        }
      }
      at = stop < end ? stop + 1 : end;
    }
    packets_.push_back(std::move(packet));
    pos = end + 1;
  }
#endif
}

size_t TsharkPackets::Column(const std::string& field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i;
  ADD_FAILURE() << field << " is not among the fields read from " << path_;
  return fields_.size();
}

std::vector<bool> TsharkPackets::Matching(const std::string& filter) const {
  const PacketFilter parsed(
      filter,
      [this](const std::string& field) {
        const auto at = std::find(fields_.begin(), fields_.end(), field);
        return static_cast<size_t>(at - fields_.begin());
      },
      fields_.size());
  std::vector<bool> matching;
  for (const auto& packet : packets_) matching.push_back(parsed.Holds(packet));
  return matching;
}

std::vector<std::string> TsharkPackets::Fields(const std::string& filter, const std::string& field) const {
  return Columns(filter, {field})[0];
}

std::vector<std::vector<std::string>> TsharkPackets::Columns(const std::string& filter,
                                                             const std::vector<std::string>& fields) const {
  std::vector<std::vector<std::string>> columns(fields.size());
  std::vector<size_t> at;
  for (const std::string& field : fields) at.push_back(Column(field));
  const std::vector<bool> matching = Matching(filter);
  for (size_t p = 0; p < packets_.size(); ++p) {
    if (!matching[p]) continue;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string joined;  // the occurrences as tshark gives them by default
      if (at[i] < fields_.size()) {
        const std::vector<std::string>& occurrences = packets_[p][at[i]];
        for (size_t o = 0; o < occurrences.size(); ++o) joined += (o == 0 ? "" : ",") + occurrences[o];
      }
      columns[i].push_back(joined);
    }
  }
  return columns;
}

}  // namespace testsupport
