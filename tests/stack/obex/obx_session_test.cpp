// Reliable sessions: a client and a server engine joined back to back (their sends queued and
// handed to the other side, each with its own device address), each with a small profile that
// moves an object in chunks and keeps what it needs for a resume. The link is dropped by
// throwing away what is on its way and closing both transports; the rows check that the object
// arrives byte-identical and that no chunk reaches a profile twice. Then the refusals and the
// server's table of suspended sessions on virtual time.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/obex/obx_int.h"
#include "stack/obex/obx_md5.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

const BD_ADDR kClientAddr = {0x00, 0x1A, 0x7D, 0x10, 0x20, 0x30};
const BD_ADDR kServerAddr = {0x00, 0x1A, 0x7D, 0x40, 0x50, 0x60};
const BD_ADDR* g_local = &kClientAddr;
void LocalAddr(BD_ADDR a) { bdaddr_copy(a, *g_local); }

constexpr UINT32 kClientNonce = 0x01020304;
constexpr UINT32 kServerNonce = 0x0A0B0C0D;
constexpr size_t kChunk = 100;

Bytes Object(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return b;
}

struct Link {
  tOBX_CL_CB* cl = nullptr;
  tOBX_SR_SESS_CB* sr = nullptr;
  std::deque<Bytes> to_server, to_client;
  std::vector<Bytes> server_sent, client_sent;
  int closes = 0;
};
Link g_link;

// What each profile does and heard.
struct Profiles {
  // Client: the object it puts, or the one it gets.
  Bytes put_obj;
  size_t acked = 0, next = 0;  // bytes answered / handed out
  size_t pause_after = 0;      // chunks after which the client stops (0: never)
  size_t sent_chunks = 0;
  bool put_done = false, get_done = false;
  Bytes got;
  std::vector<size_t> got_chunks;  // offset of each Get chunk the client profile was given
  UINT8 last_rsp_ssn = 0;
  std::vector<std::pair<tOBX_EVENT, UINT8>> client_heard;
  UINT8 cl_info[OBX_SESSION_INFO_SIZE] = {};
  UINT8 cl_ssn = 0;
  tOBX_SESS_EVT cl_sess = {};
  // Server: what it received and what it serves.
  Bytes received;
  std::vector<size_t> put_chunks;  // offset of each Put chunk the server profile was given
  Bytes get_obj;
  size_t served = 0;
  std::vector<tOBX_EVENT> server_heard;
  UINT8 sr_info[OBX_SESSION_INFO_SIZE] = {};
  UINT8 sr_ssn = 0;
  tOBX_SESS_EVT sr_sess = {};
  bool answer_suspend = true;
  bool part_known = false;  // the last Get request's number and where its part began
  UINT8 part_ssn = 0;
  size_t part_off = 0;
  int suspends_heard = 0;  // suspend requests the server profile was asked to answer
  bool hold_put = false;  // the server profile keeps the Put it is given unanswered
  bool holding = false;
  bool put_final = false;
};
Profiles g_p;

BOOLEAN ClientSend(tOBX_COMM_CB* p_pcb) {
  g_link.client_sent.push_back(PktBytes(p_pcb->p_txmsg));
  g_link.to_server.push_back(g_link.client_sent.back());
  GKI_freebuf(p_pcb->p_txmsg);
  p_pcb->p_txmsg = nullptr;
  return TRUE;
}
BOOLEAN ServerSend(tOBX_COMM_CB* p_pcb) {
  g_link.server_sent.push_back(PktBytes(p_pcb->p_txmsg));
  g_link.to_client.push_back(g_link.server_sent.back());
  GKI_freebuf(p_pcb->p_txmsg);
  p_pcb->p_txmsg = nullptr;
  return TRUE;
}
void Close(UINT16) { ++g_link.closes; }

void SendNextChunk(tOBX_HANDLE h) {
  const size_t len = std::min(kChunk, g_p.put_obj.size() - g_p.next);
  const bool final = g_p.next + len == g_p.put_obj.size();
  BT_HDR* p = OBX_HdrInit(h, 255);
  if (g_p.next == 0) OBX_Add4ByteHdr(p, OBX_HI_LENGTH, static_cast<UINT32>(g_p.put_obj.size()));
  OBX_AddBodyHdr(p, g_p.put_obj.data() + g_p.next, static_cast<UINT16>(len), final);
  g_p.next += len;
  ++g_p.sent_chunks;
  OBX_PutReq(h, final, p);
}

