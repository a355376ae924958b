// Messages from AVCTP: the AV/C header, the role filter, answers the layer gives itself (UNIT
// INFO, SUBUNIT INFO, rejections), a peer's continuation and abort requests for a long response,
// the collection of a peer's fragmented response, and delivery to the user.
#include <algorithm>
#include <cstring>

#include "stack/avrc/avrc_int.h"
#include "stack/btu/btu.h"

namespace {

// Takes each message AVCTP hands up for a handle, decides what becomes of it and passes the
// decoded ones to the user's callback. Control runs from avrc_msg_cback into one branch per
// opcode; metadata goes on to avrc_proc_vendor_command for commands and to avrc_proc_far_msg for
// responses. The Fate they return tells the end of the callback whether the frame is still its own
// to free. Answers are written over the received frame, after avrc_ready_for_answer has made room.
// Between calls, the per-handle records in avrc_cb hold the command timer, the long response being
// sent and the one being collected.
UINT8* data_of(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Big-endian, three bytes: 00 19 58 gives 0x001958.
UINT32 company_id_at(const UINT8* p) { return static_cast<UINT32>(p[0]) << 16 | p[1] << 8 | p[2]; }

// The company id ends at byte 7, so a shorter UNIT INFO response can't be read.
constexpr UINT16 kUnitRspLen = 8;
// Reaches up to the page byte at index 3; the check serves commands as well as responses.
constexpr UINT16 kSubunitRspMinLen = 4;
constexpr UINT16 kAutoRspLen = 8;
constexpr UINT8 kNoSubunit = 0xFF;  // pads a SUBUNIT INFO page
constexpr UINT8 kUnitTypePanel = 0x48;  // unit type 9 (panel), unit 0
constexpr UINT8 kSubunitExtension = 0x07;

// What became of a message that was not delivered.
enum class Fate { kDeliver, kDrop, kSentAnswer, kConsumed };

// The received frame, with at least `needed` bytes of room from data offset 15: the answers the
// layer gives reuse it. A frame that cannot move there within its buffer goes to a new one; null
// (the frame freed) when none is to be had.
BT_HDR* avrc_ready_for_answer(BT_HDR* p_pkt, UINT16 needed) {
  // Counted from the end of BT_HDR, the same base that offset uses, so offset plus length can be
  // compared with it directly.
  const UINT16 room = static_cast<UINT16>(GKI_get_buf_size(p_pkt) - BT_HDR_SIZE);
  // Covers the old contents as well as the answer, so a move loses none of the command bytes that
  // are echoed.
  const UINT16 span = std::max(p_pkt->len, needed);
  if (p_pkt->offset >= AVRC_MSG_OFFSET && p_pkt->offset + span <= room) return p_pkt;
  if (AVRC_MSG_OFFSET + span <= room) {
    // Byte 0 is written by the answer itself.
    UINT8* p_base = reinterpret_cast<UINT8*>(p_pkt + 1);
    // The ranges may overlap, hence memmove. The length test also keeps len - 1 from wrapping on
    // an empty frame.
    if (p_pkt->len > 1) std::memmove(p_base + AVRC_MSG_OFFSET + 1, p_base + p_pkt->offset + 1, p_pkt->len - 1);
    p_pkt->offset = AVRC_MSG_OFFSET;
    return p_pkt;
  }
  BT_HDR* p_new = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + AVRC_MSG_OFFSET + span)));
  if (p_new == nullptr) {
    AVRC_TRACE_WARNING("avrc: no room to answer a frame of %d bytes", p_pkt->len);
    GKI_freebuf(p_pkt);
    return nullptr;
  }
  *p_new = *p_pkt;
  // Must be set before data_of(p_new), because the header just copied still holds the old offset.
  p_new->offset = AVRC_MSG_OFFSET;
  std::memcpy(data_of(p_new), data_of(p_pkt), p_pkt->len);
  GKI_freebuf(p_pkt);
  return p_new;
}

