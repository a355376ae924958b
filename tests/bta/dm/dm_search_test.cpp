// The device manager's search and discovery machine on recording fakes of BTM's inquiry, names and
// SDP: what reaches the application's search callback, which requests go down, and how cancels,
// refusals and waits end.
#include <functional>
#include <map>
#include <set>

#include "bta/dm/bta_dm_disc.h"
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BD_ADDR kC = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
const tBTM_INQ_PARMS kInq = {BTM_GENERAL_INQUIRY, 4, 0, FALSE, 0, {}};

// The fakes' state.
struct Fake {
  UINT8 inq_start = BTM_CMD_STARTED;
  UINT8 cancel_inq = BTM_CMD_STARTED;
  UINT16 inq_active = 0;
  tBTM_INQ_RESULTS_CB* p_results_cb = nullptr;
  tBTM_CMPL_CB* p_inq_cmpl_cb = nullptr;
  std::vector<tBTM_INQ_INFO> db;  // BTM's inquiry database
  UINT8 name_start = BTM_CMD_STARTED;
  tBTM_CMPL_CB* p_name_cb = nullptr;
  BD_ADDR name_peer = {};
  tBTM_RMT_NAME_CALLBACK* p_notify = nullptr;
  BOOLEAN sdp_accept = TRUE;
  tSDP_DISC_CMPL_CB* p_sdp_cb = nullptr;
  std::set<UINT16> db_services;  // the service classes the SDP database holds
  bool pnp_primary = false;      // its Device ID record carries 0x8001
  BOOLEAN acl_up = FALSE;
  std::map<std::string, UINT8> dev_type;  // BTM_ReadDevInfo per address
  // The GATT client: it registers the DM at once; an open or a service search waits for the test.
  tBTA_GATTC_CBACK* p_gattc_cb = nullptr;
  BD_ADDR gatt_peer = {};
  bool gatt_opening = false;
  bool gatt_searching = false;
  UINT16 gatt_conn = 0xFFFF;
};
constexpr UINT8 kDmCif = 5;
constexpr UINT16 kDmConn = 0x0105;
Fake g;
tSDP_DISC_REC g_rec;  // what the fake database's lookups point at

std::string Uuids(UINT16 num_attr, const UINT16* p_attr) {
  std::string s;
  for (int i = 0; i < num_attr; ++i) s += (i ? "," : "") + std::to_string(p_attr[i]);
  return s;
}

tBTM_INQ_INFO Info(const BD_ADDR a, bool eir_complete = false, std::vector<UINT16> eir = {}) {
  tBTM_INQ_INFO i = {};
  bdaddr_copy(i.results.remote_bd_addr, a);
  i.results.dev_class[1] = 0x24;  // limited discoverable, audio
  i.results.rssi = -40;
  i.results.eir_complete_list = eir_complete;
  for (UINT16 u : eir) BTM_AddEirService(i.results.eir_uuid, u);
  i.results.inq_result_type = BTM_INQ_RESULT_BR;
  return i;
}

tBTM_INQ_INFO* Find(const BD_ADDR a) {
  for (tBTM_INQ_INFO& i : g.db)
    if (bdaddr_cmp(i.results.remote_bd_addr, a) == 0) return &i;
  return nullptr;
}

bool g_knows_c = false;  // the application sets the knows-name flag for C

void SearchCb(UINT8 event, tBTA_DM_SEARCH* p) {
  std::string s;
  switch (event) {
    case BTA_DM_INQ_RES_EVT:
      s = "inq_res " + AddrText(p->inq_res.bd_addr) + " lim=" + std::to_string(p->inq_res.is_limited);
      if (g_knows_c && p->inq_res.bd_addr[0] == kC[0]) p->inq_res.remt_name_not_required = TRUE;
      break;
    case BTA_DM_INQ_CMPL_EVT:
      s = "inq_cmpl " + std::to_string(p->inq_cmpl.num_resps);
      break;
    case BTA_DM_DISC_RES_EVT: {
      char services[16];
      std::snprintf(services, sizeof(services), "%x", p->disc_res.services);
      s = "disc_res " + AddrText(p->disc_res.bd_addr) + " '" + Name(p->disc_res.bd_name) + "' s=" + services +
          " r=" + std::to_string(p->disc_res.result);
      break;
    }
    case BTA_DM_DISC_BLE_RES_EVT:
      s = "ble_res " + std::to_string(p->disc_ble_res.service.uu.uuid16);
      break;
    case BTA_DM_DISC_CMPL_EVT:
      s = p == nullptr ? "disc_cmpl" : "disc_cmpl data";
      break;
    case BTA_DM_DI_DISC_CMPL_EVT:
      s = "di " + AddrText(p->di_disc.bd_addr) + " n=" + std::to_string(p->di_disc.num_record) +
          " r=" + std::to_string(p->di_disc.result);
      break;
    case BTA_DM_SEARCH_CANCEL_CMPL_EVT:
      s = "cancel";
      break;
    default:
      s = "event " + std::to_string(event);
  }
  EventLog::Add(s);
}

