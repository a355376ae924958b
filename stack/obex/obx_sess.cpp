// Reliable sessions: the Session Parameters triplets and their checks, the session identifier, the
// client's resume and session requests, and the server's answer to a suspend or close with its
// table of suspended sessions (each with its own timer).
#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/obex/obx_int.h"
#include "stack/obex/obx_md5.h"

namespace {

void free_pkt(BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// The table lies straight behind the header of its GKI buffer. Null means that no buffer is held,
// so callers must test it before indexing.
tOBX_SPND_CB* table_of(tOBX_SR_CB* p_cb) {
  return p_cb->p_susp != nullptr ? reinterpret_cast<tOBX_SPND_CB*>(p_cb->p_susp + 1) : nullptr;
}

// The last four address bytes, used for traces alone; comparisons take the whole address.
UINT32 addr_low(const BD_ADDR a) { return (UINT32(a[2]) << 24) | (UINT32(a[3]) << 16) | (UINT32(a[4]) << 8) | a[5]; }

}  // namespace

UINT32 obx_get_be32(const UINT8* p) {
  // Each byte is widened before the shift, so a first byte of 0x80 or more does not run into the
  // sign bit of an int. 00 00 01 2C reads as 300.
  return (UINT32(p[0]) << 24) | (UINT32(p[1]) << 16) | (UINT32(p[2]) << 8) | UINT32(p[3]);
}

void obx_put_be32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (24 - 8 * i));
}

void obx_local_addr(BD_ADDR bd_addr) {
  // Cleared first, so the address is all zeros rather than stack contents when no function is
  // installed.
  std::memset(bd_addr, 0, BD_ADDR_LEN);
  if (btu_seams.BTM_GetLocalDeviceAddr != nullptr) btu_seams.BTM_GetLocalDeviceAddr(bd_addr);
}

// An MD5 digest over client address, client nonce, server address and server nonce. Both ends must
// hash in this order to reach the same identifier, and swapping the two sides gives a different
// one. p_sess_id needs room for the 16 bytes of the digest.
void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce, int cl_nonce_len,
                    const UINT8* p_sr_addr, const UINT8* p_sr_nonce, int sr_nonce_len) {
  ObxMd5 md5;
  obx_md5_init(&md5);
  obx_md5_update(&md5, p_cl_addr, BD_ADDR_LEN);
  obx_md5_update(&md5, p_cl_nonce, cl_nonce_len);
  obx_md5_update(&md5, p_sr_addr, BD_ADDR_LEN);
  obx_md5_update(&md5, p_sr_nonce, sr_nonce_len);
  obx_md5_final(&md5, p_sess_id);
}

// Gives the index of the first triplet with this tag, or num when there is none. Callers must
// compare the result with num before they index with it.
UINT8 obx_find_triplet(const tOBX_TRIPLET* p_trip, UINT8 num, UINT8 tag) {
  for (UINT8 i = 0; i < num; ++i)
    if (p_trip[i].tag == tag) return i;
  return num;
}

UINT32 obx_read_obj_offset(const tOBX_TRIPLET* p_trip, UINT8 num) {
  const UINT8 ind = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_OBJ_OFF);
  // An absent offset counts as 0, the start of the object. For a length of 8 the read below begins
  // at byte 4, so 00 00 00 00 00 00 10 00 gives 4096.
  if (ind == num || p_trip[ind].len < 4) return 0;
  // Longer forms carry zeros in front (checked on reading): the value is in the last four bytes.
  return obx_get_be32(p_trip[ind].p_array + p_trip[ind].len - 4);
}

