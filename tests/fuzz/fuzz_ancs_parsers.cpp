// Feeds arbitrary notification records and settings records to the notification service's
// receivers: first byte even a notification record (the rest as it stands), odd a settings record
// (the rest copied into the settings client's 256-byte buffer, its length word as given). Neither
// receiver may read past what it was handed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/phone/ancs_logic.h"
#include "services/phone/ancs_server.h"
#include "services/phone/rux_client.h"

namespace {
void NoDisconnect() {}
void NoContact(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    ancs_seam.disconnect_phone = NoDisconnect;
    AncsInstallContactNameCb(NoContact);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    // An exact-size copy so that any over-read is seen.
    std::vector<UINT8> record(data + 1, data + size);
    DataParserCallback(record.empty() ? nullptr : record.data(), record.size());
  } else {
    UINT8 record[RUXS_RECORD_SIZE] = {};
    const size_t n = size - 1 < sizeof record ? size - 1 : sizeof record;
    std::memcpy(record, data + 1, n);
    RuxSettingDataCallback(record);
  }
  return 0;
}
