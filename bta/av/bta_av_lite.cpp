// The AV source's side of the light stacks: synchronising the open audio streams with the light
// stack, and handing start, stop, suspend and clean-up of audio streams to it while one runs (the
// application events then come with its answers). The light stack's events are outside input:
// each is length-checked and must name a stream that exists. BTU task only.
#include <cstring>

#include "bta/av/bta_av_int.h"

namespace {

// IPC opcodes to the light stack.
constexpr UINT8 kIpcSyncReq = 0;
// The Mm opcodes name a stream by its slot index (hdi), the Btc opcodes by its L2CAP channel id.
// The events coming back follow the same split, which decides how bta_av_ipc_evt_hdlr finds the
// SCB.
constexpr UINT8 kIpcMmStart = 2;
constexpr UINT8 kIpcMmStop = 4;
constexpr UINT8 kIpcMmCleanup = 6;
constexpr UINT8 kIpcMmSuspend = 8;
constexpr UINT8 kIpcBtcStart = 11;
constexpr UINT8 kIpcBtcStop = 13;
constexpr UINT8 kIpcBtcCleanup = 15;
constexpr UINT8 kIpcBtcSuspend = 17;
// IPC events from it.
constexpr UINT8 kEvtSyncRsp = 1;
// An answer's code is its request's opcode plus one: kIpcMmStart 2 gives 3 and kIpcBtcSuspend 17
// gives 18. kEvtError answers no particular opcode.
constexpr UINT8 kEvtMmStart = 3;
constexpr UINT8 kEvtMmStop = 5;
constexpr UINT8 kEvtMmCleanup = 7;
constexpr UINT8 kEvtMmSuspend = 9;
constexpr UINT8 kEvtError = 10;
constexpr UINT8 kEvtBtcStart = 12;
constexpr UINT8 kEvtBtcStop = 14;
constexpr UINT8 kEvtBtcCleanup = 16;
constexpr UINT8 kEvtBtcSuspend = 18;

// Sync result statuses by light mode.
constexpr UINT8 kSyncStatusFull = 0;
constexpr UINT8 kSyncStatusMm = 2;
constexpr UINT8 kSyncStatusBtc = 3;
constexpr UINT8 kSyncRspFailed = 10;  // BTM's answer when there is nothing to synchronise
constexpr UINT8 kSyncOpcodeReq = 0;
// Lies outside the slot range, so callers can tell "no open stream" from slot 0.
constexpr UINT8 kNoIndex = 0xFF;

// Eight single bytes from the opcode to l2c_bufs, 2 for the channel id, 6 for the peer address, 1
// multi-AV flag and 2 for the MTU: 8 + 2 + 6 + 1 + 2 = 19.
constexpr UINT16 kSyncReqLen = 19;
// Opcode, slot index and open count make the 3, then come the fixed codec area and the suspending
// flag.
constexpr UINT16 kMmStartLen = 3 + BTA_AV_CO_CODEC_INFO_LEN + 1;
constexpr UINT16 kMaxIpcLen = kMmStartLen;

// Little-endian IPC message builder over a fixed array.
struct IpcMsg {
  UINT8 bytes[kMaxIpcLen] = {};
  UINT16 len = 0;
  // A byte beyond the array is dropped, not written, and nothing reports it. kMaxIpcLen must
  // therefore cover the longest message whenever a field is added.
  IpcMsg& U8(UINT8 v) {
    if (len < kMaxIpcLen) bytes[len++] = v;
    return *this;
  }
  // The low byte goes first: 0x1234 is sent as 0x34, 0x12.
  IpcMsg& U16(UINT16 v) { return U8(static_cast<UINT8>(v & 0xFF)).U8(static_cast<UINT8>(v >> 8)); }
  IpcMsg& Bytes(const UINT8* p, UINT16 n) {
    for (UINT16 i = 0; i < n; ++i) U8(p[i]);
    return *this;
  }
  // Passes a pointer into the builder itself. In the stream requests the builder is a temporary
  // that ends with the statement, so the bytes are valid only during this call.
  void Send() const { bta_av_lower.BTM_IpcSend(len, bytes); }
};

// The stream requests below take FALSE to mean BTC Lite, so they are meant for the time a light
// stack is running, not for full mode.
bool mm_mode() { return bta_sys_get_lite_mode() == BTA_SYS_LITE_MODE_MM; }

// The flags belong to one synchronisation: flag_open_streams sets them, and the final result, a
// finished resync or a failed one clears them.
void clear_sync_flags() {
  for (BOOLEAN& f : bta_av_cb.to_sync) f = FALSE;
}

// Flags every audio slot whose stream is open; the first of them, or kNoIndex.
UINT8 flag_open_streams() {
  UINT8 first = kNoIndex;
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    // Every slot is written, TRUE or FALSE, so a flag left from an earlier synchronisation cannot
    // survive.
    bta_av_cb.to_sync[i] = (bta_av_cb.conn_audio & BTA_AV_HNDL_TO_MSK(i)) ? TRUE : FALSE;
    if (bta_av_cb.to_sync[i] && first == kNoIndex) first = i;
  }
  return first;
}

