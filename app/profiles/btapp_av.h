// The AV source application: its audio entries and open masks, and the encoder bit rate chosen
// from the radio's busy level (the SBC bitpool, the MPEG bit-rate index or the AAC rate that goes
// to the audio routing), with the conversions between A2DP codec elements and encoder settings.
//
// Threads: the bit-rate work runs in the BTU task (the device manager's busy-level callback); the
// block is shared with the file streaming without a lock (GKI runs one task at a time).
#pragma once

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"
#include "stack/a2dp/a2d_api.h"

constexpr int BTUI_AV_NUM_AUDIO_ENT = 6;
constexpr int BTUI_AV_RC_ONLY_IDX = BTUI_AV_NUM_AUDIO_ENT;  // the entry after the six
constexpr int BTUI_AV_NAME_LEN = 18;
constexpr UINT8 BTUI_AV_CODEC_INFO_LEN = 10;

// Busy levels above this swamp the radio.
constexpr UINT8 BTAPP_AV_BUSY_SWAMPED_ABOVE = 6;
// Codec kinds of the audio routing's bit-rate request.
constexpr UINT16 BTAPP_AV_RT_CODEC_SBC = 1;
constexpr UINT16 BTAPP_AV_RT_CODEC_MP3 = 4;
constexpr UINT16 BTAPP_AV_RT_CODEC_AAC = 16;
constexpr UINT8 BTAPP_AV_MP3_MAX_BITRATE_IDX = 14;

struct tBTUI_AV_AUDIO_ENT {
  BD_ADDR bd_addr;  // zero when free
  char name[BTUI_AV_NAME_LEN];
  UINT16 peer_features;
  UINT8 av_handle;  // 0x41-0x46
  UINT8 rc_handle;
  UINT8 rc_open;
  UINT8 in_use;
  UINT8 rc_only;
  UINT8 index;
  UINT8 label;
  UINT8 notif_label;
  UINT8 pending_label;
  UINT8 volume;
  UINT8 queue_volume;
  UINT8 reg_pending;
  UINT8 rc_play;
  UINT8 streaming;
  UINT8 open_mode;
  UINT16 tg_version;
  UINT16 tg_features;
  UINT16 ct_version;
  UINT16 ct_features;
};

struct tBTUI_AV_CB {
  UINT8 enabled;
  tBTUI_AV_AUDIO_ENT audio[BTUI_AV_NUM_AUDIO_ENT + 1];
  UINT8 num_audio;
  UINT8 active_audio_idx;
  UINT32 audio_open_mask;  // bit (AV handle & 0x1F)
  UINT32 audio_2m_mask;    // the link reported EDR
  UINT32 audio_3m_mask;    // the link reported 3 Mbps EDR
  UINT8 audio_open_cnt;
  UINT8 audio_2m_only_cnt;  // EDR without 3 Mbps
  UINT8 video_handle;
  UINT32 video_open_mask;
  UINT32 suspend_pending_mask;
  UINT8 closing;
  UINT8 av_mode;
  UINT8 seps_disabled;
  UINT32 last_bit_rate;  // 0: none given to the encoder yet
  UINT8 rcfg_evt_cnt;
  UINT8 rcfg_ok_cnt;
  UINT8 rcfg_req_cnt;
  UINT8 file_codec_info[BTUI_AV_CODEC_INFO_LEN];
  UINT16 rt_handle;  // the playback's audio-routing handle, 0 without one
  UINT8 btc_start;   // a start after the switch to the BTC lite stack resumes the file play
};
extern tBTUI_AV_CB btui_av_cb;

// AV mode of playback over Bluetooth (set by the playback menu).
constexpr UINT8 BTUI_AV_MODE_PLAYBACK = 26;
// The AV MMI events and messages to the application task.
constexpr UINT16 BTUI_MMI_AV_OPEN = 0x2000;
constexpr UINT16 BTUI_MMI_AV_CLOSE = 0x2001;
constexpr UINT16 BTUI_MMI_AV_START_FAILED = 0x206B;
constexpr UINT16 BTUI_MMI_AV_PLB_OPEN = 0x20DF;
constexpr UINT16 BTUI_MMI_AV_PLB_CLOSED = 0x20E0;
constexpr UINT16 BTUI_MMI_AV_PLB_STARTED = 0x20E3;
constexpr UINT16 BTUI_MMI_AV_BTC_IDLE = 0x20E4;
constexpr UINT16 BTUI_MMI_AV_PLB_RECONFIGURED = 0x20E5;

// EDR bits of an open event: any EDR, and 3 Mbps.
constexpr UINT8 BTUI_AV_EDR_3MBPS = 0x02;

// Recomputes the open count and the EDR-without-3-Mbps count from the masks.
void btui_av_count_open();

