// Event reports described by small files (test_files\mse\tst_notif\<MsgType>_<NotifType>.txt):
// the name gives the message type ("Gsms", "Csms", "Alder", "Birch") and the event ("New_Msg",
// "Deliv_Succ", "Send_Succ", "Deliv_Fail", "Send_Fail", "Mem_Full", "Mem_Available", "Msg_Del",
// "Msg_Shift", "Read_Sts_Chg"); the keys NOTIF_TYPE and MSG_TYPE, when present, must agree with
// it; HANDLE, FOLDER, OLD_FOLDER, DATETIME, SUBJECT, SENDER_NAME and PRIORITY fill the report.
#pragma once

#include <string>

#include "base/bt_types.h"
#include "bta/obex/bta_mse_api.h"

enum class MseNotifFile {
  kOk,
  kNotOpened,     // the file cannot be read
  kBadName,       // not "<MsgType>_<NotifType>.txt"
  kBadNotifType,  // the event text is not in the table, or NOTIF_TYPE does not match it
  kBadMsgType,    // MSG_TYPE does not match the message-type text
  kBadHandle,     // HANDLE missing or not 1-16 hexadecimal digits
  kNoMessage,     // a NewMessage for a handle whose key file is not in the instance's inbox
};

// Reads the report file into `p_notif` (every peer, none left out); the instance is the one whose
// tree holds the message type (Gsms 0, Alder 1, Csms 2, Birch 3; others 0). Nothing is sent.
MseNotifFile btapp_mse_read_notif_report_file(const std::string& path, tBTA_MSE_ENH_NOTIF* p_notif);
// Reads the file and, when it is sound, sends the report (BTA_MseSendEnhNotif).
MseNotifFile btapp_mse_send_notif_report_file(const std::string& path);
