// The service engine's Device Information client: read completions of any status and of values
// of any length (empty too) for whichever characteristic the read is at, then the callback with
// what was kept. GATT is not running, so every next read fails and the read ends early; the
// values are freed at the end and every GKI buffer must be back. Every chunk of the input is
// [read index][status][len][value].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "stack/srvc/srvc_int.h"

namespace {

const BD_ADDR kPeer = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UINT16 kConnId = 0x0105;
UINT32 g_sum = 0;

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// The application reads whatever arrived: strings up to their terminator.
void OnDis(const BD_ADDR, tDIS_VALUE* p) {
  g_sum += p->attr_mask + p->pnp_id.vendor_id + static_cast<UINT32>(p->system_id);
  for (const UINT8* s : p->data_string)
    for (; s != nullptr && *s != 0; ++s) g_sum += *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UINT32 before = BuffersInUse();
  std::memset(&srvc_eng_cb, 0, sizeof(srvc_eng_cb));
  std::memset(&dis_cb, 0, sizeof(dis_cb));
  tSRVC_CLCB& clcb = srvc_eng_cb.clcb[0];
  clcb.in_use = TRUE;
  clcb.connected = TRUE;
  clcb.conn_id = kConnId;
  clcb.cur_srvc_id = SRVC_ID_DIS;
  bdaddr_copy(clcb.bda, kPeer);

  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t index = data[pos];
    const uint8_t status = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    // A read under way at any characteristic, or none (the engine's idle mark and beyond).
    dis_cb.dis_read_uuid_idx = static_cast<UINT8>(index % (DIS_MAX_CHAR_NUM + 2));
    if (dis_cb.dis_read_uuid_idx == DIS_MAX_CHAR_NUM + 1) dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
    dis_cb.p_read_dis_cback = OnDis;
    clcb.in_use = TRUE;
    clcb.connected = TRUE;
    clcb.cur_srvc_id = SRVC_ID_DIS;
    static tGATT_CL_RESULT result;
    std::memset(&result, 0, sizeof(result));
    result.att_value.len = static_cast<UINT16>(len);
    if (len != 0) std::memcpy(result.att_value.value, data + pos, len);
    pos += len;
    const UINT8 op = (status & 0x80) ? GATTC_OPTYPE_WRITE : GATTC_OPTYPE_READ;
    dis_c_cmpl_cback(&clcb, op, static_cast<tGATT_STATUS>(status & 0x7F), (status & 0x40) ? nullptr : &result);
  }
  dis_free_values(&clcb.dis_value);
  if (BuffersInUse() != before) std::abort();
  return 0;
}
