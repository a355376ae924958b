// The key files of the message store.
#include "app/profiles/btapp_mse_keys.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

// Reads and writes key files, the line-based text that holds a message's listing entry. A lookup
// goes in two steps: btapp_mse_line_key decides whether a line holds the key and hands back the
// text after it, then a value function takes the text between angle brackets or the number after
// "=". Reading an entry runs such lookups over the whole content and records what it found in
// present_mask; writing an entry goes by the same mask. One table of text fields serves both
// directions, which keeps their key names and field sizes in step.
constexpr size_t kMaxKeyFile = 64 * 1024;

// The rest of the key's first line (after the key), or false.
bool find_key(const std::string& content, const char* p_key, std::string* p_rest) {
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(at, end - at);
    at = end + 1;
    // The first line with the key settles it: if its value cannot be parsed, the callers fail and
    // do not look at a later line with the same key.
    if (btapp_mse_line_key(line, p_key, p_rest)) return true;
  }
  return false;
}

}  // namespace

// Traced with the key "type": in "  type = 4" plus CR the CR is dropped, the key is found at index
// 2, and the rest is " = 4". p_rest is written only on TRUE.
BOOLEAN btapp_mse_line_key(const std::string& text, const char* p_key, std::string* p_rest) {
  std::string line = text;
  // Done before the length test, so the CR does not count towards the limit.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > static_cast<size_t>(BTAPP_MSE_KEY_LINE_LEN)) return FALSE;
  const size_t k = line.find_first_not_of(" \t");
  if (k == std::string::npos || line[k] == '#') return FALSE;
  const size_t key_len = std::strlen(p_key);
  if (line.compare(k, key_len, p_key) != 0) return FALSE;
  const size_t after = k + key_len;
  // Keeps a key from matching a longer one that begins alike: "read" must not be found in
  // "read_status = 1". A line that ends right after the key matches, with an empty rest.
  if (after < line.size() && line[after] != ' ' && line[after] != '\t' && line[after] != '=') return FALSE;
  *p_rest = line.substr(after);
  return TRUE;
}

BOOLEAN btapp_mse_read_key_file(const std::string& path, std::string* p_content) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return false;
  p_content->clear();
  // The chunk is read before the size is tested, so once 64 full chunks of 1024 bytes are held,
  // one more may be read and is dropped. Reaching the cap is not an error; the keys beyond it are
  // just not found.
  char buf[1024];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && p_content->size() < kMaxKeyFile) p_content->append(buf, n);
  // Asked before the close, after which the stream may no longer be used. It tells a read error
  // from the end of the file.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok ? TRUE : FALSE;
}

namespace {

void text_line(std::string* p_out, const char* p_key, const char* p_value) {
  *p_out += std::string(p_key) + " = <" + p_value + ">\r\n";
}

void number_line(std::string* p_out, const char* p_key, unsigned long value) {
  *p_out += std::string(p_key) + " = " + std::to_string(value) + "\r\n";
}

// One text field of the entry: its key, its present bit, and where its buffer lies in the struct
// and how large it is. Reader and writer reach the field by this offset.
struct TextKey {
  const char* key;
  UINT32 bit;
  size_t offset;
  size_t size;
};
// sizeof gives the room for the text only while the member is a char array; a pointer member would
// yield the pointer's size.
#define TEXT_KEY(k, bit, field) \
  TextKey { k, bit, offsetof(tBTA_MSE_MSG_LIST_ENTRY, field), sizeof(tBTA_MSE_MSG_LIST_ENTRY::field) }
// The order of the rows is the order of the lines written. A new text field needs just a row here
// to be both read and written.
const TextKey kTextKeys[] = {
    TEXT_KEY("subject", BTA_MA_ML_MASK_SUBJECT, subject),
    TEXT_KEY("datetime", BTA_MA_ML_MASK_DATETIME, date_time),
    TEXT_KEY("sender_name", BTA_MA_ML_MASK_SENDER_NAME, sender_name),
    TEXT_KEY("sender_addressing", BTA_MA_ML_MASK_SENDER_ADDRESSING, sender_addressing),
    TEXT_KEY("replyto_addressing", BTA_MA_ML_MASK_REPLYTO_ADDRESSING, replyto_addressing),
    TEXT_KEY("recipient_name", BTA_MA_ML_MASK_RECIPIENT_NAME, recipient_name),
    TEXT_KEY("recipient_addressing", BTA_MA_ML_MASK_RECIPIENT_ADDRESSING, recipient_addressing),
};
#undef TEXT_KEY

}  // namespace

