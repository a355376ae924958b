// The classic HID host: up to seven known devices, their control and interrupt channels in either
// direction, HID transactions with segmentation, page retries, and the reading of a device's HID
// SDP record. One user (the BTA HID host) registers one callback. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/hid/hid_defs.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT8 HID_HOST_MAX_DEVICES = 7;
constexpr UINT8 HID_HOST_MAX_CONN_RETRY = 2;
constexpr UINT32 HID_HOST_REPAGE_WIN = 2;  // seconds before a failed page is tried again

// Attribute mask bits (from the HID SDP record), and the user's wish for security.
constexpr UINT16 HID_VIRTUAL_CABLE = 0x0001;
constexpr UINT16 HID_NORMALLY_CONNECTABLE = 0x0002;
constexpr UINT16 HID_RECONN_INIT = 0x0004;
constexpr UINT16 HID_SDP_DISABLE = 0x0008;
constexpr UINT16 HID_BATTERY_POWER = 0x0010;
constexpr UINT16 HID_REMOTE_WAKE = 0x0020;
constexpr UINT16 HID_SUP_TOUT_AVLBL = 0x0040;
constexpr UINT16 HID_SSR_MAX_LATENCY = 0x0080;
constexpr UINT16 HID_SSR_MIN_TOUT = 0x0100;
constexpr UINT16 HID_SEC_REQUIRED = 0x8000;

// Events to the user.
constexpr UINT8 HID_HDEV_EVT_OPEN = 0;
constexpr UINT8 HID_HDEV_EVT_CLOSE = 1;
constexpr UINT8 HID_HDEV_EVT_RETRYING = 2;
constexpr UINT8 HID_HDEV_EVT_INTR_DATA = 3;
constexpr UINT8 HID_HDEV_EVT_INTR_DATC = 4;
constexpr UINT8 HID_HDEV_EVT_CTRL_DATA = 5;
constexpr UINT8 HID_HDEV_EVT_CTRL_DATC = 6;
constexpr UINT8 HID_HDEV_EVT_HANDSHAKE = 7;
constexpr UINT8 HID_HDEV_EVT_VC_UNPLUG = 8;

// Security service ids of the host's channels.
constexpr UINT8 BTM_SEC_SERVICE_HIDH_SEC_CTRL = 22;
constexpr UINT8 BTM_SEC_SERVICE_HIDH_NOSEC_CTRL = 23;
constexpr UINT8 BTM_SEC_SERVICE_HIDH_INTR = 24;

constexpr int HID_SSR_PARAM_INVALID = 0xFFFF;
constexpr int HID_MAX_SERVICE_NAME = 32;

struct tHID_DEV_DSCP_INFO {
  UINT16 dl_len;
  UINT8* dsc_list;  // points into the SDP database
};

// What the HID SDP record told.
struct tHID_DEV_SDP_INFO {
  char svc_name[HID_MAX_SERVICE_NAME];
  char svc_descr[HID_MAX_SERVICE_NAME];
  char prov_name[HID_MAX_SERVICE_NAME];
  UINT16 rel_num;
  UINT16 hpars_ver;
  UINT16 ssr_max_latency;
  UINT16 ssr_min_tout;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT16 sup_timeout;
  tHID_DEV_DSCP_INFO dscp_info;
  tSDP_DISC_REC* p_sdp_layer_rec;
};

// (device handle, peer, event, data, buffer): a buffer's ownership passes to the user.
typedef void(tHID_HOST_DEV_CALLBACK)(UINT8 dev_handle, const BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR* p_buf);
// (result, attribute mask, record)
typedef void(tHID_HOST_SDP_CALLBACK)(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO* sdp_rec);


void HID_HostInit(void);
tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK* dev_cback);
tHID_STATUS HID_HostDeregister(void);
tHID_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8* handle);
tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle);
tHID_STATUS HID_HostOpenDev(UINT8 dev_handle);
tHID_STATUS HID_HostCloseDev(UINT8 dev_handle);
// Takes the buffer (may be null) in every case.
tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                             BT_HDR* pbuf);
tHID_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK* sdp_cback);
tHID_STATUS HID_HostSetSecurityLevel(const char* serv_name, UINT8 sec_lvl);
UINT8 HID_HostSetTraceLevel(UINT8 new_level);
// The flow specifications put into each channel's configuration (one whose service type is 0 is
// not sent); null leaves one as it is.
void hidh_configure_qos_settings(const FLOW_SPEC* p_ctrl_qos, const FLOW_SPEC* p_intr_qos);

// Puts HID_HostInit into the BTU's start-up calls and takes the repage timer type.
void hidh_install_seams(void);
