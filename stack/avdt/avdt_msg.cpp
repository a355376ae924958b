// AVDTP signalling messages: building commands, responses and rejects, sending them in packets that
// fit the peer's MTU, reassembling fragmented messages, parsing every signal, matching responses
// with the outstanding command and routing parsed messages to the channel or stream machines.
#include "stack/avdt/avdt_msg.h"

#include <algorithm>
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// A command buffer keeps the local streams it concerns in its head room, before the payload: the
// count, then the handles.
constexpr UINT16 kCmdHdlsAt = 0;
static_assert(1 + AVDT_MAX_MULTI <= AVDT_MSG_OFFSET, "handle list must fit the head room");

// The L2CAP minimum signalling MTU: a peer that configures less is sent packets of this size, so
// that every packet still carries parameters.
constexpr UINT16 kMinSigMtu = 48;

// Fragmented messages from a peer are collected in a buffer of this pool (its data size bounds a
// reassembled message).
constexpr UINT16 kAsmblBufSize = GKI_BUF3_SIZE;

// Masks kept from responses: what a get-capabilities answer may set, and what get configuration
// and get all capabilities may.
constexpr UINT16 kGetcapPscMask = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_CP | AVDT_PSC_MUX;
constexpr UINT16 kAllcapPscMask = kGetcapPscMask | AVDT_PSC_RECOV | AVDT_PSC_HDRCMP | AVDT_PSC_DELAY_RPT;
// Each bit is 1 << category. Transport (1), reporting (2), content protection (4) and multiplexing
// (6) give 0x56; recovery (3), header compression (5) and delay reporting (8) add 0x128. The codec
// bit is absent because avdt_msg_prs_cfg clears it and counts codecs in num_codec.
static_assert(kGetcapPscMask == 0x56 && kAllcapPscMask == 0x17E);

// What a set configuration may request, and a reconfigure.
constexpr UINT16 kSetconfigPscMask = AVDT_PSC_LEGAL;
// A reconfigure may change the codec and content protection. The codec has no bit in this mask, so
// PrsReconfigCmd looks at num_codec for it.
constexpr UINT16 kReconfigPscMask = AVDT_PSC_CP;

constexpr UINT8 kSeidShift = 2;
constexpr UINT8 kRecovTypeRfc2733 = 1;
constexpr UINT8 kRecovMin = 1;
constexpr UINT8 kRecovMax = 24;
constexpr UINT8 kMuxTsidShift = 3;
constexpr UINT8 kMuxLoscBase = 3;     // fragmentation byte, media TSID and TCID
constexpr UINT8 kMuxLoscPerChan = 2;  // each further channel's TSID and TCID
constexpr UINT8 kDelayRptLen = 3;

// Start of the data area, with offset not applied. The handle list of a command lies right here,
// the message itself at offset.
UINT8* MsgData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }
const UINT8* MsgData(const BT_HDR* p_buf) { return reinterpret_cast<const UINT8*>(p_buf + 1); }

// A SEID occupies the upper six bits of its byte: 5 is sent as 0x14, and SeidOf turns 0x14 back
// into 5.
UINT8 SeidByte(UINT8 seid) { return static_cast<UINT8>(seid << kSeidShift); }
UINT8 SeidOf(UINT8 b) { return static_cast<UINT8>(b >> kSeidShift); }

BOOLEAN SeidInRange(UINT8 seid) { return seid >= AVDT_SEID_MIN && seid <= AVDT_SEID_MAX; }

// ----- Routing table ------------------------------------------------------------------------------

struct tAVDT_MSG_ROUTE {
  // An event with AVDT_CCB_MKR set goes to the channel machine, one without it to the stream
  // machine. Where rsp and rej hold the same event, the handler has to tell them apart by the
  // error code in the message.
  UINT8 cmd;
  UINT8 rsp;
  UINT8 rej;
};

// Marks an event as one for the channel machine; avdt_msg_ind strips the bit again before it
// raises the event.
constexpr UINT8 Ccb(UINT8 evt) { return static_cast<UINT8>(AVDT_CCB_MKR | evt); }

// Indexed by signal id - 1.
constexpr tAVDT_MSG_ROUTE kRoutes[AVDT_SIG_MAX] = {
    {Ccb(AVDT_CCB_MSG_DISCOVER_CMD_EVT), Ccb(AVDT_CCB_MSG_DISCOVER_RSP_EVT), Ccb(AVDT_CCB_MSG_DISCOVER_RSP_EVT)},
    {Ccb(AVDT_CCB_MSG_GETCAP_CMD_EVT), Ccb(AVDT_CCB_MSG_GETCAP_RSP_EVT), Ccb(AVDT_CCB_MSG_GETCAP_RSP_EVT)},
    {AVDT_SCB_MSG_SETCONFIG_CMD_EVT, AVDT_SCB_MSG_SETCONFIG_RSP_EVT, AVDT_SCB_MSG_SETCONFIG_REJ_EVT},
    {AVDT_SCB_MSG_GETCONFIG_CMD_EVT, AVDT_SCB_MSG_GETCONFIG_RSP_EVT, AVDT_SCB_MSG_GETCONFIG_RSP_EVT},
    {AVDT_SCB_MSG_RECONFIG_CMD_EVT, AVDT_SCB_MSG_RECONFIG_RSP_EVT, AVDT_SCB_MSG_RECONFIG_RSP_EVT},
    {AVDT_SCB_MSG_OPEN_CMD_EVT, AVDT_SCB_MSG_OPEN_RSP_EVT, AVDT_SCB_MSG_OPEN_REJ_EVT},
    {Ccb(AVDT_CCB_MSG_START_CMD_EVT), Ccb(AVDT_CCB_MSG_START_RSP_EVT), Ccb(AVDT_CCB_MSG_START_RSP_EVT)},
    {AVDT_SCB_MSG_CLOSE_CMD_EVT, AVDT_SCB_MSG_CLOSE_RSP_EVT, AVDT_SCB_MSG_CLOSE_RSP_EVT},
    {Ccb(AVDT_CCB_MSG_SUSPEND_CMD_EVT), Ccb(AVDT_CCB_MSG_SUSPEND_RSP_EVT), Ccb(AVDT_CCB_MSG_SUSPEND_RSP_EVT)},
    {AVDT_SCB_MSG_ABORT_CMD_EVT, AVDT_SCB_MSG_ABORT_RSP_EVT, AVDT_SCB_MSG_ABORT_RSP_EVT},
    {AVDT_SCB_MSG_SECURITY_CMD_EVT, AVDT_SCB_MSG_SECURITY_RSP_EVT, AVDT_SCB_MSG_SECURITY_RSP_EVT},
    {Ccb(AVDT_CCB_MSG_GETCAP_CMD_EVT), Ccb(AVDT_CCB_MSG_GETCAP_RSP_EVT), Ccb(AVDT_CCB_MSG_GETCAP_RSP_EVT)},
    {AVDT_SCB_MSG_DELAY_RPT_CMD_EVT, AVDT_SCB_MSG_DELAY_RPT_RSP_EVT, AVDT_MSG_NO_EVT},
};

