// The SMP and ATT PDU decoders and the ACL and SCO data decoders on single packets: the exact
// lines of the edge cases and of one PDU per family the oracle corpus does not reach
// (pdu_golden.txt beside this file), the kinds their frame lines carry, key material kept out, the
// data switch, and every opcode cut at every length read only inside its buffer (each packet is
// copied into a buffer of exactly its own size for the address sanitizer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "stack/trace/trace_api.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using testsupport::Bytes;
using testsupport::Cat;
using testsupport::Le16;
using Lines = std::vector<std::string>;

enum Protocol { kSmp, kAtt, kAcl, kSco, kRfc, kSlip, kSlipFlow, kRaw };
constexpr UINT8 kSent = 0, kRcvd = 1;

struct Case {
  const char* name;
  Protocol protocol;
  UINT8 is_rcvd;
  Bytes pdu;  // for ACL and SCO the whole HCI data packet
  UINT32 data_switch = DISP_DATA_SWITCH_STARTUP | DISP_DATA_ACL_SCO;
};

Bytes Acl(UINT16 word, const Bytes& payload, int declared = -1) {
  return Cat({Le16(word), Le16(static_cast<UINT16>(declared < 0 ? payload.size() : declared)), payload});
}

// A multi-stream audio packet: n sink entries (each handle word 0x2040 + i), the FCR mask, two
// bytes after the entries when the mask's bit 7 is set, then the audio.
Bytes MultiAv(int n, UINT8 mask, const Bytes& audio) {
  Bytes p = {static_cast<UINT8>(n), mask};
  p = Cat({p, Le16(static_cast<UINT16>(audio.size()))});
  for (int i = 0; i < n; ++i)
    p = Cat({p, Le16(static_cast<UINT16>(0x2040 + i)), Le16(100), Le16(96), Le16(0x0041), Le16(0x0102), Le16(0xBEEF)});
  if (mask & 0x80) p = Cat({p, {0xEE, 0xEE}});
  return Cat({p, audio});
}