// The channel ids and AVDTP handles of the flagged streams, one pair per slot 0..4.
tBTM_SYNC_LAYER_PARAMS sync_record(UINT8 status) {
  tBTM_SYNC_LAYER_PARAMS rec;
  std::memset(&rec, 0, sizeof(rec));
  // The op field carries a status here; bta_av_sync_rsp copies it into the result's status.
  rec.op = status;
  for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
    const tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
    // A skipped slot keeps its zeros and the others keep their positions: with streams in slots 0
    // and 2, entry 1 stays zero.
    if (!bta_av_cb.to_sync[i] || p_scb == nullptr) continue;
    rec.l2c_lcids[i] = p_scb->l2c_cid;
    rec.avdt_handles[i] = p_scb->avdt_handle;
  }
  return rec;
}

// BTC Lite's events carry only a channel id, so the slots are searched for it. On nullptr the
// handler drops the event.
tBTA_AV_SCB* scb_by_cid(UINT16 cid) {
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb)
    if (p_scb != nullptr && p_scb->l2c_cid == cid) return p_scb;
  return nullptr;
}

void report(tBTA_AV_EVT event, tBTA_AV& av) { bta_av_report(event, &av); }

// ----- The light stack's answers -------------------------------------------------------------------

void start_rsp(tBTA_AV_SCB* p_scb) {
  // Stays set until the stop or suspend answer clears it; bta_av_notify_hdlr reads it to decide on
  // a stack switch.
  p_scb->co_started = TRUE;
  BOOLEAN initiator = FALSE;
  BOOLEAN suspending = FALSE;
  // The start flag wins over the suspend option: with both set, the start is reported with
  // initiator TRUE and no suspend follows, yet both flags end up cleared.
  if (p_scb->role & BTA_AV_ROLE_START_INT) {
    initiator = TRUE;
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
  } else if (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT) {
    suspending = TRUE;
  }
  p_scb->role &= static_cast<UINT8>(~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_SUSPEND_OPT));
  APPL_TRACE_ERROR("bta_av_start_to_lite_resp suspending: %d, role:x%x", suspending, p_scb->role);
  tBTA_AV av{};
  av.start = {p_scb->chnl, p_scb->hndl, BTA_AV_SUCCESS, initiator, suspending};
  report(BTA_AV_START_EVT, av);
  // The start report has already gone out with suspending set, so the application hears of the
  // start before the stop event below runs.
  if (suspending) {
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    p_scb->cong = TRUE;
    // The stop message lives on the stack for the length of the call. Zeroing it leaves only the
    // event and the suspend flag set.
    tBTA_AV_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.api_stop.hdr.event = BTA_AV_AP_STOP_EVT;
    data.api_stop.suspend = TRUE;
    bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, &data);
  }
}

