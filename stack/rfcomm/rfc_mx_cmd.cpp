// RFCOMM multiplexer commands carried in UIH frames on DLCI 0: decoding and checks.
#include "base/byte_reader.h"
#include "gki/gki.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Decodes a multiplexer command and carries it out. rfc_parse_mx_command reads type and length,
// lets DecodeValues fill rfc_cb.rx_frame, and returns whether to process, drop or refuse the
// command with an NSC. rfc_process_mx_command then acts on the peer's commands, or matches a
// response to the bit set in the port's expected_rsp, and tells the port layer through the PORT_
// functions. It also owns the buffer and frees it or passes it on. rx_frame is shared, so its
// values last only until the next frame is parsed.
bool IsPortDlci(UINT8 dlci) { return dlci >= 2 && dlci <= RFCOMM_MAX_DLCI; }

// The DLCI octet of MSC, RLS and RPN: EA and bit 1 set, DLCI above. 0xFF when malformed.
UINT8 DlciFromOctet(UINT8 octet) {
  // Octet 0x2B has both low bits set and gives DLCI 10. Octet 0x07 has them too but gives DLCI 1,
  // outside the port range, so the result is 0xFF. A shifted octet is at most 63 and cannot be
  // mistaken for 0xFF.
  if ((octet & (RFCOMM_EA | RFCOMM_CR_MASK)) != (RFCOMM_EA | RFCOMM_CR_MASK)) return 0xFF;
  const UINT8 dlci = static_cast<UINT8>(octet >> RFCOMM_SHIFT_DLCI);
  return IsPortDlci(dlci) ? dlci : 0xFF;
}

// Checks and decodes the values of one command; false when malformed (after its trace).
bool DecodeValues(MX_FRAME* f, LeReader& r, UINT16 len) {
  // Fields are read before the length is judged, so f may hold partial values after a failure.
  // They count only when this returns true and the caller also finds r.ok().
  switch (f->type) {
    case RFCOMM_MX_PN: {
      tRFC_PN& pn = f->u.pn;
      const UINT8 dlci = r.U8() & 0x3F;
      // One octet holds two fields, and the upper one stays in place: 0xF0 gives frame_type 0 and
      // conv_layer 0xF0, not 0x0F.
      const UINT8 type_cl = r.U8();
      pn.frame_type = type_cl & 0x0F;
      pn.conv_layer = type_cl & 0xF0;
      pn.priority = r.U8();
      pn.t1 = r.U8();
      pn.mtu = r.U16();
      pn.n2 = r.U8();
      pn.k = r.U8() & 0x07;
      f->dlci = dlci;
      if (len != RFCOMM_PN_LEN || !IsPortDlci(dlci) || pn.mtu < RFCOMM_MIN_MTU ||
          pn.mtu > RFCOMM_MAX_MTU) {
        RFCOMM_TRACE_ERROR("Bad PN frame");
        return false;
      }
      return true;
    }
    case RFCOMM_MX_MSC: {
      tRFC_MSC& msc = f->u.msc;
      f->dlci = DlciFromOctet(r.U8());
      msc.signals = r.U8();
      msc.break_present = 0;
      msc.break_duration = 0;
      if (len == 3) {
        // Octet 0x53 has bit 1 set, so a break is present, and its upper four bits give a duration
        // of 5.
        const UINT8 brk = r.U8();
        msc.break_present = (brk & MX_MSC_FC_BIT) ? 1 : 0;  // bit 1: a break signal follows
        msc.break_duration = static_cast<UINT8>(brk >> 4);
      }
      if ((len != 2 && len != 3) || f->dlci == 0xFF) {
        RFCOMM_TRACE_ERROR("Bad MSC frame");
        return false;
      }
      return true;
    }
    case RFCOMM_MX_RLS: {
      f->dlci = DlciFromOctet(r.U8());
      f->u.rls.line_status = r.U8() & 0xFE;
      if (len != RFCOMM_RLS_LEN || f->dlci == 0xFF) {
        RFCOMM_TRACE_ERROR("Bad RPN frame");  // the RLS check keeps the RPN text on purpose
        return false;
      }
      return true;
    }
    case RFCOMM_MX_RPN: {
      tRFC_RPN& rpn = f->u.rpn;
      f->dlci = DlciFromOctet(r.U8());
      if ((len != 1 && len != RFCOMM_RPN_LEN) || f->dlci == 0xFF) {
        RFCOMM_TRACE_ERROR("Bad RPN frame");
        return false;
      }
      // Clears what an earlier frame left in the union. A one-octet RPN carries only the DLCI, so
      // its other settings stay zero and is_request marks it as a query.
      rpn = {};
      rpn.is_request = len == 1;
      if (len == RFCOMM_RPN_LEN) {
        rpn.baud_rate = r.U8();
        // Format 0x1B splits into byte_size 3, stop_bits 0, parity 1 and parity_type 1.
        const UINT8 format = r.U8();
        rpn.byte_size = format & 0x03;
        rpn.stop_bits = (format >> 2) & 0x01;
        rpn.parity = (format >> 3) & 0x01;
        rpn.parity_type = (format >> 4) & 0x03;
        rpn.fc_type = r.U8() & 0x3F;
        rpn.xon_char = r.U8();
        rpn.xoff_char = r.U8();
        rpn.param_mask = r.U16() & RFCOMM_RPN_PM_MASK;
      }
      return true;
    }
    case RFCOMM_MX_TEST:
      f->dlci = 0;
      return len >= 1;
    case RFCOMM_MX_FCON:
    case RFCOMM_MX_FCOFF:
      f->dlci = 0;
      return len == 0;
    case RFCOMM_MX_NSC: {
      const UINT8 refused = r.U8();
      f->u.nsc.ea = refused & RFCOMM_EA;
      f->u.nsc.cr = (refused & RFCOMM_CR_MASK) ? 1 : 0;
      f->u.nsc.type = static_cast<UINT8>(refused & ~(RFCOMM_EA | RFCOMM_CR_MASK));
      return len == 1;
    }
    default:  // PSC, CLD, SNC and commands we do not know
      // No trace here, but a command still gets an NSC from the parser's common failure path.
      return false;
  }
}

}  // namespace

