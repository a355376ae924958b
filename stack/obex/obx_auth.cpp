// Digest authentication: the challenge (a nonce, options, a realm) and the response (MD5 over the
// nonce, ":" and the password; a user id when asked for), in both directions. The profile gives
// passwords and user ids when it hears OBX_PASSWORD_EVT. Passwords and digests never reach a trace
// beyond their first byte and length.
#include <cstdio>
#include <cstring>

#include "gki/gki.h"
#include "os/random.h"
#include "stack/obex/obx_int.h"
#include "stack/obex/obx_md5.h"

namespace {

// One slot each for the nonce, the options and the realm. Every array passed to read_triplets must
// have this size, because this is the count it asks for.
constexpr UINT8 kMaxTriplets = 3;
constexpr UINT16 kAuthPktSize = OBX_LRG_DATA_POOL_SIZE;

// The default behind obx_nonce_source. The tick count stands in when the random source fails, so a
// challenge can still be built.
UINT32 platform_nonce() {
  UINT32 v = 0;
  if (os::RandomBytes(&v, sizeof(v))) return v;
  OBX_TRACE_WARNING("random source failed: the nonce comes from the tick count");
  return GKI_get_tick_count();
}

void free_pkt(BT_HDR* p) {
  if (p != nullptr) GKI_freebuf(p);
}

// The triplets of header `id`, at most three; 0 when the header is absent.
UINT8 read_triplets(BT_HDR* p_pkt, UINT8 id, tOBX_TRIPLET* p_trip) {
  UINT8 num = kMaxTriplets;
  if (p_pkt == nullptr || !OBX_ReadTriplet(p_pkt, id, p_trip, &num)) return 0;
  return num;
}

// The first match wins when a tag repeats. A count of 0 gives null, so callers can search the
// result of a failed read without testing it first.
const tOBX_TRIPLET* find(const tOBX_TRIPLET* p_trip, UINT8 num, UINT8 tag) {
  for (UINT8 i = 0; i < num; ++i)
    if (p_trip[i].tag == tag) return &p_trip[i];
  return nullptr;
}

// A challenge's triplets when every one has its length (nonce 16, options and realm at least 1)
// and the nonce is there; else 0.
UINT8 read_challenge(BT_HDR* p_pkt, tOBX_TRIPLET* p_trip) {
  // One badly sized known triplet rejects the whole header. Callers rely on this: they read
  // p_array[0] of the options and realm, and hash 16 nonce bytes, without looking at the lengths
  // again. Triplets with other tags pass unchecked.
  const UINT8 num = read_triplets(p_pkt, OBX_HI_CHALLENGE, p_trip);
  bool nonce = false;
  for (UINT8 i = 0; i < num; ++i) {
    const tOBX_TRIPLET& t = p_trip[i];
    if (t.tag == OBX_AUTH_TAG_NONCE) {
      if (t.len != OBX_NONCE_SIZE) return 0;
      nonce = true;
    } else if ((t.tag == OBX_AUTH_TAG_OPTION || t.tag == OBX_AUTH_TAG_REALM) && t.len == 0) {
      return 0;
    }
  }
  if (!nonce && num != 0) OBX_TRACE_WARNING("challenge without a well-formed nonce: ignored");
  return nonce ? num : 0;
}

// A response's triplets when its digest is there with 16 bytes; else 0.
UINT8 read_response(BT_HDR* p_pkt, tOBX_TRIPLET* p_trip) {
  const UINT8 num = read_triplets(p_pkt, OBX_HI_AUTH_RSP, p_trip);
  // In a response the nonce tag carries the digest and the option tag carries the user id.
  const tOBX_TRIPLET* p_digest = find(p_trip, num, OBX_AUTH_TAG_NONCE);
  // Every digest triplet is measured, not just the first, so a repeated one of the wrong size also
  // rejects the header.
  for (UINT8 i = 0; i < num; ++i)
    if (p_trip[i].tag == OBX_AUTH_TAG_NONCE && p_trip[i].len != OBX_DIGEST_SIZE) return 0;
  return p_digest != nullptr ? num : 0;
}

// The list ends with a 0 entry, so header id 0 can never be listed.
bool listed(const UINT8* p_ids, UINT8 id) {
  for (; *p_ids != 0; ++p_ids)
    if (*p_ids == id) return true;
  return false;
}

// All 16 bytes are compared without an early exit, so the time taken does not depend on where the
// first difference lies.
bool same_digest(const UINT8* a, const UINT8* b) {
  UINT8 diff = 0;
  for (int i = 0; i < OBX_DIGEST_SIZE; ++i) diff = static_cast<UINT8>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// An Authenticate Response: the digest and, when asked, the user id.
BOOLEAN add_response(BT_HDR* p_pkt, const UINT8* p_digest, bool with_userid, const UINT8* p_userid,
                     UINT8 userid_len) {
  // The user id entry is always filled in but counts only when with_userid is set, so p_userid may
  // be null otherwise. With a 4-byte user id the header takes 3 + (2 + 16) + (2 + 4) = 27 bytes.
  tOBX_TRIPLET trip[2] = {{OBX_AUTH_TAG_NONCE, OBX_DIGEST_SIZE, const_cast<UINT8*>(p_digest)},
                          {OBX_AUTH_TAG_OPTION, userid_len, const_cast<UINT8*>(p_userid)}};
  return OBX_AddTriplet(p_pkt, OBX_HI_AUTH_RSP, trip, with_userid ? 2 : 1);
}

void trace_secret(const char* p_what, const UINT8* p, UINT8 len) {
  OBX_TRACE_DEBUG("%s: first byte 0x%02x, len %d", p_what, (p != nullptr && len != 0) ? p[0] : 0, len);
}

}  // namespace

// Every nonce made here is drawn through this pointer, so it can be replaced to get known values;
// obx_auth_seams_reset puts the default back.
UINT32 (*obx_nonce_source)(void) = platform_nonce;
void obx_auth_seams_reset(void) { obx_nonce_source = platform_nonce; }

// Decimal with leading zeros: 1234 becomes "0000000000001234". A 32-bit value has at most 10
// digits, so 16 always suffice. The terminator is not copied, so the result is not a C string.
void obx_nonce_text(UINT32 nonce, UINT8 text[OBX_NONCE_SIZE]) {
  char buf[OBX_NONCE_SIZE + 1];
  snprintf(buf, sizeof(buf), "%016u", static_cast<unsigned>(nonce));
  std::memcpy(text, buf, OBX_NONCE_SIZE);
}

// `p_nonce` must point to 16 readable bytes. A null password is hashed as an empty one, leaving
// just the nonce and the colon.
void ObxDigest(UINT8 digest[OBX_DIGEST_SIZE], const UINT8* p_nonce, const UINT8* p_password, UINT8 len) {
  ObxMd5 md5;
  obx_md5_init(&md5);
  obx_md5_update(&md5, p_nonce, OBX_NONCE_SIZE);
  obx_md5_update(&md5, ":", 1);
  if (p_password != nullptr) obx_md5_update(&md5, p_password, len);
  obx_md5_final(&md5, digest);
}

BOOLEAN obx_challenge_ok(BT_HDR* p_pkt) {
  tOBX_TRIPLET trip[kMaxTriplets];
  return read_challenge(p_pkt, trip) != 0;
}

// The result points into the packet and dies with it. When it is not null, read_response has
// already made sure that 16 bytes are there.
const UINT8* obx_auth_rsp_digest(BT_HDR* p_pkt) {
  tOBX_TRIPLET trip[kMaxTriplets];
  const UINT8 num = read_response(p_pkt, trip);
  const tOBX_TRIPLET* p = find(trip, num, OBX_AUTH_TAG_NONCE);
  return p != nullptr ? p->p_array : nullptr;
}

// Any output pointer may be null. The outputs are cleared first, so they hold zeros when the
// function returns FALSE or when the challenge has no options or realm.
BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_realm_len, UINT8* p_option) {
  if (p_charset) *p_charset = 0;
  if (p_realm) *p_realm = nullptr;
  if (p_realm_len) *p_realm_len = 0;
  if (p_option) *p_option = 0;
  tOBX_TRIPLET trip[kMaxTriplets];
  const UINT8 num = read_challenge(p_pkt, trip);
  if (num == 0) return FALSE;
  if (const tOBX_TRIPLET* p = find(trip, num, OBX_AUTH_TAG_OPTION)) {
    if (p_option) *p_option = p->p_array[0];
  }
  if (const tOBX_TRIPLET* p = find(trip, num, OBX_AUTH_TAG_REALM)) {
    // The realm triplet starts with its character set: a length of 5 means one character set byte
    // and a 4-byte realm, and a length of 1 gives an empty realm.
    if (p_charset) *p_charset = p->p_array[0];
    if (p_realm) *p_realm = p->p_array + 1;
    if (p_realm_len) *p_realm_len = static_cast<UINT8>(p->len - 1);
  }
  return TRUE;
}

BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_userid_len, BOOLEAN* p_challenged,
                           UINT8* p_option) {
  if (p_userid) *p_userid = nullptr;
  if (p_userid_len) *p_userid_len = 0;
  if (p_challenged) *p_challenged = FALSE;
  if (p_option) *p_option = 0;
  tOBX_TRIPLET trip[kMaxTriplets];
  const UINT8 num = read_response(p_pkt, trip);
  if (const tOBX_TRIPLET* p = find(trip, num, OBX_AUTH_TAG_OPTION)) {
    if (p_userid) *p_userid = p->p_array;
    if (p_userid_len) *p_userid_len = p->len;
  }
  tOBX_TRIPLET chal[kMaxTriplets];
  // Read independently of the response, so `*p_challenged` can be TRUE even though the function
  // returns FALSE.
  const UINT8 nchal = read_challenge(p_pkt, chal);
  if (nchal != 0) {
    if (p_challenged) *p_challenged = TRUE;
    const tOBX_TRIPLET* p = find(chal, nchal, OBX_AUTH_TAG_OPTION);
    if (p != nullptr && p_option) *p_option = p->p_array[0];
  }
  return num != 0;
}

BOOLEAN OBX_VerifyResponse(UINT32 nonce, const UINT8* p_password, UINT8 password_len, const UINT8* p_digest) {
  OBX_TRACE_API("OBX_VerifyResponse");
  // An empty password never verifies, although ObxDigest itself would accept one.
  if (p_password == nullptr || password_len == 0 || p_digest == nullptr) return FALSE;
  UINT8 text[OBX_NONCE_SIZE];
  obx_nonce_text(nonce, text);
  UINT8 digest[OBX_DIGEST_SIZE];
  ObxDigest(digest, text, p_password, password_len);
  return same_digest(digest, p_digest);
}

