// AVDTP media and reporting transport over a stand-in core: RTP headers as written, fragmented
// multiplexed writes and their reassembly at a sink, received packets with bad headers, and RTCP
// reports both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "stack/avdt/avdt_wire.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/stack/avdt/avdt_msg_fixture.h"

namespace {

using namespace avdtfake;
using testsupport::Cat;
using testsupport::Hex;

// The tests put this value in the upper five bits of an adaptation layer (AL) header: a first
// media fragment starts with (3 << 3) | 0x01 = 0x19. It differs from the report value so that the
// two kinds of traffic can be told apart on a multiplexed channel.
constexpr UINT8 kTsidMedia = 3;
constexpr UINT8 kTsidReport = 4;

// The offset is the free room in front of the payload. Headers are written into that room, so it
// decides whether a write can go out at all.
BT_HDR* MediaBuf(UINT16 offset, const Bytes& payload) { return Pkt(payload, offset); }

// Runs the two steps of a write with one event: the request step takes the packet into the stream
// block, then the send step writes it unless the channel is congested. The fragment queue is
// initialised although it stays empty, because the same event also serves fragmented writes.
void Write(tAVDT_SCB* p_scb, BT_HDR* p_buf, UINT8 opt = 0, UINT32 ts = 0x01020304, UINT8 m_pt = 0x60) {
  tAVDT_SCB_EVT evt{};
  GKI_init_queue(&evt.apiwrite.frag_q);
  evt.apiwrite.p_buf = p_buf;
  evt.apiwrite.time_stamp = ts;
  evt.apiwrite.m_pt = m_pt;
  evt.apiwrite.opt = opt;
  avdt_scb_hdl_write_req(p_scb, &evt);
  avdt_scb_chk_snd_pkt(p_scb, &evt);
}

// Makes a fresh buffer for each call, since the handler takes the buffer over; the tests check
// afterwards that none is left in use.
void Deliver(tAVDT_SCB* p_scb, const Bytes& bytes, UINT16 chan = AVDT_CHAN_MEDIA) {
  tAVDT_SCB_EVT evt{};
  evt.p_pkt = Pkt(bytes, 13, chan);
  avdt_scb_hdl_pkt(p_scb, &evt);
}

// Switches the current configuration to multiplexing with fragmentation. A test that feeds one
// block's output to another calls this for both, because the TSIDs must agree on the two sides.
void Multiplex(tAVDT_SCB* p_scb, bool report) {
  p_scb->curr_cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_MUX | (report ? AVDT_PSC_REPORT : 0);
  p_scb->curr_cfg.mux_mask = AVDT_MUX_FRAG;
  p_scb->curr_cfg.mux_tsid_media = kTsidMedia;
  p_scb->curr_cfg.mux_tsid_report = kTsidReport;
}

class AvdtMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Buffers handed to the data callback belong to the test, so they are freed before the count.
  // What remains must be exactly what the two stream blocks still hold as a waiting packet or
  // queued fragments. A packet and 14 fragments would allow 15; one more is a leak.
  void TearDown() override {
    for (BT_HDR* p : S().data_pkts) GKI_freebuf(p);
    UINT32 held = 0;
    for (int i = 0; i < 2; ++i) held += (avdt_cb.scb[i].p_pkt != nullptr) + avdt_cb.scb[i].frag_q.count;
    EXPECT_EQ(BuffersInUse(), held);
  }
};

