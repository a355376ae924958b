// The client engine over a fake transport: the exact requests the API sends, what the profile
// hears for each response, the partly-sent request, protocol errors and single response mode.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stack/obex/obx_int.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

struct Heard {
  tOBX_EVENT event;
  UINT8 rsp_code;
  Bytes pkt;  // empty when no packet came
  UINT16 mtu;
};

std::vector<Bytes> g_sent;
std::vector<Heard> g_heard;
int g_closes = 0;
bool g_accept = true;  // the fake transport takes whole packets
std::function<void(tOBX_EVENT, UINT8)> g_on_heard;  // the profile's reaction, inside the callback

BOOLEAN FakeSend(tOBX_COMM_CB* p_pcb) {
  if (!g_accept || p_pcb->p_txmsg == nullptr) return p_pcb->p_txmsg == nullptr;
  g_sent.push_back(PktBytes(p_pcb->p_txmsg));
  GKI_freebuf(p_pcb->p_txmsg);
  p_pcb->p_txmsg = nullptr;
  return TRUE;
}
void FakeClose(UINT16) { ++g_closes; }

void Callback(tOBX_HANDLE, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  g_heard.push_back({event, rsp_code, p_pkt ? PktBytes(p_pkt) : Bytes{}, param.conn.mtu});
  if (p_pkt) GKI_freebuf(p_pkt);
  if (g_on_heard) g_on_heard(event, rsp_code);
}

const Bytes kTarget = FromHex("F9EC7BC4953C11D2984E525400DC9E09");

class ObxClientTest : public ObexGkiTest {
 protected:
  void SetUp() override {
    ObexGkiTest::SetUp();
    Reset();
  }
  // A fresh client in NOT_CONN on the fake transport (the one before, if any, freed).
  void Reset() {
    if (cb_ != nullptr && obx_cl_get_cb(handle_) != nullptr) obx_cl_free_cb(cb_);
    g_sent.clear();
    g_heard.clear();
    g_closes = 0;
    g_accept = true;
    g_on_heard = nullptr;
    cb_ = obx_cl_alloc_cb();
    cb_->p_cback = Callback;
    cb_->state = OBX_CS_NOT_CONNECTED;
    cb_->ll_cb.id = 1;
    cb_->ll_cb.rx_mtu = OBX_MAX_MTU;
    cb_->ll_cb.p_send_fn = FakeSend;
    cb_->ll_cb.p_close_fn = FakeClose;
    handle_ = cb_->ll_cb.handle;
  }
  void TearDown() override {
    if (obx_cl_get_cb(handle_) != nullptr) obx_cl_free_cb(cb_);
    ObexGkiTest::TearDown();
  }

  // A response as the transports hand it up: held behind queued ones, and while the profile has
  // not asked for the previous part of an engaged Get.
  void Respond(const std::string& hex) {
    const Bytes b = FromHex(hex);
    BT_HDR* p = RxPacket(OBX_KIND_PUT_RSP, b);
    obx_rx_hdr(p)->code = b[0];
    obx_rx_hdr(p)->sm_evt = obx_verify_response(b[0]);
    if (!GKI_queue_is_empty(&cb_->ll_cb.rx_q) || (cb_->srm & OBX_SRM_NO_RESP)) obx_queue_rx(&cb_->ll_cb, p);
    else obx_cl_proc_pkt(cb_, p);
  }
  // A response handed straight to the engine.
  void Deliver(const std::string& hex) {
    const Bytes b = FromHex(hex);
    BT_HDR* p = RxPacket(OBX_KIND_PUT_RSP, b);
    obx_rx_hdr(p)->code = b[0];
    obx_rx_hdr(p)->sm_evt = obx_verify_response(b[0]);
    obx_cl_proc_pkt(cb_, p);
  }
  BT_HDR* Headers(const Bytes& hdrs) {
    BT_HDR* p = OBX_HdrInit(handle_, 2000);
    std::memcpy(obx_pkt_data(p), hdrs.data(), hdrs.size());
    p->len = static_cast<UINT16>(hdrs.size());
    return p;
  }
  void Connect() {
    BT_HDR* p = OBX_HdrInit(handle_, 255);
    OBX_AddTargetHdr(p, kTarget.data(), static_cast<UINT16>(kTarget.size()));
    ASSERT_TRUE(obx_ca_connect_req(cb_, p));
    Respond("A0001F10001FD9CB000000014A0013" + Hex(kTarget));
    g_sent.clear();
    g_heard.clear();
  }
  static std::string Hex(const Bytes& b) {
    std::string s;
    char buf[3];
    for (UINT8 c : b) {
      snprintf(buf, sizeof(buf), "%02X", c);
      s += buf;
    }
    return s;
  }

