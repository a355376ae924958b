// The WAV test-file module's source side: the RIFF/WAVE header of a PCM file, the SBC
// configuration the file is sent with (the target rate the PCM is up-sampled to, and whether the
// samples need converting), the read of PCM through the up-sampler, and the tick cadence of
// whole SBC frames; the ring of PCM buffers each tick fills, and the encoder thread that turns
// them into SBC packets on the stream's out queue; the 44-byte WAV header writer.
//
// Threads: the slots run under the media lock of the file-play control (btui_av_play.h). The
// encoder thread never takes that lock: the ring, the encoder and its bit rate are guarded by the
// module's own mutex (btui_av_wav_mutex), which the tick, the thread and the busy-level control
// take; packets reach the out queue through GKI's queue calls, which hold the GKI lock.
#pragma once

#include <cstdio>
#include <mutex>

#include "app/media/btui_av_file.h"
#include "app/media/btui_av_riff.h"
#include "base/bt_types.h"
#include "codec/sbc/sbc_encoder.h"
#include "os/sync.h"
#include "stack/a2dp/a2d_api.h"

constexpr UINT16 BTUI_AV_WAV_FORMAT_PCM = 1;
constexpr UINT32 BTUI_AV_WAV_READ_AHEAD = 4608;
constexpr UINT8 BTUI_AV_WAV_RS_RATE = 0x01;  // the file's rate differs from the target rate
constexpr UINT8 BTUI_AV_WAV_RS_BITS = 0x02;  // the samples are not 16-bit
// The encoder takes 16-bit stereo: a mono file goes through the up-sampler too, which makes it so.
constexpr UINT8 BTUI_AV_WAV_RS_CHANNELS = 0x04;
constexpr UINT32 BTUI_AV_WAV_MAX_FR_PER_TICK = 16;
constexpr UINT32 BTUI_AV_WAV_MIN_FR_PER_TICK = 6;
constexpr UINT32 BTUI_AV_WAV_DEFAULT_TICK_US = 10000;
constexpr UINT8 BTUI_AV_WAV_MAX_Q_LIMIT = 24;
constexpr UINT8 BTUI_AV_WAV_HDR_TAG37 = 2;
constexpr int BTUI_AV_WAV_NUM_BUFS = 4;
constexpr UINT32 BTUI_AV_WAV_BUF_SIZE = 7680;
constexpr UINT32 BTUI_AV_WAV_MAX_FR_PER_PKT = 15;  // 4 bits of the SBC payload header
constexpr UINT32 BTUI_AV_WAV_HDR_LEN = 44;
// A close waits this many polls of this many ms for the encoder thread.
constexpr int BTUI_AV_WAV_CLOSE_POLLS = 100;
constexpr UINT32 BTUI_AV_WAV_CLOSE_POLL_MS = 10;

// One PCM buffer of the ring: free -> filled and ready (tick) -> encoded -> free with a new index.
struct tBTUI_AV_WAV_BUF {
  UINT32 index;
  UINT32 len;
  UINT8 ready;
  UINT8 free;
  tBTUI_AV_WAV_BUF* p_next;
  UINT8 data[BTUI_AV_WAV_BUF_SIZE];
};

struct tBTUI_AV_WAV_CB {
  tBTUI_AV_OPEN* p_open;
  std::FILE* p_file;
  tBTUI_AV_RIFF_FMT fmt;
  UINT32 data_size;  // bytes of the data chunk (bounded by the file)
  UINT32 data_left;  // bytes of it not read yet
  A2D_SBC_CIE sbc;   // the element the file is sent with
  UINT32 src_rate;
  UINT32 dst_rate;
  UINT8 resample;  // BTUI_AV_WAV_RS_* bits
  UINT32 frames_per_pkt;
  UINT32 bytes_per_frame;  // PCM bytes the encoder takes per SBC frame
  UINT32 fr_per_tick;
  UINT32 tick_period_us;
  UINT32 fr_period_us;
  UINT32 extra_us;
  UINT32 drift_us;
  UINT8 q_limit;
  UINT8 ra_buf[BTUI_AV_WAV_READ_AHEAD];  // read-ahead of the up-sampler
  UINT32 ra_len;
  UINT32 ra_used;
  // The encoder (guarded by btui_av_wav_mutex once the thread runs).
  UINT8 is_open;  // the encoder exists: open until close
  UINT8 started;  // the tick cadence is set: the thread may send
  SBC_ENC_PARAMS enc;
  UINT16 bit_rate;  // kbit/s the encoder was last initialised with
  UINT16 fr_len;    // bytes of one encoded frame
  UINT16 payload_offset;
  UINT8 sync_byte;  // carried only by the lite-stack sync record
  UINT8 tag37;      // a tag-37 coded file: the tag-37 module streams it
  tBTUI_AV_WAV_BUF buf[BTUI_AV_WAV_NUM_BUFS];
  UINT32 buf_counter;  // the next index a buffer gets
  tBTUI_AV_WAV_BUF* p_cur_buf;  // the buffer the next tick fills
};
extern tBTUI_AV_WAV_CB btui_av_wav_cb;

