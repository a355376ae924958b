// Arbitrary L2CAP payloads on AVDTP media channels, plain and multiplexed, and on the reporting
// channel, into a sink with a media data callback or a media buffer of its own size, and the
// reports and fragmented writes of a source beside them. The media layer runs over the stand-in
// core of its tests. Nothing may be written beyond the media buffer and every GKI buffer taken
// must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/stack/avdt/avdt_msg_fixture.h"

using namespace avdtfake;

namespace {
constexpr size_t kGuard = 16;
constexpr UINT8 kGuardByte = 0xA5;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Mode: bit 0 multiplexed, bit 1 reporting configured, bit 2 a media data callback instead of
  // the media buffer, bit 3 SCMS-T at the source, bits 4-5 the peer's media MTU (48, 100, 672,
  // 1000); second and third bytes: media TSID and the media buffer's length / 4.
  static const UINT16 kMtus[] = {48, 100, 672, 1000};
  const uint8_t mode = data[0];
  Reset(672, 2, true, kMtus[(mode >> 4) & 0x03]);
  avdt_cb.trace_level = 0;
  const size_t buf_len = static_cast<size_t>(data[2]) * 4;
  std::vector<UINT8> media_buf(buf_len + kGuard, kGuardByte);
  for (UINT8 hdl : {1, 2}) {
    tAVDT_SCB* p_scb = Scb(hdl);
    if (mode & 0x01) {
      p_scb->curr_cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_MUX | ((mode & 0x02) ? AVDT_PSC_REPORT : 0);
      p_scb->curr_cfg.mux_mask = AVDT_MUX_FRAG;
      p_scb->curr_cfg.mux_tsid_media = static_cast<UINT8>(data[1] & 0x1F);
      p_scb->curr_cfg.mux_tsid_report = static_cast<UINT8>((data[1] >> 5) + 1);
    }
    p_scb->scms_enable = (mode & 0x08) != 0;
  }
  tAVDT_SCB* p_snk = Scb(2);
  if (mode & 0x04) {
    p_snk->cs.p_data_cback = DataCback;
  } else {
    p_snk->cs.p_media_cback = MediaCback;
    p_snk->p_media_buf = media_buf.data();
    p_snk->media_buf_len = static_cast<UINT32>(buf_len);
  }

  // Chunks of [control][length][payload]: bit 7 the reporting channel, bit 6 the source also
  // writes the payload as a fragmented packet (bit 5: congested while it does), bit 4 the source
  // sends a report of type 200 + (control & 3) built from the payload.
  size_t pos = 3;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1] * 8;
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    tAVDT_SCB_EVT evt{};
    evt.p_pkt = Pkt(Bytes(data + pos, data + pos + take), 13, (control & 0x80) ? AVDT_CHAN_REPORT : AVDT_CHAN_MEDIA);
    avdt_scb_hdl_pkt(p_snk, &evt);
    if (control & 0x40) {
      std::vector<UINT8> copy(data + pos, data + pos + take);
      UINT8* p_next = copy.data();
      UINT32 left = static_cast<UINT32>(copy.size());
      tAVDT_SCB_EVT w{};
      GKI_init_queue(&w.apiwrite.frag_q);
      avdt_scb_queue_frags(Scb(1), &p_next, &left, &w.apiwrite.frag_q);
      if (!GKI_queue_is_empty(&w.apiwrite.frag_q)) {
        w.apiwrite.p_data = p_next;
        w.apiwrite.data_len = left;
        avdt_scb_hdl_write_req(Scb(1), &w);
        S().write_result = (control & 0x20) ? 2 : 1;
        avdt_scb_chk_snd_pkt(Scb(1), &w);
        S().write_result = 1;
        Scb(1)->cong = FALSE;
        avdt_scb_chk_snd_pkt(Scb(1), &w);
      }
      avdt_scb_clr_pkt(Scb(1), nullptr);
    }
    if (control & 0x10) {
      tAVDT_REPORT_DATA rd{};
      std::memcpy(&rd, data + pos, take < sizeof(rd) ? take : sizeof(rd));
      avdt_scb_send_report(Scb(1), static_cast<UINT8>(200 + (control & 0x03)), &rd);
    }
    pos += take;
  }
  for (BT_HDR* p : S().data_pkts) GKI_freebuf(p);
  S().data_pkts.clear();
  S().written.clear();
  for (size_t i = buf_len; i < media_buf.size(); ++i)
    if (media_buf[i] != kGuardByte) std::abort();
  if (BuffersInUse() != 0) std::abort();
  return 0;
}
