// Feeds the AV source's light-stack handler what a light stack could send it: IPC events of any
// length and content, exactly sized (so a read past the end shows), to a module with two audio
// streams in the state the input's first byte picks (light mode, each stream open or not, started
// or not, its role bits and the stop flags). The stream actions those events start run against
// AVDTP, L2CAP and BTM stand-ins. Every GKI buffer taken during a run must be back when it ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

UINT8 g_mode = BTA_SYS_LITE_MODE_FULL;

void Register(const AVDT_REG*, tAVDT_CTRL_CBACK*) {}
UINT16 CreateStream(UINT8* p_handle, const AVDT_STREAM_REG*) {
  static UINT8 next = 1;
  *p_handle = next++;
  return AVDT_RES_SUCCESS;
}
UINT16 Handles(const UINT8*, UINT8) { return AVDT_RES_SUCCESS; }
UINT16 Handle(UINT8) { return AVDT_RES_SUCCESS; }
UINT16 Disconnect(const BD_ADDR, tAVDT_CTRL_CBACK*) { return AVDT_RES_SUCCESS; }
UINT16 Flush(UINT16, UINT16) { return 0; }
BOOLEAN FlushTimeout(const BD_ADDR, UINT16) { return TRUE; }
BOOLEAN AclPriority(const BD_ADDR, UINT8) { return TRUE; }
void MultiAv(UINT16, BOOLEAN) {}
UINT8 DesireRole(UINT8 role) { return role; }
UINT8 GetRole(const BD_ADDR, UINT8* p_role) {
  *p_role = 0;
  return 0;
}
UINT8* Features(const BD_ADDR) { return nullptr; }
BOOLEAN IpcSend(UINT16, const UINT8*) { return TRUE; }
UINT8 SyncStack(UINT8, tBTM_SYNC_CBACK*) { return 1; }
void SyncBtaRsp(UINT8, const tBTM_SYNC_LAYER_PARAMS*) {}
UINT32 CreateRecord(void) { return 1; }
UINT8 A2dRecord(UINT16, const char*, const char*, UINT16, UINT32) { return 0; }
UINT8 LiteMode(void) { return g_mode; }
void* SyncResult(UINT8, void*) { return nullptr; }
void OnAv(tBTA_AV_EVT, tBTA_AV*) {}

BOOLEAN CoInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index > 0) return FALSE;
  *p_codec_type = 0;
  p_codec_info[0] = 6;
  *p_num_protect = 0;
  return TRUE;
}
void CoClose(tBTA_AV_HNDL, UINT8, UINT16) {}
void CoStop(tBTA_AV_HNDL, UINT8) {}
void CoCodecInfo(tBTA_AV_HNDL, UINT8*) {}

void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

UINT16 InUse() {
  UINT16 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// In the fuzz task, once: the module's messages then land in the task's mailbox, which Drain reads.
void Setup() {
  corvane_reset_layers();
  corvane_install_layers();
  bta_sys_init();
  bta_sys_set_trace_level(0);
  tBTA_AV_LOWER& l = bta_av_lower;
  l.AVDT_Register = Register;
  l.AVDT_CreateStream = CreateStream;
  l.AVDT_RemoveStream = Handle;
  l.AVDT_SuspendReq = Handles;
  l.AVDT_StartReq = Handles;
  l.AVDT_CloseReq = Handle;
  l.AVDT_DisconnectReq = Disconnect;
  l.L2CA_FlushChannel = Flush;
  l.L2CA_SetFlushTimeout = FlushTimeout;
  l.L2CA_SetAclPriority = AclPriority;
  l.L2CA_MultiAvCid = MultiAv;
  l.L2CA_SetDesireRole = DesireRole;
  l.BTM_GetRole = GetRole;
  l.BTM_ReadRemoteFeatures = Features;
  l.BTM_IpcSend = IpcSend;
  l.BTM_SyncStack = SyncStack;
  l.BTM_SyncBtaRsp = SyncBtaRsp;
  l.SDP_CreateRecord = CreateRecord;
  l.A2D_AddRecord = A2dRecord;
  bta_av_a2d_cos.init = CoInit;
  bta_av_a2d_cos.close = CoClose;
  bta_av_a2d_cos.stop = CoStop;
  bta_av_co_direct.get_codec_info = CoCodecInfo;
  BTA_AvEnable(0, BTA_AV_FEAT_NO_SCO_SSPD, OnAv);
  Drain();
  bta_sys_lite_mode_hook_register(LiteMode);
  bta_sys_sync_result_hook_register(SyncResult);
}

void RunInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  const UINT16 before = InUse();
  // Two audio streams, registered afresh each run.
  for (int i = 0; i < 2; ++i) BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio", 0);
  Drain();
  g_mode = data[0] & 0x01 ? BTA_SYS_LITE_MODE_BTC : BTA_SYS_LITE_MODE_MM;
  for (int i = 0; i < 2; ++i) {
    tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
    if (p_scb == nullptr) continue;
    const uint8_t bits = static_cast<uint8_t>(data[0] >> (1 + 3 * i));
    if (bits & 0x01) {
      p_scb->state = BTA_AV_OPEN_SST;
      bta_av_cb.conn_audio |= BTA_AV_HNDL_TO_MSK(p_scb->hdi);
      ++bta_av_cb.audio_open_cnt;
    }
    p_scb->started = (bits & 0x02) ? TRUE : FALSE;
    p_scb->co_started = p_scb->started;
    p_scb->role = (bits & 0x04) ? BTA_AV_ROLE_START_INT : BTA_AV_ROLE_SUSPEND_OPT;
    p_scb->l2c_cid = static_cast<UINT16>(0x40 + i);
    p_scb->suspend_after_stop = (data[0] & 0x80) ? TRUE : FALSE;
    p_scb->close_after_stop = (data[0] & 0x80) ? FALSE : TRUE;
    bta_av_cb.to_sync[i] = (bits & 0x01) ? TRUE : FALSE;
  }
  size_t off = 1;
  while (off + 1 <= size) {
    size_t len = data[off];
    off += 1;
    if (len > size - off) len = size - off;
    auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
    if (p_msg == nullptr) break;
    *p_msg = BT_HDR{0, static_cast<UINT16>(len), 0, static_cast<UINT16>(len != 0 ? data[off] : 0)};
    if (len != 0) std::memcpy(p_msg + 1, data + off, len);
    off += len;
    bta_av_ipc_evt_hdlr(p_msg);
    GKI_freebuf(p_msg);
    Drain();
  }
  // Back to nothing: every stream deregistered, its timer stopped.
  g_mode = BTA_SYS_LITE_MODE_FULL;
  for (UINT8 h = 1; h <= BTA_AV_NUM_STRS; ++h) {
    if (bta_av_cb.p_scb[h - 1] == nullptr) continue;
    bta_av_cb.p_scb[h - 1]->state = BTA_AV_INIT_SST;
    BTA_AvDeregister(static_cast<tBTA_AV_HNDL>(BTA_AV_CHNL_AUDIO | h));
    Drain();
  }
  bta_av_cb.conn_audio = 0;
  bta_av_cb.audio_open_cnt = 0;
  if (InUse() != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  FuzzInTask::Start(RunInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 1) FuzzInTask::Run(data, size);
  return 0;
}
