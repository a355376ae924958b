// The folder-listing, message-listing and event-report texts of the message access server. Every
// attribute value is escaped: a subject or name pushed by one peer must not add attributes or
// elements to what another peer reads.
#include <cstring>

#include "bta/obex/bta_ma_api.h"
#include "bta/sys/bta_sys.h"

namespace {

// Treats a null pointer and a zero-length text alike, so the event report can leave an attribute
// out in both cases.
bool Empty(const char* p) { return p == nullptr || p[0] == 0; }

// `"` `name` ` = "` and the escaped value: one attribute after the previous one's value.
void Attr(tBTA_MA_STREAM* s, const char* p_name, const char* p_value) {
  // The previous value's closing quote is written here, and this value's own quote stays open for
  // whatever is written next. So an element must already have an open value when this is called,
  // and its closing text must begin with a quote. After handle = "12 a subject of Hi gives handle
  // = "12" subject = "Hi.
  bta_ma_stream_str(s, "\" ");
  bta_ma_stream_str(s, p_name);
  bta_ma_stream_str(s, " = \"");
  bta_ma_stream_escaped(s, p_value);
}

// The empty value leaves the new quotes open, so the digits written next land inside them: a size
// of 42 ends the text with size = "42.
void AttrValue(tBTA_MA_STREAM* s, const char* p_name, UINT32 value) {
  Attr(s, p_name, "");
  bta_ma_stream_value(s, value);
}

void AttrYesNo(tBTA_MA_STREAM* s, const char* p_name, BOOLEAN flag) { Attr(s, p_name, flag ? "yes" : "no"); }

// A name the tables do not have: the whole text must not be sent.
BOOLEAN NoName(tBTA_MA_STREAM* s, const char* p_what, int value) {
  APPL_TRACE_ERROR("bta_ma: no %s name for %d", p_what, value);
  // The failed status is what stops the text: stream writes are refused from here on, and
  // bta_ma_stream_ok stays false although part of the element may already be written.
  if (s != nullptr) s->status = BTA_MA_STATUS_FAIL;
  return FALSE;
}

}  // namespace

// The results of the single writes are ignored on purpose: a failure stays in the stream's status,
// so the one check at the end covers them all. Entries and then the end text must follow.
BOOLEAN bta_ma_stream_folder_list_head(tBTA_MA_STREAM* p_stream, BOOLEAN is_root) {
  bta_ma_stream_str(p_stream,
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
                    "<folder-listing version=\"1.0\">\n");
  if (!is_root) bta_ma_stream_str(p_stream, " <parent-folder/>\n");
  return bta_ma_stream_ok(p_stream);
}

BOOLEAN bta_ma_stream_folder_list_entry(tBTA_MA_STREAM* p_stream, const char* p_name) {
  bta_ma_stream_str(p_stream, " <folder name=\"");
  bta_ma_stream_escaped(p_stream, p_name);
  bta_ma_stream_str(p_stream, "\"/>\n");
  return bta_ma_stream_ok(p_stream);
}

// Returns FALSE when an earlier write to the stream failed too, because a failed stream refuses
// this one.
BOOLEAN bta_ma_stream_folder_list_end(tBTA_MA_STREAM* p_stream) {
  return bta_ma_stream_str(p_stream, "</folder-listing>");
}

BOOLEAN bta_ma_stream_msg_list_head(tBTA_MA_STREAM* p_stream) {
  return bta_ma_stream_str(p_stream, "<MAP-msg-listing version=\"1.0\">\n");
}

