// The file transfer client's connection actions: enable, the service search, connection set-up
// (plain, reliable session, resume), authentication, abort, suspend, time-outs, close and disable.
#include <cstring>

#include "bta/obex/bta_ftc_int.h"
#include "bta/obex/bta_pce_sdp.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT8 kUserIdRequired = 0x01;  // bit 0 of the challenge's options
// The three operation codes here (create, suspend, resume) are compared with or sent as `sess_op`,
// while kSessActive and kSessNone are the states handed to bta_fs_co_session_info. Equal values
// across the two groups, such as the two zeros, are unrelated.
constexpr UINT8 kSessSuspend = 2;
constexpr UINT8 kSessCreate = 0;
constexpr UINT8 kSessResume = 3;
constexpr UINT8 kSessActive = 1;
constexpr UINT8 kSessNone = 0;
constexpr UINT16 kUuidFtp = 0x1106;
constexpr UINT16 kUuidPbapServer = 0x112F;
constexpr UINT16 kUuidPbapProfile = 0x1130;
constexpr UINT16 kUuidOpp = 0x1105;
constexpr UINT16 kTimerType = 0;
// Goes out as the Target header of the connect request when the service found is kUuidFtp;
// kPhoneBook does the same for kUuidPbapServer, and object push is connected without a target.
const UINT8 kFolderBrowsing[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                   0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
const UINT8 kPhoneBook[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                              0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// The profile descriptor a found record states its version with.
UINT16 profile_of(UINT16 service) { return service == kUuidPbapServer ? kUuidPbapProfile : service; }

// Posts instead of acting, so the time-out passes through the module's mailbox like any other
// event and cannot interrupt an action halfway.
void rsp_timer_cback(tGKI_TIMER_LIST_ENT*) { bta_ftc_post(BTA_FTC_RSP_TOUT_EVT, 0); }

// The abort, suspend and close steps share this one timer, with cb.timer_oper recording the step.
// The callback is set at every start because bta_ftc_api_enable zeroes the whole control block.
void start_rsp_timer(INT32 ms) {
  bta_ftc_cb.rsp_timer.p_cback = rsp_timer_cback;
  bta_sys_timer_start(&bta_ftc_cb.rsp_timer, kTimerType, ms);
}

// The phone book client record is shared with the phone book client module (one record per device).
void register_pce_record() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  // A failure here does not stop the enable. sdp_handle then stays 0, which is how bta_ftc_cleanup
  // knows that this module holds no share of the record to give back.
  if (!bta_pce_sdp_add(BTA_PCE_HOLDER_FTC, BTA_FTC_VERSION_1_0, p_bta_ft_cfg->pce_name)) {
    APPL_TRACE_WARNING("FTC SDP: Unable to register PBAP PCE Service");
    return;
  }
  cb.sdp_handle = bta_pce_sdp_handle();
  APPL_TRACE_DEBUG("FTC:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
}

// The search's answer: the first usable record of the service searched for.
void sdp_cback(UINT16 status) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  APPL_TRACE_DEBUG("bta_ftc_sdp_cback status:%d", status);
  // Cleared before the result is posted: bta_ftc_close_check holds a close back for as long as
  // this flag is set.
  cb.sdp_pending = FALSE;
  bool found = false;
  UINT8 scn = 0;
  UINT16 psm = 0;
  UINT16 version = BTA_FTC_VERSION_1_0;
  // A full database still counts as an answer, since the records that did fit can be used.
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && cb.p_db != nullptr) {
    tSDP_DISC_REC* p_rec = nullptr;
    // Passing the last record back in continues the search behind it, so a record without a usable
    // PSM or channel is skipped and the next one is tried.
    while (!found && (p_rec = SDP_FindServiceInDb(cb.p_db, cb.service, p_rec)) != nullptr) {
      // Preset again for every record, so that the version of a skipped one does not carry over.
      version = BTA_FTC_VERSION_1_0;
      SDP_FindProfileVersionInRec(p_rec, profile_of(cb.service), &version);
      scn = 0;
      psm = 0;
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, GOEP_ATTR_L2CAP_PSM);
      // A valid PSM has an odd low byte and an even high byte. 0x1005 & 0x0101 gives 0x0001 and
      // passes; 0x1004 gives 0 and 0x1105 gives 0x0101, so both fail. A record whose PSM fails is
      // still tried for its RFCOMM channel below.
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2 &&
          (p_attr->attr_value.u16 & 0x0101) == 0x0001) {
        psm = p_attr->attr_value.u16;
        found = true;
        // A record that offers a PSM but is left at version 1.0, stated or preset, is treated as
        // 1.2. That is the version the application later gets in the open event.
        if (version == BTA_FTC_VERSION_1_0) {
          APPL_TRACE_ERROR("Lacking mandatory attribute/version");
          version = BTA_FTC_VERSION_1_2;
        }
      } else {
        tSDP_PROTOCOL_ELEM elem = {};
        if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0) {
          scn = static_cast<UINT8>(elem.params[0]);
          // Channel 0 counts as not found, because bta_ftc_start_client reads scn 0 as "connect
          // over L2CAP with the PSM".
          found = scn != 0;
        }
      }
    }
  }
  APPL_TRACE_DEBUG("found: %d scn:%d, psm:0x%x version:0x%x", found, scn, psm, version);
  if (found) {
    // The result travels as a message, and the database stays allocated in cb.p_db until
    // bta_ftc_free_db or the clean-up. Without a buffer the search ends like one that found
    // nothing.
    auto* p = static_cast<tBTA_FTC_SDP_OK*>(GKI_getbuf(sizeof(tBTA_FTC_SDP_OK)));
    if (p != nullptr) {
      std::memset(p, 0, sizeof(*p));
      p->hdr.event = BTA_FTC_SDP_OK_EVT;
      p->scn = scn;
      p->psm = psm;
      p->version = version;
      bta_sys_post_msg(p);
      return;
    }
    APPL_TRACE_ERROR("FTC: no buffer for the search result");
  }
  cb.err_code = BTA_FTC_CLOSE_NO_SERVICE;
  // bta_ftc_find_service has already cleared the bit of the service just searched for, so a bit
  // seen here is one not yet tried. With FTP and OPP requested, a failed FTP search posts the
  // "next" event; when OPP fails as well nothing is left and the search fails for good.
  bta_ftc_post((cb.services & (BTA_FTC_SERVICE_OPP | BTA_FTC_SERVICE_BIP)) != 0 ? BTA_FTC_SDP_NEXT_EVT
                                                                                 : BTA_FTC_SDP_FAIL_EVT,
               0);
}