void btui_av_wav_init1(void (*p_eof_cback)(UINT8));
// Chooses the SBC codec information for the file's fmt: from SBC information given in
// `p_codec_info` (bitpools widened to the preferred ones), else the bound stream's element, else the
// preferred one; the frequency from the file's rate. The A2D result (0 success); the built codec
// information out.
UINT8 btui_av_wav_get_cfg(UINT8* p_codec_info);
// Walks the header of an open file up to the data chunk; 0 for a PCM file, with its codec
// information out; BTUI_AV_WAV_HDR_TAG37 for a tag-37 coded file (read_cfg hands it to the tag-37
// module, whose slots the module's slots then call).
UINT8 btui_av_wav_read_hdr(std::FILE* p_file, const char* p_path, UINT8* p_codec_info);
UINT8 btui_av_wav_read_cfg(const char* p_path, UINT8* p_codec_info);
// Up to `count` bytes of PCM for the encoder: the data chunk's bytes, or through the up-sampler
// 16-bit stereo at the target rate. 0 at the end of the data.
UINT32 btui_av_wav_read_data(UINT8* p_dst, UINT32 count);
// The tick cadence for the module's element: frames per tick and the tick period from the
// application tick (0: the default of at least 6 frames and 10 ms), the queue limit scaled to the
// frames per packet; the tick in whole ms out.
void btui_av_wav_time(UINT32* p_period_ms);
void btui_av_wav_close();
// The module's slots (entry 0 of btui_av_file_if_tbl once installed).
extern const tBTUI_AV_FILE_IF btui_av_wav_if;
// Binds the module to the stream: the encoder set up at the normal line speed, the packet limits
// and the encoder thread started. A reconfiguration is asked for (recfg_state 1, the codec
// information rebuilt) when the file's element differs from the stream's. FALSE; TRUE when the
// thread could not start.
UINT8 btui_av_wav_open(tBTUI_AV_OPEN* p_open, UINT8* p_codec_info);
// The frames per packet for the stream's new MTU; TRUE when at least one fits.
UINT8 btui_av_wav_mtu_chg(tBTUI_AV_OPEN* p_open);
// One media-clock tick: the next ring buffer filled with whole frames of PCM, the encoder woken.
void btui_av_wav_timer_cback();

// ----- The encoder ----------------------------------------------------------------------------------
os::Mutex& btui_av_wav_mutex();
// The encoder's frequency for the file's rate and what `p_cie` allows (its frequency mask becomes
// the one chosen), the target rate and the resampling; the encoder's mode, blocks, subbands and
// allocation from the element.
void btui_av_wav_setup_sbc_encoder(SBC_ENC_PARAMS* p_enc, A2D_SBC_CIE* p_cie);
// Frames of the encoder's length that fit one packet of `mtu` (one byte of it the payload header):
// at most 15, 0 when not even one fits.
UINT16 btui_av_wav_frames_per_pkt(const SBC_ENC_PARAMS* p_enc, UINT16 mtu);
// The encoder set up and initialised at the stream's normal line speed, the frames per packet (a
// stream whose MTU takes no frame is closed) and the PCM bytes per frame.
void btui_av_wav_init1_sbc(A2D_SBC_CIE* p_cie);
// The busy-level control's new bit rate for the WAV encoder (kbit/s): stored, and the encoder
// re-initialised with it between frames while it exists.
void btui_av_wav_update_bit_rate1(UINT16 bit_rate);
// The ready buffer with the lowest index below the counter, or null. Under btui_av_wav_mutex.
tBTUI_AV_WAV_BUF* btui_av_wav_get_ready_buf();
// What the encoder thread does on each wake-up: every ready buffer encoded into packets of at most
// the frames per packet, queued on the stream's out queue (the oldest dropped beyond the queue
// limit), and the data-ready callback told when packets wait. FALSE when a buffer had to wait
// (no pool buffer, or the stream not started).
BOOLEAN btui_av_wav_encode_ready();

// Writes the 44-byte header of an empty WAV file: "RIFF", 0, "WAVE", the 24-byte fmt chunk as
// given, "data", 0 (the writer of the data fills in both sizes). TRUE on failure: no file or a
// short write.
BOOLEAN btui_av_wav_write_wav_hdr(std::FILE* p_file, const UINT8* p_fmt_chunk);
