// The BTA GATT client's actions: registration, connections, commands and their completions,
// notifications and indications, Service Changed, disable. BTU task.
#include <cstring>

#include "bta/gatt/bta_gattc_int.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT16 kGattUuidPriService = 0x1801;   // the GATT service
constexpr UINT16 kGattUuidSrvcChanged = 0x2A05;  // its Service Changed characteristic
// This descriptor's value is a list of 16-bit attribute handles rather than application data,
// which is why bta_gattc_read_cmpl decodes it instead of passing the bytes on.
constexpr UINT16 kGattUuidCharAggFormat = 0x2905;

void bta_gattc_conn_cback(tGATT_IF gatt_if, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                          UINT8 transport);
void bta_gattc_cmpl_cback(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data);
void bta_gattc_cong_cback(UINT16 conn_id, BOOLEAN congested);

// The BR/EDR link's reports to the connection-event hub.
void HubBusyIdle(const tBTA_GATTC_CLCB* p_clcb) {
  if (p_clcb->transport != BTA_GATT_TRANSPORT_BR_EDR) return;
  // Busy and idle are sent as a pair, so the hub sees one moment of activity and the link is not
  // left marked busy, whatever becomes of the operation.
  bta_sys_notify_busy(BTA_ID_GATTC, BTA_GATTC_HUB_APP_ID, p_clcb->bda);
  bta_sys_notify_idle(BTA_ID_GATTC, BTA_GATTC_HUB_APP_ID, p_clcb->bda);
}

// Delivers an event to the block's application. Both the registration and its callback may be
// missing, and then the event is dropped. The callback runs synchronously, so it may call back
// into BTA before this returns.
void SendCback(tBTA_GATTC_CLCB* p_clcb, UINT8 event, tBTA_GATTC* p_data) {
  if (p_clcb->p_rcb != nullptr && p_clcb->p_rcb->p_cback != nullptr) (*p_clcb->p_rcb->p_cback)(event, p_data);
}

// A command that could not be started completes at once.
void CompleteAtOnce(tBTA_GATTC_CLCB* p_clcb, UINT8 op, tBTA_GATT_STATUS status) {
  // The completion is built on the stack and run through the state machine directly, not posted.
  // It carries no result (p_cmpl stays null), so the completion functions take the ids from the
  // held command. That command has normally been freed by the time this returns, so callers must
  // not touch their message afterwards.
  tBTA_GATTC_OP_CMPL cmpl;
  std::memset(&cmpl, 0, sizeof(cmpl));
  cmpl.hdr.event = BTA_GATTC_OP_CMPL_EVT;
  cmpl.hdr.layer_specific = p_clcb->bta_conn_id;
  cmpl.op_code = op;
  cmpl.status = status;
  bta_gattc_sm_execute(p_clcb, BTA_GATTC_OP_CMPL_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&cmpl));
}

// The connection message of a link that is already up, carrying only its conn_id.
void RunConnEvent(tBTA_GATTC_CLCB* p_clcb, UINT16 conn_id) {
  // Only conn_id is filled in, because bta_gattc_conn looks up the address and transport from it.
  // The message lives on the stack, which works because the state machine runs it before
  // returning.
  tBTA_GATTC_INT_CONN msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_GATTC_INT_CONN_EVT;
  msg.hdr.layer_specific = conn_id;
  bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CONN_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
}

// Starts a background open. The device is recorded for the application first, and GATT is asked
// only if that worked: a refused record is reported as BTA_GATT_NO_RESOURCES, a refused connect as
// BTA_GATT_FAIL. Success is not reported here; the open event comes from bta_gattc_conn once a
// link exists.
void bta_gattc_init_bk_conn(const tBTA_GATTC_API_OPEN* p_data, tBTA_GATTC_RCB* p_clreg) {
  tBTA_GATT_STATUS status = BTA_GATT_NO_RESOURCES;
  if (bta_gattc_mark_bg_conn(p_data->client_if, p_data->remote_bda, TRUE, FALSE)) {
    if (!GATT_Connect(p_data->client_if, p_data->remote_bda, FALSE, p_data->transport)) {
      APPL_TRACE_ERROR("bta_gattc_init_bk_conn failed");
      status = BTA_GATT_FAIL;
    } else {
      status = BTA_GATT_OK;
      UINT16 conn_id;
      // If the link is already up, the connection step is run at once for this application instead
      // of waiting for a connection report. Without a free block the step is skipped, and status
      // stays BTA_GATT_OK.
      if (GATT_GetConnIdIfConnected(p_data->client_if, p_data->remote_bda, &conn_id, p_data->transport)) {
        tBTA_GATTC_CLCB* p_clcb =
            bta_gattc_find_alloc_clcb(p_data->client_if, p_data->remote_bda, BTA_GATT_TRANSPORT_LE);
        if (p_clcb != nullptr) {
          p_clcb->bta_conn_id = conn_id;
          RunConnEvent(p_clcb, conn_id);
        }
      }
    }
  }
  // A failed background open reports LE whatever was asked: background connections are LE only.
  if (status != BTA_GATT_OK)
    bta_gattc_send_open_cback(p_clreg, status, p_data->remote_bda, BTA_GATT_INVALID_CONN_ID, BTA_GATT_TRANSPORT_LE, 0);
}