// Asks for the OBEX close that ends a set-up which cannot go on.
void fail_setup(UINT8 reason) {
  // The reason waits in the control block until bta_ftc_close_complete reports it as the close
  // reason, so it has to be set before the close is asked for.
  bta_ftc_cb.err_code = reason;
  bta_ftc_post(BTA_FTC_OBX_CLOSE_EVT, OBX_RSP_INTRNL_SRVR_ERR);
}

// Outgoing security on the channel, or on the peer's PSM and on the local stand-in that the OBEX
// layer registered for it (`local_psm`): the channel is opened to the one and checked on the other.
void set_security(UINT8 scn, UINT16 local_psm) {
  const tBTA_FTC_CB& cb = bta_ftc_cb;
  if (scn != 0) {
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SECURITY_ID, cb.sec_mask, kPsmRfcomm, kMuxRfcomm, scn);
    return;
  }
  BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SECURITY_ID, cb.sec_mask, cb.psm, 0, 0);
  if (local_psm != cb.psm) BTM_SetSecurityLevel(TRUE, "BTA_FTC", BTA_FTC_SECURITY_ID, cb.sec_mask, local_psm, 0, 0);
}

}  // namespace

// Callers pass null or the address of a local variable, and the authentication event also points
// into a packet freed right afterwards. The application must copy whatever it wants to keep before
// its callback returns.
void bta_ftc_send_event(tBTA_FTC_EVT event, tBTA_FTC* p_data) {
  if (bta_ftc_cb.p_cback != nullptr) bta_ftc_cb.p_cback(event, p_data);
}

