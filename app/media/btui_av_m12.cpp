/*
 * Feeds MPEG audio frames from a file to a stream, copied as stored into GKI buffers, at most one
 * buffer a tick. Reading the configuration opens the file, passes a tag, parses the first frame
 * header and derives the timing. Opening then binds the stream and its packet size, the time slot
 * splits the frame period for the clock, and each tick pays off the frames owed. The shared
 * control block's part offset and pending header say where in a frame the file stands, so seeking,
 * position reports and the sync hand-over must respect both.
 */
#include "app/media/btui_av_m12.h"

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

tBTUI_AV_M12_CB btui_av_m12_cb;

const tBTUI_AV_FILE_IF btui_av_m12_if = {
    btui_av_m12_init,  btui_av_m12_read_cfg, btui_av_m12_open,      [](tBTUI_AV_OPEN*) -> UINT8 { return FALSE; },
    btui_av_m12_time,  btui_av_m12_close,    btui_av_m12_tmr_cback, btui_av_m12_fseek, btui_av_m12_info,
};

namespace {

constexpr UINT16 kHdrLen = 4;
// RTP header (12) and the MPEG audio payload header (4) in front of the frames.
constexpr UINT16 kPktOverhead = 16;
constexpr UINT32 kTsRate = 90000;  // the RTP clock of MPEG audio

tBTUI_AV_M12_CB& cb = btui_av_m12_cb;

// Does nothing to a file already closed, so failure paths and the end of a tick may both call it.
// A pending header belongs to the position of the file being closed and is dropped with it.
void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
  cb.hdr_pending = false;
}

// Where the next frame starts: the file's position less a header read ahead.
long FramePos() { return std::ftell(cb.p_file) - (cb.hdr_pending ? kHdrLen : 0); }

// Puts the file back on the start of a frame whose header was read ahead.
void DropPending() {
  // With a header pending the file stands four bytes inside a frame, and a relative seek has to
  // count from the frame's start instead.
  if (!cb.hdr_pending) return;
  cb.hdr_pending = false;
  std::fseek(cb.p_file, -static_cast<long>(kHdrLen), SEEK_CUR);
}

bool FileReady() {
  const bool at_end = cb.p_file != nullptr && std::feof(cb.p_file);
  return btui_av_stream_file_ready(cb.p_file, at_end, &cb.file_state, BTUI_AV_M12_FILE_ENDED, BTUI_AV_M12_FILE_ERROR);
}

// A header this module streams: layer II or III, MPEG-1 or MPEG-2 (the sync's 12 bits).
UINT16 ParseHdr(const UINT8* p, tMPA_HDR* h) {
  const UINT16 size = mpa_parse_header(p, h);
  if (size == 0 || h->version == MPA_VERSION_25 || h->layer == 1) return 0;
  return size;
}

// The next frame, or what is left of the current one, into `p_dst`; the bytes read, 0 for none.
// Without `allow_partial` only a whole frame that fits `space` is read. A frame the file does not
// hold whole is never read: the file ends there with an error.
UINT16 NextFrame(UINT8* p_dst, UINT16 space, bool allow_partial) {
  if (!FileReady() || space <= 3) return 0;
  UINT32 rest;
  const long at = FramePos();
  if (cb.part_offset == 0) {
    tMPA_HDR h;
    if (cb.hdr_pending) {
      if (space < kHdrLen) return 0;
      // The file is already past these four bytes, so they come from the copy; the test against
      // the file's size was passed when the header was first read.
      std::memcpy(p_dst, cb.pending_bytes, kHdrLen);
      h = cb.pending_hdr;
    } else {
      if (space < kHdrLen || std::fread(p_dst, 1, kHdrLen, cb.p_file) < kHdrLen) {
        if (space >= kHdrLen) cb.file_state = BTUI_AV_M12_FILE_ENDED;
        std::fseek(cb.p_file, at, SEEK_SET);
        return 0;
      }
      if (ParseHdr(p_dst, &h) == 0) {
        APPL_TRACE_ERROR("Bad frame header!");
        cb.file_state = BTUI_AV_M12_FILE_ERROR;
        return 0;
      }
      if (at + h.size > cb.file_size) {
        APPL_TRACE_ERROR("btui_av_m12_next_frame: frame of %d bytes cut short by the end of the file", h.size);
        std::fseek(cb.p_file, at, SEEK_SET);
        cb.file_state = BTUI_AV_M12_FILE_ERROR;
        return 0;
      }
    }
    // Returning 0 tells the caller that no further frame fits; the four header bytes already
    // copied to p_dst are not counted, and cb.hdr still describes the previous frame.
    if (!allow_partial && h.size > space) {
      // The frame waits for the next packet; its header stays read.
      cb.hdr_pending = true;
      std::memcpy(cb.pending_bytes, p_dst, kHdrLen);
      cb.pending_hdr = h;
      return 0;
    }
    cb.hdr_pending = false;
    cb.hdr = h;
    rest = h.size - kHdrLen;
    p_dst += kHdrLen;
    space = static_cast<UINT16>(space - kHdrLen);
  } else {
    rest = cb.hdr.size - cb.part_offset;
  }
  // A 1044-byte frame with 600 bytes of space gives 4 + 596 bytes now and part_offset 600; the
  // next call finds 1044 - 600 = 444 left, copies them and returns part_offset to 0.
  const UINT32 n = std::min<UINT32>(rest, space);
  if (std::fread(p_dst, 1, n, cb.p_file) < n) {
    APPL_TRACE_ERROR("File error!");
    std::fseek(cb.p_file, at, SEEK_SET);
    cb.file_state = BTUI_AV_M12_FILE_ERROR;
    return 0;
  }
  APPL_TRACE_DEBUG("read_len: %d", n);
  const UINT16 got = static_cast<UINT16>(cb.part_offset == 0 ? n + kHdrLen : n);
  if (n < rest) {
    cb.part_offset = static_cast<UINT16>(cb.part_offset + got);
  } else {
    cb.part_offset = 0;
  }
  return got;
}

