// The base-station link on the shared GATT client engine: the engine's open, its two search
// reports of the command service, and the read and write events it routes reach the link's
// command client; the stack below the engine is played here, answering at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/basestation/bs_command.h"
#include "services/basestation/bs_link.h"
#include "stack/hci/nv_store.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr UINT8 kClientIf = 4;
constexpr UINT16 kConn = 0x0105;
const BD_ADDR kStation = {0xC0, 0xB5, 0x00, 0x00, 0x0A, 0x0B};

// Waits never block: one whose condition does not already hold moves the clock by its limit, is
// recorded and fails. An empty timeouts list therefore means everything was answered in time.
class StepClock : public os::RealClock {
 public:
  uint64_t NowMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  bool WaitFor(std::unique_lock<os::Mutex>&, os::CondVar&, uint32_t ms,
               const std::function<bool()>& done) override {
    if (done()) return true;
    now += ms;
    timeouts.push_back(ms);
    return false;
  }
  uint64_t now = 0;
  std::vector<uint32_t> timeouts;
};

bool g_acl = false;
bool g_silent = false;  // the station never answers an open
bool g_answer_writes = true;
Bytes g_answer;
// The calls that reached the stack, in order, from both the engine's table and the link's; the
// tests compare the whole sequence.
std::vector<std::string> g_asked;

tBT_UUID U16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
tBTA_GATT_SRVC_ID Service() {
  tBTA_GATT_SRVC_ID id;
  std::memset(&id, 0, sizeof(id));
  id.id.uuid = U16(VRBS_SERVICE_UUID);
  id.is_primary = TRUE;
  return id;
}
tBTA_GATTC_CHAR_ID CommandChar() {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = Service();
  id.char_id.uuid = U16(VRBS_COMMAND_CHAR_UUID);
  return id;
}

// Hands the engine a zeroed event with only the fields the caller fills. It runs synchronously and
// the event is a local, so nothing may keep a pointer to it after the callback returns.
void Deliver(UINT8 event, const std::function<void(tBTA_GATTC&)>& fill) {
  tBTA_GATTC data;
  std::memset(&data, 0, sizeof(data));
  fill(data);
  btapp_gattc_profile_cback(event, &data);
}

// The stack answering the engine.
void StackOpen(UINT8, const BD_ADDR bda, BOOLEAN, UINT8) {
  g_asked.push_back("open");
  // Neither an event nor a link: the engine's wait for the open has to expire and be cancelled.
  if (g_silent) return;
  // Raised before the open event, so code running inside that event already sees the link up.
  g_acl = true;
  Deliver(BTA_GATTC_OPEN_EVT, [&](tBTA_GATTC& d) {
    d.open.status = BTA_GATT_OK;
    d.open.conn_id = kConn;
    d.open.client_if = kClientIf;
    std::memcpy(d.open.remote_bda, bda, BD_ADDR_LEN);
    d.open.mtu = 23;
  });
  // The full search's report and the command service's own.
  for (int i = 0; i < 2; ++i) {
    Deliver(BTA_GATTC_SEARCH_RES_EVT, [](tBTA_GATTC& d) {
      d.srvc_res.conn_id = kConn;
      d.srvc_res.service_uuid = Service();
    });
  }
  // This result goes straight to the link's callback instead of through the engine's event path.
  BsBondCompleteCb(bda, 1, 0);  // bonded before: encrypted on open
}
void StackClose(UINT16 conn_id) {
  g_asked.push_back("close");
  Deliver(BTA_GATTC_CLOSE_EVT, [&](tBTA_GATTC& d) {
    d.close.status = BTA_GATT_OK;
    d.close.conn_id = conn_id;
    d.close.client_if = kClientIf;
    std::memcpy(d.close.remote_bda, kStation, BD_ADDR_LEN);
  });
}
// Reports any characteristic it is asked for as present, whereas LinkFirstChar, the link's own
// lookup, knows only the command characteristic.
tBTA_GATT_STATUS EngineFirstChar(UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                                 UINT8* prop) {
  out->srvc_id = *s;
  out->char_id.uuid = *cond;
  *prop = 0x0A;
  return BTA_GATT_OK;
}

