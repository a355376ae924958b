// AVDTP signalling messages over a stand-in core: exact bytes of commands, responses and rejects,
// the packets of fragmented messages and their reassembly, the configuration checks, and what a
// received message reaches (or is answered with).
#include <gtest/gtest.h>

#include <cstring>

#include "stack/avdt/avdt_msg.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/stack/avdt/avdt_msg_fixture.h"

namespace {

using namespace avdtfake;
using testsupport::Cat;
using testsupport::Hex;

// Drives the signalling layer from both sides: the send calls build messages whose packets are
// read back from the recorder, and raw peer packets go in through avdt_msg_ind, with their effects
// read from S().events. The first byte of a packet holds the label in its upper four bits, then
// two bits of packet type and two of message type, so 0x50 is label 5, single packet, command. A
// SEID is sent shifted left by two, so stream 1 appears as 0x04. Tests that loop over received
// packets call Reset for each case, so that no partial message or event carries over.
const Bytes kSbc = {0x00, 0x00, 0x21, 0x15, 0x02, 0x35};

// Fields not set here stay zero. The first codec_info byte is the length, 6, and the codec bytes
// follow from index 1.
AVDT_STREAM_CFG SbcCfg(UINT16 psc_mask) {
  AVDT_STREAM_CFG cfg{};
  cfg.psc_mask = psc_mask;
  cfg.num_codec = 1;
  cfg.codec_info[0] = static_cast<UINT8>(kSbc.size());
  std::memcpy(cfg.codec_info + 1, kSbc.data(), kSbc.size());
  return cfg;
}

// Empties the recorder but returns only the last packet, so it suits messages that fit one packet.
// The result is empty when nothing was sent.
Bytes SigBytes() {
  Bytes out;
  for (const Written& w : TakeWritten()) {
    EXPECT_EQ(w.type, AVDT_CHAN_SIG);
    out = w.bytes;
  }
  return out;
}

// A received message; the peer's label is 5.
void Receive(const Bytes& bytes) { avdt_msg_ind(Ccb(), Pkt(bytes)); }

// Each test starts with the default Reset, two bound streams and an MTU of 672, and ends with a
// count of GKI buffers that exposes leaks.
class AvdtMsgTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    // Whatever the layer still holds belongs to the channel; everything else came back.
    UINT32 held = (Ccb()->p_curr_cmd != nullptr) + (Ccb()->p_rx_msg != nullptr) + (Ccb()->p_curr_msg != nullptr) +
                  Ccb()->cmd_q.count + Ccb()->rsp_q.count;
    // Each of the three pointers accounts for one buffer and the queues for their count. A test
    // that calls Reset again is checked only for what happened after its last Reset.
    EXPECT_EQ(BuffersInUse(), held);
  }
  // Sends a command and answers it with an accept so that the next one goes out.
  Bytes SendCmd(UINT8 sig_id, tAVDT_MSG* p_msg, UINT8 hdl = 1) {
    // The command stays outstanding in p_curr_cmd until the caller feeds an answer through
    // Receive; until then a further command is only queued and the returned bytes are empty.
    avdt_msg_send_cmd(Ccb(), &hdl, 1, sig_id, p_msg);
    return SigBytes();
  }
};

