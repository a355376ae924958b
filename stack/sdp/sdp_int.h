// Internals of SDP shared by its sources (not for use outside stack/sdp/).
#pragma once

#include <cstddef>

#include "base/byte_reader.h"
#include "base/trace.h"
#include "gki/gki.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"

constexpr UINT32 SDP_TRACE_TYPE_ERROR = 0x00070000;
constexpr UINT32 SDP_TRACE_TYPE_WARNING = 0x00070001;
constexpr UINT32 SDP_TRACE_TYPE_API = 0x00070002;
constexpr UINT32 SDP_TRACE_TYPE_EVENT = 0x00070003;
constexpr UINT32 SDP_TRACE_TYPE_DEBUG = 0x00070004;

#define SDP_TRACE_ERROR(...) \
  do { if (sdp_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(SDP_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define SDP_TRACE_WARNING(...) \
  do { if (sdp_cb.trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(SDP_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define SDP_TRACE_API(...) \
  do { if (sdp_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(SDP_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define SDP_TRACE_EVENT(...) \
  do { if (sdp_cb.trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg(SDP_TRACE_TYPE_EVENT, __VA_ARGS__); } while (0)
#define SDP_TRACE_DEBUG(...) \
  do { if (sdp_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(SDP_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// ----- PDUs ------------------------------------------------------------------------------------------

constexpr UINT8 SDP_PDU_ERROR_RESPONSE = 0x01;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_REQ = 0x02;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_RSP = 0x03;
constexpr UINT8 SDP_PDU_SERVICE_ATTR_REQ = 0x04;
constexpr UINT8 SDP_PDU_SERVICE_ATTR_RSP = 0x05;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_ATTR_REQ = 0x06;
constexpr UINT8 SDP_PDU_SERVICE_SEARCH_ATTR_RSP = 0x07;

constexpr UINT16 SDP_PDU_HDR_LEN = 5;  // PDU ID, transaction ID, parameter length
constexpr UINT8 SDP_DATA_BUF_POOL = 2;
constexpr UINT16 SDP_MTU_SIZE = 512;
constexpr UINT16 SDP_FLUSH_TO = 0xFFFF;
constexpr UINT32 SDP_INACT_TIMEOUT_SEC = 30;
constexpr int SDP_MAX_CONNECTIONS = 4;
constexpr UINT16 SDP_MAX_LIST_BYTE_COUNT = 1800;  // client's accumulated response
constexpr UINT8 SDP_MAX_CONTINUATION_LEN = 16;
constexpr UINT8 SDP_CONTINUATION_LEN = 2;  // the server's own continuation state
constexpr int SDP_MAX_PATTERN_UUIDS = 15;
constexpr int SDP_MAX_ATTR_RANGES = 15;
constexpr int SDP_MAX_NEST_LEVELS = 4;     // sequence levels searched and parsed
// Header bytes of the data elements the stack writes.
constexpr UINT8 SDP_SEQ_HDR_1 = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_BYTE;  // 0x35
constexpr UINT8 SDP_SEQ_HDR_2 = (DATA_ELE_SEQ_DESC_TYPE << 3) | SIZE_IN_NEXT_WORD;  // 0x36
constexpr UINT8 SDP_UINT16_HDR = (UINT_DESC_TYPE << 3) | SIZE_TWO_BYTES;           // 0x09
constexpr UINT8 SDP_UINT32_HDR = (UINT_DESC_TYPE << 3) | SIZE_FOUR_BYTES;          // 0x0A
constexpr UINT8 SDP_UINT8_HDR = (UINT_DESC_TYPE << 3) | SIZE_ONE_BYTE;             // 0x08
constexpr UINT8 SDP_UUID16_HDR = (UUID_DESC_TYPE << 3) | SIZE_TWO_BYTES;           // 0x19
constexpr UINT8 SDP_UUID32_HDR = (UUID_DESC_TYPE << 3) | SIZE_FOUR_BYTES;          // 0x1A
constexpr UINT8 SDP_UUID128_HDR = (UUID_DESC_TYPE << 3) | SIZE_SIXTEEN_BYTES;      // 0x1C

// ----- Local database --------------------------------------------------------------------------------

struct tSDP_ATTRIBUTE {
  UINT32 len;
  UINT16 pad_offset;  // where the value starts in the record's pad
  UINT16 id;
  UINT8 type;
};

struct tSDP_RECORD {
  UINT32 record_handle;
  UINT32 free_pad_ptr;  // pad bytes in use
  UINT16 num_attributes;
  tSDP_ATTRIBUTE attribute[SDP_MAX_REC_ATTR];
  UINT8 attr_pad[SDP_MAX_PAD_LEN];

  const UINT8* value(const tSDP_ATTRIBUTE& a) const { return attr_pad + a.pad_offset; }
};

struct tSDP_DB {
  UINT32 di_primary_handle;
  UINT16 num_records;
  tSDP_RECORD record[SDP_MAX_RECORDS];
};

// ----- Connection blocks -----------------------------------------------------------------------------

constexpr UINT8 SDP_STATE_IDLE = 0;
constexpr UINT8 SDP_STATE_CONN_SETUP = 1;
constexpr UINT8 SDP_STATE_CFG_SETUP = 2;
constexpr UINT8 SDP_STATE_CONNECTED = 3;

constexpr UINT8 SDP_FLAGS_IS_ORIG = 0x01;
constexpr UINT8 SDP_FLAGS_HIS_CFG_DONE = 0x02;
constexpr UINT8 SDP_FLAGS_MY_CFG_DONE = 0x04;

constexpr UINT8 SDP_DISC_WAIT_CONN = 0;
constexpr UINT8 SDP_DISC_WAIT_HANDLES = 1;
constexpr UINT8 SDP_DISC_WAIT_ATTR = 2;
constexpr UINT8 SDP_DISC_WAIT_SEARCH_ATTR = 3;
constexpr UINT8 SDP_DISC_WAIT_CANCEL = 5;

// Where the server's response in progress stands: the next record (search-attribute), the next
// attribute of that record and how many bytes of it went out already.
struct tSDP_CONT_INFO {
  UINT16 next_attr_index;
  UINT16 next_attr_start_offset;
  UINT16 next_rec_index;
  BOOLEAN rec_hdr_sent;  // the current record's own sequence header is out
};

struct tCONN_CB {
  UINT8 con_state;
  UINT8 con_flags;
  BD_ADDR device_address;
  tGKI_TIMER_LIST_ENT timer_entry;
  UINT16 rem_mtu_size;
  UINT16 connection_id;
  UINT16 list_len;      // client: bytes accumulated; server: unused
  UINT8* rsp_list;      // client: accumulated response (GKI); server: scratch of a response in progress
  tSDP_DISCOVERY_DB* p_db;
  tSDP_DISC_CMPL_CB* p_cb;
  UINT32 handles[SDP_MAX_DISC_SERVER_RECS];
  UINT16 num_handles;
  UINT16 cur_handle;
  UINT16 transaction_id;
  UINT16 disconnect_reason;
  UINT8 disc_state;
  BOOLEAN is_attr_search;
  // Server: units (handles or bytes) sent so far in the response in progress, and its position.
  UINT16 cont_offset;
  tSDP_CONT_INFO cont_info;
};

struct tSDP_CB {
  L2C_CFG_INFO l2cap_my_cfg;
  tCONN_CB ccb[SDP_MAX_CONNECTIONS];
  tSDP_DB server_db;
  L2C_REG_CBACKS reg_info;
  UINT16 max_attr_list_size;
  UINT16 max_recs_per_search;
  UINT8 trace_level;
};

extern tSDP_CB sdp_cb;

// ----- Reads of outside bytes --------------------------------------------------------------------------

// SDP is big-endian; its data elements carry their own type and length.
class SdpReader : public BeReader {
 public:
  using BeReader::BeReader;
  // A data element's header: its type and value length. Fails when the length field or the value
  // would run past the end.
  bool ElementHeader(UINT8* p_type, UINT32* p_len);
};

inline UINT8* sdp_put8(UINT8* p, UINT8 v) { *p = v; return p + 1; }
inline UINT8* sdp_put16(UINT8* p, UINT16 v) { p[0] = static_cast<UINT8>(v >> 8); p[1] = static_cast<UINT8>(v); return p + 2; }
inline UINT8* sdp_put32(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 24); p[1] = static_cast<UINT8>(v >> 16);
  p[2] = static_cast<UINT8>(v >> 8); p[3] = static_cast<UINT8>(v);
  return p + 4;
}

// ----- Between the sources -----------------------------------------------------------------------------

// sdp_db.cpp
tSDP_RECORD* sdp_db_find_record(UINT32 handle);
void sdp_db_reset(void);
// The data-element header of a stored attribute's value and its length; the whole attribute element
// (ID element, value header, value).
UINT16 sdpu_value_hdr(const tSDP_ATTRIBUTE& a, UINT8* p_hdr);
UINT32 sdpu_attr_elem_len(const tSDP_ATTRIBUTE& a);
// Writes the attribute element at p (sdpu_attr_elem_len bytes); returns the end.
UINT8* sdpu_build_attrib_entry(UINT8* p, const tSDP_RECORD& rec, const tSDP_ATTRIBUTE& a);

// sdp_main.cpp
tCONN_CB* sdpu_allocate_ccb(void);
tCONN_CB* sdpu_find_ccb_by_cid(UINT16 cid);
tCONN_CB* sdpu_find_ccb_by_db(const tSDP_DISCOVERY_DB* p_db);
void sdpu_release_ccb(tCONN_CB* p_ccb);
tCONN_CB* sdp_conn_originate(const BD_ADDR p_bd_addr);
void sdp_disconnect(tCONN_CB* p_ccb, UINT16 reason);
void sdp_conn_timer_expired(tGKI_TIMER_LIST_ENT* p_tle);
// An outgoing PDU buffer (pool 2, PDU at offset 13) and its start; null when none.
BT_HDR* sdpu_get_pdu_buf(UINT8** pp_start);
void sdpu_build_n_send_error(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code);

// sdp_server.cpp
void sdp_server_handle_client_req(tCONN_CB* p_ccb, BT_HDR* p_msg);

// sdp_discovery.cpp
void sdp_disc_connected(tCONN_CB* p_ccb);
void sdp_disc_server_rsp(tCONN_CB* p_ccb, BT_HDR* p_msg);

// sdp_utils.cpp: a UUID element's bytes compared with another's through the Base UUID.
BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2, UINT16 len2);
