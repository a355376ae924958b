// Audio routing: instances, the controller's routing capabilities (vendor command 0xFCA2), the IPC
// path to the light stack with its queue of requests waiting for it, the requests with their
// refusals, the light stack's results and burst indications, and burst playback with reserved ACL
// buffers. Everything but the API runs in the BTU task.
#include <cstring>

#include "bta/rt/bta_rt_int.h"

// State shared by all handlers below. last_handle names the instance whose request was sent last
// and receives codec, route, mixing and sub-route results, while burst_handle receives burst
// indications. The pending queue serves two waits: registrations until the hardware is up, and a
// request until the IPC path opens.
tBTA_RT_CB bta_rt_cb;
tBTA_RT_LOWER bta_rt_lower;
tBTA_RT_CO bta_rt_co;

namespace {

// IPC opcodes to the light stack and its results.
constexpr UINT8 kOpSetCodec = 0x13;
constexpr UINT8 kOpCodecResult = 0x14;
constexpr UINT8 kOpSetBitRate = 0x15;
constexpr UINT8 kOpFlush = 0x16;
constexpr UINT8 kOpSetRoute = 0x17;
constexpr UINT8 kOpRouteResult = 0x18;
constexpr UINT8 kOpSetMixing = 0x19;
constexpr UINT8 kOpMixingResult = 0x1A;
constexpr UINT8 kOpBurstFrames = 0x1B;
constexpr UINT8 kOpBurstEnd = 0x1C;
constexpr UINT8 kOpEq = 0x1D;
constexpr UINT8 kOpSetScale = 0x1E;
constexpr UINT8 kOpSetSubRoute = 0x33;
constexpr UINT8 kOpSubRouteResult = 0x34;

constexpr UINT8 kEqVolume = 7;
constexpr UINT8 kEqGainConfig = 0xFF;
constexpr UINT32 kMaxVolume = 15;
// The IPC destination of the routing path.
constexpr UINT8 kIpcDestination = BTM_SYNC_OP_VSC;
// Route 3 with flags plays from burst buffers; flag 0x08 routes burst data without reserving.
constexpr UINT8 kBurstRoute = 3;
constexpr UINT8 kRouteFlagBurstDirect = 0x08;
constexpr UINT8 kBurstMixIndex = 1;
// Routes 4 and 5 take any flags.
constexpr UINT8 kFirstFreeRoute = 4;
constexpr UINT8 kLastRoute = BTA_RT_NUM_ROUTES - 1;
// From this codec-information version on, a frames indication carries the flush flag in its top bit.
constexpr UINT16 kFlushFlagVersion = 2;
constexpr UINT32 kFramesFlushFlag = 0x80000000u;

// Burst data: pool 3, the free buffers it keeps for everyone else, and the pace when it runs low.
constexpr UINT8 kBurstPool = 3;
constexpr UINT16 kBurstPoolReserve = 409;
constexpr INT32 kBurstRetryMs = 10;
constexpr UINT16 kBurstHandle = 0x0BBB;
// A u16 handle and a u16 length go in front of the burst bytes, which makes 4.
constexpr UINT16 kBurstHeaderLen = 4;
constexpr UINT16 kBurstTimerType = 0;

// Route information answers: new format {status, 0xFF, version u16, u16, codec mask u16, 6 x 7
// table}; old format {status, codec mask byte, 6 x 6 table}.
constexpr UINT8 kNewFormatMark = 0xFF;
// Status 1 + mark 1 + version 2 + unnamed word 2 + codec mask 2 = 8 bytes before the table.
constexpr UINT16 kNewTableAt = 8;
constexpr UINT16 kOldTableAt = 2;
// Old answers carry one mixing column fewer than cap_table has, so its last column stays 0 for
// them.
constexpr int kOldColumns = 6;

// The flag value of a route request -> the capability bit of the table entry.
struct tFLAG_BIT {
  UINT8 flags;
  UINT16 bit;
};
// Matched by the whole flags value, not bit by bit: flags 9 (8 + 1) need bit 0x0400, whatever bits
// 0x0001 and 0x0008 say. A combination that is not listed, such as 3, counts as unsupported.
constexpr tFLAG_BIT kFlagBits[] = {
    {1, 0x0001},  {2, 0x0002},  {4, 0x0004},  {8, 0x0008},  {9, 0x0400},  {12, 0x0800}, {16, 0x0010}, {17, 0x0040},
    {20, 0x0100}, {24, 0x1000}, {32, 0x0020}, {33, 0x0080}, {36, 0x0200}, {40, 0x2000}, {48, 0x4000},
};

// ----- Small helpers ------------------------------------------------------------------------------

UINT16 rd16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted as an int
// would run into the sign bit.
UINT32 rd32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
void wr16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
void wr32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// Gives a zeroed message with room for the full record, or null when GKI has no buffer, in which
// case the API functions post nothing. The zeroing matters: record bytes that a request does not
// set go out to the light stack as 0.
BT_HDR* new_msg(UINT16 event) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTA_RT_MSG_LEN));
  if (p_msg == nullptr) return nullptr;
  std::memset(p_msg, 0, BTA_RT_MSG_LEN);
  p_msg->event = event;
  return p_msg;
}

// Burst control goes through the message queue, so a reservation or release runs as an event of
// its own after the current handler has returned.
void post_burst_ctrl(UINT16 what) {
  if (BT_HDR* p = new_msg(BTA_RT_BURST_CTRL_EVT)) {
    p->layer_specific = what;
    bta_sys_post_msg(p);
  }
}

// Handles are slot index + 1. Handle 0 therefore never matches an instance and serves as "nobody"
// in last_handle and burst_handle.
tBTA_RT_SCB* scb_of(UINT16 handle) {
  if (handle < 1 || handle > BTA_RT_MAX_INSTANCES) return nullptr;
  return bta_rt_cb.p_scb[handle - 1];
}

// Accepts a null instance, so callers can pass scb_of()'s result unchecked. The data lives on this
// stack frame and is gone once the callback returns.
void report(tBTA_RT_SCB* p_scb, UINT8 event, UINT8 status, UINT32 value = 0) {
  if (p_scb == nullptr || p_scb->p_cback == nullptr) return;
  tBTA_RT_DATA data{status, p_scb->handle, value};
  p_scb->p_cback(event, &data);
}

// Route in the upper half, flags in the lower: route 3 with flags 8 gives 0x00030008.
UINT32 route_value(void) { return (static_cast<UINT32>(bta_rt_cb.route) << 16) | bta_rt_cb.route_flags; }

BOOLEAN in_lite_mode(void) { return bta_sys_get_lite_mode() != BTA_SYS_LITE_MODE_FULL; }

// ----- Sending to the light stack -----------------------------------------------------------------

