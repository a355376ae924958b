// The signalling message layer's own pieces that its tests reach directly: the configuration
// element writer and reader and the reassembly of fragmented messages (avdt_msg.cpp).
#pragma once

#include "stack/avdt/avdt_int.h"
#include "stack/avdt/avdt_wire.h"

// Writes a configuration's elements: media transport, reporting, media codec, the first content
// protection entry, multiplexing and delay reporting, as `p_cfg` holds them (recovery and header
// compression are never sent). Nothing beyond the writer's room is written.
void avdt_msg_bld_cfg(AvdtWriter& w, const AVDT_STREAM_CFG* p_cfg);
// Reads a configuration's elements into `p_cfg` (its counts and masks cleared first). Returns 0 or
// the error code, with the last category seen in *p_elem. `sig_id` decides whether an unknown
// category fails (set configuration and reconfigure) or is skipped. Each element's length is
// checked against the bytes left before its data is read.
UINT8 avdt_msg_prs_cfg(AVDT_STREAM_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id);

// Adds one received signalling packet to the CCB's message being reassembled; returns the whole
// message when complete (a single packet at once), else null. Takes the buffer.
BT_HDR* avdt_msg_asmbl(tAVDT_CCB* p_ccb, BT_HDR* p_buf);
