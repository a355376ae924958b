// The message access file call-outs and the message stores' helpers.
#include "app/profiles/btapp_ma.h"

#include <cstdio>
#include <cstring>

#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_ma_co.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

int btapp_ma_co_open(const char* p_path, int oflags) {
  if (p_path == nullptr) return -1;
  // Only the access mode and the create, exclusive and truncate bits pass; other bits in oflags
  // are dropped.
  const int flags = oflags & (BTA_FS_O_MODE_MASK | BTA_FS_O_CREAT | BTA_FS_O_EXCL | BTA_FS_O_TRUNC);
  os::FsError err = os::FsError::kNone;
  const int fd = os::FileOpen(p_path, flags, &err);
  if (fd < 0) APPL_TRACE_ERROR("file open err=%d", static_cast<int>(os::LastSystemError()));
  return fd;
}

int btapp_ma_co_read(int fd, void* p_buf, UINT32 nbytes) { return os::FileRead(fd, p_buf, nbytes); }
int btapp_ma_co_write(int fd, const void* p_buf, UINT32 nbytes) { return os::FileWrite(fd, p_buf, nbytes); }
int btapp_ma_co_close(int fd) { return os::FileClose(fd) ? 0 : -1; }

// Accepts 1 to 16 hexadecimal digits. "00A1" passes, while "..\a" fails at its first character, so
// no separator or dot can get from a handle into a file path.
bool IsHandleText(const char* p) {
  const size_t len = std::strlen(p);
  if (len == 0 || len > BTA_MA_HANDLE_TEXT_LEN) return false;
  for (size_t i = 0; i < len; ++i) {
    const char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

const char* FirstValue(const tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_PROPERTY prop) {
  return BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(p_vcard, prop));
}

}  // namespace

// Replaces all four call-outs at once, so open, read, write and close work on the same kind of
// descriptor.
void btapp_ma_co_install() {
  bta_ma_co_funcs = {btapp_ma_co_open, btapp_ma_co_read, btapp_ma_co_write, btapp_ma_co_close};
}

BOOLEAN bta_ma_find_msg_file(char* p_path, UINT16 p_path_size, const char* p_root, const char* p_handle) {
  // The order decides which file wins when the same handle exists in several folders: the root
  // comes first and deleted comes last.
  static constexpr const char* kFolders[] = {
      "%s\\%s.msg",
      "%s\\telecom\\%s.msg",
      "%s\\telecom\\msg\\%s.msg",
      "%s\\telecom\\msg\\inbox\\%s.msg",
      "%s\\telecom\\msg\\outbox\\%s.msg",
      "%s\\telecom\\msg\\sent\\%s.msg",
      "%s\\telecom\\msg\\deleted\\%s.msg",
  };
  if (p_path == nullptr || p_path_size == 0 || p_root == nullptr || p_handle == nullptr) return FALSE;
  // Emptied before the handle check, so a refused handle leaves an empty string and not the
  // caller's old contents.
  p_path[0] = 0;
  if (!IsHandleText(p_handle)) {
    APPL_TRACE_ERROR("bta_ma_find_msg_file: not a message handle");
    return FALSE;
  }
  for (const char* p_format : kFolders) {
    const int n = std::snprintf(p_path, p_path_size, p_format, p_root, p_handle);
    // A path that does not fit ends the whole search, so a cut name is never looked up. The line
    // after the loop then clears the partial text.
    if (n < 0 || n >= p_path_size) break;
    if (os::PathAccess(p_path, BTA_FS_ACC_READ) == os::FsError::kNone) return TRUE;
  }
  p_path[0] = 0;
  return FALSE;
}

// Counts bytes, not characters, over each message of each content part. Two texts of 10 and 5
// bytes give 15; a message without text adds nothing.
UINT32 bta_ma_get_body_text_length(const tBTA_MA_BMSG_BODY* p_body) {
  UINT32 total = 0;
  for (const tBTA_MA_BMSG_CONTENT* p_content = BTA_MaBmsgGetContentFromBody(p_body); p_content != nullptr;
       p_content = p_content->p_next) {
    for (const tBTA_MA_BMSG_MESSAGE* p_msg = p_content->p_message; p_msg != nullptr; p_msg = p_msg->p_next) {
      if (p_msg->p_text != nullptr) total += static_cast<UINT32>(std::strlen(p_msg->p_text));
    }
  }
  APPL_TRACE_DEBUG("bta_ma_get_body_length len=%d", static_cast<int>(total));
  return total;
}

tBTA_MA_BMSG_BODY* bta_ma_find_body(const tBTA_MA_BMSG_ENVELOPE* p_env) {
  // Goes from the outer envelope inwards, so an outer body is preferred to a nested one.
  for (; p_env != nullptr; p_env = p_env->p_next_env)
    if (p_env->p_body != nullptr) return p_env->p_body;
  return nullptr;
}

BOOLEAN bta_ma_is_body_utf8(const tBTA_MA_BMSG* p_bmsg) {
  // A bMessage without a body counts as not UTF-8.
  const tBTA_MA_BMSG_BODY* p_body = bta_ma_find_body(BTA_MaBmsgGetEnv(p_bmsg));
  return p_body != nullptr && p_body->charset == BTA_MA_CHARSET_UTF_8 ? TRUE : FALSE;
}

const char* bta_ma_get_vcard_addr(tBTA_MA_MSG_TYPE msg_type, const tBTA_MA_BMSG_VCARD* p_vcard) {
  switch (msg_type) {
    case BTA_MA_MSG_TYPE_SMS_GSM:
    case BTA_MA_MSG_TYPE_SMS_CDMA:
      return FirstValue(p_vcard, BTA_MA_VCARD_PROP_TEL);
    case BTA_MA_MSG_TYPE_EMAIL:
      return FirstValue(p_vcard, BTA_MA_VCARD_PROP_EMAIL);
    case BTA_MA_MSG_TYPE_MMS: {
      const char* p_tel = FirstValue(p_vcard, BTA_MA_VCARD_PROP_TEL);
      // The telephone number wins when a vCard has both; the e-mail address is used only when
      // there is no number.
      return p_tel != nullptr ? p_tel : FirstValue(p_vcard, BTA_MA_VCARD_PROP_EMAIL);
    }
    default:
      return nullptr;
  }
}