// The IPC body of a request whose record holds its opcode.
void bta_rt_ipc_send(BT_HDR* p_msg) {
  const UINT8* r = bta_rt_record(p_msg);
  UINT8 body[BTA_RT_RECORD_LEN];
  UINT16 n = 0;
  // Appends len bytes and advances n without a bounds check, so the lengths used below must keep
  // the body within BTA_RT_RECORD_LEN.
  auto put = [&](const UINT8* p, UINT16 len) {
    std::memcpy(body + n, p, len);
    n = static_cast<UINT16>(n + len);
  };
  const UINT8 op = r[0];
  body[n++] = op;
  switch (op) {
    case kOpSetCodec:
    case kOpSetBitRate: {
      const UINT16 type = rd16(r + 2);
      body[n++] = static_cast<UINT8>(type);
      // With the old capability format (version 0) the type is a single byte on the wire; later
      // versions send two, low byte first, so type 0x0100 becomes 00 01.
      if (bta_rt_cb.codec_info_ver != 0) body[n++] = static_cast<UINT8>(type >> 8);
      if (op == kOpSetBitRate) {
        // The rate's width must agree with what BTA_RtSetCodecBitRate stored: one byte for types 1
        // and 4, four bytes for 0x10. Other types go out without a rate.
        if (type == 1 || type == 4) put(r + 4, 1);
        if (type == 0x10) put(r + 4, 4);
      } else if (type == 1 || type == 2) {
        // Six bytes from r + 4: all of p1 and the low half of p2.
        put(r + 4, 6);
      } else if (type == 4 || type == 8 || (type >= 0x100 && type <= 0x800 && (type & (type - 1)) == 0)) {
        // Only the low three bytes of p1 are sent. The test type & (type - 1) lets single-bit
        // types through: 0x200 passes, while 0x300 & 0x2FF = 0x200 does not and goes out with no
        // parameters.
        put(r + 4, 3);
      } else if (type >= 0x10 && type <= 0x80 && (type & (type - 1)) == 0) {
        // Types 0x10, 0x20, 0x40 and 0x80: three bytes of p1, then p2 and p3 whole. The top byte
        // of p1 at r + 7 is skipped.
        put(r + 4, 3);
        put(r + 8, 8);  // p2 and p3, least significant byte first
      }
      break;
    }
    case kOpFlush:
      break;
    case kOpSetRoute:
    case kOpSetSubRoute:
      put(r + 1, 6);
      break;
    case kOpSetMixing:
      // Index, b2 and the four parameter bytes fill r + 1 to r + 6. r + 7 is a gap in the record
      // that must not be sent; the 16 coefficient bytes start at r + 8.
      put(r + 1, 6);
      put(r + 8, 16);
      break;
    case kOpEq:
      body[n++] = r[1];
      // Any mode other than these two is sent as opcode and mode alone.
      if (r[1] == kEqGainConfig) put(r + 4, BTA_RT_EQ_GAINS * 4);
      if (r[1] == kEqVolume) put(r + 4, 4);
      break;
    case kOpSetScale:
      put(r + 1, 4);
      break;
    // The handlers below write one of the opcodes above into the record before they send, so a new
    // request type needs its own case here or it goes no further than this trace.
    default:
      APPL_TRACE_ERROR("bta_rt_ipc_send: unknown opcode 0x%02x", op);
      return;
  }
  bta_rt_lower.BTM_IpcSend(n, body);
}

// The event that fails a request of this opcode.
UINT8 refusal_event(UINT8 op) {
  switch (op) {
    case kOpSetCodec:
      return BTA_RT_CODEC_EVT;
    case kOpSetRoute:
      return BTA_RT_ROUTE_EVT;
    default:
      return BTA_RT_SUB_ROUTE_EVT;
  }
}

void ipc_status_cback(UINT8 event, UINT8 status);

// Route, sub-route and codec requests go out at once over an open (or opening) path or while the
// lite stack runs; otherwise they wait for the path, which is opened now.
void send_by_path_rule(BT_HDR* p_msg) {
  if (bta_rt_cb.ipc_state != BTA_RT_IPC_CLOSED || in_lite_mode()) {
    bta_rt_ipc_send(p_msg);
    return;
  }
  // The waiting request has to be a copy, because the original is released once bta_rt_hdl_event
  // returns TRUE for it.
  BT_HDR* p_copy = new_msg(p_msg->event);
  if (p_copy == nullptr) {
    APPL_TRACE_ERROR("bta_rt: no buffer for a request waiting for the IPC path");
    // The handlers set last_handle just before they come here, so the failure reaches the instance
    // that asked.
    report(scb_of(bta_rt_cb.last_handle), refusal_event(bta_rt_record(p_msg)[0]), BTA_RT_FAILURE);
    return;
  }
  // A fixed length is right here because the API allocates its requests through new_msg, at
  // exactly this size.
  std::memcpy(p_copy, p_msg, BTA_RT_MSG_LEN);
  GKI_enqueue(&bta_rt_cb.pending, p_copy);
  // Set before the open call, so that the status callback finds OPENING whenever it arrives; in
  // any other state it would not pick up the waiting request.
  bta_rt_cb.ipc_state = BTA_RT_IPC_OPENING;
  bta_rt_lower.BTM_OpenUIPC(kIpcDestination, ipc_status_cback);
}

// Callback for both opening and closing the path. The stored state decides which of the two an
// event belongs to, and an event that does not fit the state changes nothing.
void ipc_status_cback(UINT8 event, UINT8 status) {
  APPL_TRACE_EVENT("bta_rt_hdl_ipc_status_btm_evt evt=%d, status=%d", event, status);
  // BTM reports a path that failed to open as the end of its request, with the failure code.
  const bool failed = event == BTM_SYNC_EVT_FINISHED && status != 0;
  if ((event == BTM_SYNC_EVT_IPC_OPEN || failed) && bta_rt_cb.ipc_state == BTA_RT_IPC_OPENING) {
    // One dequeue is enough: a request is queued only while the path is closed, and queuing it
    // moves the state to OPENING, so later ones are not added.
    auto* p_msg = static_cast<BT_HDR*>(GKI_dequeue(&bta_rt_cb.pending));
    if (status == 0) {
      bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN;
      if (p_msg != nullptr) bta_rt_ipc_send(p_msg);
    } else {
      // The waiting request fails; the path stays closed for the next one to try again.
      APPL_TRACE_ERROR("bta_rt: IPC path did not open (%d)", status);
      bta_rt_cb.ipc_state = BTA_RT_IPC_CLOSED;
      if (p_msg != nullptr) report(scb_of(bta_rt_cb.last_handle), refusal_event(bta_rt_record(p_msg)[0]), BTA_RT_FAILURE);
    }
    if (p_msg != nullptr) GKI_freebuf(p_msg);
  } else if (((event == BTM_SYNC_EVT_IPC_CLOSED && status == 0) || failed) &&
             bta_rt_cb.ipc_state == BTA_RT_IPC_CLOSING) {
    // A close that failed also ends as CLOSED, so the next request starts over by opening the
    // path.
    bta_rt_cb.ipc_state = BTA_RT_IPC_CLOSED;
    if (void* p = GKI_dequeue(&bta_rt_cb.pending)) GKI_freebuf(p);
  }
}

