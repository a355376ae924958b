/*
 * Connects the serial ports to the transport and carries out a baud-rate change.
 * hci_serial_install must run before open_comm, which fails for a COM or external port that has no
 * opener. A speed change starts in HCIUTIL_UpdateBaudRate and ends in BaudRateComplete; the index
 * and callback travel between them in two globals, so there is room for one pending change at a
 * time.
 */
#include "stack/hci/hci_serial.h"

#include <atomic>

#include "base/trace.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/ext_port.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/uart_port.h"
#include "stack/hci/userial.h"

namespace {

bool OpenCom(const tHCIT_TRANSPORT_CFG& cfg, std::unique_ptr<HCIPort>* p_port) {
  auto port = std::make_unique<HCIPort_UART>();
  HCIPort_UART* uart = port.get();
  const bool opened = uart->Open(static_cast<UINT32>(cfg.port_number), cfg.line_speed, cfg.hw_flow_control);
  uart->current_speed_index = USERIAL_GetBaud(cfg.line_speed);
  *p_port = std::move(port);
  // The port is handed over even when Open failed, so that open_comm can close and delete it.
  return opened;
}

bool OpenExternal(const tHCIT_TRANSPORT_CFG& cfg, std::unique_ptr<HCIPort>* p_port) {
  auto port = std::make_unique<HCIPort_EXTERNAL>();
  port->set_packet_mode(cfg.usb);
  const bool opened = port->Open(cfg.port_text, cfg.dll_name, cfg.text);
  *p_port = std::move(port);
  return opened;
}

// The speed index of the pending baud-rate change and whom to tell.
std::atomic<UINT8> g_baud_index{0};
std::atomic<tHCIUTIL_UPDATEBAUDRATE_CBACK*> g_baud_cback{nullptr};

// Runs in the BTU task.
void BaudRateComplete(tBTM_VSC_CMPL* p) {
  // Taking the callback out of the slot means it runs at most once for each request.
  tHCIUTIL_UPDATEBAUDRATE_CBACK* p_cback = g_baud_cback.exchange(nullptr);
  // A missing or empty reply counts as a refusal; the length and pointer tests must precede the
  // read of the status byte.
  const bool ok = p != nullptr && p->param_len >= 1 && p->p_param_buf != nullptr && p->p_param_buf[0] == 0;
  if (ok) {
    tUSERIAL_IOCTL_DATA data{};
    data.baud = g_baud_index.load();
    if (hcit_trace_level >= BT_TRACE_LEVEL_DEBUG) {
      TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "hciutil_vs_baudrate_cback baudrate %d", data.baud);
    }
    USERIAL_Ioctl(USERIAL_HCI_PORT, USERIAL_OP_BAUD_WR, &data);
  }
  // Called after the port has been told to switch, so the callback may start traffic at once.
  if (p_cback != nullptr) p_cback(ok ? 0 : 1);
}

}  // namespace

void hci_serial_install(void) {
  HCIT_RegisterPortOpener(HCIT_PORT_COM, OpenCom);
  HCIT_RegisterPortOpener(HCIT_PORT_EXTERNAL, OpenExternal);
  btu_seams.com_set_ipc_line_speed = userial_com_set_ipc_line_speed;
}

BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 index, UINT16 /*unused*/, tHCIUTIL_UPDATEBAUDRATE_CBACK* p_cback) {
  const UINT32 bps = USERIAL_GetLineSpeed(index);
  if (bps == 0) return FALSE;
  // Both are stored before the command goes out, since the completion runs in the BTU task and may
  // read them before this function returns.
  g_baud_index = index;
  g_baud_cback = p_cback;
  // Two zero bytes, then the rate with its low byte first: 3000000 is 0x002DC6C0 and goes out as
  // C0 C6 2D 00.
  const UINT8 params[HCIUTIL_BAUD_PARAM_LEN] = {0, 0, static_cast<UINT8>(bps), static_cast<UINT8>(bps >> 8),
                                                static_cast<UINT8>(bps >> 16), static_cast<UINT8>(bps >> 24)};
  return BTM_VendorSpecificCommand(HCI_VSC_UPDATE_BAUD_RATE, HCIUTIL_BAUD_PARAM_LEN, params, BaudRateComplete) ==
         BTM_CMD_STARTED;
}
