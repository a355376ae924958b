// AVDTP wire helpers shared by the message and media layers (avdt_wire.h).
#include "stack/avdt/avdt_wire.h"

#include <algorithm>
#include <cstring>

#include "stack/avdt/avdt_api.h"

// Number of packets needed for a message of len bytes. The first fragment and the later ones have
// headers of different size, so the rest after the first is divided by the later size and rounded
// up. With headers of 2 (single), 3 (start) and 1 (continue) bytes, an MTU of 48 and 100 bytes:
// 102 does not fit, the first takes 45, the other 55 need two more, giving 3.
UINT16 avdt_msg_nosp(UINT32 len, UINT16 mtu) {
  const UINT32 first = static_cast<UINT32>(mtu) - AVDT_LEN_TYPE_START;
  const UINT32 later = static_cast<UINT32>(mtu) - AVDT_LEN_TYPE_CONT;
  if (len + AVDT_LEN_TYPE_SINGLE <= mtu) return 1;
  return static_cast<UINT16>(1 + (len - first + later - 1) / later);
}

namespace {

// Inclusive length bounds and the error to report when a capability falls outside them.
struct tAVDT_LOSC_RULE {
  UINT8 min;
  UINT8 max;
  UINT8 err;
};

// Allowed length of service capability per category, indexed by category - 1.
constexpr tAVDT_LOSC_RULE kLoscRules[AVDT_CAT_MAX_CUR] = {
    {0, 0, AVDT_ERR_MEDIA_TRANS},  // media transport
    {0, 0, AVDT_ERR_LENGTH},       // reporting
    {3, 3, AVDT_ERR_RECOV_FMT},    // recovery
    {2, 255, AVDT_ERR_CP_FMT},     // content protection
    {1, 1, AVDT_ERR_ROHC_FMT},     // header compression
    {3, 7, AVDT_ERR_MUX_FMT},      // multiplexing
    {2, 255, AVDT_ERR_SERVICE},    // media codec
    {0, 0, AVDT_ERR_SERVICE},      // delay reporting
};

}  // namespace

// Returns 0 for an acceptable length and also for a category outside the table, so 0 does not
// prove that the category is known. For example, recovery (3) with length 2 gives
// AVDT_ERR_RECOV_FMT.
UINT8 avdt_cap_losc_err(UINT8 cat, UINT8 losc) {
  if (cat < 1 || cat > AVDT_CAT_MAX_CUR) return 0;
  const tAVDT_LOSC_RULE& rule = kLoscRules[cat - 1];
  return (losc < rule.min || losc > rule.max) ? rule.err : 0;
}

// Writes the fixed header without contributing sources and returns the position where the payload
// starts.
UINT8* avdt_rtp_bld_hdr(UINT8* p, UINT8 m_pt, UINT16 seq, UINT32 time_stamp, UINT32 ssrc) {
  *p++ = AVDT_MEDIA_OCTET1;
  *p++ = m_pt;
  p = avdt_put_u16(p, seq);
  p = avdt_put_u32(p, time_stamp);
  return avdt_put_u32(p, ssrc);
}

namespace {
constexpr UINT8 kRtpPaddingBit = 0x20;
constexpr UINT8 kRtpExtensionBit = 0x10;
constexpr UINT8 kRtpCsrcCountMask = 0x0F;
constexpr UINT16 kRtpCsrcSize = 4;
}  // namespace

