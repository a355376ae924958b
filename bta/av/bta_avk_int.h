// Internals of the BTA AV sink (module 18): its message events and layouts, the control block and
// the two stream control blocks (one per channel), the actions of the main (AVRCP) and stream
// machines, the module-wide handlers and the helpers the actions share. The sink calls the layers
// below through the AV source's table (bta_av_lower), so tests play them the same way.
#pragma once

#include "base/trace.h"
#include "bta/av/bta_av_int.h"
#include "bta/av/bta_avk_api.h"
#include "bta/av/bta_avk_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/vdp/vdp_api.h"

// ----- Events ------------------------------------------------------------------------------------

enum : UINT16 {
  // Main machine (0x1200-0x1210).
  BTA_AVK_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_AVK),  // 0x1200
  BTA_AVK_API_REMOTE_CMD_EVT,
  BTA_AVK_API_VENDOR_CMD_EVT,
  BTA_AVK_API_VENDOR_RSP_EVT,
  BTA_AVK_API_META_MSG_EVT,  // 0x1204
  BTA_AVK_API_AVRCP_OPEN_REQ_EVT,
  BTA_AVK_API_AVRCP_CLOSE_REQ_EVT,
  BTA_AVK_SDP_AVRC_DISC_EVT,
  BTA_AVK_AVRC_OPEN_EVT,  // 0x1208
  BTA_AVK_AVRC_CLOSE_EVT,
  BTA_AVK_AVRC_OPEN_REQ_EVT,
  BTA_AVK_AVRC_CLOSE_REQ_EVT,
  BTA_AVK_AVRC_MSG_EVT,  // 0x120C
  BTA_AVK_AVRCP_OPEN_REQ_AS_ACP_EVT,
  BTA_AVK_AVRCP_TIMER_EVT,
  BTA_AVK_CONN_CHG_EVT,
  BTA_AVK_DEREG_COMP_EVT,  // 0x1210
  // Stream machine (0x1211-0x122E).
  BTA_AVK_API_OPEN_EVT,
  BTA_AVK_API_CLOSE_EVT,
  BTA_AVK_API_START_EVT,
  BTA_AVK_API_STOP_EVT,  // 0x1214
  BTA_AVK_API_PROTECT_REQ_EVT,
  BTA_AVK_API_PROTECT_RSP_EVT,
  BTA_AVK_API_DELAY_EVT,
  // 0x1218-0x121A: the call-ins' CI_SETCONFIG_OK, CI_SETCONFIG_FAIL and CI_CP_SCMS (bta_avk_co.h).
  BTA_AVK_SDP_DISC_OK_EVT = BTA_AVK_CI_CP_SCMS_EVT + 1,
  BTA_AVK_SDP_DISC_FAIL_EVT,  // 0x121C
  BTA_AVK_STR_DISC_OK_EVT,
  BTA_AVK_STR_DISC_FAIL_EVT,
  BTA_AVK_STR_GETCAP_OK_EVT,
  BTA_AVK_STR_GETCAP_FAIL_EVT,  // 0x1220
  BTA_AVK_STR_OPEN_OK_EVT,
  BTA_AVK_STR_OPEN_FAIL_EVT,
  BTA_AVK_STR_START_OK_EVT,
  BTA_AVK_STR_START_FAIL_EVT,  // 0x1224
  BTA_AVK_STR_CLOSE_EVT,
  BTA_AVK_STR_CONFIG_IND_EVT,
  BTA_AVK_STR_SECURITY_IND_EVT,
  BTA_AVK_STR_SECURITY_CFM_EVT,  // 0x1228
  BTA_AVK_STR_SUSPEND_CFM_EVT,
  BTA_AVK_STR_RECONFIG_CFM_EVT,
  BTA_AVK_STR_RECONFIG_IND_EVT,
  BTA_AVK_AVDT_CONNECT_EVT,  // 0x122C
  BTA_AVK_DELAY_RPT_CFM_EVT,
  BTA_AVK_AVDT_DISCONNECT_EVT,
  // Module-wide handlers (0x122F-0x1234).
  BTA_AVK_API_ENABLE_EVT,
  BTA_AVK_API_REGISTER_EVT,  // 0x1230
  BTA_AVK_API_DEREGISTER_EVT,
  BTA_AVK_API_UPDATE_SEPS_EVT,
  BTA_AVK_SIG_CHG_EVT,
  BTA_AVK_AVDT_RPT_CONN_EVT,  // 0x1234
};
static_assert(BTA_AVK_API_DELAY_EVT + 1 == BTA_AVK_CI_SETCONFIG_OK_EVT && BTA_AVK_SDP_DISC_OK_EVT == 0x121B);
static_assert(BTA_AVK_AVDT_RPT_CONN_EVT == 0x1234);
constexpr UINT16 BTA_AVK_FIRST_SM_EVT = BTA_AVK_API_DISABLE_EVT;
constexpr UINT16 BTA_AVK_LAST_SM_EVT = BTA_AVK_DEREG_COMP_EVT;
constexpr UINT16 BTA_AVK_FIRST_SSM_EVT = BTA_AVK_API_OPEN_EVT;
constexpr UINT16 BTA_AVK_LAST_SSM_EVT = BTA_AVK_AVDT_DISCONNECT_EVT;
constexpr UINT16 BTA_AVK_FIRST_NSM_EVT = BTA_AVK_API_ENABLE_EVT;
constexpr UINT16 BTA_AVK_LAST_NSM_EVT = BTA_AVK_AVDT_RPT_CONN_EVT;
constexpr int BTA_AVK_NUM_SM_EVTS = BTA_AVK_LAST_SM_EVT - BTA_AVK_FIRST_SM_EVT + 1;
constexpr int BTA_AVK_NUM_SSM_EVTS = BTA_AVK_LAST_SSM_EVT - BTA_AVK_FIRST_SSM_EVT + 1;
constexpr int BTA_AVK_NUM_NSM_EVTS = BTA_AVK_LAST_NSM_EVT - BTA_AVK_FIRST_NSM_EVT + 1;

