// The vCard codec. Every scan of a card text is bounded by the given length; parsed values are
// pointers into the text, never copies.
#include <cstring>

#include "base/trace.h"
#include "bta/obex/bta_op_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/sdp/sdp_api.h"

namespace {

// One row of the table that drives the codec: the builder writes the name and types, the parser
// matches them, and the filter and selector test filter_bit. The rows use each of the bits 1 to 31
// exactly once, so a bit identifies a property as surely as its index does.
struct PropDef {
  const char* name;
  UINT8 filter_bit;
  const char* const* types;  // null-terminated, or null
};

// The position in a type list is part of the interface: entry k is bit 8 + k - 1 of the parameter
// word, so "INTL", entry 2, is bit 9. Reordering a list changes what the callers' masks mean.
constexpr const char* kAdrTypes[] = {"DOM", "INTL", "POSTAL", "PARCEL", "HOME", "WORK", nullptr};
constexpr const char* kEmailTypes[] = {"PREF", "INTERNET", "X400", nullptr};
constexpr const char* kLabelTypes[] = {"DOM", "INTL", "POSTAL", "PARCEL", "HOME", "WORK", "PREF", nullptr};
constexpr const char* kLogoTypes[] = {"JPEG", "TIFF", "GIF", nullptr};
// The two VALUE= entries must stay first here and in kSoundTypes, because WriteProperty puts a
// plain ";" before entries 1 and 2 and ";TYPE=" before later ones.
constexpr const char* kPhotoTypes[] = {"VALUE=URI", "VALUE=URL", "JPEG", "GIF", nullptr};
constexpr const char* kSoundTypes[] = {"VALUE=URI", "VALUE=URL", "BASIC", "WAVE", nullptr};
constexpr const char* kTelTypes[] = {"PREF", "WORK", "HOME", "VOICE", "FAX", "MSG", "CELL", "PAGER", nullptr};
constexpr const char* kCallTypes[] = {"MISSED", "RECEIVED", "DIALED", nullptr};

// Indexed by property index - 1.
constexpr PropDef kProps[BTA_OP_MAX_PROP_INDEX] = {
    {"ADR", 5, kAdrTypes},        {"AGENT", 15, nullptr},     {"BDAY", 4, nullptr},
    {"CATEGORIES", 24, nullptr},  {"CLASS", 26, nullptr},     {"EMAIL", 8, kEmailTypes},
    {"FN", 1, nullptr},           {"GEO", 11, nullptr},       {"KEY", 22, nullptr},
    {"LABEL", 6, kLabelTypes},    {"LOGO", 14, kLogoTypes},   {"MAILER", 9, nullptr},
    {"NOTE", 17, nullptr},        {"NICKNAME", 23, nullptr},  {"N", 2, nullptr},
    {"ORG", 16, nullptr},         {"PHOTO", 3, kPhotoTypes},  {"PROID", 25, nullptr},
    {"REV", 18, nullptr},         {"ROLE", 13, nullptr},      {"SORT-STRING", 27, nullptr},
    {"SOUND", 19, kSoundTypes},   {"TEL", 7, kTelTypes},      {"TITLE", 12, nullptr},
    {"TZ", 10, nullptr},          {"X-IRMC-LUID", 21, nullptr}, {"URL", 20, nullptr},
    {"X-IRMC-CALL-DATETIME", 28, kCallTypes}, {"X-BT-SPEEDDIALKEY", 29, nullptr},
    {"X-BT-UCI", 30, nullptr},    {"X-BT-UID", 31, nullptr},
};

// Encoding and character-set names by their code (index 0 unused).
constexpr const char* kEncodings[] = {nullptr, "QUOTED-PRINTABLE", "8BIT", "BASE64", "b"};
// The index is the code kept in the parameter word: "UTF-8" is entry 16 and BTA_OP_CHAR_UTF_8 is
// 16 << 3. The parser takes the length of every entry from 1 on, so a null may stand only at index
// 0.
constexpr const char* kCharsets[] = {nullptr,      "BIG5",       "EUC-JP",     "EUC-KR",     "GB2312",
                                     "ISO-2022-JP", "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
                                     "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "KOI8-R",
                                     "SHIFT_JIS",  "UTF-8"};
constexpr UINT32 kNumEncodings = sizeof(kEncodings) / sizeof(kEncodings[0]);
constexpr UINT32 kNumCharsets = sizeof(kCharsets) / sizeof(kCharsets[0]);

constexpr char kHeader21[] = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
constexpr char kHeader30[] = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
constexpr char kBegin[] = "BEGIN:VCARD\r\n";
constexpr char kTrailer[] = "END:VCARD\r\n";
// Holds for both headers, which differ only in the version digits: 13 + 13 = 26 bytes without the
// NUL.
constexpr size_t kHeaderLen = sizeof(kHeader21) - 1;
constexpr size_t kTrailerLen = sizeof(kTrailer) - 1;
constexpr size_t kMinCard = kHeaderLen + kTrailerLen;  // 37

// Zero means no filter. The mask matters to building only; parsing and counting do not look at it.
UINT64 g_filter_mask = 0;
// Zero means no selector. Read by BTA_OpCheckCard for parsed cards and by BTA_OpGetPbSize for raw
// text.
UINT32 g_selector = 0;
UINT8 g_selector_op = BTA_OP_SELECTOR_OR;

bool ValidName(UINT16 name) { return name >= 1 && name <= BTA_OP_MAX_PROP_INDEX; }
// There is no range check: 0 or an index above 31 would run off the table, so callers test
// ValidName first or loop from 1 to BTA_OP_MAX_PROP_INDEX.
const PropDef& Def(UINT16 name) { return kProps[name - 1]; }
bool IsPhotoOrSound(UINT16 name) { return name == BTA_OP_PHOTO || name == BTA_OP_SOUND; }

// ----- Building ----------------------------------------------------------------------------------

// Writes into a buffer, or only counts when it has none.
class CardWriter {
 public:
  // A null buffer turns the writer into a counter. BTA_OpBuildCard runs WriteProperty that way
  // first to learn the exact size, then again to write.
  explicit CardWriter(UINT8* p_buf) : p_buf_(p_buf) {}
  // The writer does not know the size of its buffer, so the caller has to make sure of the room
  // before any bytes go in.
  void Put(const void* p, size_t n) {
    if (p_buf_ != nullptr && n > 0) std::memcpy(p_buf_ + len_, p, n);
    len_ += n;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  size_t len() const { return len_; }

 private:
  UINT8* p_buf_;
  size_t len_ = 0;
};

// Writes one line, with the value bytes as they are. The counting and the writing pass must give
// the same length, so the output may depend on the arguments alone. With WORK and VOICE set, TEL
// becomes "TEL;WORK;VOICE:" in 2.1 and "TEL;TYPE=WORK,VOICE:" in 3.0.
void WriteProperty(CardWriter* w, const tBTA_OP_PROP& prop, bool v30) {
  const PropDef& def = Def(prop.name);
  const UINT32 enc = prop.parameters & BTA_OP_ENC_MASK;
  const UINT32 charset = (prop.parameters & BTA_OP_CHAR_MASK) >> BTA_OP_CHAR_SHIFT;
  w->Put(def.name);
  // Three bits allow codes up to 7 while the table ends at 4; a higher code writes no ENCODING.
  if (enc != 0 && enc < kNumEncodings) {
    w->Put(";ENCODING=");
    w->Put(kEncodings[enc]);
  }
  if (IsPhotoOrSound(prop.name)) {
    // Only the first selected type: the value kind and the media type exclude each other here.
    for (UINT32 k = 1; def.types[k - 1] != nullptr; ++k) {
      if ((prop.parameters & BTA_OP_TYPE(k)) == 0) continue;
      w->Put(k <= 2 ? ";" : ";TYPE=");
      w->Put(def.types[k - 1]);
      break;
    }
  } else {
    // Five bits allow codes up to 31 while the table ends at 16; a higher code writes no CHARSET.
    if (charset != 0 && charset < kNumCharsets) {
      w->Put(";CHARSET=");
      w->Put(kCharsets[charset]);
    }
    bool first = true;
    if (def.types != nullptr) {
      for (UINT32 k = 1; def.types[k - 1] != nullptr; ++k) {
        if ((prop.parameters & BTA_OP_TYPE(k)) == 0) continue;
        w->Put(!v30 ? ";" : first ? ";TYPE=" : ",");
        w->Put(def.types[k - 1]);
        first = false;
      }
    }
    // Raw parameter text is written only when the parameter word is zero; any encoding, character
    // set or type bit suppresses it.
    if (prop.parameters == 0 && prop.p_param != nullptr && prop.param_len > 0) {
      w->Put(";");
      w->Put(prop.p_param, prop.param_len);
    }
  }
  w->Put(":");
  // The counting pass meets properties without data before Dropped has removed them, so a null
  // value must count as zero bytes whatever len says.
  w->Put(prop.p_data, prop.p_data == nullptr ? 0 : prop.len);
  w->Put("\r\n");
}

bool Dropped(const tBTA_OP_PROP& prop, bool v30) {
  if (g_filter_mask != 0 && (static_cast<UINT32>(g_filter_mask) & (1u << Def(prop.name).filter_bit)) == 0) {
    return true;
  }
  const UINT32 enc = prop.parameters & BTA_OP_ENC_MASK;
  // In 3.0 a property with an encoding other than B, or with a character set, is left out rather
  // than converted.
  if (v30 && ((enc != 0 && enc != BTA_OP_ENC_B) || (prop.parameters & BTA_OP_CHAR_MASK) != 0)) return true;
  return prop.len == 0 || prop.p_data == nullptr;
}

// ----- Scanning --------------------------------------------------------------------------------

bool IsFoldChar(UINT8 c) { return c == ' ' || c == '\t'; }

// Case-insensitive: the text at p (bounded by end) begins with `word`.
bool BeginsWith(const UINT8* p, const UINT8* end, const char* word) {
  const size_t n = std::strlen(word);
  // Here p must not lie past end: the difference is cast to an unsigned type, and a negative one
  // would look like plenty of room.
  if (static_cast<size_t>(end - p) < n) return false;
  // The comparison stops at a NUL; the text may hold one, which then simply does not match.
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0) return false;
  }
  return bta_op_strnicmp(reinterpret_cast<const char*>(p), word, static_cast<UINT32>(n)) == 0;
}

