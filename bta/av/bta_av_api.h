// The BTA AV source's API (module 17): the A2DP source, the VDP source hook and the AVRCP target and
// controller that the application drives. Every call only builds a message for the BTU task; the
// results come back through the one callback given to BTA_AvEnable.
#pragma once

#include "base/bt_types.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"

// ----- Status, features, channels and handles ----------------------------------------------------

typedef UINT8 tBTA_AV_STATUS;
constexpr tBTA_AV_STATUS BTA_AV_SUCCESS = 0;
constexpr tBTA_AV_STATUS BTA_AV_FAIL = 1;            // start failed, SCO occupied, suspend failed
constexpr tBTA_AV_STATUS BTA_AV_FAIL_SDP = 2;        // A2DP search failed; no matching AVRCP role
constexpr tBTA_AV_STATUS BTA_AV_FAIL_STREAM = 3;     // open failed, signalling link failed
constexpr tBTA_AV_STATUS BTA_AV_FAIL_RESOURCES = 4;  // no SCB, no buffer
constexpr tBTA_AV_STATUS BTA_AV_FAIL_ROLE = 5;       // role switch failed
constexpr tBTA_AV_STATUS BTA_AV_FAIL_GET_CAP = 6;    // a stream to the same peer is already open

typedef UINT16 tBTA_AV_FEAT;
constexpr tBTA_AV_FEAT BTA_AV_FEAT_RCTG = 0x0001;       // remote-control target
constexpr tBTA_AV_FEAT BTA_AV_FEAT_RCCT = 0x0002;       // remote-control controller
constexpr tBTA_AV_FEAT BTA_AV_FEAT_PROTECT = 0x0004;    // content protection (SCMS-T)
constexpr tBTA_AV_FEAT BTA_AV_FEAT_VENDOR = 0x0008;     // vendor-dependent commands and responses
constexpr tBTA_AV_FEAT BTA_AV_FEAT_BROWSE = 0x0010;     // AVRCP browsing
constexpr tBTA_AV_FEAT BTA_AV_FEAT_REPORT = 0x0020;     // media reporting (RTCP)
constexpr tBTA_AV_FEAT BTA_AV_FEAT_METADATA = 0x0040;   // AVRCP metadata
constexpr tBTA_AV_FEAT BTA_AV_FEAT_MULTI_AV = 0x0080;   // kept only with the controller's multi-AV bit
constexpr tBTA_AV_FEAT BTA_AV_FEAT_MASTER = 0x0100;     // be master of the link before streaming
constexpr tBTA_AV_FEAT BTA_AV_FEAT_ADV_CTRL = 0x0200;   // AVRCP 1.4 or later (peer feature masks)
constexpr tBTA_AV_FEAT BTA_AV_FEAT_DELAY_RPT = 0x0400;  // delay reporting
constexpr tBTA_AV_FEAT BTA_AV_FEAT_ACP_START = 0x0800;  // start a second stream opened as acceptor
constexpr tBTA_AV_FEAT BTA_AV_FEAT_INT_START = 0x1000;  // start a second stream opened as initiator
constexpr tBTA_AV_FEAT BTA_AV_FEAT_NO_SCO_SSPD = 0x8000;  // keep streaming while SCO is up

typedef UINT8 tBTA_AV_CHNL;
constexpr tBTA_AV_CHNL BTA_AV_CHNL_AUDIO = 0x40;
constexpr tBTA_AV_CHNL BTA_AV_CHNL_VIDEO = 0x80;
constexpr UINT8 BTA_AV_CHNL_MSK = 0xC0;

// A stream handle is its channel ORed with the SCB index + 1.
typedef UINT8 tBTA_AV_HNDL;
constexpr UINT8 BTA_AV_HNDL_MSK = 0x3F;
constexpr UINT8 BTA_AV_HNDL_TO_MSK(UINT8 idx) { return static_cast<UINT8>(1u << idx); }

