// LL privacy in the simulated controller: the resolving list and its commands, the resolvable
// addresses generated from the list's local IRKs for own address types 2 and 3, resolution of
// peers' resolvable addresses with their IRKs (identity types 0x02/0x03 to the host), LE Enhanced
// Connection Complete, and the vendor resolving-list sub-operations of 0xFCE9. Also the RSSI alerts
// a test raises. Only a profile with the LL privacy feature bit runs the HCI part; the vendor list
// keeps entries and counts without resolving on the air.
#include <cstring>
#include <mutex>

#include "os/sync.h"
#include "sim/controller.h"
#include "sim/controller_int.h"

#if defined(CORVANE_SIM_OPENSSL)
#include <openssl/evp.h>
#else
#include "stack/smp/aes.h"
#endif

namespace sim {

using namespace hci;

namespace {

constexpr uint8_t kLlPrivacyBit = 0x40;  // LE features byte 0
constexpr uint64_t kEnhancedConnCompleteMask = 1ull << 9;
constexpr uint8_t kIdentityBit = 0x02;    // HCI address types 0x02/0x03: a resolved identity
constexpr uint8_t kRpaTopMask = 0xC0, kRpaTop = 0x40;
constexpr uint16_t kMinRpaTimeout = 0x0001, kMaxRpaTimeout = 0xA1B8;
constexpr uint8_t kOwnPublic = 0, kOwnRandom = 1, kOwnRpaOrPublic = 2;
// Vendor 0xFCE9 resolving-list sub-operations and the length of the read's return.
constexpr uint8_t kVscAdd = 0x02, kVscRemove = 0x03, kVscClear = 0x04, kVscRead = 0x0D;
constexpr size_t kVscReadReturn = 32;
// RSSI alert vendor event.
constexpr uint8_t kRssiSubcode = 0xE9, kRssiLinkAlert = 0x02, kRssiAdvertiserAlert = 0x03;

bool IsZero(const LinkKey& k) {
  for (uint8_t b : k)
    if (b) return false;
  return true;
}
bool IsZero(const BdAddr& a) {
  for (uint8_t b : a)
    if (b) return false;
  return true;
}
bool IsResolvable(const BdAddr& a) { return (a[5] & kRpaTopMask) == kRpaTop; }

// AES-128 of one block, key and block most significant byte first.
void Aes128(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
#if defined(CORVANE_SIM_OPENSSL)
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 || EVP_EncryptUpdate(ctx, out, &n, in, 16) != 1) {
    std::memset(out, 0, 16);
  }
  EVP_CIPHER_CTX_free(ctx);
#else
  tAES_KEY_SCHEDULE ks;
  if (!aes_set_key(key, 16, &ks) || !aes_encrypt(in, out, &ks)) std::memset(out, 0, 16);
#endif
}

// ah(irk, prand) over an address in wire order: the random part is bytes 3..5, the hash 0..2.
std::array<uint8_t, 3> Ah(const LinkKey& irk_le, const BdAddr& addr) {
  uint8_t key[16], block[16] = {}, out[16];
  for (int i = 0; i < 16; ++i) key[i] = irk_le[15 - i];
  block[13] = addr[5];
  block[14] = addr[4];
  block[15] = addr[3];
  Aes128(key, block, out);
  return {out[15], out[14], out[13]};
}

bool Resolves(const LinkKey& irk, const BdAddr& rpa) {
  const auto hash = Ah(irk, rpa);
  return hash[0] == rpa[0] && hash[1] == rpa[1] && hash[2] == rpa[2];
}

}  // namespace

bool Controller::LlPrivacy() const { return (profile_.le_features[0] & kLlPrivacyBit) != 0; }

Controller::ResolvingEntry* Controller::FindResolving(uint8_t peer_type, const BdAddr& peer_id) {
  for (ResolvingEntry& e : s_->privacy.list)
    if (e.peer_type == (peer_type & 1) && e.peer_id == peer_id) return &e;
  return nullptr;
}

