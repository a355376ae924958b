// The message access file call-outs (bta/obex/bta_ma_co.h) on the platform's files, and the small
// functions that the message stores use to look into bMessages and find message files.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_ma_api.h"

// Puts the file call-outs into bta_ma_co_funcs.
void btapp_ma_co_install();

// The first of root\H.msg, root\telecom\H.msg, root\telecom\msg\H.msg and the inbox, outbox, sent
// and deleted folders below it that exists and can be read, into p_path (p_path_size bytes with
// its NUL). FALSE when none exists, when a path does not fit, and for a handle text that is not 1
// to 16 hexadecimal digits (a handle from a peer never names a file elsewhere).
BOOLEAN bta_ma_find_msg_file(char* p_path, UINT16 p_path_size, const char* p_root, const char* p_handle);

// All message text of the body's content parts, without the BEGIN and END lines.
UINT32 bta_ma_get_body_text_length(const tBTA_MA_BMSG_BODY* p_body);
// The envelope's body, or the first one found in its nested envelopes; null when none.
tBTA_MA_BMSG_BODY* bta_ma_find_body(const tBTA_MA_BMSG_ENVELOPE* p_env);
// Whether the first body of the bMessage's envelopes is UTF-8.
BOOLEAN bta_ma_is_body_utf8(const tBTA_MA_BMSG* p_bmsg);
// The vCard's address for the message type: TEL for SMS, EMAIL for e-mail, TEL else EMAIL for MMS.
const char* bta_ma_get_vcard_addr(tBTA_MA_MSG_TYPE msg_type, const tBTA_MA_BMSG_VCARD* p_vcard);
