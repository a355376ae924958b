// Packet capture in the btsnoop format (version 1, datalink 1002: each record starts with the H4
// type byte), readable by common protocol analysers. Timestamps come from the air's virtual time,
// so the same run gives the same file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "os/sync.h"

namespace sim {

class Btsnoop {
 public:
  // Creates (truncates) the file; ok() tells whether it could.
  explicit Btsnoop(const std::string& path);
  ~Btsnoop();
  bool ok() const { return file_ != nullptr; }
  // `received` is true for controller -> host packets.
  void Record(bool received, uint8_t h4_type, const std::vector<uint8_t>& packet, uint64_t time_ms);

 private:
  os::Mutex mu_;
  std::FILE* file_ = nullptr;
};

}  // namespace sim
