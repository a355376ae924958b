// Shared by the SCO codec and its test-file feed only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// What the feed takes from the codec's control block.
struct tBTUI_SCO_FEED_CTX {
  UINT8 pool_id;
  UINT8 out_pkt_size;
  UINT16 feed_size;
  UINT16 feed_ms;
  UINT32 tx_rate;
};
tBTUI_SCO_FEED_CTX btui_sco_feed_ctx();
// Queues a full outgoing buffer (the queue limit applies).
void btui_sco_queue_out(BT_HDR* p_buf);
BOOLEAN btui_sco_out_queue_empty();
// Calls the codec's data-ready function with its event and handle.
void btui_sco_signal_data_ready();
// Frees the feed's partly filled buffer.
void btui_sco_feed_release();