// Exact (case-sensitive) comparison.
bool BeginsExactly(const UINT8* p, const UINT8* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// The CR of the line end at or after p, or null. A CR LF ends a line only when a byte follows it
// that is not a blank or tab (a fold); with `soft_breaks`, a CR LF after "=" does not end it.
const UINT8* FindLineEnd(const UINT8* line_start, const UINT8* p, const UINT8* end, bool soft_breaks) {
  // The byte after the CR LF is needed to tell a fold from an end, so a CR LF that closes the text
  // is not reported. In "FN:A\r\n B\r\nN:" the first CR LF is followed by a blank and passed over;
  // the result is the second.
  for (; p + 2 < end; ++p) {
    if (p[0] != '\r' || p[1] != '\n') continue;
    if (IsFoldChar(p[2])) continue;
    // The test against line_start keeps p[-1] inside the line when the CR is its first byte.
    if (soft_breaks && p > line_start && p[-1] == '=') continue;
    return p;
  }
  return nullptr;
}

// A line of the text starting `word` exactly, from p on: the start of that line, or null.
const UINT8* FindLineStarting(const UINT8* text, const UINT8* p, const UINT8* end, const char* word) {
  for (; p < end; ++p) {
    // The order of the two tests matters: at the first byte of the text p[-1] would lie before the
    // buffer.
    if ((p == text || p[-1] == '\n') && BeginsExactly(p, end, word)) return p;
  }
  return nullptr;
}

const UINT8* FindAny(const UINT8* p, const UINT8* end, const char* set) {
  for (; p < end; ++p) {
    // strchr also finds the terminator of the set, so a NUL in the text would pass for a separator
    // without the second test.
    if (std::strchr(set, *p) != nullptr && *p != 0) return p;
  }
  return nullptr;
}

// Reads one parameter, the text from p up to the separator at end. ENCODING and CHARSET return
// early even when their value is not in the tables, and a property with a type list drops words it
// does not know; only a property without such a list keeps them in p_param.
void ParseParameter(tBTA_OP_PROP* p_prop, const UINT8* p, const UINT8* end, UINT8 sep_after, bool* p_qp) {
  const PropDef& def = Def(p_prop->name);
  const UINT16 len = static_cast<UINT16>(end - p < 0xFFFF ? end - p : 0xFFFF);
  *p_qp = false;
  if (BeginsWith(p, end, "ENCODING=")) {
    const UINT8* v = p + 9;
    // The order of the table matters: with case ignored, "b" also begins BASE64, so BASE64 has to
    // be tried first.
    for (UINT32 e = 1; e < kNumEncodings; ++e) {
      if (BeginsWith(v, end, kEncodings[e])) {
        p_prop->parameters = (p_prop->parameters & ~BTA_OP_ENC_MASK) | e;
        *p_qp = e == BTA_OP_ENC_QUOTED_PRINTABLE;
        break;
      }
    }
    return;
  }
  if (BeginsWith(p, end, "CHARSET=")) {
    const UINT8* v = p + 8;
    for (UINT32 c = 1; c < kNumCharsets; ++c) {
      if (BeginsWith(v, end, kCharsets[c])) {
        p_prop->parameters = (p_prop->parameters & ~BTA_OP_CHAR_MASK) | (c << BTA_OP_CHAR_SHIFT);
        break;
      }
    }
    return;
  }
  if (def.types != nullptr) {
    // Both spellings are taken, ";WORK" and ";TYPE=WORK". In "TYPE=WORK,VOICE" the comma separates
    // parameters, so VOICE arrives in a call of its own, without the prefix.
    if (BeginsWith(p, end, "TYPE=")) p += 5;
    UINT32 n = 0;
    while (def.types[n] != nullptr) ++n;
    // One call sets at most one bit; bits from earlier calls stay, so several types add up.
    for (UINT32 k = n; k >= 1; --k) {
      if (BeginsWith(p, end, def.types[k - 1])) {
        p_prop->parameters |= BTA_OP_TYPE(k);
        break;
      }
    }
    return;
  }
  // The parser resets the name and the parameter word of an element but not this pointer or its
  // length, which is why the caller must clear the array.
  if (p_prop->p_param == nullptr) p_prop->p_param = const_cast<UINT8*>(p);
  UINT32 raw = p_prop->param_len + static_cast<UINT32>(len) + (sep_after != ':' ? 1 : 0);
  p_prop->param_len = static_cast<UINT16>(raw > 0xFFFF ? 0xFFFF : raw);
}

}  // namespace

