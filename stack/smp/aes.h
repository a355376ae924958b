// AES block encryption (FIPS-197), byte-oriented. Keys, blocks and results are in the standard's
// byte order, most significant byte first; SMP_Encrypt and AES128_CMAC reverse around it.
#pragma once

#include "base/bt_types.h"

constexpr int AES_BLOCK_SIZE = 16;
constexpr int AES_MAX_ROUNDS = 14;

struct tAES_KEY_SCHEDULE {
  UINT8 round_key[AES_MAX_ROUNDS + 1][AES_BLOCK_SIZE];
  UINT8 rounds;  // 10, 12 or 14; 0 marks a schedule that encrypts nothing
};

// Expands a key of 16, 24 or 32 bytes (also accepted: 128 or 192, the first two sizes in bits).
// FALSE, with the schedule marked invalid, for any other length.
BOOLEAN aes_set_key(const UINT8* key, UINT8 key_length, tAES_KEY_SCHEDULE* p_ks);

// Encrypts one block; `in` and `out` may be the same. FALSE for an invalid schedule.
BOOLEAN aes_encrypt(const UINT8 in[AES_BLOCK_SIZE], UINT8 out[AES_BLOCK_SIZE],
                    const tAES_KEY_SCHEDULE* p_ks);
