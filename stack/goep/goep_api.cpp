// GOEP services: service records, security registration, the call-in messages and status names.
#include "stack/goep/goep_api.h"

#include "stack/goep/ftp_int.h"
#include "stack/goep/opp_int.h"

#include <cstring>

#include "base/trace.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_record_util.h"

// Builds the SDP records of OBEX servers, passes their security settings to BTM and posts
// file-system answers to the BTU task. Both register calls check their arguments, then share one
// template that creates the record and takes the transport's protocol list from a lambda. The
// response functions allocate through one helper, fill in their own fields and hand the buffer
// over through goep_send_msg. Tracing reads its level from goep_cb, which GOEP_Init clears, so a
// level set before that call is lost.
tGOEP_CB goep_cb;
void (*goep_send_msg)(UINT8 task_id, UINT8 mbox, void* p_msg) = GKI_send_msg;

namespace {

constexpr UINT32 GOEP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 GOEP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 GOEP_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 GOEP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 GOEP_TRACE_TYPE_DEBUG = 0x000B0004;
// The arguments are evaluated only when the level is high enough, so they must not have side
// effects the code relies on.
#define GOEP_TRACE(level, type, ...) \
  do { if (goep_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define GOEP_TRACE_WARNING(...) GOEP_TRACE(BT_TRACE_LEVEL_WARNING, GOEP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define GOEP_TRACE_API(...) GOEP_TRACE(BT_TRACE_LEVEL_API, GOEP_TRACE_TYPE_API, __VA_ARGS__)
#define GOEP_TRACE_EVENT(...) GOEP_TRACE(BT_TRACE_LEVEL_EVENT, GOEP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define GOEP_TRACE_DEBUG(...) GOEP_TRACE(BT_TRACE_LEVEL_DEBUG, GOEP_TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr UINT8 kDefaultTraceLevel = 5;
constexpr UINT16 kUuidProtocolObex = 0x0008;
constexpr UINT16 kRfcommPsm = 3;
constexpr UINT32 kRfcommMuxProtocol = 3;
constexpr UINT8 kBtuMbox = 0;  // the BTU task's mailbox of messages from above

// The lowest bit must be set and bit 8 clear: 0x1005 & 0x0101 gives 0x0001 and passes, while
// 0x1004 gives 0 and 0x0103 gives 0x0101, so both are refused.
bool valid_psm(UINT16 psm) { return (psm & 0x0101) == 0x0001; }

// The common tail of a GOEP record: classes, name, profile, browse group; `add_proto` adds the
// transport's own protocol list between classes and name.
template <typename AddProto>
tGOEP_STATUS register_record(const char* p_name, UINT32* p_record, UINT8 num_uuids, const UINT16* p_uuids,
                             UINT16 profile_uuid, UINT16 version, AddProto add_proto) {
  const UINT32 record = SDP_CreateRecord();
  // Handle 0 means no record was created, so there is nothing to delete on this path.
  if (record == 0) return GOEP_RESOURCES;
  bool ok = SDP_AddServiceClassIdList(record, num_uuids, p_uuids) == TRUE;
  // From here each step runs only while `ok` still holds, so the first failure skips the rest and
  // leads to the one clean-up below.
  ok = ok && add_proto(record);
  if (ok && p_name != nullptr && p_name[0] != '\0') ok = sdp_add_text_attr(record, ATTR_ID_SERVICE_NAME, p_name);
  if (ok && version != 0) ok = SDP_AddProfileDescriptorList(record, profile_uuid, version) == TRUE;
  if (ok) {
    const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok = SDP_AddUuidSequence(record, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) == TRUE;
  }
  if (!ok) {
    // A half-built record must not stay in the database. The caller's *p_record is written only
    // after this point, so it keeps its old value on failure.
    SDP_DeleteRecord(record);
    GOEP_TRACE_DEBUG("GOEP_Register status: %d", GOEP_ERROR);
    return GOEP_ERROR;
  }
  *p_record = record;
  GOEP_TRACE_EVENT("GOEP:  Register with SDP returns handle 0x%08x", record);
  return GOEP_SUCCESS;
}

// A message of `T` for the BTU task: header cleared, `event` set.
template <typename T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  // The response functions set only the event and their own fields, so the remaining header fields
  // reach the receiver as zero.
  std::memset(p, 0, sizeof(T));
  p->hdr.event = event;
  return p;
}

}  // namespace

void GOEP_Init(void) {
  std::memset(&goep_cb, 0, sizeof(goep_cb));
  goep_cb.trace_level = kDefaultTraceLevel;
}

UINT8 GOEP_SetTraceLevel(UINT8 level) {
  goep_cb.trace_level = level;
  return goep_cb.trace_level;
}

const char* GOEP_ErrorName(tGOEP_STATUS status) {
  switch (status) {
    case GOEP_SUCCESS: return "GOEP_SUCCESS (0x00)";
    case GOEP_ERROR: return "GOEP_ERROR (0x01)";
    case GOEP_RESOURCES: return "GOEP_RESOURCES (0x02)";
    case GOEP_INVALID_PARAM: return "GOEP_INVALID_PARAM (0x03)";
    default: return "UNKNOWN GOEP ERROR";
  }
}

tGOEP_STATUS GOEP_Register(const char* p_name, UINT32* p_record, UINT8 scn, UINT8 num_uuids, const UINT16* p_uuids,
                           UINT16 profile_uuid, UINT16 version) {
  // This check has to come before the trace, which reads *p_record.
  if (p_record == nullptr || scn == 0) return GOEP_INVALID_PARAM;
  GOEP_TRACE_API("GOEP:  Register with SDP:  scn %d, record:0x%08x", scn, *p_record);
  return register_record(p_name, p_record, num_uuids, p_uuids, profile_uuid, version, [scn](UINT32 record) {
    // RFCOMM carries the channel as its one parameter; L2CAP and OBEX have none here. The order
    // runs from the lowest layer up.
    const tSDP_PROTOCOL_ELEM proto[3] = {
        {UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {scn}}, {kUuidProtocolObex, 0, {}}};
    return SDP_AddProtocolList(record, 3, proto) == TRUE;
  });
}

tGOEP_STATUS GOEP_Register2(const char* p_name, UINT32* p_record, UINT16 psm, UINT8 num_uuids,
                            const UINT16* p_uuids, UINT16 profile_uuid, UINT16 version) {
  if (p_record == nullptr || !valid_psm(psm)) return GOEP_INVALID_PARAM;
  GOEP_TRACE_API("GOEP:  Register with SDP(2):  psm 0x%x, record:0x%08x", psm, *p_record);
  return register_record(p_name, p_record, num_uuids, p_uuids, profile_uuid, version, [psm](UINT32 record) {
    const tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {kUuidProtocolObex, 0, {}}};
    // SDP values travel high byte first, so the PSM is split by hand whatever the host's byte
    // order: 0x1005 becomes 0x10, 0x05.
    const UINT8 value[2] = {static_cast<UINT8>(psm >> 8), static_cast<UINT8>(psm)};
    return SDP_AddProtocolList(record, 2, proto) == TRUE &&
           SDP_AddAttribute(record, GOEP_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof(value), value) == TRUE;
  });
}

tGOEP_STATUS GOEP_AddProtoLists(UINT32 record, UINT8 scn) {
  if (record == 0 || scn == 0) return GOEP_INVALID_PARAM;
  tSDP_PROTO_LIST_ELEM list = {};
  list.num_elems = 3;
  list.list_elem[0] = {UUID_PROTOCOL_L2CAP, 0, {}};
  list.list_elem[1] = {UUID_PROTOCOL_RFCOMM, 1, {scn}};
  list.list_elem[2] = {kUuidProtocolObex, 0, {}};
  // The count of 1 matches the single list built above; the call's result is narrowed to success
  // or the general error.
  const tGOEP_STATUS status = SDP_AddAdditionProtoLists(record, 1, &list) ? GOEP_SUCCESS : GOEP_ERROR;
  GOEP_TRACE_DEBUG("GOEP_AddProtoLists status: %s", GOEP_ErrorName(status));
  return status;
}

BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT8 level, UINT8 scn) {
  // The array holds 22 zeroed bytes and strncpy writes at most 21, so the last byte stays NUL. A
  // 30-character name is cut to its first 21 and is still terminated.
  char name[GOEP_SECURITY_NAME_MAX + 1] = {};
  if (p_name != nullptr) std::strncpy(name, p_name, GOEP_SECURITY_NAME_MAX);
  GOEP_TRACE_EVENT("GOEP:  Set Security Mode;  name '%s'; service %d; level 0x%02x;  scn %d", name, service_id,
                   level, scn);
  // All RFCOMM channels share PSM 3, so the multiplexer protocol and `scn` are passed along to
  // tell this service from others on the same PSM.
  if (BTM_SetSecurityLevel(is_originator, name, service_id, level, kRfcommPsm, kRfcommMuxProtocol, scn)) return TRUE;
  GOEP_TRACE_WARNING("GOEP:  Security Registration failed for %s", name);
  return FALSE;
}

