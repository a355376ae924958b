/*
 * Builds the Bluetooth application's settings in three layers: a zeroed struct, built-in defaults,
 * then the keys of a text file. btui_cfg_set_defaults runs all three on the global btui_cfg, so
 * the setters for the folders, the file name and the default password have to be called before it.
 * CfgFileReader walks the file group by group, mostly changing a field only when its key is found
 * and taking service bits away for profiles that are switched off; without a file the defaults
 * stand. A separate reader fills the audio endpoint settings, and small helpers format an address
 * and close a file.
 */
#include "host/btui_cfg.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/btui_cfg_paired_phone.h"
#include "host/btui_cfg_reader.h"
#include "host/trace.h"
#include "os/fs.h"

// Filled by btui_cfg_set_defaults and changed in place by btui_cfg_read, with no lock here, so
// load it before other threads read it.
tBTUI_CFG btui_cfg;

namespace {
// The key shared with the writer of the paired-phone file; no default. One character more than a
// key has, so that a longer value is not cut to a key's length.
char g_paired_phone_key[BTUI_CFG_PAIRED_PHONE_KEY_LEN + 2];
}  // namespace

// Returns a copy, so a later reload does not change what a caller holds. btui_cfg_set_defaults
// clears the buffer and the last step of CfgFileReader::Read fills it.
std::string btui_cfg_paired_phone_key() { return g_paired_phone_key; }

namespace {

std::string g_cfg_folder;
std::string g_cfg_file_name;
std::string g_exe_folder;
char g_default_obex_password[BTUI_OBEX_TEXT_LEN] = "8605";

// N is deduced from the array, so a text that is too long is cut to N - 1 characters and the field
// is ended with a null; a null text gives an empty field.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text ? text : "");
}

// The root path: the executable's folder (unless the service named another) with exactly one
// trailing separator; the current folder when the executable's folder is not known.
std::string RootPath() {
  std::string folder = g_exe_folder.empty() ? os::ExecutableFolder() : g_exe_folder;
  if (folder.empty()) {
    // The error_code form reports failure as an empty path instead of throwing; the result is then
    // the separator alone.
    std::error_code ec;
    folder = std::filesystem::current_path(ec).string();
  }
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
#if defined(_WIN32)
  folder += '\\';
#else
  // The loop above may strip everything: "/" becomes empty and gets its one separator back here,
  // while "/opt/app//" ends as "/opt/app/".
  folder += '/';
#endif
  return folder;
}

// Reads the groups of the file in the order the application has always read them; each key
// rescans the file from its start.
class CfgFileReader {
 public:
  // Keeps a reference to the caller's struct, so cfg must not be null; btui_cfg_read_content
  // checks that first.
  CfgFileReader(const char* data, size_t len, tBTUI_CFG* cfg) : scan_(data, len), c_(*cfg) {}

  // The order matters in places: ReadClients tests fts_included, which
  // ReadFileTransferAndPhoneBookServers has to settle first, and ReadUartAndPatchRam builds a path
  // from root_path, which the caller must have set.
  void Read() {
    ReadDeviceManager();
    ReadAudioGateway();
    ReadHeadset();
    ReadDataGateway();
    ReadObjectPush();
    ReadFileTransferAndPhoneBookServers();
    ReadImaging();
    ReadSync();
    ReadClients();
    ReadPanAndPrinting();
    ReadAvSource();
    ReadAvSink();
    ReadHid();
    ReadPlayback();
    ReadMessageAccess();
    ReadHealth();
    ReadInquiryTestAndUi();
    ReadUartAndPatchRam();
    ReadLowPower();
    ReadBle();
    // This value goes to the static buffer and not to the struct, even when the caller passed a
    // struct other than btui_cfg.
    scan_.ReadText("PAIRED_PHONE_KEY", g_paired_phone_key, sizeof g_paired_phone_key);
  }

 private:
  bool Flag(const char* key) const { return scan_.ReadFlag(key); }

  template <typename T>
  bool Number(const char* key, T* field) const {
    // v is used only after ReadNumber succeeded, so without a usable key the field keeps its
    // default. The cast does no range check: in a UINT8 field 256 becomes 0 and 300 becomes 44.
    int32_t v;
    if (!scan_.ReadNumber(key, &v)) return false;
    *field = static_cast<T>(v);
    return true;
  }

  template <size_t N>
  bool Text(const char* key, char (&field)[N]) const {
    return scan_.ReadText(key, field, N);
  }

  // Flags that only ever switch a byte on: with a file, a missing key turns them on.
  void SetIfOn(const char* key, UINT8* field) const {
    if (Flag(key)) *field = 1;
  }
  // Writes 0 as well, so it can switch off a default of 1, such as ops_srm, which SetIfOn could
  // not.
  void OnOff(const char* key, UINT8* field) const { *field = Flag(key) ? 1 : 0; }

  // The three security keys of a group: each reads FALSE to drop its bits from the mask.
  void Security(const char* prefix, UINT8* mask, bool authorization = true) const {
    // For the prefix SPP the keys are SPP_AUTHENTICATION, SPP_ENCRYPTION and SPP_AUTHORIZATION.
    // Bits are only taken away, never added, so the mask must hold its default before the call.
    // DG_CLIENT, OPC, PBC and FTC pass false, which leaves the authorization bit as it is.
    const std::string p(prefix);
    if (!Flag((p + "_AUTHENTICATION").c_str())) *mask &= ~BTUI_SEC_AUTHENTICATE;
    if (!Flag((p + "_ENCRYPTION").c_str())) *mask &= ~BTUI_SEC_ENCRYPT;
    if (authorization && !Flag((p + "_AUTHORIZATION").c_str())) *mask &= ~BTUI_SEC_AUTHORIZE;
  }

  // supported_services starts as BTUI_SERVICES_ALL, and profiles switched off in the file have
  // their bits taken out here, though some groups only clear their included flag.
  void ClearService(UINT32 bits) { c_.supported_services &= ~bits; }

