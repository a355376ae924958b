// Authentication, pairing and encryption between two simulated controllers, the test playing both
// hosts at the HCI level: each host answers its controller's requests as its policy says, and the
// test compares the events each host saw, in order, with the Core message sequence charts.
#include "sim_fixture.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "os/fs.h"
#include "sim/btsnoop.h"
#include "sim/profile.h"

namespace simtest {
namespace {

using testsupport::Cat;
using testsupport::Le16;
using testsupport::U16;
using testsupport::U32;
using Codes = std::vector<uint8_t>;

constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kAccept = 0x0409;
constexpr uint16_t kAuthenticationRequested = 0x0411;
constexpr uint16_t kSetConnectionEncryption = 0x0413;
constexpr uint16_t kRemoteNameRequest = 0x0419;
constexpr uint16_t kWriteAuthenticationEnable = 0x0C20;
constexpr uint16_t kWriteEncryptionMode = 0x0C22;
constexpr uint16_t kWriteSimplePairingMode = 0x0C56;
constexpr uint16_t kReadLocalOobData = 0x0C57;
constexpr uint16_t kSendKeypress = 0x0C60;
constexpr uint16_t kReadEncryptionKeySize = 0x1408;

// Events a host sees during a pairing.
constexpr uint8_t kAuthComplete = 0x06;
constexpr uint8_t kEncryptionChange = 0x08;
constexpr uint8_t kPinRequest = 0x16;
constexpr uint8_t kLinkKeyRequest = 0x17;
constexpr uint8_t kLinkKeyNotification = 0x18;
constexpr uint8_t kIoCapRequest = 0x31;
constexpr uint8_t kIoCapResponse = 0x32;
constexpr uint8_t kConfirmRequest = 0x33;
constexpr uint8_t kPasskeyRequest = 0x34;
constexpr uint8_t kOobRequest = 0x35;
constexpr uint8_t kPairingComplete = 0x36;
constexpr uint8_t kPasskeyNotification = 0x3B;
constexpr uint8_t kKeypress = 0x3C;
constexpr uint8_t kRemoteHostFeatures = 0x3D;

constexpr uint8_t kDisplayOnly = 0, kDisplayYesNo = 1, kKeyboardOnly = 2, kNoInputNoOutput = 3;
constexpr uint8_t kMitm = 0x01, kDedicatedBondingMitm = 0x03;

// How a host answers its controller. Unset optionals refuse (negative reply).
struct Policy {
  std::optional<Bytes> link_key;
  std::optional<std::string> pin;
  uint8_t io = kDisplayYesNo, oob = 0, auth = 0;
  std::optional<uint8_t> refuse_io;  // IO_Capability_Request_Negative_Reply with this reason
  bool confirm = true;
  // The passkey typed; unset: the one the peer's host was shown (or refuse when none was shown).
  std::optional<uint32_t> passkey;
  bool refuse_passkey = false;
  std::optional<Bytes> oob_data;  // hash and randomizer; unset: refuse
  bool silent = false;            // answers nothing
};

Policy Io(uint8_t io, uint8_t oob, uint8_t auth) {
  Policy p;
  p.io = io;
  p.oob = oob;
  p.auth = auth;
  return p;
}

Policy WithKey(std::optional<Bytes> key) {
  Policy p;
  p.link_key = std::move(key);
  return p;
}

Policy WithPin(std::optional<std::string> pin) {
  Policy p;
  p.pin = std::move(pin);
  return p;
}

// One host: every event its controller sent, and the answers its policy gives.
class Host {
 public:
  explicit Host(sim::Controller& c) : c_(c) {
    c_.SetHostSink([this](uint8_t type, const Bytes& p) {
      if (type == sim::kH4Event) log.push_back(p);
    });
  }
  ~Host() { c_.SetHostSink(nullptr); }

  void Send(uint16_t opcode, const Bytes& params = {}) {
    const Bytes cmd = HciCommand(opcode, params);
    c_.HostWrite(sim::kH4Command, cmd.data(), cmd.size());
  }

