// The product's call-outs of the data gateway: the serial-port bridge's defaults. Both data paths
// pull; until a bridge registers to take the data, what arrives from the peer is read and dropped.
#include "bta/dg/bta_dg_co.h"

#include "bta/sys/bta_sys.h"
#include "stack/rfcomm/port_api.h"

// Supplies the function table through which the gateway hands connection events and data to the
// application. The table is filled during static initialization and can be refilled by
// bta_dg_co_reset. co_init answers with the data path configuration, and the remaining entries get
// the same port handle and app_id to tell connections apart. No state is kept between calls.
tBTA_DG_CO bta_dg_co;

namespace {

constexpr UINT8 kDataPathPullBoth = BTA_DG_RX_PULL | BTA_DG_TX_PULL;

UINT8 co_init(UINT16 port_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dg_co_init: port %d app_id %d", port_handle, app_id);
  return kDataPathPullBoth;
}

void co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_dg_co_open: port %d app_id %d service %d mtu %d", port_handle, app_id, service, mtu);
}

void co_close(UINT16 port_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dg_co_close: port %d app_id %d", port_handle, app_id);
}

// Drains the port in one call: reading goes on until PORT_Read fails or yields no buffer. Each
// buffer read belongs to this function and is freed here, or it would leak from the GKI pool.
void co_tx_path(UINT16 port_handle, UINT8 app_id) {
  for (;;) {
    BT_HDR* p_buf = nullptr;
    if (PORT_Read(port_handle, &p_buf) != PORT_SUCCESS || p_buf == nullptr) break;
    APPL_TRACE_DEBUG("bta_dg_co_tx_path: port %d app_id %d: %d bytes", port_handle, app_id, p_buf->len);
    GKI_freebuf(p_buf);
  }
}

// Nothing is staged until a bridge stages it.
void co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_dg_co_rx_path: port %d app_id %d mtu %d: nothing staged", port_handle, app_id, mtu);
}

void co_tx_write(UINT16 port_handle, UINT8 app_id, UINT8*, UINT16 len) {
  APPL_TRACE_DEBUG("bta_dg_co_tx_write: port %d app_id %d len %d", port_handle, app_id, len);
}

// Ownership comes with the call, so even a dropped buffer has to be freed.
void co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf) {
  APPL_TRACE_DEBUG("bta_dg_co_tx_writebuf: port %d app_id %d", port_handle, app_id);
  GKI_freebuf(p_buf);
}

void co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable) {
  APPL_TRACE_DEBUG("bta_dg_co_rx_flow: port %d app_id %d enable %d", port_handle, app_id, enable);
}

void co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values) {
  APPL_TRACE_DEBUG("bta_dg_co_control: port %d app_id %d signals 0x%x values 0x%x", port_handle, app_id, signals,
                   values);
}

// Fills the table before main; a static constructor in another source file may run earlier and
// find null entries.
struct CoInit {
  CoInit() { bta_dg_co_reset(); }
} co_init_once;

}  // namespace

// The initializer is positional, so its order must match the members of tBTA_DG_CO.
void bta_dg_co_reset(void) {
  bta_dg_co = {co_init, co_open, co_close, co_tx_path, co_rx_path, co_tx_write, co_tx_writebuf, co_rx_flow,
               co_control};
}