  void ReadDeviceManager() {
    Number("DM_INQ_FILTER_TYPE", &c_.dm_inq_filter_type);
    // The type decides how the one condition text is read: 1 as a three-byte device class, 2 as a
    // device address. With any other nonzero type the text is read but not used; type 0 skips the
    // key.
    if (c_.dm_inq_filter_type != 0) {
      char cond[BTUI_CFG_TEXT_LINE_CHARS + 1] = "";
      if (Text("DM_INQ_FILTER_COND", cond)) {
        if (c_.dm_inq_filter_type == 1) {
          btui_cfg_hex_to_bytes(cond, c_.dm_inq_filter_cond.cod.dev_class, 3);
          // The mask is a copy of the class, so the file needs one value and the mask holds
          // exactly the class's bits.
          std::memcpy(c_.dm_inq_filter_cond.cod.dev_class_mask,
                      c_.dm_inq_filter_cond.cod.dev_class, 3);
        } else if (c_.dm_inq_filter_type == 2) {
          btui_hex_str_to_bdaddr(cond, c_.dm_inq_filter_cond.bd_addr);
        }
      }
    }
    Number("DI_VERSION", &c_.di_version);
    Number("VENDOR_ID", &c_.vendor_id);
    Number("VENDOR_ID_SOURCE", &c_.vendor_id_source);
    Number("PRODUCT_ID", &c_.product_id);
    Number("BTA_L2C_FCR_MCORRUPT_TST_COUNT", &c_.l2c_fcr_mcorrupt_tst_count);
    // Set before the read so that a missing key gives 1 whatever the struct held; WriteDefaults
    // uses the same value.
    c_.dm_local_br_io_caps = 1;
    Number("DM_LOCAL_BR_IO_CAPS", &c_.dm_local_br_io_caps);
    Number("DM_AUTH_REQ", &c_.dm_auth_req);
    if (!Flag("DM_SP_AUTO_REPLY")) c_.dm_sp_auto_reply = 0;
  }

  void ReadAudioGateway() {
    const bool hsp = Flag("AG_HSP_SUPPORTED");
    if (hsp) {
      Text("AG_HSP_SERVICE_NAME", c_.ag_hsp_service_name);
    } else {
      ClearService(BTUI_SERVICE_AG_HSP);
    }
    const bool hfp = Flag("AG_HFP_SUPPORTED");
    if (hfp) {
      Text("AG_HFP_SERVICE_NAME", c_.ag_hfp_service_name);
    } else {
      ClearService(BTUI_SERVICE_AG_HFP);
    }
    // With neither profile on, the shared AG keys are not read and their fields keep the defaults.
    // One profile is enough to read them.
    if (!hsp && !hfp) return;
    Security("AG", &c_.ag_security);
    Number("AG_FEATURES", &c_.ag_features);
    Number("AG_SCO_CODEC", &c_.ag_sco_codec);
    Number("AG_INSTANCES", &c_.ag_instances);
    OnOff("AG_BLDN_ENABLE", &c_.ag_bldn_enable);
    OnOff("AG_SCO_OVER_HCI", &c_.ag_sco_over_hci);
    c_.ag_sco_hci_use_testfile = Flag("AG_SCO_HCI_USE_TESTFILE") ? 0 : 1;
    if (Flag("AG_CHANGEABLE_CALL_NUM_SUPPORT")) {
      c_.ag_changeable_call_num = 1;
      Text("AG_INCOMING_CALL_NUM", c_.ag_incoming_call_num);
    } else {
      c_.ag_changeable_call_num = 0;
    }
    OnOff("SCO_HCI_FILE_DUMP", &c_.sco_hci_file_dump);
  }

  void ReadHeadset() {
    const bool hsp = Flag("HS_HSP_SUPPORTED");
    if (hsp) {
      Text("HS_HSP_SERVICE_NAME", c_.hs_hsp_service_name);
    } else {
      ClearService(BTUI_SERVICE_HS_HSP);
    }
    const bool hfp = Flag("HS_HFP_SUPPORTED");
    if (hfp) {
      Text("HS_HFP_SERVICE_NAME", c_.hs_hfp_service_name);
    } else {
      ClearService(BTUI_SERVICE_HS_HFP);
    }
    if (!hsp && !hfp) return;
    Security("HS", &c_.hs_security);
    Number("HS_FEATURES", &c_.hs_features);
    OnOff("HS_SCO_OVER_HCI", &c_.hs_sco_over_hci);
    OnOff("HS_SLC_AUTO_ANSWER", &c_.hs_slc_auto_answer);
    OnOff("HS_OUTGOING_CLCC", &c_.hs_outgoing_clcc);
  }

  void ReadDataGateway() {
    Text("DG_COM_PORT", c_.dg_com_port);
    Text("DG_BAUD_RATE", c_.dg_baud_rate);
    SetIfOn("SPP_LOOPBACK", &c_.spp_loopback);
    SetIfOn("SPP_SENDDATA", &c_.spp_senddata);
    if (Flag("SPP_SUPPORTED")) {
      Text("SPP_SERVICE_NAME", c_.spp_service_name);
      Security("SPP", &c_.spp_security);
    } else {
      ClearService(BTUI_SERVICE_SPP);
    }
    if (Flag("DUN_SUPPORTED")) {
      Text("DUN_SERVICE_NAME", c_.dun_service_name);
      Security("DUN", &c_.dun_security);
    } else {
      ClearService(BTUI_SERVICE_DUN);
    }
    if (Flag("FAX_SUPPORTED")) {
      Text("FAX_SERVICE_NAME", c_.fax_service_name);
      Security("FAX", &c_.fax_security);
    } else {
      ClearService(BTUI_SERVICE_FAX);
    }
    if (Flag("DG_CLIENT_SUPPORTED")) {
      Text("DG_CLIENT_SERVICE_ID", c_.dg_client_service_id);
      Text("DG_CLIENT_COM_PORT", c_.dg_client_com_port);
      Text("DG_CLIENT_BAUD_RATE", c_.dg_client_baud_rate);
      Text("DG_CLIENT_PEER_NAME", c_.dg_client_peer_name);
      Security("DG_CLIENT", &c_.dg_client_security, false);
    } else {
      ClearService(BTUI_SERVICE_DG_CLIENT);
      SetText(c_.dg_client_service_id, "0");
    }
  }

