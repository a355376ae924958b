// 256-bit arithmetic modulo the P-256 prime, with the prime's fast reduction (FIPS 186-4, D.2.3).
// The word loops are unrolled so that the words live in registers: this is the inner loop of
// every key agreement, and under the sanitizers each array access left in memory is checked.
#include <cstdint>
#include <cstring>

#include "stack/smp/p_256_ecc.h"

namespace {

constexpr int kWords = KEY_LENGTH_DWORDS_P256;
__extension__ typedef unsigned __int128 UINT128;  // gcc and clang on every 64-bit target we build
const UINT32* Prime() { return curve_p256.p; }

}  // namespace

int multiprecision_compare(const UINT32* a, const UINT32* b) {
  #pragma GCC unroll 16
  for (int i = kWords - 1; i >= 0; --i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

bool multiprecision_iszero(const UINT32* a) {
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    if (a[i] != 0) return false;
  }
  return true;
}

void multiprecision_init(UINT32* a) { std::memset(a, 0, kWords * sizeof(UINT32)); }

void multiprecision_copy(UINT32* dst, const UINT32* src) {
  std::memmove(dst, src, kWords * sizeof(UINT32));
}

UINT32 multiprecision_add(UINT32* c, const UINT32* a, const UINT32* b) {
  UINT64 carry = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    carry += static_cast<UINT64>(a[i]) + b[i];
    c[i] = static_cast<UINT32>(carry);
    carry >>= 32;
  }
  return static_cast<UINT32>(carry);
}

UINT32 multiprecision_sub(UINT32* c, const UINT32* a, const UINT32* b) {
  UINT32 borrow = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    const UINT64 d = static_cast<UINT64>(a[i]) - b[i] - borrow;
    c[i] = static_cast<UINT32>(d);
    borrow = static_cast<UINT32>(d >> 63);
  }
  return borrow;
}

UINT32 multiprecision_lshift(UINT32* c, const UINT32* a) {
  UINT32 carry = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    const UINT32 next = a[i] >> 31;
    c[i] = (a[i] << 1) | carry;
    carry = next;
  }
  return carry;
}

void multiprecision_rshift(UINT32* c, const UINT32* a) {
  #pragma GCC unroll 16
  for (int i = 0; i < kWords - 1; ++i) c[i] = (a[i] >> 1) | (a[i + 1] << 31);
  c[kWords - 1] = a[kWords - 1] >> 1;
}

void multiprecision_add_mod(UINT32* c, const UINT32* a, const UINT32* b) {
  const UINT32 carry = multiprecision_add(c, a, b);
  if (carry != 0 || multiprecision_compare(c, Prime()) >= 0) multiprecision_sub(c, c, Prime());
}

void multiprecision_sub_mod(UINT32* c, const UINT32* a, const UINT32* b) {
  if (multiprecision_sub(c, a, b) != 0) multiprecision_add(c, c, Prime());
}

void multiprecision_lshift_mod(UINT32* c, const UINT32* a) {
  const UINT32 carry = multiprecision_lshift(c, a);
  if (carry != 0 || multiprecision_compare(c, Prime()) >= 0) multiprecision_sub(c, c, Prime());
}

void multiprecision_mult(UINT32* c, const UINT32* a, const UINT32* b) {
  // Schoolbook on 64-bit halves of the words (4 x 4 products instead of 8 x 8): the same product,
  // at a quarter of the multiplications.
  constexpr int kLimbs = kWords / 2;
  UINT64 x[kLimbs], y[kLimbs], r[2 * kLimbs] = {};
  #pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) {
    x[i] = a[2 * i] | (static_cast<UINT64>(a[2 * i + 1]) << 32);
    y[i] = b[2 * i] | (static_cast<UINT64>(b[2 * i + 1]) << 32);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) {
    UINT128 carry = 0;
    #pragma GCC unroll 16
    for (int j = 0; j < kLimbs; ++j) {
      carry += static_cast<UINT128>(x[i]) * y[j] + r[i + j];
      r[i + j] = static_cast<UINT64>(carry);
      carry >>= 64;
    }
    r[i + kLimbs] = static_cast<UINT64>(carry);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < 2 * kLimbs; ++i) {
    c[2 * i] = static_cast<UINT32>(r[i]);
    c[2 * i + 1] = static_cast<UINT32>(r[i] >> 32);
  }
}

