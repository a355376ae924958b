// The definition-driven decoder (defs_decoder.h).
#include "stack/trace/defs_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "stack/trace/trace_api.h"

namespace {

// Decodes HCI commands, HCI events and LMP messages by walking the parameter lists of the
// definition databases and tracing a line or more per field. A packet entry point finds the
// definition, sets up a Cursor and calls DecodeDefined, which reads, skips or computes each
// parameter; embedded packets come back to it through Nested. Values are recorded by name when a
// list has computed attributes, so later expressions can use earlier fields. Negative statuses end
// the decode, and the vendor entry points then dump the raw bytes. The decoder keeps per-packet
// state in members, so calls must not overlap.
constexpr size_t kLineMax = 255;
constexpr size_t kPiece = 48;
constexpr size_t kMaxText = 0x3FFF;
constexpr uint32_t kVendorOgfBits = 0xFC00;

// A bit field's extra packs its highest bit in the low byte and its lowest bit in the next: 0x0407
// means bits 7 down to 4.
int BitHigh(uint32_t extra) { return static_cast<int>(extra & 0xFF); }
int BitLow(uint32_t extra) { return static_cast<int>((extra >> 8) & 0xFF); }
// Depends on the signed types standing together in the enumeration; a new type placed between them
// would be taken as signed.
bool IsSignedType(uint32_t type) { return type >= DEF_TYPE_INT8 && type <= DEF_TYPE_INT32; }

// Little-endian read of up to four bytes: 34 12 gives 0x1234, where Be gives 0x3412. The caller
// checks that the bytes are there.
uint32_t Le(const uint8_t* f, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | f[i];
  return v;
}
uint32_t Be(const uint8_t* f, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | f[i];
  return v;
}

// Bytes a scalar or a bit field's container needs; 0 for the other types.
int ScalarSize(uint32_t type) {
  switch (type) {
    case DEF_TYPE_BOOL8:
    case DEF_TYPE_UINT8:
    case DEF_TYPE_INT8:
    case DEF_TYPE_ERRORCODE8:
    case DEF_TYPE_LMPOPCODE8:
    case DEF_TYPE_BITS8:
    case DEF_TYPE_BIT8:
      return 1;
    case DEF_TYPE_UINT16:
    case DEF_TYPE_UINT16_BE:
    case DEF_TYPE_INT16:
    case DEF_TYPE_CONNHANDLE16:
    case DEF_TYPE_OPCODE16:
    case DEF_TYPE_LMPOPCODE16:
    case DEF_TYPE_BITS16:
    case DEF_TYPE_BIT16:
    case DEF_TYPE_BITS16_BE:
    case DEF_TYPE_BIT16_BE:
      return 2;
    case DEF_TYPE_UINT24:
      return 3;
    case DEF_TYPE_UINT32:
    case DEF_TYPE_UINT32_BE:
    case DEF_TYPE_INT32:
    case DEF_TYPE_BAUDRATE32:
    case DEF_TYPE_BITS32:
    case DEF_TYPE_BIT32:
    case DEF_TYPE_BITS32_BE:
    case DEF_TYPE_BIT32_BE:
      return 4;
    case DEF_TYPE_BDADDR:
      return 6;
    default:
      return 0;
  }
}

bool IsBitField(uint32_t type) { return type >= DEF_TYPE_BITS8 && type <= DEF_TYPE_BIT32_BE; }
// LMPOPCODE16 belongs here because the escape byte of a long LMP opcode comes first and is the
// high byte, as ReadLmp also builds it.
bool IsBigEndian(uint32_t type) {
  return type == DEF_TYPE_UINT16_BE || type == DEF_TYPE_LMPOPCODE16 || type == DEF_TYPE_UINT32_BE ||
         type == DEF_TYPE_BITS16_BE || type == DEF_TYPE_BIT16_BE || type == DEF_TYPE_BITS32_BE ||
         type == DEF_TYPE_BIT32_BE;
}

// One such attribute on any parameter makes DecodeDefined record the values of its whole list.
bool HasComputedAttribute(const HCIDefParam_t& p) {
  return p.min || p.max || p.encode_value || p.decode_value || p.valid_length || p.present_if || p.enabled_if;
}

const char* NoteOf(const HCIDefParam_t& p) { return p.has_note ? p.note.c_str() : nullptr; }

}  // namespace

// A read position: the packet's declared remaining count (shared with the enclosing decode) and the
// real end of the caller's buffer.
struct DefDecoder::Cursor {
  const uint8_t* p;
  // A pointer, so that bytes taken by a nested decode also count against the enclosing packet.
  // ReadEmbeddedCommand gives its inner cursor a count of its own instead.
  int64_t* remaining;
  const uint8_t* begin;
  const uint8_t* end;

  // The smaller of the two limits rules: a packet that declares 10 more bytes in a buffer with 4
  // left offers 4.
  int64_t Avail() const { return std::min<int64_t>(*remaining, end - p); }
  bool Has(int64_t k) const { return k >= 0 && Avail() >= k; }
  // Does no check of its own; callers ask Has or Avail for the size first.
  void Take(int64_t k) {
    p += k;
    *remaining -= k;
  }
};