  tOBX_CL_CB* cb_ = nullptr;
  tOBX_HANDLE handle_ = 0;
};

TEST_F(ObxClientTest, ConnectPutGetDisconnectSendExactBytesAndReportEachResponse) {
  BT_HDR* p = OBX_HdrInit(handle_, 255);
  OBX_AddTargetHdr(p, kTarget.data(), static_cast<UINT16>(kTarget.size()));
  ASSERT_TRUE(obx_ca_connect_req(cb_, p));
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], FromHex("80001A10001FD9460013" + Hex(kTarget)));
  EXPECT_EQ(cb_->state, OBX_CS_CONN_RS);
  Respond("A0001F10000800CB000000014A0013" + Hex(kTarget));
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(g_heard[0].rsp_code, OBX_RSP_OK);
  EXPECT_EQ(g_heard[0].mtu, 0x800);
  EXPECT_EQ(cb_->conn_id, 1u);
  EXPECT_EQ(cb_->ll_cb.tx_mtu, 0x800);
  EXPECT_EQ(cb_->state, OBX_CS_CONNECTED);

  struct Step {
    const char* what;
    std::function<tOBX_STATUS()> request;
    const char* sent;      // hex of the request on the air, "" for nothing
    const char* response;  // hex, "" for none
    tOBX_EVENT event;
    UINT8 rsp_code;
    UINT8 state_after;
  } steps[] = {
      {"first Put", [&] { return OBX_PutReq(handle_, FALSE, Headers(FromHex("48000601 0203"))); },
       "02000ECB00000001480006010203", "900003", OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE, OBX_CS_PUT},
      {"last Put", [&] { return OBX_PutReq(handle_, TRUE, Headers(FromHex("490004 04"))); },
       "82000749000404", "A00003", OBX_PUT_RSP_EVT, OBX_RSP_OK, OBX_CS_CONNECTED},
      {"first Get", [&] { return OBX_GetReq(handle_, TRUE, Headers(FromHex("010005 0041"))); },
       "83000DCB00000001010005 0041", "900008 48000501 02", OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, OBX_CS_GET},
      {"next Get", [&] { return OBX_GetReq(handle_, TRUE, nullptr); }, "830003", "A00006 490003",
       OBX_GET_RSP_EVT, OBX_RSP_OK, OBX_CS_CONNECTED},
      {"SetPath back up", [&] { return OBX_SetPathReq(handle_, 0xFF, nullptr); }, "85000A0300CB00000001", "A00003",
       OBX_SETPATH_RSP_EVT, OBX_RSP_OK, OBX_CS_CONNECTED},
      {"Action copy", [&] { return OBX_ActionReq(handle_, OBX_ACT_COPY, Headers(FromHex("010005 0041"))); },
       "86000FCB000000019400010005 0041", "C30003", OBX_ACTION_RSP_EVT, OBX_RSP_FORBIDDEN, OBX_CS_CONNECTED},
      {"Abort with nothing running", [&] { return OBX_AbortReq(handle_, nullptr); }, "", "", OBX_ABORT_RSP_EVT,
       OBX_RSP_OK, OBX_CS_CONNECTED},
      {"Disconnect", [&] { return OBX_DisconnectReq(handle_, nullptr); }, "810008CB00000001", "A00003",
       OBX_DISCONNECT_RSP_EVT, OBX_RSP_OK, OBX_CS_NOT_CONNECTED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g_sent.clear();
    g_heard.clear();
    ASSERT_EQ(s.request(), OBX_SUCCESS);
    if (*s.sent) {
      ASSERT_EQ(g_sent.size(), 1u);
      EXPECT_EQ(Hex(g_sent[0]), Hex(FromHex(s.sent)));
    } else {
      EXPECT_TRUE(g_sent.empty());
    }
    if (*s.response) Respond(s.response);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].event, s.event);
    EXPECT_EQ(g_heard[0].rsp_code, s.rsp_code);
    EXPECT_EQ(cb_->state, s.state_after);
  }
  // The Disconnect's answer closes the transport; its close ends the handle.
  EXPECT_EQ(g_closes, 1);
  g_heard.clear();
  obx_csm_event(cb_, OBX_PORT_CLOSE_CEVT, nullptr);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CLOSE_IND_EVT);
  EXPECT_EQ(obx_cl_get_cb(handle_), nullptr);
}

