// The stack's built-in LE services, hosted by one GATT application (the service engine): Device
// Information as a server and as a client, and up to four Battery services as servers. BTU task
// only.
#pragma once

#include "base/bt_types.h"

constexpr UINT16 UUID_SERVCLASS_DEVICE_INFO = 0x180A;
constexpr UINT16 UUID_SERVCLASS_BATTERY = 0x180F;

constexpr UINT16 GATT_UUID_SYSTEM_ID = 0x2A23;
constexpr UINT16 GATT_UUID_MODEL_NUMBER_STR = 0x2A24;
constexpr UINT16 GATT_UUID_SERIAL_NUMBER_STR = 0x2A25;
constexpr UINT16 GATT_UUID_FW_VERSION_STR = 0x2A26;
constexpr UINT16 GATT_UUID_HW_VERSION_STR = 0x2A27;
constexpr UINT16 GATT_UUID_SW_VERSION_STR = 0x2A28;
constexpr UINT16 GATT_UUID_MANU_NAME = 0x2A29;
constexpr UINT16 GATT_UUID_IEEE_DATA = 0x2A2A;
constexpr UINT16 GATT_UUID_PNP_ID = 0x2A50;
constexpr UINT16 GATT_UUID_BATTERY_LEVEL = 0x2A19;
constexpr UINT16 GATT_UUID_RPT_REF_DESCR = 0x2908;

// Status of srvc_eng_init.
constexpr UINT8 SRVC_ENG_OK = 0;
constexpr UINT8 SRVC_ENG_NO_REGISTRATION = 128;

// ----- Device Information ----------------------------------------------------------------------

// Attribute mask bits, in the order of the service's characteristics.
constexpr UINT16 DIS_ATTR_SYS_ID_BIT = 0x0001;
constexpr UINT16 DIS_ATTR_MODEL_NUM_BIT = 0x0002;
constexpr UINT16 DIS_ATTR_SERIAL_NUM_BIT = 0x0004;
constexpr UINT16 DIS_ATTR_FW_NUM_BIT = 0x0008;
constexpr UINT16 DIS_ATTR_HW_NUM_BIT = 0x0010;
constexpr UINT16 DIS_ATTR_SW_NUM_BIT = 0x0020;
constexpr UINT16 DIS_ATTR_MANU_NAME_BIT = 0x0040;
constexpr UINT16 DIS_ATTR_IEEE_DATA_BIT = 0x0080;
constexpr UINT16 DIS_ATTR_PNP_ID_BIT = 0x0100;
constexpr int DIS_MAX_CHAR_NUM = 9;
constexpr int DIS_MAX_STRING_DATA = 7;  // the string characteristics, bits 1 to 7
constexpr UINT16 DIS_SYSTEM_ID_SIZE = 8;
constexpr UINT16 DIS_PNP_ID_SIZE = 7;

constexpr UINT8 DIS_SUCCESS = 0;
constexpr UINT8 DIS_NO_RESOURCES = 128;
constexpr UINT8 DIS_SERVICE_NOT_CREATED = 133;
constexpr UINT8 DIS_ILLEGAL_PARAM = 135;

struct tDIS_PNP_ID {
  UINT16 vendor_id;
  UINT16 product_id;
  UINT16 product_version;
  UINT8 vendor_id_src;
};

struct tDIS_STRING {
  UINT16 len;
  const UINT8* p_data;
};

// The argument of DIS_SrUpdate; which member counts follows from the attribute bit.
union tDIS_ATTR {
  UINT64 system_id;
  tDIS_PNP_ID pnp_id;
  tDIS_STRING data_str;
};

// A peer's values as the client read them: a bit of attr_mask for each one received. Strings are
// zero-terminated and stay the engine's (valid during the callback only).
struct tDIS_VALUE {
  UINT16 attr_mask;
  UINT64 system_id;
  tDIS_PNP_ID pnp_id;
  UINT8* data_string[DIS_MAX_STRING_DATA];
};

typedef void(tDIS_READ_CBACK)(const BD_ADDR addr, tDIS_VALUE* p_dis_value);

UINT8 srvc_eng_init(void);
UINT8 DIS_SrInit(UINT16 dis_attr_mask);
UINT8 DIS_SrUpdate(UINT16 dis_attr_bit, const tDIS_ATTR* p_info);
// Reads every Device Information value of the peer, connecting first when needed; FALSE while
// another read runs or without a callback.
BOOLEAN DIS_ReadDISInfo(const BD_ADDR peer_bda, tDIS_READ_CBACK* p_cback);

// ----- Battery ---------------------------------------------------------------------------------

constexpr int BA_MAX_INT_NUM = 4;
constexpr UINT16 BA_LEVEL_HANDLES = 6;

// ba_level_descr bits.
constexpr UINT8 BA_LEVEL_NOTIFY = 0x01;  // notifiable, with a configuration descriptor
constexpr UINT8 BA_LEVEL_PRE_FMT = 0x02;
constexpr UINT8 BA_LEVEL_RPT_REF = 0x04;

// Callback events.
constexpr UINT8 BA_READ_CLT_CFG_REQ = 1;
constexpr UINT8 BA_READ_PRE_FMT_REQ = 2;
constexpr UINT8 BA_READ_RPT_REF_REQ = 3;
constexpr UINT8 BA_READ_LEVEL_REQ = 4;
constexpr UINT8 BA_WRITE_CLT_CFG_REQ = 5;

struct tBA_WRITE_DATA {
  BD_ADDR remote_bda;
  BOOLEAN need_rsp;
  UINT16 clt_cfg;
};

typedef void(tBA_CBACK)(UINT8 app_id, UINT8 event, void* p_data);

struct tBA_REG_INFO {
  BOOLEAN is_pri;
  UINT8 ba_level_descr;
  UINT8 transport;
  tBA_CBACK* p_cback;
};

struct tBA_RPT_REF {
  UINT8 rpt_id;
  UINT8 rpt_type;
};

// Characteristic Presentation Format, sent as its 7 bytes.
struct tBA_PRES_FMT {
  UINT8 format;
  INT8 exponent;
  UINT16 unit;
  UINT8 name_space;
  UINT16 description;
};

// An application's answer, by event: the configuration value, the report reference, the level or
// the presentation format.
union tBA_RSP_DATA {
  UINT16 clt_cfg;
  tBA_RPT_REF rpt_ref;
  UINT8 ba_level;
  tBA_PRES_FMT pres_fmt;
};

// Service handle, 0 on failure.
UINT16 Battery_Instantiate(UINT8 app_id, const tBA_REG_INFO* p_reg_info);
void Battery_Notify(UINT8 app_id, const BD_ADDR remote_bda, UINT8 battery_level);
void Battery_Rsp(UINT8 app_id, UINT8 st, UINT8 event, const tBA_RSP_DATA* p_rsp);

// Puts srvc_eng_init into the BTU's start-up calls.
void srvc_install_seams(void);
