// The data gateway against scripted RFCOMM and SDP (dg_fixture.h): records, channels, EIR and
// security shared between servers and given back by the last; discovery by the peer's names; the
// data and control paths; disable, a second enable and the failures.
#include <gtest/gtest.h>

#include "tests/bta/dg/dg_fixture.h"

namespace dgtest {
namespace {

using Lines = std::vector<std::string>;

// The tests step the gateway and compare whole lists from Take, so a missing, extra or misplaced
// call fails them. The helpers here end with Take, which leaves a test just the lines of its own
// steps.
class DgTest : public DgFixture {
 protected:
  // A server on service 1 "COM1" listening on port 1, connected.
  void OpenServer() {
    // Port 1 assumes that nothing was listened or connected on before in this test.
    Listen(BTA_DG_SPP_SERVICE_ID, "COM1");
    Mgmt(1, PORT_SUCCESS);
    Take();
  }
  // A client of service 1 connected on the peer's channel 5 (its port: the next one).
  UINT16 OpenClientPort() {
    fake().records = {{5, "COM1", 4}};
    OpenClient("COM1");
    SdpDone(SDP_SUCCESS);
    // SdpDone is what makes the gateway connect, so the port number exists from here: FakeConnect
    // has handed out next_port and moved it on.
    const UINT16 port = static_cast<UINT16>(fake().next_port - 1);
    Mgmt(port, PORT_SUCCESS);
    Take();
    return port;
  }
};

const Lines kArm1 = {"co_init 1", "PORT_SetEventMask 1 30d1d"};

TEST_F(DgTest, ServersShareRecordsChannelsEirAndSecurityUntilTheLastGoes) {
  struct Step {
    const char* what;
    std::function<void()> act;
    Lines expected;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  auto listen = [this](UINT8 service, const char* name) { return [=, this] { Listen(service, name); }; };
  auto shutdown = [this](UINT16 handle) { return [=, this] { App([=] { BTA_DgShutdown(handle); }); }; };
  // A server with a name already in use gets a port of its own but shares channel 1 and record
  // 10001, which go with the last user. Another name gets its own channel and record, and both log
  // EIR +1101, while EIR -1101 comes once, when no server of that UUID is left. A security id is
  // cleared last, when no server using it remains.
  const Row rows[] = {
      {"the same name",
       {{"first", listen(1, "COM1"),
         {"BTM_AllocateSCN 1", "DUN_AddRecord 1101 COM1 1 0 10001", "EIR +1101", "DUN_Listen 1101 COM1 1 330 0",
          "co_init 1", "PORT_SetEventMask 1 30d1d", "LISTEN_EVT 1 7"}},
        {"second lends", listen(1, "COM1"),
         {"DUN_Listen 1101 COM1 1 330 0", "co_init 2", "PORT_SetEventMask 2 30d1d", "LISTEN_EVT 2 7"}},
        {"one goes", shutdown(1), {"DUN_Shutdown 1"}},
        {"the last goes", shutdown(2),
         {"DUN_Shutdown 2", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101", "BTM_SecClrService 1"}}}},
      {"two names",
       {{"first", listen(1, "COM1"),
         {"BTM_AllocateSCN 1", "DUN_AddRecord 1101 COM1 1 0 10001", "EIR +1101", "DUN_Listen 1101 COM1 1 330 0",
          "co_init 1", "PORT_SetEventMask 1 30d1d", "LISTEN_EVT 1 7"}},
        {"second", listen(1, "COM2"),
         {"BTM_AllocateSCN 2", "DUN_AddRecord 1101 COM2 2 0 10002", "EIR +1101", "DUN_Listen 1101 COM2 2 330 0",
          "co_init 2", "PORT_SetEventMask 2 30d1d", "LISTEN_EVT 2 7"}},
        {"one goes", shutdown(1), {"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1"}},
        {"the last goes", shutdown(2),
         {"DUN_Shutdown 2", "SDP_DeleteRecord 10002", "BTM_FreeSCN 2", "EIR -1101", "BTM_SecClrService 1"}}}},
      // LAN access shares the serial port's security id: it keeps it registered.
      {"serial port and LAN access",
       {{"serial port", listen(1, "COM1"),
         {"BTM_AllocateSCN 1", "DUN_AddRecord 1101 COM1 1 0 10001", "EIR +1101", "DUN_Listen 1101 COM1 1 330 0",
          "co_init 1", "PORT_SetEventMask 1 30d1d", "LISTEN_EVT 1 7"}},
        {"LAN access", listen(4, "LAN"),
         {"BTM_AllocateSCN 2", "DUN_AddRecord 1102 LAN 2 0 10002", "EIR +1102", "DUN_Listen 1102 LAN 2 330 0",
          "co_init 2", "PORT_SetEventMask 2 30d1d", "LISTEN_EVT 2 7"}},
        {"serial port goes", shutdown(1), {"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101"}},
        {"LAN goes", shutdown(2),
         {"DUN_Shutdown 2", "SDP_DeleteRecord 10002", "BTM_FreeSCN 2", "EIR -1102", "BTM_SecClrService 1"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows run on one fixture, and the expected lines name port 1, channel 1 and record 10001.
    // Without the reset the second row would begin at port 3.
    fake().next_port = 1;
    fake().next_scn = 1;
    fake().next_record = 0x10001;
    for (const Step& step : row.steps) {
      SCOPED_TRACE(step.what);
      step.act();
      EXPECT_EQ(Take(), step.expected);
    }
    for (int i = 1; i <= BTA_DG_NUM_SCB; ++i) EXPECT_FALSE(InUse(i));
  }
}

TEST_F(DgTest, ServiceTablesAndNamesCutTo35Characters) {
  struct Row {
    UINT8 service;
    const char* uuid;
    int mtu;
    int sec_id;
  };
  const Row rows[] = {{1, "1101", 330, 1}, {2, "1103", 330, 3}, {3, "1111", 112, 9}, {4, "1102", 330, 1}};
  const std::string long_name(50, 'x');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uuid);
    Listen(row.service, long_name.c_str());
    const Lines lines = Take();
    // The fourth line is DUN_Listen, after the channel, the record and EIR; with fewer lines the
    // index below would run past the end.
    ASSERT_GE(lines.size(), 4u);
    // The channel counter runs on from row to row, so the expected channel is read from the scb.
    // The 50-character name must arrive as 35.
    EXPECT_EQ(lines[3], Fmt("DUN_Listen %s %s %d %d %d", row.uuid, std::string(35, 'x').c_str(),
                            bta_dg_cb.scb[0].scn, row.mtu, 0));
    App([] { BTA_DgShutdown(1); });
    EXPECT_EQ(Take().back(), Fmt("BTM_SecClrService %d", row.sec_id));
  }
  // Outside the tables: refused, nothing allocated, no event.
  for (UINT8 service : {0, 5}) {
    Listen(service, "COM1");
    App([=] { BTA_DgOpen(kPeer, service, 0, "COM1", 3); });
  }
  EXPECT_EQ(Take(), Lines{});
  EXPECT_FALSE(InUse(1));
}

TEST_F(DgTest, ServerConnectsDisconnectsAndShutsDown) {
  OpenServer();
  // The peer goes: the port listens again under the same handle.
  Mgmt(1, PORT_CLOSED);
  // The server stays in place: no DUN_Listen and no second LISTEN_EVT, just the closing lines and
  // then the set-up of port 1 again.
  Lines expected = {"co_close 1 7", "CLOSE_EVT 1 7"};
  expected.insert(expected.end(), kArm1.begin(), kArm1.end());
  EXPECT_EQ(Take(), expected);
  Mgmt(1, PORT_SUCCESS);
  EXPECT_EQ(Take(), (Lines{"co_open 1 7 1 330", "OPEN_EVT 1 1 7"}));
  // Shut down while connected: the RFCOMM server goes without a callback, so the scb ends at once.
  App([] { BTA_DgShutdown(1); });
  EXPECT_EQ(Take(), (Lines{"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101",
                           "BTM_SecClrService 1", "co_close 1 7", "CLOSE_EVT 1 7"}));
  EXPECT_FALSE(InUse(1));
  EXPECT_EQ(bta_dg_cb.port_map[0], 0);
}

TEST_F(DgTest, ServerShutDownWhileClosingEndsAtOnce) {
  OpenServer();
  App([] { BTA_DgClose(1); });
  // Close alone reports nothing to the application yet; the test withholds PORT_CLOSED, so the
  // shutdown has to finish the scb without it.
  EXPECT_EQ(Take(), Lines{"DUN_Close 1"});
  App([] { BTA_DgShutdown(1); });
  EXPECT_EQ(Take(), (Lines{"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101",
                           "BTM_SecClrService 1", "co_close 1 7", "CLOSE_EVT 1 7"}));
  EXPECT_FALSE(InUse(1));
}

TEST_F(DgTest, DiscoveryMatchesThePeersNameOverItsOwnLength) {
  struct Row {
    const char* name;
    std::vector<PeerRecord> records;
    const char* requested;  // null: BTA_DgOpen without a name
    int scn;                // the channel connected, 0: none
  };
  // The comparison covers as many bytes as the record's name has. With length 4, COM12 agrees on
  // C, O, M, 1 and matches; COM has its NUL where the record has 1 and does not. With length 5 the
  // record's NUL meets the 2 of COM12 and fails. Length 0 compares nothing, so it matches. In the
  // row that starts with OTHER, the first record fails on the name and the second has no channel,
  // which leaves 7.
  const Row rows[] = {
      {"exact, without NUL", {{5, "COM1", 4}}, "COM1", 5},
      {"longer request matches a name without NUL", {{5, "COM1", 4}}, "COM12", 5},
      {"shorter request", {{5, "COM1", 4}}, "COM", 0},
      {"name with its NUL", {{5, "COM1", 5}}, "COM12", 0},
      {"empty name matches any request", {{6, "", 0}}, "COM1", 6},
      {"no name attribute", {{5, "COM1", -1}}, "COM1", 0},
      {"name not text", {{5, "COM1", 4, 1}}, "COM1", 0},
      {"first matching record", {{3, "OTHER", 5}, {0, "COM1", 4}, {7, "COM1", 4}}, "COM1", 7},
      {"no request: first with a channel", {{0, "A", 1}, {4, "B", 1}, {8, "C", 1}}, nullptr, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().records = row.records;
    OpenClient(row.requested);
    // The request is the same with or without a name, service name attribute 0100 included; the
    // choice is made on the answer. OPENING_EVT comes while the search is still pending.
    EXPECT_EQ(Take(), (Lines{"SDP_InitDiscoveryDb 464 1 1101 0001 0004 0009 0100",
                             "SDP_ServiceSearchAttributeRequest", "OPENING_EVT 1 3"}));
    // Taken before SdpDone, because the connect inside it uses up this number; rows without a
    // match leave it unchanged.
    const UINT16 port = fake().next_port;
    SdpDone(SDP_SUCCESS);
    if (row.scn != 0) {
      EXPECT_EQ(Take(), (Lines{Fmt("DUN_Connect 1101 %d 330 0", row.scn), Fmt("co_init %d", port),
                               Fmt("PORT_SetEventMask %d 30d1d", port)}));
      Mgmt(port, PORT_PEER_CONNECTION_FAILED);
      EXPECT_EQ(Take(), (Lines{Fmt("co_close %d 3", port), "CLOSE_EVT 1 3"}));
    } else {
      // No co_close here: co_init was not called, so the application has nothing to close.
      EXPECT_EQ(Take(), Lines{"CLOSE_EVT 1 3"});
    }
    EXPECT_FALSE(InUse(1));
  }
}

TEST_F(DgTest, ClientOpensAndClosesWithTheBuffersItTook) {
  const int before = BuffersInUse();
  const UINT16 port = OpenClientPort();
  EXPECT_TRUE(InUse(1));
  App([] { BTA_DgClose(1); });
  EXPECT_EQ(Take(), Lines{Fmt("DUN_Close %d", port)});
  Mgmt(port, PORT_CLOSED);
  EXPECT_EQ(Take(), (Lines{Fmt("co_close %d 3", port), "CLOSE_EVT 1 3"}));
  EXPECT_FALSE(InUse(1));
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(DgTest, ReceivePathTriggersPerState) {
  const UINT16 port = OpenClientPort();
  const std::string pull = Fmt("co_rx_path %d 330", port);
  App([=] { bta_dg_ci_rx_ready(port); });
  PortEvent(port, PORT_EV_TXEMPTY);
  EXPECT_EQ(Take(), (Lines{pull, pull}));
  // The peer stops us: no pull until it lets us go on.
  PortEvent(port, PORT_EV_FC);
  App([=] { bta_dg_ci_rx_ready(port); });
  EXPECT_EQ(Take(), Lines{});
  // PORT_EV_FC says the flow state changed and PORT_EV_FCS carries the new state, so FC alone
  // means stop and both together mean go. Going on pulls at once, without a new trigger from the
  // application.
  PortEvent(port, PORT_EV_FC | PORT_EV_FCS);
  EXPECT_EQ(Take(), Lines{pull});
  // Closing: the application's trigger does nothing, the port's still pull.
  App([] { BTA_DgClose(1); });
  Take();
  App([=] { bta_dg_ci_rx_ready(port); });
  EXPECT_EQ(Take(), Lines{});
  PortEvent(port, PORT_EV_TXEMPTY);
  PortEvent(port, PORT_EV_FC | PORT_EV_FCS);
  EXPECT_EQ(Take(), (Lines{pull, pull}));
}

TEST_F(DgTest, TransmitBufferPushFollowsTheApplicationsFlow) {
  // Set before the open, because co_init is asked while the port is being set up.
  fake().cfg = 0x11;
  const UINT16 port = OpenClientPort();
  // The lengths count 1, 2 and so on, so that the lines show the order; n may be 10 at most, the
  // room in a buffer.
  auto queue = [](int n) {
    for (int i = 0; i < n; ++i) {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 10));
      p->offset = 0;
      p->len = static_cast<UINT16>(i + 1);
      fake().rx.push_back(p);
    }
  };
  const std::string read = Fmt("PORT_Read %d", port);
  queue(2);
  PortEvent(port, PORT_EV_RXCHAR);
  // Two buffers take three reads: the last one finds the queue empty and ends the loop.
  EXPECT_EQ(Take(), (Lines{read, Fmt("co_tx_writebuf %d 1", port), read, Fmt("co_tx_writebuf %d 2", port), read}));
  App([=] { bta_dg_ci_tx_flow(port, FALSE); });
  queue(1);
  PortEvent(port, PORT_EV_RXCHAR);
  // No PORT_Read while the application's flow is off: the buffer waits in the port's queue, and
  // turning the flow on reads it without another RXCHAR.
  EXPECT_EQ(Take(), Lines{Fmt("PORT_FlowControl %d 0", port)});
  App([=] { bta_dg_ci_tx_flow(port, TRUE); });
  EXPECT_EQ(Take(), (Lines{Fmt("PORT_FlowControl %d 1", port), read, Fmt("co_tx_writebuf %d 1", port), read}));
  // A line error is cleared and ends this round.
  fake().read_result = PORT_LINE_ERR;
  App([=] { bta_dg_ci_tx_ready(port); });
  EXPECT_EQ(Take(), (Lines{read, Fmt("PORT_ClearError %d", port)}));
  // Receive push: buffers go to the port, the port's flow to the application.
  const int before = BuffersInUse();
  App([=] {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 40));
    p->offset = 18;
    p->len = 20;
    bta_dg_ci_rx_writebuf(port, p);
  });
  PortEvent(port, PORT_EV_FC);
  EXPECT_EQ(Take(), (Lines{Fmt("PORT_Write %d 20", port), Fmt("co_rx_flow %d 0", port)}));
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(DgTest, UnwrittenBuffersAreFreed) {
  const UINT16 port = OpenClientPort();  // receive side pulls: a pushed buffer has nowhere to go
  const int before = BuffersInUse();
  // The first target has an scb that pulls, the second has no scb at all. In both cases the
  // gateway must free the buffer, as the caller has given it away.
  for (UINT16 target : {port, static_cast<UINT16>(20)}) {
    App([=] {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + 40));
      p->offset = 18;
      p->len = 20;
      bta_dg_ci_rx_writebuf(target, p);
    });
  }
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(BuffersInUse(), before);
}

TEST_F(DgTest, ControlSignalsBothWays) {
  const UINT16 port = OpenClientPort();
  // 0x0F selects four signals and 0x05 gives their values, worked from the low bit up: 1 on sends
  // 1, 2 off sends 4, 4 on sends 5, 8 off sends 8.
  App([=] { bta_dg_ci_control(port, 0x0F, 0x05); });
  EXPECT_EQ(Take(), (Lines{Fmt("PORT_Control %d 1", port), Fmt("PORT_Control %d 4", port),
                           Fmt("PORT_Control %d 5", port), Fmt("PORT_Control %d 8", port)}));
  struct Row {
    UINT32 code;
    UINT8 modem;
    const char* expected;  // signals values
  };
  // CTS and DSR have a change bit and a state bit in the same code; RING takes its value from the
  // port's modem status. In the last row RING and DSR changed, 4 + 1 = 5, neither is set, and CTSS
  // without CTS adds nothing.
  const Row rows[] = {
      {PORT_EV_CTS, 0, "2 0"},
      {PORT_EV_CTS | PORT_EV_CTSS, 0, "2 2"},
      {PORT_EV_DSR | PORT_EV_DSRS, 0, "1 1"},
      {PORT_EV_RING, 0x04, "4 4"},
      {PORT_EV_RING | PORT_EV_DSR | PORT_EV_CTSS, 0, "5 0"},  // a state bit alone changes nothing
  };
  for (const Row& row : rows) {
    fake().modem = row.modem;
    PortEvent(port, row.code);
    EXPECT_EQ(Take(), Lines{Fmt("co_control %d %s", port, row.expected)}) << row.code;
  }
}

TEST_F(DgTest, DisableClosesEachKindOfScb) {
  Listen(1, "IDLE");  // handle 1, port 1
  Listen(2, "DUN");   // handle 2, port 2, connected below
  Mgmt(2, PORT_SUCCESS);
  fake().records = {{5, "COM1", 4}};
  OpenClient("COM1");  // handle 3
  SdpDone(SDP_SUCCESS);
  Mgmt(3, PORT_SUCCESS);
  Take();
  App([] { BTA_DgDisable(); });
  // The idle server goes silently, the connected one at once, the client asks RFCOMM to close.
  EXPECT_EQ(Take(), (Lines{"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101", "DUN_Shutdown 2",
                           "SDP_DeleteRecord 10002", "BTM_FreeSCN 2", "EIR -1103", "BTM_SecClrService 3",
                           "co_close 2 7", "CLOSE_EVT 2 7", "DUN_Close 3"}));
  // Id 1 is not cleared when the idle server goes, while the client of the same service is still
  // there; the client's own end clears nothing either.
  EXPECT_FALSE(InUse(1));
  EXPECT_FALSE(InUse(2));
  Mgmt(3, PORT_CLOSED);
  EXPECT_EQ(Take(), (Lines{"co_close 3 3", "CLOSE_EVT 3 3"}));
  EXPECT_FALSE(InUse(3));
}

TEST_F(DgTest, SecondEnableEndsWhatTheFirstLeftRunning) {
  OpenServer();        // handle 1, port 1
  Listen(3, "FAX");    // handle 2, port 2
  // This record matches the request, yet the completed search below leads to CLOSE_EVT and no
  // DUN_Connect, because the second enable has already doomed the client.
  fake().records = {{5, "COM1", 4}};
  OpenClient("COM1");  // handle 3, still discovering
  Take();
  App([] { BTA_DgEnable(OnDg); });
  EXPECT_EQ(Take(), (Lines{"DUN_Shutdown 1", "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101", "co_close 1 7",
                           "CLOSE_EVT 1 7", "DUN_Shutdown 2", "SDP_DeleteRecord 10002", "BTM_FreeSCN 2", "EIR -1111",
                           "BTM_SecClrService 9", "ENABLE_EVT"}));
  // SDP still writes into the client's buffer: the client ends with its search.
  EXPECT_TRUE(InUse(3));
  SdpDone(SDP_SUCCESS);
  EXPECT_EQ(Take(), Lines{"CLOSE_EVT 3 3"});
  for (int i = 1; i <= BTA_DG_NUM_SCB; ++i) EXPECT_FALSE(InUse(i));
}

TEST_F(DgTest, Failures) {
  struct Row {
    const char* name;
    std::function<void()> act;
    Lines expected;
  };
  const Row rows[] = {
      {"SDP not started: closed without opening",
       [this] {
         fake().sdp_starts = FALSE;
         OpenClient("COM1");
       },
       {"SDP_InitDiscoveryDb 464 1 1101 0001 0004 0009 0100", "SDP_ServiceSearchAttributeRequest", "CLOSE_EVT 1 3"}},
      {"SDP failed",
       [this] {
         OpenClient("COM1");
         Take();
         SdpDone(SDP_NO_RESOURCES);
       },
       {"CLOSE_EVT 1 3"}},
      {"a full database is read",
       [this] {
         fake().records = {{5, "COM1", 4}};
         OpenClient("COM1");
         Take();
         SdpDone(SDP_DB_FULL);
         Mgmt(1, PORT_CLOSED);
       },
       {"DUN_Connect 1101 5 330 0", "co_init 1", "PORT_SetEventMask 1 30d1d", "co_close 1 3", "CLOSE_EVT 1 3"}},
      {"DUN_Connect fails",
       [this] {
         fake().records = {{5, "COM1", 4}};
         fake().connect_fails = TRUE;
         OpenClient("COM1");
         Take();
         SdpDone(SDP_SUCCESS);
       },
       {"DUN_Connect 1101 5 330 0", "CLOSE_EVT 1 3"}},
      {"DUN_Listen fails: closed instead of listening, record and channel given back",
       [this] {
         // The resources are taken before DUN_Listen is tried, so its failure has to give back
         // each of them. CLOSE_EVT takes the place of LISTEN_EVT.
         fake().listen_fails = TRUE;
         Listen(1, "COM1");
       },
       {"BTM_AllocateSCN 1", "DUN_AddRecord 1101 COM1 1 0 10001", "EIR +1101", "DUN_Listen 1101 COM1 1 330 0",
        "SDP_DeleteRecord 10001", "BTM_FreeSCN 1", "EIR -1101", "BTM_SecClrService 1", "CLOSE_EVT 1 7"}},
      {"the port's close for a port no scb owns",
       [this] {
         Listen(1, "COM1");
         Take();
         // Called directly, since Mgmt passes on the same port it looks up: here the callback of
         // port 1 is told about port 9.
         InBtu([] { fake().mgmt.at(1)(PORT_CLOSED, 9); });
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = BuffersInUse();
    btatest::TraceRecorder::Clear();
    row.act();
    EXPECT_EQ(Take(), row.expected);
    if (row.expected.empty()) {
      EXPECT_EQ(btatest::TraceRecorder::Count("DG received RFC Close for unknown handle (9)", BTA_TRACE_TYPE_WARNING), 1);
    }
    // Ends what the row left behind, such as the server of the last row, and leaves an enabled
    // gateway for the next.
    App([] { BTA_DgDisable(); });
    App([] { BTA_DgEnable(OnDg); });
    Take();
    for (int i = 1; i <= BTA_DG_NUM_SCB; ++i) EXPECT_FALSE(InUse(i));
    EXPECT_EQ(BuffersInUse(), before);
    // Brings the numbering back to 1 and switches the scripted failures off for the next row.
    fake() = Fake{};
  }
}

TEST_F(DgTest, OutOfScbsAndEventsWithoutScb) {
  for (int i = 0; i < BTA_DG_NUM_SCB; ++i) Listen(1, "COM1");
  Take();
  Listen(1, "COM1");
  OpenClient("COM1");
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(btatest::TraceRecorder::Count("Out of scbs", BTA_TRACE_TYPE_WARNING), 2);
  PortEvent(1, PORT_EV_RXCHAR);
  App([] { bta_dg_ci_tx_ready(26); });
  App([] { bta_dg_ci_rx_ready(0); });
  EXPECT_EQ(Take(), Lines{});
  EXPECT_EQ(btatest::TraceRecorder::Count("No scb for port handle 26", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(btatest::TraceRecorder::Count("No scb for port handle 0", BTA_TRACE_TYPE_WARNING), 1);
  // After a shutdown the port's events find nobody.
  App([] { BTA_DgShutdown(1); });
  // FakeShutdown keeps the event callback, so this event still reaches the gateway and is turned
  // away for want of an scb.
  PortEvent(1, PORT_EV_RXCHAR);
  EXPECT_EQ(btatest::TraceRecorder::Count("No scb for port handle 1", BTA_TRACE_TYPE_WARNING), 1);
  App([] { BTA_DgClose(1); });
  App([] { BTA_DgClose(6); });
  // Handle 1 is a valid index whose scb was freed; 6 lies past the last one.
  EXPECT_EQ(btatest::TraceRecorder::Count("scb idx 1 not allocated", BTA_TRACE_TYPE_WARNING), 1);
  EXPECT_EQ(btatest::TraceRecorder::Count("scb idx 6 out of range", BTA_TRACE_TYPE_WARNING), 1);
}

}  // namespace
}  // namespace dgtest
