// The audio gateway's messages, control blocks and the functions its parts share: the state machine
// (bta_ag_main.cpp), service records, RFCOMM and discovery (bta_ag_rfc.cpp), the AT parser
// (bta_ag_at.cpp), command handling and results (bta_ag_cmd.cpp) and the voice link
// (bta_ag_sco.cpp). The calls it makes below go through bta_ag_lower, so tests can play the device.
#pragma once

#include "bta/ag/bta_ag_api.h"
#include "bta/ag/bta_ag_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sco.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"

// ----- Events -------------------------------------------------------------------------------------

enum : UINT16 {
  // The low byte of an event is its row in the state tables and in kEventNames of bta_ag_main.cpp,
  // so 0x0508 picks row 8. The order here is therefore fixed: an event added or moved needs the
  // same change in the four tables and in the names.
  BTA_AG_API_REGISTER_EVT = BTA_SYS_EVT_START(BTA_ID_AG),  // 0x0500
  BTA_AG_API_DEREGISTER_EVT,
  BTA_AG_API_OPEN_EVT,
  BTA_AG_API_CLOSE_EVT,
  BTA_AG_API_AUDIO_OPEN_EVT,
  BTA_AG_API_AUDIO_CLOSE_EVT,
  BTA_AG_API_RESULT_EVT,
  BTA_AG_API_SETCODEC_EVT,
  BTA_AG_RFC_OPEN_EVT,  // 0x0508
  BTA_AG_RFC_CLOSE_EVT,
  BTA_AG_RFC_SRV_CLOSE_EVT,
  BTA_AG_RFC_DATA_EVT,
  BTA_AG_SCO_OPEN_EVT,  // 0x050C
  BTA_AG_SCO_CLOSE_EVT,
  BTA_AG_DISC_ACP_RES_EVT,  // 0x050E
  BTA_AG_DISC_INT_RES_EVT,
  BTA_AG_DISC_OK_EVT,  // 0x0510
  BTA_AG_DISC_FAIL_EVT,
  BTA_AG_CI_RX_WRITE_EVT,
  BTA_AG_RING_TOUT_EVT,  // 0x0513
  BTA_AG_SVC_TOUT_EVT,
  BTA_AG_CI_SCO_DATA_EVT,  // 0x0515
  BTA_AG_CI_SLC_READY_EVT,
  // Lands on 0x0517, one past the last row. Its low byte, 23, is the value BTA_AG_NUM_SM_EVTS has
  // to hold.
  BTA_AG_MAX_EVT,
  // The offset 0x18 lies beyond the last table row, so the range check in bta_ag_sm_execute would
  // reject this event if it were ever dispatched to an instance.
  BTA_AG_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_AG) + 0x18,  // never reaches the state machine
  BTA_AG_API_DISABLE_EVT,                                       // nor this
};
constexpr UINT8 BTA_AG_NUM_SM_EVTS = 23;

// States.
enum : UINT8 { BTA_AG_INIT_ST = 0, BTA_AG_OPENING_ST = 1, BTA_AG_OPEN_ST = 2, BTA_AG_CLOSING_ST = 3 };

// ----- Messages -----------------------------------------------------------------------------------

struct tBTA_AG_API_ENABLE {
  // Messages are passed around as BT_HDR* and cast to their own type by event, so the header has
  // to stay the first member in each of these structs. Its layer_specific holds the instance
  // handle.
  BT_HDR hdr;
  UINT8 parse_mode;
  // Copied into bta_ag_cb when the gateway is enabled. With a null pointer there, bta_ag_report
  // drops its reports.
  tBTA_AG_CBACK* p_cback;
};

struct tBTA_AG_API_REGISTER {
  BT_HDR hdr;
  char p_name[BTA_AG_NUM_IDX][BTA_AG_SERVICE_NAME_LEN];
  // A mask of services, kept as reg_services: the servers are started, closed and restarted from
  // it later.
  UINT32 services;
  UINT8 sec_mask;
  UINT32 features;
  // Handed back in the reports of the instance, next to its handle.
  UINT8 app_id;
};

