// The state machine that the control channel's link control blocks and the browsing control blocks
// share: one table of {actions, next state} by state and event, with an action table per kind of
// block. The next state is stored before the actions run, so an event raised from inside an action
// sees it. Lookups and allocation of the blocks live here too.
#include "stack/avct/avct_int.h"
#include "stack/avct/avct_lcb_act.h"

// The lcb and bcb arrays run in parallel: the browsing block at an index belongs to the link block
// at the same index. Connections sit in their own array and point to their blocks.
tAVCT_CB avct_cb;

namespace {

// Action indices: the same position in both action tables.
enum : UINT8 {
  OPEN_CHNL,
  CLOSE_CHNL,
  SEND_MSG,
  OPEN_IND,
  OPEN_FAIL,
  CLOSE_IND,
  CLOSE_CFM,
  MSG_IND,
  CONG_IND,
  BIND_CONN,
  BIND_FAIL,
  UNBIND_DISC,
  CHK_DISC,
  DISCARD_MSG,
  DEALLOC,
  FREE_MSG,
  NUM_ACTIONS,
  // Equal to the number of actions, so it is one past the end of both action tables and must be
  // tested before a table is indexed.
  IGNORE = NUM_ACTIONS
};

// One table entry: up to two actions, run in order, and the state stored before them. An unused
// slot holds IGNORE, and nothing after the first IGNORE runs. Where DEALLOC is used it comes
// second, because the report before it still needs the peer address in the block.
struct Cell {
  UINT8 action[2];
  UINT8 next;
};

constexpr UINT8 IDLE = AVCT_LCB_IDLE_ST, OPENING = AVCT_LCB_OPENING_ST, OPEN = AVCT_LCB_OPEN_ST,
                CLOSING = AVCT_LCB_CLOSING_ST;

// Rows: states; columns: UL_BIND, UL_UNBIND, UL_MSG, INT_CLOSE, LL_OPEN, LL_CLOSE, LL_MSG, LL_CONG.
constexpr Cell kTable[AVCT_LCB_NUM_STATES][AVCT_LCB_NUM_EVENTS] = {
    {{{OPEN_CHNL, IGNORE}, OPENING}, {{UNBIND_DISC, IGNORE}, IDLE}, {{DISCARD_MSG, IGNORE}, IDLE},
     {{IGNORE, IGNORE}, IDLE}, {{OPEN_IND, IGNORE}, OPEN}, {{CLOSE_IND, DEALLOC}, IDLE},
     {{FREE_MSG, IGNORE}, IDLE}, {{IGNORE, IGNORE}, IDLE}},
    {{{IGNORE, IGNORE}, OPENING}, {{UNBIND_DISC, IGNORE}, OPENING}, {{DISCARD_MSG, IGNORE}, OPENING},
     {{CLOSE_CHNL, IGNORE}, CLOSING}, {{OPEN_IND, IGNORE}, OPEN}, {{OPEN_FAIL, DEALLOC}, IDLE},
     {{FREE_MSG, IGNORE}, OPENING}, {{CONG_IND, IGNORE}, OPENING}},
    {{{BIND_CONN, IGNORE}, OPEN}, {{CHK_DISC, IGNORE}, OPEN}, {{SEND_MSG, IGNORE}, OPEN},
     {{CLOSE_CHNL, IGNORE}, CLOSING}, {{IGNORE, IGNORE}, OPEN}, {{CLOSE_IND, DEALLOC}, IDLE},
     {{MSG_IND, IGNORE}, OPEN}, {{CONG_IND, IGNORE}, OPEN}},
    {{{BIND_FAIL, IGNORE}, CLOSING}, {{IGNORE, IGNORE}, CLOSING}, {{DISCARD_MSG, IGNORE}, CLOSING},
     {{IGNORE, IGNORE}, CLOSING}, {{IGNORE, IGNORE}, CLOSING}, {{CLOSE_CFM, DEALLOC}, IDLE},
     {{FREE_MSG, IGNORE}, CLOSING}, {{IGNORE, IGNORE}, CLOSING}},
};

typedef void (*tLCB_ACTION)(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
typedef void (*tBCB_ACTION)(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);

// The order must match the action enum; a function moved here without its index would run for the
// wrong events.
constexpr tLCB_ACTION kLcbActions[NUM_ACTIONS] = {
    avct_lcb_connect,      avct_lcb_disconnect, avct_lcb_send_msg,   avct_lcb_report_open,
    avct_lcb_report_open_fail, avct_lcb_report_close, avct_lcb_report_close_cfm, avct_lcb_deliver_msg,
    avct_lcb_report_cong,  avct_lcb_bind,       avct_lcb_bind_fail,  avct_lcb_unbind,
    avct_lcb_chk_disc,     avct_lcb_discard_msg, avct_lcb_dealloc,   avct_lcb_free_msg,
};

// Same positions as kLcbActions. The DISCARD_MSG slot holds avct_bcb_save_msg, so the two kinds of
// block differ in what they do with a message sent while the channel is not open.
constexpr tBCB_ACTION kBcbActions[NUM_ACTIONS] = {
    avct_bcb_connect,      avct_bcb_disconnect, avct_bcb_send_msg,   avct_bcb_report_open,
    avct_bcb_report_open_fail, avct_bcb_report_close, avct_bcb_report_close_cfm, avct_bcb_deliver_msg,
    avct_bcb_report_cong,  avct_bcb_bind,       avct_bcb_bind_fail,  avct_bcb_unbind,
    avct_bcb_chk_disc,     avct_bcb_save_msg,   avct_bcb_dealloc,    avct_bcb_free_msg,
};

// Indexed by event code and used only for the trace, so the order must follow the columns of
// kTable.
const char* const kEvtNames[AVCT_LCB_NUM_EVENTS] = {"UL_BIND_EVT", "UL_UNBIND_EVT", "UL_MSG_EVT", "INT_CLOSE_EVT",
                                                    "LL_OPEN_EVT", "LL_CLOSE_EVT",  "LL_MSG_EVT", "LL_CONG_EVT"};
const char* const kStateNames[AVCT_LCB_NUM_STATES] = {"LCB_IDLE_ST", "LCB_OPENING_ST", "LCB_OPEN_ST",
                                                      "LCB_CLOSING_ST"};

}  // namespace

// Actions may raise further events on the same block. Example: UL_BIND in idle stores OPENING and
// calls avct_lcb_connect; if L2CAP gives no channel, that raises LL_CLOSE, which runs in the
// OPENING row, reports the failure, releases the block and returns here.
void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_EVENT("LCB lcb=%d event=%s state=%s", p_lcb->allocated, kEvtNames[event], kStateNames[p_lcb->state]);
  // The reference points into the constant table, not into the block, so the remaining actions
  // stay the same even if a nested event changes the state. State and event index the table
  // unchecked and must be in range.
  const Cell& cell = kTable[p_lcb->state][event];
  p_lcb->state = cell.next;
  for (UINT8 a : cell.action) {
    if (a == IGNORE) break;
    kLcbActions[a](p_lcb, p_data);
  }
}

