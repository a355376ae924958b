// The AV source's audio stream as the file streaming sees it: the stream's open binds the current
// now-playing item's codec module to the stream (its MTU, configuration and out queue), its first
// start plays the item from its beginning through the media clock (reconfiguring the stream first
// when the file needs another codec), a later start goes on from where the item stopped, and the
// data call-out hands the queued packets to the stream with their RTP time stamps.
//
// Threads: the call-outs run in the BTU task; the packets come from the media clock's thread
// through the out queue, under the media lock.
#pragma once

#include "base/bt_types.h"

// The out queue's limit and the pool of its packets.
constexpr UINT8 BTUI_AV_SRC_Q_LIMIT = 5;
constexpr UINT8 BTUI_AV_SRC_POOL_ID = 3;

void btui_av_src_open(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu);
void btui_av_src_start(UINT8 handle, UINT8 codec_type, const UINT8* p_codec_info);
void btui_av_src_stop(UINT8 handle);
void btui_av_src_close(UINT8 handle);
// The next queued packet of `codec_type` (a GKI buffer the caller then owns) with its payload
// length and the RTP time stamp of its first sample: the sum of the time-stamp steps (the packets'
// event fields) of the packets before it since the stream opened. Null when none waits or the
// stream carries another codec than the current file's.
void* btui_av_src_data(UINT8 codec_type, UINT32* p_len, UINT32* p_timestamp);
