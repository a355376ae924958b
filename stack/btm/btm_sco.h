// Synchronous voice links (SCO and eSCO) over BR/EDR ACL links: three entries, created by an
// originator or listening for a peer, answered at once or by the upper layer, parameter changes,
// per-entry connection and disconnection callbacks, and SCO data over HCI while a SCO data
// callback is registered (BTM_ConfigScoPath). The controller gets the enhanced synchronous
// commands when it lists them and is not the vendor's own controller, the legacy ones (with a
// voice setting derived from the parameter block) otherwise. BTU task only.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"

constexpr int BTM_MAX_SCO_LINKS = 3;
constexpr UINT16 BTM_INVALID_SCO_INDEX = 0xFFFF;
constexpr UINT16 BTM_INVALID_HCI_HANDLE = 0xFFFF;
constexpr UINT16 BTM_INVALID_SCO_DISC_REASON = 0xFFFF;

// Synchronous packet types (HCI bits). The four EDR bits mean "may not be used".
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV1 = 0x0001;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV2 = 0x0002;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_HV3 = 0x0004;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV3 = 0x0008;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV4 = 0x0010;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_EV5 = 0x0020;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 = 0x0040;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 = 0x0080;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_2_EV5 = 0x0100;
constexpr UINT16 BTM_SCO_PKT_TYPES_MASK_NO_3_EV5 = 0x0200;
constexpr UINT16 BTM_SCO_LINK_ONLY_MASK = 0x0007;
constexpr UINT16 BTM_ESCO_LINK_ONLY_MASK = 0x0038;
constexpr UINT16 BTM_SCO_SUPPORTED_PKTS_MASK = 0x003F;
constexpr UINT16 BTM_SCO_EXCEPTION_PKTS_MASK = 0x03C0;

// Link types.
constexpr UINT8 BTM_LINK_TYPE_SCO = 0;
constexpr UINT8 BTM_LINK_TYPE_ESCO = 2;

// Entry states.
enum : UINT16 {
  SCO_ST_UNUSED = 0,
  SCO_ST_LISTENING = 1,
  SCO_ST_W4_CONN_RSP = 2,
  SCO_ST_CONNECTING = 3,
  SCO_ST_CONNECTED = 4,
  SCO_ST_DISCONNECTING = 5,
  SCO_ST_PEND_UNPARK = 6,
  SCO_ST_PEND_ROLECHANGE = 7,
};

// Result of BTM_WriteScoData for a payload cut to the largest SCO packet.
constexpr UINT8 BTM_SCO_BAD_LENGTH = 16;
// Largest SCO payload the host sends in one packet.
constexpr UINT16 BTM_SCO_DATA_SIZE_MAX = 240;
// HCI SCO packet header: handle (16-bit) and length (8-bit).
constexpr UINT16 HCI_SCO_PREAMBLE_SIZE = 3;

// eSCO callback events.
constexpr UINT8 BTM_ESCO_CHG_EVT = 1;
constexpr UINT8 BTM_ESCO_CONN_REQ_EVT = 2;

// Codecs of BTM_SetWBSCodec / BTM_SetWBSCodec_Modified.
constexpr UINT16 BTM_SCO_CODEC_CVSD = 1;
constexpr UINT16 BTM_SCO_CODEC_MSBC = 2;

struct tBTM_ESCO_CODING_FORMAT {
  UINT8 coding_format;
  UINT16 company_id;
  UINT16 vendor_codec_id;
};

// The synchronous connection parameter block (the enhanced commands' fields, in their order).
struct tBTM_ESCO_SETUP {
  UINT32 transmit_bandwidth;
  UINT32 receive_bandwidth;
  tBTM_ESCO_CODING_FORMAT transmit_coding_format;
  tBTM_ESCO_CODING_FORMAT receive_coding_format;
  UINT16 transmit_codec_frame_size;
  UINT16 receive_codec_frame_size;
  UINT32 input_bandwidth;
  UINT32 output_bandwidth;
  tBTM_ESCO_CODING_FORMAT input_coding_format;
  tBTM_ESCO_CODING_FORMAT output_coding_format;
  UINT16 input_coded_data_size;
  UINT16 output_coded_data_size;
  UINT8 input_pcm_data_format;
  UINT8 output_pcm_data_format;
  UINT8 input_pcm_payload_msb_position;
  UINT8 output_pcm_payload_msb_position;
  UINT8 input_data_path;
  UINT8 output_data_path;
  UINT8 input_transport_unit_size;
  UINT8 output_transport_unit_size;
  UINT16 max_latency;  // ms
  UINT16 packet_types;
  UINT8 retransmission_effort;
};

// What the controller reported about a connected link.
struct tBTM_ESCO_DATA {
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 link_type;  // 0 SCO, 2 eSCO
  UINT8 tx_interval;
  UINT8 retrans_window;
  UINT8 air_mode;
};

