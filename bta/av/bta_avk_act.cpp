// The BTA AV sink's module-wide handlers (enable, registration, SEP update, deregistration,
// signalling changes) and its one AVRCP connection: listening, the acceptor timer, the search of
// the peer's records, opening as initiator, and the commands and responses in both directions
// with the answers the sink gives itself. BTU task only, except the API-side copies noted.
#include <algorithm>
#include <cstring>

#include "bta/av/bta_avk_int.h"
#include "bta/av/bta_avk_lower.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_sec.h"

namespace {

constexpr UINT16 kUuidA2dpSink = 0x110B;
constexpr UINT16 kUuidVdpSink = 0x1304;
constexpr UINT16 kUuidAvrcTarget = 0x110C;
constexpr UINT16 kUuidAvrcController = 0x110E;
constexpr UINT16 kCodServiceRendering = 0x0400;  // service class bit 18, as bta_utils takes it
constexpr UINT8 kAvdtRetransmitTimeout = 4;      // s
constexpr UINT8 kAvdtSignalTimeout = 4;          // s
constexpr UINT8 kAvdtIdleTimeout = 10;           // s
constexpr UINT8 kAvrcControlBits = 0x03;         // target and controller: what AVRCP takes
// An acceptor waits for whichever peer opens the channel.
constexpr BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What the AVRCP search asks of each record.
constexpr UINT16 kRcAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                               ATTR_ID_SUPPORTED_FEATURES};
// SDP puts the major version in the high byte and the minor in the low one, so 0x0103 is 1.3 and a
// plain integer comparison orders versions correctly.
constexpr UINT16 kAvrcRev13 = 0x0103;      // vendor-dependent and metadata
constexpr UINT16 kSdpFeatBrowse = 0x0040;  // SupportedFeatures: browsing
constexpr tBTA_AVK_FEAT kPeerMetaBits = BTA_AVK_FEAT_VENDOR | BTA_AVK_FEAT_METADATA;
constexpr tBTA_AVK_FEAT kRoleBits = BTA_AVK_FEAT_RCTG | BTA_AVK_FEAT_RCCT;
constexpr UINT16 kMetaHdrLen = AVRC_MIN_META_HDR_SIZE;  // PDU, packet type, parameter length
// A GetCapabilities command carries one parameter byte, the capability id.
constexpr UINT16 kGetCapsParamLen = 1;

// True when the application enabled the sink with at least one AVRCP role. Listening and searching
// are both skipped without one.
bool rc_feature(void) { return (bta_avk_cb.features & kRoleBits) != 0; }

// Sets or clears the rendering bit alone. register_first sets it with the first channel, and
// bta_avk_dereg_comp clears it once both channels are gone.
void set_rendering_class(BOOLEAN add) {
  tBTA_UTL_COD cod = {0, 0, kCodServiceRendering};
  bta_util_set_device_class(&cod, add ? BTA_UTL_SET_COD_SERVICE_CLASS : BTA_UTL_CLR_COD_SERVICE_CLASS);
}

// Gives a channel its control block. A channel has one slot, so registering it again fails until
// bta_avk_dereg_comp has emptied the slot. Null means a bad channel, a taken slot or no buffer;
// the caller reports these alike as a lack of resources.
tBTA_AVK_SCB* alloc_scb(tBTA_AVK_CHNL chnl) {
  // The channel comes straight from the request and indexes p_scb below, so it has to be checked
  // first.
  if (chnl != BTA_AVK_CHNL_AUDIO && chnl != BTA_AVK_CHNL_VIDEO) {
    APPL_TRACE_ERROR("bad channel: %d", chnl);
    return nullptr;
  }
  if (bta_avk_cb.p_scb[chnl] != nullptr) {
    APPL_TRACE_ERROR("failed to alloc SCB");
    return nullptr;
  }
  auto* p_scb = static_cast<tBTA_AVK_SCB*>(GKI_getbuf(sizeof(tBTA_AVK_SCB)));
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("failed to alloc SCB");
    return nullptr;
  }
  // GKI buffers arrive with old contents. The clean-up frees p_cap and p_disc_db whenever they are
  // not null, so both must start as null.
  std::memset(p_scb, 0, sizeof(*p_scb));
  p_scb->chnl = chnl;
  // Handle and channel are the same number. bta_avk_disable relies on this when it passes channel
  // numbers where bta_avk_api_deregister looks up a handle.
  p_scb->hndl = chnl;
  bta_avk_cb.p_scb[chnl] = p_scb;
  return p_scb;
}

// The first registration of either channel brings up AVDTP, AVCTP and the AVRCP records.
void register_first(void) {
  // AVDTP gets the security mask as the application gave it, while AVCTP gets it below without the
  // incoming authorisation bit.
  const AVDT_REG reg = {p_bta_avk_cfg->sig_mtu, kAvdtRetransmitTimeout, kAvdtSignalTimeout, kAvdtIdleTimeout,
                        bta_avk_cb.sec_mask};
  bta_ar_reg_avdt(&reg, bta_avk_conn_cback, BTA_ID_AVK);
  // AVCTP's own channels need no authorisation of their own.
  const UINT8 avct_sec = static_cast<UINT8>(bta_avk_cb.sec_mask & ~BTM_SEC_IN_AUTHORIZE);
  // The two roles are independent: a sink enabled as both controller and target registers both
  // records, and one enabled with neither role leaves AVCTP and AVRCP alone.
  if (bta_avk_cb.features & BTA_AVK_FEAT_RCCT) {
    bta_ar_reg_avct(p_bta_avk_cfg->avrc_mtu, p_bta_avk_cfg->avrc_br_mtu, avct_sec, BTA_ID_AVK);
    bta_ar_reg_avrc(kUuidAvrcController, p_bta_avk_cfg->avrc_controller_name, nullptr, p_bta_avk_cfg->avrc_ct_cat,
                    BTA_ID_AVK);
  }
  if (bta_avk_cb.features & BTA_AVK_FEAT_RCTG) {
    bta_ar_reg_avct(p_bta_avk_cfg->avrc_mtu, p_bta_avk_cfg->avrc_br_mtu, avct_sec, BTA_ID_AVK);
    bta_ar_reg_avrc(kUuidAvrcTarget, p_bta_avk_cfg->avrc_target_name, nullptr, p_bta_avk_cfg->avrc_tg_cat,
                    BTA_ID_AVK);
  }
  set_rendering_class(TRUE);
}

// Tells the application how an AVRCP opening ended, for success and failure alike. The peer's
// features are read from the control block, not passed in, so a caller must have stored them
// before the call. A null peer leaves the address all zero.
void report_rc_open(tBTA_AVK_STATUS status, UINT8 rc_handle, const BD_ADDR peer) {
  tBTA_AVK av{};
  av.rc_open.status = status;
  av.rc_open.rc_handle = rc_handle;
  if (peer != nullptr) bdaddr_copy(av.rc_open.peer_addr, peer);
  av.rc_open.peer_features = bta_avk_cb.peer_features;
  av.rc_open.peer_tg = bta_avk_cb.peer_tg;
  av.rc_open.peer_ct = bta_avk_cb.peer_ct;
  bta_avk_report(BTA_AVK_RC_OPEN_EVT, &av);
}

