// The device manager's MMI actions, the pairing dialogs' callbacks, the main menu, the menu-item
// fillers, the UI message buffer and the parsers.
#include "app/dm/btui_dm_mmi.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/trace.h"

// Takes the device manager's messages in btui_bta_dm_evt_hdlr, reads their payload in order, and
// turns them into dialogs, menus and message boxes; the dialog callbacks then send the user's
// answer back. One pending dialog is tracked in btui_cb by its peer, handle, busy flag and state,
// with prev_state to return to when it closes. Search and discovery messages work through
// current_search_menu_handle, where 0 means that no box is open. The menu fillers write into the
// shared item array, which has one entry more than BTUI_MAX_MENU_ITEMS to hold an end mark.
tBTUI_MENU_ITEM btui_menu_items[BTUI_MAX_MENU_ITEMS + 1];
tBTUI_DM_DISPLAY btui_dm_display;
UINT8 btui_di_num_records = 0;

namespace {

constexpr int kUiMsgSize = sizeof(btui_cb.ui_msg);
constexpr int kMmiNameLen = BTUI_DEV_NAME_LENGTH + 1;
constexpr UINT32 kMaxPasskey = 999999;
constexpr UINT8 kBondCancelled = 9;
// The bits of btui_cb.menu_action are tested one by one: 0x01 means bond, and 0x03 means bond and
// then discover.
constexpr UINT8 kMenuActionBond = 0x01;
constexpr UINT8 kMenuActionDiscover = 0x02;
constexpr UINT8 kKeypressEntered = 1;
constexpr UINT8 kKeypressErased = 2;
constexpr UINT8 kKeypressCleared = 3;
// Discovery-complete kinds besides a search's (0) and the Device ID discovery's.
constexpr UINT16 kDiscvMpsRecord = 7;
constexpr UINT16 kDiscvMps = 8;

// The payload of an MMI message, read in order; reads past its length give zeros.
class MmiReader {
 public:
  // The payload starts `offset` bytes after the header. If offset and length together run past the
  // message buffer, nothing is left to read and the reads give zeros.
  explicit MmiReader(const BT_HDR* p_msg)
      : p_(reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset),
        left_(p_msg->offset + p_msg->len <= BTUI_MMI_MSG_SIZE - BT_HDR_SIZE ? p_msg->len : 0) {}
  // A message that fills its whole buffer whatever its length word says.
  static MmiReader Whole(const BT_HDR* p_msg) {
    // Used for the connection messages. Offset and length are both ignored, and reading starts
    // right behind the header with the full buffer as the limit.
    MmiReader r(p_msg);
    r.p_ = reinterpret_cast<const UINT8*>(p_msg + 1);
    r.left_ = BTUI_MMI_MSG_SIZE - BT_HDR_SIZE;
    return r;
  }
  // A read that does not fit takes no part of the remaining bytes: the output is zeroed and the
  // reader is emptied. With 3 bytes left, U32 gives 0, and a Byte after it gives 0 too.
  void Bytes(void* out, int len) {
    if (len > left_) {
      std::memset(out, 0, len);
      left_ = 0;
      return;
    }
    std::memcpy(out, p_, len);
    p_ += len;
    left_ -= len;
  }
  UINT8 Byte() {
    UINT8 v;
    Bytes(&v, 1);
    return v;
  }
  UINT32 U32() {
    UINT32 v;
    Bytes(&v, 4);
    return v;
  }
  void Addr(BD_ADDR out) { Bytes(out, BD_ADDR_LEN); }
  void Name(char out[kMmiNameLen]) {
    Bytes(out, kMmiNameLen);
    // The name field has a fixed size and may come without a terminator, so the last byte is
    // forced to zero before the name is used as a string.
    out[kMmiNameLen - 1] = '\0';
  }

