// The phone book access client's API: each call copies its arguments into a message and posts it
// to the BTU task; without a buffer a call does nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_pbc_int.h"

namespace {

// Turns each public call into one zeroed GKI buffer whose header carries the event, filled from
// the arguments and then posted. Strings and addresses are copied before the post, so the caller
// may reuse its own memory once the call returns. Results reach the application through the
// callback given to BTA_PbcEnable, which has to come first because the handler registered here
// ignores the other requests until the module is enabled.
const tBTA_SYS_REG bta_pbc_reg = {bta_pbc_hdl_event, BTA_PbcDisable};

// T must begin with a BT_HDR, since the event is written through a cast to that type. The zero
// fill gives fields the caller leaves alone a defined value, such as the selectors of
// BTA_PbcGetCard.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// N is deduced from the destination array, so a longer text is cut to N - 1 characters and still
// terminated. Null is stored as an empty string.
template <size_t N>
void copy_text(char (&out)[N], const char* p_text) {
  std::snprintf(out, N, "%s", p_text != nullptr ? p_text : "");
}

}  // namespace

void BTA_PbcEnable(tBTA_PBC_CBACK* p_cback, UINT8 app_id, UINT32 local_features) {
  // The lock covers the registration because the calling task need not be the BTU task.
  GKI_lock();
  bta_sys_set_registration(BTA_ID_PBC, &bta_pbc_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_PBC_API_ENABLE>(BTA_PBC_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->app_id = app_id;
  p->local_features = local_features;
  bta_sys_post_msg(p);
}

void BTA_PbcDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_PBC);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_PBC_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_PbcOpen(const BD_ADDR bd_addr, UINT8 sec_mask) {
  auto* p = new_msg<tBTA_PBC_API_OPEN>(BTA_PBC_API_OPEN_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  // The OR lets a caller add bits but not remove the required ones: 0x00 becomes 0x36 and 0x01
  // becomes 0x37.
  p->sec_mask = static_cast<UINT8>(sec_mask | BTA_PBC_SEC_MASK_ALWAYS);
  bta_sys_post_msg(p);
}

void BTA_PbcClose(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_PBC_API_CLOSE_EVT)) bta_sys_post_msg(p);
}

void BTA_PbcAbort(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_PBC_API_ABORT_EVT)) bta_sys_post_msg(p);
}

void BTA_PbcGetPhoneBook(const char* p_local_path, const char* p_remote_name, UINT32 filter_low,
                         UINT32 filter_high, UINT8 format, UINT16 max_list_count, UINT16 list_start_offset,
                         UINT8 reset_missed_calls, UINT32 selector_low, UINT32 selector_high, UINT8 selector_op) {
  auto* p = new_msg<tBTA_PBC_API_GET>(BTA_PBC_API_GETFILE_EVT);
  if (p == nullptr) return;
  copy_text(p->local, p_local_path);
  copy_text(p->remote, p_remote_name);
  p->filter_low = filter_low;
  p->filter_high = filter_high;
  p->format = format;
  p->max_list_count = max_list_count;
  p->list_start_offset = list_start_offset;
  p->reset_missed_calls = reset_missed_calls;
  p->selector_low = selector_low;
  p->selector_high = selector_high;
  p->selector_op = selector_op;
  // BTA_PbcGetCard posts the same event and structure, so this flag is what tells the two requests
  // apart.
  p->is_phonebook = TRUE;
  bta_sys_post_msg(p);
}

void BTA_PbcGetCard(const char* p_local_path, const char* p_remote_name, UINT32 filter_low, UINT32 filter_high,
                    UINT8 format) {
  auto* p = new_msg<tBTA_PBC_API_GET>(BTA_PBC_API_GETFILE_EVT);
  if (p == nullptr) return;
  copy_text(p->local, p_local_path);
  copy_text(p->remote, p_remote_name);
  p->filter_low = filter_low;
  p->filter_high = filter_high;
  p->format = format;
  p->is_phonebook = FALSE;
  bta_sys_post_msg(p);
}

void BTA_PbcListCards(const char* p_folder, UINT8 order, const char* p_value, UINT8 attribute,
                      UINT16 max_list_count, UINT16 list_start_offset, UINT8 reset_missed_calls,
                      UINT32 selector_low, UINT32 selector_high, UINT8 selector_op) {
  auto* p = new_msg<tBTA_PBC_API_LIST>(BTA_PBC_API_LISTDIR_EVT);
  if (p == nullptr) return;
  copy_text(p->folder, p_folder);
  // Tested on the caller's pointer, so null and "" both count as no search value.
  p->has_value = p_value != nullptr && p_value[0] != '\0';
  copy_text(p->value, p_value);
  p->order = order;
  p->attribute = attribute;
  p->max_list_count = max_list_count;
  p->list_start_offset = list_start_offset;
  p->reset_missed_calls = reset_missed_calls;
  p->selector_low = selector_low;
  p->selector_high = selector_high;
  p->selector_op = selector_op;
  bta_sys_post_msg(p);
}

void BTA_PbcChDir(const char* p_folder, UINT8 up) {
  auto* p = new_msg<tBTA_PBC_API_CHDIR>(BTA_PBC_API_CHDIR_EVT);
  if (p == nullptr) return;
  copy_text(p->folder, p_folder);
  p->up = up;
  bta_sys_post_msg(p);
}

void BTA_PbcAuthRsp(const char* p_password, const char* p_userid) {
  auto* p = new_msg<tBTA_PBC_API_AUTHRSP>(BTA_PBC_API_AUTHRSP_EVT);
  if (p == nullptr) return;
  if (p_password != nullptr) {
    // The minimum is taken before the cast to UINT8: a 300-byte password gives 16, while casting
    // first would give 44. The copied bytes have no terminator, so readers must go by key_len.
    p->key_len = static_cast<UINT8>(std::min<size_t>(std::strlen(p_password), BTA_PBC_MAX_PASSWORD_LEN));
    std::memcpy(p->password, p_password, p->key_len);
  }
  if (p_userid != nullptr) {
    p->userid_len = static_cast<UINT8>(std::min<size_t>(std::strlen(p_userid), BTA_PBC_MAX_USERID_LEN));
    std::memcpy(p->userid, p_userid, p->userid_len);
  }
  bta_sys_post_msg(p);
}