// Appends the headers of `p_src` to `p_dst`, leaving out the ids in the zero-terminated `p_skip`.
// An empty destination also receives the fixed part, its length field and the packet kind; one
// that already holds headers receives headers only. The source is neither changed nor freed. On
// failure the destination may be left partly filled, so the caller must reset or drop it.
tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dst, const UINT8* p_skip) {
  OBX_TRACE_DEBUG("obx_copy_and_rm_auth_hdrs event: %d, new len:%d, olen:%d", p_src->event, p_dst->len, p_src->len);
  const UINT16 buf_room = static_cast<UINT16>(GKI_get_buf_size(p_dst) - BT_HDR_SIZE - p_dst->offset);
  bool fixed = false;
  if (p_dst->len == 0) {
    // The fixed part of the source leads (its length field written at the end).
    const UINT8 flen = obx_kind_fixed_len(p_src->event);
    if (flen > p_src->len || flen > buf_room) return OBX_NO_RESOURCES;
    std::memcpy(obx_pkt_data(p_dst), obx_pkt_data(p_src), flen);
    p_dst->len = flen;
    // layer_specific is the room left for headers. It is worked out afresh from the buffer here,
    // so its earlier value does not matter for an empty destination.
    p_dst->layer_specific = static_cast<UINT16>(buf_room - flen);
    fixed = true;
  }
  ObxHdrWalker walker(p_src);
  UINT8* p_hdr = nullptr;
  UINT16 size = 0;
  while (walker.Next(&p_hdr, &size)) {
    OBX_TRACE_DEBUG("hsize:%d, nsize:%d", size, p_dst->len);
    if (listed(p_skip, p_hdr[0])) continue;
    // Bounded by what the destination holds: its room and its buffer.
    if (size > p_dst->layer_specific || p_dst->len + size > buf_room) {
      OBX_TRACE_WARNING("obx_copy_and_rm_auth_hdrs Not enough room: %d", size);
      return OBX_NO_RESOURCES;
    }
    std::memcpy(obx_pkt_data(p_dst) + p_dst->len, p_hdr, size);
    p_dst->len = static_cast<UINT16>(p_dst->len + size);
    p_dst->layer_specific = static_cast<UINT16>(p_dst->layer_specific - size);
  }
  if (fixed) {
    UINT8* p = obx_pkt_data(p_dst);
    // The length field is big-endian and covers the whole packet, so it can be written only after
    // the last header: 300 (0x012C) gives 0x01, 0x2C.
    p[1] = static_cast<UINT8>(p_dst->len >> 8);
    p[2] = static_cast<UINT8>(p_dst->len);
    p_dst->event = p_src->event;
  }
  return OBX_SUCCESS;
}

