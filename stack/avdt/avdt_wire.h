// AVDTP bytes on the wire that need no channel or stream state: the signalling packet header, the
// service-capability length table, the packet count of a fragmented message, and the RTP, RTCP and
// adaptation-layer headers of the media and reporting channels. The message and media layers build
// on these; tests drive them over plain byte arrays.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/bt_types.h"
#include "base/byte_reader.h"
#include "stack/avdt/avdt_api.h"

// AVDTP is big-endian.
using AvdtReader = BeReader;

// Big-endian writes into a buffer of known room: a write that does not fit writes nothing and
// marks the writer failed, so that a message is sent only when all of it fits.
class AvdtWriter {
 public:
  AvdtWriter(UINT8* data, size_t room) : data_(data), room_(room) {}
  void U8(UINT8 v) {
    if (UINT8* p = Take(1)) p[0] = v;
  }
  void U16(UINT16 v) {
    if (UINT8* p = Take(2)) {
      p[0] = static_cast<UINT8>(v >> 8);
      p[1] = static_cast<UINT8>(v);
    }
  }
  void Bytes(const UINT8* src, size_t n) {
    if (UINT8* p = Take(n); p != nullptr && n != 0) std::memcpy(p, src, n);
  }
  size_t len() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  UINT8* Take(size_t n) {
    if (!ok_ || n > room_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    pos_ += n;
    return data_ + pos_ - n;
  }
  UINT8* data_;
  size_t room_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Big-endian writes; each returns the position after what it wrote.
inline UINT8* avdt_put_u16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v >> 8);
  p[1] = static_cast<UINT8>(v);
  return p + 2;
}
inline UINT8* avdt_put_u24(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 16);
  p[1] = static_cast<UINT8>(v >> 8);
  p[2] = static_cast<UINT8>(v);
  return p + 3;
}
inline UINT8* avdt_put_u32(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 24);
  p[1] = static_cast<UINT8>(v >> 16);
  p[2] = static_cast<UINT8>(v >> 8);
  p[3] = static_cast<UINT8>(v);
  return p + 4;
}

// ----- Signalling packet header ------------------------------------------------------------------

// Bytes of each packet type before its parameters, which is also the shortest packet of the type:
// a single packet has the header and the signal id, a start packet also the packet count.
constexpr UINT16 AVDT_LEN_TYPE_SINGLE = 2;
constexpr UINT16 AVDT_LEN_TYPE_START = 3;
constexpr UINT16 AVDT_LEN_TYPE_CONT = 1;
constexpr UINT16 AVDT_LEN_TYPE_END = 1;

constexpr UINT8 AVDT_SIG_ID_MASK = 0x3F;

inline UINT8 avdt_msg_hdr(UINT8 label, UINT8 pkt_type, UINT8 msg_type) {
  return static_cast<UINT8>(((label & 0x0F) << 4) | ((pkt_type & 0x03) << 2) | (msg_type & 0x03));
}
inline UINT8 avdt_msg_hdr_label(UINT8 hdr) { return static_cast<UINT8>(hdr >> 4); }
inline UINT8 avdt_msg_hdr_pkt_type(UINT8 hdr) { return static_cast<UINT8>((hdr >> 2) & 0x03); }
inline UINT8 avdt_msg_hdr_msg_type(UINT8 hdr) { return static_cast<UINT8>(hdr & 0x03); }

// Number of signal packets (NOSP) of a message of `len` parameter bytes at signalling MTU `mtu`
// when it does not fit one single packet: a start packet carries mtu - 3 parameter bytes, every
// further packet mtu - 1. 1 when it fits a single packet.
UINT16 avdt_msg_nosp(UINT32 len, UINT16 mtu);

// ----- Service capabilities ----------------------------------------------------------------------

constexpr UINT8 AVDT_CAT_TRANS = 1;
constexpr UINT8 AVDT_CAT_REPORT = 2;
constexpr UINT8 AVDT_CAT_RECOV = 3;
constexpr UINT8 AVDT_CAT_PROTECT = 4;
constexpr UINT8 AVDT_CAT_HDRCMP = 5;
constexpr UINT8 AVDT_CAT_MUX = 6;
constexpr UINT8 AVDT_CAT_CODEC = 7;
constexpr UINT8 AVDT_CAT_DELAY_RPT = 8;
constexpr UINT8 AVDT_CAT_MAX_CUR = AVDT_CAT_DELAY_RPT;

