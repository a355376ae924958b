// Digest authentication: MD5 against its published vectors and an independent implementation, the
// nonce text, and a client and a server engine joined back to back (their sends queued and handed
// to the other side) for every way a Connect's challenge can go; then the bytes of malformed
// challenges and responses, and the bounded header copy.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "stack/obex/obx_int.h"
#include "stack/obex/obx_md5.h"
#include "tests/stack/obex/obex_fixture.h"
#include "tests/support/files.h"

namespace {

using namespace obextest;

std::string HexOf(const UINT8* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof(buf), "%02x", p[i]);
    s += buf;
  }
  return s;
}

std::string Md5Hex(const Bytes& data) {
  ObxMd5 md5;
  obx_md5_init(&md5);
  // In uneven pieces, so that the block joins are taken too.
  size_t at = 0;
  for (size_t step = 1; at < data.size(); step = step * 3 % 71 + 1) {
    const size_t n = std::min(step, data.size() - at);
    obx_md5_update(&md5, data.data() + at, n);
    at += n;
  }
  UINT8 d[16];
  obx_md5_final(&md5, d);
  return HexOf(d, 16);
}

TEST(ObxMd5Test, PublishedVectors) {
  const struct {
    const char* text;
    const char* digest;
  } kRows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& row : kRows) {
    const std::string t = row.text;
    EXPECT_EQ(Md5Hex(Bytes(t.begin(), t.end())), row.digest) << '"' << t << '"';
  }
}

// Every length around the padding boundaries against the system's openssl.
TEST(ObxMd5Test, AgreesWithOpensslAroundBlockBoundaries) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl here";
  testsupport::TempFolder dir("obx_md5");
  for (size_t len : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    Bytes data(len);
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 131 + len);
    const std::string path = dir.File("in.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    FILE* p = popen(("openssl dgst -md5 -r " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[33] = {};
    ASSERT_EQ(fread(out, 1, 32, p), 32u);
    pclose(p);
    EXPECT_EQ(Md5Hex(data), std::string(out, 32)) << "length " << len;
  }
}

UINT32 g_nonce = 7;
UINT32 FixedNonce() { return g_nonce; }

TEST(ObxNonceTest, SixteenZeroPaddedDigitsAndTheDigestOverThem) {
  UINT8 text[OBX_NONCE_SIZE];
  const struct {
    UINT32 n;
    const char* text;
  } kRows[] = {{7, "0000000000000007"}, {0, "0000000000000000"}, {4294967295u, "0000004294967295"}};
  for (const auto& row : kRows) {
    obx_nonce_text(row.n, text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), OBX_NONCE_SIZE), row.text);
  }
  // MD5("0000000000000007:1234"), as any other implementation computes it.
  UINT8 d[OBX_DIGEST_SIZE];
  obx_nonce_text(7, text);
  ObxDigest(d, text, reinterpret_cast<const UINT8*>("1234"), 4);
  EXPECT_EQ(HexOf(d, 16), "64f0dad5ae581c56487bf46ae7ff5963");
  EXPECT_TRUE(OBX_VerifyResponse(7, reinterpret_cast<const UINT8*>("1234"), 4, d));
  EXPECT_FALSE(OBX_VerifyResponse(8, reinterpret_cast<const UINT8*>("1234"), 4, d));
  EXPECT_FALSE(OBX_VerifyResponse(7, reinterpret_cast<const UINT8*>("1234"), 0, d));
  EXPECT_FALSE(OBX_VerifyResponse(7, nullptr, 4, d));
}

// ----- A client and a server back to back ---------------------------------------------------------

struct Link {
  tOBX_CL_CB* cl = nullptr;
  tOBX_SR_SESS_CB* sr = nullptr;
  std::deque<Bytes> to_server, to_client;
  std::vector<Bytes> server_sent, client_sent;
  int closes = 0;
};
Link g_link;

struct Profile {
  std::string client_password, server_password;
  std::string userid;
  bool client_challenges = false;
  int client_answers = 1;  // how many challenges the client answers
  // What the profiles heard.
  std::vector<std::pair<tOBX_EVENT, UINT8>> client_heard;
  std::vector<tOBX_EVENT> server_heard;
  tOBX_STATUS auth_status = 0xFF;
  Bytes server_userid;
  tOBX_EVT_PARAM connect_param = {};  // the server's connect event's
  tOBX_HANDLE connect_handle = 0;
};
Profile g_prof;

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