tRFC_MX_PARSE rfc_parse_mx_command(BT_HDR* p_buf) {
  MX_FRAME* f = &rfc_cb.rx_frame;
  const UINT8* p_start = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  LeReader r(p_start, p_buf->len);

  const UINT8 type_octet = r.U8();
  const UINT8 ea = type_octet & RFCOMM_EA;
  if (!r.ok() || ea == 0) {
    RFCOMM_TRACE_ERROR("Illegal MX Frame ea:%d len:%d", ea, p_buf->len);
    return RFC_MX_PARSE_DROP;
  }
  f->ea = ea;
  f->cr = (type_octet & RFCOMM_CR_MASK) ? 1 : 0;
  f->type = static_cast<UINT8>(type_octet & ~(RFCOMM_EA | RFCOMM_CR_MASK));

  const UINT8 len1 = r.U8();
  UINT16 len = len1 >> 1;
  // A clear EA bit means a second octet with the higher bits. 0x11 alone gives 8; 0x10 followed by
  // 0x01 gives 8 + 128 = 136.
  if ((len1 & RFCOMM_EA) == 0) len = static_cast<UINT16>(len + (r.U8() << 7));
  // The length must match the rest of the buffer exactly, so a frame holds one command and extra
  // octets cause a drop.
  if (!r.ok() || len != r.remaining()) {
    RFCOMM_TRACE_ERROR("Bad MX frame");
    return RFC_MX_PARSE_DROP;
  }
  // Taken before DecodeValues moves the reader: 2 after a one-octet length, 3 after a two-octet
  // one.
  const size_t values_at = p_buf->len - r.remaining();

  if (DecodeValues(f, r, len) && r.ok()) {
    if (f->type == RFCOMM_MX_NSC && !f->cr) return RFC_MX_PARSE_DROP;
    if (f->type == RFCOMM_MX_TEST) {
      // The buffer is narrowed to the test data alone so that rfc_send_test can return it. p_data
      // points into the buffer and is valid only as long as it is.
      p_buf->offset = static_cast<UINT16>(p_buf->offset + values_at);
      p_buf->len = len;
      f->u.test.p_data = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
      f->u.test.data_len = len;
    }
    return RFC_MX_PARSE_OK;
  }
  // Only commands are refused with an NSC; a malformed response is dropped without an answer.
  if (!f->cr) return RFC_MX_PARSE_DROP;
  // The NSC names the refused command by its own type octet.
  f->u.nsc.ea = f->ea;
  f->u.nsc.cr = f->cr;
  f->u.nsc.type = f->type;
  return RFC_MX_PARSE_NSC;
}

