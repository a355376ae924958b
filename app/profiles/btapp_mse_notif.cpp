// Event reports described by small files.
#include "app/profiles/btapp_mse_notif.h"

#include <cstdio>
#include <cstring>

#include "app/profiles/btapp_mse_keys.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

constexpr size_t kMaxReportFile = 16 * 1024;

struct NotifType {
  const char* text;
  tBTA_MA_EVT_TYPE code;
};
const NotifType kNotifTypes[] = {
    {"New_Msg", BTA_MA_EVT_NEW_MSG},           {"Deliv_Succ", BTA_MA_EVT_DELIVERY_SUCCESS},
    {"Send_Succ", BTA_MA_EVT_SENDING_SUCCESS}, {"Deliv_Fail", BTA_MA_EVT_DELIVERY_FAILURE},
    {"Send_Fail", BTA_MA_EVT_SENDING_FAILURE}, {"Mem_Full", BTA_MA_EVT_MEMORY_FULL},
    {"Mem_Available", BTA_MA_EVT_MEMORY_AVAILABLE}, {"Msg_Del", BTA_MA_EVT_MSG_DELETED},
    {"Msg_Shift", BTA_MA_EVT_MSG_SHIFT},       {"Read_Sts_Chg", BTA_MA_EVT_READ_STATUS_CHANGED},
};

struct MsgType {
  const char* text;
  tBTA_MA_MSG_TYPE value;
  UINT8 mas_inst_id;  // its tree: test_files\mse\mas_<id + 1>
};
const MsgType kMsgTypes[] = {
    {"Gsms", BTA_MA_MSG_TYPE_SMS_GSM, 0},
    {"Alder", BTA_MA_MSG_TYPE_EMAIL, 1},
    {"Csms", BTA_MA_MSG_TYPE_SMS_CDMA, 2},
    {"Birch", BTA_MA_MSG_TYPE_EMAIL, 3},
};

bool read_all(const std::string& path, std::string* p_out) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return false;
  char buf[1024];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && p_out->size() < kMaxReportFile) p_out->append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool is_hex_handle(const char* p) {
  const size_t n = std::strlen(p);
  if (n == 0 || n > BTA_MA_HANDLE_TEXT_LEN) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::strchr("0123456789abcdefABCDEF", p[i]) == nullptr) return false;
  return true;
}

}  // namespace

MseNotifFile btapp_mse_read_notif_report_file(const std::string& path, tBTA_MSE_ENH_NOTIF* p_notif) {
  std::memset(p_notif, 0, sizeof *p_notif);
  std::string content;
  if (!read_all(path, &content)) {
    APPL_TRACE_DEBUG("Could not open notification report file");
    return MseNotifFile::kNotOpened;
  }
  const size_t slash = path.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t under = file.find('_');
  if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".txt") != 0 || under == std::string::npos) {
    APPL_TRACE_DEBUG("File format not valid");
    return MseNotifFile::kBadName;
  }
  const std::string msg_part = file.substr(0, under);
  const std::string notif_part = file.substr(under + 1, file.size() - 4 - under - 1);
  const NotifType* p_nt = nullptr;
  for (const NotifType& t : kNotifTypes)
    if (notif_part == t.text) p_nt = &t;
  long v = 0;
  if (p_nt == nullptr || (btapp_mse_key_number(content, "NOTIF_TYPE", &v) && v != p_nt->code)) {
    APPL_TRACE_DEBUG("Error with notification type");
    return MseNotifFile::kBadNotifType;
  }
  p_notif->evt_type = p_nt->code;
  const MsgType* p_mt = nullptr;
  for (const MsgType& t : kMsgTypes)
    if (msg_part == t.text) p_mt = &t;
  if (btapp_mse_key_number(content, "MSG_TYPE", &v) && (p_mt == nullptr || v != p_mt->value)) {
    APPL_TRACE_DEBUG("Error with message type");
    return MseNotifFile::kBadMsgType;
  }
  if (p_mt != nullptr) {
    p_notif->msg_type = p_mt->value;
    p_notif->mas_inst_id = p_mt->mas_inst_id;
  }
  char handle[BTA_MA_HANDLE_TEXT_LEN + 2] = {};
  if (!btapp_mse_key_text(content, "HANDLE", handle, sizeof handle) || !is_hex_handle(handle))
    return MseNotifFile::kBadHandle;
  bta_mse_convert_hex_str_to_64bit_handle(handle, p_notif->handle);
  if (p_nt->code == BTA_MA_EVT_NEW_MSG && p_mt != nullptr) {
    std::string program = btui_cfg.root_path;
    while (!program.empty() && (program.back() == '\\' || program.back() == '/')) program.pop_back();
    const std::string msg = program + "\\test_files\\mse\\mas_" + std::to_string(p_mt->mas_inst_id + 1) +
                            "\\telecom\\msg\\inbox\\" + btapp_mse_handle_file_text(p_notif->handle) + ".msg";
    if (os::PathAccess(msg, 4) != os::FsError::kNone) {
      APPL_TRACE_DEBUG("There is no such file in specified diretory");
      return MseNotifFile::kNoMessage;
    }
  }
  btapp_mse_key_text(content, "FOLDER", p_notif->folder, sizeof p_notif->folder);
  btapp_mse_key_text(content, "OLD_FOLDER", p_notif->old_folder, sizeof p_notif->old_folder);
  btapp_mse_key_text(content, "DATETIME", p_notif->datetime, sizeof p_notif->datetime);
  btapp_mse_key_text(content, "SUBJECT", p_notif->subject, sizeof p_notif->subject);
  btapp_mse_key_text(content, "SENDER_NAME", p_notif->sender_name, sizeof p_notif->sender_name);
  btapp_mse_key_text(content, "PRIORITY", p_notif->priority, sizeof p_notif->priority);
  return MseNotifFile::kOk;
}

MseNotifFile btapp_mse_send_notif_report_file(const std::string& path) {
  tBTA_MSE_ENH_NOTIF notif;
  const MseNotifFile result = btapp_mse_read_notif_report_file(path, &notif);
  if (result == MseNotifFile::kOk) BTA_MseSendEnhNotif(&notif);
  return result;
}