DefDecoder::DefDecoder(const HCIDefDatabase_t& hci, const HCIDefDatabase_t& lmp) : hci_(hci), lmp_(lmp) {}

// ---- value store ----

bool DefDecoder::Record(const std::string& name, uint32_t value, bool is_signed) {
  // An entry is two length bytes, the name, one tag byte and four value bytes, low byte first.
  // "len" takes 2 + 3 + 1 + 4 = 10 bytes. Lookup depends on this layout.
  const size_t need = 2 + name.size() + 1 + 4;
  // The name length must fit its two bytes, and the limit bounds the store for one list. A refusal
  // ends the decode with DEF_DEC_FAILED.
  if (name.size() > 0xFFFF || store_.size() + need > DEF_DECODE_STORE_LIMIT) return false;
  const uint8_t head[2] = {static_cast<uint8_t>(name.size()), static_cast<uint8_t>(name.size() >> 8)};
  store_.append(reinterpret_cast<const char*>(head), 2);
  store_.append(name);
  store_.push_back(static_cast<char>(is_signed ? 6 : 2));
  const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
  store_.append(reinterpret_cast<const char*>(v), 4);
  return true;
}

// Searches from the start, so the first of several fields with the same name wins.
bool DefDecoder::Lookup(const std::string& name, uint32_t* value) const {
  size_t at = 0;
  while (at + 2 <= store_.size()) {
    const auto* s = reinterpret_cast<const uint8_t*>(store_.data());
    const size_t len = s[at] | (s[at + 1] << 8);
    const size_t name_at = at + 2;
    if (len == name.size() && store_.compare(name_at, len, name) == 0) {
      *value = Le(s + name_at + len + 1, 4);
      return true;
    }
    // Steps over name, tag and value to the next entry: from 0 to 10 for a three-letter name.
    at = name_at + len + 1 + 4;
  }
  return false;
}

// ---- expressions and conditions ----

DefDecoder::Eval DefDecoder::EvalExpr(const HCIDefExpr_t& e, uint32_t* out, int depth) {
  // Expressions and conditions pass one depth along to each other, which bounds the recursion for
  // any mix of the two. The result is kept apart from kFail, because callers report it as a
  // failure rather than as a value that is unavailable.
  if (depth >= DEF_DECODE_MAX_DEPTH) return Eval::kTooDeep;
  switch (e.kind) {
    case DEF_EXPR_FIELD:
    case DEF_EXPR_ENCODE_BAUD_RATE:
    case DEF_EXPR_DECODE_BAUD_RATE:
      // Fails for a field that has not been recorded, so an expression can use only fields that
      // were read earlier in the same list.
      return Lookup(e.text, out) ? Eval::kOk : Eval::kFail;
    case DEF_EXPR_INT:
      *out = static_cast<uint32_t>(e.value);
      return Eval::kOk;
    case DEF_EXPR_ADD:
    case DEF_EXPR_SUB:
    case DEF_EXPR_MUL:
    case DEF_EXPR_DIV:
    case DEF_EXPR_AND:
    case DEF_EXPR_OR:
    case DEF_EXPR_XOR: {
      if (!e.left || !e.right) return Eval::kFail;
      uint32_t a = 0;
      uint32_t b = 0;
      Eval r = EvalExpr(*e.left, &a, depth + 1);
      if (r != Eval::kOk) return r;
      r = EvalExpr(*e.right, &b, depth + 1);
      if (r != Eval::kOk) return r;
      switch (e.kind) {
        // Arithmetic is unsigned and wraps: 2 - 3 gives 0xFFFFFFFF, which a length check then
        // rejects if it exceeds the maximum.
        case DEF_EXPR_ADD: *out = a + b; break;
        case DEF_EXPR_SUB: *out = a - b; break;
        case DEF_EXPR_MUL: *out = a * b; break;
        case DEF_EXPR_DIV:
          if (b == 0) return Eval::kFail;
          *out = a / b;
          break;
        case DEF_EXPR_AND: *out = a & b; break;
        case DEF_EXPR_OR: *out = a | b; break;
        default: *out = a ^ b; break;
      }
      return Eval::kOk;
    }
    case DEF_EXPR_IF: {
      if (!e.cond || !e.left || !e.right) return Eval::kFail;
      bool c = false;
      const Eval r = EvalCond(*e.cond, &c, depth + 1);
      if (r != Eval::kOk) return r;
      // Only the chosen branch is evaluated, so the other one may name a field that this packet
      // does not carry.
      return EvalExpr(c ? *e.left : *e.right, out, depth + 1);
    }
    default:
      // Text values are never recorded here, and the report-descriptor, release-parameter and
      // attribute-offset look-ups have no source in a trace.
      return Eval::kFail;
  }
}