// ----- Builders -----------------------------------------------------------------------------------

void BldSingle(AvdtWriter& w, const tAVDT_MSG* p_msg) { w.U8(SeidByte(p_msg->single.seid)); }

// The peer's stream comes first, then our own SEID, then the configuration. PrsSetconfigCmd reads
// the same order from the other side.
void BldSetconfigCmd(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  w.U8(SeidByte(p_msg->config_cmd.hdr.seid));
  w.U8(SeidByte(p_msg->config_cmd.int_seid));
  avdt_msg_bld_cfg(w, p_msg->config_cmd.p_cfg);
}

void BldReconfigCmd(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  w.U8(SeidByte(p_msg->reconfig_cmd.hdr.seid));
  avdt_msg_bld_cfg(w, p_msg->reconfig_cmd.p_cfg);
}

void BldMultiCmd(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  // Sends one byte per stream without a count, since the receiver takes the number from the
  // message length. The second bound keeps the index inside seid_list.
  for (UINT8 i = 0; i < p_msg->multi.num_seps && i < AVDT_MAX_MULTI; ++i) w.U8(SeidByte(p_msg->multi.seid_list[i]));
}

void BldSecurityCmd(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  w.U8(SeidByte(p_msg->security_cmd.hdr.seid));
  w.Bytes(p_msg->security_cmd.p_data, p_msg->security_cmd.len);
}

void BldDelayRptCmd(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  w.U8(SeidByte(p_msg->delay_rpt_cmd.hdr.seid));
  w.U16(p_msg->delay_rpt_cmd.delay);
}

void BldDiscoverRsp(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  for (UINT8 i = 0; i < p_msg->discover_rsp.num_seps; ++i) {
    const AVDT_SEP_INFO& sep = p_msg->discover_rsp.p_sep_info[i];
    // SEID 3 in use gives 0x0E here. With media type 0 and tsep 1, the second byte is 0x08.
    // PrsDiscoverRsp undoes the same shifts.
    w.U8(static_cast<UINT8>(SeidByte(sep.seid) | ((sep.in_use ? 1 : 0) << 1)));
    w.U8(static_cast<UINT8>((sep.media_type << 4) | ((sep.tsep & 0x01) << 3)));
  }
}

void BldSvccapRsp(AvdtWriter& w, const tAVDT_MSG* p_msg, UINT8 sig_id) {
  // A copy is edited so that the stream's own record keeps its delay-reporting bit. Answers to get
  // configuration and get all capabilities still carry that bit.
  AVDT_STREAM_CFG cfg = *p_msg->svccap.p_cfg;
  // Delay reporting is a capability of AVDTP 1.3, answered only to get all capabilities.
  if (sig_id == AVDT_SIG_GETCAP) cfg.psc_mask &= static_cast<UINT16>(~AVDT_PSC_DELAY_RPT);
  avdt_msg_bld_cfg(w, &cfg);
}

void BldSecurityRsp(AvdtWriter& w, const tAVDT_MSG* p_msg) {
  w.Bytes(p_msg->security_rsp.p_data, p_msg->security_rsp.len);
}

// Writes the part that follows the message header, which avdt_msg_send adds per packet. Overflow
// is not checked here: the writer remembers it and BuildMsg asks once at the end.
void BldParams(AvdtWriter& w, UINT8 msg_type, UINT8 sig_id, const tAVDT_MSG* p_msg) {
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    switch (sig_id) {
      case AVDT_SIG_DISCOVER:
        break;
      case AVDT_SIG_SETCONFIG:
        BldSetconfigCmd(w, p_msg);
        break;
      case AVDT_SIG_RECONFIG:
        BldReconfigCmd(w, p_msg);
        break;
      case AVDT_SIG_START:
      case AVDT_SIG_SUSPEND:
        BldMultiCmd(w, p_msg);
        break;
      case AVDT_SIG_SECURITY:
        BldSecurityCmd(w, p_msg);
        break;
      case AVDT_SIG_DELAY_RPT:
        BldDelayRptCmd(w, p_msg);
        break;
      // The remaining commands, such as open, close, abort and the get commands, carry a single
      // SEID.
      default:
        BldSingle(w, p_msg);
        break;
    }
  } else if (msg_type == AVDT_MSG_TYPE_RSP) {
    switch (sig_id) {
      case AVDT_SIG_DISCOVER:
        BldDiscoverRsp(w, p_msg);
        break;
      case AVDT_SIG_GETCAP:
      case AVDT_SIG_GET_ALLCAP:
      case AVDT_SIG_GETCONFIG:
        BldSvccapRsp(w, p_msg, sig_id);
        break;
      case AVDT_SIG_SECURITY:
        BldSecurityRsp(w, p_msg);
        break;
      default:
        break;
    }
  } else if (msg_type == AVDT_MSG_TYPE_REJ) {
    switch (sig_id) {
      case AVDT_SIG_SETCONFIG:
      case AVDT_SIG_RECONFIG:
        // The category at fault goes before the error code. Start and suspend put the failing SEID
        // there, and the other rejects hold just the code.
        w.U8(p_msg->hdr.err_param);
        break;
      case AVDT_SIG_START:
      case AVDT_SIG_SUSPEND:
        w.U8(SeidByte(p_msg->hdr.err_param));
        break;
      default:
        break;
    }
    w.U8(p_msg->hdr.err_code);
  }
  // A general reject has no parameters.
}

// Builds a message in a pool-2 buffer; null (nothing built) when there is no buffer or the
// parameters do not fit it.
BT_HDR* BuildMsg(UINT8 label, UINT8 msg_type, UINT8 sig_id, const tAVDT_MSG* p_msg) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(AVDT_CMD_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  // Clearing the head room also sets the handle count to 0, so a message whose sender adds no
  // handle list reads as having none.
  std::memset(MsgData(p_buf), 0, AVDT_MSG_OFFSET);
  p_buf->offset = AVDT_MSG_OFFSET;
  AvdtWriter w(MsgData(p_buf) + AVDT_MSG_OFFSET, avdt_msg_max_params());
  BldParams(w, msg_type, sig_id, p_msg);
  if (!w.ok()) {
    AVDT_TRACE_ERROR("avdt message sig=%d msg=%d does not fit its buffer", sig_id, msg_type);
    GKI_freebuf(p_buf);
    return nullptr;
  }
  // The buffer's own fields describe the message while it waits: event is the signal id,
  // layer_specific the label and message type. avdt_msg_send builds packet headers from them, and
  // avdt_msg_ind matches answers against them.
  p_buf->len = static_cast<UINT16>(w.len());
  p_buf->event = sig_id;
  p_buf->layer_specific = static_cast<UINT16>(((label & AVDT_LABEL_MASK) << AVDT_LAYERSPEC_LABEL_SHIFT) | msg_type);
  return p_buf;
}

