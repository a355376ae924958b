// USERIAL: the stack's serial-port API for application channels and for H4 over a serial port.
// Each open USERIAL port is an HCIPort_UART whose received bytes go to the port's callback. Port
// ids map to COM numbers through USERIAL_MapPort; an id without a mapping is not opened.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

typedef UINT8 tUSERIAL_PORT;
constexpr tUSERIAL_PORT USERIAL_PORT_1 = 0;
constexpr tUSERIAL_PORT USERIAL_PORT_2 = 1;
constexpr tUSERIAL_PORT USERIAL_PORT_3 = 2;  // the port H4 runs over
constexpr tUSERIAL_PORT USERIAL_PORT_4 = 3;
constexpr tUSERIAL_PORT USERIAL_PORT_5 = 4;  // an alias of port id 2
constexpr tUSERIAL_PORT USERIAL_PORT_6 = 5;
constexpr tUSERIAL_PORT USERIAL_PORT_7 = 6;
constexpr tUSERIAL_PORT USERIAL_HCI_PORT = USERIAL_PORT_3;
constexpr tUSERIAL_PORT USERIAL_IPC_ALIAS_PORT = USERIAL_PORT_5;
constexpr UINT8 USERIAL_NUM_PORTS = 7;

// Speed indexes.
enum : UINT8 {
  USERIAL_BAUD_300 = 0,
  USERIAL_BAUD_600 = 1,
  USERIAL_BAUD_1200 = 2,
  USERIAL_BAUD_2400 = 3,
  USERIAL_BAUD_9600 = 4,
  USERIAL_BAUD_19200 = 5,
  USERIAL_BAUD_57600 = 6,
  USERIAL_BAUD_115200 = 7,
  USERIAL_BAUD_230400 = 8,
  USERIAL_BAUD_460800 = 9,
  USERIAL_BAUD_921600 = 10,
  USERIAL_BAUD_1M = 11,
  USERIAL_BAUD_1_5M = 12,
  USERIAL_BAUD_2M = 13,
  USERIAL_BAUD_3M = 14,
  USERIAL_BAUD_4M = 15,
  USERIAL_BAUD_AUTO = 16,  // what USERIAL_GetBaud answers for a speed not in the table
};

// Data format bits.
constexpr UINT16 USERIAL_STOPBITS_1 = 0x0001;
constexpr UINT16 USERIAL_STOPBITS_1_5 = 0x0002;
constexpr UINT16 USERIAL_STOPBITS_2 = 0x0004;
constexpr UINT16 USERIAL_PARITY_NONE = 0x0008;
constexpr UINT16 USERIAL_PARITY_EVEN = 0x0010;
constexpr UINT16 USERIAL_PARITY_ODD = 0x0020;
constexpr UINT16 USERIAL_DATABITS_5 = 0x0040;
constexpr UINT16 USERIAL_DATABITS_6 = 0x0080;
constexpr UINT16 USERIAL_DATABITS_7 = 0x0100;
constexpr UINT16 USERIAL_DATABITS_8 = 0x0200;

// Flow control.
constexpr UINT16 USERIAL_FC_NONE = 0;
constexpr UINT16 USERIAL_FC_HW = 1;      // RTS handshake with CTS flow
constexpr UINT16 USERIAL_FC_RTS_ON = 2;  // RTS on, no CTS flow

// Modem signals.
constexpr UINT8 USERIAL_SIG_CTS = 0x01;
constexpr UINT8 USERIAL_SIG_DSR = 0x02;
constexpr UINT8 USERIAL_SIG_RING = 0x04;
constexpr UINT8 USERIAL_SIG_RLSD = 0x08;
constexpr UINT8 USERIAL_SIG_ALWAYS = 0x10;
constexpr UINT8 USERIAL_SIG_SET_DTR_RTS = 0x02;

struct tUSERIAL_OPEN_CFG {
  UINT16 fmt;
  UINT8 baud;  // speed index
  UINT16 fc;
  UINT16 buf;
};

// Callback events.
constexpr UINT8 USERIAL_RX_READY_EVT = 0;
constexpr UINT8 USERIAL_TX_DONE_EVT = 1;
union tUSERIAL_EVT_DATA {
  UINT32 sigs;
  UINT32 error;
};
typedef void(tUSERIAL_CBACK)(tUSERIAL_PORT port, UINT8 event, tUSERIAL_EVT_DATA* p_data);

// Operations of USERIAL_Ioctl.
enum : UINT8 {
  USERIAL_OP_FLUSH = 0,
  USERIAL_OP_FLUSH_RX = 1,
  USERIAL_OP_FLUSH_TX = 2,
  USERIAL_OP_BREAK_OFF = 3,
  USERIAL_OP_BREAK_ON = 4,
  USERIAL_OP_BAUD_RD = 5,
  USERIAL_OP_BAUD_WR = 6,
  USERIAL_OP_FMT_RD = 7,
  USERIAL_OP_FMT_WR = 8,
  USERIAL_OP_SIG_RD = 9,
  USERIAL_OP_SIG_WR = 10,
  USERIAL_OP_FC_RD = 11,
  USERIAL_OP_FC_WR = 12,
};
union tUSERIAL_IOCTL_DATA {
  UINT8 baud;
  UINT16 fmt;
  UINT8 sigs;
  UINT16 fc;
};

// The COM number port `id` opens (-1 removes the mapping) and nothing else: the speed and
// format come with USERIAL_Open.
void USERIAL_MapPort(tUSERIAL_PORT id, INT32 com_number);

void USERIAL_Init(void* p_cfg);
void USERIAL_Open(tUSERIAL_PORT id, const tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback);
void USERIAL_Close(tUSERIAL_PORT id);
// Reads what waits, up to `count` bytes (waiting at most 500 ms for the first).
UINT16 USERIAL_Read(tUSERIAL_PORT id, UINT8* p_data, UINT16 count);
// Reads into the buffer's data area, up to its length field; stores the count read there.
UINT16 USERIAL_ReadBuf(tUSERIAL_PORT id, BT_HDR** pp_buf);
UINT16 USERIAL_Write(tUSERIAL_PORT id, const UINT8* p_data, UINT16 count);
BOOLEAN USERIAL_WriteBuf(tUSERIAL_PORT id, BT_HDR* p_buf);
void USERIAL_Ioctl(tUSERIAL_PORT id, UINT8 op, tUSERIAL_IOCTL_DATA* p_data);
UINT8 USERIAL_GetBaud(UINT32 bps);
UINT32 USERIAL_GetLineSpeed(UINT8 index);
BOOLEAN USERIAL_IsOpen(tUSERIAL_PORT id);

void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);

// Closes every port and forgets the mappings (stack shut-down, tests).
void USERIAL_Reset(void);
// The COM transport's line speed when HCI moves to IPC (TRUE) or back (FALSE).
void userial_com_set_ipc_line_speed(BOOLEAN ipc);
