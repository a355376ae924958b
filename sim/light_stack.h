// The controller's light stack as a script: it answers the host's IPC messages (open and close,
// L2CAP and AVDTP synchronisation, the AV source's stream messages) with the statuses a test
// chooses, and keeps what it was told.
// The controller puts it behind vendor command 0xFC8B; a test can put the same responder behind
// UIPC channel 1.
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

class LightStack {
 public:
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

 private:
  std::optional<IpcMessage> L2capReply(const uint8_t* body, size_t len);
  std::optional<IpcMessage> AvdtpReply(const uint8_t* body, size_t len);
  std::optional<IpcMessage> AvReply(const AvMessage& m, const uint8_t* body, size_t len);

  LightStackScript script_;
  std::vector<IpcMessage> received_;
  int transport_state_ = -1;
  bool hci_disabled_ = false;
  std::vector<std::vector<uint8_t>> bursts_;
};

}  // namespace sim
