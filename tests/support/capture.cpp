/*
 * Reads btsnoop captures back into packets and answers a test's questions about them. ReadBtsnoop
 * loads the file in one go, checks its header and then walks the records; what it read before an
 * error is still returned, with the reason in the error string. Capture runs it once on
 * construction, and its queries filter the stored packets by direction, H4 type and a minimum
 * length, so short packets are passed over. CopyBtsnoopWithoutAcl uses the same parse to find
 * record boundaries, then copies raw bytes.
 */
#include "tests/support/capture.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace testsupport {
namespace {

constexpr uint8_t kMagic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kDatalinkH4 = 1002;
constexpr size_t kFileHeaderBytes = 16;
constexpr size_t kRecordHeaderBytes = 24;
constexpr uint32_t kFlagReceived = 0x01;

constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint8_t kPbContinuing = 0x1;
constexpr uint8_t kEvNumberOfCompletedPackets = 0x13;

// Big-endian reads over the file's bytes that refuse to run past the end.
class BeReader {
 public:
  BeReader(const Bytes& b, size_t at) : b_(b), at_(at) {}
  // The reads and Skip advance without a check of their own, so callers must ask Has first for the
  // bytes they are about to take.
  bool Has(size_t n) const { return at_ + n <= b_.size(); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | b_[at_++];
    return v;
  }
  uint64_t U64() {
    // Read in its own statement because the two operands of | may be evaluated in either order,
    // which could swap the halves.
    const uint64_t high = U32();
    return (high << 32) | U32();
  }
  void Skip(size_t n) { at_ += n; }
  size_t at() const { return at_; }

 private:
  const Bytes& b_;
  size_t at_;
};

// `opened` tells a missing file from an empty one, since both give no bytes.
Bytes ReadWholeFile(const std::string& path, bool* opened) {
  Bytes all;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  *opened = f != nullptr;
  if (!f) return all;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  std::fclose(f);
  return all;
}

}  // namespace

int CopyBtsnoopWithoutAcl(const std::string& from, const std::string& to, const std::vector<uint16_t>& acl_handles) {
  std::string error;
  const std::vector<SnoopPacket> packets = ReadBtsnoop(from, &error);
  // Past this point the file header is present and the records fill the file exactly, which the
  // offsets below depend on.
  if (!error.empty()) return -1;
  bool opened = false;
  const Bytes all = ReadWholeFile(from, &opened);
  // Records are copied as they are, header and all, so flags and times stay the controller's.
  Bytes out(all.begin(), all.begin() + kFileHeaderBytes);
  size_t at = kFileHeaderBytes;
  int left_out = 0;
  for (const SnoopPacket& p : packets) {
    // The parsed bytes lack the H4 type, hence the extra 1: an ACL packet with 9 bytes after its
    // type takes 24 + 1 + 9 = 34.
    const size_t record = kRecordHeaderBytes + 1 + p.bytes.size();
    // The handle is the low 12 bits; the flags above it are masked off, so bytes 2A 20 give 0x02A.
    const bool vendor = p.type == kH4Acl && p.bytes.size() >= 2 &&
                        std::find(acl_handles.begin(), acl_handles.end(), (p.bytes[0] | p.bytes[1] << 8) & 0x0FFF) !=
                            acl_handles.end();
    if (vendor) ++left_out;
    else out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(at),
                    all.begin() + static_cast<std::ptrdiff_t>(at + record));
    // Moves past omitted records too, or every later slice would be misplaced.
    at += record;
  }
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (!f) return -1;
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing comes first so that the file is closed even after a short write, and a failed final
  // flush also counts as failure.
  return std::fclose(f) == 0 && written ? left_out : -1;
}

