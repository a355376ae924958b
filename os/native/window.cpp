// Stand-in for the Win32 message queue: each thread that asks for its id gets a queue of tasks and
// a quit flag; the notification window delivers its events through its thread's queue.
#include "os/sync.h"
#include "os/window.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace os {
namespace {

// Gives threads a task queue with a quit flag and delivers window events through it. Asking for
// the current thread's id registers its queue, which Post, PostQuit and the window then find by
// that id. Run drains the queue on its own thread until a quit is seen. One lock guards the map of
// queues, and each queue has its own for its tasks and quit state.
constexpr uint32_t kMessageQueryEndSession = 0x0011;
constexpr uint32_t kMessageDeviceChange = 0x0219;

struct LoopQueue {
  os::Mutex mu;
  os::CondVar cv;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
  int quit_code = 0;
};

os::Mutex g_queues_mu;
std::map<uintptr_t, std::shared_ptr<LoopQueue>>& Queues() {
  static std::map<uintptr_t, std::shared_ptr<LoopQueue>> queues;
  return queues;
}

uintptr_t SelfId() { return static_cast<uintptr_t>(syscall(SYS_gettid)); }

// Returns a shared pointer, so the caller can use the queue after the map's lock is released.
std::shared_ptr<LoopQueue> FindQueue(uintptr_t id, bool create) {
  std::lock_guard<os::Mutex> g(g_queues_mu);
  auto it = Queues().find(id);
  if (it != Queues().end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<LoopQueue>();
  Queues()[id] = q;
  return q;
}

bool PostTask(uintptr_t id, std::function<void()> task) {
  // Never creates a queue: a post to a thread that has not asked for its id returns false and the
  // task is dropped.
  auto q = FindQueue(id, false);
  if (!q) return false;
  std::lock_guard<os::Mutex> g(q->mu);
  q->tasks.push_back(std::move(task));
  q->cv.notify_all();
  return true;
}

class NativeNotificationWindow : public NotificationWindow {
 public:
  NativeNotificationWindow(Handler handler, uintptr_t thread)
      : handler_(std::move(handler)), thread_(thread) {}

  bool Deliver(const WindowEvent& event) override {
    WindowEvent e = event;
    switch (e.kind) {
      case WindowEvent::Kind::kDeviceArrival:
      case WindowEvent::Kind::kDeviceRemoval:
        e.message = kMessageDeviceChange;
        break;
      case WindowEvent::Kind::kQueryEndSession:
        e.message = kMessageQueryEndSession;
        break;
      default:
        // Other kinds have no message number here, so the handler is not called.
        return false;
    }
    // On the window's own thread the handler runs directly; queueing and then waiting would block
    // the very loop that has to run the task.
    if (SelfId() == thread_) {
      if (handler_) handler_(e);
      return true;
    }
    // Like SendMessage from another thread: runs in the window thread's loop, the sender waits.
    std::promise<void> done;
    auto finished = done.get_future();
    if (!PostTask(thread_, [this, e, &done] {
          if (handler_) handler_(e);
          done.set_value();
        })) {
      return false;
    }
    // Returns once the handler has run, so the window thread has to be running its loop for a
    // sender on another thread to get past here.
    finished.wait();
    return true;
  }

  intptr_t Send(uint32_t, uintptr_t, intptr_t) override { return 0; }

 private:
  Handler handler_;
  uintptr_t thread_;
};

}  // namespace

std::unique_ptr<NotificationWindow> NotificationWindow::Create(const std::u16string& class_name,
                                                               const std::u16string& title,
                                                               Handler handler, Failure* failure,
                                                               uint32_t* error) {
  if (failure) *failure = Failure::kNone;
  if (error) *error = 0;
  return std::make_unique<NativeNotificationWindow>(std::move(handler),
                                                    MessageLoop::CurrentThreadId());
}

uintptr_t MessageLoop::CurrentThreadId() {
  const uintptr_t id = SelfId();
  FindQueue(id, true);
  return id;
}

int MessageLoop::Run() {
  auto q = FindQueue(CurrentThreadId(), true);
  std::unique_lock<os::Mutex> lock(q->mu);
  for (;;) {
    q->cv.wait(lock, [&] { return q->quit || !q->tasks.empty(); });
    // Messages posted before the quit are handled first, as GetMessage does.
    while (!q->tasks.empty()) {
      auto task = std::move(q->tasks.front());
      q->tasks.pop_front();
      // The task runs unlocked, so it can post more tasks or a quit to this same queue. Tasks it
      // adds are picked up by the inner loop before the quit flag is looked at.
      lock.unlock();
      task();
      lock.lock();
    }
    if (q->quit) {
      // Clearing the flag lets the thread call Run again. With two tasks queued and then PostQuit
      // with code 3, both tasks run and Run returns 3.
      q->quit = false;
      return q->quit_code;
    }
  }
}

bool MessageLoop::PostQuit(uintptr_t thread_id, int exit_code) {
  auto q = FindQueue(thread_id, false);
  if (!q) return false;
  std::lock_guard<os::Mutex> g(q->mu);
  q->quit = true;
  // A second quit posted before the loop sees the first replaces its code.
  q->quit_code = exit_code;
  q->cv.notify_all();
  return true;
}

bool MessageLoop::Post(uintptr_t thread_id, std::function<void()> task) {
  return PostTask(thread_id, std::move(task));
}

}  // namespace os