TEST_F(AvdtMediaTest, RtpWrites) {
  const Bytes payload = {0xAA, 0xBB};
  // Version 2 in the first byte, then the default payload type, sequence 0, the default time stamp
  // of Write and an SSRC of 0, as the codec bytes are zero after Reset.
  const Bytes rtp_seq0 = {0x80, 0x60, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00};
  // The RTP header needs 12 bytes of offset and the SCMS-T byte one more, so 12 is enough without
  // content protection and 13 with it. With the no-header option only the SCMS-T byte needs room.
  struct Case {
    const char* name;
    bool scms;
    UINT16 offset;
    UINT8 opt;
    Bytes out;  // empty: dropped
  } cases[] = {
      {"header prepended", false, 12, 0, Cat({rtp_seq0, payload})},
      {"11 bytes of offset", false, 11, 0, {}},
      {"option bit 0: no header", false, 0, AVDT_DATA_OPT_NO_RTP, payload},
      {"SCMS-T byte after the header", true, 13, 0, Cat({rtp_seq0, {0x5A}, payload})},
      {"SCMS-T without room for the header", true, 12, 0, {}},
      {"SCMS-T without room for itself", true, 0, AVDT_DATA_OPT_NO_RTP, {}},
      {"SCMS-T before a caller's header", true, 1, AVDT_DATA_OPT_NO_RTP, Cat({{0x5A}, payload})},
  };
  for (const Case& c : cases) {
    Reset();
    tAVDT_SCB* p_scb = Scb(1);
    p_scb->scms_enable = c.scms;
    p_scb->scms_hdr = 0x5A;
    Write(p_scb, MediaBuf(c.offset, payload), c.opt);
    std::vector<Written> w = TakeWritten();
    // A write without enough room leaves no trace: no packet, no confirmation and no sequence
    // number used up.
    if (c.out.empty()) {
      EXPECT_TRUE(w.empty()) << c.name;
      EXPECT_TRUE(S().ctrl.empty()) << c.name;
      EXPECT_EQ(p_scb->media_seq, 0) << c.name;
      continue;
    }
    ASSERT_EQ(w.size(), 1u) << c.name;
    EXPECT_EQ(w[0].type, AVDT_CHAN_MEDIA) << c.name;
    EXPECT_EQ(Hex(w[0].bytes), Hex(c.out)) << c.name;
    ASSERT_EQ(S().ctrl.size(), 1u) << c.name;
    EXPECT_EQ(S().ctrl[0].event, AVDT_WRITE_CFM_EVT) << c.name;
    EXPECT_EQ(p_scb->media_seq, 1) << c.name << ": the sequence advances with or without a header";
  }

  // The SSRC is the OR of the codec's media-type and codec-type bytes; the sequence goes on.
  Reset();
  Scb(1)->cs.cfg.codec_info[1] = 0x10;
  Scb(1)->cs.cfg.codec_info[2] = 0x02;
  Write(Scb(1), MediaBuf(0, payload), AVDT_DATA_OPT_NO_RTP);
  // This is the second write, so it carries sequence 1 although the first had no header to show
  // its 0. The 0xE1 goes out whole, marker bit included, and the SSRC ends in 0x10 | 0x02 = 0x12.
  Write(Scb(1), MediaBuf(12, payload), 0, 7, 0xE1);
  std::vector<Written> w = TakeWritten();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(Hex(w[1].bytes), Hex({0x80, 0xE1, 0x00, 0x01, 0, 0, 0, 7, 0, 0, 0, 0x12, 0xAA, 0xBB}));
}

TEST_F(AvdtMediaTest, CongestionKeepsOnePacketAndSuspendClearsIt) {
  tAVDT_SCB* p_scb = Scb(1);
  p_scb->cong = TRUE;
  Write(p_scb, MediaBuf(12, {1}));
  Write(p_scb, MediaBuf(12, {2}));  // replaces the first
  EXPECT_TRUE(TakeWritten().empty());
  // Numbers are given when the write is requested, not when it is sent. The replaced packet
  // therefore used up 0, and the receiver sees a gap.
  EXPECT_EQ(p_scb->media_seq, 2);
  p_scb->cong = FALSE;
  // The send step works from the stored packet here and needs no event, so a null one is accepted.
  avdt_scb_chk_snd_pkt(p_scb, nullptr);
  std::vector<Written> w = TakeWritten();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].bytes.back(), 2);
  EXPECT_EQ(w[0].bytes[3], 1) << "the second packet's sequence number";

  // A suspend while a packet waits flushes the channel and confirms the write as failed.
  S().ctrl.clear();
  p_scb->cong = TRUE;
  Write(p_scb, MediaBuf(12, {3}));
  avdt_scb_clr_pkt(p_scb, nullptr);
  EXPECT_EQ(p_scb->p_pkt, nullptr);
  EXPECT_EQ(S().flushed, 1);
  ASSERT_EQ(S().ctrl.size(), 1u);
  EXPECT_EQ(S().ctrl[0].event, AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(S().ctrl[0].err, AVDT_ERR_BAD_STATE);
  // A second clear finds no packet, so the count of confirmations must stay at one.
  avdt_scb_clr_pkt(p_scb, nullptr);
  EXPECT_EQ(S().ctrl.size(), 1u) << "nothing to clear, nothing confirmed";

  // A write outside streaming is freed and confirmed as failed.
  tAVDT_SCB_EVT evt{};
  GKI_init_queue(&evt.apiwrite.frag_q);
  // This buffer is never stored in the stream block. The call must free the one in the event
  // itself, and TearDown would count it otherwise.
  evt.apiwrite.p_buf = MediaBuf(12, {4});
  avdt_scb_free_pkt(p_scb, &evt);
  EXPECT_EQ(S().ctrl.back().err, AVDT_ERR_BAD_STATE);
}