// Handles a stop answer in two steps. The first either carries on to a suspend or reports the
// stop; the second sends a close that was waiting for the stop. Flags left on the SCB pick the
// path, so one answer can lead to both a suspend and a close.
void stop_rsp(tBTA_AV_SCB* p_scb) {
  p_scb->co_started = 0;
  tBTA_AV av{};
  if (p_scb->suspend_after_stop) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    // With AVDTP asked to suspend, nothing is reported here; its confirmation comes back later as
    // a stream message. A stream that is not started, or cannot be suspended, has nothing to wait
    // for and is reported at once.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      bta_av_lower.AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else {
      av.suspend = {p_scb->chnl, p_scb->hndl, TRUE, BTA_AV_SUCCESS};
      report(BTA_AV_SUSPEND_EVT, av);
    }
    p_scb->suspend_after_stop = FALSE;
  } else {
    av.close = {p_scb->chnl, p_scb->hndl};
    report(BTA_AV_STOP_EVT, av);
  }
  if (p_scb->close_after_stop || p_scb->close_after_stop_rcfg) {
    p_scb->started = FALSE;
    // Audio still queued on the channel is flushed before the close request goes out.
    bta_av_lower.L2CA_FlushChannel(p_scb->l2c_cid, 0xFFFF);
    bta_av_lower.AVDT_CloseReq(p_scb->avdt_handle);
    if (p_scb->close_after_stop) {
      p_scb->close_after_stop = FALSE;
      // If the timer runs out, it posts API_CLOSE to this stream. A close made for
      // close_after_stop_rcfg alone starts no timer.
      bta_av_start_scb_timer(p_scb, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
    } else {
      p_scb->close_after_stop_rcfg = FALSE;
    }
  }
}

void cleanup_rsp(tBTA_AV_SCB* p_scb) {
  const UINT16 mtu = bta_av_chk_mtu(p_scb, p_bta_av_cfg->audio_mtu);
  bta_av_cb.audio_mtu = mtu;
  // The codec close and the connection notice read the handle, codec type and peer address from
  // the SCB, so both must come before bta_av_cleanup.
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, mtu);
  bta_sys_notify_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  tBTA_AV av{};
  // Filled before the clean-up, because the report that follows must not read p_scb any more.
  av.close = {p_scb->chnl, p_scb->hndl};
  bta_av_cleanup(p_scb, nullptr);  // may free a deregistering SCB
  report(BTA_AV_CLOSE_EVT, av);
}

// Unlike stop_rsp, this starts no AVDTP request and looks at no pending close: it marks the stream
// as not started and reports success.
void suspend_rsp(tBTA_AV_SCB* p_scb) {
  p_scb->co_started = 0;
  tBTA_AV av{};
  av.suspend = {p_scb->chnl, p_scb->hndl, FALSE, BTA_AV_SUCCESS};
  report(BTA_AV_SUSPEND_EVT, av);
}

}  // namespace

// ----- Stream operations on the light stack ----------------------------------------------------------

void bta_av_lite_start(tBTA_AV_SCB* p_scb, BOOLEAN suspending) {
  if (mm_mode()) {
    APPL_TRACE_DEBUG("bta_av_start_ok ipc to start str at MM Lite");
    // Zero-filled so that the message has defined bytes in its whole codec area, however much
    // get_codec_info writes.
    UINT8 codec[BTA_AV_CO_CODEC_INFO_LEN] = {};
    bta_av_co_direct.get_codec_info(p_scb->hndl, codec);
    IpcMsg()
        .U8(kIpcMmStart)
        .U8(p_scb->hdi)
        .U8(bta_av_cb.audio_open_cnt)
        .Bytes(codec, sizeof(codec))
        .U8(suspending)
        .Send();
    return;
  }
  APPL_TRACE_DEBUG("bta_av_start_ok ipc to start str at BTC Lite");
  // BTC Lite gets no codec information, and the suspending flag is not sent either; start_rsp
  // works from the role bits on the SCB in both modes.
  IpcMsg().U8(kIpcBtcStart).U16(p_scb->l2c_cid).U16(bta_av_cb.audio_mtu).Send();
}

