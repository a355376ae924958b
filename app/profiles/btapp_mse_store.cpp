// The message store of the message access server application.
#include "app/profiles/btapp_mse_store.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mse.h"
#include "app/profiles/btapp_mse_keys.h"
#include "app/profiles/btapp_mse_list.h"
#include "app/profiles/btapp_mse_msg.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

constexpr int kPathLen = 512;

// 1 to 16 hexadecimal digits: a handle text never names a path elsewhere.
bool handle_ok(const char* p_handle) {
  const size_t n = p_handle != nullptr ? std::strlen(p_handle) : 0;
  if (n == 0 || n > BTA_MA_HANDLE_TEXT_LEN) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::strchr("0123456789abcdefABCDEF", p_handle[i]) == nullptr) return false;
  return true;
}

std::string msg_folder(const char* p_root, const char* p_name) {
  return std::string(p_root) + "\\telecom\\msg\\" + p_name;
}

// The key file of the handle in a session's tree; FALSE when none can be read.
bool find(const char* p_root, const char* p_handle, std::string* p_path) {
  char path[kPathLen];
  // The look-up takes only handle texts of 1 to 16 hexadecimal digits.
  if (!bta_ma_find_msg_file(path, sizeof path, p_root, p_handle)) return false;
  *p_path = path;
  return true;
}

// Each session's folder being listed and the position in it.
struct Listing {
  std::vector<os::FolderEntry> entries;
  size_t pos = 0;
};
std::map<UINT16, Listing> g_listings;

void co_get_folder_entry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry,
                         UINT16 evt, UINT8) {
  bta_mse_ci_get_folder_entry(sess, btapp_mse_store_folder_entry(sess, p_folder, first, p_entry), evt);
}

void co_get_msg_list_info(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                          tBTA_MSE_MSG_LIST_INFO* p_info, UINT16 evt, UINT8) {
  APPL_TRACE_DEBUG("bta_mse_co_get_msg_list_info sess_id=%d", sess);
  const UINT8 status = p_path != nullptr ? btapp_mse_store_list_info(sess, p_path, *p_filter, p_info) : BTA_MSE_CO_FAIL;
  bta_mse_ci_get_msg_list_info(sess, status, evt);
}

void co_get_msg_list_entry(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter, BOOLEAN first,
                           tBTA_MSE_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8) {
  bta_mse_ci_get_msg_list_entry(sess, btapp_mse_store_list_entry(sess, *p_filter, first, p_entry), evt);
}

void co_update_inbox(UINT16 sess, UINT8) { APPL_TRACE_DEBUG("bta_mse_co_update_inbox sess_id=%d", sess); }

BOOLEAN co_set_folder(UINT16 sess, const char* p_path) { return btapp_update_working_folder(sess, p_path); }

void co_set_msg_delete_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT16 evt) {
  APPL_TRACE_DEBUG("bta_mse_co_set_msg_delete_status sess_id=%d, sts_val=%d", sess, value);
  char root[kPathLen];
  const UINT8 status = btapp_mse_get_root_path(sess, root, sizeof root)
                           ? btapp_mse_store_set_delete(root, btapp_mse_handle_file_text(handle).c_str(), value)
                           : BTA_MSE_CO_FAIL;
  bta_mse_ci_set_msg_delete_status(sess, status, evt);
}

UINT8 co_set_msg_read_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT8) {
  APPL_TRACE_DEBUG("bta_mse_co_set_msg_read_status sess_id=%d, sts_val=%d", sess, value);
  char root[kPathLen];
  if (!btapp_mse_get_root_path(sess, root, sizeof root)) {
    APPL_TRACE_DEBUG("bta_mse_co_set_msg_read_status failed  sess_id=%d", sess);
    return BTA_MSE_CO_FAIL;
  }
  return btapp_mse_store_set_read(root, btapp_mse_handle_file_text(handle).c_str(), value);
}

void co_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size, UINT8* p_buf,
                UINT16 evt, UINT8) {
  APPL_TRACE_DEBUG("bta_mse_co_get_msg sess_id=%d, charset=%d fraction_req=%d", sess, p_param->charset,
                   p_param->fraction_request);
  char root[kPathLen];
  char folder[kPathLen];
  UINT16 filled = 0;
  BOOLEAN last = TRUE;
  const bool known = btapp_mse_get_root_path(sess, root, sizeof root) && btapp_mse_get_working_folder(sess, folder, sizeof folder);
  const UINT8 status = known ? btapp_mse_store_get_msg(sess, root, folder, *p_param, first, buf_size, p_buf, &filled, &last)
                             : BTA_MSE_CO_FAIL;
  // FractionDeliver: 1 (last) when a fraction was asked for.
  const UINT8 frac_deliver = p_param->fraction_request < 2 ? 1 : 2;
  bta_mse_ci_get_msg(sess, status, filled, last, frac_deliver, evt);
}

