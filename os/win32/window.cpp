/*
 * Listens for USB device changes and session-end queries through a message-only window, and runs
 * the thread's message loop. Create ties the C++ object to its window while the window is being
 * created; from then on WindowProc finds the object in the window's user data and turns messages
 * into events for the handler. Deliver builds the same messages by hand, so its events take the
 * same path. MessageLoop works apart from the window and carries tasks as thread messages that own
 * a heap-allocated function.
 */
#include "os/window.h"

#include "os/win32/win32.h"

#include <dbt.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace os {
namespace {

// GUID_DEVINTERFACE_USB_DEVICE: every USB device interface, the connection box's among them.
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A thread message carrying a task for the loop (MessageLoop::Post); lParam owns the task.
constexpr UINT kRunTaskMessage = WM_APP + 0x51;

class Win32NotificationWindow;

// Lives in Create's stack frame and is read only while CreateWindowExW runs.
struct CreateParams {
  GUID interface_class;
  Win32NotificationWindow* owner;
};

class Win32NotificationWindow : public NotificationWindow {
 public:
  explicit Win32NotificationWindow(Handler handler) : handler_(std::move(handler)) {}
  ~Win32NotificationWindow() override {
    // DestroyWindow calls WindowProc before it returns, so this must happen while the members are
    // still alive.
    if (notify_) UnregisterDeviceNotification(notify_);
    if (hwnd_) DestroyWindow(hwnd_);
  }

  bool Deliver(const WindowEvent& event) override;
  intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    return SendMessageW(hwnd_, message, wparam, lparam);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  // Still null during WM_CREATE, since it is assigned when CreateWindowExW returns; WindowProc
  // therefore uses its own hwnd argument.
  HWND hwnd_ = nullptr;
  HDEVNOTIFY notify_ = nullptr;
  // Nonzero only if registration failed, which lets Create tell that failure from any other in
  // window creation.
  DWORD register_error_ = 0;
  Handler handler_;

 private:
  void OnDeviceChange(WPARAM wparam, LPARAM lparam);
};

// The broadcast comes from the system, but its size field still bounds what is read of it.
void Win32NotificationWindow::OnDeviceChange(WPARAM wparam, LPARAM lparam) {
  if (wparam != DBT_DEVICEARRIVAL && wparam != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR) ||
      header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    return;
  }
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // Keeps the subtraction below from wrapping. The name starts at byte 28, so a size of 40 leaves
  // room for (40 - 28) / 2 = 6 units.
  if (header->dbch_size < kNameOffset) return;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  const size_t max_units = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
  // Stops at the terminator or at the bound, whichever comes first, so an unterminated name is
  // still read within its size.
  size_t n = 0;
  while (n < max_units && broadcast->dbcc_name[n] != 0) ++n;

  WindowEvent event;
  event.kind = wparam == DBT_DEVICEARRIVAL ? WindowEvent::Kind::kDeviceArrival
                                           : WindowEvent::Kind::kDeviceRemoval;
  event.device_path.assign(reinterpret_cast<const char16_t*>(broadcast->dbcc_name), n);
  event.message = WM_DEVICECHANGE;
  if (handler_) handler_(event);
}

LRESULT CALLBACK Win32NotificationWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wparam,
                                                     LPARAM lparam) {
  // Null until WM_NCCREATE stores the owner and again after WM_NCDESTROY, so the cases below test
  // it.
  auto* self =
      reinterpret_cast<Win32NotificationWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      const auto* params = static_cast<const CreateParams*>(cs->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(params->owner));
      return TRUE;
    }
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      const auto* params = static_cast<const CreateParams*>(cs->lpCreateParams);
      DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
      filter.dbcc_size = sizeof(filter);
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = params->interface_class;
      params->owner->notify_ =
          RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      if (!params->owner->notify_) {
        params->owner->register_error_ = GetLastError();
        // A zero code would make Create report a window failure, so a generic error stands in.
        if (params->owner->register_error_ == 0) params->owner->register_error_ = ERROR_GEN_FAILURE;
        return -1;  // CreateWindowExW fails
      }
      return 0;
    }
    case WM_DEVICECHANGE:
      if (self) self->OnDeviceChange(wparam, lparam);
      return 0;
    case WM_QUERYENDSESSION:
      if (self && self->handler_) {
        WindowEvent event;
        event.kind = WindowEvent::Kind::kQueryEndSession;
        event.message = msg;
        self->handler_(event);
      }
      // The session may end whatever the handler does; it is told, not asked.
      return TRUE;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      // A hidden window that only listens: nothing is left to the default processing.
      return 0;
  }
}

