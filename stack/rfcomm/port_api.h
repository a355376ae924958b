// RFCOMM's public side: joining the stack, and the serial-port API of the ports with its result
// codes and event bits.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Registers PSM 3 with L2CAP and clears every multiplexer and port; the PSM, 0 on failure.
UINT16 RFCOMM_Init(void);
// Joins RFCOMM to the stack: its start-up call and its BTU timer types.
void rfcomm_install_seams(void);

// ----- Result codes -------------------------------------------------------------------------------

constexpr int PORT_SUCCESS = 0;
constexpr int PORT_UNKNOWN_ERROR = 1;
constexpr int PORT_ALREADY_OPENED = 2;
constexpr int PORT_CMD_PENDING = 3;  // the transmit path queued the buffer
constexpr int PORT_NO_MEM = 5;
constexpr int PORT_NO_RESOURCES = 6;
constexpr int PORT_BAD_HANDLE = 9;
constexpr int PORT_NOT_OPENED = 10;
constexpr int PORT_LINE_ERR = 11;
constexpr int PORT_START_FAILED = 12;
constexpr int PORT_PAR_NEG_FAILED = 13;
constexpr int PORT_PORT_NEG_FAILED = 14;
constexpr int PORT_SEC_FAILED = 15;
constexpr int PORT_PEER_CONNECTION_FAILED = 16;
constexpr int PORT_PEER_TIMEOUT = 18;
constexpr int PORT_CLOSED = 19;
constexpr int PORT_TX_FULL = 20;
constexpr int PORT_PAGE_TIMEOUT = 24;
constexpr int PORT_INVALID_SCN = 25;

// ----- Event bits ---------------------------------------------------------------------------------

constexpr UINT32 PORT_EV_RXCHAR = 0x00001;
constexpr UINT32 PORT_EV_RXFLAG = 0x00002;
constexpr UINT32 PORT_EV_TXEMPTY = 0x00004;
constexpr UINT32 PORT_EV_CTS = 0x00008;
constexpr UINT32 PORT_EV_DSR = 0x00010;
constexpr UINT32 PORT_EV_RLSD = 0x00020;
constexpr UINT32 PORT_EV_BREAK = 0x00040;
constexpr UINT32 PORT_EV_ERR = 0x00080;
constexpr UINT32 PORT_EV_RING = 0x00100;
constexpr UINT32 PORT_EV_CONNECTED = 0x00200;
constexpr UINT32 PORT_EV_CTSS = 0x00400;
constexpr UINT32 PORT_EV_DSRS = 0x00800;
constexpr UINT32 PORT_EV_RLSDS = 0x01000;
constexpr UINT32 PORT_EV_OVERRUN = 0x02000;
constexpr UINT32 PORT_EV_TXCHAR = 0x04000;
constexpr UINT32 PORT_EV_CONNECT_ERR = 0x08000;
constexpr UINT32 PORT_EV_FC = 0x10000;
constexpr UINT32 PORT_EV_FCS = 0x20000;

// Port settings (user and peer), as RPN carries them.
struct tPORT_STATE {
  UINT8 baud_rate;
  UINT8 byte_size;
  UINT8 stop_bits;
  UINT8 parity;
  UINT8 parity_type;
  UINT8 fc_type;
  UINT8 rx_char1;  // receive flag character, 0 for none
  UINT8 xon_char;
  UINT8 xoff_char;
};

struct tPORT_STATUS {
  UINT16 flags;  // PORT_FLAG_*: the peer's CTS, DSR, DCD off
  UINT16 in_queue_size;
  UINT16 out_queue_size;
  UINT16 mtu_size;
};
constexpr UINT16 PORT_FLAG_CTS_HOLD = 0x01;
constexpr UINT16 PORT_FLAG_DSR_HOLD = 0x02;
constexpr UINT16 PORT_FLAG_RLSD_HOLD = 0x04;

// PORT_Control signals.
constexpr UINT8 PORT_SET_DTRDSR = 1;
constexpr UINT8 PORT_CLR_DTRDSR = 2;
constexpr UINT8 PORT_SET_CTSRTS = 3;
constexpr UINT8 PORT_CLR_CTSRTS = 4;
constexpr UINT8 PORT_SET_RI = 5;
constexpr UINT8 PORT_CLR_RI = 6;
constexpr UINT8 PORT_SET_DCD = 7;
constexpr UINT8 PORT_CLR_DCD = 8;
constexpr UINT8 PORT_BREAK = 9;

// Purge flags.
constexpr UINT8 PORT_PURGE_TXCLEAR = 0x01;
constexpr UINT8 PORT_PURGE_RXCLEAR = 0x02;

typedef void(tPORT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CALLBACK)(UINT16 port_handle, void* p_data, UINT16 len);

int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb);
int RFCOMM_RemoveConnection(UINT16 handle);
int RFCOMM_RemoveServer(UINT16 handle);
int PORT_SetEventCallback(UINT16 handle, tPORT_CALLBACK* p_callback);
int PORT_SetDataCallback(UINT16 handle, tPORT_DATA_CALLBACK* p_callback);
int PORT_SetEventMask(UINT16 handle, UINT32 mask);
// 11 while the port is not connected; else the peer's address and the multiplexer's L2CAP CID
// (`p_lcid` may be null).
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid);
// TRUE, with the peer's address, while a multiplexer or its first port is still being opened.
BOOLEAN PORT_IsOpening(BD_ADDR bd_addr);
// Stores the user's settings; a new baud rate is offered to the peer.
int PORT_SetState(UINT16 handle, const tPORT_STATE* p_settings);
int PORT_Control(UINT16 handle, UINT8 signal);
int PORT_FlowControl(UINT16 handle, BOOLEAN enable);
int PORT_SendError(UINT16 handle, UINT8 errors);
int PORT_Test(UINT16 handle, const UINT8* p_data, UINT16 len);
int PORT_GetState(UINT16 handle, tPORT_STATE* p_settings);
int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal);
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS* p_status);
int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count);
int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_STATUS* p_status);
int PORT_Purge(UINT16 handle, UINT8 purge_flags);
int PORT_Read(UINT16 handle, BT_HDR** pp_buf);
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len);
int PORT_Write(UINT16 handle, BT_HDR* p_buf);
int PORT_WriteData(UINT16 handle, const char* p_data, UINT16 max_len, UINT16* p_len);
UINT8 PORT_SetTraceLevel(UINT8 level);