// A 5000-byte packet on a multiplexed channel at peer MTU 672: fragments with AL headers, at most
// 15 prepared at a time less what L2CAP still holds, and a sink that reassembles them.
TEST_F(AvdtMediaTest, FragmentedWriteReassembledAtTheSink) {
  // The pattern repeats only after 256 bytes, so lost, swapped or shifted fragments show up in the
  // comparison.
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>(i * 7);
  for (bool scms : {false, true}) {
    Reset();
    tAVDT_SCB* p_src = Scb(1);
    Multiplex(p_src, false);
    p_src->scms_enable = scms;
    p_src->scms_hdr = 0x5A;
    S().l2c_queued = 12;  // the first round makes 3 fragments

    UINT8* p_next = data.data();
    UINT32 left = static_cast<UINT32>(data.size());
    tAVDT_SCB_EVT evt{};
    GKI_init_queue(&evt.apiwrite.frag_q);
    // Moves p_next and left past the bytes it has cut. What is left goes into the event below, so
    // that the send step can cut further fragments as the queue drains; data must stay alive until
    // then.
    avdt_scb_queue_frags(p_src, &p_next, &left, &evt.apiwrite.frag_q);
    EXPECT_EQ(evt.apiwrite.frag_q.count, 3);
    evt.apiwrite.p_data = p_next;
    evt.apiwrite.data_len = left;
    evt.apiwrite.time_stamp = 99;
    evt.apiwrite.m_pt = 0x60;
    avdt_scb_hdl_write_req(p_src, &evt);
    avdt_scb_chk_snd_pkt(p_src, &evt);
    std::vector<Written> w = TakeWritten();
    ASSERT_EQ(S().ctrl.size(), 1u);
    EXPECT_EQ(S().ctrl[0].event, AVDT_WRITE_CFM_EVT);
    EXPECT_EQ(S().ctrl[0].err, AVDT_SUCCESS);

    // Three bytes of AL header and 12 of RTP, plus the SCMS-T byte when enabled.
    const UINT16 hdr = scms ? 16 : 15;
    // The first fragment takes 646 data bytes and leaves 4354. A later one carries at most 672 - 3
    // = 669, so at least seven more are needed.
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(w[0].bytes[0], (kTsidMedia << 3) | 0x01);
    // The length of a first fragment covers the whole packet, high byte first: 12 + 5000 = 5012,
    // or 5013 with the SCMS-T byte. The AL header is not counted.
    EXPECT_EQ((w[0].bytes[1] << 8) | w[0].bytes[2], 5012 + (scms ? 1 : 0));
    EXPECT_EQ(w[0].bytes[3], 0x80);
    if (scms) { EXPECT_EQ(w[0].bytes[15], 0x5A); }
    EXPECT_EQ(w[0].bytes.size(), 672u - 26 + hdr);
    Bytes joined(w[0].bytes.begin() + hdr, w[0].bytes.end());
    // A continuation states how many bytes are still to come, its own included. The second packet
    // on the wire therefore says 4354, and each later one less by what went before.
    UINT32 remaining = static_cast<UINT32>(data.size() - joined.size());
    for (size_t i = 1; i < w.size(); ++i) {
      EXPECT_EQ(w[i].bytes[0], (kTsidMedia << 3) | 0x05) << i;
      EXPECT_EQ(static_cast<UINT32>((w[i].bytes[1] << 8) | w[i].bytes[2]), remaining) << i;
      EXPECT_LE(w[i].bytes.size(), 672u) << i;
      joined.insert(joined.end(), w[i].bytes.begin() + 3, w[i].bytes.end());
      remaining -= static_cast<UINT32>(w[i].bytes.size() - 3);
    }
    EXPECT_EQ(joined, data);

    // The sink: one 5000-byte payload in its media buffer.
    tAVDT_SCB* p_snk = Scb(2);
    Multiplex(p_snk, false);
    p_snk->cs.p_media_cback = MediaCback;
    Bytes media_buf(6000);
    p_snk->p_media_buf = media_buf.data();
    p_snk->media_buf_len = static_cast<UINT32>(media_buf.size());
    for (const Written& f : w) Deliver(p_snk, f.bytes);
    ASSERT_EQ(S().media.size(), 1u);
    const Media& m = S().media[0];
    // The sink leaves the SCMS-T byte at the front of the payload, giving 5001 bytes, so the data
    // is compared from the end.
    EXPECT_EQ(m.payload.size(), data.size() + (scms ? 1 : 0));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m.payload.end() - static_cast<long>(data.size())));
    EXPECT_EQ(m.time_stamp, 99u);
    EXPECT_EQ(m.seq, 0);
    EXPECT_EQ(m.pt, 0x60);
  }
}