// The label comes from the parameters, because a reply must repeat the label of the command it
// answers. avdt_msg_ind stores it in msg.hdr. Without a buffer no reply is queued.
void QueueReply(tAVDT_CCB* p_ccb, UINT8 msg_type, UINT8 sig_id, tAVDT_MSG* p_params) {
  BT_HDR* p_buf = BuildMsg(p_params->hdr.label, msg_type, sig_id, p_params);
  if (p_buf == nullptr) return;
  GKI_enqueue(&p_ccb->rsp_q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

// ----- Parsers ------------------------------------------------------------------------------------

// Reads a SEID byte that must name an allocated local stream.
UINT8 LocalSeid(AvdtReader& r, UINT8* p_seid) {
  *p_seid = SeidOf(r.U8());
  // The SEID is stored before it is looked up, so PrsMultiCmd can name the failing one in its
  // reject.
  return avdt_scb_from_handle(*p_seid) != nullptr ? AVDT_SUCCESS : AVDT_ERR_SEID;
}

UINT8 PrsSingleCmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  if (len != 1) return AVDT_ERR_LENGTH;
  AvdtReader r(p, len);
  return LocalSeid(r, &p_msg->single.seid);
}

UINT8 PrsSetconfigCmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  // Stays 0 for a length or SEID error, where no service category is to blame. avdt_msg_prs_cfg
  // later fills in the category it was reading.
  p_msg->hdr.err_param = 0;
  if (len < 2) return AVDT_ERR_LENGTH;
  AvdtReader r(p, len);
  if (LocalSeid(r, &p_msg->config_cmd.hdr.seid) != AVDT_SUCCESS) return AVDT_ERR_SEID;
  p_msg->config_cmd.int_seid = SeidOf(r.U8());
  if (!SeidInRange(p_msg->config_cmd.int_seid)) return AVDT_ERR_SEID;
  AVDT_STREAM_CFG* p_cfg = p_msg->config_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(p_cfg, p + 2, static_cast<UINT16>(len - 2), &p_msg->hdr.err_param, AVDT_SIG_SETCONFIG);
  // An element can be well formed and still not be allowed in a configuration. A codec is also
  // required, so a command that holds nothing but the two SEIDs ends here with
  // AVDT_ERR_INVALID_CAP.
  if (err == AVDT_SUCCESS && ((p_cfg->psc_mask & ~kSetconfigPscMask) != 0 || p_cfg->num_codec == 0))
    err = AVDT_ERR_INVALID_CAP;
  return err;
}

UINT8 PrsReconfigCmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  p_msg->hdr.err_param = 0;
  if (len < 1) return AVDT_ERR_LENGTH;
  AvdtReader r(p, len);
  if (LocalSeid(r, &p_msg->reconfig_cmd.hdr.seid) != AVDT_SUCCESS) return AVDT_ERR_SEID;
  AVDT_STREAM_CFG* p_cfg = p_msg->reconfig_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(p_cfg, p + 1, static_cast<UINT16>(len - 1), &p_msg->hdr.err_param, AVDT_SIG_RECONFIG);
  if (err != AVDT_SUCCESS) return err;
  AVDT_TRACE_DEBUG("avdt_msg_prs_reconfig_cmd psc_mask=0x%x/0x%x", p_cfg->psc_mask, kReconfigPscMask);
  // At least a codec or one stored protection entry must be present, and no other service may be
  // named; a transport element, for instance, makes the command invalid.
  if ((p_cfg->psc_mask & ~kReconfigPscMask) != 0 || (p_cfg->num_codec == 0 && p_cfg->num_protect == 0))
    return AVDT_ERR_INVALID_CAP;
  return AVDT_SUCCESS;
}

UINT8 PrsMultiCmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  // One byte per stream, so the length is also the count. The upper limit keeps the loop inside
  // seid_list.
  if (len < 1 || len > AVDT_MAX_MULTI) return AVDT_ERR_LENGTH;
  AvdtReader r(p, len);
  p_msg->multi.num_seps = static_cast<UINT8>(len);
  for (UINT16 i = 0; i < len; ++i) {
    UINT8& seid = p_msg->multi.seid_list[i];
    if (LocalSeid(r, &seid) != AVDT_SUCCESS) {
      // The first unknown stream ends the parsing, and its SEID goes back to the peer in the
      // reject.
      p_msg->hdr.err_param = seid;
      return AVDT_ERR_SEID;
    }
  }
  return AVDT_SUCCESS;
}

UINT8 PrsSecurityCmd(tAVDT_MSG* p_msg, UINT8* p, UINT16 len) {
  if (len < 1) return AVDT_ERR_LENGTH;
  AvdtReader r(p, len);
  if (LocalSeid(r, &p_msg->security_cmd.hdr.seid) != AVDT_SUCCESS) return AVDT_ERR_SEID;
  // Points into the received buffer, which avdt_msg_ind frees after raising the event. A handler
  // that needs the data for longer has to copy it.
  p_msg->security_cmd.p_data = p + 1;
  p_msg->security_cmd.len = static_cast<UINT16>(len - 1);
  return AVDT_SUCCESS;
}

UINT8 PrsDelayRptCmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  if (len != kDelayRptLen) {
    AVDT_TRACE_WARNING("avdt_msg_prs_delay_rpt expected len: %u  got: %u", kDelayRptLen, len);
    return AVDT_ERR_LENGTH;
  }
  AvdtReader r(p, len);
  if (LocalSeid(r, &p_msg->delay_rpt_cmd.hdr.seid) != AVDT_SUCCESS) return AVDT_ERR_SEID;
  p_msg->delay_rpt_cmd.delay = r.U16();
  AVDT_TRACE_DEBUG("avdt_msg_prs_delay_rpt delay: %u", p_msg->delay_rpt_cmd.delay);
  return AVDT_SUCCESS;
}

UINT8 PrsCmd(tAVDT_MSG* p_msg, UINT8 sig_id, UINT8* p, UINT16 len) {
  switch (sig_id) {
    // Discover has no parameters; bytes that follow its header are ignored.
    case AVDT_SIG_DISCOVER:
      return AVDT_SUCCESS;
    case AVDT_SIG_SETCONFIG:
      return PrsSetconfigCmd(p_msg, p, len);
    case AVDT_SIG_RECONFIG:
      return PrsReconfigCmd(p_msg, p, len);
    case AVDT_SIG_START:
    case AVDT_SIG_SUSPEND:
      return PrsMultiCmd(p_msg, p, len);
    case AVDT_SIG_SECURITY:
      return PrsSecurityCmd(p_msg, p, len);
    case AVDT_SIG_DELAY_RPT:
      return PrsDelayRptCmd(p_msg, p, len);
    default:
      return PrsSingleCmd(p_msg, p, len);
  }
}

