// The connectionless channel (l2c_ucd.cpp): PSM-addressed datagrams on CID 2 to and from a BR/EDR
// peer, each one passing its own security check before it leaves or is delivered.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

struct tL2C_CCB;
struct tL2C_LCB;

// Discovery questions (L2CA_UcdDiscover) and the information type of their answers.
constexpr UINT8 L2CAP_UCD_INFO_TYPE_RECEPTION = 0x01;  // value: the peer's feature bit 0x200, or 0
constexpr UINT8 L2CAP_UCD_INFO_TYPE_MTU = 0x02;        // value: the peer's connectionless MTU

// Connectionless state bits of a PSM registration.
constexpr UINT8 L2C_UCD_STATE_UNUSED = 0x00;
constexpr UINT8 L2C_UCD_STATE_REGISTERED = 0x01;
constexpr UINT8 L2C_UCD_STATE_W4_RECEPTION = 0x02;
constexpr UINT8 L2C_UCD_STATE_W4_MTU = 0x04;

// Every connectionless datagram starts with the PSM it is addressed to.
constexpr UINT16 L2CAP_UCD_OVERHEAD = 2;
constexpr UINT16 L2CAP_UCD_IDLE_TIMEOUT = 20000;  // seconds

typedef void(tL2CA_UCD_DISCOVER_CB)(const BD_ADDR rem_bda, UINT8 info_type, UINT32 data);
typedef void(tL2CA_UCD_DATA_CB)(const BD_ADDR rem_bda, BT_HDR* p_buf);
typedef void(tL2CA_UCD_CONGESTION_STATUS_CB)(const BD_ADDR rem_bda, BOOLEAN is_congested);

struct tL2CAP_UCD_CB_INFO {
  tL2CA_UCD_DISCOVER_CB* pL2CA_UCD_Discover_Cb;
  tL2CA_UCD_DATA_CB* pL2CA_UCD_Data_Cb;
  tL2CA_UCD_CONGESTION_STATUS_CB* pL2CA_UCD_Congestion_Status_Cb;
};

// The PSM must already be registered with L2CA_Register; the discover and data callbacks are
// required.
BOOLEAN L2CA_UcdRegister(UINT16 psm, const tL2CAP_UCD_CB_INFO* p_cb_info);
BOOLEAN L2CA_UcdDeregister(UINT16 psm);
// Asks the peer (connecting to it when needed) whether it receives connectionless data and/or its
// connectionless MTU; the answers come through the discover callback.
BOOLEAN L2CA_UcdDiscover(UINT16 psm, const BD_ADDR rem_bda, UINT8 info_type);
// Takes the buffer in every case: 0 failed (freed), 1 sent, 2 sent and now congested. `flags` are
// those of L2CA_DataWriteEx.
UINT16 L2CA_UcdDataWrite(UINT16 psm, const BD_ADDR rem_bda, BT_HDR* p_buf, UINT16 flags);
BOOLEAN L2CA_UcdSetIdleTimeout(const BD_ADDR rem_bda, UINT16 timeout);
BOOLEAN L2CA_UCDSetTxPriority(const BD_ADDR rem_bda, UINT8 priority);

// A CID-2 packet of a BR/EDR link (its payload, PSM first); FALSE when not taken (the caller
// frees it).
BOOLEAN l2c_ucd_process_rx(tL2C_LCB* p_lcb, BT_HDR* p_buf);
// Offered every event of the connectionless channel first; TRUE when taken.
BOOLEAN l2c_ucd_process_event(tL2C_CCB* p_ccb, UINT8 event, void* p_data);
// The buffers of a link that wait for their security checks are freed.
void l2c_ucd_delete_sec_pending_q(tL2C_LCB* p_lcb);
// Datagrams counted against the channel's quota besides its transmit queue.
UINT16 l2c_ucd_out_pending_count(const tL2C_CCB* p_ccb);
// A congestion change of a connectionless channel, told to every connectionless user.
void l2c_ucd_congestion_status(const BD_ADDR rem_bda, BOOLEAN congested);
