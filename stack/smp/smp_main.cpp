// The SMP state machine: for each role a table of {event, actions, next state} per state, and the
// rows every pairing state shares (a failure, a completion, a lost link).
#include "stack/smp/smp_int.h"

namespace {

// Drives pairing for both roles from constant tables. smp_sm_event looks up a row by role, state
// and event, switches to the row's next state and then runs its actions in order. Failure,
// completion and disconnect rows are shared and tried before the state's own table. Actions often
// raise further events, which nest inside the running dispatch and therefore act on the new state.
// An event without a row is logged and dropped, so adding a step means adding rows in each state
// where its event can arrive.
struct tSMP_ROW {
  UINT8 event;
  tSMP_ACT act[2];  // run in order; null ends the list
  UINT8 next_state;
};

// Pairs a row array with its length, because the arrays differ in size and the role tables hold
// only pointers to them.
struct tSMP_STATE_ROWS {
  const tSMP_ROW* rows;
  int count;
};

// Takes the count from the array type, so rows can be added without touching a number. The
// argument must be a real array, since sizeof on a pointer would give a wrong count.
#define SMP_ROWS(name) {name, static_cast<int>(sizeof(name) / sizeof(name[0]))}
// Used for the master in SEC_REQ_PENDING. The shared spans skip that state for the master too, so
// no event has any effect there.
constexpr tSMP_STATE_ROWS kNoRows = {nullptr, 0};

// ----- Rows shared by the pairing states ---------------------------------------------------------

constexpr tSMP_ROW kRowPairFailed = {SMP_PAIRING_FAILED_EVT, {smp_proc_pair_fail, smp_finish_pairing}, SMP_ST_IDLE};
// A completion raised locally during pairing goes through smp_send_pair_fail before finishing; the
// received-failure row above has no such step, because the peer already knows.
constexpr tSMP_ROW kRowAuthCmpl = {SMP_AUTH_CMPL_EVT, {smp_send_pair_fail, smp_finish_pairing}, SMP_ST_IDLE};
// The link is gone, so this row has a single terminating action and nothing that sends.
constexpr tSMP_ROW kRowDisconn = {SMP_L2CAP_DISCONN_EVT, {smp_pair_terminate, nullptr}, SMP_ST_IDLE};

// ----- Master ------------------------------------------------------------------------------------

constexpr tSMP_ROW kMaIdle[] = {
    {SMP_SECURITY_REQ_EVT, {smp_proc_sec_req, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_L2CAP_CONN_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_L2CAP_DISCONN_EVT, {smp_idle_terminate, nullptr}, SMP_ST_IDLE},
    {SMP_AUTH_CMPL_EVT, {smp_finish_pairing, nullptr}, SMP_ST_IDLE},
    {SMP_CR_LOC_SC_OOB_DATA_EVT, {smp_create_private_key, nullptr}, SMP_ST_CR_LOC_SC_OOB_DATA},
};
// The application's answer decides the branch: an IO response sends the Pairing Request, a key
// starts the legacy confirm, a number accepted by the user enters Secure Connections phase 2.
// Keypress and security grant events stay here, as the answer is still outstanding.
constexpr tSMP_ROW kMaWaitAppRsp[] = {
    {SMP_PAIR_KEYPR_NOTIF_EVT, {smp_process_keypress_notification, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, {smp_generate_srand_mrand_confirm, nullptr}, SMP_ST_WAIT_CONFIRM},
    {SMP_API_IO_RSP_EVT, {smp_send_pair_req, smp_fast_conn_param}, SMP_ST_PAIR_REQ_RSP},
    {SMP_API_SEC_GRANT_EVT, {smp_proc_sec_grant, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_ENC_REQ_EVT, {smp_start_enc, smp_fast_conn_param}, SMP_ST_ENC_PENDING},
    {SMP_DISCARD_SEC_REQ_EVT, {smp_proc_discard, nullptr}, SMP_ST_IDLE},
    {SMP_SC_NC_OK_EVT, {smp_move_to_secure_connections_phase2, nullptr}, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_KEY_READY_EVT, {smp_start_passkey_verification, nullptr}, SMP_ST_SC_PHS1_STRT},
    {SMP_KEYPR_NOTIF_EVT, {smp_send_keypress_notification, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_OOB_DATA_EVT, {nullptr, nullptr}, SMP_ST_PUBL_KEY_EXCH},
};
// The response is processed without leaving the state; the next event then chooses the path.
// KEY_READY continues legacy pairing, TK_REQ asks the application, and PUBL_KEY_EXCH_REQ starts
// Secure Connections by creating a private key.
constexpr tSMP_ROW kMaPairReqRsp[] = {
    {SMP_PAIRING_RSP_EVT, {smp_proc_pair_cmd, nullptr}, SMP_ST_PAIR_REQ_RSP},
    {SMP_KEY_READY_EVT, {smp_generate_srand_mrand_confirm, nullptr}, SMP_ST_WAIT_CONFIRM},
    {SMP_TK_REQ_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_PUBL_KEY_EXCH_REQ_EVT, {smp_create_private_key, nullptr}, SMP_ST_PUBL_KEY_EXCH},
};
// The key that is ready here is the confirm value computed after both halves of the random
// arrived.
constexpr tSMP_ROW kMaWaitConfirm[] = {
    {SMP_KEY_READY_EVT, {smp_send_confirm, nullptr}, SMP_ST_CONFIRM},
};
// The master reveals its random only after the peer's confirm has arrived, so the peer is already
// bound to its own value.
constexpr tSMP_ROW kMaConfirm[] = {
    {SMP_CONFIRM_EVT, {smp_proc_confirm, smp_send_rand}, SMP_ST_RAND},
};
// The received random is stored before smp_generate_compare uses it. That action raises KEY_READY
// inside the same dispatch; the state is already RAND, so smp_proc_compare runs at once. ENC_REQ
// then derives the STK, whose KEY_READY arrives in ENC_PENDING and starts encryption.
constexpr tSMP_ROW kMaRand[] = {
    {SMP_RAND_EVT, {smp_proc_rand, smp_generate_compare}, SMP_ST_RAND},
    {SMP_KEY_READY_EVT, {smp_proc_compare, nullptr}, SMP_ST_RAND},
    {SMP_ENC_REQ_EVT, {smp_generate_stk, nullptr}, SMP_ST_ENC_PENDING},
};
// The peer's key and the local key are handled by separate rows that keep the state, so they may
// come in either order. Only the event for both keys leads to phase 1.
constexpr tSMP_ROW kMaPublKeyExch[] = {
    {SMP_PAIR_PUBLIC_KEY_EVT, {smp_process_pairing_public_key, nullptr}, SMP_ST_PUBL_KEY_EXCH},
    {SMP_LOC_PUBL_KEY_CRTD_EVT, {smp_send_pair_public_key, nullptr}, SMP_ST_PUBL_KEY_EXCH},
    {SMP_BOTH_PUBL_KEYS_RCVD_EVT, {smp_both_have_public_keys, nullptr}, SMP_ST_SC_PHS1_STRT},
};
// Used by both roles. A commitment that arrives early is processed without a state change, so it
// is not dropped while the local nonce is still being drawn. The nonce event then moves on to wait
// for the commitment.
constexpr tSMP_ROW kScPhase1Start[] = {
    {SMP_PAIR_KEYPR_NOTIF_EVT, {smp_process_keypress_notification, smp_send_app_cback}, SMP_ST_SC_PHS1_STRT},
    {SMP_PAIR_COMMITM_EVT, {smp_process_pairing_commitment, nullptr}, SMP_ST_SC_PHS1_STRT},
    {SMP_KEY_READY_EVT, {smp_start_passkey_verification, nullptr}, SMP_ST_SC_PHS1_STRT},
    {SMP_TK_REQ_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_DHKEY_CMPLT_EVT, {smp_start_secure_connection_phase1, nullptr}, SMP_ST_SC_PHS1_STRT},
    {SMP_HAVE_LOC_NONCE_EVT, {smp_process_local_nonce, nullptr}, SMP_ST_WAIT_COMMITM},
};
// The master answers a commitment with its nonce, whereas the slave's table answers with its own
// commitment. The slave is thus committed before it sees the master's nonce.
constexpr tSMP_ROW kMaWaitCommitm[] = {
    {SMP_PAIR_KEYPR_NOTIF_EVT, {smp_process_keypress_notification, smp_send_app_cback}, SMP_ST_WAIT_COMMITM},
    {SMP_PAIR_COMMITM_EVT, {smp_process_pairing_commitment, smp_send_rand}, SMP_ST_WAIT_NONCE},
};
// Used by both roles. A received nonce moves to SC_PHS2_STRT before it is processed, yet the
// numeric comparison events have rows only here, so the state must be WAIT_NONCE again when they
// are raised.
constexpr tSMP_ROW kWaitNonce[] = {
    {SMP_RAND_EVT, {smp_proc_rand, smp_process_peer_nonce}, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_CALC_NC_EVT, {smp_calculate_numeric_comparison_display_number_act, nullptr}, SMP_ST_WAIT_NONCE},
    {SMP_SC_DSPL_NC_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
};
// The local check value is calculated first, because the next action sends it. That calculation
// also produces the MacKey needed for the peer's check.
constexpr tSMP_ROW kMaScPhase2Start[] = {
    {SMP_SC_PHASE1_CMPLT_EVT, {smp_calculate_local_dhkey_check, smp_send_dhkey_check}, SMP_ST_WAIT_DHK_CHCK},
};
// The received value is taken in before the expected one is calculated, because the calculation
// raises SC_KEY_READY, which compares them during the same dispatch.
constexpr tSMP_ROW kMaWaitDhkCheck[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, {smp_process_dhkey_check, smp_calculate_peer_dhkey_check}, SMP_ST_DHK_CHCK},
};
// SC_KEY_READY brings the expected peer value for matching. ENC_REQ then goes through
// smp_generate_stk, which hands on the LTK in Secure Connections.
constexpr tSMP_ROW kMaDhkCheck[] = {
    {SMP_ENC_REQ_EVT, {smp_generate_stk, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_SC_KEY_READY_EVT, {smp_match_dhkey_checks, nullptr}, SMP_ST_DHK_CHCK},
};
// KEY_READY starts encryption with the key just produced. Both exits to BOND_PENDING run key
// distribution first and then replay the held PDUs, which by then find the BOND_PENDING rows.
constexpr tSMP_ROW kMaEncPending[] = {
    {SMP_KEY_READY_EVT, {smp_start_enc, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ENCRYPTED_EVT, {smp_check_auth_req, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_BOND_REQ_EVT, {smp_key_distribution, smp_replay_held_key_pdus}, SMP_ST_BOND_PENDING},
    {SMP_DISCARD_SEC_REQ_EVT, {smp_key_distribution, smp_replay_held_key_pdus}, SMP_ST_BOND_PENDING},
    // The peer's key PDUs can overtake our Encryption Change event: held until the link is encrypted.
    {SMP_ENC_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_MASTER_ID_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ID_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ID_ADDR_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_SIGN_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
};
// Used by both roles. Each received key PDU has its own row and the state stays put, so the table
// imposes no order on them. KEY_READY here means that the local LTK is ready to be sent.
constexpr tSMP_ROW kBondPending[] = {
    {SMP_ENC_INFO_EVT, {smp_proc_enc_info, nullptr}, SMP_ST_BOND_PENDING},
    {SMP_MASTER_ID_EVT, {smp_proc_master_id, nullptr}, SMP_ST_BOND_PENDING},
    {SMP_ID_INFO_EVT, {smp_proc_id_info, nullptr}, SMP_ST_BOND_PENDING},
    {SMP_ID_ADDR_EVT, {smp_proc_id_addr, nullptr}, SMP_ST_BOND_PENDING},
    {SMP_SIGN_INFO_EVT, {smp_proc_srk_info, nullptr}, SMP_ST_BOND_PENDING},
    {SMP_KEY_READY_EVT, {smp_send_enc_info, nullptr}, SMP_ST_BOND_PENDING},
};
// Making local OOB data follows the key pair and nonce events without running actions on them; the
// nonce event ends the sequence in IDLE.
constexpr tSMP_ROW kCrLocScOobData[] = {
    {SMP_LOC_PUBL_KEY_CRTD_EVT, {nullptr, nullptr}, SMP_ST_CR_LOC_SC_OOB_DATA},
    {SMP_HAVE_LOC_NONCE_EVT, {nullptr, nullptr}, SMP_ST_IDLE},
};

// Indexed directly by state, so the entries must stay in the order of the state constants, the
// same order as kStateNames. A new state needs an entry at its own position in both role tables.
constexpr tSMP_STATE_ROWS kMasterTable[SMP_ST_MAX] = {
    SMP_ROWS(kMaIdle),        SMP_ROWS(kMaWaitAppRsp),    kNoRows,
    SMP_ROWS(kMaPairReqRsp),  SMP_ROWS(kMaWaitConfirm),   SMP_ROWS(kMaConfirm),
    SMP_ROWS(kMaRand),        SMP_ROWS(kMaPublKeyExch),   SMP_ROWS(kScPhase1Start),
    SMP_ROWS(kMaWaitCommitm), SMP_ROWS(kWaitNonce),       SMP_ROWS(kMaScPhase2Start),
    SMP_ROWS(kMaWaitDhkCheck), SMP_ROWS(kMaDhkCheck),     SMP_ROWS(kMaEncPending),
    SMP_ROWS(kBondPending),   SMP_ROWS(kCrLocScOobData),
};

// ----- Slave -------------------------------------------------------------------------------------

// The IDLE rows for a completion and a lost link make sure a slave-side failure whose Pairing
// Failed is confirmed after the state went back to IDLE still completes and frees the block.
constexpr tSMP_ROW kSlIdle[] = {
    {SMP_PAIRING_REQ_EVT, {smp_proc_pair_cmd, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_L2CAP_CONN_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_L2CAP_DISCONN_EVT, {smp_idle_terminate, nullptr}, SMP_ST_IDLE},
    {SMP_AUTH_CMPL_EVT, {smp_finish_pairing, nullptr}, SMP_ST_IDLE},
    {SMP_CR_LOC_SC_OOB_DATA_EVT, {smp_create_private_key, nullptr}, SMP_ST_CR_LOC_SC_OOB_DATA},
};
// The master may go on while the slave's user is still deciding. An early commitment or DHKey
// check is processed without leaving the state; a legacy confirm moves to CONFIRM, where the local
// key is still accepted when it turns up.
constexpr tSMP_ROW kSlWaitAppRsp[] = {
    {SMP_CONFIRM_EVT, {smp_proc_confirm, nullptr}, SMP_ST_CONFIRM},
    {SMP_PAIR_DHKEY_CHCK_EVT, {smp_process_dhkey_check, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_PAIR_KEYPR_NOTIF_EVT, {smp_process_keypress_notification, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_PAIR_COMMITM_EVT, {smp_process_pairing_commitment, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_KEY_READY_EVT, {smp_proc_sl_key, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_API_IO_RSP_EVT, {smp_proc_io_rsp, smp_fast_conn_param}, SMP_ST_PAIR_REQ_RSP},
    {SMP_API_SEC_GRANT_EVT, {smp_proc_sec_grant, smp_send_app_cback}, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_NC_OK_EVT, {smp_move_to_secure_connections_phase2, nullptr}, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_KEY_READY_EVT, {smp_start_passkey_verification, nullptr}, SMP_ST_SC_PHS1_STRT},
    {SMP_KEYPR_NOTIF_EVT, {smp_send_keypress_notification, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_SC_OOB_DATA_EVT, {smp_send_pair_rsp, nullptr}, SMP_ST_PAIR_REQ_RSP},
};
// After a security request the master may either start pairing or encrypt the link with an
// existing key, so both events have a row.
constexpr tSMP_ROW kSlSecReqPending[] = {
    {SMP_PAIRING_REQ_EVT, {smp_proc_pair_cmd, nullptr}, SMP_ST_PAIR_REQ_RSP},
    {SMP_ENCRYPTED_EVT, {smp_enc_cmpl, nullptr}, SMP_ST_PAIR_REQ_RSP},
};
// The master's public key can arrive before the slave has created its own; it is processed here
// without a state change, and PUBL_KEY_EXCH_REQ starts the local key later.
constexpr tSMP_ROW kSlPairReqRsp[] = {
    {SMP_CONFIRM_EVT, {smp_proc_confirm, nullptr}, SMP_ST_CONFIRM},
    {SMP_PAIR_PUBLIC_KEY_EVT, {smp_process_pairing_public_key, nullptr}, SMP_ST_PAIR_REQ_RSP},
    {SMP_KEY_READY_EVT, {smp_proc_sl_key, nullptr}, SMP_ST_PAIR_REQ_RSP},
    {SMP_TK_REQ_EVT, {smp_send_app_cback, nullptr}, SMP_ST_WAIT_APP_RSP},
    {SMP_PUBL_KEY_EXCH_REQ_EVT, {smp_create_private_key, nullptr}, SMP_ST_PUBL_KEY_EXCH},
};
// The slave has its own key work done or under way here, so the master's confirm is answered at
// once with the slave's.
constexpr tSMP_ROW kSlWaitConfirm[] = {
    {SMP_CONFIRM_EVT, {smp_proc_confirm, smp_send_confirm}, SMP_ST_CONFIRM},
    {SMP_KEY_READY_EVT, {smp_proc_sl_key, nullptr}, SMP_ST_WAIT_CONFIRM},
};
// The master's random is processed before the compare value is generated from it, and the
// KEY_READY that follows is handled in RAND. A KEY_READY in CONFIRM itself belongs to the slave's
// own key work.
constexpr tSMP_ROW kSlConfirm[] = {
    {SMP_RAND_EVT, {smp_proc_rand, smp_generate_compare}, SMP_ST_RAND},
    {SMP_KEY_READY_EVT, {smp_proc_sl_key, nullptr}, SMP_ST_CONFIRM},
};
// The master's random has already been taken in by the CONFIRM state, so a RAND event here
// releases the slave's own random and leaves the slave waiting for encryption.
constexpr tSMP_ROW kSlRand[] = {
    {SMP_RAND_EVT, {smp_send_rand, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_KEY_READY_EVT, {smp_proc_compare, nullptr}, SMP_ST_RAND},
};
// Unlike the master, which sends its public key as soon as it exists, the slave first goes through
// smp_wait_for_both_public_keys.
constexpr tSMP_ROW kSlPublKeyExch[] = {
    {SMP_PAIR_PUBLIC_KEY_EVT, {smp_process_pairing_public_key, nullptr}, SMP_ST_PUBL_KEY_EXCH},
    {SMP_LOC_PUBL_KEY_CRTD_EVT, {smp_wait_for_both_public_keys, nullptr}, SMP_ST_PUBL_KEY_EXCH},
    {SMP_BOTH_PUBL_KEYS_RCVD_EVT, {smp_both_have_public_keys, nullptr}, SMP_ST_SC_PHS1_STRT},
};
// Sends the slave's commitment only after the master's has been processed, then waits for the
// master's nonce.
constexpr tSMP_ROW kSlWaitCommitm[] = {
    {SMP_PAIR_KEYPR_NOTIF_EVT, {smp_process_keypress_notification, smp_send_app_cback}, SMP_ST_WAIT_COMMITM},
    {SMP_PAIR_COMMITM_EVT, {smp_process_pairing_commitment, smp_send_commitment}, SMP_ST_WAIT_NONCE},
};
// The master's DHKey check may arrive before the slave's phase 1 is complete, so it is accepted
// here without a state change. On completion the second action tests whether both checks are
// present.
constexpr tSMP_ROW kSlScPhase2Start[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, {smp_process_dhkey_check, nullptr}, SMP_ST_SC_PHS2_STRT},
    {SMP_SC_PHASE1_CMPLT_EVT, {smp_calculate_local_dhkey_check, smp_phase_2_dhkey_checks_are_present},
     SMP_ST_WAIT_DHK_CHCK},
};
// Covers both timings: a check arriving now is processed first, while one that came earlier is
// announced by SC_2_DHCK_CHKS_PRES. Either way the expected value is calculated and matched in
// DHK_CHCK.
constexpr tSMP_ROW kSlWaitDhkCheck[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, {smp_process_dhkey_check, smp_calculate_peer_dhkey_check}, SMP_ST_DHK_CHCK},
    {SMP_SC_2_DHCK_CHKS_PRES_EVT, {smp_calculate_peer_dhkey_check, nullptr}, SMP_ST_DHK_CHCK},
};
// The DHKey Check event here comes from smp_match_dhkey_checks, not from a PDU.
constexpr tSMP_ROW kSlDhkCheck[] = {
    {SMP_PAIR_DHKEY_CHCK_EVT, {smp_send_dhkey_check, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_SC_KEY_READY_EVT, {smp_match_dhkey_checks, nullptr}, SMP_ST_DHK_CHCK},
};
// ENC_REQ derives the key with smp_generate_stk, whose KEY_READY comes straight back to this state
// and sends the LTK reply. The state must already be ENC_PENDING for that nested event to find its
// row.
constexpr tSMP_ROW kSlEncPending[] = {
    {SMP_KEY_READY_EVT, {smp_send_ltk_reply, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ENCRYPTED_EVT, {smp_check_auth_req, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ENC_REQ_EVT, {smp_generate_stk, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_BOND_REQ_EVT, {smp_key_distribution, smp_replay_held_key_pdus}, SMP_ST_BOND_PENDING},
    // The peer's key PDUs can overtake our Encryption Change event: held until the link is encrypted.
    {SMP_ENC_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_MASTER_ID_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ID_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_ID_ADDR_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
    {SMP_SIGN_INFO_EVT, {smp_hold_key_pdu, nullptr}, SMP_ST_ENC_PENDING},
};

// Follows the same state order as kMasterTable. The phase 1, nonce, bonding and OOB tables are
// shared between the roles.
constexpr tSMP_STATE_ROWS kSlaveTable[SMP_ST_MAX] = {
    SMP_ROWS(kSlIdle),        SMP_ROWS(kSlWaitAppRsp),    SMP_ROWS(kSlSecReqPending),
    SMP_ROWS(kSlPairReqRsp),  SMP_ROWS(kSlWaitConfirm),   SMP_ROWS(kSlConfirm),
    SMP_ROWS(kSlRand),        SMP_ROWS(kSlPublKeyExch),   SMP_ROWS(kScPhase1Start),
    SMP_ROWS(kSlWaitCommitm), SMP_ROWS(kWaitNonce),       SMP_ROWS(kSlScPhase2Start),
    SMP_ROWS(kSlWaitDhkCheck), SMP_ROWS(kSlDhkCheck),     SMP_ROWS(kSlEncPending),
    SMP_ROWS(kBondPending),   SMP_ROWS(kCrLocScOobData),
};

// Where the shared rows apply: states [first, last] per role, besides WAIT_APP_RSP.
struct tSMP_SHARED_SPAN {
  // Last state, inclusive, in which a received Pairing Failed ends the pairing. For the master
  // this stops at DHK_CHCK, for the slave at ENC_PENDING.
  UINT8 failed_last;  // Pairing Failed in 1 and 3..failed_last (master), 1..failed_last (slave)
  UINT8 cmpl_last;    // completion and lost link likewise
};
// Entry 0 is the master and entry 1 the slave, matching the index chosen in find_row. Completion
// and disconnect reach through BOND_PENDING for both roles.
constexpr tSMP_SHARED_SPAN kShared[2] = {{SMP_ST_DHK_CHCK, SMP_ST_BOND_PENDING},
                                         {SMP_ST_ENC_PENDING, SMP_ST_BOND_PENDING}};

// WAIT_APP_RSP is tested separately because the master's range starts after SEC_REQ_PENDING, a
// state it does not use. The range test depends on the numeric order of the state constants.
bool in_shared_span(UINT8 role, UINT8 state, UINT8 last) {
  if (state == SMP_ST_WAIT_APP_RSP) return true;
  const UINT8 first = role == SMP_ROLE_MASTER ? SMP_ST_PAIR_REQ_RSP : SMP_ST_SEC_REQ_PENDING;
  return state >= first && state <= last;
}

// Shared rows win over the state's own. IDLE lies outside every span, so a completion there finds
// the IDLE row, which finishes without sending Pairing Failed. The caller must have checked the
// state, as it indexes the table directly.
const tSMP_ROW* find_row(UINT8 role, UINT8 state, UINT8 event) {
  const tSMP_SHARED_SPAN& span = kShared[role == SMP_ROLE_MASTER ? 0 : 1];
  if (event == SMP_PAIRING_FAILED_EVT && in_shared_span(role, state, span.failed_last)) return &kRowPairFailed;
  if (event == SMP_AUTH_CMPL_EVT && in_shared_span(role, state, span.cmpl_last)) return &kRowAuthCmpl;
  if (event == SMP_L2CAP_DISCONN_EVT && in_shared_span(role, state, span.cmpl_last)) return &kRowDisconn;
  const tSMP_STATE_ROWS& rows = (role == SMP_ROLE_MASTER ? kMasterTable : kSlaveTable)[state];
  for (int i = 0; i < rows.count; ++i)
    if (rows.rows[i].event == event) return &rows.rows[i];
  return nullptr;
}

// The extra last entry is the name returned for an out-of-range state.
constexpr const char* kStateNames[SMP_ST_MAX + 1] = {
    "SMP_ST_IDLE", "SMP_ST_WAIT_APP_RSP", "SMP_ST_SEC_REQ_PENDING", "SMP_ST_PAIR_REQ_RSP",
    "SMP_ST_WAIT_CONFIRM", "SMP_ST_CONFIRM", "SMP_ST_RAND", "SMP_ST_PUBL_KEY_EXCH",
    "SMP_ST_SC_PHS1_STRT", "SMP_ST_WAIT_COMMITM", "SMP_ST_WAIT_NONCE", "SMP_ST_SC_PHS2_STRT",
    "SMP_ST_WAIT_DHK_CHCK", "SMP_ST_DHK_CHCK", "SMP_ST_ENC_PENDING", "SMP_ST_BOND_PENDING",
    "SMP_ST_CR_LOC_SC_OOB_DATA", "SMP_ST_MAX"};

// Indexed by event number, so the order must follow the event constants. The first entry only
// fills index 0; out-of-range events use the last one.
constexpr const char* kEventNames[SMP_MAX_EVT + 2] = {
    "OUT_OF_RANGE_EVT", "PAIRING_REQ_EVT", "PAIRING_RSP_EVT", "CONFIRM_EVT", "RAND_EVT",
    "PAIRING_FAILED_EVT", "ENC_INFO_EVT", "MASTER_ID_EVT", "ID_INFO_EVT", "ID_ADDR_EVT",
    "SIGN_INFO_EVT", "SECURITY_REQ_EVT", "PAIR_PUBLIC_KEY", "PAIR_DHKEY_CHCK", "PAIR_KEYPR_NOTIF",
    "PAIR_COMMITM", "KEY_READY_EVT", "ENCRYPTED_EVT", "L2CAP_CONN_EVT", "L2CAP_DISCONN_EVT",
    "API_IO_RSP_EVT", "API_SEC_GRANT_EVT", "TK_REQ_EVT", "AUTH_CMPL_EVT", "ENC_REQ_EVT",
    "BOND_REQ_EVT", "DISCARD_SEC_REQ_EVT", "PUBL_KEY_EXCH_REQ_EVT", "LOC_PUBL_KEY_CRTD_EVT",
    "BOTH_PUBL_KEYS_RCVD_EVT", "SC_DHKEY_CMPLT_EVT", "HAVE_LOC_NONCE_EVT", "SC_PHASE1_CMPLT_EVT",
    "SC_CALC_NC_EVT", "SC_DSPL_NC_EVT", "SC_NC_OK_EVT", "SC_2_DHCK_CHKS_PRES_EVT",
    "SC_KEY_READY_EVT", "KEYPR_NOTIF_EVT", "SC_OOB_DATA_EVT", "SC_CR_LOC_SC_OOB_DATA_EVT",
    "OUT_OF_RANGE_EVT"};

}  // namespace

// The single control block. The random callback and smp_set_state work on it directly, so only one
// pairing can be in progress at a time.
tSMP_CB smp_cb;

const char* smp_get_state_name(UINT8 state) { return kStateNames[state < SMP_ST_MAX ? static_cast<int>(state) : static_cast<int>(SMP_ST_MAX)]; }

const char* smp_get_event_name(UINT8 event) {
  // Event 0 and anything above SMP_MAX_EVT map to index SMP_MAX_EVT + 1, so a log line can never
  // read past the table.
  return kEventNames[event >= 1 && event <= SMP_MAX_EVT ? static_cast<int>(event) : static_cast<int>(SMP_MAX_EVT) + 1];
}

// Changes the global block only; no actions run. An invalid state is logged and leaves the current
// one unchanged.
void smp_set_state(UINT8 state) {
  if (state >= SMP_ST_MAX) {
    SMP_TRACE_ERROR("smp_set_state invalid state =%d", state);
    return;
  }
  SMP_TRACE_DEBUG("State change: %s(%d) ==> %s(%d)", smp_get_state_name(smp_cb.state), smp_cb.state,
                  smp_get_state_name(state), state);
  smp_cb.state = state;
}

UINT8 smp_get_state(void) { return smp_cb.state; }

// Runs one event to completion on the caller's stack. p_cb is expected to be smp_cb, because the
// state is read through p_cb but written to the global. p_data may be null for events whose
// actions need none, and it often points to a caller's local variable, so it is only valid during
// the call.
void smp_sm_event(tSMP_CB* p_cb, UINT8 event, tSMP_INT_DATA* p_data) {
  const UINT8 curr_state = p_cb->state;
  if (curr_state >= SMP_ST_MAX) {
    SMP_TRACE_DEBUG("Invalid state: %d", curr_state);
    return;
  }
  // The event range is checked here, before the lookup; an invalid number takes the same ignore
  // path as an event without a row.
  const tSMP_ROW* p_row = event >= 1 && event <= SMP_MAX_EVT ? find_row(p_cb->role, curr_state, event) : nullptr;
  if (p_row == nullptr) {
    SMP_TRACE_DEBUG("Ignore event [%s (%d)] in state [%s (%d)]", smp_get_event_name(event), event,
                    smp_get_state_name(curr_state), curr_state);
    return;
  }
  SMP_TRACE_EVENT("SMP Role: %s State: [%s (%d)], Event: [%s (%d)]",
                  p_cb->role == SMP_ROLE_SLAVE ? "Slave" : "Master", smp_get_state_name(curr_state),
                  curr_state, smp_get_event_name(event), event);
  // The next state is set first: the actions may raise further events, which must see it.
  smp_set_state(p_row->next_state);
  // The state is not looked at again between actions, so the second one runs whatever events the
  // first has raised. The null test also lets a row change the state without doing anything else.
  for (tSMP_ACT act : p_row->act) {
    if (act == nullptr) break;
    act(p_cb, p_data);
  }
}

// Wraps a reason code in event data that lives only for this call, which is enough because the
// dispatch is synchronous.
void smp_sm_event_reason(tSMP_CB* p_cb, UINT8 event, UINT8 reason) {
  tSMP_INT_DATA data{};
  data.reason = reason;
  smp_sm_event(p_cb, event, &data);
}