UINT8 PrsDiscoverRsp(tAVDT_CCB* p_ccb, tAVDT_MSG* p_msg, const UINT8* p, UINT16 len) {
  auto* p_sep = static_cast<AVDT_SEP_INFO*>(p_ccb->p_proc_data);
  // The caller of the discover procedure supplied the array in p_proc_data and its size in
  // proc_param. Without an array the room is 0 and the answer yields no entries.
  const UINT8 room = p_sep != nullptr ? p_ccb->proc_param : 0;
  p_msg->discover_rsp.p_sep_info = p_sep;
  p_msg->discover_rsp.num_seps = 0;
  AvdtReader r(p, len);
  // Entries take two bytes. Endpoints beyond the caller's room and a single trailing byte are
  // ignored, and the answer still counts as good.
  while (r.remaining() >= 2 && p_msg->discover_rsp.num_seps < room) {
    const UINT8 b0 = r.U8();
    const UINT8 b1 = r.U8();
    AVDT_SEP_INFO& sep = p_sep[p_msg->discover_rsp.num_seps];
    sep.seid = SeidOf(b0);
    sep.in_use = (b0 >> 1) & 0x01;
    sep.media_type = static_cast<UINT8>(b1 >> 4);
    sep.tsep = (b1 >> 3) & 0x01;
    if (!SeidInRange(sep.seid)) return AVDT_ERR_SEID;
    ++p_msg->discover_rsp.num_seps;
  }
  return AVDT_SUCCESS;
}

UINT8 PrsSvccapRsp(AVDT_STREAM_CFG* p_cfg, tAVDT_MSG* p_msg, UINT8 sig_id, const UINT8* p, UINT16 len) {
  p_msg->svccap.p_cfg = p_cfg;
  UINT8 elem = 0;
  const UINT8 err = avdt_msg_prs_cfg(p_cfg, p, len, &elem, sig_id);
  // Services that do not belong in this kind of answer are masked out rather than refused. A null
  // record has already made avdt_msg_prs_cfg return AVDT_ERR_BAD_STATE.
  if (p_cfg != nullptr) p_cfg->psc_mask &= (sig_id == AVDT_SIG_GETCAP) ? kGetcapPscMask : kAllcapPscMask;
  return err;
}

UINT8 PrsRsp(tAVDT_CCB* p_ccb, tAVDT_MSG* p_msg, UINT8 sig_id, UINT8* p, UINT16 len, AVDT_STREAM_CFG* p_local_cfg) {
  switch (sig_id) {
    case AVDT_SIG_DISCOVER:
      return PrsDiscoverRsp(p_ccb, p_msg, p, len);
    case AVDT_SIG_GETCAP:
    case AVDT_SIG_GET_ALLCAP:
      return PrsSvccapRsp(static_cast<AVDT_STREAM_CFG*>(p_ccb->p_proc_data), p_msg, sig_id, p, len);
    case AVDT_SIG_GETCONFIG:
      // p_local_cfg is a local record of avdt_msg_ind, so the result is valid just while the event
      // is being handled. Capabilities, in contrast, go straight into the caller's record.
      return PrsSvccapRsp(p_local_cfg, p_msg, sig_id, p, len);
    case AVDT_SIG_SECURITY:
      p_msg->security_rsp.p_data = p;
      p_msg->security_rsp.len = len;
      return AVDT_SUCCESS;
    default:
      return AVDT_SUCCESS;
  }
}

UINT8 PrsRej(tAVDT_MSG* p_msg, UINT8 sig_id, const UINT8* p, UINT16 len) {
  AvdtReader r(p, len);
  switch (sig_id) {
    case AVDT_SIG_SETCONFIG:
    case AVDT_SIG_RECONFIG:
      p_msg->hdr.err_param = r.U8();
      break;
    case AVDT_SIG_START:
    case AVDT_SIG_SUSPEND:
      p_msg->hdr.err_param = SeidOf(r.U8());
      break;
    default:
      break;
  }
  p_msg->hdr.err_code = r.U8();
  // The reader notes a read past the end, so one check covers both bytes: a start reject of one
  // byte has its SEID but no error code and fails with AVDT_ERR_LENGTH.
  return r.ok() ? AVDT_SUCCESS : AVDT_ERR_LENGTH;
}

// ----- Sending ------------------------------------------------------------------------------------

// Starts the CCB timer once the last packet of a command is out.
void StartCmdTimer(tAVDT_CCB* p_ccb, UINT8 sig_id) {
  // These four always get the response timer with sig_tout. Other commands get the RET timer with
  // ret_tout, unless that is 0.
  const BOOLEAN waits_for_peer = sig_id == AVDT_SIG_DISCOVER || sig_id == AVDT_SIG_GETCAP ||
                                 sig_id == AVDT_SIG_GET_ALLCAP || sig_id == AVDT_SIG_SECURITY;
  // A delay report waits like any other command: without a timer, a peer that never answers it
  // would hold every later command until the channel closes.
  if (waits_for_peer || avdt_cb.rcb.ret_tout == 0) {
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
  } else {
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
  }
}

// A new pool-2 buffer carrying `n` parameter bytes taken from the front of `p_src`, with room for
// `hdr_len` header bytes and L2CAP's headers before them.
BT_HDR* TakeFragment(BT_HDR* p_src, UINT16 n, UINT16 hdr_len) {
  // On failure p_src is left untouched, and the caller decides what becomes of it. On success its
  // offset moves past the copied bytes, which is how avdt_msg_send knows that the start packet has
  // been taken.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(AVDT_CMD_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = static_cast<UINT16>(L2CAP_MIN_OFFSET + hdr_len);
  p_buf->len = n;
  // The fragment gets the source's signal id, label and message type, as the source may be given
  // away or freed while fragments are still queued.
  p_buf->event = p_src->event;
  p_buf->layer_specific = p_src->layer_specific;
  std::memcpy(MsgData(p_buf) + p_buf->offset, MsgData(p_src) + p_src->offset, n);
  p_src->offset = static_cast<UINT16>(p_src->offset + n);
  p_src->len = static_cast<UINT16>(p_src->len - n);
  return p_buf;
}

UINT8* Prepend(BT_HDR* p_buf, UINT16 n) {
  p_buf->offset = static_cast<UINT16>(p_buf->offset - n);
  p_buf->len = static_cast<UINT16>(p_buf->len + n);
  return MsgData(p_buf) + p_buf->offset;
}

void FreeRxMsg(tAVDT_CCB* p_ccb) {
  if (p_ccb->p_rx_msg != nullptr) {
    GKI_freebuf(p_ccb->p_rx_msg);
    p_ccb->p_rx_msg = nullptr;
  }
}