  void ReadObjectPush() {
    if (Flag("OPS_SUPPORTED")) {
      Text("OPS_SERVICE_NAME", c_.ops_service_name);
      Security("OPS", &c_.ops_security);
      OnOff("OPS_SRM_SUPPORTED", &c_.ops_srm);
    } else {
      c_.ops_included = 0;
    }
    if (Flag("OPC_SUPPORTED")) {
      OnOff("OPC_SINGLE_OP", &c_.opc_single_op);
      Security("OPC", &c_.opc_security, false);
      OnOff("OPC_SRM_SUPPORTED", &c_.opc_srm);
    } else {
      c_.opc_included = 0;
      // Server and client share one service bit, so it goes only when both are off. ops_included
      // is already final here, because the server's keys are read first.
      if (!c_.ops_included) ClearService(BTUI_SERVICE_OPP);
    }
  }

  void ReadFileTransferAndPhoneBookServers() {
    if (Flag("FTS_SUPPORTED")) {
      Text("FTS_SERVICE_NAME", c_.fts_service_name);
      Security("FTS", &c_.fts_security);
      SetIfOn("FTS_OBEX_AUTHEN", &c_.fts_obex_authen);
      Text("FTS_OBEX_AUTH_KEY", c_.fts_obex_auth_key);
      Text("FTS_OBEX_AUTH_REALM", c_.fts_obex_auth_realm);
    } else {
      c_.fts_included = 0;
    }
    if (Flag("PBS_SUPPORTED")) {
      Text("PBS_SERVICE_NAME", c_.pbs_service_name);
      Security("PBS", &c_.pbs_security);
      SetIfOn("PBS_OBEX_AUTHEN", &c_.pbs_obex_authen);
      Text("PBS_OBEX_AUTH_KEY", c_.pbs_obex_auth_key);
      Text("PBS_OBEX_AUTH_REALM", c_.pbs_obex_auth_realm);
      Number("PBS_SUPPORTED_FEATURES", &c_.pbs_supported_features);
      Number("PBS_SUPPORTED_REPOSITORIES", &c_.pbs_supported_repositories);
    } else {
      c_.pbs_included = 0;
    }
  }

  void ReadImaging() {
    if (Flag("ACC_SUPPORTED")) {
      Security("ACC", &c_.acc_security);
      OnOff("ACC_CAM_GET_IMAGE", &c_.acc_cam_get_image);
      Text("ACC_OBEX_PASSWORD", c_.acc_obex_password);
      Text("ACC_OBEX_USERID", c_.acc_obex_userid);
    } else {
      c_.acc_included = 0;
    }
    if (Flag("ACS_SUPPORTED")) {
      Text("ACS_SERVICE_NAME", c_.acs_service_name);
      OnOff("ACS_REQUEST_THUMB", &c_.acs_request_thumb);
      Security("ACS", &c_.acs_security);
    } else {
      c_.acs_included = 0;
    }
  }

  void ReadSync() {
    if (Flag("SS_SUPPORTED")) {
      Text("SS_SERVICE_NAME", c_.ss_service_name);
      Security("SS", &c_.ss_security);
      SetIfOn("SS_OBEX_AUTHEN", &c_.ss_obex_authen);
      Text("SS_OBEX_AUTH_KEY", c_.ss_obex_auth_key);
      Text("SS_OBEX_AUTH_REALM", c_.ss_obex_auth_realm);
    } else {
      c_.ss_included = 0;
    }
  }

  void ReadClients() {
    if (Flag("PBC_SUPPORTED")) {
      Security("PBC", &c_.pbc_security, false);
      Text("PBC_OBEX_PASSWORD", c_.pbc_obex_password);
      Text("PBC_OBEX_USERID", c_.pbc_obex_userid);
      Number("PBC_MAX_LIST_COUNT", &c_.pbc_max_list_count);
      Number("PBC_LIST_OFFSET", &c_.pbc_list_offset);
      Number("PBC_PB_FILTER", &c_.pbc_pb_filter);
      Number("PBC_PB_FORMAT", &c_.pbc_pb_format);
      Number("PBC_LIST_ORDER", &c_.pbc_list_order);
      Number("PBC_LIST_ATTR", &c_.pbc_list_attr);
      Number("PBC_SUPPORTED_FEATURES", &c_.pbc_supported_features);
    } else {
      c_.pbc_included = 0;
      ClearService(BTUI_SERVICE_PBC);
    }
    if (Flag("FTC_SUPPORTED")) {
      Security("FTC", &c_.ftc_security, false);
      Text("FTC_OBEX_PASSWORD", c_.ftc_obex_password);
      Text("FTC_OBEX_USERID", c_.ftc_obex_userid);
      // ftc_features starts from the default OPP, FTP and BIP bits; the feature keys in this group
      // can only take bits away.
      if (!Flag("FTC_FTP_SUPPORTED")) c_.ftc_features &= ~BTUI_FTC_FEAT_FTP;
      OnOff("FTC_SRM_SUPPORTED", &c_.ftc_srm);
      // Drops the default that WriteDefaults derived from the password: once the client group is
      // read, a missing key means 0.
      c_.ftc_default_nonce = 0;
      Number("FTC_DEFAULT_NONCE", &c_.ftc_default_nonce);
      if (!Flag("FTC_OPP_SUPPORTED")) c_.ftc_features &= ~BTUI_FTC_FEAT_OPP;
      if (!Flag("FTC_BIP_SUPPORTED")) c_.ftc_features &= ~BTUI_FTC_FEAT_BIP;
      if (!Flag("FTC_PBAP_SUPPORTED")) c_.ftc_features &= ~BTUI_FTC_FEAT_PBAP;
    } else {
      c_.ftc_included = 0;
      // As with object push, server and client share the bit: it goes only when fts_included,
      // settled in the earlier server group, is 0 too.
      if (!c_.fts_included) ClearService(BTUI_SERVICE_FTP);
    }
  }

  void ReadPanAndPrinting() {
    if (Flag("PAN_SUPPORTED")) {
      Text("PANU_SERVICE_NAME", c_.panu_service_name);
      Text("PANGN_SERVICE_NAME", c_.pangn_service_name);
      Text("PANNAP_SERVICE_NAME", c_.pannap_service_name);
      if (!Flag("PANU_SUPPORTED")) c_.panu_supported = 0;
      // Switching the NAP role off first turns the GN role on, but PANGN_SUPPORTED is tested after
      // it and has the last word: with both keys off, both fields end as 0.
      if (!Flag("PANNAP_SUPPORTED")) {
        c_.pannap_supported = 0;
        c_.pangn_supported = 1;
      }
      if (!Flag("PANGN_SUPPORTED")) c_.pangn_supported = 0;
      Security("PAN", &c_.pan_security);
    } else {
      c_.pan_included = 0;
      ClearService(BTUI_SERVICE_PAN);
    }
    if (!Flag("PR_SUPPORTED")) {
      c_.pr_included = 0;
      ClearService(BTUI_SERVICE_PRINTING);
    }
  }