DefDecoder::Eval DefDecoder::EvalCond(const HCIDefCond_t& c, bool* out, int depth) {
  if (depth >= DEF_DECODE_MAX_DEPTH) return Eval::kTooDeep;
  switch (c.kind) {
    case DEF_COND_EQUAL:
    case DEF_COND_GREATER:
    case DEF_COND_LESS: {
      if (!c.left || !c.right) return Eval::kFail;
      // Both sides are compared as unsigned numbers: a recorded -1 is 0xFFFFFFFF and counts as
      // greater than 1.
      uint32_t a = 0;
      uint32_t b = 0;
      Eval r = EvalExpr(*c.left, &a, depth + 1);
      if (r != Eval::kOk) return r;
      r = EvalExpr(*c.right, &b, depth + 1);
      if (r != Eval::kOk) return r;
      *out = c.kind == DEF_COND_EQUAL ? a == b : (c.kind == DEF_COND_GREATER ? a > b : a < b);
      return Eval::kOk;
    }
    case DEF_COND_AND:
    case DEF_COND_OR: {
      if (!c.left_cond || !c.right_cond) return Eval::kFail;
      bool a = false;
      const Eval r = EvalCond(*c.left_cond, &a, depth + 1);
      if (r != Eval::kOk) return r;
      // A false left side settles AND and a true one settles OR. The right side is then not
      // evaluated, so it may depend on a field whose presence the left side tests.
      if (c.kind == DEF_COND_AND ? !a : a) {
        *out = a;
        return Eval::kOk;
      }
      return EvalCond(*c.right_cond, out, depth + 1);
    }
    default:
      return Eval::kFail;
  }
}

namespace {
// Too much depth becomes DEF_DEC_FAILED; any other evaluation failure becomes the status the
// caller names.
int32_t EvalStatus(int kind_too_deep, int32_t otherwise) { return kind_too_deep ? DEF_DEC_FAILED : otherwise; }
}  // namespace

// ---- output ----

void DefDecoder::PrintDecodedField(const char* name, uint32_t value, bool has_value, bool is_signed,
                                   const char* text, const char* note) {
  // The match is case-sensitive, so ReadLmp's "Opcode" is still printed. A suppressed field is
  // recorded all the same, since PrintDefinedValue does that separately.
  if (std::strcmp(name, "event") == 0 || std::strcmp(name, "opcode") == 0) return;
  const UINT32 type = DEF_DECODE_TRACE_TYPE | selector_;
  char line[kLineMax + 1];
  size_t n = 0;
  auto put = [&](const char* s, size_t len) {
    // The line buffer has one byte more than kLineMax, so flush can add the terminator even after
    // text was cut to fit.
    const size_t room = kLineMax - n;
    if (len > room) len = room;
    std::memcpy(line + n, s, len);
    n += len;
  };
  auto flush = [&] {
    line[n] = 0;
    // The line is passed as an argument, since names and packet text may contain percent signs.
    TraceMsg(type, "%s", line);
    n = 0;
  };
  char head[80];
  int len = std::snprintf(head, sizeof head, "%40s ", name);
  // snprintf returns the length it needed, so a name of 79 characters or more lands here, as its
  // trailing blank would no longer fit.
  if (len >= static_cast<int>(sizeof head)) {
    // a long name: written as it is, cut at the line's end
    put(name, std::strlen(name));
    put(" ", 1);
  } else if (len > 0) {
    put(head, static_cast<size_t>(len));
  }
  if (has_value) {
    // The hexadecimal form shows the 32-bit pattern, so a signed -1 prints as ": -1 (0xFFFFFFFF)".
    len = is_signed ? std::snprintf(head, sizeof head, ": %d (0x%X)", static_cast<int32_t>(value), value)
                    : std::snprintf(head, sizeof head, ": %u (0x%X)", value, value);
    if (len > 0) put(head, static_cast<size_t>(len));
  }
  auto pieces = [&](const char* t) {
    size_t left = std::strlen(t);
    // Text of 100 characters goes out as 48, 48 and 4 over three lines; exactly 48 stays on one.
    while (left > kPiece) {
      put(": ", 2);
      put(t, kPiece);
      t += kPiece;
      left -= kPiece;
      flush();
      // As wide as the 40-column name and its blank, which puts the next piece's colon in the same
      // column.
      put("                                         ", 41);
    }
    put(": ", 2);
    put(t, left);
  };
  if (text != nullptr) pieces(text);
  if (note != nullptr) pieces(note);
  flush();
}

