// The firmware-update status pipe "\\.\pipe\BaseStationFirmwareUpgradeStatus": one 4-byte poll
// per connection, answered with the progress of the running firmware transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "host/ipc.h"

inline constexpr char kBsStatusPipeName[] = "\\\\.\\pipe\\BaseStationFirmwareUpgradeStatus";
constexpr size_t kBsStatusPollBytes = 4;

// Where the progress comes from: 0..70 during a transfer, 100 once after it, 0 otherwise, 0xFF
// when the image length is 0 or smaller than the bytes sent. The firmware-update module fills it;
// until then every poll answers 0.
struct tBS_STATUS_SEAM {
  UINT8 (*OtaGetProgress)();
};
extern tBS_STATUS_SEAM bs_status_seam;
void bs_status_seam_reset();

// The reply to one poll of `size` bytes (1..4; shorter polls count as zero-filled): bytes 0 and
// 1 echoed, 0, the progress.
std::string BsStatusReply(const uint8_t* poll, size_t size);

class BsFotaStatusServer : public IPCServer {
 public:
  BsFotaStatusServer();
  int processCommand(const char* command, int capacity, std::string& reply) override;
  // An empty poll is not answered; a longer one never gets here (refused by the loop).
  int processMessages(const uint8_t* message, size_t size,
                      std::vector<std::string>& replies) override;
};

// The server thread's hooks: serves until the stop; the destroy lets a later start serve again.
uint32_t bs_fota_status_thread_entry(void* param);
void bs_fota_status_stop();
void bs_fota_status_destroy();