void ClientCallback(tOBX_HANDLE h, tOBX_EVENT event, UINT8 code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  g_p.client_heard.push_back({event, code});
  if (event == OBX_SESSION_RSP_EVT || event == OBX_SESSION_INFO_EVT) {
    g_p.cl_sess = param.sess;
    if (param.sess.p_sess_info != nullptr) std::memcpy(g_p.cl_info, param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
    g_p.cl_ssn = param.sess.ssn;
  }
  if (event == OBX_PASSWORD_EVT)
    OBX_AuthResponse(h, reinterpret_cast<const UINT8*>("1234"), 4, nullptr, 0, FALSE);
  if (event == OBX_PUT_RSP_EVT) {
    if (p_pkt != nullptr) g_p.last_rsp_ssn = param.ssn;
    g_p.acked = g_p.next;
    if (code == OBX_RSP_OK) g_p.put_done = true;
    const bool paused = g_p.pause_after != 0 && g_p.sent_chunks >= g_p.pause_after;
    if (code == OBX_RSP_CONTINUE && !paused && g_p.next < g_p.put_obj.size()) SendNextChunk(h);
  }
  if (event == OBX_GET_RSP_EVT && p_pkt != nullptr) {
    g_p.last_rsp_ssn = param.ssn;
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end)) {
      g_p.got_chunks.push_back(g_p.got.size());
      g_p.got.insert(g_p.got.end(), p_body, p_body + len);
    }
    if (code == OBX_RSP_OK) g_p.get_done = true;
    const bool paused = g_p.pause_after != 0 && g_p.got_chunks.size() >= g_p.pause_after;
    if (code == OBX_RSP_CONTINUE && !paused) OBX_GetReq(h, TRUE, nullptr);
  }
  if (p_pkt) GKI_freebuf(p_pkt);
}