// The same table drives the browsing block, with its own state and action functions, so a change
// to a cell of kTable alters both channels.
void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
  AVCT_TRACE_EVENT("BCB lcb=%d event=%s state=%s", p_bcb->allocated, kEvtNames[event], kStateNames[p_bcb->state]);
  const Cell& cell = kTable[p_bcb->state][event];
  p_bcb->state = cell.next;
  for (UINT8 a : cell.action) {
    if (a == IGNORE) break;
    kBcbActions[a](p_bcb, p_data);
  }
}

// ----- Lookups and allocation ----------------------------------------------------------------------

tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR bd_addr) {
  // Free blocks are skipped, since the address in one means nothing.
  for (tAVCT_LCB& lcb : avct_cb.lcb)
    if (lcb.allocated && bdaddr_cmp(lcb.peer_addr, bd_addr) == 0) return &lcb;
  AVCT_TRACE_DEBUG("No lcb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                   bd_addr[3], bd_addr[4], bd_addr[5]);
  return nullptr;
}

tAVCT_LCB* avct_lcb_alloc(const BD_ADDR bd_addr) {
  for (int i = 0; i < AVCT_NUM_LINKS; ++i) {
    tAVCT_LCB& lcb = avct_cb.lcb[i];
    if (lcb.allocated) continue;
    // The number is the index plus one, so the first block gets 1 and 0 can mean free. Only the
    // number and the address are set; the other fields are expected to be as avct_lcb_dealloc left
    // them.
    lcb.allocated = static_cast<UINT8>(i + 1);
    bdaddr_copy(lcb.peer_addr, bd_addr);
    AVCT_TRACE_DEBUG("avct_lcb_alloc %d", lcb.allocated);
    return &lcb;
  }
  AVCT_TRACE_WARNING("Out of lcbs");
  return nullptr;
}

void avct_lcb_dealloc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT*) {
  AVCT_TRACE_DEBUG("avct_lcb_dealloc %d", p_lcb->allocated);
  // A block that a connection still points to is kept, as its pointer would otherwise lead to a
  // cleared block. The report actions that run before this one unbind or release the connections
  // first.
  for (int i = 0; i < AVCT_NUM_CONN; ++i) {
    const tAVCT_CCB& ccb = avct_cb.ccb[i];
    if (ccb.allocated && ccb.p_lcb == p_lcb) {
      AVCT_TRACE_DEBUG("avct_lcb_dealloc used by ccb: %d", i);
      return;
    }
  }
  AVCT_TRACE_DEBUG("avct_lcb_dealloc now");
  // The partly reassembled message and the queued packets must be freed before the block is
  // overwritten, because the block holds the only pointers to them.
  if (p_lcb->p_rx_msg != nullptr) GKI_freebuf(p_lcb->p_rx_msg);
  // Packets still held for a congested channel that is gone have nowhere to go.
  while (BT_HDR* p = static_cast<BT_HDR*>(GKI_dequeue(&p_lcb->tx_q))) GKI_freebuf(p);
  *p_lcb = tAVCT_LCB{};
  GKI_init_queue(&p_lcb->tx_q);
}