// Takes the address of a pointer, typed void* so that any pointer type fits without a cast.
// Passing the buffer itself would also compile, and would free whatever its first bytes happen to
// spell. The pointer is nulled, which makes a second call do nothing.
void bta_ftc_free(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

void bta_ftc_free_pkt(tBTA_FTC_DATA* p_data) {
  if (p_data == nullptr) return;
  const UINT16 e = p_data->hdr.event;
  // The test relies on the order of the event codes: whatever lies between the connect and the
  // set-path response is taken to carry a packet. An event added inside that range must use
  // obx_evt, otherwise other data is freed as a pointer.
  if (e == BTA_FTC_OBX_ACTION_RSP_EVT || (e >= BTA_FTC_OBX_CONN_RSP_EVT && e <= BTA_FTC_OBX_SETPATH_RSP_EVT))
    bta_ftc_free(&p_data->obx_evt.p_pkt);
}

// The empty action. It does not release a packet carried by the message.
void bta_ftc_ignore(tBTA_FTC_DATA*) {}

void bta_ftc_api_enable(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  // A repeated enable keeps the first callback, application id and any running connection, and
  // just reports the enable event again.
  if (!cb.is_enabled) {
    std::memset(&cb, 0, sizeof(cb));
    cb.p_cback = p_data->api_enable.p_cback;
    cb.app_id = p_data->api_enable.app_id;
    // Needed after the zeroing, because 0 is a valid descriptor and bta_ftc_cleanup closes
    // anything that is not negative.
    cb.fd = BTA_FS_INVALID_FD;
    cb.bic_handle = 3;
    cb.is_idle = TRUE;
    cb.is_enabled = TRUE;
    if (p_bta_ft_cfg->pce_sdp_record) register_pce_record();
  }
  bta_ftc_send_event(BTA_FTC_ENABLE_EVT, nullptr);
}

void bta_ftc_init_open(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_OPEN& o = p_data->api_open;
  cb.obx_oper = FTC_OP_NONE;
  cb.sec_mask = o.sec_mask;
  // Serves as a work list: bta_ftc_find_service takes one bit off it per call, so it no longer
  // shows the original request once searching has begun.
  cb.services = o.services;
  cb.srm = o.srm;
  cb.nonce = o.nonce;
  bdaddr_copy(cb.bd_addr, o.bd_addr);
}

// Starts one search per call, taking FTP before PBAP before OPP and clearing the bit first so that
// a later call moves on. With FTP and OPP requested, the first call searches for 0x1106, the
// second for 0x1105, and a third finds no bit left and posts the failure.
void bta_ftc_find_service(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  APPL_TRACE_DEBUG("bta_ftc_find_service event:0x%x", p_data != nullptr ? p_data->hdr.event : 0);
  cb.err_code = BTA_FTC_CLOSE_NORMAL;
  cb.services &= ~BTA_FTC_SERVICE_BIP;  // no imaging client
  UINT16 uuid = 0;
  if (cb.services & BTA_FTC_SERVICE_FTP) {
    uuid = kUuidFtp;
    cb.services &= ~BTA_FTC_SERVICE_FTP;
  } else if (cb.services & BTA_FTC_SERVICE_PBAP) {
    uuid = kUuidPbapServer;
    cb.services &= ~BTA_FTC_SERVICE_PBAP;
  } else if (cb.services & BTA_FTC_SERVICE_OPP) {
    uuid = kUuidOpp;
    cb.services &= ~BTA_FTC_SERVICE_OPP;
  }
  if (uuid == 0) {
    cb.err_code = BTA_FTC_CLOSE_NO_SERVICE;
    bta_ftc_post(BTA_FTC_SDP_FAIL_EVT, 0);
    return;
  }
  cb.service = uuid;
  // Overwrites the pointer, so the database of an earlier search must have been released by then.
  // If the request below fails, the new buffer stays in cb.p_db for bta_ftc_free_db or the
  // clean-up.
  cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_FTC_DISC_DB_SIZE));
  tBT_UUID uuid_list = {};
  uuid_list.len = 2;
  uuid_list.uu.uuid16 = uuid;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          GOEP_ATTR_L2CAP_PSM};
  if (cb.p_db != nullptr &&
      SDP_InitDiscoveryDb(cb.p_db, BTA_FTC_DISC_DB_SIZE, 1, &uuid_list, 4, attrs) &&
      SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback)) {
    // Set once the search is accepted; a refused one gets no callback, and a flag left set would
    // hold back the close.
    cb.sdp_pending = TRUE;
    return;
  }
  cb.err_code = BTA_FTC_CLOSE_SDP_FAIL;
  bta_ftc_post(BTA_FTC_SDP_FAIL_EVT, 0);
}