  void ReadAvSource() {
    if (!Flag("AV_SUPPORTED")) {
      c_.av_included = 0;
      ClearService(BTUI_SERVICE_AV);
      return;
    }
    c_.supported_services |= BTUI_SERVICE_AV;
    Text("AV_AUDIO_SERVICE_NAME", c_.av_audio_service_name);
    Text("AV_VIDEO_SERVICE_NAME", c_.av_video_service_name);
    if (!Flag("AV_VDP_SUPPORTED")) {
      c_.av_vdp_supported = 0;
      c_.av_services &= ~BTUI_SERVICE_VDP;
    }
    // The player stays on only when AV_USE_PLAYER reads true and video is off. With the default
    // av_vdp_supported of 1, the file has to switch video off for the player to be used.
    if (!Flag("AV_USE_PLAYER")) c_.av_use_player = 0;
    // The player cannot stream video.
    if (c_.av_vdp_supported) c_.av_use_player = 0;
    if (!c_.av_use_player) {
      SetText(c_.av_first_audio_name, "Goodbye.wav");
      SetText(c_.av_first_audio_md, "Goodbye.md");
      SetText(c_.av_second_audio_name, "angel_fire_w44.wav");
      SetText(c_.av_second_audio_md, "angel_fire.md");
      Text("AV_FIRST_AUDIO_NAME", c_.av_first_audio_name);
      Text("AV_FIRST_AUDIO_MD", c_.av_first_audio_md);
      Text("AV_SECOND_AUDIO_NAME", c_.av_second_audio_name);
      Text("AV_SECOND_AUDIO_MD", c_.av_second_audio_md);
    }
    // Read into a local first, so that a 0 in the file cannot replace the default count of 5.
    UINT8 num_audio = 0;
    if (Number("AV_NUM_AUDIO", &num_audio) && num_audio != 0) c_.av_num_audio = num_audio;
    // The limit is six, less one when video is on: 5 with av_vdp_supported at 1, otherwise 6. A
    // file value of 9 thus ends as 5 or 6.
    const UINT8 max_audio = static_cast<UINT8>(6 - c_.av_vdp_supported);
    if (c_.av_num_audio > max_audio) c_.av_num_audio = max_audio;
    int32_t v;
    // Any number other than 0 is stored as 1; a missing key leaves the field as it was.
    if (scan_.ReadNumber("AV_SUSPD_RCFG", &v)) c_.av_suspd_rcfg = v != 0;
    Security("AV", &c_.av_security);
    OnOff("AV_USE_RC", &c_.av_use_rc);
    Number("AV_MIN_TRACE", &c_.av_min_trace);
    Number("AV_FEATURES", &c_.av_features);
    if (scan_.ReadNumber("AV_RECON_REJ", &v)) c_.av_recon_rej = v != 0;
    SetIfOn("AV_AUTO_SWITCH", &c_.av_auto_switch);
    Number("AV_LINE_SPEED_KBPS", &c_.av_line_speed_kbps);
    Number("AV_LINE_SPEED_BUSY", &c_.av_line_speed_busy);
    Number("AV_LINE_SPEED_SWAMPD", &c_.av_line_speed_swampd);
    Number("AV_LINE_SPEED_COUNT", &c_.av_line_speed_count);
    Number("AV_SAMPLING_FREQ", &c_.av_sampling_freq);
    Number("AV_CHANNEL_MODE", &c_.av_channel_mode);
    Number("AV_NUM_BLOCKS", &c_.av_num_blocks);
    Number("AV_NUM_SUBBANDS", &c_.av_num_subbands);
    Number("AV_ALLOCATION_MODE", &c_.av_allocation_mode);
    Number("AV_MAX_BITPOOL", &c_.av_max_bitpool);
    Number("AV_MP3_CHANNEL_MODE", &c_.av_mp3_channel_mode);
    Number("AV_MP3_SAMPLING_FREQ", &c_.av_mp3_sampling_freq);
    Number("AV_MP3_BITRATE", &c_.av_mp3_bitrate);
    OnOff("AV_REPEAT_LIST", &c_.av_repeat_list);
  }

  void ReadAvSink() {
    if (!Flag("AVK_SUPPORTED")) {
      c_.avk_included = 0;
      return;
    }
    if (!Flag("AVK_VDP_SUPPORTED")) c_.avk_vdp_supported = 0;
    Number("AVK_FEATURES", &c_.avk_features);
    Text("AVK_SERVICE_NAME", c_.avk_service_name);
    Security("AVK", &c_.avk_security);
    OnOff("AVK_SBC_DECODER", &c_.avk_sbc_decoder);
    SetIfOn("AVK_FILE_DUMP", &c_.avk_file_dump);
    SetIfOn("AVK_USE_BTC_STACK", &c_.avk_use_btc_stack);
    Number("AVK_BTC_I2S_RATE", &c_.avk_btc_i2s_rate);
  }

  void ReadHid() {
    if (Flag("HD_SUPPORTED")) {
      Text("HD_SERVICE_NAME", c_.hd_service_name);
      // One key controls both bits here, in place of the separate keys that Security() reads; the
      // host group below does the same.
      if (!Flag("HD_ENCRYPTION")) c_.hd_security &= ~(BTUI_SEC_AUTHENTICATE | BTUI_SEC_ENCRYPT);
    } else {
      c_.hd_included = 0;
    }
    if (Flag("HH_SUPPORTED")) {
      Text("HH_SERVICE_NAME", c_.hh_service_name);
      if (!Flag("HH_ENCRYPTION")) c_.hh_security &= ~(BTUI_SEC_AUTHENTICATE | BTUI_SEC_ENCRYPT);
    } else {
      c_.hh_included = 0;
    }
  }

