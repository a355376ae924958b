// AVRCP connections over AVCTP, the frames this layer builds itself (pass-through, UNIT INFO,
// SUBUNIT INFO, vendor-dependent), the sending of built metadata, group-navigation and browsing
// messages with one outstanding command per handle, its queue and its 2-second timer, and long
// responses sent in 512-byte frames.
#include <algorithm>
#include <cstring>

#include "stack/avrc/avrc_defs.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

// State shared by the whole layer, indexed by connection handle: ccb holds the user's callbacks,
// ccb_int the command queue, its timer and the pending flag, fcb the unsent rest of a long
// response, and rcb a response being collected. A handle must be below AVRC_NUM_CONN before it is
// used as an index.
tAVRC_CB avrc_cb;

namespace {

// The data starts offset bytes after the header, so a pointer taken from here goes stale once the
// offset changes and has to be taken again.
UINT8* data_of(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Big-endian, 24 bits: 0x001958 is written as 00 19 58. The top byte of company_id is dropped.
void put_company_id(UINT8* p, UINT32 company_id) {
  p[0] = static_cast<UINT8>(company_id >> 16);
  p[1] = static_cast<UINT8>(company_id >> 8);
  p[2] = static_cast<UINT8>(company_id);
}

// A fresh buffer for one of the layer's own frames, at data offset 15 on the control channel.
BT_HDR* new_frame(UINT8 pool_id) {
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(pool_id));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = AVRC_MSG_OFFSET;
  p_buf->len = 0;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  return p_buf;
}

// Frees what the handle's records still hold.
void release_records(UINT8 handle) {
  // Works on a handle with nothing to release too, so install_conn can call it before each use of
  // a handle.
  tAVRC_CMD_CB& cmd = avrc_cb.ccb_int[handle];
  // The timer goes first: left running, it would report a time-out for a command whose connection
  // is gone.
  btu_stop_timer(&cmd.tle);
  while (BT_HDR* p = static_cast<BT_HDR*>(GKI_dequeue(&cmd.cmd_q))) GKI_freebuf(p);
  cmd.flags = 0;
  avrc_end_frag(handle);
  tAVRC_RASM_CB& rasm = avrc_cb.rcb[handle];
  if (rasm.p_rmsg != nullptr) GKI_freebuf(rasm.p_rmsg);
  // Blanking the record after the free also clears p_rmsg, so a second call does not free the same
  // buffer again.
  rasm = tAVRC_RASM_CB{};
}

// Gives a handle a fresh start. What an earlier connection left is released first, because the
// assignments below overwrite the only pointers to it, and also the timer entry, which must be
// stopped by then. The blanked queue has to be initialised before a command can be queued.
void install_conn(UINT8 handle, const tAVRC_CONN_CB& conn) {
  release_records(handle);
  avrc_cb.ccb[handle] = conn;
  avrc_cb.ccb_int[handle] = tAVRC_CMD_CB{};
  GKI_init_queue(&avrc_cb.ccb_int[handle].cmd_q);
  avrc_cb.fcb[handle] = tAVRC_FRAG_CB{};
}

// Maps an AVCT event to the one reported to the user. The result matters for the outgoing connect
// alone: a failed one is reported as a close, so the user sees no open event for it. The browsing
// connect is reported as open even on failure, and its result tells the two apart.
UINT8 event_for(UINT8 avct_event, UINT16 result) {
  switch (avct_event) {
    case AVCT_CONNECT_CFM_EVT: return result == 0 ? AVRC_OPEN_IND_EVT : AVRC_CLOSE_IND_EVT;
    case AVCT_CONNECT_IND_EVT: return AVRC_OPEN_IND_EVT;
    case AVCT_DISCONNECT_CFM_EVT:
    case AVCT_DISCONNECT_IND_EVT: return AVRC_CLOSE_IND_EVT;
    case AVCT_CONG_IND_EVT: return AVRC_CONG_IND_EVT;
    case AVCT_UNCONG_IND_EVT: return AVRC_UNCONG_IND_EVT;
    case AVCT_BROWSE_CONN_CFM_EVT:
    case AVCT_BROWSE_CONN_IND_EVT: return AVRC_BROWSE_OPEN_IND_EVT;
    case AVCT_BROWSE_DISCONN_CFM_EVT:
    case AVCT_BROWSE_DISCONN_IND_EVT: return AVRC_BROWSE_CLOSE_IND_EVT;
    case AVCT_BROWSE_CONG_IND_EVT: return AVRC_BROWSE_CONG_IND_EVT;
    // The caller lets through events up to AVCT_BROWSE_UNCONG_IND_EVT, and the default answers as
    // that last one.
    default: return AVRC_BROWSE_UNCONG_IND_EVT;
  }
}

// AVCT's control callback for all connections of this layer: it finds the user's callback by
// handle, translates the event and passes it on.
void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr) {
  if (handle >= AVRC_NUM_CONN || event > AVCT_BROWSE_UNCONG_IND_EVT) return;
  // AVCT may report an event from inside AVCT_CreateConn, before AVRC_Open has got its handle
  // back. The record is then installed here from open_conn, so that the callback lookup below
  // finds the new user. Clearing the flag keeps AVRC_Open from installing it a second time and
  // wiping what the callback may have started.
  if (avrc_cb.opening) {
    avrc_cb.opening = FALSE;
    install_conn(handle, avrc_cb.open_conn);
  }
  AVRC_TRACE_DEBUG("avrc_ctrl_cback handle:%d event:%d result:%d", handle, event, result);
  tAVRC_CTRL_CBACK* p_cback = avrc_cb.ccb[handle].p_ctrl_cback;
  if (p_cback != nullptr) p_cback(handle, event_for(event, result), result, peer_addr);
  if (event == AVCT_DISCONNECT_CFM_EVT || event == AVCT_DISCONNECT_IND_EVT) {
    AVRC_TRACE_DEBUG("AVRC: Flushing command queue for handle=0x%02x", handle);
    // Nothing of the connection outlives it: queued commands, a response half sent or half
    // collected.
    release_records(handle);
  }
}

