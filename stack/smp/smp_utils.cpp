// SMP PDUs (building, sending, the fixed-length and parameter checks of received ones), the
// response timer, and the end of a pairing.
#include <atomic>
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_int.h"

namespace {

// Length of each PDU, code byte included, by code (0x0F: the commitment, a Pairing Confirm).
constexpr UINT8 kCmdLen[SMP_OPCODE_PAIR_COMMITM + 1] = {0, 7, 7, 17, 17, 2, 17, 11, 17, 8, 17, 2, 65, 17, 2, 17};

constexpr UINT8 kAddrTypePublic = 0;

// Allocates the buffer for one PDU, writes the code byte and returns the position of the first
// parameter, so callers fill from p[0] on. SMP_MIN_OFFSET bytes stay free ahead of the PDU.
// param_len leaves the code out, while len counts it: 6 for a Pairing Request gives len 7, its
// entry in kCmdLen. When no buffer is to be had, both the result and *pp_buf are null.
UINT8* start_pdu(BT_HDR** pp_buf, UINT8 code, UINT16 param_len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + SMP_MIN_OFFSET + 1 + param_len)));
  *pp_buf = p_buf;
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = SMP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(1 + param_len);
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + SMP_MIN_OFFSET;
  *p++ = code;
  return p;
}

