#include "app/media/btui_av_sbc.h"

#include <algorithm>
#include <cstring>

#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sync.h"
#include "app/media/btui_av_stream.h"
#include "app/profiles/btapp_plb_frame.h"
#include "bta/sys/bta_sys.h"
#include "codec/pcm/av_media.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "stack/avdt/avdt_api.h"

tBTUI_AV_SBC_CB btui_av_sbc_cb;

const tBTUI_AV_FILE_IF btui_av_sbc_if = {
    btui_av_sbc_init,  btui_av_sbc_read_cfg,   btui_av_sbc_open,  [](tBTUI_AV_OPEN*) -> UINT8 { return FALSE; },
    btui_av_sbc_time,  btui_av_sbc_close,      btui_av_sbc_tmr_cback, btui_av_sbc_fseek, btui_av_sbc_info,
};

namespace {

constexpr UINT8 kSync = 0x9C;
constexpr UINT16 kHdrLen = 3;
// RTP header (12) and the SBC media payload header (1) in front of the frames.
constexpr UINT16 kPktOverhead = 13;
// The longest frame a header can describe: dual channel, 16 blocks, 8 subbands, bitpool 255.
constexpr UINT16 kMaxFrameLen = 4 + 8 + (16 * 2 * 255 + 7) / 8;

// By the header's sampling-frequency index: tick period (us), tenths of us per 16 samples.
constexpr UINT32 kTickPeriod[4] = {48000, 32000, 29025, 16000};
constexpr UINT32 kBasePeriod[4] = {10000, 5000, 3628, 3333};

tBTUI_AV_SBC_CB& cb = btui_av_sbc_cb;

// The file is read ahead in blocks: a frame is taken from here, and one that does not fit a packet
// stays here for the next packet, with no seek back that would throw the block away. Each read asks
// for one whole block: the C library then reads it straight into this buffer in one call.
constexpr UINT32 kReadBlock = 32768;
UINT8 g_rbuf[kReadBlock + kMaxFrameLen];
UINT32 g_rpos = 0, g_rlen = 0;
// No read error on the file at the start of the tick or since its last read: a frame already read
// ahead can be taken without asking the file again.
bool g_file_ok = false;
// The header bytes of the frame taken last (the fields Keep holds), and that frame's length: a
// frame with the same three bytes needs no parse. A length of 0: none kept since the file opened.
UINT8 g_last_hdr[kHdrLen] = {};
UINT16 g_last_len = 0;

// At least `n` (at most kMaxFrameLen) bytes read ahead; false when the file ends first.
bool Ensure(UINT32 n) {
  if (g_rlen - g_rpos >= n) return true;
  std::memmove(g_rbuf, g_rbuf + g_rpos, g_rlen - g_rpos);
  g_rlen -= g_rpos;
  g_rpos = 0;
  // Fewer than kMaxFrameLen bytes were left, so a whole block fits behind them.
  g_rlen += static_cast<UINT32>(std::fread(g_rbuf + g_rlen, 1, kReadBlock, cb.p_file));
  g_file_ok = !std::ferror(cb.p_file);
  return g_rlen >= n;
}

struct Hdr {
  A2D_SBC_CIE cie;
  UINT8 samp_idx, blocks, subbands, bitpool;
  UINT16 fr_len;
  UINT8 raw[kHdrLen];
};

// The three header bytes of one frame; FALSE when they do not start a frame.
bool ParseHdr(const UINT8* p, Hdr* h) {
  if (p[0] != kSync) {
    APPL_TRACE_ERROR("btui_av_sbc_prs_frame_hdr no SYNCWORD");
    return false;
  }
  if (!btapp_plb_sbc_prs_frame_hdr(p, &h->cie)) return false;
  h->fr_len = btapp_plb_sbc_frame_len(&h->cie);
  h->samp_idx = static_cast<UINT8>((p[1] >> 6) & 3);
  h->blocks = static_cast<UINT8>(4 * (((p[1] >> 4) & 3) + 1));
  h->subbands = (p[1] & 0x01) ? 8 : 4;
  h->bitpool = p[2];
  std::memcpy(h->raw, p, kHdrLen);
  return h->fr_len >= kHdrLen;
}

// Takes the header's fields as the module's last parsed header.
void Keep(const Hdr& h) {
  cb.samp_idx = h.samp_idx;
  cb.blocks = h.blocks;
  cb.subbands = h.subbands;
  cb.bitpool = h.bitpool;
  std::memcpy(g_last_hdr, h.raw, kHdrLen);
  g_last_len = h.fr_len;
}

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
  g_rpos = g_rlen = 0;
  g_file_ok = false;
  g_last_len = 0;
}

// Puts the bytes read ahead back into the file, before its position is used.
void GiveBack() {
  if (g_rlen > g_rpos) std::fseek(cb.p_file, -static_cast<long>(g_rlen - g_rpos), SEEK_CUR);
  g_rpos = g_rlen = 0;
}