 private:
  const UINT8* p_;
  int left_;
};

// What the request dialogs carry.
struct PeerRequest {
  BD_ADDR bd_addr;
  char name[kMmiNameLen];
  DEV_CLASS dev_class;
};

// The fields must be read in the order they were sent: address, name, class. Callers then take
// what follows, such as the number to compare, from the same reader.
PeerRequest read_peer_request(MmiReader& r) {
  PeerRequest q;
  r.Addr(q.bd_addr);
  r.Name(q.name);
  r.Bytes(q.dev_class, DEV_CLASS_LEN);
  return q;
}

void trace_request(const char* p_what, const PeerRequest& q) {
  const UINT8* a = q.bd_addr;
  APPL_TRACE_EVENT(" %s for bdaddr   %02x:%02x:%02x:%02x:%02x:%02x, cod %02x%02x%02x, name [%s]\n", p_what, a[0], a[1],
                   a[2], a[3], a[4], a[5], q.dev_class[0], q.dev_class[1], q.dev_class[2], q.name);
}

void trace_peer(const char* p_what, const BD_ADDR a) {
  APPL_TRACE_EVENT(" %s for bdaddr   %02x:%02x:%02x:%02x:%02x:%02x\n", p_what, a[0], a[1], a[2], a[3], a[4], a[5]);
}

UINT32 show_msg(const char* p_text) {
  return btui_dm_display.show_msg_box != nullptr ? btui_dm_display.show_msg_box("", p_text, nullptr) : 0;
}

void close_display(UINT32 handle) {
  if (btui_dm_display.close_display != nullptr) btui_dm_display.close_display(handle);
}

// A dialog that waits for an answer: the pending peer, its state, the busy flag.
void open_dialog(const BD_ADDR bd_addr, UINT32 state) {
  bdaddr_copy(btui_cb.peer_bdaddr, bd_addr);
  // The state to return to is saved when the dialog brings a new state. If a dialog of the same
  // state is opened again, prev_state keeps the state from before the first one and does not
  // become the dialog's own.
  if (btui_cb.state != state) btui_cb.prev_state = btui_cb.state;
  btui_cb.state = state;
  btui_cb.dialog_busy = TRUE;
}

// Undoes open_dialog and forgets the handle. The peer's address and the requested service stay in
// btui_cb, so a callback may close first and reply afterwards.
void close_dialog() {
  close_display(btui_cb.dialog_handle);
  btui_cb.dialog_handle = 0;
  btui_cb.dialog_busy = FALSE;
  btui_cb.state = btui_cb.prev_state;
}

// bdaddr_cmp gives 0 for equal addresses. A finished or lost link thus closes the dialog of its
// own peer and not one that waits for another device.
bool dialog_open_for(const BD_ADDR bd_addr) {
  return btui_cb.dialog_busy && bdaddr_cmp(btui_cb.peer_bdaddr, bd_addr) == 0;
}

UINT32 edit_box(const char* p_title, tBTUI_DIALOG_CBACK* p_cback) {
  return btui_dm_display.show_edit_box != nullptr ? btui_dm_display.show_edit_box(p_title, p_cback) : 0;
}

UINT32 dialog_box(const char* p_text, tBTUI_DIALOG_CBACK* p_cback) {
  return btui_dm_display.show_msg_box != nullptr ? btui_dm_display.show_msg_box("", p_text, p_cback) : 0;
}

// Serves both the PIN and the passkey request, which differ in the reply call and in the callback
// of the edit box. One dialog can wait at a time, so a request during another is refused at once.
void on_pin_req(MmiReader& r, bool passkey) {
  const PeerRequest q = read_peer_request(r);
  if (btui_cb.dialog_busy) {
    APPL_TRACE_WARNING(passkey ? "Reject Passkey Req (Busy)" : "Reject Pin Req (Busy)");
    // Each request is refused in its own kind; a PIN refusal does not end a passkey entry.
    if (passkey) {
      btapp_dm_api.passkey_req_reply(FALSE, q.bd_addr, 0);
    } else {
      btapp_dm_api.pin_reply(q.bd_addr, FALSE, 0, nullptr);
    }
    return;
  }
  open_dialog(q.bd_addr, BTUI_STATE_PIN);
  // The size is that of the destination, so peer_name must not be made larger than kMmiNameLen, or
  // the copy would read past q.name.
  std::memcpy(btui_cb.peer_name, q.name, sizeof(btui_cb.peer_name));
  char text[64];
  std::snprintf(text, sizeof(text), "Passkey request from %s.", q.name);
  show_msg(text);
  btui_cb.dialog_handle = edit_box("Enter Passkey", passkey ? btui_menu_key_req_cback : btui_menu_passkey_cback);
  trace_request(passkey ? "Passkey request" : "Pin request", q);
}

void on_ble_passkey_req(MmiReader& r) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  if (btui_cb.dialog_busy) {
    APPL_TRACE_WARNING("Reject Passkey Req (Busy)");
    btapp_dm_api.ble_passkey_reply(bd_addr, FALSE, 0);
    return;
  }
  open_dialog(bd_addr, BTUI_STATE_PIN);
  char text[64];
  // This message carries no name, so the name is looked up by address.
  std::snprintf(text, sizeof(text), "BLE Passkey request from %s.", btui_get_device_name(bd_addr));
  show_msg(text);
  btui_cb.dialog_handle = edit_box("Enter Passkey", btui_menu_ble_passkey_cback);
  trace_peer("Passkey request", bd_addr);
}

// Draws the box from btui_cb.passkey, so on_key_notif must have stored the number first. %06u
// keeps leading zeros: 1234 is shown as 001234.
void show_passkey_box() {
  char text[64];
  std::snprintf(text, sizeof(text), "Please enter digit: %06u on peer device", static_cast<unsigned>(btui_cb.passkey));
  btui_cb.dialog_handle = dialog_box(text, btui_menu_key_notif_cback);
}

void on_key_notif(const BD_ADDR bd_addr, UINT32 passkey) {
  open_dialog(bd_addr, BTUI_STATE_KEY_NOTIF);
  // Key presses are counted anew for each notification.
  btui_cb.keypress_count = 0;
  btui_cb.passkey = passkey;
  show_passkey_box();
}

void on_confirm(MmiReader& r) {
  const PeerRequest q = read_peer_request(r);
  // Number and flag are read before the reply mode is looked at, in message order. A nonzero flag
  // means there is no number to compare, so the question names the device instead.
  const UINT32 value = r.U32();
  const BOOLEAN just_works = r.Byte();
  if (btui_cfg.dm_sp_auto_reply) {
    // The value is the pairing's secret: the trace keeps its last two digits.
    if (just_works) {
      APPL_TRACE_EVENT("Do you want to pair with device %s (auto accept)", q.name);
    } else {
      // The remainder of 100 gives the last two digits: 123456 is traced as ****56.
      APPL_TRACE_EVENT("Is the digit displayed the same in both devices? ****%02u (auto accept)",
                       static_cast<unsigned>(value % 100));
    }
    // The confirm reply takes no address, so the peer is recorded here, as open_dialog would have
    // done.
    bdaddr_copy(btui_cb.peer_bdaddr, q.bd_addr);
    btapp_dm_confirm_reply(TRUE);
    return;
  }
  open_dialog(q.bd_addr, BTUI_STATE_CONFIRM);
  char text[80];
  if (just_works) {
    std::snprintf(text, sizeof(text), "Do you want to pair with device %s.", q.name);
  } else {
    std::snprintf(text, sizeof(text), "Is the digit displayed the same in both devices? %06u",
                  static_cast<unsigned>(value));
  }
  btui_cb.dialog_handle = dialog_box(text, btui_menu_confirm_cback);
  trace_request("User Confirm request", q);
}