// BTM_ChangeEScoLinkParms' arguments.
struct tBTM_CHG_ESCO_PARAMS {
  UINT16 max_latency;
  UINT16 packet_types;
  UINT8 retrans_effort;
};

struct tBTM_CHG_ESCO_EVT_DATA {
  UINT16 sco_inx;
  UINT16 rx_pkt_len;
  UINT16 tx_pkt_len;
  BD_ADDR bd_addr;
  UINT8 hci_status;
  UINT8 tx_interval;
  UINT8 retrans_window;
};

struct tBTM_ESCO_CONN_REQ_EVT_DATA {
  UINT16 sco_inx;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 link_type;
};

union tBTM_ESCO_EVT_DATA {
  tBTM_CHG_ESCO_EVT_DATA chg_evt;
  tBTM_ESCO_CONN_REQ_EVT_DATA conn_evt;
};

typedef void(tBTM_ESCO_CBACK)(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);
typedef void(tBTM_SCO_CB)(UINT16 sco_inx);
// SCO data over HCI: the entry's index, the received HCI SCO packet (header included; the callback
// owns the buffer) and the packet status flag (0 correct, 1 possibly invalid, 2 lost, 3 partly lost).
typedef void(tBTM_SCO_DATA_CB)(UINT16 sco_inx, BT_HDR* p_data, UINT8 status);

struct tSCO_CONN {
  tBTM_ESCO_CBACK* p_esco_cback;
  tBTM_ESCO_SETUP setup;
  tBTM_ESCO_DATA data;  // its address is the remote address
  UINT8 hci_status;
  tGKI_BUF_Q xmit_data_q;
  tBTM_SCO_CB* p_conn_cb;
  tBTM_SCO_CB* p_disc_cb;
  UINT16 state;
  UINT16 hci_handle;
  BOOLEAN is_orig;
  BOOLEAN rem_bd_known;
};

struct tSCO_CB {
  tSCO_CONN sco_db[BTM_MAX_SCO_LINKS];
  tBTM_ESCO_SETUP def_esco_parms;  // copied into each new entry
  UINT16 sco_disc_reason;
  UINT8 sco_path;  // data path of the enhanced commands: 0 HCI, else the PCM interface
};

extern tSCO_CB btm_sco_cb;

// The built-in parameter block.
extern const tBTM_ESCO_SETUP btm_esco_defaults;

// Stack start: every entry free, the defaults, disconnection reason 0xFFFF, data path 1.
void btm_sco_init(void);
// Puts this layer's event handlers into the BTU's, device control's and the ACL layer's seams.
void btm_sco_install_seams(void);

// API.
UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb);
UINT8 BTM_RemoveSco(UINT16 sco_inx);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_SETUP* p_parms);
UINT8 BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback);
UINT8 BTM_SetEScoMode(const tBTM_ESCO_SETUP* p_parms);
UINT8 BTM_ChangeEScoLinkParms(UINT16 sco_inx, const tBTM_CHG_ESCO_PARAMS* p_parms);
UINT8 BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types);
UINT8 BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms);
UINT16 BTM_ReadScoHandle(UINT16 sco_inx);
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx);
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx);
UINT16 BTM_ReadScoDiscReason(void);
UINT8 BTM_GetNumScoLinks(void);
UINT16 BTM_ReadDeviceScoPacketTypes(void);
UINT8 BTM_WriteScoData(UINT16 sco_inx, BT_HDR* p_buf);
UINT8 BTM_ConfigScoPath(UINT8 path, tBTM_SCO_DATA_CB* p_sco_data_cb, const UINT8* p_pcm_param,
                        BOOLEAN err_data_rpt);
UINT8 BTM_ConfigI2SPCM(UINT16 codec, UINT8 role, UINT8 sample_rate, UINT8 clock_rate);
UINT8 BTM_SetWBSCodec(UINT16 codec);
UINT8 BTM_SetWBSCodec_Modified(UINT16 codec, UINT16 param);

// The legacy voice setting word a parameter block stands for.
UINT16 btm_sco_voice_settings_2_legacy(const tBTM_ESCO_SETUP* p_setup);

// Entry points of the other device-manager parts and of HCI.
void btm_sco_conn_req(const BD_ADDR bda, const DEV_CLASS dev_class, UINT8 link_type);
void btm_sco_connected(UINT8 hci_status, const BD_ADDR bda, UINT16 hci_handle, const tBTM_ESCO_DATA* p_esco_data);
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len);
BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason);
void btm_sco_acl_removed(const BD_ADDR bda);  // null: every entry
void btm_remove_sco_links(const BD_ADDR bda);
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
void btm_route_sco_data(BT_HDR* p_msg);
BOOLEAN btm_is_sco_active(UINT16 handle);
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);
UINT16 btm_find_scb_by_handle(UINT16 handle);  // 3 when none
void btm_sco_flush_sco_data(UINT16 sco_inx);