void ServeChunk(tOBX_HANDLE h) {
  g_p.part_off = g_p.served;
  const size_t len = std::min(kChunk, g_p.get_obj.size() - g_p.served);
  const bool last = g_p.served + len == g_p.get_obj.size();
  BT_HDR* p = OBX_HdrInit(h, 255);
  OBX_AddBodyHdr(p, g_p.get_obj.data() + g_p.served, static_cast<UINT16>(len), last);
  g_p.served += len;
  OBX_GetRsp(h, last ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

void ServerCallback(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  g_p.server_heard.push_back(event);
  switch (event) {
    case OBX_CONNECT_REQ_EVT:
      // A resumed session reports its connection without a packet: nothing to answer.
      if (p_pkt != nullptr) OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
      break;
    case OBX_SESSION_REQ_EVT:
      g_p.sr_sess = param.sess;
      if (param.sess.sess_op == OBX_SESS_OP_SUSPEND) ++g_p.suspends_heard;
      if (param.sess.sess_op == OBX_SESS_OP_SUSPEND && param.sess.sess_st == OBX_SESS_SUSPENDING &&
          g_p.answer_suspend)
        OBX_SessionRsp(h, OBX_RSP_OK, param.sess.ssn, 0, nullptr);
      break;
    case OBX_SESSION_INFO_EVT:
      // The link dropped: the session is kept, at the offset the profile has reached.
      g_p.sr_sess = param.sess;
      std::memcpy(g_p.sr_info, param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
      g_p.sr_ssn = param.sess.ssn;
      OBX_AddSuspendedSession(h, param.sess.peer_addr, param.sess.p_sess_info, param.sess.timeout, param.sess.ssn,
                              static_cast<UINT32>(g_p.received.empty() ? g_p.served : g_p.received.size()));
      break;
    case OBX_PUT_REQ_EVT: {
      UINT8* p_body = nullptr;
      UINT16 len = 0;
      BOOLEAN end = FALSE;
      if (p_pkt != nullptr && OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end)) {
        g_p.put_chunks.push_back(g_p.received.size());
        g_p.received.insert(g_p.received.end(), p_body, p_body + len);
      }
      g_p.put_final = param.put.final;
      if (g_p.hold_put)
        g_p.holding = true;
      else
        OBX_PutRsp(h, param.put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE, nullptr);
      break;
    }
    case OBX_GET_REQ_EVT: {
      // The same request again (its answer went with the link): the same part again.
      UINT8 ssn = 0;
      const bool has_ssn = p_pkt != nullptr && OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn);
      if (has_ssn && g_p.part_known && ssn == g_p.part_ssn) g_p.served = g_p.part_off;
      g_p.part_known = has_ssn;
      g_p.part_ssn = ssn;
      ServeChunk(h);
      break;
    }
    case OBX_PASSWORD_EVT:
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      OBX_Password(h, reinterpret_cast<const UINT8*>("1234"), 4, nullptr, 0);
      return;
    case OBX_DISCONNECT_REQ_EVT: OBX_DisconnectRsp(h, OBX_RSP_OK, nullptr); break;
    default: break;
  }
  if (p_pkt) GKI_freebuf(p_pkt);
}

class ObxSessionTest : public ObexGkiTest {
 protected:
  void SetUp() override {
    ObexGkiTest::SetUp();
    g_link = Link{};
    g_p = Profiles{};
    btu_cb.timer_queue = tGKI_TIMER_LIST{};
    obx_install_seams();
    btu_seams.BTM_GetLocalDeviceAddr = LocalAddr;
    obx_cb.timeout_val = 0;  // no response timers: the rows move time themselves
  }
  void TearDown() override {
    for (int i = 0; i < OBX_NUM_CLIENTS; ++i)
      if (obx_cb.client[i].ll_cb.handle != 0) obx_cl_free_cb(&obx_cb.client[i]);
    if (obx_sr_get_cb(server_) != nullptr) {
      obx_free_suspended(obx_sr_get_cb(server_));
      obx_sr_free_cb(server_);
    }
    btu_cb.timer_queue = tGKI_TIMER_LIST{};
    btu_seams_reset();
    ObexGkiTest::TearDown();
  }
  // A server offering sessions (nonce non-zero) with SRM as asked, its session's transport up.
  void StartServer(UINT32 nonce = kServerNonce, bool srm = false, UINT8 max_suspend = 1) {
    tOBX_SR_ALLOC a = {};
    a.mtu = OBX_MAX_MTU;
    a.max_sessions = 1;
    a.p_cback = ServerCallback;
    a.nonce = nonce;
    a.srm = srm ? OBX_SRM_ENABLE : 0;
    a.max_suspend = max_suspend;
    server_ = obx_sr_alloc_cb(&a);
    ASSERT_NE(server_, 0);
    g_link.sr = obx_sr_get_scb(server_);
    g_link.sr->state = OBX_SS_NOT_CONNECTED;
    ServerTransportUp();
  }
  void ServerTransportUp() {
    g_link.sr->ll_cb.id = 1;
    g_link.sr->ll_cb.rx_mtu = OBX_MAX_MTU;
    g_link.sr->ll_cb.p_send_fn = ServerSend;
    g_link.sr->ll_cb.p_close_fn = Close;
    bdaddr_copy(g_link.sr->peer_addr, kClientAddr);
  }
  void ClientTransportUp(tOBX_CL_CB* p_cb) {
    g_link.cl = p_cb;
    p_cb->p_cback = ClientCallback;
    p_cb->ll_cb.id = 2;
    p_cb->ll_cb.rx_mtu = OBX_MAX_MTU;
    p_cb->ll_cb.p_send_fn = ClientSend;
    p_cb->ll_cb.p_close_fn = Close;
    bdaddr_copy(p_cb->peer_addr, kServerAddr);
    client_ = p_cb->ll_cb.handle;
  }
  // A client that creates a session (nonce) and connects.
  void CreateAndConnect(bool srm = false, UINT32 nonce = kClientNonce) {
    tOBX_CL_CB* p_cb = obx_cl_alloc_cb();
    p_cb->state = OBX_CS_NOT_CONNECTED;
    p_cb->scn = 5;
    ClientTransportUp(p_cb);
    g_local = &kClientAddr;
    ASSERT_EQ(OBX_CreateSession(kServerAddr, OBX_MAX_MTU, srm, nonce, client_, nullptr), OBX_SUCCESS);
    Pump();
  }
  // Hands each queued packet to the other side until both are quiet.
  void Pump() {
    for (int rounds = 0; rounds < 500 && !(g_link.to_server.empty() && g_link.to_client.empty()); ++rounds) {
      if (!g_link.to_server.empty()) ToServer();
      if (!g_link.to_client.empty()) ToClient();
    }
  }
  void ToServer() {
    const Bytes b = g_link.to_server.front();
    g_link.to_server.pop_front();
    UINT16 kind = 0;
    const UINT8 evt = obx_verify_request(b[0], &kind);
    BT_HDR* p = RxPacket(kind, b);
    obx_rx_hdr(p)->code = b[0];
    obx_rx_hdr(p)->sm_evt = evt;
    g_local = &kServerAddr;
    obx_sr_proc_pkt(g_link.sr, p);
    g_local = &kClientAddr;
  }
  void ToClient() {
    const Bytes b = g_link.to_client.front();
    g_link.to_client.pop_front();
    if (g_link.cl == nullptr || obx_cl_get_cb(client_) != g_link.cl) return;
    BT_HDR* p = RxPacket(OBX_KIND_PUT_RSP, b);
    obx_rx_hdr(p)->code = b[0];
    obx_rx_hdr(p)->sm_evt = obx_verify_response(b[0]);
    g_local = &kClientAddr;
    obx_cl_proc_pkt(g_link.cl, p);
  }
  // The link goes: what is on its way is lost and both transports report the close.
  void DropLink() {
    g_link.to_server.clear();
    g_link.to_client.clear();
    obx_csm_event(g_link.cl, OBX_PORT_CLOSE_CEVT, nullptr);
    g_link.cl = nullptr;
    g_local = &kServerAddr;
    obx_ssm_event(g_link.sr, OBX_PORT_CLOSE_SEVT, nullptr);
    g_local = &kClientAddr;
  }
  // A new link: the client's profile hands its stored session back and resumes it.
  tOBX_STATUS Resume(UINT8 ssn, UINT32 offset = 0) {
    tOBX_HANDLE h = 0;
    UINT16 psm = 0;
    EXPECT_EQ(OBX_AllocSession(g_p.cl_info, 5, &psm, ClientCallback, &h), OBX_SUCCESS);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(h);
    ClientTransportUp(p_cb);
    ServerTransportUp();
    const tOBX_STATUS status = OBX_ResumeSession(kServerAddr, ssn, offset, h);
    Pump();
    return status;
  }
  // The triplets of the Session Parameters header of packet bytes, by tag.
  static std::vector<std::pair<UINT8, Bytes>> Params(const Bytes& pkt) {
    std::vector<std::pair<UINT8, Bytes>> out;
    for (const ParsedHdr& h : ParseHeaders(Bytes(pkt.begin() + 3, pkt.end()))) {
      if (h.id != OBX_HI_SESSION_PARAM) continue;
      for (size_t at = 0; at + 2 <= h.value.size(); at += 2 + h.value[at + 1])
        out.push_back({h.value[at], Bytes(h.value.begin() + at + 2, h.value.begin() + at + 2 + h.value[at + 1])});
    }
    return out;
  }
  static Bytes Param(const Bytes& pkt, UINT8 tag) {
    for (const auto& t : Params(pkt))
      if (t.first == tag) return t.second;
    return {};
  }
  static int Count(const std::vector<std::pair<tOBX_EVENT, UINT8>>& heard, tOBX_EVENT e, UINT8 code) {
    int n = 0;
    for (const auto& h : heard) n += h.first == e && h.second == code;
    return n;
  }
  tOBX_HANDLE server_ = 0, client_ = 0;
};

Bytes Be32(UINT32 v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// MD5 over client address, client nonce, server address, server nonce.
Bytes ExpectedSessionId() {
  const Bytes in = Cat({Bytes(kClientAddr, kClientAddr + 6), Be32(kClientNonce), Bytes(kServerAddr, kServerAddr + 6),
                        Be32(kServerNonce)});
  ObxMd5 md5;
  obx_md5_init(&md5);
  obx_md5_update(&md5, in.data(), in.size());
  UINT8 d[16];
  obx_md5_final(&md5, d);
  return Bytes(d, d + 16);
}

// Create, connect, put part of an object, suspend between two chunks, resume on a new link and
// finish: the session id both sides agree on, the sequence numbers on the air, the object whole.
TEST_F(ObxSessionTest, CreatedSessionIsSuspendedAndResumedOnANewLink) {
  StartServer();
  CreateAndConnect();
  ASSERT_GE(g_link.client_sent.size(), 2u);
  ASSERT_GE(g_link.server_sent.size(), 2u);
  const Bytes& create = g_link.client_sent[0];
  EXPECT_EQ(create[0], 0x87);
  EXPECT_EQ(Params(create), (std::vector<std::pair<UINT8, Bytes>>{{5, {0}},
                                                                  {0, Bytes(kClientAddr, kClientAddr + 6)},
                                                                  {1, Be32(kClientNonce)},
                                                                  {4, Be32(600)}}));
  const Bytes& created = g_link.server_sent[0];
  EXPECT_EQ(created[0], 0xA0);
  EXPECT_EQ(Param(created, OBX_TAG_SESS_PARAM_ADDR), Bytes(kServerAddr, kServerAddr + 6));
  EXPECT_EQ(Param(created, OBX_TAG_SESS_PARAM_NONCE), Be32(kServerNonce));
  EXPECT_EQ(Param(created, OBX_TAG_SESS_PARAM_SESS_ID), ExpectedSessionId());
  // The Connect is the session's first request: sequence number 0, answered with 1.
  EXPECT_EQ(g_link.client_sent[1][0], 0x80);
  EXPECT_EQ(Bytes(g_link.client_sent[1].begin() + 7, g_link.client_sent[1].begin() + 9), FromHex("9300"));
  EXPECT_EQ(Bytes(g_link.server_sent[1].begin() + 7, g_link.server_sent[1].begin() + 9), FromHex("9301"));
  ASSERT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
  EXPECT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE);
  EXPECT_EQ(Bytes(g_p.cl_info, g_p.cl_info + 16), ExpectedSessionId());  // reported before the connect

  g_p.put_obj = Object(1000);
  g_p.pause_after = 4;
  SendNextChunk(client_);
  Pump();
  ASSERT_EQ(g_p.received.size(), 400u);
  const UINT8 ssn_before = g_link.cl->ssn;
  ASSERT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_SUSPEND, 0), OBX_SUCCESS);
  Pump();
  EXPECT_EQ(g_p.cl_sess.sess_op, OBX_SESS_OP_SUSPEND);
  EXPECT_EQ(g_p.cl_sess.sess_st, OBX_SESS_SUSPENDED);
  EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_SUSPENDED);
  EXPECT_EQ(g_link.sr->state, OBX_SS_NOT_CONNECTED);
  // The client closes its transport once suspended; the server hears the close.
  obx_csm_event(g_link.cl, OBX_PORT_CLOSE_CEVT, nullptr);
  g_link.cl = nullptr;
  obx_ssm_event(g_link.sr, OBX_PORT_CLOSE_SEVT, nullptr);
  EXPECT_EQ(g_link.sr->state, OBX_SS_NOT_CONNECTED);

  g_p.pause_after = 0;
  const size_t sent_before = g_link.server_sent.size();
  ASSERT_EQ(Resume(ssn_before), OBX_SUCCESS);
  ASSERT_GT(g_link.server_sent.size(), sent_before);
  const Bytes& resumed = g_link.server_sent[sent_before];
  EXPECT_EQ(resumed[0], 0xA0);
  EXPECT_EQ(Param(resumed, OBX_TAG_SESS_PARAM_NSEQNUM), Bytes{ssn_before});
  EXPECT_EQ(Param(resumed, OBX_TAG_SESS_PARAM_SESS_ID), ExpectedSessionId());
  EXPECT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE);
  EXPECT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
  EXPECT_EQ(g_link.sr->state, OBX_SS_PUT_TRANSACTION);
  EXPECT_EQ(Count(g_p.client_heard, OBX_CONNECT_RSP_EVT, OBX_RSP_OK), 2);
  // The kept entry was taken back: the same session cannot be resumed twice.
  EXPECT_EQ(reinterpret_cast<const tOBX_SPND_CB*>(obx_sr_get_cb(server_)->p_susp + 1)[0].state, 0);

  SendNextChunk(client_);
  Pump();
  EXPECT_TRUE(g_p.put_done);
  EXPECT_EQ(g_p.received, g_p.put_obj);
  // Disconnecting closes the session first.
  ASSERT_EQ(OBX_DisconnectReq(client_, nullptr), OBX_SUCCESS);
  Pump();
  const Bytes& close = g_link.client_sent.back();
  EXPECT_EQ(close[0], 0x87);
  EXPECT_EQ(Param(close, OBX_TAG_SESS_PARAM_SESS_OP), Bytes{OBX_SESS_OP_CLOSE});
  EXPECT_EQ(g_link.server_sent.back()[0], 0xA0);
  EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_NONE);
  EXPECT_EQ(g_link.sr->state, OBX_SS_WAIT_CLOSE);
  EXPECT_EQ(g_p.cl_sess.sess_op, OBX_SESS_OP_CLOSE);
}

