// The simulator link between a stack process and corvane-sim: HCI packets travel in plain H4
// framing (type byte 1 command, 2 ACL, 3 SCO, 4 event, then the packet, whose own header gives
// its length); driver controls and hub time travel as control messages whose type byte is 0x80 or
// above, followed by a 16-bit little-endian body length and the body. Packets and control
// messages therefore never share a type byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/socket.h"

namespace sim::wire {

enum Kind : uint8_t {
  kH4Command = 1,
  kH4Acl = 2,
  kH4Sco = 3,
  kH4Event = 4,
  // client -> hub
  kOpen = 0x80,     // {instance u32[, options u32]} (kOpen* bits)
  kControl = 0x82,  // {code u32, input}: any I/O control other than an H4-shaped write
  kIdle = 0x86,     // {messages consumed u64, next deadline u64[, kIdle* bits u32]}
  kBusy = 0x87,     // {}
  // hub -> client
  kOpenReply = 0x81,     // {error u32[, options granted u32, short write u32]}; 0 = opened
  kControlReply = 0x83,  // {code u32, ok u8, error u32, bytes u32, output}
  kWriteReply = 0x84,    // {ok u8, error u32, bytes taken u32}: answers each H4 packet sent
  kReadError = 0x85,     // {code u32, error u32}: the next read with `code` fails with `error`
  kTick = 0x88,          // {virtual now u64[, short write u32]}
};

// Options a client asks for when it opens an instance; the hub grants those it can.
// On hub time an H4 write takes effect in stream order and its outcome is known in advance (the
// driver's short-write fault, which the open reply and every tick carry), so the writer need not
// wait for an answer: the hub sends none.
inline constexpr uint32_t kOpenUnansweredWrites = 1;

// An idle process with nothing waiting on its clock before its deadline does nothing when it is
// told that time has moved: until its deadline it needs a tick only in front of something
// delivered to it. The hub still ticks it at least once a second of hub time, so that its own
// check for a stalled hub sees time move. Without this bit it is ticked at every step.
inline constexpr uint32_t kIdleTickWhenDue = 1;
inline constexpr uint64_t kIdleTickRefreshMs = 1000;

inline constexpr size_t kMaxBody = 0xFFFF;

struct Message {
  uint8_t kind = 0;
  std::vector<uint8_t> body;  // H4: the HCI packet without the type byte
};

// Header size of an HCI packet of an H4 type, and its payload length read from that header.
// Returns false for unknown types.
bool H4HeaderSize(uint8_t type, size_t* header);
size_t H4PayloadLength(uint8_t type, const uint8_t* header);
// True when `packet` is exactly one well-formed packet of `type` (header length matches).
bool IsWellFormed(uint8_t type, const uint8_t* packet, size_t size);

// Appends one framed message to `out`; false (and nothing appended) when it cannot be framed.
bool Frame(std::vector<uint8_t>& out, uint8_t kind, const uint8_t* body, size_t size);
bool Send(os::TcpStream& stream, uint8_t kind, const uint8_t* body, size_t size);
// Reads one message; false when the stream ended or carried something that is not a message.
bool Receive(os::TcpStream& stream, Message* message);

// Reads a stream in whatever pieces have arrived and hands out every whole message they hold, so a
// reader that wakes for one message takes the rest of what was written with it in the same turn.
class Receiver {
 public:
  explicit Receiver(os::TcpStream& stream) : stream_(stream) {}
  // Appends at least one message to `messages` (every whole one that has arrived); false when the
  // stream ended or carried something that is not a message.
  bool ReceiveAvailable(std::vector<Message>* messages);

 private:
  os::TcpStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first byte not yet handed out
};

// Little-endian helpers for the bodies.
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutU64(std::vector<uint8_t>& out, uint64_t v);
// Length-checked reads; false when fewer bytes remain.
bool GetU32(const std::vector<uint8_t>& in, size_t* pos, uint32_t* v);
bool GetU64(const std::vector<uint8_t>& in, size_t* pos, uint64_t* v);

}  // namespace sim::wire
