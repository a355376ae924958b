/*
 * Replaces what surrounds the hands-free service in a test, so that its behaviour can be compared
 * as plain text lines. SetUpService puts a table of fake stack functions, a fake pipe sink and a
 * log observer in place over reset service state. From then on, calls that leave the service are
 * turned into lines in shared lists, which a test drains, peeks at or waits on, from another
 * thread if need be. Two globals steer the answers the fakes give, and TearDownService takes the
 * fakes out again.
 */
#include "tests/services/phone/hfp_fakes.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/btui_cfg.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/phone_seam.h"

namespace hfp_test {

Lines stack_calls;
Lines pipe_calls;
Lines log_lines;
int open_answer_status = -1;
BOOLEAN acl_up = FALSE;

void Lines::Add(const std::string& line) {
  std::lock_guard<os::Mutex> lock(mu_);
  lines_.push_back(line);
  cv_.notify_all();
}

// Swapping leaves the list empty, so a later AwaitCount counts from zero again; Peek copies and
// leaves the count as it was.
std::vector<std::string> Lines::Take() {
  std::lock_guard<os::Mutex> lock(mu_);
  std::vector<std::string> out;
  out.swap(lines_);
  return out;
}

std::vector<std::string> Lines::Peek() {
  std::lock_guard<os::Mutex> lock(mu_);
  return lines_;
}

bool Lines::AwaitCount(size_t n) {
  std::unique_lock<os::Mutex> lock(mu_);
  // The predicate is tested before the first sleep, so lines added earlier satisfy the wait at
  // once. False means the time ran out.
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
}

bool Lines::AwaitContains(const std::string& part) {
  std::unique_lock<os::Mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
    for (const std::string& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

bool Lines::Contains(const std::string& part) {
  std::lock_guard<os::Mutex> lock(mu_);
  for (const std::string& l : lines_) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Addr(const BD_ADDR a) {
  // Six two-digit bytes and five colons make 17 characters, plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

namespace {

void Enable(tBTA_HS_CBACK*) { stack_calls.Add("Enable"); }
void Disable() { stack_calls.Add("Disable"); }
void Register(UINT32 services, UINT8, UINT16 features, const UINT8[3], const char* const[2], UINT8 app_id) {
  char line[96];
  std::snprintf(line, sizeof line, "Register services=0x%08x features=%u app=%u", services, features, app_id);
  stack_calls.Add(line);
}
void Deregister(UINT16 h) { stack_calls.Add("Deregister " + std::to_string(h)); }
void Open(UINT16, const BD_ADDR a, UINT8, UINT32 services) {
  char line[64];
  std::snprintf(line, sizeof line, "Open %s services=0x%08x", Addr(a).c_str(), services);
  stack_calls.Add(line);
  if (open_answer_status < 0) return;
  tBTA_HS d = {};
  d.open.hdr.handle = 1;
  std::memcpy(d.open.bd_addr, a, BD_ADDR_LEN);
  d.open.service = BTA_HFP_HS_SERVICE_ID;
  d.open.status = static_cast<UINT8>(open_answer_status);
  // The event is delivered inside the Open call, so the service's handler has run before Open
  // returns to its caller.
  btapp_hs_cback(BTA_HS_OPEN_EVT, &d);
}
void Close(UINT16 h) { stack_calls.Add("Close " + std::to_string(h)); }
void AudioOpen(UINT16 h) { stack_calls.Add("AudioOpen " + std::to_string(h)); }
void AudioClose(UINT16 h) { stack_calls.Add("AudioClose " + std::to_string(h)); }
void AudioOpenResp(UINT16 h, BOOLEAN accept) {
  stack_calls.Add("AudioOpenResp " + std::to_string(h) + " " + std::to_string(accept));
}
void Command(UINT16 h, UINT8 code, const void* p) {
  std::string line = "Command " + std::to_string(h) + " " + std::to_string(code);
  if (p != nullptr) {
    // The code decides how the untyped data is read: NUL-terminated text for these two, a 16-bit
    // number for the rest. Code 7 with the value 2 on handle 1 gives "Command 1 7 2"; null data
    // adds nothing.
    if (code == BTA_HS_D_CMD || code == BTA_HS_BAC_CMD) {
      line += " " + std::string(static_cast<const char*>(p));
    } else {
      UINT16 v;
      std::memcpy(&v, p, sizeof v);
      line += " " + std::to_string(v);
    }
  }
  stack_calls.Add(line);
}
BOOLEAN SecDelete(const BD_ADDR a) {
  stack_calls.Add("SecDelete " + Addr(a));
  return TRUE;
}
UINT8 DmRemove(const BD_ADDR a) {
  stack_calls.Add("DmRemove " + Addr(a));
  return 0;
}
BOOLEAN AclUp(const BD_ADDR) { return acl_up; }
void PostMmi(UINT16 event, const void*, UINT16) {
  char line[16];
  std::snprintf(line, sizeof line, "Mmi 0x%04x", event);
  stack_calls.Add(line);
}
void StoreHsSettings() {}
// No device is ever found, not even one just passed to StoreDevice.
tBTUI_REM_DEVICE* FindDevice(const BD_ADDR) { return nullptr; }
BOOLEAN StoreDevice(const tBTUI_REM_DEVICE* p) {
  char line[64];
  std::snprintf(line, sizeof line, "StoreDevice %s services=0x%08x", Addr(p->bd_addr).c_str(), p->services);
  stack_calls.Add(line);
  return TRUE;
}
void LoadDevice(const tBTUI_REM_DEVICE*) {}

// Releases are only recorded; the pipe state variables stay as they are.
class FakeIo : public HfpPipeIo {
 public:
  void Send(const std::string& m) override { pipe_calls.Add("send " + m); }
  void ReleaseSender() override { pipe_calls.Add("release sender"); }
  void Report(const std::string& m) override { pipe_calls.Add("report " + m); }
  void ReleaseReport() override { pipe_calls.Add("release report"); }
};
FakeIo g_io;

void KeepLog(const char* line) { log_lines.Add(line); }

}  // namespace

void SetUpService(os::VirtualClock& clock) {
  os::SetClock(&clock);
  btui_cfg_set_defaults();
  HfpResetState();
  // Filled by position, so the order must follow the struct's members. Close, AudioOpen and
  // AudioClose share a signature, and swapping them would still compile.
  btapp_hs_stack = {Enable,   Disable,   Register, Deregister, Open,         Close,           AudioOpen,
                    AudioClose, AudioOpenResp, Command, SecDelete, DmRemove, AclUp, PostMmi,
                    StoreHsSettings, FindDevice, StoreDevice, LoadDevice};
  phone_seam_reset();
  HfpSetPipeIo(&g_io);
  HfpSetLogObserver(KeepLog);
  open_answer_status = -1;
  acl_up = FALSE;
  {
    // The states are set by hand under the service's lock, as no pipe thread runs here to set
    // them.
    HfpLock lock(hfp_mutex());
    sender_pipe_state = HFP_PIPE_CONNECTED;
    report_pipe_state = HFP_PIPE_CONNECTED;
  }
  // Done last, to drop lines left by an earlier test or by the setup itself.
  stack_calls.Take();
  pipe_calls.Take();
  log_lines.Take();
}

void TearDownService() {
  // Timers stop first, while the log, pipe sink, stack table and clock are still installed.
  HfpStopTimers();
  HfpSetLogObserver(nullptr);
  HfpSetPipeIo(nullptr);
  btapp_hs_stack_reset();
  os::SetClock(nullptr);
}

}  // namespace hfp_test
