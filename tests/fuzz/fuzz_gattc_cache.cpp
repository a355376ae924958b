// Stored cache records into the BTA GATT client's rebuild, as the application's answers to its
// load call-out: the input is cut into batches of 28-byte records, each batch answered with 138
// (more follow) and the last with 0, through the load call-in's message on a block that is loading.
// The rebuilt cache is then searched, every handle mapped to ids and back, and the cache queries
// walked; at the end the cache is freed and every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/gatt/bta_gattc_int.h"
#include "gki/gki.h"

namespace {

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Ignore(UINT8, tBTA_GATTC*) {}

// A block of client 1 on a BR/EDR link to the peer, loading the stored cache.
tBTA_GATTC_CLCB* LoadingBlock() {
  std::memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
  bta_gattc_cb.state = BTA_GATTC_STATE_ENABLED;
  tBTA_GATTC_RCB& rcb = bta_gattc_cb.cl_rcb[0];
  rcb.in_use = TRUE;
  rcb.client_if = 1;
  rcb.p_cback = Ignore;
  static const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_clcb_alloc(1, kPeer, BTA_GATT_TRANSPORT_BR_EDR);
  if (p_clcb == nullptr) std::abort();
  p_clcb->bta_conn_id = 0x0001;
  p_clcb->state = BTA_GATTC_DISCOVER_ST;
  p_clcb->p_srcb->connected = TRUE;
  p_clcb->p_srcb->state = BTA_GATTC_SERV_LOAD;
  return p_clcb;
}

void Answer(const uint8_t* data, size_t n, tBTA_GATT_STATUS status) {
  auto* p = static_cast<tBTA_GATTC_CI_LOAD*>(GKI_getbuf(sizeof(tBTA_GATTC_CI_LOAD)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_GATTC_CI_CACHE_LOAD_EVT;
  p->hdr.layer_specific = 0x0001;
  p->status = status;
  p->num_attr = static_cast<UINT16>(n / sizeof(tBTA_GATTC_NV_ATTR));
  std::memcpy(p->attr, data, p->num_attr * sizeof(tBTA_GATTC_NV_ATTR));
  if (bta_gattc_hdl_event(&p->hdr)) GKI_freebuf(p);
}

void WalkQueries(tBTA_GATTC_SERV* p_srcb) {
  for (tBTA_GATTC_CACHE* s = p_srcb->p_srvc_cache; s != nullptr; s = s->p_next) {
    tBTA_GATTC_CHAR_ID ch{};
    if (BTA_GATTC_GetFirstChar(0x0001, &s->service_uuid, nullptr, &ch, nullptr) == BTA_GATT_OK) {
      for (int i = 0; i < 64; ++i) {
        tBTA_GATTC_CHAR_DESCR_ID d{};
        if (BTA_GATTC_GetFirstCharDescr(0x0001, &ch, nullptr, &d) == BTA_GATT_OK) {
          tBTA_GATTC_CHAR_DESCR_ID next{};
          BTA_GATTC_GetNextCharDescr(0x0001, &d, nullptr, &next);
        }
        tBTA_GATTC_CHAR_ID next{};
        if (BTA_GATTC_GetNextChar(0x0001, &ch, nullptr, &next, nullptr) != BTA_GATT_OK) break;
        ch = next;
      }
    }
    tBTA_GATTC_INCL_SVC_ID incl{};
    if (BTA_GATTC_GetFirstIncludedService(0x0001, &s->service_uuid, nullptr, &incl) == BTA_GATT_OK) {
      tBTA_GATTC_INCL_SVC_ID next{};
      BTA_GATTC_GetNextIncludedService(0x0001, &incl, nullptr, &next);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = false;
  if (!initialised) {
    GKI_init();
    GKI_unlock();
    initialised = true;
  }
  if (size < sizeof(tBTA_GATTC_NV_ATTR)) return 0;
  const UINT32 before = BuffersInUse();
  tBTA_GATTC_CLCB* p_clcb = LoadingBlock();
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  const size_t batch = BTA_GATTC_NV_LOAD_MAX * sizeof(tBTA_GATTC_NV_ATTR);
  // The load call-out is answered here, not by the store: its call-in's message would go to a
  // task this target does not run.
  size_t off = 0;
  while (size - off > batch) {
    Answer(data + off, batch, BTA_GATT_MORE);
    off += batch;
  }
  Answer(data + off, size - off, BTA_GATT_OK);
  if (p_clcb->in_use && p_clcb->state == BTA_GATTC_CONN_ST) {
    tBTA_GATTC_API_SEARCH search{};
    search.hdr.event = BTA_GATTC_API_SEARCH_EVT;
    search.hdr.layer_specific = 0x0001;
    bta_gattc_search(p_clcb, reinterpret_cast<tBTA_GATTC_DATA*>(&search));
    for (UINT32 h = 0; h <= 0xFFFF; h += (h < 0x200 ? 1 : 0x101)) {
      tBTA_GATT_SRVC_ID s;
      tBTA_GATT_ID c, d;
      if (bta_gattc_handle2id(p_srcb, static_cast<UINT16>(h), &s, &c, &d))
        bta_gattc_id2handle(p_srcb, &s, &c, d.uuid.len != 0 ? &d : nullptr);
    }
    WalkQueries(p_srcb);
  }
  bta_gattc_free_cache(p_srcb);
  bta_gattc_clcb_dealloc(p_clcb);
  if (BuffersInUse() != before) std::abort();
  return 0;
}
