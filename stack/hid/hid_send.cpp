// Framing and segmentation of HID transactions, the same for host and device.
#include <algorithm>
#include <cstring>

#include "stack/hid/hidh_int.h"

namespace {

// A fresh buffer for one outgoing packet with room for `payload` bytes after the header.
BT_HDR* new_packet(UINT16 payload) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 1 + payload)));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = 0;
  p_buf->layer_specific = 0;
  p_buf->event = 0;
  return p_buf;
}

UINT8* data_of(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

}  // namespace

tHID_STATUS hid_send_packets(UINT16 cid, UINT8 trans_type, UINT8 param, const UINT8* extras, UINT8 n_extras,
                             BT_HDR* buf, UINT16 limit, const UINT8* p_conn_flags) {
  // Every packet carries at least one data byte, so the loop always advances.
  constexpr UINT16 kMinLimit = 2;
  const UINT16 seg = static_cast<UINT16>(std::max(limit, kMinLimit) - 1);
  const UINT8 hdr = HID_BUILD_HDR(trans_type, param);

  if (buf == nullptr) {
    BT_HDR* p_pkt = new_packet(n_extras);
    if (p_pkt == nullptr) return HID_ERR_NO_RESOURCES;
    UINT8* p = data_of(p_pkt);
    p[0] = hdr;
    if (n_extras != 0) std::memcpy(p + 1, extras, n_extras);
    p_pkt->len = static_cast<UINT16>(1 + n_extras);
    return L2CA_DataWrite(cid, p_pkt) == L2CAP_DW_FAILED ? HID_ERR_CONGESTED : HID_SUCCESS;
  }

  // A payload shorter than a packet goes in the caller's buffer, the header in front of it.
  if (n_extras == 0 && buf->len < seg && buf->offset >= L2CAP_MIN_OFFSET + 1) {
    buf->offset--;
    buf->len++;
    data_of(buf)[0] = hdr;
    return L2CA_DataWrite(cid, buf) == L2CAP_DW_FAILED ? HID_ERR_CONGESTED : HID_SUCCESS;
  }

  // Packets of a full segment each; one that fills the limit exactly is followed by another, an
  // empty one at the end, so that the peer sees where the transfer stops.
  const UINT8* p_src = data_of(buf);
  UINT16 remaining = buf->len;
  bool first = true;
  tHID_STATUS status = HID_SUCCESS;
  for (;;) {
    const UINT16 room = static_cast<UINT16>(seg - (first ? n_extras : 0));
    const UINT16 chunk = std::min(remaining, room);
    BT_HDR* p_pkt = new_packet(seg);
    if (p_pkt == nullptr) {
      status = HID_ERR_NO_RESOURCES;
      break;
    }
    UINT8* p = data_of(p_pkt);
    *p++ = first ? hdr : HID_BUILD_HDR(HID_TRANS_DATAC, param);
    if (first && n_extras != 0) {
      std::memcpy(p, extras, n_extras);
      p += n_extras;
    }
    if (chunk != 0) std::memcpy(p, p_src, chunk);
    p_pkt->len = static_cast<UINT16>(1 + (first ? n_extras : 0) + chunk);
    p_src += chunk;
    remaining = static_cast<UINT16>(remaining - chunk);
    const UINT8 rc = L2CA_DataWrite(cid, p_pkt);
    if (rc == L2CAP_DW_FAILED) {
      status = HID_ERR_CONGESTED;
      break;
    }
    first = false;
    if (chunk < room) break;
    if (rc == L2CAP_DW_CONGESTED || (*p_conn_flags & HID_CONN_FLAGS_CONGESTED)) {
      status = HID_ERR_CONGESTED;
      break;
    }
  }
  GKI_freebuf(buf);
  return status;
}
