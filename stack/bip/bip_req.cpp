// GET and PUT requests of the imaging operations: the headers a client adds after the Type, and
// how a server reads them back. Everything a peer sends is checked before it is used: handles are
// exactly seven digits, every application parameter has its own size, descriptors are read by the
// bounded reader.
#include <cstring>

#include "stack/bip/bip_int.h"
#include "stack/obex/obx_api.h"

namespace {

// Translates between request records and OBEX packets, in both directions. The two add functions
// write the Type of an operation and then the handle, name, parameters or descriptor it calls for;
// the two read functions find the operation from the Type, fill the same kind of record and return
// an OBEX response code. Nothing is kept between calls. An add that fails may leave earlier
// headers in the packet, so a packet must not be sent after FALSE. bip_partial_span stands apart
// and works out which part of a file a partial request gets.
constexpr UINT8 kBadRequest = OBX_RSP_BAD_REQUEST;
constexpr UINT8 kOk = OBX_RSP_OK;
constexpr UINT16 kDescRoom = 600;  // the largest descriptor we send

// Writes the low n bytes with the most significant first: 0x0102 with n = 2 becomes 01 02. Higher
// bits are dropped.
void PutBe(UINT8* p, UINT32 v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<UINT8>(v);
}

// The inverse of PutBe. The caller vouches that n bytes can be read, and n above 4 would push the
// first bytes out of the result.
UINT32 GetBe(const UINT8* p, int n) {
  UINT32 v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Builds a descriptor into a scratch room and adds it as the Img-Descriptor header.
template <typename F>
bool AddDescriptor(BT_HDR* p_pkt, F build) {
  UINT8 room[kDescRoom];
  tXML_BUF buf = {room, room + sizeof(room), FALSE};
  // A result other than BIP_BLD_DONE means the text is not whole, so no header is added and a cut
  // descriptor is not sent.
  if (build(&buf) != BIP_BLD_DONE) {
    BIP_TRACE_ERROR("Bad XML object");
    return false;
  }
  // The length is how far the builder moved p_cur. A builder that writes nothing therefore gives a
  // header of length 0, which is how an image request without a descriptor goes out.
  return OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, room, static_cast<UINT16>(buf.p_cur - room)) != FALSE;
}

// Success is read from the packet itself: when its length has not grown, no header was added.
bool AddHandle(BT_HDR* p_pkt, const char* p_handle) {
  const UINT16 before = p_pkt->len;
  bip_add_img_handle_hdr(p_pkt, p_handle);
  return p_pkt->len != before;
}

// Makes a terminated copy first, so a name that fills its array is not read past the end. The cap
// must not exceed BIP_ATTACH_NAME_SIZE, the size of the local room.
bool AddName(BT_HDR* p_pkt, const char* p_name, size_t cap) {
  char name[BIP_ATTACH_NAME_SIZE];
  const size_t n = strnlen(p_name, cap - 1);
  std::memcpy(name, p_name, n);
  name[n] = 0;
  return OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(name)) != FALSE;
}

// The Img-Handle header: exactly seven digits (a terminator may follow). FALSE when absent or not so.
bool ReadHandle(BT_HDR* p_pkt, char* p_handle) {
  UINT16 units[16];
  // Goes in as the room in units and comes back as the number read.
  UINT16 n = 16;
  if (!OBX_ReadUnicodeHdr(p_pkt, OBX_HI_IMG_HANDLE, units, &n)) return false;
  char text[16];
  size_t len = 0;
  for (; len < n && units[len] != 0; ++len) {
    // Must be tested before the cast: 0x0131 cut to eight bits would be 0x31 and pass as the digit
    // 1.
    if (units[len] > 0x7F) return false;
    text[len] = static_cast<char>(units[len]);
  }
  // BIP_HANDLE_SIZE counts the terminator, so the text itself has to be one shorter.
  if (!bip_valid_img_handle(text, len) || len != BIP_HANDLE_SIZE - 1) return false;
  std::memcpy(p_handle, text, len);
  p_handle[len] = 0;
  return true;
}

// The application parameters: every item must have its tag's size; FALSE when one does not, or
// when the items do not fill the header exactly.
struct Params {
  // The pointers lead into the packet, so they are good only while it lives. In front of each
  // value lie its tag at [-2] and its length at [-1].
  UINT8* p_value[16] = {};
  UINT8 count = 0;
  // Returns the first item with the tag, so a repeated one is ignored, and null when there is
  // none.
  const UINT8* Find(UINT8 tag) const {
    for (UINT8 i = 0; i < count; ++i) {
      if (p_value[i][-2] == tag) return p_value[i];
    }
    return nullptr;
  }
};

