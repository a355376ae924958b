// AVDTP's place among the layers: the BTU timer types it owns and the stream lookup that the
// light-stack synchronisation reads.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btm/btm_sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

constexpr UINT16 kTimerTypes[] = {BTU_TTYPE_AVDT_CCB_RET, BTU_TTYPE_AVDT_CCB_RSP, BTU_TTYPE_AVDT_CCB_IDLE,
                                  BTU_TTYPE_AVDT_SCB_TC};

void timer_owner(UINT16 /*type*/, tGKI_TIMER_LIST_ENT* p_tle) { avdt_timer_expired(p_tle); }

// What the light stack needs of a stream to take it over.
BOOLEAN stream_for_sync(UINT8 handle, tBTM_SYNC_AVDT_STREAM* p_out) {
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) return FALSE;
  std::memset(p_out, 0, sizeof(*p_out));
  p_out->has_signalling = p_scb->p_ccb != nullptr;
  if (p_scb->p_ccb != nullptr) {
    std::memcpy(p_out->peer_addr, p_scb->p_ccb->peer_addr, BD_ADDR_LEN);
    const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
    if (p_tbl != nullptr) {
      p_out->media_lcid = p_tbl->lcid;
      p_out->media_tc_value = p_tbl->peer_mtu;
    }
  }
  p_out->stream_byte = p_scb->curr_cfg.mux_tsid_media;
  p_out->stream_value = p_scb->media_seq;
  // The SSRC of the stream's media packets: codec-information bytes 1 and 2.
  p_out->value32 = static_cast<UINT32>(p_scb->cs.cfg.codec_info[1] | p_scb->cs.cfg.codec_info[2]);
  p_out->marker = p_scb->scms_enable;
  p_out->marker_byte = p_scb->scms_enable ? p_scb->scms_hdr : 0;
  return TRUE;
}

// The light stack hands a stream back with the sequence number it reached.
BOOLEAN store_sequence(UINT8 handle, UINT16 value) {
  tAVDT_SCB* p_scb = avdt_scb_from_handle(handle);
  if (p_scb == nullptr) return FALSE;
  p_scb->media_seq = value;
  return TRUE;
}

}  // namespace

void avdt_install_seams(void) {
  for (UINT16 type : kTimerTypes) btu_register_timer_owner(type, timer_owner);
  btm_sync_seams.avdt_scb_from_handle = stream_for_sync;
  btm_sync_seams.avdt_store_value = store_sequence;
}

void avdt_reset_seams(void) {
  for (UINT16 type : kTimerTypes) btu_register_timer_owner(type, nullptr);
  avdt_sync_request_seam = [](UINT8, UINT8) {};
}
