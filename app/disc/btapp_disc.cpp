/*
 * Runs device searches and single-device discoveries and gathers their answers in the inquiry
 * database. A search call prepares parameters and clears the database under g_mu, then releases
 * the lock before calling the stack through btapp_disc_calls; answers come back through
 * btui_search_cb(). Each handler merges its result with the saved device, if there is one, and
 * posts a message to the UI task, which reads the details from the shared tables. Two events let
 * callers wait for a search or a cancel to finish; they exist only between btapp_disc_init() and
 * btapp_disc_reset().
 */
#include "app/disc/btapp_disc.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/btui_app.h"
#include "bta/sys/bta_sys.h"
#include "host/ble_task_event.h"
#include "os/clock.h"
#include "os/sync.h"
#include "stack/btu/btu.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"

UINT8 isScanning = 0;
// Works with isScanning as a small state: btapp_dm_search_ext() starts a search only at isScanning
// 0 and isGetAllDevice 1. Starting makes them 1 and 0, and completion clears isScanning alone, so
// the next call merely sets this flag again and the one after it searches.
UINT8 isGetAllDevice = 1;
tBTAPP_DM_PHONE_REC btapp_dm_phone_list[BTAPP_DM_MAX_PHONES];
UINT8 btapp_dm_phone_count = 0;
// Atomic because btapp_dm_disc_cback() clears it without taking g_mu.
std::atomic<BOOLEAN> btapp_dm_di_running{FALSE};
// Signalled when a search ends or is cancelled, which releases btapp_dm_search_wait().
std::shared_ptr<host::AutoResetEvent> INQ_CMPL_EVENT;
std::shared_ptr<host::AutoResetEvent> SEARCH_CANCEL_CMPL_EVENT;

// The position of an entry is its bit number in ble_services, which is saved with each device.
// Reordering or inserting entries would change the meaning of stored masks, and a 32-bit mask
// leaves room for 32 entries. LE HID at index 12 is 0x1000.
const tBTUI_LE_SERVICE btui_le_service_table[BTUI_LE_SERVICE_COUNT] = {
    {0x1800, "GAP service"},   {0x1801, "GATT service"},   {0x1802, "Immediate Allert"},
    {0x1803, "Link Loss"},     {0x1804, "TX Power"},       {0x1805, "Current Time"},
    {0x1806, "Ref Time"},      {0x1807, "DST Change"},     {0x180B, "NwA"},
    {0x180E, "Phone Alert"},   {0x1808, "Glucose Meter"},  {0x180A, "Device Info"},
    {0x1812, "LE HID"},        {0x180F, "Battery"},        {0x1813, "Scan Parameter"},
    {0x1814, "RSC"},           {0x1816, "CSC"},            {0x1818, "Cycling Power"},
    {0x00D0, "ANCS"},          {0xCB00, "VRBS"},           {0x0000, "RUXS"},
    {0x386F, "VRBS FOTA"},
};

namespace {

constexpr UINT16 kUuid16Len = 2;
constexpr UINT16 kUuid128Len = 16;
constexpr int kSearchDuration = 12;
constexpr int kLimitedSearchDuration = 4;
constexpr int kExtDuration = 15;
constexpr int kWaitMaxResponses = 32;
constexpr UINT32 kSearchState = 262;
constexpr UINT8 kFilterNone = 0;
constexpr UINT8 kFilterCod = 1;
constexpr UINT8 kFilterAddr = 2;
// The part of the address text a nameless device is called by: the type letter in brackets and
// the first five address bytes, when LE is supported.
constexpr int kAddrNameLen = BTUI_DEV_NAME_LENGTH;

// The database, the phone list and the search flags: the BTU task's callback and the services'
// search calls both change them.
os::Mutex g_mu;
UINT32 g_inq_res_count = 0;

void default_post_mmi(UINT16 event, UINT16 layer_specific, const UINT8* p_data, UINT16 len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btui discovery: no buffer for MMI event 0x%04x", event);
    return;
  }
  // Clearing the whole buffer means that a receiver looking beyond len finds zeros, as with events
  // posted without a payload.
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  p_msg->event = event;
  p_msg->layer_specific = layer_specific;
  // A payload too long for the fixed-size message is cut, and len reports what was actually
  // copied.
  if (len > BTUI_MMI_MSG_SIZE - BT_HDR_SIZE) len = BTUI_MMI_MSG_SIZE - BT_HDR_SIZE;
  p_msg->len = len;
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p_msg + 1), p_data, len);
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

void default_post_mmi_count(UINT16 event, UINT16 layer_specific, UINT16 count) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btui discovery: no buffer for MMI event 0x%04x", event);
    return;
  }
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  p_msg->event = event;
  p_msg->layer_specific = layer_specific;
  // The count travels in the header's offset field and len stays 0, so the receiver must not treat
  // offset as a position for this event.
  p_msg->offset = count;
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// Body layout: classic mask in bytes 0 to 3, LE mask in 4 to 7 and, only when p_result is given,
// the result in byte 8. The receiver can tell the two forms apart by length, 8 or 9.
void post_services(UINT16 event, UINT32 services, UINT32 ble_services, const UINT8* p_result) {
  UINT8 body[9];
  std::memcpy(body, &services, 4);
  std::memcpy(body + 4, &ble_services, 4);
  UINT16 len = 8;
  if (p_result != nullptr) body[len++] = *p_result;
  btapp_disc_calls.post_mmi(event, 0, body, len);
}

// The first byte is the most significant: 5A 02 0C gives 0x5A020C.
UINT32 cod_value(const DEV_CLASS cod) {
  return (static_cast<UINT32>(cod[0]) << 16) | (static_cast<UINT32>(cod[1]) << 8) | cod[2];
}

// Copies at most BTUI_DEV_NAME_LENGTH characters of a name field of `len` bytes, always ending it.
void copy_short_name(char* dst, const UINT8* p_name, UINT8 len) {
  if (len > BTUI_DEV_NAME_LENGTH) len = BTUI_DEV_NAME_LENGTH;
  std::memcpy(dst, p_name, len);
  dst[len] = '\0';
}

