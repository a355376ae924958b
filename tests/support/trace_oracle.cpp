#include "tests/support/trace_oracle.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "stack/trace/trace_api.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace testsupport {
namespace {

constexpr uint8_t kEvNumCompletedPackets = 0x13;

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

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

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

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

std::string HexOnly(const std::string& value) {
  std::string out;
  for (char ch : value)
    if (std::isxdigit(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One value brought to the form of `norm`.
std::string Normalise(const std::string& norm, const std::string& value, bool ours) {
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
    return raw && *raw <= 0xFF ? std::to_string(static_cast<int8_t>(*raw)) : "?" + value;
  }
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
    const size_t at = value.rfind("  (len: ");
    return at == std::string::npos ? value : value.substr(0, at);
  }
  if (norm == "hex") {
    // ours "9e-8b-33" (class, LAP) or "3d bf ff ..." (a mask, most significant byte first);
    // theirs "0x9e8b33 (...)"
    std::istringstream in(value);
    std::string first;
    in >> first;
    const bool whole = ours && first.find('-') == std::string::npos;
    const std::string digits = HexOnly(whole ? value : first.rfind("0x", 0) == 0 ? first.substr(2) : first);
    const size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? "0" : digits.substr(nz);
  }
  if (norm == "bytes") return HexOnly(value);
  if (norm == "lehex") {
    if (!ours) return Normalise("hex", value, false);
    std::string digits = HexOnly(value), reversed;
    for (size_t i = digits.size(); i >= 2; i -= 2) reversed += digits.substr(i - 2, 2);
    const size_t nz = reversed.find_first_not_of('0');
    return nz == std::string::npos ? "0" : reversed.substr(nz);
  }
  if (norm == "low15") {
    const auto v = IntOf(value);
    return v ? std::to_string(*v & 0x7FFF) : "?" + value;
  }
  if (norm == "last2") {
    if (ours) return value.substr(value.find_first_not_of('*'));
    const auto v = IntOf(value);
    char two[8];
    std::snprintf(two, sizeof two, "%02lld", v ? *v % 100 : -1);
    return two;
  }
  if (norm == "masked") {
    // ours "<n bytes not shown>", the oracle's the bytes: both become their length
    if (ours) {
      const auto n = ParseNumber(value.substr(value.find('<') + 1));
      return n ? std::to_string(*n) : "?" + value;
    }
    return std::to_string(HexOnly(value).size() / 2);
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
    if (line[0] == '<' || line[0] == '>' || line[0] == '@' || line[0] == '=') {
      current = nullptr;
      const size_t hash = line.rfind(" #");
      if (hash == std::string::npos) continue;
      const auto frame = ParseNumber(line.substr(hash + 2, line.find(' ', hash + 2) - hash - 2));
      if (frame) current = &out[static_cast<size_t>(*frame)];
      continue;
    }
    if (current == nullptr) continue;
    const std::string t = Trim(line);
    const size_t colon = t.find(": ");
    if (colon == std::string::npos) continue;
    current->emplace_back(t.substr(0, colon), t.substr(colon + 2));
  }
  return out;
}

std::string OpName(const ReplayedPacket& p) {
  char text[48];
  std::snprintf(text, sizeof text, p.command ? "command 0x%04x" : "event 0x%02x", p.id);
  return text;
}

}  // namespace

std::vector<ReplayedPacket> ReplayCapture(const std::vector<SnoopPacket>& packets) {
  std::vector<ReplayedPacket> out;
  const UINT32 decode = DispDecodeSwitch, data = DispDataSwitch;
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  TraceLines lines;
  std::vector<UINT8> raw;
  for (size_t i = 0; i < packets.size(); ++i) {
    const SnoopPacket& s = packets[i];
    const bool command = s.type == kH4Command;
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
    r.id = command ? static_cast<uint16_t>(s.bytes[0] | (s.bytes[1] << 8)) : s.bytes[0];
    r.lines = lines.TakeTexts();
    if (!r.lines.empty() || (!command && s.bytes[0] != kEvNumCompletedPackets)) out.push_back(std::move(r));
  }
  DispDecodeSwitch = decode;
  DispDataSwitch = data;
  return out;
}

std::vector<Field> OurFields(const std::vector<std::string>& lines) {
  std::vector<Field> out;
  for (const std::string& line : lines) {
    if (line.size() < 43 || line.compare(40, 3, " : ") != 0) continue;
    const std::string label = Trim(line.substr(0, 40));
    if (!label.empty()) out.emplace_back(label, line.substr(43));
  }
  return out;
}

std::vector<OracleField> ReadOracleFields(const std::string& path, std::string* error) {
  std::vector<OracleField> out;
  std::istringstream in(ReadFile(path));
  int no = 0;
  for (std::string line; std::getline(in, line);) {
    ++no;
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const std::vector<std::string> cols = Split(line, '|');
    if (cols.size() != 5 || (Trim(cols[1]) != "c" && Trim(cols[1]) != "e")) {
      if (error != nullptr) *error = path + ":" + std::to_string(no) + ": expected label | c/e | tshark | btmon | norm";
      return {};
    }
    OracleField f;
    f.label = Trim(cols[0]);
    f.direction = Trim(cols[1])[0];
    f.tshark = Trim(cols[2]);
    f.btmon = Trim(cols[3]);
    f.norm = Trim(cols[4]);
    f.line = no;
    out.push_back(f);
  }
  return out;
}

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
  const auto occurrence = [](const std::string& f) {
    const size_t hash = f.find('#');
    return hash == std::string::npos ? 0 : std::stoi(f.substr(hash + 1));
  };
  for (const OracleField& f : fields)
    if (f.tshark != "-" && !column_of.count(field_name(f.tshark))) {
      column_of[field_name(f.tshark)] = columns.size() + 1;
      columns.push_back(field_name(f.tshark));
    }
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
    if (tshark_rows.empty())
      report.mismatches.push_back(capture + ": tshark decoded nothing: " + Run(command + " 2>&1 | head -5"));
  }
  const std::map<size_t, std::vector<Field>> btmon = ReadBtmon(Run("btmon -r '" + capture + "' 2>/dev/null"));
  if (btmon.empty()) report.mismatches.push_back(capture + ": btmon decoded nothing");

  for (const ReplayedPacket& p : replayed) {
    const std::vector<Field> ours = OurFields(p.lines);
    for (size_t r = 0; r < fields.size(); ++r) {
      const OracleField& f = fields[r];
      if ((f.direction == 'c') != p.command) continue;
      std::vector<std::string> mine;
      for (const Field& field : ours)
        if (field.first == f.label) mine.push_back(field.second);
      if (mine.empty()) continue;
      const auto compare = [&](const char* analyser, const std::string& name, std::vector<std::string> theirs,
                               int& matches) {
        if (theirs.empty()) return;
        const std::string where = capture + " frame " + std::to_string(p.frame) + " " + OpName(p) + ": ";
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
      if (f.tshark != "-" && !is_known(field_name(f.tshark))) {
        const auto row = tshark_rows.find(p.frame);
        const size_t column = column_of[field_name(f.tshark)];
        if (row != tshark_rows.end() && column < row->second.size() && !row->second[column].empty()) {
          std::vector<std::string> theirs = Split(row->second[column], '|');
          if (const int n = occurrence(f.tshark); n > 0)
            theirs = n <= static_cast<int>(theirs.size()) ? std::vector<std::string>{theirs[n - 1]}
                                                          : std::vector<std::string>{};
          compare("tshark", f.tshark, theirs, report.tshark_matches[r]);
        }
      }
      if (f.btmon != "-" && !is_known(f.btmon)) {
        const auto frame = btmon.find(p.frame);
        std::vector<std::string> theirs;
        if (frame != btmon.end())
          for (const Field& field : frame->second)
            if (field.first == f.btmon) theirs.push_back(field.second);
        compare("btmon", f.btmon, theirs, report.btmon_matches[r]);
      }
    }
  }
  return report;
}

}  // namespace testsupport
