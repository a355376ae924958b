// AES-CMAC (RFC 4493) on least-significant-first buffers, and the Secure Connections toolbox built
// on it (f4, f5, f6, g2). The message sits at the top of a zeroed buffer of whole blocks, so the
// RFC's first block is the highest 16 bytes and the padded last block the lowest.
#include <cstring>

#include "gki/gki.h"
#include "stack/smp/aes.h"
#include "stack/smp/smp_crypto_int.h"

namespace {

// The state of the one computation that may run; released after each.
struct tCMAC_CB {
  UINT8* text;   // GKI buffer of `round` blocks
  UINT16 len;    // message bytes
  UINT16 round;  // blocks
};
tCMAC_CB cmac_cb;

constexpr UINT8 kCmacRb = 0x87;  // the RFC's R_128
constexpr UINT8 kCmacPadMarker = 0x80;

void ReleaseCmac() {
  if (cmac_cb.text != nullptr) GKI_freebuf(cmac_cb.text);
  cmac_cb = {};
}

// Doubles a block held most significant byte first in GF(2^128), as the subkeys are derived.
void DoubleSubkey(const UINT8 in[AES_BLOCK_SIZE], UINT8 out[AES_BLOCK_SIZE]) {
  const bool carry = (in[0] & 0x80) != 0;
  for (int i = 0; i < AES_BLOCK_SIZE - 1; ++i) {
    out[i] = static_cast<UINT8>((in[i] << 1) | (in[i + 1] >> 7));
  }
  out[AES_BLOCK_SIZE - 1] = static_cast<UINT8>(in[AES_BLOCK_SIZE - 1] << 1);
  if (carry) out[AES_BLOCK_SIZE - 1] ^= kCmacRb;
}

// Pads the last block when the message does not fill it, and XORs it with the matching subkey
// (K1 for a full block, K2 for a padded one). `subkey` is most significant byte first; the block
// is the lowest 16 bytes of the buffer, least significant byte first.
void PrepareLastBlock(const UINT8 k1[AES_BLOCK_SIZE], const UINT8 k2[AES_BLOCK_SIZE]) {
  const bool full = cmac_cb.len != 0 && cmac_cb.len % AES_BLOCK_SIZE == 0;
  UINT8* last = cmac_cb.text;
  const UINT8* subkey = k1;
  if (!full) {
    last[cmac_cb.round * AES_BLOCK_SIZE - cmac_cb.len - 1] = kCmacPadMarker;
    subkey = k2;
  }
  for (int i = 0; i < AES_BLOCK_SIZE; ++i) last[i] ^= subkey[AES_BLOCK_SIZE - 1 - i];
}

BOOLEAN ComputeTag(const UINT8* key, UINT8 tag[AES_BLOCK_SIZE]) {
  UINT8 reversed_key[BT_OCTET16_LEN];
  smp_reverse_copy(reversed_key, key, BT_OCTET16_LEN);
  tAES_KEY_SCHEDULE ks;
  if (!aes_set_key(reversed_key, BT_OCTET16_LEN, &ks)) return FALSE;

  UINT8 l[AES_BLOCK_SIZE] = {};
  if (!aes_encrypt(l, l, &ks)) return FALSE;
  UINT8 k1[AES_BLOCK_SIZE];
  UINT8 k2[AES_BLOCK_SIZE];
  DoubleSubkey(l, k1);
  DoubleSubkey(k1, k2);
  PrepareLastBlock(k1, k2);

  UINT8 x[AES_BLOCK_SIZE] = {};
  for (int block = cmac_cb.round - 1; block >= 0; --block) {
    const UINT8* m = cmac_cb.text + block * AES_BLOCK_SIZE;
    for (int i = 0; i < AES_BLOCK_SIZE; ++i) x[i] ^= m[AES_BLOCK_SIZE - 1 - i];
    if (!aes_encrypt(x, x, &ks)) return FALSE;
  }
  std::memcpy(tag, x, AES_BLOCK_SIZE);
  return TRUE;
}

}  // namespace