// Called once a route or sub-route result has been handled, so the path stays up until the "off"
// request has its answer. A path that is still opening or already closing is left alone, as is the
// path in lite mode.
void close_path_if_routing_off(void) {
  if (bta_rt_cb.route != BTA_RT_ROUTE_OFF || bta_rt_cb.ipc_state != BTA_RT_IPC_OPEN || in_lite_mode()) return;
  bta_rt_cb.ipc_state = BTA_RT_IPC_CLOSING;
  bta_rt_lower.BTM_CloseUIPC(ipc_status_cback);
}

// ----- Hardware module 6 and registration -----------------------------------------------------------

void hw_request(UINT16 event);
void sys_hw_cback(UINT8 status);

// Clearing the count makes a second call harmless, so release messages may arrive with nothing
// reserved.
void release_acl(void) {
  if (bta_rt_cb.acl_reserved != 0) bta_rt_lower.L2CA_UnreserveACLBuffer(bta_rt_cb.acl_reserved);
  bta_rt_cb.acl_reserved = 0;
}

// Off: nothing may be left behind the cleared block (a linked timer entry would break the BTA list).
void clear_cb(void) {
  bta_sys_timer_stop(&bta_rt_cb.burst_timer);
  while (void* p = GKI_dequeue(&bta_rt_cb.pending)) GKI_freebuf(p);
  // Remaining instances are freed without a callback; their handles stop resolving from here on.
  for (tBTA_RT_SCB*& p_scb : bta_rt_cb.p_scb) {
    if (p_scb != nullptr) GKI_freebuf(p_scb);
    p_scb = nullptr;
  }
  // Must come before the memset, which would wipe the count of buffers to give back.
  release_acl();
  std::memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
  // The memset also wiped the queue header, so the queue is set up again before anything can be
  // enqueued.
  GKI_init_queue(&bta_rt_cb.pending);
  // Set explicitly, since the 0 left by the memset would index the first row of cap_table as if it
  // were the current route.
  bta_rt_cb.route = BTA_RT_ROUTE_OFF;
}

bool any_instance(void) {
  for (tBTA_RT_SCB* p_scb : bta_rt_cb.p_scb)
    if (p_scb != nullptr) return true;
  return false;
}

// The record holds the callback pointer itself, written bytewise by BTA_RtRegister. Copying it
// back the same way needs no particular alignment of the record.
tBTA_RT_CBACK* cback_of(BT_HDR* p_msg) {
  tBTA_RT_CBACK* p_cback;
  std::memcpy(&p_cback, bta_rt_record(p_msg), sizeof(p_cback));
  return p_cback;
}

// Takes the first free slot and tells the caller its handle. When no slot is free or GKI has no
// buffer, the callback gets BTA_RT_FAILURE with handle 0.
void alloc_instance(tBTA_RT_CBACK* p_cback) {
  for (int i = 0; i < BTA_RT_MAX_INSTANCES; ++i) {
    if (bta_rt_cb.p_scb[i] != nullptr) continue;
    auto* p_scb = static_cast<tBTA_RT_SCB*>(GKI_getbuf(sizeof(tBTA_RT_SCB)));
    if (p_scb == nullptr) break;
    p_scb->handle = static_cast<UINT16>(i + 1);
    p_scb->codec_type = 0;
    p_scb->p_cback = p_cback;
    // Stored before the callback runs, so the handle it receives already resolves.
    bta_rt_cb.p_scb[i] = p_scb;
    tBTA_RT_DATA data{BTA_RT_SUCCESS, p_scb->handle, 0};
    if (p_cback != nullptr) p_cback(BTA_RT_REGISTER_EVT, &data);
    return;
  }
  APPL_TRACE_ERROR("failed to alloc audio routing SCB");
  tBTA_RT_DATA data{BTA_RT_FAILURE, 0, 0};
  if (p_cback != nullptr) p_cback(BTA_RT_REGISTER_EVT, &data);
}

// With an instance present the hardware is already up and the new one is made at once. Otherwise
// the registration is queued, the module is switched on, and sys_hw_cback finishes the job.
void bta_rt_register(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_rt_register");
  if (any_instance()) {
    alloc_instance(cback_of(p_msg));
    return;
  }
  BT_HDR* p_copy = new_msg(p_msg->event);
  if (p_copy == nullptr) return;
  std::memcpy(p_copy, p_msg, BTA_RT_MSG_LEN);
  GKI_enqueue(&bta_rt_cb.pending, p_copy);
  hw_request(BTA_SYS_API_ENABLE_EVT);
}

// The handle is in the record here, not in the layer-specific word as for the instance requests.
// No event is reported to the instance that goes away.
void bta_rt_deregister(BT_HDR* p_msg) {
  const UINT16 handle = rd16(bta_rt_record(p_msg));
  tBTA_RT_SCB* p_scb = scb_of(handle);
  if (p_scb == nullptr) {
    APPL_TRACE_ERROR("Cannot find scb for handle(%d)", handle);
    return;
  }
  GKI_freebuf(p_scb);
  bta_rt_cb.p_scb[handle - 1] = nullptr;
  // When the last instance leaves, the module is switched off, and the answer to that clears the
  // whole control block through clear_cb.
  if (!any_instance()) hw_request(BTA_SYS_API_DISABLE_EVT);
}

void hw_request(UINT16 event) {
  // Registered before the request is posted, so the answer has somewhere to go; sys_hw_cback
  // removes it again once the module is on or off.
  bta_sys_hw_set_module_cback(BTA_SYS_HW_RT, sys_hw_cback);
  auto* p = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p == nullptr) return;
  p->hdr = {event, 0, 0, 0};
  p->hw_module = BTA_SYS_HW_RT;
  bta_sys_post_msg(p);
}