// Withdraws a background open. GATT is asked to cancel only if the application's record could be
// removed, and the result is success only when both steps worked. The answer goes straight to the
// registration's callback, since a background open need not have a connection block.
void bta_gattc_cancel_bk_conn(const tBTA_GATTC_API_OPEN* p_data) {
  tBTA_GATT_STATUS status = BTA_GATT_FAIL;
  if (bta_gattc_mark_bg_conn(p_data->client_if, p_data->remote_bda, FALSE, FALSE)) {
    if (GATT_CancelConnect(p_data->client_if, p_data->remote_bda, FALSE)) {
      status = BTA_GATT_OK;
    } else {
      APPL_TRACE_ERROR("bta_gattc_cancel_bk_conn failed");
    }
  }
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(p_data->client_if);
  if (p_clreg != nullptr && p_clreg->p_cback != nullptr) {
    tBTA_GATTC cb_data;
    std::memset(&cb_data, 0, sizeof(cb_data));
    cb_data.status = status;
    (*p_clreg->p_cback)(BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
  }
}

void SendCancelOpen(tBTA_GATTC_CLCB* p_clcb, tBTA_GATT_STATUS status) {
  // Only the status is filled in; the cancel event does not tell the application which device it
  // concerns.
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.status = status;
  SendCback(p_clcb, BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
}

// Opens a link that is already up for an application.
void bta_gattc_init_clcb_conn(UINT8 cif, const BD_ADDR remote_bda) {
  // Used when an application starts listening while the peer is already connected. It allocates a
  // block, gives it the existing conn_id and then runs a direct LE open through the state machine,
  // as if the application had asked for it. If the link is gone or no block is free, it only logs
  // and the application hears nothing.
  UINT16 conn_id;
  if (!GATT_GetConnIdIfConnected(cif, remote_bda, &conn_id, BTA_GATT_TRANSPORT_LE)) {
    APPL_TRACE_ERROR("bta_gattc_init_clcb_conn ERROR: not a connected device");
    return;
  }
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_clcb_alloc(cif, remote_bda, BTA_GATT_TRANSPORT_LE);
  if (p_clcb == nullptr) {
    APPL_TRACE_ERROR("No resources");
    return;
  }
  p_clcb->bta_conn_id = conn_id;
  tBTA_GATTC_API_OPEN msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_GATTC_API_OPEN_EVT;
  msg.hdr.layer_specific = conn_id;
  msg.client_if = cif;
  msg.is_direct = TRUE;
  msg.transport = BTA_GATT_TRANSPORT_LE;
  bdaddr_copy(msg.remote_bda, remote_bda);
  bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_OPEN_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
}

// Opens every tracked connection for an application that has begun to listen for all devices.
// Devices for which it already has an LE block are skipped, so that none is opened twice.
void bta_gattc_listen_all(UINT8 cif) {
  for (const tBTA_GATTC_CONN& c : bta_gattc_cb.conn_track) {
    if (c.in_use && bta_gattc_find_clcb_by_cif(cif, c.remote_bda, BTA_GATT_TRANSPORT_LE) == nullptr)
      bta_gattc_init_clcb_conn(cif, c.remote_bda);
  }
}

// ----- Completions ----------------------------------------------------------------------------------

void bta_gattc_read_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_OP_CMPL* p_data) {
  // Turns a read completion into the application's event and ends the held command. Ids come from
  // the handle in the result when it maps to the cache, otherwise from the request. The value is
  // passed by pointer into the completion message or this stack frame, so the application must
  // copy what it wants to keep before its callback returns.
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  tBTA_GATT_READ_VAL read_value;
  std::memset(&read_value, 0, sizeof(read_value));
  cb_data.read.status = p_data->status;
  UINT8 event = BTA_GATTC_READ_CHAR_EVT;
  // A busy answer or a command that never started arrives without a result, so the value is looked
  // at only when there is one and the status is good.
  const bool has_value = p_data->p_cmpl != nullptr && p_data->status == BTA_GATT_OK;
  if (p_clcb->p_q_cmd->hdr.event == BTA_GATTC_API_READ_MULTI_EVT) {
    // Reported as a read of the list's first id with the combined value of every handle.
    const tBTA_GATTC_API_READ_MULTI& q = p_clcb->p_q_cmd->api_read_multi;
    // The count is checked again because a list that bta_gattc_read_multi refused as empty or too
    // long also completes through here. In that case the ids stay zero and only the status and
    // conn_id are meaningful.
    if (q.num_attr >= 1 && q.num_attr <= BTA_GATTC_MULTI_MAX) {
      const tBTA_GATTC_ATTR_ID& first = q.p_id_list[0];
      cb_data.read.srvc_id = first.id.char_id.srvc_id;
      cb_data.read.char_id = first.id.char_id.char_id;
      if (first.id_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR) cb_data.read.descr_type = first.id.descr_id;
    }
    if (has_value) {
      read_value.unformat.len = p_data->p_cmpl->att_value.len;
      read_value.unformat.p_value = p_data->p_cmpl->att_value.value;
      cb_data.read.p_value = &read_value;
    }
  } else {
    const tBTA_GATTC_API_READ& q = p_clcb->p_q_cmd->api_read;
    if (q.p_descr_type != nullptr) event = BTA_GATTC_READ_DESCR_EVT;
    bool mapped = false;
    if (has_value) {
      const tGATT_ATTR_VALUE& v = p_data->p_cmpl->att_value;
      // The mapping can fail although the read succeeded, when the handle is not in the server's
      // cache. The status then becomes BTA_GATT_ERROR and no value is delivered, since it could
      // not be attributed to a characteristic.
      if (!bta_gattc_handle2id(p_clcb->p_srcb, v.handle, &cb_data.read.srvc_id, &cb_data.read.char_id,
                               &cb_data.read.descr_type)) {
        cb_data.read.status = BTA_GATT_ERROR;
        APPL_TRACE_ERROR("can not map to GATT ID. handle = 0x%04x", v.handle);
      } else {
        mapped = true;
        if (cb_data.read.descr_type.uuid.len == BTA_UUID_LEN_16 &&
            cb_data.read.descr_type.uuid.uu.uuid16 == kGattUuidCharAggFormat) {
          // Each 2-byte handle of the value names a presentation-format descriptor.
          tBTA_GATT_CHAR_PRES_LIST& list = read_value.aggre_value;
          // The value is read as little-endian pairs, and a trailing odd byte is ignored. With a
          // length of 5, offsets 0 and 2 are read and byte 4 is not; the bytes 12 00 (hex) give
          // handle 0x0012. The loop also ends when the list holds BTA_GATTC_MULTI_DESCR_MAX
          // entries, which keeps it inside the array.
          for (UINT16 off = 0; off + 2 <= v.len && list.num_pres_fmt < BTA_GATTC_MULTI_DESCR_MAX; off += 2) {
            const UINT16 handle = static_cast<UINT16>(v.value[off] | (v.value[off + 1] << 8));
            tBTA_GATTC_CHAR_DESCR_ID& d = list.pre_format[list.num_pres_fmt];
            // A handle that does not map ends the list with an error status. num_pres_fmt is
            // raised only after a successful mapping, so it counts just the complete entries.
            if (!bta_gattc_handle2id(p_clcb->p_srcb, handle, &d.char_id.srvc_id, &d.char_id.char_id, &d.descr_id)) {
              cb_data.read.status = BTA_GATT_ERROR;
              APPL_TRACE_ERROR("can not map to GATT ID. handle = 0x%04x", handle);
              break;
            }
            ++list.num_pres_fmt;
          }
        } else {
          read_value.unformat.len = v.len;
          read_value.unformat.p_value = p_data->p_cmpl->att_value.value;
        }
        cb_data.read.p_value = &read_value;
      }
    }
    // Falls back to the ids of the request. The descriptor is cleared first because a failed
    // mapping may have written part of the record, and a plain characteristic read must report
    // none.
    if (!mapped) {
      cb_data.read.srvc_id = q.srvc_id;
      cb_data.read.char_id = q.char_id;
      std::memset(&cb_data.read.descr_type, 0, sizeof(cb_data.read.descr_type));
      if (q.p_descr_type != nullptr) cb_data.read.descr_type = q.descr_type;
    }
  }
  cb_data.read.conn_id = p_clcb->bta_conn_id;
  // The request q refers to is freed here, so ids and event must have been taken from it before.
  // Clearing p_q_cmd before the callback lets the application issue its next command from inside
  // it without that command finding this one still pending.
  GKI_freebuf(p_clcb->p_q_cmd);
  p_clcb->p_q_cmd = nullptr;
  SendCback(p_clcb, event, &cb_data);
}

// Reports a finished write, prepared write or descriptor write. As with reads, the ids come from
// the returned handle if it maps and otherwise from the request, so a write that never reached the
// peer still names its target.
void bta_gattc_write_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_OP_CMPL* p_data) {
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  const auto& q = p_clcb->p_q_cmd->api_write;
  cb_data.write.status = p_data->status;
  bool mapped = false;
  if (p_data->p_cmpl != nullptr) {
    mapped = bta_gattc_handle2id(p_clcb->p_srcb, p_data->p_cmpl->att_value.handle, &cb_data.write.srvc_id,
                                 &cb_data.write.char_id, &cb_data.write.descr_type) != FALSE;
  }
  if (!mapped) {
    // A failed mapping may leave some ids filled in, so the whole record is zeroed and rebuilt,
    // status included.
    std::memset(&cb_data.write, 0, sizeof(cb_data.write));
    cb_data.write.status = p_data->status;
    cb_data.write.srvc_id = q.srvc_id;
    cb_data.write.char_id = q.char_id;
    if (q.p_descr_type != nullptr) cb_data.write.descr_type = q.descr_type;
  }
  UINT8 event;
  // The prepare check comes first: a prepared write to a descriptor is reported as a prepared
  // write, not as a descriptor write. The choice reads the held command and so has to be made
  // before that is freed.
  if (q.write_type == BTA_GATTC_TYPE_WRITE_PREPARE) {
    event = BTA_GATTC_PREP_WRITE_EVT;
  } else if (q.p_descr_type != nullptr) {
    event = BTA_GATTC_WRITE_DESCR_EVT;
  } else {
    event = BTA_GATTC_WRITE_CHAR_EVT;
  }
  GKI_freebuf(p_clcb->p_q_cmd);
  p_clcb->p_q_cmd = nullptr;
  cb_data.write.conn_id = p_clcb->bta_conn_id;
  SendCback(p_clcb, event, &cb_data);
}

