// Shared helpers for the simulator tests: a host side that records what a controller sends, and
// HCI packet builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "sim/air.h"
#include "sim/controller.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Command(uint16_t opcode, const Bytes& params = {}) {
  Bytes p = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
             static_cast<uint8_t>(params.size())};
  p.insert(p.end(), params.begin(), params.end());
  return p;
}

inline void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline Bytes Addr(const sim::BdAddr& a) { return Bytes(a.begin(), a.end()); }

// Records one controller's output; packets arrive with the air locked.
class HostSide {
 public:
  explicit HostSide(sim::Controller& c) : c_(c) {
    c_.SetHostSink([this](uint8_t type, const Bytes& p) {
      (type == sim::kH4Acl ? acl : events).push_back(p);
    });
  }
  ~HostSide() { c_.SetHostSink(nullptr); }

  void Send(const Bytes& command) { c_.HostWrite(sim::kH4Command, command.data(), command.size()); }
  void SendAcl(const Bytes& packet) { c_.HostWrite(sim::kH4Acl, packet.data(), packet.size()); }

  // Sends a command and returns the return parameters of its Command Complete (status first),
  // failing the test when the next event is not that Command Complete.
  Bytes Run(uint16_t opcode, const Bytes& params = {}) {
    events.clear();
    Send(Command(opcode, params));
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

 private:
  sim::Controller& c_;
};

// Runs `tool` over a capture when it is installed; returns its output ("" when missing).
inline bool ToolPresent(const char* tool) {
#ifdef _WIN32
  (void)tool;
  return false;
#else
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
#endif
}

inline std::string RunTool(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return {};
#else
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
#endif
}

// Checks a capture with the protocol analysers, when they are installed.
inline void CheckCapture(const std::string& path) {
  if (ToolPresent("tshark")) {
    const std::string out = RunTool("tshark -r '" + path + "' -V 2>&1");
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  }
  if (ToolPresent("btmon")) {
    const std::string out = RunTool("btmon -r '" + path + "' 2>&1");
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  }
}

inline std::string TempPath(const std::string& name) {
#ifdef _WIN32
  const char* base = std::getenv("TEMP");
  return std::string(base ? base : ".") + "\\" + name;
#else
  return "/tmp/" + name;
#endif
}

}  // namespace simtest