BOOLEAN AES128_CMAC(const UINT8* key, const UINT8* input, UINT16 length, UINT16 mac_len,
                    UINT8* p_mac) {
  if (key == nullptr || p_mac == nullptr || (input == nullptr && length != 0) || mac_len == 0 ||
      mac_len > SMP_CMAC_TAG_SIZE) {
    SMP_CRYPTO_TRACE_ERROR("AES128_CMAC: bad arguments");
    return FALSE;
  }
  if (cmac_cb.text != nullptr) {
    SMP_CRYPTO_TRACE_ERROR("AES128_CMAC: a computation is already running");
    return FALSE;
  }
  const UINT32 blocks = length == 0 ? 1 : (length + AES_BLOCK_SIZE - 1u) / AES_BLOCK_SIZE;
  const UINT32 size = blocks * AES_BLOCK_SIZE;
  SMP_CRYPTO_TRACE_DEBUG("AES128_CMAC started, allocate buffer size = %d", static_cast<int>(size));
  void* buf = size <= 0xFFFF ? GKI_getbuf(static_cast<UINT16>(size)) : nullptr;
  if (buf == nullptr) {
    SMP_CRYPTO_TRACE_ERROR("No resources");
    return FALSE;
  }
  cmac_cb.text = static_cast<UINT8*>(buf);
  cmac_cb.len = length;
  cmac_cb.round = static_cast<UINT16>(blocks);
  std::memset(cmac_cb.text, 0, size);
  if (length != 0) std::memcpy(cmac_cb.text + size - length, input, length);

  UINT8 tag[AES_BLOCK_SIZE];
  const BOOLEAN ok = ComputeTag(key, tag);
  ReleaseCmac();
  if (!ok) {
    SMP_CRYPTO_TRACE_ERROR("No resources");
    return FALSE;
  }
  // The tag is most significant byte first here; its top mac_len bytes go out reversed.
  smp_reverse_copy(p_mac, tag, mac_len);
  return TRUE;
}

// ----- Secure Connections toolbox ----------------------------------------------------------------
// Each message is the Core notation's concatenation written backwards, so that every field keeps
// its least-significant-first bytes.

namespace {

constexpr int kF4MessageLen = 1 + 2 * BT_OCTET32_LEN;
constexpr int kF5MessageLen = 2 + 2 * 7 + 2 * BT_OCTET16_LEN + 4 + 1;
constexpr int kF6MessageLen = 2 * 7 + SMP_IOCAP_LEN + 3 * BT_OCTET16_LEN;
constexpr int kG2MessageLen = BT_OCTET16_LEN + 2 * BT_OCTET32_LEN;
constexpr int kAddrLen = BD_ADDR_LEN + 1;  // address and its type, as f5 and f6 take it

// f5's SALT, least significant byte first (0x6C888391AAF5A53860370BDB5A6083BE).
constexpr UINT8 kF5Salt[BT_OCTET16_LEN] = {0xBE, 0x83, 0x60, 0x5A, 0xDB, 0x0B, 0x37, 0x60,
                                           0x38, 0xA5, 0xF5, 0xAA, 0x91, 0x83, 0x88, 0x6C};
constexpr UINT32 kF5KeyId = 0x62746C65;  // "btle"
constexpr UINT16 kF5Length = 256;        // bits of the derived key material
constexpr UINT8 kF5CounterMacKey = 0;
constexpr UINT8 kF5CounterLtk = 1;

UINT8* PutBytes(UINT8* p, const UINT8* src, int len) {
  std::memcpy(p, src, len);
  return p + len;
}

// An address as a 56-bit value: the address reversed, its type in the top byte.
UINT8* PutAddr(UINT8* p, UINT8 type, const BD_ADDR addr) {
  smp_reverse_copy(p, addr, BD_ADDR_LEN);
  p[BD_ADDR_LEN] = type;
  return p + kAddrLen;
}

}  // namespace

