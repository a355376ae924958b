// PAN's SDP records and security, and its connection records.
#include <cstring>

#include "stack/btm/btm_sec.h"
#include "stack/bnep/bnep_api.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

constexpr UINT16 ATTR_ID_SERVICE_AVAILABILITY = 0x0008;
constexpr UINT16 ATTR_ID_SECURITY_DESCRIPTION = 0x030A;
constexpr UINT16 ATTR_ID_NET_ACCESS_TYPE = 0x030B;
constexpr UINT16 ATTR_ID_MAX_NET_ACCESS_RATE = 0x030C;
constexpr UINT16 kProfileVersion = 0x0100;
constexpr UINT16 kLangEnglish = 0x656E;  // "en"
constexpr UINT16 kEncodingUtf8 = 106;
constexpr UINT16 kLangBase = 0x0100;
constexpr UINT8 kAvailable = 0xFF;
constexpr UINT16 kNetAccessOther = 0x0005;
// 10,000,000 bits / 8 = 1,250,000 octets.
constexpr UINT32 kNapRate = 1250000;  // octets per second: 10 Mbit/s Ethernet

// L2CAP on PSM 15, then BNEP 1.0 with the network packet types it carries (IPv4, ARP).
constexpr UINT8 kProtocolList[] = {
    0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x0F,                                     // L2CAP, PSM 15
    0x35, 0x0E, 0x19, 0x00, 0x0F, 0x09, 0x01, 0x00,                                     // BNEP 1.0
    0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06};                                    // 0x0800, 0x0806
// Three rows of eight octets. The assert catches a lost or added octet, but not a nested length
// that no longer fits its contents.
static_assert(sizeof(kProtocolList) == 24);

// Whatever is neither PANU nor GN gets the NAP id, so callers must pass one of the three role
// UUIDs.
UINT8 SecServiceOf(UINT16 uuid) {
  if (uuid == UUID_SERVCLASS_PANU) return BTM_SEC_SERVICE_BNEP_PANU;
  if (uuid == UUID_SERVCLASS_GN) return BTM_SEC_SERVICE_BNEP_GN;
  return BTM_SEC_SERVICE_BNEP_NAP;
}

// SDP integers go high octet first: 0x0005 is stored as 00 05.
bool Add16(UINT32 h, UINT16 id, UINT16 v) {
  const UINT8 b[2] = {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
  return SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, b) != FALSE;
}

}  // namespace

// Builds the role's SDP record, then registers its security level. A return of 0 means only that
// no record could be created, in which case security is not registered either; later failures are
// traced and the handle is still returned.
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc) {
  const UINT32 h = SDP_CreateRecord();
  if (h == 0) {
    PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
    return 0;
  }
  // `ok` is gathered with &=, which does not short-circuit, so one failed attribute does not stop
  // the rest from being added.
  bool ok = SDP_AddServiceClassIdList(h, 1, &uuid) != FALSE;
  ok &= SDP_AddAttribute(h, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, sizeof(kProtocolList),
                         kProtocolList) != FALSE;
  ok &= SDP_AddAttribute(h, ATTR_ID_SERVICE_AVAILABILITY, UINT_DESC_TYPE, 1, &kAvailable) != FALSE;
  ok &= SDP_AddLanguageBaseAttrIDList(h, kLangEnglish, kEncodingUtf8, kLangBase) != FALSE;
  ok &= SDP_AddProfileDescriptorList(h, uuid, kProfileVersion) != FALSE;
  ok &= sdp_add_text_attr(h, ATTR_ID_SERVICE_NAME, p_name);
  ok &= sdp_add_text_attr(h, ATTR_ID_SERVICE_DESCRIPTION, p_desc);
  ok &= Add16(h, ATTR_ID_SECURITY_DESCRIPTION, sec_mask != 0 ? 0x0001 : 0x0000);
  // Only the NAP record carries the network access type and rate. The rate is written high octet
  // first: 1250000 is 00 13 12 D0.
  if (uuid == UUID_SERVCLASS_NAP) {
    ok &= Add16(h, ATTR_ID_NET_ACCESS_TYPE, kNetAccessOther);
    const UINT8 rate[4] = {static_cast<UINT8>(kNapRate >> 24), static_cast<UINT8>(kNapRate >> 16),
                           static_cast<UINT8>(kNapRate >> 8), static_cast<UINT8>(kNapRate)};
    ok &= SDP_AddAttribute(h, ATTR_ID_MAX_NET_ACCESS_RATE, UINT_DESC_TYPE, 4, rate) != FALSE;
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) != FALSE;
  if (!ok) PAN_TRACE_ERROR("PAN_SetRole - could not complete the SDP record of 0x%x", uuid);

  const UINT8 id = SecServiceOf(uuid);
  // Registered once for each value of the first argument; &= makes the second call run even if the
  // first failed.
  bool sec = BTM_SetSecurityLevel(TRUE, p_name, id, sec_mask, BT_PSM_BNEP, BNEP_SEC_PROTOCOL_ID, uuid) != FALSE;
  sec &= BTM_SetSecurityLevel(FALSE, p_name, id, sec_mask, BT_PSM_BNEP, BNEP_SEC_PROTOCOL_ID, uuid) != FALSE;
  if (!sec) {
    PAN_TRACE_ERROR(uuid == UUID_SERVCLASS_PANU ? "PAN Security Registration failed for PANU"
                    : uuid == UUID_SERVCLASS_GN ? "PAN Security Registration failed for GN"
                                                : "PAN Security Registration failed for NAP");
  }
  return h;
}

