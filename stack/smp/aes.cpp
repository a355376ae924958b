// AES-128/192/256 encryption, byte-oriented. Each middle round applies SubBytes, ShiftRows and
// MixColumns in one pass through the S-box and the S-box multiplied by 2 in GF(2^8).
#include "stack/smp/aes.h"

#include <array>
#include <cstring>

namespace {

constexpr int kWordsPerBlock = 4;

constexpr UINT8 GfDouble(UINT8 x) {
  return static_cast<UINT8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));  // x^8 = x^4 + x^3 + x + 1
}

constexpr UINT8 GfMul(UINT8 a, UINT8 b) {
  UINT8 r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = GfDouble(a);
    b >>= 1;
  }
  return r;
}

constexpr UINT8 RotateLeft(UINT8 x, int n) { return static_cast<UINT8>((x << n) | (x >> (8 - n))); }

// The S-box of the standard: the multiplicative inverse (0 for 0) through the affine transform.
constexpr std::array<UINT8, 256> MakeSbox() {
  std::array<UINT8, 256> s{};
  for (int x = 0; x < 256; ++x) {
    UINT8 inv = 0;
    if (x != 0) {
      // x^254 is the inverse in GF(2^8).
      UINT8 p = static_cast<UINT8>(x);
      inv = 1;
      for (int e = 254; e != 0; e >>= 1) {
        if (e & 1) inv = GfMul(inv, p);
        p = GfMul(p, p);
      }
    }
    s[x] = static_cast<UINT8>(inv ^ RotateLeft(inv, 1) ^ RotateLeft(inv, 2) ^ RotateLeft(inv, 3) ^
                              RotateLeft(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<UINT8, 256> kSbox = MakeSbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

constexpr std::array<UINT8, 256> MakeSboxTimes(UINT8 factor) {
  std::array<UINT8, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = GfMul(kSbox[x], factor);
  return t;
}

constexpr std::array<UINT8, 256> kSbox2 = MakeSboxTimes(2);

void AddRoundKey(UINT8 state[AES_BLOCK_SIZE], const UINT8 key[AES_BLOCK_SIZE]) {
  for (int i = 0; i < AES_BLOCK_SIZE; ++i) state[i] ^= key[i];
}

}  // namespace

BOOLEAN aes_set_key(const UINT8* key, UINT8 key_length, tAES_KEY_SCHEDULE* p_ks) {
  if (p_ks == nullptr) return FALSE;
  p_ks->rounds = 0;
  UINT8 bytes = key_length;
  if (bytes == 128) bytes = 16;
  if (bytes == 192) bytes = 24;
  if (key == nullptr || (bytes != 16 && bytes != 24 && bytes != 32)) return FALSE;

  const int nk = bytes / 4;
  const int rounds = (bytes + 28) * 4 / 16 - 1;
  const int total_words = kWordsPerBlock * (rounds + 1);
  UINT8* w = &p_ks->round_key[0][0];  // the schedule as consecutive 4-byte words
  std::memcpy(w, key, bytes);
  UINT8 rcon = 0x01;
  for (int i = nk; i < total_words; ++i) {
    UINT8 t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const UINT8 first = t[0];
      t[0] = static_cast<UINT8>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = GfDouble(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (UINT8& b : t) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<UINT8>(w[4 * (i - nk) + j] ^ t[j]);
  }
  p_ks->rounds = static_cast<UINT8>(rounds);
  return TRUE;
}

BOOLEAN aes_encrypt(const UINT8 in[AES_BLOCK_SIZE], UINT8 out[AES_BLOCK_SIZE],
                    const tAES_KEY_SCHEDULE* p_ks) {
  if (p_ks == nullptr || p_ks->rounds == 0 || p_ks->rounds > AES_MAX_ROUNDS) return FALSE;

  // The state is column-major as in the standard: byte r + 4c is row r of column c.
  UINT8 s[AES_BLOCK_SIZE];
  std::memcpy(s, in, AES_BLOCK_SIZE);
  AddRoundKey(s, p_ks->round_key[0]);

  UINT8 t[AES_BLOCK_SIZE];
  for (int round = 1; round < p_ks->rounds; ++round) {
    for (int c = 0; c < 4; ++c) {
      // Row r of column c comes from column c + r after ShiftRows; 3 S(a) is 2 S(a) + S(a).
      const UINT8 a0 = s[4 * c];
      const UINT8 a1 = s[4 * ((c + 1) & 3) + 1];
      const UINT8 a2 = s[4 * ((c + 2) & 3) + 2];
      const UINT8 a3 = s[4 * ((c + 3) & 3) + 3];
      const UINT8 s0 = kSbox[a0], s1 = kSbox[a1], s2 = kSbox[a2], s3 = kSbox[a3];
      const UINT8 d0 = kSbox2[a0], d1 = kSbox2[a1], d2 = kSbox2[a2], d3 = kSbox2[a3];
      t[4 * c + 0] = static_cast<UINT8>(d0 ^ d1 ^ s1 ^ s2 ^ s3);
      t[4 * c + 1] = static_cast<UINT8>(s0 ^ d1 ^ d2 ^ s2 ^ s3);
      t[4 * c + 2] = static_cast<UINT8>(s0 ^ s1 ^ d2 ^ d3 ^ s3);
      t[4 * c + 3] = static_cast<UINT8>(d0 ^ s0 ^ s1 ^ s2 ^ d3);
    }
    for (int i = 0; i < AES_BLOCK_SIZE; ++i) {
      s[i] = static_cast<UINT8>(t[i] ^ p_ks->round_key[round][i]);
    }
  }

  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[4 * c + r] = kSbox[s[4 * ((c + r) & 3) + r]];
  }
  AddRoundKey(t, p_ks->round_key[p_ks->rounds]);
  std::memcpy(out, t, AES_BLOCK_SIZE);
  return TRUE;
}
