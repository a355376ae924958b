// The BTA HID host's dispatch and its state machine: one table per state, one row per event.
#include <cstring>

#include "bta/hh/bta_hh_int.h"

namespace {

enum : UINT8 {
  API_DISC,
  OPEN,
  CLOSE,
  DATA,
  CTRL_DAT,
  HANDSK,
  START_SDP,
  SDP_CMPL,
  WRITE_DEV,
  GET_DSCP,
  MAINT_DEV,
  OPEN_CMPL,
  OPEN_FAILURE,
  GATT_CLOSE,
  LE_OPEN_FAIL,
  GATT_OPEN,
  START_SEC,
  SEC_CMPL,
  W4_READ_CHAR,
  READ_CHAR,
  W4_WRITE_CHAR,
  WRITE_CHAR,
  W4_READ_DESCR,
  READ_DESCR,
  WRITE_DESCR,
  SCPP_UPDATE,
  IGNORE,
};

using tACTION = void (*)(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
constexpr tACTION kActions[] = {
    bta_hh_api_disc_act, bta_hh_open_act,      bta_hh_close_act,     bta_hh_data_act,
    bta_hh_ctrl_dat_act, bta_hh_handsk_act,    bta_hh_start_sdp,     bta_hh_sdp_cmpl,
    bta_hh_write_dev_act, bta_hh_get_dscp_act, bta_hh_maint_dev_act, bta_hh_open_cmpl_act,
    bta_hh_open_failure, bta_hh_gatt_close,    bta_hh_le_open_fail,  bta_hh_gatt_open,
    bta_hh_start_security, bta_hh_security_cmpl, bta_hh_w4_le_read_char_cmpl, bta_hh_le_read_char_cmpl,
    bta_hh_w4_le_write_cmpl, bta_hh_le_write_cmpl, bta_hh_w4_le_read_descr_cmpl, bta_hh_le_read_descr_cmpl,
    bta_hh_le_write_char_descr_cmpl, bta_hh_le_update_scpp,
};
static_assert(sizeof(kActions) / sizeof(kActions[0]) == IGNORE);

struct tROW {
  UINT8 action;
  UINT8 next;
};
constexpr UINT8 IDLE = BTA_HH_IDLE_ST;
constexpr UINT8 W4_CONN = BTA_HH_W4_CONN_ST;
constexpr UINT8 CONN = BTA_HH_CONN_ST;
constexpr UINT8 W4_SEC = BTA_HH_W4_SEC;

// One row per event 0x1500..0x1514; the rows from GATT close on are HID over GATT's.
constexpr tROW kIdle[BTA_HH_NUM_SM_EVTS] = {
    /* API_OPEN        */ {START_SDP, W4_CONN},
    /* API_CLOSE       */ {IGNORE, IDLE},
    /* INT_OPEN        */ {OPEN, W4_CONN},
    /* INT_CLOSE       */ {CLOSE, IDLE},
    /* INT_DATA        */ {IGNORE, IDLE},
    /* INT_CTRL_DATA   */ {IGNORE, IDLE},
    /* INT_HANDSK      */ {IGNORE, IDLE},
    /* SDP_CMPL        */ {IGNORE, IDLE},
    /* API_WRITE_DEV   */ {IGNORE, IDLE},
    /* API_GET_DSCP    */ {IGNORE, IDLE},
    /* API_MAINT_DEV   */ {MAINT_DEV, IDLE},
    /* OPEN_CMPL       */ {OPEN_CMPL, CONN},
    /* GATT_CLOSE      */ {IGNORE, IDLE},
    /* GATT_OPEN       */ {GATT_OPEN, W4_CONN},
    /* START_ENC       */ {IGNORE, IDLE},
    /* ENC_CMPL        */ {IGNORE, IDLE},
    /* READ_CHAR       */ {IGNORE, IDLE},
    /* WRITE_CHAR      */ {IGNORE, IDLE},
    /* READ_DESCR      */ {IGNORE, IDLE},
    /* WRITE_DESCR     */ {IGNORE, IDLE},
    /* SCPP_UPDATE     */ {IGNORE, IDLE},
};

constexpr tROW kW4Conn[BTA_HH_NUM_SM_EVTS] = {
    /* API_OPEN        */ {IGNORE, W4_CONN},
    /* API_CLOSE       */ {IGNORE, IDLE},
    /* INT_OPEN        */ {OPEN, W4_CONN},
    /* INT_CLOSE       */ {OPEN_FAILURE, IDLE},
    /* INT_DATA        */ {IGNORE, W4_CONN},
    /* INT_CTRL_DATA   */ {IGNORE, W4_CONN},
    /* INT_HANDSK      */ {IGNORE, W4_CONN},
    /* SDP_CMPL        */ {SDP_CMPL, W4_CONN},
    /* API_WRITE_DEV   */ {WRITE_DEV, W4_CONN},
    /* API_GET_DSCP    */ {IGNORE, W4_CONN},
    /* API_MAINT_DEV   */ {MAINT_DEV, IDLE},
    /* OPEN_CMPL       */ {OPEN_CMPL, CONN},
    /* GATT_CLOSE      */ {LE_OPEN_FAIL, IDLE},
    /* GATT_OPEN       */ {GATT_OPEN, W4_CONN},
    /* START_ENC       */ {START_SEC, W4_SEC},
    /* ENC_CMPL        */ {IGNORE, W4_CONN},
    /* READ_CHAR       */ {W4_READ_CHAR, W4_CONN},
    /* WRITE_CHAR      */ {W4_WRITE_CHAR, W4_CONN},
    /* READ_DESCR      */ {W4_READ_DESCR, W4_CONN},
    /* WRITE_DESCR     */ {WRITE_DESCR, W4_CONN},
    /* SCPP_UPDATE     */ {IGNORE, W4_CONN},
};

constexpr tROW kConn[BTA_HH_NUM_SM_EVTS] = {
    /* API_OPEN        */ {IGNORE, CONN},
    /* API_CLOSE       */ {API_DISC, CONN},
    /* INT_OPEN        */ {OPEN, CONN},
    /* INT_CLOSE       */ {CLOSE, IDLE},
    /* INT_DATA        */ {DATA, CONN},
    /* INT_CTRL_DATA   */ {CTRL_DAT, CONN},
    /* INT_HANDSK      */ {HANDSK, CONN},
    /* SDP_CMPL        */ {IGNORE, CONN},
    /* API_WRITE_DEV   */ {WRITE_DEV, CONN},
    /* API_GET_DSCP    */ {GET_DSCP, CONN},
    /* API_MAINT_DEV   */ {MAINT_DEV, CONN},
    /* OPEN_CMPL       */ {IGNORE, CONN},
    /* GATT_CLOSE      */ {GATT_CLOSE, IDLE},
    /* GATT_OPEN       */ {IGNORE, CONN},
    /* START_ENC       */ {IGNORE, CONN},
    /* ENC_CMPL        */ {IGNORE, CONN},
    /* READ_CHAR       */ {READ_CHAR, CONN},
    /* WRITE_CHAR      */ {WRITE_CHAR, CONN},
    /* READ_DESCR      */ {READ_DESCR, CONN},
    /* WRITE_DESCR     */ {WRITE_DESCR, CONN},
    /* SCPP_UPDATE     */ {SCPP_UPDATE, CONN},
};

constexpr tROW kW4Sec[BTA_HH_NUM_SM_EVTS] = {
    /* API_OPEN        */ {IGNORE, W4_SEC},
    /* API_CLOSE       */ {API_DISC, W4_SEC},
    /* INT_OPEN        */ {IGNORE, W4_SEC},
    /* INT_CLOSE       */ {OPEN_FAILURE, IDLE},
    /* INT_DATA        */ {IGNORE, W4_SEC},
    /* INT_CTRL_DATA   */ {IGNORE, W4_SEC},
    /* INT_HANDSK      */ {IGNORE, W4_SEC},
    /* SDP_CMPL        */ {IGNORE, W4_SEC},
    /* API_WRITE_DEV   */ {IGNORE, W4_SEC},
    /* API_GET_DSCP    */ {IGNORE, W4_SEC},
    /* API_MAINT_DEV   */ {MAINT_DEV, W4_SEC},
    /* OPEN_CMPL       */ {IGNORE, W4_SEC},
    /* GATT_CLOSE      */ {LE_OPEN_FAIL, IDLE},
    /* GATT_OPEN       */ {IGNORE, W4_SEC},
    /* START_ENC       */ {IGNORE, W4_SEC},
    /* ENC_CMPL        */ {SEC_CMPL, W4_CONN},
    /* READ_CHAR       */ {IGNORE, W4_SEC},
    /* WRITE_CHAR      */ {IGNORE, W4_SEC},
    /* READ_DESCR      */ {IGNORE, W4_SEC},
    /* WRITE_DESCR     */ {IGNORE, W4_SEC},
    /* SCPP_UPDATE     */ {IGNORE, W4_SEC},
};

// Indexed by state; BTA_HH_NULL_ST has no table.
constexpr const tROW* kStateTables[] = {nullptr, kIdle, kW4Conn, kConn, kW4Sec};

const char* const kEventNames[] = {
    "BTA_HH_API_OPEN_EVT",        "BTA_HH_API_CLOSE_EVT",           "BTA_HH_INT_OPEN_EVT",
    "BTA_HH_INT_CLOSE_EVT",       "BTA_HH_INT_DATA_EVT",            "BTA_HH_INT_CTRL_DATA",
    "BTA_HH_INT_HANDSK_EVT",      "BTA_HH_SDP_CMPL_EVT",            "BTA_HH_API_WRITE_DEV_EVT",
    "BTA_HH_API_GET_DSCP_EVT",    "BTA_HH_API_MAINT_DEV_EVT",       "BTA_HH_OPEN_CMPL_EVT",
    "BTA_HH_GATT_CLOSE_EVT",      "BTA_HH_GATT_OPEN_EVT",           "BTA_HH_START_ENC_EVT",
    "BTA_HH_ENC_CMPL_EVT",        "BTA_HH_GATT_READ_CHAR_CMPL_EVT", "BTA_HH_GATT_WRITE_CHAR_CMPL_EVT",
    "BTA_HH_GATT_READ_DESCR_CMPL_EVT", "BTA_HH_GATT_WRITE_DESCR_CMPL_EVT", "BTA_HH_API_SCPP_UPDATE_EVT",
    "BTA_HH_API_ENABLE_EVT",      "BTA_HH_API_DISABLE_EVT",
};
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == BTA_HH_API_DISABLE_EVT - BTA_HH_API_OPEN_EVT + 1);

void call_back(UINT8 event, tBTA_HH* p_data) {
  if (bta_hh_cb.p_cback != nullptr) bta_hh_cb.p_cback(event, p_data);
}

// Answers an event that found no device block.
void answer_without_block(UINT16 event, tBTA_HH_DATA* p_data) {
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  const UINT8 handle = static_cast<UINT8>(p_data->hdr.layer_specific);
  switch (event) {
    case BTA_HH_API_OPEN_EVT:
      bdaddr_copy(cback_data.conn.bda, p_data->api_conn.bd_addr);
      cback_data.conn.status = BTA_HH_ERR_DB_FULL;
      cback_data.conn.handle = BTA_HH_INVALID_HANDLE;
      call_back(BTA_HH_OPEN_EVT, &cback_data);
      break;
    case BTA_HH_API_CLOSE_EVT:
      cback_data.dev_status.status = BTA_HH_ERR_HDL;
      cback_data.dev_status.handle = handle;
      call_back(BTA_HH_CLOSE_EVT, &cback_data);
      break;
    case BTA_HH_API_WRITE_DEV_EVT: {
      const tBTA_HH_CMD_DATA& cmd = p_data->api_sndcmd;
      if (cmd.p_data != nullptr) GKI_freebuf(cmd.p_data);
      if (cmd.t_type >= HID_TRANS_GET_REPORT && cmd.t_type <= HID_TRANS_SET_IDLE) {
        cback_data.hs_data.status = BTA_HH_ERR_HDL;
        cback_data.hs_data.handle = handle;
        call_back(cmd.t_type, &cback_data);  // the transaction types 4-9 are their events' codes
      } else if (cmd.t_type == HID_TRANS_CONTROL && cmd.param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) {
        cback_data.dev_status.status = BTA_HH_ERR_HDL;
        cback_data.dev_status.handle = 0;
        call_back(BTA_HH_VC_UNPLUG_EVT, &cback_data);
      }
      break;
    }
    case BTA_HH_API_MAINT_DEV_EVT:
      if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_SUB_EVT) {
        bdaddr_copy(cback_data.dev_info.bda, p_data->api_maintdev.bda);
        cback_data.dev_info.status = BTA_HH_ERR_DB_FULL;
        cback_data.dev_info.handle = BTA_HH_INVALID_HANDLE;
        call_back(BTA_HH_ADD_DEV_EVT, &cback_data);
      } else {
        cback_data.dev_info.status = BTA_HH_ERR_HDL;
        cback_data.dev_info.handle = handle;
        call_back(BTA_HH_RMV_DEV_EVT, &cback_data);
      }
      break;
    case BTA_HH_INT_DATA_EVT:
    case BTA_HH_INT_CTRL_DATA:
      // A report for a device no block holds any more is dropped, not lost.
      if (p_data->hid_cback.p_data != nullptr) GKI_freebuf(p_data->hid_cback.p_data);
      APPL_TRACE_ERROR("wrong device handle: [%d]", handle);
      break;
    default:
      APPL_TRACE_ERROR("wrong device handle: [%d]", handle);
      break;
  }
}

}  // namespace