void sys_hw_cback(UINT8 status) {
  APPL_TRACE_DEBUG("bta_rt_sys_hw_cback with event: %d", status);
  // 1 means the module is on and 0 that it is off. Other values leave the callback registered,
  // since the awaited answer is still to come.
  if (status != 0 && status != 1) {
    APPL_TRACE_DEBUG(" --- ignored event");
    return;
  }
  bta_sys_hw_clear_module_cback(BTA_SYS_HW_RT);
  if (status == 0) {
    clear_cb();
    return;
  }
  bta_rt_cb.route = BTA_RT_ROUTE_OFF;
  // A missing feature array counts as no support, just like a clear feature bit, and the waiting
  // registrations then fail.
  const UINT8* p_feat = bta_rt_lower.BTM_ReadZivaFeatures();
  const bool supported = p_feat != nullptr && (p_feat[0] & BTA_RT_FEATURE_BIT) != 0;
  if (supported) {
    // Registrations below do not wait for this answer. On a fresh block codec_mask is 0 until it
    // arrives, so codec requests are refused until then.
    bta_rt_lower.BTM_VendorSpecificCommand(HCI_VSC_AUDIO_ROUTE_INFO, 0, nullptr, bta_rt_ziva_audio_route_info_complete);
    bta_rt_lower.BTM_RegRTIpcEvtHandler(bta_rt_hdl_ipc_evt);
  }
  // Only registrations wait here while the hardware comes up.
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_dequeue(&bta_rt_cb.pending))) {
    if (supported) {
      alloc_instance(cback_of(p_msg));
    } else if (tBTA_RT_CBACK* p_cback = cback_of(p_msg)) {
      tBTA_RT_DATA data{BTA_RT_FAILURE, 0, 0};
      p_cback(BTA_RT_REGISTER_EVT, &data);
    }
    GKI_freebuf(p_msg);
  }
}

// ----- Requests -----------------------------------------------------------------------------------

void set_audio_codec(tBTA_RT_SCB* p_scb, BT_HDR* p_msg) {
  UINT8* r = bta_rt_record(p_msg);
  const UINT16 type = rd16(r + 2);
  APPL_TRACE_EVENT("bta_rt_set_audio_codec: hndl(%d), codec_type(0x%04X)", p_scb->handle, type);
  // One common bit with the mask is enough: with mask 0x0006, type 0x0002 passes and type 0x0001
  // is refused. A non-empty queue also refuses, as an earlier request is still waiting.
  if ((type & bta_rt_cb.codec_mask) == 0 || !GKI_queue_is_empty(&bta_rt_cb.pending)) {
    report(p_scb, BTA_RT_CODEC_EVT, BTA_RT_FAILURE);
    return;
  }
  // Recorded when the request is sent, not when its result comes; set_codec_bitrate compares
  // against it.
  p_scb->codec_type = type;
  // Results from the light stack carry no handle, so the last sender is remembered to receive
  // them.
  bta_rt_cb.last_handle = p_scb->handle;
  r[0] = kOpSetCodec;
  send_by_path_rule(p_msg);
}

void set_codec_bitrate(tBTA_RT_SCB* p_scb, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_codec_bitrate");
  UINT8* r = bta_rt_record(p_msg);
  // A bit rate is taken only for the codec this instance set last. A refusal is reported as a
  // codec event, since bit rate has no event of its own.
  if (rd16(r + 2) != p_scb->codec_type) {
    report(p_scb, BTA_RT_CODEC_EVT, BTA_RT_FAILURE);
    return;
  }
  bta_rt_cb.last_handle = p_scb->handle;
  r[0] = kOpSetBitRate;
  // Sent directly, without the path rule: this request neither opens the path nor waits for it.
  bta_rt_ipc_send(p_msg);
}

bool route_supported(UINT8 route, UINT8 mix_index, UINT8 flags) {
  if (route == kFirstFreeRoute || route == kLastRoute) return true;
  // Keeps both indices inside cap_table before the lookup below.
  if (route > kLastRoute || mix_index >= BTA_RT_NUM_MIX) return false;
  for (const tFLAG_BIT& fb : kFlagBits)
    if (fb.flags == flags) return (bta_rt_cb.cap_table[route][mix_index] & fb.bit) != 0;
  return false;
}

void set_audio_route(tBTA_RT_SCB* p_scb, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_audio_route");
  UINT8* r = bta_rt_record(p_msg);
  const UINT8 route = r[1];
  const UINT8 flags = r[3];
  // Switching off skips the capability and queue checks, so it is not refused. It also clears the
  // mixing index and flags that later checks depend on.
  if (route == BTA_RT_ROUTE_OFF) {
    bta_rt_cb.route = BTA_RT_ROUTE_OFF;
    bta_rt_cb.mix_index = 0;
    bta_rt_cb.route_flags = 0;
    // Forgetting the codec makes a bit rate for the earlier type fail until a codec is set again.
    p_scb->codec_type = 0;
  } else {
    // A route past the table is refused rather than read from beyond it.
    const bool bad = route > kLastRoute || (flags != 0 && !route_supported(route, bta_rt_cb.mix_index, flags));
    // Flags 0 need no capability bit; only the route number is checked then.
    if (bad || !GKI_queue_is_empty(&bta_rt_cb.pending)) {
      report(p_scb, BTA_RT_ROUTE_EVT, BTA_RT_FAILURE);
      return;
    }
    // Stored before the result is in, because ipc_evt_hdlr reads route and flags to decide how to
    // treat that result.
    bta_rt_cb.route = route;
    bta_rt_cb.route_flags = flags;
  }
  bta_rt_cb.last_handle = p_scb->handle;
  r[0] = kOpSetRoute;
  send_by_path_rule(p_msg);
}

void set_audio_mixing(tBTA_RT_SCB* p_scb, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_audio_mixing");
  UINT8* r = bta_rt_record(p_msg);
  const UINT8 index = r[1];
  // Without a current route in the table there is nothing to mix into.
  const bool ok = bta_rt_cb.route <= kLastRoute && index < BTA_RT_NUM_MIX &&
                  (bta_rt_cb.route_flags & static_cast<UINT8>(bta_rt_cb.cap_table[bta_rt_cb.route][index])) != 0;
  // Unlike route_supported, this wants just one shared bit between the current flags and the low
  // byte of the entry: flags 0x09 against entry 0x0408 share 0x08 and pass. With flags 0 nothing
  // can match, so mixing is refused.
  if (!ok) {
    report(p_scb, BTA_RT_MIXING_EVT, BTA_RT_FAILURE);
    return;
  }
  // Later route requests look up their capability in this column.
  bta_rt_cb.mix_index = index;
  bta_rt_cb.last_handle = p_scb->handle;
  r[0] = kOpSetMixing;
  bta_rt_ipc_send(p_msg);
}

void set_sub_route(tBTA_RT_SCB* p_scb, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_sub_route");
  UINT8* r = bta_rt_record(p_msg);
  // The first byte has to be 1; any other value is refused.
  if (r[1] != 1 || !GKI_queue_is_empty(&bta_rt_cb.pending)) {
    report(p_scb, BTA_RT_SUB_ROUTE_EVT, BTA_RT_FAILURE);
    return;
  }
  // Kept for the result: a sub-route of 0 lets the path close when the main route is off too.
  bta_rt_cb.sub_route = r[3];
  bta_rt_cb.last_handle = p_scb->handle;
  r[0] = kOpSetSubRoute;
  send_by_path_rule(p_msg);
}