// Sends the frame back as a response with the command's label; AVCTP owns the buffer from here.
void avrc_send_answer(UINT8 handle, UINT8 label, BT_HDR* p_pkt) {
  // The field told the receive path which channel the frame came on; here it selects the control
  // channel for the answer.
  p_pkt->layer_specific = AVCT_DATA_CTRL;
  AVCT_MsgReq(handle, label, AVCT_RSP, p_pkt);
}

// Rejection: response code 0x0A, the rest of the command echoed.
Fate avrc_reject(UINT8 handle, UINT8 label, BT_HDR* p_pkt) {
  // An empty frame has no byte to carry the response code. kDrop leaves the freeing to
  // avrc_msg_cback.
  if (p_pkt->len == 0) return Fate::kDrop;
  p_pkt = avrc_ready_for_answer(p_pkt, p_pkt->len);
  // The helper has already freed the frame, so kConsumed keeps the caller from freeing it again.
  if (p_pkt == nullptr) return Fate::kConsumed;
  data_of(p_pkt)[0] = AVRC_RSP_REJ;
  avrc_send_answer(handle, label, p_pkt);
  return Fate::kSentAnswer;
}

// A metadata rejection with one status byte.
Fate avrc_meta_reject(UINT8 handle, UINT8 label, BT_HDR* p_pkt, UINT8 status) {
  // Ten header bytes plus the status at index 10. Bytes 1 to 6 (address, opcode, company id, PDU)
  // stay as the command had them.
  p_pkt = avrc_ready_for_answer(p_pkt, AVRC_MIN_META_CMD_LEN + 1);
  if (p_pkt == nullptr) return Fate::kConsumed;
  UINT8* p = data_of(p_pkt);
  p[0] = AVRC_RSP_REJ;
  p[7] = AVRC_PKT_SINGLE;
  // Bytes 8 and 9 are the big-endian parameter length, here 1 for the status byte.
  p[8] = 0;
  p[9] = 1;
  p[10] = status;
  p_pkt->len = AVRC_MIN_META_CMD_LEN + 1;
  avrc_send_answer(handle, label, p_pkt);
  return Fate::kSentAnswer;
}

// Turns a UNIT INFO command into its response in place. Bytes 1 and 2 are echoed and everything
// from byte 3 on is written here, so a command of only three bytes can be answered too.
Fate avrc_unit_answer(UINT8 handle, UINT8 label, BT_HDR* p_pkt) {
  p_pkt = avrc_ready_for_answer(p_pkt, kAutoRspLen);
  if (p_pkt == nullptr) return Fate::kConsumed;
  UINT8* p = data_of(p_pkt);
  p[0] = AVRC_RSP_IMPL_STBL;
  p[3] = kSubunitExtension;
  p[4] = kUnitTypePanel;
  const UINT32 company_id = avrc_cb.ccb[handle].company_id;
  // The handle's company id goes out high byte first: 0x001958 becomes 00 19 58.
  p[5] = static_cast<UINT8>(company_id >> 16);
  p[6] = static_cast<UINT8>(company_id >> 8);
  p[7] = static_cast<UINT8>(company_id);
  p_pkt->len = kAutoRspLen;
  avrc_send_answer(handle, label, p_pkt);
  return Fate::kSentAnswer;
}

// Reports a single panel subunit, followed by three padding bytes. Byte 3, the page, is echoed and
// not written, which is why the caller must refuse commands shorter than four bytes.
Fate avrc_subunit_answer(UINT8 handle, UINT8 label, BT_HDR* p_pkt) {
  p_pkt = avrc_ready_for_answer(p_pkt, kAutoRspLen);
  if (p_pkt == nullptr) return Fate::kConsumed;
  UINT8* p = data_of(p_pkt);
  p[0] = AVRC_RSP_IMPL_STBL;
  p[4] = kUnitTypePanel;
  std::memset(p + 5, kNoSubunit, 3);
  p_pkt->len = kAutoRspLen;
  avrc_send_answer(handle, label, p_pkt);
  return Fate::kSentAnswer;
}