UINT8 bta_op_filter_bit(UINT16 name) { return ValidName(name) ? Def(name).filter_bit : 0xFF; }

extern "C" {

tBTA_OP_STATUS BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, tBTA_OP_FMT fmt, const tBTA_OP_PROP* p_prop,
                               UINT8 num_prop) {
  if (p_len == nullptr) return BTA_OP_FAIL;
  if (fmt != BTA_OP_VCARD21_FMT && fmt != BTA_OP_VCARD30_FMT) {
    *p_len = 0;
    return BTA_OP_FAIL;
  }
  const size_t size = *p_len;
  // Below 37 bytes not even a card without properties fits. This floor also keeps the room
  // calculation in the loop from wrapping.
  if (p_card == nullptr || size < kMinCard) {
    *p_len = 0;
    return BTA_OP_MEM;
  }
  const bool v30 = fmt == BTA_OP_VCARD30_FMT;
  CardWriter w(p_card);
  w.Put(v30 ? kHeader30 : kHeader21);
  tBTA_OP_STATUS status = BTA_OP_OK;
  for (UINT8 i = 0; p_prop != nullptr && i < num_prop; ++i) {
    const tBTA_OP_PROP& prop = p_prop[i];
    if (!ValidName(prop.name)) {
      status = BTA_OP_FAIL;
      break;
    }
    // The room is checked before the filter: a property that does not fit ends the card even
    // when it would have been left out.
    CardWriter count(nullptr);
    WriteProperty(&count, prop, v30);
    // The header and each accepted property leave space for the trailer, so the subtraction stays
    // at zero or above. With a size of 60 the first property has 60 - 11 - 26 = 23 bytes;
    // "TEL:12345\r\n" takes 11 and leaves 12.
    if (count.len() > size - kTrailerLen - w.len()) {
      status = BTA_OP_MEM;
      break;
    }
    if (Dropped(prop, v30)) continue;
    WriteProperty(&w, prop, v30);
  }
  // Reached after an error in the loop too: the card is still closed, holds the properties before
  // the failing one, and its length is returned beside the error status.
  w.Put(kTrailer);
  *p_len = static_cast<UINT16>(w.len());
  return status;
}