// The link drops mid-Put and mid-Get, with and without single response mode, with the last
// request or its answer lost (or, streaming, part of the stream): the client resumes and the
// object arrives byte-identical, no chunk given to a profile twice.
TEST_F(ObxSessionTest, LinkDropMidTransferResumesWithoutLossOrRepeat) {
  enum Lost { kRequest, kAnswer };
  const struct {
    const char* name;
    bool get;
    bool srm;
    size_t before_drop;  // packets the server takes before the drop
    Lost lost;
  } kRows[] = {
      {"put, request lost", false, false, 3, kRequest},
      {"put, answer lost", false, false, 3, kAnswer},
      {"put under SRM, stream cut", false, true, 4, kRequest},
      {"get, request lost", true, false, 3, kRequest},
      {"get, answer lost", true, false, 3, kAnswer},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    StartServer(kServerNonce, row.srm);
    CreateAndConnect(row.srm);
    ASSERT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
    const size_t base = g_link.to_server.size();
    ASSERT_EQ(base, 0u);
    if (row.get) {
      g_p.get_obj = Object(1000);
      OBX_GetReq(client_, TRUE, nullptr);
    } else {
      g_p.put_obj = Object(1000);
      SendNextChunk(client_);
    }
    // Each round hands one request over and its answer back, until the drop.
    for (size_t n = 0; n < row.before_drop && !g_link.to_server.empty(); ++n) {
      ToServer();
      if (!g_link.to_client.empty()) ToClient();
    }
    if (row.lost == kAnswer) {
      ASSERT_FALSE(g_link.to_server.empty());
      ToServer();  // taken and answered; the answer is lost with the link
    }
    DropLink();
    EXPECT_EQ(g_p.client_heard.back().first, OBX_CLOSE_IND_EVT);
    EXPECT_EQ(Count(g_p.client_heard, OBX_SESSION_INFO_EVT, OBX_RSP_OK), 1);
    ASSERT_EQ(Resume(g_p.cl_ssn), OBX_SUCCESS);
    ASSERT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE) << "the resume failed";
    // The profile goes on from what the session says: under SRM the server's offset; otherwise the
    // unanswered chunk again when the server did not take it.
    if (row.get) {
      OBX_GetReq(client_, TRUE, nullptr);
    } else if (row.srm) {
      g_p.next = g_p.cl_sess.obj_offset;
      EXPECT_EQ(g_p.cl_sess.obj_offset, g_p.received.size());
      SendNextChunk(client_);
    } else {
      if (g_p.cl_sess.ssn == g_p.last_rsp_ssn) g_p.next = g_p.acked;
      if (g_p.next < g_p.put_obj.size()) SendNextChunk(client_);
    }
    Pump();
    if (row.get) {
      EXPECT_TRUE(g_p.get_done);
      EXPECT_EQ(g_p.got, g_p.get_obj);
      for (size_t i = 0; i < g_p.got_chunks.size(); ++i) EXPECT_EQ(g_p.got_chunks[i], i * kChunk);
    } else {
      EXPECT_TRUE(g_p.put_done);
      EXPECT_EQ(g_p.received, g_p.put_obj);
      for (size_t i = 0; i < g_p.put_chunks.size(); ++i) EXPECT_EQ(g_p.put_chunks[i], i * kChunk);
    }
  }
}