bool Win32NotificationWindow::Deliver(const WindowEvent& event) {
  // Only the kind gets through: WindowProc builds a fresh event, so the caller's other fields do
  // not reach the handler.
  if (event.kind == WindowEvent::Kind::kQueryEndSession) {
    SendMessageW(hwnd_, WM_QUERYENDSESSION, 0, 0);
    return true;
  }
  if (event.kind != WindowEvent::Kind::kDeviceArrival &&
      event.kind != WindowEvent::Kind::kDeviceRemoval) {
    return false;
  }
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // The extra unit is the terminator, already zero in the storage. A path of 3 units needs 28 + 8
  // = 36 bytes, rounded up to five 8-byte words, which also give the structure its alignment.
  const size_t size = kNameOffset + (event.device_path.size() + 1) * sizeof(wchar_t);
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  broadcast->dbcc_size = static_cast<DWORD>(size);
  broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  broadcast->dbcc_classguid = kUsbDeviceInterface;
  std::memcpy(reinterpret_cast<char*>(storage.data()) + kNameOffset, event.device_path.data(),
              event.device_path.size() * sizeof(char16_t));
  // SendMessageW returns after the message was handled, so the local storage outlives its use.
  SendMessageW(hwnd_, WM_DEVICECHANGE,
               event.kind == WindowEvent::Kind::kDeviceArrival ? DBT_DEVICEARRIVAL
                                                                : DBT_DEVICEREMOVECOMPLETE,
               reinterpret_cast<LPARAM>(broadcast));
  return true;
}

}  // namespace

std::unique_ptr<NotificationWindow> NotificationWindow::Create(const std::u16string& class_name,
                                                               const std::u16string& title,
                                                               Handler handler, Failure* failure,
                                                               uint32_t* error) {
  if (failure) *failure = Failure::kNone;
  if (error) *error = 0;
  const std::wstring cls(class_name.begin(), class_name.end());
  const std::wstring name(title.begin(), title.end());
  HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = Win32NotificationWindow::WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = cls.c_str();
  // The class stays registered after a window is gone, so a later Create with the same name finds
  // it there and carries on.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    if (failure) *failure = Failure::kCreateWindow;
    if (error) *error = GetLastError();
    return nullptr;
  }

  auto window = std::make_unique<Win32NotificationWindow>(std::move(handler));
  CreateParams params{kUsbDeviceInterface, window.get()};
  window->hwnd_ = CreateWindowExW(0, cls.c_str(), name.c_str(), WS_MINIMIZE, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 0, 0, HWND_MESSAGE, nullptr, instance, &params);
  // Also reached when WM_CREATE returned -1; the registration error then takes precedence over the
  // one from CreateWindowExW.
  if (!window->hwnd_) {
    const DWORD e = GetLastError();
    if (failure) {
      *failure = window->register_error_ ? Failure::kRegisterNotification : Failure::kCreateWindow;
    }
    if (error) *error = window->register_error_ ? window->register_error_ : e;
    return nullptr;
  }
  return window;
}

uintptr_t MessageLoop::CurrentThreadId() {
  // A thread gets its message queue with its first message call; PostThreadMessage fails before.
  MSG msg;
  // PM_NOREMOVE leaves the queue's contents alone; the call is made only for its side effect.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return GetCurrentThreadId();
}

int MessageLoop::Run() {
  MSG msg = {};
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    // GetMessageW has three outcomes: 0 for WM_QUIT, -1 for an error and anything else for a
    // message, so a plain truth test would loop on errors.
    if (r == -1) return -1;
    // Thread messages have no window, so DispatchMessageW would drop this one and its task would
    // leak.
    if (msg.hwnd == nullptr && msg.message == kRunTaskMessage) {
      // Takes ownership before the task runs, so it is freed even if it is empty or throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(msg.lParam));
      if (task && *task) (*task)();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

bool MessageLoop::Post(uintptr_t thread_id, std::function<void()> task) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  // Until the post succeeds boxed remains the owner, so a refused task is freed here and never
  // runs.
  if (!PostThreadMessageW(static_cast<DWORD>(thread_id), kRunTaskMessage, 0,
                          reinterpret_cast<LPARAM>(boxed.get()))) {
    return false;
  }
  boxed.release();  // the loop owns it now
  return true;
}

// The quit queues behind messages posted earlier, so tasks already waiting run first. Run casts
// the code back to int, so -1 survives the trip.
bool MessageLoop::PostQuit(uintptr_t thread_id, int exit_code) {
  return PostThreadMessageW(static_cast<DWORD>(thread_id), WM_QUIT,
                            static_cast<WPARAM>(exit_code), 0) != 0;
}

}  // namespace os