Bytes Count(UINT8 first, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<UINT8>(first + i));
  return b;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"smp_pairing_request", kSmp, kRcvd, {0x01, 0x03, 0x00, 0x05, 0x10, 0x07, 0x03}},
      {"smp_pairing_response_unknown_io", kSmp, kSent, {0x02, 0x07, 0x01, 0x0A, 0x07, 0x00, 0x04}},
      {"smp_pairing_failed_0c", kSmp, kRcvd, {0x05, 0x0C}},
      {"smp_pairing_failed_20", kSmp, kRcvd, {0x05, 0x20}},
      {"smp_pairing_failed_confirm", kSmp, kSent, {0x05, 0x04}},
      {"smp_confirm_and_random_masked", kSmp, kSent, Cat({{0x03}, Count(0xC0, 16)})},
      {"smp_random_masked", kSmp, kRcvd, Cat({{0x04}, Count(0xD0, 16)})},
      {"smp_encryption_information", kSmp, kRcvd, Cat({{0x06}, Count(0xA0, 16)})},
      {"smp_master_identification", kSmp, kRcvd, Cat({{0x07}, Le16(0x1234), Count(0x11, 8)})},
      {"smp_identity_information", kSmp, kRcvd, Cat({{0x08}, Count(0xB0, 16)})},
      {"smp_identity_address", kSmp, kRcvd, {0x09, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"smp_signing_information", kSmp, kSent, Cat({{0x0A}, Count(0xE0, 16)})},
      {"smp_security_request", kSmp, kRcvd, {0x0B, 0x0D}},
      {"smp_public_key_unnamed", kSmp, kSent, Cat({{0x0C}, Count(0x20, 64)})},
      {"smp_pairing_request_cut", kSmp, kRcvd, {0x01, 0x03, 0x00}},
      {"att_error_response", kAtt, kRcvd, {0x01, 0x0A, 0x03, 0x00, 0x0A}},
      {"att_error_unknown_status", kAtt, kRcvd, {0x01, 0x0A, 0x03, 0x00, 0x90}},
      {"att_error_for_opcode_14", kAtt, kRcvd, {0x01, 0x14, 0x03, 0x00, 0x01}},
      {"att_error_for_opcode_above_31", kAtt, kRcvd, {0x01, 0x52, 0x03, 0x00, 0x03}},
      {"att_opcode_14_unknown", kAtt, kRcvd, {0x14, 0x01}},
      {"att_mtu_request", kAtt, kSent, Cat({{0x02}, Le16(517)})},
      {"att_find_information_request", kAtt, kSent, Cat({{0x04}, Le16(0x0001), Le16(0xFFFF)})},
      {"att_find_information_format_1", kAtt, kRcvd,
       Cat({{0x05, 0x01}, Le16(0x0001), Le16(0x2800), Le16(0x0002), Le16(0x2803)})},
      {"att_find_information_format_2", kAtt, kRcvd, Cat({{0x05, 0x02}, Le16(0x0010), Count(0x40, 16)})},
      {"att_find_information_none", kAtt, kRcvd, Cat({{0x05, 0x01}, Le16(0x0001)})},
      {"att_find_by_type_value_request", kAtt, kSent,
       Cat({{0x06}, Le16(0x0001), Le16(0xFFFF), Le16(0x2800), Le16(0x180F)})},
      {"att_find_by_type_value_response", kAtt, kRcvd, Cat({{0x07}, Le16(0x0010), Le16(0x0014), Le16(0x0020), Le16(0x0025)})},
      {"att_read_by_type_request_128", kAtt, kSent, Cat({{0x08}, Le16(0x0001), Le16(0xFFFF), Count(0x60, 16)})},
      {"att_read_by_type_response", kAtt, kRcvd,
       Cat({{0x09, 0x07}, Le16(0x0002), {0x02, 0x03, 0x00, 0x19, 0x2A}, Le16(0x0004), {0x10, 0x05, 0x00, 0x1A, 0x2A}, {0x99}})},
      {"att_read_by_type_length_below_handle", kAtt, kRcvd, {0x09, 0x01, 0x02, 0x03}},
      {"att_read_response_20", kAtt, kRcvd, Cat({{0x0B}, Count(0x30, 20)})},
      {"att_read_response_empty", kAtt, kRcvd, {0x0B}},
      {"att_read_blob_request", kAtt, kSent, Cat({{0x0C}, Le16(0x0003), Le16(22)})},
      {"att_read_multiple_request", kAtt, kSent, Cat({{0x0E}, Le16(0x0003), Le16(0x0005), {0x07}})},
      {"att_read_by_group_type_response", kAtt, kRcvd,
       Cat({{0x11, 0x06}, Le16(0x0001), Le16(0x0005), Le16(0x1800), Le16(0x0006), Le16(0x0009), Le16(0x180F)})},
      {"att_write_request", kAtt, kSent, Cat({{0x12}, Le16(0x0004), {0x01, 0x00}})},
      {"att_signed_write", kAtt, kSent, Cat({{0xD2}, Le16(0x0004), {0x01}, Count(0x70, 12)})},
      {"att_prepare_write_request", kAtt, kSent, Cat({{0x16}, Le16(0x0004), Le16(0), {0x61, 0x62}})},
      {"att_execute_write_request", kAtt, kSent, {0x18, 0x01}},
      {"att_notification", kAtt, kRcvd, Cat({{0x1B}, Le16(0x0010), {0x55}})},
      {"att_needs_more_than_present", kAtt, kSent, {0x0C, 0x03, 0x00}},
      {"acl_of_100_bytes_dumps_32", kAcl, kSent, Acl(0x2042, Count(0x00, 100))},
      {"acl_of_100_bytes_whole", kAcl, kRcvd, Acl(0x2042, Count(0x00, 100)),
       DISP_DATA_SWITCH_STARTUP | DISP_DATA_ACL_SCO | DISP_DATA_WHOLE_PAYLOAD},
      {"acl_multi_av_nine_sinks", kAcl, kSent, Acl(0x0AAA, MultiAv(9, 0xFF, {0xA1, 0xA2, 0xA3}))},
      {"acl_multi_av_received_is_ordinary", kAcl, kRcvd, Acl(0x0AAA, MultiAv(1, 0x01, {0xA1}))},
      {"acl_multi_av_sinks_past_the_packet", kAcl, kSent, Acl(0x0AAA, Cat({{4, 0x00}, Le16(2), Count(0x10, 14)}))},
      {"acl_declared_longer_than_buffer", kAcl, kRcvd, Acl(0x2001, {0x01, 0x02}, 10)},
      {"acl_smp_key_not_dumped", kAcl, kRcvd, Acl(0x2001, Cat({Le16(17), Le16(0x0006), {0x06}, Count(0xA0, 16)}))},
      {"sco_sent", kSco, kSent, {0x03, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44}},
      // RFCOMM frames: address, control, length, [credit], information, FCS (0x5A: not checked)
      {"rfc_sabm_on_dlci_0", kRfc, kSent, {0x03, 0x3F, 0x01, 0x5A}},
      {"rfc_uih_with_credits", kRfc, kRcvd, {0x0B, 0xFF, 0x07, 0x05, 0x41, 0x42, 0x43, 0x5A}},
      {"rfc_uih_data_dumped", kRfc, kRcvd, {0x09, 0xEF, 0x07, 0x41, 0x42, 0x43, 0x5A},
       DISP_DATA_SWITCH_STARTUP | 0x0100},
      {"rfc_length_mismatch", kRfc, kRcvd, {0x0B, 0xEF, 0x09, 0x41, 0x42, 0x43, 0x5A}},
      {"rfc_two_byte_length", kRfc, kSent, Cat({{0x09, 0xEF, 0x90, 0x01}, Bytes(200, 0x61), {0x5A}})},
      {"rfc_ea_clear", kRfc, kSent, {0x02, 0x3F, 0x01, 0x5A}},
      {"rfc_msc_signals", kRfc, kSent, {0x03, 0xEF, 0x09, 0xE3, 0x05, 0x0B, 0x8D, 0x5A}},
      {"rfc_rpn_query", kRfc, kSent, {0x03, 0xEF, 0x07, 0x93, 0x03, 0x0B, 0x5A}},
      {"rfc_rpn_with_parity", kRfc, kRcvd,
       {0x01, 0xEF, 0x15, 0x91, 0x11, 0x0B, 0x07, 0x1B, 0x03, 0x11, 0x13, 0x7F, 0x3F, 0x5A}},
      {"rfc_pn_unknown_frame_type", kRfc, kSent,
       {0x03, 0xEF, 0x15, 0x83, 0x11, 0x04, 0xF5, 0x07, 0x00, 0x7F, 0x00, 0x00, 0x07, 0x5A}},
      {"rfc_rls_overrun", kRfc, kSent, {0x03, 0xEF, 0x09, 0x53, 0x05, 0x0B, 0x03, 0x5A}},
      {"rfc_test_message", kRfc, kSent, {0x03, 0xEF, 0x0B, 0x23, 0x07, 0x01, 0x02, 0x03, 0x5A}},
      {"rfc_fcon_short_line", kRfc, kSent, {0x03, 0xEF, 0x05, 0xA3, 0x01, 0x5A}},
      {"rfc_dlci_0_pf_has_no_credit", kRfc, kSent, {0x03, 0xFF, 0x05, 0xA3, 0x01, 0x5A}},
      {"rfc_mx_length_mismatch", kRfc, kSent, {0x03, 0xEF, 0x09, 0xE3, 0x07, 0x0B, 0x8D, 0x5A}},
      // three-wire UART packets: header (seq/ack/integrity/reliable, type and length, length,
      // checksum), payload, [CRC]; kSlipFlow with out-of-frame flow control
      {"slip_empty", kSlip, kSent, {0xC0, 0xC0}},
      {"slip_sync_raw_11", kSlip, kRcvd, {0xC0, 0x11, 0x2F, 0x00, 0xBF, 0x01, 0x7E, 0xC0}},
      {"slip_sync_raw_11_under_flow_control", kSlipFlow, kRcvd, {0xC0, 0x11, 0x2F, 0x00, 0xBF, 0x01, 0x7E, 0xC0}},
      {"slip_config_escaped", kSlip, kSent, {0xC0, 0x00, 0x4F, 0x00, 0xB0, 0x03, 0xFC, 0x19, 0xDB, 0xDC, 0xC0}},
      {"slip_integrity_too_short", kSlip, kRcvd, {0xC0, 0xC8, 0x14, 0x00, 0x23, 0x0E, 0x55, 0xC0}},
      {"slip_payload_and_extra_bytes", kSlip, kRcvd, {0xC0, 0x00, 0x32, 0x00, 0xCB, 0x61, 0x62, 0x63, 0x64, 0x65, 0xC0}},
      {"slip_short_header", kSlip, kSent, {0xC0, 0x00, 0x2F, 0xC0}},
      {"slip_ends_inside_an_escape", kSlip, kSent, {0xC0, 0x00, 0x2F, 0x00, 0xD0, 0x01, 0xDB, 0xC0}},
      {"slip_extra_bytes_end_inside_an_escape", kSlip, kRcvd, {0xC0, 0x00, 0x12, 0x00, 0xED, 0x61, 0x62, 0xDB, 0xC0}},
      {"raw_frame", kRaw, kRcvd, {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}},
  };
  return cases;
}

