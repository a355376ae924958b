// The GKI fixture of the OBEX tests: GKI up and OBEX cleared for each test, and every pool back to
// empty at its end (a failed build or read must free what it took).
#pragma once

#include <gtest/gtest.h>

#include "tests/stack/obex/obex_test_util.h"

namespace obextest {

// GKI up for each test, OBEX cleared; every pool must be back to empty at the end.
class ObexGkiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    OBX_Init();
  }
  void TearDown() override {
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool)
      EXPECT_EQ(GKI_poolinuse(pool), 0) << "pool " << int(pool) << " has buffers left";
    GKI_shutdown();
  }
};

}  // namespace obextest
