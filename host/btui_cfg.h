// The application configuration record: which profiles the application offers, their service
// names and security, and the device-manager, audio, test and low-power settings. Filled at every
// stack start from built-in defaults and then from the key/value file btui_cfg.txt.
//
// The record is written only while the application task sets itself up (before its tasks run) and
// read afterwards, so it needs no lock.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/bt_types.h"

// Services mask bits (tBTUI_CFG::supported_services).
constexpr UINT32 BTUI_SERVICES_ALL = 0x7FFFFFFF;
constexpr UINT32 BTUI_SERVICE_SPP = 0x2;
constexpr UINT32 BTUI_SERVICE_DUN = 0x4;
constexpr UINT32 BTUI_SERVICE_FAX = 0x8;
constexpr UINT32 BTUI_SERVICE_DG_CLIENT = 0x10;
constexpr UINT32 BTUI_SERVICE_AG_HSP = 0x20;
constexpr UINT32 BTUI_SERVICE_AG_HFP = 0x40;
constexpr UINT32 BTUI_SERVICE_OPP = 0x80;
constexpr UINT32 BTUI_SERVICE_FTP = 0x100;
constexpr UINT32 BTUI_SERVICE_PRINTING = 0x400;
constexpr UINT32 BTUI_SERVICE_PAN = 0x1000;
constexpr UINT32 BTUI_SERVICE_AV = 0xB0000;
constexpr UINT32 BTUI_SERVICE_VDP = 0x80000;
constexpr UINT32 BTUI_SERVICE_PBC = 0x100000;
constexpr UINT32 BTUI_SERVICE_HS_HSP = 0x200000;
constexpr UINT32 BTUI_SERVICE_HS_HFP = 0x400000;
constexpr UINT32 BTUI_SERVICE_MCE = 0x800000;
constexpr UINT32 BTUI_SERVICE_MSE = 0x1000000;
constexpr UINT32 BTUI_SERVICE_HEALTH = 0x2000000;

// Security mask bits of every group.
constexpr UINT8 BTUI_SEC_AUTHORIZE = 0x01;
constexpr UINT8 BTUI_SEC_AUTHENTICATE = 0x12;  // incoming | outgoing
constexpr UINT8 BTUI_SEC_ENCRYPT = 0x24;       // incoming | outgoing
constexpr UINT8 BTUI_SEC_SERVER_DEFAULT = 0x37;
constexpr UINT8 BTUI_SEC_CLIENT_DEFAULT = 0x36;

// File transfer client feature bits (tBTUI_CFG::ftc_features).
constexpr UINT32 BTUI_FTC_FEAT_OPP = 0x80;
constexpr UINT32 BTUI_FTC_FEAT_FTP = 0x100;
constexpr UINT32 BTUI_FTC_FEAT_BIP = 0x800;
constexpr UINT32 BTUI_FTC_FEAT_PBAP = 0x100000;

// The built-in default OBEX password of the file transfer, phone book and synchronisation
// servers and clients. A setting (btui_cfg_set_default_obex_password) replaces it before the
// record is filled; the configuration file can still override each field.
constexpr const char* BTUI_DEFAULT_OBEX_PASSWORD = "8605";

constexpr int BTUI_SERVICE_NAME_LEN = 33;
constexpr int BTUI_OBEX_TEXT_LEN = 17;
constexpr int BTUI_ROOT_PATH_LEN = 512;
constexpr int BTUI_PATCH_FILE_LEN = 514;
constexpr int BTUI_MSE_NUM_INST = 4;
constexpr int BTUI_MSE_INST_NAME_LEN = 200;
constexpr int BTUI_MDEP_DESP_LEN = 36;
constexpr UINT32 BTUI_MAX_INQUIRY_DEVICES = 32;
constexpr int BTUI_HSET_UI_FIXED_LEN = 8;

// The slots that the sample user interface fills for each profile it offers. Nothing here calls
// them; the application's enable handler and menus do.
typedef void(tBTUI_UI_INIT_CBACK)(void);
typedef void(tBTUI_MENU_CBACK)(void);
typedef void(tBTUI_KEY_CBACK)(UINT32 key);
struct tBTUI_UI_HOOK {
  tBTUI_UI_INIT_CBACK* p_ui_init;
  tBTUI_MENU_CBACK* p_menu;
  tBTUI_KEY_CBACK* p_event_hdlr;
};

// Inquiry filter condition: a class of device with its mask (filter type 1) or an address (2).
union tBTUI_INQ_FILT_COND {
  struct {
    UINT8 dev_class[3];
    UINT8 dev_class_mask[3];
  } cod;
  BD_ADDR bd_addr;
};