// Runs when a command got no response in time. Handle and label come back out of the parameter
// packed by avrc_start_cmd_timer; the message mask above them is not looked at.
void avrc_timer_owner(UINT16, tGKI_TIMER_LIST_ENT* p_tle) {
  const UINT8 handle = static_cast<UINT8>(p_tle->param & 0xFF);
  const UINT8 label = static_cast<UINT8>((p_tle->param >> 8) & 0xFF);
  if (handle >= AVRC_NUM_CONN) return;
  AVRC_TRACE_DEBUG("AVRC: command timeout (handle=0x%02x, label=0x%02x)", handle, label);
  tAVRC_CTRL_CBACK* p_cback = avrc_cb.ccb[handle].p_ctrl_cback;
  // The pending flag is still set during this call, so a vendor or pass-through command that the
  // user issues from it through AVRC_MsgReq or AVRC_PassCmd, group navigation aside, joins the
  // queue and is sent in its turn by the line below.
  if (p_cback != nullptr) p_cback(handle, AVRC_CMD_TIMEOUT_EVT, label, nullptr);
  avrc_send_next_vendor_cmd(handle);
}

void avrc_init_seam(void) { AVRC_Init(); }

// Cuts the first 512-byte frame off a long response and keeps the rest, headed as an end
// fragment; returns the first frame, or null (nothing kept) when no buffer could be had.
BT_HDR* avrc_prep_start_frag(UINT8 handle, BT_HDR* p_pkt) {
  tAVRC_FRAG_CB& fcb = avrc_cb.fcb[handle];
  // The first frame keeps the response's own offset, so the room it needs grows with that offset
  // and can exceed the standard fragment size.
  const UINT16 needed = static_cast<UINT16>(BT_HDR_SIZE + p_pkt->offset + AVRC_MAX_CTRL_DATA_LEN);
  BT_HDR* p_first = static_cast<BT_HDR*>(GKI_getbuf(std::max(AVRC_FRAG_BUF_SIZE, needed)));
  if (p_first == nullptr) return nullptr;
  p_first->event = p_pkt->event;
  p_first->layer_specific = p_pkt->layer_specific;
  p_first->offset = p_pkt->offset;
  p_first->len = AVRC_MAX_CTRL_DATA_LEN;
  UINT8* p = data_of(p_first);
  std::memcpy(p, data_of(p_pkt), AVRC_MAX_CTRL_DATA_LEN);
  // 512 bytes less the 10 of headers leave 502 parameter bytes for a full frame.
  constexpr UINT16 kParams = AVRC_MAX_CTRL_DATA_LEN - AVRC_MIN_META_CMD_LEN;
  p[7] = AVRC_PKT_START;
  p[8] = static_cast<UINT8>(kParams >> 8);
  p[9] = static_cast<UINT8>(kParams);

  // The PDU id is kept because the rest needs it in its own header, and data_of gives another
  // place once the offset has moved.
  fcb.frag_pdu = data_of(p_pkt)[6];
  fcb.frag_enabled = TRUE;
  fcb.p_fmsg = p_pkt;
  const UINT8 ctype = data_of(p_pkt)[0];
  // Moves on by 502 bytes, not 512: the new 10-byte header lands on bytes 502 to 511, which the
  // first frame already carries. A response of 1000 bytes has 990 of parameters; 502 go out first,
  // and the rest is 498 bytes long with 488 of them.
  p_pkt->offset = static_cast<UINT16>(p_pkt->offset + kParams);
  p_pkt->len = static_cast<UINT16>(p_pkt->len - kParams);
  p = data_of(p_pkt);
  p[0] = ctype;
  p[1] = AVRC_PANEL_SUBUNIT_BYTE;
  p[2] = AVRC_OP_VENDOR;
  put_company_id(p + 3, AVRC_CO_METADATA);
  p[6] = fcb.frag_pdu;
  p[7] = AVRC_PKT_END;
  const UINT16 rest = static_cast<UINT16>(p_pkt->len - AVRC_MIN_META_CMD_LEN);
  p[8] = static_cast<UINT8>(rest >> 8);
  p[9] = static_cast<UINT8>(rest);
  AVRC_TRACE_DEBUG("avrc_prep_end_frag");
  AVRC_TRACE_DEBUG("p_pkt len:%d/%d, next len:%d", p_first->len, kParams, p_pkt->len);
  return p_first;
}

