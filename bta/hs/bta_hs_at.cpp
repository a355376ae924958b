// The hands-free unit's AT layer: composing commands, the send queue with one command outstanding
// and its answer timer, the service-level set-up sequence, the result-line parser and the
// results of the headset and hands-free tables.
#include <cstdio>
#include <cstring>

#include "bta/dm/bta_dm_core.h"
#include "bta/hs/bta_hs_int.h"
#include "bta/sys/bta_utils.h"

namespace {

// Application commands and set-up steps both become AT text in one queue per connection, whose
// head stays queued while it awaits an answer. Received bytes are gathered into lines, matched
// against the headset or hands-free table, and turned into callback events or updates of the
// connection's gains, features and indicators. An OK, an ERROR or a timeout retires the head,
// sends the next command and, during hands-free set-up, moves slc_step on. The queue must be
// initialised before a command is sent, and the parser after conn_service is set, because that
// choice picks the table and its handler.
constexpr INT32 kAtTimeoutMs = 5000;
constexpr UINT32 kSniffResetMs = 5000;
// Profile versions compare as major and minor bytes. Set-up ends early below this value, while
// AT+BIA needs a version strictly above it.
constexpr UINT16 kHfpVersion15 = 0x0105;
constexpr UINT16 kCkpdButton = 200;
constexpr char kCr = '\r';
constexpr UINT8 kFirstPrintable = 0x20;
constexpr UINT8 kDel = 0x7F;
// "AT", the longest command string, "=?", a 255-character argument, CR and a NUL.
constexpr UINT16 kMaxCmdLen = 2 + 6 + 2 + BTA_HS_AT_STR_MAX + 1 + 1;

// The position in this table is the command index kept in each queued buffer. The empty last entry
// serves BTA_HS_UNAT_CMD, so its text follows "AT" directly: "+XYZ" goes out as "AT+XYZ".
const char* const kAtCmds[] = {
    "+VGS", "+VGM", "+CKPD", "A",     "D",     "+CCWA", "+CHLD", "+CHUP", "+CIND", "+CLIP",
    "+CMER", "+VTS", "+BINP", "+BLDN", "+BVRA", "+BRSF", "+NREC", "+CNUM", "+BTRH", "+COPS",
    "+CMEE", "+CLCC", "+BCC", "+BCS",  "+BAC",  "+BIA",  "+BIND", "+BIEV", "",
};
static_assert(sizeof(kAtCmds) / sizeof(kAtCmds[0]) == BTA_HS_AT_NONE + 1);

// Command code -> command index.
const UINT8 kCmdToIdx[BTA_HS_MAX_CMD + 1] = {0,  1,  2,  3,  12, 14, 13, 6,  7,  8,  17, 4, 16,
                                             11, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

enum : UINT8 { ARG_NONE = 0, ARG_STR = 1, ARG_INT = 2 };

// at_hsp_cback switches on bare positions in this table (0 and 1 end a command, 3 and 4 are
// speaker gain, 5 and 6 microphone gain), so inserting or moving a row means changing its case
// labels too.
const tBTA_HS_RESULT_ENTRY kHspResults[] = {
    {"OK", ARG_NONE, BTA_HS_OK_EVT},    {"ERROR", ARG_NONE, BTA_HS_ERROR_EVT}, {"RING", ARG_NONE, BTA_HS_RING_EVT},
    {"+VGS:", ARG_INT, BTA_HS_VGS_EVT}, {"+VGS=", ARG_INT, BTA_HS_VGS_EVT},    {"+VGM:", ARG_INT, BTA_HS_VGM_EVT},
    {"+VGM=", ARG_INT, BTA_HS_VGM_EVT}, {"", ARG_NONE, BTA_HS_NO_EVT},
};

// These are row numbers of kHfpResults, in the same order. A row added to one must be added at the
// same place in the other, or at_hfp_cback handles a result as its neighbour.
enum : UINT8 {
  HFP_OK, HFP_ERROR, HFP_RING, HFP_BUSY, HFP_VGS_C, HFP_VGS_E, HFP_VGM_C, HFP_VGM_E, HFP_CCWA, HFP_CHLD, HFP_CIND,
  HFP_CLIP, HFP_CIEV, HFP_BINP, HFP_BVRA_C, HFP_BVRA_E, HFP_BRSF, HFP_BSIR, HFP_CNUM, HFP_BTRH, HFP_COPS,
  HFP_CME_ERROR, HFP_CLCC, HFP_BCS, HFP_BIND,
};

// Gains and voice recognition are accepted with either ':' or '=' after the name. A row with
// BTA_HS_NO_EVT is consumed without a callback, as +BRSF is, and the empty prefix ends the search.
const tBTA_HS_RESULT_ENTRY kHfpResults[] = {
    {"OK", ARG_NONE, BTA_HS_OK_EVT},
    {"ERROR", ARG_NONE, BTA_HS_ERROR_EVT},
    {"RING", ARG_NONE, BTA_HS_RING_EVT},
    {"BUSY", ARG_NONE, BTA_HF_BUSY_EVT},
    {"+VGS:", ARG_INT, BTA_HS_VGS_EVT},
    {"+VGS=", ARG_INT, BTA_HS_VGS_EVT},
    {"+VGM:", ARG_INT, BTA_HS_VGM_EVT},
    {"+VGM=", ARG_INT, BTA_HS_VGM_EVT},
    {"+CCWA:", ARG_STR, BTA_HS_CCWA_EVT},
    {"+CHLD:", ARG_STR, BTA_HS_CHLD_EVT},
    {"+CIND:", ARG_STR, BTA_HS_CIND_EVT},
    {"+CLIP:", ARG_STR, BTA_HS_CLIP_EVT},
    {"+CIEV:", ARG_STR, BTA_HS_CIEV_EVT},
    {"+BINP:", ARG_STR, BTA_HS_BINP_EVT},
    {"+BVRA:", ARG_INT, BTA_HS_BVRA_EVT},
    {"+BVRA=", ARG_INT, BTA_HS_BVRA_EVT},
    {"+BRSF:", ARG_INT, BTA_HS_NO_EVT},
    {"+BSIR:", ARG_INT, BTA_HS_BSIR_EVT},
    {"+CNUM:", ARG_STR, BTA_HS_CNUM_EVT},
    {"+BTRH:", ARG_INT, BTA_HS_BTRH_EVT},
    {"+COPS:", ARG_STR, BTA_HS_COPS_EVT},
    {"+CME ERROR:", ARG_INT, BTA_HS_CMEE_EVT},
    {"+CLCC:", ARG_STR, BTA_HS_CLCC_EVT},
    {"+BCS:", ARG_INT, BTA_HF_BCS_EVT},
    {"+BIND:", ARG_STR, BTA_HF_BIND_EVT},
    {"", ARG_NONE, BTA_HS_NO_EVT},
};

// ----- Send queue ----------------------------------------------------------------------------------

const char* cmd_text(BT_HDR* p_buf) { return reinterpret_cast<const char*>(p_buf + 1); }

// The timer callback leaves the queue alone and posts an event carrying the handle from the
// timer's param, so that the expiry is handled as a message of the module.
void at_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  if (p == nullptr) return;
  *p = {BTA_HS_AT_TIMEOUT_EVT, 0, 0, static_cast<UINT16>(p_tle->param)};
  bta_sys_post_msg(p);
}

// The head is written but left in the queue, since its index is needed when the answer or the
// timeout comes. One timer per connection is enough because one command is outstanding at a time.
void send_next(tBTA_HS_SCB* p_scb) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&p_scb->at_cmd_queue));
  if (p_buf == nullptr) return;
  bta_sys_notify_busy(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  APPL_TRACE_EVENT("Sending AT cmd: %s", cmd_text(p_buf));
  UINT16 written = 0;
  bta_hs_lower.PORT_WriteData(p_scb->conn_handle, cmd_text(p_buf), p_buf->len, &written);
  p_scb->at_timer.p_cback = at_timer_cback;
  p_scb->at_timer.param = bta_hs_scb_to_handle(p_scb);
  bta_sys_timer_start(&p_scb->at_timer, 0, kAtTimeoutMs);
}