std::string btapp_mse_handle_file_text(const tBTA_MA_MSG_HANDLE handle) {
  std::string out;
  char buf[3];
  for (int i = 0; i < BTA_MA_HANDLE_SIZE; ++i) {
    // Skips zero bytes only while nothing was written; later ones count. The trailing bytes 01 00
    // 0a give "1", "00" and "0a", so "1000a".
    if (out.empty() && handle[i] == 0) continue;
    std::snprintf(buf, sizeof buf, out.empty() ? "%x" : "%02x", handle[i]);
    out += buf;
  }
  return out;
}

BOOLEAN btapp_mse_value_text(const std::string& rest, char* p_out, size_t size) {
  // size - 1 below would wrap around for 0.
  if (size == 0) return FALSE;
  const size_t open = rest.find('<');
  if (open == std::string::npos) return FALSE;
  // The value ends at the first ">" after the opening bracket, so a value cannot contain one. "<>"
  // gives an empty text and still counts as found.
  const size_t close = rest.find('>', open + 1);
  if (close == std::string::npos) return FALSE;
  std::string value = rest.substr(open + 1, close - open - 1);
  // Cut to leave room for the NUL, which the copy below includes: "Lunch" into a size of 4 becomes
  // "Lun".
  if (value.size() > size - 1) value.resize(size - 1);
  std::memcpy(p_out, value.c_str(), value.size() + 1);
  return TRUE;
}

BOOLEAN btapp_mse_value_number(const std::string& text, long* p_value) {
  std::string rest = text;
  const size_t hash = rest.find('#');
  // The comment goes first, so that an "=" inside it is not taken for the one before the value.
  if (hash != std::string::npos) rest.resize(hash);
  const size_t eq = rest.find('=');
  if (eq == std::string::npos) return FALSE;
  const std::string number = rest.substr(eq + 1);
  char* p_end = nullptr;
  // Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Text after the digits is
  // ignored, and a number out of range comes back as the limit of long.
  const long v = std::strtol(number.c_str(), &p_end, 0);
  if (p_end == number.c_str()) return FALSE;
  *p_value = v;
  return TRUE;
}

BOOLEAN btapp_mse_key_text(const std::string& content, const char* p_key, char* p_out, size_t size) {
  std::string rest;
  return find_key(content, p_key, &rest) && btapp_mse_value_text(rest, p_out, size);
}

BOOLEAN btapp_mse_key_number(const std::string& content, const char* p_key, long* p_value) {
  std::string rest;
  return find_key(content, p_key, &rest) && btapp_mse_value_number(rest, p_value);
}

