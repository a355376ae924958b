// The client's security decision before a read or write goes out (at once, signed, or after the
// link is encrypted), the queue of operations waiting for one encryption, and signed writes both
// ways: signing ours and verifying the peer's.
#include <gtest/gtest.h>

#include "stack/btm/btm_ble_sec.h"
#include "stack/btu/btm_vsc.h"
#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

// The recorders below read their answers from here and note what GATT asked of BTM. SetUp assigns
// a fresh one, so a counter or callback from one test never reaches the next.
struct Btm {
  std::vector<UINT8> encryptions;  // BTM's action of each BTM_SetEncryption
  UINT8 set_enc_status = BTM_CMD_STARTED;
  bool answer_at_once = false;  // BTM reports success before it returns
  // Holds the callback of the last encryption request, for a test to call later through Encrypted.
  // It stays null until GATT has asked for encryption.
  void (*p_cback)(const BD_ADDR, UINT8, void*, UINT8) = nullptr;
  UINT8 sec_req_act = BTM_BLE_SEC_REQ_ACT_ENCRYPT;
  UINT8 key_types = 0;
  UINT32 sign_counter = 7;
  UINT32 verified_counter = 0;  // the next counter the peer may use
  std::vector<Bytes> signed_data;
};
// The recorders capture nothing, so they reach their state through this single instance.
Btm& B() {
  static Btm b;
  return b;
}

const Bytes kMac = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

void InstallSecurityRecorders() {
  gatt_btm_seams.set_encryption = [](const BD_ADDR bda, UINT8 transport,
                                     void (*p_cback)(const BD_ADDR, UINT8, void*, UINT8), void* p_ref) -> UINT8 {
    // p_ref points to GATT's action byte. Its value is copied here, so later checks don't depend
    // on that memory.
    B().encryptions.push_back(*static_cast<UINT8*>(p_ref));
    B().p_cback = p_cback;
    if (B().answer_at_once) {
      // The flags change before the callback runs, so GATT already sees an encrypted link when it
      // takes the operation up again. All this happens while its own request to BTM has yet to
      // return.
      W().sec_flags = 0x14;
      p_cback(bda, transport, p_ref, BTM_SUCCESS);
      return BTM_SUCCESS;
    }
    return B().set_enc_status;
  };
  gatt_btm_seams.link_sec_check = [](const BD_ADDR, UINT8, UINT8* p_act) { *p_act = B().sec_req_act; };
  gatt_btm_seams.get_enc_key_type = [](const BD_ADDR, UINT8* p_types) -> BOOLEAN {
    *p_types = B().key_types;
    return TRUE;
  };
  gatt_btm_seams.data_signature = [](const BD_ADDR, const UINT8* p_text, UINT16 len, UINT8 sig[12]) -> BOOLEAN {
    B().signed_data.emplace_back(p_text, p_text + len);
    // The signature is the counter, low byte first, followed by the 8 bytes of kMac, 12 in all.
    // The first one in a test starts 07 00 00 00, the next 08 00 00 00.
    const UINT32 c = B().sign_counter++;
    for (int i = 0; i < 4; ++i) sig[i] = static_cast<UINT8>(c >> (8 * i));
    std::memcpy(sig + 4, kMac.data(), kMac.size());
    return TRUE;
  };
  // Accepts kMac with a counter not used before.
  gatt_btm_seams.verify_signature = [](const BD_ADDR, const UINT8*, UINT16, UINT32 counter,
                                       const UINT8* p_mac) -> BOOLEAN {
    // Both conditions must hold before the counter moves, so a wrong MAC uses nothing up. Once
    // counter 0 is accepted, the limit is 1: another 0 is refused and 1 passes.
    if (counter < B().verified_counter || std::memcmp(p_mac, kMac.data(), kMac.size()) != 0) return FALSE;
    B().verified_counter = counter + 1;
    return TRUE;
  };
}

class GattSecurityTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    B() = Btm{};
    // The recorders have to be in place before LinkUp, so that GATT meets them from the link's
    // first moment. What the link's start sent or reported is then discarded, because the tests
    // compare exact counts.
    InstallSecurityRecorders();
    peer_.db = {
        {0x0001, Uuid16(0x2800), Uuid16(0x180F)},
        {0x0010, Uuid16(0x2A19), {0x64}},
        {0x0011, Uuid16(0x2A1A), {0x32}},
    };
    LinkUp();
    SentAtt();
    W().events.clear();
  }
  // The returned status tells only whether GATT took the read. Its outcome arrives later as a
  // kCmpl event.
  tGATT_STATUS Read(tGATT_IF gif, UINT16 handle, UINT8 auth) {
    tGATT_READ_PARAM p{};
    p.by_handle.auth_req = auth;
    p.by_handle.handle = handle;
    return GATTC_Read(Conn(gif), GATT_READ_BY_HANDLE, &p);
  }
  tGATT_STATUS WriteCmd(tGATT_IF gif, const Bytes& value, UINT8 auth) {
    tGATT_ATTR_VALUE v{};
    v.handle = 0x0010;
    v.auth_req = auth;
    v.len = static_cast<UINT16>(value.size());
    std::memcpy(v.value, value.data(), value.size());
    return GATTC_Write(Conn(gif), GATT_WRITE_NO_RSP, &v);
  }
  // BTM reports the encryption that GATT asked for.
  void Encrypted(UINT8 result, UINT8 flags) {
    // A test must have caused an encryption request first, otherwise there is no callback to call.
    ASSERT_NE(B().p_cback, nullptr);
    W().sec_flags = flags;
    // The reference handed back is this zero byte, not the action GATT passed in. Being static, it
    // stays valid after the call returns.
    static UINT8 act = 0;
    B().p_cback(kPeer, BT_TRANSPORT_LE, &act, result);
  }
};

// All rows run one after another on the same link, so each must leave it idle for the next.
TEST_F(GattSecurityTest, TheRequirementAndTheLinksSecurityDecide) {
  enum Outcome { kAtOnce, kSigned, kEncrypt };
  struct Row {
    const char* name;
    UINT8 auth;
    UINT8 flags;
    bool write_cmd;
    UINT8 key_types;
    Outcome outcome;
    UINT8 btm_action = 0;
  };
  // The columns are name, auth, link flags, write command or read, key types, outcome and BTM
  // action. In the last row a signing key is known (0x40), yet the command goes out unsigned
  // because flags 0x14 mean the link is already encrypted.
  const std::vector<Row> rows = {
      {"none, plain link", 0, 0x00, false, 0, kAtOnce},
      {"no MITM, plain link", 1, 0x00, false, 0, kEncrypt, BTM_BLE_SEC_ENCRYPT_NO_MITM},
      {"no MITM, encrypted", 1, 0x04, false, 0, kAtOnce},
      {"MITM, encrypted unauthenticated", 2, 0x14, false, 0, kEncrypt, BTM_BLE_SEC_ENCRYPT_MITM},
      {"MITM, authenticated", 2, 0x16, false, 0, kAtOnce},
      {"signed read, no key", 3, 0x00, false, 0, kEncrypt, BTM_BLE_SEC_ENCRYPT_NO_MITM},
      {"signed read, key known", 3, 0x10, false, 0, kEncrypt, BTM_BLE_SEC_ENCRYPT},
      {"signed command with a signing key", 3, 0x10, true, 0x40, kSigned},
      {"signed command without one", 3, 0x10, true, 0x20, kEncrypt, BTM_BLE_SEC_ENCRYPT},
      {"signed MITM command, authenticated key", 4, 0x20, true, 0x40, kSigned},
      {"signed MITM, encrypted unauthenticated", 4, 0x14, false, 0x40, kEncrypt, BTM_BLE_SEC_ENCRYPT_MITM},
      {"plain command on an encrypted link", 3, 0x14, true, 0x40, kAtOnce},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    B().encryptions.clear();
    B().key_types = row.key_types;
    W().sec_flags = row.flags;
    W().events.clear();
    peer_.received.clear();
    // The call succeeds in every row, even where the operation must first wait for encryption.
    // What differs is what the peer has received after Pump.
    ASSERT_EQ(row.write_cmd ? WriteCmd(p_if_, {0x01, 0x02}, row.auth) : Read(p_if_, 0x0010, row.auth), GATT_SUCCESS);
    Pump();
    switch (row.outcome) {
      case kAtOnce:
        EXPECT_TRUE(B().encryptions.empty());
        ASSERT_EQ(peer_.received.size(), 1u);
        EXPECT_EQ(peer_.received[0][0], row.write_cmd ? GATT_CMD_WRITE : GATT_REQ_READ);
        break;
      case kSigned:
        EXPECT_TRUE(B().encryptions.empty());
        ASSERT_EQ(peer_.received.size(), 1u);
        // The recorder has already advanced the counter, hence the minus one: the first signed row
        // carries 07 00. The two zero bytes are the counter's upper half.
        EXPECT_EQ(peer_.received[0], Cat({{0xD2, 0x10, 0x00, 0x01, 0x02}, Le16(B().sign_counter - 1), {0x00, 0x00}, kMac}));
        ASSERT_EQ(B().signed_data.size(), 1u);
        // The signed text is the op code, handle and value, without the counter or MAC.
        EXPECT_EQ(B().signed_data.back(), (Bytes{0xD2, 0x10, 0x00, 0x01, 0x02}));
        B().signed_data.clear();
        break;
      case kEncrypt:
        EXPECT_EQ(B().encryptions, (std::vector<UINT8>{row.btm_action}));
        EXPECT_TRUE(peer_.received.empty());
        Encrypted(0x05, row.flags);  // fails: the operation ends with 0x89 and the link is idle again
        ASSERT_EQ(EventsOf(Event::kCmpl).size(), 1u);
        EXPECT_EQ(EventsOf(Event::kCmpl)[0].status, GATT_AUTH_FAIL);
        break;
    }
    // This holds after each outcome: nothing is left queued and no security action is pending,
    // which the next row relies on.
    EXPECT_EQ(Link()->sec_act, GATT_SEC_NONE);
    EXPECT_TRUE(GKI_queue_is_empty(&Link()->pending_enc_clcb));
  }
}

