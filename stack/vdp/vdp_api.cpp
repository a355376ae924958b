/*
 * Packs and unpacks the byte layouts used for video streaming: the standard codec element, the
 * vendor-specific element and the H.263 payload header. It also holds the control block that the
 * service search shares. Each builder checks its arguments before it writes to the caller's
 * buffer, and each parser checks the bytes before it fills an output, so a refused call leaves the
 * outputs as they were. The packing functions keep no state; here only VDP_Init and
 * VDP_SetTraceLevel touch the control block.
 */
#include "stack/vdp/vdp_api.h"

#include "stack/vdp/vdp_int.h"

tVDP_CB vdp_cb = {{}, VDP_DEFAULT_TRACE_LEVEL};

namespace {

constexpr UINT8 kMaxMediaType = 2;
constexpr UINT8 kMediaTypeByteLimit = 0x30;  // media types 0..2 in the high nibble
constexpr UINT8 kMpeg4LevelBits = 0xF0;
constexpr UINT8 kH263LevelBits = 0xE0;

UINT8 LevelBits(UINT8 codec_type) {
  return codec_type == VDP_MEDIA_CT_MPEG4 ? kMpeg4LevelBits : kH263LevelBits;
}
// A range test is enough because the four codes run from 1 to 4 without a gap; 0 and the vendor
// code 0xFF fall outside.
bool KnownCodec(UINT8 codec_type) {
  return codec_type >= VDP_MEDIA_CT_H263_P0 && codec_type <= VDP_MEDIA_CT_H263_P8;
}

// H.263 payload header: byte 0 reserved bits 7-3, P bit 2, V bit 1, PLEN's top bit in bit 0;
// byte 1 PLEN's low 5 bits in 7-3 and PEBIT in 2-0.
constexpr UINT8 kH263Reserved = 0xF8;
constexpr UINT8 kH263P = 0x04;
constexpr UINT8 kH263V = 0x02;
constexpr UINT8 kH263HeaderLen = 2;
constexpr UINT8 kStartCodeMask = 0xFC;
constexpr UINT8 kStartCodeRest = 0x80;  // 100000xx after the two omitted zero bytes

}  // namespace

// Also forgets a running search: its service_uuid becomes 0, and the late SDP callback then
// returns without calling anyone.
void VDP_Init(void) { vdp_cb = {{}, VDP_DEFAULT_TRACE_LEVEL}; }

UINT8 VDP_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) vdp_cb.trace_level = level;
  return vdp_cb.trace_level;
}

UINT8 VDP_SetCodecInfo(UINT8* p_elem, UINT8 media_type, UINT8 codec_type, UINT8 levels) {
  // The codec is checked before its level mask is chosen, since LevelBits gives every code but
  // MPEG-4 the H.263 mask. Level 0x10 passes for MPEG-4 (0xF0) but not for H.263 (0xE0).
  if (p_elem == nullptr || media_type > kMaxMediaType || !KnownCodec(codec_type) ||
      (levels & ~LevelBits(codec_type))) {
    return VDP_INVALID_PARAMS;
  }
  p_elem[0] = VDP_CODEC_INFO_LEN;
  p_elem[1] = static_cast<UINT8>(media_type << 4);
  p_elem[2] = codec_type;
  // The lowest level is added here, so a caller may pass 0 and the element carries 0x80.
  p_elem[3] = static_cast<UINT8>(levels | VDP_LEVEL_LOWEST);
  return VDP_SUCCESS;
}

UINT8 VDP_GetCodecInfo(const UINT8* p_elem, UINT8* p_media_type, UINT8* p_codec_type, UINT8* p_levels) {
  if (p_elem == nullptr) return VDP_INVALID_PARAMS;
  const UINT8 codec_type = p_elem[2];
  const UINT8 levels = p_elem[3];
  if (p_elem[0] != VDP_CODEC_INFO_LEN || p_elem[1] >= kMediaTypeByteLimit || !KnownCodec(codec_type) ||
      !(levels & VDP_LEVEL_LOWEST) || (levels & ~LevelBits(codec_type))) {
    return VDP_WRONG_CODEC;
  }
  if (p_media_type != nullptr) *p_media_type = p_elem[1] >> 4;
  if (p_codec_type != nullptr) *p_codec_type = codec_type;
  if (p_levels != nullptr) *p_levels = levels;
  return VDP_SUCCESS;
}

