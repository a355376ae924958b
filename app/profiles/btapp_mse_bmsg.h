// The messages of the message store as bMessages: a message that a peer fetches is built from the
// bMessage keys of its key file; a message that a peer pushed gets its listing entry from the
// bMessage as parsed.
//
// bMessage keys (found at the start of a line, as every key of a key file):
//   build_bMessage = 1        the file describes a bMessage (else nothing is built)
//   read = N, type = N        read status and message type (1 e-mail, 2 GSM SMS, 4 CDMA SMS, 8 MMS)
//   folder_path = <text>
//   num_origs = N             originator vCards, each five lines: vcard_version = N, vcard_N = <>,
//                             vcard_FN = <>, vcard_TEL = <>, vcard_EMAIL = <>
//   num_env_levels = N        nested envelopes (0 to 3); num_recips_level_1..3 = N with their vCards
//   bbody_PARTID = N, bbody_LANGUAGE = N
//   start_of_utf8_charset = 1 / start_of_native_charset = 1 (then bbody_ENCODING = N on the next
//                             line): the body section of each charset, each followed by
//                             num_body_contents = N and per content num_msg_fragments = N and the
//                             msg_fragment = <text> lines (pieces joined with CR LF)
// read, type, folder_path, num_origs and num_env_levels are mandatory. Values are cut to
// BTAPP_MSE_BMSG_TEXT_LEN characters.
#pragma once

#include <string>

#include "base/bt_types.h"
#include "bta/obex/bta_ma_api.h"

constexpr int BTAPP_MSE_BMSG_TEXT_LEN = 197;

// Builds the bMessage of `key_path` in `charset` into "<folder>\<handle>_utf8.txt" (charset UTF-8)
// or "<folder>\<handle>_native.txt"; the file takes its name only when whole. FALSE, and nothing
// written, when the key file describes no bMessage, misses a mandatory key or a write fails.
BOOLEAN btapp_mse_build_bmsg_file(const std::string& key_path, const std::string& folder, const std::string& handle,
                                  tBTA_MA_CHARSET charset);

// The name of a message's bMessage file in a charset: "<handle>_utf8.txt" or "<handle>_native.txt".
std::string btapp_mse_bmsg_file_name(const std::string& handle, tBTA_MA_CHARSET charset);

// The listing entry of a pushed message: the handle, subject "Pushed Message", the local time, the
// first originator's N as sender name, the addresses of the type (TEL for SMS, EMAIL for e-mail,
// TEL else EMAIL for MMS) of the first originator and of the top envelope's first recipient, the
// type, the size of the body's text, reception complete, no attachment, the read status.
void btapp_mse_pushed_entry(const tBTA_MA_BMSG* p_bmsg, const tBTA_MA_MSG_HANDLE handle,
                            tBTA_MSE_MSG_LIST_ENTRY* p_entry);
