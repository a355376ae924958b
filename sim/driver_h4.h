// The driver stand-in for an H4 controller that nobody here wrote (an HCI emulator serving H4 on a
// Unix socket), so the stack can be checked against an independent controller. Chosen by the same
// setting as the simulator (CORVANE_SIM, or SetDriverBackend):
//   "h4unix:<path>"        H4 over the Unix socket at <path> (native builds only);
//   "h4tcp:<host>:<port>"  H4 over TCP, for example a bridge to that socket for the service under
//                          Wine ("socat TCP-LISTEN:<port>,fork UNIX-CONNECT:<path>").
// Only instance 0 exists; each open is one connection, which the emulator serves as a controller of
// its own.
//
// The stand-in plays the part of the controller firmware's vendor extensions: vendor-specific
// commands (OGF 0x3F) never reach the peer, which knows none of them, and are answered with the
// simulated controller's vendor answers. Everything else passes through unchanged.
// sim::RegisterDriverBackends registers it with the driver's backend selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/driver.h"
#include "os/socket.h"

namespace sim::driver_h4 {

inline constexpr char kUnixPrefix[] = "h4unix:";
inline constexpr char kTcpPrefix[] = "h4tcp:";
// What the stand-in reports for 0x2222AC: not the vendor's ids, so the port sends no start-up
// vendor command of its own.
inline constexpr char16_t kHardwareId[] = u"USB\\VID_F055&PID_B7C1\\CORVANE-H4";

// True when `setting` names an H4 backend.
bool IsH4Setting(const std::string& setting);
// Opens instance `instance` of the H4 backend named by `setting`; nullptr with a Win32 error
// number (2 when the peer cannot be reached or the instance is not 0).
std::unique_ptr<os::UsbDriver> Open(const std::string& setting, int instance, uint32_t* error);
// The driver over an already connected byte stream carrying H4 packets.
std::unique_ptr<os::UsbDriver> OpenOnStream(std::unique_ptr<os::TcpStream> stream);

}  // namespace sim::driver_h4