// ----- Limits, flags and timers ------------------------------------------------------------------

constexpr int BTA_AVK_MAX_SEPS = 2;       // local SEPs per SCB
constexpr int BTA_AVK_NUM_DISC_SEPS = 8;  // discovery entries per SCB
constexpr int BTA_AVK_DISC_BUF_SIZE = 1000;
constexpr UINT16 BTA_AVK_PROTECT_MAX = BTA_AV_PROTECT_MAX;  // protection data carried by a stream message
constexpr UINT8 BTA_AVK_CODEC_VENDOR = 0xFF;  // codec type whose vendor codec id tells SEPs apart

constexpr INT32 BTA_AVK_RC_OPEN_TIME_VAL = 2700;   // the peer's chance to open AVRCP before the sink does
constexpr INT32 BTA_AVK_CLOSE_REQ_TIME_VAL = 4000;  // guard on a close the peer does not answer

// Control-block flags.
constexpr UINT8 BTA_AVK_FLAG_DISABLING = 0x01;
constexpr UINT8 BTA_AVK_FLAG_RC_DISC = 0x02;      // AVRCP SDP search running
constexpr UINT8 BTA_AVK_FLAG_RC_API_OPEN = 0x04;  // the API asked for the AVRCP open
constexpr UINT8 BTA_AVK_FLAG_RC_OPEN = 0x08;

// Main machine states.
constexpr UINT8 BTA_AVK_INIT_ST = 0;
constexpr UINT8 BTA_AVK_OPEN_ST = 1;
// Stream machine states.
constexpr UINT8 BTA_AVK_INIT_SST = 0;
constexpr UINT8 BTA_AVK_SIG_OPENING_SST = 1;
constexpr UINT8 BTA_AVK_SIG_OPEN_SST = 2;
constexpr UINT8 BTA_AVK_INCOMING_SST = 3;
constexpr UINT8 BTA_AVK_OPEN_SST = 4;
constexpr UINT8 BTA_AVK_CLOSING_SST = 5;
constexpr int BTA_AVK_NUM_SSTS = 6;

