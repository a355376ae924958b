// The service engine: the local Device Information and Battery services as a peer reads and
// writes them, and the reads of a peer's Device Information, on the GATT fixture.
#include <gtest/gtest.h>

#include <string>

#include "stack/srvc/srvc_int.h"
#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

struct BaCall {
  UINT8 app_id;
  UINT8 event;
  bool need_rsp = false;
  UINT16 clt_cfg = 0;
  bool operator==(const BaCall&) const = default;
};

struct SrvcWorld {
  std::vector<BaCall> ba_calls;
  std::vector<tDIS_VALUE> dis_results;
  std::vector<std::string> dis_strings;  // the model number of each result
};
SrvcWorld& S() {
  static SrvcWorld s;
  return s;
}

void OnBattery(UINT8 app_id, UINT8 event, void* p_data) {
  BaCall c{app_id, event};
  if (p_data != nullptr) {
    const auto* w = static_cast<tBA_WRITE_DATA*>(p_data);
    c.need_rsp = w->need_rsp != 0;
    c.clt_cfg = w->clt_cfg;
  }
  S().ba_calls.push_back(c);
}

void OnDis(const BD_ADDR, tDIS_VALUE* p_value) {
  S().dis_results.push_back(*p_value);
  const UINT8* p_model = p_value->data_string[0];
  S().dis_strings.emplace_back(p_model != nullptr ? reinterpret_cast<const char*>(p_model) : "");
}

Bytes Read(UINT16 handle) { return Cat({{0x0A}, Le16(handle)}); }
Bytes Err(UINT8 op, UINT16 handle, UINT8 code) { return Cat({{0x01, op}, Le16(handle), {code}}); }

class SrvcEngTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    S() = SrvcWorld{};
    std::memset(&dis_cb, 0, sizeof(dis_cb));
    std::memset(&battery_cb, 0, sizeof(battery_cb));
    ASSERT_EQ(srvc_eng_init(), SRVC_ENG_OK);
  }
  void TearDown() override {
    // The engine's strings are GKI buffers: give them back before GKI goes.
    for (UINT8*& p : dis_cb.dis_attr_value.data_string) {
      if (p != nullptr) GKI_freebuf(p);
      p = nullptr;
    }
    for (tSRVC_CLCB& c : srvc_eng_cb.clcb) dis_free_values(&c.dis_value);
    GattFixture::TearDown();
  }
  std::vector<Bytes> Ask(const Bytes& pdu) {
    PeerSends(pdu);
    return SentAtt();
  }
  void Connected() {
    LinkUp();
    SentAtt();
  }
  static UINT16 DisHandle(int bit) { return dis_cb.dis_attr[bit].handle; }
};

TEST_F(SrvcEngTest, DeviceInformationServesWhatWasSet) {
  ASSERT_EQ(DIS_SrInit(DIS_ATTR_MANU_NAME_BIT), DIS_SUCCESS);
  for (int bit = 0; bit < DIS_MAX_CHAR_NUM; ++bit) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(DisHandle(bit) != 0, bit <= 6);  // everything up to the bit asked for
  }
  EXPECT_EQ(DIS_SrInit(DIS_ATTR_PNP_ID_BIT), DIS_SUCCESS);  // once only
  EXPECT_EQ(DisHandle(8), 0);

  tDIS_ATTR v{};
  v.system_id = 0x0807060504030201ull;
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_SYS_ID_BIT, &v), DIS_SUCCESS);
  const std::string model = "Model-7";
  v.data_str = {static_cast<UINT16>(model.size()), reinterpret_cast<const UINT8*>(model.data())};
  EXPECT_EQ(DIS_SrUpdate(DIS_ATTR_MODEL_NUM_BIT | DIS_ATTR_SERIAL_NUM_BIT, &v), DIS_SUCCESS);
  EXPECT_EQ(DIS_SrUpdate(0x0200, &v), DIS_ILLEGAL_PARAM);

  Connected();
  struct Row {
    const char* name;
    Bytes pdu;
    Bytes answer;
  };
  const UINT16 sys = DisHandle(0), mdl = DisHandle(1), ser = DisHandle(2);
  const std::vector<Row> rows = {
      {"system id", Read(sys), {0x0B, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"system id, long", Cat({{0x0C}, Le16(sys), {0x00, 0x00}}), Err(0x0C, sys, 0x0B)},
      {"model", Read(mdl), Cat({{0x0B}, Bytes(model.begin(), model.end())})},
      {"serial: only the lowest bit was set", Read(ser), {0x0B}},
      {"model from 5", Cat({{0x0C}, Le16(mdl), {0x05, 0x00}}), {0x0D, '-', '7'}},
      {"model past its end", Cat({{0x0C}, Le16(mdl), {0x08, 0x00}}), Err(0x0C, mdl, 0x07)},
      {"write", Cat({{0x12}, Le16(mdl), {'x'}}), Err(0x12, mdl, 0x03)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Ask(row.pdu), std::vector<Bytes>{row.answer});
  }
  EXPECT_TRUE(Ask(Cat({{0x52}, Le16(mdl), {'x'}})).empty());  // a command gets nothing
}

