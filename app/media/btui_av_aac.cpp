/*
 * Streams an ADTS file: btui_av_aac_read_cfg opens it and takes the codec element and sampling
 * rate from its first header, btui_av_aac_open compares that element with the stream's current one
 * and sets the packet limit, and btui_av_aac_time derives the clock. A tick then has
 * btui_av_aac_next_frame read on from the file position into a pool buffer, which joins the out
 * queue. They share btui_av_aac_cb, so read_cfg must succeed before open and time can use its
 * values.
 */
#include "app/media/btui_av_aac.h"

#include <cstring>

#include "app/media/btui_av_play.h"
#include "app/media/btui_av_stream.h"
#include "bta/sys/bta_sys.h"
#include "codec/mpa/adts_frame.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "stack/avdt/avdt_api.h"

tBTUI_AV_AAC_CB btui_av_aac_cb;

// The mtu_chg slot only answers FALSE, so pkt_max stays as open set it; the two null slots must be
// checked before a call.
const tBTUI_AV_FILE_IF btui_av_aac_if = {
    btui_av_aac_init,  btui_av_aac_read_cfg,   btui_av_aac_open, [](tBTUI_AV_OPEN*) -> UINT8 { return FALSE; },
    btui_av_aac_time,  btui_av_aac_close,      btui_av_aac_tmr_cback, nullptr, nullptr,
};

namespace {

constexpr UINT16 kRtpHdrLen = 12;
constexpr UINT32 kVbrBitRate = 0x20000;
// ISO/IEC 14496-3 sampling frequencies by index (12 has no A2DP bit; 13-15 are reserved).
constexpr UINT32 kFreqs[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                               16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr UINT8 kObjTypes[4] = {0x00, 0x40, 0x10, 0x20};

tBTUI_AV_AAC_CB& cb = btui_av_aac_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

// Bytes from the file position to the end. The position is put back, because the caller goes on
// reading the frame from there.
long Left() {
  const long at = std::ftell(cb.p_file);
  std::fseek(cb.p_file, 0, SEEK_END);
  const long end = std::ftell(cb.p_file);
  std::fseek(cb.p_file, at, SEEK_SET);
  return end - at;
}

void TraceInfo(const char* fmt, const UINT8* p) {
  APPL_TRACE_DEBUG(fmt, (p[0] << 8) | p[1], (p[2] << 8) | p[3], (p[4] << 8) | p[5], (p[6] << 8) | p[7]);
}

}  // namespace

// The file is closed before the block is zeroed, which would otherwise lose the handle. The
// end-of-file callback is not kept.
void btui_av_aac_init(void (*)(UINT8)) {
  CloseFile();
  cb = {};
}

// Returns 1 even when the frequency or channel bits come out as 0; btui_av_aac_read_cfg checks for
// those.
UINT8 btui_av_aac_prs_frame_hdr(const UINT8* p_hdr) {
  APPL_TRACE_DEBUG("btui_av_aac_prs_frame_hdr");
  tADTS_HDR h;
  if (!adts_parse_header(p_hdr, &h)) return 0;
  cb.codec.obj_type = kObjTypes[h.profile];
  // One bit per index, from 0x0010 for 96000 Hz: index 4 (44100 Hz) gives 0x0100 and index 11
  // (8000 Hz) gives 0x8000, the last that fits 16 bits.
  cb.codec.samp_freq = h.samp_idx < 12 ? static_cast<UINT16>(0x0010 << h.samp_idx) : 0;
  cb.samp_freq = kFreqs[h.samp_idx];
  if (h.ch_cfg == 1) {
    cb.codec.chnl = 0x08;
  } else if (h.ch_cfg == 2) {
    cb.codec.chnl = 0x04;
  } else {
    cb.codec.chnl = 0;
    APPL_TRACE_ERROR("AAC ERROR: wrong channel mode");
  }
  if (h.fullness != 0x7FF) APPL_TRACE_WARNING("AAC ERROR: Not VBR");
  cb.codec.vbr = TRUE;
  cb.codec.bitrate = kVbrBitRate;
  APPL_TRACE_DEBUG("AAC config obj = %02x, samp = %04x, chnl = %02x, vbr = %d", cb.codec.obj_type, cb.codec.samp_freq,
                   cb.codec.chnl, cb.codec.bitrate);
  return 1;
}

UINT8 btui_av_aac_read_cfg(const char* p_path, UINT8* p_codec_info) {
  APPL_TRACE_DEBUG("btui_av_aac_read_cfg : %s", p_path != nullptr ? p_path : "");
  CloseFile();
  cb.status = 0;
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) return 1;
  UINT8 hdr[ADTS_HDR_LEN];
  const bool read = std::fread(hdr, 1, sizeof hdr, cb.p_file) == sizeof hdr;
  // Back to the start, so that the frame whose header was just examined is also the first one
  // streamed.
  std::rewind(cb.p_file);
  // A file whose codec information would state no frequency or no channel mode cannot be offered.
  if (!read || btui_av_aac_prs_frame_hdr(hdr) != 1 || cb.codec.samp_freq == 0 || cb.codec.chnl == 0 ||
      A2D_BldM24Info(AVDT_MEDIA_AUDIO, &cb.codec, p_codec_info) != A2D_SUCCESS) {
    APPL_TRACE_ERROR("btui_av_aac_read_cfg: %s is not an ADTS file this module streams", p_path);
    CloseFile();
    return 1;
  }
  TraceInfo("AAC codec info = 0x%04x%04x%04x%04x", p_codec_info);
  cb.status = BTUI_AV_AAC_FILE_OPEN;
  return 0;
}