const UINT8* U(const std::string& s) { return reinterpret_cast<const UINT8*>(s.data()); }
UINT8 L(const std::string& s) { return static_cast<UINT8>(s.size()); }

void ClientCallback(tOBX_HANDLE h, tOBX_EVENT event, UINT8 code, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
  g_prof.client_heard.push_back({event, code});
  if (p_pkt) GKI_freebuf(p_pkt);
  if (event == OBX_PASSWORD_EVT && g_prof.client_answers-- > 0) {
    g_prof.auth_status = OBX_AuthResponse(h, U(g_prof.client_password), L(g_prof.client_password),
                                          U(g_prof.userid), L(g_prof.userid), g_prof.client_challenges);
  }
}
void ServerCallback(tOBX_HANDLE h, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  g_prof.server_heard.push_back(event);
  if (event == OBX_CONNECT_REQ_EVT) {
    g_prof.connect_param = param;
    g_prof.connect_handle = h;
  }
  if (event == OBX_PASSWORD_EVT) {
    UINT8* p_uid = nullptr;
    UINT8 uid_len = 0;
    OBX_ReadAuthParams(p_pkt, &p_uid, &uid_len, nullptr, nullptr);
    g_prof.server_userid = p_uid ? Bytes(p_uid, p_uid + uid_len) : Bytes{};
  }
  if (p_pkt) GKI_freebuf(p_pkt);
  if (event == OBX_PASSWORD_EVT)
    OBX_Password(h, U(g_prof.server_password), L(g_prof.server_password), U(g_prof.userid), L(g_prof.userid));
  else if (event == OBX_CONNECT_REQ_EVT && g_link.sr->state == OBX_SS_CONN_INDICATED)
    OBX_ConnectRsp(h, OBX_RSP_OK, nullptr);
}

