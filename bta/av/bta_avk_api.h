// The BTA AV sink's API (module 18): the A2DP sink, the VDP sink and the AVRCP roles of a device that
// receives audio or video. One stream per channel, and a stream's handle is its channel (0 audio,
// 1 video; 255 names every stream). Every call only builds a message for the BTU task; the results
// come back through the one callback given to BTA_AvkEnable.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"
#include "stack/avrc/avrc_api.h"

// ----- Status, features, channels and handles ----------------------------------------------------

typedef UINT8 tBTA_AVK_STATUS;
constexpr tBTA_AVK_STATUS BTA_AVK_SUCCESS = 0;
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL = 1;            // start or suspend failed; no AVRCP search, or already open
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL_SDP = 2;        // search failed; no matching AVRCP role
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL_STREAM = 3;     // the peer closed before the stream opened
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL_RESOURCES = 4;  // no SCB (a channel registered twice), no buffer
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL_SIG = 5;        // the signalling channel failed
constexpr tBTA_AVK_STATUS BTA_AVK_FAIL_RC = 6;         // the AVRCP channel closed before it opened

// Local features of BTA_AvkEnable; the peer's AVRCP features use the same bits.
typedef UINT16 tBTA_AVK_FEAT;
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_RCTG = 0x0001;       // remote-control target
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_RCCT = 0x0002;       // remote-control controller
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_PROTECT = 0x0004;    // content protection (SCMS-T)
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_VENDOR = 0x0008;     // vendor-dependent commands and responses
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_BROWSE = 0x0010;     // AVRCP browsing
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_REPORT = 0x0020;     // media reporting (RTCP)
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_DELAY_RPT = 0x0040;  // delay reporting
constexpr tBTA_AVK_FEAT BTA_AVK_FEAT_METADATA = 0x0080;   // AVRCP metadata

// A stream's handle is its channel (BTA_AVK_CHNL_AUDIO 0, BTA_AVK_CHNL_VIDEO 1).
typedef UINT8 tBTA_AVK_CHNL;
typedef UINT8 tBTA_AVK_HNDL;
constexpr tBTA_AVK_CHNL BTA_AVK_CHNL_AUDIO = 0;
constexpr tBTA_AVK_CHNL BTA_AVK_CHNL_VIDEO = 1;
constexpr tBTA_AVK_HNDL BTA_AVK_HNDL_ALL = 0xFF;  // every stream, audio first
constexpr int BTA_AVK_NUM_STRS = 2;
constexpr UINT8 BTA_AVK_RC_HANDLE_NONE = 0xFF;
constexpr int BTA_AVK_SERVICE_NAME_LEN = 35;  // with its terminating zero

// SIG_CLOSE reasons.
constexpr UINT8 BTA_AVK_SIG_CLOSE_NORMAL = 1;
constexpr UINT8 BTA_AVK_SIG_CLOSE_LINK_TIMEOUT = 2;  // the link was lost by a time-out and is down

// ----- Callback events ---------------------------------------------------------------------------

typedef UINT8 tBTA_AVK_EVT;
constexpr tBTA_AVK_EVT BTA_AVK_ENABLE_EVT = 0;
constexpr tBTA_AVK_EVT BTA_AVK_REGISTER_EVT = 1;
constexpr tBTA_AVK_EVT BTA_AVK_SIG_OPEN_EVT = 2;
constexpr tBTA_AVK_EVT BTA_AVK_SIG_CLOSE_EVT = 3;
constexpr tBTA_AVK_EVT BTA_AVK_OPEN_EVT = 4;
constexpr tBTA_AVK_EVT BTA_AVK_CLOSE_EVT = 5;
constexpr tBTA_AVK_EVT BTA_AVK_START_EVT = 6;
constexpr tBTA_AVK_EVT BTA_AVK_STOP_EVT = 7;
constexpr tBTA_AVK_EVT BTA_AVK_PROTECT_REQ_EVT = 8;
constexpr tBTA_AVK_EVT BTA_AVK_PROTECT_RSP_EVT = 9;
constexpr tBTA_AVK_EVT BTA_AVK_RC_OPEN_EVT = 10;
constexpr tBTA_AVK_EVT BTA_AVK_RC_CLOSE_EVT = 11;
constexpr tBTA_AVK_EVT BTA_AVK_REMOTE_CMD_EVT = 12;
constexpr tBTA_AVK_EVT BTA_AVK_REMOTE_RSP_EVT = 13;
constexpr tBTA_AVK_EVT BTA_AVK_VENDOR_CMD_EVT = 14;
constexpr tBTA_AVK_EVT BTA_AVK_VENDOR_RSP_EVT = 15;
constexpr tBTA_AVK_EVT BTA_AVK_RECONFIG_EVT = 16;
constexpr tBTA_AVK_EVT BTA_AVK_SUSPEND_EVT = 17;
constexpr tBTA_AVK_EVT BTA_AVK_UPDATE_SEPS_EVT = 18;
constexpr tBTA_AVK_EVT BTA_AVK_META_MSG_EVT = 19;
constexpr tBTA_AVK_EVT BTA_AVK_RC_CMD_TOUT_EVT = 20;
// 21 is not used.
constexpr tBTA_AVK_EVT BTA_AVK_RC_PEER_FEAT_EVT = 22;
constexpr tBTA_AVK_EVT BTA_AVK_BROWSE_MSG_EVT = 23;
constexpr int BTA_AVK_NUM_EVTS = 24;