TEST_F(AvdtMsgTest, CommandsBuiltWithTheirTimers) {
  AVDT_STREAM_CFG cfg = SbcCfg(AVDT_PSC_TRANS);
  AVDT_STREAM_CFG answers{};
  // Capability answers are read into p_proc_data, so the accepts fed back below need a record
  // there.
  Ccb()->p_proc_data = &answers;
  struct Case {
    const char* name;
    UINT8 sig;
    tAVDT_MSG msg;
    Bytes params;
    UINT16 timer;
  };
  tAVDT_MSG setcfg{};
  setcfg.config_cmd.hdr.seid = 1;
  setcfg.config_cmd.int_seid = 1;
  setcfg.config_cmd.p_cfg = &cfg;
  tAVDT_MSG single{};
  single.single.seid = 1;
  tAVDT_MSG start{};
  start.multi.num_seps = 2;
  start.multi.seid_list[0] = 1;
  // 62 is the highest SEID allowed and goes out as 62 << 2 = 0xF8.
  start.multi.seid_list[1] = 62;
  tAVDT_MSG delay{};
  delay.delay_rpt_cmd.hdr.seid = 1;
  // 1500 is 0x05DC and is sent high byte first.
  delay.delay_rpt_cmd.delay = 1500;
  UINT8 cp[] = {0x02, 0x00};
  tAVDT_MSG sec{};
  sec.security_cmd.hdr.seid = 3;
  sec.security_cmd.p_data = cp;
  sec.security_cmd.len = 2;
  // With an empty mask only the codec element is built, so no transport element precedes it.
  AVDT_STREAM_CFG recfg = SbcCfg(0);
  tAVDT_MSG reconfig{};
  reconfig.reconfig_cmd.hdr.seid = 2;
  reconfig.reconfig_cmd.p_cfg = &recfg;
  // The params leave out the two leading bytes, header and signal. Set configuration starts with
  // the acceptor and initiator SEIDs, 0x04 each, then transport (0x01, 0x00) and the codec
  // element. Discover, both capability requests and security control wait on the response timer,
  // the others on the retransmission timer.
  const Case cases[] = {
      {"discover", AVDT_SIG_DISCOVER, {}, {}, BTU_TTYPE_AVDT_CCB_RSP},
      {"get capabilities", AVDT_SIG_GETCAP, single, {0x04}, BTU_TTYPE_AVDT_CCB_RSP},
      {"set configuration", AVDT_SIG_SETCONFIG, setcfg,
       {0x04, 0x04, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, BTU_TTYPE_AVDT_CCB_RET},
      {"open", AVDT_SIG_OPEN, single, {0x04}, BTU_TTYPE_AVDT_CCB_RET},
      {"start", AVDT_SIG_START, start, {0x04, 0xF8}, BTU_TTYPE_AVDT_CCB_RET},
      {"reconfigure, codec only", AVDT_SIG_RECONFIG, reconfig,
       {0x08, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}, BTU_TTYPE_AVDT_CCB_RET},
      {"security control", AVDT_SIG_SECURITY, sec, {0x0C, 0x02, 0x00}, BTU_TTYPE_AVDT_CCB_RSP},
      {"get all capabilities", AVDT_SIG_GET_ALLCAP, single, {0x04}, BTU_TTYPE_AVDT_CCB_RSP},
      {"delay report", AVDT_SIG_DELAY_RPT, delay, {0x04, 0x05, 0xDC}, BTU_TTYPE_AVDT_CCB_RET},
  };
  UINT8 label = 0;
  // Two rounds of nine commands make 18 labels, enough to pass 15 and come back to 0; the next
  // label is then 18 - 16 = 2.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      tAVDT_MSG msg = c.msg;
      // Cleared so that a timer left from the previous command cannot satisfy the check.
      S().timer_type = 0;
      // Single packet and command are both coded as 0, so the header byte is the label alone.
      Bytes expect = {static_cast<UINT8>(label << 4), c.sig};
      expect.insert(expect.end(), c.params.begin(), c.params.end());
      EXPECT_EQ(Hex(SendCmd(c.sig, &msg)), Hex(expect)) << c.name;
      EXPECT_EQ(S().timer_type, c.timer) << c.name;
      // The accept frees the command for the next.
      Receive({static_cast<UINT8>((label << 4) | AVDT_MSG_TYPE_RSP), c.sig});
      // Kept in step with the layer's own counter. The accept above must carry the label just
      // used, because an answer with another label is dropped and the command would go on blocking
      // the queue.
      label = (label + 1) & 0x0F;
    }
  }
  EXPECT_EQ(label, 2) << "labels wrap after 15";

  // Without a retransmission time-out every command waits on the response timer.
  avdt_cb.rcb.ret_tout = 0;
  tAVDT_MSG msg = delay;
  SendCmd(AVDT_SIG_DELAY_RPT, &msg);
  // The same command used the retransmission timer in the table above. It is left unanswered here,
  // so TearDown counts its copy in p_curr_cmd.
  EXPECT_EQ(S().timer_type, BTU_TTYPE_AVDT_CCB_RSP);
  EXPECT_EQ(S().timer_secs, 4u);
}

TEST_F(AvdtMsgTest, ResponsesAndRejectsEchoTheLabel) {
  // Each entry becomes two bytes: SEID 2 in use gives 2 << 2 | 0x02 = 0x0A, and audio sink gives
  // 0x08.
  AVDT_SEP_INFO seps[2] = {{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}, {TRUE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}};
  AVDT_STREAM_CFG caps = SbcCfg(AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT);
  struct Case {
    const char* name;
    UINT8 type;  // 2 accept, 3 reject, 1 general reject
    UINT8 sig;
    tAVDT_MSG msg;
    Bytes out;
  };
  tAVDT_MSG discover{};
  discover.discover_rsp.p_sep_info = seps;
  discover.discover_rsp.num_seps = 2;
  tAVDT_MSG getcap{};
  getcap.svccap.p_cfg = &caps;
  tAVDT_MSG rej{};
  // One reject record serves three layouts. Set configuration sends err_param as a category (0x07)
  // before the error, start sends it as a SEID (7 << 2 = 0x1C), and open sends the error alone.
  rej.hdr.err_code = AVDT_ERR_UNSUP_CFG;
  rej.hdr.err_param = AVDT_CAT_CODEC;
  const Case cases[] = {
      {"discover", 2, AVDT_SIG_DISCOVER, discover, {0x92, 0x01, 0x04, 0x08, 0x0A, 0x08}},
      {"get capabilities drops delay reporting", 2, AVDT_SIG_GETCAP, getcap,
       {0x92, 0x02, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}},
      {"get all capabilities keeps it", 2, AVDT_SIG_GET_ALLCAP, getcap,
       {0x92, 0x0C, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35, 0x08, 0x00}},
      {"open", 2, AVDT_SIG_OPEN, {}, {0x92, 0x06}},
      {"set configuration reject", 3, AVDT_SIG_SETCONFIG, rej, {0x93, 0x03, 0x07, 0x29}},
      {"start reject names the SEID", 3, AVDT_SIG_START, rej, {0x93, 0x07, 0x1C, 0x29}},
      {"open reject", 3, AVDT_SIG_OPEN, rej, {0x93, 0x06, 0x29}},
      {"general reject", 1, 14, {}, {0x91, 0x0E}},
  };
  for (const Case& c : cases) {
    tAVDT_MSG msg = c.msg;
    // Label 9 shows up as the upper half of each first byte: 0x92 for an accept, 0x93 for a
    // reject, 0x91 for a general reject.
    msg.hdr.label = 9;
    if (c.type == AVDT_MSG_TYPE_RSP) avdt_msg_send_rsp(Ccb(), c.sig, &msg);
    else if (c.type == AVDT_MSG_TYPE_REJ) avdt_msg_send_rej(Ccb(), c.sig, &msg);
    else avdt_msg_send_grej(Ccb(), c.sig, &msg);
    EXPECT_EQ(Hex(SigBytes()), Hex(c.out)) << c.name;
  }
  EXPECT_EQ(S().timer_type, 0) << "no timer for what answers the peer";
}