// The buffer is a header followed by the text; layer_specific holds the command index and len
// leaves out the NUL, which is there for the trace. Without a buffer the command is dropped and
// the count stays as it was.
void enqueue(tBTA_HS_SCB* p_scb, UINT8 idx, const char* p_text, UINT16 len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len + 1)));
  if (p_buf == nullptr) {
    APPL_TRACE_WARNING("No GKI buffer for cmd %s", p_text);
    return;
  }
  *p_buf = {0, len, 0, idx};
  std::memcpy(p_buf + 1, p_text, len);
  reinterpret_cast<char*>(p_buf + 1)[len] = '\0';
  GKI_enqueue(&p_scb->at_cmd_queue, p_buf);
  // A count of 1 means nothing was outstanding, so the command goes out at once. Otherwise it
  // waits for cmd_done or the timeout to reach it, which is why the count must follow each removal
  // from the queue.
  if (++p_scb->at_cmd_count == 1) send_next(p_scb);
}

void free_queue(tBTA_HS_SCB* p_scb) {
  // The timer stops first, as the command it was watching is about to be freed.
  bta_sys_timer_stop(&p_scb->at_timer);
  while (void* p = GKI_dequeue(&p_scb->at_cmd_queue)) GKI_freebuf(p);
  p_scb->at_cmd_count = 0;
}