void bta_gattc_exec_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_OP_CMPL* p_data) {
  GKI_freebuf(p_clcb->p_q_cmd);
  p_clcb->p_q_cmd = nullptr;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.exec_cmpl.conn_id = p_clcb->bta_conn_id;
  cb_data.exec_cmpl.status = p_data->status;
  SendCback(p_clcb, BTA_GATTC_EXEC_EVT, &cb_data);
}

void bta_gattc_cfg_mtu_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_OP_CMPL* p_data) {
  GKI_freebuf(p_clcb->p_q_cmd);
  p_clcb->p_q_cmd = nullptr;
  // The server's MTU changes only on success. After a failure the event carries the value that was
  // in force before, together with the failed status. The MTU is kept per server, so connections
  // that share the record see the same one.
  if (p_data->p_cmpl != nullptr && p_data->status == BTA_GATT_OK) p_clcb->p_srcb->mtu = p_data->p_cmpl->mtu;
  p_clcb->status = p_data->status;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.cfg_mtu.conn_id = p_clcb->bta_conn_id;
  cb_data.cfg_mtu.status = p_data->status;
  cb_data.cfg_mtu.mtu = p_clcb->p_srcb->mtu;
  SendCback(p_clcb, BTA_GATTC_CFG_MTU_EVT, &cb_data);
}

const char* OpName(UINT8 op) {
  // Indexed by operation code, so the order must follow the GATTC_OPTYPE values. Codes past the
  // end are answered with the name at index 0.
  static const char* const kNames[] = {"Unknown", "Discovery", "Read", "Write", "Exec", "Config", "Notification",
                                       "Indication"};
  return op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[op] : "Unknown";
}

// ----- Notifications, indications, Service Changed --------------------------------------------------

bool bta_gattc_process_srvc_chg_ind(UINT16 conn_id, tBTA_GATTC_RCB* p_clrcb, tBTA_GATTC_SERV* p_srcb,
                                    tBTA_GATTC_CLCB* p_clcb, const tBTA_GATTC_NOTIFY* p_notify, UINT16 handle) {
  // Handles a Service Changed value and returns true if it was one, false to let the caller go on
  // with an ordinary notification. Both the service and the characteristic must match as 16-bit
  // UUIDs. Each registered application is called through here in turn, and the last one triggers
  // the confirmation and the new discovery.
  const tBTA_GATTC_CHAR_ID& id = p_notify->char_id;
  if (!(id.srvc_id.id.uuid.len == BTA_UUID_LEN_16 && id.srvc_id.id.uuid.uu.uuid16 == kGattUuidPriService &&
        id.char_id.uuid.len == BTA_UUID_LEN_16 && id.char_id.uuid.uu.uuid16 == kGattUuidSrvcChanged))
    return false;
  // Marks the cached handles as out of date. If no discovery can be started below, bta_gattc_conn
  // finds the mark on a later connection and starts one then.
  p_srcb->srvc_hdl_chg = TRUE;
  APPL_TRACE_DEBUG("bta_gattc_process_srvc_chg_ind: clear notification conn=%d", conn_id);
  // Registrations are tied to the old handles, so they are dropped and applications must register
  // again after the new discovery.
  bta_gattc_clear_notif_registration(conn_id);
  // Confirmed once every registered application has seen it.
  const UINT8 seen_before = p_srcb->update_count++;
  // update_count is raised on each call and its earlier value compared. With three registered
  // applications the earlier values are 0, 1 and 2, and only the third call confirms and
  // rediscovers.
  if (seen_before == bta_gattc_num_reg_app() - 1) {
    // Discovery needs a block to run on, preferably one with no command pending. If the search
    // finds none, the original block is kept even if busy; if there was no block at all, discovery
    // is left to the next connection.
    if (p_clcb == nullptr || p_clcb->p_q_cmd != nullptr) {
      for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) {
        if (c.in_use && c.p_srcb == p_srcb && c.p_q_cmd == nullptr) {
          p_clcb = &c;
          break;
        }
      }
    }
    GATTC_SendHandleValueConfirm(conn_id, handle);
    if (p_clcb != nullptr) {
      BT_HDR msg;
      std::memset(&msg, 0, sizeof(msg));
      msg.event = BTA_GATTC_INT_DISCOVER_EVT;
      msg.layer_specific = p_clcb->bta_conn_id;
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
    }
  }
  // The application is told on every call, not just the last, and after the discovery step, so a
  // discovery may already be running when it hears of the change.
  if (p_clrcb->p_cback != nullptr) {
    tBTA_GATTC cb_data;
    std::memset(&cb_data, 0, sizeof(cb_data));
    bdaddr_copy(cb_data.remote_bda, p_srcb->server_bda);
    (*p_clrcb->p_cback)(BTA_GATTC_SRVC_CHG_EVT, &cb_data);
  }
  return true;
}

void bta_gattc_proc_other_indication(tBTA_GATTC_CLCB* p_clcb, UINT8 op, tGATT_CL_RESULT* p_data,
                                     tBTA_GATTC* p_notify) {
  APPL_TRACE_DEBUG(
      "bta_gattc_proc_other_indication check                        p_data->att_value.handle=%d p_data->handle=%d",
      p_data->att_value.handle, p_data->handle);
  APPL_TRACE_DEBUG("is_notify");
  p_notify->notify.is_notify = op == GATTC_OPTYPE_INDICATION ? FALSE : TRUE;
  // The value is cut to the size of the event's buffer, and the copy below uses the cut length. An
  // application receiving exactly BTA_GATT_MAX_ATTR_LEN bytes cannot tell whether more were sent.
  p_notify->notify.len = p_data->att_value.len > BTA_GATT_MAX_ATTR_LEN ? BTA_GATT_MAX_ATTR_LEN : p_data->att_value.len;
  std::memcpy(p_notify->notify.value, p_data->att_value.value, p_notify->notify.len);
  p_notify->notify.conn_id = p_clcb->bta_conn_id;
  SendCback(p_clcb, BTA_GATTC_NOTIF_EVT, p_notify);
}

// Routes a notification or indication to the application that owns conn_id. The handle must map to
// the server's cache; Service Changed is taken out next, and other values go on only if the
// application registered for them. An indication that is dropped for an unknown handle or lack of
// interest is confirmed here, because the peer may not send another until it is. One that is
// delivered is left for the application to confirm through bta_gattc_confirm.
void bta_gattc_process_indicate(UINT16 conn_id, UINT8 op, tGATT_CL_RESULT* p_data) {
  const UINT16 handle = p_data->att_value.handle;
  tGATT_IF gatt_if;
  BD_ADDR remote_bda;
  UINT8 transport;
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("indication/notif for unknown app");
    return;
  }
  tBTA_GATTC_RCB* p_clrcb = bta_gattc_cl_get_regcb(gatt_if);
  if (p_clrcb == nullptr) {
    APPL_TRACE_ERROR("indication/notif for unregistered app");
    return;
  }
  tBTA_GATTC_SERV* p_srcb = bta_gattc_find_srcb(remote_bda);
  if (p_srcb == nullptr) {
    APPL_TRACE_ERROR("indication/notif for unknown device, ignore");
    return;
  }
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  tBTA_GATTC notify;
  std::memset(&notify, 0, sizeof(notify));
  bdaddr_copy(notify.notify.bda, remote_bda);
  if (!bta_gattc_handle2id(p_srcb, handle, &notify.notify.char_id.srvc_id, &notify.notify.char_id.char_id,
                           &notify.notify.descr_type)) {
    APPL_TRACE_ERROR("Indi/Notif for Unknown handle[0x%04x], can not find in local cache.", handle);
    if (op == GATTC_OPTYPE_INDICATION) {
      APPL_TRACE_DEBUG("unknown handle but still ack now");
      GATTC_SendHandleValueConfirm(conn_id, handle);
    }
    return;
  }
  // This comes before the registration check, so Service Changed is acted on even if the
  // application never registered for it.
  if (bta_gattc_process_srvc_chg_ind(conn_id, p_clrcb, p_srcb, p_clcb, &notify.notify, handle)) return;
  if (!bta_gattc_check_notif_registry(p_clrcb, p_srcb, &notify.notify)) {
    if (op == GATTC_OPTYPE_INDICATION) {
      APPL_TRACE_DEBUG("no one interested, ack now");
      GATTC_SendHandleValueConfirm(conn_id, handle);
    }
    return;
  }
  // Values are handled directly in GATT's callback while connection reports go through the
  // mailbox, so a value can arrive before this application's connection message has been
  // processed.
  if (p_clcb == nullptr) {
    // The application first hears of the link, then of the value.
    p_clcb = bta_gattc_clcb_alloc(gatt_if, remote_bda, transport);
    if (p_clcb == nullptr) {
      APPL_TRACE_ERROR("No resources");
      return;
    }
    // The block is completed by hand because the connection event is run with a null message,
    // which makes bta_gattc_conn skip its lookup and use what the block already holds.
    p_clcb->bta_conn_id = conn_id;
    p_clcb->transport = transport;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CONN_EVT, nullptr);
  }
  bta_gattc_proc_other_indication(p_clcb, op, p_data, &notify);
}

