/*
 * Finds the phone by name over LE, sets up the settings and notification services once the link is
 * open, and turns what the stack and the phone report into status writes and pipe messages. The
 * search and configuration routines work in blocking steps: each resets an event, makes a request
 * through ancs_seam and waits for the callback that sets the event. Finished notification records
 * are split into slots and forwarded by app. The flags, the held passkey, the filter and the
 * contact callback sit in one State, whose lock is released before messages are sent or ancs_seam
 * is called.
 */
#include "services/phone/ancs_logic.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/disc/btapp_disc.h"
#include "host/ble_task_event.h"
#include "host/ble_task_queue.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "services/phone/ancs_server.h"
#include "services/phone/rux_client.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"

namespace {

constexpr UINT8 kInqModeLeGeneral = 0x10;
constexpr UINT8 kInqDuration = 1;
constexpr size_t kPhoneNameCopy = 243;
constexpr size_t kSlots = 255;
constexpr size_t kTokenMax = 1023;
constexpr size_t kTokenMin = 41;
constexpr size_t kKeyBlock = 128;
constexpr size_t kNameFrom = 20;

// The wire order is least significant byte first: 34 12 reads as 0x1234.
UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

struct Slot {
  UINT8 id = 0;
  UINT16 len = 0;
  bool set = false;
  std::string content;
};

// What the callbacks, the search and the command thread share; the members are read and written
// under mu.
struct State {
  os::Mutex mu;
  bool name_from_phone = false;
  bool found = false;
  // Works together with passkey: the key and the end of service discovery can come in either
  // order, and the key is sent when the second of the two arrives.
  bool discovery_complete = false;
  std::string passkey;
  std::string filter = kAncsDefaultFilter;
  tHFP_CONTACT_NAME_CB* contact_cb = nullptr;
  // The link drop a settings text asks for, run off the BTU task.
  std::thread worker;
  os::CondVar worker_cv;
  // A count and not a flag, so requests that arrive while the worker is busy are each carried out.
  int disconnects = 0;
  bool worker_stop = false;

