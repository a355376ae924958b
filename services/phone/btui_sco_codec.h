// The PC's end of a voice link whose audio runs over HCI: the device manager's SCO call-outs, the
// codec that plays the phone's audio on the default wave-out device and sends the default wave-in
// device (or the WAV files of the test folder) to the phone, and the dump of the received audio
// into WAV files.
//
// Threads: the call-outs and btui_sco_codec_inqdata run in the BTU task, btui_sco_codec_play and
// btui_sco_codec_freebuf in the application task (MMI 0x201E and 0x201F); the capture thread and
// the file timer's thread fill the outgoing queue, which the BTU task empties. The wave devices'
// callbacks only wake the capture thread or post an MMI message.
#pragma once

#include <cstdio>
#include <string>

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_sco.h"

// The hands-free unit's application id: its voice path follows HS_SCO_OVER_HCI; every other
// (audio gateway) follows AG_SCO_OVER_HCI.
constexpr UINT8 BTUI_SCO_APP_ID_HS = 3;

constexpr UINT8 BTUI_SCO_POOL_ID = 6;
constexpr int BTUI_SCO_NUM_CAPTURE_BUFS = 18;
constexpr int BTUI_SCO_NUM_PLAY_BLOCKS = 36;
constexpr UINT16 BTUI_SCO_PLAY_BLOCK_SIZE = 192;
constexpr UINT16 BTUI_SCO_OUT_QUEUE_LIMIT = 48;
// Room in front of the samples of an outgoing buffer for the SCO header the stack writes.
constexpr UINT16 BTUI_SCO_OUT_OFFSET = 3;

// Feed sizes (bytes) and intervals (ms): wide band when both rates are 16000.
constexpr UINT16 BTUI_SCO_FEED_NB_BYTES = 144;
constexpr UINT16 BTUI_SCO_FEED_NB_MS = 9;
constexpr UINT16 BTUI_SCO_FEED_WB_BYTES = 192;
constexpr UINT16 BTUI_SCO_FEED_WB_MS = 6;

// Codec states.
constexpr UINT8 BTUI_SCO_CODEC_CLOSED = 0;
constexpr UINT8 BTUI_SCO_CODEC_OPEN = 1;
constexpr UINT8 BTUI_SCO_CODEC_RUNNING = 2;

// ----- The call-outs (BTU task) ---------------------------------------------------------------------

void bta_dm_sco_co_init(tBTM_ESCO_SETUP* p_params, UINT8 app_id);
void bta_dm_sco_co_open(UINT16 handle, UINT8 pkt_size, UINT16 event);
void bta_dm_sco_co_close(void);
void bta_dm_sco_co_in_data(BT_HDR* p_buf, UINT8 status);
BT_HDR* bta_dm_sco_co_out_data(void);
void bta_dm_sco_co_data_ready(UINT16 event, UINT16 handle);

// Puts the call-outs above into the hands-free unit's table (which the audio gateway's forward to),
// and the codec's play and release into the device manager's MMI handler.
void btui_sco_install_call_outs();

// ----- The codec ------------------------------------------------------------------------------------

typedef void(tBTUI_SCO_DATA_READY)(UINT16 event, UINT16 handle);
struct tBTUI_SCO_CODEC_OPEN {
  tBTUI_SCO_DATA_READY* p_data_ready;
  UINT16 data_ready_evt;
  UINT8 pkt_size;  // not used: the feed size rules
  UINT8 pool_id;
};

// rx and tx in bytes per second. 1, or with test files whether one could be opened.
UINT8 btui_sco_codec_init(UINT32 rx_bw, UINT32 tx_bw);
void btui_sco_codec_open(const tBTUI_SCO_CODEC_OPEN* p_open);
void btui_sco_codec_start(UINT16 handle);
void btui_sco_codec_stop(void);
void btui_sco_codec_close(void);
void btui_sco_codec_inqdata(BT_HDR* p_buf);
BT_HDR* btui_sco_codec_readbuf(void);
void btui_sco_codec_play(void);
void btui_sco_codec_freebuf(void);

// What tests look at.
struct tBTUI_SCO_CODEC_VIEW {
  UINT8 state;
  UINT8 sco_over_hci;
  UINT16 feed_size;
  UINT16 feed_ms;
  UINT32 rx_rate;
  UINT32 tx_rate;
  UINT32 fill_block;
  UINT16 fill_pos;
  UINT32 play_idx;
  UINT32 free_idx;
  UINT8 num_outbuf;
  UINT16 out_queued;
  BOOLEAN dump_open;
};
tBTUI_SCO_CODEC_VIEW btui_sco_codec_view(void);

// The folder the test_files folder lies in: the executable's unless a test sets another (with its
// trailing separator); "" returns to the executable's.
void btui_sco_set_program_folder(const std::string& folder);
std::string btui_sco_program_folder(void);
// The dump counter (process-wide; tests start it over).
void btui_sco_set_dump_counter(UINT32 counter);
// The path of the dump file open now ("" when none).
std::string btui_sco_dump_path(void);

// ----- The test-file feed ---------------------------------------------------------------------------

constexpr int BTUI_SCO_MAX_FILES = 50;
constexpr int BTUI_SCO_FILE_NAME_LEN = 32;

UINT8 btui_sco_init_file_list(void);
UINT8 btui_sco_check_dup(const char* p_name, UINT32 rate);
UINT8 btui_sco_open_next_file(void);
UINT16 btui_sco_get_dw_sample(UINT32 file_rate, UINT8* p_buf, UINT16 size);
void btui_sco_feed_file_data(void);
UINT8 btui_sco_start_file_io_timer(UINT32 interval_ms);
void btui_sco_stop_file_io_timer(void);
// The listed names (without extension) in order, and the current entry.
int btui_sco_file_count(void);
std::string btui_sco_file_name(int index);
int btui_sco_file_current(void);
// The name of the file open now ("" when none).
std::string btui_sco_open_file_name(void);

