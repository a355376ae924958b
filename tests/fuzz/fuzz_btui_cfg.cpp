// btui_cfg.txt and the AV metadata files are edited by hand; any content must read safely.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/btui_cfg.h"
#include "host/btui_cfg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  static tBTUI_CFG cfg;
  std::memset(&cfg, 0, sizeof cfg);
  btui_cfg_read_content(text, size, &cfg);
  if (cfg.num_inq_devices > BTUI_MAX_INQUIRY_DEVICES) __builtin_trap();
  if (cfg.av_num_audio > 6) __builtin_trap();
  // Every text field stays terminated inside its capacity.
  if (std::memchr(cfg.spp_service_name, '\0', sizeof cfg.spp_service_name) == nullptr) __builtin_trap();
  if (std::memchr(cfg.dg_client_service_id, '\0', sizeof cfg.dg_client_service_id) == nullptr) {
    __builtin_trap();
  }
  if (std::memchr(cfg.patch_ram_file, '\0', sizeof cfg.patch_ram_file) == nullptr) __builtin_trap();

  // The metadata readers: a tight text buffer must never be overrun.
  const BtuiCfgScanner scan(text, size);
  char small[4];
  std::memset(small, 0, sizeof small);
  if (scan.ReadText("MEDIA_TITLE", small, sizeof small) && std::strlen(small) > 3) __builtin_trap();
  int32_t number = 0;
  scan.ReadNumber("MEDIA_TRACK_NUM", &number);
  scan.ReadFlag("PAS_");
  return 0;
}
