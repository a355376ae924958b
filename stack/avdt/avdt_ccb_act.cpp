// Actions of the signalling-channel state machine.
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"

namespace {

// Raises `event` at every stream listed in a command's handle list (local handles).
void raise_at_handles(const UINT8* p_hdls, UINT8 num, UINT8 event, const tAVDT_MSG& msg) {
  // Handles are looked up again on each pass, so a stream that is gone by now, perhaps through an
  // event raised earlier in this loop, is skipped.
  for (UINT8 i = 0; i < num; ++i) {
    tAVDT_SCB* p_scb = avdt_scb_from_handle(p_hdls[i]);
    if (p_scb == nullptr) continue;
    // Each stream gets its own copy of the message, so a handler that changes its event data can't
    // affect the next stream.
    tAVDT_SCB_EVT evt{};
    evt.msg = msg;
    avdt_scb_event(p_scb, event, &evt);
  }
}

// The handles of the outstanding command (none when there is no command).
UINT8 curr_cmd_hdls(const tAVDT_CCB* p_ccb, UINT8* p_hdls) {
  return p_ccb->p_curr_cmd == nullptr ? 0 : avdt_msg_cmd_hdls(p_ccb->p_curr_cmd, p_hdls);
}

// Start and suspend responses or rejects reach each stream of the command.
void hdl_multi_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 rsp_evt, UINT8 rej_evt) {
  UINT8 hdls[AVDT_NUM_SEPS];
  // The streams come from the saved command, not from the response. This must therefore run before
  // avdt_ccb_free_cmd: with no outstanding command num is 0 and no stream hears of the answer.
  const UINT8 num = curr_cmd_hdls(p_ccb, hdls);
  raise_at_handles(hdls, num, p_data->msg.hdr.err_code != 0 ? rej_evt : rsp_evt, p_data->msg);
}

// Start and suspend commands from the peer: rejected whole when one stream fails the check.
void hdl_multi_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 check, UINT8 sig_id, UINT8 rsp_evt) {
  UINT8 err_seid = 0;
  const UINT8 err = avdt_scb_verify(p_ccb, check, p_data->msg.multi.seid_list, p_data->msg.multi.num_seps, &err_seid);
  if (err != 0) {
    // The received message is reused as the reject. Nothing is raised at the streams, so those
    // that passed the check keep their state too.
    p_data->msg.hdr.err_code = err;
    p_data->msg.hdr.err_param = err_seid;
    avdt_msg_send_rej(p_ccb, sig_id, &p_data->msg);
    return;
  }
  // The same event data goes on as the response event, because snd_multi_rsp needs its handle list
  // after answering the peer.
  avdt_ccb_event(p_ccb, rsp_evt, p_data);
}

// Start and suspend requests from the API (local handles): mapped to the peer's SEIDs.
void snd_multi_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 check, UINT8 sig_id, UINT8 rej_evt) {
  const tAVDT_MULTI& req = p_data->msg.multi;
  UINT8 err_seid = 0;
  const UINT8 err = avdt_scb_verify(p_ccb, check, req.seid_list, req.num_seps, &err_seid);
  if (err != 0) {
    tAVDT_MSG rej{};
    rej.hdr.err_code = err;
    rej.hdr.err_param = err_seid;
    rej.hdr.ccb_idx = avdt_ccb_index_of(p_ccb);
    // Nothing is sent to the peer here. Each known stream in the request gets the reject,
    // including those that passed the check, and err_param names the one that failed.
    raise_at_handles(req.seid_list, req.num_seps, rej_evt, rej);
    return;
  }
  tAVDT_MSG cmd{};
  cmd.multi.num_seps = req.num_seps;
  // The lookup needs no null test because avdt_scb_verify has accepted the handles. For local
  // handles 1 and 3 with peer SEIDs 5 and 7, the message carries 5 and 7, while 1 and 3 are kept
  // with the command for matching the response.
  for (UINT8 i = 0; i < req.num_seps; ++i) cmd.multi.seid_list[i] = avdt_scb_from_handle(req.seid_list[i])->peer_seid;
  avdt_msg_send_cmd(p_ccb, req.seid_list, req.num_seps, sig_id, &cmd);
}

