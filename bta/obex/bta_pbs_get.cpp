// The phone book access server's get requests: pull phone book, pull vCard listing and pull vCard
// entry, their application parameters, the phone book information, and the streaming of the
// objects the store produces.
//
// A peer's name reaches a path only in the forms the profile defines: the phone books
// "[SIM1/]telecom/<pb|ich|och|mch|cch|spd|fav>.vcf" below the root, listing folders made of the
// folder names a client may change into, and entries "<n>.vcf" or "X-BT-UID:<hex digits>"
// (the store maps a UID to its file; an unknown UID is Not Found). Any other name is Bad Request.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_pbs_int.h"
#include "bta/sys/bta_utils.h"
#include "xml/xml_api.h"

namespace {

// The one control block that carries a pull from request to last packet. A first Get stores path,
// parameters and operation here and asks for access; a grant leads to the phone book information,
// then to opening the object or fetching listing entries. Each store answer comes back through a
// call-in that fills or sends cb.p_pkt, and later Gets resume from the state kept here. obx_oper
// tells which pull is running, and cout_active that the store still owes an answer.
tBTA_PBS_CB& cb = bta_pbs_cb;

// Request parameters.
constexpr UINT8 kTagOrder = 0x01, kTagSearchValue = 0x02, kTagSearchAttr = 0x03, kTagMaxListCount = 0x04,
                kTagListStartOffset = 0x05, kTagFilter = 0x06, kTagFormat = 0x07, kTagSelector = 0x0C,
                kTagSelectorOp = 0x0E, kTagResetNmc = 0x0F;
// Response parameters.
constexpr UINT8 kTagPbSize = 0x08, kTagNewMissed = 0x09, kTagPrimary = 0x0A, kTagSecondary = 0x0B,
                kTagDbId = 0x0D;

// Bits 0 to 28, used when a version 1.0 client sends no filter or a filter of 0.
constexpr UINT64 kFilterPbap10 = 0x1FFFFFFF;
constexpr UINT64 kFilterPbap10Clear = 0xE0000000ull;  // bits 29 to 31
constexpr UINT64 kFilterVersionOnly = 0x01;
constexpr UINT16 kMaxUidDigits = 32;

const char* const kTypeListing = "x-bt/vcard-listing";
const char* const kTypePhonebook = "x-bt/phonebook";
const char* const kTypeEntry = "x-bt/vcard";
const char* const kUidPrefix = "X-BT-UID:";
const char* const kListEnd = "</vCard-listing>";

const char* const kBooks[] = {"pb", "ich", "och", "mch", "cch", "spd", "fav"};  // object types 1 to 7
const char* const kFolders[] = {"pb", "telecom", "ich", "och", "mch", "cch", "spd", "fav", "SIM1"};

// On success the packet belongs to OBX. On failure it is freed here, so callers must not touch
// p_pkt after this call either way.
void get_rsp(UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_GetRsp(cb.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Ends the operation (when one is set) and answers the get.
void fail(UINT8 code) {
  bta_pbs_end_operation(BTA_PBS_FAIL);
  get_rsp(code);
}

// The header may or may not count a closing NUL, so both lengths match. The length test also keeps
// "x-bt/vcard" (10 bytes) from matching "x-bt/vcard-listing" (18 bytes), which begins with the
// same text.
bool type_is(const UINT8* p_type, UINT16 len, const char* p_want) {
  const size_t want = std::strlen(p_want);
  return p_type != nullptr && len >= want && std::memcmp(p_type, p_want, want) == 0 &&
         (len == want || (len == want + 1 && p_type[want] == '\0'));
}

// The object type of a phone book name "[SIM1/]telecom/<book>.vcf", 0 for any other name.
UINT8 phonebook_type(const char* p_name) {
  if (std::strncmp(p_name, "SIM1/", 5) == 0) p_name += 5;
  if (std::strncmp(p_name, "telecom/", 8) != 0) return 0;
  p_name += 8;
  for (UINT8 i = 0; i < 7; ++i) {
    const size_t n = std::strlen(kBooks[i]);
    // The rest after the book name must be exactly ".vcf". "SIM1/telecom/mch.vcf" is stripped to
    // "mch.vcf", matches at index 3 and gives type 4, while "pb.vcf/x" gives 0.
    if (std::strncmp(p_name, kBooks[i], n) == 0 && std::strcmp(p_name + n, ".vcf") == 0)
      return static_cast<UINT8>(i + 1);
  }
  return 0;
}

// A listing folder: one to three folder names separated by '/'.
bool listing_name_ok(const char* p_name) {
  int parts = 0;
  const char* p = p_name;
  while (*p != '\0') {
    const char* p_end = std::strchr(p, '/');
    const size_t n = p_end != nullptr ? static_cast<size_t>(p_end - p) : std::strlen(p);
    bool known = false;
    // Comparing the length as well as the characters rejects both "pbx" and "p". An empty part, as
    // in "telecom//pb", has length 0 and matches no folder either.
    for (const char* f : kFolders) known = known || (std::strlen(f) == n && std::strncmp(f, p, n) == 0);
    if (!known || ++parts > 3) return false;
    p += n;
    if (*p == '/') {
      ++p;
      // A trailing '/' is refused, so "telecom/" fails although "telecom" passes.
      if (*p == '\0') return false;
    }
  }
  return parts > 0;
}

// "<digits>.vcf", as the store names its one-card files.
bool entry_file_ok(const char* p_name) {
  const char* p = p_name;
  while (*p >= '0' && *p <= '9') ++p;
  // At least one digit is required, so ".vcf" alone fails. With nothing but digits before the
  // suffix, the name can hold no separator or ".." and stays inside the folder it is joined to.
  return p > p_name && std::strcmp(p, ".vcf") == 0 && bta_fs_name_ok(p_name, static_cast<UINT16>(std::strlen(p_name)));
}

// Accepts 1 to 32 hex digits in either case; pull_start relies on this check before it hands a UID
// to the store.
bool uid_ok(const char* p_uid) {
  const size_t n = std::strlen(p_uid);
  if (n == 0 || n > kMaxUidDigits) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p_uid[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "a + sep + b" with every '/' made the separator; FALSE when longer than a path may be.
bool join(char* p_out, const char* p_a, const char* p_b) {
  const int n = std::snprintf(p_out, BTA_FS_MAX_PATH + 1, "%s%c%s", p_a, BTA_FS_PATH_SEPARATOR, p_b);
  if (n < 0 || n > BTA_FS_MAX_PATH) return false;
  for (char* p = p_out; *p != '\0'; ++p)
    if (*p == '/') *p = BTA_FS_PATH_SEPARATOR;
  return true;
}

// The request's parameter `tag` of exactly `len` bytes; FALSE for a malformed header or length.
bool param(BT_HDR* p_pkt, UINT8 tag, UINT8 len, UINT64* p_value, bool* p_found = nullptr) {
  UINT64 v = 0;
  const UINT8 r = bta_pbs_read_param(p_pkt, tag, len, &v);
  if (r == 2) return false;
  if (p_found != nullptr) *p_found = r == 1;
  if (r == 1) *p_value = v;
  return true;
}

// Reads the pull parameters (phone book or entry). FALSE for a malformed one.
bool read_pull_params(BT_HDR* p_pkt, tBTA_PBS_OPER oper) {
  tBTA_PBS_PULLPB_APP_PARAMS& pp = cb.pullpb;
  // Clears what the last pull left, so parameters that are not read below stay 0.
  pp = tBTA_PBS_PULLPB_APP_PARAMS{};
  UINT64 filter = 0, format = 0, max = BTA_PBS_MAX_LIST_COUNT_NONE, offset = 0, reset = 0, sel = 0, op = 0;
  if (!param(p_pkt, kTagFilter, 8, &filter) || !param(p_pkt, kTagFormat, 1, &format)) return false;
  if (cb.peer_features == BTA_PBS_PEER_FEAT_DEFAULT) {
    // A client of version 1.0 knows no properties above bit 28. A filter of only those asks for
    // the mandatory properties, not for all of them (0): VERSION's bit keeps it non-zero.
    filter = filter == 0 ? kFilterPbap10 : filter & ~kFilterPbap10Clear;
    if (filter == 0) filter = kFilterVersionOnly;
  }
  pp.filter = filter;
  pp.format = static_cast<UINT8>(format);
  pp.max_count = BTA_PBS_MAX_LIST_COUNT_NONE;
  // For a single card only filter and format are read; the count stays at "no limit" and the other
  // fields at 0.
  if (oper != BTA_PBS_OPER_PULL_PB) return true;
  if (!param(p_pkt, kTagMaxListCount, 2, &max) || !param(p_pkt, kTagListStartOffset, 2, &offset) ||
      !param(p_pkt, kTagResetNmc, 1, &reset) || !param(p_pkt, kTagSelector, 8, &sel) ||
      !param(p_pkt, kTagSelectorOp, 1, &op))
    return false;
  pp.max_count = static_cast<UINT16>(max);
  pp.start_offset = static_cast<UINT16>(offset);
  pp.reset_nmc = reset == 1;
  // Without the feature on both sides the selector stays 0, even if the client sent one.
  if (bta_pbs_both_have(BTA_PBS_FEAT_SELECTING)) {
    pp.selector = sel;
    pp.selector_op = static_cast<UINT8>(op);
  }
  return true;
}

bool read_list_params(BT_HDR* p_pkt) {
  tBTA_PBS_VCARDLIST_APP_PARAMS& vp = cb.vlist;
  vp = tBTA_PBS_VCARDLIST_APP_PARAMS{};
  UINT64 max = BTA_PBS_MAX_LIST_COUNT_NONE, offset = 0, order = 0, attr = 0, reset = 0, sel = 0, op = 0;
  if (!param(p_pkt, kTagMaxListCount, 2, &max) || !param(p_pkt, kTagListStartOffset, 2, &offset) ||
      !param(p_pkt, kTagOrder, 1, &order) || !param(p_pkt, kTagSearchAttr, 1, &attr) ||
      !param(p_pkt, kTagResetNmc, 1, &reset) || !param(p_pkt, kTagSelector, 8, &sel) ||
      !param(p_pkt, kTagSelectorOp, 1, &op))
    return false;
  UINT8* p_hdr = nullptr;
  UINT16 hdr_len = 0;
  const UINT8* p_value = nullptr;
  // The search value has no fixed length, so it can't go through param(). The byte before the
  // value holds its length, which is cut to the size of search_value before the copy.
  if (OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_hdr, &hdr_len, 0) &&
      bta_pbs_find_param(p_hdr, hdr_len, kTagSearchValue, 0, nullptr, &p_value) == 1) {
    UINT8 n = p_value[-1];
    if (n > BTA_PBS_MAX_SEARCH_LEN) n = BTA_PBS_MAX_SEARCH_LEN;
    std::memcpy(vp.search_value, p_value, n);
    vp.search_len = n;
    // A value that ends in a NUL is a text; the NUL is not part of what is searched.
    while (vp.search_len > 0 && vp.search_value[vp.search_len - 1] == '\0') --vp.search_len;
  }
  vp.max_count = static_cast<UINT16>(max);
  vp.start_offset = static_cast<UINT16>(offset);
  vp.order = static_cast<UINT8>(order);
  vp.search_attrib = static_cast<UINT8>(attr);
  vp.reset_nmc = static_cast<UINT8>(reset);
  vp.selector = sel;
  vp.selector_op = static_cast<UINT8>(op);
  return true;
}

// Only the last part of the name counts: "SIM1/telecom/och" matches kBooks[2] and gives 3, while
// "telecom" matches nothing and gives 1. The loop starts at 1 because "pb" is the default anyway.
UINT8 type_of_listing(const char* p_name) {
  // The folder's own name decides: "ich" 2 ... "cch" 5, "spd" 6, "fav" 7, anything else 1.
  const char* p_last = std::strrchr(p_name, '/');
  p_last = p_last != nullptr ? p_last + 1 : p_name;
  for (UINT8 i = 1; i < 7; ++i)
    if (std::strcmp(p_last, kBooks[i]) == 0) return static_cast<UINT8>(i + 1);
  return BTA_PBS_OBJ_PB;
}

UINT8 type_of_folder(const char* p_folder) {
  static const char* const kKeys[] = {"ich", "och", "mch", "cch", "spd", "fav"};
  for (UINT8 i = 0; i < 6; ++i)
    if (std::strstr(p_folder, kKeys[i]) != nullptr) return static_cast<UINT8>(i + 2);
  return BTA_PBS_OBJ_PB;
}

// The one rule for when new missed calls matter. info_bits asks the store by it, add_params
// reports by it and the reset in bta_pbs_ci_pbinfo_act depends on it, so the three stay in step.
bool wants_new_missed() {
  return cb.obj_type == BTA_PBS_OBJ_MCH ||
         (cb.obj_type == BTA_PBS_OBJ_CCH && bta_pbs_both_have(BTA_PBS_FEAT_ENH_MISSED));
}

// The application parameters of a first response.
void add_params(BT_HDR* p_pkt, bool entry, bool with_size, UINT16 size) {
  tOBX_TRIPLET t[5];
  UINT8 n = 0;
  // The size goes out high byte first: 300 cards become 0x01 0x2C.
  UINT8 size_be[2] = {static_cast<UINT8>(size >> 8), static_cast<UINT8>(size)};
  if (!entry) {
    if (with_size) t[n++] = {kTagPbSize, 2, size_be};
    if (wants_new_missed()) t[n++] = {kTagNewMissed, 1, &cb.new_missed_calls};
    if (bta_pbs_both_have(BTA_PBS_FEAT_FOLDER_VER)) {
      t[n++] = {kTagPrimary, BTA_PBS_VERSION_LEN, cb.primary};
      if (cb.obj_type == BTA_PBS_OBJ_PB || cb.obj_type == BTA_PBS_OBJ_SPD || cb.obj_type == BTA_PBS_OBJ_FAV)
        t[n++] = {kTagSecondary, BTA_PBS_VERSION_LEN, cb.secondary};
    }
  }
  if (bta_pbs_both_have(BTA_PBS_FEAT_DB_ID)) t[n++] = {kTagDbId, BTA_PBS_VERSION_LEN, cb.db_id};
  if (n > 0) OBX_AddAppParamHdr(p_pkt, t, n);
}

// A response packet; with `body` its body area opened, `reserve` bytes kept back at its end.
bool open_packet(bool body, UINT16 reserve) {
  // A packet already in cb.p_pkt is kept, so the first response can collect its parameter header
  // before its body is opened.
  if (cb.p_pkt == nullptr) cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (cb.p_pkt == nullptr) return false;
  cb.offset = 0;
  cb.bytes = 0;
  if (!body) return true;
  UINT16 room = cb.peer_mtu;
  cb.p_start = OBX_AddBodyStart(cb.p_pkt, &room);
  // `room` comes back as the space left for the body. If the reserve would use it up, the packet
  // is dropped and the caller fails the request. With 1000 bytes left and the 16 bytes of kListEnd
  // reserved, cb.bytes becomes 984.
  if (cb.p_start == nullptr || room <= reserve) {
    bta_pbs_free(&cb.p_pkt);
    return false;
  }
  cb.bytes = static_cast<UINT16>(room - reserve);
  return true;
}

// Moves the packet out of the control block. Callers do this before bta_pbs_end_operation, so that
// ending the operation finds no packet there and the response can still be sent.
BT_HDR* take_packet() {
  BT_HDR* p = cb.p_pkt;
  cb.p_pkt = nullptr;
  return p;
}

// ----- Pulls ---------------------------------------------------------------------------------------

void read_next() {
  if (!open_packet(true, 0)) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  // Set before the call, because the store may answer from inside it. The store writes straight
  // into the body area, so cb.p_pkt has to stay in place until bta_pbs_ci_read_act takes it.
  cb.cout_active = TRUE;
  bta_pbs_co_read(cb.fd, cb.obx_oper, cb.p_start, cb.bytes);
}

void pull_start(BT_HDR* p_pkt, tBTA_PBS_OPER oper, const char* p_name, bool has_name) {
  if (!read_pull_params(p_pkt, oper)) {
    get_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  // The path stays in a local buffer until every check has passed. A refusal frees it and leaves
  // cb.p_path and cb.obx_oper untouched, so there is no operation to end.
  char* p_path = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (p_path == nullptr) {
    get_rsp(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  UINT8 rsp = 0;
  if (oper == BTA_PBS_OPER_PULL_PB) {
    const UINT8 type = has_name ? phonebook_type(p_name) : 0;
    APPL_TRACE_EVENT("PBS File Get: Name [%s], operation %d", p_name, oper);
    if (type == 0) rsp = OBX_RSP_BAD_REQUEST;
    else if (!join(p_path, cb.p_rootpath, p_name)) rsp = OBX_RSP_SERVICE_UNAVL;
    else cb.obj_type = type;
    if (rsp == 0) APPL_TRACE_EVENT("PBS PULL PB : Name [%s]", p_path);
  } else {
    if (!has_name) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else if (std::strncmp(p_name, kUidPrefix, std::strlen(kUidPrefix)) == 0) {
      const char* p_uid = p_name + std::strlen(kUidPrefix);
      APPL_TRACE_EVENT("X-BT-UID:%s", p_uid);
      // The UID is checked before the store sees it, and the store's file name is checked like a
      // client's. A malformed UID is Bad Request; an unknown one, or an unusable file name, is Not
      // Found.
      const char* p_file = uid_ok(p_uid) ? bta_pbs_co_uid_to_file(p_uid) : nullptr;
      char folder[BTA_FS_MAX_PATH + 1];
      if (!uid_ok(p_uid)) rsp = OBX_RSP_BAD_REQUEST;
      else if (p_file == nullptr || !entry_file_ok(p_file)) rsp = OBX_RSP_NOT_FOUND;
      else if (!join(folder, cb.p_rootpath, "telecom\\pb") || !join(p_path, folder, p_file))
        rsp = OBX_RSP_SERVICE_UNAVL;
    } else if (!entry_file_ok(p_name)) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else if (!join(p_path, cb.p_workdir, p_name)) {
      rsp = OBX_RSP_SERVICE_UNAVL;
    }
    if (rsp == 0) APPL_TRACE_EVENT("PBS PULL VCARD ENTRY: Name [%s]", p_path);
  }
  if (rsp != 0) {
    GKI_freebuf(p_path);
    get_rsp(rsp);
    return;
  }
  // From here the control block holds the path and the operation counts as running. The pull goes
  // on in bta_pbs_get_access once the application has answered.
  cb.p_path = p_path;
  cb.obx_oper = oper;
  bta_pbs_send_access_req(oper, cb.p_path);
}

// ----- Listings ------------------------------------------------------------------------------------

// Writes the batch's entries not yet written: 0x20 all written, 0x10 the packet is full, 0x50 an
// entry that no packet of this peer holds, 0x53 no scratch buffer.
UINT8 write_entries() {
  // Such a request has no body area open, so nothing may be written. The entries are only marked
  // as done; bta_pbs_ci_vlist_act has already counted them.
  if (cb.indexes_only) {
    cb.vlist_next = cb.vlist_num;
    return OBX_RSP_OK;
  }
  char* p_line = static_cast<char*>(GKI_getbuf(BTA_PBS_LISTING_SCRATCH));
  if (p_line == nullptr) {
    APPL_TRACE_ERROR("bta_pbs_add_list_entry Not able to allocate memory");
    return OBX_RSP_SERVICE_UNAVL;
  }
  UINT8 result = OBX_RSP_OK;
  // vlist_next lives in the control block so that a batch can span packets. If entry 7 of 10 does
  // not fit, the loop stops there and the next Get starts again with entry 7.
  for (; cb.vlist_next < cb.vlist_num; ++cb.vlist_next) {
    const tBTA_PBS_VCARDLIST& e = cb.p_vlist[cb.vlist_next];
    char handle[BTA_PBS_MAX_HANDLE_LEN + 1];
    char name[BTA_PBS_MAX_ENTRY_NAME_LEN + 1];
    // The store may fill a field to its last byte without a NUL. The precision bounds the read,
    // and the extra byte in each local buffer leaves room for the terminator.
    std::snprintf(handle, sizeof handle, "%.*s", BTA_PBS_MAX_HANDLE_LEN, e.handle);
    std::snprintf(name, sizeof name, "%.*s", BTA_PBS_MAX_ENTRY_NAME_LEN, e.name);
    if (handle[0] == '\0' || std::strcmp(handle, ".") == 0 || std::strcmp(handle, "..") == 0) continue;
    UINT16 len = BTA_PBS_LISTING_SCRATCH;
    XML_VlistEntry(p_line, &len, handle, name);
    APPL_TRACE_DEBUG("bta_pbs_add_list_entry: handle:%s", handle);
    if (cb.offset + len > cb.bytes) {
      // At offset 0 the packet is empty, so the entry fits no packet and waiting would never end.
      // The first packet starts with the listing header, so its offset is above 0 and an entry too
      // large for it gets another try in the next one.
      result = cb.offset == 0 ? OBX_RSP_INTRNL_SRVR_ERR : OBX_RSP_CONTINUE;
      break;
    }
    std::memcpy(cb.p_start + cb.offset, p_line, len);
    cb.offset = static_cast<UINT16>(cb.offset + len);
  }
  GKI_freebuf(p_line);
  return result;
}

void end_of_list(UINT8 result) {
  if (result != OBX_RSP_OK && result != OBX_RSP_CONTINUE) {
    fail(result);
    return;
  }
  // Taken only after the error exit, since fail() answers without a packet.
  BT_HDR* p = take_packet();
  if (cb.indexes_only) {
    if (result == OBX_RSP_CONTINUE) APPL_TRACE_WARNING("bta_pbs_end_of_list: index ONLY, but received OBX_RSP_CONTINUE??");
    APPL_TRACE_DEBUG("bta_pbs_end_of_list: vlist_count = %d", cb.vlist_count);
    // A count-only listing is answered in a single response: the total over all batches goes out
    // as the phone book size, without a body.
    add_params(p, false, true, cb.vlist_count);
    result = OBX_RSP_OK;
  } else if (result == OBX_RSP_OK) {
    const size_t n = std::strlen(kListEnd);
    std::memcpy(cb.p_start + cb.offset, kListEnd, n);  // its room was kept back
    OBX_AddBodyEnd(p, cb.p_start, static_cast<UINT16>(cb.offset + n), TRUE);
  } else {
    OBX_AddBodyEnd(p, cb.p_start, cb.offset, FALSE);
  }
  // Only a finished listing ends the operation. After Continue the path, the batch and vlist_next
  // must survive for the next Get.
  if (result == OBX_RSP_OK) bta_pbs_end_operation(BTA_PBS_OK);
  get_rsp(result, p);
}

// The store fills cb.p_vlist after this returns or during the call, so the buffer must stay
// allocated until its call-in arrives.
void next_batch(BOOLEAN first) {
  cb.cout_active = TRUE;
  bta_pbs_co_getvlist(cb.p_path, &cb.vlist, first, cb.p_vlist, cb.vlist_size);
}

void listing_first() {
  // Must be read before max_count is overwritten below, because a count of 0 is the only sign that
  // the client wants just the number of cards.
  cb.indexes_only = cb.vlist.max_count == 0;
  if (cb.indexes_only) {
    cb.vlist.max_count = BTA_PBS_MAX_LIST_COUNT_NONE;  // the store counts every card
    APPL_TRACE_EVENT("PBS Get Vcard List: (Indexes Only)");
    if (!open_packet(false, 0)) {
      fail(OBX_RSP_SERVICE_UNAVL);
      return;
    }
  } else {
    if (cb.p_pkt == nullptr) cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
    // Parameters are added before open_packet opens the body in the same packet. The size is left
    // out because the client asked for the entries themselves.
    if (cb.p_pkt != nullptr) add_params(cb.p_pkt, false, false, 0);
    UINT16 len = 0;
    if (!open_packet(true, static_cast<UINT16>(std::strlen(kListEnd)))) {
      fail(OBX_RSP_SERVICE_UNAVL);
      return;
    }
    len = cb.bytes;
    // len goes in as the room available and comes back as the bytes written, which is where the
    // first entry then starts.
    if (!XML_VlistHeader(reinterpret_cast<char*>(cb.p_start), &len)) {
      fail(OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    cb.offset = len;
    APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s]", cb.p_path);
  }
  cb.first_rsp_sent = TRUE;
  next_batch(TRUE);
}

void listing_continue() {
  // A Get that arrives while the store is working, a packet is being filled or access is still
  // open is dropped here; the response already under way answers it.
  if (cb.cout_active || cb.p_pkt != nullptr || cb.acc_active != BTA_PBS_OPER_NONE || !cb.first_rsp_sent) return;
  if (!open_packet(true, static_cast<UINT16>(std::strlen(kListEnd)))) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  APPL_TRACE_EVENT("PBS Get Vcard List: Name [%s] continue", cb.p_path);
  // Entries left over from the last batch go first. Only when all are written is the store asked
  // for more, which keeps the order of the listing.
  const UINT8 r = write_entries();
  if (r != OBX_RSP_OK) {
    end_of_list(r);
  } else if (!cb.more_pending) {
    next_batch(FALSE);
  } else {
    // more_pending holds the final flag of the batch that overflowed. It is TRUE when the store
    // has no further batch, so once the leftovers are written the listing is complete and must not
    // ask again.
    cb.more_pending = FALSE;
    end_of_list(OBX_RSP_OK);
  }
}

void listing_start(BT_HDR* p_pkt, const char* p_name, bool has_name) {
  if (!has_name || p_name[0] == '\0') {
    APPL_TRACE_WARNING("PBS OBX GET:  Missing Name Header...Assuming current directory");
    const size_t n = std::strlen(cb.p_workdir);
    // Without a name the current folder is listed, but the telecom folder itself is answered Not
    // Found. The length test keeps the pointer from going before the start of a short path.
    if (n >= 7 && std::strcmp(cb.p_workdir + n - 7, "telecom") == 0) {
      get_rsp(OBX_RSP_NOT_FOUND);
      return;
    }
  } else {
    APPL_TRACE_EVENT("PBS VList Get: Name [%s]", p_name);
    if (!listing_name_ok(p_name)) {
      get_rsp(OBX_RSP_BAD_REQUEST);
      return;
    }
  }
  if (!read_list_params(p_pkt)) {
    get_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  const bool named = has_name && p_name[0] != '\0';
  cb.obj_type = named ? type_of_listing(p_name) : type_of_folder(cb.p_workdir);
  const UINT16 room = cb.peer_mtu < BTA_PBS_MAX_VLIST_BUF ? cb.peer_mtu : BTA_PBS_MAX_VLIST_BUF;
  // Rounded down to whole 192-byte entries: a room of 1000 gives 5 entries, or 960 bytes. A peer
  // MTU below 192 gives 0, and the request ends as Service Unavailable.
  cb.vlist_size = static_cast<UINT16>(room / sizeof(tBTA_PBS_VCARDLIST) * sizeof(tBTA_PBS_VCARDLIST));
  cb.p_vlist = cb.vlist_size > 0 ? static_cast<tBTA_PBS_VCARDLIST*>(GKI_getbuf(cb.vlist_size)) : nullptr;
  cb.p_path = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (cb.p_vlist == nullptr || cb.p_path == nullptr) {
    if (cb.p_vlist == nullptr) APPL_TRACE_ERROR("Failed to allocate memory for vlist");
    bta_pbs_end_operation(BTA_PBS_FAIL);
    get_rsp(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  bool fits = true;
  if (named) {
    fits = join(cb.p_path, cb.p_workdir, p_name);
  } else {
    std::snprintf(cb.p_path, BTA_FS_MAX_PATH + 1, "%s", cb.p_workdir);
  }
  if (!fits) {
    bta_pbs_end_operation(BTA_PBS_FAIL);
    get_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  // Set only after all buffers and the path are ready, so the refusals above happen while no pull
  // is marked as running.
  cb.obx_oper = BTA_PBS_OPER_PULL_VCARD_LIST;
  bta_pbs_send_access_req(BTA_PBS_OPER_PULL_VCARD_LIST, cb.p_path);
}

// ----- Phone book information -----------------------------------------------------------------------

UINT8 info_bits() {
  UINT8 bits = 0;
  if (cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY)
    return bta_pbs_both_have(BTA_PBS_FEAT_DB_ID) ? BTA_PBS_INFO_DB_ID : 0;
  const UINT16 max = cb.obx_oper == BTA_PBS_OPER_PULL_PB ? cb.pullpb.max_count : cb.vlist.max_count;
  if (max == 0) bits |= BTA_PBS_INFO_PB_SIZE;
  if (wants_new_missed()) bits |= BTA_PBS_INFO_NEW_MISSED;
  if (bta_pbs_both_have(BTA_PBS_FEAT_FOLDER_VER)) {
    bits |= BTA_PBS_INFO_PRIMARY_VER;
    if (cb.obj_type == BTA_PBS_OBJ_PB || cb.obj_type == BTA_PBS_OBJ_SPD || cb.obj_type == BTA_PBS_OBJ_FAV)
      bits |= BTA_PBS_INFO_SECONDARY_VER;
  }
  if (bta_pbs_both_have(BTA_PBS_FEAT_DB_ID)) bits |= BTA_PBS_INFO_DB_ID;
  return bits;
}

void ask_pbinfo() {
  const UINT8 bits = info_bits();
  tBTA_PBS_DATA answer;
  std::memset(&answer, 0, sizeof answer);
  answer.pbinfo_evt.hdr.event = BTA_PBS_CI_PBINFO_EVT;
  answer.pbinfo_evt.operation = cb.obx_oper;
  // The values already held are put into the answer, because bta_pbs_ci_pbinfo_act copies all of
  // them back. When nothing has to be asked they therefore survive unchanged, and the zeroed
  // status reads as success.
  answer.pbinfo_evt.new_missed_calls = cb.new_missed_calls;
  std::memcpy(answer.pbinfo_evt.primary, cb.primary, BTA_PBS_VERSION_LEN);
  std::memcpy(answer.pbinfo_evt.secondary, cb.secondary, BTA_PBS_VERSION_LEN);
  std::memcpy(answer.pbinfo_evt.db_id, cb.db_id, BTA_PBS_VERSION_LEN);
  if (bits != 0) {
    const bool list = cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST;
    cb.cout_active = TRUE;
    const UINT8 r = bta_pbs_co_getpbinfo(cb.obx_oper, cb.p_path, list ? cb.vlist.selector : cb.pullpb.selector,
                                         list ? cb.vlist.selector_op : cb.pullpb.selector_op, bits);
    if (r == BTA_PBS_CO_OK) return;  // the store answers through its call-in
    // A refusal by the store goes through the same handler as a real answer, which turns the
    // status into Service Unavailable.
    answer.pbinfo_evt.status = r;
  }
  bta_pbs_ci_pbinfo_act(&answer);
}

// A call-in's first step: TRUE when the operation goes on (no abort took it meanwhile).
bool call_in() {
  cb.cout_active = FALSE;
  if (!cb.aborting) return true;
  bta_pbs_answer_abort();
  return false;
}

}  // namespace

void bta_pbs_get_access(tBTA_PBS_OPER oper, BOOLEAN allow, UINT8 access, const char* /*p_name*/) {
  if (!allow) {
    // Only a single card can be refused with Precondition Failed; for the other pulls any refusal
    // becomes Unauthorized.
    const bool precondition = oper == BTA_PBS_OPER_PULL_VCARD_ENTRY && access == BTA_PBS_ACCESS_PRECONDITION;
    fail(precondition ? OBX_RSP_PRECONDTN_FAILED : OBX_RSP_UNAUTHORIZED);
    return;
  }
  ask_pbinfo();
}

void bta_pbs_ci_pbinfo_act(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_CI_PBINFO& a = p_data->pbinfo_evt;
  // An answer that arrives when no pull is running any more is dropped.
  if (!call_in() || cb.obx_oper == BTA_PBS_OPER_NONE || cb.obx_oper == BTA_PBS_OPER_SET_PB_PATH) return;
  if (a.status != BTA_PBS_CO_OK) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  cb.new_missed_calls = a.new_missed_calls;
  std::memcpy(cb.primary, a.primary, BTA_PBS_VERSION_LEN);
  std::memcpy(cb.secondary, a.secondary, BTA_PBS_VERSION_LEN);
  std::memcpy(cb.db_id, a.db_id, BTA_PBS_VERSION_LEN);
  const bool reset = cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST ? cb.vlist.reset_nmc == 1 : cb.pullpb.reset_nmc;
  // The count was stored above, before this reset, so the client is still told how many missed
  // calls were new. A failed reset is only logged and the pull goes on.
  if (reset && cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY && wants_new_missed()) {
    if (bta_pbs_co_reset_nmc() == BTA_PBS_CO_OK) APPL_TRACE_EVENT("Reset newmissedcalls successfully");
    else APPL_TRACE_EVENT("Fail to reset newmissedcalls");
    cb.pullpb.reset_nmc = FALSE;
    cb.vlist.reset_nmc = 0;
  }
  if (cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
    listing_first();
    return;
  }
  cb.cout_active = TRUE;
  bta_pbs_co_open(cb.p_path, cb.obx_oper, &cb.pullpb);
}

void bta_pbs_ci_open_act(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_CI_OPEN& a = p_data->open_evt;
  const bool ours = cb.obx_oper == BTA_PBS_OPER_PULL_PB || cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY;
  // The descriptor is dealt with before call_in() looks for an abort. Otherwise a file opened for
  // a pull that has since been aborted would have no one to close it.
  if (a.status == BTA_PBS_CO_OK && a.fd >= 0) {
    if (ours && cb.fd < 0) cb.fd = a.fd;  // from here on the end of the operation closes it
    else bta_pbs_co_close(a.fd);          // nothing waits for it any more
  }
  if (!call_in() || !ours) return;
  if (a.status != BTA_PBS_CO_OK) {
    fail(a.status == BTA_PBS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  cb.obj_size = a.file_size;
  cb.pb_size = a.num_cards;
  const bool entry = cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY;
  const bool sizes_only = !entry && cb.pullpb.max_count == 0;
  // Opened without a body so that the parameters can go in first; read_next then opens the body in
  // this same packet.
  if (!open_packet(false, 0)) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  add_params(cb.p_pkt, entry, sizes_only, cb.pb_size);
  APPL_TRACE_EVENT("bta_pbs_ci_open_act obj_type %d missed call %d file_length %d reset_new_missed_call %d",
                   cb.obj_type, cb.new_missed_calls, cb.obj_size, cb.pullpb.reset_nmc);
  cb.first_rsp_sent = TRUE;
  // Nothing has to be read in these two cases. A count of 0 is answered with parameters only, an
  // empty object with an empty end-of-body header, and the operation ends at once.
  if (sizes_only || cb.obj_size == 0) {
    BT_HDR* p = take_packet();
    if (!sizes_only) OBX_AddBodyHdr(p, nullptr, 0, TRUE);
    bta_pbs_end_operation(BTA_PBS_OK);
    get_rsp(OBX_RSP_OK, p);
    return;
  }
  read_next();
}

void bta_pbs_ci_read_act(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_CI_READ& a = p_data->read_evt;
  if (!call_in()) return;
  if (cb.obx_oper != BTA_PBS_OPER_PULL_PB && cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_ENTRY) return;
  // The answer must be for the file now open, and the store can't claim more bytes than the body
  // area it was given. Anything else fails the pull.
  if (a.fd != cb.fd || cb.p_pkt == nullptr || a.num_read > cb.bytes || a.status != BTA_PBS_CO_OK) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  // The store's final flag alone ends the object. A short read without it is sent as it is with
  // Continue, and the next Get reads on.
  const UINT8 rsp = a.final ? OBX_RSP_OK : OBX_RSP_CONTINUE;
  if (rsp == OBX_RSP_CONTINUE && a.num_read < cb.bytes)
    APPL_TRACE_DEBUG("PBS Read: Requested (0x%04x), Read In (0x%04x)", cb.bytes, a.num_read);
  BT_HDR* p = take_packet();
  OBX_AddBodyEnd(p, cb.p_start, a.num_read, a.final);
  if (rsp == OBX_RSP_OK) bta_pbs_end_operation(BTA_PBS_OK);
  get_rsp(rsp, p);
}

void bta_pbs_ci_vlist_act(tBTA_PBS_DATA* p_data) {
  const tBTA_PBS_CI_VLIST& a = p_data->vlist_evt;
  if (!call_in()) return;
  if (cb.obx_oper != BTA_PBS_OPER_PULL_VCARD_LIST || cb.p_vlist == nullptr) {
    if (cb.obx_oper == BTA_PBS_OPER_NONE) bta_pbs_free(&cb.p_vlist);  // the listing ended meanwhile
    return;
  }
  if (a.status != BTA_PBS_CO_OK) {
    fail(OBX_RSP_SERVICE_UNAVL);
    return;
  }
  // The store's entry count is limited to what the buffer holds, so write_entries never reads past
  // it. With 960 bytes, a claim of 8 entries is taken as 5.
  const UINT16 cap = static_cast<UINT16>(cb.vlist_size / sizeof(tBTA_PBS_VCARDLIST));
  cb.vlist_num = a.num_entries < cap ? a.num_entries : cap;
  cb.vlist_next = 0;
  cb.vlist_count = static_cast<UINT16>(cb.vlist_count + cb.vlist_num);
  const UINT8 r = write_entries();
  // The whole batch fitted and more are to come, so the next batch goes into the same packet; no
  // response is sent yet.
  if (r == OBX_RSP_OK && !a.final) {
    next_batch(FALSE);
  } else if (r == OBX_RSP_OK) {
    end_of_list(OBX_RSP_OK);
  } else if (r == OBX_RSP_CONTINUE) {
    // The packet is full, so the final flag is kept for listing_continue, which can learn only
    // from it whether the store has more.
    cb.more_pending = a.final;
    end_of_list(OBX_RSP_CONTINUE);
  } else {
    end_of_list(r);
  }
}

void bta_pbs_obx_get(tBTA_PBS_DATA* p_data) {
  tBTA_PBS_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  // Taking the packet out of the message makes this function its only owner. It is freed once at
  // the end, and no branch returns early, because the type header points into it until then.
  o.p_pkt = nullptr;
  if (cb.obx_oper == BTA_PBS_OPER_PULL_PB || cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    // The next part of the object; a part already under way answers this Get.
    if (!cb.cout_active && cb.p_pkt == nullptr && cb.fd >= 0 && cb.first_rsp_sent) read_next();
  } else if (cb.obx_oper == BTA_PBS_OPER_PULL_VCARD_LIST) {
    listing_continue();
  } else if (p_pkt == nullptr || cb.obx_oper != BTA_PBS_OPER_NONE || cb.acc_active != BTA_PBS_OPER_NONE) {
    get_rsp(OBX_RSP_BAD_REQUEST);
  } else {
    char name[BTA_PBS_MAX_NAME + 1];
    UINT16 len = sizeof name;
    bool has_name = OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(name), &len) != FALSE;
    name[sizeof name - 1] = '\0';
    // A name that isn't valid UTF-8 is treated as missing. A listing then falls back to the
    // current folder, while the other pulls answer Bad Request.
    if (has_name && !bta_util_check_utf8(reinterpret_cast<UINT8*>(name), static_cast<UINT16>(std::strlen(name))))
      has_name = false;
    if (!has_name) name[0] = '\0';
    UINT8* p_type = nullptr;
    UINT16 type_len = 0;
    OBX_ReadTypeHdr(p_pkt, &p_type, &type_len);
    if (type_is(p_type, type_len, kTypeListing)) listing_start(p_pkt, name, has_name);
    else if (type_is(p_type, type_len, kTypePhonebook)) pull_start(p_pkt, BTA_PBS_OPER_PULL_PB, name, has_name);
    else if (type_is(p_type, type_len, kTypeEntry)) pull_start(p_pkt, BTA_PBS_OPER_PULL_VCARD_ENTRY, name, has_name);
    else get_rsp(OBX_RSP_BAD_REQUEST);
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}