// A metadata command (company id 0x001958, at least 10 bytes) on a target.
Fate avrc_proc_vendor_command(UINT8 handle, UINT8 label, BT_HDR* p_pkt, const char** p_reason) {
  tAVRC_FRAG_CB& fcb = avrc_cb.fcb[handle];
  UINT8* p = data_of(p_pkt);
  const UINT8 pdu = p[6];
  // This test comes before the fragmentation state is touched, so a refused command leaves a long
  // response in progress as it was.
  if ((p[7] & AVRC_PKT_TYPE_MASK) != AVRC_PKT_SINGLE) {
    AVRC_TRACE_ERROR("commands must be in single packet pdu:0x%x", pdu);
    *p_reason = "sent_frag3";
    return avrc_meta_reject(handle, label, p_pkt, AVRC_STS_BAD_CMD);
  }
  // With no long response under way, even a continuation or abort request goes to the user.
  if (!fcb.frag_enabled) return Fate::kDeliver;
  if (pdu != AVRC_PDU_REQUEST_CONTINUATION_RSP && pdu != AVRC_PDU_ABORT_CONTINUATION_RSP) {
    // Any other command means the peer has moved on, so the unsent fragments are given up before
    // the new command is delivered.
    avrc_end_frag(handle);
    return Fate::kDeliver;
  }
  // Both name the PDU they are about in their one parameter byte.
  if (p_pkt->len <= AVRC_MIN_META_CMD_LEN) {
    avrc_end_frag(handle);
    *p_reason = "sent_frag3";
    return avrc_meta_reject(handle, label, p_pkt, AVRC_STS_BAD_PARAM);
  }
  const UINT8 target_pdu = p[AVRC_MIN_META_CMD_LEN];
  if (pdu == AVRC_PDU_REQUEST_CONTINUATION_RSP) {
    if (target_pdu == fcb.frag_pdu) {
      // The next fragment goes out under the label of this request, not that of the original
      // command. The request itself is used up and freed here.
      avrc_send_continue_frag(handle, label);
      *p_reason = "sent_frag_free";
      GKI_freebuf(p_pkt);
      return Fate::kConsumed;
    }
    AVRC_TRACE_ERROR("avrc_proc_vendor_command continue pdu: 0x%x does not match current re-assembly pdu: 0x%x",
                     target_pdu, fcb.frag_pdu);
    // A request for another PDU ends the long response as well as being rejected; the peer can't
    // resume it afterwards.
    avrc_end_frag(handle);
    *p_reason = "sent_frag3";
    return avrc_meta_reject(handle, label, p_pkt, AVRC_STS_BAD_PARAM);
  }
  // Abort.
  const bool ours = target_pdu == fcb.frag_pdu;
  avrc_end_frag(handle);
  *p_reason = "sent_frag";
  if (!ours) return avrc_meta_reject(handle, label, p_pkt, AVRC_STS_BAD_PARAM);
  // The accepted abort is answered with a bare 10-byte header and a parameter length of 0.
  p_pkt = avrc_ready_for_answer(p_pkt, AVRC_MIN_META_CMD_LEN);
  if (p_pkt == nullptr) return Fate::kConsumed;
  // Must be taken again, since the frame may have moved or been replaced by a new buffer.
  p = data_of(p_pkt);
  p[0] = AVRC_RSP_ACCEPT;
  p[7] = AVRC_PKT_SINGLE;
  p[8] = 0;
  p[9] = 0;
  p_pkt->len = AVRC_MIN_META_CMD_LEN;
  avrc_send_answer(handle, label, p_pkt);
  return Fate::kSentAnswer;
}

// Sends a continuation or abort request naming `pdu` as a control command.
void avrc_send_cont_req(UINT8 handle, UINT8 label, UINT8 pdu_id, UINT8 target_pdu) {
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(AVRC_META_POOL_ID));
  if (p_buf == nullptr) {
    AVRC_TRACE_ERROR("avrc: no buffer for the continuation request");
    return;
  }
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->offset = AVRC_META_CMD_OFFSET;
  // Four bytes of PDU, packet type and length, then the one parameter that names the response
  // concerned.
  p_buf->len = AVRC_MIN_META_HDR_SIZE + 1;
  UINT8* p = data_of(p_buf);
  p[0] = pdu_id;
  p[1] = AVRC_PKT_SINGLE;
  p[2] = 0;
  p[3] = 1;
  p[4] = target_pdu;
  AVRC_MsgReq(handle, label, AVRC_CMD_CTRL, p_buf);
}

