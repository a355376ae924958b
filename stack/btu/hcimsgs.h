// HCI command senders: one function per HCI command. Each builds the command packet in a GKI
// buffer and hands it to the command flow (btu_hcif_send_cmd). TRUE: handed over; FALSE: no
// buffer, or arguments that cannot fit a command (nothing is sent then).
//
// Addresses, classes of device, IAC LAPs, BR/EDR link keys, OOB hash/randomizer and the event
// masks are kept most significant byte first by the stack and go out reversed; LE keys, random
// numbers, PINs, names, advertising data, channel maps and MWS blocks go out as given.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

// Command packet header: opcode (16-bit LE) and parameter length.
constexpr UINT16 HCIC_PREAMBLE_SIZE = 3;
// Commands whose completion goes back to a caller-supplied callback (vendor-specific, LE_Encrypt,
// LE_Rand) keep that callback in a pointer-sized slot between BT_HDR and the packet.
constexpr UINT16 HCIC_CBACK_SLOT_SIZE = sizeof(void*);
constexpr UINT16 HCIC_BT_HDR_SIZE = sizeof(BT_HDR);
// Buffer size a caller of btsnd_hcic_vendor_spec_cmd needs for `param_len` parameter bytes.
constexpr UINT16 HCIC_VSC_BUF_SIZE(UINT16 param_len) {
  return HCIC_BT_HDR_SIZE + HCIC_CBACK_SLOT_SIZE + HCIC_PREAMBLE_SIZE + param_len;
}
// GKI pool the senders take their buffers from.
constexpr UINT8 HCI_CMD_POOL_ID = 2;
// Largest parameter block of one command.
constexpr UINT16 HCIC_MAX_PARAM_LEN = 255;