void snd_multi_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data, UINT8 sig_id, UINT8 cmd_evt) {
  // Copied before sending, so the stream events carry the list as it was handed in, whatever
  // building the response does to p_data. The peer's answer is handed over first, then the streams
  // learn of the command.
  const tAVDT_MSG msg = p_data->msg;
  avdt_msg_send_rsp(p_ccb, sig_id, &p_data->msg);
  raise_at_handles(msg.multi.seid_list, msg.multi.num_seps, cmd_evt, msg);
}

// Frees what the channel was sending and reassembling and drops queued responses.
void clear_channel(tAVDT_CCB* p_ccb) {
  // p_curr_cmd and cmd_q are left alone on purpose: commands have to be failed through
  // avdt_ccb_cmd_fail so that whoever waits for them is told.
  p_ccb->cong = FALSE;
  p_ccb->ret_count = 0;
  for (BT_HDR** pp : {&p_ccb->p_curr_msg, &p_ccb->p_rx_msg}) {
    if (*pp != nullptr) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  while (!GKI_queue_is_empty(&p_ccb->rsp_q)) GKI_freebuf(GKI_dequeue(&p_ccb->rsp_q));
}

void fail_cmd(tAVDT_CCB* p_ccb, UINT8 err_code) {
  tAVDT_CCB_EVT evt{};
  evt.err_code = err_code;
  avdt_ccb_cmd_fail(p_ccb, &evt);
}

BOOLEAN any_stream_bound(const tAVDT_CCB* p_ccb) {
  for (const tAVDT_SCB& scb : avdt_cb.scb)
    if (scb.allocated && scb.p_ccb == p_ccb) return TRUE;
  return FALSE;
}

}  // namespace

void avdt_ccb_chan_open(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  // The outgoing service is set before the open request, so that it is in place when the
  // connection's security is checked.
  BTM_SetOutService(p_ccb->peer_addr, BTM_SEC_SERVICE_AVDTP, AVDT_CHAN_SIG);
  avdt_ad_open_req(AVDT_CHAN_SIG, p_ccb, nullptr, AVDT_INT);
}

void avdt_ccb_chan_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  avdt_ad_close_req(AVDT_CHAN_SIG, p_ccb, nullptr);
}

void avdt_ccb_chk_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  // The idle time-out runs only while no allocated stream is bound to this channel.
  if (!any_stream_bound(p_ccb)) btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_IDLE, avdt_cb.rcb.idle_tout);
}

void avdt_ccb_chk_timer(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  // One timer entry serves the retransmission, response and idle time-outs. The type test keeps
  // this from stopping a timer that guards an outstanding command.
  if (p_ccb->timer_entry.event == BTU_TTYPE_AVDT_CCB_IDLE) btu_stop_timer(&p_ccb->timer_entry);
}

void avdt_ccb_hdl_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // One slot per stream control block, so num can't run past the end. The event data points into
  // this local array, so the response must be built before avdt_ccb_event returns.
  AVDT_SEP_INFO sep_info[AVDT_NUM_SEPS] = {};
  UINT8 num = 0;
  for (const tAVDT_SCB& scb : avdt_cb.scb) {
    if (!scb.allocated) continue;
    sep_info[num].in_use = scb.in_use;
    sep_info[num].seid = avdt_scb_to_hdl(&scb);
    sep_info[num].media_type = scb.cs.media_type;
    sep_info[num].tsep = scb.cs.tsep;
    ++num;
  }
  p_data->msg.discover_rsp.p_sep_info = sep_info;
  p_data->msg.discover_rsp.num_seps = num;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_DISCOVER_RSP_EVT, p_data);
}

void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  tAVDT_SCB* p_scb = avdt_scb_from_handle(p_data->msg.single.seid);
  if (p_scb == nullptr) return;  // the parser has already answered an unknown SEID
  // Only the configuration pointer is filled in. The header still holds the command's sig_id, from
  // which avdt_ccb_snd_getcap_rsp picks the kind of response.
  p_data->msg.svccap.p_cfg = &p_scb->cs.cfg;
  avdt_ccb_event(p_ccb, AVDT_CCB_API_GETCAP_RSP_EVT, p_data);
}