// Appends the parameters of a continue or end packet to the message being reassembled; FALSE
// (both dropped) when they do not fit its buffer.
BOOLEAN AppendToRxMsg(tAVDT_CCB* p_ccb, const BT_HDR* p_buf) {
  BT_HDR* p_rx = p_ccb->p_rx_msg;
  // The header byte of a continue or end packet is left out, since the message under assembly
  // already has one from its start packet.
  const UINT16 n = static_cast<UINT16>(p_buf->len - AVDT_LEN_TYPE_CONT);
  const size_t room = GKI_get_buf_size(p_rx) - BT_HDR_SIZE - p_rx->offset - p_rx->len;
  if (n > room) return FALSE;
  std::memcpy(MsgData(p_rx) + p_rx->offset + p_rx->len, MsgData(p_buf) + p_buf->offset + AVDT_LEN_TYPE_CONT, n);
  p_rx->len = static_cast<UINT16>(p_rx->len + n);
  return TRUE;
}

}  // namespace

// ----- Configuration elements ---------------------------------------------------------------------

void avdt_msg_bld_cfg(AvdtWriter& w, const AVDT_STREAM_CFG* p_cfg) {
  if (p_cfg->psc_mask & AVDT_PSC_TRANS) {
    w.U8(AVDT_CAT_TRANS);
    w.U8(0);
  }
  if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
    w.U8(AVDT_CAT_REPORT);
    w.U8(0);
  }
  // The codec is decided by num_codec, not by a psc_mask bit. codec_info[0] is the length of what
  // follows, limited so that the read stays inside the record.
  if (p_cfg->num_codec != 0) {
    const UINT8 len = std::min<UINT8>(p_cfg->codec_info[0], AVDT_CODEC_SIZE - 1);
    w.U8(AVDT_CAT_CODEC);
    w.U8(len);
    w.Bytes(p_cfg->codec_info + 1, len);
  }
  if (p_cfg->num_protect != 0) {
    const UINT8 len = std::min<UINT8>(p_cfg->protect_info[0], AVDT_PROTECT_SIZE - 1);
    w.U8(AVDT_CAT_PROTECT);
    w.U8(len);
    w.Bytes(p_cfg->protect_info + 1, len);
  }
  if (p_cfg->psc_mask & AVDT_PSC_MUX) {
    const BOOLEAN recov = (p_cfg->psc_mask & AVDT_PSC_RECOV) != 0;
    // The element's ids are told apart by position. Recovery ids follow the reporting ids, so when
    // recovery is present the reporting pair is written too and the length is 7; with reporting
    // alone it is 5, with media alone 3.
    const BOOLEAN report = recov || (p_cfg->psc_mask & AVDT_PSC_REPORT) != 0;
    w.U8(AVDT_CAT_MUX);
    w.U8(static_cast<UINT8>(kMuxLoscBase + (report ? kMuxLoscPerChan : 0) + (recov ? kMuxLoscPerChan : 0)));
    w.U8((p_cfg->mux_mask & AVDT_MUX_FRAG) ? AVDT_MUX_FRAG : 0);
    w.U8(static_cast<UINT8>(p_cfg->mux_tsid_media << kMuxTsidShift));
    w.U8(static_cast<UINT8>(p_cfg->mux_tcid_media << kMuxTsidShift));
    if (report) {
      w.U8(static_cast<UINT8>(p_cfg->mux_tsid_report << kMuxTsidShift));
      w.U8(static_cast<UINT8>(p_cfg->mux_tcid_report << kMuxTsidShift));
    }
    if (recov) {
      w.U8(static_cast<UINT8>(p_cfg->mux_tsid_recov << kMuxTsidShift));
      w.U8(static_cast<UINT8>(p_cfg->mux_tcid_recov << kMuxTsidShift));
    }
  }
  if (p_cfg->psc_mask & AVDT_PSC_DELAY_RPT) {
    w.U8(AVDT_CAT_DELAY_RPT);
    w.U8(0);
  }
}

UINT8 avdt_msg_prs_cfg(AVDT_STREAM_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id) {
  *p_elem = 0;
  if (p_cfg == nullptr) {
    AVDT_TRACE_ERROR("not expecting this cfg");
    return AVDT_ERR_BAD_STATE;
  }
  // Counts and masks are reset, while the arrays keep their old bytes. Readers must therefore
  // check num_codec, num_protect or the mask before they use the matching data.
  p_cfg->num_codec = 0;
  p_cfg->num_protect = 0;
  p_cfg->psc_mask = 0;
  p_cfg->mux_mask = 0;
  UINT16 protect_used = 0;
  UINT8 err = AVDT_SUCCESS;
  AvdtReader r(p, len);
  while (err == AVDT_SUCCESS && r.remaining() != 0) {
    if (r.remaining() < 2) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    const UINT8 cat = r.U8();
    // The length is compared with what remains before the data is taken. The category is recorded
    // in p_elem first, so an error names the element that caused it.
    const UINT8 losc = r.U8();
    *p_elem = cat;
    if (losc > r.remaining()) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    const UINT8* data = r.Bytes(losc);
    // An unknown category is an error in a command that sets a configuration. In answers it is
    // skipped by its length, so a peer with newer services can still be used.
    if (cat < AVDT_CAT_TRANS || cat > AVDT_CAT_MAX_CUR) {
      if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        err = AVDT_ERR_CATEGORY;
        break;
      }
      AVDT_TRACE_DEBUG("skipping unknown service category=%d len: %d", cat, losc);
      continue;
    }
    // Must come before the switch, whose cases read data bytes by fixed index and rely on the
    // length being right for the category.
    err = avdt_cap_losc_err(cat, losc);
    if (err != AVDT_SUCCESS) break;
    p_cfg->psc_mask |= static_cast<UINT16>(1u << cat);
    AVDT_TRACE_DEBUG("elem=%d elem_len: %d psc_mask=0x%x", cat, losc, p_cfg->psc_mask);
    switch (cat) {
      case AVDT_CAT_RECOV:
        p_cfg->recov_type = data[0];
        p_cfg->recov_mrws = data[1];
        p_cfg->recov_mnmp = data[2];
        if (p_cfg->recov_type != kRecovTypeRfc2733) {
          err = AVDT_ERR_RECOV_TYPE;
        } else if (p_cfg->recov_mrws < kRecovMin || p_cfg->recov_mrws > kRecovMax ||
                   p_cfg->recov_mnmp < kRecovMin || p_cfg->recov_mnmp > kRecovMax) {
          err = AVDT_ERR_RECOV_FMT;
        }
        break;
      case AVDT_CAT_PROTECT:
        // Further entries are kept while they fit beside the earlier ones.
        if (protect_used + 1 + losc <= AVDT_PROTECT_SIZE) {
          // Entries are stored one after another, each behind its length byte: two entries of 2
          // bytes use 6 bytes. One that does not fit is left out of num_protect, though the mask
          // bit is set already.
          p_cfg->protect_info[protect_used] = losc;
          std::memcpy(p_cfg->protect_info + protect_used + 1, data, losc);
          protect_used = static_cast<UINT16>(protect_used + 1 + losc);
          ++p_cfg->num_protect;
        }
        break;
      case AVDT_CAT_HDRCMP:
        p_cfg->hdrcmp_mask = data[0];
        break;
      case AVDT_CAT_MUX: {
        AVDT_TRACE_WARNING("psc_mask=0x%x elem_len=%d", p_cfg->psc_mask, losc);
        // Counts the services read so far, so reporting and recovery must come before the
        // multiplexing element in the message; avdt_msg_bld_cfg writes reporting first for its
        // part. With just reporting seen, the length has to be 5.
        const int seen = ((p_cfg->psc_mask & AVDT_PSC_REPORT) ? 1 : 0) + ((p_cfg->psc_mask & AVDT_PSC_RECOV) ? 1 : 0);
        if (losc != kMuxLoscBase + seen * kMuxLoscPerChan) {
          err = AVDT_ERR_MUX_FMT;
          break;
        }
        p_cfg->mux_mask = data[0] & AVDT_MUX_FRAG;
        UINT8* ids[] = {&p_cfg->mux_tsid_media, &p_cfg->mux_tcid_media, &p_cfg->mux_tsid_report,
                        &p_cfg->mux_tcid_report, &p_cfg->mux_tsid_recov, &p_cfg->mux_tcid_recov};
        // Byte 0 holds the fragmentation flag, so ids start at byte 1. The length was checked
        // above and is 7 at most, which keeps i - 1 within the six entries.
        for (UINT8 i = 1; i < losc; ++i) *ids[i - 1] = static_cast<UINT8>(data[i] >> kMuxTsidShift);
        break;
      }
      case AVDT_CAT_CODEC: {
        // Clears the bit set before the switch, because the codec is tracked by num_codec. A
        // second codec element raises the count and overwrites the first one's data.
        p_cfg->psc_mask &= static_cast<UINT16>(~AVDT_PSC_CODEC);
        ++p_cfg->num_codec;
        // The record holds a length byte and 9 bytes; a longer element keeps its first 9 bytes.
        const UINT8 keep = std::min<UINT8>(losc, AVDT_CODEC_MAX_LEN);
        p_cfg->codec_info[0] = keep;
        std::memcpy(p_cfg->codec_info + 1, data, keep);
        break;
      }
      default:  // media transport, reporting, delay reporting: no data
        break;
    }
  }
  AVDT_TRACE_DEBUG("err=0x%x, elem:0x%x psc_mask=0x%x", err, *p_elem, p_cfg->psc_mask);
  return err;
}

