// The controller's streaming mode: with a BTC stream started on a channel the host handed over and
// audio routed to the Bluetooth output, the light stack asks the host for SBC data in bursts
// (routing event 0x1B with a byte count), cuts the bursts into SBC frames and sends them to the
// peer as A2DP media packets (RTP header, SBC payload header, whole frames up to the channel's MTU)
// on that channel's link. It asks for more before the audio sent so far has played; when the host
// stops sending (the end of its data) and that audio has played, it reports the burst end (0x1C).
// Everything here runs with the air locked.
#include <algorithm>

#include "sim/controller.h"
#include "sim/controller_int.h"

namespace sim {
namespace {
constexpr uint16_t kIpcApp = 0x9005;
constexpr uint8_t kBurstFramesInd = 0x1B, kBurstEndInd = 0x1C;
constexpr uint32_t kRequestBytes = 2048;
constexpr uint64_t kStartDelayMs = 20;  // lets the host finish taking the route before the first ask
constexpr uint64_t kLeadMs = 50;        // the next ask goes out this long before the audio runs out
constexpr uint64_t kUnderrunMs = 100;   // no data this long after the audio ran out: the end
constexpr size_t kRtpHeaderLen = 12, kSbcPayloadHeaderLen = 1, kL2capHeaderLen = 4;
constexpr uint8_t kRtpVersion2 = 0x80, kRtpDynamicType = 96;
constexpr size_t kMaxFramesPerPacket = 15;  // the SBC payload header's frame count
constexpr uint32_t kSsrc = 1;
constexpr uint8_t kPbFirstFlushable = 0x2;
}  // namespace

void Controller::LightStreamCheck() {
  LightStream& st = light_stack_.stream();
  const bool ready = light_stack_.BluetoothStream().has_value();
  if (!ready) {
    if (st.active) {
      st.active = false;
      st.outstanding = 0;
      ++st.generation;
    }
    return;
  }
  if (st.active || st.setup_seen == light_stack_.setups()) return;
  st.setup_seen = light_stack_.setups();
  st.active = true;
  st.outstanding = 0;
  st.play_end_ms = air_.Now();
  const uint32_t generation = ++st.generation;
  air_.After(kStartDelayMs, [this, generation] {
    if (light_stack_.stream().active && light_stack_.stream().generation == generation) LightStreamRequest();
  });
}

void Controller::LightStreamRequest() {
  LightStream& st = light_stack_.stream();
  st.outstanding = kRequestBytes;
  LightStackSend(kIpcApp, Writer().U8(kBurstFramesInd).U32(kRequestBytes).bytes());
  LightStreamWatch();
}

void Controller::LightStreamWatch() {
  LightStream& st = light_stack_.stream();
  const uint32_t generation = ++st.generation;
  const uint64_t at = std::max(air_.Now(), st.play_end_ms) + kUnderrunMs;
  air_.At(at, [this, generation] {
    LightStream& s = light_stack_.stream();
    if (!s.active || s.generation != generation || s.outstanding == 0) return;
    s.active = false;
    s.outstanding = 0;
    LightStackSend(kIpcApp, {kBurstEndInd, 0x00});
  });
}

void Controller::LightStreamBurst(const uint8_t* data, size_t len) {
  LightStream& st = light_stack_.stream();
  const std::optional<LightChannel> ch = light_stack_.BluetoothStream();
  if (!st.active || !ch) return;
  LightStreamSend(*ch, light_stack_.TakeSbcFrames(data, len));
  st.outstanding -= std::min<uint32_t>(st.outstanding, static_cast<uint32_t>(len));
  if (st.outstanding != 0) return LightStreamWatch();
  // All asked for came: ask again shortly before it has played.
  const uint32_t generation = ++st.generation;
  const uint64_t at = std::max(air_.Now(), st.play_end_ms > kLeadMs ? st.play_end_ms - kLeadMs : 0);
  air_.At(at, [this, generation] {
    if (light_stack_.stream().active && light_stack_.stream().generation == generation) LightStreamRequest();
  });
}

void Controller::LightStreamSend(const LightChannel& ch, const std::vector<std::vector<uint8_t>>& frames) {
  LightStream& st = light_stack_.stream();
  const size_t room = ch.out_mtu > kRtpHeaderLen + kSbcPayloadHeaderLen ? ch.out_mtu - kRtpHeaderLen - kSbcPayloadHeaderLen : 0;
  size_t i = 0;
  while (i < frames.size()) {
    // Whole frames only; a frame larger than the room still goes alone rather than being lost.
    size_t n = 0, bytes = 0;
    while (i + n < frames.size() && n < kMaxFramesPerPacket && (n == 0 || bytes + frames[i + n].size() <= room)) {
      bytes += frames[i + n].size();
      ++n;
    }
    const uint8_t* h = frames[i].data();
    const uint32_t samples = SbcFrameSamples(h) * static_cast<uint32_t>(n);
    Writer media;
    media.U8(kRtpVersion2).U8(kRtpDynamicType);
    media.U8(st.sequence >> 8).U8(st.sequence);
    media.U8(st.timestamp >> 24).U8(st.timestamp >> 16).U8(st.timestamp >> 8).U8(st.timestamp);
    media.U8(kSsrc >> 24).U8(kSsrc >> 16).U8(kSsrc >> 8).U8(kSsrc);
    media.U8(static_cast<uint32_t>(n));
    for (size_t k = 0; k < n; ++k) media.Bytes(frames[i + k].data(), frames[i + k].size());
    const std::vector<uint8_t>& m = media.bytes();
    ++st.sequence;
    st.timestamp += samples;
    st.play_end_ms = std::max(st.play_end_ms, air_.Now()) + uint64_t{samples} * 1000 / SbcSampleRate(h);
    i += n;

    Link* link = FindLink(ch.handle);
    if (!link || link->le || !link->peer) continue;  // nobody to hear it: the audio is lost
    std::vector<uint8_t> pdu = Writer().U16(static_cast<uint32_t>(m.size())).U16(ch.remote_cid).Bytes(m.data(), m.size()).bytes();
    ++st.packets;
    const airtime::Arrival at = AclArrival(*link, pdu.size());
    Controller* peer = link->peer;
    const uint16_t handle = ch.handle, peer_handle = link->peer_handle;
    air_.At(at.received_ms, [this, handle, peer, peer_handle, pdu] {
      Link* mine = FindLink(handle);
      if (!mine || !mine->peer || mine->peer != peer || !peer->FindLink(peer_handle)) return;
      DeliverAclOverAir(handle, peer, peer_handle, kPbFirstFlushable, pdu);
    });
  }
}

}  // namespace sim