const char* bta_hh_evt_code(UINT16 evt_code) {
  if (evt_code < BTA_HH_API_OPEN_EVT || evt_code > BTA_HH_API_DISABLE_EVT) return "unknown HID Host event code";
  return kEventNames[evt_code - BTA_HH_API_OPEN_EVT];
}

const char* bta_hh_state_code(UINT8 state) {
  switch (state) {
    case BTA_HH_NULL_ST: return "BTA_HH_NULL_ST";
    case BTA_HH_IDLE_ST: return "BTA_HH_IDLE_ST";
    case BTA_HH_W4_CONN_ST: return "BTA_HH_W4_CONN_ST";
    case BTA_HH_CONN_ST: return "BTA_HH_CONN_ST";
    case BTA_HH_W4_SEC: return "BTA_HH_W4_SEC";
    default: return "unknown HID Host state";
  }
}

UINT8 bta_hh_dev_handle_to_cb_idx(UINT8 dev_handle) {
  if (dev_handle < 0x10) return dev_handle < BTA_HH_MAX_KNOWN ? bta_hh_cb.cb_index[dev_handle] : BTA_HH_IDX_INVALID;
  // LE handles are (block + 1) x 16: every one of the eleven blocks stays addressable.
  const UINT8 slot = static_cast<UINT8>((dev_handle >> 4) - 1);
  if ((dev_handle & 0x0F) != 0 || slot >= BTA_HH_MAX_DEVICE) return BTA_HH_IDX_INVALID;
  return bta_hh_cb.le_cb_index[slot];
}

