#include "app/media/btui_av_wav.h"

#include <algorithm>
#include <cstring>

#include "app/media/btui_av_play.h"
#include "bta/sys/bta_sys.h"
#include "codec/pcm/av_media.h"
#include "os/fs.h"
#include "stack/avdt/avdt_api.h"

tBTUI_AV_WAV_CB btui_av_wav_cb;

namespace {

constexpr UINT32 kMinRate = 4000;
constexpr UINT32 kMaxRate = 48000;

tBTUI_AV_WAV_CB& cb = btui_av_wav_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

UINT32 Blocks(UINT8 mask) {
  switch (mask & A2D_SBC_IE_BLOCKS_MSK) {
    case A2D_SBC_IE_BLOCKS_4: return 4;
    case A2D_SBC_IE_BLOCKS_8: return 8;
    case A2D_SBC_IE_BLOCKS_12: return 12;
    default: return 16;
  }
}
UINT32 Subbands(UINT8 mask) { return (mask & A2D_SBC_IE_SUBBAND_MSK) == A2D_SBC_IE_SUBBAND_4 ? 4 : 8; }

UINT32 Info24(const UINT8* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

}  // namespace

void btui_av_wav_init1(void (*)(UINT8)) {
  CloseFile();
  cb = {};
}

UINT8 btui_av_wav_get_cfg(UINT8* p_codec_info) {
  A2D_SBC_CIE src = btui_av_sbc_pref;
  if (p_codec_info[0] != 0 && p_codec_info[2] == A2D_MEDIA_CT_SBC) {
    APPL_TRACE_DEBUG("btui_av_wav_get_cfg set");
    if (p_codec_info[5] > btui_av_sbc_pref.min_bitpool || p_codec_info[6] < btui_av_sbc_pref.max_bitpool) {
      p_codec_info[5] = btui_av_sbc_pref.min_bitpool;
      p_codec_info[6] = btui_av_sbc_pref.max_bitpool;
    }
    A2D_ParsSbcInfo(&src, p_codec_info, FALSE);
  } else if (cb.p_open != nullptr && cb.p_open->cur_cie.sbc.samp_freq != 0) {
    APPL_TRACE_DEBUG("btui_av_wav_get_cfg open cfg");
    src = cb.p_open->cur_cie.sbc;
  } else {
    APPL_TRACE_DEBUG("btui_av_wav_get_cfg pref");
  }
  cb.sbc = src;
  const UINT32 rate = std::clamp(cb.fmt.samples_per_sec, kMinRate, kMaxRate);
  switch (rate) {
    case 8000: case 12000: case 16000: case 24000: case 32000: case 48000:
      cb.sbc.samp_freq = A2D_SBC_IE_SAMP_FREQ_48;
      cb.dst_rate = 48000;
      break;
    case 11025: case 22050: case 44100:
      cb.sbc.samp_freq = A2D_SBC_IE_SAMP_FREQ_44;
      cb.dst_rate = 44100;
      break;
    default: break;
  }
  cb.src_rate = rate;
  cb.resample = 0;
  if (cb.src_rate != cb.dst_rate) cb.resample |= BTUI_AV_WAV_RS_RATE;
  if (cb.fmt.bits_per_sample != 16) cb.resample |= BTUI_AV_WAV_RS_BITS;
  return A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cb.sbc, p_codec_info);
}

UINT8 btui_av_wav_read_hdr(std::FILE* f, const char* p_path, UINT8* p_codec_info) {
  const char* name = p_path != nullptr ? p_path : "";
  if (!btui_av_riff_read_hdr(f, name, &cb.fmt, &cb.data_size)) return 1;
  cb.data_left = cb.data_size;
  // Only what the up-sampler and the encoder take: 8- or 16-bit PCM, one or two channels.
  if (cb.fmt.format_tag != BTUI_AV_WAV_FORMAT_PCM || (cb.fmt.bits_per_sample != 8 && cb.fmt.bits_per_sample != 16) ||
      cb.fmt.channels < 1 || cb.fmt.channels > 2) {
    APPL_TRACE_ERROR("File %s is not a PCM-coded WAVE-file", name);
    APPL_TRACE_ERROR("format %d ", cb.fmt.format_tag);
    return 1;
  }
  APPL_TRACE_DEBUG("File %s is a PCM-coded WAVE-file", name);
  if (btui_av_wav_get_cfg(p_codec_info) != A2D_SUCCESS) return 1;
  APPL_TRACE_DEBUG("SBC codec info = 0x%06x-%06x-%06x-%02x", Info24(p_codec_info), Info24(p_codec_info + 3),
                   Info24(p_codec_info + 6), p_codec_info[9]);
  return 0;
}

UINT8 btui_av_wav_read_cfg(const char* p_path, UINT8* p_codec_info) {
  APPL_TRACE_DEBUG("btui_av_wav_read_cfg");
  CloseFile();
  cb.ra_len = cb.ra_used = 0;
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("Failed to open %s audio file", p_path);
    return 1;
  }
  if (btui_av_wav_read_hdr(cb.p_file, p_path, p_codec_info) != 0) {
    APPL_TRACE_ERROR("Failed to read wave format");
    CloseFile();
    return 1;
  }
  if (cb.resample != 0) {
    bta_av_sbc_init_up_sample(cb.src_rate, cb.dst_rate, cb.fmt.bits_per_sample, cb.fmt.channels);
  }
  APPL_TRACE_DEBUG("cfg ok offset:%d", static_cast<int>(std::ftell(cb.p_file)));
  return 0;
}