uint64_t Controller::NextRandom() {
  // xorshift64*: deterministic per controller, so runs repeat exactly.
  uint64_t x = rand_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  rand_state_ = x;
  return x * 0x2545F4914F6CDD1DULL;
}

const BdAddr& Controller::LocalRpaFor(ResolvingEntry& e) {
  const uint64_t now = air_.Now();
  if (IsZero(e.local_rpa) || now - e.local_rpa_at >= uint64_t{s_->privacy.rpa_timeout_s} * 1000) {
    const uint64_t r = NextRandom();
    BdAddr a{};
    a[3] = static_cast<uint8_t>(r);
    a[4] = static_cast<uint8_t>(r >> 8);
    a[5] = static_cast<uint8_t>((static_cast<uint8_t>(r >> 16) & ~kRpaTopMask) | kRpaTop);
    const auto hash = Ah(e.local_irk, a);
    a[0] = hash[0];
    a[1] = hash[1];
    a[2] = hash[2];
    e.local_rpa = a;
    e.local_rpa_at = now;
  }
  return e.local_rpa;
}

Controller::LeAddress Controller::OwnAirAddress(uint8_t own_type, const LeAddress& peer, bool* generated) {
  if (generated) *generated = false;
  if (own_type >= kOwnRpaOrPublic && LlPrivacy()) {
    ResolvingEntry* e = FindResolving(peer.type, peer.addr);
    if (e && !IsZero(e->local_irk)) {
      if (generated) *generated = true;
      return {LocalRpaFor(*e), kOwnRandom};
    }
  }
  // Own types 2 and 3 without a local IRK for the peer fall back to the public and random address.
  return (own_type & 1) == kOwnRandom ? LeAddress{s_->random_address, kOwnRandom} : LeAddress{address(), kOwnPublic};
}

Controller::LeAddress Controller::AdvertisingAddress(bool* generated) {
  return OwnAirAddress(s_->adv_own_type, {s_->adv_direct, static_cast<uint8_t>(s_->adv_peer_type & 1)}, generated);
}

Controller::LeAddress Controller::Resolve(const LeAddress& seen, BdAddr* rpa) {
  *rpa = BdAddr{};
  if (!LlPrivacy() || !s_->privacy.resolution || seen.type != kOwnRandom || !IsResolvable(seen.addr)) return seen;
  for (ResolvingEntry& e : s_->privacy.list) {
    if (IsZero(e.peer_irk) || !Resolves(e.peer_irk, seen.addr)) continue;
    e.peer_rpa = seen.addr;
    *rpa = seen.addr;
    return {e.peer_id, static_cast<uint8_t>(e.peer_type | kIdentityBit)};
  }
  return seen;
}

bool Controller::EnhancedLeConnectionComplete() const {
  return LlPrivacy() && (s_->privacy.le_event_mask & kEnhancedConnCompleteMask);
}

void Controller::ReportLeConnection(const Link& link, const LeAddress& peer, const BdAddr& local_rpa,
                                    const BdAddr& peer_rpa) {
  const bool enhanced = EnhancedLeConnectionComplete();
  Writer w;
  w.U8(enhanced ? kLeEnhancedConnectionComplete : kLeConnectionComplete).U8(kSuccess).U16(link.handle).U8(link.role);
  // The older event has no room for a resolved identity: it names the identity's own type.
  w.U8(enhanced ? peer.type : peer.type & 1).Bytes(peer.addr);
  if (enhanced) w.Bytes(local_rpa).Bytes(peer_rpa);
  w.U16(link.interval).U16(link.latency).U16(link.timeout).U8(0x00);
  LeMeta(w.bytes());
}

