// Arbitrary L2CAP payloads on AVDTP media channels, plain and multiplexed, and on the reporting
// channel, into a sink that was configured and opened by the peer (in each state), with a media
// data callback or a media buffer of its own size; beside them our source writes packets and
// fragmented payloads and sends reports, congested at times. The whole AVDTP core runs. Nothing
// may be written beyond the media buffer and every GKI buffer taken must come back.
#include <vector>

#include "tests/fuzz/avdt_fuzz_peer.h"

using namespace avdt_fuzz;

namespace {
constexpr size_t kGuard = 16;
constexpr UINT8 kGuardByte = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Mode: bit 0 multiplexed, bit 1 reporting configured, bit 2 a media data callback instead of
  // the media buffer, bit 3 SCMS-T at the source, bits 4-5 the peer's media MTU (48, 100, 672,
  // 1000); second byte: the sink's state (low nibble) and the source's (high nibble); third: the
  // media TSID; fourth: the media buffer's length / 4.
  static const UINT16 kMtus[] = {48, 100, 672, 1000};
  const uint8_t mode = data[0];
  Options o;
  o.mux = (mode & 0x01) != 0;
  o.report = (mode & 0x02) != 0;
  o.media_mtu = kMtus[(mode >> 4) & 0x03];
  o.snk = TargetOf(data[1] & 0x0F);
  o.src = TargetOf(data[1] >> 4);
  o.mux_tsid = static_cast<UINT8>((data[2] % 30) + 1);
  const size_t buf_len = static_cast<size_t>(data[3]) * 4;
  std::vector<UINT8> media_buf(buf_len + kGuard, kGuardByte);
  Peer peer;
  peer.Start(o, (mode & 0x04) ? nullptr : media_buf.data(), static_cast<UINT32>(buf_len));
  if (mode & 0x08) AVDT_SecuritySetScms(kSrc, TRUE, 0x01);

  // Chunks of [control][length / 8][payload]: bit 7 the reporting channel, bit 6 the source also
  // writes the payload as one packet, bit 5 as a fragmented payload (multiplexed streams only),
  // bit 4 the source sends a report of type 200 + (control & 3) built from the payload, bit 3 the
  // source's media channel congested before and cleared after, bit 2 a timer second.
  std::vector<std::vector<UINT8>> kept;  // fragmented payloads stay the caller's until confirmed
  size_t pos = 4;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1] * 8;
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    peer.Receive((control & 0x80) ? kReportCid : kMediaCid, data + pos, take);
    tAVDT_TC_TBL* p_src_media = avdt_ad_find_tc_entry(AVDT_CHAN_MEDIA, peer.Ccb(), avdt_scb_from_handle(kSrc));
    const UINT16 src_cid = p_src_media != nullptr ? p_src_media->lcid : 0;
    if ((control & 0x08) && src_cid != 0) peer.Congestion(src_cid, true);
    if (control & 0x40) {
      auto* p_pkt = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + take + 1)));
      if (p_pkt != nullptr) {
        std::memset(p_pkt, 0, BT_HDR_SIZE);
        p_pkt->offset = AVDT_MEDIA_OFFSET;
        p_pkt->len = static_cast<UINT16>(take);
        if (take != 0) std::memcpy(reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset, data + pos, take);
        AVDT_WriteReq(kSrc, p_pkt, static_cast<UINT32>(pos), 0x60);
      }
    }
    if (control & 0x20) {
      kept.emplace_back(data + pos, data + pos + take);
      AVDT_WriteDataReq(kSrc, kept.back().data(), static_cast<UINT32>(take), static_cast<UINT32>(pos), 0x60, 0);
    }
    if (control & 0x10) {
      tAVDT_REPORT_DATA rd{};
      std::memcpy(&rd, data + pos, take < sizeof(rd) ? take : sizeof(rd));
      AVDT_SendReport(kSrc, static_cast<UINT8>(200 + (control & 0x03)), &rd);
    }
    if ((control & 0x08) && src_cid != 0) peer.Congestion(src_cid, false);
    if (control & 0x04) btu_process_timer_evt();
    pos += take;
  }
  peer.Finish();
  for (size_t i = buf_len; i < media_buf.size(); ++i)
    if (media_buf[i] != kGuardByte) std::abort();
  return 0;
}
