// Joining a peer's name to a local folder, through the one check of peer names (GOEP_NameOk).
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_fs_co.h"
#include "os/fs.h"
#include "stack/goep/goep_api.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

static_assert(GOEP_MAX_NAME_LEN == BTA_FS_MAX_FILE_NAME && GOEP_TEMP_PREFIX_LEN == BTA_FS_TEMP_PREFIX_LEN);

}  // namespace

extern "C" {

BOOLEAN bta_fs_name_ok(const char* p_name, UINT16 len) { return GOEP_NameOk(p_name, len); }

BOOLEAN bta_fs_join_path(char* p_out, size_t out_size, const char* p_folder, const char* p_name) {
  if (p_out == nullptr || out_size == 0 || p_folder == nullptr || p_name == nullptr) return FALSE;
  p_out[0] = '\0';
  const size_t name_len = std::strlen(p_name);
  if (name_len > BTA_FS_MAX_FILE_NAME || !bta_fs_name_ok(p_name, static_cast<UINT16>(name_len))) return FALSE;
  size_t folder_len = std::strlen(p_folder);
  const bool has_sep = folder_len > 0 && is_separator(p_folder[folder_len - 1]);
  const size_t total = folder_len + (has_sep ? 0 : 1) + name_len;
  // A written file first lives under the temporary's longer name beside the final one.
  if (total + BTA_FS_TEMP_PREFIX_LEN > BTA_FS_MAX_PATH || total + 1 > out_size) return FALSE;
  std::snprintf(p_out, out_size, has_sep ? "%s%s" : "%s\\%s", p_folder, p_name);
  if (os::IsLink(p_out)) {
    p_out[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