  // Answers the requests that arrived since the last call; `peer` is the other host (for the
  // passkey it was shown).
  void Answer(const Host& peer) {
    for (; answered_ < log.size(); ++answered_) {
      const Bytes e = log[answered_];
      if (policy.silent || e.size() < 8) continue;
      const Bytes addr(e.begin() + 2, e.begin() + 8);
      switch (e[0]) {
        case kLinkKeyRequest:
          if (policy.link_key) {
            Send(0x040B, Cat({addr, *policy.link_key}));
          } else {
            Send(0x040C, addr);
          }
          break;
        case kPinRequest:
          if (policy.pin) {
            Bytes pin(16, 0);
            std::copy(policy.pin->begin(), policy.pin->end(), pin.begin());
            Send(0x040D, Cat({addr, {static_cast<uint8_t>(policy.pin->size())}, pin}));
          } else {
            Send(0x040E, addr);
          }
          break;
        case kIoCapRequest:
          if (policy.refuse_io) {
            Send(0x0434, Cat({addr, {*policy.refuse_io}}));
          } else {
            Send(0x042B, Cat({addr, {policy.io, policy.oob, policy.auth}}));
          }
          break;
        case kConfirmRequest:
          Send(policy.confirm ? 0x042C : 0x042D, addr);
          break;
        case kPasskeyRequest: {
          std::optional<uint32_t> key = policy.passkey;
          if (!key) key = peer.Shown();
          if (key && !policy.refuse_passkey) {
            Bytes p = addr;
            testsupport::Put32(p, *key);
            Send(0x042E, p);
          } else {
            Send(0x042F, addr);
          }
          break;
        }
        case kOobRequest:
          if (policy.oob_data) {
            Send(0x0430, Cat({addr, *policy.oob_data}));
          } else {
            Send(0x0433, addr);
          }
          break;
        default:
          break;
      }
    }
  }

  // The passkey this host was shown, if any.
  std::optional<uint32_t> Shown() const {
    for (const Bytes& e : log)
      if (e[0] == kPasskeyNotification && e.size() == 12) return U32(e, 8);
    return std::nullopt;
  }
  // Event codes in order, without the command answers and data credits.
  Codes Codes_() const {
    Codes out;
    for (const Bytes& e : log)
      if (e[0] != 0x0E && e[0] != 0x0F && e[0] != 0x13) out.push_back(e[0]);
    return out;
  }
  // The last event with this code (empty when none).
  Bytes Last(uint8_t code) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if ((*it)[0] == code) return *it;
    return {};
  }
  // Statuses of the Command Complete answers to the pairing replies, by opcode.
  std::vector<std::pair<uint16_t, uint8_t>> ReplyStatuses() const {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const Bytes& e : log) {
      const uint16_t op = U16(e, 3);
      if (e[0] == 0x0E && e.size() >= 6 && ((op >= 0x040B && op <= 0x040E) || (op >= 0x042B && op <= 0x0434)))
        out.push_back({op, e[5]});
    }
    return out;
  }
  void Clear() {
    log.clear();
    answered_ = 0;
  }

  Policy policy;
  std::vector<Bytes> log;

 private:
  sim::Controller& c_;
  size_t answered_ = 0;
};

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(sim::DefaultProfile(), sim::DefaultProfile()); }

  void Start(const sim::Profile& pa, const sim::Profile& pb) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    capture_path = TempPath("corvane-sim-security-" + name + "-" + std::to_string(os::ProcessId()) + ".btsnoop");
    capture = std::make_shared<sim::Btsnoop>(capture_path);
    ASSERT_TRUE(capture->ok());
    a = &air.AddController(pa);
    b = &air.AddController(pb);
    a->SetCapture(capture);
    b->SetCapture(capture);
    ha = std::make_unique<Host>(*a);
    hb = std::make_unique<Host>(*b);
    for (Host* h : {ha.get(), hb.get()}) {
      h->Send(0x0C03);
      h->Send(0x0C1A, {0x02});  // page scan
      if (pa.features[0][6] & 0x08) h->Send(kWriteSimplePairingMode, {0x01});
    }
    ha->Clear();
    hb->Clear();
  }

  void TearDown() override {
    a->SetCapture(nullptr);
    b->SetCapture(nullptr);
    capture.reset();
    CheckCapture(capture_path);
  }

  // Runs the air for `ms` in 1 ms steps, both hosts answering as they go.
  void Drive(uint64_t ms = 200) {
    for (uint64_t i = 0; i < ms; ++i) {
      ha->Answer(*hb);
      hb->Answer(*ha);
      air.RunFor(1);
    }
  }

  // A pages B and B accepts (staying peripheral); returns A's and B's handles (0 when the
  // connection failed).
  std::pair<uint16_t, uint16_t> Connect() {
    ha->Send(kCreateConnection, Cat({Addr(b->address()), Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}}));
    air.RunFor(20);
    hb->Send(kAccept, Cat({Addr(a->address()), {0x01}}));
    Drive();
    const Bytes ca = ha->Last(0x03), cb = hb->Last(0x03);
    if (ca.size() != 13 || cb.size() != 13 || ca[2] != 0 || cb[2] != 0) return {0, 0};
    return {U16(ca, 3), U16(cb, 3)};
  }

  // A authenticates the link; returns A's Authentication Complete status (-1 when none came).
  int Authenticate(uint16_t handle) {
    ha->Clear();
    hb->Clear();
    ha->Send(kAuthenticationRequested, Le16(handle));
    Drive();
    const Bytes e = ha->Last(kAuthComplete);
    return e.size() == 5 ? e[2] : -1;
  }

  // The key and type of a host's last Link Key Notification.
  static std::pair<Bytes, int> KeyOf(const Host& h) {
    const Bytes e = h.Last(kLinkKeyNotification);
    if (e.size() != 25) return {{}, -1};
    return {Bytes(e.begin() + 8, e.begin() + 24), e[24]};
  }

  sim::Air air;
  sim::Controller* a = nullptr;
  sim::Controller* b = nullptr;
  std::unique_ptr<Host> ha, hb;
  std::string capture_path;
  std::shared_ptr<sim::Btsnoop> capture;
};

