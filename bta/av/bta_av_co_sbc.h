// The SBC source of the AV call-out application: a test tone through the SBC encoder, each frame
// descrambled as it leaves the encoder, packed into media packets that fit the stream's MTU with
// the SBC payload header in front. Media time moves only when the owner says how much has passed
// (its media clock), and a packet is encoded when the data path asks for it. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "codec/sbc/sbc_encoder.h"
#include "gki/gki.h"

// Whole packets of media time that may wait for the data path; beyond that the oldest audio is
// skipped (a sender that cannot keep up loses old audio, not new).
constexpr UINT16 BTA_AV_CO_SBC_BACKLOG_PKTS = 12;
// The payload header counts at most 15 frames.
constexpr UINT8 BTA_AV_CO_SBC_MAX_FRAMES = 15;
// The encoder's target bit rate (kbit/s); the configured maximum bitpool caps what it derives.
constexpr INT16 BTA_AV_CO_SBC_BIT_RATE = 328;

struct tBTA_AV_CO_SBC {
  BOOLEAN configured;
  SBC_ENC_PARAMS enc;
  UINT16 frame_len;      // bytes of every frame of this configuration
  UINT16 frame_samples;  // PCM samples per channel in one frame
  UINT8 frames_per_pkt;
  UINT32 sample_rate;    // Hz
  UINT32 time_stamp;     // media time of the next frame, in samples
  UINT32 due_frames;     // frames of media time not yet sent
  UINT64 owed;           // media time below one frame, in ms x Hz
  UINT64 tone_pos;       // samples of the tone so far
  UINT32 skipped_frames; // frames the backlog limit skipped
};

// Sets the source up for a configuration element (SBC, length byte first) and the stream's MTU
// (the bytes a media packet may carry after its RTP header): the media clock starts at zero. FALSE,
// and the source left unconfigured, for an element that is not a whole SBC configuration or an
// MTU too small for the payload header and one frame.
BOOLEAN bta_av_co_sbc_config(tBTA_AV_CO_SBC* p_src, const UINT8* p_codec_info, UINT16 mtu);
// Forgets the configuration and the media time owed.
void bta_av_co_sbc_reset(tBTA_AV_CO_SBC* p_src);
// `ms` more of media time: the number of whole packets now due.
UINT32 bta_av_co_sbc_tick(tBTA_AV_CO_SBC* p_src, UINT32 ms);
// The next packet when a whole one is due: a pool buffer with the payload header and the frames
// at AVDT_MEDIA_OFFSET, and its time stamp (samples). NULL when none is due or no buffer is free.
BT_HDR* bta_av_co_sbc_take(tBTA_AV_CO_SBC* p_src, UINT32* p_time_stamp);
