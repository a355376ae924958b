// The AVDTP API: registration, the stream and channel operations that feed the state machines, the
// multi-AV group write, and the layer's timers.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_multiav.h"

// Turns API calls into events for the stream and channel state machines. A call on a stream
// resolves its handle and feeds avdt_scb_event; a call on a peer goes through its channel block
// and avdt_ccb_event. For these, a success result means the event was handed over, not that the
// peer agreed. avdt_cb is the state the whole layer shares, and AVDT_Register has to run first
// because it clears the tables and stores the registration. Multi-AV packets skip the state
// machines and go to L2CAP directly, while expired timers come back in as events.
tAVDT_CB avdt_cb = {AVDT_REG{}, {}, {}, {}, nullptr, nullptr, nullptr, AVDT_TRACE_LEVEL_DEFAULT, 0, nullptr, 0};

namespace {

// Binary API trace ids.
constexpr UINT16 kTrcRegister = 272;
constexpr UINT16 kTrcDeregister = 273;
constexpr UINT16 kTrcCreateStream = 274;
constexpr UINT16 kTrcRemoveStream = 275;
constexpr UINT16 kTrcDiscoverReq = 276;
constexpr UINT16 kTrcGetCapReq = 277;
constexpr UINT16 kTrcOpenReq = 278;
constexpr UINT16 kTrcConfigRsp = 279;
constexpr UINT16 kTrcStartReq = 280;
constexpr UINT16 kTrcSuspendReq = 281;
constexpr UINT16 kTrcCloseReq = 282;
constexpr UINT16 kTrcReconfigReq = 283;
constexpr UINT16 kTrcReconfigRsp = 284;
constexpr UINT16 kTrcSecurityReq = 285;
constexpr UINT16 kTrcSecurityRsp = 286;
constexpr UINT16 kTrcWriteReqOpt = 288;
constexpr UINT16 kTrcConnectReq = 289;
constexpr UINT16 kTrcDisconnectReq = 290;
constexpr UINT16 kTrcGetL2CapChannel = 291;
constexpr UINT16 kTrcWriteDataReq = 292;
constexpr UINT16 kTrcSetMediaBuf = 293;
constexpr UINT16 kTrcSendReport = 294;
constexpr UINT16 kTrcDelayReport = 295;
constexpr UINT16 kTrcGetAllCapReq = 296;
constexpr UINT16 kTrcGetSignalChannel = 297;
constexpr UINT16 kTrcSecuritySetScms = 305;

// Lengths from this value up are refused: 65523 + 12 = 65535 still fits a 16-bit length field,
// 65524 + 12 = 65536 does not.
constexpr UINT32 kMaxWriteDataLen = 0xFFF4;  // the AL length field also counts the 12-byte RTP header
constexpr UINT8 kRtpVersion = 0x80;

void trc(UINT16 id) { BTTRC_StackTrace0(BTTRC_LAYER_AVDT, BTTRC_TYPE_API, id); }
void trc1(UINT16 id, UINT8 kind, UINT32 value) { BTTRC_StackTrace1(BTTRC_LAYER_AVDT, BTTRC_TYPE_API, id, kind, value); }

// Shared path of the calls that need nothing but a valid handle. The event data lives on the
// caller's stack, so whatever must outlast the call has to be copied by the handler.
UINT16 scb_api_event(UINT8 handle, UINT8 event, tAVDT_SCB_EVT* p_data) {
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) return AVDT_RES_BAD_HANDLE;
  avdt_scb_event(p_scb, event, p_data);
  return AVDT_RES_SUCCESS;
}

// The channel of `bd_addr`, allocated when there is none yet.
tAVDT_CCB* ccb_for(const BD_ADDR bd_addr) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) p_ccb = avdt_ccb_alloc(bd_addr);
  return p_ccb;
}

UINT16 get_cap_req(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback,
                   UINT8 sig_id) {
  // Checked before ccb_for, so a bad SEID does not allocate a channel block.
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) {
    AVDT_TRACE_ERROR("seid: %d", seid);
    return AVDT_RES_BAD_PARAMS;
  }
  tAVDT_CCB* p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_RES_NO_RESOURCES;
  // A channel runs one such procedure at a time; a second request is refused, not queued.
  if (p_ccb->proc_busy) return AVDT_RES_BUSY;
  tAVDT_CCB_EVT evt{};
  evt.getcap.single.seid = seid;
  evt.getcap.p_cback = p_cback;
  evt.getcap.p_cfg = p_cfg;
  evt.getcap.sig_id = sig_id;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