// HCP messages: each case a run of messages from a fresh decoder state (a response is read after
// the last command). Pipe byte: bit 7 last fragment; header byte: type in bits 6-7.
struct HcpMsg {
  UINT8 is_rcvd;
  UINT8 has_header;
  Bytes bytes;
};
struct HcpCase {
  const char* name;
  std::vector<HcpMsg> msgs;
};
constexpr UINT8 kCmd = 0x00, kEvt = 0x40, kRsp = 0x80;

const std::vector<HcpCase>& HcpCases() {
  static const std::vector<HcpCase> cases = {
      {"hcp_set_param_white_list", {{kSent, 1, {0x81, kCmd | 0x01, 0x03, 0xAA, 0xBB}}}},
      {"hcp_set_param_only_the_index", {{kSent, 1, {0x81, kCmd | 0x01, 0x03}}}},
      {"hcp_set_and_get_param_on_other_pipes",
       {{kSent, 1, {0x80, kCmd | 0x01, 0x06, 0x01}}, {kSent, 1, {0x82, kCmd | 0x02, 0x03}}}},
      {"hcp_ok_after_open_pipe", {{kSent, 1, {0x85, kCmd | 0x03}}, {kRcvd, 1, {0x85, kRsp | 0x00, 0x02}}}},
      {"hcp_ok_after_get_param_across_calls",
       {{kSent, 1, {0x81, kCmd | 0x02, 0x01}},
        {kRcvd, 1, {0x82, kEvt | 0x01}},
        {kRcvd, 1, {0x81, kRsp | 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}}},
      {"hcp_create_pipe_and_ok",
       {{kSent, 1, {0x81, kCmd | 0x10, 0x20, 0x01, 0x21}}, {kRcvd, 1, {0x81, kRsp | 0x00, 0x00, 0x20, 0x01, 0x21, 0x05}}}},
      {"hcp_administration_commands",
       {{kRcvd, 1, {0x81, kCmd | 0x11, 0x05}},
        {kRcvd, 1, {0x81, kCmd | 0x12, 0x00, 0x20, 0x01, 0x21, 0x05}},
        {kRcvd, 1, {0x81, kCmd | 0x13, 0x05}},
        {kRcvd, 1, {0x81, kCmd | 0x14, 0xAB, 0xCD}},
        {kRcvd, 1, {0x81, kCmd | 0x15, 0x02}},
        {kSent, 1, {0x81, kCmd | 0x04}},
        {kSent, 1, {0x81, kCmd | 0x3F}}}},
      {"hcp_event_and_response_names",
       {{kRcvd, 1, {0x83, kEvt | 0x02}},
        {kRcvd, 1, {0x83, kEvt | 0x03}},
        {kRcvd, 1, {0x83, kEvt | 0x04}},
        {kRcvd, 1, {0x83, kRsp | 0x0B}},
        {kRcvd, 1, {0x83, kRsp | 0x0C}},
        {kRcvd, 1, {0x03, 0xC1, 0x01}}}},
      {"hcp_fragment_without_header", {{kRcvd, 0, {0x01, 0x11, 0x22}}, {kSent, 0, {0x81}}}},
      {"hcp_short_messages",
       {{kSent, 1, {}},
        {kSent, 1, {0x81}},
        {kSent, 1, {0x81, kCmd | 0x01}},
        {kSent, 1, {0x81, kCmd | 0x10, 0x20, 0x01}},
        {kSent, 1, {0x81, kCmd | 0x03}},
        {kRcvd, 1, {0x81, kRsp | 0x00}}}},
  };
  return cases;
}

std::vector<TraceLines::Line> DecodeHcp(const std::vector<HcpMsg>& msgs) {
  TraceLines lines;
  for (const HcpMsg& m : msgs) {
    // an exactly sized block, so that a read past the message shows up
    std::vector<UINT8> block(m.bytes.begin(), m.bytes.end());
    DispHcp(block.empty() ? nullptr : block.data(), static_cast<UINT16>(block.size()), m.is_rcvd, m.has_header);
  }
  return lines.Take();
}

struct Pdu {
  std::vector<UINT8> raw;
  explicit Pdu(const Bytes& bytes) : raw(sizeof(BT_HDR) + bytes.size()) {
    BT_HDR hdr{};
    hdr.len = static_cast<UINT16>(bytes.size());
    std::memcpy(raw.data(), &hdr, sizeof hdr);
    std::copy(bytes.begin(), bytes.end(), raw.begin() + sizeof(BT_HDR));
  }
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw.data()); }
};