class ObxAuthTest : public ObexGkiTest {
 protected:
  void SetUp() override {
    ObexGkiTest::SetUp();
    g_link = Link{};
    g_prof = Profile{};
    g_nonce = 7;
    obx_nonce_source = FixedNonce;
  }
  void TearDown() override {
    obx_auth_seams_reset();
    if (g_link.cl != nullptr && obx_cl_get_cb(client_) != nullptr) obx_cl_free_cb(g_link.cl);
    if (obx_sr_get_cb(server_) != nullptr) obx_sr_free_cb(server_);
    ObexGkiTest::TearDown();
  }
  // A server (authenticating with `option`, or not) and a client, their transports up.
  void Start(bool authenticate, UINT8 option = 0, const std::string& realm = "") {
    tOBX_SR_ALLOC a = {};
    a.mtu = OBX_MAX_MTU;
    a.max_sessions = 1;
    a.p_cback = ServerCallback;
    server_ = obx_sr_alloc_cb(&a);
    ASSERT_NE(server_, 0);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(server_);
    if (authenticate) {
      p_cb->p_auth = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + sizeof(tOBX_AUTH_REC)));
      auto* p_rec = reinterpret_cast<tOBX_AUTH_REC*>(p_cb->p_auth + 1);
      std::memset(p_rec, 0, sizeof(*p_rec));
      p_rec->option = option;
      p_rec->realm_charset = 0;  // ASCII
      p_rec->realm_len = L(realm);
      std::memcpy(p_rec->realm, realm.data(), realm.size());
    }
    g_link.sr = obx_sr_get_scb(server_);
    g_link.sr->state = OBX_SS_NOT_CONNECTED;
    g_link.sr->ll_cb.id = 1;
    g_link.sr->ll_cb.rx_mtu = OBX_MAX_MTU;
    g_link.sr->ll_cb.p_send_fn = ServerSend;
    g_link.sr->ll_cb.p_close_fn = Close;
    const BD_ADDR peer = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x02};
    bdaddr_copy(g_link.sr->peer_addr, peer);
    g_link.cl = obx_cl_alloc_cb();
    g_link.cl->p_cback = ClientCallback;
    g_link.cl->state = OBX_CS_NOT_CONNECTED;
    g_link.cl->ll_cb.id = 2;
    g_link.cl->ll_cb.rx_mtu = OBX_MAX_MTU;
    g_link.cl->ll_cb.p_send_fn = ClientSend;
    g_link.cl->ll_cb.p_close_fn = Close;
    client_ = g_link.cl->ll_cb.handle;
  }
  // Hands each queued packet to the other side until both are quiet.
  void Pump() {
    for (int rounds = 0; rounds < 50 && !(g_link.to_server.empty() && g_link.to_client.empty()); ++rounds) {
      if (server_off_) g_link.to_server.clear();
      if (!g_link.to_server.empty()) {
        const Bytes b = g_link.to_server.front();
        g_link.to_server.pop_front();
        UINT16 kind = 0;
        const UINT8 evt = obx_verify_request(b[0], &kind);
        BT_HDR* p = RxPacket(kind, b);
        obx_rx_hdr(p)->code = b[0];
        obx_rx_hdr(p)->sm_evt = evt;
        obx_sr_proc_pkt(g_link.sr, p);
      }
      if (!g_link.to_client.empty() && obx_cl_get_cb(client_) == g_link.cl) {
        const Bytes b = g_link.to_client.front();
        g_link.to_client.pop_front();
        BT_HDR* p = RxPacket(OBX_KIND_PUT_RSP, b);
        obx_rx_hdr(p)->code = b[0];
        obx_rx_hdr(p)->sm_evt = obx_verify_response(b[0]);
        obx_cl_proc_pkt(g_link.cl, p);
      }
    }
  }
  void Connect(const Bytes& hdrs = {}) {
    BT_HDR* p = OBX_HdrInit(client_, 255);
    if (!hdrs.empty()) std::memcpy(obx_pkt_data(p), hdrs.data(), hdrs.size());
    p->len = static_cast<UINT16>(hdrs.size());
    ASSERT_TRUE(obx_ca_connect_req(g_link.cl, p));
    Pump();
  }
  // The connect event after the password carries the connection as a plain connect's does: the
  // packet length the client's last Connect offered, the session's handle and the peer's address.
  static void ExpectConnectParam() {
    ASSERT_FALSE(g_link.client_sent.empty());
    const Bytes& req = g_link.client_sent.back();
    ASSERT_GE(req.size(), 7u);
    EXPECT_EQ(g_prof.connect_param.conn.mtu, (req[5] << 8) | req[6]);
    EXPECT_EQ(g_prof.connect_param.conn.handle, g_prof.connect_handle);
    EXPECT_EQ(0, std::memcmp(g_prof.connect_param.conn.peer_addr, g_link.sr->peer_addr, BD_ADDR_LEN));
  }
  // The triplets of header `id` in packet bytes, by tag.
  static std::vector<std::pair<UINT8, Bytes>> Triplets(const Bytes& pkt, UINT8 id, size_t fixed) {
    std::vector<std::pair<UINT8, Bytes>> out;
    for (const ParsedHdr& h : ParseHeaders(Bytes(pkt.begin() + fixed, pkt.end()))) {
      if (h.id != id) continue;
      for (size_t at = 0; at + 2 <= h.value.size(); at += 2 + h.value[at + 1])
        out.push_back({h.value[at], Bytes(h.value.begin() + at + 2, h.value.begin() + at + 2 + h.value[at + 1])});
    }
    return out;
  }
  tOBX_HANDLE server_ = 0, client_ = 0;
  bool server_off_ = false;  // the test answers for the server
};

