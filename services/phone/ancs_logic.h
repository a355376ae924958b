// The notification service's logic behind its commands: the queued task that finds the phone over
// LE by its name, the callbacks through which the stack reports the phone's link, the two
// configuration sequences (the settings service, then the notification service), the receivers of
// the phone's notifications and settings, and the reader of the paired-phone file.
//
// Threads: the task and the name search on the BLE task thread; the profile, device-manager and
// settings callbacks on the BTU task; the notification receiver on the notification client's
// event thread; the configuration sequences on the command pipe's thread. The logic's state is
// under one lock, never held across a call out.
#pragma once

#include <cstddef>
#include <string>

#include "app/dm/btapp_dm.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "services/phone/phone_seam.h"

// Waits, in ms.
constexpr uint32_t kAncsConnectionWaitMs = 60000;
constexpr uint32_t kAncsNameReadWaitMs = 1000;
constexpr uint32_t kAncsSearchCancelPauseMs = 500;
constexpr uint32_t kAncsSearchWaitMs = 1480;
constexpr int kAncsSearchTries = 30;
constexpr uint32_t kRuxMtuWaitMs = 10000;
constexpr uint32_t kRuxWriteWaitMs = 5000;
constexpr uint32_t kRuxSettingsWaitMs = 10000;
constexpr uint32_t kAncsDescrWaitMs = 10000;
constexpr UINT16 kRuxConfigMtu = 143;
constexpr size_t kRuxVersionCut = 26;

// Messages.
inline constexpr char kAncsScanFound[] = "CMD=BT_GATT_SCAN;KEY=";
inline constexpr char kAncsPasskeyMsg[] = "CMD=BT_GATT_EVENT_PASSKEY;PASSKEY=";
inline constexpr char kAncsAuthMsg[] = "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=";
inline constexpr char kAncsDisconnectedMsg[] = "CMD=BT_GATT_EVENT;EVENT=GATT_DISCONNECTED";
inline constexpr char kAncsStatusErrorMsg[] = "CMD=BT_GATT_EVENT;EVENT=GATT_STATSU_ERROR";
inline constexpr char kAncsDataMsg[] = "CMD=BT_GATT_ANCS_DATA;ATTRIBUTE0=";
inline constexpr char kRuxSettingsMsg[] = "CMD=BT_GATT_RUX_SETTINGS_DATA;RUXSETTINGS=";
inline constexpr char kAncsDefaultFilter[] =
    "{\"msg_type\":\"filters\",\"metadata\":[{\"phonecall\":true},{\"sms\":true},{\"calendar\":true}]}";
inline constexpr char kRuxDisconnectRequest[] = "{\"msg_type\":\"ancs_ble\",\"metadata\":[{\"action\":\"disconnect\"}]}";
inline constexpr char kRuxFiltersPrefix[] = "{\"msg_type\":\"filters\"";
inline constexpr char kPairedPhoneFileName[] = "KovaPairedPhone.nv";
constexpr size_t kPairedPhoneKeyLen = 82;

// ----- The task, the search and the callbacks ----------------------------------------------------

void ProcessAncsTaskEvent();
bool ancsServerTriggerSearch();
void get_device_name_cb(void* p_data);
void AncsSearchCallback(UINT8 event, tBTA_DM_SEARCH* p_data);
void GattpEventCallback(const tBTAPP_GATTC_PROFILE_EVT_REC* p_rec);
void GattBtDmEventCallback(const tBTAPP_DM_EVENT_REC* p_rec);
void BtHfpEventCallback(const tHFP_OPEN_ADDR_REC* p_rec);
bool cfgRuxSettingService();
bool cfgAncsService();
void AncsClearDiscoveryComplete();
void AncsClearNameFromPhone();

// ----- Receivers ---------------------------------------------------------------------------------

// A notification record {16-bit N, N bytes of the notification reply, 16-bit M, M bytes of the
// app reply}.
void DataParserCallback(const UINT8* p_record, size_t len);
// A settings record {16-bit length, bytes} in the settings client's 256-byte buffer.
void RuxSettingDataCallback(const UINT8* p_record);
std::string AncsFilterText();
// The hands-free server's receiver of the ringing caller's name.
void AncsInstallContactNameCb(tHFP_CONTACT_NAME_CB* p_cb);

// ----- The paired-phone file ---------------------------------------------------------------------

int HexDigitValue(char c);
// The name a token holds under `key` (82 characters); false for a token of under 41 characters or
// a key of another length.
bool AncsDecodePairedPhoneToken(const std::string& token, const std::string& key, std::string* name);
// Reads the file in the temporary folder with the configured key into the target name.
bool ancsQueryNameByFile();
std::string AncsPairedPhonePath();

// Everything back to the start of a run (state, events, the filter text).
void ancs_logic_reset();
// The logic's callbacks into the hands-free server and the task queue (service start).
void ancs_logic_install();
