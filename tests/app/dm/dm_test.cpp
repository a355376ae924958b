// The device-manager application: its records and hooks, the security callback's handling of every
// event, the call-outs, and the start's waits on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdio>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "bta/dm/bta_dm_core.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/bytes.h"

namespace {

// Collects the raw bytes of every record in the order the hooks ran. The hook signatures carry no
// context argument, so the two keepers need a global to write to.
std::vector<UINT8> g_seen;

// Appends the whole struct as it lies in memory, so field order, byte order and stray padding
// would all show up in the comparison. The ten expected bytes are a two-byte length (7, low byte
// first), the event, six address bytes and the result; the length counts the address and the
// result.
void KeepEventRec(const tBTAPP_DM_EVENT_REC* p) {
  const auto* b = reinterpret_cast<const UINT8*>(p);
  g_seen.insert(g_seen.end(), b, b + sizeof(*p));
}
// Same idea for the value record: seven bytes, being the length 4 (low byte first), the four value
// bytes and the event code.
void KeepValueRec(const tBTAPP_DM_VALUE_REC* p) {
  const auto* b = reinterpret_cast<const UINT8*>(p);
  g_seen.insert(g_seen.end(), b, b + sizeof(*p));
}

class DmRecordTest : public ::testing::Test {
 protected:
  // Hooks are process-wide, so they are emptied before and after each test; a hook left behind
  // would run in whichever test came next.
  void SetUp() override {
    btapp_dm_hooks = {};
    g_seen.clear();
  }
  void TearDown() override { btapp_dm_hooks = {}; }
};

// Drives the notifier without a running stack: the hooks are called directly, and the bytes they
// saw are compared with hand-written ones.
TEST_F(DmRecordTest, RecordsReachTheirHooksByteForByte) {
  struct Case {
    const char* name;
    bool hfp;  // the hands-free hook registered
    UINT8 event;
    std::vector<UINT8> bytes;  // every record the hooks saw, in order
  };
  // Link down with both hooks gives two records for one event. The general hook gets result 0
  // whatever the reason was, and the hands-free hook then gets the reason itself, 0x13. Both write
  // to g_seen, so the expected bytes also fix which one runs first.
  const Case cases[] = {
      {"auth complete, success", true, BTA_DM_AUTH_CMPL_EVT, {7, 0, 3, 1, 2, 3, 4, 5, 6, 1}},
      {"link down: result 0, then the reason for hands-free", true, BTA_DM_LINK_DOWN_EVT,
       {7, 0, 6, 1, 2, 3, 4, 5, 6, 0, /**/ 7, 0, 6, 1, 2, 3, 4, 5, 6, 0x13}},
      {"link down without the hands-free hook", false, BTA_DM_LINK_DOWN_EVT, {7, 0, 6, 1, 2, 3, 4, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    btapp_dm_event_register_cb(KeepEventRec);
    // Registering nullptr matters as much as registering the hook: it removes the one set by the
    // previous case, without which the last case would see a second record.
    btapp_dm_hfp_event_register_cb(c.hfp ? KeepEventRec : nullptr);
    tBTA_DM_SEC sec;
    std::memset(&sec, 0, sizeof(sec));
    const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
    if (c.event == BTA_DM_AUTH_CMPL_EVT) {
      bdaddr_copy(sec.auth_cmpl.bd_addr, addr);
      sec.auth_cmpl.success = 1;
    } else {
      bdaddr_copy(sec.link_down.bd_addr, addr);
      sec.link_down.status = 0x13;
    }
    btapp_dm_noitfy_proc_event(c.event, &sec);
    EXPECT_EQ(g_seen, c.bytes);
  }

  g_seen.clear();
  btapp_dm_register_value_event_cb(KeepValueRec);
  // 0x000F4240 is 1000000, stored low byte first as 40 42 0F 00; the final 22 is the event code.
  btapp_dm_notify_value_event(0x000F4240, BTA_DM_BLE_NC_REQ_EVT);
  EXPECT_EQ(g_seen, (std::vector<UINT8>{4, 0, 0x40, 0x42, 0x0F, 0x00, 22}));
}

// ----- The call-outs ------------------------------------------------------------------------------

class DmCalloutTest : public ::testing::Test {
 protected:
  // Zeroes the state first and sets the configuration defaults second. The tests below call this
  // again inside their loops to start each case from an empty device table and clear bonding
  // flags.
  void SetUp() override {
    std::memset(&btui_cb, 0, sizeof(btui_cb));
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    btui_cfg_set_defaults();
  }
  void TearDown() override { SetUp(); }
};

// Calls the IO capability call-outs directly on hand-set globals. The answer depends on the
// configured mode, on whether the peer has a record, on whether a dedicated bond runs, and in some
// modes on the requirement passed in.
TEST_F(DmCalloutTest, IoRequestTakesItsRequirementsFromTheConfiguredMode) {
  struct Case {
    UINT8 cfg;  // DM_AUTH_REQ
    bool saved;
    bool dd;  // a dedicated bond runs
    UINT8 in;
    UINT8 out;
  };
  // How the rows read: mode 0 always gives 0 here. A running dedicated bond gives 2 in modes 2 and
  // 3, and 3 in modes 4, 5 and 6. For a saved peer without a dedicated bond, modes 2 and 4 keep
  // the low bit of the input and set 0x04, so 1 becomes 5, 2 becomes 4 and 3 becomes 5, while
  // modes 3 and 7 pass the input through.
  const Case cases[] = {
      {0, true, true, 5, 0},    {1, false, false, 4, 1},
      {2, true, false, 1, 5},   {2, true, false, 2, 4},   {4, true, false, 3, 5},
      {2, true, true, 0, 2},    {4, true, true, 0, 3},
      {2, false, false, 3, 3},  {4, false, true, 3, 3},
      {3, false, true, 0, 2},   {5, false, true, 0, 3},   {6, true, true, 1, 3},
      {3, true, false, 5, 5},   {7, true, false, 1, 1},
  };
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cfg " << int(c.cfg) << " saved " << c.saved << " dd " << c.dd << " in "
                                      << int(c.in));
    // Empties the device table again, so that a record allocated for a saved case does not make
    // the following unsaved case look saved.
    SetUp();
    btui_cfg.dm_auth_req = c.cfg;
    btui_cfg.dm_local_br_io_caps = 1;
    btui_cb.is_dedicated_bonding = c.dd;
    if (c.saved) btui_alloc_device_rec(peer);
    // The outputs start at 9, a value no case expects, so the 1 and 0 checked below must have been
    // written by the call.
    UINT8 io_cap = 9, oob = 9, auth = c.in;
    btapp_dm_proc_io_req(peer, &io_cap, &oob, &auth, TRUE);
    EXPECT_EQ(auth, c.out);
    EXPECT_EQ(io_cap, 1);
    EXPECT_EQ(oob, 0);
  }
  // The OOB peer's request says so, on either transport.
  bdaddr_copy(btui_cb.oob_bdaddr, peer);
  UINT8 io_cap = 0, oob = 0, auth = 0, size = 0, init = 0, resp = 0;
  btapp_dm_proc_io_req(peer, &io_cap, &oob, &auth, FALSE);
  EXPECT_EQ(oob, 1);
  // Cleared again so that the LE call has to set the flag itself and cannot pass on the value left
  // by the BR/EDR call.
  oob = 0;
  btui_cfg.smp_auth_req = 0x0D;
  btui_cfg.dm_local_io_caps = 4;
  btui_cfg.smp_key_size = 16;
  btui_cfg.smp_init_key = 0x07;
  btui_cfg.smp_resp_key = 0x05;
  btapp_dm_proc_ble_io_req(peer, &io_cap, &oob, &auth, &size, &init, &resp);
  EXPECT_EQ((std::vector<int>{io_cap, oob, auth, size, init, resp}), (std::vector<int>{4, 1, 0x0D, 16, 7, 5}));
}

// Checks what the peer's IO response leaves in the control block and in its record, then how the
// link-key upgrade answer depends on the configured mode.
TEST_F(DmCalloutTest, IoResponseKeepsThePeersBondingAndUpgradeFollowsTheMode) {
  struct Case {
    UINT8 auth;
    UINT8 dd;        // dedicated-bond flag after
    UINT8 kept_req;  // bonding bits kept
    bool peer_kept;
  };
  // Only the bonding bits of the peer's requirement survive: 0x03 keeps 0x02 and marks a dedicated
  // bond, 0x05 keeps 0x04 without marking one, and 0x01 has no bonding bit, so neither the
  // requirement nor the address is kept.
  const Case cases[] = {{0x03, 1, 0x02, true}, {0x05, 0, 0x04, true}, {0x01, 0, 0, false}};
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.auth));
    SetUp();
    tBTUI_REM_DEVICE* r = btui_alloc_device_rec(peer);
    btapp_dm_proc_io_rsp(peer, 3, 0, c.auth);
    // The record takes the IO capability in every case, whereas the control block's copy, checked
    // last, follows only when a bonding bit was present and otherwise stays at the zero from
    // SetUp.
    EXPECT_EQ(r->peer_io_cap, 3);
    EXPECT_EQ(btui_cb.is_dedicated_bonding, c.dd);
    EXPECT_EQ(btui_cb.peer_auth_req, c.kept_req);
    EXPECT_EQ(bdaddr_cmp(btui_cb.dedicated_bond_bdaddr, peer) == 0, c.peer_kept);
    EXPECT_EQ(btui_cb.peer_io_cap, c.peer_kept ? 3 : 0);
  }
  for (UINT8 cfg : {0, 2}) {
    btui_cfg.dm_auth_req = cfg;
    // Starts as TRUE, so mode 0 passes only if the call actively clears it.
    BOOLEAN upgrade = TRUE;
    btapp_dm_proc_lk_upgrade(peer, &upgrade);
    EXPECT_EQ(upgrade, cfg != 0);
  }
}