// Checks the range, finds the names, prints, records and then tests for a stop, in that order. A
// value out of range or without a required name is therefore neither printed nor recorded.
int32_t DefDecoder::PrintDefinedValue(const HCIDefParam_t& p, uint32_t value) {
  uint32_t min = static_cast<uint32_t>(p.static_min);
  uint32_t max = p.static_max;
  if (p.min) {
    const Eval r = EvalExpr(*p.min, &min, 0);
    if (r != Eval::kOk) return EvalStatus(r == Eval::kTooDeep, DEF_DEC_UNAVAILABLE);
  }
  if (p.max) {
    const Eval r = EvalExpr(*p.max, &max, 0);
    if (r != Eval::kOk) return EvalStatus(r == Eval::kTooDeep, DEF_DEC_UNAVAILABLE);
  }
  const bool is_signed = IsSignedType(p.type);
  // Signed fields are compared as int32_t, which is why ReadTypedField extends the sign first:
  // 0xFFFFFFFF is -1 and passes a minimum of -5.
  const bool outside = is_signed ? (static_cast<int32_t>(value) < static_cast<int32_t>(min) ||
                                    static_cast<int32_t>(value) > static_cast<int32_t>(max))
                                 : (value < min || value > max);
  if (outside) return DEF_DEC_RANGE;

  const HCIDefValueList* source = p.Enum();
  // An enumeration takes precedence over a bitmap when a parameter has both.
  const bool by_bits = p.Enum() == nullptr && p.bitmap != nullptr;
  if (source == nullptr) source = p.bitmap.get();
  if (p.type == DEF_TYPE_ERRORCODE8) source = &hci_.status_names;
  if (p.type == DEF_TYPE_OPCODE16) source = &hci_.opcode_names;
  if (p.type == DEF_TYPE_LMPOPCODE8 || p.type == DEF_TYPE_LMPOPCODE16) source = &lmp_.opcode_names;

  const char* text = nullptr;
  if (source != nullptr) {
    names_.clear();
    for (const HCIDefNamedValue_t& v : *source) {
      // A bitmap entry is listed when it shares any bit with the value: 5 against 1 "A", 2 "B" and
      // 4 "C" gives "A | C". An enumeration needs an equal value.
      if (by_bits ? (v.value & value) == 0 : v.value != value) continue;
      const size_t add = (names_.empty() ? 0 : 3) + v.name.size();
      if (names_.size() + add > DEF_DECODE_STORE_LIMIT) return DEF_DEC_FAILED;
      if (!names_.empty()) names_ += " | ";
      names_ += v.name;
    }
    // A value missing from an enumeration ends the decode, while a bitmap with no matching bit
    // prints an empty text.
    if (names_.empty() && !by_bits) return DEF_DEC_NO_NAME;
    text = names_.c_str();
  }
  PrintDecodedField(p.name.c_str(), value, true, is_signed, text, NoteOf(p));
  if (record_ && !Record(p.name, value, is_signed)) return DEF_DEC_FAILED;
  // stop_ is set for Command Complete only. A nonzero status there ends the decode after the
  // status is printed, without reading the parameters behind it.
  if (p.type == DEF_TYPE_ERRORCODE8 && value != 0 && stop_) return DEF_DEC_STOPPED;
  return 0;
}

// ---- fields ----

bool DefDecoder::ValidLength(const HCIDefParam_t& p, uint32_t* count) {
  // Without a length expression the static maximum is the count.
  if (!p.valid_length) {
    *count = p.static_max;
    return true;
  }
  uint32_t v = 0;
  const Eval r = EvalExpr(*p.valid_length, &v, 0);
  // The bool result cannot say why it failed, so callers look at this flag before they treat the
  // length as merely unknown.
  if (r == Eval::kTooDeep) too_deep_ = true;
  if (r != Eval::kOk) return false;
  // Compared in 64 bits, so that a wrapped length such as 0xFFFFFFFF does not turn negative and
  // slip under the minimum.
  if (static_cast<int64_t>(v) < static_cast<int64_t>(p.static_min) || v > p.static_max) return false;
  *count = v;
  return true;
}

int32_t DefDecoder::ReadArray(const HCIDefParam_t& p, Cursor& c) {
  const bool key = p.type == DEF_TYPE_SECURITY_KEY;
  // Shown and consumed are kept apart: a fixed array of 8 bytes with a valid length of 3 prints
  // three bytes but moves the cursor by eight.
  int64_t shown = 16;
  int64_t consumed = 16;
  if (!key) {
    uint32_t count = 0;
    const bool known = ValidLength(p, &count);
    if (too_deep_) return DEF_DEC_FAILED;
    // This type has no padding to step over. It takes the valid length or what is left, whichever
    // is smaller, and everything left when the length is unknown.
    if (p.type == DEF_TYPE_BYTE_ARRAY_OMIT_PAD) {
      shown = known ? std::min<int64_t>(count, c.Avail()) : c.Avail();
      if (shown < 0) shown = 0;
      consumed = shown;
    } else {
      if (!known) return DEF_DEC_UNAVAILABLE;
      shown = count;
      consumed = p.extra;
    }
  }
  if (!c.Has(consumed)) return DEF_DEC_SHORT;
  text_.clear();
  if (key) {
    // Keys never reach a trace in clear.
    text_ = "<16 bytes not shown>";
  } else {
    // Each byte prints as two digits and a blank, with none after the last, so 5461 bytes need
    // 16382 characters and are the most that pass. Zero bytes give -1 in signed arithmetic and
    // pass as an empty text.
    if (shown * 3 - 1 > static_cast<int64_t>(kMaxText)) return DEF_DEC_RANGE;
    for (int64_t i = 0; i < shown; ++i) {
      // The little-endian type prints from the last shown byte back: 01 02 03 becomes "03 02 01".
      const uint8_t b = p.type == DEF_TYPE_BYTE_ARRAY_LE ? c.p[shown - 1 - i] : c.p[i];
      char hex[4];
      std::snprintf(hex, sizeof hex, i + 1 < shown ? "%02X " : "%02X", b);
      text_ += hex;
    }
  }
  c.Take(consumed);
  PrintDecodedField(p.name.c_str(), 0, false, false, text_.c_str(), NoteOf(p));
  return 0;
}