// Opcodes the stack itself looks at.
constexpr UINT16 HCI_OPCODE_NOP = 0x0000;
constexpr UINT16 HCI_INQUIRY = 0x0401;
constexpr UINT16 HCI_INQUIRY_CANCEL = 0x0402;
constexpr UINT16 HCI_CREATE_CONNECTION = 0x0405;
constexpr UINT16 HCI_DISCONNECT = 0x0406;
constexpr UINT16 HCI_CREATE_CONNECTION_CANCEL = 0x0408;
constexpr UINT16 HCI_AUTHENTICATION_REQUESTED = 0x0411;
constexpr UINT16 HCI_SET_CONN_ENCRYPTION = 0x0413;
constexpr UINT16 HCI_CHANGE_CONN_LINK_KEY = 0x0415;
constexpr UINT16 HCI_RMT_NAME_REQUEST = 0x0419;
constexpr UINT16 HCI_READ_RMT_EXT_FEATURES = 0x041C;
constexpr UINT16 HCI_SETUP_ESCO_CONNECTION = 0x0428;
constexpr UINT16 HCI_USER_CONF_REQUEST_REPLY = 0x042C;
constexpr UINT16 HCI_USER_CONF_VALUE_NEG_REPLY = 0x042D;
constexpr UINT16 HCI_ENH_SETUP_ESCO_CONNECTION = 0x043D;
constexpr UINT16 HCI_ENH_ACCEPT_ESCO_CONNECTION = 0x043E;
constexpr UINT16 HCI_HOLD_MODE = 0x0801;
constexpr UINT16 HCI_SNIFF_MODE = 0x0803;
constexpr UINT16 HCI_EXIT_SNIFF_MODE = 0x0804;
constexpr UINT16 HCI_PARK_MODE = 0x0805;
constexpr UINT16 HCI_EXIT_PARK_MODE = 0x0806;
constexpr UINT16 HCI_QOS_SETUP = 0x0807;
constexpr UINT16 HCI_SWITCH_ROLE = 0x080B;
constexpr UINT16 HCI_READ_POLICY_SETTINGS = 0x080C;
constexpr UINT16 HCI_SET_EVENT_MASK = 0x0C01;
constexpr UINT16 HCI_RESET = 0x0C03;
constexpr UINT16 HCI_SET_EVENT_FILTER = 0x0C05;
constexpr UINT16 HCI_READ_STORED_LINK_KEY = 0x0C0D;
constexpr UINT16 HCI_WRITE_STORED_LINK_KEY = 0x0C11;
constexpr UINT16 HCI_DELETE_STORED_LINK_KEY = 0x0C12;
constexpr UINT16 HCI_CHANGE_LOCAL_NAME = 0x0C13;
constexpr UINT16 HCI_READ_LOCAL_NAME = 0x0C14;
constexpr UINT16 HCI_READ_TRANSMIT_POWER_LEVEL = 0x0C2D;
constexpr UINT16 HCI_HOST_NUM_COMPLETED_PACKETS = 0x0C35;
constexpr UINT16 HCI_SET_AFH_CHANNELS = 0x0C3F;
constexpr UINT16 HCI_WRITE_EXT_INQ_RESPONSE = 0x0C52;
constexpr UINT16 HCI_WRITE_SIMPLE_PAIRING_MODE = 0x0C56;
constexpr UINT16 HCI_READ_LOCAL_OOB_DATA = 0x0C57;
constexpr UINT16 HCI_READ_ENCR_KEY_SIZE = 0x1408;
constexpr UINT16 HCI_READ_INQ_TX_POWER_LEVEL = 0x0C58;
constexpr UINT16 HCI_WRITE_LE_HOST_SUPPORT = 0x0C6D;
constexpr UINT16 HCI_SET_MWS_CHANNEL_PARAMETERS = 0x0C6E;
constexpr UINT16 HCI_SET_MWS_PATTERN_CONFIGURATION = 0x0C73;
constexpr UINT16 HCI_READ_LOCAL_VERSION_INFO = 0x1001;
constexpr UINT16 HCI_READ_LOCAL_SUPPORTED_CMDS = 0x1002;
constexpr UINT16 HCI_READ_LOCAL_FEATURES = 0x1003;
constexpr UINT16 HCI_READ_LOCAL_EXT_FEATURES = 0x1004;
constexpr UINT16 HCI_READ_BUFFER_SIZE = 0x1005;
constexpr UINT16 HCI_READ_BD_ADDR = 0x1009;
constexpr UINT16 HCI_GET_LINK_QUALITY = 0x1403;
constexpr UINT16 HCI_READ_RSSI = 0x1405;
constexpr UINT16 HCI_GET_MWS_TRANS_LAYER_CFG = 0x140C;
constexpr UINT16 HCI_BLE_READ_BUFFER_SIZE = 0x2002;
constexpr UINT16 HCI_BLE_READ_LOCAL_SPT_FEAT = 0x2003;
constexpr UINT16 HCI_BLE_WRITE_RANDOM_ADDR = 0x2005;
constexpr UINT16 HCI_BLE_READ_ADV_CHNL_TX_POWER = 0x2007;
constexpr UINT16 HCI_BLE_WRITE_ADV_ENABLE = 0x200A;
constexpr UINT16 HCI_BLE_CREATE_LL_CONN = 0x200D;
constexpr UINT16 HCI_BLE_READ_WHITE_LIST_SIZE = 0x200F;
constexpr UINT16 HCI_BLE_CLEAR_WHITE_LIST = 0x2010;
constexpr UINT16 HCI_BLE_ADD_WHITE_LIST = 0x2011;
constexpr UINT16 HCI_BLE_REMOVE_WHITE_LIST = 0x2012;
constexpr UINT16 HCI_BLE_SET_HOST_CHNL_CLASS = 0x2014;
constexpr UINT16 HCI_BLE_ENCRYPT = 0x2017;
constexpr UINT16 HCI_BLE_RAND = 0x2018;
constexpr UINT16 HCI_BLE_READ_SUPPORTED_STATES = 0x201C;
constexpr UINT16 HCI_BLE_READ_DEFAULT_DATA_LENGTH = 0x2023;
constexpr UINT16 HCI_BLE_ADD_DEV_RESOLVING_LIST = 0x2027;
constexpr UINT16 HCI_BLE_RM_DEV_RESOLVING_LIST = 0x2028;
constexpr UINT16 HCI_BLE_CLEAR_RESOLVING_LIST = 0x2029;
constexpr UINT16 HCI_BLE_READ_RESOLVING_LIST_SIZE = 0x202A;
constexpr UINT16 HCI_BLE_READ_RESOLVABLE_ADDR_PEER = 0x202B;
constexpr UINT16 HCI_VSC_LITE_STACK_MSG = 0xFC8B;
constexpr UINT16 HCI_VSC_TRANSPORT_SWITCH = 0xFC7A;
constexpr UINT16 HCI_VSC_TRANSPORT_RELEASE = 0xFC7B;
constexpr UINT16 HCI_GRP_VENDOR_SPECIFIC = 0xFC00;