  // A worker still running when the process ends is stopped before its lock and condition go
  // (destroying a condition a thread still waits on never returns).
  ~State() {
    {
      std::lock_guard<os::Mutex> lock(mu);
      worker_stop = true;
    }
    worker_cv.notify_all();
    if (worker.joinable()) worker.join();
  }
};

// Built on first use, so it does not depend on the order in which static objects of different
// files are initialized.
State& S() {
  static State s;
  return s;
}

// Only the notification client's event thread (and the reset) touch the slots.
Slot g_slots[kSlots];

// One event for each kind of answer. A wait that succeeds clears its event, but an answer that
// comes after a timeout leaves the event set; the routines therefore reset it before each new
// request.
host::AutoResetEvent& NameReadWait() {
  static host::AutoResetEvent e(false);
  return e;
}
host::AutoResetEvent& SearchDoneWait() {
  static host::AutoResetEvent e(false);
  return e;
}
host::AutoResetEvent& CfgMtuWait() {
  static host::AutoResetEvent e(false);
  return e;
}
host::AutoResetEvent& CfgDescrWait() {
  static host::AutoResetEvent e(false);
  return e;
}
host::AutoResetEvent& RuxCfgWriteWait() {
  static host::AutoResetEvent e(false);
  return e;
}
host::AutoResetEvent& RuxRecvDataWait() {
  static host::AutoResetEvent e(false);
  return e;
}

bool Signalled(host::AutoResetEvent& e, uint32_t ms) { return e.Wait(ms) == host::WaitResult::kSignalled; }

void SetEvent(host::AutoResetEvent& e, const char* what) {
  if (!e.Set()) AncsLog("[ERR] Set %s event failed !", what);
}

bool IsZero(const BD_ADDR a) {
  const BD_ADDR zero = {};
  return bdaddr_cmp(a, zero) == 0;
}

std::string AddrText(const BD_ADDR a) {
  char b[24];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return b;
}

// After an open failure and the phone's link loss: the target is forgotten and the client told
// through a fresh sender pipe.
void LinkGone() {
  const int state = ancs_sender_pipe_state();
  AncsLog("[ANCSServer] sender_pipe_state: %d", state);
  const BD_ADDR zero = {};
  ancs_set_target_addr(zero);
  // A pipe already waiting for a client is fresh enough, and during an HFP pair command the pipe
  // is left as it is.
  if (state != ANCS_PIPE_WAITING && !ancs_seam.hfp_pair_command()) {
    AncsLog("[ANCSServer] Restart the sender pipe");
    AncsResetSenderPipe();
  }
}

void SendPasskey(const std::string& passkey) { AncsSend(kAncsPasskeyMsg + passkey); }

// Waits for requests and carries them out one by one. A stop wins over requests still counted,
// which are then not carried out.
void DisconnectWorker() {
  State& s = S();
  std::unique_lock<os::Mutex> lock(s.mu);
  for (;;) {
    s.worker_cv.wait(lock, [&] { return s.worker_stop || s.disconnects > 0; });
    if (s.worker_stop) return;
    --s.disconnects;
    // The lock is released for the call, so callbacks can go on using the state while the phone is
    // being disconnected.
    lock.unlock();
    ancs_seam.disconnect_phone();
    lock.lock();
  }
}

void RequestDisconnect() {
  State& s = S();
  std::lock_guard<os::Mutex> lock(s.mu);
  // The worker starts with the first request. It needs the lock held here, so it cannot look at
  // the count before the increment below.
  if (!s.worker.joinable()) {
    s.worker_stop = false;
    s.worker = std::thread(DisconnectWorker);
  }
  ++s.disconnects;
  s.worker_cv.notify_all();
}

void ReleaseSlots() {
  for (Slot& slot : g_slots) slot = Slot{};
}

// Going through c_str() cuts the text at its first zero byte; an attribute that was not delivered
// reads as empty.
std::string SlotText(size_t i) { return g_slots[i].set ? std::string(g_slots[i].content.c_str()) : std::string(); }

// Decides by the app identifier in slot 0 what becomes of the notification. Slots are numbered by
// the attributes' order in the reply, not by their id byte, so this relies on the order in which
// the request listed them.
void ancsDataParser() {
  if (!g_slots[0].set || g_slots[0].content.empty()) {
    AncsLog("ANCS ancsDataParser [ERR] Invalid pAttributeContent content !");
    return;
  }
  enum Action { kData, kNothing, kContact };
  static const struct {
    const char* id;
    Action action;
  } kApps[] = {{"com.apple.MobileSMS", kData},  {"com.apple.mobilecal", kData},
               {"com.apple.reminders", kData},  {"com.apple.AppStore", kNothing},
               {"com.apple.mobilephone", kContact}};
  const std::string& app = g_slots[0].content;
  // An app that is not in the table keeps this value, and its notification is dropped without a
  // message.
  Action action = kNothing;
  for (const auto& a : kApps) {
    const size_t n = std::strlen(a.id);
    // Compares only the first n bytes, so an identifier that merely starts with a table entry
    // matches too.
    if (app.size() >= n && std::memcmp(app.data(), a.id, n) == 0) {
      action = a.action;
      break;
    }
  }
  if (action == kData) {
    // Slots 1, 3 and 5 become ATTRIBUTE1, 2 and 3; slots 2 and 4 are not passed on.
    AncsSend(kAncsDataMsg + SlotText(0) + ";ATTRIBUTE1=" + SlotText(1) + ";ATTRIBUTE2=" + SlotText(3) +
             ";ATTRIBUTE3=" + SlotText(5));
  } else if (action == kContact) {
    const std::string title = SlotText(1);
    tHFP_CONTACT_NAME_CB* cb;
    {
      std::lock_guard<os::Mutex> lock(S().mu);
      // The pointer is copied under the lock and called without it, so the receiver may call back
      // into this code, for example to install another callback, without a deadlock.
      cb = S().contact_cb;
    }
    if (!title.empty()) {
      AncsLog("[HFPServer] Get contact name from ANCS: size=%u", static_cast<unsigned>(title.size()));
      if (cb != nullptr) cb(title.c_str());
    }
  }
  ReleaseSlots();
}

void RuxSettingDataParser(const std::string& text) {
  AncsLog("ANCS RuxSettingDataParser [info] strRuxSettings: %s", AncsMaskText(text).c_str());
  const std::string message = kRuxSettingsMsg + text;
  if (text.compare(0, std::strlen(kRuxDisconnectRequest), kRuxDisconnectRequest) == 0) {
    AncsLog("[ANCSServer] The phone asks to drop its link");
    // Only counts the request; the worker does the disconnect, since this runs in a stack callback
    // that must not wait for the link to go.
    RequestDisconnect();
  } else if (text.compare(0, std::strlen(kRuxFiltersPrefix), kRuxFiltersPrefix) == 0) {
    {
      std::lock_guard<os::Mutex> lock(S().mu);
      S().filter = text;
    }
    AncsLog("[ANCSServer] Set ANCS filters: %s", AncsMaskText(text).c_str());
  }
  // Each settings text is forwarded, also those acted on above. Sending before the event is set
  // lets the client see the settings ahead of the connected message, which ConfigureProcedure
  // sends only after its wait.
  AncsSend(message);
  SetEvent(RuxRecvDataWait(), "g_hRuxRecvDataWait");
}

}  // namespace

