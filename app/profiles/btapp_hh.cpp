/*
 * Keeps a fixed table that ties a Bluetooth address to the handle the HID host uses for the
 * device. The opened call-out adds or refreshes an entry, and the closed call-out leaves it in
 * place. Removal finds the entry by address, hands its handle to the HID host and frees the slot.
 * The call-outs must be installed before devices open, or those devices are not entered.
 */
#include "app/profiles/btapp_hh.h"

#include <cstring>

#include "app/devdb/btui_devdb.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/sys/bta_sys.h"

tBTAPP_HH_DEV btapp_hh_dev[BTAPP_HH_MAX_DEV];

UINT8 btapp_hh_find_dev_index(const BD_ADDR bd_addr) {
  for (int i = 0; i < BTAPP_HH_MAX_DEV; ++i)
    if (btapp_hh_dev[i].in_use && bdaddr_cmp(btapp_hh_dev[i].bd_addr, bd_addr) == 0) return static_cast<UINT8>(i);
  return BTAPP_HH_MAX_DEV;
}

tBTAPP_HH_DEV* btapp_hh_find_dev_by_handle(UINT8 dev_handle) {
  for (tBTAPP_HH_DEV& d : btapp_hh_dev)
    if (d.in_use && d.dev_handle == dev_handle) return &d;
  return nullptr;
}

void btapp_hh_add_dev_info(const BD_ADDR bd_addr, UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask,
                           UINT8 app_id) {
  tBTAPP_HH_DEV* p = btapp_hh_find_dev_by_handle(dev_handle);
  // A free slot is sought only when the handle is unknown, so a device that opens again overwrites
  // its own entry and takes no second one.
  for (int i = 0; p == nullptr && i < BTAPP_HH_MAX_DEV; ++i)
    if (!btapp_hh_dev[i].in_use) p = &btapp_hh_dev[i];
  if (p == nullptr) {
    APPL_TRACE_ERROR("can not locate a connected_hid device cb");
    return;
  }
  bdaddr_copy(p->bd_addr, bd_addr);
  p->in_use = TRUE;
  p->dev_handle = dev_handle;
  p->sub_class = sub_class;
  p->attr_mask = attr_mask;
  p->app_id = app_id;
}

UINT8 btapp_hh_remove_device(const BD_ADDR bd_addr) {
  if (tBTUI_REM_DEVICE* rec = btui_find_device_rec(bd_addr)) {
    rec->is_hid_host = FALSE;
    btui_store_device(rec);
  }
  const UINT8 index = btapp_hh_find_dev_index(bd_addr);
  if (index < BTAPP_HH_MAX_DEV) {
    // The entry goes with the device: the HID host forgets the handle.
    BTA_HhRemoveDev(btapp_hh_dev[index].dev_handle);
    // Must follow the call above, which reads the handle from this entry. Zeroing in_use frees the
    // slot.
    std::memset(&btapp_hh_dev[index], 0, sizeof(btapp_hh_dev[index]));
  }
  return index;
}

void btapp_hh_reset() { std::memset(btapp_hh_dev, 0, sizeof(btapp_hh_dev)); }

namespace {

void co_dev_opened(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id, const BD_ADDR peer_addr) {
  btapp_hh_add_dev_info(peer_addr, dev_handle, sub_class, attr_mask, app_id);
}

// The device stays in the table after its link closes: the HID host keeps its handle until removal.
void co_dev_closed(UINT8, UINT8) {}

}  // namespace

void btapp_hh_co_install() {
  bta_hh_co.bta_hh_co_dev_opened = co_dev_opened;
  bta_hh_co.bta_hh_co_dev_closed = co_dev_closed;
}