void avdt_ccb_hdl_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  hdl_multi_cmd(p_ccb, p_data, 0, AVDT_SIG_START, AVDT_CCB_API_START_RSP_EVT);
}

void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  hdl_multi_cmd(p_ccb, p_data, 2, AVDT_SIG_SUSPEND, AVDT_CCB_API_SUSPEND_RSP_EVT);
}

void avdt_ccb_hdl_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Cleared before the callback runs, so that the callback already finds the channel free for
  // another procedure.
  p_ccb->proc_busy = FALSE;
  if (p_ccb->proc_cback != nullptr)
    p_ccb->proc_cback(0, p_ccb->peer_addr, AVDT_DISCOVER_CFM_EVT, reinterpret_cast<tAVDT_CTRL*>(&p_data->msg));
}

void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->proc_busy = FALSE;
  if (p_ccb->proc_cback != nullptr)
    p_ccb->proc_cback(0, p_ccb->peer_addr, AVDT_GETCAP_CFM_EVT, reinterpret_cast<tAVDT_CTRL*>(&p_data->msg));
}

void avdt_ccb_hdl_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  hdl_multi_rsp(p_ccb, p_data, AVDT_SCB_MSG_START_RSP_EVT, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  hdl_multi_rsp(p_ccb, p_data, AVDT_SCB_MSG_SUSPEND_RSP_EVT, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // The callback, the caller's array and its capacity are stored before the command is queued, as
  // the response is matched to them later. The array must stay valid until then.
  p_ccb->proc_cback = p_data->discover.p_cback;
  p_ccb->p_proc_data = p_data->discover.p_sep_info;
  p_ccb->proc_param = p_data->discover.num_seps;
  p_ccb->proc_busy = TRUE;
  avdt_msg_send_cmd(p_ccb, nullptr, 0, AVDT_SIG_DISCOVER, nullptr);
}

void avdt_ccb_snd_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->proc_cback = p_data->getcap.p_cback;
  p_ccb->p_proc_data = p_data->getcap.p_cfg;
  p_ccb->proc_busy = TRUE;
  tAVDT_MSG msg{};
  msg.single = p_data->getcap.single;
  avdt_msg_send_cmd(p_ccb, nullptr, 0, p_data->getcap.sig_id, &msg);
}

void avdt_ccb_snd_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_msg_send_rsp(p_ccb, AVDT_SIG_DISCOVER, &p_data->msg);
}

void avdt_ccb_snd_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Only an explicit get-all-capabilities signal is answered as such; any other value falls back
  // to the plain get-capabilities response.
  const UINT8 sig = p_data->msg.hdr.sig_id == AVDT_SIG_GET_ALLCAP ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
  avdt_msg_send_rsp(p_ccb, sig, &p_data->msg);
}

void avdt_ccb_snd_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  snd_multi_cmd(p_ccb, p_data, 0, AVDT_SIG_START, AVDT_SCB_MSG_START_REJ_EVT);
}

void avdt_ccb_snd_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  snd_multi_cmd(p_ccb, p_data, 1, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_REJ_EVT);
}

void avdt_ccb_snd_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  snd_multi_rsp(p_ccb, p_data, AVDT_SIG_START, AVDT_SCB_MSG_START_CMD_EVT);
}

void avdt_ccb_snd_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  snd_multi_rsp(p_ccb, p_data, AVDT_SIG_SUSPEND, AVDT_SCB_MSG_SUSPEND_CMD_EVT);
}

// Callers must test p_ccb->allocated afterwards, since the events raised here can release the
// block. With one outstanding command and two queued, the loop fails three commands in order and
// then finds the queue empty.
void avdt_ccb_clear_cmds(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  clear_channel(p_ccb);
  // The outstanding command, then each queued one, fails in turn.
  for (;;) {
    fail_cmd(p_ccb, AVDT_ERR_CONNECT);
    if (!p_ccb->allocated) return;
    BT_HDR* p_next = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->cmd_q));
    if (p_next == nullptr) break;
    // A queued command takes the outstanding slot without being sent, because avdt_ccb_cmd_fail
    // reads the signal, label and handles from there and frees the buffer.
    p_ccb->p_curr_cmd = p_next;
  }
  for (tAVDT_SCB& scb : avdt_cb.scb)
    if (scb.allocated && scb.p_ccb == p_ccb) avdt_scb_event(&scb, AVDT_SCB_CC_CLOSE_EVT, nullptr);
}