// SCB role bits.
constexpr UINT8 BTA_AVK_ROLE_AD_ACP = 0x01;     // the peer configured the stream
constexpr UINT8 BTA_AVK_ROLE_START_INT = 0x10;  // this side asked for the start

// ----- Messages ----------------------------------------------------------------------------------

struct tBTA_AVK_API_ENABLE {
  BT_HDR hdr;
  tBTA_AVK_CBACK* p_cback;
  tBTA_AVK_FEAT features;
  UINT8 sec_mask;
};

typedef tBTA_AV_API_REG tBTA_AVK_API_REG;  // layer_specific: chnl

struct tBTA_AVK_API_OPEN {
  BT_HDR hdr;  // layer_specific: hndl
  BD_ADDR bd_addr;
  UINT8 sec_mask;
};

typedef tBTA_AV_API_STOP tBTA_AVK_API_STOP;  // layer_specific: BTA_AVK_HNDL_ALL

struct tBTA_AVK_API_DELAY {
  BT_HDR hdr;  // layer_specific: hndl
  UINT16 delay;  // 1/10 ms
};

struct tBTA_AVK_API_CLOSE_RC {
  BT_HDR hdr;
  UINT8 rc_handle;
};

// Layouts shared with the source: protection data, remote and vendor commands (their data
// copied behind the message), metadata packets, AVRCP messages and connection changes, SEP updates.
typedef tBTA_AV_API_PROTECT_REQ tBTA_AVK_API_PROTECT_REQ;
typedef tBTA_AV_API_PROTECT_RSP tBTA_AVK_API_PROTECT_RSP;
typedef tBTA_AV_API_REMOTE_CMD tBTA_AVK_API_REMOTE_CMD;  // layer_specific: rc_handle
typedef tBTA_AV_API_VENDOR tBTA_AVK_API_VENDOR;          // layer_specific: rc_handle
typedef tBTA_AV_API_META_RSP tBTA_AVK_API_META_MSG;      // is_rsp 0 command, 1 response
typedef tBTA_AV_RC_MSG tBTA_AVK_RC_MSG;
typedef tBTA_AV_RC_CONN_CHG tBTA_AVK_RC_CONN_CHG;
typedef tBTA_AV_CONN_CHG tBTA_AVK_CONN_CHG;  // layer_specific: hndl
typedef tBTA_AV_API_UPDATE_SEPS tBTA_AVK_API_UPDATE_SEPS;
// SIG_CHG: layer_specific = the AVDTP event, offset unused, len = the acceptor flag.
typedef tBTA_AV_SIG_CHG tBTA_AVK_SIG_CHG;
// What the stream callbacks post (layer_specific: the channel). Its hdr.len is 0: only
// bta_avk_sig_chg puts an acceptor flag there, which bta_avk_open_rc reads.
typedef tBTA_AV_STR_MSG tBTA_AVK_STR_MSG;

// A2DP/VDP search result; layer_specific: the searching channel.
struct tBTA_AVK_SDP_RES {
  BT_HDR hdr;
  UINT16 status;
  UINT16 avdt_version;  // 0 when the search failed or found nothing
};

union tBTA_AVK_DATA {
  BT_HDR hdr;
  tBTA_AVK_API_ENABLE api_enable;
  tBTA_AVK_API_REG api_reg;
  tBTA_AVK_API_OPEN api_open;
  tBTA_AVK_API_STOP api_stop;
  tBTA_AVK_API_DELAY api_delay;
  tBTA_AVK_API_CLOSE_RC api_close_rc;
  tBTA_AVK_API_PROTECT_REQ api_protect_req;
  tBTA_AVK_API_PROTECT_RSP api_protect_rsp;
  tBTA_AVK_API_REMOTE_CMD api_remote_cmd;
  tBTA_AVK_API_VENDOR api_vendor;
  tBTA_AVK_API_META_MSG api_meta_msg;
  tBTA_AVK_API_UPDATE_SEPS api_update_seps;
  tBTA_AVK_CI_SETCONFIG ci_setconfig;
  tBTA_AVK_CI_CP_SCMS ci_cp_scms;
  tBTA_AVK_STR_MSG str_msg;
  tBTA_AVK_RC_MSG rc_msg;
  tBTA_AVK_RC_CONN_CHG rc_conn_chg;
  tBTA_AVK_CONN_CHG conn_chg;
  tBTA_AVK_SDP_RES sdp_res;
  tBTA_AVK_SIG_CHG sig_chg;
};

