// AVRCP connection and message layer internals: the per-handle records, the command queue and
// timer, fragmentation of long responses and collection of the peer's.
#pragma once

#include "base/trace.h"
#include "stack/avct/avct_api.h"
#include "stack/avrc/avrc_api.h"

constexpr int AVRC_NUM_CONN = AVCT_NUM_CONN;

constexpr UINT8 AVRC_CMD_POOL_ID = 1;   // pass-through, UNIT and SUBUNIT INFO
constexpr UINT8 AVRC_META_POOL_ID = 2;  // vendor messages

// Command flags.
constexpr UINT8 AVRC_CB_FLAGS_RSP_PENDING = 0x01;

// msg_mask of the command timer's parameter word.
constexpr UINT8 AVRC_MSG_MASK_IS_VENDOR_CMD = 0x01;
constexpr UINT8 AVRC_MSG_MASK_IS_CONTINUATION_RSP = 0x02;

struct tAVRC_CMD_CB {
  tGKI_BUF_Q cmd_q;  // waiting while a command is outstanding; label in layer_specific's high byte
  UINT8 flags;
  tGKI_TIMER_LIST_ENT tle;  // param: msg_mask << 16 | label << 8 | handle
};

// A long response being sent in 512-byte frames.
struct tAVRC_FRAG_CB {
  BT_HDR* p_fmsg;  // the rest, headed as an end fragment
  UINT8 frag_pdu;
  BOOLEAN frag_enabled;
};

// A fragmented response being collected.
struct tAVRC_RASM_CB {
  BT_HDR* p_rmsg;
  UINT16 rasm_offset;  // where the frame starts in p_rmsg
  UINT8 rasm_pdu;
};

struct tAVRC_CB {
  tAVRC_CONN_CB ccb[AVRC_NUM_CONN];
  tAVRC_CMD_CB ccb_int[AVRC_NUM_CONN];
  tAVRC_FRAG_CB fcb[AVRC_NUM_CONN];
  tAVRC_RASM_CB rcb[AVRC_NUM_CONN];
  tAVRC_FIND_CBACK* p_cback;
  tSDP_DISCOVERY_DB* p_db;
  UINT16 service_uuid;  // 0 when no search runs
  UINT8 trace_level;
  // AVRC_Open in progress: a control event may come before AVCT_CreateConn returns.
  BOOLEAN opening;
  tAVRC_CONN_CB open_conn;
};

extern tAVRC_CB avrc_cb;

// The message handler given to AVCTP.
void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);
// Sends the next queued command of the handle, or clears its outstanding flag.
void avrc_send_next_vendor_cmd(UINT8 handle);
void avrc_start_cmd_timer(UINT8 handle, UINT8 label, UINT8 msg_mask);
// Sends the next fragment of the long response (a continuation request for it has come).
void avrc_send_continue_frag(UINT8 handle, UINT8 label);
// Ends a long response's fragmentation and frees what was left of it.
void avrc_end_frag(UINT8 handle);

constexpr UINT32 AVRC_TRACE_TYPE_ERROR = 0x00120000;
constexpr UINT32 AVRC_TRACE_TYPE_WARNING = 0x00120001;
constexpr UINT32 AVRC_TRACE_TYPE_API = 0x00120002;
constexpr UINT32 AVRC_TRACE_TYPE_EVENT = 0x00120003;
constexpr UINT32 AVRC_TRACE_TYPE_DEBUG = 0x00120004;
#define AVRC_TRACE_ERROR(...) \
  do { if (avrc_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(AVRC_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define AVRC_TRACE_WARNING(...) \
  do { if (avrc_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(AVRC_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define AVRC_TRACE_API(...) \
  do { if (avrc_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(AVRC_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define AVRC_TRACE_DEBUG(...) \
  do { if (avrc_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(AVRC_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)
