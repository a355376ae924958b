#include "services/phone/hfp_call_state.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "os/clock.h"

namespace {

// A timer thread that, for now, only waits for its stop.
struct IdleTimer {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;

  uint32_t Run() {
    std::unique_lock<std::mutex> lock(mu);
    os::GetClock().Wait(lock, cv, [this] { return stopped; });
    return 0;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    stopped = true;
    cv.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    stopped = false;
  }
};

IdleTimer g_clcc_timer;
IdleTimer g_call_setup_timer;

}  // namespace

void btapp_hs_read_ind_names(UINT16, const char*) {}
void btapp_hs_read_ind_values(UINT16, const char*) {}
void btapp_hs_ind_change(UINT16, const char*) {}
void btapp_hs_clcc_line(UINT16, const char*) {}
void btapp_hs_process_ok_evt(UINT16, UINT16) {}
void btapp_hs_codec_select(UINT16, UINT16) {}
void btapp_hs_request_call_list(UINT16, BOOLEAN) {}
void btapp_hs_note_event(UINT8) {}
void HfpCallSetupTimerKick() {}
void HfpClipEventKick() {}

std::string btapp_hs_parse_clip(const char* text) {
  const char* open = std::strchr(text, '"');
  if (open != nullptr) {
    const char* close = std::strchr(open + 1, '"');
    if (close != nullptr) return std::string(open + 1, close);
    return std::string(open + 1);
  }
  const char* comma = std::strchr(text, ',');
  return comma != nullptr ? std::string(text, comma) : std::string(text);
}

uint32_t CLCC_timer_entry(void*) { return g_clcc_timer.Run(); }
void CLCC_timer_stop() { g_clcc_timer.Stop(); }
uint32_t call_setup_timer_entry(void*) { return g_call_setup_timer.Run(); }
void call_setup_timer_stop() { g_call_setup_timer.Stop(); }

void HfpCallStateReset() {
  g_clcc_timer.Reset();
  g_call_setup_timer.Reset();
}