// Once a card header is found the result is BTA_OP_OK, even when the capacity or the text runs
// out, so callers must look at the count. The count grows only at the end of a round; a break
// leaves the half-filled element outside the result.
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP* p_prop, UINT8* p_num_prop, UINT8* p_card, UINT32 len) {
  if (p_num_prop == nullptr) return BTA_OP_FAIL;
  const UINT8 capacity = *p_num_prop;
  *p_num_prop = 0;
  if (p_card == nullptr || len < kMinCard) return BTA_OP_FAIL;
  const UINT8* text = p_card;
  const UINT8* end = p_card + len;
  // The version line must follow a begin line directly, and the comparison is case-sensitive,
  // unlike that of the property names.
  if (FindLineStarting(text, text, end, kHeader21) == nullptr &&
      FindLineStarting(text, text, end, kHeader30) == nullptr) {
    return BTA_OP_FAIL;
  }
  const UINT8* begin = FindLineStarting(text, text, end, kBegin);
  if (begin == nullptr) return BTA_OP_FAIL;
  const UINT8* p = begin + sizeof(kBegin) - 1;

  UINT8 count = 0;
  while (p_prop != nullptr && count < capacity) {
    // The next line that holds a separator.
    const UINT8* line_end = FindLineEnd(p, p, end, false);
    const UINT8* stop = line_end != nullptr ? line_end : end;
    // A "." found before any ":" or ";" ends a prefix: in "item1.TEL:5" the name starts after the
    // dot. A dot inside the value is not reached, because the ":" comes first.
    const UINT8* sep = FindAny(p, stop, ".:;");
    if (sep == nullptr) {
      if (line_end == nullptr) break;
      APPL_TRACE_WARNING("Skip one line");
      p = line_end + 2;
      continue;
    }
    const UINT8* name = p;
    if (*sep == '.') {
      name = sep + 1;
      sep = FindAny(name, stop, ":;");
      if (sep == nullptr) {
        if (line_end == nullptr) break;
        p = line_end + 2;
        continue;
      }
    }
    UINT16 index = 0;
    for (UINT16 n = 1; n <= BTA_OP_MAX_PROP_INDEX; ++n) {
      if (BeginsWith(name, end, Def(n).name)) {
        index = n;
        break;
      }
    }
    // Names outside the table are passed over together with their folded lines; VERSION and
    // END:VCARD go this way.
    if (index == 0) {
      if (line_end == nullptr) break;
      p = line_end + 2;
      continue;
    }
    tBTA_OP_PROP* prop = &p_prop[count];
    prop->name = index;
    prop->parameters = 0;
    bool qp = false;
    bool stopped = false;
    // Each round takes the text between two separators, within this line, until a ":" opens the
    // value.
    while (*sep == ';' || *sep == ',') {
      const UINT8* param = sep + 1;
      const UINT8* next = FindAny(param, stop, ",;:");
      if (next == nullptr) {
        stopped = true;
        break;
      }
      ParseParameter(prop, param, next, *next, &qp);
      sep = next;
    }
    if (stopped) break;
    const UINT8* value = sep + 1;
    // An empty value is tested apart, because FindLineEnd wants a byte after the CR LF and would
    // take a following blank for a fold. The property is stored with length 0.
    if (end - value >= 2 && value[0] == '\r' && value[1] == '\n') {
      prop->p_data = const_cast<UINT8*>(value);
      prop->len = 0;
      p = value + 2;
    } else {
      const UINT8* value_end = FindLineEnd(value, value, end, qp);
      if (value_end == nullptr) break;  // no line end: the element is not stored
      prop->p_data = const_cast<UINT8*>(value);
      prop->len = static_cast<UINT16>(value_end - value < 0xFFFF ? value_end - value : 0xFFFF);
      p = value_end + 2;
    }
    if (index == BTA_OP_PHOTO && (prop->parameters & BTA_OP_ENC_MASK) == BTA_OP_ENC_BASE64) {
      // Data laid out from the line after the colon: the indented lines, and the blank line that
      // closes the block, belong to the value.
      const UINT8* data = value;
      if (end - data >= 2 && data[0] == '\r' && data[1] == '\n') data += 2;
      const UINT8* q = data;
      for (; q + 2 < end; ++q) {
        if (q[0] == '\r' && q[1] == '\n' && !IsFoldChar(q[2]) && q[2] != '\r') break;
      }
      if (q + 2 < end) {
        // The length counts from the colon, so a leading CR LF is part of the value. For "\r\n
        // AAAA\r\n\r\nEND" the scan passes the CR LF before the blank line and stops at the next
        // one: 2 + 5 + 2 = 9 bytes, and parsing goes on at END.
        const size_t n = static_cast<size_t>(q - value);
        prop->p_data = const_cast<UINT8*>(value);
        prop->len = static_cast<UINT16>(n < 0xFFFF ? n : 0xFFFF);
        if (q + 2 > p) p = q + 2;
      }
    }
    ++count;
  }
  *p_num_prop = count;
  return BTA_OP_OK;
}