struct tBTUI_CFG {
  // services
  UINT32 supported_services;
  UINT8 dm_inq_filter_type;
  tBTUI_INQ_FILT_COND dm_inq_filter_cond;
  UINT16 di_version;
  UINT16 vendor_id;
  UINT16 vendor_id_source;
  UINT16 product_id;
  UINT8 dm_local_br_io_caps;
  UINT8 dm_auth_req;
  UINT8 dm_sp_auto_reply;
  tBTUI_UI_HOOK ag_ui;

  // audio gateway
  UINT8 ag_security;
  char ag_hsp_service_name[33];
  char ag_hfp_service_name[34];
  UINT32 ag_features;
  UINT32 ag_sco_codec;
  UINT32 ag_instances;
  UINT8 ag_bldn_enable;
  UINT8 ag_sco_over_hci;
  UINT8 ag_changeable_call_num;
  char ag_incoming_call_num[11];

  // headset / hands-free unit
  UINT8 hs_security;
  char hs_hsp_service_name[33];
  char hs_hfp_service_name[36];
  UINT32 hs_features;
  UINT8 hs_sco_over_hci;
  UINT8 hs_slc_auto_answer;
  UINT8 hs_outgoing_clcc;
  tBTUI_UI_HOOK hs_ui;
  UINT8 ag_sco_hci_use_testfile;  // 1 when AG_SCO_HCI_USE_TESTFILE reads FALSE
  UINT8 sco_hci_file_dump;

  // data gateway
  char dg_com_port[33];
  char dg_baud_rate[33];
  UINT8 spp_security;
  char spp_service_name[33];
  UINT8 dun_security;
  char dun_service_name[33];
  UINT8 fax_security;
  char fax_service_name[33];
  UINT8 spp_loopback;
  UINT8 spp_senddata;
  char dg_client_com_port[33];
  char dg_client_baud_rate[33];
  char dg_client_service_id[2];
  UINT8 dg_client_security;
  char dg_client_peer_name[35];
  tBTUI_UI_HOOK dg_ui;

  // object push
  UINT8 ops_included;
  tBTUI_UI_HOOK ops_ui;
  UINT8 ops_security;
  char ops_service_name[33];
  UINT8 ops_srm;
  UINT8 opc_included;
  tBTUI_UI_HOOK opc_ui;
  UINT8 opc_security;
  UINT8 opc_single_op;
  char opc_service_name[33];
  UINT8 opc_srm;

  // printing
  UINT8 pr_included;

  // file transfer server
  UINT8 fts_included;
  tBTUI_UI_HOOK fts_ui;
  char fts_service_name[33];
  char fts_obex_auth_key[17];
  char fts_obex_auth_realm[17];
  UINT8 fts_obex_authen;
  UINT8 fts_security;

  // phone book server
  UINT8 pbs_included;
  tBTUI_UI_HOOK pbs_ui;
  char pbs_service_name[33];
  char pbs_obex_auth_key[17];
  char pbs_obex_auth_realm[17];
  UINT8 pbs_obex_authen;
  UINT8 pbs_security;
  UINT32 pbs_supported_features;
  UINT8 pbs_supported_repositories;

  // file transfer client
  UINT8 ftc_included;
  tBTUI_UI_HOOK ftc_ui;
  char ftc_obex_password[17];
  char ftc_obex_userid[17];
  UINT8 ftc_security;
  UINT32 ftc_features;
  UINT8 ftc_srm;
  UINT32 ftc_default_nonce;

  // phone book client
  UINT8 pbc_included;
  tBTUI_UI_HOOK pbc_ui;
  char pbc_obex_password[17];
  char pbc_obex_userid[17];
  UINT8 pbc_security;
  UINT8 pbc_pb_format;
  UINT8 pbc_list_order;
  UINT8 pbc_list_attr;
  UINT16 pbc_max_list_count;
  UINT16 pbc_list_offset;
  UINT64 pbc_pb_filter;
  UINT32 pbc_supported_features;

  // imaging
  UINT8 acs_included;
  char acs_service_name[33];
  UINT8 acs_security;
  UINT8 acs_request_thumb;
  UINT8 acc_included;
  UINT8 acc_security;
  UINT8 acc_cam_get_image;
  char acc_obex_password[17];
  char acc_obex_userid[17];

  // synchronisation
  UINT8 ss_included;
  char ss_service_name[33];
  char ss_obex_auth_key[17];
  char ss_obex_auth_realm[17];
  UINT8 ss_obex_authen;
  UINT8 ss_security;

  // SIM access
  UINT8 sa_included;
  char sa_service_name[33];
  UINT8 sa_security;

  // PAN
  UINT8 pan_included;
  UINT8 panu_supported;
  UINT8 pangn_supported;
  UINT8 pannap_supported;
  UINT8 pan_security;
  char panu_service_name[33];
  char pangn_service_name[33];
  char pannap_service_name[33];