// Sends a command at once and makes it the outstanding one. Flag and timer are set only when AVCT
// accepts it; after a refusal no response will come, and a flag left set would hold back later
// commands.
UINT16 send_cmd(UINT8 handle, UINT8 label, BT_HDR* p_pkt, UINT8 msg_mask) {
  const UINT16 status = AVCT_MsgReq(handle, label, AVCT_CMD, p_pkt);
  if (status == AVCT_SUCCESS) {
    avrc_cb.ccb_int[handle].flags |= AVRC_CB_FLAGS_RSP_PENDING;
    avrc_start_cmd_timer(handle, label, msg_mask);
  }
  return status;
}

// The queue has no field for the label, so it travels in the high byte of layer_specific, with the
// channel kept in the low byte. Label 5 gives 0x05 in the high byte; avrc_send_next_vendor_cmd
// takes it apart again.
void enqueue_cmd(UINT8 handle, UINT8 label, BT_HDR* p_pkt) {
  p_pkt->layer_specific = static_cast<UINT16>(label << 8 | (p_pkt->layer_specific & 0xFF));
  GKI_enqueue(&avrc_cb.ccb_int[handle].cmd_q, p_pkt);
}

bool cmd_outstanding(UINT8 handle) {
  // AVRC_PassCmd comes here with an unchecked handle. One out of range counts as having nothing
  // outstanding, and the array is not touched.
  return handle < AVRC_NUM_CONN && (avrc_cb.ccb_int[handle].flags & AVRC_CB_FLAGS_RSP_PENDING) != 0;
}

