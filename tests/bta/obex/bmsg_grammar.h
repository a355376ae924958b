// An independent check of bMessage text against the MAP bMessage grammar: a small recursive-descent
// reader over CR LF lines. It checks the order of the properties, the envelope nesting (at most
// three levels), the vCards (VERSION 2.1 or 3.0, N always and FN in 3.0) and that each body's LENGTH
// is the byte count from its first "BEGIN:MSG" to the CR LF after its last "END:MSG".
#pragma once

#include <string>
#include <vector>

namespace bmsggrammar {

class Checker {
 public:
  explicit Checker(const std::string& text) : text_(text) {}

  // "" when the text follows the grammar, else what is wrong and where.
  std::string Check() {
    if (!Lines()) return error_;
    if (!Expect("BEGIN:BMSG") || !Prefix("VERSION:", {"1.0"}) || !Prefix("STATUS:", {"READ", "UNREAD"}) ||
        !Prefix("TYPE:", {"EMAIL", "SMS_GSM", "SMS_CDMA", "MMS"}) || !Prefix("FOLDER:", {})) {
      return error_;
    }
    while (Peek() == "BEGIN:VCARD")
      if (!Vcard()) return error_;
    if (!Envelope(1) || !Expect("END:BMSG")) return error_;
    if (at_ != lines_.size()) {
      Fail("text after END:BMSG");
      return error_;
    }
    return "";
  }

 private:
  struct Line {
    std::string text;
    size_t offset;  // of its first byte in text_
  };

  bool Lines() {
    size_t pos = 0;
    while (pos < text_.size()) {
      const size_t end = text_.find("\r\n", pos);
      if (end == std::string::npos) return Fail("text does not end with CR LF");
      lines_.push_back({text_.substr(pos, end - pos), pos});
      pos = end + 2;
    }
    return true;
  }
  std::string Peek() const { return at_ < lines_.size() ? lines_[at_].text : std::string("<end>"); }
  bool Fail(const std::string& what) {
    error_ = what + " at line " + std::to_string(at_ + 1) + " (" + Peek() + ")";
    return false;
  }
  bool Expect(const std::string& line) {
    if (Peek() != line) return Fail("expected " + line);
    ++at_;
    return true;
  }
  // "NAME:value" with one of the values (any value when none are given).
  bool Prefix(const std::string& name, const std::vector<std::string>& values) {
    const std::string line = Peek();
    if (line.compare(0, name.size(), name) != 0) return Fail("expected " + name);
    const std::string value = line.substr(name.size());
    bool ok = values.empty();
    for (const std::string& v : values) ok = ok || v == value;
    if (!ok) return Fail("bad value of " + name);
    ++at_;
    return true;
  }
  static bool Named(const std::string& line, const std::string& name) {
    return line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
           (line[name.size()] == ':' || line[name.size()] == ';');
  }

  bool Vcard() {
    if (!Expect("BEGIN:VCARD")) return false;
    const std::string version = Peek();
    if (version != "VERSION:2.1" && version != "VERSION:3.0") return Fail("bad vCard version");
    ++at_;
    bool n = false, fn = false;
    for (; Peek() != "END:VCARD"; ++at_) {
      const std::string line = Peek();
      if (line == "<end>" || line.rfind("BEGIN:", 0) == 0 || line.find(':') == std::string::npos)
        return Fail("vCard not closed");
      n = n || Named(line, "N");
      fn = fn || Named(line, "FN");
    }
    if (!n) return Fail("vCard without N");
    if (version == "VERSION:3.0" && !fn) return Fail("3.0 vCard without FN");
    return Expect("END:VCARD");
  }

  bool Envelope(int depth) {
    if (depth > 3) return Fail("envelopes nested deeper than 3");
    if (!Expect("BEGIN:BENV")) return false;
    while (Peek() == "BEGIN:VCARD")
      if (!Vcard()) return false;
    if (Peek() == "BEGIN:BENV") {
      if (!Envelope(depth + 1)) return false;
    } else if (!Body()) {
      return false;
    }
    return Expect("END:BENV");
  }

  bool Body() {
    if (!Expect("BEGIN:BBODY")) return false;
    if (Peek().rfind("PARTID:", 0) == 0) ++at_;
    if (Peek().rfind("ENCODING:", 0) == 0) ++at_;
    if (Peek().rfind("CHARSET:", 0) == 0 && !Prefix("CHARSET:", {"UTF-8", "native"})) return false;
    if (Peek().rfind("LANGUAGE:", 0) == 0) ++at_;
    const std::string length = Peek();
    if (length.rfind("LENGTH:", 0) != 0 || length.size() == 7 ||
        length.find_first_not_of("0123456789", 7) != std::string::npos) {
      return Fail("expected LENGTH:<digits>");
    }
    ++at_;
    const size_t first = at_ < lines_.size() ? lines_[at_].offset : text_.size();
    size_t last = first;
    while (Peek() == "BEGIN:MSG") {
      ++at_;
      // The message is at least the empty line before END:MSG.
      if (Peek() == "END:MSG") return Fail("no line break before END:MSG");
      while (Peek() != "END:MSG") {
        if (Peek() == "<end>") return Fail("message not closed");
        ++at_;
      }
      ++at_;
      last = at_ < lines_.size() ? lines_[at_].offset : text_.size();
    }
    if (first == last) return Fail("body without a message");
    if (std::stoul(length.substr(7)) != last - first) return Fail("LENGTH is not the messages' byte count");
    return Expect("END:BBODY");
  }

  const std::string& text_;
  std::vector<Line> lines_;
  size_t at_ = 0;
  std::string error_;
};

inline std::string Check(const std::string& text) { return Checker(text).Check(); }

}  // namespace bmsggrammar