// Releases the search buffer if there is one. The pointer is cleared as well, so callers may use
// this without knowing whether a search ever ran.
void free_rc_db(void) {
  if (bta_avk_cb.p_disc_db == nullptr) return;
  GKI_freebuf(bta_avk_cb.p_disc_db);
  bta_avk_cb.p_disc_db = nullptr;
}

// Opens an AVRCP handle (acceptor to anyone, or initiator to the last peer); 255 when refused.
UINT8 open_rc_handle(UINT8 role) {
  // The zeroed block leaves the fields not set here at 0. Both callbacks are the same for acceptor
  // and initiator, so later events are told apart by handle.
  tAVRC_CONN_CB ccb{};
  ccb.p_ctrl_cback = bta_avk_rc_ctrl_cback;
  ccb.p_msg_cback = bta_avk_rc_msg_cback;
  ccb.company_id = p_bta_avk_cfg->company_id;
  ccb.conn = role;
  // AVRCP takes the role bits as they stand in the feature mask, so the sink's two role features
  // must stay in the lowest two bits. The mask drops the other features, such as browsing or
  // metadata.
  ccb.control = static_cast<UINT8>(bta_avk_cb.features & kAvrcControlBits);
  UINT8 handle = BTA_AVK_RC_HANDLE_NONE;
  const BD_ADDR_PTR peer = role == AVRC_CONN_ACP ? const_cast<BD_ADDR_PTR>(kAnyAddr) : bta_avk_cb.peer_addr;
  // The handle is passed on only after success, so a refused open gives the "none" value whatever
  // AVRC_Open left in the variable.
  if (bta_av_lower.AVRC_Open(&handle, &ccb, peer) != AVRC_SUCCESS) return BTA_AVK_RC_HANDLE_NONE;
  return handle;
}

// The features one class of AVRCP records gives, from the first such record of the search.
tBTA_AVK_FEAT peer_features_of(UINT16 service_uuid, tBTA_AVK_RC_PEER_INFO* p_info) {
  APPL_TRACE_DEBUG("bta_avk_check_peer_features service_uuid:0x%x", service_uuid);
  tSDP_DISCOVERY_DB* p_db = bta_avk_cb.p_disc_db;
  // With no search buffer or no matching record the peer counts as lacking this role, and p_info
  // keeps what it held.
  if (p_db == nullptr) return 0;
  tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(p_db, service_uuid, nullptr);
  if (p_rec == nullptr) return 0;
  tBTA_AVK_FEAT features = 0;
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_CLASS_ID_LIST) != nullptr)
    features |= service_uuid == kUuidAvrcController ? BTA_AVK_FEAT_RCCT : BTA_AVK_FEAT_RCTG;
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST) == nullptr) return features;
  // Stays 0 when the record lists no AVRCP profile, which then fails both version tests below.
  UINT16 version = 0;
  // Controller and target records both name the AVRCP profile by 0x110E in their profile list, so
  // this UUID is right whichever service_uuid was asked for.
  SDP_FindProfileVersionInRec(p_rec, kUuidAvrcController, &version);
  APPL_TRACE_DEBUG("peer_rc_version 0x%x", version);
  // Stored before SupportedFeatures is examined, so the application gets the version even if that
  // attribute is missing or malformed.
  p_info->version = version;
  // Only a 2-byte unsigned value is a SupportedFeatures word; anything else is ignored.
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
  if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 2) return features;
  if (version >= kAvrcRev13) features |= kPeerMetaBits;
  p_info->features = p_attr->attr_value.u16;
  APPL_TRACE_DEBUG("peer_rc_categories 0x%x", p_info->features);
  // Browsing came with 1.4, hence the strict comparison. A record with version 0x0104 and features
  // 0x0041 gives the browse bit, since 0x0041 & 0x0040 is not 0; the same features with version
  // 0x0103 give just the vendor and metadata bits.
  if (version > kAvrcRev13 && (p_info->features & kSdpFeatBrowse)) features |= BTA_AVK_FEAT_BROWSE;
  return features;
}

// The metadata rule for a command to the sink's target: GetCapabilities and invalid PDUs are
// answered here (filling `p_rsp` and `*p_code`, returning TRUE); every other PDU goes to the
// application (event 19, FALSE).
bool answer_meta_cmd(tBTA_AVK_RC_MSG* p_msg, tAVRC_RESPONSE* p_rsp, UINT8* p_code) {
  APPL_TRACE_DEBUG("%s, %x", "bta_avk_proc_meta_cmd", p_msg->msg.vendor.hdr.ctype);
  const tAVRC_MSG_VENDOR& vendor = p_msg->msg.vendor;
  const UINT8* p = vendor.p_vendor_data;
  // A missing data pointer counts as length 0, so the length test below also protects the reads
  // through p.
  const UINT16 len = p == nullptr ? 0 : vendor.vendor_len;
  *p_code = AVRC_RSP_REJ;
  // The reply names the PDU it answers, so it is filled in even for a command about to be
  // rejected; 0 stands in when no byte arrived.
  p_rsp->rsp.pdu = len > 0 ? p[0] : 0;
  p_rsp->rsp.opcode = AVRC_OP_VENDOR;
  p_rsp->rsp.status = AVRC_STS_BAD_CMD;
  // A PDU shorter than its own header has no parameters to read.
  if (len < kMetaHdrLen || !AVRC_IsValidAvcType(p[0], vendor.hdr.ctype)) {
    APPL_TRACE_DEBUG("Invalid pdu/ctype: 0x%x, %d", p_rsp->rsp.pdu, vendor.hdr.ctype);
    return true;
  }
  // The rejection prepared above is left in p_rsp and *p_code. It has no effect, because the
  // caller looks at them only after a TRUE return.
  if (p[0] != AVRC_PDU_GET_CAPABILITIES) return false;
  // AVRCP sends the parameter length high byte first, so the bytes 00 01 give 1.
  const UINT16 param_len = static_cast<UINT16>(p[2] << 8 | p[3]);
  // Both the length the PDU claims and the length that arrived must fit one parameter byte. With
  // the four header bytes that means five in total: 10 00 00 01 03 passes, while the same command
  // cut after 01 is rejected before p[4] is read.
  if (param_len != kGetCapsParamLen || len != kMetaHdrLen + kGetCapsParamLen) {
    p_rsp->rsp.status = AVRC_STS_INTERNAL_ERR;
    return true;
  }
  const UINT8 cap = p[kMetaHdrLen];
  // get_caps and rsp are members of one union that begin with the same fields, so the PDU and
  // opcode set through rsp already belong to this reply.
  tAVRC_GET_CAPS_RSP& caps = p_rsp->get_caps;
  caps.capability_id = cap;
  if (cap == AVRC_CAP_COMPANY_ID) {
    // Capped at the size of the reply's array, so a longer configured list is cut short instead of
    // running past it.
    caps.count = std::min<UINT8>(p_bta_avk_cfg->num_co_ids, AVRC_CAP_MAX_NUM_COMP_ID);
    std::copy_n(p_bta_avk_cfg->p_meta_co_ids, caps.count, caps.param.company_id);
  } else if (cap == AVRC_CAP_EVENTS_SUPPORTED) {
    caps.count = std::min<UINT8>(p_bta_avk_cfg->num_evt_ids, AVRC_CAP_MAX_NUM_EVT_ID);
    std::copy_n(p_bta_avk_cfg->p_meta_evt_ids, caps.count, caps.param.event_id);
  } else {
    p_rsp->rsp.status = AVRC_STS_BAD_PARAM;
    return true;
  }
  *p_code = AVRC_RSP_IMPL_STBL;
  // Set last, once a list has been filled in; the earlier returns leave an error status and the
  // reject code in place.
  p_rsp->rsp.status = AVRC_STS_NO_ERROR;
  return true;
}

}  // namespace