UINT8 VDP_SetVsInfo(UINT8* p_elem, UINT8 media_type, UINT16 codec_id, const UINT8* p_extra, UINT8 extra_len) {
  if (p_elem == nullptr) return VDP_INVALID_PARAMS;
  // Must come before the size check: a null pointer means no extra bytes, whatever length came
  // with it.
  if (p_extra == nullptr) extra_len = 0;
  if (1 + VDP_VS_INFO_MIN_LEN + extra_len > VDP_CODEC_AREA_SIZE) return VDP_INVALID_PARAMS;
  p_elem[0] = static_cast<UINT8>(VDP_VS_INFO_MIN_LEN + extra_len);
  p_elem[1] = static_cast<UINT8>(media_type << 4);
  p_elem[2] = VDP_MEDIA_CT_VEND;
  p_elem[3] = static_cast<UINT8>(VDP_VENDOR_ID >> 24);
  p_elem[4] = static_cast<UINT8>(VDP_VENDOR_ID >> 16);
  p_elem[5] = static_cast<UINT8>(VDP_VENDOR_ID >> 8);
  p_elem[6] = static_cast<UINT8>(VDP_VENDOR_ID);
  p_elem[7] = static_cast<UINT8>(codec_id >> 8);
  p_elem[8] = static_cast<UINT8>(codec_id);
  for (UINT8 i = 0; i < extra_len; ++i) p_elem[9 + i] = p_extra[i];
  return VDP_SUCCESS;
}

UINT8 VDP_GetVsInfo(const UINT8* p_elem, UINT8* p_media_type, UINT32* p_vendor_id, UINT16* p_codec_id,
                    UINT8* p_extra, UINT8* p_extra_len) {
  if (p_elem == nullptr || p_vendor_id == nullptr || p_codec_id == nullptr) return VDP_INVALID_PARAMS;
  const UINT8 len = p_elem[0];
  const UINT8 media_type = p_elem[1] >> 4;
  // The upper length bound keeps the copy below inside the codec area: length 9 means one extra
  // byte, at index 9, the last of the ten.
  if (len < VDP_VS_INFO_MIN_LEN || len > VDP_CODEC_AREA_SIZE - 1 || (media_type != 1 && media_type != 2) ||
      p_elem[2] != VDP_MEDIA_CT_VEND) {
    return VDP_WRONG_CODEC;
  }
  if (p_media_type != nullptr) *p_media_type = media_type;
  *p_vendor_id = (static_cast<UINT32>(p_elem[3]) << 24) | (static_cast<UINT32>(p_elem[4]) << 16) |
                 (static_cast<UINT32>(p_elem[5]) << 8) | p_elem[6];
  *p_codec_id = static_cast<UINT16>((p_elem[7] << 8) | p_elem[8]);
  const UINT8 extra_len = static_cast<UINT8>(len - VDP_VS_INFO_MIN_LEN);
  // The count is reported even when no buffer is given for the bytes themselves.
  if (p_extra_len != nullptr) *p_extra_len = extra_len;
  if (p_extra != nullptr)
    for (UINT8 i = 0; i < extra_len; ++i) p_extra[i] = p_elem[9 + i];
  return VDP_SUCCESS;
}

UINT8 VDP_BldH263MplHdr(UINT8* p_dst, BOOLEAN p, BOOLEAN v, UINT8 plen, UINT8 pebit) {
  if (p_dst == nullptr || plen > VDP_H263_MAX_PLEN || pebit > VDP_H263_MAX_PEBIT) return 0;
  // PLEN is split over both bytes. For PLEN 37 (binary 100101) and PEBIT 3, bit 0 here becomes 1
  // and the next byte is 5 << 3 | 3 = 0x2B.
  p_dst[0] = static_cast<UINT8>((p ? kH263P : 0) | (v ? kH263V : 0) | (plen >> 5));
  p_dst[1] = static_cast<UINT8>(((plen & 0x1F) << 3) | (plen != 0 ? pebit : 0));
  return kH263HeaderLen;
}

UINT16 VDP_PrsH263MplHdr(UINT8* p_pkt, UINT16 pkt_len, BOOLEAN* p_p, BOOLEAN* p_v, UINT8* p_plen,
                         UINT8* p_pebit) {
  if (p_pkt == nullptr || pkt_len < kH263HeaderLen || (p_pkt[0] & kH263Reserved)) return 0;
  const bool p = p_pkt[0] & kH263P;
  const bool v = p_pkt[0] & kH263V;
  const UINT8 plen = static_cast<UINT8>(((p_pkt[0] & 0x01) << 5) | (p_pkt[1] >> 3));
  const UINT8 pebit = p_pkt[1] & 0x07;
  // Skips the header, the optional V byte and the extra picture header. With V set and PLEN 5 the
  // payload starts at 2 + 1 + 5 = 8, so the packet needs at least 9 bytes.
  UINT16 offset = static_cast<UINT16>(kH263HeaderLen + (v ? 1 : 0) + plen);
  // The payload's first byte must be inside the packet.
  if (offset >= pkt_len) return 0;
  if (p_p != nullptr) *p_p = p ? TRUE : FALSE;
  if (p_v != nullptr) *p_v = v ? TRUE : FALSE;
  if (p_plen != nullptr) *p_plen = plen;
  if (p_pebit != nullptr) *p_pebit = pebit;
  if (p && (p_pkt[offset] & kStartCodeMask) == kStartCodeRest) {
    p_pkt[offset - 1] = 0;
    p_pkt[offset - 2] = 0;
    offset = static_cast<UINT16>(offset - 2);
  }
  return offset;
}