// Finds the payload between a variable header and optional padding. A 20-byte packet with no
// sources or extension, the padding bit set and a last byte of 4 has a 12-byte header and 4 bytes
// of payload. On FALSE the first fields of p_info may already be written, so they must not be
// used.
BOOLEAN avdt_rtp_parse(const UINT8* p, UINT16 len, tAVDT_RTP_INFO* p_info) {
  AvdtReader r(p, len);
  const UINT8 o1 = r.U8();
  p_info->m_pt = r.U8();
  p_info->seq = r.U16();
  p_info->time_stamp = r.U32();
  p_info->ssrc = r.U32();
  r.Skip(static_cast<size_t>(o1 & kRtpCsrcCountMask) * kRtpCsrcSize);
  if (o1 & kRtpExtensionBit) {
    r.Skip(2);  // profile-defined
    // The extension length counts 32-bit words and leaves out its own 4-byte head.
    const UINT16 words = r.U16();
    r.Skip(static_cast<size_t>(words) * 4);
  }
  if (!r.ok()) return FALSE;
  size_t pad = 0;
  if (o1 & kRtpPaddingBit) {
    if (len == 0) return FALSE;
    // The last byte of a padded packet holds the padding length, itself included.
    pad = p[len - 1];
  }
  // Keeps the subtraction below from wrapping when the padding claims more than what follows the
  // header.
  if (r.pos() + pad > len) return FALSE;
  p_info->hdr_len = static_cast<UINT16>(r.pos());
  p_info->payload_len = static_cast<UINT16>(len - r.pos() - pad);
  return TRUE;
}

// Reads one adaptation header and leaves the reader at the data behind it. The low two bits of the
// first byte tell how the length is coded.
BOOLEAN avdt_al_parse(AvdtReader& r, tAVDT_AL_HDR* p_hdr) {
  UINT8 b = r.U8();
  p_hdr->frag = (b & AVDT_AL_FRAG) ? TRUE : FALSE;
  const UINT8 lcode = b & 0x03;
  p_hdr->tsid = static_cast<UINT8>(b >> AVDT_AL_TSID_SHIFT);
  // TSID values beyond five bits move to a byte of their own.
  if (p_hdr->tsid == 0) p_hdr->tsid = r.U8();
  switch (lcode) {
    case AVDT_AL_LCODE_16:
      p_hdr->al_len = r.U16();
      break;
    case AVDT_AL_LCODE_8:
      p_hdr->al_len = r.U8();
      break;
    case AVDT_AL_LCODE_8_PLUS_256:
      // Covers 256 to 511 in one byte: a value of 44 means 300.
      p_hdr->al_len = static_cast<UINT16>(r.U8() + 256);
      break;
    default:
      // No length field is present, so the data runs to the end of the packet.
      p_hdr->al_len = static_cast<UINT16>(r.remaining());
      break;
  }
  return r.ok() ? TRUE : FALSE;
}

namespace {
constexpr UINT8 kRtcpOctet1Sr = 0x80;     // version 2; the count field as peers expect it
constexpr UINT8 kRtcpOctet1Other = 0x81;
constexpr UINT16 kRtcpWord = 4;
constexpr UINT16 kSdesItemHdr = 2;  // item type and length

// Length of the name, capped at AVDT_MAX_CNAME_SIZE if no NUL comes before that.
UINT8 CnameLen(const tAVDT_REPORT_DATA* p_data) {
  UINT8 n = 0;
  while (n < AVDT_MAX_CNAME_SIZE && p_data->cname[n] != 0) ++n;
  return n;
}
}  // namespace

// Size in bytes of the report that avdt_rtcp_bld will write, or 0 for a type it cannot build. Use
// it to size the buffer.
UINT16 avdt_rtcp_size(UINT8 type, const tAVDT_REPORT_DATA* p_data) {
  switch (type) {
    case AVDT_RTCP_PT_SR:
    case AVDT_RTCP_PT_RR:
      return AVDT_RTCP_REPORT_SIZE;
    case AVDT_RTCP_PT_SDES: {
      // The item list ends with a NUL item type, then padding to the next word.
      const UINT16 raw = static_cast<UINT16>(AVDT_RTCP_HDR_SIZE + kSdesItemHdr + CnameLen(p_data) + 1);
      // Rounds up to whole words. A 4-character name needs 8 + 2 + 4 + 1 = 15 bytes and becomes
      // 16.
      return static_cast<UINT16>((raw + kRtcpWord - 1) / kRtcpWord * kRtcpWord);
    }
    default:
      return 0;
  }
}