// A suspend that arrives while the server's profile still holds a Put waits for the answer the
// profile owes: that answer goes first, then the profile hears the suspend and answers it; the
// session resumes on a new link and the object is finished whole, no chunk given twice.
TEST_F(ObxSessionTest, SuspendWaitsForTheAnswerTheServersProfileOwes) {
  StartServer();
  CreateAndConnect();
  ASSERT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
  g_p.put_obj = Object(1000);
  g_p.pause_after = 2;
  SendNextChunk(client_);
  Pump();
  ASSERT_EQ(g_p.received.size(), 200u);
  g_p.hold_put = true;
  SendNextChunk(client_);
  Pump();
  ASSERT_TRUE(g_p.holding);
  const size_t sent_before = g_link.server_sent.size();
  const auto heard_suspend = [] { return g_p.suspends_heard; };
  ASSERT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_SUSPEND, 0), OBX_SUCCESS);
  Pump();
  // Nothing is answered and the profile is not asked while it owes the Put answer.
  EXPECT_EQ(g_link.server_sent.size(), sent_before);
  EXPECT_EQ(heard_suspend(), 0);
  EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_SUSPEND_PENDING);

  g_p.holding = false;
  g_p.hold_put = false;
  OBX_PutRsp(server_, OBX_RSP_CONTINUE, nullptr);
  Pump();
  ASSERT_EQ(g_link.server_sent.size(), sent_before + 2);
  EXPECT_EQ(g_link.server_sent[sent_before][0], 0x90);      // the Put's answer first
  EXPECT_EQ(g_link.server_sent[sent_before + 1][0], 0xA0);  // then the suspend's
  EXPECT_EQ(heard_suspend(), 1);
  EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_SUSPENDED);
  EXPECT_EQ(g_p.cl_sess.sess_st, OBX_SESS_SUSPENDED);
  EXPECT_EQ(g_p.acked, 300u);

  const UINT8 ssn = g_link.cl->ssn;
  obx_csm_event(g_link.cl, OBX_PORT_CLOSE_CEVT, nullptr);
  g_link.cl = nullptr;
  obx_ssm_event(g_link.sr, OBX_PORT_CLOSE_SEVT, nullptr);
  g_p.pause_after = 0;
  ASSERT_EQ(Resume(ssn), OBX_SUCCESS);
  ASSERT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE) << "the resume failed";
  SendNextChunk(client_);
  Pump();
  EXPECT_TRUE(g_p.put_done);
  EXPECT_EQ(g_p.received, g_p.put_obj);
  for (size_t i = 0; i < g_p.put_chunks.size(); ++i) EXPECT_EQ(g_p.put_chunks[i], i * kChunk);
}

