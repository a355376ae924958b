// The server engine over a fake transport: the exact responses the API and the layer send, what the
// profile hears for each request, the Target and Connection Id checks, collected non-final Gets,
// single response mode streams, Abort, a partly sent response and the start parameters.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stack/obex/obx_int.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

// One callback as the profile saw it. The bytes are a copy, since the packet buffer is freed
// before the callback returns.
struct Heard {
  tOBX_EVENT event;
  Bytes pkt;  // empty when no packet came
  tOBX_EVT_PARAM param;
};

// The fakes are plain functions and cannot carry state, so what they record and how they behave
// lives in these globals, which SetUp resets before each test.
std::vector<Bytes> g_sent;
std::vector<Heard> g_heard;
int g_closes = 0;
bool g_accept = true;
std::function<void(tOBX_HANDLE, tOBX_EVENT)> g_on_heard;

// Stands in for the transport's send function. TRUE means nothing is left to send. With g_accept
// off, a pending message stays in p_txmsg and FALSE is returned, as on a congested channel; an
// accepted one is recorded, freed and its pointer cleared.
BOOLEAN FakeSend(tOBX_COMM_CB* p_pcb) {
  if (!g_accept || p_pcb->p_txmsg == nullptr) return p_pcb->p_txmsg == nullptr;
  g_sent.push_back(PktBytes(p_pcb->p_txmsg));
  GKI_freebuf(p_pcb->p_txmsg);
  p_pcb->p_txmsg = nullptr;
  return TRUE;
}
void FakeClose(UINT16) { ++g_closes; }

// The callback owns the packet it is given, so it copies and frees it. The hook runs last because
// it may answer at once, and that answer can bring the next callback before this one returns.
void Callback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  g_heard.push_back({event, p_pkt ? PktBytes(p_pkt) : Bytes{}, param});
  if (p_pkt) GKI_freebuf(p_pkt);
  if (g_on_heard) g_on_heard(handle, event);
}

const Bytes kTarget = FromHex("F9EC7BC4953C11D2984E525400DC9E09");

std::string Hex(const Bytes& b) {
  std::string s;
  // Two digits and the terminator.
  char buf[3];
  for (UINT8 c : b) {
    snprintf(buf, sizeof(buf), "%02X", c);
    s += buf;
  }
  return s;
}
// Spells a Connection Id header, CB and four bytes, big end first: id 2 becomes CB00000002, five
// bytes in a packet.
std::string Id(UINT32 id) {
  char buf[11];
  snprintf(buf, sizeof(buf), "CB%08X", id);
  return buf;
}

