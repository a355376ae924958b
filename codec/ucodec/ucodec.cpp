#include "codec/ucodec/ucodec.h"

tUCODEC_APP_SEAMS ucodec_app_seams;

namespace {
const char* ucodec_no_dump(UINT8) { return nullptr; }
BOOLEAN ucodec_playback_on(void) { return TRUE; }
BOOLEAN ucodec_not_suspended(void) { return FALSE; }
}  // namespace

void ucodec_app_seams_reset(void) {
  ucodec_app_seams = {ucodec_no_dump, ucodec_playback_on, ucodec_not_suspended};
}

// Until the decoder lands, the task frees what it is given.
UINT32 ucodec_task(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(UCODEC_MBOX_EVT | UCODEC_PLAYED_EVT, 0);
    if (evt & UCODEC_MBOX_EVT) {
      while (void* p = GKI_read_mbox(UCODEC_MBOX)) GKI_freebuf(p);
    }
    if (evt & GKI_SHUTDOWN_EVT) return 0;
  }
}

tUCODEC_STATUS UCODEC_Init(tUCODEC_ID) {
  if (ucodec_app_seams.get_fname == nullptr) ucodec_app_seams_reset();
  GKI_create_task(ucodec_task, UCODEC_TASK_ID, "UCODEC", nullptr, 0);
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_Configure(tUCODEC_ID, UINT32, const tUCODEC_CNF* p_cfg) {
  if (p_cfg == nullptr) return UCODEC_CODEC_NOT_SUPPORTED;
  if (p_cfg->MediaType != UCODEC_MEDIA_AUDIO) return UCODEC_MEDIA_NOT_SUPPORTED;
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_Open(tUCODEC_ID) { return UCODEC_SUCCESS; }

tUCODEC_STATUS UCODEC_WriteBuf(tUCODEC_ID, BT_HDR* p_buf) {
  if (p_buf == nullptr) return UCODEC_FAILED;
  GKI_freebuf(p_buf);
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_FlushTx(tUCODEC_ID) { return UCODEC_SUCCESS; }
tUCODEC_STATUS UCODEC_Close(tUCODEC_ID) { return UCODEC_SUCCESS; }
tUCODEC_STATUS ucodec_write_sbc_not_synked(void) { return UCODEC_FAILED; }
tUCODEC_STATUS ucodec_write_sbc(void) { return UCODEC_FAILED; }
