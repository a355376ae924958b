// RFCOMM frames: the TS 07.10 frame check, the checks of every received frame and the builders of
// every frame this stack sends.
#include <atomic>
#include <array>
#include <cstring>

#include "base/byte_reader.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/rfc_int.h"

// Checks RFCOMM frames as they arrive and builds the ones that go out. rfc_parse_frame decodes
// into the single record rfc_cb.rx_frame, which the next parse overwrites; the PN response and NSC
// builders read it back, so they must run before then. Multiplexer commands are written as a
// payload, wrapped in a UIH on DLCI 0 by rfc_frame_uih and queued on the multiplexer's cmd_q,
// together with control and credit frames. That queue drains only while L2CAP is not congested,
// whereas UIH frames for other DLCIs go straight to L2CAP. Both routes show the frame to the
// registered decoder first.
tRFC_CB rfc_cb;

namespace {

// TS 07.10's reflected CRC-8 (x^8 + x^2 + x + 1).
constexpr std::array<UINT8, 256> MakeCrcTable() {
  std::array<UINT8, 256> t{};
  for (int i = 0; i < 256; ++i) {
    UINT8 crc = static_cast<UINT8>(i);
    // The octet is shifted out low bit first, so the polynomial's low bits 0x07 appear reversed as
    // 0xE0. For example, entry 1 becomes 0xE0 after one step and ends as 0x91.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<UINT8>((crc >> 1) ^ 0xE0) : (crc >> 1);
    t[i] = crc;
  }
  return t;
}
constexpr std::array<UINT8, 256> kCrcTable = MakeCrcTable();
constexpr UINT8 kFcsInit = 0xFF;
constexpr UINT8 kFcsGood = 0xCF;  // the CRC over a frame and its own FCS

UINT8 CrcOver(UINT16 len, const UINT8* p) {
  UINT8 fcs = kFcsInit;
  while (len-- > 0) fcs = kCrcTable[fcs ^ *p++];
  return fcs;
}

// The address octet: C/R set for commands of the initiator and responses of the acceptor.
UINT8 Address(const tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command) {
  const bool cr = is_command ? p_mcb->is_initiator : !p_mcb->is_initiator;
  // DLCI 4 gives 0x13 for a command from the initiator and 0x11 for one from the acceptor.
  return static_cast<UINT8>((dlci << RFCOMM_SHIFT_DLCI) | (cr ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
}

// C/R of a received command: the peer's role is the opposite of ours.
bool IsCommand(const tRFC_MCB* p_mcb, UINT8 cr) { return cr == (p_mcb->is_initiator ? 0 : 1); }
// Six address bits can carry 0 to 63; 1, 62 and 63 are refused. DLCI 0 is the multiplexer's own
// channel.
bool IsValidDlci(UINT8 dlci) { return dlci == 0 || (dlci >= 2 && dlci <= RFCOMM_MAX_DLCI); }

// The offset counts from the end of the buffer header, so lowering it opens room in front of the
// payload and raising it strips octets.
UINT8* Payload(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Clears the header only: the payload octets hold whatever was there before, so a builder must
// write each one it counts in len. When the pool is empty the result is null and the builders drop
// their frame without telling the caller.
BT_HDR* GetCmdBuf(UINT16 offset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(RFCOMM_CMD_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = offset;
  return p_buf;
}

// SABME, UA, DM, DISC: address, control with P/F, empty length, FCS over the three.
void SendCtrlFrame(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 control, BOOLEAN is_command) {
  BT_HDR* p_buf = GetCmdBuf(RFCOMM_CTRL_FRAME_OFFSET);
  if (p_buf == nullptr) return;
  UINT8* p = Payload(p_buf);
  p[0] = Address(p_mcb, dlci, is_command);
  p[1] = control;
  p[2] = RFCOMM_EA;  // length 0
  // An initiator's SABME on DLCI 0 is 03 3F 01, and its FCS comes out as 1C.
  p[3] = rfc_fcs_calc(3, p);
  p_buf->len = 4;
  rfc_mcb_send_queued(p_mcb, p_buf);
}

// A multiplexer command: type (with C/R and EA), length, values; then the UIH on DLCI 0.
void SendMxCommand(tRFC_MCB* p_mcb, UINT8 type, BOOLEAN is_command, const UINT8* values, UINT8 n) {
  // The offset of 16 leaves 13 octets, the headroom of a control frame, once rfc_frame_uih has put
  // its three-octet header in front.
  BT_HDR* p_buf = GetCmdBuf(RFCOMM_MX_CMD_OFFSET);
  if (p_buf == nullptr) return;
  UINT8* p = Payload(p_buf);
  p[0] = static_cast<UINT8>(type | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  // The one-octet length form holds at most 127; the largest command built here has 8 values, sent
  // as 0x11.
  p[1] = static_cast<UINT8>((n << 1) | RFCOMM_EA);
  if (n > 0) std::memcpy(p + 2, values, n);
  p_buf->len = static_cast<UINT16>(2 + n);
  rfc_send_uih_frame(p_mcb, 0, p_buf);
}

// Names a DLCI inside a command's values. Unlike in the address octet, C/R is set here whatever
// our role.
UINT8 DlciOctet(UINT8 dlci) {
  return static_cast<UINT8>((dlci << RFCOMM_SHIFT_DLCI) | RFCOMM_CR_MASK | RFCOMM_EA);
}

std::atomic<tRFCOMM_DISP_FN> g_disp{nullptr};

}  // namespace

// Sends the ones' complement of the CRC, which is what makes the receiver's check end in a
// constant.
UINT8 rfc_fcs_calc(UINT16 len, const UINT8* p) { return static_cast<UINT8>(0xFF - CrcOver(len, p)); }

BOOLEAN rfc_fcs_check(UINT16 len, const UINT8* p, UINT8 received_fcs) {
  // A correct FCS is the complement of the CRC, so the XOR gives 0xFF and entry 0xFF of the table
  // is 0xCF. The table's entries are all different, so no other octet passes.
  return kCrcTable[CrcOver(len, p) ^ received_fcs] == kFcsGood;
}

// Passing null turns decoding off again.
void RFCOMM_RegisterDecoder(tRFCOMM_DISP_FN disp) { g_disp.store(disp); }

void rfc_disp_frame(BT_HDR* p_buf, UINT8 is_rcvd) {
  // Loads the pointer once, so that a change between the test and the call cannot lead to a call
  // through null.
  if (tRFCOMM_DISP_FN disp = g_disp.load()) disp(p_buf, is_rcvd);
}

// The buffer's offset and length change only on success. A refused frame leaves them alone but may
// already have overwritten part of rx_frame, whose command union is not touched here.
UINT8 rfc_parse_frame(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
  MX_FRAME* p_frame = &rfc_cb.rx_frame;
  const UINT8* p_start = Payload(p_buf);
  const UINT16 total = p_buf->len;
  LeReader r(p_start, total);

  const UINT8 address = r.U8();
  const UINT8 control = r.U8();
  const UINT8 len1 = r.U8();
  if (!r.ok()) {
    RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  if ((address & RFCOMM_EA) == 0) {
    RFCOMM_TRACE_ERROR("Bad Address(EA must be 1)");
    return RFC_EVENT_BAD_FRAME;
  }
  p_frame->ea = RFCOMM_EA;
  p_frame->cr = (address & RFCOMM_CR_MASK) ? 1 : 0;
  p_frame->dlci = static_cast<UINT8>(address >> RFCOMM_SHIFT_DLCI);
  p_frame->type = static_cast<UINT8>(control & ~RFCOMM_PF);
  p_frame->pf = (control & RFCOMM_PF) ? 1 : 0;
  p_frame->credit = 0;

  UINT16 len = len1 >> 1;
  // With EA clear, a second octet supplies the high bits: 0x90 0x01 gives 72 + 1 * 128 = 200. The
  // largest result, 32767, still fits 16 bits.
  if ((len1 & RFCOMM_EA) == 0) len = static_cast<UINT16>(len + r.U8() * 128);
  // P/F announces a credit octet only on a data DLCI of a multiplexer using credit flow; otherwise
  // that octet belongs to the information field. The length field does not count it.
  const bool has_credit = p_mcb->flow == RFC_FLOW_CREDIT && p_frame->type == RFCOMM_UIH &&
                          p_frame->pf && p_frame->dlci != 0;
  if (has_credit) p_frame->credit = r.U8();
  // The header read so far and the FCS must fit before any length arithmetic.
  const size_t header = total - r.remaining();
  if (!r.ok() || r.remaining() < 1) {
    RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
    return RFC_EVENT_BAD_FRAME;
  }
  // What is left after the header, less the FCS, must equal the announced length exactly; both
  // truncated and padded frames are refused.
  const UINT16 info_len = static_cast<UINT16>(r.remaining() - 1);
  if (info_len != len) {
    RFCOMM_TRACE_ERROR("Bad Length2 %d %d", info_len, len);
    return RFC_EVENT_BAD_FRAME;
  }
  const UINT8 fcs = p_start[total - 1];
  const bool valid_dlci = IsValidDlci(p_frame->dlci);
  // The FCS covers address and control for UIH, and the (one-octet) length as well otherwise.
  const bool fcs3_ok = rfc_fcs_check(3, p_start, fcs);

  UINT8 event;
  switch (p_frame->type) {
    case RFCOMM_SABME:
      if (!IsCommand(p_mcb, p_frame->cr) || !p_frame->pf || len != 0 || !valid_dlci || !fcs3_ok) {
        RFCOMM_TRACE_ERROR("Bad SABME");
        return RFC_EVENT_BAD_FRAME;
      }
      event = RFC_EVENT_SABME;
      break;
    case RFCOMM_UA:
      if (IsCommand(p_mcb, p_frame->cr) || !p_frame->pf || len != 0 || !valid_dlci || !fcs3_ok) {
        RFCOMM_TRACE_ERROR("Bad UA");
        return RFC_EVENT_BAD_FRAME;
      }
      event = RFC_EVENT_UA;
      break;
    case RFCOMM_DM:
      // P/F is not required here, unlike for UA, because a DM may also be sent unasked;
      // rfc_send_dm lets its caller choose the bit.
      if (IsCommand(p_mcb, p_frame->cr) || len != 0 || !valid_dlci || !fcs3_ok) {
        RFCOMM_TRACE_ERROR("Bad DM");
        return RFC_EVENT_BAD_FRAME;
      }
      event = RFC_EVENT_DM;
      break;
    case RFCOMM_DISC:
      if (!IsCommand(p_mcb, p_frame->cr) || !p_frame->pf || len != 0 || !valid_dlci || !fcs3_ok) {
        RFCOMM_TRACE_ERROR("Bad DISC");
        return RFC_EVENT_BAD_FRAME;
      }
      event = RFC_EVENT_DISC;
      break;
    case RFCOMM_UIH:
      if (!valid_dlci) {
        RFCOMM_TRACE_ERROR("Bad UIH - invalid DLCI");
        return RFC_EVENT_BAD_FRAME;
      }
      if (!rfc_fcs_check(2, p_start, fcs)) {
        RFCOMM_TRACE_ERROR("Bad UIH - FCS");
        return RFC_EVENT_BAD_FRAME;
      }
      // A wrong C/R on a UIH is only traced, and the frame is still accepted.
      if (!IsCommand(p_mcb, p_frame->cr)) RFCOMM_TRACE_ERROR("Bad UIH - response");
      event = RFC_EVENT_UIH;
      break;
    default:
      return RFC_EVENT_BAD_FRAME;
  }
  // The header count includes a second length octet and the credit when present, so the buffer now
  // starts at the information field. The new length leaves the FCS out.
  p_buf->offset = static_cast<UINT16>(p_buf->offset + header);
  p_buf->len = len;
  return event;
}

BOOLEAN rfc_frame_uih(const tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  const UINT8 credit = dlci != 0 ? static_cast<UINT8>(p_buf->layer_specific) : 0;
  // 200 octets with a credit on DLCI 4 need 2 + 2 + 1 = 5 octets of header.
  const UINT16 header = static_cast<UINT16>(2 + (p_buf->len > RFCOMM_SHORT_LEN_MAX ? 2 : 1) +
                                            (credit != 0 ? 1 : 0));
  const UINT16 buf_size = GKI_get_buf_size(p_buf);
  // Both ends are tested before anything is written, which is what lets a caller still free or
  // reuse the buffer after FALSE.
  if (p_buf->offset < header || BT_HDR_SIZE + p_buf->offset + p_buf->len + 1 > buf_size) return FALSE;
  p_buf->offset = static_cast<UINT16>(p_buf->offset - header);
  UINT8* p_start = Payload(p_buf);
  UINT8* p = p_start;
  *p++ = Address(p_mcb, dlci, TRUE);
  *p++ = credit != 0 ? static_cast<UINT8>(RFCOMM_UIH | RFCOMM_PF) : RFCOMM_UIH;
  // This must choose the same form as the header size above, or the payload would not follow the
  // header directly.
  if (p_buf->len > RFCOMM_SHORT_LEN_MAX) {
    *p++ = static_cast<UINT8>((p_buf->len & 0x7F) << 1);
    *p++ = static_cast<UINT8>(p_buf->len >> 7);
  } else {
    *p++ = static_cast<UINT8>((p_buf->len << 1) | RFCOMM_EA);
  }
  if (credit != 0) *p++ = credit;
  // For UIH only address and control are covered. The position relies on the payload length, so
  // len may grow only after this line.
  p_start[header + p_buf->len] = rfc_fcs_calc(2, p_start);
  p_buf->len = static_cast<UINT16>(p_buf->len + header + 1);
  return TRUE;
}

void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci) {
  SendCtrlFrame(p_mcb, dlci, RFCOMM_SABME | RFCOMM_PF, TRUE);
}
void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci) { SendCtrlFrame(p_mcb, dlci, RFCOMM_UA | RFCOMM_PF, FALSE); }
void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf) {
  SendCtrlFrame(p_mcb, dlci, static_cast<UINT8>(RFCOMM_DM | (pf ? RFCOMM_PF : 0)), FALSE);
}
void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci) {
  SendCtrlFrame(p_mcb, dlci, RFCOMM_DISC | RFCOMM_PF, TRUE);
}

// Grants credits without data. The frame goes through cmd_q, so it waits during congestion, unlike
// a credit carried by a data frame. Ten credits from the initiator on DLCI 4 are 13 FF 01 0A and
// the FCS.
void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit) {
  BT_HDR* p_buf = GetCmdBuf(RFCOMM_CTRL_FRAME_OFFSET);
  if (p_buf == nullptr) return;
  UINT8* p = Payload(p_buf);
  p[0] = Address(p_mcb, dlci, TRUE);
  p[1] = RFCOMM_UIH | RFCOMM_PF;
  p[2] = RFCOMM_EA;
  p[3] = credit;
  p[4] = rfc_fcs_calc(2, p);
  p_buf->len = 5;
  rfc_mcb_send_queued(p_mcb, p_buf);
}

// Takes the buffer on every path: it is freed when the header does not fit, and otherwise queued
// or handed to L2CAP.
void rfc_send_uih_frame(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
  if (!rfc_frame_uih(p_mcb, dlci, p_buf)) {
    RFCOMM_TRACE_ERROR("rfc_send_uih_frame no room for the header DLCI:%d", dlci);
    GKI_freebuf(p_buf);
    return;
  }
  // Data DLCIs skip the queue and l2cap_congested is not consulted for them here, so holding data
  // back is up to the caller.
  if (dlci == 0) {
    rfc_mcb_send_queued(p_mcb, p_buf);
    return;
  }
  rfc_disp_frame(p_buf, 0);
  L2CA_DataWrite(p_mcb->lcid, p_buf);
}

void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k) {
  // A response repeats the priority of the PN still held in rx_frame, so it must be sent before
  // another frame is parsed. The MTU goes low octet first: 1685 is sent as 95 06.
  const UINT8 values[RFCOMM_PN_LEN] = {
      dlci,
      static_cast<UINT8>(cl | 0),  // frame type 0: UIH
      is_command ? UINT8{0} : rfc_cb.rx_frame.u.pn.priority,
      0,  // T1
      static_cast<UINT8>(mtu),
      static_cast<UINT8>(mtu >> 8),
      0,  // N2
      k,
  };
  SendMxCommand(p_mcb, RFCOMM_MX_PN, is_command, values, RFCOMM_PN_LEN);
}

