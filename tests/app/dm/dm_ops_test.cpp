// The device-manager operations against a recording stand-in of the stack's API, the parsers, the
// menu fillers and the UI message buffer; then the MMI actions on the running stack (BtaFixture):
// the dialog-busy rules, the enabled report, the stack switch, find-me on the controller.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/dm/dm_install.h"
#include "host/btui_cfg.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/node/mm_light_stack.h"

namespace {

using btatest::EventLog;
using btatest::TraceRecorder;
using testsupport::Bytes;

// The log prints an address by its last byte alone, so the two addresses must differ there: kPeer
// shows as 03 and kOther as 0c. A test can then tell from one log line whether an operation used
// the pending peer or the device it was given.
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
constexpr BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

// Two hexadecimal digits and the terminator fit easily in the eight bytes. The pointer must not be
// null, since a[5] is read without a check; clear_inq_db below tests for null before it calls
// this.
std::string A(const BD_ADDR a) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", a[5]);
  return s;
}
void Log(const std::string& s) { EventLog::Add(s); }

// Returned by the recorded remove_device: the tests take 0 as removed and 1 as refused. ResetApp
// puts it back to 0, so a test sets it after the reset.
UINT8 g_remove_result = 0;
// While it is negative the recorded switch_stack only logs and its callback never runs, which
// leaves the switch pending for a test to look at.
int g_switch_status = -1;  // answered at once when not negative
// Takes unsigned, so a UINT8 prints as a number and not as a character. A negative value would
// wrap: -80 would come out as 4294967216, which is why the RSSI line uses std::to_string directly.
std::string N(unsigned v) { return std::to_string(v); }

// Every stack call the operations make, one line each: the call and its arguments (an address by
// its last byte).
tBTAPP_DM_API RecordingApi() {
  // The lambdas capture nothing, so they work as plain function pointers, and whatever they must
  // share with a test goes through the globals above or the event log. An entry that is not
  // assigned here stays null.
  tBTAPP_DM_API api = {};
  // The digits are left out of the line; only the acceptance flag and the length are compared.
  api.pin_reply = [](const BD_ADDR p, BOOLEAN acc, UINT8 len, const UINT8*) {
    Log("pin_reply " + A(p) + " " + N(acc) + " " + N(len));
  };
  api.confirm = [](const BD_ADDR p, BOOLEAN acc) { Log("confirm " + A(p) + " " + N(acc)); };
  api.passkey_cancel = [](const BD_ADDR p) { Log("passkey_cancel " + A(p)); };
  api.passkey_req_reply = [](BOOLEAN acc, const BD_ADDR p, UINT32 key) {
    Log("passkey_reply " + N(acc) + " " + A(p) + " " + N(key));
  };
  // One byte of each array is enough to catch swapped arguments: with hash starting with 7 and the
  // random value ending in 9 the line ends in "7 9", while swapped arrays would give "0 0".
  api.rmt_oob_reply = [](BOOLEAN acc, const BD_ADDR p, const BT_OCTET16 h, const BT_OCTET16 r) {
    Log("rmt_oob " + N(acc) + " " + A(p) + " " + N(h[0]) + " " + N(r[15]));
  };
  api.authorize_reply = [](const BD_ADDR p, UINT8 svc, UINT8 resp) {
    Log("authorize_reply " + A(p) + " " + N(svc) + " " + N(resp));
  };
  api.ble_passkey_reply = [](const BD_ADDR p, BOOLEAN acc, UINT32 key) {
    Log("ble_passkey_reply " + A(p) + " " + N(acc) + " " + N(key));
  };
  api.ble_confirm_reply = [](const BD_ADDR p, BOOLEAN acc) { Log("ble_confirm " + A(p) + " " + N(acc)); };
  api.ble_security_grant = [](const BD_ADDR p, UINT8 res) { Log("ble_sec_grant " + A(p) + " " + N(res)); };
  api.set_visibility = [](UINT16 d, UINT16 c, UINT8 p, UINT8 o) {
    Log("visibility " + N(d) + " " + N(c) + " " + N(p) + " " + N(o));
  };
  api.set_device_name = [](const char* n) { Log(std::string("name ") + n); };
  // The 16-bit member is printed in decimal, so UUID 0x180F appears as 6159. The entry reads
  // uu.uuid16 whatever the length says, so the cases pass 2-byte UUIDs.
  api.eir_add_uuid = [](const tBT_UUID* u) { Log("eir_add " + N(u->uu.uuid16)); };
  api.eir_remove_uuid = [](const tBT_UUID* u) { Log("eir_remove " + N(u->uu.uuid16)); };
  api.disable_bluetooth = [] { Log("disable"); };
  api.enable_test_mode = [] { Log("test_mode 1"); };
  api.disable_test_mode = [] { Log("test_mode 0"); };
  api.ble_scatternet_enable = [](BOOLEAN e) { Log("scatternet " + N(e)); };
  api.ble_dynamic_scan_enable = [](BOOLEAN e) { Log("dynamic_scan " + N(e)); };
  api.bond = [](const BD_ADDR p) { Log("bond " + A(p)); };
  api.bond_by_transport = [](const BD_ADDR p, UINT8 t) { Log("bond " + A(p) + " transport " + N(t)); };
  api.bond_cancel = [](const BD_ADDR p) { Log("bond_cancel " + A(p)); };
  // The answer is read at the time of the call, so a test can change g_remove_result between two
  // calls without installing the table again.
  api.remove_device = [](const BD_ADDR p) -> UINT8 {
    Log("remove " + A(p));
    return g_remove_result;
  };
  api.add_ble_device = [](const BD_ADDR p, UINT8 at, UINT8 dt) { Log("add_ble " + A(p) + " " + N(at) + " " + N(dt)); };
  api.close_acl = [](const BD_ADDR p, BOOLEAN r, UINT8 t) { Log("close_acl " + A(p) + " " + N(r) + " " + N(t)); };
  // A null address means the whole database, and it has to be tested before A() would read through
  // it.
  api.clear_inq_db = [](const BD_ADDR p) -> UINT8 {
    Log(p == nullptr ? "clear_inq all" : "clear_inq " + A(p));
    return 0;
  };
  // The handle written back has a bit above the low sixteen, so an operation that cut it to 16
  // bits would keep 5 and fail the check on di_handle.
  api.set_local_di_record = [](const tSDP_DI_RECORD* r, UINT32* h) -> UINT8 {
    char s[64];
    std::snprintf(s, sizeof s, "di %04x %u %04x %04x %u", r->vendor, r->vendor_id_source, r->product, r->version,
                  r->primary_record);
    Log(s);
    *h = 0x10005;
    return 0;
  };
  // The handle is an input here although it is passed by pointer, so the line shows the value the
  // caller put in before the call.
  api.get_local_di_record = [](tSDP_DI_GET_RECORD*, UINT32* h) -> UINT8 {
    Log("get_local_di " + N(*h));
    return 0;
  };
  api.get_di_record = [](UINT8 i, tSDP_DI_GET_RECORD*, tSDP_DISCOVERY_DB*) -> UINT8 {
    Log("get_di " + N(i));
    return 0;
  };
  // A null database or a callback other than btapp_dm_disc_cback adds " ?" to the line, so a wrong
  // pointer fails the comparison of the log although pointers themselves cannot be printed in a
  // stable way.
  api.di_discover = [](const BD_ADDR p, tSDP_DISCOVERY_DB* db, UINT32 len, tBTA_DM_SEARCH_CBACK* cb) {
    Log("di_discover " + A(p) + " " + N(len) + (db != nullptr && cb == btapp_dm_disc_cback ? "" : " ?"));
  };
  // With a status set, the callback runs inside the call, before switch_stack returns. The
  // operation must therefore have stored whatever its callback needs before it makes this call.
  api.switch_stack = [](UINT8 kind, tBTA_DM_SWITCH_CBACK* cb) {
    Log("switch " + N(kind));
    if (g_switch_status >= 0) cb(0, static_cast<UINT8>(g_switch_status));
  };
  // The thresholds are signed, so they bypass N(). The end of the line tells whether the
  // application's own alert callback was passed.
  api.ble_monitor_link_rssi = [](const BD_ADDR p, INT8 m, INT8 l, INT8 r, INT8 h, tBTA_DM_RSSI_CBACK* cb) {
    Log("rssi " + A(p) + " " + std::to_string(m) + " " + std::to_string(l) + " " + std::to_string(r) + " " +
        std::to_string(h) + (cb == btapp_dm_rssi_alert_cback ? " alert" : " ?"));
  };
  api.rt_set_audio_codec = [](UINT16 h, UINT16 t, UINT32 a, UINT32 b, UINT32 c) {
    Log("codec " + N(h) + " " + N(t) + " " + N(a) + " " + N(b) + " " + N(c));
  };
  api.rt_set_audio_route = [](UINT16 h, UINT8 r, UINT8 b2, UINT8 f, UINT8 b4, UINT8 b5, UINT8 eq) {
    Log("route " + N(h) + " " + N(r) + " " + N(b2) + " " + N(f) + " " + N(b4) + " " + N(b5) + " " + N(eq));
  };
  api.rt_set_audio_mixing = [](UINT16 h, UINT8 m, UINT8 s, UINT32 v, const UINT8*) {
    Log("mixing " + N(h) + " " + N(m) + " " + N(s) + " " + N(v));
  };
  api.rt_set_eq_mode = [](UINT16 h, UINT8 m) { Log("eq " + N(h) + " " + N(m)); };
  // Only the first gain is logged, so the pointer must lead to at least one value; the case below
  // passes 5 as the first of twelve.
  api.rt_set_eq_gain_config = [](UINT16 h, const UINT32* c) { Log("eq_gain " + N(h) + " " + N(c[0])); };
  api.rt_set_audio_scale = [](UINT16 h, UINT32 s) { Log("scale " + N(h) + " " + N(s)); };
  api.rt_flush_burst_buffer = [] { Log("flush"); };
  api.rt_send_burst_data = [](UINT16 n) { Log("burst " + N(n)); };
  return api;
}

