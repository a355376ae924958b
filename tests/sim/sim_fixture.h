// Shared helpers for the simulator tests: a host side that records what a controller sends.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "sim/air.h"
#include "sim/controller.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace simtest {

using testsupport::Bytes;
using testsupport::CheckCapture;
using testsupport::HciCommand;
using testsupport::Put16;
using testsupport::TempPath;

inline Bytes Addr(const sim::BdAddr& a) { return Bytes(a.begin(), a.end()); }

// Records one controller's output; packets arrive with the air locked.
class HostSide {
 public:
  explicit HostSide(sim::Controller& c) : c_(c) {
    c_.SetHostSink([this](uint8_t type, const Bytes& p) {
      (type == sim::kH4Acl ? acl : type == sim::kH4Sco ? sco : events).push_back(p);
    });
  }
  ~HostSide() { c_.SetHostSink(nullptr); }

  void Send(const Bytes& command) { c_.HostWrite(sim::kH4Command, command.data(), command.size()); }
  void SendAcl(const Bytes& packet) { c_.HostWrite(sim::kH4Acl, packet.data(), packet.size()); }
  void SendSco(const Bytes& packet) { c_.HostWrite(sim::kH4Sco, packet.data(), packet.size()); }

  // Sends a command and returns the return parameters of its Command Complete (status first),
  // failing the test when the next event is not that Command Complete.
  Bytes Run(uint16_t opcode, const Bytes& params = {}) {
    events.clear();
    Send(HciCommand(opcode, params));
    EXPECT_EQ(events.size(), 1u) << "opcode " << std::hex << opcode;
    if (events.empty()) return {};
    const Bytes e = events.front();
    events.pop_front();
    EXPECT_GE(e.size(), 5u);
    EXPECT_EQ(e[0], 0x0E);
    EXPECT_EQ(e[1], e.size() - 2);
    EXPECT_EQ(e[3] | (e[4] << 8), opcode);
    return Bytes(e.begin() + 5, e.end());
  }

  // Removes and returns the first event with this code (and LE sub-event, when given); empty if none.
  Bytes Take(uint8_t code, int sub = -1) {
    for (auto it = events.begin(); it != events.end(); ++it) {
      if ((*it)[0] == code && (sub < 0 || ((*it).size() > 2 && (*it)[2] == sub))) {
        Bytes e = *it;
        events.erase(it);
        return e;
      }
    }
    return {};
  }

  std::deque<Bytes> events;
  std::deque<Bytes> acl;
  std::deque<Bytes> sco;

 private:
  sim::Controller& c_;
};

}  // namespace simtest
