// Audio routing (BTA module 47): the application's media players route, mix, equalise and stream
// audio inside the controller. The module asks the controller for its routing capabilities with a
// vendor command and sends its requests to the controller's light stack over the device manager's
// IPC path; results and burst indications come back through the instance's callback.
//
// The GPS stub (module 41) only switches its hardware module on and off and reports it.
//
// API functions post messages and may be called from any GKI task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

constexpr UINT8 BTA_RT_SUCCESS = 0;
constexpr UINT8 BTA_RT_FAILURE = 1;
constexpr int BTA_RT_MAX_INSTANCES = 5;
constexpr int BTA_RT_NUM_ROUTES = 6;
constexpr int BTA_RT_NUM_MIX = 7;
constexpr UINT8 BTA_RT_ROUTE_OFF = 128;
constexpr int BTA_RT_EQ_GAINS = 12;

// Callback events.
constexpr UINT8 BTA_RT_REGISTER_EVT = 0;
constexpr UINT8 BTA_RT_CODEC_EVT = 1;
constexpr UINT8 BTA_RT_ROUTE_EVT = 2;
constexpr UINT8 BTA_RT_MIXING_EVT = 3;
constexpr UINT8 BTA_RT_BURST_FRAMES_EVT = 4;
constexpr UINT8 BTA_RT_BURST_END_EVT = 5;
constexpr UINT8 BTA_RT_SUB_ROUTE_EVT = 6;
constexpr UINT8 BTA_RT_AUDIO_INFO_EVT = 7;

// Events 0..6: status (0 success, 1 failure), the handle (event 0) or a value (route results: the
// route shifted left by 16 OR the route flags; burst frames: the frame count).
struct tBTA_RT_DATA {
  UINT8 status;
  UINT16 handle;
  UINT32 value;
};
static_assert(sizeof(tBTA_RT_DATA) == 8);

// Event 7.
struct tBTA_RT_AUDIO_INFO {
  UINT16 reserved;  // 0
  UINT16 codec_mask;
  UINT16 cap_table[BTA_RT_NUM_ROUTES][BTA_RT_NUM_MIX];
};

typedef void(tBTA_RT_CBACK)(UINT8 event, void* p_data);

void BTA_RtRegister(tBTA_RT_CBACK* p_cback);
void BTA_RtDeregister(UINT16 handle);
void BTA_RtSetAudioCodec(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3);
void BTA_RtSetCodecBitRate(UINT16 handle, UINT16 codec_type, UINT32 rate);
void BTA_RtSetAudioRoute(UINT16 handle, UINT8 route, UINT8 b2, UINT8 flags, UINT8 b4, UINT8 b5, UINT8 b6);
// `params` goes out least significant byte first; `p_coeffs` is 16 bytes or null (zeros).
void BTA_RtSetAudioMixing(UINT16 handle, UINT8 mix_index, UINT8 b2, UINT32 params, const UINT8* p_coeffs);
void BTA_RtSetEQMode(UINT16 handle, UINT8 mode);
// Volume 0..15.
void BTA_RtSetDigitalVolume(UINT16 handle, UINT32 volume);
// Twelve gains.
void BTA_RtSetEQGainConfig(UINT16 handle, const UINT32* p_config);
void BTA_RtSetAudioScale(UINT16 handle, UINT32 scale);
void BTA_RtSetSubRoute(UINT16 handle, UINT8 b1, UINT8 b2, UINT8 b3, UINT8 b4, UINT8 b5, UINT8 b6);
void BTA_RtReadAudioInfo(UINT16 handle);
void BTA_RtSendBurstData(UINT16 length);
void BTA_RtFlushBurstBuffer(void);

// The application's burst-data call-out: fills at most `room` bytes at `p_buf`, may lower *p_len
// (preset to `room`) and sets *p_complete when the data is complete. BTU task.
struct tBTA_RT_CO {
  void (*burst_data)(UINT8* p_buf, UINT16 room, UINT16* p_len, BOOLEAN* p_complete);
};
extern tBTA_RT_CO bta_rt_co;
void bta_rt_co_reset(void);

// ----- GPS stub ---------------------------------------------------------------------------------

constexpr UINT8 BTA_GPS_ENABLE_EVT = 0;
constexpr UINT8 BTA_GPS_DISABLE_EVT = 1;
// Event 0 carries a status byte (0 on, 1 hardware error); event 1 nothing.
typedef void(tBTA_GPS_CBACK)(UINT8 event, void* p_data);

// FALSE when posted, TRUE when no buffer was free.
BOOLEAN BTA_GpsEnable(tBTA_GPS_CBACK* p_cback);
void BTA_GpsDisable(void);

// Joins audio routing and the GPS stub to the system manager; part of the BTA layer's install.
void bta_rt_install(void);