bool ReadParams(BT_HDR* p_pkt, Params* p_params) {
  const UINT16 size = OBX_ReadHdrLen(p_pkt, OBX_HI_APP_PARMS);
  // A missing header is accepted with a count of 0; the callers then decide which parameters they
  // insist on.
  if (size == 0xFFFF) return true;  // none
  p_params->count = bip_read_app_params(p_pkt, "0123456789abcdef", p_params->p_value);
  // Adds up what the accepted items take. Two items of 2 bytes and one of 1 byte give 3 + 4 + 4 +
  // 3 = 14, which must equal the header size; an item that was left out makes the sum fall short.
  UINT32 used = 3;  // the header's id and length
  for (UINT8 i = 0; i < p_params->count; ++i) used += 2 + p_params->p_value[i][-1];
  if (used != size) {
    BIP_TRACE_WARNING("imaging application parameters refused");
    return false;
  }
  return true;
}

// Reads the Img-Descriptor header with the bounded reader into p_obj; FALSE when it is malformed
// or not of the expected kind. An absent header leaves p_obj->kind 0.
bool ReadDescriptor(BT_HDR* p_pkt, UINT8 kind, tBIP_XML_OBJ* p_obj) {
  // Cleared before the first return, so that an absent header can be told from a parsed one by
  // kind 0.
  std::memset(p_obj, 0, sizeof(*p_obj));
  UINT8* p_data = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, &p_data, &len, 0)) return true;
  // An empty descriptor counts as an absent one.
  if (len == 0) return true;
  tBIP_XP_STATE st;  // larger than a GKI buffer of the common pools
  bip_xp_init(&st, p_obj, 1);
  const UINT8 result = bip_xp_parse(&st, p_data, len);
  // The verdict is taken before bip_xml_free works on the object.
  const bool ok = result == BIP_XP_DONE && p_obj->kind == kind;
  bip_xml_free(p_obj);
  return ok;
}

// Compares the Type with the table entries of one direction and gives 0 when it is missing or
// unknown.
UINT8 OpOfType(BT_HDR* p_pkt, bool put) {
  UINT8* p_type = nullptr;
  UINT16 len = 0;
  if (!OBX_ReadTypeHdr(p_pkt, &p_type, &len)) return 0;
  // One trailing zero is not counted, so a Type matches with or without its terminator.
  if (len > 0 && p_type[len - 1] == 0) --len;
  for (int b_op = put ? BIP_OP_PUT_IMAGE : BIP_OP_GET_CAPS; b_op <= (put ? BIP_OP_START_ARCHIVE : BIP_OP_GET_STATUS);
       ++b_op) {
    const tBIP_OP_INFO* p_op = bip_op_info(static_cast<UINT8>(b_op));
    // Delete is left out of the search because bip_read_put_req derives it from the headers of a
    // put-image request.
    if (p_op != nullptr && b_op != BIP_OP_DELETE_IMAGE && std::strlen(p_op->p_type) == len &&
        std::memcmp(p_op->p_type, p_type, len) == 0) {
      return static_cast<UINT8>(b_op);
    }
  }
  return 0;
}

bool ReadName(BT_HDR* p_pkt, char* p_name, size_t cap) {
  // A 16-bit unit takes up to three bytes in UTF-8, hence the factor. The limit that counts is
  // cap, checked below.
  UINT8 name[BIP_ATTACH_NAME_SIZE * 3];
  UINT16 len = sizeof(name);
  if (!OBX_ReadUtf8NameHdr(p_pkt, name, &len)) return false;
  const size_t n = strnlen(reinterpret_cast<char*>(name), len);
  // An empty name, or one that would leave no place for the terminator, is refused and not cut.
  if (n == 0 || n >= cap) return false;
  std::memcpy(p_name, name, n);
  p_name[n] = 0;
  return true;
}

}  // namespace