TEST_F(SrvcEngTest, PnpIdIsSevenBytes) {
  ASSERT_EQ(DIS_SrInit(DIS_ATTR_PNP_ID_BIT), DIS_SUCCESS);
  tDIS_ATTR v{};
  v.pnp_id = {0x1234, 0x5678, 0x9ABC, 0x02};
  DIS_SrUpdate(DIS_ATTR_PNP_ID_BIT, &v);
  Connected();
  EXPECT_EQ(Ask(Read(DisHandle(8))), (std::vector<Bytes>{{0x0B, 0x02, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}}));
}

// Device Information on the peer: System ID of 7 bytes, a model number, PnP ID.
std::vector<Attr> PeerDis() {
  return {
      {0x0001, Uuid16(0x2800), Uuid16(0x180A)},
      {0x0002, Uuid16(0x2803), {0x02, 0x03, 0x00, 0x23, 0x2A}},
      {0x0003, Uuid16(0x2A23), {1, 2, 3, 4, 5, 6, 7}},
      {0x0004, Uuid16(0x2803), {0x02, 0x05, 0x00, 0x24, 0x2A}},
      {0x0005, Uuid16(0x2A24), {'M', '1'}},
      {0x0006, Uuid16(0x2803), {0x02, 0x07, 0x00, 0x50, 0x2A}},
      {0x0007, Uuid16(0x2A50), {0x02, 0x5E, 0x04, 0x01, 0x02, 0x10, 0x00}},
  };
}

TEST_F(SrvcEngTest, PeerReadConnectsFirstThenReadsEveryValueInOrder) {
  peer_.db = PeerDis();
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, OnDis));
  EXPECT_FALSE(DIS_ReadDISInfo(kPeer, OnDis));  // one read at a time
  EXPECT_FALSE(SentCmds(OP_LE_CREATE_CONN).empty());
  LinkUp(HCI_ROLE_MASTER);
  const std::vector<Bytes> sent = Pump();
  const UINT16 uuids[] = {0x2A23, 0x2A24, 0x2A25, 0x2A26, 0x2A27, 0x2A28, 0x2A29, 0x2A2A, 0x2A50};
  std::vector<Bytes> reads;
  for (const Bytes& pdu : sent)
    if (pdu[0] == 0x08) reads.push_back(pdu);
  ASSERT_EQ(reads.size(), std::size(uuids));
  for (size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ(reads[i], Cat({{0x08, 0x01, 0x00, 0xFF, 0xFF}, Le16(uuids[i])}));
  ASSERT_EQ(S().dis_results.size(), 1u);
  const tDIS_VALUE& r = S().dis_results[0];
  EXPECT_EQ(r.attr_mask, DIS_ATTR_MODEL_NUM_BIT | DIS_ATTR_PNP_ID_BIT);  // the 7-byte System ID is skipped
  EXPECT_EQ(S().dis_strings[0], "M1");
  EXPECT_EQ(r.pnp_id.vendor_id_src, 2);
  EXPECT_EQ(r.pnp_id.vendor_id, 0x045E);
  EXPECT_EQ(r.pnp_id.product_id, 0x0201);
  EXPECT_EQ(r.pnp_id.product_version, 0x0010);
  EXPECT_EQ(dis_cb.dis_read_uuid_idx, DIS_READ_IDLE);
  EXPECT_FALSE(SentCmds(OP_DISCONNECT).empty());  // the engine alone held the link
}

