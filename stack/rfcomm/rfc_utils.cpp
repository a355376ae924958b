// RFCOMM multiplexer blocks: allocation, release, the idle check, the CID table and the timers.
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/dun_api.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

void seam_init(void) { RFCOMM_Init(); }
void seam_dun_init(void) { DUN_Init(); }

}  // namespace

// A block already in use for the address is shared, whatever its state, and is_initiator is then
// ignored. Otherwise a free block is cleared and set up with the connection timer running, and the
// caller gets null when none is free.
tRFC_MCB* rfc_mcb_alloc(const BD_ADDR bd_addr, BOOLEAN is_initiator) {
  for (tRFC_MCB& m : rfc_cb.mcb) {
    if (m.state != RFC_MX_STATE_IDLE && std::memcmp(m.bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
      // A new port keeps a multiplexer that was about to close for want of ports.
      if (m.state == RFC_MX_STATE_CONNECTED) rfc_timer_stop(&m);
      return &m;
    }
  }
  // The search starts after the block handed out last and wraps round: with four blocks and
  // last_mux 2 it tries 3, 0, 1, 2. The final step comes back to last_mux itself, so no block is
  // left out.
  for (int n = 1; n <= MAX_BD_CONNECTIONS; ++n) {
    const int inx = (rfc_cb.last_mux + n) % MAX_BD_CONNECTIONS;
    tRFC_MCB* p_mcb = &rfc_cb.mcb[inx];
    if (p_mcb->state != RFC_MX_STATE_IDLE) continue;
    *p_mcb = {};
    std::memcpy(p_mcb->bd_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_queue(&p_mcb->cmd_q);
    p_mcb->is_initiator = is_initiator;
    rfc_timer_start(p_mcb, RFC_T_L2CAP_CONN);
    rfc_cb.last_mux = static_cast<UINT8>(inx);
    return p_mcb;
  }
  return nullptr;
}

void rfc_mcb_release(tRFC_MCB* p_mcb) {
  // The timer entry and the command queue live inside the block, so the timer is stopped and the
  // queued buffers are freed before the block is cleared.
  rfc_timer_stop(p_mcb);
  while (void* p = GKI_dequeue(&p_mcb->cmd_q)) GKI_freebuf(p);
  *p_mcb = {};
}

void rfc_mcb_check_idle(tRFC_MCB* p_mcb) {
  // An entry of 0 is a DLCI without a port, so one non-zero entry keeps the multiplexer up.
  for (UINT8 inx : p_mcb->port_inx) {
    if (inx != 0) {
      p_mcb->is_disc_initiator = FALSE;
      return;
    }
  }
  if (p_mcb->is_disc_initiator) {
    p_mcb->is_disc_initiator = FALSE;
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CLOSE_REQ, nullptr);
  } else {
    // The link stays up for the idle time, in which rfc_mcb_alloc can still hand the block to a
    // new port.
    rfc_timer_start(p_mcb, RFC_T_IDLE);
  }
}

tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid - L2CAP_BASE_APPL_CID >= RFC_MAX_LCID_ENTRIES) {
    RFCOMM_TRACE_ERROR("rfc_find_lcid_mcb LCID:0x%x", lcid);
    return nullptr;
  }
  tRFC_MCB* p_mcb = rfc_cb.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID];
  // rfc_mcb_release does not touch the table, so a slot may point to a block that has been cleared
  // or given to another channel. The block's own lcid decides whether the entry still holds.
  if (p_mcb != nullptr && p_mcb->lcid != lcid) {
    RFCOMM_TRACE_WARNING("rfc_find_lcid_mcb LCID reused LCID:0x%x current:0x%x", lcid, p_mcb->lcid);
    return nullptr;
  }
  return p_mcb;
}

void rfc_set_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid) {
  if (lcid < L2CAP_BASE_APPL_CID || lcid - L2CAP_BASE_APPL_CID >= RFC_MAX_LCID_ENTRIES) return;
  rfc_cb.p_rfc_lcid_mcb[lcid - L2CAP_BASE_APPL_CID] = p_mcb;
}

void rfc_timer_start(tRFC_MCB* p_mcb, UINT32 timeout) {
  RFCOMM_TRACE_EVENT("rfc_timer_start - timeout:%d", timeout);
  p_mcb->tle.param = reinterpret_cast<uintptr_t>(p_mcb);
  btu_start_timer(&p_mcb->tle, BTU_TTYPE_RFCOMM_MFC, timeout);
}

void rfc_timer_stop(tRFC_MCB* p_mcb) {
  RFCOMM_TRACE_EVENT("rfc_timer_stop");
  btu_stop_timer(&p_mcb->tle);
}

void rfc_timer_expired(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle) {
  // The type tells which cast of param is right, so it must agree with the start function that
  // stored the pointer.
  if (type == BTU_TTYPE_RFCOMM_MFC) {
    rfc_mx_sm_execute(reinterpret_cast<tRFC_MCB*>(p_tle->param), RFC_EVENT_TIMEOUT, nullptr);
  } else if (type == BTU_TTYPE_RFCOMM_PORT) {
    rfc_port_sm_execute(reinterpret_cast<tPORT*>(p_tle->param), RFC_EVENT_TIMEOUT, nullptr);
  }
}

tPORT* port_find_mcb_dlci_port(tRFC_MCB* p_mcb, UINT8 dlci) {
  if (p_mcb == nullptr || dlci > RFCOMM_MAX_DLCI) return nullptr;
  const UINT8 inx = p_mcb->port_inx[dlci];
  // Ports are numbered from 1 so that 0 can mean none: an entry of 3 gives port[2].
  if (inx == 0 || inx > MAX_RFC_PORTS) return nullptr;
  return &rfc_cb.port[inx - 1];
}

void rfcomm_install_seams(void) {
  btu_seams.RFCOMM_Init = seam_init;
  btu_seams.DUN_Init = seam_dun_init;
  btu_register_timer_owner(BTU_TTYPE_RFCOMM_MFC, rfc_timer_expired);
  btu_register_timer_owner(BTU_TTYPE_RFCOMM_PORT, rfc_timer_expired);
}

void rfc_port_timer_start(tPORT* p_port, UINT32 timeout) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_start - timeout:%d", timeout);
  p_port->rfc.tle.param = reinterpret_cast<uintptr_t>(p_port);
  btu_start_timer(&p_port->rfc.tle, BTU_TTYPE_RFCOMM_PORT, timeout);
}

void rfc_port_timer_stop(tPORT* p_port) {
  RFCOMM_TRACE_EVENT("rfc_port_timer_stop");
  btu_stop_timer(&p_port->rfc.tle);
}
