// The BTA GATT server: registration and its refusals, a service built attribute by attribute and
// started, a peer's reads and writes reaching the application and its answers going out,
// notifications and indications with their BTA_GATTS_CONF_EVT, and opening a link already up.
#include <gtest/gtest.h>

#include <deque>

#include "bta/gatt/bta_gatts_int.h"
#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

struct Ev {
  UINT8 event;
  tBTA_GATTS data;
  Bytes value;  // a write's value
};
std::vector<Ev>& Evs() {
  static std::vector<Ev> v;
  return v;
}
std::deque<void*>& Posted() {
  static std::deque<void*> q;
  return q;
}
std::vector<std::string>& BtaTraces() {
  static std::vector<std::string> v;
  return v;
}

void OnEvent(UINT8 event, tBTA_GATTS* p) {
  Ev e{event, *p, {}};
  if (event == BTA_GATTS_WRITE_EVT)
    e.value.assign(p->req_data.p_data->write_req.value, p->req_data.p_data->write_req.value + p->req_data.p_data->write_req.len);
  Evs().push_back(e);
}

class BtaGattsTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    Evs().clear();
    BtaTraces().clear();
    std::memset(&bta_gatts_cb, 0, sizeof(bta_gatts_cb));
    bta_gatts_co_reset();
    bta_gatts_post_msg = [](void* p) { Posted().push_back(p); };
    SetTraceObserver([](UINT32 type, const char* text) {
      if ((type & 0xFFFF0000u) == 0x00200000u) W().traces.emplace_back(text);
      if ((type & 0xFF00u) == 0x0500u) BtaTraces().emplace_back(text);
    });
  }
  void TearDown() override {
    Run();
    GKI_lock();
    bta_sys_clear_registration(BTA_ID_GATTS);
    GKI_unlock();
    bta_gatts_post_msg = bta_sys_post_msg;
    GattFixture::TearDown();
  }
  // Delivers the posted messages through the system manager's dispatch, in order.
  static void Run() {
    while (!Posted().empty()) {
      void* p = Posted().front();
      Posted().pop_front();
      bta_sys_event(static_cast<BT_HDR*>(p));
    }
  }
  static std::vector<Ev> Of(UINT8 event) {
    std::vector<Ev> out;
    for (const Ev& e : Evs())
      if (e.event == event) out.push_back(e);
    return out;
  }
  static bool BtaTraced(const std::string& text) {
    for (const std::string& t : BtaTraces())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<Bytes> Ask(const Bytes& pdu) {
    PeerSends(pdu);
    Run();
    return SentAtt();
  }
  // B's application with a 128-bit service at 40-47: a value at 42 (read, write, notify,
  // indicate) and its configuration descriptor at 43.
  void BuildService() {
    const tBT_UUID app = AppUuid(0x70);
    BTA_GATTS_AppRegister(&app, OnEvent);
    Run();
    ASSERT_EQ(Of(BTA_GATTS_REG_EVT).size(), 1u);
    server_if_ = Of(BTA_GATTS_REG_EVT)[0].data.reg_oper.server_if;
    const tBT_UUID svc = AppUuid(0x71), chr = U16Uuid(0x2A19), ccc = U16Uuid(0x2902);
    BTA_GATTS_CreateService(server_if_, &svc, 0, 8, TRUE);
    Run();
    ASSERT_EQ(Of(BTA_GATTS_CREATE_EVT).size(), 1u);
    service_id_ = Of(BTA_GATTS_CREATE_EVT)[0].data.create.service_id;
    BTA_GATTS_AddCharacteristic(service_id_, &chr, GATT_PERM_READ | GATT_PERM_WRITE, 0x3A);
    BTA_GATTS_AddCharDescriptor(service_id_, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
    BTA_GATTS_StartService(service_id_, GATT_TRANSPORT_LE);
    Run();
  }
  UINT16 ConnOf() const { return gatt_create_conn_id(0, server_if_); }
  tGATT_IF server_if_ = 0;
  UINT16 service_id_ = 0;
};

std::vector<std::string>& CoCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// The application puts its own store call-outs in the table: the server calls whatever is there.
TEST_F(BtaGattsTest, StoreCallOutsGoThroughTheTable) {
  CoCalls().clear();
  bta_gatts_co.bta_gatts_co_load_handle_range = [](UINT8 index, tGATT_HANDLE_RANGE* p_range) {
    CoCalls().push_back("load " + std::to_string(index));
    return bta_gatts_co_load_handle_range(index, p_range);
  };
  bta_gatts_co.bta_gatts_co_update_handle_range = [](BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range) {
    CoCalls().push_back(is_add ? "add" : "delete");
    bta_gatts_co_update_handle_range(is_add, p_range);
  };
  bta_gatts_co.bta_gatts_co_srv_chg = [](UINT8 cmd, void* p_req, void* p_rsp) {
    CoCalls().push_back("srv_chg " + std::to_string(cmd));
    return bta_gatts_co_srv_chg(cmd, p_req, p_rsp);
  };
  BuildService();
  BTA_GATTS_DeleteService(service_id_);
  Run();
  bta_gatts_co_reset();
  EXPECT_EQ(CoCalls(), (std::vector<std::string>{"load 0", "srv_chg 4", "add", "delete"}));
}

TEST_F(BtaGattsTest, RegisterCreateAddAndStart) {
  BuildService();
  const Ev reg = Of(BTA_GATTS_REG_EVT)[0];
  EXPECT_EQ(reg.data.reg_oper.status, BTA_GATTS_OK);
  EXPECT_NE(server_if_, 0);
  EXPECT_EQ(Of(BTA_GATTS_CREATE_EVT)[0].data.create.status, BTA_GATTS_OK);
  EXPECT_EQ(service_id_, 40);
  ASSERT_EQ(Of(BTA_GATTS_ADD_CHAR_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_ADD_CHAR_EVT)[0].data.add_result.attr_id, 42);
  EXPECT_EQ(Of(BTA_GATTS_ADD_CHAR_EVT)[0].data.add_result.status, BTA_GATTS_OK);
  ASSERT_EQ(Of(BTA_GATTS_ADD_CHAR_DESCR_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_ADD_CHAR_DESCR_EVT)[0].data.add_result.attr_id, 43);
  ASSERT_EQ(Of(BTA_GATTS_START_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_START_EVT)[0].data.srvc_oper.status, BTA_GATTS_OK);
  EXPECT_EQ(Of(BTA_GATTS_START_EVT)[0].data.srvc_oper.service_id, 40);

  // The same UUID again, or an empty one while any is registered: 144.
  Evs().clear();
  const tBT_UUID app = AppUuid(0x70);
  BTA_GATTS_AppRegister(&app, OnEvent);
  BTA_GATTS_AppRegister(nullptr, OnEvent);
  Run();
  ASSERT_EQ(Of(BTA_GATTS_REG_EVT).size(), 2u);
  for (const Ev& e : Of(BTA_GATTS_REG_EVT)) {
    EXPECT_EQ(e.data.reg_oper.status, BTA_GATTS_DUP_REG);
    EXPECT_EQ(e.data.reg_oper.server_if, 0);
  }
  // A service id never created: only the error trace.
  Evs().clear();
  BTA_GATTS_StartService(99, GATT_TRANSPORT_LE);
  Run();
  EXPECT_TRUE(Evs().empty());
  EXPECT_TRUE(BtaTraced("service not created"));
}

TEST_F(BtaGattsTest, PeerReadsAndWritesReachTheApplicationAndItsAnswersGoOut) {
  BuildService();
  LinkUp();
  SentAtt();
  Evs().clear();
  EXPECT_TRUE(Ask({0x0A, 0x2A, 0x00}).empty());
  ASSERT_EQ(Of(BTA_GATTS_READ_EVT).size(), 1u);
  const tBTA_GATTS_REQ read = Of(BTA_GATTS_READ_EVT)[0].data.req_data;
  EXPECT_EQ(read.conn_id, ConnOf());
  EXPECT_EQ(Addr(read.remote_bda), Addr(kPeer));
  bool held = false;
  for (tGATT_IF h : Link()->app_hold_link) held = held || h == server_if_;
  EXPECT_TRUE(held);  // a request makes the application hold the link
  tGATT_ATTR_VALUE v{};
  v.handle = 42;
  v.len = 2;
  v.value[0] = 0x64;
  v.value[1] = 0x65;
  BTA_GATTS_SendRsp(read.conn_id, read.trans_id, GATT_SUCCESS, &v);
  Run();
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x0B, 0x64, 0x65}}));

  EXPECT_TRUE(Ask({0x12, 0x2B, 0x00, 0x02, 0x00}).empty());
  ASSERT_EQ(Of(BTA_GATTS_WRITE_EVT).size(), 1u);
  const Ev write = Of(BTA_GATTS_WRITE_EVT)[0];
  EXPECT_EQ(write.value, (Bytes{0x02, 0x00}));
  BTA_GATTS_SendRsp(write.data.req_data.conn_id, write.data.req_data.trans_id, GATT_SUCCESS, nullptr);
  Run();
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x13}}));
}

