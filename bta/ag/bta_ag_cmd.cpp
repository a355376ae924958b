// The audio gateway's AT layer above the parser: what each headset and hands-free command does (the
// answers the module gives itself, the events for the application, the service-level connection
// set-up), the encoding of the application's results into result codes, the call indicators, the
// ring repetition and the HF indicators.
#include <cstdio>
#include <cstring>

#include "bta/ag/bta_ag_int.h"
#include "bta/sys/bta_utils.h"

namespace {

constexpr INT32 kRingTimeoutMs = 4000;
constexpr UINT16 kHfpVersion15 = 0x0105;
constexpr UINT16 kHspVersion12 = 0x0102;
// AT+BRSF answers with the low 12 feature bits only. The local bits from BTA_AG_FEAT_BTRH
// (0x10000) up steer this module and are not shown to the peer: features 0x40025 is sent as 0x25,
// that is 37.
constexpr UINT32 kBrsfMask = 0x0FFF;
constexpr UINT8 kFirstPrintable = 0x20;
// Also keeps the shift 1u << ind in parse_bia within 32 bits.
constexpr int kMaxBiaEntries = 20;
constexpr UINT8 kNoEvt = 0xFF;
constexpr UINT16 kClipTypeDefault = 0x81;
constexpr UINT16 kClipTypeMinIntl = 0x80;
constexpr UINT16 kClipTypeMaxIntl = 0xAF;
constexpr UINT16 kClipTypeUnknown = 0xFF;
// Tells the application that AT+BTRH? asked for the state; the values a peer can set are 0 to 2,
// so 3 cannot be mistaken for one.
constexpr UINT16 kBtrhReadNum = 3;
// In a BTRH result from the application: send no +BTRH line, just the OK if one is asked for.
constexpr UINT16 kBtrhNoResult = 4;
constexpr UINT16 kUnatMaxLen = 256;

// Extended error codes.
constexpr UINT16 BTA_AG_ERR_OP_NOT_SUPPORTED = 4;
constexpr UINT16 BTA_AG_ERR_INVALID_INDEX = 21;
constexpr UINT16 BTA_AG_ERR_INV_CHAR_IN_TSTR = 25;
constexpr UINT16 BTA_AG_ERR_INV_CHAR_IN_DSTR = 27;

// ----- Command tables ----------------------------------------------------------------------------------

const tBTA_AG_AT_CMD kHspCmds[] = {
    {"+CKPD", BTA_AG_AT_SET, BTA_AG_AT_INT, 200, 200},
    {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
};
// Indexes into kHspCmds, which the parser passes as cmd; the order must match the rows above.
enum : UINT16 { HSP_CKPD, HSP_VGS, HSP_VGM };

// Each row gives the name, the argument forms allowed, the format and the range. The parser tests
// the range only for a "=" argument of a BTA_AG_AT_INT row, so the limits in the text rows are not
// enforced and such arguments are checked in at_hfp_cback. The empty name ends the search.
const tBTA_AG_AT_CMD kHfpCmds[] = {
    {"A", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"D", BTA_AG_AT_NONE | BTA_AG_AT_FREE, BTA_AG_AT_STR, 0, 0},
    {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+CCWA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CHLD", BTA_AG_AT_SET | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 4},
    {"+CHUP", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+CIND", BTA_AG_AT_READ | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 0},
    {"+CLIP", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CMER", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+VTS", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+BINP", BTA_AG_AT_SET, BTA_AG_AT_INT, 1, 1},
    {"+BLDN", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BVRA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BRSF", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+NREC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 0},
    {"+CNUM", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BTRH", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 2},
    {"+CLCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+COPS", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+CMEE", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BIA", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 20},
    {"+CBC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 100},
    {"+BCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BCS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+BIND", BTA_AG_AT_SET | BTA_AG_AT_READ | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 0},
    {"+BIEV", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+BAC", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
};
// Row numbers of kHfpCmds, also used to index kHfpCmdEvt. A new command goes into all three at the
// same place.
enum : UINT16 {
  HFP_A, HFP_D, HFP_VGS, HFP_VGM, HFP_CCWA, HFP_CHLD, HFP_CHUP, HFP_CIND, HFP_CLIP, HFP_CMER, HFP_VTS, HFP_BINP,
  HFP_BLDN, HFP_BVRA, HFP_BRSF, HFP_NREC, HFP_CNUM, HFP_BTRH, HFP_CLCC, HFP_COPS, HFP_CMEE, HFP_BIA, HFP_CBC,
  HFP_BCC, HFP_BCS, HFP_BIND, HFP_BIEV, HFP_BAC, HFP_NUM_CMDS,
};
// Compares the number of rows only, the end row included; two swapped rows would still pass.
static_assert(sizeof(kHfpCmds) / sizeof(kHfpCmds[0]) == HFP_NUM_CMDS + 1);

// The event each hands-free command reports (unless its handling suppresses it).
const UINT8 kHfpCmdEvt[HFP_NUM_CMDS] = {
    BTA_AG_AT_A_EVT,    BTA_AG_AT_D_EVT,    BTA_AG_SPK_EVT,     BTA_AG_MIC_EVT,     kNoEvt,
    BTA_AG_AT_CHLD_EVT, BTA_AG_AT_CHUP_EVT, BTA_AG_AT_CIND_EVT, kNoEvt,             kNoEvt,
    BTA_AG_AT_VTS_EVT,  BTA_AG_AT_BINP_EVT, BTA_AG_AT_BLDN_EVT, BTA_AG_AT_BVRA_EVT, kNoEvt,
    BTA_AG_AT_NREC_EVT, BTA_AG_AT_CNUM_EVT, BTA_AG_AT_BTRH_EVT, BTA_AG_AT_CLCC_EVT, BTA_AG_AT_COPS_EVT,
    kNoEvt,             kNoEvt,             BTA_AG_AT_CBC_EVT,  kNoEvt,             BTA_AG_AT_BCS_EVT,
    BTA_AG_AT_BIND_EVT, BTA_AG_AT_BIEV_EVT, BTA_AG_AT_BAC_EVT,
};

// ----- Result table ----------------------------------------------------------------------------------

enum : UINT8 { FMT_NONE = 0, FMT_INT = 1, FMT_STR = 2 };

// The prefix of a result line and what follows it: nothing, a decimal number or a text.
struct tBTA_AG_RESULT {
  const char* p_res;
  UINT8 fmt;
};

// Indexes into kResults, in the same order. RES_NONE has no row there and must not reach
// send_result.
enum : UINT8 {
  RES_OK, RES_ERROR, RES_RING, RES_BUSY, RES_VGS, RES_VGM, RES_CCWA, RES_CHLD, RES_CIND, RES_CLIP, RES_CIEV,
  RES_BINP, RES_BVRA, RES_BRSF, RES_BSIR, RES_CNUM, RES_BTRH, RES_CLCC, RES_COPS, RES_CMEE, RES_BCS, RES_BIND,
  RES_UNAT, RES_NONE = 0xFF,
};

const tBTA_AG_RESULT kResults[] = {
    {"OK", FMT_NONE},       {"ERROR", FMT_NONE},   {"RING", FMT_NONE},    {"BUSY", FMT_NONE},
    {"+VGS: ", FMT_INT},    {"+VGM: ", FMT_INT},   {"+CCWA: ", FMT_STR},  {"+CHLD: ", FMT_STR},
    {"+CIND: ", FMT_STR},   {"+CLIP: ", FMT_STR},  {"+CIEV: ", FMT_STR},  {"+BINP: ", FMT_STR},
    {"+BVRA: ", FMT_INT},   {"+BRSF: ", FMT_INT},  {"+BSIR: ", FMT_INT},  {"+CNUM: ", FMT_STR},
    {"+BTRH: ", FMT_INT},   {"+CLCC: ", FMT_STR},  {"+COPS: ", FMT_STR},  {"+CME ERROR: ", FMT_INT},
    {"+BCS: ", FMT_INT},    {"+BIND: ", FMT_STR},  {"", FMT_STR},
};
static_assert(sizeof(kResults) / sizeof(kResults[0]) == RES_UNAT + 1);

// Result code -> result index (call results send no line of their own).
const UINT8 kResToIdx[BTA_AG_NUM_RES] = {
    RES_VGS,  RES_VGM,  RES_BSIR, RES_CIND, RES_BINP, RES_CIEV, RES_BVRA, RES_CNUM,
    RES_BTRH, RES_CLCC, RES_COPS, RES_NONE, RES_NONE, RES_CCWA, RES_NONE, RES_NONE,
    RES_NONE, RES_NONE, RES_NONE, RES_NONE, RES_BIND, RES_BUSY, RES_UNAT,
};

// Call-setup value per result code.
UINT8 callsetup_of(UINT8 result) {
  // Results that end the set-up phase, such as a connected, cancelled or ended call, fall to 0.
  switch (result) {
    case BTA_AG_IN_CALL_RES:
    case BTA_AG_CALL_WAIT_RES: return 1;
    case BTA_AG_OUT_CALL_ORIG_RES: return 2;
    case BTA_AG_OUT_CALL_ALERT_RES: return 3;
    default: return 0;
  }
}

// ----- Sending ----------------------------------------------------------------------------------------

void send_result(tBTA_AG_SCB* p_scb, UINT8 code, const char* p_arg, UINT16 int_arg) {
  // CR LF, the longest prefix, a whole result text, CR LF and a NUL.
  char buf[2 + 12 + BTA_AG_RES_STR_LEN + 2 + 1];
  // Frames one line as CR LF, prefix, argument, CR LF. For example RES_VGS with 9 on a hands-free
  // connection gives "+VGS: 9" between the two breaks. The code is not range-checked here.
  const tBTA_AG_RESULT& res = kResults[code];
  size_t n = 0;
  buf[n++] = '\r';
  buf[n++] = '\n';
  const size_t prefix_len = std::strlen(res.p_res);
  std::memcpy(buf + n, res.p_res, prefix_len);
  // The headset profile writes its gain results with '=' in place of ':'.
  if (p_scb->conn_service == BTA_AG_HSP_IDX && (code == RES_VGS || code == RES_VGM)) buf[n + 4] = '=';
  n += prefix_len;
  if (res.fmt == FMT_INT) {
    n += bta_util_itoa(int_arg, buf + n);
  } else if (res.fmt == FMT_STR && p_arg != nullptr) {
    // Cut at 257 characters, so the 12 of "+CME ERROR: ", the longest prefix, both line breaks and
    // the NUL always fit in buf.
    const size_t len = strnlen(p_arg, BTA_AG_RES_STR_LEN - 1);
    std::memcpy(buf + n, p_arg, len);
    n += len;
  }
  buf[n++] = '\r';
  buf[n++] = '\n';
  buf[n] = '\0';
  bta_sys_notify_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  UINT16 written = 0;
  bta_ag_lower.PORT_WriteData(p_scb->conn_handle, buf, static_cast<UINT16>(n), &written);
}

void send_ok(tBTA_AG_SCB* p_scb) { send_result(p_scb, RES_OK, nullptr, 0); }

void send_error(tBTA_AG_SCB* p_scb, UINT16 errcode) {
  // The numeric code reaches the peer only after AT+CMEE=1 on a hands-free connection; otherwise
  // it is dropped and a plain ERROR is sent.
  if (p_scb->conn_service == BTA_AG_HFP_IDX && p_scb->cmee_enabled) {
    send_result(p_scb, RES_CMEE, nullptr, errcode);
  } else {
    send_result(p_scb, RES_ERROR, nullptr, 0);
  }
}

// Sends "+CIEV: id,value" when the peer wants it. The three call indicators ignore the AT+BIA mask
// and are remembered, so an unchanged value is not sent twice unless forced. The other indicators
// are not stored and go out each time.
void send_ind(tBTA_AG_SCB* p_scb, UINT16 id, UINT16 value, BOOLEAN force) {
  const bool call_ind = id == BTA_AG_IND_CALL || id == BTA_AG_IND_CALLSETUP || id == BTA_AG_IND_CALLHELD;
  if (!call_ind && id < 32 && (p_scb->bia_mask & (1u << id))) {
    APPL_TRACE_DEBUG("Indicator is masked out id=%d", id);
    return;
  }
  UINT8* p_stored = nullptr;
  if (id == BTA_AG_IND_CALL) p_stored = &p_scb->call_ind;
  if (id == BTA_AG_IND_CALLSETUP) p_stored = &p_scb->callsetup_ind;
  if (id == BTA_AG_IND_CALLHELD) p_stored = &p_scb->callheld_ind;
  if (p_stored != nullptr) {
    if (*p_stored == value && !force) return;
    *p_stored = static_cast<UINT8>(value);
  }
  // Tested after the store above: the call state is tracked even while reporting is off, so later
  // changes are judged against the current value.
  if (!p_scb->cmer_enabled) return;
  // Exactly enough for the longest case, "65535,65535" and its NUL.
  char str[12];
  std::snprintf(str, sizeof(str), "%u,%u", id, value);
  send_result(p_scb, RES_CIEV, str, 0);
}

void start_ring_timer(tBTA_AG_SCB* p_scb) {
  // Runs on timer expiry and just posts the event back to the module. The entry carries the
  // instance's handle, not a pointer to it, so nothing of the connection is touched here.
  p_scb->act_timer.p_cback = [](tGKI_TIMER_LIST_ENT* p_tle) {
    bta_ag_post(static_cast<UINT16>(p_tle->param), static_cast<UINT16>(p_tle->event));
  };
  p_scb->act_timer.param = bta_ag_scb_to_idx(p_scb);
  bta_sys_timer_start(&p_scb->act_timer, BTA_AG_RING_TOUT_EVT, kRingTimeoutMs);
}

BOOLEAN has_control_byte(const char* p_str) {
  // Compared as unsigned: where char is signed, UTF-8 bytes above 0x7F would otherwise be negative
  // and count as control bytes.
  for (const char* p = p_str; *p != '\0'; ++p)
    if (static_cast<UINT8>(*p) < kFirstPrintable) return TRUE;
  return FALSE;
}

// An in-band ring tone needs the voice link, and the module has one for its instances, so it is
// ruled out while another instance is open.
BOOLEAN inband_usable(const tBTA_AG_SCB* p_scb) { return p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb); }

// ----- Commands -------------------------------------------------------------------------------------

void report_val(tBTA_AG_SCB* p_scb, UINT8 event, const char* p_arg, UINT16 num, UINT8 idx) {
  // Builds the event on this stack frame with unused fields zero. A text longer than 256
  // characters is cut and still terminated.
  tBTA_AG data = {};
  data.val.hdr.handle = bta_ag_scb_to_idx(p_scb);
  data.val.hdr.app_id = p_scb->app_id;
  data.val.num = num;
  data.val.idx = idx;
  if (p_arg != nullptr) {
    std::strncpy(data.val.str, p_arg, BTA_AG_AT_MAX_LEN);
    data.val.str[BTA_AG_AT_MAX_LEN] = '\0';
  }
  bta_ag_report(event, &data);
}

void at_hsp_cback(tBTA_AG_SCB* p_scb, UINT16 cmd, UINT8, char* p_arg, INT16 int_arg) {
  APPL_TRACE_DEBUG("AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, BTA_AG_AT_SET, int_arg, p_arg);
  // The OK goes out before the event, so the answer to the command precedes whatever the
  // application sends in response. The events below follow the HSP_ order; each command takes only
  // the "=" form, which is why the trace prints that type as a constant.
  send_ok(p_scb);
  static const UINT8 kEvt[] = {BTA_AG_AT_CKPD_EVT, BTA_AG_SPK_EVT, BTA_AG_MIC_EVT};
  if (cmd < sizeof(kEvt)) report_val(p_scb, kEvt[cmd], p_arg, static_cast<UINT16>(int_arg), 0);
}

// "AT+CMER=": up to four comma-separated numbers, -1 where one is missing or unparsable.
void parse_cmer(const char* p_arg, INT16 out[4]) {
  // Missing trailing fields keep this -1. "3,0,0,1" gives {3, 0, 0, 1}; "3,0" gives {3, 0, -1,
  // -1}, which the caller refuses because the fourth number is required.
  for (int i = 0; i < 4; ++i) out[i] = -1;
  char field[8];
  int n = 0;
  size_t len = 0;
  bool too_long = false;
  for (const char* p = p_arg;; ++p) {
    if (*p == ',' || *p == '\0') {
      field[len] = '\0';
      if (n < 4 && !too_long) out[n] = bta_util_str_to_int(field);
      ++n;
      len = 0;
      too_long = false;
      if (*p == '\0' || n >= 4) break;
    } else if (len + 1 < sizeof(field)) {
      field[len++] = *p;
    } else {
      // A field of more than 7 characters stays -1 as a whole, rather than being read as a
      // shortened number.
      too_long = true;
    }
  }
}

// "AT+BIA=": TRUE and the new mask when every entry is "0", "1" or empty.
BOOLEAN parse_bia(const char* p_arg, UINT32 mask, UINT32* p_mask) {
  // Entry n belongs to bit n, the bit send_ind tests for indicator id n. "0" sets the bit (masked
  // out), "1" clears it and an empty entry leaves it. From mask 0x08, "0,,1" sets bit 1 and clears
  // bit 3, giving 0x02.
  int ind = 1;
  const char* p = p_arg;
  for (;;) {
    const char* p_end = std::strchr(p, ',');
    const size_t len = p_end != nullptr ? static_cast<size_t>(p_end - p) : std::strlen(p);
    // Entries past the twentieth are stepped over unchecked. On a bad entry *p_mask is not
    // written, so the caller's mask stays as it was.
    if (ind <= kMaxBiaEntries) {
      if (len > 1) return FALSE;
      if (len == 1) {
        if (*p == '0') {
          mask |= 1u << ind;
        } else if (*p == '1') {
          mask &= ~(1u << ind);
        } else {
          return FALSE;
        }
      }
    }
    if (p_end == nullptr) break;
    p = p_end + 1;
    ++ind;
  }
  *p_mask = mask;
  return TRUE;
}

// Records the indicators the peer supports, one per digit: "1,2" takes two slots. A slot counts as
// free while its ind_id is 0, and an id that finds none is dropped.
void bind_set(tBTA_AG_SCB* p_scb, const char* p_arg) {
  for (const char* p = p_arg; *p != '\0'; ++p) {
    if (*p == ',' || *p == ' ') continue;
    // Only a digit names an indicator; anything else would make up an id.
    if (*p < '0' || *p > '9') continue;
    for (tBTA_AG_PEER_HF_IND& ind : p_scb->peer_hf_ind) {
      if (ind.ind_id != 0) continue;
      ind.ind_id = static_cast<UINT32>(*p - '0');
      ind.is_supported = TRUE;
      break;
    }
  }
}

// Answers AT+BIND? with one +BIND line per configured indicator and copies each into the instance.
// That copy is what a later BTA_AG_BIND_RES searches and switches, so before this read no
// indicator can be changed.
void bind_read(tBTA_AG_SCB* p_scb) {
  int stored = 0;
  for (int i = 0; i < p_bta_ag_cfg->num_local_hf_ind; ++i) {
    if (stored >= BTA_AG_MAX_NUM_LOCAL_HF_IND) {
      APPL_TRACE_WARNING("No space for more hf indicator");
      break;
    }
    const tBTA_AG_HF_IND& ind = p_bta_ag_cfg->hf_ind[i];
    p_scb->local_hf_ind[stored++] = ind;
    char str[24];
    std::snprintf(str, sizeof(str), "%u,%u", ind.ind_id, ind.is_enable);
    send_result(p_scb, RES_BIND, str, 0);
  }
}

void bac(tBTA_AG_SCB* p_scb, const char* p_arg) {
  // Both sides must have announced codec negotiation, so AT+BRSF has to come before AT+BAC.
  // Otherwise the peer's list is cleared and sco_codec stays as it was.
  if (!(p_scb->peer_features & BTA_AG_PEER_FEAT_CODEC) || !(p_scb->features & BTA_AG_FEAT_CODEC)) {
    p_scb->peer_codecs = 0;
    APPL_TRACE_ERROR("Unexpected CMD:AT+BAC, Codec Negotiation is not supported");
    return;
  }
  UINT16 codecs = 0;
  const char* p = p_arg;
  while (*p != '\0') {
    char field[8];
    size_t len = 0;
    while (*p != '\0' && *p != ',') {
      if (len + 1 < sizeof(field)) field[len++] = *p;
      ++p;
    }
    field[len] = '\0';
    if (*p == ',') ++p;
    const INT16 id = bta_util_str_to_int(field);
    if (id == BTA_AG_CODEC_CVSD || id == BTA_AG_CODEC_MSBC) {
      // The ids 1 (CVSD) and 2 (mSBC) are also separate bits, so they can be ORed: "1,2" gives 3
      // and selects mSBC, "1" gives 1 and selects CVSD. Unknown ids are traced and skipped.
      codecs |= static_cast<UINT16>(id);
    } else {
      APPL_TRACE_WARNING("Unknown Codec UUID(%d) received", id);
    }
  }
  p_scb->peer_codecs = codecs;
  p_scb->codec_updated = TRUE;
  if (codecs & BTA_AG_CODEC_MSBC) {
    p_scb->sco_codec = BTA_AG_CODEC_MSBC;
    APPL_TRACE_DEBUG("Received AT+BAC, updating sco codec to MSBC");
  } else {
    p_scb->sco_codec = BTA_AG_CODEC_CVSD;
    APPL_TRACE_DEBUG("Received AT+BAC, updating sco codec to CVSD");
  }
  // The voice link is waiting for this very peer to confirm a codec that may no longer be on its
  // list. The running wait is stopped and the negotiation starts again with the new choice.
  if (bta_ag_cb.sco.state == BTA_AG_SCO_CODEC_ST && bta_ag_cb.sco.p_curr_scb == p_scb) {
    bta_sys_timer_stop(&p_scb->cn_timer);
    bta_ag_codec_negotiate(p_scb);
  }
}

void at_hfp_cback(tBTA_AG_SCB* p_scb, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg) {
  // A dialled number is the phone's data: the trace shows its last two characters only.
  char masked[4] = "*";
  if (cmd == HFP_D) {
    const size_t len = std::strlen(p_arg);
    // "12345" is traced as "*45"; at most three characters and the NUL, which fills masked.
    std::snprintf(masked, sizeof(masked), "*%s", len > 2 ? p_arg + len - 2 : p_arg);
  }
  APPL_TRACE_DEBUG("HFP AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, cmd == HFP_D ? masked : p_arg);
  // Starts from the table's event; the cases below may withdraw it. Where a case sends neither OK
  // nor error, as for AT+CNUM, AT+CLCC or a valid dial string, the peer is still waiting and the
  // application has to answer through BTA_AgResult.
  UINT8 event = kHfpCmdEvt[cmd];
  UINT16 num = static_cast<UINT16>(int_arg);
  UINT8 idx = 0;
  const bool ecc_both = (p_scb->features & BTA_AG_FEAT_ECC) && (p_scb->peer_features & BTA_AG_PEER_FEAT_ECC);
  // Refuses the command: the error is the whole answer and the application hears nothing of it. A
  // case must not send an OK after this.
  auto fail = [&](UINT16 err) {
    send_error(p_scb, err);
    event = kNoEvt;
  };
  switch (cmd) {
    case HFP_A:
    case HFP_VGS:
    case HFP_VGM:
    case HFP_CHUP:
    case HFP_CBC:
      send_ok(p_scb);
      break;
    case HFP_D:
      // Three forms: '>' followed by digits only, 'V' when both sides have the VOIP feature, or an
      // ordinary dial string. The text after D is passed on whole, its leading '>' or 'V'
      // included.
      if (p_arg[0] == '>') {
        if (!bta_util_check_digits(p_arg + 1)) fail(BTA_AG_ERR_INV_CHAR_IN_DSTR);
      } else if (p_arg[0] == 'V') {
        if (!(p_scb->peer_features & BTA_AG_PEER_FEAT_VOIP) || !(p_scb->features & BTA_AG_FEAT_VOIP)) {
          fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
        }
      } else if (!bta_util_check_dial_string(p_arg)) {
        fail(BTA_AG_ERR_INV_CHAR_IN_DSTR);
      }
      break;
    case HFP_CCWA:
      p_scb->ccwa_enabled = static_cast<UINT8>(int_arg);
      send_ok(p_scb);
      break;
    case HFP_CHLD:
      if (arg_type == BTA_AG_AT_TEST) {
        const bool ecc = p_scb->peer_version >= kHfpVersion15 && ecc_both;
        send_result(p_scb, RES_CHLD, ecc ? p_bta_ag_cfg->chld_val_ecc : p_bta_ag_cfg->chld_val, 0);
        send_ok(p_scb);
        event = kNoEvt;
        // The connection counts as set up after the last command the two feature sets call for:
        // AT+CMER without three-way calling on both sides, AT+CHLD=? with it, or AT+BIND? when
        // both also have HF indicators. These three places must agree, or the set-up completes
        // early or not at all.
        if (!p_scb->slc_up && !((p_scb->features & BTA_AG_FEAT_HF_IND) &&
                                (p_scb->peer_features & BTA_AG_PEER_FEAT_HF_IND))) {
          bta_ag_svc_conn_open(p_scb, nullptr);
        }
        break;
      }
      // What follows the first character is a call number: "21" gives idx 1, plain "2" gives idx
      // 0. A number needs enhanced call control on both sides.
      if (p_arg[0] != '\0' && p_arg[1] != '\0') {
        const INT16 n = bta_util_str_to_int(p_arg + 1);
        if (n >= 0 && n < 255) idx = static_cast<UINT8>(n);
      }
      if (idx != 0 && !ecc_both) {
        fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
        break;
      }
      if (p_arg[0] == '2') {
        // The next held-call indicator is then always sent.
        for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
          // 3 lies outside the indicator's range of 0 to 2, so the next value differs from the
          // stored one and gets past the duplicate test in send_ind.
          if (scb.in_use && scb.call_ind == 1 && scb.callsetup_ind == 0) scb.callheld_ind = 3;
        }
      }
      break;
    case HFP_CIND:
      if (arg_type == BTA_AG_AT_TEST) {
        send_result(p_scb, RES_CIND, p_bta_ag_cfg->cind_info, 0);
        send_ok(p_scb);
        event = kNoEvt;
      }
      break;
    case HFP_CLIP:
      p_scb->clip_enabled = static_cast<UINT8>(int_arg);
      send_ok(p_scb);
      break;
    case HFP_CMER: {
      INT16 v[4];
      parse_cmer(p_arg, v);
      if (v[0] == -1 || v[3] == -1) {
        fail(BTA_AG_ERR_INV_CHAR_IN_TSTR);
        break;
      }
      // "3,0,0,1" turns indicator reporting on and "3,0,0,0" turns it off. Other readable numbers
      // are answered with OK but change nothing.
      if (v[0] == 3 && (v[3] == 0 || v[3] == 1)) p_scb->cmer_enabled = static_cast<UINT8>(v[3]);
      send_ok(p_scb);
      // With three-way calling on both sides the set-up is not finished yet: AT+CHLD=? follows and
      // opens the connection.
      if (!p_scb->slc_up && !((p_scb->features & BTA_AG_FEAT_3WAY) &&
                              (p_scb->peer_features & BTA_AG_PEER_FEAT_3WAY))) {
        bta_ag_svc_conn_open(p_scb, nullptr);
      }
      break;
    }
    case HFP_VTS:
      if (std::strlen(p_arg) != 1) {
        fail(BTA_AG_ERR_INV_CHAR_IN_TSTR);
        break;
      }
      send_ok(p_scb);
      break;
    case HFP_BINP:
      if (!(p_scb->features & BTA_AG_FEAT_VTAG)) fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
      break;
    case HFP_BVRA:
      if (!(p_scb->features & BTA_AG_FEAT_VREC)) fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
      break;
    case HFP_BRSF:
      // The other commands test these bits, so before AT+BRSF has arrived the features that need
      // both sides are not available.
      p_scb->peer_features = static_cast<UINT16>(int_arg);
      APPL_TRACE_DEBUG("BRSF HF : 0x%x , phone : 0x%x", p_scb->peer_features, p_scb->features);
      send_result(p_scb, RES_BRSF, nullptr, static_cast<UINT16>(p_scb->features & kBrsfMask));
      send_ok(p_scb);
      break;
    // The table admits only the argument 0, so the peer can switch noise reduction off but not on.
    case HFP_NREC:
      if (!(p_scb->features & BTA_AG_FEAT_ECNR)) {
        fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
        break;
      }
      send_ok(p_scb);
      break;
    case HFP_BTRH:
      if (!(p_scb->features & BTA_AG_FEAT_BTRH)) {
        fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
        break;
      }
      // A read is not answered here: the application gets 3 and replies with BTA_AG_BTRH_RES.
      if (arg_type == BTA_AG_AT_READ) {
        num = kBtrhReadNum;
        break;
      }
      // A change is announced on each connected instance, the one that sent it included, before
      // the OK ends the command.
      for (tBTA_AG_SCB& scb : bta_ag_cb.scb) {
        if (scb.in_use && scb.conn_handle != 0) send_result(&scb, RES_BTRH, nullptr, num);
      }
      send_ok(p_scb);
      break;
    case HFP_CLCC:
      if (!(p_scb->features & BTA_AG_FEAT_ECS)) fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
      break;
    case HFP_COPS:
      // Setting the name format is just acknowledged; the read form goes to the application, which
      // knows the operator.
      if (arg_type == BTA_AG_AT_SET) {
        send_ok(p_scb);
        event = kNoEvt;
      }
      break;
    case HFP_CMEE:
      if (!(p_scb->features & BTA_AG_FEAT_EXTERR)) {
        fail(BTA_AG_ERR_OP_NOT_SUPPORTED);
        break;
      }
      p_scb->cmee_enabled = static_cast<UINT8>(int_arg);
      send_ok(p_scb);
      break;
    case HFP_BIA: {
      // Parsed into a separate mask, so a list that fails halfway does not leave part of its
      // entries in force.
      UINT32 mask = 0;
      if (!parse_bia(p_arg, p_scb->bia_mask, &mask)) {
        fail(BTA_AG_ERR_INVALID_INDEX);
        break;
      }
      p_scb->bia_mask = mask;
      send_ok(p_scb);
      break;
    }
    case HFP_BCC:
      // OK first, so that the answer to AT+BCC precedes anything that opening the link makes the
      // module send.
      send_ok(p_scb);
      bta_ag_sco_open(p_scb, nullptr);
      break;
    case HFP_BCS: {
      send_ok(p_scb);
      bta_sys_timer_stop(&p_scb->cn_timer);
      // Stays BTA_AG_CODEC_NONE for an unknown id, so the id itself never takes part in the
      // comparison below.
      UINT16 codec = BTA_AG_CODEC_NONE;
      if (int_arg == BTA_AG_CODEC_CVSD || int_arg == BTA_AG_CODEC_MSBC) {
        codec = static_cast<UINT16>(int_arg);
      } else {
        APPL_TRACE_ERROR("Unknown codec_uuid %d", int_arg);
      }
      // Must follow the choice made in bta_ag_send_bcs. With codec_fallback set CVSD was offered
      // even if sco_codec holds mSBC, so a reply of 1 is a match and 2 is not.
      const UINT16 expected = p_scb->codec_fallback ? BTA_AG_CODEC_CVSD : p_scb->sco_codec;
      bta_ag_sco_codec_nego(p_scb, codec == expected);
      num = expected;
      break;
    }
    case HFP_BIND:
      if (arg_type == BTA_AG_AT_SET) {
        bind_set(p_scb, p_arg);
        send_ok(p_scb);
      } else if (arg_type == BTA_AG_AT_TEST) {
        send_result(p_scb, RES_BIND, p_bta_ag_cfg->bind_info, 0);
        send_ok(p_scb);
      } else {
        bind_read(p_scb);
        send_ok(p_scb);
        // The last step of the set-up when both sides have HF indicators. slc_up keeps a later
        // AT+BIND? from opening the connection a second time.
        if (!p_scb->slc_up) bta_ag_svc_conn_open(p_scb, nullptr);
      }
      break;
    case HFP_BIEV:
      send_ok(p_scb);
      break;
    case HFP_BAC:
      // OK goes first because bac() may restart the codec negotiation. sco_codec is read after it,
      // so that the event carries the new choice.
      send_ok(p_scb);
      bac(p_scb, p_arg);
      num = p_scb->sco_codec;
      break;
    default:
      break;
  }
  // The connection may have gone meanwhile (a released instance reports nothing).
  if (event != kNoEvt && p_scb->in_use) report_val(p_scb, event, p_arg, num, idx);
}

void at_err_cback(tBTA_AG_SCB* p_scb, BOOLEAN unknown, char* p_arg) {
  if (unknown && p_arg != nullptr && p_arg[0] == '\0') {
    APPL_TRACE_DEBUG("Empty AT cmd string received");
    send_ok(p_scb);
    return;
  }
  // An unknown command goes to the application when that feature is on and the text is valid UTF-8
  // of at most 256 bytes. No OK is sent for it, so the application must answer with
  // BTA_AG_UNAT_RES. A known command with a wrong form or argument arrives with unknown FALSE and
  // gets the error below.
  if (unknown && p_arg != nullptr && (p_scb->features & BTA_AG_FEAT_UNAT) && std::strlen(p_arg) <= kUnatMaxLen) {
    char text[kUnatMaxLen + 1] = {};
    std::memcpy(text, p_arg, std::strlen(p_arg));
    if (bta_util_check_utf8(reinterpret_cast<UINT8*>(text), kUnatMaxLen)) {
      report_val(p_scb, BTA_AG_AT_UNAT_EVT, text, 0, 0);
      return;
    }
  }
  send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
}

// ----- Results -----------------------------------------------------------------------------------------

void open_link(tBTA_AG_SCB* p_scb) { bta_ag_sco_open(p_scb, nullptr); }
void close_link(tBTA_AG_SCB* p_scb) { bta_ag_sco_close(p_scb, nullptr); }

void send_text_result(tBTA_AG_SCB* p_scb, UINT8 result, const tBTA_AG_RES_DATA& d) {
  // An error replaces the text. BTA_AG_OK_DONE sends the text without an OK, BTA_AG_OK_CONTINUE
  // ends the answer with one. A list of two calls is thus two CLCC results, the first with DONE
  // and the second with CONTINUE; an empty text with CONTINUE sends the OK alone.
  if (d.ok_flag == BTA_AG_OK_ERROR) {
    send_error(p_scb, d.errcode);
    return;
  }
  if (d.str[0] != '\0') send_result(p_scb, kResToIdx[result], d.str, 0);
  if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
}

// Sends the application's raw text framed once, whatever framing it already has.
void send_unat(tBTA_AG_SCB* p_scb, const tBTA_AG_RES_DATA& d, BOOLEAN hfp) {
  if (d.ok_flag == BTA_AG_OK_ERROR) {
    if (hfp) {
      send_error(p_scb, d.errcode);
    } else {
      send_result(p_scb, RES_ERROR, nullptr, 0);
    }
    return;
  }
  if (d.str[0] != '\0') {
    char text[BTA_AG_RES_STR_LEN];
    std::memcpy(text, d.str, sizeof(text));
    char* p = text;
    size_t len = std::strlen(p);
    // Takes off one pair of line breaks per round, since send_result adds its own. CR LF X CR LF
    // has length 5: p moves on by 2, the length becomes 1 and X remains. The test for 4 keeps the
    // two breaks from being the same bytes.
    while (len >= 4 && p[0] == '\r' && p[1] == '\n' && p[len - 2] == '\r' && p[len - 1] == '\n') {
      p[len - 2] = '\0';
      p += 2;
      len -= 4;
    }
    APPL_TRACE_DEBUG("BTA_AG_RES :%s", p);
    send_result(p_scb, RES_UNAT, p, 0);
  }
  if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
}

void hfp_in_call(tBTA_AG_SCB* p_scb, const tBTA_AG_RES_DATA& d) {
  bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  UINT16 type = d.num;
  // A type outside 0x80 to 0xAF, other than 0xFF, is replaced by 0x81: number "123" with type 0 is
  // stored as "123,129". Without a number clip stays empty, and bta_ag_send_ring leaves out the
  // +CLIP line.
  if (!((type >= kClipTypeMinIntl && type <= kClipTypeMaxIntl) || type == kClipTypeUnknown)) type = kClipTypeDefault;
  APPL_TRACE_DEBUG("CLIP type :%d", type);
  if (d.str[0] != '\0') {
    std::snprintf(p_scb->clip, sizeof(p_scb->clip), "%s,%d", d.str, type);
  } else {
    p_scb->clip[0] = '\0';
  }
  // The link of the previous call is still closing. The new call is only noted in post_sco; its
  // indicators and RING must not overtake those that end the old call.
  if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
    p_scb->post_sco = BTA_AG_POST_SCO_CALL_END_INCALL;
    return;
  }
  bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
  // Without in-band ringing, or with the link already up, RING goes out at once. Otherwise it
  // waits for the link, so that the peer can play the phone's own tone; post_sco is set before the
  // open so that the reason is in place when the link reports.
  if (bta_ag_sco_is_open(p_scb) || !inband_usable(p_scb) || (p_scb->features & BTA_AG_FEAT_NOSCO)) {
    bta_ag_send_ring(p_scb, nullptr);
  } else {
    p_scb->post_sco = BTA_AG_POST_SCO_RING;
    open_link(p_scb);
  }
}

void hfp_result(tBTA_AG_SCB* p_scb, UINT8 result, const tBTA_AG_RES_DATA& d) {
  APPL_TRACE_DEBUG("bta_ag_hfp_result : res = %d", result);
  // audio_handle says where the call's sound belongs: this handle asks for the link here, 0 asks
  // for it to be closed, and another instance's handle leaves this link alone. BTA_AG_FEAT_NOSCO
  // turns off this link handling.
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  const bool nosco = (p_scb->features & BTA_AG_FEAT_NOSCO) != 0;
  switch (result) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      send_result(p_scb, kResToIdx[result], nullptr, d.num);
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d.state;
      APPL_TRACE_DEBUG("inband_enabled set to %d", p_scb->inband_enabled);
      send_result(p_scb, RES_BSIR, nullptr, d.state);
      break;
    case BTA_AG_BVRA_RES:
      send_result(p_scb, RES_BVRA, nullptr, d.state);
      break;
    case BTA_AG_CIND_RES:
      // The stored values change only when the text has them; otherwise they stay.
      if (d.str[0] >= '0' && d.str[0] <= '9') p_scb->call_ind = static_cast<UINT8>(d.str[0] - '0');
      // Relies on one-digit values in the first two places: "1,0,3" stores call 1 and callsetup 0.
      // Testing the earlier characters first keeps bytes behind a short text from being taken for
      // a value.
      if (d.str[0] != '\0' && d.str[1] != '\0' && d.str[2] >= '0' && d.str[2] <= '9') {
        p_scb->callsetup_ind = static_cast<UINT8>(d.str[2] - '0');
      }
      APPL_TRACE_DEBUG("cind call:%d callsetup:%d", p_scb->call_ind, p_scb->callsetup_ind);
      send_result(p_scb, RES_CIND, d.str, 0);
      send_ok(p_scb);
      break;
    case BTA_AG_BINP_RES:
    case BTA_AG_CNUM_RES:
    case BTA_AG_CLCC_RES:
    case BTA_AG_COPS_RES:
      send_text_result(p_scb, result, d);
      break;
    case BTA_AG_BTRH_RES:
      if (d.ok_flag == BTA_AG_OK_ERROR) {
        send_error(p_scb, d.errcode);
        break;
      }
      if (d.num != kBtrhNoResult) send_result(p_scb, RES_BTRH, nullptr, d.num);
      if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
      break;
    case BTA_AG_IND_RES:
      send_ind(p_scb, d.ind_id, d.ind_value, d.ind_force);
      break;
    case BTA_AG_IN_CALL_RES:
      hfp_in_call(p_scb, d);
      break;
    case BTA_AG_IN_CALL_CONN_RES:
      bta_sys_timer_stop(&p_scb->act_timer);
      // When the link has to be opened or closed first, the indicators are put off and post_sco
      // remembers why. When it is already as wanted they go out now.
      if (d.audio_handle == handle && !bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        open_link(p_scb);
      } else if (d.audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        close_link(p_scb);
      } else {
        bta_ag_send_call_inds(p_scb, result);
      }
      break;
    case BTA_AG_CALL_WAIT_RES:
      if (p_scb->ccwa_enabled) send_result(p_scb, RES_CCWA, d.str, 0);
      bta_ag_send_call_inds(p_scb, result);
      break;
    case BTA_AG_OUT_CALL_ORIG_RES:
      // Moving the sound to the phone comes first, with the indicators put off until then. In the
      // other branch the peer gets callsetup 2 before the link opens.
      if (d.audio_handle == 0 && bta_ag_sco_is_open(p_scb) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_ORIG;
        close_link(p_scb);
      } else {
        bta_ag_send_call_inds(p_scb, result);
        if (d.audio_handle == handle && !nosco) open_link(p_scb);
      }
      break;
    case BTA_AG_OUT_CALL_ALERT_RES:
      bta_ag_send_call_inds(p_scb, result);
      if (d.audio_handle == handle && !bta_ag_sco_is_open(p_scb) && !nosco) open_link(p_scb);
      break;
    case BTA_AG_OUT_CALL_CONN_RES:
      bta_ag_send_call_inds(p_scb, result);
      if (!nosco) {
        if (d.audio_handle == handle) {
          open_link(p_scb);
        } else if (d.audio_handle == 0) {
          close_link(p_scb);
        }
      }
      break;
    case BTA_AG_CALL_CANCEL_RES:
      bta_ag_send_call_inds(p_scb, result);
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_timer_stop(&p_scb->act_timer);
      // Three cases. A link that is open or opening is closed first and the end is announced
      // afterwards. If a new call came in during that closing and has now ended too, post_sco
      // drops back to the plain call end. With no link involved the indicators go out at once.
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !nosco) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
        close_link(p_scb);
      } else if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END_INCALL) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
      } else {
        bta_ag_send_call_inds(p_scb, result);
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_IN_CALL_HELD_RES:
      bta_sys_timer_stop(&p_scb->act_timer);
      bta_ag_send_call_inds(p_scb, result);
      break;
    case BTA_AG_BIND_RES: {
      tBTA_AG_HF_IND* p_local = nullptr;
      bool peer = false;
      for (tBTA_AG_HF_IND& ind : p_scb->local_hf_ind)
        if (ind.ind_id != 0 && ind.ind_id == d.ind_id) p_local = &ind;
      for (const tBTA_AG_PEER_HF_IND& ind : p_scb->peer_hf_ind) peer = peer || (ind.ind_id != 0 && ind.ind_id == d.ind_id);
      // The indicator must be in both lists, filled by AT+BIND= and AT+BIND?. Empty slots hold id
      // 0 and are left out of the search, so a result with id 0 is refused as well.
      if (p_local == nullptr || !peer) {
        APPL_TRACE_WARNING("Invalid HF Indicator ID %d", d.ind_id);
        break;
      }
      // ind_force carries the wanted state for this result. Any non-zero value becomes 1, so that
      // it compares equal to a stored 1 and an unchanged state sends no line.
      const UINT8 enable = d.ind_force ? 1 : 0;
      if (p_local->is_enable == enable) {
        APPL_TRACE_DEBUG("HF Indicator is already %s", enable ? "ON" : "OFF");
        break;
      }
      p_local->is_enable = enable;
      char str[24];
      std::snprintf(str, sizeof(str), "%u,%u", d.ind_id, enable);
      send_result(p_scb, RES_BIND, str, 0);
      break;
    }
    case BTA_AG_BUSY_RES:
      send_result(p_scb, RES_BUSY, nullptr, 0);
      break;
    case BTA_AG_UNAT_RES:
      send_unat(p_scb, d, TRUE);
      break;
    default:
      break;
  }
}

// The headset profile has no call indicators here: a call shows itself through RING and the voice
// link, and results without a case send nothing.
void hsp_result(tBTA_AG_SCB* p_scb, UINT8 result, const tBTA_AG_RES_DATA& d) {
  APPL_TRACE_DEBUG("bta_ag_hsp_result : res = %d", result);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  const bool nosco = (p_scb->features & BTA_AG_FEAT_NOSCO) != 0;
  switch (result) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      send_result(p_scb, kResToIdx[result], nullptr, d.num);
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d.state;
      break;
    case BTA_AG_IN_CALL_RES:
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      if (!bta_ag_sco_is_open(p_scb) && inband_usable(p_scb) && !nosco) {
        // Below version 1.2 a RING is to follow once the link is open. From 1.2 on no RING is
        // queued, and the opened link alone carries the in-band tone.
        p_scb->post_sco = p_scb->hsp_version < kHspVersion12 ? BTA_AG_POST_SCO_RING : BTA_AG_POST_SCO_NONE;
        open_link(p_scb);
      } else {
        bta_ag_send_ring(p_scb, nullptr);
      }
      break;
    case BTA_AG_IN_CALL_CONN_RES:
    case BTA_AG_OUT_CALL_ORIG_RES:
      // Placing a call leaves the ring timer alone; answering one stops it.
      if (result == BTA_AG_IN_CALL_CONN_RES) bta_sys_timer_stop(&p_scb->act_timer);
      if (!nosco) {
        if (d.audio_handle == handle) {
          open_link(p_scb);
        } else if (d.audio_handle == 0) {
          close_link(p_scb);
        }
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_timer_stop(&p_scb->act_timer);
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && !nosco) {
        close_link(p_scb);
      } else {
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_UNAT_RES:
      send_unat(p_scb, d, FALSE);
      break;
    default:
      break;
  }
}

}  // namespace

// Needs conn_service to be set already, as it selects the command table and its handler. A
// non-null p_at_tbl is what makes bta_ag_at_parse accept bytes.
void bta_ag_at_parser_setup(tBTA_AG_SCB* p_scb) {
  tBTA_AG_AT_CB& at = p_scb->at_cb;
  const bool hfp = p_scb->conn_service == BTA_AG_HFP_IDX;
  at.p_at_tbl = hfp ? kHfpCmds : kHspCmds;
  at.p_cmd_cback = hfp ? at_hfp_cback : at_hsp_cback;
  at.p_err_cback = at_err_cback;
  at.p_user = p_scb;
  at.cmd_max_len = BTA_AG_CMD_MAX;
  // Drops any half line left in the buffer by an earlier connection.
  bta_ag_at_init(&at);
}

void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, UINT8 result) {
  // Results that do not decide the call state keep the stored one. An incoming call with call 0
  // gives call 0 and callsetup 1; connecting it gives 1 and 0. send_ind leaves out whichever has
  // not changed.
  UINT8 call = p_scb->call_ind;
  if (result == BTA_AG_END_CALL_RES) {
    call = 0;
  } else if (result == BTA_AG_IN_CALL_CONN_RES || result == BTA_AG_OUT_CALL_CONN_RES ||
             result == BTA_AG_IN_CALL_HELD_RES) {
    call = 1;
  }
  send_ind(p_scb, BTA_AG_IND_CALL, call, FALSE);
  send_ind(p_scb, BTA_AG_IND_CALLSETUP, callsetup_of(result), FALSE);
}

void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  send_result(p_scb, RES_RING, nullptr, 0);
  if (p_scb->conn_service == BTA_AG_HFP_IDX && p_scb->clip_enabled && p_scb->clip[0] != '\0') {
    send_result(p_scb, RES_CLIP, p_scb->clip, 0);
  }
  // Armed again after each RING. The results that answer, hold or end the call stop act_timer, and
  // with it the repetition.
  start_ring_timer(p_scb);
}

void bta_ag_send_bcs(tBTA_AG_SCB* p_scb) {
  UINT16 codec;
  // mSBC is offered only when it is selected and no fallback is in force; everything else comes
  // out as CVSD, an unknown value with an error trace. The peer's AT+BCS is then compared with
  // this choice.
  if (!p_scb->codec_fallback && p_scb->sco_codec == BTA_AG_CODEC_MSBC) {
    codec = BTA_AG_CODEC_MSBC;
  } else if (p_scb->sco_codec == BTA_AG_CODEC_NONE || p_scb->sco_codec == BTA_AG_CODEC_CVSD ||
             p_scb->codec_fallback) {
    codec = BTA_AG_CODEC_CVSD;
  } else {
    APPL_TRACE_ERROR("bta_ag_send_bcs: unknown codec %d, use CVSD", p_scb->sco_codec);
    codec = BTA_AG_CODEC_CVSD;
  }
  APPL_TRACE_DEBUG("send +BCS codec is %d", codec);
  send_result(p_scb, RES_BCS, nullptr, codec);
}

void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const UINT8 result = p_data->api_result.result;
  const tBTA_AG_RES_DATA& d = p_data->api_result.data;
  // Keeps the index into kResToIdx within its 23 entries.
  if (result >= BTA_AG_NUM_RES) return;
  // These texts are copied into a result line as they are, so a CR LF inside one would begin
  // another line. The whole result is dropped, call indicators included. BTA_AG_UNAT_RES is left
  // out because its text may bring its own line breaks.
  switch (result) {
    case BTA_AG_CIND_RES:
    case BTA_AG_BINP_RES:
    case BTA_AG_CNUM_RES:
    case BTA_AG_CLCC_RES:
    case BTA_AG_COPS_RES:
    case BTA_AG_IN_CALL_RES:
    case BTA_AG_CALL_WAIT_RES:
      // An application text must not add result lines of its own.
      if (has_control_byte(d.str)) {
        APPL_TRACE_ERROR("bta_ag_result: result %d text holds a control byte, not sent", result);
        return;
      }
      break;
    default:
      break;
  }
  bta_sys_notify_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  if (p_scb->conn_service == BTA_AG_HFP_IDX) {
    hfp_result(p_scb, result, d);
  } else {
    hsp_result(p_scb, result, d);
  }
}

void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const char* p_text = p_data->ci_rx_write.p_data;
  // The text goes out raw, without the framing send_result adds, and is cut at 256 characters.
  const UINT16 len = static_cast<UINT16>(strnlen(p_text, BTA_AG_AT_MAX_LEN));
  UINT16 written = 0;
  bta_ag_lower.PORT_WriteData(p_scb->conn_handle, p_text, len, &written);
}