// ----- The task and the name search ----------------------------------------------------------------

void ProcessAncsTaskEvent() {
  if (ReadAncsStatus() != 0) {
    host::BleTaskManagerLog("ProcessAncsTaskEvent - previous ANCS scan is not complete yet. skip.");
    return;
  }
  if (!ancsServerTriggerSearch()) {
    host::BleTaskManagerLog("[Finish:Type%d] ProcessAncsTaskEvent - ANCS device not found", host::kBleTaskAncs);
    return;
  }
  AncsEstablishConnectionWait().Reset();
  if (Signalled(AncsEstablishConnectionWait(), kAncsConnectionWaitMs)) {
    host::BleTaskManagerLog("[Finish:Type%d] ProcessAncsTaskEvent - ANCS establish the connection complete",
                            host::kBleTaskAncs);
  } else {
    host::BleTaskManagerLog("[Finish:Type%d] ProcessAncsTaskEvent [ERR] ANCS establish the connection complete timeout !!",
                            host::kBleTaskAncs);
  }
}

// Gets the phone's name, first from the phone over its HFP link and otherwise from the
// paired-phone file, then searches LE advertisers for that name. AncsSearchCallback stores the
// address of a match; the result here tells the caller whether to wait for a connection.
bool ancsServerTriggerSearch() {
  AncsLog("ANCS ancsServerTriggerSearch");
  {
    std::lock_guard<os::Mutex> lock(S().mu);
    S().name_from_phone = false;
  }
  // Emptied so that the check below can tell when no source gave a name. A name stored earlier by
  // a scan command does not survive this.
  ancs_set_target_name("");
  BD_ADDR peer = {};
  if (ancs_seam.hfp_peer(peer)) {
    // Cleared before the request, so an early answer is not lost.
    NameReadWait().Reset();
    ancs_seam.read_remote_name(peer, get_device_name_cb);
    Signalled(NameReadWait(), kAncsNameReadWaitMs);
  }
  bool from_phone;
  {
    std::lock_guard<os::Mutex> lock(S().mu);
    from_phone = S().name_from_phone;
  }
  // The file is tried only when the phone gave no name, whether it refused, timed out or has no
  // HFP link.
  if (!from_phone && !ancsQueryNameByFile()) {
    AncsLog("[ANCSServer] Not get devie name");
    WriteAncsStatus(ANCS_STATUS_NO_NAME, 0);
    return false;
  }
  // The file can be decoded and still give nothing: a token of 41 characters has 20 pairs, while
  // the name starts at pair 20.
  if (ancs_target().name[0] == '\0') {
    AncsLog("[ANCSServer] Not get devie name");
    WriteAncsStatus(ANCS_STATUS_NO_NAME, 0);
    return false;
  }
  tBTM_INQ_PARMS inq{};
  inq.mode = kInqModeLeGeneral;
  inq.duration = kInqDuration;
  ancs_seam.search_cancel();
  os::GetClock().SleepMs(kAncsSearchCancelPauseMs);
  {
    std::lock_guard<os::Mutex> lock(S().mu);
    // Cleared after the cancel and its pause, so a match left by an earlier search is not taken
    // for one of this search.
    S().found = false;
  }
  // Each turn is one short inquiry. The flag is tested before a new one starts, so a match in the
  // second turn, say, prevents a third.
  for (int i = 0; i < kAncsSearchTries; ++i) {
    {
      std::lock_guard<os::Mutex> lock(S().mu);
      if (S().found) break;
    }
    SearchDoneWait().Reset();
    ancs_seam.search(&inq, AncsSearchCallback);
    Signalled(SearchDoneWait(), kAncsSearchWaitMs);
  }
  ancs_seam.search_cancel();
  bool found;
  {
    std::lock_guard<os::Mutex> lock(S().mu);
    found = S().found;
  }
  if (found) {
    AncsLog("[ANCSServer] %s: device found", __func__);
    WriteAncsStatus(ANCS_STATUS_FOUND, 0);
    AncsSend(kAncsScanFound + AddrText(ancs_target().bd_addr));
  } else {
    AncsLog("[ANCSServer] %s: device not found", __func__);
    WriteAncsStatus(ANCS_STATUS_NOT_FOUND, 0);
  }
  return found;
}