// The instance is not used beyond having been found, and last_handle stays as it is, because no
// result for this opcode is handled in ipc_evt_hdlr.
void set_eq(tBTA_RT_SCB*, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_eq_mode");
  bta_rt_record(p_msg)[0] = kOpEq;
  bta_rt_ipc_send(p_msg);
}

void set_scale(tBTA_RT_SCB*, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_set_audio_scale");
  bta_rt_record(p_msg)[0] = kOpSetScale;
  bta_rt_ipc_send(p_msg);
}

// Answered straight from the control block, without asking the light stack. The event comes with a
// tBTA_RT_AUDIO_INFO instead of the usual tBTA_RT_DATA, so a callback must check the event before
// it reads the data.
void read_audio_info(tBTA_RT_SCB* p_scb, BT_HDR*) {
  APPL_TRACE_EVENT("bta_rt_read_audio_info");
  tBTA_RT_AUDIO_INFO info;
  info.reserved = 0;
  info.codec_mask = bta_rt_cb.codec_mask;
  std::memcpy(info.cap_table, bta_rt_cb.cap_table, sizeof(info.cap_table));
  if (p_scb->p_cback != nullptr) p_scb->p_cback(BTA_RT_AUDIO_INFO_EVT, &info);
}

// ----- Burst playback -------------------------------------------------------------------------------

void notify_burst(UINT8 status) {
  // Delivers the route or mixing result that ipc_evt_hdlr held back until the ACL buffer question
  // was settled; the burst state says which of the two it was.
  tBTA_RT_SCB* p_scb = scb_of(bta_rt_cb.burst_handle);
  const UINT8 state = bta_rt_cb.burst_state;
  if (state == BTA_RT_BURST_ROUTE) report(p_scb, BTA_RT_ROUTE_EVT, status, route_value());
  if (state == BTA_RT_BURST_MIXING) report(p_scb, BTA_RT_MIXING_EVT, status);
  // Marks the held result as delivered, so another notification does not report it twice.
  bta_rt_cb.burst_state = BTA_RT_BURST_SERVED;
}

// Only posts; the report itself is made when the AVAILABLE message is handled.
void reserve_cmpl_cback(UINT8) { post_burst_ctrl(BTA_RT_BURST_AVAILABLE); }

void handle_burst_mode(BT_HDR* p_msg) {
  const UINT16 what = p_msg->layer_specific;
  APPL_TRACE_EVENT("bta_rt_handle_burst_mode param=%d", what);
  switch (what) {
    case BTA_RT_BURST_RESERVE:
      // A buffer is already held, for example for route 3 when mixing index 1 follows. One serves
      // both, so success is reported at once.
      if (bta_rt_cb.acl_reserved != 0) {
        notify_burst(BTA_RT_SUCCESS);
        return;
      }
      // Noted ahead of the call; the default case below takes it back when the reservation is
      // refused.
      bta_rt_cb.acl_reserved = 1;
      switch (bta_rt_lower.L2CA_ReserveACLBuffer(1, reserve_cmpl_cback)) {
        case L2CAP_RESERVE_DONE:
          notify_burst(BTA_RT_SUCCESS);
          break;
        // No report yet: the completion callback posts AVAILABLE, and that case makes it.
        case L2CAP_RESERVE_PENDING:
          break;
        default:
          bta_rt_cb.acl_reserved = 0;
          notify_burst(BTA_RT_FAILURE);
          break;
      }
      break;
    case BTA_RT_BURST_RELEASE:
      release_acl();
      break;
    case BTA_RT_BURST_AVAILABLE:
      notify_burst(BTA_RT_SUCCESS);
      break;
    default:
      break;
  }
}

void send_burst(UINT16 length);

// Repeats the postponed send, which checks the reservation and the pool again from the start.
void burst_timer_cback(tGKI_TIMER_LIST_ENT*) { send_burst(bta_rt_cb.burst_retry_len); }

void send_burst(UINT16 length) {
  APPL_TRACE_EVENT("bta_rt_send_burst_data");
  // Burst data flows only while an ACL buffer is reserved. This also ends a timer retry that fires
  // after the release.
  if (bta_rt_cb.acl_reserved == 0) return;
  const UINT16 room = GKI_get_pool_bufsize(kBurstPool);
  // Added up in 32 bits, as a length near 65535 plus the headers would wrap in 16 and pass the
  // check.
  if (static_cast<UINT32>(length) + kBurstHeaderLen + BT_HDR_SIZE > room) {
    APPL_TRACE_ERROR("bta_rt_send_burst_data: %d bytes do not fit a buffer", length);
    return;
  }
  // With 408 or fewer free buffers the send is put off by 10 ms, and again for as long as the pool
  // stays low; 409 is enough to go on.
  if (GKI_poolfreecount(kBurstPool) < kBurstPoolReserve) {
    APPL_TRACE_WARNING("start burst_timer:timeout=%d", kBurstRetryMs);
    // There is one timer and one length, so a newer request that meets a low pool replaces the one
    // waiting.
    bta_rt_cb.burst_retry_len = length;
    bta_rt_cb.burst_timer.p_cback = burst_timer_cback;
    bta_sys_timer_start(&bta_rt_cb.burst_timer, kBurstTimerType, kBurstRetryMs);
    return;
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(kBurstPool));
  if (p_buf == nullptr) return;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  UINT16 len = length;
  BOOLEAN complete = FALSE;
  // Bytes the data callout counts but does not write go out as 0 instead of the buffer's old
  // contents.
  std::memset(p + kBurstHeaderLen, 0, length);
  // The callout may write up to length bytes and lower len. As len starts at length, leaving it
  // untouched sends the full amount.
  bta_rt_co.burst_data(p + kBurstHeaderLen, length, &len, &complete);
  // A count larger than the space offered is cut back, so the header and message length stay
  // within the buffer.
  if (len > length) len = length;
  wr16(p, kBurstHandle);
  wr16(p + 2, len);
  p_buf->event = BT_IPC_RT_DATA_EVT;
  // The message length covers the 4-byte header too: 100 data bytes give 104.
  p_buf->len = static_cast<UINT16>(len + kBurstHeaderLen);
  p_buf->offset = 0;
  // The callout's "complete" answer travels in the layer-specific word, outside the payload.
  p_buf->layer_specific = complete ? 1 : 0;
  bta_rt_lower.BTM_IpcSendBuf(p_buf);
}

