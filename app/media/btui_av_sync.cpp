/*
 * Hands audio streaming over between the host and the lite stack through one shared message,
 * btui_av_sync_msg. For a handover, FillRecord gathers settings, the open block, the play list and
 * the codec module's position, closes the host's audio, and the message is then sent. For a reopen
 * the message is sent first, and ApplyReopen then rebuilds the open block from it, reopens the
 * item and restores the position. The get and set halves must agree on the open block's offsets
 * and on the meaning of each position field. The BOOLEAN functions return TRUE on failure, while
 * FillRecord and ApplyReopen return false.
 */
#include "app/media/btui_av_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_m4a.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_timer.h"
#include "app/media/btui_av_wav.h"
#include "app/media/btui_codec.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_rc.h"
#include "base/byte_reader.h"
#include "bta/sys/bta_sys.h"
#include "codec/pcm/av_media.h"
#include "host/btui_cfg.h"
#include "os/sync.h"

static_assert(BTA_AV_CO_SYNC_LEN <= BTUI_AV_SYNC_CO_LEN);

// Reused for each request and not cleared in between, so fields that an op does not fill keep
// their earlier values.
tBTUI_AV_SYNC_MSG btui_av_sync_msg;

namespace {

// Offsets in the 100-byte open block.
constexpr int kOpenLineNormal = 12;
constexpr int kOpenLineBusy = 14;
constexpr int kOpenLineSwamped = 16;
constexpr int kOpenOffset = 18;
constexpr int kOpenMtu = 20;
constexpr int kOpenPoolId = 22;
constexpr int kOpenQLimit = 23;
constexpr int kOpenCurCie = 28;
constexpr int kOpenCurInfo = 40;
constexpr int kOpenTickPeriod = 64;
constexpr int kOpenPeerInfo = 68;
constexpr int kOpenPeerCie = 80;
constexpr int kOpenRecfgState = 92;
constexpr int kOpenStarted = 93;
constexpr int kOpenAppTick = 96;
// Room for one codec element in the block: 28 + 12 = 40, where the current codec information
// starts, and 80 + 12 = 92, where recfg_state sits. A larger element would run into those fields,
// which the assertion below prevents.
constexpr int kCieField = 12;
constexpr int kCodecInfoLen = 10;
static_assert(sizeof(tBTUI_AV_OPEN::cur_cie) <= kCieField);

// Writes the lowest byte first whatever the CPU's byte order: 672 (0x02A0) in two bytes becomes A0
// 02.
void PutLe(UINT8* p, UINT32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// The current now-playing item's module number, 0 when there is none.
UINT8 CurAfmt() {
  if (btapp_rc_cb.cur_play_idx >= btapp_rc_cb.play_count) return 0;
  // play_order turns a place in the play sequence into a file index: with cur_play_idx 2 and
  // play_order[2] equal to 5, files[5] is used.
  const tBTUI_AV_FILE_ENT& f = btui_av_list.files[btui_av_list.play_order[btapp_rc_cb.cur_play_idx]];
  return static_cast<UINT8>((f.av_fmt & 7) | BTUI_AV_FMT_AUDIO);
}

// Op 0 and 2: everything the lite stack needs to go on streaming. FALSE when the current item's
// module cannot hand over its position (nothing is then closed or sent).
bool FillRecord(tBTUI_AV_SYNC_MSG* m) {
  m->use_player = btui_cfg.av_use_player;
  m->repeat_list = btui_cfg.av_repeat_list;
  m->channel_mode = btui_cfg.av_channel_mode;
  m->busy_level = btui_codec_get_busy_level();
  m->num_audio_open = btui_av_cb.audio_open_cnt;
  bta_av_co_get_sync_info(m->co_sync);
  {
    // Held just for the copy, so that the block is a consistent snapshot;
    // btui_av_get_codec_sync_info1 takes the lock again for itself.
    std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
    btui_av_sync_put_open(&btui_av_file_cb.open, m->open);
  }
  // With the player in use there is no file list or module position to hand over, so those fields
  // are left as they were.
  if (!btui_cfg.av_use_player) {
    std::snprintf(m->av_path, sizeof m->av_path, "%s", btui_av_folder().c_str());
    m->play_count = static_cast<UINT8>(btapp_rc_cb.play_count);
    m->cur_idx = static_cast<UINT8>(btapp_rc_cb.cur_play_idx);
    std::memcpy(m->play_order, btui_av_list.play_order, sizeof m->play_order);
    std::memcpy(m->files, btui_av_list.files, sizeof m->files);
    // The position has to be read before the close below, because the WAV module reports 0 once
    // its file is closed. A failure leaves here with the audio still open.
    if (btui_av_get_codec_sync_info1(CurAfmt(), m)) return false;
  }
  // The lite stack goes on from the recorded position.
  btui_av_audio_close1();
  return true;
}

// The host takes streaming back where the lite stack stopped. FALSE when the position cannot be
// restored.
bool ApplyReopen(tBTUI_AV_SYNC_MSG* m) {
  tBTUI_AV_OPEN open;
  {
    std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
    // The stream's own data callback stays: the record carries none.
    open = btui_av_file_cb.open;
  }
  // Overwrites just the fields the block carries; the rest keep the values copied from the live
  // block.
  btui_av_sync_get_open(m->open, &open);
  // The copied queue header still refers to the live queue's packets, so the copy has to start out
  // empty.
  GKI_init_queue(&open.out_q);
  // Set before the open, which works on the current item, and before CurAfmt picks the module from
  // the same index.
  if (!btui_cfg.av_use_player) btapp_rc_cb.cur_play_idx = m->cur_idx;
  btui_av_audio_open1(&open, open.cur_codec_info, FALSE);
  // Comes after the open, since the WAV module can seek only in an open file. On failure the busy
  // level is not restored.
  if (!btui_cfg.av_use_player && btui_av_set_codec_sync_info1(CurAfmt(), m)) return false;
  btui_codec_update_busy_level(m->busy_level);
  return true;
}

}  // namespace

// ----- The open block ------------------------------------------------------------------------------------

void btui_av_sync_put_open(const tBTUI_AV_OPEN* o, UINT8* p) {
  // Zeroes the gaps between the fields too, so the bytes that no field covers do not carry
  // leftovers from an earlier request.
  std::memset(p, 0, BTUI_AV_SYNC_OPEN_LEN);
  PutLe(p + kOpenLineNormal, o->line_speed_normal, 2);
  PutLe(p + kOpenLineBusy, o->line_speed_busy, 2);
  PutLe(p + kOpenLineSwamped, o->line_speed_swamped, 2);
  PutLe(p + kOpenOffset, o->offset, 2);
  PutLe(p + kOpenMtu, o->mtu, 2);
  p[kOpenPoolId] = o->pool_id;
  p[kOpenQLimit] = o->q_limit;
  std::memcpy(p + kOpenCurCie, &o->cur_cie, sizeof o->cur_cie);
  std::memcpy(p + kOpenCurInfo, o->cur_codec_info, kCodecInfoLen);
  PutLe(p + kOpenTickPeriod, o->tick_period_ms, 4);
  std::memcpy(p + kOpenPeerInfo, o->peer_codec_info, kCodecInfoLen);
  std::memcpy(p + kOpenPeerCie, &o->peer_cie, sizeof o->peer_cie);
  p[kOpenRecfgState] = o->recfg_state;
  p[kOpenStarted] = o->started;
  PutLe(p + kOpenAppTick, o->app_tick_us, 4);
}

void btui_av_sync_get_open(const UINT8* p_in, tBTUI_AV_OPEN* o) {
  LeReader r(p_in, BTUI_AV_SYNC_OPEN_LEN);
  r.Seek(kOpenLineNormal);
  // Seven fields are read in a row from offset 12 up to 24, so their order and widths must match
  // the offsets used by btui_av_sync_put_open.
  o->line_speed_normal = r.U16();
  o->line_speed_busy = r.U16();
  o->line_speed_swamped = r.U16();
  o->offset = r.U16();
  o->mtu = r.U16();
  o->pool_id = r.U8();
  o->q_limit = r.U8();
  r.Seek(kOpenCurCie);
  r.Copy(reinterpret_cast<UINT8*>(&o->cur_cie), sizeof o->cur_cie);
  r.Seek(kOpenCurInfo);
  r.Copy(o->cur_codec_info, kCodecInfoLen);
  r.Seek(kOpenTickPeriod);
  o->tick_period_ms = r.U32();
  // No seek is needed: the four-byte tick period at 64 ends at 68, where the peer information
  // starts. Moving either field would break this.
  r.Copy(o->peer_codec_info, kCodecInfoLen);
  r.Seek(kOpenPeerCie);
  r.Copy(reinterpret_cast<UINT8*>(&o->peer_cie), sizeof o->peer_cie);
  r.Seek(kOpenRecfgState);
  o->recfg_state = r.U8();
  o->started = r.U8();
  r.Seek(kOpenAppTick);
  o->app_tick_us = r.U32();
}

// ----- Module dispatch -----------------------------------------------------------------------------------

BOOLEAN btui_av_get_codec_sync_info1(UINT8 afmt, tBTUI_AV_SYNC_MSG* p_msg) {
  std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
  switch (afmt) {
    case BTUI_AV_AFMT_WAV: btui_av_wav_get_sync_info1(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_SBC: btui_av_sbc_get_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_MPEG: btui_av_m12_get_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_M4A: btui_av_m4a_get_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_MP4: btui_av_mp4_get_sync_info(&p_msg->codec); return FALSE;
    default:
      // AAC and the tag-37 codec have none.
      APPL_TRACE_DEBUG("         Unknown AFMT=%d", afmt);
      return TRUE;
  }
}

BOOLEAN btui_av_set_codec_sync_info1(UINT8 afmt, tBTUI_AV_SYNC_MSG* p_msg) {
  std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
  switch (afmt) {
    case BTUI_AV_AFMT_WAV: btui_av_wav_set_sync_info1(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_SBC: btui_av_sbc_set_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_MPEG: btui_av_m12_set_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_M4A: btui_av_m4a_set_sync_info(&p_msg->codec); return FALSE;
    case BTUI_AV_AFMT_MP4: btui_av_mp4_set_sync_info(&p_msg->codec); return FALSE;
    default:
      APPL_TRACE_DEBUG("         Unknown AFMT=%d", afmt);
      return TRUE;
  }
}

// ----- WAV module ----------------------------------------------------------------------------------------
// Its position is the file byte of the next sample the reader has not taken yet; PCM already in the
// ring and not yet encoded is not carried.

void btui_av_wav_get_sync_info1(tBTUI_AV_SYNC_INFO* p_info) {
  const tBTUI_AV_WAV_CB& w = btui_av_wav_cb;
  p_info->fr_count = w.sync_byte;
  p_info->drift = w.drift_us;
  p_info->extra = w.extra_us;
  if (w.p_file != nullptr && w.is_open) {
    // Bytes read ahead but not yet used are taken off the file position: at 10044 with ra_len 4096
    // and ra_used 1000, 3096 are unused and the result is 6948.
    p_info->file_pos = static_cast<int64_t>(std::ftell(w.p_file)) - (w.ra_len - w.ra_used);
  } else {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
  }
}

void btui_av_wav_set_sync_info1(tBTUI_AV_SYNC_INFO* p_info) {
  tBTUI_AV_WAV_CB& w = btui_av_wav_cb;
  w.sync_byte = p_info->fr_count;
  w.drift_us = p_info->drift;
  w.extra_us = p_info->extra;
  if (w.p_file == nullptr || !w.is_open) {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
    return;
  }
  // The data chunk's first byte: the file has been read that far into it.
  const int64_t start = std::ftell(w.p_file) - static_cast<int64_t>(w.data_size - w.data_left);
  // At least 1, because a block_align of 0 would make the remainder below divide by zero.
  const UINT32 align = std::max<UINT32>(1, w.fmt.block_align);
  // Within the data chunk, on a sample boundary.
  int64_t into = std::clamp<int64_t>(p_info->file_pos - start, 0, w.data_size);
  // Rounds down to a whole block so that samples and channels stay aligned: with start 44,
  // file_pos 1047 and align 4, 1003 becomes 1000 and the seek goes to 1044.
  into -= into % align;
  std::fseek(w.p_file, static_cast<long>(start + into), SEEK_SET);
  w.data_left = w.data_size - static_cast<UINT32>(into);
  // The read-ahead bytes belong to the old position, so they are dropped to make the next read
  // come from the new one.
  w.ra_len = w.ra_used = 0;
  // Restarts the rate conversion, so that it does not go on from samples before the jump.
  if (w.resample != 0) bta_av_sbc_init_up_sample(w.src_rate, w.dst_rate, w.fmt.bits_per_sample, w.fmt.channels);
}

// ----- The request --------------------------------------------------------------------------------------

BOOLEAN btui_av_send_sync_request(UINT8 op) {
  tBTUI_AV_SYNC_MSG* m = &btui_av_sync_msg;
  m->op_code = op;
  if (op == BTUI_AV_SYNC_OP_TO_LITE || op == BTUI_AV_SYNC_OP_STREAMS) {
    // Nothing is sent when the record is incomplete.
    if (!FillRecord(m)) return TRUE;
  } else if (op == BTUI_AV_SYNC_OP_BUSY) {
    m->busy_level = btui_codec_get_busy_level();
  }
  // A nonzero result means the send failed; for a handover the host's audio has already been
  // closed by then.
  if (btui_av_calls.platform_send(sizeof *m, reinterpret_cast<const UINT8*>(m))) {
    APPL_TRACE_ERROR("btui_av_send_sync_request failed");
    return TRUE;
  }
  APPL_TRACE_DEBUG("btui_av_send_sync_request successed");
  // Applied after a successful send, from what btui_av_sync_msg holds at that point; a position
  // that cannot be restored makes the whole request fail.
  if (op == BTUI_AV_SYNC_OP_REOPEN && !ApplyReopen(m)) return TRUE;
  return FALSE;
}
