// The AVDTP part of the light-stack synchronisation: AV streams handed over (request ops 0, 2, 8)
// and taken back (op 4) with IPC 0x9006, the stream details read through
// btm_sync_seams.avdt_scb_from_handle.
#include <cstring>

#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sync.h"

namespace {

// A hand-over or resync takes two exchanges: request 0 or 2 is answered by 1 or 3, that reply
// makes avdt_rcv_sync_reply send 12, and only reply 13 completes the layer. Requests 4 and 8
// finish after one exchange, with replies 5 and 9.
constexpr UINT8 AVDT_SYNC_OP_HAND_OVER = 0;
constexpr UINT8 AVDT_SYNC_OP_RESYNC = 2;
constexpr UINT8 AVDT_SYNC_OP_TAKE_BACK = 4;
constexpr UINT8 AVDT_SYNC_OP_TAKE_BACK_HANDLES = 6;
constexpr UINT8 AVDT_SYNC_OP_MEDIA = 8;
constexpr UINT8 AVDT_SYNC_OP_MARKERS = 12;
constexpr UINT8 AVDT_SYNC_OP_MARKERS_END = 13;
// Reply ops.
constexpr UINT8 AVDT_RSP_HAND_OVER = 1;
constexpr UINT8 AVDT_RSP_RESYNC = 3;
constexpr UINT8 AVDT_RSP_TAKE_BACK = 5;
constexpr UINT8 AVDT_RSP_TAKE_BACK_HANDLES = 7;
constexpr UINT8 AVDT_RSP_MEDIA = 9;

// Handle 1, address 6, media channel 2, transport value 2, stream byte 1 and stream value 2 add up
// to 14 bytes. The take-back reply uses the same stride.
constexpr UINT16 AVDT_SYNC_ENTRY_LEN = 14;
constexpr UINT16 AVDT_SYNC_MEDIA_ENTRY_LEN = 6;
constexpr UINT16 AVDT_SYNC_MARKER_VALUE = 2;

struct {
  // Non-null only while a request waits for its reply.
  tBTM_SYNC_LAYER_CMPL* p_cmpl;
  // Kept from the last request that wasn't a take-back, because the marker request goes out from
  // the reply handler, where the requester's parameters are no longer at hand.
  UINT8 handles[BTM_SYNC_NUM_CHNL];
} avdt_sync;

void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}

// Ends the pending request at most once. The pointer is cleared before the call, so the callback
// may start another request without having its completion wiped, and a reply with nothing pending
// has no effect.
void avdt_sync_complete(UINT8 status) {
  BTM_TRACE_DEBUG("AVDT avdt_sync_complete status=%d", status);
  tBTM_SYNC_LAYER_CMPL* p_cmpl = avdt_sync.p_cmpl;
  avdt_sync.p_cmpl = nullptr;
  if (p_cmpl != nullptr) p_cmpl(status);
}

// FALSE (and the layer completes with 10) when a listed stream or its signalling is missing.
BOOLEAN avdt_send_sync_request(UINT8 op, const UINT8* handles) {
  BTM_TRACE_DEBUG("AVDT avdt_send_sync_request op_code=%d, handle=(%d,%d)", op, handles[0],
                  handles[1]);
  tBTM_SYNC_AVDT_STREAM streams[BTM_SYNC_NUM_CHNL] = {};
  // Every listed stream is looked up before the body is built, so one missing stream stops the
  // whole request and nothing is sent.
  for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
    if (handles[i] == 0) continue;
    if (!btm_sync_seams.avdt_scb_from_handle(handles[i], &streams[i])) {
      BTM_TRACE_ERROR("No SCB for handle=%d", handles[i]);
      avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
      return FALSE;
    }
    if (!streams[i].has_signalling) {
      BTM_TRACE_ERROR("No CCB for handle=%d", handles[i]);
      avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
      return FALSE;
    }
  }
  // Sized for the longest form, 2 + 5 * 14 = 72 bytes. Markers need 2 + 5 * 4 = 22 and media at
  // most 2 + 5 * 6 = 32.
  UINT8 body[2 + BTM_SYNC_NUM_CHNL * AVDT_SYNC_ENTRY_LEN] = {};
  UINT8* p = body;
  *p++ = op;
  if (op == AVDT_SYNC_OP_MEDIA) {
    // The media form packs its entries and skips empty slots, so the count is filled in
    // afterwards. With two streams the count is 2 and the body 14 bytes.
    UINT8* p_count = p++;
    UINT8 count = 0;
    for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
      if (handles[i] == 0) continue;
      put16(p, streams[i].media_lcid);
      const UINT32 v = streams[i].value32;
      put16(p, static_cast<UINT16>(v));
      put16(p, static_cast<UINT16>(v >> 16));
      ++count;
    }
    *p_count = count;
  } else if (op == AVDT_SYNC_OP_MARKERS) {
    *p++ = 0;
    // Here empty slots stay in place as four zero bytes, and a stream without its marker flag
    // still sends its handle.
    for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
      *p++ = handles[i];
      const bool marker = handles[i] != 0 && streams[i].marker;
      put16(p, marker ? AVDT_SYNC_MARKER_VALUE : 0);
      *p++ = marker ? streams[i].marker_byte : 0;
    }
  } else if (op == AVDT_SYNC_OP_MARKERS_END) {
    *p++ = 0;
  } else {
    *p++ = 0;
    const bool handle_only = op == AVDT_SYNC_OP_TAKE_BACK || op == AVDT_SYNC_OP_TAKE_BACK_HANDLES;
    for (int i = 0; i < BTM_SYNC_NUM_CHNL; ++i) {
      UINT8* entry = p;
      // Steps a full entry even for an empty slot or a bare handle; the rest stays zero from the
      // initialiser, so this form is 72 bytes long whatever it lists.
      p += AVDT_SYNC_ENTRY_LEN;
      entry[0] = handles[i];
      if (handles[i] == 0 || handle_only) continue;
      const tBTM_SYNC_AVDT_STREAM& s = streams[i];
      UINT8* q = entry + 1;
      // The address goes out last byte first.
      for (int b = 0; b < BD_ADDR_LEN; ++b) *q++ = s.peer_addr[BD_ADDR_LEN - 1 - b];
      put16(q, s.media_lcid);
      put16(q, s.media_tc_value);
      *q++ = s.stream_byte;
      put16(q, s.stream_value);
    }
  }
  btm_uipc_send(BT_IPC_AVDT_SYNC_EVT, body, static_cast<UINT16>(p - body));
  return TRUE;
}