BOOLEAN smp_calc_f4(const BT_OCTET32 u, const BT_OCTET32 v, const BT_OCTET16 x, UINT8 z,
                    BT_OCTET16 out) {
  UINT8 msg[kF4MessageLen];
  UINT8* p = msg;
  *p++ = z;
  p = PutBytes(p, v, BT_OCTET32_LEN);
  PutBytes(p, u, BT_OCTET32_LEN);
  if (!AES128_CMAC(x, msg, kF4MessageLen, BT_OCTET16_LEN, out)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_f4 failed");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN smp_calc_f5(const BT_OCTET32 w, const BT_OCTET16 n1, const BT_OCTET16 n2, UINT8 a1_type,
                    const BD_ADDR a1, UINT8 a2_type, const BD_ADDR a2, BT_OCTET16 mac_key,
                    BT_OCTET16 ltk) {
  BT_OCTET16 t;
  if (!AES128_CMAC(kF5Salt, w, BT_OCTET32_LEN, BT_OCTET16_LEN, t)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_f5 failed to calc T");
    return FALSE;
  }
  UINT8 msg[kF5MessageLen];
  UINT8* p = msg;
  *p++ = static_cast<UINT8>(kF5Length);
  *p++ = static_cast<UINT8>(kF5Length >> 8);
  p = PutAddr(p, a2_type, a2);
  p = PutAddr(p, a1_type, a1);
  p = PutBytes(p, n2, BT_OCTET16_LEN);
  p = PutBytes(p, n1, BT_OCTET16_LEN);
  for (int i = 0; i < 4; ++i) *p++ = static_cast<UINT8>(kF5KeyId >> (8 * i));
  UINT8* counter = p;

  *counter = kF5CounterMacKey;
  if (!AES128_CMAC(t, msg, kF5MessageLen, BT_OCTET16_LEN, mac_key)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_f5 failed to calc MacKey");
    return FALSE;
  }
  *counter = kF5CounterLtk;
  if (!AES128_CMAC(t, msg, kF5MessageLen, BT_OCTET16_LEN, ltk)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_f5 failed to calc LTK");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN smp_calc_f6(const BT_OCTET16 w, const BT_OCTET16 n1, const BT_OCTET16 n2,
                    const BT_OCTET16 r, const UINT8 iocap[SMP_IOCAP_LEN], UINT8 a1_type,
                    const BD_ADDR a1, UINT8 a2_type, const BD_ADDR a2, BT_OCTET16 out) {
  UINT8 msg[kF6MessageLen];
  UINT8* p = msg;
  p = PutAddr(p, a2_type, a2);
  p = PutAddr(p, a1_type, a1);
  p = PutBytes(p, iocap, SMP_IOCAP_LEN);
  p = PutBytes(p, r, BT_OCTET16_LEN);
  p = PutBytes(p, n2, BT_OCTET16_LEN);
  PutBytes(p, n1, BT_OCTET16_LEN);
  if (!AES128_CMAC(w, msg, kF6MessageLen, BT_OCTET16_LEN, out)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_f6 failed");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN smp_calc_g2(const BT_OCTET32 u, const BT_OCTET32 v, const BT_OCTET16 x,
                    const BT_OCTET16 y, UINT32* p_value) {
  UINT8 msg[kG2MessageLen];
  UINT8* p = msg;
  p = PutBytes(p, y, BT_OCTET16_LEN);
  p = PutBytes(p, v, BT_OCTET32_LEN);
  PutBytes(p, u, BT_OCTET32_LEN);
  BT_OCTET16 tag;
  if (!AES128_CMAC(x, msg, kG2MessageLen, BT_OCTET16_LEN, tag)) {
    SMP_CRYPTO_TRACE_ERROR("smp_calc_g2 failed");
    return FALSE;
  }
  const UINT32 low = static_cast<UINT32>(tag[0]) | (static_cast<UINT32>(tag[1]) << 8) |
                     (static_cast<UINT32>(tag[2]) << 16) | (static_cast<UINT32>(tag[3]) << 24);
  *p_value = low % SMP_G2_MODULUS;
  // The value is the pairing's secret until both sides compared it: its last two digits only.
  SMP_CRYPTO_TRACE_DEBUG("Value for numeric comparison ends in %02u", static_cast<unsigned>(*p_value % 100));
  return TRUE;
}
