// SMP's cryptographic toolbox and P-256 key agreement, for the pairing procedures. Inputs and
// outputs are least significant byte first (as on the air), except Bluetooth addresses, which come
// as the stack keeps them (most significant byte first) and are reversed here. Only the BTU task
// calls these functions. The toolbox functions return FALSE only when AES or AES-CMAC could not run
// (no buffer); SMP turns that into a pairing failure.
#pragma once

#include "base/bt_types.h"
#include "stack/smp/smp_api.h"

// The trace level of the SMP cryptography; SMP's own trace-level call sets it too.
extern UINT8 smp_crypto_trace_level;

constexpr int BT_OCTET32_LEN = 32;
typedef UINT8 BT_OCTET32[BT_OCTET32_LEN];

// The 7 bytes of a Pairing Request or Response PDU, code included, as received or sent.
constexpr int SMP_PAIR_CMD_LEN = 7;
// IOcap of f6: IO capability, OOB data flag, authentication requirements, in this order.
constexpr int SMP_IOCAP_LEN = 3;

// ----- Legacy pairing and the key hierarchy (AES-128) --------------------------------------------

// c1: the legacy confirm value. The master is the initiator: ia/iat are its address and type.
BOOLEAN smp_calc_c1(const BT_OCTET16 k, const BT_OCTET16 r, const UINT8 preq[SMP_PAIR_CMD_LEN],
                    const UINT8 pres[SMP_PAIR_CMD_LEN], UINT8 iat, const BD_ADDR ia, UINT8 rat,
                    const BD_ADDR ra, BT_OCTET16 confirm);

// s1: the STK from the slave's random r1 and the master's random r2 (STK = s1(TK, Srand, Mrand)).
// The caller masks it to the key size (smp_mask_enc_key).
BOOLEAN smp_calc_s1(const BT_OCTET16 k, const BT_OCTET16 r1, const BT_OCTET16 r2, BT_OCTET16 stk);

// d1: a key diversified from ER by DIV; r selects which one.
constexpr UINT16 SMP_D1_R_LTK = 0;
constexpr UINT16 SMP_D1_R_CSRK = 1;
BOOLEAN smp_calc_d1(const BT_OCTET16 er, UINT16 div, UINT16 r, BT_OCTET16 key);

// dm: the mask of a DIV under DHK. EDIV = *p_dm XOR DIV.
BOOLEAN smp_calc_dm(const BT_OCTET16 dhk, const BT_OCTET8 rand, UINT16* p_dm);

// Zeroes the key bytes from `key_size` upwards (16 or more leaves the key whole).
void smp_mask_enc_key(UINT8 key_size, BT_OCTET16 key);

// ----- Secure Connections (AES-CMAC) -------------------------------------------------------------

// f4: commitments.
BOOLEAN smp_calc_f4(const BT_OCTET32 u, const BT_OCTET32 v, const BT_OCTET16 x, UINT8 z,
                    BT_OCTET16 out);

// f5: MacKey and LTK from the DHKey w; A1 the initiator's address and type, A2 the responder's.
BOOLEAN smp_calc_f5(const BT_OCTET32 w, const BT_OCTET16 n1, const BT_OCTET16 n2, UINT8 a1_type,
                    const BD_ADDR a1, UINT8 a2_type, const BD_ADDR a2, BT_OCTET16 mac_key,
                    BT_OCTET16 ltk);

// f6: DHKey checks.
BOOLEAN smp_calc_f6(const BT_OCTET16 w, const BT_OCTET16 n1, const BT_OCTET16 n2,
                    const BT_OCTET16 r, const UINT8 iocap[SMP_IOCAP_LEN], UINT8 a1_type,
                    const BD_ADDR a1, UINT8 a2_type, const BD_ADDR a2, BT_OCTET16 out);

// g2: the six-digit numeric comparison value, always below SMP_G2_MODULUS.
constexpr UINT32 SMP_G2_MODULUS = 1000000;
BOOLEAN smp_calc_g2(const BT_OCTET32 u, const BT_OCTET32 v, const BT_OCTET16 x,
                    const BT_OCTET16 y, UINT32* p_value);

// ----- P-256 key agreement -----------------------------------------------------------------------

// A private key is usable when, read as a 256-bit little-endian number, it is neither 0 nor at or
// above the group order n. SMP draws the 32 random bytes again until this holds: 0 would give the
// point at infinity as public key, and a number at or above n a key congruent to a smaller one.
BOOLEAN smp_p256_private_key_usable(const BT_OCTET32 private_key);

// The public key (x, y) of a private key. A private key that is not usable gives (0, 0).
void smp_p256_public_key(const BT_OCTET32 private_key, BT_OCTET32 x, BT_OCTET32 y);

// TRUE when (x, y) is a point of the curve: both coordinates below p, y^2 = x^3 - 3x + b mod p.
// (0, 0), the form of the point at infinity, is refused.
BOOLEAN smp_p256_public_key_valid(const BT_OCTET32 x, const BT_OCTET32 y);

// The check of a received Pairing Public Key: a point of the curve, and not our own public key
// sent back (a peer that reflects our key and values can pass passkey entry without the passkey).
BOOLEAN smp_p256_peer_key_acceptable(const BT_OCTET32 peer_x, const BT_OCTET32 peer_y,
                                     const BT_OCTET32 own_x, const BT_OCTET32 own_y);

// The DHKey: the x coordinate of private_key * (peer_x, peer_y). FALSE, with nothing computed and
// the DHKey zeroed, when the peer's key is not a point of the curve or the private key is not
// usable.
BOOLEAN smp_p256_dhkey(const BT_OCTET32 private_key, const BT_OCTET32 peer_x,
                       const BT_OCTET32 peer_y, BT_OCTET32 dhkey);
