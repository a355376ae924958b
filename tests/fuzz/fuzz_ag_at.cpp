// Feeds arbitrary device bytes, split into reads of arbitrary sizes, to the audio gateway's command
// parser on a connection as HFP or HSP, before or after its service-level connection, with
// arbitrary local features and peer version; the audio gateway application and its call model
// answer every event, and the network's side (a call coming in, the far end answering, a waiting
// call) comes between reads as the input picks. Every write must be one result line framed by CR LF
// with no line break inside, every text reported must end within its field, the call list must
// keep unique ids, and the instance must give back every buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/profiles/btapp_ag.h"
#include "bta/ag/bta_ag_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "main/layers.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

int WriteData(UINT16, const char* p_data, UINT16 len, UINT16* p_len) {
  if (len < 4 || p_data[0] != '\r' || p_data[1] != '\n' || p_data[len - 2] != '\r' || p_data[len - 1] != '\n') {
    std::abort();
  }
  for (UINT16 i = 2; i + 2 < len; ++i)
    if (p_data[i] == '\r' || p_data[i] == '\n') std::abort();
  *p_len = len;
  return PORT_SUCCESS;
}

UINT16 g_next_sco = 0;
UINT8 CreateSco(const BD_ADDR, BOOLEAN, UINT16, UINT16* p_idx, tBTM_SCO_CB*, tBTM_SCO_CB*) {
  *p_idx = g_next_sco++ % 3;
  return BTM_CMD_STARTED;
}
UINT8 RemoveSco(UINT16) { return BTM_SUCCESS; }
UINT8 Ok8(const tBTM_ESCO_SETUP*) { return BTM_SUCCESS; }
UINT8 RegEsco(UINT16, tBTM_ESCO_CBACK*) { return BTM_SUCCESS; }
UINT8 Path(UINT8, tBTM_SCO_DATA_CB*, const UINT8*, BOOLEAN) { return BTM_SUCCESS; }
UINT8 Codec(UINT16) { return BTM_SUCCESS; }
UINT8 Version(tBTM_VERSION_INFO* p) {
  *p = {};
  return BTM_SUCCESS;
}
UINT8 g_cmds[64] = {};
UINT8* Cmds(void) { return g_cmds; }
void CoAudio(UINT16, UINT8, UINT8) {}
void CoScoInit(tBTM_ESCO_SETUP*, UINT8) {}

// The module's events go to the application, as its callback.
void Cback(UINT8 event, tBTA_AG* p) {
  if (p != nullptr && event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_BIEV_EVT &&
      strnlen(p->val.str, sizeof p->val.str) == sizeof p->val.str) {
    std::abort();
  }
  btapp_ag_cback(event, p);
}

// The results the call model posted, run as the BTU task takes them.
void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

// The network's side, picked by the top bits of a read's length byte.
void Network(UINT8 pick) {
  UINT8 event = 0;
  switch (pick) {
    case 1: event = BTUI_AG_EVT_INCOMING; break;
    case 2: event = BTUI_AG_EVT_REMOTE_ALERT; break;
    case 3: event = BTUI_AG_EVT_WAITING; break;
    default: return;
  }
  if (event != BTUI_AG_EVT_REMOTE_ALERT) {
    if (tBTUI_AG_CALL* p = btui_ag_get_free_call()) {
      p->in_use = 1;
      p->call_id = btui_ag_get_new_call_id();
      p->state = BTUI_AG_CALL_INCOMING;
      p->direction = 1;
      std::strcpy(p->number, "0246");
    }
  }
  btui_ag_proc_call_event(1, event, 0);
}

// Every call in use carries its own id 1..3.
void CheckCalls() {
  UINT8 seen = 0;
  for (const tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (!c.in_use) continue;
    if (c.call_id < 1 || c.call_id > BTUI_AG_MAX_CALLS || (seen & (1 << c.call_id))) std::abort();
    seen = static_cast<UINT8>(seen | 1 << c.call_id);
    if (strnlen(c.number, sizeof c.number) == sizeof c.number) std::abort();
  }
}

int BuffersInUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// In the fuzz task, once: the module's messages then land in the task's mailbox.
void Setup() {
  corvane_reset_layers();
  corvane_install_layers();
  bta_sys_init();
  bta_sys_set_trace_level(0);
  bta_ag_lower.PORT_WriteData = WriteData;
  bta_ag_lower.BTM_CreateSco = CreateSco;
  bta_ag_lower.BTM_RemoveSco = RemoveSco;
  bta_ag_lower.BTM_SetEScoMode = Ok8;
  bta_ag_lower.BTM_RegForEScoEvts = RegEsco;
  bta_ag_lower.BTM_ConfigScoPath = Path;
  bta_ag_lower.BTM_SetWBSCodec = Codec;
  bta_ag_lower.BTM_WriteVoiceSettings = Codec;
  bta_ag_lower.BTM_ReadLocalVersion = Version;
  bta_ag_lower.BTM_ReadLocalSupportedCommands = Cmds;
  bta_ag_co.bta_ag_co_audio_state = CoAudio;
  bta_ag_co.bta_dm_sco_co_init = CoScoInit;
  btui_cfg_set_defaults();
  BTA_AgEnable(BTA_AG_PARSE, Cback);
  Drain();
}

void RunInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 4) return;
  const int before = BuffersInUse();
  tBTA_AG_CBACK* const p_cback = bta_ag_cb.p_cback;
  bta_ag_cb = {};
  bta_ag_cb.p_cback = p_cback;
  bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[0];
  p_scb->in_use = TRUE;
  p_scb->state = BTA_AG_OPEN_ST;
  p_scb->conn_handle = 1;
  p_scb->sco_idx = 0;
  p_scb->hsp_version = 0x0102;
  p_scb->conn_service = data[0] & 1 ? BTA_AG_HFP_IDX : BTA_AG_HSP_IDX;
  p_scb->features = static_cast<UINT32>(data[1] | data[2] << 8 | (data[0] & 0x0E) << 15);
  p_scb->peer_version = static_cast<UINT16>(0x0100 + (data[3] & 0x0F));
  p_scb->slc_up = (data[3] & 0x80) != 0;
  p_scb->cmer_enabled = (data[3] & 0x40) != 0;
  bta_ag_at_parser_setup(p_scb);
  // The application: instance 0 holds the link, the phone idle.
  btui_platform_ag_init();
  tBTAPP_AG_INST& inst = btapp_ag_cb.inst[0];
  inst.handle = 1;
  inst.open = 1;
  inst.service_id = p_scb->conn_service == BTA_AG_HFP_IDX ? BTA_HFP_SERVICE_ID_AG : BTA_HSP_SERVICE_ID_AG;
  inst.peer_features = static_cast<UINT16>((data[3] & 0x20) ? 0x00D6 : 0x0096);
  btapp_ag_cb.cur_handle = 1;
  size_t at = 4;
  while (at < size) {
    // Each read: a length byte (its top bits pick the network's event after the read), then that
    // many bytes (fewer at the end).
    const UINT8 pick = data[at] >> 6;
    const size_t n = std::min<size_t>(data[at] % 64 + 1, size - at - 1);
    ++at;
    bta_ag_at_parse(&p_scb->at_cb, reinterpret_cast<const char*>(data + at), static_cast<UINT16>(n));
    at += n;
    Drain();
    Network(pick);
    Drain();
    CheckCalls();
  }
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
    bta_sys_timer_stop(&scb.act_timer);
    bta_sys_timer_stop(&scb.cn_timer);
    bta_sys_timer_stop(&scb.colli_timer);
  }
  Drain();
  if (BuffersInUse() != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  FuzzInTask::Start(RunInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4) FuzzInTask::Run(data, size);
  return 0;
}