// A metadata response: a fragment is collected, the whole response delivered. `*pp_pkt` is
// replaced by the collected message when one is complete.
Fate avrc_proc_far_msg(UINT8 handle, UINT8 label, BT_HDR** pp_pkt, tAVRC_MSG_VENDOR* p_msg, const char** p_reason,
                       bool* p_cont_req) {
  tAVRC_RASM_CB& rasm = avrc_cb.rcb[handle];
  BT_HDR* p_pkt = *pp_pkt;
  UINT8* p = data_of(p_pkt);
  const UINT8 pkt_type = p[7] & AVRC_PKT_TYPE_MASK;
  AVRC_TRACE_DEBUG("pkt_type %d", pkt_type);
  // An unfragmented response passes straight through and leaves a collection in progress alone.
  if (pkt_type == AVRC_PKT_SINGLE) return Fate::kDeliver;

  if (pkt_type == AVRC_PKT_START) {
    if (rasm.p_rmsg != nullptr) {
      AVRC_TRACE_WARNING(
          "Received new START while receiving fragmented message. Abandon previous fragmented message.");
      GKI_freebuf(rasm.p_rmsg);
      rasm.p_rmsg = nullptr;
    }
    // A larger buffer gives later fragments room to be appended. If none is to be had, or the
    // START frame would not fit in it, the START frame's own buffer collects them in whatever
    // space lies behind its data.
    BT_HDR* p_rmsg = static_cast<BT_HDR*>(GKI_getbuf(AVRC_BROWSE_BUF_SIZE));
    if (p_rmsg != nullptr && p_pkt->len <= AVRC_BROWSE_BUF_SIZE - BT_HDR_SIZE) {
      *p_rmsg = *p_pkt;
      // Set before data_of(p_rmsg), which would otherwise use the offset copied from the packet.
      p_rmsg->offset = 0;
      std::memcpy(data_of(p_rmsg), p, p_pkt->len);
      GKI_freebuf(p_pkt);
    } else {
      if (p_rmsg != nullptr) GKI_freebuf(p_rmsg);
      AVRC_TRACE_WARNING("Unable to allocate buffer for fragmented avrc message, reusing START buffer for reassembly");
      p_rmsg = p_pkt;
    }
    rasm.p_rmsg = p_rmsg;
    // From here p_rmsg->offset serves as the write position, so the real start is kept aside. With
    // offset 0 and len 512 the next bytes go to 512; a further 512-byte fragment adds 502, moving
    // both offset and len to 1014.
    rasm.rasm_offset = p_rmsg->offset;
    // Has to be read before the offset moves to the end of the data, because data_of follows the
    // offset.
    rasm.rasm_pdu = data_of(p_rmsg)[6];
    p_rmsg->offset = static_cast<UINT16>(p_rmsg->offset + p_rmsg->len);
    *p_reason = "req_cont";
    *p_cont_req = true;
    avrc_send_cont_req(handle, label, AVRC_PDU_REQUEST_CONTINUATION_RSP, rasm.rasm_pdu);
    return Fate::kConsumed;
  }

  if (rasm.p_rmsg == nullptr) {
    AVRC_TRACE_WARNING(
        "Received a CONTINUE/END without no corresponding START (or previous fragmented response was dropped)");
    GKI_freebuf(p_pkt);
    return Fate::kConsumed;
  }
  BT_HDR* p_rmsg = rasm.p_rmsg;
  const UINT16 room = static_cast<UINT16>(GKI_get_buf_size(p_rmsg) - BT_HDR_SIZE);
  // Cannot wrap: avrc_msg_cback lets metadata through only from AVRC_MIN_META_CMD_LEN bytes up.
  UINT16 add = static_cast<UINT16>(p_pkt->len - AVRC_MIN_META_CMD_LEN);
  bool truncated = false;
  // Only what fits is taken: with room 1000, position 900 and 200 new bytes, 100 are copied and
  // the collection ends.
  if (p_rmsg->offset + add > room) {
    AVRC_TRACE_WARNING("Fragmented message too big! - report the partial message");
    add = static_cast<UINT16>(room - p_rmsg->offset);
    truncated = true;
  }
  // The fragment's own 10-byte header is skipped; the START frame's header serves the whole
  // message.
  std::memcpy(reinterpret_cast<UINT8*>(p_rmsg + 1) + p_rmsg->offset, p + AVRC_MIN_META_CMD_LEN, add);
  p_rmsg->offset = static_cast<UINT16>(p_rmsg->offset + add);
  p_rmsg->len = static_cast<UINT16>(p_rmsg->len + add);
  GKI_freebuf(p_pkt);
  *pp_pkt = nullptr;

  // A fragment that was cut ends the collection even if the peer has more to send.
  if (pkt_type == AVRC_PKT_CONTINUE && !truncated) {
    *p_reason = "req_cont";
    *p_cont_req = true;
    avrc_send_cont_req(handle, label, AVRC_PDU_REQUEST_CONTINUATION_RSP, rasm.rasm_pdu);
    return Fate::kConsumed;
  }

  // Complete (or cut short): it goes up as one single packet.
  p_rmsg->offset = rasm.rasm_offset;
  // Ownership passes to the caller through *pp_pkt, and avrc_msg_cback frees the message after
  // delivery.
  rasm.p_rmsg = nullptr;
  p = data_of(p_rmsg);
  // The header still carries the START fragment's length, so it is rewritten for the whole: a len
  // of 1014 gives 1004, bytes 03 EC.
  const UINT16 params = static_cast<UINT16>(p_rmsg->len - AVRC_MIN_META_CMD_LEN);
  // A message that was cut keeps the START type, so the user can tell it from a whole one.
  p[7] = truncated ? AVRC_PKT_START : AVRC_PKT_SINGLE;
  p[8] = static_cast<UINT8>(params >> 8);
  p[9] = static_cast<UINT8>(params);
  AVRC_TRACE_DEBUG("end frag:%d, total len:%d, offset:%d", add, p_rmsg->len, p_rmsg->offset);
  // The fields filled in earlier describe the last fragment, whose buffer is already freed, so
  // they are pointed at the collected message.
  p_msg->hdr.ctype = p[0] & 0x0F;
  p_msg->p_vendor_data = p + AVRC_VENDOR_HDR_SIZE;
  p_msg->vendor_len = static_cast<UINT16>(p_rmsg->len - AVRC_VENDOR_HDR_SIZE);
  *pp_pkt = p_rmsg;
  // Tells the peer not to send the rest, while the part already collected is still delivered.
  if (truncated) avrc_send_cont_req(handle, label, AVRC_PDU_ABORT_CONTINUATION_RSP, rasm.rasm_pdu);
  return Fate::kDeliver;
}

}  // namespace

