// Runs every codec element parser of the A2DP and VDP libraries over arbitrary bytes. Elements
// sit in AVDTP's 10-byte codec area, so each parser gets a heap block of exactly that size (the
// input, cut or padded): a read past the area is caught. The H.263 header parser gets the input
// itself as a packet of its length.
#include <cstdint>
#include <cstring>
#include <memory>

#include "stack/a2dp/a2d_api.h"
#include "stack/vdp/vdp_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto area = std::make_unique<UINT8[]>(VDP_CODEC_AREA_SIZE);
  std::memset(area.get(), 0, VDP_CODEC_AREA_SIZE);
  std::memcpy(area.get(), data, size < VDP_CODEC_AREA_SIZE ? size : VDP_CODEC_AREA_SIZE);
  const UINT8* e = area.get();

  for (BOOLEAN caps : {FALSE, TRUE}) {
    A2D_SBC_CIE sbc;
    A2D_ParsSbcInfo(&sbc, e, caps);
    A2D_M12_CIE m12;
    A2D_ParsM12Info(&m12, e, caps);
    A2D_M24_CIE m24;
    A2D_ParsM24Info(&m24, e, caps);
  }
  BOOLEAN f, s, l;
  UINT8 n;
  A2D_ParsSbcMplHdr(e, &f, &s, &l, &n);
  UINT8 media, codec, levels;
  VDP_GetCodecInfo(e, &media, &codec, &levels);
  UINT32 vendor;
  UINT16 codec_id;
  UINT8 extra[VDP_CODEC_AREA_SIZE];
  UINT8 extra_len;
  VDP_GetVsInfo(e, &media, &vendor, &codec_id, extra, &extra_len);

  auto pkt = std::make_unique<UINT8[]>(size + 1);
  if (size != 0) std::memcpy(pkt.get(), data, size);
  BOOLEAN p, v;
  UINT8 plen, pebit;
  const UINT16 len = static_cast<UINT16>(size > 0xFFFF ? 0xFFFF : size);
  const UINT16 offset = VDP_PrsH263MplHdr(pkt.get(), len, &p, &v, &plen, &pebit);
  if (offset >= len && offset != 0) __builtin_trap();
  return 0;
}