// ----- Enable, register, SEP update, deregister, disable -----------------------------------------

void bta_avk_api_enable(tBTA_AVK_DATA* p_data) {
  // A second enable must not clear a timer that is still in the timer list, nor lose the
  // buffers of streams still registered or of an AVRCP search.
  bta_avk_stop_timer();
  // The loop variable is a reference to the array slot, so setting it to null empties the slot
  // itself. Buffers hanging from a block go before the block, as their pointers live inside it.
  for (tBTA_AVK_SCB*& p_scb : bta_avk_cb.p_scb) {
    if (p_scb == nullptr) continue;
    if (p_scb->p_cap != nullptr) GKI_freebuf(p_scb->p_cap);
    if (p_scb->p_disc_db != nullptr) GKI_freebuf(p_scb->p_disc_db);
    GKI_freebuf(p_scb);
    p_scb = nullptr;
  }
  free_rc_db();
  std::memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
  // After the memset the handles are 0, which is not the "none" value. Left so, bta_avk_rc_listen
  // would take handle 0 for an acceptor already listening and do nothing.
  bta_avk_cb.rc_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.rc_acp_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.rc_int_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.p_cback = p_data->api_enable.p_cback;
  bta_avk_cb.features = p_data->api_enable.features;
  bta_avk_cb.sec_mask = p_data->api_enable.sec_mask;
  // Sent once callback, features and security mask are stored, so the application can go on to
  // register a channel from here.
  bta_avk_report(BTA_AVK_ENABLE_EVT, nullptr);
}

// Registers one channel, taken from layer_specific, and reports the outcome in every case. The
// first channel brings up the shared protocols before the channel's own registration function from
// the configuration gets the block and the service name.
void bta_avk_api_register(tBTA_AVK_DATA* p_data) {
  tBTA_AVK av{};
  av.registr.chnl = static_cast<tBTA_AVK_CHNL>(p_data->hdr.layer_specific);
  av.registr.app_id = p_data->api_reg.app_id;
  // The starting value is what gets reported if alloc_scb returns null; the other outcomes
  // overwrite it.
  av.registr.status = BTA_AVK_FAIL_RESOURCES;
  char name[BTA_AVK_SERVICE_NAME_LEN];
  std::memcpy(name, p_data->api_reg.p_service_name, sizeof(name));
  // The copy takes a fixed number of bytes, so a name that fills the whole field would have no
  // end. The last byte is given up for the terminator.
  name[sizeof(name) - 1] = '\0';

  tBTA_AVK_SCB* p_scb = alloc_scb(av.registr.chnl);
  if (p_scb != nullptr) {
    p_scb->app_id = p_data->api_reg.app_id;
    // Both masks are 0 only while neither channel is registered, so a second channel does not
    // register the protocols again.
    if (bta_avk_cb.reg_audio == 0 && bta_avk_cb.reg_video == 0) register_first();
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
    tBTA_AVK_REG* p_reg = av.registr.chnl == BTA_AVK_CHNL_AUDIO ? p_bta_avk_cfg->p_audio_reg : p_bta_avk_cfg->p_video_reg;
    if (p_reg == nullptr) {
      APPL_TRACE_ERROR("No registration function for ch %i", av.registr.chnl);
      av.registr.status = BTA_AVK_FAIL;
    } else {
      p_reg(p_scb, name);
      av.registr.status = BTA_AVK_SUCCESS;
    }
  }
  bta_avk_report(BTA_AVK_REGISTER_EVT, &av);
}

// Opens or closes the sink's stream endpoints to peers through AVDTP. The result is known on
// return, so the event follows at once with AVDTP's own status.
void bta_avk_api_update_seps(tBTA_AVK_DATA* p_data) {
  const BOOLEAN available = p_data->api_update_seps.available;
  APPL_TRACE_DEBUG("bta_avk_api_update_seps update SEPs to %s", available ? "available" : "Unavailable");
  tBTA_AVK av{};
  av.update_seps.status = bta_av_lower.AVDT_UpdateStream(AVDT_TSEP_SNK, available);
  av.update_seps.available = available;
  bta_avk_report(BTA_AVK_UPDATE_SEPS_EVT, &av);
}

// Starts the removal of one channel. It is also called directly by bta_avk_disable, with a message
// that has nothing but its header filled in.
void bta_avk_api_deregister(tBTA_AVK_DATA* p_data) {
  tBTA_AVK_SCB* p_scb = bta_avk_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb == nullptr) {
    // Nothing is left to close for this handle, so the completion runs straight away.
    // bta_avk_dereg_comp accepts a missing block and still checks whether the shared protocols can
    // go, which is how disabling with an empty channel gets finished.
    bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_DEREG_COMP_EVT, p_data);
    return;
  }
  // The close ends in the clean-up, which removes the streams and completes the deregistration.
  p_scb->deregistering = TRUE;
  bta_avk_ssm_execute(p_scb, BTA_AVK_API_CLOSE_EVT, p_data);
}

