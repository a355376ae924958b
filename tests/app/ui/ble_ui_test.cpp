// The BLE profile menus on the recording platform: the live BLE UI init registering the TX power
// application and the Find Me target (through BTA's GATT server with the stack's calls recorded),
// the "BLE Services" rows per configuration, the device flow over fake engine records, and the
// menus whose rows hold logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_collectors.h"
#include "app/ble/btapp_ble_servers.h"
#include "app/ble/btapp_prox_monitor.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "app/ui/btui_ble_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/app/ui/swrap_fakes.h"

namespace {

using uitest::RecordingPlatform;
using P = RecordingPlatform;
using V = std::vector<std::string>;

// The two addresses differ in their first byte, the one the fakes log, so kPeer shows as 160.
const BD_ADDR kPeer = {0xA0, 1, 2, 3, 4, 5};
const BD_ADDR kOther = {0xB0, 1, 2, 3, 4, 5};

// Engine records: index 4 holds kPeer with the monitor's bit, index 7 kOther with the locator's.
tBTUI_REM_DEVICE g_peer_dev{};
// The gaps are deliberate: a caller has to go on past indexes that return FALSE to reach record 4.
// The record at 7 has no saved device behind it, so its p_device is null.
BOOLEAN FakeClcb(int index, tBTAPP_GATTC_PROFILE_CLCB* p_out) {
  if (index != 4 && index != 7) return FALSE;
  *p_out = {};
  p_out->in_use = 1;
  p_out->connected = 1;
  bdaddr_copy(p_out->bd_addr, index == 4 ? kPeer : kOther);
  p_out->services = index == 4 ? BTUI_BLE_BIT_MONITOR : BTUI_BLE_BIT_LOCATOR;
  p_out->p_device = index == 4 ? &g_peer_dev : nullptr;
  return TRUE;
}
// Stands for an engine without a single connection.
BOOLEAN NoClcb(int, tBTAPP_GATTC_PROFILE_CLCB*) { return FALSE; }

class BleUiTest : public ::testing::Test {
 protected:
  // GKI is set up once for the suite, before the first test's SetUp.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  void SetUp() override {
    // The UI is installed before the recorder is created, which is why the fixture holds the
    // recorder through a pointer and not as a plain member.
    corvane_install_app_ui();
    platform_ = std::make_unique<RecordingPlatform>();
    btui_cfg_set_defaults();
    btui_cb = {};
    // Connections come from the fake records unless a test swaps this entry for NoClcb or for the
    // real engine's lookup.
    btui_ble_ui_calls.get_clcb = FakeClcb;
    btui_ble_ui_calls.connect = [](const BD_ADDR a, BOOLEAN d) {
      P::Log("connect " + std::to_string(a[0]) + " direct " + std::to_string(d));
    };
    btui_ble_ui_calls.disconnect = [](const BD_ADDR a) { P::Log("disconnect " + std::to_string(a[0])); };
    g_peer_dev = {};
    // The name carries an escape character followed by "[2J", a terminal's clear-screen sequence.
    // Menus must show it as "Tag[2J", without the escape.
    std::strcpy(g_peer_dev.name, "Tag\x1b[2J");
    bdaddr_copy(g_peer_dev.bd_addr, kPeer);
    btapp_prox_monitor_cb = {};
    btapp_current_time_cb = {};
  }
  // The UI's calls and selection go back to their defaults while the recorder still exists; it is
  // destroyed last.
  void TearDown() override {
    btui_ble_ui_reset();
    btui_cb = {};
    platform_.reset();
  }

  // Chooses row `row` (from 0) of the menu the last builder filled and showed.
  static V Choose(int row) {
    // Earlier output is dropped, so the result holds just what this choice caused.
    P::Take();
    // A copy, because the action may build another menu and overwrite the shared array while the
    // platform still points at the item. Rows count from 0 here.
    tBTUI_MENU_ITEM item = btui_menu_items[row];
    P::current_item = &item;
    const tBTUI_DISP_TABLES& t = btui_disp_tables;
    btui_menu_dispatch_key(t.menu[t.menu_count - 1].handle, BTUI_KEY_SELECT);
    // The item is a local, so the pointer must not outlive this call.
    P::current_item = nullptr;
    return P::Take();
  }

  std::unique_ptr<RecordingPlatform> platform_;
};