void on_ble_nc(MmiReader& r) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  const UINT32 value = r.U32();
  if (btui_cfg.smp_lesc_auto_reply) {
    APPL_TRACE_EVENT("Is the digit displayed the same in both LE SC devices? ****%02u (auto accept)",
                     static_cast<unsigned>(value % 100));
    // Unlike the classic reply, this one takes the address, so btui_cb is left alone and a dialog
    // that is open keeps its peer.
    btapp_dm_ble_confirm_reply(bd_addr, TRUE);
    return;
  }
  open_dialog(bd_addr, BTUI_STATE_CONFIRM);
  char text[80];
  std::snprintf(text, sizeof(text), "Is the number displayed the same in both devices? %06u",
                static_cast<unsigned>(value));
  btui_cb.dialog_handle = dialog_box(text, btui_menu_ble_confirm_cback);
}

void on_keypress(MmiReader& r) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  const UINT8 type = r.Byte();
  // Without an open dialog there is no box to redraw, so a key press that comes after the box was
  // closed must not bring it back.
  if (!btui_cb.dialog_busy) return;
  if (type == kKeypressEntered) {
    ++btui_cb.keypress_count;
  } else if (type == kKeypressErased) {
    // Stops at 0, so an erase without a digit before it does not wrap the count.
    if (btui_cb.keypress_count > 0) --btui_cb.keypress_count;
  } else if (type == kKeypressCleared) {
    btui_cb.keypress_count = 0;
  }
  // The box is closed and drawn again while the dialog stays pending: the busy flag and prev_state
  // are not touched.
  close_display(btui_cb.dialog_handle);
  show_passkey_box();
}

void on_rmt_oob(MmiReader& r) {
  const PeerRequest q = read_peer_request(r);
  open_dialog(q.bd_addr, BTUI_STATE_OOB_HASH);
  char text[64];
  std::snprintf(text, sizeof(text), "Remote OOB request from %s.", q.name);
  show_msg(text);
  // The first of two boxes. The state BTUI_STATE_OOB_HASH tells the shared callback that this text
  // is the hash; the randomizer is asked for next.
  btui_cb.dialog_handle = edit_box("Enter Hash C", btui_menu_sp_rmt_oob_cback);
  trace_request("SP Rmt OOB request", q);
}

}  // namespace

const char* btui_service_name(UINT8 id) {
  static const char* const kNames[] = {
      "",
      "Serial Port",       "Dial Up",          "Fax",          "Lan Access",      "Headset HS",
      "Handsfree HS",      "Object Push",      "File Transfer", "Synchronization", "Basic Printing",
      "Basic Imaging",     "Pan User",         "PAN NAP",      "PAN GN",          "SIM Access",
      "Advanced Audio",    "Remote Control",   "Human Interface", "Advanced Video", "PhoneBook Access",
      "Headset AG",        "Handsfree AG",     "Message Access", "Message Notification", "Health Device",
      "PhoneBook Client",  "3D SyncCTN Access", "CTN Notification", "GATT",
  };
  // Ids run from 0 to 29, with 0 as an empty name. A larger id gives "Unknown Service", so a value
  // straight from a message can be passed in.
  return id < std::size(kNames) ? kNames[id] : "Unknown Service";
}

namespace {

void on_authorize(MmiReader& r) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  char name[kMmiNameLen];
  r.Name(name);
  const UINT8 service = r.Byte();
  open_dialog(bd_addr, BTUI_STATE_AUTHORIZE);
  std::memcpy(btui_cb.peer_name, name, sizeof(btui_cb.peer_name));
  // Kept for the time until the user answers, since the callback receives a key and a text but no
  // service.
  btui_cb.auth_service = service;
  char text[96];
  std::snprintf(text, sizeof(text), "Authorization request from %s for %s service", name, btui_service_name(service));
  btui_cb.dialog_handle = dialog_box(text, btui_menu_authorize_cback);
  trace_peer("auth request", bd_addr);
}

void on_auth_cmpl(MmiReader& r) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  char name[kMmiNameLen];
  r.Name(name);
  const UINT8 success = r.Byte();
  APPL_TRACE_DEBUG("btui_act_auth_cmpl_evt menu_action:x%x pin_menu_active:%d is_bonding:%d, bonding_handle:%d cur:%d",
                   btui_cb.menu_action, btui_cb.dialog_busy, btui_cb.bonding, btui_cb.bonding_box_handle,
                   btui_cb.menu_handle);
  // The pairing is over, whatever its result, so a question still open for this peer has no use.
  // This also restores the state before the steps below may set a new one.
  if (dialog_open_for(bd_addr)) close_dialog();
  if (!success) {
    const char* p_name = btui_get_device_name(bd_addr);
    // The stored name comes first, then the one sent with the message, then a fixed text.
    if (p_name == nullptr || p_name[0] == '\0') p_name = name[0] != '\0' ? name : "<No Name>";
    // The bonding box belongs to the device being bonded from the menus. A failed authentication
    // with another device must not close it or clear the bond flags.
    if (btui_cb.bonding_box_handle != 0 && bdaddr_cmp(bd_addr, btui_cb.dedicated_bond_bdaddr) == 0) {
      close_display(btui_cb.bonding_box_handle);
      btui_cb.bonding_box_handle = 0;
      btui_cb.bonding = FALSE;
      btui_cb.menu_action = 0;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "Authentication With %s failed", p_name);
    show_msg(text);
  } else if (btui_cb.menu_action & kMenuActionBond) {
    close_display(btui_cb.bonding_box_handle);
    btui_cb.bonding_box_handle = 0;
    // With the discover bit set, `bonding` and menu_action stay set and are cleared by
    // on_discv_res when the services arrive. A plain bond is finished here and clears them at
    // once.
    if (btui_cb.menu_action & kMenuActionDiscover) {
      btui_cb.state = BTUI_STATE_BOND_DISCOVER;
      // The box's handle is kept as the search box, so that the discovery result closes it.
      btui_cb.current_search_menu_handle = show_msg("Discovering ...");
      if (auto* p_dev = static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device)) {
        btapp_dm_discover_device(p_dev->bd_addr, FALSE, 0);
      }
    } else {
      btui_cb.bonding = FALSE;
      show_msg("Bond succeed !");
      btui_cb.menu_action = 0;
    }
  }
  APPL_TRACE_DEBUG("menu_action:x%x pin_menu_active:%d is_bonding:%d, bonding_handle:%d", btui_cb.menu_action,
                   btui_cb.dialog_busy, btui_cb.bonding, btui_cb.bonding_box_handle);
}

