/*
 * Plays PCM WAVE files over an SBC stream. Reading the configuration parses the header and picks
 * an output format, open sets up the encoder and starts its thread, and the time slot works out
 * the pacing and lets encoding begin. From then on each clock tick reads PCM, converted to 16-bit
 * stereo where needed, into the next free buffer of a ring and signals the thread, which encodes
 * ready buffers into packets on the stream's out queue. One mutex guards ring and encoder settings
 * between the two sides. A tag-37 file is passed to its own module for as long as cb.tag37 is set.
 */
#include "app/media/btui_av_wav.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_stream.h"
#include "app/media/btui_av_tag37.h"
#include "app/media/btui_codec.h"
#include "bta/sys/bta_sys.h"
#include "codec/pcm/av_media.h"
#include "codec/sbc/sbc_frame.h"
#include "gki/gki.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/thread.h"
#include "stack/avdt/avdt_api.h"

tBTUI_AV_WAV_CB btui_av_wav_cb;

namespace {

// The header's rate is clamped to this range before an output rate is chosen, so a header that
// states 0 still gives the up-sampler a usable source rate of 4000.
constexpr UINT32 kMinRate = 4000;
constexpr UINT32 kMaxRate = 48000;

tBTUI_AV_WAV_CB& cb = btui_av_wav_cb;

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

// Turns the configuration's bit into a count. A mask with several bits set, or none, matches no
// case and counts as 16.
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

// The ring's four buffers free and empty with new indexes, linked in a circle. Mutex held.
void ResetRing();

}  // namespace

// The end-of-file callback is not kept: this module moves on through btui_av_audio_next_file1.
// Closing comes first so that the file and the encoder thread are dealt with before the state they
// use is zeroed.
void btui_av_wav_init1(void (*)(UINT8)) {
  btui_av_wav_close();
  cb = {};
}

// The base settings come from the caller's codec information if it holds an SBC configuration,
// else from the open stream, else from the preferences. The file's rate then decides the
// frequency, and the result is written back into p_codec_info.
UINT8 btui_av_wav_get_cfg(UINT8* p_codec_info) {
  A2D_SBC_CIE src = btui_av_sbc_pref;
  if (p_codec_info[0] != 0 && p_codec_info[2] == A2D_MEDIA_CT_SBC) {
    APPL_TRACE_DEBUG("btui_av_wav_get_cfg set");
    // Bytes 5 and 6 are the lowest and highest bitpool. A range narrower than the preferred one at
    // either end is replaced as a whole; btui_av_wav_open limits it to the peer's range when it
    // asks for a reconfiguration.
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
  // Each listed rate divides its output rate evenly, as 12000 goes 4 times into 48000 and 11025
  // goes 4 times into 44100. The choice is provisional: btui_av_wav_setup_sbc_encoder decides
  // again at open, when the peer's frequencies are known.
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
  // Any bit set here sends reads through the up-sampler. Zero means the file already holds 16-bit
  // stereo at the output rate, so its bytes reach the encoder unconverted.
  cb.resample = 0;
  if (cb.src_rate != cb.dst_rate) cb.resample |= BTUI_AV_WAV_RS_RATE;
  if (cb.fmt.bits_per_sample != 16) cb.resample |= BTUI_AV_WAV_RS_BITS;
  if (cb.fmt.channels != 2) cb.resample |= BTUI_AV_WAV_RS_CHANNELS;
  return A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cb.sbc, p_codec_info);
}

// Returns 0 for a PCM file that can be played, BTUI_AV_WAV_HDR_TAG37 for one that belongs to the
// other module, and 1 for a failure. On success the file stands at its first data byte and
// p_codec_info, read as a proposal, holds the chosen configuration.
UINT8 btui_av_wav_read_hdr(std::FILE* f, const char* p_path, UINT8* p_codec_info) {
  const char* name = p_path != nullptr ? p_path : "";
  if (!btui_av_riff_read_hdr(f, name, &cb.fmt, &cb.data_size)) return 1;
  cb.data_left = cb.data_size;
  if (cb.fmt.format_tag == BTUI_AV_TAG37_FORMAT) {
    APPL_TRACE_DEBUG("File %s is a TAG37-coded WAVE-file", name);
    return BTUI_AV_WAV_HDR_TAG37;
  }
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
  if (cb.tag37) btui_av_tag37_close();
  cb.tag37 = 0;
  // Bytes read ahead from the previous file must not be played at the start of this one.
  cb.ra_len = cb.ra_used = 0;
  if (p_path == nullptr || p_codec_info == nullptr) return 1;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("Failed to open %s audio file", p_path);
    return 1;
  }
  const UINT8 hdr = btui_av_wav_read_hdr(cb.p_file, p_path, p_codec_info);
  if (hdr == BTUI_AV_WAV_HDR_TAG37) {
    // Sent as the tag-37 module sends its files: that module reads it from here on.
    CloseFile();
    if (btui_av_tag37_read_cfg(p_path, p_codec_info) != 0) return 1;
    cb.tag37 = 1;
    return 0;
  }
  if (hdr != 0) {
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
  // A short read means the file ended inside its data chunk. Zeroing data_left makes later calls
  // return 0 instead of trying the file again.
  cb.data_left = got < want ? 0 : cb.data_left - static_cast<UINT32>(got);
  return static_cast<UINT32>(got);
}

}  // namespace