// The file is read before the entry is cleared, so on FALSE the caller's entry is unchanged. A
// readable file without any known key gives TRUE and an empty entry.
BOOLEAN btapp_mse_read_msg_list_entry(const std::string& path, tBTA_MSE_MSG_LIST_ENTRY* p_entry) {
  std::string content;
  if (!btapp_mse_read_key_file(path, &content)) {
    APPL_TRACE_DEBUG("btui_platform_mse_read_msg_list_entry open FAILED ");
    return FALSE;
  }
  std::memset(p_entry, 0, sizeof *p_entry);
  char handle[BTA_MA_HANDLE_TEXT_LEN + 1];
  // Without a handle key the handle stays all zero, and no present bit reports it.
  if (btapp_mse_key_text(content, "handle", handle, sizeof handle))
    bta_mse_convert_hex_str_to_64bit_handle(handle, p_entry->handle);
  for (const TextKey& k : kTextKeys)
    if (btapp_mse_key_text(content, k.key, reinterpret_cast<char*>(p_entry) + k.offset, k.size))
      p_entry->present_mask |= k.bit;
  long v = 0;
  if (btapp_mse_key_number(content, "type", &v)) {
    p_entry->type = static_cast<tBTA_MA_MSG_TYPE>(v);
    p_entry->present_mask |= BTA_MA_ML_MASK_TYPE;
  }
  if (btapp_mse_key_number(content, "size", &v)) {
    p_entry->size = static_cast<UINT32>(v);
    p_entry->present_mask |= BTA_MA_ML_MASK_SIZE;
  }
  if (btapp_mse_key_number(content, "text", &v)) {
    p_entry->text = v != 0;
    p_entry->present_mask |= BTA_MA_ML_MASK_TEXT;
  }
  if (btapp_mse_key_number(content, "reception_status", &v)) {
    p_entry->reception_status = static_cast<UINT8>(v);
    p_entry->present_mask |= BTA_MA_ML_MASK_RECEPTION_STATUS;
  }
  if (btapp_mse_key_number(content, "attachment_size", &v)) {
    p_entry->attachment_size = static_cast<UINT32>(v);
    p_entry->present_mask |= BTA_MA_ML_MASK_ATTACHMENT_SIZE;
  }
  const struct {
    const char* key;
    UINT32 bit;
    BOOLEAN* p_flag;
  } flags[] = {{"priority", BTA_MA_ML_MASK_PRIORITY, &p_entry->priority},
               {"read", BTA_MA_ML_MASK_READ, &p_entry->read},
               {"sent", BTA_MA_ML_MASK_SENT, &p_entry->sent},
               {"protected", BTA_MA_ML_MASK_PROTECTED, &p_entry->is_protected}};
  for (const auto& f : flags) {
    // An absent key leaves its flag false with the bit clear, while "read = 0" leaves it false
    // with the bit set.
    if (!btapp_mse_key_number(content, f.key, &v)) continue;
    *f.p_flag = v != 0;
    p_entry->present_mask |= f.bit;
  }
  return TRUE;
}

BOOLEAN btapp_mse_write_msg_list_entry(const std::string& path, const tBTA_MSE_MSG_LIST_ENTRY* p_entry) {
  const UINT32 m = p_entry->present_mask;
  std::string out;
  text_line(&out, "handle", btapp_mse_handle_file_text(p_entry->handle).c_str());
  for (const TextKey& k : kTextKeys) {
    if ((m & k.bit) == 0) continue;
    const char* p_value = reinterpret_cast<const char*>(p_entry) + k.offset;
    // strnlen stops at the field's size, so a value that fills its buffer without a NUL is not
    // read past the end.
    text_line(&out, k.key, std::string(p_value, strnlen(p_value, k.size)).c_str());
  }
  if (m & BTA_MA_ML_MASK_TYPE) number_line(&out, "type", p_entry->type);
  if (m & BTA_MA_ML_MASK_SIZE) number_line(&out, "size", p_entry->size);
  if (m & BTA_MA_ML_MASK_TEXT) number_line(&out, "text", p_entry->text ? 1 : 0);
  if (m & BTA_MA_ML_MASK_RECEPTION_STATUS) number_line(&out, "reception_status", p_entry->reception_status);
  if (m & BTA_MA_ML_MASK_ATTACHMENT_SIZE) number_line(&out, "attachment_size", p_entry->attachment_size);
  if (m & BTA_MA_ML_MASK_PRIORITY) number_line(&out, "priority", p_entry->priority ? 1 : 0);
  if (m & BTA_MA_ML_MASK_READ) number_line(&out, "read", p_entry->read ? 1 : 0);
  if (m & BTA_MA_ML_MASK_SENT) number_line(&out, "sent", p_entry->sent ? 1 : 0);
  if (m & BTA_MA_ML_MASK_PROTECTED) number_line(&out, "protected", p_entry->is_protected ? 1 : 0);
  const std::string temp = path + ".tmp";
  // The replacement is tried only after the temporary was written; if either fails, the temporary
  // is removed and the old file keeps its content.
  if (!os::WriteFileToDisk(temp, out.data(), out.size()) || !os::ReplaceFileOnDisk(temp, path)) {
    os::RemoveFile(temp);
    APPL_TRACE_DEBUG("btapp_mse_write_msg_list_entry open FAILED ");
    return FALSE;
  }
  return TRUE;
}
