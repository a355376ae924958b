// The pairing toolbox against the worked examples and sample data of Bluetooth Core
// (c1, s1; f4, f5, f6, g2), inputs and outputs least significant byte first.
#include <random>
#include <string>
#include <vector>

#include "base/trace.h"
#include "stack/smp/smp_crypto.h"
#include "tests/stack/smp/crypto_test_util.h"

namespace smp_crypto_test {
namespace {

using ToolboxTest = CryptoTest;

Bytes Out16() { return Bytes(16, 0xEE); }

TEST_F(ToolboxTest, C1WorkedExample) {
  // k = 0, r = 5783d521..., Pairing Request 0x07071000000101 and Response 0x05000800000302 (code
  // 0x01 and 0x02 in their low bytes), initiator A1A2A3A4A5A6 random (type 1), responder
  // B1B2B3B4B5B6 public (type 0).
  const Bytes k(16, 0);
  const Bytes r = Le("5783D52156AD6F0E6388274EC6702EE0");
  const Bytes preq = Le("07071000000101");
  const Bytes pres = Le("05000800000302");
  const BD_ADDR ia = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const BD_ADDR ra = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
  Bytes confirm = Out16();
  ASSERT_TRUE(smp_calc_c1(k.data(), r.data(), preq.data(), pres.data(), 1, ia, 0, ra, confirm.data()));
  EXPECT_EQ(confirm, Le("1E1E3FEF878988EAD2A74DC5BEF13B86"));
}

TEST_F(ToolboxTest, S1WorkedExample) {
  const Bytes k(16, 0);
  const Bytes r1 = Le("000F0E0D0C0B0A091122334455667788");  // the slave's random
  const Bytes r2 = Le("010203040506070899AABBCCDDEEFF00");  // the master's
  Bytes stk = Out16();
  ASSERT_TRUE(smp_calc_s1(k.data(), r1.data(), r2.data(), stk.data()));
  EXPECT_EQ(stk, Le("9a1fe1f0e8b0f49b5b4216ae796da062"));
}

TEST_F(ToolboxTest, KeySizeMaskKeepsTheLowBytes) {
  const struct {
    UINT8 size;
    const char* masked;
  } cases[] = {
      {7, "00000000000000000099aabbccddeeff"},
      {15, "00112233445566778899aabbccddeeff"},
      {16, "a0112233445566778899aabbccddeeff"},
      {20, "a0112233445566778899aabbccddeeff"},
  };
  for (const auto& c : cases) {
    Bytes key = Le("a0112233445566778899aabbccddeeff");
    smp_mask_enc_key(c.size, key.data());
    EXPECT_EQ(key, Le(c.masked)) << "key size " << int(c.size);
  }
}

// Appendix D sample data.
constexpr const char* kU = "20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6";
constexpr const char* kV = "55188b3d32f6bb9a900afcfbeed4e72a59cb9ac2f19d7cfb6b4fdd49f47fc5fd";
constexpr const char* kX = "d5cb8454d177733effffb2ec712baeab";
constexpr const char* kN1 = "d5cb8454d177733effffb2ec712baeab";
constexpr const char* kN2 = "a6e8e7cc25a75f6e216583f7ff3dc4cf";
const BD_ADDR kA1 = {0x56, 0x12, 0x37, 0x37, 0xbf, 0xce};  // A1 = 00 561237 37bfce: type 0
const BD_ADDR kA2 = {0xa7, 0x13, 0x70, 0x2d, 0xcf, 0xc1};  // A2 = 00 a71370 2dcfc1

TEST_F(ToolboxTest, F4SampleData) {
  Bytes out = Out16();
  ASSERT_TRUE(smp_calc_f4(Le(kU).data(), Le(kV).data(), Le(kX).data(), 0, out.data()));
  EXPECT_EQ(out, Le("f2c916f107a9bd1cf1eda1bea974872d"));
}

TEST_F(ToolboxTest, F5SampleData) {
  const Bytes w = Le("ec0234a357c8ad05341010a60a397d9b99796b13b4f866f1868d34f373bfa698");
  Bytes mac_key = Out16();
  Bytes ltk = Out16();
  ASSERT_TRUE(smp_calc_f5(w.data(), Le(kN1).data(), Le(kN2).data(), 0, kA1, 0, kA2, mac_key.data(),
                          ltk.data()));
  EXPECT_EQ(mac_key, Le("2965f176a1084a02fd3f6a20ce636e20"));
  EXPECT_EQ(ltk, Le("6986791169d7cd23980522b594750a38"));
}

TEST_F(ToolboxTest, F6SampleData) {
  const Bytes w = Le("2965f176a1084a02fd3f6a20ce636e20");
  const Bytes r = Le("12a3343bb453bb5408da42d20c2d0fc8");
  // IOcap 0x010102: IO capability 0x02, OOB 0x01, authentication requirements 0x01.
  const UINT8 iocap[SMP_IOCAP_LEN] = {0x02, 0x01, 0x01};
  Bytes out = Out16();
  ASSERT_TRUE(smp_calc_f6(w.data(), Le(kN1).data(), Le(kN2).data(), r.data(), iocap, 0, kA1, 0, kA2,
                          out.data()));
  EXPECT_EQ(out, Le("e3c473989cd0e8c5d26c0b09da958f61"));
}

std::vector<std::string> g_trace;
void KeepTrace(UINT32, const char* text) { g_trace.emplace_back(text); }

TEST_F(ToolboxTest, G2SampleDataAndRange) {
  UINT32 value = 0xFFFFFFFF;
  g_trace.clear();
  const UINT8 level = smp_crypto_trace_level;
  smp_crypto_trace_level = BT_TRACE_LEVEL_DEBUG;
  SetTraceObserver(KeepTrace);
  ASSERT_TRUE(smp_calc_g2(Le(kU).data(), Le(kV).data(), Le(kX).data(), Le(kN2).data(), &value));
  SetTraceObserver(nullptr);
  smp_crypto_trace_level = level;
  EXPECT_EQ(value, 0x2f9ed5bau % 1000000u);
  // The value the users compare is not traced, only its last two digits.
  int value_lines = 0;
  for (const std::string& line : g_trace) {
    EXPECT_EQ(line.find(std::to_string(value)), std::string::npos) << line;
    value_lines += line == "Value for numeric comparison ends in 54" ? 1 : 0;
  }
  EXPECT_EQ(value_lines, 1);

  std::mt19937 rng(24);
  Bytes u(32), v(32), x(16), y(16);
  for (int i = 0; i < 500; ++i) {
    for (Bytes* b : {&u, &v, &x, &y}) {
      for (UINT8& byte : *b) byte = static_cast<UINT8>(rng());
    }
    ASSERT_TRUE(smp_calc_g2(u.data(), v.data(), x.data(), y.data(), &value));
    ASSERT_LT(value, SMP_G2_MODULUS);
  }
}

}  // namespace
}  // namespace smp_crypto_test