BOOLEAN AclUp(const BD_ADDR) { return g_acl; }
void CloseAcl(const BD_ADDR a) {
  g_acl = false;
  BsDisconnectCompleteCb(a);
}
void Write(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char, UINT16, const UINT8*) {
  g_asked.push_back("write");
  if (!g_answer_writes) return;
  // Echoes the connection and characteristic ids it was given, so the completion names the very
  // characteristic that was written.
  Deliver(BTA_GATTC_WRITE_CHAR_EVT, [&](tBTA_GATTC& d) {
    d.write.status = BTA_GATT_OK;
    d.write.conn_id = conn_id;
    d.write.srvc_id = p_char->srvc_id;
    d.write.char_id = p_char->char_id;
  });
}
void Read(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char) {
  static tBTA_GATT_READ_VAL v;
  v.unformat.len = static_cast<UINT16>(g_answer.size());
  // Points into g_answer itself, so the bytes delivered are whatever the test last put there.
  v.unformat.p_value = g_answer.data();
  Deliver(BTA_GATTC_READ_CHAR_EVT, [&](tBTA_GATTC& d) {
    d.read.status = BTA_GATT_OK;
    d.read.conn_id = conn_id;
    d.read.srvc_id = p_char->srvc_id;
    d.read.char_id = p_char->char_id;
    d.read.p_value = &v;
  });
}
tBTA_GATT_STATUS LinkFirstChar(UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* cond, tBTA_GATTC_CHAR_ID* out,
                               UINT8* prop) {
  if (cond->uu.uuid16 != VRBS_COMMAND_CHAR_UUID) return BTA_GATT_ERROR;
  out->srvc_id = *s;
  out->char_id.uuid = *cond;
  *prop = 0x0A;
  return BTA_GATT_OK;
}
tBTA_GATT_STATUS FirstDescr(UINT16, const tBTA_GATTC_CHAR_ID*, const tBT_UUID*, tBTA_GATTC_CHAR_DESCR_ID*) {
  return BTA_GATT_OK;
}

class BsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    nv_store_instance().Clear();
    nv_store_enable();
    // The device and inquiry databases are process globals; zeroing them keeps one test's station
    // from being known to the next.
    std::memset(&btui_device_db, 0, sizeof(btui_device_db));
    std::memset(&btui_inq_db, 0, sizeof(btui_inq_db));
    g_acl = false;
    g_silent = false;
    g_answer_writes = true;
    g_asked.clear();
    tBTAPP_GATTC_PROFILE_CALLS& e = btapp_gattc_profile_calls;
    // Does nothing because the registration is answered by the event at the end of SetUp. The
    // search call is empty likewise, as StackOpen delivers the service reports.
    e.app_register = [](const tBT_UUID*, tBTA_GATTC_CBACK*) {};
    e.open = StackOpen;
    e.cancel_open = [](UINT8, const BD_ADDR, BOOLEAN) { g_asked.push_back("cancel open"); };
    e.close = StackClose;
    e.search = [](UINT16, const tBT_UUID*) {};
    e.refresh = [](const BD_ADDR) { g_asked.push_back("refresh"); };
    e.get_first_char = EngineFirstChar;
    bs_link_reset();
    // Only some entries are replaced. The link's open is left as it is, so it runs through the
    // engine and arrives at StackOpen.
    tBS_LINK_CALLS& c = bs_link_calls;
    c.acl_up = AclUp;
    c.add_ble_device = [](const BD_ADDR, UINT8, UINT8) {};
    c.set_pref_conn_params = [](const BD_ADDR, UINT16, UINT16, UINT16, UINT16) {};
    c.close_acl = CloseAcl;
    c.bond = [](const BD_ADDR) { g_asked.push_back("bond"); };
    c.delete_device = [](const BD_ADDR) { g_asked.push_back("delete"); };
    c.write = Write;
    c.read = Read;
    c.get_first_char = LinkFirstChar;
    c.get_first_descr = FirstDescr;
    BsBtInit();
    btapp_gattc_profile_init();
    // Has to follow the engine's initialisation: it gives the engine the client interface that the
    // open and close events carry.
    Deliver(BTA_GATTC_REG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
  }
  void TearDown() override {
    bs_link_reset_calls();
    bs_link_reset();
    btapp_gattc_profile_reset();
    btapp_gattc_profile_reset_calls();
    os::SetClock(nullptr);
  }
  StepClock clock_;
};

