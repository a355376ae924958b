// The simulated controller's patch RAM: what a host writes into it with the vendor commands
// patch-RAM start (0xFC2E), write-RAM (0xFC4C, a 32-bit little-endian address and data) and
// launch-RAM (0xFC4E, a 32-bit address), kept for tests to read. It survives HCI_Reset, as RAM
// written for a patch does.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

struct PatchRam {
  bool downloading = false;            // patch-RAM start accepted, not launched since
  std::map<uint32_t, uint8_t> image;   // RAM address -> byte, every accepted write
  std::vector<uint32_t> launches;      // the address of each accepted launch, in order
  int writes = 0;                      // write-RAM commands answered so far (accepted or not)
  // Faults: the `fail_write`-th write-RAM (1 = the first after power-on) answers `fail_status`
  // and writes nothing.
  int fail_write = 0;
  uint8_t fail_status = 0;

  // The bytes from `address` on for `size` bytes (0 where nothing was written).
  std::vector<uint8_t> Read(uint32_t address, size_t size) const {
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i < size; ++i) {
      auto it = image.find(address + static_cast<uint32_t>(i));
      if (it != image.end()) out[i] = it->second;
    }
    return out;
  }
};

}  // namespace sim