constexpr int BTA_AV_NUM_STRS = 6;     // stream control blocks
constexpr int BTA_AV_NUM_RCB = 8;      // remote-control blocks
constexpr int BTA_AV_NUM_LINKS = 5;    // signalling links
constexpr int BTA_AV_NUM_LCB = 6;      // the links plus the AVRCP-only link
constexpr int BTA_AV_MAX_SEPS = 10;    // local SEPs per SCB
constexpr int BTA_AV_NUM_SEPS = 32;    // peer SEPs in a discovery
constexpr UINT8 BTA_AV_RC_HANDLE_NONE = 0xFF;
constexpr int BTA_AV_SERVICE_NAME_LEN = 35;  // with its terminating zero

// Security mask bits are the BTM ones; key states of pass-through commands.
constexpr UINT8 BTA_AV_STATE_PRESS = 0;
constexpr UINT8 BTA_AV_STATE_RELEASE = 1;

// AV/C command types and response codes the API carries.
typedef UINT8 tBTA_AV_CMD;
constexpr tBTA_AV_CMD BTA_AV_CMD_CTRL = 0;
constexpr tBTA_AV_CMD BTA_AV_CMD_STATUS = 1;
constexpr tBTA_AV_CMD BTA_AV_CMD_SPEC_INQ = 2;
constexpr tBTA_AV_CMD BTA_AV_CMD_NOTIF = 3;
constexpr tBTA_AV_CMD BTA_AV_CMD_GEN_INQ = 4;
typedef UINT8 tBTA_AV_CODE;
constexpr tBTA_AV_CODE BTA_AV_RSP_NOT_IMPL = 8;
constexpr tBTA_AV_CODE BTA_AV_RSP_ACCEPT = 9;
constexpr tBTA_AV_CODE BTA_AV_RSP_REJ = 10;
constexpr tBTA_AV_CODE BTA_AV_RSP_CHANGED = 13;
constexpr tBTA_AV_CODE BTA_AV_RSP_IMPL_STBL = 12;
constexpr tBTA_AV_CODE BTA_AV_RSP_INTERIM = 15;

// ----- Callback events ---------------------------------------------------------------------------

typedef UINT8 tBTA_AV_EVT;
constexpr tBTA_AV_EVT BTA_AV_ENABLE_EVT = 0;
constexpr tBTA_AV_EVT BTA_AV_REGISTER_EVT = 1;
constexpr tBTA_AV_EVT BTA_AV_OPEN_EVT = 2;
constexpr tBTA_AV_EVT BTA_AV_CLOSE_EVT = 3;
constexpr tBTA_AV_EVT BTA_AV_START_EVT = 4;
constexpr tBTA_AV_EVT BTA_AV_STOP_EVT = 5;
constexpr tBTA_AV_EVT BTA_AV_PROTECT_REQ_EVT = 6;
constexpr tBTA_AV_EVT BTA_AV_PROTECT_RSP_EVT = 7;
constexpr tBTA_AV_EVT BTA_AV_RC_OPEN_EVT = 8;
constexpr tBTA_AV_EVT BTA_AV_RC_CLOSE_EVT = 9;
constexpr tBTA_AV_EVT BTA_AV_REMOTE_CMD_EVT = 10;
constexpr tBTA_AV_EVT BTA_AV_REMOTE_RSP_EVT = 11;
constexpr tBTA_AV_EVT BTA_AV_VENDOR_CMD_EVT = 12;
constexpr tBTA_AV_EVT BTA_AV_VENDOR_RSP_EVT = 13;
constexpr tBTA_AV_EVT BTA_AV_RECONFIG_EVT = 14;
constexpr tBTA_AV_EVT BTA_AV_SUSPEND_EVT = 15;
constexpr tBTA_AV_EVT BTA_AV_PENDING_EVT = 16;
constexpr tBTA_AV_EVT BTA_AV_META_MSG_EVT = 17;
constexpr tBTA_AV_EVT BTA_AV_REJECT_EVT = 18;
constexpr tBTA_AV_EVT BTA_AV_RC_FEAT_EVT = 19;
constexpr tBTA_AV_EVT BTA_AV_UPDATE_SEPS_EVT = 20;
constexpr tBTA_AV_EVT BTA_AV_RC_CMD_TOUT_EVT = 21;

struct tBTA_AV_ENABLE {
  tBTA_AV_FEAT features;
};

struct tBTA_AV_REGISTER {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8 app_id;
  tBTA_AV_STATUS status;
};

