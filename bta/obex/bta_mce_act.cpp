// The message access client's session actions: finding the instance's record, opening and closing
// the OBEX session, and the operations on an open session with their answers, call-ins, aborts
// and completions.
//
// A fetched message goes to the file the call-out names through a temporary that takes the name
// only when the whole message was written; a failed, aborted or cut get discards it. Traces name
// operations, handles and sizes, never message contents or addresses.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mce_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "stack/btm/btm_sec.h"

namespace {

// Every action works on this one control block. The peer address, device name, SDP database and
// search state are common to all sessions, while each `scb` slot owns its own OBEX handle, file,
// held packet, timer and running operation.
tBTA_MCE_CB& cb = bta_mce_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
// The highest server version that `search_sdp_db` reaches over RFCOMM. A record above it must
// bring a usable PSM instead.
constexpr UINT16 kVersion11 = 0x0101;
constexpr UINT16 kTimerType = 0;
constexpr UINT8 kSetPathUp = 0x01;
constexpr UINT8 kSetPathNoCreate = 0x02;
constexpr UINT16 kHandleTextSize = 25;
constexpr UINT16 kPushNameSize = 17;
const UINT8 kMasTarget[16] = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                              0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const char* const kTypeNotifReg = "x-bt/MAP-NotificationRegistration";
const char* const kTypeUpdate = "x-bt/MAP-messageUpdate";
const char* const kTypeStatus = "x-bt/messageStatus";
const char* const kTypeFolderList = "x-obex/folder-listing";
const char* const kTypeMsgList = "x-bt/MAP-msg-listing";
const char* const kTypeMsg = "x-bt/message";
const char* const kTypeInsInfo = "x-bt/MASInstanceInformation";
// The one-byte body `send_put` adds to requests whose meaning lies wholly in their headers, so
// that they still go out as a complete PUT with an end of body.
const UINT8 kFillerBody[1] = {'0'};

// Application parameter tags.
constexpr UINT8 kTagMaxListCount = 0x01;
constexpr UINT8 kTagStartOffset = 0x02;
constexpr UINT8 kTagFilterMsgType = 0x03;
constexpr UINT8 kTagPeriodBegin = 0x04;
constexpr UINT8 kTagPeriodEnd = 0x05;
constexpr UINT8 kTagReadStatus = 0x06;
constexpr UINT8 kTagRecipient = 0x07;
constexpr UINT8 kTagOriginator = 0x08;
constexpr UINT8 kTagPriority = 0x09;
constexpr UINT8 kTagAttachment = 0x0A;
constexpr UINT8 kTagTransparent = 0x0B;
constexpr UINT8 kTagRetry = 0x0C;
constexpr UINT8 kTagNewMessage = 0x0D;
constexpr UINT8 kTagNotifStatus = 0x0E;
constexpr UINT8 kTagInstanceId = 0x0F;
constexpr UINT8 kTagParamMask = 0x10;
constexpr UINT8 kTagFolderListSize = 0x11;
constexpr UINT8 kTagMsgListSize = 0x12;
constexpr UINT8 kTagSubjectLength = 0x13;
constexpr UINT8 kTagCharset = 0x14;
constexpr UINT8 kTagFractionRequest = 0x15;
constexpr UINT8 kTagFractionDeliver = 0x16;
constexpr UINT8 kTagStatusIndicator = 0x17;
constexpr UINT8 kTagStatusValue = 0x18;

// Big-endian application parameters in the order they are added.
class AppParams {
 public:
  // Appends one tag, length, value triple. A parameter that would not fit whole is left out
  // without a report, so the buffer never holds half a triple. `Add16(kTagMaxListCount, 20)`, for
  // instance, stores 01 02 00 14 and moves `used_` on by 4.
  void Add(UINT8 tag, const UINT8* p_value, UINT8 len) {
    if (static_cast<size_t>(used_) + 2 + len > sizeof bytes_) return;
    bytes_[used_++] = tag;
    bytes_[used_++] = len;
    if (len > 0) std::memcpy(bytes_ + used_, p_value, len);
    used_ = static_cast<UINT16>(used_ + len);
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
  // A text, with its terminating zero when `with_nul`; an empty text is left out.
  void AddText(UINT8 tag, const char* p_text, bool with_nul) {
    // The length must fit the one-byte length field, terminator included: 254 characters with the
    // zero make 255 and are added, while 255 characters with the zero make 256 and the parameter
    // is left out.
    const size_t n = std::strlen(p_text);
    if (n == 0 || n + (with_nul ? 1 : 0) > 255) return;
    Add(tag, reinterpret_cast<const UINT8*>(p_text), static_cast<UINT8>(n + (with_nul ? 1 : 0)));
  }
  // With no parameters collected no header is added, and that counts as success. Callers can
  // therefore chain this call without testing for the empty case.
  bool AddTo(BT_HDR* p_pkt) const {
    return used_ == 0 || OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, bytes_, used_) == TRUE;
  }

 private:
  // Sized for the largest set, the filtered message listing: count and offset (4 each), subject
  // length, mask, message type, two periods with terminators, read status, two texts of up to 255
  // bytes and priority, plus 16 spare. A new parameter in `bta_mce_ma_list` needs its room here,
  // since `Add` drops what does not fit.
  UINT8 bytes_[4 + 4 + 3 + 6 + 3 + 2 * (2 + BTA_MCE_FILTER_TIME_LEN + 1) + 3 + 2 * (2 + 255) + 3 + 16];
  UINT16 used_ = 0;
};

// The value of `tag` among a response's application parameters (nothing read past the header).
bool read_param(BT_HDR* p_pkt, UINT8 tag, UINT8 len, UINT32* p_value, bool* p_any = nullptr) {
  // Walks the triples and reads a big-endian value. For 0D 01 01 11 02 00 05 and tag 0x11 with
  // length 2, the first triple moves `at` from 0 to 3, the second matches and gives 5. A tag found
  // with another length is passed over. `*p_any` is set as soon as the header exists, even if the
  // tag is missing, which `proc_get_msg_rsp` relies on.
  UINT8* p = nullptr;
  UINT16 n = 0;
  if (p_pkt == nullptr || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &n, 0)) return false;
  if (p_any != nullptr) *p_any = true;
  UINT32 at = 0;
  while (at + 2 <= n) {
    const UINT8 t = p[at];
    const UINT8 l = p[at + 1];
    at += 2;
    // A length that runs past the header ends the search as not found, so no value byte is read
    // outside the packet's header.
    if (at + l > n) return false;
    if (t == tag && l == len) {
      UINT32 v = 0;
      for (UINT8 i = 0; i < l; ++i) v = (v << 8) | p[at + i];
      *p_value = v;
      return true;
    }
    at += l;
  }
  return false;
}

// Tells whether the event data may be read as `obx_evt` with a packet to free. Some actions also
// run for events with another data layout, so they ask here before they touch `p_pkt`. The range
// test needs the answer events to stay in one unbroken run of the enumeration.
bool is_ma_obx_pkt_event(tBTA_MCE_DATA* p_data) {
  const UINT16 e = p_data->hdr.event;
  return e >= BTA_MCE_MA_OBX_CONN_RSP_EVT && e <= BTA_MCE_MA_OBX_ABORT_RSP_EVT;
}

// CONTINUE counts as success because the peer accepted the packet and more is to follow. Code that
// needs the last answer must compare with `OBX_RSP_OK` itself.
bool is_ok(UINT8 rsp) { return rsp == OBX_RSP_OK || rsp == OBX_RSP_CONTINUE; }

// The timer's callback is set in `bta_mce_ma_init_sdp` and wiped with the slot at the end of
// `bta_mce_ma_close_compl`, so a session must have passed through the former before this runs.
void start_rsp_timer(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  bta_sys_timer_start(&s.rsp_timer, kTimerType, BTA_MCE_RSP_TOUT_MS);
}

// One instance per slot, because the slot number is compiled into the callback and the timer entry
// is not looked at. Normally the time-out is posted as a message that carries the instance id.
// Without a buffer the state machine runs at once, and only if the slot is still in use, so that a
// time-out is not lost.
template <int N>
void rsp_timer_cback(tGKI_TIMER_LIST_ENT*) {
  auto* p = static_cast<tBTA_MCE_OBX_EVT*>(GKI_getbuf(sizeof(tBTA_MCE_OBX_EVT)));
  if (p == nullptr) {
    if (cb.scb[N].in_use) bta_mce_ma_run(N, BTA_MCE_RSP_TOUT_EVT, 0);
    return;
  }
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_MCE_RSP_TOUT_EVT;
  p->mas_inst_id = cb.scb[N].mas_inst_id;
  bta_sys_post_msg(p);
}
// Indexed by slot number, so the entries must stay in order and there must be one for each of the
// `BTA_MCE_NUM_MA` slots.
tGKI_TIMER_CBACK* const kTimerCbacks[BTA_MCE_NUM_MA] = {rsp_timer_cback<0>, rsp_timer_cback<1>, rsp_timer_cback<2>,
                                                       rsp_timer_cback<3>};

