// The hands-free unit's messages, control blocks and the functions its parts share: the state
// machine (bta_hs_main.cpp), service records, RFCOMM and discovery (bta_hs_rfc.cpp), the AT
// layer (bta_hs_at.cpp) and the voice link (bta_hs_sco.cpp). The calls it makes below go through
// bta_hs_lower, so tests can play the gateway without a peer.
#pragma once

#include "bta/hs/bta_hs_api.h"
#include "bta/hs/bta_hs_co.h"
#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sco.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"

// ----- Events -------------------------------------------------------------------------------------

enum : UINT16 {
  BTA_HS_API_REGISTER_EVT = BTA_SYS_EVT_START(BTA_ID_HS),  // 0x1900
  BTA_HS_API_DEREGISTER_EVT,
  BTA_HS_API_OPEN_EVT,
  BTA_HS_API_CLOSE_EVT,
  BTA_HS_API_AUDIO_OPEN_EVT,
  BTA_HS_API_AUDIO_CLOSE_EVT,
  BTA_HS_API_AUDIO_OPEN_RESP_EVT,
  BTA_HS_API_SET_AUDIO_PRIO_EVT,
  BTA_HS_API_AT_CMD_EVT,
  BTA_HS_RFC_OPEN_EVT,  // 0x1909
  BTA_HS_RFC_CLOSE_EVT,
  BTA_HS_RFC_CONN_LOSS_EVT,
  BTA_HS_RFC_SRV_CLOSE_EVT,
  BTA_HS_RFC_DATA_EVT,
  BTA_HS_SCO_OPEN_EVT,  // 0x190E
  BTA_HS_SCO_CLOSE_EVT,
  BTA_HS_DISC_ACP_RES_EVT,  // 0x1910
  BTA_HS_DISC_INT_RES_EVT,
  BTA_HS_DISC_OK_EVT,
  BTA_HS_DISC_FAIL_EVT,
  BTA_HS_AUDIO_STACK_OPEN_REQ_EVT,  // 0x1914
  BTA_HS_AT_TIMEOUT_EVT,
  BTA_HS_SCO_DATA_CI_EVT,  // 0x1916
  BTA_HS_API_ENABLE_EVT,   // 0x1917: never reaches the state machine
  BTA_HS_API_DISABLE_EVT,  // 0x1918: nor this
};
constexpr UINT8 BTA_HS_NUM_SM_EVTS = 23;

// States.
enum : UINT8 { BTA_HS_INIT_ST = 0, BTA_HS_OPENING_ST = 1, BTA_HS_OPEN_ST = 2, BTA_HS_CLOSING_ST = 3 };

// ----- Messages -----------------------------------------------------------------------------------

struct tBTA_HS_API_ENABLE {
  BT_HDR hdr;
  tBTA_HS_CBACK* p_cback;
};

struct tBTA_HS_API_REGISTER {
  BT_HDR hdr;
  UINT32 services;
  UINT8 sec_mask;
  UINT16 features;
  UINT8 settings[3];  // speaker gain, microphone gain, a byte kept unread
  char p_name[BTA_HS_NUM_SERVICES][BTA_HS_SERVICE_NAME_LEN];
  UINT8 app_id;
};
static_assert(sizeof(tBTA_HS_API_REGISTER) == 92);

struct tBTA_HS_API_OPEN {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT32 services;
};

struct tBTA_HS_API_AUDIO_OPEN_RESP {
  BT_HDR hdr;
  UINT8 accept;
};

struct tBTA_HS_API_CMD {
  BT_HDR hdr;
  UINT8 command;
  UINT8 data[BTA_HS_CMD_DATA_LEN];  // what the command carries, by kind; the rest zero
};

struct tBTA_HS_RFC {
  BT_HDR hdr;
  UINT16 port_handle;
};

struct tBTA_HS_DISC_RESULT {
  BT_HDR hdr;
  UINT16 status;
};

union tBTA_HS_DATA {
  BT_HDR hdr;
  tBTA_HS_API_REGISTER api_register;
  tBTA_HS_API_OPEN api_open;
  tBTA_HS_API_AUDIO_OPEN_RESP api_audio_resp;
  tBTA_HS_API_CMD api_cmd;
  tBTA_HS_RFC rfc;
  tBTA_HS_DISC_RESULT disc_result;
};

// ----- Control blocks -----------------------------------------------------------------------------

constexpr int BTA_HS_MAX_HF_IND = 20;
constexpr UINT16 BTA_HS_AT_MAX_LEN = 255;

struct tBTA_HS_HF_IND {
  UINT32 ind_id;  // 0: free slot
  UINT8 is_enable;
};

struct tBTA_HS_SCB;
// Match callback: instance, table index, the text after the prefix.
typedef void(tBTA_HS_AT_CMD_CBACK)(tBTA_HS_SCB* p_scb, UINT16 idx, const char* p_arg);
// Unknown-line callback: instance, flag, the whole line.
typedef void(tBTA_HS_AT_UNAT_CBACK)(tBTA_HS_SCB* p_scb, UINT8 flag, const char* p_line);

