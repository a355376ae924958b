// What the codec modules that stream a file frame by frame (SBC, MPEG audio, AAC) do alike: size
// a packet to the link and the pool, check the file before a read or a seek, move the file by a
// count of bytes from an origin, and close a media tick.
//
// Threads: called from the modules' slots, under the media lock of the file-play control.
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"

// The most payload bytes a packet carries: the MTU less `overhead` (the RTP and payload headers),
// bounded by the pool's buffers less what the lower layers put in front, and by the room behind
// `payload_offset` in the buffer itself.
UINT16 btui_av_stream_pkt_max(const tBTUI_AV_OPEN& open, UINT16 overhead, UINT16 payload_offset);

// Whether `f` can be read: false, with *p_state set to `ended` or `error`, when the file is closed,
// has ended (`at_end`, or *p_state already `ended`) or has failed (*p_state already `error`).
bool btui_av_stream_file_ready(std::FILE* f, bool at_end, UINT8* p_state, UINT8 ended, UINT8 error);

// Moves `f` (of `size` bytes) by `bytes`, the file's length of `seconds`, from the start (origin 0,
// never back), the current position (1) or the end (2, never forward); false, with the position
// unchanged, when the place is outside the file or the origin unknown.
bool btui_av_stream_seek(std::FILE* f, INT32 seconds, long long bytes, UINT8 origin, long size);

// The end of a media tick: tells the profile when packets wait, else, once the file is no longer
// open, closes it (`p_close_file` when set) and moves on to the next file.
void btui_av_stream_tick_end(tBTUI_AV_OPEN* p_open, bool file_open, void (*p_close_file)());