  void ReadPlayback() {
    if (!Flag("PLAYBACK_SUPPORTED")) {
      c_.playback_included = 0;
      return;
    }
    OnOff("PLAYBACK_REPEAT_LIST", &c_.playback_repeat_list);
    Number("AUDIO_MIX_CHIRP_AMP_A", &c_.chirp_amp_a);
    Number("AUDIO_MIX_CHIRP_TONE_A", &c_.chirp_tone_a);
    Number("AUDIO_MIX_CHIRP_MARK_A", &c_.chirp_mark_a);
    Number("AUDIO_MIX_CHIRP_SPACE_A", &c_.chirp_space_a);
    Number("AUDIO_MIX_CHIRP_AMP_B", &c_.chirp_amp_b);
    Number("AUDIO_MIX_CHIRP_TONE_B", &c_.chirp_tone_b);
    Number("AUDIO_MIX_CHIRP_MARK_B", &c_.chirp_mark_b);
    Number("AUDIO_MIX_CHIRP_SPACE_B", &c_.chirp_space_b);
    Number("AUDIO_MIX_SCALE_PRI_L", &c_.scale_pri_l);
    Number("AUDIO_MIX_SCALE_MIX_L", &c_.scale_mix_l);
    Number("AUDIO_MIX_SCALE_PRI_R", &c_.scale_pri_r);
    Number("AUDIO_MIX_SCALE_MIX_R", &c_.scale_mix_r);
  }

  void ReadMessageAccess() {
    // Substring matching: a MCE_SUPPORTED_FEATURES line that comes first decides MCE_SUPPORTED,
    // and likewise for MSE. Kept so that existing files keep their meaning.
    if (Flag("MCE_SUPPORTED")) {
      Number("MCE_SUPPORTED_FEATURES", &c_.mce_supported_features);
    } else {
      c_.mce_included = 0;
      ClearService(BTUI_SERVICE_MCE);
    }
    if (Flag("MSE_SUPPORTED")) {
      // The other way round from Security(): this bit is added when the key is true, and a false
      // key leaves the mask as it was.
      if (Flag("MSE_AUTHORIZATION")) c_.mse_security |= BTUI_SEC_AUTHORIZE;
      Number("MSE_NUM_OF_PRECONFIG_SERVERS", &c_.mse_num_preconfig_servers);
      Text("MSE_INST_1_NAME", c_.mse_inst_name[0]);
      Text("MSE_INST_2_NAME", c_.mse_inst_name[1]);
      Text("MSE_INST_3_NAME", c_.mse_inst_name[2]);
      Text("MSE_INST_4_NAME", c_.mse_inst_name[3]);
      Number("MSE_SUPPORTED_FEATURES", &c_.mse_supported_features);
    } else {
      c_.mse_included = 0;
      ClearService(BTUI_SERVICE_MSE);
    }
  }

  void ReadHealth() {
    if (!Flag("HL_SUPPORTED")) {
      c_.hl_included = 0;
      ClearService(BTUI_SERVICE_HEALTH);
      return;
    }
    // Must stay ahead of the reads below, or these defaults would overwrite the file's values.
    c_.sink1_data_type = 0x100F;
    c_.source1_data_type = 0x100F;
    c_.register_app1 = 1;
    c_.sink2_data_type = 0x1008;
    c_.source2_data_type = 0x100F;
    c_.register_app2 = 1;
    c_.dch_cfg_rsp = 2;
    c_.enable_ws_manager = 0;
    c_.enable_ws_agent = 0;
    c_.manager_init_dch = 0;
    Number("SINK1_DATA_TYPE", &c_.sink1_data_type);
    Text("SINK1_MDEP_DESP", c_.sink1_mdep_desp);
    Number("SOURCE1_DATA_TYPE", &c_.source1_data_type);
    Text("SOURCE1_MDEP_DESP", c_.source1_mdep_desp);
    OnOff("REGISTER_APP1", &c_.register_app1);
    Number("SINK2_DATA_TYPE", &c_.sink2_data_type);
    Text("SINK2_MDEP_DESP", c_.sink2_mdep_desp);
    Number("SOURCE2_DATA_TYPE", &c_.source2_data_type);
    Text("SOURCE2_MDEP_DESP", c_.source2_mdep_desp);
    OnOff("REGISTER_APP2", &c_.register_app2);
    int32_t v;
    // Only 1 is taken from the file; any other number leaves the 2 set above.
    if (scan_.ReadNumber("DCH_CFG_RSP", &v) && v == 1) c_.dch_cfg_rsp = 1;
    Number("ENABLE_WS_MANAGER", &c_.enable_ws_manager);
    Number("ENABLE_WS_AGENT", &c_.enable_ws_agent);
    Number("MANAGER_INIT_DCH", &c_.manager_init_dch);
  }

  void ReadInquiryTestAndUi() {
    Number("NUM_INQUIRY_DEVICES", &c_.num_inq_devices);
    if (c_.num_inq_devices > BTUI_MAX_INQUIRY_DEVICES) c_.num_inq_devices = BTUI_MAX_INQUIRY_DEVICES;
    SetIfOn("TEST_SUPPORTED", &c_.test_mode);
    if (c_.test_mode) {
      char addr[BTUI_CFG_TEXT_LINE_CHARS + 1] = "";
      if (Text("TEST_DEVICE_ONE", addr)) btui_hex_str_to_bdaddr(addr, c_.test_device_one);
      // Clears the first address's text so that nothing of it is left in the buffer for the second
      // read.
      addr[0] = '\0';
      if (Text("TEST_DEVICE_TWO", addr)) btui_hex_str_to_bdaddr(addr, c_.test_device_two);
    }
    SetIfOn("HSET_UI_MODE", &c_.hset_ui_mode);
  }

  void ReadUartAndPatchRam() {
    Number("UART_CLOCK_RATE", &c_.uart_clock_rate);
    Number("RECONFIG_BAUDRATE", &c_.reconfig_baudrate);
    Number("PATCHRAM_BAUDRATE", &c_.patchram_baudrate);
    Number("MM_BAUDRATE", &c_.mm_baudrate);
    // With the patch on, the file name key decides alone: no name clears the default path from
    // btui_cfg_set_defaults, and a name is taken relative to the bin folder. With the patch off
    // the default path stays, but patch_ram_enable is not set.
    if (Flag("PATCH_RAM_ENABLE")) {
      c_.patch_ram_enable = 1;
      Number("PATCH_RAM_ADDRESS", &c_.patch_ram_address);
      char name[BTUI_PATCH_FILE_LEN] = "";
      Text("PATCH_RAM_FILE", name);
      if (name[0] == '\0') {
        c_.patch_ram_file[0] = '\0';
      } else {
        // root_path ends with a separator, so the joined path holds two in a row, which Windows
        // reads as one. SetText cuts the path if it does not fit.
        SetText(c_.patch_ram_file, (std::string(c_.root_path) + "\\bin\\" + name).c_str());
      }
    }
  }