Bytes Digest(const std::string& nonce, const std::string& pw) {
  UINT8 d[16];
  ObxDigest(d, U(nonce), U(pw), L(pw));
  return Bytes(d, d + 16);
}
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Server challenges, client answers; mutual; wrong passwords on either side; user ids.
TEST_F(ObxAuthTest, ConnectChallengeOutcomes) {
  enum Outcome { kConnected, kNewChallenge, kUseridMissing };
  const struct {
    const char* name;
    bool server_auth;
    UINT8 option;
    bool mutual;
    const char* client_pw;
    const char* server_pw;
    const char* userid;
    Outcome outcome;
  } kRows[] = {
      {"server challenges, right password", true, 0, false, "1234", "1234", "", kConnected},
      {"mutual, both right", true, 0, true, "1234", "1234", "", kConnected},
      {"wrong client password", true, 0, false, "0000", "1234", "", kNewChallenge},
      {"user id required and given", true, OBX_AUTH_OPT_USERID, false, "pw", "pw", "alice", kConnected},
      {"user id required, none given", true, OBX_AUTH_OPT_USERID, false, "pw", "pw", "", kUseridMissing},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Start(row.server_auth, row.option, "corvane");
    g_prof.client_password = row.client_pw;
    g_prof.server_password = row.server_pw;
    g_prof.userid = row.userid;
    g_prof.client_challenges = row.mutual;
    Connect();
    // The first answer is always the challenge: nonce text of the stubbed source, options, realm.
    ASSERT_GE(g_link.server_sent.size(), 1u);
    EXPECT_EQ(g_link.server_sent[0][0], 0xC1);
    const auto chal = Triplets(g_link.server_sent[0], OBX_HI_CHALLENGE, 7);
    ASSERT_GE(chal.size(), 2u);
    EXPECT_EQ(chal[0], (std::pair<UINT8, Bytes>{0, FromHex("30303030303030303030303030303037")}));
    const size_t realm_at = row.option != 0 ? 2 : 1;
    if (row.option != 0) EXPECT_EQ(chal[1], (std::pair<UINT8, Bytes>{1, Bytes{row.option}}));
    ASSERT_GT(chal.size(), realm_at);
    EXPECT_EQ(chal[realm_at].first, 2);
    EXPECT_EQ(Text(chal[realm_at].second), std::string(1, '\0') + "corvane");
    switch (row.outcome) {
      case kConnected: {
        ASSERT_EQ(g_link.client_sent.size(), 2u);
        const auto rsp = Triplets(g_link.client_sent[1], OBX_HI_AUTH_RSP, 7);
        ASSERT_GE(rsp.size(), 1u);
        EXPECT_EQ(rsp[0].second, Digest("0000000000000007", row.client_pw));
        EXPECT_EQ(g_prof.server_userid, Bytes(row.userid, row.userid + strlen(row.userid)));
        ASSERT_EQ(g_link.server_sent.size(), 2u);
        EXPECT_EQ(g_link.server_sent[1][0], 0xA0);
        if (row.mutual) {
          // The client's own nonce (the stub's next number) and the server's digest over it.
          const auto cl_chal = Triplets(g_link.client_sent[1], OBX_HI_CHALLENGE, 7);
          ASSERT_EQ(cl_chal.size(), 1u);
          const auto sr_rsp = Triplets(g_link.server_sent[1], OBX_HI_AUTH_RSP, 7);
          ASSERT_EQ(sr_rsp.size(), 1u);
          EXPECT_EQ(sr_rsp[0].second, Digest(Text(cl_chal[0].second), row.server_pw));
        }
        EXPECT_EQ(g_link.cl->state, OBX_CS_CONNECTED);
        EXPECT_EQ(g_link.sr->state, OBX_SS_CONNECTED);
        EXPECT_EQ(g_prof.client_heard.back(), (std::pair<tOBX_EVENT, UINT8>{OBX_CONNECT_RSP_EVT, OBX_RSP_OK}));
        EXPECT_EQ(g_prof.server_heard, (std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT, OBX_CONNECT_REQ_EVT}));
        ExpectConnectParam();
        break;
      }
      case kNewChallenge: {
        ASSERT_EQ(g_link.server_sent.size(), 2u);
        EXPECT_EQ(g_link.server_sent[1][0], 0xC1);
        EXPECT_FALSE(Triplets(g_link.server_sent[1], OBX_HI_CHALLENGE, 7).empty());
        EXPECT_EQ(g_link.sr->state, OBX_SS_WAIT_AUTH);
        EXPECT_EQ(g_prof.server_heard, std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT});
        EXPECT_EQ(g_prof.client_heard.size(), 2u);  // two challenges, no connect
        for (const auto& h : g_prof.client_heard) EXPECT_EQ(h.first, OBX_PASSWORD_EVT);
        EXPECT_EQ(g_link.cl->state, OBX_CS_UNAUTH);
        break;
      }
      case kUseridMissing:
        EXPECT_EQ(g_prof.auth_status, OBX_FAILURE);
        EXPECT_EQ(g_link.client_sent.size(), 1u);  // nothing after the first Connect
        EXPECT_EQ(g_link.server_sent.size(), 1u);
        break;
    }
  }
}

