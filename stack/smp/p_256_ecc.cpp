// P-256 points in Jacobian coordinates (a = -3), scalar multiplication through the non-adjacent
// form, and the byte-level key functions SMP uses.
#include <cstring>

#include "stack/smp/p_256_ecc.h"
#include "stack/smp/smp_crypto_int.h"

namespace {

// Multiplies a P-256 point by a 256-bit scalar and wraps that in key checks, public key derivation
// and the shared secret. The byte-level functions load 32-byte numbers into word arrays, check
// them, call ECC_PointMult and store affine coordinates back as bytes. ECC_PointMult recodes the
// scalar into signed digits, then doubles and adds in Jacobian form, so that the costly inversion
// happens once at the end. Z = 0 stands for the point at infinity throughout. The range and curve
// checks must come before the multiplication, which does not make them itself.
constexpr int kWords = KEY_LENGTH_DWORDS_P256;
// Digits of the non-adjacent form: 2 bits each, 4 to a byte. A 256-bit number has at most 257.
constexpr int kNafBytes = 65;
// Two-bit codes for the digits 0, +1 and -1. NafDigit returns the code, so -1 reads back as 3 and
// must be compared by name, not used as a number.
constexpr UINT8 kNafZero = 0;
constexpr UINT8 kNafPlus = 1;
constexpr UINT8 kNafMinus = 3;

bool IsInfinity(const tP256_POINT* p) { return multiprecision_iszero(p->z); }

// X and Y are cleared too, so a caller that stores the coordinates without testing Z writes zeros.
void SetInfinity(tP256_POINT* p) {
  multiprecision_init(p->x);
  multiprecision_init(p->y);
  multiprecision_init(p->z);
}

void SetOne(UINT32* a) {
  multiprecision_init(a);
  a[0] = 1;
}

// The digits of k, least significant first; returns their number.
int ComputeNaf(UINT8 naf[kNafBytes], const UINT32* k) {
  // One more word than k: rounding a -1 digit up may carry out of the top word.
  UINT32 n[kWords + 1];
  std::memcpy(n, k, kWords * sizeof(UINT32));
  n[kWords] = 0;
  // Digits are ORed into place below, so the array has to start out clear.
  std::memset(naf, 0, kNafBytes);
  auto is_zero = [&n] {
    for (UINT32 w : n) {
      if (w != 0) return false;
    }
    return true;
  };
  int digits = 0;
  while (!is_zero()) {
    UINT8 digit = kNafZero;
    // An odd n takes the digit that leaves a multiple of 4, so the next digit is 0 and no two
    // neighbours are nonzero. For k = 7: 7 mod 4 is 3, giving -1 and n = 8; two zeros and a +1
    // follow, so 7 = 8 - 1 in 4 digits.
    if (n[0] & 1) {
      if ((n[0] & 3) == 1) {
        digit = kNafPlus;
        n[0] &= ~1u;
      } else {
        digit = kNafMinus;
        for (UINT32& w : n) {  // n += 1
          // The carry moves on only while a word wraps to 0.
          if (++w != 0) break;
        }
      }
    }
    naf[digits / 4] |= static_cast<UINT8>(digit << (2 * (digits % 4)));
    ++digits;
    // The top word takes its high bit from the extra word, so a carry out of 256 bits comes back
    // down here.
    for (int i = 0; i < kWords; ++i) n[i] = (n[i] >> 1) | (n[i + 1] << 31);
    n[kWords] >>= 1;
  }
  return digits;
}

UINT8 NafDigit(const UINT8 naf[kNafBytes], int i) { return (naf[i / 4] >> (2 * (i % 4))) & 3; }

// Least significant byte first, whatever the host's byte order: bytes 01 02 00 00 become the word
// 0x0201.
void LoadNum(UINT32* a, const UINT8* bytes) {
  for (int i = 0; i < kWords; ++i) {
    const UINT8* b = bytes + 4 * i;
    a[i] = static_cast<UINT32>(b[0]) | (static_cast<UINT32>(b[1]) << 8) |
           (static_cast<UINT32>(b[2]) << 16) | (static_cast<UINT32>(b[3]) << 24);
  }
}

void StoreNum(UINT8* bytes, const UINT32* a) {
  for (int i = 0; i < kWords; ++i) {
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<UINT8>(a[i] >> (8 * j));
  }
}

}  // namespace

