// The AV source's remote-control channel: AVRCP handles and their blocks (one acceptor handle on
// the AVRCP-only link, one per signalling link, initiator handles after a search), opening and
// closing, the peer's AVRCP features from its records, and the commands and responses in both
// directions with the answers the target gives itself.
#include <algorithm>
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/hci_status.h"

namespace {

// An acceptor waits for whichever peer opens the channel.
constexpr BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The local feature bits AVRCP takes as its connection's control bits.
constexpr tBTA_AV_FEAT kAvrcControlBits = 0x07;
// Index of the AVRCP-only LCB.
constexpr int kRcOnlyLcb = BTA_AV_RC_ONLY_LIDX - 1;

// What a search asks of each AVRCP record.
constexpr UINT16 kAttrSupportedFeatures = ATTR_ID_SUPPORTED_FEATURES;
// PeerFeatures reads exactly these three attributes. bta_av_rc_disc hands the list to the search
// as its filter, so an attribute that PeerFeatures is to read must also be named here.
constexpr UINT16 kRcAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, kAttrSupportedFeatures};
// AVRCP versions that bring features along.
constexpr UINT16 kAvrcRev13 = 0x0103;  // metadata and vendor-dependent commands
constexpr UINT16 kAvrcRev14 = 0x0104;  // advanced control; browsing when the record says so
constexpr UINT16 kSdpFeatBrowse = 0x0040;  // SupportedFeatures: browsing

// Group navigation: the vendor-unique pass-through with the SIG's company id and a 2-byte id.
constexpr UINT8 kGroupNavLen = 5;
// Kept in the order the bytes arrive, high byte first, so that bta_av_group_navi_supported can
// compare them with memcmp.
constexpr UINT8 kGroupNavCoId[AVRC_CO_ID_LEN] = {0x00, 0x19, 0x58};
constexpr UINT16 kGroupNavMaxId = AVRC_PDU_PREV_GROUP;

// Metadata PDUs whose parameters this side checks before it answers.
constexpr UINT16 kGetCapsParamLen = 1;
// One byte of event id followed by four more parameter bytes. With the 4-byte header the whole PDU
// must be 9 bytes long.
constexpr UINT16 kRegNotifParamLen = 5;
constexpr UINT16 kMetaHdrLen = AVRC_MIN_META_HDR_SIZE;  // PDU, packet type, parameter length

// The AVRCP handle itself is the index of its block. A non-null result only says that the index is
// in range: the block may still be unused, so callers that need a live one also test its handle or
// its status.
tBTA_AV_RCB* RcbOf(UINT8 rc_handle) {
  return rc_handle < BTA_AV_NUM_RCB ? &bta_av_cb.rcb[rc_handle] : nullptr;
}

// Stream handles count from 1, so shdl 1 is p_scb[0] and 0 means no stream. The result is null for
// 0, for a number beyond the table and for a slot that holds no stream.
tBTA_AV_SCB* ScbOfShdl(UINT8 shdl) {
  return shdl >= 1 && shdl <= BTA_AV_NUM_STRS ? bta_av_cb.p_scb[shdl - 1] : nullptr;
}

bool InquiryType(UINT8 ctype) { return ctype == AVRC_CMD_SPEC_INQ || ctype == AVRC_CMD_GEN_INQ; }

// The map holds 16 operations per word: the upper bits of the masked id choose the word, the low
// four the bit. For id 0x46 that is word 4 and bit 6, so p_map[4] is tested against 0x0040.
bool RcIdIn(const UINT16* p_map, UINT8 rc_id) {
  rc_id &= AVRC_PASS_OP_ID_MASK;
  return (p_map[rc_id >> 4] & (1u << (rc_id & 0x0F))) != 0;
}

// A null `p_rcb` serves the failure report, where no channel exists; the two peer records then
// stay zero from the initialisation.
void ReportRcOpen(UINT8 rc_handle, const tBTA_AV_RCB* p_rcb, tBTA_AV_FEAT features, const BD_ADDR peer,
                  tBTA_AV_STATUS status) {
  tBTA_AV av{};
  av.rc_open.rc_handle = rc_handle;
  av.rc_open.peer_features = features;
  if (p_rcb != nullptr) {
    av.rc_open.peer_tg = p_rcb->peer_tg;
    av.rc_open.peer_ct = p_rcb->peer_ct;
  }
  bdaddr_copy(av.rc_open.peer_addr, peer);
  av.rc_open.status = status;
  bta_av_report(BTA_AV_RC_OPEN_EVT, &av);
}

// The features one class of AVRCP records in the search's database gives, and that class's
// record {version, SupportedFeatures}.
tBTA_AV_FEAT PeerFeatures(UINT16 service_uuid, tBTA_AV_RC_PEER_INFO* p_info) {
  APPL_TRACE_DEBUG("bta_av_check_peer_features service_uuid:x%x", service_uuid);
  // The feature bits add up over all records of the class, while `p_info` is overwritten by each
  // record that has a profile list, so the last such record's version stands.
  tBTA_AV_FEAT features = 0;
  tSDP_DISCOVERY_DB* p_db = bta_av_cb.p_disc_db;
  if (p_db == nullptr) return 0;
  for (tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(p_db, service_uuid, nullptr); p_rec != nullptr;
       p_rec = SDP_FindServiceInDb(p_db, service_uuid, p_rec)) {
    if (SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_CLASS_ID_LIST) != nullptr)
      features |= service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL ? BTA_AV_FEAT_RCCT : BTA_AV_FEAT_RCTG;
    // Without a profile list there is no version to judge by, so the record contributes at most
    // its class bit.
    if (SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST) == nullptr) continue;
    // Zero stays in place if the record lacks the AVRCP profile, and then neither version test
    // below passes.
    UINT16 version = 0;
    SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_AV_REMOTE_CONTROL, &version);
    APPL_TRACE_DEBUG("peer_rc_version 0x%x", version);
    p_info->version = version;
    // A version of 0x0103 gives metadata and vendor commands and stops at the next test. 0x0104
    // gives these and advanced control, and adds browsing if bit 0x0040 is set in
    // SupportedFeatures.
    if (version >= kAvrcRev13) features |= BTA_AV_FEAT_METADATA | BTA_AV_FEAT_VENDOR;
    if (version < kAvrcRev14) continue;
    features |= BTA_AV_FEAT_ADV_CTRL;
    // Only a 2-byte unsigned value is a SupportedFeatures word; anything else is ignored.
    const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, kAttrSupportedFeatures);
    if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 2) continue;
    p_info->features = p_attr->attr_value.u16;
    if (p_info->features & kSdpFeatBrowse) features |= BTA_AV_FEAT_BROWSE;
  }
  APPL_TRACE_DEBUG("peer_features:x%x", features);
  return features;
}