inline bool HCI_IS_VENDOR_OPCODE(UINT16 opcode) { return (opcode & 0xFC00) == HCI_GRP_VENDOR_SPECIFIC; }
// Opcodes whose command buffer carries the completion callback slot.
inline bool HCI_OPCODE_HAS_CBACK(UINT16 opcode) {
  return HCI_IS_VENDOR_OPCODE(opcode) || opcode == HCI_BLE_ENCRYPT || opcode == HCI_BLE_RAND;
}

// Variable counts that fit one command's 255 parameter bytes.
constexpr UINT8 HCIC_MAX_STORED_KEYS = 11;       // 1 + 22 x 11 = 243
constexpr UINT8 HCIC_MAX_IAC_LAPS = 84;          // 1 + 3 x 84 = 253
constexpr UINT8 HCIC_MAX_COMPLETED_HANDLES = 63; // 1 + 4 x 63 = 253
constexpr UINT8 HCIC_MAX_EXT_FRAME_PERIODS = 82; // 7 + 3 x 82 = 253
constexpr UINT8 HCIC_MAX_MWS_INTERVALS = 84;     // 2 + 3 x 84 = 254
constexpr UINT8 HCIC_MAX_MWS_SCAN_FREQS = 63;    // 1 + 4 x 63 = 253

struct tHCI_EXT_FRAME_PERIOD {
  UINT16 duration;
  UINT8 type;
};
struct tHCI_EXT_FRAME_CONFIG {
  UINT16 frame_duration;
  UINT16 frame_sync_assert_offset;
  UINT16 frame_sync_assert_jitter;
  UINT8 num_periods;
  tHCI_EXT_FRAME_PERIOD periods[HCIC_MAX_EXT_FRAME_PERIODS];
};
struct tHCI_MWS_INTERVAL {
  UINT16 duration;
  UINT8 type;
};
struct tHCI_MWS_PATTERN_CONFIG {
  UINT8 pattern_index;
  UINT8 num_intervals;
  tHCI_MWS_INTERVAL intervals[HCIC_MAX_MWS_INTERVALS];
};
struct tHCI_MWS_SCAN_FREQ {
  UINT16 low;
  UINT16 high;
};
struct tHCI_MWS_SCAN_FREQ_TABLE {
  UINT8 num_freqs;
  tHCI_MWS_SCAN_FREQ freqs[HCIC_MAX_MWS_SCAN_FREQS];
};

// Event filter types and condition types of Set_Event_Filter.
constexpr UINT8 HCI_FILTER_CLEAR_ALL = 0;
constexpr UINT8 HCI_FILTER_COND_DEVICE_CLASS = 1;
constexpr UINT8 HCI_FILTER_COND_BD_ADDR = 2;

// No-operation.
BOOLEAN btsnd_hcic_nop(void);

// Link control.
BOOLEAN btsnd_hcic_inquiry(const LAP inq_lap, UINT8 duration, UINT8 response_cnt);
BOOLEAN btsnd_hcic_inq_cancel(void);
BOOLEAN btsnd_hcic_per_inq_mode(UINT16 max_period, UINT16 min_period, const LAP inq_lap,
                                UINT8 duration, UINT8 response_cnt);
