// Device control called from outside the stack's tasks (the service's main thread): each call takes
// the GKI stack lock around the stack call.
#include "stack/btm/btm_devctl_host.h"

#include <condition_variable>
#include <mutex>

#include "gki/gki.h"
#include "os/clock.h"
#include "os/sync.h"
#include "stack/btm/btm_api.h"

namespace {

// The controller's answer, or the command time-out's faked one (8 s on the 1-second list), always
// arrives within this.
constexpr UINT32 kSetAddrWaitMs = 10000;

os::Mutex g_addr_mu;
os::CondVar g_addr_cv;
bool g_addr_done = false;
UINT8 g_addr_status = 0xFF;

// BTU task.
void AddrConfirmed(void* p_data) {
  const auto* p = static_cast<const tBTM_VSC_CMPL*>(p_data);
  std::lock_guard<os::Mutex> lock(g_addr_mu);
  g_addr_status = (p != nullptr && p->param_len >= 1 && p->p_param_buf != nullptr) ? p->p_param_buf[0] : 0xFF;
  g_addr_done = true;
  g_addr_cv.notify_all();
}

}  // namespace

BOOLEAN btm_devctl_host_is_device_up(void) {
  GkiStackLock lock;
  return BTM_IsDeviceUp();
}

UINT8 btm_devctl_host_read_local_name(char** p_name) {
  GkiStackLock lock;
  return BTM_ReadLocalDeviceName(p_name);
}

void btm_devctl_host_get_local_addr(BD_ADDR bd_addr) {
  GkiStackLock lock;
  BTM_GetLocalDeviceAddr(bd_addr);
}

UINT8 btm_devctl_host_set_local_addr(BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb) {
  if (p_cb != nullptr) {
    GkiStackLock lock;
    return BTM_SetLocalDeviceAddr(bd_addr, p_cb);
  }
  return btm_set_local_addr_and_wait(bd_addr);
}

UINT8 btm_set_local_addr_and_wait(BD_ADDR bd_addr) {
  {
    std::lock_guard<os::Mutex> lock(g_addr_mu);
    g_addr_done = false;
    g_addr_status = 0xFF;
  }
  UINT8 result;
  {
    GkiStackLock lock;
    result = BTM_SetLocalDeviceAddr(bd_addr, AddrConfirmed);
  }
  if (result != BTM_CMD_STARTED) return result;
  std::unique_lock<os::Mutex> lock(g_addr_mu);
  if (!os::GetClock().WaitFor(lock, g_addr_cv, kSetAddrWaitMs, [] { return g_addr_done; }))
    return BTM_DEVICE_TIMEOUT;
  return g_addr_status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING;
}
