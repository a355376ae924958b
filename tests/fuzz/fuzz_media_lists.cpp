// Test-file names come from a folder anyone can write: every name, however long or odd, must list
// and add within the fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_file.h"
#include "app/profiles/btapp_rc.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

bool Terminated(const char (&field)[BTUI_AV_NAME_FIELD]) {
  return std::memchr(field, '\0', sizeof field) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    btui_cfg_set_defaults();
    const std::string root = os::TempFolder() + "corvane-fuzz-media-" + std::to_string(os::ProcessId());
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    os::MakeDirectory(root);
    os::MakeDirectory(root + os::PathSeparator() + "test_files");
    btui_av_calls.send_notification = [](UINT8) {};
    ready = true;
  }
  std::memset(&btui_av_list, 0, sizeof btui_av_list);
  btapp_rc_cb.play_count = 0;
  // The first byte picks video on or off; each line after it is a file name.
  btui_cfg.av_vdp_supported = size > 0 && (data[0] & 1);
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = size > 0 ? 1 : 0;
  UINT8 count = 0;
  int line = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    btui_av_get_file_fmt(name.c_str(), &count);
    if (line++ % 3 == 0) btui_av_add_now_play_item(-1, name.c_str(), name.c_str());
    start = end + 1;
  }
  if (btui_av_list.file_count > BTUI_AV_MAX_FILES || count > BTUI_AV_MAX_FILES) __builtin_trap();
  if (btapp_rc_cb.play_count > btui_av_max_play()) __builtin_trap();
  for (const auto& f : btui_av_list.files)
    if (!Terminated(f.name)) __builtin_trap();
  for (const auto& p : btui_av_list.play)
    if (!Terminated(p.name) || !Terminated(p.md_name)) __builtin_trap();
  return 0;
}