// ----- GATT callbacks -------------------------------------------------------------------------------

void bta_gattc_conn_cback(tGATT_IF gatt_if, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                          UINT8 transport) {
  APPL_TRACE_DEBUG("bta_gattc_conn_cback: cif = %d connected = %d conn_id = %d reaosn = 0x%04x", gatt_if, connected,
                   conn_id, reason);
  // GATT's report is turned into a message so that it is handled in order with the application's
  // commands. If no buffer can be had, the report is lost. The message has one layout for both
  // events, and the reason matters to bta_gattc_close when the link goes down.
  auto* p = static_cast<tBTA_GATTC_INT_CONN*>(GKI_getbuf(sizeof(tBTA_GATTC_INT_CONN)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = connected ? BTA_GATTC_INT_CONN_EVT : BTA_GATTC_INT_DISCONN_EVT;
  p->hdr.layer_specific = conn_id;
  p->client_if = gatt_if;
  p->role = L2CA_GetBleConnRole(bda);
  p->reason = reason;
  p->transport = transport;
  bdaddr_copy(p->remote_bda, bda);
  bta_sys_post_msg(p);
}

void bta_gattc_cmpl_cback(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
  APPL_TRACE_DEBUG("bta_gattc_cmpl_cback: conn_id = %d op = %d status = %d", conn_id, op, status);
  // Notifications and indications answer no command, so they bypass the mailbox and the
  // pending-command checks. One without data is ignored.
  if (op == GATTC_OPTYPE_NOTIFICATION || op == GATTC_OPTYPE_INDICATION) {
    if (p_data != nullptr) bta_gattc_process_indicate(conn_id, op, p_data);
    return;
  }
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) {
    APPL_TRACE_ERROR("bta_gattc_cmpl_cback unknown conn_id =  %d, ignore data", conn_id);
    return;
  }
  HubBusyIdle(p_clcb);
  // The result is copied into the same buffer, right behind the completion record, and p_cmpl
  // points at it. One allocation therefore carries both and one free releases both. Without a
  // result only the record is allocated and p_cmpl stays null, which the completion functions test
  // for.
  const UINT16 len = static_cast<UINT16>(sizeof(tBTA_GATTC_OP_CMPL) + (p_data != nullptr ? sizeof(tGATT_CL_RESULT) : 0));
  auto* p = static_cast<tBTA_GATTC_OP_CMPL*>(GKI_getbuf(len));
  if (p == nullptr) return;
  std::memset(p, 0, len);
  p->hdr.event = BTA_GATTC_OP_CMPL_EVT;
  p->hdr.layer_specific = conn_id;
  p->status = status;
  p->op_code = op;
  if (p_data != nullptr) {
    p->p_cmpl = reinterpret_cast<tGATT_CL_RESULT*>(p + 1);
    std::memcpy(p->p_cmpl, p_data, sizeof(tGATT_CL_RESULT));
  }
  bta_sys_post_msg(p);
}

void bta_gattc_cong_cback(UINT16 conn_id, BOOLEAN congested) {
  // Congestion is passed to the application directly, without a message or a change of state. A
  // connection without a block or callback is skipped silently.
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr || p_clcb->p_rcb == nullptr || p_clcb->p_rcb->p_cback == nullptr) return;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.congest.conn_id = conn_id;
  cb_data.congest.congested = congested;
  (*p_clcb->p_rcb->p_cback)(BTA_GATTC_CONGEST_EVT, &cb_data);
}

}  // namespace

// A command made while another is pending on the connection is answered at once with GATT_BUSY,
// through its own operation's completion event and ids; the pending command is left as it is.
// The completion frees the message, so it is marked as kept for the system manager.
void bta_gattc_busy_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  // The refused command takes the pending one's place for a moment, because the completion
  // functions read their ids from p_q_cmd and free what it points at. With no result in the
  // completion, they fall back to the refused command's own ids.
  tBTA_GATTC_DATA* const p_pending = p_clcb->p_q_cmd;
  p_clcb->p_q_cmd = p_data;
  p_clcb->flags |= BTA_GATTC_CLCB_KEEP_MSG;
  tBTA_GATTC_OP_CMPL cmpl;
  std::memset(&cmpl, 0, sizeof(cmpl));
  cmpl.status = BTA_GATT_BUSY;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  switch (p_data->hdr.event) {
    case BTA_GATTC_API_READ_EVT:
    case BTA_GATTC_API_READ_MULTI_EVT:
      cmpl.op_code = GATTC_OPTYPE_READ;
      bta_gattc_read_cmpl(p_clcb, &cmpl);
      break;
    case BTA_GATTC_API_WRITE_EVT:
      cmpl.op_code = GATTC_OPTYPE_WRITE;
      bta_gattc_write_cmpl(p_clcb, &cmpl);
      break;
    case BTA_GATTC_API_EXEC_EVT:
      cmpl.op_code = GATTC_OPTYPE_EXE_WRITE;
      bta_gattc_exec_cmpl(p_clcb, &cmpl);
      break;
    case BTA_GATTC_API_CFG_MTU_EVT:  // the connection's own status and MTU stay as they are
      GKI_freebuf(p_data);
      p_clcb->p_q_cmd = nullptr;
      cb_data.cfg_mtu.conn_id = p_clcb->bta_conn_id;
      cb_data.cfg_mtu.status = BTA_GATT_BUSY;
      cb_data.cfg_mtu.mtu = p_clcb->p_srcb != nullptr ? p_clcb->p_srcb->mtu : 0;
      SendCback(p_clcb, BTA_GATTC_CFG_MTU_EVT, &cb_data);
      break;
    case BTA_GATTC_API_SEARCH_EVT:
      GKI_freebuf(p_data);
      p_clcb->p_q_cmd = nullptr;
      cb_data.search_cmpl.conn_id = p_clcb->bta_conn_id;
      cb_data.search_cmpl.status = BTA_GATT_BUSY;
      SendCback(p_clcb, BTA_GATTC_SEARCH_CMPL_EVT, &cb_data);
      break;
    default:  // not a command that is held; the system manager frees it
      // The message was not freed here, so the mark is taken back; leaving it would keep the
      // buffer from being released.
      p_clcb->flags &= static_cast<UINT8>(~BTA_GATTC_CLCB_KEEP_MSG);
      break;
  }
  // Must come after the callbacks above: the real pending command has to be back in place when its
  // own completion arrives.
  p_clcb->p_q_cmd = p_pending;
}