// A client that challenged in turn checks the server's digest: a wrong or missing one is reported
// as the local failure 8 and the client disconnects.
TEST_F(ObxAuthTest, ClientDisconnectsWhenTheServersDigestIsWrongOrMissing) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "wrong");
    TearDown();
    SetUp();
    Start(false);
    g_prof.client_password = "1234";
    g_prof.client_challenges = true;
    server_off_ = true;
    ASSERT_TRUE(obx_ca_connect_req(g_link.cl, OBX_HdrInit(client_, 255)));
    g_link.to_client.push_back(Packet(
        0xC1, Cat({FromHex("10001FD9"), Hdr::Seq(OBX_HI_CHALLENGE, Cat({Bytes{0, 16}, Bytes(16, 0x30)}))})));
    g_nonce = 99;
    Pump();
    ASSERT_EQ(g_link.client_sent.size(), 2u);
    // Right for "0000000000000099" with another password, or no response at all.
    const Bytes answer = missing ? Bytes{} : Hdr::Seq(OBX_HI_AUTH_RSP, Cat({Bytes{0, 16}, Digest("0000000000000099", "12345")}));
    g_link.to_client.push_back(Packet(0xA0, Cat({FromHex("10001FD9"), answer})));
    Pump();
    ASSERT_EQ(g_prof.client_heard.size(), 2u);
    EXPECT_EQ(g_prof.client_heard[1], (std::pair<tOBX_EVENT, UINT8>{OBX_CONNECT_RSP_EVT, OBX_RSP_LOCAL_AUTH_FAIL}));
    ASSERT_EQ(g_link.client_sent.size(), 3u);
    EXPECT_EQ(g_link.client_sent[2], FromHex("810003"));
    EXPECT_EQ(g_link.cl->state, OBX_CS_DISCNT_RS);
  }
}

// A client that challenges a server that does not authenticate: the server's profile gives the
// password and the answer carries the digest over the client's nonce.
TEST_F(ObxAuthTest, ServerWithoutAuthenticationAnswersTheClientsChallenge) {
  Start(false);
  g_prof.server_password = "secret";
  const Bytes nonce = FromHex("31323334353637383930313233343536");
  Connect(Hdr::Seq(OBX_HI_CHALLENGE, Cat({Bytes{0, 16}, nonce})));
  EXPECT_EQ(g_prof.server_heard, (std::vector<tOBX_EVENT>{OBX_PASSWORD_EVT, OBX_CONNECT_REQ_EVT}));
  ExpectConnectParam();
  ASSERT_EQ(g_link.server_sent.size(), 1u);
  EXPECT_EQ(g_link.server_sent[0][0], 0xA0);
  const auto rsp = Triplets(g_link.server_sent[0], OBX_HI_AUTH_RSP, 7);
  ASSERT_EQ(rsp.size(), 1u);
  EXPECT_EQ(rsp[0].second, Digest(Text(nonce), "secret"));
}

// Malformed triplets are no challenge and no response at all.
TEST_F(ObxAuthTest, MalformedTripletsCountAsAbsent) {
  const Bytes nonce15 = FromHex("303030303030303030303030303030");
  const Bytes nonce16 = FromHex("30303030303030303030303030303037");
  // Client side: an Unauthorized answer whose challenge is malformed ends the connect.
  const struct {
    const char* name;
    Bytes challenge;
  } kClientRows[] = {
      {"15-byte nonce", Cat({Bytes{0, 15}, nonce15})},
      {"empty realm", Cat({Bytes{0, 16}, nonce16, Bytes{2, 0}})},
      {"empty options", Cat({Bytes{0, 16}, nonce16, Bytes{1, 0}})},
      {"no nonce", Bytes{1, 1, 0}},
  };
  for (const auto& row : kClientRows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Start(false);
    BT_HDR* p = OBX_HdrInit(client_, 255);
    ASSERT_TRUE(obx_ca_connect_req(g_link.cl, p));
    g_link.to_server.clear();
    g_link.to_client.push_back(Packet(0xC1, Cat({FromHex("10001FD9"), Hdr::Seq(OBX_HI_CHALLENGE, row.challenge)})));
    Pump();
    ASSERT_FALSE(g_prof.client_heard.empty());
    EXPECT_EQ(g_prof.client_heard[0], (std::pair<tOBX_EVENT, UINT8>{OBX_CONNECT_RSP_EVT, OBX_RSP_UNAUTHORIZED}));
    EXPECT_EQ(g_prof.auth_status, 0xFF);  // never asked for a password
    EXPECT_GE(g_link.closes, 1);
  }
  // Server side: a Connect whose response digest is not 16 bytes gets a new challenge.
  for (size_t len : {15u, 17u}) {
    SCOPED_TRACE(len);
    TearDown();
    SetUp();
    Start(true);
    g_prof.server_password = "1234";
    g_link.to_server.push_back(Packet(0x80, FromHex("10001FD9")));
    Pump();
    ASSERT_EQ(g_link.sr->state, OBX_SS_WAIT_AUTH);
    g_nonce = 8;
    const Bytes digest = Cat({Digest("0000000000000007", "1234"), Bytes(len - 16 + 16, 0)});
    g_link.to_server.push_back(
        Packet(0x80, Cat({FromHex("10001FD9"),
                          Hdr::Seq(OBX_HI_AUTH_RSP, Cat({Bytes{0, static_cast<UINT8>(len)}, Bytes(digest.begin(), digest.begin() + len)}))})));
    Pump();
    EXPECT_TRUE(g_prof.server_heard.empty());
    ASSERT_EQ(g_link.server_sent.size(), 2u);
    EXPECT_EQ(g_link.server_sent[1][0], 0xC1);
    const auto chal = Triplets(g_link.server_sent[1], OBX_HI_CHALLENGE, 7);
    ASSERT_EQ(chal.size(), 1u);
    EXPECT_EQ(Text(chal[0].second), "0000000000000008");
  }
}

