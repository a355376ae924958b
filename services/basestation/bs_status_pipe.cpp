/*
 * Answers status polls on a named pipe with the progress that bs_status_seam.OtaGetProgress
 * reports. The thread entry creates the server under g_mu and then blocks in Serve;
 * processMessages turns a poll into one reply through BsStatusReply. The destroy call belongs
 * after the thread has returned, because the thread keeps using the raw server pointer without the
 * lock.
 */
#include "services/basestation/bs_status_pipe.h"

#include <memory>
#include <mutex>

#include "host/service_log.h"
#include "os/sync.h"

tBS_STATUS_SEAM bs_status_seam;

namespace {

constexpr char kStatusServerName[] = "BASE_STATION_STATUS";

UINT8 NoTransfer() { return 0; }

// Fills the seam during static initialisation, so that a poll arriving before the update module
// sets it calls NoTransfer and not a null pointer.
struct ResetOnce {
  ResetOnce() { bs_status_seam_reset(); }
} reset_once;

os::Mutex g_mu;
std::unique_ptr<BsFotaStatusServer> g_server;
bool g_stopped = false;

void StatusLog(void*, const char* message) { WriteServiceLog("BsUpdate_G1: %s\n", message); }

}  // namespace

void bs_status_seam_reset() { bs_status_seam = {NoTransfer}; }

std::string BsStatusReply(const uint8_t* poll, size_t size) {
  // Zero-filled for short polls: the single byte 05 at progress 40 is answered 05 00 00 28.
  uint8_t request[kBsStatusPollBytes] = {};
  for (size_t i = 0; i < size && i < kBsStatusPollBytes; ++i) request[i] = poll[i];
  const char reply[kBsStatusPollBytes] = {static_cast<char>(request[0]),
                                          static_cast<char>(request[1]), 0,
                                          static_cast<char>(bs_status_seam.OtaGetProgress())};
  return std::string(reply, sizeof reply);
}

BsFotaStatusServer::BsFotaStatusServer() {
  pipe_name = kBsStatusPipeName;
  server_name = kStatusServerName;
  log_callback = StatusLog;
  log_context = this;
  max_message_size = kBsStatusPollBytes;
  refuse_longer_messages = true;
}

int BsFotaStatusServer::processCommand(const char*, int, std::string&) { return 0; }

int BsFotaStatusServer::processMessages(const uint8_t* message, size_t size,
                                        std::vector<std::string>& replies) {
  if (size == 0) return 0;
  replies.push_back(BsStatusReply(message, size));
  return 0;
}

// Runs on the status pipe's own thread.
uint32_t bs_fota_status_thread_entry(void*) {
  BsFotaStatusServer* server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // A stop that came before this thread got here is still honoured.
    if (g_stopped) return 0;
    g_server = std::make_unique<BsFotaStatusServer>();
    server = g_server.get();
  }
  WriteServiceLog("BsUpdate_G1: BaseStationUpdateStatus Started\n");
  // Called without g_mu, which bs_fota_status_stop needs while this blocks.
  switch (server->Serve()) {
    case IPCServer::ServeEnd::kNameTaken:
    case IPCServer::ServeEnd::kCreateFailed:
      return static_cast<uint32_t>(-1);
    default:
      WriteServiceLog("BsUpdate_G1: BsUpdateStatus End.\n");
      return 0;
  }
}

void bs_fota_status_stop() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_stopped = true;
  if (g_server != nullptr) g_server->StopServing();
}

void bs_fota_status_destroy() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_server.reset();
  g_stopped = false;
}