// One row per association model: the IO capabilities, OOB flags and requirements of both hosts,
// the events each host sees, and the key type both get.
TEST_F(SecurityTest, SimplePairingByAssociationModel) {
  struct Row {
    const char* name;
    uint8_t io_a, oob_a, auth_a, io_b, oob_b, auth_b;
    Codes events_a, events_b;
    int key_type;
    std::optional<uint32_t> typed = std::nullopt;  // the passkey both type when nobody shows one
  };
  const Codes jw_a = {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kConfirmRequest, kPairingComplete,
                      kLinkKeyNotification, kAuthComplete};
  const Codes jw_b = {kIoCapResponse, kIoCapRequest, kConfirmRequest, kPairingComplete, kLinkKeyNotification};
  const Row rows[] = {
      {"no input or output on A", kNoInputNoOutput, 0, kDedicatedBondingMitm, kDisplayYesNo, 0, kMitm, jw_a, jw_b, 4},
      {"no input or output on B", kDisplayYesNo, 0, kMitm, kNoInputNoOutput, 0, 0, jw_a, jw_b, 4},
      {"nobody asks for MITM", kDisplayYesNo, 0, 0x02, kKeyboardOnly, 0, 0, jw_a, jw_b, 4},
      {"display only against yes/no", kDisplayOnly, 0, kMitm, kDisplayYesNo, 0, kMitm, jw_a, jw_b, 4},
      {"numeric comparison", kDisplayYesNo, 0, kDedicatedBondingMitm, kDisplayYesNo, 0, kMitm, jw_a, jw_b, 5},
      {"passkey typed on A, shown on B", kKeyboardOnly, 0, kDedicatedBondingMitm, kDisplayOnly, 0, 0,
       {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kPasskeyRequest, kPairingComplete, kLinkKeyNotification,
        kAuthComplete},
       {kIoCapResponse, kIoCapRequest, kPasskeyNotification, kPairingComplete, kLinkKeyNotification}, 5},
      {"passkey shown on A, typed on B", kDisplayYesNo, 0, kMitm, kKeyboardOnly, 0, kMitm,
       {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kPasskeyNotification, kPairingComplete,
        kLinkKeyNotification, kAuthComplete},
       {kIoCapResponse, kIoCapRequest, kPasskeyRequest, kPairingComplete, kLinkKeyNotification}, 5},
      {"passkey typed on both", kKeyboardOnly, 0, kDedicatedBondingMitm, kKeyboardOnly, 0, 0,
       {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kPasskeyRequest, kPairingComplete, kLinkKeyNotification,
        kAuthComplete},
       {kIoCapResponse, kIoCapRequest, kPasskeyRequest, kPairingComplete, kLinkKeyNotification}, 5, 314159},
      {"OOB data on A", kDisplayYesNo, 1, kDedicatedBondingMitm, kNoInputNoOutput, 0, 0,
       {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kOobRequest, kPairingComplete, kLinkKeyNotification,
        kAuthComplete},
       {kIoCapResponse, kIoCapRequest, kPairingComplete, kLinkKeyNotification}, 5},
      {"OOB data on both", kNoInputNoOutput, 1, 0x02, kNoInputNoOutput, 1, 0,
       {kLinkKeyRequest, kIoCapRequest, kIoCapResponse, kOobRequest, kPairingComplete, kLinkKeyNotification,
        kAuthComplete},
       {kIoCapResponse, kIoCapRequest, kOobRequest, kPairingComplete, kLinkKeyNotification}, 5},
  };
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each pairing starts from no key on either side.
    ha->policy = Io(r.io_a, r.oob_a, r.auth_a);
    hb->policy = Io(r.io_b, r.oob_b, r.auth_b);
    ha->policy.passkey = hb->policy.passkey = r.typed;
    // A host with OOB data has read it from the other side's controller.
    for (auto [from, to] : {std::pair{hb.get(), ha.get()}, std::pair{ha.get(), hb.get()}}) {
      if (!to->policy.oob) continue;
      from->Send(kReadLocalOobData);
      const Bytes cc = from->Last(0x0E);
      ASSERT_EQ(cc.size(), 6u + 32);
      to->policy.oob_data = Bytes(cc.begin() + 6, cc.end());
    }
    EXPECT_EQ(Authenticate(handle), 0x00);
    EXPECT_EQ(ha->Codes_(), r.events_a);
    EXPECT_EQ(hb->Codes_(), r.events_b);
    // Both sides see the peer's IO capabilities as it gave them.
    EXPECT_EQ(ha->Last(kIoCapResponse), Cat({{kIoCapResponse, 9}, Addr(b->address()), {r.io_b, r.oob_b, r.auth_b}}));
    EXPECT_EQ(hb->Last(kIoCapResponse), Cat({{kIoCapResponse, 9}, Addr(a->address()), {r.io_a, r.oob_a, r.auth_a}}));
    // One six-digit value on both sides.
    const Bytes ca = ha->Last(kConfirmRequest), cb = hb->Last(kConfirmRequest);
    if (!ca.empty()) {
      EXPECT_EQ(Bytes(ca.begin() + 8, ca.end()), Bytes(cb.begin() + 8, cb.end()));
      EXPECT_LE(U32(ca, 8), 999999u);
    }
    EXPECT_EQ(ha->Last(kPairingComplete), Cat({{kPairingComplete, 7, 0x00}, Addr(b->address())}));
    EXPECT_EQ(hb->Last(kPairingComplete), Cat({{kPairingComplete, 7, 0x00}, Addr(a->address())}));
    const auto [key_a, type_a] = KeyOf(*ha);
    const auto [key_b, type_b] = KeyOf(*hb);
    EXPECT_EQ(key_a, key_b);
    EXPECT_EQ(type_a, r.key_type);
    EXPECT_EQ(type_b, r.key_type);
    for (Host* h : {ha.get(), hb.get()})
      for (const auto& [op, status] : h->ReplyStatuses()) EXPECT_EQ(status, 0x00) << std::hex << op;
  }
  // In Simple Pairing debug mode on either side the key is a debug combination key.
  ha->policy = Io(kDisplayYesNo, 0, kMitm);
  hb->policy = Io(kDisplayYesNo, 0, kMitm);
  hb->Send(0x1804, {0x01});
  EXPECT_EQ(Authenticate(handle), 0x00);
  EXPECT_EQ(KeyOf(*ha).second, 0x03);
  EXPECT_EQ(KeyOf(*hb).second, 0x03);
}