void flush_burst_buffer(void) {
  APPL_TRACE_EVENT("bta_rt_flush_burst_buffer");
  // From now on ipc_evt_hdlr drops frames indications until one carries the flush flag. Older
  // versions have no such flag, so the mask must stay clear for them.
  if (bta_rt_cb.codec_info_ver >= kFlushFlagVersion) bta_rt_cb.flush_mask = 1;
  const UINT8 body[1] = {kOpFlush};
  bta_rt_lower.BTM_IpcSend(1, body);
}

// ----- The light stack's events ---------------------------------------------------------------------

void ipc_evt_hdlr(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_ipc_evt_hdlr");
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  const UINT16 len = p_msg->len;
  if (len < 1) return;
  const UINT8 op = p[0];
  const bool burst_evt = op == kOpBurstFrames || op == kOpBurstEnd;
  // Burst indications go to the instance that owns the burst, even if another one has sent a
  // request since.
  tBTA_RT_SCB* p_scb = scb_of(burst_evt ? bta_rt_cb.burst_handle : bta_rt_cb.last_handle);
  if (p_scb == nullptr || p_scb->p_cback == nullptr) return;
  const bool has_status = op == kOpCodecResult || op == kOpRouteResult || op == kOpMixingResult ||
                          op == kOpSubRouteResult;
  // Status results need opcode and status, 2 bytes; a frames indication needs the opcode and a
  // 32-bit count, 5 bytes. The reads below rely on this.
  if ((has_status && len < 2) || (op == kOpBurstFrames && len < 5)) {
    APPL_TRACE_ERROR("bta_rt_ipc_evt_hdlr: event 0x%02x too short (%d)", op, len);
    return;
  }
  const UINT8 status = has_status ? p[1] : 0;
  switch (op) {
    case kOpCodecResult:
      report(p_scb, BTA_RT_CODEC_EVT, status);
      break;
    case kOpRouteResult:
      // The success of a burst route is not reported here. The state remembers what is owed, and
      // notify_burst reports it after the reservation succeeds or fails.
      if (bta_rt_cb.route == kBurstRoute && bta_rt_cb.route_flags != 0 && status == 0) {
        bta_rt_cb.burst_state = BTA_RT_BURST_ROUTE;
        bta_rt_cb.burst_handle = p_scb->handle;
        post_burst_ctrl(BTA_RT_BURST_RESERVE);
      } else if ((bta_rt_cb.route_flags & kRouteFlagBurstDirect) && status == 0) {
        // The result is reported at once, but burst_handle is kept so that burst indications still
        // find their instance.
        bta_rt_cb.burst_state = BTA_RT_BURST_NONE;
        bta_rt_cb.burst_handle = p_scb->handle;
        report(p_scb, BTA_RT_ROUTE_EVT, status, route_value());
      } else {
        // An ordinary route, or a failed one, ends burst use: no owner remains and the ACL buffer
        // is given back.
        bta_rt_cb.burst_state = BTA_RT_BURST_NONE;
        bta_rt_cb.burst_handle = 0;
        post_burst_ctrl(BTA_RT_BURST_RELEASE);
        report(p_scb, BTA_RT_ROUTE_EVT, status, route_value());
      }
      close_path_if_routing_off();
      break;
    case kOpMixingResult:
      // As with route 3, a successful mixing at this index is reported only after an ACL buffer
      // has been reserved.
      if (bta_rt_cb.mix_index == kBurstMixIndex && status == 0) {
        bta_rt_cb.burst_state = BTA_RT_BURST_MIXING;
        bta_rt_cb.burst_handle = p_scb->handle;
        post_burst_ctrl(BTA_RT_BURST_RESERVE);
      } else {
        report(p_scb, BTA_RT_MIXING_EVT, status);
      }
      // The buffer may go only if neither user needs it, that is, neither mixing index 1 nor route
      // 3.
      if (bta_rt_cb.mix_index != kBurstMixIndex && bta_rt_cb.route != kBurstRoute) {
        bta_rt_cb.burst_handle = 0;
        post_burst_ctrl(BTA_RT_BURST_RELEASE);
      }
      break;
    case kOpBurstFrames: {
      if (bta_rt_cb.route_flags == 0) {
        APPL_TRACE_ERROR("Ignore AUDIO_BURST_FRAMES_IND, No audio out");
        break;
      }
      UINT32 frames = rd32(p + 1);
      if (bta_rt_cb.codec_info_ver > 1) {
        const bool flagged = (frames & kFramesFlushFlag) != 0;
        // The flag is not part of the count: 0x80000400 means flagged with 0x400 = 1024 frames.
        frames &= ~kFramesFlushFlag;
        // After a flush, unflagged indications are ignored; the first flagged one clears the mask
        // and is reported.
        if (bta_rt_cb.flush_mask) {
          if (!flagged) {
            APPL_TRACE_ERROR("Ignore AUDIO_BURST_FRAMES_IND, flush_mask is OFF");
            break;
          }
          bta_rt_cb.flush_mask = 0;
        }
      }
      report(p_scb, BTA_RT_BURST_FRAMES_EVT, BTA_RT_SUCCESS, frames);
      // Remembered so that a burst end on route 3 can be matched to frames that came before it.
      bta_rt_cb.burst_frames = frames;
      break;
    }
    case kOpBurstEnd:
      // On route 3 an end counts only after a non-zero frames indication, and it resets the count,
      // so a repeated end is ignored. On other routes each end is passed on.
      if (bta_rt_cb.burst_frames != 0 || bta_rt_cb.route != kBurstRoute) {
        report(p_scb, BTA_RT_BURST_END_EVT, BTA_RT_SUCCESS);
        bta_rt_cb.burst_frames = 0;
      } else {
        APPL_TRACE_ERROR("Ignore AUDIO_BURST_END_IND, received multiple INDs");
      }
      break;
    case kOpSubRouteResult:
      report(p_scb, BTA_RT_SUB_ROUTE_EVT, status);
      if (bta_rt_cb.sub_route == 0) close_path_if_routing_off();
      break;
    default:
      break;
  }
}

// Requests on an instance (0x2F07..0x2F0E), by their event.
typedef void(tBTA_RT_SCB_ACTION)(tBTA_RT_SCB* p_scb, BT_HDR* p_msg);
// The order must follow the event numbers from 0x2F07 on, since the event picks the entry by
// position: 0x2F09 gives index 2, set_audio_route.
constexpr tBTA_RT_SCB_ACTION* kScbActions[] = {
    set_audio_codec, set_codec_bitrate, set_audio_route, set_audio_mixing,
    set_eq,          set_scale,         set_sub_route,   read_audio_info,
};
constexpr UINT8 kFirstScbEvent = BTA_RT_API_SET_CODEC_EVT & 0xFF;
// Checks the number of entries (7 + 8 == 14 + 1), not their order, so swapped entries still
// compile.
static_assert(kFirstScbEvent + sizeof(kScbActions) / sizeof(kScbActions[0]) == (BTA_RT_API_READ_INFO_EVT & 0xFF) + 1);