// Turns a Connect request into the 0x41 answer that challenges the client. It consumes `p_pkt` on
// every path and returns a packet the caller must send, or null when no buffer is available.
BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  OBX_TRACE_DEBUG("obx_unauthorize_rsp: %d", p_pkt->len);
  static const UINT8 kSkip[] = {OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};
  BT_HDR* p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, kAuthPktSize);
  if (p_rsp == nullptr) {
    GKI_freebuf(p_pkt);
    return nullptr;
  }
  // The copy takes the size of the fixed part from the packet kind, so the kind must be set before
  // it runs.
  p_pkt->event = OBX_KIND_CONNECT_REQ;
  if (obx_copy_and_rm_auth_hdrs(p_pkt, p_rsp, kSkip) != OBX_SUCCESS) {
    // The Connect's headers do not fit: the challenge goes with the fixed part alone.
    p_rsp->len = 0;
    p_rsp->layer_specific = 0;
    // Cutting the source down to its fixed part leaves no headers to walk. With the destination
    // length back at 0, the second copy starts over.
    p_pkt->len = obx_kind_fixed_len(OBX_KIND_CONNECT_REQ);
    obx_copy_and_rm_auth_hdrs(p_pkt, p_rsp, kSkip);
  }
  GKI_freebuf(p_pkt);
  // The client's Target goes back as Who. Changing the id byte in place is enough, because both
  // ids use the byte-string encoding and the length and data stay valid.
  if (p_cb->target_len != 0) {
    if (UINT8* p_target = OBX_CheckHdr(p_rsp, OBX_HI_TARGET)) {
      OBX_TRACE_DEBUG("p_target: %x", *p_target);
      *p_target = OBX_HI_WHO;
    }
  }
  if (p_cb->p_auth != nullptr) {
    // The authentication record lies directly behind the BT_HDR in the p_auth buffer.
    auto* p_rec = reinterpret_cast<tOBX_AUTH_REC*>(p_cb->p_auth + 1);
    // Kept in the record because OBX_Password recomputes the digest from it. Each new challenge
    // overwrites it, so a response to an earlier nonce no longer matches.
    p_rec->nonce = obx_nonce_source();
    UINT8 nonce[OBX_NONCE_SIZE];
    obx_nonce_text(p_rec->nonce, nonce);
    // Same layout as OBX_ReadChallenge expects, character set first: a 4-byte realm is sent with
    // length 5. realm_len must not exceed OBX_MAX_REALM_LEN.
    UINT8 realm[1 + OBX_MAX_REALM_LEN];
    realm[0] = p_rec->realm_charset;
    std::memcpy(realm + 1, p_rec->realm, p_rec->realm_len);
    tOBX_TRIPLET trip[kMaxTriplets];
    UINT8 num = 0;
    trip[num++] = {OBX_AUTH_TAG_NONCE, OBX_NONCE_SIZE, nonce};
    if (p_rec->option != 0) trip[num++] = {OBX_AUTH_TAG_OPTION, 1, &p_rec->option};
    if (p_rec->realm_len != 0) trip[num++] = {OBX_AUTH_TAG_REALM, static_cast<UINT8>(p_rec->realm_len + 1), realm};
    if (!OBX_AddTriplet(p_rsp, OBX_HI_CHALLENGE, trip, num)) OBX_TRACE_ERROR("obx_unauthorize_rsp: no room for the challenge");
  }
  UINT8* p = obx_pkt_data(p_rsp);
  // 0x41 with the final bit goes out as 0xC1. The length is written again because the challenge
  // was added after the copy.
  p[0] = OBX_RSP_UNAUTHORIZED | OBX_FINAL;
  p[1] = static_cast<UINT8>(p_rsp->len >> 8);
  p[2] = static_cast<UINT8>(p_rsp->len);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    // The sequence number was copied from the client's Connect, and the answer carries the next
    // one. Byte 0 is the header id and byte 1 the number, which wraps from 255 to 0.
    if (UINT8* p_ssn = OBX_CheckHdr(p_rsp, OBX_HI_SESSION_SN)) ++p_ssn[1];
  }
  p_rsp->event = OBX_KIND_CONNECT_RSP;
  return p_rsp;
}

