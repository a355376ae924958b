// UCODEC: plays the audio an AV sink receives. The application posts SBC frames (media payload
// header already removed) to mailbox 0 of GKI task 10 "UCODEC"; the task decodes them into 16-bit
// PCM in pool-9 buffers and queues those on the wave-out device (os/wave_out.h). MPEG audio is only
// dumped. Configure, Open and Close are called from the application's AV sink handling in another
// task; the device's completion thread only sends UCODEC_PLAYED_EVT to the task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Which codec instance a call addresses; there is one.
typedef UINT8 tUCODEC_ID;
constexpr tUCODEC_ID UCODEC_ID_1 = 0;

typedef UINT8 tUCODEC_STATUS;
constexpr tUCODEC_STATUS UCODEC_SUCCESS = 0;
constexpr tUCODEC_STATUS UCODEC_MEDIA_NOT_SUPPORTED = 6;  // media type not audio
constexpr tUCODEC_STATUS UCODEC_CODEC_NOT_SUPPORTED = 7;  // no record or an unknown codec id
constexpr tUCODEC_STATUS UCODEC_PCM_HELD = 9;             // PCM kept (buffer not full, or dropped)
constexpr tUCODEC_STATUS UCODEC_FAILED = 10;              // could not be decoded or played
constexpr tUCODEC_STATUS UCODEC_PCM_PLAYED = 1;           // a PCM buffer went to the device

constexpr UINT8 UCODEC_TASK_ID = 10;
constexpr UINT8 UCODEC_MBOX = 0;
constexpr UINT16 UCODEC_MBOX_EVT = TASK_MBOX_0_EVT_MASK;
// The device has played a buffer: the task frees what the device gave back.
constexpr UINT16 UCODEC_PLAYED_EVT = 0x0200;

// Media type of the record.
constexpr UINT8 UCODEC_MEDIA_AUDIO = 0;

// Codec ids of the record (the command).
constexpr UINT8 UCODEC_AUDIO_SBC = 0;
constexpr UINT8 UCODEC_AUDIO_MPEG = 3;
constexpr UINT8 UCODEC_AUDIO_VOLUME = 8;
constexpr UINT8 UCODEC_AUDIO_BALANCE = 9;

// Sampling-frequency indexes: 16000, 32000, 44100, 48000 Hz.
constexpr UINT8 UCODEC_SF_16000 = 0;
constexpr UINT8 UCODEC_SF_32000 = 1;
constexpr UINT8 UCODEC_SF_44100 = 2;
constexpr UINT8 UCODEC_SF_48000 = 3;

// Channel-mode indexes.
constexpr UINT8 UCODEC_CH_MONO = 0;
constexpr UINT8 UCODEC_CH_DUAL = 1;
constexpr UINT8 UCODEC_CH_STEREO = 2;
constexpr UINT8 UCODEC_CH_JOINT = 3;

// The record given to UCODEC_Configure, in the order the sink fills it. For UCODEC_AUDIO_VOLUME
// the volume byte goes where the sampling-frequency index is (`volume`).
struct tUCODEC_CNF {
  UINT8 MediaType;
  UINT8 CodecId;
  UINT8 reserved1[2];
  union {
    UINT8 SampleFreq;
    UINT8 volume;
  };
  UINT8 ChannelMode;
  UINT8 reserved2[5];
  UINT8 NumOfBlocks;
  UINT8 NumOfSubBands;
  UINT8 AllocMethod;
  UINT8 MaxBitPool;
  UINT8 MinBitPool;
};
static_assert(sizeof(tUCODEC_CNF) == 16);

// Lists the wave-out devices, empties the queues, clears the state and creates task 10. 0.
tUCODEC_STATUS UCODEC_Init(tUCODEC_ID codec);
// SBC (opens the wave device for the configuration), MPEG (dump only), volume or balance.
// 0, 6 (not audio) or 7 (no record, unknown codec id).
tUCODEC_STATUS UCODEC_Configure(tUCODEC_ID codec, UINT32 param, const tUCODEC_CNF* p_cfg);
// Opens the dump file when the application names one; restarts the device. 0.
tUCODEC_STATUS UCODEC_Open(tUCODEC_ID codec);
// One received media buffer (a BT_HDR with offset and length); UCODEC owns it from here on.
// 0, or 10 when it could not be decoded or played (it may stay queued for the next try).
tUCODEC_STATUS UCODEC_WriteBuf(tUCODEC_ID codec, BT_HDR* p_buf);
// Frees every queued buffer and the PCM buffer being filled. 0.
tUCODEC_STATUS UCODEC_FlushTx(tUCODEC_ID codec);
// Writes and closes the dump file, pauses and resets the device, waits until the device has given
// back every buffer and frees them. 0.
tUCODEC_STATUS UCODEC_Close(tUCODEC_ID codec);

// The two decoding steps: decoder start, then decode what the input queue holds.
tUCODEC_STATUS ucodec_write_sbc_not_synked(void);
tUCODEC_STATUS ucodec_write_sbc(void);

// ----- What UCODEC asks of the application ---------------------------------------------------------
// The application layer owns these; until it sets them: no dump, playback on, not suspended.
struct tUCODEC_APP_SEAMS {
  // Name of a new dump file for the stream (mpeg: 0 SBC, non-zero MPEG audio), or null for none.
  const char* (*get_fname)(UINT8 mpeg);
  // FALSE: audio is only dumped, never played.
  BOOLEAN (*wave_playback_on)(void);
  // TRUE: the task ignores its wake-ups.
  BOOLEAN (*suspended)(void);
};
extern tUCODEC_APP_SEAMS ucodec_app_seams;
void ucodec_app_seams_reset(void);

// The task's entry (GKI task 10).
UINT32 ucodec_task(UINT32 param);
// Frees everything and closes the device and the dump file (the host's stop; tests).
void ucodec_shutdown(void);