// q may be p: each coordinate of p is read for the last time before the same coordinate of q is
// written.
void ecc_point_double(tP256_POINT* q, const tP256_POINT* p) {
  if (IsInfinity(p)) {
    SetInfinity(q);
    return;
  }
  UINT32 t1[kWords], t2[kWords], m[kWords], s[kWords], y2[kWords];
  // M = 3 (X - Z^2)(X + Z^2), the a = -3 form of 3 X^2 + a Z^4.
  multiprecision_mersenns_squa_mod(t1, p->z);
  // X - Z^2 has to be taken first, because the next line replaces Z^2 in t1 with X + Z^2.
  multiprecision_sub_mod(t2, p->x, t1);
  multiprecision_add_mod(t1, p->x, t1);
  multiprecision_mersenns_mult_mod(t2, t2, t1);
  multiprecision_lshift_mod(m, t2);
  multiprecision_add_mod(m, m, t2);
  // S = 4 X Y^2
  multiprecision_mersenns_squa_mod(y2, p->y);
  multiprecision_mersenns_mult_mod(s, p->x, y2);
  multiprecision_lshift_mod(s, s);
  multiprecision_lshift_mod(s, s);
  // Z' = 2 Y Z (before Y is overwritten when q is p)
  multiprecision_mersenns_mult_mod(q->z, p->y, p->z);
  multiprecision_lshift_mod(q->z, q->z);
  // X' = M^2 - 2 S
  multiprecision_mersenns_squa_mod(t1, m);
  multiprecision_sub_mod(t1, t1, s);
  multiprecision_sub_mod(q->x, t1, s);
  // Y' = M (S - X') - 8 Y^4
  multiprecision_sub_mod(t2, s, q->x);
  multiprecision_mersenns_mult_mod(t2, m, t2);
  multiprecision_mersenns_squa_mod(t1, y2);
  // Three doublings turn Y^4 into 8 Y^4.
  multiprecision_lshift_mod(t1, t1);
  multiprecision_lshift_mod(t1, t1);
  multiprecision_lshift_mod(t1, t1);
  multiprecision_sub_mod(q->y, t2, t1);
}

// q must be affine: its Z is only tested for infinity and otherwise taken as 1, which saves the
// multiplications by powers of Z2. p may have any Z.
void ecc_point_add_mixed(tP256_POINT* r, const tP256_POINT* p, const tP256_POINT* q) {
  if (IsInfinity(q)) {
    if (r != p) *r = *p;
    return;
  }
  if (IsInfinity(p)) {
    multiprecision_copy(r->x, q->x);
    multiprecision_copy(r->y, q->y);
    SetOne(r->z);
    return;
  }
  UINT32 z2[kWords], z3[kWords], h[kWords], rr[kWords], h2[kWords], h3[kWords], xh2[kWords];
  UINT32 y1h3[kWords];
  // H = X2 Z1^2 - X1, R = Y2 Z1^3 - Y1
  multiprecision_mersenns_squa_mod(z2, p->z);
  multiprecision_mersenns_mult_mod(z3, z2, p->z);
  multiprecision_mersenns_mult_mod(h, q->x, z2);
  multiprecision_sub_mod(h, h, p->x);
  multiprecision_mersenns_mult_mod(rr, q->y, z3);
  multiprecision_sub_mod(rr, rr, p->y);
  // H = 0 means both points have the same affine x, so they are equal or opposite; R tells which.
  if (multiprecision_iszero(h)) {
    if (multiprecision_iszero(rr)) {
      // The same point: the addition formula degenerates, so double instead.
      tP256_POINT affine_q;
      multiprecision_copy(affine_q.x, q->x);
      multiprecision_copy(affine_q.y, q->y);
      SetOne(affine_q.z);
      ecc_point_double(r, &affine_q);
    } else {
      SetInfinity(r);  // p = -q
    }
    return;
  }
  multiprecision_mersenns_squa_mod(h2, h);
  multiprecision_mersenns_mult_mod(h3, h2, h);
  multiprecision_mersenns_mult_mod(xh2, p->x, h2);
  multiprecision_mersenns_mult_mod(y1h3, p->y, h3);
  // From here on p's coordinates are no longer read, so r may be p.
  multiprecision_mersenns_mult_mod(r->z, p->z, h);
  // X3 = R^2 - H^3 - 2 X1 H^2
  multiprecision_mersenns_squa_mod(z2, rr);
  multiprecision_sub_mod(z2, z2, h3);
  multiprecision_sub_mod(z2, z2, xh2);
  multiprecision_sub_mod(r->x, z2, xh2);
  // Y3 = R (X1 H^2 - X3) - Y1 H^3
  multiprecision_sub_mod(xh2, xh2, r->x);
  multiprecision_mersenns_mult_mod(xh2, rr, xh2);
  multiprecision_sub_mod(r->y, xh2, y1h3);
}