  void ReadLowPower() {
    Number("LPM_HOST_STACK_IDLE_THRESHOLD", &c_.lpm_host_stack_idle_threshold);
    Number("LPM_HOST_CONTROLLER_IDLE_THRESHOLD", &c_.lpm_host_controller_idle_threshold);
    Number("LPM_BT_WAKE_POLARITY", &c_.lpm_bt_wake_polarity);
    Number("LPM_HOST_WAKE_POLARITY", &c_.lpm_host_wake_polarity);
    Number("LPM_ALLOW_HOST_SLEEP_DURING_SCO", &c_.lpm_allow_host_sleep_during_sco);
    Number("LPM_COMBINE_SLEEP_MODE_AND_LPM", &c_.lpm_combine_sleep_mode_and_lpm);
    Number("LPM_ENABLE_UART_TXD_TRI_STATE", &c_.lpm_enable_uart_txd_tri_state);
    // For this key and the others tested with "if (!Number", a missing number sets the field back
    // to a fixed value, whereas the plain reads keep what is there.
    if (!Number("LPM_PULSED_HOST_WAKE", &c_.lpm_pulsed_host_wake)) c_.lpm_pulsed_host_wake = 0;
    if (!Number("LPM_SLEEP_GUARD_TIME", &c_.lpm_sleep_guard_time)) c_.lpm_sleep_guard_time = 5;
    if (!Number("LPM_WAKEUP_GUARD_TIME", &c_.lpm_wakeup_guard_time)) c_.lpm_wakeup_guard_time = 5;
    if (!Number("LPM_TXD_CONFIG", &c_.lpm_txd_config)) c_.lpm_txd_config = 1;
    Number("LPM_BT_WAKE_IDLE_TIMEOUT", &c_.lpm_bt_wake_idle_timeout);
    if (!Number("L2C_HI_PRI_CHAN_QUOTA", &c_.l2c_hi_pri_chan_quota)) c_.l2c_hi_pri_chan_quota = 0;
    Number("BTA_SYS_FEATURES", &c_.bta_sys_features);
  }

  void ReadBle() {
    // When the key reads false the whole group is left untouched, so ble_stack_support keeps the 0
    // of the cleared struct.
    if (!Flag("BLE_STACK_SUPPORT")) return;
    c_.ble_stack_support = 1;
    c_.dm_local_io_caps = 1;
    Number("DM_LOCAL_IO_CAPS", &c_.dm_local_io_caps);
    Number("SMP_AUTH_REQ", &c_.smp_auth_req);
    Number("SMP_KEY_SIZE", &c_.smp_key_size);
    Number("SMP_INIT_KEY", &c_.smp_init_key);
    Number("SMP_RESP_KEY", &c_.smp_resp_key);
    OnOff("SMP_LESC_AUTO_REPLY", &c_.smp_lesc_auto_reply);
    if (c_.smp_lesc_auto_reply && appl_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsg0(TRACE_TYPE_APPL_ERROR, "SMP_LESC_AUTO_REPLY is TRUE");
    }
    // Pairs each sample's key with its field, so a new sample needs one more row. A row can only
    // switch its field on, and a single one is enough to set ble_samples_included.
    const struct {
      const char* key;
      UINT8* field;
    } samples[] = {
        {"PROXIMITY_SUPPORTED", &c_.proximity_supported},
        {"TIME_SERVER_SUPPORTED", &c_.time_server_supported},
        {"NWA_SUPPORTED", &c_.nwa_supported},
        {"PHONE_ALERT_SUPPORTED", &c_.phone_alert_supported},
        {"FINDME_SUPPORTED", &c_.findme_supported},
    };
    for (const auto& s : samples) {
      if (Flag(s.key)) {
        *s.field = 1;
        c_.ble_samples_included = 1;
      }
    }
    OnOff("PRIVACY_ENABLED", &c_.privacy_enabled);
    if (c_.privacy_enabled && appl_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsg0(TRACE_TYPE_APPL_ERROR, "PRIVACY_ENABLED read as TRUE");
    }
  }

  BtuiCfgScanner scan_;
  tBTUI_CFG& c_;
};

