/*
 * Builds random test input from a seed in two ways. The first half appends a definition text piece
 * by piece, keeping the names already written so that later expressions and enum references can
 * only name something that stands earlier in the text. The second half invents one command and,
 * from the same drawn values, its definition, its packet and the lines expected from decoding it.
 * Both take every random choice from one generator per object, so adding, removing or moving a
 * draw changes everything that follows it for a given seed.
 */
#include "tests/tools/defgen.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace defgen {

namespace {

// Meant for one Run per object: the text, the enum names and the command counter only grow and are
// never reset.
class Writer {
 public:
  explicit Writer(uint32_t seed) : rng_(seed) {}

  std::string Run(const Options& o) {
    out_ += "# generated\n";
    const int sections = 1 + Pick(3);
    int left = o.commands;
    for (int s = 0; s < sections; ++s) {
      const bool vendor = s == 0;
      // The last section takes what is left, so the counts add up to o.commands. With 20 commands
      // and 3 sections, the first may take 12, the second 5 of the remaining 8, the last 3. An
      // early section may take everything; later ones then get 0 and are skipped.
      const int count = s + 1 == sections ? left : (left > 1 ? 1 + Pick(left) : left);
      if (count <= 0) continue;
      left -= count;
      // The section number is written in decimal, so 0x3F appears as 63.
      out_ += "SECTION \"" + std::string(vendor ? "0: Vendor-specific Commands" : "Section " + std::to_string(s)) +
              "\" " + std::to_string(vendor ? 0x3F : s) + " {\n";
      for (int c = 0; c < count; ++c) Command(vendor, c);
      out_ += "}\n";
    }
    // Events come after all sections, so they can also refer to enums that were defined among the
    // commands.
    for (int e = 0; e < o.events; ++e) Event(e);
    return out_;
  }

 private:
  // Gives 0 to n - 1. For n <= 0 it returns 0 without advancing the generator.
  int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  void Doc(bool documented) {
    if (!documented) return;
    out_ += " doc \"Text " + std::to_string(Pick(1000)) + "\"";
    if (Chance(30)) out_ += " \"  more text\"";
  }

  // An expression over the names in `names` (all of them before the parameter), nested at most
  // `depth` levels.
  std::string Expr(const std::vector<std::string>& names, int depth) {
    // At depth 0 only the two leaf kinds, number and name, can be drawn. Each nested call passes
    // depth - 1, which ends the recursion.
    const int kind = depth <= 0 ? Pick(2) : Pick(5);
    // With no earlier names every kind falls back to a number, because there is nothing to refer
    // to.
    if (kind == 0 || names.empty()) return std::to_string(Pick(200));
    if (kind == 1) return "\"" + names[Pick(static_cast<int>(names.size()))] + "\"";
    if (kind == 2) {
      static const char* const kOps[] = {"+", "-", "*", "/", "&", "|", "xor"};
      return "(" + Expr(names, depth - 1) + " " + kOps[Pick(7)] + " " + Expr(names, depth - 1) + ")";
    }
    // Puts three operands in one pair of parentheses, where the kind above always has two.
    if (kind == 3) return "(" + Expr(names, depth - 1) + " + " + Expr(names, depth - 1) + " + 1)";
    // This form adds no parentheses of its own, so inside a sum the operator directly follows the
    // else branch.
    return "if " + Cond(names, depth - 1) + " then " + Expr(names, depth - 1) + " else " + Expr(names, depth - 1);
  }

  std::string Cond(const std::vector<std::string>& names, int depth) {
    static const char* const kCmp[] = {"=", ">", "<"};
    // Operands are drawn at depth 0, so a comparison holds only numbers and names and cannot lead
    // back into Cond.
    if (depth <= 0 || Chance(60)) return "(" + Expr(names, 0) + " " + kCmp[Pick(3)] + " " + Expr(names, 0) + ")";
    if (Chance(10)) return "CurrentReportDescriptorHasIDs()";
    const char* joint = Chance(50) ? "and" : "or";
    return "(" + Cond(names, depth - 1) + " " + joint + " " + Cond(names, depth - 1) + ")";
  }

  // Gives one to four entries whose values equal their index, so none repeats. Two entries read {
  // {0, "V0"}, {1, "V1"} }.
  std::string ValueList() {
    std::string list = "{";
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) list += std::string(i ? ", " : " ") + "{" + std::to_string(i) + ", \"V" + std::to_string(i) + "\"}";
    return list + " }";
  }