// Turns a local failure into the event a reject from the peer would raise, so requesters need just
// one error path. Without event data the error is a time-out.
void avdt_ccb_cmd_fail(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  BT_HDR* p_cmd = p_ccb->p_curr_cmd;
  if (p_cmd == nullptr) return;
  tAVDT_MSG msg{};
  msg.hdr.err_code = p_data != nullptr ? p_data->err_code : AVDT_ERR_TIMEOUT;
  msg.hdr.ccb_idx = avdt_ccb_index_of(p_ccb);
  msg.hdr.sig_id = static_cast<UINT8>(p_cmd->event);
  // For example, label 5 on a command (type 0) is stored as 0x50, and shifting by 4 gives 5 back.
  msg.hdr.label = static_cast<UINT8>(p_cmd->layer_specific >> AVDT_LAYERSPEC_LABEL_SHIFT);
  const UINT8 evt = avdt_msg_rej_evt(msg.hdr.sig_id);
  // This test has to come first: AVDT_MSG_NO_EVT is 0xFF and so has the channel marker bit set as
  // well.
  if (evt != AVDT_MSG_NO_EVT) {
    if (evt & AVDT_CCB_MKR) {
      tAVDT_CCB_EVT ccb_evt{};
      ccb_evt.msg = msg;
      // Masking off the marker leaves the channel event: 0x8E becomes 0x0E, which is
      // AVDT_CCB_MSG_DISCOVER_RSP_EVT.
      avdt_ccb_event(p_ccb, evt & ~AVDT_CCB_MKR, &ccb_evt);
    } else {
      UINT8 hdls[AVDT_NUM_SEPS];
      const UINT8 num = avdt_msg_cmd_hdls(p_cmd, hdls);
      raise_at_handles(hdls, num, evt, msg);
    }
  }
  // The block may have gone meanwhile (its dealloc freed the command then).
  if (p_ccb->allocated && p_ccb->p_curr_cmd == p_cmd) {
    GKI_freebuf(p_cmd);
    p_ccb->p_curr_cmd = nullptr;
  }
}

// Releases the command without raising anything, unlike avdt_ccb_cmd_fail.
void avdt_ccb_free_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  if (p_ccb->p_curr_cmd != nullptr) {
    GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = nullptr;
  }
}

void avdt_ccb_cong_state(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) { p_ccb->cong = p_data->llcong; }

// A command is never sent twice: its first retransmission time-out fails it.
void avdt_ccb_ret_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  p_ccb->ret_count++;
  if (p_ccb->ret_count >= AVDT_RET_MAX) {
    p_ccb->ret_count = 0;
    fail_cmd(p_ccb, AVDT_ERR_TIMEOUT);
    // With the failed command out of the way, the next queued one can go, provided the failure
    // events have not released the block.
    if (p_ccb->allocated) avdt_ccb_snd_cmd(p_ccb, nullptr);
  }
}

void avdt_ccb_snd_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  // One command is outstanding at a time, and none may start while another message is only
  // part-sent.
  if (p_ccb->cong || p_ccb->p_curr_msg != nullptr || p_ccb->p_curr_cmd != nullptr) return;
  BT_HDR* p_msg = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->cmd_q));
  if (p_msg == nullptr) return;
  // The copy keeps the signal, label and the streams (in the head room) for the response.
  BT_HDR* p_copy = static_cast<BT_HDR*>(GKI_getpoolbuf(AVDT_CMD_POOL_ID));
  if (p_copy == nullptr) {
    AVDT_TRACE_ERROR("avdt_ccb_snd_cmd out of buffer");
    // Back at the head, so commands keep their order when sending is tried again.
    GKI_enqueue_head(&p_ccb->cmd_q, p_msg);
    return;
  }
  const UINT16 used = static_cast<UINT16>(sizeof(BT_HDR) + p_msg->offset + p_msg->len);
  const UINT16 room = GKI_get_buf_size(p_copy);
  // The copied length counts the offset as well as the payload, which brings the head room along.
  // It is capped at the size of the target buffer.
  std::memcpy(p_copy, p_msg, used < room ? used : room);
  p_ccb->p_curr_cmd = p_copy;
  avdt_msg_send(p_ccb, p_msg);
}

