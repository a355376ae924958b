// Audio routing's messages, control block and the calls it makes below (bta_rt_lower, whose
// defaults are the stack's functions; tests replace entries and bta_rt_lower_reset() puts the
// defaults back).
#pragma once

#include "bta/rt/bta_rt_api.h"
#include "bta/sys/bta_sys.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sync.h"
#include "stack/l2cap/l2c_api.h"

enum : UINT16 {
  BTA_RT_API_REGISTER_EVT = 0x2F00,
  BTA_RT_API_DEREGISTER_EVT,
  BTA_RT_IPC_STATUS_EVT,
  BTA_RT_BURST_CTRL_EVT,
  BTA_RT_IPC_APP_EVT,
  BTA_RT_API_SEND_BURST_EVT,
  BTA_RT_API_FLUSH_EVT,
  BTA_RT_API_SET_CODEC_EVT,
  BTA_RT_API_SET_BITRATE_EVT,
  BTA_RT_API_SET_ROUTE_EVT,
  BTA_RT_API_SET_MIXING_EVT,
  BTA_RT_API_SET_EQ_EVT,
  BTA_RT_API_SET_SCALE_EVT,
  BTA_RT_API_SET_SUB_ROUTE_EVT,
  BTA_RT_API_READ_INFO_EVT,
};

// Every request message: the header, then the command record R (R+0 takes the IPC opcode).
constexpr UINT16 BTA_RT_RECORD_LEN = 56;
constexpr UINT16 BTA_RT_MSG_LEN = BT_HDR_SIZE + BTA_RT_RECORD_LEN;
inline UINT8* bta_rt_record(BT_HDR* p_msg) { return reinterpret_cast<UINT8*>(p_msg + 1); }

// Burst control (layer-specific word of 0x2F03).
constexpr UINT16 BTA_RT_BURST_RESERVE = 0;
constexpr UINT16 BTA_RT_BURST_RELEASE = 1;
constexpr UINT16 BTA_RT_BURST_AVAILABLE = 2;

// IPC path states.
constexpr UINT8 BTA_RT_IPC_CLOSED = 0;
constexpr UINT8 BTA_RT_IPC_OPENING = 1;
constexpr UINT8 BTA_RT_IPC_OPEN = 2;
constexpr UINT8 BTA_RT_IPC_CLOSING = 3;

// Burst states.
constexpr UINT8 BTA_RT_BURST_NONE = 0;
constexpr UINT8 BTA_RT_BURST_ROUTE = 2;
constexpr UINT8 BTA_RT_BURST_MIXING = 3;
constexpr UINT8 BTA_RT_BURST_SERVED = 255;

struct tBTA_RT_SCB {
  UINT16 handle;
  UINT16 codec_type;
  tBTA_RT_CBACK* p_cback;
};

struct tBTA_RT_CB {
  tBTA_RT_SCB* p_scb[BTA_RT_MAX_INSTANCES];
  UINT8 ipc_state;
  UINT16 codec_mask;
  UINT16 cap_table[BTA_RT_NUM_ROUTES][BTA_RT_NUM_MIX];
  UINT16 codec_info_ver;
  UINT8 route;
  UINT8 mix_index;
  UINT8 route_flags;
  UINT8 acl_reserved;
  tGKI_TIMER_LIST_ENT burst_timer;
  UINT8 burst_state;
  UINT8 sub_route;
  UINT8 flush_mask;
  tGKI_BUF_Q pending;
  UINT16 last_handle;
  UINT16 burst_handle;
  UINT32 burst_frames;
  UINT16 burst_retry_len;  // the length the burst timer tries again with
};
extern tBTA_RT_CB bta_rt_cb;

struct tBTA_RT_LOWER {
  UINT8* (*BTM_ReadZivaFeatures)(void);
  UINT8 (*BTM_VendorSpecificCommand)(UINT16 opcode, UINT8 param_len, const UINT8* p_param, tBTM_VSC_CMPL_CB* p_cb);
  void (*BTM_RegRTIpcEvtHandler)(tBTM_IPC_EVT_HANDLER* p_handler);
  UINT8 (*BTM_OpenUIPC)(UINT8 operation, tBTM_SYNC_CBACK* p_cb);
  UINT8 (*BTM_CloseUIPC)(tBTM_SYNC_CBACK* p_cb);
  BOOLEAN (*BTM_IpcSend)(UINT16 len, const UINT8* p_body);
  BOOLEAN (*BTM_IpcSendBuf)(BT_HDR* p_msg);
  UINT8 (*L2CA_ReserveACLBuffer)(UINT8 num_buffer, tL2CA_RESERVE_CMPL_CB* p_cb);
  void (*L2CA_UnreserveACLBuffer)(UINT8 num_buffer);
};
extern tBTA_RT_LOWER bta_rt_lower;
void bta_rt_lower_reset(void);

// The vendor command that reads the routing capabilities, and the feature bit that announces them.
constexpr UINT16 HCI_VSC_AUDIO_ROUTE_INFO = 0xFCA2;
constexpr UINT8 BTA_RT_FEATURE_BIT = 0x08;

BOOLEAN bta_rt_hdl_event(BT_HDR* p_msg);
void bta_rt_ziva_audio_route_info_complete(tBTM_VSC_CMPL* p_params);
void bta_rt_hdl_ipc_evt(UINT8 ipc_event, BT_HDR* p_msg);
BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg);
// A fresh control block for a stack about to start.
void bta_rt_reset_cb(void);
