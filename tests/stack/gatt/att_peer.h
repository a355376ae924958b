// A scripted ATT peer: it answers the requests it is handed as an ATT server does
// from a table of attributes, or, for a request named in its script, with an error, a wrong op
// code, silence, a corrupted prepare-write echo or raw bytes; its MTU answer is chosen; it builds
// notifications and indications. It knows nothing of the transport: a fixture moves the PDUs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"

namespace attpeer {

using testsupport::Bytes;
using testsupport::Le16;
using testsupport::Put16;
using testsupport::U16;

struct Attr {
  uint16_t handle;
  Bytes type;   // 2 or 16 bytes, little-endian
  Bytes value;
  bool not_long = false;  // a read blob answers 0x0B
  uint16_t group_end = 0;  // a service's last handle; 0: the handle before the next service
};

inline Bytes Uuid16(uint16_t v) { return Le16(v); }

// What the peer does with the next request of an op code.
struct Script {
  enum Kind { kError, kWrongOp, kSilence, kCorruptEcho, kRaw };
  uint8_t req_op;
  Kind kind;
  uint8_t error = 0;
  Bytes raw;
};

class AttPeer {
 public:
  std::vector<Attr> db;
  uint16_t mtu_answer = 23;  // what an MTU request gets
  uint16_t att_mtu = 23;     // the MTU both sides use
  std::deque<Script> script;
  std::vector<Bytes> received;  // every PDU handed in, in order
  std::vector<std::pair<uint16_t, Bytes>> written;  // handle, value: writes, commands, executed prepares

  // The answer to one PDU from the client; nothing for commands, confirmations and silence.
  std::optional<Bytes> Handle(const Bytes& pdu) {
    received.push_back(pdu);
    if (pdu.empty()) return std::nullopt;
    const uint8_t op = pdu[0];
    for (auto it = script.begin(); it != script.end(); ++it) {
      if (it->req_op != op) continue;
      const Script s = *it;
      script.erase(it);
      switch (s.kind) {
        case Script::kError: return Error(op, pdu.size() >= 3 ? U16(pdu, 1) : 0, s.error);
        case Script::kWrongOp: return Bytes{0x13};
        case Script::kSilence: return std::nullopt;
        case Script::kRaw: return s.raw;
        case Script::kCorruptEcho: {
          std::optional<Bytes> echo = Serve(pdu);
          if (echo && echo->size() > 5) echo->back() ^= 0xFF;
          return echo;
        }
      }
    }
    return Serve(pdu);
  }

  Bytes Notification(uint16_t handle, const Bytes& value, bool indication = false) const {
    Bytes b = {static_cast<uint8_t>(indication ? 0x1D : 0x1B)};
    Put16(b, handle);
    b.insert(b.end(), value.begin(), value.end());
    return b;
  }

  const Attr* Find(uint16_t handle) const {
    for (const Attr& a : db)
      if (a.handle == handle) return &a;
    return nullptr;
  }

 private:
  static Bytes Error(uint8_t op, uint16_t handle, uint8_t code) {
    Bytes b = {0x01, op};
    Put16(b, handle);
    b.push_back(code);
    return b;
  }

  // Types are equal when their 128-bit forms are.
  static Bytes Full(const Bytes& t) {
    if (t.size() == 16) return t;
    Bytes b = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};
    b.insert(b.end(), t.begin(), t.end());
    while (b.size() < 16) b.push_back(0);
    return b;
  }
  static bool SameType(const Bytes& a, const Bytes& b) { return Full(a) == Full(b); }

  // End of the group that starts at `a`: its own end when it names one, else the handle before the
  // next declaration of its kind, or 0xFFFF for the last one.
  uint16_t GroupEnd(const Attr& a) const {
    if (a.group_end != 0) return a.group_end;
    for (const Attr& n : db)
      if (n.handle > a.handle && (n.type == Uuid16(0x2800) || n.type == Uuid16(0x2801)))
        return static_cast<uint16_t>(n.handle - 1);
    return 0xFFFF;
  }

  std::vector<const Attr*> InRange(uint16_t s, uint16_t e) const {
    std::vector<const Attr*> out;
    for (const Attr& a : db)
      if (a.handle >= s && a.handle <= e) out.push_back(&a);
    return out;
  }