// ----- Queueing -----------------------------------------------------------------------------------

void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, const UINT8* p_hdls, UINT8 num_hdls, UINT8 sig_id, tAVDT_MSG* p_params) {
  // Stands in for the parameters of a command that has none, so that the builders can read through
  // a valid pointer.
  tAVDT_MSG none{};
  BT_HDR* p_buf = BuildMsg(p_ccb->label, AVDT_MSG_TYPE_CMD, sig_id, p_params != nullptr ? p_params : &none);
  if (p_buf == nullptr) {
    AVDT_TRACE_ERROR("avdt_msg_send_cmd out of buffer!!");
    return;
  }
  // The label moves on after it has been used, and just when a message was built. The mask makes
  // it wrap round, so consecutive commands carry different labels.
  p_ccb->label = static_cast<UINT8>((p_ccb->label + 1) & AVDT_LABEL_MASK);
  UINT8* p_hd = MsgData(p_buf) + kCmdHdlsAt;
  const UINT8 n = std::min<UINT8>(num_hdls, AVDT_MAX_MULTI);
  // The list tells avdt_msg_ind later which local streams the answer is for, as responses carry no
  // handle themselves. It lies before the payload and is not part of what is sent.
  p_hd[0] = p_hdls != nullptr ? n : 0;
  if (p_hdls != nullptr) std::memcpy(p_hd + 1, p_hdls, n);
  GKI_enqueue(&p_ccb->cmd_q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params) {
  QueueReply(p_ccb, AVDT_MSG_TYPE_RSP, sig_id, p_params);
}

void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params) {
  QueueReply(p_ccb, AVDT_MSG_TYPE_REJ, sig_id, p_params);
}

void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_MSG* p_params) {
  QueueReply(p_ccb, AVDT_MSG_TYPE_GRJ, sig_id, p_params);
}

// p_hdls must have room for AVDT_MAX_MULTI entries. The stored count is limited again, so the copy
// cannot exceed that.
UINT8 avdt_msg_cmd_hdls(const BT_HDR* p_cmd, UINT8* p_hdls) {
  if (p_cmd == nullptr) return 0;
  const UINT8* p_hd = MsgData(p_cmd) + kCmdHdlsAt;
  const UINT8 n = std::min<UINT8>(p_hd[0], AVDT_MAX_MULTI);
  std::memcpy(p_hdls, p_hd + 1, n);
  return n;
}

// The result may carry AVDT_CCB_MKR, so the caller has to route it as avdt_msg_ind does. It is
// AVDT_MSG_NO_EVT for a signal out of range and for a delay report.
UINT8 avdt_msg_rej_evt(UINT8 sig_id) {
  if (sig_id < 1 || sig_id > AVDT_SIG_MAX) return AVDT_MSG_NO_EVT;
  return kRoutes[sig_id - 1].rej;
}

// ----- Sending in packets -------------------------------------------------------------------------

BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg) {
  // Null means going on with a message that congestion interrupted. A new message may be passed
  // just when p_curr_msg is null, because the pointer is overwritten without freeing the old
  // buffer.
  if (p_msg != nullptr) p_ccb->p_curr_msg = p_msg;
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_SIG, p_ccb, nullptr);
  const UINT16 mtu = std::max<UINT16>(p_tbl != nullptr ? p_tbl->peer_mtu : AVDT_DEFAULT_PEER_MTU, kMinSigMtu);

  while (!p_ccb->cong && p_ccb->p_curr_msg != nullptr) {
    BT_HDR* p_cur = p_ccb->p_curr_msg;
    const UINT8 label = static_cast<UINT8>(p_cur->layer_specific >> AVDT_LAYERSPEC_LABEL_SHIFT);
    const UINT8 msg_type = static_cast<UINT8>(p_cur->layer_specific & AVDT_LAYERSPEC_MSG_MASK);
    const UINT8 sig_id = static_cast<UINT8>(p_cur->event);
    // TakeFragment moves the offset forward, so an unchanged offset means nothing of this message
    // has been sent yet.
    const BOOLEAN first = p_cur->offset == AVDT_MSG_OFFSET;
    BT_HDR* p_buf = nullptr;

    if (first && p_cur->len + AVDT_LEN_TYPE_SINGLE <= mtu) {
      p_buf = p_cur;
      p_ccb->p_curr_msg = nullptr;
      UINT8* p = Prepend(p_buf, AVDT_LEN_TYPE_SINGLE);
      p[0] = avdt_msg_hdr(label, AVDT_PKT_TYPE_SINGLE, msg_type);
      p[1] = sig_id;
    } else if (first) {
      // The packet count must be worked out before TakeFragment shortens the message. With 100
      // parameter bytes and an MTU of 48, the start packet takes 45, a continue packet 47 and the
      // end packet the last 8: three packets.
      const UINT16 nosp = avdt_msg_nosp(p_cur->len, mtu);
      p_buf = TakeFragment(p_cur, static_cast<UINT16>(mtu - AVDT_LEN_TYPE_START), AVDT_LEN_TYPE_START);
      if (p_buf != nullptr) {
        UINT8* p = Prepend(p_buf, AVDT_LEN_TYPE_START);
        p[0] = avdt_msg_hdr(label, AVDT_PKT_TYPE_START, msg_type);
        p[1] = static_cast<UINT8>(nosp);
        p[2] = sig_id;
      }
    } else if (p_cur->len > mtu - AVDT_LEN_TYPE_CONT) {
      p_buf = TakeFragment(p_cur, static_cast<UINT16>(mtu - AVDT_LEN_TYPE_CONT), AVDT_LEN_TYPE_CONT);
      if (p_buf != nullptr) *Prepend(p_buf, AVDT_LEN_TYPE_CONT) = avdt_msg_hdr(label, AVDT_PKT_TYPE_CONT, msg_type);
    } else {
      // The rest fits one packet, so the source buffer itself is sent. Earlier fragments left free
      // space before its offset, where the header byte goes.
      p_buf = p_cur;
      p_ccb->p_curr_msg = nullptr;
      *Prepend(p_buf, AVDT_LEN_TYPE_END) = avdt_msg_hdr(label, AVDT_PKT_TYPE_END, msg_type);
    }

    if (p_buf == nullptr) {
      // Out of buffers half-way: the rest of the message is lost. A command then fails by its
      // time-out like one the peer never answered, so the channel does not wait for it forever.
      AVDT_TRACE_ERROR("avdt_msg_send sig=%d out of buffers, message dropped", sig_id);
      GKI_freebuf(p_cur);
      p_ccb->p_curr_msg = nullptr;
      if (msg_type == AVDT_MSG_TYPE_CMD) StartCmdTimer(p_ccb, sig_id);
      break;
    }

    AVDT_TRACE_DEBUG("avdt_msg_send label:%d, msg:%d, sig:%d", label, msg_type, sig_id);
    // A null p_curr_msg means this packet is the last one. The timer is started before the write,
    // and the label, type and signal were read beforehand, because the buffer is given away by the
    // write.
    if (p_ccb->p_curr_msg == nullptr && msg_type == AVDT_MSG_TYPE_CMD) StartCmdTimer(p_ccb, sig_id);
    // Congestion ends the loop with the rest kept in p_curr_msg. The function returns the flag,
    // and a later call with a null message resumes once it is cleared.
    if (avdt_ad_write_req(AVDT_CHAN_SIG, p_ccb, nullptr, p_buf) == L2CAP_DW_CONGESTED) p_ccb->cong = TRUE;
  }
  return p_ccb->cong;
}

// ----- Receiving ----------------------------------------------------------------------------------

BT_HDR* avdt_msg_asmbl(tAVDT_CCB* p_ccb, BT_HDR* p_buf) {
  // Indexed by packet type, so the order must follow the type values: single 0, start 1, continue
  // 2, end 3.
  static constexpr UINT16 kMinLen[] = {AVDT_LEN_TYPE_SINGLE, AVDT_LEN_TYPE_START, AVDT_LEN_TYPE_CONT,
                                       AVDT_LEN_TYPE_END};
  UINT8* p = MsgData(p_buf) + p_buf->offset;
  // An empty packet has no header byte to read. Treating it as a single packet makes it fail the
  // length check that follows.
  const UINT8 pkt_type = p_buf->len != 0 ? avdt_msg_hdr_pkt_type(p[0]) : AVDT_PKT_TYPE_SINGLE;
  if (p_buf->len < kMinLen[pkt_type]) {
    AVDT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return nullptr;
  }
  switch (pkt_type) {
    case AVDT_PKT_TYPE_SINGLE:
      // A new single or start packet means the peer has given up the message under assembly, so
      // the partial one is dropped and the new one is used.
      if (p_ccb->p_rx_msg != nullptr) {
        AVDT_TRACE_WARNING("Got single during reassembly");
        FreeRxMsg(p_ccb);
      }
      return p_buf;
    case AVDT_PKT_TYPE_START: {
      if (p_ccb->p_rx_msg != nullptr) {
        AVDT_TRACE_WARNING("Got start during reassembly");
        FreeRxMsg(p_ccb);
      }
      // Kept in a buffer with room for the rest, the header byte over the packet count so that the
      // whole message reads like a single packet.
      auto* p_rx = static_cast<BT_HDR*>(GKI_getbuf(kAsmblBufSize));
      // The stored message is one byte shorter than the packet because the packet count is left
      // out. A start packet of 48 bytes is kept as 47: the header byte and the 46 bytes from the
      // signal id on.
      if (p_rx == nullptr || p_buf->len - 1 > kAsmblBufSize - BT_HDR_SIZE) {
        if (p_rx != nullptr) GKI_freebuf(p_rx);
        GKI_freebuf(p_buf);
        return nullptr;
      }
      std::memset(p_rx, 0, BT_HDR_SIZE);
      p_rx->offset = 0;
      p_rx->len = static_cast<UINT16>(p_buf->len - 1);
      UINT8* q = MsgData(p_rx);
      q[0] = p[0];
      std::memcpy(q + 1, p + 2, p_buf->len - 2);
      GKI_freebuf(p_buf);
      p_ccb->p_rx_msg = p_rx;
      return nullptr;
    }
    default: {
      // A continue or end packet needs a start before it. After an overflow the partial message is
      // gone too, so its remaining packets end up here and are dropped one by one.
      if (p_ccb->p_rx_msg == nullptr) {
        AVDT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
        GKI_freebuf(p_buf);
        return nullptr;
      }
      const BOOLEAN fits = AppendToRxMsg(p_ccb, p_buf);
      GKI_freebuf(p_buf);
      if (!fits) {
        AVDT_TRACE_WARNING("avdt reassembly overflow, message dropped");
        FreeRxMsg(p_ccb);
        return nullptr;
      }
      if (pkt_type == AVDT_PKT_TYPE_CONT) return nullptr;
      // Ownership passes to the caller, and the channel is ready for the next message. The end
      // packet alone decides that the message is complete; the announced packet count is not kept.
      BT_HDR* p_done = p_ccb->p_rx_msg;
      p_ccb->p_rx_msg = nullptr;
      return p_done;
    }
  }
}

