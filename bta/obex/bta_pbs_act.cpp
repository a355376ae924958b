// The phone book access server's connection actions: enable and disable, connect, authentication,
// folder changes, disconnect, close, abort and the end of operations.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_pbs_int.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

namespace {

// Carries a server session from enable to close on one shared control block. Enable starts the
// OBEX server and then publishes it, connect places the client in the root folder, and each
// operation finishes in bta_pbs_end_operation, which reports it and resets the block. Entering a
// folder takes two steps: bta_pbs_obx_setpath checks the request and asks the application, and
// bta_pbs_api_accessrsp changes the folder and answers the client. While the store is working
// (cout_active), an abort or close is held until its answer arrives.
tBTA_PBS_CB& cb = bta_pbs_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT8 kUserIdRequired = 0x01;
constexpr UINT8 kSetPathBackup = 0x01;
constexpr UINT8 kSetPathNoCreate = 0x02;
constexpr UINT8 kTagPeerFeatures = 0x10;
constexpr int kAccessExists = 0;
// The phone book access service's Target.
const tOBX_TARGET kPbapTarget = {
    16, {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// The folders a client may change into, exact case.
const char* const kFolders[] = {"pb", "telecom", "ich", "och", "mch", "cch", "spd", "fav", "SIM1"};

// The server's own configuration: realm character set and authentication options.
constexpr UINT8 kRealmCharset = 0;
constexpr UINT8 kAuthOption = 0;

// Takes a single folder name, not a path: "telecom/pb" matches no entry, so a client moves one
// level per request.
bool folder_ok(const char* p_name) {
  for (const char* p : kFolders)
    if (std::strcmp(p, p_name) == 0) return true;
  return false;
}

// The position in kTypes plus one is the object type: "pb" gives 1 and "mch" gives 4. Folders that
// are not in this list, such as "telecom", give BTA_PBS_OBJ_NONE. The order of the list is
// therefore part of the result.
UINT8 obj_type_of_folder(const char* p_name) {
  static const char* const kTypes[] = {"pb", "ich", "och", "mch", "cch"};
  for (UINT8 i = 0; i < 5; ++i)
    if (std::strcmp(kTypes[i], p_name) == 0) return static_cast<UINT8>(i + 1);
  return BTA_PBS_OBJ_NONE;
}

void setpath_rsp(UINT8 code) { OBX_SetPathRsp(cb.obx_handle, code, nullptr); }

// Leaves cb.sdp_handle nonzero only when the record is complete; bta_pbs_api_disable relies on 0
// meaning there is nothing to delete. A failure is traced but not returned, and the OBEX server
// keeps running.
void sdp_register(const char* p_name) {
  const UINT16 uuid = BTA_PBS_SERVICE_UUID;
  const tGOEP_STATUS s =
      GOEP_Register(p_name, &cb.sdp_handle, cb.scn, 1, &uuid, BTA_PBS_PROFILE_UUID, BTA_PBS_PROFILE_VERSION);
  if (s != GOEP_SUCCESS || cb.sdp_handle == 0) {
    APPL_TRACE_ERROR("PBS SDP: Unable to register PBS Service");
    cb.sdp_handle = 0;
    return;
  }
  // SDP integers go out high byte first, whatever the host's order: features 0x0000021F become 00
  // 00 02 1F.
  const UINT8 feat[4] = {static_cast<UINT8>(cb.local_features >> 24), static_cast<UINT8>(cb.local_features >> 16),
                         static_cast<UINT8>(cb.local_features >> 8), static_cast<UINT8>(cb.local_features)};
  const UINT8 psm[2] = {static_cast<UINT8>(cb.psm >> 8), static_cast<UINT8>(cb.psm)};
  const bool ok = SDP_AddAttribute(cb.sdp_handle, BTA_PBS_ATTR_FEATURES, UINT_DESC_TYPE, sizeof feat, feat) &&
                  SDP_AddAttribute(cb.sdp_handle, BTA_PBS_ATTR_REPOSITORIES, UINT_DESC_TYPE, 1, &cb.repositories) &&
                  SDP_AddAttribute(cb.sdp_handle, GOEP_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof psm, psm);
  if (!ok) {
    APPL_TRACE_ERROR("bta_pbs_sdp_register FAILED");
    // The record already exists at this point, so it is removed rather than left visible with
    // attributes lacking.
    SDP_DeleteRecord(cb.sdp_handle);
    cb.sdp_handle = 0;
    return;
  }
  // The UUID is advertised only after the record has all its attributes.
  bta_sys_eir_add_uuid(BTA_PBS_SERVICE_UUID);
  APPL_TRACE_DEBUG("PBS:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
}

}  // namespace

// Takes the address of a pointer, not the pointer itself; the void* parameter means the compiler
// won't catch a mix-up. The pointer is set to null, so calling it again does no harm.
void bta_pbs_free(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

void bta_pbs_send_event(tBTA_PBS_EVT event, tBTA_PBS* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

// Meant for a single feature bit: with local 0x21 and peer 0x20, 0x20 gives TRUE and 0x01 gives
// FALSE.
BOOLEAN bta_pbs_both_have(UINT32 feature) {
  return (cb.local_features & feature) != 0 && (cb.peer_features & feature) != 0;
}

void bta_pbs_free_pkt(tBTA_PBS_DATA* p_data) {
  if (p_data == nullptr) return;
  // p_data is a union, so p_pkt may be read only when the event says that the OBEX member is the
  // one in use.
  if (p_data->hdr.event >= BTA_PBS_OBX_CONN_EVT && p_data->hdr.event <= BTA_PBS_OBX_ACTION_EVT)
    bta_pbs_free(&p_data->obx_evt.p_pkt);
}

// Also called when no operation runs; it then cleans up without sending an event. It leaves
// cout_active and abort_unanswered alone, so callers must settle those themselves.
void bta_pbs_end_operation(UINT8 status) {
  bta_pbs_free(&cb.p_pkt);
  if (cb.fd >= 0) {
    bta_pbs_co_close(cb.fd);
    cb.fd = -1;
  }
  // The event goes out before the buffers are released because p_name points at cb.p_path; the
  // application may use it only during the callback.
  if (cb.obx_oper != BTA_PBS_OPER_NONE) {
    tBTA_PBS data;
    data.obj.p_name = cb.p_path;
    data.obj.operation = cb.obx_oper;
    data.obj.status = status;
    bta_pbs_send_event(BTA_PBS_OPER_CMPL_EVT, &data);
  }
  bta_pbs_free(&cb.p_name);
  bta_pbs_free(&cb.p_path);
  // A batch the store is still filling stays until its answer.
  if (!cb.cout_active) bta_pbs_free(&cb.p_vlist);
  cb.obj_size = 0xFFFFFFFF;
  cb.offset = 0;
  cb.obx_oper = BTA_PBS_OPER_NONE;
  cb.acc_active = BTA_PBS_OPER_NONE;
  cb.aborting = FALSE;
  cb.indexes_only = FALSE;
  cb.more_pending = FALSE;
  cb.first_rsp_sent = FALSE;
  cb.vlist_num = cb.vlist_next = cb.vlist_count = 0;
  cb.pullpb = tBTA_PBS_PULLPB_APP_PARAMS{};
  cb.vlist = tBTA_PBS_VCARDLIST_APP_PARAMS{};
}

// Ends the operation before replying, so the application hears of the failure and the block is
// ready before the client can send its next request. bta_pbs_obx_abort keeps the same order.
void bta_pbs_answer_abort() {
  cb.aborting = FALSE;
  cb.abort_unanswered = FALSE;
  bta_pbs_end_operation(BTA_PBS_FAIL);
  OBX_AbortRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
}

void bta_pbs_send_access_req(tBTA_PBS_OPER oper, const char* p_path) {
  tBTA_PBS data;
  // Zeroing leaves the device name an empty string when none is known for the peer.
  std::memset(&data, 0, sizeof data);
  data.access.p_name = const_cast<char*>(p_path);
  const UINT8* p_dev = BTM_SecReadDevName(cb.bd_addr);
  if (p_dev != nullptr)
    std::snprintf(data.access.dev_name, sizeof data.access.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  data.access.oper = oper;
  bdaddr_copy(data.access.bd_addr, cb.bd_addr);
  // Set before the callback, so the application's answer finds a matching operation however soon
  // it comes.
  cb.acc_active = oper;
  bta_pbs_send_event(BTA_PBS_ACCESS_EVT, &data);
}

void bta_pbs_api_enable(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_API_ENABLE& e = p_data->api_enable;
  // Enabling twice changes nothing and sends no enable event.
  if (cb.state != BTA_PBS_IDLE_ST) {
    APPL_TRACE_WARNING("PBS: already enabled");
    return;
  }
  // Wipes everything left from an earlier run; the next lines then set the fields whose resting
  // value is not zero. For fd that is -1, since 0 can be a real descriptor.
  std::memset(&cb, 0, sizeof cb);
  cb.fd = -1;
  cb.is_idle = TRUE;
  cb.obj_size = 0xFFFFFFFF;
  cb.p_cback = e.p_cback;
  // One buffer holds both paths, the root in the first half and the current folder in the second.
  // Only p_rootpath may be freed.
  cb.p_rootpath = static_cast<char*>(GKI_getbuf(2 * (BTA_FS_MAX_PATH + 1)));
  if (cb.p_rootpath == nullptr) {
    APPL_TRACE_ERROR("Not enough Resources to run PBS Server");
    bta_pbs_send_event(BTA_PBS_ENABLE_EVT, nullptr);
    return;
  }
  cb.p_workdir = cb.p_rootpath + BTA_FS_MAX_PATH + 1;
  cb.app_id = e.app_id;
  cb.auth_enabled = e.auth_enabled;
  cb.local_features = e.local_features;
  cb.repositories = e.repositories;
  cb.peer_features = BTA_PBS_PEER_FEAT_DEFAULT;
  std::snprintf(cb.p_rootpath, BTA_FS_MAX_PATH + 1, "%s", e.root_path);
  std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", e.root_path);
  cb.scn = BTM_AllocateSCN();
  // Security is set twice, here for the RFCOMM channel and below for the L2CAP PSM, because the
  // server accepts both. Both come before OBX_StartServer, so no connection arrives ahead of its
  // security level.
  BTM_SetSecurityLevel(FALSE, e.servname, BTA_PBS_SERVICE_ID, e.sec_mask, kPsmRfcomm, kMuxRfcomm, cb.scn);
  cb.psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, e.servname, BTA_PBS_SERVICE_ID, e.sec_mask, cb.psm, 0, 0);

  tOBX_StartParams params = {};
  params.p_target = &kPbapTarget;
  params.p_cback = bta_pbs_obx_cback;
  params.mtu = BTA_PBS_MTU;
  params.scn = cb.scn;
  params.psm = cb.psm;
  params.authenticate = e.auth_enabled;
  params.auth_option = kAuthOption;
  params.realm_charset = kRealmCharset;
  params.p_realm = e.realm;
  params.realm_len = e.realm_len;
  params.srm = 1;
  const tOBX_STATUS status = OBX_StartServer(&params, &cb.obx_handle);
  if (status == OBX_SUCCESS) {
    tBTA_UTL_COD cod = {};
    cod.service = BTA_PBS_COD_OBJ_TRANSFER;
    bta_util_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    cb.state = BTA_PBS_LISTEN_ST;
    // Registered only once the server runs, so a client can't discover a service that isn't
    // listening.
    sdp_register(e.servname);
  } else {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
  }
  bta_pbs_send_event(BTA_PBS_ENABLE_EVT, nullptr);
}

void bta_pbs_api_disable(tBTA_PBS_DATA* /*p_data*/) {
  cb.cout_active = FALSE;
  // Comes before the server stops and the paths are freed, so a running operation is still
  // reported to the application.
  bta_pbs_end_operation(BTA_PBS_FAIL);
  OBX_StopServer(cb.obx_handle);
  if (cb.sdp_handle != 0) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  bta_sys_eir_remove_uuid(BTA_PBS_SERVICE_UUID);
  BTM_FreeSCN(cb.scn);
  BTM_SecClrService(BTA_PBS_SERVICE_ID);
  bta_pbs_free(&cb.p_rootpath);
  // This pointed into the buffer just freed, so it is cleared and not freed.
  cb.p_workdir = nullptr;
  cb.abort_unanswered = FALSE;
}

// With a peer connected, this only starts the disconnect and the close is reported later. Without
// one, the report has to be produced here.
void bta_pbs_api_close(tBTA_PBS_DATA* p_data) {
  BD_ADDR peer;
  if (OBX_GetPeerAddr(cb.obx_handle, peer) != 0) {
    OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVL, nullptr);
  } else if (cb.state == BTA_PBS_CLOSING_ST) {
    bta_pbs_sm_execute(BTA_PBS_CLOSE_CMPL_EVT, p_data);  // nothing will report the close
  } else {
    cb.state = BTA_PBS_LISTEN_ST;
    bta_pbs_send_event(BTA_PBS_CLOSE_EVT, nullptr);
  }
}

void bta_pbs_obx_connect(tBTA_PBS_DATA* p_data) {
  tBTA_PBS_OBX_EVT& o = p_data->obx_evt;
  cb.peer_mtu = o.param.conn.mtu;
  bdaddr_copy(cb.bd_addr, o.param.conn.peer_addr);
  UINT64 features = 0;
  // A result of 1 means the 4-byte value was found; otherwise the default set stands in for the
  // peer's features. The packet must stay allocated until after this read.
  cb.peer_features = bta_pbs_read_param(o.p_pkt, kTagPeerFeatures, 4, &features) == 1
                         ? static_cast<UINT32>(features)
                         : BTA_PBS_PEER_FEAT_DEFAULT;
  APPL_TRACE_EVENT("PBS Connect: peer mtu 0x%04x peer supported features 0x%08x", cb.peer_mtu, cb.peer_features);
  // After authentication OBX_Password has already answered the Connect, and a second response must
  // not follow.
  if (!cb.connect_rsp_sent) OBX_ConnectRsp(o.handle, OBX_RSP_OK, nullptr);
  cb.connect_rsp_sent = FALSE;
  // Every session starts in the root, whatever folder the previous client had reached.
  std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
  cb.obj_type = BTA_PBS_OBJ_NONE;
  bta_sys_notify_conn_open(BTA_ID_PBS, cb.app_id, cb.bd_addr);
  tBTA_PBS data;
  std::memset(&data, 0, sizeof data);
  const UINT8* p_dev = BTM_SecReadDevName(cb.bd_addr);
  if (p_dev != nullptr)
    std::snprintf(data.open.dev_name, sizeof data.open.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  bdaddr_copy(data.open.bd_addr, cb.bd_addr);
  data.open.peer_features = cb.peer_features;
  bta_pbs_send_event(BTA_PBS_OPEN_EVT, &data);
  bta_pbs_free(&o.p_pkt);
}

void bta_pbs_conn_rej(tBTA_PBS_DATA* p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
  bta_pbs_free(&p_data->obx_evt.p_pkt);
}

// Any event other than a disconnect request is answered as a bad request, yet the session moves to
// closing either way.
void bta_pbs_obx_disc(tBTA_PBS_DATA* p_data) {
  tBTA_PBS_OBX_EVT& o = p_data->obx_evt;
  OBX_DisconnectRsp(o.handle, o.obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST, nullptr);
  bta_pbs_free(&o.p_pkt);
  cb.state = BTA_PBS_CLOSING_ST;
}

void bta_pbs_obx_password(tBTA_PBS_DATA* p_data) {
  tBTA_PBS_OBX_EVT& o = p_data->obx_evt;
  // Drops the mark of an earlier answer, since this challenge still needs its own response.
  cb.connect_rsp_sent = FALSE;
  UINT8* p_userid = nullptr;
  UINT8 userid_len = 0;
  BOOLEAN challenged = FALSE;
  UINT8 option = 0;
  OBX_ReadAuthParams(o.p_pkt, &p_userid, &userid_len, &challenged, &option);
  // The user id points into the packet, which is freed only after the application has heard it.
  tBTA_PBS data;
  data.auth.p_userid = p_userid;
  data.auth.userid_len = p_userid != nullptr ? userid_len : 0;
  data.auth.userid_required = (option & kUserIdRequired) != 0;
  bta_pbs_send_event(BTA_PBS_AUTH_EVT, &data);
  bta_pbs_free(&o.p_pkt);
}

// Only releases the packet, so the question already put to the application stays open.
void bta_pbs_pw_w4_auth(tBTA_PBS_DATA* p_data) { bta_pbs_free_pkt(p_data); }

void bta_pbs_api_authrsp(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_API_AUTHRSP& a = p_data->auth_rsp;
  const tOBX_STATUS status = OBX_Password(cb.obx_handle, a.key_len > 0 ? a.password : nullptr, a.key_len,
                                          a.userid_len > 0 ? a.userid : nullptr, a.userid_len);
  // On success OBX_Password has answered the Connect itself (OK, or a new challenge).
  cb.connect_rsp_sent = status == OBX_SUCCESS;
  if (status != OBX_SUCCESS) {
    APPL_TRACE_WARNING("PBS: OBX_Password returns %d", status);
    // OBX_Password sent nothing in this case, so the client is refused here instead of being left
    // waiting.
    OBX_ConnectRsp(cb.obx_handle, OBX_RSP_UNAUTHORIZED, nullptr);
  }
}

// If the store still owes an answer, completion waits for it and only the packet is freed.
// Otherwise the state machine is entered again with the same message, whose header keeps its
// original event.
void bta_pbs_obx_close(tBTA_PBS_DATA* p_data) {
  if (!cb.cout_active) bta_pbs_sm_execute(BTA_PBS_CLOSE_CMPL_EVT, p_data);
  else bta_pbs_free_pkt(p_data);
}

void bta_pbs_close_complete(tBTA_PBS_DATA* p_data) {
  // A call-in that arrives while closing: an object the store opened meanwhile is closed too.
  if (p_data->hdr.event == BTA_PBS_CI_OPEN_EVT && p_data->open_evt.status == BTA_PBS_CO_OK && cb.fd < 0 &&
      p_data->open_evt.fd >= 0)
    cb.fd = p_data->open_evt.fd;
  // Cleared before ending the operation, so that the entry batch is released too.
  cb.cout_active = FALSE;
  cb.aborting = FALSE;
  cb.abort_unanswered = FALSE;  // the session that sent it is gone
  bta_pbs_end_operation(BTA_PBS_FAIL);
  // Needs the peer's address, so it must run before the address is wiped.
  bta_sys_notify_conn_close(BTA_ID_PBS, cb.app_id, cb.bd_addr);
  std::memset(cb.bd_addr, 0, sizeof cb.bd_addr);
  cb.connect_rsp_sent = FALSE;
  bta_pbs_send_event(BTA_PBS_CLOSE_EVT, nullptr);
  if (p_data->hdr.event >= BTA_PBS_OBX_CONN_EVT && p_data->hdr.event <= BTA_PBS_OBX_ACTION_EVT &&
      p_data->obx_evt.p_pkt != nullptr) {
    APPL_TRACE_WARNING("PBS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    bta_pbs_free(&p_data->obx_evt.p_pkt);
  }
}

void bta_pbs_obx_abort(tBTA_PBS_DATA* p_data) {
  bta_pbs_free(&p_data->obx_evt.p_pkt);
  if (cb.cout_active) {
    // The store's answer ends the operation and answers the abort.
    cb.aborting = TRUE;
    // Both flags are needed: bta_pbs_end_operation clears aborting, while this one survives it and
    // still shows that the client is owed a response.
    cb.abort_unanswered = TRUE;
    return;
  }
  bta_pbs_end_operation(BTA_PBS_FAIL);
  OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_OK, nullptr);
}

void bta_pbs_obx_action(tBTA_PBS_DATA* p_data) {
  bta_pbs_free(&p_data->obx_evt.p_pkt);
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, nullptr);
}

void bta_pbs_obx_setpath(tBTA_PBS_DATA* p_data) {
  tBTA_PBS_OBX_EVT& o = p_data->obx_evt;
  const UINT8 flags = o.param.put.final;  // the SetPath flags
  // Of the two flag bits, backup alone (1) is refused; 3 goes up, while 2 and 0 both go down or to
  // the root. A request during another operation or an open access question is refused too,
  // without calling bta_pbs_end_operation, which would end the one in progress.
  if (o.handle != cb.obx_handle || (flags & (kSetPathBackup | kSetPathNoCreate)) == kSetPathBackup ||
      cb.obx_oper != BTA_PBS_OPER_NONE || cb.acc_active != BTA_PBS_OPER_NONE) {
    bta_pbs_free(&o.p_pkt);
    setpath_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  // Set before the allocations, so even a shortage of buffers is reported as a failed folder
  // change.
  cb.obx_oper = BTA_PBS_OPER_SET_PB_PATH;
  cb.p_name = static_cast<char*>(GKI_getbuf(BTA_PBS_MAX_NAME + 1));
  cb.p_path = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  UINT8 rsp = 0;
  if (cb.p_name == nullptr || cb.p_path == nullptr) {
    rsp = OBX_RSP_SERVICE_UNAVL;
  } else {
    UINT16 len = BTA_PBS_MAX_NAME + 1;
    // A request without a readable name is treated as an empty one, which leads to the root.
    if (!OBX_ReadUtf8NameHdr(o.p_pkt, reinterpret_cast<UINT8*>(cb.p_name), &len)) len = 0;
    cb.p_name[len < BTA_PBS_MAX_NAME + 1 ? len : BTA_PBS_MAX_NAME] = '\0';
    if (!bta_util_check_utf8(reinterpret_cast<UINT8*>(cb.p_name), static_cast<UINT16>(std::strlen(cb.p_name))))
      cb.p_name[0] = '\0';
    // Until a target is known, the completion event names the current folder.
    std::snprintf(cb.p_path, BTA_FS_MAX_PATH + 1, "%s", cb.p_workdir);
    if (flags & kSetPathBackup) {
      if (std::strcmp(cb.p_workdir, cb.p_rootpath) == 0) {
        rsp = OBX_RSP_NOT_FOUND;
      } else {
        char* p_sep = std::strrchr(cb.p_workdir, BTA_FS_PATH_SEPARATOR);
        // Cuts the last level, but never into the root path. With root "/data" and '/' as
        // separator, "/data/telecom/pb" becomes "/data/telecom"; the next step finds the separator
        // at index 5, equal to the root's length, and gives "/data".
        if (p_sep != nullptr && p_sep - cb.p_workdir >= static_cast<ptrdiff_t>(std::strlen(cb.p_rootpath)))
          *p_sep = '\0';
        else
          std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
        cb.obj_type = BTA_PBS_OBJ_NONE;
        std::snprintf(cb.p_path, BTA_FS_MAX_PATH + 1, "%s", cb.p_workdir);
        APPL_TRACE_DEBUG("PBS: SET NEW PATH [%s]", cb.p_workdir);
        rsp = OBX_RSP_OK;
      }
    } else if (cb.p_name[0] == '\0') {
      // Going to the root or up a level needs no consent from the application; only entering a
      // named folder does.
      APPL_TRACE_DEBUG("PBS: Setting current path to ROOT");
      std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
      std::snprintf(cb.p_path, BTA_FS_MAX_PATH + 1, "%s", cb.p_workdir);
      cb.obj_type = BTA_PBS_OBJ_NONE;
      rsp = OBX_RSP_OK;
    } else if (std::strlen(cb.p_workdir) + 1 + std::strlen(cb.p_name) > BTA_FS_MAX_PATH) {
      rsp = OBX_RSP_SERVICE_UNAVL;
    } else if (!folder_ok(cb.p_name)) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      std::snprintf(cb.p_path, BTA_FS_MAX_PATH + 1, "%s%c%s", cb.p_workdir, BTA_FS_PATH_SEPARATOR, cb.p_name);
      BOOLEAN is_dir = FALSE;
      if (bta_fs_co_access(cb.p_path, kAccessExists, &is_dir, cb.app_id) == BTA_FS_CO_OK && is_dir) {
        APPL_TRACE_WARNING("ACCESS REQ: [%s]", cb.p_path);
        bta_pbs_free(&o.p_pkt);
        // No response is sent yet. The operation, its name and its path stay in the block until
        // bta_pbs_api_accessrsp, and the current folder is unchanged meanwhile.
        bta_pbs_send_access_req(BTA_PBS_OPER_SET_PB_PATH, cb.p_path);
        return;
      }
      rsp = OBX_RSP_NOT_FOUND;
    }
  }
  bta_pbs_free(&o.p_pkt);
  bta_pbs_end_operation(rsp == OBX_RSP_OK ? BTA_PBS_OK : BTA_PBS_FAIL);
  setpath_rsp(rsp);
}

void bta_pbs_api_accessrsp(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_API_ACCESSRSP& a = p_data->access_rsp;
  if (a.oper < BTA_PBS_OPER_PULL_PB || a.oper > BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    APPL_TRACE_WARNING("PBS ACCRSP: Unknown tBTA_PBS_OPER value (%d)", a.oper);
    return;
  }
  // Drops an answer to a question that isn't open. As acc_active is cleared just below, a repeated
  // answer ends here as well.
  if (a.oper != cb.acc_active) {
    APPL_TRACE_WARNING("PBS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, a.oper);
    return;
  }
  cb.acc_active = BTA_PBS_OPER_NONE;
  const bool allow = a.access == BTA_PBS_ACCESS_ALLOW;
  if (a.oper == BTA_PBS_OPER_SET_PB_PATH) {
    if (allow) {
      const char* p_last = std::strrchr(cb.p_path, BTA_FS_PATH_SEPARATOR);
      // The last path element decides the type: "/data/telecom/ich" gives "ich" and so 2.
      cb.obj_type = obj_type_of_folder(p_last != nullptr ? p_last + 1 : cb.p_path);
      std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_path);
      APPL_TRACE_DEBUG("PBS: SET NEW PATH [%s]", cb.p_workdir);
    }
    // Frees cb.p_path, so the new folder must have been copied out by now. A refusal leaves the
    // client where it was.
    bta_pbs_end_operation(allow ? BTA_PBS_OK : BTA_PBS_FAIL);
    setpath_rsp(allow ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED);
    return;
  }
  // The remaining operations are pulls; they continue there with the application's decision and
  // the name it supplied.
  bta_pbs_get_access(a.oper, allow, a.access, a.name);
}