// ----- Control blocks ----------------------------------------------------------------------------

struct tBTA_AVK_SEP {
  UINT8 av_handle;  // AVDTP stream handle
  UINT8 codec_type;
  UINT16 vendor_id;  // vendor codec id, for codec type BTA_AVK_CODEC_VENDOR
};

struct tBTA_AVK_SCB {
  const tBTA_AVK_ACT* p_act_tbl;
  const void* p_cos;  // &bta_avk_a2d_cos or &bta_avk_vdp_cos, by media_type
  tSDP_DISCOVERY_DB* p_disc_db;  // the A2DP/VDP search's database
  tBTA_AVK_SEP seps[BTA_AVK_MAX_SEPS];
  tAVDT_CTRL_CBACK* p_stream_cback;  // bta_avk_stream0_cback or bta_avk_stream1_cback
  AVDT_STREAM_CFG* p_cap;  // the configuration buffer (capabilities asked for)
  AVDT_SEP_INFO sep_info[BTA_AVK_NUM_DISC_SEPS];
  AVDT_STREAM_CFG cfg;     // the current configuration
  BD_ADDR peer_addr;
  UINT16 l2c_cid;
  UINT16 stream_mtu;
  UINT16 avdt_version;  // from the peer's record
  UINT8 sec_mask;
  UINT8 codec_type;
  UINT16 vendor_id;
  UINT8 media_type;     // 0 audio, 1 video
  BOOLEAN cong;
  tBTA_AVK_CHNL chnl;
  UINT16 cur_psc_mask;
  UINT8 avdt_handle;
  tBTA_AVK_HNDL hndl;   // = chnl
  UINT8 num_seps;
  UINT8 sep_info_idx;
  UINT8 sep_idx;
  UINT8 rcfg_idx;
  UINT8 state;
  UINT8 avdt_label;
  UINT8 app_id;
  UINT8 num_recfg;
  UINT8 role;           // BTA_AVK_ROLE_AD_ACP, BTA_AVK_ROLE_START_INT
  UINT8 l2c_bufs;
  BOOLEAN started;
  BOOLEAN co_started;
  BOOLEAN delay_sent;   // the first delay report went out
  BOOLEAN recfg_sup;
  BOOLEAN suspend_sup;
  BOOLEAN deregistering;
  BOOLEAN recfg_ind;    // the configuration indication was a reconfiguration
  BOOLEAN close_then_disconnect;
};

struct tBTA_AVK_CB {
  tBTA_AVK_SCB* p_scb[BTA_AVK_NUM_STRS];  // index = channel
  tSDP_DISCOVERY_DB* p_disc_db;           // the AVRCP search's database
  tBTA_AVK_CBACK* p_cback;
  // The AVRCP acceptor timer and the close guard; its expiry posts its event.
  tGKI_TIMER_LIST_ENT timer;
  UINT32 sdp_a2d_handle;
  UINT32 sdp_vdp_handle;
  tBTA_AVK_FEAT features;
  tBTA_AVK_FEAT peer_features;
  tBTA_AVK_RC_PEER_INFO peer_ct;  // the peer's controller record
  tBTA_AVK_RC_PEER_INFO peer_tg;  // the peer's target record
  BD_ADDR peer_addr;  // the last peer, written by every stream address change
  UINT8 sec_mask;
  tBTA_AVK_CHNL sdp_chnl;  // the channel whose A2DP/VDP search runs
  UINT8 flags;             // BTA_AVK_FLAG_*
  UINT8 state;             // main machine
  UINT8 conn_audio;
  UINT8 conn_video;
  UINT8 audio_open_cnt;    // bits in conn_audio
  UINT8 reg_audio;
  UINT8 reg_video;
  UINT8 rc_handle;         // the open AVRCP connection
  UINT8 rc_acp_handle;     // the listening acceptor handle
  UINT8 rc_int_handle;     // the initiator handle
  UINT8 audio_streams;     // started, by channel bit
  UINT8 video_streams;
};

