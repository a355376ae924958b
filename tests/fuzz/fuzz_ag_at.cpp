// Feeds arbitrary device bytes, split into reads of arbitrary sizes, to the audio gateway's command
// parser on a connection as HFP or HSP, before or after its service-level connection, with
// arbitrary local features and peer version; a test application answers every event with results.
// Every write must be one result line framed by CR LF with no line break inside, every text reported
// must end within its field, and the instance must give back every buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta/ag/bta_ag_int.h"
#include "gki/gki.h"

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

// The application's answers, run after each read as the BTU task would take their messages.
std::vector<tBTA_AG_API_RESULT> g_answers;

void Answer(UINT8 result, const char* p_str, UINT8 ok_flag) {
  tBTA_AG_API_RESULT r = {};
  r.hdr.event = BTA_AG_API_RESULT_EVT;
  r.result = result;
  std::strncpy(r.data.str, p_str, sizeof(r.data.str) - 1);
  r.data.ok_flag = ok_flag;
  r.data.num = 129;
  r.data.audio_handle = 1;
  r.data.ind_id = 1;
  r.data.ind_value = 1;
  g_answers.push_back(r);
}

void Cback(UINT8 event, tBTA_AG* p) {
  if (p != nullptr && event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_BIEV_EVT &&
      strnlen(p->val.str, sizeof p->val.str) == sizeof p->val.str) {
    std::abort();
  }
  switch (event) {
    case BTA_AG_AT_CIND_EVT: Answer(BTA_AG_CIND_RES, "0,0,1,4,0,3,0,0", 0); break;
    case BTA_AG_AT_D_EVT:
      Answer(BTA_AG_UNAT_RES, "", BTA_AG_OK_CONTINUE);
      Answer(BTA_AG_OUT_CALL_ORIG_RES, "", 0);
      break;
    case BTA_AG_AT_A_EVT: Answer(BTA_AG_IN_CALL_CONN_RES, "", 0); break;
    case BTA_AG_AT_CHUP_EVT: Answer(BTA_AG_END_CALL_RES, "", 0); break;
    case BTA_AG_AT_CHLD_EVT: Answer(BTA_AG_IN_CALL_HELD_RES, "", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_CLCC_EVT: Answer(BTA_AG_CLCC_RES, "1,1,4,0,0,\"0246\",129", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_COPS_EVT: Answer(BTA_AG_COPS_RES, "0,0,\"Net\"", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_CNUM_EVT: Answer(BTA_AG_CNUM_RES, ",\"0246\",129", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_BINP_EVT: Answer(BTA_AG_BINP_RES, "\"0246\"", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_BTRH_EVT: Answer(BTA_AG_BTRH_RES, "", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_BIND_EVT: Answer(BTA_AG_BIND_RES, "", 0); break;
    case BTA_AG_AT_UNAT_EVT: Answer(BTA_AG_UNAT_RES, "\r\n+X: 1\r\n", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_BVRA_EVT: Answer(BTA_AG_BVRA_RES, "", BTA_AG_OK_CONTINUE); break;
    case BTA_AG_AT_CBC_EVT: Answer(BTA_AG_IN_CALL_RES, "\"0246\"", 0); break;
    default: break;
  }
}

int BuffersInUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Setup() {
  GKI_init();
  GKI_unlock();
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 4) return 0;
  const int before = BuffersInUse();
  bta_ag_cb = {};
  bta_ag_cb.p_cback = Cback;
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
  size_t at = 4;
  while (at < size) {
    // Each read: a length byte, then that many bytes (fewer at the end).
    const size_t n = std::min<size_t>(data[at] % 64 + 1, size - at - 1);
    ++at;
    bta_ag_at_parse(&p_scb->at_cb, reinterpret_cast<const char*>(data + at), static_cast<UINT16>(n));
    at += n;
    std::vector<tBTA_AG_API_RESULT> answers;
    answers.swap(g_answers);
    for (tBTA_AG_API_RESULT& r : answers) bta_ag_sm_execute(p_scb, BTA_AG_API_RESULT_EVT, reinterpret_cast<tBTA_AG_DATA*>(&r));
  }
  g_answers.clear();
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
    bta_sys_timer_stop(&scb.act_timer);
    bta_sys_timer_stop(&scb.cn_timer);
    bta_sys_timer_stop(&scb.colli_timer);
  }
  if (BuffersInUse() != before) std::abort();
  return 0;
}