// Compares the server's digest with the one OBX_AuthResponse stored when it challenged the server.
// An answer without a well-formed response fails.
BOOLEAN obx_cl_verify_digest(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  const UINT8* p_digest = obx_auth_rsp_digest(p_pkt);
  return p_digest != nullptr && same_digest(p_digest, p_cb->auth_digest);
}

// Works from two packets kept in the client block: the challenge in p_auth and the refused request
// in p_saved_req. The new packet gets the Target, the response, an optional challenge and then the
// request's remaining headers, and is sent by the function for that request. After the buffer is
// allocated, each step runs only while `status` is still success, so one cleanup serves all
// failures.
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN challenge) {
  OBX_TRACE_API("OBX_AuthResponse handle:0x%x challenge:%d", handle, challenge);
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr || p_cb->p_auth == nullptr || p_cb->p_saved_req == nullptr) return OBX_NO_RESOURCES;
  trace_secret("password", p_password, password_len);
  BT_HDR* p_saved = p_cb->p_saved_req;
  OBX_TRACE_DEBUG("OBX_AuthResponse p_saved_req:%d, p_saved_req->len %d ", 1, p_saved->len);
  tOBX_TRIPLET trip[kMaxTriplets];
  const UINT8 num = read_challenge(p_cb->p_auth, trip);
  const tOBX_TRIPLET* p_nonce = find(trip, num, OBX_AUTH_TAG_NONCE);
  const tOBX_TRIPLET* p_opt = find(trip, num, OBX_AUTH_TAG_OPTION);
  const bool need_userid = p_opt != nullptr && (p_opt->p_array[0] & OBX_AUTH_OPT_USERID);
  OBX_TRACE_DEBUG("num_trip:%d, option_userid:%d", num, need_userid);
  if (p_nonce == nullptr) return OBX_SUCCESS;
  // Refused before anything is built or released, so the profile can call again with a user id.
  if (need_userid && (p_userid == nullptr || userid_len == 0)) return OBX_FAILURE;

  BT_HDR* p_pkt = OBX_HdrInit(handle, kAuthPktSize);
  if (p_pkt == nullptr) return OBX_NO_RESOURCES;
  UINT8* p_target = nullptr;
  UINT16 target_len = 0;
  tOBX_STATUS status = OBX_SUCCESS;
  // The Target has to be added before the response, since OBX_AddTargetHdr accepts it only as the
  // first header.
  if (OBX_ReadTargetHdr(p_saved, &p_target, &target_len, 0) && !OBX_AddTargetHdr(p_pkt, p_target, target_len))
    status = OBX_NO_RESOURCES;
  UINT8 digest[OBX_DIGEST_SIZE];
  ObxDigest(digest, p_nonce->p_array, p_password, password_len);
  if (status == OBX_SUCCESS && !add_response(p_pkt, digest, need_userid, p_userid, userid_len))
    status = OBX_NO_RESOURCES;
  const bool connect = p_saved->event == OBX_KIND_CONNECT_REQ;
  if (status == OBX_SUCCESS && challenge && connect) {
    UINT8 nonce[OBX_NONCE_SIZE];
    obx_nonce_text(obx_nonce_source(), nonce);
    const tOBX_TRIPLET chal = {OBX_AUTH_TAG_NONCE, OBX_NONCE_SIZE, nonce};
    if (OBX_AddTriplet(p_pkt, OBX_HI_CHALLENGE, &chal, 1)) {
      // The expected digest is computed now because the password is not kept until the server
      // answers.
      ObxDigest(p_cb->auth_digest, nonce, p_password, password_len);
      p_cb->wait_auth = OBX_AUTH_WAIT_DIGEST;
    } else {
      status = OBX_NO_RESOURCES;
    }
  }
  // Target, challenge and response are dropped because the new packet has its own. Connection id
  // and sequence number are headers of the layer, which are put in front again on sending. The
  // packet already holds the response here, so the copy adds no fixed part.
  static const UINT8 kSkip[] = {OBX_HI_CONN_ID, OBX_HI_TARGET, OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, OBX_HI_SESSION_SN, 0};
  if (status == OBX_SUCCESS) status = obx_copy_and_rm_auth_hdrs(p_saved, p_pkt, kSkip);
  OBX_TRACE_DEBUG("status:%d, save:%d, pkt:%d, off:%d", status, p_saved->len, p_pkt->len, p_pkt->offset);
  if (status == OBX_SUCCESS) {
    const UINT8* p = obx_pkt_data(p_saved);
    const BOOLEAN final = (p[0] & OBX_FINAL) != 0;
    OBX_TRACE_DEBUG("saved final:%d", final);
    switch (p_saved->event) {
      case OBX_KIND_CONNECT_REQ: status = obx_ca_connect_req(p_cb, p_pkt) ? OBX_SUCCESS : OBX_NO_RESOURCES; break;
      case OBX_KIND_PUT_REQ: status = OBX_PutReq(handle, final, p_pkt); break;
      case OBX_KIND_GET_REQ: status = OBX_GetReq(handle, final, p_pkt); break;
      // The SetPath flags follow the opcode and the two length bytes, hence index 3.
      case OBX_KIND_SETPATH_REQ: status = OBX_SetPathReq(handle, p_saved->len > 3 ? p[3] : 0, p_pkt); break;
      default:
        OBX_TRACE_WARNING("Authenticate on bad request: %d", p_saved->event);
        status = OBX_NO_RESOURCES;
        break;
    }
  }
  if (status != OBX_SUCCESS) {
    // A failed send leaves the packet with this function. The challenge and the saved request stay
    // in place.
    GKI_freebuf(p_pkt);
    if (p_cb->wait_auth == OBX_AUTH_WAIT_DIGEST) p_cb->wait_auth = 0;
    return status;
  }
  // The client block may be gone (a send that failed closes it); the handle tells.
  if (obx_cl_get_cb(handle) == p_cb && p_cb->wait_auth != OBX_AUTH_WAIT_DIGEST) {
    // While the server's digest is still awaited, the challenge packet is kept.
    free_pkt(p_cb->p_auth);
    p_cb->p_auth = nullptr;
  }
  return OBX_SUCCESS;
}