// ----- The security callback on the running stack ---------------------------------------------------

using btatest::EventLog;
using btatest::TraceRecorder;
using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Hex;

const BD_ADDR kPeer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const DEV_CLASS kClass = {0x5A, 0x02, 0x0C};

Bytes AddrBytes(const BD_ADDR a) { return Bytes(a, a + BD_ADDR_LEN); }
// The 18-byte name field of the MMI messages.
Bytes NameField(const std::string& name) {
  // The field starts as 18 zero bytes and at most 17 are copied, so the last byte stays zero as
  // the terminator. The 24-character "A phone with a long name" is cut to "A phone with a lo".
  Bytes b(18, 0);
  std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 17));
  return b;
}
Bytes U32Bytes(UINT32 v) {
  Bytes b;
  testsupport::Put32(b, v);
  return b;
}
// Gives a message as one log line, the event in four hex digits followed by the payload in hex.
// Recorder and expectations both build their text here, so they cannot differ in format; an empty
// payload leaves no trailing space.
std::string Mmi(UINT16 event, const Bytes& payload) {
  char head[16];
  std::snprintf(head, sizeof head, "mmi %04X", event);
  return payload.empty() ? head : std::string(head) + " " + Hex(payload);
}

// Stands in for the MMI route and logs the message instead of showing anything. The payload is
// taken to begin right after the header, and len bytes of it are read.
void RecordMmi(BT_HDR* p_msg) {
  const auto* p = reinterpret_cast<const UINT8*>(p_msg + 1);
  EventLog::Add(Mmi(p_msg->event, Bytes(p, p + p_msg->len)));
}

