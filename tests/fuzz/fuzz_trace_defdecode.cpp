// A definition file and a packet through the definition-driven decoder. The input up to its first
// zero byte is the definition text (parsed as HCIDef.txt); the rest is one packet, decoded as a
// command, as an event and as an LMP message from an exactly sized heap block, so that a read
// past the packet shows up. Every decode ends with a status; none reads outside the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stack/trace/defs_decoder.h"
#include "stack/trace/trace_defs.h"

namespace {
void Quiet(const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (SetDefinitionErrorWriter(Quiet), true);
  (void)installed;
  const void* zero = std::memchr(data, 0, size);
  const size_t text_size = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  HCIDefDatabase_t db;
  if (ParseDefinitionText(db, "HCIDef.txt", reinterpret_cast<const char*>(data), text_size) < 0) return 0;
  const size_t packet_at = zero != nullptr ? text_size + 1 : size;
  const size_t packet_size = size - packet_at;
  std::unique_ptr<uint8_t[]> packet(new uint8_t[packet_size == 0 ? 1 : packet_size]);
  if (packet_size > 0) std::memcpy(packet.get(), data + packet_at, packet_size);
  DefDecoder decoder(db, db);
  for (int round = 0; round < 2; ++round) {
    decoder.SetSelector(11);
    if (decoder.DecodeCommandPacket(packet.get(), packet_size) > 0) std::abort();
    decoder.SetSelector(15);
    if (decoder.DecodeEventPacket(packet.get(), packet_size) > 0) std::abort();
    if (decoder.DecodeLmpMessage(packet.get(), packet_size) > 0) std::abort();
  }
  return 0;
}