// Only sends the request. co_started stays set until stop_rsp handles the answer, which also picks
// up any suspend or close waiting on the SCB.
void bta_av_lite_stop(tBTA_AV_SCB* p_scb) {
  if (mm_mode()) {
    APPL_TRACE_DEBUG("ipc to stop str at MM Lite");
    IpcMsg().U8(kIpcMmStop).U8(p_scb->hdi).U8(bta_av_cb.audio_open_cnt).Send();
    return;
  }
  APPL_TRACE_DEBUG("ipc to stop str at BTC Lite");
  IpcMsg().U8(kIpcBtcStop).U16(p_scb->l2c_cid).Send();
}

// Laid out like the stop request apart from its opcode, but the answer goes to suspend_rsp, which
// ends in a suspend report.
void bta_av_lite_suspend(tBTA_AV_SCB* p_scb) {
  if (mm_mode()) {
    APPL_TRACE_DEBUG("ipc for suspend info at MM Lite");
    IpcMsg().U8(kIpcMmSuspend).U8(p_scb->hdi).U8(bta_av_cb.audio_open_cnt).Send();
    return;
  }
  APPL_TRACE_DEBUG("ipc for suspend info at BTC Lite");
  IpcMsg().U8(kIpcBtcSuspend).U16(p_scb->l2c_cid).Send();
}

// The MTU sent is the caller's. cleanup_rsp later works out its own with bta_av_chk_mtu for the
// codec close.
void bta_av_lite_cleanup(tBTA_AV_SCB* p_scb, UINT16 mtu) {
  if (mm_mode()) {
    APPL_TRACE_DEBUG("bta_av_str_closed ipc to cleanup at MM Lite");
    IpcMsg().U8(kIpcMmCleanup).U8(p_scb->hdi).U8(bta_av_cb.audio_open_cnt).U16(mtu).Send();
    return;
  }
  APPL_TRACE_DEBUG("bta_av_str_closed ipc to cleanup at BTC Lite");
  IpcMsg().U8(kIpcBtcCleanup).U16(p_scb->l2c_cid).U16(mtu).Send();
}

// ----- Stream synchronisation ------------------------------------------------------------------------

void bta_av_bb2mm_sync(tBTA_AV_SCB* p_scb, UINT8 reason) {
  APPL_TRACE_DEBUG("bta_av_bb2mm_sync");
  // BTM's callback brings only an event and a status, so the slot and reason are kept here for
  // bta_av_sync_cback. There is room for one resync; another call before the callback overwrites
  // both.
  bta_av_cb.sync_idx = p_scb->hdi;
  bta_av_cb.sync_reason = reason;
  flag_open_streams();
  bta_av_lower.BTM_SyncStack(BTM_SYNC_OP_RESYNC, bta_av_sync_cback);
}

// Sends the state of one stream. The light stack's sync answer leads to
// bta_av_recv_sync_to_lite_resp, which sends the next flagged stream, so only one request is
// outstanding in the chain.
void bta_av_sync_request(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_sync_request");
  IpcMsg msg;
  msg.U8(kIpcSyncReq)
      .U8(p_scb->avdt_handle)
      .U8(p_scb->chnl)
      .U8(p_scb->codec_type)
      .U8(p_scb->cong)
      .U8(p_scb->hdi)
      .U8(p_scb->hndl)
      .U8(p_scb->l2c_bufs)
      .U16(p_scb->l2c_cid)
      .Bytes(p_scb->peer_addr, BD_ADDR_LEN)
      .U8((bta_av_cb.multi_av & BTA_AV_MULTI_AV_SUPPORTED) ? 1 : 0)
      .U16(bta_av_cb.audio_mtu);
  // Checks the hand-kept constant, not the calls above: a field added to the message must be
  // counted in kSyncReqLen too.
  static_assert(kSyncReqLen <= kMaxIpcLen);
  msg.Send();
}

