// Windows builds reach an H4 peer only through a TCP bridge ("h4tcp:").
#include "os/driver_h4.h"

namespace os::driver_h4 {

std::unique_ptr<TcpStream> UnixConnect(const std::string&) { return nullptr; }

}  // namespace os::driver_h4