// Count and result are in bytes of the output format, not of the file. An 8-bit mono file at 22050
// Hz played at 44100 yields 8 output bytes for each byte read: two frames of two 16-bit samples. A
// result below count means the data ran out or the room left was less than one output frame.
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
        // Four bytes are one 16-bit stereo frame. With less room than that the loop ends and
        // ra_used keeps the place in the read-ahead for the next call.
        if (made + 4 > count || last) break;
        cb.ra_len = cb.ra_used = 0;  // a trailing partial frame of the file's end is dropped
      }
      continue;
    }
    if (last) break;
    cb.ra_len = ReadChunk(cb.ra_buf, BTUI_AV_WAV_READ_AHEAD);
    cb.ra_used = 0;
    // A read-ahead that is not full is the file's last one. Its bytes still go through the
    // up-sampler before the loop ends, and what does not fit now is taken up by the next call.
    if (cb.ra_len < BTUI_AV_WAV_READ_AHEAD) {
      APPL_TRACE_DEBUG("offset:%d, rs:%d tl:%d (ups)", static_cast<int>(std::ftell(cb.p_file)), cb.ra_len, made);
      last = true;
      if (cb.ra_len == 0) break;
    }
  }
  return made;
}

// Works out how many SBC frames a tick must produce and how long the tick is. It relies on the
// settings, packet size and queue limit left by btui_av_wav_open, and it sets started, without
// which the encoder thread leaves ready buffers alone.
void btui_av_wav_time(UINT32* p_period_ms) {
  if (cb.tag37) {
    btui_av_tag37_time(p_period_ms);
    return;
  }
  APPL_TRACE_DEBUG("btui_av_wav_time rs=%d", cb.resample);
  std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
  ResetRing();
  if (cb.p_open != nullptr) {
    cb.p_open->started = 1;
    cb.started = 1;
  }
  const UINT32 blocks = Blocks(cb.sbc.block_len);
  const UINT32 subbands = Subbands(cb.sbc.num_subbands);
  const UINT32 dst = cb.dst_rate != 0 ? cb.dst_rate : 44100;
  // One frame covers blocks * subbands samples: 16 * 8 = 128 samples at 44100 Hz last 2902 us, the
  // fraction dropped.
  cb.fr_period_us = static_cast<UINT32>(static_cast<UINT64>(blocks) * 1000000 * subbands / dst);
  cb.fr_per_tick = 0;
  const UINT32 app_tick = cb.p_open != nullptr ? cb.p_open->app_tick_us : 0;
  if (app_tick != 0) {
    // Rounds the application's tick up to whole frames: 20000 us gives (20000 + 2901) / 2902 = 7
    // frames. A 44000 us tick would need 16, which is over the limit, so the default tick is used
    // instead.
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
  // When a tick makes more frames than one packet holds, several packets are queued at once and
  // the limit is raised to fit them. With 14 frames a tick, 5 per packet and a limit of 4 it
  // becomes (2 + 7) * 4 / 5 = 7, before the cap. Capping ahead of the cast keeps the value within
  // a byte.
  if (cb.frames_per_pkt != 0 && cb.frames_per_pkt < cb.fr_per_tick) {
    const UINT32 scaled =
        (cb.fr_per_tick / cb.frames_per_pkt + cb.fr_per_tick / 2) * cb.q_limit / cb.frames_per_pkt;
    cb.q_limit = static_cast<UINT8>(std::min<UINT32>(scaled, BTUI_AV_WAV_MAX_Q_LIMIT));
  }
  cb.q_limit = std::min<UINT8>(cb.q_limit, BTUI_AV_WAV_MAX_Q_LIMIT);
  const UINT32 ms = cb.tick_period_us / 1000;
  // The clock takes whole milliseconds only. Seven frames of 2902 us last 20314 us, so the clock
  // runs at 20 ms and each tick comes 314 us early; btui_av_wav_timer_cback makes up for that.
  cb.extra_us = cb.tick_period_us - ms * 1000;
  cb.drift_us = 0;
  APPL_TRACE_DEBUG("fr_period = %d, extra: %d", cb.fr_period_us, cb.extra_us);
  if (p_period_ms != nullptr) *p_period_ms = ms;
}

// ----- The encoder thread -----------------------------------------------------------------------------

namespace {

// Used when the stream gives no normal line speed: an encoder at 0 kbit/s writes frames without
// samples.
constexpr UINT16 kDefaultBitRate = 229;
// The AV menus' event for an audio error.
constexpr UINT16 kMmiAvAudioError = 0x206B;

// The encoder thread and what it waits on: kept apart from the module state, because a thread that
// does not end within the close's bound keeps them until the next open has joined it.
struct EncoderThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  os::Mutex mu;
  os::CondVar event_cv;  // the encoder event: auto-reset
  bool signaled = false;
  os::CondVar ended_cv;
  bool ended = false;

  // The flag is set under the lock, so a signal sent while the thread is busy is not lost. Several
  // signals before the next wait count as one, which is enough because one pass takes all the
  // ready buffers it can.
  void Signal() {
    std::lock_guard<os::Mutex> lock(mu);
    signaled = true;
    os::GetClock().Wake(event_cv);
  }
};

std::unique_ptr<EncoderThread> g_thread;
std::unique_ptr<EncoderThread> g_stale;  // a thread the last close could not wait for
// Read between two buffers by btui_av_wav_encode_ready, which has no thread object at hand.
std::atomic<bool> g_stopping{false};    // the running thread is told to stop

// The module's mutex does not cover the out queue, so the count is read under the GKI lock. It may
// be out of date as soon as it is returned.
UINT32 QueueCount(tGKI_BUF_Q* p_q) {
  GKI_lock();
  const UINT32 n = p_q->count;
  GKI_unlock();
  return n;
}

tSBC_FRAME_CFG FrameCfg(const SBC_ENC_PARAMS& e) {
  tSBC_FRAME_CFG c{};
  c.freq = e.s16SamplingFreq;
  c.blocks = e.s16NumOfBlocks;
  c.mode = e.s16ChannelMode;
  c.allocation = e.s16AllocationMethod;
  c.subbands = e.s16NumOfSubBands;
  c.channels = e.s16ChannelMode == SBC_MONO ? 1 : 2;
  c.bitpool = e.s16BitPool;
  return c;
}

// Payload bytes a pool buffer of the stream holds behind the payload offset.
UINT16 PacketRoom(const tBTUI_AV_OPEN& open) {
  return btui_av_stream_pkt_max(open, BTA_AV_SBC_HDR_SIZE, cb.payload_offset);
}

// Frames per packet for the stream's MTU, never more than its pool buffers hold. Mutex held.
UINT32 FramesPerPkt(const tBTUI_AV_OPEN& open) {
  // The frame length is worked out afresh because bit rate and bitpool may have changed. A result
  // of 0 means that not even one frame fits, and the callers each deal with that in their own way.
  cb.fr_len = static_cast<UINT16>(sbc_frame_length(FrameCfg(cb.enc)));
  UINT32 n = btui_av_wav_frames_per_pkt(&cb.enc, open.mtu);
  if (cb.fr_len != 0) n = std::min<UINT32>(n, PacketRoom(open) / cb.fr_len);
  return n;
}

// Mutex held.
void InitEncoder() {
  cb.enc.u16BitRate = static_cast<INT16>(cb.bit_rate);
  SBC_Encoder_Init(&cb.enc);
  // The sink takes no frame above the stream's max bitpool: a line speed that asks for more is
  // lowered until the bitpool fits.
  const INT16 max_bitpool = cb.p_open != nullptr ? cb.p_open->cur_cie.sbc.max_bitpool : 0;
  // The bitpool follows from the bit rate inside SBC_Encoder_Init, hence the new init at each step
  // of 1. A max_bitpool of 0 sets no limit.
  while (max_bitpool != 0 && cb.enc.s16BitPool > max_bitpool && cb.enc.u16BitRate > 1) {
    --cb.enc.u16BitRate;
    SBC_Encoder_Init(&cb.enc);
  }
  cb.fr_len = static_cast<UINT16>(sbc_frame_length(FrameCfg(cb.enc)));
}

// Queues a packet of `frames` frames, the oldest packets dropped beyond the queue limit first.
void QueuePacket(tBTUI_AV_OPEN* p_open, BT_HDR* p_pkt, UINT32 frames) {
  // The packet carries its frame count and its samples per channel, for example 16 * 8 * 5 = 640
  // for 5 frames. The media header states the frame count too, so it can be added only when the
  // packet is complete; payload_offset has kept room for it.
  p_pkt->layer_specific = static_cast<UINT16>(frames);
  p_pkt->event = static_cast<UINT16>(cb.enc.s16NumOfBlocks * cb.enc.s16NumOfSubBands * frames);
  bta_av_sbc_add_media_hdr(p_pkt, static_cast<UINT8>(frames));
  while (QueueCount(&p_open->out_q) > cb.q_limit) {
    APPL_TRACE_WARNING("wav discard (queue max)!!!");
    GKI_freebuf(GKI_dequeue(&p_open->out_q));
  }
  GKI_enqueue(&p_open->out_q, p_pkt);
}

// One frame of the buffer's 16-bit stereo PCM into the encoder's input (mixed down for mono).
void FillPcm(const UINT8* p_pcm) {
  const int samples = cb.enc.s16NumOfBlocks * cb.enc.s16NumOfSubBands;
  if (cb.enc.s16ChannelMode != SBC_MONO) {
    std::memcpy(cb.enc.as16PcmBuffer, p_pcm, static_cast<size_t>(samples) * 4);
    return;
  }
  // The two samples are added as int, so 32767 + 32767 does not overflow before the halving. They
  // are copied out with memcpy because a byte pointer promises no INT16 alignment.
  for (int i = 0; i < samples; ++i) {
    INT16 lr[2];
    std::memcpy(lr, p_pcm + 4 * i, sizeof lr);
    cb.enc.as16PcmBuffer[i] = static_cast<INT16>((lr[0] + lr[1]) / 2);
  }
}

// Encodes the buffer's whole frames into packets of at most the frames per packet. False when no
// pool buffer was left: the frames not encoded stay in the buffer for the next pass. Mutex held.
bool EncodeBuf(tBTUI_AV_OPEN* p_open, tBTUI_AV_WAV_BUF* p_buf) {
  const UINT32 per_frame = cb.bytes_per_frame;
  const UINT32 frames = per_frame != 0 ? p_buf->len / per_frame : 0;
  const UINT16 room = PacketRoom(*p_open);
  const UINT32 per_pkt = std::max<UINT32>(cb.frames_per_pkt, 1);
  BT_HDR* p_pkt = nullptr;
  UINT32 in_pkt = 0;
  UINT32 done = 0;
  for (; done < frames; ++done) {
    // The packet is limited by bytes as well as by frame count, so no frame is begun that would
    // run past the end of the pool buffer.
    if (p_pkt != nullptr && p_pkt->len + cb.fr_len > room) {
      QueuePacket(p_open, p_pkt, in_pkt);
      p_pkt = nullptr;
    }
    if (p_pkt == nullptr) {
      p_pkt = static_cast<BT_HDR*>(GKI_getpoolbuf(p_open->pool_id));
      if (p_pkt == nullptr) break;
      p_pkt->offset = cb.payload_offset;
      p_pkt->len = 0;
      p_pkt->layer_specific = 0;
      in_pkt = 0;
    }
    // Such a frame is skipped, not retried: the loop still counts it as done, so the buffer
    // empties and the item can come to its end.
    if (cb.fr_len == 0 || cb.fr_len > room) {
      APPL_TRACE_ERROR("wav frame of %d bytes does not fit a packet (%d)", cb.fr_len, room);
      continue;
    }
    UINT8* p_frame = reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset + p_pkt->len;
    FillPcm(p_buf->data + done * per_frame);
    cb.enc.pu8NextPacket = p_frame;
    SBC_Encoder(&cb.enc);
    A2D_SbcChkFrInit(p_frame);
    A2D_SbcDescramble(p_frame, cb.enc.u16PacketLength);
    p_pkt->len = static_cast<UINT16>(p_pkt->len + cb.enc.u16PacketLength);
    if (++in_pkt == per_pkt) {
      QueuePacket(p_open, p_pkt, in_pkt);
      p_pkt = nullptr;
    }
  }
  // A packet that is not full goes out with the buffer's last frame and does not wait for the next
  // buffer: 7 frames at 5 per packet make packets of 5 and 2. A packet without frames is left only
  // when frames were skipped, and it is given back to the pool.
  if (p_pkt != nullptr) {
    if (in_pkt != 0) {
      QueuePacket(p_open, p_pkt, in_pkt);
    } else {
      GKI_freebuf(p_pkt);
    }
  }
  if (done < frames) {
    APPL_TRACE_WARNING("wav out of GKI buffers (pool %d)", p_open->pool_id);
    // With 5 of 7 frames of 512 bytes done, the last 1024 bytes move to the front and len becomes
    // 1024. The buffer stays ready under its old index, so the next pass goes on with it first.
    const UINT32 used = done * per_frame;
    std::memmove(p_buf->data, p_buf->data + used, p_buf->len - used);
    p_buf->len -= used;
    return false;
  }
  return true;
}

void EncoderMain(EncoderThread* t) {
  APPL_TRACE_DEBUG("btui_av_wav_sbc_encode: created");
  os::SetCurrentThreadPriority(os::ThreadPriority::kAboveNormal);
  while (!t->stop.load()) {
    {
      std::unique_lock<os::Mutex> lock(t->mu);
      os::GetClock().Wait(lock, t->event_cv, [t] { return t->signaled || t->stop.load(); });
      // Cleared before encoding, so that a signal arriving during the pass starts another one.
      t->signaled = false;
    }
    if (t->stop.load()) break;
    btui_av_wav_encode_ready();
  }
  APPL_TRACE_DEBUG("btui_av_wav_sbc_encode: done");
}

// Waits at most the close's bound for the thread to end; true when it has and is joined.
bool JoinThread(EncoderThread* t, UINT32 timeout_ms) {
  {
    // A thread join has no time limit, so the wait is for the ended flag, which the thread sets as
    // it leaves. The join after it then has next to nothing to wait for.
    std::unique_lock<os::Mutex> lock(t->mu);
    os::GetClock().WaitFor(lock, t->ended_cv, timeout_ms, [t] { return t->ended; });
    if (!t->ended) return false;
  }
  if (t->thread.joinable()) t->thread.join();
  return true;
}

// Call it without the module's mutex: a thread in the middle of an encoding pass needs that mutex
// to finish, and the wait would run to its full bound.
void StopThread() {
  if (g_thread == nullptr) return;
  EncoderThread* t = g_thread.get();
  // Both flags are set before the signal, so the woken thread sees them. g_stopping ends a running
  // pass between two buffers, and t->stop ends the thread's loop.
  g_stopping = true;
  t->stop = true;
  t->Signal();
  // Never terminated: the thread owns no GKI buffer or lock while it waits, and one still encoding
  // ends at its next buffer. It keeps its event until the next open has joined it.
  if (JoinThread(t, BTUI_AV_WAV_CLOSE_POLLS * BTUI_AV_WAV_CLOSE_POLL_MS)) {
    g_thread.reset();
  } else {
    APPL_TRACE_ERROR("btui_av_wav_close: encoder thread still running");
    // g_stale is empty here, because StartThread joins an older thread before it makes a new one.
    // Overwriting a std::thread that is still joinable would end the program.
    g_stale = std::move(g_thread);
  }
}

bool StartThread() {
  // The older thread has to be gone before g_stopping is cleared, or its unfinished pass would go
  // on beside the new thread. This wait has practically no bound.
  if (g_stale != nullptr) {
    JoinThread(g_stale.get(), UINT32_MAX);
    g_stale.reset();
  }
  auto t = std::make_unique<EncoderThread>();
  EncoderThread* p = t.get();
  g_stopping = false;
  // The participant is registered before the thread exists and is ended once: by the thread as it
  // leaves, or in the catch block when no thread could be made.
  const uint64_t ticket = os::GetClock().AddParticipant();
  try {
    t->thread = std::thread([p, ticket] {
      os::BindParticipant(ticket);
      EncoderMain(p);
      {
        std::lock_guard<os::Mutex> lock(p->mu);
        p->ended = true;
      }
      os::EndParticipant(ticket, &p->ended_cv);
    });
  } catch (const std::system_error&) {
    os::EndParticipant(ticket, nullptr);
    return false;
  }
  g_thread = std::move(t);
  return true;
}

bool AnyReady() {
  for (const tBTUI_AV_WAV_BUF& b : cb.buf) {
    if (b.ready) return true;
  }
  return false;
}

void SignalEncoder() {
  if (g_thread != nullptr) g_thread->Signal();
}

}  // namespace