void bta_av_recv_sync_to_lite_resp(UINT8 index) {
  APPL_TRACE_DEBUG("bta_av_recv_sync_to_lite_resp");
  // Starting just past the answered slot walks the flagged streams in order. With slots 0 and 2
  // flagged, the answer for 0 sends slot 2, and the answer for 2 finds no more and goes on to the
  // result.
  for (int i = index + 1; i < BTA_AV_NUM_STRS; ++i) {
    if (bta_av_cb.to_sync[i] && bta_av_cb.p_scb[i] != nullptr) {
      bta_av_sync_request(bta_av_cb.p_scb[i]);
      return;
    }
  }
  const UINT8 mode = bta_sys_get_lite_mode();
  if (mode == BTA_SYS_LITE_MODE_FULL) {
    // The record must be built first, since bta_av_sync_rsp clears the flags that sync_record
    // reads.
    const tBTM_SYNC_LAYER_PARAMS rec = sync_record(kSyncStatusFull);
    bta_av_sync_rsp(0, &rec);
    return;
  }
  const tBTM_SYNC_LAYER_PARAMS rec = sync_record(mode == BTA_SYS_LITE_MODE_MM ? kSyncStatusMm : kSyncStatusBtc);
  // In a light mode the result goes to BTM; in full mode it went to the system module through
  // bta_av_sync_rsp.
  bta_av_lower.BTM_SyncBtaRsp(0, &rec);
}

// Two different values travel here: the status argument becomes result.result, while the record's
// op becomes result.status. Without a record, the status, channel ids and handles stay zero.
void bta_av_sync_rsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params) {
  clear_sync_flags();
  tBTA_SYS_SYNC_RESULT result;
  std::memset(&result, 0, sizeof(result));
  result.result = status;
  if (p_params != nullptr) {
    result.status = p_params->op;
    // Both array sizes bound the copy, so the shorter one decides.
    for (int i = 0; i < BTA_SYS_SYNC_NUM_STREAMS && i < BTM_SYNC_NUM_CHNL; ++i) {
      result.lcids[i] = p_params->l2c_lcids[i];
      result.avdt_handles[i] = p_params->avdt_handles[i];
    }
  }
  bta_sys_sync_result(BTA_ID_AV, &result);
}

void bta_av_sync_cback(UINT8 event, UINT8 status) {
  if (event == BTM_SYNC_EVT_SWITCHED && status == 0) {
    UINT8 first = kNoIndex;
    // Uses the flags set when the synchronisation was asked for, not the streams open at this
    // moment.
    for (UINT8 i = 0; i < BTA_AV_NUM_STRS && first == kNoIndex; ++i)
      if (bta_av_cb.to_sync[i]) first = i;
    tBTA_AV_SCB* p_scb = first == kNoIndex ? nullptr : bta_av_cb.p_scb[first];
    if (p_scb == nullptr) {
      APPL_TRACE_ERROR("NULL p_scb!!");
      // BTM still gets an answer when there is no stream to synchronise.
      bta_av_lower.BTM_SyncBtaRsp(kSyncRspFailed, nullptr);
      return;
    }
    // MM Lite must first be given the stream's state, so the result waits for its answers.
    // Otherwise the step that follows an answer is entered directly.
    if (mm_mode())
      bta_av_sync_request(p_scb);
    else
      bta_av_recv_sync_to_lite_resp(first);
    return;
  }
  if (event == BTM_SYNC_EVT_RESYNC_DONE && status == 0) {
    clear_sync_flags();
    // The stream may have been removed while the resync ran, so the saved slot is checked for
    // range and for an SCB.
    tBTA_AV_SCB* p_scb = bta_av_cb.sync_idx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[bta_av_cb.sync_idx] : nullptr;
    if (p_scb == nullptr) {
      APPL_TRACE_ERROR("resync_cmpl: the synchronised stream is gone");
      return;
    }
    if (bta_av_cb.sync_reason == BTA_AV_SYNC_REASON_OPEN) {
      // The start event runs only if bta_av_report_open_ok returns true.
      if (bta_av_report_open_ok(p_scb)) bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
    } else if (bta_av_cb.sync_reason == BTA_AV_SYNC_REASON_RCFG) {
      tBTA_AV av{};
      av.reconfig = {p_scb->chnl, p_scb->hndl, BTA_AV_SUCCESS};
      report(BTA_AV_RECONFIG_EVT, av);
    } else {
      APPL_TRACE_ERROR("resync_cmpl for bad syn_reason=%d", bta_av_cb.sync_reason);
    }
    return;
  }
  APPL_TRACE_ERROR("unexpected event %d status %d", event, status);
  clear_sync_flags();
}

