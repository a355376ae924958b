// The stack's RAM trace: record layout, masks, a full buffer, the header, and the light stack's
// records unpacked to the output hook.
#include "stack/bttrc/bttrc_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/trace_lines.h"

namespace {

using testsupport::Bytes;

// One call of the output hook, kept by value: args holds the kind and value of each argument in
// order.
struct Seen {
  UINT8 layer, type;
  UINT16 id;
  std::vector<std::pair<UINT8, UINT32>> args;
  bool operator==(const Seen& o) const { return layer == o.layer && type == o.type && id == o.id && args == o.args; }
};
// Static because the hook has no context argument; SetUp() empties it for each test.
std::vector<Seen>& Hooked() {
  static std::vector<Seen> seen;
  return seen;
}
void Hook(UINT8 layer, UINT8 type, UINT16 id, const tBTTRC_ARG* args, int count) {
  Seen s{layer, type, id, {}};
  for (int i = 0; i < count; ++i) s.args.push_back({args[i].kind, args[i].value});
  Hooked().push_back(s);
}

// The recorder's state is global and points into ram_, a member of the fixture. Resetting it
// before a test gives default masks, and resetting it afterwards keeps it from writing to memory
// that is gone.
class BttrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bttrc_reset();
    Hooked().clear();
  }
  void TearDown() override { bttrc_reset(); }

  // The records written so far, without their time stamps.
  Bytes Written() {
    // The used bytes are copied as they were recorded, with the stamps still in place; a null
    // buffer, as before init, gives an empty result.
    UINT32 used = 0;
    UINT8* p = nullptr;
    BTTRC_GetRAMBuffer(&used, &p);
    return p == nullptr ? Bytes{} : Bytes(p, p + used);
  }
  // Drops the four stamp bytes of the first record only, so the input must hold at least four
  // bytes.
  static Bytes NoStamp(Bytes b) { return Bytes(b.begin() + 4, b.end()); }

  UINT8 ram_[64];
};

TEST_F(BttrcTest, NothingIsRecordedBeforeInit) {
  BTTRC_StackTrace0(10, 4, 280);
  BTTRC_StackTrace1(10, 4, 296, 1, 63);
  // Both start with other values, which shows that the call really writes 0 and null.
  UINT32 used = 99;
  UINT8* p = ram_;
  BTTRC_GetRAMBuffer(&used, &p);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(p, nullptr);
}