BOOLEAN bip_add_get_hdrs(BT_HDR* p_pkt, UINT8 b_op, const tBIP_GET_REQ* p_req) {
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  // The upper bound keeps a PUT operation from going out as a GET.
  if (p_pkt == nullptr || p_req == nullptr || p_op == nullptr || b_op > BIP_OP_GET_STATUS) return FALSE;
  BIP_TRACE_API("bip_ca_get op:x%x", b_op);
  if (!OBX_AddTypeHdr(p_pkt, p_op->p_type)) return FALSE;
  switch (b_op) {
    case BIP_OP_GET_LIST: {
      UINT8 nb[2], start[2], latest[1] = {p_req->latest_captured};
      PutBe(nb, p_req->nb_returned_handles, 2);
      PutBe(start, p_req->list_start_offset, 2);
      const tOBX_TRIPLET items[] = {{BIP_AP_NB_RETURNED_HANDLES, 2, nb},
                                    {BIP_AP_LIST_START_OFFSET, 2, start},
                                    {BIP_AP_LATEST_CAPTURED, 1, latest}};
      if (!OBX_AddAppParamHdr(p_pkt, items, 3)) return FALSE;
      return AddDescriptor(p_pkt, [&](tXML_BUF* b) { return bip_bld_handles_desc(&p_req->filter, b); });
    }
    case BIP_OP_GET_PROPS:
    case BIP_OP_GET_THUMB:
      return AddHandle(p_pkt, p_req->img_handle);
    case BIP_OP_GET_IMAGE:
      if (!AddHandle(p_pkt, p_req->img_handle)) return FALSE;
      return AddDescriptor(p_pkt, [&](tXML_BUF* b) {
        // Without a wanted descriptor the builder writes nothing and reports success, and
        // AddDescriptor then adds an empty header.
        return p_req->has_image_desc ? bip_bld_image_desc(&p_req->image_desc, BIP_FMT_OPT_GET_IMAGE, b)
                                     : BIP_BLD_DONE;
      });
    case BIP_OP_GET_ATTACH:
      return AddHandle(p_pkt, p_req->img_handle) && AddName(p_pkt, p_req->name, sizeof(p_req->name));
    case BIP_OP_GET_PARTIAL: {
      UINT8 length[4], offset[4];
      PutBe(length, p_req->partial_length, 4);
      PutBe(offset, p_req->partial_offset, 4);
      const tOBX_TRIPLET items[] = {{BIP_AP_PARTIAL_LENGTH, 4, length}, {BIP_AP_PARTIAL_OFFSET, 4, offset}};
      // A partial request names the file by its name alone and carries no image handle.
      return AddName(p_pkt, p_req->name, sizeof(p_req->name)) && OBX_AddAppParamHdr(p_pkt, items, 2);
    }
    case BIP_OP_GET_MONITOR: {
      UINT8 store[1] = {p_req->store_flag};
      const tOBX_TRIPLET items[] = {{BIP_AP_STORE_FLAG, 1, store}};
      return OBX_AddAppParamHdr(p_pkt, items, 1);
    }
    default:
      // The remaining operations need no more than their Type.
      return TRUE;
  }
}

BOOLEAN bip_add_put_hdrs(BT_HDR* p_pkt, UINT8 b_op, const tBIP_PUT_REQ* p_req) {
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  if (p_pkt == nullptr || p_req == nullptr || p_op == nullptr || b_op < BIP_OP_PUT_IMAGE) return FALSE;
  BIP_TRACE_API("bip_ca_put op:x%x", b_op);
  if (!OBX_AddTypeHdr(p_pkt, p_op->p_type)) return FALSE;
  switch (b_op) {
    case BIP_OP_PUT_IMAGE:
      return AddName(p_pkt, p_req->name, sizeof(p_req->name)) &&
             AddDescriptor(p_pkt, [&](tXML_BUF* b) {
               return bip_bld_image_desc(&p_req->image_desc, BIP_FMT_OPT_PUT_IMAGE, b);
             });
    case BIP_OP_PUT_THUMB:
    case BIP_OP_DELETE_IMAGE:
      return AddHandle(p_pkt, p_req->img_handle);
    case BIP_OP_PUT_ATTACH:
      return AddHandle(p_pkt, p_req->img_handle) &&
             AddDescriptor(p_pkt, [&](tXML_BUF* b) { return bip_bld_attach_desc(&p_req->attach, b); });
    case BIP_OP_REMOTE_DISPLAY: {
      // The range is checked again here, so the header stays within 1 to 4 whichever way the
      // record was filled.
      if (p_req->display < 1 || p_req->display > 4) return FALSE;
      BIP_TRACE_DEBUG("BIP_OP_REMOTE_DISP param:%d", p_req->display);
      UINT8 display[1] = {p_req->display};
      const tOBX_TRIPLET items[] = {{BIP_AP_REMOTE_DISPLAY, 1, display}};
      return AddHandle(p_pkt, p_req->img_handle) && OBX_AddAppParamHdr(p_pkt, items, 1);
    }
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      UINT8 id[BIP_SERVICE_ID_LEN];
      std::memcpy(id, p_req->service_id, sizeof(id));
      const tOBX_TRIPLET items[] = {{BIP_AP_SERVICE_ID, BIP_SERVICE_ID_LEN, id}};
      return OBX_AddAppParamHdr(p_pkt, items, 1);
    }
    default:
      return TRUE;
  }
}

