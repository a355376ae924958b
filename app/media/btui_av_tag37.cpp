/*
 * Feeds an already coded file to the open stream without an encoder. Reading the configuration
 * opens the file, parses its header and leaves format and data size in the one control block. Open
 * ties in the stream, and the time slot, which needs the header's byte rate, splits it into
 * packets per tick. Each clock event then copies packets into GKI buffers on the stream's out
 * queue and calls the stream's callback. The WAVE module calls the same functions for tag-37 files
 * it meets.
 */
#include "app/media/btui_av_tag37.h"

#include <algorithm>
#include <cstring>

#include "app/media/btui_av_play.h"
#include "app/media/btui_av_riff.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/fs.h"

tBTUI_AV_TAG37_CB btui_av_tag37_cb;

const tBTUI_AV_FILE_IF btui_av_tag37_if = {
    btui_av_tag37_init,  btui_av_tag37_read_cfg,     btui_av_tag37_open, nullptr, btui_av_tag37_time,
    btui_av_tag37_close, btui_av_tag37_timer_cback, nullptr,            nullptr,
};

namespace {

constexpr UINT32 kVendorId = 0x4F;
constexpr UINT16 kCodecId = 0x0001;
constexpr UINT8 kVendorCodec = 0xFF;

tBTUI_AV_TAG37_CB& cb = btui_av_tag37_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

}  // namespace

void btui_av_tag37_init(void (*p_eof_cback)(UINT8)) {
  // The file is closed before the block is zeroed, since clearing p_file first would lose the
  // handle.
  CloseFile();
  cb = {};
  cb.p_eof_cback = p_eof_cback;
}

UINT8 btui_av_tag37_read_hdr(std::FILE* f, const char* p_path, UINT8* p_codec_info) {
  const char* name = p_path != nullptr ? p_path : "";
  if (!btui_av_riff_read_hdr(f, name, &cb.fmt, &cb.data_size)) return 1;
  cb.data_left = cb.data_size;
  if (cb.fmt.format_tag != BTUI_AV_TAG37_FORMAT) {
    APPL_TRACE_ERROR("File %s is not a TAG37 coded file", name);
    return 1;
  }
  APPL_TRACE_DEBUG("File %s is a TAG37 coded file", name);
  // One bit names the rate and one the channel count: 44100 Hz stereo gives 0x20 | 0x02 = 0x22. A
  // rate or count without a bit cannot be stated to the peer, so the file is refused.
  UINT8 bits = 0;
  switch (cb.fmt.samples_per_sec) {
    case 16000: bits |= 0x80; break;
    case 32000: bits |= 0x40; break;
    case 44100: bits |= 0x20; break;
    case 48000: bits |= 0x10; break;
    default: APPL_TRACE_ERROR("Sampling frequency not supported"); return 1;
  }
  switch (cb.fmt.channels) {
    case 1: bits |= 0x08; break;
    case 2: bits |= 0x02; break;
    default: APPL_TRACE_ERROR("channel mode not supported"); return 1;
  }
  // The first byte counts the nine after it, and both ids go low byte first. Bytes 2 and 9 are the
  // ones btui_av_tag37_open compares with the stream's configuration.
  const UINT8 info[BTUI_AV_TAG37_CODEC_INFO_LEN] = {9, 0, kVendorCodec, kVendorId & 0xFF, 0, 0, 0,
                                                     kCodecId & 0xFF, kCodecId >> 8, bits};
  std::memcpy(p_codec_info, info, sizeof info);
  APPL_TRACE_DEBUG("TAG37 codec info = 0x%06x-%06x-%06x-%02x", (info[0] << 16) | (info[1] << 8) | info[2],
                   (info[3] << 16) | (info[4] << 8) | info[5], (info[6] << 16) | (info[7] << 8) | info[8],
                   info[9]);
  // Coded bytes in one 40 ms tick: rate * 80 / 1000 is 40 ms of 16-bit samples of one channel,
  // packed 4:1. At 44100 Hz stereo that is 3528 / 4 * 2 = 1764 bytes.
  cb.bytes_per_tick = (cb.fmt.samples_per_sec * 80 / 1000) / 4 * cb.fmt.channels;
  APPL_TRACE_DEBUG("sf %d num of channels %d bytes per tick period %d", cb.fmt.samples_per_sec, cb.fmt.channels,
                   cb.bytes_per_tick);
  return 0;
}

UINT8 btui_av_tag37_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("Failed to open %s audio file", p_path);
    return 1;
  }
  if (btui_av_tag37_read_hdr(cb.p_file, p_path, p_codec_info) != 0) {
    APPL_TRACE_ERROR("Failed to read format");
    CloseFile();
    return 1;
  }
  APPL_TRACE_DEBUG("cfg ok offset:%d", static_cast<int>(std::ftell(cb.p_file)));
  return 0;
}

// The result is FALSE on each path; a needed reconfiguration is told through recfg_state alone.
// Without codec information the stream is still tied in, but nothing is compared.
UINT8 btui_av_tag37_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info) {
  if (p_open == nullptr) return FALSE;
  cb.p_open = p_open;
  cb.payload_offset = p_open->offset;
  cb.is_open = 1;
  if (p_codec_info == nullptr) return FALSE;
  const UINT8* cur = p_open->cur_codec_info;
  if (cur[2] != p_codec_info[2]) {
    APPL_TRACE_DEBUG("codec_type: x%x, x%x", cur[2], p_codec_info[2]);
    p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
  } else if (cur[9] != p_codec_info[9]) {
    APPL_TRACE_DEBUG("sampling frequncy and channel mode 0x%02x, 0x%02x ", cur[9], p_codec_info[9]);
    p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
  }
  return FALSE;
}