TEST_F(SecurityTest, AnIndependentDecoderReadsThePairingAsSent) {
  // Passkey entry on A, shown on B, then encryption with B agreeing to 7 bytes: tshark reads the
  // same IO capabilities, passkey, key, key type and key size from the capture.
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  ha->policy = Io(kKeyboardOnly, 0, kDedicatedBondingMitm);
  hb->policy = Io(kDisplayOnly, 0, 0);
  b->faults().encryption_key_size = 7;
  ASSERT_EQ(Authenticate(handle), 0x00);
  const std::optional<uint32_t> shown = hb->Shown();
  ASSERT_TRUE(shown.has_value());
  const Bytes key = KeyOf(*ha).first;
  ha->Send(kSetConnectionEncryption, Cat({Le16(handle), {0x01}}));
  Drive(10);
  ha->Send(kReadEncryptionKeySize, Le16(handle));
  a->SetCapture(nullptr);
  b->SetCapture(nullptr);
  capture.reset();
#ifndef _WIN32  // the analysers run natively only
  using Fields = std::vector<std::string>;
  const testsupport::TsharkPackets packets(
      capture_path, {"bthci_evt.code", "bthci_evt.io_capability", "bthci_evt.passkey", "bthci_evt.key_type",
                     "bthci_evt.link_key", "bthci_evt.enc_key_size"});
  const auto fields = [&](const std::string& filter, const std::string& field) {
    return packets.Fields(filter, field);
  };
  std::string key_hex;
  for (uint8_t byte : key) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    key_hex += two;
  }
  EXPECT_EQ(fields("bthci_evt.code == 0x32", "bthci_evt.io_capability"), (Fields{"0x02", "0x00"}));
  EXPECT_EQ(fields("bthci_evt.code == 0x3b", "bthci_evt.passkey"), Fields{std::to_string(*shown)});
  EXPECT_EQ(fields("bthci_evt.code == 0x18", "bthci_evt.key_type"), (Fields{"0x05", "0x05"}));
  EXPECT_EQ(fields("bthci_evt.code == 0x18", "bthci_evt.link_key"), (Fields{key_hex, key_hex}));
  EXPECT_EQ(fields("bthci_evt.enc_key_size", "bthci_evt.enc_key_size"), Fields{"7"});