// Drives one server session without a real lower layer. Start builds the server and plugs in the
// fakes, Connect brings the session up, Request feeds in a packet, and the results are read from
// g_sent, g_heard and the session's state.
class ObxServerTest : public ObexGkiTest {
 protected:
  void SetUp() override {
    ObexGkiTest::SetUp();
    g_sent.clear();
    g_heard.clear();
    g_closes = 0;
    g_accept = true;
    g_on_heard = nullptr;
  }
  void TearDown() override {
    // Several tests free their server themselves, so it is looked up first to avoid freeing it
    // twice.
    if (obx_sr_get_cb(server_) != nullptr) obx_sr_free_cb(server_);
    g_on_heard = nullptr;
    ObexGkiTest::TearDown();
  }
  // A server whose first session has a transport up (fake) and waits for a Connect.
  void Start(int target_len, bool get_nonf = false, UINT8 srm = 0) {
    // Allocates the server block directly instead of going through OBX_StartServer, so no PSM or
    // channel has to be registered.
    tOBX_SR_ALLOC a = {};
    a.mtu = OBX_MAX_MTU;
    a.max_sessions = 1;
    a.srm = srm;
    a.get_nonf = get_nonf;
    a.p_cback = Callback;
    server_ = obx_sr_alloc_cb(&a);
    ASSERT_NE(server_, 0);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(server_);
    p_cb->target_len = static_cast<UINT16>(target_len);
    // Lengths above 16, such as 255 for any Target, carry no bytes to compare; the bound also
    // keeps the copy within kTarget.
    if (target_len > 0 && target_len <= 16) std::memcpy(p_cb->target, kTarget.data(), target_len);
    scb_ = obx_sr_get_scb(server_);
    scb_->state = OBX_SS_NOT_CONNECTED;
    scb_->ll_cb.id = 1;
    scb_->ll_cb.tx_mtu = OBX_MIN_MTU;
    scb_->ll_cb.p_send_fn = FakeSend;
    scb_->ll_cb.p_close_fn = FakeClose;
    handle_ = scb_->ll_cb.handle;
  }
  // Does the receive path's part by hand: the opcode gives the event and packet kind, and both
  // opcode and event are stamped into the packet's header before the session sees it. A bad opcode
  // ends the helper before a packet is built.
  void Request(const std::string& hex) {
    const Bytes b = FromHex(hex);
    UINT16 kind = 0;
    const UINT8 evt = obx_verify_request(b[0], &kind);
    ASSERT_NE(evt, OBX_BAD_SM_EVT) << hex;
    BT_HDR* p = RxPacket(kind, b);
    obx_rx_hdr(p)->code = b[0];
    obx_rx_hdr(p)->sm_evt = evt;
    // A packet must not overtake ones already queued, and with OBX_SRM_NO_RESP set it goes through
    // the queue as well. Otherwise it is processed directly.
    if (!GKI_queue_is_empty(&scb_->ll_cb.rx_q) || (scb_->srm & OBX_SRM_NO_RESP)) obx_queue_rx(&scb_->ll_cb, p);
    else obx_sr_proc_pkt(scb_, p);
  }
  BT_HDR* Headers(const Bytes& hdrs) {
    BT_HDR* p = OBX_HdrInit(handle_, 2000);
    std::memcpy(obx_pkt_data(p), hdrs.data(), hdrs.size());
    p->len = static_cast<UINT16>(hdrs.size());
    return p;
  }
  // Connected with the 16-byte Target; returns the connection id.
  UINT32 Connect() {
    // The answer is given from inside the callback, so the session is already connected when
    // Request returns.
    g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
      if (e == OBX_CONNECT_REQ_EVT) OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
    };
    // Length 0x001A is 26: seven fixed Connect bytes and a 19-byte Target header, three of header
    // and sixteen of value.
    Request("80001A10001FD9460013" + Hex(kTarget));
    // Drops the hook and the records of the handshake, so a test's counts start with its own
    // requests.
    g_on_heard = nullptr;
    g_sent.clear();
    g_heard.clear();
    EXPECT_EQ(scb_->state, OBX_SS_CONNECTED);
    return scb_->conn_id;
  }

  tOBX_HANDLE server_ = 0;
  tOBX_SR_SESS_CB* scb_ = nullptr;
  tOBX_HANDLE handle_ = 0;
};