UINT16 multi_req(const UINT8* p_handles, UINT8 num_handles, UINT8 ccb_event) {
  // Requiring at least one handle also guarantees that p_scb is set after the loop. The upper
  // limit bounds the copy into seid_list.
  if (num_handles == 0 || num_handles > AVDT_MAX_MULTI || p_handles == nullptr) return AVDT_RES_BAD_PARAMS;
  tAVDT_SCB* p_scb = nullptr;
  for (UINT8 i = 0; i < num_handles; ++i) {
    p_scb = avdt_scb_from_handle(p_handles[i]);
    if (p_scb == nullptr) return AVDT_RES_BAD_HANDLE;
  }
  // p_scb is now the stream of the last handle, and its channel gets the event for the whole list.
  // The handles must therefore belong to streams of one peer.
  if (p_scb->p_ccb == nullptr) return AVDT_RES_BAD_HANDLE;
  tAVDT_CCB_EVT evt{};
  // The list holds our own stream handles at this point, not the peer's SEIDs.
  std::memcpy(evt.msg.multi.seid_list, p_handles, num_handles);
  evt.msg.multi.num_seps = num_handles;
  avdt_ccb_event(p_scb->p_ccb, ccb_event, &evt);
  return AVDT_RES_SUCCESS;
}

void put_u16_be(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
}

// Writes the high half first: 0x01020304 goes out as 01 02 03 04, and p ends four bytes further
// on.
void put_u32_be(UINT8*& p, UINT32 v) {
  put_u16_be(p, static_cast<UINT16>(v >> 16));
  put_u16_be(p, static_cast<UINT16>(v));
}

}  // namespace

// ----- Registration ------------------------------------------------------------------------------

void AVDT_Register(const AVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback) {
  trc(kTrcRegister);
  avdt_l2c_register();
  // Each channel type is registered twice, for connections we start and for those we accept.
  // Signalling gets the application's mask; media and reporting get none, which matches the
  // adaptation layer, where only signalling goes through an access request.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_SIG);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_SIG);
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, BTM_SEC_NONE, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_MEDIA);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, BTM_SEC_NONE, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_MEDIA);
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, BTM_SEC_NONE, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_REPORT);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, BTM_SEC_NONE, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_REPORT);
  // A new registration starts from nothing: stop what a previous one left running.
  for (tAVDT_SCB& scb : avdt_cb.scb) {
    // Has to come before the memset, which would wipe the fields the deallocation works from.
    if (scb.allocated) avdt_scb_dealloc(&scb, nullptr);
    std::memset(&scb, 0, sizeof(scb));
  }
  for (tAVDT_CCB& ccb : avdt_cb.ccb) {
    if (ccb.allocated) avdt_ccb_dealloc(&ccb, nullptr);
    std::memset(&ccb, 0, sizeof(ccb));
  }
  avdt_ad_init();
  // The layer owns a held packet, so clearing the pointer alone would leak the buffer.
  if (avdt_cb.p_multiav_pkt != nullptr) GKI_freebuf(avdt_cb.p_multiav_pkt);
  avdt_cb.p_multiav_pkt = nullptr;
  avdt_cb.multiav_cong = FALSE;
  avdt_cb.multiav_seq = 0;
  avdt_cb.trace_level = AVDT_TRACE_LEVEL_DEFAULT;
  // The registration is copied, so the caller's structure need not outlive the call.
  avdt_cb.rcb = *p_reg;
  avdt_cb.p_conn_cback = p_cback;
}

// Only withdraws the PSM from L2CAP. The stream and channel tables are not touched here; the next
// AVDT_Register clears them.
void AVDT_Deregister(void) {
  trc(kTrcDeregister);
  L2CA_Deregister(AVDT_PSM);
}

// ----- Streams -----------------------------------------------------------------------------------