UINT8 bip_read_get_req(BT_HDR* p_pkt, UINT8* p_b_op, tBIP_GET_REQ* p_req) {
  if (p_pkt == nullptr || p_b_op == nullptr || p_req == nullptr) return kBadRequest;
  // Zeroing gives optional items that are absent the value 0; the list count below is the
  // exception.
  std::memset(p_req, 0, sizeof(*p_req));
  *p_b_op = OpOfType(p_pkt, false);
  if (*p_b_op == 0) return kBadRequest;
  Params params;
  if (!ReadParams(p_pkt, &params)) return kBadRequest;
  tBIP_XML_OBJ desc;
  switch (*p_b_op) {
    case BIP_OP_GET_LIST: {
      const UINT8* p = params.Find(BIP_AP_NB_RETURNED_HANDLES);
      // A request without a count gets 0xFFFF, the largest value the field can hold, and not 0.
      p_req->nb_returned_handles = p != nullptr ? static_cast<UINT16>(GetBe(p, 2)) : 0xFFFF;
      if ((p = params.Find(BIP_AP_LIST_START_OFFSET)) != nullptr) p_req->list_start_offset = static_cast<UINT16>(GetBe(p, 2));
      if ((p = params.Find(BIP_AP_LATEST_CAPTURED)) != nullptr) p_req->latest_captured = *p;
      if (!ReadDescriptor(p_pkt, BIP_XML_HANDLES_DESC, &desc)) return kBadRequest;
      if (desc.kind == BIP_XML_HANDLES_DESC) p_req->filter = desc.filter;
      return kOk;
    }
    case BIP_OP_GET_PROPS:
    case BIP_OP_GET_THUMB:
      return ReadHandle(p_pkt, p_req->img_handle) ? kOk : kBadRequest;
    case BIP_OP_GET_IMAGE:
      if (!ReadHandle(p_pkt, p_req->img_handle)) return kBadRequest;
      if (!ReadDescriptor(p_pkt, BIP_XML_IMAGE_DESC, &desc)) return kBadRequest;
      // An absent or empty descriptor leaves kind 0: the request is still good and has_image_desc
      // is false. This is the other end of the empty header a client sends.
      p_req->has_image_desc = desc.kind == BIP_XML_IMAGE_DESC;
      p_req->image_desc = desc.image_desc;
      return kOk;
    case BIP_OP_GET_ATTACH:
      return ReadHandle(p_pkt, p_req->img_handle) && ReadName(p_pkt, p_req->name, sizeof(p_req->name)) ? kOk
                                                                                                       : kBadRequest;
    case BIP_OP_GET_PARTIAL: {
      const UINT8* p_len = params.Find(BIP_AP_PARTIAL_LENGTH);
      const UINT8* p_off = params.Find(BIP_AP_PARTIAL_OFFSET);
      // All three are required, since there is no default for the part or for the file it comes
      // from.
      if (p_len == nullptr || p_off == nullptr || !ReadName(p_pkt, p_req->name, sizeof(p_req->name))) {
        return kBadRequest;
      }
      p_req->partial_length = GetBe(p_len, 4);
      p_req->partial_offset = GetBe(p_off, 4);
      return kOk;
    }
    case BIP_OP_GET_MONITOR: {
      const UINT8* p = params.Find(BIP_AP_STORE_FLAG);
      if (p == nullptr) return kBadRequest;
      p_req->store_flag = *p;
      return kOk;
    }
    default:
      return kOk;
  }
}