struct tBTA_AG_API_OPEN {
  BT_HDR hdr;
  // A refused request is reported with this address, not with the instance's peer_addr, which may
  // belong to another connection.
  BD_ADDR bd_addr;
  UINT32 services;
  UINT8 sec_mask;
};

// With BTA_AG_HANDLE_ALL as the handle, one such message is run on the instances in use one after
// another, so a change an action makes to it would be seen by the next instance.
struct tBTA_AG_API_RESULT {
  BT_HDR hdr;
  UINT8 result;
  tBTA_AG_RES_DATA data;
};

struct tBTA_AG_API_SETCODEC {
  BT_HDR hdr;
  // One codec value, not a mask: bta_ag_setcodec compares it for equality.
  UINT16 codec;
};

// bta_ag_post_u16 allocates this layout for whatever 16-bit value it is given, so event structs it
// serves must keep a UINT16 directly after the header.
struct tBTA_AG_RFC {
  BT_HDR hdr;
  UINT16 port_handle;
};

struct tBTA_AG_DISC_RESULT {
  BT_HDR hdr;
  UINT16 status;
};

struct tBTA_AG_CI_RX_WRITE {
  BT_HDR hdr;
  // The extra byte leaves room for the terminating null after text of the full length.
  char p_data[BTA_AG_AT_MAX_LEN + 1];
};

// How a state-machine action sees its message: the event decides which member is valid, and the
// shared header can be read through any of them. The enable message has no member because
// bta_ag_hdl_event casts it itself.
union tBTA_AG_DATA {
  BT_HDR hdr;
  tBTA_AG_API_REGISTER api_register;
  tBTA_AG_API_OPEN api_open;
  tBTA_AG_API_RESULT api_result;
  tBTA_AG_API_SETCODEC api_setcodec;
  tBTA_AG_RFC rfc;
  tBTA_AG_DISC_RESULT disc_result;
  tBTA_AG_CI_RX_WRITE ci_rx_write;
};

// ----- AT parser --------------------------------------------------------------------------------------

constexpr UINT16 BTA_AG_CMD_MAX = 512;  // the longest command line, its end included

// Argument types of a command table entry (and of a parsed command).
constexpr UINT8 BTA_AG_AT_NONE = 0x01;
// The types are separate bits so that a table entry can allow several: 0x02 | 0x08 = 0x0A stands
// for set and test.
constexpr UINT8 BTA_AG_AT_SET = 0x02;
constexpr UINT8 BTA_AG_AT_READ = 0x04;
constexpr UINT8 BTA_AG_AT_TEST = 0x08;
constexpr UINT8 BTA_AG_AT_FREE = 0x10;
// Argument formats.
constexpr UINT8 BTA_AG_AT_STR = 0;
constexpr UINT8 BTA_AG_AT_INT = 1;

struct tBTA_AG_AT_CMD {
  const char* p_cmd;  // "" ends the table
  UINT8 arg_type;
  UINT8 fmt;
  INT16 min;
  INT16 max;
};

struct tBTA_AG_SCB;
// Command callback: instance, table index, argument type, argument text, integer.
typedef void(tBTA_AG_AT_CMD_CBACK)(tBTA_AG_SCB* p_scb, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
// Error callback: instance, unknown command, its text (null for a bad argument).
typedef void(tBTA_AG_AT_ERR_CBACK)(tBTA_AG_SCB* p_scb, BOOLEAN unknown, char* p_arg);

// The command-line assembler of one instance. The line lives in the record: a line cut off by the
// maximum length, or a connection that goes mid-line, leaves no buffer behind.
struct tBTA_AG_AT_CB {
  // A borrowed pointer: the table has to outlive the parser's use of it.
  const tBTA_AG_AT_CMD* p_at_tbl;
  tBTA_AG_AT_CMD_CBACK* p_cmd_cback;
  tBTA_AG_AT_ERR_CBACK* p_err_cback;
  tBTA_AG_SCB* p_user;
  char cmd_buf[BTA_AG_CMD_MAX];
  // Sixteen bits are needed here, as positions in the 512-byte buffer go beyond 255.
  UINT16 cmd_pos;
  UINT16 cmd_max_len;
};

void bta_ag_at_init(tBTA_AG_AT_CB* p_cb);
void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb);
// Takes a length, and the line so far stays in p_cb between calls, so a command may arrive in
// several pieces.
void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, const char* p_buf, UINT16 len);

