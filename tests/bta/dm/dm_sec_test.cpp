// The device manager's security: BTM's callbacks into security events and answers, the name path,
// the service-id table and the replies back to BTM, on recording fakes below the DM.
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

// The fakes treat the two peers differently. kB has no stored name, so classic events for it can
// enter the remote name path, while kC is known by its first byte 0xC0 and gets a name at once.
const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BD_ADDR kC = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
const DEV_CLASS kClass = {0x5A, 0x02, 0x0C};

// The fakes capture nothing, so they reach their settings and the caught callback through these
// namespace variables. Fakes() resets each one; a new variable has to be reset there too, or a
// value could leak from one test into the next.
UINT8 g_name_start;  // what the fake BTM_ReadRemoteDeviceName answers
tBTM_CMPL_CB* g_name_cb;
UINT8 g_bond_result;
UINT32 g_trusted[2];

// Prints both words of a service mask in decimal, low word first, so bit 34 alone reads "0:4". A
// null mask prints "none", which keeps it distinct from a mask of zeros, "0:0".
std::string Mask(const UINT32 m[2]) {
  return m == nullptr ? "none" : std::to_string(m[0]) + ":" + std::to_string(m[1]);
}

// Fakes() replaces the DM's calls into BTM, GATT and the call-outs with functions that mostly
// write one line to EventLog. Tests drive the DM from below through Btm() and from above through
// OnApp(), then compare the log, where "sec" lines are the events the application receives.
class DmSecTest : public DmFixture {
 protected:
  void Fakes() override {
    g_name_start = BTM_CMD_STARTED;
    g_name_cb = nullptr;
    g_bond_result = BTM_CMD_STARTED;
    g_trusted[0] = g_trusted[1] = 0;
    // The callback is only stored, so the request stays pending until a test calls g_name_cb
    // itself. That gap lets a test slip other events in before the name arrives.
    bta_dm_btm.BTM_ReadRemoteDeviceName = [](const BD_ADDR peer, tBTM_CMPL_CB* p_cb, UINT8 t) {
      EventLog::Add("rnr " + AddrText(peer) + " " + std::to_string(t));
      g_name_cb = p_cb;
      return g_name_start;
    };
    bta_dm_btm.BTM_SecReadDevName = [](const BD_ADDR peer) -> const UINT8* {
      static const UINT8 kStored[] = "stored";
      return peer[0] == kC[0] ? kStored : nullptr;
    };
    bta_dm_btm.BTM_ReadDevInfo = [](const BD_ADDR, UINT8* p_dev_type, UINT8* p_addr_type) {
      *p_dev_type = BT_DEVICE_TYPE_BREDR;
      *p_addr_type = 0;
    };
    // Logs nothing, so a bond shows up only through the events the DM raises from this answer.
    bta_dm_btm.BTM_SecBond = [](const BD_ADDR, UINT8, const UINT8*, const UINT32*) { return g_bond_result; };
    bta_dm_btm.BTM_ReadTrustedMask = [](const BD_ADDR) { return g_trusted; };
    bta_dm_btm.BTM_DeviceAuthorized = [](const BD_ADDR, UINT8 res, const UINT32 m[2]) {
      EventLog::Add("authorized " + std::to_string(res) + " " + Mask(m));
    };
    bta_dm_btm.BTM_SecAddDevice = [](const BD_ADDR, const DEV_CLASS, const UINT8*, const UINT8*, const UINT32 m[2],
                                     const UINT8*, UINT8, UINT8) {
      // The answer FALSE makes the DM trace an error for each added device, which the
      // authorization test counts.
      EventLog::Add("add " + Mask(m));
      return BOOLEAN{FALSE};
    };
    bta_dm_btm.BTM_PINCodeReply = [](const BD_ADDR, UINT8 res, UINT8 len, const UINT8* p_pin, const UINT32 m[2]) {
      EventLog::Add("pin " + std::to_string(res) + " " + std::to_string(len) + (p_pin ? " pin " : " none ") + Mask(m));
    };
    bta_dm_btm.BTM_ConfirmReqReply = [](UINT8 res, const BD_ADDR) { EventLog::Add("confirm " + std::to_string(res)); };
    bta_dm_btm.BTM_PasskeyReqReply = [](UINT8 res, const BD_ADDR, UINT32 key) {
      EventLog::Add("passkey " + std::to_string(res) + " " + std::to_string(key));
    };
    bta_dm_btm.BTM_IoCapRsp = [](const BD_ADDR, UINT8 io, UINT8 oob, UINT8 auth) {
      EventLog::Add("iocap " + std::to_string(io) + " " + std::to_string(oob) + " " + std::to_string(auth));
    };
    bta_dm_btm.BTM_BlePasskeyReply = [](const BD_ADDR, UINT8 res, UINT32 key) {
      EventLog::Add("ble_passkey " + std::to_string(res) + " " + std::to_string(key));
    };
    bta_dm_btm.BTM_BleConfirmReply = [](const BD_ADDR, UINT8 res) { EventLog::Add("ble_confirm " + std::to_string(res)); };
    bta_dm_btm.GATT_ConfigServiceChangeCCC = [](const BD_ADDR peer, BOOLEAN enable, UINT8 t) {
      EventLog::Add("ccc " + AddrText(peer) + " " + std::to_string(enable) + " " + std::to_string(t));
    };
    bta_dm_btm.BTM_BleLoadLocalKeys = [](UINT8 type, const UINT8* p_key) {
      EventLog::Add("load " + std::to_string(type) + " " + std::to_string(p_key[0]));
    };
    bta_dm_co.ble_load_local_keys = [](UINT8* p_mask, BT_OCTET16 er, tBTM_BLE_LOCAL_ID_KEYS* p_id) {
      *p_mask = 0x06;
      // Only the first byte of each key is set, because the BTM_BleLoadLocalKeys fake prints just
      // p_key[0]: 0xE1 appears as 225 and 0x1D as 29.
      er[0] = 0xE1;
      p_id->ir[0] = 0x1D;
    };
    bta_dm_co.io_req = [](const BD_ADDR, UINT8* p_io, UINT8*, UINT8* p_auth, BOOLEAN) {
      *p_io = BTM_IO_CAP_IN;
      *p_auth = BTM_AUTH_SP_YES;
    };
  }
  // A BTM callback of the DM's record, run in the BTU task; its answer.
  template <class F>
  UINT8 Btm(F f) {
    // A start value that no test expects, so a callback that never ran cannot pass for 0, 1 or 11.
    UINT8 rc = 0xEE;
    InBtu([&] { rc = f(); });
    return rc;
  }
};