class DmSearchTest : public DmFixture {
 protected:
  void Fakes() override {
    g = Fake{};
    g_knows_c = false;
    bta_dm_disc_lower_reset();
    tBTA_DM_DISC_LOWER& l = bta_dm_disc_lower;
    l.BTM_ClearInqDb = [](const BD_ADDR) { return UINT8{BTM_SUCCESS}; };
    l.BTM_StartInquiry = [](const tBTM_INQ_PARMS* p, tBTM_INQ_RESULTS_CB* p_res, tBTM_CMPL_CB* p_cmpl) {
      EventLog::Add("inquiry " + std::to_string(p->duration));
      g.p_results_cb = p_res;
      g.p_inq_cmpl_cb = p_cmpl;
      if (g.inq_start == BTM_CMD_STARTED) g.inq_active = 1;
      return g.inq_start;
    };
    l.BTM_CancelInquiry = [] {
      EventLog::Add("inquiry_cancel");
      return g.cancel_inq;
    };
    l.BTM_IsInquiryActive = [] { return g.inq_active; };
    l.BTM_InqDbRead = [](const BD_ADDR a) { return Find(a); };
    l.BTM_InqDbFirst = []() -> tBTM_INQ_INFO* { return g.db.empty() ? nullptr : &g.db[0]; };
    l.BTM_InqDbNext = [](tBTM_INQ_INFO* p) -> tBTM_INQ_INFO* {
      const size_t i = static_cast<size_t>(p - g.db.data()) + 1;
      return i < g.db.size() ? &g.db[i] : nullptr;
    };
    l.BTM_CancelRemoteDeviceName = [] {
      EventLog::Add("rnr_cancel");
      return UINT8{BTM_CMD_STARTED};
    };
    l.BTM_SecAddRmtNameNotifyCallback = [](tBTM_RMT_NAME_CALLBACK* p) {
      EventLog::Add("notify_add");
      g.p_notify = p;
      return BOOLEAN{TRUE};
    };
    l.BTM_SecDeleteRmtNameNotifyCallback = [](tBTM_RMT_NAME_CALLBACK* p) {
      if (p == g.p_notify && p != nullptr) {
        EventLog::Add("notify_del");
        g.p_notify = nullptr;
      }
      return BOOLEAN{TRUE};
    };
    l.BTM_IsAclConnectionUp = [](const BD_ADDR, UINT8) { return g.acl_up; };
    l.SDP_InitDiscoveryDb = [](tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16, const tBT_UUID* p_uuid, UINT16 num_attr,
                               const UINT16* p_attr) {
      char u[8];
      std::snprintf(u, sizeof(u), "%04x", p_uuid->uu.uuid16);
      EventLog::Add(std::string("sdp ") + u + " {" + Uuids(num_attr, p_attr) + "} " + std::to_string(len));
      std::memset(p_db, 0, sizeof(*p_db));
      return BOOLEAN{TRUE};
    };
    l.SDP_ServiceSearchAttributeRequest = [](const BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
      g.p_sdp_cb = p_cb;
      return g.sdp_accept;
    };
    l.SDP_FindServiceInDb = [](tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) -> tSDP_DISC_REC* {
      return p_start == nullptr && g.db_services.count(uuid) ? &g_rec : nullptr;
    };
    l.SDP_FindAttributeInRec = [](tSDP_DISC_REC*, UINT16 id) -> tSDP_DISC_ATTR* {
      static tSDP_DISC_ATTR attr;
      return id == 0x8001 && g.pnp_primary ? &attr : nullptr;
    };
    l.SDP_DiDiscover = [](const BD_ADDR a, tSDP_DISCOVERY_DB*, UINT32 len, tSDP_DISC_CMPL_CB* p_cb) {
      EventLog::Add("di_discover " + AddrText(a) + " " + std::to_string(len));
      g.p_sdp_cb = p_cb;
      return UINT16{0};
    };
    l.SDP_GetNumDiRecords = [](tSDP_DISCOVERY_DB*) { return UINT8{1}; };
    l.BTA_GATTC_AppRegister = [](const tBT_UUID*, tBTA_GATTC_CBACK* p_cb) {
      g.p_gattc_cb = p_cb;
      tBTA_GATTC d = {};
      d.reg_oper.client_if = kDmCif;
      p_cb(BTA_GATTC_REG_EVT, &d);
    };
    l.BTA_GATTC_Open = [](UINT8 cif, const BD_ADDR a, BOOLEAN direct, UINT8 t) {
      EventLog::Add("gatt_open " + std::to_string(cif) + " " + AddrText(a) + " " + std::to_string(direct) + " " +
                    std::to_string(t));
      bdaddr_copy(g.gatt_peer, a);
      g.gatt_opening = true;
    };
    l.BTA_GATTC_ServiceSearchRequest = [](UINT16 conn, const tBT_UUID* p_uuid) {
      char u[8] = "all";
      if (p_uuid != nullptr) std::snprintf(u, sizeof(u), "%04x", p_uuid->uu.uuid16);
      EventLog::Add("gatt_search " + std::to_string(conn) + " " + u);
      g.gatt_searching = true;
    };
    l.BTA_GATTC_CancelOpen = [](UINT8 cif, const BD_ADDR a, BOOLEAN direct) {
      EventLog::Add("gatt_cancel_open " + std::to_string(cif) + " " + AddrText(a) + " " + std::to_string(direct));
      g.gatt_opening = false;
    };
    l.BTA_GATTC_Close = [](UINT16 conn) {
      EventLog::Add("gatt_close " + std::to_string(conn));
      g.gatt_conn = 0xFFFF;
    };
    bta_dm_btm.BTM_ReadRemoteDeviceName = [](const BD_ADDR a, tBTM_CMPL_CB* p_cb, UINT8 t) {
      EventLog::Add("rnr " + AddrText(a) + " " + std::to_string(t));
      bdaddr_copy(g.name_peer, a);
      // BTM calls back only for a request it started.
      g.p_name_cb = g.name_start == BTM_CMD_STARTED ? p_cb : nullptr;
      return g.name_start;
    };
    bta_dm_btm.BTM_ReadDevInfo = [](const BD_ADDR a, UINT8* p_type, UINT8* p_addr_type) {
      auto it = g.dev_type.find(AddrText(a));
      *p_type = it == g.dev_type.end() ? BT_DEVICE_TYPE_BREDR : it->second;
      *p_addr_type = 0;
    };
  }