// ----- Control blocks -----------------------------------------------------------------------------

constexpr int BTA_AG_MAX_NUM_PEER_HF_IND = 20;
constexpr int BTA_AG_MAX_NUM_LOCAL_HF_IND = 4;
// "number,type": the longest result text and a type of up to three digits.
constexpr int BTA_AG_CLIP_LEN = BTA_AG_RES_STR_LEN + 1 + 3 + 1;

struct tBTA_AG_PEER_HF_IND {
  // As zero means free, clearing the instance also empties its table of peer indicators.
  UINT32 ind_id;  // 0: free
  UINT8 is_supported;
  UINT32 ind_value;
};

struct tBTA_AG_HF_IND {
  UINT32 ind_id;
  UINT8 is_enable;
  UINT32 ind_value;
};

// One gateway instance, held in a fixed array and named outside by its index plus one. Releasing
// it clears the whole record, so zero has to be a valid idle value for a new field; sco_idx is the
// exception and is set to BTM_INVALID_SCO_INDEX by hand.
struct tBTA_AG_SCB {
  char clip[BTA_AG_CLIP_LEN];
  UINT16 serv_handle[BTA_AG_NUM_IDX];
  tBTA_AG_AT_CB at_cb;
  tGKI_TIMER_LIST_ENT act_timer;
  // Collisions are matched to an instance by this address.
  BD_ADDR peer_addr;
  // A running search writes into this memory until its callback. It must not simply be freed or
  // forgotten on release; bta_ag_orphan_db takes it over.
  tSDP_DISCOVERY_DB* p_disc_db;
  UINT32 reg_services;
  UINT32 open_services;
  UINT16 conn_handle;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  UINT32 features;
  UINT16 peer_features;
  UINT16 peer_version;
  // Starts as 0x0102, that is version 1.2, when the instance is allocated.
  UINT16 hsp_version;
  // A mask of codecs: bta_ag_setcodec accepts mSBC only when the BTA_AG_CODEC_MSBC bit is set
  // here.
  UINT16 peer_codecs;
  UINT16 sco_codec;
  UINT16 inuse_codec;
  // Set together with sco_codec when the application picks a codec, to mark the choice as new.
  UINT8 codec_updated;
  UINT8 codec_fallback;
  UINT32 msbc_settings;
  tGKI_TIMER_LIST_ENT cn_timer;
  UINT16 sco_idx;
  // Zero marks a free slot. Handle lookups refuse such a slot, so late messages for a released
  // instance do not reach it.
  UINT8 in_use;
  // Set once deregistration has begun. An instance that is still connected keeps its slot until
  // the connection has ended.
  UINT8 dealloc;
  UINT8 clip_enabled;
  UINT8 ccwa_enabled;
  UINT8 cmer_enabled;
  UINT8 cmee_enabled;
  UINT8 inband_enabled;
  // Guards the connection report: bta_ag_svc_conn_open does nothing once it is set.
  UINT8 slc_up;
  tGKI_TIMER_LIST_ENT colli_timer;
  UINT8 colli_timer_on;
  // Normally written by bta_ag_sm_execute from the table, but the collision code also moves it
  // directly between Opening and Initial.
  UINT8 state;
  // A service index such as BTA_AG_HFP_IDX, not a service mask like reg_services.
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  // Holds a step that has to wait for the voice link: a close requested while audio is open stores
  // BTA_AG_POST_SCO_CLOSE_RFC here.
  UINT8 post_sco;
  UINT8 call_ind;
  UINT8 callsetup_ind;
  UINT8 callheld_ind;
  UINT8 retry_sco_only;
  UINT32 bia_mask;
  tBTA_AG_PEER_HF_IND peer_hf_ind[BTA_AG_MAX_NUM_PEER_HF_IND];
  tBTA_AG_HF_IND local_hf_ind[BTA_AG_MAX_NUM_LOCAL_HF_IND];
};

