// HCI command flow (window, pending copies, 8 s supervision) and the dispatch of HCI events to
// the layers. Runs in the BTU task; btu_hcif_send_cmd is also called by senders in other tasks.
#include <cstring>

#include "base/trace.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

namespace {

// Sends HCI commands within the window the controller grants and passes its events to the protocol
// layers through function pointers in btu_seams. btu_hcif_send_cmd queues or sends a command and
// keeps a copy in cmd_cmpl_q. The Command Complete or Command Status handler, or the timeout,
// takes a copy back, routes the result by opcode and calls btu_hcif_send_cmd with null to move the
// queue on. Events are checked for length and dispatched from kEvtRoutes, LE ones again by
// sub-event. These steps share the queues, window and timer in btu_cb.hci_cmd_cb.
constexpr UINT8 HCI_ERR_UNSPECIFIED = 0x1F;
constexpr UINT8 BTM_DEV_STATUS_DOWN = 1;
constexpr UINT8 BTM_DEV_STATUS_CMD_TOUT = 2;
constexpr UINT8 BTM_DEV_STATE_WAIT_RESET_CMPLT = 0;

// ----- Command buffers -------------------------------------------------------------------------

UINT8* cmd_packet(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Reads the opcode low byte first: bytes 03 0C give 0x0C03. A buffer too short to hold one counts
// as a no-operation.
UINT16 cmd_opcode(BT_HDR* p_buf) {
  if (p_buf->len < 2) return HCI_OPCODE_NOP;
  const UINT8* p = cmd_packet(p_buf);
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}

// The completion callback kept in the slot in front of the packet.
void* cmd_cback(BT_HDR* p_buf) {
  void* p_cback = nullptr;
  // The slot exists only for opcodes that carry a callback, and the offset must leave room for it;
  // otherwise the bytes before the packet are not a pointer. Copying with memcpy puts no alignment
  // demand on the slot.
  if (HCI_OPCODE_HAS_CBACK(cmd_opcode(p_buf)) && p_buf->offset >= HCIC_CBACK_SLOT_SIZE)
    std::memcpy(&p_cback, cmd_packet(p_buf) - HCIC_CBACK_SLOT_SIZE, sizeof(p_cback));
  return p_cback;
}

// Answers to these opcodes must not touch cmd_cmpl_q or its timer. btu_hcif_keep_pending_cmd
// stores no copy of the reset or the completed-packets command, and an answer with the
// no-operation opcode only updates the window, so taking a copy for it would steal that of another
// command.
bool is_unsupervised(UINT16 opcode) {
  return opcode == HCI_OPCODE_NOP || opcode == HCI_RESET || opcode == HCI_HOST_NUM_COMPLETED_PACKETS;
}

// One timer supervises the whole pending queue. Each answer therefore gives the commands still
// waiting a fresh 8 seconds, and the timer stops once none is left.
void restart_or_stop_cmd_timer(UINT8 id) {
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[id];
  if (GKI_queue_is_empty(&cb->cmd_cmpl_q))
    btu_stop_timer(&cb->cmd_cmpl_timer);
  else
    btu_start_timer(&cb->cmd_cmpl_timer, BTU_TTYPE_BTU_CMD_CMPL + id, BTU_CMD_CMPL_TIMEOUT_SEC);
}

void send_down(BT_HDR* p_buf) {
  // The IPC path carries the event code inside the buffer, the direct path as an argument. Either
  // way the buffer is handed over, so any copy must be made before this call.
  if (BTU_IsHciOverIpc()) {
    p_buf->event = BT_EVT_TO_LM_HCI_CMD;
    btu_seams.uipc_send_buf(p_buf);
  } else {
    btu_seams.hci_send(p_buf, BT_EVT_TO_LM_HCI_CMD);
  }
}

// ----- Command Complete routing ----------------------------------------------------------------

struct tCMPL_ROUTE {
  // Both ends of the range are included. The first matching row wins, so a new range must not
  // overlap an earlier one that has another sink.
  UINT16 lo;
  UINT16 hi;
  // A pointer to a member of btu_seams, not to a function: the sink is looked up at call time, so
  // a function pointer exchanged in btu_seams takes effect without a change to the table.
  tBTU_CMPL_SINK* tBTU_SEAMS::*sink;
};

const tCMPL_ROUTE kCmplRoutes[] = {
    {HCI_INQUIRY_CANCEL, HCI_INQUIRY_CANCEL, &tBTU_SEAMS::inq_cancel_complete},
    {HCI_CREATE_CONNECTION_CANCEL, HCI_CREATE_CONNECTION_CANCEL, &tBTU_SEAMS::sec_create_conn_cancel},
    {HCI_READ_POLICY_SETTINGS, HCI_READ_POLICY_SETTINGS, &tBTU_SEAMS::acl_read_policy},
    {HCI_RESET, HCI_RESET, &tBTU_SEAMS::btm_reset_complete},
    {HCI_SET_EVENT_FILTER, HCI_SET_EVENT_FILTER, &tBTU_SEAMS::inq_event_filter},
    {HCI_READ_STORED_LINK_KEY, HCI_READ_STORED_LINK_KEY, &tBTU_SEAMS::dev_stored_link_keys},
    {HCI_WRITE_STORED_LINK_KEY, HCI_DELETE_STORED_LINK_KEY, &tBTU_SEAMS::dev_stored_link_keys},
    {HCI_READ_LOCAL_NAME, HCI_READ_LOCAL_NAME, &tBTU_SEAMS::dev_local_name},
    {HCI_READ_TRANSMIT_POWER_LEVEL, HCI_READ_TRANSMIT_POWER_LEVEL, &tBTU_SEAMS::acl_tx_power},
    {HCI_SET_AFH_CHANNELS, HCI_SET_AFH_CHANNELS, &tBTU_SEAMS::coex_cmd_complete},
    {HCI_WRITE_SIMPLE_PAIRING_MODE, HCI_WRITE_SIMPLE_PAIRING_MODE, &tBTU_SEAMS::dev_host_support},
    {HCI_WRITE_LE_HOST_SUPPORT, HCI_WRITE_LE_HOST_SUPPORT, &tBTU_SEAMS::dev_host_support},
    {HCI_READ_LOCAL_OOB_DATA, HCI_READ_LOCAL_OOB_DATA, &tBTU_SEAMS::sec_local_oob},
    {HCI_READ_ENCR_KEY_SIZE, HCI_READ_ENCR_KEY_SIZE, &tBTU_SEAMS::sec_enc_key_size},
    {HCI_READ_INQ_TX_POWER_LEVEL, HCI_READ_INQ_TX_POWER_LEVEL, &tBTU_SEAMS::inq_tx_power},
    {HCI_SET_MWS_CHANNEL_PARAMETERS, HCI_SET_MWS_PATTERN_CONFIGURATION, &tBTU_SEAMS::coex_cmd_complete},
    {HCI_GET_MWS_TRANS_LAYER_CFG, HCI_GET_MWS_TRANS_LAYER_CFG, &tBTU_SEAMS::coex_cmd_complete},
    {HCI_READ_LOCAL_VERSION_INFO, HCI_READ_BUFFER_SIZE, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_READ_BD_ADDR, HCI_READ_BD_ADDR, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_GET_LINK_QUALITY, HCI_GET_LINK_QUALITY, &tBTU_SEAMS::acl_link_quality_rssi},
    {HCI_READ_RSSI, HCI_READ_RSSI, &tBTU_SEAMS::acl_link_quality_rssi},
    {HCI_BLE_READ_BUFFER_SIZE, HCI_BLE_READ_LOCAL_SPT_FEAT, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_BLE_READ_WHITE_LIST_SIZE, HCI_BLE_READ_WHITE_LIST_SIZE, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_BLE_READ_SUPPORTED_STATES, HCI_BLE_READ_SUPPORTED_STATES, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_BLE_READ_DEFAULT_DATA_LENGTH, HCI_BLE_READ_DEFAULT_DATA_LENGTH, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_BLE_READ_RESOLVING_LIST_SIZE, HCI_BLE_READ_RESOLVING_LIST_SIZE, &tBTU_SEAMS::dev_reset_sequence},
    {HCI_BLE_WRITE_RANDOM_ADDR, HCI_BLE_WRITE_RANDOM_ADDR, &tBTU_SEAMS::ble_rand_addr_complete},
    {HCI_BLE_READ_ADV_CHNL_TX_POWER, HCI_BLE_READ_ADV_CHNL_TX_POWER, &tBTU_SEAMS::acl_tx_power},
    {HCI_BLE_WRITE_ADV_ENABLE, HCI_BLE_WRITE_ADV_ENABLE, &tBTU_SEAMS::ble_adv_enable},
    {HCI_BLE_CREATE_LL_CONN, HCI_BLE_CREATE_LL_CONN, &tBTU_SEAMS::ble_conn_failed_cmpl},
    {HCI_BLE_CLEAR_WHITE_LIST, HCI_BLE_REMOVE_WHITE_LIST, &tBTU_SEAMS::ble_white_list},
    {HCI_BLE_SET_HOST_CHNL_CLASS, HCI_BLE_SET_HOST_CHNL_CLASS, &tBTU_SEAMS::coex_cmd_complete},
    {HCI_BLE_ENCRYPT, HCI_BLE_RAND, &tBTU_SEAMS::ble_rand_enc_complete},
    {HCI_BLE_ADD_DEV_RESOLVING_LIST, HCI_BLE_CLEAR_RESOLVING_LIST, &tBTU_SEAMS::ble_resolving_list},
    {HCI_BLE_READ_RESOLVABLE_ADDR_PEER, HCI_BLE_READ_RESOLVABLE_ADDR_PEER, &tBTU_SEAMS::ble_resolving_list},
};

// The record sits on the stack, and its parameter pointer leads into the event or to a caller's
// local status byte. A callback must copy what it needs after it returns. The const_cast is there
// only because the record's field is not const.
void vendor_callback(UINT16 opcode, const UINT8* p, UINT16 len, void* p_cback) {
  if (p_cback == nullptr) return;
  tBTM_VSC_CMPL rec{opcode, len, const_cast<UINT8*>(p)};
  reinterpret_cast<tBTM_VSC_CMPL_CB*>(p_cback)(&rec);
}

void route_cmd_complete(UINT8 id, UINT16 opcode, const UINT8* p, UINT16 len, void* p_cback) {
  // Vendor opcodes have no table row: the callback stored with the command is their only receiver.
  // Without one the result is dropped.
  if (HCI_IS_VENDOR_OPCODE(opcode)) {
    vendor_callback(opcode, p, len, p_cback);
    return;
  }
  // An opcode outside every range falls through and its result is ignored; window and pending
  // queue have been updated by then.
  for (const tCMPL_ROUTE& r : kCmplRoutes) {
    if (opcode >= r.lo && opcode <= r.hi) {
      (btu_seams.*(r.sink))(opcode, p, len, p_cback, id);
      return;
    }
  }
}

// ----- Command Status routing ------------------------------------------------------------------

struct tSTATUS_ROUTE {
  UINT16 lo;
  UINT16 hi;
  // A row that names fewer than three sinks leaves the remaining slots null, which
  // route_cmd_status skips.
  tBTU_STATUS_SINK* tBTU_SEAMS::*sinks[3];  // called in this order; unused slots are null
};

// Failures only (status not 0). A failed page (Create_Connection, Remote_Name_Request) first frees
// the page slot, so that a receiver that pages again queues behind what already waits.
const tSTATUS_ROUTE kStatusRoutes[] = {
    {HCI_INQUIRY, HCI_INQUIRY_CANCEL, {&tBTU_SEAMS::inq_status_failed}},
    {HCI_CREATE_CONNECTION, HCI_CREATE_CONNECTION,
     {&tBTU_SEAMS::acl_page_failed, &tBTU_SEAMS::sec_conn_failed, &tBTU_SEAMS::l2c_conn_failed}},
    {HCI_DISCONNECT, HCI_DISCONNECT, {&tBTU_SEAMS::l2c_disc_failed}},
    {HCI_AUTHENTICATION_REQUESTED, HCI_AUTHENTICATION_REQUESTED, {&tBTU_SEAMS::sec_auth_failed}},
    {HCI_SET_CONN_ENCRYPTION, HCI_SET_CONN_ENCRYPTION, {&tBTU_SEAMS::sec_encrypt_failed}},
    {HCI_CHANGE_CONN_LINK_KEY, HCI_CHANGE_CONN_LINK_KEY, {&tBTU_SEAMS::acl_link_key_failed}},
    {HCI_RMT_NAME_REQUEST, HCI_RMT_NAME_REQUEST,
     {&tBTU_SEAMS::acl_page_failed, &tBTU_SEAMS::rmt_name_failed, &tBTU_SEAMS::sec_rmt_name_failed}},
    {HCI_READ_RMT_EXT_FEATURES, HCI_READ_RMT_EXT_FEATURES, {&tBTU_SEAMS::acl_ext_features_failed}},
    {HCI_SETUP_ESCO_CONNECTION, HCI_SETUP_ESCO_CONNECTION, {&tBTU_SEAMS::sco_conn_failed}},
    {HCI_ENH_SETUP_ESCO_CONNECTION, HCI_ENH_SETUP_ESCO_CONNECTION, {&tBTU_SEAMS::sco_conn_failed}},
    {HCI_QOS_SETUP, HCI_QOS_SETUP, {&tBTU_SEAMS::acl_qos_failed}},
    {HCI_SWITCH_ROLE, HCI_SWITCH_ROLE, {&tBTU_SEAMS::acl_role_change_failed, &tBTU_SEAMS::l2c_role_change_failed}},
    {HCI_SET_MWS_CHANNEL_PARAMETERS, HCI_SET_MWS_PATTERN_CONFIGURATION, {&tBTU_SEAMS::coex_cmd_failed}},
    {HCI_GET_MWS_TRANS_LAYER_CFG, HCI_GET_MWS_TRANS_LAYER_CFG, {&tBTU_SEAMS::coex_cmd_failed}},
    {HCI_BLE_CREATE_LL_CONN, HCI_BLE_CREATE_LL_CONN, {&tBTU_SEAMS::ble_conn_failed}},
};

void route_cmd_status(UINT8 id, UINT16 opcode, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len,
                      void* p_cback) {
  // These mode commands are handled ahead of the status check below because pm_cmd_status is told
  // of success as well as failure.
  switch (opcode) {
    case HCI_HOLD_MODE:
    case HCI_SNIFF_MODE:
    case HCI_PARK_MODE:
      btu_seams.pm_cmd_status(opcode, status, p_cmd, cmd_len, id);
      return;
    case HCI_EXIT_SNIFF_MODE:
    case HCI_EXIT_PARK_MODE:
      // The SCO sink hears only of failures, and only when at least two parameter bytes of the
      // command are at hand; pm_cmd_status is called in any case and must cope with a null p_cmd.
      if (status != 0 && p_cmd != nullptr && cmd_len >= 2)
        btu_seams.sco_unpark_failed(opcode, status, p_cmd, cmd_len, id);
      btu_seams.pm_cmd_status(opcode, status, p_cmd, cmd_len, id);
      return;
    default:
      break;
  }
  if (HCI_IS_VENDOR_OPCODE(opcode)) {
    // The callback record needs an address for its parameters, so the status is put in a local and
    // passed as a one-byte result. This happens for status 0 too, as the check for success comes
    // later.
    UINT8 st = status;
    vendor_callback(opcode, &st, 1, p_cback);
    return;
  }
  if (status == 0) return;
  for (const tSTATUS_ROUTE& r : kStatusRoutes) {
    if (opcode >= r.lo && opcode <= r.hi) {
      for (tBTU_STATUS_SINK* tBTU_SEAMS::*sink : r.sinks) {
        if (sink != nullptr) (btu_seams.*sink)(opcode, status, p_cmd, cmd_len, id);
      }
      return;
    }
  }
}

// The command's parameters inside a pending copy (after the 3-byte preamble), bounded by both the
// copy's length and the preamble's parameter length.
const UINT8* copy_params(BT_HDR* p_copy, UINT16* p_len) {
  *p_len = 0;
  // Too short for opcode and length byte, so there are no parameters to point at; the caller gets
  // null and length 0.
  if (p_copy->len < HCIC_PREAMBLE_SIZE) return nullptr;
  const UINT8* p = cmd_packet(p_copy);
  UINT16 n = p[2];
  // With a copy of 10 bytes and a claimed length of 20, n becomes 10 - 3 = 7, so sinks never read
  // past the copied command.
  if (n > p_copy->len - HCIC_PREAMBLE_SIZE) n = p_copy->len - HCIC_PREAMBLE_SIZE;
  *p_len = n;
  return p + HCIC_PREAMBLE_SIZE;
}

// Faked answers after a time-out take the Command Status form for these opcodes.
bool timeout_answers_with_status(UINT16 opcode) {
  // The form decides which table sees the failure: 0x0405 goes through route_cmd_status, while an
  // opcode not listed here goes through route_cmd_complete with a single status byte. Vendor
  // opcodes are not listed, so their callbacks are reached by the second way.
  switch (opcode) {
    case 0x0401: case 0x0405: case 0x0411: case 0x0413: case 0x0415: case 0x0419: case 0x041C:
    case 0x0428: case 0x0801: case 0x0803: case 0x0804: case 0x0805: case 0x0806: case 0x0807:
    case 0x080B: case 0x0C3F: case 0x140C: case 0x2014:
      return true;
    default:
      return opcode >= HCI_SET_MWS_CHANNEL_PARAMETERS && opcode <= HCI_SET_MWS_PATTERN_CONFIGURATION;
  }
}

// ----- Events ----------------------------------------------------------------------------------

void hcif_command_complete(UINT8 id, const UINT8* p, UINT16 len) {
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[id];
  const UINT8 num_cmds = p[0];
  const UINT16 opcode = static_cast<UINT16>(p[1] | (p[2] << 8));
  // The controller states the number of commands it accepts now, so the value replaces the window
  // and is not added to it.
  cb->cmd_window = num_cmds;
  void* p_cback = nullptr;
  if (!is_unsupervised(opcode)) {
    for (void* it = GKI_getfirst(&cb->cmd_cmpl_q); it != nullptr; it = GKI_getnext(it)) {
      auto* p_copy = static_cast<BT_HDR*>(it);
      if (cmd_opcode(p_copy) != opcode) continue;
      GKI_remove_from_queue(&cb->cmd_cmpl_q, p_copy);
      p_cback = cmd_cback(p_copy);
      GKI_freebuf(p_copy);
      break;
    }
    restart_or_stop_cmd_timer(id);
  }
  // The table's minimum length of 3 for this event keeps len - 3 from going below zero; a result
  // without return parameters arrives with length 0.
  route_cmd_complete(id, opcode, p + 3, static_cast<UINT16>(len - 3), p_cback);
  // The new window may let waiting commands out, so the queue is served even when nothing new is
  // to be sent.
  btu_hcif_send_cmd(id, nullptr);
}

// Unlike Command Complete, this passes the original command's parameters on, because the event
// itself carries only status, window and opcode. They let a sink tell which command failed.
void hcif_command_status(UINT8 id, const UINT8* p, UINT16 len) {
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[id];
  const UINT8 status = p[0];
  const UINT8 num_cmds = p[1];
  const UINT16 opcode = static_cast<UINT16>(p[2] | (p[3] << 8));
  cb->cmd_window = num_cmds;
  BT_HDR* p_copy = nullptr;
  const UINT8* p_cmd = nullptr;
  UINT16 cmd_len = 0;
  void* p_cback = nullptr;
  if (!is_unsupervised(opcode)) {
    // Takes the oldest copy without searching by opcode.
    p_copy = static_cast<BT_HDR*>(GKI_dequeue(&cb->cmd_cmpl_q));
    if (p_copy != nullptr) {
      const UINT16 copy_opcode = cmd_opcode(p_copy);
      if (copy_opcode == opcode) {
        // p_cmd points into the copy, which is why the copy is freed only after routing.
        p_cmd = copy_params(p_copy, &cmd_len);
        if (HCI_IS_VENDOR_OPCODE(opcode)) p_cback = cmd_cback(p_copy);
      } else if (btu_cb.trace_level >= BT_TRACE_LEVEL_WARNING) {
        TraceMsg2(BTU_TRACE_WARNING, "Event mismatch opcode=%X cmd opcode=%X", opcode, copy_opcode);
      }
    }
    restart_or_stop_cmd_timer(id);
  }
  // Runs even without a matching copy; p_cmd is then null and cmd_len 0, and sinks must allow for
  // that.
  route_cmd_status(id, opcode, status, p_cmd, cmd_len, p_cback);
  if (p_copy != nullptr) GKI_freebuf(p_copy);
  btu_hcif_send_cmd(id, nullptr);
}

void hcif_hardware_error(UINT8 id, const UINT8* p, UINT16 len) {
  if (btu_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg0(BTU_TRACE_ERROR, "Ctlr H/w error event");
  btu_seams.btm_report_dev_status(BTM_DEV_STATUS_DOWN);
  // The reset is requested only while the device counts as up; the status report above goes out
  // either way.
  if (btu_seams.BTM_IsDeviceUp()) btu_seams.BTM_DeviceReset();
}

// Link type byte of Connection Complete (offset 9) and Connection Request (offset 9).
constexpr UINT8 HCI_LINK_TYPE_ACL = 1;

// A page ends with its Connection Complete or Remote Name Request Complete. The ACL layer frees
// the page slot before anyone else reacts, so that a receiver that pages again queues behind what
// already waits.
void hcif_conn_complete(UINT8 id, const UINT8* p, UINT16 len) {
  // Link types other than ACL all go to the SCO receiver. The table guarantees 11 bytes, so
  // reading offset 9 stays inside the event.
  if (p[9] == HCI_LINK_TYPE_ACL) {
    btu_seams.acl_conn_complete(id, p, len);
    btu_seams.sec_connected(id, p, len);
    btu_seams.l2c_link_conn_comp(id, p, len);
  } else {
    btu_seams.sco_connected(id, p, len);
  }
}

void hcif_conn_request(UINT8 id, const UINT8* p, UINT16 len) {
  if (p[9] == HCI_LINK_TYPE_ACL)
    btu_seams.sec_conn_req(id, p, len);
  else
    btu_seams.sco_conn_req(id, p, len);
}

void hcif_disconnection_complete(UINT8 id, const UINT8* p, UINT16 len) {
  // The SCO side is asked only when l2c_link_disc returns false, that is, when L2CAP did not claim
  // the link. Security is told in both cases.
  if (!btu_seams.l2c_link_disc(id, p, len)) btu_seams.sco_removed(id, p, len);
  btu_seams.sec_disconnected(id, p, len);
}

void hcif_rmt_name(UINT8 id, const UINT8* p, UINT16 len) {
  btu_seams.acl_rmt_name_complete(id, p, len);
  btu_seams.rmt_name(id, p, len);
  btu_seams.sec_rmt_name(id, p, len);
}

void hcif_encryption_change(UINT8 id, const UINT8* p, UINT16 len) {
  btu_seams.acl_encrypt_change(id, p, len);
  btu_seams.sec_encrypt_change(id, p, len);
}

void hcif_role_change(UINT8 id, const UINT8* p, UINT16 len) {
  btu_seams.l2c_role_change(id, p, len);
  btu_seams.acl_role_change(id, p, len);
}

void hcif_mode_change(UINT8 id, const UINT8* p, UINT16 len) {
  btu_seams.sco_mode_change(id, p, len);
  btu_seams.pm_mode_change(id, p, len);
  btu_seams.hd_pm_mode_change(id, p, len);
}

void hcif_pin_code_request(UINT8 id, const UINT8* p, UINT16 len) {
  btu_seams.l2c_pin_code_req(id, p, len);
  btu_seams.sec_pin_code_req(id, p, len);
}

void hcif_clock_offset(UINT8 id, const UINT8* p, UINT16 len) {
  // A nonzero status means no valid offset was read, so neither layer is told.
  if (p[0] != 0) return;
  btu_seams.acl_clock_offset(id, p, len);
  btu_seams.sec_clock_offset(id, p, len);
}

void hcif_vendor_ef(UINT8 id, const UINT8* p, UINT16 len) {
  if (btu_cb.p_vendor_cback == nullptr) return;
  // The event is valid only during the callback. Its table row has minimum length 0, so the
  // callback must check param_len before reading. The cast loses nothing, as the length came from
  // a single byte.
  tBTU_VND_HCI_EVT evt{p, static_cast<UINT8>(len)};
  btu_cb.p_vendor_cback(BTU_VND_EVT_HCI_EVT_EF, &evt);
}

// LE advertising reports: every report's fixed fields, data and RSSI must lie inside the event.
bool adv_reports_fit(const UINT8* p, UINT16 len) {
  // Each report takes 9 + data + 1 bytes. One report with 31 data bytes needs 1 + 9 + 31 + 1 = 42
  // bytes in all; with 41 the second check fails. A count of 0 passes.
  UINT8 num = p[0];
  UINT16 off = 1;
  for (UINT8 i = 0; i < num; ++i) {
    constexpr UINT16 kHead = 9;  // event type, address type, address, data length
    // Checked before the data length is read, since that byte is the last of the fixed fields.
    if (len - off < kHead) return false;
    UINT16 data_len = p[off + 8];
    if (len - off - kHead < data_len + 1) return false;
    off = static_cast<UINT16>(off + kHead + data_len + 1);
  }
  return true;
}

struct tLE_ROUTE {
  UINT8 sub_event;
  // The minimum is compared with the length after the sub-event byte has been taken off, so a row
  // with 18 needs an event of 19 parameter bytes.
  UINT16 min_len;  // after the sub-event byte
  tBTU_EVT_SINK* tBTU_SEAMS::*sink;
};

const tLE_ROUTE kLeRoutes[] = {
    {0x01, 18, &tBTU_SEAMS::ble_conn_complete},
    {0x02, 1, &tBTU_SEAMS::ble_adv_report},
    {0x03, 9, &tBTU_SEAMS::l2c_ble_conn_update},
    {0x04, 11, &tBTU_SEAMS::ble_rmt_features},
    {0x05, 12, &tBTU_SEAMS::ble_ltk_req},
    {0x06, 10, &tBTU_SEAMS::l2c_ble_rc_param_req},
    {0x07, 10, &tBTU_SEAMS::l2c_ble_data_length_change},
    {0x0A, 30, &tBTU_SEAMS::ble_enh_conn_complete},
};

void hcif_le_meta(UINT8 id, const UINT8* p, UINT16 len) {
  // The row for this event demands at least one byte, so p[0] can be read and len - 1 cannot wrap
  // round.
  const UINT8 sub_event = p[0];
  const UINT8* q = p + 1;
  const UINT16 qlen = static_cast<UINT16>(len - 1);
  for (const tLE_ROUTE& r : kLeRoutes) {
    if (r.sub_event != sub_event) continue;
    if (qlen < r.min_len) return;
    // Advertising reports vary in size, so their row's minimum covers just the report count, and
    // the whole chain is walked before the sink sees it. One report that does not fit drops the
    // entire event.
    if (sub_event == 0x02 && !adv_reports_fit(q, qlen)) return;
    if (sub_event == 0x03 && btu_cb.trace_level >= BT_TRACE_LEVEL_EVENT)
      TraceMsg0(BTU_TRACE_EVENT, "btu_ble_ll_conn_param_upd_evt");
    (btu_seams.*(r.sink))(id, q, qlen);
    return;
  }
}

// Counted events: the count byte first, then `unit` bytes per entry.
struct tEVT_ROUTE {
  UINT8 code;
  UINT16 min_len;
  // For unit 14 and a count of 3 the event needs 1 + 3 * 14 = 43 bytes. Such a row also needs a
  // min_len of at least 1, so that the count byte can be read.
  UINT8 count_unit;  // bytes per counted entry after the count byte (0: not counted)
  // Each row sets either handler or sink. A handler serves events that go to several layers or
  // need work here first; without one the event goes unchanged to the sink.
  void (*handler)(UINT8 id, const UINT8* p, UINT16 len);
  tBTU_EVT_SINK* tBTU_SEAMS::*sink;
};

const tEVT_ROUTE kEvtRoutes[] = {
    {0x01, 1, 0, nullptr, &tBTU_SEAMS::inq_complete_evt},
    {0x02, 1, 14, nullptr, &tBTU_SEAMS::inq_results_std},
    {0x03, 11, 0, hcif_conn_complete, nullptr},
    {0x04, 10, 0, hcif_conn_request, nullptr},
    {0x05, 4, 0, hcif_disconnection_complete, nullptr},
    {0x06, 3, 0, nullptr, &tBTU_SEAMS::sec_auth_complete},
    {0x07, 7, 0, hcif_rmt_name, nullptr},
    {0x08, 4, 0, hcif_encryption_change, nullptr},
    {0x09, 3, 0, nullptr, &tBTU_SEAMS::acl_link_key_change},
    {0x0A, 4, 0, nullptr, &tBTU_SEAMS::sec_master_key_comp},
    {0x0B, 11, 0, nullptr, &tBTU_SEAMS::acl_rmt_features},
    {0x0C, 8, 0, nullptr, &tBTU_SEAMS::acl_rmt_version},
    {0x0D, 21, 0, nullptr, &tBTU_SEAMS::acl_qos_setup_comp},
    {0x0E, 3, 0, hcif_command_complete, nullptr},
    {0x0F, 4, 0, hcif_command_status, nullptr},
    {0x10, 1, 0, hcif_hardware_error, nullptr},
    {0x12, 8, 0, hcif_role_change, nullptr},
    {0x13, 1, 4, nullptr, &tBTU_SEAMS::l2c_num_completed_pkts},
    {0x14, 6, 0, hcif_mode_change, nullptr},
    {0x15, 1, 22, nullptr, &tBTU_SEAMS::dev_return_link_keys},
    {0x16, 6, 0, hcif_pin_code_request, nullptr},
    {0x17, 6, 0, nullptr, &tBTU_SEAMS::sec_link_key_req},
    {0x18, 23, 0, nullptr, &tBTU_SEAMS::sec_link_key_notif},
    {0x1C, 5, 0, hcif_clock_offset, nullptr},
    {0x1E, 2, 0, nullptr, &tBTU_SEAMS::l2c_qos_violation},
    {0x22, 1, 14, nullptr, &tBTU_SEAMS::inq_results_rssi},
    {0x23, 13, 0, nullptr, &tBTU_SEAMS::acl_rmt_ext_features},
    {0x2C, 17, 0, nullptr, &tBTU_SEAMS::sco_esco_conn_comp},
    {0x2D, 9, 0, nullptr, &tBTU_SEAMS::sco_esco_conn_chg},
    {0x2E, 11, 0, nullptr, &tBTU_SEAMS::pm_sniff_subrating},
    {0x2F, 1, 14, nullptr, &tBTU_SEAMS::inq_results_ext},
    {0x30, 3, 0, nullptr, &tBTU_SEAMS::sec_enc_key_refresh},
    {0x31, 6, 0, nullptr, &tBTU_SEAMS::sec_io_cap_req},
    {0x32, 9, 0, nullptr, &tBTU_SEAMS::sec_io_cap_rsp},
    {0x33, 10, 0, nullptr, &tBTU_SEAMS::sec_user_conf_req},
    {0x34, 6, 0, nullptr, &tBTU_SEAMS::sec_passkey_req},
    {0x35, 6, 0, nullptr, &tBTU_SEAMS::sec_rem_oob_req},
    {0x36, 7, 0, nullptr, &tBTU_SEAMS::sec_simple_pair_comp},
    {0x38, 4, 0, nullptr, &tBTU_SEAMS::acl_link_super_tout_chg},
    {0x3B, 10, 0, nullptr, &tBTU_SEAMS::sec_passkey_notif},
    {0x3C, 7, 0, nullptr, &tBTU_SEAMS::sec_keypress_notif},
    {0x3D, 14, 0, nullptr, &tBTU_SEAMS::sec_rmt_host_features},
    {0x3E, 1, 0, hcif_le_meta, nullptr},
    {0xEF, 0, 0, hcif_vendor_ef, nullptr},
    {0xFF, 1, 0, nullptr, &tBTU_SEAMS::dev_vendor_event},
};

}  // namespace

// ----- Sending ---------------------------------------------------------------------------------

void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR* p_buf) {
  // Only the local controller has a command block.
  if (controller_id >= BTU_MAX_LOCAL_CTRLS) {
    // This function owns the buffer from the call on, so a refused command has to be freed here.
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[controller_id];
  UINT16 opcode = HCI_OPCODE_NOP;
  if (p_buf != nullptr) {
    opcode = cmd_opcode(p_buf);
    // A new command may go straight out only when nothing waits; otherwise it would overtake older
    // ones.
    if (!GKI_queue_is_empty(&cb->cmd_xmit_q)) {
      // The light-stack switch commands overtake whatever waits.
      if (opcode == HCI_VSC_TRANSPORT_SWITCH || opcode == HCI_VSC_TRANSPORT_RELEASE)
        GKI_enqueue_head(&cb->cmd_xmit_q, p_buf);
      else
        GKI_enqueue(&cb->cmd_xmit_q, p_buf);
      // The buffer now belongs to the queue. Clearing the pointer keeps it from being sent or
      // queued a second time below.
      p_buf = nullptr;
    }
  } else if (void* p_first = GKI_getfirst(&cb->cmd_xmit_q)) {
    // Called without a buffer, the opcode at the head of the queue decides whether sending is
    // allowed during a transport switch.
    opcode = cmd_opcode(static_cast<BT_HDR*>(p_first));
  }

  // While the transport switches only the switch command itself may go out.
  const bool switching = controller_id == LOCAL_BR_EDR_CONTROLLER_ID &&
                         btu_cb.transport_state == BTU_TRANSPORT_SWITCHING;
  if (!switching || opcode == HCI_VSC_TRANSPORT_SWITCH) {
    // The reset flushed the queue and closed the window; it and what queues behind it must still
    // get out.
    if (controller_id == LOCAL_BR_EDR_CONTROLLER_ID && cb->cmd_window == 0 &&
        btu_seams.btm_dev_state() == BTM_DEV_STATE_WAIT_RESET_CMPLT)
      cb->cmd_window = static_cast<UINT16>(cb->cmd_xmit_q.count + 1);
    // With a window of 2 and three commands queued, two leave and the third waits until an answer
    // opens the window again.
    while (cb->cmd_window > 0) {
      BT_HDR* p_send = p_buf;
      if (p_send == nullptr) {
        auto* p_first = static_cast<BT_HDR*>(GKI_getfirst(&cb->cmd_xmit_q));
        if (p_first == nullptr) break;
        // The check above looked at one opcode only. Each further command is tested again, so that
        // nothing follows the switch command out while the switch lasts.
        if (switching && cmd_opcode(p_first) != HCI_VSC_TRANSPORT_SWITCH) break;
        p_send = static_cast<BT_HDR*>(GKI_dequeue(&cb->cmd_xmit_q));
      }
      p_buf = nullptr;
      // The copy comes before sending, because send_down gives the packet away and its contents
      // are needed later for the callback and the parameters.
      btu_hcif_keep_pending_cmd(controller_id, p_send);
      cb->cmd_window--;
      send_down(p_send);
    }
  }
  // Still set only if the window was closed or the switch held it back. The queue was empty when
  // it arrived, so appending keeps the order.
  if (p_buf != nullptr) GKI_enqueue(&cb->cmd_xmit_q, p_buf);
}

void btu_hcif_keep_pending_cmd(UINT8 controller_id, BT_HDR* p_buf) {
  if (controller_id != LOCAL_BR_EDR_CONTROLLER_ID) return;
  const UINT16 opcode = cmd_opcode(p_buf);
  if (opcode == HCI_RESET || opcode == HCI_HOST_NUM_COMPLETED_PACKETS) return;
  // The offset is included so that the callback slot in front of the packet is copied along with
  // it.
  const UINT32 size = BT_HDR_SIZE + p_buf->offset + p_buf->len;
  auto* p_copy = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
  // Failing to get a copy does not stop the command: the caller still sends it, but without
  // supervision and with no stored callback to find when the answer comes.
  if (p_copy == nullptr) return;
  if (GKI_get_buf_size(p_copy) < size) {
    GKI_freebuf(p_copy);
    return;
  }
  std::memcpy(p_copy, p_buf, size);
  GKI_enqueue(&btu_cb.hci_cmd_cb[controller_id].cmd_cmpl_q, p_copy);
  btu_start_timer(&btu_cb.hci_cmd_cb[controller_id].cmd_cmpl_timer,
                  BTU_TTYPE_BTU_CMD_CMPL + controller_id, BTU_CMD_CMPL_TIMEOUT_SEC);
}

void btu_hcif_cmd_timeout(UINT8 controller_id) {
  if (controller_id >= BTU_MAX_LOCAL_CTRLS) return;
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[controller_id];
  // The answer that would have reopened the window never came, so one command is allowed out;
  // otherwise the queue could stay blocked.
  cb->cmd_window = 1;
  auto* p_copy = static_cast<BT_HDR*>(GKI_dequeue(&cb->cmd_cmpl_q));
  if (p_copy == nullptr) {
    if (btu_cb.trace_level >= BT_TRACE_LEVEL_WARNING)
      TraceMsg0(BTU_TRACE_WARNING, "Cmd timeout; no cmd in queue");
    return;
  }
  // Only the oldest command is given up per timeout; the others get a new 8-second wait.
  if (!GKI_queue_is_empty(&cb->cmd_cmpl_q))
    btu_start_timer(&cb->cmd_cmpl_timer, BTU_TTYPE_BTU_CMD_CMPL + controller_id, BTU_CMD_CMPL_TIMEOUT_SEC);
  const UINT16 opcode = cmd_opcode(p_copy);
  if (btu_cb.trace_level >= BT_TRACE_LEVEL_WARNING)
    TraceMsg2(BTU_TRACE_WARNING, "BTU HCI(id=%d) command timeout - opcode 0x%04x", controller_id, opcode);
  if (timeout_answers_with_status(opcode)) {
    UINT16 cmd_len;
    const UINT8* p_cmd = copy_params(p_copy, &cmd_len);
    route_cmd_status(controller_id, opcode, HCI_ERR_UNSPECIFIED, p_cmd, cmd_len, nullptr);
  } else {
    // The made-up result holds nothing but the status 0x1F, so a Command Complete sink must look
    // at status and length before it reads further return parameters.
    const UINT8 status = HCI_ERR_UNSPECIFIED;
    route_cmd_complete(controller_id, opcode, &status, 1, cmd_cback(p_copy));
  }
  // Freed only now, as p_cmd pointed into the copy during routing. The timeout is reported and the
  // queue served afterwards.
  GKI_freebuf(p_copy);
  btu_seams.btm_report_dev_status(BTM_DEV_STATUS_CMD_TOUT);
  btu_hcif_send_cmd(controller_id, nullptr);
}

void btu_hcif_flush_cmd_queue(void) {
  tHCI_CMD_CB* cb = &btu_cb.hci_cmd_cb[LOCAL_BR_EDR_CONTROLLER_ID];
  // Queued and pending commands are dropped without calling their callbacks. The window stays
  // closed until an answer, a timeout or the reset rule in btu_hcif_send_cmd opens it.
  cb->cmd_window = 0;
  while (void* p = GKI_dequeue(&cb->cmd_cmpl_q)) GKI_freebuf(p);
  while (void* p = GKI_dequeue(&cb->cmd_xmit_q)) GKI_freebuf(p);
}

// Host-to-controller flow control for received data is not used: the buffer bookkeeping never
// reports completed handles, so there is nothing to send.
void btu_hcif_send_host_rdy_for_data(void) {}

// ----- Event dispatch --------------------------------------------------------------------------

void btu_hcif_process_event(UINT8 controller_id, BT_HDR* p_msg) {
  // The message is only read here, not freed; it remains the caller's.
  if (p_msg == nullptr || controller_id >= BTU_MAX_LOCAL_CTRLS) return;
  // An event starts with its code and a parameter length byte, and both must be present before
  // they are read.
  if (p_msg->len < 2) return;
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  const UINT8 code = p[0];
  const UINT16 len = p[1];
  // The event must carry the parameters its header claims.
  if (len > p_msg->len - 2) return;
  const UINT8* params = p + 2;
  for (const tEVT_ROUTE& r : kEvtRoutes) {
    if (r.code != code) continue;
    // The handlers index fixed offsets without checks of their own, so this minimum must cover
    // each byte they read. Raise it when a handler reads further.
    if (len < r.min_len) return;
    // Done in 32 bits, so the largest case, 255 entries of 22 bytes or 5611 in all, cannot
    // overflow. As one event holds at most 255 parameter bytes, such a count is always turned
    // away.
    if (r.count_unit != 0 && len < 1 + static_cast<UINT32>(params[0]) * r.count_unit) return;
    if (r.handler != nullptr)
      r.handler(controller_id, params, len);
    else
      (btu_seams.*(r.sink))(controller_id, params, len);
    return;
  }
}