  // BTM reports the devices of the database and completes the inquiry, in the BTU task.
  void InquiryResults() {
    InBtu([] {
      for (tBTM_INQ_INFO& i : g.db) g.p_results_cb(&i.results, nullptr);
    });
  }
  void InquiryComplete() {
    InBtu([] {
      g.inq_active = 0;
      tBTM_INQUIRY_CMPL c = {BTM_SUCCESS, static_cast<UINT8>(g.db.size())};
      tBTM_CMPL_CB* p_cb = g.p_inq_cmpl_cb;
      g.p_inq_cmpl_cb = nullptr;
      if (p_cb == nullptr) {
        ADD_FAILURE() << "no inquiry";
        return;
      }
      p_cb(&c);
    });
  }
  void NameArrives(const BD_ADDR a, const char* name) {
    InBtu([&] {
      tBTM_REMOTE_DEV_NAME rem = {};
      bdaddr_copy(rem.bd_addr, a);
      rem.length = static_cast<UINT16>(std::strlen(name));
      std::memcpy(rem.remote_bd_name, name, rem.length);
      tBTM_CMPL_CB* p_cb = g.p_name_cb;
      g.p_name_cb = nullptr;
      if (p_cb == nullptr) {
        ADD_FAILURE() << "no name request";
        return;
      }
      p_cb(&rem);
    });
  }
  void SdpDone(UINT16 status) {
    InBtu([status] {
      tSDP_DISC_CMPL_CB* p_cb = g.p_sdp_cb;
      g.p_sdp_cb = nullptr;
      if (p_cb == nullptr) {
        ADD_FAILURE() << "no SDP request";
        return;
      }
      p_cb(status);
    });
  }
  // What the GATT client tells the DM, in the BTU task.
  void Gattc(UINT8 event, tBTA_GATTC data) {
    InBtu([&] {
      if (g.p_gattc_cb == nullptr) {
        ADD_FAILURE() << "the DM has no GATT client";
        return;
      }
      g.p_gattc_cb(event, &data);
    });
  }
  void GattOpened(UINT8 status) {
    g.gatt_opening = false;
    tBTA_GATTC d = {};
    d.open.status = status;
    d.open.conn_id = status == 0 ? kDmConn : 0xFFFF;
    d.open.client_if = kDmCif;
    bdaddr_copy(d.open.remote_bda, g.gatt_peer);
    d.open.transport = BT_TRANSPORT_LE;
    if (status == 0) g.gatt_conn = kDmConn;
    Gattc(BTA_GATTC_OPEN_EVT, d);
  }
  void GattFound(UINT16 uuid16) {
    tBTA_GATTC d = {};
    d.srvc_res.conn_id = g.gatt_conn;
    d.srvc_res.service_uuid.id.uuid.len = LEN_UUID_16;
    d.srvc_res.service_uuid.id.uuid.uu.uuid16 = uuid16;
    Gattc(BTA_GATTC_SEARCH_RES_EVT, d);
  }
  void GattSearchDone(UINT8 status) {
    g.gatt_searching = false;
    tBTA_GATTC d = {};
    d.search_cmpl.status = status;
    d.search_cmpl.conn_id = g.gatt_conn;
    Gattc(BTA_GATTC_SEARCH_CMPL_EVT, d);
  }
  void GattClosed(UINT16 reason) {
    g.gatt_searching = false;
    tBTA_GATTC d = {};
    d.close.conn_id = g.gatt_conn;
    d.close.reason = reason;
    g.gatt_conn = 0xFFFF;
    Gattc(BTA_GATTC_CLOSE_EVT, d);
  }