// Returns a cleared slot holding only handle and address, or null for a duplicate or a full table.
// It neither sets con_state nor counts the connection: the caller must do both, or the slot still
// passes for free.
tPAN_CONN* pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle) {
  // A full pass for duplicates comes first, since a free slot may lie before the matching record.
  // One match, handle or address, is enough, so two records cannot both wait with
  // PAN_INVALID_HANDLE.
  for (const tPAN_CONN& p : pan_cb.pcb) {
    if (p.con_state == PAN_STATE_IDLE) continue;
    if (p.handle == handle || std::memcmp(p.rem_bda, p_bda, BD_ADDR_LEN) == 0) return nullptr;
  }
  for (tPAN_CONN& p : pan_cb.pcb) {
    if (p.con_state != PAN_STATE_IDLE) continue;
    p = {};
    p.handle = handle;
    std::memcpy(p.rem_bda, p_bda, BD_ADDR_LEN);
    return &p;
  }
  return nullptr;
}

// The state test matters because a cleared slot has handle 0 and would otherwise match a search
// for that handle.
tPAN_CONN* pan_get_pcb_by_handle(UINT16 handle) {
  for (tPAN_CONN& p : pan_cb.pcb)
    if (p.con_state != PAN_STATE_IDLE && p.handle == handle) return &p;
  return nullptr;
}

// Also finds connections that are still starting, so callers that send data must check for
// PAN_STATE_CONNECTED themselves.
tPAN_CONN* pan_get_pcb_by_addr(const BD_ADDR p_bda) {
  for (tPAN_CONN& p : pan_cb.pcb)
    if (p.con_state != PAN_STATE_IDLE && std::memcmp(p.rem_bda, p_bda, BD_ADDR_LEN) == 0) return &p;
  return nullptr;
}

// Disconnects each slot in use, whatever its state, and resets the shared role and count. It calls
// neither the state callback nor the bridge callback itself.
void pan_close_all_connections(void) {
  for (tPAN_CONN& p : pan_cb.pcb) {
    if (p.con_state == PAN_STATE_IDLE) continue;
    // Needs the handle, so it must precede the clearing of the slot.
    BNEP_Disconnect(p.handle);
    p = {};
  }
  pan_cb.active_role = PAN_ROLE_INACTIVE;
  pan_cb.num_conns = 0;
}

// Turns a UUID into the bit used in pan_cb.role, e.g. 0x1117 into 0x02. An unknown UUID gives 0,
// which matches no role in a mask test.
UINT8 pan_role_of_uuid(UINT16 uuid) {
  switch (uuid) {
    case UUID_SERVCLASS_PANU: return PAN_ROLE_CLIENT;
    case UUID_SERVCLASS_GN: return PAN_ROLE_GN_SERVER;
    case UUID_SERVCLASS_NAP: return PAN_ROLE_NAP_SERVER;
    default: return 0;
  }
}

// Writes one line for each of the seven slots, idle ones included, and only if the trace level
// reaches debug.
void pan_dump_status(void) {
  PAN_TRACE_DEBUG("PAN role %x, active role %d, num_conns %d", pan_cb.role, pan_cb.active_role, pan_cb.num_conns);
  for (int i = 0; i < MAX_PAN_CONNS; ++i) {
    const tPAN_CONN& p = pan_cb.pcb[i];
    PAN_TRACE_DEBUG("%d state %d, handle %d, src 0x%x, dst 0x%x, BD %x.%x.%x.%x.%x.%x", i, p.con_state, p.handle,
                    p.src_uuid, p.dst_uuid, p.rem_bda[0], p.rem_bda[1], p.rem_bda[2], p.rem_bda[3], p.rem_bda[4],
                    p.rem_bda[5]);
  }
}
