// What the service host calls in the application layer and in the base-station services after
// the stack came up. The layers register their functions at start-up; the defaults do nothing.
#pragma once

#include "base/bt_types.h"

namespace host {

// Size of the configuration-location block: the folder in the first half, the file name in the
// second, each zero-terminated.
constexpr int kConfigPathBlockBytes = 1024;
constexpr int kConfigPathFieldBytes = 512;

struct AppSeam {
  // -1 for a null block, else 0.
  int (*btui_set_config_path)(const char* block) = nullptr;
  void (*btui_app_start)() = nullptr;
  void (*btapp_gattc_profile_init)() = nullptr;
  // Writes 12 upper-case hexadecimal digits and a terminating zero (13 bytes).
  void (*btui_bdaddr_to_str)(const BD_ADDR address, char* text) = nullptr;
  // The application's stack-up flag, set by the host after a successful start.
  void (*btui_set_stack_up)(UINT8 up) = nullptr;
  void (*BsBtInit)() = nullptr;
  void (*Bsv2BtInit)() = nullptr;
};

void RegisterAppSeam(const AppSeam& seam);
const AppSeam& App();

}  // namespace host