// A Session request from outside: each bad or unknown one gets its refusal and touches no kept
// session (the valid resume afterwards still finds it).
TEST_F(ObxSessionTest, ServerRefusesBadOrUnknownSessionRequests) {
  const Bytes op_create = {5, 1, 0}, op_resume = {5, 1, 3};
  const Bytes addr = Cat({Bytes{0, 6}, Bytes(kClientAddr, kClientAddr + 6)});
  const Bytes nonce4 = Cat({Bytes{1, 4}, Be32(kClientNonce)});
  auto session = [](const Bytes& params) {
    return Packet(0x87, params.empty() ? Bytes{} : Hdr::Seq(OBX_HI_SESSION_PARAM, params));
  };
  // A kept session first: created, connected and dropped.
  StartServer();
  CreateAndConnect();
  DropLink();
  const Bytes sid = Bytes(g_p.sr_info, g_p.sr_info + 16);
  ASSERT_EQ(sid, ExpectedSessionId());
  const Bytes id_ok = Cat({Bytes{2, 16}, sid});
  const struct {
    const char* name;
    Bytes params;
    UINT8 code;
  } kRows[] = {
      {"no parameters", {}, 0xC0},
      {"no opcode", Cat({addr, nonce4}), 0xC3},
      {"create, nonce of 3 bytes", Cat({op_create, addr, Bytes{1, 3, 1, 2, 3}}), 0xC3},
      {"resume, nonce of 3 bytes", Cat({op_resume, addr, Bytes{1, 3, 1, 2, 3}, id_ok}), 0xC3},
      {"resume, nonce of 17 bytes", Cat({op_resume, addr, Bytes{1, 17}, Bytes(17, 9), id_ok}), 0xC3},
      {"address of 5 bytes", Cat({op_create, Bytes{0, 5, 1, 2, 3, 4, 5}, nonce4}), 0xC3},
      {"session id of 15 bytes", Cat({op_resume, addr, nonce4, Bytes{2, 15}, Bytes(sid.begin(), sid.end() - 1)}), 0xC3},
      {"offset of 5 bytes, first not 0", Cat({op_resume, addr, nonce4, id_ok, Bytes{6, 5, 1, 0, 0, 0, 0}}), 0xC3},
      {"create from another address", Cat({op_create, Bytes{0, 6, 9, 9, 9, 9, 9, 9}, nonce4}), 0xC3},
      {"resume of an unknown session", Cat({op_resume, addr, nonce4, Bytes{2, 16}, Bytes(16, 0x55)}), 0xD3},
      {"resume with another nonce", Cat({op_resume, addr, Bytes{1, 4, 9, 9, 9, 9}, id_ok}), 0xD3},
      {"set timeout before a connection", Cat({Bytes{5, 1, 4}, addr, nonce4}), 0xC3},
  };
  ServerTransportUp();
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const size_t at = g_link.server_sent.size();
    g_link.to_server.push_back(session(row.params));
    ToServer();
    ASSERT_EQ(g_link.server_sent.size(), at + 1);
    EXPECT_EQ(g_link.server_sent[at], Packet(row.code, {}));
    EXPECT_EQ(g_link.sr->state, OBX_SS_NOT_CONNECTED);
    EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_NONE);
  }
  // The kept session is still there and resumes.
  g_link.to_client.clear();
  ASSERT_EQ(Resume(g_p.cl_ssn), OBX_SUCCESS);
  EXPECT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE);
  EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_ACTIVE);
  // In the connection: set timeout, create and resume are refused; the session goes on.
  const struct {
    const char* name;
    Bytes params;
    UINT8 code;
  } kInConnection[] = {
      {"set timeout", Cat({Bytes{5, 1, 4}, Bytes{4, 4, 0, 0, 0, 60}}), 0xC3},
      {"create", Cat({op_create, addr, nonce4}), 0xD3},
      {"resume", Cat({op_resume, addr, nonce4, id_ok}), 0xD3},
      {"close with another id", Cat({Bytes{5, 1, 1}, Bytes{2, 16}, Bytes(16, 0x55)}), 0xC3},
  };
  for (const auto& row : kInConnection) {
    SCOPED_TRACE(row.name);
    const size_t at = g_link.server_sent.size();
    g_link.to_server.push_back(session(row.params));
    ToServer();
    g_link.to_client.clear();
    ASSERT_EQ(g_link.server_sent.size(), at + 1);
    EXPECT_EQ(g_link.server_sent[at], Packet(row.code, {}));
    EXPECT_EQ(g_link.sr->state, OBX_SS_CONNECTED);
    EXPECT_EQ(g_link.sr->sess_st, OBX_SESS_ACTIVE);
  }
}