#endif
}

TEST_F(SecurityTest, EachPairingGivesANewKeyThatBothSidesThenUse) {
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(Authenticate(handle), 0x00);
  const Bytes first = KeyOf(*ha).first;
  ASSERT_EQ(Authenticate(handle), 0x00);
  const Bytes key = KeyOf(*ha).first;
  EXPECT_NE(first, key);

  // With the stored key: both hosts are asked for it, nothing else; a differing key fails with
  // 0x05, a host without one with 0x06.
  struct Row {
    const char* name;
    std::optional<Bytes> key_a, key_b;
    int lost = 0;
    int status;
    Codes events_b;
  };
  Bytes other = key;
  other[0] ^= 0xFF;
  const Row rows[] = {
      {"same key", key, key, 0, 0x00, {kLinkKeyRequest}},
      {"different keys", key, other, 0, 0x05, {kLinkKeyRequest}},
      {"B has none", key, std::nullopt, 0, 0x06, {kLinkKeyRequest}},
      {"B's controller lost it", key, key, 1, 0x06, {kLinkKeyRequest}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ha->policy = WithKey(r.key_a);
    hb->policy = WithKey(r.key_b);
    b->faults().lost_link_keys = r.lost;
    EXPECT_EQ(Authenticate(handle), r.status);
    EXPECT_EQ(ha->Codes_(), (Codes{kLinkKeyRequest, kAuthComplete}));
    EXPECT_EQ(hb->Codes_(), r.events_b);
    EXPECT_EQ(b->faults().lost_link_keys, 0);
  }
  // The failed authentication left the link without a key to encrypt with.
  ha->Send(kSetConnectionEncryption, Cat({Le16(handle), {0x01}}));
  EXPECT_EQ(ha->Last(0x0F), (Bytes{0x0F, 0x04, 0x0C, 0x01, 0x13, 0x04}));
}

TEST_F(SecurityTest, RequestsDuringThePeersPairingCollide) {
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  ha->policy.silent = true;
  ha->Send(kAuthenticationRequested, Le16(handle));
  Drive(5);
  ASSERT_EQ(ha->Last(kLinkKeyRequest).size(), 8u);
  hb->Clear();
  hb->Send(kAuthenticationRequested, Le16(peer_handle));
  hb->Send(kSetConnectionEncryption, Cat({Le16(peer_handle), {0x01}}));
  Drive(5);
  EXPECT_EQ(hb->Last(kAuthComplete), Cat({{kAuthComplete, 3, 0x23}, Le16(peer_handle)}));
  EXPECT_EQ(hb->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x2A}, Le16(peer_handle), {0x00}}));
  // A's own pairing goes on undisturbed.
  ha->policy.silent = false;
  ha->Send(0x040C, Addr(b->address()));
  Drive();
  EXPECT_EQ(ha->Last(kAuthComplete), Cat({{kAuthComplete, 3, 0x00}, Le16(handle)}));
}