UINT16 AVDT_CreateStream(UINT8* p_handle, const AVDT_STREAM_REG* p_cs) {
  trc(kTrcCreateStream);
  // Refused before a block is taken: service bits outside the legal set, or a stream without a
  // control callback.
  if ((p_cs->cfg.psc_mask & ~AVDT_PSC_LEGAL) != 0 || p_cs->p_ctrl_cback == nullptr) return AVDT_RES_BAD_PARAMS;
  for (tAVDT_SCB& scb : avdt_cb.scb) {
    if (scb.allocated) continue;
    std::memset(&scb, 0, sizeof(scb));
    scb.allocated = TRUE;
    // The stream works on its own copy, which is also where the multiplexing ids are filled in
    // below.
    scb.cs = *p_cs;
    // The timer carries the block's address, so that avdt_timer_expired can pass the time-out to
    // the right stream.
    scb.timer_entry.param = reinterpret_cast<uintptr_t>(&scb);
    GKI_init_queue(&scb.frag_q);
    const UINT8 handle = avdt_scb_to_hdl(&scb);
    // A multiplexed stream's transport channels are fixed by its handle.
    if (scb.cs.cfg.psc_mask & AVDT_PSC_MUX) {
      // Handle 2, for example, gets tcid 3 for media and, if reporting is configured, tcid 4 for
      // that.
      scb.cs.cfg.mux_tcid_media = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, &scb);
      if (scb.cs.cfg.psc_mask & AVDT_PSC_REPORT)
        scb.cs.cfg.mux_tcid_report = avdt_ad_type_to_tcid(AVDT_CHAN_REPORT, &scb);
    }
    AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d, psc_mask:0x%x", handle, scb.cs.cfg.psc_mask);
    *p_handle = handle;
    return AVDT_RES_SUCCESS;
  }
  AVDT_TRACE_WARNING("Out of scbs");
  return AVDT_RES_NO_RESOURCES;
}

UINT16 AVDT_RemoveStream(UINT8 handle) {
  trc(kTrcRemoveStream);
  return scb_api_event(handle, AVDT_SCB_API_REMOVE_EVT, nullptr);
}

// ----- Signalling procedures ---------------------------------------------------------------------