void copy_bd_name(char* dst, const BD_NAME name) {
  // The bounded length lets a name without a zero in its first 17 bytes through; a 25-character
  // name is cut to 17.
  const size_t n = strnlen(reinterpret_cast<const char*>(name), BTUI_DEV_NAME_LENGTH);
  std::memcpy(dst, name, n);
  dst[n] = '\0';
}

void clear_inq_db() {
  // The records are cleared as well as the count, because btui_find_inq_rec() looks through all
  // slots and would otherwise return devices of the previous search.
  std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
}

// No filter is kept as mask 0, which on_disc_res() and btui_get_new_devices() both take as
// accepting every device.
void keep_filter(const tBTA_SERVICE_MASK_EXT* p_services) {
  btui_cb.search_services = p_services != nullptr ? p_services->srvc_mask : 0;
  btui_cb.search_num_uuid = p_services != nullptr ? p_services->num_uuid : 0;
}

void default_params(tBTM_INQ_PARMS* p, UINT8 mode) {
  std::memset(p, 0, sizeof(*p));
  p->mode = mode;
  p->duration = kSearchDuration;
  p->max_resps = static_cast<UINT8>(btui_cfg.num_inq_devices);
  p->report_dup = TRUE;
  p->filter_cond_type = btui_cfg.dm_inq_filter_type;
  std::memcpy(p->filter_cond, &btui_cfg.dm_inq_filter_cond, sizeof(p->filter_cond));
}

// Ends the search from the BTU task: nothing here may wait for the cancel to complete, since its
// completion comes from this very task once the callback has returned.
void end_search_from_callback() {
  btapp_disc_calls.search_cancel();
  APPL_TRACE_DEBUG("[SCANFLAG] set isScanning FLASE");
  isScanning = 0;
  // Wakes btapp_dm_search_wait(), if a caller is blocked there.
  if (INQ_CMPL_EVENT) INQ_CMPL_EVENT->Set();
}

// Callers must have released g_mu, since the result handlers need it, and must not be on the BTU
// task, which delivers the completion waited for here.
void cancel_and_wait() {
  // Reset before the request: a signal left from an earlier cancel would end the wait at once, and
  // a reset after the request could wipe out a quick completion.
  if (SEARCH_CANCEL_CMPL_EVENT) SEARCH_CANCEL_CMPL_EVENT->Reset();
  btapp_disc_calls.search_cancel();
  // The outcome of the bounded wait is not examined, so a waiting searcher is released below even
  // when no completion arrived.
  if (SEARCH_CANCEL_CMPL_EVENT) SEARCH_CANCEL_CMPL_EVENT->Wait(BTUI_SEARCH_CANCEL_WAIT_MS);
  APPL_TRACE_DEBUG("[SCANFLAG] Search cancel complete.");
  if (INQ_CMPL_EVENT) INQ_CMPL_EVENT->Set();
}

// The record of `bd_addr` in any slot of the inquiry database, or a free one taken for it.
tBTUI_REM_DEVICE* inq_rec_for(const BD_ADDR bd_addr) {
  if (tBTUI_REM_DEVICE* p = btui_find_inq_rec(bd_addr)) return p;
  if (btui_inq_db.count >= BTUI_NUM_REM_DEVICE) return nullptr;
  tBTUI_REM_DEVICE* p = &btui_inq_db.device[btui_inq_db.count++];
  // The new record has neither address nor in_use set. The caller must fill in both, or later
  // lookups will not find it.
  std::memset(p, 0, sizeof(*p));
  return p;
}

void add_phone(const tBTA_DM_INQ_RES& r) {
  if (btapp_dm_phone_count >= BTAPP_DM_MAX_PHONES) return;
  // The first accepted answer of a phone stands; later ones do not update its RSSI.
  for (int i = 0; i < btapp_dm_phone_count; ++i) {
    if (bdaddr_cmp(btapp_dm_phone_list[i].bd_addr, r.bd_addr) == 0) return;
  }
  // The entry after the last is used as scratch space. It becomes part of the list only when the
  // count is raised below, so a rejected candidate is simply overwritten by the next one.
  tBTAPP_DM_PHONE_REC& e = btapp_dm_phone_list[btapp_dm_phone_count];
  std::memset(e.name, 0, BTAPP_DM_PHONE_NAME_LEN + 1);
  e.name_len = btapp_dm_get_eir_name(e.name, r.p_eir, BTAPP_DM_PHONE_NAME_LEN + 1);
  const UINT32 cod = cod_value(r.dev_class);
  // A phone must give its complete name in the EIR data and have exactly one of the two device
  // classes. One that fails for want of a name may still be added by a later answer.
  if (e.name_len == 0 || (cod != BTAPP_DM_PHONE_COD_A && cod != BTAPP_DM_PHONE_COD_B)) return;
  std::memcpy(e.bd_addr, r.bd_addr, BD_ADDR_LEN);
  e.rssi = r.rssi;
  std::memcpy(e.dev_class, r.dev_class, DEV_CLASS_LEN);
  e.device_type = r.device_type;
  ++btapp_dm_phone_count;
  APPL_TRACE_DEBUG("[Zel] Number of scan devices: %d\n", btapp_dm_phone_count);
}

