// The message listing of the message store.
#include "app/profiles/btapp_mse_list.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "app/profiles/btapp_mse_keys.h"
#include "os/fs.h"

namespace {

// Days from 1970-01-01 of a civil date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no later month.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are moved down by 399 first to round to the
  // era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from March 1: the 153 / 5 steps reproduce the 31 and 30 day months. March 1
  // gives 2 / 5 + 1 - 1 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 2000-03-01 the era is 5 and doe is 0, so 730485 -
  // 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Does not check its input; btapp_mse_time_key has made sure that the characters are digits.
int digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

bool contains(const char* p_text, const char* p_part) { return std::strstr(p_text, p_part) != nullptr; }

// pos is the index of the next name to read, sent the number of entries delivered since the first
// one was asked for.
struct SessListing {
  std::string folder;
  MseListing listing;
  size_t pos = 0;
  size_t sent = 0;
};
// By session: an entry is put in by btapp_mse_store_list_info and removed when the listing runs
// out or a new one is asked for.
std::map<UINT16, SessListing> g_sess_listings;

}  // namespace

int64_t btapp_mse_time_key(const char* p_text) {
  if (p_text == nullptr || std::strlen(p_text) < 15 || p_text[8] != 'T') return 0;
  for (int i = 0; i < 15; ++i)
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(p_text[i]))) return 0;
  const int month = digits(p_text + 4, 2), day = digits(p_text + 6, 2);
  // The day is not checked against its month; "20240231" simply counts on to the value of March 2.
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  // "19700102T000010" gives 1 * 86400 + 10 = 86410.
  return days_from_civil(digits(p_text, 4), static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         digits(p_text + 9, 2) * 3600 + digits(p_text + 11, 2) * 60 + digits(p_text + 13, 2);
}

BOOLEAN btapp_mse_msg_matches(const tBTA_MSE_MSG_LIST_ENTRY& e, const tBTA_MSE_MSG_LIST_FILTER_PARAM& f) {
  if (f.msg_mask != 0) {
    // As soon as any type is hidden, a message that does not state its type is left out too.
    if ((e.present_mask & BTA_MA_ML_MASK_TYPE) == 0) return FALSE;
    UINT8 bit = 0;
    switch (e.type) {
      case BTA_MA_MSG_TYPE_SMS_GSM: bit = 0x01; break;
      case BTA_MA_MSG_TYPE_SMS_CDMA: bit = 0x02; break;
      case BTA_MA_MSG_TYPE_EMAIL: bit = 0x04; break;
      case BTA_MA_MSG_TYPE_MMS: bit = 0x08; break;
      default: return FALSE;
    }
    if (f.msg_mask & bit) return FALSE;
  }
  // A message without a usable date counts as 0: it falls before any period beginning after 1970
  // but passes a filter that has just an end. Both bounds are inclusive.
  const int64_t t = (e.present_mask & BTA_MA_ML_MASK_DATETIME) ? btapp_mse_time_key(e.date_time) : 0;
  if (f.period_begin[0] != '\0' && t < btapp_mse_time_key(f.period_begin)) return FALSE;
  if (f.period_end[0] != '\0' && t > btapp_mse_time_key(f.period_end)) return FALSE;
  const bool read = (e.present_mask & BTA_MA_ML_MASK_READ) != 0 && e.read;
  // A message without the read key counts as unread. A status of 3 has both bits and lets all
  // messages through.
  if (f.read_status != 0 && (f.read_status & (read ? 0x02 : 0x01)) == 0) return FALSE;
  const bool high = (e.present_mask & BTA_MA_ML_MASK_PRIORITY) != 0 && e.priority;
  if (f.pri_status != 0 && (f.pri_status & (high ? 0x01 : 0x02)) == 0) return FALSE;
  if (f.recipient[0] != '\0' &&
      ((e.present_mask & BTA_MA_ML_MASK_RECIPIENT_NAME) == 0 || !contains(e.recipient_name, f.recipient)))
    return FALSE;
  if (f.originator[0] != '\0' &&
      ((e.present_mask & BTA_MA_ML_MASK_SENDER_NAME) == 0 || !contains(e.sender_name, f.originator)))
    return FALSE;
  return TRUE;
}

