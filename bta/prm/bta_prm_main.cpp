// The patch-RAM module: the API call, the state machine over its messages (file answers and the
// engine's statuses), and the engine's callback. Everything after the API's post runs in the BTU
// task.
#include <cstring>

#include "bta/prm/bta_fs_co.h"
#include "bta/prm/bta_prm_int.h"
#include "gki/gki.h"
#include "stack/hci/patch_ram.h"

tBTA_PRM_CB bta_prm_cb;
tBTA_PRM_SEAMS bta_prm_seams = {bta_sys_post_msg};

void bta_prm_seams_reset(void) { bta_prm_seams = {bta_sys_post_msg}; }

namespace {

constexpr char kPrcSuffix[] = ".prc";  // compared with this exact case

const tBTA_SYS_REG bta_prm_reg = {bta_prm_hdl_event, nullptr};

bool has_prc_suffix(const char* p_name) {
  const size_t n = std::strlen(p_name);
  const size_t s = sizeof kPrcSuffix - 1;
  return n >= s && std::strcmp(p_name + n - s, kPrcSuffix) == 0;
}

void close_file(void) {
  if (bta_prm_cb.fd == BTA_FS_INVALID_FD) return;
  bta_fs_co_close(bta_prm_cb.fd, bta_prm_cb.app_id);
  bta_prm_cb.fd = BTA_FS_INVALID_FD;
}

void free_chunk(void) {
  if (bta_prm_cb.p_chunk == nullptr) return;
  GKI_freebuf(bta_prm_cb.p_chunk);
  bta_prm_cb.p_chunk = nullptr;
}

// Every end of a download: the module forgets it before the user hears, so whatever still
// arrives for it afterwards finds the module idle.
void finish(UINT8 status) {
  close_file();
  free_chunk();
  tBTA_PRM_CBACK* p_cback = bta_prm_cb.p_cback;
  bta_prm_cb = {};
  bta_prm_cb.fd = BTA_FS_INVALID_FD;
  if (p_cback != nullptr) p_cback(status);
}

void fail(const char* why) {
  APPL_TRACE_ERROR("BTA PRM download failed: %s", why);
  finish(BTA_PRM_FAIL);
}

void launch(void) {
  bta_prm_cb.state = BTA_PRM_ST_DOWNLOADING;
  close_file();
  if (!ZIVA_PrmLaunchRam()) fail("nothing to launch");
}

void read(UINT16 count, UINT16 evt, UINT16 at) {
  bta_prm_cb.requested = count;
  bta_fs_co_read(bta_prm_cb.fd, bta_prm_cb.p_chunk + at, count, evt, 0, bta_prm_cb.app_id);
}

void load(UINT16 len) {
  bta_prm_cb.state = BTA_PRM_ST_DOWNLOADING;
  if (!ZIVA_PrmLoadData(bta_prm_cb.p_chunk, len)) fail("the engine refused the piece");
}

// ----- Actions -----------------------------------------------------------------------------------

void act_start(BT_HDR* p_msg) {
  auto* p_start = reinterpret_cast<tBTA_PRM_API_START*>(p_msg);
  // A download already running ends with a failure report to its own caller; the engine forgets
  // the commands it has sent for it.
  if (bta_prm_cb.state != BTA_PRM_ST_IDLE) {
    ZIVA_PrmReset();
    APPL_TRACE_WARNING("BTA PRM: a new download replaces the one running");
    finish(BTA_PRM_FAIL);
  }
  bta_prm_cb = {};
  bta_prm_cb.p_cback = p_start->p_cback;
  bta_prm_cb.app_id = p_start->app_id;
  bta_prm_cb.address = p_start->address;
  bta_prm_cb.fd = BTA_FS_INVALID_FD;
  if (p_start->p_name == nullptr) {
    bta_prm_cb.state = BTA_PRM_ST_DOWNLOADING;
    ZIVA_PrmInit(bta_lower_level_prm_cback, TRUE, bta_prm_cb.address, ZIVA_PRM_FORMAT_BIN);
    return;
  }
  bta_prm_cb.from_file = TRUE;
  bta_prm_cb.state = BTA_PRM_ST_OPENING;
  const bool prc = has_prc_suffix(p_start->p_name);
  bta_prm_cb.format = prc ? ZIVA_PRM_FORMAT_PRC : ZIVA_PRM_FORMAT_BIN;
  bta_prm_cb.chunk_size = prc ? BTA_PRM_PRC_CHUNK_SIZE : BTA_PRM_RAW_CHUNK_SIZE;
  // The chunk is taken before the file is opened, so that no open file is left without one.
  bta_prm_cb.p_chunk = static_cast<UINT8*>(GKI_getbuf(bta_prm_cb.chunk_size));
  if (bta_prm_cb.p_chunk == nullptr) {
    GKI_freebuf(p_start->p_name);
    return fail("no chunk buffer");
  }
  bta_fs_co_open(p_start->p_name, BTA_FS_O_RDONLY, 0, BTA_PRM_CI_OPEN_EVT, bta_prm_cb.app_id);
  GKI_freebuf(p_start->p_name);
}

void act_open(BT_HDR* p_msg) {
  auto* p_open = reinterpret_cast<tBTA_FS_CI_OPEN_EVT*>(p_msg);
  if (p_open->status != BTA_FS_CO_OK) return fail("the file did not open");
  bta_prm_cb.state = BTA_PRM_ST_DOWNLOADING;
  bta_prm_cb.file_size = p_open->file_size;
  bta_prm_cb.fd = p_open->fd;
  ZIVA_PrmInit(bta_lower_level_prm_cback, FALSE, bta_prm_cb.address, bta_prm_cb.format);
}

void act_engine_ready(BT_HDR*) {
  if (bta_prm_cb.p_chunk == nullptr) return fail("no chunk");  // the built-in patch never asks
  std::memset(bta_prm_cb.p_chunk, 0, bta_prm_cb.chunk_size);
  bta_prm_cb.state = BTA_PRM_ST_READING;
  if (bta_prm_cb.bytes_read >= bta_prm_cb.file_size) return launch();
  if (bta_prm_cb.format == ZIVA_PRM_FORMAT_PRC) {
    read(ZIVA_PRM_RECORD_HDR_LEN, BTA_PRM_CI_HDR_EVT, 0);
  } else {
    read(bta_prm_cb.chunk_size, BTA_PRM_CI_DATA_EVT, 0);
  }
}

void act_header(BT_HDR* p_msg) {
  auto* p_read = reinterpret_cast<tBTA_FS_CI_READ_EVT*>(p_msg);
  bta_prm_cb.bytes_read += p_read->num_read;
  if (p_read->num_read != ZIVA_PRM_RECORD_HDR_LEN) return fail("short record header");
  const UINT8 param_len = bta_prm_cb.p_chunk[ZIVA_PRM_RECORD_HDR_LEN - 1];
  // A record without parameters is whole already.
  if (param_len == 0) return load(ZIVA_PRM_RECORD_HDR_LEN);
  read(param_len, BTA_PRM_CI_DATA_EVT, ZIVA_PRM_RECORD_HDR_LEN);
}

void act_data(BT_HDR* p_msg) {
  auto* p_read = reinterpret_cast<tBTA_FS_CI_READ_EVT*>(p_msg);
  const UINT16 n = p_read->num_read;
  bta_prm_cb.bytes_read += n;
  bta_prm_cb.state = BTA_PRM_ST_DOWNLOADING;
  if (n > bta_prm_cb.requested) return fail("the read answered more than was asked");
  if (bta_prm_cb.format == ZIVA_PRM_FORMAT_PRC) {
    // The record goes out only whole: its parameters all arrived.
    if (n != bta_prm_cb.requested) return fail("record parameters cut short");
    return load(static_cast<UINT16>(ZIVA_PRM_RECORD_HDR_LEN + n));
  }
  if (n > 0) return load(n);
  if (p_read->status == BTA_FS_CO_EOF) return launch();
  fail(p_read->status == BTA_FS_CO_FAIL ? "read failure" : "a read brought nothing");
}

void act_engine_launched(BT_HDR*) { finish(BTA_PRM_SUCCESS); }

void act_engine_failed(BT_HDR*) { finish(BTA_PRM_FAIL); }

// ----- State machine -----------------------------------------------------------------------------

using tBTA_PRM_ACTION = void (*)(BT_HDR* p_msg);

// [state][event]; null: the message is not for this state (a late answer of a download that was
// replaced or has ended) and is dropped.
constexpr tBTA_PRM_ACTION kActions[BTA_PRM_NUM_STATES][BTA_PRM_NUM_EVTS] = {
    //              start      open      header      data      ready             launched             failed
    /* idle */    {act_start, nullptr,  nullptr,    nullptr,  nullptr,          nullptr,             nullptr},
    /* opening */ {act_start, act_open, nullptr,    nullptr,  nullptr,          nullptr,             nullptr},
    /* reading */ {act_start, nullptr,  act_header, act_data, nullptr,          nullptr,             nullptr},
    /* downl. */  {act_start, nullptr,  nullptr,    nullptr,  act_engine_ready, act_engine_launched, act_engine_failed},
};

}  // namespace

BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("PRM state  0x%x, event 0x%x", bta_prm_cb.state, p_msg->event);
  const UINT8 evt = static_cast<UINT8>(p_msg->event & 0xFF);
  if (evt >= BTA_PRM_NUM_EVTS || bta_prm_cb.state >= BTA_PRM_NUM_STATES) return TRUE;
  const tBTA_PRM_ACTION action = kActions[bta_prm_cb.state][evt];
  if (action != nullptr) action(p_msg);
  return TRUE;
}

void bta_lower_level_prm_cback(UINT8 status) {
  APPL_TRACE_EVENT("bta_lower_level_prm_cback status 0x%x", status);
  UINT16 event;
  switch (status) {
    case ZIVA_PRM_STS_CONTINUE: event = BTA_PRM_ENGINE_READY_EVT; break;
    case ZIVA_PRM_STS_COMPLETE: event = BTA_PRM_ENGINE_LAUNCHED_EVT; break;
    case ZIVA_PRM_STS_ABORT: event = BTA_PRM_ENGINE_FAILED_EVT; break;
    default: return;
  }
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTA_SYS_EMPTY_MSG_LEN));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("bta_lower_level_prm_cback: no buffer for event 0x%x", event);
    return;
  }
  *p_msg = {};
  p_msg->event = event;
  bta_prm_seams.post(p_msg);
}

void BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 app_id, UINT32 address) {
  GKI_lock();
  bta_sys_set_registration(BTA_ID_PRM, &bta_prm_reg);
  GKI_unlock();
  auto* p_msg = static_cast<tBTA_PRM_API_START*>(GKI_getbuf(sizeof(tBTA_PRM_API_START)));
  char* p_copy = nullptr;
  if (p_msg != nullptr && p_name != nullptr) {
    const size_t n = std::strlen(p_name) + 1;
    p_copy = n <= UINT16_MAX ? static_cast<char*>(GKI_getbuf(static_cast<UINT16>(n))) : nullptr;
    if (p_copy != nullptr) std::memcpy(p_copy, p_name, n);
  }
  if (p_msg == nullptr || (p_name != nullptr && p_copy == nullptr)) {
    // Without the name the request would become a download of the built-in patch.
    APPL_TRACE_ERROR("BTA_PatchRam: no buffer for the request");
    if (p_msg != nullptr) GKI_freebuf(p_msg);
    if (p_cback != nullptr) p_cback(BTA_PRM_FAIL);
    return;
  }
  *p_msg = {};
  p_msg->hdr.event = BTA_PRM_API_START_EVT;
  p_msg->p_cback = p_cback;
  p_msg->p_name = p_copy;
  p_msg->app_id = app_id;
  p_msg->address = address;
  bta_prm_seams.post(p_msg);
}