void on_inq_res(tBTA_DM_INQ_RES& r) {
  ++g_inq_res_count;
  APPL_TRACE_DEBUG("Rcv BTA_DM_INQ_RES_EVT %d:(%d)(%02x:%02x:%02x)", g_inq_res_count, cod_value(r.dev_class),
                   r.bd_addr[0], r.bd_addr[1], r.bd_addr[2]);
  // Comes before the inquiry database checks, so a phone is listed even when that database is full
  // or already holds the device.
  add_phone(r);

  char addr_text[24];
  btapp_dm_addr_text(r.bd_addr, r.device_type, addr_text);
  APPL_TRACE_EVENT("%s", addr_text);

  // For a known device this already updates the RSSI and re-sorts, and p is its place after the
  // move.
  tBTUI_REM_DEVICE* p = btapp_dm_chk_inq_db(&r);
  if (p != nullptr) {
    // A repeat over the same transport has nothing more to add, and no message is posted. An
    // answer with another device type goes on, so that its data is merged.
    if (btui_ble_supported && p->device_type == r.device_type) return;
  } else {
    if (btui_inq_db.count >= BTUI_NUM_REM_DEVICE) return;
    p = &btui_inq_db.device[btui_inq_db.count++];
    std::memset(p, 0, sizeof(*p));
    p->in_use = TRUE;
    std::memcpy(p->bd_addr, r.bd_addr, BD_ADDR_LEN);
  }
  p->rssi = r.rssi;
  p->device_type = r.device_type;
  APPL_TRACE_DEBUG("device_type in inq_db=0x%x ", p->device_type);

  bool name_data = false;
  UINT32 eir_services = 0;
  UINT8 len = 0;
  if (btui_ble_supported) p->ble_addr_type = r.ble_addr_type;
  if (btui_ble_supported && r.inq_result_type == BTM_INQ_RESULT_BLE) {
    APPL_TRACE_DEBUG("inq_result_type == BTM_INQ_RESULT_BLE");
    if (r.p_eir != nullptr) {
      const UINT8* p_name = BTM_CheckAdvData(r.p_eir, BTM_BLE_AD_TYPE_NAME_CMPL, &len);
      if (p_name == nullptr) p_name = BTM_CheckAdvData(r.p_eir, BTM_BLE_AD_TYPE_NAME_SHORT, &len);
      if (p_name != nullptr) {
        copy_short_name(p->name, p_name, len);
        // Records that a name field was present, even an empty one. That differs from no name at
        // all: the device has answered, so asking it again is pointless.
        name_data = true;
        APPL_TRACE_DEBUG("Remote name found");
      } else {
        APPL_TRACE_DEBUG("Remote name not found");
      }
    }
  } else {
    APPL_TRACE_DEBUG("inq_result_type == BTM_INQ_RESULT_BR");
    std::memcpy(p->dev_class, r.dev_class, DEV_CLASS_LEN);
    // The bonus raises the device in the sort: at -60 with an offset of 30 it ranks as -30, ahead
    // of a plain -40.
    if (r.is_limited) p->rssi_offset = BTUI_LIMITED_RSSI_BONUS;
    if (r.p_eir != nullptr) {
      const UINT8* p_name = BTA_CheckEirData(r.p_eir, BTM_EIR_COMPLETE_LOCAL_NAME_TYPE, &len);
      if (p_name == nullptr) p_name = BTA_CheckEirData(r.p_eir, BTM_EIR_SHORTENED_LOCAL_NAME_TYPE, &len);
      if (p_name != nullptr) {
        copy_short_name(p->name, p_name, len);
        name_data = true;
      }
      BTA_GetEirService(r.p_eir, &eir_services);
      APPL_TRACE_EVENT("EIR BTA services = %08X", eir_services);
    }
  }

  if (tBTUI_REM_DEVICE* saved = btui_find_device_rec(r.bd_addr)) {
    if (p->name[0] != '\0' || name_data) {
      APPL_TRACE_EVENT("1 EIR/LE remote name = <%s>", p->name);
      if (p->name[0] == '\0') copy_short_name(p->name, reinterpret_cast<const UINT8*>(addr_text), kAddrNameLen);
      // A name in the answer replaces the saved one, but only in memory; nothing in this handler
      // stores the device table.
      std::memcpy(saved->name, p->name, sizeof(saved->name));
      // r is the stack's own result, so setting this field passes the answer back: the remote name
      // need not be requested.
      if (std::strcmp(p->name, addr_text) != 0) r.remt_name_not_required = TRUE;
    } else if (saved->name[0] != '\0') {
      APPL_TRACE_EVENT("stored remote name = %s", saved->name);
      std::memcpy(p->name, saved->name, sizeof(p->name));
      r.remt_name_not_required = TRUE;
    }
    APPL_TRACE_EVENT("//update this information device_type: %d, %d, addr_type: %d, %d", saved->device_type,
                     p->device_type, saved->ble_addr_type, p->ble_addr_type);
    // The types combine as bits: a device saved as BR/EDR (1) and now seen over LE (2) becomes
    // dual-mode (3).
    saved->device_type = static_cast<UINT8>(saved->device_type | p->device_type);
    saved->ble_addr_type = p->ble_addr_type;
    const INT8 rssi_offset = p->rssi_offset;
    // The inquiry record takes over everything saved, such as keys, services and the user's short
    // name. The values that belong to this search are put back afterwards, which is why
    // rssi_offset is set aside first.
    std::memcpy(p, saved, sizeof(*p));
    // The saved record's bonus is not this search's; the database order depends on it.
    p->rssi_offset = rssi_offset;
    p->rssi = r.rssi;
    std::memcpy(p->dev_class, r.dev_class, DEV_CLASS_LEN);
  } else if (p->name[0] != '\0') {
    APPL_TRACE_EVENT("2 EIR/LE remote name = %s", p->name);
    if (std::strcmp(p->name, addr_text) != 0) r.remt_name_not_required = TRUE;
  } else {
    // A nameless device is shown by its address. With LE support the text is cut to 17 characters:
    // three for the bracketed letter and 14 for five address bytes.
    copy_short_name(p->name, reinterpret_cast<const UINT8*>(addr_text), kAddrNameLen);
    if (name_data) r.remt_name_not_required = TRUE;
  }

  // Added after the saved record was copied in; set earlier, the EIR services would have been
  // overwritten by that copy.
  p->services |= eir_services;
  // Needed although btapp_dm_chk_inq_db() may have sorted already, since a new record sits at the
  // end and the offset may have changed since. The record can move here, so p must not be used
  // afterwards.
  btapp_dm_sort_inq_db(static_cast<int>(p - btui_inq_db.device));
  // The message carries no data; the list itself is read with btui_get_new_devices().
  btapp_disc_calls.post_mmi(BTUI_MMI_INQ_RES, 0, nullptr, 0);
}

void on_disc_res(const tBTA_DM_DISC_RES& r) {
  APPL_TRACE_DEBUG("Rcv BTA_DM_DISC_RES_EVT");
  // The filter decides only whether the databases are updated. The message at the end is posted
  // either way.
  if (btui_cb.search_services == 0 || (btui_cb.search_services & r.services) != 0) {
    if (tBTUI_REM_DEVICE* p = inq_rec_for(r.bd_addr)) {
      p->in_use = TRUE;
      p->services |= r.services;
      std::memcpy(p->bd_addr, r.bd_addr, BD_ADDR_LEN);
      if (r.bd_name[0] != 0) copy_bd_name(p->name, r.bd_name);
      if (tBTUI_REM_DEVICE* saved = btui_find_device_rec(r.bd_addr)) {
        // The inquiry mask replaces the saved one here, whereas on_device_disc_res() adds to it.
        saved->services = p->services;
        std::memcpy(saved->name, p->name, sizeof(saved->name));
        std::memcpy(p, saved, sizeof(*p));
        btui_store_device(saved);
      }
    }
  }
  post_services(BTUI_MMI_SEARCH_DISCV_RES, r.services, 0, nullptr);
}