// Settles the Connect held in p_saved_msg. A wrong or missing digest leads to a new challenge;
// otherwise the Connect is answered with OK and only then reported to the profile, which receives
// the saved request.
tOBX_STATUS OBX_Password(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                         UINT8 userid_len) {
  OBX_TRACE_API("OBX_Password handle:0x%x", handle);
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  tOBX_SR_CB* p_cb = p_scb != nullptr ? obx_sr_get_cb(p_scb->handle) : nullptr;
  if (p_cb == nullptr || p_scb->p_saved_msg == nullptr) return OBX_NO_RESOURCES;
  trace_secret("password", p_password, password_len);
  BT_HDR* p_req = p_scb->p_saved_msg;
  // Stays true for a server that does not authenticate; then only the client's own challenge, if
  // any, has to be answered.
  bool ok = true;
  if (p_cb->p_auth != nullptr) {
    const auto* p_rec = reinterpret_cast<const tOBX_AUTH_REC*>(p_cb->p_auth + 1);
    const UINT8* p_digest = obx_auth_rsp_digest(p_req);
    ok = p_digest != nullptr && OBX_VerifyResponse(p_rec->nonce, p_password, password_len, p_digest);
    OBX_TRACE_DEBUG("client digest %s", ok ? "matches" : "missing or wrong");
  }
  tOBX_TRIPLET trip[kMaxTriplets];
  const UINT8 num = read_challenge(p_req, trip);
  const tOBX_TRIPLET* p_nonce = find(trip, num, OBX_AUTH_TAG_NONCE);
  const tOBX_TRIPLET* p_opt = find(trip, num, OBX_AUTH_TAG_OPTION);
  // Without a password the client's challenge is left unanswered, and no user id is demanded
  // either.
  const bool answer = p_nonce != nullptr && p_password != nullptr;
  const bool need_userid = answer && p_opt != nullptr && (p_opt->p_array[0] & OBX_AUTH_OPT_USERID);
  if (need_userid && (p_userid == nullptr || userid_len == 0)) return OBX_FAILURE;

  // From here `p_req` is the only reference. obx_unauthorize_rsp frees the packet, so the session
  // must not still point to it.
  p_scb->p_saved_msg = nullptr;
  if (!ok) {
    BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_req);
    if (p_rsp != nullptr) obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_rsp);
    return OBX_SUCCESS;
  }
  BT_HDR* p_pkt = OBX_HdrInit(handle, OBX_MIN_MTU);
  bool built = p_pkt != nullptr;
  if (built && answer) {
    UINT8 digest[OBX_DIGEST_SIZE];
    ObxDigest(digest, p_nonce->p_array, p_password, password_len);
    built = add_response(p_pkt, digest, need_userid, p_userid, userid_len);
  }
  UINT8* p_target = nullptr;
  UINT16 target_len = 0;
  // A server that takes any Target confirms the one the client asked for by returning it as Who.
  if (built && p_cb->target_len == OBX_ANY_TARGET_LEN && OBX_ReadTargetHdr(p_req, &p_target, &target_len, 0))
    built = OBX_AddWhoHdr(p_pkt, p_target, target_len);
  const tOBX_STATUS status = built ? OBX_ConnectRsp(handle, OBX_RSP_OK, p_pkt) : OBX_NO_RESOURCES;
  if (status != OBX_SUCCESS) {
    free_pkt(p_pkt);
    // The Connect goes back to the session, so the profile can call again.
    p_scb->p_saved_msg = p_req;
    return status;
  }
  // The Connect is answered; the profile learns of it now, of a reliable session's information
  // first.
  if (obx_sr_get_scb(handle) == p_scb && p_cb->p_cback != nullptr &&
      (p_scb->sess_st == OBX_SESS_ACTIVE || p_scb->sess_st == OBX_SESS_SUSPENDED)) {
    // The stored session information is completed with the connection id and the transmit MTU,
    // both big-endian: an MTU of 1000 (0x03E8) is stored as 0x03, 0xE8.
    obx_put_be32(&p_scb->sess_info[OBX_SESS_INFO_ID_IDX], p_scb->conn_id);
    p_scb->sess_info[OBX_SESS_INFO_MTU_IDX] = static_cast<UINT8>(p_scb->ll_cb.tx_mtu >> 8);
    p_scb->sess_info[OBX_SESS_INFO_MTU_IDX + 1] = static_cast<UINT8>(p_scb->ll_cb.tx_mtu);
    tOBX_EVT_PARAM sess = {};
    sess.sess.ssn = p_scb->ssn;
    sess.sess.sess_st = p_scb->sess_st;
    bdaddr_copy(sess.sess.peer_addr, p_scb->peer_addr);
    sess.sess.p_sess_info = p_scb->sess_info;
    sess.sess.nssn = p_scb->ssn;
    p_cb->p_cback(handle, OBX_SESSION_REQ_EVT, sess, nullptr);
  }
  // The connection's facts as a Connect without authentication reports them (what the Connect
  // left in the session's parameters is gone by now).
  tOBX_EVT_PARAM conn = {};
  conn.conn.ssn = p_scb->ssn;
  bdaddr_copy(conn.conn.peer_addr, p_scb->peer_addr);
  conn.conn.mtu = p_scb->ll_cb.tx_mtu;
  conn.conn.handle = handle;
  // The session is looked up again because the callback above may have ended it. The request then
  // belongs to the profile's callback, or is freed here when there is nobody to take it.
  if (obx_sr_get_scb(handle) == p_scb && p_cb->p_cback != nullptr) p_cb->p_cback(handle, OBX_CONNECT_REQ_EVT, conn, p_req);
  else GKI_freebuf(p_req);
  return OBX_SUCCESS;
}