UINT16 AVDT_DiscoverReq(const BD_ADDR bd_addr, AVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK* p_cback) {
  trc(kTrcDiscoverReq);
  tAVDT_CCB* p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_RES_NO_RESOURCES;
  if (p_ccb->proc_busy) return AVDT_RES_BUSY;
  tAVDT_CCB_EVT evt{};
  evt.discover.p_cback = p_cback;
  // The event carries the address of the caller's array, not a copy, and max_seps tells how many
  // entries it has room for.
  evt.discover.p_sep_info = p_sep_info;
  evt.discover.num_seps = max_seps;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

// Differs from AVDT_GetAllCapReq only in the signal id, which get_cap_req passes along in the
// event.
UINT16 AVDT_GetCapReq(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
  trc1(kTrcGetCapReq, BTTRC_PARAM_SEID, seid);
  return get_cap_req(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GETCAP);
}

UINT16 AVDT_GetAllCapReq(const BD_ADDR bd_addr, UINT8 seid, AVDT_STREAM_CFG* p_cfg,
                         tAVDT_CTRL_CBACK* p_cback) {
  trc1(kTrcGetAllCapReq, BTTRC_PARAM_SEID, seid);
  return get_cap_req(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GET_ALLCAP);
}

UINT16 AVDT_OpenReq(UINT8 handle, const BD_ADDR bd_addr, UINT8 seid, const AVDT_STREAM_CFG* p_cfg) {
  trc(kTrcOpenReq);
  // The SEID and the handle are both checked before ccb_for, so a call refused for either leaves
  // no new channel block behind.
  if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) return AVDT_RES_BAD_PARAMS;
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) return AVDT_RES_BAD_HANDLE;
  tAVDT_CCB* p_ccb = ccb_for(bd_addr);
  if (p_ccb == nullptr) return AVDT_RES_NO_RESOURCES;
  AVDT_STREAM_CFG cfg = *p_cfg;  // the stream keeps its own copy; this one lives for the call
  tAVDT_SCB_EVT evt{};
  evt.msg.config_cmd.p_cfg = &cfg;
  // hdr.seid names the peer's endpoint and int_seid ours. The channel travels as a table index,
  // not as a pointer.
  evt.msg.config_cmd.hdr.seid = seid;
  evt.msg.config_cmd.hdr.ccb_idx = avdt_ccb_index_of(p_ccb);
  evt.msg.config_cmd.int_seid = handle;
  avdt_scb_event(p_scb, AVDT_SCB_API_SETCONFIG_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

// One call gives both answers: error code 0 raises the accept event, any other value the reject
// event, with the category in err_param. The label must be that of the request being answered,
// since the peer matches the response by it.
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  trc(kTrcConfigRsp);
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  // A stream that is not in use has no configuration to answer for, so it is treated like a bad
  // handle.
  if (p_scb == nullptr || !p_scb->in_use) return AVDT_RES_BAD_HANDLE;
  tAVDT_SCB_EVT evt{};
  evt.msg.hdr.err_code = error_code;
  evt.msg.hdr.err_param = category;
  evt.msg.hdr.label = label;
  avdt_scb_event(p_scb, error_code == 0 ? AVDT_SCB_API_SETCONFIG_RSP_EVT : AVDT_SCB_API_SETCONFIG_REJ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

UINT16 AVDT_StartReq(const UINT8* p_handles, UINT8 num_handles) {
  trc(kTrcStartReq);
  return multi_req(p_handles, num_handles, AVDT_CCB_API_START_REQ_EVT);
}

UINT16 AVDT_SuspendReq(const UINT8* p_handles, UINT8 num_handles) {
  trc(kTrcSuspendReq);
  return multi_req(p_handles, num_handles, AVDT_CCB_API_SUSPEND_REQ_EVT);
}

UINT16 AVDT_CloseReq(UINT8 handle) {
  trc(kTrcCloseReq);
  return scb_api_event(handle, AVDT_SCB_API_CLOSE_REQ_EVT, nullptr);
}

UINT16 AVDT_ReconfigReq(UINT8 handle, const AVDT_STREAM_CFG* p_cfg) {
  trc(kTrcReconfigReq);
  // A copy is needed because p_cfg is const and the mask has to change. It exists only until the
  // event call returns.
  AVDT_STREAM_CFG cfg = *p_cfg;
  cfg.psc_mask = 0;  // only codec and content protection may be reconfigured
  tAVDT_SCB_EVT evt{};
  evt.msg.reconfig_cmd.p_cfg = &cfg;
  return scb_api_event(handle, AVDT_SCB_API_RECONFIG_REQ_EVT, &evt);
}

// Unlike AVDT_ConfigRsp, this raises the same event for acceptance and refusal, so the handler has
// to look at err_code.
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
  trc(kTrcReconfigRsp);
  tAVDT_SCB_EVT evt{};
  evt.msg.hdr.err_code = error_code;
  evt.msg.hdr.err_param = category;
  evt.msg.hdr.label = label;
  return scb_api_event(handle, AVDT_SCB_API_RECONFIG_RSP_EVT, &evt);
}

UINT16 AVDT_SecurityReq(UINT8 handle, UINT8* p_data, UINT16 len) {
  trc(kTrcSecurityReq);
  // The command carries the SEID byte ahead of the data, in one signalling buffer.
  if (len >= avdt_msg_max_params()) {
    AVDT_TRACE_ERROR("AVDT_SecurityReq: %u bytes do not fit a message", len);
    return AVDT_RES_BAD_PARAMS;
  }
  tAVDT_SCB_EVT evt{};
  evt.msg.security_cmd.p_data = p_data;
  evt.msg.security_cmd.len = len;
  return scb_api_event(handle, AVDT_SCB_API_SECURITY_REQ_EVT, &evt);
}

UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len) {
  trc(kTrcSecurityRsp);
  // A response has no SEID byte, so the data may fill the parameters exactly: with room for 100
  // bytes, 100 pass here but only 99 in AVDT_SecurityReq.
  if (len > avdt_msg_max_params()) {
    AVDT_TRACE_ERROR("AVDT_SecurityRsp: %u bytes do not fit a message", len);
    return AVDT_RES_BAD_PARAMS;
  }
  tAVDT_SCB_EVT evt{};
  evt.msg.security_rsp.hdr.err_code = error_code;
  evt.msg.security_rsp.hdr.label = label;
  evt.msg.security_rsp.p_data = p_data;
  evt.msg.security_rsp.len = len;
  return scb_api_event(handle, AVDT_SCB_API_SECURITY_RSP_EVT, &evt);
}

UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay) {
  trc(kTrcDelayReport);
  tAVDT_SCB_EVT evt{};
  evt.apidelay.hdr.seid = seid;
  evt.apidelay.delay = delay;
  return scb_api_event(handle, AVDT_SCB_API_DELAY_RPT_REQ_EVT, &evt);
}

