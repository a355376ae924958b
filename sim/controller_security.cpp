// The controller's security procedures between two controllers on the air: authentication with a
// stored link key, legacy PIN pairing, Secure Simple Pairing with its association models, and
// encryption. Each host sees its events in the order of the Bluetooth Core message sequence
// charts: Link Key Request first; on a pairing, PIN Code Request on the initiator then on the
// responder (legacy), or IO capabilities both ways, the association model's requests, Simple
// Pairing Complete and Link Key Notification on both sides (Secure Simple Pairing); Authentication
// Complete on the initiator last. Keys, numbers and passkeys are not cryptographic: they are drawn
// deterministically, so a run repeats exactly, and both ends of a link get the same key.
//
// Everything here runs with the air locked.
#include <algorithm>

#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using namespace airtime;

namespace {

using Request = Controller::Pairing::Request;
using Model = Controller::Pairing::Model;

// Each host request, the event that asks it and the commands that answer it.
struct RequestRow {
  Request request;
  uint8_t event;
  uint16_t reply;
  uint16_t negative_reply;
};
// Each opcode sits in one row only, so a lookup by command finds a single request. Request::kNone
// has no row, since nothing is asked for it.
constexpr RequestRow kRequests[] = {
    {Request::kLinkKey, kEvLinkKeyRequest, 0x040B, 0x040C},
    {Request::kPin, kEvPinCodeRequest, 0x040D, 0x040E},
    {Request::kIoCapability, kEvIoCapabilityRequest, 0x042B, 0x0434},
    {Request::kConfirmation, kEvUserConfirmationRequest, 0x042C, 0x042D},
    {Request::kPasskey, kEvUserPasskeyRequest, 0x042E, 0x042F},
    {Request::kOobData, kEvRemoteOobDataRequest, 0x0430, 0x0433},
};

// The linear search returns null for Request::kNone. Ask uses the result without a check, so it
// must be given a request that has a row.
const RequestRow* RowOfRequest(Request r) {
  for (const RequestRow& row : kRequests)
    if (row.request == r) return &row;
  return nullptr;
}

// Matches either answer. CmdPairingReply then compares the opcode with the row's reply to tell a
// positive answer from a negative one, and it relies on its opcode having a row.
const RequestRow* RowOfCommand(uint16_t opcode) {
  for (const RequestRow& row : kRequests)
    if (row.reply == opcode || row.negative_reply == opcode) return &row;
  return nullptr;
}

constexpr uint8_t kMaxAuthRequirements = 0x05;
constexpr uint8_t kMaxKeypressType = 0x04;
constexpr uint8_t kKeyTypeUnknown = 0xFF;  // a stored key the host handed in: its type never crossed HCI
constexpr uint32_t kSixDigits = 1000000;

// splitmix64: spreads a counter and the addresses over 64 bits.
uint64_t Mix(uint64_t x) {
  // Adding the constant first keeps an input of zero from staying zero through the shifts and
  // multiplications below.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Packs the address with byte 0 in the lowest bits, so a Bluetooth address fills the low 48 bits
// and leaves the top 16 free for the counter in NextSecurityDraw.
uint64_t AddressBits(const BdAddr& a) {
  uint64_t v = 0;
  for (size_t i = 0; i < a.size(); ++i) v |= static_cast<uint64_t>(a[i]) << (8 * i);
  return v;
}

// Writes n bytes, low byte first, mixing the seed again for every block of eight. A 16-byte key
// takes two rounds. The inner bound cuts the last block short when n is not a multiple of eight.
void Fill(uint8_t* out, size_t n, uint64_t seed) {
  for (size_t i = 0; i < n; i += 8) {
    seed = Mix(seed);
    for (size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<uint8_t>(seed >> (8 * j));
  }
}

}  // namespace

// Holds the reply opcodes of the Secure Simple Pairing rows in kRequests and some further
// commands. The link key and PIN replies, 0x040B to 0x040E, stay out because pairing without SSP
// needs them too.
bool hci::IsSspCommand(uint16_t opcode) {
  switch (opcode) {
    case 0x042B: case 0x042C: case 0x042D: case 0x042E: case 0x042F: case 0x0430: case 0x0433:
    case 0x0434: case 0x0C55: case 0x0C56: case 0x0C57: case 0x0C60: case 0x1804:
      return true;
    default:
      return false;
  }
}

bool Controller::SspCapable() const {
  return (profile_.features[0][kSspByte] & kSspBit) != 0;
}

// The controller's own feature bit is not enough: the host must have switched the mode on as well.
// Answered wants this true on both ends, otherwise the pairing falls back to PINs.
bool Controller::SspEnabled() const { return SspCapable() && (s_->host_features[0] & kSspHostBit); }

// The counter goes into the bits above the 48-bit address, so the two do not overlap in the XOR.
// It is raised before use, so consecutive draws start from different inputs, and controllers with
// different addresses draw different sequences.
uint64_t Controller::NextSecurityDraw() { return Mix(AddressBits(profile_.address) ^ (++security_draws_ << 48)); }

// ---- the procedure --------------------------------------------------------------------------

std::shared_ptr<Controller::Pairing> Controller::BeginPairing(Controller& initiator, Controller& responder) {
  // Both controllers hold the same object, each under the other's address, so either host's reply
  // finds the shared state. Side 0 is the initiator and side 1 the responder throughout; the code
  // below relies on that order.
  auto p = std::make_shared<Pairing>();
  p->side[0].controller = &initiator;
  p->side[1].controller = &responder;
  initiator.s_->pairings[responder.address()] = p;
  responder.s_->pairings[initiator.address()] = p;
  return p;
}

// Runs a step one hop later. The captured pointer keeps the pairing alive until then, and the
// check of over at that moment drops steps still queued when the pairing ended, so nobody has to
// cancel them.
void Controller::OnAir(const std::shared_ptr<Pairing>& p, std::function<void()> step) {
  p->side[0].controller->air_.After(kHopMs, [p, step = std::move(step)] {
    if (!p->over) step();
  });
}

// One timer serves both sides. It restarts at full length on each Ask and each accepted answer,
// and stays off while neither host is awaited. If both are asked and one answers, the other gets a
// whole new period from that moment.
void Controller::ArmPairingTimeout(const std::shared_ptr<Pairing>& p) {
  Air& air = p->side[0].controller->air_;
  if (p->timeout_task) air.Cancel(p->timeout_task);
  p->timeout_task = 0;
  if (p->side[0].awaiting == Request::kNone && p->side[1].awaiting == Request::kNone) return;
  p->timeout_task = air.After(kLmpResponseTimeoutMs, [p] {
    // The task is already running, so its id is cleared to keep EndPairing from cancelling it.
    p->timeout_task = 0;
    if (p->over) return;
    p->side[0].awaiting = p->side[1].awaiting = Request::kNone;
    // With SSP under way both hosts are also owed a Simple Pairing Complete, which
    // EndSimplePairing sends before the common ending.
    if (p->ssp) {
      EndSimplePairing(p, kLmpResponseTimeout);
    } else {
      EndPairing(p, kLmpResponseTimeout);
    }
  });
}

void Controller::Ask(const std::shared_ptr<Pairing>& p, int side, Request request) {
  Pairing::Side& s = p->side[side];
  const BdAddr peer = p->side[1 - side].controller->address();
  // Recorded before the event goes out, because CmdPairingReply turns down any answer that does
  // not match the awaited request.
  s.awaiting = request;
  Writer w;
  w.Bytes(peer);
  // Of the requests, only the confirmation carries the number. Passkey entry must not reveal it to
  // the typing host.
  if (request == Request::kConfirmation) w.U32(p->value);
  s.controller->Event(RowOfRequest(request)->event, w.bytes());
  ArmPairingTimeout(p);
}

// Moves the procedure on after a host's answer. CmdPairingReply has already stored the answer's
// data and cleared awaiting for this side. Steps that depend on the other controller go through
// OnAir; what concerns only this side happens at once.
void Controller::Answered(const std::shared_ptr<Pairing>& p, int side, Request request, bool positive, uint8_t reason) {
  Pairing::Side& me = p->side[side];
  Pairing::Side& other = p->side[1 - side];
  const bool initiator = side == 0;
  switch (request) {
    case Request::kNone:
      break;
    case Request::kLinkKey:
      if (initiator && positive) {
        // The responder is asked for its key only when the initiator has one. The keys are
        // compared once the responder has answered.
        OnAir(p, [p] { Ask(p, 1, Request::kLinkKey); });
      } else if (initiator) {
        // No key: pair. Both controllers learned each other's features when the link came up.
        if (me.controller->SspEnabled() && other.controller->SspEnabled()) {
          StartSimplePairing(p);
        } else {
          // Asks the same side that has just answered, with no hop between, so its awaiting field
          // must already be clear when Answered is called.
          Ask(p, 0, Request::kPin);
        }
      } else {
        // A pending lost-key fault is used up by any answer from the responder, even a negative
        // one, and makes a key the host did supply count as missing.
        Faults& f = me.controller->faults_;
        const bool lost = f.lost_link_keys > 0;
        if (lost) --f.lost_link_keys;
        OnAir(p, [p, positive, lost] {
          const Pairing::Side& i = p->side[0];
          const Pairing::Side& r = p->side[1];
          if (!positive || lost) return EndPairing(p, kPinOrKeyMissing);
          if (i.key != r.key) return EndPairing(p, kAuthenticationFailure);
          // The key came from the hosts, so no type is known here. kKeyTypeUnknown tells
          // EndPairing to keep the type recorded on the link if the key is unchanged.
          EndPairing(p, kSuccess, &i.key, kKeyTypeUnknown);
        });
      }
      break;
    case Request::kPin:
      if (!positive) {
        // The side that had no PIN to give: the initiator learns "PIN or key missing".
        if (initiator) return EndPairing(p, kPinOrKeyMissing);
        return OnAir(p, [p] { EndPairing(p, kPinOrKeyMissing); });
      }
      // The responder is asked only after the initiator has given its PIN, so by the time the
      // responder answers both PINs are present.
      if (initiator) return OnAir(p, [p] { Ask(p, 1, Request::kPin); });
      OnAir(p, [p] {
        // Compares length as well as bytes: a four-digit PIN does not match the same digits with a
        // fifth added.
        if (p->side[0].pin != p->side[1].pin) return EndPairing(p, kAuthenticationFailure);
        LinkKey key;
        // A single draw, from the initiator, makes the one key both hosts are told. Drawing on
        // each side would give two different keys.
        Fill(key.data(), key.size(), p->side[0].controller->NextSecurityDraw());
        const uint8_t type = kKeyCombination;
        for (int i = 0; i < 2; ++i) {
          const Pairing::Side& s = p->side[i];
          s.controller->Event(kEvLinkKeyNotification,
                              Writer().Bytes(p->side[1 - i].controller->address()).Bytes(key).U8(type).bytes());
        }
        // Comes after both notifications because EndPairing sends Authentication Complete, which
        // has to be the initiator's last event.
        EndPairing(p, kSuccess, &key, type);
      });
      break;
    case Request::kIoCapability:
      if (!positive) {
        // A host that refuses to pair: its own side learns it at once, the other side over the air.
        me.controller->Event(kEvSimplePairingComplete, Writer().U8(reason).Bytes(other.controller->address()).bytes());
        if (initiator) return EndPairing(p, reason);
        return OnAir(p, [p, reason] {
          p->side[0].controller->Event(kEvSimplePairingComplete,
                                       Writer().U8(reason).Bytes(p->side[1].controller->address()).bytes());
          EndPairing(p, reason);
        });
      }
      // Runs once for each direction. The initiator's capabilities reach the responder first and
      // prompt its own request; the responder's then travel back, and only then are both sides'
      // values present for choosing a model.
      OnAir(p, [p, side] {
        const Pairing::Side& from = p->side[side];
        Controller& to = *p->side[1 - side].controller;
        to.Event(kEvIoCapabilityResponse, Writer()
                                              .Bytes(from.controller->address())
                                              .U8(from.io_capability)
                                              .U8(from.oob_present)
                                              .U8(from.auth_requirements)
                                              .bytes());
        if (side == 0) return Ask(p, 1, Request::kIoCapability);
        // The public keys cross before the association model's first step.
        OnAir(p, [p] { SimplePairingStage1(p); });
      });
      break;
    case Request::kConfirmation:
    case Request::kPasskey:
    case Request::kOobData:
      if (!positive) {
        // The first refusal ends the pairing on both sides; the other host's answer comes too late.
        other.awaiting = Request::kNone;
        ArmPairingTimeout(p);
        return OnAir(p, [p] { EndSimplePairing(p, kAuthenticationFailure); });
      }
      // The last awaited answer triggers the result. Where only one host was asked, as when the
      // other displays the passkey, that single answer is enough.
      if (other.awaiting == Request::kNone) OnAir(p, [p] { SimplePairingResult(p); });
      break;
  }
}

void Controller::StartSimplePairing(const std::shared_ptr<Pairing>& p) {
  // Set before the first request, so that a time-out from here on takes the Simple Pairing ending.
  p->ssp = true;
  Ask(p, 0, Request::kIoCapability);
}

// Picks the association model from both sides' capabilities and asks the hosts it involves. The
// order of the tests matters: out-of-band data wins over everything, and a side without input or
// output forces Just Works even if the other has a keyboard.
void Controller::SimplePairingStage1(const std::shared_ptr<Pairing>& p) {
  Pairing::Side& a = p->side[0];
  Pairing::Side& b = p->side[1];
  // One side asking for protection is enough. If neither does, the capabilities no longer matter
  // and the model is Just Works, unless out-of-band data is present.
  const bool mitm = ((a.auth_requirements | b.auth_requirements) & kAuthReqMitm) != 0;
  const auto has = [&](uint8_t io) { return a.io_capability == io || b.io_capability == io; };
  if (a.oob_present || b.oob_present) {
    p->model = Model::kOutOfBand;
  } else if (!mitm || has(kIoNoInputNoOutput)) {
    // For example, a keyboard-only side paired with one that has no input or output ends here
    // although protection was asked for, so the keyboard test below never sees that pair.
    p->model = Model::kJustWorks;
  } else if (has(kIoKeyboardOnly)) {
    p->model = Model::kPasskeyEntry;
  } else if (a.io_capability == kIoDisplayYesNo && b.io_capability == kIoDisplayYesNo) {
    p->model = Model::kNumericComparison;
  } else {
    // Display-only on one side: nobody can confirm there, so the number is not compared.
    p->model = Model::kJustWorks;
  }
  // The remainder lies between 0 and 999999, so it fits six digits. Confirmation requests and
  // passkey notifications on both sides use this same number.
  p->value = static_cast<uint32_t>(a.controller->NextSecurityDraw() % kSixDigits);
  switch (p->model) {
    case Model::kNone:
      break;
    case Model::kJustWorks:
    case Model::kNumericComparison:
      // Just Works sends both hosts the confirmation request too, number included. The difference
      // from numeric comparison shows only later, in the key type.
      Ask(p, 0, Request::kConfirmation);
      Ask(p, 1, Request::kConfirmation);
      break;
    case Model::kPasskeyEntry:
      // A keyboard-only side types; the other side shows the passkey unless it types too.
      for (int i = 0; i < 2; ++i) {
        Pairing::Side& s = p->side[i];
        if (s.io_capability == kIoKeyboardOnly) continue;
        // Remembers who shows the number. The loop below asks the sides left unset, and
        // SimplePairingResult uses the flag to find the typist. With two keyboard-only sides
        // neither is set, so both are asked to type.
        s.displays = true;
        s.controller->Event(kEvUserPasskeyNotification,
                            Writer().Bytes(p->side[1 - i].controller->address()).U32(p->value).bytes());
      }
      for (int i = 0; i < 2; ++i)
        if (!p->side[i].displays) Ask(p, i, Request::kPasskey);
      break;
    case Model::kOutOfBand:
      // A side that received the peer's OOB data is asked for it.
      for (int i = 0; i < 2; ++i)
        if (p->side[i].oob_present) Ask(p, i, Request::kOobData);
      break;
  }
}

// Reached once every host that was asked has answered positively. Just Works and numeric
// comparison have nothing more to check, since a refusal has already ended the pairing in
// Answered.
void Controller::SimplePairingResult(const std::shared_ptr<Pairing>& p) {
  bool ok = true;
  if (p->model == Model::kPasskeyEntry) {
    const Pairing::Side& a = p->side[0];
    const Pairing::Side& b = p->side[1];
    if (a.displays || b.displays) {
      // One side typed, so its entry must equal the number the other was shown. When both typed,
      // the number was shown to nobody, and the entries are compared with each other instead.
      const Pairing::Side& typist = a.displays ? b : a;
      ok = typist.passkey == p->value;
    } else {
      ok = a.passkey == b.passkey;
    }
  }
  if (p->model == Model::kOutOfBand) {
    // Only a side that declared out-of-band data is judged; the other was never asked, so its
    // oob_matches says nothing.
    for (const Pairing::Side& s : p->side)
      if (s.oob_present && !s.oob_matches) ok = false;
  }
  if (!ok) return EndSimplePairing(p, kAuthenticationFailure);
  Controller& a = *p->side[0].controller;
  Controller& b = *p->side[1].controller;
  uint8_t type = p->model == Model::kJustWorks ? kKeyUnauthenticated : kKeyAuthenticated;
  // Debug mode on either side overrides the type chosen by the model, even an authenticated one.
  if (a.s_->ssp_debug_mode || b.s_->ssp_debug_mode) type = kKeyDebugCombination;
  LinkKey key;
  Fill(key.data(), key.size(), a.NextSecurityDraw());
  for (int i = 0; i < 2; ++i) {
    Controller& c = *p->side[i].controller;
    const BdAddr peer = p->side[1 - i].controller->address();
    c.Event(kEvSimplePairingComplete, Writer().U8(kSuccess).Bytes(peer).bytes());
    c.Event(kEvLinkKeyNotification, Writer().Bytes(peer).Bytes(key).U8(type).bytes());
  }
  EndPairing(p, kSuccess, &key, type);
}

// Both hosts hear the failed status before EndPairing runs, which keeps Authentication Complete
// last on the initiator.
void Controller::EndSimplePairing(const std::shared_ptr<Pairing>& p, uint8_t status) {
  for (int i = 0; i < 2; ++i) {
    p->side[i].controller->Event(kEvSimplePairingComplete,
                                 Writer().U8(status).Bytes(p->side[1 - i].controller->address()).bytes());
  }
  EndPairing(p, status);
}

// The common ending for every outcome. It stops the timer, drops the pairing from both
// controllers, then either completes or fails the connection set-up, or updates the keys of the
// existing link and informs the initiator. A null key leaves the stored keys alone.
void Controller::EndPairing(const std::shared_ptr<Pairing>& p, uint8_t status, const LinkKey* key, uint8_t key_type) {
  // Set first so that steps still queued through OnAir do nothing when their time comes.
  p->over = true;
  Controller& a = *p->side[0].controller;
  Controller& b = *p->side[1].controller;
  if (p->timeout_task) a.air_.Cancel(p->timeout_task);
  p->timeout_task = 0;
  for (auto [c, peer] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto it = c->s_->pairings.find(peer->address());
    // Erases the entry only if it still refers to this pairing, so a different one stored under
    // the same address is left in place.
    if (it != c->s_->pairings.end() && it->second == p) c->s_->pairings.erase(it);
  }
  const auto keep_key = [&](Link* l) {
    // The link may be missing on one end, and a failed pairing passes no key.
    if (!l || !key) return;
    // A re-authentication with the stored key keeps the type the pairing gave.
    if (key_type != kKeyTypeUnknown || !l->has_key || l->key != *key) l->key_type = key_type;
    l->has_key = true;
    l->key = *key;
  };
  if (p->at_setup) {
    Controller& pager = *p->pager;
    Controller& paged = *p->paged;
    if (status != kSuccess) {
      // Authentication is part of the connection set-up: the link never comes up.
      for (auto [c, peer] : {std::pair{&pager, &paged}, std::pair{&paged, &pager}}) {
        c->Event(kEvConnectionComplete, Writer().U8(status).U16(0).Bytes(peer->address()).U8(0x01).U8(0).bytes());
      }
      // No link exists yet, so there is no handle for an Authentication Complete; the failed
      // Connection Complete is the whole report.
      return;
    }
    // Either side's encryption mode is enough to have the new link encrypted.
    const bool encrypt = pager.s_->encryption_mode || paged.s_->encryption_mode;
    if (p->accept_role == 0) {
      paged.ConnectBrEdr(paged, pager, true, encrypt);
    } else {
      pager.ConnectBrEdr(pager, paged, false, encrypt);
    }
    // The links can be looked up only after ConnectBrEdr has been called, so the key is stored
    // here rather than earlier.
    keep_key(pager.FindLinkTo(paged.address(), false));
    keep_key(paged.FindLinkTo(pager.address(), false));
    return;
  }
  Link* mine = a.FindLinkTo(b.address(), false);
  // Without the initiator's link there is no handle to report on, so the pairing ends silently.
  if (!mine) return;
  Link* theirs = b.FindLinkTo(a.address(), false);
  if (status == kSuccess) {
    keep_key(mine);
    keep_key(theirs);
  } else {
    // A link whose authentication failed has no key both ends trust any more.
    for (Link* l : {mine, theirs})
      if (l) l->has_key = false;
  }
  a.Event(kEvAuthenticationComplete, Writer().U8(status).U16(mine->handle).bytes());
}

// Ends a pairing from one side without an Authentication Complete. Unlike EndPairing it leaves the
// links' keys untouched, and only a connection still being set up produces an event, for the other
// side.
void Controller::AbortPairingWith(const BdAddr& peer) {
  auto it = s_->pairings.find(peer);
  if (it == s_->pairings.end()) return;
  // A copy of the pointer, because erasing the map entry below would invalidate the iterator and
  // drop this side's reference.
  std::shared_ptr<Pairing> p = it->second;
  p->over = true;
  if (p->timeout_task) air_.Cancel(p->timeout_task);
  p->timeout_task = 0;
  s_->pairings.erase(it);
  Controller* other = p->side[0].controller == this ? p->side[1].controller : p->side[0].controller;
  auto o = other->s_->pairings.find(address());
  if (o != other->s_->pairings.end() && o->second == p) other->s_->pairings.erase(o);
  // A connection that was still authenticating is lost for the side that stays.
  if (p->at_setup) {
    other->Event(kEvConnectionComplete,
                 Writer().U8(kConnectionTimeout).U16(0).Bytes(address()).U8(0x01).U8(0).bytes());
  }
}

void Controller::AbortAllPairings() {
  // The addresses are collected first, since AbortPairingWith erases from the map this loop would
  // otherwise be walking.
  std::vector<BdAddr> peers;
  for (auto& [addr, p] : s_->pairings) peers.push_back(addr);
  for (const BdAddr& a : peers) AbortPairingWith(a);
}

// ---- commands -------------------------------------------------------------------------------

void Controller::CmdAuthenticationRequested(Command& c) {
  // Keeps the low 12 bits, which hold the connection handle: 0x2001 becomes 0x001.
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || link->le) return Status(c.opcode, kUnknownConnection);
  auto running = s_->pairings.find(link->peer_addr);
  // A pairing this side started makes a second request disallowed. One the peer started is let
  // through here and reported as a collision after the command status.
  if (running != s_->pairings.end() && running->second->side[0].controller == this) {
    return Status(c.opcode, kCommandDisallowed);
  }
  Status(c.opcode, kSuccess);
  // The peer's authentication holds the link: ours collides with it and gives way.
  const bool collides = running != s_->pairings.end();
  if (collides || faults_.authentication.count > 0) {
    // A real collision takes precedence and does not use up an injected fault, which stays for a
    // later request.
    if (!collides) --faults_.authentication.count;
    const uint8_t status = collides ? kTransactionCollision : faults_.authentication.status;
    air_.After(kHopMs * 2, [this, handle, status] {
      // The link may have gone during the two hops, so the handle is looked up again; without a
      // link no event is sent.
      if (FindLink(handle)) Event(kEvAuthenticationComplete, Writer().U8(status).U16(handle).bytes());
    });
    return;
  }
  // With the peer lost nothing answers; the supervision time-out ends the link and the request.
  if (!link->peer) return;
  Ask(BeginPairing(*this, *link->peer), 0, Request::kLinkKey);
}

// Handles both the positive and the negative reply to any request in the table. A refused reply
// returns before awaiting is cleared, so the host can answer again until the running time-out
// expires.
void Controller::CmdPairingReply(Command& c) {
  const RequestRow* row = RowOfCommand(c.opcode);
  const bool positive = c.opcode == row->reply;
  const BdAddr addr = c.params.Addr();
  const auto answer = [&](uint8_t status) { Complete(c.opcode, Writer().U8(status).Bytes(addr).bytes()); };
  auto it = s_->pairings.find(addr);
  if (it == s_->pairings.end()) return answer(kUnknownConnection);
  std::shared_ptr<Pairing> p = it->second;
  const int side = p->SideOf(this);
  Pairing::Side& me = p->side[side];
  // Only the answer to the question now open is accepted. This also rejects a repeated reply,
  // since the first one cleared the field.
  if (me.awaiting != row->request) return answer(kCommandDisallowed);
  uint8_t reason = 0;
  if (positive) {
    switch (row->request) {
      case Request::kNone:
        break;
      case Request::kLinkKey:
        c.params.Copy(me.key.data(), me.key.size());
        break;
      case Request::kPin: {
        const uint8_t length = c.params.U8();
        uint8_t pin[kPinSize];
        c.params.Copy(pin, sizeof pin);
        // The length must lie between 1 and kPinSize. Only that many bytes of the fixed-size field
        // are kept, so padding does not take part in the comparison.
        if (length == 0 || length > kPinSize) return answer(kInvalidParameters);
        me.pin.assign(pin, pin + length);
        break;
      }
      case Request::kIoCapability: {
        const uint8_t io = c.params.U8(), oob = c.params.U8(), auth = c.params.U8();
        if (io > kIoNoInputNoOutput || oob > 1 || auth > kMaxAuthRequirements) return answer(kInvalidParameters);
        me.io_capability = io;
        me.oob_present = oob;
        me.auth_requirements = auth;
        break;
      }
      case Request::kConfirmation:
        break;
      case Request::kPasskey: {
        const uint32_t passkey = c.params.U32();
        if (passkey > kMaxPasskey) return answer(kInvalidParameters);
        me.passkey = passkey;
        break;
      }
      case Request::kOobData: {
        std::array<uint8_t, 16> hash{}, randomizer{};
        c.params.Copy(hash.data(), hash.size());
        c.params.Copy(randomizer.data(), randomizer.size());
        const Controller& peer = *p->side[1 - side].controller;
        // The host must present what the peer's latest local read returned; without such a read
        // there is no match. A mismatch does not fail this command but shows up as an
        // authentication failure in SimplePairingResult.
        me.oob_matches = peer.s_->has_local_oob && hash == peer.s_->oob_hash && randomizer == peer.s_->oob_randomizer;
        break;
      }
    }
  } else if (row->request == Request::kIoCapability) {
    reason = c.params.U8();
    // A refusal needs a real error code, because this reason is sent on as the status of Simple
    // Pairing Complete, where zero would mean success.
    if (reason == kSuccess) return answer(kInvalidParameters);
  }
  answer(kSuccess);
  // Must come before Answered, which may ask this same side a new question at once, as when a
  // missing link key leads to the PIN request. Clearing afterwards would wipe that question.
  me.awaiting = Request::kNone;
  ArmPairingTimeout(p);
  Answered(p, side, row->request, positive, reason);
}

void Controller::CmdSendKeypressNotification(Command& c) {
  const BdAddr addr = c.params.Addr();
  const uint8_t type = c.params.U8();
  const auto answer = [&](uint8_t status) { Complete(c.opcode, Writer().U8(status).Bytes(addr).bytes()); };
  if (type > kMaxKeypressType) return answer(kInvalidParameters);
  auto it = s_->pairings.find(addr);
  if (it == s_->pairings.end()) return answer(kUnknownConnection);
  std::shared_ptr<Pairing> p = it->second;
  // Keypresses make sense only while this side is typing; once it has replied, or if it displays
  // the number, the command is refused.
  if (p->side[p->SideOf(this)].awaiting != Request::kPasskey) return answer(kCommandDisallowed);
  answer(kSuccess);
  Controller* peer = p->side[1 - p->SideOf(this)].controller;
  const BdAddr me = address();
  // Goes through OnAir, so a keypress still on its way when the pairing ends is dropped.
  OnAir(p, [peer, me, type] { peer->Event(kEvKeypressNotification, Writer().Bytes(me).U8(type).bytes()); });
}

void Controller::CmdReadLocalOobData(Command& c) {
  // Each read replaces the values the peer's host must present (until the next read or reset).
  Fill(s_->oob_hash.data(), s_->oob_hash.size(), NextSecurityDraw());
  // Takes a second draw so that the randomizer differs in origin from the hash.
  Fill(s_->oob_randomizer.data(), s_->oob_randomizer.size(), NextSecurityDraw());
  s_->has_local_oob = true;
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(s_->oob_hash).Bytes(s_->oob_randomizer).bytes());
}

