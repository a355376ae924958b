// The GATT client profile engine fed with the stack's client events as the BTU task delivers them,
// with what it asks of the stack recorded: the walk's order, the routing by UUID, the opens with
// their retries and time-outs, the end of the ANCS walk and the notification slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "os/clock.h"
#include "os/sync.h"
#include "stack/hci/nv_store.h"

namespace {

// The client interface number that SetUp hands the engine in the registration event. The open and
// close events built here carry the same number.
constexpr UINT8 kClientIf = 3;
constexpr UINT16 kConn = 0x0103;
const BD_ADDR kPeer = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};

// What the engine asked of the stack, one line each.
std::vector<std::string> g_asked;
// Everything goes into this one list in call order, so a comparison also checks which came first:
// a failed ANCS write must give "profile 133/1" before "write ancs 133".
std::vector<std::string> g_seen;  // first-callbacks, client handlers, profile events
// Runs inside an open request, as the stack's answer arriving at once.
std::function<void()> g_on_open;
// What the replaced notification registration returns. A test sets it to an error to play a stack
// that refuses, and SetUp puts it back to success.
tBTA_GATT_STATUS g_register_status = BTA_GATT_OK;

std::string Hex(UINT16 v) {
  char b[8];
  std::snprintf(b, sizeof(b), "%04X", v);
  return b;
}

void Ask(const std::string& s) { g_asked.push_back(s); }
void Seen(const std::string& s) { g_seen.push_back(s); }

// A clock on which every wait ends at once, having recorded its limit.
class InstantClock : public os::RealClock {
 public:
  // Sleeps and unanswered waits share one list, in the order they were made, so an expected
  // sequence covers both.
  void SleepMs(uint32_t ms) override { limits.push_back(ms); }
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    // The condition is tested before anything is recorded. An answer delivered from inside the
    // open request has already made it true, so such a wait leaves no entry, and limits holds the
    // time-outs only. Nothing else runs while waiting, so a condition still false here counts as
    // timed out.
    if (done()) return true;
    limits.push_back(ms);
    return false;
  }
  std::vector<uint32_t> limits;
};

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
// A 128-bit UUID whose four lowest bytes (stored first) are `low`.
tBT_UUID U128(std::vector<UINT8> low) {
  tBT_UUID u{};
  u.len = 16;
  // The filler differs in every byte, so a UUID given only two bytes still has known ones behind
  // them: {0x00, 0xCB} becomes 00 CB A2 A3 and so on. `low` must not hold more than 16 bytes, as
  // it is copied over the array unchecked.
  for (int i = 0; i < 16; ++i) u.uu.uuid128[i] = static_cast<UINT8>(0xA0 + i);
  std::memcpy(u.uu.uuid128, low.data(), low.size());
  return u;
}
tBTA_GATT_SRVC_ID Srvc(const tBT_UUID& u) {
  tBTA_GATT_SRVC_ID id;
  // Zeroing leaves inst_id at 0, so two ids made from the same UUID name the same service
  // instance. A test that wants another instance sets inst_id afterwards.
  std::memset(&id, 0, sizeof(id));
  id.id.uuid = u;
  id.is_primary = TRUE;
  return id;
}
tBTA_GATTC_CHAR_ID Char(const tBT_UUID& srvc, UINT16 ch) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = Srvc(srvc);
  id.char_id.uuid = U16(ch);
  return id;
}

// The callback runs on the test's own thread, so whatever the engine asks or reports in answer is
// in g_asked and g_seen when this returns. The event lives on this stack frame and is valid only
// during the call.
void Deliver(UINT8 event, const std::function<void(tBTA_GATTC&)>& fill) {
  tBTA_GATTC data;
  std::memset(&data, 0, sizeof(data));
  fill(data);
  btapp_gattc_profile_cback(event, &data);
}
// The connection id is filled in for a failed status too. A second link open at the same time
// needs an id other than kConn, because later events find their link by it.
void Open(const BD_ADDR peer, tBTA_GATT_STATUS status, UINT16 conn_id = kConn) {
  Deliver(BTA_GATTC_OPEN_EVT, [&](tBTA_GATTC& d) {
    d.open.status = status;
    d.open.conn_id = conn_id;
    d.open.client_if = kClientIf;
    bdaddr_copy(d.open.remote_bda, peer);
    d.open.mtu = 23;
  });
}
void SearchCmpl(UINT16 conn_id = kConn) {
  Deliver(BTA_GATTC_SEARCH_CMPL_EVT, [&](tBTA_GATTC& d) { d.search_cmpl.conn_id = conn_id; });
}
void SearchRes(const tBT_UUID& u, UINT16 conn_id = kConn) {
  Deliver(BTA_GATTC_SEARCH_RES_EVT, [&](tBTA_GATTC& d) {
    d.srvc_res.conn_id = conn_id;
    d.srvc_res.service_uuid = Srvc(u);
  });
}