// Looks from the file's position for the first header that has a second valid header exactly one
// frame further on, since audio data can contain a sync pattern by chance. The window is static
// and so shared between calls, which relies on the slots not running at the same time. It has room
// for a start anywhere in one frame, that frame and the next header.
bool FindBoundary() {
  static UINT8 win[2 * MPA_MAX_FRAME_LEN + kHdrLen];
  const long start = std::ftell(cb.p_file);
  const UINT32 fr_len = cb.hdr.size;
  const long left = cb.file_size - start;
  if (fr_len < kHdrLen || fr_len > MPA_MAX_FRAME_LEN || left < static_cast<long>(2 * fr_len)) {
    APPL_TRACE_WARNING("btui_av_m12_find_boundary : srch_win too small.");
    return false;
  }
  const size_t got = std::fread(win, 1, std::min<size_t>(sizeof win, static_cast<size_t>(left)), cb.p_file);
  for (UINT32 pos = 0; pos < fr_len && pos + kHdrLen <= got; ++pos) {
    tMPA_HDR a, b;
    if (win[pos] != 0xFF || ParseHdr(&win[pos], &a) == 0) continue;
    if (pos + a.size + kHdrLen <= got && ParseHdr(&win[pos + a.size], &b) != 0) {
      std::fseek(cb.p_file, start + static_cast<long>(pos), SEEK_SET);
      cb.part_offset = 0;
      return true;
    }
  }
  std::fseek(cb.p_file, start, SEEK_SET);
  APPL_TRACE_WARNING("btui_av_m12_find_boundary : Cannot find frame boundary.");
  return false;
}

// An estimate from the last frame read: 417 bytes at 38 frames a second gives 15846. It varies
// with the size of the file's frames and is 0 before a file has been parsed.
UINT32 BytesPerSec() { return static_cast<UINT32>(cb.hdr.size) * cb.fr_per_sec; }

}  // namespace

void btui_av_m12_init(void (*)(UINT8)) {
  CloseFile();
  cb = {};
}

