// Golden bytes of the HCI command senders.
#include <functional>

#include "btu_test_util.h"
#include "stack/btu/btm_vsc.h"

namespace btu_test {
namespace {

const BD_ADDR kAddr = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const LINK_KEY kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

class HcicmdsTest : public BtuFixture {
 protected:
  void SetUp() override {
    BtuFixture::SetUp();
    Cmd().cmd_window = 250;  // every sender's packet goes straight out
  }
  const SentPacket& Only() {
    EXPECT_EQ(Sent().size(), 1u);
    return Sent().back();
  }
};

struct GoldenCase {
  const char* name;
  std::function<BOOLEAN()> send;
  const char* packet;
};

TEST_F(HcicmdsTest, GoldenPackets) {
  const LAP giac = {0x9E, 0x8B, 0x33};
  const DEV_CLASS cod = {0x20, 0x04, 0x04};
  const BT_OCTET8 mask = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  const BT_OCTET8 le_rand = {1, 2, 3, 4, 5, 6, 7, 8};
  const BT_OCTET16 ltk = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  const UINT8 pin[4] = {'1', '2', '3', '4'};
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
         static const UINT8 cond[7] = {0x20, 0x04, 0x04, 0xFF, 0xFF, 0x00, 0x02};
         return btsnd_hcic_set_event_filter(2, 1, cond, 7);
       },
       "05 0C 09 02 01 04 04 20 00 FF FF 02"},
      {"filter by address", [] {
         static const UINT8 cond[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01};
         return btsnd_hcic_set_event_filter(2, 2, cond, 7);
       },
       "05 0C 09 02 02 66 55 44 33 22 11 01"},
      {"iac laps reversed", [] {
         static LAP laps[2] = {{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}};
         return btsnd_hcic_write_cur_iac_lap(2, laps);
       },
       "3A 0C 07 02 33 8B 9E 00 8B 9E"},
      {"host completed packets interleaved", [] {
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
         pat.num_intervals = 2;
         pat.intervals[0] = {0x0100, 1};
         pat.intervals[1] = {0x0200, 2};
         return btsnd_hcic_set_mws_pattern_config(0, &pat);
       },
       "73 0C 08 01 02 00 01 01 00 02 02"},
      {"ext frame config", [] {
         static tHCI_EXT_FRAME_CONFIG cfg{};
         cfg.frame_duration = 0x1388;
         cfg.num_periods = 1;
         cfg.periods[0] = {0x0A00, 3};
         return btsnd_hcic_set_ext_frame_config(0, &cfg);
       },
       "6F 0C 0A 88 13 00 00 00 00 01 00 0A 03"},
      {"mws scan freq", [] {
         static tHCI_MWS_SCAN_FREQ_TABLE t{};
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
    Sent().clear();
    ASSERT_TRUE(c.send());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Hex(Sent()[0].bytes), c.packet);
    EXPECT_EQ(Sent()[0].event, BT_EVT_TO_LM_HCI_CMD);
    EXPECT_EQ(Sent()[0].hdr.len, Sent()[0].bytes.size());
    // The parameter length byte matches what follows it.
    EXPECT_EQ(Sent()[0].bytes[2] + 3u, Sent()[0].bytes.size());
  }
}

TEST_F(HcicmdsTest, DisconnectHeaderAndOffset) {
  ASSERT_TRUE(btsnd_hcic_disconnect(0x0042, 0x13));
  EXPECT_EQ(Only().hdr.len, 6);
  EXPECT_EQ(Only().hdr.offset, 0);
}

TEST_F(HcicmdsTest, ChangeNameCutsAt248WithoutNulAndPadsShortNames) {
  std::string long_name(300, 'x');
  ASSERT_TRUE(btsnd_hcic_change_name(reinterpret_cast<const UINT8*>(long_name.c_str())));
  const auto& s = Only();
  ASSERT_EQ(s.bytes.size(), 3u + 248u);
  EXPECT_EQ(s.bytes[2], 248);
  for (size_t i = 3; i < s.bytes.size(); ++i) ASSERT_EQ(s.bytes[i], 'x') << i;

  Sent().clear();
  ASSERT_TRUE(btsnd_hcic_change_name(reinterpret_cast<const UINT8*>("Corvane")));
  const auto& t = Only();
  ASSERT_EQ(t.bytes.size(), 3u + 248u);
  EXPECT_EQ(std::string(t.bytes.begin() + 3, t.bytes.begin() + 10), "Corvane");
  for (size_t i = 10; i < t.bytes.size(); ++i) ASSERT_EQ(t.bytes[i], 0) << i;
}