void btui_av_tag37_time(UINT32* p_period_ms) {
  if (p_period_ms != nullptr) *p_period_ms = BTUI_AV_TAG37_TICK_MS;
  // 1764 bytes a tick make 2 whole packets and a remainder of 428. At 16000 Hz mono the 320 bytes
  // make 0 packets, and the remainder alone brings a packet every second or third tick.
  cb.pkts_per_tick = cb.bytes_per_tick / BTUI_AV_TAG37_PKT_LEN;
  cb.remainder = cb.bytes_per_tick % BTUI_AV_TAG37_PKT_LEN;
  cb.carry = 0;
  APPL_TRACE_DEBUG("btui_av_tag37_time extra %d frame to read %d", cb.remainder, cb.pkts_per_tick);
}

void btui_av_tag37_close() {
  CloseFile();
  cb.is_open = 0;
  cb.p_open = nullptr;
}

UINT16 btui_av_tag37_read_data(UINT8* p_dst, UINT16 count) {
  if (cb.p_file == nullptr) {
    APPL_TRACE_WARNING("fp pointer is zero!");
    return 0;
  }
  if (cb.data_left == 0 || std::feof(cb.p_file)) {
    APPL_TRACE_WARNING("File closed!");
    return 0;
  }
  if (std::ferror(cb.p_file)) {
    APPL_TRACE_WARNING("File error!");
    return 0;
  }
  const UINT32 want = std::min<UINT32>(count, cb.data_left);
  const size_t got = std::fread(p_dst, 1, want, cb.p_file);
  cb.data_left -= static_cast<UINT32>(got);
  if (got < count) {
    APPL_TRACE_DEBUG("offset:%d, tl:%d, ds:%d", static_cast<int>(std::ftell(cb.p_file)), static_cast<int>(got),
                     cb.data_size);
  }
  if (got < want) cb.data_left = 0;  // the file ended inside the data chunk
  return static_cast<UINT16>(got);
}

void btui_av_tag37_timer_cback() {
  if (cb.fmt.format_tag != BTUI_AV_TAG37_FORMAT) {
    APPL_TRACE_WARNING("Unknown wav format %d", cb.fmt.format_tag);
    return;
  }
  tBTUI_AV_OPEN* p_open = cb.p_open;
  if (p_open == nullptr) {
    APPL_TRACE_WARNING("btui_av_tag37_timer_cback cannot find p_cfg");
    return;
  }
  // Trimming comes before new packets are made, so a stream that does not drain its queue loses
  // its oldest audio.
  while (p_open->out_q.count > p_open->q_limit) {
    APPL_TRACE_WARNING("tag37 discard (queue max)!!!");
    GKI_freebuf(GKI_dequeue(&p_open->out_q));
  }
  UINT32 n = cb.pkts_per_tick;
  // With a remainder of 428 the carry goes to 428, then to 856, which passes 668: the second tick
  // sends 3 packets and keeps 188.
  cb.carry += cb.remainder;
  if (cb.carry >= BTUI_AV_TAG37_PKT_LEN) {
    cb.carry -= BTUI_AV_TAG37_PKT_LEN;
    ++n;
  }
  for (UINT32 i = 0; i < n; ++i) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id));
    if (p_buf == nullptr) {
      APPL_TRACE_WARNING("out of GKI buffers count %d ", i);
      return;
    }
    if (GKI_get_buf_size(p_buf) < BT_HDR_SIZE + cb.payload_offset + BTUI_AV_TAG37_PKT_LEN) {
      APPL_TRACE_ERROR("btui_av_tag37_timer_cback: pool %d too small for a packet", p_open->pool_id);
      GKI_freebuf(p_buf);
      return;
    }
    p_buf->offset = cb.payload_offset;
    p_buf->len = 0;
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    UINT8* p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
    const UINT16 got = btui_av_tag37_read_data(p_data, BTUI_AV_TAG37_PKT_LEN);
    if (got == 0) {
      // The buffer goes back unused and the file is closed, so later reads return 0 too and come
      // through here again until the queue is empty. Only then does play move on, which keeps the
      // file's tail from being cut off.
      GKI_freebuf(p_buf);
      CloseFile();
      APPL_TRACE_DEBUG("wave q count:%d", p_open->out_q.count);
      if (GKI_queue_is_empty(&p_open->out_q)) {
        if (cb.p_eof_cback != nullptr) {
          cb.p_eof_cback(0);
        } else {
          btui_av_audio_next_file1();
        }
      }
      break;
    }
    // The last block of the file is sent as a whole packet with zeros after the data.
    std::memset(p_data + got, 0, BTUI_AV_TAG37_PKT_LEN - got);
    p_buf->len = BTUI_AV_TAG37_PKT_LEN;
    GKI_enqueue(&p_open->out_q, p_buf);
  }
  if (!GKI_queue_is_empty(&p_open->out_q) && p_open->p_cback != nullptr) p_open->p_cback(1);
}