// Default data source: it supplies no bytes, so send_burst sends the 4-byte header alone.
void burst_co_nothing(UINT8*, UINT16, UINT16* p_len, BOOLEAN* p_complete) {
  *p_len = 0;
  *p_complete = FALSE;
}

// Runs during static initialization. The three globals it fills are defined above it in the same
// source file, so they are already initialized by then.
struct Init {
  Init() {
    bta_rt_lower_reset();
    bta_rt_co_reset();
    GKI_init_queue(&bta_rt_cb.pending);
  }
} init;

}  // namespace

// ----- Entry points ---------------------------------------------------------------------------------

BOOLEAN bta_rt_hdl_event(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_hdl_event: event:0x%04x", p_msg->event);
  const UINT8 code = static_cast<UINT8>(p_msg->event & 0xFF);
  switch (p_msg->event) {
    case BTA_RT_API_REGISTER_EVT:
      bta_rt_register(p_msg);
      break;
    case BTA_RT_API_DEREGISTER_EVT:
      bta_rt_deregister(p_msg);
      break;
    case BTA_RT_IPC_STATUS_EVT:
      // The light stack's IPC status: nothing in it is routing's business.
      GKI_freebuf(p_msg);
      // FALSE says the message is already dealt with, here by freeing it; TRUE leaves it to the
      // caller to free.
      return FALSE;
    case BTA_RT_BURST_CTRL_EVT:
      handle_burst_mode(p_msg);
      break;
    case BTA_RT_IPC_APP_EVT:
      ipc_evt_hdlr(p_msg);
      break;
    case BTA_RT_API_SEND_BURST_EVT:
      send_burst(p_msg->layer_specific);
      break;
    case BTA_RT_API_FLUSH_EVT:
      flush_burst_buffer();
      break;
    default:
      if (code >= kFirstScbEvent && code <= (BTA_RT_API_READ_INFO_EVT & 0xFF)) {
        // Looked up when the message is handled, not when it was posted, so a request whose
        // instance has been deregistered meanwhile is dropped here.
        tBTA_RT_SCB* p_scb = scb_of(p_msg->layer_specific);
        if (p_scb == nullptr) {
          APPL_TRACE_ERROR("Cannot find scb for handle(%d)", p_msg->layer_specific);
        } else {
          kScbActions[code - kFirstScbEvent](p_scb, p_msg);
        }
      }
      break;
  }
  return TRUE;
}

void bta_rt_ziva_audio_route_info_complete(tBTM_VSC_CMPL* p_params) {
  APPL_TRACE_EVENT("bta_rt_ziva_audio_route_info_complete");
  if (p_params == nullptr || p_params->opcode != HCI_VSC_AUDIO_ROUTE_INFO || p_params->param_len < 2 ||
      p_params->p_param_buf == nullptr || p_params->p_param_buf[0] != 0)
    return;
  const UINT8* p = p_params->p_param_buf;
  const UINT16 len = p_params->param_len;
  // Values the answer does not reach stay 0.
  std::memset(bta_rt_cb.cap_table, 0, sizeof(bta_rt_cb.cap_table));
  // The second byte tells the formats apart, so an old-style codec mask can have any value except
  // 0xFF.
  if (p[1] == kNewFormatMark) {
    if (len < 4) {
      APPL_TRACE_ERROR("bta_rt: route information cut short (%d)", len);
      return;
    }
    const UINT16 ver = rd16(p + 2);
    if (ver == 0) {
      APPL_TRACE_ERROR("Unknown codec_info_ver 0x%04X", ver);
      return;
    }
    bta_rt_cb.codec_info_ver = ver;
    // The word at offset 4 is not used. An answer too short to hold the mask leaves it 0, and each
    // codec request is then refused.
    bta_rt_cb.codec_mask = len >= kNewTableAt ? rd16(p + 6) : 0;
    for (int i = 0; i < BTA_RT_NUM_ROUTES * BTA_RT_NUM_MIX; ++i) {
      // Entry 9 of the new table is row 1, column 2, at offset 8 + 18 = 26.
      const UINT32 at = kNewTableAt + 2u * static_cast<UINT32>(i);
      // Stops at the first word that is not completely inside the answer; half a word is not used.
      if (at + 2 > len) break;
      bta_rt_cb.cap_table[i / BTA_RT_NUM_MIX][i % BTA_RT_NUM_MIX] = rd16(p + at);
    }
  } else {
    // Version 0 also makes bta_rt_ipc_send write the codec type as one byte, and a mask from one
    // byte only has bits for such types.
    bta_rt_cb.codec_info_ver = 0;
    bta_rt_cb.codec_mask = p[1];
    for (int i = 0; i < BTA_RT_NUM_ROUTES * kOldColumns; ++i) {
      // Rows are 6 words wide here: entry 9 is row 1, column 3, at offset 2 + 18 = 20.
      const UINT32 at = kOldTableAt + 2u * static_cast<UINT32>(i);
      if (at + 2 > len) break;
      bta_rt_cb.cap_table[i / kOldColumns][i % kOldColumns] = rd16(p + at);
    }
  }
  // A full answer has 8 + 84 = 92 bytes in the new format and 2 + 72 = 74 in the old. A shorter
  // one is still used as far as it goes.
  if (len < (p[1] == kNewFormatMark ? kNewTableAt + 2 * BTA_RT_NUM_ROUTES * BTA_RT_NUM_MIX
                                    : kOldTableAt + 2 * BTA_RT_NUM_ROUTES * kOldColumns))
    APPL_TRACE_WARNING("bta_rt: route information cut short (%d), the rest left 0", len);
}

// BTM's IPC path: routing data events become 0x2F02, everything else 0x2F04.
void bta_rt_hdl_ipc_evt(UINT8 ipc_event, BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_rt_hdl_ipc_evt");
  // The incoming buffer is relabelled and posted on without copying. Its offset and length stay as
  // they are, because ipc_evt_hdlr finds the payload by them.
  p_msg->event = p_msg->event == BT_IPC_RT_DATA_EVT ? BTA_RT_IPC_STATUS_EVT : BTA_RT_IPC_APP_EVT;
  p_msg->layer_specific = ipc_event;
  bta_sys_post_msg(p_msg);
}

// ----- API ------------------------------------------------------------------------------------------

namespace {

// A request on an instance: the handle in the layer-specific word.
BT_HDR* new_req(UINT16 event, UINT16 handle) {
  BT_HDR* p = new_msg(event);
  if (p != nullptr) p->layer_specific = handle;
  return p;
}

}  // namespace