// Checks the form of the triplets that are there, not whether the needed ones are present: a
// missing tag or an unknown one passes. Users of a given tag still have to look for it.
BOOLEAN obx_sess_params_ok(const tOBX_TRIPLET* p_trip, UINT8 num) {
  for (UINT8 i = 0; i < num; ++i) {
    const UINT8 len = p_trip[i].len;
    bool ok = true;
    switch (p_trip[i].tag) {
      case OBX_TAG_SESS_PARAM_ADDR: ok = len == BD_ADDR_LEN; break;
      case OBX_TAG_SESS_PARAM_NONCE: ok = len >= OBX_LOCAL_NONCE_SIZE && len <= OBX_MAX_NONCE_SIZE; break;
      case OBX_TAG_SESS_PARAM_SESS_ID: ok = len == OBX_SESSION_ID_SIZE; break;
      case OBX_TAG_SESS_PARAM_NSEQNUM:
      case OBX_TAG_SESS_PARAM_SESS_OP: ok = len == 1; break;
      case OBX_TAG_SESS_PARAM_TOUT: ok = len == 4; break;
      case OBX_TAG_SESS_PARAM_OBJ_OFF:
        // The value is kept in 32 bits, so the bytes ahead of the last four must be zero. With a
        // length of 6, bytes 0 and 1 are tested.
        for (UINT8 k = 0; len > 4 && k < len - 4; ++k) ok = ok && p_trip[i].p_array[k] == 0;
        break;
      default: break;
    }
    if (!ok) {
      OBX_TRACE_ERROR("session parameter tag %d has a bad length %d", p_trip[i].tag, len);
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN obx_read_sess_params(BT_HDR* p_pkt, tOBX_TRIPLET* p_trip, UINT8* p_num) {
  *p_num = OBX_MAX_SESS_PARAM_TRIP;
  // p_num goes in as the room in p_trip and comes out as the number read. FALSE has two forms: a
  // count of 0 when no triplets could be read, and the count kept when one of them fails the
  // check.
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_SESSION_PARAM, p_trip, p_num)) {
    *p_num = 0;
    return FALSE;
  }
  return obx_sess_params_ok(p_trip, *p_num);
}

// Settles the session timeout as the smaller of this side's value and the peer's offer, and leaves
// it in both *p_timeout and p_stored. With *p_timeout 0, 600 stored and 300 offered, both end up
// at 300; an offer of 900 would leave 600.
void obx_read_timeout(const tOBX_TRIPLET* p_trip, UINT8 num, UINT32* p_timeout, UINT8* p_stored) {
  OBX_TRACE_DEBUG("obx_read_timeout %d/%d", *p_timeout, obx_get_be32(p_stored));
  // Zero means that the caller has no wish of its own, so the stored value is the starting point.
  if (*p_timeout == 0) *p_timeout = obx_get_be32(p_stored);
  const UINT8 ind = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_TOUT);
  if (ind != num && p_trip[ind].len == 4) {
    const UINT32 offered = obx_get_be32(p_trip[ind].p_array);
    if (offered < *p_timeout) {
      *p_timeout = offered;
      OBX_TRACE_DEBUG("new timeout %d", offered);
    }
  }
  obx_put_be32(p_stored, *p_timeout);
}

// Returns whether the triplet was filled, so the caller moves its count on for TRUE alone. An
// infinite timeout is expressed by sending no triplet, though p_param still records it. The
// triplet points at p_value, which must live until the packet is built.
BOOLEAN obx_add_timeout(tOBX_TRIPLET* p_trip, UINT32 timeout, tOBX_SESS_EVT* p_param, UINT8* p_value) {
  if (p_param != nullptr) p_param->timeout = timeout;
  if (timeout == OBX_INFINITE_TIMEOUT) return FALSE;
  obx_put_be32(p_value, timeout);
  p_trip->tag = OBX_TAG_SESS_PARAM_TOUT;
  p_trip->len = 4;
  p_trip->p_array = p_value;
  return TRUE;
}

// Builds a session packet from the back: first the parameter header, then the three fixed bytes in
// front of it. With num 0 it is just the fixed part. The caller owns the result; on null the
// half-built packet has already been freed.
BT_HDR* obx_build_sess_pkt(tOBX_HANDLE handle, UINT8 code, UINT16 kind, const tOBX_TRIPLET* p_trip, UINT8 num) {
  BT_HDR* p_pkt = OBX_HdrInit(handle, OBX_MIN_MTU);
  if (p_pkt == nullptr) return nullptr;
  if (num != 0 && !OBX_AddTriplet(p_pkt, OBX_HI_SESSION_PARAM, p_trip, num)) {
    GKI_freebuf(p_pkt);
    return nullptr;
  }
  const UINT8 fixed[3] = {code, 0, 0};
  // The result is tested but not kept: the code goes on with p_pkt, so it counts on the prefix
  // going into the same buffer.
  if (obx_prepend_fixed(p_pkt, fixed, sizeof(fixed)) == nullptr) {
    GKI_freebuf(p_pkt);
    return nullptr;
  }
  p_pkt->event = kind;
  return p_pkt;
}

// ----- Client ----------------------------------------------------------------------------------------------

tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, const UINT8* p_sess_info) {
  OBX_TRACE_DEBUG("obx_cl_get_suspended_cb handle: 0x%x", *p_handle);
  tOBX_CL_CB* p_cb = obx_cl_get_cb(*p_handle);
  // The handle's block is taken again if it is still suspended and its whole session information
  // matches, not just the identifier.
  if (p_cb != nullptr && p_cb->sess_st == OBX_SESS_SUSPENDED &&
      std::memcmp(p_cb->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE) == 0) {
    OBX_TRACE_DEBUG("found a suspended session");
    return p_cb;
  }
  // Otherwise a new block is seeded with the saved information and *p_handle is changed to it, so
  // the caller must go on with the new handle. The suspended state set here is the one
  // OBX_ResumeSession insists on.
  p_cb = obx_cl_alloc_cb();
  if (p_cb == nullptr) return nullptr;
  p_cb->sess_st = OBX_SESS_SUSPENDED;
  std::memcpy(p_cb->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
  *p_handle = p_cb->ll_cb.handle;
  OBX_TRACE_DEBUG("allocated a suspended session handle: 0x%x", *p_handle);
  return p_cb;
}

// Asks the server to take up a suspended session again, opening the transport first if there is
// none. ssn and offset say where the client stands in the interrupted operation.
tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle) {
  OBX_TRACE_API("OBX_ResumeSession handle: 0x%x ssn:%d offset:%d", handle, ssn, offset);
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr) return OBX_NO_RESOURCES;
  OBX_TRACE_DEBUG("OBX_ResumeSession, sess_st:%d srm:0x%x, saved state:0x%x", p_cb->sess_st,
                  p_cb->sess_info[OBX_SESS_INFO_SRM_IDX], p_cb->sess_info[OBX_SESS_INFO_ST_IDX]);
  if (p_cb->sess_st != OBX_SESS_SUSPENDED) {
    OBX_TRACE_ERROR("Handle is not in a right state: %d for RESUME", p_cb->sess_st);
    return OBX_BAD_HANDLE;
  }
  BD_ADDR local;
  obx_local_addr(local);
  UINT8 op = OBX_SESS_OP_RESUME;
  UINT8 off[4];
  tOBX_TRIPLET trip[OBX_MAX_SESS_PARAM_TRIP];
  UINT8 n = 0;
  // The triplets hold pointers to the locals and to sess_info, so these must stay unchanged until
  // obx_build_sess_pkt has written them into the packet.
  trip[n++] = {OBX_TAG_SESS_PARAM_SESS_OP, 1, &op};
  trip[n++] = {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local};
  trip[n++] = {OBX_TAG_SESS_PARAM_NONCE, OBX_LOCAL_NONCE_SIZE, &p_cb->sess_info[OBX_SESS_INFO_NONCE_IDX]};
  trip[n++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info};
  // The sequence number and offset go out if single response mode was engaged when the session was
  // suspended. That is read from the saved byte that OBX_SessionReq stores.
  if (p_cb->sess_info[OBX_SESS_INFO_SRM_IDX] & OBX_SRM_ENGAGE) {
    trip[n++] = {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &ssn};
    if (offset != 0) {
      obx_put_be32(off, offset);
      trip[n++] = {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off};
      p_cb->param.sess.obj_offset = offset;
    }
  }
  // Built before any state changes, so a lack of buffers leaves the session suspended and a later
  // resume is still possible.
  BT_HDR* p_req = obx_build_sess_pkt(handle, OBX_REQ_SESSION | OBX_FINAL, OBX_KIND_SESSION_REQ, trip, n);
  if (p_req == nullptr) return OBX_NO_RESOURCES;
  p_cb->sess_st = OBX_SESS_RESUMING;
  // An id means the transport is already there and is used as it is. Otherwise L2CAP is preferred
  // to RFCOMM, and with neither a PSM nor an SCN the status stays OBX_NO_RESOURCES.
  if (p_cb->ll_cb.id == 0) {
    p_cb->ll_cb.rx_mtu = OBX_MAX_MTU;
    bdaddr_copy(p_cb->peer_addr, bd_addr);
    tOBX_STATUS status = OBX_NO_RESOURCES;
    if (p_cb->psm != 0) status = obx_open_l2c(p_cb, bd_addr);
    else if (p_cb->scn != 0) status = obx_open_port(&p_cb->ll_cb, bd_addr, p_cb->scn);
    if (status != OBX_SUCCESS) {
      // Back to suspended, or the state check at the top would turn down the next attempt.
      p_cb->sess_st = OBX_SESS_SUSPENDED;
      GKI_freebuf(p_req);
      return status;
    }
  }
  // The connection id comes from the saved information, so the resumed session goes on under the
  // id it had before.
  p_cb->conn_id = obx_get_be32(&p_cb->sess_info[OBX_SESS_INFO_ID_IDX]);
  p_cb->ssn = ssn;
  p_cb->state = OBX_CS_NOT_CONNECTED;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

