// MD5 message digest (RFC 1321): the digest of OBEX authentication and of reliable-session ids.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OBX_MD5_DIGEST_LEN = 16;

struct ObxMd5 {
  uint32_t state[4];
  uint64_t bit_count;
  uint8_t block[64];
};

void obx_md5_init(ObxMd5* p_ctx);
void obx_md5_update(ObxMd5* p_ctx, const void* p_data, size_t len);
// Writes the 16-byte digest; the context must be initialised again before another use.
void obx_md5_final(ObxMd5* p_ctx, uint8_t digest[OBX_MD5_DIGEST_LEN]);