// The metadata rule: answers a metadata command here (filling `p_rsp` and `*p_code`) and returns
// 0, or returns BTA_AV_META_MSG_EVT for the application to answer.
tBTA_AV_EVT ProcMetaCmd(tBTA_AV_RC_MSG* p_msg, tAVRC_RESPONSE* p_rsp, UINT8* p_code) {
  // The answer starts out as a rejection for a bad command, so each early return below changes
  // only what differs from that.
  const tAVRC_MSG_VENDOR& vendor = p_msg->msg.vendor;
  const UINT8* p = vendor.p_vendor_data;
  // Missing data counts as length 0 whatever the length field says, so the header check below
  // covers the null pointer too.
  const UINT16 len = p == nullptr ? 0 : vendor.vendor_len;
  *p_code = AVRC_RSP_REJ;
  // The answer names the PDU it belongs to, even when the command is cut off after that byte.
  p_rsp->rsp.pdu = len > 0 ? p[0] : 0;
  p_rsp->rsp.opcode = AVRC_OP_VENDOR;
  p_rsp->rsp.status = AVRC_STS_BAD_CMD;

  if (vendor.hdr.subunit_type != AVRC_SUB_PANEL) {
    APPL_TRACE_DEBUG("SUBUNIT must be PANEL");
    *p_code = AVRC_RSP_NOT_IMPL;
    p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
    return 0;
  }
  // A PDU shorter than its own header has no parameters to read.
  if (len < kMetaHdrLen) {
    APPL_TRACE_WARNING("bta_av_proc_meta_cmd: metadata PDU of %d bytes", len);
    return 0;
  }
  const UINT8 pdu = p[0];
  // Each PDU goes with particular command types. A mismatch leaves through the prepared rejection
  // with the bad-command status.
  if (!AVRC_IsValidAvcType(pdu, vendor.hdr.ctype)) {
    APPL_TRACE_DEBUG("Invalid pdu/ctype: 0x%x, %d", pdu, vendor.hdr.ctype);
    return 0;
  }
  // The length is sent high byte first: 0x00 0x05 gives 5.
  const UINT16 param_len = static_cast<UINT16>(p[2] << 8 | p[3]);
  switch (pdu) {
    case AVRC_PDU_GET_CAPABILITIES: {
      // Both the length the PDU declares and the length received must fit: 1 and 4 + 1 = 5. This
      // makes p[4] readable below, and a PDU with trailing bytes is refused as well.
      if (param_len != kGetCapsParamLen || len != kMetaHdrLen + kGetCapsParamLen) {
        p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
        return 0;
      }
      const UINT8 cap = p[kMetaHdrLen];
      tAVRC_GET_CAPS_RSP& caps = p_rsp->get_caps;
      caps.capability_id = cap;
      if (cap == AVRC_CAP_COMPANY_ID) {
        // The count is cut to what the response array holds, so a longer configured list is
        // shortened and does not overrun company_id.
        caps.count = std::min<UINT8>(p_bta_av_cfg->num_co_ids, AVRC_CAP_MAX_NUM_COMP_ID);
        std::copy_n(p_bta_av_cfg->p_meta_co_ids, caps.count, caps.param.company_id);
      } else if (cap == AVRC_CAP_EVENTS_SUPPORTED) {
        // The same limit as for the company ids, here for the event_id array.
        caps.count = std::min<UINT8>(p_bta_av_cfg->num_evt_ids, AVRC_CAP_MAX_NUM_EVT_ID);
        std::copy_n(p_bta_av_cfg->p_meta_evt_ids, caps.count, caps.param.event_id);
      } else {
        APPL_TRACE_DEBUG("Invalid capability ID: 0x%x", cap);
        p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
        return 0;
      }
      *p_code = AVRC_RSP_IMPL_STBL;
      // The code and the status have to change together, as both were preset to a refusal.
      p_rsp->rsp.status = AVRC_STS_NO_ERROR;
      return 0;
    }
    case AVRC_PDU_REGISTER_NOTIFICATION: {
      // The declared length must be 5 and the received length 4 + 5 = 9 before the event id is
      // read.
      if (param_len != kRegNotifParamLen || len != kMetaHdrLen + kRegNotifParamLen) {
        p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
        return 0;
      }
      const UINT8 event_id = p[kMetaHdrLen];
      const UINT8* p_ids = p_bta_av_cfg->p_meta_evt_ids;
      // Only events in the configured list, the one the capabilities answer draws on, reach the
      // application. Others are refused here as a bad parameter.
      if (std::find(p_ids, p_ids + p_bta_av_cfg->num_evt_ids, event_id) == p_ids + p_bta_av_cfg->num_evt_ids) {
        p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
        return 0;
      }
      // `p_rsp` and `*p_code` still hold the rejection at this point, but the caller sends them
      // only when the return value is 0.
      return BTA_AV_META_MSG_EVT;
    }
    default:
      return BTA_AV_META_MSG_EVT;
  }
}

// A pass-through command: the answer, and whether the application hears of it.
void ProcPassCmd(tBTA_AV_RC_MSG* p_msg, tBTA_AV* p_av, tBTA_AV_EVT* p_evt) {
  tAVRC_MSG_PASS& pass = p_msg->msg.pass;
  // Kept as a copy because pass.hdr.ctype is overwritten with the answer further down.
  const UINT8 ctype = pass.hdr.ctype;
  UINT8 rsp;
  // Control commands and inquiries get a real answer; every other command type ends in a rejection
  // without the application hearing of it.
  if (ctype == AVRC_CMD_CTRL || InquiryType(ctype)) {
    const BOOLEAN inquiry = InquiryType(ctype);
    if (pass.op_id == AVRC_ID_VENDOR) {
      // The vendor operation carries group navigation in its operand data, so it is judged by that
      // data and not by the operation maps.
      rsp = (bta_av_cb.features & BTA_AV_FEAT_METADATA)
                ? bta_av_group_navi_supported(pass.pass_len, pass.p_pass_data, inquiry)
                : AVRC_RSP_NOT_IMPL;
    } else {
      rsp = bta_av_op_supported(pass.op_id, inquiry);
    }
    APPL_TRACE_DEBUG("ctype %d", ctype);
    // An inquiry yields only "stable" or "not implemented" from both helpers, so it never gets in
    // here: the peer is answered and no key press is reported.
    if (rsp == AVRC_RSP_ACCEPT || rsp == AVRC_RSP_INTERIM) {
      *p_evt = BTA_AV_REMOTE_CMD_EVT;
      p_av->remote_cmd.rc_handle = p_msg->handle;
      p_av->remote_cmd.rc_id = pass.op_id;
      p_av->remote_cmd.key_state = pass.state;
      p_av->remote_cmd.len = pass.pass_len;
      // This points at the operand data behind the message, not at a copy of its own.
      p_av->remote_cmd.p_data = pass.p_pass_data;
      // Must be taken before the answer is written into pass.hdr, so that the application sees the
      // command's own header.
      p_av->remote_cmd.hdr = pass.hdr;
      p_av->remote_cmd.label = p_msg->label;
    }
  } else {
    rsp = AVRC_RSP_REJ;
  }
  // The interim answer is the application's to give once the operation has run.
  if (rsp == AVRC_RSP_INTERIM) return;
  // The command record is turned into the answer by changing its type alone; operation id, key
  // state and operand data go back as they came.
  pass.hdr.ctype = rsp;
  bta_av_lower.AVRC_PassRsp(p_msg->handle, p_msg->label, &pass);
}

}  // namespace

