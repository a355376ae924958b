// The service host's calls into device control (the start-up check and the address options).
// They run on the service's main thread, so each takes the GKI stack lock around the stack call.
#include "stack/btm/btm_devctl_host.h"

#include <condition_variable>
#include <mutex>

#include "gki/gki.h"
#include "host/stack_seam.h"
#include "os/clock.h"
#include "stack/btm/btm_api.h"

namespace {

// The controller's answer, or the command time-out's faked one (8 s on the 1-second list), always
// arrives within this.
constexpr UINT32 kSetAddrWaitMs = 10000;

std::mutex g_addr_mu;
std::condition_variable g_addr_cv;
bool g_addr_done = false;
UINT8 g_addr_status = 0xFF;

// BTU task.
void AddrConfirmed(void* p_data) {
  const auto* p = static_cast<const tBTM_VSC_CMPL*>(p_data);
  std::lock_guard<std::mutex> lock(g_addr_mu);
  g_addr_status = (p != nullptr && p->param_len >= 1 && p->p_param_buf != nullptr) ? p->p_param_buf[0] : 0xFF;
  g_addr_done = true;
  g_addr_cv.notify_all();
}

BOOLEAN IsDeviceUp() {
  GkiStackLock lock;
  return BTM_IsDeviceUp();
}

UINT8 ReadLocalDeviceName(char** p_name) {
  GkiStackLock lock;
  return BTM_ReadLocalDeviceName(p_name);
}

void GetLocalDeviceAddr(BD_ADDR bd_addr) {
  GkiStackLock lock;
  BTM_GetLocalDeviceAddr(bd_addr);
}

UINT8 SetLocalDeviceAddr(BD_ADDR bd_addr, host::tBTM_CMPL_CB p_cb) {
  if (p_cb != nullptr) {
    GkiStackLock lock;
    return BTM_SetLocalDeviceAddr(bd_addr, p_cb);
  }
  return btm_set_local_addr_and_wait(bd_addr);
}

}  // namespace

UINT8 btm_set_local_addr_and_wait(BD_ADDR bd_addr) {
  {
    std::lock_guard<std::mutex> lock(g_addr_mu);
    g_addr_done = false;
    g_addr_status = 0xFF;
  }
  UINT8 result;
  {
    GkiStackLock lock;
    result = BTM_SetLocalDeviceAddr(bd_addr, AddrConfirmed);
  }
  if (result != BTM_CMD_STARTED) return result;
  std::unique_lock<std::mutex> lock(g_addr_mu);
  if (!os::GetClock().WaitFor(lock, g_addr_cv, kSetAddrWaitMs, [] { return g_addr_done; }))
    return BTM_DEVICE_TIMEOUT;
  return g_addr_status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING;
}

void btm_devctl_register_host(void) {
  host::StackSeam seam;
  seam.BTM_IsDeviceUp = IsDeviceUp;
  seam.BTM_ReadLocalDeviceName = ReadLocalDeviceName;
  seam.BTM_GetLocalDeviceAddr = GetLocalDeviceAddr;
  seam.BTM_SetLocalDeviceAddr = SetLocalDeviceAddr;
  host::RegisterStackSeam(seam);
}