// Expects a zeroed struct: fields not named here, such as ble_stack_support, keep their 0. Must
// run before the file is read, because the reader mostly cuts security masks, feature bits and
// service bits down from these values.
void WriteDefaults(tBTUI_CFG& c) {
  c.supported_services = BTUI_SERVICES_ALL;
  c.dm_local_br_io_caps = 1;
  c.dm_sp_auto_reply = 1;

  c.ag_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.ag_hsp_service_name, "Headset Gateway");
  SetText(c.ag_hfp_service_name, "Handsfree Gateway");
  c.ag_features = 0x10FFF;
  c.ag_sco_codec = 1;
  c.ag_instances = 2;
  c.ag_bldn_enable = 1;

  c.hs_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.hs_hsp_service_name, "ZIVA Headset");
  SetText(c.hs_hfp_service_name, "ZIVA Handsfree");
  c.hs_features = 0x13FF;
  c.hs_slc_auto_answer = 1;
  c.hs_outgoing_clcc = 1;

  SetText(c.dg_com_port, "COM1");
  SetText(c.dg_baud_rate, "115200");
  c.spp_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.spp_service_name, "Serial Port");
  c.dun_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.dun_service_name, "Dial-up Networking");
  c.fax_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.fax_service_name, "Fax");
  SetText(c.dg_client_com_port, "COM1");
  SetText(c.dg_client_baud_rate, "115200");
  SetText(c.dg_client_service_id, "1");
  c.dg_client_security = BTUI_SEC_CLIENT_DEFAULT;

  c.ops_included = 1;
  c.ops_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.ops_service_name, "Object Push");
  c.ops_srm = 1;
  c.opc_included = 1;
  c.opc_security = BTUI_SEC_SERVER_DEFAULT;
  c.opc_single_op = 1;
  SetText(c.opc_service_name, "Object Push");
  c.opc_srm = 1;

  c.pr_included = 1;

  // One password serves the FTS, PBS, FTC, PBC and SS groups; each gets its own copy, which the
  // file can then change alone.
  const char* password = g_default_obex_password;
  c.fts_included = 1;
  SetText(c.fts_service_name, "OBEX File Transfer");
  SetText(c.fts_obex_auth_key, password);
  SetText(c.fts_obex_auth_realm, "guest");
  c.fts_security = BTUI_SEC_SERVER_DEFAULT;

  c.pbs_included = 1;
  SetText(c.pbs_service_name, "Phonebook Access PSE");
  SetText(c.pbs_obex_auth_key, password);
  SetText(c.pbs_obex_auth_realm, "guest");
  c.pbs_security = BTUI_SEC_SERVER_DEFAULT;

  c.ftc_included = 1;
  SetText(c.ftc_obex_password, password);
  SetText(c.ftc_obex_userid, "guest");
  c.ftc_security = BTUI_SEC_CLIENT_DEFAULT;
  c.ftc_features = BTUI_FTC_FEAT_OPP | BTUI_FTC_FEAT_FTP | BTUI_FTC_FEAT_BIP;
  c.ftc_srm = 1;
  // The default nonce is the default password's digits read as a number.
  c.ftc_default_nonce = static_cast<UINT32>(std::strtoul(password, nullptr, 10));

  c.pbc_included = 1;
  SetText(c.pbc_obex_password, password);
  SetText(c.pbc_obex_userid, "guest");
  c.pbc_security = BTUI_SEC_CLIENT_DEFAULT;
  c.pbc_max_list_count = 50;

  c.acs_included = 1;
  SetText(c.acs_service_name, "Advanced Camera");
  c.acs_security = BTUI_SEC_SERVER_DEFAULT;
  c.acs_request_thumb = 1;
  c.acc_included = 1;
  c.acc_security = BTUI_SEC_SERVER_DEFAULT;
  c.acc_cam_get_image = 1;

  c.ss_included = 1;
  SetText(c.ss_service_name, "OBEX Synchronization");
  SetText(c.ss_obex_auth_key, password);
  SetText(c.ss_obex_auth_realm, "guest");
  c.ss_security = BTUI_SEC_SERVER_DEFAULT;

  // CfgFileReader has no keys for this group, so these values stand with or without a file.
  c.sa_included = 1;
  SetText(c.sa_service_name, "SIM Access");
  c.sa_security = BTUI_SEC_SERVER_DEFAULT;

  c.pan_included = 1;
  c.panu_supported = 1;
  c.pangn_supported = 1;
  c.pannap_supported = 1;
  c.pan_security = BTUI_SEC_SERVER_DEFAULT;
  SetText(c.panu_service_name, "Mobile PAN User");
  SetText(c.pangn_service_name, "Mobile PAN GN");
  SetText(c.pannap_service_name, "Mobile PAN NAP");

  c.av_included = 1;
  c.av_security = BTUI_SEC_SERVER_DEFAULT;
  c.av_use_rc = 1;
  c.av_line_speed_kbps = 229;
  c.av_line_speed_busy = 166;
  c.av_line_speed_swampd = 128;
  c.av_line_speed_count = 5;
  c.av_sampling_freq = 32;
  c.av_channel_mode = 1;
  c.av_num_blocks = 16;
  c.av_num_subbands = 4;
  c.av_allocation_mode = 1;
  c.av_max_bitpool = 250;
  c.av_mp3_channel_mode = 1;
  c.av_mp3_sampling_freq = 4;
  c.av_mp3_bitrate = 2048;
  c.av_repeat_list = 1;
  SetText(c.av_audio_service_name, "Advanced audio source");
  SetText(c.av_video_service_name, "Advanced video source");
  c.av_services = BTUI_SERVICE_AV;
  c.av_vdp_supported = 1;
  c.av_num_audio = 5;
  c.av_use_player = 1;

  c.avk_included = 1;
  c.avk_vdp_supported = 1;
  c.avk_security = BTUI_SEC_SERVER_DEFAULT;
  c.avk_features = 0x4F;
  c.avk_sbc_decoder = 1;
  c.avk_btc_i2s_rate = 3;

  c.hd_included = 1;
  SetText(c.hd_service_name, "ZIVA HID Device");
  c.hd_security = BTUI_SEC_CLIENT_DEFAULT;
  c.hh_included = 1;
  SetText(c.hh_service_name, "ZIVA HID Host");
  c.hh_security = BTUI_SEC_CLIENT_DEFAULT;

  c.num_inq_devices = BTUI_MAX_INQUIRY_DEVICES;

  c.hset_ui_mode = 1;
  static constexpr UINT8 kHsetUiFixed[BTUI_HSET_UI_FIXED_LEN] = {1, 0, 0, 1, 5, 5, 1, 1};
  // The table's length is BTUI_HSET_UI_FIXED_LEN, so the copy fills as many bytes as the constant
  // says; no file key changes them.
  std::memcpy(c.hset_ui_fixed, kHsetUiFixed, sizeof kHsetUiFixed);

  c.mse_included = 1;
  c.mse_security = BTUI_SEC_CLIENT_DEFAULT;
  c.mce_included = 1;

  // The rest of the health group gets its defaults only when the file offers the profile.
  c.hl_included = 1;

  c.playback_included = 1;
  c.playback_repeat_list = 1;
  c.chirp_amp_a = c.chirp_amp_b = 500;
  c.chirp_tone_a = c.chirp_tone_b = 2000;
  c.chirp_mark_a = c.chirp_mark_b = 1000;
  c.chirp_space_a = c.chirp_space_b = 1000;
  c.scale_pri_l = c.scale_mix_l = c.scale_pri_r = c.scale_mix_r = 128;
  c.playback_fixed = 1;

  c.reconfig_baudrate = 16;
  c.patchram_baudrate = 16;
  c.uart_clock_rate = 24000000;

  // The same three values that ReadLowPower sets when these keys are missing; keep the two places
  // in step.
  c.lpm_sleep_guard_time = 5;
  c.lpm_wakeup_guard_time = 5;
  c.lpm_txd_config = 1;

  c.l2c_fcr_mcorrupt_tst_count = 2;

  c.dm_local_io_caps = 1;
  c.smp_auth_req = 1;
}

}  // namespace