// Sends a close, suspend or set-timeout request for a session that already exists; resuming has
// its own function. Nothing is sent and sess_st stays put unless the opcode suits the state and
// the packet could be built.
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr) return OBX_NO_RESOURCES;
  OBX_TRACE_API("OBX_SessionReq st:%d opcode:%d", p_cb->state, opcode);
  // Zero asks for the default, which is doubled when single response mode is enabled: 30 becomes
  // 60. The infinite mark is left alone, since doubling would turn it into an ordinary number. A
  // timeout given by the caller is not scaled.
  if (timeout == 0) {
    timeout = obx_cb.sess_tout_val;
    if ((p_cb->srm & OBX_SRM_ENABLE) && timeout != OBX_INFINITE_TIMEOUT) timeout *= 2;
  }
  UINT8 op = opcode;
  UINT8 tout[4];
  tOBX_TRIPLET trip[3];
  UINT8 n = 0;
  trip[n++] = {OBX_TAG_SESS_PARAM_SESS_OP, 1, &op};
  tOBX_STATUS status = OBX_SUCCESS;
  // The next state is held here and stored after the packet has been built, so a failure does not
  // leave the session waiting for an answer to a request that never went out.
  UINT8 new_st = p_cb->sess_st;
  switch (opcode) {
    case OBX_SESS_OP_CLOSE:
      // Close is accepted in every session state but none, whereas the other two opcodes need an
      // active session. It names the session by its identifier.
      if (p_cb->sess_st == OBX_SESS_NONE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for CLOSE", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
        break;
      }
      trip[n++] = {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info};
      new_st = OBX_SESS_CLOSING;
      break;
    case OBX_SESS_OP_SUSPEND: {
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SUSPEND", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
        break;
      }
      if (obx_add_timeout(&trip[n], timeout, &p_cb->param.sess, tout)) ++n;
      new_st = OBX_SESS_SUSPENDING;
      // A partly sent packet is a passing condition, so the state from before it is saved in its
      // place.
      const UINT8 st = p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->prev_state : p_cb->state;
      p_cb->sess_info[OBX_SESS_INFO_ST_IDX] = st;
      // This copy of the mode's flags decides in OBX_ResumeSession whether the sequence number and
      // offset are sent.
      p_cb->sess_info[OBX_SESS_INFO_SRM_IDX] = p_cb->srm;
      OBX_TRACE_DEBUG("suspend saved st:%d, srm:0x%x", st, p_cb->srm);
      break;
    }
    case OBX_SESS_OP_SET_TIME:
      if (p_cb->sess_st != OBX_SESS_ACTIVE) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for SET_TIME", p_cb->sess_st);
        status = OBX_BAD_HANDLE;
        break;
      }
      if (obx_add_timeout(&trip[n], timeout, &p_cb->param.sess, tout)) ++n;
      new_st = OBX_SESS_SET_TIMEOUT;
      break;
    default:
      OBX_TRACE_ERROR("bad session opcode :%d", opcode);
      status = OBX_FAILURE;
      break;
  }
  BT_HDR* p_req = nullptr;
  if (status == OBX_SUCCESS) {
    p_req = obx_build_sess_pkt(handle, OBX_REQ_SESSION | OBX_FINAL, OBX_KIND_SESSION_REQ, trip, n);
    if (p_req == nullptr) status = OBX_NO_RESOURCES;
  }
  OBX_TRACE_DEBUG("OBX_SessionReq, sess_st:%d->%d opcode:%d status:%d", p_cb->sess_st, new_st, opcode, status);
  if (status != OBX_SUCCESS) return status;
  // Set ahead of the event, so the machine runs with the new session state already in place.
  p_cb->sess_st = new_st;
  obx_csm_event(p_cb, OBX_SESSION_REQ_CEVT, p_req);
  return OBX_SUCCESS;
}