TEST_F(AvdtMediaTest, FragmentBudgetAndCongestion) {
  Bytes data(20000, 0x33);
  tAVDT_SCB* p_src = Scb(1);
  Multiplex(p_src, false);
  // The budget is 15 less what L2CAP holds, here zero. The call must leave p_next and left alone,
  // because the next call goes on from them.
  S().l2c_queued = 15;
  UINT8* p_next = data.data();
  UINT32 left = static_cast<UINT32>(data.size());
  tGKI_BUF_Q q;
  GKI_init_queue(&q);
  avdt_scb_queue_frags(p_src, &p_next, &left, &q);
  EXPECT_EQ(q.count, 0) << "L2CAP already holds 15";

  S().l2c_queued = 0;
  avdt_scb_queue_frags(p_src, &p_next, &left, &q);
  EXPECT_EQ(q.count, 15);
  tAVDT_SCB_EVT evt{};
  // Copying the queue header hands the fragments to the event; q must not be used after this.
  evt.apiwrite.frag_q = q;
  evt.apiwrite.p_data = p_next;
  evt.apiwrite.data_len = left;
  avdt_scb_hdl_write_req(p_src, &evt);
  // Congested still means the packet was accepted. One fragment is gone, sending stops, and the
  // other 14 wait without a confirmation, as the write is not finished.
  S().write_result = L2CAP_DW_CONGESTED;
  avdt_scb_chk_snd_pkt(p_src, &evt);
  EXPECT_EQ(TakeWritten().size(), 1u);
  EXPECT_TRUE(p_src->cong);
  EXPECT_EQ(p_src->frag_q.count, 14);
  EXPECT_TRUE(S().ctrl.empty());

  // The channel clears: the rest goes out, more fragments prepared as it drains, one confirmation.
  S().write_result = L2CAP_DW_SUCCESS;
  tAVDT_SCB_EVT cong{};
  cong.llcong = FALSE;
  // Goes through the state machine instead of calling the action directly, so the event must also
  // lead to the send step.
  avdt_scb_event(p_src, AVDT_SCB_TC_CONG_EVT, &cong);
  size_t bytes = 0;
  for (const Written& w : TakeWritten()) bytes += w.bytes.size() - 3;
  // The first fragment was already taken out of the record above, so its 646 bytes are added back:
  // 19354 + 646 = 20000.
  EXPECT_EQ(bytes + (672 - 26), data.size());
  ASSERT_EQ(S().ctrl.size(), 1u);
  EXPECT_EQ(S().ctrl[0].err, AVDT_SUCCESS);
  EXPECT_EQ(p_src->frag_len, 0u);
  EXPECT_EQ(p_src->frag_off, 0u);
}