UINT8 btui_av_m12_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  cb.file_state = 0;
  cb.part_offset = 0;
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) return 1;
  std::fseek(cb.p_file, 0, SEEK_END);
  cb.file_size = std::ftell(cb.p_file);
  std::rewind(cb.p_file);
  UINT8 hdr[10] = {};
  if (std::fread(hdr, 1, 3, cb.p_file) == 3 && std::memcmp(hdr, "ID3", 3) == 0) {
    std::rewind(cb.p_file);
    btapp_plb_skip_id3_hdr(cb.p_file);
  } else {
    std::rewind(cb.p_file);
  }
  const long at = std::ftell(cb.p_file);
  tMPA_HDR h;
  const bool read = std::fread(hdr, 1, kHdrLen, cb.p_file) == kHdrLen;
  std::fseek(cb.p_file, at, SEEK_SET);
  if (!read || mpa_parse_header(hdr, &h) == 0 || h.layer == 1 || h.version == MPA_VERSION_25) {
    APPL_TRACE_ERROR("btui_av_m12_read_cfg: not an MPEG-1/2 layer II or III frame (%02x %02x %02x %02x)", hdr[0],
                     hdr[1], hdr[2], hdr[3]);
    CloseFile();
    return 1;
  }
  cb.hdr = h;
  // For 1152 samples at 44100 Hz this gives a period of 26122 us, a time-stamp step of 2351 and 38
  // frames a second, each rounded down. The product 1152000000 still fits 32 bits.
  cb.tick_period = h.samples * 1000000u / h.rate;
  cb.ts_step = static_cast<UINT16>(h.samples * kTsRate / h.rate);
  cb.fr_per_sec = static_cast<UINT16>(h.rate / h.samples);
  APPL_TRACE_DEBUG("btui_av_m12_read_cfg tick_period=%d", cb.tick_period);
  // These turn the header's index order into the codec element's bits: samp_idx 0 gives 0x02 for
  // MPEG-1 and 0x10 otherwise. The frequency tables have three entries, so samp_idx must be 0 to
  // 2.
  static constexpr UINT8 kFreqV1[3] = {0x02, 0x01, 0x04};
  static constexpr UINT8 kFreqV2[3] = {0x10, 0x08, 0x20};
  static constexpr UINT8 kModes[4] = {0x02, 0x01, 0x04, 0x08};
  A2D_M12_CIE& e = cb.file_cie;
  e = {};
  e.layer = static_cast<UINT8>(0x80 >> (h.layer - 1));
  e.crc = h.protection == 0;  // the frames carry a CRC
  e.ch_mode = kModes[h.ch_mode];
  e.samp_freq = h.version == MPA_VERSION_1 ? kFreqV1[h.samp_idx] : kFreqV2[h.samp_idx];
  e.bitrate = static_cast<UINT16>(1u << h.bitrate_idx);
  if (A2D_BldM12Info(AVDT_MEDIA_AUDIO, &e, p_codec_info) != A2D_SUCCESS) {
    CloseFile();
    return 1;
  }
  APPL_TRACE_DEBUG("M12 codec info = 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n", p_codec_info[1], p_codec_info[2],
                   p_codec_info[3], p_codec_info[4], p_codec_info[5], p_codec_info[6]);
  cb.file_state = BTUI_AV_M12_FILE_OPEN;
  return 0;
}

// Returns FALSE in every case; a needed reconfiguration is signalled through recfg_state and the
// rebuilt p_codec_info instead. Needs read_cfg first, since it compares that file's element with
// the stream's current one.
UINT8 btui_av_m12_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info) {
  if (p_open == nullptr) return FALSE;
  cb.p_open = p_open;
  cb.payload_offset = static_cast<UINT16>(p_open->offset + BTA_AV_MP3_HDR_SIZE);
  cb.pkt_max = btui_av_stream_pkt_max(*p_open, kPktOverhead, cb.payload_offset);
  APPL_TRACE_DEBUG("btui_av_m12_open mtu: %d, pkt_max: %d", p_open->mtu, cb.pkt_max);

  A2D_ParsM12Info(&p_open->cur_cie.m12, p_open->cur_codec_info, FALSE);
  A2D_ParsM12Info(&p_open->peer_cie.m12, p_open->peer_codec_info, TRUE);
  const A2D_M12_CIE& c = p_open->cur_cie.m12;
  APPL_TRACE_DEBUG("samp_freq: x%x, x%x", cb.file_cie.samp_freq, c.samp_freq);
  const bool differ = p_codec_info == nullptr || p_codec_info[2] != p_open->cur_codec_info[2] ||
                      cb.file_cie.samp_freq != c.samp_freq;
  // The packets carry the RFC 2250 header (MPF-1), so the configuration never asks for MPF-2,
  // whatever the peer supports. VBR follows the peer's support on a new configuration, and the
  // stream's own setting when the stream already suits the file, so the file's element equals
  // the configuration it streams on (else every start would ask for a reconfiguration again).
  cb.file_cie.mpf = 0;
  if (differ) {
    p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
    cb.file_cie.vbr = p_open->peer_cie.m12.vbr;
    if (p_codec_info != nullptr) A2D_BldM12Info(AVDT_MEDIA_AUDIO, &cb.file_cie, p_codec_info);
  } else if (p_codec_info != nullptr) {
    cb.file_cie.vbr = c.vbr;
    A2D_BldM12Info(AVDT_MEDIA_AUDIO, &cb.file_cie, p_codec_info);
  }
  return FALSE;
}

