// Source-side media helpers of the AV source's file streaming: the media payload headers in front
// of SBC and MPEG-1,2 audio buffers, and the up-sampler that turns PCM into 16-bit stereo at the
// rate the SBC encoder runs. They run in the thread of the file streamer.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Headers written in front of the buffer's data.
constexpr UINT16 BTA_AV_SBC_HDR_SIZE = 1;
constexpr UINT16 BTA_AV_MP3_HDR_SIZE = 4;

// Puts the SBC media payload header (not fragmented, the number of frames) in front of the data:
// offset - 1, length + 1. A buffer without room before its data is left unchanged.
void bta_av_sbc_add_media_hdr(BT_HDR* p_buf, UINT8 num_frames);
// Puts the MPEG audio payload header (16 zero bits, the fragment offset big-endian) in front of
// the data: offset - 4, length + 4. A buffer without room before its data is left unchanged.
void bta_av_m12_add_media_hdr(BT_HDR* p_buf, UINT16 frag_offset);

// Sets up the up-sampler: source and destination rates in Hz, 8 or 16 bits, 1 or 2 channels. A
// rate of 0 leaves it without a converter.
void bta_av_sbc_init_up_sample(UINT32 src_rate, UINT32 dst_rate, UINT16 bits, UINT16 channels);
// Converts whole input frames from `src` into 16-bit stereo at `dst` while room for an output
// frame (4 bytes) remains. Returns the bytes written; *p_consumed gets the input bytes used.
// Without a converter nothing is done: 0 and 0.
int bta_av_sbc_resample(const UINT8* src, UINT8* dst, UINT32 src_bytes, UINT32 dst_bytes,
                        UINT32* p_consumed);