void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_CTRL* p_pars) {
  const UINT8 signals = p_pars->modem_signal;
  // The port's signal bits sit elsewhere on the wire, so they are mapped one by one. DTRDSR and
  // RTSCTS with flow on give 0x0D.
  UINT8 v24 = RFCOMM_EA;
  if (p_pars->fc) v24 |= MX_MSC_FC_BIT;
  if (signals & MODEM_SIGNAL_DTRDSR) v24 |= MX_MSC_RTC_BIT;
  if (signals & MODEM_SIGNAL_RTSCTS) v24 |= MX_MSC_RTR_BIT;
  if (signals & MODEM_SIGNAL_RI) v24 |= MX_MSC_IC_BIT;
  if (signals & MODEM_SIGNAL_DCD) v24 |= MX_MSC_DV_BIT;
  UINT8 values[3] = {DlciOctet(dlci), v24, 0};
  UINT8 n = 2;
  // The break octet is optional, and the command's length tells the peer whether it is there. A
  // break of 3 is sent as 0x33.
  if (p_pars->break_signal != 0) {
    values[2] = static_cast<UINT8>((p_pars->break_signal << 4) | RFCOMM_CR_MASK | RFCOMM_EA);
    n = 3;
  }
  SendMxCommand(p_mcb, RFCOMM_MX_MSC, is_command, values, n);
}

