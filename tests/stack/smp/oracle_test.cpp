// Our cryptography against OpenSSL on seeded random inputs: AES-128 blocks, AES-CMAC of every
// length up to 80 with random MAC lengths, P-256 public keys and DHKeys, and the toolbox functions
// rebuilt on OpenSSL's AES and CMAC straight from their definitions in Bluetooth Core
// (most significant byte first, concatenations in its order).
#include <algorithm>
#include <random>

#include "stack/smp/smp_crypto.h"
#include "tests/stack/smp/crypto_test_util.h"
#include "tests/stack/smp/openssl_oracle.h"

namespace smp_crypto_test {
namespace {

constexpr int kCases = 10000;
constexpr uint64_t kSeed = 0x5EC0DE24;

Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Random {
 public:
  explicit Random(uint64_t seed) : rng_(seed) {}
  Bytes Take(size_t n) {
    Bytes b(n);
    for (UINT8& byte : b) byte = static_cast<UINT8>(rng_());
    return b;
  }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // A private key as SMP makes one: 32 random bytes, drawn again until usable.
  Bytes PrivateKey() {
    Bytes d;
    do {
      d = Take(32);
    } while (!smp_p256_private_key_usable(d.data()));
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

using OracleTest = CryptoTest;

TEST_F(OracleTest, AesBlocks) {
  Random rnd(kSeed);
  for (int i = 0; i < kCases; ++i) {
    const Bytes key = rnd.Take(16), text = rnd.Take(16);
    tSMP_ENC out;
    ASSERT_TRUE(SMP_Encrypt(key.data(), 16, text.data(), 16, &out));
    ASSERT_EQ(Bytes(out.param_buf, out.param_buf + 16),
              Reversed(openssl_oracle::Aes128(Reversed(key), Reversed(text))))
        << "case " << i;
  }
}

TEST_F(OracleTest, CmacOfEveryLengthTo80) {
  Random rnd(kSeed + 1);
  const openssl_oracle::Cmac cmac;
  for (int i = 0; i < kCases; ++i) {
    const int length = i < 81 ? i : rnd.Between(0, 80);
    const int mac_len = rnd.Between(1, 16);
    const Bytes key = rnd.Take(16), msg = rnd.Take(length);
    Bytes mac(mac_len);
    ASSERT_TRUE(AES128_CMAC(key.data(), msg.data(), static_cast<UINT16>(length),
                            static_cast<UINT16>(mac_len), mac.data()));
    const Bytes tag = cmac.Tag(Reversed(key), Reversed(msg));
    ASSERT_EQ(mac, Reversed(Bytes(tag.begin(), tag.begin() + mac_len)))
        << "case " << i << ", length " << length << ", MAC length " << mac_len;
  }
}

// The slower kinds are split in shards that CTest runs side by side.
constexpr int kShards = 8;
class OracleShardTest : public CryptoTest, public testing::WithParamInterface<int> {};

// The toolbox from the Core definitions: f4 = CMAC_X(U || V || Z), f5's T = CMAC_SALT(W) and
// CMAC_T(Counter || keyID || N1 || N2 || A1 || A2 || Length), f6 = CMAC_W(N1 || N2 || R || IOcap ||
// A1 || A2), g2 = CMAC_X(U || V || Y) mod 2^32 mod 10^6; c1, s1, d1 and dm on plain AES.
TEST_P(OracleShardTest, ToolboxFromTheCoreDefinitions) {
  Random rnd(kSeed + 30 + GetParam());
  const openssl_oracle::Cmac cmac;
  const Bytes salt = Msb("6C888391AAF5A53860370BDB5A6083BE");
  const Bytes key_id = Msb("62746c65");
  const Bytes length = Msb("0100");
  auto xor16 = [](Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
  };
  for (int i = 0; i < kCases / kShards; ++i) {
    // Standard-order values; ours get them reversed (addresses as the stack keeps them).
    const Bytes u = rnd.Take(32), v = rnd.Take(32), w32 = rnd.Take(32);
    const Bytes x = rnd.Take(16), y = rnd.Take(16), n1 = rnd.Take(16), n2 = rnd.Take(16);
    const Bytes r = rnd.Take(16), w16 = rnd.Take(16), iocap = rnd.Take(3);
    const Bytes a1_addr = rnd.Take(6), a2_addr = rnd.Take(6);
    const UINT8 a1_type = rnd.Take(1)[0] & 1, a2_type = rnd.Take(1)[0] & 1;
    const UINT8 z = rnd.Take(1)[0];
    const Bytes a1 = Cat({{a1_type}, a1_addr}), a2 = Cat({{a2_type}, a2_addr});

    Bytes out(16);
    ASSERT_TRUE(
        smp_calc_f4(Reversed(u).data(), Reversed(v).data(), Reversed(x).data(), z, out.data()));
    ASSERT_EQ(out, Reversed(cmac.Tag(x, Cat({u, v, {z}})))) << "f4, case " << i;

    Bytes mac_key(16), ltk(16);
    ASSERT_TRUE(smp_calc_f5(Reversed(w32).data(), Reversed(n1).data(), Reversed(n2).data(), a1_type,
                            a1_addr.data(), a2_type, a2_addr.data(), mac_key.data(), ltk.data()));
    const Bytes t = cmac.Tag(salt, w32);
    ASSERT_EQ(mac_key, Reversed(cmac.Tag(t, Cat({{0}, key_id, n1, n2, a1, a2, length}))))
        << "f5 MacKey, case " << i;
    ASSERT_EQ(ltk, Reversed(cmac.Tag(t, Cat({{1}, key_id, n1, n2, a1, a2, length}))))
        << "f5 LTK, case " << i;

    ASSERT_TRUE(smp_calc_f6(Reversed(w16).data(), Reversed(n1).data(), Reversed(n2).data(),
                            Reversed(r).data(), Reversed(iocap).data(), a1_type, a1_addr.data(),
                            a2_type, a2_addr.data(), out.data()));
    ASSERT_EQ(out, Reversed(cmac.Tag(w16, Cat({n1, n2, r, iocap, a1, a2})))) << "f6, case " << i;

    UINT32 g2 = 0;
    ASSERT_TRUE(smp_calc_g2(Reversed(u).data(), Reversed(v).data(), Reversed(x).data(),
                            Reversed(y).data(), &g2));
    const Bytes g2_tag = cmac.Tag(x, Cat({u, v, y}));
    const UINT32 low = (UINT32{g2_tag[12]} << 24) | (UINT32{g2_tag[13]} << 16) |
                       (UINT32{g2_tag[14]} << 8) | g2_tag[15];
    ASSERT_EQ(g2, low % 1000000) << "g2, case " << i;

    // c1(k, r, preq, pres, iat, ia, rat, ra) = e(k, e(k, r XOR p1) XOR p2) with
    // p1 = pres || preq || rat || iat and p2 = padding || ia || ra.
    const Bytes preq = rnd.Take(7), pres = rnd.Take(7);
    const UINT8 iat = a1_type, rat = a2_type;
    ASSERT_TRUE(smp_calc_c1(Reversed(w16).data(), Reversed(r).data(), Reversed(preq).data(),
                            Reversed(pres).data(), iat, a1_addr.data(), rat, a2_addr.data(),
                            out.data()));
    const Bytes p1 = Cat({pres, preq, {rat}, {iat}});
    const Bytes p2 = Cat({Bytes(4, 0), a1_addr, a2_addr});
    ASSERT_EQ(out, Reversed(openssl_oracle::Aes128(
                       w16, xor16(openssl_oracle::Aes128(w16, xor16(r, p1)), p2))))
        << "c1, case " << i;

    // s1(k, r1, r2) = e(k, r1' || r2'), the halves the low 64 bits of each.
    ASSERT_TRUE(
        smp_calc_s1(Reversed(w16).data(), Reversed(n1).data(), Reversed(n2).data(), out.data()));
    const Bytes r_prime = Cat({Bytes(n1.begin() + 8, n1.end()), Bytes(n2.begin() + 8, n2.end())});
    ASSERT_EQ(out, Reversed(openssl_oracle::Aes128(w16, r_prime)))
        << "s1, case " << i;

    // d1(k, d, r) = e(k, padding || r || d); dm(k, r) = e(k, padding || r) mod 2^16.
    const UINT16 div = static_cast<UINT16>(rnd.Between(0, 0xFFFF));
    const UINT16 d1_r = static_cast<UINT16>(rnd.Between(0, 1));
    ASSERT_TRUE(smp_calc_d1(Reversed(w16).data(), div, d1_r, out.data()));
    ASSERT_EQ(out, Reversed(openssl_oracle::Aes128(
                       w16, Cat({Bytes(12, 0), {UINT8(d1_r >> 8), UINT8(d1_r)},
                                 {UINT8(div >> 8), UINT8(div)}}))))
        << "d1, case " << i;
    const Bytes rand = rnd.Take(8);
    UINT16 dm = 0;
    ASSERT_TRUE(smp_calc_dm(Reversed(w16).data(), Reversed(rand).data(), &dm));
    const Bytes dm_block = openssl_oracle::Aes128(w16, Cat({Bytes(8, 0), rand}));
    ASSERT_EQ(dm, (dm_block[14] << 8) | dm_block[15]) << "dm, case " << i;
  }
}


TEST_P(OracleShardTest, PublicKeys) {
  Random rnd(kSeed + 10 + GetParam());
  const openssl_oracle::P256 ossl;
  for (int i = 0; i < kCases / kShards; ++i) {
    const Bytes d = rnd.PrivateKey();
    Bytes x(32), y(32), want_x, want_y;
    smp_p256_public_key(d.data(), x.data(), y.data());
    ossl.PublicKey(Reversed(d), want_x, want_y);
    ASSERT_EQ(x, Reversed(want_x)) << "case " << i;
    ASSERT_EQ(y, Reversed(want_y)) << "case " << i;
  }
}

TEST_P(OracleShardTest, DhKeys) {
  Random rnd(kSeed + 20 + GetParam());
  const openssl_oracle::P256 ossl;
  for (int i = 0; i < kCases / kShards; ++i) {
    const Bytes own = rnd.PrivateKey(), peer = rnd.PrivateKey();
    Bytes own_x, own_y, peer_x, peer_y;
    ossl.PublicKey(Reversed(own), own_x, own_y);
    ossl.PublicKey(Reversed(peer), peer_x, peer_y);
    Bytes dhkey(32);
    ASSERT_TRUE(smp_p256_dhkey(own.data(), Reversed(peer_x).data(), Reversed(peer_y).data(),
                               dhkey.data()));
    EVP_PKEY* own_key = ossl.Key(Reversed(own), own_x, own_y);
    EVP_PKEY* peer_key = ossl.Key({}, peer_x, peer_y);
    const Bytes want = openssl_oracle::P256::Derive(own_key, peer_key);
    EVP_PKEY_free(peer_key);
    EVP_PKEY_free(own_key);
    ASSERT_EQ(dhkey, Reversed(want)) << "case " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, OracleShardTest, testing::Range(0, kShards));

}  // namespace
}  // namespace smp_crypto_test