struct tBTA_HS_RESULT_ENTRY {
  const char* p_prefix;
  UINT8 arg_kind;  // 0 none, 1 text, 2 number
  UINT8 event;     // BTA_HS_NO_EVT: none
};

// The result-line parser of one instance. The line is kept in the record: a line that is cut
// off by the maximum length cannot leave a buffer behind.
struct tBTA_HS_AT_CB {
  const tBTA_HS_RESULT_ENTRY* p_table;
  tBTA_HS_AT_CMD_CBACK* p_cmd_cback;
  tBTA_HS_AT_UNAT_CBACK* p_unat_cback;
  tBTA_HS_SCB* p_user;
  char line[BTA_HS_AT_MAX_LEN + 1];
  UINT16 cur_len;
  UINT16 max_len;
  UINT8 state;  // 0 between lines, 1 collecting one
};

struct tBTA_HS_SCB {
  UINT16 serv_handle[BTA_HS_NUM_SERVICES];
  BD_ADDR peer_addr;
  tBTA_HS_AT_CB at_cb;
  tSDP_DISCOVERY_DB* p_disc_db;
  UINT32 reg_services;
  UINT32 open_services;
  tGKI_BUF_Q at_cmd_queue;
  tGKI_TIMER_LIST_ENT at_timer;
  UINT8 at_cmd_count;
  UINT16 conn_handle;
  UINT16 sco_idx;
  UINT8 serv_sec_mask;
  UINT8 cli_sec_mask;
  UINT16 features;
  UINT16 peer_features;
  UINT16 peer_version;
  UINT16 codec;
  UINT8 in_use;
  UINT8 dealloc;
  UINT8 spk_gain;
  UINT8 mic_gain;
  UINT8 setting3;  // the third registration byte, kept unread
  UINT8 slc_up;
  UINT8 sco_open;
  UINT8 conn_service;
  UINT8 peer_scn;
  UINT8 app_id;
  UINT8 role;
  UINT8 slc_step;
  UINT8 post_sco_close;
  UINT8 retry_sco_only;
  UINT8 enh_sco;
  tBTA_HS_HF_IND hf_ind[BTA_HS_MAX_HF_IND];
  UINT8 state;
};

struct tBTA_HS_SERVICE_REC {
  UINT32 sdp_handle;
  UINT8 scn;
};

// The SDP callbacks are bound to handles 1..3.
constexpr int BTA_HS_NUM_CB_HANDLES = 3;

struct tBTA_HS_CB {
  tBTA_HS_SCB scb[BTA_HS_NUM_SCB];
  tBTA_HS_SERVICE_REC service[BTA_HS_NUM_SERVICES];
  tBTA_HS_CBACK* p_cback;
  // Discovery databases of released instances whose search still runs, per callback handle: the
  // search writes into them until its callback, which frees them.
  tSDP_DISCOVERY_DB* p_orphan_db[BTA_HS_NUM_CB_HANDLES];
};
extern tBTA_HS_CB bta_hs_cb;

// The HS configuration.
struct tBTA_HS_CFG {
  UINT16 sco_pkt_types;
  UINT32 hf_ind_value;
  const char* p_hf_ind_list;  // sent in "AT+BIND="
};
extern const tBTA_HS_CFG* p_bta_hs_cfg;

constexpr UINT8 BTA_HS_ROLE_ACP = 0;
constexpr UINT8 BTA_HS_ROLE_INT = 1;
constexpr UINT8 BTA_HS_SLC_DONE = 16;
constexpr UINT8 BTA_HS_NO_EVT = 0xFF;
constexpr UINT8 BTA_HS_NO_CODE = 0xFF;  // a command index that maps to no command code

// ----- Calls below ---------------------------------------------------------------------------------