void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf) {
  p_buf = avdt_msg_asmbl(p_ccb, p_buf);
  if (p_buf == nullptr) return;

  UINT8* p = MsgData(p_buf) + p_buf->offset;
  const UINT8 label = avdt_msg_hdr_label(p[0]);
  const UINT8 msg_type = avdt_msg_hdr_msg_type(p[0]);
  UINT8 sig_id = p[1] & AVDT_SIG_ID_MASK;
  UINT8* params = p + AVDT_LEN_TYPE_SINGLE;
  // avdt_msg_asmbl returns messages of at least two bytes, so reading the signal id is in bounds
  // and this cannot go below 0.
  const UINT16 params_len = static_cast<UINT16>(p_buf->len - AVDT_LEN_TYPE_SINGLE);

  if (msg_type == AVDT_MSG_TYPE_GRJ) {
    AVDT_TRACE_WARNING("Dropping msg msg_type=%d", msg_type);
    GKI_freebuf(p_buf);
    return;
  }

  tAVDT_MSG msg{};
  AVDT_STREAM_CFG cfg{};
  msg.hdr.label = label;
  msg.hdr.ccb_idx = avdt_ccb_index_of(p_ccb);
  BOOLEAN nsc = FALSE;
  if (msg_type == AVDT_MSG_TYPE_REJ && params_len == 0) {
    // A reject without an error code: the peer does not know the command at all. Without a command
    // of ours outstanding there is nothing it can answer.
    if (p_ccb->p_curr_cmd == nullptr) {
      AVDT_TRACE_WARNING("Dropping reject without error code: no command outstanding");
      GKI_freebuf(p_buf);
      return;
    }
    // The signal id comes from the outstanding command, since the peer did not understand the one
    // it received. The label is still compared below, so a stale reject does not settle the wrong
    // command.
    sig_id = static_cast<UINT8>(p_ccb->p_curr_cmd->event);
    nsc = TRUE;
  }
  msg.hdr.sig_id = sig_id;

  if (sig_id < 1 || sig_id > AVDT_SIG_MAX) {
    AVDT_TRACE_WARNING("Dropping msg sig=%d msg_type:%d", sig_id, msg_type);
    // A command with an unknown signal id gets a general reject; a response with one is just
    // dropped.
    if (msg_type == AVDT_MSG_TYPE_CMD) avdt_msg_send_grej(p_ccb, sig_id, &msg);
    GKI_freebuf(p_buf);
    return;
  }

  // A response is matched with the outstanding command before it is read, so that an answer meant
  // for another procedure is never parsed into this caller's record.
  UINT8 hdls[AVDT_MAX_MULTI] = {};
  UINT8 num_hdls = 0;
  if (msg_type != AVDT_MSG_TYPE_CMD) {
    const BT_HDR* p_cmd = p_ccb->p_curr_cmd;
    if (p_cmd == nullptr || p_cmd->event != sig_id ||
        (p_cmd->layer_specific >> AVDT_LAYERSPEC_LABEL_SHIFT) != label) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig_id, label);
      GKI_freebuf(p_buf);
      return;
    }
    // The handles are copied out now, while the outstanding command is known to be there; they
    // choose the stream for the answer further down.
    num_hdls = avdt_msg_cmd_hdls(p_cmd, hdls);
  }

  UINT8 err = AVDT_SUCCESS;
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    msg.config_cmd.p_cfg = &cfg;  // set configuration and reconfigure read into it
    err = PrsCmd(&msg, sig_id, params, params_len);
  } else if (msg_type == AVDT_MSG_TYPE_RSP) {
    err = PrsRsp(p_ccb, &msg, sig_id, params, params_len, &cfg);
  } else if (nsc) {
    msg.hdr.err_code = AVDT_ERR_NSC;
  } else {
    err = PrsRej(&msg, sig_id, params, params_len);
  }
  if (err != AVDT_SUCCESS) {
    AVDT_TRACE_WARNING("Parsing failed sig=%d err=0x%x", sig_id, err);
    // A malformed abort is dropped without an answer, as AVDTP defines no reject for it. A
    // response that fails to parse sends nothing either and leaves the command outstanding, with
    // its timer still running.
    if (msg_type == AVDT_MSG_TYPE_CMD && sig_id != AVDT_SIG_ABORT) {
      msg.hdr.err_code = err;
      avdt_msg_send_rej(p_ccb, sig_id, &msg);
    }
    GKI_freebuf(p_buf);
    return;
  }

  if (msg_type != AVDT_MSG_TYPE_CMD) {
    // The command counts as answered from here on, whether accepted or rejected, so its timer must
    // not fire any more and the retry count starts afresh.
    btu_stop_timer(&p_ccb->timer_entry);
    p_ccb->ret_count = 0;
    // Start and suspend answers reach each stream of the command's list.
    if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
      std::memcpy(msg.multi.seid_list, hdls, num_hdls);
      msg.multi.num_seps = num_hdls;
    }
  }

  const tAVDT_MSG_ROUTE& route = kRoutes[sig_id - 1];
  const UINT8 evt = msg_type == AVDT_MSG_TYPE_CMD ? route.cmd : msg_type == AVDT_MSG_TYPE_RSP ? route.rsp : route.rej;
  if (evt == AVDT_MSG_NO_EVT) {
    // A delay-report reject: the command is settled by the match, nobody is told.
  } else if (evt & AVDT_CCB_MKR) {
    tAVDT_CCB_EVT ccb_evt{};
    ccb_evt.msg = msg;
    avdt_ccb_event(p_ccb, static_cast<UINT8>(evt & ~AVDT_CCB_MKR), &ccb_evt);
  } else {
    // A command names its stream itself. An answer uses the first handle stored with our command,
    // and 0 when there was none, which ends in the warning below.
    const UINT8 hdl = msg_type == AVDT_MSG_TYPE_CMD ? msg.hdr.seid : (num_hdls != 0 ? hdls[0] : 0);
    tAVDT_SCB* p_scb = hdl != 0 ? avdt_scb_from_handle(hdl) : nullptr;
    // The stream must belong to the channel the message came in on. Set configuration is exempt
    // because the stream may not be tied to a channel yet, and abort is let through as well.
    if (p_scb != nullptr &&
        (p_scb->p_ccb == p_ccb || sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_ABORT)) {
      tAVDT_SCB_EVT scb_evt{};
      scb_evt.msg = msg;
      avdt_scb_event(p_scb, evt, &scb_evt);
    } else {
      AVDT_TRACE_WARNING("Message received on a wrong SEID (%u)", hdl);
      if (msg_type == AVDT_MSG_TYPE_CMD) {
        msg.hdr.err_code = AVDT_ERR_BAD_STATE;
        msg.hdr.err_param = 0;
        avdt_msg_send_rej(p_ccb, sig_id, &msg);
      }
    }
  }

  // Freed after the event has been handled, because security data in msg points into this buffer.
  GKI_freebuf(p_buf);
  // Raised last, after the channel or stream machine has dealt with the answer, and also when no
  // event was routed, as for a delay-report reject.
  if (msg_type != AVDT_MSG_TYPE_CMD) avdt_ccb_event(p_ccb, AVDT_CCB_RCVRSP_EVT, nullptr);
}
