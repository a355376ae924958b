// Messages fetched from and pushed into the message store, and the outbox.
#include "app/profiles/btapp_mse_msg.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>

#include "app/btui_app.h"
#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mse_bmsg.h"
#include "app/profiles/btapp_mse_keys.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

constexpr int kPathLen = 512;
constexpr int kHandleDraws = 32;
constexpr UINT16 kOutboxTimerType = 0;

// ----- Get ----------------------------------------------------------------------------------------

struct GetProgress {
  std::string path;
  uint64_t size = 0;
  uint64_t offset = 0;
};
std::map<UINT16, GetProgress> g_gets;

std::string parent_of(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string last_name(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool is_file(const std::string& path, uint64_t* p_size) { return os::IsRegularFile(path, p_size); }

// The file that a get of the message serves: the bMessage built into the current folder, or, for a
// message pushed here (its key file has no bMessage keys), the bMessage as pushed beside its key file.
bool prepare_get(const char* p_root, const char* p_folder, const tBTA_MSE_GET_MSG_PARAM& param, GetProgress* p_out) {
  const std::string handle = btapp_mse_handle_file_text(param.handle);
  char key_path[kPathLen];
  if (handle.empty() || !bta_ma_find_msg_file(key_path, sizeof key_path, p_root, handle.c_str())) {
    APPL_TRACE_DEBUG("file not found or read not allowed");
    return false;
  }
  const tBTA_MA_CHARSET charset = param.charset == BTA_MA_CHARSET_UTF_8 ? BTA_MA_CHARSET_UTF_8 : BTA_MA_CHARSET_NATIVE;
  if (btapp_mse_build_bmsg_file(key_path, p_folder, handle, charset)) {
    p_out->path = std::string(p_folder) + "\\" + btapp_mse_bmsg_file_name(handle, charset);
  } else {
    const std::string beside = parent_of(key_path) + "\\";
    const tBTA_MA_CHARSET other = charset == BTA_MA_CHARSET_UTF_8 ? BTA_MA_CHARSET_NATIVE : BTA_MA_CHARSET_UTF_8;
    p_out->path = beside + btapp_mse_bmsg_file_name(handle, charset);
    if (!is_file(p_out->path, nullptr)) p_out->path = beside + btapp_mse_bmsg_file_name(handle, other);
  }
  if (!is_file(p_out->path, &p_out->size)) {
    APPL_TRACE_DEBUG("File does not exist");
    return false;
  }
  p_out->offset = 0;
  return true;
}

bool read_at(const std::string& path, uint64_t offset, UINT8* p_buf, size_t n) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) {
    APPL_TRACE_DEBUG("file open error: %s", "bMessage");
    return false;
  }
  const bool ok = os::SeekFile(f, static_cast<int64_t>(offset), SEEK_SET) && std::fread(p_buf, 1, n, f) == n;
  std::fclose(f);
  if (!ok) APPL_TRACE_DEBUG("read error: required_num_read=%d", static_cast<int>(n));
  return ok;
}

// ----- Push ---------------------------------------------------------------------------------------

struct Push {
  std::string folder;
  std::string handle_text;
  std::string raw;  // "<handle>.txt" while the blocks arrive
  tBTA_MA_MSG_HANDLE handle = {};
  UINT8 transparent = 0;
  tBTA_MA_CHARSET charset = BTA_MA_CHARSET_NATIVE;
};
std::map<UINT16, Push> g_pushes;

std::mt19937_64 g_gen;
bool g_seeded = false;

void drop_push(UINT16 sess) {
  const auto it = g_pushes.find(sess);
  if (it == g_pushes.end()) return;
  os::RemoveFile(it->second.raw);
  g_pushes.erase(it);
}

// Whether any file of the store already carries the handle text.
bool handle_taken(const char* p_root, const std::string& folder, const std::string& text) {
  char path[kPathLen];
  if (bta_ma_find_msg_file(path, sizeof path, p_root, text.c_str())) return true;
  for (const std::string& name : {text + ".msg", text + ".txt", btapp_mse_bmsg_file_name(text, BTA_MA_CHARSET_UTF_8),
                                  btapp_mse_bmsg_file_name(text, BTA_MA_CHARSET_NATIVE)})
    if (os::FileExists(folder + "\\" + name)) return true;
  return false;
}

