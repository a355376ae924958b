/*
 * Keeps one replaceable function pointer for each call the HCI transport makes into the layers
 * above it. The HCIT_Register functions swap the pointers, and the hcit_ functions load the
 * current one and call it on the caller's own thread. Function slots start at a default and fall
 * back to it on null, so callers need no null check; only the data switch pointer may be null.
 * Each slot is atomic by itself, but slots registered together are stored one after the other,
 * which is why registration belongs before the transport opens. The reassembly calls also take the
 * stack lock.
 */
#include "stack/hci/hci_seams.h"

#include <atomic>

namespace {

UINT16 DefaultAclPktSize() { return HCIT_DEFAULT_ACL_PKT_SIZE; }
UINT16 DefaultBleAclPktSize() { return HCIT_DEFAULT_BLE_ACL_PKT_SIZE; }
BOOLEAN DefaultFalse() { return FALSE; }
BOOLEAN DefaultTrue() { return TRUE; }
// Ownership passes with the send call, so the default has to free the buffer or it would leak.
void DefaultFree(BT_HDR* p_buf) { GKI_freebuf(p_buf); }
BT_HDR* DefaultPktStart(BT_HDR* p_buf) { return p_buf; }
void DefaultDisp(BT_HDR*) {}
void DefaultDispDir(BT_HDR*, UINT8) {}
void DefaultDeviceLost(UINT32) {}
void DefaultQuickTimers(tGKI_TIMER_LIST* p_tlist) {
  GKI_update_timer_list(p_tlist, 1);
  // Only the head is tested, which relies on the list being kept in order of expiry. An entry that
  // the update took from 1 tick to 0 is removed and the next head tested, so entries that expire
  // together leave in one call.
  while (p_tlist->p_first != nullptr && p_tlist->p_first->ticks <= 0) {
    GKI_remove_from_timer_list(p_tlist, p_tlist->p_first);
  }
}

// Set at start-up, read by the HCI task and the port threads: atomics keep that race-free.
std::atomic<tHCIT_PKT_SIZE_FN> g_acl_pkt_size{DefaultAclPktSize};
std::atomic<tHCIT_PKT_SIZE_FN> g_ble_acl_pkt_size{DefaultBleAclPktSize};
std::atomic<tHCIT_CHECK_FN> g_is_hci_over_ipc{DefaultFalse};
std::atomic<tHCIT_BUF_FN> g_uipc_send_buf{DefaultFree};
std::atomic<tHCIT_PKT_START_FN> g_chk_pkt_start{DefaultPktStart};
std::atomic<tHCIT_CHECK_FN> g_chk_pkt_end{DefaultTrue};
std::atomic<tHCIT_BUF_FN> g_disp_cmd{DefaultDisp};
std::atomic<tHCIT_BUF_FN> g_disp_evt{DefaultDisp};
std::atomic<tHCIT_DISP_DIR_FN> g_disp_acl{DefaultDispDir};
std::atomic<tHCIT_DISP_DIR_FN> g_disp_sco{DefaultDispDir};
std::atomic<tHCIT_TIMER_LIST_FN> g_quick_timers{DefaultQuickTimers};
std::atomic<tHCIT_DEVICE_LOST_FN> g_device_lost{DefaultDeviceLost};
// The atomic covers the pointer, not the value behind it. The variable stays with whoever
// registered it and must outlive its registration.
std::atomic<UINT32*> g_data_switch{nullptr};

template <typename Fn>
void Install(std::atomic<Fn>& slot, Fn fn, Fn fallback) {
  slot.store(fn != nullptr ? fn : fallback);
}

}  // namespace

void HCIT_RegisterPktSizes(tHCIT_PKT_SIZE_FN acl_pkt_size, tHCIT_PKT_SIZE_FN ble_acl_pkt_size) {
  Install<tHCIT_PKT_SIZE_FN>(g_acl_pkt_size, acl_pkt_size, DefaultAclPktSize);
  Install<tHCIT_PKT_SIZE_FN>(g_ble_acl_pkt_size, ble_acl_pkt_size, DefaultBleAclPktSize);
}

// A null resets just its own slot: a check registered without a send function leaves DefaultFree
// in place, so buffers given to hcit_uipc_send_buf are freed, not sent.
void HCIT_RegisterHciOverIpc(tHCIT_CHECK_FN is_hci_over_ipc, tHCIT_BUF_FN uipc_send_buf) {
  Install<tHCIT_CHECK_FN>(g_is_hci_over_ipc, is_hci_over_ipc, DefaultFalse);
  Install<tHCIT_BUF_FN>(g_uipc_send_buf, uipc_send_buf, DefaultFree);
}