// ----- Synchronisation asked for by the device manager -----------------------------------------------

void bta_av_post_sync_req(UINT8 event, void* p_data) {
  // Missing data counts as direction 0. The event goes in the high byte and the direction in the
  // low one, so event 0 with direction 2 is posted as 0x0002, and bta_av_sync_proc splits it
  // again.
  const UINT8 direction = p_data != nullptr ? *static_cast<const UINT8*>(p_data) : 0;
  bta_av_post_evt(BTA_AV_SYNC_REQ_EVT, static_cast<UINT16>((event << 8) | direction));
}

void bta_av_sync_proc(tBTA_AV_DATA* p_data) {
  const UINT8 opcode = static_cast<UINT8>(p_data->hdr.layer_specific >> 8);
  const UINT8 direction = static_cast<UINT8>(p_data->hdr.layer_specific & 0xFF);
  if (opcode != kSyncOpcodeReq) {
    APPL_TRACE_ERROR("Invalid opcode=%d", opcode);
    return;
  }
  APPL_TRACE_DEBUG("bta_av_sync_proc() BTA_SYNC_OPCODE_SYNC_REQ");
  const UINT8 first = flag_open_streams();
  tBTA_AV_SCB* p_first = first == kNoIndex ? nullptr : bta_av_cb.p_scb[first];
  // Only direction 0 with an open stream involves the light stack; the result then follows its
  // answers. Every other case is answered at once below.
  if (p_first != nullptr && direction == 0) {
    APPL_TRACE_DEBUG("bta_av_sync_procBB->MM:str-id=%d,hndl=%d,avdt_handle=%d,l2cid=%d", first, p_first->hndl,
                     p_first->avdt_handle, p_first->l2c_cid);
    bta_av_sync_request(p_first);
    return;
  }
  if (p_first != nullptr)
    APPL_TRACE_DEBUG("bta_av_sync_proc stream opened switch direction=%d", direction);
  else
    APPL_TRACE_DEBUG("bta_av_sync_proc no stream opened switch direction=%d", direction);
  // The direction is returned as the record's op. With no open stream the ids and handles are all
  // zero, and the result is still delivered.
  const tBTM_SYNC_LAYER_PARAMS rec = sync_record(direction);
  bta_av_sync_rsp(0, &rec);
}

BOOLEAN bta_av_notify_hdlr(UINT8) {
  APPL_TRACE_DEBUG("bta_av_notify_hdlr()");
  // The hub's hook carries the low byte: may the switch go ahead (no audio stream is streaming).
  for (UINT8 i = 0; i < BTA_AV_NUM_STRS; ++i) {
    if (!(bta_av_cb.conn_audio & BTA_AV_HNDL_TO_MSK(i))) continue;
    const tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
    return (p_scb == nullptr || p_scb->co_started == 0) ? TRUE : FALSE;
  }
  return TRUE;
}

// ----- The light stack's events ------------------------------------------------------------------------