// The file checks before a read or a seek; false when nothing can be read.
bool FileReady() {
  const bool at_end = cb.p_file != nullptr && g_rlen == g_rpos && std::feof(cb.p_file);
  return btui_av_stream_file_ready(cb.p_file, at_end, &cb.file_state, BTUI_AV_SBC_FILE_ENDED, BTUI_AV_SBC_FILE_ERROR);
}

long FileSize() {
  const long here = std::ftell(cb.p_file);
  std::fseek(cb.p_file, 0, SEEK_END);
  const long size = std::ftell(cb.p_file);
  std::fseek(cb.p_file, here, SEEK_SET);
  return size;
}

// One whole frame into `p_dst` when it fits `space` (its length + 3); the bytes read, else 0. A
// frame that does not fit stays in the file for the next packet.
UINT16 ReadFrame(UINT8* p_dst, UINT16 space) {
  if (!FileReady() || space < kHdrLen) return 0;
  if (!Ensure(kHdrLen)) {
    cb.file_state = BTUI_AV_SBC_FILE_ENDED;
    return 0;
  }
  Hdr h;
  if (!ParseHdr(g_rbuf + g_rpos, &h)) {
    APPL_TRACE_ERROR("Bad frame header!");
    cb.file_state = BTUI_AV_SBC_FILE_ERROR;
    return 0;
  }
  if (space - kHdrLen < h.fr_len) return 0;
  if (!Ensure(h.fr_len)) {
    APPL_TRACE_ERROR("read_len(%d) < fr_len(%d)", static_cast<int>(g_rlen - g_rpos), h.fr_len);
    cb.file_state = BTUI_AV_SBC_FILE_ERROR;
    return 0;
  }
  std::memcpy(p_dst, g_rbuf + g_rpos, h.fr_len);
  g_rpos += h.fr_len;
  Keep(h);
  return h.fr_len;
}

// Up to `most` whole frames into `p_dst`, each taken while the space left is at least its length
// + 3 (as ReadFrame); the frames taken, their bytes in *p_len. A frame wholly read ahead with the
// header of the one before is taken as it lies, and such a run is copied in one go; any other frame
// goes through ReadFrame's checks.
UINT32 TakeFrames(UINT8* p_dst, UINT16 space, UINT32 most, UINT16* p_len) {
  UINT32 frames = 0, copied = 0;
  UINT32 run = g_rpos;  // frames from here to g_rpos are taken but not copied yet
  for (;;) {
    const UINT32 len = copied + (g_rpos - run);
    if (frames >= most || len >= space) break;
    const UINT8* p = g_rbuf + g_rpos;
    const UINT32 avail = g_rlen - g_rpos;
    if (g_last_len != 0 && g_file_ok && cb.file_state == BTUI_AV_SBC_FILE_OPEN && avail >= g_last_len &&
        p[0] == g_last_hdr[0] && p[1] == g_last_hdr[1] && p[2] == g_last_hdr[2]) {
      if (space - len < static_cast<UINT32>(g_last_len) + kHdrLen) break;
      g_rpos += g_last_len;
      ++frames;
      continue;
    }
    std::memcpy(p_dst + copied, g_rbuf + run, g_rpos - run);
    copied = len;
    const UINT16 n = ReadFrame(p_dst + copied, static_cast<UINT16>(space - len));
    run = g_rpos;  // ReadFrame may have moved the bytes read ahead
    if (n == 0) break;
    copied += n;
    ++frames;
  }
  std::memcpy(p_dst + copied, g_rbuf + run, g_rpos - run);
  *p_len = static_cast<UINT16>(copied + (g_rpos - run));
  return frames;
}

// Looks for a frame start within one frame length of the position: a header that parses with
// another one a frame length further on. The window is bounded by the longest frame there is.
bool FindBoundary() {
  static UINT8 win[2 * kMaxFrameLen + kHdrLen];
  const long start = std::ftell(cb.p_file);
  const UINT32 fr_len = cb.fr_len;
  const UINT32 want = 2 * fr_len;
  const long left = FileSize() - start;
  if (fr_len < kHdrLen || fr_len > kMaxFrameLen || left < static_cast<long>(want)) {
    APPL_TRACE_WARNING("btui_av_sbc_find_boundary : srch_win too small.");
    return false;
  }
  const size_t got = std::fread(win, 1, std::min<size_t>(want + kHdrLen, static_cast<size_t>(left)), cb.p_file);
  for (UINT32 pos = 0; pos < fr_len; ++pos) {
    Hdr a, b;
    if (win[pos] != kSync || pos + fr_len + kHdrLen > got) continue;
    if (ParseHdr(&win[pos], &a) && ParseHdr(&win[pos + fr_len], &b)) {
      std::fseek(cb.p_file, start + static_cast<long>(pos), SEEK_SET);
      return true;
    }
  }
  std::fseek(cb.p_file, start, SEEK_SET);
  APPL_TRACE_WARNING("btui_av_sbc_find_boundary : Cannot find frame boundary.");
  return false;
}

