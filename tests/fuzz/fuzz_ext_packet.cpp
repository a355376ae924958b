// The external-DLL port in packet mode against a DLL whose reads return whatever the input says:
// any count (more than the room it was given too) and any status. Every packet handed up must fit
// its buffer, and once the port is closed no GKI buffer may be left taken.
//
// Input: records of {count u16, status i8, data...}: the read copies up to `count` of the following
// bytes into its buffer (never beyond the room it was given) and reports `count` as read.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gki/gki.h"
#include "os/clock.h"
#include "os/dynlib.h"
#include "os/sync.h"
#include "stack/hci/ext_port.h"

namespace {

// The port's pauses cost nothing here.
class NoWaitClock : public os::RealClock {
 public:
  void SleepMs(uint32_t) override {}
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t,
               const std::function<bool()>& done) override {
    return done();
  }
};

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::atomic<size_t> g_at{0};
int g_conn = 0;

INT32 HCIT_EXT_CALL Open(const char*, const char*, void** p_conn) {
  *p_conn = &g_conn;
  return 0;
}
// Only the port's one reader thread calls it.
INT32 HCIT_EXT_CALL Read(void*, UINT8* p_buf, UINT32 capacity, UINT32* p_count) {
  size_t at = g_at.load();
  if (at + 3 > g_size) {
    g_at = g_size;
    *p_count = 0;
    return HCIT_EXT_NO_PACKET;
  }
  const UINT32 count = g_data[at] | (g_data[at + 1] << 8);
  const INT32 status = static_cast<int8_t>(g_data[at + 2]);
  at += 3;
  const size_t copy = std::min({static_cast<size_t>(count), static_cast<size_t>(capacity), g_size - at});
  std::memcpy(p_buf, g_data + at, copy);
  g_at = at + copy;
  *p_count = count;
  return status;
}
INT32 HCIT_EXT_CALL Write(void*, const UINT8*, UINT32) { return 0; }
INT32 HCIT_EXT_CALL Close(void*) { return 0; }

class FuzzExternal : public HCIPort_EXTERNAL {
 public:
  void SendToStack(BT_HDR* p_buf) override {
    if (BT_HDR_SIZE + p_buf->offset + p_buf->len > GKI_get_buf_size(p_buf)) std::abort();
    GKI_freebuf(p_buf);
  }
};

bool Init() {
  static NoWaitClock clock;
  os::SetClock(&clock);
  hcit_trace_level = 0;
  GKI_init();
  GKI_unlock();
  os::RegisterInProcessLibrary("FUZZEXT.DLL", [](const std::string& name) -> void* {
    if (name == HCIT_EXT_OPEN_NAME) return reinterpret_cast<void*>(&Open);
    if (name == HCIT_EXT_READ_NAME) return reinterpret_cast<void*>(&Read);
    if (name == HCIT_EXT_WRITE_NAME) return reinterpret_cast<void*>(&Write);
    if (name == HCIT_EXT_CLOSE_NAME) return reinterpret_cast<void*>(&Close);
    return nullptr;
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = Init();
  (void)initialised;
  g_data = data;
  g_size = size;
  g_at = 0;
  {
    FuzzExternal port;
    port.set_packet_mode(true);
    if (!port.Open("USB0", "FUZZEXT.DLL", "PORT=EXTPORT_USB0 EXTPORTDLL=FUZZEXT.DLL")) std::abort();
    while (g_at.load() < g_size) std::this_thread::yield();
    if (!port.Close()) std::abort();
  }
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    if (GKI_poolinuse(pool) != 0) std::abort();
  }
  return 0;
}