void get_device_name_cb(void* p_data) {
  const auto* r = static_cast<const tBTM_REMOTE_DEV_NAME*>(p_data);
  if (r == nullptr) return;
  // The name field need not be terminated, so the length is limited both by the copy limit and by
  // the size of the field.
  const size_t len = strnlen(reinterpret_cast<const char*>(r->remote_bd_name),
                             std::min<size_t>(kPhoneNameCopy, sizeof(r->remote_bd_name)));
  if (r->status != 0 || len == 0) {
    // A failed or empty read is no name: the file is asked next.
    AncsLog("[ANCSServer] get_device_name_cb [ERR] no name (status %u)", r->status);
    SetEvent(NameReadWait(), "name read");
    return;
  }
  // The name is stored before the flag and the event, so the search finds it in place as soon as
  // its wait ends.
  ancs_set_target_name(std::string(reinterpret_cast<const char*>(r->remote_bd_name), len));
  {
    std::lock_guard<os::Mutex> lock(S().mu);
    S().name_from_phone = true;
  }
  AncsLog("[ANCSServer] get_device_name_cb");
  SetEvent(NameReadWait(), "name read");
}

void AncsSearchCallback(UINT8 event, tBTA_DM_SEARCH* p_data) {
  switch (event) {
    case BTA_DM_INQ_RES_EVT: {
      if (p_data == nullptr) return;
      const tBTA_DM_INQ_RES& r = p_data->inq_res;
      AncsLog("BTA_DM_INQ_RES_EVT: device bda (PII), rssi = %d", r.rssi);
      char name[ANCS_TARGET_NAME_MAX + 1] = {};
      if (r.p_eir != nullptr) btapp_dm_get_eir_name(name, r.p_eir, sizeof name);
      const tANCS_TARGET t = ancs_target();
      // A nameless advertiser never matches: the target name is never empty here.
      if (name[0] != '\0' && std::strcmp(name, t.name) == 0 && r.device_type == BT_DEVICE_TYPE_BLE) {
        ancs_set_target_addr(r.bd_addr);
        {
          std::lock_guard<os::Mutex> lock(S().mu);
          S().found = true;
        }
        ancs_seam.search_cancel();
      }
      break;
    }
    case BTA_DM_INQ_CMPL_EVT:
      // Inquiry complete does not end the wait itself. The cancel asked for here brings the
      // cancel-complete event below, which does, so a search that found the phone and one that ran
      // out leave by the same path.
      ancs_seam.search_cancel();
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      SetEvent(SearchDoneWait(), "search done");
      break;
    default:
      break;
  }
}

// ----- Link callbacks ------------------------------------------------------------------------------

void GattpEventCallback(const tBTAPP_GATTC_PROFILE_EVT_REC* p_rec) {
  AncsLog("GattpEventCallback - begin");
  if (p_rec == nullptr) {
    AncsLog("GattpEventCallback [ERR] Invalid raw_data!");
    return;
  }
  if (p_rec->data_len == BTAPP_DM_VALUE_REC_LEN) {
    // Valid only after the length check above: both record types must begin with the same length
    // field for this cast to work.
    const auto* v = reinterpret_cast<const tBTAPP_DM_VALUE_REC*>(p_rec);
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(v->value));
    if (v->event == BTA_DM_BLE_PASSKEY_NOTIF_EVT) WriteAncsStatus(ANCS_STATUS_PASSKEY, static_cast<int>(v->value));
    if (v->event == BTA_DM_BLE_NC_REQ_EVT) WriteAncsStatus(ANCS_STATUS_COMPARE, static_cast<int>(v->value));
    std::string send;
    {
      std::lock_guard<os::Mutex> lock(S().mu);
      S().passkey = text;
      // Discovery is already over, so the key goes out now and the flag is used up. Otherwise the
      // key stays in the state until the walk-done event fetches it.
      if (S().discovery_complete) {
        S().discovery_complete = false;
        send.swap(S().passkey);
      }
    }
    if (!send.empty()) SendPasskey(send);
  } else if (p_rec->data_len == 1) {
    switch (p_rec->event) {
      case BTAPP_GATTC_PROFILE_ANCS_OPEN_EVT: {
        std::lock_guard<os::Mutex> lock(S().mu);
        // A key left over from an earlier link must not be shown for this one.
        S().passkey.clear();
      }
        AncsLog("GattpEventCallback [info] GATT connected");
        WriteAncsStatus(ANCS_STATUS_OPENED, 0);
        break;
      case BTAPP_GATTC_PROFILE_ANCS_CLOSE_EVT:
        AncsLog("GattpEventCallback [info] GATT disconnect");
        // The profile has closed, but the LE link below it may still be up and is closed as well.
        // The event then frees the BLE task from its connection wait.
        ancs_seam.close_acl(ancs_target().bd_addr);
        SetEvent(AncsEstablishConnectionWait(), "g_hEstablishConnectionWait");
        break;
      case BTAPP_GATTC_PROFILE_ANCS_WALK_DONE_EVT: {
        std::string send;
        {
          std::lock_guard<os::Mutex> lock(S().mu);
          S().discovery_complete = true;
          // Swapping empties the stored key in the same step, so it is sent once. With no key yet,
          // the flag stays set and the key is sent directly when it comes.
          send.swap(S().passkey);
        }
        AncsLog("GattpEventCallback [info] GATT service discovery complete");
        if (!send.empty()) SendPasskey(send);
        break;
      }
      case BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT:
        AncsLog("GattpEventCallback [info] Write characteristic descriptor complete !");
        // The data source and notification source subscriptions share this event, so
        // cfgAncsService may have only one of them under way at a time.
        SetEvent(CfgDescrWait(), "g_hGattCfgDescrWait");
        break;
      case BTAPP_GATTC_PROFILE_MTU_EVT:
        AncsLog("GattpEventCallback [info] GATT set MTU complete");
        SetEvent(CfgMtuWait(), "g_hGattCfgMtuWait");
        break;
      case BTAPP_GATTC_PROFILE_ANCS_OPEN_FAIL_EVT:
        ancs_seam.ancs_disconnect(ancs_target().bd_addr);
        SetEvent(AncsEstablishConnectionWait(), "g_hEstablishConnectionWait");
        AncsLog("GattpEventCallback [ERR] GATT open fail !");
        WriteAncsStatus(ANCS_STATUS_OPEN_FAILED, 0);
        LinkGone();
        break;
      case BTAPP_GATTC_PROFILE_WRITE_FAIL_133_EVT: {
        AncsLog("GattpEventCallback [ERR] GATT status error !");
        bool held;
        {
          std::lock_guard<os::Mutex> lock(S().mu);
          // While a passkey is held for the end of discovery, the pairing is still under way and
          // the status error is not passed to the client.
          held = !S().passkey.empty();
        }
        if (!held) AncsSend(kAncsStatusErrorMsg);
        break;
      }
      default:
        AncsLog("GattpEventCallback [warning] Unexpected GATT event !");
        break;
    }
  } else {
    AncsLog("GattpEventCallback [warning] Unexpected event ! (raw_data_len: %d)", p_rec->data_len);
  }
  AncsLog("GattpEventCallback - end");
}

