// Bursts of the playback file: the file's bytes from its data start (after an ID3 tag) or from a
// pending jump, then exactly 3,072 trailing zeros, never a byte past the file's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_plb.h"
#include "app/profiles/btapp_plb_frame.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;

class PlbBurst : public ::testing::Test {
 protected:
  PlbBurst() : dir_("plb-burst") {}
  ~PlbBurst() override {
    if (btapp_plb_cb.file.p_file != nullptr) std::fclose(btapp_plb_cb.file.p_file);
    btapp_plb_cb = {};
  }

  // Opens `data` as the playback file, positioned after its ID3 tag as opening an MP3 file does.
  void Open(const Bytes& data) {
    const std::string path = dir_.File("f.mp3");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    btapp_plb_cb = {};
    tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
    f.p_file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f.p_file, nullptr);
    f.end = static_cast<UINT32>(data.size());
    f.data_start = f.pos = btapp_plb_skip_id3_hdr(f.p_file);
  }

  // One pull as the routing module does it: the size, then the bytes.
  Bytes Pull(UINT32 requested, BOOLEAN* p_done) {
    Bytes buf(btapp_plb_get_burst_size(requested), 0xEE);
    *p_done = buf.empty() ? TRUE : btapp_plb_fill_burst_data(buf.data(), static_cast<UINT32>(buf.size()));
    return buf;
  }

  testsupport::TempFolder dir_;
};

Bytes Counting(size_t n, size_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>((from + i) * 7 + 1);
  return b;
}

TEST_F(PlbBurst, ShortFileIsPaddedWithExactlyTheTrailingZerosThenEnds) {
  const Bytes data = Counting(10);
  Open(data);
  BOOLEAN done = FALSE;
  Bytes first = Pull(4096, &done);
  ASSERT_EQ(first.size(), 3082u);
  EXPECT_TRUE(done);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 10), data);
  EXPECT_EQ(Bytes(first.begin() + 10, first.end()), Bytes(3072, 0));
  EXPECT_EQ(btapp_plb_get_burst_size(4096), 0u);
}

TEST_F(PlbBurst, BurstsSplitTheFileAndTheZerosByTheRequest) {
  // 5,000 data bytes in bursts of 2,048: data, data, 904 data + 1,144 zeros, then the 1,928
  // zeros left, then nothing.
  const Bytes data = Counting(5000);
  Open(data);
  Bytes all;
  std::vector<size_t> sizes;
  std::vector<BOOLEAN> dones;
  for (int i = 0; i < 6; ++i) {
    BOOLEAN done = FALSE;
    const Bytes b = Pull(2048, &done);
    sizes.push_back(b.size());
    dones.push_back(done);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{2048, 2048, 2048, 1928, 0, 0}));
  EXPECT_EQ(dones, (std::vector<BOOLEAN>{FALSE, FALSE, FALSE, TRUE, TRUE, TRUE}));
  Bytes expected = data;
  expected.resize(5000 + 3072, 0);
  EXPECT_EQ(all, expected);
}

TEST_F(PlbBurst, FirstBurstStartsAfterTheId3Tag) {
  Bytes file = {'I', 'D', '3', 4, 0, 0, 0, 0, 8, 0};  // a tag of 1,024 bytes
  const Bytes tag = Counting(1024, 500);
  file.insert(file.end(), tag.begin(), tag.end());
  const Bytes media = {0xFF, 0xFB, 0x90, 0x44, 1, 2, 3, 4};
  file.insert(file.end(), media.begin(), media.end());
  Open(file);
  EXPECT_EQ(btapp_plb_cb.file.data_start, 1034u);
  BOOLEAN done = FALSE;
  const Bytes b = Pull(8, &done);
  EXPECT_EQ(b, media);
  EXPECT_FALSE(done);
}

TEST_F(PlbBurst, PendingJumpIsAppliedBeforeTheRead) {
  const Bytes data = Counting(4000);
  Open(data);
  btapp_plb_cb.file.jump_pos = 3000;
  EXPECT_EQ(btapp_plb_get_burst_size(8000), 1000u + 3072u);
  BOOLEAN done = FALSE;
  const Bytes b = Pull(100, &done);
  EXPECT_EQ(b, Bytes(data.begin() + 3000, data.begin() + 3100));
  EXPECT_EQ(btapp_plb_cb.file.jump_pos, 0u);
  EXPECT_EQ(btapp_plb_cb.file.pos, 3100u);
}

TEST_F(PlbBurst, NoDataOrNoFileGivesNothingAndFinishes) {
  Open(Counting(100));
  btapp_plb_cb.file.no_data = TRUE;
  EXPECT_EQ(btapp_plb_get_burst_size(4096), 0u);
  btapp_plb_cb.file.no_data = FALSE;
  std::fclose(btapp_plb_cb.file.p_file);
  btapp_plb_cb.file.p_file = nullptr;
  UINT8 buf[16];
  EXPECT_TRUE(btapp_plb_fill_burst_data(buf, sizeof(buf)));
}

}  // namespace
