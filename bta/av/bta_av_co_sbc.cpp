/*
 * Turns a computed sine tone into SBC media packets, paced by elapsed time rather than by demand.
 * A successful bta_av_co_sbc_config comes first: it translates the codec element into encoder
 * settings and fixes the frame and packet sizes. Each tick then credits the frames that the
 * elapsed time has earned, and each take spends one packet's worth of that credit, encoding
 * straight into the buffer it returns. All state lives in the caller's tBTA_AV_CO_SBC and no lock
 * guards it, so calls on one source must not overlap.
 */
#include "bta/av/bta_av_co_sbc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/pcm/av_media.h"
#include "codec/sbc/sbc_frame.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

namespace {

// The tone: 1 kHz at half of full scale, the right channel a radian behind the left, so that a
// listener (or a decoder) can tell the channels apart.
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 16384.0;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr UINT32 kMsPerSecond = 1000;
// The largest public pool: a packet never needs more.
constexpr UINT16 kPktBufSize = 2200;

struct BitMap {
  UINT8 bit;
  INT16 value;
};
constexpr BitMap kFreqs[] = {{A2D_SBC_IE_SAMP_FREQ_16, SBC_sf16000},
                             {A2D_SBC_IE_SAMP_FREQ_32, SBC_sf32000},
                             {A2D_SBC_IE_SAMP_FREQ_44, SBC_sf44100},
                             {A2D_SBC_IE_SAMP_FREQ_48, SBC_sf48000}};
constexpr BitMap kModes[] = {{A2D_SBC_IE_CH_MD_MONO, SBC_MONO},
                             {A2D_SBC_IE_CH_MD_DUAL, SBC_DUAL},
                             {A2D_SBC_IE_CH_MD_STEREO, SBC_STEREO},
                             {A2D_SBC_IE_CH_MD_JOINT, SBC_JOINT_STEREO}};
constexpr BitMap kBlocks[] = {
    {A2D_SBC_IE_BLOCKS_4, 4}, {A2D_SBC_IE_BLOCKS_8, 8}, {A2D_SBC_IE_BLOCKS_12, 12}, {A2D_SBC_IE_BLOCKS_16, 16}};
constexpr BitMap kSubbands[] = {{A2D_SBC_IE_SUBBAND_4, 4}, {A2D_SBC_IE_SUBBAND_8, 8}};
constexpr BitMap kAllocs[] = {{A2D_SBC_IE_ALLOC_MD_L, SBC_LOUDNESS}, {A2D_SBC_IE_ALLOC_MD_S, SBC_SNR}};

// Compares the whole field, so one with no bit or several bits set finds no entry: a configuration
// has to name exactly one choice. On failure *p_value is left as it was.
template <size_t N>
bool Lookup(const BitMap (&map)[N], UINT8 bit, INT16* p_value) {
  for (const BitMap& m : map) {
    if (m.bit != bit) continue;
    *p_value = m.value;
    return true;
  }
  return false;
}

tSBC_FRAME_CFG FrameCfg(const SBC_ENC_PARAMS& enc) {
  return {enc.s16SamplingFreq, enc.s16NumOfBlocks, enc.s16ChannelMode, enc.s16AllocationMethod,
          enc.s16NumOfSubBands, enc.s16NumOfChannels, enc.s16BitPool};
}

// One frame of the tone into the encoder's input, channels interleaved.
void FillTone(tBTA_AV_CO_SBC* p_src) {
  const int channels = p_src->enc.s16NumOfChannels;
  for (int i = 0; i < p_src->frame_samples; ++i) {
    // Time comes from the running sample position, not from the frame's start, so the wave
    // continues unbroken across frames and packets. At 48 kHz, sample 48 is 1 ms, one full cycle.
    const double t = static_cast<double>(p_src->tone_pos + i) / p_src->sample_rate;
    for (int ch = 0; ch < channels; ++ch)
      p_src->enc.as16PcmBuffer[i * channels + ch] =
          static_cast<INT16>(kToneAmplitude * std::sin(kTwoPi * kToneHz * t - ch));
  }
  p_src->tone_pos += p_src->frame_samples;
}

}  // namespace

