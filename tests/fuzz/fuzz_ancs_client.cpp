// Feeds arbitrary notification-source and data-source values, cut into values of arbitrary
// sizes, to the notification client: the data source into an exchange in any state, the
// notification source through the client's own handler. A finished record must hold exactly its
// two replies with their lengths and fit the record buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/phone/ancs_client.h"

namespace {

void NoWriteValue(UINT16, const tBTA_GATTC_CHAR_ID*, UINT8, UINT16, const UINT8*, UINT8) {}
bool NoPeer(const BD_ADDR, UINT16*, tBTAPP_GATTC_SVC_REC*) { return false; }

tBTAPP_GATTC_SVC_REC Rec() {
  tBTAPP_GATTC_SVC_REC rec{};
  rec.chars[ANCS_CHAR_NS].char_id.uuid.len = 16;
  std::memcpy(rec.chars[ANCS_CHAR_NS].char_id.uuid.uu.uuid128, kAncsNotificationSourceUuid, 16);
  rec.chars[ANCS_CHAR_DS].char_id.uuid.len = 16;
  std::memcpy(rec.chars[ANCS_CHAR_DS].char_id.uuid.uu.uuid128, kAncsDataSourceUuid, 16);
  return rec;
}

void CheckReport(const std::vector<UINT8>& r) {
  if (r.size() < 4 || r.size() > 2 + ANCS_RECORD_DATA) std::abort();
  const size_t n = r[0] | (r[1] << 8);
  if (2 + n + 2 > r.size()) std::abort();
  const size_t m = r[2 + n] | (r[3 + n] << 8);
  if (4 + n + m != r.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    ancs_client_calls.write_value = NoWriteValue;
    ancs_client_calls.find_peer = NoPeer;
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  tANCS_INFO info;
  info.status = static_cast<UINT8>(data[0] % 9);
  tBTAPP_GATTC_SVC_REC rec = Rec();
  size_t at = 1;
  while (at + 2 <= size) {
    const UINT8 kind = data[at];
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    const UINT8* value = data + at;
    at += len;
    switch (kind % 4) {
      case 0: {  // the data source, into the exchange as it stands
        std::vector<UINT8> report;
        if (ancs_take_data_source(info, value, len, &report) == tANCS_STEP::kReport) CheckReport(report);
        if (info.status > ANCS_ST_ERROR) std::abort();
        break;
      }
      case 1: {  // the notification source, through the client
        tBTA_GATTC_NOTIFY n{};
        n.char_id.char_id = rec.chars[ANCS_CHAR_NS].char_id;
        n.len = static_cast<UINT16>(len);
        std::memcpy(n.value, value, len);
        btapp_ancs_process_char_indicate(1, &rec, &n);
        break;
      }
      case 2:  // a new request starts the exchange again
        info = tANCS_INFO{};
        info.status = ANCS_ST_NTF_SENT;
        break;
      default:  // the app request went out
        if (info.status == ANCS_ST_NTF_DONE) {
          if (ancs_app_request(info).size() != info.app_id_len + 3u) std::abort();
          info.status = ANCS_ST_APP_SENT;
        }
        break;
    }
  }
  if (ancs_queue_snapshot().size() > 4096) btapp_ancs_release_notificationUID_queue();
  return 0;
}
