// The phone book access client's actions: enable and the PCE record, discovery of the server's
// record, the session, phone book and entry pulls, vCard listings, folder changes,
// authentication, abort with its time-outs, close and disable.
//
// A pull is written to a temporary that takes the local name only when the object is complete
// (bta_fs_co_close); a failed, aborted or cut pull discards it, so an existing file of that name
// stays until a new one is whole. Traces give object names and counts, never card contents or the
// password.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_pbc_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "bta/obex/bta_pce_sdp.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

// Binds the control block to a short name. The actions in the BTU task share this one object, so
// what one event leaves here is what the next one finds.
tBTA_PBC_CB& cb = bta_pbc_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT16 kUuidPse = 0x112F;
constexpr UINT16 kUuidProfile = 0x1130;
constexpr UINT16 kVersion11 = 0x0101;
constexpr UINT16 kVersion12 = 0x0102;
constexpr UINT16 kAttrRepositories = 0x0314;
constexpr UINT16 kAttrFeatures = 0x0317;
constexpr UINT16 kTimerType = 0;
constexpr UINT8 kUserIdRequired = 0x01;
constexpr UINT8 kSetPathUp = 0x01;
constexpr UINT8 kSetPathNoCreate = 0x02;
// A remote name of exactly this many characters is taken as a contact's unique identifier in
// bta_pbc_get_file and gets kUidPrefix put before it.
constexpr size_t kUidNameLen = 32;
const char* const kUidPrefix = "X-BT-UID:";
const char* const kTypePhoneBook = "x-bt/phonebook";
const char* const kTypeVcard = "x-bt/vcard";
const char* const kTypeVcardListing = "x-bt/vcard-listing";
const UINT8 kTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                           0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Application parameter tags.
constexpr UINT8 kTagOrder = 0x01;
constexpr UINT8 kTagSearchValue = 0x02;
constexpr UINT8 kTagSearchAttr = 0x03;
constexpr UINT8 kTagMaxListCount = 0x04;
constexpr UINT8 kTagListStartOffset = 0x05;
constexpr UINT8 kTagFilter = 0x06;
constexpr UINT8 kTagFormat = 0x07;
constexpr UINT8 kTagPhonebookSize = 0x08;
constexpr UINT8 kTagNewMissedCalls = 0x09;
constexpr UINT8 kTagSelector = 0x0C;
constexpr UINT8 kTagSelectorOp = 0x0E;
constexpr UINT8 kTagResetMissedCalls = 0x0F;
constexpr UINT8 kTagFeatures = 0x10;
constexpr UINT8 kListParamMax = 2;  // order and attribute above this are left out

// Big-endian application parameters in the order they are added.
class AppParams {
 public:
  // Stores one tag, length, value item. An item that would not fit whole is left out without an
  // error, so the header never ends in half an item. Add16(tag, 300) stores tag, 2, 0x01, 0x2C and
  // moves used_ on by 4.
  void Add(UINT8 tag, const UINT8* p_value, UINT8 len) {
    if (static_cast<size_t>(used_) + 2 + len > sizeof bytes_) return;
    bytes_[used_++] = tag;
    bytes_[used_++] = len;
    std::memcpy(bytes_ + used_, p_value, len);
    used_ += len;
  }
  void Add8(UINT8 tag, UINT8 v) { Add(tag, &v, 1); }
  void Add16(UINT8 tag, UINT16 v) {
    const UINT8 b[2] = {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
    Add(tag, b, 2);
  }
  void Add32(UINT8 tag, UINT32 v) {
    const UINT8 b[4] = {static_cast<UINT8>(v >> 24), static_cast<UINT8>(v >> 16), static_cast<UINT8>(v >> 8),
                        static_cast<UINT8>(v)};
    Add(tag, b, 4);
  }
  // The value comes as two 32-bit halves. The high half fills bytes 0 to 3 and the low half bytes
  // 4 to 7, each with shifts of 24, 16, 8 and 0, so the peer reads one big-endian 64-bit number.
  void Add64(UINT8 tag, UINT32 high, UINT32 low) {
    UINT8 b[8];
    for (int i = 0; i < 4; ++i) {
      b[i] = static_cast<UINT8>(high >> (24 - 8 * i));
      b[4 + i] = static_cast<UINT8>(low >> (24 - 8 * i));
    }
    Add(tag, b, 8);
  }
  // Adds the header when items were written.
  bool AddTo(BT_HDR* p_pkt) const {
    // With no items the packet is left as it is and the result is still true, so callers can chain
    // this into their ok flag without a special case.
    return used_ == 0 || OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, bytes_, used_) == TRUE;
  }

 private:
  // Room for the fixed-size items, counted with their two header bytes, and for one search value
  // of BTA_PBC_MAX_SEARCH_LEN. The fixed parts add up to 51 bytes. A request that gains a new item
  // needs this sum raised, or Add drops whatever comes last.
  UINT8 bytes_[3 + 3 + 3 + 4 + 4 + 10 + 3 + 10 + 3 + 6 + 2 + BTA_PBC_MAX_SEARCH_LEN];
  UINT16 used_ = 0;
};

