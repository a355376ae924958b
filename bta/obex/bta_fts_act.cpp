// The file transfer server's connection actions: enable and disable, connect, authentication,
// disconnect, close and abort.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_fts_int.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

namespace {

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT8 kUserIdRequired = 0x01;  // bit 0 of the authentication options
// Session opcodes of OBEX session events, and the session store's record states.
constexpr UINT8 kSessCreate = 0;
constexpr UINT8 kSessClose = 1;
constexpr UINT8 kSessSuspend = 2;
constexpr UINT8 kSessResume = 3;
constexpr UINT8 kSessNone = 0;
constexpr UINT8 kSessActive = 1;

// A folder restored from the session store is used only when it lies inside the served root.
bool in_root(const char* p_path, const char* p_root) {
  const size_t n = std::strlen(p_root);
  if (std::strncmp(p_path, p_root, n) != 0) return false;
  // The root must end at a separator or at the end of the path. With a root of /srv/ftp,
  // /srv/ftp/a passes and /srv/ftp2 does not, although both share the prefix.
  if (p_path[n] != '\0' && p_path[n] != '\\' && p_path[n] != '/') return false;
  // Two dots anywhere after the root are refused, even inside a name such as "a..b".
  return std::strstr(p_path + n, "..") == nullptr;
}
// The folder-browsing service's Target.
const tOBX_TARGET kFolderBrowsing = {
    16, {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09}};

// Without a callback the event is dropped, which is the case after a disable has cleared it.
void send_event(tBTA_FTS_EVT event, tBTA_FTS* p_data) {
  if (bta_fts_cb.p_cback != nullptr) bta_fts_cb.p_cback(event, p_data);
}

// Clears "call-out pending"; TRUE when a disable waited for it and has now run.
bool call_in_ends_disable(tBTA_FTS_DATA* p_data) {
  bta_fts_cb.cout_active = FALSE;
  // On true the cleanup has already freed the buffers and cleared the operation, so the caller
  // must return at once and not touch the transfer again.
  if (!bta_fts_cb.disable_pending) return false;
  bta_fts_sm_execute(BTA_FTS_DISABLE_CMPL_EVT, p_data);
  return true;
}

}  // namespace