void bta_ftc_free_db(tBTA_FTC_DATA*) { bta_ftc_free(&bta_ftc_cb.p_db); }

void bta_ftc_start_client(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_SDP_OK& found = p_data->sdp_ok;
  APPL_TRACE_DEBUG("bta_ftc_start_client psm:0x%x", found.psm);
  // Null means "no reliable session". bta_ftc_obx_conn_rsp and bta_ftc_stop_client decide by it,
  // so a value from an earlier connection must not survive.
  cb.p_sess_info = nullptr;
  cb.err_code = BTA_FTC_CLOSE_NORMAL;
  cb.scn = found.scn;
  cb.psm = found.psm;
  cb.version = found.version;
  // The special nonce asks for a stored session instead of a new one. The application's answer
  // arrives as BTA_FTC_CI_SESSION_EVT, and bta_ftc_ci_session carries the set-up on from there.
  if (cb.nonce == BTA_FTC_RESUME_NONCE) {
    bta_fs_co_resume(BTA_FTC_CI_SESSION_EVT, cb.app_id);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_FTC_PKT_SIZE);
  if (p_pkt == nullptr) {
    fail_setup(BTA_FTC_CLOSE_NO_RESOURCES);
    return;
  }
  if (cb.service == kUuidFtp) OBX_AddTargetHdr(p_pkt, kFolderBrowsing, sizeof kFolderBrowsing);
  else if (cb.service == kUuidPbapServer) OBX_AddTargetHdr(p_pkt, kPhoneBook, sizeof kPhoneBook);
  UINT16 psm = cb.psm;
  BOOLEAN srm = cb.srm;
  UINT32 nonce = cb.nonce;
  if (cb.scn != 0) {
    // Single response mode and reliable sessions are offered over L2CAP only.
    srm = FALSE;
    nonce = 0;
    psm = 0;
  }
  // `psm` goes in as the peer's and may come back as the local one, which set_security needs. The
  // security level in turn has to be in place before OBX_CreateSession starts the connection.
  tOBX_STATUS status = OBX_AllocSession(nullptr, cb.scn, &psm, bta_ftc_obx_cback, &cb.obx_handle);
  if (status == OBX_SUCCESS) {
    set_security(cb.scn, psm);
    status = OBX_CreateSession(cb.bd_addr, BTA_FTC_MTU, srm, nonce, cb.obx_handle, p_pkt);
  }
  if (status != OBX_SUCCESS) {
    APPL_TRACE_ERROR("FTC: the OBEX client could not start (%d)", status);
    // The packet still belongs to this function when either call fails; after a successful
    // OBX_CreateSession it must not be touched here.
    GKI_freebuf(p_pkt);
    fail_setup(BTA_FTC_CLOSE_NO_RESOURCES);
  }
}

void bta_ftc_ci_session(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FS_CI_RESUME_EVT& r = p_data->resume_evt;
  APPL_TRACE_DEBUG("bta_ftc_ci_resume status:%d, ssn:%d, info:%d", r.status, r.ssn, r.info);
  if (r.status == BTA_FS_CO_OK && r.p_sess_info != nullptr && r.p_addr != nullptr) {
    // Copied because the message points into the application's session store. cb.p_sess_info then
    // refers to the control block's own copy.
    std::memcpy(cb.sess_info, r.p_sess_info, OBX_SESSION_INFO_SIZE);
    cb.p_sess_info = cb.sess_info;
    // The connection goes to the peer of the stored session, which replaces the address given with
    // the open request.
    bdaddr_copy(cb.bd_addr, r.p_addr);
    UINT16 psm = cb.psm;
    tOBX_STATUS status = OBX_AllocSession(cb.p_sess_info, cb.scn, &psm, bta_ftc_obx_cback, &cb.obx_handle);
    if (status == OBX_SUCCESS) {
      set_security(cb.scn, psm);
      status = OBX_ResumeSession(cb.bd_addr, r.ssn, r.offset, cb.obx_handle);
    }
    if (status == OBX_SUCCESS) return;
    APPL_TRACE_ERROR("FTC: the session could not be resumed (%d)", status);
  }
  fail_setup(BTA_FTC_CLOSE_NO_RESOURCES);
}