  // AV source
  UINT8 av_included;
  UINT8 av_security;
  UINT8 av_use_rc;
  UINT16 av_features;
  UINT16 av_line_speed_kbps;
  UINT16 av_line_speed_busy;
  UINT16 av_line_speed_swampd;
  UINT16 av_line_speed_count;
  UINT8 av_sampling_freq;
  UINT8 av_channel_mode;
  UINT8 av_num_blocks;
  UINT8 av_num_subbands;
  UINT8 av_allocation_mode;
  UINT8 av_max_bitpool;
  UINT8 av_mp3_channel_mode;
  UINT8 av_mp3_sampling_freq;
  UINT16 av_mp3_bitrate;
  UINT8 av_repeat_list;
  char av_first_audio_name[33];
  char av_first_audio_md[33];
  char av_second_audio_name[33];
  char av_second_audio_md[33];
  char av_audio_service_name[33];
  char av_video_service_name[36];
  UINT32 av_services;
  UINT8 av_vdp_supported;
  UINT8 av_num_audio;
  UINT8 av_use_player;
  UINT8 av_auto_switch;
  UINT8 av_min_trace;
  UINT8 av_suspd_rcfg;
  UINT8 av_recon_rej;
  UINT8 av_use_btc;  // the BTC stack streams the playback routes itself; no key sets it

  // AV sink
  UINT8 avk_included;
  UINT8 avk_vdp_supported;
  tBTUI_UI_HOOK avk_ui;
  UINT8 avk_security;
  UINT16 avk_features;
  char avk_service_name[33];
  UINT8 avk_sbc_decoder;
  UINT8 avk_file_dump;
  UINT8 avk_use_btc_stack;
  UINT8 avk_btc_i2s_rate;

  // HID
  UINT8 hd_included;
  char hd_service_name[33];
  UINT8 hd_security;
  UINT8 hh_included;
  char hh_service_name[33];
  UINT8 hh_security;

  // inquiry and test
  UINT32 num_inq_devices;
  UINT8 test_mode;
  BD_ADDR test_device_one;
  BD_ADDR test_device_two;

  // paths: the executable's folder with a trailing separator
  char root_path[BTUI_ROOT_PATH_LEN];

  // headset UI; the fixed bytes belong to the headset menus
  UINT8 hset_ui_mode;
  UINT8 hset_ui_fixed[BTUI_HSET_UI_FIXED_LEN];

  // message access
  UINT8 mse_included;
  tBTUI_UI_HOOK mse_ui;
  UINT8 mse_security;
  UINT8 mse_num_preconfig_servers;
  char mse_inst_name[BTUI_MSE_NUM_INST][BTUI_MSE_INST_NAME_LEN];
  UINT32 mse_supported_features;
  UINT8 mce_included;
  tBTUI_UI_HOOK mce_ui;
  UINT32 mce_supported_features;

  // health
  UINT8 hl_included;
  UINT16 sink1_data_type;
  char sink1_mdep_desp[BTUI_MDEP_DESP_LEN];
  UINT16 source1_data_type;
  char source1_mdep_desp[BTUI_MDEP_DESP_LEN];
  UINT8 register_app1;
  UINT16 sink2_data_type;
  char sink2_mdep_desp[BTUI_MDEP_DESP_LEN];
  UINT16 source2_data_type;
  char source2_mdep_desp[BTUI_MDEP_DESP_LEN];
  UINT8 register_app2;
  UINT8 dch_cfg_rsp;
  UINT8 enable_ws_manager;
  UINT8 enable_ws_agent;
  UINT8 manager_init_dch;

  // playback and mixing
  UINT8 playback_included;
  tBTUI_UI_HOOK playback_ui;
  tBTUI_UI_HOOK audio_mix_ui;
  UINT8 playback_repeat_list;
  UINT16 chirp_amp_a;
  UINT16 chirp_amp_b;
  UINT16 chirp_tone_a;
  UINT16 chirp_tone_b;
  UINT16 chirp_mark_a;
  UINT16 chirp_mark_b;
  UINT16 chirp_space_a;
  UINT16 chirp_space_b;
  UINT8 scale_pri_l;
  UINT8 scale_mix_l;
  UINT8 scale_pri_r;
  UINT8 scale_mix_r;
  UINT8 playback_fixed;

  // UART and patch RAM
  UINT8 reconfig_baudrate;
  UINT8 patchram_baudrate;
  UINT32 uart_clock_rate;
  UINT8 mm_baudrate;
  UINT8 patch_ram_enable;
  UINT32 patch_ram_address;
  char patch_ram_file[BTUI_PATCH_FILE_LEN];