// The confirmation carries what L2CAP made of the write: a packet it took (congested or not) is
// sent, one it refused (the channel just closed) is not; a refused fragment ends the whole packet.
TEST_F(AvdtMediaTest, WriteConfirmationCarriesWhatL2capDid) {
  struct Case {
    UINT8 write_result;
    UINT8 err;
  } cases[] = {
      {L2CAP_DW_SUCCESS, AVDT_SUCCESS},
      {L2CAP_DW_CONGESTED, AVDT_SUCCESS},
      {L2CAP_DW_FAILED, AVDT_ERR_BAD_STATE},
  };
  for (const Case& c : cases) {
    Reset();
    S().write_result = c.write_result;
    Write(Scb(1), MediaBuf(12, {1}));
    EXPECT_EQ(TakeWritten().size(), 1u) << int{c.write_result};
    ASSERT_EQ(S().ctrl.size(), 1u) << int{c.write_result};
    EXPECT_EQ(S().ctrl[0].event, AVDT_WRITE_CFM_EVT);
    EXPECT_EQ(S().ctrl[0].err, c.err) << int{c.write_result};
  }

  Reset();
  Bytes data(5000, 0x44);
  tAVDT_SCB* p_src = Scb(1);
  Multiplex(p_src, false);
  tAVDT_SCB_EVT evt{};
  UINT8* p_next = data.data();
  UINT32 left = static_cast<UINT32>(data.size());
  GKI_init_queue(&evt.apiwrite.frag_q);
  avdt_scb_queue_frags(p_src, &p_next, &left, &evt.apiwrite.frag_q);
  // With a single fragment, the later check that nothing follows the refused one would prove
  // nothing.
  ASSERT_GT(evt.apiwrite.frag_q.count, 1);
  evt.apiwrite.p_data = p_next;
  evt.apiwrite.data_len = left;
  avdt_scb_hdl_write_req(p_src, &evt);
  S().write_result = L2CAP_DW_FAILED;
  avdt_scb_chk_snd_pkt(p_src, &evt);
  EXPECT_EQ(TakeWritten().size(), 1u) << "nothing after the refused fragment";
  ASSERT_EQ(S().ctrl.size(), 1u);
  EXPECT_EQ(S().ctrl[0].err, AVDT_ERR_BAD_STATE);
  // TearDown accepts fragments that are still queued, so the emptied queue has to be checked here.
  // The data pointer is cleared too, or a later send could read from a buffer the caller has
  // already reused.
  EXPECT_EQ(p_src->frag_q.count, 0);
  EXPECT_EQ(p_src->frag_len, 0u);
  EXPECT_EQ(p_src->p_next_frag, nullptr);
}

TEST_F(AvdtMediaTest, ReceivedMediaPackets) {
  const Bytes hdr = {0x80, 0x60, 0x01, 0x02, 0, 0, 0, 9, 0, 0, 0, 0};
  // In the second case 0xA1 sets the padding bit and one CSRC: four bytes of 7 are skipped, and
  // the last byte, 2, removes two of the four that remain. A padding count of 9 cannot fit in two
  // bytes, and 0x84 announces 16 bytes of CSRCs where four follow.
  struct Case {
    const char* name;
    Bytes pkt;
    int payload_len;  // -1: dropped
  } cases[] = {
      {"plain", Cat({hdr, {1, 2, 3}}), 3},
      {"with a CSRC and padding", Cat({{0xA1, 0x60, 0x01, 0x02, 0, 0, 0, 9, 0, 0, 0, 0, 7, 7, 7, 7}, {1, 2, 0, 2}}), 2},
      {"padding larger than the payload", Cat({{0xA0}, Bytes(hdr.begin() + 1, hdr.end()), {1, 9}}), -1},
      {"CSRC list past the end", Cat({{0x84}, Bytes(hdr.begin() + 1, hdr.end()), {1, 2, 3, 4}}), -1},
      {"short header", {0x80, 0x60, 0x01}, -1},
  };
  for (const Case& c : cases) {
    // Whole packets to the media data callback, the sequence number in the layer-specific word.
    Reset();
    Scb(1)->cs.p_data_cback = DataCback;
    Deliver(Scb(1), c.pkt);
    if (c.payload_len < 0) {
      EXPECT_TRUE(S().data_pkts.empty()) << c.name;
    } else {
      ASSERT_EQ(S().data_pkts.size(), 1u) << c.name;
      EXPECT_EQ(S().data_pkts[0]->len, c.payload_len) << c.name;
      EXPECT_EQ(S().data_pkts[0]->layer_specific, 0x0102) << c.name;
      // The first payload byte is 1 in the good cases, so this shows that the offset was moved
      // past the header and the CSRC list.
      EXPECT_EQ(reinterpret_cast<UINT8*>(S().data_pkts[0] + 1)[S().data_pkts[0]->offset], 1) << c.name;
      GKI_freebuf(S().data_pkts[0]);
      // Emptied after the free, or TearDown would free the same buffer again.
      S().data_pkts.clear();
    }
    // Or copied into the media buffer when it is larger than the payload.
    Bytes media_buf(4);
    Scb(1)->cs.p_data_cback = nullptr;
    Scb(1)->cs.p_media_cback = MediaCback;
    Scb(1)->p_media_buf = media_buf.data();
    Scb(1)->media_buf_len = 4;
    Deliver(Scb(1), c.pkt);
    EXPECT_EQ(S().media.size(), c.payload_len < 0 ? 0u : 1u) << c.name;
    // A buffer no larger than the payload gets nothing.
    Scb(1)->media_buf_len = static_cast<UINT32>(c.payload_len < 0 ? 0 : c.payload_len);
    // The length now equals the payload size, for example 3 for 3 bytes. The count must stay at
    // the one delivery made before.
    Deliver(Scb(1), c.pkt);
    EXPECT_EQ(S().media.size(), c.payload_len < 0 ? 0u : 1u) << c.name;
    EXPECT_EQ(BuffersInUse(), 0u) << c.name;
  }
}