// Reads p as affine and ignores its Z. The result has Z = 1, or is all zeros for infinity, as for
// k = 0, where there are no digits and the loop does not run.
void ECC_PointMult(tP256_POINT* q, const tP256_POINT* p, const UINT32* k) {
  tP256_POINT base;
  multiprecision_copy(base.x, p->x);
  multiprecision_copy(base.y, p->y);
  SetOne(base.z);
  tP256_POINT minus_base = base;
  multiprecision_sub(minus_base.y, curve_p256.p, base.y);
  // The negative of y = 0 is 0, but the subtraction gives p, which is outside the range 0 to p -
  // 1.
  if (multiprecision_iszero(base.y)) multiprecision_init(minus_base.y);

  UINT8 naf[kNafBytes];
  const int digits = ComputeNaf(naf, k);
  tP256_POINT r;
  SetInfinity(&r);
  // Most significant digit first. For k = 7 the digits +1, 0, 0, -1 take r through G, 2G, 4G and
  // 8G - G, with G as the base point. The first doubling acts on infinity and leaves it there.
  for (int i = digits - 1; i >= 0; --i) {
    ecc_point_double(&r, &r);
    const UINT8 digit = NafDigit(naf, i);
    if (digit == kNafPlus) {
      ecc_point_add_mixed(&r, &r, &base);
    } else if (digit == kNafMinus) {
      ecc_point_add_mixed(&r, &r, &minus_base);
    }
  }

  if (IsInfinity(&r)) {
    SetInfinity(q);
    return;
  }
  // Back to affine with one inversion: x = X / Z^2, y = Y / Z^3.
  UINT32 z_inv[kWords], z_inv2[kWords];
  multiprecision_inv_mod(z_inv, r.z);
  multiprecision_mersenns_squa_mod(z_inv2, z_inv);
  multiprecision_mersenns_mult_mod(q->x, r.x, z_inv2);
  // z_inv2 becomes Z^-3 here, so x must already have been computed from Z^-2.
  multiprecision_mersenns_mult_mod(z_inv2, z_inv2, z_inv);
  multiprecision_mersenns_mult_mod(q->y, r.y, z_inv2);
  SetOne(q->z);
}