// Looks the peer up at the moment of the call. Hooks that log this value therefore show whether
// the key had already been stored when they ran. A peer without a record counts as having no key.
bool KeyStored(const BD_ADDR a) {
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(a);
  return r != nullptr && r->link_key_present;
}

// Logs the save and still performs the real replacement, so the store behaves as usual and the log
// shows where the save falls among the hooks.
bool CountSave(const std::string& from, const std::string& to) {
  EventLog::Add("save");
  return os::ReplaceFileOnDisk(from, to);
}

// Every hook writes one line to the shared event log, so a test can compare a single list that
// covers both which hooks ran and in what order. The lambdas capture nothing and look up what they
// need from the record or the device table.
void RegisterRecordingHooks() {
  btapp_dm_event_register_cb([](const tBTAPP_DM_EVENT_REC* p) {
    EventLog::Add("event " + std::to_string(p->event) + " " + std::to_string(p->result) +
                  " key=" + std::to_string(KeyStored(p->bd_addr)));
  });
  btapp_dm_hfp_event_register_cb([](const tBTAPP_DM_EVENT_REC* p) {
    EventLog::Add("hfp " + std::to_string(p->event) + " " + std::to_string(p->result));
  });
  btapp_dm_register_value_event_cb([](const tBTAPP_DM_VALUE_REC* p) {
    EventLog::Add("value " + std::to_string(p->value) + " " + std::to_string(p->event));
  });
  btapp_dm_register_auth_cmpl_cb([](UINT8 success, const tBTA_DM_SEC* p) {
    EventLog::Add("auth_cmpl " + std::to_string(success) + " key=" + std::to_string(KeyStored(p->auth_cmpl.bd_addr)));
  });
  btapp_dm_register_auth_result_cb([](const tBTA_DM_SEC*, UINT8 success, UINT8 reason) {
    EventLog::Add("auth_result " + std::to_string(success) + " " + std::to_string(reason));
  });
  btapp_dm_register_sp_cfm_req_cb([](UINT32 v) { EventLog::Add("sp_cfm " + std::to_string(v)); });
  btapp_dm_register_link_down_cb([](const tBTA_DM_SEC*) { EventLog::Add("link_down"); });
  btapp_dm_register_link_down_addr_cb([](const tBTA_DM_SEC* p, UINT8 transport) {
    EventLog::Add("link_down_addr " + Hex(AddrBytes(p->link_down.bd_addr)) + " " + std::to_string(transport));
  });
  btapp_dm_register_bond_cancel_cb([](const UINT8* p_result, UINT8 result) {
    EventLog::Add("bond_cancel " + std::to_string(*p_result) + " " + std::to_string(result));
  });
  btapp_dm_register_ble_passkey_req_cb([](const tBTA_DM_SEC*) { EventLog::Add("ble_passkey_req"); });
  btapp_dm_ui.btui_codec_update_busy_level = [](UINT8 level) { EventLog::Add("busy " + std::to_string(level)); };
  btapp_dm_ui.btapp_gattc_profile_remove_bg_dev = [](const BD_ADDR) { EventLog::Add("remove_bg_dev"); };
}

// Runs the application on the fixture's stack with recorders in place of the user interface. Tests
// set up state with OnApp, send one security event through Inject and compare the log lines it
// returns.
class DmAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    // Must come first: Reset empties the very tables that the lines below fill, so running it
    // later would wipe the recorders. The recorders go in after the installs so that an install
    // cannot replace them.
    Reset();
    corvane_install_app();
    corvane_install_app_devdb();
    corvane_install_app_dm();
    btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = RecordMmi;
    nv_store_instance().SetReplaceFile(CountSave);
    RegisterRecordingHooks();
  }
  // The stack goes down first, while the hooks are still in place for events raised during
  // shutdown. Only then are the tables emptied and CountSave taken out of the store.
  void TearDown() override {
    BtaFixture::TearDown();
    Reset();
    nv_store_instance().SetReplaceFile(nullptr);
  }
  static void Reset() {
    btui_app_ui = {};
    btapp_dm_hooks = {};
    btapp_dm_ui = {};
  }

  // What one event produced: the BTU task's hooks and saves in order, then the MMI messages.
  std::vector<std::string> Inject(UINT8 event, tBTA_DM_SEC sec) {
    // Lets earlier work finish and throws away what it logged, so the result belongs to this event
    // alone. The second Settle waits for messages the callback posted to other tasks. The lambda
    // refers to sec, which is this function's own copy and lives until the log has been taken.
    Settle();
    EventLog::Take();
    InBtu([&] { btapp_dm_security_cback(event, &sec); });
    Settle();
    return EventLog::Take();
  }
  // Clears the whole object, so any field a test does not set reads as zero whichever event's part
  // is used.
  static tBTA_DM_SEC Zero() {
    tBTA_DM_SEC sec;
    std::memset(&sec, 0, sizeof(sec));
    return sec;
  }
  // Builds a pairing result for kPeer with recognisable contents: a name too long for the MMI
  // field, a key of 0xA5 bytes, key type 7 and address type 1. The test can then tell copied
  // values from zeroed ones.
  static tBTA_DM_SEC AuthCmpl(UINT8 success, UINT8 reason, BOOLEAN key) {
    tBTA_DM_SEC sec = Zero();
    tBTA_DM_AUTH_CMPL& a = sec.auth_cmpl;
    bdaddr_copy(a.bd_addr, kPeer);
    std::strcpy(reinterpret_cast<char*>(a.bd_name), "A phone with a long name");
    a.key_present = key;
    std::memset(a.key, 0xA5, LINK_KEY_LEN);
    a.key_type = 7;
    a.success = success;
    a.fail_reason = reason;
    a.addr_type = 1;
    a.dev_type = BTUI_DEVICE_TYPE_BREDR;
    return sec;
  }
};