TEST_F(ObxServerTest, ConnectOperationsAndDisconnectAnswerWithExactBytes) {
  Start(16);
  g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
    if (e == OBX_CONNECT_REQ_EVT) OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
  };
  Request("8000" "1A" "10001FD9460013" + Hex(kTarget));
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CONNECT_REQ_EVT);
  // The profile is told the MTU the client put in its Connect, bytes 1FD9.
  EXPECT_EQ(g_heard[0].param.conn.mtu, 0x1FD9);
  const UINT32 id = scb_->conn_id;
  ASSERT_NE(id, 0u);
  ASSERT_EQ(g_sent.size(), 1u);
  // The Connection Id, then the Who header the layer appends.
  EXPECT_EQ(Hex(g_sent[0]), "A0001F10001FD9" + Id(id) + "4A0013" + Hex(kTarget));
  EXPECT_EQ(scb_->state, OBX_SS_CONNECTED);

  struct Step {
    const char* what;
    std::string request;
    tOBX_EVENT heard;
    UINT8 answer;  // response code the profile gives
    std::string sent;
    UINT8 state;
  };
  // The steps share one session and each starts in the state the one before left. The first packet
  // of an operation carries the Connection Id; the packets that continue a Put or Get may leave it
  // out.
  const Step steps[] = {
      {"first Put", "020010" + Id(id) + "4800086162636465", OBX_PUT_REQ_EVT, OBX_RSP_CONTINUE, "900003",
       OBX_SS_PUT_TRANSACTION},
      {"last Put, no id needed", "820009490006686578", OBX_PUT_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_CONNECTED},
      {"Get", "830008" + Id(id), OBX_GET_REQ_EVT, OBX_RSP_CONTINUE, "900003", OBX_SS_GET_TRANSACTION},
      {"next Get, no id needed", "830003", OBX_GET_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_CONNECTED},
      {"SetPath back up", "85000A0300" + Id(id), OBX_SETPATH_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_CONNECTED},
      {"Action copy", "86000A" + Id(id) + "9400", OBX_ACTION_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_CONNECTED},
      {"delete", "820008" + Id(id), OBX_PUT_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_CONNECTED},
      {"Disconnect", "810008" + Id(id), OBX_DISCONNECT_REQ_EVT, OBX_RSP_OK, "A00003", OBX_SS_WAIT_CLOSE},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g_sent.clear();
    g_heard.clear();
    const UINT8 answer = s.answer;
    // Each event has to be answered with its own response call, so the hook picks the call by
    // event and takes only the code from the step.
    g_on_heard = [answer](tOBX_HANDLE h, tOBX_EVENT e) {
      switch (e) {
        case OBX_PUT_REQ_EVT: OBX_PutRsp(h, answer, nullptr); break;
        case OBX_GET_REQ_EVT: OBX_GetRsp(h, answer, nullptr); break;
        case OBX_SETPATH_REQ_EVT: OBX_SetPathRsp(h, answer, nullptr); break;
        case OBX_ACTION_REQ_EVT: OBX_ActionRsp(h, answer, nullptr); break;
        case OBX_DISCONNECT_REQ_EVT: OBX_DisconnectRsp(h, answer, nullptr); break;
        default: break;
      }
    };
    Request(s.request);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].event, s.heard);
    // The profile receives the request whole, opcode, length and Connection Id included.
    EXPECT_EQ(Hex(g_heard[0].pkt), s.request);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(Hex(g_sent[0]), s.sent);
    EXPECT_EQ(scb_->state, s.state);
    // The SetPath flags byte, 03 in the request, is delivered through this field.
    if (std::string(s.what) == "SetPath back up") EXPECT_EQ(g_heard[0].param.put.final, 3);
    // A final Put without a body header means delete, which the profile sees as type 1.
    if (std::string(s.what) == "delete") EXPECT_EQ(g_heard[0].param.put.type, 1);
  }
  // The client closes: the profile hears of it and the session waits for the next one.
  g_heard.clear();
  obx_ssm_event(scb_, OBX_PORT_CLOSE_SEVT, nullptr);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(scb_->state, OBX_SS_NOT_CONNECTED);
  // A zero id marks the session as having no transport, so a new connection can use it.
  EXPECT_EQ(scb_->ll_cb.id, 0);
}