TEST_F(SecurityTest, FailedSimplePairingEndsOnBothSidesWithoutAKey) {
  struct Row {
    const char* name;
    Policy pa, pb;
    uint8_t status;
    bool b_told;  // B sees Simple Pairing Complete too
  };
  const Policy yes_no = Io(kDisplayYesNo, 0, kMitm);
  Policy refuse = yes_no;
  refuse.confirm = false;
  Policy typist = Io(kKeyboardOnly, 0, kMitm);
  Policy wrong_typist = typist;
  wrong_typist.passkey = 1000000 - 1;  // never the shown one: the shown one is drawn below 999999
  Policy no_typist = typist;
  no_typist.refuse_passkey = true;
  const Policy shows = Io(kDisplayOnly, 0, 0);
  Policy oob_bad = Io(kDisplayYesNo, 1, kMitm);
  oob_bad.oob_data = Bytes(32, 0xAB);
  Policy oob_none = oob_bad;
  oob_none.oob_data.reset();
  Policy busy = yes_no;
  busy.refuse_io = 0x18;
  const Row rows[] = {
      {"A refuses the number", refuse, yes_no, 0x05, true},
      {"B refuses the number", yes_no, refuse, 0x05, true},
      {"wrong passkey", wrong_typist, shows, 0x05, true},
      {"passkey refused", no_typist, shows, 0x05, true},
      {"OOB data that is not B's", oob_bad, shows, 0x05, true},
      {"no OOB data", oob_none, shows, 0x05, true},
      {"B does not pair", yes_no, busy, 0x18, true},
      {"A does not pair", busy, yes_no, 0x18, false},
  };
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ha->policy = r.pa;
    hb->policy = r.pb;
    EXPECT_EQ(Authenticate(handle), r.status);
    EXPECT_EQ(ha->Last(kPairingComplete), Cat({{kPairingComplete, 7, r.status}, Addr(b->address())}));
    EXPECT_EQ(hb->Last(kPairingComplete),
              r.b_told ? Cat({{kPairingComplete, 7, r.status}, Addr(a->address())}) : Bytes{});
    EXPECT_TRUE(ha->Last(kLinkKeyNotification).empty());
    EXPECT_TRUE(hb->Last(kLinkKeyNotification).empty());
    // Without a key the link cannot be encrypted.
    ha->Send(kSetConnectionEncryption, Cat({Le16(handle), {0x01}}));
    EXPECT_EQ(ha->Last(0x0F), (Bytes{0x0F, 0x04, 0x0C, 0x01, 0x13, 0x04}));
  }
}

TEST_F(SecurityTest, EncryptionOnBothSidesWithTheAgreedKeySize) {
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(Authenticate(handle), 0x00);
  EXPECT_EQ(Bytes(ha->log.front().begin(), ha->log.front().end()),
            (Bytes{0x0F, 0x04, 0x00, 0x01, 0x11, 0x04}));
  ha->Send(kReadEncryptionKeySize, Le16(handle));
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x07, 0x01, 0x08, 0x14, 0x2F}, Le16(handle), {0x00}}));

  // B agrees to 7 bytes at most: both ends get 7.
  b->faults().encryption_key_size = 7;
  ha->Clear();
  hb->Clear();
  ha->Send(kSetConnectionEncryption, Cat({Le16(handle), {0x01}}));
  Drive(10);
  EXPECT_EQ(ha->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x00}, Le16(handle), {0x01}}));
  EXPECT_EQ(hb->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x00}, Le16(peer_handle), {0x01}}));
  ha->Send(kReadEncryptionKeySize, Le16(handle));
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x07, 0x01, 0x08, 0x14, 0x00}, Le16(handle), {7}}));
  hb->Send(kReadEncryptionKeySize, Le16(peer_handle));
  EXPECT_EQ(hb->Last(0x0E), Cat({{0x0E, 0x07, 0x01, 0x08, 0x14, 0x00}, Le16(peer_handle), {7}}));

  // Off again, from B.
  hb->Send(kSetConnectionEncryption, Cat({Le16(peer_handle), {0x00}}));
  Drive(10);
  EXPECT_EQ(ha->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x00}, Le16(handle), {0x00}}));
  EXPECT_EQ(hb->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x00}, Le16(peer_handle), {0x00}}));
}

TEST_F(SecurityTest, CollisionFaultsEndAuthenticationAndEncryption) {
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  a->faults().authentication = {1, 0x23};
  EXPECT_EQ(Authenticate(handle), 0x23);
  EXPECT_EQ(ha->Codes_(), Codes{kAuthComplete});
  EXPECT_TRUE(hb->log.empty());
  // Only the next one: the retry runs.
  EXPECT_EQ(Authenticate(handle), 0x00);

  a->faults().encryption = {1, 0x2A};
  ha->Clear();
  hb->Clear();
  ha->Send(kSetConnectionEncryption, Cat({Le16(handle), {0x01}}));
  Drive(10);
  EXPECT_EQ(ha->Last(kEncryptionChange), Cat({{kEncryptionChange, 4, 0x2A}, Le16(handle), {0x00}}));
  EXPECT_TRUE(hb->Last(kEncryptionChange).empty());
}