void send_event(tBTA_PBC_EVT event, tBTA_PBC* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

void send_status(tBTA_PBC_EVT event, tBTA_PBC_STATUS status) {
  tBTA_PBC data = {};
  data.status = status;
  send_event(event, &data);
}

// p_param and p_data are only lent to the callback: in listing_rsp they point to a local variable
// and into the response packet, which is freed right afterwards. An application that needs them
// later must copy them.
void send_list(tBTA_PBC_PB_PARAM* p_param, UINT8* p_data, UINT16 len, BOOLEAN final, tBTA_PBC_STATUS status) {
  tBTA_PBC data = {};
  data.list.p_param = p_param;
  data.list.data = p_data;
  data.list.len = len;
  data.list.final = final;
  data.list.status = status;
  send_event(BTA_PBC_LIST_EVT, &data);
}

// Takes the address of a pointer of whatever type and nulls it after the release, so a second call
// on the same field does nothing. This lets the cleanup paths overlap.
void free_buf(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

// Queues an event with no packet for the state machine. In the fallback branch the handler runs
// inside this call, so callers settle the control block before they post; otherwise the handler
// would see a half-changed operation.
void post(UINT16 event, UINT8 rsp_code) {
  auto* p = static_cast<tBTA_PBC_OBX_EVT*>(GKI_getbuf(sizeof(tBTA_PBC_OBX_EVT)));
  tBTA_PBC_OBX_EVT local;
  // Without a buffer the event runs at once (this is the BTU task), so no end is lost.
  tBTA_PBC_OBX_EVT* q = p != nullptr ? p : &local;
  // Clearing the whole message leaves p_pkt null, so handlers that free the packet can treat a
  // local event like one from the OBEX layer.
  std::memset(q, 0, sizeof(*q));
  q->hdr.event = event;
  q->rsp_code = rsp_code;
  if (p != nullptr) bta_sys_post_msg(p);
  else bta_pbc_sm_execute(event, reinterpret_cast<tBTA_PBC_DATA*>(q));
}

// The expiry is posted as an event, so it takes its turn with the other messages and is judged by
// the state that holds when it is handled.
void rsp_timer_cback(tGKI_TIMER_LIST_ENT*) { post(BTA_PBC_RSP_TOUT_EVT, 0); }

void start_rsp_timer() {
  cb.rsp_timer.p_cback = rsp_timer_cback;
  bta_sys_timer_start(&cb.rsp_timer, kTimerType, BTA_PBC_RSP_TIMEOUT_MS);
}

// True only when the bit is set on both sides. With local 0x06 and peer 0x03, feature 0x02 passes
// while 0x01 and 0x04 do not.
bool both_have(UINT32 feature) { return (cb.local_features & cb.peer_features & feature) != 0; }

// cb.service is set when discovery starts and zeroed by bta_pbc_cleanup, so the requests that
// check this are refused once the session has been cleaned up.
bool with_pse() { return cb.service == kUuidPse; }

// The phone book client record is shared with the file transfer client (one record per device).
void register_record() {
  // A failed registration leaves cb.sdp_handle at 0, and bta_pbc_cleanup takes that as nothing to
  // remove. Enabling goes on without the record.
  if (!bta_pce_sdp_add(BTA_PCE_HOLDER_PBC, kVersion12, BTA_PBC_SERVICE_NAME)) {
    APPL_TRACE_ERROR("PBC SDP: Unable to register PBAP PCE Service");
    return;
  }
  cb.sdp_handle = bta_pce_sdp_handle();
  APPL_TRACE_DEBUG("PBC:  SDP Registered (handle 0x%08x)", cb.sdp_handle);
}

// The first usable phone book server record of the discovery.
void sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_pbc_sdp_cback status:%d", status);
  tBTA_PBC_SDP_OK found = {};
  bool ok = false;
  if (status == SDP_SUCCESS && cb.p_db != nullptr) {
    tSDP_DISC_REC* p_rec = nullptr;
    while (!ok && (p_rec = SDP_FindServiceInDb(cb.p_db, kUuidPse, p_rec)) != nullptr) {
      // The starting value decides the path for a record in which no profile version is found: it
      // is handled as 1.1 and reached through RFCOMM.
      UINT16 version = kVersion11;
      SDP_FindProfileVersionInRec(p_rec, kUuidProfile, &version);
      APPL_TRACE_DEBUG("Peer Version %04x", version);
      // Each record starts from zero, so a channel, PSM or feature mask read from a record that
      // was passed over cannot mix with the next one.
      found = {};
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, kAttrRepositories);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 1) {
        found.repositories = p_attr->attr_value.u8;
        APPL_TRACE_DEBUG("bta_pbc_sdp_cback peer_repositories=0x%02x", found.repositories);
      } else {
        found.repositories = BTA_PBC_DEFAULT_REPOSITORIES;
        APPL_TRACE_DEBUG("bta_pbc_sdp_cback peer supported repositories not found use default");
      }
      if (version > kVersion11) {
        p_attr = SDP_FindAttributeInRec(p_rec, kAttrFeatures);
        if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 4) {
          found.features = p_attr->attr_value.u32;
          // Set only when the attribute was really in the record, not when the default is used.
          // bta_pbc_free_db_start sends our own features in the connect request only if this is
          // set.
          found.has_features = TRUE;
          APPL_TRACE_DEBUG("bta_pbc_sdp_cback peer_features=0x%08x", found.features);
        } else {
          found.features = BTA_PBC_DEFAULT_FEATURES;
          APPL_TRACE_DEBUG("bta_pbc_sdp_cback peer supported features not found use default");
        }
        p_attr = SDP_FindAttributeInRec(p_rec, GOEP_ATTR_L2CAP_PSM);
        if (p_attr == nullptr) {
          // A PSM is valid only if its lowest bit is 1 and the lowest bit of its upper byte is 0.
          // 0x1001 & 0x0101 gives 0x0001 and passes; 0x1101 & 0x0101 gives 0x0101 and is refused.
          APPL_TRACE_WARNING("bta_pbc_sdp_cback PSM for L2CAP not found");
        } else if (p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2 &&
                   (p_attr->attr_value.u16 & 0x0101) == 0x0001) {
          found.psm = p_attr->attr_value.u16;
          APPL_TRACE_DEBUG("bta_pbc_sdp_cback psm=0x%02x (Using PBAP 1.2)", found.psm);
          ok = true;
        } else {
          APPL_TRACE_WARNING("bta_pbc_sdp_cback BAD psm=0x%02x",
                             p_attr->type() == UINT_DESC_TYPE ? p_attr->attr_value.u16 : 0);
        }
      } else {
        tSDP_PROTOCOL_ELEM elem = {};
        // A channel number of 0 counts as missing. It must not get through, since
        // bta_pbc_free_db_start uses scn != 0 to choose RFCOMM over L2CAP.
        if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0 &&
            elem.params[0] != 0) {
          found.scn = static_cast<UINT8>(elem.params[0]);
          ok = true;
        }
      }
    }
  }
  auto* p = static_cast<tBTA_PBC_SDP_OK*>(GKI_getbuf(sizeof(tBTA_PBC_SDP_OK)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("PBC: no buffer for the discovery result");
    post(BTA_PBC_SDP_FAIL_EVT, 0);
    return;
  }
  *p = found;
  // Set after the struct copy, which overwrites the header with the zeros held in found.
  p->hdr.event = ok ? BTA_PBC_SDP_OK_EVT : BTA_PBC_SDP_FAIL_EVT;
  bta_sys_post_msg(p);
}

// Translates an OBEX event into a state machine event. 0 means there is no action for it, and
// obx_cback then frees the packet; the disconnect response is one of these.
UINT16 event_of(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT: return BTA_PBC_OBX_CONN_RSP_EVT;
    case OBX_GET_RSP_EVT: return BTA_PBC_OBX_GET_RSP_EVT;
    case OBX_SETPATH_RSP_EVT: return BTA_PBC_OBX_SETPATH_RSP_EVT;
    case OBX_ABORT_RSP_EVT: return BTA_PBC_OBX_ABORT_RSP_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_PBC_OBX_CLOSE_EVT;
    case OBX_TIMEOUT_EVT: return BTA_PBC_OBX_TOUT_EVT;
    case OBX_PASSWORD_EVT: return BTA_PBC_OBX_PASSWORD_EVT;
    default: return 0;
  }
}