void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status) {
  const UINT8 values[RFCOMM_RLS_LEN] = {DlciOctet(dlci), static_cast<UINT8>(status | 0x01)};
  SendMxCommand(p_mcb, RFCOMM_MX_RLS, is_command, values, RFCOMM_RLS_LEN);
}

void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, const tPORT_STATE* p_pars,
                  UINT16 mask) {
  if (p_pars == nullptr) {  // a query names the DLCI only
    const UINT8 value = DlciOctet(dlci);
    SendMxCommand(p_mcb, RFCOMM_MX_RPN, is_command, &value, 1);
    return;
  }
  // Each line setting is masked to its own bits so that it cannot spill into its neighbour: 8 data
  // bits, one stop bit and odd parity switched on pack to 0x0B. The mask goes low octet first.
  const UINT8 values[RFCOMM_RPN_LEN] = {
      DlciOctet(dlci),
      p_pars->baud_rate,
      static_cast<UINT8>((p_pars->byte_size & 0x03) | ((p_pars->stop_bits & 0x01) << 2) |
                         ((p_pars->parity & 0x01) << 3) | ((p_pars->parity_type & 0x03) << 4)),
      p_pars->fc_type,
      p_pars->xon_char,
      p_pars->xoff_char,
      static_cast<UINT8>(mask),
      static_cast<UINT8>(mask >> 8),
  };
  SendMxCommand(p_mcb, RFCOMM_MX_RPN, is_command, values, RFCOMM_RPN_LEN);
}

