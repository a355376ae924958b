// AES-128 and AES-CMAC against the published vectors (FIPS-197 appendix C, RFC 4493 section 4),
// in the byte order SMP uses: every value least significant byte first.
#include <cstring>

#include "stack/smp/aes.h"
#include "stack/smp/smp_api.h"
#include "tests/stack/smp/crypto_test_util.h"

namespace smp_crypto_test {
namespace {

using AesTest = CryptoTest;

// Both strings are hex, most significant byte first, and the key's own length picks the AES size:
// 32 digits make a 16-byte key.
struct AesVector {
  const char* key;
  const char* cipher;
};

// FIPS-197 C.1 to C.3: plain text 00112233..ff under the keys 000102.. of 16, 24 and 32 bytes.
TEST_F(AesTest, CoreMatchesFips197ForEveryKeySize) {
  const AesVector vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = Msb("00112233445566778899aabbccddeeff");
  for (const AesVector& v : vectors) {
    const Bytes key = Msb(v.key);
    tAES_KEY_SCHEDULE ks;
    // The size goes in as bytes here (16, 24 or 32); the next test passes bits. A refused key has
    // to stop the test, since the encryption below depends on this schedule.
    ASSERT_TRUE(aes_set_key(key.data(), static_cast<UINT8>(key.size()), &ks)) << v.key;
    Bytes out(16);
    ASSERT_TRUE(aes_encrypt(plain.data(), out.data(), &ks));
    EXPECT_EQ(out, Msb(v.cipher)) << v.key;
  }
}

// The key buffer holds 24 bytes, so 128 must read only its first 16, which gives the 16-byte key's
// cipher, and 192 must read them all. 256 does not fit a UINT8, so the longest key has no form in
// bits.
TEST_F(AesTest, KeyLengthsGivenInBitsAndInvalidLengths) {
  const Bytes key = Msb("000102030405060708090a0b0c0d0e0f1011121314151617");
  const Bytes plain = Msb("00112233445566778899aabbccddeeff");
  tAES_KEY_SCHEDULE ks;
  Bytes out(16);
  ASSERT_TRUE(aes_set_key(key.data(), 128, &ks));
  ASSERT_TRUE(aes_encrypt(plain.data(), out.data(), &ks));
  EXPECT_EQ(out, Msb("69c4e0d86a7b0430d8cdb78070b4c55a"));
  ASSERT_TRUE(aes_set_key(key.data(), 192, &ks));
  ASSERT_TRUE(aes_encrypt(plain.data(), out.data(), &ks));
  EXPECT_EQ(out, Msb("dda97ca4864cdfe06eaf70a0ec0d7191"));

  // The schedule still holds the working 192-bit key when the first bad length arrives. Zero
  // rounds therefore shows that a refusal wipes the old schedule, so a caller who ignores the
  // result cannot go on encrypting under the previous key.
  for (UINT8 bad : {0, 8, 15, 17, 31, 33, 255}) {
    EXPECT_FALSE(aes_set_key(key.data(), bad, &ks)) << int(bad);
    EXPECT_EQ(ks.rounds, 0);
    EXPECT_FALSE(aes_encrypt(plain.data(), out.data(), &ks)) << "an invalid schedule encrypts";
  }
}

TEST_F(AesTest, SmpEncryptReversesAndFillsTheLeEncryptRecord) {
  const Bytes key = Le("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = Le("00112233445566778899aabbccddeeff");
  tSMP_ENC out;
  // The 0xAA fill makes sure that the status of 0 checked below was written by the call and not
  // left over from a cleared record.
  std::memset(&out, 0xAA, sizeof(out));
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, plain.data(), 16, &out));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.param_len, 16);
  EXPECT_EQ(out.opcode, 0x2017);
  EXPECT_EQ(Bytes(out.param_buf, out.param_buf + 16), Le("69c4e0d86a7b0430d8cdb78070b4c55a"));