BOOLEAN btsnd_hcic_exit_per_inq(void);
BOOLEAN btsnd_hcic_create_conn(const BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch);
BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason);
BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_create_conn_cancel(const BD_ADDR dest);
BOOLEAN btsnd_hcic_accept_conn(const BD_ADDR dest, UINT8 role);
BOOLEAN btsnd_hcic_reject_conn(const BD_ADDR dest, UINT8 reason);
BOOLEAN btsnd_hcic_link_key_req_reply(const BD_ADDR bd_addr, const LINK_KEY link_key);
BOOLEAN btsnd_hcic_link_key_neg_reply(const BD_ADDR bd_addr);
// PIN lengths above 16 are sent as 16: the field holds 16 bytes.
BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bd_addr, UINT8 pin_code_len, const UINT8* pin_code);
BOOLEAN btsnd_hcic_pin_code_neg_reply(const BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types);
BOOLEAN btsnd_hcic_auth_request(UINT16 handle);
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, BOOLEAN enable);
BOOLEAN btsnd_hcic_change_link_key(UINT16 handle);
BOOLEAN btsnd_hcic_master_link_key(BOOLEAN key_flag);
BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset);
BOOLEAN btsnd_hcic_rmt_name_req_cancel(const BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle);
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_num);
BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle);
BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle);
BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle);
BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                   UINT16 voice, UINT8 retrans_effort, UINT16 packet_types);
BOOLEAN btsnd_hcic_accept_esco_conn(const BD_ADDR bd_addr, UINT32 tx_bw, UINT32 rx_bw,
                                    UINT16 max_latency, UINT16 content_fmt, UINT8 retrans_effort,
                                    UINT16 packet_types);
BOOLEAN btsnd_hcic_reject_esco_conn(const BD_ADDR bd_addr, UINT8 reason);
// The enhanced synchronous commands: the handle (set-up) or the address (accept), then the
// HCI_ENH_ESCO_BLOCK_LEN-byte parameter block from the bandwidths to the retransmission effort,
// already in wire order.
constexpr UINT8 HCI_ENH_ESCO_BLOCK_LEN = 57;
BOOLEAN btsnd_hcic_enh_setup_esco_conn(UINT16 handle, const UINT8* p_block);
BOOLEAN btsnd_hcic_enh_accept_esco_conn(const BD_ADDR bd_addr, const UINT8* p_block);
BOOLEAN btsnd_hcic_io_cap_req_reply(const BD_ADDR bd_addr, UINT8 capability, UINT8 oob_present,
                                    UINT8 auth_req);
// is_yes FALSE sends the negative reply (0x042D).
BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bd_addr, BOOLEAN is_yes);
BOOLEAN btsnd_hcic_user_passkey_reply(const BD_ADDR bd_addr, UINT32 value);
BOOLEAN btsnd_hcic_user_passkey_neg_reply(const BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_rem_oob_reply(const BD_ADDR bd_addr, const BT_OCTET16 c, const BT_OCTET16 r);
BOOLEAN btsnd_hcic_rem_oob_neg_reply(const BD_ADDR bd_addr);
BOOLEAN btsnd_hcic_io_cap_req_neg_reply(const BD_ADDR bd_addr, UINT8 err_code);
// The enhanced synchronous-connection commands take their fixed parameter blocks (59 and 63
// bytes after the handle or address) exactly as Bluetooth Core lays them out.
BOOLEAN btsnd_hcic_enh_set_syn_conn(UINT16 handle, const UINT8* params /* 57 bytes */);
BOOLEAN btsnd_hcic_enh_acc_syn_conn(const BD_ADDR bd_addr, const UINT8* params /* 57 bytes */);

// Link policy.
BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 max_hold_period, UINT16 min_hold_period);
BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 max_sniff_period, UINT16 min_sniff_period,
                              UINT16 sniff_attempt, UINT16 sniff_timeout);
BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle);
BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 beacon_max_interval, UINT16 beacon_min_interval);
BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle);
BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak, UINT32 latency, UINT32 delay_var);
BOOLEAN btsnd_hcic_role_discovery(UINT16 handle);
BOOLEAN btsnd_hcic_switch_role(const BD_ADDR bd_addr, UINT8 role);
BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle);
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings);
BOOLEAN btsnd_hcic_read_def_policy_set(void);
BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings);
BOOLEAN btsnd_hcic_flow_specification(UINT16 handle, UINT8 flags, UINT8 flow_direct,
                                      UINT8 service_type, UINT32 token_rate, UINT32 token_bucket_size,
                                      UINT32 peak, UINT32 latency);
BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 max_lat, UINT16 min_remote_lat,
                                  UINT16 min_local_lat);

