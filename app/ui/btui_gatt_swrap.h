// The script's GATT commands: 0x0700-0x071B drive the script GATT client, 0x0800-0x0808 the
// script GATT server (app/gatt/btapp_gatt_script.h). Each command unpacks its fields from fixed
// offsets of the message and makes one call; the results come back as script reports through the
// script client's and server's own report table.
//
// Every field a command reads must lie within the message's length word and its buffer: a shorter
// message is dropped with a trace and nothing is called. A value length above 512 or past the
// message is refused likewise. The listen commands carry a reference to a remote address in the
// script's own address space: a null one listens to every peer, any other is refused.
//
// Threads: BTUI_APP (the script dispatcher).
#pragma once

#include "app/gatt/btapp_gatt_script.h"
#include "base/bt_types.h"

constexpr UINT16 BTUI_GATT_SWRAP_MAX_VALUE = 512;

// What the commands call; the defaults are the script client's and server's operations and the
// stack's. Tests put recorders here.
struct tBTUI_GATT_SWRAP_CALLS {
  void (*gattc_register)(const tBT_UUID* p_app_uuid);
  void (*gattc_deregister)(UINT8 client_if);
  void (*gattc_open)(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr);
  void (*gattc_cancel_open)(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct);
  void (*gattc_read)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 auth_req);
  void (*gattc_search_service)(UINT8 client_if, const BD_ADDR bd_addr, UINT16 uuid, BOOLEAN bredr);
  void (*gattc_get_first_char)(const tBTAPP_GATTC_CHAR_ARGS& a);
  void (*gattc_get_next_char)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 next_uuid);
  void (*gattc_get_first_char_descr)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid);
  void (*gattc_get_next_char_descr)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_descr_uuid, UINT16 descr_uuid);
  void (*gattc_close)(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr);
  void (*gattc_configure_mtu)(UINT8 client_if, const BD_ADDR bd_addr, UINT16 mtu);
  void (*hh_read_rpt_clt_cfg)(const BD_ADDR bd_addr, UINT8 rpt_id);
  void (*gattc_write)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT8 write_type, UINT16 len, const UINT8* p_value,
                      UINT8 auth_req);
  void (*gattc_write_descr)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 write_type, UINT16 len,
                            const UINT8* p_value, UINT8 auth_req);
  void (*gattc_get_first_incl_service)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 incl_uuid);
  void (*gattc_get_next_incl_service)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_incl_uuid, UINT8 start_incl_inst,
                                      UINT16 incl_uuid);
  void (*gattc_confirm)(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr);
  void (*gattc_register_4_notif)(const tBTAPP_GATTC_CHAR_ARGS& a);
  void (*gattc_deregister_4_notif)(const tBTAPP_GATTC_CHAR_ARGS& a);
  void (*gattc_prepare_write)(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 offset, UINT16 len, const UINT8* p_value,
                              UINT8 auth_req);
  void (*gattc_execute_write)(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_execute, BOOLEAN bredr);
  void (*gattc_cache_remove)(const BD_ADDR bd_addr);
  void (*gattc_refresh)(const BD_ADDR bd_addr);
  void (*gattc_listen)(UINT8 client_if, BOOLEAN start, const BD_ADDR bd_addr);
  void (*gattc_disable)();

  void (*gatts_register)(const tBT_UUID* p_app_uuid);
  void (*gatts_deregister)(tGATT_IF server_if);
  void (*gatts_open)(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr);
  void (*gatts_cancel_open)(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct);
  void (*gatts_close)(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr);
  void (*gatts_listen)(tGATT_IF server_if, BOOLEAN start, const BD_ADDR bd_addr);
  void (*gatts_disable)();
  void (*gatts_send_indication)(tGATT_IF server_if, const BD_ADDR bd_addr, UINT16 attr_handle, UINT16 len,
                                const UINT8* p_value, BOOLEAN bredr);
  void (*gatts_set_notif_loop)(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr, UINT32 count);
};
extern tBTUI_GATT_SWRAP_CALLS btui_gatt_swrap_calls;
void btui_gatt_swrap_reset_calls();

void btui_app_swrap_gattc_evt_hdlr(BT_HDR* p_msg);
void btui_app_swrap_gatts_evt_hdlr(BT_HDR* p_msg);

// Points the script client's and server's reports at the script-report builders.
void btui_gatt_swrap_install_reports();