// The clock runs a little faster than the frames play, and the surplus is collected as drift:
// 26122 us gives a 25 ms tick and 1122 us extra. Periods under 2000 us get 1 ms, so the clock
// never receives 0.
void btui_av_m12_time(UINT32* p_period_ms) {
  const UINT32 ms = cb.tick_period >= 2000 ? cb.tick_period / 1000 - 1 : 1;
  if (p_period_ms != nullptr) *p_period_ms = ms;
  // A head start for the queue: when two frames fit a packet, the first tick owes three and sends
  // two, the second owes two, and after that one is due a tick.
  cb.fr_missed = 2;
  cb.extra = cb.tick_period - ms * 1000;
  cb.drift = 0;
  APPL_TRACE_DEBUG("btui_av_m12_time: %d, extra:%d", ms, cb.extra);
}

void btui_av_m12_close() {
  CloseFile();
  cb.p_open = nullptr;
  cb.drift = 0;
}

void btui_av_m12_tmr_cback() {
  tBTUI_AV_OPEN* p_open = cb.p_open;
  UINT32 to_read = static_cast<UINT32>(cb.fr_missed) + 1;
  if (p_open == nullptr) {
    APPL_TRACE_WARNING("p_cfg NULL");
    return;
  }
  cb.drift += cb.extra;
  // With 1122 us extra against 26122, the 24th tick reaches 26928, leaves 806 and asks for one
  // frame less, which cancels the fast clock.
  if (cb.tick_period != 0 && cb.drift >= cb.tick_period) {
    cb.drift -= cb.tick_period;
    --to_read;
    APPL_TRACE_DEBUG("adjust: %d to_read:%d", cb.drift, to_read);
  }
  while (p_open->out_q.count > p_open->q_limit) GKI_freebuf(GKI_dequeue(&p_open->out_q));

  BT_HDR* p_buf = nullptr;
  if (to_read == 0) {
    APPL_TRACE_DEBUG("no frame to read");
  } else if ((p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id))) == nullptr) {
    APPL_TRACE_WARNING("out of GKI buffers");
  }
  if (p_buf != nullptr) {
    p_buf->offset = cb.payload_offset;
    p_buf->len = 0;
    p_buf->layer_specific = 0;
    UINT8* p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    const UINT32 allowed = std::min<UINT32>(BTUI_AV_M12_MAX_FRAMES, to_read);
    // Where this packet's bytes start in their frame (RFC 2250 fragment offset).
    const UINT16 frag_offset = cb.part_offset;
    UINT32 sent = 0;
    UINT32 steps = 0;
    // Only the first read may split a frame; the later ones take whole frames, so a packet never
    // ends with the start of a second frame.
    const UINT16 n = NextFrame(p_data, cb.pkt_max, true);
    if (n == 0) {
      APPL_TRACE_WARNING(frag_offset != 0 ? "read m12 error" : "read m12 error (offset0)");
      GKI_freebuf(p_buf);
      p_buf = nullptr;
    } else {
      p_buf->len = n;
      if (frag_offset == 0) steps += cb.ts_step;
      // A frame counts as sent when its last byte goes, so an unfinished one stays owed and the
      // next tick continues it. A packet that began inside a frame takes no further frames.
      if (cb.part_offset == 0) {
        sent = 1;
        while (frag_offset == 0 && sent < allowed && p_buf->len < cb.pkt_max) {
          const UINT16 m = NextFrame(p_data + p_buf->len, static_cast<UINT16>(cb.pkt_max - p_buf->len), false);
          if (m == 0) {
            APPL_TRACE_DEBUG("read m12 error (next)");
            break;
          }
          p_buf->len = static_cast<UINT16>(p_buf->len + m);
          ++sent;
          steps += cb.ts_step;
        }
      }
      to_read -= sent;
      p_buf->layer_specific = static_cast<UINT16>(sent);
      p_buf->event = static_cast<UINT16>(steps);
      bta_av_m12_add_media_hdr(p_buf, frag_offset);
      GKI_enqueue(&p_open->out_q, p_buf);
    }
  }
  cb.fr_missed = static_cast<UINT8>(std::min<UINT32>(to_read, 255));
  APPL_TRACE_DEBUG("fr_sent: %d, offset: %d, missed: %d", p_buf != nullptr ? p_buf->layer_specific : 0,
                   cb.part_offset, cb.fr_missed);
  btui_av_stream_tick_end(p_open, cb.file_state == BTUI_AV_M12_FILE_OPEN, CloseFile);
}