// A server that keeps no sessions answers Not Implemented; the client's Create then falls back to
// a plain Connect. A Create answered with the wrong session id ends the attempt instead.
TEST_F(ObxSessionTest, CreateFallsBackToAPlainConnectOrEndsOnAWrongId) {
  StartServer(0);
  CreateAndConnect();
  EXPECT_EQ(g_link.server_sent[0], Packet(0xD1, {}));
  EXPECT_EQ(g_p.client_heard[0], (std::pair<tOBX_EVENT, UINT8>{OBX_SESSION_RSP_EVT, OBX_RSP_NOT_IMPLEMENTED}));
  ASSERT_EQ(g_link.client_sent.size(), 2u);
  EXPECT_EQ(g_link.client_sent[1], FromHex("8000071000 1FD9"));  // no sequence number
  EXPECT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
  EXPECT_EQ(g_link.cl->sess_st, OBX_SESS_NONE);

  TearDown();
  SetUp();
  StartServer();
  tOBX_CL_CB* p_cb = obx_cl_alloc_cb();
  p_cb->state = OBX_CS_NOT_CONNECTED;
  ClientTransportUp(p_cb);
  ASSERT_EQ(OBX_CreateSession(kServerAddr, OBX_MAX_MTU, FALSE, kClientNonce, client_, nullptr), OBX_SUCCESS);
  Bytes answer = Cat({Bytes{0, 6}, Bytes(kServerAddr, kServerAddr + 6), Bytes{1, 4}, Be32(kServerNonce),
                      Bytes{2, 16}, ExpectedSessionId()});
  answer.back() ^= 1;
  g_link.to_server.clear();
  g_link.to_client.push_back(Packet(0xA0, Hdr::Seq(OBX_HI_SESSION_PARAM, answer)));
  ToClient();
  EXPECT_EQ(g_p.client_heard.back(), (std::pair<tOBX_EVENT, UINT8>{OBX_SESSION_RSP_EVT, OBX_RSP_LOCAL_AUTH_FAIL}));
  EXPECT_EQ(g_link.closes, 1);
  EXPECT_EQ(g_link.client_sent.size(), 1u);  // no Connect
}

// The client's session requests: opcode 3 and unknown ones are refused (1), a suspend or set
// timeout needs an active session (3); a set timeout is refused by the server and the client
// closes; after an explicit suspend a resume answered with another sequence number fails.
TEST_F(ObxSessionTest, ClientSessionRequestsAndTheirFailures) {
  StartServer();
  CreateAndConnect();
  EXPECT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_RESUME, 0), OBX_FAILURE);
  EXPECT_EQ(OBX_SessionReq(client_, 9, 0), OBX_FAILURE);
  EXPECT_EQ(g_link.client_sent.size(), 2u);  // nothing sent
  ASSERT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_SET_TIME, 60), OBX_SUCCESS);
  Pump();
  EXPECT_EQ(Param(g_link.client_sent.back(), OBX_TAG_SESS_PARAM_TOUT), Be32(60));
  EXPECT_EQ(g_link.server_sent.back(), Packet(0xC3, {}));
  EXPECT_EQ(g_p.client_heard.back(), (std::pair<tOBX_EVENT, UINT8>{OBX_SESSION_RSP_EVT, OBX_RSP_LOCAL_AUTH_FAIL}));
  EXPECT_EQ(g_link.closes, 1);
  EXPECT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_SUSPEND, 0), OBX_BAD_HANDLE);  // no session any more

  TearDown();
  SetUp();
  StartServer();
  CreateAndConnect();
  const UINT8 ssn = g_link.cl->ssn;
  ASSERT_EQ(OBX_SessionReq(client_, OBX_SESS_OP_SUSPEND, 0), OBX_SUCCESS);
  Pump();
  // The timeout offered is twice the layer's only with SRM; here the layer's 600 s.
  EXPECT_EQ(Param(g_link.client_sent.back(), OBX_TAG_SESS_PARAM_TOUT), Be32(600));
  obx_csm_event(g_link.cl, OBX_PORT_CLOSE_CEVT, nullptr);
  obx_ssm_event(g_link.sr, OBX_PORT_CLOSE_SEVT, nullptr);
  const int closes = g_link.closes;
  ASSERT_EQ(Resume(static_cast<UINT8>(ssn + 1)), OBX_SUCCESS);
  EXPECT_EQ(g_p.client_heard.back(), (std::pair<tOBX_EVENT, UINT8>{OBX_SESSION_RSP_EVT, OBX_RSP_LOCAL_AUTH_FAIL}));
  EXPECT_EQ(g_link.closes, closes + 1);
  EXPECT_EQ(Count(g_p.client_heard, OBX_CONNECT_RSP_EVT, OBX_RSP_OK), 1);  // only the first connect
}

