// The value readers of btui_cfg.txt and the AV metadata files, which share one line syntax:
// "KEY=value" or "KEY=<text>", '#' starting a comment.
//
// Each key is looked up from the start of the file, so a file is scanned once per key. A key
// matches as a substring anywhere in a line (a key therefore also matches the lines of longer keys
// that contain it), and the first matching line decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"

class BtuiCfgScanner {
 public:
  // `data` is the whole file; the scanner keeps the pointer, not a copy.
  BtuiCfgScanner(const char* data, size_t len) : data_(data), len_(data ? len : 0) {}

  // FALSE when the first line holding `key` holds a '0' anywhere (after the comment is cut);
  // TRUE when it does not, or when no line holds the key.
  bool ReadFlag(const char* key) const;
  // The first line holding `key` and a '=' gives the number after its first '=' (C base rules:
  // decimal, 0x hexadecimal, leading 0 octal; text that does not parse gives 0). FALSE when no
  // line matched; `*value` is then left alone.
  bool ReadNumber(const char* key, int32_t* value) const;
  // The first line holding `key` gives the text between its first '<' and the next '>', cut to
  // `capacity` - 1 characters and terminated. FALSE (and `out` left alone) when there is no such
  // line or it lacks either bracket.
  bool ReadText(const char* key, char* out, size_t capacity) const;

 private:
  const char* data_;
  size_t len_;
};

// Flag and number lines are read at most this many characters at a time, text lines this many;
// a longer line is seen as several lines.
constexpr size_t BTUI_CFG_LINE_CHARS = 126;
constexpr size_t BTUI_CFG_TEXT_LINE_CHARS = 284;

// Converts 2 * `count` hexadecimal digits (either case) to `count` bytes. The text is not
// validated: a character that is not a digit, or a missing one, counts as 0.
void btui_cfg_hex_to_bytes(const char* text, UINT8* out, size_t count);

// Reads a whole file. FALSE when it cannot be opened. The path may use '\' as its separator.
bool btui_cfg_load_file(const std::string& path, std::string* content);