int32_t DefDecoder::ReadText(const HCIDefParam_t& p, Cursor& c) {
  uint32_t count = 0;
  const bool known = ValidLength(p, &count);
  if (too_deep_) return DEF_DEC_FAILED;
  int64_t taken = 0;
  if (p.type == DEF_TYPE_UTF8_ARRAY_OMIT_PAD) {
    const int64_t avail = std::max<int64_t>(c.Avail(), 0);
    if (known) {
      taken = std::min<int64_t>(count, avail);
    } else {
      // With no known length the text runs through the first zero: from "AB", 0, "C" three bytes
      // are taken and "AB" is shown. Without a zero it takes all that is left.
      const void* zero = std::memchr(c.p, 0, static_cast<size_t>(avail));
      taken = zero != nullptr ? static_cast<const uint8_t*>(zero) - c.p + 1 : avail;
    }
  } else {
    if (!known) return DEF_DEC_UNAVAILABLE;
    taken = p.extra;
    // Keeps the text inside the field, which takes p.extra bytes whatever the valid length says.
    count = std::min<uint32_t>(count, p.extra);
  }
  if (!c.Has(taken)) return DEF_DEC_SHORT;
  const int64_t shown = p.type == DEF_TYPE_UTF8_ARRAY_OMIT_PAD ? taken : count;
  if (shown > static_cast<int64_t>(kMaxText)) return DEF_DEC_RANGE;
  text_.assign(reinterpret_cast<const char*>(c.p), static_cast<size_t>(shown));
  // The length of 3 is given because the set itself contains a zero. Cutting there and at line
  // breaks keeps the field from breaking its trace line; the cursor still moves over the whole
  // field.
  const size_t cut = text_.find_first_of(std::string_view("\r\n\0", 3));
  if (cut != std::string::npos) text_.resize(cut);
  c.Take(taken);
  PrintDecodedField(p.name.c_str(), 0, false, false, text_.c_str(), NoteOf(p));
  return 0;
}

int32_t DefDecoder::Nested(const HCIDefCommand_t* command, bool return_params, const HCIDefEvent_t* event,
                           Cursor& c) {
  // Embedded packets can contain further ones, so this bounds the recursion that packet data can
  // cause.
  if (depth_ >= DEF_DECODE_MAX_DEPTH) {
    too_deep_ = true;
    return DEF_DEC_FAILED;
  }
  ++depth_;
  const int32_t status = DecodeDefined(command, return_params, event, c);
  --depth_;
  return status;
}

int32_t DefDecoder::ReadEmbeddedCommand(const HCIDefParam_t& /*p*/, Cursor& c) {
  if (!c.Has(3)) return DEF_DEC_SHORT;
  const uint32_t opcode = Le(c.p, 2);
  const int64_t len = c.p[2];
  if (len > 252) return DEF_DEC_RANGE;
  if (!c.Has(3 + len)) return DEF_DEC_SHORT;
  const HCIDefCommand_t* command = FindDefCommand(hci_, opcode);
  if (command == nullptr) return DEF_DEC_NO_COMMAND;
  PrintDecodedField("opcode", opcode, true, false, command->name.c_str(), nullptr);
  // The inner command gets its own count and cannot read into the fields behind it. The outer
  // cursor moves past the whole packet first, so parameters left unread inside do not disturb what
  // follows.
  int64_t inner_remaining = len;
  Cursor inner{c.p + 3, &inner_remaining, c.begin, c.end};
  c.Take(3 + len);
  int32_t status = Nested(command, false, nullptr, inner);
  // The inner parameters ran out of bytes, which is noted in the trace and does not stop the
  // enclosing packet.
  if (status == DEF_DEC_SHORT) {
    PrintDecodedField("<<<TRUNCATED>>>", 0, false, false, "The HCI command packet was legitimately truncated", nullptr);
    status = 0;
  }
  return status;
}

