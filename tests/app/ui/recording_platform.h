// A platform display interface for tests: each display gets the handle the test chose (or the next
// of a counter), the current display and item are the test's, and every operation is logged.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/btui_menu.h"

namespace uitest {

class RecordingPlatform {
 public:
  RecordingPlatform() {
    Reset();
    btui_platform.display_menu = [](const tBTUI_MENU_ITEM* p_items, UINT8 count, const char* p_title) -> UINT32 {
      std::string s = std::string("menu ") + (p_title != nullptr ? p_title : "");
      for (int i = 0; i < count; ++i) s += std::string(" [") + (p_items[i].p_text != nullptr ? p_items[i].p_text : "") + "]";
      Log(s);
      last_items.assign(p_items, p_items + count);
      return Handle();
    };
    btui_platform.display_msg_box = [](const char* p_text) -> UINT32 {
      Log(std::string("msgbox ") + p_text);
      return Handle();
    };
    btui_platform.display_edit_box = [](UINT8 mode, const char* p_prompt) -> UINT32 {
      Log("editbox " + std::to_string(mode) + " " + p_prompt);
      return Handle();
    };
    btui_platform.current_display = []() -> UINT32 { return current_display; };
    btui_platform.current_item = []() -> const void* { return current_item; };
    btui_platform.show_text = [](const char* p_text, UINT32 ms) -> BOOLEAN {
      Log("text " + std::string(p_text) + (ms != 3000 ? " " + std::to_string(ms) : ""));
      return TRUE;
    };
    btui_platform.close = [](UINT32 handle) -> BOOLEAN {
      Log("close " + std::to_string(handle));
      return TRUE;
    };
    btui_platform.script_report = [](UINT8 channel, UINT16 len, const UINT8* p_rec) -> BOOLEAN {
      std::string s = "report " + std::to_string(channel) + " " + std::to_string(len);
      INT32 v[5];
      std::memcpy(v, p_rec, sizeof(v));
      for (INT32 x : v) s += " " + std::to_string(x);
      Log(s);
      return TRUE;
    };
    btui_platform.register_ui_cbacks = [](tBTUI_KEY_DISPATCH* a, tBTUI_EDIT_DISPATCH* b, tBTUI_REFRESH* c,
                                          tBTUI_KEY_DISPATCH* d) {
      registered = {reinterpret_cast<void*>(a), reinterpret_cast<void*>(b), reinterpret_cast<void*>(c),
                    reinterpret_cast<void*>(d)};
    };
  }
  ~RecordingPlatform() {
    btui_platform_reset();
    Reset();
  }

  static void Log(std::string s) { log().push_back(std::move(s)); }
  static std::vector<std::string> Take() { return std::exchange(log(), {}); }

  // Shows under `handle`.
  static UINT32 Menu(UINT32 handle, tBTUI_DISP_CBACK_FN* p_cback) {
    next_handle = handle;
    return btui_show_menu(btui_menu_items, 0, p_cback, "T");
  }
  static UINT32 MsgBox(UINT32 handle, tBTUI_DISP_CBACK_FN* p_cback) {
    next_handle = handle;
    return btui_show_msg_box("m", p_cback);
  }
  static UINT32 EditBox(UINT32 handle, tBTUI_DISP_CBACK_FN* p_cback) {
    next_handle = handle;
    return btui_show_edit_box(1, p_cback, "e");
  }

  // 0: the next display takes the counter's next handle.
  static inline UINT32 next_handle = 0;
  static inline UINT32 counter = 100;
  static inline UINT32 current_display = 0;
  static inline const void* current_item = nullptr;
  static inline std::vector<void*> registered;
  // The rows of the last menu shown.
  static inline std::vector<tBTUI_MENU_ITEM> last_items;

 private:
  static std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
  }
  static UINT32 Handle() {
    const UINT32 h = next_handle != 0 ? next_handle : ++counter;
    next_handle = 0;
    return h;
  }
  static void Reset() {
    log().clear();
    next_handle = 0;
    counter = 100;
    current_display = 0;
    current_item = nullptr;
    registered.clear();
    last_items.clear();
    btui_disp_tables = {};  // every case starts with nothing on the screen
  }
};

// The calls a test's fakes of the layers below the UI record, in order; the test takes them.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
inline void Call(const std::string& s) { Calls().push_back(s); }
inline std::vector<std::string> TakeCalls() { return std::exchange(Calls(), {}); }

}  // namespace uitest