UINT8 bip_read_put_req(BT_HDR* p_pkt, UINT8* p_b_op, tBIP_PUT_REQ* p_req) {
  if (p_pkt == nullptr || p_b_op == nullptr || p_req == nullptr) return kBadRequest;
  std::memset(p_req, 0, sizeof(*p_req));
  *p_b_op = OpOfType(p_pkt, true);
  if (*p_b_op == 0) return kBadRequest;
  Params params;
  if (!ReadParams(p_pkt, &params)) return kBadRequest;
  tBIP_XML_OBJ desc;
  // A put-image Type with an image handle but neither body nor descriptor is a delete. This has to
  // be settled before the switch, where the put-image case would refuse it for lack of a
  // descriptor.
  if (*p_b_op == BIP_OP_PUT_IMAGE && OBX_CheckHdr(p_pkt, OBX_HI_BODY) == nullptr &&
      OBX_CheckHdr(p_pkt, OBX_HI_BODY_END) == nullptr && OBX_CheckHdr(p_pkt, OBX_HI_IMG_HANDLE) != nullptr &&
      OBX_CheckHdr(p_pkt, BIP_HI_IMG_DESCR) == nullptr) {
    *p_b_op = BIP_OP_DELETE_IMAGE;
  }
  switch (*p_b_op) {
    case BIP_OP_PUT_IMAGE:
      if (!ReadName(p_pkt, p_req->name, sizeof(p_req->name))) return kBadRequest;
      // ReadDescriptor also succeeds without a header, so the kind is tested as well: here, unlike
      // in a GET, the descriptor is mandatory.
      if (!ReadDescriptor(p_pkt, BIP_XML_IMAGE_DESC, &desc) || desc.kind != BIP_XML_IMAGE_DESC) return kBadRequest;
      p_req->image_desc = desc.image_desc;
      return kOk;
    case BIP_OP_PUT_THUMB:
    case BIP_OP_DELETE_IMAGE:
      return ReadHandle(p_pkt, p_req->img_handle) ? kOk : kBadRequest;
    case BIP_OP_PUT_ATTACH:
      if (!ReadHandle(p_pkt, p_req->img_handle)) return kBadRequest;
      if (!ReadDescriptor(p_pkt, BIP_XML_ATTACH_DESC, &desc) || desc.kind != BIP_XML_ATTACH_DESC) return kBadRequest;
      p_req->attach = desc.attach_desc;
      return kOk;
    case BIP_OP_REMOTE_DISPLAY: {
      const UINT8* p = params.Find(BIP_AP_REMOTE_DISPLAY);
      if (p == nullptr || *p < 1 || *p > 4) return kBadRequest;
      p_req->display = *p;
      // Display 1 (select) names an image; the others page through.
      if (OBX_CheckHdr(p_pkt, OBX_HI_IMG_HANDLE) != nullptr && !ReadHandle(p_pkt, p_req->img_handle)) return kBadRequest;
      return kOk;
    }
    case BIP_OP_START_PRINT:
    case BIP_OP_START_ARCHIVE: {
      const UINT8* p = params.Find(BIP_AP_SERVICE_ID);
      if (p == nullptr) return kBadRequest;
      std::memcpy(p_req->service_id, p, BIP_SERVICE_ID_LEN);
      return kOk;
    }
    default:
      return kOk;
  }
}

// Works out how many bytes a partial request gets and whether they reach the end of the file.
void bip_partial_span(INT32 file_size, UINT32 offset, UINT32 requested, UINT32* p_len, UINT8* p_end_flag) {
  if (p_len == nullptr || p_end_flag == nullptr) return;
  // A negative size means the length is not known, so the request is taken at its word and the end
  // is not claimed.
  if (file_size < 0) {
    *p_len = requested;
    *p_end_flag = 0;
    return;
  }
  const UINT32 size = static_cast<UINT32>(file_size);
  if (offset >= size) {
    // Nothing is left to send: a Length of what would never come would hold the client up.
    *p_len = 0;
    *p_end_flag = 1;
    return;
  }
  // With size 1000 and offset 900, rest is 100: a request for 200 gives length 100 and end flag 1,
  // one for 50 gives 50 and 0. A request for exactly 100 also sets the flag.
  const UINT32 rest = size - offset;
  *p_len = rest < requested ? rest : requested;
  *p_end_flag = rest <= requested ? 1 : 0;
}
