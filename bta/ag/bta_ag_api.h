// The audio gateway module (BTA id 5): the phone's side towards a headset or hands-free device. It
// registers the headset and hands-free gateway services, holds the service-level connection,
// reports the device's AT commands as events, turns the application's results into AT result codes
// and runs the one voice link of the module. The API only posts messages; everything else, the
// callback included, runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Services, by index and as bits of a service mask.
constexpr UINT8 BTA_AG_HSP_IDX = 0;
constexpr UINT8 BTA_AG_HFP_IDX = 1;
constexpr UINT8 BTA_AG_NUM_IDX = 2;
constexpr UINT8 BTA_HSP_SERVICE_ID_AG = 5;
constexpr UINT8 BTA_HFP_SERVICE_ID_AG = 6;
constexpr UINT32 BTA_HSP_SERVICE_MASK_AG = 0x00000020;
constexpr UINT32 BTA_HFP_SERVICE_MASK_AG = 0x00000040;

// Local features.
constexpr UINT32 BTA_AG_FEAT_3WAY = 0x00000001;
constexpr UINT32 BTA_AG_FEAT_ECNR = 0x00000002;
constexpr UINT32 BTA_AG_FEAT_VREC = 0x00000004;
constexpr UINT32 BTA_AG_FEAT_INBAND = 0x00000008;
constexpr UINT32 BTA_AG_FEAT_VTAG = 0x00000010;
constexpr UINT32 BTA_AG_FEAT_REJECT = 0x00000020;
constexpr UINT32 BTA_AG_FEAT_ECS = 0x00000040;
constexpr UINT32 BTA_AG_FEAT_ECC = 0x00000080;
constexpr UINT32 BTA_AG_FEAT_EXTERR = 0x00000100;
constexpr UINT32 BTA_AG_FEAT_CODEC = 0x00000200;
constexpr UINT32 BTA_AG_FEAT_HF_IND = 0x00000400;
constexpr UINT32 BTA_AG_FEAT_BTRH = 0x00010000;
constexpr UINT32 BTA_AG_FEAT_UNAT = 0x00020000;
constexpr UINT32 BTA_AG_FEAT_NOSCO = 0x00040000;
constexpr UINT32 BTA_AG_FEAT_VOIP = 0x00100000;
// Peer features.
constexpr UINT16 BTA_AG_PEER_FEAT_3WAY = 0x0002;
constexpr UINT16 BTA_AG_PEER_FEAT_VOL = 0x0010;
constexpr UINT16 BTA_AG_PEER_FEAT_ECC = 0x0040;
constexpr UINT16 BTA_AG_PEER_FEAT_CODEC = 0x0080;
constexpr UINT16 BTA_AG_PEER_FEAT_VOIP = 0x0100;
constexpr UINT16 BTA_AG_PEER_FEAT_HF_IND = 0x0400;

constexpr UINT16 BTA_AG_HANDLE_ALL = 0xFFFF;
constexpr UINT8 BTA_AG_NUM_SCB = 2;
constexpr int BTA_AG_SERVICE_NAME_LEN = 36;  // terminating NUL included
constexpr int BTA_AG_AT_MAX_LEN = 256;       // characters of a text argument of an event
constexpr int BTA_AG_RES_STR_LEN = 258;

// Codecs.
constexpr UINT16 BTA_AG_CODEC_NONE = 0;
constexpr UINT16 BTA_AG_CODEC_CVSD = 1;
constexpr UINT16 BTA_AG_CODEC_MSBC = 2;

// Status of the events.
constexpr UINT8 BTA_AG_SUCCESS = 0;
constexpr UINT8 BTA_AG_FAIL_SDP = 1;
constexpr UINT8 BTA_AG_FAIL_RFCOMM = 2;
constexpr UINT8 BTA_AG_FAIL_RESOURCES = 3;
constexpr UINT8 BTA_AG_FAIL_COLLISION = 4;

// Result codes of BTA_AgResult.
enum : UINT8 {
  BTA_AG_SPK_RES = 0,
  BTA_AG_MIC_RES = 1,
  BTA_AG_INBAND_RING_RES = 2,
  BTA_AG_CIND_RES = 3,
  BTA_AG_BINP_RES = 4,
  BTA_AG_IND_RES = 5,
  BTA_AG_BVRA_RES = 6,
  BTA_AG_CNUM_RES = 7,
  BTA_AG_BTRH_RES = 8,
  BTA_AG_CLCC_RES = 9,
  BTA_AG_COPS_RES = 10,
  BTA_AG_IN_CALL_RES = 11,
  BTA_AG_IN_CALL_CONN_RES = 12,
  BTA_AG_CALL_WAIT_RES = 13,
  BTA_AG_OUT_CALL_ORIG_RES = 14,
  BTA_AG_OUT_CALL_ALERT_RES = 15,
  BTA_AG_OUT_CALL_CONN_RES = 16,
  BTA_AG_CALL_CANCEL_RES = 17,
  BTA_AG_END_CALL_RES = 18,
  BTA_AG_IN_CALL_HELD_RES = 19,
  BTA_AG_BIND_RES = 20,
  BTA_AG_BUSY_RES = 21,
  BTA_AG_UNAT_RES = 22,
  BTA_AG_NUM_RES = 23,
};