BOOLEAN bta_av_co_sbc_config(tBTA_AV_CO_SBC* p_src, const UINT8* p_codec_info, UINT16 mtu) {
  // Clears configured first, so every failing return below leaves a source on which tick and take
  // do nothing.
  bta_av_co_sbc_reset(p_src);
  A2D_SBC_CIE cie;
  if (p_codec_info == nullptr || A2D_ParsSbcInfo(&cie, p_codec_info, FALSE) != A2D_SUCCESS) return FALSE;
  SBC_ENC_PARAMS& enc = p_src->enc;
  std::memset(&enc, 0, sizeof(enc));
  if (!Lookup(kFreqs, cie.samp_freq, &enc.s16SamplingFreq) || !Lookup(kModes, cie.ch_mode, &enc.s16ChannelMode) ||
      !Lookup(kBlocks, cie.block_len, &enc.s16NumOfBlocks) ||
      !Lookup(kSubbands, cie.num_subbands, &enc.s16NumOfSubBands) ||
      !Lookup(kAllocs, cie.alloc_mthd, &enc.s16AllocationMethod))
    return FALSE;
  enc.u16BitRate = BTA_AV_CO_SBC_BIT_RATE;
  // Has to follow the lookups and the bit rate: it derives from them the channel count and bitpool
  // that FrameCfg reads next.
  SBC_Encoder_Init(&enc);
  // The rate asks for a bitpool; the configuration and the frame format bound it.
  const int frame_max = sbc_max_bitpool(FrameCfg(enc));
  enc.s16BitPool = static_cast<INT16>(std::clamp<int>(enc.s16BitPool, cie.min_bitpool,
                                                      std::min<int>(cie.max_bitpool, frame_max)));
  p_src->frame_len = static_cast<UINT16>(sbc_frame_length(FrameCfg(enc)));
  // Samples per channel: 16 blocks of 8 subbands give 128.
  p_src->frame_samples = static_cast<UINT16>(enc.s16NumOfBlocks * enc.s16NumOfSubBands);
  p_src->sample_rate = kSbcSamplingFreqHz[enc.s16SamplingFreq];
  const UINT16 room = std::min<UINT16>(mtu, kPktBufSize - BT_HDR_SIZE - AVDT_MEDIA_OFFSET);
  // Frames are never split across packets: with 119-byte frames, 600 bytes left after the header
  // hold 5 frames (595 bytes).
  const int frames = room > BTA_AV_SBC_HDR_SIZE ? (room - BTA_AV_SBC_HDR_SIZE) / p_src->frame_len : 0;
  // Refusing here also keeps frames_per_pkt above zero, which tick divides by.
  if (frames == 0) return FALSE;
  p_src->frames_per_pkt = static_cast<UINT8>(std::min<int>(frames, BTA_AV_CO_SBC_MAX_FRAMES));
  p_src->configured = TRUE;
  return TRUE;
}

// Leaves the encoder settings and sizes in place; with configured false they go unused until the
// next configuration rewrites them.
void bta_av_co_sbc_reset(tBTA_AV_CO_SBC* p_src) {
  p_src->configured = FALSE;
  p_src->time_stamp = 0;
  p_src->due_frames = 0;
  p_src->owed = 0;
  p_src->tone_pos = 0;
  p_src->skipped_frames = 0;
}

UINT32 bta_av_co_sbc_tick(tBTA_AV_CO_SBC* p_src, UINT32 ms) {
  if (!p_src->configured) return 0;
  // Time is kept in milliseconds times Hz, so the part of a frame left over carries to the next
  // tick and the rate does not drift. At 44.1 kHz with 128 samples, a 20 ms tick adds 882000; a
  // frame costs 128000, so 6 are due and 114000 remains, and the next tick yields 7.
  p_src->owed += static_cast<UINT64>(ms) * p_src->sample_rate;
  const UINT64 per_frame = static_cast<UINT64>(kMsPerSecond) * p_src->frame_samples;
  const UINT64 frames = p_src->owed / per_frame;
  p_src->owed -= frames * per_frame;
  const UINT64 limit = static_cast<UINT64>(BTA_AV_CO_SBC_BACKLOG_PKTS) * p_src->frames_per_pkt;
  UINT64 due = p_src->due_frames + frames;
  // When packets are not taken in time, the surplus is dropped instead of piling up. Timestamp and
  // tone still advance over it, so the stream stays in step with the clock: with a limit of 10, 7
  // waiting plus 6 new skips 3 frames, or 384 samples at 128 each.
  if (due > limit) {
    const UINT64 skip = due - limit;
    p_src->time_stamp += static_cast<UINT32>(skip * p_src->frame_samples);
    p_src->tone_pos += skip * p_src->frame_samples;
    p_src->skipped_frames += static_cast<UINT32>(skip);
    due = limit;
  }
  p_src->due_frames = static_cast<UINT32>(due);
  // Counts whole packets only; leftover frames wait in due_frames.
  return p_src->due_frames / p_src->frames_per_pkt;
}

BT_HDR* bta_av_co_sbc_take(tBTA_AV_CO_SBC* p_src, UINT32* p_time_stamp) {
  if (!p_src->configured || p_src->due_frames < p_src->frames_per_pkt) return nullptr;
  const UINT16 payload = static_cast<UINT16>(p_src->frames_per_pkt * p_src->frame_len);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + BTA_AV_SBC_HDR_SIZE + payload));
  // Nothing has been consumed yet, so the frames stay due and a later call can still send them.
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = AVDT_MEDIA_OFFSET + BTA_AV_SBC_HDR_SIZE;
  p_buf->len = 0;
  p_buf->layer_specific = 0;
  p_buf->event = 0;
  UINT8* p_out = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  for (UINT8 i = 0; i < p_src->frames_per_pkt; ++i) {
    FillTone(p_src);
    UINT8* p_frame = p_out + p_buf->len;
    // Encodes one frame per call at the end of those already written; p_buf->len serves as both
    // byte count and write position.
    p_src->enc.pu8NextPacket = p_frame;
    p_src->enc.u8NumPacketToEncode = 1;
    SBC_Encoder(&p_src->enc);
    // The encoder leaves every frame scrambled; what goes on the air is the plain frame.
    A2D_SbcChkFrInit(p_frame);
    A2D_SbcDescramble(p_frame, p_src->enc.u16PacketLength);
    p_buf->len = static_cast<UINT16>(p_buf->len + p_src->enc.u16PacketLength);
  }
  bta_av_sbc_add_media_hdr(p_buf, p_src->frames_per_pkt);
  *p_time_stamp = p_src->time_stamp;
  // The caller got the time of the packet's first sample; the next packet starts one packet of
  // samples later, for example 5 * 128 = 640.
  p_src->time_stamp += static_cast<UINT32>(p_src->frames_per_pkt) * p_src->frame_samples;
  p_src->due_frames -= p_src->frames_per_pkt;
  return p_buf;
}
