// SMP internals: the control block, the state machine's states, events and actions, and the calls
// between the engine, the actions, the key generation and the PDU code. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "base/trace.h"
#include "gki/gki.h"
#include "stack/smp/smp_api.h"
#include "stack/smp/smp_crypto.h"
#include "stack/smp/smp_crypto_int.h"

// Trace-type words: layer 0x17, level in the low bits.
constexpr UINT32 SMP_TRACE_TYPE_WARNING = 0x00170001;
constexpr UINT32 SMP_TRACE_TYPE_EVENT = 0x00170003;
#define SMP_TRACE_ERROR(...) \
  do { if (smp_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(SMP_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define SMP_TRACE_WARNING(...) \
  do { if (smp_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(SMP_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define SMP_TRACE_EVENT(...) \
  do { if (smp_cb.trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(SMP_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define SMP_TRACE_DEBUG(...) \
  do { if (smp_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(SMP_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// PDU codes; 0x0F is our own code for the Secure Connections commitment (a Pairing Confirm).
enum : UINT8 {
  SMP_OPCODE_PAIRING_REQ = 0x01,
  SMP_OPCODE_PAIRING_RSP = 0x02,
  SMP_OPCODE_CONFIRM = 0x03,
  SMP_OPCODE_RAND = 0x04,
  SMP_OPCODE_PAIRING_FAILED = 0x05,
  SMP_OPCODE_ENCRYPT_INFO = 0x06,
  SMP_OPCODE_MASTER_ID = 0x07,
  SMP_OPCODE_IDENTITY_INFO = 0x08,
  SMP_OPCODE_ID_ADDR = 0x09,
  SMP_OPCODE_SIGN_INFO = 0x0A,
  SMP_OPCODE_SEC_REQ = 0x0B,
  SMP_OPCODE_PAIR_PUBLIC_KEY = 0x0C,
  SMP_OPCODE_PAIR_DHKEY_CHECK = 0x0D,
  SMP_OPCODE_PAIR_KEYPR_NOTIF = 0x0E,
  SMP_OPCODE_MAX = SMP_OPCODE_PAIR_KEYPR_NOTIF,
  SMP_OPCODE_PAIR_COMMITM = 0x0F,
};

// Where a PDU starts in its GKI buffer: room for the HCI and L2CAP headers.
constexpr UINT16 SMP_MIN_OFFSET = 13;
constexpr UINT32 SMP_WAIT_FOR_RSP_TOUT = 30;  // seconds
constexpr UINT16 SMP_LINK_TOUT_MIN = 3;       // the LE link's idle time-out after a pairing
constexpr UINT16 SMP_DEFAULT_IDLE_TOUT = 60;  // channel 6 idle time-out
constexpr UINT8 SMP_PASSKEY_ROUNDS = 20;
constexpr UINT8 SMP_KEYPR_MAX = 4;

enum : UINT8 {
  SMP_ROLE_MASTER = 0,
  SMP_ROLE_SLAVE = 1,
};

enum : UINT8 {
  SMP_ST_IDLE,
  SMP_ST_WAIT_APP_RSP,
  SMP_ST_SEC_REQ_PENDING,
  SMP_ST_PAIR_REQ_RSP,
  SMP_ST_WAIT_CONFIRM,
  SMP_ST_CONFIRM,
  SMP_ST_RAND,
  SMP_ST_PUBL_KEY_EXCH,
  SMP_ST_SC_PHS1_STRT,
  SMP_ST_WAIT_COMMITM,
  SMP_ST_WAIT_NONCE,
  SMP_ST_SC_PHS2_STRT,
  SMP_ST_WAIT_DHK_CHCK,
  SMP_ST_DHK_CHCK,
  SMP_ST_ENC_PENDING,
  SMP_ST_BOND_PENDING,
  SMP_ST_CR_LOC_SC_OOB_DATA,
  SMP_ST_MAX
};

// Events 1..14 are the received PDU codes.
enum : UINT8 {
  SMP_PAIRING_REQ_EVT = 1,
  SMP_PAIRING_RSP_EVT,
  SMP_CONFIRM_EVT,
  SMP_RAND_EVT,
  SMP_PAIRING_FAILED_EVT,
  SMP_ENC_INFO_EVT,
  SMP_MASTER_ID_EVT,
  SMP_ID_INFO_EVT,
  SMP_ID_ADDR_EVT,
  SMP_SIGN_INFO_EVT,
  SMP_SECURITY_REQ_EVT,
  SMP_PAIR_PUBLIC_KEY_EVT,
  SMP_PAIR_DHKEY_CHCK_EVT,
  SMP_PAIR_KEYPR_NOTIF_EVT,
  SMP_PAIR_COMMITM_EVT,
  SMP_KEY_READY_EVT,
  SMP_ENCRYPTED_EVT,
  SMP_L2CAP_CONN_EVT,
  SMP_L2CAP_DISCONN_EVT,
  SMP_API_IO_RSP_EVT,
  SMP_API_SEC_GRANT_EVT,
  SMP_TK_REQ_EVT,
  SMP_AUTH_CMPL_EVT,
  SMP_ENC_REQ_EVT,
  SMP_BOND_REQ_EVT,
  SMP_DISCARD_SEC_REQ_EVT,
  SMP_PUBL_KEY_EXCH_REQ_EVT,
  SMP_LOC_PUBL_KEY_CRTD_EVT,
  SMP_BOTH_PUBL_KEYS_RCVD_EVT,
  SMP_SC_DHKEY_CMPLT_EVT,
  SMP_HAVE_LOC_NONCE_EVT,
  SMP_SC_PHASE1_CMPLT_EVT,
  SMP_SC_CALC_NC_EVT,
  SMP_SC_DSPL_NC_EVT,
  SMP_SC_NC_OK_EVT,
  SMP_SC_2_DHCK_CHKS_PRES_EVT,
  SMP_SC_KEY_READY_EVT,
  SMP_KEYPR_NOTIF_EVT,
  SMP_SC_OOB_DATA_EVT,
  SMP_CR_LOC_SC_OOB_DATA_EVT,
  SMP_MAX_EVT = SMP_CR_LOC_SC_OOB_DATA_EVT
};

// Flags.
constexpr UINT16 SMP_PAIR_FLAGS_WE_STARTED_DD = 0x0001;
constexpr UINT16 SMP_PAIR_FLAG_HAVE_PEER_COMM = 0x0008;
constexpr UINT16 SMP_PAIR_FLAG_ENC_AFTER_PAIR = 0x0010;
constexpr UINT16 SMP_PAIR_FLAG_HAVE_PEER_DHK_CHK = 0x0020;
constexpr UINT16 SMP_PAIR_FLAG_HAVE_PEER_PUBL_KEY = 0x0040;
constexpr UINT16 SMP_PAIR_FLAG_HAVE_PEER_COMM_SC = 0x0080;
constexpr UINT16 SMP_PAIR_FLAG_HAVE_LOCAL_PUBL_KEY = 0x0100;

// Association models.
enum : UINT8 {
  SMP_MODEL_ENCRYPTION_ONLY,
  SMP_MODEL_PASSKEY,
  SMP_MODEL_OOB,
  SMP_MODEL_KEY_NOTIF,
  SMP_MODEL_SEC_CONN_JUSTWORKS,
  SMP_MODEL_SEC_CONN_NUM_COMP,
  SMP_MODEL_SEC_CONN_PASSKEY_ENT,
  SMP_MODEL_SEC_CONN_PASSKEY_DISP,
  SMP_MODEL_SEC_CONN_OOB,
  SMP_MODEL_OUT_OF_RANGE
};

// Key types of a key record.
enum : UINT8 {
  SMP_KEY_TYPE_TK,
  SMP_KEY_TYPE_CFM,
  SMP_KEY_TYPE_CMP,
  SMP_KEY_TYPE_PEER_DHK_CHCK,
  SMP_KEY_TYPE_STK,
  SMP_KEY_TYPE_LTK,
};
struct tSMP_KEY {
  UINT8 key_type;
  const UINT8* p_data;
};

// Stages of the LE Rand requests.
enum : UINT8 {
  SMP_GEN_COMPARE = 1,
  SMP_GEN_CONFIRM,
  SMP_GEN_DIV_LTK,
  SMP_GEN_DIV_CSRK,
  SMP_GEN_RAND_V,
  SMP_GEN_TK,
  SMP_GEN_SRAND_MRAND,
  SMP_GEN_SRAND_MRAND_CONT,
  SMP_GENERATE_PRIVATE_KEY_0_7,
  SMP_GENERATE_PRIVATE_KEY_8_15,
  SMP_GENERATE_PRIVATE_KEY_16_23,
  SMP_GENERATE_PRIVATE_KEY_24_31,
  SMP_GEN_NONCE_0_7,
  SMP_GEN_NONCE_8_15,
};

// The data an event carries: a reason byte, a key record, a PDU's parameters, a 32-bit value or a
// byte (which one is the event's business).
union tSMP_INT_DATA {
  UINT8 reason;
  UINT8 status;
  UINT32 passkey;
  tSMP_KEY key;
  const UINT8* p_data;
};

// A peer's key PDU as received (its code and the bytes after it), length already checked.
constexpr int SMP_MAX_HELD_KEY_PDUS = 5;  // one of each kind: the most a peer distributes
constexpr int SMP_HELD_KEY_DATA_LEN = 16;
struct tSMP_HELD_KEY_PDU {
  UINT8 code;
  UINT8 data[SMP_HELD_KEY_DATA_LEN];
};

struct tSMP_CB {
  tSMP_CALLBACK* p_callback;
  tGKI_TIMER_LIST_ENT rsp_timer_ent;
  UINT8 trace_level;
  BD_ADDR pairing_bda;
  UINT8 state;
  UINT8 failure;
  UINT8 status;
  UINT8 role;
  UINT16 flags;
  UINT8 cb_evt;
  UINT8 sec_level;
  UINT8 connect_initialized;
  BT_OCTET16 confirm;
  BT_OCTET16 rconfirm;
  BT_OCTET16 rrand;  // also the peer nonce
  BT_OCTET16 rand;   // also the local nonce
  BT_OCTET32 private_key;
  BT_OCTET32 dhkey;
  BT_OCTET16 commitment;
  BT_OCTET16 remote_commitment;
  BT_OCTET16 local_random;  // the passkey in its first 4 bytes during passkey entry
  BT_OCTET16 peer_random;
  BT_OCTET16 dhkey_check;
  BT_OCTET16 remote_dhkey_check;
  BT_OCTET32 loc_publ_x, loc_publ_y;
  BT_OCTET32 peer_publ_x, peer_publ_y;
  UINT8 peer_io_caps;
  UINT8 loc_io_caps;
  UINT8 peer_oob_flag;
  UINT8 loc_oob_flag;
  UINT8 peer_auth_req;
  UINT8 loc_auth_req;
  BOOLEAN sc_only_mode_required;
  UINT8 selected_association_model;
  BOOLEAN use_sc_process;
  BOOLEAN le_sc_kp_notif_is_used;
  UINT8 local_keypress_notification;
  UINT8 peer_keypress_notification;
  UINT8 round;
  UINT32 number_to_display;
  BT_OCTET16 mac_key;
  UINT8 peer_enc_size;
  UINT8 loc_enc_size;
  UINT8 peer_i_key;
  UINT8 peer_r_key;
  UINT8 loc_i_key;
  UINT8 loc_r_key;
  BT_OCTET16 tk;  // also holds a received IRK until the identity address arrives
  BT_OCTET16 ltk;
  UINT16 div;
  BT_OCTET16 csrk;
  UINT16 ediv;
  BT_OCTET8 enc_rand;
  UINT8 rand_enc_proc_state;
  UINT8 addr_type;
  BD_ADDR local_bda;
  BOOLEAN is_pair_cancel;
  BOOLEAN discard_sec_req;
  UINT8 rcvd_cmd_code;
  UINT8 rcvd_cmd_len;
  UINT16 total_tx_unacked;
  BOOLEAN wait_for_authorization_complete;
  // Key-distribution PDUs that overtook the Encryption Change event: on a real link the peer may
  // send its keys as soon as encryption is on, and its ACL data can reach us before the event.
  // Held while encryption is pending and handled in order once it is on; dropped when it fails.
  tSMP_HELD_KEY_PDU held_keys[SMP_MAX_HELD_KEY_PDUS];
  UINT8 held_key_count;
};

extern tSMP_CB smp_cb;
// Not part of the control block: a setting that outlives pairings.
extern UINT8 smp_min_enc_key_size;

typedef void (*tSMP_ACT)(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);

// Engine (smp_main.cpp).
void smp_sm_event(tSMP_CB* p_cb, UINT8 event, tSMP_INT_DATA* p_data);
void smp_set_state(UINT8 state);
UINT8 smp_get_state(void);
const char* smp_get_state_name(UINT8 state);
const char* smp_get_event_name(UINT8 event);

// PDUs, completion and helpers (smp_utils.cpp).
BOOLEAN smp_send_cmd(UINT8 cmd_code, tSMP_CB* p_cb);
// Sends without touching the response timer and without failing the pairing when it cannot (the
// Pairing Failed that a failure itself sends).
BOOLEAN smp_send_cmd_no_fail(UINT8 cmd_code, tSMP_CB* p_cb);
BOOLEAN smp_send_msg_to_L2CAP(const BD_ADDR rem_bda, BT_HDR* p_toL2CAP);
// Hands one PDU to the registered trace decoder, if any.
void smp_disp_msg(BT_HDR* p_buf, UINT8 is_rcvd);
// A Pairing Failed to a device that is not (or not yet) the one we pair with.
void smp_reject_unexp_pair_cmd(const BD_ADDR pairing_bda, UINT8 reason);
UINT8 smp_cmd_len(UINT8 code);
BOOLEAN smp_command_has_invalid_parameters(tSMP_CB* p_cb);
void smp_proc_pairing_cmpl(tSMP_CB* p_cb);
void smp_reset_control_value(tSMP_CB* p_cb);
void smp_cb_cleanup(tSMP_CB* p_cb);
void smp_rsp_timeout(tGKI_TIMER_LIST_ENT* p_tle);
void smp_restart_rsp_timer(tSMP_CB* p_cb);
void smp_convert_string_to_tk(BT_OCTET16 tk, UINT32 passkey);
void smp_xor_128(BT_OCTET16 a, const BT_OCTET16 b);
void smp_remove_fixed_channel(tSMP_CB* p_cb);
BOOLEAN smp_pairing_request_response_parameters_are_valid(tSMP_CB* p_cb);
void smp_collect_local_io_capabilities(UINT8* iocap, tSMP_CB* p_cb);
void smp_collect_peer_io_capabilities(UINT8* iocap, tSMP_CB* p_cb);
void smp_collect_local_ble_address(UINT8* p_type, BD_ADDR addr, tSMP_CB* p_cb);
void smp_collect_peer_ble_address(UINT8* p_type, BD_ADDR addr, tSMP_CB* p_cb);
void smp_build_pair_cmd_bytes(UINT8 code, UINT8 io, UINT8 oob, UINT8 auth, UINT8 size, UINT8 ikey,
                              UINT8 rkey, UINT8 out[SMP_PAIR_CMD_LEN]);

// Key generation and LE Rand (smp_keys.cpp).
void smp_generate_passkey(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_generate_stk(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_generate_srand_mrand_confirm(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_generate_compare(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_generate_ltk(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_generate_csrk(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_create_private_key(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_compute_dhkey(tSMP_CB* p_cb);
void smp_start_nonce_generation(tSMP_CB* p_cb);
void smp_calculate_local_commitment(tSMP_CB* p_cb);
BOOLEAN smp_calculate_peer_commitment(tSMP_CB* p_cb, BT_OCTET16 output);
BOOLEAN smp_calculate_numeric_comparison_display_number(tSMP_CB* p_cb, UINT32* p_value);
BOOLEAN smp_calculate_f5_mackey_and_long_term_key(tSMP_CB* p_cb);
void smp_calculate_local_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
void smp_calculate_peer_dhkey_check(tSMP_CB* p_cb, tSMP_INT_DATA* p_data);
// Sends LE Rand for the stage given; FALSE (and the pairing failed) when it cannot be sent.
BOOLEAN smp_request_rand(tSMP_CB* p_cb, UINT8 stage);
void smp_save_secure_connections_long_term_key(tSMP_CB* p_cb);

// Actions (smp_act.cpp), numbered as the tables store them.
void smp_proc_sec_req(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_pair_req(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_pair_rsp(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_confirm(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_pair_fail(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_rand(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_enc_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_id_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_ltk_reply(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_pair_cmd(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_pair_fail(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_confirm(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_rand(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_enc_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_master_id(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_id_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_id_addr(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_srk_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_sec_grant(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_sl_key(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_compare(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_io_rsp(tSMP_CB*, tSMP_INT_DATA*);
void smp_key_distribution(tSMP_CB*, tSMP_INT_DATA*);
void smp_hold_key_pdu(tSMP_CB*, tSMP_INT_DATA*);
void smp_replay_held_key_pdus(tSMP_CB*, tSMP_INT_DATA*);
void smp_start_enc(tSMP_CB*, tSMP_INT_DATA*);
void smp_finish_pairing(tSMP_CB*, tSMP_INT_DATA*);
void smp_decide_association_model(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_app_cback(tSMP_CB*, tSMP_INT_DATA*);
void smp_check_auth_req(tSMP_CB*, tSMP_INT_DATA*);
void smp_pair_terminate(tSMP_CB*, tSMP_INT_DATA*);
void smp_enc_cmpl(tSMP_CB*, tSMP_INT_DATA*);
void smp_proc_discard(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_pair_public_key(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_pairing_public_key(tSMP_CB*, tSMP_INT_DATA*);
void smp_both_have_public_keys(tSMP_CB*, tSMP_INT_DATA*);
void smp_start_secure_connection_phase1(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_local_nonce(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_commitment(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_pairing_commitment(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_peer_nonce(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_dhkey_check(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_dhkey_check(tSMP_CB*, tSMP_INT_DATA*);
void smp_match_dhkey_checks(tSMP_CB*, tSMP_INT_DATA*);
void smp_calculate_numeric_comparison_display_number_act(tSMP_CB*, tSMP_INT_DATA*);
void smp_move_to_secure_connections_phase2(tSMP_CB*, tSMP_INT_DATA*);
void smp_phase_2_dhkey_checks_are_present(tSMP_CB*, tSMP_INT_DATA*);
void smp_wait_for_both_public_keys(tSMP_CB*, tSMP_INT_DATA*);
void smp_start_passkey_verification(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_keypress_notification(tSMP_CB*, tSMP_INT_DATA*);
void smp_process_keypress_notification(tSMP_CB*, tSMP_INT_DATA*);
void smp_idle_terminate(tSMP_CB*, tSMP_INT_DATA*);
void smp_fast_conn_param(tSMP_CB*, tSMP_INT_DATA*);
void smp_send_csrk_info(tSMP_CB*, tSMP_INT_DATA*);
void smp_update_key_mask(tSMP_CB* p_cb, UINT8 key_type, BOOLEAN recv);
void smp_select_association_model(tSMP_CB* p_cb);
void smp_proc_passkey(tSMP_CB* p_cb, const UINT8* p_rand);
void smp_process_secure_connection_long_term_key(void);
void smp_sm_event_reason(tSMP_CB* p_cb, UINT8 event, UINT8 reason);