// The entries are matched by position, so their order must follow tGATT_APP_CBACKS. The null entry
// leaves that callback unset.
const tGATT_APP_CBACKS bta_gattc_cl_cback = {
    bta_gattc_conn_cback, bta_gattc_cmpl_cback, bta_gattc_disc_res_cback, bta_gattc_disc_cmpl_cback,
    nullptr,              bta_gattc_cong_cback,
};

// ----- Registration and disable ---------------------------------------------------------------------

void bta_gattc_register(tBTA_GATTC_DATA* p_data) {
  // Registers an application in the first free slot and reports the result through the callback
  // given in the request, on failure too. The module is enabled on first use. The result starts as
  // BTA_GATT_NO_RESOURCES, which is what stays if every slot is taken.
  APPL_TRACE_DEBUG("bta_gattc_register state %d", bta_gattc_cb.state);
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  tBTA_GATT_STATUS status = BTA_GATT_NO_RESOURCES;
  if (bta_gattc_cb.state == BTA_GATTC_STATE_DISABLED) bta_gattc_enable();
  for (tBTA_GATTC_RCB& r : bta_gattc_cb.cl_rcb) {
    if (r.in_use) continue;
    const UINT8 client_if = GATT_Register(&p_data->api_reg.app_uuid, &bta_gattc_cl_cback);
    if (client_if == 0) {
      APPL_TRACE_ERROR("Register with GATT stack failed.");
      status = BTA_GATT_FAIL;
      // A refusal by GATT does not end the search: the next free slot is tried, and the failure is
      // reported only if none succeeds.
      continue;
    }
    r.in_use = TRUE;
    r.p_cback = p_data->api_reg.p_cback;
    r.client_if = client_if;
    r.app_uuid = p_data->api_reg.app_uuid;
    // Starting the interface is posted rather than done here, so the application gets its
    // registration event and client_if before GATT is told to start reporting to it.
    auto* p_buf = static_cast<tBTA_GATTC_INT_START_IF*>(GKI_getbuf(sizeof(tBTA_GATTC_INT_START_IF)));
    if (p_buf != nullptr) {
      std::memset(p_buf, 0, sizeof(*p_buf));
      p_buf->hdr.event = BTA_GATTC_INT_START_IF_EVT;
      p_buf->client_if = client_if;
      bta_sys_post_msg(p_buf);
      status = BTA_GATT_OK;
      cb_data.reg_oper.client_if = client_if;
    } else {
      // Without the start message the interface would never start, so the GATT registration and
      // the slot are both undone.
      GATT_Deregister(client_if);
      std::memset(&r, 0, sizeof(r));
      status = BTA_GATT_NO_RESOURCES;
    }
    break;
  }
  cb_data.reg_oper.status = status;
  if (p_data->api_reg.p_cback != nullptr) (*p_data->api_reg.p_cback)(BTA_GATTC_REG_EVT, &cb_data);
}

void bta_gattc_start_if(tBTA_GATTC_DATA* p_msg) {
  // The application may have deregistered while the start message was waiting, so the interface is
  // looked up again.
  if (bta_gattc_cl_get_regcb(p_msg->int_start_if.client_if) != nullptr) {
    GATT_StartIf(p_msg->int_start_if.client_if);
  } else {
    APPL_TRACE_ERROR("Unable to start app.: Unknown interface =%d", p_msg->int_start_if.client_if);
  }
}

void bta_gattc_deregister_cmpl(tBTA_GATTC_RCB* p_clreg) {
  // Interface and callback are saved because the slot is cleared before the application is told. A
  // callback that registers again can therefore find this slot free, and the count below no longer
  // includes it.
  const UINT8 client_if = p_clreg->client_if;
  tBTA_GATTC_CBACK* p_cback = p_clreg->p_cback;
  GATT_Deregister(client_if);
  std::memset(p_clreg, 0, sizeof(*p_clreg));
  if (p_cback != nullptr) {
    tBTA_GATTC cb_data;
    std::memset(&cb_data, 0, sizeof(cb_data));
    cb_data.reg_oper.client_if = client_if;
    cb_data.reg_oper.status = BTA_GATT_OK;
    (*p_cback)(BTA_GATTC_DEREG_EVT, &cb_data);
  }
  // While the module is being disabled, the last application to go completes the change of state.
  // Outside a disable the module stays enabled with no applications.
  if (bta_gattc_num_reg_app() == 0 && bta_gattc_cb.state == BTA_GATTC_STATE_DISABLING)
    bta_gattc_cb.state = BTA_GATTC_STATE_DISABLED;
}

// Ends a registration in two steps: the application's background and listening records are
// withdrawn first, then its connections are closed. Without connections it completes at once;
// otherwise the close of the last block completes it.
void bta_gattc_deregister(tBTA_GATTC_RCB* p_clreg) {
  if (p_clreg == nullptr) {
    APPL_TRACE_ERROR("bta_gattc_deregister Deregister Failed, unknown client cif");
    return;
  }
  // Each application owns one bit in the tracking masks, counted from client_if 1: client_if 3
  // gives 1 << 2, or 0x4. This needs a client_if of 1 to 32.
  const UINT32 bit = 1u << (p_clreg->client_if - 1);
  for (tBTA_GATTC_BG_TCK& t : bta_gattc_cb.bg_track) {
    if (!t.in_use) continue;
    // The address and the listening bit are copied before the records are changed, because
    // bta_gattc_mark_bg_conn works on the same table and the entry may no longer hold them
    // afterwards.
    BD_ADDR bda;
    bdaddr_copy(bda, t.remote_bda);
    const bool adv = (t.cif_adv_mask & bit) != 0;
    if (t.cif_mask & bit) {
      bta_gattc_mark_bg_conn(p_clreg->client_if, bda, FALSE, FALSE);
      if (!GATT_CancelConnect(p_clreg->client_if, bda, FALSE))
        APPL_TRACE_WARNING("bta_gattc_deregister: GATT_CancelConnect(Failed)");
    }
    if (adv) bta_gattc_mark_bg_conn(p_clreg->client_if, bda, FALSE, TRUE);
  }
  if (p_clreg->num_clcb == 0) {
    bta_gattc_deregister_cmpl(p_clreg);
    return;
  }
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) {
    if (!c.in_use || c.p_rcb != p_clreg) continue;
    // Set before the close, since bta_gattc_close looks at it once the block is released to decide
    // whether to finish the deregistration. A bare header is enough as the message: for an API
    // close, only the event and conn_id are read.
    p_clreg->dereg_pending = TRUE;
    BT_HDR msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.event = BTA_GATTC_API_CLOSE_EVT;
    msg.layer_specific = c.bta_conn_id;
    bta_gattc_close(&c, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
    if (!p_clreg->in_use) break;  // the last block's close completed the deregistration
  }
}

void bta_gattc_disable(void) {
  APPL_TRACE_DEBUG("bta_gattc_disable");
  if (bta_gattc_cb.state != BTA_GATTC_STATE_ENABLED) {
    APPL_TRACE_ERROR("not enabled or disable in pogress");
    return;
  }
  // The state is set before the applications are removed, so that the last deregistration
  // recognises the disable. If registrations remain after the loop, the function returns and
  // leaves the caches alone.
  bta_gattc_cb.state = BTA_GATTC_STATE_DISABLING;
  for (tBTA_GATTC_RCB& r : bta_gattc_cb.cl_rcb)
    if (r.in_use) bta_gattc_deregister(&r);
  if (bta_gattc_cb.state == BTA_GATTC_STATE_DISABLING && bta_gattc_num_reg_app() > 0) return;
  // Every cache goes with the module.
  for (tBTA_GATTC_SERV& s : bta_gattc_cb.known_server) bta_gattc_free_cache(&s);
  // The buffers have to be released before the control block is zeroed, as the pointers to them
  // are lost with it.
  if (bta_gattc_cb.p_sdp_db != nullptr) GKI_freebuf(bta_gattc_cb.p_sdp_db);
  std::memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
  bta_gattc_cb.state = BTA_GATTC_STATE_DISABLED;
}