// The encoder rate in kbit/s for a busy level and the open streams.
UINT16 btapp_av_get_bit_rate(UINT8 busy_level);
// The SBC bitpool for a rate in kbit/s and an element's fields, within its bitpool range; 0 for
// fields that name no frequency, block length or sub-band count.
UINT8 btapp_av_get_sbc_bitpool(UINT16 bit_rate, const A2D_SBC_CIE* p_ie);
// The MPEG-1,2 audio bit-rate index for a rate in kbit/s, lowered to the highest index the mask
// allows (0 when it allows none).
UINT8 btapp_av_get_m12_bitrate_idx(UINT16 bit_rate, UINT16 bitrate_mask);
// On a busy-level change: the new rate to the encoder of the file's codec while audio is open.
void btapp_av_update_bit_rate();

// Encoder settings of the two encoders the audio routing runs.
struct tBTAPP_AV_SBC_CFG {
  UINT8 samp_freq;  // 0 16 kHz, 1 32, 2 44.1, 3 48
  UINT8 ch_mode;    // 0 mono, 1 dual, 2 stereo, 3 joint
  UINT8 blocks;     // 0 four, 1 eight, 2 twelve, 3 sixteen
  UINT8 subbands;   // 0 four, 1 eight
  UINT8 alloc;      // 0 loudness, 1 SNR
  UINT8 bitpool;
};
struct tBTAPP_AV_MP3_CFG {
  UINT8 ch_mode;    // 0 stereo, 1 joint, 2 dual, 3 mono
  UINT8 samp_freq;  // 0 44.1 kHz, 1 48, 2 32
  UINT8 bitrate_idx;
};

BOOLEAN btapp_av_convert_sbc_cie_codec_config(const A2D_SBC_CIE* p_ie, tBTAPP_AV_SBC_CFG* p_cfg);
BOOLEAN btapp_av_convert_codec_config_sbc_cie(const tBTAPP_AV_SBC_CFG* p_cfg, A2D_SBC_CIE* p_ie);
BOOLEAN btapp_av_convert_mp3_cie_codec_config(const A2D_M12_CIE* p_ie, tBTAPP_AV_MP3_CFG* p_cfg);
BOOLEAN btapp_av_convert_codec_config_mp3_cie(const tBTAPP_AV_MP3_CFG* p_cfg, A2D_M12_CIE* p_ie);

// The current busy level (the codec's, through the media seam).
UINT8 btapp_av_busy_level();

// ----- The application: enable, the callback, streams and the menu operations -------------------------

// Puts the application's call-outs into the AV source's tables and its stream start and bit-rate
// update into the device layer's slots. The AV source has no start routine: only its menu enables
// it.
void btapp_av_install();
// Without an AVRCP role no metadata or vendor bit, without metadata no advanced control, without
// advanced control no browsing.
UINT16 btapp_av_normalise_features(UINT16 features);
void btapp_av_enable();
void btapp_av_disable();
void btapp_av_cback(tBTA_AV_EVT event, tBTA_AV* p_data);
// Hears every AV source event after the application handled it (a test's watch); null: nobody.
extern void (*btapp_av_observe)(tBTA_AV_EVT event, tBTA_AV* p_data);

void btapp_av_update_stream_end_points(BOOLEAN enable);
void btapp_av_open(const BD_ADDR bd_addr, tBTA_AV_HNDL handle);
void btapp_av_close(tBTA_AV_HNDL handle);
void btapp_av_start_stream();
void btapp_av_stop_stream();
// Plays on the entry's stream, opening it first when it is not open.
void btapp_av_rc_play(tBTUI_AV_AUDIO_ENT* p_ent, BOOLEAN from_rc);
// Volume keys on the active entry: press, 200 ms, release. Application task only (it waits).
void btapp_av_rc_volume_up();
void btapp_av_rc_volume_down();
void btapp_av_rc_open();
void btapp_av_rc_close();
void btapp_av_set_device_authorized(tBTUI_REM_DEVICE* p_rec);
BOOLEAN btapp_av_get_free_hndl(UINT8 chnl, UINT8* p_hndl);
UINT8 btui_av_get_unused_audio_hndl(UINT8 excluded);
// Stops streaming and closes every open audio stream opened in `mode`; how many were closed.
int btui_av_close_mode_streams(UINT8 mode);
void btui_av_free_audio_ent(tBTUI_AV_AUDIO_ENT* p_ent);

// Lookups.
tBTUI_AV_AUDIO_ENT* btui_av_active_ent();
tBTUI_AV_AUDIO_ENT* btui_av_get_open_audio_ent(int n);  // 1-based
tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_hndl(tBTA_AV_HNDL hndl);
tBTUI_AV_AUDIO_ENT* btui_av_get_audio_ent_by_addr(const BD_ADDR bd_addr);
BOOLEAN btui_av_is_addr_audio_open(const BD_ADDR bd_addr);
BOOLEAN btui_av_chk_rc_open();
int btui_av_count_streaming();