os::Mutex& btui_av_wav_mutex() {
  static os::Mutex mu;
  return mu;
}

namespace {

void ResetRing() {
  for (int i = 0; i < BTUI_AV_WAV_NUM_BUFS; ++i) {
    tBTUI_AV_WAV_BUF& b = cb.buf[i];
    // Indexes come from a counter that only grows while a stream is open, so they give the order
    // in which buffers were handed out.
    b.index = cb.buf_counter++;
    b.free = 1;
    b.len = 0;
    b.ready = 0;
    b.p_next = &cb.buf[(i + 1) % BTUI_AV_WAV_NUM_BUFS];
    APPL_TRACE_DEBUG("btui_wave_cb1.buf[%d] : index = %d, free = %d", i, b.index, b.free);
  }
  cb.p_cur_buf = &cb.buf[0];
}

}  // namespace

// On entry p_cie->samp_freq may hold several frequencies that are allowed; on return it holds the
// one chosen. 16 and 32 kHz are used only if allowed, while 44.1 and 48 kHz need no check, as an
// A2DP sink must support both. The chosen frequency is never below the file's clamped rate, so the
// rate is only ever converted upwards.
void btui_av_wav_setup_sbc_encoder(SBC_ENC_PARAMS* p_enc, A2D_SBC_CIE* p_cie) {
  APPL_TRACE_DEBUG("btui_av_wav_setup_sbc_encoder: cfg: 0x%x", p_cie->samp_freq);
  const UINT32 rate = std::clamp(cb.fmt.samples_per_sec, kMinRate, kMaxRate);
  const bool allow16 = (p_cie->samp_freq & A2D_SBC_IE_SAMP_FREQ_16) != 0;
  const bool allow32 = (p_cie->samp_freq & A2D_SBC_IE_SAMP_FREQ_32) != 0;
  INT16 sf;
  switch (rate) {
    case 11025: case 22050: case 44100: sf = SBC_sf44100; break;
    case 24000: case 48000: sf = SBC_sf48000; break;
    case 16000: sf = allow16 ? SBC_sf16000 : SBC_sf48000; break;
    case 32000: sf = allow32 ? SBC_sf32000 : SBC_sf48000; break;
    default:
      // An 8000 Hz file goes to 16000 if allowed, else to 32000 if allowed, else to 48000. A rate
      // that is no multiple of 2000, such as 37800, goes to 44100.
      if (rate % 2000 == 0) {
        sf = rate < 16000 && allow16 ? SBC_sf16000 : rate < 32000 && allow32 ? SBC_sf32000 : SBC_sf48000;
      } else {
        sf = rate <= 44100 ? SBC_sf44100 : SBC_sf48000;
      }
      break;
  }
  // The table is indexed by the SBC_sf number, so its order has to match those constants.
  static constexpr UINT8 kMask[4] = {A2D_SBC_IE_SAMP_FREQ_16, A2D_SBC_IE_SAMP_FREQ_32, A2D_SBC_IE_SAMP_FREQ_44,
                                     A2D_SBC_IE_SAMP_FREQ_48};
  p_cie->samp_freq = kMask[sf];
  cb.dst_rate = kSbcSamplingFreqHz[sf];
  cb.src_rate = rate;
  cb.resample = 0;
  if (cb.src_rate != cb.dst_rate) {
    APPL_TRACE_DEBUG("sps: %d", cb.src_rate);
    cb.resample |= BTUI_AV_WAV_RS_RATE;
  }
  if (cb.fmt.bits_per_sample != 16) {
    APPL_TRACE_DEBUG("bits: %d", cb.fmt.bits_per_sample);
    cb.resample |= BTUI_AV_WAV_RS_BITS;
  }
  if (cb.fmt.channels != 2) cb.resample |= BTUI_AV_WAV_RS_CHANNELS;
  // The up-sampler is set up again because the output rate may differ from the one assumed when
  // the header was read: a 16000 Hz file was planned for 48000 but needs no rate change if the
  // peer takes 16 kHz.
  if (cb.resample != 0) {
    APPL_TRACE_DEBUG("bta_av_sbc_init_up_sample src: %d, dst: %d", cb.src_rate, cb.dst_rate);
    bta_av_sbc_init_up_sample(cb.src_rate, cb.dst_rate, cb.fmt.bits_per_sample, cb.fmt.channels);
  }
  APPL_TRACE_DEBUG("enc sf: %d, cur sf: 0x%x, file dst: %d", sf, p_cie->samp_freq, cb.dst_rate);
  p_enc->s16SamplingFreq = sf;
  p_enc->s16NumOfSubBands = p_cie->num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
  p_enc->s16NumOfBlocks = static_cast<INT16>(Blocks(p_cie->block_len));
  p_enc->s16AllocationMethod = p_cie->alloc_mthd == A2D_SBC_IE_ALLOC_MD_L ? SBC_LOUDNESS : SBC_SNR;
  switch (p_cie->ch_mode) {
    case A2D_SBC_IE_CH_MD_MONO: p_enc->s16ChannelMode = SBC_MONO; break;
    case A2D_SBC_IE_CH_MD_DUAL: p_enc->s16ChannelMode = SBC_DUAL; break;
    case A2D_SBC_IE_CH_MD_STEREO: p_enc->s16ChannelMode = SBC_STEREO; break;
    default: p_enc->s16ChannelMode = SBC_JOINT_STEREO; break;
  }
}