void rfc_process_mx_command(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
  const tRFC_MX_PARSE parsed = rfc_parse_mx_command(p_buf);
  if (parsed != RFC_MX_PARSE_OK) {
    GKI_freebuf(p_buf);
    if (parsed == RFC_MX_PARSE_NSC) rfc_send_nsc(p_mcb);
    return;
  }
  MX_FRAME* f = &rfc_cb.rx_frame;
  const BOOLEAN is_command = f->cr;
  if (f->type == RFCOMM_MX_TEST) {
    // The reply reuses the received buffer, so ownership passes to rfc_send_test. This is why TEST
    // is handled before the common free below.
    if (is_command) rfc_send_test(p_mcb, FALSE, p_buf);
    else GKI_freebuf(p_buf);
    return;
  }
  // The remaining commands have their values copied into rx_frame, so the cases below need no
  // buffer and can return at any point.
  GKI_freebuf(p_buf);
  const UINT8 dlci = f->dlci;
  // May be null, for example when a PN command arrives before a port is bound to the DLCI. The
  // cases that use p_port test it first.
  tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);

  switch (f->type) {
    case RFCOMM_MX_PN:
      if (is_command) {
        if (p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
          rfc_send_dm(p_mcb, dlci, FALSE);
          RFCOMM_TRACE_WARNING("***** MX PN while disconnecting *****");
          return;
        }
        PORT_ParNegInd(p_mcb, dlci, f->u.pn.mtu, f->u.pn.conv_layer, f->u.pn.k);
        return;
      }
      // A response counts only while its bit is set. An unasked or repeated one is ignored, so it
      // cannot stop a port timer that is running for something else.
      if (p_port == nullptr || !(p_port->rfc.expected_rsp & RFC_RSP_PN)) return;
      p_port->rfc.expected_rsp &= ~RFC_RSP_PN;
      rfc_port_timer_stop(p_port);
      PORT_ParNegCnf(p_mcb, dlci, f->u.pn.mtu, f->u.pn.conv_layer, f->u.pn.k);
      return;

    case RFCOMM_MX_MSC: {
      tPORT_CTRL ctrl{};
      const UINT8 signals = f->u.msc.signals;
      if (signals & MX_MSC_RTC_BIT) ctrl.modem_signal |= MODEM_SIGNAL_DTRDSR;
      if (signals & MX_MSC_RTR_BIT) ctrl.modem_signal |= MODEM_SIGNAL_RTSCTS;
      if (signals & MX_MSC_IC_BIT) ctrl.modem_signal |= MODEM_SIGNAL_RI;
      if (signals & MX_MSC_DV_BIT) ctrl.modem_signal |= MODEM_SIGNAL_DCD;
      if (f->u.msc.break_present) ctrl.break_signal = f->u.msc.break_duration;
      ctrl.discard_buffers = 0;
      ctrl.break_signal_seq = 1;
      ctrl.fc = (signals & MX_MSC_FC_BIT) ? TRUE : FALSE;
      if (p_port == nullptr) return;
      if (is_command) {
        rfc_send_msc(p_mcb, dlci, FALSE, &ctrl);
        // The FC bit steers sending only under MSC flow control. It means stop, so the port layer
        // gets its inverse, and only when it differs from the current tx.peer_fc.
        if (p_mcb->flow == RFC_FLOW_MSC) {
          p_port->peer_ctrl.fc = ctrl.fc;
          if (ctrl.fc != p_port->tx.peer_fc) PORT_FlowInd(p_mcb, dlci, !ctrl.fc);
        }
        PORT_ControlInd(p_mcb, dlci, &ctrl);
        return;
      }
      if (!(p_port->rfc.expected_rsp & RFC_RSP_MSC)) return;
      p_port->rfc.expected_rsp &= ~RFC_RSP_MSC;
      rfc_port_timer_stop(p_port);
      PORT_ControlCnf(p_mcb, dlci, &ctrl);
      return;
    }

    case RFCOMM_MX_RLS:
      if (is_command) {
        PORT_LineStatusInd(p_mcb, dlci, f->u.rls.line_status);
        rfc_send_rls(p_mcb, dlci, FALSE, f->u.rls.line_status);
        return;
      }
      if (p_port == nullptr || !(p_port->rfc.expected_rsp & RFC_RSP_RLS)) return;
      p_port->rfc.expected_rsp &= ~RFC_RSP_RLS;
      rfc_port_timer_stop(p_port);
      return;

    case RFCOMM_MX_RPN:
      rfc_process_rpn(p_mcb, is_command, f->u.rpn.is_request);
      return;

    case RFCOMM_MX_FCON:
      if (!is_command) return;
      rfc_cb.peer_rx_disabled = FALSE;
      rfc_send_fcon(p_mcb, FALSE);
      // If L2CAP is still congested the ports stay stopped. RFCOMM_CongestionStatusInd restarts
      // them later, since peer_rx_disabled is now FALSE.
      if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, TRUE);
      return;

    case RFCOMM_MX_FCOFF:
      if (!is_command) return;
      rfc_cb.peer_rx_disabled = TRUE;
      // Under congestion the ports have already been told to stop, so a second indication is left
      // out.
      if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, 0, FALSE);
      rfc_send_fcoff(p_mcb, FALSE);
      return;

    default:  // NSC: recorded, nothing to do
      return;
  }
}
