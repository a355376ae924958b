// Texts of the message access listing and report writers, for the exact-text tests and the
// independent XML checks.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bta/obex/bta_ma_api.h"

namespace maobj {

// What the writer calls put into a memory stream of `size` bytes; `ok` gets the last result.
inline std::string Stream(const std::function<BOOLEAN(tBTA_MA_STREAM*)>& write, bool* ok = nullptr,
                          UINT16 size = 8000) {
  // The vector starts zero-filled and is freed on return, so the text is copied out first. Its
  // length comes from the stream's used size, not from a terminator. Whatever was written is
  // returned even when the last call fails, so a test of failure must look at `ok`.
  std::vector<UINT8> buf(size);
  tBTA_MA_STREAM s;
  BTA_MaInitMemStream(&s, buf.data(), size);
  const BOOLEAN result = write(&s);
  if (ok != nullptr) *ok = result != FALSE;
  return std::string(reinterpret_cast<char*>(buf.data()), bta_ma_stream_used_size(&s));
}

inline tBTA_MSE_MSG_LIST_ENTRY Entry(UINT32 mask) {
  tBTA_MSE_MSG_LIST_ENTRY e;
  // Zeroing leaves each string field empty and each number 0, so a test sets just the fields that
  // it marks in `mask`.
  std::memset(&e, 0, sizeof(e));
  e.present_mask = mask;
  e.handle[6] = 0x01;
  e.handle[7] = 0x05;
  return e;
}

// An entry with every field present; the subject holds every markup character.
inline tBTA_MSE_MSG_LIST_ENTRY FullEntry() {
  // 0xFFFF sets the low 16 bits of the present mask and leaves the upper half of the UINT32 clear.
  // The copies below have no bound, so a longer sample text must still fit its array in the entry.
  tBTA_MSE_MSG_LIST_ENTRY e = Entry(0xFFFF);
  std::strcpy(e.subject, "Say \"hi\" & <b>'bye'</b>");
  std::strcpy(e.date_time, "20261216T235959");
  std::strcpy(e.sender_name, "Ann");
  std::strcpy(e.sender_addressing, "+4912345");
  std::strcpy(e.replyto_addressing, "ann@example.org");
  std::strcpy(e.recipient_name, "Jo");
  std::strcpy(e.recipient_addressing, "+4967890");
  e.type = BTA_MA_MSG_TYPE_SMS_GSM;
  e.size = 120;
  e.text = TRUE;
  e.reception_status = BTA_MA_RCV_STATUS_FRACTIONED;
  e.attachment_size = 7;
  e.read = TRUE;
  return e;
}

// Head, entries and end share one stream and must run in this order. An empty vector gives the
// head followed directly by the end.
inline std::string MsgListing(const std::vector<tBTA_MSE_MSG_LIST_ENTRY>& entries) {
  return Stream([&](tBTA_MA_STREAM* s) {
    bta_ma_stream_msg_list_head(s);
    for (const auto& e : entries) bta_ma_stream_msg_list_entry(s, &e);
    return bta_ma_stream_msg_list_end(s);
  });
}

inline std::string FolderListing(BOOLEAN is_root, const std::vector<const char*>& names) {
  return Stream([&](tBTA_MA_STREAM* s) {
    bta_ma_stream_folder_list_head(s, is_root);
    for (const char* n : names) bta_ma_stream_folder_list_entry(s, n);
    return bta_ma_stream_folder_list_end(s);
  });
}

// The text fields are pointers to string literals, which live as long as the program, so the
// report can be returned by value. A test that replaces one must keep its own string alive until
// EvtReport has run.
inline tBTA_MA_EVT_REPORT Report(tBTA_MA_EVT_TYPE type) {
  tBTA_MA_EVT_REPORT r{};
  r.evt_type = type;
  r.handle[7] = 0x2a;
  r.p_folder = "telecom/msg/inbox";
  r.p_old_folder = "telecom/msg/outbox";
  r.msg_type = BTA_MA_MSG_TYPE_EMAIL;
  r.p_datetime = "20261216T101010";
  r.p_subject = "a \"b\" & <c>";
  r.p_sender_name = "O'Neil";
  r.p_priority = "yes";
  return r;
}

// The stream has the report buffer's size instead of the default 8000 bytes, so `ok` tells whether
// the writer succeeded within that limit.
inline std::string EvtReport(const tBTA_MA_EVT_REPORT& r, BOOLEAN v11, bool* ok = nullptr) {
  return Stream([&](tBTA_MA_STREAM* s) { return bta_ma_stream_evt_report(s, &r, v11); }, ok,
                BTA_MA_EVT_REPORT_BUF_SIZE);
}

}  // namespace maobj