// Requests the layer answers itself, without the profile.
TEST_F(ObxServerTest, RefusedRequestsAreAnsweredByTheLayer) {
  struct Case {
    const char* what;
    bool connect_first;
    std::string request;  // "$" stands for the session's Connection Id header
    std::string sent;
    UINT8 state;
  };
  // A refusal on a connected session carries its Connection Id, hence length 8. A Connect refused
  // for its headers comes back with the same length and headers and only the first byte changed,
  // 80 to C0 or D3. One shorter than the seven fixed bytes gets a bare C00003.
  const Case cases[] = {
      {"Get without id in CONN", true, "830003", "D30008$", OBX_SS_CONNECTED},
      {"Get with another id", true, "830008CB12345678", "D30008$", OBX_SS_CONNECTED},
      {"Abort with nothing running", true, "FF0008$", "D30008$", OBX_SS_CONNECTED},
      {"Connect while connected", true, "80000710001FD9", "D30008$", OBX_SS_CONNECTED},
      {"Put with a challenge", true, "82000B$4D0003", "C00008$", OBX_SS_CONNECTED},
      {"Put before Connect", false, "820003", "D30003", OBX_SS_NOT_CONNECTED},
      {"Disconnect before Connect", false, "810003", "A00003", OBX_SS_DISCNT_IND},
      {"Connect of 5 bytes", false, "8000051000", "C00003", OBX_SS_NOT_CONNECTED},
      {"Connect of 6 bytes", false, "800006100000", "C00003", OBX_SS_NOT_CONNECTED},
      {"Connect with Target and id", false, "80000F10001FD9CB00000001460003",
       "C0000F10001FD9CB00000001460003", OBX_SS_NOT_CONNECTED},
      {"Connect with another Target", false, "80000C10001FD9460005AABB", "D3000C10001FD9460005AABB",
       OBX_SS_NOT_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(16);
    // Connect also clears the records. Cases that start unconnected have no "$" to replace.
    const std::string id = c.connect_first ? Id(Connect()) : "";
    // Replaces the first "$" only, which is enough because no string holds two.
    auto expand = [&id](std::string s) {
      const size_t at = s.find('$');
      if (at != std::string::npos) s.replace(at, 1, id);
      return s;
    };
    g_sent.clear();
    g_heard.clear();
    Request(expand(c.request));
    EXPECT_TRUE(g_heard.empty());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(Hex(g_sent[0]), expand(c.sent));
    EXPECT_EQ(scb_->state, c.state);
    // Every case starts its own server, so this one is released before the next Start overwrites
    // server_.
    obx_sr_free_cb(server_);
  }
}

TEST_F(ObxServerTest, TargetCheckFollowsTheServersTarget) {
  struct Case {
    int server_len;  // 0 none, 255 any, 16 the Target
    const char* hdrs;
    UINT16 peer_mtu;
    UINT8 code;
  };
  const std::string t = "460013" + Hex(kTarget);
  // A Connection Id next to a Target is a bad request whatever the server's Target is. Without a
  // Target of its own the server refuses a Connect that names one or that carries a Connection Id,
  // while a server with length 255 takes any Target.
  const Case cases[] = {
      {16, "", 255, OBX_RSP_SERVICE_UNAVL},         {16, "TARGET", 255, OBX_RSP_OK},
      {16, "460005AABB", 255, OBX_RSP_SERVICE_UNAVL}, {16, "CB00000001TARGET", 255, OBX_RSP_BAD_REQUEST},
      {255, "460005AABB", 255, OBX_RSP_OK},        {0, "", 255, OBX_RSP_OK},
      {0, "", 254, OBX_RSP_FORBIDDEN},              {0, "TARGET", 255, OBX_RSP_SERVICE_UNAVL},
      {0, "CB00000001", 255, OBX_RSP_SERVICE_UNAVL}, {0, "CB00000001TARGET", 255, OBX_RSP_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    std::string hdrs = c.hdrs;
    const size_t at = hdrs.find("TARGET");
    if (at != std::string::npos) hdrs.replace(at, 6, t);
    SCOPED_TRACE(std::to_string(c.server_len) + " " + hdrs);
    Start(c.server_len);
    // The peer's MTU is read from the session and not from the packet, whose field stays 1FD9. 254
    // is one below the smallest accepted value.
    scb_->ll_cb.tx_mtu = c.peer_mtu;
    const Bytes b = FromHex("80" + std::string("0000") + "10001FD9" + hdrs);
    Bytes pkt = b;
    // The length was left zero and is filled in big end first, since it depends on the headers: 7
    // without any, 26 with the Target alone.
    pkt[1] = static_cast<UINT8>(b.size() >> 8);
    pkt[2] = static_cast<UINT8>(b.size());
    BT_HDR* p = RxPacket(OBX_KIND_CONNECT_REQ, pkt);
    EXPECT_EQ(obx_verify_target(obx_sr_get_cb(server_), scb_, p), c.code);
    GKI_freebuf(p);
    obx_sr_free_cb(server_);
  }
}

TEST_F(ObxServerTest, NonFinalGetsAreCollectedOrReportedEach) {
  for (bool report_each : {false, true}) {
    SCOPED_TRACE(report_each ? "reported each" : "collected");
    Start(16, report_each);
    const UINT32 id = Connect();
    g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
      if (e == OBX_GET_REQ_EVT) OBX_GetRsp(h, OBX_RSP_CONTINUE, nullptr);
    };
    // The name header is 11 bytes and the type header 7, which gives the request lengths below: 3
    // + 5 + 11 + 7 is 0x1A, 3 + 11 is 0x0E and 3 + 7 is 0x0A.
    const std::string name = "01000B0061006200630000";
    const std::string type = "420007782F7900";
    Request("03001A" + Id(id) + name + type);
    Request("03000E" + name);
    Request("03000A" + type);
    // When collecting, the layer has answered the three Gets itself. The hook is removed so that
    // the final Get stays unanswered and the indicated state can be checked.
    if (!report_each) {
      EXPECT_TRUE(g_heard.empty());
      g_on_heard = nullptr;
    }
    Request("830003");
    if (report_each) {
      EXPECT_EQ(g_heard.size(), 4u);
    } else {
      ASSERT_EQ(g_heard.size(), 1u);
      EXPECT_EQ(g_heard[0].event, OBX_GET_REQ_EVT);
      // One Get holds the headers of all parts in order of arrival, with a single opcode and
      // length: 3 + 5 + 11 + 7 + 11 + 7 is 44, 0x2C.
      EXPECT_EQ(Hex(g_heard[0].pkt), "83002C" + Id(id) + name + type + name + type);
      EXPECT_EQ(scb_->state, OBX_SS_GET_INDICATED);
      OBX_GetRsp(handle_, OBX_RSP_OK, nullptr);
    }
    // Both ways put four responses on the air; the first three are the same Continue, whether the
    // layer or the profile gave it.
    ASSERT_EQ(g_sent.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Hex(g_sent[i]), "900003");
    obx_sr_free_cb(server_);
    g_sent.clear();
    g_heard.clear();
  }
}

TEST_F(ObxServerTest, SingleResponseModeStreamsGetAndTakesPutsWithoutAnswers) {
  Start(16, false, OBX_SRM_ENABLE);
  const UINT32 id = Connect();
  // Get: the profile is asked for each next part at once; the client sends nothing in between.
  int parts = 0;
  g_on_heard = [&parts](tOBX_HANDLE h, tOBX_EVENT e) {
    if (e != OBX_GET_REQ_EVT) return;
    ++parts;
    // Each Continue makes the layer ask for the next part before any further request, so one Get
    // yields three events: two Continues, then OK.
    OBX_GetRsp(h, parts < 3 ? OBX_RSP_CONTINUE : OBX_RSP_OK, nullptr);
  };
  Request("83000A" + Id(id) + "9701");
  ASSERT_EQ(g_sent.size(), 3u);
  // Only the first response carries the header that confirms the mode, 9701, which makes it five
  // bytes long.
  EXPECT_EQ(Hex(g_sent[0]), "9000059701");
  EXPECT_EQ(Hex(g_sent[1]), "900003");
  EXPECT_EQ(Hex(g_sent[2]), "A00003");
  EXPECT_EQ(g_heard.size(), 3u);
  // No request lies behind the later events, so they come without a packet.
  EXPECT_TRUE(g_heard[1].pkt.empty());
  EXPECT_EQ(scb_->state, OBX_SS_CONNECTED);

  // Put: the first Continue engages, later parts go unanswered until the last.
  g_sent.clear();
  g_heard.clear();
  g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
    if (e == OBX_PUT_REQ_EVT) OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr);
  };
  Request("02000E" + Id(id) + "9701480004AA");
  Request("020006480003");
  Request("020006480003");
  EXPECT_EQ(scb_->state, OBX_SS_PUT_SRM);
  // The hook is swapped between requests so that only the final Put is answered with OK.
  g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
    if (e == OBX_PUT_REQ_EVT) OBX_PutRsp(h, OBX_RSP_OK, nullptr);
  };
  Request("820006490003");
  // The profile hears all four parts and answers each, but the Continues for the second and third
  // never reach the transport, so two responses are sent.
  EXPECT_EQ(g_heard.size(), 4u);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(Hex(g_sent[0]), "9000059701");
  EXPECT_EQ(Hex(g_sent[1]), "A00003");
  EXPECT_EQ(scb_->state, OBX_SS_CONNECTED);
}