// ----- Server ----------------------------------------------------------------------------------------------

BOOLEAN obx_sa_check_sess_params(tOBX_SR_SESS_CB* p_scb, UINT8* p_sess_id, const tOBX_TRIPLET* p_trip, UINT8 num) {
  // Note the sense of the result: TRUE means refused. FALSE means that the parameters hold and
  // p_sess_id has been filled in; after TRUE it has not been written.
  const UINT8 addr = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_ADDR);
  OBX_TRACE_DEBUG("addr ind:%d, num:%d", addr, num);
  if (addr == num || p_trip[addr].len != BD_ADDR_LEN) {
    OBX_TRACE_ERROR("No Device Addr parameter");
    return TRUE;
  }
  // The address given in the parameters must be that of the peer on this link, because it goes
  // into the identifier below.
  if (std::memcmp(p_trip[addr].p_array, p_scb->peer_addr, BD_ADDR_LEN) != 0) {
    OBX_TRACE_ERROR("Bad Device Addr parameter");
    return TRUE;
  }
  const UINT8 nonce = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_NONCE);
  OBX_TRACE_DEBUG("nonce ind:%d, num:%d", nonce, num);
  if (nonce == num || p_trip[nonce].len < OBX_LOCAL_NONCE_SIZE || p_trip[nonce].len > OBX_MAX_NONCE_SIZE) {
    OBX_TRACE_ERROR("No Nonce parameter");
    return TRUE;
  }
  BD_ADDR local;
  obx_local_addr(local);
  // The server's nonce is taken from sess_info, so it has to be there before this call. Client
  // values come first, as obx_session_id requires.
  obx_session_id(p_sess_id, p_scb->peer_addr, p_trip[nonce].p_array, p_trip[nonce].len, local,
                 &p_scb->sess_info[OBX_SESS_INFO_NONCE_IDX], OBX_LOCAL_NONCE_SIZE);
  return FALSE;
}

// Searches in two ways. With triplets it looks for the session whose identifier they carry and
// gives null if there is none. With a null p_trip it looks for an entry that is free or belongs to
// this peer.
tOBX_SPND_CB* obx_find_suspended_session(tOBX_SR_SESS_CB* p_scb, const tOBX_TRIPLET* p_trip, UINT8 num) {
  OBX_TRACE_DEBUG("obx_find_suspended_session ");
  tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle);
  tOBX_SPND_CB* p_tbl = p_cb != nullptr ? table_of(p_cb) : nullptr;
  if (p_tbl == nullptr) return nullptr;
  if (p_trip != nullptr) {
    const UINT8 ind = obx_find_triplet(p_trip, num, OBX_TAG_SESS_PARAM_SESS_ID);
    if (ind == num || p_trip[ind].len != OBX_SESSION_ID_SIZE) return nullptr;
    for (UINT8 i = 0; i < p_cb->max_suspend; ++i) {
      tOBX_SPND_CB* p = &p_tbl[i];
      OBX_TRACE_DEBUG("[%d] state: %d/%d, ssn:%d offset:x%x", i, p->state, p->sess_info[OBX_SESS_INFO_ST_IDX], p->ssn,
                      p->offset);
      // The state has to be tested along with the identifier: an entry whose timer ran out keeps
      // its old sess_info and would otherwise still match.
      if (p->state != 0 && std::memcmp(p->sess_info, p_trip[ind].p_array, OBX_SESSION_ID_SIZE) == 0) return p;
    }
    return nullptr;
  }
  for (UINT8 i = 0; i < p_cb->max_suspend; ++i) {
    tOBX_SPND_CB* p = &p_tbl[i];
    OBX_TRACE_DEBUG("[%d] state: %d, BDA: %08x", i, p->state, addr_low(p->peer_addr));
    if (p->state == 0 || std::memcmp(p->peer_addr, p_scb->peer_addr, BD_ADDR_LEN) == 0) {
      OBX_TRACE_DEBUG("found: %d infinite:%d", i, p->stle.param == 0);
      return p;
    }
  }
  // A Create is never refused for want of an entry.
  return reinterpret_cast<tOBX_SPND_CB*>(p_scb);
}