// The head is answered: the next one goes out. The command code it was sent for, or 255.
UINT8 cmd_done(tBTA_HS_SCB* p_scb) {
  bta_sys_timer_stop(&p_scb->at_timer);
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->at_cmd_queue));
  if (p_buf == nullptr) {
    APPL_TRACE_WARNING("Received AT response, but no AT command pending");
    return BTA_HS_NO_CODE;
  }
  if (p_scb->at_cmd_count > 0) --p_scb->at_cmd_count;
  // The code is read before the buffer is freed. Commands that only set-up sends, such as +BRSF or
  // +CMER, have no code and give 255, which keeps their answers from the application.
  const UINT8 code = bta_hs_idx_to_cmd(static_cast<UINT8>(p_buf->layer_specific));
  GKI_freebuf(p_buf);
  if (!GKI_queue_is_empty(&p_scb->at_cmd_queue)) send_next(p_scb);
  return code;
}

// A gain command supersedes an earlier one of its kind that has not gone out yet.
void remove_pending(tBTA_HS_SCB* p_scb, UINT8 idx) {
  // The search begins after the head, which has already been written and still awaits its answer.
  // With ATD outstanding and AT+VGS=5 waiting, a new gain of 9 takes out the 5, so the gateway
  // gets just the 9.
  void* p_head = GKI_getfirst(&p_scb->at_cmd_queue);
  if (p_head == nullptr) return;
  for (void* p = GKI_getnext(p_head); p != nullptr; p = GKI_getnext(p)) {
    if (static_cast<BT_HDR*>(p)->layer_specific != idx) continue;
    APPL_TRACE_EVENT("Removing AT cmd %d from queue", idx);
    GKI_remove_from_queue(&p_scb->at_cmd_queue, p);
    GKI_freebuf(p);
    if (p_scb->at_cmd_count > 0) --p_scb->at_cmd_count;
    return;
  }
}

// ----- Results ------------------------------------------------------------------------------------

void report_val(tBTA_HS_SCB* p_scb, UINT8 event, tBTA_HS* p_val) {
  p_val->val.hdr.handle = bta_hs_scb_to_handle(p_scb);
  p_val->val.hdr.app_id = p_scb->app_id;
  bta_hs_report(p_scb, event, p_val);
}

// strncpy leaves no terminator when the text fills the limit, so the last byte is set by hand;
// longer results are cut to 255 characters.
void copy_str(tBTA_HS* p_val, const char* p_text) {
  std::strncpy(p_val->val.str, p_text, BTA_HS_AT_STR_MAX);
  p_val->val.str[BTA_HS_AT_STR_MAX] = '\0';
}