// Every row of the routing table with a client that records what reaches it.
const char* const kSvcNames[BTAPP_GATTC_SVC_COUNT] = {"ia",   "ll",   "tx",   "glucose", "rsc",  "csc",      "cp",
                                                      "ancs", "ruxs", "vrbs", "vrbs_fota", "bsv2", "bsv2_fota"};
// The row number is a template argument because the handlers are registered as plain functions and
// get no argument that names their row.
template <int N>
void Explore(tBTAPP_GATTC_PROFILE_CLCB*, tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_SRVC_RES*) {
  Seen(std::string("explore ") + kSvcNames[N]);
}
template <int N>
void WriteCmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_WRITE* w) {
  Seen(std::string("write ") + kSvcNames[N] + " " + std::to_string(w->status));
}
template <int N>
void ReadCmpl(tBTAPP_GATTC_SVC_REC*, const tBTA_GATTC_READ*) {
  Seen(std::string("read ") + kSvcNames[N]);
}
template <int... N>
void RegisterAll(std::integer_sequence<int, N...>) {
  (btapp_gattc_profile_register_client(static_cast<tBTAPP_GATTC_SVC>(N),
                                       [] {
                                         // Each row expands to a lambda of its own, and so to a
                                         // static client of its own. Being static, the client
                                         // outlives this call, which matters because registration
                                         // is given only its address.
                                         static tBTAPP_GATTC_CLIENT c{};
                                         c.char_explore = Explore<N>;
                                         c.write_cmpl = WriteCmpl<N>;
                                         c.read_cmpl = ReadCmpl<N>;
                                         return &c;
                                       }()),
   ...);
}

class GattcProfileTest : public ::testing::Test {
 protected:
  // Tests with a table of cases call this again for each case, after resetting the engine. It
  // clears the stores and both lists, but not clock_.limits, which keeps growing across the cases
  // of a test.
  void SetUp() override {
    os::SetClock(&clock_);
    nv_store_instance().Clear();
    nv_store_enable();
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    g_asked.clear();
    g_seen.clear();
    g_on_open = nullptr;
    g_register_status = BTA_GATT_OK;
    // The calls are replaced before btapp_gattc_profile_init runs, so that its registration
    // request is recorded here and does not reach the real stack.
    tBTAPP_GATTC_PROFILE_CALLS& c = btapp_gattc_profile_calls;
    c.app_register = [](const tBT_UUID* u, tBTA_GATTC_CBACK*) { Ask("register " + Hex(u->uu.uuid16)); };
    c.app_deregister = [](UINT8 client_if) { Ask("deregister " + std::to_string(client_if)); };
    c.open = [](UINT8, const BD_ADDR, BOOLEAN, UINT8 transport) {
      Ask("open " + std::to_string(transport));
      // The request is recorded before the answer is played, so "open 2" stands ahead of the
      // searches which that answer sets off.
      if (g_on_open) g_on_open();
    };
    c.cancel_open = [](UINT8, const BD_ADDR, BOOLEAN) { Ask("cancel open"); };
    c.close = [](UINT16 conn_id) { Ask("close " + Hex(conn_id)); };
    c.search = [](UINT16, const tBT_UUID* u) { Ask(u == nullptr ? "search all" : "search " + Hex(u->uu.uuid16)); };
    c.refresh = [](const BD_ADDR) { Ask("refresh"); };
    c.get_first_char = [](UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out, UINT8* prop) {
      out->srvc_id = *s;
      out->char_id.uuid = *cond;
      *prop = 0x12;
      return BTA_GATT_OK;
    };
    // Registrations are not recorded in g_asked. The tests see them through the return value and
    // the count of used slots.
    c.register_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) { return g_register_status; };
    c.deregister_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID* id) {
      Ask("deregister notif " + Hex(id->char_id.uuid.uu.uuid16));
      return BTA_GATT_OK;
    };
    c.set_encryption = [](const BD_ADDR, UINT8 transport, tBTA_DM_ENCRYPT_CBACK*, UINT8 act) {
      Ask("encrypt " + std::to_string(transport) + " " + std::to_string(act));
    };
    c.bond = [](const BD_ADDR, UINT8 transport) { Ask("bond " + std::to_string(transport)); };
    btapp_gattc_profile_register_eventcb(
        [](const tBTAPP_GATTC_PROFILE_EVT_REC* r) { Seen("profile " + std::to_string(r->event) + "/" + std::to_string(r->data_len)); });
    btapp_gattc_profile_init();
    // Completes the registration that init began. The list is cleared after it, so a test sees
    // only the requests it causes itself.
    Deliver(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
    g_asked.clear();
  }
  void TearDown() override {
    btapp_gattc_profile_reset();
    btapp_gattc_profile_reset_calls();
    // clock_ is a member of the fixture and is destroyed after this, so it must no longer be
    // installed as the clock. The engine is reset first, while the replaced calls and this clock
    // are still in place.
    os::SetClock(nullptr);
  }
  InstantClock clock_;
};

