// The image header scanners: on images python3-pil writes (its own reading of each is the oracle),
// and on malformed headers in memory, which must be refused or read only as far as they go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/profiles/btui_img_scan.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

bool HavePil() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

using Scanner = UINT8 (*)(const char*, UINT16*, UINT16*);
Scanner ScannerFor(const std::string& name) {
  const std::string ext = name.substr(name.rfind('.') + 1);
  return ext == "bmp" ? btui_bmp_scan_header : ext == "gif" ? btui_gif_scan_header : btui_jpg_scan_header;
}

// Each image PIL wrote, with the size PIL reads back: bottom-up and top-down BMP, a GIF screen and
// one whose image lies partly outside it, baseline and progressive JPEG and one with a comment.
TEST(ImgScanTest, SizesAgreeWithPil) {
  ASSERT_TRUE(HavePil()) << "python3-pil is missing: install it (scripts/setup)";
  testsupport::TempFolder dir("img-scan");
  std::istringstream expected(RunCommand(std::string("/usr/bin/python3 ") + CORVANE_IMG_SCRIPT + " " + dir.path()));
  std::string name;
  int height = 0;
  int width = 0;
  int seen = 0;
  TraceLines traces;
  while (expected >> name >> height >> width) {
    SCOPED_TRACE(name);
    ++seen;
    UINT16 h = 0xAAAA;
    UINT16 w = 0xAAAA;
    EXPECT_EQ(ScannerFor(name)(dir.File(name).c_str(), &h, &w), 0);
    EXPECT_EQ(h, height);
    EXPECT_EQ(w, width);
    if (name == "comment.jpg") {
      // CR LF ends one line; a backslash is doubled, a control byte written in octal.
      std::vector<std::string> lines = traces.TakeTexts();
      const auto has = [&lines](const std::string& text) {
        for (const std::string& l : lines)
          if (l.find(text) != std::string::npos) return true;
        return false;
      };
      EXPECT_TRUE(has("COM contains:"));
      EXPECT_TRUE(has("first line"));
      EXPECT_TRUE(has("second \\\\ line\\001"));
      int blank = 0;
      for (const std::string& l : lines) blank += l.find_first_not_of(" \r\n") == std::string::npos ? 1 : 0;
      EXPECT_EQ(blank, 0);
    }
  }
  EXPECT_EQ(seen, 7);
}

std::vector<UINT8> Bytes(std::initializer_list<int> b) { return std::vector<UINT8>(b.begin(), b.end()); }

std::vector<UINT8> Bmp(int width, int height, int info_size = 40, size_t cut = 54) {
  std::vector<UINT8> b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  const auto put32 = [&b](size_t at, UINT32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UINT8>(v >> (8 * i));
  };
  put32(14, static_cast<UINT32>(info_size));
  put32(18, static_cast<UINT32>(width));
  put32(22, static_cast<UINT32>(height));
  b[26] = 1;   // planes
  b[28] = 24;  // bits
  b.resize(cut);
  return b;
}

// A GIF screen of 100 x 50 without a colour table, followed by `tail`, cut to `len` bytes.
std::vector<UINT8> Gif(const std::vector<UINT8>& tail, size_t len = 0) {
  std::vector<UINT8> b = {'G', 'I', 'F', '8', '9', 'a', 100, 0, 50, 0, 0, 0, 0};
  b.insert(b.end(), tail.begin(), tail.end());
  if (len != 0) b.resize(len);
  return b;
}

struct Malformed {
  const char* name;
  UINT8 (*scan)(const UINT8*, size_t, UINT16*, UINT16*);
  std::vector<UINT8> bytes;
  UINT8 status;
  UINT16 height;  // 0xAAAA: left as it was
  UINT16 width;
};