void GattBtDmEventCallback(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec == nullptr || p_rec->len != BTAPP_DM_EVENT_REC_LEN) {
    AncsLog("GattBtDmEventCallback [ERR] Invalid data length");
    return;
  }
  const tANCS_TARGET t = ancs_target();
  if (p_rec->event == BTA_DM_AUTH_CMPL_EVT) {
    // The stack reports authentication for every device, classic ones too, so only the current
    // target counts. The zero test keeps an unset target from matching.
    if (IsZero(t.bd_addr) || bdaddr_cmp(p_rec->bd_addr, t.bd_addr) != 0) {
      AncsLog("GattBtDmEventCallback [warning]  The authentication event is not for ANCS");
      return;
    }
    // This result is a success flag: unlike an HCI status, nonzero means the authentication
    // passed.
    const bool ok = p_rec->result != 0;
    WriteAncsStatus(ok ? ANCS_STATUS_AUTH_OK : ANCS_STATUS_AUTH_FAILED, 0);
    AncsLog(ok ? "%s [info] Authentication success" : "%s [info] Authentication failed", __func__);
    AncsSend(std::string(kAncsAuthMsg) + (ok ? "TRUE" : "FALSE"));
    if (!ok) {
      AncsLog("GattBtDmEventCallback [info] Do GATT disconnect due to authentication fail");
      ancs_seam.force_bond();
      if (ancs_seam.ancs_check_status(t.bd_addr)) ancs_seam.ancs_disconnect(t.bd_addr);
      // No configuration will follow a failed authentication, so the BLE task is released now
      // instead of at its timeout.
      SetEvent(AncsEstablishConnectionWait(), "g_hEstablishConnectionWait");
    }
  } else if (p_rec->event == BTA_DM_LINK_DOWN_EVT) {
    AncsLog("GattBtDmEventCallback [info] Address (PII) link down");
    if (IsZero(t.bd_addr) || bdaddr_cmp(p_rec->bd_addr, t.bd_addr) != 0) return;
    {
      std::lock_guard<os::Mutex> lock(S().mu);
      // The key and the flag belong to the link that has just gone; kept, they could send an old
      // key or send a new one before its discovery has ended.
      S().passkey.clear();
      S().discovery_complete = false;
    }
    AncsLog("GattBtDmEventCallback [info] GATT disconnect");
    AncsSend(kAncsDisconnectedMsg);
    LinkGone();
  } else {
    AncsLog("%s [warning] Unknown event(%d) from BtDm callback", __func__, p_rec->event);
  }
}

void BtHfpEventCallback(const tHFP_OPEN_ADDR_REC* p_rec) {
  if (p_rec != nullptr && p_rec->len == BD_ADDR_LEN) {
    AncsLog("BtHfpEventCallback [info] Receive the HFP connection address");
  } else {
    AncsLog("BtHfpEventCallback [warning] Unexpected event ! (raw_data_len: %d)", p_rec != nullptr ? p_rec->len : 0);
  }
}