  std::optional<Bytes> Serve(const Bytes& pdu) {
    const uint8_t op = pdu[0];
    switch (op) {
      case 0x02: {
        const uint16_t client = U16(pdu, 1);
        att_mtu = std::max<uint16_t>(23, std::min(client, mtu_answer));
        Bytes b = {0x03};
        Put16(b, mtu_answer);
        return b;
      }
      case 0x04: {
        Bytes b = {0x05, 0};
        for (const Attr* a : InRange(U16(pdu, 1), U16(pdu, 3))) {
          const uint8_t format = a->type.size() == 2 ? 1 : 2;
          if (b[1] == 0) b[1] = format;
          if (format != b[1] || b.size() + 2 + a->type.size() > att_mtu) break;
          Put16(b, a->handle);
          b.insert(b.end(), a->type.begin(), a->type.end());
        }
        if (b[1] == 0) return Error(op, U16(pdu, 1), 0x0A);
        return b;
      }
      case 0x06: {
        const Bytes type(pdu.begin() + 5, pdu.begin() + 7);
        const Bytes value(pdu.begin() + 7, pdu.end());
        Bytes b = {0x07};
        for (const Attr* a : InRange(U16(pdu, 1), U16(pdu, 3))) {
          if (a->type != type || a->value != value) continue;
          if (b.size() + 4 > att_mtu) break;
          Put16(b, a->handle);
          Put16(b, GroupEnd(*a));
        }
        if (b.size() == 1) return Error(op, U16(pdu, 1), 0x0A);
        return b;
      }
      case 0x08:
      case 0x10: {
        const Bytes type(pdu.begin() + 5, pdu.end());
        const bool group = op == 0x10;
        Bytes b = {static_cast<uint8_t>(op + 1), 0};
        for (const Attr* a : InRange(U16(pdu, 1), U16(pdu, 3))) {
          if (!SameType(a->type, type)) continue;
          const size_t fixed = group ? 4 : 2;
          const size_t vlen = std::min<size_t>({a->value.size(), att_mtu - 2 - fixed, 255 - fixed});
          if (b[1] == 0) b[1] = static_cast<uint8_t>(fixed + vlen);
          if (fixed + vlen != b[1] || b.size() + b[1] > att_mtu) break;
          Put16(b, a->handle);
          if (group) Put16(b, GroupEnd(*a));
          b.insert(b.end(), a->value.begin(), a->value.begin() + static_cast<long>(vlen));
        }
        if (b[1] == 0) return Error(op, U16(pdu, 1), 0x0A);
        return b;
      }
      case 0x0A:
      case 0x0C: {
        const Attr* a = Find(U16(pdu, 1));
        if (a == nullptr) return Error(op, U16(pdu, 1), 0x01);
        const uint16_t offset = op == 0x0C ? U16(pdu, 3) : 0;
        if (op == 0x0C && a->not_long) return Error(op, a->handle, 0x0B);
        if (offset > a->value.size()) return Error(op, a->handle, 0x07);
        Bytes b = {static_cast<uint8_t>(op + 1)};
        const size_t n = std::min<size_t>(a->value.size() - offset, att_mtu - 1);
        b.insert(b.end(), a->value.begin() + offset, a->value.begin() + offset + static_cast<long>(n));
        return b;
      }
      case 0x0E: {
        Bytes b = {0x0F};
        for (size_t i = 1; i + 1 < pdu.size(); i += 2) {
          const Attr* a = Find(U16(pdu, i));
          if (a == nullptr) return Error(op, U16(pdu, i), 0x01);
          b.insert(b.end(), a->value.begin(), a->value.end());
        }
        if (b.size() > att_mtu) b.resize(att_mtu);
        return b;
      }
      case 0x12:
      case 0x52: {
        written.emplace_back(U16(pdu, 1), Bytes(pdu.begin() + 3, pdu.end()));
        if (op == 0x52) return std::nullopt;
        return Bytes{0x13};
      }
      case 0x16: {
        prepared_.emplace_back(U16(pdu, 1), U16(pdu, 3), Bytes(pdu.begin() + 5, pdu.end()));
        Bytes b = pdu;
        b[0] = 0x17;
        return b;
      }
      case 0x18: {
        if (pdu.size() >= 2 && pdu[1] == 1) {
          std::map<uint16_t, Bytes> values;
          for (const auto& [h, off, v] : prepared_) {
            Bytes& dst = values[h];
            if (dst.size() < off + v.size()) dst.resize(off + v.size());
            std::copy(v.begin(), v.end(), dst.begin() + off);
          }
          for (auto& [h, v] : values) written.emplace_back(h, v);
        }
        prepared_.clear();
        return Bytes{0x19};
      }
      case 0x1E:
        return std::nullopt;
      default:
        if (op & 0x40) return std::nullopt;  // unknown commands are ignored
        return Error(op, 0, 0x06);
    }
  }

  std::vector<std::tuple<uint16_t, uint16_t, Bytes>> prepared_;
};

}  // namespace attpeer