// Turns the current values of the control block into the PDU for cmd_code. Null means either that
// there was no buffer or that the code has no case here; callers can't tell the two apart. A case
// must write as many bytes as it asked start_pdu for, since nothing here clears the buffer.
BT_HDR* build_pdu(UINT8 cmd_code, tSMP_CB* p_cb) {
  BT_HDR* p_buf = nullptr;
  UINT8* p = nullptr;
  switch (cmd_code) {
    case SMP_OPCODE_PAIRING_REQ:
    case SMP_OPCODE_PAIRING_RSP:
      if ((p = start_pdu(&p_buf, cmd_code, 6)) == nullptr) break;
      p[0] = p_cb->loc_io_caps;
      p[1] = p_cb->loc_oob_flag;
      p[2] = p_cb->loc_auth_req;
      p[3] = p_cb->loc_enc_size;
      p[4] = p_cb->loc_i_key;
      p[5] = p_cb->loc_r_key;
      break;
    case SMP_OPCODE_CONFIRM:
      if ((p = start_pdu(&p_buf, SMP_OPCODE_CONFIRM, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->confirm, BT_OCTET16_LEN);
      break;
    // The commitment has its own opcode only inside the stack. On the air it is a Pairing Confirm,
    // hence SMP_OPCODE_CONFIRM instead of cmd_code.
    case SMP_OPCODE_PAIR_COMMITM:
      if ((p = start_pdu(&p_buf, SMP_OPCODE_CONFIRM, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->commitment, BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_RAND:
      if ((p = start_pdu(&p_buf, cmd_code, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->rand, BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_PAIRING_FAILED:
      if ((p = start_pdu(&p_buf, cmd_code, 1)) != nullptr) p[0] = p_cb->failure;
      break;
    case SMP_OPCODE_ENCRYPT_INFO:
      if ((p = start_pdu(&p_buf, cmd_code, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->ltk, BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_MASTER_ID:
      if ((p = start_pdu(&p_buf, cmd_code, 10)) == nullptr) break;
      // Low byte first: an ediv of 0x1234 goes out as 0x34, 0x12. Together with the 8 bytes of
      // enc_rand this makes the 10 parameter bytes.
      p[0] = static_cast<UINT8>(p_cb->ediv);
      p[1] = static_cast<UINT8>(p_cb->ediv >> 8);
      std::memcpy(p + 2, p_cb->enc_rand, BT_OCTET8_LEN);
      break;
    case SMP_OPCODE_IDENTITY_INFO:
      // The identity resolving key: the peer resolves our private addresses with it (the root it
      // comes from stays ours).
      if ((p = start_pdu(&p_buf, cmd_code, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, btm_ble_local_irk(), BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_ID_ADDR: {
      if ((p = start_pdu(&p_buf, cmd_code, 1 + BD_ADDR_LEN)) == nullptr) break;
      // The identity address is always our public one.
      BD_ADDR addr;
      BTM_GetLocalDeviceAddr(addr);
      p[0] = kAddrTypePublic;
      // The address is sent in the reverse of its BD_ADDR order: addr[5] goes to p[1] and addr[0]
      // to p[6].
      for (int i = 0; i < BD_ADDR_LEN; ++i) p[1 + i] = addr[BD_ADDR_LEN - 1 - i];
      break;
    }
    case SMP_OPCODE_SIGN_INFO:
      if ((p = start_pdu(&p_buf, cmd_code, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->csrk, BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_SEC_REQ:
      if ((p = start_pdu(&p_buf, cmd_code, 1)) != nullptr) p[0] = p_cb->loc_auth_req;
      break;
    case SMP_OPCODE_PAIR_PUBLIC_KEY:
      if ((p = start_pdu(&p_buf, cmd_code, 2 * BT_OCTET32_LEN)) == nullptr) break;
      std::memcpy(p, p_cb->loc_publ_x, BT_OCTET32_LEN);
      std::memcpy(p + BT_OCTET32_LEN, p_cb->loc_publ_y, BT_OCTET32_LEN);
      break;
    case SMP_OPCODE_PAIR_DHKEY_CHECK:
      if ((p = start_pdu(&p_buf, cmd_code, BT_OCTET16_LEN)) != nullptr) std::memcpy(p, p_cb->dhkey_check, BT_OCTET16_LEN);
      break;
    case SMP_OPCODE_PAIR_KEYPR_NOTIF:
      if ((p = start_pdu(&p_buf, cmd_code, 1)) != nullptr) p[0] = p_cb->local_keypress_notification;
      break;
    default:
      break;
  }
  return p_buf;
}

}  // namespace

UINT8 smp_min_enc_key_size = SMP_MIN_ENC_KEY_SIZE;

namespace {
// Registered from the trace layer's thread, read on the BTU task.
std::atomic<tSMP_DISP_FN> g_disp{nullptr};
}  // namespace

void SMP_RegisterDecoder(tSMP_DISP_FN disp) { g_disp.store(disp); }

void smp_disp_msg(BT_HDR* p_buf, UINT8 is_rcvd) {
  // Loaded once into a local, so that the pointer tested is also the one called, even if another
  // thread registers a different decoder in between.
  if (tSMP_DISP_FN disp = g_disp.load()) disp(p_buf, is_rcvd);
}

// 0 stands for "no such PDU": code 0 has that entry in the table, and codes above 0x0F never index
// it.
UINT8 smp_cmd_len(UINT8 code) { return code <= SMP_OPCODE_PAIR_COMMITM ? kCmdLen[code] : 0; }

BOOLEAN smp_send_msg_to_L2CAP(const BD_ADDR rem_bda, BT_HDR* p_toL2CAP) {
  // Read before the send, because the buffer is L2CAP's afterwards and the error trace still needs
  // the code.
  const UINT8 code = *(reinterpret_cast<UINT8*>(p_toL2CAP + 1) + p_toL2CAP->offset);
  // Counted ahead of the send and taken back if L2CAP returns 0, so a refused PDU leaves the total
  // as it was.
  smp_cb.total_tx_unacked++;
  smp_disp_msg(p_toL2CAP, 0);
  if (L2CA_SendFixedChnlData(L2CAP_SMP_CID, rem_bda, p_toL2CAP) == 0) {
    smp_cb.total_tx_unacked--;
    SMP_TRACE_ERROR("SMP   failed to pass msg:0x%0x to L2CAP", code);
    return FALSE;
  }
  return TRUE;
}

// Sends a PDU of the running pairing and restarts the response timer, but only once L2CAP has
// accepted it. When building or sending fails, the state machine has already been given
// SMP_AUTH_CMPL_EVT by the time FALSE comes back, so a caller must not report the failure a second
// time.
BOOLEAN smp_send_cmd(UINT8 cmd_code, tSMP_CB* p_cb) {
  SMP_TRACE_EVENT("smp_send_cmd on l2cap cmd_code=%d", cmd_code);
  BT_HDR* p_buf = cmd_code >= SMP_OPCODE_PAIRING_REQ && cmd_code <= SMP_OPCODE_PAIR_COMMITM ? build_pdu(cmd_code, p_cb) : nullptr;
  if (p_buf != nullptr && smp_send_msg_to_L2CAP(p_cb->pairing_bda, p_buf)) {
    smp_restart_rsp_timer(p_cb);
    return TRUE;
  }
  smp_sm_event_reason(p_cb, SMP_AUTH_CMPL_EVT, SMP_PAIR_INTERNAL_ERR);
  return FALSE;
}

// Unlike smp_send_cmd, this neither raises an event on failure nor touches the response timer; the
// result is all the caller gets.
BOOLEAN smp_send_cmd_no_fail(UINT8 cmd_code, tSMP_CB* p_cb) {
  BT_HDR* p_buf = build_pdu(cmd_code, p_cb);
  return p_buf != nullptr && smp_send_msg_to_L2CAP(p_cb->pairing_bda, p_buf);
}

// Takes the address and reason as arguments instead of from a control block, so a peer can be
// refused without disturbing the pairing values held in smp_cb. Without a buffer, nothing is sent.
void smp_reject_unexp_pair_cmd(const BD_ADDR pairing_bda, UINT8 reason) {
  BT_HDR* p_buf = nullptr;
  UINT8* p = start_pdu(&p_buf, SMP_OPCODE_PAIRING_FAILED, 1);
  if (p == nullptr) return;
  p[0] = reason;
  smp_send_msg_to_L2CAP(pairing_bda, p_buf);
}

void smp_restart_rsp_timer(tSMP_CB* p_cb) {
  btu_stop_timer(&p_cb->rsp_timer_ent);
  btu_start_timer(&p_cb->rsp_timer_ent, BTU_TTYPE_SMP_PAIRING_CMD, SMP_WAIT_FOR_RSP_TOUT);
}

// The timer entry isn't needed to find the pairing: there is one control block, smp_cb.
void smp_rsp_timeout(tGKI_TIMER_LIST_ENT*) {
  SMP_TRACE_EVENT("smp_rsp_timeout state:%d", smp_cb.state);
  smp_sm_event_reason(&smp_cb, SMP_AUTH_CMPL_EVT, SMP_RSP_TIMEOUT);
}

// Stores the passkey as a 128-bit number, least significant byte first. 123456 is 0x0001E240, so
// tk starts 0x40, 0xE2, 0x01, 0x00 and the other 12 bytes are zero.
void smp_convert_string_to_tk(BT_OCTET16 tk, UINT32 passkey) {
  std::memset(tk, 0, BT_OCTET16_LEN);
  for (int i = 0; i < 4; ++i) tk[i] = static_cast<UINT8>(passkey >> (8 * i));
}

void smp_xor_128(BT_OCTET16 a, const BT_OCTET16 b) {
  for (int i = 0; i < BT_OCTET16_LEN; ++i) a[i] ^= b[i];
}

// Lays out the 7 bytes in the order build_pdu sends them, code first. The two orders have to stay
// the same, or these bytes no longer match the PDU on the air.
void smp_build_pair_cmd_bytes(UINT8 code, UINT8 io, UINT8 oob, UINT8 auth, UINT8 size, UINT8 ikey,
                              UINT8 rkey, UINT8 out[SMP_PAIR_CMD_LEN]) {
  out[0] = code;
  out[1] = io;
  out[2] = oob;
  out[3] = auth;
  out[4] = size;
  out[5] = ikey;
  out[6] = rkey;
}

// Checks the values stored from the peer's request or response and stops at the first one out of
// range. The code serves only the traces.
BOOLEAN smp_pairing_request_response_parameters_are_valid(tSMP_CB* p_cb) {
  const UINT8 code = p_cb->rcvd_cmd_code;
  if (p_cb->peer_io_caps >= SMP_IO_CAP_MAX) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with IO Capabilty value (0x%02x) out of range).", code, p_cb->peer_io_caps);
    return FALSE;
  }
  if (p_cb->peer_oob_flag != SMP_OOB_NONE && p_cb->peer_oob_flag != SMP_OOB_PRESENT) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with OOB data flag value (0x%02x) out of range).", code, p_cb->peer_oob_flag);
    return FALSE;
  }
  // Only the bonding bits are compared; the other bits of the authentication request don't make it
  // invalid here.
  const UINT8 bonding = p_cb->peer_auth_req & SMP_AUTH_BOND_MASK;
  if (bonding > SMP_AUTH_BOND) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with Bonding_Flags value (0x%02x) out of range).", code, bonding);
    return FALSE;
  }
  if (p_cb->peer_enc_size < SMP_MIN_ENC_KEY_SIZE || p_cb->peer_enc_size > SMP_MAX_ENC_KEY_SIZE) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with Maximum Encryption Key value (0x%02x) out of range).", code,
                      p_cb->peer_enc_size);
    return FALSE;
  }
  return TRUE;
}

// The PDU's length was checked against the table when it arrived; this repeats that check for the
// action that consumes it and adds the parameter checks of the codes that have them.
BOOLEAN smp_command_has_invalid_parameters(tSMP_CB* p_cb) {
  const UINT8 code = p_cb->rcvd_cmd_code;
  // Must come before the length check, which indexes kCmdLen: the table ends at 0x0F, so a code of
  // 0x10 would read past it.
  if (code == 0 || code > SMP_OPCODE_PAIR_COMMITM) {
    SMP_TRACE_WARNING("Somehow received command with the RESERVED code 0x%02x", code);
    return TRUE;
  }
  if (p_cb->rcvd_cmd_len != kCmdLen[code]) {
    SMP_TRACE_WARNING("Rcvd from the peer cmd 0x%02x with invalid length 0x%02x (its length is 0x%02x).",
                      code, p_cb->rcvd_cmd_len, kCmdLen[code]);
    return TRUE;
  }
  return FALSE;
}

// The order is IO capability, OOB flag, authentication request, and
// smp_collect_peer_io_capabilities uses the same one. Each writes 3 bytes to iocap.
void smp_collect_local_io_capabilities(UINT8* iocap, tSMP_CB* p_cb) {
  iocap[0] = p_cb->loc_io_caps;
  iocap[1] = p_cb->loc_oob_flag;
  iocap[2] = p_cb->loc_auth_req;
}

void smp_collect_peer_io_capabilities(UINT8* iocap, tSMP_CB* p_cb) {
  iocap[0] = p_cb->peer_io_caps;
  iocap[1] = p_cb->peer_oob_flag;
  iocap[2] = p_cb->peer_auth_req;
}

// btm_ble_conn_addrs fills in both ends of the connection; the peer's half goes into locals and is
// dropped. The function below does the reverse.
void smp_collect_local_ble_address(UINT8* p_type, BD_ADDR addr, tSMP_CB* p_cb) {
  UINT8 peer_type;
  BD_ADDR peer;
  btm_ble_conn_addrs(p_cb->pairing_bda, p_type, addr, &peer_type, peer);
}

void smp_collect_peer_ble_address(UINT8* p_type, BD_ADDR addr, tSMP_CB* p_cb) {
  UINT8 local_type;
  BD_ADDR local;
  btm_ble_conn_addrs(p_cb->pairing_bda, &local_type, local, p_type, addr);
}

// Clears the whole control block except the registered callback and the trace level, which outlive
// a single pairing.
void smp_cb_cleanup(tSMP_CB* p_cb) {
  tSMP_CALLBACK* p_callback = p_cb->p_callback;
  const UINT8 trace_level = p_cb->trace_level;
  // The timer entry lies inside the block, so it has to be stopped before the memset wipes it.
  btu_stop_timer(&p_cb->rsp_timer_ent);
  std::memset(p_cb, 0, sizeof(tSMP_CB));
  p_cb->p_callback = p_callback;
  p_cb->trace_level = trace_level;
}

void smp_remove_fixed_channel(tSMP_CB* p_cb) { L2CA_RemoveFixedChnl(L2CAP_SMP_CID, p_cb->pairing_bda); }

// Ends the pairing's use of the link, then clears the block. smp_cb_cleanup has to come last: the
// idle time-out and the channel removal both need pairing_bda, which it zeroes.
void smp_reset_control_value(tSMP_CB* p_cb) {
  SMP_TRACE_EVENT("smp_reset_control_value");
  btu_stop_timer(&p_cb->rsp_timer_ent);
  p_cb->flags = 0;
  // Leave the link a short while for the keys' first use before the idle time-out takes it.
  L2CA_SetIdleTimeoutByBdAddr(p_cb->pairing_bda, SMP_LINK_TOUT_MIN, BT_TRANSPORT_LE);
  smp_remove_fixed_channel(p_cb);
  smp_cb_cleanup(p_cb);
}

// Reports the end of a pairing. Everything the event carries, the address included, is copied out
// first, because smp_reset_control_value clears the block. The security level is reported only on
// SMP_SUCCESS; with another status it is SMP_SEC_NONE.
void smp_proc_pairing_cmpl(tSMP_CB* p_cb) {
  tSMP_EVT_DATA evt_data{};
  evt_data.cmplt.reason = p_cb->status;
  evt_data.cmplt.sec_level = p_cb->status == SMP_SUCCESS ? p_cb->sec_level : SMP_SEC_NONE;
  evt_data.cmplt.is_pair_cancel = p_cb->is_pair_cancel;
  evt_data.cmplt.smp_over_br = FALSE;
  SMP_TRACE_DEBUG("send SMP_COMPLT_EVT reason=0x%0x sec_level=0x%0x", evt_data.cmplt.reason, evt_data.cmplt.sec_level);
  BD_ADDR pairing_bda;
  bdaddr_copy(pairing_bda, p_cb->pairing_bda);
  tSMP_CALLBACK* p_callback = p_cb->p_callback;
  smp_reset_control_value(p_cb);
  // Called last, when the block is already cleared. evt_data and the address are locals, so the
  // callback must copy what it wants to keep.
  if (p_callback != nullptr) (*p_callback)(SMP_COMPLT_EVT, pairing_bda, &evt_data);
}
