#include "sim/wire.h"

namespace sim::wire {

bool H4HeaderSize(uint8_t type, size_t* header) {
  switch (type) {
    case kH4Command: *header = 3; return true;
    case kH4Acl: *header = 4; return true;
    case kH4Sco: *header = 3; return true;
    case kH4Event: *header = 2; return true;
    default: return false;
  }
}

size_t H4PayloadLength(uint8_t type, const uint8_t* header) {
  switch (type) {
    case kH4Command: return header[2];
    case kH4Acl: return header[2] | (header[3] << 8);
    case kH4Sco: return header[2];
    case kH4Event: return header[1];
    default: return 0;
  }
}

bool IsWellFormed(uint8_t type, const uint8_t* packet, size_t size) {
  size_t header = 0;
  if (!H4HeaderSize(type, &header) || size < header) return false;
  return size == header + H4PayloadLength(type, packet);
}

bool Send(os::TcpStream& stream, uint8_t kind, const uint8_t* body, size_t size) {
  std::vector<uint8_t> frame;
  frame.reserve(size + 3);
  frame.push_back(kind);
  if (kind >= 0x80) {
    if (size > kMaxBody) return false;
    frame.push_back(static_cast<uint8_t>(size));
    frame.push_back(static_cast<uint8_t>(size >> 8));
  } else if (!IsWellFormed(kind, body, size)) {
    return false;
  }
  frame.insert(frame.end(), body, body + size);
  return stream.SendAll(frame.data(), frame.size());
}

bool Receive(os::TcpStream& stream, Message* message) {
  uint8_t kind = 0;
  if (!stream.ReceiveAll(&kind, 1)) return false;
  message->kind = kind;
  message->body.clear();
  if (kind >= 0x80) {
    uint8_t len[2];
    if (!stream.ReceiveAll(len, 2)) return false;
    message->body.resize(len[0] | (len[1] << 8));
  } else {
    size_t header = 0;
    if (!H4HeaderSize(kind, &header)) return false;
    uint8_t head[4];
    if (!stream.ReceiveAll(head, header)) return false;
    const size_t payload = H4PayloadLength(kind, head);
    message->body.assign(head, head + header);
    message->body.resize(header + payload);
    if (payload > 0 && !stream.ReceiveAll(message->body.data() + header, payload)) return false;
    return true;
  }
  return message->body.empty() || stream.ReceiveAll(message->body.data(), message->body.size());
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool GetU32(const std::vector<uint8_t>& in, size_t* pos, uint32_t* v) {
  if (in.size() < *pos + 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(in[*pos + i]) << (8 * i);
  *pos += 4;
  return true;
}

bool GetU64(const std::vector<uint8_t>& in, size_t* pos, uint64_t* v) {
  if (in.size() < *pos + 8) return false;
  *v = 0;
  for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(in[*pos + i]) << (8 * i);
  *pos += 8;
  return true;
}

}  // namespace sim::wire