// Turns seconds into bytes with the estimated rate, so 10 s at 15846 bytes a second moves 158460
// bytes, and then aligns to a frame, as such a jump can land inside one. The product is 64-bit and
// signed for backward seeks.
UINT8 btui_av_m12_fseek(INT32 seconds, UINT8 origin) {
  if (!FileReady()) return FALSE;
  DropPending();
  const long size = cb.file_size;
  const long long bytes = static_cast<long long>(seconds) * BytesPerSec();
  APPL_TRACE_DEBUG("btui_av_m12_fseek, origin : %d, offset : %d", origin, static_cast<int>(bytes));
  if (!btui_av_stream_seek(cb.p_file, seconds, bytes, origin, size)) {
    APPL_TRACE_ERROR("btui_av_m12_fseek: ERROR, origin(%d) num_bytes(%d), file_size(%d)", origin,
                     static_cast<int>(bytes), static_cast<int>(size));
    return FALSE;
  }
  if (!FindBoundary()) return FALSE;
  APPL_TRACE_DEBUG("btui_av_m12_fseek, new file offset : %d, file size : %d", static_cast<int>(std::ftell(cb.p_file)),
                   static_cast<int>(size));
  return TRUE;
}

// Fills total and played seconds, both estimates from the last frame's size: 4000000 bytes at
// 15846 a second give 252. Without a file both stay 0.
void btui_av_m12_info(UINT16* p_info) {
  if (p_info == nullptr) {
    APPL_TRACE_ERROR("btui_av_m12_info: a_info is NULL.");
    return;
  }
  p_info[0] = p_info[1] = 0;
  const UINT32 bps = BytesPerSec();
  if (cb.p_file == nullptr || bps == 0) return;
  p_info[0] = static_cast<UINT16>(static_cast<UINT32>(cb.file_size) / bps);
  p_info[1] = static_cast<UINT16>(static_cast<UINT32>(FramePos()) / bps);
  APPL_TRACE_DEBUG("btui_av_m12_info : total_secs(%d), played(%d), bytes_per_sec(%d)", p_info[0], p_info[1], bps);
}

// ----- Hand-over to the lite stack ---------------------------------------------------------------------

void btui_av_m12_get_sync_info(tBTUI_AV_SYNC_INFO* p_info) {
  p_info->fr_count = cb.fr_missed;
  p_info->part_offset = cb.part_offset;
  p_info->drift = cb.drift;
  p_info->extra = cb.extra;
  if (cb.p_file != nullptr && cb.file_state == BTUI_AV_M12_FILE_OPEN) {
    // The start of a waiting frame is handed over, as its header copy stays behind in this block.
    p_info->file_pos = FramePos();
  } else {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
  }
}

void btui_av_m12_set_sync_info(tBTUI_AV_SYNC_INFO* p_info) {
  cb.fr_missed = p_info->fr_count;
  cb.drift = p_info->drift;
  cb.extra = p_info->extra;
  const int64_t pos = p_info->file_pos;
  if (cb.p_file == nullptr || cb.file_state != BTUI_AV_M12_FILE_OPEN || pos < 0 || pos > cb.file_size) {
    p_info->file_pos = 0;
    APPL_TRACE_DEBUG("          - file is not opened");
    return;
  }
  cb.part_offset = 0;
  cb.hdr_pending = false;
  // Position 5600 with part_offset 600 means a frame starting at 5000; cb.hdr must be that
  // frame's, because NextFrame takes the remaining length from its size.
  if (p_info->part_offset != 0 && pos >= p_info->part_offset) {
    // Inside a frame: its header gives the size of the rest to send.
    const long frame = static_cast<long>(pos - p_info->part_offset);
    UINT8 hdr[kHdrLen];
    tMPA_HDR h;
    std::fseek(cb.p_file, frame, SEEK_SET);
    if (std::fread(hdr, 1, kHdrLen, cb.p_file) == kHdrLen && ParseHdr(hdr, &h) != 0 &&
        p_info->part_offset < h.size) {
      cb.hdr = h;
      cb.part_offset = p_info->part_offset;
    } else {
      // Not a frame there: the frame goes again whole.
      std::fseek(cb.p_file, frame, SEEK_SET);
      return;
    }
  }
  std::fseek(cb.p_file, static_cast<long>(pos), SEEK_SET);
}