// Finishes a deregistration in two steps: it removes what belongs to the channel, if its block
// exists, then takes down the shared protocols once neither channel has a block.
void bta_avk_dereg_comp(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_SCB* p_scb = bta_avk_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb != nullptr) {
    APPL_TRACE_DEBUG("deregistered %d", p_scb->chnl);
    // One bit per channel, at the channel's own number: channel 1 would give 0x02.
    // bta_avk_conn_chg builds its mask the same way, and the two must agree.
    const UINT8 mask = static_cast<UINT8>(1u << p_scb->chnl);
    if (p_scb->chnl == BTA_AVK_CHNL_VIDEO) {
      p_cb->reg_video &= static_cast<UINT8>(~mask);
      p_cb->conn_video &= static_cast<UINT8>(~mask);
      // A record handle of 0 means that no record was made, so there is none to delete.
      if (p_cb->sdp_vdp_handle != 0) bta_av_lower.SDP_DeleteRecord(p_cb->sdp_vdp_handle);
      p_cb->sdp_vdp_handle = 0;
      bta_sys_eir_remove_uuid(kUuidVdpSink);
    } else {
      p_cb->reg_audio &= static_cast<UINT8>(~mask);
      p_cb->conn_audio &= static_cast<UINT8>(~mask);
      // Counted afresh from the mask rather than decremented, so count and mask cannot drift
      // apart.
      p_cb->audio_open_cnt = static_cast<UINT8>(__builtin_popcount(p_cb->conn_audio));
      if (p_cb->reg_audio == 0) {
        bta_ar_dereg_avrc(kUuidAvrcController, BTA_ID_AVK);
        if (p_cb->sdp_a2d_handle != 0) bta_av_lower.SDP_DeleteRecord(p_cb->sdp_a2d_handle);
        p_cb->sdp_a2d_handle = 0;
        bta_sys_eir_remove_uuid(kUuidA2dpSink);
      }
    }
    bta_avk_stop_timer();
    // Whatever the stream still held goes with it.
    if (p_scb->p_cap != nullptr) GKI_freebuf(p_scb->p_cap);
    if (p_scb->p_disc_db != nullptr) GKI_freebuf(p_scb->p_disc_db);
    // The slot is emptied along with the block, because the test below and bta_avk_hndl_to_scb
    // both depend on it.
    p_cb->p_scb[p_scb->chnl] = nullptr;
    GKI_freebuf(p_scb);
  }
  APPL_TRACE_DEBUG("audio 0x%x, video: 0x%x, flags:0x%x", p_cb->reg_audio, p_cb->reg_video, p_cb->flags);
  // The other channel still uses AVDTP, AVCTP and the target record, so they stay until the last
  // block is gone.
  if (p_cb->p_scb[BTA_AVK_CHNL_AUDIO] != nullptr || p_cb->p_scb[BTA_AVK_CHNL_VIDEO] != nullptr) return;
  bta_ar_dereg_avdt(BTA_ID_AVK);
  bta_ar_dereg_avrc(kUuidAvrcTarget, BTA_ID_AVK);
  bta_ar_dereg_avct(BTA_ID_AVK);
  // Features are dropped only when the whole sink is being disabled. After a plain deregistration
  // they remain, so a later registration can run register_first with the roles given at enable.
  if (p_cb->flags & BTA_AVK_FLAG_DISABLING) {
    p_cb->flags &= static_cast<UINT8>(~BTA_AVK_FLAG_DISABLING);
    p_cb->features = 0;
  }
  set_rendering_class(FALSE);
}

// Closes AVRCP, then deregisters both channels. The shared protocols go down in
// bta_avk_dereg_comp, which may run inside the loop or later, once a stream has closed.
void bta_avk_disable(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  // Has to come before the loop: a channel without a block completes within the call, and the
  // completion reads this flag.
  p_cb->flags |= BTA_AVK_FLAG_DISABLING;
  bta_avk_close_all_rc();
  free_rc_db();
  for (UINT8 chnl = BTA_AVK_CHNL_AUDIO; chnl <= BTA_AVK_CHNL_VIDEO; ++chnl) {
    // The message is handed over by a direct call and not posted, so it can live on the stack. It
    // is cleared because just the header is set.
    tBTA_AVK_DATA msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.hdr.event = BTA_AVK_API_DEREGISTER_EVT;
    msg.hdr.layer_specific = chnl;
    bta_avk_api_deregister(&msg);
  }
}

// ----- Signalling links --------------------------------------------------------------------------