void on_disc_ble_res(const tBTA_DM_DISC_BLE_RES& r) {
  APPL_TRACE_EVENT("Rcv BTA_DM_DISC_BLE_RES_EVT");
  const UINT32 bit = btapp_dm_ble_service_bit(r.service);
  APPL_TRACE_DEBUG("receive BTA_DM_DISC_BLE_RES_EVT: ble_service_mask = %08x", bit);
  tBTUI_REM_DEVICE* p = inq_rec_for(r.bd_addr);
  if (p != nullptr) {
    p->in_use = TRUE;
    p->ble_services |= bit;
    std::memcpy(p->bd_addr, r.bd_addr, BD_ADDR_LEN);
    if (r.bd_name[0] != 0) copy_bd_name(p->name, r.bd_name);
  }
  tBTUI_REM_DEVICE* saved = btui_find_device_rec(r.bd_addr);
  if (saved != nullptr) {
    // With the inquiry database full there is no accumulated mask, and this answer's bit alone is
    // added.
    saved->ble_services |= p != nullptr ? p->ble_services : bit;
    if (p != nullptr) {
      std::memcpy(saved->name, p->name, sizeof(saved->name));
      std::memcpy(p, saved, sizeof(*p));
    }
    btui_store_device(saved);
  }
  // Reports the fullest mask at hand: the saved device's, else the inquiry record's, else just
  // this service.
  const UINT32 le = saved != nullptr ? saved->ble_services : p != nullptr ? p->ble_services : bit;
  post_services(BTUI_MMI_SEARCH_DISCV_RES, 0, le, nullptr);
}

// A device's services found by the UI's discovery of it.
void on_device_disc_res(const tBTA_DM_DISC_RES& r) {
  tBTUI_REM_DEVICE* p = inq_rec_for(r.bd_addr);
  if (p != nullptr) {
    p->in_use = TRUE;
    std::memcpy(p->bd_addr, r.bd_addr, BD_ADDR_LEN);
    if (r.bd_name[0] != 0) copy_bd_name(p->name, r.bd_name);
  }
  tBTUI_REM_DEVICE* saved = btui_find_device_rec(r.bd_addr);
  // An answer with no bit other than bit 0 leaves the saved record untouched and avoids a store.
  if (saved != nullptr && (r.services & ~1u) != 0) {
    saved->services |= r.services;
    btui_store_device(saved);
  }
  const UINT32 le = saved != nullptr ? saved->ble_services : p != nullptr ? p->ble_services : 0;
  post_services(BTUI_MMI_DISCV_RES, r.services, le, &r.result);
}

void on_device_disc_ble_res(const tBTA_DM_DISC_BLE_RES& r) {
  const UINT32 bit = btapp_dm_ble_service_bit(r.service);
  APPL_TRACE_DEBUG("receive BTA_DM_DISC_BLE_RES_EVT: ble_service_mask = %08x uuid len= %d uuid = 0x%04x", bit,
                   r.service.len, r.service.uu.uuid16);
  tBTUI_REM_DEVICE* p = inq_rec_for(r.bd_addr);
  if (p != nullptr) {
    p->in_use = TRUE;
    p->ble_services |= bit;
    std::memcpy(p->bd_addr, r.bd_addr, BD_ADDR_LEN);
    if (r.bd_name[0] != 0) copy_bd_name(p->name, r.bd_name);
  }
  UINT32 le = p != nullptr ? p->ble_services : bit;
  if (tBTUI_REM_DEVICE* saved = btui_find_device_rec(r.bd_addr)) {
    saved->ble_services |= le;
    // Unlike on_disc_ble_res(), the saved name changes only when the answer itself brings one.
    if (r.bd_name[0] != 0) copy_bd_name(saved->name, r.bd_name);
    btui_store_device(saved);
    le = saved->ble_services;
  }
  // An LE answer has no result of its own here, so 0 is sent to give the message the same
  // nine-byte form as a classic one.
  const UINT8 ok = 0;
  post_services(BTUI_MMI_DISCV_RES, 0, le, &ok);
}

}  // namespace

tBTAPP_DISC_CALLS btapp_disc_calls;

// Binds the table to the real stack calls and mailbox posting. Everything in this file goes
// through the table, so replacing an entry redirects all its uses.
void btapp_disc_reset_calls() {
  btapp_disc_calls.search = BTA_DmSearch;
  btapp_disc_calls.search_ext = BTA_DmSearchExt;
  btapp_disc_calls.search_cancel = BTA_DmSearchCancel;
  btapp_disc_calls.post_mmi = default_post_mmi;
  btapp_disc_calls.post_mmi_count = default_post_mmi_count;
  btapp_disc_calls.discover = BTA_DmDiscover;
  btapp_disc_calls.discover_ext = BTA_DmDiscoverExt;
  btapp_disc_calls.discover_by_transport = BTA_DmDiscoverByTransport;
  btapp_disc_calls.read_remote_name = BTA_DmReadRemoteDeviceName;
}

namespace {
// Fills the table during static initialization. It must stay below the definition of
// btapp_disc_calls, because objects in one source file are constructed in order of definition.
struct CallsInit {
  CallsInit() { btapp_disc_reset_calls(); }
} g_calls_init;
}  // namespace

BOOLEAN btapp_dm_is_scanning() {
  std::lock_guard<os::Mutex> g(g_mu);
  return isScanning;
}

void btapp_disc_init() {
  // Resetting first closes the events of an earlier start before new ones take their place.
  btapp_disc_reset();
  INQ_CMPL_EVENT = host::AutoResetEvent::Create();
  SEARCH_CANCEL_CMPL_EVENT = host::AutoResetEvent::Create();
}