void send_oper_rsp(tBTA_MCE_EVT event, UINT16 sess, UINT8 status, UINT8 rsp) {
  tBTA_MCE data = {};
  data.oper.session_handle = sess;
  data.oper.status = status;
  data.oper.obx_rsp_code = rsp;
  bta_mce_send_event(event, &data);
}

// `p_data` is passed as a pointer into the received packet, not copied. The caller must keep that
// packet until this returns, which is why `proc_list_data` frees it afterwards.
void send_list(tBTA_MCE_EVT event, UINT16 sess, const UINT8* p_data, UINT16 len, const tBTA_MCE_LIST_PARAM* p_param,
               BOOLEAN final, UINT8 status, UINT8 rsp) {
  tBTA_MCE data = {};
  data.list_data.p_data = p_data;
  data.list_data.p_param = p_param;
  data.list_data.session_handle = sess;
  data.list_data.data_len = len;
  data.list_data.is_final = final;
  data.list_data.status = status;
  data.list_data.obx_rsp_code = rsp;
  bta_mce_send_event(event, &data);
}

void send_get_msg(UINT16 sess, UINT8 status, UINT8 frac, UINT8 rsp) {
  tBTA_MCE data = {};
  data.get_msg.status = status;
  data.get_msg.session_handle = sess;
  data.get_msg.frac_deliver = frac;
  data.get_msg.obx_rsp_code = rsp;
  bta_mce_send_event(BTA_MCE_GET_MSG_EVT, &data);
}

// A null handle leaves the event's handle all zero, which is what a push that never started
// reports.
void send_push(UINT16 sess, UINT8 status, const tBTA_MA_MSG_HANDLE handle, UINT8 rsp) {
  tBTA_MCE data = {};
  data.push_msg.session_handle = sess;
  data.push_msg.status = status;
  if (handle != nullptr) std::memcpy(data.push_msg.msg_handle, handle, BTA_MA_HANDLE_SIZE);
  data.push_msg.obx_rsp_code = rsp;
  bta_mce_send_event(BTA_MCE_PUSH_MSG_EVT, &data);
}

// The instance id comes from `cb.req_inst_id`, which `bta_mce_ma_get_mas_ins_info` stores, because
// the answer's handling does not read an id from the peer. A null text is reported as an empty
// one.
void send_ins_info(UINT16 sess, UINT8 status, const char* p_text, UINT8 rsp) {
  tBTA_MCE data = {};
  data.get_mas_ins_info.status = status;
  data.get_mas_ins_info.session_handle = sess;
  data.get_mas_ins_info.mas_instance_id = cb.req_inst_id;
  std::snprintf(data.get_mas_ins_info.mas_instance_info, sizeof data.get_mas_ins_info.mas_instance_info, "%s",
                p_text != nullptr ? p_text : "");
  data.get_mas_ins_info.obx_rsp_code = rsp;
  bta_mce_send_event(BTA_MCE_GET_MAS_INS_INFO_EVT, &data);
}

// The end event of an operation that did not start (busy session, no packet, refused request).
void report_refused(UINT8 oper, UINT16 sess, UINT8 status, UINT8 rsp) {
  // Gives each kind of operation the same event it would have ended with, so the application sees
  // one end event whether or not the request went out. Listings are marked final with no data.
  // `bta_mce_ma_close_compl` uses this for an operation cut by the close, and
  // `bta_mce_ma_trans_cmpl` for those without an event of their own there.
  switch (oper) {
    case BTA_MCE_OP_NOTIF_REG: send_oper_rsp(BTA_MCE_NOTIF_REG_EVT, sess, status, rsp); break;
    case BTA_MCE_OP_SET_STATUS: send_oper_rsp(BTA_MCE_SET_MSG_STATUS_EVT, sess, status, rsp); break;
    case BTA_MCE_OP_UPDATE_INBOX: send_oper_rsp(BTA_MCE_UPDATE_INBOX_EVT, sess, status, rsp); break;
    case BTA_MCE_OP_SET_FOLDER: send_oper_rsp(BTA_MCE_SET_FOLDER_EVT, sess, status, rsp); break;
    case BTA_MCE_OP_GET_FOLDER_LIST:
      send_list(BTA_MCE_FOLDER_LIST_EVT, sess, nullptr, 0, nullptr, TRUE, status, rsp);
      break;
    case BTA_MCE_OP_GET_MSG_LIST: send_list(BTA_MCE_MSG_LIST_EVT, sess, nullptr, 0, nullptr, TRUE, status, rsp); break;
    case BTA_MCE_OP_GET_MSG: send_get_msg(sess, status, BTA_MCE_FRAC_DELIVER_NO, rsp); break;
    case BTA_MCE_OP_PUSH_MSG: send_push(sess, status, nullptr, rsp); break;
    case BTA_MCE_OP_MAS_INS_INFO: send_ins_info(sess, status, "", rsp); break;
    default: break;
  }
}

// Clears the operation (not the file).
void reset_op(tBTA_MCE_MA_CB& s) {
  // Frees the held packet and the name buffers and makes the session idle again. The file
  // descriptor stays, so the caller must close or discard it itself. `cout_active` stays too,
  // because a file call-out may still be unanswered. The OBEX handle is kept, and callers read it
  // after this.
  bta_mce_free(&s.p_pkt);
  bta_mce_free(&s.p_name);
  bta_mce_free(&s.p_folder);
  s.oper = BTA_MCE_OP_NONE;
  s.aborting = 0;
  s.err_abort = FALSE;
  s.disc_after_abort = FALSE;
  s.req_pending = FALSE;
  s.first_pkt = FALSE;
  s.final = FALSE;
  s.p_body = nullptr;
  s.body_len = 0;
  s.push_first = FALSE;
}

// Ends the running operation through the state machine instead of calling `bta_mce_ma_trans_cmpl`
// directly. That action returns when no operation is left, so a second completion reports nothing.
void complete(UINT8 idx, UINT8 rsp) { bta_mce_ma_run(idx, BTA_MCE_MA_OBX_CMPL_EVT, rsp); }

void send_abort_req(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // Only the step from "not sent" to "sent" passes, so several paths may call this and still just
  // one abort goes out.
  if (s.aborting != BTA_MCE_ABORT_REQ_NOT_SENT) return;
  s.aborting = BTA_MCE_ABORT_REQ_SENT;
  // Makes the first time-out disconnect rather than end the session outright (see
  // `bta_mce_ma_rsp_tout`). The timer is started before the request, so even a request that could
  // not be sent is followed up when it runs out.
  s.disc_after_abort = TRUE;
  start_rsp_timer(idx);
  if (OBX_AbortReq(s.obx_handle, nullptr) != OBX_SUCCESS) APPL_TRACE_WARNING("MCE: abort request not sent");
}

// A call-in during an abort: counted, and the abort completes once its answer came too.
void abort_call_in(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // The call-out no longer uses the packet buffer once its call-in is here, so it can be freed now
  // and not earlier. The abort needs two things, this call-in and the peer's answer. If the answer
  // came first, its bit is already set and the operation completes here; otherwise
  // `bta_mce_obx_abort_rsp` completes it.
  bta_mce_free(&s.p_pkt);
  send_abort_req(idx);
  s.aborting |= BTA_MCE_ABORT_COUT_DONE;
  if ((s.aborting & BTA_MCE_ABORT_COMPLETED) == BTA_MCE_ABORT_COMPLETED)
    complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
}

// A response during an abort: the abort goes now if it still waited; a final answer ends the
// operation as aborted.
void abort_response(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  bta_mce_free(&o.p_pkt);
  // An abort still waiting to be sent is not needed if the peer has just given its final answer,
  // as nothing is left to stop. With CONTINUE the abort is sent now. If it was sent before,
  // `send_abort_req` does nothing and the abort's own answer is awaited.
  if (s.aborting == BTA_MCE_ABORT_REQ_NOT_SENT && o.rsp_code != OBX_RSP_CONTINUE) {
    complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
    return;
  }
  send_abort_req(idx);
}

void send_empty_get(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // An abort may have been asked for since the last answer, for example while the application
  // handled a data event. Asking for more data would then restart what is being stopped.
  if (s.aborting != 0) {
    send_abort_req(idx);
    return;
  }
  if (OBX_GetReq(s.obx_handle, TRUE, nullptr) == OBX_SUCCESS) s.req_pending = TRUE;
  else complete(idx, BTA_MCE_RSP_LOCAL_FAIL);
}

// Lowercase hexadecimal of the handle from its first non-zero byte.
void handle_text(const tBTA_MA_MSG_HANDLE handle, char* p_out) {
  tBTA_MA_STREAM stream = {};
  std::memset(p_out, 0, kHandleTextSize);
  // The stream is given one byte less than the buffer, so the last byte stays zero from the memset
  // and the text is terminated whatever its length.
  BTA_MaInitMemStream(&stream, reinterpret_cast<UINT8*>(p_out), kHandleTextSize - 1);
  bta_ma_stream_handle(&stream, handle);
}