// A connection that did not come about (directed advertising ran out, initiating cancelled), in the
// form the host's event mask asks for.
void Controller::ReportLeConnectionFailure(uint8_t status, uint8_t role, uint8_t peer_type, const BdAddr& peer) {
  const bool enhanced = EnhancedLeConnectionComplete();
  Writer w;
  w.U8(enhanced ? kLeEnhancedConnectionComplete : kLeConnectionComplete).U8(status).U16(0).U8(role);
  w.U8(enhanced ? peer_type : peer_type & 1).Bytes(peer);
  if (enhanced) w.Bytes(BdAddr{}).Bytes(BdAddr{});
  w.U16(0).U16(0).U16(0).U8(0);
  LeMeta(w.bytes());
}

// ---- commands -----------------------------------------------------------------------------------

void Controller::CmdLeSetEventMask(Command& c) {
  uint64_t mask = 0;
  for (int i = 0; i < 8; ++i) mask |= uint64_t{c.params.U8()} << (8 * i);
  s_->privacy.le_event_mask = mask;
  CompleteStatus(c.opcode, kSuccess);
}

// A controller refuses list changes and resolution switching while an activity may be resolving.
namespace {
bool Busy(bool advertising, bool scanning, bool initiating) { return advertising || scanning || initiating; }
}  // namespace