UINT32 BytesPerSec() { return cb.fr_period == 0 ? 0 : (1000000 / cb.fr_period) * cb.fr_len; }

}  // namespace

void btui_av_sbc_init(void (*)(UINT8)) {
  CloseFile();
  cb = {};
}

UINT8 btui_av_sbc_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  cb.file_state = 0;
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) return 1;
  UINT8 hdr[kHdrLen];
  Hdr h;
  const bool ok = std::fread(hdr, 1, kHdrLen, cb.p_file) == kHdrLen && ParseHdr(hdr, &h);
  std::rewind(cb.p_file);
  if (!ok) {
    CloseFile();
    return 1;
  }
  Keep(h);
  cb.file_cie = h.cie;
  cb.fr_len = h.fr_len;
  cb.tick_period = kTickPeriod[h.samp_idx];
  cb.fr_period = (h.blocks / 4u) * (h.subbands / 4u) * kBasePeriod[h.samp_idx] / 10u;
  cb.fr_per_tick = static_cast<UINT8>(cb.tick_period / cb.fr_period);
  APPL_TRACE_ERROR("btui_av_sbc_read_cfg tick_period=%d fr_period=%d fr/t=%d, sf:x%x", cb.tick_period, cb.fr_period,
                   cb.fr_per_tick, cb.file_cie.samp_freq);
  if (A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cb.file_cie, p_codec_info) != A2D_SUCCESS) {
    CloseFile();
    return 1;
  }
  cb.file_state = BTUI_AV_SBC_FILE_OPEN;
  return 0;
}

UINT8 btui_av_sbc_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info) {
  if (p_open == nullptr) return FALSE;
  cb.p_open = p_open;
  cb.payload_offset = static_cast<UINT16>(p_open->offset + BTA_AV_SBC_HDR_SIZE);
  cb.pkt_max = btui_av_stream_pkt_max(*p_open, kPktOverhead, cb.payload_offset);
  APPL_TRACE_DEBUG("btui_av_sbc_open mtu: %d, pkt_max: %d", p_open->mtu, cb.pkt_max);

  A2D_ParsSbcInfo(&p_open->cur_cie.sbc, p_open->cur_codec_info, FALSE);
  A2D_ParsSbcInfo(&p_open->peer_cie.sbc, p_open->peer_codec_info, TRUE);
  const A2D_SBC_CIE& f = cb.file_cie;
  const A2D_SBC_CIE& c = p_open->cur_cie.sbc;
  const bool differ = p_codec_info == nullptr || p_codec_info[2] != p_open->cur_codec_info[2] ||
                      f.samp_freq != c.samp_freq || f.ch_mode != c.ch_mode || f.block_len != c.block_len ||
                      f.num_subbands != c.num_subbands || f.alloc_mthd != c.alloc_mthd;
  if (differ) {
    p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
    const A2D_SBC_CIE& peer = p_open->peer_cie.sbc;
    cb.file_cie.max_bitpool = std::min(cb.file_cie.max_bitpool, peer.max_bitpool);
    cb.file_cie.min_bitpool = std::max(cb.file_cie.min_bitpool, peer.min_bitpool);
    if (p_codec_info != nullptr) A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cb.file_cie, p_codec_info);
  }
  return FALSE;
}

void btui_av_sbc_time(UINT32* p_period_ms) {
  const UINT32 ms = cb.tick_period > 500 ? (cb.tick_period - 500) / 1000 : 0;
  if (p_period_ms != nullptr) *p_period_ms = ms;
  cb.fr_carried = static_cast<UINT8>(2 * cb.fr_per_tick);
  cb.extra = cb.tick_period - ms * 1000;
  cb.drift = 0;
}

void btui_av_sbc_close() {
  CloseFile();
  cb.p_open = nullptr;
  cb.drift = 0;
}