// ----- Open, cancel, listen -------------------------------------------------------------------------

void bta_gattc_process_api_open(tBTA_GATTC_DATA* p_msg) {
  const tBTA_GATTC_API_OPEN& m = p_msg->api_conn;
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(m.client_if);
  if (p_clreg == nullptr) {
    APPL_TRACE_ERROR("bta_gattc_process_api_open Failed, unknown client_if: %d", m.client_if);
    return;
  }
  // Background opens take their own path and never enter the state machine from here. Direct ones
  // need a connection block, found or newly allocated, and the lack of one is reported to the
  // application as a failed open.
  if (!m.is_direct) {
    bta_gattc_init_bk_conn(&m, p_clreg);
    return;
  }
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_alloc_clcb(m.client_if, m.remote_bda, m.transport);
  if (p_clcb != nullptr) {
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_OPEN_EVT, p_msg);
  } else {
    APPL_TRACE_ERROR("No resources to open a new connection.");
    bta_gattc_send_open_cback(p_clreg, BTA_GATT_NO_RESOURCES, m.remote_bda, BTA_GATT_INVALID_CONN_ID, m.transport, 0);
  }
}

void bta_gattc_process_api_open_cancel(tBTA_GATTC_DATA* p_msg) {
  const tBTA_GATTC_API_OPEN& m = p_msg->api_conn;
  // Mirrors the open: a background request only withdraws the record and the GATT request, while a
  // direct one goes through the block's state machine. With no LE block for the device there is
  // nothing to cancel, and the application is told it failed.
  if (!m.is_direct) {
    bta_gattc_cancel_bk_conn(&m);
    return;
  }
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_cif(m.client_if, m.remote_bda, BTA_GATT_TRANSPORT_LE);
  if (p_clcb != nullptr) {
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_API_CANCEL_OPEN_EVT, p_msg);
    return;
  }
  APPL_TRACE_ERROR("No such connection need to be cancelled");
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(m.client_if);
  if (p_clreg != nullptr && p_clreg->p_cback != nullptr) {
    tBTA_GATTC cb_data;
    std::memset(&cb_data, 0, sizeof(cb_data));
    cb_data.status = BTA_GATT_FAIL;
    (*p_clreg->p_cback)(BTA_GATTC_CANCEL_OPEN_EVT, &cb_data);
  }
}

void bta_gattc_listen(tBTA_GATTC_DATA* p_msg) {
  const tBTA_GATTC_API_LISTEN& m = p_msg->api_listen;
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(m.client_if);
  if (p_clreg == nullptr) {
    APPL_TRACE_ERROR("bta_gattc_listen failed, unknown client_if: %d", m.client_if);
    return;
  }
  // The listening record is changed before GATT is asked. A null address stands for all devices
  // here and in the steps below.
  if (!bta_gattc_mark_bg_conn(m.client_if, m.p_remote_bda, m.start, TRUE)) return;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  if (!GATT_Listen(m.client_if, m.start, m.p_remote_bda)) {
    APPL_TRACE_ERROR("Listen failure");
    cb_data.status = BTA_GATT_FAIL;
    if (p_clreg->p_cback != nullptr) (*p_clreg->p_cback)(BTA_GATTC_LISTEN_EVT, &cb_data);
    return;
  }
  cb_data.status = BTA_GATT_OK;
  if (p_clreg->p_cback != nullptr) (*p_clreg->p_cback)(BTA_GATTC_LISTEN_EVT, &cb_data);
  // Stopping ends with the report. Starting goes on to links that already exist, because they will
  // bring no new connection report: all tracked ones for a null address, otherwise the named
  // device if we are the peripheral and the application has no block for it yet.
  if (!m.start) return;
  if (m.p_remote_bda == nullptr) {
    APPL_TRACE_ERROR("Listen For All now");
    bta_gattc_listen_all(m.client_if);
  } else if (L2CA_GetBleConnRole(m.p_remote_bda) == BTA_GATTC_ROLE_PERIPHERAL &&
             bta_gattc_find_clcb_by_cif(m.client_if, m.p_remote_bda, BTA_GATT_TRANSPORT_LE) == nullptr) {
    bta_gattc_init_clcb_conn(m.client_if, m.p_remote_bda);
  }
}

// ----- Actions of the state machine -----------------------------------------------------------------

void bta_gattc_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  const tBTA_GATTC_API_OPEN& m = p_data->api_conn;
  // A refusal is turned into an event, so that bta_gattc_open_fail reports it and frees the block;
  // p_clcb must not be used after that.
  if (!GATT_Connect(m.client_if, m.remote_bda, TRUE, m.transport)) {
    APPL_TRACE_ERROR("Connection open failure");
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_OPEN_FAIL_EVT, p_data);
    return;
  }
  UINT16 conn_id;
  // With the link already up, the connection step runs at once. Otherwise the open stays pending
  // until bta_gattc_conn_cback posts the connection.
  if (GATT_GetConnIdIfConnected(m.client_if, m.remote_bda, &conn_id, m.transport)) {
    p_clcb->bta_conn_id = conn_id;
    RunConnEvent(p_clcb, conn_id);
  }
}

void bta_gattc_open_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  // The report reads the block's address, conn_id and transport, so it has to come before the
  // block is released.
  bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_FAIL, p_clcb->bda, p_clcb->bta_conn_id, p_clcb->transport, 0);
  bta_gattc_clcb_dealloc(p_clcb);
}

void bta_gattc_open_error(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  APPL_TRACE_ERROR("Connection already opened. wrong state");
  // Despite the log's wording the application gets success and the existing conn_id: asking again
  // for an open connection is not a failure.
  bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_OK, p_clcb->bda, p_clcb->bta_conn_id, p_clcb->transport, 0);
}

void bta_gattc_cancel_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  // Success goes on as an event, which leads to the report and the release of the block. A refusal
  // is only reported, and the block stays because the open may still complete.
  if (GATT_CancelConnect(p_clcb->p_rcb->client_if, p_clcb->bda, TRUE)) {
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_CANCEL_OPEN_OK_EVT, p_data);
  } else {
    SendCancelOpen(p_clcb, BTA_GATT_FAIL);
  }
}

void bta_gattc_cancel_open_ok(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  SendCancelOpen(p_clcb, BTA_GATT_OK);
  bta_gattc_clcb_dealloc(p_clcb);
}

void bta_gattc_cancel_open_error(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) { SendCancelOpen(p_clcb, BTA_GATT_FAIL); }