TEST_F(DmSecTest, HardwareOnLoadsTheCallOutsKeysAndLocalKeyEventsFollowTheirType) {
  OnApp([] { BTA_EnableBluetooth(SecCb); });
  AdvanceMs(200);
  // Enabling logs other lines as well, so the list is narrowed to the loads. The er key goes first
  // as type 2, then the id keys as type 1.
  EXPECT_EQ(With(EventLog::Take(), "load"), (std::vector<std::string>{"load 2 225", "load 1 29"}));
  UINT8 keys[48] = {7};
  Btm([&] {
    // Types 1 and 2 become events 20 and 21 carrying the first key byte, 7. Type 3 raises no event
    // and leaves only the debug trace.
    for (UINT8 type : {1, 2, 3}) bta_security.p_le_key_callback(type, keys);
    return 0;
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 20 7", "sec 21 7"}));
  EXPECT_EQ(TraceRecorder::Count("Unknown key type 3", BTA_TRACE_TYPE_DEBUG), 1);
}

TEST_F(DmSecTest, AuthorizationMapsServiceIdsAndTheReplyTrustsThroughTheTable) {
  Enable();
  // BTM service 27 becomes BTA service 16 in the event, and 1 tells BTM that the answer follows
  // later. Service 5 has no entry in the table, so it is refused with 11 on the spot and adds
  // nothing to the log.
  EXPECT_EQ(Btm([] { return bta_security.p_authorize_callback(kB, kClass, nullptr, nullptr, 27, FALSE); }), 1);
  EXPECT_EQ(Btm([] { return bta_security.p_authorize_callback(kB, kClass, nullptr, nullptr, 5, FALSE); }), 11);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 4 b0b1b2b3b4b5 srv=16"}));

  // Response 0 authorizes and trusts the service, 1 authorizes without trust, and 2 refuses with
  // 11. A service outside the table is still authorized under response 0, but the mask stays 0:0.
  // For BTM service 34 the bit is 34 - 32 = 2 of the second word, which prints as 4.
  struct Case {
    UINT8 service, response;
    const char* expect;
  };
  // BTA 16 -> BTM 27; BTA 23 -> BTM 34 (second word); 31 and above name nothing.
  const Case cases[] = {{16, 0, "authorized 0 134217728:0"}, {23, 0, "authorized 0 0:4"},
                        {16, 1, "authorized 0 0:0"},         {16, 2, "authorized 11 0:0"},
                        {31, 0, "authorized 0 0:0"},         {200, 0, "authorized 0 0:0"}};
  for (const Case& c : cases) {
    OnApp([&] { BTA_DmAuthorizeReply(kB, c.service, c.response); });
    // The reply is handled after the call has been posted, so the log is read only once the tasks
    // have settled.
    Settle();
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{c.expect})) << int(c.service) << "/" << int(c.response);
  }

  // Trusted services of an added device: BTA bits 1 and 16 -> BTM bits 1 and 27, only when trusted.
  OnApp([] { BTA_DmAddDevice(kB, nullptr, nullptr, (1u << 1) | (1u << 16), TRUE, 0, 0); });
  OnApp([] { BTA_DmAddDevice(kB, nullptr, nullptr, (1u << 1) | (1u << 16), FALSE, 0, 0); });
  Settle();
  // Bits 1 and 27 give 2 + 134217728 = 134217730.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"add 134217730:0", "add 0:0"}));
  EXPECT_EQ(TraceRecorder::Count("BTA_DM: Error adding device b0b1b2b3b4b5", BTA_TRACE_TYPE_ERROR), 2);
}