// Follows a pairing result through the hooks, the key storage, the file save and the MMI message,
// and checks the order by the key state each hook saw.
TEST_F(DmAppTest, AuthCompleteRunsItsStepsInOrder) {
  const Bytes name = NameField("A phone with a long name");
  struct Case {
    const char* name;
    UINT8 success;
    UINT8 reason;
    bool full_table;
    std::vector<std::string> log;
    bool key_stored;
  };
  // In each case the auth_cmpl hook logs key=0 because it runs before the key is stored, while the
  // event hook runs after that and logs key=1. Success combined with a reason of 5 stores the key
  // but gives no save, event record or auth_result, yet its MMI message still says 1.
  const Case cases[] = {
      {"success", 1, 0, false,
       {"auth_cmpl 1 key=0", "save", "event 3 1 key=1", "auth_result 1 0", Mmi(0x2009, Cat({AddrBytes(kPeer), name, {1}}))},
       true},
      {"success with reason 5 keeps the key, nothing more", 1, 5, false,
       {"auth_cmpl 1 key=0", "remove_bg_dev", Mmi(0x2009, Cat({AddrBytes(kPeer), name, {1}}))}, true},
      {"failure", 0, 5, false,
       {"auth_cmpl 0 key=0", "remove_bg_dev", "event 3 0 key=1", "auth_result 0 5",
        Mmi(0x2009, Cat({AddrBytes(kPeer), name, {0}}))},
       true},
      {"full table: no key kept, the rest runs", 1, 0, true,
       {"auth_cmpl 1 key=0", "save", "event 3 1 key=0", "auth_result 1 0", Mmi(0x2009, Cat({AddrBytes(kPeer), name, {1}}))},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnApp([&] {
      for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
        tBTUI_REM_DEVICE& d = btui_device_db.device[i];
        std::memset(&d, 0, sizeof(d));
        // With every record in use there is no slot for the new peer. The last address byte only
        // makes the occupants distinct; their other bytes are zero, so none can match kPeer.
        d.in_use = c.full_table;
        d.bd_addr[5] = static_cast<UINT8>(i);
      }
      // The IO capability kept from the earlier response, expected to be copied into the peer's
      // record below.
      btui_cb.peer_io_cap = 1;
    });
    EXPECT_EQ(Inject(BTA_DM_AUTH_CMPL_EVT, AuthCmpl(c.success, c.reason, TRUE)), c.log);
    OnApp([&] {
      EXPECT_EQ(KeyStored(kPeer), c.key_stored);
      // In the full-table case there is no record to look at, so these checks are skipped and
      // KeyStored above does the work.
      if (const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer)) {
        EXPECT_EQ(r->key_type, 7);
        EXPECT_EQ(r->link_key[15], 0xA5);
        EXPECT_EQ(r->peer_io_cap, 1);
        // Only a pairing that held takes the LE address type and device type.
        EXPECT_EQ(r->ble_addr_type, c.success && c.reason == 0 ? 1 : 0);
      }
    });
  }
}