// Builds a pass-through frame for commands and responses alike. It copies pass_len bytes without
// checking the room, so pass_fits must have been asked first.
BT_HDR* build_pass(const tAVRC_MSG_PASS& msg) {
  BT_HDR* p_buf = new_frame(AVRC_CMD_POOL_ID);
  if (p_buf == nullptr) return nullptr;
  p_buf->event = AVRC_OP_PASS_THRU;
  UINT8* p = data_of(p_buf);
  p[0] = msg.hdr.ctype & 0x0F;
  p[1] = AVRC_PANEL_SUBUNIT_BYTE;
  p[2] = AVRC_OP_PASS_THRU;
  // The operation takes the low 7 bits and the state bit 7: play (0x44) goes out as 0x44 when
  // pressed and as 0xC4 when released.
  p[3] = static_cast<UINT8>((msg.op_id & AVRC_PASS_OP_ID_MASK) | (msg.state ? AVRC_PASS_STATE_MASK : 0));
  UINT8 data_len = 0;
  // Data goes with the vendor-unique operation alone; for the others, or with a null pointer, the
  // length byte is 0 whatever pass_len says.
  if ((msg.op_id & AVRC_PASS_OP_ID_MASK) == AVRC_ID_VENDOR && msg.p_pass_data != nullptr) data_len = msg.pass_len;
  p[4] = data_len;
  if (data_len != 0) std::memcpy(p + AVRC_PASS_THRU_HDR_SIZE, msg.p_pass_data, data_len);
  p_buf->len = static_cast<UINT16>(AVRC_PASS_THRU_HDR_SIZE + data_len);
  return p_buf;
}

// The data of a vendor-unique operation must fit the pool-1 buffer.
bool pass_fits(const tAVRC_MSG_PASS& msg) {
  // Ordinary operations fit whatever pass_len says, since build_pass leaves their data out.
  return (msg.op_id & AVRC_PASS_OP_ID_MASK) != AVRC_ID_VENDOR || msg.p_pass_data == nullptr ||
         msg.pass_len <= AVRC_MAX_PASS_DATA_LEN;
}

// Builds and sends a vendor-dependent frame in either direction. It goes straight to AVCT and
// touches neither the queue, the pending flag nor the timer.
UINT16 vendor_msg(UINT8 handle, UINT8 label, UINT8 cr, tAVRC_MSG_VENDOR* p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  // Checked before a buffer is taken, so a refusal has nothing to free. An empty message with a
  // null data pointer is allowed.
  if (p_msg->vendor_len > AVRC_MAX_VENDOR_DATA_LEN || (p_msg->vendor_len != 0 && p_msg->p_vendor_data == nullptr))
    return AVRC_BAD_PARAM;
  BT_HDR* p_buf = new_frame(AVRC_META_POOL_ID);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  UINT8* p = data_of(p_buf);
  p[0] = p_msg->hdr.ctype & 0x0F;
  // Type and id share the byte: the panel, type 9 with id 0, gives 0x48.
  p[1] = static_cast<UINT8>(p_msg->hdr.subunit_type << AVRC_SUBTYPE_SHIFT | (p_msg->hdr.subunit_id & AVRC_SUBID_MASK));
  p[2] = AVRC_OP_VENDOR;
  put_company_id(p + 3, p_msg->company_id);
  if (p_msg->vendor_len != 0) std::memcpy(p + AVRC_VENDOR_HDR_SIZE, p_msg->p_vendor_data, p_msg->vendor_len);
  p_buf->len = static_cast<UINT16>(AVRC_VENDOR_HDR_SIZE + p_msg->vendor_len);
  return AVCT_MsgReq(handle, label, cr, p_buf);
}

}  // namespace

// ----- Internal --------------------------------------------------------------------------------

void avrc_start_cmd_timer(UINT8 handle, UINT8 label, UINT8 msg_mask) {
  tGKI_TIMER_LIST_ENT& tle = avrc_cb.ccb_int[handle].tle;
  // The expiry handler gets nothing but this parameter, so it holds all that is needed to name the
  // command: mask 0x01, label 0x05 and handle 0x02 give 0x010502.
  tle.param = static_cast<uintptr_t>(static_cast<UINT32>(msg_mask) << 16 | static_cast<UINT32>(label) << 8 | handle);
  AVRC_TRACE_DEBUG("AVRC: starting timer param=0x%08x (msg_mask=0x%02x, handle=0x%02x, label=0x%02x)",
                   static_cast<UINT32>(tle.param), msg_mask, handle, label);
  btu_start_timer(&tle, BTU_TTYPE_AVRC, AVRC_CMD_TOUT_SECS);
}

