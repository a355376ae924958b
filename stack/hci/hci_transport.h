// The HCI transport of the stack: opens the port that the transport text names, and runs the HCI
// services task ("HCI", task 1) through which every packet for the controller passes.
//
// Layers above hand packets to bte_hcisu_send; the task writes them to the port one at a time.
// Received events, ACL and SCO data reach mailbox 0 of the BTU task as 0x1000, 0x1100 and 0x1200
// buffers, posted by the port's own threads.
#pragma once

#include <memory>
#include <string>

#include "gki/gki.h"
#include "base/bt_types.h"
#include "stack/hci/hci_transport_text.h"

class HCIPort;

constexpr UINT8 HCISU_TASK = 1;
constexpr UINT8 HCISU_MBOX = 2;
constexpr UINT16 HCISU_MBOX_EVT = TASK_MBOX_2_EVT_MASK;
// Event that tells the HCI task that received bytes wait (serial transports).
constexpr UINT16 HCISU_RX_EVT = 0x0100;
// Sent to the BTU task when the HCI task has started.
constexpr UINT16 HCISU_STARTED_EVT = 0x0001;
// Message that starts the HCI task's quick-timer tick from another task.
constexpr UINT16 HCISU_QUICK_TIMER_START = 0x500A;
constexpr UINT8 HCISU_QUICK_TIMER = 2;

// The transport operations the HCI task drives; any entry may be absent.
struct tHCISU_IF {
  void (*init)(UINT8 dest_task, UINT8 notify_task, UINT16 rx_event);
  void (*open)(void* p_cfg);
  void (*unused)(void);
  // Takes ownership of the buffer.
  void (*send)(BT_HDR* p_buf);
  // Called on the receive event or a wait time-out; returns the next wait's time-out in ticks.
  UINT32 (*handle_event)(UINT16 events);
};

// The port set: packets go to the open port object.
extern const tHCISU_IF hcisu_port_if;
// Selects the operations (and their open configuration) the HCI task uses; start-up selects the
// port set.
void bte_hcisu_select(const tHCISU_IF* p_if, void* p_cfg);

// Opens the transport. Empty on success, else the error text.
std::string open_comm(const char* text);
// Closes and deletes the port objects. Not to be called while holding the stack lock.
void bte_hci_transport_close(void);
// The port set's send: controller 0 and 1 only.
void bte_hci_transport_send(BT_HDR* p_buf);
// Keeps the second configuration text of start-up.
void bte_hci_transport_set_second_text(const char* text);
// The open port, or null (for tests and diagnostics; valid until bte_hci_transport_close).
HCIPort* bte_hci_transport_port(void);
// The parsed transport text of the last open_comm.
tHCIT_TRANSPORT_CFG bte_hci_transport_cfg(void);

// COM and external-DLL ports register how they are created and opened. The opener creates the
// port in *p_port and returns whether it opened.
typedef bool (*tHCIT_PORT_OPENER)(const tHCIT_TRANSPORT_CFG& cfg, std::unique_ptr<HCIPort>* p_port);
void HCIT_RegisterPortOpener(tHCIT_PORT_TYPE type, tHCIT_PORT_OPENER opener);

// When the USB port is open, its vendor and product ids; otherwise both are left as they are.
void app_get_usb_vid_pid(UINT32* p_vid, UINT32* p_pid);

// The single entry for outgoing packets (event 0x2000 command, 0x2100 ACL, 0x2200 SCO; the low
// byte is the controller id: 0 BR/EDR, 1 LE). Takes the buffer.
void bte_hcisu_send(BT_HDR* p_buf, UINT16 event);
// Body of GKI task 1.
UINT32 bte_hcisu_task(UINT32 param);
void bte_hcisu_start_quick_timer(tGKI_TIMER_LIST_ENT* p_tle, UINT16 type, UINT32 ticks);
void bte_hcisu_stop_quick_timer(tGKI_TIMER_LIST_ENT* p_tle);

BOOLEAN BTSIM_GetConfig(UINT8 type, UINT8* p_out);

// Low-power hooks of the HCI services. This transport has no low-power mode: each returns at
// once; the wake-up of the controller always succeeds.
void bte_hcisu_lp_allow_bt_device_sleep(void);
void bte_hcisu_lp_app_sleeping(void);
void bte_hcisu_lp_h4ibss_evt(void);
void bte_hcisu_lp_wakeup_host(void);
void bte_hcisu_reset_slip(void);
void HCILP_AllowBTDeviceSleep(void);
void HCILP_Init(void);
void HCILP_IsTxDoneCplted(void);
void HCILP_WakeupHost(void);
BOOLEAN HCILP_WakeupBTDevice(void);

// Exports kept for programs built against the full product, for features this system does not
// have (controller PCM and patch set-ups, protocol decoders, a reset hand-shake, a power manager
// switch, connectionless HID, LE Secure Connections queries): each returns at once, and those with
// a result answer TRUE, so that a caller goes on as if the step had been done.
void ZIVA_PCM2Setup_Write(void);
void ZIVA_PRM_Reset_H5(void);
void ZIVA_SetARCMode(void);
void BTM_ContinueReset(void);
void DispAvct(void);
void DispAvdtMsg(void);
void DispBnep(void);
void DispHidFrame(void);
void DispL2CCmd(void);
void DispLMDiagEvent(void);
void DispMca(void);
void DispObxMsg(void);
void DispSdp(void);
void DispSdpFullList(void);
BOOLEAN BTM_IsPowerManagerOn(void);
BOOLEAN HID_UCDFindDevHdl(void);
BOOLEAN SMP_IsLeScSuppLocally(void);