// Each record's bytes after its time stamp: layer, type, id, the kind bytes, the values.
TEST_F(BttrcTest, RecordLayout) {
  struct Row {
    const char* what;
    void (*call)();
    Bytes bytes;
  };
  // The byte after the id holds the count in its upper half and the first two kinds, two bits
  // each, below; from three arguments on, a second byte holds up to four more. Kinds 1, 2, 3 give
  // 0x36, 0xC0. Values follow high byte first, in 1, 2 or 4 bytes for kinds 1, 2 and 3, cut to
  // that width; kind 0 has none.
  const Row rows[] = {
      {"no argument", [] { BTTRC_StackTrace0(10, 4, 0x0118); }, {10, 4, 0x01, 0x18, 0x00}},
      {"one byte", [] { BTTRC_StackTrace1(10, 4, 0x0128, 1, 0x1234563F); }, {10, 4, 0x01, 0x28, 0x14, 0x3F}},
      {"kinds 1, 2, 3",
       [] { BTTRC_StackTrace3(75, 0x24, 0xABCD, 1, 0xFF, 2, 0x0102, 3, 0x0A0B0C0D); },
       {75, 0x24, 0xAB, 0xCD, 0x36, 0xC0, 0xFF, 0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}},
      {"two sixteen-bit values", [] { BTTRC_StackTrace2(1, 1, 7, 2, 0xBEEF, 2, 0x10000); },
       {1, 1, 0x00, 0x07, 0x2A, 0xBE, 0xEF, 0x00, 0x00}},
      {"six arguments, a kind 0 among them",
       [] { BTTRC_StackTrace6(2, 2, 9, 3, 1, 1, 2, 1, 3, 0, 4, 2, 5, 1, 6); },
       {2, 2, 0x00, 0x09, 0x6D, 0x49, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00, 0x05, 0x06}},
      {"four and five", [] {
         BTTRC_StackTrace4(3, 8, 1, 1, 1, 1, 2, 1, 3, 1, 4);
         BTTRC_StackTrace5(3, 8, 2, 1, 1, 1, 2, 1, 3, 1, 4, 2, 5);
       },
       {3, 8, 0x00, 0x01, 0x45, 0x50, 1, 2, 3, 4, 3, 8, 0x00, 0x02, 0x55, 0x58, 1, 2, 3, 4, 0, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Init empties the buffer, so each row starts at offset 0.
    BTTRC_TraceInit(sizeof ram_, ram_, 1);
    r.call();
    Bytes got = Written();
    // strip each record's time stamp (the first is at 0; "four and five" holds two)
    Bytes expected = r.bytes;
    if (std::string(r.what) == "four and five") {
      // Four arguments take 4 + 4 + 2 + 4 = 14 bytes and five take 4 + 4 + 2 + 6 = 16. The second
      // stamp thus lies at 14 to 17 and is cut out while the first is still there.
      ASSERT_EQ(got.size(), 30u);
      got.erase(got.begin() + 14, got.begin() + 18);
    }
    EXPECT_EQ(NoStamp(got), expected);
  }
}

TEST_F(BttrcTest, MasksPickTheTypes) {
  BTTRC_TraceInit(sizeof ram_, ram_, 1);
  BTTRC_StackTrace0(10, 0, 1);   // type 0: never
  BTTRC_StackTrace0(0, 4, 2);    // no layer 0
  BTTRC_StackTrace0(76, 4, 3);   // nor above 75
  EXPECT_TRUE(Written().empty());
  BTTRC_StackTrace0(75, 0x40, 4);  // bit 6 lies outside every mask
  EXPECT_TRUE(Written().empty());

  BTTRC_StackTrace0(10, 4, 5);
  ASSERT_EQ(Written().size(), 9u);
  // 0x41 is cut to the six mask bits, 0x01. Type 4 then no longer matches, while types 5 and 1
  // share bit 0 with the mask.
  BTTRC_SetTraceMask(BTTRC_ALL_LAYERS, 0x41);  // every layer 0x01, buffer emptied
  EXPECT_TRUE(Written().empty());
  BTTRC_StackTrace0(10, 4, 6);
  BTTRC_StackTrace0(75, 5, 7);
  BTTRC_StackTrace0(1, 1, 8);
  ASSERT_EQ(Written().size(), 18u);
  // Byte 7 of a record is the low byte of its id. Records without arguments are 9 bytes long, so
  // the second id is at 9 + 7.
  EXPECT_EQ(Written()[7], 7);
  EXPECT_EQ(Written()[16], 8);

  // Setting the mask of a single layer empties the buffer too. Layer 11 keeps 0x01, so its type 4
  // record is dropped.
  BTTRC_SetTraceMask(10, 0x04);
  BTTRC_StackTrace0(10, 4, 9);
  BTTRC_StackTrace0(11, 4, 10);
  ASSERT_EQ(Written().size(), 9u);
  EXPECT_EQ(Written()[7], 9);

  UINT8 hdr[100];
  // 18 fixed bytes and one mask for each of the 75 layers; the mask of layer n is at 18 + n - 1.
  ASSERT_EQ(BTTRC_GetTraceHdr(100, hdr), 93);
  EXPECT_EQ(hdr[18 + 9], 0x04);
  EXPECT_EQ(hdr[18 + 74], 0x01);
}

TEST_F(BttrcTest, ARecordThatDoesNotFitIsDropped) {
  BTTRC_TraceInit(22, ram_, 1);
  BTTRC_StackTrace1(10, 4, 1, 3, 5);  // 13 bytes
  BTTRC_StackTrace1(10, 4, 2, 2, 5);  // 11 more: 24 > 22
  // The record is left out whole, with no part of it written, and a shorter one may still use the
  // room that remains.
  EXPECT_EQ(Written().size(), 13u);
  BTTRC_StackTrace0(10, 4, 3);        // 9 more: fits exactly
  ASSERT_EQ(Written().size(), 22u);
  EXPECT_EQ(Written()[13 + 7], 3);
  // A full buffer keeps its old records and does not wrap round; recording resumes only after it
  // has been cleared.
  BTTRC_StackTrace0(10, 4, 4);
  EXPECT_EQ(Written().size(), 22u);
  BTTRC_ClearRAMBuffer();
  EXPECT_TRUE(Written().empty());
  BTTRC_StackTrace0(10, 4, 4);
  EXPECT_EQ(Written().size(), 9u);
}

TEST_F(BttrcTest, ModeZeroRecordsNothingButTheHook) {
  bttrc_set_output_hook(Hook);
  BTTRC_TraceInit(sizeof ram_, ram_, 0);
  BTTRC_StackTrace1(10, 4, 280, 1, 3);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(Hooked(), (std::vector<Seen>{{10, 4, 280, {{1, 3}}}}));
}

TEST_F(BttrcTest, Header) {
  UINT8 hdr[100];
  // The filler shows how far each call writes.
  std::memset(hdr, 0xAA, sizeof hdr);
  EXPECT_EQ(BTTRC_GetTraceHdr(17, hdr), 0);
  EXPECT_EQ(hdr[0], 0xAA);
  BTTRC_TraceInit(sizeof ram_, ram_, 1);
  // With room for the fixed part alone, the layer count in byte 17 is 0 and byte 18 stays
  // untouched. Anything shorter than 18 writes nothing and returns 0.
  ASSERT_EQ(BTTRC_GetTraceHdr(18, hdr), 18);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(hdr), 13), "BTTrace v0.2 ");
  EXPECT_EQ(Bytes(hdr + 13, hdr + 19), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xAA}));
  ASSERT_EQ(BTTRC_GetTraceHdr(100, hdr), 93);
  EXPECT_EQ(hdr[17], 75);
  EXPECT_EQ(Bytes(hdr + 18, hdr + 93), Bytes(75, 0x3F));
  EXPECT_EQ(hdr[93], 0xAA);
}