struct tBTA_HS_LOWER {
  BOOLEAN (*SDP_InitDiscoveryDb)(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, const tBT_UUID* p_uuid_list,
                                 UINT16 num_attr, const UINT16* p_attr_list);
  BOOLEAN (*SDP_ServiceSearchAttributeRequest)(const BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db,
                                               tSDP_DISC_CMPL_CB* p_cb);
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
  int (*PORT_WriteData)(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len);
  BOOLEAN (*BTM_SetSecurityLevel)(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                                  UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
  UINT8 (*btm_get_acl_disc_reason_code)(void);
  // The device manager's power-management timer for a peer.
  void (*pm_restart_timer)(const BD_ADDR peer, UINT32 timeout_ms);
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
extern tBTA_HS_LOWER bta_hs_lower;
void bta_hs_lower_reset(void);

// ----- Shared functions ---------------------------------------------------------------------------

// bta_hs_main.cpp
BOOLEAN bta_hs_hdl_event(BT_HDR* p_msg);
void bta_hs_sm_execute(tBTA_HS_SCB* p_scb, UINT16 event, tBTA_HS_DATA* p_data);
tBTA_HS_SCB* bta_hs_scb_by_handle(UINT16 handle);
UINT16 bta_hs_scb_to_handle(const tBTA_HS_SCB* p_scb);
void bta_hs_scb_dealloc(tBTA_HS_SCB* p_scb);
void bta_hs_post(tBTA_HS_SCB* p_scb, UINT16 event);
void bta_hs_post_u16(UINT16 handle, UINT16 event, UINT16 value);
void bta_hs_report(tBTA_HS_SCB* p_scb, UINT8 event, tBTA_HS* p_data);
void bta_hs_svc_conn_open(tBTA_HS_SCB* p_scb);
void bta_hs_rfc_do_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);

// bta_hs_rfc.cpp
BOOLEAN bta_hs_add_record(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 features, UINT32 sdp_handle);
void bta_hs_create_records(tBTA_HS_SCB* p_scb, const tBTA_HS_API_REGISTER* p_reg);
void bta_hs_del_records(tBTA_HS_SCB* p_scb);
void bta_hs_start_servers(tBTA_HS_SCB* p_scb, UINT32 services);
void bta_hs_close_servers(tBTA_HS_SCB* p_scb, UINT32 services);
void bta_hs_do_disc(tBTA_HS_SCB* p_scb, UINT32 services);
BOOLEAN bta_hs_sdp_find_attr(tBTA_HS_SCB* p_scb, UINT32 services);
void bta_hs_start_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_do_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_acp_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_rfc_data(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_disc_int_res(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_disc_acp_res(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_free_db(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
// Hands a running search's database over to its callback (the instance is going).
void bta_hs_orphan_db(tBTA_HS_SCB* p_scb);

// bta_hs_at.cpp
void bta_hs_at_queue_init(tBTA_HS_SCB* p_scb);
void bta_hs_at_queue_flush(tBTA_HS_SCB* p_scb);
void bta_hs_at_queue_free(tBTA_HS_SCB* p_scb);
void bta_hs_at_parser_init(tBTA_HS_SCB* p_scb);  // for the connected service
void bta_hs_at_parser_reset(tBTA_HS_AT_CB* p_cb);
BOOLEAN bta_hs_at_parse(tBTA_HS_AT_CB* p_cb, const char* p_buf, UINT16 len);
void bta_hs_send_cmd(tBTA_HS_SCB* p_scb, UINT8 cmd_idx, UINT8 type, UINT8 arg_kind, const char* p_str, UINT16 num);
void bta_hs_slc_next(tBTA_HS_SCB* p_scb);
void bta_hs_send_at_cmd(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_at_timeout(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
// Command index <-> command code.
UINT8 bta_hs_cmd_to_idx(UINT8 code);
UINT8 bta_hs_idx_to_cmd(UINT8 idx);
// TRUE when the client text of the command may be sent (no control bytes; a dial text has ';'
// only at its end; a DTMF text is one tone).
BOOLEAN bta_hs_cmd_text_ok(UINT8 code, const char* p_text);

// AT command indices.
enum : UINT8 {
  BTA_HS_AT_VGS = 0, BTA_HS_AT_VGM, BTA_HS_AT_CKPD, BTA_HS_AT_A, BTA_HS_AT_D, BTA_HS_AT_CCWA, BTA_HS_AT_CHLD,
  BTA_HS_AT_CHUP, BTA_HS_AT_CIND, BTA_HS_AT_CLIP, BTA_HS_AT_CMER, BTA_HS_AT_VTS, BTA_HS_AT_BINP, BTA_HS_AT_BLDN,
  BTA_HS_AT_BVRA, BTA_HS_AT_BRSF, BTA_HS_AT_NREC, BTA_HS_AT_CNUM, BTA_HS_AT_BTRH, BTA_HS_AT_COPS, BTA_HS_AT_CMEE,
  BTA_HS_AT_CLCC, BTA_HS_AT_BCC, BTA_HS_AT_BCS, BTA_HS_AT_BAC, BTA_HS_AT_BIA, BTA_HS_AT_BIND, BTA_HS_AT_BIEV,
  BTA_HS_AT_NONE,  // the application's own command: no string
};
// Command types.
constexpr UINT8 BTA_HS_AT_EXE = 1;   // nothing
constexpr UINT8 BTA_HS_AT_SET = 2;   // "="
constexpr UINT8 BTA_HS_AT_READ = 4;  // "?"
constexpr UINT8 BTA_HS_AT_TEST = 8;  // "=?"
// Argument kinds.
constexpr UINT8 BTA_HS_AT_ARG_NONE = 0;
constexpr UINT8 BTA_HS_AT_ARG_STR = 1;
constexpr UINT8 BTA_HS_AT_ARG_INT = 2;

// bta_hs_sco.cpp
void bta_hs_sco_listen(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_shutdown(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_conn_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_conn_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_sco_data_callin(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_audio_open_req(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
void bta_hs_audio_open_resp(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data);
// The default eSCO parameter set.
extern const tBTM_ESCO_SETUP bta_hs_esco_params;