TEST_F(BleUiTest, BleServicesRowsFollowTheConfiguration) {
  struct Row {
    UINT8 prox, time, nwa, phalert, findme;
    std::string want;
    int time_id;
  };
  // These five rows do not depend on the configuration.
  const std::string head = "menu BLE Services [CP Collector] [RSC Collector] [CSC Collector] [Glucose Collector] [CS Test]";
  // time_id is the row number the time server must get, or 0 when it is not shown. Proximity adds
  // two rows after the five fixed ones, which makes it 8.
  const Row rows[] = {
      {1, 1, 1, 1, 1, head + " [Prox Reporter] [Prox Monitor] [Time Server] [NwA Server] [Phone Alert] [FindMe Locator]", 8},
      // Without proximity the time server row follows "CS Test" directly, id 6.
      {0, 1, 0, 0, 0, head + " [Time Server]", 6},
      {0, 0, 1, 1, 1, head + " [NwA Server] [Phone Alert] [FindMe Locator]", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    btui_cfg.proximity_supported = row.prox;
    btui_cfg.time_server_supported = row.time;
    btui_cfg.nwa_supported = row.nwa;
    btui_cfg.phone_alert_supported = row.phalert;
    btui_cfg.findme_supported = row.findme;
    btui_menu_ble_services();
    EXPECT_EQ(P::Take(), V{row.want});
    if (row.time_id != 0) {
      // Row numbers must stay without gaps when a feature is off, so the text and the id are both
      // checked at the computed place.
      EXPECT_EQ(std::string(btui_menu_items[row.time_id - 1].p_text), "Time Server");
      EXPECT_EQ(btui_menu_items[row.time_id - 1].item_id, static_cast<UINT32>(row.time_id));
    }
  }
}

TEST_F(BleUiTest, ASavedDeviceAlreadyConnectedOpensItsDeviceMenuWithItsEngineRecordSelected) {
  // The saved device has kPeer's address, which engine record 4 also has. The connect step is
  // skipped, the callback runs at once, and the selection becomes 4 instead of the 2 passed in.
  btui_cb.p_selected_rem_device = &g_peer_dev;
  btui_menu_gattc_connect_device(FALSE, 2, [] { P::Log("device menu"); });
  EXPECT_EQ(P::Take(), V{"device menu"});
  EXPECT_EQ(btui_ble_selected, 4);

  // Not connected: the connect step, with the row's value selected; "Save" only when asked.
  btui_ble_ui_calls.get_clcb = NoClcb;
  // Without a record for the address, the value passed in stays selected and the device menu's
  // callback is not run.
  btui_menu_gattc_connect_device(TRUE, 2, [] { P::Log("device menu"); });
  EXPECT_EQ(P::Take(), V{"menu Tag[2J [Connect] [Save]"});  // the name's control character is dropped
  EXPECT_EQ(btui_ble_selected, 2);
  EXPECT_EQ(Choose(0), V{"connect 160 direct 1"});
  // With FALSE the Save row is left out. The callback can be empty, as this path does not reach
  // it.
  btui_menu_gattc_connect_device(FALSE, 2, [] {});
  EXPECT_EQ(P::Take(), V{"menu Tag[2J [Connect]"});
}

TEST_F(BleUiTest, ConnectedDeviceListsTheRecordsWithTheTreesBitOrSaysNoneAndOpensTheDeviceMenu) {
  btapp_prox_monitor_cb.enabled = 1;
  btui_menu_prox_monitor();
  EXPECT_EQ(P::Take(), V{"menu Monitor [Disable Monitor] [View Device] [Connected Device]"});
  // Record 7 is connected too, but it has the locator's bit and not the monitor's, so one device
  // is listed.
  EXPECT_EQ(Choose(2), V{"menu Connected [Tag[2J]"});
  // The row's value is the engine index, so the choice leads straight back to record 4. Its id is
  // the index plus one, not its position in the list.
  EXPECT_EQ(btui_menu_items[0].value, 4u);
  EXPECT_EQ(btui_menu_items[0].item_id, 5u);
  EXPECT_EQ(Choose(0),
            V{"menu Tag[2J [Disconnect] [Set LL Alert] [Read TX Pwr] [Cfg TX Notify] [Set IA Alert]"});
  // Opening the device menu selects the peer twice, by engine index for the monitor and by device
  // record for the shared device code. The menu's operations depend on both being set.
  EXPECT_EQ(btapp_prox_monitor_cb.selected, 4);
  EXPECT_EQ(btui_cb.p_selected_rem_device, &g_peer_dev);
  EXPECT_EQ(Choose(0), V{"disconnect 160"});

  btui_ble_ui_calls.get_clcb = NoClcb;
  btui_menu_prox_monitor();
  // With no match a text is shown instead of an empty menu.
  EXPECT_EQ(Choose(2), V{"text No Connected Device "});
}

TEST_F(BleUiTest, FindNewSearchesForTheTreesServiceAndAFoundDeviceIsOfferedWithConnectAndSave) {
  // Logs the parts of the request that the monitor decides. The filter condition is printed as its
  // first six raw bytes, whatever the filter type says.
  btapp_disc_calls.search_ext = [](const tBTM_INQ_PARMS* p, const tBTA_SERVICE_MASK_EXT* s, tBTA_DM_SEARCH_CBACK*) {
    char b[96];
    std::snprintf(b, sizeof b, "search mode %d mask %08x uuids %d %04x cond %d ", p->mode, s->srvc_mask, s->num_uuid,
                  s->p_uuid[0].uu.uuid16, p->filter_cond_type);
    P::Log(b + uitest::Hex(reinterpret_cast<const UINT8*>(&p->filter_cond), 6));
  };
  // The list takes saved devices by their BLE service bits, so the record needs the monitor's bit
  // to appear.
  btui_device_db.device[0] = {};
  btui_device_db.device[0].in_use = 1;
  btui_device_db.device[0].ble_services = BTUI_BLE_BIT_MONITOR;
  std::strcpy(btui_device_db.device[0].name, "Saved");
  btapp_prox_monitor_cb.enabled = 1;
  btui_menu_prox_monitor();
  EXPECT_EQ(Choose(1), V{"menu Find New [Saved]"});
  // SOFT2 on the list: the monitor's search with its service UUID and class of device (the device
  // manager's extended search hands the condition on with the filter type cleared); the search
  // ends back in the BLE profiles' state.
  const tBTUI_DISP_TABLES& t = btui_disp_tables;
  // The key goes to the list just opened, which is the last entry of the tables.
  btui_menu_dispatch_key(t.menu[t.menu_count - 1].handle, BTUI_KEY_SOFT2);
  EXPECT_EQ(P::Take(), V{"search mode 17 mask 40000000 uuids 1 1803 cond 0 000500200000"});
  EXPECT_EQ(btui_cb.search_state, 0x1E01u);

  // Plants what the search would have found, with the same service bit and a count of one.
  btui_inq_db.device[0] = {};
  btui_inq_db.device[0].in_use = 1;
  btui_inq_db.device[0].ble_services = BTUI_BLE_BIT_MONITOR;
  std::strcpy(btui_inq_db.device[0].name, "Found");
  btui_inq_db.count = 1;
  // With no connection, choosing the found device leads to Connect and Save and not to the
  // monitor's device menu.
  btui_ble_ui_calls.get_clcb = NoClcb;
  // The callback is stored under another pointer type, so it is cast back before the call. Calling
  // it here stands for the search having results to show.
  reinterpret_cast<tBTUI_MENU_CBACK*>(btui_cb.p_new_devices_cback)();
  EXPECT_EQ(P::Take(), V{"menu NEW DEVICES [Found]"});
  EXPECT_EQ(Choose(0), V{"menu Found [Connect] [Save]"});
  EXPECT_EQ(btui_cb.p_selected_rem_device, &btui_inq_db.device[0]);
  // "Save" stores it beside the saved device.
  btui_inq_db.device[0].bd_addr[5] = 7;
  EXPECT_EQ(Choose(1), V{"text Device Saved"});
  const tBTUI_REM_DEVICE* p_stored = btui_find_device_rec(btui_inq_db.device[0].bd_addr);
  // Stops the test here if nothing was stored, because the next line follows the pointer.
  ASSERT_NE(p_stored, nullptr);
  EXPECT_STREQ(p_stored->name, "Found");
  // The discovery calls and both device tables are globals that TearDown leaves alone.
  btapp_disc_reset_calls();
  btui_device_db = {};
  btui_inq_db = {};
}

// The collectors inside the real profile engine: one link to kPeer whose search found the four
// collectors' services in a cache that has every characteristic and descriptor asked for; what the
// collectors send is logged.
std::string Uuid(const tBT_UUID& u) {
  // Reads the 16-bit form without checking the length, so it is meant for the short UUIDs used
  // here. Four digits and the terminator fit the buffer.
  char b[8];
  std::snprintf(b, sizeof b, "%04x", u.uu.uuid16);
  return b;
}
// Answers that the characteristic asked for exists, by echoing the service and the UUID back. The
// properties are 0x01 + 0x02 + 0x08 + 0x10 + 0x20 = 0x3B, so operations that need any of these are
// allowed.
tBTA_GATT_STATUS AnyChar(UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                         UINT8* prop) {
  *out = {};
  out->srvc_id = *s;
  out->char_id.uuid = *cond;
  *prop = 0x3B;  // broadcast, read, write, notify, indicate
  return BTA_GATT_OK;
}
// fill is a plain function pointer, so the lambdas passed in cannot capture. The event data is
// zeroed first and they set just the fields the event needs.
void DeliverEngine(UINT8 event, void (*fill)(tBTA_GATTC&)) {
  tBTA_GATTC d;
  std::memset(&d, 0, sizeof d);
  fill(d);
  btapp_gattc_profile_cback(event, &d);
}
// The order matters: the fakes go in before the collectors register, the registration event
// supplies client_if 3, the open event uses it for the link to kPeer, and the search results name
// that link by conn_id 0x0103.
void ConnectCollectors() {
  tBTAPP_GATTC_PROFILE_CALLS& e = btapp_gattc_profile_calls;
  e.app_register = [](const tBT_UUID*, tBTA_GATTC_CBACK*) {};
  e.app_deregister = [](UINT8) {};
  e.search = [](UINT16, const tBT_UUID*) {};
  e.refresh = [](const BD_ADDR) {};
  e.get_first_char = AnyChar;
  e.register_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) -> tBTA_GATT_STATUS { return BTA_GATT_OK; };
  tBTAPP_BLE_COLLECTOR_CALLS& c = btapp_ble_collector_calls;
  c.get_first_char = AnyChar;
  // Echoes the descriptor in the same way, so a configuration write always finds its target.
  c.get_first_char_descr = [](UINT16, const tBTA_GATTC_CHAR_ID* ch, const tBT_UUID* cond,
                              tBTA_GATTC_CHAR_DESCR_ID* out) -> tBTA_GATT_STATUS {
    *out = {};
    out->char_id = *ch;
    out->descr_id.uuid = *cond;
    return BTA_GATT_OK;
  };
  c.read_char = [](UINT16, const tBTA_GATTC_CHAR_ID* ch, UINT8) { P::Log("read " + Uuid(ch->char_id.uuid)); };
  c.write_char = [](UINT16, const tBTA_GATTC_CHAR_ID* ch, UINT8, UINT16 len, const UINT8* v, UINT8) {
    P::Log("write " + Uuid(ch->char_id.uuid) + " " + uitest::Hex(v, len));
  };
  // Logs characteristic, descriptor and value, so "descr 2a63/2902 0000" switches the cycling
  // power measurement's notifications off.
  c.write_descr = [](UINT16, const tBTA_GATTC_CHAR_DESCR_ID* d, UINT8, const tBTA_GATT_UNFMT* v, UINT8) {
    P::Log("descr " + Uuid(d->char_id.char_id.uuid) + "/" + Uuid(d->descr_id.uuid) + " " + uitest::Hex(v->p_value, v->len));
  };
  c.show_message = [](const char* p) { P::Log(std::string("message ") + p); };
  btapp_ble_collectors_register();
  DeliverEngine(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = 3; });
  DeliverEngine(BTA_GATTC_OPEN_EVT, [](tBTA_GATTC& d) {
    d.open.conn_id = 0x0103;
    d.open.client_if = 3;
    bdaddr_copy(d.open.remote_bda, kPeer);
  });
  // Static, because the lambda below reads the service without capturing it.
  static UINT16 service;
  // The Bluetooth service numbers of cycling power, cycling speed and cadence, running speed and
  // cadence, and glucose, so one link serves the four menus.
  for (UINT16 s : {0x1818, 0x1816, 0x1814, 0x1808}) {
    service = s;
    DeliverEngine(BTA_GATTC_SEARCH_RES_EVT, [](tBTA_GATTC& d) {
      d.srvc_res.conn_id = 0x0103;
      d.srvc_res.service_uuid.id.uuid.len = 2;
      d.srvc_res.service_uuid.id.uuid.uu.uuid16 = service;
      d.srvc_res.service_uuid.is_primary = TRUE;
    });
  }
}

