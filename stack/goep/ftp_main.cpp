// The file transfer library's frame: ftp_cb, its set-up functions, the response-code mapping and
// the OBEX event records both halves post to themselves.
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/goep/ftp_int.h"
#include "stack/obex/obx_int.h"

// Holds the control block shared by the client and server halves and connects both to the BTU
// task. ftp_install registers a route for each half, and a routed message is passed on to that
// half's event handler. OBEX callbacks go through ftp_post_obx, which packs their arguments into a
// record that comes back later by the same route. FTP_Init has to run before the file call-outs
// are registered, because it clears them.
tFTP_CB ftp_cb;

const UINT8 FTP_TARGET_UUID[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                   0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

namespace {

constexpr UINT8 kDefaultTraceLevel = 5;

// The BTU task hands over the data behind the message's header; the header is in front of it.
BT_HDR* msg_of(void* p_data) { return static_cast<BT_HDR*>(p_data) - 1; }

void route_clnt(UINT16, void* p_data) { ftp_clnt_hdl_event(msg_of(p_data)); }
void route_srvr(UINT16, void* p_data) { ftp_srvr_hdl_event(msg_of(p_data)); }

}  // namespace

extern "C" {

void FTP_Init(void) {
  std::memset(&ftp_cb, 0, sizeof(ftp_cb));
  // Zero could be a real descriptor, so the cleared value is replaced by the mark for no open
  // file.
  ftp_cb.clnt.fd = FTP_FS_NO_FD;
  ftp_cb.srvr.fd = FTP_FS_NO_FD;
  ftp_cb.trace_level = kDefaultTraceLevel;
}

void FTP_SetFsCbacks(const tFTP_FS_CBACKS* p_cbacks) {
  // The table is copied, so the caller's need not stay alive. A null pointer keeps the call-outs
  // already set.
  if (p_cbacks != nullptr) ftp_cb.fs = *p_cbacks;
}

void FTP_SetTraceLevel(UINT8 level) { ftp_cb.trace_level = level; }

}  // extern "C"

tFTP_STATUS ftp_map_rsp(UINT8 rsp_code) {
  // The final bit is masked off first, so 0xCD and 0x4D both give FTP_FULL. The client's internal
  // codes pass through here too: FTP_RSP_LOCAL_FAIL has no case and becomes FTP_FAIL.
  switch (rsp_code & ~OBX_FINAL) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return FTP_OK;
    case OBX_RSP_UNAUTHORIZED: return FTP_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND: return FTP_NOT_FOUND;
    case 0x4D:
    case OBX_RSP_DATABASE_FULL: return FTP_FULL;
    case FTP_RSP_ABORTED: return FTP_ABORTED;
    default: return FTP_FAIL;
  }
}

BOOLEAN ftp_name_ok(const char* p_name) {
  if (p_name == nullptr) return FALSE;
  const size_t n = std::strlen(p_name);
  // The length test comes first, so the cast to 16 bits can't cut the length short.
  return n <= FTP_MAX_NAME && GOEP_NameOk(p_name, static_cast<UINT16>(n));
}

void ftp_free_obx_pkt(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tFTP_OBX_EVT*>(p_msg);
  if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
  // Cleared so that a second call does nothing. The record itself is not freed.
  p->p_pkt = nullptr;
}

void ftp_post_obx(UINT16 evt, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, const tOBX_EVT_PARAM& param,
                  BT_HDR* p_pkt, void (*run)(BT_HDR* p_msg)) {
  auto* p = static_cast<tFTP_OBX_EVT*>(GKI_getbuf(sizeof(tFTP_OBX_EVT)));
  // Stands in when the pool is empty. It lives only until this function returns, so it is never
  // queued.
  tFTP_OBX_EVT local;
  tFTP_OBX_EVT* p_rec = p != nullptr ? p : &local;
  std::memset(p_rec, 0, sizeof(*p_rec));
  p_rec->hdr.event = evt;
  p_rec->handle = handle;
  p_rec->param = param;
  p_rec->p_pkt = p_pkt;
  p_rec->obx_event = obx_event;
  p_rec->rsp_code = rsp_code;
  if (p != nullptr) {
    GOEP_SendMsg(p);
    return;
  }
  // No buffer: the event is not lost, it runs now (the callback is in the BTU task already).
  run(&p_rec->hdr);
}

void goep_lib_read_record(tSDP_DISC_REC* p_rec, UINT16 uuid, UINT8* p_name, UINT16 name_size, UINT16* p_name_len,
                          UINT16* p_version, UINT16* p_language, UINT16* p_char_encoding, UINT16* p_base_attr_id) {
  // Outputs are written only for what the record contains, so the caller must preset them. The
  // name is cut to name_size and gets no terminator.
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
  if (p_attr != nullptr && p_attr->type() == TEXT_STR_DESC_TYPE) {
    UINT16 len = p_attr->len();
    if (len > name_size) len = name_size;
    std::memcpy(p_name, p_attr->attr_value.array, len);
    *p_name_len = len;
  }
  SDP_FindProfileVersionInRec(p_rec, uuid, p_version);
  p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST);
  if (p_attr == nullptr || p_attr->type() != DATA_ELE_SEQ_DESC_TYPE) return;
  // The list is made of triplets of language, encoding and base attribute ID. Only the first is
  // read, and only if all three values are two bytes long.
  tSDP_DISC_ATTR* p_lang = p_attr->first_sub();
  tSDP_DISC_ATTR* p_enc = p_lang != nullptr ? p_lang->next() : nullptr;
  tSDP_DISC_ATTR* p_base = p_enc != nullptr ? p_enc->next() : nullptr;
  if (p_base != nullptr && p_lang->len() == 2 && p_enc->len() == 2 && p_base->len() == 2) {
    *p_language = p_lang->attr_value.u16;
    *p_char_encoding = p_enc->attr_value.u16;
    *p_base_attr_id = p_base->attr_value.u16;
  }
}

void ftp_install(void) {
  btu_seams.FTP_Init = FTP_Init;
  obx_register_route(BT_EVT_TO_FTP_CLNT_CMDS, route_clnt);
  obx_register_route(BT_EVT_TO_FTP_SRVR_CMDS, route_srvr);
}
