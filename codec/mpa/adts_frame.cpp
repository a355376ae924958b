/*
 * Unpacks the bit fields of an ADTS header, checking sync and layer only.
 */
#include "codec/mpa/adts_frame.h"

BOOLEAN adts_parse_header(const UINT8* p, tADTS_HDR* h) {
  // The mask skips the version and protection bits: second bytes F0, F1, F8 and F9 pass.
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return FALSE;
  h->profile = static_cast<UINT8>(p[2] >> 6);
  h->samp_idx = static_cast<UINT8>((p[2] >> 2) & 0x0F);
  h->ch_cfg = static_cast<UINT8>(((p[2] & 1) << 2) | (p[3] >> 6));
  h->frame_len = static_cast<UINT16>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
  h->fullness = static_cast<UINT16>(((p[5] & 0x1F) << 6) | (p[6] >> 2));
  h->raw_blocks = static_cast<UINT8>(p[6] & 3);
  h->hdr_len = (p[1] & 1) ? ADTS_HDR_LEN : ADTS_HDR_LEN_CRC;
  return TRUE;
}