UINT16 to_num(const char* p_text) { return static_cast<UINT16>(bta_util_str_to_int(p_text)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An id of 0 marks a free slot, so asking for 0 finds nothing even when slots are empty.
tBTA_HS_HF_IND* find_hf_ind(tBTA_HS_SCB* p_scb, UINT32 id) {
  for (tBTA_HS_HF_IND& ind : p_scb->hf_ind)
    if (ind.ind_id == id && id != 0) return &ind;
  return nullptr;
}

// "+BIND:" as the answer to "AT+BIND=?" is the gateway's list of indicator ids; otherwise it is
// one indicator and its state.
void parse_bind(tBTA_HS_SCB* p_scb, const char* p_text) {
  // slc_step has already moved past the command in flight: step 7 sends AT+BIND=? and its answer
  // arrives while the value is 8. Renumbering the set-up steps means changing this test.
  if (p_scb->slc_step == 8) {
    for (const char* p = p_text; *p != '\0'; ++p) {
      if (!is_digit(*p) || *p == '0') continue;
      for (tBTA_HS_HF_IND& ind : p_scb->hf_ind) {
        // Each id takes the first free slot, and starts disabled until a later +BIND reports its
        // state. For "(1,2)" with free slots, ids 1 and 2 are stored; ids that find no free slot
        // are dropped.
        if (ind.ind_id != 0) continue;
        ind.ind_id = static_cast<UINT32>(*p - '0');
        ind.is_enable = FALSE;
        break;
      }
    }
    return;
  }
  const char* p = p_text;
  while (*p == ',' || *p == ' ') ++p;
  if (!is_digit(*p)) return;
  tBTA_HS_HF_IND* p_ind = find_hf_ind(p_scb, static_cast<UINT32>(*p - '0'));
  if (p_ind == nullptr) return;
  // The last digit after the id becomes the state, so "1,1" enables indicator 1 and "1,0" disables
  // it. An id not stored from the list is ignored.
  for (++p; *p != '\0'; ++p)
    if (is_digit(*p)) p_ind->is_enable = static_cast<UINT8>(*p - '0');
}

// idx is the matching row of kHfpResults and p_arg the rest of the line after its prefix. Each
// case fills the value and may cancel the row's event; the end of the function then advances
// set-up and reports.
void at_hfp_cback(tBTA_HS_SCB* p_scb, UINT16 idx, const char* p_arg) {
  tBTA_HS val = {};
  UINT8 event = kHfpResults[idx].event;
  switch (idx) {
    case HFP_OK:
    case HFP_ERROR:
      val.val.num = cmd_done(p_scb);
      // OK and ERROR carry the code of the command they answer. They are withheld when nothing was
      // pending, when the command has no code, or while the service level is not up, since those
      // answers belong to set-up.
      if (val.val.num == BTA_HS_NO_CODE || !p_scb->slc_up) event = BTA_HS_NO_EVT;
      break;
    case HFP_RING:
    case HFP_BUSY:
      break;
    case HFP_VGS_C:
    case HFP_VGS_E:
      val.val.num = to_num(p_arg);
      p_scb->spk_gain = static_cast<UINT8>(val.val.num);
      break;
    case HFP_VGM_C:
    case HFP_VGM_E:
      val.val.num = to_num(p_arg);
      p_scb->mic_gain = static_cast<UINT8>(val.val.num);
      break;
    case HFP_BVRA_C:
    case HFP_BVRA_E:
    case HFP_BSIR:
    case HFP_BTRH:
    case HFP_BCS:
      val.val.num = to_num(p_arg);
      break;
    case HFP_BRSF:
      // The gateway's features arrive ahead of the OK that ends AT+BRSF, so they are in place when
      // that OK makes bta_hs_slc_next choose the following step.
      p_scb->peer_features = to_num(p_arg);
      break;
    case HFP_CME_ERROR: {
      const UINT8 code = cmd_done(p_scb);
      if (code == BTA_HS_NO_CODE || !p_scb->slc_up) {
        event = BTA_HS_NO_EVT;
      } else {
        // The low byte is the command code and the high byte the error number. Error 30 in answer
        // to the dial command, code 11, gives 30 * 256 + 11 = 7691; an error number above 255
        // loses its upper bits.
        val.val.num = static_cast<UINT16>((to_num(p_arg) << 8) | code);
      }
      break;
    }
    case HFP_BIND:
      copy_str(&val, p_arg);
      parse_bind(p_scb, p_arg);
      break;
    default:
      copy_str(&val, p_arg);
      break;
  }
  // cmd_done has already retired the answered command, so the next set-up command finds its place
  // in the queue. The event was settled above, so an OK that completes set-up is not itself
  // reported.
  if ((idx == HFP_OK || idx == HFP_ERROR) && p_scb->slc_step != BTA_HS_SLC_DONE) bta_hs_slc_next(p_scb);
  if (event != BTA_HS_NO_EVT) report_val(p_scb, event, &val);
}

// Headset links have no step sequence, so an OK or ERROR just retires the command and is reported
// under the same conditions as for hands-free. RING falls to the default and is passed on without
// a value.
void at_hsp_cback(tBTA_HS_SCB* p_scb, UINT16 idx, const char* p_arg) {
  tBTA_HS val = {};
  UINT8 event = kHspResults[idx].event;
  switch (idx) {
    case 0:
    case 1:
      val.val.num = cmd_done(p_scb);
      if (val.val.num == BTA_HS_NO_CODE || !p_scb->slc_up) event = BTA_HS_NO_EVT;
      break;
    case 3:
    case 4:
      val.val.num = to_num(p_arg);
      p_scb->spk_gain = static_cast<UINT8>(val.val.num);
      break;
    case 5:
    case 6:
      val.val.num = to_num(p_arg);
      p_scb->mic_gain = static_cast<UINT8>(val.val.num);
      break;
    default:
      break;
  }
  if (event != BTA_HS_NO_EVT) report_val(p_scb, event, &val);
}

// Unknown lines reach the application on a hands-free connection whose features include
// BTA_HS_FEAT_UNAT; otherwise they are dropped.
void unat_cback(tBTA_HS_SCB* p_scb, UINT8 flag, const char* p_line) {
  if (p_scb->conn_service != BTA_HS_HFP_IDX || !(p_scb->features & BTA_HS_FEAT_UNAT) || flag != 1) return;
  tBTA_HS val = {};
  copy_str(&val, p_line);
  report_val(p_scb, BTA_HS_UNAT_EVT, &val);
}

void process_line(tBTA_HS_AT_CB* p_cb) {
  tBTA_HS_SCB* p_scb = p_cb->p_user;
  const char* p_line = p_cb->line;
  APPL_TRACE_EVENT("rcvd AT cmd: %s", p_line);
  // Idle is signalled before the handler runs, because cmd_done may send the next command and
  // signal busy again. In the reverse order the link would be marked idle with a command
  // outstanding.
  if (std::strcmp(p_line, "OK") == 0 || std::strcmp(p_line, "ERROR") == 0) {
    bta_sys_notify_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  }
  for (UINT16 i = 0; p_cb->p_table[i].p_prefix[0] != '\0'; ++i) {
    const char* p_prefix = p_cb->p_table[i].p_prefix;
    if (bta_util_ucase_cmp(p_prefix, p_line) != 0) continue;
    p_cb->p_cmd_cback(p_scb, i, p_line + std::strlen(p_prefix));
    return;
  }
  bta_sys_notify_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  p_cb->p_unat_cback(p_scb, 1, p_line);
}

// ----- Commands -------------------------------------------------------------------------------------

bool text_printable(const char* p) {
  for (; *p != '\0'; ++p) {
    const auto c = static_cast<UINT8>(*p);
    if (c < kFirstPrintable || c == kDel) return false;
  }
  return true;
}

bool is_dtmf(char c) { return is_digit(c) || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

void report_error(tBTA_HS_SCB* p_scb, UINT8 code) {
  tBTA_HS val = {};
  val.val.num = code;
  report_val(p_scb, BTA_HS_ERROR_EVT, &val);
}

void send_biev(tBTA_HS_SCB* p_scb, UINT16 num) {
  if (!(p_scb->features & BTA_HS_FEAT_HF_IND) || !(p_scb->peer_features & BTA_HS_PEER_FEAT_HF_IND)) {
    APPL_TRACE_DEBUG("HF Indicator is not supported!");
    return;
  }
  char arg[24];
  if (num == 1) {
    // Indicator 1 is sent only if the gateway listed it and enabled it. With the default
    // configuration value of 1 the command becomes AT+BIEV=1,1.
    const tBTA_HS_HF_IND* p_ind = find_hf_ind(p_scb, 1);
    if (p_ind == nullptr || !p_ind->is_enable) {
      APPL_TRACE_DEBUG("HF indicator %d is disabled by peer!", num);
      return;
    }
    std::snprintf(arg, sizeof(arg), "1,%u", static_cast<unsigned>(p_bta_hs_cfg->hf_ind_value));
  } else {
    APPL_TRACE_DEBUG("Invalid UUID %x", num);
    std::snprintf(arg, sizeof(arg), "%u,%u", num, num);
  }
  bta_hs_send_cmd(p_scb, BTA_HS_AT_BIEV, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, arg, 0);
}

// The gain is stored first, so set-up steps 9 and 10 send the latest value. Older waiting commands
// must be removed before the new one is queued, or the new one itself could be taken out.
void send_gain(tBTA_HS_SCB* p_scb, UINT8 idx, UINT8 gain) {
  if (idx == BTA_HS_AT_VGS) {
    p_scb->spk_gain = gain;
  } else {
    p_scb->mic_gain = gain;
  }
  remove_pending(p_scb, idx);
  bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, gain);
}

void hfp_cmd(tBTA_HS_SCB* p_scb, UINT8 code, const UINT8* p_data) {
  UINT16 num = 0;
  // The payload is a plain byte buffer, so the number is copied out rather than read through a
  // cast pointer, which could be misaligned. It is meaningful just for commands that carry a
  // UINT16.
  std::memcpy(&num, p_data, sizeof(num));
  const char* p_str = reinterpret_cast<const char*>(p_data);
  // Refused text is reported as an ERROR event with the command's code, so the application gets an
  // outcome although nothing was sent.
  if (!bta_hs_cmd_text_ok(code, p_str)) {
    APPL_TRACE_WARNING("bta_hs_hfp_cmd: text of command %d refused", code);
    report_error(p_scb, code);
    return;
  }
  const UINT8 idx = bta_hs_cmd_to_idx(code);
  switch (code) {
    case BTA_HS_SPK_CMD:
    case BTA_HS_MIC_CMD:
      send_gain(p_scb, idx, p_data[0]);
      break;
    case BTA_HS_CKPD_CMD:
    case BTA_HS_BIND_CMD:
      break;
    case BTA_HS_A_CMD:
    case BTA_HS_BLDN_CMD:
    case BTA_HS_CHUP_CMD:
    case BTA_HS_CNUM_CMD:
    case BTA_HS_CLCC_CMD:
    case BTA_HS_BCC_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_EXE, BTA_HS_AT_ARG_NONE, nullptr, 0);
      break;
    case BTA_HS_BINP_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 1);
      break;
    case BTA_HS_NREC_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 0);
      break;
    case BTA_HS_BVRA_CMD:
    case BTA_HS_CHLD_CMD:
    case BTA_HS_BTRH_CMD:
    case BTA_HS_CMEE_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, num);
      break;
    case BTA_HS_BCS_CMD:
      // The codec is recorded before the confirmation goes out: 2 selects mSBC and every other
      // number is kept as CVSD, while the number sent is the one given.
      p_scb->codec = num == BTA_HS_CODEC_MSBC ? BTA_HS_CODEC_MSBC : BTA_HS_CODEC_CVSD;
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, num);
      break;
    case BTA_HS_CIND_CMD:
    case BTA_HS_COPS_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_READ, BTA_HS_AT_ARG_NONE, nullptr, 0);
      break;
    case BTA_HS_D_CMD:
    case BTA_HS_UNAT_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_EXE, BTA_HS_AT_ARG_STR, p_str, 0);
      break;
    case BTA_HS_VTS_CMD:
    case BTA_HS_BAC_CMD:
      bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, p_str, 0);
      break;
    case BTA_HS_BIA_CMD:
      // Gateways at version 1.5 or below are not sent AT+BIA; the application gets an ERROR event
      // for it instead.
      if (p_scb->peer_version > kHfpVersion15) {
        bta_hs_send_cmd(p_scb, idx, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, p_str, 0);
      } else {
        report_error(p_scb, code);
      }
      break;
    case BTA_HS_BIEV_CMD:
      send_biev(p_scb, num);
      break;
    default:
      break;
  }
}