std::vector<TraceLines::Line> Decode(Protocol protocol, UINT8 is_rcvd, const Bytes& bytes,
                                     UINT32 data_switch = DISP_DATA_SWITCH_STARTUP | DISP_DATA_ACL_SCO) {
  Pdu p(bytes);
  TraceLines lines;
  DispDataSwitch = data_switch;
  switch (protocol) {
    case kSmp: DispSmpMsg(p.hdr(), is_rcvd); break;
    case kAtt: DispAttMsg(p.hdr(), is_rcvd); break;
    case kAcl: DispHciAclData(p.hdr(), is_rcvd); break;
    case kSco: DispHciScoData(p.hdr(), is_rcvd); break;
    case kRfc: DispRFCOMMFrame(p.hdr(), is_rcvd); break;
    case kSlip:
    case kSlipFlow:
      DispSlipPacket(p.raw.data() + sizeof(BT_HDR), p.hdr()->len, is_rcvd, protocol == kSlipFlow ? 1 : 0);
      break;
    case kRaw: DispRawFrame(p.raw.data() + sizeof(BT_HDR), p.hdr()->len, is_rcvd); break;
  }
  DispDataSwitch = 0;
  return lines.Take();
}

Lines Texts(const std::vector<TraceLines::Line>& lines) {
  Lines out;
  for (const TraceLines::Line& l : lines) out.push_back(l.text);
  return out;
}

class PduDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { disp_reset_state(); }
  void TearDown() override { disp_reset_state(); }
};

// With CORVANE_TRACE_PDU_SEEDS set, a case's packets are also written into that folder as seeds of
// fuzz_trace_pdus: the decoder and switch byte, then the packet.
void WriteSeed(const std::string& name, UINT8 pick, const Bytes& bytes) {
  const char* folder = std::getenv("CORVANE_TRACE_PDU_SEEDS");
  if (folder == nullptr) return;
  std::string seed(1, static_cast<char>(pick));
  seed.append(bytes.begin(), bytes.end());
  if (std::FILE* f = std::fopen((std::string(folder) + "/golden_" + name).c_str(), "wb")) {
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  }
}

void ExportSeed(const Case& k) {
  static const UINT8 kDecoder[] = {/*kSmp*/ 3, /*kAtt*/ 4, /*kAcl*/ 0, /*kSco*/ 1, /*kRfc*/ 2,
                                   /*kSlip*/ 5, /*kSlipFlow*/ 5 | 0x20, /*kRaw*/ 5 | 0x40};
  UINT8 pick = static_cast<UINT8>(kDecoder[k.protocol] | (k.is_rcvd ? 0x08 : 0));
  if (k.protocol < kSlip)
    pick |= static_cast<UINT8>(((k.data_switch & DISP_DATA_WHOLE_PAYLOAD) ? 0x10 : 0) |
                               ((k.data_switch & 0x0100) ? 0x20 : 0));
  WriteSeed(k.name, pick, k.pdu);
}

