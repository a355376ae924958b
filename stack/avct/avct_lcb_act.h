// Actions of the link control blocks (control channel) and the browsing control blocks.
#pragma once

#include "stack/avct/avct_int.h"

// Declares two parallel sets of handlers, one for link control blocks and one for browsing control
// blocks. Each handler takes the block it works on and a tAVCT_LCB_EVT and returns nothing, so an
// outcome can reach the caller only through those arguments or shared state. Within a set the
// signatures are identical, which lets one function pointer type hold any of them.
void avct_lcb_connect(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_disconnect(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_send_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_report_open(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_report_open_fail(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_report_close(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_report_close_cfm(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_deliver_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_report_cong(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_bind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_bind_fail(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_unbind(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_chk_disc(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_discard_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);
void avct_lcb_free_msg(tAVCT_LCB* p_lcb, tAVCT_LCB_EVT* p_data);

// The browsing handlers take the same event type as the link ones but another block type, so the
// two sets need separate function pointer types and one table cannot mix them without a cast.
void avct_bcb_connect(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_disconnect(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_send_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_report_open(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_report_open_fail(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_report_close(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_report_close_cfm(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_deliver_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_report_cong(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_bind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_bind_fail(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_unbind(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_chk_disc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_save_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_dealloc(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
void avct_bcb_free_msg(tAVCT_BCB* p_bcb, tAVCT_LCB_EVT* p_data);
