// Arbitrary bytes as the value of a message access request's Application Parameters header: every
// tag is looked up from an exactly sized copy, so a read past the header is caught; a value found
// lies wholly inside it and has its tag's fixed length. The message-listing reader fills its
// request record with texts that end inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/obex/bta_mse_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  auto* p = static_cast<UINT8*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(p, data, size);
  const UINT16 len = static_cast<UINT16>(size);
  for (UINT16 tag = 0; tag <= 0x1A; ++tag) {
    const UINT8* v = nullptr;
    UINT8 n = 0;
    const UINT8 r = bta_mse_find_app_param(p, len, static_cast<UINT8>(tag), &v, &n);
    if (r > 2) __builtin_trap();
    if (r == 1 && (v < p + 2 || v + n > p + size || v[-1] != n || v[-2] != tag)) __builtin_trap();
  }
  tBTA_MSE_MSG_LIST_FILTER_PARAM f;
  if (bta_mse_parse_msg_list_params(p, len, &f)) {
    if (std::strlen(f.period_begin) > BTA_MSE_PERIOD_LEN || std::strlen(f.period_end) > BTA_MSE_PERIOD_LEN ||
        std::strlen(f.recipient) > BTA_MSE_FILTER_TEXT_LEN || std::strlen(f.originator) > BTA_MSE_FILTER_TEXT_LEN)
      __builtin_trap();
  }
  std::free(p);
  return 0;
}