// Called when the outstanding command is over, to start the next one. It goes on until AVCT
// accepts a command, so one refusal does not stall the queue. The pending flag stays set across
// the change, as the command sent is now the outstanding one.
void avrc_send_next_vendor_cmd(UINT8 handle) {
  tAVRC_CMD_CB& cmd = avrc_cb.ccb_int[handle];
  while (BT_HDR* p_next = static_cast<BT_HDR*>(GKI_dequeue(&cmd.cmd_q))) {
    const UINT8 label = static_cast<UINT8>(p_next->layer_specific >> 8);
    // Takes the label out again, so that AVCT sees the plain channel value it had before
    // enqueue_cmd.
    p_next->layer_specific &= 0xFF;
    p_next->event &= 0xFF;
    AVRC_TRACE_DEBUG("AVRC: Dequeuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                     static_cast<UINT32>(reinterpret_cast<uintptr_t>(p_next)), handle, label);
    if (AVCT_MsgReq(handle, label, AVCT_CMD, p_next) == AVCT_SUCCESS) {
      avrc_start_cmd_timer(handle, label, AVRC_MSG_MASK_IS_VENDOR_CMD);
      return;
    }
  }
  // Reached with the queue empty and nothing accepted, so the next command can go out directly.
  cmd.flags &= static_cast<UINT8>(~AVRC_CB_FLAGS_RSP_PENDING);
}

// Drops the unsent rest of a long response. Clearing the pointer makes a repeated call harmless,
// and it is called with nothing kept as well.
void avrc_end_frag(UINT8 handle) {
  tAVRC_FRAG_CB& fcb = avrc_cb.fcb[handle];
  fcb.frag_enabled = FALSE;
  if (fcb.p_fmsg != nullptr) GKI_freebuf(fcb.p_fmsg);
  fcb.p_fmsg = nullptr;
}

// Sends the next frame of a long response. The rest is already headed as an end fragment: up to
// 512 bytes it goes out as it is, otherwise a continue frame is cut off its front. A response of
// 1500 bytes leaves 998 after the start frame, then 496 after one continue frame, which go out as
// the end; the parameters add up as 502 + 502 + 486 = 1490.
void avrc_send_continue_frag(UINT8 handle, UINT8 label) {
  tAVRC_FRAG_CB& fcb = avrc_cb.fcb[handle];
  BT_HDR* p_pkt = fcb.p_fmsg;
  if (p_pkt == nullptr) {
    fcb.frag_enabled = FALSE;
    return;
  }
  BT_HDR* p_send = p_pkt;
  if (p_pkt->len > AVRC_MAX_CTRL_DATA_LEN) {
    constexpr UINT16 kParams = AVRC_MAX_CTRL_DATA_LEN - AVRC_MIN_META_CMD_LEN;
    p_send = static_cast<BT_HDR*>(GKI_getbuf(AVRC_FRAG_BUF_SIZE));
    if (p_send == nullptr) {
      AVRC_TRACE_ERROR("AVRC_MsgReq no buffers for fragmentation - send internal error");
      // The rest's own buffer carries the rejection: PDU, single packet, status.
      fcb.p_fmsg = nullptr;
      // The response is given up here: its buffer now belongs to the rejection, so fcb must not
      // point to it any more. Bytes 1 to 5, subunit, opcode and company id, are still right from
      // the earlier heading.
      fcb.frag_enabled = FALSE;
      UINT8* p = data_of(p_pkt);
      p[0] = AVRC_RSP_REJ;
      p[6] = AVRC_PDU_REQUEST_CONTINUATION_RSP;
      p[7] = AVRC_PKT_SINGLE;
      p[8] = 0;
      p[9] = 1;
      p[10] = AVRC_STS_INTERNAL_ERR;
      // Ten bytes of headers and the status byte; the parameter length above is therefore 1.
      p_pkt->len = AVRC_MIN_META_CMD_LEN + 1;
      AVCT_MsgReq(handle, label, AVCT_RSP, p_pkt);
      return;
    }
    p_send->event = p_pkt->event;
    p_send->layer_specific = p_pkt->layer_specific;
    p_send->offset = AVRC_MSG_OFFSET;
    p_send->len = AVRC_MAX_CTRL_DATA_LEN;
    UINT8* p = data_of(p_send);
    std::memcpy(p, data_of(p_pkt), AVRC_MAX_CTRL_DATA_LEN);
    p[7] = AVRC_PKT_CONTINUE;
    p[8] = static_cast<UINT8>(kParams >> 8);
    p[9] = static_cast<UINT8>(kParams);
    // The rest moves on and is headed again as the end.
    UINT8 hdr[AVRC_MIN_META_CMD_LEN];
    std::memcpy(hdr, data_of(p_pkt), sizeof(hdr));
    // As with the start frame, the header put back below covers 10 bytes that have just been
    // copied into the frame being sent.
    p_pkt->offset = static_cast<UINT16>(p_pkt->offset + kParams);
    p_pkt->len = static_cast<UINT16>(p_pkt->len - kParams);
    p = data_of(p_pkt);
    std::memcpy(p, hdr, sizeof(hdr));
    p[7] = AVRC_PKT_END;
    const UINT16 rest = static_cast<UINT16>(p_pkt->len - AVRC_MIN_META_CMD_LEN);
    p[8] = static_cast<UINT8>(rest >> 8);
    p[9] = static_cast<UINT8>(rest);
    AVRC_TRACE_DEBUG("avrc_send_continue_frag len(%d) / AVRC_MAX_CTRL_DATA_LEN", p_send->len);
  } else {
    // The last piece goes to AVCT with its buffer, so the record lets go of it before the send and
    // a later avrc_end_frag does not free it.
    fcb.p_fmsg = nullptr;
    fcb.frag_enabled = FALSE;
  }
  AVCT_MsgReq(handle, label, AVCT_RSP, p_send);
}

// ----- API ---------------------------------------------------------------------------------------

void AVRC_Init(void) {
  // The timers are stopped before the records that contain them are blanked. After the blanking
  // each queue needs its own initialisation.
  for (tAVRC_CMD_CB& cmd : avrc_cb.ccb_int) btu_stop_timer(&cmd.tle);
  avrc_cb = tAVRC_CB{};
  for (tAVRC_CMD_CB& cmd : avrc_cb.ccb_int) GKI_init_queue(&cmd.cmd_q);
  avrc_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

UINT8 AVRC_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) avrc_cb.trace_level = new_level;
  return avrc_cb.trace_level;
}