// Opens an AVRCP handle and fills the block of the same index. An acceptor takes any peer, an
// initiator the address of the stream `shdl`. On every failure the result is BTA_AV_RC_HANDLE_NONE
// and no block has been changed.
UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  BD_ADDR peer;
  UINT8 status;
  if (role == AVRC_CONN_ACP) {
    // A stream keeps the one acceptor handle it has.
    for (int i = 0; shdl != 0 && i < BTA_AV_NUM_RCB; ++i) {
      // With `shdl` 0 the loop does not run at all, so the AVRCP-only acceptor, which belongs to
      // no stream, is not taken for a duplicate.
      if (p_cb->rcb[i].handle == BTA_AV_RC_HANDLE_NONE || p_cb->rcb[i].shdl != shdl) continue;
      APPL_TRACE_ERROR("bta_av_rc_create ACP handle exist for shdl:%d", shdl);
      return p_cb->rcb[i].handle;
    }
    bdaddr_copy(peer, kAnyAddr);
    status = BTA_AV_RC_ROLE_ACP;
  } else {
    const tBTA_AV_SCB* p_scb = ScbOfShdl(shdl);
    if (p_scb == nullptr) return BTA_AV_RC_HANDLE_NONE;
    bdaddr_copy(peer, p_scb->peer_addr);
    status = BTA_AV_RC_ROLE_INT;
  }

  tAVRC_CONN_CB ccb{};
  ccb.p_ctrl_cback = bta_av_rc_ctrl_cback;
  ccb.p_msg_cback = bta_av_rc_msg_cback;
  ccb.company_id = p_bta_av_cfg->company_id;
  ccb.conn = role;
  // Only the low three feature bits are passed on; local features of 0x47 would give a control
  // value of 0x07.
  ccb.control = static_cast<UINT8>(p_cb->features & kAvrcControlBits);
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  if (bta_av_lower.AVRC_Open(&rc_handle, &ccb, peer) != AVRC_SUCCESS) return BTA_AV_RC_HANDLE_NONE;
  tBTA_AV_RCB* p_rcb = RcbOf(rc_handle);
  if (p_rcb == nullptr) {
    // A handle with no block could never be closed or answered from here.
    APPL_TRACE_ERROR("bta_av_rc_create: AVRCP handle %d beyond the blocks", rc_handle);
    bta_av_lower.AVRC_Close(rc_handle);
    return BTA_AV_RC_HANDLE_NONE;
  }
  if (p_rcb->handle != BTA_AV_RC_HANDLE_NONE)
    APPL_TRACE_ERROR("bta_av_rc_create found duplicated handle:%d", rc_handle);
  p_rcb->handle = rc_handle;
  p_rcb->status = status;
  p_rcb->shdl = shdl;
  p_rcb->lidx = lidx;
  // Zero means that no search has filled in the peer yet; bta_av_rc_opened relies on this to
  // decide whether to start one.
  p_rcb->peer_features = 0;
  if (lidx == BTA_AV_RC_ONLY_LIDX) {
    p_cb->rc_acp_handle = rc_handle;
    // The index counts from 1, unlike the handle: handle 2 is stored as index 3.
    p_cb->rc_acp_idx = static_cast<UINT8>(rc_handle + 1);
    APPL_TRACE_DEBUG("rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
  }
  APPL_TRACE_DEBUG("create %d, role: %d, shdl:%d, rc_handle:%d, lidx:%d, status:0x%x", rc_handle, role, shdl,
                   rc_handle, lidx, status);
  return rc_handle;
}

