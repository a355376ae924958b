// Golden bytes of the HCI command senders.
#include <functional>

#include "btu_test_util.h"
#include "stack/btu/btm_vsc.h"

namespace btu_test {
namespace {

// The bytes differ and stand most significant first. The senders write an address backwards, so
// the expected packets show 66 55 44 33 22 11 and a missed reversal can't go unnoticed.
const BD_ADDR kAddr = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// Counts up from 0 so the order on the wire is plain: the link key reply and the OOB reply send it
// reversed, 0F to 00, while the LE resolving list command sends it as given.
const LINK_KEY kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// Nothing in these tests answers a command, so credits are used up and not given back; the window
// set in SetUp must cover the longest table run in one test. With the usual single credit, the
// second row would stay queued and find its log empty.
class HcicmdsTest : public BtuFixture {
 protected:
  void SetUp() override {
    BtuFixture::SetUp();
    Cmd().cmd_window = 250;  // every sender's packet goes straight out
  }
  // Returns the one packet in the log. It checks with EXPECT because gtest's ASSERT macros can't
  // be used in a function that returns a value, so callers need at least one entry there. The
  // reference points into SentLog() and is good only until the log is cleared or grows.
  const SentPacket& Only() {
    EXPECT_EQ(SentLog().size(), 1u);
    return SentLog().back();
  }
};

// One row of a golden table. send calls a single sender and returns its result; std::function
// allows a row to capture the test's local arrays, which a plain function pointer could not.
struct GoldenCase {
  const char* name;
  std::function<BOOLEAN()> send;
  // Hex text of the whole packet: opcode low byte first, length of the parameters, then the
  // parameters. 06 04 03 42 00 13 is opcode 0x0406 with 3 bytes, handle 0x0042 and reason 0x13.
  const char* packet;
};

// Covers the senders whose layout needs care. Integers go out low byte first; addresses, LAPs,
// device classes, event masks and the BR/EDR keys are reversed; the PIN, the LE random number, the
// LE long term key and the LE channel map go out as given. The order belongs to each field, so one
// rule for all byte arrays would break some rows.
TEST_F(HcicmdsTest, GoldenPackets) {
  const LAP giac = {0x9E, 0x8B, 0x33};
  const DEV_CLASS cod = {0x20, 0x04, 0x04};
  // The one set bit is in the last byte, so reversal moves it to the front: 01 00 00 00 00 00 00
  // 00.
  const BT_OCTET8 mask = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  const BT_OCTET8 le_rand = {1, 2, 3, 4, 5, 6, 7, 8};
  // Used in two byte orders: the LE encryption commands send it as given, A0 first, while the OOB
  // reply takes it as its second 16-byte value and reverses it, AF first.
  const BT_OCTET16 ltk = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  // Has exactly the 4 bytes named in the call and no terminator. The sender must copy 4 and fill
  // the other 12 with zeros, as the PIN field on the wire is 16 bytes whatever the length.
  const UINT8 pin[4] = {'1', '2', '3', '4'};
  // In the AFH rows the given range is the one to avoid: 8 to 15 clears just the second byte.
  // There are 79 channels, nine full bytes and 7 bits, so a map with all of them set ends in 7F. A
  // first channel above the last clears none.
  const GoldenCase cases[] = {
      {"disconnect", [] { return btsnd_hcic_disconnect(0x0042, 0x13); }, "06 04 03 42 00 13"},
      {"inquiry LAP reversed", [&] { return btsnd_hcic_inquiry(giac, 8, 0); }, "01 04 05 33 8B 9E 08 00"},
      {"create_conn", [] { return btsnd_hcic_create_conn(kAddr, 0xCC18, 1, 0, 0x8000, 1); },
       "05 04 0D 66 55 44 33 22 11 18 CC 01 00 00 80 01"},
      {"link key reply reversed", [] { return btsnd_hcic_link_key_req_reply(kAddr, kKey); },
       "0B 04 16 66 55 44 33 22 11 0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00"},
      {"pin reply padded", [&] { return btsnd_hcic_pin_code_req_reply(kAddr, 4, pin); },
       "0D 04 17 66 55 44 33 22 11 04 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"pin reply length clamped to 16", [] {
         // The call claims 40 but the array ends at 16. The length byte goes out as 0x10 and the
         // parameters stay at 6 + 1 + 16 = 23 (0x17) bytes.
         static const UINT8 long_pin[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
         return btsnd_hcic_pin_code_req_reply(kAddr, 40, long_pin);
       },
       "0D 04 17 66 55 44 33 22 11 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {"user conf yes", [] { return btsnd_hcic_user_conf_reply(kAddr, TRUE); }, "2C 04 06 66 55 44 33 22 11"},
      {"user conf no", [] { return btsnd_hcic_user_conf_reply(kAddr, FALSE); }, "2D 04 06 66 55 44 33 22 11"},
      {"passkey", [] { return btsnd_hcic_user_passkey_reply(kAddr, 123456); },
       "2E 04 0A 66 55 44 33 22 11 40 E2 01 00"},
      {"rem oob reversed", [&] { return btsnd_hcic_rem_oob_reply(kAddr, kKey, ltk); },
       "30 04 26 66 55 44 33 22 11 0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00 "
       "AF AE AD AC AB AA A9 A8 A7 A6 A5 A4 A3 A2 A1 A0"},
      {"setup esco", [] { return btsnd_hcic_setup_esco_conn(0x0001, 8000, 8000, 0x000D, 0x0060, 2, 0x0380); },
       "28 04 11 01 00 40 1F 00 00 40 1F 00 00 0D 00 60 00 02 80 03"},
      {"sniff", [] { return btsnd_hcic_sniff_mode(0x0002, 800, 400, 4, 1); },
       "03 08 0A 02 00 20 03 90 01 04 00 01 00"},
      {"switch role", [] { return btsnd_hcic_switch_role(kAddr, 0); }, "0B 08 07 66 55 44 33 22 11 00"},
      {"event mask reversed", [&] { return btsnd_hcic_set_event_mask(0, mask); },
       "01 0C 08 01 00 00 00 00 00 00 00"},
      {"event mask page 2 reversed", [&] { return btsnd_hcic_set_event_mask_page_2(0, mask); },
       "63 0C 08 01 00 00 00 00 00 00 00"},
      {"le event mask reversed", [&] { return btsnd_hcic_ble_set_evt_mask(mask); },
       "01 20 08 01 00 00 00 00 00 00 00"},
      {"reset", [] { return btsnd_hcic_reset(0); }, "03 0C 00"},
      {"class of device reversed", [&] { return btsnd_hcic_write_dev_class(cod); }, "24 0C 03 04 04 20"},
      {"scan enable", [] { return btsnd_hcic_write_scan_enable(3); }, "1A 0C 01 03"},
      {"host buf size", [] { return btsnd_hcic_set_host_buf_size(0x02A0, 0x40, 10, 8); },
       "33 0C 07 A0 02 40 0A 00 08 00"},
      {"link supervision", [] { return btsnd_hcic_write_link_super_tout(0, 0x0003, 0x7D00); },
       "37 0C 04 03 00 00 7D"},
      {"filter clear all ignores the rest", [&] { return btsnd_hcic_set_event_filter(0, 2, kAddr, 6); },
       "05 0C 01 00"},
      {"filter by class: class and mask reversed, rest as is", [] {
         // Three class bytes, three mask bytes and one more. Each group of three is reversed by
         // itself, 20 04 04 to 04 04 20 and FF FF 00 to 00 FF FF, and the last byte stays. With
         // the two type bytes that makes 9.
         static const UINT8 cond[7] = {0x20, 0x04, 0x04, 0xFF, 0xFF, 0x00, 0x02};
         return btsnd_hcic_set_event_filter(2, 1, cond, 7);
       },
       "05 0C 09 02 01 04 04 20 00 FF FF 02"},
      {"filter by address", [] {
         // Six address bytes, reversed, then one byte that is copied as it stands. Treating all 7
         // as one field would put the 01 in front of the address.
         static const UINT8 cond[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01};
         return btsnd_hcic_set_event_filter(2, 2, cond, 7);
       },
       "05 0C 09 02 02 66 55 44 33 22 11 01"},
      {"iac laps reversed", [] {
         // Each LAP is reversed, but their order in the list is kept. Length 7 is the count byte
         // and two times 3.
         static LAP laps[2] = {{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}};
         return btsnd_hcic_write_cur_iac_lap(2, laps);
       },
       "3A 0C 07 02 33 8B 9E 00 8B 9E"},
      {"host completed packets interleaved", [] {
         // The two arrays are merged into pairs, handle 1 with count 3 and then handle 2 with
         // count 4, instead of all handles first. The length is 1 + 2 * 4 = 9.
         static const UINT16 handles[2] = {0x0001, 0x0002};
         static const UINT16 counts[2] = {3, 4};
         return btsnd_hcic_host_num_xmitted_pkts(2, handles, counts);
       },
       "35 0C 09 02 01 00 03 00 02 00 04 00"},
      {"afh first > last: all good", [] { return btsnd_hcic_set_afh_channels(30, 20); },
       "3F 0C 0A FF FF FF FF FF FF FF FF FF 7F"},
      {"afh 0..78 all bad", [] { return btsnd_hcic_set_afh_channels(0, 78); },
       "3F 0C 0A 00 00 00 00 00 00 00 00 00 00"},
      {"afh 8..15", [] { return btsnd_hcic_set_afh_channels(8, 15); },
       "3F 0C 0A FF 00 FF FF FF FF FF FF FF 7F"},
      {"mws pattern", [] {
         static tHCI_MWS_PATTERN_CONFIG pat{};
         pat.pattern_index = 1;
         // Only the entries this count covers are sent, not the whole array: index, count and two
         // intervals of 3 bytes give 8. In the first interval 0x0100 goes out as 00 01, followed
         // by its 1.
         pat.num_intervals = 2;
         pat.intervals[0] = {0x0100, 1};
         pat.intervals[1] = {0x0200, 2};
         return btsnd_hcic_set_mws_pattern_config(0, &pat);
       },
       "73 0C 08 01 02 00 01 01 00 02 02"},
      {"ext frame config", [] {
         static tHCI_EXT_FRAME_CONFIG cfg{};
         // 0x1388 goes out as 88 13. The four zero bytes after it come from fields that the zeroed
         // struct leaves unset, and num_periods of 1 limits the list to a single 3-byte period, 10
         // bytes in all.
         cfg.frame_duration = 0x1388;
         cfg.num_periods = 1;
         cfg.periods[0] = {0x0A00, 3};
         return btsnd_hcic_set_ext_frame_config(0, &cfg);
       },
       "6F 0C 0A 88 13 00 00 00 00 01 00 0A 03"},
      {"mws scan freq", [] {
         static tHCI_MWS_SCAN_FREQ_TABLE t{};
         // One pair of 16-bit frequencies: 2400 is 0x0960, sent as 60 09, and 2500 is 0x09C4, sent
         // as C4 09. The count byte brings the length to 5.
         t.num_freqs = 1;
         t.freqs[0] = {2400, 2500};
         return btsnd_hcic_set_mws_scan_freq_table(0, &t);
       },
       "72 0C 05 01 60 09 C4 09"},
      {"mws trans layer", [] { return btsnd_hcic_set_mws_trans_layer(0, 1, 115200, 921600); },
       "71 0C 09 01 00 C2 01 00 00 10 0E 00"},
      {"read local ver", [] { return btsnd_hcic_read_local_ver(0); }, "01 10 00"},
      {"read bd addr", [] { return btsnd_hcic_read_bd_addr(); }, "09 10 00"},
      {"read rssi", [] { return btsnd_hcic_read_rssi(0x0042); }, "05 14 02 42 00"},
      {"le adv params", [] { return btsnd_hcic_ble_write_adv_params(0x20, 0x40, 0, 0, 0, kAddr, 7, 0); },
       "06 20 0F 20 00 40 00 00 00 00 66 55 44 33 22 11 07 00"},
      {"le create conn", [] {
         // One-byte and two-byte fields are mixed here, so a wrong width would shift the rest: two
         // 16-bit scan values, filter policy and peer address type, the address, own address type,
         // then six 16-bit values, 4 + 2 + 6 + 1 + 12 = 25 (0x19).
         return btsnd_hcic_ble_create_ll_conn(0x60, 0x30, 0, 1, kAddr, 0, 0x18, 0x28, 0, 0x1F4, 0, 0);
       },
       "0D 20 19 60 00 30 00 00 01 66 55 44 33 22 11 00 18 00 28 00 00 00 F4 01 00 00 00 00"},
      {"le white list", [] { return btsnd_hcic_ble_add_white_list(1, kAddr); }, "11 20 07 01 66 55 44 33 22 11"},
      {"le start enc: rand and ltk as given", [&] { return btsnd_hcic_ble_start_enc(0x40, le_rand, 0x1234, ltk); },
       "19 20 1C 40 00 01 02 03 04 05 06 07 08 34 12 "
       "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"},
      {"le ltk reply", [&] { return btsnd_hcic_ble_ltk_req_reply(0x40, ltk); },
       "1A 20 12 40 00 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"},
      {"le resolving list add", [&] { return btsnd_hcic_ble_add_device_resolving_list(0, kAddr, ltk, kKey); },
       "27 20 27 00 66 55 44 33 22 11 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"le host channel class as given", [] {
         // The LE map has 37 channels in 5 bytes, so the last one uses just 5 bits and 1F is its
         // highest value. It goes out in the order given.
         static const UINT8 map[5] = {0xFF, 0xFF, 0x00, 0xFF, 0x1F};
         return btsnd_hcic_ble_set_host_chnl_class(map);
       },
       "14 20 05 FF FF 00 FF 1F"},
      {"le data length", [] { return btsnd_hcic_ble_set_data_length(0x40, 251, 2120); },
       "22 20 06 40 00 FB 00 48 08"},
      {"le write host support", [] { return btsnd_hcic_ble_write_host_supported(1, 0); }, "6D 0C 02 01 00"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row expects exactly one packet at index 0, so the log must be empty before the call.
    // Only the log is cleared; the command flow keeps its state from row to row.
    SentLog().clear();
    // ASSERT ends the test at the first sender that fails, since the lines below read
    // SentLog()[0].
    ASSERT_TRUE(c.send());
    ASSERT_EQ(SentLog().size(), 1u);
    EXPECT_EQ(Hex(SentLog()[0].bytes), c.packet);
    EXPECT_EQ(SentLog()[0].event, BT_EVT_TO_LM_HCI_CMD);
    // hdr.len covers the whole packet, with the 3 bytes of opcode and length.
    EXPECT_EQ(SentLog()[0].hdr.len, SentLog()[0].bytes.size());
    // The parameter length byte matches what follows it.
    EXPECT_EQ(SentLog()[0].bytes[2] + 3u, SentLog()[0].bytes.size());
  }
}

// The remaining senders, one row each.
TEST_F(HcicmdsTest, GoldenPacketsOfEverySender) {
  const LAP kGiac = {0x9E, 0x8B, 0x33};
  // Byte i holds i + 1, so a shift, a reversal or a wrong length shows at once. 57 is the longest
  // run copied from it: behind a handle it gives 59 (3B), behind an address 63 (3F). Other senders
  // take the first 8, 10 or 30.
  UINT8 kSeq[57];
  for (int i = 0; i < 57; ++i) kSeq[i] = static_cast<UINT8>(i + 1);
  // The handle 0x0102 has two different bytes, so 02 01 proves the order, which 0x0101 would not.
  // Signed and decimal arguments can be traced the same way: -4 goes out as FC, and 900 (0x0384)
  // as 84 03.
  const GoldenCase cases[] = {
      {"nop", [&] { return btsnd_hcic_nop(); }, "00 00 00"},
      {"inq_cancel", [&] { return btsnd_hcic_inq_cancel(); }, "02 04 00"},
      {"per_inq_mode", [&] { return btsnd_hcic_per_inq_mode(0x0010, 0x0008, kGiac, 4, 2); }, "03 04 09 10 00 08 00 33 8B 9E 04 02"},
      {"exit_per_inq", [&] { return btsnd_hcic_exit_per_inq(); }, "04 04 00"},
      {"add_SCO_conn", [&] { return btsnd_hcic_add_SCO_conn(0x0102, 0x00E0); }, "07 04 04 02 01 E0 00"},
      {"create_conn_cancel", [&] { return btsnd_hcic_create_conn_cancel(kAddr); }, "08 04 06 66 55 44 33 22 11"},
      {"accept_conn", [&] { return btsnd_hcic_accept_conn(kAddr, 1); }, "09 04 07 66 55 44 33 22 11 01"},
      {"reject_conn", [&] { return btsnd_hcic_reject_conn(kAddr, 0x0D); }, "0A 04 07 66 55 44 33 22 11 0D"},
      {"link_key_neg_reply", [&] { return btsnd_hcic_link_key_neg_reply(kAddr); }, "0C 04 06 66 55 44 33 22 11"},
      {"pin_code_neg_reply", [&] { return btsnd_hcic_pin_code_neg_reply(kAddr); }, "0E 04 06 66 55 44 33 22 11"},
      {"change_conn_type", [&] { return btsnd_hcic_change_conn_type(0x0102, 0xCC18); }, "0F 04 04 02 01 18 CC"},
      {"auth_request", [&] { return btsnd_hcic_auth_request(0x0102); }, "11 04 02 02 01"},
      {"set_conn_encrypt", [&] { return btsnd_hcic_set_conn_encrypt(0x0102, 1); }, "13 04 03 02 01 01"},
      {"change_link_key", [&] { return btsnd_hcic_change_link_key(0x0102); }, "15 04 02 02 01"},
      {"master_link_key", [&] { return btsnd_hcic_master_link_key(1); }, "17 04 01 01"},
      {"rmt_name_req", [&] { return btsnd_hcic_rmt_name_req(kAddr, 1, 0, 0x1234); }, "19 04 0A 66 55 44 33 22 11 01 00 34 12"},
      {"rmt_name_req_cancel", [&] { return btsnd_hcic_rmt_name_req_cancel(kAddr); }, "1A 04 06 66 55 44 33 22 11"},
      {"rmt_features_req", [&] { return btsnd_hcic_rmt_features_req(0x0102); }, "1B 04 02 02 01"},
      {"rmt_ext_features", [&] { return btsnd_hcic_rmt_ext_features(0x0102, 1); }, "1C 04 03 02 01 01"},
      {"rmt_ver_req", [&] { return btsnd_hcic_rmt_ver_req(0x0102); }, "1D 04 02 02 01"},
      {"read_rmt_clk_offset", [&] { return btsnd_hcic_read_rmt_clk_offset(0x0102); }, "1F 04 02 02 01"},
      {"read_lmp_handle", [&] { return btsnd_hcic_read_lmp_handle(0x0102); }, "20 04 02 02 01"},
      {"accept_esco_conn", [&] { return btsnd_hcic_accept_esco_conn(kAddr, 8000, 8000, 0x000D, 0x0060, 2, 0x0380); }, "29 04 15 66 55 44 33 22 11 40 1F 00 00 40 1F 00 00 0D 00 60 00 02 80 03"},
      {"reject_esco_conn", [&] { return btsnd_hcic_reject_esco_conn(kAddr, 0x0D); }, "2A 04 07 66 55 44 33 22 11 0D"},
      {"io_cap_req_reply", [&] { return btsnd_hcic_io_cap_req_reply(kAddr, 1, 0, 3); }, "2B 04 09 66 55 44 33 22 11 01 00 03"},
      {"user_passkey_neg_reply", [&] { return btsnd_hcic_user_passkey_neg_reply(kAddr); }, "2F 04 06 66 55 44 33 22 11"},
      {"rem_oob_neg_reply", [&] { return btsnd_hcic_rem_oob_neg_reply(kAddr); }, "33 04 06 66 55 44 33 22 11"},
      {"io_cap_req_neg_reply", [&] { return btsnd_hcic_io_cap_req_neg_reply(kAddr, 0x18); }, "34 04 07 66 55 44 33 22 11 18"},
      {"enh_set_syn_conn", [&] { return btsnd_hcic_enh_set_syn_conn(0x0102, kSeq); }, "3D 04 3B 02 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39"},
      {"enh_acc_syn_conn", [&] { return btsnd_hcic_enh_acc_syn_conn(kAddr, kSeq); }, "3E 04 3F 66 55 44 33 22 11 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39"},
      {"hold_mode", [&] { return btsnd_hcic_hold_mode(0x0102, 0x0100, 0x0080); }, "01 08 06 02 01 00 01 80 00"},
      {"exit_sniff_mode", [&] { return btsnd_hcic_exit_sniff_mode(0x0102); }, "04 08 02 02 01"},
      {"park_mode", [&] { return btsnd_hcic_park_mode(0x0102, 0x0100, 0x0080); }, "05 08 06 02 01 00 01 80 00"},
      {"exit_park_mode", [&] { return btsnd_hcic_exit_park_mode(0x0102); }, "06 08 02 02 01"},
      {"qos_setup", [&] { return btsnd_hcic_qos_setup(0x0102, 0, 1, 1, 2, 3, 4); }, "07 08 14 02 01 00 01 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"},
      {"role_discovery", [&] { return btsnd_hcic_role_discovery(0x0102); }, "09 08 02 02 01"},
      {"read_policy_set", [&] { return btsnd_hcic_read_policy_set(0x0102); }, "0C 08 02 02 01"},
      {"write_policy_set", [&] { return btsnd_hcic_write_policy_set(0x0102, 0x000F); }, "0D 08 04 02 01 0F 00"},
      {"read_def_policy_set", [&] { return btsnd_hcic_read_def_policy_set(); }, "0E 08 00"},
      {"write_def_policy_set", [&] { return btsnd_hcic_write_def_policy_set(0x000F); }, "0F 08 02 0F 00"},
      {"flow_specification", [&] { return btsnd_hcic_flow_specification(0x0102, 0, 1, 1, 1, 2, 3, 4); }, "10 08 15 02 01 00 01 01 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"},
      {"sniff_sub_rate", [&] { return btsnd_hcic_sniff_sub_rate(0x0102, 1, 2, 3); }, "11 08 08 02 01 01 00 02 00 03 00"},
      {"flush", [&] { return btsnd_hcic_flush(0, 0x0102); }, "08 0C 02 02 01"},
      {"read_pin_type", [&] { return btsnd_hcic_read_pin_type(); }, "09 0C 00"},
      {"write_pin_type", [&] { return btsnd_hcic_write_pin_type(1); }, "0A 0C 01 01"},
      {"new_unit_key", [&] { return btsnd_hcic_new_unit_key(); }, "0B 0C 00"},
      {"read_stored_key", [&] { return btsnd_hcic_read_stored_key(kAddr, 1); }, "0D 0C 07 66 55 44 33 22 11 01"},
      {"delete_stored_key", [&] { return btsnd_hcic_delete_stored_key(kAddr, 0); }, "12 0C 07 66 55 44 33 22 11 00"},
      {"read_name", [&] { return btsnd_hcic_read_name(); }, "14 0C 00"},
      {"read_conn_acc_tout", [&] { return btsnd_hcic_read_conn_acc_tout(0); }, "15 0C 00"},
      {"write_conn_acc_tout", [&] { return btsnd_hcic_write_conn_acc_tout(0, 0x1FA0); }, "16 0C 02 A0 1F"},
      {"read_page_tout", [&] { return btsnd_hcic_read_page_tout(); }, "17 0C 00"},
      {"write_page_tout", [&] { return btsnd_hcic_write_page_tout(0x2000); }, "18 0C 02 00 20"},
      {"read_scan_enable", [&] { return btsnd_hcic_read_scan_enable(); }, "19 0C 00"},
      {"read_pagescan_cfg", [&] { return btsnd_hcic_read_pagescan_cfg(); }, "1B 0C 00"},
      {"write_pagescan_cfg", [&] { return btsnd_hcic_write_pagescan_cfg(0x0800, 0x0012); }, "1C 0C 04 00 08 12 00"},
      {"read_inqscan_cfg", [&] { return btsnd_hcic_read_inqscan_cfg(); }, "1D 0C 00"},
      {"write_inqscan_cfg", [&] { return btsnd_hcic_write_inqscan_cfg(0x1000, 0x0012); }, "1E 0C 04 00 10 12 00"},
      {"read_auth_enable", [&] { return btsnd_hcic_read_auth_enable(); }, "1F 0C 00"},
      {"write_auth_enable", [&] { return btsnd_hcic_write_auth_enable(1); }, "20 0C 01 01"},
      {"read_encr_mode", [&] { return btsnd_hcic_read_encr_mode(); }, "21 0C 00"},
      {"write_encr_mode", [&] { return btsnd_hcic_write_encr_mode(1); }, "22 0C 01 01"},
      {"read_dev_class", [&] { return btsnd_hcic_read_dev_class(); }, "23 0C 00"},
      {"read_voice_settings", [&] { return btsnd_hcic_read_voice_settings(); }, "25 0C 00"},
      {"write_voice_settings", [&] { return btsnd_hcic_write_voice_settings(0x0060); }, "26 0C 02 60 00"},
      {"read_auto_flush_tout", [&] { return btsnd_hcic_read_auto_flush_tout(0x0102); }, "27 0C 02 02 01"},
      {"write_auto_flush_tout", [&] { return btsnd_hcic_write_auto_flush_tout(0x0102, 0x0010); }, "28 0C 04 02 01 10 00"},
      {"read_num_bcast_xmit", [&] { return btsnd_hcic_read_num_bcast_xmit(); }, "29 0C 00"},
      {"write_num_bcast_xmit", [&] { return btsnd_hcic_write_num_bcast_xmit(3); }, "2A 0C 01 03"},
      {"read_hold_mode_act", [&] { return btsnd_hcic_read_hold_mode_act(); }, "2B 0C 00"},
      {"write_hold_mode_act", [&] { return btsnd_hcic_write_hold_mode_act(1); }, "2C 0C 01 01"},
      {"read_tx_power", [&] { return btsnd_hcic_read_tx_power(0x0102, 1); }, "2D 0C 03 02 01 01"},
      {"read_sco_flow_enable", [&] { return btsnd_hcic_read_sco_flow_enable(); }, "2E 0C 00"},
      {"write_sco_flow_enable", [&] { return btsnd_hcic_write_sco_flow_enable(1); }, "2F 0C 01 01"},
      {"set_host_flow_ctrl", [&] { return btsnd_hcic_set_host_flow_ctrl(1); }, "31 0C 01 01"},
      {"read_link_super_tout", [&] { return btsnd_hcic_read_link_super_tout(0, 0x0102); }, "36 0C 02 02 01"},
      {"read_max_iac", [&] { return btsnd_hcic_read_max_iac(); }, "38 0C 00"},
      {"read_cur_iac_lap", [&] { return btsnd_hcic_read_cur_iac_lap(); }, "39 0C 00"},
      {"read_page_scan_per", [&] { return btsnd_hcic_read_page_scan_per(); }, "3B 0C 00"},
      {"write_page_scan_per", [&] { return btsnd_hcic_write_page_scan_per(1); }, "3C 0C 01 01"},
      {"read_page_scan_mode", [&] { return btsnd_hcic_read_page_scan_mode(); }, "3D 0C 00"},
      {"write_page_scan_mode", [&] { return btsnd_hcic_write_page_scan_mode(0); }, "3E 0C 01 00"},
      {"set_afh_host_channel_class", [&] { return btsnd_hcic_set_afh_host_channel_class(kSeq); }, "3F 0C 0A 01 02 03 04 05 06 07 08 09 0A"},
      {"read_inqscan_type", [&] { return btsnd_hcic_read_inqscan_type(); }, "42 0C 00"},
      {"write_inqscan_type", [&] { return btsnd_hcic_write_inqscan_type(1); }, "43 0C 01 01"},
      {"read_inquiry_mode", [&] { return btsnd_hcic_read_inquiry_mode(); }, "44 0C 00"},
      {"write_inquiry_mode", [&] { return btsnd_hcic_write_inquiry_mode(2); }, "45 0C 01 02"},
      {"read_pagescan_type", [&] { return btsnd_hcic_read_pagescan_type(); }, "46 0C 00"},
      {"write_pagescan_type", [&] { return btsnd_hcic_write_pagescan_type(1); }, "47 0C 01 01"},
      {"read_afh_channel_assessment_mode", [&] { return btsnd_hcic_read_afh_channel_assessment_mode(); }, "48 0C 00"},
      {"write_afh_channel_assessment_mode", [&] { return btsnd_hcic_write_afh_channel_assessment_mode(1); }, "49 0C 01 01"},
      {"read_ext_inquiry_response", [&] { return btsnd_hcic_read_ext_inquiry_response(); }, "51 0C 00"},
      {"refresh_encryption_key", [&] { return btsnd_hcic_refresh_encryption_key(0x0102); }, "53 0C 02 02 01"},
      {"read_simple_pairing_mode", [&] { return btsnd_hcic_read_simple_pairing_mode(); }, "55 0C 00"},
      {"write_simple_pairing_mode", [&] { return btsnd_hcic_write_simple_pairing_mode(1); }, "56 0C 01 01"},
      {"read_local_oob_data", [&] { return btsnd_hcic_read_local_oob_data(); }, "57 0C 00"},
      {"read_inq_tx_power", [&] { return btsnd_hcic_read_inq_tx_power(); }, "58 0C 00"},
      {"write_inq_tx_power", [&] { return btsnd_hcic_write_inq_tx_power(-4); }, "59 0C 01 FC"},
      {"write_default_erroneous_data_rpt", [&] { return btsnd_hcic_write_default_erroneous_data_rpt(1); }, "5B 0C 01 01"},
      {"enhanced_flush", [&] { return btsnd_hcic_enhanced_flush(0x0102, 0); }, "5F 0C 03 02 01 00"},
      {"send_keypress_notif", [&] { return btsnd_hcic_send_keypress_notif(kAddr, 2); }, "60 0C 07 66 55 44 33 22 11 02"},
      {"ble_read_host_supported", [&] { return btsnd_hcic_ble_read_host_supported(); }, "6C 0C 00"},
      {"set_mws_chann_param", [&] { return btsnd_hcic_set_mws_chann_param(0, kSeq); }, "6E 0C 0A 01 02 03 04 05 06 07 08 09 0A"},
      {"set_mws_signaling", [&] { return btsnd_hcic_set_mws_signaling(0, kSeq); }, "70 0C 1E 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E"},
      {"read_authenticated_payload_tout", [&] { return btsnd_hcic_read_authenticated_payload_tout(0x0102); }, "7B 0C 02 02 01"},
      {"write_authenticated_payload_tout", [&] { return btsnd_hcic_write_authenticated_payload_tout(0x0102, 0x0BB8); }, "7C 0C 04 02 01 B8 0B"},
      {"read_local_supported_cmds", [&] { return btsnd_hcic_read_local_supported_cmds(0); }, "02 10 00"},
      {"read_local_features", [&] { return btsnd_hcic_read_local_features(); }, "03 10 00"},
      {"read_local_ext_features", [&] { return btsnd_hcic_read_local_ext_features(1); }, "04 10 01 01"},
      {"read_buffer_size", [&] { return btsnd_hcic_read_buffer_size(); }, "05 10 00"},
      {"read_country_code", [&] { return btsnd_hcic_read_country_code(); }, "07 10 00"},
      {"read_local_supported_codecs", [&] { return btsnd_hcic_read_local_supported_codecs(); }, "0B 10 00"},
      {"read_fail_contact_count", [&] { return btsnd_hcic_read_fail_contact_count(0, 0x0102); }, "01 14 02 02 01"},
      {"reset_fail_contact_count", [&] { return btsnd_hcic_reset_fail_contact_count(0, 0x0102); }, "02 14 02 02 01"},
      {"get_link_quality", [&] { return btsnd_hcic_get_link_quality(0x0102); }, "03 14 02 02 01"},
      {"read_afh_channel_map", [&] { return btsnd_hcic_read_afh_channel_map(0x0102); }, "06 14 02 02 01"},
      {"read_clock", [&] { return btsnd_hcic_read_clock(0x0102, 1); }, "07 14 03 02 01 01"},
      {"get_mws_trans_layer_config", [&] { return btsnd_hcic_get_mws_trans_layer_config(0); }, "0C 14 00"},
      {"set_trig_clock_cap", [&] { return btsnd_hcic_set_trig_clock_cap(0x0102, 1, 0, 1, 2); }, "0D 14 06 02 01 01 00 01 02"},
      {"read_loopback_mode", [&] { return btsnd_hcic_read_loopback_mode(); }, "01 18 00"},
      {"write_loopback_mode", [&] { return btsnd_hcic_write_loopback_mode(1); }, "02 18 01 01"},
      {"enable_test_mode", [&] { return btsnd_hcic_enable_test_mode(); }, "03 18 00"},
      {"write_simp_pair_debug_mode", [&] { return btsnd_hcic_write_simp_pair_debug_mode(1); }, "04 18 01 01"},
      {"ble_read_buffer_size", [&] { return btsnd_hcic_ble_read_buffer_size(); }, "02 20 00"},
      {"ble_read_local_spt_feat", [&] { return btsnd_hcic_ble_read_local_spt_feat(); }, "03 20 00"},
      {"ble_set_local_used_feat", [&] { return btsnd_hcic_ble_set_local_used_feat(kSeq); }, "04 20 08 01 02 03 04 05 06 07 08"},
      {"ble_set_random_addr", [&] { return btsnd_hcic_ble_set_random_addr(kAddr); }, "05 20 06 66 55 44 33 22 11"},
      {"ble_read_adv_chnl_tx_power", [&] { return btsnd_hcic_ble_read_adv_chnl_tx_power(); }, "07 20 00"},
      {"ble_set_adv_enable", [&] { return btsnd_hcic_ble_set_adv_enable(1); }, "0A 20 01 01"},
      {"ble_set_scan_params", [&] { return btsnd_hcic_ble_set_scan_params(1, 0x0010, 0x0010, 0, 0); }, "0B 20 07 01 10 00 10 00 00 00"},
      {"ble_set_scan_enable", [&] { return btsnd_hcic_ble_set_scan_enable(1, 0); }, "0C 20 02 01 00"},
      {"ble_create_conn_cancel", [&] { return btsnd_hcic_ble_create_conn_cancel(); }, "0E 20 00"},
      {"ble_read_white_list_size", [&] { return btsnd_hcic_ble_read_white_list_size(); }, "0F 20 00"},
      {"ble_clear_white_list", [&] { return btsnd_hcic_ble_clear_white_list(); }, "10 20 00"},
      {"ble_remove_from_white_list", [&] { return btsnd_hcic_ble_remove_from_white_list(0, kAddr); }, "12 20 07 00 66 55 44 33 22 11"},
      {"ble_upd_ll_conn_params", [&] { return btsnd_hcic_ble_upd_ll_conn_params(0x0102, 6, 12, 0, 0x01F4, 0, 0); }, "13 20 0E 02 01 06 00 0C 00 00 00 F4 01 00 00 00 00"},
      {"ble_read_chnl_map", [&] { return btsnd_hcic_ble_read_chnl_map(0x0102); }, "15 20 02 02 01"},
      {"ble_read_remote_feat", [&] { return btsnd_hcic_ble_read_remote_feat(0x0102); }, "16 20 02 02 01"},
      {"ble_ltk_req_neg_reply", [&] { return btsnd_hcic_ble_ltk_req_neg_reply(0x0102); }, "1B 20 02 02 01"},
      {"ble_read_supported_states", [&] { return btsnd_hcic_ble_read_supported_states(); }, "1C 20 00"},
      {"ble_receiver_test", [&] { return btsnd_hcic_ble_receiver_test(5); }, "1D 20 01 05"},
      {"ble_transmitter_test", [&] { return btsnd_hcic_ble_transmitter_test(5, 37, 0); }, "1E 20 03 05 25 00"},
      {"ble_test_end", [&] { return btsnd_hcic_ble_test_end(); }, "1F 20 00"},
      {"ble_rc_param_req_reply", [&] { return btsnd_hcic_ble_rc_param_req_reply(0x0102, 6, 12, 0, 0x01F4, 0, 0); }, "20 20 0E 02 01 06 00 0C 00 00 00 F4 01 00 00 00 00"},
      {"ble_rc_param_req_neg_reply", [&] { return btsnd_hcic_ble_rc_param_req_neg_reply(0x0102, 0x3B); }, "21 20 03 02 01 3B"},
      {"ble_read_dflt_data_length", [&] { return btsnd_hcic_ble_read_dflt_data_length(); }, "23 20 00"},
      {"ble_write_dflt_data_length", [&] { return btsnd_hcic_ble_write_dflt_data_length(251, 2120); }, "24 20 04 FB 00 48 08"},
      {"ble_rm_device_resolving_list", [&] { return btsnd_hcic_ble_rm_device_resolving_list(0, kAddr); }, "28 20 07 00 66 55 44 33 22 11"},
      {"ble_clear_resolving_list", [&] { return btsnd_hcic_ble_clear_resolving_list(); }, "29 20 00"},
      {"ble_read_resolving_list_size", [&] { return btsnd_hcic_ble_read_resolving_list_size(); }, "2A 20 00"},
      {"ble_read_resolvable_addr_peer", [&] { return btsnd_hcic_ble_read_resolvable_addr_peer(0, kAddr); }, "2B 20 07 00 66 55 44 33 22 11"},
      {"ble_read_resolvable_addr_local", [&] { return btsnd_hcic_ble_read_resolvable_addr_local(1, kAddr); }, "2C 20 07 01 66 55 44 33 22 11"},
      {"ble_set_addr_resolution_enable", [&] { return btsnd_hcic_ble_set_addr_resolution_enable(1); }, "2D 20 01 01"},
      {"ble_set_rand_priv_addr_timeout", [&] { return btsnd_hcic_ble_set_rand_priv_addr_timeout(900); }, "2E 20 02 84 03"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    SentLog().clear();
    ASSERT_TRUE(c.send());
    ASSERT_EQ(SentLog().size(), 1u);
    EXPECT_EQ(Hex(SentLog()[0].bytes), c.packet);
    EXPECT_EQ(SentLog()[0].bytes[2] + 3u, SentLog()[0].bytes.size());
  }
}

TEST_F(HcicmdsTest, DisconnectHeaderAndOffset) {
  ASSERT_TRUE(btsnd_hcic_disconnect(0x0042, 0x13));
  // Two opcode bytes, the length byte and 3 parameters. The offset below is 0 because this sender
  // keeps no callback in front of its packet, unlike the LE random number sender.
  EXPECT_EQ(Only().hdr.len, 6);
  EXPECT_EQ(Only().hdr.offset, 0);
}

// The name field is 248 bytes in both cases. A name of 300 fills it completely, so no terminating
// zero is sent and a reader has to stop by count; a 7-letter name leaves 241 zeros after it.
TEST_F(HcicmdsTest, ChangeNameCutsAt248WithoutNulAndPadsShortNames) {
  std::string long_name(300, 'x');
  ASSERT_TRUE(btsnd_hcic_change_name(reinterpret_cast<const UINT8*>(long_name.c_str())));
  const auto& s = Only();
  ASSERT_EQ(s.bytes.size(), 3u + 248u);
  EXPECT_EQ(s.bytes[2], 248);
  for (size_t i = 3; i < s.bytes.size(); ++i) ASSERT_EQ(s.bytes[i], 'x') << i;

  // Ends the life of s, which refers into the log; the second packet is read through t.
  SentLog().clear();
  ASSERT_TRUE(btsnd_hcic_change_name(reinterpret_cast<const UINT8*>("Corvane")));
  const auto& t = Only();
  ASSERT_EQ(t.bytes.size(), 3u + 248u);
  EXPECT_EQ(std::string(t.bytes.begin() + 3, t.bytes.begin() + 10), "Corvane");
  for (size_t i = 10; i < t.bytes.size(); ++i) ASSERT_EQ(t.bytes[i], 0) << i;
}

// A command holds at most 255 parameter bytes. One takes the count and each entry 6 + 16 = 22, so
// 11 keys fit (1 + 242 = 243) and 12 would need 265. The surplus keys are dropped, not refused,
// and the count byte says 11.
TEST_F(HcicmdsTest, WriteStoredKeyCutsToElevenKeys) {
  BD_ADDR addrs[13];
  LINK_KEY keys[13];
  for (int i = 0; i < 13; ++i) {
    // Fills the address with the key's index, so its bytes tell which entry they came from. The
    // first byte then gets its own mark, and finding that mark at the end of the field shows the
    // reversal. The key is treated alike.
    std::memset(addrs[i], i, BD_ADDR_LEN);
    addrs[i][0] = 0xA0;  // most significant byte: goes out last
    std::memset(keys[i], i, LINK_KEY_LEN);
    keys[i][0] = 0xB0;
  }
  ASSERT_TRUE(btsnd_hcic_write_stored_key(13, addrs, keys));
  const auto& s = Only();
  EXPECT_EQ(s.bytes[2], 243);
  EXPECT_EQ(s.bytes.size(), 3u + 243u);
  EXPECT_EQ(s.bytes[3], 11);
  // First entry: address reversed, then key reversed.
  EXPECT_EQ(s.bytes[4], 0);
  // In entry 0 the address is at 4 to 9 and the key at 10 to 25, so both marks sit on the last
  // byte of their field. Entry 10 starts at 4 + 220.
  EXPECT_EQ(s.bytes[9], 0xA0);
  EXPECT_EQ(s.bytes[10], 0);
  EXPECT_EQ(s.bytes[25], 0xB0);
  // Last entry is key 10.
  EXPECT_EQ(s.bytes[4 + 10 * 22], 10);
}

// The parameters are a length byte and 31 data bytes, however much is given. 40 is cut to 31, so
// the last byte sent is the 31st, with value 31.
TEST_F(HcicmdsTest, AdvertisingDataClampedAndPadded) {
  UINT8 data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<UINT8>(i + 1);
  ASSERT_TRUE(btsnd_hcic_ble_set_adv_data(40, data));
  const auto& s = Only();
  ASSERT_EQ(s.bytes.size(), 3u + 32u);
  EXPECT_EQ(s.bytes[3], 31);
  EXPECT_EQ(s.bytes[3 + 31], 31);

  SentLog().clear();
  // Null data with a length of 5 must not be read: the length goes out as 0 and the field as
  // zeros.
  ASSERT_TRUE(btsnd_hcic_ble_set_scan_rsp_data(5, nullptr));
  EXPECT_EQ(Only().bytes, std::vector<UINT8>({0x09, 0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The parameter length is a single byte. 84 LAPs need 1 + 84 * 3 = 253 and fit, 85 need 256; 63
// handles need 1 + 63 * 4 = 253 and fit, 64 need 257. Unlike the stored keys, these lists aren't
// cut but refused whole, with FALSE.
TEST_F(HcicmdsTest, CountsThatDoNotFitAreRefused) {
  static LAP laps[100];
  EXPECT_FALSE(btsnd_hcic_write_cur_iac_lap(85, laps));
  EXPECT_TRUE(btsnd_hcic_write_cur_iac_lap(84, laps));
  static UINT16 h[64], n[64];
  EXPECT_FALSE(btsnd_hcic_host_num_xmitted_pkts(64, h, n));
  EXPECT_TRUE(btsnd_hcic_host_num_xmitted_pkts(63, h, n));
  tHCI_MWS_SCAN_FREQ_TABLE t{};
  // One above the limit; the count in the struct is enough to refuse the call.
  t.num_freqs = HCIC_MAX_MWS_SCAN_FREQS + 1;
  EXPECT_FALSE(btsnd_hcic_set_mws_scan_freq_table(0, &t));
  // A class condition shorter than class + mask would be read past its end.
  const UINT8 short_cond[3] = {1, 2, 3};
  EXPECT_FALSE(btsnd_hcic_set_event_filter(1, 1, short_cond, 3));
  // The two accepted calls account for both packets; the four refused ones must leave nothing
  // behind.
  EXPECT_EQ(SentLog().size(), 2u);
  for (const auto& s : SentLog()) EXPECT_EQ(s.bytes[2] + 3u, s.bytes.size());
}

TEST_F(HcicmdsTest, CallbackSendersKeepAPointerSizedSlot) {
  int marker = 0;
  void* cb = &marker;
  ASSERT_TRUE(btsnd_hcic_ble_rand(cb));
  // The callback pointer takes the space in front of the packet and the offset skips it, so it
  // isn't part of what is sent. The bytes on the wire are a plain command without parameters.
  EXPECT_EQ(Only().hdr.offset, sizeof(void*));
  EXPECT_EQ(Hex(Only().bytes), "18 20 00");

  SentLog().clear();
  const UINT8 key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const UINT8 pt[3] = {0xAA, 0xBB, 0xCC};
  // Both fields are fixed at 16 bytes: the key of 20 is cut after its 16th byte, and the 3 bytes
  // of plain text are followed by 13 zeros. That gives the length 0x20.
  ASSERT_TRUE(btsnd_hcic_ble_encrypt(key, 20, pt, 3, cb));
  EXPECT_EQ(Hex(Only().bytes),
            "17 20 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// The top six bits, the opcode group, are forced on: 0x0C8B becomes 0xFC8B, and 0xFD53, which has
// them already, keeps its bit 8. Without a callback there is no completion to report, so the
// result is BTM_SUCCESS and not BTM_CMD_STARTED.
TEST_F(HcicmdsTest, VendorOpcodeKeepsLowByteAndForcesVendorGroup) {
  const UINT8 params[2] = {0x01, 0x02};
  struct Case {
    UINT16 given;
    const char* packet;
  } cases[] = {{0x0C8B, "8B FC 02 01 02"}, {0xFD53, "53 FD 02 01 02"}, {0xFC8B, "8B FC 02 01 02"}};
  for (const Case& c : cases) {
    SentLog().clear();
    EXPECT_EQ(BTM_VendorSpecificCommand(c.given, 2, params, nullptr), BTM_SUCCESS);
    ASSERT_EQ(SentLog().size(), 1u);
    EXPECT_EQ(Hex(SentLog()[0].bytes), c.packet);
  }
}

TEST_F(HcicmdsTest, VendorCommandAtPoolBoundaryKeepsTrailer) {
  // 49 parameter bytes plus header, callback slot and preamble: the buffer must hold all of it.
  UINT8 params[49];
  for (int i = 0; i < 49; ++i) params[i] = static_cast<UINT8>(0xC0 + i);
  // Does nothing, but has to be non-null: with a callback the result changes to BTM_CMD_STARTED
  // and the buffer also has to hold its pointer.
  tBTM_VSC_CMPL_CB* cb = [](tBTM_VSC_CMPL*) {};
  EXPECT_EQ(BTM_VendorSpecificCommand(0xFC4C, 49, params, cb), BTM_CMD_STARTED);
  ASSERT_EQ(SentLog().size(), 1u);
  EXPECT_EQ(SentLog()[0].bytes.size(), 52u);
  EXPECT_EQ(SentLog()[0].bytes[51], 0xC0 + 48);
  // Freeing the sent buffer and the pending copy found both trailers intact.
  btu_hcif_flush_cmd_queue();
  // Other kinds of GKI exception are let through; only a corrupted buffer fails the test.
  for (UINT16 i = 0; i < GKI_get_exception_count(); ++i) {
    tGKI_EXCEPTION e;
    ASSERT_TRUE(GKI_get_exception(i, &e));
    EXPECT_NE(e.type, GKI_ERROR_BUF_CORRUPTED) << e.msg;
  }
}

// The packet needs 3 + 49 = 52 bytes, which a buffer of 40 can't hold even before the header is
// counted. On refusal the buffer still belongs to the caller, so the test frees it.
TEST_F(HcicmdsTest, VendorSpecCmdRefusesABufferTooSmall) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(40));
  UINT8 params[49] = {};
  EXPECT_FALSE(btsnd_hcic_vendor_spec_cmd(p_buf, 0xFC01, 49, params, nullptr));
  EXPECT_TRUE(SentLog().empty());
  GKI_freebuf(p_buf);
}

// The caller writes the response data straight into the buffer, at HCIC_EIR_DATA_OFFSET, and the
// sender adds what goes before it: opcode, length and a one-byte flag. That is 3 + 1 + 240 = 244
// bytes, 241 of them parameters. The data must be in place before the call, which also takes over
// the buffer: the test doesn't free it after success.
TEST_F(HcicmdsTest, ExtInquiryResponseUsesCallersBuffer) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  for (int i = 0; i < HCIC_EIR_DATA_LEN; ++i) p[HCIC_EIR_DATA_OFFSET + i] = static_cast<UINT8>(i);
  ASSERT_TRUE(btsnd_hcic_write_ext_inquiry_response(p_buf, 1));
  const auto& s = Only();
  EXPECT_EQ(s.hdr.len, 244);
  EXPECT_EQ(s.bytes[0], 0x52);
  EXPECT_EQ(s.bytes[1], 0x0C);
  EXPECT_EQ(s.bytes[2], 241);
  EXPECT_EQ(s.bytes[3], 1);
  EXPECT_EQ(s.bytes[4 + 239], 239);
}

TEST_F(HcicmdsTest, PagingSendersGoThroughTheAclGate) {
  static std::vector<std::string> gate;
  gate.clear();
  // The gate gets the buffer in place of the command flow and has to pass it on itself; a stub
  // that only logged would keep the two packets out of SentLog() and leave the buffers unfreed.
  btu_seams.acl_paging = [](BT_HDR* p_buf, const BD_ADDR bda) {
    gate.push_back("page");
    btu_hcif_send_cmd(0, p_buf);
  };
  // Starts at -1, which is neither TRUE nor FALSE, so the first check can't pass unless the
  // disconnect sender calls the seam. The reset sender then clears the flag and also resets the
  // paging state.
  static int disconnecting = -1, reset_paging = 0;
  btu_seams.acl_set_disconnecting = [](BOOLEAN on) { disconnecting = on; };
  btu_seams.acl_reset_paging = [] { ++reset_paging; };
  btsnd_hcic_create_conn(kAddr, 0, 0, 0, 0, 0);
  btsnd_hcic_rmt_name_req(kAddr, 0, 0, 0);
  EXPECT_EQ(gate.size(), 2u);
  btsnd_hcic_disconnect(1, 0x13);
  EXPECT_EQ(disconnecting, 1);
  btsnd_hcic_reset(0);
  EXPECT_EQ(disconnecting, 0);
  EXPECT_EQ(reset_paging, 1);
  EXPECT_EQ(SentLog().size(), 4u);
}

TEST_F(HcicmdsTest, AclDataHeader) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(64));
  // Leaves room in front of the payload for the 4-byte ACL header, so the data need not move.
  // Handle 0x0123 and the flag 2 at bit 12 make 0x2123, sent as 23 21, and the data length follows
  // as 02 00.
  p_buf->offset = 8;
  p_buf->len = 2;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + 8;
  p[0] = 0xAB;
  p[1] = 0xCD;
  ASSERT_TRUE(btsnd_hcic_data(p_buf, 2, 0x0123, 2, 0));
  EXPECT_EQ(Only().event, BT_EVT_TO_LM_HCI_ACL);
  EXPECT_EQ(Hex(Only().bytes), "23 21 02 00 AB CD");
}

TEST_F(HcicmdsTest, NoBufferMeansFalseAndNothingSent) {
  std::vector<void*> taken;
  // Pool 2 is the senders' pool; once it and the larger public pool it falls back on are empty,
  // the senders fail. Exhaust pool 2 and pool 3 is still there, so only check the return path by
  // taking both.
  while (void* p = GKI_getpoolbuf(2)) {
    taken.push_back(p);
    // Gives up after 3001 buffers, so a pool that doesn't run dry can't hang the test. The buffer
    // is stored before the check and gets freed with the rest.
    if (taken.size() > 3000) break;
  }
  EXPECT_FALSE(btsnd_hcic_read_bd_addr());
  EXPECT_TRUE(SentLog().empty());
  // Given back last, as the checks above need the pools empty.
  for (void* p : taken) GKI_freebuf(p);
}

}  // namespace
}  // namespace btu_test