// Completes a connection for one application: it records the link, decides whether the server's
// services must be loaded or discovered, and sends the open event. A null message means that the
// caller has already filled in the block.
void bta_gattc_conn(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_gattc_conn server cache state=%d", p_clcb->p_srcb->state);
  if (p_data != nullptr) {
    APPL_TRACE_DEBUG("bta_gattc_conn conn_id=%d", p_data->hdr.layer_specific);
    p_clcb->bta_conn_id = p_data->hdr.layer_specific;
    tGATT_IF gatt_if;
    if (!GATT_GetConnectionInfor(p_data->hdr.layer_specific, &gatt_if, p_clcb->bda, &p_clcb->transport)) {
      APPL_TRACE_WARNING("bta_gattc_conn GATT_GetConnectionInfor(failed)");
      return;
    }
  }
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  p_srcb->connected = TRUE;
  // A new server starts at the LE default; an MTU that was negotiated earlier, perhaps by another
  // application on the same link, is kept.
  if (p_srcb->mtu == 0) p_srcb->mtu = GATT_DEF_BLE_MTU_SIZE;
  if (p_srcb->p_srvc_cache != nullptr) {
    // The server record is shared, so another connection may already be loading or discovering.
    // This one then only waits in the discovery state. If the server is idle, discovery is
    // repeated only when its handles were marked as changed.
    if (p_srcb->state != BTA_GATTC_SERV_IDLE) {
      p_clcb->state = BTA_GATTC_DISCOVER_ST;
    } else if (p_srcb->srvc_hdl_chg) {
      // The mark is cleared before discovery starts, so a further Service Changed arriving
      // meanwhile sets it again and is not lost.
      p_srcb->srvc_hdl_chg = FALSE;
      BT_HDR msg;
      std::memset(&msg, 0, sizeof(msg));
      msg.event = BTA_GATTC_INT_DISCOVER_EVT;
      msg.layer_specific = p_clcb->bta_conn_id;
      bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
    }
  } else if (p_srcb->state != BTA_GATTC_SERV_IDLE) {
    p_clcb->state = BTA_GATTC_DISCOVER_ST;
  } else {
    // Nothing is cached and nobody is working on it, so this connection takes the job. The server
    // state is set before the event runs, and connections that come later see it as busy and wait.
    p_srcb->state = BTA_GATTC_SERV_LOAD;
    BT_HDR msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.event = BTA_GATTC_START_CACHE_EVT;
    msg.layer_specific = p_clcb->bta_conn_id;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_START_CACHE_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
  }
  // The block is checked again because the events run above may have released it. The flag keeps
  // the open event to one per block, even if this step runs twice, for example after a value that
  // arrived ahead of the connection message.
  if (p_clcb->p_rcb != nullptr && p_clcb->in_use && !(p_clcb->flags & BTA_GATTC_CLCB_OPEN_SENT)) {
    if (p_clcb->transport == BTA_GATT_TRANSPORT_BR_EDR)
      bta_sys_notify_conn_open(BTA_ID_GATTC, BTA_GATTC_HUB_APP_ID, p_clcb->bda);
    bta_gattc_send_open_cback(p_clcb->p_rcb, BTA_GATT_OK, p_clcb->bda, p_clcb->bta_conn_id, p_clcb->transport,
                              p_srcb->mtu);
    p_clcb->flags |= BTA_GATTC_CLCB_OPEN_SENT;
  }
}

// Closes a connection for either cause: the application's request or a lost link. It also finishes
// a deregistration that was waiting for this block.
void bta_gattc_close(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_gattc_close conn_id=%d", p_clcb->bta_conn_id);
  tBTA_GATTC_RCB* p_clreg = p_clcb->p_rcb;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  // The report is filled in before the block is released, because nothing may be read from the
  // block after that.
  cb_data.close.client_if = p_clreg != nullptr ? p_clreg->client_if : 0;
  cb_data.close.conn_id = p_clcb->bta_conn_id;
  cb_data.close.status = p_clcb->status;
  bdaddr_copy(cb_data.close.remote_bda, p_clcb->bda);
  const bool api_close = p_data->hdr.event == BTA_GATTC_API_CLOSE_EVT;
  // Only a disconnection message carries a reason. An API close may be a bare header, as in
  // bta_gattc_deregister, so int_conn must not be read for it.
  cb_data.close.reason = api_close ? BTA_GATT_CONN_LOCAL_HOST : p_data->int_conn.reason;
  if (p_clcb->transport == BTA_GATT_TRANSPORT_BR_EDR)
    bta_sys_notify_conn_close(BTA_ID_GATTC, BTA_GATTC_HUB_APP_ID, p_clcb->bda);
  bta_gattc_clcb_dealloc(p_clcb);
  // GATT is told only when our side closes; otherwise the link is already down. Its answer
  // replaces the status, and conn_id is taken from the message because the block has been
  // released.
  if (api_close) cb_data.close.status = GATT_Disconnect(p_data->hdr.layer_specific);
  if (p_clreg != nullptr && p_clreg->p_cback != nullptr) (*p_clreg->p_cback)(BTA_GATTC_CLOSE_EVT, &cb_data);
  // The registration is checked again after the callback, which may itself have deregistered the
  // application. num_clcb is zero only when this was its last connection.
  if (p_clreg != nullptr && p_clreg->in_use && p_clreg->num_clcb == 0 && p_clreg->dereg_pending)
    bta_gattc_deregister_cmpl(p_clreg);
}

void bta_gattc_close_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (p_clcb->p_rcb == nullptr || p_clcb->p_rcb->p_cback == nullptr) return;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  // Answers a close that cannot be carried out in the present state. conn_id is the one the caller
  // used, so the application can match the answer to its request. The block is kept.
  cb_data.close.conn_id = p_data->hdr.layer_specific;
  bdaddr_copy(cb_data.close.remote_bda, p_clcb->bda);
  cb_data.close.client_if = p_clcb->p_rcb->client_if;
  cb_data.close.status = BTA_GATT_FAIL;
  cb_data.close.reason = BTA_GATT_CONN_NONE;
  (*p_clcb->p_rcb->p_cback)(BTA_GATTC_CLOSE_EVT, &cb_data);
}

// Holds the command without starting it, for states in which it cannot run yet.
void bta_gattc_q_cmd(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) { bta_gattc_enqueue(p_clcb, p_data); }

void bta_gattc_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA*) {
  if (p_clcb->status == BTA_GATT_OK) APPL_TRACE_ERROR("operation not supported at current state [%d]", p_clcb->state);
}

void bta_gattc_read(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  // The command must be held before GATT is called, since its completion is matched against
  // p_q_cmd. The same pattern opens each command below: if the command was not taken, nothing may
  // be started for it.
  if (!bta_gattc_enqueue(p_clcb, p_data)) return;
  const tBTA_GATTC_API_READ& m = p_data->api_read;
  tBTA_GATT_STATUS status;
  const UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &m.srvc_id, &m.char_id, m.p_descr_type);
  // Handle 0 means that the ids are not in the server's cache. The read then completes as failed
  // without reaching GATT.
  if (handle != 0) {
    tGATT_READ_PARAM read_param;
    std::memset(&read_param, 0, sizeof(read_param));
    read_param.by_handle.handle = handle;
    read_param.by_handle.auth_req = m.auth_req;
    status = GATTC_Read(p_clcb->bta_conn_id, GATT_READ_BY_HANDLE, &read_param);
  } else {
    status = BTA_GATT_FAIL;
  }
  if (status != BTA_GATT_OK) CompleteAtOnce(p_clcb, GATTC_OPTYPE_READ, status);
}

void bta_gattc_write(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data)) return;
  const tBTA_GATTC_API_WRITE& m = p_data->api_write;
  tBTA_GATT_STATUS status;
  const UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &m.srvc_id, &m.char_id, m.p_descr_type);
  // Checked before the copy, because the value goes into a fixed array. A longer value completes
  // at once as an illegal parameter.
  if (m.len > GATT_MAX_ATTR_LEN) {
    status = BTA_GATT_ILLEGAL_PARAMETER;  // does not fit GATT's value record
  } else if (handle != 0) {
    // One record serves every write, which relies on these actions running on a single task. It is
    // cleared each time so that nothing is left over from the previous write.
    static tGATT_ATTR_VALUE attr;  // 600 bytes of value: kept off the task's stack
    std::memset(&attr, 0, sizeof(attr));
    attr.handle = handle;
    attr.offset = m.offset;
    attr.len = m.len;
    attr.auth_req = m.auth_req;
    if (m.len > 0) std::memcpy(attr.value, m.p_value, m.len);
    status = GATTC_Write(p_clcb->bta_conn_id, m.write_type, &attr);
  } else {
    status = BTA_GATT_FAIL;
  }
  if (status != BTA_GATT_OK) CompleteAtOnce(p_clcb, GATTC_OPTYPE_WRITE, status);
}