BOOLEAN bta_av_ipc_evt_hdlr(BT_HDR* p_msg) {
  if (p_msg == nullptr || p_msg->len < 1) {
    APPL_TRACE_ERROR("bta_av_ipc_evt_hdlr: empty event dropped");
    return FALSE;
  }
  // The payload starts offset bytes after the header, and len counts from there.
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  const UINT16 len = p_msg->len;
  const UINT8 evt = p[0];
  APPL_TRACE_DEBUG("bta_av_ipc_evt_hdlr evt=%d", evt);

  const bool mm_stream = evt == kEvtSyncRsp || evt == kEvtMmStart || evt == kEvtMmStop || evt == kEvtMmCleanup ||
                         evt == kEvtMmSuspend;
  const bool btc_stream = evt == kEvtBtcStart || evt == kEvtBtcStop || evt == kEvtBtcCleanup || evt == kEvtBtcSuspend;
  if (evt == kEvtError) {
    APPL_TRACE_ERROR("BTA AV IPC ERROR RESPONSE!");
    return TRUE;
  }
  // An event from neither group is ignored but counts as handled. FALSE is returned for events
  // that are empty, too short or name no stream.
  if (!mm_stream && !btc_stream) return TRUE;

  tBTA_AV_SCB* p_scb = nullptr;
  if (mm_stream) {
    // The event code and the slot index take two bytes; nothing past them is read.
    if (len < 2) {
      APPL_TRACE_ERROR("bta_av_ipc_evt_hdlr: evt %d of %d bytes dropped", evt, len);
      return FALSE;
    }
    const UINT8 idx = p[1];
    p_scb = idx < BTA_AV_NUM_STRS ? bta_av_cb.p_scb[idx] : nullptr;
    if (p_scb == nullptr) {
      APPL_TRACE_ERROR("bta_av_ipc_evt_hdlr: evt %d for no SCB at index %d dropped", evt, idx);
      return FALSE;
    }
  } else {
    // The event code and a two-byte channel id.
    if (len < 3) {
      APPL_TRACE_ERROR("bta_av_ipc_evt_hdlr: evt %d of %d bytes dropped", evt, len);
      return FALSE;
    }
    // Low byte first, as U16 sends it: 0x41, 0x00 gives 0x0041.
    const UINT16 cid = static_cast<UINT16>(p[1] | (p[2] << 8));
    p_scb = scb_by_cid(cid);
    if (p_scb == nullptr) {
      APPL_TRACE_ERROR("Cannot find SCB for lcid=0x%x from BTC Lite", cid);
      return FALSE;
    }
  }

  switch (evt) {
    case kEvtSyncRsp:
      bta_av_recv_sync_to_lite_resp(p_scb->hdi);
      break;
    case kEvtMmStart:
    case kEvtBtcStart:
      APPL_TRACE_DEBUG(evt == kEvtMmStart ? "BTA_AV_START_EVT to App after co_start from MM Lite"
                                          : "BTA_AV_START_EVT to App after co_start from BTC Lite");
      start_rsp(p_scb);
      break;
    case kEvtMmStop:
    case kEvtBtcStop:
      APPL_TRACE_DEBUG(evt == kEvtMmStop ? "BTA_AV_STOP_EVT to App after co_stop from MM Lite"
                                         : "BTA_AV_STOP_EVT to App after co_stop from BTC Lite");
      stop_rsp(p_scb);
      break;
    case kEvtMmCleanup:
    case kEvtBtcCleanup:
      APPL_TRACE_DEBUG(evt == kEvtMmCleanup ? "Stream clean-up response from MM Lite"
                                            : "Stream clean-up response from BTC Lite");
      // p_scb may have been freed when this returns, so nothing after it may use the pointer.
      cleanup_rsp(p_scb);
      break;
    // Only the two suspend events can get here, because the group checks above let no other code
    // through. A new event added to those groups needs its own case, or it would be handled as a
    // suspend.
    default:
      APPL_TRACE_DEBUG(evt == kEvtMmSuspend ? "Stream suspend response from MM Lite"
                                            : "Stream suspend response from BTC Lite");
      suspend_rsp(p_scb);
      break;
  }
  return TRUE;
}
