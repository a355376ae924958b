/*
 * Plays the receiving end of the light stack's IPC: it takes one message at a time, records it and
 * gives the scripted answer, if any. Each accepted message also updates a small model made of the
 * handed-over channels, the started streams and the current audio route. BluetoothStream joins the
 * three, so it yields a channel only after a hand-over, a BTC start and a Bluetooth route, in
 * whatever order they came. Apart from that, TakeSbcFrames cuts a byte stream into whole SBC
 * frames, using the length worked out from each frame's header.
 */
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
// Four 16-bit fields that are read, then 3 bytes that are skipped.
constexpr size_t kL2capEntryLen = 11;
constexpr size_t kAvdtpEntryLen = 14;
constexpr uint8_t kAvdtpTakeBack = 4;
constexpr uint8_t kAvdtpStreams = 5;
constexpr uint8_t kSetRoute = 0x17;
constexpr uint8_t kBtcStart = 11, kBtcStop = 13, kBtcCleanUp = 15, kBtcSuspend = 17;
constexpr uint8_t kSbcSyncWord = 0x9C;
// Enough to work out a frame's length (sync word, parameters, bitpool); the CRC byte that follows
// is not needed for it.
constexpr size_t kSbcHeaderLen = 3;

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
// No request in the table has 9 as its opcode, so 10 cannot be mistaken for a normal answer
// (opcode + 1).
constexpr uint8_t kAvError = 10;
}  // namespace

std::optional<IpcMessage> LightStack::Answer(uint16_t event, const uint8_t* body, size_t len) {
  // Recorded before the silence check, so messages that get no answer are kept too. A silent event
  // changes no other state.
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
      // The two tables share no opcode: the routing ones are hexadecimal, so 0x17 is 23 and not
      // the BTC suspend 17.
      for (const AvMessage& m : kAvMessages) {
        if (m.opcode != op) continue;
        // A message that is too short leaves the state alone; AvReply then answers it with the
        // error event.
        if (len >= m.length) NoteAvMessage(op, body, len);
        return AvReply(m, body, len);
      }
      for (const auto& answer : kRoutingAnswers) {
        if (answer[0] != op) continue;
        // The script is keyed by the answer's number, not the request's: the status for request
        // 0x17 is looked up under 0x18. Without an entry it is 0.
        auto it = script_.routing_status.find(answer[1]);
        const uint8_t status = it == script_.routing_status.end() ? uint8_t{0} : it->second;
        // A route taken: {0x17, route, b2, flags, ...}.
        if (op == kSetRoute && status == 0 && len >= 4) {
          // A refused route leaves the previous one in force.
          route_ = body[1];
          route_flags_ = body[3];
          ++setups_;
        }
        return IpcMessage{kIpcApp, {answer[1], status}};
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
  std::vector<LightChannel> handed;
  if (op == kL2capHandOver) {
    r.Skip(2 + 2 + 2 + 3);  // quota, ACL size, packet-boundary flag, Multi-AV levels
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && r.ok(); ++i) {
      LightChannel ch;
      ch.local_cid = r.U16();
      ch.remote_cid = r.U16();
      ch.out_mtu = r.U16();
      // The low 12 bits are the connection handle; flag bits above them are dropped, so 0x2041
      // becomes 0x0041.
      ch.handle = static_cast<uint16_t>(r.U16() & 0x0FFF);
      r.Skip(kL2capEntryLen - 8);  // the link's quota, the flushable flag
      cids.push_back(ch.local_cid);
      handed.push_back(ch);
    }
  } else if (op == kL2capTakeBack) {
    r.Skip(2);
    const uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && r.ok(); ++i) cids.push_back(r.U16());
  } else {
    return std::nullopt;
  }
  // The whole message is parsed before channels_ is touched, so a truncated one changes nothing
  // and gets no answer.
  if (!r.ok()) return std::nullopt;
  auto status_of = [this](uint16_t cid) {
    auto it = script_.l2c_status.find(cid);
    return it == script_.l2c_status.end() ? uint8_t{0} : it->second;
  };
  // Status is per channel: one refused channel does not stop the others in the same message from
  // being taken over.
  for (const LightChannel& ch : handed)
    if (status_of(ch.local_cid) == 0) channels_[ch.local_cid] = ch;
  if (op == kL2capTakeBack)
    for (uint16_t cid : cids)
      if (status_of(cid) == 0) channels_.erase(cid);
  Writer w;
  // Request 0 is answered by 1 and 2 by 3. Each channel follows in request order with its status,
  // so two channels make 1 + 2 + 1 + 2 * 3 = 10 bytes.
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
      // The entries start after two leading bytes, so the handles are at offsets 2, 16, 30, 44 and
      // 58, and the request needs at least 72 bytes.
      const uint8_t handle = body[2 + i * kAvdtpEntryLen];
      std::vector<uint8_t> entry(kAvdtpEntryLen, 0);
      entry[0] = handle;
      entry[12] = handle;
      w.Bytes(entry.data(), entry.size());
    }
  }
  return IpcMessage{kIpcAvdtpSync, w.bytes()};
}