TEST_F(BleUiTest, CollectorMenusSwitchTheRoleListItsPeersAndSendTheRowsOperationsToTheSelectedPeer) {
  struct Tree {
    void (*menu)();
    std::string title;
    void (*set_on)();  // every configuration state of the peer's record on
    std::string device_on, device_off;
    int cp_row;        // "Write CP" or "Cfg Control Point"
    int pick;          // a control-point row, and what choosing it sends
    std::string sent;
    int toggle;  // a toggle row and what it sends, and whether the menu closes after it
    std::vector<std::string> toggled;
  };
  // The On texts are expected first, while the peer's configurations are off; the Off texts follow
  // set_on, since a row names the action it would take. The toggles therefore write 0000. In the
  // speed and cadence write, 01 is the operation and ffff0000 is 0x0000FFFF with its low byte
  // first.
  const Tree trees[] = {
      {btui_menu_cp_collector, "CP",
       [] {
         // The lookup gives the peer's record, so this may run only after the link has been made.
         tBTAPP_CP_CB* p = btapp_cp_find(kPeer);
         p->meas_cfg = p->cp_cfg = p->vector_cfg = p->broadcast = 1;
       },
       " [Disconnect] [Write CP] [Read Features] [Read Location] [Measurement On] [CP On] [Vector On] [Char Property] "
       "[Rx Broadcast On]",
       " [Disconnect] [Write CP] [Read Features] [Read Location] [Measurement Off] [CP Off] [Vector Off] "
       "[Char Property] [Rx Broadcast Off]",
       1, 16, "write 2a66 0100000000", 6, {"descr 2a64/2902 0000", "close 0"}},
      {btui_menu_csc_collector, "CSC",
       [] { btapp_csc_find(kPeer)->meas_cfg = btapp_csc_find(kPeer)->cp_cfg = 1; },
       " [Disconnect] [Write CP] [Read Feature] [Read Location] [Measurement On] [CP On] [Char Property]",
       " [Disconnect] [Write CP] [Read Feature] [Read Location] [Measurement Off] [CP Off] [Char Property]", 1, 4,
       "write 2a55 01ffff0000", 4, {"descr 2a5b/2902 0000", "close 0"}},
      {btui_menu_rsc_collector, "RSC",
       [] { btapp_rsc_find(kPeer)->meas_cfg = btapp_rsc_find(kPeer)->cp_cfg = 1; },
       " [Disconnect] [Write CP] [Read Feature] [Read Location] [Measurement On] [CP On] [Char Property]",
       " [Disconnect] [Write CP] [Read Feature] [Read Location] [Measurement Off] [CP Off] [Char Property]", 1, 1,
       "write 2a55 02", 2, {"read 2a54"}},
      {btui_menu_glucose_collector, "Glucose",
       [] {
         tBTAPP_GLUCOSE_CB* p = btapp_glucose_find(kPeer);
         p->meas_cfg = p->context_cfg = p->racp_cfg = 1;
       },
       " [Disconnect] [Cfg Control Point] [Read Feature] [Measurement On] [Context On] [CP On]",
       " [Disconnect] [Cfg Control Point] [Read Feature] [Measurement Off] [Context Off] [CP Off]", 1, 0,
       "write 2a52 0101", 4, {"descr 2a34/2902 0000"}},
  };
  // The menus now read the real engine's records, so its lookup replaces the fixture's fake one.
  btui_ble_ui_calls.get_clcb = btapp_gattc_profile_get_clcb;
  bool connected = false;
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.title);
    t.menu();
    EXPECT_EQ(P::Take(), V{"menu " + t.title + " [Enable Collector]"});
    EXPECT_EQ(Choose(0).back(), "menu " + t.title + " [Disable Collector] [View Device] [Connected Device]");
    // Made in the first pass, after its collector is enabled, and kept for the other three, whose
    // services the same search reported.
    if (!connected) ConnectCollectors();
    connected = true;
    btui_ble_selected = 0;
    EXPECT_EQ(Choose(2), V{"menu Connected [<NO NAME>]"});
    EXPECT_EQ(Choose(0), V{"menu <NO NAME>" + t.device_on});
    t.set_on();
    // The rows are fixed when a menu is built, so the new states show only after going down from
    // the top again.
    t.menu();
    Choose(2);
    EXPECT_EQ(Choose(0), V{"menu <NO NAME>" + t.device_off});
    // A search that may match only at position 0 is a test for the beginning of the text, so the
    // rows themselves are not compared.
    EXPECT_EQ(Choose(t.cp_row).back().rfind("menu Control Point [", 0), 0u);
    const V sent = Choose(t.pick);
    // The write may come among other output of the same choice, so it is looked for anywhere in
    // the list.
    EXPECT_NE(std::find(sent.begin(), sent.end(), t.sent), sent.end()) << testing::PrintToString(sent);
    t.menu();
    Choose(2);
    Choose(0);
    V toggled = Choose(t.toggle);
    // Keeps writes, reads and closes and drops the rest, so the comparison does not depend on
    // menus being redrawn.
    toggled.erase(std::remove_if(toggled.begin(), toggled.end(),
                                 [](const std::string& s) { return s.rfind("descr", 0) != 0 && s.rfind("close", 0) != 0 &&
                                                                   s.rfind("read", 0) != 0; }),
                  toggled.end());
    EXPECT_EQ(toggled, t.toggled);
  }
  // Disabling the cycling power collector switches the selected peer's configurations off.
  btapp_cp_find(kPeer)->meas_cfg = 1;
  btui_menu_cp_collector();
  V off = Choose(0);
  EXPECT_NE(std::find(off.begin(), off.end(), "descr 2a63/2902 0000"), off.end()) << testing::PrintToString(off);
  EXPECT_EQ(off.back(), "menu CP [Enable Collector]");
  // The engine, the collectors and their call tables outlive the fixture, so they are reset here.
  btapp_gattc_profile_reset();
  btapp_gattc_profile_reset_calls();
  btapp_ble_collector_reset_calls();
  btapp_ble_collectors_reset();
}