UINT16 btui_av_wav_frames_per_pkt(const SBC_ENC_PARAMS* p_enc, UINT16 mtu) {
  const UINT32 fr_len = static_cast<UINT32>(sbc_frame_length(FrameCfg(*p_enc)));
  // One byte of the MTU is set aside, and the test for 0 keeps the subtraction from wrapping. An
  // MTU of 672 leaves 671 bytes, which hold 5 frames of 119 bytes unless the cap is lower.
  const UINT32 room = mtu > 0 ? mtu - 1u : 0;
  UINT32 n = 0;
  if (fr_len != 0) n = BTUI_AV_WAV_MAX_FR_PER_PKT * fr_len <= room ? BTUI_AV_WAV_MAX_FR_PER_PKT : room / fr_len;
  APPL_TRACE_DEBUG("mtu: %d, fr_len:%d fr_per_pkt:%d", mtu, fr_len, n);
  return static_cast<UINT16>(n);
}

// The steps build on each other: the configuration sets the encoder's format, the bit rate then
// gives the bitpool and with it the frame length, and only then can the frames per packet be
// counted.
void btui_av_wav_init1_sbc(A2D_SBC_CIE* p_cie) {
  APPL_TRACE_DEBUG("btui_av_wav_init1_sbc");
  tBTUI_AV_OPEN* p_open = cb.p_open;
  if (p_open == nullptr || p_cie == nullptr) return;
  bool close_stream = false;
  {
    std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
    btui_av_wav_setup_sbc_encoder(&cb.enc, p_cie);
    cb.bit_rate = p_open->line_speed_normal != 0 ? p_open->line_speed_normal : kDefaultBitRate;
    InitEncoder();
    cb.frames_per_pkt = FramesPerPkt(*p_open);
    APPL_TRACE_DEBUG("bitpool:%d fr_per_pkt:%d", cb.enc.s16BitPool, cb.frames_per_pkt);
    // The encoder's input is always 16-bit stereo (the up-sampler makes it so).
    cb.bytes_per_frame = static_cast<UINT32>(cb.enc.s16NumOfBlocks) * 2 * cb.enc.s16NumOfSubBands * 2;
    cb.q_limit = p_open->q_limit;
    if (cb.frames_per_pkt == 0) {
      APPL_TRACE_ERROR("peer MTU too small:%d. Closing connection!!", p_open->mtu);
      cb.frames_per_pkt = 1;
      close_stream = true;
    } else {
      APPL_TRACE_DEBUG("ResamplingNeeded: 0x%x, dwSamplesPerSec: %d, cie: 0x%x", cb.resample, cb.src_rate,
                       p_cie->samp_freq);
    }
  }
  // Called with the mutex released: btui_av_wav_close takes the same mutex, so a close that leads
  // there would otherwise block on it.
  if (close_stream && btui_av_calls.close_cur_stream != nullptr) btui_av_calls.close_cur_stream();
}

