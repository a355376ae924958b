// LE encryption between two simulated controllers: LE Start Encryption at the central, the Long
// Term Key Request at the peripheral's host, its reply or negative reply, and the outcome on both
// ends: Encryption Change (or Encryption Key Refresh Complete on a link already encrypted), or, when
// the two ends' keys differ, the loss of the link with a MIC failure, as a real link would end.
#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using airtime::kHopMs;

namespace {

constexpr uint8_t kLeLongTermKeyRequest = 0x05;
constexpr uint8_t kEvEncryptionKeyRefreshComplete = 0x30;
constexpr uint8_t kMicFailure = 0x3D;
constexpr uint8_t kCentral = 0;

}  // namespace

void Controller::CmdLeStartEncryption(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  std::array<uint8_t, 8> rand{};
  for (uint8_t& b : rand) b = c.params.U8();
  const uint16_t ediv = c.params.U16();
  LinkKey ltk{};
  for (uint8_t& b : ltk) b = c.params.U8();
  Link* link = FindLink(handle);
  if (!link || !link->le) return Status(c.opcode, kUnknownConnection);
  if (link->role != kCentral || link->le_enc_pending) return Status(c.opcode, kCommandDisallowed);
  Status(c.opcode, kSuccess);
  if (!link->peer) return;  // the peer is gone: the supervision time-out ends it
  link->le_enc_pending = true;
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  air_.After(kHopMs, [this, handle, peer, peer_handle, rand, ediv, ltk] {
    Link* mine = FindLink(handle);
    Link* other = peer->FindLink(peer_handle);
    if (!mine || !other || mine->peer != peer) {
      if (mine) mine->le_enc_pending = false;
      return;
    }
    other->le_ltk_requested = true;
    other->le_central_ltk = ltk;
    peer->LeMeta(Writer().U8(kLeLongTermKeyRequest).U16(peer_handle).Bytes(rand).U16(ediv).bytes());
  });
}

void Controller::CmdLeLongTermKeyReply(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  LinkKey key{};
  for (uint8_t& b : key) b = c.params.U8();
  Link* link = FindLink(handle);
  if (!link || !link->le) return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  if (!link->le_ltk_requested) return Complete(c.opcode, Writer().U8(kCommandDisallowed).U16(handle).bytes());
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  link->le_ltk_requested = false;
  if (faults_.le_alter_ltk_reply > 0 && --faults_.le_alter_ltk_reply == 0) key[0] ^= 0x01;
  const bool same_key = key == link->le_central_ltk;
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  if (!peer) return;
  air_.After(kHopMs, [this, handle, peer, peer_handle, same_key] {
    Link* mine = FindLink(handle);
    Link* other = peer->FindLink(peer_handle);
    if (!mine || !other || mine->peer != peer) return;
    other->le_enc_pending = false;
    if (!same_key) {
      // Each end decrypts the other's first encrypted packet with its own key: the check fails.
      RemoveLink(handle);
      Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(handle).U8(kMicFailure).bytes());
      peer->RemoveLink(peer_handle);
      peer->Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(peer_handle).U8(kMicFailure).bytes());
      return;
    }
    const bool refresh = mine->encrypted;
    for (auto [side, l] : {std::pair{peer, other}, std::pair{this, mine}}) {
      l->encrypted = true;
      l->key_size = kMaxEncryptionKeySize;
      if (refresh) {
        side->Event(kEvEncryptionKeyRefreshComplete, Writer().U8(kSuccess).U16(l->handle).bytes());
      } else {
        side->Event(kEvEncryptionChange, Writer().U8(kSuccess).U16(l->handle).U8(1).bytes());
      }
    }
  });
}

void Controller::CmdLeLongTermKeyNegReply(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || !link->le) return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  if (!link->le_ltk_requested) return Complete(c.opcode, Writer().U8(kCommandDisallowed).U16(handle).bytes());
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  link->le_ltk_requested = false;
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  if (!peer) return;
  // The central learns the peripheral has no key; the link stays as it was.
  air_.After(kHopMs, [peer, peer_handle] {
    Link* other = peer->FindLink(peer_handle);
    if (!other) return;
    other->le_enc_pending = false;
    peer->Event(kEvEncryptionChange,
                Writer().U8(kPinOrKeyMissing).U16(peer_handle).U8(other->encrypted ? 1 : 0).bytes());
  });
}

}  // namespace sim