// The error code for category `cat` (1..8) with length of service capability `losc`: 0 when the
// length is allowed. Categories outside 1..8 have no length rule and give 0.
UINT8 avdt_cap_losc_err(UINT8 cat, UINT8 losc);

// ----- RTP media header --------------------------------------------------------------------------

constexpr UINT8 AVDT_MEDIA_OCTET1 = 0x80;  // version 2, no padding, no extension, no CSRC
constexpr UINT16 AVDT_SCMS_HDR_SIZE = 1;

// Writes the 12-byte RTP header at `p`; returns the position after it.
UINT8* avdt_rtp_bld_hdr(UINT8* p, UINT8 m_pt, UINT16 seq, UINT32 time_stamp, UINT32 ssrc);

struct tAVDT_RTP_INFO {
  UINT8 m_pt;         // marker and payload type
  UINT16 seq;
  UINT32 time_stamp;
  UINT32 ssrc;
  UINT16 hdr_len;     // bytes before the payload (header, CSRC list, extension)
  UINT16 payload_len; // bytes of payload, padding excluded
};

// Reads an RTP packet: FALSE when the CSRC list, the extension or the padding runs past `len`.
BOOLEAN avdt_rtp_parse(const UINT8* p, UINT16 len, tAVDT_RTP_INFO* p_info);

// ----- Adaptation-layer (multiplexing) header ----------------------------------------------------

constexpr UINT8 AVDT_AL_FRAG = 0x04;          // this packet continues a fragmented one
constexpr UINT8 AVDT_AL_LCODE_NONE = 0;       // runs to the end of the L2CAP packet
constexpr UINT8 AVDT_AL_LCODE_16 = 1;         // a 16-bit length follows
constexpr UINT8 AVDT_AL_LCODE_8 = 2;          // an 8-bit length follows
constexpr UINT8 AVDT_AL_LCODE_8_PLUS_256 = 3; // an 8-bit length follows, 256 added
constexpr UINT8 AVDT_AL_TSID_SHIFT = 3;
constexpr UINT16 AVDT_AL_HDR_SIZE_16 = 3;     // the header with a 16-bit length

struct tAVDT_AL_HDR {
  UINT8 tsid;
  BOOLEAN frag;
  UINT16 al_len;  // the packet's length; what is left of the L2CAP packet for length code 0
};

// Reads one AL header from `r`; FALSE when it runs past the end.
BOOLEAN avdt_al_parse(AvdtReader& r, tAVDT_AL_HDR* p_hdr);

// ----- RTCP reports (RFC 3550) -------------------------------------------------------------------

constexpr UINT16 AVDT_RTCP_HDR_SIZE = 8;      // common header and SSRC
constexpr UINT16 AVDT_RTCP_REPORT_SIZE = 28;  // a sender or receiver report, fixed part

// Size of the packet avdt_rtcp_bld writes for the type and data (0 for a type it does not build),
// so that callers can check that it fits before taking a buffer. CNAME text is cut at 28 bytes.
UINT16 avdt_rtcp_size(UINT8 type, const tAVDT_REPORT_DATA* p_data);
// Writes one RTCP packet of `type` at `p` (room for avdt_rtcp_size bytes) and returns its size;
// the length field counts 32-bit words minus one, and the SDES text ends with a NUL item, padded
// to a word.
UINT16 avdt_rtcp_bld(UINT8* p, UINT8 type, UINT32 ssrc, const tAVDT_REPORT_DATA* p_data);

// What avdt_rtcp_parse found.
constexpr UINT8 AVDT_RTCP_OK = 0;
constexpr UINT8 AVDT_RTCP_SHORT = 1;       // the fixed part or the SDES item runs past the end
constexpr UINT8 AVDT_RTCP_OTHER_ITEM = 2;  // an SDES item other than CNAME
constexpr UINT8 AVDT_RTCP_BAD_TYPE = 3;    // not a sender report, receiver report or SDES
struct tAVDT_RTCP_INFO {
  UINT8 type;
  UINT32 ssrc;
  UINT8 item;      // SDES item type
  UINT8 item_len;  // SDES item length
};
// Reads one received report into `p_out` (CNAME text NUL-terminated, cut at 28 bytes).
UINT8 avdt_rtcp_parse(const UINT8* p, UINT16 len, tAVDT_RTCP_INFO* p_info, tAVDT_REPORT_DATA* p_out);