// Sends each event once to the same running application and compares everything it logged. An
// empty list is a real expectation: the event must produce no message, hook or save.
TEST_F(DmAppTest, EachEventProducesItsMessagesRecordsAndHooks) {
  const Bytes peer = AddrBytes(kPeer);
  const Bytes name = NameField("Roo");
  const Bytes cls(kClass, kClass + 3);
  // Fills the comparison request's fields and is reused for events 11, 12, 17, 22 and 26, so it
  // relies on those events keeping the address, class, name and number in the same places.
  auto peer_dialog = [](UINT32 value) {
    tBTA_DM_SEC sec = Zero();
    bdaddr_copy(sec.cfm_req.bd_addr, kPeer);
    std::memcpy(sec.cfm_req.dev_class, kClass, 3);
    std::strcpy(reinterpret_cast<char*>(sec.cfm_req.bd_name), "Roo");
    sec.cfm_req.num_val = value;
    return sec;
  };
  tBTA_DM_SEC pin = Zero();
  bdaddr_copy(pin.pin_req.bd_addr, kPeer);
  std::memcpy(pin.pin_req.dev_class, kClass, 3);
  std::strcpy(reinterpret_cast<char*>(pin.pin_req.bd_name), "Roo");
  tBTA_DM_SEC authorize = Zero();
  bdaddr_copy(authorize.authorize.bd_addr, kPeer);
  std::strcpy(reinterpret_cast<char*>(authorize.authorize.bd_name), "Roo");
  authorize.authorize.service = 12;
  tBTA_DM_SEC link = Zero();
  bdaddr_copy(link.link_down.bd_addr, kPeer);
  // 0x13 is the 19 in the expected "hfp 6 19", and the link type 2 below is the last number of the
  // link_down_addr line.
  link.link_down.status = 0x13;
  link.link_down.link_type = 2;
  tBTA_DM_SEC sig = Zero();
  sig.sig_strength.mask = 3;
  tBTA_DM_SEC busy = Zero();
  busy.busy_level.level = 4;
  tBTA_DM_SEC cancel_ok = Zero();
  tBTA_DM_SEC cancel_fail = Zero();
  // The result is turned into another code on its way out: 0 in cancel_ok is reported as 9 and 1
  // here as 8, in both the hook and the MMI message.
  cancel_fail.bond_cancel_cmpl.result = 1;
  tBTA_DM_SEC keypress = Zero();
  bdaddr_copy(keypress.key_press.bd_addr, kPeer);
  keypress.key_press.notif_type = 2;
  tBTA_DM_SEC ble_peer = Zero();
  bdaddr_copy(ble_peer.ble_peer, kPeer);

  struct Case {
    const char* name;
    UINT8 event;
    tBTA_DM_SEC sec;
    std::vector<std::string> log;
  };
  // The number opening each name is the event code. Hook lines come before the MMI line because
  // hooks run inside the callback, while the message is handled afterwards.
  const Case cases[] = {
      {"1 disable", BTA_DM_DISABLE_EVT, Zero(), {Mmi(0x2012, {})}},
      {"2 PIN request", BTA_DM_PIN_REQ_EVT, pin, {Mmi(0x2002, Cat({peer, name, cls}))}},
      {"4 authorization", BTA_DM_AUTHORIZE_EVT, authorize, {Mmi(0x2008, Cat({peer, name, {12}}))}},
      {"5 link up", BTA_DM_LINK_UP_EVT, link, {Mmi(0x2010, peer)}},
      {"6 link down", BTA_DM_LINK_DOWN_EVT, link,
       {"event 6 0 key=0", "hfp 6 19", "link_down", "link_down_addr " + Hex(peer) + " 2", Mmi(0x200F, peer)}},
      {"7 signal strength", BTA_DM_SIG_STRENGTH_EVT, sig, {}},
      {"8 busy level", BTA_DM_BUSY_LEVEL_EVT, busy, {"busy 4"}},
      {"9 bond cancel, success", BTA_DM_BOND_CANCEL_CMPL_EVT, cancel_ok, {"bond_cancel 9 9", Mmi(0x201D, {9})}},
      {"9 bond cancel, failure", BTA_DM_BOND_CANCEL_CMPL_EVT, cancel_fail, {"bond_cancel 8 8", Mmi(0x201D, {8})}},
      {"10 comparison: the hook only", BTA_DM_SP_CFM_REQ_EVT, peer_dialog(123456), {"sp_cfm 123456"}},
      {"11 key notification", BTA_DM_SP_KEY_NOTIF_EVT, peer_dialog(654321),
       {Mmi(0x2004, Cat({peer, name, cls, U32Bytes(654321)}))}},
      {"12 remote OOB", BTA_DM_SP_RMT_OOB_EVT, peer_dialog(0), {Mmi(0x2007, Cat({peer, name, cls}))}},
      {"13 keypress", BTA_DM_SP_KEYPRESS_EVT, keypress, {Mmi(0x2006, Cat({peer, {2}}))}},
      {"14", 14, Zero(), {}},
      {"17 LE passkey", BTA_DM_BLE_PASSKEY_NOTIF_EVT, peer_dialog(999999),
       {"value 999999 17", Mmi(0x201A, Cat({peer, U32Bytes(999999)}))}},
      {"18 LE passkey request", BTA_DM_BLE_PASSKEY_REQ_EVT, ble_peer, {"ble_passkey_req", Mmi(0x201B, peer)}},
      {"19", BTA_DM_BLE_OOB_REQ_EVT, ble_peer, {}},
      {"22 LE comparison: the value record only", BTA_DM_BLE_NC_REQ_EVT, peer_dialog(42), {"value 42 22"}},
      {"23", 23, Zero(), {}},
      {"24", 24, Zero(), {}},
      {"25", 25, Zero(), {}},
      {"26 passkey request", BTA_DM_SP_KEY_REQ_EVT, peer_dialog(0), {Mmi(0x2005, Cat({peer, name, cls}))}},
      {"28", 28, Zero(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inject(c.event, c.sec), c.log);
  }
}

// The busy level is always passed on; the rate is recomputed only when all three conditions hold.
TEST_F(DmAppTest, BusyLevelRecomputesTheAvRateOnlyOnTheStreamingSwitchWithARateCodec) {
  btapp_dm_ui.btapp_av_update_bit_rate = [] { EventLog::Add("av rate"); };
  struct Case {
    const char* name;
    UINT8 switched;
    UINT8 pending;
    UINT16 codec;
    bool rate;
  };
  // The rate line needs a completed switch (1), a pending reason of 3, and a codec with bit 0x01
  // or 0x10. Each failing row breaks just one of these, so a dropped condition would show.
  const Case cases[] = {
      {"switched for streaming, codec bit 0x01", 1, 3, 0x01, true},
      {"codec bit 0x10", 1, 3, 0x10, true},
      {"codec without a rate bit", 1, 3, 0x02, false},
      {"not switched", 0, 3, 0x01, false},
      {"another pending switch", 1, 2, 0x01, false},
  };
  tBTA_DM_SEC busy = Zero();
  busy.busy_level.level = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnApp([&] {
      btui_cb.switch_state[0] = c.switched;
      btui_cb.switch_state[1] = c.pending;
      btui_cb.codec_type = c.codec;
    });
    std::vector<std::string> want = {"busy 4"};
    if (c.rate) want.push_back("av rate");
    EXPECT_EQ(Inject(BTA_DM_BUSY_LEVEL_EVT, busy), want);
  }
}