TEST_F(DmSecTest, PinRequestWithoutNameWaitsForTheRemoteName) {
  Enable();
  const UINT8 empty[1] = {0};
  // The answer is already 1 although the application has seen nothing yet; the PIN event is held
  // back until the name callback runs.
  EXPECT_EQ(Btm([&] { return bta_security.p_pin_callback(kB, kClass, empty); }), 1);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"rnr b0b1b2b3b4b5 1"}));
  // Another peer's event meanwhile goes out at once with BTM's stored name.
  Btm([&] { return bta_security.p_pin_callback(kC, kClass, empty); });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 2 c0c1c2c3c4c5 'stored'"}));
  // A 248-byte name without terminator arrives terminated.
  Btm([] {
    tBTM_REMOTE_DEV_NAME name = {};
    bdaddr_copy(name.bd_addr, kB);
    std::memset(name.remote_bd_name, 'n', sizeof(name.remote_bd_name));
    g_name_cb(&name);
    return 0;
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 2 b0b1b2b3b4b5 '" + std::string(248, 'n') + "'"}));

  // A newer event for the same peer while its name is awaited replaces the older one.
  Btm([&] { return bta_security.p_pin_callback(kB, kClass, empty); });
  tBTM_SP_EVT_DATA k = {};
  bdaddr_copy(k.key_notif.bd_addr, kB);
  k.key_notif.passkey = 42;
  // This finds kB's name request already running, so no second "rnr" line appears. The held PIN
  // event is overwritten, and the name that arrives is delivered with event 11 and its value 42.
  Btm([&] { return bta_security.p_sp_callback(BTM_SP_KEY_NOTIF_EVT, &k); });
  Btm([] {
    // The address stays zero in this answer, yet the event names kB: the peer comes from what the
    // DM kept, not from the name result.
    tBTM_REMOTE_DEV_NAME name = {};
    std::memcpy(name.remote_bd_name, "x", 2);
    g_name_cb(&name);
    return 0;
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"rnr b0b1b2b3b4b5 1", "sec 11 b0b1b2b3b4b5 'x' v=42 jw=0"}));

  // BTM cannot start the request: the event at once, empty name, and a warning.
  g_name_start = BTM_BUSY;
  Btm([&] { return bta_security.p_pin_callback(kB, kClass, empty); });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"rnr b0b1b2b3b4b5 1", "sec 2 b0b1b2b3b4b5 ''"}));
  EXPECT_EQ(TraceRecorder::Count(" bta_dm_pin_cback() -> Failed to start Remote Name Request  ",
                                 BTA_TRACE_TYPE_WARNING),
            1);

  // Refused PIN: result 11, no PIN, with BTM's trusted mask.
  g_trusted[0] = 5;
  const UINT8 pin[4] = {'1', '2', '3', '4'};
  OnApp([&] { BTA_DmPinReply(kB, TRUE, 4, pin); });
  // Length and PIN are passed even with the refusal, to show that the DM drops both.
  OnApp([&] { BTA_DmPinReply(kB, FALSE, 4, pin); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"pin 0 4 pin 5:0", "pin 11 0 none 5:0"}));
}