// ok_flag of a result.
constexpr UINT8 BTA_AG_OK_DONE = 0;
constexpr UINT8 BTA_AG_OK_CONTINUE = 1;
constexpr UINT8 BTA_AG_OK_ERROR = 2;

// Callback events.
enum : UINT8 {
  BTA_AG_ENABLE_EVT = 0,
  BTA_AG_REGISTER_EVT = 1,
  BTA_AG_OPEN_EVT = 2,
  BTA_AG_CLOSE_EVT = 3,
  BTA_AG_CONN_EVT = 4,
  BTA_AG_AUDIO_OPEN_EVT = 5,
  BTA_AG_AUDIO_CLOSE_EVT = 6,
  BTA_AG_SPK_EVT = 7,
  BTA_AG_MIC_EVT = 8,
  BTA_AG_AT_CKPD_EVT = 9,
  BTA_AG_AT_A_EVT = 10,
  BTA_AG_AT_D_EVT = 11,
  BTA_AG_AT_CHLD_EVT = 12,
  BTA_AG_AT_CHUP_EVT = 13,
  BTA_AG_AT_CIND_EVT = 14,
  BTA_AG_AT_VTS_EVT = 15,
  BTA_AG_AT_BINP_EVT = 16,
  BTA_AG_AT_BLDN_EVT = 17,
  BTA_AG_AT_BVRA_EVT = 18,
  BTA_AG_AT_NREC_EVT = 19,
  BTA_AG_AT_CNUM_EVT = 20,
  BTA_AG_AT_BTRH_EVT = 21,
  BTA_AG_AT_CLCC_EVT = 22,
  BTA_AG_AT_COPS_EVT = 23,
  BTA_AG_AT_UNAT_EVT = 24,
  BTA_AG_AT_CBC_EVT = 25,
  BTA_AG_AT_BAC_EVT = 26,
  BTA_AG_AT_BCS_EVT = 27,
  BTA_AG_AT_BIND_EVT = 28,
  BTA_AG_AT_BIEV_EVT = 29,
  BTA_AG_DISABLE_EVT = 30,
  BTA_AG_WBS_EVT = 31,
};

// The result data copied behind the result code (272 bytes).
struct tBTA_AG_RES_DATA {
  char str[BTA_AG_RES_STR_LEN];
  UINT16 ind_id;
  UINT16 ind_value;
  UINT8 ind_force;
  UINT16 num;
  UINT16 audio_handle;
  UINT16 errcode;
  UINT8 ok_flag;
  UINT8 state;
};
static_assert(sizeof(tBTA_AG_RES_DATA) == 272);

struct tBTA_AG_HDR {
  UINT16 handle;
  UINT8 app_id;
  UINT8 status;
};

struct tBTA_AG_OPEN {
  tBTA_AG_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service_id;
  UINT8 initiator;
};

struct tBTA_AG_CONN {
  tBTA_AG_HDR hdr;
  UINT16 peer_features;
  UINT16 peer_codecs;
};

struct tBTA_AG_VAL {
  tBTA_AG_HDR hdr;
  char str[BTA_AG_AT_MAX_LEN + 1];
  UINT16 num;
  UINT8 idx;
};

union tBTA_AG {
  tBTA_AG_HDR hdr;
  tBTA_AG_OPEN open;
  tBTA_AG_CONN conn;
  tBTA_AG_VAL val;
};

typedef void(tBTA_AG_CBACK)(UINT8 event, tBTA_AG* p_data);

// Parse modes.
constexpr UINT8 BTA_AG_PARSE = 0;
constexpr UINT8 BTA_AG_PASS_THROUGH = 1;  // dormant in this system

// TRUE when refused (an instance is in use).
BOOLEAN BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback);
void BTA_AgDisable(void);
// Names may be null (no name).
void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* const service_names[2],
                    UINT8 app_id);
void BTA_AgDeregister(UINT16 handle);
void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
void BTA_AgClose(UINT16 handle);
void BTA_AgAudioOpen(UINT16 handle);
void BTA_AgAudioClose(UINT16 handle);
// p_data may be null (zeros); handle 0xFFFF reaches every instance in use.
void BTA_AgResult(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA* p_data);
void BTA_AgSetCodec(UINT16 handle, UINT16 codec);
