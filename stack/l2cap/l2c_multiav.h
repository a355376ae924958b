// The Multi-AV group (l2c_multiav.cpp): up to five media channels that share one copy of each
// media packet, sent to the controller's reserved handle 0xAAA with one header per member link.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

struct tL2C_CCB;

constexpr int L2C_MULTIAV_MAX_MEMBERS = 5;

// Adds (not yet a member) or removes a channel; unknown channels do nothing. Shrinking to one
// member writes the waiting buffers to it.
void L2CA_MultiAvCid(UINT16 lcid, BOOLEAN is_add);
// Queues a media buffer for every member: 1 queued, 2 queued and congested, 0 (freed) without
// members. Beyond the discard level the oldest buffer is dropped.
UINT8 L2CA_MultiAvWrite(BT_HDR* p_data);

void l2c_multiav_init(void);
void l2c_multiav_reset(void);
// Sends what the members' links and the BR/EDR window allow; run after every scheduling pass.
void l2c_multiav_check_send(void);
// Congestion levels from the high-priority link quota: start = 2 above 5, else 6 - quota; end =
// 0 when start < 3, else start - 2; discard = 2 x start.
void l2c_multiav_set_thresholds(UINT16 quota);
void l2c_multiav_levels(UINT8* p_start, UINT8* p_end, UINT8* p_discard);
UINT8 l2c_multiav_num_members(void);
BOOLEAN l2c_multiav_is_member(const tL2C_CCB* p_ccb);
// L2CA_FlushChannel(0, n): frees up to n buffers from the head (0: only asks); the queue length.
UINT16 l2c_multiav_flush(UINT16 num_to_flush);
// A member's flush: its share of up to n queued buffers; the buffers that became empty and went.
UINT16 l2c_multiav_flush_member(UINT16 lcid, UINT16 num_to_flush);
