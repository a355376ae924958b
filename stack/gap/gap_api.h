// GAP: the device manager's inquiry, name, mode and security calls with GAP result codes and a
// little bookkeeping of its own (two request blocks, find-address-by-name, the class-of-device
// editor), and a small connection service that gives a profile a byte or buffer stream on an
// L2CAP PSM with its own security registration. Everything runs in the BTU task; the callbacks
// run in it too, and callers from other threads hold the stack lock (gki/gki.h).
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_api.h"

// ----- Result codes -------------------------------------------------------------------------------

constexpr UINT16 GAP_SUCCESS = 0;
constexpr UINT16 GAP_ERR_NOT_SUPPORTED = 0x101;
constexpr UINT16 GAP_NO_DATA_AVAIL = 0x102;      // no inquiry result, name not found
constexpr UINT16 GAP_DEVICE_BUSY = 0x103;
constexpr UINT16 GAP_ERR_NO_CTRL_BLK = 0x104;    // no free request block, or no inquiry to cancel
constexpr UINT16 GAP_ERR_ILL_MODE = 0x107;
constexpr UINT16 GAP_ERR_ILL_INQ_TIME = 0x108;
constexpr UINT16 GAP_ERR_ILL_PARM = 0x109;
constexpr UINT16 GAP_CMD_INITIATED = 0x10B;
constexpr UINT16 GAP_DEVICE_NOT_UP = 0x10C;
constexpr UINT16 GAP_BAD_BD_ADDR = 0x10D;
constexpr UINT16 GAP_ERR_BAD_HANDLE = 0x10E;
constexpr UINT16 GAP_ERR_BUF_OFFSET = 0x10F;
constexpr UINT16 GAP_ERR_BAD_STATE = 0x110;
constexpr UINT16 GAP_NO_DATA_AVAIL_IN_QUEUE = 0x111;
constexpr UINT16 GAP_ERR_CONGESTED = 0x112;      // no buffer to carry the data
constexpr UINT16 GAP_ERR_PROCESSING = 0x114;
constexpr UINT16 GAP_ERR_TIMEOUT = 0x115;
constexpr UINT16 GAP_INVALID_HANDLE = 0xFFFF;   // from GAP_ConnOpen

// ----- Request-block events ----------------------------------------------------------------------

constexpr UINT16 GAP_EVT_INQUIRY_RESULTS = 1;      // data: tBTM_INQ_RESULTS
constexpr UINT16 GAP_EVT_INQUIRY_COMPLETE = 2;     // data: tGAP_INQ_CMPL
constexpr UINT16 GAP_EVT_REM_NAME_COMPLETE = 4;    // data: tBTM_REMOTE_DEV_NAME, status as a GAP code
constexpr UINT16 GAP_EVT_FIND_ADDR_COMPLETE = 5;   // data: tGAP_FINDADDR_RESULTS

// ----- Connection events -------------------------------------------------------------------------

constexpr UINT16 GAP_EVT_CONN_OPENED = 0x100;
constexpr UINT16 GAP_EVT_CONN_CLOSED = 0x101;
constexpr UINT16 GAP_EVT_CONN_DATA_AVAIL = 0x102;
constexpr UINT16 GAP_EVT_CONN_CONGESTED = 0x103;
constexpr UINT16 GAP_EVT_CONN_UNCONGESTED = 0x104;

// ----- Limits ------------------------------------------------------------------------------------

constexpr int GAP_MAX_BLOCKS = 2;
constexpr int GAP_MAX_CONNECTIONS = 8;
constexpr int GAP_MAX_FINDADDR_NAME_LEN = 100;  // BTM_MAX_REM_BD_NAME_LEN
constexpr UINT8 GAP_INQ_MIN_DURATION = 1;
constexpr UINT8 GAP_INQ_MAX_DURATION = 48;
constexpr UINT16 GAP_PER_INQ_MIN_MIN_PERIOD = 2;
constexpr UINT16 GAP_PER_INQ_MAX_MIN_PERIOD = 0xFFFE;
constexpr UINT16 GAP_PER_INQ_MIN_MAX_PERIOD = 3;

// Inquiry modes GAP takes.
constexpr UINT8 GAP_GENERAL_INQUIRY = BTM_GENERAL_INQUIRY;
constexpr UINT8 GAP_LIMITED_INQUIRY = BTM_LIMITED_INQUIRY;

// GAP_SetPairableMode.
constexpr UINT16 GAP_DISALLOW_PAIRING = 0;
constexpr UINT16 GAP_ALLOW_PAIRING = 1;

// ----- Class of device ---------------------------------------------------------------------------