// Takes the address of the pointer, not the pointer itself, and sets it to null, so freeing the
// same field twice does nothing the second time.
void bta_fts_free(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

void bta_fts_free_pkt(tBTA_FTS_DATA* p_data) {
  if (p_data == nullptr) return;
  // Just the OBEX events carry a packet. For others the same bytes of the event data mean
  // something else, so the range check must come first, and the OBEX events must stay consecutive.
  if (p_data->hdr.event >= BTA_FTS_OBX_CONN_EVT && p_data->hdr.event <= BTA_FTS_OBX_ACTION_EVT)
    bta_fts_free(&p_data->obx_evt.p_pkt);
}

void bta_fts_api_enable(tBTA_FTS_DATA* p_data) {
  const tBTA_FTS_API_ENABLE& e = p_data->api_enable;
  tBTA_FTS_CB& cb = bta_fts_cb;
  if (cb.state != BTA_FTS_IDLE_ST) {
    APPL_TRACE_WARNING("FTS: already enabled");
    return;
  }
  // Wipes what an earlier run left. Fields whose resting value is not zero are set again right
  // after; a descriptor of 0 would pass the fd >= 0 tests and be closed as an open file.
  std::memset(&cb, 0, sizeof(cb));
  cb.fd = BTA_FS_INVALID_FD;
  cb.file_length = BTA_FTS_LEN_UNKNOWN;
  cb.is_idle = TRUE;
  cb.p_cback = e.p_cback;
  cb.app_id = e.app_id;
  // One buffer holds both paths, the working folder in its second half. That is why p_workdir is
  // never freed itself and is just set to null when p_rootpath goes.
  cb.p_rootpath = static_cast<char*>(GKI_getbuf(2 * (BTA_FS_MAX_PATH + 1)));
  if (cb.p_rootpath == nullptr) {
    APPL_TRACE_ERROR("Not enough Resources to run FTP Server");
    send_event(BTA_FTS_ENABLE_EVT, nullptr);
    return;
  }
  cb.p_workdir = cb.p_rootpath + BTA_FS_MAX_PATH + 1;
  cb.auth_enabled = e.auth_enabled;
  cb.scn = BTM_AllocateSCN();
  // The PSM is allocated for OBEX straight over L2CAP. Without it cb.psm keeps the 0 from the
  // memset, and the server is reached through its RFCOMM channel.
  if (p_bta_ft_cfg->over_l2cap) {
    cb.psm = L2CA_AllocatePSM();
    BTM_SetSecurityLevel(FALSE, e.servname, BTA_FTS_SERVICE_ID, e.sec_mask, cb.psm, 0, 0);
  }
  std::snprintf(cb.p_rootpath, BTA_FS_MAX_PATH + 1, "%s", e.root_path);
  std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", e.root_path);
  BTM_SetSecurityLevel(FALSE, e.servname, BTA_FTS_SERVICE_ID, e.sec_mask, kPsmRfcomm, kMuxRfcomm, cb.scn);

  tOBX_StartParams params = {};
  params.p_target = &kFolderBrowsing;
  params.p_cback = bta_fts_obx_cback;
  params.mtu = BTA_FTS_MTU;
  params.scn = cb.scn;
  params.psm = cb.psm;
  params.authenticate = e.auth_enabled;
  params.auth_option = p_bta_ft_cfg->auth_option;
  params.realm_charset = p_bta_ft_cfg->realm_charset;
  params.p_realm = e.realm;
  params.realm_len = e.realm_len;
  params.nonce = p_bta_ft_cfg->nonce;
  params.max_suspend = p_bta_ft_cfg->max_suspend;
  params.srm = p_bta_ft_cfg->srm;
  const tOBX_STATUS status = OBX_StartServer(&params, &cb.obx_handle);
  if (status == OBX_SUCCESS) {
    const UINT16 uuid = BTA_FTS_SERVICE_UUID;
    GOEP_Register(e.servname, &cb.sdp_handle, cb.scn, 1, &uuid, BTA_FTS_SERVICE_UUID,
                  p_bta_ft_cfg->over_l2cap ? BTA_FTS_VERSION_L2CAP : BTA_FTS_VERSION);
    if (p_bta_ft_cfg->over_l2cap && cb.sdp_handle != 0) {
      // SDP values are big-endian, so a PSM of 0x1005 is stored as 10 05. The attribute needs an
      // existing record, hence the handle check.
      const UINT8 psm[2] = {static_cast<UINT8>(cb.psm >> 8), static_cast<UINT8>(cb.psm)};
      SDP_AddAttribute(cb.sdp_handle, GOEP_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof psm, psm);
    }
    bta_sys_eir_add_uuid(BTA_FTS_SERVICE_UUID);
    APPL_TRACE_DEBUG("FTS:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
  } else {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
  }

  // The stored sessions are asked for only with the answer's buffer set aside.
  if (p_bta_ft_cfg->nonce != 0 && bta_fs_ci_reserve(BTA_ID_FTS)) {
    bta_fs_co_resume(BTA_FTS_CI_SESSION_EVT, cb.app_id);
  } else {
    // With no stored sessions to ask for, a failed answer is made up and fed to the state machine,
    // so start-up continues along the same path as after a real answer.
    tBTA_FTS_DATA answer = {};
    answer.resume_evt.hdr.event = BTA_FTS_CI_SESSION_EVT;
    answer.resume_evt.status = BTA_FS_CO_FAIL;
    bta_fts_sm_execute(BTA_FTS_CI_SESSION_EVT, &answer);
  }
  send_event(BTA_FTS_ENABLE_EVT, nullptr);
}

void bta_fts_ci_session(tBTA_FTS_DATA* p_data) {
  APPL_TRACE_EVENT("bta_fts_ci_resume status:%d", p_data->resume_evt.status);
  tBTA_UTL_COD cod = {};
  cod.service = BTA_FTS_COD_OBJ_TRANSFER;
  bta_util_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
  // A session suspended before the last stop can be resumed by its peer.
  const tBTA_FS_CI_RESUME_EVT& r = p_data->resume_evt;
  // The status alone is not enough: the peer's address and the session info must both be present.
  // The device class above is set whatever the answer was.
  if (r.status == BTA_FS_CO_OK && r.p_addr != nullptr && r.p_sess_info != nullptr) {
    UINT8 info[OBX_SESSION_INFO_SIZE];
    std::memcpy(info, r.p_sess_info, sizeof info);
    OBX_AddSuspendedSession(bta_fts_cb.obx_handle, r.p_addr, info, r.timeout, r.ssn, r.offset);
  }
}

// A running file call must be answered before buffers and files can go, so the disable is then
// only noted and call_in_ends_disable runs it later. The service UUID and security entries are
// removed at once in both cases.
void bta_fts_api_disable(tBTA_FTS_DATA* p_data) {
  if (bta_fts_cb.cout_active) {
    bta_fts_cb.disable_pending = TRUE;
  } else {
    bta_fts_sm_execute(BTA_FTS_DISABLE_CMPL_EVT, p_data);
  }
  bta_sys_eir_remove_uuid(BTA_FTS_SERVICE_UUID);
  BTM_SecClrService(BTA_FTS_SERVICE_ID);
}

// Stops the server before the buffers and files are released. A put still in progress is discarded
// so that no partial file remains; another open file is just closed. The path is traced before
// bta_fts_clean_names runs.
void bta_fts_disable_cleanup(tBTA_FTS_DATA* /*p_data*/) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  OBX_StopServer(cb.obx_handle);
  bta_fts_free(&cb.p_pkt);
  bta_fts_free(&cb.p_req);
  if (cb.fd >= 0) {
    if (cb.obx_oper == FTS_OP_PUT_FILE) {
      const UINT16 status = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("FTS: bta_fts_disable_cleanup() ->Remove ABORTED Push File Operation [%s], status 0x%02x",
                         cb.p_path != nullptr ? cb.p_path : "", status);
    } else {
      bta_fs_co_close(cb.fd, cb.app_id);
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  bta_fts_clean_list();
  bta_fts_clean_names();
  if (cb.sdp_handle != 0) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  BTM_FreeSCN(cb.scn);
  bta_fts_free(&cb.p_rootpath);
  cb.p_workdir = nullptr;
  cb.file_length = BTA_FTS_LEN_UNKNOWN;
  cb.obx_oper = FTS_OP_NONE;
  cb.action_oper = 0;
  cb.acc_active = 0;
  cb.disable_pending = FALSE;
  cb.cout_active = FALSE;
  cb.get_held = FALSE;
  cb.listing_held = FALSE;
  cb.reliable = FALSE;
  bta_fs_ci_release(BTA_ID_FTS);
  // The callback is cleared before it is called, so the disable event is the last one this
  // application receives.
  tBTA_FTS_CBACK* p_cback = cb.p_cback;
  cb.p_cback = nullptr;
  if (p_cback != nullptr) p_cback(BTA_FTS_DISABLE_EVT, nullptr);
}

// With a peer connected, the disconnect response starts the close, which is reported when it is
// done. With no peer, the close is completed or reported here; the event then carries null data,
// so the callback must allow for that.
void bta_fts_api_close(tBTA_FTS_DATA* p_data) {
  BD_ADDR peer;
  if (OBX_GetPeerAddr(bta_fts_cb.obx_handle, peer) != 0) {
    OBX_DisconnectRsp(bta_fts_cb.obx_handle, OBX_RSP_SERVICE_UNAVL, nullptr);
  } else if (bta_fts_cb.state == BTA_FTS_CLOSING_ST) {
    bta_fts_sm_execute(BTA_FTS_CLOSE_CMPL_EVT, p_data);  // nothing will report the close
  } else {
    send_event(BTA_FTS_CLOSE_EVT, nullptr);
  }
}

// Handles three arrivals: a session created or resumed, a Connect, and the report of a resumed
// connection. The session branch returns early, as the open event belongs to the connection that
// follows.
void bta_fts_obx_connect(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  if (o.obx_event == OBX_SESSION_REQ_EVT) {
    // A session created or resumed: its record in the session store keeps the current folder and
    // an interrupted transfer; the Connect (or, for a resume, its report) follows.
    APPL_TRACE_EVENT("sess_op:%d obj_offset:x%x ssn:%d", o.param.sess.sess_op, o.param.sess.obj_offset,
                     o.param.sess.ssn);
    // The root is the default; the session store may overwrite the folder and the kind of
    // interrupted operation with what it kept.
    std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
    UINT8 oper = FTS_OP_NONE;
    bta_fs_co_session_info(o.param.sess.peer_addr, o.sess_info, o.param.sess.ssn, kSessActive, cb.p_workdir, &oper,
                           cb.app_id);
    // The stored folder must still lie in the served root.
    if (!in_root(cb.p_workdir, cb.p_rootpath))
      std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
    cb.state = BTA_FTS_LISTEN_ST;
    cb.obx_oper = FTS_OP_NONE;
    cb.suspending = FALSE;
    cb.reliable = TRUE;
    if (o.param.sess.sess_op == kSessResume) {
      cb.resume_ssn = o.param.sess.ssn;
      APPL_TRACE_EVENT("resume ssn:%d", cb.resume_ssn);
      if (oper == FTS_OP_LISTING) {
        // A listing is not resumed: the peer's next Get of it is answered with a failure.
        cb.obx_oper = static_cast<UINT8>(FTS_OP_LISTING | FTS_OP_RESUMING);
      } else if ((oper == FTS_OP_GET_FILE || oper == FTS_OP_PUT_FILE) && bta_fts_cout_begin(BTA_FTS_CI_OPEN_EVT)) {
        cb.obx_oper = static_cast<UINT8>(oper | FTS_OP_RESUMING);
        bta_fs_co_resume_op(o.param.sess.obj_offset, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      }
    }
    bta_fts_free(&o.p_pkt);
    return;
  }
  cb.peer_mtu = o.param.conn.mtu;
  bdaddr_copy(cb.bd_addr, o.param.conn.peer_addr);
  APPL_TRACE_EVENT("FTS Connect: peer mtu 0x%04x handle:0x%x", cb.peer_mtu, o.handle);
  // A resumed session's connection goes on without a Connect to answer (its report has no packet).
  if (o.obx_event == OBX_CONNECT_REQ_EVT && o.p_pkt != nullptr) {
    // After authentication OBX_Password has already answered the Connect, so a second response is
    // held back. The flag is cleared below for the next connection.
    if (!cb.connect_rsp_sent) OBX_ConnectRsp(o.handle, OBX_RSP_OK, nullptr);
    // A new Connect starts in the root. A resumed connection skips this block and keeps the folder
    // restored from the session store.
    std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
    bta_fs_co_setdir(cb.p_workdir, cb.app_id);
  }
  cb.connect_rsp_sent = FALSE;
  bta_sys_notify_conn_open(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS data;
  bdaddr_copy(data.bd_addr, cb.bd_addr);
  send_event(BTA_FTS_OPEN_EVT, &data);
  bta_fts_free(&o.p_pkt);
}

void bta_fts_session_req(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  tBTA_FTS_CB& cb = bta_fts_cb;
  if (o.obx_event == OBX_SESSION_REQ_EVT) {
    APPL_TRACE_EVENT("sess_op:%d ssn:%d", o.param.sess.sess_op, o.param.sess.ssn);
    UINT8 rsp = OBX_RSP_OK;
    UINT32 offset = 0;
    switch (o.param.sess.sess_op) {
      case kSessClose:
        bta_fs_co_session_info(cb.bd_addr, nullptr, 0, kSessNone, nullptr, nullptr, cb.app_id);
        cb.reliable = FALSE;
        cb.state = BTA_FTS_CLOSING_ST;
        break;
      case kSessSuspend: {
        // The running transfer is kept (a put's temporary stays) for the peer's resume.
        UINT32 timeout = o.param.sess.timeout;
        // The timeout is passed by address, and offset comes back as the position reached, which
        // the session response below reports to the peer.
        bta_fs_co_suspend(cb.bd_addr, o.sess_info, o.param.sess.ssn, &timeout, &offset, cb.obx_oper, cb.app_id);
        cb.suspending = TRUE;
        cb.state = BTA_FTS_CLOSING_ST;
        break;
      }
      case kSessCreate:
      case kSessResume:
        // A session cannot be created or resumed over a connection that is already up: the request
        // is refused and the state goes back to connected.
        rsp = OBX_RSP_FORBIDDEN;
        cb.state = BTA_FTS_CONN_ST;
        break;
      default:
        bta_fts_free(&o.p_pkt);
        return;  // the OBEX layer answered it
    }
    OBX_SessionRsp(o.handle, rsp, o.param.sess.ssn, offset, nullptr);
  } else if (o.obx_event == OBX_SESSION_INFO_EVT) {
    // The link dropped in a reliable session: the session is kept for the peer's resume.
    UINT8 ssn = o.param.sess.ssn;
    // A finished Get whose last parts the peer may not have is suspended as a Get in progress; its
    // file closes with the connection.
    const UINT8 info = cb.get_held ? FTS_OP_GET_FILE : cb.listing_held ? FTS_OP_LISTING : cb.obx_oper;
    cb.get_held = FALSE;
    cb.listing_held = FALSE;
    // With no transfer to resume, the session is stored with the sequence number one lower: 5
    // becomes 4, and 0 wraps to 255. The file store and the OBEX layer must get the same number
    // and offset, so both calls use these variables.
    if (info != FTS_OP_LISTING && info != FTS_OP_GET_FILE && info != FTS_OP_PUT_FILE) {
      ssn = static_cast<UINT8>(ssn - 1);
      cb.obx_oper = FTS_OP_NONE;
    }
    UINT32 timeout = o.param.sess.timeout;
    UINT32 offset = 0;
    bta_fs_co_suspend(cb.bd_addr, o.sess_info, ssn, &timeout, &offset, info, cb.app_id);
    OBX_AddSuspendedSession(o.handle, cb.bd_addr, o.sess_info, timeout, ssn, offset);
    cb.suspending = TRUE;
  } else {
    bta_fts_cb.state = BTA_FTS_CONN_ST;
    OBX_ConnectRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr);
  }
  bta_fts_free(&o.p_pkt);
}

void bta_fts_obx_disc(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  // Also used for events that are not a Disconnect, which are answered as bad requests.
  OBX_DisconnectRsp(o.handle, o.obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST, nullptr);
  bta_fts_free(&o.p_pkt);
}

void bta_fts_obx_password(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  bta_fts_cb.connect_rsp_sent = FALSE;
  UINT8* p_userid = nullptr;
  UINT8 userid_len = 0;
  BOOLEAN challenged = FALSE;
  UINT8 option = 0;
  OBX_ReadAuthParams(o.p_pkt, &p_userid, &userid_len, &challenged, &option);
  // The user id points into the packet, which is freed only after the application has heard it.
  tBTA_FTS data;
  data.auth.p_userid = p_userid;
  // A missing user id is reported with length 0, whatever the length variable holds.
  data.auth.userid_len = p_userid != nullptr ? userid_len : 0;
  data.auth.userid_required = (option & kUserIdRequired) != 0;
  send_event(BTA_FTS_AUTH_EVT, &data);
  bta_fts_free(&o.p_pkt);
}

void bta_fts_api_authrsp(tBTA_FTS_DATA* p_data) {
  const tBTA_FTS_API_AUTHRSP& a = p_data->auth_rsp;
  const tOBX_STATUS status =
      OBX_Password(bta_fts_cb.obx_handle, a.key_len > 0 ? a.password : nullptr, a.key_len,
                   a.userid_len > 0 ? a.userid : nullptr, a.userid_len);
  // On success OBX_Password has answered the Connect itself (OK, or a new challenge).
  bta_fts_cb.connect_rsp_sent = status == OBX_SUCCESS;
  if (status != OBX_SUCCESS) {
    APPL_TRACE_WARNING("FTS: OBX_Password returns %d", status);
    OBX_ConnectRsp(bta_fts_cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
  }
}

void bta_fts_conn_rej(tBTA_FTS_DATA* p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
  bta_fts_free(&p_data->obx_evt.p_pkt);
}

void bta_fts_disc_rej(tBTA_FTS_DATA* /*p_data*/) {
  OBX_DisconnectRsp(bta_fts_cb.obx_handle, OBX_RSP_BAD_REQUEST, nullptr);
}

// While a file call runs the close has to wait, because the file may still be in use;
// bta_fts_close_complete can also run on that call's answer. The packet is not needed for it and
// is freed now.
void bta_fts_obx_close(tBTA_FTS_DATA* p_data) {
  if (!bta_fts_cb.cout_active) bta_fts_sm_execute(BTA_FTS_CLOSE_CMPL_EVT, p_data);
  else bta_fts_free_pkt(p_data);
}

void bta_fts_close_complete(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  if (call_in_ends_disable(p_data)) return;
  // A transfer the close overtook before its resumed session asked for it ends as any other.
  cb.obx_oper = static_cast<UINT8>(cb.obx_oper & ~FTS_OP_RESUMING);
  cb.get_waits = FALSE;
  cb.get_held = FALSE;  // its file closes below
  cb.listing_held = FALSE;
  cb.reliable = FALSE;
  // A file opened for a request that the close overtook is closed with the transfer.
  if (p_data->hdr.event == BTA_FTS_CI_OPEN_EVT && cb.action_oper == 0 && p_data->open_evt.status == BTA_FS_CO_OK &&
      cb.fd < 0 && p_data->open_evt.fd >= 0)
    cb.fd = p_data->open_evt.fd;
  if (cb.obx_oper == FTS_OP_GET_FILE || cb.obx_oper == FTS_OP_PUT_FILE) bta_fts_end_transfer(BTA_FTS_FAIL);
  // Catches files that belong to no running transfer, such as the one of a finished Get that was
  // still held.
  if (cb.fd >= 0) {
    bta_fs_co_close(cb.fd, cb.app_id);
    cb.fd = BTA_FS_INVALID_FD;
  }
  bta_fts_clean_list();
  bta_fts_clean_names();
  bta_fts_free(&cb.p_req);
  cb.obx_oper = FTS_OP_NONE;
  cb.action_oper = 0;
  cb.acc_active = 0;
  cb.connect_rsp_sent = FALSE;
  bta_sys_notify_conn_close(BTA_ID_FTS, cb.app_id, cb.bd_addr);
  tBTA_FTS data;
  // The event carries a copy of the address. The connection notice and the event both need it, so
  // cb.bd_addr is cleared after them.
  bdaddr_copy(data.bd_addr, cb.bd_addr);
  send_event(BTA_FTS_CLOSE_EVT, &data);
  std::memset(cb.bd_addr, 0, sizeof(cb.bd_addr));
  if (p_data->hdr.event >= BTA_FTS_OBX_CONN_EVT && p_data->hdr.event <= BTA_FTS_OBX_ACTION_EVT &&
      p_data->obx_evt.p_pkt != nullptr) {
    APPL_TRACE_WARNING("FTS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    bta_fts_free(&p_data->obx_evt.p_pkt);
  }
}

// Ends the running listing or transfer before answering. With neither running there is nothing to
// abort, and the peer gets a bad request.
void bta_fts_obx_abort(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_CB& cb = bta_fts_cb;
  bta_fts_free(&p_data->obx_evt.p_pkt);
  UINT8 rsp = OBX_RSP_OK;
  if (cb.obx_oper == FTS_OP_LISTING) {
    bta_fts_free(&cb.p_pkt);
    bta_fts_clean_list();
  } else if (cb.obx_oper == FTS_OP_GET_FILE || cb.obx_oper == FTS_OP_PUT_FILE) {
    bta_fts_end_transfer(BTA_FTS_FAIL);
  } else {
    rsp = OBX_RSP_BAD_REQUEST;
  }
  OBX_AbortRsp(p_data->obx_evt.handle, rsp, nullptr);
}

// OBEX has a separate response call for each request type, so the stored event picks the matching
// one. An event outside these five gets no answer.
void bta_fts_rsp_by_kind(tBTA_FTS_DATA* p_data) {
  const tBTA_FTS_RSP_BY_KIND& r = p_data->rsp_by_kind;
  const tOBX_HANDLE h = bta_fts_cb.obx_handle;
  switch (r.obx_event) {
    case OBX_PUT_REQ_EVT: OBX_PutRsp(h, r.rsp_code, nullptr); break;
    case OBX_GET_REQ_EVT: OBX_GetRsp(h, r.rsp_code, nullptr); break;
    case OBX_SETPATH_REQ_EVT: OBX_SetPathRsp(h, r.rsp_code, nullptr); break;
    case OBX_ABORT_REQ_EVT: OBX_AbortRsp(h, r.rsp_code, nullptr); break;
    case OBX_ACTION_REQ_EVT: OBX_ActionRsp(h, r.rsp_code, nullptr); break;
    default: break;
  }
}