bool new_handle(const char* p_root, const std::string& folder, Push* p_push) {
  if (!g_seeded) {
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    btapp_mse_store_seed((static_cast<uint64_t>(std::random_device{}()) << 32) ^ t);
  }
  for (int draw = 0; draw < kHandleDraws; ++draw) {
    uint64_t v = g_gen();
    for (int i = BTA_MA_HANDLE_SIZE - 1; i >= 0; --i, v >>= 8) p_push->handle[i] = static_cast<UINT8>(v & 0xFF);
    p_push->handle_text = btapp_mse_handle_file_text(p_push->handle);
    if (!p_push->handle_text.empty() && !handle_taken(p_root, folder, p_push->handle_text)) return true;
    APPL_TRACE_DEBUG("new handle taken, drawn again");
  }
  return false;
}

bool append_block(const Push& p, BOOLEAN first, UINT16 len, const UINT8* p_data) {
  std::FILE* f = os::OpenFile(p.raw, first ? "wb" : "ab");
  if (f == nullptr) return false;
  const bool written = len == 0 || (p_data != nullptr && std::fwrite(p_data, 1, len, f) == len);
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

bool is_sms(tBTA_MA_MSG_TYPE t) { return t == BTA_MA_MSG_TYPE_SMS_GSM || t == BTA_MA_MSG_TYPE_SMS_CDMA; }

void outbox_add(const std::string& folder, const Push& p, tBTA_MA_CHARSET charset);

// The pushed text as a bMessage under its final names; 0, 1 or 2 as btapp_mse_store_push_msg.
UINT8 finish_push(Push& p, tBTA_MA_CHARSET requested) {
  tBTA_MA_BMSG* p_bmsg = BTA_MaBmsgCreate();
  if (p_bmsg == nullptr) return BTA_MSE_CO_FAIL;
  tBTA_MA_STREAM stream;
  UINT8 status = BTA_MSE_CO_BAD_REQUEST;
  if (BTA_MaInitFileStream(&stream, p.raw.c_str(), BTA_FS_O_RDONLY)) {
    const bool parsed = BTA_MaParseMapBmsgObj(p_bmsg, &stream) == BTA_MA_STATUS_OK;
    if (BTA_MaCloseStream(&stream) == 0 && parsed) status = BTA_MSE_CO_OK;
  }
  if (status != BTA_MSE_CO_OK) APPL_TRACE_ERROR("pushed message is not a bMessage");
  tBTA_MA_CHARSET stored = bta_ma_is_body_utf8(p_bmsg) ? BTA_MA_CHARSET_UTF_8 : BTA_MA_CHARSET_NATIVE;
  const tBTA_MA_MSG_TYPE type = BTA_MaBmsgGetMsgType(p_bmsg);
  if (status == BTA_MSE_CO_OK && is_sms(type) && requested == BTA_MA_CHARSET_UTF_8 &&
      bta_ma_get_body_text_length(bta_ma_find_body(BTA_MaBmsgGetEnv(p_bmsg))) == 0) {
    APPL_TRACE_ERROR("Error, Charset is UTF8 when Msg Type is SMS!");
    status = BTA_MSE_CO_BAD_REQUEST;
  }
  if (type == BTA_MA_MSG_TYPE_EMAIL || type == BTA_MA_MSG_TYPE_MMS) {
    stored = BTA_MA_CHARSET_UTF_8;
    if (status == BTA_MSE_CO_OK && requested != BTA_MA_CHARSET_UTF_8) {
      APPL_TRACE_ERROR("Error, Charset shall be UTF-8 when Msg Type is MMS or EMAIL, Received %d!", requested);
      status = BTA_MSE_CO_BAD_REQUEST;
    }
  }
  if (status == BTA_MSE_CO_OK) {
    const std::string bmsg_path = p.folder + "\\" + btapp_mse_bmsg_file_name(p.handle_text, stored);
    tBTA_MSE_MSG_LIST_ENTRY entry;
    btapp_mse_pushed_entry(p_bmsg, p.handle, &entry);
    // The key file comes last: a listing never shows a message without its bMessage.
    if (!os::ReplaceFileOnDisk(p.raw, bmsg_path)) {
      status = BTA_MSE_CO_FAIL;
    } else if (!btapp_mse_write_msg_list_entry(p.folder + "\\" + p.handle_text + ".msg", &entry)) {
      os::RemoveFile(bmsg_path);
      status = BTA_MSE_CO_FAIL;
    } else if (last_name(p.folder) == "outbox") {
      outbox_add(p.folder, p, stored);
    }
  }
  BTA_MaBmsgFree(p_bmsg);
  return status;
}

// ----- Outbox -------------------------------------------------------------------------------------

struct OutboxEntry {
  std::string folder;  // the outbox the message waits in
  std::string name;    // its handle text
  bool transparent;
  tBTA_MA_CHARSET charset;
};
std::deque<OutboxEntry> g_outbox;
tGKI_TIMER_LIST_ENT g_timers[BTAPP_MSE_OUTBOX_TIMERS];
bool g_timer_on[BTAPP_MSE_OUTBOX_TIMERS];
int g_running = 0;

// The oldest waiting message leaves the outbox: into "sent" beside it, or deleted when transparent.
void outbox_send_oldest() {
  if (g_outbox.empty()) return;
  const OutboxEntry e = g_outbox.front();
  g_outbox.pop_front();
  APPL_TRACE_DEBUG("Simulate sending the message to the network now");
  const std::string key = e.name + ".msg";
  const std::string bmsg = btapp_mse_bmsg_file_name(e.name, e.charset);
  const std::string from = e.folder + "\\";
  if (e.transparent) {
    os::RemoveFile(from + bmsg);
    os::RemoveFile(from + key);
    APPL_TRACE_DEBUG("Message is deleted from outbox");
    return;
  }
  const std::string to = parent_of(e.folder) + "\\sent\\";
  // The key file moves last, so that the sent folder never lists a message without its bMessage.
  if (os::ReplaceFileOnDisk(from + bmsg, to + bmsg) && os::ReplaceFileOnDisk(from + key, to + key)) {
    APPL_TRACE_DEBUG("Message is moved from outbox to sent box");
  } else {
    APPL_TRACE_ERROR("outbox: message could not be moved to sent");
  }
}

void outbox_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  APPL_TRACE_DEBUG("bta_mse_co_outbox_timer_cback");
  for (int slot = 0; slot < BTAPP_MSE_OUTBOX_TIMERS; ++slot) {
    if (&g_timers[slot] != p_tle || !g_timer_on[slot]) continue;
    g_timer_on[slot] = false;
    --g_running;
  }
  outbox_send_oldest();
  APPL_TRACE_DEBUG("msg_link_list.count %d", static_cast<int>(g_outbox.size()));
}