// Refuses an empty text as well as one longer than a handle, so a caller may convert what passes
// without further checks.
bool is_hex_handle(const char* p_text) {
  const size_t n = std::strlen(p_text);
  if (n == 0 || n > BTA_MA_HANDLE_TEXT_LEN) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p_text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The SDP result for the session of `idx` from the peer's records: the first of its instance
// that can be reached.
void post_sdp_result(UINT8 idx, bool ok, UINT8 scn, UINT16 psm, UINT32 features) {
  // Posts the result as a message or, when there is no buffer, runs the state machine at once on
  // the local copy, which lives until that call returns. In that case the session's state may
  // already have changed, or the slot been cleared, when this returns, so callers do no more with
  // the session afterwards.
  auto* p = static_cast<tBTA_MCE_SDP_RESULT*>(GKI_getbuf(sizeof(tBTA_MCE_SDP_RESULT)));
  tBTA_MCE_SDP_RESULT local;
  tBTA_MCE_SDP_RESULT* q = p != nullptr ? p : &local;
  std::memset(q, 0, sizeof(*q));
  q->hdr.event = ok ? BTA_MCE_SDP_OK_EVT : BTA_MCE_SDP_FAIL_EVT;
  q->mas_inst_id = cb.scb[idx].mas_inst_id;
  q->scn = scn;
  q->psm = psm;
  q->features = features;
  if (p != nullptr) bta_sys_post_msg(p);
  else bta_mce_ma_sm_execute(idx, q->hdr.event, reinterpret_cast<tBTA_MCE_DATA*>(q));
}

void search_sdp_db(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  tSDP_DISC_REC* p_rec = nullptr;
  // Takes the first usable record of the wanted instance; an unusable one is skipped, not treated
  // as failure. Version 0x0101 with channel 5 posts channel 5, PSM 0 and the default features.
  // Version 0x0102 with PSM 0x1001 posts channel 0, that PSM and the record's features. On success
  // just one of the two is non-zero, and `bta_mce_ma_start_client` chooses the transport by that.
  // Without a database or a match the result is a failure.
  while (cb.p_db != nullptr && (p_rec = SDP_FindServiceInDb(cb.p_db, BTA_MCE_MAS_UUID, p_rec)) != nullptr) {
    tBTA_MCE_MAS_REC r = {};
    if (!bta_mce_read_mas_rec(p_rec, kVersion11, &r) || r.mas_inst_id != s.mas_inst_id) continue;
    if (r.version <= kVersion11) {
      // An older server is reached over RFCOMM whatever else its record holds.
      if (r.scn == 0) continue;
      post_sdp_result(idx, true, r.scn, 0, BTA_MCE_PEER_FEAT_DEFAULT);
      return;
    }
    if (r.psm == 0) {
      if (!r.psm_present) APPL_TRACE_WARNING("bta_mce_sdp_cback PSM for L2CAP not found");
      continue;
    }
    post_sdp_result(idx, true, 0, r.psm, r.features);
    return;
  }
  post_sdp_result(idx, false, 0, 0, 0);
}

void sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_mce_sdp_cback status:%d", status);
  for (UINT8 i = 0; i < BTA_MCE_NUM_MA; ++i) {
    tBTA_MCE_MA_CB& s = cb.scb[i];
    if (!s.in_use) continue;
    // One search serves several sessions: the one that started it, known by `sdp_inst_id`, and
    // those that came later and set `wait_sdp`. Each gets its own result from the common database.
    // Sessions already open are neither opening nor waiting and are left alone.
    const bool searched = s.mas_inst_id == cb.sdp_inst_id && !s.wait_sdp && s.opening;
    if (!searched && !s.wait_sdp) continue;
    s.wait_sdp = FALSE;
    if (status == SDP_SUCCESS) search_sdp_db(i);
    else post_sdp_result(i, false, 0, 0, 0);
  }
}

// True while an SDP result is still owed to this session, from its own search or from another
// session's. Closing waits for that result, because the search is still filling the common
// database.
bool is_searching(const tBTA_MCE_MA_CB& s) {
  return s.wait_sdp ||
         (cb.sdp_pending && s.opening && s.obx_handle == OBX_HANDLE_NULL && s.mas_inst_id == cb.sdp_inst_id);
}

UINT16 event_of(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT: return BTA_MCE_MA_OBX_CONN_RSP_EVT;
    case OBX_PUT_RSP_EVT: return BTA_MCE_MA_OBX_PUT_RSP_EVT;
    case OBX_GET_RSP_EVT: return BTA_MCE_MA_OBX_GET_RSP_EVT;
    case OBX_SETPATH_RSP_EVT: return BTA_MCE_MA_OBX_SETPATH_RSP_EVT;
    case OBX_ABORT_RSP_EVT: return BTA_MCE_MA_OBX_ABORT_RSP_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_MCE_MA_OBX_CLOSE_EVT;
    case OBX_TIMEOUT_EVT: return BTA_MCE_MA_OBX_TOUT_EVT;
    default: return 0;
  }
}

// Turns an OBEX callback into an event for the session. The packet travels with the event and the
// action that handles it frees it; for events that are dropped it is freed here.
void obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  APPL_TRACE_DEBUG("bta_mce_ma_obx_cback [%d]", obx_event);
  UINT16 event = event_of(obx_event);
  // Only a successful connect answer is passed on. `bta_mce_ma_obx_conn_rsp` depends on this, as
  // it reports the session open without looking at the response code.
  if (obx_event == OBX_CONNECT_RSP_EVT && rsp_code != OBX_RSP_OK) {
    APPL_TRACE_WARNING("MCE_CBACK: Bad connect response 0x%02x", rsp_code);
    event = 0;
  }
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  // The application gets the raw response code of each PUT and GET answer here, ahead of the event
  // that carries the operation's result. The instance id stays 0 if no session in use has this
  // handle.
  if (obx_event == OBX_PUT_RSP_EVT || obx_event == OBX_GET_RSP_EVT) {
    tBTA_MCE data = {};
    data.obex_rsp.session_handle = handle;
    for (const tBTA_MCE_MA_CB& s : cb.scb)
      if (s.in_use && s.obx_handle == handle) data.obex_rsp.mas_instance_id = s.mas_inst_id;
    data.obex_rsp.rsp_code = rsp_code;
    bta_mce_send_event(obx_event == OBX_PUT_RSP_EVT ? BTA_MCE_OBEX_PUT_RSP_EVT : BTA_MCE_OBEX_GET_RSP_EVT, &data);
  }
  bta_obx_post_event<tBTA_MCE_OBX_EVT>("MCE", event, handle, obx_event, rsp_code, param, p_pkt, bta_mce_hdl_event);
}

