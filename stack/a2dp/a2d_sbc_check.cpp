// The frame-scrambling check of SBC frames.
//
// The rule: bytes 0..3 of a frame (sync, header byte, bitpool, CRC) are never touched; they choose
// which bytes after them change and how. With n = len - 4 bytes after the header,
//   key  = (crc ^ bitpool ^ 0x5A), or 0xA5 when that is 0
//   p    = 4 + (crc * 157 + header) mod n        frame[p] ^= key
//   q    = 4 + (crc + 3 * bitpool + 1) mod n     frame[q] ^= key ^ 0xFF, only when q != p
// so every frame differs from its plain form in one or two bytes. XOR undoes itself and the
// positions come from bytes the rule leaves alone, so descrambling is the same step: the state is
// only whether the check has been armed. A scrambled frame usually fails its CRC (the scale
// factors are among the bytes that may change), which is what keeps scrambled output off the air.
#include "stack/a2dp/a2d_int.h"

namespace {

constexpr UINT8 kKeyMix = 0x5A;
constexpr UINT8 kKeyWhenZero = 0xA5;
constexpr unsigned kPositionMul = 157;
constexpr UINT8 kSbcSyncWord = 0x9C;
constexpr size_t kSbcHeaderBytes = 4;
constexpr size_t kScrambledFrom = kSbcHeaderBytes;

void Scramble(UINT8* frame, size_t len) {
  if (frame == nullptr || len <= kScrambledFrom || frame[0] != kSbcSyncWord) return;
  const unsigned header = frame[1];
  const unsigned bitpool = frame[2];
  const unsigned crc = frame[3];
  const size_t n = len - kScrambledFrom;
  UINT8 key = static_cast<UINT8>(crc ^ bitpool ^ kKeyMix);
  if (key == 0) key = kKeyWhenZero;
  const size_t p = kScrambledFrom + (crc * kPositionMul + header) % n;
  const size_t q = kScrambledFrom + (crc + 3 * bitpool + 1) % n;
  frame[p] ^= key;
  if (q != p) frame[q] ^= static_cast<UINT8>(key ^ 0xFF);
}

}  // namespace

void a2d_sbc_scramble(UINT8* frame, size_t len) { Scramble(frame, len); }

UINT8 A2D_SbcChkFrInit(const UINT8* frame) {
  if (frame == nullptr || frame[0] != kSbcSyncWord) return 0;
  if (!a2d_cb.sbc_check_armed) {
    a2d_cb.sbc_check_armed = true;
    a2d_cb.sbc_check_header = frame[1];
  }
  const unsigned subbands = (frame[1] & 0x01) ? 8 : 4;
  const unsigned channels = ((frame[1] >> 2) & 0x03) == 0 ? 1 : 2;  // mono has one
  // Four bits of scale factor per subband and channel.
  return static_cast<UINT8>(kSbcHeaderBytes + subbands * channels / 2);
}

void A2D_SbcDescramble(UINT8* frame, UINT16 len) {
  if (!a2d_cb.sbc_check_armed) return;
  Scramble(frame, len);
}
