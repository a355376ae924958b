// The definition files' lexer: characters read in blocks of 1024 bytes, comments, integers,
// strings, words matched against the keyword table, and the closing FEATURES block with its
// optional signature, read here rather than by the grammar.
#include <cstring>

#include "stack/trace/defs_int.h"

namespace {

struct Keyword {
  int code;
  int flag;  // 0: named by the error reporter, never matched
  const char* name;
};

// In the order the lexer searches it.
constexpr Keyword kKeywords[] = {
    {258, 1, "SECTION"},
    {259, 0, "QUOTED_STRING"},
    {260, 0, "INT_VALUE"},
    {261, 1, "COMMAND"},
    {263, 1, "devs"},
    {262, 1, "doc"},
    {264, 1, "PARAM"},
    {265, 1, "CC_PARAM"},
    {266, 1, "EVENT"},
    {267, 1, "bool8"},
    {268, 1, "bool"},
    {269, 1, "utf8"},
    {270, 1, "uint8"},
    {271, 1, "uint16"},
    {272, 1, "uint24"},
    {273, 1, "uint32"},
    {274, 1, "int8"},
    {275, 1, "int16"},
    {276, 1, "int32"},
    {277, 1, "bdaddr"},
    {278, 1, "connhandle16"},
    {279, 1, "errorcode8"},
    {280, 1, "opcode16"},
    {281, 1, "baudrate32"},
    {283, 1, "little_endian"},
    {284, 1, "big_endian"},
    {285, 1, "omit_pad_bytes"},
    {286, 1, "in"},
    {287, 1, "min"},
    {288, 1, "max"},
    {289, 1, "default"},
    {290, 1, "encode_value"},
    {291, 1, "decode_value"},
    {292, 1, "valid_length"},
    {293, 1, "present_if"},
    {294, 1, "enabled_if"},
    {295, 1, "xor"},
    {296, 1, "and"},
    {297, 1, "or"},
    {298, 1, "if"},
    {299, 1, "then"},
    {300, 1, "else"},
    {301, 1, "note"},
    {302, 1, "enum"},
    {304, 1, "bitmap"},
    {303, 1, "DEFINE_ENUM"},
    {305, 1, "binary_message_only"},
    {306, 1, "not_in_binary_message"},
    {307, 1, "ByteArrayValidLength"},
    {308, 1, "StringLength"},
    {309, 1, "EncodeBaudRate"},
    {310, 1, "DecodeBaudRate"},
    {311, 1, "CurrentReportDescriptorHasIDs"},
    {312, 1, "SDPDatabaseAttrDataOffset"},
    {313, 1, "ReleaseParameter"},
    {282, 1, "dz_security_key"},
    {314, 1, "RETURN_PARAMETERS"},
    {315, 1, "HCI_COMMAND_PACKET"},
    {316, 1, "lmpopcode8"},
    {317, 1, "lmpopcode16"},
    {318, 1, "LMP_MESSAGE"},
    {319, 1, "register"},
    {320, 1, "register_polled"},
    {321, 1, "running_counts"},
    {322, 1, "DIAG_HCI_COMMAND_OR_EVENT"},
    {323, 1, "HID_REPORT"},
    {324, 1, "CODE_SEGMENTS"},
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 67, "the keyword table has 67 records");

constexpr int kEnd = -1;
constexpr char kSingleCharTokens[] = "&()*+,-/:;<=>[]{|}";

bool IsSingleCharToken(int c) { return c > 0 && std::strchr(kSingleCharTokens, c) != nullptr; }
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
int HexDigit(int c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next byte of the input, or kEnd at the end of the file or at a byte 0 (which stays the end).
int ReadChar(DefParseContext& c) {
  if (c.at_end) return kEnd;
  if (c.buffer_pos >= c.buffer_count) {
    size_t got = 0;
    if (c.file != nullptr) {
      got = std::fread(c.buffer, 1, DEF_READ_BLOCK, c.file);
    } else if (c.text != nullptr && c.text_pos < c.text_size) {
      got = c.text_size - c.text_pos;
      if (got > DEF_READ_BLOCK) got = DEF_READ_BLOCK;
      std::memcpy(c.buffer, c.text + c.text_pos, got);
      c.text_pos += got;
    }
    c.buffer_count = static_cast<uint16_t>(got);
    c.buffer_pos = 0;
    if (got == 0) {
      c.at_end = true;
      return kEnd;
    }
  }
  const unsigned char byte = c.buffer[c.buffer_pos++];
  if (byte == 0) {
    c.at_end = true;
    return kEnd;
  }
  // A byte read again after UnreadChar is folded into the signature only once.
  if (c.signature_active && !c.signature_done && c.offset >= c.folded) {
    DefSignatureFold(c.signature, byte);
    c.folded = c.offset + 1;
  }
  ++c.offset;
  return byte;
}

// Puts back the byte just read; it is read again as the start of the next token.
void UnreadChar(DefParseContext& c, int ch) {
  if (ch == kEnd) return;
  --c.buffer_pos;
  --c.offset;
}

void LexError(DefParseContext& c, const char* message) {
  DefReportParseError(message, true, DEF_STATUS_PARSE);
}

// Skips blanks, line ends and comments; returns the first other byte and records its line.
int SkipToToken(DefParseContext& c) {
  bool comment = false;
  int prev = 0;
  for (;;) {
    const int ch = ReadChar(c);
    if (ch == kEnd) {
      c.token_line = c.line;
      return kEnd;
    }
    // A CR, an LF and the pair CR LF each end one line.
    if (ch == '\n' && prev != '\r') ++c.line;
    if (ch == '\r') ++c.line;
    prev = ch;
    if (ch == '\r' || ch == '\n') {
      comment = false;
      continue;
    }
    if (comment || ch == ' ' || ch == '\t') continue;
    if (ch == '#') {
      comment = true;
      continue;
    }
    c.token_line = c.line;
    return ch;
  }
}

// An integer whose first character (a digit, or the sign after "=") is `first`.
int LexInteger(DefParseContext& c, int first, DefValue* value) {
  bool negative = false;
  bool hex = false;
  bool any_digit = false;
  uint64_t magnitude = 0;
  int ch = first;
  if (first == '-') {
    negative = true;
    ch = ReadChar(c);
    if (ch == 'x') {
      hex = true;
      ch = ReadChar(c);
    }
  } else if (first == '0') {
    ch = ReadChar(c);
    if (ch == 'x') {
      hex = true;
      ch = ReadChar(c);
    } else {
      any_digit = true;
    }
  }
  for (;; ch = ReadChar(c)) {
    if (ch == kEnd || IsBlank(ch) || IsSingleCharToken(ch)) {
      UnreadChar(c, ch);
      break;
    }
    const int digit = hex ? HexDigit(ch) : (IsDigit(ch) ? ch - '0' : -1);
    if (digit < 0) {
      LexError(c, hex ? "Illegal character in numeric token (hex)" : "Illegal character in numeric token");
      return 0;
    }
    any_digit = true;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Every value must fit 32 bits (a negative one, 32 bits signed).
    if (magnitude > (negative ? 0x80000000ull : 0xFFFFFFFFull)) {
      LexError(c, "Integer does not fit in 32 bits");
      return 0;
    }
  }
  if (hex && !any_digit) {
    LexError(c, "Naked 0x is not allowed");
    return 0;
  }
  // "-" directly followed by the end of the number reads as 0.
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  value->i = static_cast<int32_t>(negative ? 0u - bits : bits);
  return DEF_TOKEN_INT_VALUE;
}

int LexString(DefParseContext& c, DefValue* value) {
  std::string text;
  for (;;) {
    int ch = ReadChar(c);
    if (ch == kEnd || ch == '\r' || ch == '\n') {
      LexError(c, "Unterminated string");
      return 0;
    }
    if (ch == '"') break;
    if (ch == '\\') {
      ch = ReadChar(c);
      if (ch != '\\' && ch != '"') {
        LexError(c, "\\ and \" are the only valid escape sequences");
        return 0;
      }
    }
    if (text.size() == DEF_MAX_STRING) {
      LexError(c, "Unterminated string");
      return 0;
    }
    text.push_back(static_cast<char>(ch));
  }
  if (text.empty()) {
    LexError(c, "Empty string not allowed");
    return 0;
  }
  c.strings.push_back(std::make_unique<std::string>(std::move(text)));
  value->text = c.strings.back().get();
  return DEF_TOKEN_QUOTED_STRING;
}

// A word into `word`; false after a lexical error.
bool LexWord(DefParseContext& c, int first, std::string& word) {
  word.assign(1, static_cast<char>(first));
  for (;;) {
    const int ch = ReadChar(c);
    if (!(IsLetter(ch) || IsDigit(ch) || ch == '_')) {
      UnreadChar(c, ch);
      return true;
    }
    if (word.size() == DEF_MAX_WORD) {
      LexError(c, "Token length exceeds maximum");
      return false;
    }
    word.push_back(static_cast<char>(ch));
  }
}

// One token for the FEATURES reader: a single character, a string or an integer; 0 at the end,
// -2 for anything else (a word, or a lexical error).
int RawToken(DefParseContext& c, DefValue* value) {
  const int ch = SkipToToken(c);
  if (ch == kEnd) return 0;
  if (IsSingleCharToken(ch)) {
    if (ch == '-' && c.last_token == '=') return LexInteger(c, ch, value) != 0 ? DEF_TOKEN_INT_VALUE : -2;
    return ch;
  }
  if (ch == '"') return LexString(c, value) != 0 ? DEF_TOKEN_QUOTED_STRING : -2;
  if (IsDigit(ch)) return LexInteger(c, ch, value) != 0 ? DEF_TOKEN_INT_VALUE : -2;
  return -2;
}

// The FEATURES block: "{", entries `"name" = 0|1`, "}", then the end or one signature string and
// the end. The names and flags are read and dropped. Any other shape fails the parse silently.
void ReadFeatures(DefParseContext& c) {
  DefValue value{};
  auto next = [&]() {
    const int token = RawToken(c, &value);
    if (token > 0) c.last_token = token;
    return token;
  };
  auto fail = [&]() { DefFail(DEF_STATUS_PARSE); };
  if (next() != '{') return fail();
  int token = next();
  while (token == DEF_TOKEN_QUOTED_STRING) {
    DefTakeString(value.text);
    if (next() != '=') return fail();
    if (next() != DEF_TOKEN_INT_VALUE || value.i > 1) return fail();
    token = next();
    if (token == ',') token = next();
  }
  if (token != '}') return fail();
  const std::string expected = c.signature_active ? DefSignatureFinish(c.signature) : std::string();
  c.signature_done = true;
  token = next();
  if (token == 0) return;
  if (token != DEF_TOKEN_QUOTED_STRING) return fail();
  const std::string signature = DefTakeString(value.text);
  if (next() != 0) return fail();
  if (c.signature_active && signature != expected) return fail();
}

}  // namespace

const char* DefTokenName(int code) {
  for (const Keyword& k : kKeywords) {
    if (k.code == code) return k.name;
  }
  return nullptr;
}

int DefLex(DefValue* value) {
  DefParseContext& c = *g_def_parse;
  value->text = nullptr;
  value->i = 0;
  value->extra = 0;
  if (c.status < 0) return 0;
  int token = 0;
  const int ch = SkipToToken(c);
  if (ch == kEnd) {
    token = 0;
  } else if (IsSingleCharToken(ch) && !(ch == '-' && c.last_token == '=')) {
    token = ch;
  } else if (ch == '"') {
    token = LexString(c, value);
  } else if (IsDigit(ch) || ch == '-') {
    token = LexInteger(c, ch, value);
  } else if (IsLetter(ch)) {
    std::string word;
    if (LexWord(c, ch, word)) {
      if (word == "FEATURES") {
        ReadFeatures(c);
        token = 0;
      } else {
        for (const Keyword& k : kKeywords) {
          if (k.flag == 1 && word == k.name) {
            token = k.code;
            break;
          }
        }
        if (token == 0) LexError(c, "Unrecognized token");
      }
    }
  } else {
    LexError(c, "Illegal token");
  }
  if (c.status < 0) return 0;
  c.last_token = token;
  return token;
}