// A rate of 0 is ignored, and without an open stream the rate is only stored. The encoder thread
// holds the mutex for a whole pass, so the settings change between passes and never within a
// frame.
void btui_av_wav_update_bit_rate1(UINT16 bit_rate) {
  APPL_TRACE_DEBUG("btui_av_wav_update_bit_rate1:%d", bit_rate);
  std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
  if (bit_rate == 0) return;
  cb.bit_rate = bit_rate;
  if (!cb.is_open || cb.p_open == nullptr) return;
  InitEncoder();
  // A higher rate makes longer frames: fewer of them fit a packet.
  const UINT32 n = FramesPerPkt(*cb.p_open);
  cb.frames_per_pkt = std::max<UINT32>(n, 1);
}

// Picks the buffer filled longest ago. An encoded buffer gets a new, higher index: after buffer 0
// changes from 0 to 4 and is filled again, buffer 1 with index 1 still goes first.
tBTUI_AV_WAV_BUF* btui_av_wav_get_ready_buf() {
  tBTUI_AV_WAV_BUF* best = nullptr;
  for (tBTUI_AV_WAV_BUF& b : cb.buf) {
    // Opening a stream sets buf_counter to 0, so ready buffers left from before do not qualify
    // until the ring is reset.
    if (!b.ready || b.index >= cb.buf_counter) continue;
    if (best == nullptr || b.index < best->index) best = &b;
  }
  return best;
}

