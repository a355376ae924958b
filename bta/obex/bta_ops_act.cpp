// The object push server's actions: enable and disable, the connection, pushes into files the
// application names and pulls of the default card, through the file-system call-outs.
//
// A pushed object is written to a temporary that takes its name only when the object is complete
// (bta_fs_co_close); every failure, abort or close before then discards it, leaving a file of that
// name as it was. The pushed Name passes bta_fs_name_ok before the application hears of it.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_ops_int.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

namespace {

// Serves one push or pull at a time, with its progress kept in cb. An OBEX request is checked and
// put to the application as an access event; the answer opens the file, and the transfer then
// alternates between OBEX requests and file call-outs whose answers come back as messages. While
// cout_active is set, a call-out may still be using the packet or the file, so disable, abort and
// close wait for its answer. Operations end in clean_up, which readies cb for the next request.
tBTA_OPS_CB& cb = bta_ops_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
// Both lengths include the terminating zero.
constexpr UINT16 kNameLen = BTA_FS_MAX_FILE_NAME + 1;
constexpr UINT16 kPathLen = BTA_FS_MAX_PATH + 1;
constexpr int kOpenPushFlags = BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC;
constexpr bool kRemove = true;

// The extension is held without its dot; mask is the bit in the enabled formats that makes the row
// count.
struct FormatRow {
  const char* ext;
  tBTA_OP_FMT fmt;
  UINT8 mask;
};
const FormatRow kFormats[] = {
    {"vcf", BTA_OP_VCARD21_FMT, BTA_OP_VCARD21_MASK}, {"vcd", BTA_OP_VCARD30_FMT, BTA_OP_VCARD30_MASK},
    {"vcs", BTA_OP_VCAL_FMT, BTA_OP_VCAL_MASK},       {"ics", BTA_OP_ICAL_FMT, BTA_OP_ICAL_MASK},
    {"vmg", BTA_OP_VMSG_FMT, BTA_OP_VMSG_MASK},       {"vnt", BTA_OP_VNOTE_FMT, BTA_OP_VNOTE_MASK},
};

// b comes with a length and need not be terminated, so the lengths are compared first: "vcf"
// matches the three bytes "VCF" but not "vcfx". The casts to unsigned char matter because tolower
// is undefined for negative values other than EOF.
bool same_text_nocase(const char* a, const UINT8* b, size_t b_len) {
  if (std::strlen(a) != b_len) return false;
  for (size_t i = 0; i < b_len; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(b[i])) return false;
  return true;
}

void send_event(tBTA_OPS_EVT event, tBTA_OPS* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

// Takes the address of a pointer, passed as void* so that pointers of different types fit. The
// pointer is cleared, which makes a second call do nothing.
void free_buf(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

// Each response hands its packet to OBEX; a packet OBEX refused is freed here.
void put_rsp(UINT8 code) { OBX_PutRsp(cb.obx_handle, code, nullptr); }
void get_rsp(UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_GetRsp(cb.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

void progress(UINT16 bytes, tBTA_OP_OPER oper) {
  // A step without body bytes, such as an empty final Put, gives no progress event.
  if (bytes == 0) return;
  tBTA_OPS data;
  data.prog.obj_size = cb.obj_size;
  data.prog.bytes = bytes;
  data.prog.operation = oper;
  send_event(BTA_OPS_PROGRESS_EVT, &data);
}

// Ends the current operation: packet freed, the file closed (a push not completed is discarded
// when `remove`), names and marks cleared.
void clean_up(bool remove) {
  free_buf(&cb.p_pkt);
  // A caller that has closed the file itself sets fd to the invalid value first, so it is not
  // closed twice here.
  if (cb.fd >= 0) {
    // obx_oper must still hold the operation at this point, which is why it is cleared further
    // down. A pull is simply closed even when `remove` is set, since it wrote nothing.
    if (remove && cb.obx_oper == OPS_OP_PUSH) {
      const UINT16 status = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("OPS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                         cb.p_path != nullptr ? cb.p_path : "", status);
    } else {
      bta_fs_co_close(cb.fd, cb.app_id);
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  free_buf(&cb.p_path);
  // p_name points into the buffer of p_path, so it is cleared and not freed.
  cb.p_name = nullptr;
  cb.obj_size = BTA_OPS_LEN_UNKNOWN;
  cb.obx_oper = OPS_OP_NONE;
  cb.body_len = 0;
  cb.acc_active = 0;
  cb.aborting = FALSE;
}

void do_disable() {
  // Runs first, so that an unfinished push is discarded before the server and its registrations go
  // away.
  clean_up(kRemove);
  cb.disable_pending = FALSE;
  cb.cout_active = FALSE;
  OBX_StopServer(cb.obx_handle);
  // A handle of 0 means that no SDP record was made.
  if (cb.sdp_handle != 0) SDP_DeleteRecord(cb.sdp_handle);
  cb.sdp_handle = 0;
  bta_sys_eir_remove_uuid(BTA_OPS_SERVICE_UUID);
  BTM_FreeSCN(cb.scn);
  BTM_SecClrService(BTA_OPS_SERVICE_ID);
  cb.state = BTA_OPS_IDLE_ST;
  // The callback is taken out and the state is already idle before the application is told, so it
  // gets no further event from this enable and a new one can be accepted.
  tBTA_OPS_CBACK* p_cback = cb.p_cback;
  cb.p_cback = nullptr;
  if (p_cback != nullptr) p_cback(BTA_OPS_DISABLE_EVT, nullptr);
}

// Clears "call-out active"; FALSE when a disable waited for the answer and has now run.
bool call_in() {
  // Answers to call-outs pass through here before they touch the operation. On FALSE the caller
  // must return at once, because do_disable has already ended the operation and cleared the
  // callback.
  cb.cout_active = FALSE;
  if (!cb.disable_pending) return true;
  do_disable();
  return false;
}

// The answer to an abort that waited for a call-out.
void finish_abort() {
  // The file is discarded before the peer gets its answer, so its next request finds no operation
  // running. This also clears the abort mark.
  clean_up(kRemove);
  OBX_AbortRsp(cb.obx_handle, OBX_RSP_OK, nullptr);
}

// One step of a push has been written (`bytes` of body): Continue, or on the final Put the file
// takes its name and the application hears of the object.
void push_step_done(UINT16 bytes) {
  // The write is over, so the bytes in the packet are no longer needed. For example, a first Put
  // with 1000 bytes reports 1000 and is answered with Continue; a final one with 200 reports 200,
  // closes the file, reports the object and is answered with OK.
  free_buf(&cb.p_pkt);
  progress(bytes, BTA_OP_PUSH_OPER);
  if (!cb.final_put) {
    put_rsp(OBX_RSP_CONTINUE);
    return;
  }
  // Closing comes before the OK, because storing under the final name can still fail and the peer
  // has to be told.
  const UINT16 status = bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = BTA_FS_INVALID_FD;
  if (status != BTA_FS_CO_OK) {
    APPL_TRACE_ERROR("OPS: the pushed object could not be stored as [%s]", cb.p_path);
    clean_up(kRemove);
    put_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  tBTA_OPS data;
  // Points into the control block's path buffer, which clean_up frees just below; the application
  // has to copy the name if it wants to keep it.
  data.object.p_name = cb.p_path;
  data.object.format = cb.obj_fmt;
  send_event(BTA_OPS_OBJECT_EVT, &data);
  clean_up(!kRemove);
  put_rsp(OBX_RSP_OK);
}

void push_fail(UINT8 rsp) {
  clean_up(kRemove);
  put_rsp(rsp);
}

// Writes the body of the kept Put, or ends the step when it carries none.
void push_write_body() {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = OBX_ReadBodyHdr(cb.p_pkt, &p_body, &len, &end);
  if (found > 1) {  // a malformed body: more than one Body header
    push_fail(OBX_RSP_BAD_REQUEST);
    return;
  }
  // An absent or empty body needs no call-out. On a final Put that completes the object, so an
  // empty file can be pushed.
  if (found == 1 && len > 0) {
    // Kept for the write's answer, which reports this number as progress.
    cb.body_len = len;
    // Marked before the call, so that the answer cannot come in while the mark is still missing.
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_OPS_CI_WRITE_EVT, 0, cb.app_id);
    return;  // the packet stays until the write answer
  }
  push_step_done(0);
}

void access_request(tBTA_OP_OPER oper, const char* p_type) {
  tBTA_OPS data;
  // The device name stays empty when the security manager knows none.
  std::memset(&data, 0, sizeof data);
  data.access.p_name = cb.p_name;
  data.access.p_type = const_cast<char*>(p_type);
  data.access.size = cb.obj_size;
  const UINT8* p_dev = BTM_SecReadDevName(cb.bd_addr);
  if (p_dev != nullptr)
    std::snprintf(data.access.dev_name, sizeof data.access.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  bdaddr_copy(data.access.bd_addr, cb.bd_addr);
  data.access.oper = oper;
  data.access.format = cb.obj_fmt;
  // Set before the event goes out, since the application's response is accepted only if it names
  // this same operation.
  cb.acc_active = oper;
  if (p_type != nullptr)
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d], Type [%s]", cb.p_name, oper, p_type);
  else
    APPL_TRACE_EVENT("OPS Access Request...Name [%s], Oper [%d]", cb.p_name, oper);
  send_event(BTA_OPS_ACCESS_EVT, &data);
}

// The path buffer: the path, then the received name.
bool take_path() {
  // One allocation holds both strings: the path at offset 0 and the name at kPathLen. The
  // application's path can then be filled in without touching the received name.
  cb.p_path = static_cast<char*>(GKI_getbuf(kPathLen + kNameLen));
  if (cb.p_path == nullptr) return false;
  cb.p_path[0] = '\0';
  cb.p_name = cb.p_path + kPathLen;
  cb.p_name[0] = '\0';
  return true;
}

// The first Put of a push: name and format checked, then the application asked.
void push_start(BT_HDR* p_pkt, BOOLEAN final) {
  // This function owns the packet from here on: a refusal frees it, and otherwise it ends up in
  // cb.p_pkt.
  if (!take_path()) {
    GKI_freebuf(p_pkt);
    put_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  // Goes in as the room available for the name, terminator included.
  UINT16 len = kNameLen;
  UINT8 rsp = 0;
  if (!OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(cb.p_name), &len)) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else {
    cb.p_name[kNameLen - 1] = '\0';
    const size_t n = std::strlen(cb.p_name);
    if (n == 0 || n > static_cast<size_t>(BTA_FS_MAX_FILE_NAME) ||
        !bta_util_check_utf8(reinterpret_cast<UINT8*>(cb.p_name), static_cast<UINT16>(n)) ||
        !bta_fs_name_ok(cb.p_name, static_cast<UINT16>(n))) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else if ((cb.obj_fmt = bta_ops_format_of(cb.p_name, cb.formats)) == 0) {
      rsp = OBX_RSP_UNSUPTD_TYPE;
    }
  }
  if (rsp != 0) {
    APPL_TRACE_WARNING("OPS: push refused (0x%02x)", rsp);
    GKI_freebuf(p_pkt);
    // No file is open and obx_oper is not set yet, so this frees the path buffer and resets the
    // fields.
    clean_up(kRemove);
    put_rsp(rsp);
    return;
  }
  UINT32 length = 0;
  cb.obj_size = OBX_ReadLengthHdr(p_pkt, &length) ? length : BTA_OPS_LEN_UNKNOWN;
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  const bool has_type = OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) && type_len > 0;
  cb.type[0] = '\0';
  if (has_type) {
    // The header's bytes come with a length, so they are cut to the limit and terminated here.
    const UINT16 n = type_len < BTA_OPS_MAX_TYPE ? type_len : BTA_OPS_MAX_TYPE;
    std::memcpy(cb.type, p_type, n);
    cb.type[n] = '\0';
  }
  // The first Put may already carry body bytes. They wait in this packet until access is granted
  // and the file is open; bta_ops_ci_open then writes them.
  cb.p_pkt = p_pkt;
  // Remembered with the packet, so that a push made of a single final Put ends after its first
  // write.
  cb.final_put = final;
  cb.obx_oper = OPS_OP_PUSH;
  access_request(BTA_OP_PUSH_OPER, has_type ? cb.type : nullptr);
}

// A further Put of the running push.
void push_continue(BT_HDR* p_pkt, BOOLEAN final) {
  if (cb.fd < 0 || cb.cout_active || cb.acc_active != 0 || cb.p_pkt != nullptr) {
    // A packet before the push was granted, or while one is still being written.
    GKI_freebuf(p_pkt);
    push_fail(OBX_RSP_BAD_REQUEST);
    return;
  }
  cb.final_put = final;
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // A final Put without a body must not stop here: it goes on to push_write_body, which completes
  // the object.
  if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0 && !final) {
    GKI_freebuf(p_pkt);  // headers only: the body follows
    put_rsp(OBX_RSP_CONTINUE);
    return;
  }
  cb.p_pkt = p_pkt;
  push_write_body();
}

// The next part of the default card, read straight into a new response packet.
void pull_next() {
  if (cb.fd < 0 || cb.cout_active || cb.p_pkt != nullptr) return;  // not open yet, or a read is under way
  // The smaller of the peer's limit and the local packet size, so the response fits both.
  const UINT16 size = cb.peer_mtu < BTA_OPS_BODY_PKT ? cb.peer_mtu : BTA_OPS_BODY_PKT;
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, size);
  // Goes in as the packet size and comes back as the bytes left for the body.
  UINT16 room = size;
  cb.p_start = cb.p_pkt != nullptr ? OBX_AddBodyStart(cb.p_pkt, &room) : nullptr;
  // Covers a packet that could not be had, a body header that could not be started and a packet
  // with no space left; clean_up frees the packet if there is one.
  if (cb.p_start == nullptr || room == 0) {
    clean_up(kRemove);
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  // The size asked for, against which bta_ops_ci_read checks the number of bytes it gets.
  cb.body_len = room;
  cb.cout_active = TRUE;
  // The file system writes into the packet itself, so cb.p_pkt must stay in place until the
  // answer.
  bta_fs_co_read(cb.fd, cb.p_start, room, BTA_OPS_CI_READ_EVT, 0, cb.app_id);
}

}  // namespace

// The text after the last dot decides, regardless of case: "card.old.VCF" is looked up as vcf. A
// known extension whose bit is off, an unknown one or a name without a dot gives BTA_OP_OTHER_FMT
// if the any-format bit is set, and otherwise 0, which the push takes as a refusal.
tBTA_OP_FMT bta_ops_format_of(const char* p_name, UINT8 formats) {
  const char* p_dot = std::strrchr(p_name, '.');
  if (p_dot != nullptr) {
    const auto* p_ext = reinterpret_cast<const UINT8*>(p_dot + 1);
    for (const FormatRow& row : kFormats)
      if ((formats & row.mask) != 0 && same_text_nocase(row.ext, p_ext, std::strlen(p_dot + 1))) return row.fmt;
  }
  return (formats & BTA_OP_ANY_MASK) != 0 ? BTA_OP_OTHER_FMT : 0;
}

void bta_ops_free_pkt(tBTA_OPS_DATA* p_data) {
  // The range test comes first because other messages in the union have no packet pointer at that
  // place.
  if (p_data != nullptr && p_data->hdr.event >= BTA_OPS_OBX_CONN_EVT && p_data->hdr.event <= BTA_OPS_OBX_ACTION_EVT)
    free_buf(&p_data->obx_evt.p_pkt);
}

void bta_ops_api_enable(tBTA_OPS_DATA* p_data) {
  const tBTA_OPS_API_ENABLE& e = p_data->api_enable;
  if (cb.state != BTA_OPS_IDLE_ST) {
    APPL_TRACE_WARNING("OPS: already enabled");
    return;
  }
  // Wipes what the last enable left behind; fd and obj_size then get resting values that are not
  // 0.
  std::memset(&cb, 0, sizeof(cb));
  cb.p_cback = e.p_cback;
  cb.app_id = e.app_id;
  cb.srm = e.srm;
  cb.fd = BTA_FS_INVALID_FD;
  cb.obj_size = BTA_OPS_LEN_UNKNOWN;
  cb.state = BTA_OPS_LISTEN_ST;

  // The service can be reached over an RFCOMM channel or an L2CAP PSM. The security level is
  // registered for both before the server starts, so it is in force when the first connection
  // arrives.
  cb.scn = BTM_AllocateSCN();
  BTM_SetSecurityLevel(FALSE, e.servname, BTA_OPS_SERVICE_ID, e.sec_mask, kPsmRfcomm, kMuxRfcomm, cb.scn);
  cb.psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, e.servname, BTA_OPS_SERVICE_ID, e.sec_mask, cb.psm, 0, 0);

  tOBX_StartParams params = {};
  params.p_target = nullptr;
  params.p_cback = bta_ops_obx_cback;
  params.mtu = BTA_OPS_MTU;
  params.scn = cb.scn;
  params.psm = cb.psm;
  params.srm = e.srm;
  const tOBX_STATUS status = OBX_StartServer(&params, &cb.obx_handle);
  if (status == OBX_SUCCESS) {
    const UINT16 uuid = BTA_OPS_SERVICE_UUID;
    GOEP_Register(e.servname, &cb.sdp_handle, cb.scn, 1, &uuid, BTA_OPS_SERVICE_UUID, BTA_OPS_VERSION);
    if (cb.sdp_handle != 0) {
      // SDP values are big-endian, so the high byte goes first: PSM 0x1005 becomes 0x10, 0x05.
      const UINT8 psm[2] = {static_cast<UINT8>(cb.psm >> 8), static_cast<UINT8>(cb.psm)};
      SDP_AddAttribute(cb.sdp_handle, GOEP_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof psm, psm);
      // Bit n of the formats stands for entry n here. With formats 0x41, bits 0 and 6 are set, so
      // n ends at 2 and the list holds 1 and 0xFF. Bits that are off leave no gap.
      static const UINT8 kCodes[] = {1, 2, 3, 4, 5, 6, 0xFF};
      UINT8 types[7], lens[7], values[7];
      UINT8* p_vals[7];
      UINT16 n = 0;
      for (int bit = 0; bit < 7; ++bit) {
        if ((e.formats & (1 << bit)) == 0) continue;
        types[n] = UINT_DESC_TYPE;
        lens[n] = 1;
        values[n] = kCodes[bit];
        // Points into the local array, which lives until after SDP_AddSequence has returned.
        p_vals[n] = &values[n];
        ++n;
      }
      SDP_AddSequence(cb.sdp_handle, BTA_OPS_ATTR_FORMATS, n, types, lens, p_vals);
    }
    tBTA_UTL_COD cod = {};
    cod.service = BTA_OPS_COD_OBJ_TRANSFER;
    bta_util_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    cb.formats = e.formats;
    APPL_TRACE_DEBUG("OPS:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
  } else {
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
  }
  bta_sys_eir_add_uuid(BTA_OPS_SERVICE_UUID);
  send_event(BTA_OPS_ENABLE_EVT, nullptr);
}

void bta_ops_api_disable(tBTA_OPS_DATA* /*p_data*/) {
  // A call-out that has the packet's bytes answers first; its answer then disables.
  if (cb.cout_active) cb.disable_pending = TRUE;
  else do_disable();
}

void bta_ops_api_close(tBTA_OPS_DATA* /*p_data*/) {
  // Asks OBEX to disconnect and leaves the running operation alone; bta_ops_close_complete does
  // the cleaning up.
  OBX_DisconnectRsp(cb.obx_handle, OBX_RSP_SERVICE_UNAVL, nullptr);
}

void bta_ops_obx_connect(tBTA_OPS_DATA* p_data) {
  tBTA_OPS_OBX_EVT& o = p_data->obx_evt;
  // Kept for the whole connection: pull_next sizes its packets by it.
  cb.peer_mtu = o.param.conn.mtu;
  bdaddr_copy(cb.bd_addr, o.param.conn.peer_addr);
  APPL_TRACE_EVENT("OPS Connect: peer mtu 0x%04x", cb.peer_mtu);
  free_buf(&o.p_pkt);
  OBX_ConnectRsp(o.handle, OBX_RSP_OK, nullptr);
  bta_sys_notify_conn_open(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  tBTA_OPS data;
  bdaddr_copy(data.bd_addr, cb.bd_addr);
  send_event(BTA_OPS_OPEN_EVT, &data);
}

void bta_ops_obx_disc(tBTA_OPS_DATA* p_data) {
  tBTA_OPS_OBX_EVT& o = p_data->obx_evt;
  free_buf(&o.p_pkt);
  // The peer's own disconnect request is answered with OK; other events that lead here end the
  // connection with an error.
  if (o.obx_event == OBX_DISCONNECT_REQ_EVT) {
    OBX_DisconnectRsp(o.handle, OBX_RSP_OK, nullptr);
    return;
  }
  // A request this service has no use for (a set-path): the peer hears Bad Request, then the
  // connection ends.
  if (o.obx_event == OBX_SETPATH_REQ_EVT) OBX_SetPathRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr);
  OBX_DisconnectRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr);
}

void bta_ops_obx_action(tBTA_OPS_DATA* p_data) {
  free_buf(&p_data->obx_evt.p_pkt);
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, nullptr);
}

void bta_ops_obx_abort(tBTA_OPS_DATA* p_data) {
  free_buf(&p_data->obx_evt.p_pkt);
  if (cb.cout_active) {
    cb.aborting = TRUE;  // the call-out's answer finishes the abort
    return;
  }
  // If the application was still being asked, this also clears acc_active, so its late response no
  // longer matches and is ignored.
  finish_abort();
}

void bta_ops_obx_close(tBTA_OPS_DATA* p_data) {
  // The completion event is run with the original message, so bta_ops_close_complete still finds
  // the OBEX event number and the packet in it.
  if (!cb.cout_active) bta_ops_sm_execute(BTA_OPS_CLOSE_CMPL_EVT, p_data);
  else bta_ops_free_pkt(p_data);
}

void bta_ops_close_complete(tBTA_OPS_DATA* p_data) {
  // Read from the message, not from the event passed to the state machine: it tells whether a late
  // file answer or an OBEX event got here, and so which union member is valid.
  const UINT16 event = p_data->hdr.event;
  // A file that opened after the connection had gone is taken over here, so that clean_up can
  // close or discard it and its descriptor does not leak.
  if (event == BTA_OPS_CI_OPEN_EVT && p_data->open_evt.status == BTA_FS_CO_OK && cb.fd < 0)
    cb.fd = p_data->open_evt.fd;  // closed (or discarded) with the operation
  // If a disable was waiting, it has done the cleaning up and the callback is gone, so no close
  // event follows.
  if (!call_in()) return;
  bta_sys_notify_conn_close(BTA_ID_OPS, cb.app_id, cb.bd_addr);
  clean_up(kRemove);
  tBTA_OPS data;
  // Copied for the event before the stored address is cleared below.
  bdaddr_copy(data.bd_addr, cb.bd_addr);
  send_event(BTA_OPS_CLOSE_EVT, &data);
  std::memset(cb.bd_addr, 0, sizeof(cb.bd_addr));
  if (event >= BTA_OPS_OBX_CONN_EVT && event <= BTA_OPS_OBX_ACTION_EVT && p_data->obx_evt.p_pkt != nullptr) {
    APPL_TRACE_WARNING("OPS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
    free_buf(&p_data->obx_evt.p_pkt);
  }
}

void bta_ops_obx_put(tBTA_OPS_DATA* p_data) {
  tBTA_OPS_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  // The packet now belongs to this function, so later code that frees the message's packet cannot
  // free it twice.
  o.p_pkt = nullptr;
  if (p_pkt == nullptr) {
    // The layer asks for nothing without a packet; a push waits for its next request.
    return;
  }
  if (cb.obx_oper == OPS_OP_PUSH) {
    push_continue(p_pkt, o.param.put.final);
  } else if (cb.obx_oper != OPS_OP_NONE || cb.acc_active != 0) {
    GKI_freebuf(p_pkt);
    put_rsp(OBX_RSP_BAD_REQUEST);
  } else {
    push_start(p_pkt, o.param.put.final);
  }
}

void bta_ops_obx_get(tBTA_OPS_DATA* p_data) {
  tBTA_OPS_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  o.p_pkt = nullptr;
  // Once a pull runs, further Gets merely ask for the next part, so their headers are not looked
  // at.
  if (cb.obx_oper == OPS_OP_PULL) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    pull_next();
    return;
  }
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  bool ok = p_pkt != nullptr && cb.obx_oper == OPS_OP_NONE && cb.acc_active == 0 &&
            OBX_ReadTypeHdr(p_pkt, &p_type, &type_len);
  if (ok) {
    while (type_len > 0 && p_type[type_len - 1] == '\0') --type_len;
    // The default card must be asked for without a name. A header length of 3 is the id byte and
    // two length bytes, that is, an empty name; 0xFFFF is accepted as no name header.
    const UINT16 name_len = OBX_ReadHdrLen(p_pkt, OBX_HI_NAME);
    ok = same_text_nocase(BTA_OPS_VCARD_TYPE, p_type, type_len) && (name_len == 0xFFFF || name_len <= 3);
  }
  // p_type points into this packet, so it can be freed only after the comparison.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  if (!ok) {
    get_rsp(OBX_RSP_FORBIDDEN);
    return;
  }
  // The name stays empty for a pull; the path will come from the application's response.
  if (!take_path()) {
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  cb.obj_size = BTA_OPS_LEN_UNKNOWN;
  cb.obj_fmt = BTA_OP_VCARD21_FMT;
  cb.obx_oper = OPS_OP_PULL;
  access_request(BTA_OP_PULL_OPER, nullptr);
}

void bta_ops_api_accessrsp(tBTA_OPS_DATA* p_data) {
  const tBTA_OPS_API_ACCESSRSP& a = p_data->access_rsp;
  // Drops a late or repeated response: acc_active is 0 once a request was answered or its
  // operation ended, and the first test keeps an operation of 0 from matching it.
  if (a.oper == 0 || a.oper != cb.acc_active) {
    APPL_TRACE_WARNING("OPS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, a.oper);
    return;
  }
  cb.acc_active = 0;
  const bool push = a.oper == BTA_OP_PUSH_OPER;
  // Allowing access without naming a file cannot be carried out and is answered as a server error.
  // A refusal for an unsupported format has its own code for a push; for a pull it becomes
  // Unauthorized like any other refusal.
  if (a.access != BTA_OP_ACCESS_ALLOW || a.name[0] == '\0') {
    const UINT8 rsp = a.access == BTA_OP_ACCESS_NONSUP && push ? OBX_RSP_UNSUPTD_TYPE
                      : a.access == BTA_OP_ACCESS_ALLOW       ? OBX_RSP_INTRNL_SRVR_ERR
                                                               : OBX_RSP_UNAUTHORIZED;
    clean_up(kRemove);
    if (push) put_rsp(rsp);
    else get_rsp(rsp);
    return;
  }
  // A path that is too long is cut to the part of the buffer in front of the name.
  std::snprintf(cb.p_path, kPathLen, "%s", a.name);
  cb.cout_active = TRUE;
  if (push) {
    APPL_TRACE_DEBUG("OPS PUSH OBJ: Name [%s], Length = 0x%0x (0 = n/a)", cb.p_path,
                     cb.obj_size == BTA_OPS_LEN_UNKNOWN ? 0 : cb.obj_size);
    bta_fs_co_open(cb.p_path, kOpenPushFlags, cb.obj_size, BTA_OPS_CI_OPEN_EVT, cb.app_id);
  } else {
    APPL_TRACE_DEBUG("OPS PULL VCARD: Name [%s]", cb.p_path);
    bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_OPS_CI_OPEN_EVT, cb.app_id);
  }
}

void bta_ops_ci_open(tBTA_OPS_DATA* p_data) {
  const tBTA_FS_CI_OPEN_EVT& a = p_data->open_evt;
  // Taken over before call_in and the abort check, so that a file opened for an operation about to
  // end is closed or discarded by clean_up.
  if (a.status == BTA_FS_CO_OK && cb.fd < 0 && cb.obx_oper != OPS_OP_NONE) {
    cb.fd = a.fd;  // from here on every end closes it with the operation
  } else if (a.status == BTA_FS_CO_OK) {
    bta_fs_co_discard(a.fd, cb.app_id);  // nothing waits for this file any more
  }
  if (!call_in()) return;
  if (cb.aborting) {
    finish_abort();
    return;
  }
  if (cb.obx_oper == OPS_OP_PUSH) {
    if (a.status != BTA_FS_CO_OK) {
      push_fail(a.status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
                : a.status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                 : OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    // Writes the body that came with the first Put and has waited in cb.p_pkt since then.
    push_write_body();
  } else if (cb.obx_oper == OPS_OP_PULL) {
    if (a.status != BTA_FS_CO_OK) {
      clean_up(kRemove);
      get_rsp(a.status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
      return;
    }
    cb.obj_size = a.file_size;
    BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_OPS_PULL_HDR_PKT);
    if (p_pkt == nullptr) {
      clean_up(kRemove);
      get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    // The peer gets the bare file name and not the local folder: "/cards/my.vcf" is sent as
    // "my.vcf". Both kinds of slash count as separators.
    const char* p_base = cb.p_path;
    for (const char* p = cb.p_path; *p != '\0'; ++p)
      if (*p == '\\' || *p == '/') p_base = p + 1;
    OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_base));
    if (cb.obj_size != BTA_OPS_LEN_UNKNOWN) OBX_AddLengthHdr(p_pkt, cb.obj_size);
    // An empty card needs no read: the response carries an empty closing body, and the pull ends
    // with this one packet.
    if (cb.obj_size == 0) {
      OBX_AddBodyHdr(p_pkt, nullptr, 0, TRUE);
      clean_up(!kRemove);
      get_rsp(OBX_RSP_OK, p_pkt);
    } else {
      // A card of unknown size is read to its end like any other.
      get_rsp(OBX_RSP_CONTINUE, p_pkt);
    }
  }
}

void bta_ops_ci_write(tBTA_OPS_DATA* p_data) {
  const tBTA_FS_CI_WRITE_EVT& a = p_data->write_evt;
  // Must come before the other checks, because the call-out is over whether or not its push still
  // exists.
  if (!call_in()) return;
  if (cb.aborting) {
    finish_abort();
    return;
  }
  if (cb.obx_oper != OPS_OP_PUSH || a.fd != cb.fd) return;  // the push ended meanwhile
  if (a.status != BTA_FS_CO_OK) {
    push_fail(a.status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  // Frees the written packet, reports its body length and answers the peer, or completes the
  // object if this was the final Put.
  push_step_done(cb.body_len);
}

void bta_ops_ci_read(tBTA_OPS_DATA* p_data) {
  const tBTA_FS_CI_READ_EVT& a = p_data->read_evt;
  if (!call_in()) return;
  if (cb.aborting) {
    APPL_TRACE_ERROR("OPS PUSH OBJ: Finished ABORTING!!!");
    finish_abort();
    return;
  }
  // The answer has to belong to the pull that is running, with its packet still waiting to be
  // filled.
  if (cb.obx_oper != OPS_OP_PULL || a.fd != cb.fd || cb.p_pkt == nullptr) return;
  UINT8 rsp = OBX_RSP_INTRNL_SRVR_ERR;
  // OK means that more may follow and is sent as Continue; end of file makes this the last packet.
  // If 1000 bytes are asked for and 400 come with end of file, the peer gets 400 bytes and OK.
  if (a.status == BTA_FS_CO_OK) rsp = OBX_RSP_CONTINUE;
  else if (a.status == BTA_FS_CO_EOF) rsp = OBX_RSP_OK;
  // More bytes than were asked for would not fit the space left in the packet, so such an answer
  // ends the pull like a read error.
  if (rsp == OBX_RSP_INTRNL_SRVR_ERR || a.num_read > cb.body_len) {
    clean_up(kRemove);
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  BT_HDR* p_pkt = cb.p_pkt;
  // Taken out of the control block so that clean_up below does not free it; get_rsp hands it on.
  cb.p_pkt = nullptr;
  // A short read before the end of the file is just logged: the packet goes out with the bytes
  // that came, and the next Get reads on.
  if (rsp == OBX_RSP_CONTINUE && a.num_read < cb.body_len)
    APPL_TRACE_WARNING("OPS Read: Requested (0x%04x), Read In (0x%04x)", cb.body_len, a.num_read);
  OBX_AddBodyEnd(p_pkt, cb.p_start, a.num_read, rsp == OBX_RSP_OK);
  progress(a.num_read, BTA_OP_PULL_OPER);
  // Ends the pull before the response leaves, so a following Get is treated as a new request.
  if (rsp == OBX_RSP_OK) clean_up(!kRemove);
  get_rsp(rsp, p_pkt);
}