// edr: bit 0 the peer supports 2 Mb/s, bit 1 3 Mb/s.
constexpr UINT8 BTA_AV_EDR_2MBPS = 0x01;
constexpr UINT8 BTA_AV_EDR_3MBPS = 0x02;

struct tBTA_AV_OPEN {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BD_ADDR bd_addr;
  tBTA_AV_STATUS status;
  BOOLEAN starting;
  UINT8 edr;
};

struct tBTA_AV_CLOSE {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
};

struct tBTA_AV_START {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
  BOOLEAN initiator;
  BOOLEAN suspending;
};

struct tBTA_AV_SUSPEND {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  BOOLEAN initiator;
  tBTA_AV_STATUS status;
};

struct tBTA_AV_PROTECT_REQ {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8* p_data;
  UINT16 len;
};

struct tBTA_AV_PROTECT_RSP {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  UINT8* p_data;
  UINT16 len;
  UINT8 err_code;
};

// A peer's AVRCP record: its profile version and SupportedFeatures.
struct tBTA_AV_RC_PEER_INFO {
  UINT16 version;
  UINT16 features;
};

struct tBTA_AV_RC_OPEN {
  UINT8 rc_handle;
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_PEER_INFO peer_tg;
  tBTA_AV_RC_PEER_INFO peer_ct;
  BD_ADDR peer_addr;
  tBTA_AV_STATUS status;
};

struct tBTA_AV_RC_CLOSE {
  UINT8 rc_handle;
  BD_ADDR peer_addr;
};

struct tBTA_AV_RC_FEAT {
  UINT8 rc_handle;
  tBTA_AV_FEAT peer_features;
  tBTA_AV_RC_PEER_INFO peer_tg;
  tBTA_AV_RC_PEER_INFO peer_ct;
};

struct tBTA_AV_REMOTE_CMD {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  UINT8 len;
  UINT8* p_data;
  tAVRC_HDR hdr;  // the command's AV/C header
  UINT8 label;
};

struct tBTA_AV_REMOTE_RSP {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;
  tBTA_AV_CODE rsp_code;
  UINT8 label;
};

struct tBTA_AV_VENDOR {
  UINT8 rc_handle;
  UINT16 len;
  UINT8 label;
  tBTA_AV_CODE code;
  UINT32 company_id;
  UINT8* p_data;
};

struct tBTA_AV_RECONFIG {
  tBTA_AV_CHNL chnl;
  tBTA_AV_HNDL hndl;
  tBTA_AV_STATUS status;
};

struct tBTA_AV_PEND {
  BD_ADDR bd_addr;
};

struct tBTA_AV_META_MSG {
  UINT8 rc_handle;
  UINT8 label;
  tBTA_AV_CODE code;
  UINT32 company_id;
  UINT16 len;
  UINT8* p_data;
  tAVRC_MSG* p_msg;
};

struct tBTA_AV_REJECT {
  BD_ADDR bd_addr;
  tBTA_AV_HNDL hndl;
};

struct tBTA_AV_UPDATE_SEPS {
  UINT16 status;  // AVDTP's result
  BOOLEAN available;
};

struct tBTA_AV_RC_CMD_TOUT {
  UINT8 rc_handle;
  UINT8 label;
};

union tBTA_AV {
  tBTA_AV_CHNL chnl;
  tBTA_AV_ENABLE enable;
  tBTA_AV_REGISTER registr;
  tBTA_AV_OPEN open;
  tBTA_AV_CLOSE close;
  tBTA_AV_START start;
  tBTA_AV_PROTECT_REQ protect_req;
  tBTA_AV_PROTECT_RSP protect_rsp;
  tBTA_AV_RC_OPEN rc_open;
  tBTA_AV_RC_CLOSE rc_close;
  tBTA_AV_REMOTE_CMD remote_cmd;
  tBTA_AV_REMOTE_RSP remote_rsp;
  tBTA_AV_VENDOR vendor_cmd;
  tBTA_AV_VENDOR vendor_rsp;
  tBTA_AV_RECONFIG reconfig;
  tBTA_AV_SUSPEND suspend;
  tBTA_AV_PEND pend;
  tBTA_AV_META_MSG meta_msg;
  tBTA_AV_REJECT reject;
  tBTA_AV_RC_FEAT rc_feat;
  tBTA_AV_UPDATE_SEPS update_seps;
  tBTA_AV_RC_CMD_TOUT rc_cmd_tout;
};