TEST_F(GattcProfileTest, EveryOpenWalksOneFullAndEightFilteredSearchesInOrder) {
  static int completes = 0;
  // The callback captures nothing, so its counter is a static, and it is set to zero here in case
  // the test runs more than once in one process.
  completes = 0;
  btapp_gattc_profile_register_search_cmpl_cb([] { ++completes; });
  Open(kPeer, BTA_GATT_OK);
  // The open itself asks for the refresh and the full search. Each of the first eight completes
  // then starts one filtered search, and the ninth ends the walk without a further request. The
  // five filters after 1802 are the two lowest bytes of 128-bit UUIDs, low byte first: 6F 38 gives
  // 386F.
  for (int i = 0; i < 9; ++i) SearchCmpl();
  EXPECT_EQ(g_asked, (std::vector<std::string>{"refresh", "search all", "search 1803", "search 1804", "search 1802",
                                               "search 00D0", "search 0000", "search CB00", "search 386F",
                                               "search D124"}));
  EXPECT_EQ(completes, 9);
  // A complete for a link without a block still reaches the search-complete callback, nothing else.
  g_asked.clear();
  SearchCmpl(0x0999);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_EQ(completes, 10);
}

TEST_F(GattcProfileTest, SearchResultsReachTheClientOfTheirRoutingKey) {
  RegisterAll(std::make_integer_sequence<int, BTAPP_GATTC_SVC_COUNT>());
  static int first = 0;
  first = 0;
  btapp_gattc_profile_register_search_res_cb([](tBTA_GATTC*) { ++first; });
  Open(kPeer, BTA_GATT_OK);
  // `bits` is the mask the result must leave in the link's services field. It is separate from the
  // routing: 0x1801 sets a bit but reaches no client. The two rows starting 00 00 2D show that key
  // 0000 is not enough for the ruxs row, since a fourth byte of 13 instead of 12 matches nothing.
  struct Case {
    tBT_UUID uuid;
    std::vector<std::string> reached;
    UINT32 bits;
  };
  const Case cases[] = {
      {U16(0x1814), {"explore rsc"}, 0x00008000},
      {U16(0x1801), {}, 0x00000002},
      {U16(0x1803), {"explore ll"}, 0x00000008},
      {U128({0xD0, 0x00, 0x55, 0x66}), {"explore ancs"}, 0x00040000},
      {U128({0x00, 0xCB, 0x01, 0x02}), {"explore vrbs"}, 0x00080000},
      {U128({0x6F, 0x38, 0x01, 0x02}), {"explore vrbs_fota"}, 0x00200000},
      {U128({0x24, 0xD1, 0x01, 0x02}), {"explore bsv2"}, 0x00400000},
      {U16(0xFE59), {"explore bsv2_fota"}, 0x00800000},
      {U128({0x00, 0x00, 0x2D, 0x12}), {"explore ruxs"}, 0x00100000},
      {U128({0x00, 0x00, 0x2D, 0x13}), {}, 0},
      {U16(0x1234), {}, 0},
  };
  for (const Case& c : cases) {
    tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_conn_id(kConn);
    ASSERT_NE(p, nullptr);
    // The field is cleared for each case so that the comparison sees the bit of this result alone.
    p->services = 0;
    g_seen.clear();
    SearchRes(c.uuid);
    EXPECT_EQ(g_seen, c.reached) << Hex(btapp_gattc_profile_key16(c.uuid));
    EXPECT_EQ(p->services, c.bits) << Hex(btapp_gattc_profile_key16(c.uuid));
  }
  // All eleven results count, including those that no client takes, so this callback runs whether
  // or not a result is routed.
  EXPECT_EQ(first, 11);
  // Found by the full search and again by a filtered one: handed over twice.
  g_seen.clear();
  SearchRes(U16(0x1814));
  SearchRes(U16(0x1814));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"explore rsc", "explore rsc"}));
  // A result for a link without a block reaches nobody, not even the first-callback.
  g_seen.clear();
  SearchRes(U16(0x1814), 0x0999);
  EXPECT_TRUE(g_seen.empty());
  // Eleven from the table and two from the repeated 0x1814; the result for connection 0x0999 adds
  // nothing.
  EXPECT_EQ(first, 13);
}

