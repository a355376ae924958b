// The data gateway's call-outs as the serial-port bridge uses them, and the bridge's write path.
//
// Bytes from the phone reach the bridge's data callback one received block per call; bytes the
// local client writes are staged in chunks and pulled by the stack (both data paths pull). Two
// test modes replace the bridge on serial-port connections: "SPP_LOOPBACK" echoes every block back
// to the phone, "SPP_SENDDATA" sends generated data as fast as the stack pulls it.
//
// Threads: the call-outs run in the BTU task; bta_zel_dg_ci_rx_ready runs on the bridge's socket
// thread and hands each chunk to the BTU task through spp_recv_protect.
#pragma once

#include <cstdint>

#include "base/bt_types.h"
#include "gki/gki.h"

constexpr int BTAPP_DG_NUM_APPS = 4;
constexpr UINT8 BTAPP_DG_SPP_APP_ID = 0;
constexpr UINT8 BTAPP_DG_DUN_APP_ID = 1;
constexpr UINT8 BTAPP_DG_FAX_APP_ID = 2;
constexpr UINT8 BTAPP_DG_CLIENT_APP_ID = 3;  // the bridge's own link to the phone
constexpr UINT16 SPP_STAGE_BYTES = 310;
constexpr int SPP_WRITE_POLLS = 100;
constexpr uint32_t SPP_WRITE_POLL_MS = 1;

// One data-gateway application (by application id).
struct tBTAPP_DG_APP_CB {
  tGKI_BUF_Q echo_q;         // loop-back mode: received buffers waiting to go back
  BT_HDR* p_pending;         // normal mode: the received buffer being delivered
  UINT16 port_handle;        // RFCOMM port, set when the port opens
  UINT16 handle;             // data-gateway handle, set by the bridge's callback
  UINT16 remaining;          // bytes of p_pending not yet delivered
  UINT8 is_open;             // set on opening and open, cleared on close
  UINT8 serial_port;         // serial port number (0 unless set)
  UINT8 service_id;          // 1 serial port, 2 dial-up networking, 3 fax
  UINT8 conn_service;        // the service of the connection now open (its mode)
  UINT32 counters[5];        // test modes: kDgSentBytes, kDgReceivedBytes, ...
  UINT8 pattern;             // generated-data mode's next fill byte
};
enum : int { kDgSentBytes = 0, kDgReceivedBytes = 1 };

struct tBTAPP_DG_CB {
  tBTAPP_DG_APP_CB app[BTAPP_DG_NUM_APPS];
  UINT8 pause;             // generated-data mode; nothing sets it
  UINT16 paused_port;
};
// The records; app[i] is read and written in the BTU task, or under the stack lock.
extern tBTAPP_DG_CB btapp_dg_cb;

// The port calls and the receive-ready call-in the call-outs make; a test puts fakes in their place
// and spp_dg_port_reset() puts the stack's back.
struct tSPP_DG_PORT {
  int (*Read)(UINT16 port_handle, BT_HDR** pp_buf);
  int (*Write)(UINT16 port_handle, BT_HDR* p_buf);
  void (*ClearError)(UINT16 port_handle);
  void (*RxReady)(UINT16 port_handle);
};
extern tSPP_DG_PORT spp_dg_port;
void spp_dg_port_reset();

typedef void(tSPP_DATA_CBACK)(const UINT8* p_data, UINT16 len);

// Puts this file's call-outs into bta_dg_co and clears the records and the write path.
void btapp_dg_install_call_outs();
void bta_dg_co_set_data_cback(tSPP_DATA_CBACK* p_cback);
// Sends `len` bytes to the phone on the bridge's port: staged in chunks of at most 310 bytes (and
// no more than the connection takes in one frame), each pulled by the stack before the next is
// staged. Gives up when a chunk is not pulled within 100 ms (what 100 polls of 1 ms take; the pull
// ends the wait at once); the rest is then dropped. Any thread but the BTU task.
void bta_zel_dg_ci_rx_ready(const UINT8* send_buf, UINT16 len);
void spp_set_recv_protect(UINT8 value);
// The bridge's port handle (0: none open).
UINT16 spp_bridge_port_handle();

// The sample data-gateway menus: open to `bd_addr` as application 3 with its record's service id
// and the configured client security and peer name; close an application's connection.
void btapp_dg_open_connect(const BD_ADDR bd_addr);
void btapp_dg_close_connect(UINT8 app_id);

// The trace lines of this file, also handed to an observer a test may set.
void SppStackSetLogObserver(void (*observer)(const char* line));
