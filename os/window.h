// The hidden message-only window for device notifications and the thread's message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace os {

// What the window procedure is told.
struct WindowEvent {
  enum class Kind {
    kDeviceArrival,      // a device interface arrived; `device_path` names it
    kDeviceRemoval,      // a device interface was removed; `device_path` names it
    kQueryEndSession,
    kOther,
  };
  Kind kind = Kind::kOther;
  std::u16string device_path;
  uint32_t message = 0;
};

class NotificationWindow {
 public:
  using Handler = std::function<void(const WindowEvent&)>;
  enum class Failure {
    kNone,
    kCreateWindow,        // neither the class nor the window could be had
    kRegisterNotification,  // the window exists but device notifications were refused
  };

  virtual ~NotificationWindow() = default;
  // Creates a message-only window of `class_name` titled `title` on the calling thread and
  // registers it for USB device-interface notifications (GUID_DEVINTERFACE_USB_DEVICE). `handler`
  // runs on that thread, from its message loop. Null on failure, with the stage in `failure` and
  // the system's code in `error`. Destroy the window on the thread that created it.
  static std::unique_ptr<NotificationWindow> Create(const std::u16string& class_name,
                                                    const std::u16string& title, Handler handler,
                                                    Failure* failure = nullptr,
                                                    uint32_t* error = nullptr);

  // Delivers `event` to the window as the system would (a WM_DEVICECHANGE with a device-interface
  // broadcast, or WM_QUERYENDSESSION) and returns once the handler ran. Only device events and
  // kQueryEndSession are delivered. From another thread the window's loop must be running.
  virtual bool Deliver(const WindowEvent& event) = 0;

  // Sends one raw message to the window procedure and returns its answer. The window answers only
  // the messages it handles and leaves everything else without default processing (answer 0).
  // The stand-in elsewhere has no procedure and answers 0. From another thread the window's loop
  // must be running.
  virtual intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

// The calling thread's message loop: runs until a quit is posted to that thread.
class MessageLoop {
 public:
  // Identifies the current thread's loop for PostQuit() from other threads, and makes sure the
  // thread can receive a quit before its loop runs.
  static uintptr_t CurrentThreadId();
  // Runs the loop on the calling thread; returns the quit code.
  static int Run();
  // Posts WM_QUIT (or its stand-in) to the loop of `thread_id`. False if it was not posted.
  static bool PostQuit(uintptr_t thread_id, int exit_code = 0);
  // Has the loop of `thread_id` run `task` on its thread, after what was posted before; returns
  // at once. False if it was not posted. A task still queued when the loop quits does not run.
  static bool Post(uintptr_t thread_id, std::function<void()> task);
};

}  // namespace os
