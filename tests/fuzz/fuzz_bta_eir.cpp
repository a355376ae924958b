// Reads arbitrary EIR data (0 to 240 bytes, the rest of the 240 zero) with the application's two
// EIR readers: the first field of an arbitrary type, and the services of the 16-bit UUID lists.
// The data sits in an exactly sized heap block, so a read past the 240 bytes shows up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/dm/bta_dm_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const UINT8 type = data[0];
  ++data;
  --size;
  if (size > HCI_EXT_INQ_RESPONSE_LEN) size = HCI_EXT_INQ_RESPONSE_LEN;
  auto* eir = static_cast<UINT8*>(std::calloc(HCI_EXT_INQ_RESPONSE_LEN, 1));
  std::memcpy(eir, data, size);
  UINT8 len = 0;
  const UINT8* p = BTA_CheckEirData(eir, type, &len);
  if (p != nullptr) {
    volatile UINT32 sum = 0;
    for (UINT8 i = 0; i < len; ++i) sum = sum + p[i];
  }
  UINT32 services = 0;
  BTA_GetEirService(eir, &services);
  std::free(eir);
  return 0;
}
