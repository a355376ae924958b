// SDP: the local service database that profiles fill through the record API, the server that
// answers peers from it on PSM 1, and the client that reads a peer's records into a discovery
// database in the caller's own memory. Everything here runs in the BTU task, without locks.
#pragma once

#include "base/bt_types.h"

// ----- Status codes (callbacks and API results) --------------------------------------------------

constexpr UINT16 SDP_SUCCESS = 0x0000;
constexpr UINT16 SDP_INVALID_SERV_REC_HDL = 0x0002;
constexpr UINT16 SDP_INVALID_REQ_SYNTAX = 0x0003;
constexpr UINT16 SDP_INVALID_PDU_SIZE = 0x0004;
constexpr UINT16 SDP_INVALID_CONT_STATE = 0x0005;
constexpr UINT16 SDP_NO_RESOURCES = 0x0006;
constexpr UINT16 SDP_DI_REG_FAILED = 0x0007;
constexpr UINT16 SDP_DI_DISC_FAILED = 0x0008;
constexpr UINT16 SDP_NO_DI_RECORD_FOUND = 0x0009;
constexpr UINT16 SDP_ERR_ATTR_NOT_PRESENT = 0x000A;
constexpr UINT16 SDP_ILLEGAL_PARAMETER = 0x000B;
constexpr UINT16 SDP_NO_RECS_MATCH = 0xFFF0;
constexpr UINT16 SDP_CONN_FAILED = 0xFFF1;
constexpr UINT16 SDP_CFG_FAILED = 0xFFF2;
constexpr UINT16 SDP_GENERIC_ERROR = 0xFFF3;
constexpr UINT16 SDP_DB_FULL = 0xFFF4;
constexpr UINT16 SDP_SECURITY_ERR = 0xFFF6;
constexpr UINT16 SDP_CONN_REJECTED = 0xFFF7;
constexpr UINT16 SDP_CANCEL = 0xFFF8;

// ----- Data elements and attribute IDs ------------------------------------------------------------

constexpr UINT8 NULL_DESC_TYPE = 0;
constexpr UINT8 UINT_DESC_TYPE = 1;
constexpr UINT8 TWO_COMP_INT_DESC_TYPE = 2;
constexpr UINT8 UUID_DESC_TYPE = 3;
constexpr UINT8 TEXT_STR_DESC_TYPE = 4;
constexpr UINT8 BOOLEAN_DESC_TYPE = 5;
constexpr UINT8 DATA_ELE_SEQ_DESC_TYPE = 6;
constexpr UINT8 DATA_ELE_ALT_DESC_TYPE = 7;
constexpr UINT8 URL_DESC_TYPE = 8;

// Size index of a data-element header (its low 3 bits).
constexpr UINT8 SIZE_ONE_BYTE = 0;
constexpr UINT8 SIZE_TWO_BYTES = 1;
constexpr UINT8 SIZE_FOUR_BYTES = 2;
constexpr UINT8 SIZE_EIGHT_BYTES = 3;
constexpr UINT8 SIZE_SIXTEEN_BYTES = 4;
constexpr UINT8 SIZE_IN_NEXT_BYTE = 5;
constexpr UINT8 SIZE_IN_NEXT_WORD = 6;
constexpr UINT8 SIZE_IN_NEXT_LONG = 7;

constexpr UINT16 ATTR_ID_SERVICE_RECORD_HDL = 0x0000;
constexpr UINT16 ATTR_ID_SERVICE_CLASS_ID_LIST = 0x0001;
constexpr UINT16 ATTR_ID_SERVICE_ID = 0x0003;
constexpr UINT16 ATTR_ID_PROTOCOL_DESC_LIST = 0x0004;
constexpr UINT16 ATTR_ID_BROWSE_GROUP_LIST = 0x0005;
constexpr UINT16 ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST = 0x0006;
constexpr UINT16 ATTR_ID_BT_PROFILE_DESC_LIST = 0x0009;
constexpr UINT16 ATTR_ID_DOCUMENTATION_URL = 0x000A;
constexpr UINT16 ATTR_ID_CLIENT_EXE_URL = 0x000B;
constexpr UINT16 ATTR_ID_ADDITION_PROTO_DESC_LISTS = 0x000D;
constexpr UINT16 ATTR_ID_SERVICE_NAME = 0x0100;
constexpr UINT16 ATTR_ID_SERVICE_DESCRIPTION = 0x0101;
constexpr UINT16 ATTR_ID_SPECIFICATION_ID = 0x0200;
constexpr UINT16 ATTR_ID_VENDOR_ID = 0x0201;
constexpr UINT16 ATTR_ID_PRODUCT_ID = 0x0202;
constexpr UINT16 ATTR_ID_PRODUCT_VERSION = 0x0203;
constexpr UINT16 ATTR_ID_PRIMARY_RECORD = 0x0204;
constexpr UINT16 ATTR_ID_VENDOR_ID_SOURCE = 0x0205;
constexpr UINT16 ATTR_ID_VENDOR_EXT_1 = 0x8001;
constexpr UINT16 ATTR_ID_VENDOR_EXT_PIN = 0x8002;