void on_link(MmiReader& r, bool up) {
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  btui_update_acl_link_count(bd_addr, up ? TRUE : FALSE);
  // A peer whose link has gone can no longer take an answer, so its dialog is closed and the
  // earlier state restored.
  if (!up && dialog_open_for(bd_addr)) close_dialog();
}

void on_enabled() {
  // The configured profile applications have been started by the task before this message.
  if (btui_cb.state == 0) close_display(btui_cb.menu_handle);
  btui_menu_main();
}

void on_bond_cancel_cmpl(MmiReader& r) {
  show_msg(r.Byte() == kBondCancelled ? "Bonding canceled" : "Bonding could not be canceled");
  // The pending dialog is closed whether or not the cancel succeeded.
  if (btui_cb.dialog_busy) close_dialog();
}

void on_switch_result(UINT16 result) {
  UINT8* s = btui_cb.switch_state;
  // Results are reported while this flag is set. It is cleared at the end, so a second result
  // without a new request shows nothing.
  if (!s[BTAPP_DM_SWITCH_MENU]) return;
  GKI_delay(BTUI_SWITCH_RESULT_DELAY_MS);
  if (result == BTAPP_DM_SWITCH_OK) {
    show_msg("Switch success!");
  } else {
    show_msg("Switch failed!");
    // The way back from where the switch did not go.
    switch (s[BTAPP_DM_PENDING_SWITCH]) {
      case BTAPP_DM_SWITCH_TO_MM: s[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_MM_TO_BB; break;
      case BTAPP_DM_SWITCH_MM_TO_BB: s[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_TO_MM; break;
      case BTAPP_DM_SWITCH_TO_BTC: s[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_BTC_TO_BB; break;
      case BTAPP_DM_SWITCH_BTC_TO_BB: s[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_TO_BTC; break;
      default: break;
    }
  }
  s[BTAPP_DM_SWITCH_MENU] = FALSE;
}

// Closes the search box when it is the display; whether it was.
bool close_search_box() {
  // The return value lets callers show results just when the box was still up. After a cancel the
  // handle is 0, and late search messages then change nothing on the display.
  if (btui_cb.current_search_menu_handle == 0) return false;
  close_display(btui_cb.current_search_menu_handle);
  btui_cb.current_search_menu_handle = 0;
  return true;
}

void on_discovery_cmpl(const BT_HDR* p_msg) {
  btui_cb.state = btui_cb.search_state;
  // The header's fields are reused in this message: layer_specific holds the kind of discovery
  // and, for Device ID, offset holds the number of records instead of a payload position.
  const UINT16 kind = p_msg->layer_specific;
  if (kind == BTUI_DISCV_CMP_DI) {
    btui_di_num_records = static_cast<UINT8>(p_msg->offset);
    // Nothing found: nothing will be read from the buffer.
    if (btui_di_num_records == 0) btapp_dm_di_release();
  }
  if (close_search_box()) {
    if (kind == BTUI_DISCV_CMP_DI) {
      // The records are shown if the user is still waiting at the box. Otherwise the count is
      // stored and the message ends without a display.
      if (btui_dm_display.show_di_records != nullptr) btui_dm_display.show_di_records(btui_di_num_records);
    } else if (kind == kDiscvMps) {
      APPL_TRACE_EVENT("******** btui_act_discv_cmpl (MPS Discovery Complete) *********");
      show_msg("MPS Discovery Complete");
    } else {
      APPL_TRACE_EVENT("************** btui_act_discv_cmpl ***************");
      btui_show_found_devices();
    }
    return;
  }
  if (kind == BTUI_DISCV_CMP_DI) return;
  if (kind == kDiscvMpsRecord) {
    close_display(btui_cb.menu_handle);
    APPL_TRACE_EVENT("******* MPS Expose/Hide SDP Record Complete ********");
    show_msg("MPS Expose/Hide SDP Record Complete");
    return;
  }
  APPL_TRACE_EVENT("************** btui_act_discv_cmpl Event %x ***************", kind);
}

void on_inq_cmpl() {
  APPL_TRACE_DEBUG("************* btui_act_inq_cmpl ***************");
  // With a service filter set, the end of the inquiry is not the end of the search, as the
  // services of the devices are still to come. The box then stays open.
  if (btui_cb.search_services == 0 && close_search_box()) btui_show_found_devices();
}

void on_inq_res() {
  // The open search box is replaced by one with the longer list, which stores a new handle for the
  // next result. Under a service filter the list is refreshed from on_search_discv_res instead.
  if (btui_cb.search_services == 0 && close_search_box()) btui_show_search_results();
}

void on_search_discv_res(MmiReader& r) {
  const UINT32 services = r.U32();
  const UINT32 ble_services = r.U32();
  APPL_TRACE_DEBUG("************** btui_act_search_discv_res ***************");
  APPL_TRACE_DEBUG("search_services = 0x%08x ble_services = 0x%08x", services, ble_services);
  APPL_TRACE_DEBUG("btui_cb.current_search_menu_handle = 0%d", btui_cb.current_search_menu_handle);
  const UINT32 filter = btui_cb.search_services;
  // The same test as for the inquiry list: a shared classic service passes, and so does an LE
  // service when the filter includes BTA_BLE_SERVICE_MASK. With filter 0x80, a device with
  // services 0x02 alone is passed over.
  if (filter != 0 && (filter & services) == 0 && !((filter & BTA_BLE_SERVICE_MASK) != 0 && ble_services != 0)) return;
  if (!close_search_box()) return;
  // A filtered search goes on, so its box is drawn again with the new match; without a filter the
  // list of found devices takes its place.
  if (filter != 0) {
    btui_show_search_results();
  } else {
    btui_show_found_devices();
  }
}

void on_discv_res(const BT_HDR* p_msg) {
  // The state tells whether the menus started this discovery. If they did, the marks left by the
  // bond step are cleared here, so a later authentication is not taken for the menus' bond.
  if (btui_cb.state == BTUI_STATE_BOND_DISCOVER || btui_cb.state == BTUI_STATE_DISCOVER) {
    // A discovery of the menus (after a bond or on its own) ends here.
    btui_cb.bonding = FALSE;
    btui_cb.menu_action = 0;
    btui_cb.state = btui_cb.search_state;
  }
  // The "Discovering" box goes before the services menu is drawn; the result does not matter,
  // since the services are shown either way.
  close_search_box();
  btui_show_services(p_msg);
}

void on_conn_open(const BT_HDR* p_msg) {
  MmiReader r = MmiReader::Whole(p_msg);
  BD_ADDR bd_addr;
  r.Addr(bd_addr);
  const UINT8 status = r.Byte();
  const UINT8 service = r.Byte();
  char text[64];
  // This status gets its own text because the audio failed, not the service's connection. Other
  // nonzero values are shown as a closed connection, and neither case touches connected_services.
  if (status == BTUI_CONN_AUDIO_FAILED) {
    std::snprintf(text, sizeof(text), "Audio open failed with status %d", status);
  } else if (status != 0) {
    std::snprintf(text, sizeof(text), "%s Connection Closed", btui_service_name(service));
  } else {
    std::snprintf(text, sizeof(text), "%s Connection Opened", btui_service_name(service));
    // Bit n stands for service id n, so id 7 sets 0x80. Ids of 32 and above have no bit, and
    // shifting a 32-bit value that far would be undefined.
    if (service < 32) btui_cb.connected_services |= 1u << service;
  }
  show_msg(text);
}

void on_conn_close(const BT_HDR* p_msg) {
  MmiReader r = MmiReader::Whole(p_msg);
  const UINT8 service = r.Byte();
  char text[64];
  std::snprintf(text, sizeof(text), "%s Connection Closed", btui_service_name(service));
  show_msg(text);
  if (service < 32) btui_cb.connected_services &= ~(1u << service);
}

void on_rmt_name(const BT_HDR* p_msg, MmiReader& r) {
  char name[BD_NAME_LEN + 1];
  r.Bytes(name, BD_NAME_LEN + 1);
  name[BD_NAME_LEN] = '\0';
  // layer_specific carries the status, and a nonzero one means the read failed, so the name is not
  // shown.
  if (p_msg->layer_specific != 0) {
    show_msg("Read Remote Device Name Completed Failed.");
    return;
  }
  char text[BD_NAME_LEN + 48];
  std::snprintf(text, sizeof(text), " Read Remote Device Name Completed: %s\n", name);
  show_msg(text);
}

UINT8 hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<UINT8>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<UINT8>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<UINT8>(c - 'A' + 10);
  return 0xFF;
}

// `n` bytes from 2n hexadecimal digits; false at the first other character.
bool parse_hex(const char* p_text, UINT8* out, int n) {
  // Reads 2n characters without looking for the end of the text, so the caller must have checked
  // the length. "1A" gives 1 and 10, joined to 0x1A. On failure the bytes before the bad pair are
  // already written.
  for (int i = 0; i < n; ++i) {
    const UINT8 hi = hex_digit(p_text[2 * i]);
    const UINT8 lo = hex_digit(p_text[2 * i + 1]);
    if (hi == 0xFF || lo == 0xFF) return false;
    out[i] = static_cast<UINT8>(hi << 4 | lo);
  }
  return true;
}

// A passkey typed as decimal digits; false for an empty or non-decimal text.
bool parse_passkey(const char* p_text, UINT32* p_value) {
  // Nine digits at most keep the sum within 32 bits, as 999999999 is the largest result. Values
  // above 999999 still parse, and the callers check that limit themselves.
  if (p_text == nullptr || p_text[0] == '\0' || std::strlen(p_text) > 9) return false;
  UINT32 v = 0;
  for (const char* p = p_text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<UINT32>(*p - '0');
  }
  *p_value = v;
  return true;
}

}  // namespace

// ----- Menus ---------------------------------------------------------------------------------------

int btui_menu_fill_items(int count, tBTUI_MENU_ITEM* items, int start, const tBTUI_MENU_PAIR* pairs) {
  // Writes the pairs from `start` on and returns the new item count. The text is stored as a
  // pointer, so it must live as long as the entry is in use.
  int index = start;
  for (int i = 0; i < count; ++i, ++index) {
    if (index >= BTUI_MAX_MENU_ITEMS) {
      APPL_TRACE_WARNING("Menu Full!");
      items[BTUI_MAX_MENU_ITEMS - 1].p_text = "Menu Full!";
      // When the menu overflows, its last real entry gives way to the warning text, and the extra
      // entry behind it is emptied as the end mark. The array passed in must therefore have
      // BTUI_MAX_MENU_ITEMS + 1 entries.
      items[BTUI_MAX_MENU_ITEMS] = {nullptr, 0, 0};
      return BTUI_MAX_MENU_ITEMS;
    }
    items[index].p_text = pairs[i].p_text;
    // The action is carried as an integer in the same field that lists use for an index, so
    // whoever reads an item must know which kind of menu it came from. Ids count from 1.
    items[index].value = reinterpret_cast<uintptr_t>(pairs[i].p_action);
    items[index].item_id = static_cast<UINT32>(index + 1);
  }
  return index;
}

int btui_menu_set_items(int count, tBTUI_MENU* p_menu, int start, const tBTUI_MENU_PAIR* pairs) {
  p_menu->count = static_cast<UINT8>(btui_menu_fill_items(count, p_menu->p_items, start, pairs));
  return p_menu->count;
}

int btui_menu_append_items(int count, tBTUI_MENU* p_menu, const tBTUI_MENU_PAIR* pairs) {
  // Appending starts at the present count, so the items already there keep their places and ids go
  // on from them.
  return btui_menu_set_items(count, p_menu, p_menu->count, pairs);
}

namespace {

void act_enable_bt() {
  // The choice is stored before the stack is enabled, so it is already saved while the enable
  // runs.
  btui_device_db.bt_enabled = TRUE;
  btui_nv_store_device_db();
  btui_app_enable_bt();
  show_msg("Bluetooth Enabled");
}

}  // namespace

void btui_menu_main() {
  tBTUI_MENU menu = {"BLUETOOTH", btui_menu_items, 0};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const tBTUI_MENU_PAIR none[] = {{"No BT Device", nullptr}};
  // The main menu has three forms: no device while the stack is down, the full menu when Bluetooth
  // is enabled, and the enable and test-mode entries otherwise.
  if (!btui_device_db.stack_up) {
    btui_menu_set_items(1, &menu, 0, none);
  } else if (btui_device_db.bt_enabled) {
    const tBTUI_MENU_PAIR head[] = {{"Settings", nullptr}, {"View Devices ", nullptr}};
    btui_menu_set_items(2, &menu, 0, head);
    const struct {
      const char* p_text;
      const tBTUI_UI_HOOK& hook;
    } profiles[] = {
        {"Audio Devices ", btui_cfg.ag_ui},   {"Headset ", btui_cfg.hs_ui},     {"Data Services ", btui_cfg.dg_ui},
        {"File Transfer", btui_cfg.ftc_ui},   {"Phone Book Client", btui_cfg.pbc_ui}, {"FTP Server", btui_cfg.fts_ui},
        {"Send Objects ", btui_cfg.opc_ui},   {"AV SNK", btui_cfg.avk_ui},      {"Playback", btui_cfg.playback_ui},
        {"Audio MIX", btui_cfg.audio_mix_ui}, {"MSE", btui_cfg.mse_ui},         {"MCE", btui_cfg.mce_ui},
        {"BLE Profiles", btui_cfg.ble_ui},
    };
    for (const auto& p : profiles) {
      // A profile without a menu gets no entry, so the positions and ids of the entries after it
      // depend on the configuration.
      if (p.hook.p_menu == nullptr) continue;
      const tBTUI_MENU_PAIR item[] = {{p.p_text, p.hook.p_menu}};
      btui_menu_append_items(1, &menu, item);
    }
  } else {
    const tBTUI_MENU_PAIR off[] = {{"Enable BT", act_enable_bt},
                                   {"Enable Test Mode", btapp_dm_enable_test_mode},
                                   {"Disable Test Mode", btapp_dm_disable_test_mode}};
    btui_menu_set_items(3, &menu, 0, off);
  }
  btui_cb.menu_handle = btui_dm_display.show_menu != nullptr ? btui_dm_display.show_menu(&menu, nullptr) : 0;
}

// ----- UI message buffer ---------------------------------------------------------------------------

void btui_platform_msg_append(const char* p_text) {
  if (!btui_cb.ui_msg_collect || p_text == nullptr) return;
  const size_t len = std::strlen(p_text);
  // A text that does not fit whole is dropped, not cut. The comparison keeps a byte for the
  // terminator: with 10 bytes free, 9 characters fit and 10 do not.
  if (btui_cb.ui_msg_len + len >= static_cast<size_t>(kUiMsgSize)) return;
  std::memcpy(btui_cb.ui_msg + btui_cb.ui_msg_len, p_text, len + 1);
  btui_cb.ui_msg_len = static_cast<UINT16>(btui_cb.ui_msg_len + len);
}

BOOLEAN btui_platform_msg_clear() {
  if (btui_cb.ui_msg_collect) {
    // Emptying takes both steps, since appends go by the length and readers of the string by the
    // terminator. When collection is off nothing is changed and the result is false.
    btui_cb.ui_msg[0] = '\0';
    btui_cb.ui_msg_len = 0;
  }
  return btui_cb.ui_msg_collect;
}

// ----- Parsers -------------------------------------------------------------------------------------

int btui_hex_to_bytes(const char* p_text, UINT8 out[16]) {
  if (p_text == nullptr || std::strlen(p_text) != 32) return 0;
  // The digits are parsed into a local array first, so `out` keeps its old content when the text
  // is bad. The return value is 16 for success and 0 for failure.
  UINT8 bytes[16];
  if (!parse_hex(p_text, bytes, 16)) {
    APPL_TRACE_ERROR("btui_hex_to_bytes bad text");
    return 0;
  }
  std::memcpy(out, bytes, 16);
  return 16;
}

void btui_ascii_to_uuid(const char* p_text, tBT_UUID* p_uuid) {
  // The result is cleared first, so a bad text leaves a UUID with len 0, which is how the caller
  // can tell.
  std::memset(p_uuid, 0, sizeof(*p_uuid));
  const size_t len = p_text != nullptr ? std::strlen(p_text) : 0;
  UINT8 bytes[16];
  if ((len != 4 && len != 8 && len != 32) || !parse_hex(p_text, bytes, static_cast<int>(len / 2))) {
    APPL_TRACE_ERROR("btui_ascii_to_uuid bad UUID:%s", p_text != nullptr ? p_text : "");
    return;
  }
  if (len == 4) {
    // The first digits are the high byte: "110A" gives 0x11 and 0x0A, joined to 0x110A with len 2.
    // The 32-bit form is built likewise, while the 128-bit form keeps its bytes in text order.
    p_uuid->uu.uuid16 = static_cast<UINT16>(bytes[0] << 8 | bytes[1]);
  } else if (len == 8) {
    p_uuid->uu.uuid32 = static_cast<UINT32>(bytes[0]) << 24 | static_cast<UINT32>(bytes[1]) << 16 |
                        static_cast<UINT32>(bytes[2]) << 8 | bytes[3];
  } else {
    std::memcpy(p_uuid->uu.uuid128, bytes, 16);
  }
  p_uuid->len = static_cast<UINT16>(len / 2);
}

// ----- MMI actions ---------------------------------------------------------------------------------

tBTUI_DM_SCO_CODEC btui_dm_sco_codec = {};

void btui_bta_dm_evt_hdlr(BT_HDR* p_msg) {
  // Setting up the reader works out a position and a length but reads no payload, so it does no
  // harm for messages that use the header fields in another way.
  MmiReader r(p_msg);
  switch (p_msg->event) {
    case 0x2002: on_pin_req(r, false); break;
    case 0x2003: on_confirm(r); break;
    case 0x2004: {
      const PeerRequest q = read_peer_request(r);
      // The passkey follows the address, name and class, so it has to be read after
      // read_peer_request has taken those.
      on_key_notif(q.bd_addr, r.U32());
      trace_request("SP Passkey request", q);
      break;
    }
    case 0x2005: on_pin_req(r, true); break;
    case 0x2006: on_keypress(r); break;
    case 0x2007: on_rmt_oob(r); break;
    case 0x2008: on_authorize(r); break;
    case 0x2009: on_auth_cmpl(r); break;
    case BTUI_MMI_CONN_OPEN: on_conn_open(p_msg); break;
    case BTUI_MMI_CONN_CLOSE: on_conn_close(p_msg); break;
    case BTUI_MMI_DISCV_CMP: on_discovery_cmpl(p_msg); break;
    case BTUI_MMI_INQ_CMP: on_inq_cmpl(); break;
    case BTUI_MMI_INQ_RES: on_inq_res(); break;
    case BTUI_MMI_SEARCH_DISCV_RES: on_search_discv_res(r); break;
    case BTUI_MMI_DISCV_RES: on_discv_res(p_msg); break;
    case 0x200F: on_link(r, false); break;
    case 0x2010: on_link(r, true); break;
    case BTUI_MMI_DM_ENABLED: on_enabled(); break;
    case 0x2012:
      // The old menu is closed while menu_handle still refers to it, because btui_menu_main
      // replaces the handle.
      close_display(btui_cb.menu_handle);
      btui_menu_main();
      show_msg("Bluetooth Disabled");
      break;
    case 0x2019: {
      BD_ADDR bd_addr;
      r.Addr(bd_addr);
      bdaddr_copy(btui_cb.peer_bdaddr, bd_addr);
      // As in open_dialog, a second request in the same state must not overwrite the state to
      // return to.
      if (btui_cb.state != BTUI_STATE_AUTHORIZE) btui_cb.prev_state = btui_cb.state;
      btui_cb.state = BTUI_STATE_AUTHORIZE;
      char text[64];
      std::snprintf(text, sizeof(text), "BLE security request from %s ", btui_get_device_name(bd_addr));
      btui_cb.dialog_handle = dialog_box(text, btui_menu_ble_security_cback);
      break;
    }
    case 0x201A: {
      BD_ADDR bd_addr;
      r.Addr(bd_addr);
      on_key_notif(bd_addr, r.U32());
      trace_peer("BLE Passkey request", bd_addr);
      break;
    }
    case 0x201B: on_ble_passkey_req(r); break;
    case 0x201C: on_ble_nc(r); break;
    case 0x201D: on_bond_cancel_cmpl(r); break;
    case BTUI_MMI_SCO_CODEC_PLAY:
      // The codec functions are hooks that may be unset; the message then has no effect.
      if (btui_dm_sco_codec.play != nullptr) btui_dm_sco_codec.play();
      break;
    case BTUI_MMI_SCO_CODEC_FREE:
      if (btui_dm_sco_codec.freebuf != nullptr) btui_dm_sco_codec.freebuf();
      break;
    case BTUI_MMI_RMT_NAME: on_rmt_name(p_msg, r); break;
    case BTUI_MMI_DM_SWITCH_RESULT: on_switch_result(p_msg->layer_specific); break;
    default: break;
  }
}

// ----- Dialog callbacks ------------------------------------------------------------------------------

namespace {

// After the answer to a PIN or passkey box: back to the previous state, the bonding box while a
// bond runs from the menus.
void after_key_entry(bool empty) {
  // Closing comes first, as it restores the state and frees the dialog. A bonding box is then
  // opened if a key was sent for a bond started from the menus, with its handle kept apart from
  // the dialog's so on_auth_cmpl can close it.
  close_dialog();
  if (empty && btui_cb.is_dedicated_bonding) show_msg("Bonding aborted");
  if (!empty && (btui_cb.menu_action & kMenuActionBond)) {
    btui_cb.bonding = TRUE;
    btui_cb.bonding_box_handle = dialog_box("Bonding ...", btui_menu_cancel_bonding_cback);
  }
}

}  // namespace

void btui_menu_passkey_cback(UINT32 /*handle*/, UINT32 key, const char* p_text) {
  if (key == BTUI_KEY_CANCEL) {
    // Cancel ends the whole bond instead of sending a PIN refusal. The peer is the one that
    // open_dialog recorded.
    btapp_dm_api.bond_cancel(btui_cb.peer_bdaddr);
    close_dialog();
    return;
  }
  const size_t len = p_text != nullptr ? std::strlen(p_text) : 0;
  // A PIN longer than PIN_CODE_LEN is cut to it. An empty or null text gives length 0, which is
  // sent as a refusal and treated as an aborted bond.
  const UINT8 pin_len = static_cast<UINT8>(len < PIN_CODE_LEN ? len : PIN_CODE_LEN);
  btapp_dm_pin_reply(pin_len != 0, pin_len, reinterpret_cast<const UINT8*>(p_text));
  after_key_entry(pin_len == 0);
}

void btui_menu_key_req_cback(UINT32 /*handle*/, UINT32 key, const char* p_text) {
  UINT32 passkey = 0;
  // A text that is not a number is answered like a cancel: the request is refused and the dialog
  // closed.
  if (key == BTUI_KEY_CANCEL || !parse_passkey(p_text, &passkey)) {
    btapp_dm_passkey_reply(FALSE, btui_cb.peer_bdaddr, 0);
    after_key_entry(true);
    return;
  }
  // A number that is too large leaves the dialog pending and sends no reply, so the user can
  // correct it. "1234567" ends here, while a text of ten digits fails in parse_passkey and is
  // refused above.
  if (passkey > kMaxPasskey) {
    show_msg("Passkey Must be 6 (or less) digits number");
    return;
  }
  btapp_dm_passkey_reply(TRUE, btui_cb.peer_bdaddr, passkey);
  after_key_entry(false);
}

void btui_menu_ble_passkey_cback(UINT32 /*handle*/, UINT32 key, const char* p_text) {
  UINT32 passkey = 0;
  if (key == BTUI_KEY_CANCEL || !parse_passkey(p_text, &passkey)) {
    btapp_dm_ble_passkey_reply(btui_cb.peer_bdaddr, FALSE, 0);
    after_key_entry(true);
    return;
  }
  if (passkey > kMaxPasskey) {
    show_msg("Passkey Must be 6(or less) digits number");
    return;
  }
  btapp_dm_ble_passkey_reply(btui_cb.peer_bdaddr, TRUE, passkey);
  after_key_entry(false);
}

void btui_menu_confirm_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  // A key other than OK counts as "no", so the peer gets an answer however the box was closed.
  btapp_dm_confirm_reply(key == BTUI_KEY_OK);
  close_dialog();
}

void btui_menu_ble_confirm_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  btapp_dm_ble_confirm_reply(btui_cb.peer_bdaddr, key == BTUI_KEY_OK);
  close_dialog();
}

