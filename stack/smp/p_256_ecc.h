// P-256 arithmetic under SMP's key agreement (internal to stack/smp/; SMP uses smp_crypto.h).
//
// Numbers are 8 words of 32 bits, least significant word first, so a 32-byte little-endian key
// string is the number once its words are read little-endian.
#pragma once

#include "base/bt_types.h"

constexpr int KEY_LENGTH_DWORDS_P256 = 8;
typedef UINT32 tP256_NUM[KEY_LENGTH_DWORDS_P256];
typedef UINT32 tP256_PRODUCT[2 * KEY_LENGTH_DWORDS_P256];

// Jacobian coordinates: the affine point is (x / z^2, y / z^3); z = 0 is the point at infinity.
struct tP256_POINT {
  tP256_NUM x;
  tP256_NUM y;
  tP256_NUM z;
};

// The curve y^2 = x^3 - 3x + b over the prime p, with base point G of prime order n.
struct tP256_CURVE {
  tP256_NUM b;
  bool a_minus3;
  tP256_NUM p;
  tP256_POINT G;  // affine (z = 1)
  tP256_NUM n;
};
// NIST P-256 (FIPS 186-4, D.1.2.3), least significant word first. A compile-time constant, so that
// the arithmetic folds p into its instructions.
inline constexpr tP256_CURVE curve_p256 = {
  {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0, 0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8},
  true,
  {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF},
  {{0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2},
   {0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B, 0x4FE342E2},
   {1, 0, 0, 0, 0, 0, 0, 0}},
  {0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0xFFFFFFFF},
};

// ----- Multi-precision arithmetic; "mod" functions work modulo p --------------------------------

int multiprecision_compare(const UINT32* a, const UINT32* b);  // -1, 0, 1
bool multiprecision_iszero(const UINT32* a);
void multiprecision_init(UINT32* a);  // 0
void multiprecision_copy(UINT32* dst, const UINT32* src);
UINT32 multiprecision_add(UINT32* c, const UINT32* a, const UINT32* b);  // carry out
UINT32 multiprecision_sub(UINT32* c, const UINT32* a, const UINT32* b);  // borrow out
UINT32 multiprecision_lshift(UINT32* c, const UINT32* a);  // bit shifted out
void multiprecision_rshift(UINT32* c, const UINT32* a);
void multiprecision_add_mod(UINT32* c, const UINT32* a, const UINT32* b);
void multiprecision_sub_mod(UINT32* c, const UINT32* a, const UINT32* b);
void multiprecision_lshift_mod(UINT32* c, const UINT32* a);
void multiprecision_mult(UINT32* c, const UINT32* a, const UINT32* b);  // c: 16 words
void multiprecision_fast_mod_P256(UINT32* c, const UINT32* a);  // a: 16 words
void multiprecision_mersenns_mult_mod(UINT32* c, const UINT32* a, const UINT32* b);
void multiprecision_mersenns_squa_mod(UINT32* c, const UINT32* a);
void multiprecision_inv_mod(UINT32* aminus, const UINT32* a);  // a^-1 mod p; 0 for 0

// ----- Points ------------------------------------------------------------------------------------

// q = 2p; q may be p.
void ecc_point_double(tP256_POINT* q, const tP256_POINT* p);
// r = p + q with q affine (z = 1 or the point at infinity); r may be p.
void ecc_point_add_mixed(tP256_POINT* r, const tP256_POINT* p, const tP256_POINT* q);
// q = k * p for an affine point p, returned affine; the point at infinity comes back as (0, 0).
void ECC_PointMult(tP256_POINT* q, const tP256_POINT* p, const UINT32* k);
// TRUE when the affine (x, y) lies on the curve with both coordinates below p.
bool ECC_ValidatePoint(const tP256_POINT* p);