void Controller::CmdLeAddResolvingList(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  ResolvingEntry e;
  e.peer_type = c.params.U8();
  e.peer_id = c.params.Addr();
  c.params.Copy(e.peer_irk.data(), e.peer_irk.size());
  c.params.Copy(e.local_irk.data(), e.local_irk.size());
  if (e.peer_type > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  auto& p = s_->privacy;
  if (p.resolution && Busy(s_->advertising, s_->scanning, s_->initiating))
    return CompleteStatus(c.opcode, kCommandDisallowed);
  if (FindResolving(e.peer_type, e.peer_id)) return CompleteStatus(c.opcode, kInvalidParameters);
  if (p.list.size() >= profile_.resolving_list_size) return CompleteStatus(c.opcode, kMemoryFull);
  p.list.push_back(e);
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeRemoveResolvingList(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  const uint8_t type = c.params.U8();
  const BdAddr id = c.params.Addr();
  auto& p = s_->privacy;
  if (p.resolution && Busy(s_->advertising, s_->scanning, s_->initiating))
    return CompleteStatus(c.opcode, kCommandDisallowed);
  ResolvingEntry* e = type > 1 ? nullptr : FindResolving(type, id);
  if (!e) return CompleteStatus(c.opcode, kUnknownConnection);
  p.list.erase(p.list.begin() + (e - p.list.data()));
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeClearResolvingList(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  if (s_->privacy.resolution && Busy(s_->advertising, s_->scanning, s_->initiating))
    return CompleteStatus(c.opcode, kCommandDisallowed);
  s_->privacy.list.clear();
  CompleteStatus(c.opcode, kSuccess);
}

// 0x202B the peer's resolvable address last resolved, 0x202C ours towards the peer.
void Controller::CmdLeReadResolvableAddress(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  constexpr uint16_t kReadLocal = 0x202C;
  const uint8_t type = c.params.U8();
  const BdAddr id = c.params.Addr();
  ResolvingEntry* e = type > 1 ? nullptr : FindResolving(type, id);
  if (!e) return Complete(c.opcode, Writer().U8(kUnknownConnection).Zeros(6).bytes());
  BdAddr addr = e->peer_rpa;
  if (c.opcode == kReadLocal) addr = IsZero(e->local_irk) ? BdAddr{} : LocalRpaFor(*e);
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(addr).bytes());
}

void Controller::CmdLeSetAddressResolution(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  const uint8_t enable = c.params.U8();
  if (enable > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  if (Busy(s_->advertising, s_->scanning, s_->initiating)) return CompleteStatus(c.opcode, kCommandDisallowed);
  s_->privacy.resolution = enable == 1;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeSetRpaTimeout(Command& c) {
  if (!LlPrivacy()) return CompleteStatus(c.opcode, kUnknownCommand);
  const uint16_t seconds = c.params.U16();
  if (seconds < kMinRpaTimeout || seconds > kMaxRpaTimeout) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->privacy.rpa_timeout_s = seconds;
  CompleteStatus(c.opcode, kSuccess);
}

bool Controller::VendorResolvingList(Command& c, uint8_t sub) {
  auto& list = s_->privacy.list;
  const uint8_t size = profile_.resolving_list_size;
  auto free_count = [&] { return static_cast<uint8_t>(list.size() < size ? size - list.size() : 0); };
  switch (sub) {
    case kVscAdd: {
      ResolvingEntry e;
      c.params.Copy(e.peer_irk.data(), e.peer_irk.size());
      e.peer_type = c.params.U8();
      e.peer_id = c.params.Addr();
      if (!c.params.ok() || e.peer_type > 1) {
        Complete(c.opcode, {kInvalidParameters, sub, free_count()});
      } else if (ResolvingEntry* old = FindResolving(e.peer_type, e.peer_id)) {
        old->peer_irk = e.peer_irk;
        Complete(c.opcode, {kSuccess, sub, free_count()});
      } else if (list.size() >= size) {
        Complete(c.opcode, {kMemoryFull, sub, 0});
      } else {
        list.push_back(e);
        Complete(c.opcode, {kSuccess, sub, free_count()});
      }
      return true;
    }
    case kVscRemove: {
      const uint8_t type = c.params.U8();
      const BdAddr id = c.params.Addr();
      ResolvingEntry* e = c.params.ok() && type <= 1 ? FindResolving(type, id) : nullptr;
      if (!e) {
        Complete(c.opcode, {kUnknownConnection, sub, free_count()});
      } else {
        list.erase(list.begin() + (e - list.data()));
        Complete(c.opcode, {kSuccess, sub, free_count()});
      }
      return true;
    }
    case kVscClear:
      list.clear();
      Complete(c.opcode, {kSuccess, sub, size});
      return true;
    case kVscRead: {
      const uint8_t index = c.params.U8();
      if (!c.params.ok() || index >= list.size()) {
        Complete(c.opcode, {kUnknownConnection, sub});
        return true;
      }
      const ResolvingEntry& e = list[index];
      // Status, sub-operation, index, the entry's IRK, identity type and address, then the peer's
      // resolvable address at bytes 26 to 31.
      Writer w;
      w.U8(kSuccess).U8(sub).U8(index).Bytes(e.peer_irk).U8(e.peer_type).Bytes(e.peer_id).Bytes(e.peer_rpa);
      std::vector<uint8_t> ret = w.bytes();
      ret.resize(kVscReadReturn);
      Complete(c.opcode, ret);
      return true;
    }
    default:
      return false;
  }
}

// ---- RSSI alerts --------------------------------------------------------------------------------

void Controller::RssiLinkAlert(uint16_t handle, uint8_t alert, int8_t rssi) {
  std::lock_guard<os::RecursiveMutex> lock(air_.mutex());
  Event(kEvVendor, Writer().U8(kRssiSubcode).U8(kRssiLinkAlert).U16(handle).U8(alert).U8(static_cast<uint8_t>(rssi)).bytes());
}

bool Controller::RssiLinkAlertTo(const BdAddr& peer, uint8_t alert, int8_t rssi) {
  std::lock_guard<os::RecursiveMutex> lock(air_.mutex());
  for (const auto& [h, link] : s_->links) {
    if (link.le && link.peer_addr == peer) {
      RssiLinkAlert(h, alert, rssi);
      return true;
    }
  }
  return false;
}

void Controller::RssiAdvertiserAlert(const BdAddr& addr, uint8_t alert, int8_t rssi) {
  std::lock_guard<os::RecursiveMutex> lock(air_.mutex());
  Event(kEvVendor, Writer()
                       .U8(kRssiSubcode)
                       .U8(kRssiAdvertiserAlert)
                       .Bytes(addr)
                       .U8(0)
                       .U8(alert)
                       .U8(static_cast<uint8_t>(rssi))
                       .bytes());
}

}  // namespace sim
