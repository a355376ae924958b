// Feeds arbitrary gateway bytes, split into reads of arbitrary sizes, to the hands-free unit's
// result parser on a connection in any set-up step, as HFP or HSP, with arbitrary features and
// gateway version. Every command it writes must end with its only carriage return, every text it
// reports must be terminated within its field, and the instance must give back every buffer once
// its queue is flushed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/hs/bta_hs_int.h"
#include "gki/gki.h"

namespace {

int WriteData(UINT16, const char* p_data, UINT16 len, UINT16* p_len) {
  if (len == 0 || p_data[len - 1] != '\r' || std::memchr(p_data, '\r', len) != p_data + len - 1) std::abort();
  *p_len = len;
  return PORT_SUCCESS;
}

void Cback(UINT8 event, tBTA_HS* p) {
  if (p != nullptr && event >= BTA_HS_CIND_EVT && strnlen(p->val.str, sizeof p->val.str) == sizeof p->val.str) {
    std::abort();
  }
}

void NoPm(const BD_ADDR, UINT32) {}

int BuffersInUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Setup() {
  GKI_init();
  GKI_unlock();
  bta_hs_lower.PORT_WriteData = WriteData;
  bta_hs_lower.pm_restart_timer = NoPm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 4) return 0;
  const int before = BuffersInUse();
  bta_hs_cb = {};
  bta_hs_cb.p_cback = Cback;
  tBTA_HS_SCB* p_scb = &bta_hs_cb.scb[0];
  p_scb->in_use = TRUE;
  p_scb->state = BTA_HS_OPEN_ST;
  p_scb->conn_handle = 1;
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  p_scb->conn_service = data[0] & 1 ? BTA_HS_HFP_IDX : BTA_HS_HSP_IDX;
  p_scb->features = static_cast<UINT16>((data[0] << 8 | data[1]) & 0x13FF);
  p_scb->peer_version = static_cast<UINT16>(0x0100 + (data[2] & 0x0F));
  p_scb->slc_step = static_cast<UINT8>(data[3] % (BTA_HS_SLC_DONE + 1));
  p_scb->slc_up = p_scb->slc_step == BTA_HS_SLC_DONE;
  bta_hs_at_queue_init(p_scb);
  bta_hs_at_parser_init(p_scb);
  // Commands outstanding, so that answers have something to complete.
  bta_hs_send_cmd(p_scb, BTA_HS_AT_CIND, BTA_HS_AT_READ, BTA_HS_AT_ARG_NONE, nullptr, 0);
  bta_hs_send_cmd(p_scb, BTA_HS_AT_VGS, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 7);
  size_t at = 4;
  while (at < size) {
    // Each read: a length byte, then that many bytes (fewer at the end).
    const size_t n = std::min<size_t>(data[at] % 64 + 1, size - at - 1);
    ++at;
    bta_hs_at_parse(&p_scb->at_cb, reinterpret_cast<const char*>(data + at), static_cast<UINT16>(n));
    at += n;
  }
  bta_hs_at_queue_flush(p_scb);
  if (BuffersInUse() != before) std::abort();
  return 0;
}
