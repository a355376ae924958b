// The commands of the notification service's command pipe.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "host/ble_task_queue.h"
#include "os/clock.h"
#include "os/version.h"
#include "host/btui_cfg_paired_phone.h"
#include "services/phone/ancs_logic.h"
#include "services/phone/ancs_server.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_control.h"
#include "services/phone/rux_client.h"
#include "services/phone/btapp_hs.h"
#include "stack/btm/btm_api.h"

namespace {

constexpr UINT16 kRuxMtu = 143;
constexpr uint32_t kConnectPauseMs = 500;
constexpr uint32_t kStopScanPauseMs = 1000;
constexpr size_t kVersionCut = 25;
constexpr UINT8 kVersionTag = 0x11;

inline constexpr char kCheckTrue[] = "CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=TRUE";
inline constexpr char kCheckFalse[] = "CMD=BT_GATT_CHECK_CONNECTON_STATUS;KEY=FALSE";
inline constexpr char kDisconnectFalse[] = "CMD=BT_GATT_DISCONNECT;KEY=FALSE";
inline constexpr char kSetMtu[] = "CMD=BT_GATT_SET_MTU";
inline constexpr char kConnected[] = "CMD=BT_GATT_EVENT;EVENT=GATT_CONNECTED";
inline constexpr char kFilterPrefix[] = "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=";

void RuxMtu(const BD_ADDR bda, UINT16 mtu) { btapp_ruxs_config_mtu(bda, mtu); }
void RuxInfo() { btapp_ruxs_info_register(RuxSettingDataCallback); }
void RuxWrite(const BD_ADDR bda, const std::vector<UINT8>& v) { btapp_ruxs_write_value(bda, v.data(), v.size()); }
// The 0 is the mask of services to discover: the search only runs the inquiry and asks nothing of
// the devices it finds.
void Search(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback) { BTA_DmSearch(p_inq, 0, p_cback); }
void ReadName(const BD_ADDR bda, tBTA_CMPL_CBACK* p_cback) { BTA_DmReadRemoteDeviceName(bda, p_cback, BT_TRANSPORT_BR_EDR); }
// FALSE leaves the device's record in the stack, and naming the LE transport leaves a classic link
// to the same phone alone.
void CloseLeAcl(const BD_ADDR bda) { BTA_DmCloseACL(bda, FALSE, BT_TRANSPORT_LE); }
// The address is copied while the HFP lock is held, so a disconnect cannot change it halfway. On
// false the caller's buffer is untouched.
bool HfpPeer(BD_ADDR bda) {
  HfpLock lock(hfp_mutex());
  if (!btui_hsc_cb.conn_cb[0].is_open) return false;
  bdaddr_copy(bda, btui_hsc_cb.conn_cb[0].bd_addr);
  return true;
}
bool HfpPairCommand() {
  HfpLock lock(hfp_mutex());
  return hfp_flags.bIsPairCommand;
}
std::string PairedPhoneKey() { return btui_cfg_paired_phone_key(); }

BOOLEAN HfpOpen() {
  HfpLock lock(hfp_mutex());
  return btui_hsc_cb.conn_cb[0].is_open ? TRUE : FALSE;
}

// A failed read gives an empty name, and the version text built from it then simply ends in '#'.
std::string LocalName() {
  char* name = nullptr;
  if (BTM_ReadLocalDeviceName(&name) != 0 || name == nullptr) return "";
  return name;
}

bool OwnVersion(uint16_t parts[4]) {
  os::FileVersion v;
  if (!os::ReadOwnFileVersion(&v)) return false;
  parts[0] = v.major;
  parts[1] = v.minor;
  parts[2] = v.build;
  parts[3] = v.revision;
  return true;
}

// Fills the call table during static initialization. ancs_seam is defined further down in this
// file, so it must stay free of a run-time initializer: that would run after this constructor and
// overwrite the table.
struct ResetOnce {
  ResetOnce() { ancs_seam_reset(); }
} reset_once;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsZero(const BD_ADDR a) {
  const BD_ADDR zero = {};
  return bdaddr_cmp(a, zero) == 0;
}

// An integer with the usual base prefixes; false for anything else.
bool ParseInt(const std::string& text, long* value) {
  if (text.empty()) return false;
  // strtol sets errno on failure but does not clear it on success, so a value left by an earlier
  // call would be read as an overflow.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "2" gives 2, "0x10" gives 16 and "010" gives 8.
  const long v = std::strtol(text.c_str(), &end, 0);
  // Refuses a number out of range for long, a text without digits and one with anything after the
  // number, such as "2x". The caller's value is written only on success.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

// Prepares a scan and leaves the search itself to the BLE task queue, which later runs
// ProcessAncsTaskEvent. The pairing form needs an open HFP link and does not store the key as
// target name, yet an empty key ends both forms before anything is queued.
void ScanProcedure(bool pair, const std::string& key) {
  WriteAncsStatus(ANCS_STATUS_SCAN, 0);
  if (pair) {
    ancs_seam.clear_name_from_phone();
    if (!ancs_seam.hfp_link_open()) {
      AncsLog("[ANCSServer] HFP does not connect. Do not start ANCS");
      WriteAncsStatus(ANCS_STATUS_NO_HFP, 0);
      return;
    }
  }
  AncsLog("ANCSServer::processCommand - Start ancs device scan, device name size=%u", static_cast<unsigned>(key.size()));
  if (key.empty()) {
    AncsLog("processCommand [ERR] Invalid target remote device name");
    return;
  }
  if (!pair) ancs_set_target_name(key);
  const tANCS_TARGET t = ancs_target();
  // A link left from an earlier target is dropped first. Zeroing the address then makes
  // GattBtDmEventCallback ignore later events of that old link, until the search stores a new
  // match.
  if (!IsZero(t.bd_addr)) {
    if (ancs_seam.ancs_check_status(t.bd_addr)) {
      AncsLog("processCommand [info] Disconnect the previous ANCS connection before scan");
      ancs_seam.ancs_disconnect(t.bd_addr);
    }
    const BD_ADDR zero = {};
    ancs_set_target_addr(zero);
  }
  host::BleTask task;
  task.type = host::kBleTaskAncs;
  switch (host::EnqueueBleTask(task)) {
    case host::BleEnqueueResult::kQueued:
      host::BleTaskManagerLog("[Enqueue:Type%d] Push ANCS task to queue", task.type);
      break;
    case host::BleEnqueueResult::kNoManager:
      AncsLog("processCommand [ERR] Invalid hWaitNextTaskIdle for task manager");
      break;
    case host::BleEnqueueResult::kSignalFailed:
      host::BleTaskManagerLog("[Enqueue:Type%d] Push ANCS task to queue", task.type);
      AncsLog("processCommand [ERR] Set hWaitNextTaskIdle event failed !");
      break;
  }
}

// The order matters: the stale discovery flag is cleared and the callbacks are registered before
// the connect, because the open event and a passkey may follow at once and would otherwise find no
// receiver.
void ConnectProcedure() {
  AncsLog("processCommand [info] ANCS connect to target device");
  ancs_seam.clear_discovery_complete();
  ancs_seam.profile_register_eventcb(ancs_seam.GattpEventCallback);
  ancs_seam.dm_event_register_cb(ancs_seam.GattBtDmEventCallback);
  ancs_seam.ancs_info_register(ancs_seam.DataParserCallback);
  os::GetClock().SleepMs(kConnectPauseMs);
  const tANCS_TARGET t = ancs_target();
  ancs_seam.ancs_connect(t.bd_addr, TRUE);
}

// Runs both configuration sequences in turn on the calling thread, which blocks through their
// waits. The client hears of the connection only when both have passed and the link is still up.
void ConfigureProcedure() {
  if (!ancs_seam.cfgRuxSettingService()) {
    AncsLog("processCommand [ERR] Fail to configure Rux setting service");
    return;
  }
  if (!ancs_seam.cfgAncsService()) {
    AncsLog("processCommand [ERR] The ANCS config fail");
    AncsEstablishConnectionWait().Set();
    return;
  }
  const tANCS_TARGET t = ancs_target();
  // The sequences above can wait a long time for the phone, so the link is checked again before it
  // is reported as configured.
  if (!ancs_seam.ancs_check_status(t.bd_addr)) {
    AncsLog("processCommand [ERR] The ANCS connection has been disconnect");
    WriteAncsStatus(ANCS_STATUS_LINK_GONE, 0);
    return;
  }
  // Ends the wait in ProcessAncsTaskEvent, which has kept the BLE task busy since the search found
  // the phone.
  AncsEstablishConnectionWait().Set();
  AncsLog("processCommand [info] Send connection change to ANCS node module (%s)", kConnected);
  WriteAncsStatus(ANCS_STATUS_CONFIGURED, 0);
  AncsSend(kConnected);
}

// The address of "KEY" when it is not empty and the device is connected.
bool ConnectedKey(const std::string& key, BD_ADDR bda) {
  if (key.empty()) return false;
  // StringtoBDA stores each byte as soon as it is parsed, so the buffer is zeroed to give the
  // bytes it does not reach a defined value.
  std::memset(bda, 0, BD_ADDR_LEN);
  StringtoBDA(key.c_str(), bda);
  return ancs_seam.ancs_check_status(bda) != FALSE;
}

}  // namespace

tANCS_SEAM ancs_seam;

void ancs_seam_reset() {
  // The entries are matched to the members of tANCS_SEAM by position. Neighbours such as
  // cfgRuxSettingService and cfgAncsService have the same signature, so swapping them would still
  // compile and call the wrong one.
  ancs_seam = {BTA_DmBleConfirmReply,
               BTA_DmSearchCancel,
               btapp_ancs_connect,
               btapp_ancs_disconnect,
               btapp_ancs_check_status,
               btapp_ancs_cfg,
               btapp_ancs_info_register,
               btapp_gattc_profile_register_eventcb,
               btapp_dm_event_register_cb,
               HfpOpen,
               LocalName,
               OwnVersion,
               cfgRuxSettingService,
               cfgAncsService,
               AncsClearDiscoveryComplete,
               AncsClearNameFromPhone,
               AncsFilterText,
               RuxMtu,
               RuxInfo,
               RuxWrite,
               btapp_ruxs_cfg,
               GattpEventCallback,
               GattBtDmEventCallback,
               DataParserCallback,
               Search,
               ReadName,
               HfpPeer,
               CloseLeAcl,
               btapp_gattc_profile_force_bond,
               HfpPairCommand,
               DisconnectPhone,
               PairedPhoneKey};
}

// Reads six groups of one or two hex digits parted by colons: "1:2:3:4:5:6" and
// "01:02:03:04:05:06" give the same bytes. At most 31 characters are looked at. On FALSE the
// groups before the bad one have already been stored.
BOOLEAN StringtoBDA(const char* text, BD_ADDR bd_addr) {
  const size_t len = strnlen(text, 31);
  size_t i = 0;
  for (int group = 0; group < BD_ADDR_LEN; ++group) {
    int value = 0;
    int digits = 0;
    while (i < len && digits < 2 && HexDigit(text[i]) >= 0) {
      value = value * 16 + HexDigit(text[i++]);
      ++digits;
    }
    if (digits == 0) return FALSE;
    if (group < BD_ADDR_LEN - 1) {
      // A third digit fails here: in "123:..." the group takes "12" and then finds '3' where the
      // colon must be.
      if (i >= len || text[i] != ':') return FALSE;
      ++i;
    } else if (i < len && !std::isspace(static_cast<unsigned char>(text[i]))) {
      // After the sixth group only the end of the text or white space may follow.
      return FALSE;
    }
    bd_addr[group] = static_cast<UINT8>(value);
  }
  return TRUE;
}

std::vector<UINT8> AncsVersionValue(size_t cut) {
  uint16_t v[4] = {};
  if (!ancs_seam.own_version(v)) {
    AncsLog("processCommand - [ERR] Can't retrieve the software version !");
    return {};
  }
  char text[128] = {};
  std::snprintf(text, sizeof text, "%d.%d.%d.%d#%s", v[0], v[1], v[2], v[3], ancs_seam.local_name().c_str());
  const size_t n = std::min(std::strlen(text), cut);
  std::vector<UINT8> value;
  value.push_back(kVersionTag);
  value.insert(value.end(), text, text + n);
  return value;
}

// Splits the text into its key and value pairs and runs the one branch that matches CMD, on the
// calling thread, so the branches that sleep or wait hold up the next command. The result is 0 in
// each case, for an unknown command too; outcomes travel as pipe messages and status writes.
int AncsProcessCommand(const char* text) {
  const std::string command(text);
  AncsLog("ANCSServer::====> command:%s", AncsMaskText(command).c_str());
  CommandMap map;
  ParseCommandString(map, command);
  const std::string cmd = GetCommandValue(map, kCmdKey);
  const std::string key = GetCommandValue(map, "KEY");
  BD_ADDR bda = {};

  if (cmd == "BT_GATT_SCAN" || cmd == "BT_PAIR_GATT_SCAN") {
    ScanProcedure(cmd == "BT_PAIR_GATT_SCAN", key);
  } else if (cmd == "BT_GATT_CONNECT") {
    ConnectProcedure();
  } else if (cmd == "BT_GATT_CHECK_CONNECTON_STATUS") {
    if (!key.empty()) AncsSend(ConnectedKey(key, bda) ? kCheckTrue : kCheckFalse);
  } else if (cmd == "BT_GATT_WRITE") {
    const std::string cfg = GetCommandValue(map, "CFG_VALUE");
    long value = 0;
    if (key.empty() || cfg.empty()) {
      // Nothing to do.
    } else if (!ParseInt(cfg, &value)) {
      AncsLog("processCommand [ERR] CFG_VALUE is no number");
    } else if (ConnectedKey(key, bda)) {
      // The value picks the subscription: 1 is the notification source and 2 the data source.
      ancs_seam.ancs_cfg(bda, static_cast<int>(value));
    } else {
      AncsLog("processCommand - Failed to GATT write due to device(%s) not connect !", "(PII)");
    }
  } else if (cmd == "BT_GATT_DISCONNECT") {
    const tANCS_TARGET t = ancs_target();
    if (!IsZero(t.bd_addr) && ancs_seam.ancs_check_status(t.bd_addr)) {
      // No reply is sent here. The client learns of the drop when the link-down event reaches
      // GattBtDmEventCallback.
      ancs_seam.ancs_disconnect(t.bd_addr);
    } else {
      AncsLog(IsZero(t.bd_addr)
                  ? "processCommand - Fail to GATT disconnect due to device not connect or invalid address !"
                  : "processCommand - The GATT connection does not exist");
      AncsSend(kDisconnectFalse);
    }
  } else if (cmd == "BT_GATT_SET_MTU") {
    if (ConnectedKey(key, bda)) {
      ancs_seam.ruxs_config_mtu(bda, kRuxMtu);
      ancs_seam.ruxs_info_register();
      // Answers that the request was made; the phone's agreement to the MTU arrives later as a
      // separate event.
      AncsSend(kSetMtu);
    }
  } else if (cmd == "BT_GATT_RUX_WRITE") {
    if (ConnectedKey(key, bda)) ancs_seam.ruxs_write_value(bda, AncsVersionValue(kVersionCut));
  } else if (cmd == "BT_GATT_RUX_CFG") {
    if (ConnectedKey(key, bda)) ancs_seam.ruxs_cfg(bda);
  } else if (cmd == "BT_GATT_ANCS_CALLBACK_INTI") {
    AncsLog("processCommand [info] ANCS node module callback init");
  } else if (cmd == "BT_GATT_EVENT_PASSKEY_ACTION") {
    if (key.empty()) {
      AncsLog("processCommand [ERR] Invalid authAction string");
    } else {
      // Only the exact text "true" accepts the pairing; another non-empty text, "TRUE" included,
      // refuses it.
      ancs_seam.ble_confirm_reply(ancs_target().bd_addr, key == "true" ? TRUE : FALSE);
    }
  } else if (cmd == "BT_GATT_ANCS_CFG_DATA") {
    ConfigureProcedure();
  } else if (cmd == "BT_GATT_ANCS_RESET_PIPE_STATE") {
    // A pipe already waiting for its client needs no restart, and in that case the connection wait
    // is left running as well.
    if (ancs_sender_pipe_state() == ANCS_PIPE_WAITING) {
      AncsLog("processCommand [info] check current sender_pipe_state: %d", ANCS_PIPE_WAITING);
    } else {
      AncsResetSenderPipe();
      AncsEstablishConnectionWait().Set();
    }
  } else if (cmd == "BT_PAIR_GATT_STOP_SCAN") {
    os::GetClock().SleepMs(kStopScanPauseMs);
    ancs_seam.search_cancel();
    os::GetClock().SleepMs(kStopScanPauseMs);
    // Set only after the cancel and the second pause, so the BLE task is not released while the
    // search is still being stopped.
    AncsEstablishConnectionWait().Set();
  } else if (cmd == "BT_ANCS_RESET_SENDER_PIPE") {
    if (ancs_sender_pipe_state() != ANCS_PIPE_WAITING) AncsResetSenderPipe();
  } else if (cmd == "BT_ANCS_QUERY_FILTER") {
    const std::string filter = ancs_seam.ancs_filter_text();
    AncsLog("[ANCSServer] processCommand [info] send filter message: %s", AncsMaskText(filter).c_str());
    AncsSend(kFilterPrefix + filter);
  }
  return 0;
}