void HCIT_RegisterReassembly(tHCIT_PKT_START_FN chk_pkt_start, tHCIT_CHECK_FN chk_pkt_end) {
  Install<tHCIT_PKT_START_FN>(g_chk_pkt_start, chk_pkt_start, DefaultPktStart);
  Install<tHCIT_CHECK_FN>(g_chk_pkt_end, chk_pkt_end, DefaultTrue);
}

void HCIT_RegisterDecoders(tHCIT_BUF_FN disp_cmd, tHCIT_BUF_FN disp_evt,
                           tHCIT_DISP_DIR_FN disp_acl, tHCIT_DISP_DIR_FN disp_sco) {
  Install<tHCIT_BUF_FN>(g_disp_cmd, disp_cmd, DefaultDisp);
  Install<tHCIT_BUF_FN>(g_disp_evt, disp_evt, DefaultDisp);
  Install<tHCIT_DISP_DIR_FN>(g_disp_acl, disp_acl, DefaultDispDir);
  Install<tHCIT_DISP_DIR_FN>(g_disp_sco, disp_sco, DefaultDispDir);
}

void HCIT_RegisterQuickTimerHandler(tHCIT_TIMER_LIST_FN process_quick_timer_evt) {
  Install<tHCIT_TIMER_LIST_FN>(g_quick_timers, process_quick_timer_evt, DefaultQuickTimers);
}

void HCIT_RegisterDataSwitch(UINT32* data_switch) { g_data_switch.store(data_switch); }

// Without a registered switch the value is dropped, not remembered, so registration has to come
// before the store.
void hcit_store_data_switch(UINT32 value) {
  if (UINT32* data_switch = g_data_switch.load()) *data_switch = value;
}

void HCIT_RegisterDeviceLost(tHCIT_DEVICE_LOST_FN device_lost) {
  Install<tHCIT_DEVICE_LOST_FN>(g_device_lost, device_lost, DefaultDeviceLost);
}

// A slot added to this file needs its reset here too, or a replacement from one test stays active
// in the next.
void HCIT_ResetSeams(void) {
  HCIT_RegisterPktSizes(nullptr, nullptr);
  HCIT_RegisterHciOverIpc(nullptr, nullptr);
  HCIT_RegisterReassembly(nullptr, nullptr);
  HCIT_RegisterDecoders(nullptr, nullptr, nullptr, nullptr);
  HCIT_RegisterQuickTimerHandler(nullptr);
  HCIT_RegisterDataSwitch(nullptr);
  HCIT_RegisterDeviceLost(nullptr);
}

UINT16 hcit_acl_pkt_size(void) { return g_acl_pkt_size.load()(); }
UINT16 hcit_ble_acl_pkt_size(void) { return g_ble_acl_pkt_size.load()(); }
BOOLEAN hcit_is_hci_over_ipc(void) { return g_is_hci_over_ipc.load()(); }
void hcit_uipc_send_buf(BT_HDR* p_buf) { g_uipc_send_buf.load()(p_buf); }

// L2CAP's link records belong to the BTU task, which frees them when a link goes down. The port
// threads that call in here are not tasks, so they hold the stack lock for the call: the BTU task
// cannot run meanwhile.
BT_HDR* hcit_link_chk_pkt_start(BT_HDR* p_buf) {
  GkiStackLock stack_lock;
  return g_chk_pkt_start.load()(p_buf);
}
BOOLEAN hcit_link_chk_pkt_end(void) {
  GkiStackLock stack_lock;
  return g_chk_pkt_end.load()();
}
BT_HDR* hcit_link_chk_whole_pkt(BT_HDR* p_buf) {
  // One hold spans both checks. Calling the two single checks in turn would release the lock
  // between them and let the BTU task change the link records halfway.
  GkiStackLock stack_lock;
  p_buf = g_chk_pkt_start.load()(p_buf);
  // The end check is skipped when the start check returns null. A buffer whose end check answers
  // FALSE is not freed here, because L2CAP then has it; the caller must not touch it after a null
  // result.
  if (p_buf == nullptr || !g_chk_pkt_end.load()()) return nullptr;
  return p_buf;
}

void hcit_disp_hci_cmd(BT_HDR* p_buf) { g_disp_cmd.load()(p_buf); }
void hcit_disp_hci_evt(BT_HDR* p_buf) { g_disp_evt.load()(p_buf); }
void hcit_disp_hci_acl(BT_HDR* p_buf, UINT8 is_rcvd) { g_disp_acl.load()(p_buf, is_rcvd); }
void hcit_disp_hci_sco(BT_HDR* p_buf, UINT8 is_rcvd) { g_disp_sco.load()(p_buf, is_rcvd); }
void hcit_process_quick_timer_evt(tGKI_TIMER_LIST* p_tlist) { g_quick_timers.load()(p_tlist); }
void hcit_device_lost(UINT32 error) { g_device_lost.load()(error); }