// Called by AVRCP. A command timeout is reported to the application at once, whereas opening and
// closing are posted as messages, so that the control blocks are changed when the message is
// handled and not inside the callback.
void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr) {
  APPL_TRACE_EVENT("bta_av_rc_ctrl_cback handle: %d event=0x%x", handle, event);
  if (event == AVRC_CMD_TIMEOUT_EVT) {
    tBTA_AV av{};
    av.rc_cmd_tout.rc_handle = handle;
    // For a timeout the result argument carries the label of the command that got no answer.
    av.rc_cmd_tout.label = static_cast<UINT8>(result);
    bta_av_report(BTA_AV_RC_CMD_TOUT_EVT, &av);
    return;
  }
  UINT16 msg_event;
  if (event == AVRC_OPEN_IND_EVT) msg_event = BTA_AV_AVRC_OPEN_EVT;
  else if (event == AVRC_CLOSE_IND_EVT) msg_event = BTA_AV_AVRC_CLOSE_EVT;
  else return;
  auto* p_msg = static_cast<tBTA_AV_RC_CONN_CHG*>(GKI_getbuf(sizeof(tBTA_AV_RC_CONN_CHG)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = msg_event;
  p_msg->handle = handle;
  // Without an address the zeroed field stays as it is, so the handlers see an all-zero peer
  // address.
  if (peer_addr != nullptr) bdaddr_copy(p_msg->peer_addr, peer_addr);
  bta_sys_post_msg(p_msg);
}

// Packs an AVRCP message into one buffer that can be posted, because the operand data belongs to
// the caller of the callback. Returns null if no buffer can be had, and the caller's record is
// then unchanged.
tBTA_AV_RC_MSG* bta_av_new_rc_msg(UINT16 event, UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  // The operand data travels behind the message; the record's pointer is moved to the copy.
  const UINT8* p_data = nullptr;
  UINT16 data_len = 0;
  if (opcode == AVRC_OP_VENDOR && p_msg->vendor.p_vendor_data != nullptr) {
    p_data = p_msg->vendor.p_vendor_data;
    data_len = p_msg->vendor.vendor_len;
  } else if (opcode == AVRC_OP_PASS_THRU && p_msg->pass.p_pass_data != nullptr) {
    p_data = p_msg->pass.p_pass_data;
    data_len = p_msg->pass.pass_len;
  }
  // The buffer size is a 16-bit value. Without this test a large data length would wrap to a small
  // buffer and the copy below would run past its end.
  if (sizeof(tBTA_AV_RC_MSG) + data_len > 0xFFFF) return nullptr;
  auto* p_buf = static_cast<tBTA_AV_RC_MSG*>(GKI_getbuf(static_cast<UINT16>(sizeof(tBTA_AV_RC_MSG) + data_len)));
  if (p_buf == nullptr) return nullptr;  // a browsing packet stays with AVRCP, which frees it
  std::memset(p_buf, 0, sizeof(*p_buf));
  p_buf->hdr.event = event;
  p_buf->handle = handle;
  p_buf->label = label;
  p_buf->opcode = opcode;
  // The copied record still points at the caller's operand data until the branches below redirect
  // it.
  p_buf->msg = *p_msg;
  // The first byte behind the structure, which is where the extra `data_len` bytes were reserved.
  UINT8* p_copy = reinterpret_cast<UINT8*>(p_buf + 1);
  if (data_len != 0) std::memcpy(p_copy, p_data, data_len);
  if (opcode == AVRC_OP_VENDOR) {
    // Empty data becomes a null pointer, so a reader never gets an address with nothing behind it.
    p_buf->msg.vendor.p_vendor_data = data_len != 0 ? p_copy : nullptr;
  } else if (opcode == AVRC_OP_PASS_THRU) {
    p_buf->msg.pass.p_pass_data = data_len != 0 ? p_copy : nullptr;
  } else if (opcode == AVRC_OP_BROWSE) {
    // The message owns the packet from here; the browsing data stays in it.
    p_msg->browse.p_browse_pkt = nullptr;
  }
  return p_buf;
}

void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  APPL_TRACE_EVENT("bta_av_rc_msg_cback handle: %d opcode=0x%x", handle, opcode);
  tBTA_AV_RC_MSG* p_buf = bta_av_new_rc_msg(BTA_AV_AVRC_MSG_EVT, handle, label, opcode, p_msg);
  if (p_buf != nullptr) bta_sys_post_msg(p_buf);
}

// Ties a newly opened channel to its stream, or to the AVRCP-only link if the peer has none, then
// reports it and starts a search if the peer's features are unknown. The block's shdl, lidx and
// status are settled before the report and the search, which both depend on them.
void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  const tBTA_AV_RC_CONN_CHG& conn = p_data->rc_conn_chg;
  tBTA_AV_RCB* p_rcb = RcbOf(conn.handle);
  if (p_rcb == nullptr) {
    APPL_TRACE_ERROR("not a valid handle:%d any more", conn.handle);
    return;
  }
  // Stays 0 when no stream has this peer's address, which marks a channel without a stream.
  UINT8 shdl = 0;
  for (int i = 0; i < BTA_AV_NUM_STRS; ++i) {
    tBTA_AV_SCB* p_scb = p_cb->p_scb[i];
    if (p_scb == nullptr || bdaddr_cmp(p_scb->peer_addr, conn.peer_addr) != 0) continue;
    p_scb->rc_handle = conn.handle;
    shdl = static_cast<UINT8>(i + 1);
    APPL_TRACE_DEBUG("bta_av_rc_opened shdl:%d, srch %d", shdl, p_scb->rc_handle);
    APPL_TRACE_DEBUG("use_rc:%d", p_scb->use_rc);
    // The timer may be running to open AVRCP for this stream; with the channel up there is nothing
    // left for it to do.
    bta_av_stop_scb_timer(p_scb);
    break;
  }
  if (p_rcb->handle == BTA_AV_RC_HANDLE_NONE) {
    APPL_TRACE_ERROR("not a valid handle:%d any more", conn.handle);
    return;
  }
  // No features yet means that no search made this handle, so the browsing channel is opened as
  // acceptor. Initiator handles get their features in bta_av_rc_disc_done and open browsing at the
  // end of this function.
  if ((p_cb->features & BTA_AV_FEAT_BROWSE) && p_rcb->peer_features == 0)
    bta_av_lower.AVRC_OpenBrowse(conn.handle, AVRC_CONN_ACP);

  if (p_rcb->lidx == BTA_AV_RC_ONLY_LIDX && shdl != 0) {
    // The peer opened on the AVRCP-only acceptor although a stream links us: the stream's own
    // acceptor block takes over as the AVRCP-only one, and this block takes its link.
    tBTA_AV_RCB* p_rcb2 = bta_av_get_rcb_by_shdl(shdl);
    // Say block 0 is the AVRCP-only acceptor and block 1 belongs to stream 1 on link 1. If the
    // peer opens on handle 0, block 1 becomes the AVRCP-only one with rc_acp_handle 1 and
    // rc_acp_idx 2, and block 0 takes link 1.
    if (p_rcb2 != nullptr && p_rcb2 != p_rcb) {
      const UINT8 lidx = p_rcb2->lidx;
      p_rcb2->lidx = BTA_AV_RC_ONLY_LIDX;
      p_cb->rc_acp_handle = p_rcb2->handle;
      p_cb->rc_acp_idx = static_cast<UINT8>((p_rcb2 - p_cb->rcb) + 1);
      p_rcb->lidx = lidx;
      APPL_TRACE_DEBUG("switching RCB rc_acp_handle:%d idx:%d", p_cb->rc_acp_handle, p_cb->rc_acp_idx);
    }
  }
  // Set only after the exchange above: bta_av_get_rcb_by_shdl looks for this very value and could
  // otherwise return this block in place of the stream's own.
  p_rcb->shdl = shdl;
  p_rcb->status |= BTA_AV_RC_CONN_MASK;
  APPL_TRACE_DEBUG("bta_av_rc_opened rcb[%d] shdl:%d lidx:%d/%d", conn.handle, shdl, p_rcb->lidx,
                   p_cb->lcb[kRcOnlyLcb].lidx);

  // Names the target of a search: the stream handle, or the AVRCP handle with a flag for the
  // AVRCP-only link. If there is no stream and that link is already taken, it stays 0 and
  // bta_av_rc_disc does nothing.
  UINT8 disc = shdl;
  tBTA_AV_LCB& rc_only = p_cb->lcb[kRcOnlyLcb];
  if (shdl == 0 && rc_only.conn_msk == 0) {
    bdaddr_copy(rc_only.addr, conn.peer_addr);
    rc_only.lidx = BTA_AV_RC_ONLY_LIDX;
    rc_only.conn_msk = 1;
    p_rcb->lidx = BTA_AV_RC_ONLY_LIDX;
    const UINT8* a = conn.peer_addr;
    APPL_TRACE_DEBUG("rc_only bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    APPL_TRACE_DEBUG("rcb[%d].lidx=%d, lcb.conn_msk=x%x", conn.handle, p_rcb->lidx, rc_only.conn_msk);
    disc = static_cast<UINT8>(conn.handle | BTA_AV_RC_DISC_RC_ONLY);
  }

  // Until the search has run the peer is known as a controller only.
  const bool known = p_rcb->peer_features != 0;
  ReportRcOpen(conn.handle, p_rcb, known ? p_rcb->peer_features : BTA_AV_FEAT_RCCT, conn.peer_addr, BTA_AV_SUCCESS);
  if (!known) {
    APPL_TRACE_DEBUG("local features:x%x peer_features:x%x", p_cb->features, p_rcb->peer_features);
    bta_av_rc_disc(disc);
  }
  // Needs features that were known before the opening. A search started just above ends later,
  // through bta_av_rc_disc_done.
  if ((p_cb->features & BTA_AV_FEAT_BROWSE) && (p_rcb->peer_features & BTA_AV_FEAT_BROWSE) &&
      (p_rcb->status & BTA_AV_RC_ROLE_MASK) == BTA_AV_RC_ROLE_INT)
    bta_av_lower.AVRC_OpenBrowse(conn.handle, AVRC_CONN_INT);
}

// Starts the search for the peer's AVRCP records. Values below BTA_AV_RC_DISC_RC_ONLY are stream
// handles; from there on the low bits are an AVRCP handle, and the address comes from that block's
// link.
void bta_av_rc_disc(UINT8 disc) {
  tBTA_AV_CB* p_cb = &bta_av_cb;
  APPL_TRACE_DEBUG("bta_av_rc_disc 0x%x, %d", disc, p_cb->disc);
  // One search at a time: the database and `disc` exist once in the control block, so a request
  // made during a search is dropped, not queued.
  if (p_cb->disc != 0 || disc == 0) return;
  const UINT8* p_addr = nullptr;
  if (disc < BTA_AV_RC_DISC_RC_ONLY) {
    const tBTA_AV_SCB* p_scb = ScbOfShdl(disc);
    if (p_scb == nullptr) return;
    APPL_TRACE_DEBUG("rc_handle %d", p_scb->rc_handle);
    p_addr = p_scb->peer_addr;
  } else {
    const tBTA_AV_RCB* p_rcb = RcbOf(disc & BTA_AV_HNDL_MSK);
    // Link indexes count from 1, so 0 means no link and would read in front of the array.
    if (p_rcb == nullptr || p_rcb->lidx == 0 || p_rcb->lidx > BTA_AV_NUM_LCB) return;
    p_addr = p_cb->lcb[p_rcb->lidx - 1].addr;
  }
  // The buffer outlives this function: bta_av_rc_disc_done frees it, or the branch below if the
  // search does not start.
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
  if (p_db == nullptr) return;
  tAVRC_SDP_DB_PARAMS params{};
  params.db_len = BTA_AV_DISC_BUF_SIZE;
  params.p_db = p_db;
  params.num_attr = sizeof(kRcAttrs) / sizeof(kRcAttrs[0]);
  params.p_attrs = const_cast<UINT16*>(kRcAttrs);
  p_cb->p_disc_db = p_db;
  if (bta_av_lower.AVRC_FindService(UUID_SERVCLASS_AV_REMOTE_CONTROL, p_addr, &params, bta_av_avrc_sdp_cback) !=
      AVRC_SUCCESS) {
    p_cb->p_disc_db = nullptr;
    GKI_freebuf(p_db);
    return;
  }
  // Set only once the search is under way, so that a failed start does not block later ones.
  p_cb->disc = disc;
  APPL_TRACE_DEBUG("disc %d", p_cb->disc);
}

// Success and failure are posted alike. bta_av_rc_disc_done has to run in both cases to free the
// database and clear `disc`, and it judges the peer by what the database holds.
void bta_av_avrc_sdp_cback(UINT16 status) {
  (void)status;
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->event = BTA_AV_SDP_AVRC_DISC_EVT;
  bta_sys_post_msg(p_msg);
}

tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid) {
  tBTA_AV_RC_PEER_INFO info{};
  return PeerFeatures(service_uuid, &info);
}