TEST_F(SrvcEngTest, LinkLossEndsAReadWithWhatCame) {
  peer_.db = PeerDis();
  Connected();
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, TRUE, BT_TRANSPORT_LE));  // P keeps the link
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, OnDis));  // on an open link the reads start at once
  Pump();
  ASSERT_EQ(S().dis_results.size(), 1u);
  EXPECT_EQ(S().dis_results[0].attr_mask, DIS_ATTR_MODEL_NUM_BIT | DIS_ATTR_PNP_ID_BIT);
  S() = SrvcWorld{};
  ASSERT_TRUE(DIS_ReadDISInfo(kPeer, OnDis));
  SentAtt();  // the System ID read is out; no answer comes
  LinkDown();
  ASSERT_EQ(S().dis_results.size(), 1u);
  EXPECT_EQ(S().dis_results[0].attr_mask, 0);
  EXPECT_TRUE(DIS_ReadDISInfo(kPeer, OnDis));  // free again
}

class BatteryTest : public SrvcEngTest {
 protected:
  UINT16 Make(UINT8 app_id, UINT8 descr) {
    const tBA_REG_INFO info = {TRUE, descr, GATT_TRANSPORT_LE, OnBattery};
    return Battery_Instantiate(app_id, &info);
  }
};

TEST_F(BatteryTest, ReadsAndConfigurationWritesWaitForTheApplication) {
  const UINT16 svc = Make(7, BA_LEVEL_NOTIFY | BA_LEVEL_PRE_FMT | BA_LEVEL_RPT_REF);
  ASSERT_NE(svc, 0);
  const tBA_INST& inst = battery_cb.battery_instance[0];
  // Level, its three descriptors and the declarations fill the 6 handles.
  EXPECT_EQ(inst.ba_level_hdl, svc + 2);
  EXPECT_EQ(inst.clt_cfg_hdl, svc + 3);
  EXPECT_EQ(inst.pres_fmt_hdl, svc + 4);
  EXPECT_EQ(inst.rpt_ref_hdl, svc + 5);
  Connected();

  tBA_RSP_DATA rsp{};
  struct Row {
    const char* name;
    UINT16 handle;
    UINT8 event;
    Bytes answer;
  };
  const std::vector<Row> rows = {
      {"level", inst.ba_level_hdl, BA_READ_LEVEL_REQ, {0x0B, 0x55}},
      {"configuration", inst.clt_cfg_hdl, BA_READ_CLT_CFG_REQ, {0x0B, 0x01, 0x00}},
      {"report reference", inst.rpt_ref_hdl, BA_READ_RPT_REF_REQ, {0x0B, 0x04, 0x01}},
      {"presentation format", inst.pres_fmt_hdl, BA_READ_PRE_FMT_REQ, {0x0B, 0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00}},
  };
  rsp.ba_level = 0x55;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    S().ba_calls.clear();
    EXPECT_TRUE(Ask(Read(row.handle)).empty());  // pending
    EXPECT_EQ(S().ba_calls, (std::vector<BaCall>{{7, row.event}}));
    Battery_Rsp(7, GATT_SUCCESS, row.event == BA_READ_LEVEL_REQ ? BA_READ_CLT_CFG_REQ : BA_READ_LEVEL_REQ, &rsp);
    EXPECT_TRUE(SentAtt().empty());  // not the event asked for
    if (row.event == BA_READ_CLT_CFG_REQ) rsp.clt_cfg = 0x0001;
    if (row.event == BA_READ_RPT_REF_REQ) rsp.rpt_ref = {0x04, 0x01};
    if (row.event == BA_READ_PRE_FMT_REQ) rsp.pres_fmt = {0x04, 0, 0x27AD, 0x01, 0x0000};
    Battery_Rsp(7, GATT_SUCCESS, row.event, &rsp);
    EXPECT_EQ(SentAtt(), std::vector<Bytes>{row.answer});
  }

  S().ba_calls.clear();
  EXPECT_TRUE(Ask(Cat({{0x12}, Le16(inst.clt_cfg_hdl), {0x01, 0x00}})).empty());
  Battery_Rsp(7, GATT_SUCCESS, BA_WRITE_CLT_CFG_REQ, nullptr);
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{{0x13}});
  // A command: the application hears of it, the peer gets nothing even when it answers.
  EXPECT_TRUE(Ask(Cat({{0x52}, Le16(inst.clt_cfg_hdl), {0x00, 0x00}})).empty());
  Battery_Rsp(7, GATT_SUCCESS, BA_WRITE_CLT_CFG_REQ, nullptr);
  EXPECT_TRUE(SentAtt().empty());
  EXPECT_EQ(S().ba_calls, (std::vector<BaCall>{{7, BA_WRITE_CLT_CFG_REQ, true, 0x0001},
                                              {7, BA_WRITE_CLT_CFG_REQ, false, 0x0000}}));
  // A configuration value must be two bytes.
  EXPECT_EQ(Ask(Cat({{0x12}, Le16(inst.clt_cfg_hdl), {0x01}})),
            std::vector<Bytes>{Err(0x12, inst.clt_cfg_hdl, 0x0D)});

  Battery_Notify(7, kPeer, 42);
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{Cat({{0x1B}, Le16(inst.ba_level_hdl), {42}})});
}