void multiprecision_fast_mod_P256(UINT32* c, const UINT32* a) {
  // With the product's words a0..a15, the result is s1 + 2 s2 + 2 s3 + s4 + s5 - s6 - s7 - s8 - s9
  // (FIPS 186-4 D.2.3), summed here word by word.
  const int64_t a8 = a[8], a9 = a[9], a10 = a[10], a11 = a[11];
  const int64_t a12 = a[12], a13 = a[13], a14 = a[14], a15 = a[15];
  const int64_t w[kWords] = {
      static_cast<int64_t>(a[0]) + a8 + a9 - a11 - a12 - a13 - a14,
      static_cast<int64_t>(a[1]) + a9 + a10 - a12 - a13 - a14 - a15,
      static_cast<int64_t>(a[2]) + a10 + a11 - a13 - a14 - a15,
      static_cast<int64_t>(a[3]) + 2 * a11 + 2 * a12 + a13 - a15 - a8 - a9,
      static_cast<int64_t>(a[4]) + 2 * a12 + 2 * a13 + a14 - a9 - a10,
      static_cast<int64_t>(a[5]) + 2 * a13 + 2 * a14 + a15 - a10 - a11,
      static_cast<int64_t>(a[6]) + 3 * a14 + 2 * a15 + a13 - a8 - a9,
      static_cast<int64_t>(a[7]) + 3 * a15 + a8 - a10 - a11 - a12 - a13,
  };
  UINT32 r[kWords];
  int64_t carry = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) {
    carry += w[i];
    r[i] = static_cast<UINT32>(carry);
    carry >>= 32;  // arithmetic: the sum may be negative
  }
  // The result is r + carry * 2^256; fold the carry in with whole multiples of p.
  while (carry > 0) carry -= multiprecision_sub(r, r, Prime());
  while (carry < 0) carry += multiprecision_add(r, r, Prime());
  if (multiprecision_compare(r, Prime()) >= 0) multiprecision_sub(r, r, Prime());
  #pragma GCC unroll 16
  for (int i = 0; i < kWords; ++i) c[i] = r[i];
}

void multiprecision_mersenns_mult_mod(UINT32* c, const UINT32* a, const UINT32* b) {
  UINT32 product[2 * kWords];
  multiprecision_mult(product, a, b);
  multiprecision_fast_mod_P256(c, product);
}

void multiprecision_mersenns_squa_mod(UINT32* c, const UINT32* a) {
  // The product of a with itself, each cross product computed once and doubled.
  constexpr int kLimbs = kWords / 2;
  UINT64 x[kLimbs], r[2 * kLimbs] = {};
  #pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) x[i] = a[2 * i] | (static_cast<UINT64>(a[2 * i + 1]) << 32);
  #pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) {
    UINT128 carry = 0;
    #pragma GCC unroll 16
    for (int j = i + 1; j < kLimbs; ++j) {
      carry += static_cast<UINT128>(x[i]) * x[j] + r[i + j];
      r[i + j] = static_cast<UINT64>(carry);
      carry >>= 64;
    }
    r[i + kLimbs] = static_cast<UINT64>(carry);
  }
  UINT64 top = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < 2 * kLimbs; ++i) {
    const UINT64 next = r[i] >> 63;
    r[i] = (r[i] << 1) | top;
    top = next;
  }
  UINT128 carry = 0;
  #pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) {
    carry += static_cast<UINT128>(x[i]) * x[i] + r[2 * i];
    r[2 * i] = static_cast<UINT64>(carry);
    carry >>= 64;
    carry += r[2 * i + 1];
    r[2 * i + 1] = static_cast<UINT64>(carry);
    carry >>= 64;
  }
  UINT32 product[2 * kWords];
  #pragma GCC unroll 16
  for (int i = 0; i < 2 * kLimbs; ++i) {
    product[2 * i] = static_cast<UINT32>(r[i]);
    product[2 * i + 1] = static_cast<UINT32>(r[i] >> 32);
  }
  multiprecision_fast_mod_P256(c, product);
}

namespace {

// x = x / 2 mod p: an odd x is made even by adding p, whose carry becomes the new top bit.
void HalveMod(UINT32* x) {
  UINT32 carry = 0;
  if (x[0] & 1) carry = multiprecision_add(x, x, Prime());
  multiprecision_rshift(x, x);
  x[kWords - 1] |= carry << 31;
}

}  // namespace

void multiprecision_inv_mod(UINT32* aminus, const UINT32* a) {
  // Binary extended Euclid: u = x1 * a and v = x2 * a (mod p) hold throughout.
  UINT32 u[kWords], v[kWords], x1[kWords], x2[kWords];
  multiprecision_copy(u, a);
  multiprecision_copy(v, Prime());
  multiprecision_init(x1);
  x1[0] = 1;
  multiprecision_init(x2);
  if (multiprecision_iszero(u)) {
    multiprecision_init(aminus);
    return;
  }
  while (!multiprecision_iszero(u)) {
    while (!(u[0] & 1)) {
      multiprecision_rshift(u, u);
      HalveMod(x1);
    }
    while (!(v[0] & 1)) {
      multiprecision_rshift(v, v);
      HalveMod(x2);
    }
    if (multiprecision_compare(u, v) >= 0) {
      multiprecision_sub(u, u, v);
      multiprecision_sub_mod(x1, x1, x2);
    } else {
      multiprecision_sub(v, v, u);
      multiprecision_sub_mod(x2, x2, x1);
    }
  }
  if (multiprecision_compare(x2, Prime()) >= 0) multiprecision_sub(x2, x2, Prime());
  multiprecision_copy(aminus, x2);
}