namespace {

// Up to `count` bytes of the data chunk, never past it.
UINT32 ReadChunk(UINT8* p_dst, UINT32 count) {
  const UINT32 want = std::min(count, cb.data_left);
  const size_t got = std::fread(p_dst, 1, want, cb.p_file);
  cb.data_left = got < want ? 0 : cb.data_left - static_cast<UINT32>(got);
  return static_cast<UINT32>(got);
}

}  // namespace

UINT32 btui_av_wav_read_data(UINT8* p_dst, UINT32 count) {
  if (cb.p_file == nullptr) {
    APPL_TRACE_WARNING("fp pointer is zero!");
    return 0;
  }
  if (cb.resample == 0) {
    if (cb.data_left == 0) {
      APPL_TRACE_WARNING("File closed!");
      return 0;
    }
    const UINT32 got = ReadChunk(p_dst, count);
    if (got < count) {
      APPL_TRACE_WARNING("offset:%d, tl:%d, ds:%d", static_cast<int>(std::ftell(cb.p_file)), got, cb.data_size);
    }
    return got;
  }
  UINT32 made = 0;
  bool last = false;
  while (made < count) {
    if (cb.ra_used < cb.ra_len) {
      UINT32 used = 0;
      const int n = bta_av_sbc_resample(cb.ra_buf + cb.ra_used, p_dst + made, cb.ra_len - cb.ra_used, count - made,
                                        &used);
      cb.ra_used += used;
      made += static_cast<UINT32>(n);
      // No progress: the rest of the read-ahead is less than one input frame, or no room is left.
      if (n == 0 && used == 0) {
        if (made + 4 > count || last) break;
        cb.ra_len = cb.ra_used = 0;  // a trailing partial frame of the file's end is dropped
      }
      continue;
    }
    if (last) break;
    cb.ra_len = ReadChunk(cb.ra_buf, BTUI_AV_WAV_READ_AHEAD);
    cb.ra_used = 0;
    if (cb.ra_len < BTUI_AV_WAV_READ_AHEAD) {
      APPL_TRACE_DEBUG("offset:%d, rs:%d tl:%d (ups)", static_cast<int>(std::ftell(cb.p_file)), cb.ra_len, made);
      last = true;
      if (cb.ra_len == 0) break;
    }
  }
  return made;
}

void btui_av_wav_time(UINT32* p_period_ms) {
  const UINT32 blocks = Blocks(cb.sbc.block_len);
  const UINT32 subbands = Subbands(cb.sbc.num_subbands);
  const UINT32 dst = cb.dst_rate != 0 ? cb.dst_rate : 44100;
  cb.fr_period_us = static_cast<UINT32>(static_cast<UINT64>(blocks) * 1000000 * subbands / dst);
  cb.fr_per_tick = 0;
  const UINT32 app_tick = cb.p_open != nullptr ? cb.p_open->app_tick_us : 0;
  if (app_tick != 0) {
    cb.fr_per_tick = (app_tick + cb.fr_period_us - 1) / cb.fr_period_us;
    if (cb.fr_per_tick > 15) {
      APPL_TRACE_DEBUG("tick_app(%d) is too big, using default tick_period", app_tick);
      cb.fr_per_tick = 0;
    }
  }
  if (cb.fr_per_tick == 0) {
    cb.fr_per_tick = BTUI_AV_WAV_MIN_FR_PER_TICK;
    while (cb.fr_per_tick < BTUI_AV_WAV_MAX_FR_PER_TICK &&
           cb.fr_per_tick * cb.fr_period_us < BTUI_AV_WAV_DEFAULT_TICK_US) {
      ++cb.fr_per_tick;
    }
  }
  cb.tick_period_us = cb.fr_per_tick * cb.fr_period_us;
  APPL_TRACE_DEBUG("tick_period = %d, tick_app = %d", cb.tick_period_us, app_tick);
  if (cb.frames_per_pkt != 0 && cb.frames_per_pkt < cb.fr_per_tick) {
    const UINT32 scaled =
        (cb.fr_per_tick / cb.frames_per_pkt + cb.fr_per_tick / 2) * cb.q_limit / cb.frames_per_pkt;
    cb.q_limit = static_cast<UINT8>(std::min<UINT32>(scaled, BTUI_AV_WAV_MAX_Q_LIMIT));
  }
  cb.q_limit = std::min<UINT8>(cb.q_limit, BTUI_AV_WAV_MAX_Q_LIMIT);
  const UINT32 ms = cb.tick_period_us / 1000;
  cb.extra_us = cb.tick_period_us - ms * 1000;
  cb.drift_us = 0;
  APPL_TRACE_DEBUG("fr_period = %d, extra: %d", cb.fr_period_us, cb.extra_us);
  if (p_period_ms != nullptr) *p_period_ms = ms;
}

void btui_av_wav_close() {
  CloseFile();
  cb.p_open = nullptr;
  APPL_TRACE_DEBUG("btui_av_wav_close");
}

void btui_av_wav_update_bit_rate1(UINT16 bit_rate) {
  APPL_TRACE_DEBUG("btui_av_wav_update_bit_rate1:%d", bit_rate);
}