void bta_avk_conn_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  (void)handle;
  APPL_TRACE_DEBUG("bta_avk_conn_cback %d", event);
  // AVDTP reports other control events through this callback too; the sink follows just the coming
  // and going of a signalling link here.
  if (event != AVDT_CONNECT_IND_EVT && event != AVDT_DISCONNECT_IND_EVT) return;
  // The event is repacked as a message so that bta_avk_sig_chg handles it in turn with the other
  // BTA events. Without a buffer the event is lost.
  auto* p_msg = static_cast<tBTA_AVK_SIG_CHG*>(GKI_getbuf(sizeof(tBTA_AVK_SIG_CHG)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_AVK_SIG_CHG_EVT;
  // The header fields are borrowed: layer_specific carries the AVDTP event and len the acceptor
  // mark. bta_avk_sig_chg reads them back in that sense, so neither holds its usual meaning.
  p_msg->hdr.layer_specific = event;
  // AVDTP tells in the error parameter whether the peer connected to us.
  p_msg->hdr.len = p_data != nullptr ? p_data->hdr.err_param : 0;
  if (event == AVDT_CONNECT_IND_EVT) APPL_TRACE_DEBUG("CONN_IND is ACP:%d", p_msg->hdr.len);
  if (bd_addr != nullptr) {
    bdaddr_copy(p_msg->peer_addr, bd_addr);
    APPL_TRACE_DEBUG("conn_cback bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  // The message belongs to the BTA system from here on and must not be touched again.
  bta_sys_post_msg(p_msg);
}

// Passes a signalling change on to the streams it concerns. A connection goes to idle blocks if
// the peer made it, a disconnection to blocks whose stored address matches. The loop does not stop
// at the first match, since audio and video may both serve the same peer.
void bta_avk_sig_chg(tBTA_AVK_DATA* p_data) {
  const UINT16 event = p_data->hdr.layer_specific;
  const BD_ADDR_PTR peer = p_data->sig_chg.peer_addr;
  APPL_TRACE_DEBUG("bta_avk_sig_chg event: %d", event);
  for (tBTA_AVK_SCB* p_scb : bta_avk_cb.p_scb) {
    if (p_scb == nullptr) continue;
    if (event == AVDT_CONNECT_IND_EVT) {
      if (p_data->hdr.len == 0) continue;  // our own connection reports through the stream callback
      // A block serving another peer keeps it: only an idle stream takes the newcomer.
      if (p_scb->state != BTA_AVK_INIT_SST) continue;
      APPL_TRACE_DEBUG("Incoming L2CAP acquired, set state as sig open");
      // Stored before the event runs, so the stream's actions know their peer; the disconnect
      // branch later matches on this address.
      bta_avk_save_addr(p_scb, peer);
      bta_avk_ssm_execute(p_scb, BTA_AVK_AVDT_CONNECT_EVT, p_data);
    } else if (event == AVDT_DISCONNECT_IND_EVT) {
      // Links to other peers may end while this stream is in use, and must not take it down.
      if (bdaddr_cmp(p_scb->peer_addr, peer) != 0) continue;
      bta_avk_ssm_execute(p_scb, BTA_AVK_AVDT_DISCONNECT_EVT, p_data);
    }
  }
}

// ----- The AVRCP connection ----------------------------------------------------------------------

void bta_avk_rc_listen(void) {
  // Makes the sink ready for a peer that opens AVRCP. It does nothing if an acceptor exists or no
  // role is enabled, so it can be called repeatedly. A refused open leaves the "none" value
  // behind, and the next call tries again.
  APPL_TRACE_DEBUG("bta_avk_rc_listen, rc_acp_handle = %d, features = %d", bta_avk_cb.rc_acp_handle,
                   bta_avk_cb.features);
  if (bta_avk_cb.rc_acp_handle != BTA_AVK_RC_HANDLE_NONE || !rc_feature()) return;
  bta_avk_cb.rc_acp_handle = open_rc_handle(AVRC_CONN_ACP);
}

// Gives the peer the first chance to open AVRCP: listen now, and let bta_avk_rc_timer take over if
// nothing has come when the time is up. bta_avk_rc_opened stops the timer when the peer was
// quicker.
void bta_avk_rc_start_timer(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  (void)p_cb;
  APPL_TRACE_DEBUG("bta_avk_rc_start_timer timeout=%04d", BTA_AVK_RC_OPEN_TIME_VAL);
  bta_avk_rc_listen();
  bta_avk_start_timer(BTA_AVK_AVRCP_TIMER_EVT, BTA_AVK_RC_OPEN_TIME_VAL);
}

void bta_avk_rc_timer(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_timer rc_acp_handle=%d rc_handle=%d", p_cb->rc_acp_handle, p_cb->rc_handle);
  bta_avk_stop_timer();
  // The channel came up in the meantime, so there is nothing left to open.
  if (p_cb->rc_handle != BTA_AVK_RC_HANDLE_NONE) return;
  // The peer did not open AVRCP: stop listening and open it from this side once its records are known.
  if (p_cb->rc_acp_handle != BTA_AVK_RC_HANDLE_NONE) {
    bta_av_lower.AVRC_Close(p_cb->rc_acp_handle);
    // Forgotten at once, not when the close is confirmed. The later close event then matches no
    // current handle, and bta_avk_rc_closed drops it instead of resetting the opening now under
    // way.
    p_cb->rc_acp_handle = BTA_AVK_RC_HANDLE_NONE;
  }
  bta_avk_rc_disc(p_cb, nullptr);
}

// Starts the search of the last peer's AVRCP records. It returns nothing: BTA_AVK_FLAG_RC_DISC
// being set afterwards tells a caller that a search is running. The result comes through
// bta_avk_avrc_sdp_cback to bta_avk_rc_disc_done.
void bta_avk_rc_disc(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_disc, rc_handle = %d, features = %d", p_cb->rc_handle, p_cb->features);
  // The search writes to the one buffer in the control block, so a second search must not start
  // while the first still uses it.
  if (!rc_feature() || (p_cb->flags & BTA_AVK_FLAG_RC_DISC)) return;
  if (p_cb->p_disc_db == nullptr)
    p_cb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_AVK_DISC_BUF_SIZE));
  if (p_cb->p_disc_db == nullptr) return;
  tAVRC_SDP_DB_PARAMS params{};
  params.db_len = BTA_AVK_DISC_BUF_SIZE;
  params.p_db = p_cb->p_disc_db;
  params.num_attr = sizeof(kRcAttrs) / sizeof(kRcAttrs[0]);
  params.p_attrs = const_cast<UINT16*>(kRcAttrs);
  // An SDP search matches a UUID anywhere in a record, and target records name 0x110E in their
  // profile list. This one search therefore brings in both kinds of record, which
  // bta_avk_rc_disc_done then reads separately.
  if (bta_av_lower.AVRC_FindService(kUuidAvrcController, p_cb->peer_addr, &params, bta_avk_avrc_sdp_cback) ==
      AVRC_SUCCESS) {
    // Set only when the search was accepted; otherwise no callback would come to clear it, and
    // later searches would be refused.
    p_cb->flags |= BTA_AVK_FLAG_RC_DISC;
  } else {
    free_rc_db();
  }
}

// Ends a search in one of two ways. A failure while the application waits for an opening is
// reported here and now. Other outcomes, failures without such a request included, go on as an
// event, where a peer with no usable records simply shows no features.
void bta_avk_avrc_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_avk_avrc_sdp_cback status %d", status);
  if (status != SDP_SUCCESS && (bta_avk_cb.flags & BTA_AVK_FLAG_RC_API_OPEN)) {
    APPL_TRACE_WARNING("bta_avk_avrc_sdp_cback SDP failed for AVRCP");
    // Both flags go together: the request is answered, and a new search is allowed again.
    bta_avk_cb.flags &= static_cast<UINT8>(~(BTA_AVK_FLAG_RC_API_OPEN | BTA_AVK_FLAG_RC_DISC));
    free_rc_db();
    report_rc_open(BTA_AVK_FAIL, BTA_AVK_RC_HANDLE_NONE, bta_avk_cb.peer_addr);
    return;
  }
  bta_avk_post_evt(BTA_AVK_SDP_AVRC_DISC_EVT, 0);
}

// Picks where the record's version and features are kept: peer_ct for the controller UUID, peer_tg
// for another. The returned bits are for the caller to merge.
tBTA_AVK_FEAT bta_avk_check_peer_features(UINT16 service_uuid) {
  tBTA_AVK_RC_PEER_INFO* p_info = service_uuid == kUuidAvrcController ? &bta_avk_cb.peer_ct : &bta_avk_cb.peer_tg;
  return peer_features_of(service_uuid, p_info);
}

// Takes the peer's features from a finished search and decides what follows. Without a connection
// it opens one as initiator if the roles fit, or reports failure; with one already open it just
// tells the application what the peer can do.
void bta_avk_rc_disc_done(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  // A completion with no search marked as running is ignored, since the buffer may be gone by
  // then.
  if (!(p_cb->flags & BTA_AVK_FLAG_RC_DISC)) return;
  p_cb->flags &= static_cast<UINT8>(~BTA_AVK_FLAG_RC_DISC);
  APPL_TRACE_DEBUG("bta_avk_rc_disc_done %d", p_cb->rc_handle);
  // Both results are added to what is known, so the peer can end up as controller and target at
  // once.
  p_cb->peer_features |= bta_avk_check_peer_features(kUuidAvrcController);
  p_cb->peer_features |= bta_avk_check_peer_features(kUuidAvrcTarget);
  free_rc_db();
  if (p_cb->rc_handle == BTA_AVK_RC_HANDLE_NONE) {
    // One side must be the controller of the other's target. A sink with just RCCT meets a peer
    // with RCTG; two controllers have nothing to say to each other, and no channel is opened.
    const bool roles_meet = ((p_cb->features & BTA_AVK_FEAT_RCCT) && (p_cb->peer_features & BTA_AVK_FEAT_RCTG)) ||
                            ((p_cb->features & BTA_AVK_FEAT_RCTG) && (p_cb->peer_features & BTA_AVK_FEAT_RCCT));
    // An initiator handle already held means an opening is under way, so no second one is started.
    if (roles_meet && p_cb->rc_int_handle == BTA_AVK_RC_HANDLE_NONE) {
      p_cb->rc_int_handle = open_rc_handle(AVRC_CONN_INT);
    } else if (!roles_meet) {
      APPL_TRACE_DEBUG("bta_avk_rc_disc_done SDP Failed");
      p_cb->flags &= static_cast<UINT8>(~BTA_AVK_FLAG_RC_API_OPEN);
      report_rc_open(BTA_AVK_FAIL_SDP, BTA_AVK_RC_HANDLE_NONE, p_cb->peer_addr);
    }
    return;
  }
  tBTA_AVK av{};
  av.rc_peer_feat.rc_handle = p_cb->rc_handle;
  // This field gives just the peer's roles; versions and category bits travel in peer_tg and
  // peer_ct.
  av.rc_peer_feat.peer_features = static_cast<tBTA_AVK_FEAT>(p_cb->peer_features & kRoleBits);
  av.rc_peer_feat.peer_tg = p_cb->peer_tg;
  av.rc_peer_feat.peer_ct = p_cb->peer_ct;
  bta_avk_report(BTA_AVK_RC_PEER_FEAT_EVT, &av);
}