const char* obx_event_name(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT: return "OBX_CONNECT_RSP_EVT";
    case OBX_DISCONNECT_RSP_EVT: return "OBX_DISCONNECT_RSP_EVT";
    case OBX_GET_RSP_EVT: return "OBX_GET_RSP_EVT";
    case OBX_SETPATH_RSP_EVT: return "OBX_SETPATH_RSP_EVT";
    case OBX_ABORT_RSP_EVT: return "OBX_ABORT_RSP_EVT";
    case OBX_CLOSE_IND_EVT: return "OBX_CLOSE_IND_EVT";
    case OBX_TIMEOUT_EVT: return "OBX_TIMEOUT_EVT";
    case OBX_PASSWORD_EVT: return "OBX_PASSWORD_EVT";
    default: return "unknown OBX event code";
  }
}

// Entry point from the OBEX layer. It does no work on the session itself but posts the event on,
// so the actions run from the message queue.
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  APPL_TRACE_DEBUG("OBX Event Callback: obx_event [%s]", obx_event_name(obx_event));
  UINT16 event = event_of(obx_event);
  // A refused connect must not reach bta_pbc_connected, which would report the session as open. It
  // is turned into event 0 and dropped with its packet.
  if (obx_event == OBX_CONNECT_RSP_EVT && rsp_code != OBX_RSP_OK) {
    APPL_TRACE_WARNING("PBC_CBACK: Bad connect response 0x%02x", rsp_code);
    event = 0;
  }
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_PBC_OBX_EVT>("PBC", event, handle, obx_event, rsp_code, param, p_pkt, bta_pbc_hdl_event);
}

// Ends the running operation with `rsp_code` through the completion message.
void complete(UINT8 rsp_code) { post(BTA_PBC_OBX_CMPL_EVT, rsp_code); }

// Clears the operation state (not the file).
void reset_op() {
  free_buf(&cb.p_pkt);
  free_buf(&cb.p_name);
  cb.obx_oper = PBC_OP_NONE;
  cb.aborting = FALSE;
  cb.abort_sent = FALSE;
  cb.abort_timer = FALSE;
  cb.req_pending = FALSE;
  cb.first_rsp = FALSE;
}

// Sends at most one abort per operation. Several paths may ask for it, such as the user's abort
// and a later Get response; abort_sent holds back the repeats until reset_op clears it.
void send_abort_now() {
  if (cb.abort_sent) return;
  cb.abort_sent = TRUE;
  if (OBX_AbortReq(cb.obx_handle, nullptr) != OBX_SUCCESS) APPL_TRACE_WARNING("PBC: abort request not sent");
}

// Asks for the next part of a file with a bare Get, since the headers went out with the first one.
// A pending abort takes the place of the request.
void send_next_get() {
  if (cb.aborting) {
    send_abort_now();
    return;
  }
  if (OBX_GetReq(cb.obx_handle, TRUE, nullptr) == OBX_SUCCESS) cb.req_pending = TRUE;
  else complete(PBC_RSP_LOCAL_FAIL);
}

// The operation (if any) ends with its one event before the session goes.
void end_running_op(tBTA_PBC_STATUS status) {
  // Kept because reset_op sets the operation to none, and the event at the end depends on which
  // one was running.
  const UINT8 oper = cb.obx_oper;
  if (cb.fd >= 0) {
    const UINT16 s = bta_fs_co_discard(cb.fd, cb.app_id);
    if (oper == PBC_OP_GET_FILE)
      APPL_TRACE_WARNING("PBC: Remove ABORTED Get File Operation [%s], status 0x%02x",
                         cb.p_name != nullptr ? cb.p_name : "", s);
    cb.fd = BTA_FS_INVALID_FD;
  }
  // Comes after the trace, which still needs p_name, and before the event, so that the callback
  // runs with the operation already cleared.
  reset_op();
  if (oper == PBC_OP_GET_FILE) send_status(BTA_PBC_GETFILE_EVT, status);
  else if (oper == PBC_OP_LIST) send_list(nullptr, nullptr, 0, TRUE, status);
  else if (oper == PBC_OP_CHDIR) send_status(BTA_PBC_CHDIR_EVT, status);
}

// Matches by substring, so a path works as well as a bare folder name. "telecom/spd.vcf" is
// refused when the peer's repository mask lacks BTA_PBC_REPO_SPEED_DIAL; names with neither
// pattern pass whatever the mask says.
bool is_unsupported_repository(const char* p_name, const char* p_speed_dial, const char* p_favorites) {
  if (std::strstr(p_name, p_speed_dial) != nullptr && (cb.peer_repositories & BTA_PBC_REPO_SPEED_DIAL) == 0)
    return true;
  return std::strstr(p_name, p_favorites) != nullptr && (cb.peer_repositories & BTA_PBC_REPO_FAVORITES) == 0;
}

}  // namespace

const char* const BTA_PBC_SERVICE_NAME = "PBAP PCE";

// Maps an OBEX response code, or one of the local PBC_RSP codes that travel the same way, to the
// status the application sees. A code without a case of its own becomes BTA_PBC_FAIL.
tBTA_PBC_STATUS bta_pbc_status_of(UINT8 rsp_code) {
  switch (rsp_code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_PBC_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_PBC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND: return BTA_PBC_NOT_FOUND;
    case PBC_RSP_ABORTED: return BTA_PBC_ABORTED;
    case 0x4C: return BTA_PBC_PRECONDITION_FAILED;
    case 0x4D:
    case OBX_RSP_DATABASE_FULL: return BTA_PBC_FULL;
    default: return BTA_PBC_FAIL;
  }
}

// Reads the phone book size and the count of new missed calls from a response. The exist flags
// tell a value of 0 from a value that was not sent. A null packet or a missing header gives an
// all-zero result.
tBTA_PBC_PB_PARAM bta_pbc_read_params(BT_HDR* p_pkt) {
  tBTA_PBC_PB_PARAM out = {};
  UINT8* p = nullptr;
  UINT16 len = 0;
  if (p_pkt == nullptr || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return out;
  UINT32 at = 0;
  // Each turn needs a whole two-byte item header. The bytes 08 02 01 2C give tag 8 and n 2, so
  // pb_size is (1 << 8) | 0x2C = 300, and at ends at 4.
  while (at + 2 <= len) {
    const UINT8 tag = p[at];
    const UINT8 n = p[at + 1];
    at += 2;
    // An item that claims more bytes than remain stops the reading, and the values found before it
    // are kept.
    if (at + n > len) break;
    if (tag == kTagPhonebookSize && n == 2) {
      out.pb_size = static_cast<UINT16>((p[at] << 8) | p[at + 1]);
      out.pbs_exist = TRUE;
    } else if (tag == kTagNewMissedCalls && n == 1) {
      out.new_missed_calls = p[at];
      out.nmc_exist = TRUE;
    }
    // Also passes over unknown tags and known tags with an unexpected length, so neither upsets
    // the items behind them.
    at += n;
  }
  return out;
}

void bta_pbc_drop(tBTA_PBC_DATA* p_data) {
  // Only events in this range are treated as carrying an OBEX packet; for others the same bytes of
  // the union may mean something else. The test rests on the numeric order of the event constants,
  // so a new event with a packet must fall inside the range.
  const UINT16 e = p_data->hdr.event;
  if (e >= BTA_PBC_OBX_CONN_RSP_EVT && e <= BTA_PBC_OBX_SETPATH_RSP_EVT) free_buf(&p_data->obx_evt.p_pkt);
}

// Enabling twice is harmless: the second call changes nothing, not even the callback, and just
// reports the event again to the callback already stored.
void bta_pbc_enable(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_ENABLE& e = p_data->api_enable;
  if (!cb.is_enabled) {
    std::memset(&cb, 0, sizeof(cb));
    cb.p_cback = e.p_cback;
    cb.app_id = e.app_id;
    cb.local_features = e.local_features;
    // Has to follow the memset, because 0 passes as an open file in the fd >= 0 tests.
    cb.fd = BTA_FS_INVALID_FD;
    cb.is_enabled = TRUE;
    register_record();
  }
  send_event(BTA_PBC_ENABLE_EVT, nullptr);
}

// Only notes the wish. The disable itself is carried out by bta_pbc_cleanup when the current
// activity has ended.
void bta_pbc_mark_disable(tBTA_PBC_DATA*) { cb.disable_pending = TRUE; }

// The flag is set before the close begins, since the cleanup at the end of that close looks at it
// to decide whether to disable as well.
void bta_pbc_disable_close(tBTA_PBC_DATA* p_data) {
  cb.disable_pending = TRUE;
  bta_pbc_stop_client(p_data);
}

// Releases what a session holds, then finishes a waiting disable. The running operation is ended
// first, so the application gets its final event before the close or disable event.
void bta_pbc_cleanup(tBTA_PBC_DATA*) {
  bta_sys_timer_stop(&cb.rsp_timer);
  end_running_op(BTA_PBC_ABORTED);
  free_buf(&cb.p_db);
  cb.service = 0;
  cb.services = 0;
  cb.sdp_pending = FALSE;
  if (cb.disable_pending) {
    if (cb.sdp_handle != 0) bta_pce_sdp_remove(BTA_PCE_HOLDER_PBC);
    cb.sdp_handle = 0;
    cb.is_enabled = FALSE;
    cb.disable_pending = FALSE;
    // Posted rather than reported here, so that when a message buffer is available
    // bta_pbc_session_closed can still send its close event before the disable event.
    post(BTA_PBC_DISABLE_CMPL_EVT, 0);
  }
}

void bta_pbc_report_disabled(tBTA_PBC_DATA*) {
  cb.state = BTA_PBC_IDLE_ST;
  send_event(BTA_PBC_DISABLE_EVT, nullptr);
}

// Starts a session by looking up the server's record. Nothing is connected yet: sdp_cback posts
// the result, and bta_pbc_free_db_start goes on from there.
void bta_pbc_open(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_OPEN& o = p_data->api_open;
  cb.obx_oper = PBC_OP_NONE;
  cb.sec_mask = o.sec_mask;
  bdaddr_copy(cb.bd_addr, o.bd_addr);
  cb.services = BTA_PBC_SERVICE_MASK;
  // While this is set, bta_pbc_stop_client and bta_pbc_obx_closed do not finish a close, because
  // the discovery still uses cb.p_db and its callback is yet to come.
  cb.sdp_pending = TRUE;
  cb.peer_features = 0;
  cb.peer_repositories = 0;
  // Discovery.
  cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_PBC_DISC_DB_SIZE));
  if (cb.p_db == nullptr) {
    // Nothing would ever answer: the open ends as a failed discovery.
    post(BTA_PBC_SDP_FAIL_EVT, 0);
    return;
  }
  cb.services &= ~BTA_PBC_SERVICE_MASK;
  cb.service = kUuidPse;
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = kUuidPse;
  // The attributes sdp_cback reads: the protocol list for the RFCOMM channel, the profile list for
  // the version, and the three optional ones. The count of 6 passed to SDP_InitDiscoveryDb must
  // change with this list.
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          kAttrFeatures, GOEP_ATTR_L2CAP_PSM, kAttrRepositories};
  if (!SDP_InitDiscoveryDb(cb.p_db, BTA_PBC_DISC_DB_SIZE, 1, &uuid, 6, attrs) ||
      !SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback))
    post(BTA_PBC_SDP_FAIL_EVT, 0);
}

// Takes the discovery result and opens the OBEX session over whichever transport the record gave.
// The order matters: build the connect packet, allocate the session, set the security level, then
// connect.
void bta_pbc_free_db_start(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_SDP_OK& r = p_data->sdp_ok;
  free_buf(&cb.p_db);
  cb.sdp_pending = FALSE;
  APPL_TRACE_DEBUG("bta_pbc_start_client peer_features = 0x%08x peer_repositories = 0x%02x", r.features,
                   r.repositories);
  cb.peer_features = r.features;
  cb.peer_repositories = r.repositories;
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_PBC_MTU);
  bool ok = p_pkt != nullptr && OBX_AddTargetHdr(p_pkt, kTarget, sizeof kTarget) == TRUE;
  if (ok && r.has_features) {
    AppParams ap;
    ap.Add32(kTagFeatures, cb.local_features);
    ok = ap.AddTo(p_pkt);
  }
  // A nonzero channel selects RFCOMM and passes PSM 0. Otherwise the peer's PSM goes in, and
  // OBX_AllocSession may write back a different one, which the security setup below needs.
  UINT16 psm = r.scn != 0 ? 0 : r.psm;
  tOBX_STATUS s = ok ? OBX_AllocSession(nullptr, r.scn, &psm, obx_cback, &cb.obx_handle) : OBX_NO_RESOURCES;
  if (s == OBX_SUCCESS) {
    BOOLEAN srm = FALSE;
    if (r.scn != 0) {
      BTM_SetSecurityLevel(TRUE, "BTA_PBC", BTA_PBC_SECURITY_ID, cb.sec_mask, kPsmRfcomm, kMuxRfcomm, r.scn);
    } else {
      // L2CAP checks the channel under the peer's PSM, the OBEX layer under the one it registered
      // for it (written back); both carry the same outgoing security.
      BTM_SetSecurityLevel(TRUE, "BTA_PBC", BTA_PBC_SECURITY_ID, cb.sec_mask, r.psm, 0, 0);
      if (psm != r.psm) BTM_SetSecurityLevel(TRUE, "BTA_PBC", BTA_PBC_SECURITY_ID, cb.sec_mask, psm, 0, 0);
      // Single response mode is asked for only over L2CAP; the RFCOMM branch leaves it off.
      srm = TRUE;
    }
    s = OBX_CreateSession(cb.bd_addr, BTA_PBC_MTU, srm, 0, cb.obx_handle, p_pkt);
    if (s == OBX_SUCCESS) return;
    p_pkt = nullptr;  // the layer owns it now
  }
  // Still set only if the packet never reached OBX_CreateSession, so it is freed exactly when this
  // function still owns it.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  // A session that never starts would leave the client waiting: it ends with the close event.
  APPL_TRACE_ERROR("PBC: no OBEX session (%d)", s);
  post(BTA_PBC_OBX_CLOSE_EVT, PBC_RSP_LOCAL_FAIL);
}

// Reached when discovery ends without a session to open. The flag must be cleared before the call
// below, which would otherwise keep waiting for discovery and never post the end of the close.
void bta_pbc_free_db_closed(tBTA_PBC_DATA* p_data) {
  free_buf(&cb.p_db);
  cb.sdp_pending = FALSE;
  bta_pbc_obx_closed(p_data);
}

void bta_pbc_connected(tBTA_PBC_DATA* p_data) {
  tBTA_PBC_OBX_EVT& o = p_data->obx_evt;
  cb.peer_mtu = o.param.conn.mtu;
  APPL_TRACE_EVENT("[BTA PBC]PBAP Service Id ");
  bta_sys_notify_conn_open(BTA_ID_PBC, cb.app_id, cb.bd_addr);
  tBTA_PBC data = {};
  data.open.service = BTA_PBC_SERVICE_ID;
  data.open.peer_features = cb.peer_features;
  send_event(BTA_PBC_OPEN_EVT, &data);
  free_buf(&o.p_pkt);
}

// Pulls one phone book or one card. Requests that cannot run are answered at once with a failed
// get event. Otherwise the Get packet is built first and, unless only the size is wanted, parked
// until the file is open.
void bta_pbc_get_file(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_GET& g = p_data->api_get;
  if (cb.obx_oper != PBC_OP_NONE || !with_pse()) {
    send_status(BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  if (is_unsupported_repository(g.remote, "telecom/spd.vcf", "telecom/fav.vcf")) {
    APPL_TRACE_WARNING("bta_pbc_init_getfile peer device does not support %s", g.remote);
    send_status(BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  if (g.remote[0] == '\0' || g.local[0] == '\0') {
    send_status(BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  // A 32-character name is sent as "X-BT-UID:" plus the name, 41 characters in all, and ".vcf" is
  // added to the local name. Other names are used unchanged on both sides.
  const bool uid = std::strlen(g.remote) == kUidNameLen;
  char remote[sizeof kUidPrefix + BTA_FS_MAX_PATH + 16];
  std::snprintf(remote, sizeof remote, "%s%s", uid ? kUidPrefix : "", g.remote);
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PBC_PKT_SIZE);
  bool ok = p_pkt != nullptr && OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(remote)) == TRUE &&
            OBX_AddTypeHdr(p_pkt, g.is_phonebook ? kTypePhoneBook : kTypeVcard) == TRUE;
  AppParams ap;
  // A phone book request with a list count of 0 asks only for the size, so the filter and the card
  // format, which shape card contents, are left out.
  if (!g.is_phonebook || g.max_list_count != 0) {
    if (g.filter_low != 0 || g.filter_high != 0) ap.Add64(kTagFilter, g.filter_high, g.filter_low);
    if (g.format == BTA_PBC_FORMAT_VCARD21 || g.format == BTA_PBC_FORMAT_VCARD30) ap.Add8(kTagFormat, g.format);
  }
  if (g.is_phonebook) {
    // Sent even when it is 0, as that value is what makes the request a size query.
    ap.Add16(kTagMaxListCount, g.max_list_count);
    if (g.reset_missed_calls == 1 && both_have(BTA_PBC_FEAT_ENH_MISSED_CALLS)) ap.Add8(kTagResetMissedCalls, 1);
    if (both_have(BTA_PBC_FEAT_VCARD_SELECTING) && (g.selector_low != 0 || g.selector_high != 0)) {
      ap.Add64(kTagSelector, g.selector_high, g.selector_low);
      ap.Add8(kTagSelectorOp, g.selector_op);
    }
    if (g.list_start_offset != 0) ap.Add16(kTagListStartOffset, g.list_start_offset);
  }
  ok = ok && ap.AddTo(p_pkt);
  cb.p_name = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (cb.p_name != nullptr) {
    const int n = std::snprintf(cb.p_name, BTA_FS_MAX_PATH + 1, "%s%s", g.local, uid ? ".vcf" : "");
    // snprintf returns the length it would have needed, so a result above BTA_FS_MAX_PATH means
    // the name was cut. The get is refused then, rather than writing to a file with a shortened
    // name.
    ok = ok && n > 0 && n <= BTA_FS_MAX_PATH;
  }
  if (!ok || cb.p_name == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    free_buf(&cb.p_name);
    send_status(BTA_PBC_GETFILE_EVT, BTA_PBC_FAIL);
    return;
  }
  // The per-transfer state is set before anything is sent or opened, since the first response and
  // the file answer are both judged by it.
  cb.first_rsp = TRUE;
  cb.body_len = 0;
  cb.final = FALSE;
  cb.obj_size = BTA_PBC_SIZE_UNKNOWN;
  cb.is_phonebook = g.is_phonebook;
  cb.obx_oper = PBC_OP_GET_FILE;
  APPL_TRACE_EVENT("PBC: get [%s] into [%s]", remote, cb.p_name);
  // cb.fd stays invalid on this path, and file_get_rsp recognises a size query by exactly that.
  if (g.is_phonebook && g.max_list_count == 0) {
    // A size query: no local file.
    if (OBX_GetReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) cb.req_pending = TRUE;
    else complete(PBC_RSP_LOCAL_FAIL);
    return;
  }
  // The request waits here until bta_pbc_ci_open has a file, so no data can arrive before there is
  // a place to write it.
  cb.p_pkt = p_pkt;
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, BTA_PBC_CI_OPEN_EVT, cb.app_id);
}

// The answer to bta_fs_co_open. On success it sends the parked Get; on failure nothing has gone to
// the peer, so the operation simply ends.
void bta_pbc_ci_open(tBTA_PBC_DATA* p_data) {
  const tBTA_FS_CI_OPEN_EVT& r = p_data->open_evt;
  cb.cout_active = FALSE;
  // The get ended while the file was being opened. The descriptor that arrives now belongs to no
  // operation and is discarded here.
  if (cb.obx_oper != PBC_OP_GET_FILE) {
    if (r.status == BTA_FS_CO_OK) bta_fs_co_discard(r.fd, cb.app_id);
    return;
  }
  if (r.status != BTA_FS_CO_OK) {
    // These codes are borrowed to carry a local error through complete: refused access ends as
    // BTA_PBC_NO_PERMISSION, every other open error as BTA_PBC_NOT_FOUND.
    complete(r.status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  // Stored before the abort check, so that bta_pbc_complete finds the file and discards it.
  cb.fd = r.fd;
  if (cb.aborting) {
    complete(PBC_RSP_ABORTED);
    return;
  }
  BT_HDR* p_pkt = cb.p_pkt;
  // Cleared before the request, because the packet passes to the OBEX layer and reset_op must not
  // free it again.
  cb.p_pkt = nullptr;
  if (p_pkt == nullptr || OBX_GetReq(cb.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    complete(PBC_RSP_LOCAL_FAIL);
    return;
  }
  cb.req_pending = TRUE;
}

namespace {

// Handles one Get response of a file pull. Each part goes through the same loop: response, write,
// write answer in bta_pbc_ci_write, next Get. Only one part is held at a time, so the file system
// sets the pace.
void file_get_rsp(tBTA_PBC_OBX_EVT& o) {
  const UINT8 code = o.rsp_code;
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    free_buf(&o.p_pkt);
    complete(cb.aborting ? PBC_RSP_ABORTED : code);
    return;
  }
  if (cb.aborting) {
    free_buf(&o.p_pkt);
    if (code == OBX_RSP_CONTINUE) send_abort_now();
    else complete(PBC_RSP_ABORTED);  // the object ended before the abort: it is not kept
    return;
  }
  // Remembered in the control block because the last part still has to be written, and
  // bta_pbc_ci_write decides by it whether to finish or ask for more.
  cb.final = code == OBX_RSP_OK;
  if (cb.first_rsp) {
    cb.first_rsp = FALSE;
    // Sent for every phone book pull, not only for size queries, and once per pull, before the
    // first data is written.
    if (cb.is_phonebook) {
      tBTA_PBC data = {};
      data.pb = bta_pbc_read_params(o.p_pkt);
      APPL_TRACE_EVENT("PBC: phone book size %u (present %d)", data.pb.pb_size, data.pb.pbs_exist);
      send_event(BTA_PBC_PHONEBOOK_EVT, &data);
    }
    if (cb.fd < 0) {
      free_buf(&o.p_pkt);
      // A size query ends here; a server that goes on is stopped.
      if (code == OBX_RSP_CONTINUE) send_abort_now();
      complete(OBX_RSP_OK);
      return;
    }
    UINT32 size = 0;
    // Without a length header the size stays BTA_PBC_SIZE_UNKNOWN, and the progress events pass
    // that on.
    cb.obj_size = o.p_pkt != nullptr && OBX_ReadLengthHdr(o.p_pkt, &size) ? size : BTA_PBC_SIZE_UNKNOWN;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = o.p_pkt != nullptr ? OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) : 0;
  if (found != 0 && len > 0) {
    // The packet is kept until the write is answered; the data is written from it.
    free_buf(&cb.p_pkt);
    cb.p_pkt = o.p_pkt;
    // Moves ownership to cb.p_pkt, so nothing here frees the packet while p_body still points into
    // it.
    o.p_pkt = nullptr;
    cb.body_len = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_PBC_CI_WRITE_EVT, 0, cb.app_id);
    return;
  }
  // A response without body data starts no write, so no write answer will follow and the next step
  // has to be taken here.
  free_buf(&o.p_pkt);
  if (cb.final) complete(OBX_RSP_OK);
  else send_next_get();
}

// Handles one response of a vCard listing. Unlike a file pull, the body goes straight to the
// application, and each continuing request is built as a new packet.
void listing_rsp(tBTA_PBC_OBX_EVT& o) {
  const UINT8 code = o.rsp_code;
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    free_buf(&o.p_pkt);
    reset_op();
    send_list(nullptr, nullptr, 0, TRUE, bta_pbc_status_of(code));
    return;
  }
  if (cb.aborting) {
    free_buf(&o.p_pkt);
    if (code == OBX_RSP_CONTINUE) send_abort_now();
    else complete(PBC_RSP_ABORTED);
    return;
  }
  tBTA_PBC_PB_PARAM params = {};
  tBTA_PBC_PB_PARAM* p_params = nullptr;
  // The application parameters are read from the first response only; later list events carry a
  // null p_param.
  if (cb.first_rsp) {
    cb.first_rsp = FALSE;
    params = bta_pbc_read_params(o.p_pkt);
    p_params = &params;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool has_body = o.p_pkt != nullptr && OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) != 0;
  const BOOLEAN final = code == OBX_RSP_OK;
  if (final) reset_op();  // the operation ends with this event
  // An empty body is reported only when it is the last one, so the application gets a final event
  // even for a listing without entries, and no empty events before it.
  if (has_body && (len > 0 || final)) send_list(p_params, p_body, len, final, BTA_PBC_OK);
  else if (final) send_list(p_params, nullptr, 0, TRUE, BTA_PBC_OK);
  free_buf(&o.p_pkt);
  if (final) return;
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PBC_PKT_SIZE);
  const UINT8 empty[1] = {0};
  bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kTypeVcardListing) == TRUE &&
            OBX_AddUtf8NameHdr(p_pkt, empty) == TRUE;
  if (ok && OBX_GetReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
    return;
  }
  // After OBX_GetReq the packet is not touched again, even if the request was refused. Only one
  // that was never handed over is freed.
  if (!ok && p_pkt != nullptr) GKI_freebuf(p_pkt);
  complete(PBC_RSP_LOCAL_FAIL);
}

}  // namespace

// Sends a Get response to the operation that asked for it. One that comes after its operation has
// ended, for instance behind a stopped size query, is just freed.
void bta_pbc_get_rsp(tBTA_PBC_DATA* p_data) {
  tBTA_PBC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  if (cb.obx_oper == PBC_OP_GET_FILE) file_get_rsp(o);
  else if (cb.obx_oper == PBC_OP_LIST) listing_rsp(o);
  else free_buf(&o.p_pkt);
}

// The answer to bta_fs_co_write, which keeps the pull moving. The packet can be freed now, as the
// file system has finished with its data.
void bta_pbc_ci_write(tBTA_PBC_DATA* p_data) {
  const tBTA_FS_CI_WRITE_EVT& a = p_data->write_evt;
  cb.cout_active = FALSE;
  free_buf(&cb.p_pkt);
  if (cb.obx_oper != PBC_OP_GET_FILE) return;
  if (a.status != BTA_FS_CO_OK) {
    // The peer's Get still runs: it is stopped, and the get fails.
    if (!cb.final) send_abort_now();
    complete(PBC_RSP_LOCAL_FAIL);
    return;
  }
  tBTA_PBC data = {};
  data.prog.obj_size = cb.obj_size;
  // The length of the part just written, not a running total; an application that wants the total
  // adds these up.
  data.prog.bytes = cb.body_len;
  send_event(BTA_PBC_PROGRESS_EVT, &data);
  // Checked before the abort: an object whose last part was already being written when the abort
  // came is complete and is kept. A last response that arrives after the abort is dropped in
  // file_get_rsp instead.
  if (cb.final) {
    complete(OBX_RSP_OK);
    return;
  }
  if (cb.aborting) {
    send_abort_now();
    return;
  }
  send_next_get();
}

// The common end for operations closed through complete. The file is dealt with before the event,
// because the result of closing it can still turn a success into a failure.
void bta_pbc_complete(tBTA_PBC_DATA* p_data) {
  const UINT8 rsp_code = p_data->obx_evt.rsp_code;
  // Absorbs a second completion, such as one from an abort answer that follows a local failure, so
  // each operation reports its end once.
  if (cb.obx_oper == PBC_OP_NONE) return;
  bta_sys_timer_stop(&cb.rsp_timer);
  tBTA_PBC_STATUS status = bta_pbc_status_of(rsp_code);
  const UINT8 oper = cb.obx_oper;
  if (cb.fd >= 0) {
    if (oper == PBC_OP_GET_FILE && status != BTA_PBC_OK) {
      const UINT16 s = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("PBC: Get File Operation Aborted or Error [%s], status 0x%02x",
                         cb.p_name != nullptr ? cb.p_name : "", s);
    } else if (bta_fs_co_close(cb.fd, cb.app_id) != BTA_FS_CO_OK) {
      // The received object could not take its name: the get failed.
      status = BTA_PBC_FAIL;
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  reset_op();
  if (oper == PBC_OP_GET_FILE) send_status(BTA_PBC_GETFILE_EVT, status);
  else if (oper == PBC_OP_LIST) send_list(nullptr, nullptr, 0, TRUE, status);
  else if (oper == PBC_OP_CHDIR) send_status(BTA_PBC_CHDIR_EVT, status);
}

// Starts a vCard listing. The results come in list events from listing_rsp, and every refusal here
// is a list event with final set, so the application can wait for that flag in all cases.
void bta_pbc_listdir(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_LIST& l = p_data->api_list;
  if (cb.obx_oper != PBC_OP_NONE || !with_pse()) {
    if (cb.obx_oper == PBC_OP_LIST) {
      // A listing that is refused beside another one: the running one is cleared too.
      if (cb.req_pending || cb.first_rsp) send_abort_now();
      reset_op();
    }
    send_list(nullptr, nullptr, 0, TRUE, BTA_PBC_FAIL);
    return;
  }
  if (is_unsupported_repository(l.folder, "spd", "fav")) {
    APPL_TRACE_WARNING("bta_pbc_listdir peer device does not support %s", l.folder);
    send_list(nullptr, nullptr, 0, TRUE, BTA_PBC_FAIL);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PBC_PKT_SIZE);
  bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kTypeVcardListing) == TRUE;
  // An empty folder and "." both leave the name header out of the request.
  if (ok && l.folder[0] != '\0' && std::strcmp(l.folder, ".") != 0)
    ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(l.folder)) == TRUE;
  AppParams ap;
  // Values above kListParamMax leave the item out, so the server applies its own default; 0, 1 and
  // 2 are sent as they are.
  if (l.order <= kListParamMax) ap.Add8(kTagOrder, l.order);
  if (l.has_value) {
    const size_t n = std::strlen(l.value);
    ap.Add(kTagSearchValue, reinterpret_cast<const UINT8*>(l.value), static_cast<UINT8>(n));
  }
  if (l.attribute <= kListParamMax) ap.Add8(kTagSearchAttr, l.attribute);
  // A count of 0 is sent as a real value. Only BTA_PBC_MAX_LIST_COUNT_NONE leaves the item out.
  if (l.max_list_count != BTA_PBC_MAX_LIST_COUNT_NONE) ap.Add16(kTagMaxListCount, l.max_list_count);
  if (l.list_start_offset != 0) ap.Add16(kTagListStartOffset, l.list_start_offset);
  if (l.reset_missed_calls == 1 && both_have(BTA_PBC_FEAT_ENH_MISSED_CALLS)) ap.Add8(kTagResetMissedCalls, 1);
  if (both_have(BTA_PBC_FEAT_VCARD_SELECTING) && (l.selector_low != 0 || l.selector_high != 0)) {
    ap.Add64(kTagSelector, l.selector_high, l.selector_low);
    ap.Add8(kTagSelectorOp, l.selector_op);
  }
  ok = ok && ap.AddTo(p_pkt);
  if (!ok) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    send_list(nullptr, nullptr, 0, TRUE, BTA_PBC_FAIL);
    return;
  }
  // Set before the request goes out, so the first response is read for application parameters.
  cb.first_rsp = TRUE;
  cb.obx_oper = PBC_OP_LIST;
  APPL_TRACE_EVENT("PBC: list [%s]", l.folder);
  if (OBX_GetReq(cb.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    reset_op();
    send_list(nullptr, nullptr, 0, TRUE, BTA_PBC_FAIL);
    return;
  }
  cb.req_pending = TRUE;
}

// Changes the server's current folder by one step: up, down into a named folder, or to the root.
void bta_pbc_chdir(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_CHDIR& c = p_data->api_chdir;
  if (cb.obx_oper != PBC_OP_NONE || !with_pse()) {
    send_status(BTA_PBC_CHDIR_EVT, BTA_PBC_FAIL);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_PBC_PKT_SIZE);
  // The no-create flag is always sent, so a wrong name gives an error instead of a new folder.
  // Going down sends 0x02, going up 0x02 | 0x01 = 0x03, and going up carries no name.
  UINT8 flags = kSetPathNoCreate;
  bool ok = p_pkt != nullptr;
  if (c.up == 1) {
    flags |= kSetPathUp;
  } else if (ok) {
    // An empty name goes to the root.
    ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(c.folder)) == TRUE;
  }
  cb.obx_oper = PBC_OP_CHDIR;
  if (!ok || OBX_SetPathReq(cb.obx_handle, flags, p_pkt) != OBX_SUCCESS) {
    if (!ok && p_pkt != nullptr) GKI_freebuf(p_pkt);
    reset_op();
    send_status(BTA_PBC_CHDIR_EVT, BTA_PBC_FAIL);
    return;
  }
  cb.req_pending = TRUE;
}

// The folder change has only this one response, so it ends here directly and not through complete.
// An aborted change is reported as failed.
void bta_pbc_setpath_rsp(tBTA_PBC_DATA* p_data) {
  tBTA_PBC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  free_buf(&o.p_pkt);
  if (cb.obx_oper != PBC_OP_CHDIR) return;
  bta_sys_timer_stop(&cb.rsp_timer);
  // Read before reset_op, which clears the flag.
  const bool aborted = cb.aborting;
  reset_op();
  send_status(BTA_PBC_CHDIR_EVT, o.rsp_code == OBX_RSP_OK && !aborted ? BTA_PBC_OK : BTA_PBC_FAIL);
}

// Passes the server's authentication challenge to the application, which answers through
// bta_pbc_auth_rsp. If no challenge can be read, the event still goes out with a null realm and no
// user ID required.
void bta_pbc_password(tBTA_PBC_DATA* p_data) {
  tBTA_PBC_OBX_EVT& o = p_data->obx_evt;
  tBTA_PBC data = {};
  UINT8 charset = 0;
  UINT8* p_realm = nullptr;
  UINT8 realm_len = 0;
  UINT8 options = 0;
  // The realm points into the packet, which is freed after the callback.
  if (o.p_pkt != nullptr && OBX_ReadChallenge(o.p_pkt, &charset, &p_realm, &realm_len, &options)) {
    data.auth.p_realm = p_realm;
    data.auth.realm_len = realm_len;
    data.auth.realm_charset = charset;
    data.auth.userid_required = (options & kUserIdRequired) != 0;
  }
  send_event(BTA_PBC_AUTH_EVT, &data);
  free_buf(&o.p_pkt);
}

// A length of 0 is passed on as a null pointer, so the OBEX layer sees an absent password or user
// ID rather than an empty one.
void bta_pbc_auth_rsp(tBTA_PBC_DATA* p_data) {
  const tBTA_PBC_API_AUTHRSP& r = p_data->auth_rsp;
  OBX_AuthResponse(cb.obx_handle, r.key_len > 0 ? r.password : nullptr, r.key_len,
                   r.userid_len > 0 ? r.userid : nullptr, r.userid_len, FALSE);
}

// Asks for the running operation to be stopped. Nothing is reported here: its end comes with the
// abort answer, a Get response, a file answer or the timer. A second abort is ignored, so it
// cannot restart the timer.
void bta_pbc_api_abort(tBTA_PBC_DATA*) {
  if (cb.obx_oper == PBC_OP_NONE || cb.aborting) return;
  cb.aborting = TRUE;
  cb.abort_timer = TRUE;
  start_rsp_timer();
  APPL_TRACE_EVENT("PBC: abort");
  // The abort goes out now, also beside a request that is still unanswered (a server that has
  // stopped answering must still see it); a write still running sends it when it is answered.
  if (!cb.cout_active) send_abort_now();
}

// With a file answer still due, the operation is left to finish when that answer arrives.
void bta_pbc_abort_rsp(tBTA_PBC_DATA* p_data) {
  bta_sys_timer_stop(&cb.rsp_timer);
  cb.abort_timer = FALSE;
  bta_pbc_drop(p_data);
  if (cb.obx_oper != PBC_OP_NONE && !cb.cout_active) complete(PBC_RSP_ABORTED);
}

// Works in two stages. An unanswered abort on an open connection first leads to a disconnect and a
// new wait; if that also runs out, or the timer was not for an abort, the session is ended without
// the peer. A silent server can therefore take two periods of BTA_PBC_RSP_TIMEOUT_MS.
void bta_pbc_rsp_timeout(tBTA_PBC_DATA* p_data) {
  if (cb.abort_timer && cb.state == BTA_PBC_CONN_ST) {
    APPL_TRACE_WARNING("PBC: no answer to the abort: disconnecting");
    // Cleared so that the next expiry takes the second stage instead of disconnecting again.
    cb.abort_timer = FALSE;
    start_rsp_timer();
    if (cb.obx_handle != OBX_HANDLE_NULL) OBX_DisconnectReq(cb.obx_handle, nullptr);
    return;
  }
  APPL_TRACE_WARNING("PBC: no answer in time: the session ends");
  bta_pbc_session_closed(p_data);
}

// The OBEX layer got no answer to a request. The operation is reported as aborted first, then the
// session is taken down. With nothing running the time-out is ignored.
void bta_pbc_obx_timeout(tBTA_PBC_DATA* p_data) {
  bta_pbc_drop(p_data);
  if (cb.obx_oper == PBC_OP_NONE && !cb.aborting) return;
  end_running_op(BTA_PBC_ABORTED);
  start_rsp_timer();
  if (cb.obx_handle != OBX_HANDLE_NULL) OBX_DisconnectReq(cb.obx_handle, nullptr);
  // Posted here so the close goes ahead even if the peer never reports one.
  post(BTA_PBC_OBX_CLOSE_EVT, 0);
}

// Begins an orderly close. During discovery it only waits, because the discovery result will move
// the close on.
void bta_pbc_stop_client(tBTA_PBC_DATA*) {
  if (cb.sdp_pending) {
    APPL_TRACE_DEBUG("bta_pbc_stop_client: Waiting for SDP to complete");
    return;
  }
  // From here on an expiry means that the disconnect was not answered, so bta_pbc_rsp_timeout has
  // to end the session directly.
  cb.abort_timer = FALSE;
  if (cb.obx_handle == OBX_HANDLE_NULL || OBX_DisconnectReq(cb.obx_handle, nullptr) != OBX_SUCCESS) {
    // Nothing will report a close: end here unless a file-system answer is still awaited.
    if (!cb.cout_active) post(BTA_PBC_CLOSE_CMPL_EVT, 0);
    return;
  }
  start_rsp_timer();
}

// The link is gone, but the session is finished only when neither discovery nor a file call is
// outstanding. Otherwise the later answer brings the end.
void bta_pbc_obx_closed(tBTA_PBC_DATA* p_data) {
  bta_pbc_drop(p_data);
  // The event number is tested first, because this also runs for the end of a discovery, whose
  // message has no valid obx_evt part.
  if (p_data->hdr.event == BTA_PBC_OBX_CLOSE_EVT && p_data->obx_evt.obx_event == OBX_CLOSE_IND_EVT)
    cb.obx_handle = OBX_HANDLE_NULL;
  if (!cb.sdp_pending && !cb.cout_active) post(BTA_PBC_CLOSE_CMPL_EVT, 0);
}

// The last step of every session. It clears the state, lets bta_pbc_cleanup report the running
// operation, and only then reports the close, so the application never sees an operation end after
// its session.
void bta_pbc_session_closed(tBTA_PBC_DATA* p_data) {
  const UINT16 event = p_data->hdr.event;
  if (event == BTA_PBC_CI_OPEN_EVT && p_data->open_evt.status == BTA_FS_CO_OK && cb.fd < 0)
    cb.fd = p_data->open_evt.fd;  // a file the close overtook: discarded below
  cb.cout_active = FALSE;
  // Taken before the state is overwritten: a timer that expires when the client is already idle
  // must not produce another close event.
  const bool was_open = cb.state != BTA_PBC_IDLE_ST;
  cb.state = BTA_PBC_IDLE_ST;
  bta_pbc_cleanup(p_data);
  // Forgotten after the cleanup, so the next open starts without a handle from this session.
  cb.obx_handle = OBX_HANDLE_NULL;
  if (!was_open && event == BTA_PBC_RSP_TOUT_EVT) return;
  bta_sys_notify_conn_close(BTA_ID_PBC, cb.app_id, cb.bd_addr);
  send_event(BTA_PBC_CLOSE_EVT, nullptr);
}