TEST_F(DmSecTest, SimplePairingEventsAndReplies) {
  Enable();
  tBTM_SP_EVT_DATA d = {};
  bdaddr_copy(d.cfm_req.bd_addr, kB);
  std::memcpy(d.cfm_req.bd_name, "peer", 5);
  d.cfm_req.num_val = 123456;
  d.cfm_req.just_works = FALSE;
  // The request brings its own name, so the event goes out without a remote name request.
  EXPECT_EQ(Btm([&] { return bta_security.p_sp_callback(BTM_SP_CFM_REQ_EVT, &d); }), 1);
  // The confirmation without a name comes with the stored value once the name arrives.
  std::memset(d.cfm_req.bd_name, 0, sizeof(d.cfm_req.bd_name));
  // Both values differ from the first request, so the later event proves that number and
  // just-works flag were held through the wait.
  d.cfm_req.num_val = 654321;
  d.cfm_req.just_works = TRUE;
  Btm([&] { return bta_security.p_sp_callback(BTM_SP_CFM_REQ_EVT, &d); });
  Btm([] {
    tBTM_REMOTE_DEV_NAME name = {};
    std::memcpy(name.remote_bd_name, "later", 6);
    g_name_cb(&name);
    return 0;
  });
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 10 b0b1b2b3b4b5 'peer' v=123456 jw=0",
                                                          "rnr b0b1b2b3b4b5 1",
                                                          "sec 10 b0b1b2b3b4b5 'later' v=654321 jw=1"}));
  // IO capabilities come from the call-out; an unknown event is refused.
  tBTM_SP_EVT_DATA io = {};
  bdaddr_copy(io.io_req.bd_addr, kB);
  // The DM writes the answer into the caller's own structure, which is why io is inspected after
  // the call.
  EXPECT_EQ(Btm([&] { return bta_security.p_sp_callback(BTM_SP_IO_REQ_EVT, &io); }), 1);
  EXPECT_EQ(io.io_req.io_cap, BTM_IO_CAP_IN);
  EXPECT_EQ(io.io_req.auth_req, BTM_AUTH_SP_YES);
  EXPECT_EQ(Btm([&] { return bta_security.p_sp_callback(42, &io); }), 11);

  // Replies: confirm accept 1 -> 0, else 11; the passkey reply passes its byte as BTM's result;
  // the IO call-in maps the requirement to 3 or 2.
  OnApp([] { BTA_DmConfirm(kB, TRUE); });
  OnApp([] { BTA_DmConfirm(kB, FALSE); });
  // Here 1 reaches BTM unchanged as the result, whereas an accepting TRUE in BTA_DmConfirm turns
  // into 0. Cancelling sends 11 with key 0.
  OnApp([] { BTA_DmPasskeyReqReply(1, kB, 123456); });
  OnApp([] { BTA_DmPasskeyCancel(kB); });
  OnApp([] { bta_dm_ci_io_req(kB, BTM_IO_CAP_IO, 0, 1); });
  OnApp([] { bta_dm_ci_io_req(kB, BTM_IO_CAP_IO, 0, 0); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"confirm 0", "confirm 11", "passkey 1 123456", "passkey 11 0",
                                                          "iocap 1 0 3", "iocap 1 0 2"}));
}

TEST_F(DmSecTest, AuthenticationOutcomes) {
  Enable();
  const LINK_KEY key = {1};
  // A new link key is what reports success. The completion with status 0 therefore raises no
  // event, status 5 raises a failure, and the key request is answered 11 silently: four calls, two
  // log lines.
  EXPECT_EQ(Btm([&] { return bta_security.p_link_key_callback(kB, kClass, nullptr, key, HCI_LKEY_TYPE_AUTH_COMB); }), 1);
  EXPECT_EQ(Btm([] { return bta_security.p_auth_complete_callback(kB, kClass, nullptr, 0); }), 0);
  EXPECT_EQ(Btm([] { return bta_security.p_auth_complete_callback(kB, kClass, nullptr, 0x05); }), 0);
  EXPECT_EQ(Btm([] { return bta_security.p_link_key_req_callback(kB, nullptr); }), 11);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 3 b0b1b2b3b4b5 key=1 type=5 ok=1 fail=0",
                                                          "sec 3 b0b1b2b3b4b5 key=0 type=0 ok=0 fail=5"}));

  // A bond that BTM answers at once: done (0) or refused.
  g_bond_result = BTM_SUCCESS;
  OnApp([] { BTA_DmBond(kB); });
  // The fake reads g_bond_result when the bond is carried out, so each bond must settle before the
  // next value is set.
  Settle();
  g_bond_result = BTM_NO_RESOURCES;
  OnApp([] { BTA_DmBond(kB); });
  Settle();
  g_bond_result = BTM_CMD_STARTED;
  // With BTM_CMD_STARTED the outcome is still open, so this bond adds no line and the log holds
  // only the two before it.
  OnApp([] { BTA_DmBond(kB); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"sec 3 b0b1b2b3b4b5 key=0 type=0 ok=1 fail=1",
                                                          "sec 3 b0b1b2b3b4b5 key=0 type=0 ok=0 fail=1"}));
}