// Controller and baseband.
BOOLEAN btsnd_hcic_set_event_mask(UINT8 local_controller_id, const BT_OCTET8 event_mask);
BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id);
// Filter type 0 clears every filter whatever the other arguments. Condition types 1 and 2 need at
// least 6 condition bytes; at most 253 condition bytes fit.
BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len);
BOOLEAN btsnd_hcic_flush(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_read_pin_type(void);
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type);
BOOLEAN btsnd_hcic_new_unit_key(void);
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bd_addr, BOOLEAN read_all_flag);
// At most 11 keys go out; a larger count is cut to 11.
BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR* bd_addr, LINK_KEY* link_key);
BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bd_addr, BOOLEAN delete_all_flag);
BOOLEAN btsnd_hcic_change_name(const UINT8* name);
BOOLEAN btsnd_hcic_read_name(void);
BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 local_controller_id, UINT16 timeout);
BOOLEAN btsnd_hcic_read_page_tout(void);
BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout);
BOOLEAN btsnd_hcic_read_scan_enable(void);
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 flag);
BOOLEAN btsnd_hcic_read_pagescan_cfg(void);
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_inqscan_cfg(void);
BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window);
BOOLEAN btsnd_hcic_read_auth_enable(void);
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 flag);
BOOLEAN btsnd_hcic_read_encr_mode(void);
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_dev_class(void);
BOOLEAN btsnd_hcic_write_dev_class(const DEV_CLASS dev_class);
BOOLEAN btsnd_hcic_read_voice_settings(void);
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 flags);
BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle);
BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 timeout);
BOOLEAN btsnd_hcic_read_num_bcast_xmit(void);
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 num);
BOOLEAN btsnd_hcic_read_hold_mode_act(void);
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 flags);
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type);
BOOLEAN btsnd_hcic_read_sco_flow_enable(void);
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 flag);
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 value);
BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num, UINT16 sco_num);
// Refused (FALSE) for more than 63 handles, which do not fit one command.
BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle,
                                         const UINT16* num_pkts);
BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 local_controller_id, UINT16 handle, UINT16 timeout);
BOOLEAN btsnd_hcic_read_max_iac(void);
BOOLEAN btsnd_hcic_read_cur_iac_lap(void);
// Refused (FALSE) for more than 84 LAPs, which do not fit one command.
BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, LAP* iac_lap);
BOOLEAN btsnd_hcic_read_page_scan_per(void);
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode);
BOOLEAN btsnd_hcic_read_page_scan_mode(void);
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode);
// All channels good, then channels first..last bad when first <= last <= 78.
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last);
BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* channel_map /* 10 bytes */);
BOOLEAN btsnd_hcic_read_inqscan_type(void);
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type);
BOOLEAN btsnd_hcic_read_inquiry_mode(void);
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_pagescan_type(void);
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type);
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void);
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void);
// The caller's buffer already holds the 240 EIR bytes at packet offset 4 (BT_HDR offset 0). The
// buffer is handed over on TRUE; on FALSE (too small to hold the packet) the caller keeps it.
constexpr UINT16 HCIC_EIR_DATA_OFFSET = HCIC_PREAMBLE_SIZE + 1;
constexpr UINT16 HCIC_EIR_DATA_LEN = 240;
BOOLEAN btsnd_hcic_write_ext_inquiry_response(BT_HDR* p_buf, UINT8 fec_req);
BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle);
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void);
BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode);
BOOLEAN btsnd_hcic_read_local_oob_data(void);
BOOLEAN btsnd_hcic_read_encryption_key_size(UINT16 handle);
BOOLEAN btsnd_hcic_read_inq_tx_power(void);
BOOLEAN btsnd_hcic_write_inq_tx_power(INT8 level);
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 flag);
BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type);
BOOLEAN btsnd_hcic_send_keypress_notif(const BD_ADDR bd_addr, UINT8 notif);
BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 local_controller_id, const BT_OCTET8 event_mask);
BOOLEAN btsnd_hcic_ble_read_host_supported(void);
BOOLEAN btsnd_hcic_ble_write_host_supported(UINT8 le_host_spt, UINT8 simul_le_host_spt);
BOOLEAN btsnd_hcic_set_mws_chann_param(UINT8 local_controller_id, const UINT8* params /* 10 bytes */);
// Refused (FALSE) for more periods, intervals or frequencies than fit one command.
BOOLEAN btsnd_hcic_set_ext_frame_config(UINT8 local_controller_id, const tHCI_EXT_FRAME_CONFIG* p_cfg);
BOOLEAN btsnd_hcic_set_mws_signaling(UINT8 local_controller_id, const UINT8* params /* 30 bytes */);
BOOLEAN btsnd_hcic_set_mws_trans_layer(UINT8 local_controller_id, UINT8 transport_layer,
                                       UINT32 to_mws_baud_rate, UINT32 from_mws_baud_rate);