  void Search(UINT32 services, const tBT_UUID* p_uuid = nullptr, UINT8 num_uuid = 0) {
    tBTA_SERVICE_MASK_EXT ext = {services, num_uuid, const_cast<tBT_UUID*>(p_uuid)};
    OnApp([&] { BTA_DmSearchExt(&kInq, &ext, SearchCb); });
    Settle();
  }
  void Discover(const BD_ADDR a, UINT32 services, BOOLEAN sdp) {
    OnApp([&] { BTA_DmDiscover(a, services, SearchCb, sdp); });
    Settle();
  }
};

using Log = std::vector<std::string>;

TEST_F(DmSearchTest, AnEmptyMaskReportsEveryDeviceWithItsNameUnlessTheApplicationKnowsIt) {
  Enable();
  const int buffers = BuffersInUse();
  g.db = {Info(kB), Info(kC)};
  g_knows_c = true;
  Search(0);
  InquiryResults();
  InquiryComplete();
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_res b0b1b2b3b4b5 lim=1", "inq_res c0c1c2c3c4c5 lim=1",
                                   "inq_cmpl 2", "rnr b0b1b2b3b4b5 1"}));
  NameArrives(kB, "bee");
  // C's name is the application's: no request, and its result carries no name.
  EXPECT_EQ(EventLog::Take(), (Log{"disc_res b0b1b2b3b4b5 'bee' s=0 r=0", "disc_res c0c1c2c3c4c5 '' s=0 r=0",
                                   "disc_cmpl"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  EXPECT_EQ(BuffersInUse(), buffers);
  // The DM's GATT client was registered once.
  EXPECT_EQ(TraceRecorder::Starting("BTA_GATTC_REG_EVT client_if = ").size(), 1u);
  EXPECT_EQ(TraceRecorder::Count("BTA_GATTC_REG_EVT client_if = 0"), 0);
}

TEST_F(DmSearchTest, ARefusedInquiryOrNoNamesFinishAsAnEmptyInquiry) {
  Enable();
  g.inq_start = BTM_BUSY;
  Search(0);
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_cmpl 0", "disc_cmpl"}));
  // A name request BTM cannot start leaves the name empty and goes on.
  g.inq_start = BTM_CMD_STARTED;
  g.name_start = BTM_WRONG_MODE;
  g.db = {Info(kB)};
  Search(0);
  InquiryComplete();
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_cmpl 1", "rnr b0b1b2b3b4b5 1",
                                   "disc_res b0b1b2b3b4b5 '' s=0 r=0", "disc_cmpl"}));
}

TEST_F(DmSearchTest, ABusyNameRequestListensForTheNameAnotherRequestFetches) {
  Enable();
  g.db = {Info(kB)};
  g.name_start = BTM_BUSY;
  Search(0);
  InquiryComplete();
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_cmpl 1", "rnr b0b1b2b3b4b5 1", "notify_add"}));
  // Another peer's name: ask again (still busy, keep waiting); then ours arrives.
  InBtu([] { g.p_notify(kC, nullptr, reinterpret_cast<const UINT8*>("other")); });
  EXPECT_EQ(EventLog::Take(), (Log{"rnr b0b1b2b3b4b5 1"}));
  InBtu([] { g.p_notify(kB, nullptr, reinterpret_cast<const UINT8*>("bee")); });
  EXPECT_EQ(EventLog::Take(), (Log{"notify_del", "disc_res b0b1b2b3b4b5 'bee' s=0 r=0", "disc_cmpl"}));
}

