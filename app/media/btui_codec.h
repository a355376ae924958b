// The capture codec and the busy level.
//
// The capture codec streams what the PC records from its default wave-in device, encoded to SBC at
// 44.1 kHz by a capture thread, when the configuration selects the PC player. Open sets up the
// encoder and the device, start hands it the four capture buffers and lets the thread encode them,
// stop and close end that.
//
// The busy level: the device manager reports how busy the controller's links are, and the SBC
// encoder's bit rate (the WAV module's, or the capture codec's) follows it, chosen from the three
// line speeds of the stream's open parameters. Until a stream has set the line speeds they are all 0
// and a busy level changes nothing.
//
// Threads: the busy level is written from the BTU task and read from the tasks and the media
// clock's thread; the capture thread encodes while a task may change the bit rate. The busy level,
// the line speeds and the capture encoder are guarded by one mutex, taken by the capture thread for
// each frame it encodes. The capture thread hands packets over through the out queue under the GKI
// lock and holds no GKI buffer and no lock while it waits.
#pragma once

#include <cstdint>

#include "app/media/btui_av_file.h"
#include "base/bt_types.h"
#include "gki/gki.h"

// Capture states.
constexpr UINT8 BTUI_CODEC_ST_CLOSED = 0;
constexpr UINT8 BTUI_CODEC_ST_OPEN = 1;     // after open and after stop
constexpr UINT8 BTUI_CODEC_ST_RUNNING = 2;  // the capture thread encodes
constexpr UINT8 BTUI_CODEC_ST_NONE = 0xFF;  // never opened

constexpr int BTUI_CODEC_NUM_BUFS = 4;
constexpr UINT32 BTUI_CODEC_BUF_SIZE = 3584;
constexpr UINT32 BTUI_CODEC_SAMPLE_RATE = 44100;
constexpr UINT8 BTUI_CODEC_MAX_Q = 24;

// A busy level that keeps the stored one.
constexpr UINT8 BTUI_CODEC_BUSY_KEEP = 255;
// From this level on the swamped line speed applies.
constexpr UINT8 BTUI_CODEC_BUSY_SWAMPED = 7;

// What the capture codec and the busy-level control keep, as tests and the sync record read it.
struct tBTUI_CODEC_STATUS {
  UINT8 state;
  UINT8 busy_level;
  UINT16 line_speed_normal;  // kbit/s
  UINT16 line_speed_busy;
  UINT16 line_speed_swamped;
  UINT16 bit_rate;  // the encoder's, kbit/s
  UINT16 frames_per_pkt;
  UINT16 bytes_per_frame;  // PCM
  UINT16 out_q_max;
  INT16 bitpool;
};
tBTUI_CODEC_STATUS btui_codec_status();

// Stores the level (unless 255) and recomputes the bit rate; on the lite stack the level goes to
// the lite stack in a sync record of op code 3 instead.
void btui_codec_update_busy_level(UINT8 level);
UINT8 btui_codec_get_busy_level();
// Applies the busy level to the open encoder: the WAV module's, or the capture codec's.
void btui_codec_update_bit_rate();
// The line speeds of a stream; the encoder bit rate becomes the normal one.
void btui_codec_set_line_speeds(const tBTUI_AV_OPEN* p_open);

// Sets up the encoder from the stream's codec element and opens the wave-in device with the capture
// thread. A stream whose MTU holds no frame is closed.
void btui_codec_open(const tBTUI_AV_OPEN* p_open);
// Hands the capture buffers to the device and starts recording; the thread encodes from then on.
void btui_codec_start();
void btui_codec_stop();
// Stops, ends the capture thread (waiting at most 100 x 10 ms) and closes the device.
void btui_codec_close();
// The oldest encoded packet (its event field the PCM samples per channel it carries), or null.
BT_HDR* btui_codec_readbuf();
// Traces a wave-in failure of `step` with the device's text for `code`.
void btui_codec_wave_in_error(UINT32 code, const char* p_step);
// Back to the state at program start (tests); a running capture is closed first.
void btui_codec_reset();