UINT16 AVDT_SecuritySetScms(UINT8 handle, BOOLEAN enable, UINT8 scms_hdr) {
  trc(kTrcSecuritySetScms);
  AVDT_TRACE_API("AVDT_SecuritySetScms handle=%d enable=%d scms_hdr=%d\n", handle, enable, scms_hdr);
  tAVDT_SCB_EVT evt{};
  // Reduces any non-zero BOOLEAN to exactly 1.
  evt.scms.enable = enable ? 1 : 0;
  evt.scms.scms_hdr = scms_hdr;
  return scb_api_event(handle, AVDT_SCB_API_SET_SCMS_EVT, &evt);
}

UINT16 AVDT_UpdateStream(UINT8 tsep, UINT8 flag) {
  // Two passes make the change all or nothing: if one allocated stream of this type is not idle,
  // BUSY is returned before any flag has changed.
  for (const tAVDT_SCB& scb : avdt_cb.scb)
    if (scb.allocated && scb.cs.tsep == tsep && scb.state != AVDT_SCB_IDLE_ST) return AVDT_RES_BUSY;
  // Flag 1 clears in_use and any other value sets it, so 0 and 2 act alike. With no matching
  // stream the call still succeeds.
  for (tAVDT_SCB& scb : avdt_cb.scb)
    if (scb.allocated && scb.cs.tsep == tsep) scb.in_use = flag != 1;
  return AVDT_RES_SUCCESS;
}

// ----- Media -------------------------------------------------------------------------------------

UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  return AVDT_WriteReqOpt(handle, p_pkt, time_stamp, m_pt, 0);
}

// The packet leaves the caller's hands in either case: with a bad handle it is freed here,
// otherwise it goes along with the event. The caller must not use it afterwards, whatever the
// result.
UINT16 AVDT_WriteReqOpt(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt, UINT8 opt) {
  trc(kTrcWriteReqOpt);
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return AVDT_RES_BAD_HANDLE;
  }
  tAVDT_SCB_EVT evt{};
  evt.apiwrite.p_buf = p_pkt;
  // The queue is set up but stays empty, since the payload is in p_buf. AVDT_WriteDataReq does the
  // reverse and fills the queue.
  GKI_init_queue(&evt.apiwrite.frag_q);
  evt.apiwrite.time_stamp = time_stamp;
  evt.apiwrite.m_pt = m_pt;
  evt.apiwrite.opt = opt;
  avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker) {
  trc1(kTrcWriteDataReq, BTTRC_PARAM_LEN, data_len);
  UINT16 result = AVDT_RES_SUCCESS;
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  // Parameters are checked first, then the handle, then the stream's state, so a call with several
  // faults reports the earliest of these. No buffer has been taken up to this point.
  if (p_data == nullptr || data_len == 0 || data_len >= kMaxWriteDataLen) {
    result = AVDT_RES_BAD_PARAMS;
  } else if (p_scb == nullptr) {
    result = AVDT_RES_BAD_HANDLE;
  } else if (p_scb->p_pkt != nullptr || p_scb->p_ccb == nullptr || !GKI_queue_is_empty(&p_scb->frag_q) ||
             p_scb->frag_off != 0 || p_scb->curr_cfg.mux_tsid_media == 0) {
    // A new write needs a stream with a channel block, a non-zero media tsid and nothing left from
    // the previous write: no packet, no queued fragment and no offset into one.
    result = AVDT_ERR_BAD_STATE;
  } else {
    tAVDT_SCB_EVT evt{};
    GKI_init_queue(&evt.apiwrite.frag_q);
    UINT8* p_next = p_data;
    UINT32 left = data_len;
    // p_next and left are passed by address and afterwards describe the data not yet queued, which
    // the event carries on in p_data and data_len.
    avdt_scb_queue_frags(p_scb, &p_next, &left, &evt.apiwrite.frag_q);
    // An empty queue means that not even one fragment got a buffer. If at least one did, the write
    // goes ahead and the remainder travels with the event.
    if (GKI_queue_is_empty(&evt.apiwrite.frag_q)) {
      AVDT_TRACE_WARNING("AVDT_WriteDataReq out of GKI buffers");
      result = AVDT_ERR_RESOURCE;
    } else {
      evt.apiwrite.time_stamp = time_stamp;
      // The marker is the top bit of the RTP byte that holds the payload type: m_pt 0x60 with the
      // marker becomes 0xE0.
      evt.apiwrite.m_pt = static_cast<UINT8>(marker ? (m_pt | 0x80) : m_pt);
      evt.apiwrite.p_data = p_next;
      evt.apiwrite.data_len = left;
      avdt_scb_event(p_scb, AVDT_SCB_API_WRITE_REQ_EVT, &evt);
    }
  }
  if (result != AVDT_RES_SUCCESS) AVDT_TRACE_WARNING("*** AVDT_WriteDataReq failed result=%d", result);
  return result;
}

UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8* p_buf, UINT32 buf_len) {
  trc(kTrcSetMediaBuf);
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) return AVDT_RES_BAD_HANDLE;
  // A buffer is accepted only if the stream has a media callback. A null buffer, which takes the
  // current one away, needs none.
  if (p_buf != nullptr && p_scb->cs.p_media_cback == nullptr) return AVDT_RES_NO_RESOURCES;
  // Only the pointer is stored, so the caller's memory must stay valid until another call replaces
  // or removes it.
  p_scb->p_media_buf = p_buf;
  p_scb->media_buf_len = buf_len;
  return AVDT_RES_SUCCESS;
}

UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data) {
  trc(kTrcSendReport);
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr || p_scb->p_ccb == nullptr || p_data == nullptr) return AVDT_RES_BAD_PARAMS;
  // Sender reports are for sources and receiver reports for sinks; a source description may come
  // from either.
  const bool allowed = (type == AVDT_RTCP_PT_SR && p_scb->cs.tsep == AVDT_TSEP_SRC) ||
                       (type == AVDT_RTCP_PT_RR && p_scb->cs.tsep == AVDT_TSEP_SNK) || type == AVDT_RTCP_PT_SDES;
  if (!allowed) return AVDT_RES_BAD_PARAMS;
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  // An entry exists from the moment the channel is requested, so finding one is not enough; it
  // must also have reached OPEN.
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_OPEN) return AVDT_RES_NO_RESOURCES;
  return avdt_scb_send_report(p_scb, type, p_data);
}

// The multi-AV group: one media stream fanned out by the controller to every member channel.
void AVDT_WriteMultiAv(BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  if (p_pkt == nullptr) return;
  // Only one packet is held during congestion, so the older one is dropped when the next arrives.
  // Its sequence number is already used up, and receivers see a gap.
  if (avdt_cb.p_multiav_pkt != nullptr) {
    AVDT_TRACE_WARNING("Dropped media packet; congested");
    GKI_freebuf(avdt_cb.p_multiav_pkt);
    avdt_cb.p_multiav_pkt = nullptr;
  }
  // The header goes in front of the payload, into room the caller must have reserved through
  // offset. This check precedes the sequence count, so a packet dropped here leaves no gap.
  if (p_pkt->offset < AVDT_MEDIA_HDR_SIZE) {
    AVDT_TRACE_WARNING("Offset too small for media header. Dropping media packet");
    GKI_freebuf(p_pkt);
    return;
  }
  // With a 12-byte header, offset 20 and length 500 become 8 and 512; the payload itself does not
  // move.
  p_pkt->offset -= AVDT_MEDIA_HDR_SIZE;
  p_pkt->len += AVDT_MEDIA_HDR_SIZE;
  UINT8* p = reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset;
  *p++ = kRtpVersion;
  *p++ = m_pt;
  // The counter belongs to the group, not to a stream, and the 16-bit field wraps from 65535 to 0.
  put_u16_be(p, avdt_cb.multiav_seq++);
  put_u32_be(p, time_stamp);
  put_u16_be(p, 0);  // SSRC: no stream of its own
  // The caller's layer_specific fills the low half of the SSRC. It has to be read here, before it
  // is overwritten with 1 for the write.
  put_u16_be(p, p_pkt->layer_specific);
  // The packet is held with its header complete, so l2c_congestion only has to send it once the
  // congestion ends. No confirmation is given until then.
  if (avdt_cb.multiav_cong) {
    avdt_cb.p_multiav_pkt = p_pkt;
    return;
  }
  p_pkt->layer_specific = 1;
  L2CA_MultiAvWrite(p_pkt);
  if (avdt_cb.p_conn_cback != nullptr) avdt_cb.p_conn_cback(AVDT_MULTI_AV_HANDLE, nullptr, AVDT_WRITE_CFM_EVT, nullptr);
}

// ----- Channel connections -----------------------------------------------------------------------