TEST_F(BleUiTest, TimeServerUpdateOptionSendsOneShiftedByTheRowAndChangeOfDstIsEight) {
  btui_menu_time_server();
  EXPECT_EQ(P::Take(), V{"menu Time Server [Enable Server]"});
  btapp_current_time_cb.enabled = 1;
  btui_menu_time_server();
  EXPECT_EQ(P::Take(), V{"menu Time Server [Disable Server] [Time Update]"});
  EXPECT_EQ(Choose(1), V{"menu Update Option [Manual Update] [Ext Ref Upd] [Time Zone Change] [Change of DST]"});
  btapp_current_time_cb.service_id = 0x40;  // started: no client is connected to tell
  // The reason is 1 shifted by the row counted from 0: row 0 gives 1, row 2 gives 4 and row 3
  // gives 8.
  for (const auto& [row, reason] : {std::pair{3, 8}, {0, 1}, {2, 4}}) {
    btui_menu_time_server();
    Choose(1);
    // Cleared so that a reason left by the pass before cannot satisfy the check.
    btapp_current_time_cb.adjust_reason = 0;
    Choose(row);
    EXPECT_EQ(btapp_current_time_cb.adjust_reason, reason);
  }
  btapp_current_time_cb.enabled = 0;
  btui_menu_time_server();
  // A disabled server's menu has no Time Update row, so one is written into the array by hand.
  // This shows that the action checks the state itself and does not rely on the row being hidden.
  btui_menu_items[1] = {"Time Update", 2, 2};
  EXPECT_EQ(Choose(1), V{"text Time Server is Not Enabled yet."});
}