// A headset connection knows gains and the button press, which always sends AT+CKPD=200. Other
// codes are ignored without an event.
void hsp_cmd(tBTA_HS_SCB* p_scb, UINT8 code, const UINT8* p_data) {
  switch (code) {
    case BTA_HS_SPK_CMD:
    case BTA_HS_MIC_CMD:
      send_gain(p_scb, bta_hs_cmd_to_idx(code), p_data[0]);
      break;
    case BTA_HS_CKPD_CMD:
      bta_hs_send_cmd(p_scb, BTA_HS_AT_CKPD, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, kCkpdButton);
      break;
    default:
      break;
  }
}

}  // namespace

UINT8 bta_hs_cmd_to_idx(UINT8 code) { return code <= BTA_HS_MAX_CMD ? kCmdToIdx[code] : BTA_HS_NO_CODE; }

// Reverse search of the same table, so the two mappings cannot drift apart. An index that no
// command code uses gives BTA_HS_NO_CODE.
UINT8 bta_hs_idx_to_cmd(UINT8 idx) {
  for (UINT8 code = 0; code <= BTA_HS_MAX_CMD; ++code)
    if (kCmdToIdx[code] == idx) return code;
  return BTA_HS_NO_CODE;
}

// Codes whose payload is a number or empty return TRUE without p_text being read as text, so
// hfp_cmd can call this for every code.
BOOLEAN bta_hs_cmd_text_ok(UINT8 code, const char* p_text) {
  switch (code) {
    case BTA_HS_D_CMD: {
      if (!text_printable(p_text) || p_text[0] == '\0') return FALSE;
      // A semicolon may stand only at the end, where it asks for a voice call. "5551234;" passes
      // and "555;1234" is refused, because what follows a semicolon would be taken as a further
      // command on the same line.
      const char* p_semi = std::strchr(p_text, ';');
      return p_semi == nullptr || p_semi[1] == '\0';
    }
    case BTA_HS_VTS_CMD:
      // Exactly one tone character is accepted, upper case for A to D. An empty text fails the
      // first test, so the second byte is not read.
      return is_dtmf(p_text[0]) && p_text[1] == '\0';
    case BTA_HS_BAC_CMD:
    case BTA_HS_BIA_CMD:
    case BTA_HS_UNAT_CMD:
      return text_printable(p_text);
    default:
      return TRUE;
  }
}