void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf) {
  const UINT16 data_len = p_buf->len;
  // This covers the TEST command's own length only. With 126 octets of data it is 2, yet the
  // resulting 128 octets make rfc_frame_uih use its long form.
  const UINT16 type_len = data_len > RFCOMM_SHORT_LEN_MAX ? 3 : 2;
  // The whole frame must fit the peer's MTU: type and length octets, then the data.
  if (data_len + type_len > p_mcb->peer_l2cap_mtu) {
    RFCOMM_TRACE_WARNING("rfc_send_test %d octets exceed the peer MTU, not sent", data_len);
    GKI_freebuf(p_buf);
    return;
  }
  BT_HDR* p_out = p_buf;
  // 20 octets cover the longest TEST prefix (3) and UIH header (4) and leave 13. A buffer with
  // that much headroom is reused in place; otherwise the data moves to a new one, sized with an
  // octet for the FCS.
  if (p_buf->offset < RFCOMM_TEST_OFFSET) {
    p_out = static_cast<BT_HDR*>(
        GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + RFCOMM_TEST_OFFSET + data_len + 1)));
    if (p_out == nullptr) {
      RFCOMM_TRACE_ERROR("PORT_NO_MEM");
      GKI_freebuf(p_buf);
      return;
    }
    std::memset(p_out, 0, BT_HDR_SIZE);
    p_out->offset = RFCOMM_TEST_OFFSET;
    p_out->len = data_len;
    std::memcpy(Payload(p_out), Payload(p_buf), data_len);
    GKI_freebuf(p_buf);
  }
  p_out->layer_specific = 0;
  p_out->offset = static_cast<UINT16>(p_out->offset - type_len);
  UINT8* p = Payload(p_out);
  p[0] = static_cast<UINT8>(RFCOMM_MX_TEST | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  if (type_len == 2) {
    p[1] = static_cast<UINT8>((data_len << 1) | RFCOMM_EA);
  } else {
    p[1] = static_cast<UINT8>((data_len & 0x7F) << 1);
    p[2] = static_cast<UINT8>(data_len >> 7);
  }
  p_out->len = static_cast<UINT16>(data_len + type_len);
  rfc_send_uih_frame(p_mcb, 0, p_out);
}