void AncsClearDiscoveryComplete() {
  std::lock_guard<os::Mutex> lock(S().mu);
  S().discovery_complete = false;
}

void AncsClearNameFromPhone() {
  std::lock_guard<os::Mutex> lock(S().mu);
  S().name_from_phone = false;
}

// ----- Configuration sequences ---------------------------------------------------------------------

bool cfgRuxSettingService() {
  AncsLog("ANCS cfgRuxSettingService");
  const tANCS_TARGET t = ancs_target();
  if (!ancs_seam.ancs_check_status(t.bd_addr)) {
    AncsLog("ANCS cfgRuxSettingService [ERR]  Target remote device connection doesn't exist");
    return false;
  }
  CfgMtuWait().Reset();
  ancs_seam.ruxs_config_mtu(t.bd_addr, kRuxConfigMtu);
  // Must be registered before the subscription below, because the write-done record that ends the
  // next wait comes through this callback.
  ancs_seam.ruxs_info_register();
  if (!Signalled(CfgMtuWait(), kRuxMtuWaitMs)) {
    AncsLog("cfgRuxSettingService [ERR] Fail to wait cfg MTU event (error_no: %lu)", 0ul);
    return false;
  }
  RuxCfgWriteWait().Reset();
  ancs_seam.ruxs_cfg(t.bd_addr);
  if (!Signalled(RuxCfgWriteWait(), kRuxWriteWaitMs)) {
    ancs_seam.force_bond();
    AncsLog("cfgRuxSettingService [ERR] Fail to wait cfg Rux(NS) event (error_no: %lu)", 0ul);
    AncsLog("cfgRuxSettingService [WAS] bypass incorrect Rux setting");
    // A phone that does not confirm the subscription is accepted: the version write and the
    // settings are skipped, and the notification service can still be configured.
    return true;
  }
  const std::vector<UINT8> value = AncsVersionValue(kRuxVersionCut);
  if (value.empty()) {
    AncsLog("GattWriteSwVersionForRux - [ERR] Can't retrieve the software version !");
    return false;
  }
  // Both events are reset before the write, because the settings may arrive before the write is
  // confirmed and must still count.
  RuxRecvDataWait().Reset();
  RuxCfgWriteWait().Reset();
  ancs_seam.ruxs_write_value(t.bd_addr, value);
  if (!Signalled(RuxCfgWriteWait(), kRuxWriteWaitMs)) {
    AncsLog("cfgRuxSettingService [ERR] Fail to wait cfg Rux(write) event (error_no: %lu)", 0ul);
    return false;
  }
  if (Signalled(RuxRecvDataWait(), kRuxSettingsWaitMs)) {
    AncsLog("cfgRuxSettingService [info] The RUX setting data has send to ANCS node module");
  } else {
    // Missing settings are not a failure; the filter text keeps the value it had.
    AncsLog("cfgRuxSettingService [ERR][WAS] Fail to wait RUX setting data event (error_no: %lu)", 0ul);
  }
  return true;
}

bool cfgAncsService() {
  AncsLog("ANCS cfgAncsService");
  const tANCS_TARGET t = ancs_target();
  if (!ancs_seam.ancs_check_status(t.bd_addr)) {
    AncsLog("ANCS cfgAncsService [ERR]  Target remote device connection doesn't exist");
    return false;
  }
  CfgDescrWait().Reset();
  // The data source (2) comes before the notification source (1). As soon as the latter is on, the
  // phone may announce notifications, and the answers to the client's requests for them arrive on
  // the data source.
  ancs_seam.ancs_cfg(t.bd_addr, 2);
  if (!Signalled(CfgDescrWait(), kAncsDescrWaitMs)) {
    ancs_seam.force_bond();
    AncsLog("cfgAncsService [ERR] Fail to wait ANCS cinfigure DS event (error_no: %lu)", 0ul);
    return false;
  }
  AncsLog("cfgAncsService [info] Configure ANCS(DS) complete");
  CfgDescrWait().Reset();
  ancs_seam.ancs_cfg(t.bd_addr, 1);
  if (!Signalled(CfgDescrWait(), kAncsDescrWaitMs)) {
    AncsLog("cfgAncsService [ERR] Fail to wait ANCS cinfigure NS event (error_no: %lu)", 0ul);
    return false;
  }
  AncsLog("cfgAncsService [info] Configure ANCS(NS) complete");
  return true;
}

// ----- Receivers -----------------------------------------------------------------------------------