  // Plain attributes that any parameter takes.
  std::string Attributes(const std::vector<std::string>& before, bool enum_ok) {
    std::string a;
    if (Chance(20)) a += " min = " + Expr(before, 2);
    if (Chance(20)) a += " max = " + Expr(before, 2);
    // Conditions are written only when an earlier parameter exists to test.
    if (!before.empty() && Chance(20)) a += std::string(Chance(50) ? " present_if " : " enabled_if ") + Cond(before, 2);
    if (enum_ok && Chance(25)) {
      if (!shared_enums_.empty() && Chance(40)) {
        a += " enum \"" + shared_enums_[Pick(static_cast<int>(shared_enums_.size()))] + "\"";
      } else {
        a += std::string(Chance(70) ? " enum " : " bitmap ") + ValueList();
      }
    }
    if (Chance(10)) a += " note \"A note\"";
    return a;
  }

  // Numbering by the current list size keeps names unique: Enum0, Enum1 and so on. The name is
  // stored after its definition is written, so a reference always follows the definition.
  void SharedEnum() {
    const std::string name = "Enum" + std::to_string(shared_enums_.size());
    out_ += "DEFINE_ENUM \"" + name + "\" " + ValueList() + "\n";
    shared_enums_.push_back(name);
  }

  void Command(bool vendor, int index) {
    // Must run before the COMMAND line is begun, so that the enum definition stands outside the
    // command's braces.
    if (Chance(20)) SharedEnum();
    out_ += "  COMMAND \"Cmd" + std::to_string(++command_count_) + "\" " + std::to_string(1 + Pick(0x3FF)) + " {\n";
    if (vendor || Chance(20)) {
      out_ += "    devs \"VEZ" + std::to_string(Pick(9000)) + "\" = 1";
      if (Chance(30)) out_ += " (\"rev\" \"B\")";
      if (Chance(30)) out_ += ", \"*\" = 0";
      out_ += "\n";
    }
    const bool documented = vendor;
    if (documented) {
      // Three spaces, because Doc starts with a space of its own and so completes the indent of
      // four.
      out_ += "   ";
      Doc(true);
      out_ += "\n";
    }
    std::vector<std::string> names;
    const int params = Pick(8);
    for (int p = 0; p < params; ++p) {
      if (Chance(20)) {
        // A bit-field group of a 1-byte container: 7:m, ..., down to 0.
        int top = 7;
        // Each pass takes bits top down to low and goes on just below, so the parts cover the byte
        // without gap or overlap. Drawing low = 5 gives 7:5; then low = 0 gives 4:0, and top
        // becomes -1.
        while (top >= 0) {
          const int low = top == 0 ? 0 : Pick(top + 1);
          const std::string name = "Bits" + std::to_string(p) + "_" + std::to_string(top);
          out_ += "    PARAM \"" + name + "\" ";
          // Only a part one bit wide may take the bool form. Bit 3 alone is written either as bool
          // in uint8 {3} or as uint8 {3:3}.
          out_ += top == low && Chance(50) ? "bool in uint8 {" + std::to_string(top) + "}"
                                           : "uint8 {" + std::to_string(top) + ":" + std::to_string(low) + "}";
          Doc(documented);
          out_ += ";\n";
          names.push_back(name);
          top = low - 1;
        }
        continue;
      }
      static const char* const kTypes[] = {"bool8", "uint8", "uint16", "uint16 big_endian", "uint24", "uint32",
                                           "int8", "int16", "int32", "bdaddr", "connhandle16", "errorcode8",
                                           "opcode16", "uint8[6]", "utf8[8]", "uint8[4] omit_pad_bytes"};
      // The bound must equal the number of entries in kTypes. The index is also used below: 1 is
      // uint8, which may get a default, and 1 to 5 are the unsigned integers, which may get an
      // enum or bitmap. Reordering the table means changing those tests.
      const int t = Pick(16);
      const std::string name = "P" + std::to_string(p);
      out_ += "    PARAM \"" + name + "\" " + kTypes[t];
      Doc(documented);
      // Before min and max: the default is checked against the range in force.
      if (t == 1 && Chance(30)) out_ += " default = " + std::to_string(Pick(256));
      out_ += Attributes(names, t >= 1 && t <= 5);
      out_ += ";\n";
      // Added only after the attributes are written, so a parameter never refers to itself.
      names.push_back(name);
    }
    out_ += "    CC_PARAM \"Status\" errorcode8;\n";
    // Return parameters have their own name list, so their expressions never name a command
    // parameter. It starts with Status, so even the first one can carry a condition.
    std::vector<std::string> returns{"Status"};
    const int cc = Pick(3);
    for (int r = 0; r < cc; ++r) {
      const std::string name = "R" + std::to_string(r);
      out_ += "    CC_PARAM \"" + name + "\" uint16";
      Doc(documented);
      out_ += Attributes(returns, true) + ";\n";
      returns.push_back(name);
    }
    out_ += "  }\n";
    (void)index;
  }