// Write_PIN_Type, Write_Authentication_Enable, Write_Encryption_Mode and
// Write_Simple_Pairing_Debug_Mode: one byte, 0 or 1.
void Controller::CmdSecuritySetting(Command& c) {
  const uint8_t v = c.params.U8();
  if (v > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  switch (c.opcode) {
    case 0x0C0A: s_->pin_type = v; break;
    case 0x0C20: s_->auth_enable = v; break;
    case 0x0C22: s_->encryption_mode = v; break;
    case 0x1804: s_->ssp_debug_mode = v; break;
    default: break;
  }
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdReadSecuritySetting(Command& c) {
  uint8_t v = 0;
  switch (c.opcode) {
    case 0x0C09: v = s_->pin_type; break;
    case 0x0C1F: v = s_->auth_enable; break;
    case 0x0C21: v = s_->encryption_mode; break;
    default: break;
  }
  Complete(c.opcode, {kSuccess, v});
}

// Switches encryption on or off for both ends of a link together. The command is acknowledged
// first, and each host hears the outcome in an Encryption Change two hops later.
void Controller::CmdSetConnectionEncryption(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t enable = c.params.U8();
  Link* link = FindLink(handle);
  if (!link || link->le) return Status(c.opcode, kUnknownConnection);
  if (enable > 1) return Status(c.opcode, kInvalidParameters);
  // Encryption needs the key an authentication left; the host that runs a pairing waits for it.
  auto running = s_->pairings.find(link->peer_addr);
  const bool collides = running != s_->pairings.end() && running->second->side[0].controller != this;
  // Three cases arise. A pairing started by the peer passes and ends as a collision below, with or
  // without a key. One started by this side is disallowed. With no pairing running, the link must
  // already have a key, even to switch encryption off.
  if ((!link->has_key && !collides) || (running != s_->pairings.end() && !collides)) {
    return Status(c.opcode, kCommandDisallowed);
  }
  Status(c.opcode, kSuccess);
  // During the peer's pairing the request collides with a different transaction.
  if (collides || faults_.encryption.count > 0) {
    if (!collides) --faults_.encryption.count;
    const uint8_t status = collides ? kDifferentTransactionCollision : faults_.encryption.status;
    air_.After(kHopMs * 2, [this, handle, status] {
      if (Link* l = FindLink(handle)) {
        // The state is reported as it stands on the link, because a failed request changes
        // nothing.
        Event(kEvEncryptionChange, Writer().U8(status).U16(handle).U8(l->encrypted ? 1 : 0).bytes());
      }
    });
    return;
  }
  if (!link->peer) return;
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  air_.After(kHopMs * 2, [this, handle, peer, peer_handle, enable] {
    Link* mine = FindLink(handle);
    Link* other = peer->FindLink(peer_handle);
    // Either end may have vanished during the two hops, or the handle may now belong to a link
    // with another peer; in these cases nothing changes.
    if (!mine || !other || mine->peer != peer) return;
    // The weaker end decides: limits of 7 and 16 give a 7-byte key. The clamp keeps the result
    // between 1 and the maximum whatever limits are configured.
    const uint8_t size = std::clamp<uint8_t>(std::min(faults_.encryption_key_size, peer->faults_.encryption_key_size),
                                             1, kMaxEncryptionKeySize);
    for (auto [side, l] : {std::pair{this, mine}, std::pair{peer, other}}) {
      l->encrypted = enable == 1;
      l->key_size = enable ? size : 0;
      side->Event(kEvEncryptionChange, Writer().U8(kSuccess).U16(l->handle).U8(enable).bytes());
    }
  });
}

void Controller::CmdReadEncryptionKeySize(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  uint8_t status = kSuccess;
  if (!link || link->le) {
    status = kUnknownConnection;
  } else if (!link->encrypted) {
    status = kInsufficientSecurity;
  }
  // The link is read only on success, so a null link is never followed. The other cases report a
  // size of zero.
  Complete(c.opcode, Writer().U8(status).U16(handle).U8(status == kSuccess ? link->key_size : 0).bytes());
}

}  // namespace sim