// Runs in the BTU task; the data is valid during the call only.
typedef void(tBTA_AV_CBACK)(tBTA_AV_EVT event, tBTA_AV* p_data);

// ----- Configuration -----------------------------------------------------------------------------

struct tBTA_AV_SCB;
union tBTA_AV_DATA;
typedef void (*tBTA_AV_ACT)(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
// The video source's registration of its SCB's streams and VDP record.
typedef void(tBTA_AV_VDP_REG)(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_service_name);

struct tBTA_AV_CFG {
  UINT32 company_id;    // AVRCP company id (24 bits)
  UINT16 avrc_mtu;      // AVCTP control channel
  UINT16 avrc_br_mtu;   // AVCTP browsing channel
  UINT16 avrc_ct_cat;   // SupportedFeatures of the controller record
  UINT16 avrc_tg_cat;   // SupportedFeatures of the target record
  UINT16 sig_mtu;       // AVDTP signalling
  UINT16 audio_mtu;     // AVDTP stream registration
  const UINT16* p_audio_flush_to;  // ms, by number of open audio streams 1..BTA_AV_NUM_STRS
  UINT8 audio_mqs;      // buffers queued per duplicated stream before the oldest is dropped
  UINT16 video_mtu;
  UINT16 video_flush_to;  // ms
  BOOLEAN avrc_group;     // group navigation is answered
  UINT8 num_co_ids;       // company ids for GetCapabilities
  UINT8 num_evt_ids;      // notification event ids for GetCapabilities
  UINT8 rc_pass_rsp;      // interim answers to pass-through commands when 0x0F
  const UINT32* p_meta_co_ids;
  const UINT8* p_meta_evt_ids;
  const tBTA_AV_ACT* p_act_tbl;  // video action table, null without video
  tBTA_AV_VDP_REG* p_reg;        // video registration, null without video
  char avrc_controller_name[BTA_AV_SERVICE_NAME_LEN];
  char avrc_target_name[BTA_AV_SERVICE_NAME_LEN];
};

extern const tBTA_AV_CFG* p_bta_av_cfg;
// Pass-through ids the target accepts, and those answered interim: bit (id & 15) of word (id >> 4).
extern const UINT16* p_bta_av_rc_id;
extern const UINT16* p_bta_av_rc_id_ac;
constexpr int BTA_AV_NUM_RC_ID_WORDS = 8;

// ----- API (any task) ----------------------------------------------------------------------------

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK* p_cback);
void BTA_AvDisable(void);
// p_service_name keeps at most its first 34 characters; null gives an empty name.
void BTA_AvRegister(tBTA_AV_CHNL chnl, const char* p_service_name, UINT8 app_id);
void BTA_AvDeregister(tBTA_AV_HNDL hndl);
void BTA_AvOpen(const BD_ADDR bd_addr, tBTA_AV_HNDL hndl, BOOLEAN use_rc, UINT8 sec_mask);
void BTA_AvClose(tBTA_AV_HNDL hndl);
void BTA_AvDisconnect(const BD_ADDR bd_addr);
void BTA_AvStart(void);
void BTA_AvStop(BOOLEAN suspend);
void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8* p_codec_info,
                    UINT8 num_protect, const UINT8* p_protect_info);
void BTA_AvProtectReq(tBTA_AV_HNDL hndl, const UINT8* p_data, UINT16 len);
void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, const UINT8* p_data, UINT16 len);
void BTA_AvOpenRc(tBTA_AV_HNDL hndl);
void BTA_AvCloseRc(UINT8 rc_handle);
void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);
// company_id 0 means the configured one.
void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE cmd_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id);
void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id);
// Both take the prepared AVRCP packet (a pool buffer) in every case.
void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CMD cmd_code, BT_HDR* p_pkt);
void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, BT_HDR* p_pkt);
void BTA_AvUpdateStreamEndPoints(BOOLEAN available);