void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data) {
  if (p_cb == nullptr) {
    answer_without_block(event, p_data);
    return;
  }
  const UINT8 in_state = p_cb->state;
  const UINT16 idx = static_cast<UINT16>(event - BTA_HH_API_OPEN_EVT);
  if (in_state == BTA_HH_NULL_ST || in_state > BTA_HH_W4_SEC || idx >= BTA_HH_NUM_SM_EVTS) {
    APPL_TRACE_ERROR("bta_hh_sm_execute: no row for state %d event 0x%04x", in_state, event);
    return;
  }
  APPL_TRACE_EVENT("bta_hh_sm_execute: State 0x%02x [%s], Event [%s]", in_state, bta_hh_state_code(in_state),
                   bta_hh_evt_code(event));
  const tROW& row = kStateTables[in_state][idx];
  p_cb->state = row.next;
  if (row.action != IGNORE) {
    kActions[row.action](p_cb, p_data);
  } else if (event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA) {
    if (p_data->hid_cback.p_data != nullptr) GKI_freebuf(p_data->hid_cback.p_data);
  } else if (event == BTA_HH_API_WRITE_DEV_EVT) {
    // A report for a device that is not connected goes nowhere: its buffer is the module's.
    if (p_data->api_sndcmd.p_data != nullptr) GKI_freebuf(p_data->api_sndcmd.p_data);
  }
  // A block that goes idle while its search still runs (a disable closed its open, the device
  // closed or was removed) lets go of the search: its end reports to no block, so the block is
  // free at once and nothing the search finds is written into it after another device took it.
  if (p_cb == bta_hh_cb.p_cur && p_cb->state == BTA_HH_IDLE_ST) bta_hh_cb.p_cur = nullptr;
  if (in_state != p_cb->state)
    APPL_TRACE_DEBUG("HH State Change: [%s] -> [%s] after Event [%s]", bta_hh_state_code(in_state),
                     bta_hh_state_code(p_cb->state), bta_hh_evt_code(event));
}