// The buffer must hold avdt_rtcp_size bytes for the same data. Returns the bytes written, or 0
// with the buffer untouched for an unsupported type.
UINT16 avdt_rtcp_bld(UINT8* p, UINT8 type, UINT32 ssrc, const tAVDT_REPORT_DATA* p_data) {
  const UINT16 size = avdt_rtcp_size(type, p_data);
  if (size == 0) return 0;
  std::memset(p, 0, size);
  UINT8* q = p;
  *q++ = (type == AVDT_RTCP_PT_SR) ? kRtcpOctet1Sr : kRtcpOctet1Other;
  *q++ = type;
  // RTCP counts length in words minus one, so 16 bytes are written as 3.
  q = avdt_put_u16(q, static_cast<UINT16>(size / kRtcpWord - 1));
  q = avdt_put_u32(q, ssrc);
  if (type == AVDT_RTCP_PT_SR) {
    q = avdt_put_u32(q, p_data->sr.ntp_sec);
    q = avdt_put_u32(q, p_data->sr.ntp_frac);
    q = avdt_put_u32(q, p_data->sr.rtp_time);
    q = avdt_put_u32(q, p_data->sr.pkt_count);
    avdt_put_u32(q, p_data->sr.octet_count);
  } else if (type == AVDT_RTCP_PT_RR) {
    *q++ = p_data->rr.frag_lost;
    // The field has 24 bits on the wire; the mask drops the rest.
    q = avdt_put_u24(q, p_data->rr.packet_lost & 0x00FFFFFF);
    q = avdt_put_u32(q, p_data->rr.seq_num_rcvd);
    q = avdt_put_u32(q, p_data->rr.jitter);
    q = avdt_put_u32(q, p_data->rr.lsr);
    avdt_put_u32(q, p_data->rr.dlsr);
  } else {
    const UINT8 text = CnameLen(p_data);
    *q++ = AVDT_RTCP_SDES_CNAME;
    *q++ = text;
    std::memcpy(q, p_data->cname, text);
    // The NUL end item and the padding are already zero.
  }
  return size;
}

// Fills p_info and the part of p_out that matches the type. Values are read first and checked at
// the end, so both are valid only with AVDT_RTCP_OK.
UINT8 avdt_rtcp_parse(const UINT8* p, UINT16 len, tAVDT_RTCP_INFO* p_info, tAVDT_REPORT_DATA* p_out) {
  AvdtReader r(p, len);
  r.Skip(1);
  p_info->type = r.U8();
  r.Skip(2);  // length: the report is read from its fixed part only
  p_info->ssrc = r.U32();
  p_info->item = 0;
  p_info->item_len = 0;
  switch (p_info->type) {
    case AVDT_RTCP_PT_SR:
      p_out->sr.ntp_sec = r.U32();
      p_out->sr.ntp_frac = r.U32();
      p_out->sr.rtp_time = r.U32();
      p_out->sr.pkt_count = r.U32();
      p_out->sr.octet_count = r.U32();
      break;
    case AVDT_RTCP_PT_RR:
      p_out->rr.frag_lost = r.U8();
      p_out->rr.packet_lost = r.U24();
      p_out->rr.seq_num_rcvd = r.U32();
      p_out->rr.jitter = r.U32();
      p_out->rr.lsr = r.U32();
      p_out->rr.dlsr = r.U32();
      break;
    case AVDT_RTCP_PT_SDES: {
      p_info->item = r.U8();
      p_info->item_len = r.U8();
      const UINT8* text = r.Bytes(p_info->item_len);
      // Checked before the text is touched, since item_len comes from the packet and may exceed
      // what is left.
      if (!r.ok()) return AVDT_RTCP_SHORT;
      if (p_info->item != AVDT_RTCP_SDES_CNAME) return AVDT_RTCP_OTHER_ITEM;
      // A longer name is cut, while item_len keeps the length the peer sent.
      const UINT8 keep = std::min<UINT8>(p_info->item_len, AVDT_MAX_CNAME_SIZE);
      std::memcpy(p_out->cname, text, keep);
      p_out->cname[keep] = 0;
      break;
    }
    default:
      // A truncated packet is reported as short even if its type is unknown too.
      return r.ok() ? AVDT_RTCP_BAD_TYPE : AVDT_RTCP_SHORT;
  }
  return r.ok() ? AVDT_RTCP_OK : AVDT_RTCP_SHORT;
}