TEST_F(HcicmdsTest, WriteStoredKeyCutsToElevenKeys) {
  BD_ADDR addrs[13];
  LINK_KEY keys[13];
  for (int i = 0; i < 13; ++i) {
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
  EXPECT_EQ(s.bytes[9], 0xA0);
  EXPECT_EQ(s.bytes[10], 0);
  EXPECT_EQ(s.bytes[25], 0xB0);
  // Last entry is key 10.
  EXPECT_EQ(s.bytes[4 + 10 * 22], 10);
}

TEST_F(HcicmdsTest, AdvertisingDataClampedAndPadded) {
  UINT8 data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<UINT8>(i + 1);
  ASSERT_TRUE(btsnd_hcic_ble_set_adv_data(40, data));
  const auto& s = Only();
  ASSERT_EQ(s.bytes.size(), 3u + 32u);
  EXPECT_EQ(s.bytes[3], 31);
  EXPECT_EQ(s.bytes[3 + 31], 31);

  Sent().clear();
  ASSERT_TRUE(btsnd_hcic_ble_set_scan_rsp_data(5, nullptr));
  EXPECT_EQ(Only().bytes, std::vector<UINT8>({0x09, 0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HcicmdsTest, CountsThatDoNotFitAreRefused) {
  static LAP laps[100];
  EXPECT_FALSE(btsnd_hcic_write_cur_iac_lap(85, laps));
  EXPECT_TRUE(btsnd_hcic_write_cur_iac_lap(84, laps));
  static UINT16 h[64], n[64];
  EXPECT_FALSE(btsnd_hcic_host_num_xmitted_pkts(64, h, n));
  EXPECT_TRUE(btsnd_hcic_host_num_xmitted_pkts(63, h, n));
  tHCI_MWS_SCAN_FREQ_TABLE t{};
  t.num_freqs = HCIC_MAX_MWS_SCAN_FREQS + 1;
  EXPECT_FALSE(btsnd_hcic_set_mws_scan_freq_table(0, &t));
  // A class condition shorter than class + mask would be read past its end.
  const UINT8 short_cond[3] = {1, 2, 3};
  EXPECT_FALSE(btsnd_hcic_set_event_filter(1, 1, short_cond, 3));
  EXPECT_EQ(Sent().size(), 2u);
  for (const auto& s : Sent()) EXPECT_EQ(s.bytes[2] + 3u, s.bytes.size());
}

TEST_F(HcicmdsTest, CallbackSendersKeepAPointerSizedSlot) {
  int marker = 0;
  void* cb = &marker;
  ASSERT_TRUE(btsnd_hcic_ble_rand(cb));
  EXPECT_EQ(Only().hdr.offset, sizeof(void*));
  EXPECT_EQ(Hex(Only().bytes), "18 20 00");

  Sent().clear();
  const UINT8 key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const UINT8 pt[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(btsnd_hcic_ble_encrypt(key, 20, pt, 3, cb));
  EXPECT_EQ(Hex(Only().bytes),
            "17 20 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(HcicmdsTest, VendorOpcodeKeepsLowByteAndForcesVendorGroup) {
  const UINT8 params[2] = {0x01, 0x02};
  struct Case {
    UINT16 given;
    const char* packet;
  } cases[] = {{0x0C8B, "8B FC 02 01 02"}, {0xFD53, "53 FD 02 01 02"}, {0xFC8B, "8B FC 02 01 02"}};
  for (const Case& c : cases) {
    Sent().clear();
    EXPECT_EQ(BTM_VendorSpecificCommand(c.given, 2, params, nullptr), BTM_SUCCESS);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Hex(Sent()[0].bytes), c.packet);
  }
}

TEST_F(HcicmdsTest, VendorCommandAtPoolBoundaryKeepsTrailer) {
  // 49 parameter bytes plus header, callback slot and preamble: the buffer must hold all of it.
  UINT8 params[49];
  for (int i = 0; i < 49; ++i) params[i] = static_cast<UINT8>(0xC0 + i);
  tBTM_VSC_CMPL_CB* cb = [](tBTM_VSC_CMPL*) {};
  EXPECT_EQ(BTM_VendorSpecificCommand(0xFC4C, 49, params, cb), BTM_CMD_STARTED);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].bytes.size(), 52u);
  EXPECT_EQ(Sent()[0].bytes[51], 0xC0 + 48);
  // Freeing the sent buffer and the pending copy found both trailers intact.
  btu_hcif_flush_cmd_queue();
  for (UINT16 i = 0; i < GKI_get_exception_count(); ++i) {
    tGKI_EXCEPTION e;
    ASSERT_TRUE(GKI_get_exception(i, &e));
    EXPECT_NE(e.type, GKI_ERROR_BUF_CORRUPTED) << e.msg;
  }
}

TEST_F(HcicmdsTest, VendorSpecCmdRefusesABufferTooSmall) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(40));
  UINT8 params[49] = {};
  EXPECT_FALSE(btsnd_hcic_vendor_spec_cmd(p_buf, 0xFC01, 49, params, nullptr));
  EXPECT_TRUE(Sent().empty());
  GKI_freebuf(p_buf);
}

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
  btu_seams.acl_paging = [](BT_HDR* p_buf, const BD_ADDR bda) {
    gate.push_back("page");
    btu_hcif_send_cmd(0, p_buf);
  };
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
  EXPECT_EQ(Sent().size(), 4u);
}

TEST_F(HcicmdsTest, AclDataHeader) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(64));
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
    if (taken.size() > 3000) break;
  }
  EXPECT_FALSE(btsnd_hcic_read_bd_addr());
  EXPECT_TRUE(Sent().empty());
  for (void* p : taken) GKI_freebuf(p);
}

}  // namespace
}  // namespace btu_test