extern tBTA_AVK_CB bta_avk_cb;
extern const tBTA_AVK_CFG* p_bta_avk_cfg;
extern const tBTA_AVK_ACT bta_avk_a2d_action[];
extern const tBTA_AVK_ACT bta_avk_vdp_action[];
constexpr int BTA_AVK_NUM_ACTIONS = 36;  // index 36 = no action

// ----- Dispatch, machines and helpers (bta_avk_main.cpp, bta_avk_ssm.cpp) ------------------------

BOOLEAN bta_avk_dispatch(BT_HDR* p_msg);
void bta_avk_sm_execute(tBTA_AVK_CB* p_cb, UINT16 event, tBTA_AVK_DATA* p_data);
void bta_avk_ssm_execute(tBTA_AVK_SCB* p_scb, UINT16 event, tBTA_AVK_DATA* p_data);
const char* bta_avk_evt_code(UINT16 evt_code);
const char* bta_avk_st_code(UINT8 state);   // main machine
const char* bta_avk_sst_code(UINT8 state);  // stream machine
tBTA_AVK_SCB* bta_avk_hndl_to_scb(UINT16 handle);
// Reports an event to the application's callback.
void bta_avk_report(tBTA_AVK_EVT event, tBTA_AVK* p_data);
// Posts a bare message (layer_specific = handle) to the BTU task.
void bta_avk_post_evt(UINT16 event, UINT16 handle);
// The control block's timer: its expiry posts `event` (AVRCP_TIMER, or API_CLOSE to the stream
// `hndl` names).
void bta_avk_start_timer(UINT16 event, INT32 timeout_ms, tBTA_AVK_HNDL hndl = BTA_AVK_CHNL_AUDIO);
void bta_avk_stop_timer(void);
// The AVDTP control callbacks of the audio (channel 0) and video (channel 1) streams.
void bta_avk_stream0_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
void bta_avk_stream1_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
// Runs a stream event whose message carries nothing but the event and the SCB's handle.
void bta_avk_ssm_execute_empty(tBTA_AVK_SCB* p_scb, UINT16 event);

// ----- Module-wide handlers ----------------------------------------------------------------------

typedef void (*tBTA_AVK_NSM_ACT)(tBTA_AVK_DATA* p_data);
void bta_avk_api_enable(tBTA_AVK_DATA* p_data);
void bta_avk_api_register(tBTA_AVK_DATA* p_data);
void bta_avk_api_deregister(tBTA_AVK_DATA* p_data);
void bta_avk_api_update_seps(tBTA_AVK_DATA* p_data);
void bta_avk_sig_chg(tBTA_AVK_DATA* p_data);

// ----- Main machine actions (AVRCP) --------------------------------------------------------------