TEST_F(BleUiTest, InitSetsTheBleSlotsRegistersTxPowerAndTheFindMeTargetOnlyWithItsFlag) {
  // Both applications start unregistered, so a registration in the log comes from the init below.
  btapp_tx_power_cb = {};
  btapp_immediate_alert_cb = {};
  btapp_gatts_calls.app_register = [](const tBT_UUID* p, tBTA_GATTS_CBACK* p_cback) {
    // The callback tells which application registers. The number after its name is the UUID
    // length, 2 for a 16-bit one.
    const char* who = p_cback == btapp_tx_power_cback             ? "tx_power"
                      : p_cback == btapp_immediate_alert_cback ? "immediate_alert"
                                                                 : "other";
    P::Log(std::string("register ") + who + " " + std::to_string(p->len));
  };
  btui_cfg.findme_supported = 0;
  btui_ble_ui_init();
  EXPECT_EQ(btui_cfg.ble_ui.p_menu, btui_menu_ble_services);
  EXPECT_NE(btui_cfg.ble_ui.p_event_hdlr, nullptr);
  EXPECT_EQ(P::Take(), V{"register tx_power 2"});
  // Put back to unregistered, so the second init logs TX power again and the two results differ by
  // the Find Me target alone.
  btapp_tx_power_cb = {};
  btui_cfg.findme_supported = 1;
  btui_ble_ui_init();
  EXPECT_EQ(P::Take(), (V{"register tx_power 2", "register immediate_alert 2"}));
  btapp_gatts_reset_calls();
  btapp_immediate_alert_cb = {};
  btapp_tx_power_cb = {};
}

}  // namespace