BOOLEAN bta_hh_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_HH_DATA*>(p_msg);
  switch (p_msg->event) {
    case BTA_HH_API_ENABLE_EVT:
      bta_hh_api_enable(p_data);
      return TRUE;
    case BTA_HH_API_DISABLE_EVT:
      bta_hh_api_disable();
      return TRUE;
    default:
      break;
  }
  if (bta_hh_cb.p_cback == nullptr) {
    APPL_TRACE_ERROR("HH not enabled. event: %04x(%s) ignored", p_msg->event, bta_hh_evt_code(p_msg->event));
    // What a transaction or the core's callback carried is the module's to free.
    if (p_msg->event == BTA_HH_API_WRITE_DEV_EVT && p_data->api_sndcmd.p_data != nullptr)
      GKI_freebuf(p_data->api_sndcmd.p_data);
    if ((p_msg->event == BTA_HH_INT_DATA_EVT || p_msg->event == BTA_HH_INT_CTRL_DATA) &&
        p_data->hid_cback.p_data != nullptr)
      GKI_freebuf(p_data->hid_cback.p_data);
    return TRUE;
  }
  UINT8 index = BTA_HH_IDX_INVALID;
  if (p_msg->event == BTA_HH_API_OPEN_EVT) {
    index = bta_hh_find_cb(p_data->api_conn.bd_addr);
  } else if (p_msg->event == BTA_HH_INT_OPEN_EVT) {
    index = bta_hh_find_cb(p_data->hid_cback.addr);
  } else if (p_msg->event == BTA_HH_API_MAINT_DEV_EVT && p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_SUB_EVT) {
    index = bta_hh_find_cb(p_data->api_maintdev.bda);
  } else {
    index = bta_hh_dev_handle_to_cb_idx(static_cast<UINT8>(p_msg->layer_specific));
  }
  tBTA_HH_DEV_CB* p_cb = index < BTA_HH_MAX_DEVICE ? &bta_hh_cb.kdev[index] : nullptr;
  APPL_TRACE_DEBUG("bta_hh_hdl_event: %d handle = %d dev_cb[%d] ", p_msg->event, p_msg->layer_specific, index);
  bta_hh_sm_execute(p_cb, p_msg->event, p_data);
  return TRUE;
}