// Starts a built request (or reports it refused). The packet belongs to OBEX once sent.
bool send_put(UINT8 idx, BT_HDR* p_pkt, bool ok, UINT8 oper) {
  // Finishes the PUTs that fit in one packet and sends them as final. `ok` is the outcome of the
  // caller's header building, so callers may pass a null or half-built packet and leave the
  // clean-up to this function. The operation is recorded only after OBEX took the request, so a
  // refused one leaves the session idle.
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  ok = ok && p_pkt != nullptr && OBX_AddBodyHdr(p_pkt, kFillerBody, sizeof kFillerBody, TRUE) == TRUE;
  if (ok && OBX_PutReq(s.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
    s.oper = oper;
    s.req_pending = TRUE;
    return true;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  // A failure before any answer is reported with status FAIL and code `OBX_RSP_OK`. The status
  // decides, and the code only says that the peer refused nothing.
  report_refused(oper, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
  return false;
}

// A session runs one operation at a time. The event sent here is the end of the new request, named
// by `oper`; the running operation is not touched.
bool busy(UINT8 idx, UINT8 oper) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (s.oper == BTA_MCE_OP_NONE) return false;
  APPL_TRACE_WARNING("MCE: session %d busy with operation %d", s.obx_handle, s.oper);
  report_refused(oper, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
  return true;
}

// The push's next request: the headers with the first, then as much of the file as fits.
void send_push_req(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PUSH_PKT_SIZE);
  bool ok = p_pkt != nullptr;
  // `push_first` is not cleared here but in `bta_mce_ma_ci_read`, once the packet has gone out.
  // Until then an abort or a failed read knows that the peer has seen nothing of this push.
  if (ok && s.push_first) {
    AppParams ap;
    ap.Add8(kTagCharset, s.charset);
    if (s.transparent != BTA_MCE_PUSH_OPTION_NONE) ap.Add8(kTagTransparent, s.transparent);
    if (s.retry != BTA_MCE_PUSH_OPTION_NONE) ap.Add8(kTagRetry, s.retry);
    ok = OBX_AddTypeHdr(p_pkt, kTypeMsg) == TRUE &&
         OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(s.p_folder != nullptr ? s.p_folder : "")) ==
             TRUE &&
         ap.AddTo(p_pkt);
  }
  UINT16 room = 0;
  UINT8* p_body = ok ? OBX_AddBodyStart(p_pkt, &room) : nullptr;
  if (p_body == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    complete(idx, BTA_MCE_RSP_LOCAL_FAIL);
    return;
  }
  // The file is read straight into the packet's body, so the packet must stay held in `s.p_pkt`
  // until `bta_mce_ma_ci_read` closes the body and sends it. `body_room` is kept to limit the
  // count the read reports.
  bta_mce_free(&s.p_pkt);
  s.p_pkt = p_pkt;
  s.p_body = p_body;
  s.body_room = room;
  // Set before the call-out: set after it, the flag would overwrite the clearing done by an answer
  // that arrives within the call, and a later close would wait for a call-in that had already
  // come.
  s.cout_active = TRUE;
  bta_mce_co_funcs.read_upload_msg(s.fd, s.obx_handle, p_body, room, BTA_MCE_CI_READ_EVT, cb.app_id);
}

void proc_put_rsp(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  bta_mce_free(&o.p_pkt);
  const UINT8 oper = s.oper;
  tBTA_MCE_EVT event = 0;
  switch (oper) {
    case BTA_MCE_OP_NOTIF_REG: event = BTA_MCE_NOTIF_REG_EVT; break;
    case BTA_MCE_OP_SET_STATUS: event = BTA_MCE_SET_MSG_STATUS_EVT; break;
    case BTA_MCE_OP_UPDATE_INBOX: event = BTA_MCE_UPDATE_INBOX_EVT; break;
    default: APPL_TRACE_WARNING("Unknown operation : %d", oper); return;
  }
  bta_sys_timer_stop(&s.rsp_timer);
  // The session is made idle before the event goes out, so the application's callback does not
  // find the finished operation still marked as running.
  reset_op(s);
  send_oper_rsp(event, s.obx_handle, o.rsp_code == OBX_RSP_OK ? BTA_MCE_OK : BTA_MCE_FAIL, o.rsp_code);
}

void proc_push_msg_rsp(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // The answer's name, when it is a handle, replaces the zeros that `bta_mce_ma_push_msg` stored.
  // A push answered without a usable name therefore reports an all-zero handle.
  if (o.p_pkt != nullptr) {
    UINT8 name[kPushNameSize + 1] = {};
    UINT16 len = kPushNameSize;
    if (OBX_ReadUtf8NameHdr(o.p_pkt, name, &len)) {
      name[kPushNameSize] = 0;
      const char* p_text = reinterpret_cast<const char*>(name);
      // The new message's handle: only hexadecimal digits are a handle.
      if (is_hex_handle(p_text)) bta_mse_convert_hex_str_to_64bit_handle(p_text, s.handle);
      else APPL_TRACE_WARNING("MCE: push answered with a name that is no handle");
    }
  }
  bta_mce_free(&o.p_pkt);
  // CONTINUE asks for the next part only while the end of the file has not been sent. After the
  // final packet nothing is left to send, so the same code is taken as success.
  if (o.rsp_code == OBX_RSP_CONTINUE && !s.final) {
    send_push_req(idx);
    return;
  }
  complete(idx, o.rsp_code == OBX_RSP_CONTINUE ? OBX_RSP_OK : o.rsp_code);
}

void proc_list_data(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_EVT event = s.oper == BTA_MCE_OP_GET_FOLDER_LIST ? BTA_MCE_FOLDER_LIST_EVT : BTA_MCE_MSG_LIST_EVT;
  const UINT8 code = o.rsp_code;
  if (!is_ok(code)) {
    bta_mce_free(&o.p_pkt);
    bta_sys_timer_stop(&s.rsp_timer);
    reset_op(s);
    send_list(event, s.obx_handle, nullptr, 0, nullptr, TRUE, BTA_MCE_FAIL, code);
    return;
  }
  tBTA_MCE_LIST_PARAM param = {};
  bool has_param = false;
  // The flag is copied before it is cleared because two later steps need it: parameters are read
  // from the first packet only, and only the first packet may come without a body.
  const bool first = s.first_pkt;
  if (first) {
    s.first_pkt = FALSE;
    UINT32 v = 0;
    if (read_param(o.p_pkt, kTagNewMessage, 1, &v)) {
      param.new_msg = static_cast<UINT8>(v);
      has_param = true;
    }
    if (read_param(o.p_pkt, kTagFolderListSize, 2, &v) || read_param(o.p_pkt, kTagMsgListSize, 2, &v)) {
      param.list_size = static_cast<UINT16>(v);
      has_param = true;
    }
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool found = o.p_pkt != nullptr && OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) != 0;
  const BOOLEAN final = code == OBX_RSP_OK;
  if (!found && !first) {
    // A later packet without a body: the listing is cut.
    bta_mce_free(&o.p_pkt);
    bta_sys_timer_stop(&s.rsp_timer);
    reset_op(s);
    send_list(event, s.obx_handle, nullptr, 0, nullptr, TRUE, BTA_MCE_FAIL, BTA_MCE_RSP_LISTING_CUT);
    return;
  }
  // For the last packet the operation is reset before its event, so the handle is saved first. A
  // listing in two packets, CONTINUE with 300 bytes and then OK with 50, gives a non-final event,
  // an empty GET, and then a final event sent when the session is already idle.
  const UINT16 sess = s.obx_handle;
  if (final) {
    bta_sys_timer_stop(&s.rsp_timer);
    reset_op(s);  // the operation ends with this event
  }
  // A first packet that holds neither data nor parameters and is not the end produces no event;
  // the next GET simply follows.
  if (len > 0 || end || has_param || final)
    send_list(event, sess, len > 0 ? p_body : nullptr, len, has_param ? &param : nullptr, final || end, BTA_MCE_OK,
              code);
  // Only now may the packet go, since the event just sent pointed into its body.
  bta_mce_free(&o.p_pkt);
  if (!final) send_empty_get(idx);
}

void proc_get_msg_rsp(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  UINT8 code = o.rsp_code;
  if (!is_ok(code)) {
    bta_mce_free(&o.p_pkt);
    complete(idx, code);
    return;
  }
  s.final = code == OBX_RSP_OK;
  if (s.first_pkt) {
    s.first_pkt = FALSE;
    UINT32 v = 0;
    bool any = false;
    if (read_param(o.p_pkt, kTagFractionDeliver, 1, &v, &any)) s.frac_deliver = static_cast<UINT8>(v);
    // A request for the next fraction must be answered with application parameters. An answer
    // without any is treated as a bad request. Failing peer codes returned above, so further down
    // this code can only come from here.
    if (!any && s.frac_req == BTA_MCE_FRAC_REQ_NEXT) code = OBX_RSP_BAD_REQUEST;
  }
  if (code == OBX_RSP_BAD_REQUEST) {
    bta_mce_free(&o.p_pkt);
    if (!s.final) {
      // The server goes on with an answer that is not the one asked for: stopped.
      s.aborting = BTA_MCE_ABORT_REQ_NOT_SENT;
      send_abort_req(idx);
      // Clearing the abort state makes this an ordinary failure with its own code, not an abort
      // the user asked for. The peer's later answer to the abort then finds no operation to end,
      // and the completion below stops the timer that the abort started.
      s.aborting = 0;
      s.disc_after_abort = FALSE;
    }
    complete(idx, code);
    return;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = o.p_pkt != nullptr ? OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) : 0;
  if (found > 1) {
    // Body and End-of-Body in one answer: which is the last is not known.
    bta_mce_free(&o.p_pkt);
    complete(idx, OBX_RSP_BAD_REQUEST);
    return;
  }
  if (found == 1 && len > 0) {
    // The call-out writes from the packet itself, so ownership moves to the session, and clearing
    // `o.p_pkt` keeps the event from holding it as well. The next GET waits for
    // `bta_mce_ma_ci_write`, so the peer never sends faster than the file is written. An answer
    // without data skips the file and goes on directly.
    bta_mce_free(&s.p_pkt);
    s.p_pkt = o.p_pkt;  // held until the write is answered; the data is written from it
    o.p_pkt = nullptr;
    s.body_len = len;
    s.cout_active = TRUE;
    bta_mce_co_funcs.write_msg(s.fd, s.obx_handle, len, s.frac_deliver, p_body, s.final, BTA_MCE_CI_WRITE_EVT);
    return;
  }
  bta_mce_free(&o.p_pkt);
  if (s.final) complete(idx, OBX_RSP_OK);
  else send_empty_get(idx);
}

void proc_mas_ins_info_rsp(UINT8 idx, tBTA_MCE_OBX_EVT& o) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const UINT8 code = o.rsp_code;
  if (is_ok(code)) {
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (o.p_pkt != nullptr && OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) != 0 && len > 0) {
      // The text may come in several packets and is appended at its current end. What exceeds the
      // limit is cut: with 10 bytes left and a body of 30, `take` is 10 and the terminator lands
      // in the extra last byte of the array.
      const size_t have = std::strlen(s.inst_info);
      const size_t take = len < BTA_MCE_INST_INFO_LEN - have ? len : BTA_MCE_INST_INFO_LEN - have;
      std::memcpy(s.inst_info + have, p_body, take);
      s.inst_info[have + take] = '\0';
    }
  }
  bta_mce_free(&o.p_pkt);
  if (code == OBX_RSP_CONTINUE) {
    send_empty_get(idx);
    return;
  }
  complete(idx, code);
}

}  // namespace