  // low power
  UINT8 lpm_host_stack_idle_threshold;
  UINT8 lpm_host_controller_idle_threshold;
  UINT8 lpm_bt_wake_polarity;
  UINT8 lpm_host_wake_polarity;
  UINT8 lpm_allow_host_sleep_during_sco;
  UINT8 lpm_combine_sleep_mode_and_lpm;
  UINT8 lpm_enable_uart_txd_tri_state;
  UINT8 lpm_pulsed_host_wake;
  UINT8 lpm_sleep_guard_time;
  UINT8 lpm_wakeup_guard_time;
  UINT8 lpm_txd_config;
  UINT16 lpm_bt_wake_idle_timeout;

  // L2CAP and BTA
  UINT16 l2c_fcr_mcorrupt_tst_count;
  UINT16 l2c_hi_pri_chan_quota;
  UINT16 bta_sys_features;

  // BLE
  UINT8 ble_stack_support;
  UINT8 ble_samples_included;
  tBTUI_UI_HOOK ble_ui;
  UINT8 proximity_supported;
  UINT8 time_server_supported;
  UINT8 nwa_supported;
  UINT8 phone_alert_supported;
  UINT8 findme_supported;
  UINT8 privacy_enabled;
  UINT8 dm_local_io_caps;
  UINT8 smp_init_key;
  UINT8 smp_resp_key;
  UINT8 smp_key_size;
  UINT8 smp_auth_req;
  UINT8 smp_lesc_auto_reply;
};

// The one configuration record of the process.
extern tBTUI_CFG btui_cfg;

// Where the service found btui_cfg.txt: its folder and file name. An empty or null file name
// makes the reader fall back to bin\btui_cfg.txt under the root path. The application's
// btui_set_config_path hands its block over through this.
void btui_cfg_set_location(const char* p_folder, const char* p_file_name);

// The folder (with or without a trailing separator) that becomes the root path in place of the
// executable's folder. Null or empty: the executable's folder again.
void btui_cfg_set_exe_folder(const char* p_folder);

// Replaces the built-in default OBEX password (null restores BTUI_DEFAULT_OBEX_PASSWORD). At most
// 16 characters are kept.
void btui_cfg_set_default_obex_password(const char* p_password);
const char* btui_cfg_default_obex_password();

// Clears the record, writes the built-in defaults, sets the root path and reads the file.
void btui_cfg_set_defaults();
// Reads btui_cfg.txt over the values already in the record. FALSE when the file cannot be opened.
BOOLEAN btui_cfg_read();
// Applies a configuration file's content to `cfg` (the file is rewound for every key; a file that
// exists but is empty still turns every flag on).
void btui_cfg_read_content(const char* p_content, size_t len, tBTUI_CFG* p_cfg);

// The headset audio controller's keys of btui_cfg.txt, which describe the one headset it serves.
// None has a default: a key the file leaves out stays unset, and what depends on it finds nothing.
// The controller reads them on its own thread, which runs before and beside the stack, so they
// have a record of their own rather than fields of btui_cfg.
constexpr int BTUI_AUDIO_TEXT_LEN = 128;
struct tBTUI_AUDIO_CFG {
  char usb_audio_endpoint_name[BTUI_AUDIO_TEXT_LEN];   // UsbAudioEndpointName=<text>
  char hdmi_audio_endpoint_name[BTUI_AUDIO_TEXT_LEN];  // HdmiAudioEndpointName=<text>
  char hdmi_name_key[BTUI_AUDIO_TEXT_LEN];             // HdmiNameKey=<text>
  char hid_device_key[BTUI_AUDIO_TEXT_LEN];            // HidDeviceKey=<text>
  // UsbAudioVendorId=, UsbAudioProductId=, HidVendorId=, HidProductId= (numbers); each set only
  // when the file gives a value from 0 to 0xFFFF.
  BOOLEAN usb_audio_vendor_id_set;
  UINT16 usb_audio_vendor_id;
  BOOLEAN usb_audio_product_id_set;
  UINT16 usb_audio_product_id;
  BOOLEAN hid_vendor_id_set;
  UINT16 hid_vendor_id;
  BOOLEAN hid_product_id_set;
  UINT16 hid_product_id;
};

// Clears `p_cfg` and fills it from a configuration file's content.
void btui_cfg_read_audio_content(const char* p_content, size_t len, tBTUI_AUDIO_CFG* p_cfg);

// "<%02x:%02x:%02x:%02x:%02x:%02x>" of the address ("<>" for none) in one static buffer.
const char* btui_bdaddr_str(const BD_ADDR bd_addr);
// Closes the file in the slot, when there is one, and clears the slot.
void btui_fclose(FILE** pp_file);