// Voice-link states.
enum : UINT8 {
  // Zero, so clearing bta_ag_cb on enable also puts the voice link in this state.
  BTA_AG_SCO_SHUTDOWN_ST = 0,
  BTA_AG_SCO_LISTEN_ST,
  BTA_AG_SCO_CODEC_ST,
  BTA_AG_SCO_OPENING_ST,
  BTA_AG_SCO_OPEN_CL_ST,
  BTA_AG_SCO_OPEN_XFER_ST,
  BTA_AG_SCO_OPEN_ST,
  BTA_AG_SCO_CLOSING_ST,
  BTA_AG_SCO_CLOSE_OP_ST,
  BTA_AG_SCO_CLOSE_XFER_ST,
  BTA_AG_SCO_SHUTTING_ST,
  BTA_AG_SCO_NUM_ST,
};

// Voice-link events.
enum : UINT8 {
  BTA_AG_SCO_LISTEN_E = 0,
  BTA_AG_SCO_OPEN_E,
  BTA_AG_SCO_XFER_E,
  BTA_AG_SCO_CN_DONE_E,
  BTA_AG_SCO_REOPEN_E,
  BTA_AG_SCO_CLOSE_E,
  BTA_AG_SCO_SHUTDOWN_E,
  BTA_AG_SCO_CONN_OPEN_E,
  BTA_AG_SCO_CONN_CLOSE_E,
  BTA_AG_SCO_CI_DATA_E,
};

// There is one such block for the whole gateway, so the instances share a single voice-link state
// and take turns as its current user.
struct tBTA_AG_SCO_CB {
  // Does not own the instance. bta_ag_scb_dealloc clears this and p_xfer_scb when they point to
  // the instance being released, so either may be null.
  tBTA_AG_SCB* p_curr_scb;
  tBTA_AG_SCB* p_xfer_scb;
  UINT32 conn_data[3];  // the saved request of a transfer: its index and address
  UINT16 cur_idx;
  UINT8 state;
  UINT8 enh_sco;
};

// Kept per service, not per instance: instances offering the same service share one record and
// channel.
struct tBTA_AG_PROFILE {
  UINT32 sdp_handle;
  UINT8 scn;
};

// The SDP, management and port callbacks are bound to handles 1..3.
constexpr int BTA_AG_NUM_CB_HANDLES = 3;

// The gateway's whole state. Enabling clears all of it except p_orphan_db, whose memory may still
// be written by running searches.
struct tBTA_AG_CB {
  tBTA_AG_SCB scb[BTA_AG_NUM_SCB];
  tBTA_AG_PROFILE profile[BTA_AG_NUM_IDX];
  tBTA_AG_SCO_CB sco;
  tBTA_AG_CBACK* p_cback;
  UINT8 parse_mode;
  // Discovery databases of instances released while their search ran, per callback handle: the
  // search writes into them until its callback, which frees them.
  tSDP_DISCOVERY_DB* p_orphan_db[BTA_AG_NUM_CB_HANDLES];
};
extern tBTA_AG_CB bta_ag_cb;

// The AG configuration.
struct tBTA_AG_CFG {
  const char* cind_info;
  const char* bind_info;
  UINT8 num_local_hf_ind;
  // Has one entry more than the instance's local_hf_ind, five against four, so code copying from
  // here must bound itself by the smaller array.
  tBTA_AG_HF_IND hf_ind[BTA_AG_MAX_NUM_LOCAL_HF_IND + 1];
  INT32 conn_tout_ms;
  UINT16 sco_pkt_types;
  const char* chld_val_ecc;
  const char* chld_val;
};
extern const tBTA_AG_CFG* p_bta_ag_cfg;

