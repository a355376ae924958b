#include "os/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(MessageLoop, EndsWhenAnotherThreadPostsQuit) {
  std::promise<uintptr_t> id;
  auto loop = std::async(std::launch::async, [&] {
    id.set_value(os::MessageLoop::CurrentThreadId());
    return os::MessageLoop::Run();
  });
  const uintptr_t loop_thread = id.get_future().get();
  ASSERT_TRUE(os::MessageLoop::PostQuit(loop_thread, 7));
  EXPECT_EQ(loop.get(), 7);
}

TEST(MessageLoop, QuitPostedBeforeRunEndsTheLoopAtOnce) {
  const uintptr_t self = os::MessageLoop::CurrentThreadId();
  ASSERT_TRUE(os::MessageLoop::PostQuit(self, 3));
  EXPECT_EQ(os::MessageLoop::Run(), 3);
}

// The notification window as the entry point uses it: events reach the handler on the window's own
// thread, from its loop, and a quit from another thread ends the loop afterwards.
TEST(NotificationWindow, DeviceEventsReachTheHandlerOnTheLoopThread) {
  std::vector<os::WindowEvent> seen;
  std::atomic<uintptr_t> handler_thread{0};
  std::promise<std::pair<uintptr_t, os::NotificationWindow*>> ready;
  std::promise<void> done_delivering;
  auto loop = std::async(std::launch::async, [&] {
    os::NotificationWindow::Failure failure;
    uint32_t error = 0;
    auto window = os::NotificationWindow::Create(
        u"DUMMY_CLASS", u"DevNotifWnd",
        [&](const os::WindowEvent& e) {
          handler_thread = os::MessageLoop::CurrentThreadId();
          seen.push_back(e);
        },
        &failure, &error);
    EXPECT_NE(window, nullptr) << "failure " << int(failure) << " error " << error;
    if (!window) {
      ready.set_value({os::MessageLoop::CurrentThreadId(), nullptr});
      return -1;
    }
    ready.set_value({os::MessageLoop::CurrentThreadId(), window.get()});
    const int code = os::MessageLoop::Run();
    done_delivering.get_future().wait();
    return code;  // the window is destroyed here, on its own thread
  });
  auto [loop_thread, window] = ready.get_future().get();
  ASSERT_NE(window, nullptr);

  const std::u16string path = u"\\\\?\\USB#VID_D02E&PID_2009#0123456789AB#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  EXPECT_TRUE(window->Deliver({os::WindowEvent::Kind::kDeviceArrival, path, 0}));
  EXPECT_TRUE(window->Deliver({os::WindowEvent::Kind::kDeviceRemoval, path, 0}));
  EXPECT_TRUE(window->Deliver({os::WindowEvent::Kind::kQueryEndSession, u"", 0}));
  EXPECT_FALSE(window->Deliver({os::WindowEvent::Kind::kOther, u"", 0}));
  // The procedure answers 0 to a device change and to everything it does not handle, without
  // default processing (which answers TRUE to WM_QUERYOPEN).
  constexpr uint32_t kDeviceChange = 0x0219, kNodesChanged = 0x0007, kQueryOpen = 0x0013;
  EXPECT_EQ(window->Send(kDeviceChange, kNodesChanged, 0), 0);
  EXPECT_EQ(window->Send(kQueryOpen, 0, 0), 0);
  done_delivering.set_value();
  ASSERT_TRUE(os::MessageLoop::PostQuit(loop_thread, 0));
  EXPECT_EQ(loop.get(), 0);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(handler_thread.load(), loop_thread);
  EXPECT_EQ(seen[0].kind, os::WindowEvent::Kind::kDeviceArrival);
  EXPECT_EQ(seen[0].device_path, path);
  EXPECT_EQ(seen[0].message, 0x0219u);  // WM_DEVICECHANGE
  EXPECT_EQ(seen[1].kind, os::WindowEvent::Kind::kDeviceRemoval);
  EXPECT_EQ(seen[1].device_path, path);
  EXPECT_EQ(seen[2].kind, os::WindowEvent::Kind::kQueryEndSession);
  EXPECT_EQ(seen[2].message, 0x0011u);  // WM_QUERYENDSESSION
}

}  // namespace