void GOEP_SendMsg(void* p_msg) {
  if (p_msg != nullptr) goep_send_msg(BTU_TASK, kBtuMbox, p_msg);
}

void GOEP_FreeBuf(void** pp_buf) {
  // Taking the pointer's address lets the caller's own copy be cleared, so a repeated call with it
  // returns here instead of freeing twice.
  if (pp_buf == nullptr || *pp_buf == nullptr) return;
  GKI_freebuf(*pp_buf);
  *pp_buf = nullptr;
}

void* GOEP_OpenRsp(UINT32 fd, UINT16 status, UINT32 file_size, UINT16 event) {
  auto* p = new_msg<tGOEP_OPEN_RSP>(event);
  if (p == nullptr) return nullptr;
  p->fd = fd;
  p->status = status;
  p->file_size = file_size;
  // Every field must be set before this call, because the receiver owns the buffer afterwards and
  // may already have freed it. The returned pointer serves only as a sign that the message was
  // posted.
  GOEP_SendMsg(p);
  return p;
}

void* GOEP_ReadRsp(UINT32 fd, UINT16 status, UINT16 num_read, UINT16 event) {
  auto* p = new_msg<tGOEP_READ_RSP>(event);
  if (p == nullptr) return nullptr;
  p->fd = fd;
  p->status = status;
  p->bytes_read = num_read;
  GOEP_SendMsg(p);
  return p;
}

void* GOEP_WriteRsp(UINT32 fd, UINT16 status, UINT16 event) {
  auto* p = new_msg<tGOEP_WRITE_RSP>(event);
  if (p == nullptr) return nullptr;
  p->fd = fd;
  p->status = status;
  GOEP_SendMsg(p);
  return p;
}

// Carries no file descriptor, so the receiver has just the event and status to match the answer to
// its request.
void* GOEP_DirentryRsp(UINT16 status, UINT16 event) {
  auto* p = new_msg<tGOEP_DIRENTRY_RSP>(event);
  if (p == nullptr) return nullptr;
  p->status = status;
  GOEP_SendMsg(p);
  return p;
}

void goep_install_seams(void) {
  // Only stores the function's address; goep_cb is not cleared until the stack calls through it.
  btu_seams.GOEP_Init = GOEP_Init;
  ftp_install();
  opp_install();
}