TEST_F(ObxClientTest, RefusedRequestsSendNothing) {
  Connect();
  EXPECT_EQ(OBX_ActionReq(handle_, OBX_ACT_MOVE, nullptr), OBX_FAILURE);
  EXPECT_EQ(OBX_PutReq(0x87, TRUE, nullptr), OBX_BAD_HANDLE);
  EXPECT_EQ(OBX_SetPathReq(0x01, 0, nullptr), OBX_BAD_HANDLE);
  // A Get while a Put waits for its answer has no row: ignored, its packet freed.
  ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("48000401"))), OBX_SUCCESS);
  g_sent.clear();
  EXPECT_EQ(OBX_GetReq(handle_, TRUE, Headers(FromHex("48000401"))), OBX_SUCCESS);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(cb_->state, OBX_CS_PUT_RS);
  EXPECT_TRUE(g_heard.empty());
}

// Responses that break the protocol: the profile hears the response (or a close), the transport
// is closed.
TEST_F(ObxClientTest, ProtocolErrorsCloseTheTransport) {
  struct Row {
    const char* what;
    bool final;
    const char* response;
    tOBX_EVENT heard;
  } rows[] = {
      {"non-final Put answered OK", false, "A00003", OBX_PUT_RSP_EVT},
      {"final Put answered Continue", true, "900003", OBX_PUT_RSP_EVT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Reset();
    Connect();
    ASSERT_EQ(OBX_PutReq(handle_, r.final, Headers(FromHex("48000401"))), OBX_SUCCESS);
    Respond(r.response);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].event, r.heard);
    EXPECT_EQ(cb_->state, OBX_CS_NOT_CONNECTED);
    EXPECT_EQ(g_closes, 1);
  }
}

TEST_F(ObxClientTest, ShortConnectResponseIsAFailedConnect) {
  for (const char* rsp : {"A00005 1000", "A00006 100000"}) {
    SCOPED_TRACE(rsp);
    Reset();
    ASSERT_TRUE(obx_ca_connect_req(cb_, nullptr));
    Respond(rsp);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].event, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(obx_cl_get_cb(handle_), nullptr);
  }
}

// A refused Connect reaches the profile with its code, then the transport closes.
TEST_F(ObxClientTest, RefusedConnectIsReportedAndCloses) {
  ASSERT_TRUE(obx_ca_connect_req(cb_, nullptr));
  Respond("C30007 10001FD9");
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(g_heard[0].rsp_code, OBX_RSP_FORBIDDEN);
  EXPECT_EQ(cb_->state, OBX_CS_NOT_CONNECTED);
  EXPECT_EQ(g_closes, 1);
}