// Puts the application's global state back to a known start. It leaves btapp_dm_api, the inquiry
// database, btui_ble_supported and btui_di_num_records alone, so tests that depend on those set
// them on their own. It also clears the display and media tables, so a test that resets in a loop
// has to install them again after each reset.
void ResetApp() {
  std::memset(&btui_cb, 0, sizeof(btui_cb));
  std::memset(&btui_device_db, 0, sizeof(btui_device_db));
  // Comes after the control block and the device database are zeroed; tests that need other
  // configuration values write them after this.
  btui_cfg_set_defaults();
  btapp_dm_media = {};
  btapp_dm_ui = {};
  btui_dm_display = {};
  g_remove_result = 0;
  g_switch_status = -1;
  btui_devdb_hh_remove = nullptr;
}

// Base of the tests that run without the stack: each operation is called directly and the lines it
// leaves in the event log are compared. The log is global, so it is emptied at the start to keep
// lines of an earlier test out of the first comparison.
class DmOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetApp();
    // Installed once for each test. Because ResetApp does not touch this table, the loops below
    // can reset between cases and still record.
    btapp_dm_api = RecordingApi();
    EventLog::Take();
  }
  void TearDown() override {
    btapp_dm_api_reset();
    ResetApp();
  }
  // Makes a record in the device database for a test to fill in. The pointer leads into
  // btui_device_db, so it means nothing after the next ResetApp.
  static tBTUI_REM_DEVICE* Saved(const BD_ADDR a) {
    tBTUI_REM_DEVICE* r = btui_alloc_device_rec(a);
    return r;
  }
};

// One row per thin operation: what it calls in the stack, and what it keeps.
TEST_F(DmOpsTest, EachOperationMakesItsStackCall) {
  // A row gives the operation, the exact lines it must log in order, and a check of what it left
  // behind. An empty list of calls is a demand too: the stack must not be called at all.
  struct Case {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> calls;
    std::function<bool()> kept;  // null: nothing to check
  };
  // Static, like hash, rnd and dev below, because the lambdas in the table have an empty capture
  // list and can name only variables of static storage.
  static UINT8 pin[4] = {'1', '2', '3', '4'};
  static const BT_OCTET16 hash = {7}, rnd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  // The device handed to the bonding operations. The loop clears it and gives it kOther's address
  // before each row, so nothing one row writes into it reaches the next.
  static tBTUI_REM_DEVICE dev;
  // Before each row the pending peer is kPeer, its service is 12 and a dialog is open. Operations
  // without an address must therefore log 03, and those given a device log 0c. Visibility lines
  // carry 255 in the positions the operation does not concern: pairable gives "255 255 1 255". The
  // local name keeps its first 17 characters, "A name of more th".
  const Case cases[] = {
      {"PIN reply to the pending peer", [] { btapp_dm_pin_reply(TRUE, 4, pin); }, {"pin_reply 03 1 4"}, nullptr},
      {"confirm", [] { btapp_dm_confirm_reply(FALSE); }, {"confirm 03 0"}, nullptr},
      {"passkey cancel", [] { btapp_dm_passkey_cancel(); }, {"passkey_cancel 03"}, nullptr},
      {"passkey reply", [] { btapp_dm_passkey_reply(TRUE, kOther, 123456); }, {"passkey_reply 1 0c 123456"}, nullptr},
      {"remote OOB", [] { btapp_dm_rmt_oob_reply(TRUE, hash, rnd); }, {"rmt_oob 1 03 7 9"}, nullptr},
      {"LE passkey", [] { btapp_dm_ble_passkey_reply(kOther, TRUE, 42); }, {"ble_passkey_reply 0c 1 42"}, nullptr},
      {"LE confirm", [] { btapp_dm_ble_confirm_reply(kOther, FALSE); }, {"ble_confirm 0c 0"}, nullptr},
      {"authorize: accept", [] { btapp_dm_authorize_reply(1); }, {"authorize_reply 03 12 1"},
       [] { return btui_find_device_rec(kPeer) == nullptr && !btui_cb.dialog_busy; }},
      {"authorize: anything else rejects", [] { btapp_dm_authorize_reply(7); }, {"authorize_reply 03 12 2"}, nullptr},
      {"LE security refused", [] { btapp_dm_ble_security_grant(FALSE); }, {"ble_sec_grant 03 82"},
       [] { return btui_find_device_rec(kPeer) == nullptr; }},
      {"LE security granted", [] { btapp_dm_ble_security_grant(TRUE); }, {"ble_sec_grant 03 0"},
       [] { return btui_find_device_rec(kPeer) != nullptr; }},
      {"discoverable on", [] { btapp_dm_set_discoverable(TRUE, FALSE); }, {"visibility 2 1 255 255"},
       [] { return btui_device_db.discoverable == 1; }},
      {"discoverable off", [] { btapp_dm_set_discoverable(FALSE, TRUE); }, {"visibility 0 1 255 255"},
       [] { return btui_device_db.discoverable == 0; }},
      {"pairable", [] { btapp_dm_set_pairable(TRUE, FALSE); }, {"visibility 255 255 1 255"},
       [] { return btui_device_db.pairable == 1; }},
      {"paired only", [] { btapp_dm_set_conn_paired_only(TRUE, FALSE); }, {"visibility 255 255 255 1"},
       [] { return btui_device_db.conn_paired_only == 1; }},
      {"modes", [] { btapp_dm_set_visibility(1, 0); }, {"visibility 1 0 255 255"},
       [] { return btui_device_db.disc_mode == 1 && btui_device_db.conn_mode == 0; }},
      {"name cut to the field", [] { btapp_dm_set_local_name("A name of more than seventeen"); },
       {"name A name of more th"}, [] { return std::strcmp(btui_device_db.local_device_name, "A name of more th") == 0; }},
      {"EIR add", [] { const tBT_UUID u = {2, {0x180F}}; btapp_dm_eir_add_uuid(&u); }, {"eir_add 6159"}, nullptr},
      {"EIR remove", [] { const tBT_UUID u = {2, {0x180F}}; btapp_dm_eir_remove_uuid(&u); }, {"eir_remove 6159"}, nullptr},
      {"disable", [] { btapp_dm_disable_bluetooth(); }, {"disable"}, nullptr},
      {"test mode", [] { btapp_dm_enable_test_mode(); btapp_dm_disable_test_mode(); }, {"test_mode 1", "test_mode 0"},
       nullptr},
      {"LE flags", [] { btapp_dm_ble_scatternet_enable(TRUE); btapp_dm_ble_dynamic_scan_enable(FALSE); },
       {"scatternet 1", "dynamic_scan 0"}, nullptr},
      {"bond", [] { btapp_dm_bond(&dev); }, {"bond 0c"},
       [] { return btui_cb.is_dedicated_bonding && btui_cb.bond_kind == 1 && bdaddr_cmp(btui_cb.dedicated_bond_bdaddr, kOther) == 0 &&
                   btui_find_device_rec(kOther) != nullptr; }},
      {"bond by transport", [] { btapp_dm_bond_by_transport(&dev, 2); }, {"bond 0c transport 2"},
       [] { return btui_cb.bond_kind == 2; }},
      {"no second bond while one runs", [] { btui_cb.is_dedicated_bonding = TRUE; EXPECT_TRUE(btapp_dm_bond(&dev)); },
       {}, [] { return btui_find_device_rec(kOther) == nullptr; }},
      {"bond cancel", [] { btui_cb.is_dedicated_bonding = TRUE; btapp_dm_bond_cancel(&dev); }, {"bond_cancel 0c"},
       [] { return !btui_cb.is_dedicated_bonding; }},
      {"close and delete", [] { Saved(kOther); btapp_dm_close_acl_and_delete(kOther, TRUE, 2); }, {"close_acl 0c 1 2"},
       [] { return btui_find_device_rec(kOther) == nullptr; }},
      {"clear inquiry database", [] { btapp_dm_clear_inq_db(nullptr); }, {"clear_inq all"}, nullptr},
      {"switch kinds", [] { btapp_dm_switch_to_mm(); btapp_dm_switch_mm_to_bb(); btapp_dm_switch_to_btc();
                            // No status is set, so no callback interferes: the four calls are
                            // logged in order and switch_state[1] is left with the kind of the
                            // last one, 5.
                            btapp_dm_switch_btc_to_bb(); },
       {"switch 0", "switch 4", "switch 3", "switch 5"}, [] { return btui_cb.switch_state[1] == 5; }},
      {"no switch to BTC while switched", [] { btui_cb.switch_state[0] = 1; btapp_dm_switch_to_btc(); }, {}, nullptr},
      {"RSSI monitor", [] { btapp_dm_monitor_link_rssi(kOther, 7, -80, 5, -40); }, {"rssi 0c 7 -80 5 -40 alert"},
       nullptr},
      {"local DI record lookup", [] { tSDP_DI_GET_RECORD r; btapp_dm_get_local_di_record(9, &r); }, {"get_local_di 9"},
       nullptr},
      {"DI record without a discovery", [] { tSDP_DI_GET_RECORD r; EXPECT_EQ(btapp_dm_get_di_record(&r, 0), 1); }, {},
       nullptr},
  };
  // The reset comes first because it would wipe the peer, service and dialog flag set after it.
  // The log is emptied last, right before the operation, so that only the operation's own lines
  // are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetApp();
    bdaddr_copy(btui_cb.peer_bdaddr, kPeer);
    btui_cb.auth_service = 12;
    btui_cb.dialog_busy = TRUE;
    std::memset(&dev, 0, sizeof(dev));
    bdaddr_copy(dev.bd_addr, kOther);
    EventLog::Take();
    c.op();
    EXPECT_EQ(EventLog::Take(), c.calls);
    // A row without a check holds an empty function, which tests as false here; calling it would
    // throw.
    if (c.kept) EXPECT_TRUE(c.kept());
  }
}