UINT8 BTA_OpCheckCard(const tBTA_OP_PROP* p_prop, UINT8 num_prop) {
  if (g_selector == 0) return 0;
  const bool and_op = g_selector_op == BTA_OP_SELECTOR_AND;
  // AND fails at the first selected property that is missing and OR passes at the first one
  // present; running through the whole loop gives the opposite answer. Bit 0 belongs to no row and
  // has no effect.
  for (UINT16 n = 1; n <= BTA_OP_MAX_PROP_INDEX; ++n) {
    if ((g_selector & (1u << Def(n).filter_bit)) == 0) continue;
    bool present = false;
    for (UINT8 i = 0; p_prop != nullptr && i < num_prop && ValidName(p_prop[i].name); ++i) {
      if (p_prop[i].name == n) {
        present = true;
        break;
      }
    }
    if (and_op && !present) return 1;
    if (!and_op && present) return 0;
  }
  return and_op ? 0 : 1;
}

UINT8 BTA_OpGetCardProperty(UINT8* p_value, UINT16 value_cap, UINT16* p_len, const tBTA_OP_PROP* p_prop,
                            UINT8 num_prop, const char* p_name) {
  if (p_len != nullptr) *p_len = 0;
  if (p_len == nullptr || p_prop == nullptr || p_name == nullptr) return 1;
  const size_t name_len = std::strlen(p_name);
  // An invalid index ends the array early, as in BTA_OpCheckCard.
  for (UINT8 i = 0; i < num_prop && ValidName(p_prop[i].name); ++i) {
    const char* table = Def(p_prop[i].name).name;
    const size_t n = std::strlen(table);
    if (name_len < n || bta_op_strnicmp(p_name, table, static_cast<UINT32>(n)) != 0) continue;
    *p_len = p_prop[i].len;
    if (p_prop[i].len > value_cap || (p_value == nullptr && p_prop[i].len > 0)) return 1;
    if (p_prop[i].len > 0) std::memcpy(p_value, p_prop[i].p_data, p_prop[i].len);
    return 0;
  }
  return 1;
}

