// What the data gateway calls out to the application, by RFCOMM port handle. The product's entries
// are the serial-port bridge's defaults: both data paths pull (0x22), the transmit pull reads and
// drops what came in, the rest only traces. A test puts recording fakes in their place and
// bta_dg_co_reset() puts the product's back.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// The data path configuration byte of bta_dg_co_init: the low nibble is the receive side (from the
// application to the peer), the high nibble the transmit side (from the peer to the application).
constexpr UINT8 BTA_DG_RX_PUSH_BUF = 0x01;  // the application hands buffers to bta_dg_ci_rx_writebuf
constexpr UINT8 BTA_DG_RX_PULL = 0x02;      // bta_dg_co_rx_path writes to the port itself
constexpr UINT8 BTA_DG_TX_PUSH = 0x00;      // every received block goes to bta_dg_co_tx_write
constexpr UINT8 BTA_DG_TX_PUSH_BUF = 0x10;  // each received buffer goes to bta_dg_co_tx_writebuf
constexpr UINT8 BTA_DG_TX_PULL = 0x20;      // bta_dg_co_tx_path reads the port itself
constexpr UINT8 BTA_DG_RX_MASK = 0x0F;
constexpr UINT8 BTA_DG_TX_MASK = 0xF0;

struct tBTA_DG_CO {
  UINT8 (*bta_dg_co_init)(UINT16 port_handle, UINT8 app_id);
  void (*bta_dg_co_open)(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu);
  void (*bta_dg_co_close)(UINT16 port_handle, UINT8 app_id);
  void (*bta_dg_co_tx_path)(UINT16 port_handle, UINT8 app_id);
  void (*bta_dg_co_rx_path)(UINT16 port_handle, UINT8 app_id, UINT16 mtu);
  void (*bta_dg_co_tx_write)(UINT16 port_handle, UINT8 app_id, UINT8* p_data, UINT16 len);
  // Owns the buffer.
  void (*bta_dg_co_tx_writebuf)(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf);
  void (*bta_dg_co_rx_flow)(UINT16 port_handle, UINT8 app_id, BOOLEAN enable);
  void (*bta_dg_co_control)(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);
};
extern tBTA_DG_CO bta_dg_co;
void bta_dg_co_reset(void);
