/*
 * A provider without devices: listing succeeds with an empty result and opening any path gives
 * null, so callers see absent hardware, not a failure.
 */
#include "os/hid.h"

namespace os {
namespace {

class NullHidProvider : public HidProvider {
 public:
  bool EnumerateInterfaces(std::vector<std::u16string>* paths) override {
    if (paths != nullptr) paths->clear();
    return true;
  }
  std::unique_ptr<HidDevice> Open(const std::u16string&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<HidProvider> MakeNullHidProvider() { return std::make_unique<NullHidProvider>(); }

}  // namespace os
