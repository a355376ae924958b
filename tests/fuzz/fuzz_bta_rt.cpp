// Feeds audio routing and the DM's lite-stack relay what a controller could send them: 0xFCA2
// completions of any length (exactly sized, so a read past the end shows), the light stack's
// routing events (0x9005) and routing data events (0x900A) through routing's IPC handler, and IPC
// messages through the DM's relay to an AV stand-in. The input: one byte for the module's state
// (codec information version, route, route flags, burst frames), then chunks {kind, length,
// bytes}. Every GKI buffer taken during a run must be back when it ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/dm/bta_dm_int.h"
#include "bta/dm/bta_dm_le.h"
#include "bta/rt/bta_rt_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"

namespace {

BOOLEAN IpcSend(UINT16, const UINT8*) { return TRUE; }
BOOLEAN IpcSendBuf(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
  return TRUE;
}
UINT8 Reserve(UINT8, tL2CA_RESERVE_CMPL_CB*) { return L2CAP_RESERVE_DONE; }
void Unreserve(UINT8) {}
UINT8 Uipc(UINT8, tBTM_SYNC_CBACK*) { return 1; }
UINT8 Close(tBTM_SYNC_CBACK*) { return 1; }
void RtCb(UINT8, void* p_data) {
  volatile UINT8 b = *static_cast<UINT8*>(p_data);
  (void)b;
}
BOOLEAN AvIpc(BT_HDR* p_msg) {
  volatile UINT8 b = reinterpret_cast<UINT8*>(p_msg + 1)[p_msg->offset];
  (void)b;
  return TRUE;
}

tBTA_RT_SCB* g_scb;

void Setup() {
  GKI_init();
  GKI_unlock();
  corvane_reset_layers();
  corvane_install_layers();
  bta_sys_init();
  bta_sys_set_trace_level(0);
  bta_rt_lower.BTM_IpcSend = IpcSend;
  bta_rt_lower.BTM_IpcSendBuf = IpcSendBuf;
  bta_rt_lower.BTM_OpenUIPC = Uipc;
  bta_rt_lower.BTM_CloseUIPC = Close;
  bta_rt_lower.L2CA_ReserveACLBuffer = Reserve;
  bta_rt_lower.L2CA_UnreserveACLBuffer = Unreserve;
  static const tBTA_SYS_REG kDmReg = {bta_dm_sm_execute, nullptr};
  bta_sys_set_registration(BTA_ID_DM, &kDmReg);
  BTM_RegRTIpcEvtHandler(bta_rt_hdl_ipc_evt);
  bta_dm_switch_hw_on();
  bta_sys_register_ipc_hdlr(BTA_ID_AV, AvIpc);
  g_scb = static_cast<tBTA_RT_SCB*>(GKI_getbuf(sizeof(tBTA_RT_SCB)));
  *g_scb = {1, 0, RtCb};
}

void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

UINT16 InUse() {
  UINT16 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* Msg(UINT16 event, const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p_msg == nullptr) return nullptr;
  *p_msg = BT_HDR{event, static_cast<UINT16>(len), 0, 0};
  if (len != 0) std::memcpy(p_msg + 1, p, len);
  return p_msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const UINT16 before = InUse();
  std::memset(bta_rt_cb.p_scb, 0, sizeof(bta_rt_cb.p_scb));
  bta_rt_cb.p_scb[0] = g_scb;
  bta_rt_cb.codec_info_ver = data[0] & 0x03;
  bta_rt_cb.route = (data[0] & 0x04) ? 3 : BTA_RT_ROUTE_OFF;
  bta_rt_cb.route_flags = (data[0] & 0x08) ? 1 : 0;
  bta_rt_cb.burst_frames = (data[0] & 0x10) ? 1 : 0;
  bta_rt_cb.flush_mask = (data[0] >> 5) & 1;
  bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN;
  bta_rt_cb.last_handle = 1;
  bta_rt_cb.burst_handle = (data[0] & 0x40) ? 1 : 0;
  size_t off = 1;
  while (off + 2 <= size) {
    const uint8_t kind = data[off] % 4;
    size_t len = data[off + 1];
    off += 2;
    if (len > size - off) len = size - off;
    const uint8_t* p = data + off;
    off += len;
    switch (kind) {
      case 0: {  // a route information completion of exactly this length
        auto* copy = static_cast<UINT8*>(std::malloc(len + 1));
        if (len != 0) std::memcpy(copy, p, len);
        tBTM_VSC_CMPL c{HCI_VSC_AUDIO_ROUTE_INFO, static_cast<UINT16>(len), copy};
        bta_rt_ziva_audio_route_info_complete(&c);
        std::free(copy);
        break;
      }
      case 1:
        if (BT_HDR* p_msg = Msg(BT_IPC_APP_EVT, p, len)) bta_rt_hdl_ipc_evt(0, p_msg);
        break;
      case 2:
        if (BT_HDR* p_msg = Msg(BT_IPC_RT_DATA_EVT, p, len)) bta_rt_hdl_ipc_evt(0, p_msg);
        break;
      default:  // the DM's relay of the lite stack's application events
        if (BT_HDR* p_msg = Msg(BT_IPC_APP_EVT, p, len)) btm_ipc_dispatch_evt(p_msg);
        break;
    }
    Drain();
  }
  // Whatever the run started is given back: pending requests, reservations, the burst timer.
  bta_sys_timer_stop(&bta_rt_cb.burst_timer);
  while (void* p_q = GKI_dequeue(&bta_rt_cb.pending)) GKI_freebuf(p_q);
  bta_rt_cb.acl_reserved = 0;
  Drain();
  if (InUse() != before) std::abort();
  return 0;
}