void ExportSeeds(const HcpCase& k) {
  for (size_t i = 0; i < k.msgs.size(); ++i) {
    const HcpMsg& m = k.msgs[i];
    WriteSeed(std::string(k.name) + "_" + std::to_string(i),
              static_cast<UINT8>(6 | (m.is_rcvd ? 0x08 : 0) | (m.has_header ? 0x10 : 0)), m.bytes);
  }
}

TEST_F(PduDecoderTest, GoldenLines) {
  const std::map<std::string, Lines> golden = testsupport::ReadSections(CORVANE_TRACE_PDU_GOLDEN);
  std::map<std::string, int> names;
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.name);
    ++names[k.name];
    const auto it = golden.find(k.name);
    ASSERT_NE(it, golden.end()) << "no lines for " << k.name << " in " << CORVANE_TRACE_PDU_GOLDEN;
    EXPECT_EQ(Texts(Decode(k.protocol, k.is_rcvd, k.pdu, k.data_switch)), it->second);
    ExportSeed(k);
  }
  for (const HcpCase& k : HcpCases()) {
    SCOPED_TRACE(k.name);
    ++names[k.name];
    const auto it = golden.find(k.name);
    ASSERT_NE(it, golden.end()) << "no lines for " << k.name << " in " << CORVANE_TRACE_PDU_GOLDEN;
    disp_reset_state();
    EXPECT_EQ(Texts(DecodeHcp(k.msgs)), it->second);
    ExportSeeds(k);
  }
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  for (const auto& [name, lines] : golden) EXPECT_EQ(names.count(name), 1u) << "no case for " << name;
}

// Keys, confirm and random values never reach a line, in either byte order.
TEST_F(PduDecoderTest, KeyMaterialIsNotWritten) {
  const char* const kSecrets[] = {"a0 a1 a2", "af ae ad", "b0 b1 b2", "c0 c1 c2", "d0 d1 d2", "e0 e1 e2", "cf ce cd"};
  for (const Case& k : Cases())
    for (const std::string& line : Texts(Decode(k.protocol, k.is_rcvd, k.pdu, k.data_switch)))
      for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << k.name << ": " << line;
}

// Each decoder keeps its own kind: the opening "--" carries the one of the PDU before (8 at
// first), everything else the PDU's own (5 sent, 6 received).
TEST_F(PduDecoderTest, FrameLinesCarryTheKinds) {
  struct Row {
    Protocol protocol;
    UINT8 is_rcvd;
    UINT32 open, rest;
  };
  const Row rows[] = {{kSmp, kSent, 0x210208, 0x210205}, {kSmp, kRcvd, 0x210205, 0x210206},
                      {kAtt, kRcvd, 0x200208, 0x200206}, {kSmp, kRcvd, 0x210206, 0x210206},
                      {kAtt, kSent, 0x200206, 0x200205}};
  for (const Row& r : rows) {
    const auto lines = Decode(r.protocol, r.is_rcvd, r.protocol == kSmp ? Bytes{0x05, 0x08} : Bytes{0x0A, 0x03, 0x00});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().text, "--");
    EXPECT_EQ(lines.front().type, r.open);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].type, r.rest) << lines[i].text;
    EXPECT_EQ(lines.back().text, "--");
  }
}

