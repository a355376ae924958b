// The hand-over of file play to the controller's multimedia lite stack: the sync record that
// carries the play list, the stream's open parameters and the position inside the current file,
// the per-module codec sync block, and the request that fills, sends and (on the way back) applies
// the record.
//
// The record's layout is fixed byte by byte (little-endian, as the processor stores it): the
// offsets are checked below. The open parameters travel as a 100-byte block written field by field
// (btui_av_sync_put_open); its pointer slots are always 0, since an address means nothing to the
// receiver.
//
// Threads: the application task and the BTU task, one at a time (as file-play control).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"

// ----- Op codes ---------------------------------------------------------------------------------------
constexpr UINT8 BTUI_AV_SYNC_OP_TO_LITE = 0;    // streaming moves to the lite stack
constexpr UINT8 BTUI_AV_SYNC_OP_REOPEN = 1;     // streaming comes back: re-open file play
constexpr UINT8 BTUI_AV_SYNC_OP_STREAMS = 2;    // a stream opened while more than one is open
constexpr UINT8 BTUI_AV_SYNC_OP_BUSY = 3;       // the busy level changed
constexpr UINT8 BTUI_AV_SYNC_OP_RECFG_DONE = 5;  // every reconfiguration event arrived

// ----- Codec sync block: the tick state and file position of one audio module (24 bytes) -----------
struct tBTUI_AV_SYNC_INFO {
  UINT8 fr_count;      // SBC: frames carried to the next tick; MPEG: frames missed; WAV: its own byte
  UINT8 unused1;
  UINT16 part_offset;  // MPEG: bytes of the current frame already sent
  UINT32 drift;        // us
  UINT32 extra;        // us per tick the clock's whole milliseconds leave out
  UINT32 unused2;
  int64_t file_pos;  // the byte offset of the next read; 0 when the module's file is not open
};
static_assert(sizeof(tBTUI_AV_SYNC_INFO) == 24);
static_assert(offsetof(tBTUI_AV_SYNC_INFO, part_offset) == 2);
static_assert(offsetof(tBTUI_AV_SYNC_INFO, drift) == 4);
static_assert(offsetof(tBTUI_AV_SYNC_INFO, extra) == 8);
static_assert(offsetof(tBTUI_AV_SYNC_INFO, file_pos) == 16);

// ----- The sync record (7,864 bytes) -------------------------------------------------------------------
constexpr int BTUI_AV_SYNC_OPEN_LEN = 100;
constexpr int BTUI_AV_SYNC_CO_LEN = 209;

struct tBTUI_AV_SYNC_MSG {
  UINT8 op_code;
  UINT8 busy_level;
  char av_path[BTUI_AV_PATH_FIELD];
  UINT8 play_order[BTUI_AV_MAX_FILES];
  tBTUI_AV_FILE_ENT files[BTUI_AV_MAX_FILES];
  UINT8 play_count;
  UINT8 cur_idx;
  UINT8 unused1[3];
  UINT8 open[BTUI_AV_SYNC_OPEN_LEN];  // tBTUI_AV_OPEN, written by btui_av_sync_put_open
  UINT8 use_player;
  UINT8 repeat_list;
  UINT8 channel_mode;
  UINT8 co_sync[BTUI_AV_SYNC_CO_LEN];  // the AV call-outs' streams and peers (bta_av_co_get_sync_info)
  tBTUI_AV_SYNC_INFO codec;            // of the current item's module
  UINT8 num_audio_open;
  UINT8 unused2[7];
};
static_assert(sizeof(tBTUI_AV_FILE_ENT) == 34);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, busy_level) == 1);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, av_path) == 2);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, play_order) == 515);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, files) == 715);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, play_count) == 7515);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, cur_idx) == 7516);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, open) == 7520);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, use_player) == 7620);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, repeat_list) == 7621);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, channel_mode) == 7622);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, co_sync) == 7623);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, codec) == 7832);
static_assert(offsetof(tBTUI_AV_SYNC_MSG, num_audio_open) == 7856);
static_assert(sizeof(tBTUI_AV_SYNC_MSG) == 7864);

// ----- The record and the request --------------------------------------------------------------------

// Codec-module numbers of the record: the format byte's audio module with bit 3 set.
constexpr UINT8 BTUI_AV_AFMT_WAV = 0x08;
constexpr UINT8 BTUI_AV_AFMT_SBC = 0x09;
constexpr UINT8 BTUI_AV_AFMT_MPEG = 0x0A;
constexpr UINT8 BTUI_AV_AFMT_M4A = 0x0B;
constexpr UINT8 BTUI_AV_AFMT_MP4 = 0x0C;

// The one record; ops other than 0 and 2 send what the last of those left in it.
extern tBTUI_AV_SYNC_MSG btui_av_sync_msg;

// The open parameters as 100 bytes: plain values at their offsets, every pointer slot 0 (the data
// callback and the out queue travel as zeros: the receiver has its own).
void btui_av_sync_put_open(const tBTUI_AV_OPEN* p_open, UINT8* p_out);
// The plain values back; the callback and the out queue are left as they are in `p_open`.
void btui_av_sync_get_open(const UINT8* p_in, tBTUI_AV_OPEN* p_open);

// The module's tick state and file position into / out of `p_msg->codec`; TRUE when `afmt` has no
// sync operations.
BOOLEAN btui_av_get_codec_sync_info1(UINT8 afmt, tBTUI_AV_SYNC_MSG* p_msg);
BOOLEAN btui_av_set_codec_sync_info1(UINT8 afmt, tBTUI_AV_SYNC_MSG* p_msg);

// The modules' sync operations. Get stores a zero position when the module's file is not open; set
// restores the position only into an open file (else zeroes the record's).
void btui_av_sbc_get_sync_info(tBTUI_AV_SYNC_INFO* p_info);
void btui_av_sbc_set_sync_info(tBTUI_AV_SYNC_INFO* p_info);
void btui_av_m12_get_sync_info(tBTUI_AV_SYNC_INFO* p_info);
void btui_av_m12_set_sync_info(tBTUI_AV_SYNC_INFO* p_info);
void btui_av_wav_get_sync_info1(tBTUI_AV_SYNC_INFO* p_info);
void btui_av_wav_set_sync_info1(tBTUI_AV_SYNC_INFO* p_info);

// Fills (op 0 and 2), sends and, for op 1, applies the record; TRUE on failure. Op 3 carries the
// busy level in byte 1.
BOOLEAN btui_av_send_sync_request(UINT8 op);
