// Reading what a controller saw: the btsnoop captures the simulator writes (version 1, datalink
// 1002, every record starting with its H4 type), read back packet by packet and summed up the way a
// test asks about them, and the external analysers' verdict on a capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace testsupport {

// H4 packet types as the capture records them.
inline constexpr uint8_t kH4Command = 1;
inline constexpr uint8_t kH4Acl = 2;
inline constexpr uint8_t kH4Sco = 3;
inline constexpr uint8_t kH4Event = 4;

struct SnoopPacket {
  bool received = false;  // controller to host
  uint8_t type = 0;       // H4 type
  Bytes bytes;            // without the type byte
  uint64_t timestamp_us = 0;

  bool operator==(const SnoopPacket&) const = default;
};

// Every whole record of the capture at `path`. A missing file, a wrong header or a record cut short
// ends the list there; `error` (when given) says which.
std::vector<SnoopPacket> ReadBtsnoop(const std::string& path, std::string* error = nullptr);

// A capture read once and asked about the host's side of the conversation.
class Capture {
 public:
  explicit Capture(const std::string& path);
  explicit Capture(std::vector<SnoopPacket> packets) : packets_(std::move(packets)) {}

  const std::vector<SnoopPacket>& packets() const { return packets_; }
  // Empty when the whole file was read.
  const std::string& error() const { return error_; }

  // Opcodes of the commands the host sent, in order.
  std::vector<uint16_t> SentOpcodes() const;
  // Parameters of each command with `opcode` the host sent.
  std::vector<Bytes> SentCommands(uint16_t opcode) const;
  // Parameters of each event with `code` the host received.
  std::vector<Bytes> Events(uint8_t code) const;
  // L2CAP signalling codes on CID 1, in order, in ACL start fragments that hold their L2CAP
  // packet whole (sent by the host, or received).
  std::vector<uint8_t> SignallingCodes(bool received) const;
  // ACL packets the host sent, and the largest payload among them.
  int HostAclPackets() const;
  size_t LargestHostAclPayload() const;
  // Packets the controller gave back in Number Of Completed Packets events.
  int CompletedPackets() const;

 private:
  std::vector<SnoopPacket> packets_;
  std::string error_;
};

// Copies the capture at `from` to `to` record by record, leaving out the ACL packets (either way)
// on the connection handles listed. Returns how many it left out, -1 when either file failed.
int CopyBtsnoopWithoutAcl(const std::string& from, const std::string& to, const std::vector<uint16_t>& acl_handles);

// Runs the protocol analysers (tshark and btmon) over a capture and fails the test when either
// finds a malformed or invalid packet. On a native run a missing analyser fails the test too,
// naming it; only the Windows build, whose tests run under an emulator, goes without them.
void CheckCapture(const std::string& path);
// The same over a copy without the ACL packets on the vendor handles listed (packets the
// controller reads as its own, not as L2CAP, such as a fan-out or burst-data handle); returns how
// many were left out, so that a test can check they were there.
int CheckCaptureWithoutVendorAcl(const std::string& path, const std::vector<uint16_t>& vendor_handles);
// One field of every packet that tshark's display filter keeps ("bthci_cmd.opcode" for example),
// one entry per packet; fails the test natively when tshark is missing, empty under the emulator.
std::vector<std::string> TsharkFields(const std::string& path, const std::string& filter,
                                      const std::string& field);
// Several fields of the same packets from one run of tshark (whose start-up costs far more than
// reading a capture): one column per field, each as TsharkFields gives it.
std::vector<std::vector<std::string>> TsharkFieldColumns(const std::string& path, const std::string& filter,
                                                         const std::vector<std::string>& fields);

// A capture's packets as one run of tshark reads them, with the fields named: a test that asks
// several questions of one capture starts tshark once. A question's filter is a display filter
// over those fields alone: a field by itself (it is there), a field compared with a number or a
// "string" (==, !=, <, <=, >, >=), !, &&, || and parentheses, read as tshark reads them: a
// comparison holds when one of the field's occurrences holds it, != when none is equal, and none
// holds on a packet without the field (a field whose one value is empty counts as missing).
// Anything else in a filter, or a field not read, fails the test. Natively a missing tshark fails
// the test; under the emulator every answer is empty.
class TsharkPackets {
 public:
  TsharkPackets(const std::string& path, std::vector<std::string> fields);
  // What TsharkFields(path, filter, field) gives.
  std::vector<std::string> Fields(const std::string& filter, const std::string& field) const;
  // What TsharkFieldColumns(path, filter, fields) gives.
  std::vector<std::vector<std::string>> Columns(const std::string& filter,
                                                const std::vector<std::string>& fields) const;

 private:
  std::vector<bool> Matching(const std::string& filter) const;
  size_t Column(const std::string& field) const;  // fields_.size() (and the test failed) when not read

  std::string path_;
  std::vector<std::string> fields_;
  // Per packet, per field: its occurrences.
  std::vector<std::vector<std::vector<std::string>>> packets_;
};

}  // namespace testsupport