// With the start-up data switch no ACL or SCO packet writes a line, and each ACL packet's length
// is still counted.
TEST_F(PduDecoderTest, DataSwitchTwoWritesNoDataLinesButCounts) {
  DispConnStats.counting = 1;
  EXPECT_TRUE(Decode(kAcl, kSent, Acl(0x2042, Count(0, 20)), DISP_DATA_SWITCH_STARTUP).empty());
  EXPECT_TRUE(Decode(kAcl, kRcvd, Acl(0x2042, Count(0, 7)), DISP_DATA_SWITCH_STARTUP).empty());
  EXPECT_TRUE(Decode(kSco, kRcvd, {0x03, 0x00, 0x01, 0x11}, DISP_DATA_SWITCH_STARTUP).empty());
  EXPECT_EQ(DispConnStats.sent_bytes[0], 20u);
  EXPECT_EQ(DispConnStats.rcvd_bytes[0], 7u);
}

// With the RFCOMM bit of the decode switch clear a frame writes nothing and leaves the trace lock
// alone (the test holds it: taking it again would never return).
TEST_F(PduDecoderTest, RfcommSwitchedOffTakesNoLock) {
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT & ~DISP_DECODE_RFCOMM;
  DispTraceLock();
  const auto lines = Decode(kRfc, kSent, {0x03, 0x3F, 0x01, 0x5A});
  DispTraceUnlock();
  EXPECT_TRUE(lines.empty());
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  const auto on = Decode(kRfc, kSent, {0x03, 0x3F, 0x01, 0x5A});
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].type, 0x90205u);
}

// HCP lines carry the type word 0x2B0200 with the decoder's own kind (11 sent, 14 received), the
// dump's rows too; with bit 14 of the decode switch clear nothing is written, the trace lock is
// left alone and the last command is not taken.
TEST_F(PduDecoderTest, HcpKindsAndSwitch) {
  const auto lines = DecodeHcp({{kSent, 1, {0x81, kCmd | 0x01, 0x03, 0xAA}}, {kRcvd, 1, {0x81, kRsp | 0x02}}});
  ASSERT_EQ(lines.size(), 8u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].type, i < 5 ? 0x2B020Bu : 0x2B020Eu) << lines[i].text;
  EXPECT_EQ(DispTraceKind, 0) << "HCP keeps a kind of its own";

  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT & ~DISP_DECODE_HCP;
  DispTraceLock();
  const auto off = DecodeHcp({{kSent, 1, {0x81, kCmd | 0x03}}});
  DispTraceUnlock();
  EXPECT_TRUE(off.empty());
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  const Lines ok = Texts(DecodeHcp({{kRcvd, 1, {0x81, kRsp | 0x00, 0x02}}}));
  ASSERT_EQ(ok.size(), 3u);
  EXPECT_EQ(ok[1], "RECV HCP on Pipe: 0x01   Type:RSP   Instr:OK   Chain:Last   Len: 1 ");
}

