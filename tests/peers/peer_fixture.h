// The base of every test against the independent host: the environment the peer label sets,
// checked before each case, and a scratch folder of the suite's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/peers/peer_process.h"
#include "tests/support/files.h"

namespace peertest {

class WithPeer : public ::testing::Test {
 protected:
  explicit WithPeer(const std::string& folder) : dir_(folder) {}
  void SetUp() override {
    setup_ = peertest::Setup::FromEnvironment();
    ASSERT_TRUE(setup_.error.empty()) << setup_.error;
  }

  peertest::Setup setup_;
  testsupport::TempFolder dir_;
};

}  // namespace peertest