TEST_F(GattcProfileTest, ResultsAreRoutedByTheWholeServiceId) {
  RegisterAll(std::make_integer_sequence<int, BTAPP_GATTC_SVC_COUNT>());
  static int reads = 0;
  reads = 0;
  btapp_gattc_profile_register_read_res_cb([](tBTA_GATTC*) { ++reads; });
  Open(kPeer, BTA_GATT_OK);
  const tBT_UUID ancs = U128({0xD0, 0x00, 0x55, 0x66});
  // Both services are found first, so that the results below have a service on this link to be
  // matched with. The "explore" lines this causes are cleared before the writes.
  SearchRes(ancs);
  SearchRes(U16(0x1814));
  auto write = [](const tBT_UUID& srvc, UINT8 inst, tBTA_GATT_STATUS status, UINT16 conn_id = kConn) {
    Deliver(BTA_GATTC_WRITE_CHAR_EVT, [&](tBTA_GATTC& d) {
      d.write.status = status;
      d.write.conn_id = conn_id;
      d.write.srvc_id = Srvc(srvc);
      d.write.srvc_id.id.inst_id = inst;
      d.write.char_id.uuid = U16(0x1234);
    });
  };
  g_seen.clear();
  write(ancs, 0, 133);
  write(ancs, 0, 0);
  write(ancs, 1, 0);  // another instance: another service
  write(ancs, 0, 0, 0x0999);
  // Of the four writes only the first two match both the link and the service instance. The failed
  // one is also reported as a profile event carrying its status, ahead of the client's handler;
  // the successful one goes to the handler alone.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"profile 133/1", "write ancs 133", "write ancs 0"}));

  // A read reaches the read first-callback before the block is looked up.
  g_seen.clear();
  for (UINT16 conn_id : {kConn, UINT16{0x0999}}) {
    Deliver(BTA_GATTC_READ_CHAR_EVT, [&](tBTA_GATTC& d) {
      d.read.conn_id = conn_id;
      d.read.srvc_id = Srvc(U16(0x1814));
    });
  }
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"read rsc"}));
}

