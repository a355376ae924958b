#include "stack/hci/hci_transport.h"

#include <cstdio>
#include <mutex>

#include "base/trace.h"
#include "os/sync.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/usb_port.h"

namespace {

// What the transport text chose and the port objects made from it. One for the process.
class CStackRuntimeInfo {
 public:
  virtual ~CStackRuntimeInfo() = default;

  tHCIT_TRANSPORT_CFG cfg;
  HCIPort* current_port = nullptr;
  std::unique_ptr<HCIPort> ext_port;
  std::unique_ptr<HCIPort> com_port;
  std::unique_ptr<HCIPort_USB> usb_port;
  std::string second_text;
  tHCIT_PORT_OPENER com_opener = nullptr;
  tHCIT_PORT_OPENER ext_opener = nullptr;
};

CStackRuntimeInfo g_runtime;
// Held while a port is used or replaced: the HCI task sends through the port, start-up and
// shut-down create and delete it. Lock order: this lock, then the stack lock.
os::Mutex g_port_mu;

void ClosePorts(bool with_external) {
  if (g_runtime.usb_port) {
    g_runtime.usb_port->Close();
    g_runtime.usb_port.reset();
  }
  if (g_runtime.com_port) {
    g_runtime.com_port->Close();
    g_runtime.com_port.reset();
  }
  if (with_external && g_runtime.ext_port) {
    g_runtime.ext_port->Close();
    g_runtime.ext_port.reset();
  }
  g_runtime.current_port = nullptr;
}

}  // namespace

std::string open_comm(const char* text) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  // A port still open from an earlier start goes first.
  ClosePorts(true);

  if (!HCIT_ParseTransportText(text, &g_runtime.cfg)) {
    return "Failed to parse communication parameters " + g_runtime.cfg.text;
  }
  const tHCIT_TRANSPORT_CFG& cfg = g_runtime.cfg;
  bool opened = false;
  switch (cfg.port_type) {
    case HCIT_PORT_EXTERNAL:
      opened = g_runtime.ext_opener != nullptr && g_runtime.ext_opener(cfg, &g_runtime.ext_port);
      g_runtime.current_port = g_runtime.ext_port.get();
      break;
    case HCIT_PORT_USB:
      g_runtime.usb_port = std::make_unique<HCIPort_USB>();
      opened = g_runtime.usb_port->Open(0, cfg.port_number, 0);
      g_runtime.current_port = g_runtime.usb_port.get();
      break;
    default:
      opened = g_runtime.com_opener != nullptr && g_runtime.com_opener(cfg, &g_runtime.com_port);
      g_runtime.current_port = g_runtime.com_port.get();
      break;
  }
  if (!opened) {
    ClosePorts(true);
    char error[512];
    std::snprintf(error, sizeof error, "open_comm: %s    success: %d", text ? text : "", 0);
    return error;
  }
  return std::string();
}

void bte_hci_transport_close(void) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  ClosePorts(true);
}

void bte_hci_transport_send(BT_HDR* p_buf) {
  const UINT16 ctrl_id = p_buf->event & HCIT_EVT_CTRL_ID_MASK;
  if (ctrl_id > HCIT_CTRL_ID_LE) {
    GKI_freebuf(p_buf);
    return;
  }
  // Shut-down may hold the port lock while it joins the port's readers, which take the stack lock
  // for reassembly: so the port lock is never waited for with the stack lock held.
  std::unique_lock<os::Mutex> lock(g_port_mu, std::defer_lock);
  {
    GkiStackUnlocked unlocked;
    lock.lock();
  }
  HCIPort* port = nullptr;
  switch (g_runtime.cfg.port_type) {
    case HCIT_PORT_COM: port = g_runtime.com_port.get(); break;
    case HCIT_PORT_USB: port = g_runtime.usb_port.get(); break;
    case HCIT_PORT_EXTERNAL: port = g_runtime.ext_port.get(); break;
    default: break;
  }
  if (port != nullptr) {
    port->Send(p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}

void bte_hci_transport_set_second_text(const char* text) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  g_runtime.second_text = text ? text : "";
}

HCIPort* bte_hci_transport_port(void) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  return g_runtime.current_port;
}

tHCIT_TRANSPORT_CFG bte_hci_transport_cfg(void) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  return g_runtime.cfg;
}

void HCIT_RegisterPortOpener(tHCIT_PORT_TYPE type, tHCIT_PORT_OPENER opener) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  if (type == HCIT_PORT_COM) g_runtime.com_opener = opener;
  if (type == HCIT_PORT_EXTERNAL) g_runtime.ext_opener = opener;
}

void app_get_usb_vid_pid(UINT32* p_vid, UINT32* p_pid) {
  std::lock_guard<os::Mutex> lock(g_port_mu);
  if (g_runtime.usb_port == nullptr || g_runtime.current_port != g_runtime.usb_port.get()) return;
  if (p_vid) *p_vid = g_runtime.usb_port->vendor_id();
  if (p_pid) *p_pid = g_runtime.usb_port->product_id();
}