// cmd_idx is a position in kAtCmds, not an application command code. Set, index 0 and number 9
// give "AT+VGS=9" and a CR, a length of 9. A null string adds no argument, and text is cut at 255
// characters, which kMaxCmdLen has room for.
void bta_hs_send_cmd(tBTA_HS_SCB* p_scb, UINT8 cmd_idx, UINT8 type, UINT8 arg_kind, const char* p_str, UINT16 num) {
  char text[kMaxCmdLen];
  int n = std::snprintf(text, sizeof(text), "AT%s", kAtCmds[cmd_idx]);
  switch (type) {
    case BTA_HS_AT_SET: n += std::snprintf(text + n, sizeof(text) - n, "="); break;
    case BTA_HS_AT_READ: n += std::snprintf(text + n, sizeof(text) - n, "?"); break;
    case BTA_HS_AT_TEST: n += std::snprintf(text + n, sizeof(text) - n, "=?"); break;
    default: break;
  }
  if (arg_kind == BTA_HS_AT_ARG_STR && p_str != nullptr) {
    n += std::snprintf(text + n, sizeof(text) - n, "%.*s", BTA_HS_AT_STR_MAX, p_str);
  } else if (arg_kind == BTA_HS_AT_ARG_INT) {
    // Five digits and a NUL hold the largest UINT16, 65535.
    char digits[6];
    bta_util_itoa(num, digits);
    n += std::snprintf(text + n, sizeof(text) - n, "%s", digits);
  }
  text[n++] = kCr;
  text[n] = '\0';
  enqueue(p_scb, cmd_idx, text, static_cast<UINT16>(n));
}

// Buffers still in the queue are not freed here; a queue in use is emptied with the flush or free
// call.
void bta_hs_at_queue_init(tBTA_HS_SCB* p_scb) {
  GKI_init_queue(&p_scb->at_cmd_queue);
  p_scb->at_cmd_count = 0;
  APPL_TRACE_DEBUG("AT command send queue initialized");
}

void bta_hs_at_queue_flush(tBTA_HS_SCB* p_scb) {
  free_queue(p_scb);
  APPL_TRACE_DEBUG("AT command send queue flushed");
}

void bta_hs_at_queue_free(tBTA_HS_SCB* p_scb) {
  free_queue(p_scb);
  APPL_TRACE_DEBUG("AT command send queue freed");
}

