// L2CAP's part of the light-stack synchronisation (l2c_sync.cpp), for the rest of L2CAP: the split
// of the controller's ACL buffers between the two stacks, completed-packet credits, and channels
// the light stack holds.
#pragma once

#include "base/bt_types.h"

struct tL2C_CCB;

void l2c_sync_init(void);
// Registers L2CAP as layer 0 of the synchronisation (wiring, once both are installed).
void l2c_sync_wire(void);

// The light stack's share of the controller's ACL buffers, recomputed from the links it holds;
// sets the full stack's quota and moves the BR/EDR window. TRUE when the light stack's quota
// changed (the held channels are then resynchronised).
BOOLEAN l2c_sync_split_allocation(void);
void l2c_sync_after_link_adjust_allocation(void);
// BR/EDR completed-packet credits: what the light stack is owed first, the rest to the window.
void l2c_sync_process_xmit_window(UINT16 credits);
// TRUE while the full stack owns the transport (BTU transport states 0 and 1).
BOOLEAN l2c_sync_host_may_send(void);
// Without BR/EDR links: the whole window is free but for the burst reservation.
void l2c_sync_idle_allocation(void);
UINT8 l2c_sync_burst_reserved(void);
// Buffers a burst reservation still waits for.
UINT8 l2c_sync_burst_pending(void);

// Hands `channels` (up to 5, null for none) over (op 0) or takes them back (op 2) with IPC 0x9003.
void l2c_send_sync_request(tL2C_CCB* const* channels, UINT8 op);
// A released channel that the light stack holds is taken back first.
void l2c_sync_release_ccb(tL2C_CCB* p_ccb);
BOOLEAN l2c_sync_channel_held(const tL2C_CCB* p_ccb);
BOOLEAN l2c_sync_channel_congested(const tL2C_CCB* p_ccb);
UINT16 l2c_sync_light_xmit_quota(void);