// Ends a search in one of three ways: a live channel gets the features and they are reported; a
// stream without one gets an initiator handle if the roles fit; otherwise the stream gives up
// AVRCP and a failure is reported if it had wanted it.
void bta_av_rc_disc_done(tBTA_AV_DATA* p_data) {
  (void)p_data;
  tBTA_AV_CB* p_cb = &bta_av_cb;
  // Copied first, because the field is cleared below while the target is still needed.
  const UINT8 disc = p_cb->disc;
  APPL_TRACE_DEBUG("bta_av_rc_disc_done disc:x%x", disc);
  tBTA_AV_SCB* p_scb = nullptr;
  UINT8 rc_handle = BTA_AV_RC_HANDLE_NONE;
  if (disc != 0 && disc < BTA_AV_RC_DISC_RC_ONLY) {
    p_scb = ScbOfShdl(disc);
    if (p_scb != nullptr) rc_handle = p_scb->rc_handle;
  } else if (disc != 0) {
    rc_handle = disc & BTA_AV_HNDL_MSK;
  }

  tBTA_AV_RC_PEER_INFO peer_ct{};
  tBTA_AV_RC_PEER_INFO peer_tg{};
  // Both record classes have to be read before the database is freed below.
  const tBTA_AV_FEAT peer_features = static_cast<tBTA_AV_FEAT>(
      PeerFeatures(UUID_SERVCLASS_AV_REMOTE_CONTROL, &peer_ct) | PeerFeatures(UUID_SERVCLASS_AV_REM_CTRL_TARGET, &peer_tg));
  // Cleared before any early return, or no further search could ever start.
  p_cb->disc = 0;
  if (p_cb->p_disc_db != nullptr) {
    GKI_freebuf(p_cb->p_disc_db);
    p_cb->p_disc_db = nullptr;
  }
  APPL_TRACE_DEBUG("peer_features 0x%x, local_features 0x%x", peer_features, p_cb->features);
  // The stream went away while its search ran.
  if (disc == 0 || (disc < BTA_AV_RC_DISC_RC_ONLY && p_scb == nullptr)) return;

  tBTA_AV_RCB* p_rcb = RcbOf(rc_handle);
  // The channel was opened, perhaps by the peer, before the search ended, so no second handle is
  // made for it.
  if (p_rcb != nullptr && p_rcb->handle != BTA_AV_RC_HANDLE_NONE) {
    p_rcb->peer_features = peer_features;
    p_rcb->peer_ct = peer_ct;
    p_rcb->peer_tg = peer_tg;
    tBTA_AV av{};
    av.rc_feat.rc_handle = rc_handle;
    av.rc_feat.peer_features = peer_features;
    av.rc_feat.peer_ct = peer_ct;
    av.rc_feat.peer_tg = peer_tg;
    bta_av_report(BTA_AV_RC_FEAT_EVT, &av);
    return;
  }
  if (p_scb == nullptr) return;
  // A channel is useful only if one side controls and the other is a target: local controller with
  // peer target, or the reverse.
  const bool roles_meet = ((p_cb->features & BTA_AV_FEAT_RCCT) && (peer_features & BTA_AV_FEAT_RCTG)) ||
                          ((p_cb->features & BTA_AV_FEAT_RCTG) && (peer_features & BTA_AV_FEAT_RCCT));
  if (roles_meet) {
    const tBTA_AV_LCB* p_lcb = bta_av_find_lcb(p_scb->peer_addr, BTA_AV_LCB_FIND);
    if (p_lcb == nullptr) {
      APPL_TRACE_ERROR("can not find LCB!!");
      return;
    }
    const UINT8 handle = bta_av_rc_create(p_cb, AVRC_CONN_INT, static_cast<UINT8>(p_scb->hdi + 1), p_lcb->lidx);
    tBTA_AV_RCB* p_new = RcbOf(handle);
    if (p_new != nullptr) {
      // bta_av_rc_create has just zeroed the features. With them filled in, bta_av_rc_opened finds
      // the peer known, runs no second search and can open browsing as initiator.
      p_new->peer_features = peer_features;
      p_new->peer_ct = peer_ct;
      p_new->peer_tg = peer_tg;
    }
  } else if (p_scb->use_rc) {
    // Cleared so that the failure is reported once and later timers do not try again for this
    // stream.
    p_scb->use_rc = FALSE;
    ReportRcOpen(BTA_AV_RC_HANDLE_NONE, nullptr, 0, p_scb->peer_addr, BTA_AV_FAIL_SDP);
  }
}