void btapp_disc_reset() {
  std::lock_guard<os::Mutex> g(g_mu);
  if (INQ_CMPL_EVENT) INQ_CMPL_EVENT->Close();
  if (SEARCH_CANCEL_CMPL_EVENT) SEARCH_CANCEL_CMPL_EVENT->Close();
  // This drops only the global reference. A caller inside btapp_dm_search_wait() holds its own, so
  // the event object outlives the reset for it.
  INQ_CMPL_EVENT.reset();
  SEARCH_CANCEL_CMPL_EVENT.reset();
  isScanning = 0;
  isGetAllDevice = 1;
  btapp_dm_phone_count = 0;
  std::memset(btapp_dm_phone_list, 0, sizeof(btapp_dm_phone_list));
  g_inq_res_count = 0;
  btapp_dm_di_running = FALSE;
}

// ----- Searches ------------------------------------------------------------------------------------

void btui_search_prepare(UINT8 mode, tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond,
                         tBTM_INQ_PARMS* p) {
  btui_cb.p_new_devices_cback = reinterpret_cast<void*>(p_menu_cback);
  // The state the search's end returns to.
  if (btui_cb.state != kSearchState) btui_cb.search_state = btui_cb.state;
  // A search begun during another keeps the earlier search_state; otherwise the UI would return to
  // the search state itself when the search ends.
  btui_cb.state = kSearchState;
  std::memset(p, 0, sizeof(*p));
  p->mode = mode;
  p->duration = mode == BTUI_INQ_MODE_LIMITED ? kLimitedSearchDuration : kSearchDuration;
  p->max_resps = static_cast<UINT8>(btui_cfg.num_inq_devices);
  p->report_dup = TRUE;
  // A configured filter takes precedence over the caller's class condition, which is used only
  // when none is configured. p_cod_cond must then point to as many bytes as filter_cond holds.
  if (btui_cfg.dm_inq_filter_type != kFilterNone || p_cod_cond == nullptr) {
    p->filter_cond_type = btui_cfg.dm_inq_filter_type;
    std::memcpy(p->filter_cond, &btui_cfg.dm_inq_filter_cond, sizeof(p->filter_cond));
    // An address filter can match one device only, so the first response is enough.
    if (p->filter_cond_type == kFilterAddr) p->max_resps = 1;
  } else {
    p->filter_cond_type = kFilterCod;
    std::memcpy(p->filter_cond, p_cod_cond, sizeof(p->filter_cond));
  }
}

namespace {

// A search for the services: the caller's parameters (or the dual-mode defaults) without filter
// or repeated reports, over an empty inquiry database and with the services' filter kept. Under
// g_mu.
void start_services_search(const tBTA_SERVICE_MASK_EXT* p_services, const tBTM_INQ_PARMS* p_params, UINT8 duration,
                           UINT8 max_resps, tBTM_INQ_PARMS* params) {
  if (p_params != nullptr) {
    *params = *p_params;
  } else {
    default_params(params, BTUI_INQ_MODE_DUAL_GENERAL);
  }
  clear_inq_db();
  keep_filter(p_services);
  // These fields override whatever the caller's parameters said, including a filter chosen by
  // btui_search_prepare().
  params->duration = duration;
  params->report_dup = FALSE;
  params->max_resps = max_resps;
  params->filter_cond_type = kFilterNone;
}

}  // namespace

void btapp_dm_search_ext(const tBTA_SERVICE_MASK_EXT* p_services, const tBTM_INQ_PARMS* p_params) {
  std::unique_lock<os::Mutex> g(g_mu);
  APPL_TRACE_DEBUG("btapp_dm_search_ext isScanning: %d, isGetAllDevice: %d", isScanning, isGetAllDevice);
  APPL_TRACE_DEBUG("[SCANFLAG] btapp_dm_search_ext isScanning %d, isGetAllDevice %d\n", isScanning, isGetAllDevice);
  // While a search runs neither branch applies, and the call changes nothing.
  if (isScanning == 0 && isGetAllDevice == 1) {
    // The services want every device once, however many answer and however often.
    tBTM_INQ_PARMS params;
    start_services_search(p_services, p_params, kExtDuration, 0, &params);
    APPL_TRACE_DEBUG("[SCANFLAG] set isScanning TRUE, isGetAllDevice FALSE\n");
    isScanning = 1;
    isGetAllDevice = 0;
    btapp_dm_phone_count = 0;
    g_inq_res_count = 0;
    // The flags are set first: the stack may answer before this call returns.
    g.unlock();
    btapp_disc_calls.search_ext(&params, p_services, btui_search_cb);
    return;
  }
  if (!INQ_CMPL_EVENT) {
    APPL_TRACE_DEBUG("NULL INQ_CMPL_EVENT");
    return;
  }
  // The previous search has completed by itself. This call only arms the state again; the next one
  // starts a search.
  if (isScanning == 0 && isGetAllDevice == 0) {
    APPL_TRACE_DEBUG("btapp_dm_search_ext GetAllDevice");
    APPL_TRACE_DEBUG("[SCANFLAG] set isGetAllDevice TRUE\n");
    isGetAllDevice = 1;
  }
}

BOOLEAN btapp_dm_search_wait(const tBTA_SERVICE_MASK_EXT* p_services, const tBTM_INQ_PARMS* p_params) {
  tBTM_INQ_PARMS params;
  {
    // The lock covers the preparation only. Held during the wait it would block btui_search_cb(),
    // and the search could not deliver its results.
    std::lock_guard<os::Mutex> g(g_mu);
    start_services_search(p_services, p_params, kSearchDuration, kWaitMaxResponses, &params);
  }
  // A copy of the pointer keeps the event alive if btapp_disc_reset() runs during the wait.
  std::shared_ptr<host::AutoResetEvent> done = INQ_CMPL_EVENT;
  // Reset before the request, so that an end reported before the wait starts is not lost.
  if (done) done->Reset();
  btapp_disc_calls.search_ext(&params, p_services, btui_search_cb);
  if (!done) {
    APPL_TRACE_DEBUG("NULL INQ_CMPL_EVENT");
    return FALSE;
  }
  // TRUE means that the event was signalled, which a cancel from another thread also does; a
  // timeout gives FALSE. It says nothing about whether devices were found.
  return done->Wait(BTUI_SEARCH_WAIT_MS) == host::WaitResult::kSignalled;
}