// Steps from begin line to begin line over the raw text, so it needs no property array and no
// limit on properties per card.
void BTA_OpGetPbSize(const UINT8* p_start, const UINT8* p_end, UINT16* p_size) {
  if (p_size == nullptr) return;
  *p_size = 0;
  if (p_start == nullptr || p_end == nullptr || p_end <= p_start) return;
  const bool and_op = g_selector_op != BTA_OP_SELECTOR_OR;
  UINT16 count = 0;
  const UINT8* p = p_start;
  bool ends_left = true;  // once one card has no end line, none after it has one either
  for (;;) {
    const UINT8* card = FindLineStarting(p_start, p, p_end, kBegin);
    if (card == nullptr) break;
    const UINT8* card_end = ends_left ? FindLineStarting(p_start, card + 1, p_end, kTrailer) : nullptr;
    if (card_end == nullptr) ends_left = false;
    bool counts;
    if (g_selector == 0) {
      counts = and_op;
    } else if (card_end == nullptr) {
      counts = false;
    } else {
      // Which selected properties begin a line of the card. A line continued after "=" (a soft
      // break) is one line here; a name counts when ";" or ":" follows it.
      UINT32 found = 0;
      for (const UINT8* line = card; line != nullptr && line < card_end;) {
        for (UINT16 n = 1; n <= BTA_OP_MAX_PROP_INDEX; ++n) {
          const UINT32 bit = 1u << Def(n).filter_bit;
          if ((g_selector & bit) == 0 || !BeginsExactly(line, card_end, Def(n).name)) continue;
          const UINT8* after = line + std::strlen(Def(n).name);
          // The next byte separates names that share a start: "NOTE:" also begins with "N", but an
          // "O" follows, so only NOTE is recorded.
          if (after < card_end && (*after == ':' || *after == ';')) found |= bit;
        }
        const UINT8* le = FindLineEnd(line, line, p_end, true);
        line = le != nullptr ? le + 2 : nullptr;
      }
      // No property can set bit 0 in found, so it is taken out of the selector; otherwise AND
      // could not be met with it selected. Selector 0x85 is met by N (bit 2) and TEL (bit 7),
      // found being 0x84.
      counts = and_op ? (found & g_selector) == (g_selector & ~1u) : found != 0;
    }
    if (counts) {
      ++count;
      if (and_op) APPL_TRACE_EVENT("size %d", count);
    }
    // Without an end line the search moves on by one byte only, so a later begin line is still
    // found.
    p = card_end != nullptr ? card_end + kTrailerLen : card + 1;
  }
  *p_size = count;
}

void BTA_OpSetCardPropFilterMask(UINT32 mask_lo, UINT32 mask_hi) {
  g_filter_mask = (static_cast<UINT64>(mask_hi) << 32) | mask_lo;
}

void BTA_OpSetCardSelectorOperator(UINT32 selector_lo, UINT32 /*selector_hi*/, UINT8 op) {
  g_selector = selector_lo;
  g_selector_op = op;
}

}  // extern "C"