BOOLEAN btsnd_hcic_set_mws_scan_freq_table(UINT8 local_controller_id,
                                           const tHCI_MWS_SCAN_FREQ_TABLE* p_table);
BOOLEAN btsnd_hcic_set_mws_pattern_config(UINT8 local_controller_id,
                                          const tHCI_MWS_PATTERN_CONFIG* p_pattern);
BOOLEAN btsnd_hcic_read_authenticated_payload_tout(UINT16 handle);
BOOLEAN btsnd_hcic_write_authenticated_payload_tout(UINT16 handle, UINT16 timeout);

// Informational.
BOOLEAN btsnd_hcic_read_local_ver(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_read_local_features(void);
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_num);
BOOLEAN btsnd_hcic_read_buffer_size(void);
BOOLEAN btsnd_hcic_read_country_code(void);
BOOLEAN btsnd_hcic_read_bd_addr(void);
BOOLEAN btsnd_hcic_read_local_supported_codecs(void);

// Status.
BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 local_controller_id, UINT16 handle);
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle);
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle);
BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle);
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock);
BOOLEAN btsnd_hcic_get_mws_trans_layer_config(UINT8 local_controller_id);
BOOLEAN btsnd_hcic_set_trig_clock_cap(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                      UINT8 lpo_allowed, UINT8 num_clock_cap_filter);

// Testing.
BOOLEAN btsnd_hcic_read_loopback_mode(void);
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode);
BOOLEAN btsnd_hcic_enable_test_mode(void);
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 debug_mode);

// LE.
BOOLEAN btsnd_hcic_ble_set_evt_mask(const BT_OCTET8 event_mask);
BOOLEAN btsnd_hcic_ble_read_buffer_size(void);
BOOLEAN btsnd_hcic_ble_read_local_spt_feat(void);
BOOLEAN btsnd_hcic_ble_set_local_used_feat(const UINT8 feat_set[8]);
BOOLEAN btsnd_hcic_ble_set_random_addr(const BD_ADDR random_addr);
BOOLEAN btsnd_hcic_ble_write_adv_params(UINT16 adv_int_min, UINT16 adv_int_max, UINT8 adv_type,
                                        UINT8 addr_type_own, UINT8 addr_type_dir,
                                        const BD_ADDR direct_bda, UINT8 channel_map,
                                        UINT8 adv_filter_policy);
BOOLEAN btsnd_hcic_ble_read_adv_chnl_tx_power(void);
// The data length is clamped to 31; the 31-byte field is zero-padded.
BOOLEAN btsnd_hcic_ble_set_adv_data(UINT8 data_len, const UINT8* p_data);
BOOLEAN btsnd_hcic_ble_set_scan_rsp_data(UINT8 data_len, const UINT8* p_scan_rsp);
BOOLEAN btsnd_hcic_ble_set_adv_enable(UINT8 adv_enable);
BOOLEAN btsnd_hcic_ble_set_scan_params(UINT8 scan_type, UINT16 scan_int, UINT16 scan_win,
                                       UINT8 addr_type_own, UINT8 scan_filter_policy);
BOOLEAN btsnd_hcic_ble_set_scan_enable(UINT8 scan_enable, UINT8 duplicate);
BOOLEAN btsnd_hcic_ble_create_ll_conn(UINT16 scan_int, UINT16 scan_win, UINT8 init_filter_policy,
                                      UINT8 addr_type_peer, const BD_ADDR bda_peer,
                                      UINT8 addr_type_own, UINT16 conn_int_min, UINT16 conn_int_max,
                                      UINT16 conn_latency, UINT16 conn_timeout, UINT16 min_ce_len,
                                      UINT16 max_ce_len);