TEST_F(GattcProfileTest, OnlyTheFirstGenerationBaseStationKeepsItsCachedDatabaseUntilItsDisconnect) {
  const BD_ADDR kBase = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x05};
  // The answer arrives inside the open request, so the blocking call finds its result at once and
  // returns the status 0.
  g_on_open = [&] { Open(kBase, BTA_GATT_OK, 0x0105); };
  EXPECT_EQ(btapp_gattc_profile_connect_ext_no_clear(kBase, TRUE), 0);
  EXPECT_EQ(g_asked, (std::vector<std::string>{"open 2", "search all"}));

  // Ends the first link, so the next call has to open the peer again.
  Deliver(BTA_GATTC_CLOSE_EVT, [&](tBTA_GATTC& d) {
    d.close.conn_id = 0x0105;
    d.close.client_if = kClientIf;
    bdaddr_copy(d.close.remote_bda, kBase);
  });
  // With this mark set, the same open now asks for a refresh between the open and the full search.
  btapp_gattc_profile_set_service_refresh();
  g_asked.clear();
  EXPECT_EQ(btapp_gattc_profile_connect_ext_no_clear(kBase, TRUE), 0);
  EXPECT_EQ(g_asked, (std::vector<std::string>{"open 2", "refresh", "search all"}));

  g_asked.clear();
  // A peer opened outside the base-station call is refreshed without any mark. It uses kConn, so
  // it does not clash with the base station's link 0x0105, which is still open.
  Open(kPeer, BTA_GATT_OK);
  EXPECT_EQ(g_asked, (std::vector<std::string>{"refresh", "search all"}));
}

TEST_F(GattcProfileTest, OpensRetryFailuresAndCancelWhatIsNotAnswered) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // per attempt: a status, or -1 for no answer
    std::vector<std::string> asked;
    std::string outcome;
  };
  const Case cases[] = {
      {"four failures", {0x85, 0x85, 0x85, 0x85}, {"open 2", "open 2", "open 2", "open 2"}, "profile 102/1"},
      {"a failure then success", {0x85, 0}, {"open 2", "open 2", "search all"}, "profile 2/1"},
      {"no answer is not retried", {-1}, {"open 2", "cancel open"}, "profile 102/1"},
  };
  for (const Case& c : cases) {
    btapp_gattc_profile_reset();
    SetUp();
    size_t attempt = 0;
    // Set after SetUp, which clears it. Each open request takes the next answer in turn, and a
    // request beyond the end of the list gets none.
    g_on_open = [&] {
      const int status = attempt < c.answers.size() ? c.answers[attempt] : -1;
      ++attempt;
      if (status >= 0) Open(kPeer, static_cast<tBTA_GATT_STATUS>(status));
    };
    g_seen.clear();
    btapp_gattc_profile_connect_ancs(kPeer, TRUE);
    std::vector<std::string> asked;
    for (const std::string& a : g_asked) {
      // Refreshes are left out because this table is about attempts and cancels only.
      if (a != "refresh") asked.push_back(a);
    }
    EXPECT_EQ(asked, c.asked) << c.name;
    // Exactly one profile event may come out of a call, however many attempts it took: 102 when it
    // gives up, 2 when it opens. The single failures in between are not reported.
    EXPECT_EQ(g_seen, std::vector<std::string>{c.outcome}) << c.name;
  }
  // These are the limits of all three cases together. The answered attempts found their result
  // waiting and added nothing, so both entries come from the unanswered one: 5 s for the answer,
  // then 500 ms more.
  EXPECT_EQ(clock_.limits, (std::vector<uint32_t>{5000, 500}));

  // The base station: no answer within 3 s is cancelled and reported as -1.
  clock_.limits.clear();
  g_asked.clear();
  g_on_open = nullptr;
  EXPECT_EQ(btapp_gattc_profile_connect_ext_no_clear(kPeer, FALSE), -1);
  EXPECT_EQ(g_asked, (std::vector<std::string>{"open 2", "cancel open"}));
  EXPECT_EQ(clock_.limits, (std::vector<uint32_t>{3000, 500}));
  g_on_open = [] { Open(kPeer, 0x3E, 0x0104); };
  // A refused open returns the stack's own status, which sets it apart from the -1 of a time-out.
  EXPECT_EQ(btapp_gattc_profile_connect_ext_no_clear(kPeer, FALSE), 0x3E);
}