// During a collision one link has two channel IDs, and either finds it. A conflict_lcid of 0 means
// no collision and is kept from matching.
tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid) {
  for (tAVCT_LCB& lcb : avct_cb.lcb)
    if (lcb.allocated && (lcb.ch_lcid == lcid || (lcb.conflict_lcid != 0 && lcb.conflict_lcid == lcid))) return &lcb;
  AVCT_TRACE_WARNING("No lcb for lcid %x", lcid);
  return nullptr;
}

// Finds the connection that gets a profile's messages on this link. avct_lcb_report_open also uses
// it to avoid binding a second acceptor for the same PID.
tAVCT_CCB* avct_lcb_has_pid(tAVCT_LCB* p_lcb, UINT16 pid) {
  for (tAVCT_CCB& ccb : avct_cb.ccb)
    if (ccb.allocated && ccb.p_lcb == p_lcb && ccb.cc.pid == pid) return &ccb;
  return nullptr;
}

// True when no connection other than p_ccb_last is bound to the link, which tells
// avct_lcb_chk_disc that releasing it may close the channel.
bool avct_lcb_last_ccb(tAVCT_LCB* p_lcb, tAVCT_CCB* p_ccb_last) {
  AVCT_TRACE_WARNING("avct_lcb_last_ccb");
  for (tAVCT_CCB& ccb : avct_cb.ccb) {
    AVCT_TRACE_WARNING("%x: aloc:%d, lcb:0x%x/0x%x, ccb:0x%x/0x%x", avct_ccb_to_idx(&ccb), ccb.allocated,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(ccb.p_lcb)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_lcb)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(&ccb)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_ccb_last)));
    if (ccb.allocated && ccb.p_lcb == p_lcb && &ccb != p_ccb_last) return false;
  }
  return true;
}

tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid) {
  for (tAVCT_BCB& bcb : avct_cb.bcb)
    if (bcb.allocated && bcb.ch_lcid == lcid) return &bcb;
  AVCT_TRACE_WARNING("No bcb for lcid %x", lcid);
  return nullptr;
}

// Converts by position: the link's index in its array is the index of its browsing block. The
// result is never null, but the block may be free, so callers check allocated.
tAVCT_BCB* avct_bcb_by_lcb(tAVCT_LCB* p_lcb) { return &avct_cb.bcb[p_lcb - avct_cb.lcb]; }

tAVCT_LCB* avct_lcb_by_bcb(tAVCT_BCB* p_bcb) { return &avct_cb.lcb[p_bcb - avct_cb.bcb]; }

tAVCT_CCB* avct_ccb_alloc(const tAVCT_CC* p_cc) {
  for (int i = 0; i < AVCT_NUM_CONN; ++i) {
    tAVCT_CCB& ccb = avct_cb.ccb[i];
    if (ccb.allocated) continue;
    // Marks the block as taken. It is not bound to a link here, and p_lcb is set elsewhere.
    ccb.allocated = AVCT_ALOC_LCB;
    ccb.cc = *p_cc;
    AVCT_TRACE_DEBUG("avct_ccb_alloc %d", i);
    return &ccb;
  }
  AVCT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR_PTR bd_addr) {
  // The callback is taken first: the block may be cleared before it runs.
  tAVCT_CTRL_CBACK* p_cback = p_ccb->cc.p_ctrl_cback;
  AVCT_TRACE_DEBUG("avct_ccb_dealloc %d", avct_ccb_to_idx(p_ccb));
  if (p_ccb->p_bcb == nullptr) {
    *p_ccb = tAVCT_CCB{};
  } else {
    // The browsing channel's close confirmation releases the block.
    tAVCT_LCB_EVT evt;
    evt.p_ccb = p_ccb;
    avct_bcb_event(p_ccb->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &evt);
    // Cleared even while the browsing block still holds the connection; otherwise avct_lcb_dealloc
    // would count it as a user and keep the link block.
    p_ccb->p_lcb = nullptr;
    // A browsing block that let go at once (not open, or shared) will never release it.
    if (p_ccb->p_bcb == nullptr) *p_ccb = tAVCT_CCB{};
  }
  // The index comes from the block's address, not its contents, so it is still right after the
  // block was cleared. AVCT_NO_EVT releases a connection silently.
  if (event != AVCT_NO_EVT && p_cback != nullptr) p_cback(avct_ccb_to_idx(p_ccb), event, result, bd_addr);
}

UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb) { return static_cast<UINT8>(p_ccb - avct_cb.ccb); }

// Turns a user's handle into a block. Out-of-range and unallocated indices both give null, so the
// caller has one check to make.
tAVCT_CCB* avct_ccb_by_idx(UINT8 idx) {
  if (idx >= AVCT_NUM_CONN) {
    AVCT_TRACE_WARNING("No ccb for idx %d", idx);
    return nullptr;
  }
  tAVCT_CCB* p_ccb = &avct_cb.ccb[idx];
  if (!p_ccb->allocated) {
    AVCT_TRACE_WARNING("ccb %d not allocated", idx);
    return nullptr;
  }
  return p_ccb;
}
