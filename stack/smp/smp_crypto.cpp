// SMP_Encrypt and the legacy toolbox (c1, s1, d1, dm). The toolbox lays its blocks out least
// significant byte first, as SMP holds every value, and leaves the reversal to SMP_Encrypt.
#include <cstring>

#include "stack/smp/aes.h"
#include "stack/smp/smp_crypto_int.h"

UINT8 smp_crypto_trace_level = BT_TRACE_LEVEL_DEBUG;

BOOLEAN SMP_Encrypt(const UINT8* key, UINT8 key_len, const UINT8* plain_text, UINT8 pt_len,
                    tSMP_ENC* p_out) {
  if (p_out == nullptr || key == nullptr || key_len != SMP_ENCRYPT_KEY_SIZE ||
      (plain_text == nullptr && pt_len != 0)) {
    SMP_CRYPTO_TRACE_ERROR("smp_encrypt_data Failed");
    return FALSE;
  }
  // The AES core takes its key and block most significant byte first.
  UINT8 text[AES_BLOCK_SIZE] = {};
  if (pt_len > AES_BLOCK_SIZE) pt_len = AES_BLOCK_SIZE;
  if (pt_len != 0) std::memcpy(text, plain_text, pt_len);
  UINT8 reversed_text[AES_BLOCK_SIZE];
  UINT8 reversed_key[SMP_ENCRYPT_KEY_SIZE];
  smp_reverse_copy(reversed_text, text, AES_BLOCK_SIZE);
  smp_reverse_copy(reversed_key, key, SMP_ENCRYPT_KEY_SIZE);

  tAES_KEY_SCHEDULE ks;
  UINT8 cipher[AES_BLOCK_SIZE];
  if (!aes_set_key(reversed_key, SMP_ENCRYPT_KEY_SIZE, &ks) ||
      !aes_encrypt(reversed_text, cipher, &ks)) {
    SMP_CRYPTO_TRACE_ERROR("smp_encrypt_data Failed");
    return FALSE;
  }
  p_out->status = 0;
  p_out->param_len = BT_OCTET16_LEN;
  p_out->opcode = SMP_ENCRYPT_RESULT_OPCODE;
  smp_reverse_copy(p_out->param_buf, cipher, AES_BLOCK_SIZE);
  return TRUE;
}

namespace {

// AES(k, text) into `out`; text and out may be the same.
BOOLEAN Encrypt(const BT_OCTET16 k, const UINT8 text[BT_OCTET16_LEN], BT_OCTET16 out) {
  tSMP_ENC enc;
  if (!SMP_Encrypt(k, BT_OCTET16_LEN, text, BT_OCTET16_LEN, &enc)) return FALSE;
  std::memcpy(out, enc.param_buf, BT_OCTET16_LEN);
  return TRUE;
}

void Xor16(UINT8* a, const UINT8* b) {
  for (int i = 0; i < BT_OCTET16_LEN; ++i) a[i] ^= b[i];
}

}  // namespace

BOOLEAN smp_calc_c1(const BT_OCTET16 k, const BT_OCTET16 r, const UINT8 preq[SMP_PAIR_CMD_LEN],
                    const UINT8 pres[SMP_PAIR_CMD_LEN], UINT8 iat, const BD_ADDR ia, UINT8 rat,
                    const BD_ADDR ra, BT_OCTET16 confirm) {
  // p1 = pres || preq || rat || iat and p2 = padding || ia || ra, least significant byte first.
  UINT8 p1[BT_OCTET16_LEN];
  p1[0] = iat;
  p1[1] = rat;
  std::memcpy(p1 + 2, preq, SMP_PAIR_CMD_LEN);
  std::memcpy(p1 + 2 + SMP_PAIR_CMD_LEN, pres, SMP_PAIR_CMD_LEN);
  UINT8 p2[BT_OCTET16_LEN] = {};
  smp_reverse_copy(p2, ra, BD_ADDR_LEN);
  smp_reverse_copy(p2 + BD_ADDR_LEN, ia, BD_ADDR_LEN);

  UINT8 block[BT_OCTET16_LEN];
  std::memcpy(block, r, BT_OCTET16_LEN);
  Xor16(block, p1);
  if (!Encrypt(k, block, block)) return FALSE;
  Xor16(block, p2);
  return Encrypt(k, block, confirm);
}

BOOLEAN smp_calc_s1(const BT_OCTET16 k, const BT_OCTET16 r1, const BT_OCTET16 r2, BT_OCTET16 stk) {
  // r' = r1' || r2': the low halves, r2's in the low bytes.
  constexpr int kHalf = BT_OCTET16_LEN / 2;
  UINT8 r_prime[BT_OCTET16_LEN];
  std::memcpy(r_prime, r2, kHalf);
  std::memcpy(r_prime + kHalf, r1, kHalf);
  return Encrypt(k, r_prime, stk);
}

BOOLEAN smp_calc_d1(const BT_OCTET16 er, UINT16 div, UINT16 r, BT_OCTET16 key) {
  // d' = padding || r || d
  UINT8 d_prime[BT_OCTET16_LEN] = {static_cast<UINT8>(div), static_cast<UINT8>(div >> 8),
                                   static_cast<UINT8>(r), static_cast<UINT8>(r >> 8)};
  return Encrypt(er, d_prime, key);
}

BOOLEAN smp_calc_dm(const BT_OCTET16 dhk, const BT_OCTET8 rand, UINT16* p_dm) {
  UINT8 r_prime[BT_OCTET16_LEN] = {};
  std::memcpy(r_prime, rand, BT_OCTET8_LEN);
  UINT8 out[BT_OCTET16_LEN];
  if (!Encrypt(dhk, r_prime, out)) return FALSE;
  *p_dm = static_cast<UINT16>(out[0] | (out[1] << 8));
  return TRUE;
}

void smp_mask_enc_key(UINT8 key_size, BT_OCTET16 key) {
  if (key_size < BT_OCTET16_LEN) std::memset(key + key_size, 0, BT_OCTET16_LEN - key_size);
}