// The server's suspended sessions on virtual time: an entry leaves when its timeout has passed
// (seconds, not ticks); a full table gives the entry with the least time left to a new peer, one
// without a timer first.
TEST_F(ObxSessionTest, SuspendedEntriesExpireAndAFullTableReplacesTheLeastTimeLeft) {
  StartServer(kServerNonce, false, 4);
  tOBX_SR_CB* p_cb = obx_sr_get_cb(server_);
  UINT8 info[OBX_SESSION_INFO_SIZE] = {};
  info[OBX_SESS_INFO_ST_IDX] = OBX_SS_CONNECTED;
  auto add = [&](UINT8 peer, UINT32 timeout) {
    BD_ADDR a = {1, 2, 3, 4, 5, peer};
    info[0] = peer;  // tells the entries apart
    ASSERT_EQ(OBX_AddSuspendedSession(server_, a, info, timeout, 0, 0), OBX_SUCCESS);
  };
  auto peers = [&]() {
    std::vector<int> out;
    const auto* p_tbl = reinterpret_cast<const tOBX_SPND_CB*>(p_cb->p_susp + 1);
    for (int i = 0; i < 4; ++i) out.push_back(p_tbl[i].state != 0 ? p_tbl[i].sess_info[0] : 0);
    return out;
  };
  auto seconds = [](int n) {
    for (int i = 0; i < n; ++i) btu_process_timer_evt();
  };
  add(1, 30);
  seconds(29);
  EXPECT_EQ(peers(), (std::vector<int>{1, 0, 0, 0}));
  seconds(1);
  EXPECT_EQ(peers(), (std::vector<int>{0, 0, 0, 0}));

  add(1, 100);
  add(2, 50);
  add(3, 0xFFFFFFFF);
  add(4, 80);
  add(2, 200);  // the same peer takes its own entry
  EXPECT_EQ(peers(), (std::vector<int>{1, 2, 3, 4}));
  add(5, 100);  // full: the entry without a timer goes first
  EXPECT_EQ(peers(), (std::vector<int>{1, 2, 5, 4}));
  seconds(10);
  add(6, 100);  // then the one with the least time left (4: 70 s)
  EXPECT_EQ(peers(), (std::vector<int>{1, 2, 5, 6}));
  seconds(89);
  EXPECT_EQ(peers(), (std::vector<int>{1, 2, 5, 6}));
  seconds(1);  // 100 s: 1 and 5 expire; 2 (200 s) and 6 (added 10 s later) stay
  EXPECT_EQ(peers(), (std::vector<int>{0, 2, 0, 6}));
  EXPECT_EQ(OBX_AddSuspendedSession(server_, kClientAddr, nullptr, 10, 0, 0), OBX_BAD_HANDLE);
}
// A server that authenticates every Connect, in a session: the challenge and the answer carry the
// session's sequence numbers, and the profile hears of the session before the connection.
TEST_F(ObxSessionTest, AuthenticatedConnectInASession) {
  StartServer();
  tOBX_SR_CB* p_cb = obx_sr_get_cb(server_);
  p_cb->p_auth = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_AUTH_REC)));
  std::memset(p_cb->p_auth, 0, BT_HDR_SIZE + sizeof(tOBX_AUTH_REC));
  CreateAndConnect();
  ASSERT_EQ(g_link.server_sent.size(), 3u);  // session, challenge, connected
  EXPECT_EQ(g_link.server_sent[1][0], 0xC1);
  EXPECT_EQ(g_link.server_sent[2][0], 0xA0);
  ASSERT_EQ(g_link.client_sent.size(), 3u);
  EXPECT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
  EXPECT_EQ(g_link.cl->sess_st, OBX_SESS_ACTIVE);
  // Each packet's sequence number in turn: the first Connect 0, its challenge 1, the second 1, OK 2.
  const auto ssn_of = [](const Bytes& pkt) {
    for (const ParsedHdr& h : ParseHeaders(Bytes(pkt.begin() + 7, pkt.end())))
      if (h.id == OBX_HI_SESSION_SN) return int(h.value[0]);
    return -1;
  };
  EXPECT_EQ(ssn_of(g_link.client_sent[1]), 0);
  EXPECT_EQ(ssn_of(g_link.server_sent[1]), 1);
  EXPECT_EQ(ssn_of(g_link.client_sent[2]), 1);
  EXPECT_EQ(ssn_of(g_link.server_sent[2]), 2);
  const std::vector<tOBX_EVENT> tail(g_p.server_heard.end() - 2, g_p.server_heard.end());
  EXPECT_EQ(tail, (std::vector<tOBX_EVENT>{OBX_SESSION_REQ_EVT, OBX_CONNECT_REQ_EVT}));
  EXPECT_EQ(g_p.sr_sess.p_sess_info, g_link.sr->sess_info);
  EXPECT_EQ(obx_get_be32(&g_link.sr->sess_info[OBX_SESS_INFO_ID_IDX]), g_link.sr->conn_id);
}
}  // namespace