// Opens a connection and ties the user's record to the handle AVCT returns. AVCT gets this layer's
// own callbacks, which look the user's up by handle.
UINT16 AVRC_Open(UINT8* p_handle, const tAVRC_CONN_CB* p_ccb, const BD_ADDR peer_addr) {
  if (p_handle == nullptr || p_ccb == nullptr) return AVRC_NO_RESOURCES;
  const tAVCT_CC cc = {avrc_ctrl_cback, avrc_msg_cback, AVRC_PID, p_ccb->conn, p_ccb->control};
  // Flag and copy are set before the call, for an event that arrives while AVCT_CreateConn is
  // still running.
  avrc_cb.opening = TRUE;
  avrc_cb.open_conn = *p_ccb;
  const UINT16 status = AVCT_CreateConn(p_handle, &cc, peer_addr);
  // With the flag still set, no event has come yet and the record is installed here; otherwise
  // avrc_ctrl_cback has done it.
  if (status == AVCT_SUCCESS && avrc_cb.opening) install_conn(*p_handle, *p_ccb);
  avrc_cb.opening = FALSE;
  AVRC_TRACE_DEBUG("AVRC_Open role: %d, control:%d status:%d, handle:%d", p_ccb->conn, p_ccb->control, status,
                   status == AVCT_SUCCESS ? *p_handle : 0xFF);
  return status;
}

// Asks AVCT to remove the connection. Queue, timer and fragments are released when the disconnect
// event reaches avrc_ctrl_cback, not here.
UINT16 AVRC_Close(UINT8 handle) {
  AVRC_TRACE_DEBUG("AVRC_Close handle:%d", handle);
  return AVCT_RemoveConn(handle);
}

UINT16 AVRC_OpenBrowse(UINT8 handle, UINT8 conn_role) { return AVCT_CreateBrowse(handle, conn_role); }

UINT16 AVRC_CloseBrowse(UINT8 handle) { return AVCT_RemoveBrowse(handle); }

