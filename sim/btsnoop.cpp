#include "sim/btsnoop.h"

namespace sim {
namespace {

// Microseconds from 0000-01-01 to 1970-01-01, the btsnoop epoch offset; virtual time starts at
// 2026-01-01 00:00 so that analysers show a plausible date.
constexpr uint64_t kEpochOffsetUs = 0x00DCDDB30F2F8000ULL;
constexpr uint64_t kStartUnixUs = 1767225600ULL * 1000000ULL;

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBe64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Btsnoop::Btsnoop(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return;
  std::vector<uint8_t> header = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  PutBe32(header, 1);
  PutBe32(header, 1002);
  std::fwrite(header.data(), 1, header.size(), file_);
  std::fflush(file_);
}

Btsnoop::~Btsnoop() {
  if (file_) std::fclose(file_);
}

void Btsnoop::Record(bool received, uint8_t h4_type, const std::vector<uint8_t>& packet,
                     uint64_t time_ms) {
  std::lock_guard<os::Mutex> g(mu_);
  if (!file_) return;
  const uint32_t length = static_cast<uint32_t>(packet.size() + 1);
  // Flags: bit 0 direction (1 = received by the host), bit 1 command or event.
  const bool control = h4_type == 1 || h4_type == 4;
  std::vector<uint8_t> record;
  PutBe32(record, length);
  PutBe32(record, length);
  PutBe32(record, (received ? 1u : 0u) | (control ? 2u : 0u));
  PutBe32(record, 0);
  PutBe64(record, kEpochOffsetUs + kStartUnixUs + time_ms * 1000);
  record.push_back(h4_type);
  record.insert(record.end(), packet.begin(), packet.end());
  std::fwrite(record.data(), 1, record.size(), file_);
  std::fflush(file_);
}

}  // namespace sim