// The application's own request to open AVRCP. It skips the waiting time of bta_avk_rc_start_timer
// and goes straight to the search, and the answer is an RC_OPEN event with success or failure.
void bta_avk_rc_api_disc(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_api_disc rc_handle=%d rc_acp_handle=%d", p_cb->rc_handle, p_cb->rc_acp_handle);
  if (p_cb->rc_handle != BTA_AVK_RC_HANDLE_NONE) {
    APPL_TRACE_WARNING("AVRCP is already opened");
    // The existing handle goes with the failure, so the application learns which connection is in
    // the way.
    report_rc_open(BTA_AVK_FAIL, p_cb->rc_handle, p_cb->peer_addr);
    return;
  }
  if (p_cb->rc_acp_handle != BTA_AVK_RC_HANDLE_NONE) {
    bta_av_lower.AVRC_Close(p_cb->rc_acp_handle);
    p_cb->rc_acp_handle = BTA_AVK_RC_HANDLE_NONE;
  }
  // Must be set before the search starts, because bta_avk_avrc_sdp_cback uses it to tell whether
  // someone is waiting for the result.
  p_cb->flags |= BTA_AVK_FLAG_RC_API_OPEN;
  bta_avk_rc_disc(p_cb, nullptr);
  // The flag still being clear means the search did not start. If one was running already, the
  // flag is set and this request is answered by that search.
  if (!(p_cb->flags & BTA_AVK_FLAG_RC_DISC)) {
    APPL_TRACE_WARNING("bta_avk_rc_api_disc Fail to do SDP for AVRCP");
    p_cb->flags &= static_cast<UINT8>(~BTA_AVK_FLAG_RC_API_OPEN);
    report_rc_open(BTA_AVK_FAIL, BTA_AVK_RC_HANDLE_NONE, p_cb->peer_addr);
  }
}