// A Connect holding an old response and a challenge of its own, to a server with a Target: the
// challenge answer turns Target into Who and carries none of the old authentication headers.
TEST_F(ObxAuthTest, UnauthorizedAnswerDropsTheOldAuthenticationHeaders) {
  Start(true);
  tOBX_SR_CB* p_cb = obx_sr_get_cb(server_);
  const Bytes target = FromHex("F9EC7BC4953C11D2984E525400DC9E09");
  p_cb->target_len = 16;
  std::memcpy(p_cb->target, target.data(), 16);
  const Bytes old_rsp = Hdr::Seq(OBX_HI_AUTH_RSP, Cat({Bytes{0, 16}, Bytes(16, 0xAA)}));
  const Bytes their_chal = Hdr::Seq(OBX_HI_CHALLENGE, Cat({Bytes{0, 16}, Bytes(16, 0x31)}));
  const Bytes name = Hdr::Text(OBX_HI_NAME, u"x");
  g_link.to_server.push_back(
      Packet(0x80, Cat({FromHex("10001FD9"), Hdr::Seq(OBX_HI_TARGET, target), old_rsp, their_chal, name})));
  Pump();
  ASSERT_EQ(g_link.server_sent.size(), 1u);
  const Bytes& c1 = g_link.server_sent[0];
  const Bytes chal = Hdr::Seq(OBX_HI_CHALLENGE, Cat({Bytes{0, 16}, FromHex("30303030303030303030303030303037")}));
  EXPECT_EQ(c1, Packet(0xC1, Cat({FromHex("10001FD9"), Hdr::Seq(OBX_HI_WHO, target), name, chal})));
}

// The copy is bounded by the destination: a header that does not fit refuses the copy.
TEST_F(ObxAuthTest, HeaderCopyStopsAtTheDestinationsRoom) {
  const Bytes body = Hdr::Seq(OBX_HI_BODY, Bytes(300, 0x55));
  const Bytes name = Hdr::Text(OBX_HI_NAME, u"n");
  const Bytes conn_id = Hdr::Int(OBX_HI_CONN_ID, 5);
  BT_HDR* p_src = RxPacket(OBX_KIND_PUT_REQ, Packet(0x02, Cat({conn_id, name, body})));
  const UINT8 kSkip[] = {OBX_HI_CONN_ID, 0};
  // Room for the name but not the body.
  BT_HDR* p_small = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + OBX_HDR_OFFSET + 64));
  p_small->offset = OBX_HDR_OFFSET;
  p_small->len = 0;
  p_small->layer_specific = 0;
  p_small->event = 0;
  EXPECT_EQ(obx_copy_and_rm_auth_hdrs(p_src, p_small, kSkip), OBX_NO_RESOURCES);
  EXPECT_LE(p_small->len, GKI_get_buf_size(p_small) - BT_HDR_SIZE - p_small->offset);
  // With room, the fixed part, the name and the body, without the Connection Id.
  BT_HDR* p_big = OBX_HdrInit(OBX_HANDLE_NULL, 1000);
  p_big->len = 0;
  BT_HDR* p_dst = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + OBX_HDR_OFFSET + 600));
  p_dst->offset = OBX_HDR_OFFSET;
  p_dst->len = 0;
  p_dst->layer_specific = 0;
  EXPECT_EQ(obx_copy_and_rm_auth_hdrs(p_src, p_dst, kSkip), OBX_SUCCESS);
  EXPECT_EQ(PktBytes(p_dst), Packet(0x02, Cat({name, body})));
  EXPECT_EQ(p_dst->event, OBX_KIND_PUT_REQ);
  for (BT_HDR* p : {p_src, p_small, p_big, p_dst}) GKI_freebuf(p);
}

}  // namespace
