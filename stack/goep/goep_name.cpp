// The one check of names that come from peers, before any of them becomes part of a local path.
#include <cstring>
#include <initializer_list>

#include "stack/goep/goep_api.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Windows opens the device instead of a file for these, whatever extension follows.
bool is_device_name(const char* p, size_t len) {
  size_t base = 0;
  while (base < len && p[base] != '.') ++base;
  while (base > 0 && p[base - 1] == ' ') --base;
  for (const char* dev : {"CON", "PRN", "AUX", "NUL"})
    if (equal_nocase(p, base, dev)) return true;
  if (base == 4 && p[3] >= '1' && p[3] <= '9')
    return equal_nocase(p, 3, "COM") || equal_nocase(p, 3, "LPT");
  return false;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool is_utf8(const UINT8* p, size_t len) {
  size_t i = 0;
  while (i < len) {
    const UINT8 b = p[i];
    size_t more;
    UINT32 cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (len - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" {

BOOLEAN GOEP_NameOk(const char* p_name, UINT16 len) {
  if (p_name == nullptr) return FALSE;
  size_t n = 0;
  while (n < len && p_name[n] != '\0') ++n;
  if (n == 0 || n > GOEP_MAX_NAME_LEN) return FALSE;
  if ((n == 1 && p_name[0] == '.') || (n == 2 && p_name[0] == '.' && p_name[1] == '.')) return FALSE;
  for (size_t i = 0; i < n; ++i) {
    const UINT8 c = static_cast<UINT8>(p_name[i]);
    // Separators, drives and streams, and what Windows never takes in a name (wildcards among them).
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr) return FALSE;
  }
  if (p_name[n - 1] == '.' || p_name[n - 1] == ' ') return FALSE;
  if (is_device_name(p_name, n)) return FALSE;
  if (n >= static_cast<size_t>(GOEP_TEMP_PREFIX_LEN) &&
      equal_nocase(p_name, GOEP_TEMP_PREFIX_LEN, GOEP_TEMP_PREFIX))
    return FALSE;
  return is_utf8(reinterpret_cast<const UINT8*>(p_name), n) ? TRUE : FALSE;
}

}  // extern "C"