// Receives AVRCP's connection events. Opening and closing are turned into messages for
// bta_avk_rc_opened and bta_avk_rc_closed; a command time-out is reported directly, as it changes
// no state.
void bta_avk_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr) {
  APPL_TRACE_EVENT("bta_avk_rc_ctrl_cback handle: %d event=0x%x", handle, event);
  if (event == AVRC_CMD_TIMEOUT_EVT) {
    tBTA_AVK av{};
    av.rc_cmd_tout.rc_handle = bta_avk_cb.rc_handle;
    // For a time-out, AVRCP's result parameter carries the label of the unanswered command.
    av.rc_cmd_tout.label = static_cast<UINT8>(result);
    bta_avk_report(BTA_AVK_RC_CMD_TOUT_EVT, &av);
    return;
  }
  UINT16 msg_event;
  if (event == AVRC_OPEN_IND_EVT) {
    // Stored ahead of the posted message, so a timer event handled in between sees the connection
    // and bta_avk_rc_timer does not start a search.
    bta_avk_cb.rc_handle = handle;
    msg_event = BTA_AVK_AVRC_OPEN_EVT;
  } else if (event == AVRC_CLOSE_IND_EVT) {
    msg_event = BTA_AVK_AVRC_CLOSE_EVT;
  } else {
    return;
  }
  auto* p_msg = static_cast<tBTA_AVK_RC_CONN_CHG*>(GKI_getbuf(sizeof(tBTA_AVK_RC_CONN_CHG)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = msg_event;
  p_msg->handle = handle;
  if (peer_addr != nullptr) bdaddr_copy(p_msg->peer_addr, peer_addr);
  bta_sys_post_msg(p_msg);
}

// Completes an opening from either side: records the handle, ends the wait for the peer, reports
// success, then sees to the search and the browsing channel.
void bta_avk_rc_opened(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  const tBTA_AVK_RC_CONN_CHG& conn = p_data->rc_conn_chg;
  p_cb->rc_handle = conn.handle;
  bta_avk_stop_timer();
  // RC_OPEN makes bta_avk_rc_closed report a later close as a close and not as a failed opening.
  p_cb->flags = static_cast<UINT8>((p_cb->flags & ~BTA_AVK_FLAG_RC_API_OPEN) | BTA_AVK_FLAG_RC_OPEN);
  // If the peer opened first, its features are still 0 in this event. They follow in
  // BTA_AVK_RC_PEER_FEAT_EVT when the search below is done.
  report_rc_open(BTA_AVK_SUCCESS, conn.handle, conn.peer_addr);
  if (p_cb->peer_features == 0) {
    // The peer opened first: its records tell what it is, and a browsing peer may open browsing.
    bta_avk_rc_disc(p_cb, nullptr);
    if (p_cb->features & BTA_AVK_FEAT_BROWSE) bta_av_lower.AVRC_OpenBrowse(conn.handle, AVRC_CONN_ACP);
  } else if ((p_cb->features & BTA_AVK_FEAT_BROWSE) && (p_cb->peer_features & BTA_AVK_FEAT_BROWSE)) {
    // Both ends are known to browse here, so this side opens the channel itself.
    bta_av_lower.AVRC_OpenBrowse(conn.handle, AVRC_CONN_INT);
  }
}

// Returns the AVRCP state to "nothing open". While a stream is still up it listens again and keeps
// the peer's features; with no stream left it forgets them, so that they are not applied to the
// next peer.
void bta_avk_rc_reset(void) {
  bta_avk_cb.flags &= static_cast<UINT8>(~BTA_AVK_FLAG_RC_OPEN);
  bta_avk_cb.rc_handle = BTA_AVK_RC_HANDLE_NONE;
  // Has to be cleared before bta_avk_rc_listen, which does nothing while an acceptor handle is
  // held.
  bta_avk_cb.rc_acp_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.rc_int_handle = BTA_AVK_RC_HANDLE_NONE;
  if (bta_avk_cb.conn_audio != 0 || bta_avk_cb.conn_video != 0) {
    bta_avk_rc_listen();
  } else {
    bta_avk_cb.peer_features = 0;
    bta_avk_cb.peer_ct = {};
    bta_avk_cb.peer_tg = {};
  }
}

// Handles the end of an AVRCP channel. What the application hears depends on how far the channel
// got: a close if it was open, a failed opening if this side was trying, and nothing if it was
// just listening.
void bta_avk_rc_closed(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  const UINT8 handle = p_data->rc_conn_chg.handle;
  APPL_TRACE_DEBUG("bta_avk_rc_closed: flags=0x%x", p_cb->flags);
  if (handle != p_cb->rc_handle && handle != p_cb->rc_acp_handle && handle != p_cb->rc_int_handle) {
    // A handle given up already (its close crossed ours): the current ones stay.
    APPL_TRACE_WARNING("bta_avk_rc_closed: stale handle %d", handle);
    return;
  }
  if (p_cb->flags & BTA_AVK_FLAG_RC_OPEN) {
    tBTA_AVK av{};
    av.rc_close.rc_handle = p_cb->rc_handle;
    bta_avk_report(BTA_AVK_RC_CLOSE_EVT, &av);
  } else if (handle == p_cb->rc_int_handle || (p_cb->flags & BTA_AVK_FLAG_RC_API_OPEN)) {
    // An opening that ended before it opened; a listening handle that closes says nothing.
    p_cb->flags &= static_cast<UINT8>(~BTA_AVK_FLAG_RC_API_OPEN);
    report_rc_open(BTA_AVK_FAIL_RC, handle, p_data->rc_conn_chg.peer_addr);
  }
  bta_avk_rc_reset();
}

// Closes the connection the application names, provided it is the current one. This merely asks
// AVRCP; flags and handles change in bta_avk_rc_closed when the close is confirmed.
void bta_avk_rc_api_close(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  const UINT8 handle = p_data->api_close_rc.rc_handle;
  APPL_TRACE_DEBUG("bta_avk_rc_api_close handle %d", handle);
  if (handle != p_cb->rc_handle || handle == BTA_AVK_RC_HANDLE_NONE) {
    APPL_TRACE_WARNING("Invalid RC handle");
    return;
  }
  bta_av_lower.AVRC_Close(handle);
}

void bta_avk_rc_close(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_close handle %d", p_cb->rc_handle);
  if (p_cb->rc_handle != BTA_AVK_RC_HANDLE_NONE) bta_av_lower.AVRC_Close(p_cb->rc_handle);
}

// For callers that want AVRCP down without having an event at hand. It builds the close request
// itself and runs it through the state machine, so the request is treated according to the current
// state.
void bta_avk_close_rc(void) {
  APPL_TRACE_DEBUG("bta_avk_close_rc");
  if (bta_avk_cb.rc_handle == BTA_AVK_RC_HANDLE_NONE) return;
  tBTA_AVK_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = BTA_AVK_AVRC_CLOSE_REQ_EVT;
  bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_AVRC_CLOSE_REQ_EVT, &data);
}

// Closes whatever AVRCP handles are held and forgets the peer's features. rc_handle is kept on
// purpose of matching: the close event for an open connection must still be recognised in
// bta_avk_rc_closed to be reported.
void bta_avk_close_all_rc(void) {
  // One handle may be both the open one and the acceptor or initiator: each is closed once.
  UINT8 closed[3];
  int n = 0;
  for (UINT8 h : {bta_avk_cb.rc_handle, bta_avk_cb.rc_acp_handle, bta_avk_cb.rc_int_handle}) {
    // The list has at most three entries, one per handle looked at. With handles 2, 2 and none,
    // the first 2 is closed and noted, the second is found in the list, and the last is skipped.
    if (h == BTA_AVK_RC_HANDLE_NONE || std::find(closed, closed + n, h) != closed + n) continue;
    bta_av_lower.AVRC_Close(h);
    closed[n++] = h;
  }
  bta_avk_cb.rc_acp_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.rc_int_handle = BTA_AVK_RC_HANDLE_NONE;
  bta_avk_cb.peer_features = 0;
  bta_avk_cb.peer_ct = {};
  bta_avk_cb.peer_tg = {};
}

// Keeps the record of connected streams, and takes AVRCP down when the last one ends.
void bta_avk_conn_chg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_SCB* p_scb = bta_avk_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("AV stream control block doesn't exit");
    return;
  }
  const UINT8 mask = static_cast<UINT8>(1u << p_scb->chnl);
  const BOOLEAN up = p_data->conn_chg.is_up;
  if (up) {
    if (p_scb->chnl == BTA_AVK_CHNL_AUDIO) p_cb->conn_audio |= mask;
    else p_cb->conn_video |= mask;
  } else {
    // The bit can be cleared in both masks without looking at the channel, as it is set in just
    // the mask of its own channel.
    p_cb->conn_audio &= static_cast<UINT8>(~mask);
    p_cb->conn_video &= static_cast<UINT8>(~mask);
    if (p_scb->chnl == BTA_AVK_CHNL_AUDIO && (p_cb->features & BTA_AVK_FEAT_RCCT)) bta_avk_stop_timer();
    if (p_cb->rc_int_handle != BTA_AVK_RC_HANDLE_NONE) {
      bta_av_lower.AVRC_Close(p_cb->rc_int_handle);
      if (p_cb->rc_handle == p_cb->rc_int_handle) p_cb->rc_handle = BTA_AVK_RC_HANDLE_NONE;
      p_cb->rc_int_handle = BTA_AVK_RC_HANDLE_NONE;
    }
    // AVRCP serves the streams here, so with none left the listening handle goes too.
    if (p_cb->conn_audio == 0 && p_cb->conn_video == 0) bta_avk_close_all_rc();
  }
  // Derived from the mask after either change, so a repeated "up" for the same channel is not
  // counted twice.
  p_cb->audio_open_cnt = static_cast<UINT8>(__builtin_popcount(p_cb->conn_audio));
  APPL_TRACE_DEBUG("bta_avk_conn_chg audio: %x, video: %x, up:%d", p_cb->conn_audio, p_cb->conn_video, up);
}

// ----- AVRCP messages ----------------------------------------------------------------------------

void bta_avk_rc_remote_cmd(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_API_REMOTE_CMD& api = p_data->api_remote_cmd;
  // Pass-through commands are a controller's, so the role is needed as well as an open connection.
  // Otherwise the request is dropped without an event.
  if (!(p_cb->features & BTA_AVK_FEAT_RCCT) || p_cb->rc_handle == BTA_AVK_RC_HANDLE_NONE) return;
  bta_av_lower.AVRC_PassCmd(p_cb->rc_handle, api.label, &api.msg);
}

// Sends a vendor command as controller. Both feature bits must be present, hence the comparison
// with the whole mask and not a test for non-zero.
void bta_avk_rc_vendor_cmd(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_API_VENDOR& api = p_data->api_vendor;
  const tBTA_AVK_FEAT needed = BTA_AVK_FEAT_RCCT | BTA_AVK_FEAT_VENDOR;
  if ((p_cb->features & needed) != needed || p_cb->rc_handle == BTA_AVK_RC_HANDLE_NONE) return;
  bta_av_lower.AVRC_VendorCmd(p_cb->rc_handle, api.label, &api.msg);
}

// The target's counterpart of bta_avk_rc_vendor_cmd: a response answers a peer's command, so the
// target role is required. The label must be that of the command being answered.
void bta_avk_rc_vendor_rsp(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_API_VENDOR& api = p_data->api_vendor;
  const tBTA_AVK_FEAT needed = BTA_AVK_FEAT_RCTG | BTA_AVK_FEAT_VENDOR;
  if ((p_cb->features & needed) != needed || p_cb->rc_handle == BTA_AVK_RC_HANDLE_NONE) return;
  bta_av_lower.AVRC_VendorRsp(p_cb->rc_handle, api.label, &api.msg);
}