UINT16 AVDT_ConnectReq(const BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback) {
  trc(kTrcConnectReq);
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  // A new peer gets a channel block. A known one must already have its link open; otherwise an
  // earlier connection is still being set up and the call is refused.
  if (p_ccb == nullptr) {
    p_ccb = avdt_ccb_alloc(bd_addr);
    if (p_ccb == nullptr) return AVDT_RES_NO_RESOURCES;
  } else if (!p_ccb->ll_opened) {
    AVDT_TRACE_WARNING("AVDT_ConnectReq: CCB LL is in the middle of opening");
    return AVDT_RES_BUSY;
  }
  tAVDT_CCB_EVT evt{};
  evt.connect.p_cback = p_cback;
  evt.connect.sec_mask = sec_mask;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_CONNECT_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

UINT16 AVDT_DisconnectReq(const BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback) {
  trc(kTrcDisconnectReq);
  // Looks the peer up without allocating, since an unknown peer has nothing to disconnect.
  tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb == nullptr) return AVDT_RES_BAD_PARAMS;
  tAVDT_CCB_EVT evt{};
  evt.disconnect.p_cback = p_cback;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCONNECT_REQ_EVT, &evt);
  return AVDT_RES_SUCCESS;
}

UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
  UINT16 lcid = 0;
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb != nullptr && p_scb->p_ccb != nullptr) {
    // The entry may be in any used state, so a non-zero result does not prove that the channel is
    // open. One still waiting for the peer to connect gives 0, because alloc_tc zeroed its lcid.
    const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
    if (p_tbl != nullptr) lcid = p_tbl->lcid;
  }
  trc1(kTrcGetL2CapChannel, BTTRC_PARAM_RESULT, lcid);
  return lcid;
}

UINT16 AVDT_GetSignalChannel(UINT8 handle, const BD_ADDR bd_addr) {
  UINT16 lcid = 0;
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  // The stream's own channel block comes first; the address is used only when the handle does not
  // lead to one. With neither, the result is 0.
  tAVDT_CCB* p_ccb = p_scb != nullptr ? p_scb->p_ccb : nullptr;
  if (p_ccb == nullptr && bd_addr != nullptr) p_ccb = avdt_ccb_by_bd(bd_addr);
  if (p_ccb != nullptr) {
    const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_SIG, p_ccb, nullptr);
    if (p_tbl != nullptr) lcid = p_tbl->lcid;
  }
  trc1(kTrcGetSignalChannel, BTTRC_PARAM_RESULT, lcid);
  return lcid;
}

UINT8 AVDT_SetTraceLevel(UINT8 new_level) {
  // Passing 0xFF changes nothing and just reads the current level.
  if (new_level != 0xFF) avdt_cb.trace_level = new_level;
  return avdt_cb.trace_level;
}

// ----- Timers ------------------------------------------------------------------------------------

void avdt_timer_expired(tGKI_TIMER_LIST_ENT* p_tle) {
  tAVDT_CCB_EVT evt{};
  // The event tells which kind of block param points to. Whoever starts a timer must keep the two
  // in step, or the cast below yields a pointer of the wrong type.
  switch (p_tle->event) {
    case BTU_TTYPE_AVDT_CCB_RET:
      evt.err_code = AVDT_ERR_TIMEOUT;
      avdt_ccb_event(reinterpret_cast<tAVDT_CCB*>(p_tle->param), AVDT_CCB_RET_TOUT_EVT, &evt);
      break;
    case BTU_TTYPE_AVDT_CCB_RSP:
      evt.err_code = AVDT_ERR_TIMEOUT;
      avdt_ccb_event(reinterpret_cast<tAVDT_CCB*>(p_tle->param), AVDT_CCB_RSP_TOUT_EVT, &evt);
      break;
    case BTU_TTYPE_AVDT_CCB_IDLE:
      // Expiry of the idle timer is not an error, so unlike the two cases above it carries no
      // error code.
      avdt_ccb_event(reinterpret_cast<tAVDT_CCB*>(p_tle->param), AVDT_CCB_IDLE_TOUT_EVT, nullptr);
      break;
    case BTU_TTYPE_AVDT_SCB_TC:
      avdt_scb_event(reinterpret_cast<tAVDT_SCB*>(p_tle->param), AVDT_SCB_TC_TOUT_EVT, nullptr);
      break;
    default:
      break;
  }
}