// Zero, so a freshly cleared instance counts as the accepting side until an open makes it the
// initiator.
constexpr UINT8 BTA_AG_ROLE_ACP = 0;
constexpr UINT8 BTA_AG_ROLE_INT = 1;

// post_sco actions.
enum : UINT8 {
  BTA_AG_POST_SCO_NONE = 0,
  BTA_AG_POST_SCO_CLOSE_RFC,
  BTA_AG_POST_SCO_RING,
  BTA_AG_POST_SCO_CALL_CONN,
  BTA_AG_POST_SCO_CALL_ORIG,
  BTA_AG_POST_SCO_CALL_END,
  BTA_AG_POST_SCO_CALL_END_INCALL,
};

// Indicator ids.
constexpr UINT16 BTA_AG_IND_CALL = 1;
// In HFP a +CIEV result names an indicator by its one-based place in the list answered to
// AT+CIND=?, so these ids and the order in cind_info have to agree.
constexpr UINT16 BTA_AG_IND_CALLSETUP = 2;
constexpr UINT16 BTA_AG_IND_CALLHELD = 7;

// ----- Calls below ---------------------------------------------------------------------------------

struct tBTA_AG_LOWER {
  BOOLEAN (*SDP_InitDiscoveryDb)(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid_list,
                                 UINT16 num_attr, const UINT16* p_attr_list);
  // The results arrive later through p_cb, so p_db has to stay allocated until then.
  BOOLEAN (*SDP_ServiceSearchAttributeRequest)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db,
                                               tSDP_DISC_CMPL_CB* p_cb);
  BOOLEAN (*SDP_CancelServiceSearch)(tSDP_DISCOVERY_DB* p_db);
  // Begin with a null p_start; passing the record found last continues the search after it.
  tSDP_DISC_REC* (*SDP_FindServiceInDb)(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, tSDP_DISC_REC* p_start);
  BOOLEAN (*SDP_FindProtocolListElemInRec)(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);
  tSDP_DISC_ATTR* (*SDP_FindAttributeInRec)(tSDP_DISC_REC* p_rec, UINT16 attr_id);
  BOOLEAN (*SDP_FindProfileVersionInRec)(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version);
  int (*RFCOMM_CreateConnection)(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                                 UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb);
  int (*RFCOMM_RemoveConnection)(UINT16 handle);
  int (*RFCOMM_RemoveServer)(UINT16 handle);
  int (*PORT_SetEventMask)(UINT16 handle, UINT32 mask);
  int (*PORT_SetEventCallback)(UINT16 handle, tPORT_CALLBACK* p_cb);
  int (*PORT_CheckConnection)(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid);
  int (*PORT_ReadData)(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len);
  // May take less than max_len; p_len tells how much was accepted.
  int (*PORT_WriteData)(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len);
  BOOLEAN (*PORT_IsOpening)(BD_ADDR bd_addr);
  BOOLEAN (*BTM_SetSecurityLevel)(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                                  UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  UINT8 (*BTM_SecClrService)(UINT8 service_id);
  UINT8 (*BTM_CreateSco)(const BD_ADDR bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                         tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb);
  UINT8 (*BTM_RemoveSco)(UINT16 sco_inx);
  UINT8 (*BTM_SetEScoMode)(const tBTM_ESCO_SETUP* p_parms);
  UINT8 (*BTM_RegForEScoEvts)(UINT16 sco_inx, tBTM_ESCO_CBACK* p_cback);
  void (*BTM_EScoConnRsp)(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_SETUP* p_parms);
  const UINT8* (*BTM_ReadScoBdAddr)(UINT16 sco_inx);
  UINT8 (*BTM_ConfigScoPath)(UINT8 path, tBTM_SCO_DATA_CB* p_cb, const UINT8* p_pcm, BOOLEAN err_data_rpt);
  UINT8 (*BTM_SetWBSCodec)(UINT16 codec);
  UINT8 (*BTM_WriteVoiceSettings)(UINT16 settings);
  UINT8 (*BTM_WriteScoData)(UINT16 sco_inx, BT_HDR* p_buf);
  UINT8 (*BTM_ReadLocalVersion)(tBTM_VERSION_INFO* p_vers);
  UINT8* (*BTM_ReadLocalSupportedCommands)(void);
};
extern tBTA_AG_LOWER bta_ag_lower;
void bta_ag_lower_reset(void);