// M is the peer's signalling MTU: a start packet carries M - 3 parameter bytes, the others M - 1.
TEST_F(AvdtMsgTest, FragmentedToThePeerMtuAndReassembled) {
  // With 48, a single packet holds 46 parameter bytes after its two header bytes. 47 bytes split
  // into 45 in the start packet and 2 in the end packet, which is 3 bytes long with its header. 45
  // + 2 * 47 = 139 fills three packets exactly, and 140 adds a fourth of 2 bytes.
  constexpr UINT16 kMtu = 48;
  struct Case {
    const char* name;
    UINT16 params;
    std::vector<UINT16> sizes;
    // Packet count announced in the start packet; 0 marks the case of a single packet, which has
    // no such field.
    UINT8 nosp;
  } cases[] = {
      {"M - 2: one single packet", kMtu - 2, {kMtu}, 0},
      {"M - 1: start and end", kMtu - 1, {kMtu, 3}, 2},
      {"remainder an exact multiple of M - 1", (kMtu - 3) + 2 * (kMtu - 1), {kMtu, kMtu, kMtu}, 3},
      {"remainder one byte more", (kMtu - 3) + 2 * (kMtu - 1) + 1, {kMtu, kMtu, kMtu, 2}, 4},
  };
  for (const Case& c : cases) {
    Reset(kMtu);
    // A security response carries its data alone.
    Bytes data(c.params);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>(i);
    tAVDT_MSG msg{};
    msg.security_rsp.p_data = data.data();
    msg.security_rsp.len = static_cast<UINT16>(data.size());
    msg.hdr.label = 3;
    avdt_msg_send_rsp(Ccb(), AVDT_SIG_SECURITY, &msg);
    std::vector<Written> pkts = TakeWritten();
    ASSERT_EQ(pkts.size(), c.sizes.size()) << c.name;
    for (size_t i = 0; i < pkts.size(); ++i) {
      EXPECT_EQ(pkts[i].bytes.size(), c.sizes[i]) << c.name << " packet " << i;
      const UINT8 type = i == 0 ? (pkts.size() == 1 ? AVDT_PKT_TYPE_SINGLE : AVDT_PKT_TYPE_START)
                                : (i + 1 == pkts.size() ? AVDT_PKT_TYPE_END : AVDT_PKT_TYPE_CONT);
      EXPECT_EQ(pkts[i].bytes[0], avdt_msg_hdr(3, type, AVDT_MSG_TYPE_RSP)) << c.name << " packet " << i;
    }
    // A start packet carries the count between header and signal, so the signal moves from index 1
    // to index 2.
    if (c.nosp != 0) {
      EXPECT_EQ(pkts[0].bytes[1], c.nosp) << c.name;
      EXPECT_EQ(pkts[0].bytes[2], AVDT_SIG_SECURITY) << c.name;
    }

    // Our own packets, received as a command: the whole message reaches the stream.
    Reset(kMtu);
    for (Written& w : pkts) {
      // Clearing the low two bits turns a response into a command and keeps label and packet type.
      // The SEID then goes to index 2 of a single packet, or index 3 of a start packet because of
      // the count byte.
      w.bytes[0] = static_cast<UINT8>(w.bytes[0] & ~0x03);  // as a command
      // The first parameter byte of a command is the SEID: stream 1.
      if (&w == &pkts[0]) w.bytes[pkts.size() == 1 ? 2 : 3] = 0x04;
      avdt_msg_ind(Ccb(), Pkt(w.bytes));
    }
    ASSERT_FALSE(S().events.empty()) << c.name;
    const Event& e = S().events.front();
    EXPECT_EQ(e.event, AVDT_SCB_MSG_SECURITY_CMD_EVT) << c.name;
    // One less than was sent, since the SEID byte is taken off the front. Only the length is
    // compared, because the recorded event holds a pointer and not the data.
    EXPECT_EQ(e.msg.security_cmd.len, c.params - 1) << c.name;
    // The reassembly buffer must be given up once the end packet completes the message.
    EXPECT_EQ(Ccb()->p_rx_msg, nullptr) << c.name;
  }
}