struct tBTA_AVK_REGISTER {
  tBTA_AVK_CHNL chnl;
  UINT8 app_id;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_SIG_OPEN {
  tBTA_AVK_CHNL chnl;
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_SIG_CLOSE {
  tBTA_AVK_CHNL chnl;
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
  UINT8 reason;  // BTA_AVK_SIG_CLOSE_NORMAL or BTA_AVK_SIG_CLOSE_LINK_TIMEOUT
};

struct tBTA_AVK_OPEN {
  tBTA_AVK_CHNL chnl;
  BD_ADDR bd_addr;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_CLOSE {
  tBTA_AVK_CHNL chnl;
};

struct tBTA_AVK_START {
  tBTA_AVK_CHNL chnl;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_STOP {
  tBTA_AVK_CHNL chnl;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_PROTECT_REQ {
  tBTA_AVK_CHNL chnl;
  UINT8* p_data;
  UINT16 len;
};

struct tBTA_AVK_PROTECT_RSP {
  tBTA_AVK_CHNL chnl;
  UINT8* p_data;
  UINT16 len;
  UINT8 err_code;
};

// A peer's AVRCP record: its profile version and SupportedFeatures.
typedef tBTA_AV_RC_PEER_INFO tBTA_AVK_RC_PEER_INFO;

struct tBTA_AVK_RC_OPEN {
  tBTA_AVK_STATUS status;
  UINT8 rc_handle;
  BD_ADDR peer_addr;
  tBTA_AVK_FEAT peer_features;
  tBTA_AVK_RC_PEER_INFO peer_tg;
  tBTA_AVK_RC_PEER_INFO peer_ct;
};

struct tBTA_AVK_RC_CLOSE {
  UINT8 rc_handle;
};

struct tBTA_AVK_REMOTE_CMD {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
};

// Answers, vendor and metadata messages, time-outs and SEP updates as the source reports them.
typedef tBTA_AV_REMOTE_RSP tBTA_AVK_REMOTE_RSP;

typedef tBTA_AV_VENDOR tBTA_AVK_VENDOR;

struct tBTA_AVK_RECONFIG {
  tBTA_AVK_CHNL chnl;
  tBTA_AVK_STATUS status;
};

struct tBTA_AVK_SUSPEND {
  tBTA_AVK_CHNL chnl;
  tBTA_AVK_STATUS status;
};

typedef tBTA_AV_UPDATE_SEPS tBTA_AVK_UPDATE_SEPS;

typedef tBTA_AV_META_MSG tBTA_AVK_META_MSG;

typedef tBTA_AV_RC_CMD_TOUT tBTA_AVK_RC_CMD_TOUT;

struct tBTA_AVK_RC_PEER_FEAT {
  UINT8 rc_handle;
  tBTA_AVK_FEAT peer_features;  // the peer's roles only (target 0x01, controller 0x02)
  tBTA_AVK_RC_PEER_INFO peer_tg;
  tBTA_AVK_RC_PEER_INFO peer_ct;
};

// The browsing message's packet is handed over: the application frees it.
struct tBTA_AVK_BROWSE_MSG {
  UINT8 rc_handle;
  UINT8 label;
  UINT8 opcode;
  tAVRC_MSG* p_msg;
};

union tBTA_AVK {
  tBTA_AVK_CHNL chnl;
  tBTA_AVK_REGISTER registr;
  tBTA_AVK_SIG_OPEN sig_open;
  tBTA_AVK_SIG_CLOSE sig_close;
  tBTA_AVK_OPEN open;
  tBTA_AVK_CLOSE close;
  tBTA_AVK_START start;
  tBTA_AVK_STOP stop;
  tBTA_AVK_PROTECT_REQ protect_req;
  tBTA_AVK_PROTECT_RSP protect_rsp;
  tBTA_AVK_RC_OPEN rc_open;
  tBTA_AVK_RC_CLOSE rc_close;
  tBTA_AVK_REMOTE_CMD remote_cmd;
  tBTA_AVK_REMOTE_RSP remote_rsp;
  tBTA_AVK_VENDOR vendor_cmd;
  tBTA_AVK_VENDOR vendor_rsp;
  tBTA_AVK_RECONFIG reconfig;
  tBTA_AVK_SUSPEND suspend;
  tBTA_AVK_UPDATE_SEPS update_seps;
  tBTA_AVK_META_MSG meta_msg;
  tBTA_AVK_RC_CMD_TOUT rc_cmd_tout;
  tBTA_AVK_RC_PEER_FEAT rc_peer_feat;
  tBTA_AVK_BROWSE_MSG browse_msg;
};

// Runs in the BTU task; the data is valid during the call only (a browsing packet excepted).
typedef void(tBTA_AVK_CBACK)(tBTA_AVK_EVT event, tBTA_AVK* p_data);

// ----- Configuration -----------------------------------------------------------------------------

struct tBTA_AVK_SCB;
union tBTA_AVK_DATA;
typedef void (*tBTA_AVK_ACT)(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);
// A channel's registration of its SCB's stream end points.
typedef void(tBTA_AVK_REG)(tBTA_AVK_SCB* p_scb, const char* p_service_name);

struct tBTA_AVK_CFG {
  UINT32 company_id;    // AVRCP company id (24 bits)
  UINT16 avrc_mtu;      // AVCTP control channel
  UINT16 avrc_br_mtu;   // AVCTP browsing channel
  UINT16 avrc_ct_cat;   // SupportedFeatures of the controller record
  UINT16 avrc_tg_cat;   // SupportedFeatures of the target record
  UINT16 sig_mtu;       // AVDTP signalling
  UINT16 audio_mtu;
  UINT16 audio_flush_to;  // ms
  const tBTA_AVK_ACT* p_audio_act_tbl;
  tBTA_AVK_REG* p_audio_reg;  // null: the channel cannot be registered
  UINT8 num_co_ids;     // company ids for GetCapabilities
  UINT8 num_evt_ids;    // notification event ids for GetCapabilities
  const UINT32* p_meta_co_ids;
  const UINT8* p_meta_evt_ids;
  UINT16 video_mtu;
  UINT16 video_flush_to;  // ms
  const tBTA_AVK_ACT* p_video_act_tbl;
  tBTA_AVK_REG* p_video_reg;  // null: the channel cannot be registered
  char avrc_controller_name[BTA_AVK_SERVICE_NAME_LEN];
  char avrc_target_name[BTA_AVK_SERVICE_NAME_LEN];
  UINT8 num_rc_ids;          // pass-through operation ids the sink accepts
  const UINT8* p_rc_ids;
};

// ----- API (any task) ----------------------------------------------------------------------------

void BTA_AvkEnable(UINT8 sec_mask, tBTA_AVK_FEAT features, tBTA_AVK_CBACK* p_cback);
void BTA_AvkDisable(void);
// p_service_name keeps at most its first 34 characters; null gives an empty name.
void BTA_AvkRegister(tBTA_AVK_CHNL chnl, const char* p_service_name, UINT8 app_id);
void BTA_AvkDeregister(tBTA_AVK_HNDL hndl);
void BTA_AvkOpen(const BD_ADDR bd_addr, tBTA_AVK_HNDL hndl, UINT8 sec_mask);
void BTA_AvkClose(void);
void BTA_AvkStart(void);
void BTA_AvkStop(BOOLEAN suspend);
// delay in 1/10 ms.
void BTA_AvkDelayReport(tBTA_AVK_HNDL hndl, UINT16 delay);
void BTA_AvkProtectReq(tBTA_AVK_HNDL hndl, const UINT8* p_data, UINT16 len);
void BTA_AvkProtectRsp(tBTA_AVK_HNDL hndl, UINT8 error_code, const UINT8* p_data, UINT16 len);
void BTA_AvkOpenRc(void);
void BTA_AvkCloseRc(UINT8 rc_handle);
void BTA_AvkRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);
// company_id 0 means the configured one.
void BTA_AvkVendorCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE cmd_code, const UINT8* p_data, UINT16 len,
                      UINT32 company_id);
void BTA_AvkVendorRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, const UINT8* p_data, UINT16 len,
                      UINT32 company_id);
// Both take the prepared AVRCP packet (a pool buffer) in every case.
void BTA_AvkMetaCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CMD cmd_code, BT_HDR* p_pkt);
void BTA_AvkMetaRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, BT_HDR* p_pkt);
void BTA_AvkUpdateStreamEndPoints(BOOLEAN available);