// Writes the handle unconditionally and every other attribute only when its bit is set in
// present_mask.
BOOLEAN bta_ma_stream_msg_list_entry(tBTA_MA_STREAM* p_stream, const tBTA_MSE_MSG_LIST_ENTRY* p_entry) {
  if (p_stream == nullptr || p_entry == nullptr) return FALSE;
  const UINT32 mask = p_entry->present_mask;
  tBTA_MA_STREAM* s = p_stream;
  bta_ma_stream_str(s, "<msg handle = \"");
  bta_ma_stream_handle(s, p_entry->handle);
  struct Text {
    UINT32 bit;
    const char* name;
    const char* value;
  };
  // The order of this table is the order of the attributes in the output; a new text attribute
  // needs only a row here.
  const Text texts[] = {
      {BTA_MA_ML_MASK_SUBJECT, "subject", p_entry->subject},
      {BTA_MA_ML_MASK_DATETIME, "datetime", p_entry->date_time},
      {BTA_MA_ML_MASK_SENDER_NAME, "sender_name", p_entry->sender_name},
      {BTA_MA_ML_MASK_SENDER_ADDRESSING, "sender_addressing", p_entry->sender_addressing},
      {BTA_MA_ML_MASK_REPLYTO_ADDRESSING, "replyto_addressing", p_entry->replyto_addressing},
      {BTA_MA_ML_MASK_RECIPIENT_NAME, "recipient_name", p_entry->recipient_name},
      {BTA_MA_ML_MASK_RECIPIENT_ADDRESSING, "recipient_addressing", p_entry->recipient_addressing},
  };
  for (const Text& t : texts) {
    if (!(mask & t.bit)) continue;
    // The store's fields are fixed arrays: a text without its terminator ends with the array.
    char value[BTA_MA_ML_TEXT_LEN + 1];
    std::strncpy(value, t.value, BTA_MA_ML_TEXT_LEN);
    // strncpy writes no terminator when the source fills the whole limit, so the extra byte is set
    // by hand.
    value[BTA_MA_ML_TEXT_LEN] = 0;
    Attr(s, t.name, value);
  }
  if (mask & BTA_MA_ML_MASK_TYPE) {
    const char* p_type = bta_ma_msg_typ_to_string(p_entry->type);
    // Leaves the element half written; the failed status set by NoName is what tells the caller to
    // drop the text.
    if (p_type == nullptr) return NoName(s, "message type", p_entry->type);
    Attr(s, "type", p_type);
  }
  if (mask & BTA_MA_ML_MASK_SIZE) AttrValue(s, "size", p_entry->size);
  if (mask & BTA_MA_ML_MASK_TEXT) AttrYesNo(s, "text", p_entry->text);
  if (mask & BTA_MA_ML_MASK_RECEPTION_STATUS) {
    const char* p_status = bta_ma_rcv_status_to_string(p_entry->reception_status);
    if (p_status == nullptr) return NoName(s, "reception status", p_entry->reception_status);
    Attr(s, "reception_status", p_status);
  }
  if (mask & BTA_MA_ML_MASK_ATTACHMENT_SIZE) AttrValue(s, "attachment_size", p_entry->attachment_size);
  if (mask & BTA_MA_ML_MASK_PRIORITY) AttrYesNo(s, "priority", p_entry->priority);
  if (mask & BTA_MA_ML_MASK_READ) AttrYesNo(s, "read", p_entry->read);
  if (mask & BTA_MA_ML_MASK_SENT) AttrYesNo(s, "sent", p_entry->sent);
  if (mask & BTA_MA_ML_MASK_PROTECTED) AttrYesNo(s, "protected", p_entry->is_protected);
  // The leading quote closes whichever value came last. The handle opens one in any case, so this
  // holds even for a mask of 0.
  bta_ma_stream_str(s, "\"/> ");
  return bta_ma_stream_ok(s);
}

BOOLEAN bta_ma_stream_msg_list_end(tBTA_MA_STREAM* p_stream) {
  return bta_ma_stream_str(p_stream, "</MAP-msg-listing>");
}

BOOLEAN bta_ma_stream_evt_report(tBTA_MA_STREAM* p_stream, const tBTA_MA_EVT_REPORT* p_report, BOOLEAN v11) {
  if (p_stream == nullptr || p_report == nullptr) return FALSE;
  tBTA_MA_STREAM* s = p_stream;
  const char* p_evt = bta_ma_evt_typ_to_string(p_report->evt_type);
  // Checked before the first write, so an unknown event adds nothing to the stream.
  if (p_evt == nullptr) return NoName(s, "event type", p_report->evt_type);
  bta_ma_stream_str(s, v11 ? "<MAP-event-report version=\"1.1\">\n<event type = \""
                           : "<MAP-event-report version=\"1.0\">\n<event type = \"");
  bta_ma_stream_str(s, p_evt);
  // The two memory events concern no single message, so they carry neither handle, folders nor
  // message type.
  if (p_report->evt_type != BTA_MA_EVT_MEMORY_FULL && p_report->evt_type != BTA_MA_EVT_MEMORY_AVAILABLE) {
    bta_ma_stream_str(s, "\" handle = \"");
    bta_ma_stream_handle(s, p_report->handle);
    if (!Empty(p_report->p_folder)) Attr(s, "folder", p_report->p_folder);
    // Only a shift from one folder to another has an old folder to report.
    if (p_report->evt_type == BTA_MA_EVT_MSG_SHIFT && !Empty(p_report->p_old_folder))
      Attr(s, "old_folder", p_report->p_old_folder);
    const char* p_type = bta_ma_msg_typ_to_string(p_report->msg_type);
    if (p_type == nullptr) return NoName(s, "message type", p_report->msg_type);
    Attr(s, "msg_type", p_type);
  }
  // The extra attributes exist only in the 1.1 form. Here priority is a ready text, not a flag as
  // in the message listing, and empty ones are left out.
  if (v11) {
    const struct {
      const char* name;
      const char* value;
    } extended[] = {{"datetime", p_report->p_datetime},
                    {"subject", p_report->p_subject},
                    {"sender_name", p_report->p_sender_name},
                    {"priority", p_report->p_priority}};
    for (const auto& e : extended)
      if (!Empty(e.value)) Attr(s, e.name, e.value);
  }
  // Starts with the quote that closes the last open value, be it the event type or a later
  // attribute.
  bta_ma_stream_str(s, "\" />\n</MAP-event-report>");
  return bta_ma_stream_ok(s);
}
