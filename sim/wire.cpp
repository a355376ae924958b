/*
 * Turns messages into bytes on the simulator link and back. Send builds a complete frame through
 * Frame before handing anything to the stream, so a message that cannot be framed sends nothing.
 * Receive asks the stream for exactly the bytes of one message, while Receiver reads large chunks
 * and keeps an unfinished tail in its own buffer between calls. Bytes held there are out of
 * Receive's reach, so one stream should not be read both ways. All paths take H4 sizes from the
 * same two helpers.
 */
#include "sim/wire.h"

#include <cstddef>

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

// The caller must already hold as many header bytes as H4HeaderSize gives for the type. Only ACL
// has a 16-bit length, low byte first: header bytes 1B 00 at offsets 2 and 3 mean 27.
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

bool Frame(std::vector<uint8_t>& out, uint8_t kind, const uint8_t* body, size_t size) {
  if (kind >= 0x80) {
    if (size > kMaxBody) return false;
    out.push_back(kind);
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
  } else if (!IsWellFormed(kind, body, size)) {
    return false;
  } else {
    out.push_back(kind);
  }
  if (size > 0) out.insert(out.end(), body, body + size);
  return true;
}

bool Send(os::TcpStream& stream, uint8_t kind, const uint8_t* body, size_t size) {
  std::vector<uint8_t> frame;
  // Three bytes is the longest prefix, kind plus 16-bit length; an H4 packet needs only the kind.
  frame.reserve(size + 3);
  return Frame(frame, kind, body, size) && stream.SendAll(frame.data(), frame.size());
}

namespace {

// One message at the start of `bytes`: 1 and its size in `used` when whole, 0 when more bytes are
// needed, -1 when it is not a message.
int ParseFrame(const uint8_t* bytes, size_t size, Message* message, size_t* used) {
  if (size < 1) return 0;
  const uint8_t kind = bytes[0];
  size_t header = 0, body = 0;
  if (kind >= 0x80) {
    if (size < 3) return 0;
    header = 3;
    body = bytes[1] | (bytes[2] << 8);
  } else {
    size_t h4 = 0;
    if (!H4HeaderSize(kind, &h4)) return -1;
    // The packet's own header must be complete before its length field can be read.
    if (size < 1 + h4) return 0;
    // Only the type byte is skipped, so the body keeps the packet's header. An event 04 0E 04 has
    // h4 = 2 and payload 4, giving a body of 6 and 7 bytes used.
    header = 1;
    body = h4 + H4PayloadLength(kind, bytes + 1);
  }
  if (size < header + body) return 0;
  message->kind = kind;
  message->body.assign(bytes + header, bytes + header + body);
  *used = header + body;
  return 1;
}

}  // namespace

bool Receiver::ReceiveAvailable(std::vector<Message>* messages) {
  constexpr size_t kChunk = 64 * 1024;
  // The caller's vector may already hold messages, so progress is measured against its size on
  // entry.
  const size_t before = messages->size();
  for (;;) {
    for (;;) {
      Message m;
      size_t used = 0;
      const int r = ParseFrame(buffer_.data() + start_, buffer_.size() - start_, &m, &used);
      // start_ stays on the offending byte, so later calls fail too; messages parsed before it
      // remain in the vector.
      if (r < 0) return false;
      if (r == 0) break;
      start_ += used;
      messages->push_back(std::move(m));
    }
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
    // Returning before the next read keeps a delivered message from waiting on more data; a
    // partial one stays buffered.
    if (messages->size() > before) return true;
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    const size_t have = buffer_.size();
    buffer_.resize(have + kChunk);
    const size_t got = stream_.ReceiveSome(buffer_.data() + have, kChunk);
    // Drops the unfilled part of the chunk, which ParseFrame would otherwise take for received
    // zeros.
    buffer_.resize(have + got);
    if (got == 0) return false;
  }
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
  // On failure neither the position nor the value is changed.
  if (in.size() < *pos + 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(in[*pos + i]) << (8 * i);
  *pos += 4;
  return true;
}

bool GetU64(const std::vector<uint8_t>& in, size_t* pos, uint64_t* v) {
  if (in.size() < *pos + 8) return false;
  *v = 0;
  // Widening before the shift is required, as the upper bytes move by up to 56 bits.
  for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(in[*pos + i]) << (8 * i);
  *pos += 8;
  return true;
}

}  // namespace sim::wire
