// Patch RAM: the three vendor commands of a patch download. Writes and launches are refused
// with Command Disallowed outside a download (no patch-RAM start before them), and with Invalid
// Parameters when they lack their address.
#include "sim/controller.h"
#include "sim/controller_int.h"

namespace sim {

namespace {
using namespace hci;
constexpr size_t kAddressLen = 4;
}  // namespace

void Controller::CmdPatchRamStart(Command& c) {
  patch_ram_.downloading = true;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdWriteRam(Command& c) {
  const int n = ++patch_ram_.writes;
  if (n == patch_ram_.fail_write) return CompleteStatus(c.opcode, patch_ram_.fail_status);
  if (!patch_ram_.downloading) return CompleteStatus(c.opcode, kCommandDisallowed);
  if (c.params.remaining() < kAddressLen) return CompleteStatus(c.opcode, kInvalidParameters);
  const uint32_t address = c.params.U32();
  const uint8_t* p = c.params.Rest();
  for (size_t i = 0; i < c.params.remaining(); ++i) patch_ram_.image[address + static_cast<uint32_t>(i)] = p[i];
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLaunchRam(Command& c) {
  if (!patch_ram_.downloading) return CompleteStatus(c.opcode, kCommandDisallowed);
  if (c.params.remaining() != kAddressLen) return CompleteStatus(c.opcode, kInvalidParameters);
  patch_ram_.launches.push_back(c.params.U32());
  patch_ram_.downloading = false;
  CompleteStatus(c.opcode, kSuccess);
}

}  // namespace sim