void avdt_ccb_snd_msg(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  if (p_ccb->cong) return;
  BOOLEAN congested = FALSE;
  if (p_ccb->p_curr_msg != nullptr) {
    // A part-sent message is continued before any other message is started.
    congested = avdt_msg_send(p_ccb, nullptr);
  } else {
    BT_HDR* p_msg;
    // Congestion is tested before dequeuing, so a response is never taken off the queue when it
    // can't be sent. Commands follow only once the responses are out.
    while (!congested && (p_msg = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->rsp_q))) != nullptr)
      congested = avdt_msg_send(p_ccb, p_msg);
  }
  if (!congested) avdt_ccb_snd_cmd(p_ccb, nullptr);
}

void avdt_ccb_set_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) { p_ccb->reconn = TRUE; }

void avdt_ccb_clr_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) { p_ccb->reconn = FALSE; }

void avdt_ccb_chk_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  if (!p_ccb->reconn) {
    avdt_ccb_ll_closed(p_ccb, p_data);
    return;
  }
  // The flag is good for one reconnection. Only the outstanding command fails; those in cmd_q stay
  // queued for the new channel, and the streams get no close event.
  p_ccb->reconn = FALSE;
  p_ccb->ll_opened = FALSE;
  clear_channel(p_ccb);
  fail_cmd(p_ccb, AVDT_ERR_CONNECT);
  if (p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_ccb_set_conn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  p_ccb->p_conn_cback = p_data->connect.p_cback;
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_data->connect.sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT,
                       AVDT_CHAN_SIG);
}

void avdt_ccb_set_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  // Without a new callback, the one given at connect stays in use for the disconnect indication.
  if (p_data != nullptr && p_data->disconnect.p_cback != nullptr) p_ccb->p_conn_cback = p_data->disconnect.p_cback;
}

void avdt_ccb_do_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  // Failing the commands may already have released the block, and then there is no channel left to
  // close here.
  if (p_ccb->allocated) avdt_ccb_chan_close(p_ccb, p_data);
}

void avdt_ccb_ll_opened(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* /*p_data*/) {
  p_ccb->ll_opened = TRUE;
  if (p_ccb->p_conn_cback == nullptr) p_ccb->p_conn_cback = avdt_cb.p_conn_cback;
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_SIG, p_ccb, nullptr);
  tAVDT_CTRL ctrl{};
  ctrl.hdr.ccb_idx = avdt_ccb_index_of(p_ccb);
  // err_param tells the callback who opened the channel: 1 when the peer's connection was
  // accepted, otherwise 0.
  ctrl.hdr.err_param = (p_tbl != nullptr && (p_tbl->cfg_flags & AVDT_L2C_CFG_CONN_ACP)) ? 1 : 0;
  if (p_ccb->p_conn_cback != nullptr) p_ccb->p_conn_cback(0, p_ccb->peer_addr, AVDT_CONNECT_IND_EVT, &ctrl);
}

void avdt_ccb_ll_closed(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data) {
  avdt_ccb_clear_cmds(p_ccb, p_data);
  if (!p_ccb->allocated) return;
  // The callback and address are saved first because the block is released before the indication.
  // The callback thus runs last, after all command failures, and touches nothing of the old block.
  tAVDT_CTRL_CBACK* p_cback = p_ccb->p_conn_cback != nullptr ? p_ccb->p_conn_cback : avdt_cb.p_conn_cback;
  BD_ADDR addr;
  std::memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
  avdt_ccb_dealloc(p_ccb, nullptr);
  tAVDT_CTRL ctrl{};
  if (p_cback != nullptr) p_cback(0, addr, AVDT_DISCONNECT_IND_EVT, &ctrl);
}
