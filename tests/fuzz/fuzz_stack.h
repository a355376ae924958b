// The stack as the fuzz targets start it: the layers reset and installed on a device that is up,
// with HCI commands going to the target's own hook (the command window open wide, so nothing
// waits for a controller that is not there).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

inline void FuzzStackUp(void (*hci_send)(BT_HDR* p_buf, UINT16 event), UINT32 leave_out) {
  BTE_Init();
  corvane_reset_layers();
  btm_acl_init();
  btu_default_dev = {};
  btu_default_dev.device_up = TRUE;
  btu_default_dev.state = 1;
  btu_seams.hci_send = hci_send;
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  corvane_install_layers(leave_out);
}

// Runs each input in a GKI task, as the stack's own task runs it: what BTA posts (bta_sys_init
// notes the task it runs in) lands in that task's mailbox, where the input drains it. A thread that
// is not a task has no mailbox to read.
class FuzzInTask {
 public:
  using Body = void (*)(const uint8_t* data, size_t size);

  // From LLVMFuzzerInitialize, after GKI_init.
  static void Start(Body body) {
    body_ = body;
    GKI_create_task(Loop, kTask, "FUZZ", nullptr, 0);
    // The task's thread is joined before the process ends.
    std::atexit([] { GKI_shutdown(); });
  }
  // From LLVMFuzzerTestOneInput: the input runs in the task; returns when it has.
  static void Run(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    done_ = false;
    GKI_send_event(kTask, kRunEvt);
    while (!done_) std::this_thread::yield();
  }

 private:
  static constexpr UINT8 kTask = 6;
  static constexpr UINT16 kRunEvt = EVENT_MASK(8);  // the first event bit of an application

  static UINT32 Loop(UINT32) {
    for (;;) {
      if (GKI_wait(kRunEvt, 0) & kRunEvt) {
        body_(data_, size_);
        done_ = true;
      }
    }
  }

  static inline Body body_ = nullptr;
  static inline const uint8_t* data_ = nullptr;
  static inline size_t size_ = 0;
  static inline std::atomic<bool> done_{false};
};
