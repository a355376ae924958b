// The hands-free unit module (BTA id 25): the headset and hands-free unit services towards a
// phone's audio gateway. The API only posts messages; everything else, the callback included, runs
// in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Services, by index and as bits of a service mask.
constexpr UINT8 BTA_HS_HSP_IDX = 0;
constexpr UINT8 BTA_HS_HFP_IDX = 1;
constexpr UINT8 BTA_HS_NUM_SERVICES = 2;
constexpr UINT8 BTA_HSP_HS_SERVICE_ID = 21;
constexpr UINT8 BTA_HFP_HS_SERVICE_ID = 22;
constexpr UINT32 BTA_HSP_HS_SERVICE_MASK = 0x00200000;
constexpr UINT32 BTA_HFP_HS_SERVICE_MASK = 0x00400000;

// Local features the module itself tests.
constexpr UINT16 BTA_HS_FEAT_3WAY = 0x0002;
constexpr UINT16 BTA_HS_FEAT_CLIP = 0x0004;
constexpr UINT16 BTA_HS_FEAT_VOL = 0x0010;
constexpr UINT16 BTA_HS_FEAT_CODEC = 0x0080;
constexpr UINT16 BTA_HS_FEAT_HF_IND = 0x0100;
constexpr UINT16 BTA_HS_FEAT_UNAT = 0x1000;  // report unknown results; never sent to the gateway
// Gateway features the module tests.
constexpr UINT16 BTA_HS_PEER_FEAT_3WAY = 0x0001;
constexpr UINT16 BTA_HS_PEER_FEAT_CODEC = 0x0200;
constexpr UINT16 BTA_HS_PEER_FEAT_HF_IND = 0x0400;

constexpr UINT16 BTA_HS_ALL_HANDLES = 0xFFFF;  // BTA_HsCommand on every instance in use
constexpr UINT8 BTA_HS_NUM_SCB = 2;
constexpr int BTA_HS_SERVICE_NAME_LEN = 36;   // terminating NUL included
constexpr int BTA_HS_AT_STR_MAX = 255;        // characters of a text argument or result
constexpr int BTA_HS_CMD_DATA_LEN = 256;

// Open status.
constexpr UINT8 BTA_HS_SUCCESS = 0;
constexpr UINT8 BTA_HS_FAIL_SDP = 1;
constexpr UINT8 BTA_HS_FAIL_RFCOMM = 2;
constexpr UINT8 BTA_HS_SERVICE_NONE = 0xFF;

// Codecs.
constexpr UINT16 BTA_HS_CODEC_CVSD = 1;
constexpr UINT16 BTA_HS_CODEC_MSBC = 2;

// Callback events.
enum : UINT8 {
  BTA_HS_ENABLE_EVT = 0,
  BTA_HS_DISABLE_EVT = 1,
  BTA_HS_REGISTER_EVT = 2,
  BTA_HS_DEREGISTER_EVT = 3,
  BTA_HS_OPEN_EVT = 4,
  BTA_HS_CLOSE_EVT = 5,
  BTA_HS_CONN_EVT = 6,
  BTA_HS_CONN_LOSS_EVT = 7,
  BTA_HS_AUDIO_OPEN_REQ_EVT = 8,
  BTA_HS_AUDIO_OPEN_EVT = 9,
  BTA_HS_AUDIO_CLOSE_EVT = 10,
  BTA_HS_CIND_EVT = 11,
  BTA_HS_CIEV_EVT = 12,
  BTA_HS_RING_EVT = 13,
  BTA_HS_CLIP_EVT = 14,
  BTA_HS_BSIR_EVT = 15,
  BTA_HS_BVRA_EVT = 16,
  BTA_HS_CCWA_EVT = 17,
  BTA_HS_CHLD_EVT = 18,
  BTA_HS_VGM_EVT = 19,
  BTA_HS_VGS_EVT = 20,
  BTA_HS_BINP_EVT = 21,
  BTA_HS_BTRH_EVT = 22,
  BTA_HS_CNUM_EVT = 23,
  BTA_HS_COPS_EVT = 24,
  BTA_HS_CMEE_EVT = 25,
  BTA_HS_CLCC_EVT = 26,
  BTA_HS_UNAT_EVT = 27,
  BTA_HS_OK_EVT = 28,
  BTA_HS_ERROR_EVT = 29,
  BTA_HF_BCS_EVT = 30,
  BTA_HF_BIND_EVT = 31,
  BTA_HF_BUSY_EVT = 32,
};