void DataParserCallback(const UINT8* p_record, size_t len) {
  AncsLog("ANCS RAWDATA - - - - - - - - - - - - - - - - - - - - - - - BEGIN");
  ReleaseSlots();
  if (p_record == nullptr || len < 2) {
    AncsLog("DataParserCallback [ERR] record of %u bytes", static_cast<unsigned>(len));
    return;
  }
  const size_t n = Le16(p_record);
  AncsLog("%s NTF rawdata length >>> %d <<< for NTF ", "DataParserCallback", static_cast<int>(n));
  const UINT8* reply = p_record + 2;
  // The reply needs at least its command byte and four UID bytes. len is at least 2 here, so the
  // subtraction cannot wrap.
  if (n > len - 2 || n < 5) {
    AncsLog("DataParserCallback [ERR] notification reply of %u bytes in a record of %u", static_cast<unsigned>(n),
            static_cast<unsigned>(len));
    return;
  }
  // Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise be
  // shifted into the sign of an int. 78 56 34 12 gives 0x12345678.
  const UINT32 uid = static_cast<UINT32>(reply[1]) | (static_cast<UINT32>(reply[2]) << 8) |
                     (static_cast<UINT32>(reply[3]) << 16) | (static_cast<UINT32>(reply[4]) << 24);
  AncsLog("AncsNtfResult.CommandID: 0x%02X", reply[0]);
  AncsLog("AncsNtfResult.NotificationUID: 0x%08X", uid);
  size_t at = 5;
  for (size_t slot = 0; at < n && slot < kSlots; ++slot) {
    // The first test makes sure the three header bytes are there before the second reads the
    // length from them. With n = 12, an attribute at 5 with length 4 ends exactly at 5 + 3 + 4 =
    // 12 and fits; length 5 would discard the whole record.
    if (n - at < 3 || n - at - 3 < Le16(reply + at + 1)) {
      AncsLog("DataParserCallback [ERR] attribute at %u runs past the reply", static_cast<unsigned>(at));
      ReleaseSlots();
      return;
    }
    Slot& s = g_slots[slot];
    s.id = reply[at];
    s.len = Le16(reply + at + 1);
    s.content.assign(reinterpret_cast<const char*>(reply + at + 3), s.len);
    s.set = true;
    AncsLog("==== AttributeID 0x%02X, AttributeLength %d bytes (0x%04X) ====", s.id, s.len, s.len);
    at += 3 + s.len;
  }
  // The app reply's length is read only when two bytes remain after the notification reply. It is
  // used for the log alone.
  const size_t m = len - 2 - n >= 2 ? Le16(p_record + 2 + n) : 0;
  AncsLog("%s APP rawdata length >>> %d <<< for APP ", "DataParserCallback", static_cast<int>(m));
  AncsLog("ANCS RAWDATA - - - - - - - - - - - - - - - - - - - - - - - E N D");
  ancsDataParser();
}

// The record is a two-byte length and its data. One byte is an event code, two or more are a
// settings text, and a length of 0 is ignored.
void RuxSettingDataCallback(const UINT8* p_record) {
  AncsLog("ANCS RUXS RAWDATA - - - - - - - - - - - - - - - - - - - - - - - BEGIN");
  if (p_record == nullptr) return;
  const size_t len = Le16(p_record);
  AncsLog("%s RUXS rawdata length >>> %d <<< for SETTING ", "RuxSettingDataCallback", static_cast<int>(len));
  if (len == 1) {
    if (p_record[2] == RUXS_EVT_WRITE_DONE) SetEvent(RuxCfgWriteWait(), "g_hRuxCfgWriteWait");
  } else if (len > RUXS_VALUE_MAX) {
    // The record's buffer holds no more than this.
    AncsLog("[ANCSServer][ERR] setting data size is larger than buffer size");
  } else if (len >= 2) {
    const char* text = reinterpret_cast<const char*>(p_record + 2);
    // The text may end before the stated length, so it is cut at its first zero byte.
    RuxSettingDataParser(std::string(text, strnlen(text, len)));
  }
  AncsLog("ANCS RUXS RAWDATA - - - - - - - - - - - - - - - - - - - - - - - E N D");
}

std::string AncsFilterText() {
  std::lock_guard<os::Mutex> lock(S().mu);
  return S().filter;
}

// One callback is held at a time: a new one replaces it, and null switches the reports off.
void AncsInstallContactNameCb(tHFP_CONTACT_NAME_CB* p_cb) {
  std::lock_guard<os::Mutex> lock(S().mu);
  S().contact_cb = p_cb;
}

// ----- The paired-phone file -----------------------------------------------------------------------

