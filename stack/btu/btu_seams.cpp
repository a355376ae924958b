// Defaults of the BTU's calls into other layers: enough for the stack to start, bring the
// controller up and stop again before those layers exist.
#include "stack/btu/btu_seams.h"

#include <cstring>

#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/hci_transport.h"

// Fills the table through which the BTU calls other layers, and stands in for a device manager
// until one is installed. btu_seams_reset() first gives whole groups of entries a do-nothing
// function, then overwrites the entries that need real work. Among those, bring-up clears
// btu_default_dev and sends two commands; the Command Complete receivers fill the same struct, and
// the small query functions read it. A static object runs the reset once during static
// initialization.
tBTU_SEAMS btu_seams;
tBTU_DEFAULT_DEV btu_default_dev;

namespace {

constexpr UINT8 kDevStateWaitReset = 0;
constexpr UINT8 kDevStateUp = 1;

void default_void() {}
void default_evt(UINT8, const UINT8*, UINT16) {}
void default_cmpl(UINT16, const UINT8*, UINT16, void*, UINT8) {}
void default_status(UINT16, UINT8, const UINT8*, UINT16, UINT8) {}
// A buffer entry passes ownership to its receiver, so even a default that ignores the data has to
// free it, or the buffer leaks.
void default_free(BT_HDR* p_buf) { GKI_freebuf(p_buf); }
BOOLEAN default_l2c_link_disc(UINT8, const UINT8*, UINT16) { return FALSE; }

// Device bring-up without a device manager: reset the controller, then read its address.
void default_btm_core_init() {
  // Clearing the whole struct also drops device_up and the old address, so after a repeated reset
  // the device counts as down until the new reset completes.
  btu_default_dev = {};
  btu_default_dev.state = kDevStateWaitReset;
  btsnd_hcic_reset(LOCAL_BR_EDR_CONTROLLER_ID);
  btsnd_hcic_read_bd_addr();
}

void default_reset_complete(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  btu_default_dev.state = kDevStateUp;
  btu_default_dev.device_up = TRUE;
  btu_default_dev.last_status = 0;
}

void default_reset_sequence(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  // Read_BD_ADDR: status, then the address least significant byte first.
  if (opcode != HCI_READ_BD_ADDR || len < 1 + BD_ADDR_LEN || p[0] != 0) return;
  // Byte 0 is the status, so the address sits in p[1] to p[6] and is turned round here: 00 06 05
  // 04 03 02 01 gives 01 02 03 04 05 06.
  for (int i = 0; i < BD_ADDR_LEN; ++i) btu_default_dev.local_addr[i] = p[BD_ADDR_LEN - i];
}

UINT8 default_dev_state() { return btu_default_dev.state; }
void default_report_status(UINT8 status) { btu_default_dev.last_status = status; }
BOOLEAN default_is_up() { return btu_default_dev.device_up; }
void default_local_addr(BD_ADDR bd_addr) { bdaddr_copy(bd_addr, btu_default_dev.local_addr); }
void default_device_reset() { default_btm_core_init(); }
void default_paging(BT_HDR* p_buf, const BD_ADDR) { btu_hcif_send_cmd(LOCAL_BR_EDR_CONTROLLER_ID, p_buf); }
void default_set_disconnecting(BOOLEAN) {}
void default_disc_sent(UINT16) {}
void default_uipc_send(UINT16, UINT16, const UINT8*) {}
void default_line_speed(BOOLEAN) {}
void default_obex(UINT16, void*) {}
void default_decoder_options(UINT32) {}

}  // namespace

void btu_seams_reset(void) {
  tBTU_SEAMS& s = btu_seams;
#define BTU_DEFAULT_VOID(name) s.name = default_void;
#define BTU_DEFAULT_EVT(name) s.name = default_evt;
#define BTU_DEFAULT_CMPL(name) s.name = default_cmpl;
#define BTU_DEFAULT_STATUS(name) s.name = default_status;
  // These expansions must come before the single assignments below: btm_core_init,
  // btm_reset_complete and dev_reset_sequence are in the lists too, and a later expansion would
  // put the do-nothing function back.
  BTU_INIT_SEAMS(BTU_DEFAULT_VOID)
  BTU_EVT_SEAMS(BTU_DEFAULT_EVT)
  BTU_CMPL_SEAMS(BTU_DEFAULT_CMPL)
  BTU_STATUS_SEAMS(BTU_DEFAULT_STATUS)
#undef BTU_DEFAULT_VOID
#undef BTU_DEFAULT_EVT
#undef BTU_DEFAULT_CMPL
#undef BTU_DEFAULT_STATUS
  s.btm_core_init = default_btm_core_init;
  s.btm_reset_complete = default_reset_complete;
  s.dev_reset_sequence = default_reset_sequence;
  s.l2c_link_disc = default_l2c_link_disc;
  s.hci_send = bte_hcisu_send;
  s.uipc_send_buf = default_free;
  s.com_set_ipc_line_speed = default_line_speed;
  s.uipc_send = default_uipc_send;
  s.acl_paging = default_paging;
  s.acl_reset_paging = default_void;
  s.acl_set_disconnecting = default_set_disconnecting;
  s.l2c_disc_sent = default_disc_sent;
  s.btm_dev_state = default_dev_state;
  s.btm_report_dev_status = default_report_status;
  s.BTM_IsDeviceUp = default_is_up;
  s.BTM_GetLocalDeviceAddr = default_local_addr;
  s.BTM_DeviceReset = default_device_reset;
  s.l2c_rcv_acl_data = default_free;
  s.sco_rcv_data = default_free;
  s.l2c_link_segments_xmitted = default_free;
  s.btm_ipc_dispatch_evt = default_free;
  s.bta_sys_event = default_free;
  s.obex_msg = default_obex;
  // A type without an owner has its expiries dropped, so layers must register again after a reset.
  for (tBTU_TIMER_OWNER*& owner : s.timer_owner) owner = nullptr;
  s.gap_free = default_void;
  s.gatt_free = default_void;
  s.l2c_free = default_void;
  s.app_create_tasks = nullptr;
  s.set_decoder_options = default_decoder_options;
}

namespace {
// The defaults are in place before any start-up code runs.
struct SeamsInit {
  SeamsInit() { btu_seams_reset(); }
} seams_init;
}  // namespace
