// The external protocol analysers, run over captures natively. Under the Windows build the tests
// run in an emulator, where the Linux analysers cannot be started: there the checks are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace testsupport {
namespace {

#ifndef _WIN32
// False (and the test failed, naming the tool) when `tool` is not installed.
bool RequireTool(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  ADD_FAILURE() << tool << " is not installed: captures cannot be checked without it (scripts/setup "
                << "installs it)";
  return false;
}

// tshark 4.0 copies a Start I-frame's whole SDU length out of that one frame, so it raises an
// exception on every Start whose SDU goes on in later frames, which is every segmented SDU. Such a
// frame (its only error that exception) is left to btmon and to the tests' own frame checks.
bool TsharkCannotReadStart(const std::string& frame) {
  if (frame.find("Segmentation and reassembly: Start (0x1)") == std::string::npos) return false;
  size_t errors = 0;
  for (size_t at = frame.find("Expert Info (Error"); at != std::string::npos;
       at = frame.find("Expert Info (Error", at + 1))
    ++errors;
  if (errors != 1 || frame.find("Expert Info (Error/Malformed): Malformed Packet (Exception occurred)") ==
                         std::string::npos)
    return false;
  const size_t sdu_at = frame.find("    SDU Length: ");
  const size_t len_at = frame.find("\n    Length: ");
  if (sdu_at == std::string::npos || len_at == std::string::npos) return false;
  const unsigned long sdu_len = std::strtoul(frame.c_str() + sdu_at + 16, nullptr, 10);
  const unsigned long l2cap_len = std::strtoul(frame.c_str() + len_at + 13, nullptr, 10);
  // What follows the SDU length field: the payload and the FCS.
  return l2cap_len >= 4 && sdu_len > l2cap_len - 4;
}

// tshark's verbose text less the frames it cannot read (above).
std::string WithoutUnreadableStarts(const std::string& text) {
  std::string kept;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find("\nFrame ", pos);
    next = next == std::string::npos ? text.size() : next + 1;
    const std::string frame = text.substr(pos, next - pos);
    if (!TsharkCannotReadStart(frame)) kept += frame;
    pos = next;
  }
  return kept;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

}  // namespace

void CheckCapture(const std::string& path) {
#ifdef _WIN32
  (void)path;
#else
  if (RequireTool("tshark")) {
    const std::string all = Run("tshark -r '" + path + "' -V 2>&1");
    EXPECT_FALSE(all.empty()) << "tshark printed nothing for " << path;
    const std::string out = WithoutUnreadableStarts(all);
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  }
  if (RequireTool("btmon")) {
    const std::string out = Run("btmon -r '" + path + "' 2>&1");
    EXPECT_FALSE(out.empty()) << "btmon printed nothing for " << path;
    EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  }
#endif
}

int CheckCaptureWithoutVendorAcl(const std::string& path, const std::vector<uint16_t>& vendor_handles) {
  const std::string copy = path + ".without-vendor.btsnoop";
  const int left_out = CopyBtsnoopWithoutAcl(path, copy, vendor_handles);
  EXPECT_GE(left_out, 0) << "cannot copy " << path << " to " << copy;
  if (left_out >= 0) CheckCapture(copy);
  return left_out;
}

std::vector<std::string> TsharkFields(const std::string& path, const std::string& filter,
                                      const std::string& field) {
  return TsharkFieldColumns(path, filter, {field})[0];
}

std::vector<std::vector<std::string>> TsharkFieldColumns(const std::string& path, const std::string& filter,
                                                         const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> columns(fields.size());
#ifdef _WIN32
  (void)path;
  (void)filter;
#else
  if (fields.empty() || !RequireTool("tshark")) return columns;
  std::string command = "tshark -r '" + path + "' -Y '" + filter + "' -T fields -E separator=/t";
  for (const std::string& field : fields) command += " -e '" + field + "'";
  const std::string text = Run(command + " 2>/dev/null");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // One line per packet, its fields apart by tabs.
    size_t at = pos;
    for (std::vector<std::string>& column : columns) {
      size_t stop = text.find('\t', at);
      if (stop == std::string::npos || stop > end) stop = end;
      column.push_back(text.substr(at, stop - at));
      at = stop < end ? stop + 1 : end;
    }
    pos = end + 1;
  }
#endif
  return columns;
}

}  // namespace testsupport