TEST_F(ObxServerTest, AbortEndsTheOperationAndTheNextPutWorks) {
  Start(16);
  const UINT32 id = Connect();
  g_on_heard = [](tOBX_HANDLE h, tOBX_EVENT e) {
    if (e == OBX_PUT_REQ_EVT) OBX_PutRsp(h, OBX_RSP_CONTINUE, nullptr);
    if (e == OBX_ABORT_REQ_EVT) OBX_AbortRsp(h, OBX_RSP_OK, nullptr);
  };
  Request("020010" + Id(id) + "4800086162636465");
  Request("FF0008" + Id(id));
  EXPECT_EQ(scb_->state, OBX_SS_CONNECTED);
  // The Abort has closed the first Put, so this one starts a new operation and has to carry the
  // Connection Id again.
  Request("020008" + Id(id));
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(Hex(g_sent[0]), "900003");
  EXPECT_EQ(Hex(g_sent[1]), "A00003");
  EXPECT_EQ(Hex(g_sent[2]), "900003");
  EXPECT_EQ(scb_->state, OBX_SS_PUT_TRANSACTION);
}

// A Disconnect arriving while a response is only partly on its way waits for it, and is then
// reported: STATE runs inside the sending action before the held request.
TEST_F(ObxServerTest, RequestDuringAPartlySentResponseRunsAfterIt) {
  Start(16);
  const UINT32 id = Connect();
  g_accept = false;
  Request("830008" + Id(id));
  // Connect left no hook behind, so the Get is answered by hand. The transport refuses the
  // response, and the session stays in the partly sent state with the message still pending.
  OBX_GetRsp(handle_, OBX_RSP_OK, nullptr);
  EXPECT_EQ(scb_->state, OBX_SS_PARTIAL_SENT);
  Request("810008" + Id(id));
  EXPECT_EQ(g_heard.size(), 1u);  // the Get only
  g_accept = true;
  // The flow-control event makes the session try again. The pending A00003 goes out first, and
  // only then is the held Disconnect reported, so the responses keep the order of the requests.
  obx_ssm_event(scb_, OBX_FCS_SET_SEVT, nullptr);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Hex(g_sent[0]), "A00003");
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[1].event, OBX_DISCONNECT_REQ_EVT);
  EXPECT_EQ(scb_->state, OBX_SS_DISCNT_IND);
  OBX_DisconnectRsp(handle_, OBX_RSP_OK, nullptr);
  EXPECT_EQ(scb_->state, OBX_SS_WAIT_CLOSE);
}