// Accepting with trust goes to the stack as response 0, where a plain accept is 1 and a refusal is
// 2. It is also the one answer that makes a record for a peer that had none, as the plain accept
// in the table above leaves no record.
TEST_F(DmOpsTest, AcceptAndTrustOfAnUnknownPeerSavesOnlyItsAddressNameAndThatService) {
  bdaddr_copy(btui_cb.peer_bdaddr, kPeer);
  std::strcpy(btui_cb.peer_name, "Roo");
  btui_cb.auth_service = 12;
  btui_cb.dialog_busy = TRUE;
  btapp_dm_authorize_reply(BTAPP_DM_AUTH_ACCEPT_TRUST);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"authorize_reply 03 12 0"});
  EXPECT_FALSE(btui_cb.dialog_busy);
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer);
  ASSERT_NE(r, nullptr);
  // The expected record is built from zero and the comparison covers all of its bytes, so a field
  // that was filled in beyond the address, name and trust fails the test even if nobody thought to
  // list it. Only in_use is copied from the record itself, since its value is the allocator's
  // choice.
  tBTUI_REM_DEVICE want = {};
  want.in_use = r->in_use;
  bdaddr_copy(want.bd_addr, kPeer);
  std::strcpy(want.name, "Roo");
  want.is_trusted = 1;
  // The mask has one bit for each service number: service 12 gives 0x1000. After service 3 is
  // trusted as well, the mask must be 0x1008, which shows that the new bit is added and the old
  // one not replaced.
  want.trusted_mask = 1u << 12;
  EXPECT_EQ(std::memcmp(r, &want, sizeof(want)), 0);

  // A saved peer keeps what it has and gains the bit.
  btui_cb.auth_service = 3;
  btapp_dm_authorize_reply(BTAPP_DM_AUTH_ACCEPT_TRUST);
  EXPECT_EQ(btui_find_device_rec(kPeer)->trusted_mask, (1u << 12) | (1u << 3));
}