// Every opcode with every length up to 70 bytes of noise: each PDU closes with "--" and nothing
// is read past its buffer.
TEST_F(PduDecoderTest, CutPdusStayInTheirBuffer) {
  for (const Protocol protocol : {kSmp, kAtt})
    for (int opcode = 0; opcode <= 0xFF; ++opcode)
      for (size_t n = 0; n <= 70; ++n) {
        Bytes pdu = {static_cast<UINT8>(opcode)};
        for (size_t i = 1; i < n; ++i) pdu.push_back(static_cast<UINT8>(i * 37 + 1));
        if (n == 0) pdu.clear();
        const Lines lines = Texts(Decode(protocol, kRcvd, pdu));
        ASSERT_GE(lines.size(), 3u) << opcode << " " << n;
        EXPECT_EQ(lines.back(), "--") << opcode << " " << n;
      }
  // every RFCOMM frame of the table cut at every length
  for (const Case& k : Cases()) {
    if (k.protocol != kRfc) continue;
    for (size_t n = 0; n < k.pdu.size(); ++n)
      EXPECT_FALSE(Texts(Decode(kRfc, kRcvd, Bytes(k.pdu.begin(), k.pdu.begin() + static_cast<std::ptrdiff_t>(n)))).empty())
          << k.name << " cut at " << n;
  }
  // every three-wire UART packet of the table cut at every length, with and without flow control
  for (const Case& k : Cases()) {
    if (k.protocol != kSlip && k.protocol != kSlipFlow) continue;
    for (size_t n = 0; n < k.pdu.size(); ++n)
      for (const Protocol protocol : {kSlip, kSlipFlow}) {
        const Lines lines = Texts(Decode(protocol, kRcvd, Bytes(k.pdu.begin(), k.pdu.begin() + static_cast<std::ptrdiff_t>(n))));
        ASSERT_GE(lines.size(), 3u) << k.name << " cut at " << n;
        EXPECT_EQ(lines.back(), "--") << k.name << " cut at " << n;
      }
  }
  // every HCP type and instruction at every length up to 8, after each command, with and without
  // the header flag
  for (const UINT8 last : {0x01, 0x02, 0x03, 0x10, 0x15})
    for (int header = 0; header <= 0xFF; ++header)
      for (size_t n = 0; n <= 8; ++n) {
        Bytes msg = {0x81, static_cast<UINT8>(header)};
        for (size_t i = 2; i < n; ++i) msg.push_back(static_cast<UINT8>(i * 37 + 1));
        msg.resize(n);
        for (const UINT8 flag : {0, 1}) {
          const Lines lines = Texts(DecodeHcp({{kSent, 1, {0x81, last}}, {kRcvd, flag, msg}}));
          ASSERT_GE(lines.size(), 6u) << header << " " << n;
          EXPECT_EQ(lines.back(), "--") << header << " " << n;
        }
      }
  // ACL and SCO packets whose length fields say more than the buffer holds, multi-stream audio
  // packets with every sink count among them
  for (size_t n = 0; n <= 70; ++n)
    for (const UINT8 first : {0x00, 0x09, 0xFF}) {
      Bytes noise = {0xAA, 0x0A, 0xFF, 0xFF, first, 0xFF, 0xFF, 0xFF};
      for (size_t i = noise.size(); i < n; ++i) noise.push_back(static_cast<UINT8>(i * 37 + 1));
      noise.resize(n);
      for (const Protocol protocol : {kAcl, kSco})
        for (const UINT8 dir : {kSent, kRcvd})
          for (const UINT32 whole : {0u, DISP_DATA_WHOLE_PAYLOAD}) {
            const Lines lines = Texts(Decode(protocol, dir, noise, DISP_DATA_ACL_SCO | whole));
            ASSERT_GE(lines.size(), 3u) << n;
            EXPECT_EQ(lines.back(), "--") << n;
          }
    }
}

// Writes the golden file from the decoders as they are now: run it by hand
// (--gtest_also_run_disabled_tests --gtest_filter=PduDecoderTest.DISABLED_WriteGolden), then read
// the difference before committing it.
TEST_F(PduDecoderTest, DISABLED_WriteGolden) {
  std::string text =
      "# Lines of the SMP and ATT PDU decoders, one block per case of pdu_decoder_test.cpp:\n"
      "# \"== <case>\" and then the lines exactly as written; trailing blanks are part of them.\n";
  for (const Case& k : Cases()) {
    text += std::string("== ") + k.name + "\n";
    for (const std::string& l : Texts(Decode(k.protocol, k.is_rcvd, k.pdu, k.data_switch))) text += l + "\n";
  }
  for (const HcpCase& k : HcpCases()) {
    text += std::string("== ") + k.name + "\n";
    disp_reset_state();
    for (const std::string& l : Texts(DecodeHcp(k.msgs))) text += l + "\n";
  }
  std::FILE* f = std::fopen(CORVANE_TRACE_PDU_GOLDEN, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace
