// Audio routing and the GPS stub on the running stack: the calls below the module are recording
// fakes (the IPC bodies as hex), the light stack's answers are played into the module's IPC
// handler, and the route information answer into the vendor command's completion.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/rt/bta_rt_int.h"
#include "tests/support/bta_fixture.h"

namespace btatest {
namespace {

std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

UINT8 g_features[8];
tBTM_VSC_CMPL_CB* g_vsc_cb;
tBTM_SYNC_CBACK* g_uipc_cb;
int g_reserve_answer;
tL2CA_RESERVE_CMPL_CB* g_reserve_cb;

void RtCb(UINT8 event, void* p_data) {
  if (event == BTA_RT_AUDIO_INFO_EVT) {
    auto* p = static_cast<tBTA_RT_AUDIO_INFO*>(p_data);
    EventLog::Add("info mask=" + std::to_string(p->codec_mask) + " t30=" + std::to_string(p->cap_table[3][0]) +
                  " t56=" + std::to_string(p->cap_table[5][6]) + " t06=" + std::to_string(p->cap_table[0][6]));
    return;
  }
  auto* p = static_cast<tBTA_RT_DATA*>(p_data);
  char s[64];
  std::snprintf(s, sizeof(s), "evt %d st=%d h=%d v=0x%08x", event, p->status, p->handle, p->value);
  EventLog::Add(s);
}

// New-format route information: every route supports flag value 1 (0x0001) with mixing index 0
// and sub-route bits in column 6; codec mask 0x0011.
std::vector<UINT8> NewFormat(UINT16 ver) {
  std::vector<UINT8> a = {0x00, 0xFF, static_cast<UINT8>(ver), static_cast<UINT8>(ver >> 8), 0, 0, 0x11, 0x00};
  for (int route = 0; route < BTA_RT_NUM_ROUTES; ++route)
    for (int mix = 0; mix < BTA_RT_NUM_MIX; ++mix) {
      const UINT16 v = mix == 0 ? 0x0001 : (mix == 6 ? 0x0101 : 0x0002);
      a.push_back(static_cast<UINT8>(v));
      a.push_back(static_cast<UINT8>(v >> 8));
    }
  return a;
}

std::vector<UINT8> OldFormat() {
  std::vector<UINT8> a = {0x00, 0x11};
  for (int i = 0; i < BTA_RT_NUM_ROUTES * 6; ++i) {
    a.push_back(0x03);
    a.push_back(0x00);
  }
  return a;
}

class RtTest : public BtaFixture {
 protected:
  void BeforeStart() override {
    std::memset(g_features, 0, sizeof(g_features));
    g_features[0] = BTA_RT_FEATURE_BIT;
    g_vsc_cb = nullptr;
    g_uipc_cb = nullptr;
    g_reserve_answer = L2CAP_RESERVE_DONE;
    g_reserve_cb = nullptr;
    bta_rt_lower.BTM_ReadZivaFeatures = [] { return g_features; };
    bta_rt_lower.BTM_VendorSpecificCommand = [](UINT16 opcode, UINT8 len, const UINT8*, tBTM_VSC_CMPL_CB* p_cb) {
      char s[32];
      std::snprintf(s, sizeof(s), "vsc %04x %d", opcode, len);
      EventLog::Add(s);
      g_vsc_cb = p_cb;
      return BTM_CMD_STARTED;
    };
    bta_rt_lower.BTM_RegRTIpcEvtHandler = [](tBTM_IPC_EVT_HANDLER* p) { EventLog::Add(p ? "rt_ipc_hdlr" : "rt_ipc_none"); };
    bta_rt_lower.BTM_OpenUIPC = [](UINT8 op, tBTM_SYNC_CBACK* p_cb) {
      EventLog::Add("open " + std::to_string(op));
      g_uipc_cb = p_cb;
      return BTM_CMD_STARTED;
    };
    bta_rt_lower.BTM_CloseUIPC = [](tBTM_SYNC_CBACK* p_cb) {
      EventLog::Add("close");
      g_uipc_cb = p_cb;
      return BTM_CMD_STARTED;
    };
    bta_rt_lower.BTM_IpcSend = [](UINT16 len, const UINT8* p) -> BOOLEAN {
      EventLog::Add("ipc " + Hex(p, len));
      return TRUE;
    };
    bta_rt_lower.BTM_IpcSendBuf = [](BT_HDR* p_msg) -> BOOLEAN {
      char s[32];
      std::snprintf(s, sizeof(s), "ipcbuf %04x ls=%d ", p_msg->event, p_msg->layer_specific);
      EventLog::Add(s + Hex(reinterpret_cast<UINT8*>(p_msg + 1) + p_msg->offset, p_msg->len));
      GKI_freebuf(p_msg);
      return TRUE;
    };
    bta_rt_lower.L2CA_ReserveACLBuffer = [](UINT8 n, tL2CA_RESERVE_CMPL_CB* p_cb) {
      EventLog::Add("reserve " + std::to_string(n));
      g_reserve_cb = p_cb;
      return static_cast<UINT8>(g_reserve_answer);
    };
    bta_rt_lower.L2CA_UnreserveACLBuffer = [](UINT8 n) { EventLog::Add("unreserve " + std::to_string(n)); };
  }

  void Enable() {
    OnApp([] { BTA_EnableBluetooth(nullptr); });
    AdvanceMs(200);
    EventLog::Take();
    TraceRecorder::Clear();
  }
  // Registers one instance (handle 1) and answers the route information with `info`.
  void Register(const std::vector<UINT8>& info) {
    OnApp([] { BTA_RtRegister(RtCb); });
    AdvanceMs(10);
    ASSERT_NE(g_vsc_cb, nullptr);
    Complete(info);
  }
  void Complete(std::vector<UINT8> info, UINT16 opcode = HCI_VSC_AUDIO_ROUTE_INFO) {
    InBtu([&] {
      tBTM_VSC_CMPL c{opcode, static_cast<UINT16>(info.size()), info.data()};
      g_vsc_cb(&c);
    });
  }
  // One event of the light stack, through the handler BTM would call.
  void Light(std::vector<UINT8> body, UINT16 ipc_event = BT_IPC_APP_EVT) {
    InBtu([&] {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + body.size() + 1)));
      *p = {ipc_event, static_cast<UINT16>(body.size()), 0, 0};
      std::memcpy(p + 1, body.data(), body.size());
      bta_rt_hdl_ipc_evt(0, p);
    });
    Settle();
  }
  void Uipc(UINT8 event, UINT8 status) {
    InBtu([&] { g_uipc_cb(event, status); });
    Settle();
  }
  std::vector<std::string> Take() { return EventLog::Take(); }
  // Route 3 with flags 1 set up and its buffer reserved; the path open.
  void BurstRoute() {
    OnApp([] { BTA_RtSetAudioRoute(1, 3, 0xB2, 1, 0xB4, 0xB5, 0xB6); });
    Settle();
    Uipc(BTM_SYNC_EVT_IPC_OPEN, 0);
    Light({0x18, 0x00});
    Take();
  }
};

TEST_F(RtTest, RegistrationSwitchesModuleSixOnAndReadsTheRoutingTable) {
  Enable();
  Register(NewFormat(1));
  EXPECT_EQ(Take(), (std::vector<std::string>{"vsc fca2 0", "rt_ipc_hdlr", "evt 0 st=0 h=1 v=0x00000000"}));
  InBtu([] { EXPECT_NE(bta_sys_hw_active_modules() & (1u << BTA_SYS_HW_RT), 0u); });
  OnApp([] {
    BTA_RtRegister(RtCb);
    BTA_RtReadAudioInfo(1);
    BTA_RtReadAudioInfo(6);
  });
  AdvanceMs(10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 0 st=0 h=2 v=0x00000000", "info mask=17 t30=1 t56=257 t06=257"}));
  EXPECT_EQ(TraceRecorder::Count("Cannot find scb for handle(6)", BTA_TRACE_TYPE_ERROR), 1);

  // The last deregistration switches the module off and clears the block.
  OnApp([] {
    BTA_RtDeregister(1);
    BTA_RtDeregister(2);
  });
  AdvanceMs(10);
  InBtu([] {
    EXPECT_EQ(bta_sys_hw_active_modules() & (1u << BTA_SYS_HW_RT), 0u);
    EXPECT_EQ(bta_rt_cb.codec_mask, 0);
    EXPECT_EQ(bta_rt_cb.route, BTA_RT_ROUTE_OFF);
  });
}

TEST_F(RtTest, WithoutTheFeatureBitRegistrationsFail) {
  g_features[0] = 0x01;
  Enable();
  OnApp([] { BTA_RtRegister(RtCb); });
  AdvanceMs(10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 0 st=1 h=0 v=0x00000000"}));
}

// Both answer formats, and answers cut short or of an unknown version: what is missing stays 0.
TEST_F(RtTest, RouteInformationIsReadAsFarAsItGoes) {
  struct Row {
    const char* name;
    std::vector<UINT8> info;
    std::string expect;
  };
  std::vector<UINT8> cut = NewFormat(2);
  cut.resize(8 + 2 * 21 + 1);  // routes 0..2 whole, route 3 not reached
  const std::vector<Row> rows = {
      {"new", NewFormat(1), "info mask=17 t30=1 t56=257 t06=257"},
      {"old", OldFormat(), "info mask=17 t30=3 t56=0 t06=0"},
      {"cut", cut, "info mask=17 t30=0 t56=0 t06=257"},
      {"version 0", NewFormat(0), "info mask=0 t30=0 t56=0 t06=0"},
      {"status 1", {0x01, 0xFF}, "info mask=0 t30=0 t56=0 t06=0"},
      {"status only", {0x00}, "info mask=0 t30=0 t56=0 t06=0"},
  };
  Enable();
  OnApp([] { BTA_RtRegister(RtCb); });
  AdvanceMs(10);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InBtu([] {
      bta_rt_cb.codec_mask = 0;
      std::memset(bta_rt_cb.cap_table, 0, sizeof(bta_rt_cb.cap_table));
    });
    Complete(row.info);
    Take();
    OnApp([] { BTA_RtReadAudioInfo(1); });
    Settle();
    EXPECT_EQ(Take(), (std::vector<std::string>{row.expect}));
  }
  EXPECT_EQ(TraceRecorder::Count("Unknown codec_info_ver 0x0000", BTA_TRACE_TYPE_ERROR), 1);
}

// The main road: a route for burst playback over a path opened on demand, buffers reserved, burst
// data and indications, then routing off releasing the buffers and closing the path.
TEST_F(RtTest, BurstRouteFromOpeningThePathToRoutingOff) {
  Enable();
  Register(NewFormat(1));
  Take();
  OnApp([] { BTA_RtSetAudioRoute(1, 3, 0xB2, 1, 0xB4, 0xB5, 0xB6); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"open 3"}));  // the request waits for the path
  Uipc(BTM_SYNC_EVT_IPC_OPEN, 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 17 03 b2 01 b4 b5 b6"}));
  Light({0x18, 0x00});
  EXPECT_EQ(Take(), (std::vector<std::string>{"reserve 1", "evt 2 st=0 h=1 v=0x00030001"}));

  bta_rt_co.burst_data = [](UINT8* p, UINT16 room, UINT16* p_len, BOOLEAN* p_complete) {
    for (UINT16 i = 0; i < room; ++i) p[i] = static_cast<UINT8>(0xD0 + i);
    *p_len = room;
    *p_complete = TRUE;
  };
  OnApp([] { BTA_RtSendBurstData(3); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipcbuf 900a ls=1 bb 0b 03 00 d0 d1 d2"}));

  Light({0x1B, 0x10, 0x00, 0x00, 0x00});
  Light({0x1C});
  Light({0x1C});
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 4 st=0 h=1 v=0x00000010", "evt 5 st=0 h=1 v=0x00000000"}));
  EXPECT_EQ(TraceRecorder::Count("Ignore AUDIO_BURST_END_IND, received multiple INDs", BTA_TRACE_TYPE_ERROR), 1);

  OnApp([] { BTA_RtSetAudioRoute(1, BTA_RT_ROUTE_OFF, 0, 0, 0, 0, 0); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 17 80 00 00 00 00 00"}));  // the path is open
  Light({0x18, 0x00});
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 2 st=0 h=1 v=0x00800000", "close", "unreserve 1"}));
  Uipc(BTM_SYNC_EVT_IPC_CLOSED, 0);
  InBtu([] { EXPECT_EQ(bta_rt_cb.ipc_state, BTA_RT_IPC_CLOSED); });
  // Burst data without reserved buffers goes nowhere.
  OnApp([] { BTA_RtSendBurstData(3); });
  Settle();
  EXPECT_TRUE(Take().empty());
}

// The bytes each request puts on the IPC path.
TEST_F(RtTest, RequestEncodings) {
  static const UINT32 kGains[BTA_RT_EQ_GAINS] = {0x04030201, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C0B0A09};
  static const UINT8 kCoeffs[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Row {
    const char* name;
    UINT16 ver;
    void (*call)(void);
    std::string ipc;
  };
  const Row rows[] = {
      {"codec 0x10 v1", 1, [] { BTA_RtSetAudioCodec(1, 0x10, 0x00030201, 0x11111111, 0x22222222); },
       "ipc 13 10 00 01 02 03 11 11 11 11 22 22 22 22"},
      {"codec 0x10 v0", 0, [] { BTA_RtSetAudioCodec(1, 0x10, 0x00030201, 0x11111111, 0x22222222); },
       "ipc 13 10 01 02 03 11 11 11 11 22 22 22 22"},
      {"bit rate 0x10", 1, [] { BTA_RtSetCodecBitRate(1, 0x10, 0x0A0B0C0D); }, "ipc 15 10 00 0d 0c 0b 0a"},
      {"codec 1", 1, [] { BTA_RtSetAudioCodec(1, 0x01, 0x04030201, 0x00000605, 0); }, "ipc 13 01 00 01 02 03 04 05 06"},
      {"bit rate 1", 0, [] { BTA_RtSetCodecBitRate(1, 0x01, 0x0A0B0C0D); }, "ipc 15 01 0d"},
      {"volume", 1, [] { BTA_RtSetDigitalVolume(1, 5); }, "ipc 1d 07 05 00 00 00"},
      {"eq mode", 1, [] { BTA_RtSetEQMode(1, 3); }, "ipc 1d 03"},
      {"gains", 1, [] { BTA_RtSetEQGainConfig(1, kGains); },
       "ipc 1d ff 01 02 03 04" + std::string(30 * 3, ' ') + " 09 0a 0b 0c"},
      {"scale", 1, [] { BTA_RtSetAudioScale(1, 0x44332211); }, "ipc 1e 11 22 33 44"},
      {"flush", 1, [] { BTA_RtFlushBurstBuffer(); }, "ipc 16"},
      {"mixing", 1, [] { BTA_RtSetAudioMixing(1, 0, 0x22, 0x66554433, kCoeffs); },
       "ipc 19 00 22 33 44 55 66 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"},
      {"sub-route", 1, [] { BTA_RtSetSubRoute(1, 1, 2, 3, 4, 5, 6); }, "ipc 33 01 02 03 04 05 06"},
  };
  Enable();
  Register(NewFormat(1));
  InBtu([] { bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN; });
  OnApp([] { BTA_RtSetAudioRoute(1, 0, 0, 1, 0, 0, 0); });  // route 0 with flags 1: mixing index 0 allowed
  Settle();
  Take();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InBtu([&] { bta_rt_cb.codec_info_ver = row.ver; });
    OnApp([&] { row.call(); });
    Settle();
    auto log = Take();
    ASSERT_EQ(log.size(), 1u);
    if (std::string(row.name) == "gains") {
      EXPECT_EQ(log[0].size(), std::string("ipc 1d ff").size() + 48 * 3);
      EXPECT_EQ(log[0].substr(0, 21), "ipc 1d ff 01 02 03 04");
      EXPECT_EQ(log[0].substr(log[0].size() - 12), " 09 0a 0b 0c");
    } else {
      EXPECT_EQ(log[0], row.ipc);
    }
  }
}

// Requests refused, each with its event and status 1, and nothing sent.
TEST_F(RtTest, Refusals) {
  Enable();
  Register(NewFormat(1));
  Take();
  OnApp([] { BTA_RtSetDigitalVolume(1, 16); });
  Settle();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(TraceRecorder::Count("BTA_RtSetDigitalVolume, out of range(16)", BTA_TRACE_TYPE_ERROR), 1);

  InBtu([] { bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN; });
  struct Row {
    const char* name;
    void (*call)(void);
    std::string expect;
  };
  const Row rows[] = {
      {"route 4 any flags", [] { BTA_RtSetAudioRoute(1, 4, 0, 77, 0, 0, 0); }, "ipc 17 04 00 4d 00 00 00"},
      {"route 5 any flags", [] { BTA_RtSetAudioRoute(1, 5, 0, 3, 0, 0, 0); }, "ipc 17 05 00 03 00 00 00"},
      {"flag value 3", [] { BTA_RtSetAudioRoute(1, 0, 0, 3, 0, 0, 0); }, "evt 2 st=1 h=1 v=0x00000000"},
      {"flag bit not in the table", [] { BTA_RtSetAudioRoute(1, 0, 0, 2, 0, 0, 0); }, "evt 2 st=1 h=1 v=0x00000000"},
      {"route 6", [] { BTA_RtSetAudioRoute(1, 6, 0, 0, 0, 0, 0); }, "evt 2 st=1 h=1 v=0x00000000"},
      {"codec outside the mask", [] { BTA_RtSetAudioCodec(1, 0x02, 0, 0, 0); }, "evt 1 st=1 h=1 v=0x00000000"},
      {"bit rate of another codec", [] { BTA_RtSetCodecBitRate(1, 0x01, 3); }, "evt 1 st=1 h=1 v=0x00000000"},
      {"sub-route not 1", [] { BTA_RtSetSubRoute(1, 2, 0, 0, 0, 0, 0); }, "evt 6 st=1 h=1 v=0x00000000"},
      {"mixing index 7", [] { BTA_RtSetAudioMixing(1, 7, 0, 0, nullptr); }, "evt 3 st=1 h=1 v=0x00000000"},
      {"instance 9", [] { BTA_RtSetAudioRoute(9, 4, 0, 0, 0, 0, 0); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OnApp([&] { row.call(); });
    Settle();
    const auto log = Take();
    EXPECT_EQ(log, row.expect.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.expect});
  }
  // Route 5 is current now: mixing checks the route flags against that route's entry.
  OnApp([] { BTA_RtSetAudioMixing(1, 0, 0, 0, nullptr); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 19 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}));
}

// An old-format table has no mixing index 6.
TEST_F(RtTest, AnOldFormatTableNeverSupportsMixingIndexSix) {
  Enable();
  Register(OldFormat());
  Take();
  InBtu([] { bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN; });
  OnApp([] {
    BTA_RtSetAudioRoute(1, 0, 0, 1, 0, 0, 0);
    BTA_RtSetAudioMixing(1, 6, 0, 0, nullptr);
    BTA_RtSetAudioMixing(1, 5, 0, 0, nullptr);
  });
  Settle();
  const auto log = Take();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "evt 3 st=1 h=1 v=0x00000000");
  EXPECT_EQ(log[2].substr(0, 9), "ipc 19 05");
}

// While one request waits for the path, codec, route and sub-route requests are refused; a path
// that fails to open fails the waiting request and the next request tries again.
TEST_F(RtTest, RequestsWhileThePathOpensAndAFailedOpen) {
  Enable();
  Register(NewFormat(1));
  Take();
  OnApp([] {
    BTA_RtSetAudioRoute(1, 4, 0, 0, 0, 0, 0);
    BTA_RtSetAudioCodec(1, 0x10, 0, 0, 0);
    BTA_RtSetAudioRoute(1, 5, 0, 0, 0, 0, 0);
    BTA_RtSetSubRoute(1, 1, 0, 0, 0, 0, 0);
  });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"open 3", "evt 1 st=1 h=1 v=0x00000000", "evt 2 st=1 h=1 v=0x00000000",
                                              "evt 6 st=1 h=1 v=0x00000000"}));
  const int before = BuffersInUse();
  Uipc(BTM_SYNC_EVT_IPC_OPEN, BTM_SYNC_FAIL_OPEN);
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 2 st=1 h=1 v=0x00000000"}));
  EXPECT_EQ(BuffersInUse(), before - 1);  // the waiting copy is freed
  OnApp([] { BTA_RtSetAudioRoute(1, 4, 0, 0, 0, 0, 0); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"open 3"}));
}

// In the lite stack, requests go out without opening the path.
TEST_F(RtTest, InTheLiteStackRequestsGoOutAtOnce) {
  Enable();
  Register(NewFormat(1));
  Take();
  InBtu([] { bta_sys_lite_mode_hook_register([] { return BTA_SYS_LITE_MODE_BTC; }); });
  OnApp([] { BTA_RtSetAudioRoute(1, 4, 0, 0, 0, 0, 0); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 17 04 00 00 00 00 00"}));
}

// With pool 3 running low the burst waits for a 10 ms timer on the 50 ms list and tries again.
TEST_F(RtTest, BurstDataWaitsWhilePoolThreeRunsLow) {
  Enable();
  Register(NewFormat(1));
  BurstRoute();
  std::vector<void*> held;
  OnApp([&] {
    while (GKI_poolfreecount(3) >= 409) held.push_back(GKI_getpoolbuf(3));
    BTA_RtSendBurstData(2);
  });
  Settle();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(TraceRecorder::Count("start burst_timer:timeout=10", BTA_TRACE_TYPE_WARNING), 1);
  OnApp([&] {
    GKI_freebuf(held.back());
    held.pop_back();
  });
  AdvanceMs(60);
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipcbuf 900a ls=0 bb 0b 00 00"}));  // the call-out gave nothing
  OnApp([&] {
    for (void* p : held) GKI_freebuf(p);
  });
  // A length a pool-3 buffer cannot hold is refused.
  OnApp([] { BTA_RtSendBurstData(2200); });
  Settle();
  EXPECT_TRUE(Take().empty());
}

// Frames indications carry the flush flag from version 2 on: after a flush only a flagged one counts.
TEST_F(RtTest, FlushWaitsForAFlaggedFramesIndication) {
  Enable();
  Register(NewFormat(2));
  BurstRoute();
  OnApp([] { BTA_RtFlushBurstBuffer(); });
  Settle();
  Light({0x1B, 0x05, 0x00, 0x00, 0x00});
  Light({0x1B, 0x06, 0x00, 0x00, 0x80});
  Light({0x1B, 0x07, 0x00});  // too short
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 16", "evt 4 st=0 h=1 v=0x00000006"}));
  EXPECT_EQ(TraceRecorder::Count("Ignore AUDIO_BURST_FRAMES_IND, flush_mask is OFF", BTA_TRACE_TYPE_ERROR), 1);
}

// The reservation may have to wait for buffers in flight, or fail.
TEST_F(RtTest, ReservationWaitsOrFails) {
  Enable();
  Register(NewFormat(1));
  Take();
  InBtu([] { bta_rt_cb.ipc_state = BTA_RT_IPC_OPEN; });
  g_reserve_answer = L2CAP_RESERVE_PENDING;
  OnApp([] { BTA_RtSetAudioRoute(1, 3, 0, 1, 0, 0, 0); });
  Settle();
  Light({0x18, 0x00});
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 17 03 00 01 00 00 00", "reserve 1"}));
  InBtu([] { g_reserve_cb(1); });
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"evt 2 st=0 h=1 v=0x00030001"}));

  OnApp([] { BTA_RtSetAudioRoute(1, BTA_RT_ROUTE_OFF, 0, 0, 0, 0, 0); });
  Settle();
  Light({0x18, 0x00});
  Take();
  g_reserve_answer = L2CAP_RESERVE_FAILED;
  OnApp([] { BTA_RtSetAudioRoute(1, 3, 0, 1, 0, 0, 0); });
  Settle();
  Light({0x18, 0x00});
  EXPECT_EQ(Take(), (std::vector<std::string>{"ipc 17 03 00 01 00 00 00", "reserve 1", "evt 2 st=1 h=1 v=0x00030001"}));
  InBtu([] { EXPECT_EQ(bta_rt_cb.acl_reserved, 0); });
}

// Module 6 going off leaves nothing behind: the timer stopped, queued requests freed, buffers given back.
TEST_F(RtTest, ModuleOffLeavesNothingBehind) {
  Enable();
  const int before = BuffersInUse();
  Register(NewFormat(1));
  BurstRoute();
  std::vector<void*> held;
  OnApp([&] {
    while (GKI_poolfreecount(3) >= 409) held.push_back(GKI_getpoolbuf(3));
    BTA_RtSendBurstData(2);
  });
  Settle();
  OnApp([&] {
    for (void* p : held) GKI_freebuf(p);
    BTA_RtDeregister(1);
  });
  AdvanceMs(100);
  EXPECT_EQ(Take(), (std::vector<std::string>{"unreserve 1"}));
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(RtTest, GpsStubSwitchesModuleThree) {
  Enable();
  static auto gps = [](UINT8 event, void* p_data) {
    EventLog::Add("gps " + std::to_string(event) + (p_data ? " " + std::to_string(*static_cast<UINT8*>(p_data)) : ""));
  };
  // No buffer for the request: TRUE, the failure answer, and nothing switched or called back.
  const int before = BuffersInUse();
  BOOLEAN rc = FALSE;
  OnApp([&] {
    std::vector<void*> held;
    while (void* p = GKI_getbuf(1)) held.push_back(p);  // every public pool emptied
    rc = BTA_GpsEnable(+gps);
    for (void* p : held) GKI_freebuf(p);
  });
  EXPECT_TRUE(rc);
  AdvanceMs(10);
  EXPECT_TRUE(Take().empty());
  InBtu([] { EXPECT_EQ(bta_sys_hw_active_modules() & (1u << BTA_SYS_HW_GPS), 0u); });
  EXPECT_EQ(BuffersInUse(), before);

  OnApp([&] { rc = BTA_GpsEnable(+gps); });
  EXPECT_FALSE(rc);
  AdvanceMs(10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"gps 0 0"}));
  InBtu([] { EXPECT_NE(bta_sys_hw_active_modules() & (1u << BTA_SYS_HW_GPS), 0u); });
  OnApp([] { BTA_GpsDisable(); });
  AdvanceMs(10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"gps 1"}));
  InBtu([] { EXPECT_EQ(bta_sys_hw_active_modules() & (1u << BTA_SYS_HW_GPS), 0u); });
}

}  // namespace
}  // namespace btatest