// The empty log means that no message, hook or save came out of the request. The peer is
// remembered in the control block and has a record, but one without a link key.
TEST_F(DmAppTest, LeSecurityRequestIsAcceptedWithoutADialogAndThePeerSaved) {
  tBTA_DM_SEC req = Zero();
  bdaddr_copy(req.ble_req.bd_addr, kPeer);
  EXPECT_EQ(Inject(BTA_DM_BLE_SEC_REQ_EVT, req), std::vector<std::string>{});
  OnApp([] {
    EXPECT_EQ(bdaddr_cmp(btui_cb.peer_bdaddr, kPeer), 0);
    const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->link_key_present);
  });
}

// Both outcomes post the same empty 0x2011 message; they differ in whether the start's wait is
// released and whether the address is taken.
TEST_F(DmAppTest, EnableKeepsTheAddressAndSignalsOnlyOnSuccess) {
  struct Case {
    UINT8 status;
    bool signalled;
    UINT8 address_byte;  // of the kept local address
  };
  // The order matters: the failing case carries an all-zero address and still expects 0x77, which
  // is the address kept from the successful case before it.
  const Case cases[] = {{BTA_SUCCESS, true, 0x77}, {BTA_FAILURE, false, 0x77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_NE(INIT_BT_EVT, nullptr);
    // Clears any signal left by the fixture's start or by the previous case, so that the check
    // below sees only what this event did.
    INIT_BT_EVT->Reset();
    tBTA_DM_SEC sec = Zero();
    sec.enable.status = c.status;
    if (c.status == BTA_SUCCESS) std::memset(sec.enable.bd_addr, 0x77, BD_ADDR_LEN);
    EXPECT_EQ(Inject(BTA_DM_ENABLE_EVT, sec), std::vector<std::string>{Mmi(0x2011, {})});
    // A wait of 0 polls the event without blocking.
    EXPECT_EQ(INIT_BT_EVT->Wait(0) == host::WaitResult::kSignalled, c.signalled);
    EXPECT_EQ(btui_cb.local_bd_addr[0], c.address_byte);
    EXPECT_TRUE(btui_device_db.bt_enabled);
  }
}

// Checks that the dedicated-bond flag and the peer's kept requirement are cleared together, and
// only for the matching address.
TEST_F(DmAppTest, LinkDownOrAuthCompleteOfTheDedicatedBondPeerEndsTheDedicatedBond) {
  tBTA_DM_SEC link = Zero();
  bdaddr_copy(link.link_down.bd_addr, kPeer);
  struct Case {
    const char* name;
    UINT8 event;
    tBTA_DM_SEC sec;
    UINT8 dd_peer_last;  // last byte of the dedicated-bond peer
    UINT8 dd_after;
  };
  const Case cases[] = {
      {"link down of the peer", BTA_DM_LINK_DOWN_EVT, link, kPeer[5], 0},
      {"link down of another", BTA_DM_LINK_DOWN_EVT, link, 0x01, 1},
      {"auth complete of the peer", BTA_DM_AUTH_CMPL_EVT, AuthCmpl(0, 5, FALSE), kPeer[5], 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnApp([&] {
      bdaddr_copy(btui_cb.dedicated_bond_bdaddr, kPeer);
      // Changes only the last byte, so the address of "another" peer agrees with kPeer in the
      // first five and a comparison that stopped short would end the wrong bond.
      btui_cb.dedicated_bond_bdaddr[5] = c.dd_peer_last;
      btui_cb.is_dedicated_bonding = TRUE;
      btui_cb.peer_auth_req = 0x02;
    });
    Inject(c.event, c.sec);
    EXPECT_EQ(btui_cb.is_dedicated_bonding, c.dd_after);
    EXPECT_EQ(btui_cb.peer_auth_req, c.dd_after ? 0x02 : 0);
  }
}

// Sends the keys one kind at a time and checks that each lands in its own block without disturbing
// the mask bits of those already there.
TEST_F(DmAppTest, LeKeysGoToTheirBlocksAndAnUnknownKindLeavesNothing) {
  struct Case {
    UINT8 type;
    size_t offset;  // of the block in the record
    size_t len;     // bytes kept
  };
  // Each kind's block is compared with the leading len bytes of the value. The last row has length
  // 0: for that kind only the mask bit and the record flags are checked.
  const Case cases[] = {
      {BTUI_LE_KEY_PENC, offsetof(tBTUI_REM_DEVICE, penc_key), 28},
      {BTUI_LE_KEY_PID, offsetof(tBTUI_REM_DEVICE, pid_key), 23},
      {BTUI_LE_KEY_PCSRK, offsetof(tBTUI_REM_DEVICE, pcsrk_key), 24},
      {BTUI_LE_KEY_LCSRK, offsetof(tBTUI_REM_DEVICE, lcsrk_key), 24},
      {BTUI_LE_KEY_LID, offsetof(tBTUI_REM_DEVICE, lid_key), 0},
  };
  tBTM_LE_KEY_VALUE value;
  // A rising pattern from 0x80, so a shifted or shortened copy does not compare equal.
  for (size_t i = 0; i < sizeof(value); ++i) reinterpret_cast<UINT8*>(&value)[i] = static_cast<UINT8>(0x80 + i);
  auto key_event = [&](UINT8 type) {
    tBTA_DM_SEC sec = Zero();
    bdaddr_copy(sec.ble_key.bd_addr, kPeer);
    sec.ble_key.key_type = type;
    // The event carries a pointer and not the key itself, so value has to outlive each Inject.
    sec.ble_key.p_key_value = &value;
    return sec;
  };
  // Collects the bits of the kinds sent so far. The record must match it after each step, which
  // shows that a new key adds its bit and keeps the older ones.
  UINT8 mask = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(Inject(BTA_DM_BLE_KEY_EVT, key_event(c.type)), std::vector<std::string>{});
    mask |= c.type;
    const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key_mask, mask);
    EXPECT_EQ(r->device_type, BTUI_DEVICE_TYPE_BLE);
    EXPECT_TRUE(r->link_key_present);
    const auto* block = reinterpret_cast<const UINT8*>(r) + c.offset;
    EXPECT_EQ(Bytes(block, block + c.len), Bytes(reinterpret_cast<UINT8*>(&value), reinterpret_cast<UINT8*>(&value) + c.len));
  }

  // Our LTK: {LTK, DIV, size, level} in its 20 bytes, the Rand beside them.
  Inject(BTA_DM_BLE_KEY_EVT, key_event(BTUI_LE_KEY_LENC));
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer);
  const tBTM_LE_LENC_KEYS& k = value.lenc_key;
  // The expected block is 16 key bytes, two for the DIV, one for the size and one for the level,
  // 20 in all. The record's layout differs from the stack's struct, so this kind cannot use the
  // plain comparison above.
  Bytes want(k.ltk, k.ltk + 16);
  testsupport::Put16(want, k.div);
  want.push_back(k.key_size);
  want.push_back(k.sec_level);
  EXPECT_EQ(Bytes(r->lenc_key, r->lenc_key + 20), want);
  EXPECT_EQ(Bytes(r->lenc_rand, r->lenc_rand + 8), Bytes(k.rand, k.rand + 8));
  tBTM_LE_LENC_KEYS back;
  // Turns the two stored parts back into the stack's struct; the result must equal the original in
  // full, or a reloaded key would differ from the one received.
  btapp_dm_lenc_from_record(r, &back);
  EXPECT_EQ(0, std::memcmp(&back, &k, sizeof(k)));

  const BD_ADDR other = {9, 9, 9, 9, 9, 9};
  // 0x08 matches none of the kinds handled. A fresh address is used because kPeer already has a
  // record, which would hide one allocated by mistake.
  tBTA_DM_SEC unknown = key_event(0x08);
  bdaddr_copy(unknown.ble_key.bd_addr, other);
  // Drops earlier traces so that the count of 1 below belongs to this event.
  TraceRecorder::Clear();
  EXPECT_EQ(Inject(BTA_DM_BLE_KEY_EVT, unknown), std::vector<std::string>{});
  EXPECT_EQ(btui_find_device_rec(other), nullptr);
  EXPECT_EQ(TraceRecorder::Count("BTUI: BLE Key Failure: unknown BLE key type (0x08)"), 1);
}