TEST_F(SecurityTest, RepliesOutOfTurnAndBadValuesAreRefused) {
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  const Bytes b_addr = Addr(b->address());
  // No pairing with that address; a reply nobody asked for.
  ha->Send(0x040C, b_addr);
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x0A, 0x01, 0x0C, 0x04, 0x02}, b_addr}));
  ha->policy.silent = true;
  hb->policy.silent = true;
  ha->Clear();
  ha->Send(kAuthenticationRequested, Le16(handle));
  Drive(5);
  ASSERT_EQ(ha->Codes_(), Codes{kLinkKeyRequest});
  ha->Send(0x040E, b_addr);  // PIN negative reply while a link key is asked
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x0A, 0x01, 0x0E, 0x04, 0x0C}, b_addr}));
  ha->Send(kAuthenticationRequested, Le16(handle));  // one at a time
  EXPECT_EQ(ha->Last(0x0F), (Bytes{0x0F, 0x04, 0x0C, 0x01, 0x11, 0x04}));
  ha->Send(0x040C, b_addr);
  Drive(5);
  ASSERT_EQ(ha->Last(kIoCapRequest).size(), 8u);
  ha->Send(0x042B, Cat({b_addr, {0x05, 0x00, 0x00}}));  // no such IO capability
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x0A, 0x01, 0x2B, 0x04, 0x12}, b_addr}));
  ha->Send(0x042B, Cat({b_addr, {kKeyboardOnly, 0x00, kMitm}}));
  Drive(5);
  hb->Send(0x042B, Cat({Addr(a->address()), {kDisplayOnly, 0x00, 0x00}}));
  Drive(5);
  ASSERT_EQ(ha->Last(kPasskeyRequest).size(), 8u);
  Bytes big = b_addr;
  testsupport::Put32(big, 1000000);
  ha->Send(0x042E, big);
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x0A, 0x01, 0x2E, 0x04, 0x12}, b_addr}));

  // Keypresses while typing reach the peer's host.
  ha->Send(kSendKeypress, Cat({b_addr, {0x01}}));
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x0A, 0x01, 0x60, 0x0C, 0x00}, b_addr}));
  Drive(5);
  EXPECT_EQ(hb->Last(kKeypress), Cat({{kKeypress, 7}, Addr(a->address()), {0x01}}));
  hb->Send(kSendKeypress, Cat({Addr(a->address()), {0x01}}));  // B is not typing
  EXPECT_EQ(hb->Last(0x0E)[5], 0x0C);

  // A host that never answers: the pairing ends after the LMP response time-out on both sides.
  air.RunFor(29990);
  EXPECT_TRUE(ha->Last(kPairingComplete).empty());
  air.RunFor(20);
  EXPECT_EQ(ha->Last(kPairingComplete), Cat({{kPairingComplete, 7, 0x22}, b_addr}));
  EXPECT_EQ(hb->Last(kPairingComplete), Cat({{kPairingComplete, 7, 0x22}, Addr(a->address())}));
  EXPECT_EQ(ha->Last(kAuthComplete), Cat({{kAuthComplete, 3, 0x22}, Le16(handle)}));
}

TEST_F(SecurityTest, RemoteHostFeaturesWhenTheNameRequestPages) {
  const Bytes name_request = Cat({Addr(b->address()), {0x01, 0x00}, Le16(0)});
  ha->Send(kRemoteNameRequest, name_request);
  air.RunFor(100);
  // B's host enabled Simple Pairing: page 1 byte 0 bit 0.
  EXPECT_EQ(ha->Codes_(), (Codes{kRemoteHostFeatures, 0x07}));
  EXPECT_EQ(ha->Last(kRemoteHostFeatures), Cat({{kRemoteHostFeatures, 14}, Addr(b->address()), {0x01, 0, 0, 0, 0, 0, 0, 0}}));
  // Over an existing link the name request does not page.
  ASSERT_NE(Connect().first, 0);
  ha->Clear();
  ha->Send(kRemoteNameRequest, name_request);
  air.RunFor(100);
  EXPECT_EQ(ha->Codes_(), Codes{0x07});
}

class LegacySecurityTest : public SecurityTest {
 protected:
  void SetUp() override { Start(sim::LegacyProfile(), sim::LegacyProfile()); }
};

