// What the file transfer and object push libraries' clients share: the one search of the peer's
// record a library runs at a time, what a finished search reads, and the PUT packets of a file.
#pragma once

#include <cstring>

#include "stack/goep/ftp_api.h"
#include "stack/goep/goep_api.h"

constexpr UINT16 GOEP_CLNT_DISC_DB_SIZE = 500;

// How a search start ended.
constexpr UINT8 GOEP_CLNT_SEARCH_STARTED = 0;
constexpr UINT8 GOEP_CLNT_SEARCH_FAILED = 1;  // no buffer, or the search did not start
constexpr UINT8 GOEP_CLNT_SEARCH_BUSY = 2;    // the library's search runs already

// Drops the library's search database and the callback of its result.
template <typename LIB>
void goep_clnt_free_search(LIB& lib) {
  GOEP_FreeBuf(reinterpret_cast<void**>(&lib.p_db));
  lib.p_sdp_cback = nullptr;
}

// Starts the library's search for the `uuid` service on `bd_addr` asking for `num_attrs` attributes;
// its end goes to `p_done`, which hands the result to `p_result` (kept in the library with `mode`).
// `lib` has p_db (non-null while a search runs), p_sdp_cback and sdp_search_mode.
template <typename LIB, typename CBACK>
UINT8 goep_clnt_start_search(LIB& lib, CBACK* p_result, UINT8 mode, UINT16 uuid, const UINT16* p_attrs,
                             UINT16 num_attrs, const BD_ADDR bd_addr, tSDP_DISC_CMPL_CB* p_done) {
  if (lib.p_db != nullptr) return GOEP_CLNT_SEARCH_BUSY;
  lib.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(GOEP_CLNT_DISC_DB_SIZE));
  if (lib.p_db == nullptr) return GOEP_CLNT_SEARCH_FAILED;
  lib.p_sdp_cback = p_result;
  lib.sdp_search_mode = mode;
  tBT_UUID service = {};
  service.len = 2;
  service.uu.uuid16 = uuid;
  if (SDP_InitDiscoveryDb(lib.p_db, GOEP_CLNT_DISC_DB_SIZE, 1, &service, num_attrs, p_attrs) &&
      SDP_ServiceSearchAttributeRequest(bd_addr, lib.p_db, p_done))
    return GOEP_CLNT_SEARCH_STARTED;
  goep_clnt_free_search(lib);
  return GOEP_CLNT_SEARCH_FAILED;
}

// Fills the common part of a search result from the library's finished search with `status`: the
// first `uuid` record with an RFCOMM channel gives found and scn and, in search mode, its name,
// version and language triple (English, UTF-8, 0x0100 when it has none). A full database still
// counts when `full_ok` and a record was found. Returns that record, or null.
template <typename LIB, typename RESULT>
tSDP_DISC_REC* goep_clnt_read_search(const LIB& lib, UINT16 status, UINT16 uuid, bool full_ok, RESULT* r) {
  std::memset(r, 0, sizeof(*r));
  r->sdp_status = status;
  r->language = 0x656E;
  r->char_encoding = 0x006A;
  r->base_attr_id = 0x0100;
  const bool usable = status == SDP_SUCCESS || (full_ok && status == SDP_DB_FULL);
  tSDP_DISC_REC* p_rec = nullptr;
  while (usable && lib.p_db != nullptr && (p_rec = SDP_FindServiceInDb(lib.p_db, uuid, p_rec)) != nullptr) {
    tSDP_PROTOCOL_ELEM elem = {};
    if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) || elem.num_params == 0) continue;
    r->found = 1;
    r->scn = static_cast<UINT8>(elem.params[0]);
    if (lib.sdp_search_mode != 0) {
      goep_lib_read_record(p_rec, uuid, r->name, sizeof r->name, &r->name_len, &r->version, &r->language,
                           &r->char_encoding, &r->base_attr_id);
    }
    break;
  }
  if (status == SDP_DB_FULL && r->found != 0) r->sdp_status = SDP_SUCCESS;
  return r->found != 0 ? p_rec : nullptr;
}

// Hands a search result (event `evt`) to the library's task; without a buffer `r` is the caller's
// and `run` handles it now.
template <typename RESULT>
void goep_clnt_post_search(RESULT* r, bool own_buffer, UINT16 evt, void (*run)(BT_HDR* p_msg)) {
  r->hdr.event = evt;
  if (own_buffer) GOEP_SendMsg(r);
  else run(&r->hdr);
}

// The first PUT of a file: the Name (after the local path's last backslash), the Length when
// `size` is known (not negative) and the Type when given; no body. False, with nothing left
// behind, when it could not go out.
bool goep_clnt_first_put(tOBX_HANDLE handle, UINT16 pkt_size, const char* p_path, INT32 size, const char* p_type);

// A new PUT packet of `pkt_size` with its body started: the packet, where the body goes and its
// room. False when there is no packet or no room (*pp_pkt may be set and stays the caller's).
bool goep_clnt_body_start(tOBX_HANDLE handle, UINT16 pkt_size, BT_HDR** pp_pkt, UINT8** pp_body, UINT16* p_room);

// Ends the body of `p_pkt` with `len` bytes and sends the PUT (the last when `final`). False when
// it could not go out; the packet is gone either way.
bool goep_clnt_body_send(tOBX_HANDLE handle, BT_HDR* p_pkt, UINT8* p_body, UINT16 len, BOOLEAN final);

// The body a GET response carries: *p_len 0 when it has none. False when it has a body header
// that does not read.
bool goep_clnt_read_body(BT_HDR* p_pkt, UINT8** pp_body, UINT16* p_len, BOOLEAN* p_end);