// GAP_SetDeviceClass commands.
constexpr UINT8 GAP_SET_COD_MAJOR_MINOR = 1;
constexpr UINT8 GAP_SET_COD_SERVICE_CLASS = 2;   // adds service bits
constexpr UINT8 GAP_CLR_COD_SERVICE_CLASS = 4;   // clears service bits
constexpr UINT8 GAP_SET_COD_ALL = 8;             // major, minor, and adds service bits
constexpr UINT8 GAP_INIT_COD = 10;               // service, major and minor as given

constexpr UINT16 GAP_COD_SERVICE_MASK = 0xFFE0;

// The class of device taken apart: octet 0 is the highest (service bits 23..16).
struct tGAP_COD {
  UINT8 minor;     // octet 2 with its two format bits clear
  UINT8 major;     // low 5 bits of octet 1
  UINT16 service;  // octet 0 << 8 | the high 3 bits of octet 1
};

// ----- Records handed to callbacks ---------------------------------------------------------------

typedef tBTM_INQ_PARMS tGAP_INQ_PARMS;

struct tGAP_INQ_CMPL {
  UINT16 status;  // GAP_SUCCESS or GAP_ERR_PROCESSING
  UINT8 num_results;
};

struct tGAP_FINDADDR_RESULTS {
  UINT16 status;
  BD_ADDR bd_addr;
  char devname[GAP_MAX_FINDADDR_NAME_LEN + 1];
};

typedef void(tGAP_CALLBACK)(UINT16 event, void* p_data);
typedef void(tGAP_CONN_CALLBACK)(UINT16 gap_handle, UINT16 event);

// ----- Device-manager half -----------------------------------------------------------------------

// Stack start (BTU task): clears the control block and sets up the connection service.
void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);

UINT16 GAP_StartInquiry(const tGAP_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb,
                        tGAP_CALLBACK* p_cmpl_cb);
UINT16 GAP_StartPeriodicInquiry(const tGAP_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb);
UINT16 GAP_CancelInquiry(void);
UINT16 GAP_CancelPeriodicInquiry(void);
UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS* p_results);
UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS* p_results);
UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* callback);
// `p_addr_out` is not written: the address comes with GAP_EVT_FIND_ADDR_COMPLETE.
UINT16 GAP_FindAddrByName(const char* p_name, const tGAP_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR p_addr_out);

UINT16 GAP_SetDeviceClass(tGAP_COD* p_cod, UINT8 cmd);
UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod);

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadDiscoverableMode(UINT16* duration, UINT16* interval);
UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadConnectableMode(UINT16* duration, UINT16* interval);
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired);

void GAP_SetSecurityMode(UINT8 sec_mode);
BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO* p_cb_info);
void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32 trusted_mask[2]);
void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[2]);
UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32 trusted_mask[2]);
// Not offered: GAP_ERR_NOT_SUPPORTED, nothing written.
UINT16 GAP_ReadLocalDeviceInfo(UINT8* p_name, BD_ADDR* p_addr, void* p_verinfo, void* p_features);

// A device-manager status as a GAP code.
UINT16 gap_convert_btm_status(UINT8 btm_status);

// ----- Connection half ---------------------------------------------------------------------------

// A server (is_server TRUE) listens on `psm` for `p_rem_bda` or, with none or FF:FF:FF:FF:FF:FF,
// for anyone; a client connects to `p_rem_bda`. `p_cfg` (may be null) is our configuration
// request; FCR options in it ask for another mode than basic (the modes allowed are
// `chan_mode_mask`, basic when 0). Returns the handle (0..7) or GAP_INVALID_HANDLE.
UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const L2C_CFG_INFO* p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CALLBACK* p_cb);
UINT16 GAP_ConnClose(UINT16 gap_handle);
// Copies up to `max_len` received bytes to `p_data` (dropped when it is null); *p_len says how many.
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len);
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf);
// Queues `max_len` bytes in SDUs of at most the peer's MTU; *p_len says how many were taken.
UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len);
// Takes the buffer in every case; its offset must leave room for the L2CAP and ACL headers.
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf);
UINT16 GAP_ConnReconfig(UINT16 gap_handle, const L2C_CFG_INFO* p_cfg);
UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout);
UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle);
UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle);
UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle);
UINT16 GAP_GetRxQueueCnt(UINT16 gap_handle, UINT32* p_rx_queue_count);

// Puts GAP_Init into the BTU's start-up (before the stack starts).
void gap_install_seams(void);
// GAP_Init builds the LE GAP service through this hook once GATT is in (a no-op otherwise).
extern void (*gap_attr_db_init_hook)(void);