constexpr UINT16 UUID_PROTOCOL_RFCOMM = 0x0003;
constexpr UINT16 UUID_PROTOCOL_L2CAP = 0x0100;
constexpr UINT16 UUID_SERVCLASS_SERIAL_PORT = 0x1101;
constexpr UINT16 UUID_SERVCLASS_PUBLIC_BROWSE_GROUP = 0x1002;
constexpr UINT16 UUID_SERVCLASS_PNP_INFORMATION = 0x1200;

constexpr UINT16 SDP_PSM = 0x0001;

// ----- Local database -----------------------------------------------------------------------------

constexpr int SDP_MAX_RECORDS = 46;
constexpr int SDP_MAX_REC_ATTR = 25;
constexpr int SDP_MAX_PAD_LEN = 400;
constexpr UINT32 SDP_FIRST_RECORD_HANDLE = 0x00010000;
constexpr int SDP_MAX_PROTOCOL_PARAMS = 2;
constexpr int SDP_MAX_ATTR_TEXT = 256;  // Device ID strings, terminating NUL included

struct tSDP_PROTOCOL_ELEM {
  UINT16 protocol_uuid;
  UINT16 num_params;
  UINT16 params[SDP_MAX_PROTOCOL_PARAMS];
};

constexpr int SDP_MAX_LIST_ELEMS_PER_LIST = 3;
struct tSDP_PROTO_LIST_ELEM {
  UINT16 num_elems;
  tSDP_PROTOCOL_ELEM list_elem[SDP_MAX_LIST_ELEMS_PER_LIST];
};

// Device ID (PnP Information) record.
struct tSDP_DI_RECORD {
  UINT16 vendor;
  UINT16 vendor_id_source;
  UINT16 product;
  UINT16 version;
  BOOLEAN primary_record;
  char client_executable_url[SDP_MAX_ATTR_TEXT];
  char service_description[SDP_MAX_ATTR_TEXT];
  char documentation_url[SDP_MAX_ATTR_TEXT];
};
struct tSDP_DI_GET_RECORD {
  UINT16 spec_id;
  tSDP_DI_RECORD rec;
};
constexpr UINT16 SDP_DI_SPEC_ID = 0x0103;

UINT32 SDP_CreateRecord(void);
BOOLEAN SDP_DeleteRecord(UINT32 handle);
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         const UINT8* p_val);
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id);
// The record as one data-element sequence: 1 (sequence at p_data + 1, *p_data_len its length) when
// it is below 256 bytes, 0 (at p_data) otherwise, -1 for an unknown record or missing argument.
// *p_data_len is the buffer's size on entry.
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len);

BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, const UINT16* p_service_uuids);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, const tSDP_PROTOCOL_ELEM* p_elem_list);
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, const tSDP_PROTO_LIST_ELEM* p_proto_list);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, const UINT16* p_uuids);
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8* type,
                        const UINT8* len, UINT8* const* p_val);

UINT16 SDP_SetLocalDiRecord(const tSDP_DI_RECORD* p_device_info, UINT32* p_handle);
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p_device_info, UINT32* p_handle);

// The vendor extension of the Device ID record. The vendor id it uses is a setting of this layer
// (kept across sdp_init; set it before the stack starts).
constexpr UINT16 VOR_EXT_DEFAULT_VENDOR_ID = 0x0D2E;
void VOR_ExtSetVendorId(UINT16 vendor_id);
// The vendor id of our Device ID records (the default until set).
UINT16 VOR_ExtGetVendorId(void);
BOOLEAN VOR_ExtCreateRecord(void);
BOOLEAN VOR_ExtAddPinCode(void);
UINT32 vor_sdp_show_ext(void* p_ignored, const char* p_text);

UINT8 SDP_SetTraceLevel(UINT8 new_level);
UINT16 bta_op_strnicmp(const char* a, const char* b, UINT32 n);

// ----- Connections and stack entry points ----------------------------------------------------------

void sdp_init(void);
// Puts sdp_init into the BTU's start-up seams and takes BTU timer type 5.
void sdp_install_seams(void);
UINT16 sdp_set_max_attr_list_size(UINT16 max_size);

// ----- Client and discovery database --------------------------------------------------------------
//
// The discovery database lives in the caller's memory: a 120-byte header followed by the records
// and attributes the client parses into it. The layout is observable (how many records fit), so
// it keeps the sizes the profiles were written against: a record takes 20 bytes, an attribute 8
// bytes plus its value rounded up to 4 (at least 12), a sequence 12 bytes plus its children. To
// hold those sizes with 64-bit pointers, the links between records and attributes are 32-bit
// offsets, each from the link field itself to its target (0: none); callers follow them through
// the accessors below, never by casting. The memory must be 8-byte aligned (any heap or GKI
// buffer is) and may move only while no search runs on it.