// The return value is true only when a link key was there and the stack answered 0. The record and
// its loss of keys do not depend on that: in all four rows the record stays and its keys are gone,
// even where the removal was refused.
TEST_F(DmOpsTest, UnbondRemovesOnlyAKeyedDeviceAndAlwaysKeepsTheRecord) {
  struct Case {
    const char* name;
    bool key;
    UINT8 remove_result;
    UINT8 device_type;
    bool result;
    std::vector<std::string> calls;
  };
  // The order of the lines matters. For the LE row the device is removed, then added again with
  // address type 1 and device type 3, and only then does the HID host hook run. Neither the
  // refused row nor the one without a key reaches the hook.
  const Case cases[] = {
      {"no link key: kept, false", false, 0, BTUI_DEVICE_TYPE_DUMO, false, {}},
      {"removal refused: kept, false", true, 1, BTUI_DEVICE_TYPE_BREDR, false, {"remove 03"}},
      {"removed, BR/EDR", true, 0, BTUI_DEVICE_TYPE_BREDR, true, {"remove 03", "hh_remove 03"}},
      {"removed, LE: back as a bare LE device", true, 0, BTUI_DEVICE_TYPE_DUMO, true,
       {"remove 03", "add_ble 03 1 3", "hh_remove 03"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetApp();
    // Set inside the loop because ResetApp nulls this hook. It takes part in the same log, so its
    // place among the stack calls is checked too.
    btui_devdb_hh_remove = [](const BD_ADDR a) { Log("hh_remove " + A(a)); };
    tBTUI_REM_DEVICE* r = Saved(kPeer);
    r->link_key_present = c.key;
    // Both LE key bits are set in every row, so the check for a mask of 0 afterwards proves that
    // they were cleared and not merely absent from the start.
    r->key_mask = BTUI_LE_KEY_PENC | BTUI_LE_KEY_PID;
    r->device_type = c.device_type;
    r->ble_addr_type = 1;
    btui_cb.p_selected_rem_device = r;
    g_remove_result = c.remove_result;
    EventLog::Take();
    EXPECT_EQ(btapp_dm_unbond_device(), c.result);
    EXPECT_EQ(EventLog::Take(), c.calls);
    // Compares the pointer and not only the presence of a record: the same slot must still hold
    // the device, so that a selection pointing at it stays good. It is an ASSERT because the next
    // lines read through r.
    ASSERT_EQ(btui_find_device_rec(kPeer), r);
    EXPECT_EQ(r->key_mask, 0);
    EXPECT_FALSE(r->link_key_present);
  }

  // Removal of the device: the record goes only when the stack let it go.
  ResetApp();
  // This record has no link key, yet removal still asks the stack, unlike the unbond above. First
  // the stack refuses and the record must stay; then, with the same device still selected, it
  // agrees and the record must go.
  btui_cb.p_selected_rem_device = Saved(kPeer);
  g_remove_result = 1;
  EXPECT_FALSE(btapp_dm_remove_device());
  EXPECT_NE(btui_find_device_rec(kPeer), nullptr);
  g_remove_result = 0;
  EXPECT_TRUE(btapp_dm_remove_device());
  EXPECT_EQ(btui_find_device_rec(kPeer), nullptr);
}

TEST_F(DmOpsTest, LocalDeviceIdRecordTakesTheConfiguredValuesElseTheDefaults) {
  // Pins the size of the structure, so a change of its fields or packing is noticed here.
  EXPECT_EQ(sizeof(tSDP_DI_RECORD), 778u);
  struct Case {
    UINT16 vendor, source, product, version;
    std::string call;
  };
  char def[64];
  // Built at run time because the default vendor comes from VOR_ExtGetVendorId. The other defaults
  // are source 1, product 1200 and version d000, the last two printed in hexadecimal.
  std::snprintf(def, sizeof def, "di %04x 1 1200 d000 1", VOR_ExtGetVendorId());
  // Zero in the configuration selects the default; anything else goes out as it is. Both rows end
  // in 1, the primary record flag, because the operation is called with TRUE.
  const Case cases[] = {
      {0, 0, 0, 0, def},
      {0x0075, 2, 0x0100, 0x0105, "di 0075 2 0100 0105 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // There is no reset between the rows, so each one writes all four values.
    btui_cfg.vendor_id = c.vendor;
    btui_cfg.vendor_id_source = c.source;
    btui_cfg.product_id = c.product;
    btui_cfg.di_version = c.version;
    EXPECT_EQ(btapp_dm_set_local_di_record(TRUE), 0);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{c.call});
    EXPECT_EQ(btui_cb.di_handle, 0x10005u);
  }
}

TEST_F(DmOpsTest, AudioRouteWrappersMapKeepAndPaceTheBursts) {
  // Answers with exactly the limit it was given, so the logged number and the result both show the
  // limit that the caller worked out.
  btapp_dm_media.plb_get_burst_size = [](UINT16 max) -> UINT16 {
    Log("plb_size " + N(max));
    return max;
  };
  // Answers FALSE in both burst rows, although these expect different results from
  // bta_rt_co_get_burst_data. The result therefore follows from the bytes still pending and not
  // from this answer.
  btapp_dm_media.plb_fill_burst_data = [](UINT8*, UINT16 len) -> BOOLEAN {
    Log("plb_fill " + N(len));
    return FALSE;
  };
  struct Case {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> calls;
    std::function<bool()> kept;
  };
  // The route sources are translated: 1 goes out as 2, 2 as 1, 4 as 128, 16 as 3, 64 as 0, 128 as
  // 5, and 0 as 128. In the flags, bits 3 and 4 change places: 0x09 becomes 0x11, logged as 17,
  // and 0x36 becomes 0x2E, logged as 46. The translated values are the ones kept in btui_cb.
  const Case cases[] = {
      {"source 4 goes as 128, flags mapped", [] { btapp_dm_set_audio_route(1, 4, 0x09, 7, 8, 9); },
       {"route 1 128 7 17 8 9 0"}, [] { return btui_cb.route_source == 128 && btui_cb.route_flags == 0x11; }},
      {"each source", [] { for (UINT8 s : {1, 2, 16, 64, 128}) btapp_dm_set_audio_route(1, s, 0x36, 0, 0, 0); },
       {"route 1 2 0 46 0 0 0", "route 1 1 0 46 0 0 0", "route 1 3 0 46 0 0 0", "route 1 0 0 46 0 0 0",
        "route 1 5 0 46 0 0 0"}, nullptr},
      {"source 0 clears the codec", [] { btui_cb.codec_type = 2; btapp_dm_set_audio_route(1, 0, 0, 0, 0, 0); },
       {"route 1 128 0 0 0 0 0"}, [] { return btui_cb.codec_type == 0; }},
      {"codec kept", [] { btapp_dm_set_audio_codec(1, 4, 5, 6, 7); }, {"codec 1 4 5 6 7"},
       [] { return btui_cb.codec_type == 4 && btui_cb.codec_params[2] == 7; }},
      {"unchanged EQ calls nothing", [] { btui_cb.route_flags = 1; btui_cb.eq_mode = 3; btapp_dm_set_eq_mode(1, 3, nullptr); },
       {}, nullptr},
      {"EQ without a route calls nothing but is kept", [] { btapp_dm_set_eq_mode(1, 3, nullptr); }, {},
       [] { return btui_cb.eq_mode == 3; }},
      {"EQ changed", [] { btui_cb.route_flags = 1; btapp_dm_set_eq_mode(1, 3, nullptr); }, {"eq 1 3"}, nullptr},
      {"EQ gains", [] { static const UINT32 g[12] = {5}; btui_cb.route_flags = 1; btapp_dm_set_eq_mode(1, 0xFF, g); },
       {"eq_gain 1 5"}, nullptr},
      {"mixing off after on clears the codec", [] { btui_cb.mixing_mode = 1; btapp_dm_set_audio_mixing(1, 0, 2, 3, nullptr); },
       {"mixing 1 0 2 3"}, [] { return btui_cb.mixing_mode == 0 && btui_cb.mixing_state == 2; }},
      {"flush", [] { btui_cb.pending_bursts = 9; btapp_dm_flush_burst_buffer(); }, {"flush"},
       [] { return btui_cb.pending_bursts == 0; }},
      {"1,020 of 1,500: 480 left and the next burst asked",
       [] { btui_cb.route_source = 3; btui_cb.pending_bursts = 1500; btui_cb.burst_size_cap = 1020;
            // The burst of 1,020 is taken off the 1,500 pending, which leaves 480. That is under
            // the cap of 1,020, so 480 is asked for and announced as the next burst, and FALSE
            // says that more is to come.
            UINT8 buf[1020]; EXPECT_FALSE(bta_rt_co_get_burst_data(buf, 1020)); },
       {"plb_fill 1020", "plb_size 480", "burst 480"}, [] { return btui_cb.pending_bursts == 480; }},
      {"the last burst", [] { btui_cb.route_source = 3; btui_cb.pending_bursts = 480; btui_cb.burst_size_cap = 1020;
                               // Here 480 minus 480 leaves nothing, so no size is asked for, no
                               // further burst is announced, and the result is TRUE.
                               UINT8 buf[480]; EXPECT_TRUE(bta_rt_co_get_burst_data(buf, 480)); },
       {"plb_fill 480"}, [] { return btui_cb.pending_bursts == 0; }},
      {"burst size capped", [] { btui_cb.route_source = 3; btui_cb.pending_bursts = 5000; btui_cb.burst_size_cap = 1020;
                                  // With 5,000 pending the request is held to the cap, so the
                                  // source sees 1,020 and never the full amount.
                                  EXPECT_EQ(btapp_dm_get_burst_size(), 1020); },
       {"plb_size 1020"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two burst hooks are set once before the table, and ResetApp clears them with the rest of
    // btapp_dm_media, so they are carried over each reset.
    const auto media = btapp_dm_media;
    ResetApp();
    btapp_dm_media = media;
    EventLog::Take();
    c.op();
    EXPECT_EQ(EventLog::Take(), c.calls);
    if (c.kept) EXPECT_TRUE(c.kept());
  }
}

// ----- Parsers, menus, the message buffer ------------------------------------------------------------

TEST_F(DmOpsTest, HexAndUuidTextsTakeOnlyWholeHexadecimalNumbers) {
  struct HexCase {
    const char* text;
    int result;
  };
  // Sixteen bytes need exactly 32 digits, in either case of letters. The second and third rows are
  // one digit short and one too long; the last two have the right length and fail on a character,
  // a "g" at the very end and a space in the middle.
  const HexCase hex[] = {
      {"00112233445566778899aAbBcCdDeEfF", 16},
      {"00112233445566778899aabbccddeef", 0},    // 31
      {"00112233445566778899aabbccddeeff0", 0},  // 33
      {"00112233445566778899aabbccddeefg", 0},
      {"0011223344556677 899aabbccddeeff", 0},
  };
  for (const HexCase& c : hex) {
    SCOPED_TRACE(c.text);
    UINT8 out[16];
    // The filler shows what was written: a refused text must leave all sixteen bytes at 0xEE, even
    // when the bad character is the last one. A parser that wrote as it went along would fail the
    // fourth row.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(btui_hex_to_bytes(c.text, out), c.result);
    const Bytes want = c.result == 16 ? Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                              0xCC, 0xDD, 0xEE, 0xFF}
                                      : Bytes(16, 0xEE);
    EXPECT_EQ(Bytes(out, out + 16), want);
  }

  struct UuidCase {
    const char* text;
    UINT16 len;
    Bytes value;  // the union's bytes as stored
  };
  // The short forms are stored as numbers in the machine's byte order, so "180F" lies in memory as
  // 0F 18. The 128-bit form stays in the order of the text. Four, eight and 32 digits are the
  // accepted lengths; five digits, a non-hexadecimal character and an empty text give length 0.
  const UuidCase uuids[] = {
      {"180F", 2, {0x0F, 0x18}},
      {"0000180f", 4, {0x0F, 0x18, 0x00, 0x00}},
      {"0000180F00001000800000805F9B34FB", 16,
       {0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
      {"180F0", 0, {}},
      {"18G0", 0, {}},
      {"", 0, {}},
  };
  for (const UuidCase& c : uuids) {
    SCOPED_TRACE(c.text);
    TraceRecorder::Install();
    tBT_UUID u;
    // Filled with 0xEE so that leftovers show. The parser has to clear the whole union: for "180F"
    // the two value bytes must be followed by fourteen zeros, and for a bad text all sixteen bytes
    // must be zero.
    std::memset(&u, 0xEE, sizeof u);
    btui_ascii_to_uuid(c.text, &u);
    EXPECT_EQ(u.len, c.len);
    const Bytes stored(u.uu.uuid128, u.uu.uuid128 + 16);
    Bytes want = c.value;
    want.resize(16, 0);
    EXPECT_EQ(stored, want);
    // A refused text is traced once with the text itself, and an accepted one leaves no such
    // trace.
    EXPECT_EQ(TraceRecorder::Count(std::string("btui_ascii_to_uuid bad UUID:") + c.text), c.len == 0 ? 1 : 0);
    TraceRecorder::Remove();
  }
}

TEST_F(DmOpsTest, MenuFillersNumberTheItemsAndEndAFullMenu) {
  // Sixty pairs are more than any call below asks for, so the limit under test is that of the menu
  // and not of the source list.
  std::vector<tBTUI_MENU_PAIR> pairs(60, {"Item", btapp_dm_disable_bluetooth});
  tBTUI_MENU menu = {"T", btui_menu_items, 0};
  // The menu items are one shared array. Filling it with 0xEE makes sure that the zeros found
  // behind a full menu were written by the fillers.
  std::memset(btui_menu_items, 0xEE, sizeof(btui_menu_items));
  // Both fillers return the new total and not the number they added: 3, and then 3 + 2 = 5. The
  // numbers shown to the user start at 1, so the item at index 4 has the id 5.
  EXPECT_EQ(btui_menu_set_items(3, &menu, 0, pairs.data()), 3);
  EXPECT_EQ(btui_menu_append_items(2, &menu, pairs.data()), 5);
  EXPECT_EQ(btui_menu_items[4].item_id, 5u);
  // The action travels as an integer in the item, which is how a menu without a callback of its
  // own finds the function to run.
  EXPECT_EQ(btui_menu_items[4].value, reinterpret_cast<uintptr_t>(btapp_dm_disable_bluetooth));

  TraceRecorder::Install();
  // Five items are there and 50 more are asked for, 55 in all. The menu stops at 50: the last
  // place, index 49, becomes the "Menu Full!" entry with id 50, and index 50 holds the zeroed end
  // mark. The array thus needs one more element than the largest count.
  EXPECT_EQ(btui_menu_append_items(50, &menu, pairs.data()), BTUI_MAX_MENU_ITEMS);
  EXPECT_EQ(menu.count, BTUI_MAX_MENU_ITEMS);
  EXPECT_STREQ(btui_menu_items[49].p_text, "Menu Full!");
  EXPECT_EQ(btui_menu_items[49].item_id, 50u);
  EXPECT_EQ(btui_menu_items[50].item_id, 0u);
  EXPECT_EQ(btui_menu_items[50].value, 0u);
  EXPECT_EQ(TraceRecorder::Count("Menu Full!"), 1);
  TraceRecorder::Remove();

  // The 51st item ends the menu too.
  std::memset(btui_menu_items, 0xEE, sizeof(btui_menu_items));
  EXPECT_EQ(btui_menu_set_items(51, &menu, 0, pairs.data()), BTUI_MAX_MENU_ITEMS);
  EXPECT_STREQ(btui_menu_items[49].p_text, "Menu Full!");
  EXPECT_EQ(btui_menu_items[50].item_id, 0u);
}

TEST_F(DmOpsTest, MessageBufferCollectsOnlyWhileOnAndOnlyWhatFits) {
  // Collecting is off after the reset, so the text is dropped and not kept for later. Clearing an
  // empty buffer answers FALSE, which tells the caller that there was nothing to take.
  btui_platform_msg_append("lost");
  EXPECT_EQ(btui_cb.ui_msg_len, 0);
  EXPECT_FALSE(btui_platform_msg_clear());
  btui_cb.ui_msg_collect = TRUE;
  btui_platform_msg_append("ab");
  btui_platform_msg_append("cd");
  EXPECT_STREQ(btui_cb.ui_msg, "abcd");
  const std::string fills(595, 'x');  // 4 + 595 = 599: fits with its end
  btui_platform_msg_append(fills.c_str());
  EXPECT_EQ(btui_cb.ui_msg_len, 599);
  // One more character would make 600, with the terminator behind it. The append is dropped whole:
  // the length stays at 599 and the terminator stays at index 599.
  btui_platform_msg_append("y");
  EXPECT_EQ(btui_cb.ui_msg_len, 599);
  EXPECT_EQ(btui_cb.ui_msg[599], '\0');
  EXPECT_TRUE(btui_platform_msg_clear());
  EXPECT_EQ(btui_cb.ui_msg_len, 0);
  EXPECT_STREQ(btui_cb.ui_msg, "");
}

TEST_F(DmOpsTest, LocalNameWithControlCharactersIsStoredAsGivenAndTracedEscaped) {
  TraceRecorder::Install();
  // The newline has to survive in the stored name, since that is what the user chose. Only the
  // trace is escaped, as the four characters \x0a, so that a name cannot break a trace line in
  // two.
  btapp_dm_set_local_name("Desk\nPC");
  EXPECT_STREQ(btui_device_db.local_device_name, "Desk\nPC");
  EXPECT_EQ(TraceRecorder::Count("local name set to [Desk\\x0aPC]"), 1);
  TraceRecorder::Remove();
}

// ----- MMI actions and device menus on a recording display -------------------------------------------

// What the display was asked to show, one line each; the last menu is kept so that a test can choose
// from it as a user would.
struct ShownMenu {
  std::string title;
  // Copies of the items, because the application can build its next menu over the array it passed,
  // and a test still wants to choose from the one it saw.
  std::vector<tBTUI_MENU_ITEM> items;
  // Null for a menu whose items carry their actions themselves; Choose below tells the two kinds
  // of menu apart by it.
  tBTUI_MENU_SELECT_CBACK* cback = nullptr;
};
ShownMenu g_menu;
// Shared by menus, message boxes and edit boxes and counted up before use, so the first display
// after a reset to 100 gets 101. It never hands out 0 here, which the application keeps as the
// mark for no open box.
UINT32 g_next_handle = 100;
tBTUI_DIALOG_CBACK* g_box_cback = nullptr;  // the last message box's

// Fills in btui_dm_display so that each thing shown becomes one log line. It has to be called
// after any ResetApp, which clears the table.
void RecordingDisplay() {
  // Stores the whole menu for Choose and logs the title with each entry in brackets, so one line
  // shows both which entries there are and their order.
  btui_dm_display.show_menu = [](const tBTUI_MENU* m, tBTUI_MENU_SELECT_CBACK* cb) -> UINT32 {
    g_menu = {m->p_title, std::vector<tBTUI_MENU_ITEM>(m->p_items, m->p_items + m->count), cb};
    std::string s = std::string("menu ") + m->p_title;
    for (int i = 0; i < m->count; ++i) s += std::string(" [") + m->p_items[i].p_text + "]";
    Log(s);
    return ++g_next_handle;
  };
  btui_dm_display.show_msg_box = [](const char*, const char* text, tBTUI_DIALOG_CBACK* cb) -> UINT32 {
    // Kept so that a test can press a key in the box, as the walk through the menus does to cancel
    // a discovery.
    g_box_cback = cb;
    Log(std::string("msg ") + text);
    return ++g_next_handle;
  };
  btui_dm_display.show_edit_box = [](const char* title, tBTUI_DIALOG_CBACK*) -> UINT32 {
    Log(std::string("edit ") + title);
    return ++g_next_handle;
  };
  btui_dm_display.close_display = [](UINT32 h) { Log("close " + N(h)); };
  btui_dm_display.show_di_records = [](UINT8 n) { Log("di_records " + N(n)); };
}

// An MMI message as the task hands it: a whole message buffer.
class Mmi {
 public:
  // The buffer has the full message size and starts at zero, so a handler that reads beyond the
  // payload meets zeros of its own buffer. The length covers the payload alone, without the
  // offset. The payload and its offset must fit behind the header in BTUI_MMI_MSG_SIZE bytes.
  Mmi(UINT16 event, Bytes payload, UINT16 ls = 0, UINT16 offset = 0) : buf_(BTUI_MMI_MSG_SIZE, 0) {
    auto* h = reinterpret_cast<BT_HDR*>(buf_.data());
    h->event = event;
    h->layer_specific = ls;
    h->offset = offset;
    h->len = static_cast<UINT16>(payload.size());
    std::copy(payload.begin(), payload.end(), buf_.begin() + BT_HDR_SIZE + offset);
  }
  // The pointer leads into buf_, so the Mmi has to live until the handler is done with the
  // message.
  BT_HDR* Msg() { return reinterpret_cast<BT_HDR*>(buf_.data()); }

 private:
  Bytes buf_;
};

// Least significant byte first: 0x40000000 becomes 00 00 00 40.
Bytes Le32(UINT32 v) { return {UINT8(v), UINT8(v >> 8), UINT8(v >> 16), UINT8(v >> 24)}; }
// Two 32-bit masks, eight bytes, and then a result byte if one is given. The negative default
// leaves that byte out, which the 0x200D messages use; the 0x200E messages carry it.
Bytes Services(UINT32 services, UINT32 le, int result = -1) {
  Bytes b = Le32(services);
  const Bytes l = Le32(le);
  b.insert(b.end(), l.begin(), l.end());
  if (result >= 0) b.push_back(static_cast<UINT8>(result));
  return b;
}

// Adds the recorded display and the recorded discovery calls to the base, so a user's choice, the
// box it opens and the search it starts all land in one log in their true order.
class DmMenuTest : public DmOpsTest {
 protected:
  void SetUp() override {
    GKI_init();  // the Device ID discovery takes a buffer
    GKI_unlock();
    DmOpsTest::SetUp();
    // After the base SetUp, because the reset in there clears the display table.
    RecordingDisplay();
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    btapp_disc_calls.search = [](const tBTM_INQ_PARMS* p, UINT32 s, tBTA_DM_SEARCH_CBACK*) {
      Log("search " + N(p->mode) + " " + N(s));
    };
    btapp_disc_calls.search_ext = [](const tBTM_INQ_PARMS* p, const tBTA_SERVICE_MASK_EXT*, tBTA_DM_SEARCH_CBACK*) {
      Log("search_ext " + N(p->mode));
    };
    btapp_disc_calls.search_cancel = [] { Log("search_cancel"); };
    btapp_disc_calls.discover = [](const BD_ADDR p, UINT32, tBTA_DM_SEARCH_CBACK*, BOOLEAN sdp) {
      Log("discover " + A(p) + " sdp " + N(sdp));
    };
    // Writes the same line as discover above, so the tests do not depend on which of the two
    // entries is used. Only the variant with a transport shows a difference.
    btapp_disc_calls.discover_ext = [](const BD_ADDR p, const tBTA_SERVICE_MASK_EXT*, tBTA_DM_SEARCH_CBACK*,
                                       BOOLEAN sdp) { Log("discover " + A(p) + " sdp " + N(sdp)); };
    btapp_disc_calls.discover_by_transport = [](const BD_ADDR p, const tBTA_SERVICE_MASK_EXT*, tBTA_DM_SEARCH_CBACK*,
                                                BOOLEAN sdp, UINT8 t) {
      Log("discover " + A(p) + " sdp " + N(sdp) + " transport " + N(t));
    };
    btapp_disc_calls.read_remote_name = [](const BD_ADDR p, tBTA_CMPL_CBACK*, UINT8 t) {
      Log("read_name " + A(p) + " " + N(t));
    };
    btapp_disc_init();
  }
  void TearDown() override {
    // Must come first: the buffer is known only through btui_cb, which the base TearDown zeroes,
    // and it belongs to the buffer pool that GKI_shutdown ends.
    btapp_dm_di_release();
    btapp_disc_reset();
    btapp_disc_reset_calls();
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    DmOpsTest::TearDown();
    GKI_shutdown();
  }
  // Writes a device straight into the inquiry database, as if a search had found it. It takes the
  // next place without looking for the same address, so the caller must leave room in the array
  // and clear the database between cases. The name has to fit its field.
  static tBTUI_REM_DEVICE* Found(const BD_ADDR a, const char* name, UINT32 services) {
    tBTUI_REM_DEVICE& d = btui_inq_db.device[btui_inq_db.count++];
    std::memset(&d, 0, sizeof(d));
    d.in_use = TRUE;
    bdaddr_copy(d.bd_addr, a);
    std::strcpy(d.name, name);
    d.services = services;
    return &d;
  }
  // Chooses the entry of the last menu whose text starts with `text`, as the display would.
  static void Choose(const std::string& text) {
    // The first match wins and only the start of the text counts, so "New Devices" finds "New
    // Devices " with its trailing blank, and "Discover" does not match "LE Discover".
    for (const tBTUI_MENU_ITEM& item : g_menu.items) {
      if (std::string(item.p_text).rfind(text, 0) != 0) continue;
      const ShownMenu menu = g_menu;
      // A menu with a callback gets the item and the select key, as from the display. Otherwise
      // the item's value is the action, stored there as an integer by the menu fillers, and is
      // called without arguments.
      if (menu.cback != nullptr) {
        menu.cback(1, BTUI_KEY_SELECT, &item);
      } else {
        reinterpret_cast<tBTUI_MENU_ACTION*>(item.value)();
      }
      // The walk must end here, since the choice may have shown another menu and replaced the list
      // being walked.
      return;
    }
    ADD_FAILURE() << "no entry " << text << " in " << g_menu.title;
  }
};

// Each message's action: what is shown and closed, and what is kept.
TEST_F(DmMenuTest, MmiActionsShowWhatTheMessagesCarry) {
  // The state before, the message, what must be shown and what must be kept. The message is made
  // by a function so that each row gets a fresh buffer.
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<Mmi()> msg;
    std::vector<std::string> shown;
    std::function<bool()> kept;
  };
  // Any handle other than 0 means that a search box is open. With 5 set here, "close 5" in the log
  // proves that this box was closed before the next display was opened.
  auto box = [] { btui_cb.current_search_menu_handle = 5; };
  // A search whose starter gave the list its end shows.
  auto own_list = [] {
    btui_cb.current_search_menu_handle = 5;
    // The plus sign turns the lambda into a plain function pointer, which the cast to void* needs.
    btui_cb.p_new_devices_cback = reinterpret_cast<void*>(+[] { Log("own list"); });
  };
  // The filter value is captured by copy, because the inner function runs long after this call has
  // returned.
  auto filter = [](UINT32 f) { return [f] { btui_cb.current_search_menu_handle = 5; btui_cb.search_services = f; }; };
  // Byte 6 is the status and byte 7 the service. Here status 0 and service 22 open the connection,
  // so bit 22 must be set in connected_services; the failing rows put 6 or 1 in the status byte
  // and must leave the mask at 0.
  const Bytes open_hf = {0, 0, 0, 0, 0, 3, 0, 22};
  // Roo is in the inquiry database with service bit 0x20 in each row. A report counts for a
  // filtered search when it shares a bit with the filter: 0x40 against 0x20 shows nothing, while
  // 0x60 redraws the box. For the LE filter the box is redrawn without Roo, whose services do not
  // match it. A plain inquiry result never redraws a filtered search, since it says nothing about
  // services.
  const Case cases[] = {
      {"a connection opened", nullptr, [&] { return Mmi(0x2000, open_hf); }, {"msg Handsfree AG Connection Opened"},
       [] { return btui_cb.connected_services == 1u << 22; }},
      {"audio that failed", nullptr, [] { return Mmi(0x2000, {0, 0, 0, 0, 0, 3, 6, 22}); },
       {"msg Audio open failed with status 6"}, [] { return btui_cb.connected_services == 0; }},
      {"an open that failed", nullptr, [] { return Mmi(0x2000, {0, 0, 0, 0, 0, 3, 1, 22}); },
       {"msg Handsfree AG Connection Closed"}, [] { return btui_cb.connected_services == 0; }},
      {"the length word of a connection message is not looked at", nullptr,
       [] { Mmi m(0x2000, {0, 0, 0, 0, 0, 3, 0, 5}); m.Msg()->len = 0; return m; }, {"msg Headset HS Connection Opened"},
       nullptr},
      {"a connection closed", [] { btui_cb.connected_services = (1u << 22) | 2; }, [] { return Mmi(0x2001, {22}); },
       {"msg Handsfree AG Connection Closed"}, [] { return btui_cb.connected_services == 2; }},
      {"an unknown service closed", nullptr, [] { return Mmi(0x2001, {40}); },
       {"msg Unknown Service Connection Closed"}, nullptr},
      {"inquiry result over the search box", box, [] { return Mmi(0x200C, {}); },
       {"close 5", "menu Searching ... [Roo] [Cancel]"}, [] { return btui_cb.current_search_menu_handle == 101; }},
      {"inquiry result of a filtered search", filter(0x20), [] { return Mmi(0x200C, {}); }, {}, nullptr},
      {"inquiry result without the search box", nullptr, [] { return Mmi(0x200C, {}); }, {}, nullptr},
      {"inquiry complete", box, [] { return Mmi(0x200B, {}); }, {"close 5", "menu NEW DEVICES [Roo]"},
       [] { return btui_cb.current_search_menu_handle == 0; }},
      {"services outside the filter", filter(0x20), [] { return Mmi(0x200D, Services(0x40, 0)); }, {}, nullptr},
      {"services in the filter", filter(0x20), [] { return Mmi(0x200D, Services(0x60, 0)); },
       {"close 5", "menu Searching ... [Roo] [Cancel]"}, nullptr},
      {"LE services for an LE filter", filter(0x40000000), [] { return Mmi(0x200D, Services(0, 0x4)); },
       {"close 5", "menu Searching ... [Cancel]"}, nullptr},
      {"services without a filter", box, [] { return Mmi(0x200D, Services(0x40, 0)); },
       {"close 5", "menu NEW DEVICES [Roo]"}, nullptr},
      {"a discovery after a bond ends with the services found",
       [] { btui_cb.current_search_menu_handle = 5; btui_cb.state = BTUI_STATE_BOND_DISCOVER; btui_cb.search_state = 7;
            // At the end the state goes back to what search_state holds, 7 here, and the bonding
            // marks are dropped. The mask 0x23 has bits 0, 1 and 5 set: bit 0 gives the first
            // line, bit 1 the serial port and bit 5 the headset. The LE mask 0x2000, bit 13, adds
            // the battery.
            btui_cb.bonding = TRUE; btui_cb.menu_action = 3; },
       [] { return Mmi(0x200E, Services(0x23, 0x2000, 0)); },
       {"close 5", "menu Services Found [[Dozorezu Stack]] [Serial Port] [Headset HS] [Battery]"},
       [] { return btui_cb.state == 7 && !btui_cb.bonding && btui_cb.menu_action == 0; }},
      {"a failed service search", nullptr, [] { return Mmi(0x200E, Services(0x1, 0, 1)); },
       {"menu Services Found [[Dozorezu Stack]] [Service Search Failure]"}, nullptr},
      {"no services", nullptr, [] { return Mmi(0x200E, Services(0x1, 0, 0)); },
       {"menu Services Found [[Dozorezu Stack]] [No Services]"}, nullptr},
      {"a search that ended otherwise", nullptr, [] { return Mmi(0x200E, Services(0x20, 0, 2)); },
       {"menu Services Found [No Services]"}, nullptr},
      {"only LE services", nullptr, [] { return Mmi(0x200E, Services(0, 0x1, 0)); },
       {"menu Services Found [GAP service]"}, nullptr},
      {"Device ID records over the search box", box, [] { return Mmi(0x200A, {}, BTUI_DISCV_CMP_DI, 2); },
       {"close 5", "di_records 2"}, [] { return btui_di_num_records == 2; }},
      {"Device ID records kept", nullptr, [] { return Mmi(0x200A, {}, BTUI_DISCV_CMP_DI, 3); }, {},
       [] { return btui_di_num_records == 3; }},
      {"a bond of bond-and-discover completes: the device's discovery starts",
       [] { btui_cb.menu_action = 3; btui_cb.bonding_box_handle = 9; btui_cb.bonding = TRUE;
            // The bond's box has a handle of its own, 9, and is closed before the discovery's box
            // opens as 101. The message carries the address in its first six bytes, zeros up to
            // offset 24 and then a 1. btui_ble_supported is set here because ResetApp leaves it as
            // an earlier test had it.
            btui_cb.p_selected_rem_device = btui_alloc_device_rec(kOther); btui_ble_supported = FALSE; },
       [] { Bytes m = {0, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C}; m.resize(6 + 18); m.push_back(1); return Mmi(0x2009, m); },
       {"close 9", "msg Discovering ...", "discover 0c sdp 1"},
       [] { return btui_cb.state == BTUI_STATE_BOND_DISCOVER && btui_cb.current_search_menu_handle == 101; }},
      {"a Device ID discovery that found nothing frees its buffer",
       [] { btui_cb.p_di_buf = GKI_getbuf(BTAPP_DM_DI_BUF_SIZE); }, [] { return Mmi(0x200A, {}, BTUI_DISCV_CMP_DI, 0); },
       {}, [] { return btui_cb.p_di_buf == nullptr; }},
      {"a search's discovery complete", [] { btui_cb.current_search_menu_handle = 5; btui_cb.state = 262; },
       [] { return Mmi(0x200A, {}); }, {"close 5", "menu NEW DEVICES [Roo]"}, [] { return btui_cb.state == 0; }},
      {"inquiry complete of a search with its own list", own_list, [] { return Mmi(0x200B, {}); },
       {"close 5", "own list"}, nullptr},
      {"services of a search with its own list", own_list, [] { return Mmi(0x200D, Services(0x40, 0)); },
       {"close 5", "own list"}, nullptr},
      {"discovery complete of a search with its own list", own_list, [] { return Mmi(0x200A, {}); },
       {"close 5", "own list"}, nullptr},
      {"a remote name", nullptr,
       [] { Bytes name(249, 0); std::memcpy(name.data(), "Roo", 3); return Mmi(0x2018, name); },
       {"msg  Read Remote Device Name Completed: Roo\n"}, nullptr},
      {"a remote name without its end", nullptr, [] { return Mmi(0x2018, Bytes(249, 'x')); },
       {"msg  Read Remote Device Name Completed: " + std::string(248, 'x') + "\n"}, nullptr},
      {"no remote name", nullptr, [] { return Mmi(0x2018, {}, 1); }, {"msg Read Remote Device Name Completed Failed."},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetApp();
    // The reset has just cleared the display table. The handles start again at 100 as well, so
    // that the first display of each row is 101, the number the checks expect.
    RecordingDisplay();
    g_next_handle = 100;
    // Not covered by ResetApp, and the Device ID rows check it, so a count from an earlier row
    // must not be left in it.
    btui_di_num_records = 0;
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    Found(kPeer, "Roo", 0x20);
    if (c.before) c.before();
    EventLog::Take();
    // Held in a variable so that the buffer outlives the handler's use of the pointer.
    Mmi m = c.msg();
    btui_bta_dm_evt_hdlr(m.Msg());
    EXPECT_EQ(EventLog::Take(), c.shown);
    if (c.kept) EXPECT_TRUE(c.kept());
  }
}

// The order of choice is the record's short name, its name, the name from the message, and then
// "<No Name>". A name from the message is cut to 17 characters and written into the record, so the
// next caller finds it there. Without a record there is nowhere to keep it, and the null pointer
// must be accepted.
TEST_F(DmMenuTest, DisplayNameIsTheRecordsElseTheMessagesWhichTheRecordKeeps) {
  tBTUI_REM_DEVICE d{};
  EXPECT_STREQ(btui_get_display_name(nullptr, ""), "<No Name>");
  EXPECT_STREQ(btui_get_display_name(&d, ""), "<No Name>");
  EXPECT_STREQ(btui_get_display_name(&d, "A name of more than seventeen"), "A name of more th");
  EXPECT_STREQ(d.name, "A name of more th");
  // With a short name present, both the name kept a moment ago and the one passed in now lose
  // against it.
  std::strcpy(d.short_name, "Roo");
  EXPECT_STREQ(btui_get_display_name(&d, "Other"), "Roo");
}

// A user's walk through the menus: the saved list by services, a saved device's actions, a search,
// a device chosen from its results, and the search box cancelled.
TEST_F(DmMenuTest, DeviceMenusListTheirDevicesAndActOnTheChosenOne) {
  using V = std::vector<std::string>;
  btui_ble_supported = TRUE;
  btui_menu_view_devices();
  EXPECT_EQ(EventLog::Take(),
            V{"menu SETTINGS [Saved Devices] [New Devices ] [Find-Me Devices ] [LE Device ] [BR/EDR Device ]"});
  Choose("Saved Devices");
  EXPECT_EQ(EventLog::Take(), V{"msg No Saved Devices"});

  // The two records differ in services, 0x20 and 0x100, so the list filtered by 0x100 must show
  // Pixie alone. One has only a name and the other only a short name, which exercises both ways to
  // a display text.
  tBTUI_REM_DEVICE* first = Saved(kPeer);
  std::strcpy(first->name, "Roo");
  first->services = 0x20;
  tBTUI_REM_DEVICE* second = Saved(kOther);
  std::strcpy(second->short_name, "Pixie");
  second->services = 0x100;
  btui_show_saved_devices(0x100, nullptr, "FTP");
  EXPECT_EQ(EventLog::Take(), V{"menu FTP [Pixie]"});
  Choose("Pixie");
  EXPECT_EQ(btui_cb.p_selected_rem_device, second);
  ASSERT_EQ(g_menu.title, "Pixie");
  // A saved device has 17 entries. The same menu for a device that was only found in a search has
  // 8, as checked further down.
  EXPECT_EQ(g_menu.items.size(), 17u);
  EventLog::Take();

  struct Step {
    const char* entry;
    V calls;
    std::function<bool()> kept;
  };
  // The steps run on one device and build on each other, so their order is fixed. Unbond is
  // refused because the record has no link key. Authorize trusts all 31 service bits, 0x7FFFFFFF.
  // Bond and Discover leaves a bond running, and that is why LE Bond right after it calls nothing.
  const Step steps[] = {
      {"Unbond", {"msg Not Paired or Conn Active, Operation Failed."}, nullptr},
      {"Authorize", {"msg Device   Authorized"}, [second] { return second->is_trusted && second->trusted_mask == 0x7FFFFFFF; }},
      {"Unauthorize", {"msg Device   Unauthorized"}, [second] { return !second->is_trusted; }},
      {"Find DI", {"di_discover 0c 1024", "msg Discovering DI..."},
       [] { return btui_cb.state == BTUI_STATE_DISCOVER && btui_cb.current_search_menu_handle != 0; }},
      {"Discover", {"msg Discovering ...", "discover 0c sdp 1"},
       [] { return btui_cb.state == BTUI_STATE_BOND_DISCOVER; }},
      {"LE Discover", {"msg Discovering ...", "discover 0c sdp 1 transport 2"}, nullptr},
      {"Discover", {"msg Discovering ...", "discover 0c sdp 1", "search_cancel", "close 7", "msg Discovering Canceled."},
       [] { return btui_cb.state == btui_cb.search_state && btui_cb.current_search_menu_handle == 0; }},
      {"Read BR Name", {"read_name 0c 1"}, nullptr},
      {"Read LE Name", {"read_name 0c 2"}, nullptr},
      {"Disconnect", {"close_acl 0c 0 1"}, nullptr},
      {"Clear Inq DB", {"clear_inq 0c"}, nullptr},
      {"Find MPS", {"msg MPS not compiled in"}, nullptr},
      {"Bond and Discover", {"bond 0c"}, [] { return btui_cb.menu_action == 3; }},
      {"LE Bond", {}, nullptr},  // refused: the bond above runs
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.entry);
    // A step can open a box, which becomes the last menu shown. The device's menu is kept here and
    // put back at the end of the step, so the next entry is looked up in it.
    const ShownMenu device_menu = g_menu;
    Choose(s.entry);
    // The second discovery is cancelled from its box.
    static int discovers = 0;
    // Counts the steps named exactly "Discover", so LE Discover is left out and only the second
    // one is cancelled. The box callback is given handle 7, and the expected "close 7" shows that
    // the box is closed by the handle the callback receives.
    if (std::string(s.entry) == "Discover" && ++discovers == 2) g_box_cback(7, BTUI_KEY_CANCEL, nullptr);
    std::vector<std::string> calls;
    for (const std::string& line : EventLog::Take()) {
      // The discovery's box is the search box of this device's menu.
      if (line.rfind("menu ", 0) != 0) calls.push_back(line);
    }
    EXPECT_EQ(calls, s.calls);
    if (s.kept) EXPECT_TRUE(s.kept());
    g_menu = device_menu;
    // The recorded di_discover never calls back, so this discovery would count as running for
    // good. Clearing the flag stands for its end.
    if (std::string(s.entry) == "Find DI") btapp_dm_di_running = FALSE;
  }
  // Deleting also leaves the device's menu, since its device is gone: the saved list is shown
  // again and has only Roo in it.
  Choose("Delete");
  EXPECT_EQ(EventLog::Take(), (V{"remove 0c", "msg Device   Deleted", "menu SAVED DEVICES [Roo]"}));
  EXPECT_EQ(btui_find_device_rec(kOther), nullptr);

  // A search; a device chosen from its results; its menu saves it.
  btui_cb.state = 9;
  btui_cb.is_dedicated_bonding = FALSE;
  Choose("Roo");  // back on the saved list: Roo's menu
  btui_menu_view_devices();
  EventLog::Take();
  Choose("New Devices");
  EXPECT_EQ(EventLog::Take(), (V{"search_ext 17", "menu Searching ... [Cancel]"}));
  EXPECT_EQ(btui_cb.state, BTUI_STATE_SEARCHING);
  // That search ends; the next one the user asks for starts at once.
  btui_search_cb(BTA_DM_INQ_CMPL_EVT, nullptr);
  btui_cb.state = 9;
  btui_menu_view_devices();
  EventLog::Take();
  Choose("New Devices");
  EXPECT_EQ(EventLog::Take(), (V{"search_ext 17", "menu Searching ... [Cancel]"}));
  // Added after the search has started, as a real result would be. The message that follows makes
  // the application redraw its box, and only then is there a Pixie entry to choose.
  Found(kOther, "Pixie", 0x20);
  Mmi result(0x200C, {});
  btui_bta_dm_evt_hdlr(result.Msg());
  EventLog::Take();
  Choose("Pixie");
  // The running search is cancelled before anything else happens to the chosen device. Only the
  // first line is compared, because the menu that follows is checked by its title and number of
  // entries.
  EXPECT_EQ(EventLog::Take()[0], "search_cancel");
  EXPECT_EQ(btui_cb.state, 9u);
  EXPECT_EQ(g_menu.title, "Pixie");
  EXPECT_EQ(g_menu.items.size(), 8u);
  Choose("Save Device");
  EXPECT_EQ(EventLog::Take(), V{"msg Device   Saved"});
  EXPECT_NE(btui_find_device_rec(kOther), nullptr);
  // The search the choice ended lets the next one start.
  btui_menu_view_devices();
  EventLog::Take();
  Choose("New Devices");
  EXPECT_EQ(EventLog::Take(), (V{"search_ext 17", "menu Searching ... [Cancel]"}));

  // The search box cancelled: the devices found so far.
  btui_search_devices(BTUI_INQ_MODE_GENERAL, 0, nullptr, nullptr);
  Found(kOther, "Pixie", 0x20);
  btui_show_search_results();
  EventLog::Take();
  // Read before the choice, since cancelling sets the handle back to 0 and the expected "close"
  // line needs the old value.
  const UINT32 box = btui_cb.current_search_menu_handle;
  Choose("Cancel");
  EXPECT_EQ(EventLog::Take(), (V{"search_cancel", "close " + N(box), "menu NEW DEVICES [Pixie]"}));
  EXPECT_EQ(btui_cb.current_search_menu_handle, 0u);
  // A search that gave its own list of found devices shows that one.
  btui_cb.p_new_devices_cback = reinterpret_cast<void*>(+[] { Log("own list"); });
  btui_show_search_results();
  const UINT32 own_box = btui_cb.current_search_menu_handle;
  EventLog::Take();
  Choose("Cancel");
  EXPECT_EQ(EventLog::Take(), (V{"search_cancel", "close " + N(own_box), "own list"}));
  btui_cb.p_new_devices_cback = nullptr;

  // A device deleted while its list is shown is not chosen.
  btui_show_saved_devices(0, nullptr, "SAVED DEVICES");
  EXPECT_EQ(EventLog::Take(), V{"menu SAVED DEVICES [Roo] [Pixie]"});
  btui_delete_device(kPeer);
  // Cleared so that a wrong choice would show. The callback is called directly with the stale
  // first item, as a display would when the user picks an entry whose device has gone in the
  // meantime; neither a selection nor a new menu may follow.
  btui_cb.p_selected_rem_device = nullptr;
  g_menu.cback(1, BTUI_KEY_SELECT, &g_menu.items[0]);
  EXPECT_EQ(btui_cb.p_selected_rem_device, nullptr);
  EXPECT_EQ(EventLog::Take(), V{});
}

// ----- The MMI actions on the running stack ------------------------------------------------------------

class DmMmiTest : public btatest::BtaFixture {
 protected:
  // Installs the application on top of the fixture before the stack comes up. The display and
  // media tables are emptied after the install calls, so the tests start without them whatever the
  // installs do.
  void BeforeStart() override {
    btui_app_ui = {};
    btapp_dm_hooks = {};
    corvane_install_app();
    corvane_install_app_devdb();
    corvane_install_app_dm();
    btui_dm_display = {};
    btapp_dm_media = {};
    node::InstallMmLightStack();
  }
  void TearDown() override {
    // The fixture goes down first, and the tables are reset only after that, so that nothing of
    // the running stack finds them half cleared.
    BtaFixture::TearDown();
    node::RemoveMmLightStack();
    btapp_dm_api_reset();
    btui_app_ui = {};
    btapp_dm_ui = {};
    btui_dm_display = {};
    btui_cfg_set_defaults();
  }
  // After the stack is up: the stack calls recorded from here on.
  void Record() {
    Settle();
    OnApp([] { btapp_dm_api = RecordingApi(); });
    EventLog::Take();
  }
  // Feeds an event to the security callback in the stack's context, as the stack would, then waits
  // until the application has dealt with the message. The result holds only the calls this event
  // caused, because each call empties the log.
  std::vector<std::string> Inject(UINT8 event, tBTA_DM_SEC sec) {
    InBtu([&] { btapp_dm_security_cback(event, &sec); });
    Settle();
    return EventLog::Take();
  }
  // Starts from all zeros, so the fields that a helper below does not set have a known value.
  static tBTA_DM_SEC Zero() {
    tBTA_DM_SEC sec;
    std::memset(&sec, 0, sizeof(sec));
    return sec;
  }
  static tBTA_DM_SEC Pin(const BD_ADDR a) {
    tBTA_DM_SEC s = Zero();
    bdaddr_copy(s.pin_req.bd_addr, a);
    std::strcpy(reinterpret_cast<char*>(s.pin_req.bd_name), "Roo");
    return s;
  }
  static tBTA_DM_SEC Passkey(const BD_ADDR a) {
    tBTA_DM_SEC s = Zero();
    bdaddr_copy(s.cfm_req.bd_addr, a);
    return s;
  }
  static tBTA_DM_SEC BlePasskey(const BD_ADDR a) {
    tBTA_DM_SEC s = Zero();
    bdaddr_copy(s.ble_peer, a);
    return s;
  }
  static tBTA_DM_SEC AuthCmpl(const BD_ADDR a) {
    tBTA_DM_SEC s = Zero();
    bdaddr_copy(s.auth_cmpl.bd_addr, a);
    // Marks the pairing as successful; the tests on the dialog use it only to end the request of
    // the same address.
    s.auth_cmpl.success = 1;
    return s;
  }
  static tBTA_DM_SEC LinkDown(const BD_ADDR a) {
    tBTA_DM_SEC s = Zero();
    bdaddr_copy(s.link_down.bd_addr, a);
    return s;
  }
  // Called from the test's own thread while the stack runs, so the three fields are read together
  // under the stack lock. Otherwise the flag and the address could belong to different moments.
  static std::string Dialog() {
    std::string s;
    GkiStackLock lock;
    s = btui_cb.dialog_busy ? "busy " + A(btui_cb.peer_bdaddr) + " " + N(btui_cb.state) : "free";
    return s;
  }
};

TEST_F(DmMmiTest, RequestsWhileADialogIsOpenAreRefusedInTheirOwnKind) {
  Record();
  using V = std::vector<std::string>;
  // An empty log here means that the request waits for the user: the dialog is open for 03 and
  // nothing has been answered yet.
  EXPECT_EQ(Inject(BTA_DM_PIN_REQ_EVT, Pin(kPeer)), V{});
  EXPECT_EQ(Dialog(), "busy 03 269");
  // Each refusal uses the reply that belongs to its request: PIN with length 0, passkey with key
  // 0, LE passkey with key 0. All of them go to 0c, the peer that asked, and the dialog of 03 has
  // to remain as it was.
  EXPECT_EQ(Inject(BTA_DM_PIN_REQ_EVT, Pin(kOther)), V{"pin_reply 0c 0 0"});
  EXPECT_EQ(Inject(BTA_DM_SP_KEY_REQ_EVT, Passkey(kOther)), V{"passkey_reply 0 0c 0"});
  EXPECT_EQ(Inject(BTA_DM_BLE_PASSKEY_REQ_EVT, BlePasskey(kOther)), V{"ble_passkey_reply 0c 0 0"});
  EXPECT_EQ(Dialog(), "busy 03 269");

  // Another peer's completion or link down leaves the dialog; its own closes it.
  EXPECT_EQ(Inject(BTA_DM_AUTH_CMPL_EVT, AuthCmpl(kOther)), V{});
  EXPECT_EQ(Inject(BTA_DM_LINK_DOWN_EVT, LinkDown(kOther)), V{});
  EXPECT_EQ(Dialog(), "busy 03 269");
  EXPECT_EQ(Inject(BTA_DM_AUTH_CMPL_EVT, AuthCmpl(kPeer)), V{});
  EXPECT_EQ(Dialog(), "free");

  // The next request opens a new dialog; the link down of its peer closes it.
  EXPECT_EQ(Inject(BTA_DM_PIN_REQ_EVT, Pin(kOther)), V{});
  EXPECT_EQ(Dialog(), "busy 0c 269");
  // The peer whose dialog has already closed must have no hold on the new one, so the comparison
  // has to be with the current peer.
  EXPECT_EQ(Inject(BTA_DM_LINK_DOWN_EVT, LinkDown(kPeer)), V{});
  EXPECT_EQ(Dialog(), "busy 0c 269");
  EXPECT_EQ(Inject(BTA_DM_LINK_DOWN_EVT, LinkDown(kOther)), V{});
  EXPECT_EQ(Dialog(), "free");
}

// Only the audio gateway and the phone book client configured, with the stack's own enable.
class DmEnabledTest : public DmMmiTest {
 protected:
  // The base runs first because it clears and installs the same tables that are changed here. All
  // of this has to be in place before the stack starts, since the enabled report comes during the
  // start.
  void BeforeStart() override {
    DmMmiTest::BeforeStart();
    btui_app_profile_starts = {};
    btui_app_profile_starts.ag = [] { Log("ag"); };
    btui_app_profile_starts.pbc = [] { Log("pbc"); };
    // This starter exists but is not configured below, so an "ftc" line would show that the start
    // does not go by the configuration.
    btui_app_profile_starts.ftc = [] { Log("ftc"); };
    // Empties all the listed profile hooks and then fills in two, so the result does not depend on
    // which profiles the defaults turn on.
    btui_app_ui.cfg_init = [] {
      for (tBTUI_UI_HOOK* h : {&btui_cfg.ag_ui, &btui_cfg.hs_ui, &btui_cfg.dg_ui, &btui_cfg.ops_ui, &btui_cfg.opc_ui,
                               &btui_cfg.fts_ui, &btui_cfg.pbs_ui, &btui_cfg.ftc_ui, &btui_cfg.pbc_ui, &btui_cfg.avk_ui,
                               &btui_cfg.mse_ui, &btui_cfg.mce_ui, &btui_cfg.playback_ui, &btui_cfg.audio_mix_ui,
                               &btui_cfg.ble_ui})
        *h = {};
      btui_cfg.ag_ui.p_ui_init = btui_app_profile_starts.ag;
      btui_cfg.pbc_ui.p_ui_init = btui_app_profile_starts.pbc;
      btui_cfg.ag_ui.p_menu = [] {};
    };
    // Only logs, without keeping the menu, since nothing is chosen in this test.
    btui_dm_display.show_menu = [](const tBTUI_MENU* m, tBTUI_MENU_SELECT_CBACK*) -> UINT32 {
      std::string s = std::string("menu ") + m->p_title;
      for (int i = 0; i < m->count; ++i) s += std::string(" [") + m->p_items[i].p_text + "]";
      Log(s);
      return 0;
    };
  }
  void TearDown() override {
    DmMmiTest::TearDown();
    btui_app_profile_starts = {};
  }
};

TEST_F(DmEnabledTest, EnabledReportStartsTheConfiguredProfileUisInOrderThenTheMainMenu) {
  // The report has come during the start, so its lines are already in the log or arrive while this
  // waits. Other lines are filtered out; "ftc" passes the filter on purpose so that it would break
  // the comparison.
  Settle();
  std::vector<std::string> seen;
  for (const std::string& s : EventLog::Take())
    if (s == "ag" || s == "pbc" || s == "ftc" || s.rfind("menu ", 0) == 0) seen.push_back(s);
  EXPECT_EQ(seen, (std::vector<std::string>{"ag", "pbc", "menu BLUETOOTH [Settings] [View Devices ] [Audio Devices ]"}));
}

TEST_F(DmMmiTest, AFailedSwitchTurnsThePendingKindBackAndTheLightStackRoundTrips) {
  Record();
  // The operation, the status the recorded stack answers with, and then the pending kind and the
  // switched flag expected once the result has been handled.
  struct Case {
    const char* name;
    void (*op)();
    int status;
    UINT8 pending_after;
    UINT8 switched_after;
  };
  // A failure leaves the opposite kind pending: a failed switch to BTC leaves BTC_TO_BB. A success
  // keeps its own kind and sets the flag accordingly. Nothing is reset between the rows, so the
  // last one starts from the switched state that "to MM" has left.
  const Case cases[] = {
      {"to BTC fails", btapp_dm_switch_to_btc, 1, BTAPP_DM_SWITCH_BTC_TO_BB, 0},
      {"back from BTC fails", btapp_dm_switch_btc_to_bb, 1, BTAPP_DM_SWITCH_TO_BTC, 0},
      {"to MM fails", btapp_dm_switch_to_mm, 1, BTAPP_DM_SWITCH_MM_TO_BB, 0},
      {"to MM", btapp_dm_switch_to_mm, 0, BTAPP_DM_SWITCH_TO_MM, 1},
      {"back to BB", btapp_dm_switch_mm_to_bb, 0, BTAPP_DM_SWITCH_MM_TO_BB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_switch_status = c.status;
    OnApp([&] {
      // Set before each switch so that the check afterwards means something: the flag must be
      // cleared after a failure just as after a success.
      btui_cb.switch_state[BTAPP_DM_SWITCH_MENU] = TRUE;
      c.op();
    });
    // The status arrives inside the call, but its result is handled only after
    // BTUI_SWITCH_RESULT_DELAY_MS, so the time is moved a little past that before looking.
    AdvanceMs(BTUI_SWITCH_RESULT_DELAY_MS + 10);
    OnApp([&] {
      EXPECT_EQ(btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH], c.pending_after);
      EXPECT_EQ(btui_cb.switch_state[BTAPP_DM_SWITCHED], c.switched_after);
      EXPECT_FALSE(btui_cb.switch_state[BTAPP_DM_SWITCH_MENU]);
    });
  }

  // The same through the stack's own switch and its light-stack stand-in.
  g_switch_status = -1;
  btapp_dm_api_reset();
  // Each direction must flip the flag, so the test compares with the value before and not with a
  // constant: 0 to 1 on the way to MM and back to 0 on the return.
  for (void (*op)() : {btapp_dm_switch_to_mm, btapp_dm_switch_mm_to_bb}) {
    const UINT8 before = btui_cb.switch_state[BTAPP_DM_SWITCHED];
    OnApp(op);
    // A wider margin than above, because the switch itself now takes part and its answer does not
    // come inside the call.
    AdvanceMs(BTUI_SWITCH_RESULT_DELAY_MS + 500);
    OnApp([&] { EXPECT_NE(btui_cb.switch_state[BTAPP_DM_SWITCHED], before); });
  }
}

TEST_F(DmMmiTest, FindMeIsLimitedDiscoverableFor62SecondsThenTheStoredFlag) {
  // The scan enable the controller was last given: 3 inquiry and page scan, 2 page scan only.
  auto last_scan_enable = [this] {
    // The HCI command Write Scan Enable. Its single parameter has bit 0 for inquiry scan and bit 1
    // for page scan, so 3 is both and 2 means connectable but not discoverable.
    constexpr uint16_t kWriteScanEnable = 0x0C1A;
    const auto writes = testsupport::Capture(CapturePath()).SentCommands(kWriteScanEnable);
    // Answers -1 when no such command was sent or it had no parameter, a value that no expectation
    // below can match.
    return writes.empty() || writes.back().empty() ? -1 : int{writes.back()[0]};
  };
  // Settles without Record, because the calls have to reach the controller through the real stack
  // for the capture to show them.
  Settle();
  // The stored flag decides what follows the limited time. With it off, the controller must end
  // with page scan only.
  OnApp([] { btui_device_db.discoverable = FALSE; });
  OnApp([] { btapp_dm_start_find_me(); });
  AdvanceMs(100);
  EXPECT_EQ(last_scan_enable(), 3);
  // The steps bracket the limit: at 61.1 seconds the device is still discoverable, and at 62.6
  // seconds it no longer is.
  AdvanceMs(61000);
  EXPECT_EQ(last_scan_enable(), 3);
  AdvanceMs(1500);
  EXPECT_EQ(last_scan_enable(), 2);
  // Find-me must not write its own temporary mode into the stored setting, or the device would not
  // know what to return to.
  OnApp([] { EXPECT_EQ(btui_device_db.discoverable, 0); });
}

}  // namespace