// conn_service must already be set. The table and the handler are chosen together, since the
// handler interprets row numbers of that table.
void bta_hs_at_parser_init(tBTA_HS_SCB* p_scb) {
  tBTA_HS_AT_CB& cb = p_scb->at_cb;
  const bool hfp = p_scb->conn_service == BTA_HS_HFP_IDX;
  cb.p_table = hfp ? kHfpResults : kHspResults;
  cb.p_cmd_cback = hfp ? at_hfp_cback : at_hsp_cback;
  cb.p_unat_cback = unat_cback;
  cb.p_user = p_scb;
  cb.max_len = BTA_HS_AT_MAX_LEN;
  bta_hs_at_parser_reset(&cb);
}

void bta_hs_at_parser_reset(tBTA_HS_AT_CB* p_cb) {
  p_cb->cur_len = 0;
  p_cb->state = 0;
  p_cb->line[0] = '\0';
}

// State and partial line live in the control block, so a line split over several calls is joined.
// For CR LF "OK" CR LF, the leading CR and LF are skipped, the letters are stored, the next CR
// hands over "OK", and the last LF is skipped before the following line.
BOOLEAN bta_hs_at_parse(tBTA_HS_AT_CB* p_cb, const char* p_buf, UINT16 len) {
  if (p_cb->p_table == nullptr) return TRUE;  // no connection set the parser up
  for (UINT16 i = 0; i < len; ++i) {
    const char c = p_buf[i];
    if (p_cb->state == 0) {
      if (static_cast<UINT8>(c) < kFirstPrintable) continue;
      p_cb->state = 1;
      p_cb->cur_len = 0;
    }
    if (c == kCr) {
      p_cb->line[p_cb->cur_len] = '\0';
      process_line(p_cb);
      bta_hs_at_parser_reset(p_cb);
      continue;
    }
    p_cb->line[p_cb->cur_len++] = c;
    // The longest accepted line has max_len - 1 characters, which leaves a place for its NUL. On
    // reaching the limit the line and the rest of this buffer are dropped and FALSE is returned.
    if (p_cb->cur_len >= p_cb->max_len) {
      APPL_TRACE_EVENT("AT Parser reached max length: %d", p_cb->cur_len);
      bta_hs_at_parser_reset(p_cb);
      return FALSE;
    }
  }
  return TRUE;
}

