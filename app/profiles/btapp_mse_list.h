// The message listing of the message store: the key files of a folder that pass the MAP filters,
// newest first, and each entry trimmed to the ParameterMask and SubjectLength asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "bta/obex/bta_mse_co.h"

// "YYYYMMDDTHHMMSS" (anything after is ignored) as seconds of a calendar without time zones or
// daylight saving, so that messages and filter periods compare alike on every machine; 0 for a
// text of another form.
int64_t btapp_mse_time_key(const char* p_text);

// Whether the message passes the filters: message type (a set bit hides the type: SMS_GSM 0x01,
// SMS_CDMA 0x02, EMAIL 0x04, MMS 0x08), period begin and end, read status (1 unread, 2 read),
// priority (1 high, 2 the others), recipient and originator names containing the filter texts.
BOOLEAN btapp_mse_msg_matches(const tBTA_MSE_MSG_LIST_ENTRY& entry, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter);

struct MseListing {
  std::vector<std::string> names;  // key files, newest first (empty when MaxListCount is 0)
  UINT16 count = 0;                // every message that passed
  BOOLEAN new_msg = FALSE;         // any unread message in the folder, passing or not
};
// The folder's listing; 0, or 1 when the folder cannot be read.
UINT8 btapp_mse_store_list(const std::string& folder, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter, MseListing* p_out);

// A session's listing: the information (MessagesListingSize, NewMessage, the server's time) from
// the folder's key files, then its entries one at a time from StartOffset, at most MaxListCount of
// them counted from there, each read from its key file and trimmed. 0, 7 after the last entry (the
// listing is dropped), 1 on a folder or key file that cannot be read.
UINT8 btapp_mse_store_list_info(UINT16 sess, const std::string& folder, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter,
                                tBTA_MSE_MSG_LIST_INFO* p_info);
UINT8 btapp_mse_store_list_entry(UINT16 sess, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter, BOOLEAN first,
                                 tBTA_MSE_MSG_LIST_ENTRY* p_entry);
// Local time as "YYYYMMDDTHHMMSS" followed by "+hhmm" or "-hhmm" (the offset from UTC).
void btapp_mse_local_time_with_offset(char* p_out, size_t size);

// ParameterMask (0 keeps every present field) and SubjectLength applied to an entry read back.
void btapp_mse_trim_entry(tBTA_MSE_MSG_LIST_ENTRY* p_entry, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter);
