// The controller's audio routing capabilities: vendor command 0xFCA2 answers in the format of the
// profile's route information (the old one before codec information versions existed).
#include "sim/controller.h"
#include "sim/controller_int.h"

namespace sim {

using namespace hci;
namespace {
constexpr uint8_t kNewFormatMark = 0xFF;
constexpr size_t kOldColumns = 6;
}  // namespace

void Controller::CmdVendorAudioRouteInfo(Command& c) {
  const RouteInfo& info = profile_.route_info;
  Writer w;
  w.U8(kSuccess);
  if (info.codec_info_ver != 0) {
    w.U8(kNewFormatMark).U16(info.codec_info_ver).U16(0).U16(info.codec_mask);
    for (const auto& row : info.table)
      for (uint16_t v : row) w.U16(v);
  } else {
    w.U8(static_cast<uint8_t>(info.codec_mask));
    for (const auto& row : info.table)
      for (size_t m = 0; m < kOldColumns; ++m) w.U16(row[m]);
  }
  Complete(c.opcode, w.bytes());
}

}  // namespace sim