// One pass of the encoder thread over the ready buffers, oldest first. FALSE means that no stream
// is open or that a ready buffer had to stay for a later pass.
BOOLEAN btui_av_wav_encode_ready() {
  tBTUI_AV_OPEN* p_open = nullptr;
  bool all = true;
  {
    std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
    p_open = cb.p_open;
    if (p_open == nullptr || !cb.is_open) return FALSE;
    while (!g_stopping.load()) {
      tBTUI_AV_WAV_BUF* p_buf = btui_av_wav_get_ready_buf();
      if (p_buf == nullptr) break;
      // A ready buffer waits while the stream has not started.
      if (!cb.started || !EncodeBuf(p_open, p_buf)) {
        all = false;
        break;
      }
      p_buf->index = cb.buf_counter++;
      p_buf->len = 0;
      p_buf->ready = 0;
      p_buf->free = 1;
    }
  }
  // The stream is told after the mutex is released, so its callback does not run under the lock.
  // It is left alone once a stop has been asked for.
  if (QueueCount(&p_open->out_q) != 0 && !g_stopping.load() && p_open->p_cback != nullptr) p_open->p_cback(1);
  return all ? TRUE : FALSE;
}

// ----- Slots ------------------------------------------------------------------------------------------

const tBTUI_AV_FILE_IF btui_av_wav_if = {
    btui_av_wav_init1, btui_av_wav_read_cfg, btui_av_wav_open,        btui_av_wav_mtu_chg, btui_av_wav_time,
    btui_av_wav_close, btui_av_wav_timer_cback, nullptr, nullptr,
};