void co_push_msg(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data, BOOLEAN first,
                 BOOLEAN last, UINT16 evt, UINT8) {
  APPL_TRACE_DEBUG("bta_mse_co_push_msg sess_id=%d, msg_len=%d", sess, len);
  char root[kPathLen];
  char folder[kPathLen];
  tBTA_MA_MSG_HANDLE handle = {};
  const bool known = btapp_mse_get_root_path(sess, root, sizeof root) && btapp_mse_get_working_folder(sess, folder, sizeof folder);
  UINT8 status = known ? btapp_mse_store_push_msg(sess, root, folder, *p_param, len, p_data, first, last, handle)
                       : BTA_MSE_CO_FAIL;
  if (!known) btapp_mse_store_sess_closed(sess);
  // A failed block ends the push: it is the last answer the module takes.
  bta_mse_ci_push_msg(sess, status, last || status != BTA_MSE_CO_OK, handle, evt);
}

}  // namespace

UINT8 btapp_mse_store_set_delete(const char* p_root, const char* p_handle, UINT8 value) {
  if (p_root == nullptr || !handle_ok(p_handle)) return BTA_MSE_CO_FAIL;
  const std::string name = std::string(p_handle) + ".msg";
  std::string from;
  std::string to;
  if (value == 1) {
    if (!find(p_root, p_handle, &from)) return BTA_MSE_CO_FAIL;
    to = msg_folder(p_root, "deleted") + "\\" + name;
  } else {
    // Undeleted messages go to the inbox, whatever folder they came from.
    from = msg_folder(p_root, "deleted") + "\\" + name;
    to = msg_folder(p_root, "inbox") + "\\" + name;
  }
  // One rename: the key file is in one folder or the other, never in both or neither.
  return os::ReplaceFileOnDisk(from, to) ? BTA_MSE_CO_OK : BTA_MSE_CO_FAIL;
}

UINT8 btapp_mse_store_set_read(const char* p_root, const char* p_handle, UINT8 value) {
  std::string path;
  tBTA_MSE_MSG_LIST_ENTRY entry;
  if (p_root == nullptr || !find(p_root, p_handle, &path) || !btapp_mse_read_msg_list_entry(path, &entry))
    return BTA_MSE_CO_FAIL;
  APPL_TRACE_DEBUG("Set status value=%d current read=%d read_mask=%d", value, entry.read,
                   (entry.present_mask & BTA_MA_ML_MASK_READ) != 0);
  entry.read = value == 1;
  entry.present_mask |= BTA_MA_ML_MASK_READ;
  return btapp_mse_write_msg_list_entry(path, &entry) ? BTA_MSE_CO_OK : BTA_MSE_CO_FAIL;
}

UINT8 btapp_mse_store_folder_entry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry) {
  if (first) {
    Listing fresh;
    if (p_folder == nullptr || os::ListFolder(p_folder, &fresh.entries) != os::FsError::kNone) {
      g_listings.erase(sess);
      return BTA_MSE_CO_FAIL;
    }
    g_listings[sess] = std::move(fresh);
  }
  const auto it = g_listings.find(sess);
  if (it == g_listings.end()) return BTA_MSE_CO_FAIL;
  Listing& l = it->second;
  while (l.pos < l.entries.size()) {
    const os::FolderEntry& e = l.entries[l.pos++];
    if (e.name == "." || e.name == ".." || e.name.size() > static_cast<size_t>(BTA_MSE_MAX_NAME_LEN)) continue;
    std::memcpy(p_entry->p_name, e.name.c_str(), e.name.size() + 1);
    p_entry->size = static_cast<UINT32>(e.stat.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : e.stat.size);
    p_entry->mode = static_cast<UINT8>((e.stat.read_only ? BTA_MSE_A_RDONLY : 0) | (e.stat.is_folder ? BTA_MSE_A_DIR : 0));
    return BTA_MSE_CO_OK;
  }
  g_listings.erase(it);
  return BTA_MSE_CO_EODIR;
}

void btapp_mse_co_install() {
  bta_mse_co_funcs.update_inbox = co_update_inbox;
  bta_mse_co_funcs.set_folder = co_set_folder;
  bta_mse_co_funcs.get_folder_entry = co_get_folder_entry;
  bta_mse_co_funcs.get_msg_list_info = co_get_msg_list_info;
  bta_mse_co_funcs.get_msg_list_entry = co_get_msg_list_entry;
  bta_mse_co_funcs.set_msg_delete_status = co_set_msg_delete_status;
  bta_mse_co_funcs.set_msg_read_status = co_set_msg_read_status;
  bta_mse_co_funcs.get_msg = co_get_msg;
  bta_mse_co_funcs.push_msg = co_push_msg;
}
