// The actions of the channel and stream state machines (their tables are in avdt_ccb.cpp and
// avdt_scb.cpp), and the core's own calls between its files.
#pragma once

#include "stack/avdt/avdt_int.h"

// ----- Channel actions ---------------------------------------------------------------------------
void avdt_ccb_chan_open(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
// Channel actions all share this signature: the channel block and the event's data.
void avdt_ccb_chan_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_close(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_discover_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_discover_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_getcap_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_getcap_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_start_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_start_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_suspend_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_suspend_rsp(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_clear_cmds(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_cmd_fail(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_free_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_cong_state(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ret_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_cmd(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_snd_msg(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_clr_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_reconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chk_timer(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_conn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_set_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_do_disconn(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ll_closed(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_ll_opened(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);

// ----- Stream signalling actions -----------------------------------------------------------------
#define AVDT_SCB_ACTION(name) void name(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data)
// All stream actions share one signature, but they differ in what they need. Many read p_data
// without a null test, while others, such as avdt_scb_clr_vars and avdt_scb_set_remove, ignore it.
// Check the definition before raising an event with null data.
AVDT_SCB_ACTION(avdt_scb_hdl_abort_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_abort_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_close_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_close_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_getconfig_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_getconfig_rsp);
// Accepting an open runs from here through the open response event to avdt_scb_snd_open_rsp, which
// prepares the media channel and then replies.
AVDT_SCB_ACTION(avdt_scb_hdl_open_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_open_rej);
AVDT_SCB_ACTION(avdt_scb_hdl_open_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_reconfig_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_reconfig_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_security_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_security_rsp);
// Accepting side: the application answers the indication, and avdt_scb_snd_setconfig_rsp or
// avdt_scb_snd_setconfig_rej carries that answer to the peer.
AVDT_SCB_ACTION(avdt_scb_hdl_setconfig_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_setconfig_rej);
// Initiating side: the accepted configuration becomes current and the open request follows without
// the application's involvement.
AVDT_SCB_ACTION(avdt_scb_hdl_setconfig_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_start_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_start_rsp);
AVDT_SCB_ACTION(avdt_scb_hdl_suspend_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_suspend_rsp);
// Last action in a stream's life; it may deallocate p_scb, so the caller must not touch the block
// afterwards.
AVDT_SCB_ACTION(avdt_scb_hdl_tc_close);
// May end in avdt_scb_hdl_tc_close for the media channel, so the same rule about p_scb applies.
AVDT_SCB_ACTION(avdt_scb_hdl_tc_close_sto);
// Expects the transport's open data in p_data, not a signalling message.
AVDT_SCB_ACTION(avdt_scb_hdl_tc_open);
AVDT_SCB_ACTION(avdt_scb_hdl_tc_open_sto);
AVDT_SCB_ACTION(avdt_scb_snd_delay_rpt_req);
AVDT_SCB_ACTION(avdt_scb_hdl_delay_rpt_cmd);
AVDT_SCB_ACTION(avdt_scb_hdl_delay_rpt_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_abort_req);
AVDT_SCB_ACTION(avdt_scb_snd_abort_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_close_req);
// The variant of avdt_scb_snd_close_req for a stream that may still hold unsent media.
AVDT_SCB_ACTION(avdt_scb_snd_stream_close);
AVDT_SCB_ACTION(avdt_scb_snd_close_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_getconfig_req);
AVDT_SCB_ACTION(avdt_scb_snd_getconfig_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_open_req);
AVDT_SCB_ACTION(avdt_scb_snd_open_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_reconfig_req);
AVDT_SCB_ACTION(avdt_scb_snd_reconfig_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_security_req);
AVDT_SCB_ACTION(avdt_scb_snd_security_rsp);
// Start of the initiating path. It needs a valid channel index and a configuration in p_data; if
// either is missing it returns without a callback.
AVDT_SCB_ACTION(avdt_scb_snd_setconfig_req);
AVDT_SCB_ACTION(avdt_scb_snd_setconfig_rej);
AVDT_SCB_ACTION(avdt_scb_snd_setconfig_rsp);
AVDT_SCB_ACTION(avdt_scb_snd_tc_close);
// Depends on curr_evt in the stream block being the event that is failing.
AVDT_SCB_ACTION(avdt_scb_cb_err);
AVDT_SCB_ACTION(avdt_scb_cong_state);
// The three reject actions differ only in the error code. They ignore p_scb and overwrite the
// error fields of the message in p_data.
AVDT_SCB_ACTION(avdt_scb_rej_state);
AVDT_SCB_ACTION(avdt_scb_rej_in_use);
AVDT_SCB_ACTION(avdt_scb_rej_not_in_use);
// Takes effect at the next transport close, not at once.
AVDT_SCB_ACTION(avdt_scb_set_remove);
// Starts the same timer as the open exchange does; avdt_scb_hdl_tc_open and avdt_scb_hdl_tc_close
// stop it.
AVDT_SCB_ACTION(avdt_scb_tc_timer);
// Also called directly by other actions. Anything needed from the channel has to be fetched before
// it.
AVDT_SCB_ACTION(avdt_scb_clr_vars);
// Belongs with avdt_scb_sync_scms: first store, then notify.
AVDT_SCB_ACTION(avdt_scb_set_scms);
// Does nothing unless the light stack is active.
AVDT_SCB_ACTION(avdt_scb_sync_scms);
#undef AVDT_SCB_ACTION

// ----- Between the core's files ------------------------------------------------------------------
// Registers PSM 0x19 with L2CAP (AVDT_Register).
void avdt_l2c_register(void);
// The light-stack request of `op` for one stream (ops 6, 10, 12); the seam's default sends nothing.
extern void (*avdt_sync_request_seam)(UINT8 op, UINT8 handle);