TEST_F(GattcProfileTest, TheEndOfTheAncsWalkEncryptsAKeyedPeerUnlessABondIsForced) {
  struct Case {
    const char* name;
    bool saved;
    UINT8 key_mask;
    UINT8 link_key;
    bool force;
    std::string asked;
  };
  const Case cases[] = {
      {"saved with an LE key", true, BTUI_LE_KEY_PENC, 0, false, "encrypt 2 1"},
      {"saved with a link key", true, 0, 1, false, "encrypt 2 1"},
      {"force-bond set", true, BTUI_LE_KEY_PENC, 0, true, "bond 2"},
      {"saved without keys", true, BTUI_LE_KEY_PID, 0, false, "bond 2"},
      {"not saved", false, 0, 0, false, "bond 2"},
  };
  for (const Case& c : cases) {
    btapp_gattc_profile_reset();
    SetUp();
    // The record is stored after SetUp, which wipes the device database and the NV store.
    if (c.saved) {
      tBTUI_REM_DEVICE d{};
      bdaddr_copy(d.bd_addr, kPeer);
      // Which key is present matters, not just that the mask is non-zero: BTUI_LE_KEY_PENC or a
      // link key leads to encryption, while BTUI_LE_KEY_PID alone leads to a bond, just as for a
      // peer that is not saved.
      d.key_mask = c.key_mask;
      d.link_key_present = c.link_key;
      ASSERT_TRUE(btui_store_device(&d));
    }
    if (c.force) btapp_gattc_profile_force_bond();
    g_on_open = [] { Open(kPeer, BTA_GATT_OK); };
    // The walk has to start from the ANCS open. The walk of a plain open event, as in the first
    // test, ends with neither an encryption nor a bond.
    btapp_gattc_profile_connect_ancs(kPeer, TRUE);
    g_asked.clear();
    g_seen.clear();
    for (int i = 0; i < 9; ++i) SearchCmpl();
    ASSERT_FALSE(g_asked.empty()) << c.name;
    // The eight filtered searches come first in the list, so the closing action is its last entry.
    EXPECT_EQ(g_asked.back(), c.asked) << c.name;
    EXPECT_EQ(g_seen, std::vector<std::string>{"profile 6/1"}) << c.name;
    // The force-bond flag lasts for one walk: it is 0 again here even in the case that set it.
    EXPECT_EQ(btapp_gattc_profile_state().force_bond, 0) << c.name;
  }
  // A failed encryption makes the next walk bond afresh.
  btapp_gattc_ancs_enc_cback(kPeer, 2, 5);
  // The loop left the flag at 0, so the encryption result 5 given to the callback is what raised
  // it.
  EXPECT_EQ(btapp_gattc_profile_state().force_bond, 1);
}

TEST_F(GattcProfileTest, NotificationSlotsRememberEachCharacteristicOfAPeerOnceUpToNine) {
  Open(kPeer, BTA_GATT_OK);
  const tBT_UUID srvc = U16(0x1814);
  auto reg = [&](UINT16 ch, UINT8 inst = 0) {
    tBTA_GATTC_CHAR_ID id = Char(srvc, ch);
    id.char_id.inst_id = inst;
    return btapp_gattc_profile_register_notif(kPeer, &id, TRUE);
  };
  EXPECT_TRUE(reg(0x2A53));
  EXPECT_TRUE(reg(0x2A53, 1));
  // The second call differs only in its instance number. It succeeds but takes no second slot.
  EXPECT_EQ(btapp_gattc_profile_state().notify_slots_used, 1);
  // Nine more characteristics on top of 0x2A53 make ten for nine slots. The call that finds the
  // slots full still returns TRUE, because the stack accepted the registration; only a refusal by
  // the stack, as set up next, makes it return FALSE.
  for (UINT16 ch = 0x2B00; ch < 0x2B09; ++ch) EXPECT_TRUE(reg(ch));
  EXPECT_EQ(btapp_gattc_profile_state().notify_slots_used, 9);
  g_register_status = BTA_GATT_ERROR;
  EXPECT_FALSE(reg(0x2C00));

  g_asked.clear();
  Deliver(BTA_GATTC_CLOSE_EVT, [](tBTA_GATTC& d) {
    d.close.conn_id = kConn;
    d.close.client_if = kClientIf;
    bdaddr_copy(d.close.remote_bda, kPeer);
  });
  // The close gives back one registration per used slot, starting with the one made first, so the
  // characteristic that got no slot is not among them. Afterwards the slots are free and the
  // peer's block is gone.
  EXPECT_EQ(g_asked.size(), 9u);
  EXPECT_EQ(g_asked.front(), "deregister notif 2A53");
  EXPECT_EQ(btapp_gattc_profile_state().notify_slots_used, 0);
  EXPECT_FALSE(btapp_gattc_profile_query_clcb_by_bda(kPeer));
}

}  // namespace