TEST_F(GattSecurityTest, TwoReadsWaitForOneEncryptionAndGoOutInOrder) {
  ASSERT_EQ(Read(p_if_, 0x0010, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  B().sec_req_act = BTM_BLE_SEC_REQ_ACT_DISCARD;  // BTM: an encryption is under way
  ASSERT_EQ(Read(q_if_, 0x0011, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  EXPECT_EQ(B().encryptions.size(), 1u);
  EXPECT_TRUE(SentAtt().empty());
  // The encryption is no longer under way once BTM reports it, so the answer is set back before
  // the waiting reads are resumed.
  B().sec_req_act = BTM_BLE_SEC_REQ_ACT_ENCRYPT;
  Encrypted(BTM_SUCCESS, 0x14);
  // Each request is 0x0A and the handle, low byte first. P's read of 0x0010 was queued first and
  // so leaves first.
  EXPECT_EQ(Pump(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}, {0x0A, 0x11, 0x00}}));
  const auto cmpls = EventsOf(Event::kCmpl);
  ASSERT_EQ(cmpls.size(), 2u);
  EXPECT_EQ(cmpls[0].conn_id, Conn(p_if_));
  EXPECT_EQ(cmpls[0].value(), (Bytes{0x64}));
  EXPECT_EQ(cmpls[1].conn_id, Conn(q_if_));
  EXPECT_EQ(cmpls[1].value(), (Bytes{0x32}));
  // Still one: resuming Q's read did not ask BTM again.
  EXPECT_EQ(B().encryptions.size(), 1u);
  EXPECT_EQ(Link()->sec_act, GATT_SEC_NONE);
}

TEST_F(GattSecurityTest, AnEncryptionAlreadyPendingResumesOnTheLinksEncryptionChange) {
  B().sec_req_act = BTM_BLE_SEC_REQ_ACT_DISCARD;
  ASSERT_EQ(Read(p_if_, 0x0010, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  // GATT made no request of its own here, so BTM holds no callback for it. Only the link's
  // encryption notice can resume the read.
  EXPECT_TRUE(B().encryptions.empty());
  EXPECT_TRUE(SentAtt().empty());
  B().sec_req_act = BTM_BLE_SEC_REQ_ACT_ENCRYPT;
  W().sec_flags = 0x14;
  btm_ble_gatt_seams.notify_enc_complete(kPeer);  // BTM's hook leads here
  EXPECT_EQ(Pump(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  EXPECT_EQ(Link()->sec_act, GATT_SEC_NONE);
}

TEST_F(GattSecurityTest, MitmEncryptionWithoutAuthenticationFails) {
  W().sec_flags = 0x14;
  ASSERT_EQ(Read(p_if_, 0x0010, GATT_AUTH_REQ_MITM), GATT_SUCCESS);
  // BTM reports success, but the flags lack the 0x02 that the authenticated row of the table has
  // (0x16). The read ends with an error and is never sent.
  Encrypted(BTM_SUCCESS, 0x14);  // encrypted, but not authenticated (NoInputNoOutput on both sides)
  EXPECT_TRUE(Pump().empty());
  ASSERT_EQ(EventsOf(Event::kCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kCmpl)[0].status, GATT_AUTH_FAIL);
}

TEST_F(GattSecurityTest, BtmRefusingOrAnsweringAtOnce) {
  B().set_enc_status = BTM_WRONG_MODE;
  // A refusal comes back from the call itself, and the operation is released at once. The second
  // read below needs this clean state on the same connection.
  EXPECT_EQ(Read(p_if_, 0x0010, GATT_AUTH_REQ_NO_MITM), GATT_NO_RESOURCES);
  EXPECT_TRUE(GKI_queue_is_empty(&Link()->pending_enc_clcb));
  EXPECT_EQ(Link()->sec_act, GATT_SEC_NONE);
  EXPECT_FALSE(gatt_is_clcb_allocated(Conn(p_if_)));
  // Success reported from inside BTM_SetEncryption still finds the operation.
  B().answer_at_once = true;
  ASSERT_EQ(Read(p_if_, 0x0010, GATT_AUTH_REQ_NO_MITM), GATT_SUCCESS);
  EXPECT_EQ(Pump(), (std::vector<Bytes>{{0x0A, 0x10, 0x00}}));
  EXPECT_FALSE(Traced("Unknown operation encryption completed"));
}

TEST_F(GattSecurityTest, ASignedWriteThatDoesNotFitIsRefused) {
  B().key_types = 0x40;
  W().sec_flags = 0x10;
  // MTU 23: op code, handle and signature leave 8 bytes.
  ASSERT_EQ(WriteCmd(p_if_, Bytes(8, 0x01), GATT_AUTH_REQ_SIGNED_NO_MITM), GATT_SUCCESS);
  const std::vector<Bytes> sent = Pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 23u);
  W().events.clear();
  // Nine bytes would make 1 + 2 + 9 + 12 = 24, one over the MTU. The call still returns success,
  // and the refusal arrives as a completion event.
  ASSERT_EQ(WriteCmd(p_if_, Bytes(9, 0x01), GATT_AUTH_REQ_SIGNED_NO_MITM), GATT_SUCCESS);
  EXPECT_TRUE(Pump().empty());
  ASSERT_EQ(EventsOf(Event::kCmpl).size(), 1u);
  EXPECT_EQ(EventsOf(Event::kCmpl)[0].status, GATT_ILLEGAL_PARAMETER);
}

// The peer's signed writes to our server.
TEST_F(GattSecurityTest, ReceivedSignedWritesAreVerifiedAndDeliveredWithoutTheSignature) {
  // Static because the callback captures nothing, and therefore cleared at the start of each run.
  static std::vector<tGATT_WRITE_REQ_SR> writes;
  writes.clear();
  tGATT_APP_CBACKS cb{};
  cb.p_req_cb = [](UINT16, UINT32, UINT8 type, tGATTS_DATA* p) {
    if (type == GATTS_REQ_TYPE_WRITE) writes.push_back(p->write_req);
  };
  const tBT_UUID app = AppUuid(0x62), svc = U16Uuid(0x1234), chr = U16Uuid(0x2A50);
  const tGATT_IF r = GATT_Register(&app, &cb);
  const UINT16 s = GATTS_CreateService(r, &svc, 0, 4, TRUE);
  const UINT16 h = GATTS_AddCharacteristic(s, &chr, GATT_PERM_WRITE_SIGNED, GATT_CHAR_PROP_BIT_AUTH);
  ASSERT_EQ(GATTS_StartService(r, s, GATT_TRANSPORT_LE), GATT_SUCCESS);
  // The flags lack 0x04, so the link counts as unencrypted and the write has to rely on its
  // signature.
  W().sec_flags = 0x10;
  // Only the low 16 bits of the counter are sent, with the upper two bytes zero, which is enough
  // for the small values used here.
  const auto signed_write = [&](const Bytes& value, UINT32 counter, const Bytes& mac) {
    return Cat({{0xD2, static_cast<UINT8>(h), static_cast<UINT8>(h >> 8)}, value, Le16(static_cast<UINT16>(counter)),
                {0x00, 0x00}, mac});
  };
  PeerSends(signed_write({0x11, 0x22, 0x33}, 0, kMac));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].handle, h);
  EXPECT_EQ(Bytes(writes[0].value, writes[0].value + writes[0].len), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_FALSE(writes[0].need_rsp);
  // Replayed, a wrong MAC, too short to hold a signature: dropped without answer.
  PeerSends(signed_write({0x11, 0x22, 0x33}, 0, kMac));
  // Counter 5 is above the expected 1, so the MAC alone causes the refusal.
  PeerSends(signed_write({0x44}, 5, Bytes(8, 0x00)));
  // After the op code and handle 11 bytes remain, one fewer than a signature takes.
  PeerSends({0xD2, static_cast<UINT8>(h), 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B});
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_TRUE(Traced("Signature Verification Failed, data ignored"));
  // Empty value, next counter: delivered.
  PeerSends(signed_write({}, 1, kMac));
  // Counter 1 is accepted, which also shows that the rejected write with counter 5 did not move
  // the limit.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].len, 0);
  EXPECT_TRUE(SentAtt().empty());
}

}  // namespace