// Undoes bta_av_rc_opened for a closed channel. The connected bit goes first, because
// bta_av_del_rc empties a block only when that bit is clear.
void bta_av_rc_closed(tBTA_AV_DATA* p_data) {
  tBTA_AV_CB* p_cb = &bta_av_cb;
  const tBTA_AV_RC_CONN_CHG& conn = p_data->rc_conn_chg;
  UINT8 rc_handle = conn.handle;
  APPL_TRACE_DEBUG("bta_av_rc_closed rc_handle:%d", conn.handle);
  tBTA_AV_RCB* p_rcb = RcbOf(conn.handle);
  if (p_rcb != nullptr && p_rcb->handle == conn.handle) {
    APPL_TRACE_DEBUG("bta_av_rc_closed rcb[%d] rc_handle:%d, status=0x%x", conn.handle, p_rcb->handle, p_rcb->status);
    p_rcb->status &= static_cast<UINT8>(~BTA_AV_RC_CONN_MASK);
    // Forgotten so that the next opening searches again and does not use what an earlier peer
    // offered.
    p_rcb->peer_features = 0;
    tBTA_AV_SCB* p_scb = ScbOfShdl(p_rcb->shdl);
    // The stream may have moved on to another handle, which must not be lost here.
    if (p_scb != nullptr && p_scb->rc_handle == p_rcb->handle) {
      p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
      APPL_TRACE_DEBUG("shdl:%d, srch:%d", p_rcb->shdl, p_scb->rc_handle);
    }
    p_rcb->shdl = 0;
    if (p_rcb->lidx == BTA_AV_RC_ONLY_LIDX) {
      tBTA_AV_LCB& rc_only = p_cb->lcb[kRcOnlyLcb];
      const UINT8* a = rc_only.addr;
      APPL_TRACE_DEBUG("bta_av_rc_closed rc_only closed bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3],
                       a[4], a[5]);
      // Frees the AVRCP-only link for the next peer without a stream; bta_av_rc_opened claims it
      // only while this mask is 0.
      rc_only.conn_msk = 0;
    }
    p_rcb->lidx = 0;
    if ((p_rcb->status & BTA_AV_RC_ROLE_MASK) == BTA_AV_RC_ROLE_ACP) {
      bta_av_del_rc(p_rcb);
      // The AVRCP-only link listens again.
      if (p_cb->rc_acp_handle == BTA_AV_RC_HANDLE_NONE && (p_cb->features & BTA_AV_FEAT_RCTG))
        bta_av_rc_create(p_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
    } else {
      // An initiator block is merely emptied; a later search makes a new handle if one is needed.
      p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
      p_rcb->status = 0;
    }
  }
  bool any_open = false;
  // Counted after this block's own bit was cleared, so the machine hears that no AVRCP is left
  // exactly when the last channel has gone.
  for (const tBTA_AV_RCB& rcb : p_cb->rcb) any_open |= (rcb.status & BTA_AV_RC_CONN_MASK) != 0;
  if (!any_open) bta_av_sm_execute(p_cb, BTA_AV_AVRC_NONE_EVT, p_data);

  tBTA_AV av{};
  av.rc_close.rc_handle = rc_handle;
  bdaddr_copy(av.rc_close.peer_addr, conn.peer_addr);
  bta_av_report(BTA_AV_RC_CLOSE_EVT, &av);
}

// Gives up a handle and detaches its stream. It can be called on an unused block, where it does
// nothing, and on an open one, where the block is kept until bta_av_rc_closed comes by for it.
void bta_av_del_rc(tBTA_AV_RCB* p_rcb) {
  tBTA_AV_CB* p_cb = &bta_av_cb;
  const UINT8 rc_handle = p_rcb->handle;
  if (rc_handle == BTA_AV_RC_HANDLE_NONE) return;
  tBTA_AV_SCB* p_scb = ScbOfShdl(p_rcb->shdl);
  if (p_scb != nullptr) {
    APPL_TRACE_DEBUG("bta_av_del_rc shdl:%d, srch:%d rc_handle:%d", p_rcb->shdl, p_scb->rc_handle, rc_handle);
    if (p_scb->rc_handle == rc_handle) {
      p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
      bta_av_stop_scb_timer(p_scb);
    }
  }
  APPL_TRACE_DEBUG("bta_av_del_rc  handle: %d status=0x%x, rc_acp_handle:%d, idx:%d", rc_handle, p_rcb->status,
                   p_cb->rc_acp_handle, p_cb->rc_acp_idx);
  // An open block waits for its close indication to be cleared.
  if ((p_rcb->status & BTA_AV_RC_CONN_MASK) == 0) {
    p_rcb->status = 0;
    p_rcb->handle = BTA_AV_RC_HANDLE_NONE;
    p_rcb->shdl = 0;
    p_rcb->lidx = 0;
  }
  // Uses the saved handle, since the block's own field may have been cleared above.
  bta_av_lower.AVRC_Close(rc_handle);
  // This lets bta_av_rc_closed see that the acceptor is missing and create a new one.
  if (p_cb->rc_acp_handle == rc_handle) p_cb->rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  APPL_TRACE_DEBUG("end del_rc handle: %d status=0x%x, rc_acp_handle:%d, lidx:%d", p_rcb->handle, p_rcb->status,
                   p_cb->rc_acp_handle, p_rcb->lidx);
}

// While the service is being disabled every handle goes; otherwise only those tied to a stream, so
// the AVRCP-only acceptor goes on listening.
void bta_av_close_all_rc(tBTA_AV_CB* p_cb) {
  for (tBTA_AV_RCB& rcb : p_cb->rcb)
    if (p_cb->disabling || rcb.shdl != 0) bta_av_del_rc(&rcb);
}

// Returns the first block in use with this stream handle. A value of 0 would match a block that
// belongs to no stream, so callers look up real streams only.
tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl) {
  for (tBTA_AV_RCB& rcb : bta_av_cb.rcb)
    if (rcb.handle != BTA_AV_RC_HANDLE_NONE && rcb.shdl == shdl) return &rcb;
  return nullptr;
}

// ----- Main-machine actions ------------------------------------------------------------------------

void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  // The AVRCP handle travels in the message header's layer_specific field, here and in the command
  // and response actions below.
  const UINT8 rc_handle = static_cast<UINT8>(p_data->hdr.layer_specific);
  const tBTA_AV_RCB* p_rcb = RcbOf(rc_handle);
  if (p_rcb == nullptr || p_rcb->handle == BTA_AV_RC_HANDLE_NONE) return;
  APPL_TRACE_DEBUG("bta_av_rc_close handle: %d, status=0x%x", p_rcb->handle, p_rcb->status);
  tBTA_AV_SCB* p_scb = ScbOfShdl(p_rcb->shdl);
  if (p_scb != nullptr) bta_av_stop_scb_timer(p_scb);
  (void)p_cb;
  // Only the request to close: the block stays as it is until the close indication reaches
  // bta_av_rc_closed.
  bta_av_lower.AVRC_Close(p_rcb->handle);
}