int32_t DefDecoder::ReadDiag(Cursor& c) {
  if (!c.Has(1)) return DEF_DEC_BACKWARDS;
  const uint8_t direction = c.p[0];
  int32_t status = 0;
  const char* truncated = nullptr;
  if (direction == 1) {
    if (!c.Has(3)) return DEF_DEC_UNAVAILABLE;
    const HCIDefEvent_t* event = FindDefEvent(hci_, c.p[1]);
    if (event == nullptr) return DEF_DEC_NO_EVENT;
    const uint8_t code = c.p[1];
    // Steps over direction, event code and length byte; a command has a two-byte opcode and so
    // takes 4. The length byte is not used: the enclosing count bounds the parameters.
    c.Take(3);
    PrintDecodedField("Direction", 1, true, false, "HCI event", nullptr);
    PrintDecodedField("diag_hci_event", code, true, false, event->name.c_str(), nullptr);
    status = Nested(nullptr, false, event, c);
    truncated = "The HCI event packet was legitimately truncated";
  } else if (direction == 0) {
    if (!c.Has(4)) return DEF_DEC_UNAVAILABLE;
    const uint32_t opcode = Le(c.p + 1, 2);
    const HCIDefCommand_t* command = FindDefCommand(hci_, opcode);
    if (command == nullptr) return DEF_DEC_NO_COMMAND;
    c.Take(4);
    PrintDecodedField("Direction", 0, true, false, "HCI command", nullptr);
    PrintDecodedField("diag_hci_command", opcode, true, false, command->name.c_str(), nullptr);
    status = Nested(command, false, nullptr, c);
    truncated = "The HCI command packet was legitimately truncated";
  } else {
    return DEF_DEC_RANGE;
  }
  if (status == DEF_DEC_SHORT) {
    PrintDecodedField("<<<TRUNCATED>>>", 0, false, false, truncated, nullptr);
    // the cut packet ends the data: what is left of it is not left over
    c.Take(std::max<int64_t>(c.Avail(), 0));
    status = 0;
  }
  return status;
}

int32_t DefDecoder::ReadLmp(Cursor& c) {
  if (!c.Has(1)) return DEF_DEC_UNAVAILABLE;
  const uint8_t first = c.p[0];
  PrintDecodedField("Transaction_ID", first & 1u, true, false, nullptr, nullptr);
  // Bit 0 is the transaction ID and the upper seven bits are the opcode.
  uint32_t opcode = first >> 1;
  int64_t size = 1;
  // First bytes of 248 and up hold the escape opcodes 124 to 127, with the rest of the opcode in a
  // second byte: FE 03 gives 127 * 256 | 3 = 0x7F03.
  if (first > 247) {
    if (!c.Has(2)) return DEF_DEC_UNAVAILABLE;
    opcode = opcode * 256 | c.p[1];
    size = 2;
  }
  const HCIDefEvent_t* message = FindDefEvent(lmp_, opcode);
  if (message == nullptr) return DEF_DEC_NO_COMMAND;
  PrintDecodedField("Opcode", message->code, true, false, message->name.c_str(), nullptr);
  c.Take(size);
  int32_t status = Nested(nullptr, false, message, c);
  if (status == DEF_DEC_SHORT) {
    PrintDecodedField("<<<TRUNCATED>>>", 0, false, false, "The LMP message packet was legitimately truncated", nullptr);
    c.Take(std::max<int64_t>(c.Avail(), 0));
    status = 0;
  }
  return status;
}

// Moves the cursor past the field and prints it, directly or through a helper. Container fields
// and scalars end in PrintDefinedValue, which applies ranges and names.
int32_t DefDecoder::ReadTypedField(const HCIDefParam_t& p, Cursor& c) {
  const uint32_t t = p.type;
  if (IsBitField(t)) {
    const int size = ScalarSize(t);
    if (!c.Has(size)) return DEF_DEC_SHORT;
    const uint32_t container = IsBigEndian(t) ? Be(c.p, size) : Le(c.p, size);
    const int high = BitHigh(p.extra);
    const int low = BitLow(p.extra);
    if (low > high || high >= size * 8) return DEF_DEC_FAILED;
    // built in 64 bits: a field of all 32 bits needs a mask of 32 ones
    const uint64_t mask = (uint64_t{1} << (high - low + 1)) - 1;
    // Bits 7 to 4 of the container 0xA5 have a mask of 0x0F and give 0xA.
    const uint32_t value = static_cast<uint32_t>((static_cast<uint64_t>(container) >> low) & mask);
    // Fields that share a container read it again from the same place; the one that starts at bit
    // 0 moves on. It must therefore come last among them in the definition.
    if (low == 0) c.Take(size);
    return PrintDefinedValue(p, value);
  }
  switch (t) {
    case DEF_TYPE_BDADDR: {
      if (!c.Has(6)) return DEF_DEC_SHORT;
      char text[13];
      // Addresses travel low byte first, so 06 05 04 03 02 01 prints as 010203040506.
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", c.p[5], c.p[4], c.p[3], c.p[2], c.p[1], c.p[0]);
      c.Take(6);
      PrintDecodedField(p.name.c_str(), 0, false, false, text, NoteOf(p));
      return 0;
    }
    case DEF_TYPE_UTF8_ARRAY:
    case DEF_TYPE_UTF8_ARRAY_OMIT_PAD:
      return ReadText(p, c);
    case DEF_TYPE_BYTE_ARRAY:
    case DEF_TYPE_BYTE_ARRAY_LE:
    case DEF_TYPE_BYTE_ARRAY_OMIT_PAD:
    case DEF_TYPE_SECURITY_KEY:
      return ReadArray(p, c);
    case DEF_TYPE_RETURN_PARAMETERS: {
      // The opcode is taken from the two bytes just before the cursor, so the definition must
      // place the opcode field directly in front of this one.
      if (c.p - c.begin < 2) return DEF_DEC_UNAVAILABLE;
      const uint32_t opcode = Le(c.p - 2, 2);
      if (opcode == 0) return 0;
      const HCIDefCommand_t* command = FindDefCommand(hci_, opcode);
      if (command == nullptr) return DEF_DEC_NO_COMMAND;
      return Nested(command, true, nullptr, c);
    }
    case DEF_TYPE_HCI_COMMAND_PACKET:
      return ReadEmbeddedCommand(p, c);
    case DEF_TYPE_DIAG_HCI_COMMAND_OR_EVENT:
      return ReadDiag(c);
    case DEF_TYPE_LMP_MESSAGE:
      return ReadLmp(c);
    case DEF_TYPE_HID_REPORT:
      return 0;
    default:
      break;
  }
  const int size = ScalarSize(t);
  if (size == 0) return DEF_DEC_FAILED;
  if (!c.Has(size)) return DEF_DEC_SHORT;
  uint32_t value = IsBigEndian(t) ? Be(c.p, size) : Le(c.p, size);
  // Extends the sign to 32 bits: 0xFE becomes 0xFFFFFFFE, which prints as -2 and compares
  // correctly with negative limits.
  if (t == DEF_TYPE_INT8) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  if (t == DEF_TYPE_INT16) value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  c.Take(size);
  return PrintDefinedValue(p, value);
}