// ----- Opening and closing --------------------------------------------------------------------------

void bta_mce_ma_init_sdp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  // Gets the peer's records for a new session. The first session fixes the peer and the security
  // mask; later ones wait for a running search or use the database already held. Only when neither
  // exists is a new search started.
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_API_OPEN& o = p_data->api_open;
  s.opening = TRUE;
  s.rsp_timer.p_cback = kTimerCbacks[idx];
  bool others = false;
  for (UINT8 i = 0; i < BTA_MCE_NUM_MA; ++i) others = others || (i != idx && cb.scb[i].in_use);
  if (others) {
    // All sessions go to one peer: an open for another device is refused, not redirected.
    if (bdaddr_cmp(cb.bd_addr, o.bd_addr) != 0) {
      APPL_TRACE_WARNING("MCE: sessions are open to another device");
      post_sdp_result(idx, false, 0, 0, 0);
      return;
    }
    if (cb.sdp_pending) {
      s.wait_sdp = TRUE;
      return;
    }
    if (cb.p_db != nullptr) {
      search_sdp_db(idx);
      return;
    }
  } else {
    cb.sec_mask = o.sec_mask;
    bdaddr_copy(cb.bd_addr, o.bd_addr);
  }
  // Marks whose search this is. `sdp_cback`, `is_searching` and the places that clear
  // `sdp_pending` compare against it, so it must be set before the request is made.
  cb.sdp_inst_id = s.mas_inst_id;
  bta_mce_free(&cb.p_db);
  cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_MCE_DISC_DB_SIZE));
  if (cb.p_db == nullptr || !bta_mce_init_db(cb.p_db) ||
      !SDP_ServiceSearchAttributeRequest(cb.bd_addr, cb.p_db, sdp_cback)) {
    // If the request was not accepted no callback will come, so the database is released and the
    // failure posted here. `sdp_pending` stays false, otherwise the session would wait for a
    // result when it is closed.
    bta_mce_free(&cb.p_db);
    post_sdp_result(idx, false, 0, 0, 0);
    return;
  }
  cb.sdp_pending = TRUE;
}

void bta_mce_ma_start_client(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_SDP_RESULT& r = p_data->sdp;
  s.peer_features = r.features;
  APPL_TRACE_DEBUG("Peer Supported Features 0x%08x", r.features);
  // Only the session that started the search ends the pending state. A session that waited on it
  // leaves the flag for the owner's own result to clear.
  if (s.mas_inst_id == cb.sdp_inst_id) cb.sdp_pending = FALSE;
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_MCE_MTU);
  const bool ok = p_pkt != nullptr && OBX_AddTargetHdr(p_pkt, kMasTarget, sizeof kMasTarget) == TRUE;
  // A non-zero channel means RFCOMM, and the PSM is then passed as 0. For L2CAP the call may
  // change `psm` to the one it registered, which is compared with the peer's below.
  UINT16 psm = r.scn != 0 ? 0 : r.psm;
  tOBX_STATUS st = ok ? OBX_AllocSession(nullptr, r.scn, &psm, obx_cback, &s.obx_handle) : OBX_NO_RESOURCES;
  if (st == OBX_SUCCESS) {
    // The security levels must be in place before the connection is made, because it is checked
    // against them. RFCOMM is set per channel, and L2CAP once or twice depending on whether the
    // two PSMs differ. The session's `srm` flag is asked for over L2CAP only.
    BOOLEAN srm = FALSE;
    if (r.scn != 0) {
      BTM_SetSecurityLevel(TRUE, "BTA_MCE", BTA_MCE_SERVICE_ID, cb.sec_mask, kPsmRfcomm, kMuxRfcomm, r.scn);
    } else {
      // L2CAP checks the channel under the peer's PSM, the OBEX layer under the one it registered.
      BTM_SetSecurityLevel(TRUE, "BTA_MCE", BTA_MCE_SERVICE_ID, cb.sec_mask, r.psm, 0, 0);
      if (psm != r.psm) BTM_SetSecurityLevel(TRUE, "BTA_MCE", BTA_MCE_SERVICE_ID, cb.sec_mask, psm, 0, 0);
      srm = TRUE;
    }
    st = OBX_CreateSession(cb.bd_addr, BTA_MCE_MTU, srm, 0, s.obx_handle, p_pkt);
    if (st == OBX_SUCCESS) return;
  }
  // OBEX owns the packet only after the session was created, so on any failure it is still ours.
  // The failure then runs as a close event, which lets the state machine end the session the same
  // way as a connection that the peer closed.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  APPL_TRACE_ERROR("MCE: no OBEX session (%d)", st);
  s.obx_handle = OBX_HANDLE_NULL;
  tBTA_MCE_DATA d = {};
  d.obx_evt.hdr.event = BTA_MCE_MA_OBX_CLOSE_EVT;
  d.obx_evt.rsp_code = OBX_RSP_FORBIDDEN;
  bta_mce_ma_sm_execute(idx, BTA_MCE_MA_OBX_CLOSE_EVT, &d);
}

void bta_mce_ma_obx_conn_rsp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  // These two flags decide in `bta_mce_ma_close_compl` how the session's end is told: as a failed
  // open before this point, as a close after it.
  s.opening = FALSE;
  s.open_reported = TRUE;
  bta_sys_notify_conn_open(BTA_ID_MCE, cb.app_id, cb.bd_addr);
  bta_mce_free(&o.p_pkt);
  const UINT8* p_name = BTM_SecReadDevName(cb.bd_addr);
  std::snprintf(cb.dev_name, sizeof cb.dev_name, "%s", p_name != nullptr ? reinterpret_cast<const char*>(p_name) : "");
  // Counts the sessions reported open. The close takes it back only for a session with
  // `open_reported` set, so a failed open does not disturb the count.
  ++cb.active_count;
  tBTA_MCE data = {};
  data.ma_open.session_handle = s.obx_handle;
  data.ma_open.mas_inst_id = s.mas_inst_id;
  data.ma_open.status = BTA_MCE_OK;
  bdaddr_copy(data.ma_open.bd_addr, cb.bd_addr);
  // The whole field is copied, so `cb.dev_name` must be at least as large as the event's field.
  // Both depend on the terminated text written just above.
  std::memcpy(data.ma_open.dev_name, cb.dev_name, sizeof data.ma_open.dev_name);
  bta_mce_send_event(BTA_MCE_MA_OPEN_EVT, &data);
}

void bta_mce_ma_stop_client(UINT8 idx, tBTA_MCE_DATA*) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // The SDP result will still arrive for this session, so the close is left to that moment. Ending
  // now would clear a slot the search callback still has to answer.
  if (is_searching(s)) {
    APPL_TRACE_DEBUG("bta_mce_ma_stop_client: Waiting for SDP to complete");
    return;
  }
  // The disconnect is sent here, so a time-out that follows must end the session instead of
  // sending a second disconnect.
  s.disc_after_abort = FALSE;
  if (s.obx_handle == OBX_HANDLE_NULL || OBX_DisconnectReq(s.obx_handle, nullptr) != OBX_SUCCESS) {
    // Nothing will report a close: end here unless a call-in is still awaited.
    if (!s.cout_active) bta_mce_ma_run(idx, BTA_MCE_MA_CLOSE_CMPL_EVT, 0);
    return;
  }
  start_rsp_timer(idx);
}

void bta_mce_ma_close(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (is_ma_obx_pkt_event(p_data)) bta_mce_free(&p_data->obx_evt.p_pkt);
  // A file call-out may still be using the held packet or opening a file, so the slot cannot be
  // cleared yet. The close is completed later, when the SDP result or the call-in arrives.
  if (is_searching(s) || s.cout_active) return;
  bta_mce_ma_run(idx, BTA_MCE_MA_CLOSE_CMPL_EVT, 0);
}

void bta_mce_ma_free_db(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // The pending flag and `wait_sdp` must be cleared before the close below, or `is_searching`
  // would still be true and the session would never end. The database is kept while a session is
  // active, so another instance of the same peer can be opened without a new search.
  if (s.mas_inst_id == cb.sdp_inst_id) cb.sdp_pending = FALSE;
  s.wait_sdp = FALSE;
  if (cb.active_count == 0 && !cb.sdp_pending) bta_mce_free(&cb.p_db);
  bta_mce_ma_close(idx, p_data);
}

void bta_mce_ma_rsp_tout(UINT8 idx, tBTA_MCE_DATA*) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // Two stages: an unanswered abort first leads to a disconnect with a fresh timer, and when that
  // runs out too, `disc_after_abort` is clear and the session is ended without the peer.
  if (s.disc_after_abort) {
    APPL_TRACE_WARNING("MCE: no answer to the abort: disconnecting");
    s.disc_after_abort = FALSE;
    start_rsp_timer(idx);
    if (s.obx_handle != OBX_HANDLE_NULL) OBX_DisconnectReq(s.obx_handle, nullptr);
    return;
  }
  bta_mce_ma_run(idx, BTA_MCE_MA_CLOSE_CMPL_EVT, 0);
}

