// P-256 key agreement: the debug key pair, NIST's ECC CDH vectors, the group's edge points, the
// private-key range and the check of a received public key.
#include <cstring>

#include "stack/smp/p_256_ecc.h"
#include "stack/smp/smp_crypto.h"
#include "tests/stack/smp/crypto_test_util.h"

namespace smp_crypto_test {
namespace {

using P256Test = CryptoTest;

// The curve's constants in printed order, most significant byte first, so they go through Le()
// before use: the base point G, the field prime p that bounds coordinates, and the group order n
// that bounds private keys.
constexpr const char* kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
constexpr const char* kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
constexpr const char* kP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
constexpr const char* kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr const char* kNMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

// Hex strings in printed order; x and y are the public key expected for private_key.
struct KeyVector {
  const char* name;
  const char* private_key;
  const char* x;
  const char* y;
};

const KeyVector kDebugKey = {
    "debug key", "3f49f6d4a3c55f3874c9b3e3d2103f504aff607beb40b7995899b8a6cd3c1abd",
    "20b003d2f297be2c5e2c83a7e9f9a5b9eff49111acf4fddbcc0301480e359de6",
    "dc809c49652aeb6d63329abf5a52155c766345c28fed3024741c8ed01589d28b"};

// Filled with 0xEE rather than zero, so that a call which leaves its output untouched cannot pass
// where zeros are expected.
Bytes Out32() { return Bytes(32, 0xEE); }

void ExpectPublicKey(const KeyVector& v) {
  Bytes x = Out32(), y = Out32();
  smp_p256_public_key(Le(v.private_key).data(), x.data(), y.data());
  EXPECT_EQ(x, Le(v.x)) << v.name;
  EXPECT_EQ(y, Le(v.y)) << v.name;
}

TEST_F(P256Test, DebugKeyPair) { ExpectPublicKey(kDebugKey); }

// ECC CDH primitive test vectors for P-256 (NIST CAVS), COUNT 0 to 2: our key dIUT gives QIUT, and
// with the peer's QCAVS the shared secret ZIUT.
struct CdhVector {
  // Our side has its private key and the expected public key; the peer's side needs its public
  // coordinates alone.
  KeyVector own;
  const char* peer_x;
  const char* peer_y;
  const char* z;
};

TEST_F(P256Test, NistCdhVectors) {
  const CdhVector vectors[] = {
      {{"COUNT 0", "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
        "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230",
        "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141"},
       "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287",
       "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac",
       "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
      {{"COUNT 1", "38f65d6dce47676044d58ce5139582d568f64bb16098d179dbab07741dd5caf5",
        "119f2f047902782ab0c9e27a54aff5eb9b964829ca99c06b02ddba95b0a3f6d0",
        "8f52b726664cac366fc98ac7a012b2682cbd962e5acb544671d41b9445704d1d"},
       "809f04289c64348c01515eb03d5ce7ac1a8cb9498f5caa50197e58d43a86a7ae",
       "b29d84e811197f25eba8f5194092cb6ff440e26d4421011372461f579271cda3",
       "057d636096cb80b67a8c038c890e887d1adfa4195e9b3ce241c8a778c59cda67"},
      {{"COUNT 2", "1accfaf1b97712b85a6f54b148985a1bdc4c9bec0bd258cad4b3d603f49f32c8",
        "d9f2b79c172845bfdb560bbb01447ca5ecc0470a09513b6126902c6b4f8d1051",
        "f815ef5ec32128d3487834764678702e64e164ff7315185e23aff5facd96d7bc"},
       "a2339c12d4a03c33546de533268b4ad667debf458b464d77443636440ee7fec3",
       "ef48a3ab26e20220bcda2c1851076839dae88eae962869a497bf73cb66faf536",
       "2d457b78b4614132477618a5b077965ec90730a8c81a1c75d6d4ec68005d67ec"},
  };
  for (const CdhVector& v : vectors) {
    ExpectPublicKey(v.own);
    Bytes z = Out32();
    // A refusal ends the test here, as z would hold no secret worth comparing.
    ASSERT_TRUE(smp_p256_dhkey(Le(v.own.private_key).data(), Le(v.peer_x).data(),
                               Le(v.peer_y).data(), z.data()))
        << v.own.name;
    EXPECT_EQ(z, Le(v.z)) << v.own.name;
  }
}

// k * G straight through the point multiplication, affine out.
void Mult(const char* k_hex, Bytes& x, Bytes& y) {
  // The scalar goes to ECC_PointMult without a range check, so the edge cases can use 0, n and
  // larger values, which smp_p256_private_key_usable refuses.
  UINT32 k[KEY_LENGTH_DWORDS_P256];
  Bytes k_bytes = Le(k_hex);
  // Short scalars are padded at the most significant end: "02" becomes 02 00 00 ..., still 2.
  // Without this the copy of 32 bytes would read past the vector.
  k_bytes.resize(32, 0);
  std::memcpy(k, k_bytes.data(), 32);  // little-endian words, as on every build we make
  tP256_POINT q;
  ECC_PointMult(&q, &curve_p256.G, k);
  x.assign(32, 0);
  y.assign(32, 0);
  for (int i = 0; i < 32; ++i) {
    // Unpacks the words least significant byte first, to match Le(): byte 5 is bits 8 to 15 of
    // word 1.
    x[i] = static_cast<UINT8>(q.x[i / 4] >> (8 * (i % 4)));
    y[i] = static_cast<UINT8>(q.y[i / 4] >> (8 * (i % 4)));
  }
}

TEST_F(P256Test, EdgeMultiples) {
  Bytes x, y;
  Mult("01", x, y);
  EXPECT_EQ(x, Le(kGx));
  EXPECT_EQ(y, Le(kGy));
  Mult("02", x, y);  // the first doubling
  EXPECT_EQ(x, Le("7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978"));
  EXPECT_EQ(y, Le("07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1"));
  // (n - 1) * G is -G, which keeps X and has p - Y as its Y: the lowest bytes give ff - f5 = 0a.
  Mult(kNMinus1, x, y);  // -G
  EXPECT_EQ(x, Le(kGx));
  EXPECT_EQ(y, Le("b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a"));
  // Infinity has no affine coordinates, so (0, 0) stands for it; that pair is not on the curve and
  // cannot be mistaken for a real point.
  Mult(kN, x, y);  // the point at infinity
  EXPECT_EQ(x, Bytes(32, 0));
  EXPECT_EQ(y, Bytes(32, 0));
  Mult("00", x, y);
  EXPECT_EQ(x, Bytes(32, 0));
  EXPECT_EQ(y, Bytes(32, 0));
  // The largest 256-bit scalar: its non-adjacent form carries past the top word.
  Mult("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", x, y);
  Bytes x2, y2;
  // 2^256 is less than 2n, so one subtraction of n reduces the scalar; in the lowest word,
  // ffffffff - fc632551 = 039cdaae. Both scalars must therefore reach the same point.
  Mult("00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaae", x2, y2);  // 2^256-1 mod n
  EXPECT_EQ(x, x2);
  EXPECT_EQ(y, y2);
}

TEST_F(P256Test, PrivateKeyMustBeNonZeroAndBelowTheGroupOrder) {
  const struct {
    const char* key;
    bool usable;
  } cases[] = {
      {"00", false},
      {"01", true},
      {kNMinus1, true},
      {kN, false},
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552", false},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {kDebugKey.private_key, true},
  };
  for (const auto& c : cases) {
    Bytes key = Le(c.key);
    // The check gets a bare pointer, so "00" and "01", one byte each after Le(), are widened to
    // the full 32 bytes.
    key.resize(32, 0);
    EXPECT_EQ(smp_p256_private_key_usable(key.data()), c.usable) << c.key;
  }
  // An unusable key has no public key: (0, 0), and no DHKey.
  Bytes x = Out32(), y = Out32(), z = Out32();
  const Bytes zero(32, 0);
  smp_p256_public_key(zero.data(), x.data(), y.data());
  EXPECT_EQ(x, zero);
  EXPECT_EQ(y, zero);
  // The peer key is the valid debug key, so the refusal can only come from the private key n. The
  // output must be cleared too, not left at 0xEE.
  EXPECT_FALSE(smp_p256_dhkey(Le(kN).data(), Le(kDebugKey.x).data(), Le(kDebugKey.y).data(), z.data()));
  EXPECT_EQ(z, zero);
}

TEST_F(P256Test, ReceivedPublicKeyCheck) {
  const Bytes x = Le(kDebugKey.x);
  const Bytes y = Le(kDebugKey.y);
  Bytes y_plus_1 = y;
  // Adds 1 from the least significant byte, carrying on only while a byte wraps to 0. Here 8b
  // becomes 8c and the loop stops at once.
  for (UINT8& b : y_plus_1) {
    if (++b != 0) break;
  }
  const Bytes zero(32, 0);
  const Bytes p = Le(kP);
  const Bytes all_ff(32, 0xFF);
  // (0, sqrt(b)) lies on the curve, so (p, sqrt(b)) passes the equation modulo p: only the range
  // check refuses it.
  const Bytes sqrt_b = Le("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4");
  const struct {
    const char* name;
    Bytes x;
    Bytes y;
    bool valid;
  } cases[] = {
      {"debug key", x, y, true},
      {"G", Le(kGx), Le(kGy), true},
      {"(0, sqrt(b))", zero, sqrt_b, true},
      {"Y + 1", x, y_plus_1, false},
      {"X = p", p, sqrt_b, false},
      {"X all ones", all_ff, y, false},
      {"Y = p", x, p, false},
      {"Y all ones", x, all_ff, false},
      {"(0, 0)", zero, zero, false},
      {"correct X, Y = 0", x, zero, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smp_p256_public_key_valid(c.x.data(), c.y.data()), c.valid) << c.name;
    // A refused key gives no DHKey.
    Bytes z = Out32();
    // The private key is a usable one, so the outcome depends on the peer's key alone and must
    // agree with the direct check above.
    EXPECT_EQ(smp_p256_dhkey(Le(kDebugKey.private_key).data(), c.x.data(), c.y.data(), z.data()),
              c.valid)
        << c.name;
    if (!c.valid) {
      EXPECT_EQ(z, zero) << c.name;
    }
  }
}

TEST_F(P256Test, PeerKeyEqualToOursIsRefused) {
  const Bytes own_x = Le(kDebugKey.x), own_y = Le(kDebugKey.y);
  const Bytes gx = Le(kGx), gy = Le(kGy);
  // The peer's coordinates come first, ours second.
  EXPECT_FALSE(smp_p256_peer_key_acceptable(own_x.data(), own_y.data(), own_x.data(), own_y.data()));
  EXPECT_TRUE(smp_p256_peer_key_acceptable(gx.data(), gy.data(), own_x.data(), own_y.data()));
  // Our own X with the other Y is -ours: a different key, on the curve.
  Bytes minus_y(32);
  const Bytes p = Le(kP);
  int borrow = 0;
  // Computes p - Y bytewise from the least significant end. Byte 0 is ff - 8b = 74 with no borrow;
  // byte 12 is 00 - c2 = -194, which the cast stores as 62 (3e), and the borrow takes 1 from byte
  // 13. Y is below p, so no borrow is left at the end.
  for (int i = 0; i < 32; ++i) {
    const int d = p[i] - own_y[i] - borrow;
    minus_y[i] = static_cast<UINT8>(d);
    borrow = d < 0;
  }
  // Accepted, so the comparison with our key must cover both coordinates, not X alone.
  EXPECT_TRUE(smp_p256_peer_key_acceptable(own_x.data(), minus_y.data(), own_x.data(), own_y.data()));
  Bytes off_curve = own_y;
  // An X has at most two Y values on the curve, Y and p - Y. Flipping the lowest bit turns 8b into
  // 8a, while p - Y ends in 74, so the point is on neither. Our key is given as G here, so
  // equality cannot be what refuses it.
  off_curve[0] ^= 1;
  EXPECT_FALSE(smp_p256_peer_key_acceptable(own_x.data(), off_curve.data(), gx.data(), gy.data()));
}

}  // namespace
}  // namespace smp_crypto_test