// The plain search keeps the caller's filter, duration and duplicate setting, unlike the two
// extended ones, and leaves the scan flags alone.
void btapp_dm_search(UINT32 services, const tBTM_INQ_PARMS* p_params) {
  tBTM_INQ_PARMS params;
  {
    std::lock_guard<os::Mutex> g(g_mu);
    if (p_params != nullptr) {
      params = *p_params;
    } else {
      default_params(&params, BTUI_INQ_MODE_GENERAL);
    }
    clear_inq_db();
    btui_cb.search_services = services;
  }
  btapp_disc_calls.search(&params, services, btui_search_cb);
}

void btui_search_devices_ext(UINT8 mode, const tBTA_SERVICE_MASK_EXT* p_services,
                             tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond) {
  tBTM_INQ_PARMS params;
  btui_search_prepare(mode, p_menu_cback, p_cod_cond, &params);
  btapp_dm_search_ext(p_services, &params);
}

BOOLEAN btui_search_devices_wait(UINT8 mode, const tBTA_SERVICE_MASK_EXT* p_services,
                                 tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond) {
  // Stops a search that may still be running. The pause after it is a fixed time, not a wait for
  // the cancel's completion event.
  btapp_disc_calls.search_cancel();
  os::GetClock().SleepMs(BTUI_SEARCH_SETTLE_MS);
  tBTM_INQ_PARMS params;
  btui_search_prepare(mode, p_menu_cback, p_cod_cond, &params);
  return btapp_dm_search_wait(p_services, &params);
}

void btui_search_devices(UINT8 mode, UINT32 services, tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond) {
  tBTM_INQ_PARMS params;
  btui_search_prepare(mode, p_menu_cback, p_cod_cond, &params);
  btapp_dm_search(services, &params);
}

// Leaves isGetAllDevice as it is. After a btapp_dm_search_ext() search it is 0, so the next such
// call only arms the state, whereas btapp_dm_cancel_search_ext() lets that call search at once.
void btapp_dm_cancel_search() {
  APPL_TRACE_DEBUG("btapp_dm_cancel_search");
  APPL_TRACE_DEBUG("[SCANFLAG] set isScanning FLASE");
  {
    std::lock_guard<os::Mutex> g(g_mu);
    isScanning = 0;
  }
  cancel_and_wait();
}

void btapp_dm_cancel_search_ext() {
  APPL_TRACE_DEBUG("btapp_dm_cancel_search_ext");
  APPL_TRACE_DEBUG("[SCANFLAG] set isScanning FLASE, isGetAllDevice TRUE");
  {
    std::lock_guard<os::Mutex> g(g_mu);
    isScanning = 0;
    isGetAllDevice = 1;
  }
  cancel_and_wait();
}

void btui_cancel_search_ext() { btapp_dm_cancel_search_ext(); }

// Sets the flags as btapp_dm_cancel_search_ext() does but returns without waiting for the cancel
// to complete.
void btapp_dm_end_search() {
  APPL_TRACE_DEBUG("btapp_dm_end_search");
  {
    std::lock_guard<os::Mutex> g(g_mu);
    isScanning = 0;
    isGetAllDevice = 1;
  }
  btapp_disc_calls.search_cancel();
  if (INQ_CMPL_EVENT) INQ_CMPL_EVENT->Set();
}

void btui_search_cb(UINT8 event, tBTA_DM_SEARCH* p_data) {
  APPL_TRACE_DEBUG("btui_search_cb event=%d", event);
  switch (event) {
    case BTA_DM_INQ_RES_EVT: {
      std::lock_guard<os::Mutex> g(g_mu);
      on_inq_res(p_data->inq_res);
      break;
    }
    case BTA_DM_INQ_CMPL_EVT:
      // The end of the inquiry ends the whole search: the rest is cancelled and a waiting caller
      // released before the UI gets its message.
      end_search_from_callback();
      APPL_TRACE_DEBUG("Rcv BTA_DM_INQ_CMPL_EVT");
      btapp_disc_calls.post_mmi(BTUI_MMI_INQ_CMP, 0, nullptr, 0);
      break;
    case BTA_DM_DISC_RES_EVT: {
      // Called before the lock is taken, so the stack's cancel function runs outside g_mu. The
      // braces then hold the lock for the handler alone.
      end_search_from_callback();
      std::lock_guard<os::Mutex> g(g_mu);
      on_disc_res(p_data->disc_res);
      break;
    }
    case BTA_DM_DISC_BLE_RES_EVT: {
      end_search_from_callback();
      std::lock_guard<os::Mutex> g(g_mu);
      on_disc_ble_res(p_data->disc_ble_res);
      break;
    }
    case BTA_DM_DISC_CMPL_EVT:
      end_search_from_callback();
      APPL_TRACE_DEBUG("[ScanStack] Rcv BTA_DM_DISC_CMPL_EVT");
      btapp_disc_calls.post_mmi(BTUI_MMI_DISCV_CMP, 0, nullptr, 0);
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      APPL_TRACE_DEBUG("[SCANFLAG] Rcv BTA_DM_SEARCH_CANCEL_CMPL_EVT");
      if (!SEARCH_CANCEL_CMPL_EVENT || !SEARCH_CANCEL_CMPL_EVENT->Set()) {
        APPL_TRACE_DEBUG("[SCANFLAG][ERR] Set SEARCH_CANCEL_CMPL_EVENT error: %d", 6);
      }
      break;
    default:
      break;
  }
}

// ----- One device's discovery and name --------------------------------------------------------------

