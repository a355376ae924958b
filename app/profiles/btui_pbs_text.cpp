// Text and file routines of the phone book store.
#include "app/profiles/btui_pbs_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

constexpr ptrdiff_t kMinRest = 4;  // a line end and at least two bytes of a following line

char g_digits[BTUI_PBS_MAX_DIGITS + 1];

bool in_list(const UINT32* p_list, UINT16 len, UINT32 n) {
  for (UINT16 i = 0; i < len; ++i)
    if (p_list[i] == n) return true;
  return false;
}

}  // namespace

const UINT8* btui_pbs_next_field(const UINT8* p, const UINT8* p_end) {
  // Null is accepted and passed on, so calls can be chained without a test in between.
  if (p == nullptr || p_end - p < kMinRest) return nullptr;
  for (const UINT8* q = p; q + 1 < p_end; ++q) {
    if (q[0] != '\r' || q[1] != '\n') continue;
    if (q > p && q[-1] == '=') continue;                                // soft line break
    if (q + 2 < p_end && (q[2] == ' ' || q[2] == '\t')) continue;       // folded line
    // The result may equal p_end when the text finishes with this line end, so callers must
    // compare it with p_end before reading.
    return q + 2;
  }
  return nullptr;
}

const UINT8* btui_pbs_find_field(const UINT8* p, const UINT8* p_end, const char* p_name) {
  const size_t len = std::strlen(p_name);
  while (p != nullptr && p < p_end) {
    // The remaining length is checked first, so memcmp stays within the text when the last line is
    // shorter than the name.
    if (static_cast<size_t>(p_end - p) >= len && std::memcmp(p, p_name, len) == 0) return p + len;
    p = btui_pbs_next_field(p, p_end);
  }
  return nullptr;
}

const UINT8* btui_pbs_find_text(const UINT8* p, const UINT8* p_end, const char* p_text) {
  const size_t len = std::strlen(p_text);
  // A reversed range must be refused before the loop, where the negative difference would turn
  // into a huge size_t.
  if (p == nullptr || p_end < p) return nullptr;
  // Stops once fewer than len bytes remain, which keeps p[i] inside the range. An empty p_text
  // matches at p itself.
  for (; static_cast<size_t>(p_end - p) >= len; ++p) {
    size_t i = 0;
    while (i < len && std::tolower(p[i]) == std::tolower(static_cast<unsigned char>(p_text[i]))) ++i;
    if (i == len) return p;
  }
  return nullptr;
}

const char* btui_pbs_number_digits(const char* p_text, size_t len, UINT8* p_len) {
  UINT8 n = 0;
  for (size_t i = 0; p_text != nullptr && i < len && p_text[i] != '\0' && n < BTUI_PBS_MAX_DIGITS; ++i)
    if (p_text[i] >= '0' && p_text[i] <= '9') g_digits[n++] = p_text[i];
  g_digits[n] = '\0';
  if (p_len != nullptr) *p_len = n;
  return g_digits;
}

BOOLEAN btui_pbs_parse_vcf_name(const char* p_name, const UINT32* p_list, UINT16 list_len, UINT32* p_num) {
  const size_t len = std::strlen(p_name);
  const char* p_dot = std::strchr(p_name, '.');
  // The first dot counts, so "1.2.vcf" is refused: what follows that dot is "2.vcf".
  if (len > BTUI_PBS_MAX_VCF_NAME || p_dot == nullptr || std::strcmp(p_dot + 1, "vcf") != 0) return FALSE;
  UINT64 n = 0;
  for (const char* p = p_name; p < p_dot && *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<UINT64>(*p - '0');
    // Tested after each digit, so n stays far below the 64-bit limit however long the digit run
    // is, and the later cast to 32 bits loses nothing.
    if (n > 0xFFFFFFFFull) return FALSE;
  }
  if (in_list(p_list, list_len, static_cast<UINT32>(n))) return FALSE;
  *p_num = static_cast<UINT32>(n);
  return TRUE;
}

BOOLEAN btui_pbs_next_vcf_file(const char* p_folder, UINT32* p_list, UINT16* p_list_len, UINT16 list_cap,
                               char* p_name, size_t name_size) {
  if (name_size > 0) p_name[0] = '\0';
  // Checked before the folder is read, since a number found could not be appended.
  if (*p_list_len >= list_cap) {
    APPL_TRACE_WARNING("PBS: the list of listed cards is full (%d)", *p_list_len);
    return TRUE;
  }
  std::string best;
  UINT32 best_num = 0;
  int found = 0;
  for (const os::FileEntry& e : os::ListFiles(p_folder, "*")) {
    UINT32 n = 0;
    if (!btui_pbs_parse_vcf_name(e.name.c_str(), p_list, *p_list_len, &n)) continue;
    if (e.name.size() >= name_size) continue;
    ++found;
    // The strict comparison keeps the first name listed when two read as the same number, such as
    // "1.vcf" and "01.vcf".
    if (found == 1 || n < best_num) {
      best = e.name;
      best_num = n;
    }
  }
  if (found == 0) return TRUE;
  std::snprintf(p_name, name_size, "%s", best.c_str());
  // Must come before the second pass, which then refuses this number and counts only what is left.
  // With 3.vcf and 7.vcf in the folder and an empty list, the first call gives 3 and FALSE, the
  // second 7 and TRUE.
  p_list[(*p_list_len)++] = best_num;
  // Names that read as the same number count once.
  int rest = 0;
  for (const os::FileEntry& e : os::ListFiles(p_folder, "*")) {
    UINT32 n = 0;
    if (btui_pbs_parse_vcf_name(e.name.c_str(), p_list, *p_list_len, &n)) ++rest;
  }
  return rest == 0 ? TRUE : FALSE;
}
