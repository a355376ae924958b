// The controller's light stack as a script: it answers the host's IPC messages (open and close,
// L2CAP and AVDTP synchronisation, the AV source's stream messages) with the statuses a test
// chooses, and keeps what it was told.
// The controller puts it behind vendor command 0xFC8B; a test can put the same responder behind
// UIPC channel 1.
// Streaming mode: once the host has handed over an L2CAP channel, started a BTC stream on it and
// routed audio to the Bluetooth output, the controller pulls the routed SBC data in bursts and sends
// it to the peer as A2DP media packets (controller_light_stream.cpp); the light stack keeps what that
// needs: the channels, the started streams, the route and the SBC frames cut from the bursts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sim {

struct AvMessage;  // the AV source's stream messages (light_stack.cpp)

struct IpcMessage {
  uint16_t event = 0;
  std::vector<uint8_t> body;
};

struct LightStackScript {
  uint8_t open_status = 0;
  uint16_t version_major = 1;
  uint16_t version_minor = 2;
  uint8_t streams = 5;  // stream count in the open response
  // Per local CID, the status of its L2CAP synchronisation entry (absent: 0).
  std::map<uint16_t, uint8_t> l2c_status;
  uint16_t l2c_unacked = 0;  // the light stack's unacknowledged packets in op-1/op-3 replies
  uint8_t avdt_status = 0;
  std::set<uint16_t> silent_events;  // IPC events left unanswered
  // Audio routing: the status of each result (0x14, 0x18, 0x1A, 0x34; absent: 0).
  std::map<uint8_t, uint8_t> routing_status;
  // AV stream opcodes (application messages 0..17) left unanswered.
  std::set<uint8_t> av_silent;
};

// A channel the host handed over: its local CID names it.
struct LightChannel {
  uint16_t local_cid = 0;
  uint16_t remote_cid = 0;
  uint16_t out_mtu = 0;
  uint16_t handle = 0;
};

// The controller's side of streaming routed audio over the air.
struct LightStream {
  bool active = false;
  uint32_t setup_seen = 0;   // the light stack's set-up count this stream was started for
  uint32_t outstanding = 0;  // bytes asked for and not yet received
  uint32_t generation = 0;   // bumped by every arrival, so a stale underrun check does nothing
  uint64_t play_end_ms = 0;  // when the audio sent so far has played
  uint16_t sequence = 0;     // RTP
  uint32_t timestamp = 0;    // RTP, in samples
  uint32_t packets = 0;      // media packets sent
};

class LightStack {
 public:
  // Route flag of the Bluetooth output in the set-route request.
  static constexpr uint8_t kRouteBluetooth = 0x01;
  static constexpr uint8_t kRouteOff = 128;
  LightStackScript& script() { return script_; }
  // The answer to one message from the host, or nothing.
  std::optional<IpcMessage> Answer(uint16_t event, const uint8_t* body, size_t len);
  // Every message the host sent, in order.
  const std::vector<IpcMessage>& received() const { return received_; }
  // The transport state the host last told it (0x9002 {0, state}); -1 before any.
  int transport_state() const { return transport_state_; }
  bool hci_disabled() const { return hci_disabled_; }
  // Audio routing's burst data, one entry per packet the host sent to the burst handle.
  void TakeBurst(const uint8_t* data, size_t len) { bursts_.emplace_back(data, data + len); }
  const std::vector<std::vector<uint8_t>>& bursts() const { return bursts_; }

  // The channel routed audio goes to: a started BTC stream on a channel the host handed over, while
  // the route takes the Bluetooth output; none otherwise.
  std::optional<LightChannel> BluetoothStream() const;
  // Counts the messages that set up streaming (route set, BTC stream started).
  uint32_t setups() const { return setups_; }
  // Adds burst bytes to the SBC reassembly and returns the whole frames now complete; bytes that
  // start no frame (the zeros after a file's end) are dropped.
  std::vector<std::vector<uint8_t>> TakeSbcFrames(const uint8_t* data, size_t len);
  LightStream& stream() { return stream_; }
 private:
  std::optional<IpcMessage> L2capReply(const uint8_t* body, size_t len);
  std::optional<IpcMessage> AvdtpReply(const uint8_t* body, size_t len);
  std::optional<IpcMessage> AvReply(const AvMessage& m, const uint8_t* body, size_t len);
  void NoteAvMessage(uint8_t opcode, const uint8_t* body, size_t len);

  LightStackScript script_;
  std::vector<IpcMessage> received_;
  int transport_state_ = -1;
  bool hci_disabled_ = false;
  std::vector<std::vector<uint8_t>> bursts_;
  std::map<uint16_t, LightChannel> channels_;
  std::map<uint16_t, uint16_t> started_;  // local CID -> MTU of a started BTC stream
  uint8_t route_ = kRouteOff;
  uint8_t route_flags_ = 0;
  uint32_t setups_ = 0;
  std::vector<uint8_t> sbc_;  // burst bytes not yet a whole frame
  LightStream stream_;
};

// The length of the SBC frame whose header starts at `h` (at least 3 bytes); 0 when it is none.
size_t SbcFrameLength(const uint8_t* h);
// The samples one SBC frame holds and its sampling rate in Hz.
uint32_t SbcFrameSamples(const uint8_t* h);
uint32_t SbcSampleRate(const uint8_t* h);

}  // namespace sim