// The timer's param holds the address of its table entry, and 0 marks a timer that is not in use.
// Expiry frees the entry by clearing its state; the rest of its contents stays until the entry is
// used again.
void obx_sr_sess_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  OBX_TRACE_DEBUG("obx_sr_sess_timeout");
  if (p_tle == nullptr || p_tle->param == 0) return;
  auto* p = reinterpret_cast<tOBX_SPND_CB*>(p_tle->param);
  p->state = 0;
  p_tle->param = 0;
}

// The timer entries lie inside the buffer, so the running ones must be stopped before it is freed,
// or the timer list would point into released memory. Clearing p_susp lets OBX_AddSuspendedSession
// make a new table later.
void obx_free_suspended(tOBX_SR_CB* p_cb) {
  tOBX_SPND_CB* p_tbl = table_of(p_cb);
  if (p_tbl == nullptr) return;
  for (UINT8 i = 0; i < p_cb->max_suspend; ++i)
    if (p_tbl[i].stle.param != 0) obx_stop_timer(&p_tbl[i].stle);
  GKI_freebuf(p_cb->p_susp);
  p_cb->p_susp = nullptr;
}

// Stores a suspended session in the server's table, making the table on first use. p_sess_info and
// bd_addr are copied, so the caller keeps its own. A server that allows no suspended sessions
// answers OBX_BAD_HANDLE.
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE handle, const BD_ADDR bd_addr, const UINT8* p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset) {
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  if (bd_addr != nullptr)
    OBX_TRACE_DEBUG("OBX_AddSuspendedSession BDA: %06x%06x",
                    (UINT32(bd_addr[0]) << 16) | (UINT32(bd_addr[1]) << 8) | bd_addr[2],
                    (UINT32(bd_addr[3]) << 16) | (UINT32(bd_addr[4]) << 8) | bd_addr[5]);
  if (p_cb == nullptr || p_sess_info == nullptr || bd_addr == nullptr || p_cb->max_suspend == 0)
    return OBX_BAD_HANDLE;
  const UINT32 size = sizeof(tOBX_SPND_CB) * p_cb->max_suspend;
  if (p_cb->p_susp == nullptr) {
    p_cb->p_susp = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + size)));
    if (p_cb->p_susp == nullptr) {
      OBX_TRACE_ERROR("no buffer for the suspended sessions: not kept");
      return OBX_SUCCESS;
    }
    // All zeros makes each entry free (state 0) and without a timer (param 0), which the searches
    // below depend on.
    std::memset(p_cb->p_susp, 0, BT_HDR_SIZE + size);
  }
  tOBX_SPND_CB* p_tbl = table_of(p_cb);
  tOBX_SPND_CB* p_use = nullptr;
  for (UINT8 i = 0; i < p_cb->max_suspend && p_use == nullptr; ++i) {
    OBX_TRACE_DEBUG("[%d] state: %d, ssn:%d BDA: %08x", i, p_tbl[i].state, p_tbl[i].ssn, addr_low(p_tbl[i].peer_addr));
    // The loop ends at the first entry that is free or held by this peer, so other peers' sessions
    // are pushed out only when no such entry exists.
    if (p_tbl[i].state == 0 || std::memcmp(p_tbl[i].peer_addr, bd_addr, BD_ADDR_LEN) == 0) p_use = &p_tbl[i];
  }
  if (p_use == nullptr) {
    // Full: the entry with the least time left goes; one without a timer counts as none left.
    UINT32 least = 0xFFFFFFFF;
    for (UINT8 i = 0; i < p_cb->max_suspend; ++i) {
      UINT32 remain = 0;
      if (p_tbl[i].stle.param != 0) {
        remain = btu_remaining_time(&p_tbl[i].stle);
        OBX_TRACE_DEBUG("[%d] remain_ticks: %d", i, remain);
      } else {
        OBX_TRACE_DEBUG("[%d] infinite timeout", i);
      }
      // With 40, 15 and 90 left, entry 1 is taken; if entry 2 had no timer it would count as 0 and
      // be taken instead. The null test makes sure that the first entry is a candidate whatever
      // its time.
      if (p_use == nullptr || remain < least) {
        least = remain;
        p_use = &p_tbl[i];
      }
    }
    OBX_TRACE_DEBUG("reuse entry [%d]", static_cast<int>(p_use - p_tbl));
  }
  // The old timer must go before the entry is filled again, or its expiry would free the new
  // session.
  if (p_use->stle.param != 0) obx_stop_timer(&p_use->stle);
  p_use->stle.param = 0;
  std::memcpy(p_use->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
  p_use->state = p_sess_info[OBX_SESS_INFO_ST_IDX];
  if (p_use->state == 0) p_use->state = OBX_SS_CONNECTED;  // 0 marks a free entry
  p_use->ssn = ssn;
  p_use->offset = offset;
  bdaddr_copy(p_use->peer_addr, bd_addr);
  OBX_TRACE_DEBUG("[%d] timeout: %d state:%d ssn:%d offset:%d, BDA: %08x", static_cast<int>(p_use - p_tbl), timeout,
                  p_use->state, ssn, offset, addr_low(bd_addr));
  // An infinite timeout starts no timer and leaves param at 0, so the entry stays until it is
  // reused or the table is freed.
  if (timeout != OBX_INFINITE_TIMEOUT) {
    // This is both the mark of a running timer and the pointer that obx_sr_sess_timeout follows,
    // so it is set before the start.
    p_use->stle.param = reinterpret_cast<uintptr_t>(p_use);
    btu_start_timer(&p_use->stle, BTU_TTYPE_OBX_SVR_SESS_TO, timeout);
    OBX_TRACE_DEBUG("timeout: %d ticks:%d", timeout, timeout);
  }
  return OBX_SUCCESS;
}

