// The vendor driver. The device is opened for overlapped I/O, so every I/O control passes its own
// OVERLAPPED with its own event and waits for completion with GetOverlappedResult; without one
// Win32 gives no reliable completion on such a handle.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "os/driver_internal.h"
#include "os/sync.h"

namespace os {
namespace {

class VendorDriver : public UsbDriver {
 public:
  explicit VendorDriver(HANDLE h) : h_(h) {}
  ~VendorDriver() override { Close(); }

  DriverResult Control(uint32_t code, const void* in, uint32_t in_size, void* out,
                       uint32_t out_size) override {
    {
      std::lock_guard<os::Mutex> g(mu_);
      if (h_ == INVALID_HANDLE_VALUE) return {false, 0, kDriverErrorInvalidHandle};
      ++in_flight_;
    }
    DriverResult result;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) {
      result = {false, 0, GetLastError()};
    } else {
      DWORD bytes = 0;
      BOOL ok = DeviceIoControl(h_, code, const_cast<void*>(in), in_size, out, out_size, &bytes, &ov);
      DWORD error = ok ? 0 : GetLastError();
      if (!ok && error == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(h_, &ov, &bytes, TRUE);
        error = ok ? 0 : GetLastError();
      }
      result = {ok != FALSE, bytes, error};
      CloseHandle(ov.hEvent);
    }
    {
      std::lock_guard<os::Mutex> g(mu_);
      --in_flight_;
    }
    idle_.notify_all();
    return result;
  }

  void Close() override {
    std::unique_lock<os::Mutex> lock(mu_);
    if (h_ == INVALID_HANDLE_VALUE) return;
    const HANDLE h = h_;
    // Waiting reads end with ERROR_OPERATION_ABORTED; the handle is closed only when no call uses it.
    CancelIoEx(h, nullptr);
    idle_.wait(lock, [&] {
      if (in_flight_ > 0) CancelIoEx(h, nullptr);
      return in_flight_ == 0;
    });
    CloseHandle(h);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  os::Mutex mu_;
  os::CondVar idle_;
  HANDLE h_;
  int in_flight_ = 0;
};

}  // namespace

namespace driver_internal {

std::unique_ptr<UsbDriver> OpenVendorDriver(int instance, uint32_t* error) {
  const std::wstring name = L"\\\\.\\DZUSB-" + std::to_wstring(instance);
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  return std::make_unique<VendorDriver>(h);
}

}  // namespace driver_internal
}  // namespace os