void bta_gattc_execute(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data)) return;
  const tBTA_GATT_STATUS status = GATTC_ExecuteWrite(p_clcb->bta_conn_id, p_data->api_exec.is_execute);
  if (status != BTA_GATT_OK) CompleteAtOnce(p_clcb, GATTC_OPTYPE_EXE_WRITE, status);
}

void bta_gattc_cfg_mtu(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data)) return;
  const tBTA_GATT_STATUS status = GATTC_ConfigureMTU(p_clcb->bta_conn_id, p_data->api_mtu.mtu);
  // BTA_GATT_CMD_STARTED also means that the exchange is under way and a completion will follow.
  // Completing it here would free the held command too early.
  if (status != BTA_GATT_OK && status != BTA_GATT_CMD_STARTED) CompleteAtOnce(p_clcb, GATTC_OPTYPE_CONFIG, status);
}

void bta_gattc_read_multi(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (!bta_gattc_enqueue(p_clcb, p_data)) return;
  const tBTA_GATTC_API_READ_MULTI& m = p_data->api_read_multi;
  tBTA_GATT_STATUS status = BTA_GATT_OK;
  tGATT_READ_PARAM read_param;
  std::memset(&read_param, 0, sizeof(read_param));
  if (m.num_attr == 0 || m.num_attr > BTA_GATTC_MULTI_MAX) {
    status = BTA_GATT_ILLEGAL_PARAMETER;
  } else {
    // All ids are resolved before anything is sent, and the first that fails ends the loop. An
    // unknown id type leaves handle at 0 and fails the same way, so one bad entry fails the whole
    // read.
    for (UINT8 i = 0; i < m.num_attr && status == BTA_GATT_OK; ++i) {
      const tBTA_GATTC_ATTR_ID& id = m.p_id_list[i];
      UINT16 handle = 0;
      if (id.id_type == BTA_GATTC_ATTR_TYPE_CHAR) {
        handle = bta_gattc_id2handle(p_clcb->p_srcb, &id.id.char_id.srvc_id, &id.id.char_id.char_id, nullptr);
      } else if (id.id_type == BTA_GATTC_ATTR_TYPE_CHAR_DESCR) {
        handle = bta_gattc_id2handle(p_clcb->p_srcb, &id.id.char_id.srvc_id, &id.id.char_id.char_id, &id.id.descr_id);
      } else {
        APPL_TRACE_ERROR("invalud ID type: %d", id.id_type);
      }
      if (handle == 0) status = BTA_GATT_FAIL;
      read_param.read_multiple.handles[i] = handle;
    }
    if (status == BTA_GATT_OK) {
      read_param.read_multiple.num_handles = m.num_attr;
      read_param.read_multiple.auth_req = m.auth_req;
      status = GATTC_Read(p_clcb->bta_conn_id, GATT_READ_MULTIPLE, &read_param);
    }
  }
  if (status != BTA_GATT_OK) CompleteAtOnce(p_clcb, GATTC_OPTYPE_READ, status);
}

// Confirms an indication by the characteristic's ids, not its handle. The ids must still map to
// the cache, or nothing is sent. The application gets no event for the outcome.
void bta_gattc_confirm(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  const tBTA_GATTC_API_CONFIRM& m = p_data->api_confirm;
  const UINT16 handle = bta_gattc_id2handle(p_clcb->p_srcb, &m.srvc_id, &m.char_id, nullptr);
  if (handle == 0) {
    APPL_TRACE_ERROR("Can not map service/char ID into valid handle");
    return;
  }
  if (GATTC_SendHandleValueConfirm(p_data->hdr.layer_specific, handle) != GATT_SUCCESS) {
    APPL_TRACE_ERROR("bta_gattc_confirm to handle [0x%04x] failed", handle);
  } else {
    HubBusyIdle(p_clcb);
  }
}

// Matches a completion to the held command, reports it and then starts a discovery that was
// waiting for it. Discovery completions do not belong here, and those that match no held command
// are dropped without freeing it.
void bta_gattc_op_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  tBTA_GATTC_OP_CMPL& m = p_data->op_cmpl;
  const UINT8 op = m.op_code;
  APPL_TRACE_DEBUG("bta_gattc_op_cmpl op = %d", op);
  if (op == GATTC_OPTYPE_NONE || op == GATTC_OPTYPE_DISCOVERY) return;
  if (op > GATTC_OPTYPE_CONFIG) {
    APPL_TRACE_ERROR("unexpected operation, ignored");
    return;
  }
  if (p_clcb->p_q_cmd == nullptr) {
    APPL_TRACE_ERROR("No pending command");
    return;
  }
  const UINT16 q_event = p_clcb->p_q_cmd->hdr.event;
  // This relies on the API events and the operation codes having the same order: a write, one
  // above GATTC_OPTYPE_READ, expects the event one above BTA_GATTC_API_READ_EVT. Adding a value in
  // the middle of either list breaks the match.
  const UINT16 expected = static_cast<UINT16>(BTA_GATTC_API_READ_EVT + op - GATTC_OPTYPE_READ);
  // A multiple read completes with the read op.
  const bool multi_read = op == GATTC_OPTYPE_READ && q_event == BTA_GATTC_API_READ_MULTI_EVT;
  if (q_event != expected && !multi_read) {
    const UINT8 q_op = q_event >= BTA_GATTC_API_READ_EVT && q_event <= BTA_GATTC_API_CFG_MTU_EVT
                           ? static_cast<UINT8>(q_event - BTA_GATTC_API_READ_EVT + GATTC_OPTYPE_READ)
                           : GATTC_OPTYPE_NONE;
    APPL_TRACE_ERROR("expect op:(%s :0x%04x), receive unexpected operation (%s).", OpName(q_op), q_event,
                     OpName(op));
    return;
  }
  if (p_clcb->auto_update == BTA_GATTC_DISC_WAITING && p_clcb->p_srcb->srvc_hdl_chg) {
    APPL_TRACE_DEBUG("Discard all responses when service change indication is received.");
    // The result was obtained with handles that may no longer mean the same attribute, so the
    // application sees a failure instead of a value credited to the wrong one.
    m.status = BTA_GATT_FAIL;
  }
  switch (op) {
    case GATTC_OPTYPE_READ: bta_gattc_read_cmpl(p_clcb, &m); break;
    case GATTC_OPTYPE_WRITE: bta_gattc_write_cmpl(p_clcb, &m); break;
    case GATTC_OPTYPE_EXE_WRITE: bta_gattc_exec_cmpl(p_clcb, &m); break;
    default: bta_gattc_cfg_mtu_cmpl(p_clcb, &m); break;
  }
  // The application's callback may have closed the connection, so the block is checked again.
  // Discovery had to wait for this command to end; auto_update is moved on first, so that the next
  // completion does not start it again.
  if (p_clcb->in_use && p_clcb->auto_update == BTA_GATTC_DISC_WAITING) {
    p_clcb->auto_update = BTA_GATTC_REQ_WAITING;
    BT_HDR msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.event = BTA_GATTC_INT_DISCOVER_EVT;
    msg.layer_specific = p_clcb->bta_conn_id;
    bta_gattc_sm_execute(p_clcb, BTA_GATTC_INT_DISCOVER_EVT, reinterpret_cast<tBTA_GATTC_DATA*>(&msg));
  }
}

void bta_gattc_ignore_op_cmpl(tBTA_GATTC_CLCB*, tBTA_GATTC_DATA* p_data) {
  // Only logs: the held command, if there is one, is neither reported nor freed.
  APPL_TRACE_DEBUG("bta_gattc_ignore_op_cmpl op = %d", p_data->op_cmpl.op_code);
}