// AL packets from a peer that do not add up stop the reading of their L2CAP packet; nothing is
// written beyond the media buffer.
TEST_F(AvdtMediaTest, BadAdaptationLayerPacketsStopped) {
  const Bytes rtp = {0x80, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  const UINT8 first = (kTsidMedia << 3) | 0x01;
  const UINT8 next = (kTsidMedia << 3) | 0x05;
  // Lengths count from the RTP header: 14 is 12 + 2. A first fragment with 16 that brings 14
  // leaves 2, so a continuation claiming 3 is refused. 0x0100 is 256, above the 64-byte buffer.
  // 0x90 announces an extension whose four-byte header does not fit in the two bytes left.
  struct Case {
    const char* name;
    std::vector<Bytes> pkts;
    int delivered;
  } cases[] = {
      {"whole packet", {Cat({{first, 0, 14}, rtp, {1, 2}})}, 1},
      {"first and continuation", {Cat({{first, 0, 16}, rtp, {1, 2}}), {next, 0, 2, 3, 4}}, 1},
      {"continuation with another length", {Cat({{first, 0, 16}, rtp, {1, 2}}), {next, 0, 3, 3, 4}}, 0},
      {"continuation without a start", {{next, 0, 2, 3, 4}}, 0},
      {"AL length below the RTP header", {{first, 0, 11, 1, 2, 3, 4, 5}}, 0},
      {"AL length above the media buffer", {Cat({{first, 0x01, 0x00}, rtp})}, 0},
      {"first that stops short of the L2CAP packet", {Cat({{first, 0, 12}, rtp, {1, 2}})}, 0},
      {"unknown TSID", {Cat({{(7 << 3) | 0x01, 0, 14}, rtp, {1, 2}})}, 0},
      {"trailing bytes", {Cat({{first, 0, 14}, rtp, {1, 2}}), {0x01, 0x02}}, 1},
      {"extension past the reassembled packet",
       {Cat({{first, 0, 14}, {0x90}, Bytes(rtp.begin() + 1, rtp.end()), {0, 1}})},
       0},
  };
  for (const Case& c : cases) {
    Reset();
    tAVDT_SCB* p_snk = Scb(2);
    Multiplex(p_snk, false);
    p_snk->cs.p_media_cback = MediaCback;
    // Only 64 bytes are announced to the stream block. The eight behind them keep 0xEE as a guard
    // that shows a write past the end.
    Bytes media_buf(64 + 8, 0xEE);
    p_snk->p_media_buf = media_buf.data();
    p_snk->media_buf_len = 64;
    for (const Bytes& p : c.pkts) Deliver(p_snk, p);
    EXPECT_EQ(static_cast<int>(S().media.size()), c.delivered) << c.name;
    EXPECT_EQ(Bytes(media_buf.begin() + 64, media_buf.end()), Bytes(8, 0xEE)) << c.name;
    EXPECT_EQ(BuffersInUse(), 0u) << c.name;
  }
}

TEST_F(AvdtMediaTest, ReportsSentAndReceived) {
  tAVDT_REPORT_DATA sr{};
  sr.sr = {1, 2, 3, 4, 5};
  tAVDT_REPORT_DATA rr{};
  // The lost-packet count has only 24 bits in the report, so the top byte is cut off and
  // 0xFF000010 comes back as 0x10.
  rr.rr = {7, 0xFF000010, 8, 9, 10, 11};
  tAVDT_REPORT_DATA sdes{};
  std::memcpy(sdes.cname, "cname", 5);
  // The last two bytes of each head are the RTCP length in 32-bit words less one: 6 means 28
  // bytes, and 3 means 16.
  struct Case {
    const char* name;
    UINT8 type;
    tAVDT_REPORT_DATA* p_data;
    Bytes head;
  } cases[] = {
      {"sender report", AVDT_RTCP_PT_SR, &sr, {0x80, 0xC8, 0x00, 0x06}},
      {"receiver report", AVDT_RTCP_PT_RR, &rr, {0x81, 0xC9, 0x00, 0x06}},
      {"source description", AVDT_RTCP_PT_SDES, &sdes, {0x81, 0xCA, 0x00, 0x03}},
  };
  for (bool mux : {false, true}) {
    for (const Case& c : cases) {
      Reset();
      if (mux) {
        Multiplex(Scb(1), true);
        Multiplex(Scb(2), true);
      }
      ASSERT_EQ(avdt_scb_send_report(Scb(1), c.type, c.p_data), AVDT_RES_SUCCESS) << c.name;
      std::vector<Written> w = TakeWritten();
      ASSERT_EQ(w.size(), 1u) << c.name;
      EXPECT_EQ(w[0].type, AVDT_CHAN_REPORT) << c.name;
      Bytes head = c.head;
      if (mux) {
        const UINT8 len = c.type == AVDT_RTCP_PT_SDES ? 16 : 28;
        // The AL header of a report has a one-byte length, so it is two bytes long, against three
        // for media fragments. Its first byte is (4 << 3) | 0x02 = 0x22.
        head.insert(head.begin(), {static_cast<UINT8>((kTsidReport << 3) | 0x02), len});
      }
      // Only the headers are compared byte by byte; selected values from the body are checked
      // after the round trip below.
      const Bytes got(w[0].bytes.begin(), w[0].bytes.begin() + static_cast<long>(head.size()));
      EXPECT_EQ(Hex(got), Hex(head)) << c.name;

      // The other side's report callback gets the values back.
      Deliver(Scb(2), w[0].bytes, AVDT_CHAN_REPORT);
      ASSERT_EQ(S().reports.size(), 1u) << c.name;
      EXPECT_EQ(S().reports[0].type, c.type) << c.name;
      if (c.type == AVDT_RTCP_PT_RR) { EXPECT_EQ(S().reports[0].data.rr.packet_lost, 0x10u); }
      if (c.type == AVDT_RTCP_PT_SR) { EXPECT_EQ(S().reports[0].data.sr.octet_count, 5u); }
      if (c.type == AVDT_RTCP_PT_SDES) { EXPECT_STREQ(reinterpret_cast<char*>(S().reports[0].data.cname), "cname"); }
    }
  }
  // The reporting channel not open, or a report larger than the peer's MTU allows: 2.
  Reset();
  S().tc[AVDT_CHAN_REPORT].state = AVDT_AD_ST_CFG;
  EXPECT_EQ(avdt_scb_send_report(Scb(1), AVDT_RTCP_PT_SR, &sr), AVDT_RES_NO_RESOURCES);
  Reset(672, 2, true, 48);
  EXPECT_EQ(avdt_scb_send_report(Scb(1), AVDT_RTCP_PT_SR, &sr), AVDT_RES_NO_RESOURCES);
  EXPECT_TRUE(TakeWritten().empty());
  // Cut or unknown reports reach nobody.
  Reset();
  // The length 6 promises 28 bytes, but only ten arrive. The next report has a packet type that is
  // none of the three handled, and the last carries a source description item of type 2, where
  // CNAME is type 1.
  Deliver(Scb(2), {0x80, 0xC8, 0x00, 0x06, 0, 0, 0, 0, 1, 2}, AVDT_CHAN_REPORT);
  Deliver(Scb(2), {0x81, 0xCB, 0x00, 0x01, 0, 0, 0, 0}, AVDT_CHAN_REPORT);
  Deliver(Scb(2), {0x81, 0xCA, 0x00, 0x02, 0, 0, 0, 0, 2, 1, 'x', 0}, AVDT_CHAN_REPORT);
  EXPECT_TRUE(S().reports.empty());
  // A refused report must also give its buffer back.
  EXPECT_EQ(BuffersInUse(), 0u);
}

}  // namespace