BOOLEAN btsnd_hcic_ble_create_conn_cancel(void);
BOOLEAN btsnd_hcic_ble_read_white_list_size(void);
BOOLEAN btsnd_hcic_ble_clear_white_list(void);
BOOLEAN btsnd_hcic_ble_add_white_list(UINT8 addr_type, const BD_ADDR bda);
BOOLEAN btsnd_hcic_ble_remove_from_white_list(UINT8 addr_type, const BD_ADDR bda);
BOOLEAN btsnd_hcic_ble_upd_ll_conn_params(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout, UINT16 min_len,
                                          UINT16 max_len);
BOOLEAN btsnd_hcic_ble_set_host_chnl_class(const UINT8 chnl_map[5]);
BOOLEAN btsnd_hcic_ble_read_chnl_map(UINT16 handle);
BOOLEAN btsnd_hcic_ble_read_remote_feat(UINT16 handle);
// Key and plaintext each fill a 16-byte field; at most 16 bytes of each are used.
BOOLEAN btsnd_hcic_ble_encrypt(const UINT8* key, UINT8 key_len, const UINT8* plain_text, UINT8 pt_len,
                               void* p_cmd_cplt_cback);
BOOLEAN btsnd_hcic_ble_rand(void* p_cmd_cplt_cback);
BOOLEAN btsnd_hcic_ble_start_enc(UINT16 handle, const BT_OCTET8 rand, UINT16 ediv, const BT_OCTET16 ltk);
BOOLEAN btsnd_hcic_ble_ltk_req_reply(UINT16 handle, const BT_OCTET16 ltk);
BOOLEAN btsnd_hcic_ble_ltk_req_neg_reply(UINT16 handle);
BOOLEAN btsnd_hcic_ble_read_supported_states(void);
BOOLEAN btsnd_hcic_ble_receiver_test(UINT8 rx_freq);
BOOLEAN btsnd_hcic_ble_transmitter_test(UINT8 tx_freq, UINT8 test_data_len, UINT8 payload);
BOOLEAN btsnd_hcic_ble_test_end(void);
BOOLEAN btsnd_hcic_ble_rc_param_req_reply(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len);
BOOLEAN btsnd_hcic_ble_rc_param_req_neg_reply(UINT16 handle, UINT8 reason);
BOOLEAN btsnd_hcic_ble_set_data_length(UINT16 conn_handle, UINT16 tx_octets, UINT16 tx_time);
BOOLEAN btsnd_hcic_ble_read_dflt_data_length(void);
BOOLEAN btsnd_hcic_ble_write_dflt_data_length(UINT16 tx_octets, UINT16 tx_time);
BOOLEAN btsnd_hcic_ble_add_device_resolving_list(UINT8 addr_type_peer, const BD_ADDR bda_peer,
                                                 const BT_OCTET16 irk_peer, const BT_OCTET16 irk_local);
BOOLEAN btsnd_hcic_ble_rm_device_resolving_list(UINT8 addr_type_peer, const BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_clear_resolving_list(void);
BOOLEAN btsnd_hcic_ble_read_resolving_list_size(void);
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_peer(UINT8 addr_type_peer, const BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_local(UINT8 addr_type_peer, const BD_ADDR bda_peer);
BOOLEAN btsnd_hcic_ble_set_addr_resolution_enable(UINT8 addr_resolution_enable);
BOOLEAN btsnd_hcic_ble_set_rand_priv_addr_timeout(UINT16 rpa_timeout);

// Vendor-specific. The caller supplies the buffer (HCIC_VSC_BUF_SIZE(len) bytes); the opcode keeps
// the given low byte and ORs 0xFC into the high byte. The buffer is handed over on TRUE; on FALSE
// (buffer too small for the packet) the caller keeps it.
BOOLEAN btsnd_hcic_vendor_spec_cmd(BT_HDR* p_buf, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback);

// ACL data: prefixes the 4-byte ACL header in front of the buffer's data and sends it down. The
// buffer's offset must leave 4 bytes of room (FALSE and the buffer stays with the caller if not).
BOOLEAN btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast);