// Silence wins over the length error. The length check also covers the copy of the name, which
// ends within m.length in each row of the table. A BTC start {11, lo, hi, ...} is answered {12,
// lo, hi}.
std::optional<IpcMessage> LightStack::AvReply(const AvMessage& m, const uint8_t* body, size_t len) {
  if (script_.av_silent.count(m.opcode)) return std::nullopt;
  if (len < m.length) return IpcMessage{kIpcApp, {kAvError}};
  std::vector<uint8_t> answer = {static_cast<uint8_t>(m.opcode + 1)};
  answer.insert(answer.end(), body + m.name_at, body + m.name_at + m.name_len);
  return IpcMessage{kIpcApp, answer};
}

void LightStack::NoteAvMessage(uint8_t opcode, const uint8_t* body, size_t len) {
  // A start or stop that goes unanswered must not count as done.
  if (script_.av_silent.count(opcode)) return;
  Reader r(body + 1, len - 1);
  const uint16_t cid = r.U16();
  if (opcode == kBtcStart) {
    // The value after the channel id is the stream's MTU, which BluetoothStream applies. A
    // repeated start replaces it and counts as another setup.
    started_[cid] = r.U16();
    ++setups_;
  } else if (opcode == kBtcStop || opcode == kBtcCleanUp || opcode == kBtcSuspend) {
    started_.erase(cid);
  }
}

std::optional<LightChannel> LightStack::BluetoothStream() const {
  if (route_ == kRouteOff || !(route_flags_ & kRouteBluetooth)) return std::nullopt;
  for (const auto& [cid, mtu] : started_) {
    auto it = channels_.find(cid);
    // Started but not handed over, or taken back since: there is no link to send on, so the next
    // stream is tried.
    if (it == channels_.end()) continue;
    LightChannel ch = it->second;
    // The smaller MTU wins and 0 means no limit: 1000 from the channel and 672 from the start give
    // 672. Only the copy is changed, so the channel keeps its own value for a later start.
    if (mtu != 0 && (ch.out_mtu == 0 || mtu < ch.out_mtu)) ch.out_mtu = mtu;
    return ch;
  }
  return std::nullopt;
}

std::vector<std::vector<uint8_t>> LightStack::TakeSbcFrames(const uint8_t* data, size_t len) {
  // Bytes left from earlier calls come first, so a frame may be split anywhere between calls.
  sbc_.insert(sbc_.end(), data, data + len);
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos < sbc_.size()) {
    if (sbc_[pos] != kSbcSyncWord) {
      ++pos;
      continue;
    }
    if (sbc_.size() - pos < kSbcHeaderLen) break;
    const size_t n = SbcFrameLength(&sbc_[pos]);
    if (n == 0) {
      // A sync byte without a valid header is skipped alone, as a real frame may begin at the very
      // next byte.
      ++pos;
      continue;
    }
    if (sbc_.size() - pos < n) break;
    frames.emplace_back(sbc_.begin() + static_cast<std::ptrdiff_t>(pos), sbc_.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  // Drops the frames taken and the bytes skipped; what stays is the start of an incomplete frame,
  // or nothing.
  sbc_.erase(sbc_.begin(), sbc_.begin() + static_cast<std::ptrdiff_t>(pos));
  return frames;
}

// Returns 0 when h does not start a usable frame; otherwise h must have three readable bytes.
// Joint stereo, 16 blocks, 8 subbands and bitpool 53 (0x9C, 0xBD, 53) give 4 + 8 + (8 + 848 + 7) /
// 8 = 119 bytes.
size_t SbcFrameLength(const uint8_t* h) {
  if (h[0] != kSbcSyncWord) return 0;
  const uint32_t blocks = 4u * (((h[1] >> 4) & 0x3) + 1);
  const uint32_t mode = (h[1] >> 2) & 0x3;  // mono, dual, stereo, joint stereo
  const uint32_t subbands = (h[1] & 0x01) ? 8 : 4;
  const uint32_t bitpool = h[2];
  const uint32_t channels = mode == 0 ? 1 : 2;
  if (bitpool < 2) return 0;
  // Mono and dual channel spend the bitpool on each channel; the stereo modes below share one
  // between both, and joint stereo adds a flag bit per subband.
  if (mode < 2) return 4 + (4 * subbands * channels) / 8 + (blocks * channels * bitpool + 7) / 8;
  const uint32_t join = mode == 3 ? 1 : 0;
  return 4 + (4 * subbands * channels) / 8 + (join * subbands + blocks * bitpool + 7) / 8;
}

// Samples per channel, blocks times subbands: 0xBD in the second byte gives 16 * 8 = 128. The sync
// word is not checked here.
uint32_t SbcFrameSamples(const uint8_t* h) { return 4u * (((h[1] >> 4) & 0x3) + 1) * ((h[1] & 0x01) ? 8 : 4); }

uint32_t SbcSampleRate(const uint8_t* h) {
  constexpr uint32_t kRates[] = {16000, 32000, 44100, 48000};
  // The top two bits select the rate, so the index stays within the table: 0xBD gives 2, which is
  // 44100.
  return kRates[(h[1] >> 6) & 0x3];
}

}  // namespace sim