// The transport takes the Connect only later (still opening): a response that arrives meanwhile
// is held and reported once the request is out, after the state went back to CONN_RS.
TEST_F(ObxClientTest, ResponseWhileConnectPartlySentIsReportedAfterTheSend) {
  g_accept = false;
  ASSERT_TRUE(obx_ca_connect_req(cb_, nullptr));
  EXPECT_EQ(cb_->state, OBX_CS_PARTIAL_SENT);
  EXPECT_EQ(cb_->next_state, OBX_CS_CONN_RS);
  Respond("A00007 10001FD9");
  EXPECT_TRUE(g_heard.empty());
  EXPECT_EQ(cb_->ll_cb.rx_q.count, 1);
  g_accept = true;
  obx_csm_event(cb_, OBX_FCS_SET_CEVT, nullptr);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0][0], 0x80);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].event, OBX_CONNECT_RSP_EVT);
  EXPECT_EQ(cb_->state, OBX_CS_CONNECTED);
  EXPECT_EQ(cb_->ll_cb.rx_q.count, 0);
}

TEST_F(ObxClientTest, SrmPutStreamsWithLocalContinues) {
  cb_->srm = OBX_SRM_ENABLE;
  Connect();
  ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("010005 0041 48000401"))), OBX_SUCCESS);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Hex(g_sent[0]), Hex(FromHex("020013CB00000001 9701 010005 0041 48000401")));
  Respond("900005 9701");
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(cb_->state, OBX_CS_PUT_SRM);
  // Streaming: each further part is answered here at once, without a response on the air.
  for (int i = 0; i < 3; ++i) {
    g_heard.clear();
    ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("48000402"))), OBX_SUCCESS);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].event, OBX_PUT_RSP_EVT);
    EXPECT_EQ(g_heard[0].rsp_code, OBX_RSP_CONTINUE);
    EXPECT_TRUE(g_heard[0].pkt.empty());
  }
  EXPECT_EQ(g_sent.size(), 4u);
  EXPECT_EQ(Hex(g_sent[1]), Hex(FromHex("020007 48000402")));
  g_heard.clear();
  ASSERT_EQ(OBX_PutReq(handle_, TRUE, Headers(FromHex("490004 03"))), OBX_SUCCESS);
  EXPECT_TRUE(g_heard.empty());
  Respond("A00003");
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(g_heard[0].rsp_code, OBX_RSP_OK);
  EXPECT_EQ(cb_->state, OBX_CS_CONNECTED);
  EXPECT_EQ(cb_->srm, OBX_SRM_ENABLE);
}

TEST_F(ObxClientTest, SrmPutContinueFromTheServerWhileStreamingCloses) {
  cb_->srm = OBX_SRM_ENABLE;
  Connect();
  ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("48000401"))), OBX_FAILURE);  // body only: left over
  ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("010005 0041"))), OBX_SUCCESS);
  Respond("900005 9701");
  g_heard.clear();
  ASSERT_EQ(OBX_PutReq(handle_, FALSE, Headers(FromHex("48000402"))), OBX_SUCCESS);
  g_heard.clear();
  Respond("900003");
  EXPECT_TRUE(g_heard.empty());
  EXPECT_EQ(g_closes, 1);
}

// An engaged Get: the layer holds later responses until the profile asks for the next part, and
// asking sends nothing.
TEST_F(ObxClientTest, SrmGetHoldsResponsesUntilTheProfileAsks) {
  cb_->srm = OBX_SRM_ENABLE;
  Connect();
  ASSERT_EQ(OBX_GetReq(handle_, TRUE, Headers(FromHex("010005 0041"))), OBX_SUCCESS);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Hex(g_sent[0]), Hex(FromHex("83000FCB00000001 9701 010005 0041")));
  EXPECT_EQ(cb_->state, OBX_CS_GET_SRM);
  Respond("90000A 9701 48000401");
  ASSERT_EQ(g_heard.size(), 1u);
  Deliver("900006 48000402");  // the engine itself holds it
  Respond("A00006 490003");
  EXPECT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(cb_->ll_cb.rx_q.count, 2);
  g_sent.clear();
  ASSERT_EQ(OBX_GetReq(handle_, TRUE, nullptr), OBX_SUCCESS);
  EXPECT_TRUE(g_sent.empty());
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[1].pkt, FromHex("900006 48000402"));
  ASSERT_EQ(OBX_GetReq(handle_, TRUE, nullptr), OBX_SUCCESS);
  ASSERT_EQ(g_heard.size(), 3u);
  EXPECT_EQ(g_heard[2].rsp_code, OBX_RSP_OK);
  EXPECT_EQ(cb_->state, OBX_CS_CONNECTED);
  EXPECT_TRUE(g_sent.empty());
}