UINT8 btui_av_wav_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info) {
  APPL_TRACE_DEBUG("btui_av_wav_open");
  if (p_open == nullptr) return FALSE;
  if (cb.tag37) {
    cb.resample = 0;
    return btui_av_tag37_open(p_open, p_codec_info);
  }
  // The old thread is stopped before the stream and the encoder settings it works on are replaced.
  StopThread();
  A2D_ParsSbcInfo(&p_open->cur_cie.sbc, p_open->cur_codec_info, FALSE);
  A2D_ParsSbcInfo(&p_open->peer_cie.sbc, p_open->peer_codec_info, TRUE);
  {
    std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
    cb.p_open = p_open;
    cb.payload_offset = static_cast<UINT16>(p_open->offset + BTA_AV_SBC_HDR_SIZE);
    cb.buf_counter = 0;
    cb.started = 0;
    cb.is_open = 1;
  }
  // The peer's frequencies may take the file's rate without up-sampling (16 or 32 kHz).
  A2D_SBC_CIE el = cb.sbc;
  // The file's own choice and the peer's frequencies are offered together; the encoder setup picks
  // one, and that one is kept in cb.sbc for the comparison below.
  el.samp_freq = static_cast<UINT8>(el.samp_freq | p_open->peer_cie.sbc.samp_freq);
  btui_av_wav_init1_sbc(&el);
  cb.sbc.samp_freq = el.samp_freq;
  // The busy-level control works out the encoder's bit rate from these.
  btui_codec_set_line_speeds(p_open);
  if (!StartThread()) {
    APPL_TRACE_ERROR("CreateThread failed!");
    btui_av_calls.send_mmi_event(kMmiAvAudioError);
    return TRUE;
  }
  const A2D_SBC_CIE& c = p_open->cur_cie.sbc;
  const A2D_SBC_CIE& m = cb.sbc;
  if (p_codec_info != nullptr && p_codec_info[2] != p_open->cur_codec_info[2]) {
    APPL_TRACE_DEBUG("codec_type: x%x, x%x", p_codec_info[2], p_open->cur_codec_info[2]);
  } else if (m.samp_freq == c.samp_freq && m.ch_mode == c.ch_mode && m.block_len == c.block_len &&
             m.num_subbands == c.num_subbands && m.alloc_mthd == c.alloc_mthd) {
    return FALSE;
  } else {
    APPL_TRACE_DEBUG("samp_freq: x%x, x%x", m.samp_freq, c.samp_freq);
  }
  p_open->recfg_state = BTUI_AV_RECFG_REQUESTED;
  const A2D_SBC_CIE& peer = p_open->peer_cie.sbc;
  APPL_TRACE_DEBUG("max_bitpool: x%x, x%x", cb.sbc.max_bitpool, peer.max_bitpool);
  APPL_TRACE_DEBUG("min_bitpool: x%x, x%x", cb.sbc.min_bitpool, peer.min_bitpool);
  // The new configuration gets the overlap of both ranges: 2 to 53 here and 2 to 35 at the peer
  // give 2 to 35. A peer maximum of 0 counts as not stated.
  if (peer.max_bitpool != 0) cb.sbc.max_bitpool = std::min(cb.sbc.max_bitpool, peer.max_bitpool);
  cb.sbc.min_bitpool = std::max(cb.sbc.min_bitpool, peer.min_bitpool);
  if (p_codec_info != nullptr) A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cb.sbc, p_codec_info);
  return FALSE;
}

