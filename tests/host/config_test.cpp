/*
 * Checks how a configuration text file turns into the process-wide btui_cfg record, and how the AV
 * player's settings and track metadata files fill their own tables. The fixture gives each test a
 * fresh folder and points the library at it; Load then writes a file there and has
 * btui_cfg_set_defaults refill the record, so folder, location and password must be in place
 * before that call. The AV tests build on the same fixture and put their files deeper in the
 * folder. The headset audio and scanner tests need no folder, because they parse text straight
 * from memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/btui_cfg.h"
#include "host/btui_cfg_paired_phone.h"
#include "host/btui_cfg_av_meta.h"
#include "host/btui_cfg_reader.h"
#include "os/fs.h"
#include "tests/support/scratch_file.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side apart, and the counter does the same for
// several calls within one program. The test's name makes a folder easy to recognise.
fs::path MakeTempFolder() {
  static std::atomic<int> n{0};
  fs::path dir = fs::temp_directory_path() /
                 ("corvane_cfg_" + std::to_string(os::ProcessId()) +
                  "_" + std::to_string(n++) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // A folder of the same name left by an earlier process would bring its files into the test, so
  // it is removed first. A missing folder is no error here.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps line ends and NUL bytes exactly as the case gives them; text mode on Windows
  // would turn "\n" into "\r\n".
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder();
    btui_cfg_set_exe_folder(dir_.string().c_str());
    btui_cfg_set_location(dir_.string().c_str(), "btui_cfg.txt");
  }
  // The settings outlive the fixture object, so each one a test may have changed goes back to
  // null, or it would carry over into the next test.
  void TearDown() override {
    btui_cfg_set_location(nullptr, nullptr);
    btui_cfg_set_exe_folder(nullptr);
    btui_cfg_set_default_obex_password(nullptr);
    btui_cfg_register_md_file_finder(nullptr);
    // With an error code, a folder that cannot be deleted does not throw out of TearDown and fail
    // a test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Fills the record from the defaults and `content` as btui_cfg.txt.
  const tBTUI_CFG& Load(const std::string& content) {
    // The file has to be written first, as btui_cfg_set_defaults reads it during the call. The
    // returned reference is to the global record, so the next Load changes what an earlier caller
    // still sees.
    WriteFile(dir_ / "btui_cfg.txt", content);
    btui_cfg_set_defaults();
    return btui_cfg;
  }

  fs::path dir_;
};

// No file and an empty file are different cases. Here the built-in values stand, with BLE,
// loopback and test mode 0; once a file exists, even an empty one, a flag it does not mention
// reads TRUE.
TEST_F(ConfigFileTest, WithoutFileEveryProfileIsOfferedAndBleStaysOff) {
  btui_cfg_set_location(dir_.string().c_str(), "");  // the service found no file
  btui_cfg_set_defaults();
  const tBTUI_CFG& c = btui_cfg;
  EXPECT_EQ(c.supported_services, 0x7FFFFFFFu);
  EXPECT_EQ(c.hset_ui_mode, 1);
  EXPECT_EQ(c.ble_stack_support, 0);
  EXPECT_EQ(c.findme_supported, 0);
  EXPECT_EQ(c.spp_loopback, 0);
  EXPECT_EQ(c.test_mode, 0);
  for (UINT8 offered : {c.ops_included, c.opc_included, c.pr_included, c.fts_included,
                        c.pbs_included, c.ftc_included, c.pbc_included, c.acs_included,
                        c.acc_included, c.ss_included, c.sa_included, c.pan_included,
                        c.av_included, c.avk_included, c.hd_included, c.hh_included,
                        c.mse_included, c.mce_included, c.hl_included, c.playback_included}) {
    EXPECT_EQ(offered, 1);
  }
  EXPECT_EQ(c.ag_features, 0x10FFFu);
  EXPECT_EQ(c.hs_features, 0x13FFu);
  EXPECT_EQ(c.ag_security, 0x37);
  EXPECT_EQ(c.dg_client_security, 0x36);
  EXPECT_EQ(c.mse_security, 0x36);
  EXPECT_STREQ(c.spp_service_name, "Serial Port");
  EXPECT_STREQ(c.hs_hfp_service_name, "ZIVA Handsfree");
  EXPECT_STREQ(c.av_video_service_name, "Advanced video source");
  EXPECT_STREQ(c.dg_client_service_id, "1");
  EXPECT_EQ(c.num_inq_devices, 32u);
  EXPECT_EQ(c.uart_clock_rate, 24000000u);
  EXPECT_EQ(c.ftc_features, 0x980u);
  EXPECT_EQ(c.pbc_max_list_count, 50);
  EXPECT_EQ(c.av_num_audio, 5);
  // Stays 1 although av_services includes the VDP bit. The rule that VDP turns the player off
  // shows only when a file is read, as in the empty-file case below.
  EXPECT_EQ(c.av_use_player, 1);
  EXPECT_EQ(c.av_services, 0xB0000u);
  EXPECT_EQ(c.lpm_sleep_guard_time, 5);
  EXPECT_EQ(c.lpm_txd_config, 1);
  EXPECT_EQ(c.l2c_fcr_mcorrupt_tst_count, 2);
  const UINT8 fixed[] = {1, 0, 0, 1, 5, 5, 1, 1};
  EXPECT_EQ(std::memcmp(c.hset_ui_fixed, fixed, sizeof fixed), 0);

  // The default OBEX password is the same everywhere, and the nonce is its digits.
  for (const char* p : {c.fts_obex_auth_key, c.pbs_obex_auth_key, c.ss_obex_auth_key,
                        c.ftc_obex_password, c.pbc_obex_password}) {
    EXPECT_STREQ(p, "8605");
  }
  EXPECT_EQ(c.ftc_default_nonce, 8605u);
  EXPECT_STREQ(c.fts_obex_auth_realm, "guest");

  const std::string root = c.root_path;
  ASSERT_FALSE(root.empty());
  EXPECT_TRUE(root.back() == '\\' || root.back() == '/');
  // The root ends in a separator, so parent_path() only drops that separator and gives dir_
  // itself.
  EXPECT_EQ(fs::path(root).parent_path(), dir_);
  // The library's "\\bin\\" is added to a root that already ends in a separator, so the expected
  // path has two separators in a row.
  EXPECT_EQ(std::string(c.patch_ram_file), root + "\\bin\\patchram.bin");
}

TEST_F(ConfigFileTest, WithoutLocationTheBinFolderUnderTheRootIsRead) {
  // Clears only the location set in SetUp. The exe folder stays, and it is the root under which
  // bin/btui_cfg.txt is looked for.
  btui_cfg_set_location(nullptr, nullptr);
  WriteFile(dir_ / "bin" / "btui_cfg.txt", "AG_FEATURES=7\n");
  btui_cfg_set_defaults();
  EXPECT_EQ(btui_cfg.ag_features, 7u);
}

// The password is set before the record is filled, since the fill is what carries it into the key
// fields and the nonce.
TEST_F(ConfigFileTest, DefaultObexPasswordIsASetting) {
  btui_cfg_set_default_obex_password("4711");
  btui_cfg_set_location(dir_.string().c_str(), "");
  btui_cfg_set_defaults();
  EXPECT_STREQ(btui_cfg.pbs_obex_auth_key, "4711");
  EXPECT_STREQ(btui_cfg.pbc_obex_password, "4711");
  EXPECT_EQ(btui_cfg.ftc_default_nonce, 4711u);
  // Null brings the built-in password back, and the getter shows it without another fill.
  btui_cfg_set_default_obex_password(nullptr);
  EXPECT_STREQ(btui_cfg_default_obex_password(), "8605");
}

// The paired-phone file's key has no built-in value; a longer value is not cut to a key's length.
TEST_F(ConfigFileTest, PairedPhoneKeyIsASettingWithoutDefault) {
  const std::string key(82, 'k');
  Load("");
  EXPECT_EQ(btui_cfg_paired_phone_key(), "");
  Load("PAIRED_PHONE_KEY = <" + key + ">\n");
  EXPECT_EQ(btui_cfg_paired_phone_key(), key);
  // 82 + 3 = 85 characters go in and 83 come out. Keeping one more than the key's length lets a
  // reader tell an overlong value from a proper key.
  Load("PAIRED_PHONE_KEY = <" + key + "xyz>\n");
  EXPECT_EQ(btui_cfg_paired_phone_key(), key + "x");
  // A file without the key must clear the one read before it, or a removed setting would live on.
  Load("BLE_STACK_SUPPORT=TRUE\n");
  EXPECT_EQ(btui_cfg_paired_phone_key(), "");
}

struct FileCase {
  const char* name;
  // A std::string because one case holds a NUL byte. Its explicit length 19 counts the 15
  // characters of "SPP_SUPPORTED=1", the NUL, a space, '0' and the newline; without it the text
  // would end at the NUL.
  std::string content;
  std::function<void(const tBTUI_CFG&)> check;
};

TEST_F(ConfigFileTest, FileContentsGiveTheirFields) {
  // Exactly one piece long, so the key after it starts at the beginning of the second piece and is
  // found. With 120 characters instead, "AG_HSP" ends the first piece and "_SUPPORTED=0" starts
  // the second, so neither holds the whole key.
  const std::string long_prefix(126, 'x');
  const FileCase cases[] = {
      {"only AV off: every other flag reads TRUE",
       "AV_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) {
         // Turning AV off clears bits 16, 17 and 19 together, which leaves 0x7FF4FFFF.
         EXPECT_EQ(c.supported_services, 0x7FFFFFFFu & ~0xB0000u);
         EXPECT_EQ(c.av_included, 0);
         EXPECT_EQ(c.spp_loopback, 1);
         EXPECT_EQ(c.test_mode, 1);
         EXPECT_EQ(c.ble_stack_support, 1);
         EXPECT_EQ(c.findme_supported, 1);
         EXPECT_EQ(c.ble_samples_included, 1);
         EXPECT_EQ(c.privacy_enabled, 1);
         EXPECT_EQ(c.hset_ui_mode, 1);
         EXPECT_EQ(c.patch_ram_enable, 1);
         EXPECT_EQ(c.mse_security, 0x37);  // MSE_AUTHORIZATION reads TRUE
         // Once a file is read, a missing nonce is 0; the digits of the default password serve
         // only when there is no file.
         EXPECT_EQ(c.ftc_default_nonce, 0u);
         EXPECT_EQ(c.patch_ram_file[0], '\0');
       }},
      {"empty file: AV bits set again",
       "",
       [](const tBTUI_CFG& c) {
         // Relies on running right after the case that cleared the AV bits: the mask must be
         // rebuilt on each load, not just have bits taken away.
         EXPECT_EQ(c.supported_services, 0x7FFFFFFFu);
         EXPECT_EQ(c.av_use_player, 0);  // forced off while VDP is on
         EXPECT_STREQ(c.av_first_audio_name, "Goodbye.wav");
         EXPECT_STREQ(c.av_second_audio_md, "angel_fire.md");
       }},
      {"octal number", "AG_FEATURES=010\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_features, 8u); }},
      {"hex number", "AG_FEATURES=0x10\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_features, 16u); }},
      {"number without '=' keeps the default", "AG_FEATURES 5\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_features, 0x10FFFu); }},
      {"number that does not parse gives 0", "AG_FEATURES=junk\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_features, 0u); }},
      {"numbers stop at the 32-bit limit", "AG_FEATURES=0xFFFFFFFF\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_features, 0x7FFFFFFFu); }},
      {"comment line ignored", "# AG_HSP_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_NE(c.supported_services & BTUI_SERVICE_AG_HSP, 0u); }},
      {"trailing comment cut", "AG_HSP_SUPPORTED=1 # 0\n",
       [](const tBTUI_CFG& c) { EXPECT_NE(c.supported_services & BTUI_SERVICE_AG_HSP, 0u); }},
      {"flag off", "AG_HSP_SUPPORTED=0\r\n",
       [](const tBTUI_CFG& c) {
         // The "\r" before the newline must not disturb the value.
         EXPECT_EQ(c.supported_services & BTUI_SERVICE_AG_HSP, 0u);
         EXPECT_NE(c.supported_services & BTUI_SERVICE_AG_HFP, 0u);
       }},
      {"flag word FALSE reads TRUE", "AG_HFP_SUPPORTED=FALSE\n",
       [](const tBTUI_CFG& c) { EXPECT_NE(c.supported_services & BTUI_SERVICE_AG_HFP, 0u); }},
      {"longer key before decides by substring", "MCE_SUPPORTED_FEATURES=0x0F\nMCE_SUPPORTED=1\n",
       [](const tBTUI_CFG& c) {
         // The search takes the first line that contains the key's text, and MCE_SUPPORTED is part
         // of MCE_SUPPORTED_FEATURES. The flag therefore comes from "0x0F" and reads 0, and the 1
         // on the second line is not reached.
         EXPECT_EQ(c.mce_included, 0);
         EXPECT_EQ(c.supported_services & BTUI_SERVICE_MCE, 0u);
       }},
      {"longer key after does not", "MCE_SUPPORTED=1\nMCE_SUPPORTED_FEATURES=0x0F\n",
       [](const tBTUI_CFG& c) {
         // Now the exact key comes first and decides. The longer key is not contained in the
         // shorter one, so its own search still reaches the second line.
         EXPECT_EQ(c.mce_included, 1);
         EXPECT_EQ(c.mce_supported_features, 0x0Fu);
       }},
      {"VENDOR_ID matched by VENDOR_ID_SOURCE", "VENDOR_ID_SOURCE=2\nVENDOR_ID=5\n",
       [](const tBTUI_CFG& c) {
         // The same substring rule for a number: the VENDOR_ID search stops at the
         // VENDOR_ID_SOURCE line and takes 2, not 5.
         EXPECT_EQ(c.vendor_id, 2);
         EXPECT_EQ(c.vendor_id_source, 2);
       }},
      {"inquiry limit", "NUM_INQUIRY_DEVICES=100\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.num_inq_devices, 32u); }},
      {"inquiry below limit", "NUM_INQUIRY_DEVICES=7\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.num_inq_devices, 7u); }},
      {"text between brackets", "SPP_SERVICE_NAME=<My Port>\n",
       [](const tBTUI_CFG& c) { EXPECT_STREQ(c.spp_service_name, "My Port"); }},
      {"text without brackets keeps the default", "SPP_SERVICE_NAME=My Port\n",
       [](const tBTUI_CFG& c) { EXPECT_STREQ(c.spp_service_name, "Serial Port"); }},
      {"text is not cut at '#'", "SPP_SERVICE_NAME=<Port #0>\n",
       [](const tBTUI_CFG& c) { EXPECT_STREQ(c.spp_service_name, "Port #0"); }},
      {"text cut to its field",
       "AG_CHANGEABLE_CALL_NUM_SUPPORT=1\nAG_INCOMING_CALL_NUM=<123456789012345>\n",
       [](const tBTUI_CFG& c) {
         EXPECT_EQ(c.ag_changeable_call_num, 1);
         // Ten of the fifteen digits remain: a text that is too long is cut, not refused.
         EXPECT_STREQ(c.ag_incoming_call_num, "1234567890");
       }},
      {"AV files: VDP on", "AV_NUM_AUDIO=9\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.av_num_audio, 5); }},
      {"AV files: VDP off", "AV_NUM_AUDIO=9\nAV_VDP_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) {
         // The 9 asked for is limited to 6 with VDP off, against 5 with VDP on in the case above.
         EXPECT_EQ(c.av_num_audio, 6);
         // 0xB0000 without the VDP bit 0x80000.
         EXPECT_EQ(c.av_services, 0x30000u);
         EXPECT_EQ(c.av_use_player, 1);
       }},
      {"security keys", "OPS_AUTHENTICATION=0\nOPS_ENCRYPTION=0\nHD_ENCRYPTION=0\n",
       [](const tBTUI_CFG& c) {
         // With authentication and encryption both off, only 0x01 is left of 0x37. That is the
         // authorization bit, the same one that separates 0x37 from 0x36 in mse_security.
         EXPECT_EQ(c.ops_security, 0x01);
         EXPECT_EQ(c.opc_security, 0x37);
         EXPECT_EQ(c.hd_security, 0x00);
       }},
      {"object push client off alone keeps the bit", "OPC_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) {
         // Server and client share one service bit, so it stays while either is on; the next case
         // turns both off and clears it.
         EXPECT_EQ(c.opc_included, 0);
         EXPECT_NE(c.supported_services & BTUI_SERVICE_OPP, 0u);
       }},
      {"object push both off", "OPS_SUPPORTED=0\nOPC_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.supported_services & BTUI_SERVICE_OPP, 0u); }},
      {"file transfer both off", "FTS_SUPPORTED=0\nFTC_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.supported_services & BTUI_SERVICE_FTP, 0u); }},
      {"file transfer client features", "FTC_BIP_SUPPORTED=0\nFTC_DEFAULT_NONCE=0x1234\n",
       [](const tBTUI_CFG& c) {
         // The BIP bit 0x800 is taken out of the default 0x980.
         EXPECT_EQ(c.ftc_features, 0x180u);
         EXPECT_EQ(c.ftc_default_nonce, 0x1234u);
       }},
      {"data gateway client off", "DG_CLIENT_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) {
         EXPECT_STREQ(c.dg_client_service_id, "0");
         EXPECT_EQ(c.supported_services & BTUI_SERVICE_DG_CLIENT, 0u);
       }},
      {"PAN NAP off turns GN on", "PANNAP_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) {
         // GN reads 1 here because the file does not mention it. The next case shows that an
         // explicit 0 is still obeyed.
         EXPECT_EQ(c.pannap_supported, 0);
         EXPECT_EQ(c.pangn_supported, 1);
       }},
      {"PAN NAP and GN off", "PANNAP_SUPPORTED=0\nPANGN_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.pangn_supported, 0); }},
      {"HSET_UI_MODE stays 1", "HSET_UI_MODE=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.hset_ui_mode, 1); }},
      {"inverted test-file flag", "AG_SCO_HCI_USE_TESTFILE=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.ag_sco_hci_use_testfile, 1); }},
      {"inquiry filter by class", "DM_INQ_FILTER_TYPE=1\nDM_INQ_FILTER_COND=<5a020C>\n",
       [](const tBTUI_CFG& c) {
         // The hex digits may be in either case, and the same three bytes fill both the class and
         // its mask.
         const UINT8 cod[] = {0x5A, 0x02, 0x0C};
         EXPECT_EQ(std::memcmp(c.dm_inq_filter_cond.cod.dev_class, cod, 3), 0);
         EXPECT_EQ(std::memcmp(c.dm_inq_filter_cond.cod.dev_class_mask, cod, 3), 0);
       }},
      {"inquiry filter by address", "DM_INQ_FILTER_TYPE=2\nDM_INQ_FILTER_COND=<001122AABBCC>\n",
       [](const tBTUI_CFG& c) {
         // The filter type decides how the condition text is read: type 1 gives three class bytes,
         // type 2 a six-byte address.
         const UINT8 addr[] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
         EXPECT_EQ(std::memcmp(c.dm_inq_filter_cond.bd_addr, addr, 6), 0);
       }},
      // The address reader takes any character as a digit, as the test-device keys do: ':' reads
      // as 3.
      {"inquiry filter address read by the address reader", "DM_INQ_FILTER_TYPE=2\nDM_INQ_FILTER_COND=<0011223344:5>\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.dm_inq_filter_cond.bd_addr[5], 0x35); }},
      {"test devices read in test mode", "TEST_DEVICE_ONE=<0A0B0C0D0E0F>\n",
       [](const tBTUI_CFG& c) {
         // The file has no test mode key, so test mode reads TRUE and the device addresses are
         // read.
         const UINT8 addr[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
         EXPECT_EQ(std::memcmp(c.test_device_one, addr, 6), 0);
       }},
      {"BLE off reads none of its keys", "BLE_STACK_SUPPORT=0\nSMP_KEY_SIZE=16\n",
       [](const tBTUI_CFG& c) {
         EXPECT_EQ(c.ble_stack_support, 0);
         // A missing flag would normally read TRUE, but with BLE off the sample flags are not read
         // at all, and neither is the key size of 16.
         EXPECT_EQ(c.findme_supported, 0);
         EXPECT_EQ(c.smp_key_size, 0);
       }},
      {"BLE sample off", "FINDME_SUPPORTED=0\nSMP_KEY_SIZE=16\n",
       [](const tBTUI_CFG& c) {
         EXPECT_EQ(c.findme_supported, 0);
         EXPECT_EQ(c.proximity_supported, 1);
         EXPECT_EQ(c.smp_key_size, 16);
       }},
      {"health defaults only when offered", "DCH_CFG_RSP=1\n",
       [](const tBTUI_CFG& c) {
         EXPECT_EQ(c.sink2_data_type, 0x1008);
         EXPECT_EQ(c.dch_cfg_rsp, 1);
       }},
      {"patch file", "PATCH_RAM_FILE=<p.hcd>\nPATCH_RAM_ADDRESS=0x1000\n",
       [](const tBTUI_CFG& c) {
         EXPECT_EQ(c.patch_ram_address, 0x1000u);
         EXPECT_EQ(std::string(c.patch_ram_file), std::string(c.root_path) + "\\bin\\p.hcd");
       }},
      {"a long line is read in 126-character pieces", long_prefix + "AG_HSP_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_EQ(c.supported_services & BTUI_SERVICE_AG_HSP, 0u); }},
      {"a key split by the piece boundary is not seen",
       std::string(120, 'x') + "AG_HSP_SUPPORTED=0\n",
       [](const tBTUI_CFG& c) { EXPECT_NE(c.supported_services & BTUI_SERVICE_AG_HSP, 0u); }},
      {"a NUL byte ends the line's text", std::string("SPP_SUPPORTED=1\0 0\n", 19),
       [](const tBTUI_CFG& c) { EXPECT_NE(c.supported_services & BTUI_SERVICE_SPP, 0u); }},
  };
  for (const FileCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    // The check must run before the next Load, which overwrites the record it looks at.
    fc.check(Load(fc.content));
  }
}

// The headset audio keys have no defaults: what the file leaves out, or gives out of range,
// stays unset.
TEST(ConfigAudioTest, HeadsetKeysAreReadOrLeftUnset) {
  // Mixes hex and decimal and includes both ends of the 16-bit range. Since 0 is a valid id, a
  // separate flag has to say whether an id was given.
  const std::string full =
      "UsbAudioEndpointName=<ZT USB Audio>\r\n"
      "HdmiAudioEndpointName=<ZT HDMI Audio>\r\n"
      "HdmiNameKey=<ZT HDMI>\r\n"
      "HidDeviceKey=<ZT Headset Control>\r\n"
      "UsbAudioVendorId=0x0A0B\r\n"
      "UsbAudioProductId=3085\r\n"
      "HidVendorId=0xFFFF\r\n"
      "HidProductId=0\r\n";
  tBTUI_AUDIO_CFG c;
  btui_cfg_read_audio_content(full.data(), full.size(), &c);
  EXPECT_STREQ(c.usb_audio_endpoint_name, "ZT USB Audio");
  EXPECT_STREQ(c.hdmi_audio_endpoint_name, "ZT HDMI Audio");
  EXPECT_STREQ(c.hdmi_name_key, "ZT HDMI");
  EXPECT_STREQ(c.hid_device_key, "ZT Headset Control");
  EXPECT_TRUE(c.usb_audio_vendor_id_set && c.usb_audio_vendor_id == 0x0A0B);
  EXPECT_TRUE(c.usb_audio_product_id_set && c.usb_audio_product_id == 3085);
  EXPECT_TRUE(c.hid_vendor_id_set && c.hid_vendor_id == 0xFFFF);
  EXPECT_TRUE(c.hid_product_id_set && c.hid_product_id == 0);

  // 0x10000 is one above the 16-bit range and -1 one below it, and both are refused rather than
  // wrapped. VENDOR_ID belongs to another setting and must not be taken for a headset id.
  const std::string partial = "HidVendorId=0x10000\nHidProductId=-1\nVENDOR_ID=0x0A0B\n";
  // Reuses the filled struct on purpose: the call must clear the texts and flags of the first
  // read.
  btui_cfg_read_audio_content(partial.data(), partial.size(), &c);
  EXPECT_STREQ(c.usb_audio_endpoint_name, "");
  EXPECT_STREQ(c.hdmi_name_key, "");
  EXPECT_STREQ(c.hid_device_key, "");
  EXPECT_FALSE(c.usb_audio_vendor_id_set);
  EXPECT_FALSE(c.usb_audio_product_id_set);
  EXPECT_FALSE(c.hid_vendor_id_set);
  EXPECT_FALSE(c.hid_product_id_set);
}

TEST(ConfigScannerTest, TextLinesAreReadIn284CharacterPieces) {
  const std::string inside = std::string(270, 'a') + "KEY=<x>\n";  // '<' at 274, '>' at 276
  char out[8] = "old";
  EXPECT_TRUE(BtuiCfgScanner(inside.data(), inside.size()).ReadText("KEY", out, sizeof out));
  EXPECT_STREQ(out, "x");
  // "KEY=" takes positions 280 to 283 and fills the first piece exactly, so '<' at 284 is cut off
  // from its key.
  const std::string split = std::string(280, 'a') + "KEY=<x>\n";  // '<' falls in piece two
  std::strcpy(out, "old");
  EXPECT_FALSE(BtuiCfgScanner(split.data(), split.size()).ReadText("KEY", out, sizeof out));
  // A failed read leaves the caller's buffer alone, so a default placed there beforehand survives.
  EXPECT_STREQ(out, "old");
}

TEST(ConfigUtilTest, AddressTextAndClose) {
  const BD_ADDR addr = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x0B};
  EXPECT_STREQ(btui_bdaddr_str(addr), "<00:1a:7d:da:71:0b>");
  EXPECT_STREQ(btui_bdaddr_str(nullptr), "<>");
  FILE* file = testsupport::ScratchFile();
  ASSERT_NE(file, nullptr);
  // Takes the address of the pointer so that it can null it after closing, which makes a second
  // close harmless.
  btui_fclose(&file);
  EXPECT_EQ(file, nullptr);
  btui_fclose(&file);  // an empty slot is left alone
  btui_fclose(nullptr);
}

// The AV player's settings and track metadata files.
class AvMetaFileTest : public ConfigFileTest {
 protected:
  // The base SetUp has to run first, since it creates dir_ and sets the exe folder from which the
  // root path is filled.
  void SetUp() override {
    ConfigFileTest::SetUp();
    btui_cfg_set_location(dir_.string().c_str(), "");
    btui_cfg_set_defaults();  // the root path; no configuration file, so the player is used
  }
  fs::path AvFolder() const { return dir_ / "test_files" / "av"; }
};

TEST_F(AvMetaFileTest, PlayerSettingsFillTheTableAndTheElementTexts) {
  WriteFile(AvFolder() / "metadata.dat",
            "PAS_MAX_ATTRIB_NUM=2\n"
            "PAS_EQUALIZER_ID=1\nPAS_EQUALIZER_NAME=<Equalizer>\n"
            "PAS_EQUALIZER_1=<Off>\nPAS_EQUALIZER_2=<On>\nPAS_EQUALIZER_CUR_SEL=2\n"
            "PAS_REPEAT_ID=2\nPAS_REPEAT_NAME=<Repeat>\nPAS_REPEAT_4=<Group>\n"
            "PAS_MENU_EXT3_ID=0x83\nPAS_EXT3_2=<Loud>\n");
  tBTUI_AV_PAS_TABLE table;
  // The table keeps pointers to texts held in this area, so the area must live as long as the
  // table is used.
  static char area[BTUI_AV_PAS_TEXT_AREA_SIZE];
  char elements[128];
  // The filler shows up in the comparison below if a text or its closing NUL is not written.
  std::memset(elements, 'z', sizeof elements);
  ASSERT_TRUE(btui_av_meta_cfg_init(&table, area, sizeof area, elements, sizeof elements));
  // The count comes from PAS_MAX_ATTRIB_NUM, not from the attributes found: slot 6 is filled as
  // well.
  EXPECT_EQ(table.num_attr, 2);
  EXPECT_EQ(table.attr[0].attr_id, 1);
  EXPECT_EQ(table.attr[0].cur_val, 2);
  EXPECT_STREQ(table.attr[0].p_attr_text, "Equalizer");
  ASSERT_EQ(table.attr[0].num_val, 2);
  EXPECT_STREQ(table.attr[0].p_val_text[1], "On");
  // The highest value number sets the count. Only PAS_REPEAT_4 is given, so there are four values
  // and the first three are empty texts.
  EXPECT_EQ(table.attr[1].num_val, 4);
  EXPECT_STREQ(table.attr[1].p_val_text[0], "");
  EXPECT_STREQ(table.attr[1].p_val_text[3], "Group");
  // Each attribute has a fixed slot, so the third extension lands at index 6 even though others
  // before it are missing.
  EXPECT_EQ(table.attr[6].attr_id, 0x83);
  EXPECT_STREQ(table.attr[6].p_val_text[1], "Loud");

  std::string expected;
  for (const char* text :
       {"Media Title", "Media Artist", "Media Album", "000", "000", "Media Genre", "00000"}) {
    expected += text;
    expected += '\0';
  }
  // Built with a length because the seven texts lie back to back, each closed by a NUL, and a
  // plain C string compare would stop after the first.
  EXPECT_EQ(std::string(elements, expected.size()), expected);

  // A text area too small for every text leaves the rest out instead of overrunning.
  char tiny[12];
  // "Equalizer" and its NUL use 10 of the 12 bytes; "Off" needs 4 and no longer fits, so its
  // pointer stays null while the call still succeeds. The element texts are optional and are
  // skipped here.
  ASSERT_TRUE(btui_av_meta_cfg_init(&table, tiny, sizeof tiny, nullptr, 0));
  EXPECT_STREQ(table.attr[0].p_attr_text, "Equalizer");
  EXPECT_EQ(table.attr[0].p_val_text[0], nullptr);
}

TEST_F(AvMetaFileTest, MissingPlayerSettingsLeaveTheTable) {
  tBTUI_AV_PAS_TABLE table;
  // A marker value that shows the table is not touched when the file is missing.
  table.num_attr = 7;
  char area[64];
  EXPECT_FALSE(btui_av_meta_cfg_init(&table, area, sizeof area, nullptr, 0));
  EXPECT_EQ(table.num_attr, 7);
}

// Stands in for the lookup from a track name to its metadata file. It writes into the caller's
// buffer without being told its size, so the name has to be short.
char* FindSongMd(const char* /*name*/, char* out) {
  std::strcpy(out, "song.md");
  return out;
}

