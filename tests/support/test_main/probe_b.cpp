// A case of the selection probe (test_main_test.cpp).
#include <gtest/gtest.h>

TEST(ProbeB, Case) {}
TEST(ProbeShared, FromB) {}