void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_REMOTE_CMD& api = p_data->api_remote_cmd;
  const tBTA_AV_RCB* p_rcb = RcbOf(static_cast<UINT8>(api.hdr.layer_specific));
  // Sending a key takes the local controller role and an open channel; otherwise the command is
  // dropped without a report.
  if (!(p_cb->features & BTA_AV_FEAT_RCCT) || p_rcb == nullptr || !(p_rcb->status & BTA_AV_RC_CONN_MASK)) return;
  bta_av_lower.AVRC_PassCmd(p_rcb->handle, api.label, &api.msg);
}

void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_VENDOR& api = p_data->api_vendor;
  const tBTA_AV_RCB* p_rcb = RcbOf(static_cast<UINT8>(api.hdr.layer_specific));
  // Both bits must be set, hence the comparison with the whole mask and not a plain test for
  // non-zero.
  const tBTA_AV_FEAT needed = BTA_AV_FEAT_RCCT | BTA_AV_FEAT_VENDOR;
  if ((p_cb->features & needed) != needed || p_rcb == nullptr) return;
  bta_av_lower.AVRC_VendorCmd(p_rcb->handle, api.label, &api.msg);
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_VENDOR& api = p_data->api_vendor;
  const tBTA_AV_RCB* p_rcb = RcbOf(static_cast<UINT8>(api.hdr.layer_specific));
  // Answering is the target's part, so this asks for the target bit where the command above asks
  // for the controller bit.
  const tBTA_AV_FEAT needed = BTA_AV_FEAT_RCTG | BTA_AV_FEAT_VENDOR;
  if ((p_cb->features & needed) != needed || p_rcb == nullptr) return;
  bta_av_lower.AVRC_VendorRsp(p_rcb->handle, api.label, &api.msg);
}

void bta_av_rc_meta_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_API_META_RSP& api = p_data->api_meta_rsp;
  const tBTA_AV_RCB* p_rcb = RcbOf(static_cast<UINT8>(api.hdr.layer_specific));
  // A response needs the local target role and a command the controller role, each together with
  // metadata support.
  bool send = false;
  if ((p_cb->features & BTA_AV_FEAT_METADATA) && p_rcb != nullptr)
    send = (p_cb->features & (api.is_rsp ? BTA_AV_FEAT_RCTG : BTA_AV_FEAT_RCCT)) != 0;
  if (api.p_pkt == nullptr) return;
  if (send) bta_av_lower.AVRC_MsgReq(p_rcb->handle, api.label, api.rsp_code, api.p_pkt);
  else GKI_freebuf(api.p_pkt);
  // The packet has been passed on or freed by now. Clearing the pointer keeps a later
  // bta_av_rc_free_rsp from freeing it again.
  api.p_pkt = nullptr;
}

// Counterpart of bta_av_rc_meta_rsp for a message that is not sent: the packet inside it still has
// to be released.
void bta_av_rc_free_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  (void)p_cb;
  if (p_data->api_meta_rsp.p_pkt != nullptr) GKI_freebuf(p_data->api_meta_rsp.p_pkt);
  p_data->api_meta_rsp.p_pkt = nullptr;
}

void bta_av_rc_free_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  (void)p_cb;
  tBTA_AV_RC_MSG& msg = p_data->rc_msg;
  if (msg.opcode == AVRC_OP_BROWSE && msg.msg.browse.p_browse_pkt != nullptr) GKI_freebuf(msg.msg.browse.p_browse_pkt);
  msg.msg.browse.p_browse_pkt = nullptr;
}

// Sorts an incoming AVRCP message by opcode, answers what this side can answer itself and reports
// the rest. `evt` stays 0 as long as there is nothing to report, and the branches fill the member
// of `av` that goes with the event.
void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  tBTA_AV_RC_MSG* p_msg = &p_data->rc_msg;
  tBTA_AV_EVT evt = 0;
  tBTA_AV av{};
  // A handle out of range skips all branches but not the end of the function, where a browsing
  // packet is still freed.
  const bool known = p_msg->handle < BTA_AV_NUM_RCB;
  if (!known) APPL_TRACE_WARNING("bta_av_rc_msg: handle %d beyond the blocks", p_msg->handle);

  if (known && p_msg->opcode == AVRC_OP_PASS_THRU) {
    tAVRC_MSG_PASS& pass = p_msg->msg.pass;
    if (!AVRC_IS_RSP(pass.hdr.ctype) || pass.hdr.ctype == AVRC_RSP_NOT_IMPL) {
      ProcPassCmd(p_msg, &av, &evt);
    } else {
      evt = BTA_AV_REMOTE_RSP_EVT;
      av.remote_rsp.rc_handle = p_msg->handle;
      av.remote_rsp.rc_id = pass.op_id;
      av.remote_rsp.key_state = pass.state;
      av.remote_rsp.rsp_code = pass.hdr.ctype;
      av.remote_rsp.label = p_msg->label;
    }
  } else if (known && p_msg->opcode == AVRC_OP_VENDOR) {
    tAVRC_MSG_VENDOR& vendor = p_msg->msg.vendor;
    const UINT8 ctype = vendor.hdr.ctype;
    const bool meta = (p_cb->features & BTA_AV_FEAT_METADATA) && vendor.company_id == AVRC_CO_METADATA;
    if (!(p_cb->features & BTA_AV_FEAT_VENDOR)) {
      // Only commands are answered when vendor support is off; a response gets no reply and is
      // dropped.
      if (!AVRC_IS_RSP(ctype)) {
        vendor.hdr.ctype = AVRC_RSP_NOT_IMPL;
        bta_av_lower.AVRC_VendorRsp(p_msg->handle, p_msg->label, &vendor);
      }
    } else if (ctype <= AVRC_CMD_GEN_INQ) {
      if (meta) {
        tAVRC_RESPONSE rsp{};
        UINT8 code = AVRC_RSP_REJ;
        evt = ProcMetaCmd(p_msg, &rsp, &code);
        // Zero means that ProcMetaCmd has filled in the answer, which is sent right here. Any
        // other value leaves the answering to the application.
        if (evt == 0) {
          BT_HDR* p_pkt = nullptr;
          AVRC_BldResponse(p_msg->handle, &rsp, &p_pkt);
          if (p_pkt != nullptr) bta_av_lower.AVRC_MsgReq(p_msg->handle, p_msg->label, code, p_pkt);
        }
      } else {
        evt = BTA_AV_VENDOR_CMD_EVT;
      }
    } else if (AVRC_IS_RSP(ctype)) {
      // Not implemented is an answer too: the application's command is over.
      evt = meta ? BTA_AV_META_MSG_EVT : BTA_AV_VENDOR_RSP_EVT;
    }
    if (evt == BTA_AV_META_MSG_EVT) {
      av.meta_msg.rc_handle = p_msg->handle;
      av.meta_msg.label = p_msg->label;
      av.meta_msg.code = ctype;
      av.meta_msg.company_id = vendor.company_id;
      av.meta_msg.len = vendor.vendor_len;
      // The pointers in the event lead into the message itself, so the report has to come before
      // the message is released.
      av.meta_msg.p_data = vendor.p_vendor_data;
      av.meta_msg.p_msg = &p_msg->msg;
    } else if (evt == BTA_AV_VENDOR_CMD_EVT || evt == BTA_AV_VENDOR_RSP_EVT) {
      av.vendor_cmd.rc_handle = p_msg->handle;
      av.vendor_cmd.len = vendor.vendor_len;
      av.vendor_cmd.label = p_msg->label;
      av.vendor_cmd.code = ctype;
      av.vendor_cmd.company_id = vendor.company_id;
      av.vendor_cmd.p_data = vendor.p_vendor_data;
    }
  } else if (known && p_msg->opcode == AVRC_OP_BROWSE) {
    // Browsing data is not examined here; commands and responses alike go to the application,
    // which tells them apart by the code.
    evt = BTA_AV_META_MSG_EVT;
    av.meta_msg.rc_handle = p_msg->handle;
    av.meta_msg.label = p_msg->label;
    av.meta_msg.code = p_msg->msg.browse.hdr.ctype;
    av.meta_msg.len = p_msg->msg.browse.browse_len;
    av.meta_msg.p_data = p_msg->msg.browse.p_browse_data;
    av.meta_msg.p_msg = &p_msg->msg;
  }
  if (evt != 0) bta_av_report(evt, &av);
  // The browsing packet ends with the message, whatever became of it.
  bta_av_rc_free_msg(p_cb, p_data);
}