UINT8 btui_av_aac_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info) {
  if (p_open == nullptr) return FALSE;
  cb.p_cfg = p_open;
  cb.offset = p_open->offset;
  cb.pkt_max = btui_av_stream_pkt_max(*p_open, kRtpHdrLen, cb.offset);
  if (cb.pkt_max + kRtpHdrLen < p_open->mtu) {
    APPL_TRACE_WARNING("pool_size(%d) too small, pkt_max shrunk to %d", GKI_get_pool_bufsize(p_open->pool_id),
                       cb.pkt_max);
  }
  APPL_TRACE_DEBUG("btui_av_aac_open mtu: %d, pkt_max: %d", p_open->mtu, cb.pkt_max);
  if (p_codec_info == nullptr) return FALSE;
  // Byte 2 is the codec type. When it differs, the current information belongs to another codec
  // and is not parsed as AAC.
  bool differ = p_codec_info[2] != p_open->cur_codec_info[2];
  if (!differ) {
    A2D_M24_CIE cur{};
    differ = A2D_ParsM24Info(&cur, p_open->cur_codec_info, FALSE) != A2D_SUCCESS ||
             cur.obj_type != cb.codec.obj_type || cur.samp_freq != cb.codec.samp_freq || cur.chnl != cb.codec.chnl ||
             cur.vbr != cb.codec.vbr || cur.bitrate != cb.codec.bitrate;
  }
  if (differ) p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
  // Also taken when the caller had already requested a reconfiguration, so p_codec_info then holds
  // this file's element even if nothing differs.
  if (p_open->recfg_state == BTUI_AV_RECFG_REQUESTED) {
    A2D_BldM24Info(AVDT_MEDIA_AUDIO, &cb.codec, p_codec_info);
    TraceInfo("Recconfig needed, New AAC codec info = 0x%04x%04x%04x%04x", p_codec_info);
  }
  return FALSE;
}

void btui_av_aac_time(UINT32* p_period_ms) {
  UINT32 ms = 0;
  if (cb.samp_freq == 0) {
    APPL_TRACE_ERROR("btui_av_aac_time ERROR, samp_freq is ZERO.");
  } else {
    // Microseconds per frame, rounded down: 44100 Hz gives 23219, so the timer runs at 22 ms and
    // extra is 1219. Extra lies between 1000 and 1999.
    cb.tick_period = 1024000000u / cb.samp_freq;
    ms = cb.tick_period / 1000 - 1;
    cb.extra = cb.tick_period - ms * 1000;
    cb.adjust = 0;
    APPL_TRACE_DEBUG("btui_av_aac_time, tick_period = %d ms, extra = %d micro", cb.tick_period, cb.extra);
  }
  if (p_period_ms != nullptr) *p_period_ms = ms;
}

// Clearing p_cfg makes a later tick return at once; the codec values stay.
void btui_av_aac_close() {
  CloseFile();
  cb.p_cfg = nullptr;
}

