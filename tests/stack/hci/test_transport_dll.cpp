// A transport DLL for the external-DLL port's tests (not product): it carries HCI over an H4 byte
// stream to the simulator's H4 service on loopback TCP, whose port the environment's
// CORVANE_TEST_TRANSPORT_PORT gives. The port text says the mode: "USB..." packet mode (each read
// one packet without its type byte; -3 when none waits), anything else byte mode (the raw H4
// stream). The port gives writes without a type byte: commands and ACL are told apart by their
// length fields (a command's third byte is the count less 3, ACL's 16-bit length the count less
// 4; both cannot hold). SCO is not carried.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "os/sync.h"

#define EXPORT extern "C" __declspec(dllexport)
#define CALL __stdcall

namespace {

constexpr int32_t kNoPacket = -3;
constexpr int32_t kFailed = 1;

struct Connection {
  std::unique_ptr<os::TcpStream> stream;
  bool packet_mode = false;
  os::Mutex mu;
  std::deque<uint8_t> bytes;                 // byte mode
  std::deque<std::vector<uint8_t>> packets;  // packet mode
  std::thread reader;
  os::Mutex write_mu;
};

// Header size of an H4 packet to the host, and its payload length.
bool Header(uint8_t type, size_t* size) {
  switch (type) {
    case 2: *size = 4; return true;
    case 3: *size = 3; return true;
    case 4: *size = 2; return true;
    default: return false;
  }
}
size_t Payload(uint8_t type, const uint8_t* h) {
  if (type == 2) return h[2] | (h[3] << 8);
  if (type == 3) return h[2];
  return h[1];
}

void ReadLoop(Connection* c) {
  for (;;) {
    uint8_t type = 0;
    size_t header = 0;
    if (!c->stream->ReceiveAll(&type, 1) || !Header(type, &header)) return;
    std::vector<uint8_t> packet(header);
    if (!c->stream->ReceiveAll(packet.data(), header)) return;
    const size_t payload = Payload(type, packet.data());
    packet.resize(header + payload);
    if (payload != 0 && !c->stream->ReceiveAll(packet.data() + header, payload)) return;
    std::lock_guard<os::Mutex> lock(c->mu);
    if (c->packet_mode) {
      c->packets.push_back(std::move(packet));
    } else {
      c->bytes.push_back(type);
      c->bytes.insert(c->bytes.end(), packet.begin(), packet.end());
    }
  }
}

}  // namespace

EXPORT int32_t CALL ExternalTransportOpen(const char* /*transport_text*/, const char* port_text, void** p_conn) {
  const char* port = std::getenv("CORVANE_TEST_TRANSPORT_PORT");
  if (port == nullptr || p_conn == nullptr) return kFailed;
  auto stream = os::TcpConnect("127.0.0.1", static_cast<uint16_t>(std::atoi(port)));
  if (!stream) return kFailed;
  auto* c = new Connection;
  c->stream = std::move(stream);
  c->packet_mode = port_text != nullptr && std::strncmp(port_text, "USB", 3) == 0;
  c->reader = std::thread(ReadLoop, c);
  *p_conn = c;
  return 0;
}

EXPORT int32_t CALL ExternalTransportReadRxData(void* conn, uint8_t* p_buf, uint32_t capacity, uint32_t* p_count) {
  auto* c = static_cast<Connection*>(conn);
  *p_count = 0;
  std::lock_guard<os::Mutex> lock(c->mu);
  if (c->packet_mode) {
    if (c->packets.empty()) return kNoPacket;
    std::vector<uint8_t>& p = c->packets.front();
    const uint32_t n = p.size() < capacity ? static_cast<uint32_t>(p.size()) : capacity;
    std::memcpy(p_buf, p.data(), n);
    *p_count = n;
    c->packets.pop_front();
    return 0;
  }
  uint32_t n = 0;
  while (n < capacity && !c->bytes.empty()) {
    p_buf[n++] = c->bytes.front();
    c->bytes.pop_front();
  }
  *p_count = n;
  return 0;
}

EXPORT int32_t CALL ExternalTransportWriteTxData(void* conn, const uint8_t* p_data, uint32_t count) {
  auto* c = static_cast<Connection*>(conn);
  uint8_t type = 0;
  if (count >= 3 && p_data[2] == count - 3) {
    type = 1;
  } else if (count >= 4 && static_cast<uint32_t>(p_data[2] | (p_data[3] << 8)) == count - 4) {
    type = 2;
  } else {
    return kFailed;
  }
  std::lock_guard<os::Mutex> lock(c->write_mu);
  return c->stream->SendAll(&type, 1) && c->stream->SendAll(p_data, count) ? 0 : kFailed;
}

EXPORT int32_t CALL ExternalTransportClose(void* conn) {
  auto* c = static_cast<Connection*>(conn);
  c->stream->Shutdown();
  if (c->reader.joinable()) c->reader.join();
  delete c;
  return 0;
}