typedef void (*tBTA_AVK_MAIN_ACT)(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_disable(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_remote_cmd(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_vendor_cmd(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_vendor_rsp(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_meta_msg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_api_disc(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_api_close(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_disc_done(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_opened(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_closed(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_disc(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);  // p_data may be null
void bta_avk_rc_close(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_msg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_start_timer(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_rc_timer(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_conn_chg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_avk_dereg_comp(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
// The main machine's actions in the order its table indexes them: bta_avk_disable,
// bta_avk_rc_remote_cmd, _vendor_cmd, _vendor_rsp, bta_av_rc_free_rsp, bta_avk_rc_meta_msg, _api_disc,
// _api_close, _disc_done, _opened, _closed, _disc, _close, bta_av_rc_free_msg, bta_avk_rc_msg,
// _start_timer, _timer, bta_avk_conn_chg, bta_avk_dereg_comp. The machine runs the table
// p_bta_avk_main_act points at, so a test can watch the rows apart from the actions.
constexpr int BTA_AVK_NUM_MAIN_ACTIONS = 19;
extern const tBTA_AVK_MAIN_ACT bta_avk_main_action[BTA_AVK_NUM_MAIN_ACTIONS];
extern const tBTA_AVK_MAIN_ACT* p_bta_avk_main_act;
// The source's shared actions, for the sink's blocks: the metadata packet of an API message that
// cannot be sent, and an AVRCP message that finds no connection, are freed.
void bta_av_rc_free_rsp(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);
void bta_av_rc_free_msg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data);

// ----- AVRCP helpers -----------------------------------------------------------------------------

void bta_avk_rc_listen(void);
void bta_avk_rc_reset(void);
void bta_avk_close_rc(void);
void bta_avk_close_all_rc(void);
tBTA_AVK_FEAT bta_avk_check_peer_features(UINT16 service_uuid);
tBTA_AV_CODE bta_avk_op_supported(UINT8 rc_id);
void bta_avk_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr);
void bta_avk_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg);
void bta_avk_avrc_sdp_cback(UINT16 status);

// ----- Stream actions (index in the action table) ------------------------------------------------

void bta_avk_do_sdp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);            // 0 (audio)
void bta_avk_do_sdp_vdp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 0 (video)
void bta_avk_cleanup(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);           // 1
void bta_av_free_sdb(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);           // 2
void bta_avk_config_ind(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 3
void bta_avk_disconnect_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);    // 4
void bta_avk_security_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 5
void bta_avk_security_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 6
void bta_avk_setconfig_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);     // 7
void bta_avk_cp_scms(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);           // 8
void bta_avk_reconfig_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 9
void bta_avk_sig_opened(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 10
void bta_avk_sig_closed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 11
void bta_avk_sig_open_fail(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);     // 12
void bta_avk_str_opened(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 13
void bta_avk_str_open_fail(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);     // 14
void bta_avk_security_ind(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 15
void bta_avk_security_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 16
void bta_avk_do_close(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);          // 17
void bta_avk_connect_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);       // 18
void bta_avk_sdp_failed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 19
void bta_avk_setconfig_rej(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);     // 20
void bta_avk_discover_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 21
void bta_avk_sig_hdl_ap_close(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);  // 22
void bta_avk_do_start(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);          // 23
void bta_avk_str_stopped(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);       // 24
void bta_avk_reconfig(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);          // 25
void bta_avk_start_ok(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);          // 26
void bta_avk_start_failed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 27
void bta_avk_suspend_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);       // 28
void bta_avk_security_rej(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 29
void bta_avk_open_rc(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);           // 30
void bta_avk_hdl_str_close(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);     // 31
void bta_avk_save_caps(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);         // 32
void bta_avk_config_rej(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);        // 33
void bta_avk_delay_report(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);      // 34
void bta_avk_delay_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);         // 35

// ----- Registration, stream and media helpers (bta_avk_act.cpp, bta_avk_aact.cpp) ----------------

void bta_avk_conn_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data);
void bta_avk_reg_a2dp(tBTA_AVK_SCB* p_scb, const char* p_service_name);
void bta_avk_reg_vdp(tBTA_AVK_SCB* p_scb, const char* p_service_name);
void bta_avk_a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service);
void bta_avk_vdp_sdp_cback(BOOLEAN found, tVDP_Service* p_service);
void bta_avk_save_addr(tBTA_AVK_SCB* p_scb, const BD_ADDR bd_addr);
void bta_avk_adjust_seps_idx(tBTA_AVK_SCB* p_scb);
void bta_avk_next_getcap(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data);
void bta_avk_stream_chg(tBTA_AVK_SCB* p_scb, BOOLEAN started);
void bta_avk_data_cback(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
void bta_avk_media_cback(UINT8 handle, UINT8* p_payload, UINT32 payload_len, UINT32 time_stamp, UINT16 seq_num,
                         UINT8 m_pt, UINT8 marker);
