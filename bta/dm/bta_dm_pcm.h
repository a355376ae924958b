// The PCM down-sampler for SCO: audio of a usual PC format (8- or 16-bit, mono or stereo, any
// rate) to 16-bit signed mono at 8000 Hz. 11025, 22050 and 44100 Hz sources pass a low-pass FIR
// filter before decimation; other rates are decimated by picking samples. One conversion at a
// time in the whole process.
#pragma once

#include "base/bt_types.h"

// Describes the source; clears the history and the phase. Always 1.
INT32 BTA_DmPcmInitSamples(UINT32 src_rate, UINT32 bits, UINT32 channels);
// Converts the whole frames of the block into p_dst, which must take in_frames * 8000 / rate + 1
// samples (plus those of a short filtered block held from the call before); the bytes written.
// A filtered block shorter than 96 bytes is held and converted with the next one.
INT32 BTA_DmPcmResample(const void* p_src, UINT32 in_bytes, void* p_dst);
