// Feeds the light-stack synchronisation what a controller could send it: 0xFC8B completions and
// vendor events 0x1A of any length, and IPC bodies of every event straight into the BTU's IPC
// dispatch, with the machine waiting for its layers' replies. The input: one byte choosing how
// far the machine goes first, then chunks {kind, length, bytes}. Every GKI buffer taken during a
// run must be back when it ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/uipc.h"

namespace {

std::deque<BT_HDR*> posted;

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void Post(BT_HDR* p_msg) { posted.push_back(p_msg); }
void Requester(UINT8, UINT8) {}
void Handler(UINT8, BT_HDR* p_msg) { GKI_freebuf(p_msg); }

BOOLEAN Stream(UINT8 handle, tBTM_SYNC_AVDT_STREAM* p) {
  if (handle == 0 || handle > 3) return FALSE;
  *p = {};
  p->has_signalling = handle != 3;
  p->media_lcid = 0x40 + handle;
  return TRUE;
}
BOOLEAN Store(UINT8 handle, UINT16) { return handle == 1; }

void Setup() {
  GKI_init();
  GKI_unlock();
  BTE_Init();
  corvane_reset_layers();
  corvane_install_layers(CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP);
  btu_seams.hci_send = Drop;
  btm_sync_seams.post_to_btu = Post;
  btm_sync_seams.avdt_scb_from_handle = Stream;
  btm_sync_seams.avdt_store_value = Store;
}

void DeliverEvent(const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p_msg == nullptr) return;
  *p_msg = BT_HDR{BT_EVT_TO_BTU_HCI_EVT, static_cast<UINT16>(len), 0, 0};
  std::memcpy(p_msg + 1, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

void Drain() {
  while (!posted.empty()) {
    BT_HDR* p = posted.front();
    posted.pop_front();
    btu_route_mbox0_msg(p);
  }
}

UINT16 InUse() {
  UINT16 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const UINT16 before = InUse();
  btm_core_init();
  BTM_RegIpcEvtHandler((data[0] & 0x10) ? Handler : nullptr);
  BTM_RegRTIpcEvtHandler((data[0] & 0x20) ? Handler : nullptr);
  // 0: path open; 1: waiting for the requester; 2: layers synchronising.
  const UINT8 depth = data[0] % 3;
  if (depth == 0) {
    BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester);
  } else {
    BTM_SyncStack(BTM_SYNC_OP_VSC, Requester);
  }
  size_t off = 1;
  while (off + 2 <= size) {
    const uint8_t kind = data[off] % 3;
    size_t len = data[off + 1];
    off += 2;
    if (len > size - off) len = size - off;
    const uint8_t* p = data + off;
    off += len;
    uint8_t evt[2 + 255];
    switch (kind) {
      case 0: {  // a Command Complete of 0xFC8B carrying the chunk as return parameters
        const size_t n = len > 252 ? 252 : len;
        BTM_IpcSend(0, nullptr);  // one 0xFC8B waits for its completion
        evt[0] = 0x0E;
        evt[1] = static_cast<uint8_t>(3 + n);
        evt[2] = 1;
        evt[3] = 0x8B;
        evt[4] = 0xFC;
        std::memcpy(evt + 5, p, n);
        DeliverEvent(evt, 5 + n);
        break;
      }
      case 1: {  // a vendor event whose sub-code is 0x1A
        const size_t n = len > 254 ? 254 : len;
        evt[0] = 0xFF;
        evt[1] = static_cast<uint8_t>(1 + n);
        evt[2] = 0x1A;
        std::memcpy(evt + 3, p, n);
        DeliverEvent(evt, 3 + n);
        break;
      }
      default: {  // an IPC message straight to the dispatch: event low byte, then the body
        if (len < 1) break;
        static const UINT16 kEvents[] = {0x9000, 0x9001, 0x9003, 0x9005, 0x9006,
                                         0x9008, 0x9009, 0x900A, 0x9004};
        auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
        if (p_msg == nullptr) break;
        *p_msg = BT_HDR{kEvents[p[0] % 9], static_cast<UINT16>(len - 1), 0, 0};
        std::memcpy(p_msg + 1, p + 1, len - 1);
        btm_ipc_dispatch_evt(p_msg);
        break;
      }
    }
    Drain();
    if (depth == 2 && btm_sync_state() == BTM_SYNC_ST_W4_SYNC_LIGHT && btm_sync_substate() == 0) {
      tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {}, {1, 2}};
      BTM_SyncBtaRsp(0, &params);
      Drain();
    }
  }
  btu_hcif_flush_cmd_queue();
  Drain();
  if (InUse() != before) std::abort();  // a GKI buffer leaked
  return 0;
}
