// UIPC: the stack's small inter-process channels. Numbered channels, each with a receive callback
// and, where the channel has a transport, a send hook. Channel 1 hands every message straight back
// to its own callback (the light-stack synchronisation uses it as an IPC path); channel 2 is a
// loopback TCP server whose client's bytes become GPS vendor commands (0xFC89) for the controller,
// and whose send hook writes to that client.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

constexpr UINT8 UIPC_CH_ID_ALL = 0;  // UIPC_Close only
constexpr UINT8 UIPC_CH_ID_LOOPBACK = 1;
constexpr UINT8 UIPC_CH_ID_GPS = 2;
constexpr UINT8 UIPC_CH_NUM = 35;  // ids 0..34

// Data bytes one channel-1 message carries at most.
constexpr UINT16 UIPC_MAX_MSG_DATA = 2200;

// GKI task that serves channel 2.
constexpr UINT8 UIPC_SOCKET_TASK = 9;
// Received GPS bytes reach the channel-2 callback as buffers with this event, the vendor command
// behind `UIPC_GPS_CMD_OFFSET` zero bytes.
constexpr UINT16 UIPC_GPS_CMD_EVT = 0x1600;
constexpr UINT16 UIPC_GPS_CMD_OFFSET = 4;
constexpr UINT16 HCI_VSC_GPS_DATA = 0xFC89;
// A piece's length byte and the piece are the command's parameters, so a piece fits in 254 bytes.
constexpr UINT16 UIPC_GPS_MAX_PIECE = 254;
constexpr UINT16 UIPC_GPS_RCV_BLOCK = 2048;

// Gets each received buffer and owns it.
typedef BOOLEAN(tUIPC_RCV_CBACK)(BT_HDR* p_buf);

// Where channel 2 listens (loopback only). Port 0 lets the system pick one; the trace
// "uipc socket %s, port %i" names the port in use.
struct tUIPC_SETTINGS {
  const char* gps_addr;
  UINT16 gps_port;
};
extern tUIPC_SETTINGS uipc_settings;
constexpr UINT16 UIPC_GPS_DEFAULT_PORT = 27015;

// Whether a channel-1 message of event 0x9001 (ACL data from the light stack) is to come from the
// ACL pool; the light-stack synchronisation fills it in. Null: never.
extern BOOLEAN (*uipc_check_acl_pool)(const UINT8* p_msg, UINT16 len);

// What stands at the far end of channel 1: it gets each message as {8-byte header, data} and its
// total length. Null (the default) is the loopback: the message comes straight back.
typedef BOOLEAN(tUIPC_SEND_HOOK)(const UINT8* p_msg, UINT16 len);
void UIPC_SetLoopbackPeer(tUIPC_SEND_HOOK* p_peer);
// Hands a message {header, data} to channel 1's callback as the loopback does; FALSE when the
// channel is closed or no buffer takes it.
BOOLEAN UIPC_LoopbackReceive(const UINT8* p_msg, UINT16 len);

void UIPC_Init(void);
// FALSE when the channel is already open (or the id is out of range). Opening channel 2 starts
// GKI task 9, which runs its server until the channel is closed.
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback);
// Id 0 closes every channel. Closing channel 2 ends its sockets and its task.
void UIPC_Close(UINT8 ch_id);
// TRUE with nothing sent for a channel without a send hook. More than UIPC_MAX_MSG_DATA bytes on
// channel 1 are refused (FALSE).
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 event, const UINT8* p_data, UINT16 len);
// Sends the buffer's header and its first offset + length data bytes on channel 1; the buffer is
// released in every case.
BOOLEAN UIPC_SendBuf(UINT8 ch_id, BT_HDR* p_buf);
