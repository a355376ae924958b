// Arbitrary bytes as what a SCO link hears, with one eSCO link connected (handle 0x0101) and the
// SCO data callback registered. The input is a run of chunks, each [kind][length][bytes]:
//   kind & 3 == 0  a received HCI SCO packet of any length (the BTU's SCO route);
//   kind & 3 == 1  an HCI event (Connection Request, Synchronous Connection Complete or Changed,
//                  Disconnection Complete, Mode Change: kind >> 2 picks) with these parameters;
//   kind & 3 == 2  a payload for BTM_WriteScoData on entry (kind >> 2) & 3, with 3 bytes of room;
//   kind & 3 == 3  an API call picked by the first byte (create, remove, answer, change).
// No buffer may outlive an input: every one the link took is freed or handed on.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sco.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void OnData(UINT16, BT_HDR* p_buf, UINT8) { GKI_freebuf(p_buf); }
void OnSco(UINT16) {}
void OnEsco(UINT8, tBTM_ESCO_EVT_DATA*) {}

void Setup() {
  GKI_init();
  GKI_unlock();
  BTE_Init();
  corvane_reset_layers();
  corvane_install_layers(CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  btu_seams.hci_send = Drop;
  btm_cb = {};
  btm_cb.devcb.local_version.hci_version = 9;
  btm_cb.devcb.esco_supported = TRUE;
  btm_cb.devcb.btm_sco_pkt_types_supported = 0x003F;
  btm_cb.vnd.p_sco_data_cback = reinterpret_cast<void*>(&OnData);
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
}

UINT32 InUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Deliver(UINT8 code, const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + len)));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->len = static_cast<UINT16>(2 + len);
  p_msg->layer_specific = 0;
  auto* b = reinterpret_cast<UINT8*>(p_msg + 1);
  b[0] = code;
  b[1] = static_cast<UINT8>(len);
  if (len > 0) std::memcpy(b + 2, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

// A listener for anyone, answered and connected as handle 0x0101.
void ConnectLink() {
  btm_sco_init();
  UINT16 inx = 0;
  BTM_CreateSco(nullptr, FALSE, 0x03BF, &inx, OnSco, OnSco);
  BTM_RegForEScoEvts(inx, OnEsco);
  const UINT8 request[] = {6, 5, 4, 3, 2, 1, 0x04, 0x04, 0x20, 0x02};
  Deliver(0x04, request, sizeof(request));
  BTM_EScoConnRsp(inx, 0, nullptr);
  const UINT8 complete[] = {0, 0x01, 0x01, 6, 5, 4, 3, 2, 1, 0x02, 6, 2, 30, 0, 30, 0, 2};
  Deliver(0x2C, complete, sizeof(complete));
}

void Chunk(UINT8 kind, const uint8_t* p, size_t len) {
  static const UINT8 kEvents[] = {0x04, 0x2C, 0x2D, 0x05, 0x14, 0x03, 0x2C, 0x05};
  switch (kind & 3) {
    case 0: {
      auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len + 1)));
      if (p_buf == nullptr) return;
      p_buf->event = BT_EVT_TO_BTU_HCI_SCO;
      p_buf->offset = 0;
      p_buf->len = static_cast<UINT16>(len);
      p_buf->layer_specific = 0;
      if (len > 0) std::memcpy(p_buf + 1, p, len);
      btu_seams.sco_rcv_data(p_buf);
      return;
    }
    case 1: {
      const UINT8 code = kEvents[(kind >> 2) & 7];
      // A Connection Complete stays a SCO one: an ACL link made here would outlive the input and
      // hold buffers the next input's events move, so no input would replay on its own.
      if (code == 0x03 && len > 9) {
        auto* sco_only = static_cast<uint8_t*>(std::malloc(len));
        std::memcpy(sco_only, p, len);
        sco_only[9] = 0;
        Deliver(code, sco_only, len);
        std::free(sco_only);
        return;
      }
      Deliver(code, p, len);
      return;
    }
    case 2: {
      auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 3 + len + 1)));
      if (p_buf == nullptr) return;
      p_buf->offset = (kind & 0x40) ? 2 : 3;  // sometimes without room for the header
      p_buf->len = static_cast<UINT16>(len);
      if (len > 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p, len);
      BTM_WriteScoData(static_cast<UINT16>((kind >> 2) & 3), p_buf);
      return;
    }
    default: {
      if (len < 2) return;
      const UINT16 inx = p[1] & 3;
      switch (p[0] & 7) {
        case 0: {
          UINT16 out = 0;
          const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
          BTM_CreateSco((p[0] & 8) ? peer : nullptr, FALSE, static_cast<UINT16>(p[1] << 2), &out, OnSco, OnSco);
          return;
        }
        case 1: BTM_RemoveSco(inx); return;
        case 2: BTM_EScoConnRsp(inx, static_cast<UINT8>(p[0] >> 3), nullptr); return;
        case 3: BTM_SetScoPacketTypes(inx, static_cast<UINT16>(p[1] << 3)); return;
        case 4: BTM_RegForEScoEvts(inx, (p[0] & 8) ? OnEsco : nullptr); return;
        case 5: {
          tBTM_ESCO_DATA data;
          BTM_ReadEScoLinkParms(static_cast<UINT16>(p[1] & 3), &data);
          return;
        }
        default: btm_sco_acl_removed(nullptr); return;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  const UINT32 before = InUse();
  ConnectLink();
  size_t pos = 0;
  while (pos + 2 <= size) {
    const UINT8 kind = data[pos];
    size_t len = data[pos + 1];
    pos += 2;
    if (len > size - pos) len = size - pos;
    // Copied to an exactly sized block: a read past the chunk is caught.
    auto* chunk = static_cast<uint8_t*>(std::malloc(len ? len : 1));
    if (len > 0) std::memcpy(chunk, data + pos, len);
    Chunk(kind, chunk, len);
    std::free(chunk);
    pos += len;
  }
  btu_hcif_flush_cmd_queue();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  btm_sco_init();
  if (InUse() != before) std::abort();  // a buffer the input left behind
  return 0;
}