// ----- Shared functions ---------------------------------------------------------------------------

// bta_ag_main.cpp
BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg);
// Can release p_scb: after a deregistration the caller must check in_use before touching the
// instance again.
void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data);
// Returns null for a handle outside 1..BTA_AG_NUM_SCB and for a free slot.
tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 handle);
UINT16 bta_ag_scb_to_idx(const tBTA_AG_SCB* p_scb);
void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb);
BOOLEAN bta_ag_other_scb_open(const tBTA_AG_SCB* p_curr_scb);
BOOLEAN bta_ag_scb_open(const tBTA_AG_SCB* p_curr_scb);
// Queues the event instead of running it, so the caller finishes before the state machine sees it.
void bta_ag_post(UINT16 handle, UINT16 event);
void bta_ag_post_u16(UINT16 handle, UINT16 event, UINT16 value);
void bta_ag_report(UINT8 event, tBTA_AG* p_data);
void bta_ag_report_hdr(tBTA_AG_SCB* p_scb, UINT8 event, UINT8 status);
void bta_ag_report_open(tBTA_AG_SCB* p_scb, const BD_ADDR bd_addr, UINT8 status);
void bta_ag_collision_cback(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer);
void bta_ag_resume_open(tBTA_AG_SCB* p_scb);
tBTA_AG_SCB* bta_ag_get_other_idle_scb(const tBTA_AG_SCB* p_curr_scb);
void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// bta_ag_rfc.cpp
void bta_ag_create_records(tBTA_AG_SCB* p_scb, const tBTA_AG_API_REGISTER* p_reg);
void bta_ag_del_records(tBTA_AG_SCB* p_scb);
void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services);
void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services);
BOOLEAN bta_ag_servers_closed(const tBTA_AG_SCB* p_scb);
void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 services);
void bta_ag_cancel_disc(tBTA_AG_SCB* p_scb);
// Enabling runs this over every slot, used or not, so it has to cope with an instance that has no
// database.
void bta_ag_orphan_db(tBTA_AG_SCB* p_scb);
// p_data is null when bta_ag_resume_open retries an open after a collision, as there is no new
// request to read then.
void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
// Run for discovery results that arrive in Initial or Closing, where nobody wants the answer any
// more.
void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// bta_ag_cmd.cpp
void bta_ag_at_parser_setup(tBTA_AG_SCB* p_scb);  // for the connected service
void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, UINT8 result);
void bta_ag_send_bcs(tBTA_AG_SCB* p_scb);
void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

// bta_ag_sco.cpp
void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
// In Open and Closing it runs after bta_ag_post_sco_close; in Initial and Opening it runs alone.
void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_ci_sco_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
BOOLEAN bta_ag_sco_is_open(const tBTA_AG_SCB* p_scb);
BOOLEAN bta_ag_sco_is_opening(const tBTA_AG_SCB* p_scb);
void bta_ag_sco_codec_nego(tBTA_AG_SCB* p_scb, BOOLEAN result);
void bta_ag_codec_negotiate(tBTA_AG_SCB* p_scb);
// The eSCO parameter sets: 0 CVSD, 1 mSBC T1, 2 mSBC T2.
extern const tBTM_ESCO_SETUP bta_ag_esco_params[3];
