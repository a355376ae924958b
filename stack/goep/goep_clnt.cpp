// The PUT and GET body handling the file transfer and object push clients share.
#include "stack/goep/goep_clnt.h"

// Sends the packets of a PUT and picks the body out of a GET response. A client gets a packet and
// its room from goep_clnt_body_start, fills it, then passes it to goep_clnt_body_send with the
// number of bytes written. Once OBX_PutReq succeeds the packet is no longer touched here; the
// sending functions free it on failure.
bool goep_clnt_first_put(tOBX_HANDLE handle, UINT16 pkt_size, const char* p_path, INT32 size, const char* p_type) {
  const char* p_sep = std::strrchr(p_path, '\\');
  if (p_sep == nullptr || p_sep[1] == '\0') return false;
  BT_HDR* p_pkt = OBX_HdrInit(handle, pkt_size);
  bool ok = p_pkt != nullptr && OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_sep + 1));
  if (ok && size >= 0) ok = OBX_AddLengthHdr(p_pkt, static_cast<UINT32>(size));
  if (ok && p_type != nullptr) ok = OBX_AddTypeHdr(p_pkt, p_type);
  if (ok && OBX_PutReq(handle, FALSE, p_pkt) == OBX_SUCCESS) return true;
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  return false;
}

bool goep_clnt_body_start(tOBX_HANDLE handle, UINT16 pkt_size, BT_HDR** pp_pkt, UINT8** pp_body, UINT16* p_room) {
  *pp_pkt = OBX_HdrInit(handle, pkt_size);
  *p_room = pkt_size;
  *pp_body = *pp_pkt != nullptr ? OBX_AddBodyStart(*pp_pkt, p_room) : nullptr;
  // A packet without room for a single byte counts as failure too.
  return *pp_body != nullptr && *p_room != 0;
}

bool goep_clnt_body_send(tOBX_HANDLE handle, BT_HDR* p_pkt, UINT8* p_body, UINT16 len, BOOLEAN final) {
  if (OBX_AddBodyEnd(p_pkt, p_body, len, final) && OBX_PutReq(handle, final, p_pkt) == OBX_SUCCESS) return true;
  GKI_freebuf(p_pkt);
  return false;
}

bool goep_clnt_read_body(BT_HDR* p_pkt, UINT8** pp_body, UINT16* p_len, BOOLEAN* p_end) {
  *p_len = 0;
  const bool has_body = p_pkt != nullptr && (OBX_CheckHdr(p_pkt, OBX_HI_BODY) != nullptr ||
                                              OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) != nullptr);
  // Without a body header this is a success that leaves *pp_body and *p_end unwritten, so callers
  // must look at *p_len first.
  return !has_body || OBX_ReadBodyHdr(p_pkt, pp_body, p_len, p_end) != 0;
}