// The challenge exchange is not there yet: a server that must authenticate lets nobody in.
UINT32 NonceSeven() { return 7; }

TEST_F(ObxServerTest, ServerThatAuthenticatesChallengesTheConnect) {
  // A server without a Target accepts a plain Connect, so nothing but authentication can hold this
  // one back.
  Start(0);
  // The record sits right behind the buffer header, so both sizes are requested. A non-null p_auth
  // is what makes the server challenge; the record itself can stay zeroed.
  auto* p_auth = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_AUTH_REC)));
  std::memset(p_auth + 1, 0, sizeof(tOBX_AUTH_REC));
  obx_sr_get_cb(server_)->p_auth = p_auth;
  // A fixed nonce makes the challenge bytes predictable. The seam is put back straight after the
  // request, before any assertion can leave the test early.
  obx_nonce_source = NonceSeven;
  Request("80000710001FD9");
  obx_auth_seams_reset();
  EXPECT_TRUE(g_heard.empty());
  ASSERT_EQ(g_sent.size(), 1u);
  // Length 0x1C is 28: seven fixed bytes and a 21-byte challenge header, whose one item has tag
  // 00, length 16 and the nonce 7 as sixteen ASCII digits padded with zeros.
  EXPECT_EQ(Hex(g_sent[0]), "C1001C10001FD94D00150010" "30303030303030303030303030303037");
  EXPECT_EQ(scb_->state, OBX_SS_WAIT_AUTH);
}

TEST_F(ObxServerTest, StartParametersAndBadHandles) {
  tOBX_StartParams p = {};
  p.p_cback = Callback;
  p.scn = 0;
  p.psm = 0x1001;
  tOBX_HANDLE h = 0;
  // Five sessions are one too many even with a valid PSM. The count then drops to four, so the
  // next failure comes from the PSM alone: valid ones are odd and 0x1000 is even.
  p.max_sessions = 5;
  EXPECT_EQ(OBX_StartServer(&p, &h), OBX_FAILURE);
  p.max_sessions = 4;
  p.psm = 0x1000;  // not a valid PSM, and no channel
  EXPECT_EQ(OBX_StartServer(&p, &h), OBX_FAILURE);
  EXPECT_EQ(OBX_StopServer(0x33), OBX_BAD_HANDLE);
  BT_HDR* pkt = OBX_HdrInit(OBX_HANDLE_NULL, 255);
  // The handle names session 1 of server 5, which was never allocated. A refused call does not
  // consume the packet, so the same one can be passed to the next call.
  EXPECT_EQ(OBX_PutRsp(0x0105, OBX_RSP_OK, pkt), OBX_BAD_HANDLE);
  EXPECT_EQ(OBX_ConnectRsp(0x0105, OBX_RSP_OK, pkt), OBX_BAD_HANDLE);
  GKI_freebuf(pkt);  // stays with the caller
}

}  // namespace