// Releases all that the session holds, reports its end and frees the slot. The events go out in a
// fixed order: first the end of a running operation, then the failed open or the close, and last,
// during a disable, the clean-up once no slot is in use.
void bta_mce_ma_close_compl(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const UINT16 e = p_data->hdr.event;
  if (e == BTA_MCE_CI_OPEN_EVT && p_data->ci_open.status == BTA_MCE_CO_OK && s.fd < 0)
    s.fd = p_data->ci_open.fd;  // a file the close overtook: dropped below
  s.cout_active = FALSE;
  s.state = BTA_MCE_MA_IDLE_ST;
  if (s.open_reported && cb.active_count > 0) --cb.active_count;
  if (cb.active_count == 0 && s.open_reported) bta_sys_notify_conn_close(BTA_ID_MCE, cb.app_id, cb.bd_addr);
  bool others = false;
  for (UINT8 i = 0; i < BTA_MCE_NUM_MA; ++i) others = others || (i != idx && cb.scb[i].in_use);
  // Any other slot in use may still need the records, and a running search is still writing them,
  // so the database goes only when neither is the case.
  if (!others && !cb.sdp_pending) {
    APPL_TRACE_DEBUG("bta_mce_ma_close_compl clean database");
    bta_mce_free(&cb.p_db);
  }
  bta_sys_timer_stop(&s.rsp_timer);
  // The running operation ends with its event first; a partial message is not kept.
  const UINT8 oper = s.oper;
  if (s.fd >= 0) {
    bta_mce_co_funcs.discard(s.fd, cb.app_id);
    s.fd = BTA_FS_INVALID_FD;
  }
  const UINT16 sess = s.obx_handle;
  reset_op(s);
  if (oper != BTA_MCE_OP_NONE) report_refused(oper, sess, BTA_MCE_FAIL, BTA_MCE_RSP_ABORTED);
  tBTA_MCE data = {};
  // The application never heard of a session that did not finish opening, so its end is told as an
  // open with status FAIL. The event is filled before the memset because its fields come from the
  // slot.
  if (s.opening || !s.open_reported) {
    data.ma_open.session_handle = sess;
    data.ma_open.mas_inst_id = s.mas_inst_id;
    data.ma_open.status = BTA_MCE_FAIL;
    bdaddr_copy(data.ma_open.bd_addr, cb.bd_addr);
    std::memset(&s, 0, sizeof(s));
    // The memset leaves descriptor 0, which the `fd >= 0` tests take for an open file, so the
    // invalid value must be put back after each clearing.
    s.fd = BTA_FS_INVALID_FD;
    bta_mce_send_event(BTA_MCE_MA_OPEN_EVT, &data);
  } else {
    data.ma_close.session_handle = sess;
    data.ma_close.status = BTA_MCE_OK;
    bdaddr_copy(data.ma_close.bd_addr, cb.bd_addr);
    std::memcpy(data.ma_close.dev_name, cb.dev_name, sizeof data.ma_close.dev_name);
    // The slot is freed before the event, so the application's callback already finds it
    // available.
    std::memset(&s, 0, sizeof(s));
    s.fd = BTA_FS_INVALID_FD;
    bta_mce_send_event(BTA_MCE_MA_CLOSE_EVT, &data);
  }
  if (cb.disabling) {
    bool any = false;
    for (const tBTA_MCE_MA_CB& k : cb.scb) any = any || k.in_use;
    if (!any) bta_mce_disable_cleanup();
  }
}

void bta_mce_ma_ignore_obx(UINT8, tBTA_MCE_DATA* p_data) {
  if (is_ma_obx_pkt_event(p_data)) bta_mce_free(&p_data->obx_evt.p_pkt);
}

// An OBEX time-out: a running operation ends and the session with it, so nobody waits for ever.
void bta_mce_ma_obx_tout(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  bta_mce_ma_ignore_obx(idx, p_data);
  // A time-out on an open session with nothing running is ignored, as nobody waits for an answer.
  // In other states, or with an operation running, the session is closed.
  if (s.state == BTA_MCE_MA_CONN_ST && s.oper == BTA_MCE_OP_NONE) return;
  APPL_TRACE_WARNING("MCE: no answer in time: the session ends");
  s.state = BTA_MCE_MA_CLOSING_ST;
  bta_mce_ma_stop_client(idx, p_data);
}

// ----- Operations -------------------------------------------------------------------------------------

void bta_mce_ma_notif_reg(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (busy(idx, BTA_MCE_OP_NOTIF_REG)) return;
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  // Built on the stack and copied into the packet by `AddTo`. Should a header fail, `ok` turns
  // false and `send_put` frees the packet and reports the refusal.
  AppParams ap;
  ap.Add8(kTagNotifStatus, p_data->api_sess.value);
  const bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kTypeNotifReg) == TRUE && ap.AddTo(p_pkt);
  send_put(idx, p_pkt, ok, BTA_MCE_OP_NOTIF_REG);
}

void bta_mce_ma_upd_inbox(UINT8 idx, tBTA_MCE_DATA*) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (busy(idx, BTA_MCE_OP_UPDATE_INBOX)) return;
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  const bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kTypeUpdate) == TRUE;
  send_put(idx, p_pkt, ok, BTA_MCE_OP_UPDATE_INBOX);
}

void bta_mce_ma_set_sts(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_API_SET_STS& a = p_data->api_set_sts;
  if (busy(idx, BTA_MCE_OP_SET_STATUS)) return;
  char name[kHandleTextSize];
  handle_text(a.handle, name);
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  AppParams ap;
  ap.Add8(kTagStatusIndicator, a.indicator);
  ap.Add8(kTagStatusValue, a.value);
  const bool ok = p_pkt != nullptr && OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(name)) == TRUE &&
                  OBX_AddTypeHdr(p_pkt, kTypeStatus) == TRUE && ap.AddTo(p_pkt);
  send_put(idx, p_pkt, ok, BTA_MCE_OP_SET_STATUS);
}

void bta_mce_ma_chdir(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_API_CHDIR& c = p_data->api_chdir;
  if (busy(idx, BTA_MCE_OP_SET_FOLDER)) return;
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  // Never creating a folder is part of each request. Going down sends 0x02 and going up sends 0x02
  // | 0x01 = 0x03, which with a folder given means up one level and then into it.
  UINT8 flags = kSetPathNoCreate;
  bool ok = p_pkt != nullptr;
  if (c.flag == BTA_MCE_DIR_NAV_UP_ONE_LVL) flags |= kSetPathUp;
  // Up goes without a name unless one is given (up, then into it); down with an empty name is the root.
  if (ok && (c.flag != BTA_MCE_DIR_NAV_UP_ONE_LVL || c.folder[0] != '\0'))
    ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(c.folder)) == TRUE;
  if (!ok || OBX_SetPathReq(s.obx_handle, flags, p_pkt) != OBX_SUCCESS) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    report_refused(BTA_MCE_OP_SET_FOLDER, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
    return;
  }
  s.oper = BTA_MCE_OP_SET_FOLDER;
  s.req_pending = TRUE;
}

void bta_mce_ma_obx_setpath_rsp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  s.req_pending = FALSE;
  bta_mce_free(&o.p_pkt);
  // `aborting` is not looked at: a SETPATH is a single exchange, so its answer ends the operation
  // with the peer's own code even if an abort was asked for meanwhile.
  if (s.oper != BTA_MCE_OP_SET_FOLDER) return;
  bta_sys_timer_stop(&s.rsp_timer);
  reset_op(s);
  send_oper_rsp(BTA_MCE_SET_FOLDER_EVT, s.obx_handle, o.rsp_code == OBX_RSP_OK ? BTA_MCE_OK : BTA_MCE_FAIL,
                o.rsp_code);
}