TEST_F(AvdtMsgTest, ReassemblyDropsWhatDoesNotFit) {
  struct Case {
    const char* name;
    std::vector<Bytes> pkts;
    // In the delivered cases signal 0x06 is an open with its SEID in the end packet, and signal
    // 0x01 is a discover, which needs no parameters and goes to the channel.
    bool delivered;
  } cases[] = {
      {"continue without start", {{0x58}, {0x5C}}, false},
      {"single too short", {{0x50}}, false},
      {"start too short", {{0x54, 0x02}}, false},
      {"single ends a partial message", {{0x54, 0x02, 0x01}, {0x50, 0x01}}, true},
      {"start, end", {{0x54, 0x02, 0x06}, {0x5C, 0x04}}, true},
      {"start, start, end: the first is dropped", {{0x54, 0x03, 0x06, 0x08}, {0x54, 0x02, 0x06}, {0x5C, 0x04}}, true},
  };
  for (const Case& c : cases) {
    Reset();
    for (const Bytes& p : c.pkts) avdt_msg_ind(Ccb(), Pkt(p));
    bool got = false;
    // Stream events and the discover command count as delivery; other channel events, such as the
    // one raised to send a reply, do not.
    for (const Event& e : S().events) got |= !e.to_ccb || e.event == AVDT_CCB_MSG_DISCOVER_CMD_EVT;
    EXPECT_EQ(got, c.delivered) << c.name;
    // A message still being assembled may hold one buffer; dropped packets must have returned
    // theirs.
    EXPECT_EQ(BuffersInUse(), Ccb()->p_rx_msg != nullptr ? 1u : 0u) << c.name;
  }
  // A message longer than the reassembly buffer is dropped whole.
  Reset();
  // The start announces nine packets, so five continues do not exhaust the count; it is their 3000
  // data bytes that are too many.
  avdt_msg_ind(Ccb(), Pkt({0x54, 0x09, 0x06, 0x04}));
  for (int i = 0; i < 5; ++i) avdt_msg_ind(Ccb(), Pkt(Cat({{0x58}, Bytes(600, 0)})));
  EXPECT_EQ(Ccb()->p_rx_msg, nullptr);
  // The end packet finds no message in progress and must be ignored, with no event and no reject.
  avdt_msg_ind(Ccb(), Pkt({0x5C}));
  EXPECT_TRUE(S().events.empty());
  EXPECT_EQ(BuffersInUse(), 0u);
}

// Set configuration commands with their elements: what is delivered, and what is rejected with
// which error and category.
TEST_F(AvdtMsgTest, SetConfigurationElementsChecked) {
  // An element is a category byte, a length byte and that many bytes of data; transport and
  // reporting have none.
  const Bytes trans = {0x01, 0x00};
  const Bytes report = {0x02, 0x00};
  const Bytes codec = Cat({{0x07, 0x06}, kSbc});
  struct Case {
    const char* name;
    Bytes elems;
    UINT8 err;  // 0: delivered
    // The category sent back is that of the last element read. Without a codec this is reporting,
    // and with one byte left over it is still the codec, since a lone 0x08 is not a whole element.
    UINT8 cat;
  } cases[] = {
      {"transport and codec", Cat({trans, codec}), 0, 0},
      {"without codec", Cat({trans, report}), AVDT_ERR_INVALID_CAP, AVDT_CAT_REPORT},
      {"multiplexing LOSC 5 before reporting", Cat({trans, {0x06, 0x05, 0x80, 0x08, 0x08, 0x10, 0x10}, report, codec}),
       AVDT_ERR_MUX_FMT, AVDT_CAT_MUX},
      {"recovery type 2", Cat({trans, {0x03, 0x03, 0x02, 0x05, 0x05}, codec}), AVDT_ERR_RECOV_TYPE, AVDT_CAT_RECOV},
      {"recovery window 25", Cat({trans, {0x03, 0x03, 0x01, 0x19, 0x05}, codec}), AVDT_ERR_RECOV_FMT, AVDT_CAT_RECOV},
      {"recovery is not configurable", Cat({trans, {0x03, 0x03, 0x01, 0x05, 0x05}, codec}), AVDT_ERR_INVALID_CAP,
       AVDT_CAT_CODEC},
      {"transport with data", Cat({{0x01, 0x01, 0x00}, codec}), AVDT_ERR_MEDIA_TRANS, AVDT_CAT_TRANS},
      {"content protection of 1 byte", Cat({{0x04, 0x01, 0x02}, codec}), AVDT_ERR_CP_FMT, AVDT_CAT_PROTECT},
      {"codec of 1 byte", {0x07, 0x01, 0x00}, AVDT_ERR_SERVICE, AVDT_CAT_CODEC},
      {"unknown category 9", Cat({trans, {0x09, 0x00}, codec}), AVDT_ERR_CATEGORY, 9},
      {"element longer than the message", Cat({trans, {0x07, 0x09, 0x00, 0x00}}), AVDT_ERR_PAYLOAD, AVDT_CAT_CODEC},
      {"one byte left", Cat({trans, codec, {0x08}}), AVDT_ERR_PAYLOAD, AVDT_CAT_CODEC},
  };
  for (const Case& c : cases) {
    Reset();
    // 0x04 is our stream 1 and 0x08 the peer's SEID 2, which is delivered as int_seid.
    Receive(Cat({{0x50, AVDT_SIG_SETCONFIG, 0x04, 0x08}, c.elems}));
    const Bytes sent = SigBytes();
    if (c.err == 0) {
      // Exactly one event also shows that no reply was queued, as sending one would raise
      // AVDT_CCB_SENDMSG_EVT.
      ASSERT_EQ(S().events.size(), 1u) << c.name;
      EXPECT_EQ(S().events[0].event, AVDT_SCB_MSG_SETCONFIG_CMD_EVT) << c.name;
      EXPECT_EQ(S().events[0].msg.config_cmd.int_seid, 2) << c.name;
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      // 0x53 is the peer's label 5 with the reject type, followed by the signal, the category and
      // the error.
      EXPECT_EQ(Hex(sent), Hex({0x53, AVDT_SIG_SETCONFIG, c.cat, c.err})) << c.name;
    }
  }
  // SEID checks come first: an unknown acceptor, an initiator outside 1..62, too short.
  struct Seid {
    // 0x0C is SEID 3, while Reset allocates only streams 1 and 2.
    Bytes params;
    UINT8 err;
  } seids[] = {{{0x0C, 0x04}, AVDT_ERR_SEID}, {{0x04, 0x00}, AVDT_ERR_SEID}, {{0x04}, AVDT_ERR_LENGTH}};
  for (const Seid& s : seids) {
    Reset();
    Receive(Cat({{0x50, AVDT_SIG_SETCONFIG}, s.params}));
    // The category is 0 because the SEIDs fail before an element is read.
    EXPECT_EQ(Hex(SigBytes()), Hex({0x53, AVDT_SIG_SETCONFIG, 0x00, s.err}));
  }
}

