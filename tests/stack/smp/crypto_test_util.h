// Shared by the SMP cryptography tests: values written as the standards print them (most
// significant byte first) turned into SMP's least-significant-first bytes, and a GKI that must end
// every test with no buffer in use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gki/gki.h"

namespace smp_crypto_test {

using Bytes = std::vector<UINT8>;

// Hex digits as printed (spaces allowed), in the same order.
inline Bytes Msb(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<UINT8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The same value least significant byte first, as SMP holds it.
inline Bytes Le(const std::string& hex) {
  Bytes b = Msb(hex);
  return Bytes(b.rbegin(), b.rend());
}

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
  }
  void TearDown() override {
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
      EXPECT_EQ(GKI_poolinuse(pool), 0) << "GKI buffers left in pool " << int(pool);
    }
    GKI_shutdown();
  }
};

}  // namespace smp_crypto_test