  void Event(int index) {
    if (Chance(20)) SharedEnum();
    out_ += "EVENT \"Evt" + std::to_string(index) + "\" " +
            (Chance(30) ? std::to_string(Pick(256)) + " / " + std::to_string(Pick(256)) : std::to_string(Pick(256))) +
            " {\n";
    if (Chance(20)) out_ += "  devs \"*\" = 1\n";
    std::vector<std::string> names;
    const int params = Pick(6);
    for (int p = 0; p < params; ++p) {
      const std::string name = "E" + std::to_string(p);
      out_ += "  PARAM \"" + name + "\" uint16" + Attributes(names, true) + ";\n";
      names.push_back(name);
    }
    // RETURN_PARAMETERS is written only together with the opcode parameter, and directly after it.
    if (Chance(20)) out_ += "  PARAM \"Command_Opcode\" opcode16;\n  RETURN_PARAMETERS;\n";
    if (Chance(10)) out_ += "  LMP_MESSAGE;\n";
    out_ += "}\n";
  }

  std::mt19937 rng_;
  std::string out_;
  std::vector<std::string> shared_enums_;
  int command_count_ = 0;
};

}  // namespace

std::string Generate(uint32_t seed, const Options& options) { return Writer(seed).Run(options); }

namespace {

// Keeps three results in step: each field adds its definition, its bytes and its expected line or
// lines in the same order. A new kind of field must extend all three.
class CaseWriter {
 public:
  explicit CaseWriter(uint32_t seed) : rng_(seed) {}

  DecodeCase Run() {
    c_.definition = "SECTION \"Vendor\" 0x3F\n{\n  COMMAND \"Gen\" 0x0001\n  {\n";
    const int fields = Pick(9);
    // The length must fit in one byte. A field starts only below 200 bytes and adds at most 40, so
    // the total is at most 199 + 40 = 239.
    for (int f = 0; f < fields && params_.size() < 200; ++f) Field(f);
    // The return parameter gets no bytes and no expected line, since the packet made here is the
    // command itself.
    c_.definition += "    CC_PARAM \"Status\" errorcode8;\n  }\n}\n";
    // The opcode goes low byte first: section 0x3F shifted left by 10, plus command 1, is 0xFC01.
    // The length byte counts only the parameters.
    c_.packet = {0x01, 0xFC, static_cast<uint8_t>(params_.size())};
    c_.packet.insert(c_.packet.end(), params_.begin(), params_.end());
    return c_;
  }