// slc_step is the next step to try. Each call passes over steps that the two sides' features rule
// out until one sends a command, then waits for its OK, ERROR or timeout to be called again.
// Without indicator support on both sides, for example, steps 6 to 8 are crossed in one call.
void bta_hs_slc_next(tBTA_HS_SCB* p_scb) {
  const UINT16 f = p_scb->features;
  const UINT16 pf = p_scb->peer_features;
  const bool codec = (f & BTA_HS_FEAT_CODEC) && (pf & BTA_HS_PEER_FEAT_CODEC);
  const bool three_way = (f & BTA_HS_FEAT_3WAY) && (pf & BTA_HS_PEER_FEAT_3WAY);
  const bool hf_ind = (f & BTA_HS_FEAT_HF_IND) && (pf & BTA_HS_PEER_FEAT_HF_IND);
  auto send = [p_scb](UINT8 idx, UINT8 type, UINT8 kind, const char* p_str, UINT16 num) {
    bta_hs_send_cmd(p_scb, idx, type, kind, p_str, num);
  };
  bool sent = false;
  while (!sent && p_scb->slc_step <= 14) {
    sent = true;
    switch (p_scb->slc_step) {
      case 0:
        // The mask strips local-only bits such as BTA_HS_FEAT_UNAT: features 0x1096 become 0x0096,
        // sent as AT+BRSF=150.
        send(BTA_HS_AT_BRSF, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, f & 0x23FF);
        break;
      case 1:
        if (codec) {
          send(BTA_HS_AT_BAC, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, "1,2", 0);
        } else {
          send(BTA_HS_AT_CIND, BTA_HS_AT_TEST, BTA_HS_AT_ARG_NONE, nullptr, 0);
          // The increment after the switch then gives 3. Left at 1, the value would become 2 and
          // the same AT+CIND=? would be sent twice.
          p_scb->slc_step = 2;  // step 2's command went out now
        }
        break;
      case 2:
        send(BTA_HS_AT_CIND, BTA_HS_AT_TEST, BTA_HS_AT_ARG_NONE, nullptr, 0);
        break;
      case 3:
        send(BTA_HS_AT_CIND, BTA_HS_AT_READ, BTA_HS_AT_ARG_NONE, nullptr, 0);
        break;
      case 4:
        send(BTA_HS_AT_CMER, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, "3,0,0,1", 0);
        break;
      case 5:
        if (three_way) send(BTA_HS_AT_CHLD, BTA_HS_AT_TEST, BTA_HS_AT_ARG_NONE, nullptr, 0);
        sent = three_way;
        break;
      case 6:
        if (hf_ind) send(BTA_HS_AT_BIND, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, p_bta_hs_cfg->p_hf_ind_list, 0);
        sent = hf_ind;
        break;
      case 7:
        if (hf_ind) send(BTA_HS_AT_BIND, BTA_HS_AT_TEST, BTA_HS_AT_ARG_NONE, nullptr, 0);
        sent = hf_ind;
        break;
      case 8:
        if (hf_ind) send(BTA_HS_AT_BIND, BTA_HS_AT_READ, BTA_HS_AT_ARG_NONE, nullptr, 0);
        sent = hf_ind;
        break;
      case 9:
        sent = (f & BTA_HS_FEAT_VOL) != 0;
        if (sent) send(BTA_HS_AT_VGM, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, p_scb->mic_gain);
        break;
      case 10:
        sent = (f & BTA_HS_FEAT_VOL) != 0;
        if (sent) send(BTA_HS_AT_VGS, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, p_scb->spk_gain);
        break;
      case 11:
        sent = (f & BTA_HS_FEAT_CLIP) != 0;
        if (sent) send(BTA_HS_AT_CLIP, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 1);
        break;
      case 12: {
        const bool ccwa = (f & BTA_HS_FEAT_3WAY) != 0;
        if (ccwa) send(BTA_HS_AT_CCWA, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 1);
        APPL_TRACE_EVENT("Peer Profile Version: %x", p_scb->peer_version);
        if (p_scb->peer_version < kHfpVersion15) {
          // An older gateway gets no further steps, and the service opens without waiting for the
          // answer to AT+CCWA. That answer later finds set-up done and a command without a code,
          // so it neither advances nor reports anything. The return avoids the increment below.
          p_scb->slc_step = BTA_HS_SLC_DONE;
          bta_hs_svc_conn_open(p_scb);
          return;
        }
        if (!ccwa) {
          // With nothing sent for call waiting, no answer would come to call this function again,
          // so the operator format command goes out in this same step.
          send(BTA_HS_AT_COPS, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, "3,0", 0);
          p_scb->slc_step = 13;  // step 13's command went out now
        }
        break;
      }
      case 13:
        send(BTA_HS_AT_COPS, BTA_HS_AT_SET, BTA_HS_AT_ARG_STR, "3,0", 0);
        break;
      case 14:
        send(BTA_HS_AT_CMEE, BTA_HS_AT_SET, BTA_HS_AT_ARG_INT, nullptr, 1);
        break;
      default:
        break;
    }
    ++p_scb->slc_step;
  }
  if (!sent) ++p_scb->slc_step;  // a value above 14 sends nothing and counts on
  if (p_scb->slc_step >= BTA_HS_SLC_DONE) {
    p_scb->slc_step = BTA_HS_SLC_DONE;
    bta_hs_svc_conn_open(p_scb);
  }
}

void bta_hs_send_at_cmd(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  const UINT8 code = p_data->api_cmd.command;
  // The range is checked before the code is used for table lookups or put in a report.
  if (code > BTA_HS_MAX_CMD) {
    APPL_TRACE_ERROR("bta_hs_hfp_cmd: unknown command %d", code);
    return;
  }
  APPL_TRACE_DEBUG("reset sniff timer for any AT commands");
  // The low-power timer restarts for any known command code, even one the connected service then
  // ignores or refuses.
  bta_hs_lower.pm_restart_timer(p_scb->peer_addr, kSniffResetMs);
  if (p_scb->conn_service == BTA_HS_HFP_IDX) {
    hfp_cmd(p_scb, code, p_data->api_cmd.data);
  } else {
    hsp_cmd(p_scb, code, p_data->api_cmd.data);
  }
}

// The unanswered head is retired as if it had been answered, so a silent gateway delays later
// commands without blocking them. With an empty queue nothing is reported and set-up does not
// move.
void bta_hs_at_timeout(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  APPL_TRACE_EVENT("No response received for previous AT command, sending next");
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->at_cmd_queue));
  UINT8 code = BTA_HS_NO_CODE;
  if (p_buf != nullptr) {
    code = bta_hs_idx_to_cmd(static_cast<UINT8>(p_buf->layer_specific));
    GKI_freebuf(p_buf);
    if (p_scb->at_cmd_count > 0) --p_scb->at_cmd_count;
  }
  bta_sys_notify_idle(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  // The application hears of the lost answer as of an ERROR; the set-up goes on as after one.
  if (p_buf != nullptr && code != BTA_HS_NO_CODE && p_scb->slc_up) report_error(p_scb, code);
  // Waiting commands go first. With none waiting the count is 0, so the command of the next set-up
  // step is sent as soon as it is queued.
  if (!GKI_queue_is_empty(&p_scb->at_cmd_queue)) send_next(p_scb);
  if (p_buf != nullptr && p_scb->conn_service == BTA_HS_HFP_IDX && p_scb->slc_step != BTA_HS_SLC_DONE) {
    bta_hs_slc_next(p_scb);
  }
}