// Command codes of BTA_HsCommand.
enum : UINT8 {
  BTA_HS_SPK_CMD = 0,
  BTA_HS_MIC_CMD = 1,
  BTA_HS_CKPD_CMD = 2,
  BTA_HS_A_CMD = 3,
  BTA_HS_BINP_CMD = 4,
  BTA_HS_BVRA_CMD = 5,
  BTA_HS_BLDN_CMD = 6,
  BTA_HS_CHLD_CMD = 7,
  BTA_HS_CHUP_CMD = 8,
  BTA_HS_CIND_CMD = 9,
  BTA_HS_CNUM_CMD = 10,
  BTA_HS_D_CMD = 11,
  BTA_HS_NREC_CMD = 12,
  BTA_HS_VTS_CMD = 13,
  BTA_HS_BTRH_CMD = 14,
  BTA_HS_COPS_CMD = 15,
  BTA_HS_CMEE_CMD = 16,
  BTA_HS_CLCC_CMD = 17,
  BTA_HS_BCC_CMD = 18,
  BTA_HS_BCS_CMD = 19,
  BTA_HS_BAC_CMD = 20,
  BTA_HS_BIA_CMD = 21,
  BTA_HS_BIND_CMD = 22,
  BTA_HS_BIEV_CMD = 23,
  BTA_HS_UNAT_CMD = 24,
  BTA_HS_MAX_CMD = 24,
};

struct tBTA_HS_HDR {
  UINT16 handle;
  UINT8 app_id;
};

struct tBTA_HS_OPEN {
  tBTA_HS_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 service;
  UINT8 status;
};

struct tBTA_HS_CONN {
  tBTA_HS_HDR hdr;
  UINT16 peer_features;
};

struct tBTA_HS_VAL {
  tBTA_HS_HDR hdr;
  char str[BTA_HS_AT_STR_MAX + 1];
  UINT16 num;
};
static_assert(sizeof(tBTA_HS_VAL) == 262);

union tBTA_HS {
  tBTA_HS_HDR hdr;
  tBTA_HS_OPEN open;
  tBTA_HS_CONN conn;
  tBTA_HS_VAL val;
};

typedef void(tBTA_HS_CBACK)(UINT8 event, tBTA_HS* p_data);

void BTA_HsEnable(tBTA_HS_CBACK* p_cback);
void BTA_HsDisable(void);
// settings: speaker gain, microphone gain, a third byte kept unread; names may be null.
void BTA_HsRegister(UINT32 services, UINT8 sec_mask, UINT16 features, const UINT8 settings[3],
                    const char* const service_names[2], UINT8 app_id);
void BTA_HsDeregister(UINT16 handle);
void BTA_HsOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services);
void BTA_HsClose(UINT16 handle);
void BTA_HsAudioOpen(UINT16 handle);
void BTA_HsAudioClose(UINT16 handle);
void BTA_HsAudioOpenResp(UINT16 handle, BOOLEAN accept);
void BTA_HsSetAudioConnPriority(UINT16 priority);
// p_data by command: codes 0, 1 a gain byte; 5, 7, 14, 16, 19, 23 a UINT16; 11, 13, 20, 21, 24 a
// NUL-terminated text (at most 255 characters taken); others nothing. Only that much is read.
void BTA_HsCommand(UINT16 handle, UINT8 command, const void* p_data);