constexpr int SDP_MAX_UUID_FILTERS = 3;
constexpr int SDP_MAX_ATTR_FILTERS = 12;
constexpr UINT32 SDP_DISC_DB_HEADER_SIZE = 120;
constexpr UINT32 SDP_DISC_REC_SIZE = 20;
constexpr UINT32 SDP_DISC_ATTR_HDR_SIZE = 8;   // an attribute's size before its value
constexpr UINT32 SDP_DISC_ATTR_MIN_SIZE = 12;  // and its size at least
constexpr UINT16 SDP_DISC_ATTR_LEN_MASK = 0x0FFF;
constexpr UINT8 SDP_DISC_ATTR_TYPE_SHIFT = 12;
constexpr int SDP_MAX_DISC_SERVER_RECS = 46;   // record handles one search collects
constexpr UINT16 SDP_MAX_ATTR_LIST_SIZE = 496;  // attribute byte count asked for (MTU 512 - 16)

// A UUID of 2, 4 or 16 bytes; 16- and 32-bit ones as numbers, 128-bit ones as on the air.
constexpr int MAX_UUID_SIZE = 16;
struct tBT_UUID {
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[MAX_UUID_SIZE];
  } uu;
};

// A link inside the discovery database (see above).
template <class T>
class tSDP_DISC_LINK {
 public:
  T* get() const {
    return rel_ == 0 ? nullptr : reinterpret_cast<T*>(const_cast<UINT8*>(reinterpret_cast<const UINT8*>(this)) + rel_);
  }
  void set(const T* p_target) {
    rel_ = p_target == nullptr ? 0
                               : static_cast<INT32>(reinterpret_cast<const UINT8*>(p_target) -
                                                    reinterpret_cast<const UINT8*>(this));
  }

 private:
  INT32 rel_;
};

struct tSDP_DISC_ATTR;
union tSDP_DISC_ATVAL {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT8 array[4];  // as long as the value (the attribute's space grows with it)
  tSDP_DISC_LINK<tSDP_DISC_ATTR> p_sub_attr;  // sequences and alternatives
};

struct tSDP_DISC_ATTR {
  tSDP_DISC_LINK<tSDP_DISC_ATTR> p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;  // data-element type in the top 4 bits, value length in the low 12
  tSDP_DISC_ATVAL attr_value;

  UINT8 type() const { return static_cast<UINT8>(attr_len_type >> SDP_DISC_ATTR_TYPE_SHIFT); }
  UINT16 len() const { return static_cast<UINT16>(attr_len_type & SDP_DISC_ATTR_LEN_MASK); }
  tSDP_DISC_ATTR* next() const { return p_next_attr.get(); }
  tSDP_DISC_ATTR* first_sub() const { return attr_value.p_sub_attr.get(); }
};
static_assert(sizeof(tSDP_DISC_ATTR) == 12);

struct tSDP_DISC_REC {
  tSDP_DISC_LINK<tSDP_DISC_ATTR> p_first_attr;
  tSDP_DISC_LINK<tSDP_DISC_REC> p_next_rec;
  UINT32 time_read;
  BD_ADDR remote_bd_addr;

  tSDP_DISC_ATTR* first_attr() const { return p_first_attr.get(); }
  tSDP_DISC_REC* next() const { return p_next_rec.get(); }
};
static_assert(sizeof(tSDP_DISC_REC) == SDP_DISC_REC_SIZE);

struct tSDP_DISCOVERY_DB {
  union {
    UINT8* p_raw_data;  // optional copy of the raw responses, set by the caller after init
    UINT64 raw_data_slot;
  };
  UINT32 mem_size;  // the caller's length minus the header
  UINT32 mem_free;
  tSDP_DISC_LINK<tSDP_DISC_REC> p_first_rec;
  tSDP_DISC_LINK<UINT8> p_free_mem;
  UINT32 raw_size;
  UINT32 raw_used;
  tBT_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_uuid_filters;
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];

  tSDP_DISC_REC* first_rec() const { return p_first_rec.get(); }
};
static_assert(sizeof(tSDP_DISCOVERY_DB) == SDP_DISC_DB_HEADER_SIZE);

typedef void(tSDP_DISC_CMPL_CB)(UINT16 result);

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid,
                            const tBT_UUID* p_uuid_list, UINT16 num_attr, const UINT16* p_attr_list);
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb);
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db,
                                          tSDP_DISC_CMPL_CB* p_cb);
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB* p_db);

tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISCOVERY_DB* p_db, UINT16 attr_id, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id);
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB* p_db, const tBT_UUID* p_uuid,
                                       tSDP_DISC_REC* p_start_rec);
BOOLEAN SDP_FindServiceUUIDInRec(tSDP_DISC_REC* p_rec, tBT_UUID* p_uuid);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem);
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version);

UINT16 SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len, tSDP_DISC_CMPL_CB* p_cb);
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB* p_db);
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD* p_device_info, tSDP_DISCOVERY_DB* p_db);

// The pointer past a data element's length field, with the value length in *p_len: size indexes
// 0..4 are 1, 2, 4, 8, 16 bytes (pointer unchanged), 5..7 a 1-, 2- or 4-byte length (of which the
// low 16 bits count). Reads the length bytes unchecked: the caller knows they are there.
UINT8* sdpu_get_len_from_type(UINT8* p, UINT8 type, UINT32* p_len);
BOOLEAN sdpu_compare_bt_uuids(const tBT_UUID* p_uuid1, const tBT_UUID* p_uuid2);