// The first map lists operations accepted outright. The second counts only for real commands, and
// only if the configuration wants interim answers, so an inquiry about such an operation is told
// that it is not implemented.
tBTA_AV_CODE bta_av_op_supported(UINT8 rc_id, BOOLEAN is_inquiry) {
  if (RcIdIn(p_bta_av_rc_id, rc_id)) return is_inquiry ? AVRC_RSP_IMPL_STBL : AVRC_RSP_ACCEPT;
  if (is_inquiry) return AVRC_RSP_NOT_IMPL;
  if (p_bta_av_cfg->rc_pass_rsp == AVRC_RSP_INTERIM && RcIdIn(p_bta_av_rc_id_ac, rc_id)) return AVRC_RSP_INTERIM;
  return AVRC_RSP_NOT_IMPL;
}

// Checks the five operand bytes: three of company id, two of navigation id. Wrong length, missing
// data or another company gives "not implemented", as does a configuration without group
// navigation.
tBTA_AV_CODE bta_av_group_navi_supported(UINT8 len, const UINT8* p_data, BOOLEAN is_inquiry) {
  if (!p_bta_av_cfg->avrc_group || len != kGroupNavLen || p_data == nullptr ||
      std::memcmp(p_data, kGroupNavCoId, sizeof(kGroupNavCoId)) != 0)
    return AVRC_RSP_NOT_IMPL;
  // The id is sent high byte first: 00 19 58 00 00 gives id 0, which is accepted, or reported as
  // stable to an inquiry.
  const UINT16 nav_id = static_cast<UINT16>(p_data[3] << 8 | p_data[4]);
  if (nav_id <= kGroupNavMaxId) return is_inquiry ? AVRC_RSP_IMPL_STBL : AVRC_RSP_ACCEPT;
  // Here the company matched and only the id is unknown, so a command is rejected and not called
  // unimplemented.
  return is_inquiry ? AVRC_RSP_NOT_IMPL : AVRC_RSP_REJ;
}

// ----- Stream actions ------------------------------------------------------------------------------

void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  (void)p_data;
  APPL_TRACE_DEBUG("bta_av_st_rc_timer rc_handle:%d, use_rc: %d", p_scb->rc_handle, p_scb->use_rc);
  // Nothing to wait for if the stream already has a channel, or if neither the application asked
  // for AVRCP nor the stream has the accepting role bit.
  if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE || (!p_scb->use_rc && !(p_scb->role & BTA_AV_ROLE_AD_ACP))) return;
  // While a role switch is pending the timer is not started; the flag records that the AVRCP check
  // is still owed.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
  else bta_av_start_scb_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIME_VAL);
}

// Runs for a stream whose AVRCP is due. A start held up by a role switch is settled first; after
// that the channel is closed if unwanted, searched for, or put off while another search is
// running.
void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  (void)p_data;
  tBTA_AV_CB* p_cb = &bta_av_cb;
  APPL_TRACE_DEBUG("bta_av_open_rc use_rc: %d, wait: x%x role:x%x", p_scb->use_rc, p_scb->wait, p_scb->role);
  if ((p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) && p_scb->q_tag == BTA_AV_Q_TAG_START) {
    UINT8 role = BTM_ROLE_SLAVE;
    // Both the query and its result have to be right: if the role cannot be read, the device does
    // not count as master and the start fails.
    const bool master = bta_av_lower.BTM_GetRole(p_scb->peer_addr, &role) == BTM_SUCCESS && role == BTM_ROLE_MASTER;
    if (master) {
      p_cb->rs_idx = 0;
      // Builds the event that a successful role switch would have brought, so that bta_av_start_ok
      // continues the start along its usual path.
      tBTA_AV_DATA role_ok{};
      role_ok.role_res.hdr.event = BTA_AV_ROLE_CHANGE_EVT;
      role_ok.role_res.hdr.layer_specific = p_scb->hndl;
      role_ok.role_res.new_role = BTM_ROLE_MASTER;
      role_ok.role_res.hci_status = HCI_SUCCESS;
      bta_av_start_ok(p_scb, &role_ok);
    } else {
      APPL_TRACE_ERROR("failed to start streaming for role management reasons!!");
      bta_av_stop_scb_timer(p_scb);
      // The bits are cleared so that the abandoned start no longer counts as waiting for a role
      // switch.
      p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
      tBTA_AV av{};
      av.start.chnl = p_scb->chnl;
      av.start.hndl = p_scb->hndl;
      av.start.status = BTA_AV_FAIL_ROLE;
      av.start.initiator = TRUE;
      bta_av_report(BTA_AV_START_EVT, &av);
    }
    return;
  }
  if (!p_scb->use_rc && !(p_scb->role & BTA_AV_ROLE_AD_ACP)) {
    // The application wants no AVRCP for this stream.
    const tBTA_AV_RCB* p_rcb = RcbOf(p_scb->rc_handle);
    if (p_rcb != nullptr && p_rcb->handle != BTA_AV_RC_HANDLE_NONE) bta_av_lower.AVRC_Close(p_rcb->handle);
    return;
  }
  if (p_cb->disc == 0) {
    // hdi counts from 0 and stream handles from 1, so hdi 0 asks for a search on behalf of stream
    // 1.
    bta_av_rc_disc(static_cast<UINT8>(p_scb->hdi + 1));
    return;
  }
  // Another search is occupying the database. A stream with a channel needs nothing more; one
  // without tries again when the timer runs out.
  if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) return;
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
  else bta_av_start_scb_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_OPEN_TIME_VAL);
}

// Only marks the wish. bta_av_st_rc_timer and bta_av_open_rc act on it later, and
// bta_av_rc_disc_done takes it back if the peer has no fitting role.
void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  (void)p_data;
  p_scb->use_rc = TRUE;
}