// Z is not read; the point is taken as affine. The pair (0, 0) fails because b is not 0, so the
// zeros smp_p256_public_key writes for an unusable private key do not pass as a key.
bool ECC_ValidatePoint(const tP256_POINT* p) {
  // The equation holds modulo p, so without this test x and x + p would both pass for the same
  // point.
  if (multiprecision_compare(p->x, curve_p256.p) >= 0 ||
      multiprecision_compare(p->y, curve_p256.p) >= 0) {
    return false;
  }
  // y^2 = x^3 - 3x + b
  UINT32 lhs[kWords], rhs[kWords], t[kWords];
  multiprecision_mersenns_squa_mod(lhs, p->y);
  multiprecision_mersenns_squa_mod(rhs, p->x);
  multiprecision_mersenns_mult_mod(rhs, rhs, p->x);
  multiprecision_lshift_mod(t, p->x);
  multiprecision_add_mod(t, t, p->x);
  multiprecision_sub_mod(rhs, rhs, t);
  multiprecision_add_mod(rhs, rhs, curve_p256.b);
  return multiprecision_compare(lhs, rhs) == 0;
}

// ----- Keys as SMP holds them --------------------------------------------------------------------

BOOLEAN smp_p256_private_key_usable(const BT_OCTET32 private_key) {
  UINT32 d[kWords];
  LoadNum(d, private_key);
  return !multiprecision_iszero(d) && multiprecision_compare(d, curve_p256.n) < 0;
}

// There is no status to return: an unusable private key shows only as x and y all zero.
void smp_p256_public_key(const BT_OCTET32 private_key, BT_OCTET32 x, BT_OCTET32 y) {
  tP256_POINT q;
  if (smp_p256_private_key_usable(private_key)) {
    UINT32 d[kWords];
    LoadNum(d, private_key);
    ECC_PointMult(&q, &curve_p256.G, d);
  } else {
    SMP_CRYPTO_TRACE_ERROR("smp_p256_public_key: private key 0 or not below the group order");
    SetInfinity(&q);
  }
  StoreNum(x, q.x);
  StoreNum(y, q.y);
}

BOOLEAN smp_p256_public_key_valid(const BT_OCTET32 x, const BT_OCTET32 y) {
  tP256_POINT p;
  LoadNum(p.x, x);
  LoadNum(p.y, y);
  SetOne(p.z);
  return ECC_ValidatePoint(&p);
}

BOOLEAN smp_p256_peer_key_acceptable(const BT_OCTET32 peer_x, const BT_OCTET32 peer_y,
                                     const BT_OCTET32 own_x, const BT_OCTET32 own_y) {
  if (!smp_p256_public_key_valid(peer_x, peer_y)) {
    SMP_CRYPTO_TRACE_ERROR("peer public key is not a point of P-256");
    return FALSE;
  }
  // Our own key lies on the curve, so the check above cannot catch it.
  if (std::memcmp(peer_x, own_x, BT_OCTET32_LEN) == 0 &&
      std::memcmp(peer_y, own_y, BT_OCTET32_LEN) == 0) {
    SMP_CRYPTO_TRACE_ERROR("peer public key is our own");
    return FALSE;
  }
  return TRUE;
}

// Checks both inputs itself, so it does not depend on an earlier smp_p256_peer_key_acceptable
// call. On FALSE dhkey is all zeros, and the caller must go by the return value.
BOOLEAN smp_p256_dhkey(const BT_OCTET32 private_key, const BT_OCTET32 peer_x,
                       const BT_OCTET32 peer_y, BT_OCTET32 dhkey) {
  if (!smp_p256_private_key_usable(private_key)) {
    SMP_CRYPTO_TRACE_ERROR("smp_p256_dhkey: private key 0 or not below the group order");
    std::memset(dhkey, 0, BT_OCTET32_LEN);
    return FALSE;
  }
  tP256_POINT peer;
  LoadNum(peer.x, peer_x);
  LoadNum(peer.y, peer_y);
  SetOne(peer.z);
  if (!ECC_ValidatePoint(&peer)) {
    SMP_CRYPTO_TRACE_ERROR("smp_p256_dhkey: peer public key is not a point of P-256");
    std::memset(dhkey, 0, BT_OCTET32_LEN);
    return FALSE;
  }
  UINT32 d[kWords];
  LoadNum(d, private_key);
  tP256_POINT q;
  ECC_PointMult(&q, &peer, d);
  // The shared secret is the x coordinate alone; y is dropped.
  StoreNum(dhkey, q.x);
  return TRUE;
}