// One device, by table: what goes to SDP, what is found, and the result. A discovery always ends
// with its result and never with DISC_CMPL.
TEST_F(DmSearchTest, DiscoveryFindsServicesFromTheEirOrBySdp) {
  Enable();
  struct Case {
    const char* name;
    UINT32 services;
    BOOLEAN sdp;
    bool eir_complete;
    std::vector<UINT16> eir;
    std::set<UINT16> db;
    bool pnp_primary;
    std::vector<UINT16> statuses;  // one per SDP search
    Log sdp_requests;
    const char* result;
  };
  const Case cases[] = {
      {"headset from the EIR's 0x1131", 1u << 5, FALSE, true, {0x1131}, {}, false, {}, {}, "s=20 r=0"},
      {"EIR says absent", 1u << 3, FALSE, true, {0x1131}, {}, false, {}, {}, "s=0 r=0"},
      {"EIR unknown: SDP", 1u << 3, FALSE, false, {}, {0x1111}, false, {0}, {"sdp 1111 {1} 750"}, "s=8 r=0"},
      {"0x1200 never from the EIR", 1u << 0, FALSE, true, {0x1200}, {0x1200}, true, {0},
       {"sdp 1200 {1,32769} 750"}, "s=1 r=0"},
      {"SDP flag skips the EIR", 1u << 1, TRUE, true, {0x1101}, {0x1101}, false, {0}, {"sdp 1101 {1} 750"},
       "s=2 r=0"},
      {"0xFFF4 counts as found", 1u << 1, TRUE, false, {}, {}, false, {0xFFF4}, {"sdp 1101 {1} 750"}, "s=2 r=0"},
      {"0x1200 needs 0x8001", 1u << 0, TRUE, false, {}, {0x1200}, false, {0}, {"sdp 1200 {1,32769} 750"},
       "s=0 r=0"},
      {"SDP failure: result 1", (1u << 1) | (1u << 3), TRUE, false, {}, {0x1101}, false, {0, 0xFFF1},
       {"sdp 1101 {1} 750", "sdp 1111 {1} 750"}, "s=2 r=1"},
      {"all services: 0x1200 then browse", BTA_ALL_SERVICE_MASK, TRUE, false, {}, {0x1200, 0x1101, 0x111E, 0x0007},
       true, {0, 0}, {"sdp 1200 {1,32769} 750", "sdp 0100 {1} 750"}, "s=43 r=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.db = {Info(kB, c.eir_complete, c.eir)};
    g.db_services = c.db;
    g.pnp_primary = c.pnp_primary;
    Discover(kB, c.services, c.sdp);
    Log log = EventLog::Take();
    ASSERT_EQ(log.front(), "rnr b0b1b2b3b4b5 1");
    NameArrives(kB, "B");
    for (UINT16 st : c.statuses) SdpDone(st);
    log = EventLog::Take();
    Log sdp, rest;
    for (const std::string& l : log) (l.rfind("sdp", 0) == 0 ? sdp : rest).push_back(l);
    EXPECT_EQ(sdp, c.sdp_requests);
    EXPECT_EQ(rest, (Log{std::string("disc_res b0b1b2b3b4b5 'B' ") + c.result}));
    EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  }
}

TEST_F(DmSearchTest, TheUuidListIsSearchedOneByOneAndReportsEachServiceFound) {
  Enable();
  tBT_UUID uuids[2] = {};
  uuids[0].len = uuids[1].len = 2;
  uuids[0].uu.uuid16 = 0x1800;
  uuids[1].uu.uuid16 = 0x180F;
  g.db = {Info(kB)};
  tBTA_SERVICE_MASK_EXT ext = {BTA_BLE_SERVICE_MASK, 2, uuids};
  OnApp([&] { BTA_DmDiscoverExt(kB, &ext, SearchCb, TRUE); });
  Settle();
  NameArrives(kB, "B");
  // The fake database's records carry no UUID: nothing is reported, both UUIDs are asked for.
  SdpDone(0);
  SdpDone(0);
  Log log = EventLog::Take();
  EXPECT_EQ(With(log, "sdp"), (Log{"sdp 1800 {1} 750", "sdp 180f {1} 750"}));
  EXPECT_EQ(log.back(), "disc_res b0b1b2b3b4b5 'B' s=0 r=0");
}

// A device whose SDP search brought an ACL up: the next device's name request waits until that
// ACL drops, or 4 s.
TEST_F(DmSearchTest, TheNextDeviceWaitsForTheSdpLinkToDropOrFourSeconds) {
  Enable();
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "link drops" : "timer");
    TraceRecorder::Clear();
    g.db = {Info(kB), Info(kC)};
    g.db_services = {0x1101};
    Search(1u << 1);
    InquiryComplete();
    NameArrives(kB, "B");
    SdpDone(0);
    EXPECT_EQ(With(EventLog::Take(), "disc_res"), (Log{"disc_res b0b1b2b3b4b5 'B' s=2 r=0"}));
    AdvanceMs(2000);
    EXPECT_EQ(With(EventLog::Take(), "rnr"), Log{});
    if (drop) {
      Link(kB, true, 0x40);
      Link(kB, false, 0x40);
      EXPECT_EQ(TraceRecorder::Count(" timer stopped  ", BTA_TRACE_TYPE_EVENT), 1);
    } else {
      AdvanceMs(2100);
      EXPECT_EQ(TraceRecorder::Count(" bta_dm_search_timer_cback  ", BTA_TRACE_TYPE_EVENT), 1);
    }
    EXPECT_EQ(With(EventLog::Take(), "rnr"), (Log{"rnr c0c1c2c3c4c5 1"}));
    NameArrives(kC, "C");
    SdpDone(0xFFF1);  // no connection: no wait, and C is not reported (nothing found)
    EXPECT_EQ(EventLog::Take(), (Log{"sdp 1101 {1} 750", "disc_cmpl"}));
  }
}