// A record of the light stack reaches the hook with its values; one the message cuts short, or
// one claiming seven arguments, is dropped with a line.
TEST_F(BttrcTest, LightStackRecordsAreUnpacked) {
  bttrc_set_output_hook(Hook);
  BTTRC_TraceInit(sizeof ram_, ram_, 1);
  BTTRC_StackTrace3(75, 0x24, 0xABCD, 1, 0xFF, 2, 0x0102, 3, 0x0A0B0C0D);
  BTTRC_StackTrace6(2, 2, 9, 3, 1, 1, 2, 1, 3, 0, 4, 2, 5, 1, 6);
  const Bytes both = Written();
  // The first record has 4 + 4 + 2 + 1 + 2 + 4 = 17 bytes.
  const Bytes first(both.begin(), both.begin() + 17);
  const Bytes second(both.begin() + 17, both.end());
  ASSERT_EQ(Hooked().size(), 2u);
  const std::vector<Seen> recorded = Hooked();

  auto feed = [](const Bytes& record) {
    std::vector<UINT8> raw(sizeof(BT_HDR) + 3 + record.size());
    // Offset 3 leaves a gap between header and record, so the unpacking passes only if it honours
    // the offset.
    BT_HDR hdr{0x9009, static_cast<UINT16>(record.size()), 3, 0};
    std::memcpy(raw.data(), &hdr, sizeof hdr);
    std::copy(record.begin(), record.end(), raw.begin() + sizeof(BT_HDR) + 3);
    BTTRC_HdlIpcEvt(reinterpret_cast<BT_HDR*>(raw.data()));
  };
  // Recording has already called the hook; those calls are kept in recorded and must not mix with
  // the ones from unpacking.
  Hooked().clear();
  feed(first);
  feed(second);
  // With CORVANE_TRACE_PDU_SEEDS set the two records become seeds of fuzz_trace_pdus (decoder 7).
  if (const char* folder = std::getenv("CORVANE_TRACE_PDU_SEEDS")) {
    for (const auto& [name, record] : {std::pair{"bttrc_three_kinds", first}, std::pair{"bttrc_six_args", second}}) {
      if (std::FILE* f = std::fopen((std::string(folder) + "/golden_" + name).c_str(), "wb")) {
        std::fputc(7, f);
        std::fwrite(record.data(), 1, record.size(), f);
        std::fclose(f);
      }
    }
  }
  // the kind-0 argument is dropped by the unpacking
  std::vector<Seen> expected = recorded;
  expected[1].args.erase(expected[1].args.begin() + 3);
  EXPECT_EQ(Hooked(), expected);

  Hooked().clear();
  TraceLines lines;
  // Every proper prefix is tried, from 0 to 16 bytes, so a cut inside the stamp, the kinds or a
  // value must each give one trace line and no hook call.
  for (size_t n = 0; n < first.size(); ++n) feed(Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(n)));
  Bytes seven = first;
  // Byte 8 is the first kind byte. Going from 0x36 to 0x76 raises the count from 3 to 7 and leaves
  // the kinds as they are.
  seven[8] = 0x76;
  feed(seven);
  EXPECT_TRUE(Hooked().empty());
  const auto written = lines.Take();
  // One line for each of the 17 prefixes and one for the record with seven arguments.
  ASSERT_EQ(written.size(), first.size() + 1);
  EXPECT_EQ(written[0].text, "BTTRC_HdlIpcEvt: record of 0 bytes cut short, dropped");
  EXPECT_EQ(written.back().text, "BTTRC_HdlIpcEvt: record with 7 arguments dropped");
}

}  // namespace