void btui_av_sbc_tmr_cback() {
  tBTUI_AV_OPEN* p_open = cb.p_open;
  if (p_open == nullptr) {
    APPL_TRACE_WARNING("btui_av_sbc_tmr_cback p_cfg: %d", 0);
    return;
  }
  UINT32 to_read = static_cast<UINT32>(cb.fr_carried) + cb.fr_per_tick;
  cb.drift += cb.extra;
  if (cb.fr_period != 0 && cb.drift >= cb.fr_period) {
    cb.drift -= cb.fr_period;
    if (to_read > 0) --to_read;
  }
  while (p_open->out_q.count > p_open->q_limit) {
    APPL_TRACE_WARNING("sbc discard (queue max)!!!");
    GKI_freebuf(GKI_dequeue(&p_open->out_q));
  }
  bool stalled = false;
  g_file_ok = cb.p_file != nullptr && !std::ferror(cb.p_file);
  while (to_read >= 1) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id));
    if (p_buf == nullptr) {
      APPL_TRACE_WARNING("sbc no GKI buffers");
      break;
    }
    p_buf->offset = cb.payload_offset;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    UINT8* p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    const UINT32 most = std::min<UINT32>(to_read, BTUI_AV_SBC_MAX_FRAMES);
    const UINT32 frames = TakeFrames(p_data, cb.pkt_max, most, &p_buf->len);
    if (frames == 0) {
      GKI_freebuf(p_buf);
      // An open file whose next frame does not fit an empty packet would never move on.
      stalled = cb.file_state == BTUI_AV_SBC_FILE_OPEN;
      break;
    }
    APPL_TRACE_DEBUG("frames_to_read:%d(mx=%d) fr_sent: %d", to_read, most, frames);
    p_buf->layer_specific = static_cast<UINT16>(frames);
    p_buf->event = static_cast<UINT16>(cb.blocks * cb.subbands * frames);
    bta_av_sbc_add_media_hdr(p_buf, static_cast<UINT8>(frames));
    GKI_enqueue(&p_open->out_q, p_buf);
    to_read -= frames;
  }
  if (stalled) {
    APPL_TRACE_ERROR("btui_av_sbc_tmr_cback frame longer than the packet (pkt_max %d)", cb.pkt_max);
    cb.file_state = BTUI_AV_SBC_FILE_ERROR;
  }
  cb.fr_carried = static_cast<UINT8>(std::min<UINT32>(to_read, 255));
  btui_av_stream_tick_end(p_open, cb.file_state == BTUI_AV_SBC_FILE_OPEN, CloseFile);
}

UINT8 btui_av_sbc_fseek(INT32 seconds, UINT8 origin) {
  if (!FileReady() || cb.fr_period == 0) return FALSE;
  GiveBack();
  const long size = FileSize();
  const long long bytes = static_cast<long long>(seconds) * (1000000 / cb.fr_period) * cb.fr_len;
  if (!btui_av_stream_seek(cb.p_file, seconds, bytes, origin, size)) {
    APPL_TRACE_ERROR("btui_av_sbc_fseek: ERROR, origin(%d) num_bytes(%d), file_size(%d)", origin,
                     static_cast<int>(bytes), static_cast<int>(size));
    return FALSE;
  }
  if (!FindBoundary()) return FALSE;
  APPL_TRACE_DEBUG("btui_av_sbc_fseek, new file offset : %d, file size : %d", static_cast<int>(std::ftell(cb.p_file)),
                   static_cast<int>(size));
  return TRUE;
}

void btui_av_sbc_info(UINT16* p_info) {
  if (p_info == nullptr) {
    APPL_TRACE_ERROR("btui_av_sbc_info: a_info is NULL.");
    return;
  }
  p_info[0] = p_info[1] = 0;
  if (cb.p_file == nullptr) return;
  const UINT32 bps = BytesPerSec();
  if (bps == 0) return;
  GiveBack();
  p_info[0] = static_cast<UINT16>(static_cast<UINT32>(FileSize()) / bps);
  p_info[1] = static_cast<UINT16>(static_cast<UINT32>(std::ftell(cb.p_file)) / bps);
  APPL_TRACE_DEBUG("btui_av_sbc_info : total_secs(%d), played(%d), bytes_per_sec(%d)", p_info[0], p_info[1], bps);
}

// ----- Hand-over to the lite stack ---------------------------------------------------------------------

void btui_av_sbc_get_sync_info(tBTUI_AV_SYNC_INFO* p_info) {
  p_info->fr_count = cb.fr_carried;
  p_info->drift = cb.drift;
  p_info->extra = cb.extra;
  if (cb.p_file != nullptr && cb.file_state == BTUI_AV_SBC_FILE_OPEN) {
    // The next frame's byte: the bytes read ahead are not sent yet.
    p_info->file_pos = static_cast<int64_t>(std::ftell(cb.p_file)) - (g_rlen - g_rpos);
  } else {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
  }
}

void btui_av_sbc_set_sync_info(tBTUI_AV_SYNC_INFO* p_info) {
  cb.fr_carried = p_info->fr_count;
  cb.drift = p_info->drift;
  cb.extra = p_info->extra;
  if (cb.p_file != nullptr && cb.file_state == BTUI_AV_SBC_FILE_OPEN && p_info->file_pos >= 0 &&
      p_info->file_pos <= FileSize()) {
    g_rpos = g_rlen = 0;
    std::fseek(cb.p_file, static_cast<long>(p_info->file_pos), SEEK_SET);
  } else {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
  }
}