TEST_F(BsEngineTest, CommandExchangeRunsThroughTheEngine) {
  ASSERT_EQ(ConnectNC(kStation, 1), BS_CONNECT_OK);
  EXPECT_TRUE(clock_.timeouts.empty());  // nothing waited for its limit
  UINT8 record[VRBS_CMD_LEN];
  const UINT8 sn[4] = {0x0B, 0x0A, 0, 0};
  BsRecordIdentify(sn, record);
  g_answer = Bytes{0x00, 0x20};
  // Padded with a nonzero byte, so the comparison below proves that all of the record was copied
  // and not merely left at zero.
  g_answer.resize(VRBS_CMD_LEN, 0x33);
  EXPECT_TRUE(WriteBsCommand(kStation, record));
  EXPECT_TRUE(ReadBsCommand(kStation));
  // A notification of the command characteristic changes nothing.
  Deliver(BTA_GATTC_NOTIF_EVT, [](tBTA_GATTC& d) {
    d.notify.conn_id = kConn;
    std::memcpy(d.notify.bda, kStation, BD_ADDR_LEN);
    d.notify.char_id = CommandChar();
    d.notify.len = 2;
    // Differs from the answer's first byte, 0x00, so a notification that reached the reply buffer
    // would show up in the comparison.
    d.notify.value[0] = 0x81;
  });
  UINT8 reply[VRBS_CMD_LEN] = {};
  EXPECT_EQ(GetBsCommandReply(kStation, reply), VRBS_CMD_LEN);
  EXPECT_EQ(Bytes(reply, reply + VRBS_CMD_LEN), g_answer);

  // A write nobody answers: the link is closed, the station forgotten, later opens refresh.
  g_answer_writes = false;
  g_asked.clear();
  EXPECT_FALSE(WriteBsCommand(kStation, record));
  // The link is closed before the device is deleted. No refresh call appears at this point; the
  // flag checked next is what carries it to later opens.
  EXPECT_EQ(g_asked, (std::vector<std::string>{"write", "close", "delete"}));
  EXPECT_EQ(btapp_gattc_profile_state().isServiceRefresh, 1);
  EXPECT_EQ(GetBsCommandReply(kStation, reply), 0);  // no block for it any more
}

TEST_F(BsEngineTest, SilentStationCostsAnOpenAndItsCancelPerTry) {
  g_silent = true;
  EXPECT_EQ(ConnectNC(kStation, 3), BS_CONNECT_FAILED);
  const std::vector<uint32_t> per_try = {BTAPP_GATTC_BS_OPEN_MS, BTAPP_GATTC_CANCEL_WAIT_MS};
  // Three tries with two expired waits each, the open and then its cancel, and no pause between
  // tries.
  EXPECT_EQ(clock_.timeouts, (std::vector<uint32_t>{per_try[0], per_try[1], per_try[0], per_try[1], per_try[0],
                                                    per_try[1]}));
  // No close or bond appears, since no try ever got a link.
  EXPECT_EQ(g_asked, (std::vector<std::string>{"open", "cancel open", "open", "cancel open", "open", "cancel open"}));
}

}  // namespace
