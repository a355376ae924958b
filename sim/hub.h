// The hub: owns the simulated air and serves its controllers as simulated driver instances,
// in process ("inproc" backend) and to stack processes over loopback TCP (corvane-sim). Instance n
// of \\.\DZUSB-<n> is controller n; it keeps its identity across opens until the hub ends. An
// instance has one client at a time: opening one that is held fails (access denied), as does an
// instance the hub does not have (file not found).
//
// Time: in manual mode the owner advances the air (tests); in real mode the air follows the real
// clock (the service without hardware); in hub mode the hub advances virtual time only while
// every connected stack process reports idle, and sends each of them the new time. In hub mode the
// ACL data that processes write at one moment takes the air in instance order once they are all
// idle, not in the order the system happened to run them: two ends of a link that send at the same
// millisecond share its channel, and who goes first decides when each packet arrives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/driver.h"
#include "os/socket.h"
#include "os/sync.h"
#include "sim/air.h"
#include "sim/controller.h"
#include "sim/profile.h"

namespace sim {

// Faults of the driver in front of a controller.
struct DriverFaults {
  bool absent = false;                       // opening the instance fails (file not found)
  std::optional<std::u16string> hardware_id;  // reported instead of the profile's
  uint32_t short_write = 0;                  // each write takes this many bytes fewer
};

class Hub {
 public:
  enum class TimeMode { kManual, kReal, kHub };

  explicit Hub(const std::vector<Profile>& profiles, TimeMode mode = TimeMode::kManual);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  Air& air() { return air_; }
  Controller& controller(int n) { return air_.controller(n); }
  int controller_count() { return air_.controller_count(); }
  // Change with the air locked or before the instance is used.
  DriverFaults& driver_faults(int n);
  // The next event read on instance n fails with `error` (87: the device stopped responding).
  void FailNextEventRead(int n, uint32_t error);
  // Hub time: runs `action` once, when virtual time reaches `at_ms` (the air has run every task up
  // to then), while every process is idle and before any of them is told the new time. So a test
  // can drop a link, change a fault or end a process at a chosen moment of a run; the action may
  // lock the air.
  void At(uint64_t at_ms, std::function<void()> action);
  // Captures each controller's traffic into "<directory>/controller-<n>.btsnoop".
  bool SetCaptureDirectory(const std::string& directory);

  // Opens instance n in this process.
  std::unique_ptr<os::UsbDriver> Open(int n, uint32_t* error);
  // Makes the "inproc" driver backend open instances of this hub (until the hub ends).
  void InstallInProcessBackend();
  // Every packet the controllers gave to in-process instances has been read by the stack, and no
  // reader is between a read and its next one: a test that moves virtual time needs this and an
  // idle stack before the next step.
  bool InProcessQuiet();

  // Serves the instances on 127.0.0.1:`port` (0: any free port).
  bool Serve(uint16_t port);
  uint16_t port() const { return listener_ ? listener_->Port() : 0; }
  // Number of stack processes connected now.
  int connection_count();
  // Ends the connection that holds instance n, as when its process is gone: the instance is free
  // and hub time no longer waits for that process. For a process that was killed, so that time
  // never depends on when the system gets round to closing the dead process's socket.
  void Disconnect(int n);
  // What hub time waits for now, one line per connected process (its instance, whether it reports
  // idle, the messages it has taken in of those sent, its deadline): for the report of a stall.
  std::string TimeState();
  // Messages and socket writes the hub has sent to the process that holds instance n (0 when none
  // does): what a step of the hub has for a process goes out in one write. And the messages it has
  // taken from that process, in how many socket reads.
  struct Traffic {
    uint64_t messages = 0;
    uint64_t writes = 0;
    uint64_t taken = 0;
    uint64_t reads = 0;
  };
  Traffic TrafficTo(int n);
  void Stop();

 private:
  class Endpoint;
  class InProcDriver;
  class Connection;
  class StepLock;
  struct Slot {
    DriverFaults faults;
    Endpoint* endpoint = nullptr;
    bool started = false;
    uint16_t sco_handle = 0xFFFF;
  };

  os::DriverResult HandleControl(int n, uint32_t code, const uint8_t* in, uint32_t in_size,
                                 uint8_t* out, uint32_t out_size);
  // Hub mode, step_mu_ held: takes a well-formed ACL write of instance n for the air later, with
  // the answer the controller would give (a short write is cut off here).
  os::DriverResult HoldAcl(int n, const std::vector<uint8_t>& packet);
  // The short-write fault of instance n's driver.
  uint32_t ShortWrite(int n);
  // Puts the held data of instance n (every instance, in instance order, for -1) on the air, each
  // instance's in the order written. step_mu_ held. True when there was any.
  bool ReleaseHeldAcl(int n);
  bool Attach(int n, Endpoint* endpoint, uint32_t* error);
  void Detach(int n, Endpoint* endpoint);
  void AcceptLoop();
  void TimeLoop();
  // Hub time, time_mu_ held by `lock` (released while the air moves): takes steps while every
  // process is idle, on whichever thread saw the last of them become so (the time thread, or the
  // reader of the process whose idle report completed the set); one thread at a time.
  void StepWhileReady(std::unique_lock<os::Mutex>& lock);
  // One step: puts held data on the air, or moves time to the next deadline and ticks every
  // process. False when time cannot move now.
  bool Step(std::unique_lock<os::Mutex>& lock);
  void TimeChanged();
  // Every connected process reports idle and has taken in all it was sent. time_mu_ held.
  bool EveryProcessIdle();

  Air air_;
  const TimeMode mode_;
  std::vector<Slot> slots_;  // guarded by the air mutex
  std::unique_ptr<os::TcpListener> listener_;
  std::thread accept_thread_;
  std::thread time_thread_;
  os::Mutex time_mu_;
  // Held by the time loop from the ticks of a step until the air has reached the step's time, and
  // by every write or control request a process sends: a process that answers a tick at once is
  // served at the new time, never at the old one while the air is still catching up. Taken through
  // StepLock, which sends what the step has for each process in one write as it ends.
  os::Mutex step_mu_;
  os::CondVar time_cv_;
  bool stopping_ = false;
  bool stepping_ = false;  // a thread is in StepWhileReady; guarded by time_mu_
  std::vector<std::shared_ptr<Connection>> connections_;  // guarded by time_mu_
  std::multimap<uint64_t, std::function<void()>> actions_;  // guarded by time_mu_
  std::map<int, std::vector<std::vector<uint8_t>>> held_acl_;  // by instance; guarded by step_mu_
  bool installed_ = false;
};

}  // namespace sim
