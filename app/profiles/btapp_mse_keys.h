// The key files of the message store: a message's listing entry kept as "key = <text>" and
// "key = number" lines (handle.msg), read and written here, and the handle text of its file names.
//
// A key is found only at the start of a line (after blanks) and followed by a blank or "=", so a
// value holding another key's name never sets that key; lines starting with "#" are comments;
// lines longer than BTAPP_MSE_KEY_LINE_LEN characters are passed over. Text values are cut to the
// field they go into. Files are written in binary mode with "\r\n" line ends, through a temporary
// that takes the final name only when it is whole.
#pragma once

#include <string>

#include "base/bt_types.h"
#include "bta/obex/bta_ma_api.h"

constexpr int BTAPP_MSE_KEY_LINE_LEN = 284;

// The handle as it names files: lowercase hexadecimal without the leading zero bytes, the first
// byte remaining without a leading zero ("%x"), the others with two digits; "" for a zero handle.
std::string btapp_mse_handle_file_text(const tBTA_MA_MSG_HANDLE handle);

// One key of the file's text. Text: between the first "<" and the next ">" of its line, cut to
// `size` - 1 characters. Number: after "=", up to a "#", decimal, 0x hexadecimal or 0 octal.
// Reads a whole key file (at most 64 KiB of it); FALSE when it cannot be read.
BOOLEAN btapp_mse_read_key_file(const std::string& path, std::string* p_content);
// Whether one line (a trailing CR ignored) holds the key, and the text after the key.
BOOLEAN btapp_mse_line_key(const std::string& line, const char* p_key, std::string* p_rest);
// The value of the text after a key, as below.
BOOLEAN btapp_mse_value_text(const std::string& rest, char* p_out, size_t size);
BOOLEAN btapp_mse_value_number(const std::string& rest, long* p_value);

BOOLEAN btapp_mse_key_text(const std::string& content, const char* p_key, char* p_out, size_t size);
BOOLEAN btapp_mse_key_number(const std::string& content, const char* p_key, long* p_value);

// The listing entry of a key file: each key found sets its present bit (the handle none). FALSE
// when the file cannot be read.
BOOLEAN btapp_mse_read_msg_list_entry(const std::string& path, tBTA_MSE_MSG_LIST_ENTRY* p_entry);
// Writes the present fields of the entry (and its handle) as a key file; FALSE when any write
// failed, and then the file is as it was.
BOOLEAN btapp_mse_write_msg_list_entry(const std::string& path, const tBTA_MSE_MSG_LIST_ENTRY* p_entry);