TEST_F(AvdtMsgTest, ConfigurationElementsRead) {
  AVDT_STREAM_CFG cfg{};
  UINT8 elem = 0;
  // A codec element beyond 9 bytes keeps its first 9 under a length byte of 9.
  const Bytes long_codec = {0x07, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(avdt_msg_prs_cfg(&cfg, long_codec.data(), 14, &elem, AVDT_SIG_GETCAP), 0);
  // Index 0 holds the length, so the ninth codec byte, whose value is also 9, sits at index 9.
  EXPECT_EQ(cfg.codec_info[0], 9);
  EXPECT_EQ(cfg.codec_info[9], 9);
  EXPECT_EQ(cfg.num_codec, 1);
  // Multiplexing after reporting and recovery, unknown categories skipped outside set configuration.
  const Bytes all = {0x02, 0x00, 0x03, 0x03, 0x01, 0x02, 0x03, 0x0A, 0x01, 0x77, 0x06, 0x07, 0x80,
                     0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x04, 0x02, 0x02, 0x00, 0x05, 0x01, 0xC0};
  // The seven multiplexing bytes are the fragmentation flag and three pairs of identifiers, each
  // shifted left by three: 0x08 gives media TSID 1 and 0x30 gives recovery TCID 6. Category 0x0A
  // is skipped by its length.
  ASSERT_EQ(avdt_msg_prs_cfg(&cfg, all.data(), static_cast<UINT16>(all.size()), &elem, AVDT_SIG_GET_ALLCAP), 0);
  EXPECT_EQ(cfg.psc_mask, AVDT_PSC_REPORT | AVDT_PSC_RECOV | AVDT_PSC_MUX | AVDT_PSC_CP | AVDT_PSC_HDRCMP);
  EXPECT_EQ(cfg.mux_mask, AVDT_MUX_FRAG);
  EXPECT_EQ(cfg.mux_tsid_media, 1);
  EXPECT_EQ(cfg.mux_tcid_recov, 6);
  EXPECT_EQ(cfg.num_protect, 1);
  EXPECT_EQ(cfg.hdrcmp_mask, 0xC0);
  // elem is left at the last category read, which is what a reject would name.
  EXPECT_EQ(elem, AVDT_CAT_HDRCMP);
  // Content-protection entries are kept while they fit the 90-byte area.
  Bytes cps;
  // Each entry takes 41 bytes once stored, its length byte and 40 of data. Two need 82 of the 90
  // bytes and a third would need 123.
  for (int i = 0; i < 3; ++i) cps = Cat({cps, {0x04, 40}, Bytes(40, static_cast<UINT8>(i))});
  ASSERT_EQ(avdt_msg_prs_cfg(&cfg, cps.data(), static_cast<UINT16>(cps.size()), &elem, AVDT_SIG_GETCAP), 0);
  // The previous parse left 1 in the same record, so 2 also shows that the count starts over with
  // each call.
  EXPECT_EQ(cfg.num_protect, 2);
  // Index 41 is the length byte of the second entry, right behind the first.
  EXPECT_EQ(cfg.protect_info[41], 40);
  // The built form reads back as it was.
  AVDT_STREAM_CFG in = SbcCfg(AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT);
  in.mux_mask = AVDT_MUX_FRAG;
  in.mux_tsid_media = 3;
  in.mux_tcid_media = 5;
  in.mux_tsid_report = 4;
  in.mux_tcid_report = 6;
  UINT8 buf[64];
  AvdtWriter w(buf, sizeof(buf));
  avdt_msg_bld_cfg(w, &in);
  // A full buffer shows up in ok(), so it is checked before the length is used.
  ASSERT_TRUE(w.ok());
  AVDT_STREAM_CFG out{};
  // Read as set configuration, the strictest signal, so the built elements must also pass its
  // checks.
  ASSERT_EQ(avdt_msg_prs_cfg(&out, buf, static_cast<UINT16>(w.len()), &elem, AVDT_SIG_SETCONFIG), 0);
  EXPECT_EQ(out.psc_mask, in.psc_mask);
  EXPECT_EQ(0, std::memcmp(out.codec_info, in.codec_info, AVDT_CODEC_SIZE));
  EXPECT_EQ(out.mux_tcid_report, 6);
  // No record to read into.
  EXPECT_EQ(avdt_msg_prs_cfg(nullptr, buf, 2, &elem, AVDT_SIG_GETCAP), AVDT_ERR_BAD_STATE);
}

// What each received command, answer and oddity reaches, and what goes back to the peer.
TEST_F(AvdtMsgTest, ReceivedMessagesRouted) {
  struct Case {
    const char* name;
    Bytes in;
    bool to_ccb;
    // When an event is expected, to_ccb tells whether it went to the channel or to a stream.
    int event;  // -1: nothing raised
    // A start reject names the SEID that failed, here 0x24 for SEID 9, before the error, while
    // open and close send the error alone. Signals 14 and 0 get a general reject, 0x51, that
    // repeats the signal.
    Bytes reply;
  } cases[] = {
      {"discover", {0x50, 0x01}, true, AVDT_CCB_MSG_DISCOVER_CMD_EVT, {}},
      {"get all capabilities", {0x50, 0x0C, 0x04}, true, AVDT_CCB_MSG_GETCAP_CMD_EVT, {}},
      {"start of two", {0x50, 0x07, 0x04, 0x08}, true, AVDT_CCB_MSG_START_CMD_EVT, {}},
      {"start of an unknown SEID", {0x50, 0x07, 0x04, 0x24}, false, -1, {0x53, 0x07, 0x24, AVDT_ERR_SEID}},
      {"open", {0x50, 0x06, 0x08}, false, AVDT_SCB_MSG_OPEN_CMD_EVT, {}},
      {"open of an unknown SEID", {0x50, 0x06, 0x0C}, false, -1, {0x53, 0x06, AVDT_ERR_SEID}},
      {"close too long", {0x50, 0x08, 0x04, 0x00}, false, -1, {0x53, 0x08, AVDT_ERR_LENGTH}},
      {"abort that fails to parse: no answer", {0x50, 0x0A}, false, -1, {}},
      {"delay report", {0x50, 0x0D, 0x04, 0x05, 0xDC}, false, AVDT_SCB_MSG_DELAY_RPT_CMD_EVT, {}},
      {"delay report short", {0x50, 0x0D, 0x04, 0x05}, false, -1, {0x53, 0x0D, AVDT_ERR_LENGTH}},
      {"reconfigure with transport", Cat({{0x50, 0x05, 0x04, 0x01, 0x00, 0x07, 0x06}, kSbc}), false, -1,
       {0x53, 0x05, AVDT_CAT_CODEC, AVDT_ERR_INVALID_CAP}},
      {"reconfigure codec", Cat({{0x50, 0x05, 0x04, 0x07, 0x06}, kSbc}), false, AVDT_SCB_MSG_RECONFIG_CMD_EVT, {}},
      {"security control", {0x50, 0x0B, 0x04, 0xAA}, false, AVDT_SCB_MSG_SECURITY_CMD_EVT, {}},
      {"signal 14", {0x50, 0x0E}, false, -1, {0x51, 0x0E}},
      {"signal 0", {0x50, 0x00, 0x04}, false, -1, {0x51, 0x00}},
      {"a response to nothing", {0x52, 0x06}, false, -1, {}},
      {"a 2-byte reject to nothing", {0x53, 0x06}, false, -1, {}},
      {"general reject", {0x51, 0x06}, false, -1, {}},
  };
  for (const Case& c : cases) {
    Reset();
    Receive(c.in);
    int got = -1;
    bool to_ccb = false;
    // A reply raises AVDT_CCB_SENDMSG_EVT by itself, so that event is passed over; of the others
    // the last one counts.
    for (const Event& e : S().events)
      if (e.event != AVDT_CCB_SENDMSG_EVT || !e.to_ccb) {
        got = e.event;
        to_ccb = e.to_ccb;
      }
    EXPECT_EQ(got, c.event) << c.name;
    if (c.event >= 0) { EXPECT_EQ(to_ccb, c.to_ccb) << c.name; }
    EXPECT_EQ(Hex(SigBytes()), Hex(c.reply)) << c.name;
    // No command is outstanding and each packet is whole, so no buffer may remain, whether the
    // message was delivered, rejected or dropped.
    EXPECT_EQ(BuffersInUse(), 0u) << c.name;
  }

  // Streams hear only from the channel they are bound to; set configuration and abort excepted.
  Reset(672, 2, false);
  Receive({0x50, 0x06, 0x04});
  EXPECT_EQ(Hex(SigBytes()), Hex({0x53, 0x06, AVDT_ERR_BAD_STATE}));
  Receive({0x50, 0x0A, 0x04});
  // The first event is the sending of the open reject, the second the abort, which gets through
  // although the stream has no channel.
  ASSERT_EQ(S().events.size(), 2u);
  EXPECT_EQ(S().events.back().event, AVDT_SCB_MSG_ABORT_CMD_EVT);
}

TEST_F(AvdtMsgTest, AnswersMatchedWithTheOutstandingCommand) {
  // An answer with another label is dropped; the one with ours stops the timer and reaches the
  // stream the command was for.
  tAVDT_MSG msg{};
  msg.single.seid = 7;
  // 0x1C is the peer's SEID 7, while handle 2 names the local stream that should hear the answer.
  EXPECT_EQ(Hex(SendCmd(AVDT_SIG_GETCONFIG, &msg, 2)), Hex({0x00, 0x04, 0x1C}));
  EXPECT_EQ(S().timer_type, BTU_TTYPE_AVDT_CCB_RET);
  // 0x12 carries label 1 while the outstanding command has label 0.
  Receive({0x12, 0x04, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35});
  EXPECT_TRUE(S().events.size() == 1 && S().events[0].event == AVDT_CCB_SENDMSG_EVT);
  // A reject without error code: the peer does not support it.
  Receive({0x03, 0x04});
  ASSERT_GE(S().events.size(), 3u);
  // This refers into the events vector, so it must not be used after another event has been
  // recorded.
  const Event& e = S().events[1];
  EXPECT_FALSE(e.to_ccb);
  EXPECT_EQ(e.hdl, 2);
  EXPECT_EQ(e.event, AVDT_SCB_MSG_GETCONFIG_RSP_EVT);
  EXPECT_EQ(e.msg.hdr.err_code, AVDT_ERR_NSC);
  // The stream hears the answer before this event, which frees the command copy and lets the next
  // command go.
  EXPECT_EQ(S().events[2].event, AVDT_CCB_RCVRSP_EVT);
  EXPECT_EQ(S().timer_type, 0);
  EXPECT_EQ(Ccb()->p_curr_cmd, nullptr);

  // Start answers reach each local stream of the command's list; a reject names the peer's SEID.
  const UINT8 hdls[] = {1, 2};
  tAVDT_MSG start{};
  start.multi.num_seps = 2;
  start.multi.seid_list[0] = 5;
  start.multi.seid_list[1] = 6;
  avdt_msg_send_cmd(Ccb(), hdls, 2, AVDT_SIG_START, &start);
  // Label 1 gives 0x10, and the peer's SEIDs 5 and 6 become 0x14 and 0x18.
  EXPECT_EQ(Hex(SigBytes()), Hex({0x10, 0x07, 0x14, 0x18}));
  S().events.clear();
  Receive({0x13, 0x07, 0x18, AVDT_ERR_BAD_STATE});
  ASSERT_GE(S().events.size(), 1u);
  EXPECT_EQ(S().events[0].event, AVDT_CCB_MSG_START_RSP_EVT);
  EXPECT_EQ(S().events[0].msg.hdr.err_code, AVDT_ERR_BAD_STATE);
  // The reject carries 0x18, and 0x18 >> 2 is the peer's SEID 6.
  EXPECT_EQ(S().events[0].msg.hdr.err_param, 6);
  EXPECT_EQ(S().events[0].msg.multi.num_seps, 2);
  // The event lists the local handles 1 and 2 given with the command, not the peer's SEIDs 5 and
  // 6.
  EXPECT_EQ(S().events[0].msg.multi.seid_list[1], 2);

  // A delay-report reject settles the command and reaches nobody.
  tAVDT_MSG delay{};
  delay.delay_rpt_cmd.hdr.seid = 1;
  SendCmd(AVDT_SIG_DELAY_RPT, &delay);
  S().events.clear();
  Receive({0x23, 0x0D, AVDT_ERR_BAD_STATE});
  // The send event was cleared above, so the single event left is the one that settles the
  // command.
  ASSERT_EQ(S().events.size(), 1u);
  EXPECT_EQ(S().events[0].event, AVDT_CCB_RCVRSP_EVT);
}

// The caller's areas are filled only by answers to its own procedure, within their capacity.
TEST_F(AvdtMsgTest, DiscoveryAnswersFillTheCallersArea) {
  AVDT_SEP_INFO seps[2] = {};
  Ccb()->p_proc_data = seps;
  // Number of entries the array can take.
  Ccb()->proc_param = 2;
  SendCmd(AVDT_SIG_DISCOVER, nullptr);
  // A capabilities answer with the discover's label is not read into the SEP array.
  Receive({0x02, 0x02, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35});
  // Label 0 matches but signal 2 is not the discover that was sent, so the array stays untouched
  // and the command outstanding.
  EXPECT_EQ(seps[0].seid, 0);
  // Three endpoints arrive for two entries, and the third is left out. In the second, 0x0A is SEID
  // 2 in use and 0x18 is video (1 << 4) with the sink bit 0x08.
  Receive({0x02, 0x01, 0x04, 0x08, 0x0A, 0x18, 0x0C, 0x08});
  // Index 0 is the sending of the discover. The response standing right behind it shows that the
  // mismatched answer raised nothing.
  ASSERT_GE(S().events.size(), 2u);
  const Event& e = S().events[1];
  EXPECT_EQ(e.event, AVDT_CCB_MSG_DISCOVER_RSP_EVT);
  EXPECT_EQ(e.msg.discover_rsp.num_seps, 2);
  EXPECT_EQ(seps[1].seid, 2);
  EXPECT_EQ(seps[1].in_use, TRUE);
  EXPECT_EQ(seps[1].tsep, AVDT_TSEP_SNK);
  EXPECT_EQ(seps[1].media_type, AVDT_MEDIA_VIDEO);

  // Get capabilities: the mask limited to what that signal may carry.
  AVDT_STREAM_CFG cfg{};
  // The type behind p_proc_data must suit the command being answered, so it changes from the array
  // to a configuration.
  Ccb()->p_proc_data = &cfg;
  tAVDT_MSG msg{};
  msg.single.seid = 1;
  SendCmd(AVDT_SIG_GETCAP, &msg);
  Receive({0x12, 0x02, 0x01, 0x00, 0x08, 0x00, 0x05, 0x01, 0x00, 0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35});
  // The answer also lists delay reporting (0x08) and header compression (0x05); both are dropped
  // from the mask.
  EXPECT_EQ(cfg.psc_mask, AVDT_PSC_TRANS);
  EXPECT_EQ(cfg.num_codec, 1);
  // A SEID outside 1..62 fails the answer.
  SendCmd(AVDT_SIG_DISCOVER, nullptr);
  // Set after sending but before the answer, which is when the area is filled.
  Ccb()->p_proc_data = seps;
  S().events.clear();
  Receive({0x22, 0x01, 0x00, 0x08});
  // Not even the settling event is raised, so the command stays outstanding and TearDown counts
  // its copy.
  EXPECT_TRUE(S().events.empty());
}

TEST_F(AvdtMsgTest, SecurityDataLargerThanTheBufferIsNotSent) {
  // The data alone reaches the limit, and the SEID byte in front of it makes the message one byte
  // too long.
  Bytes data(avdt_msg_max_params(), 0x11);
  tAVDT_MSG msg{};
  msg.security_cmd.hdr.seid = 1;
  msg.security_cmd.p_data = data.data();
  msg.security_cmd.len = static_cast<UINT16>(data.size());
  avdt_msg_send_cmd(Ccb(), nullptr, 0, AVDT_SIG_SECURITY, &msg);
  EXPECT_TRUE(TakeWritten().empty());
  EXPECT_EQ(Ccb()->label, 0) << "no label used";
  // One byte less leaves room for the SEID, so this length is the largest accepted.
  msg.security_cmd.len = static_cast<UINT16>(data.size() - 1);
  avdt_msg_send_cmd(Ccb(), nullptr, 0, AVDT_SIG_SECURITY, &msg);
  ASSERT_EQ(TakeWritten().size(), 1u);
}

// A congested channel keeps the rest of a message until it clears.
TEST_F(AvdtMsgTest, CongestionHoldsTheRestOfAMessage) {
  Reset(48);
  // The recorder still takes the packet that meets congestion, so the first one is written and the
  // rest must wait.
  S().write_result = L2CAP_DW_CONGESTED;
  Bytes data(100, 0x22);
  tAVDT_MSG msg{};
  msg.hdr.label = 1;
  msg.security_rsp.p_data = data.data();
  msg.security_rsp.len = 100;
  avdt_msg_send_rsp(Ccb(), AVDT_SIG_SECURITY, &msg);
  // 100 bytes split into 45, 47 and 8, so one packet is out and two remain in p_curr_msg.
  EXPECT_EQ(TakeWritten().size(), 1u);
  ASSERT_NE(Ccb()->p_curr_msg, nullptr);
  S().write_result = L2CAP_DW_SUCCESS;
  Ccb()->cong = FALSE;
  // Null continues the held message instead of starting one, and false reports that it went out
  // without new congestion.
  EXPECT_FALSE(avdt_msg_send(Ccb(), nullptr));
  EXPECT_EQ(TakeWritten().size(), 2u);
  EXPECT_EQ(Ccb()->p_curr_msg, nullptr);
}

}  // namespace