UINT8 btapp_mse_store_list(const std::string& folder, const tBTA_MSE_MSG_LIST_FILTER_PARAM& f, MseListing* p_out) {
  *p_out = MseListing();
  std::vector<os::FolderEntry> entries;
  if (os::ListFolder(folder, &entries) != os::FsError::kNone) return 1;
  std::vector<int64_t> keys;
  for (const os::FolderEntry& fe : entries) {
    const std::string& n = fe.name;
    // The length test asks for at least one character before ".msg"; the temporaries, which end in
    // ".tmp", are passed over here.
    if (fe.stat.is_folder || n.size() <= 4 || n.compare(n.size() - 4, 4, ".msg") != 0) continue;
    tBTA_MSE_MSG_LIST_ENTRY e;
    if (!btapp_mse_read_msg_list_entry(folder + "\\" + n, &e)) continue;
    // Must stay ahead of the filter test, since unread messages that do not pass still count as
    // new.
    if (!e.read) p_out->new_msg = TRUE;  // no read key reads as unread
    if (!btapp_mse_msg_matches(e, f)) continue;
    // Stays at 65535 instead of wrapping to 0.
    if (p_out->count < 0xFFFF) ++p_out->count;
    if (f.max_list_count == 0) continue;
    const int64_t key = (e.present_mask & BTA_MA_ML_MASK_DATETIME) ? btapp_mse_time_key(e.date_time) : 0;
    // Newest first; among equal times the file found first stays first.
    size_t at = 0;
    while (at < keys.size() && keys[at] >= key) ++at;
    // keys and names are inserted at the same index and so stay parallel. With keys 30, 20, 20, 10
    // another 20 goes to index 3.
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
    p_out->names.insert(p_out->names.begin() + static_cast<std::ptrdiff_t>(at), n);
  }
  return 0;
}

void btapp_mse_trim_entry(tBTA_MSE_MSG_LIST_ENTRY* p_entry, const tBTA_MSE_MSG_LIST_FILTER_PARAM& f) {
  // Clears bits only; the values of the masked fields stay in the entry.
  if (f.parameter_mask != 0) p_entry->present_mask &= f.parameter_mask;
  if ((p_entry->present_mask & BTA_MA_ML_MASK_SUBJECT) && std::strlen(p_entry->subject) > f.subject_length)
    p_entry->subject[f.subject_length] = '\0';
}

void btapp_mse_local_time_with_offset(char* p_out, size_t size) {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  std::tm utc = {};
#if defined(_WIN32)
  localtime_s(&local, &now);
  gmtime_s(&utc, &now);
#else
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
#endif
  // mktime reads both as local time, so their difference is the offset. The same daylight flag on
  // both keeps summer time from adding an hour to one side.
  utc.tm_isdst = local.tm_isdst;
  const long offset_min = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)) / 60);
  // The sign is printed on its own, so the division works on the absolute value: -210 minutes
  // becomes "-0330".
  const long a = offset_min < 0 ? -offset_min : offset_min;
  std::snprintf(p_out, size, "%04d%02d%02dT%02d%02d%02d%c%02ld%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset_min < 0 ? '-' : '+', a / 60, a % 60);
}

UINT8 btapp_mse_store_list_info(UINT16 sess, const std::string& folder, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter,
                                tBTA_MSE_MSG_LIST_INFO* p_info) {
  g_sess_listings.erase(sess);  // an earlier listing of the session is gone either way
  SessListing l;
  l.folder = folder;
  if (btapp_mse_store_list(folder, filter, &l.listing) != 0) return 1;
  p_info->num_of_msg = l.listing.count;
  p_info->new_msg = l.listing.new_msg ? 1 : 0;
  btapp_mse_local_time_with_offset(p_info->mse_time, sizeof p_info->mse_time);
  p_info->mse_time_len = static_cast<UINT8>(std::strlen(p_info->mse_time));
  // Stored only once the folder was read; after a failure the session has no listing, and asking
  // for entries fails.
  g_sess_listings[sess] = std::move(l);
  return 0;
}

UINT8 btapp_mse_store_list_entry(UINT16 sess, const tBTA_MSE_MSG_LIST_FILTER_PARAM& filter, BOOLEAN first,
                                 tBTA_MSE_MSG_LIST_ENTRY* p_entry) {
  const auto it = g_sess_listings.find(sess);
  if (it == g_sess_listings.end()) return BTA_MSE_CO_FAIL;
  SessListing& l = it->second;
  if (first) {
    // With offset 2, a MaxListCount of 3 and 10 names, indexes 2, 3 and 4 are sent, then the end
    // is reported.
    l.pos = filter.list_start_offset;
    l.sent = 0;
  }
  // MaxListCount counts the entries sent from the offset on.
  if (l.pos >= l.listing.names.size() || l.sent >= filter.max_list_count) {
    // Ends the life of l as well, so nothing may use it after this. A further call finds no
    // listing and fails until a new one is made.
    g_sess_listings.erase(it);
    return BTA_MSE_CO_EODIR;
  }
  // pos moves on even if the file cannot be read, so the next call takes the following name; the
  // failed one is not counted in sent.
  if (!btapp_mse_read_msg_list_entry(l.folder + "\\" + l.listing.names[l.pos++], p_entry)) return BTA_MSE_CO_FAIL;
  ++l.sent;
  btapp_mse_trim_entry(p_entry, filter);
  return BTA_MSE_CO_OK;
}