TEST_F(DmAppTest, SigningCountersGoIntoTheSigningKeyBlocksAndTheFile) {
  tBTA_DM_SEC sec = Zero();
  bdaddr_copy(sec.sign_counters.bd_addr, kPeer);
  // The two counters have different bytes throughout, so swapping the local and peer blocks would
  // be noticed.
  sec.sign_counters.local_counter = 0x01020304;
  sec.sign_counters.peer_counter = 0x0A0B0C0D;
  // Unknown peer: nothing kept.
  EXPECT_EQ(Inject(BTA_DM_BLE_SIGN_COUNTERS_EVT, sec), std::vector<std::string>{});
  OnApp([] { btui_alloc_device_rec(kPeer); });
  // The same event now finds a record, so the counters are written and the file is saved once;
  // before the allocation it left the log empty.
  EXPECT_EQ(Inject(BTA_DM_BLE_SIGN_COUNTERS_EVT, sec), std::vector<std::string>{"save"});
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(kPeer);
  // The counter occupies the first four bytes of its block: the local one in the lcsrk block, the
  // peer's in the pcsrk block.
  EXPECT_EQ(testsupport::U32(Bytes(r->lcsrk_key, r->lcsrk_key + 4), 0), 0x01020304u);
  EXPECT_EQ(testsupport::U32(Bytes(r->pcsrk_key, r->pcsrk_key + 4), 0), 0x0A0B0C0Du);
}

// Stores the two kinds of local key under different fill bytes, then reads them back through the
// call-out the device manager uses.
TEST_F(DmAppTest, LocalKeysAreKeptAndGivenBackInTheDeviceManagersBits) {
  tBTA_DM_SEC sec = Zero();
  std::memset(sec.local_keys.keys, 0x3C, sizeof(sec.local_keys.keys));
  Inject(BTA_DM_BLE_LOCAL_IR_EVT, sec);
  std::memset(sec.local_keys.keys, 0xE7, sizeof(sec.local_keys.keys));
  Inject(BTA_DM_BLE_LOCAL_ER_EVT, sec);
  // The application keeps its own mask bits. The call-out has to translate them, as the check on
  // the returned mask below expects one bit shifted by each key type.
  EXPECT_EQ(btapp_dm_ble_local_keys.mask, BTAPP_BLE_LOCAL_ID_KEYS | BTAPP_BLE_LOCAL_ER);
  EXPECT_TRUE(btui_dm_ble_er_received);
  UINT8 mask = 0;
  BT_OCTET16 er = {};
  tBTM_BLE_LOCAL_ID_KEYS id = {};
  OnApp([&] { bta_dm_co.ble_load_local_keys(&mask, er, &id); });
  EXPECT_EQ(mask, (1u << BTM_BLE_KEY_TYPE_ER) | (1u << BTM_BLE_KEY_TYPE_ID));
  // Looking at the last of the 16 bytes shows that the copy ran to the end, and the fill byte
  // shows which event it came from.
  EXPECT_EQ(er[15], 0xE7);
  EXPECT_EQ(id.dhk[15], 0x3C);
}