// AVDTP agrees to each operation, so this layer doesn't hold up a switch.
BOOLEAN avdt_sync_notify(UINT8 op) {
  BTM_TRACE_DEBUG("AVDT avdt_sync_notify event=%d", op);
  return TRUE;
}

void avdt_sync_request(const tBTM_SYNC_LAYER_PARAMS* p_params, tBTM_SYNC_LAYER_CMPL* p_cmpl) {
  BTM_TRACE_DEBUG("AVDT avdt_sync_request dir=%d, handle=(%d,%d)", p_params->op,
                  p_params->avdt_handles[0], p_params->avdt_handles[1]);
  UINT8 op;
  switch (p_params->op) {
    case BTM_SYNC_OP_UIPC:
      op = AVDT_SYNC_OP_HAND_OVER;
      break;
    case BTM_SYNC_OP_RESYNC:
      op = AVDT_SYNC_OP_RESYNC;
      break;
    case BTM_SYNC_OP_VSC:
      op = AVDT_SYNC_OP_MEDIA;
      break;
    case BTM_SYNC_OP_BACK_UIPC:
      op = AVDT_SYNC_OP_TAKE_BACK;
      break;
    case BTM_SYNC_OP_BACK_VSC:
      // The vendor path needs no AVDTP message on the way back, so the layer completes within the
      // call.
      p_cmpl(BTM_SYNC_LAYER_OK);
      return;
    default:
      p_cmpl(BTM_SYNC_LAYER_FAILED);
      return;
  }
  // A take-back leaves the saved handles alone, as its reply names the streams itself.
  if (op != AVDT_SYNC_OP_TAKE_BACK) std::memcpy(avdt_sync.handles, p_params->avdt_handles, sizeof avdt_sync.handles);
  bool any = false;
  for (UINT8 h : p_params->avdt_handles) any = any || h != 0;
  // With no streams listed there's nothing to wait for; the completion runs before this function
  // returns.
  if (!any) {
    p_cmpl(BTM_SYNC_LAYER_OK);
    return;
  }
  // Must be stored before sending, since a failed stream lookup completes the layer from inside
  // the send.
  avdt_sync.p_cmpl = p_cmpl;
  avdt_send_sync_request(op, p_params->avdt_handles);
}

void avdt_rcv_sync_reply(const UINT8* p, UINT16 len) {
  if (len < 2) {
    avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
    return;
  }
  const UINT8 op = p[0], status = p[1];
  BTM_TRACE_DEBUG("AVDT avdt_rcv_sync_reply op_code=%d", op);
  // A non-zero status fails the layer whatever the reply op is, before any entry is read.
  if (status != 0) {
    avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
    return;
  }
  switch (op) {
    case AVDT_RSP_HAND_OVER:
    case AVDT_RSP_RESYNC:
      // The completion stays pending here; it runs on the marker reply, or at once if a saved
      // stream has gone.
      avdt_send_sync_request(AVDT_SYNC_OP_MARKERS, avdt_sync.handles);
      return;
    case AVDT_RSP_TAKE_BACK: {
      // The entries must fit the body; each names its stream and the value it returns.
      const UINT16 entries = static_cast<UINT16>((len - 2) / AVDT_SYNC_ENTRY_LEN);
      // A length of 30 gives two entries and 72 gives five; 31 leaves a remainder and 86 would be
      // six entries, so both fail.
      if ((len - 2) % AVDT_SYNC_ENTRY_LEN != 0 || entries > BTM_SYNC_NUM_CHNL) {
        avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
        return;
      }
      for (UINT16 i = 0; i < entries; ++i) {
        const UINT8* e = p + 2 + i * AVDT_SYNC_ENTRY_LEN;
        if (e[0] == 0) continue;
        // Low byte first, at the offset where the hand-over entry carries stream_value.
        const UINT16 value = static_cast<UINT16>(e[12] | (e[13] << 8));
        // A stream that has gone in the meantime is only traced; the other entries are still
        // stored and the layer completes with 0.
        if (!btm_sync_seams.avdt_store_value(e[0], value))
          BTM_TRACE_ERROR("        cannot find SCB by handle=%d", e[0]);
      }
      avdt_sync_complete(BTM_SYNC_LAYER_OK);
      return;
    }
    case AVDT_RSP_TAKE_BACK_HANDLES:
    case AVDT_SYNC_OP_MARKERS_END:
    case AVDT_RSP_MEDIA:
      avdt_sync_complete(BTM_SYNC_LAYER_OK);
      return;
    default:
      avdt_sync_complete(BTM_SYNC_LAYER_FAILED);
  }
}

void avdt_sync_reset() {}

}  // namespace

void btm_sync_avdt_install(void) {
  avdt_sync = {};
  const tBTM_SYNC_LAYER layer = {avdt_sync_notify, avdt_sync_request, avdt_sync_reset,
                                 avdt_rcv_sync_reply};
  btm_sync_register_layer(BTM_SYNC_LAYER_AVDTP, &layer);
}