void bta_ftc_obx_conn_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  APPL_TRACE_DEBUG("bta_ftc_obx_conn_rsp obx_event=%d", o.obx_event);
  // Session answers precede the OBEX connect answer. They record the session and move the state
  // on, but return without an open event, which waits for the connect answer handled further down.
  if (o.obx_event == OBX_SESSION_RSP_EVT || o.obx_event == OBX_SESSION_INFO_EVT) {
    APPL_TRACE_DEBUG("bta_ftc_obx_conn_rsp sess_id:0x%x/0x%x", o.sess_info[0], o.sess_info[1]);
    std::memcpy(cb.sess_info, o.sess_info, OBX_SESSION_INFO_SIZE);
    cb.p_sess_info = cb.sess_info;
    APPL_TRACE_DEBUG("client cb p_sess_info:0x%x obj_offset:x%x", cb.sess_info[0], o.param.sess.obj_offset);
    const bool resume = o.param.sess.sess_op == kSessResume;
    UINT8 info = 0;
    // For a resumed session the application writes back through `info` the operation that
    // bta_ftc_suspended or bta_ftc_obx_sess_rsp stored with it; FTC_OP_NONE means there is no
    // transfer to pick up.
    bta_fs_co_session_info(cb.bd_addr, cb.p_sess_info, o.param.sess.ssn, kSessActive, nullptr,
                           resume ? &info : nullptr, cb.app_id);
    if (o.param.sess.sess_op == kSessCreate || resume) cb.state = BTA_FTC_W4_CONN_ST;
    if (resume && info != FTC_OP_NONE) {
      cb.obx_oper = info;
      cb.resumed_op = TRUE;
      // Marks a file-system answer as awaited, so that bta_ftc_close_check does not finish a close
      // before the reopened file's descriptor has arrived.
      cb.cout_active = TRUE;
      bta_fs_co_resume_op(o.param.sess.obj_offset, BTA_FTC_CI_OPEN_EVT, cb.app_id);
    }
    bta_ftc_free(&o.p_pkt);
    return;
  }
  cb.peer_mtu = o.param.conn.mtu;
  APPL_TRACE_DEBUG("bta_ftc_obx_conn_rsp peer_mtu=%d obx_oper:0x%x", cb.peer_mtu, cb.obx_oper);
  tBTA_FTC data = {};
  if (cb.service == kUuidOpp) {
    APPL_TRACE_DEBUG("[BTA FTC]OPP Service Id ");
    data.open.service = BTA_FTC_SERVICE_ID_OPP;
  } else if (cb.service == kUuidPbapServer) {
    APPL_TRACE_DEBUG("[BTA FTC]PBAP Service Id ");
    data.open.service = BTA_FTC_SERVICE_ID_PBAP;
  } else {
    APPL_TRACE_DEBUG("[BTA FTC]FTP Service Id ");
    data.open.service = BTA_FTC_SERVICE_ID_FTP;
    // A resumed transfer already occupies cb.obx_oper, so the automatic listing must not start on
    // top of it.
    if (!cb.resumed_op) bta_ftc_auto_list();
  }
  if (cb.p_sess_info == nullptr) bta_fs_co_session_info(cb.bd_addr, nullptr, 0, kSessNone, nullptr, nullptr, cb.app_id);
  cb.suspended = FALSE;
  bta_sys_notify_conn_open(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  data.open.version = cb.version;
  bta_ftc_free(&o.p_pkt);
  bta_ftc_send_event(BTA_FTC_OPEN_EVT, &data);
}