 private:
  uint32_t Pick(uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  void Param(const std::string& name, const std::string& type) {
    c_.definition += "    PARAM \"" + name + "\" " + type + ";\n";
  }
  // Right-aligns the name in 40 columns and adds a space, so the colon that starts rest is always
  // the 42nd character.
  void Line(const std::string& name, const std::string& rest) {
    char head[64];
    std::snprintf(head, sizeof head, "%40s ", name.c_str());
    c_.lines.push_back(head + rest);
  }
  static std::string Unsigned(uint32_t v) {
    char text[40];
    std::snprintf(text, sizeof text, ": %u (0x%X)", v, v);
    return text;
  }
  // The hex part shows all 32 bits even for narrow types: an int8 of -1 gives ": -1 (0xFFFFFFFF)".
  static std::string Signed(int32_t v) {
    char text[40];
    std::snprintf(text, sizeof text, ": %d (0x%X)", v, static_cast<uint32_t>(v));
    return text;
  }
  static std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i + 1 < bytes.size() ? "%02X " : "%02X", bytes[i]);
      text += hex;
    }
    return text;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(Pick(256));
    return b;
  }

  void Field(int index) {
    const std::string name = "F" + std::to_string(index);
    struct Int {
      const char* type;
      int size;
      bool big;
      bool is_signed;
    };
    static const Int kInts[] = {{"uint8", 1, false, false},  {"uint16", 2, false, false},
                                {"uint16 big_endian", 2, true, false}, {"uint24", 3, false, false},
                                {"uint32", 4, false, false}, {"uint32 big_endian", 4, true, false},
                                {"int8", 1, false, true},    {"int16", 2, false, true},
                                {"int32", 4, false, true}};
    const uint32_t kind = Pick(16);
    // 0 to 8 index kInts directly, so this bound must follow its row count; 9 to 14 are tested
    // below and 15 falls through to the bit-field group.
    if (kind < 9) {
      const Int& t = kInts[kind];
      const std::vector<uint8_t> b = Bytes(static_cast<size_t>(t.size));
      uint32_t v = 0;
      // Byte i gets weight 8 * i, counted from the far end for big endian. Bytes 12 34 give 0x3412
      // in little endian and 0x1234 in big endian.
      for (int i = 0; i < t.size; ++i) v |= static_cast<uint32_t>(b[t.big ? t.size - 1 - i : i]) << (8 * i);
      Param(name, t.type);
      params_.insert(params_.end(), b.begin(), b.end());
      if (!t.is_signed) return Line(name, Unsigned(v));
      const int shift = 32 - 8 * t.size;
      // Moves the sign bit up to bit 31 and back down, copying it on the way. For an int8 of 0xFE
      // the shift is 24 and the result is -2.
      return Line(name, Signed(static_cast<int32_t>(v << shift) >> shift));
    }
    if (kind == 9) {
      const std::vector<uint8_t> b = Bytes(6);
      Param(name, "bdaddr");
      params_.insert(params_.end(), b.begin(), b.end());
      std::string text = ": ";
      // The address prints from its last byte to its first without separators: 01 02 03 04 05 06
      // becomes 060504030201.
      for (size_t i = 6; i-- > 0;) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b[i]);
        text += hex;
      }
      return Line(name, text);
    }
    if (kind == 10 || kind == 11) {
      const size_t n = 1 + Pick(16);
      const std::vector<uint8_t> b = Bytes(n);
      Param(name, "uint8[" + std::to_string(n) + "]" + (kind == 11 ? " little_endian" : ""));
      params_.insert(params_.end(), b.begin(), b.end());
      // The packet keeps the bytes as drawn; for little_endian only the expected text is reversed.
      return Line(name, ": " + HexBytes(kind == 11 ? std::vector<uint8_t>(b.rbegin(), b.rend()) : b));
    }
    if (kind == 12) {
      // a text of letters, padded with zeros after its end
      const size_t n = 1 + Pick(40);
      // Ranges from 0 to n, so the text may be empty or fill the field with no zero after it.
      const size_t letters = Pick(static_cast<uint32_t>(n + 1));
      std::string text;
      for (size_t i = 0; i < letters; ++i) text += static_cast<char>('a' + Pick(26));
      Param(name, "utf8[" + std::to_string(n) + "]");
      params_.insert(params_.end(), text.begin(), text.end());
      params_.insert(params_.end(), n - letters, 0);
      return Line(name, ": " + text);
    }
    if (kind == 13) {
      const uint32_t count = 1 + Pick(5);
      std::string list = " enum {";
      for (uint32_t i = 0; i < count; ++i)
        list += std::string(i ? ", " : " ") + "{" + std::to_string(i * 3) + ", \"E" + std::to_string(i) + "\"}";
      // Picks a listed entry, so the value always has a name. Values are three times the index:
      // entry 2 is sent as 6 and expected as ": 6 (0x6): E2".
      const uint32_t pick = Pick(count);
      Param(name, "uint8" + list + " }");
      params_.push_back(static_cast<uint8_t>(pick * 3));
      return Line(name, Unsigned(pick * 3) + ": E" + std::to_string(pick));
    }
    if (kind == 14) {
      const uint32_t v = Pick(256);
      Param(name, "uint8 bitmap { {0x01, \"B0\"}, {0x02, \"B1\"}, {0x30, \"B45\"} }");
      params_.push_back(static_cast<uint8_t>(v));
      std::string names;
      auto add = [&](bool on, const char* n) {
        if (!on) return;
        if (!names.empty()) names += " | ";
        names += n;
      };
      add(v & 0x01, "B0");
      add(v & 0x02, "B1");
      // Either bit of the 0x30 mask is enough for B45. The value 0x21 gives "B0 | B45"; bits
      // outside the three masks show only in the number.
      add(v & 0x30, "B45");
      return Line(name, Unsigned(v) + ": " + names);
    }
    // a bit-field group over one byte, from bit 7 down to bit 0
    const uint8_t byte = static_cast<uint8_t>(Pick(256));
    int top = 7;
    int part = 0;
    while (top >= 0) {
      const int low = top == 0 ? 0 : static_cast<int>(Pick(static_cast<uint32_t>(top + 1)));
      const std::string bits = name + "_" + std::to_string(part++);
      Param(bits, "uint8 {" + std::to_string(top) + ":" + std::to_string(low) + "}");
      // Shifts the part down and masks it to its width. For byte 0xB4 and bits 5:2, 0xB4 >> 2 is
      // 0x2D, and masking with 0xF leaves 13.
      const uint32_t v = (byte >> low) & ((1u << (top - low + 1)) - 1);
      Line(bits, Unsigned(v));
      top = low - 1;
    }
    // Added once after the loop, because all parts of the group share this single byte.
    params_.push_back(byte);
  }

  std::mt19937 rng_;
  DecodeCase c_;
  // Collected apart from the packet, because the length byte stands before the parameters and is
  // known only after the last field.
  std::vector<uint8_t> params_;
};

}  // namespace

DecodeCase GenerateDecodeCase(uint32_t seed) { return CaseWriter(seed).Run(); }

}  // namespace defgen