void btapp_dm_discover_device(const BD_ADDR bd_addr, BOOLEAN skip_sdp, UINT8 transport) {
  // Bits 1 to 4 are removed from the configured services: 0xFF would become 0xE1.
  UINT32 services = btui_cfg.supported_services & ~0x1Eu;
  if (!btui_cfg.ftc_included) services &= ~BTUI_SERVICE_FTP;
  if (!btui_cfg.opc_included) services &= ~BTUI_SERVICE_OPP;
  const char dg = btui_cfg.dg_client_service_id[0];
  // Only the first character of the setting counts. A digit from 0 to 9 names the bit to add, so
  // '5' adds 0x20. Coming after the removal above, it can bring back one of bits 1 to 4.
  if (dg >= '0' && dg <= '9') services |= 1u << (dg - '0');
  services |= BTA_BLE_SERVICE_MASK;
  APPL_TRACE_DEBUG(" btapp_dm_discover_device  client_services x%x %c", services, skip_sdp ? 'N' : 'S');
  const BOOLEAN sdp_search = skip_sdp ? FALSE : TRUE;
  if (btui_ble_supported) {
    tBTA_SERVICE_MASK_EXT ext{};
    ext.srvc_mask = services;
    // Transport 0 means that the caller has no preference, and the call without a transport
    // argument is used.
    if (transport != 0) {
      btapp_disc_calls.discover_by_transport(bd_addr, &ext, btapp_dm_disc_cback, sdp_search, transport);
    } else {
      btapp_disc_calls.discover_ext(bd_addr, &ext, btapp_dm_disc_cback, sdp_search);
    }
  } else {
    btapp_disc_calls.discover(bd_addr, services, btapp_dm_disc_cback, sdp_search);
  }
}

void btapp_dm_read_remote_name(const BD_ADDR bd_addr, UINT8 transport) {
  btapp_disc_calls.read_remote_name(bd_addr, btapp_dm_rmt_name_cback, transport);
}

void btapp_dm_disc_cback(UINT8 event, tBTA_DM_SEARCH* p_data) {
  APPL_TRACE_DEBUG("discover callback %d", event);
  switch (event) {
    case BTA_DM_DISC_RES_EVT: {
      std::lock_guard<os::Mutex> g(g_mu);
      on_device_disc_res(p_data->disc_res);
      break;
    }
    case BTA_DM_DISC_BLE_RES_EVT: {
      std::lock_guard<os::Mutex> g(g_mu);
      on_device_disc_ble_res(p_data->disc_ble_res);
      break;
    }
    case BTA_DM_DI_DISC_CMPL_EVT:
      // Cleared before the message is posted, so the UI task already sees the discovery as
      // finished when it handles the message.
      btapp_dm_di_running = FALSE;
      btapp_disc_calls.post_mmi_count(BTUI_MMI_DISCV_CMP, BTUI_DISCV_CMP_DI, p_data->di_disc.num_record);
      break;
    default:
      break;
  }
}

void btapp_dm_rmt_name_cback(void* p_data) {
  const auto* p_name = static_cast<const tBTM_REMOTE_DEV_NAME*>(p_data);
  if (p_name == nullptr) {
    APPL_TRACE_DEBUG("Remote name status: %d, name refreshed: [%s]", 1, "");
    // Without a result the UI still gets an answer: status 1 and no name.
    btapp_disc_calls.post_mmi(BTUI_MMI_RMT_NAME, 1, nullptr, 0);
    return;
  }
  // The name field as the stack gave it, ended within the field.
  UINT8 name[BD_NAME_LEN + 1] = {};
  std::memcpy(name, p_name->remote_bd_name, BD_NAME_LEN);
  APPL_TRACE_DEBUG("Remote name status: %d, name refreshed: [%s]", p_name->status, reinterpret_cast<char*>(name));
  btapp_disc_calls.post_mmi(BTUI_MMI_RMT_NAME, p_name->status, name, sizeof(name));
}

// ----- The database --------------------------------------------------------------------------------

tBTUI_REM_DEVICE* btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES* p_res) {
  APPL_TRACE_DEBUG("btapp_dm_chk_inq_db:%d, rssi:%d", btui_inq_db.count, p_res->rssi);
  for (int i = 0; i < btui_inq_db.count; ++i) {
    tBTUI_REM_DEVICE& d = btui_inq_db.device[i];
    if (bdaddr_cmp(d.bd_addr, p_res->bd_addr) != 0) continue;
    d.rssi = p_res->rssi;
    btapp_dm_sort_inq_db(i);
    // Looked up again because the sort may have moved the record, leaving d on a different device.
    return btui_find_inq_rec(p_res->bd_addr);
  }
  return nullptr;
}

void btapp_dm_sort_inq_db(int index) {
  if (index <= 0 || index >= btui_inq_db.count) return;
  tBTUI_REM_DEVICE* db = btui_inq_db.device;
  APPL_TRACE_DEBUG("btapp_dm_sort_inq_db:%d, rssi:%d", index, db[index].rssi);
  // Without a reading there is nothing to rank by, so the record stays where it is.
  if (db[index].rssi == BTUI_RSSI_UNKNOWN) return;
  // Added as int, since the sum of two INT8 values may not fit in an INT8.
  const int key = db[index].rssi + db[index].rssi_offset;
  tBTUI_REM_DEVICE moving;
  std::memcpy(&moving, &db[index], sizeof(moving));
  int slot = index;
  while (slot > 0) {
    const tBTUI_REM_DEVICE& above = db[slot - 1];
    // Moves up past weaker records and those without a reading, and stops below an equal one, so
    // equals keep their order. With keys -40, unknown, -55 and a moving -50 at index 3, it passes
    // two records and lands in slot 1.
    if (above.rssi != BTUI_RSSI_UNKNOWN && above.rssi + above.rssi_offset >= key) break;
    APPL_TRACE_DEBUG("moving:%d to :%d", slot - 1, slot);
    std::memcpy(&db[slot], &db[slot - 1], sizeof(db[slot]));
    --slot;
  }
  std::memcpy(&db[slot], &moving, sizeof(moving));
}

UINT8 btapp_dm_get_eir_name(char* p_buf, const UINT8* p_eir, UINT8 size) {
  if (p_buf == nullptr || size == 0) {
    APPL_TRACE_DEBUG("\tNo room to store name");
    return 0;
  }
  p_buf[0] = '\0';
  if (p_eir == nullptr) {
    APPL_TRACE_DEBUG("\tNo EIR data => Null name");
    return 0;
  }
  UINT8 len = 0;
  const UINT8* p_name = BTA_CheckEirData(p_eir, BTM_EIR_COMPLETE_LOCAL_NAME_TYPE, &len);
  if (p_name == nullptr) {
    APPL_TRACE_DEBUG("\tNo name found in EIR");
    return 0;
  }
  // size includes the terminator: with room for 33 bytes, a 40-byte name is cut to 32 and the
  // returned length is 32.
  if (len > size - 1) len = static_cast<UINT8>(size - 1);
  std::memcpy(p_buf, p_name, len);
  p_buf[len] = '\0';
  return len;
}