void btui_menu_key_notif_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  // The digits are typed on the other device, so OK here stands for giving up the entry. Other
  // keys just close the box.
  if (key == BTUI_KEY_OK) btapp_dm_passkey_cancel();
  close_dialog();
}

void btui_menu_authorize_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  close_dialog();
  // OK sends the accept-and-trust answer, and other keys send a reject.
  btapp_dm_authorize_reply(key == BTUI_KEY_OK ? BTAPP_DM_AUTH_ACCEPT_TRUST : BTAPP_DM_AUTH_REJECT);
}

void btui_menu_ble_security_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  close_dialog();
  btapp_dm_ble_security_grant(key == BTUI_KEY_OK);
}

void btui_menu_sp_rmt_oob_cback(UINT32 /*handle*/, UINT32 key, const char* p_text) {
  APPL_TRACE_EVENT("btui_menu_sp_rmt_oob_cback: %s", btui_cb.state == BTUI_STATE_OOB_HASH ? "hash" : "randomizer");
  // The same callback serves both boxes, and the state says which value this text is. It must be
  // read before the state moves on to the randomizer.
  UINT8* p_out = btui_cb.state == BTUI_STATE_OOB_HASH ? btui_cb.oob_hash : btui_cb.oob_randomizer;
  // The text must be exactly 32 hexadecimal digits for 16 bytes. A cancel or a bad text in either
  // box refuses the whole request, with no second try.
  if (key != BTUI_KEY_OK || btui_hex_to_bytes(p_text, p_out) != 16) {
    btapp_dm_rmt_oob_reply(FALSE, btui_cb.oob_hash, btui_cb.oob_randomizer);
    close_dialog();
    return;
  }
  if (btui_cb.state == BTUI_STATE_OOB_HASH) {
    // Just the box is closed here, not the dialog: the busy flag and prev_state must last until
    // the randomizer has been entered, and close_dialog would reset the state.
    close_display(btui_cb.dialog_handle);
    btui_cb.state = BTUI_STATE_OOB_RAND;
    btui_cb.dialog_handle = edit_box("Enter Rand R", btui_menu_sp_rmt_oob_cback);
    return;
  }
  btapp_dm_rmt_oob_reply(TRUE, btui_cb.oob_hash, btui_cb.oob_randomizer);
  close_dialog();
}

void btui_menu_cancel_bonding_cback(UINT32 /*handle*/, UINT32 key, const char* /*p_text*/) {
  APPL_TRACE_EVENT("btui_menu_cancel_bonding_cback :%d/%d", key, btui_cb.bonding);
  // Other keys leave the bond running and its flag set, so the result is still handled as that of
  // a menu bond.
  if (key != BTUI_KEY_OK) return;
  if (auto* p_dev = static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device)) btapp_dm_bond_cancel(p_dev);
  btui_cb.bonding = FALSE;
}
