// Arbitrary text through the vCard parser, the selector check, the card count and the property
// lookup, and the parsed array back through the builder (both formats, buffers from too small to
// roomy). The text sits in an exactly sized heap block, so a read past it shows up.
//
// Input: selector byte, operator and filter byte, array capacity byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta/obex/bta_op_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const UINT32 selector = data[0] == 0 ? 0 : 1u << (data[0] % 32);
  BTA_OpSetCardSelectorOperator(selector | (data[0] & 0x80 ? 0x80u : 0), 0xFFFFFFFF, data[1] & 1);
  BTA_OpSetCardPropFilterMask((data[1] & 2) ? 0 : 0x00FFFFFFu << (data[1] >> 5), data[1]);
  const UINT8 capacity = data[2];
  data += 3;
  size -= 3;
  auto* text = static_cast<UINT8*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(text, data, size);

  std::vector<tBTA_OP_PROP> props(capacity);
  UINT8 n = capacity;
  BTA_OpParseCard(props.data(), &n, text, static_cast<UINT32>(size));
  volatile UINT32 sum = 0;
  for (UINT8 i = 0; i < n; ++i) {
    for (UINT16 k = 0; k < props[i].len; ++k) sum = sum + props[i].p_data[k];
    for (UINT16 k = 0; props[i].p_param != nullptr && k < props[i].param_len; ++k) sum = sum + props[i].p_param[k];
  }
  BTA_OpCheckCard(props.data(), n);
  UINT16 count = 0;
  BTA_OpGetPbSize(text, text + size, &count);
  UINT8 value[64];
  UINT16 len = 0;
  BTA_OpGetCardProperty(value, sizeof(value), &len, props.data(), n, "TEL");
  BTA_OpGetCardProperty(value, sizeof(value), &len, props.data(), n, "N");
  for (const UINT16 room : {36, 37, 80, 600, 0xFFFF}) {
    for (const tBTA_OP_FMT fmt : {BTA_OP_VCARD21_FMT, BTA_OP_VCARD30_FMT}) {
      std::vector<UINT8> card(room);
      UINT16 out = room;
      BTA_OpBuildCard(card.data(), &out, fmt, props.data(), n);
      if (out > room) std::abort();
    }
  }
  std::free(text);
  return 0;
}