// Only stores copies; call it before btui_cfg_set_defaults or btui_cfg_read. Null counts as empty,
// and an empty file name selects btui_cfg.txt in the root's bin folder, in which case the folder
// given here is not used.
void btui_cfg_set_location(const char* p_folder, const char* p_file_name) {
  g_cfg_folder = p_folder ? p_folder : "";
  g_cfg_file_name = p_file_name ? p_file_name : "";
}

// Null or empty brings back the executable's own folder. RootPath reads the value only when
// btui_cfg_set_defaults runs.
void btui_cfg_set_exe_folder(const char* p_folder) { g_exe_folder = p_folder ? p_folder : ""; }

// Null brings in BTUI_DEFAULT_OBEX_PASSWORD; a longer text is cut to the buffer. WriteDefaults
// copies the value, so call this before btui_cfg_set_defaults.
void btui_cfg_set_default_obex_password(const char* p_password) {
  SetText(g_default_obex_password, p_password ? p_password : BTUI_DEFAULT_OBEX_PASSWORD);
}

// Points at the static buffer: the caller must not free it, and the next set call changes the text
// behind it.
const char* btui_cfg_default_obex_password() { return g_default_obex_password; }

void btui_cfg_set_defaults() {
  // Wiping both the struct and the key first makes a repeated call start afresh, so no value of an
  // earlier file survives.
  std::memset(&btui_cfg, 0, sizeof btui_cfg);
  std::memset(g_paired_phone_key, 0, sizeof g_paired_phone_key);
  WriteDefaults(btui_cfg);
  // root_path has to be in place before the next steps: the patch file path and the default config
  // path in btui_cfg_read are both built on it.
  SetText(btui_cfg.root_path, RootPath().c_str());
  SetText(btui_cfg.patch_ram_file,
          (std::string(btui_cfg.root_path) + "\\bin\\patchram.bin").c_str());
  if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) {
    TraceMsg1(TRACE_TYPE_APPL_DEBUG, "root path is set to: %s", btui_cfg.root_path);
  }
  // The result is not used: without a readable file the defaults written above remain in force.
  btui_cfg_read();
}

// Lays the file over whatever btui_cfg holds. Since many keys only clear bits or flags, reading a
// second file without btui_cfg_set_defaults in between does not bring back what the first one
// switched off. FALSE means the file could not be loaded and btui_cfg is unchanged; TRUE says
// nothing about which keys were found.
BOOLEAN btui_cfg_read() {
  char path[BTUI_ROOT_PATH_LEN + 520];
  if (!g_cfg_file_name.empty()) {
    std::snprintf(path, sizeof path, "%s\\%s", g_cfg_folder.c_str(), g_cfg_file_name.c_str());
  } else {
    std::snprintf(path, sizeof path, "%s\\bin\\btui_cfg.txt", btui_cfg.root_path);
  }
  std::string content;
  if (!btui_cfg_load_file(path, &content)) {
    if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) {
      TraceMsg0(TRACE_TYPE_APPL_DEBUG, "Could not open Configuration File");
    }
    return FALSE;
  }
  btui_cfg_read_content(content.data(), content.size(), &btui_cfg);
  return TRUE;
}

// The caller brings p_cfg already filled with defaults and root_path, as nothing is cleared here;
// a null p_cfg is ignored.
void btui_cfg_read_content(const char* p_content, size_t len, tBTUI_CFG* p_cfg) {
  if (p_cfg == nullptr) return;
  CfgFileReader(p_content, len, p_cfg).Read();
}

namespace {

// Unlike Number(), this refuses what does not fit 16 bits: 65535 is stored, while 65536 and -1 are
// ignored and the set flag stays as it was. The flag is needed because 0 is itself an accepted id.
void ReadAudioId(const BtuiCfgScanner& scan, const char* key, BOOLEAN* set, UINT16* id) {
  int32_t v = 0;
  if (!scan.ReadNumber(key, &v) || v < 0 || v > 0xFFFF) return;
  *set = TRUE;
  *id = static_cast<UINT16>(v);
}

}  // namespace

void btui_cfg_read_audio_content(const char* p_content, size_t len, tBTUI_AUDIO_CFG* p_cfg) {
  if (p_cfg == nullptr) return;
  // Clears old values first, so an id that is missing or refused ends with its set flag FALSE.
  std::memset(p_cfg, 0, sizeof *p_cfg);
  const BtuiCfgScanner scan(p_content, len);
  scan.ReadText("UsbAudioEndpointName", p_cfg->usb_audio_endpoint_name,
                sizeof p_cfg->usb_audio_endpoint_name);
  scan.ReadText("HdmiAudioEndpointName", p_cfg->hdmi_audio_endpoint_name,
                sizeof p_cfg->hdmi_audio_endpoint_name);
  scan.ReadText("HdmiNameKey", p_cfg->hdmi_name_key, sizeof p_cfg->hdmi_name_key);
  scan.ReadText("HidDeviceKey", p_cfg->hid_device_key, sizeof p_cfg->hid_device_key);
  ReadAudioId(scan, "UsbAudioVendorId", &p_cfg->usb_audio_vendor_id_set,
              &p_cfg->usb_audio_vendor_id);
  ReadAudioId(scan, "UsbAudioProductId", &p_cfg->usb_audio_product_id_set,
              &p_cfg->usb_audio_product_id);
  ReadAudioId(scan, "HidVendorId", &p_cfg->hid_vendor_id_set, &p_cfg->hid_vendor_id);
  ReadAudioId(scan, "HidProductId", &p_cfg->hid_product_id_set, &p_cfg->hid_product_id);
}

// Uses one static buffer: the next call overwrites the text, so two results cannot appear in the
// same print call, and threads must not share it. The 20 bytes are exact: 12 digits, 5 colons, 2
// brackets and the ending null.
const char* btui_bdaddr_str(const BD_ADDR bd_addr) {
  static char text[20];
  if (bd_addr == nullptr) {
    SetText(text, "<>");
  } else {
    std::snprintf(text, sizeof text, "<%02x:%02x:%02x:%02x:%02x:%02x>", bd_addr[0], bd_addr[1],
                  bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  }
  return text;
}

// Sets the caller's pointer to null after closing, so a second call with the same pointer does
// nothing.
void btui_fclose(FILE** pp_file) {
  if (pp_file == nullptr || *pp_file == nullptr) return;
  std::fclose(*pp_file);
  *pp_file = nullptr;
}