// Passes over a field that is present but not enabled. Nothing is printed or recorded, so later
// expressions cannot use its name.
int32_t DefDecoder::SkipTypedField(const HCIDefParam_t& p, Cursor& c) {
  const uint32_t t = p.type;
  int64_t size = 0;
  if (IsBitField(t)) {
    // Follows the same rule as reading: the container is left behind with the field that starts at
    // bit 0.
    size = BitLow(p.extra) == 0 ? ScalarSize(t) : 0;
  } else if (t <= DEF_TYPE_BAUDRATE32) {
    size = ScalarSize(t);
  } else if (t == DEF_TYPE_UTF8_ARRAY || t == DEF_TYPE_BYTE_ARRAY || t == DEF_TYPE_BYTE_ARRAY_LE) {
    size = p.extra;
  } else if (t == DEF_TYPE_SECURITY_KEY) {
    size = 16;
  } else if (t != DEF_TYPE_BYTE_ARRAY_OMIT_PAD && t != DEF_TYPE_UTF8_ARRAY_OMIT_PAD) {
    // Embedded packets have no size known from the definition, so they cannot be skipped. The two
    // types without padding pass the test above with size 0 and take no bytes.
    return DEF_DEC_FAILED;
  }
  if (!c.Has(size)) return DEF_DEC_SHORT;
  c.Take(size);
  return 0;
}

int32_t DefDecoder::DecodeDefined(const HCIDefCommand_t* command, bool return_params, const HCIDefEvent_t* event,
                                  Cursor& c) {
  // The store is shared by all nesting levels, so a nested list also clears the values of the
  // enclosing one. Expressions behind an embedded packet cannot refer to fields in front of it.
  store_.clear();
  record_ = false;
  const HCIDefParamList* list = nullptr;
  if (command != nullptr) {
    list = return_params ? &command->return_params : &command->params;
  } else if (event != nullptr) {
    list = &event->params;
  }
  if (list == nullptr) return 0;
  // Decided before the first field is read, since the attribute that needs a value usually stands
  // on a later parameter.
  for (const auto& p : *list) {
    if (HasComputedAttribute(*p)) record_ = true;
  }
  for (const auto& param : *list) {
    const HCIDefParam_t& p = *param;
    if (p.present_if) {
      bool present = false;
      const Eval r = EvalCond(*p.present_if, &present, 0);
      if (r != Eval::kOk) return EvalStatus(r == Eval::kTooDeep, DEF_DEC_UNAVAILABLE);
      // An absent field takes no bytes at all, unlike a disabled one, whose bytes are skipped
      // below.
      if (!present) continue;
    }
    bool enabled = true;
    if (p.enabled_if) {
      const Eval r = EvalCond(*p.enabled_if, &enabled, 0);
      if (r != Eval::kOk) return EvalStatus(r == Eval::kTooDeep, DEF_DEC_UNAVAILABLE);
    }
    if (!p.not_in_binary_message) {
      const uint8_t* before = c.p;
      const int32_t status = enabled ? ReadTypedField(p, c) : SkipTypedField(p, c);
      if (status < 0) return status;
      if (c.p < before) return DEF_DEC_BACKWARDS;
      continue;
    }
    // From here on the field is not in the packet: its value is computed from earlier fields, and
    // the cursor stays where it is.
    if (!enabled) continue;
    if (!p.decode_value) return DEF_DEC_NO_DECODE_VALUE;
    uint32_t value = 0;
    if (EvalExpr(*p.decode_value, &value, 0) != Eval::kOk) return DEF_DEC_FAILED;
    const int32_t status = PrintDefinedValue(p, value);
    if (status < 0) return status;
  }
  return 0;
}

// ---- packets ----