// The outcome, with the new handle, arrives later through p_cback as BTA_RT_REGISTER_EVT.
void BTA_RtRegister(tBTA_RT_CBACK* p_cback) {
  if (BT_HDR* p = new_msg(BTA_RT_API_REGISTER_EVT)) {
    std::memcpy(bta_rt_record(p), &p_cback, sizeof(p_cback));
    bta_sys_post_msg(p);
  }
}

void BTA_RtDeregister(UINT16 handle) {
  if (BT_HDR* p = new_msg(BTA_RT_API_DEREGISTER_EVT)) {
    // bta_rt_deregister reads the handle from this place in the record.
    wr16(bta_rt_record(p), handle);
    bta_sys_post_msg(p);
  }
}

// All three parameters are stored in full; bta_rt_ipc_send picks the bytes that the codec type
// calls for.
void BTA_RtSetAudioCodec(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_CODEC_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    wr16(r + 2, codec_type);
    wr32(r + 4, p1);
    wr32(r + 8, p2);
    wr32(r + 12, p3);
    bta_sys_post_msg(p);
  }
}

void BTA_RtSetCodecBitRate(UINT16 handle, UINT16 codec_type, UINT32 rate) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_BITRATE_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    wr16(r + 2, codec_type);
    // Type 0x10 takes a 32-bit rate; for the others only the low byte is kept, so a rate of 300
    // would become 44.
    if (codec_type == 0x10) {
      wr32(r + 4, rate);
    } else {
      r[4] = static_cast<UINT8>(rate);
    }
    bta_sys_post_msg(p);
  }
}

// The six bytes go to the light stack in this order; routing itself looks only at the route and
// the flags.
void BTA_RtSetAudioRoute(UINT16 handle, UINT8 route, UINT8 b2, UINT8 flags, UINT8 b4, UINT8 b5, UINT8 b6) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_ROUTE_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    r[1] = route;
    r[2] = b2;
    r[3] = flags;
    r[4] = b4;
    r[5] = b5;
    r[6] = b6;
    bta_sys_post_msg(p);
  }
}

void BTA_RtSetAudioMixing(UINT16 handle, UINT8 mix_index, UINT8 b2, UINT32 params, const UINT8* p_coeffs) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_MIXING_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    r[1] = mix_index;
    r[2] = b2;
    // r + 3 is not aligned for a 32-bit store, which is why the value is written byte by byte.
    wr32(r + 3, params);
    // The caller must supply 16 bytes. With null the coefficients go out as zeros.
    if (p_coeffs != nullptr) std::memcpy(r + 8, p_coeffs, 16);
    bta_sys_post_msg(p);
  }
}

// The rest of the record stays 0, so passing mode 7 here acts as a volume request with volume 0.
void BTA_RtSetEQMode(UINT16 handle, UINT8 mode) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_EQ_EVT, handle)) {
    bta_rt_record(p)[1] = mode;
    bta_sys_post_msg(p);
  }
}

void BTA_RtSetDigitalVolume(UINT16 handle, UINT32 volume) {
  // Values 0 to 15 are accepted; 16 or more is dropped with a trace and without an event to the
  // instance.
  if (volume > kMaxVolume) {
    APPL_TRACE_ERROR("BTA_RtSetDigitalVolume, out of range(%d)", volume);
    return;
  }
  if (BT_HDR* p = new_req(BTA_RT_API_SET_EQ_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    r[1] = kEqVolume;
    wr32(r + 4, volume);
    bta_sys_post_msg(p);
  }
}

void BTA_RtSetEQGainConfig(UINT16 handle, const UINT32* p_config) {
  if (p_config == nullptr) {
    APPL_TRACE_ERROR("BTA_RtSetEQGainConfig, null input");
    return;
  }
  if (BT_HDR* p = new_req(BTA_RT_API_SET_EQ_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    r[1] = kEqGainConfig;
    // Copied during the call, so the caller's array of BTA_RT_EQ_GAINS words need not outlive it.
    for (int i = 0; i < BTA_RT_EQ_GAINS; ++i) wr32(r + 4 + 4 * i, p_config[i]);
    bta_sys_post_msg(p);
  }
}

void BTA_RtSetAudioScale(UINT16 handle, UINT32 scale) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_SCALE_EVT, handle)) {
    wr32(bta_rt_record(p) + 1, scale);
    bta_sys_post_msg(p);
  }
}

// b1 must be 1 or the request is refused, and b3 is the value kept as the current sub-route.
void BTA_RtSetSubRoute(UINT16 handle, UINT8 b1, UINT8 b2, UINT8 b3, UINT8 b4, UINT8 b5, UINT8 b6) {
  if (BT_HDR* p = new_req(BTA_RT_API_SET_SUB_ROUTE_EVT, handle)) {
    UINT8* r = bta_rt_record(p);
    r[1] = b1;
    r[2] = b2;
    r[3] = b3;
    r[4] = b4;
    r[5] = b5;
    r[6] = b6;
    bta_sys_post_msg(p);
  }
}

void BTA_RtReadAudioInfo(UINT16 handle) {
  if (BT_HDR* p = new_req(BTA_RT_API_READ_INFO_EVT, handle)) bta_sys_post_msg(p);
}

// Takes no handle, as burst data belongs to the one current burst. The length travels in the
// layer-specific word, which limits it to 16 bits.
void BTA_RtSendBurstData(UINT16 length) {
  if (BT_HDR* p = new_msg(BTA_RT_API_SEND_BURST_EVT)) {
    p->layer_specific = length;
    bta_sys_post_msg(p);
  }
}

void BTA_RtFlushBurstBuffer(void) {
  if (BT_HDR* p = new_msg(BTA_RT_API_FLUSH_EVT)) bta_sys_post_msg(p);
}

// ----- Defaults -------------------------------------------------------------------------------------

void bta_rt_lower_reset(void) {
  // Filled by position, so this list must keep the member order of tBTA_RT_LOWER.
  bta_rt_lower = {BTM_ReadZivaFeatures, BTM_VendorSpecificCommand, BTM_RegRTIpcEvtHandler, BTM_OpenUIPC,
                  BTM_CloseUIPC,        BTM_IpcSend,               BTM_IpcSendBuf,         L2CA_ReserveACLBuffer,
                  L2CA_UnreserveACLBuffer};
}

void bta_rt_co_reset(void) { bta_rt_co.burst_data = burst_co_nothing; }

// Unlike clear_cb, this neither stops the timer nor frees instances and queued buffers, so it must
// not be used on a block that still owns any.
void bta_rt_reset_cb(void) {
  // A fresh block for a stack about to start (timers and buffers of an earlier stack are gone).
  std::memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
  GKI_init_queue(&bta_rt_cb.pending);
  bta_rt_cb.route = BTA_RT_ROUTE_OFF;
}