void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  SendMxCommand(p_mcb, RFCOMM_MX_FCON, is_command, nullptr, 0);
}
void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command) {
  SendMxCommand(p_mcb, RFCOMM_MX_FCOFF, is_command, nullptr, 0);
}

void rfc_send_nsc(tRFC_MCB* p_mcb) {
  const tRFC_NSC& nsc = rfc_cb.rx_frame.u.nsc;
  // Rebuilds the refused command's type octet as it was received: type 0x40 with C/R and EA set
  // gives 0x43. The NSC itself is sent as a response.
  const UINT8 value = static_cast<UINT8>(nsc.type | (nsc.cr ? RFCOMM_CR_MASK : 0) | (nsc.ea ? RFCOMM_EA : 0));
  SendMxCommand(p_mcb, RFCOMM_MX_NSC, FALSE, &value, 1);
}

void rfc_mcb_send_queued(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
  // Queueing first, even when L2CAP is ready, keeps the new frame behind those already waiting.
  GKI_enqueue(&p_mcb->cmd_q, p_buf);
  rfc_check_send_cmd(p_mcb);
}

void rfc_check_send_cmd(tRFC_MCB* p_mcb) {
  // The flag is read again before each frame, so congestion that sets in midway leaves the rest
  // queued, in order, until the next call.
  while (!p_mcb->l2cap_congested) {
    auto* p = static_cast<BT_HDR*>(GKI_dequeue(&p_mcb->cmd_q));
    if (p == nullptr) break;
    // The decoder must see the frame before the write, since the buffer is L2CAP's afterwards.
    rfc_disp_frame(p, 0);
    L2CA_DataWrite(p_mcb->lcid, p);
  }
}