// Puts the AV/C header in front of a built message, then sends, queues or fragments it. Any packet
// that is not null is used up here, also on failure: it is freed, queued, kept as the rest of a
// long response or handed to AVCT, so the caller must not touch it afterwards.
UINT16 AVRC_MsgReq(UINT8 handle, UINT8 label, UINT8 ctype, BT_HDR* p_pkt) {
  if (p_pkt == nullptr) return AVRC_BAD_PARAM;
  if (handle >= AVRC_NUM_CONN) {
    GKI_freebuf(p_pkt);
    return AVRC_BAD_HANDLE;
  }
  // The type alone decides the direction: codes from 8 up are responses.
  const UINT8 cr = AVRC_IS_RSP(ctype) ? AVCT_RSP : AVCT_CMD;
  const UINT8 opcode = static_cast<UINT8>(p_pkt->event & 0xFF);
  UINT8 msg_mask = 0;
  if (opcode == AVRC_OP_VENDOR || opcode == AVRC_OP_PASS_THRU) {
    const UINT16 hdr_len = opcode == AVRC_OP_VENDOR ? AVRC_VENDOR_HDR_SIZE : AVRC_GRP_NAV_HDR_SIZE;
    // The header is written into the free space before the data, so the offset must be at least
    // its size. A metadata message also needs its 4-byte PDU header, as the PDU id is read from it
    // below.
    if (p_pkt->offset < hdr_len || (opcode == AVRC_OP_VENDOR && p_pkt->len < AVRC_MIN_META_HDR_SIZE)) {
      AVRC_TRACE_ERROR("AVRC_MsgReq bad packet (offset %d, len %d)", p_pkt->offset, p_pkt->len);
      GKI_freebuf(p_pkt);
      return AVRC_BAD_PARAM;
    }
    // Start and length move together: a metadata PDU at offset 23 becomes a frame at offset 17
    // that is 6 bytes longer.
    p_pkt->offset = static_cast<UINT16>(p_pkt->offset - hdr_len);
    p_pkt->len = static_cast<UINT16>(p_pkt->len + hdr_len);
    UINT8* p = data_of(p_pkt);
    p[0] = ctype & 0x0F;
    p[1] = AVRC_PANEL_SUBUNIT_BYTE;
    if (opcode == AVRC_OP_VENDOR) {
      p[2] = AVRC_OP_VENDOR;
      put_company_id(p + 3, AVRC_CO_METADATA);
      if (cr == AVCT_CMD) {
        msg_mask = AVRC_MSG_MASK_IS_VENDOR_CMD;
        // The byte after the vendor header is the PDU id. The two continuation PDUs are marked
        // because they belong to the command already outstanding.
        const UINT8 pdu = p[AVRC_VENDOR_HDR_SIZE];
        if (pdu == AVRC_PDU_REQUEST_CONTINUATION_RSP || pdu == AVRC_PDU_ABORT_CONTINUATION_RSP)
          msg_mask |= AVRC_MSG_MASK_IS_CONTINUATION_RSP;
      }
    } else {
      p[2] = AVRC_OP_PASS_THRU;
      p[3] = AVRC_ID_VENDOR;
      // 8 - 3 = 5: three bytes of company id and two of navigation id.
      p[4] = AVRC_GRP_NAV_HDR_SIZE - AVRC_AVC_HDR_SIZE;  // company id and navigation id
      put_company_id(p + 5, AVRC_CO_METADATA);
    }
  } else {
    // Any other opcode is taken as a browsing message, which gets no AV/C header and must fit the
    // peer's MTU whole, less the AVCTP header.
    const UINT16 peer_mtu = AVCT_GetBrowseMtu(handle);
    if (p_pkt->len > peer_mtu - AVCT_HDR_LEN_SINGLE) {
      AVRC_TRACE_ERROR("p_pkt->len(%d) > peer_mtu(%d-%d)", p_pkt->len, peer_mtu, AVCT_HDR_LEN_SINGLE);
      GKI_freebuf(p_pkt);
      return AVRC_MSG_TOO_BIG;
    }
    p_pkt->layer_specific = AVCT_DATA_BROWSE;
  }

  // A new message ends whatever was left of a long response.
  avrc_end_frag(handle);

  // Long responses on the control channel are the ones cut into frames. This comes after
  // avrc_end_frag, which would otherwise free the rest just kept.
  if (cr == AVCT_RSP && opcode != AVRC_OP_BROWSE && p_pkt->layer_specific != AVCT_DATA_BROWSE &&
      p_pkt->len > AVRC_MAX_CTRL_DATA_LEN) {
    BT_HDR* p_first = avrc_prep_start_frag(handle, p_pkt);
    if (p_first == nullptr) {
      AVRC_TRACE_ERROR("AVRC_MsgReq no buffers for fragmentation");
      GKI_freebuf(p_pkt);
      return AVRC_NO_RESOURCES;
    }
    // The long packet now belongs to the fragment record; just the first frame is sent here, and
    // avrc_send_continue_frag sends the others.
    p_pkt = p_first;
  }

  // A continuation request must not wait in the queue: the outstanding command finishes with the
  // rest of its response, which the peer sends only when asked. Group navigation and browsing
  // commands are not queued here either.
  if (opcode == AVRC_OP_VENDOR && cr == AVCT_CMD && cmd_outstanding(handle) &&
      (msg_mask & AVRC_MSG_MASK_IS_CONTINUATION_RSP) == 0) {
    AVRC_TRACE_DEBUG("AVRC: Enqueuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                     static_cast<UINT32>(reinterpret_cast<uintptr_t>(p_pkt)), handle, label);
    // Success here means queued, not sent; the result of the later send does not reach the caller.
    enqueue_cmd(handle, label, p_pkt);
    return AVRC_SUCCESS;
  }
  if (cr == AVCT_CMD) return send_cmd(handle, label, p_pkt, msg_mask);
  return AVCT_MsgReq(handle, label, cr, p_pkt);
}

// Sends a pass-through command, or queues it behind the outstanding one in the same queue as the
// metadata commands. The caller's record is changed: its ctype becomes AVRC_CMD_CTRL.
UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  if (!pass_fits(*p_msg)) return AVRC_BAD_PARAM;
  p_msg->hdr.ctype = AVRC_CMD_CTRL;
  BT_HDR* p_buf = build_pass(*p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  if (cmd_outstanding(handle)) {
    AVRC_TRACE_DEBUG("AVRC_PassCmd: Enqueuing command 0x%08x (handle=0x%02x, label=0x%02x)",
                     static_cast<UINT32>(reinterpret_cast<uintptr_t>(p_buf)), handle, label);
    enqueue_cmd(handle, label, p_buf);
    return AVRC_SUCCESS;
  }
  return send_cmd(handle, label, p_buf, AVRC_MSG_MASK_IS_VENDOR_CMD);
}

// Unlike the command, the response keeps the ctype the caller chose, and it is sent at once since
// responses are not queued.
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  if (!pass_fits(*p_msg)) return AVRC_BAD_PARAM;
  BT_HDR* p_buf = build_pass(*p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  return AVCT_MsgReq(handle, label, AVCT_RSP, p_buf);
}

// An 8-byte frame: the 3-byte header and five bytes of 0xFF. It is sent directly, without the
// pending flag or the command timer.
UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label) {
  BT_HDR* p_buf = new_frame(AVRC_CMD_POOL_ID);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  UINT8* p = data_of(p_buf);
  p[0] = AVRC_CMD_STATUS;
  p[1] = 0xFF;  // unit
  p[2] = AVRC_OP_UNIT_INFO;
  std::memset(p + 3, 0xFF, 5);
  p_buf->len = 8;
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_buf);
}

UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page) {
  BT_HDR* p_buf = new_frame(AVRC_CMD_POOL_ID);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  UINT8* p = data_of(p_buf);
  p[0] = AVRC_CMD_STATUS;
  p[1] = 0xFF;
  p[2] = AVRC_OP_SUB_INFO;
  // The page takes 3 bits above the extension code: page 2 gives 0x27.
  p[3] = static_cast<UINT8>((page & 0x07) << 4 | 0x07);  // extension code 7: no extension
  std::memset(p + 4, 0xFF, 4);
  p_buf->len = 8;
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_buf);
}

UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  return vendor_msg(handle, label, AVCT_CMD, p_msg);
}

UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* p_msg) {
  return vendor_msg(handle, label, AVCT_RSP, p_msg);
}

void avrc_install_seams(void) {
  btu_seams.AVRC_Init = avrc_init_seam;
  // The browsing builders size their packets by the peer's browsing MTU.
  avrc_set_browse_mtu_cback(AVCT_GetBrowseMtu);
  // Without this registration the timers started by avrc_start_cmd_timer would not reach
  // avrc_timer_owner, and a command left unanswered would hold up its queue.
  btu_register_timer_owner(BTU_TTYPE_AVRC, avrc_timer_owner);
}