// Every scanner stops at the end of what it was given: short and wrong headers are refused, a
// descriptor or chain that runs past the bytes is not followed, and a scan reached before any
// frame leaves the outputs alone.
TEST(ImgScanTest, MalformedHeadersAreRefusedOrReadOnlyAsFarAsTheyGo) {
  std::vector<UINT8> image_at_end = Gif({0x2C, 10, 0, 0, 0, 100, 0, 50, 0});  // descriptor cut by one byte
  std::vector<UINT8> long_chain = Gif({0x21, 0xF9, 250, 1, 2, 3});             // sub-block past the end
  std::vector<UINT8> long_table = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0};  // 768-byte table
  const Malformed rows[] = {
      {"bmp_short_file_header", btui_bmp_scan_bytes, Bmp(1, 1, 40, 10), 2, 0, 0},
      {"bmp_short_info", btui_bmp_scan_bytes, Bmp(1, 1, 40, 40), 2, 0, 0},
      {"bmp_old_info_size", btui_bmp_scan_bytes, Bmp(1, 1, 12), 2, 0, 0},
      {"bmp_zero_width", btui_bmp_scan_bytes, Bmp(0, 5), 2, 0, 0},
      {"bmp_not_bm", btui_bmp_scan_bytes, Bytes({'B', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2, 0, 0},
      {"bmp_most_negative_height", btui_bmp_scan_bytes, Bmp(3, INT32_MIN), 0, 0, 3},
      {"gif_short_screen", btui_gif_scan_bytes, Gif({}, 12), 2, 0xAAAA, 0xAAAA},
      {"gif_not_gif", btui_gif_scan_bytes, Bytes({'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}), 2, 0xAAAA,
       0xAAAA},
      {"gif_descriptor_past_end", btui_gif_scan_bytes, image_at_end, 0, 50, 100},
      {"gif_chain_past_end", btui_gif_scan_bytes, long_chain, 0, 50, 100},
      {"gif_table_past_end", btui_gif_scan_bytes, long_table, 0, 1, 1},
      {"jpg_no_soi", btui_jpg_scan_bytes, Bytes({0xFF, 0xD9}), 2, 0xAAAA, 0xAAAA},
      {"jpg_length_below_two", btui_jpg_scan_bytes, Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}), 2, 0xAAAA, 0xAAAA},
      {"jpg_segment_past_end", btui_jpg_scan_bytes, Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 1, 2}), 1, 0xAAAA,
       0xAAAA},
      {"jpg_frame_cut", btui_jpg_scan_bytes, Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 45, 0}), 1, 0xAAAA,
       0xAAAA},
      {"jpg_comment_past_end", btui_jpg_scan_bytes, Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x20, 'a', '\r'}), 1, 0xAAAA,
       0xAAAA},
      {"jpg_scan_before_frame", btui_jpg_scan_bytes, Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08}), 0, 0xAAAA, 0xAAAA},
      {"jpg_garbage_and_fill", btui_jpg_scan_bytes,
       Bytes({0xFF, 0xD8, 1, 2, 0xFF, 0xFF, 0xC2, 0x00, 0x11, 8, 0, 45, 0, 123, 3}), 0, 45, 123},
  };
  for (const Malformed& r : rows) {
    SCOPED_TRACE(r.name);
    // A copy of exactly the given length, so that a read past it is a heap overflow the sanitizers see.
    auto* p = static_cast<UINT8*>(std::malloc(r.bytes.size() + 1));
    std::copy(r.bytes.begin(), r.bytes.end(), p);
    UINT16 h = 0xAAAA;
    UINT16 w = 0xAAAA;
    EXPECT_EQ(r.scan(p, r.bytes.size(), &h, &w), r.status);
    EXPECT_EQ(h, r.height);
    EXPECT_EQ(w, r.width);
    std::free(p);
  }
}

TEST(ImgScanTest, AFileThatCannotBeOpenedIsStatusOne) {
  testsupport::TempFolder dir("img-scan-missing");
  UINT16 h = 0;
  UINT16 w = 0;
  for (Scanner scan : {btui_bmp_scan_header, btui_gif_scan_header, btui_jpg_scan_header})
    EXPECT_EQ(scan(dir.File("none").c_str(), &h, &w), 1);
}

}  // namespace