void bta_ftc_suspended(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  bta_ftc_free(&o.p_pkt);
  if (o.obx_event != OBX_SESSION_INFO_EVT) return;
  APPL_TRACE_DEBUG("bta_ftc_suspended obx_event=%d sess_op:%d, ssn:%d, obx_oper:%d", o.obx_event,
                   o.param.sess.sess_op, o.param.sess.ssn, cb.obx_oper);
  UINT8 ssn = o.param.sess.ssn;
  // With no get, put or listing running, the stored sequence number is one lower, 5 becoming 4 and
  // 0 wrapping to 255 in its eight bits. The operation is stored as none, so a later resume
  // reopens no file.
  if (cb.obx_oper != FTC_OP_GET_FILE && cb.obx_oper != FTC_OP_PUT_FILE && cb.obx_oper != FTC_OP_GET_LIST) {
    --ssn;
    cb.obx_oper = FTC_OP_NONE;
  }
  std::memcpy(cb.sess_info, o.sess_info, OBX_SESSION_INFO_SIZE);
  cb.p_sess_info = cb.sess_info;
  // Makes bta_ftc_cleanup close a partly received file instead of discarding it, and
  // bta_ftc_close_complete leave the stored session alone.
  cb.suspended = TRUE;
  UINT32 timeout = o.param.sess.timeout;
  UINT32 offset = 0;
  bta_fs_co_suspend(cb.bd_addr, cb.p_sess_info, ssn, &timeout, &offset, cb.obx_oper, cb.app_id);
}

void bta_ftc_obx_sess_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  APPL_TRACE_DEBUG("bta_ftc_obx_sess_rsp obx_event=%d sess_op:%d, ssn:%d", o.obx_event, o.param.sess.sess_op,
                   o.param.sess.ssn);
  // This is the peer's answer to the suspend request sent by bta_ftc_stop_client, which has
  // already set cb.suspended. Other session answers just have their packet freed.
  if (o.obx_event == OBX_SESSION_RSP_EVT && o.param.sess.sess_op == kSessSuspend) {
    std::memcpy(cb.sess_info, o.sess_info, OBX_SESSION_INFO_SIZE);
    cb.p_sess_info = cb.sess_info;
    APPL_TRACE_DEBUG("client cb p_sess_info:0x%x", cb.sess_info[0]);
    UINT32 timeout = o.param.sess.timeout;
    bta_fs_co_suspend(cb.bd_addr, cb.p_sess_info, o.param.sess.ssn, &timeout, nullptr, cb.obx_oper, cb.app_id);
  }
  bta_ftc_free(&o.p_pkt);
}

void bta_ftc_stop_client(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const BOOLEAN suspend = p_data != nullptr && p_data->hdr.event == BTA_FTC_API_CLOSE_EVT && p_data->api_close.suspend;
  APPL_TRACE_DEBUG("bta_ftc_stop_client suspend:%d", suspend);
  if (cb.sdp_pending) return;  // the close completes when the search answers
  // Suspending needs a reliable session; without one the request becomes an ordinary close.
  if (suspend && cb.p_sess_info != nullptr) {
    cb.timer_oper = FTC_SHUTDOWN_SUSPEND;
    cb.suspended = TRUE;
    OBX_SessionReq(cb.obx_handle, kSessSuspend, 0);
    cb.state = BTA_FTC_SUSPENDING_ST;
    start_rsp_timer(p_bta_ft_cfg->suspend_tout);
    return;
  }
  // A plain close gives the session up, so the application is told before the disconnect that
  // there is nothing to resume.
  bta_fs_co_session_info(cb.bd_addr, cb.p_sess_info, 0, kSessNone, nullptr, nullptr, cb.app_id);
  cb.timer_oper = FTC_SHUTDOWN_NONE;
  if (cb.obx_handle == OBX_HANDLE_NULL || OBX_DisconnectReq(cb.obx_handle, nullptr) != OBX_SUCCESS) {
    // Nothing will report a close: end here unless a file-system answer is still awaited.
    if (!cb.cout_active) bta_ftc_post(BTA_FTC_CLOSE_CMPL_EVT, 0);
    return;
  }
  // Covers a peer that does not answer the disconnect; bta_ftc_rsp_timeout then ends the operation
  // and cleans up.
  start_rsp_timer(p_bta_ft_cfg->stop_tout);
}