// Sends a metadata packet built by the application, or frees it if it cannot go out. Either way
// the packet is gone afterwards.
void bta_avk_rc_meta_msg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_API_META_MSG& api = p_data->api_meta_msg;
  if (api.p_pkt == nullptr) return;
  // A response is sent as target and a command as controller, so the direction decides which role
  // must be enabled.
  const tBTA_AVK_FEAT role = api.is_rsp ? BTA_AVK_FEAT_RCTG : BTA_AVK_FEAT_RCCT;
  const bool send = (p_cb->features & BTA_AVK_FEAT_METADATA) && (p_cb->features & role) &&
                    p_cb->rc_handle != BTA_AVK_RC_HANDLE_NONE;
  // AVRCP owns the packet once asked, whatever it answers.
  if (send) bta_av_lower.AVRC_MsgReq(p_cb->rc_handle, api.label, api.rsp_code, api.p_pkt);
  else GKI_freebuf(api.p_pkt);
  // The request no longer owns the packet; a pointer left here could lead to a second free.
  api.p_pkt = nullptr;
}

// Moves an incoming message out of AVRCP's callback and into the BTA queue, where bta_avk_rc_msg
// handles it. Without a buffer the message is dropped unanswered.
void bta_avk_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  APPL_TRACE_EVENT("bta_avk_rc_msg_cback handle: %d opcode=0x%x", handle, opcode);
  tBTA_AVK_RC_MSG* p_buf = bta_av_new_rc_msg(BTA_AVK_AVRC_MSG_EVT, handle, label, opcode, p_msg);
  if (p_buf != nullptr) bta_sys_post_msg(p_buf);
}

// Looks the operation up in the configured list after masking off bits that are not part of its
// id. An empty or absent list means that no operation is implemented.
tBTA_AV_CODE bta_avk_op_supported(UINT8 rc_id) {
  const UINT8 id = rc_id & AVRC_PASS_OP_ID_MASK;
  const UINT8* p_ids = p_bta_avk_cfg->p_rc_ids;
  if (p_ids != nullptr && std::find(p_ids, p_ids + p_bta_avk_cfg->num_rc_ids, id) != p_ids + p_bta_avk_cfg->num_rc_ids)
    return AVRC_RSP_ACCEPT;
  return AVRC_RSP_NOT_IMPL;
}

// Sorts an incoming message by opcode, answers what the sink can answer itself, and picks at most
// one event for the application. Answers go out before the report at the end, so the peer does not
// wait for the application's callback.
void bta_avk_rc_msg(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA* p_data) {
  tBTA_AVK_RC_MSG* p_msg = &p_data->rc_msg;
  APPL_TRACE_DEBUG("bta_avk_rc_msg");
  tBTA_AVK av{};
  tBTA_AVK_EVT evt = BTA_AVK_NUM_EVTS;  // none
  if (p_msg->opcode == AVRC_OP_PASS_THRU) {
    tAVRC_MSG_PASS& pass = p_msg->msg.pass;
    if (AVRC_IS_RSP(pass.hdr.ctype)) {
      evt = BTA_AVK_REMOTE_RSP_EVT;
      av.remote_rsp = {p_msg->handle, pass.op_id, pass.state, pass.hdr.ctype, p_msg->label};
    } else {
      // Only control commands run an operation; status, inquiry and notify are rejected, as
      // the source does, so that the peer's command does not wait for its time-out.
      const UINT8 rsp = pass.hdr.ctype == AVRC_CMD_CTRL ? bta_avk_op_supported(pass.op_id) : AVRC_RSP_REJ;
      if (rsp == AVRC_RSP_ACCEPT) {
        evt = BTA_AVK_REMOTE_CMD_EVT;
        // An operation the sink refuses is answered below but not reported.
        av.remote_cmd = {p_msg->handle, pass.op_id, pass.state};
      }
      // The command's own message becomes the response: operation and state go back unchanged, and
      // just the command type is replaced by the response code.
      pass.hdr.ctype = rsp;
      bta_av_lower.AVRC_PassRsp(p_msg->handle, p_msg->label, &pass);
    }
  } else if (p_msg->opcode == AVRC_OP_VENDOR) {
    tAVRC_MSG_VENDOR& vendor = p_msg->msg.vendor;
    const UINT8 ctype = vendor.hdr.ctype;
    const bool is_rsp = AVRC_IS_RSP(ctype);
    // Metadata is vendor traffic under the Bluetooth SIG's company id. Without the metadata
    // feature the same message falls through to the plain vendor rules below.
    if ((p_cb->features & BTA_AVK_FEAT_METADATA) && vendor.company_id == AVRC_CO_METADATA) {
      if (!is_rsp && (p_cb->features & BTA_AVK_FEAT_RCTG)) {
        tAVRC_RESPONSE rsp{};
        UINT8 code = AVRC_RSP_REJ;
        // FALSE means the application must answer, so the command becomes an event; TRUE means rsp
        // and code already hold the sink's own reply.
        if (!answer_meta_cmd(p_msg, &rsp, &code)) {
          evt = BTA_AVK_META_MSG_EVT;
        } else {
          BT_HDR* p_pkt = nullptr;
          AVRC_BldResponse(p_msg->handle, &rsp, &p_pkt);
          // A reply that could not be built leaves the packet null, and nothing is sent. Once
          // passed on, the packet belongs to AVRCP.
          if (p_pkt != nullptr) bta_av_lower.AVRC_MsgReq(p_msg->handle, p_msg->label, code, p_pkt);
        }
      } else if (is_rsp && (p_cb->features & BTA_AVK_FEAT_RCCT)) {
        evt = BTA_AVK_META_MSG_EVT;
      }
      // The event holds pointers into the received message, not copies, so the data is valid no
      // longer than that message.
      if (evt == BTA_AVK_META_MSG_EVT)
        av.meta_msg = {p_msg->handle, p_msg->label, ctype, vendor.company_id, vendor.vendor_len, vendor.p_vendor_data,
                       &p_msg->msg};
    } else if (p_cb->features & BTA_AVK_FEAT_VENDOR) {
      evt = is_rsp ? BTA_AVK_VENDOR_RSP_EVT : BTA_AVK_VENDOR_CMD_EVT;
      // The same member is filled for commands and responses; the event number and ctype tell them
      // apart.
      av.vendor_cmd = {p_msg->handle, vendor.vendor_len, p_msg->label, ctype, vendor.company_id, vendor.p_vendor_data};
    } else if (!is_rsp) {
      // Vendor commands are not enabled, but the peer still gets an answer to its command. A
      // response is simply dropped, since responses are not answered.
      vendor.hdr.ctype = AVRC_RSP_NOT_IMPL;
      bta_av_lower.AVRC_VendorRsp(p_msg->handle, p_msg->label, &vendor);
    }
  } else if (p_msg->opcode == AVRC_OP_BROWSE) {
    // The application takes the packet over.
    av.browse_msg = {p_msg->handle, p_msg->label, p_msg->opcode, &p_msg->msg};
    bta_avk_report(BTA_AVK_BROWSE_MSG_EVT, &av);
    // Cleared because the packet has changed hands, so that releasing the message does not release
    // it as well.
    p_msg->msg.browse.p_browse_pkt = nullptr;
    return;
  }
  if (evt != BTA_AVK_NUM_EVTS) bta_avk_report(evt, &av);
}
