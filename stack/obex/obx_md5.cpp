// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, little-endian words.
#include "stack/obex/obx_md5.h"

#include <cstring>

namespace {

// Computes an MD5 digest over data that may arrive in pieces of any size. A caller runs init, any
// number of updates, then final; update collects bytes in the context's block and runs transform
// on each full 64 bytes. The bit count doubles as the fill position of that block, so no separate
// index is kept.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay between 1 and 31, as a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Words are assembled byte by byte, so the result does not depend on the host's byte order or on
  // alignment.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    const uint32_t next = b + rotl(a + f + kSine[i] + x[k], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the old state, which chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void obx_md5_init(ObxMd5* p_ctx) {
  p_ctx->state[0] = 0x67452301;
  p_ctx->state[1] = 0xefcdab89;
  p_ctx->state[2] = 0x98badcfe;
  p_ctx->state[3] = 0x10325476;
  p_ctx->bit_count = 0;
}

void obx_md5_update(ObxMd5* p_ctx, const void* p_data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(p_data);
  // Read before the count grows: after 70 bytes, 6 are waiting in the block.
  size_t used = static_cast<size_t>((p_ctx->bit_count / 8) % 64);
  p_ctx->bit_count += static_cast<uint64_t>(len) * 8;
  while (len > 0) {
    const size_t n = len < 64 - used ? len : 64 - used;
    std::memcpy(p_ctx->block + used, p, n);
    used += n;
    p += n;
    len -= n;
    if (used == 64) {
      transform(p_ctx->state, p_ctx->block);
      used = 0;
    }
  }
}

void obx_md5_final(ObxMd5* p_ctx, uint8_t digest[OBX_MD5_DIGEST_LEN]) {
  // Saved first, because the padding goes through obx_md5_update and raises the count. A 3-byte
  // message takes 0x80, 52 zeros and the 8 length bytes, which makes 64; with 60 bytes waiting,
  // the padding runs on into a second block.
  const uint64_t bits = p_ctx->bit_count;
  const uint8_t pad = 0x80;
  obx_md5_update(p_ctx, &pad, 1);
  const uint8_t zero = 0;
  while ((p_ctx->bit_count / 8) % 64 != 56) obx_md5_update(p_ctx, &zero, 1);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  obx_md5_update(p_ctx, length, sizeof(length));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(p_ctx->state[i] >> (8 * j));
}