TEST_F(LegacySecurityTest, PinPairing) {
  struct Row {
    const char* name;
    std::optional<std::string> pin_a, pin_b;
    int status;
    Codes events_a, events_b;
  };
  const Row rows[] = {
      {"same PIN", "0000", "0000", 0x00,
       {kLinkKeyRequest, kPinRequest, kLinkKeyNotification, kAuthComplete}, {kPinRequest, kLinkKeyNotification}},
      {"different PINs", "1234", "4321", 0x05, {kLinkKeyRequest, kPinRequest, kAuthComplete}, {kPinRequest}},
      {"A has none", std::nullopt, "0000", 0x06, {kLinkKeyRequest, kPinRequest, kAuthComplete}, {}},
      {"B has none", "0000", std::nullopt, 0x06, {kLinkKeyRequest, kPinRequest, kAuthComplete}, {kPinRequest}},
  };
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ha->policy = WithPin(r.pin_a);
    hb->policy = WithPin(r.pin_b);
    EXPECT_EQ(Authenticate(handle), r.status);
    EXPECT_EQ(ha->Codes_(), r.events_a);
    EXPECT_EQ(hb->Codes_(), r.events_b);
    if (r.status == 0) {
      EXPECT_EQ(KeyOf(*ha), KeyOf(*hb));
      EXPECT_EQ(KeyOf(*ha).second, 0x00);
    }
  }
  // No Simple Pairing here: its commands are unknown, and a name request brings no host features.
  ha->Send(kWriteSimplePairingMode, {0x01});
  EXPECT_EQ(ha->Last(0x0E), (Bytes{0x0E, 0x04, 0x01, 0x56, 0x0C, 0x01}));
}

TEST_F(LegacySecurityTest, AuthenticationEnabledPairsBeforeConnectionComplete) {
  ha->policy.pin = "1234";
  hb->policy.pin = "1234";
  ha->Send(kWriteAuthenticationEnable, {0x01});
  ha->Send(kWriteEncryptionMode, {0x01});
  ha->Clear();
  const auto [handle, peer_handle] = Connect();
  ASSERT_NE(handle, 0);
  EXPECT_EQ(ha->Codes_(), (Codes{kLinkKeyRequest, kPinRequest, kLinkKeyNotification, 0x03}));
  EXPECT_EQ(hb->Codes_(), (Codes{0x04, kPinRequest, kLinkKeyNotification, 0x03}));
  // Encrypted from the start.
  EXPECT_EQ(ha->Last(0x03).back(), 0x01);
  EXPECT_EQ(hb->Last(0x03).back(), 0x01);
  ha->Send(kReadEncryptionKeySize, Le16(handle));
  EXPECT_EQ(ha->Last(0x0E), Cat({{0x0E, 0x07, 0x01, 0x08, 0x14, 0x00}, Le16(handle), {16}}));

  // With different PINs the connection fails on both sides.
  ha->Send(0x0406, Cat({Le16(handle), {0x13}}));
  Drive(10);
  hb->policy.pin = "9999";
  ha->Clear();
  hb->Clear();
  EXPECT_EQ(Connect().first, 0);
  EXPECT_EQ(ha->Last(0x03)[2], 0x05);
  EXPECT_EQ(hb->Last(0x03)[2], 0x05);
}

TEST_F(LegacySecurityTest, TheLinkBeingAuthenticatedCarriesANameRequest) {
  // A (not page-scanning) pages B with authentication on; while B's host holds the PIN request it
  // asks A's name, which comes over the link being set up, and cannot page A a second time.
  ha->Send(0x0C1A, {0x00});
  ha->Send(kWriteAuthenticationEnable, {0x01});
  ha->policy.pin = "1234";
  hb->policy.silent = true;
  ha->Send(kCreateConnection, Cat({Addr(b->address()), Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}}));
  air.RunFor(20);
  hb->Send(kAccept, Cat({Addr(a->address()), {0x01}}));
  Drive(20);
  ASSERT_EQ(hb->Last(kPinRequest).size(), 8u);
  hb->Clear();
  hb->Send(kRemoteNameRequest, Cat({Addr(a->address()), {0x01, 0x00}, Le16(0)}));
  Drive(50);
  EXPECT_EQ(hb->Codes_(), Codes{0x07});
  EXPECT_EQ(hb->Last(0x07)[2], 0x00);
  hb->Send(kCreateConnection, Cat({Addr(a->address()), Le16(0xCC18), {0x01, 0x00}, Le16(0), {0x01}}));
  EXPECT_EQ(hb->Last(0x0F), (Bytes{0x0F, 0x04, 0x0B, 0x01, 0x05, 0x04}));
  const Bytes pin = {'1', '2', '3', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  hb->Send(0x040D, Cat({Addr(a->address()), {4}, pin}));
  Drive();
  EXPECT_EQ(ha->Last(0x03).at(2), 0x00);
  EXPECT_EQ(hb->Last(0x03).at(2), 0x00);
  EXPECT_EQ(KeyOf(*ha), KeyOf(*hb));
}

}  // namespace
}  // namespace simtest