int HexDigitValue(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Recovers the phone's name from the token and the key. Each pair of hex digits gives a byte,
// which is XORed with the key byte at its place and a mask: one mask for even places, one for odd.
// False is returned only for a wrong key length or a short token; an empty name still counts as
// success.
bool AncsDecodePairedPhoneToken(const std::string& token, const std::string& key, std::string* name) {
  if (key.size() != kPairedPhoneKeyLen || token.size() < kTokenMin) return false;
  UINT8 block[kKeyBlock] = {};
  std::memcpy(block, key.data(), kPairedPhoneKeyLen);
  // Only the first 128 pairs are used, so a name has at most (128 - 20) / 2 = 54 bytes.
  const size_t pairs = std::min(token.size() / 2, kKeyBlock);
  UINT8 d[kKeyBlock] = {};
  for (size_t k = 0; k < pairs; ++k) {
    d[k] = static_cast<UINT8>(16 * HexDigitValue(token[2 * k]) + HexDigitValue(token[2 * k + 1]));
  }
  // The two masks are taken from bytes 10 and 11 of the token itself. Byte 0, for example, becomes
  // d[0] ^ block[0] ^ d[10] ^ block[10].
  const UINT8 s0 = d[10] ^ block[10];
  const UINT8 s1 = d[11] ^ block[11];
  UINT8 plain[kKeyBlock] = {};
  for (size_t k = 0; k < pairs; ++k) {
    const UINT8 w = (k == 10 || k == 11) ? block[k] : static_cast<UINT8>(block[k] ^ (k % 2 == 0 ? s0 : s1));
    plain[k] = d[k] ^ w;
  }
  name->clear();
  // The unmasked bytes are hex digits again, so two of them make one character: '4' and 'A' give
  // 0x4A, 'J'. A pair worth 0 ends the name.
  for (size_t i = kNameFrom; i + 1 < pairs; i += 2) {
    const char c = static_cast<char>(16 * HexDigitValue(static_cast<char>(plain[i])) +
                                     HexDigitValue(static_cast<char>(plain[i + 1])));
    if (c == '\0') break;
    name->push_back(c);
  }
  return true;
}

std::string AncsPairedPhonePath() {
  // Trailing separators are removed so that exactly one stands before the file name, whether or
  // not the folder came with one.
  std::string folder = os::TempFolder();
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + os::PathSeparator() + kPairedPhoneFileName;
}

bool ancsQueryNameByFile() {
  AncsLog("[ANCSServer] %s", "ancsQueryNameByFile");
  const std::string key = ancs_seam.paired_phone_key();
  if (key.size() != kPairedPhoneKeyLen) {
    AncsLog("[ANCSServer] No key for the pair file");
    return false;
  }
  std::FILE* f = os::OpenFile(AncsPairedPhonePath(), "rb");
  if (f == nullptr) {
    AncsLog("[ANCSServer] Cannot open pair file");
    return false;
  }
  std::string token;
  // An int, because EOF must stay distinct from the byte 0xFF.
  int c;
  while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
  }
  // Takes the first word of the file only, up to the limit; what follows it is not read.
  while (c != EOF && !std::isspace(c) && token.size() < kTokenMax) {
    token.push_back(static_cast<char>(c));
    c = std::fgetc(f);
  }
  std::fclose(f);
  std::string name;
  if (!AncsDecodePairedPhoneToken(token, key, &name)) return false;
  ancs_set_target_name(name);
  AncsLog("[ANCSServer] Got peer name");
  return true;
}

// ----- Lifecycle -----------------------------------------------------------------------------------

void ancs_logic_reset() {
  State& s = S();
  std::thread worker;
  {
    std::lock_guard<os::Mutex> lock(s.mu);
    s.worker_stop = true;
    s.worker_cv.notify_all();
    // The thread is moved out under the lock and joined without it, since the worker needs that
    // lock to see the stop and leave.
    worker.swap(s.worker);
  }
  if (worker.joinable()) worker.join();
  {
    std::lock_guard<os::Mutex> lock(s.mu);
    s.worker_stop = false;
    s.disconnects = 0;
    s.name_from_phone = s.found = s.discovery_complete = false;
    s.passkey.clear();
    s.filter = kAncsDefaultFilter;
  }
  ReleaseSlots();
  for (host::AutoResetEvent* e : {&NameReadWait(), &SearchDoneWait(), &CfgMtuWait(), &CfgDescrWait(),
                                  &RuxCfgWriteWait(), &RuxRecvDataWait()}) {
    e->Reset();
  }
}

void ancs_logic_install() {
  // Both hooks must be in place before scans are queued or HFP opens; until then the task queue
  // has no handler of this service to run.
  phone_seam.ancs_open_addr_cb = BtHfpEventCallback;
  host::BleTaskHandlers handlers;
  handlers.ProcessAncsTaskEvent = ProcessAncsTaskEvent;
  host::RegisterBleTaskHandlers(handlers);
}