// An Abort while the rest of an engaged Get is held: every held response is dropped; the Get's
// final response, sent before the server saw the Abort, is not taken for the Abort's answer; the
// Abort's own answer ends it.
TEST_F(ObxClientTest, AbortDuringAnEngagedGetWaitsForItsOwnAnswer) {
  cb_->srm = OBX_SRM_ENABLE;
  Connect();
  ASSERT_EQ(OBX_GetReq(handle_, TRUE, Headers(FromHex("010005 0041"))), OBX_SUCCESS);
  Respond("90000A 9701 48000401");
  Respond("900006 48000402");
  Respond("900006 48000403");
  ASSERT_EQ(cb_->ll_cb.rx_q.count, 2);
  g_sent.clear();
  ASSERT_EQ(OBX_AbortReq(handle_, nullptr), OBX_SUCCESS);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Hex(g_sent[0]), Hex(FromHex("FF0008 CB00000001")));
  EXPECT_EQ(cb_->ll_cb.rx_q.count, 0);
  EXPECT_EQ(cb_->state, OBX_CS_ABORT_RS);
  Respond("A00006 490003");  // the Get's last part, already on its way
  EXPECT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(cb_->state, OBX_CS_ABORT_RS);
  Respond("A00003");
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[1].event, OBX_ABORT_RSP_EVT);
  EXPECT_EQ(g_heard[1].rsp_code, OBX_RSP_OK);
  EXPECT_EQ(cb_->state, OBX_CS_CONNECTED);
}

// The profile asks for the next part from inside its callback, as profiles do: the request goes
// out, whether the server engaged single response mode or not.
TEST_F(ObxClientTest, NextGetMadeFromTheCallbackIsSent) {
  struct Row {
    const char* what;
    const char* first_rsp;
    UINT8 state_after;
    size_t sent_after;  // requests on the air after the first
  } rows[] = {
      {"server does not engage", "900006 48000401", OBX_CS_GET_RS, 1},
      {"server engages: nothing to send", "900008 9701 480003", OBX_CS_GET_SRM, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Reset();
    cb_->srm = OBX_SRM_ENABLE;
    Connect();
    ASSERT_EQ(OBX_GetReq(handle_, TRUE, Headers(FromHex("010005 0041"))), OBX_SUCCESS);
    g_sent.clear();
    g_on_heard = [this](tOBX_EVENT event, UINT8 rsp) {
      g_on_heard = nullptr;
      if (event == OBX_GET_RSP_EVT && rsp == OBX_RSP_CONTINUE) {
        EXPECT_EQ(OBX_GetReq(handle_, TRUE, nullptr), OBX_SUCCESS);
      }
    };
    Respond(r.first_rsp);
    EXPECT_EQ(g_sent.size(), r.sent_after);
    if (r.sent_after == 1 && g_sent.size() == 1) {
      EXPECT_EQ(Hex(g_sent[0]), "830003");
    }
    EXPECT_EQ(cb_->state, r.state_after);
  }
}

// A port gives no flow event when it opens: its connect indication sends the Connect that waited.
TEST_F(ObxClientTest, PortComingUpSendsTheConnectThatWaited) {
  g_accept = false;
  ASSERT_TRUE(obx_ca_connect_req(cb_, nullptr));
  ASSERT_EQ(cb_->state, OBX_CS_PARTIAL_SENT);
  g_accept = true;
  tOBX_PORT_EVT evt = {&cb_->ll_cb, OBX_PORT_EV_CONNECTED, cb_->ll_cb.id};
  obx_cl_proc_evt(&evt);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(Hex(g_sent[0]), "80000710001FD9");
  EXPECT_EQ(cb_->state, OBX_CS_CONN_RS);
}

}  // namespace