TEST_F(BtaGattsTest, IndicationsAreConfirmedByThePeerNotificationsAtOnce) {
  BuildService();
  LinkUp();
  SentAtt();
  Evs().clear();
  const UINT8 v1[] = {0x01}, v2[] = {0x02, 0x02};
  BTA_GATTS_HandleValueIndication(ConnOf(), 42, 1, v1, TRUE);
  BTA_GATTS_HandleValueIndication(ConnOf(), 42, 2, v2, TRUE);
  Run();
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1D, 0x2A, 0x00, 0x01}}));
  EXPECT_TRUE(Of(BTA_GATTS_CONF_EVT).empty());
  // The confirmation: the queued one goes out, and the application hears of it.
  EXPECT_EQ(Ask({0x1E}), (std::vector<Bytes>{{0x1D, 0x2A, 0x00, 0x02, 0x02}}));
  ASSERT_EQ(Of(BTA_GATTS_CONF_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_CONF_EVT)[0].data.conf.conn_id, ConnOf());
  EXPECT_EQ(Of(BTA_GATTS_CONF_EVT)[0].data.conf.status, GATT_SUCCESS);
  Ask({0x1E});
  Evs().clear();

  // A notification, and an attribute id past the last service's start (its own): at once.
  BTA_GATTS_HandleValueIndication(ConnOf(), 47, 1, v1, FALSE);
  Run();
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x1B, 0x2F, 0x00, 0x01}}));
  ASSERT_EQ(Of(BTA_GATTS_CONF_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_CONF_EVT)[0].data.conf.status, GATT_SUCCESS);
  // Over 600 bytes: nothing copied, nothing sent, 0x87.
  Evs().clear();
  Bytes big(GATT_MAX_ATTR_LEN + 1, 0x33);
  BTA_GATTS_HandleValueIndication(ConnOf(), 42, static_cast<UINT16>(big.size()), big.data(), TRUE);
  Run();
  EXPECT_TRUE(SentAtt().empty());
  ASSERT_EQ(Of(BTA_GATTS_CONF_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_CONF_EVT)[0].data.conf.status, GATT_ILLEGAL_PARAMETER);
  // Below every service: only the error trace.
  Evs().clear();
  BTA_GATTS_HandleValueIndication(ConnOf(), 10, 1, v1, FALSE);
  Run();
  EXPECT_TRUE(Evs().empty());
  EXPECT_TRUE(BtaTraced("Not an registered servce attribute ID"));
}

TEST_F(BtaGattsTest, OpeningALinkAlreadyUpGives145) {
  BuildService();
  LinkUp();
  Evs().clear();
  BTA_GATTS_Open(server_if_, kPeer, TRUE, BT_TRANSPORT_LE);
  Run();
  ASSERT_EQ(Of(BTA_GATTS_OPEN_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_OPEN_EVT)[0].data.status, BTA_GATTS_ALREADY_OPEN);
  BTA_GATTS_Close(ConnOf());
  Run();
  ASSERT_EQ(Of(BTA_GATTS_CLOSE_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_CLOSE_EVT)[0].data.status, BTA_GATTS_OK);
}

TEST_F(BtaGattsTest, DisableDeregistersEveryApplicationAndTheModuleStartsAfresh) {
  BuildService();
  LinkUp();
  SentAtt();
  Evs().clear();
  BTA_GATTS_Disable();
  EXPECT_FALSE(bta_sys_registration_active(BTA_ID_GATTS));
  ASSERT_EQ(Posted().size(), 1u);  // cleared flag or not, the module still takes its own message
  Run();
  EXPECT_FALSE(bta_gatts_cb.enabled);
  EXPECT_TRUE(Evs().empty());
  // GATT forgot the application, and its service with it.
  EXPECT_EQ(Ask({0x0A, 0x2A, 0x00}), (std::vector<Bytes>{{0x01, 0x0A, 0x2A, 0x00, 0x01}}));
  BTA_GATTS_Disable();  // already disabled: nothing posted
  EXPECT_TRUE(Posted().empty());

  const tBT_UUID app = AppUuid(0x70);
  BTA_GATTS_AppRegister(&app, OnEvent);
  Run();
  ASSERT_EQ(Of(BTA_GATTS_REG_EVT).size(), 1u);
  EXPECT_EQ(Of(BTA_GATTS_REG_EVT)[0].data.reg_oper.status, BTA_GATTS_OK);
  EXPECT_TRUE(bta_gatts_cb.enabled);
}

}  // namespace