// Just marks the intent. bta_ftc_cleanup sees the flag, gives the client record back and posts the
// disable completion.
void bta_ftc_initialize(tBTA_FTC_DATA*) { bta_ftc_cb.disabling = TRUE; }

void bta_ftc_close_check(tBTA_FTC_DATA* p_data) {
  bta_ftc_free_pkt(p_data);
  // The search still writes into cb.p_db, and a file-system answer may still bring a descriptor to
  // close, so the close waits until neither is outstanding.
  if (!bta_ftc_cb.sdp_pending && !bta_ftc_cb.cout_active) bta_ftc_close_complete(p_data);
}

void bta_ftc_cleanup(tBTA_FTC_DATA*) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_sys_timer_stop(&cb.rsp_timer);
  if (cb.fd >= 0) {
    // An unfinished download is discarded so that no partial file appears under its final name. A
    // suspended one is kept for the resume, and other operations simply close their descriptor.
    // This must come before bta_ftc_reset_op, as it reads the operation and the name.
    if (cb.obx_oper == FTC_OP_GET_FILE && !cb.suspended) {
      const UINT16 status = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("FTC: Remove ABORTED Get File Operation [%s], status 0x%02x",
                         cb.p_name != nullptr ? cb.p_name : "", status);
    } else {
      bta_fs_co_close(cb.fd, cb.app_id);
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  bta_ftc_reset_op();
  bta_ftc_free(&cb.p_db);
  cb.service = 0;
  cb.sdp_pending = FALSE;
  cb.suspended = FALSE;
  cb.resumed_op = FALSE;
  cb.p_sess_info = nullptr;
  cb.cout_active = FALSE;
  if (cb.disabling) {
    if (cb.sdp_handle != 0) bta_pce_sdp_remove(BTA_PCE_HOLDER_FTC);
    cb.sdp_handle = 0;
    cb.is_enabled = FALSE;
    cb.disabling = FALSE;
    // Posted rather than called: when bta_ftc_close_complete runs this clean-up, its close event
    // still reaches the application before the disable completes.
    bta_ftc_post(BTA_FTC_DISABLE_CMPL_EVT, 0);
  }
}

void bta_ftc_close_complete(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  cb.state = BTA_FTC_IDLE_ST;
  // Read what the clean-up clears first.
  const UINT8* p_sess_info = cb.p_sess_info;
  UINT8 sess_info[OBX_SESSION_INFO_SIZE];
  if (p_sess_info != nullptr) {
    std::memcpy(sess_info, p_sess_info, sizeof sess_info);
    p_sess_info = sess_info;
  }
  const bool suspended = cb.suspended;
  bta_ftc_cleanup(p_data);
  cb.obx_handle = OBX_HANDLE_NULL;
  bta_sys_notify_conn_close(BTA_ID_FTC, cb.app_id, cb.bd_addr);
  // For a suspended session the stored record must stay, since a later resume depends on it.
  if (!suspended) bta_fs_co_session_info(cb.bd_addr, p_sess_info, 0, kSessNone, nullptr, nullptr, cb.app_id);
  tBTA_FTC data = {};
  data.close_reason = cb.err_code;
  // Reset after being copied into the event, so that the next close does not report this reason
  // again.
  cb.err_code = BTA_FTC_CLOSE_NORMAL;
  bta_ftc_send_event(BTA_FTC_CLOSE_EVT, &data);
}

void bta_ftc_rsp_timeout(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  APPL_TRACE_WARNING("FTC: no answer in time (close step %d)", cb.timer_oper);
  cb.timer_oper = FTC_SHUTDOWN_NONE;
  // The answer is no longer waited for, so it cannot hold back the close that follows.
  cb.cout_active = FALSE;
  // The running operation still ends with its completion event.
  if (cb.obx_oper != FTC_OP_NONE) bta_ftc_complete(FTC_RSP_ABORTED);
  bta_ftc_cleanup(p_data);
  // The clean-up leaves the handle in place, which allows the disconnect after it;
  // bta_ftc_close_complete is what clears it.
  if (cb.obx_handle != OBX_HANDLE_NULL) OBX_DisconnectReq(cb.obx_handle, nullptr);
}

void bta_ftc_obx_timeout(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_ftc_free_pkt(p_data);
  // With no operation and no abort under way there is nothing to time out, and the connection is
  // left open.
  if (cb.obx_oper == FTC_OP_NONE && cb.aborting == 0) return;
  if (cb.obx_oper != FTC_OP_NONE) bta_ftc_complete(FTC_RSP_ABORTED);
  cb.err_code = BTA_FTC_CLOSE_RSP_TIMEOUT;
  cb.timer_oper = FTC_SHUTDOWN_NONE;
  start_rsp_timer(p_bta_ft_cfg->stop_tout);
  OBX_DisconnectReq(cb.obx_handle, nullptr);
  bta_ftc_post(BTA_FTC_OBX_CLOSE_EVT, 0);
}

void bta_ftc_obx_password(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  tBTA_FTC data = {};
  UINT8 charset = 0;
  UINT8* p_realm = nullptr;
  UINT8 realm_len = 0;
  UINT8 options = 0;
  // The realm points into the packet, which is freed after the callback.
  if (o.p_pkt != nullptr && OBX_ReadChallenge(o.p_pkt, &charset, &p_realm, &realm_len, &options)) {
    data.auth.p_realm = p_realm;
    data.auth.realm_len = realm_len;
    data.auth.realm_charset = charset;
    data.auth.userid_required = (options & kUserIdRequired) != 0;
  }
  // Sent even when no challenge could be read. The application then sees a null realm of length 0
  // and no user id required.
  bta_ftc_send_event(BTA_FTC_AUTH_EVT, &data);
  bta_ftc_free(&o.p_pkt);
}

void bta_ftc_auth_rsp(tBTA_FTC_DATA* p_data) {
  const tBTA_FTC_API_AUTHRSP& r = p_data->auth_rsp;
  // An empty password or user id is passed as null, not as a pointer to an empty field.
  OBX_AuthResponse(bta_ftc_cb.obx_handle, r.key_len > 0 ? r.password : nullptr, r.key_len,
                   r.userid_len > 0 ? r.userid : nullptr, r.userid_len, FALSE);
}

void bta_ftc_send_abort() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if ((cb.aborting & FTC_ABORT_REQ_NOT_SENT) == 0) return;
  // Replaces the whole mask, which drops the "not sent" bit, so a second call returns at the test
  // above and one Abort goes out per operation.
  cb.aborting = FTC_ABORT_REQ_SENT;
  OBX_AbortReq(cb.obx_handle, nullptr);
  cb.timer_oper = FTC_SHUTDOWN_ABORT;
  start_rsp_timer(p_bta_ft_cfg->abort_tout);
}

void bta_ftc_api_abort(tBTA_FTC_DATA*) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  // A second abort is ignored while the first is under way, and so is one with no operation
  // running.
  if (cb.obx_oper == FTC_OP_NONE || cb.aborting != 0) return;
  cb.aborting = FTC_ABORT_REQ_NOT_SENT;
  // A request that is out is answered first; the Abort follows its answer.
  if (cb.req_pending && !cb.first_req_pkt) return;
  bta_ftc_send_abort();
}

void bta_ftc_obx_abort_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_sys_timer_stop(&cb.rsp_timer);
  bta_ftc_free_pkt(p_data);
  if (cb.obx_oper == FTC_OP_NONE) return;
  // The operation's buffers and file are still in use by the call-out, so the peer's answer is
  // noted in the mask and the completion is left until the file system has answered.
  if (cb.cout_active) {
    cb.aborting |= FTC_ABORT_RSP_RCVD;
    return;
  }
  // An abort the module started itself ends as an internal error, one the application asked for as
  // aborted.
  bta_ftc_complete(cb.int_abort ? OBX_RSP_INTRNL_SRVR_ERR : FTC_RSP_ABORTED);
}
