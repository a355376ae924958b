// The H.263 test-file module: reads a "263" file, H.263 frames in a container of this system's own,
// and hands out one frame at a time behind its 2-byte H.263 payload header (RFC 2429: P, V, PLEN
// and PEBIT all 0).
//
// The container, all numbers 32-bit little-endian: "VEZ1" or "VEZ2", the header length (at least
// 12; bytes past 12 are skipped) and the milliseconds per frame; then frame records of "BFRM",
// 8 bytes not used here, the frame length L and L frame bytes, padded to a multiple of 4.
//
// Threads: the application task (read_cfg) and the media clock's thread (read).
#pragma once

#include <cstdio>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"

constexpr UINT8 BTUI_AV_263_OK = 0;
constexpr UINT8 BTUI_AV_263_NO_FILE = 1;
constexpr UINT8 BTUI_AV_263_BAD_FORMAT = 3;
// read: no frame was produced (no file, a foreign or damaged record, a frame above the buffer).
constexpr UINT16 BTUI_AV_263_NO_FRAME = 0xFFF4;
constexpr UINT32 BTUI_AV_263_FILE_HDR_LEN = 12;
constexpr UINT32 BTUI_AV_263_FRM_HDR_LEN = 16;
constexpr UINT32 BTUI_AV_263_PAYLOAD_HDR_LEN = 2;

struct tBTUI_AV_263_CB {
  UINT8 p_cfg;  // the stream handle given to open
  std::FILE* p_file;
  UINT8 file_hdr[BTUI_AV_263_FILE_HDR_LEN];
  UINT8 frm_hdr[BTUI_AV_263_FRM_HDR_LEN];
  UINT32 ms_per_sample;
};
extern tBTUI_AV_263_CB btui_av_263_cb;

// Entry 0 ("263") of btui_av_video_if_tbl; an H.263 stream never skips.
extern const tBTUI_AV_VIDEO_IF btui_av_263_if;

void btui_av_263_init();
// 0, 1 when the file cannot be opened, 3 for a short or foreign header (the file is closed). The
// codec information is always 03 10 01 80 (H.263 baseline, level 10).
UINT8 btui_av_263_read_cfg(const char* p_path, UINT8* p_codec_info);
BOOLEAN btui_av_263_open(UINT8 handle);
void btui_av_263_time(UINT32* p_period_ms);
void btui_av_263_close();
// Payload header and frame into `p_buf` of `buf_len` bytes: their length, 0 at the end of the
// file, BTUI_AV_263_NO_FRAME when none was produced. The step is the frame period x 90.
UINT16 btui_av_263_read(UINT8* p_buf, UINT32 buf_len, UINT32* p_ts_inc);
