#include "sim/light_stack.h"

#include "sim/bytes.h"

namespace sim {
namespace {

constexpr uint16_t kIpcTransport = 0x9002;
constexpr uint16_t kIpcL2capSync = 0x9003;
constexpr uint16_t kIpcAvdtpSync = 0x9006;
constexpr uint16_t kIpcApp = 0x9005;
constexpr uint16_t kIpcOpenClose = 0x9008;
// Audio routing requests that the light stack answers, with their results; the rest (bit rate,
// flush, equaliser, scale) have no answer.
constexpr uint8_t kRoutingAnswers[][2] = {{0x13, 0x14}, {0x17, 0x18}, {0x19, 0x1A}, {0x33, 0x34}};
constexpr uint8_t kOpenRequest = 0, kOpenResponse = 1, kCloseRequest = 2, kCloseResponse = 3;
constexpr uint8_t kL2capHandOver = 0, kL2capTakeBack = 2;
constexpr size_t kL2capEntryLen = 11;
constexpr size_t kAvdtpEntryLen = 14;
constexpr uint8_t kAvdtpTakeBack = 4;
constexpr uint8_t kAvdtpStreams = 5;

}  // namespace

// The AV source's stream messages: each takes over or gives back one stream, named by its SCB
// index (the multimedia light stack) or its media channel (the controller-side one), and is
// answered by the next event number naming the same stream. A message shorter than its layout
// gets the error event.
struct AvMessage {
  uint8_t opcode;
  size_t length;     // with the opcode
  size_t name_at;    // where the stream's name starts
  size_t name_len;   // 1 (SCB index) or 2 (channel id)
};
namespace {
constexpr AvMessage kAvMessages[] = {
    {0, 19, 5, 1},   // sync request: the SCB index after handle, channel, codec, congestion
    {2, 22, 1, 1},  {4, 3, 1, 1},  {6, 5, 1, 1},  {8, 3, 1, 1},   // MM start, stop, clean-up, suspend
    {11, 5, 1, 2}, {13, 3, 1, 2}, {15, 5, 1, 2}, {17, 3, 1, 2},  // BTC start, stop, clean-up, suspend
};
constexpr uint8_t kAvError = 10;
}  // namespace

std::optional<IpcMessage> LightStack::Answer(uint16_t event, const uint8_t* body, size_t len) {
  received_.push_back({event, std::vector<uint8_t>(body, body + len)});
  if (script_.silent_events.count(event)) return std::nullopt;
  Reader r(body, len);
  switch (event) {
    case kIpcTransport: {
      const uint8_t kind = r.U8(), value = r.U8();
      if (!r.ok()) return std::nullopt;
      if (kind == 0) transport_state_ = value;
      if (kind == 1) hci_disabled_ = value != 0;
      return std::nullopt;
    }
    case kIpcOpenClose: {
      const uint8_t kind = r.U8();
      if (!r.ok()) return std::nullopt;
      if (kind == kOpenRequest)
        return IpcMessage{event, Writer()
                                     .U8(kOpenResponse)
                                     .U8(script_.open_status)
                                     .U16(script_.version_major)
                                     .U16(script_.version_minor)
                                     .U8(script_.streams)
                                     .bytes()};
      if (kind == kCloseRequest) return IpcMessage{event, {kCloseResponse}};
      return std::nullopt;
    }
    case kIpcApp: {
      const uint8_t op = r.U8();
      if (!r.ok()) return std::nullopt;
      for (const AvMessage& m : kAvMessages)
        if (m.opcode == op) return AvReply(m, body, len);
      for (const auto& answer : kRoutingAnswers) {
        if (answer[0] != op) continue;
        auto it = script_.routing_status.find(answer[1]);
        return IpcMessage{kIpcApp, {answer[1], it == script_.routing_status.end() ? uint8_t{0} : it->second}};
      }
      return std::nullopt;
    }
    case kIpcL2capSync:
      return L2capReply(body, len);
    case kIpcAvdtpSync:
      return AvdtpReply(body, len);
    default:
      return std::nullopt;
  }
}

std::optional<IpcMessage> LightStack::L2capReply(const uint8_t* body, size_t len) {
  Reader r(body, len);
  const uint8_t op = r.U8();
  std::vector<uint16_t> cids;
  if (op == kL2capHandOver) {
    r.Skip(2 + 2 + 2 + 3);  // quota, ACL size, packet-boundary flag, Multi-AV levels
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && r.ok(); ++i) {
      cids.push_back(r.U16());
      r.Skip(kL2capEntryLen - 2);
    }
  } else if (op == kL2capTakeBack) {
    r.Skip(2);
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && r.ok(); ++i) cids.push_back(r.U16());
  } else {
    return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  Writer w;
  w.U8(static_cast<uint8_t>(op + 1)).U16(script_.l2c_unacked).U8(static_cast<uint8_t>(cids.size()));
  for (uint16_t cid : cids) {
    auto it = script_.l2c_status.find(cid);
    w.U16(cid).U8(it == script_.l2c_status.end() ? 0 : it->second);
  }
  return IpcMessage{kIpcL2capSync, w.bytes()};
}

std::optional<IpcMessage> LightStack::AvdtpReply(const uint8_t* body, size_t len) {
  if (len < 1) return std::nullopt;
  const uint8_t op = body[0];
  Writer w;
  w.U8(static_cast<uint8_t>(op + 1)).U8(script_.avdt_status);
  // Taking streams back returns each stream's entry, its 16-bit value set to the handle.
  if (op == kAvdtpTakeBack && len >= 2 + kAvdtpStreams * kAvdtpEntryLen) {
    for (size_t i = 0; i < kAvdtpStreams; ++i) {
      const uint8_t handle = body[2 + i * kAvdtpEntryLen];
      std::vector<uint8_t> entry(kAvdtpEntryLen, 0);
      entry[0] = handle;
      entry[12] = handle;
      w.Bytes(entry.data(), entry.size());
    }
  }
  return IpcMessage{kIpcAvdtpSync, w.bytes()};
}

std::optional<IpcMessage> LightStack::AvReply(const AvMessage& m, const uint8_t* body, size_t len) {
  if (script_.av_silent.count(m.opcode)) return std::nullopt;
  if (len < m.length) return IpcMessage{kIpcApp, {kAvError}};
  std::vector<uint8_t> answer = {static_cast<uint8_t>(m.opcode + 1)};
  answer.insert(answer.end(), body + m.name_at, body + m.name_at + m.name_len);
  return IpcMessage{kIpcApp, answer};
}

}  // namespace sim