  // A short text is zero-padded at its top; bytes past 16 are ignored.
  const Bytes short_text = {0x03};
  // Reversed, this text is 03 followed by fifteen zeros, so the lone byte stays the least
  // significant one and the padding lies above it.
  const Bytes padded = Le("00000000000000000000000000000003");
  tSMP_ENC a, b;
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, short_text.data(), 1, &a));
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, padded.data(), 16, &b));
  EXPECT_EQ(Bytes(a.param_buf, a.param_buf + 16), Bytes(b.param_buf, b.param_buf + 16));
  Bytes long_text = plain;
  // Appends 24 bytes of 0x5A after the real block; if any of them reached the cipher, the result
  // would differ from the 16-byte one.
  long_text.resize(40, 0x5A);
  ASSERT_TRUE(SMP_Encrypt(key.data(), 16, long_text.data(), 40, &a));
  EXPECT_EQ(Bytes(a.param_buf, a.param_buf + 16), Le("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST_F(AesTest, SmpEncryptRefusesBadArguments) {
  const Bytes key = Le("000102030405060708090a0b0c0d0e0f");
  const Bytes plain(16, 0);
  tSMP_ENC out;
  EXPECT_FALSE(SMP_Encrypt(key.data(), 15, plain.data(), 16, &out));
  EXPECT_FALSE(SMP_Encrypt(key.data(), 17, plain.data(), 16, &out));
  EXPECT_FALSE(SMP_Encrypt(key.data(), 16, plain.data(), 16, nullptr));
  EXPECT_FALSE(SMP_Encrypt(nullptr, 16, plain.data(), 16, &out));
  // A null text is refused only because its length is 4; with length 0 the pointer does not
  // matter.
  EXPECT_FALSE(SMP_Encrypt(key.data(), 16, nullptr, 4, &out));
  EXPECT_TRUE(SMP_Encrypt(key.data(), 16, nullptr, 0, &out)) << "an empty text is a zero block";
}

using CmacTest = CryptoTest;

// RFC 4493 section 4 under K = 2b7e1516 28aed2a6 abf71588 09cf4f3c.
constexpr const char* kRfcKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kRfcMessage =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

// The length counts bytes from the start of the RFC message; the tag is in the standard's order
// and is reversed with Le before comparing.
struct CmacVector {
  int length;
  const char* tag;
};

// The standard's message bytes m1..mn, laid out least significant first: reversed.
Bytes RfcMessage(int length) {
  const Bytes m = Msb(kRfcMessage);
  // The reverse range ends at m1, so its start picks the length: 16 gives m16 down to m1, that is
  // 2a 17 ... c1 6b. The length must stay within 0 to 64, and 0 gives an empty buffer.
  return Bytes(m.rend() - length, m.rend());
}

TEST_F(CmacTest, Rfc4493ExamplesOnReversedBuffers) {
  // 0 bytes: one padded block under K2; 16: one full block under K1; 40: padded; 64: full.
  const CmacVector vectors[] = {
      {0, "bb1d6929e95937287fa37d129b756746"},
      {16, "070a16b46b4d4144f79bdd9dd04a287c"},
      {40, "dfa66747de9ae63030ca32611497c827"},
      {64, "51f0bebf7e3b9d92fc49741779363cfe"},
  };
  const Bytes key = Le(kRfcKey);
  for (const CmacVector& v : vectors) {
    const Bytes msg = RfcMessage(v.length);
    Bytes mac(16);
    ASSERT_TRUE(AES128_CMAC(key.data(), msg.data(), static_cast<UINT16>(msg.size()), 16, mac.data()))
        << v.length;
    EXPECT_EQ(mac, Le(v.tag)) << "length " << v.length;
  }
}

TEST_F(CmacTest, ShortMacIsTheTagsMostSignificantBytes) {
  const Bytes key = Le(kRfcKey);
  const Bytes msg = RfcMessage(40);
  const Bytes tag = Le("dfa66747de9ae63030ca32611497c827");
  // With the least significant byte first, the tag's top bytes sit at its end: for length 4 the
  // expected MAC is 47 67 a6 df. The 17-byte buffer leaves a 0xEE guard byte right after each MAC.
  for (UINT16 mac_len : {1, 4, 8, 15}) {
    Bytes mac(17, 0xEE);
    ASSERT_TRUE(AES128_CMAC(key.data(), msg.data(), 40, mac_len, mac.data()));
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + mac_len), Bytes(tag.end() - mac_len, tag.end()))
        << "MAC length " << mac_len;
    EXPECT_EQ(mac[mac_len], 0xEE) << "written past the MAC";
  }
}

TEST_F(CmacTest, RefusesBadArgumentsAndMessagesNoBufferHolds) {
  const Bytes key = Le(kRfcKey);
  const Bytes msg(4000, 0x11);
  Bytes mac(16);
  // 0 and 17 lie just outside the accepted MAC lengths of 1 to 16.
  EXPECT_FALSE(AES128_CMAC(key.data(), msg.data(), 16, 0, mac.data()));
  EXPECT_FALSE(AES128_CMAC(key.data(), msg.data(), 16, 17, mac.data()));
  EXPECT_FALSE(AES128_CMAC(nullptr, msg.data(), 16, 16, mac.data()));
  EXPECT_FALSE(AES128_CMAC(key.data(), nullptr, 16, 16, mac.data()));
  EXPECT_FALSE(AES128_CMAC(key.data(), msg.data(), 16, 16, nullptr));
  // Every other argument is valid here, so the 4000-byte length alone causes the refusal.
  EXPECT_FALSE(AES128_CMAC(key.data(), msg.data(), static_cast<UINT16>(msg.size()), 16, mac.data()));
  // The failures leave the state free for the next computation.
  ASSERT_TRUE(AES128_CMAC(key.data(), nullptr, 0, 16, mac.data()));
  EXPECT_EQ(mac, Le("bb1d6929e95937287fa37d129b756746"));
}

}  // namespace
}  // namespace smp_crypto_test