std::vector<SnoopPacket> ReadBtsnoop(const std::string& path, std::string* error) {
  std::vector<SnoopPacket> out;
  std::string ignored;
  std::string& why = error ? *error : ignored;
  why.clear();
  bool opened = false;
  const Bytes all = ReadWholeFile(path, &opened);
  if (!opened) {
    why = "cannot open " + path;
    return out;
  }
  BeReader r(all, 0);
  if (!r.Has(kFileHeaderBytes) || !std::equal(std::begin(kMagic), std::end(kMagic), all.begin())) {
    why = "no btsnoop header in " + path;
    return out;
  }
  r.Skip(sizeof kMagic);
  if (r.U32() != kVersion || r.U32() != kDatalinkH4) {
    why = "not a btsnoop version 1 capture of H4 packets: " + path;
    return out;
  }
  while (r.Has(kRecordHeaderBytes)) {
    r.U32();  // original length
    const uint32_t included = r.U32();
    const uint32_t flags = r.U32();
    r.U32();  // cumulative drops
    const uint64_t timestamp = r.U64();
    // A record needs at least one byte, because the first is taken as the H4 type.
    if (included == 0 || !r.Has(included)) {
      why = "record cut short at byte " + std::to_string(r.at()) + " of " + path;
      return out;
    }
    SnoopPacket p;
    p.received = (flags & kFlagReceived) != 0;
    p.type = all[r.at()];
    p.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(r.at()) + 1,
                   all.begin() + static_cast<std::ptrdiff_t>(r.at() + included));
    p.timestamp_us = timestamp;
    out.push_back(std::move(p));
    r.Skip(included);
  }
  // The loop also ends on 1 to 23 leftover bytes, too few for a record header.
  if (r.at() != all.size()) why = "trailing bytes after the last record of " + path;
  return out;
}

Capture::Capture(const std::string& path) { packets_ = ReadBtsnoop(path, &error_); }

std::vector<uint16_t> Capture::SentOpcodes() const {
  std::vector<uint16_t> out;
  for (const SnoopPacket& p : packets_)
    if (!p.received && p.type == kH4Command && p.bytes.size() >= 3) out.push_back(U16(p.bytes, 0));
  return out;
}

std::vector<Bytes> Capture::SentCommands(uint16_t opcode) const {
  std::vector<Bytes> out;
  // Three bytes are the opcode and the length; parameters start after them.
  for (const SnoopPacket& p : packets_)
    if (!p.received && p.type == kH4Command && p.bytes.size() >= 3 && U16(p.bytes, 0) == opcode)
      out.emplace_back(p.bytes.begin() + 3, p.bytes.end());
  return out;
}

std::vector<Bytes> Capture::Events(uint8_t code) const {
  std::vector<Bytes> out;
  for (const SnoopPacket& p : packets_)
    if (p.received && p.type == kH4Event && p.bytes.size() >= 2 && p.bytes[0] == code)
      out.emplace_back(p.bytes.begin() + 2, p.bytes.end());
  return out;
}

std::vector<uint8_t> Capture::SignallingCodes(bool received) const {
  std::vector<uint8_t> out;
  for (const SnoopPacket& p : packets_) {
    const Bytes& acl = p.bytes;
    if (p.received != received || p.type != kH4Acl || acl.size() < 8) continue;
    // The boundary flag is bits 4 and 5 of the second byte: 0x10 marks a continuation, which has
    // no L2CAP header to read.
    if (((acl[1] >> 4) & 0x3) == kPbContinuing) continue;
    const uint16_t l2_len = U16(acl, 4);
    // With l2_len 12, a command with 4 data bytes at offset 8 puts the next at 16, and the walk
    // ends at 20.
    if (U16(acl, 6) != kSignallingCid || acl.size() < 8u + l2_len) continue;
    // Each command: code, identifier, length, data.
    for (size_t pos = 8; pos + 4 <= 8u + l2_len; pos += 4 + U16(acl, pos + 2)) out.push_back(acl[pos]);
  }
  return out;
}

int Capture::HostAclPackets() const {
  int n = 0;
  for (const SnoopPacket& p : packets_) n += !p.received && p.type == kH4Acl && p.bytes.size() >= 4 ? 1 : 0;
  return n;
}

// Takes the length declared in the ACL header, not the count of captured bytes; 0 when the host
// sent none.
size_t Capture::LargestHostAclPayload() const {
  size_t largest = 0;
  for (const SnoopPacket& p : packets_)
    if (!p.received && p.type == kH4Acl && p.bytes.size() >= 4) largest = std::max<size_t>(largest, U16(p.bytes, 2));
  return largest;
}

int Capture::CompletedPackets() const {
  int n = 0;
  for (const Bytes& e : Events(kEvNumberOfCompletedPackets)) {
    // Number of handles, then a handle and a count for each.
    if (e.empty()) continue;
    // The size check stops a handle count larger than the event holds. Parameters 02, 0B 00 03 00,
    // 0C 00 01 00 add 3 + 1 = 4.
    for (size_t i = 0, at = 1; i < e[0] && at + 4 <= e.size(); ++i, at += 4) n += U16(e, at + 2);
  }
  return n;
}

}  // namespace testsupport
