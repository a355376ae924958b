// A stack process's first exchange with corvane-sim, as a separate program so that it can run
// under Wine against the simulator started by corvane_sim_exchange.sh. It opens instance 0 through
// the driver backend that CORVANE_SIM selects.
//
//   sim_tcp_client set <address>     reset, read the address, write <address> with 0xFC01, then
//                                    close, reopen (a new connection) and read <address> back
//   sim_tcp_client expect <address>  reset and read <address> (a new process, same controller)
//
// <address> is written most significant byte first, "11:22:33:44:55:66". Exit status 0 on success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/driver.h"
#include "sim/driver_backends.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWaitMs = 5000;

int Fail(const char* what) {
  std::fprintf(stderr, "sim_tcp_client: %s\n", what);
  return 1;
}

// Parses "11:22:33:44:55:66" into the little-endian order of the HCI parameters.
bool ParseAddress(const char* text, Bytes* out) {
  unsigned v[6];
  char tail;
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6) {
    return false;
  }
  out->clear();
  for (int i = 5; i >= 0; --i) out->push_back(static_cast<uint8_t>(v[i]));
  return true;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Sends one command and returns the parameters of its Command Complete after the opcode (status
// first); empty when the write failed or no answer came in time.
Bytes Exchange(os::UsbDriver& d, uint16_t opcode, const Bytes& params = {}) {
  Bytes cmd = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
               static_cast<uint8_t>(params.size())};
  cmd.insert(cmd.end(), params.begin(), params.end());
  const os::DriverResult w = d.WriteCommand(cmd.data(), static_cast<uint32_t>(cmd.size()));
  if (!w.ok || w.bytes != cmd.size()) return {};
  // Other events may come first; each read is bounded, and so is their number.
  for (int i = 0; i < 16; ++i) {
    uint8_t buf[260];
    const os::DriverResult r = d.ReadEvent(kWaitMs, buf, sizeof buf);
    if (!r.ok || r.bytes == 0) return {};
    if (r.bytes >= 6 && buf[0] == 0x0E && buf[1] == r.bytes - 2 && buf[3] == cmd[0] && buf[4] == cmd[1]) {
      return Bytes(buf + 5, buf + r.bytes);
    }
  }
  return {};
}

std::unique_ptr<os::UsbDriver> OpenAndReset() {
  uint32_t error = 0;
  auto d = os::OpenUsbDriver(0, &error);
  if (!d) {
    std::fprintf(stderr, "sim_tcp_client: open failed, error %u\n", error);
    return nullptr;
  }
  std::u16string id;
  if (!d->Start().ok || !d->HardwareId(&id) || id.empty()) {
    std::fprintf(stderr, "sim_tcp_client: start or hardware id failed\n");
    return nullptr;
  }
  if (Exchange(*d, 0x0C03) != Bytes{0x00}) {
    std::fprintf(stderr, "sim_tcp_client: HCI_Reset not answered with success\n");
    return nullptr;
  }
  return d;
}

bool ReadAddress(os::UsbDriver& d, Bytes* address) {
  const Bytes r = Exchange(d, 0x1009);
  if (r.size() != 7 || r[0] != 0x00) return false;
  address->assign(r.begin() + 1, r.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Bytes wanted;
  if (argc != 3 || (std::strcmp(argv[1], "set") != 0 && std::strcmp(argv[1], "expect") != 0) ||
      !ParseAddress(argv[2], &wanted)) {
    return Fail("usage: sim_tcp_client set|expect 11:22:33:44:55:66");
  }
  const char* backend = std::getenv("CORVANE_SIM");
  if (!backend || std::strchr(backend, ':') == nullptr) return Fail("CORVANE_SIM=127.0.0.1:<port> is not set");

  sim::RegisterDriverBackends();
  auto d = OpenAndReset();
  if (!d) return 1;
  Bytes address;
  if (!ReadAddress(*d, &address)) return Fail("Read_BD_ADDR not answered");
  if (std::strcmp(argv[1], "set") == 0) {
    if (address == wanted) return Fail("the controller already has the address to set");
    if (Exchange(*d, 0xFC01, wanted) != Bytes{0x00}) return Fail("0xFC01 not answered with success");
    d->Close();
    d.reset();
    d = OpenAndReset();
    if (!d) return 1;
    if (!ReadAddress(*d, &address)) return Fail("Read_BD_ADDR after reopen not answered");
  }
  d->Close();
  if (address != wanted) {
    std::fprintf(stderr, "sim_tcp_client: address %s, wanted %s\n", Hex(address).c_str(), Hex(wanted).c_str());
    return 1;
  }
  std::printf("sim_tcp_client: %s ok\n", argv[1]);
  return 0;
}
