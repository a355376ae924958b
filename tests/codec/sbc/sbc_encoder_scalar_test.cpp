// The encoder's plain C++ build (without its SSE2 window, as on other processors) writes the
// same bytes as the one the product uses.
#include <gtest/gtest.h>

#include "sbc_golden.h"

namespace sbc_test {
namespace {

TEST(SbcEncoderScalarTest, OutputBytesAreUnchanged) { ExpectGoldenOutput(); }

}  // namespace
}  // namespace sbc_test