// The profile's answer to a session request. On success p_pkt is used up, whichever way the call
// went; on an error return it is still the caller's.
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE handle, UINT8 rsp_code, UINT8 ssn, UINT32 offset, BT_HDR* p_pkt) {
  OBX_TRACE_API("OBX_SessionRsp");
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr || p_scb->sess_st == OBX_SESS_NONE) return OBX_BAD_HANDLE;
  const UINT8 code = rsp_code & ~OBX_FINAL;
  const UINT8 old_st = p_scb->sess_st;
  // Accepting a create or resume needs no answer from the profile: the call reports success, sends
  // nothing and leaves the session state alone.
  if (code == OBX_RSP_OK && (old_st == OBX_SESS_CREATING || old_st == OBX_SESS_RESUMING)) {
    OBX_TRACE_DEBUG("OBX_SessionRsp do not need to be called for CREATE and RESUME");
    free_pkt(p_pkt);
    return OBX_SUCCESS;
  }
  BT_HDR* p_rsp = obx_build_sess_pkt(handle, static_cast<UINT8>(code | OBX_FINAL), OBX_KIND_SESSION_RSP, nullptr, 0);
  if (p_rsp == nullptr) return OBX_NO_RESOURCES;
  if (p_pkt != nullptr) {
    // The profile's headers follow the fixed part.
    const UINT32 used = BT_HDR_SIZE + static_cast<UINT32>(p_rsp->offset) + p_rsp->len;
    // The space used counts the buffer header, the offset and the data so far, so the copy is made
    // only if the profile's headers end within the buffer.
    if (used + p_pkt->len <= GKI_get_buf_size(p_rsp)) {
      std::memcpy(obx_pkt_data(p_rsp) + p_rsp->len, obx_pkt_data(p_pkt), p_pkt->len);
      p_rsp->len = static_cast<UINT16>(p_rsp->len + p_pkt->len);
      // The packet has grown since its length field was set for the bare answer, so the field must
      // be written again.
      obx_adjust_packet_len(p_rsp);
    }
  }
  if (code == OBX_RSP_OK) {
    if (old_st == OBX_SESS_SUSPENDING) {
      p_scb->sess_st = OBX_SESS_SUSPENDED;
      // The sequence number and offset are kept with the session for a later resume; the timeout
      // is read from the session information, where it lies high byte first.
      OBX_AddSuspendedSession(p_scb->handle, p_scb->peer_addr, p_scb->sess_info,
                              obx_get_be32(&p_scb->sess_info[OBX_SESS_INFO_TO_IDX]), ssn, offset);
    } else if (old_st == OBX_SESS_CLOSING) {
      p_scb->sess_st = OBX_SESS_NONE;
    }
  }
  OBX_TRACE_DEBUG("Rsp sess_st:%d->%d status:%d", old_st, p_scb->sess_st, 0);
  // Runs after the state change, so the machine sees the outcome. The profile's packet was copied
  // rather than passed on, which is why it is freed below.
  obx_ssm_event(p_scb, OBX_SESSION_CFM_SEVT, p_rsp);
  free_pkt(p_pkt);
  return OBX_SUCCESS;
}