// TRUE when a packet still holds at least one frame. Tag-37 packets have a fixed length, so
// nothing is worked out for them.
UINT8 btui_av_wav_mtu_chg(tBTUI_AV_OPEN* p_open) {
  if (p_open == nullptr || cb.tag37) return FALSE;
  std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
  cb.frames_per_pkt = FramesPerPkt(*p_open);
  return cb.frames_per_pkt != 0 ? TRUE : FALSE;
}

void btui_av_wav_timer_cback() {
  if (cb.tag37) {
    btui_av_tag37_timer_cback();
    return;
  }
  tBTUI_AV_OPEN* p_open = cb.p_open;
  APPL_TRACE_DEBUG("btui_av_wav_timer_cback:%d:%d", cb.fr_per_tick, cb.bytes_per_frame);
  if (p_open == nullptr) return;
  bool ended = false;
  {
    std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
    if (cb.p_file != nullptr) {
      UINT32 frames = cb.fr_per_tick;
      cb.drift_us += cb.extra_us;
      // With 314 us a tick and frames of 2902 us, the tenth tick brings the drift to 3140: that
      // tick reads 6 frames instead of 7 and keeps 238.
      if (cb.fr_period_us != 0 && cb.drift_us >= cb.fr_period_us) {
        cb.drift_us -= cb.fr_period_us;
        if (frames > 0) --frames;
      }
      tBTUI_AV_WAV_BUF* p_buf = cb.p_cur_buf;
      // If the encoder has fallen behind and the buffer is still in use, nothing is read. The file
      // position stays where it is, so audio is delayed and not skipped.
      if (p_buf != nullptr && p_buf->free && cb.bytes_per_frame != 0) {
        const UINT32 most = BTUI_AV_WAV_BUF_SIZE / cb.bytes_per_frame;
        const UINT32 want = std::min(frames, most) * cb.bytes_per_frame;
        const UINT32 got = want != 0 ? btui_av_wav_read_data(p_buf->data, want) : 0;
        if (want != 0 && got == 0) {
          APPL_TRACE_DEBUG("    ******* Data Length  = 0 returned (btui_av_wav_timer_cback)");
          // From here on the null p_file marks the end of the data, and later ticks only wait for
          // the ring and the out queue to drain.
          CloseFile();
        } else {
          // Less than one frame stays out: the buffer stays free and nothing is sent.
          p_buf->len = got / cb.bytes_per_frame * cb.bytes_per_frame;
          if (p_buf->len != 0) {
            p_buf->free = 0;
            p_buf->ready = 1;
            cb.p_cur_buf = p_buf->p_next;
          }
        }
      } else if (p_buf != nullptr && !p_buf->free) {
        APPL_TRACE_WARNING("this buffer is still used");
      }
    }
    // The item ends once every buffer read from the file has gone out.
    ended = cb.p_file == nullptr && !AnyReady();
  }
  if (ended) {
    APPL_TRACE_DEBUG("wave q count:%d", QueueCount(&p_open->out_q));
    if (QueueCount(&p_open->out_q) == 0) {
      // Reached only when ring and queue are both empty, so the tail of the file has been taken by
      // the stream. The mutex is free and the callback returns at once, as moving on can close
      // this module.
      btui_av_audio_next_file1();
      return;
    }
  }
  // Signalled on each tick, even if no buffer was filled, so that buffers held back by an empty
  // pool are tried again.
  SignalEncoder();
}

void btui_av_wav_close() {
  if (cb.tag37) btui_av_tag37_close();
  cb.tag37 = 0;
  // The file can go before the thread has stopped, because the encoder works from the ring and
  // never reads the file.
  CloseFile();
  StopThread();
  {
    std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
    cb.is_open = 0;
    cb.started = 0;
    cb.p_open = nullptr;
  }
  // An empty stream hands over line speeds of 0 in place of the closed stream's.
  const tBTUI_AV_OPEN no_stream = {};
  btui_codec_set_line_speeds(&no_stream);
  APPL_TRACE_DEBUG("btui_av_wav_close");
}

// Writes 12 + 24 + 8 = 44 bytes, p_fmt_chunk being the whole format chunk with its 8-byte header.
// The sizes at bytes 4 and 40 are written as 0, so a reader that goes by them finds no data until
// they are filled in. TRUE means failure; a part that fails does not stop the parts after it.
BOOLEAN btui_av_wav_write_wav_hdr(std::FILE* p_file, const UINT8* p_fmt_chunk) {
  if (p_file == nullptr || p_fmt_chunk == nullptr) {
    APPL_TRACE_ERROR("btui_av_wav_write_wav_hdr : Invalid file");
    return TRUE;
  }
  static const UINT8 kRiff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  static const UINT8 kData[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  BOOLEAN failed = FALSE;
  const struct {
    const UINT8* p;
    size_t len;
  } parts[] = {{kRiff, sizeof kRiff}, {p_fmt_chunk, 24}, {kData, sizeof kData}};
  for (const auto& part : parts) {
    if (std::fwrite(part.p, 1, part.len, p_file) != part.len) {
      APPL_TRACE_ERROR("file write failed");
      failed = TRUE;
    }
  }
  return failed;
}