// Hands out pointers to the live list and count, not copies. The next search started by
// btapp_dm_search_ext() sets the count back to 0.
void btapp_dm_get_phone_list(tBTAPP_DM_PHONE_REC** pp_list, UINT8** pp_count) {
  *pp_list = btapp_dm_phone_list;
  *pp_count = &btapp_dm_phone_count;
}

void btui_get_phone_list(tBTAPP_DM_PHONE_REC** pp_list, UINT8** pp_count) { btapp_dm_get_phone_list(pp_list, pp_count); }

// The buffer needs BTUI_NEW_DEVICE_ENT_LEN bytes for each device that passes, at most 32. The
// return value is the number of entries written, which skipped devices do not affect.
int btui_get_new_devices(UINT8* buffer) {
  APPL_TRACE_EVENT("btui_show_new_devices: %d remote devices in inquiry db", btui_inq_db.count);
  const UINT32 mask = btui_cb.search_services;
  int i = 0;
  for (int j = 0; j < btui_inq_db.count; ++j) {
    const tBTUI_REM_DEVICE& d = btui_inq_db.device[j];
    if (!d.in_use) continue;
    // Mask 0 lets everything through. When the mask includes the LE bit, a device with any LE
    // service passes, whichever one it is.
    const bool passes = mask == 0 || (mask & d.services) != 0 ||
                        ((mask & BTA_BLE_SERVICE_MASK) != 0 && d.ble_services != 0);
    if (!passes) continue;
    const char* name = d.short_name[0] != '\0' ? d.short_name : d.name[0] != '\0' ? d.name : "<NO NAME>";
    const int l = static_cast<int>(strnlen(name, BTUI_DEV_NAME_LENGTH));
    UINT8* e = buffer + i * BTUI_NEW_DEVICE_ENT_LEN;
    // For a five-character name byte 0 is 6, the name fills bytes 2 to 6, the address 8 to 13,
    // then RSSI at 14, type at 15 and class from 16 to 18. Byte 7, after the name, is not written,
    // so a caller reading the name as a string must clear the buffer first.
    e[0] = static_cast<UINT8>(l + 1);
    e[1] = 0;
    std::memcpy(e + 2, name, l);
    std::memcpy(e + l + 3, d.bd_addr, BD_ADDR_LEN);
    e[l + 9] = static_cast<UINT8>(d.rssi);
    e[l + 10] = d.device_type;
    std::memcpy(e + l + 11, d.dev_class, DEV_CLASS_LEN);
    APPL_TRACE_EVENT("  %d  %02x:%02x:%02x:%02x:%02x:%02x(%d)(%d) %s, services=%08X, class = 0x%02x%02x%02x\n", i + 1,
                     d.bd_addr[0], d.bd_addr[1], d.bd_addr[2], d.bd_addr[3], d.bd_addr[4], d.bd_addr[5], d.rssi,
                     d.rssi + d.rssi_offset, name, d.services, d.dev_class[0], d.dev_class[1], d.dev_class[2]);
    ++i;
  }
  return i;
}

void btui_bdaddr_to_str(const BD_ADDR a, char out[13]) {
  std::snprintf(out, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void btapp_dm_addr_text(const BD_ADDR a, UINT8 device_type, char out[24]) {
  static const char* const kTypeLetter[] = {"U", "B", "L", "D"};
  if (btui_ble_supported) {
    // Masking the type with 3 keeps the index inside the four letters. The text is 20 characters
    // long here and 17 without LE support, so both fit the 24 bytes.
    std::snprintf(out, 24, "[%s]%02x:%02x:%02x:%02x:%02x:%02x", kTypeLetter[device_type & 3], a[0], a[1], a[2], a[3],
                  a[4], a[5]);
  } else {
    std::snprintf(out, 24, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
}

// ----- UUIDs ----------------------------------------------------------------------------------------

void btapp_dm_uuid16_to_uuid128(tBT_UUID* p_out, UINT16 uuid16) {
  // The Bluetooth Base UUID, least significant byte first; the 16-bit value goes in bytes 12-13.
  static const UINT8 kBase[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                  0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  p_out->len = kUuid128Len;
  std::memcpy(p_out->uu.uuid128, kBase, sizeof(kBase));
  // Battery, 0x180F, puts 0F in byte 12 and 18 in byte 13, which reads as
  // 0000180F-0000-1000-8000-00805F9B34FB.
  p_out->uu.uuid128[12] = static_cast<UINT8>(uuid16);
  p_out->uu.uuid128[13] = static_cast<UINT8>(uuid16 >> 8);
}

BOOLEAN btapp_dm_uuid_equal(const tBT_UUID& a, const tBT_UUID& b) {
  // An empty UUID acts as a wildcard and equals any other.
  if (a.len == 0 || b.len == 0) return TRUE;
  if (a.len == kUuid16Len && b.len == kUuid16Len) return a.uu.uuid16 == b.uu.uuid16;
  tBT_UUID wa = a;
  tBT_UUID wb = b;
  // Widening the short form lets a 16-bit UUID equal its own 128-bit spelling.
  if (a.len == kUuid16Len) btapp_dm_uuid16_to_uuid128(&wa, a.uu.uuid16);
  if (b.len == kUuid16Len) btapp_dm_uuid16_to_uuid128(&wb, b.uu.uuid16);
  return std::memcmp(wa.uu.uuid128, wb.uu.uuid128, kUuid128Len) == 0;
}

UINT32 btapp_dm_ble_service_bit(const tBT_UUID& uuid) {
  for (int i = 0; i < BTUI_LE_SERVICE_COUNT; ++i) {
    tBT_UUID entry{};
    entry.len = kUuid16Len;
    entry.uu.uuid16 = btui_le_service_table[i].uuid;
    // The first match wins: 0x180F is at index 13 and gives 0x2000. An empty UUID matches the
    // first entry and gives bit 0, while an unknown one gives 0, which adds nothing when combined
    // into a mask.
    if (btapp_dm_uuid_equal(entry, uuid)) return 1u << i;
  }
  APPL_TRACE_ERROR("unknown GATT service");
  return 0;
}
