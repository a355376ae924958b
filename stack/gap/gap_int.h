// Internals of GAP shared by its sources and its tests (not for use by other layers): the control
// block `gap_cb` and the trace macros.
#pragma once

#include "base/trace.h"
#include "stack/gap/gap_api.h"

constexpr UINT32 GAP_TRACE_TYPE_ERROR = 0x000D0000;
constexpr UINT32 GAP_TRACE_TYPE_WARNING = 0x000D0001;
constexpr UINT32 GAP_TRACE_TYPE_API = 0x000D0002;
constexpr UINT32 GAP_TRACE_TYPE_EVENT = 0x000D0003;
constexpr UINT32 GAP_TRACE_TYPE_DEBUG = 0x000D0004;

#define GAP_TRACE(level, type, ...) \
  do { if (gap_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define GAP_TRACE_ERROR(...) GAP_TRACE(BT_TRACE_LEVEL_ERROR, GAP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define GAP_TRACE_WARNING(...) GAP_TRACE(BT_TRACE_LEVEL_WARNING, GAP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define GAP_TRACE_API(...) GAP_TRACE(BT_TRACE_LEVEL_API, GAP_TRACE_TYPE_API, __VA_ARGS__)
#define GAP_TRACE_EVENT(...) GAP_TRACE(BT_TRACE_LEVEL_EVENT, GAP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define GAP_TRACE_DEBUG(...) GAP_TRACE(BT_TRACE_LEVEL_DEBUG, GAP_TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr UINT8 GAP_INITIAL_TRACE_LEVEL = BT_TRACE_LEVEL_DEBUG;

// ----- Request blocks ----------------------------------------------------------------------------

struct tGAP_INFO {
  tGAP_CALLBACK* gap_cback;      // completion
  tGAP_CALLBACK* gap_inq_rslt_cback;
  UINT16 event;                  // GAP_EVT_INQUIRY_COMPLETE or GAP_EVT_REM_NAME_COMPLETE
  UINT8 index;
  BOOLEAN in_use;
};

struct tGAP_FINDADDR_CB {
  tGAP_CALLBACK* p_cback;
  tBTM_INQ_INFO* p_cur_inq;      // the inquiry-database entry whose name is being read
  tGAP_FINDADDR_RESULTS results;
  BOOLEAN in_use;
};

// ----- Connection records ------------------------------------------------------------------------

constexpr UINT8 GAP_CCB_STATE_IDLE = 0;
constexpr UINT8 GAP_CCB_STATE_LISTENING = 1;
constexpr UINT8 GAP_CCB_STATE_CONN_SETUP = 2;
constexpr UINT8 GAP_CCB_STATE_CFG_SETUP = 3;
constexpr UINT8 GAP_CCB_STATE_CONNECTED = 5;

constexpr UINT8 GAP_CCB_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 GAP_CCB_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 GAP_CCB_FLAGS_MY_CFG_DONE = 0x04;
constexpr UINT8 GAP_CCB_FLAGS_SEC_DONE = 0x08;
constexpr UINT8 GAP_CCB_FLAGS_CONN_DONE =
    GAP_CCB_FLAGS_HIS_CFG_DONE | GAP_CCB_FLAGS_MY_CFG_DONE | GAP_CCB_FLAGS_SEC_DONE;

// Pools of the connection service's buffers (basic mode; ERTM's come from its information).
constexpr UINT8 GAP_DATA_POOL_ID = 3;
constexpr UINT8 GAP_FCR_POOL_ID_DEFAULT = 0xFF;  // L2CAP chooses
// Room a buffer in ERTM mode keeps for the ERTM headers and frame check.
constexpr UINT16 GAP_ERTM_OVERHEAD = 21;
constexpr UINT16 GAP_DATA_EVENT = 0x1500;

struct tGAP_CCB {
  UINT8 con_state;
  UINT8 con_flags;
  UINT8 service_id;
  UINT16 gap_handle;
  UINT16 connection_id;          // L2CAP CID
  BOOLEAN rem_addr_specified;
  BD_ADDR rem_dev_address;
  UINT16 psm;                    // as L2CAP registered it (a client's may be a virtual PSM)
  UINT16 sec_psm;                // as the user gave it: security and L2CAP's checks use this one
  UINT16 rem_mtu_size;
  BOOLEAN is_congested;
  tGKI_BUF_Q tx_queue;
  tGKI_BUF_Q rx_queue;
  UINT32 rx_queue_size;          // bytes waiting in rx_queue
  tGAP_CONN_CALLBACK* p_callback;
  L2C_CFG_INFO cfg;
  L2C_ERTM_INFO ertm_info;
};

struct tGAP_CB {
  tGAP_INFO blk[GAP_MAX_BLOCKS];
  tBTM_CMPL_CB* btm_cback[GAP_MAX_BLOCKS];  // the device manager's completion of each block
  UINT8 trace_level;
  tGAP_FINDADDR_CB findaddr_cb;
  tBTM_INQ_INFO* cur_inqptr;                // the last result GAP_Get*InquiryResult handed out
  L2C_REG_CBACKS reg_info;                  // shared by every PSM GAP_ConnOpen registers
  tGAP_CCB ccb_pool[GAP_MAX_CONNECTIONS];
};

extern tGAP_CB gap_cb;

// The connection half's start (GAP_Init): its L2CAP registration record.
void gap_conn_init(void);