TEST_F(DmSearchTest, CancelIsReportedOnceAndAQueuedSearchStartsAfterItWithItsUuids) {
  Enable();
  // Idle: at once, through the last callback (none yet: nothing).
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), Log{});
  g.db = {Info(kB)};
  Search(0);
  InquiryResults();
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  // A search asked for while cancelling waits, its UUID list kept in the queued copy.
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = 0x180F;
  Search(BTA_BLE_SERVICE_MASK, &uuid, 1);
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_res b0b1b2b3b4b5 lim=1", "inquiry_cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_CANCELLING);
  uuid.uu.uuid16 = 0;  // the caller's copy is gone
  InquiryComplete();
  EXPECT_EQ(EventLog::Take(), (Log{"cancel", "inquiry 4"}));
  InquiryComplete();
  NameArrives(kB, "B");
  SdpDone(0);
  EXPECT_EQ(With(EventLog::Take(), "sdp"), (Log{"sdp 180f {1} 750"}));
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"cancel"}));

  // BTM cannot cancel: one cancel event all the same.
  g.cancel_inq = BTM_WRONG_MODE;
  Search(0);
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inquiry_cancel", "cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  // The inquiry BTM went on with is no concern of a later request: a Device ID discovery's cancel
  // waits for its SDP search, and that inquiry's completion belongs to nobody.
  auto* p_di_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(1000));
  OnApp([&] { BTA_DmDiDiscover(kB, p_di_db, 1000, SearchCb); });
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"di_discover b0b1b2b3b4b5 1000"}));
  SdpDone(0);
  EXPECT_EQ(EventLog::Take(), (Log{"cancel"}));
  OnApp([&] { BTA_DmDiDiscover(kB, p_di_db, 1000, SearchCb); });
  Settle();
  InquiryComplete();
  SdpDone(0);
  EXPECT_EQ(EventLog::Take(), (Log{"di_discover b0b1b2b3b4b5 1000", "di b0b1b2b3b4b5 n=1 r=0"}));
  GKI_freebuf(p_di_db);
  // During a name request: the request is cancelled, one event. (B is no longer in BTM's database,
  // which also knew its name by now.)
  g.inq_active = 0;
  g.db.clear();
  Discover(kB, 0, FALSE);
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  NameArrives(kB, "late");
  EXPECT_EQ(EventLog::Take(), (Log{"rnr b0b1b2b3b4b5 1", "rnr_cancel", "cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
}

TEST_F(DmSearchTest, DeviceIdDiscoveryReportsTheRecordsOrAFailure) {
  Enable();
  tSDP_DISCOVERY_DB* p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(1000));
  for (UINT16 status : {0x0000, 0xFFF4, 0x0005}) {
    OnApp([&] { BTA_DmDiDiscover(kB, p_db, 1000, SearchCb); });
    Settle();
    SdpDone(status);
    const char* expect = status == 5 ? "di b0b1b2b3b4b5 n=0 r=1" : "di b0b1b2b3b4b5 n=1 r=0";
    EXPECT_EQ(EventLog::Take(), (Log{"di_discover b0b1b2b3b4b5 1000", expect}));
  }
  // A cancel waits for the running SDP search, whose completion ends the cancel and nothing after.
  OnApp([&] { BTA_DmDiDiscover(kB, p_db, 1000, SearchCb); });
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"di_discover b0b1b2b3b4b5 1000"}));
  SdpDone(0);
  EXPECT_EQ(EventLog::Take(), (Log{"cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  GKI_freebuf(p_db);
}

// An LE-only device gets no name request. Asked for LE services, it is opened by the DM's GATT
// client, which searches each UUID of the list (or all services) and reports what it finds; the
// connection is closed 1000 ms after the result unless the next discovery of the device uses it.
TEST_F(DmSearchTest, AnLeDeviceIsSearchedOverGattAndItsConnectionClosedLater) {
  Enable();
  g.dev_type[AddrText(kC)] = BT_DEVICE_TYPE_BLE;
  g.db = {Info(kC)};
  tBT_UUID uuids[2] = {};
  uuids[0].len = uuids[1].len = LEN_UUID_16;
  uuids[0].uu.uuid16 = 0x180F;
  uuids[1].uu.uuid16 = 0x1800;
  tBTA_SERVICE_MASK_EXT ext = {BTA_BLE_SERVICE_MASK, 2, uuids};
  OnApp([&] { BTA_DmDiscoverExt(kC, &ext, SearchCb, FALSE); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_open 5 c0c1c2c3c4c5 1 2"}));
  GattOpened(0);
  GattFound(0x180F);
  GattSearchDone(0);
  GattSearchDone(0);
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_search 261 180f", "ble_res 6159", "gatt_search 261 1800",
                                   "disc_res c0c1c2c3c4c5 '' s=40000000 r=0"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  // Within the second the same device again: over the open connection, all services this time.
  AdvanceMs(500);
  Discover(kC, BTA_BLE_SERVICE_MASK, FALSE);
  GattSearchDone(0);
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_search 261 all", "disc_res c0c1c2c3c4c5 '' s=0 r=0"}));
  AdvanceMs(BTA_DM_GATT_CLOSE_MS - 10);
  EXPECT_EQ(EventLog::Take(), Log{});
  AdvanceMs(20);
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_close 261"}));

  // Failures end the device with result 1: a refused open, a failed search, the link lost.
  struct Case {
    const char* name;
    std::function<void()> answer;
    Log log;
  };
  const Case cases[] = {
      {"open fails", [this] { GattOpened(133); }, {"disc_res c0c1c2c3c4c5 '' s=0 r=1"}},
      {"search fails", [this] { GattOpened(0); GattSearchDone(133); },
       {"gatt_search 261 all", "disc_res c0c1c2c3c4c5 '' s=0 r=1"}},
      {"link lost", [this] { GattOpened(0); GattFound(0x1800); GattClosed(0x08); },
       {"gatt_search 261 all", "ble_res 6144", "disc_res c0c1c2c3c4c5 '' s=40000000 r=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discover(kC, BTA_BLE_SERVICE_MASK, FALSE);
    EXPECT_EQ(EventLog::Take(), (Log{"gatt_open 5 c0c1c2c3c4c5 1 2"}));
    c.answer();
    EXPECT_EQ(EventLog::Take(), c.log);
    EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
    AdvanceMs(BTA_DM_GATT_CLOSE_MS + 10);
    // Only the failed search left a connection to close.
    EXPECT_EQ(With(EventLog::Take(), "gatt_close"),
              std::string(c.name) == "search fails" ? Log{"gatt_close 261"} : Log{});
  }
}

TEST_F(DmSearchTest, ACancelEndsTheGattDiscoveryOnceAndLetsItsConnectionGo) {
  Enable();
  g.dev_type[AddrText(kC)] = BT_DEVICE_TYPE_BLE;
  g.db = {Info(kC)};
  // While opening: the open is withdrawn.
  Discover(kC, BTA_BLE_SERVICE_MASK, FALSE);
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_open 5 c0c1c2c3c4c5 1 2", "gatt_cancel_open 5 c0c1c2c3c4c5 1", "cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  // A connection that comes up all the same is closed after the second.
  GattOpened(0);
  AdvanceMs(BTA_DM_GATT_CLOSE_MS + 10);
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_close 261"}));

  // In a search, while searching: one cancel, no result, and the connection goes after the second.
  Search(BTA_BLE_SERVICE_MASK);
  InquiryResults();
  InquiryComplete();
  GattOpened(0);
  OnApp([] { BTA_DmSearchCancel(); });
  Settle();
  GattSearchDone(0);  // late: nothing more
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry 4", "inq_res c0c1c2c3c4c5 lim=1", "inq_cmpl 1",
                                   "gatt_open 5 c0c1c2c3c4c5 1 2", "gatt_search 261 all", "cancel"}));
  EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
  AdvanceMs(BTA_DM_GATT_CLOSE_MS + 10);
  EXPECT_EQ(EventLog::Take(), (Log{"gatt_close 261"}));
}

// Arbitrary devices, EIR answers, name answers, SDP results, GATT answers and a cancel at an
// arbitrary moment: every search ends with DISC_CMPL or one cancel, every discovery with its
// result, and no buffer stays taken.
TEST_F(DmSearchTest, ArbitraryAnswersAlwaysRunToOneEnd) {
  Enable();
  UINT32 seed = 12345;
  auto next = [&seed](UINT32 n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const BD_ADDR peers[3] = {{0xB0, 1, 2, 3, 4, 5}, {0xC0, 1, 2, 3, 4, 5}, {0xD0, 1, 2, 3, 4, 5}};
  const UINT32 masks[] = {0, 1u << 1, 1u << 5, (1u << 0) | (1u << 3), BTA_ALL_SERVICE_MASK, BTA_BLE_SERVICE_MASK};
  const UINT8 name_answers[] = {BTM_CMD_STARTED, BTM_CMD_STARTED, BTM_BUSY, BTM_WRONG_MODE};
  const UINT16 sdp_answers[] = {0x0000, 0xFFF4, 0xFFF1, 0xFFF6, 0x0005};
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = 0x180F;
  const int buffers = BuffersInUse();
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    g.db.clear();
    g.dev_type.clear();
    for (UINT32 i = 0, n = next(4); i < n; ++i) {
      g.db.push_back(Info(peers[i], next(2) != 0, next(2) != 0 ? std::vector<UINT16>{0x1131} : std::vector<UINT16>{}));
      if (next(5) == 0) g.dev_type[AddrText(peers[i])] = BT_DEVICE_TYPE_BLE;
    }
    g.inq_start = next(8) == 0 ? BTM_BUSY : BTM_CMD_STARTED;
    g.sdp_accept = next(8) != 0;
    g.db_services = next(2) != 0 ? std::set<UINT16>{0x1101, 0x1108} : std::set<UINT16>{};
    g.p_results_cb = nullptr;
    g.p_inq_cmpl_cb = nullptr;
    g.p_name_cb = nullptr;
    g.p_sdp_cb = nullptr;
    g.p_notify = nullptr;
    g.gatt_opening = g.gatt_searching = false;
    const bool search = next(3) != 0;
    const UINT32 mask = masks[next(6)];
    tBTA_SERVICE_MASK_EXT ext = {mask, static_cast<UINT8>(mask == BTA_BLE_SERVICE_MASK ? 1 : 0), &uuid};
    if (search) {
      OnApp([&] { BTA_DmSearchExt(&kInq, &ext, SearchCb); });
    } else {
      OnApp([&] { BTA_DmDiscoverByTransport(peers[next(3)], &ext, SearchCb, static_cast<BOOLEAN>(next(2)), 0); });
    }
    Settle();
    const UINT32 cancel_at = next(12);
    bool cancelled = false;
    for (UINT32 step = 0; step < 60 && bta_dm_search_state() != BTA_DM_SEARCH_IDLE; ++step) {
      if (step == cancel_at) {
        OnApp([] { BTA_DmSearchCancel(); });
        Settle();
        cancelled = true;
        continue;
      }
      g.name_start = name_answers[next(4)];
      if (g.p_inq_cmpl_cb != nullptr) {
        InquiryResults();
        InquiryComplete();
      } else if (g.p_sdp_cb != nullptr) {
        SdpDone(sdp_answers[next(5)]);
      } else if (g.p_name_cb != nullptr) {
        NameArrives(g.name_peer, "n");
      } else if (g.p_notify != nullptr) {
        const bool ours = next(2) != 0;
        InBtu([ours] { g.p_notify(ours ? g.name_peer : kC, nullptr, reinterpret_cast<const UINT8*>("other")); });
      } else if (g.gatt_opening) {
        GattOpened(next(4) == 0 ? 133 : 0);
      } else if (g.gatt_searching) {
        if (next(4) == 0) {
          GattClosed(0x08);
        } else {
          GattFound(0x180F);
          GattSearchDone(next(4) == 0 ? 133 : 0);
        }
      } else {
        AdvanceMs(BTA_DM_SEARCH_WAIT_MS + 100);
      }
    }
    EXPECT_EQ(bta_dm_search_state(), BTA_DM_SEARCH_IDLE);
    const Log log = EventLog::Take();
    const size_t cmpl = With(log, "disc_cmpl").size(), cancels = With(log, "cancel").size(),
                 results = With(log, "disc_res").size();
    if (cancelled && cancels == 1) {
      EXPECT_EQ(cmpl, 0u);
    } else if (search) {
      EXPECT_EQ(cmpl + cancels, 1u) << ::testing::PrintToString(log);
    } else {
      EXPECT_EQ(results, 1u) << ::testing::PrintToString(log);
    }
  }
  EXPECT_EQ(BuffersInUse(), buffers);
}

}  // namespace
}  // namespace btatest