// A prepared write to the configuration is refused, not applied; an Execute Write that reaches
// the engine is answered; and the link goes on answering after both.
TEST_F(BatteryTest, PreparedWritesAreRefusedAndExecuteIsAnswered) {
  ASSERT_NE(Make(7, BA_LEVEL_NOTIFY), 0);
  const UINT16 ccc = battery_cb.battery_instance[0].clt_cfg_hdl;
  Connected();
  const auto read_ccc_is_answered = [&] {
    S().ba_calls.clear();
    EXPECT_TRUE(Ask(Read(ccc)).empty());
    EXPECT_EQ(S().ba_calls, (std::vector<BaCall>{{7, BA_READ_CLT_CFG_REQ}}));
    tBA_RSP_DATA rsp{};
    rsp.clt_cfg = 0x0001;
    Battery_Rsp(7, GATT_SUCCESS, BA_READ_CLT_CFG_REQ, &rsp);
    EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x0B, 0x01, 0x00}}));
  };
  EXPECT_EQ(Ask(Cat({{0x16}, Le16(ccc), {0x00, 0x00, 0x01, 0x00}})), std::vector<Bytes>{Err(0x16, ccc, 0x06)});
  EXPECT_TRUE(S().ba_calls.empty());
  EXPECT_EQ(Ask({0x18, 0x01}), std::vector<Bytes>{Err(0x18, 0, 0x85)});  // nothing was prepared
  read_ccc_is_answered();
  // As if the engine had taken a prepared write: GATT hands it the Execute.
  Link()->prep_cnt[srvc_eng_cb.gatt_if - 1] = 1;
  EXPECT_EQ(Ask({0x18, 0x01}), std::vector<Bytes>{{0x19}});
  read_ccc_is_answered();
}

TEST_F(BatteryTest, NotifyNeedsAConfigurationDescriptorAndInstancesAreLimited) {
  ASSERT_NE(Make(1, 0), 0);
  ASSERT_NE(Make(2, BA_LEVEL_NOTIFY), 0);
  ASSERT_NE(Make(3, 0), 0);
  ASSERT_NE(Make(4, 0), 0);
  EXPECT_EQ(Make(5, 0), 0);
  Connected();
  Battery_Notify(1, kPeer, 10);
  EXPECT_TRUE(SentAtt().empty());
  Battery_Notify(2, kPeer, 20);
  EXPECT_EQ(SentAtt().size(), 1u);
  const BD_ADDR other = {9, 9, 9, 9, 9, 9};
  Battery_Notify(2, other, 20);  // not connected
  EXPECT_TRUE(SentAtt().empty());
}

TEST_F(BatteryTest, ARequestWithoutARecordIsRefusedAtOnce) {
  const UINT16 svc = Make(1, 0);
  ASSERT_NE(svc, 0);
  // Every record is taken by other connections when this one comes up.
  for (tSRVC_CLCB& c : srvc_eng_cb.clcb) {
    c.in_use = TRUE;
    c.connected = TRUE;
    c.conn_id = 0x7777;
  }
  Connected();
  EXPECT_EQ(Ask(Read(svc + 2)), std::vector<Bytes>{Err(0x0A, svc + 2, 0x11)});
  EXPECT_TRUE(S().ba_calls.empty());
}

}  // namespace