// Owns p_pkt from entry: on each path it is freed, handed back to AVCTP as an answer, or kept by a
// helper or the user.
void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt) {
  // Checked first because handle indexes every array in avrc_cb.
  if (handle >= AVRC_NUM_CONN) {
    GKI_freebuf(p_pkt);
    return;
  }
  if (cr == AVCT_REJ) {
    // The peer does not know AVRCP.
    GKI_freebuf(p_pkt);
    AVCT_RemoveConn(handle);
    return;
  }
  tGKI_TIMER_LIST_ENT& tle = avrc_cb.ccb_int[handle].tle;
  if (cr == AVCT_RSP) {
    AVRC_TRACE_DEBUG("avrc_msg_cback param=0x%08x (handle=0x%02x label=0x%02x)", static_cast<UINT32>(tle.param),
                     handle, label);
    // Only the answer to the outstanding command stops its timer.
    if (tle.in_use && (tle.param & 0xFF) == handle && ((tle.param >> 8) & 0xFF) == label) {
      AVRC_TRACE_DEBUG("AVRC: Command timeout timer stops");
      btu_stop_timer(&tle);
    }
  }

  const UINT8 control = avrc_cb.ccb[handle].control;
  tAVRC_MSG msg{};
  const char* reason = "dropped";
  Fate fate = Fate::kDrop;
  bool cont_req = false;
  // A response normally lets the next queued command go; the code below may override this in
  // either direction.
  bool release = cr == AVCT_RSP;
  UINT8 opcode;
  // Read now, since an answer overwrites layer_specific and gives the buffer away.
  const bool is_browse = p_pkt->layer_specific == AVCT_DATA_BROWSE;
  UINT8* p = data_of(p_pkt);

  // Browsing messages have no AV/C header and skip the role filter. ctype takes the AVCTP cr value
  // instead.
  if (is_browse) {
    opcode = AVRC_OP_BROWSE;
    msg.browse.hdr.ctype = cr;
    msg.browse.hdr.opcode = AVRC_OP_BROWSE;
    msg.browse.p_browse_data = p;
    msg.browse.browse_len = p_pkt->len;
    msg.browse.p_browse_pkt = p_pkt;
    fate = Fate::kDeliver;
  } else if (p_pkt->len < AVRC_AVC_HDR_SIZE) {
    // The frame is too short to hold an opcode; this value only appears in the trace.
    opcode = 0xFF;
    if (cr == AVCT_CMD && (control & AVRC_CT_TARGET)) {
      reason = "rejected";
      fate = avrc_reject(handle, label, p_pkt);
    }
  } else {
    opcode = p[2];
    msg.hdr.ctype = p[0] & 0x0F;
    msg.hdr.subunit_type = p[1] >> AVRC_SUBTYPE_SHIFT;
    msg.hdr.subunit_id = p[1] & AVRC_SUBID_MASK;
    msg.hdr.opcode = opcode;
    AVRC_TRACE_DEBUG("avrc_msg_cback handle:%d, ctype:%d, offset:%d, len: %d", handle, msg.hdr.ctype, p_pkt->offset,
                     p_pkt->len);
  }

  // Commands count only for a target and responses only for a controller. Anything else on the
  // control channel keeps kDrop and is freed at the end.
  const bool ours = (cr == AVCT_CMD && (control & AVRC_CT_TARGET)) || (cr == AVCT_RSP && (control & AVRC_CT_CONTROL));
  if (!is_browse && p_pkt->len >= AVRC_AVC_HDR_SIZE && ours) {
    const bool is_cmd = cr == AVCT_CMD;
    switch (opcode) {
      case AVRC_OP_VENDOR: {
        if (p_pkt->len < AVRC_VENDOR_HDR_SIZE) {
          if (is_cmd) {
            reason = "rejected";
            fate = avrc_reject(handle, label, p_pkt);
          }
          break;
        }
        msg.vendor.company_id = company_id_at(p + 3);
        msg.vendor.p_vendor_data = p + AVRC_VENDOR_HDR_SIZE;
        msg.vendor.vendor_len = static_cast<UINT16>(p_pkt->len - AVRC_VENDOR_HDR_SIZE);
        fate = Fate::kDeliver;
        // Other companies' vendor messages go to the user as they are, without the metadata
        // checks.
        if (msg.vendor.company_id != AVRC_CO_METADATA) break;
        // Both metadata handlers read bytes 6 to 9 unchecked and rely on this test.
        if (p_pkt->len < AVRC_MIN_META_CMD_LEN) {
          fate = Fate::kDrop;
          if (is_cmd) {
            reason = "rejected";
            fate = avrc_reject(handle, label, p_pkt);
          }
          break;
        }
        // The response path gets the address of p_pkt because a completed collection replaces the
        // frame.
        if (is_cmd) fate = avrc_proc_vendor_command(handle, label, p_pkt, &reason);
        else fate = avrc_proc_far_msg(handle, label, &p_pkt, &msg.vendor, &reason, &cont_req);
        break;
      }
      case AVRC_OP_UNIT_INFO:
        if (is_cmd) {
          reason = "auto respond";
          fate = avrc_unit_answer(handle, label, p_pkt);
        } else if (p_pkt->len >= kUnitRspLen) {
          msg.unit.unit_type = p[4] >> AVRC_SUBTYPE_SHIFT;
          msg.unit.unit = p[4] & AVRC_SUBID_MASK;
          msg.unit.company_id = company_id_at(p + 5);
          fate = Fate::kDeliver;
        }
        break;
      case AVRC_OP_SUB_INFO:
        if (is_cmd) {
          if (p_pkt->len < kSubunitRspMinLen) {
            reason = "rejected";
            fate = avrc_reject(handle, label, p_pkt);
          } else {
            reason = "auto responded";
            fate = avrc_subunit_answer(handle, label, p_pkt);
          }
        } else if (p_pkt->len >= kSubunitRspMinLen) {
          // The page sits in bits 4 to 6: 0x17 gives page 1.
          msg.sub.page = (p[3] >> 4) & 0x07;
          std::memset(msg.sub.subunit_type, 0, sizeof(msg.sub.subunit_type));
          // Ends at the record's size, the end of the frame or the first pad byte: 48 FF FF FF
          // yields one entry of type 9.
          for (int i = 0; i < AVRC_SUBRSP_MAX && 4 + i < p_pkt->len && p[4 + i] != kNoSubunit; ++i) {
            msg.sub.subunit_type[i] = p[4 + i] >> AVRC_SUBTYPE_SHIFT;
            if (msg.sub.subunit_type[i] == AVRC_SUB_PANEL) msg.sub.panel = TRUE;
          }
          fate = Fate::kDeliver;
        }
        break;
      case AVRC_OP_PASS_THRU: {
        if (p_pkt->len < AVRC_PASS_THRU_HDR_SIZE) {
          if (is_cmd) {
            reason = "rejected";
            fate = avrc_reject(handle, label, p_pkt);
          }
          break;
        }
        msg.pass.op_id = p[3] & AVRC_PASS_OP_ID_MASK;
        // The top bit of the operation byte: 0xC4 gives state 1.
        msg.pass.state = p[3] >> 7;
        const UINT16 rest = static_cast<UINT16>(p_pkt->len - AVRC_PASS_THRU_HDR_SIZE);
        // pass_len has only 8 bits, so 300 bytes of data are reported as 255 rather than wrapping
        // to 44.
        msg.pass.pass_len = static_cast<UINT8>(std::min<UINT16>(rest, 0xFF));
        msg.pass.p_pass_data = rest != 0 ? p + AVRC_PASS_THRU_HDR_SIZE : nullptr;
        fate = Fate::kDeliver;
        break;
      }
      default:
        if (is_cmd && (control & AVRC_CT_TARGET)) {
          reason = "rejected";
          fate = avrc_reject(handle, label, p_pkt);
        }
        break;
    }
  }

  // The fragmented response is still the outstanding exchange, so queued commands wait until its
  // last fragment is in.
  if (cont_req) release = false;
  if (fate == Fate::kDeliver) {
    tAVRC_MSG_CBACK* p_cback = avrc_cb.ccb[handle].p_msg_cback;
    // The pointers in msg lead into p_pkt, which is freed right after the call, so they hold only
    // during the callback.
    if (p_cback != nullptr) p_cback(handle, label, opcode, &msg);
    // The user keeps a browsing packet by setting p_browse_pkt to null; control frames are freed
    // regardless.
    if (!is_browse || msg.browse.p_browse_pkt != nullptr) GKI_freebuf(p_pkt);
  } else {
    AVRC_TRACE_WARNING("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, opcode:x%x", reason, handle, control, cr,
                       opcode);
    // After kSentAnswer or kConsumed the buffer already belongs to someone else or is gone.
    if (fate == Fate::kDrop) GKI_freebuf(p_pkt);
    // An answer the layer gave itself releases the next command as a response would.
    if (fate == Fate::kSentAnswer) release = true;
  }
  if (release) avrc_send_next_vendor_cmd(handle);
}
