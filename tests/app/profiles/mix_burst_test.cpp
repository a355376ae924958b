// Bursts of the looping mix file: the file from its loop start to its end over and over, the
// position carried from one burst to the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb_frame.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<UINT8>;

class MixBurst : public ::testing::Test {
 protected:
  MixBurst() : dir_("mix-burst") {}
  ~MixBurst() override {
    if (btapp_mix_cb.file.p_file != nullptr) std::fclose(btapp_mix_cb.file.p_file);
    btapp_mix_cb = {};
  }

  // Opens `data` as the mix file with its loop start after an ID3 tag, as opening it does.
  void Open(const Bytes& data) {
    const std::string path = dir_.File("m.mp3");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    btapp_mix_cb = {};
    tBTAPP_MIX_FILE& f = btapp_mix_cb.file;
    f.p_file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f.p_file, nullptr);
    f.end = static_cast<UINT32>(data.size());
    f.loop_start = f.pos = btapp_plb_skip_id3_hdr(f.p_file);
  }

  Bytes Pull(UINT32 requested) {
    Bytes buf(btapp_mix_get_burst_size(requested), 0xEE);
    EXPECT_FALSE(btapp_mix_fill_burst_data(buf.data(), static_cast<UINT32>(buf.size())));
    return buf;
  }

  testsupport::TempFolder dir_;
};

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i * 7 + i / 256 + 1);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MixBurst, RequestLongerThanTheFileLoopsAndKeepsThePosition) {
  const Bytes data = Counting(1000);
  Open(data);
  const Bytes b = Pull(2500);
  EXPECT_EQ(b, Concat({data, data, Bytes(data.begin(), data.begin() + 500)}));
  EXPECT_EQ(btapp_mix_cb.file.pos, 500u);
  // The next burst goes on from there, across the end again.
  EXPECT_EQ(Pull(600), Concat({Bytes(data.begin() + 500, data.end()), Bytes(data.begin(), data.begin() + 100)}));
}

TEST_F(MixBurst, Mp3LoopsToTheFirstByteAfterItsTag) {
  const Bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};  // a tag of 20 bytes
  const Bytes media = {0xFF, 0xFB, 0x90, 0x44, 9, 8, 7, 6};
  Open(Concat({tag, Bytes(20, 'T'), media}));
  EXPECT_EQ(btapp_mix_cb.file.loop_start, 30u);
  EXPECT_EQ(Pull(20), Concat({media, media, Bytes(media.begin(), media.begin() + 4)}));
}

TEST_F(MixBurst, NothingToLoopOverOrNoFileNeverHangs) {
  // A tag and no media: the burst is silence and the fill returns.
  Open({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Pull(64), Bytes(64, 0));
  std::fclose(btapp_mix_cb.file.p_file);
  btapp_mix_cb.file.p_file = nullptr;
  EXPECT_EQ(btapp_mix_get_burst_size(64), 0u);
  UINT8 buf[8];
  EXPECT_TRUE(btapp_mix_fill_burst_data(buf, sizeof(buf)));
}

}  // namespace