// Replaces the stack's three add functions with recorders and checks which calls a full load and a
// single load make from hand-built records.
TEST_F(DmAppTest, SavedDevicesGoBackToTheStackWithTheirKeysInMaskOrder) {
  OnApp([] {
    bta_dm_btm.BTM_SecAddBleDevice = [](const BD_ADDR, const UINT8*, UINT8 dev_type, UINT8 addr_type) {
      EventLog::Add("le device " + std::to_string(dev_type) + " " + std::to_string(addr_type));
      return BOOLEAN{TRUE};
    };
    bta_dm_btm.BTM_SecAddBleKey = [](const BD_ADDR, tBTM_LE_KEY_VALUE* p_key, UINT8 type) {
      std::string line = "le key " + std::to_string(type);
      // The Rand is stored apart from the 20-byte block, so it is logged to show that it was
      // joined to the key again before the call.
      if (type == BTUI_LE_KEY_LENC) line += " rand " + Hex(Bytes(p_key->lenc_key.rand, p_key->lenc_key.rand + 8));
      EventLog::Add(line);
      return BOOLEAN{TRUE};
    };
    bta_dm_btm.BTM_SecAddDevice = [](const BD_ADDR, const DEV_CLASS, const UINT8*, const UINT8*, const UINT32*,
                                     const UINT8* link_key, UINT8 key_type, UINT8 io_cap) {
      // Only the presence of the link key is logged; a record without one is expected to pass a
      // null pointer, seen as key=0.
      EventLog::Add("device key=" + std::to_string(link_key != nullptr) + " type " + std::to_string(key_type) +
                    " io " + std::to_string(io_cap));
      return BOOLEAN{TRUE};
    };
    // Empties the table so that the two allocations below take the first two slots; the single
    // load at the end relies on the keyless device being at index 1.
    for (tBTUI_REM_DEVICE& d : btui_device_db.device) std::memset(&d, 0, sizeof(d));
    tBTUI_REM_DEVICE* r = btui_alloc_device_rec(kPeer);
    r->device_type = BTUI_DEVICE_TYPE_DUMO;
    r->ble_addr_type = 1;
    // 0x77 is 0x01, 0x02, 0x04, 0x10, 0x20 and 0x40 together, so six keys are expected. They are
    // logged in decimal and not in numeric order: 64 (0x40) comes before 16 and 32.
    r->key_mask = 0x77;
    r->link_key_present = TRUE;
    r->key_type = 5;
    r->peer_io_cap = 1;
    std::memset(r->lenc_rand, 0x5E, 8);
    // Untrusted and keyless: left out of the full load.
    const BD_ADDR keyless = {1, 1, 1, 1, 1, 1};
    btui_alloc_device_rec(keyless)->device_type = BTUI_DEVICE_TYPE_BREDR;
  });
  // Waits and drops the log, so that only the calls made by the load are compared.
  Settle();
  EventLog::Take();
  OnApp([] { btapp_dm_load_all_devices(); });
  Settle();
  const std::string rand = " rand " + Hex(Bytes(8, 0x5E));
  // A dual-mode record goes back twice: first as an LE device followed by its keys, then as a
  // BR/EDR device with its link key. The device is added before its keys.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"le device 3 1", "le key 1", "le key 2", "le key 4",
                                                        "le key 64", "le key 16" + rand, "le key 32",
                                                        "device key=1 type 5 io 1"}));
  // One device: added whatever it holds.
  OnApp([] { btapp_dm_load_device(&btui_device_db.device[1]); });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"device key=0 type 0 io 0"});
}

// Adds nothing to the fixture; it only gives the start tests their own suite name.
class DmStartTest : public DmAppTest {};

// Runs the start again after the fixture's own start and measures, on the virtual clock, which
// event it waited for and for how long.
TEST_F(DmStartTest, TheSecondStartWaitsForTheEnableOrOnAFreshStoreForTheEr) {
  struct Case {
    const char* name;
    bool fresh;
    bool er_received;
    bool enable_pending;  // the enable event of the first start is still unseen
    host::WaitResult result;
    uint64_t waited_ms;
  };
  // The length of the wait shows which event was awaited: 10000 ms for the enable, 30000 ms for
  // the ER. The last row has a fresh store too, but the ER has already come, so the start goes on
  // to the enable and gives up after 10 s.
  const Case cases[] = {
      {"enable already seen", false, false, false, host::WaitResult::kSignalled, 0},
      {"no enable: 10 s", false, false, true, host::WaitResult::kTimeout, 10000},
      {"fresh store, no ER: 30 s", true, false, true, host::WaitResult::kTimeout, 30000},
      {"fresh store, ER seen in the first start: the enable", true, true, true, host::WaitResult::kTimeout, 10000},
  };
  // Lets the first start finish, so that none of its late events can signal during a measured
  // wait.
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnApp([&] {
      if (c.fresh) {
        btapp_dm_set_nv_fresh();
      } else {
        btapp_dm_clear_nv_fresh();
      }
      btui_dm_ble_er_received = c.er_received;
      // A repeated enable is answered with a failure, which sets nothing.
      if (c.enable_pending) INIT_BT_EVT->Reset(); else INIT_BT_EVT->Set();
    });
    // Virtual time moves only as the waits require, so the difference can be compared exactly and
    // the 30 s case costs no real half minute.
    const uint64_t start = os::GetClock().NowMs();
    const int result = Run([] { return static_cast<int>(btapp_dm_init()); });
    EXPECT_EQ(result, static_cast<int>(c.result));
    EXPECT_EQ(os::GetClock().NowMs() - start, c.waited_ms);
  }
}

}  // namespace