// A result of 0 does not by itself mean the end: a frame too large for max_len leaves the status
// at open, so the next tick carries on with the following frame.
UINT16 btui_av_aac_next_frame(UINT8* p_out, UINT16 max_len) {
  if (cb.p_file == nullptr || std::feof(cb.p_file)) {
    APPL_TRACE_WARNING("File closed!");
    cb.status = BTUI_AV_AAC_FILE_ENDED;
    return 0;
  }
  if (std::ferror(cb.p_file)) {
    APPL_TRACE_WARNING("File error!");
    cb.status = BTUI_AV_AAC_FILE_ERROR;
    return 0;
  }
  APPL_TRACE_DEBUG("btui_av_aac_next_frame : %d", static_cast<int>(std::ftell(cb.p_file)));
  UINT8 hdr[ADTS_HDR_LEN_CRC];
  if (std::fread(hdr, 1, ADTS_HDR_LEN, cb.p_file) < ADTS_HDR_LEN) {
    APPL_TRACE_WARNING("End of file");
    cb.status = BTUI_AV_AAC_FILE_ENDED;
    return 0;
  }
  tADTS_HDR h;
  if (!adts_parse_header(hdr, &h)) {
    APPL_TRACE_ERROR("btui_av_aac_next_frame: no ADTS sync");
    cb.status = BTUI_AV_AAC_FILE_ERROR;
    return 0;
  }
  // A header with a CRC is two bytes longer; they are read here so that the file stands at the
  // payload.
  if (h.hdr_len > ADTS_HDR_LEN && std::fread(hdr + ADTS_HDR_LEN, 1, 2, cb.p_file) < 2) {
    APPL_TRACE_WARNING("End of file");
    cb.status = BTUI_AV_AAC_FILE_ENDED;
    return 0;
  }
  // The frame length includes the header, so a smaller value would wrap the unsigned subtraction
  // below.
  if (h.frame_len < h.hdr_len) {
    APPL_TRACE_ERROR("btui_av_aac_next_frame: frame length %d shorter than its header", h.frame_len);
    return 0;
  }
  const UINT32 raw = h.frame_len - h.hdr_len;
  if (Left() < static_cast<long>(raw)) {
    APPL_TRACE_WARNING("End of file");
    cb.status = BTUI_AV_AAC_FILE_ENDED;
    return 0;
  }
  // The length is coded as one 0xFF for each full 255 and a last byte below 255: 600 bytes give FF
  // FF 5A, and 510 give FF FF 00, since the last byte is needed even when it is 0.
  const UINT32 len_bytes = raw / 255 + 1;
  const UINT32 write_len = BTUI_AV_AAC_MUX_HDR_LEN + len_bytes + raw;
  if (write_len > max_len) {
    APPL_TRACE_ERROR("btui_av_aac_next_frame: ERROR max_len(%d) write_len(%d)", max_len, write_len);
    // Steps over the payload so that the next call starts at a frame header.
    std::fseek(cb.p_file, static_cast<long>(raw), SEEK_CUR);
    return 0;
  }
  // Only bytes 5 and 6 vary. The channel configuration straddles them: index 4 with 2 channels
  // gives 0x90 and 0x80.
  const UINT8 mux[BTUI_AV_AAC_MUX_HDR_LEN] = {0x47,
                                              0xFC,
                                              0x00,
                                              0x00,
                                              0xB0,
                                              static_cast<UINT8>(0x80 + h.samp_idx * 4 + h.ch_cfg / 4),
                                              static_cast<UINT8>((h.ch_cfg * 64) & 0xFF),
                                              0x03,
                                              0x00};
  std::memcpy(p_out, mux, sizeof mux);
  UINT8* p = p_out + sizeof mux;
  for (UINT32 i = 0; i + 1 < len_bytes; ++i) *p++ = 0xFF;
  *p++ = static_cast<UINT8>(raw % 255);
  if (std::fread(p, 1, raw, cb.p_file) < raw) {
    APPL_TRACE_WARNING("End of file");
    cb.status = BTUI_AV_AAC_FILE_ENDED;
    return 0;
  }
  // The cast loses nothing, as write_len was checked against the 16-bit max_len.
  return static_cast<UINT16>(write_len);
}

void btui_av_aac_tmr_cback() {
  APPL_TRACE_DEBUG("btui_av_aac_tmr_cback: %d", 1);
  tBTUI_AV_OPEN* p_open = cb.p_cfg;
  if (p_open == nullptr) {
    APPL_TRACE_DEBUG("p_cfg NULL");
    return;
  }
  int to_read = 1;
  cb.adjust += cb.extra;
  // At 44100 Hz the lead grows by 1219 us a tick and reaches 24380 on the 20th, past the 23219 of
  // a frame; that tick sends nothing and 1161 is carried over.
  if (cb.tick_period != 0 && cb.adjust >= cb.tick_period) {
    cb.adjust -= cb.tick_period;
    to_read = 0;
    APPL_TRACE_DEBUG("timer adjusted: adjust = %d, to_read = %d", cb.adjust, to_read);
  }
  while (p_open->out_q.count > p_open->q_limit) GKI_freebuf(GKI_dequeue(&p_open->out_q));
  while (to_read > 0) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id));
    // Nothing has been read yet, so the frame is not lost and goes out on a later tick.
    if (p_buf == nullptr) {
      APPL_TRACE_DEBUG("out of GKI buffers");
      break;
    }
    p_buf->layer_specific = 0;
    p_buf->offset = cb.offset;
    // The frame goes behind the BT_HDR and the reserved offset. The buffer is freed here if no
    // frame came, else it passes to the out queue.
    const UINT16 len = btui_av_aac_next_frame(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, cb.pkt_max);
    if (len == 0) {
      GKI_freebuf(p_buf);
      APPL_TRACE_ERROR("aac read frame error");
      break;
    }
    p_buf->len = len;
    p_buf->event = BTUI_AV_AAC_FRAME_SAMPLES;
    GKI_enqueue(&p_open->out_q, p_buf);
    --to_read;
  }
  // Reached on ticks without a new frame too, and passes on whether the file is still open.
  btui_av_stream_tick_end(p_open, cb.status == BTUI_AV_AAC_FILE_OPEN, nullptr);
}