void outbox_add(const std::string& folder, const Push& p, tBTA_MA_CHARSET charset) {
  g_outbox.push_back({folder, p.handle_text, p.transparent != 0, charset});
  if (g_running == BTAPP_MSE_OUTBOX_TIMERS) {
    outbox_send_oldest();
    return;
  }
  for (int slot = 0; slot < BTAPP_MSE_OUTBOX_TIMERS; ++slot) {
    if (g_timer_on[slot]) continue;
    g_timer_on[slot] = true;
    ++g_running;
    g_timers[slot].p_cback = outbox_timer_cback;
    APPL_TRACE_DEBUG("start timer to simulate sending the message to the network in %d secs",
                     static_cast<int>(BTAPP_MSE_OUTBOX_SECS));
    btui_app_start_timer(&g_timers[slot], kOutboxTimerType, BTAPP_MSE_OUTBOX_SECS);
    return;
  }
}

}  // namespace

UINT8 btapp_mse_store_get_msg(UINT16 sess, const char* p_root, const char* p_folder,
                              const tBTA_MSE_GET_MSG_PARAM& param, BOOLEAN first, UINT16 buf_size, UINT8* p_buf,
                              UINT16* p_filled, BOOLEAN* p_last) {
  *p_filled = 0;
  *p_last = TRUE;
  if (first) {
    g_gets.erase(sess);
    GetProgress g;
    if (p_root == nullptr || p_folder == nullptr || !prepare_get(p_root, p_folder, param, &g)) return BTA_MSE_CO_FAIL;
    g_gets[sess] = g;
  }
  const auto it = g_gets.find(sess);
  if (it == g_gets.end() || buf_size == 0 || p_buf == nullptr) {
    APPL_TRACE_DEBUG("bta_mse_co_get_msg failed  sess_id=%d", sess);
    if (it != g_gets.end()) g_gets.erase(it);
    return BTA_MSE_CO_FAIL;
  }
  GetProgress& g = it->second;
  const uint64_t left = g.size - g.offset;
  // The block that reaches the end is the last, also when it fills the buffer exactly.
  const bool last = left <= buf_size;
  const size_t n = static_cast<size_t>(last ? left : buf_size);
  if (n == 0 || !read_at(g.path, g.offset, p_buf, n)) {
    g_gets.erase(it);
    return BTA_MSE_CO_FAIL;
  }
  g.offset += n;
  *p_filled = static_cast<UINT16>(n);
  *p_last = last ? TRUE : FALSE;
  if (last) g_gets.erase(it);
  APPL_TRACE_DEBUG("bta_mse_co_get_msg num_read=%d buf_size=%d", static_cast<int>(n), buf_size);
  return BTA_MSE_CO_OK;
}

