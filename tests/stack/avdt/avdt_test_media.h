// The media every AVDTP test peer of the stack node sends and checks: one SBC frame of silence
// (44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, bitpool 16) behind the one-byte frame
// count, so that capture readers see real audio, with payload type 0x60 and 128 samples a packet.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/avdt/avdt_api.h"

namespace avdttest {

constexpr UINT8 kPayloadType = 0x60;
constexpr UINT32 kTimeStep = 128;
constexpr UINT8 kPayload[] = {
    0x01, 0x9C, 0xBD, 0x10, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55,
    0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
    0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
constexpr UINT16 kPayloadLen = sizeof(kPayload);

// The media call-out of a test source: `count` packets of `kPayload`, one step of samples apart.
struct PacketSource {
  int count = 0;
  int given = 0;
  UINT32 next_ts = 0;

  // The next packet at AVDTP's media offset; nullptr once all are given or when no buffer is free.
  void* Next(UINT32* p_len, UINT32* p_ts) {
    if (given >= count) return nullptr;
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + kPayloadLen));
    if (p_buf == nullptr) return nullptr;
    p_buf->offset = AVDT_MEDIA_OFFSET;
    p_buf->len = kPayloadLen;
    p_buf->layer_specific = 0;
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, kPayload, kPayloadLen);
    *p_len = kPayloadLen;
    *p_ts = next_ts;
    next_ts += kTimeStep;
    ++given;
    return p_buf;
  }
};

// The receiver report a test video sink sends once its stream starts; the source's call-out sees
// kReceiverReport.lost.
constexpr tAVDT_REPORT_BLK kReceiverReport = {0x11, 0x000203, 0x0405, 6, 7, 8};
// A test video sink's reassembly buffer: room for a 5000-byte frame and its RTP header.
constexpr UINT32 kVideoMediaBufLen = 8192;
// At most this many received video packets are noted.
constexpr int kVideoNotesMax = 40;

// A received video packet as the video tests note it: its length, payload type (with the marker
// when the receiver knows it) and first two bytes.
inline std::string VideoNote(const UINT8* p, UINT32 len, UINT8 m_pt) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u:%02x:%02x%02x", len, m_pt, len > 0 ? p[0] : 0, len > 1 ? p[1] : 0);
  return text;
}

}  // namespace avdttest
