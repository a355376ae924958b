// The signalling-channel state machine: one channel control block per peer, its table, its lookups.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btu/btu.h"

namespace {

// Each value is an index into kActions and kActionNames, so an action added or moved here must
// take the same position in both arrays. A mismatch still compiles as long as the counts agree,
// and the wrong handler then runs.
enum : UINT8 {
  CHAN_OPEN,
  CHAN_CLOSE,
  CHK_CLOSE,
  HDL_DISCOVER_CMD,
  HDL_DISCOVER_RSP,
  HDL_GETCAP_CMD,
  HDL_GETCAP_RSP,
  HDL_START_CMD,
  HDL_START_RSP,
  HDL_SUSPEND_CMD,
  HDL_SUSPEND_RSP,
  SND_DISCOVER_CMD,
  SND_DISCOVER_RSP,
  SND_GETCAP_CMD,
  SND_GETCAP_RSP,
  SND_START_CMD,
  SND_START_RSP,
  SND_SUSPEND_CMD,
  SND_SUSPEND_RSP,
  CLEAR_CMDS,
  CMD_FAIL,
  FREE_CMD,
  CONG_STATE,
  RET_CMD,
  SND_CMD,
  SND_MSG,
  SET_RECONN,
  CLR_RECONN,
  CHK_RECONN,
  CHK_TIMER,
  SET_CONN,
  SET_DISCONN,
  DO_DISCONN,
  LL_CLOSED,
  LL_OPENED,
  DEALLOC,
  NUM_ACTIONS,
  // Equal to NUM_ACTIONS, so it lies one past the last entry of both arrays. It marks an empty
  // slot in a row and must be tested before any lookup.
  IGNORE = NUM_ACTIONS
};

// Every handler has the same signature, block plus event data, which lets avdt_ccb_event call it
// without knowing which event is being handled.
const tAVDT_CCB_ACTION kActions[NUM_ACTIONS] = {
    avdt_ccb_chan_open,       avdt_ccb_chan_close,      avdt_ccb_chk_close,       avdt_ccb_hdl_discover_cmd,
    avdt_ccb_hdl_discover_rsp, avdt_ccb_hdl_getcap_cmd, avdt_ccb_hdl_getcap_rsp,  avdt_ccb_hdl_start_cmd,
    avdt_ccb_hdl_start_rsp,   avdt_ccb_hdl_suspend_cmd, avdt_ccb_hdl_suspend_rsp, avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp, avdt_ccb_snd_getcap_cmd, avdt_ccb_snd_getcap_rsp,  avdt_ccb_snd_start_cmd,
    avdt_ccb_snd_start_rsp,   avdt_ccb_snd_suspend_cmd, avdt_ccb_snd_suspend_rsp, avdt_ccb_clear_cmds,
    avdt_ccb_cmd_fail,        avdt_ccb_free_cmd,        avdt_ccb_cong_state,      avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,         avdt_ccb_snd_msg,         avdt_ccb_set_reconn,      avdt_ccb_clr_reconn,
    avdt_ccb_chk_reconn,      avdt_ccb_chk_timer,       avdt_ccb_set_conn,        avdt_ccb_set_disconn,
    avdt_ccb_do_disconn,      avdt_ccb_ll_closed,       avdt_ccb_ll_opened,       avdt_ccb_dealloc,
};

const char* const kActionNames[NUM_ACTIONS] = {
    "CHAN_OPEN",        "CHAN_CLOSE",       "CHK_CLOSE",        "HDL_DISCOVER_CMD", "HDL_DISCOVER_RSP",
    "HDL_GETCAP_CMD",   "HDL_GETCAP_RSP",   "HDL_START_CMD",    "HDL_START_RSP",    "HDL_SUSPEND_CMD",
    "HDL_SUSPEND_RSP",  "SND_DISCOVER_CMD", "SND_DISCOVER_RSP", "SND_GETCAP_CMD",   "SND_GETCAP_RSP",
    "SND_START_CMD",    "SND_START_RSP",    "SND_SUSPEND_CMD",  "SND_SUSPEND_RSP",  "CLEAR_CMDS",
    "CMD_FAIL",         "FREE_CMD",         "CONG_STATE",       "RET_CMD",          "SND_CMD",
    "SND_MSG",          "SET_RECONN",       "CLR_RECONN",       "CHK_RECONN",       "CHK_TIMER",
    "SET_CONN",         "SET_DISCONN",      "DO_DISCONN",       "LL_CLOSED",        "LL_OPENED",
    "DEALLOC",
};

const char* const kStateNames[AVDT_CCB_NUM_STATES] = {"CCB_IDLE_ST", "CCB_OPENING_ST", "CCB_OPEN_ST",
                                                      "CCB_CLOSING_ST"};

// Indexed by event number, as the rows of kStateTable are, so both follow one order. The names are
// used for tracing only.
const char* const kEventNames[AVDT_CCB_NUM_EVENTS] = {
    "API_DISCOVER_REQ_EVT", "API_GETCAP_REQ_EVT",   "API_START_REQ_EVT",    "API_SUSPEND_REQ_EVT",
    "API_DISCOVER_RSP_EVT", "API_GETCAP_RSP_EVT",   "API_START_RSP_EVT",    "API_SUSPEND_RSP_EVT",
    "API_CONNECT_REQ_EVT",  "API_DISCONNECT_REQ_EVT", "MSG_DISCOVER_CMD_EVT", "MSG_GETCAP_CMD_EVT",
    "MSG_START_CMD_EVT",    "MSG_SUSPEND_CMD_EVT",  "MSG_DISCOVER_RSP_EVT", "MSG_GETCAP_RSP_EVT",
    "MSG_START_RSP_EVT",    "MSG_SUSPEND_RSP_EVT",  "RCVRSP_EVT",           "SENDMSG_EVT",
    "RET_TOUT_EVT",         "RSP_TOUT_EVT",         "IDLE_TOUT_EVT",        "UL_OPEN_EVT",
    "UL_CLOSE_EVT",         "LL_OPEN_EVT",          "LL_CLOSE_EVT",         "LL_CONG_EVT",
};

// act1 runs before act2, but next is stored before either of them. An empty slot holds IGNORE, and
// a row with a single action keeps it in act1.
struct Row {
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
};

// Short names for the table below, whose columns run IDLE, OPENING, OPEN, CLOSING.
constexpr UINT8 IDLE = AVDT_CCB_IDLE_ST;
constexpr UINT8 OPENING = AVDT_CCB_OPENING_ST;
constexpr UINT8 OPEN = AVDT_CCB_OPEN_ST;
constexpr UINT8 CLOSING = AVDT_CCB_CLOSING_ST;

// One row per event; the columns are the states. A row whose next state equals its column keeps
// the state.
#define STAY(s) {IGNORE, IGNORE, s}
// Example: API_DISCOVER_REQ_EVT in IDLE runs SND_DISCOVER_CMD, then CHAN_OPEN, and moves to
// OPENING. LL_OPEN_EVT there runs SND_CMD, then LL_OPENED, and moves to OPEN. The same request in
// CLOSING starts with SET_RECONN and stays there until LL_CLOSE_EVT runs CHK_RECONN. API start and
// suspend requests have actions in OPEN only; in the other three states they are dropped without
// telling the caller.
const Row kStateTable[AVDT_CCB_NUM_EVENTS][AVDT_CCB_NUM_STATES] = {
    // API_DISCOVER_REQ_EVT
    {{SND_DISCOVER_CMD, CHAN_OPEN, OPENING}, {SND_DISCOVER_CMD, IGNORE, OPENING}, {SND_DISCOVER_CMD, SND_CMD, OPEN},
     {SET_RECONN, SND_DISCOVER_CMD, CLOSING}},
    // API_GETCAP_REQ_EVT
    {{SND_GETCAP_CMD, CHAN_OPEN, OPENING}, {SND_GETCAP_CMD, IGNORE, OPENING}, {SND_GETCAP_CMD, SND_CMD, OPEN},
     {SET_RECONN, SND_GETCAP_CMD, CLOSING}},
    // API_START_REQ_EVT
    {STAY(IDLE), STAY(OPENING), {SND_START_CMD, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_SUSPEND_REQ_EVT
    {STAY(IDLE), STAY(OPENING), {SND_SUSPEND_CMD, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_DISCOVER_RSP_EVT
    {STAY(IDLE), STAY(OPENING), {SND_DISCOVER_RSP, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_GETCAP_RSP_EVT
    {STAY(IDLE), STAY(OPENING), {SND_GETCAP_RSP, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_START_RSP_EVT
    {STAY(IDLE), STAY(OPENING), {SND_START_RSP, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_SUSPEND_RSP_EVT
    {STAY(IDLE), STAY(OPENING), {SND_SUSPEND_RSP, SND_CMD, OPEN}, STAY(CLOSING)},
    // API_CONNECT_REQ_EVT
    {{SET_CONN, CHAN_OPEN, OPENING}, {SET_CONN, IGNORE, OPENING}, {SET_CONN, LL_OPENED, OPEN},
     {SET_RECONN, SET_CONN, CLOSING}},
    // API_DISCONNECT_REQ_EVT
    {STAY(IDLE), {SET_DISCONN, DO_DISCONN, CLOSING}, {SET_DISCONN, DO_DISCONN, CLOSING},
     {CLR_RECONN, SET_DISCONN, CLOSING}},
    // MSG_DISCOVER_CMD_EVT
    {STAY(IDLE), STAY(OPENING), {HDL_DISCOVER_CMD, IGNORE, OPEN}, STAY(CLOSING)},
    // MSG_GETCAP_CMD_EVT
    {STAY(IDLE), STAY(OPENING), {HDL_GETCAP_CMD, IGNORE, OPEN}, STAY(CLOSING)},
    // MSG_START_CMD_EVT
    {STAY(IDLE), STAY(OPENING), {HDL_START_CMD, IGNORE, OPEN}, STAY(CLOSING)},
    // MSG_SUSPEND_CMD_EVT
    {STAY(IDLE), STAY(OPENING), {HDL_SUSPEND_CMD, IGNORE, OPEN}, STAY(CLOSING)},
    // MSG_DISCOVER_RSP_EVT
    {{HDL_DISCOVER_RSP, IGNORE, IDLE}, STAY(OPENING), {CHK_CLOSE, HDL_DISCOVER_RSP, OPEN},
     {HDL_DISCOVER_RSP, IGNORE, CLOSING}},
    // MSG_GETCAP_RSP_EVT
    {{HDL_GETCAP_RSP, IGNORE, IDLE}, STAY(OPENING), {CHK_CLOSE, HDL_GETCAP_RSP, OPEN},
     {HDL_GETCAP_RSP, IGNORE, CLOSING}},
    // MSG_START_RSP_EVT
    {{HDL_START_RSP, IGNORE, IDLE}, STAY(OPENING), {HDL_START_RSP, IGNORE, OPEN}, {HDL_START_RSP, IGNORE, CLOSING}},
    // MSG_SUSPEND_RSP_EVT
    {{HDL_SUSPEND_RSP, IGNORE, IDLE}, STAY(OPENING), {HDL_SUSPEND_RSP, IGNORE, OPEN},
     {HDL_SUSPEND_RSP, IGNORE, CLOSING}},
    // RCVRSP_EVT
    {STAY(IDLE), STAY(OPENING), {FREE_CMD, SND_CMD, OPEN}, STAY(CLOSING)},
    // SENDMSG_EVT
    {STAY(IDLE), STAY(OPENING), {SND_MSG, IGNORE, OPEN}, STAY(CLOSING)},
    // RET_TOUT_EVT
    {STAY(IDLE), STAY(OPENING), {RET_CMD, IGNORE, OPEN}, STAY(CLOSING)},
    // RSP_TOUT_EVT
    {STAY(IDLE), STAY(OPENING), {CMD_FAIL, SND_CMD, OPEN}, STAY(CLOSING)},
    // IDLE_TOUT_EVT
    {STAY(IDLE), STAY(OPENING), {CLEAR_CMDS, CHAN_CLOSE, CLOSING}, STAY(CLOSING)},
    // UL_OPEN_EVT
    {{CHAN_OPEN, IGNORE, OPENING}, STAY(OPENING), {CHK_TIMER, IGNORE, OPEN}, {SET_RECONN, IGNORE, CLOSING}},
    // UL_CLOSE_EVT
    {STAY(IDLE), {CLEAR_CMDS, CHAN_CLOSE, CLOSING}, {CHK_CLOSE, IGNORE, OPEN}, {CLR_RECONN, IGNORE, CLOSING}},
    // LL_OPEN_EVT
    {{LL_OPENED, IGNORE, OPEN}, {SND_CMD, LL_OPENED, OPEN}, STAY(OPEN), STAY(CLOSING)},
    // LL_CLOSE_EVT
    {{LL_CLOSED, IGNORE, IDLE}, {LL_CLOSED, IGNORE, IDLE}, {LL_CLOSED, IGNORE, IDLE}, {CHK_RECONN, IGNORE, IDLE}},
    // LL_CONG_EVT
    {STAY(IDLE), {CONG_STATE, IGNORE, OPENING}, {CONG_STATE, SND_MSG, OPEN}, STAY(CLOSING)},
};
#undef STAY

}  // namespace

// Looks up the row for the event and the current state, stores the next state, then runs up to two
// actions synchronously. An action may raise a further event on the same block, so calls can nest.
void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data) {
  // A block that has gone (its channel closed meanwhile) hears nothing more.
  if (p_ccb == nullptr || !p_ccb->allocated || event >= AVDT_CCB_NUM_EVENTS || p_ccb->state >= AVDT_CCB_NUM_STATES)
    return;
  AVDT_TRACE_EVENT("CCB ccb=%d event=%s state=%s", avdt_ccb_index_of(p_ccb), kEventNames[event],
                   kStateNames[p_ccb->state]);
  // The reference points into the constant table, so it still names the row of the old state after
  // p_ccb->state changes or an action clears the block.
  const Row& row = kStateTable[event][p_ccb->state];
  if (row.next != p_ccb->state) {
    AVDT_TRACE_EVENT("AVDT_CCB new_state=%s", kStateNames[row.next]);
    // Stored before the actions so that an event raised inside one is looked up in the new column.
    // With LL_CLOSE_EVT in CLOSING, CHK_RECONN already runs in IDLE. Nothing writes the state
    // after the loop, so a change made by a nested event survives.
    p_ccb->state = row.next;
  }
  for (UINT8 act : {row.act1, row.act2}) {
    // Leaves the loop instead of skipping one slot, so an IGNORE in act1 would also suppress act2.
    if (act == IGNORE) break;
    AVDT_TRACE_EVENT("AVDT_CCB act=%s", kActionNames[act]);
    // Both actions get the same p_data, and allocated is not tested again between them. An action
    // that releases the block therefore belongs last in its row.
    kActions[act](p_ccb, p_data);
  }
}

// ----- Lookups -----------------------------------------------------------------------------------

tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR bd_addr) {
  if (bd_addr != nullptr) {
    // The allocated test matters because a released block is zeroed, and its address would
    // otherwise match an all-zero bd_addr.
    for (tAVDT_CCB& ccb : avdt_cb.ccb)
      if (ccb.allocated && std::memcmp(ccb.peer_addr, bd_addr, BD_ADDR_LEN) == 0) return &ccb;
    AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  return nullptr;
}

// Takes the first free block and returns nullptr when all AVDT_NUM_LINKS are in use. It doesn't
// check whether the peer already has one, so look it up with avdt_ccb_by_bd first: that search
// stops at the first match and would never reach a duplicate. bd_addr must not be null.
tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr) {
  for (tAVDT_CCB& ccb : avdt_cb.ccb) {
    if (ccb.allocated) continue;
    // Has to come before the fields are set. Zero is also the index of CCB_IDLE_ST in kStateNames,
    // so a new block starts idle.
    std::memset(&ccb, 0, sizeof(ccb));
    ccb.allocated = TRUE;
    std::memcpy(ccb.peer_addr, bd_addr, BD_ADDR_LEN);
    GKI_init_queue(&ccb.cmd_q);
    GKI_init_queue(&ccb.rsp_q);
    // Lets code that holds only the timer entry get back to the block. The address stays valid
    // because blocks sit in a fixed array and are never moved.
    ccb.timer_entry.param = reinterpret_cast<uintptr_t>(&ccb);
    AVDT_TRACE_DEBUG("avdt_ccb_alloc %d", avdt_ccb_index_of(&ccb));
    return &ccb;
  }
  AVDT_TRACE_WARNING("Out of ccbs");
  return nullptr;
}

// Checks the range only, 0 to 4, and also returns blocks that are not allocated, so a caller that
// reads fields must test allocated itself.
tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx) {
  if (idx < AVDT_NUM_LINKS) return &avdt_cb.ccb[idx];
  AVDT_TRACE_WARNING("No ccb for idx %d", idx);
  return nullptr;
}

// Pointer difference in whole blocks, so &avdt_cb.ccb[2] gives 2. The pointer must point into that
// array.
UINT8 avdt_ccb_index_of(const tAVDT_CCB* p_ccb) { return static_cast<UINT8>(p_ccb - avdt_cb.ccb); }

// Has the signature of an action so that it can stand in kActions; the event data is not used.
void avdt_ccb_dealloc(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  AVDT_TRACE_DEBUG("avdt_ccb_dealloc %d", avdt_ccb_index_of(p_ccb));
  // Must precede the memset below, which would otherwise wipe a timer entry that may still be
  // running.
  btu_stop_timer(&p_ccb->timer_entry);
  // Whatever is still queued or half-done goes with the block.
  while (!GKI_queue_is_empty(&p_ccb->cmd_q)) GKI_freebuf(GKI_dequeue(&p_ccb->cmd_q));
  while (!GKI_queue_is_empty(&p_ccb->rsp_q)) GKI_freebuf(GKI_dequeue(&p_ccb->rsp_q));
  // These buffers are held outside the queues. A buffer must have just one holder among the queues
  // and these three pointers, or it would be freed twice here.
  for (BT_HDR** pp : {&p_ccb->p_curr_cmd, &p_ccb->p_curr_msg, &p_ccb->p_rx_msg}) {
    if (*pp != nullptr) GKI_freebuf(*pp);
  }
  // Clears allocated too, so avdt_ccb_event ignores the block from now on and avdt_ccb_alloc can
  // hand it out again.
  std::memset(p_ccb, 0, sizeof(*p_ccb));
}