UINT8 btapp_mse_store_push_msg(UINT16 sess, const char* p_root, const char* p_folder,
                               const tBTA_MSE_PUSH_MSG_PARAM& param, UINT16 len, const UINT8* p_data, BOOLEAN first,
                               BOOLEAN last, tBTA_MA_MSG_HANDLE handle) {
  if (first) {
    drop_push(sess);
    if (p_root == nullptr || p_folder == nullptr) return BTA_MSE_CO_FAIL;
    const char* p_name = param.p_folder != nullptr ? param.p_folder : "";
    if (p_name[0] != '\0' && !bta_fs_name_ok(p_name, static_cast<UINT16>(std::strlen(p_name)))) {
      APPL_TRACE_ERROR("bta_mse_co_push_msg: folder name refused");
      return BTA_MSE_CO_BAD_REQUEST;
    }
    Push p;
    p.folder = p_name[0] != '\0' ? std::string(p_folder) + "\\" + p_name : std::string(p_folder);
    p.transparent = param.transparent;
    p.charset = param.charset;
    if (!new_handle(p_root, p.folder, &p)) return BTA_MSE_CO_FAIL;
    p.raw = p.folder + "\\" + p.handle_text + ".txt";
    g_pushes[sess] = p;
  }
  const auto it = g_pushes.find(sess);
  if (it == g_pushes.end()) return BTA_MSE_CO_FAIL;
  Push& p = it->second;
  if (!append_block(p, first, len, p_data)) {
    APPL_TRACE_ERROR("bta_mse_co_push_msg failed sess_id=%d", sess);
    drop_push(sess);
    return BTA_MSE_CO_FAIL;
  }
  if (!last) return BTA_MSE_CO_OK;
  const UINT8 status = finish_push(p, p.charset);
  if (status == BTA_MSE_CO_OK) std::memcpy(handle, p.handle, BTA_MA_HANDLE_SIZE);
  drop_push(sess);  // the raw text is gone already when the push succeeded
  return status;
}

void btapp_mse_store_sess_closed(UINT16 sess) {
  g_gets.erase(sess);
  drop_push(sess);
}

void btapp_mse_store_seed(uint64_t seed) {
  g_gen.seed(seed);
  g_seeded = true;
}

void btapp_mse_outbox_reset() {
  for (int slot = 0; slot < BTAPP_MSE_OUTBOX_TIMERS; ++slot) {
    if (g_timer_on[slot]) btui_app_stop_timer(&g_timers[slot]);
    g_timer_on[slot] = false;
  }
  g_running = 0;
  g_outbox.clear();
}

int btapp_mse_outbox_count() { return static_cast<int>(g_outbox.size()); }
