// Recording fakes below and beside the hands-free service: the stack calls (tBTAPP_HS_STACK), the
// pipe threads (HfpPipeIo) and the service log, each as one list of lines.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/hfp_server.h"

namespace hfp_test {

class Lines {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Take();
  std::vector<std::string> Peek();
  // Real time: until `n` lines are there (10 s; only a fault makes this wait that long).
  bool AwaitCount(size_t n);
  bool Contains(const std::string& part);
  // Real time: until a line holds `part` (10 s, as above).
  bool AwaitContains(const std::string& part);

 private:
  os::Mutex mu_;
  os::CondVar cv_;
  std::vector<std::string> lines_;
};

// Stack calls: "Open aa:bb:cc:dd:ee:ff", "Close 1", "Command 1 11 0246;", "Command 1 3",
// "Command 1 7 2" (16-bit data), "AudioOpen 1", "SecDelete ...", "DmRemove ...", "Mmi 0x2025",
// "StoreDevice ... services=0x00400000".
extern Lines stack_calls;
// Pipe work: "send <message>", "release sender", "report <message>", "release report".
extern Lines pipe_calls;
extern Lines log_lines;

// When >= 0, the fake's Open answers at once with an open event of this status.
extern int open_answer_status;
extern BOOLEAN acl_up;

std::string Addr(const BD_ADDR a);

// Fakes in, state cleared, both pipes with a client, a virtual clock installed.
void SetUpService(os::VirtualClock& clock);
void TearDownService();

}  // namespace hfp_test