int32_t DefDecoder::DecodeCommandPacket(const uint8_t* packet, size_t available) {
  if (available < 3) return DEF_DEC_SHORT;
  const uint32_t opcode = Le(packet, 2);
  const HCIDefCommand_t* command = FindDefCommand(hci_, opcode);
  if (command == nullptr) return DEF_DEC_NO_COMMAND;
  PrintDecodedField("opcode", opcode, true, false, command->name.c_str(), nullptr);
  // The process-wide decoder is reused, so state left by the previous packet has to be reset
  // before each decode.
  stop_ = false;
  depth_ = 0;
  too_deep_ = false;
  // The declared length comes from the packet and the end from the caller, and Cursor applies
  // both.
  int64_t remaining = packet[2];
  Cursor c{packet + 3, &remaining, packet, packet + available};
  const int32_t status = DecodeDefined(command, false, nullptr, c);
  if (status < 0) return status;
  // Every parameter decoded, yet some declared bytes belong to none of them.
  return remaining > 0 ? DEF_DEC_LEFT_OVER : 0;
}

int32_t DefDecoder::DecodeEventPacket(const uint8_t* packet, size_t available) {
  if (available < 2) return DEF_DEC_SHORT;
  const HCIDefEvent_t* event = FindDefEvent(hci_, packet[0]);
  if (event == nullptr) return DEF_DEC_NO_EVENT;
  PrintDecodedField("event", packet[0], true, false, event->name.c_str(), nullptr);
  // 0x0E is Command Complete, whose return parameters may be missing after an error status.
  stop_ = packet[0] == 0x0E;
  depth_ = 0;
  too_deep_ = false;
  int64_t remaining = packet[1];
  Cursor c{packet + 2, &remaining, packet, packet + available};
  const int32_t status = DecodeDefined(nullptr, false, event, c);
  // Stopping at an error status is a normal end, so the unread bytes are not reported as left
  // over.
  if (status == DEF_DEC_STOPPED) return 0;
  if (status < 0) return status;
  return remaining > 0 ? DEF_DEC_LEFT_OVER : 0;
}

int32_t DefDecoder::DecodeLmpMessage(const uint8_t* message, size_t available) {
  depth_ = 0;
  too_deep_ = false;
  stop_ = false;
  // An LMP message has no length byte, so the caller's size serves as both the declared count and
  // the end.
  int64_t remaining = static_cast<int64_t>(available);
  Cursor c{message, &remaining, message, message + available};
  const int32_t status = ReadLmp(c);
  if (status < 0) return status;
  return remaining > 0 ? DEF_DEC_LEFT_OVER : 0;
}

// ---- the process-wide decoder and the entry points ----

DefDecoder& TheDefDecoder() {
  // Built on the first call and shared by the entry points below, including its selector.
  static DefDecoder decoder(HCIDefDatabase(), LMPDefDatabase());
  return decoder;
}

namespace {

size_t Available(const UINT8* start, const UINT8* buffer_end) {
  return buffer_end > start ? static_cast<size_t>(buffer_end - start) : 0;
}

void DecodeErrorRows(const UINT8* start, int count, const UINT8* buffer_end) {
  // Limits the dump to the bytes really in the buffer, which can be fewer than the packet
  // declared.
  const int avail = static_cast<int>(std::min<size_t>(Available(start, buffer_end), static_cast<size_t>(count)));
  DispCursor c = DispCursorOf(start, avail);
  DispByteRows("DECODE ERROR, Data =", c, avail);
}

}  // namespace

// The two header bytes must lie directly before params, as decoding starts from them. After a
// failure the raw packet follows the fields already printed. The result steps over the declared
// length in either case, so it can lie beyond buffer_end.
const UINT8* DecodeVendorEvent(const UINT8* params, UINT8 length, const UINT8* buffer_end) {
  DefDecoder& d = TheDefDecoder();
  d.SetSelector(DISP_KIND_EVT_RCVD);
  const UINT8* start = params - 2;
  if (d.DecodeEventPacket(start, Available(start, buffer_end)) < 0) DecodeErrorRows(start, length + 2, buffer_end);
  return params + length;
}

// Works like DecodeVendorEvent with a header of three bytes, two for the opcode and one for the
// length. The opcode is read from there again, not from the argument.
const UINT8* DecodeVendorCommand(UINT16 /*opcode*/, const UINT8* params, UINT8 length, const UINT8* buffer_end) {
  DefDecoder& d = TheDefDecoder();
  d.SetSelector(DISP_KIND_CMD_SENT);
  const UINT8* start = params - 3;
  if (d.DecodeCommandPacket(start, Available(start, buffer_end)) < 0) DecodeErrorRows(start, length + 3, buffer_end);
  return params + length;
}

// The name is in a static buffer that the next call overwrites, so a caller that needs it longer
// must copy it.
const char* GetVendorCommandName(UINT16 opcode) {
  static char name[260];
  // Adds the vendor group bits in case the caller passes the command part alone: 0x0001 looks up
  // 0xFC01, and 0xFC01 stays as it is.
  const HCIDefCommand_t* command = FindDefCommand(HCIDefDatabase(), opcode | kVendorOgfBits);
  if (command == nullptr) return "?? Unknown Vendor Specific Command ??";
  std::snprintf(name, sizeof name, "%s", command->name.c_str());
  return name;
}