TEST_F(AvMetaFileTest, TrackMetadataFillsOneSet) {
  WriteFile(AvFolder() / "song.md",
            "MEDIA_TITLE=<Title>\nMEDIA_ARTIST=<Artist>\nMEDIA_TRACK_NUM=0x10003\n"
            "MEDIA_GENRE=<Genre>\nMEDIA_PLAYING_TIME=185000\n");
  // A name without an extension finds song.md, and the second argument picks the record set to
  // fill.
  ASSERT_TRUE(btui_read_meta_records("song", 1));
  const tBTUI_AV_META_RECORD& rec = btui_av_meta_records[1];
  EXPECT_STREQ(rec.p_attr[0], "Title");
  EXPECT_STREQ(rec.p_attr[1], "Artist");
  EXPECT_STREQ(rec.p_attr[2], "");
  // Only the low 16 bits of 0x10003 are kept. A missing number becomes "0", as the next line
  // shows, while a missing text such as the album becomes empty.
  EXPECT_STREQ(rec.p_attr[3], "3");
  EXPECT_STREQ(rec.p_attr[4], "0");
  EXPECT_STREQ(rec.p_attr[5], "Genre");
  // The text holds the low 16 bits, 185000 - 131072 = 53928, while song_len keeps the full value.
  EXPECT_STREQ(rec.p_attr[6], std::to_string(185000 & 0xFFFF).c_str());
  EXPECT_EQ(rec.song_len, 185000u);

  EXPECT_TRUE(btui_read_meta_records("song.md", 0));
  // The file exists, so it is the set number that is refused: 0 and 1 are accepted, 2 is not.
  EXPECT_FALSE(btui_read_meta_records("song", 2));

  // Another name opens nothing until the finder names the metadata file.
  EXPECT_FALSE(btui_read_meta_records("My song.wav", 0));
  btui_cfg_register_md_file_finder(FindSongMd);
  EXPECT_TRUE(btui_read_meta_records("My song.wav", 0));
  EXPECT_STREQ(btui_av_meta_records[0].p_attr[0], "Title");
}

}  // namespace