void bta_mce_ma_list(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_API_LIST& l = p_data->api_list;
  const bool msgs = l.list_type == BTA_MCE_LIST_MSGS;
  const UINT8 oper = msgs ? BTA_MCE_OP_GET_MSG_LIST : BTA_MCE_OP_GET_FOLDER_LIST;
  if (busy(idx, oper)) return;
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  bool ok = p_pkt != nullptr;
  if (ok && msgs) ok = OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(l.folder)) == TRUE;
  ok = ok && OBX_AddTypeHdr(p_pkt, msgs ? kTypeMsgList : kTypeFolderList) == TRUE;
  AppParams ap;
  // Values that mean "not given" are left out of the request: 0xFFFF for the count and 0 for the
  // offset and most filter fields. A count of 0 is sent as it is. The read status goes out
  // whenever a filter is present, even when it is 0.
  if (l.max_list_count != 0xFFFF) ap.Add16(kTagMaxListCount, l.max_list_count);
  if (l.list_start_offset != 0) ap.Add16(kTagStartOffset, l.list_start_offset);
  if (msgs && l.has_filter) {
    const tBTA_MCE_MSG_LIST_FILTER& f = l.filter;
    if (f.subject_length != 0) ap.Add8(kTagSubjectLength, f.subject_length);
    if (f.parameter_mask != 0) ap.Add32(kTagParamMask, f.parameter_mask);
    if (f.msg_mask != 0) ap.Add8(kTagFilterMsgType, f.msg_mask);
    ap.AddText(kTagPeriodBegin, f.period_begin, true);
    ap.AddText(kTagPeriodEnd, f.period_end, true);
    ap.Add8(kTagReadStatus, f.read_status);
    ap.AddText(kTagRecipient, f.recipient, false);
    ap.AddText(kTagOriginator, f.originator, false);
    if (f.pri_status != 0) ap.Add8(kTagPriority, f.pri_status);
  }
  ok = ok && ap.AddTo(p_pkt);
  if (!ok || OBX_GetReq(s.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    report_refused(oper, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
    return;
  }
  s.oper = oper;
  s.req_pending = TRUE;
  // Makes `proc_list_data` look for the listing's parameters in the first answer, and makes an
  // abort go out at once instead of after that answer.
  s.first_pkt = TRUE;
}

void bta_mce_ma_get_msg(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_GET_MSG_PARAM& g = p_data->api_get_msg.param;
  if (busy(idx, BTA_MCE_OP_GET_MSG)) return;
  char name[kHandleTextSize];
  handle_text(g.handle, name);
  char path[BTA_FS_MAX_PATH + 1] = {};
  // The path comes from the call-out, which gets only a text of hexadecimal digits. A handle
  // without text, a refusal or an empty path ends the request as not found before anything is sent
  // or created.
  if (!is_hex_handle(name) ||
      !bta_mce_co_funcs.get_msg_path(name, s.mas_inst_id, path, sizeof path, cb.app_id) || path[0] == '\0') {
    APPL_TRACE_WARNING("MCE: no file for message %s", name);
    report_refused(BTA_MCE_OP_GET_MSG, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_NOT_FOUND);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  AppParams ap;
  ap.Add8(kTagAttachment, g.attachment ? 1 : 0);
  ap.Add8(kTagCharset, g.charset);
  // A value above `BTA_MCE_FRAC_REQ_NEXT` means no fraction was asked for, so the parameter is
  // left out.
  if (g.fraction_request <= BTA_MCE_FRAC_REQ_NEXT) ap.Add8(kTagFractionRequest, g.fraction_request);
  const bool ok = p_pkt != nullptr && OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(name)) == TRUE &&
                  OBX_AddTypeHdr(p_pkt, kTypeMsg) == TRUE && ap.AddTo(p_pkt);
  if (!ok) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    report_refused(BTA_MCE_OP_GET_MSG, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
    return;
  }
  std::memcpy(s.handle, g.handle, BTA_MA_HANDLE_SIZE);
  s.frac_deliver = BTA_MCE_FRAC_DELIVER_NO;
  s.frac_req = g.fraction_request;
  s.first_pkt = TRUE;
  s.body_len = 0;
  s.oper = BTA_MCE_OP_GET_MSG;
  // The request is fully built before the file is opened, so a failure to build it leaves no file
  // behind. The packet waits in the session until `bta_mce_ma_ci_open` sends it, and `reset_op`
  // frees it if the open fails or the get is aborted.
  s.p_pkt = p_pkt;  // sent once the file is open
  s.cout_active = TRUE;
  APPL_TRACE_EVENT("MCE: get message %s", name);
  bta_mce_co_funcs.open(path, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, BTA_MCE_CI_OPEN_EVT, s.mas_inst_id,
                        cb.app_id);
}

void bta_mce_ma_push_msg(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_API_PUSH& p = p_data->api_push;
  if (busy(idx, BTA_MCE_OP_PUSH_MSG)) return;
  // Access is checked first so that a missing or forbidden file is told apart and refused without
  // taking buffers. An empty name is not passed to the call-out and counts as not found.
  const UINT16 access = p.name[0] != '\0' ? bta_mce_co_funcs.access(p.name, cb.app_id) : BTA_MCE_CO_FAIL;
  APPL_TRACE_DEBUG("bta_fs_co_access  status=%d", access);
  if (access != BTA_MCE_CO_OK) {
    report_refused(BTA_MCE_OP_PUSH_MSG, s.obx_handle, BTA_MCE_FAIL,
                   access == BTA_MCE_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  s.p_name = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  s.p_folder = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (s.p_name == nullptr || s.p_folder == nullptr) {
    // One of the two buffers may have been obtained; `reset_op` frees whichever is there.
    reset_op(s);
    report_refused(BTA_MCE_OP_PUSH_MSG, s.obx_handle, BTA_MCE_FAIL, BTA_MCE_RSP_ERR_ABORT);
    return;
  }
  std::snprintf(s.p_name, BTA_FS_MAX_PATH + 1, "%s", p.name);
  // Copied because the folder is needed after this event is gone: the first request is only built
  // by `send_push_req` once the file is open.
  std::snprintf(s.p_folder, BTA_FS_MAX_PATH + 1, "%s", p.folder);
  s.transparent = p.transparent;
  s.retry = p.retry;
  s.charset = p.charset;
  std::memset(s.handle, 0, sizeof s.handle);
  s.oper = BTA_MCE_OP_PUSH_MSG;
  s.push_first = TRUE;
  s.cout_active = TRUE;
  bta_mce_co_funcs.open(s.p_name, BTA_FS_O_RDONLY, 0, BTA_MCE_CI_OPEN_EVT, s.mas_inst_id, cb.app_id);
}

void bta_mce_ma_get_mas_ins_info(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (busy(idx, BTA_MCE_OP_MAS_INS_INFO)) return;
  // Stored ahead of the feature check so that the "not supported" event also names the instance
  // that was asked for.
  cb.req_inst_id = p_data->api_ins_info.mas_inst_id;
  if ((s.peer_features & BTA_MCE_FEAT_INST_INFO) == 0) {
    APPL_TRACE_WARNING("bta_mce_ma_get_mas_ins_info not supported by the peer");
    report_refused(BTA_MCE_OP_MAS_INS_INFO, s.obx_handle, BTA_MCE_NOT_SUPPORTED, OBX_RSP_OK);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(s.obx_handle, BTA_MCE_PKT_SIZE);
  AppParams ap;
  ap.Add8(kTagInstanceId, cb.req_inst_id);
  const bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, kTypeInsInfo) == TRUE && ap.AddTo(p_pkt);
  if (!ok || OBX_GetReq(s.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    report_refused(BTA_MCE_OP_MAS_INS_INFO, s.obx_handle, BTA_MCE_FAIL, OBX_RSP_OK);
    return;
  }
  s.inst_info[0] = '\0';
  s.oper = BTA_MCE_OP_MAS_INS_INFO;
  s.req_pending = TRUE;
  s.first_pkt = TRUE;
}

void bta_mce_ma_abort(UINT8 idx, tBTA_MCE_DATA*) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  // Repeated aborts are ignored, as is one with nothing running. When the abort goes out depends
  // on where the operation stands: a file still being opened ends it without the peer, a moment
  // between requests sends it at once, and a request in flight may have to be answered first.
  if (s.oper == BTA_MCE_OP_NONE || s.aborting != 0) return;
  s.aborting = BTA_MCE_ABORT_REQ_NOT_SENT;
  APPL_TRACE_EVENT("MCE: abort of operation %d", s.oper);
  if (s.oper == BTA_MCE_OP_PUSH_MSG && s.push_first && !s.req_pending) {
    // Nothing went to the peer yet: the push ends when its file call-out answers.
    if (!s.cout_active) complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
    return;
  }
  if (s.oper == BTA_MCE_OP_GET_MSG && s.first_pkt && !s.req_pending) {
    // The get waits for its file: it ends at the open's answer.
    return;
  }
  // After the first packet of a GET, or for a PUT, a pending request is answered first and
  // `abort_response` then decides. A push waiting for its second file read has no request pending,
  // so its abort goes out now and the read's call-in is counted when it comes.
  if (!s.req_pending || s.first_pkt) send_abort_req(idx);
}

void bta_mce_obx_abort_rsp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  bta_mce_ma_ignore_obx(idx, p_data);
  bta_sys_timer_stop(&s.rsp_timer);
  s.disc_after_abort = FALSE;
  s.req_pending = FALSE;
  // The answer may belong to an abort whose operation has already ended, for example after a
  // failed write. Then only the timer and flags are put right and nothing more is reported.
  if (s.oper == BTA_MCE_OP_NONE || s.aborting == 0) return;
  // The call-out still uses the held packet, so the answer is only noted and `abort_call_in`
  // completes the operation.
  if (s.cout_active) {
    s.aborting |= BTA_MCE_ABORT_RSP_RCVD;
    return;
  }
  complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
}

// ----- Answers ------------------------------------------------------------------------------------------

void bta_mce_ma_put_rsp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  s.req_pending = FALSE;
  // Checked before the operation's own handling: during an abort the answer must neither start
  // another request nor report a normal result.
  if (s.aborting != 0) {
    abort_response(idx, o);
    return;
  }
  if (s.oper == BTA_MCE_OP_PUSH_MSG) proc_push_msg_rsp(idx, o);
  else proc_put_rsp(idx, o);
}

void bta_mce_ma_obx_get_rsp(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  s.req_pending = FALSE;
  if (s.aborting != 0) {
    abort_response(idx, o);
    return;
  }
  switch (s.oper) {
    case BTA_MCE_OP_GET_MSG: proc_get_msg_rsp(idx, o); break;
    case BTA_MCE_OP_GET_FOLDER_LIST:
    case BTA_MCE_OP_GET_MSG_LIST: proc_list_data(idx, o); break;
    case BTA_MCE_OP_MAS_INS_INFO: proc_mas_ins_info_rsp(idx, o); break;
    default: bta_mce_free(&o.p_pkt); break;
  }
}

void bta_mce_ma_ci_open(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_CI_OPEN& r = p_data->ci_open;
  s.cout_active = FALSE;
  const bool ok = r.status == BTA_MCE_CO_OK && r.fd >= 0;
  // The operation this file was opened for is gone, so no completion will release the descriptor
  // and it must be discarded here.
  if (s.oper != BTA_MCE_OP_GET_MSG && s.oper != BTA_MCE_OP_PUSH_MSG) {
    if (ok) bta_mce_co_funcs.discard(r.fd, cb.app_id);
    return;
  }
  // Stored before the abort check, so that the completion also releases a file whose open was
  // overtaken by an abort.
  if (ok) s.fd = r.fd;
  if (s.aborting != 0) {
    // Nothing was sent yet: the operation ends here.
    complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
    return;
  }
  if (!ok) {
    complete(idx, r.status == BTA_MCE_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  if (s.oper == BTA_MCE_OP_PUSH_MSG) {
    s.file_size = r.file_size;
    send_push_req(idx);
    return;
  }
  BT_HDR* p_pkt = s.p_pkt;
  // The session lets go of the packet before it is sent, because OBEX owns it afterwards and
  // `reset_op` would otherwise free it a second time.
  s.p_pkt = nullptr;
  if (p_pkt == nullptr || OBX_GetReq(s.obx_handle, TRUE, p_pkt) != OBX_SUCCESS) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    complete(idx, BTA_MCE_RSP_LOCAL_FAIL);
    return;
  }
  s.req_pending = TRUE;
}

void bta_mce_ma_ci_write(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_CI_RW& w = p_data->ci_rw;
  s.cout_active = FALSE;
  if (s.aborting != 0) {
    APPL_TRACE_EVENT("Received WRITE CALL-IN function; continuing abort...");
    abort_call_in(idx);
    return;
  }
  // The write is done, so the packet it read from is no longer needed. It must go before the next
  // GET, whose answer takes its place.
  bta_mce_free(&s.p_pkt);
  if (s.oper != BTA_MCE_OP_GET_MSG) return;
  if (w.status != BTA_MCE_CO_OK) {
    if (!s.final) {
      // The peer's get still runs: stopped, and the get fails.
      OBX_AbortReq(s.obx_handle, nullptr);
    }
    complete(idx, BTA_MCE_RSP_LOCAL_FAIL);
    return;
  }
  tBTA_MCE data = {};
  data.prog.read_size = s.body_len;
  // The total size is not known during a get, so it is reported as 0; only a push can give the
  // file's size.
  data.prog.obj_size = 0;
  data.prog.session_handle = s.obx_handle;
  bta_mce_send_event(BTA_MCE_MSG_PROG_EVT, &data);
  if (s.oper != BTA_MCE_OP_GET_MSG) return;  // the callback closed or aborted
  if (s.final) complete(idx, OBX_RSP_OK);
  else send_empty_get(idx);
}

void bta_mce_ma_ci_read(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  const tBTA_MCE_CI_RW& r = p_data->ci_rw;
  s.cout_active = FALSE;
  if (s.aborting != 0) {
    // Nothing of the push has reached the peer, so there is nothing to abort there and the
    // operation ends at once.
    if (s.push_first && !s.req_pending) {
      complete(idx, s.err_abort ? BTA_MCE_RSP_ERR_ABORT : BTA_MCE_RSP_ABORTED);
      return;
    }
    abort_call_in(idx);
    return;
  }
  if (s.oper != BTA_MCE_OP_PUSH_MSG || s.p_pkt == nullptr) return;
  if (r.status != BTA_MCE_CO_OK && r.status != BTA_MCE_CO_EOF) {
    APPL_TRACE_WARNING("MCE: push file read failed (%d)", r.status);
    bta_mce_free(&s.p_pkt);
    // Makes the abort that follows end as `BTA_MCE_RSP_ERR_ABORT` rather than as one the user
    // asked for. If the first packet is still unsent there is no abort and the push fails
    // directly.
    s.err_abort = TRUE;
    if (s.push_first) {
      complete(idx, BTA_MCE_RSP_ERR_ABORT);
      return;
    }
    bta_mce_ma_abort(idx, p_data);
    return;
  }
  // The end of the file decides whether the PUT is final. With reads of 400, 400 and 200 bytes,
  // the last with EOF, two non-final requests and one final go out, and the progress events carry
  // 400, 400 and 200, each with the full file size.
  const bool end = r.status == BTA_MCE_CO_EOF;
  // The count reported by the call-in is limited to the room it was given, so the body never
  // claims more than the packet can hold.
  const UINT16 n = r.num_read <= s.body_room ? r.num_read : s.body_room;
  BT_HDR* p_pkt = s.p_pkt;
  s.p_pkt = nullptr;
  if (OBX_AddBodyEnd(p_pkt, s.p_body, n, end ? TRUE : FALSE) != TRUE ||
      OBX_PutReq(s.obx_handle, end ? TRUE : FALSE, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    complete(idx, BTA_MCE_RSP_LOCAL_FAIL);
    return;
  }
  s.p_body = nullptr;
  s.push_first = FALSE;
  s.final = end;
  s.req_pending = TRUE;
  tBTA_MCE data = {};
  data.prog.read_size = n;
  data.prog.obj_size = s.file_size;
  data.prog.session_handle = s.obx_handle;
  bta_mce_send_event(BTA_MCE_MSG_PROG_EVT, &data);
}

// The common end of GET, push and instance information: release the file, save the results, reset
// the session, then send the end event. The order matters, because `reset_op` does not close the
// file and the callback must find the session idle.
void bta_mce_ma_trans_cmpl(UINT8 idx, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  UINT8 rsp = p_data->obx_evt.rsp_code;
  const UINT8 oper = s.oper;
  if (oper == BTA_MCE_OP_NONE) return;
  bta_sys_timer_stop(&s.rsp_timer);
  UINT8 status = is_ok(rsp) ? BTA_MCE_OK : BTA_MCE_FAIL;
  if (s.fd >= 0) {
    if (oper == BTA_MCE_OP_GET_MSG && status == BTA_MCE_OK) {
      // The message takes its name only now that it is whole.
      if (bta_mce_co_funcs.close(s.fd, cb.app_id) != BTA_MCE_CO_OK) {
        status = BTA_MCE_FAIL;
        rsp = BTA_MCE_RSP_LOCAL_FAIL;
      }
    } else if (oper == BTA_MCE_OP_GET_MSG) {
      bta_mce_co_funcs.discard(s.fd, cb.app_id);
      APPL_TRACE_WARNING("MCE: GetMsg Operation Aborted or Error [%s], status 0x%02x", "", rsp);
    } else {
      bta_mce_co_funcs.close(s.fd, cb.app_id);
    }
    s.fd = BTA_FS_INVALID_FD;
  }
  // The results are copied to locals first, so the event can be sent after the reset whatever the
  // application does with the session in its callback.
  const UINT16 sess = s.obx_handle;
  const UINT8 frac = s.frac_deliver;
  tBTA_MA_MSG_HANDLE handle;
  std::memcpy(handle, s.handle, sizeof handle);
  char info[BTA_MCE_INST_INFO_LEN + 1];
  std::memcpy(info, s.inst_info, sizeof info);
  reset_op(s);
  switch (oper) {
    case BTA_MCE_OP_GET_MSG: send_get_msg(sess, status, frac, rsp); break;
    case BTA_MCE_OP_PUSH_MSG: send_push(sess, status, handle, rsp); break;
    case BTA_MCE_OP_MAS_INS_INFO:
      APPL_TRACE_EVENT("MAS Instance Response [%s]", rsp == OBX_RSP_OK ? "OK" : "FAILED");
      send_ins_info(sess, rsp == OBX_RSP_OK ? BTA_MCE_OK : BTA_MCE_FAIL, rsp == OBX_RSP_OK ? info : "", rsp);
      break;
    default:
      report_refused(oper, sess, status == BTA_MCE_OK && rsp == OBX_RSP_OK ? BTA_MCE_OK : BTA_MCE_FAIL, rsp);
      break;
  }
}