TEST_F(DmSecTest, LeSecurityEvents) {
  Enable();
  tBTM_LE_EVT_DATA d = {};
  d.key_notif = 123456;
  // LE events answer 0 where the classic ones answer 1, and they never wait for a name: kC gets
  // its stored one, kB an empty one with no "rnr" line.
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(BTM_LE_KEY_NOTIF_EVT, kC, &d); }), 0);
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(BTM_LE_KEY_REQ_EVT, kB, &d); }), 0);
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(BTM_LE_NC_REQ_EVT, kB, &d); }), 0);
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(99, kB, &d); }), 11);
  tBTM_LE_EVT_DATA c = {};
  c.complt.reason = 0;
  Btm([&] { return bta_security.p_le_callback(BTM_LE_COMPLT_EVT, kB, &c); });
  // Reason 0 with the cancel flag still reports success, but the "ccc" call is left out; only the
  // first completion makes it.
  c.complt.is_pair_cancel = TRUE;
  Btm([&] { return bta_security.p_le_callback(BTM_LE_COMPLT_EVT, kB, &c); });
  // The failure reason is translated on the way up: 3 arrives as fail=80.
  c.complt.reason = 3;
  Btm([&] { return bta_security.p_le_callback(BTM_LE_COMPLT_EVT, kB, &c); });
  tBTM_LE_EVT_DATA s = {};
  s.sign_counters.local_counter = 7;
  // The top bit is set to show the counter stays unsigned, printing 2147483649 and not a negative
  // number.
  s.sign_counters.peer_counter = 0x80000001;
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(BTM_LE_SIGN_COUNTERS_EVT, kB, &s); }), 0);
  EXPECT_EQ(EventLog::Take(),
            (std::vector<std::string>{"sec 17 c0c1c2c3c4c5 'stored' v=123456 jw=0", "sec 18 b0b1b2b3b4b5",
                                      "sec 22 b0b1b2b3b4b5 '' v=123456 jw=0", "ccc b0b1b2b3b4b5 1 2",
                                      "sec 3 b0b1b2b3b4b5 key=0 type=0 ok=1 fail=0",
                                      "sec 3 b0b1b2b3b4b5 key=0 type=0 ok=1 fail=0",
                                      "sec 3 b0b1b2b3b4b5 key=0 type=0 ok=0 fail=80",
                                      "sec 27 b0b1b2b3b4b5 local=7 peer=2147483649"}));
  OnApp([] { BTA_DmBlePasskeyReply(kB, TRUE, 123456); });
  // A refusal replaces the given passkey with 0.
  OnApp([] { BTA_DmBlePasskeyReply(kB, FALSE, 123456); });
  OnApp([] { BTA_DmBleConfirmReply(kB, TRUE); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"ble_passkey 0 123456", "ble_passkey 11 0", "ble_confirm 0"}));
}

TEST_F(DmSecTest, WithoutASecurityCallbackBtmIsRefused) {
  // Enabled with no callback: nothing to raise events to.
  OnApp([] { BTA_EnableBluetooth(nullptr); });
  AdvanceMs(200);
  // Discards what enabling logged, so the final check covers only the callbacks below.
  EventLog::Take();
  tBTM_SP_EVT_DATA d = {};
  tBTM_LE_EVT_DATA le = {};
  EXPECT_EQ(Btm([] { return bta_security.p_authorize_callback(kB, kClass, nullptr, nullptr, 27, FALSE); }), 11);
  EXPECT_EQ(Btm([] { return bta_security.p_pin_callback(kB, kClass, nullptr); }), 11);
  EXPECT_EQ(Btm([&] { return bta_security.p_sp_callback(BTM_SP_CFM_REQ_EVT, &d); }), 11);
  EXPECT_EQ(Btm([&] { return bta_security.p_le_callback(BTM_LE_KEY_REQ_EVT, kB, &le); }), 11);
  // This callback answers 0 with or without a listener; what is missing is the failure event that
  // status 5 would otherwise raise.
  EXPECT_EQ(Btm([] { return bta_security.p_auth_complete_callback(kB, kClass, nullptr, 5); }), 0);
  // An empty log also shows that no remote name request was started, although neither the PIN nor
  // the confirmation request carried a name.
  EXPECT_TRUE(EventLog::Take().empty());
}

}  // namespace
}  // namespace btatest
