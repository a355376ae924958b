// The SPP library: named serial ports over RFCOMM, servers with their SDP record and clients that
// find the service by inquiry and SDP.
#include "stack/rfcomm/spp_api.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gap/gap_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/rfcomm/spp_int.h"

// Holds the port records and the state of one discovery: its owner, the SDP database and the
// inquiry list. Clients share that discovery, so only one of them can search at a time.
tSPP_CB spp_cb;

namespace {

constexpr UINT32 SPP_TRACE_TYPE_ERROR = 0x000A0000;
constexpr UINT32 SPP_TRACE_TYPE_WARNING = 0x000A0001;
constexpr UINT32 SPP_TRACE_TYPE_API = 0x000A0002;
constexpr UINT32 SPP_TRACE_TYPE_EVENT = 0x000A0003;
constexpr UINT32 SPP_TRACE_TYPE_DEBUG = 0x000A0004;

#define SPP_TRACE(level, type, ...) \
  do { if (spp_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define SPP_TRACE_ERROR(...) SPP_TRACE(BT_TRACE_LEVEL_ERROR, SPP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define SPP_TRACE_WARNING(...) SPP_TRACE(BT_TRACE_LEVEL_WARNING, SPP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define SPP_TRACE_API(...) SPP_TRACE(BT_TRACE_LEVEL_API, SPP_TRACE_TYPE_API, __VA_ARGS__)
#define SPP_TRACE_EVENT(...) SPP_TRACE(BT_TRACE_LEVEL_EVENT, SPP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define SPP_TRACE_DEBUG(...) SPP_TRACE(BT_TRACE_LEVEL_DEBUG, SPP_TRACE_TYPE_DEBUG, __VA_ARGS__)

constexpr UINT8 kSppServiceId = 1;
constexpr UINT32 kRfcommProtocol = 3;
constexpr UINT8 kSecFlagsMask = 0x3F;
constexpr UINT8 kSppFlowType = 0x0C;  // RTS/CTS both ways
constexpr UINT32 kRetrySeconds = 1;
constexpr UINT8 kSdpPool = 3;
// Names compare on the field sizes, terminator included.
constexpr size_t kPortNameCompare = SPP_PORT_NAME_LEN + 1;
constexpr size_t kServiceNameCompare = SPP_SERVICE_NAME_LEN + 1;
// The inquiry a client without an address runs.
constexpr UINT8 kInquiryDuration = 9;
constexpr UINT8 kInquiryMaxResponses = 10;

const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsAny(const BD_ADDR a) { return std::memcmp(a, kAnyAddr, BD_ADDR_LEN) == 0; }

// ----- Records -----------------------------------------------------------------------------------

tSPP_REC* FindByPortName(const char* p_name) {
  for (tSPP_REC& r : spp_cb.rec)
    if (r.in_use && std::strncmp(r.port_name, p_name, kPortNameCompare) == 0) return &r;
  return nullptr;
}

tSPP_REC* FindByHandle(UINT16 handle) {
  for (tSPP_REC& r : spp_cb.rec)
    if (r.in_use && r.handle == handle) return &r;
  return nullptr;
}

// Client records are passed over: their service_name is the one they look for elsewhere, so it
// does not clash with a server offered here.
bool ServiceNameUsed(const char* p_name) {
  for (const tSPP_REC& r : spp_cb.rec)
    if (r.in_use && r.is_server && std::strncmp(r.service_name, p_name, kServiceNameCompare) == 0) return true;
  return false;
}

tSPP_REC* AllocRecord() {
  for (tSPP_REC& r : spp_cb.rec) {
    if (!r.in_use) {
      // Clearing first lets later code read a zero handle, scn or sdp_handle as not obtained yet.
      // It also wipes the timer's param, which is why that is set again on each allocation;
      // RetryTimer finds the record through it.
      r = {};
      r.in_use = TRUE;
      r.retry_timer.param = reinterpret_cast<uintptr_t>(&r);
      return &r;
    }
  }
  return nullptr;
}

// p_dst must have room for max_chars + 1 characters, because strncpy adds no terminator when the
// source fills the field. A null source gives an empty string, which is how a client without a
// service name is stored.
void CopyText(char* p_dst, const char* p_src, size_t max_chars) {
  std::strncpy(p_dst, p_src != nullptr ? p_src : "", max_chars);
  p_dst[max_chars] = '\0';
}

// The common security checks: level 0 counts as none, above link is refused.
bool CheckSecurity(tSPP_SECURITY security, UINT8* p_level, UINT8* p_flags) {
  UINT8 level = security.level == 0 ? SPP_SEC_NONE : security.level;
  if (level > SPP_SEC_LINK) return false;
  // Only the low six bits are kept and the rest are dropped without an error: flags of 0xC1 go on
  // as 0x01.
  const UINT8 flags = security.flags & kSecFlagsMask;
  char text[128];
  int n = std::snprintf(text, sizeof(text), "SPP Sec Lvl [%s",
                        level == SPP_SEC_NONE ? "NONE] " : level == SPP_SEC_SERVICE ? "SERVICE] " : "LINK] ");
  static constexpr struct {
    UINT8 bit;
    const char* word;
  } kWords[] = {{BTM_SEC_IN_AUTHENTICATE, "in_authen "}, {BTM_SEC_IN_AUTHORIZE, "in_author "},
                {BTM_SEC_IN_ENCRYPT, "in_encrypt "},     {BTM_SEC_OUT_AUTHENTICATE, "out_authen "},
                {BTM_SEC_OUT_AUTHORIZE, "out_author "},  {BTM_SEC_OUT_ENCRYPT, "out_encrypt"}};
  // snprintf returns the length it wanted to write, which can be more than the room left, so n is
  // checked before it serves as an offset again.
  for (const auto& w : kWords)
    if ((flags & w.bit) && n > 0 && n < static_cast<int>(sizeof(text)))
      n += std::snprintf(text + n, sizeof(text) - n, "%s", w.word);
  SPP_TRACE_DEBUG("[%s]", text);
  *p_level = level;
  *p_flags = flags;
  return true;
}

// The user's event callback and mask, and the flow control SPP ports use.
void ApplyPortSettings(tSPP_REC* p_rec) {
  // This runs when the port is created and again at SPP_Open, since either can come first. Before
  // SPP_Open the record holds a null callback and a mask of 0, and those are what the port gets.
  PORT_SetEventCallback(p_rec->handle, p_rec->p_event_cb);
  PORT_SetEventMask(p_rec->handle, p_rec->event_mask);
  tPORT_STATE state{};
  // The state is read, changed in one field and written back, so the other port settings keep
  // their values. If it can't be read, nothing is written.
  if (PORT_GetState(p_rec->handle, &state) == PORT_SUCCESS) {
    state.fc_type = kSppFlowType;
    PORT_SetState(p_rec->handle, &state);
  }
}

void MgmtCallback(UINT32 code, UINT16 handle);

// ----- Discovery ---------------------------------------------------------------------------------

void InquiryResults(UINT16 event, void* p_data);
void InquiryComplete(UINT16 event, void* p_data);
void SdpComplete(UINT16 status);
bool g_sdp_running = false;  // the discovery database is in SDP's hands until its completion

void FreeDiscoveryBuffers() {
  // Either pointer may be null here, since StartDiscovery also calls this when it got only one of
  // the two buffers.
  if (spp_cb.p_db != nullptr) GKI_freebuf(spp_cb.p_db);
  if (spp_cb.p_inq_list != nullptr) GKI_freebuf(spp_cb.p_inq_list);
  spp_cb.p_db = nullptr;
  spp_cb.p_inq_list = nullptr;
}

void EndDiscovery(tSPP_REC* p_rec) {
  // Does nothing for a record that is not the owner, so callers need not check who holds the
  // discovery.
  if (spp_cb.p_disc_owner != p_rec) return;
  spp_cb.p_disc_owner = nullptr;
  p_rec->owns_discovery = FALSE;
  spp_cb.num_inq = 0;
  spp_cb.inq_index = 0;
  // A search still running writes into the database: its completion frees the buffers.
  if (!g_sdp_running) FreeDiscoveryBuffers();
}

// Searches the current inquiry result for the serial-port service; FALSE when it did not start.
bool SearchCurrent() {
  tBT_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = UUID_SERVCLASS_SERIAL_PORT;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME};
  // The database is set up again for each device, with a filter of one service class and the
  // attributes that MatchingRecord works with.
  if (!SDP_InitDiscoveryDb(spp_cb.p_db, SPP_DISC_DB_SIZE, 1, &uuid, 3, attrs)) return false;
  if (!SDP_ServiceSearchAttributeRequest(spp_cb.p_inq_list[spp_cb.inq_index].bd_addr, spp_cb.p_db, SdpComplete))
    return false;
  // Set only once SDP has accepted the request. If it were set for a refused one, EndDiscovery
  // would hold the buffers back for a search that is not running.
  g_sdp_running = true;
  return true;
}

// A client's attempt failed: the user hears of it and, unless no device has the service, the
// attempt is repeated in a second.
void ConnectFailed(tSPP_REC* p_rec, UINT16 code) {
  // The record stays in use after a failure, even when no retry follows, so its port name remains
  // taken until SPP_Remove. Apart from SPP_ERR_NO_SERVICE, a failed search also keeps any
  // discovery it owns through the wait, and other clients get SPP_ERR_DISCOVERY_BUSY meanwhile.
  p_rec->state = SPP_STATE_FAILED;
  if (code == SPP_ERR_NO_SERVICE) EndDiscovery(p_rec);
  if (p_rec->p_status_cb != nullptr)
    p_rec->p_status_cb(p_rec->port_name, code, SPP_STATE_FAILED, IsAny(p_rec->bd_addr) ? nullptr : p_rec->bd_addr,
                       p_rec->handle);
  // in_use is read again because the user's callback may have called SPP_Remove, which can free
  // the record at once. A timer started then would belong to a free record.
  if (code != SPP_ERR_NO_SERVICE && p_rec->in_use) btu_start_timer(&p_rec->retry_timer, BTU_TTYPE_SPP_CONN_RETRY, kRetrySeconds);
}

// Takes the discovery for `p_rec` and starts it: SDP at once for a known address, else an inquiry.
UINT16 StartDiscovery(tSPP_REC* p_rec) {
  // The owner itself may come back here from RetryTimer, so only a different owner counts as busy.
  if (spp_cb.p_disc_owner != nullptr && spp_cb.p_disc_owner != p_rec) return SPP_ERR_DISCOVERY_BUSY;
  // A retrying owner still has both buffers; only a new owner allocates them.
  if (spp_cb.p_disc_owner == nullptr) {
    if (spp_cb.p_db != nullptr) return SPP_ERR_DISCOVERY_BUSY;  // a cancelled search not yet ended
    spp_cb.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getpoolbuf(kSdpPool));
    spp_cb.p_inq_list = static_cast<tSPP_INQ_ENTRY*>(GKI_getpoolbuf(kSdpPool));
    // Both buffers are needed, so when one allocation fails the other is given back and no owner
    // is set.
    if (spp_cb.p_db == nullptr || spp_cb.p_inq_list == nullptr) {
      FreeDiscoveryBuffers();
      return SPP_ERR_NO_RESOURCES;
    }
    spp_cb.p_disc_owner = p_rec;
    p_rec->owns_discovery = TRUE;
  }
  // Each attempt starts with an empty list, so results of an earlier inquiry are not searched
  // again.
  spp_cb.num_inq = 0;
  spp_cb.inq_index = 0;
  // RetryTimer reads sub_state to tell a search that must be repeated from a port that must be
  // created again.
  p_rec->sub_state = SPP_SUB_DISCOVERING;
  p_rec->state = SPP_STATE_WAITING;
  if (!IsAny(p_rec->bd_addr)) {
    // A known address is entered as if an inquiry had found that one device, so SearchCurrent and
    // SdpComplete need no separate case for it.
    std::memset(&spp_cb.p_inq_list[0], 0, sizeof(tSPP_INQ_ENTRY));
    std::memcpy(spp_cb.p_inq_list[0].bd_addr, p_rec->bd_addr, BD_ADDR_LEN);
    spp_cb.num_inq = 1;
    if (!SearchCurrent()) return SPP_ERR_DISCOVERY_START;
    return SPP_PENDING;
  }
  tGAP_INQ_PARMS parms{};
  parms.mode = GAP_GENERAL_INQUIRY;
  parms.duration = kInquiryDuration;
  parms.max_resps = kInquiryMaxResponses;
  if (GAP_StartInquiry(&parms, InquiryResults, InquiryComplete) != GAP_CMD_INITIATED) {
    // Without an inquiry there is nothing to wait for, so the discovery is given up. RetryTimer
    // takes it afresh, if no other client has it by then.
    EndDiscovery(p_rec);
    return SPP_ERR_DISCOVERY_START;
  }
  return SPP_PENDING;
}

void InquiryResults(UINT16 event, void* p_data) {
  tSPP_REC* const p_rec = spp_cb.p_disc_owner;
  if (event != GAP_EVT_INQUIRY_RESULTS) {
    SPP_TRACE_ERROR("SPP ERROR: Unexpected Event (0x%04x)", event);
    return;
  }
  // The list holds what its buffer takes; later results are not kept.
  if (p_rec == nullptr || spp_cb.p_inq_list == nullptr || spp_cb.num_inq >= SPP_MAX_INQ_RESULTS) return;
  const auto* p_res = static_cast<const tBTM_INQ_RESULTS*>(p_data);
  // Entries are appended in the order they arrive, and SdpComplete later walks them in that same
  // order.
  tSPP_INQ_ENTRY& e = spp_cb.p_inq_list[spp_cb.num_inq++];
  e = {};
  e.clock_offset = p_res->clock_offset;
  std::memcpy(e.bd_addr, p_res->remote_bd_addr, BD_ADDR_LEN);
  std::memcpy(e.dev_class, p_res->dev_class, DEV_CLASS_LEN);
}

void InquiryComplete(UINT16 event, void* p_data) {
  tSPP_REC* const p_rec = spp_cb.p_disc_owner;
  if (event != GAP_EVT_INQUIRY_COMPLETE) {
    SPP_TRACE_ERROR("SPP ERROR: Unexpected Event (0x%04x)", event);
    return;
  }
  // The client may have been removed during the inquiry, which leaves no owner and nothing to
  // search for.
  if (p_rec == nullptr) return;
  const auto* p_cmpl = static_cast<const tGAP_INQ_CMPL*>(p_data);
  UINT16 code = SPP_SUCCESS;
  if (p_cmpl->status != GAP_SUCCESS) {
    code = SPP_ERR_DISCOVERY_START;
  } else if (spp_cb.num_inq == 0) {
    // This differs from SPP_ERR_NO_SERVICE in its effect: ConnectFailed repeats the attempt, so
    // the client goes on looking until some device answers.
    code = SPP_ERR_NO_DEVICE;
  } else {
    spp_cb.inq_index = 0;
    if (!SearchCurrent()) code = SPP_ERR_DISCOVERY_START;
  }
  if (code != SPP_SUCCESS) ConnectFailed(p_rec, code);
}

// The first serial-port record of the database that the client wants; its channel in *p_scn.
tSDP_DISC_REC* MatchingRecord(const tSPP_REC* p_rec, UINT8* p_scn) {
  // A null start gives the first record, and passing the current one gives the next. Any continue
  // in the body therefore moves on to the following record.
  for (tSDP_DISC_REC* p = SDP_FindServiceInDb(spp_cb.p_db, UUID_SERVCLASS_SERIAL_PORT, nullptr); p != nullptr;
       p = SDP_FindServiceInDb(spp_cb.p_db, UUID_SERVCLASS_SERIAL_PORT, p)) {
    // A client with a wildcard address accepts any device.
    if (!IsAny(p_rec->bd_addr) && std::memcmp(p->remote_bd_addr, p_rec->bd_addr, BD_ADDR_LEN) != 0) continue;
    // Without a service name the first serial-port record of an accepted device is enough.
    if (p_rec->service_name[0] != '\0') {
      const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p, ATTR_ID_SERVICE_NAME);
      if (p_attr == nullptr || p_attr->type() != TEXT_STR_DESC_TYPE) continue;
      // Compared over the longer of both: a name that is only a prefix of the other does not match.
      const size_t attr_len = p_attr->len();
      const char* p_text = reinterpret_cast<const char*>(p_attr->attr_value.array);
      // The attribute may or may not carry a terminator, so the text ends at the first NUL or at
      // the attribute's length. SPP_Listen publishes "COM1" with 5 bytes, which gives 4 here and
      // matches the name "COM1"; the name "COM" has 3 and does not.
      const size_t text_len = static_cast<size_t>(std::find(p_text, p_text + attr_len, '\0') - p_text);
      const size_t name_len = std::strlen(p_rec->service_name);
      if (text_len != name_len || std::memcmp(p_text, p_rec->service_name, name_len) != 0) continue;
    }
    // A record without an RFCOMM channel still counts as a match, with channel 0. SdpComplete then
    // reports SPP_ERR_NO_SCN instead of trying the next device.
    tSDP_PROTOCOL_ELEM elem{};
    *p_scn = (SDP_FindProtocolListElemInRec(p, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0)
                 ? static_cast<UINT8>(elem.params[0])
                 : 0;
    return p;
  }
  return nullptr;
}

// Security and the RFCOMM client port for the record's address and channel.
UINT16 CreateClientPort(tSPP_REC* p_rec) {
  // Security for this channel is registered before the port is created, so that it is in place
  // when the connection is set up. A retry goes through both steps again.
  if (!BTM_SetSecurityLevel(TRUE, p_rec->service_name, kSppServiceId, p_rec->sec_flags, BT_PSM_RFCOMM,
                            kRfcommProtocol, p_rec->scn))
    return SPP_ERR_SECURITY;
  const int r = RFCOMM_CreateConnection(UUID_SERVCLASS_SERIAL_PORT, p_rec->scn, FALSE, p_rec->mtu, p_rec->bd_addr,
                                        &p_rec->handle, MgmtCallback);
  if (r != PORT_SUCCESS) {
    SPP_TRACE_WARNING("SPP Discovery CallBack: (spp_call_create_connection() failed 0x%02x", r);
    // SPP_Remove and SPP_Open take a non-zero handle to mean that a port exists, so a failed
    // creation must leave 0.
    p_rec->handle = 0;
    return SPP_ERR_RFCOMM;
  }
  p_rec->state = SPP_STATE_CONNECTED;
  ApplyPortSettings(p_rec);
  return SPP_SUCCESS;
}

void SdpComplete(UINT16 status) {
  // Cleared before anything else, because EndDiscovery below frees the buffers only when no search
  // is running.
  g_sdp_running = false;
  tSPP_REC* const p_rec = spp_cb.p_disc_owner;
  if (p_rec == nullptr) {
    FreeDiscoveryBuffers();  // its client went while the search ran
    return;
  }
  UINT8 scn = 0;
  // A failed search is treated like a device without the service, so one device that can't be
  // reached does not end the walk through the others.
  tSDP_DISC_REC* p_match = status == SDP_SUCCESS ? MatchingRecord(p_rec, &scn) : nullptr;
  if (p_match == nullptr) {
    // With 3 results, index 0 leads to 1 and 1 to 2; at index 2 the test is 3 < 3, and the client
    // hears that no device has the service.
    if (spp_cb.inq_index + 1 < spp_cb.num_inq) {
      ++spp_cb.inq_index;
      if (SearchCurrent()) return;
      // The retry does not resume at this device: StartDiscovery resets the list and begins again.
      ConnectFailed(p_rec, SPP_ERR_DISCOVERY_START);
      return;
    }
    SPP_TRACE_WARNING("SPP Discovery Callback: (SDP Failed Status: No services available 0x%04x)", status);
    ConnectFailed(p_rec, SPP_ERR_NO_SERVICE);
    return;
  }
  // The address and channel are copied into the record because EndDiscovery frees the database
  // that p_match points into. For a client that began with the wildcard address, later attempts
  // now go to this device without another inquiry.
  std::memcpy(p_rec->bd_addr, p_match->remote_bd_addr, BD_ADDR_LEN);
  if (scn == 0) {
    ConnectFailed(p_rec, SPP_ERR_NO_SCN);
    return;
  }
  p_rec->scn = scn;
  // The service is found: a failing port from here on retries the port, not the search.
  EndDiscovery(p_rec);
  // This is what makes RetryTimer call CreateClientPort from now on.
  p_rec->sub_state = SPP_SUB_CONNECTED;
  const UINT16 code = CreateClientPort(p_rec);
  if (code != SPP_SUCCESS) ConnectFailed(p_rec, code);
}

void RetryTimer(UINT16 /*type*/, tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_rec = reinterpret_cast<tSPP_REC*>(p_tle->param);
  // Servers never take part in retries, and a record that has been freed is left alone.
  if (p_rec == nullptr || !p_rec->in_use || p_rec->is_server) return;
  UINT16 code;
  if (p_rec->sub_state == SPP_SUB_DISCOVERING) {
    code = StartDiscovery(p_rec);
    // Being busy is not a failure of this client: the timer is started again without telling the
    // user and without changing its state to failed.
    if (code == SPP_ERR_DISCOVERY_BUSY) {
      btu_start_timer(&p_rec->retry_timer, BTU_TTYPE_SPP_CONN_RETRY, kRetrySeconds);  // wait for the other one
      return;
    }
    // The search is under way and SdpComplete or InquiryComplete carries on from here.
    if (code == SPP_PENDING) return;
  } else {
    code = CreateClientPort(p_rec);
    if (code == SPP_SUCCESS) return;
  }
  SPP_TRACE_WARNING("SPP: spp_process_connect_retry Failed (0x%x)", code);
  ConnectFailed(p_rec, code);
}

// ----- Release -----------------------------------------------------------------------------------

void FreeRecord(tSPP_REC* p_rec) {
  // The timer entry is part of the record, so it is stopped while its contents are still intact.
  btu_stop_timer(&p_rec->retry_timer);
  *p_rec = {};
}

bool AnyOtherServer(const tSPP_REC* p_rec) {
  for (const tSPP_REC& r : spp_cb.rec)
    if (&r != p_rec && r.in_use && r.is_server) return true;
  return false;
}

void CloseRecord(tSPP_REC* p_rec) {
  // Only the user is detached here; the RFCOMM connection stays up. The record's copies are
  // cleared as well, so a later ApplyPortSettings does not bring the old callback back.
  p_rec->opened = FALSE;
  p_rec->event_mask = 0;
  p_rec->p_event_cb = nullptr;
  if (p_rec->handle != 0) {
    PORT_SetEventCallback(p_rec->handle, nullptr);
    PORT_SetEventMask(p_rec->handle, 0);
  }
}

void ReleaseRecord(tSPP_REC* p_rec) {
  if (p_rec->is_server) {
    // A server outlives its connection: unless it is being removed, it keeps its handle, channel
    // and SDP record and waits for the next client. The user has to call SPP_Open again, since
    // CloseRecord clears opened.
    if (p_rec->sub_state != SPP_SUB_REMOVING) {
      SPP_TRACE_EVENT("SPP: [%s] Listening", p_rec->port_name);
      CloseRecord(p_rec);
      // The last peer's address is replaced by the wildcard, so SPP_GetConnectionInfo does not
      // show a device that has gone.
      std::memcpy(p_rec->bd_addr, kAnyAddr, BD_ADDR_LEN);
      p_rec->lcid = 0;
      p_rec->state = SPP_STATE_WAITING;
      p_rec->sub_state = SPP_SUB_LISTENING;
      return;
    }
    SPP_TRACE_EVENT("SPP: [%s] Removed", p_rec->port_name);
    if (p_rec->sdp_handle != 0) SDP_DeleteRecord(p_rec->sdp_handle);
    BTM_FreeSCN(p_rec->scn);
    // Discoverability and connectability belong to the whole device, so they are turned off only
    // when no other server record is left to need them.
    if (!AnyOtherServer(p_rec)) {
      BTM_SetDiscoverability(BTM_NON_DISCOVERABLE, 0, 0);
      BTM_SetConnectability(BTM_NON_CONNECTABLE, 0, 0);
    }
    FreeRecord(p_rec);
    return;
  }
  SPP_TRACE_EVENT("SPP: [%s] Removed", p_rec->port_name);
  if (p_rec->owns_discovery) {
    if (p_rec->sub_state == SPP_SUB_DISCOVERING && spp_cb.num_inq == 0 && IsAny(p_rec->bd_addr)) GAP_CancelInquiry();
    if (g_sdp_running) SDP_CancelServiceSearch(spp_cb.p_db);
    EndDiscovery(p_rec);
  }
  // Unlike a server, a client has nothing to fall back to once its connection ends, so its record
  // is freed and its port name can be used again.
  FreeRecord(p_rec);
}

void MgmtCallback(UINT32 code, UINT16 handle) {
  // RFCOMM knows only the handle, and a record already freed no longer matches it.
  tSPP_REC* p_rec = FindByHandle(handle);
  if (p_rec == nullptr) {
    SPP_TRACE_WARNING("SPP: Invalid PORT handle received from RFCOMM (handle %d, status %d)", handle, code);
    return;
  }
  if (code == PORT_SUCCESS) {
    p_rec->state = SPP_STATE_CONNECTED;
    p_rec->sub_state = SPP_SUB_CONNECTED;
    // A listening server holds the wildcard address until now; this fills in the connected peer
    // and its channel, which the status callback and SPP_GetConnectionInfo then pass on.
    if (p_rec->is_server) PORT_CheckConnection(handle, p_rec->bd_addr, &p_rec->lcid);
    if (p_rec->p_status_cb != nullptr)
      p_rec->p_status_cb(p_rec->port_name, SPP_SUCCESS, SPP_STATE_CONNECTED, p_rec->bd_addr, handle);
    return;
  }
  SPP_TRACE_EVENT("SPP: Connection dropped/removed (handle %d, PORT reason 0x%x)", handle, code);
  // The record may be freed by the release: the user is told from copies.
  char name[SPP_PORT_NAME_LEN + 1];
  std::memcpy(name, p_rec->port_name, sizeof(name));
  BD_ADDR addr;
  std::memcpy(addr, p_rec->bd_addr, BD_ADDR_LEN);
  tSPP_STATUS_CBACK* const p_cb = p_rec->p_status_cb;
  // The release comes before the callback, so a user who is told that a client port dropped can
  // reuse its name from within the callback.
  ReleaseRecord(p_rec);
  if (p_cb != nullptr) p_cb(name, SPP_SUCCESS, SPP_STATE_WAITING, addr, handle);
}

}  // namespace

// ----- API ---------------------------------------------------------------------------------------

void SPP_Init(void) {
  spp_cb = {};
  g_sdp_running = false;
  spp_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void spp_install_seams(void) {
  // SPP_Init runs through the seam table, while expired retry timers reach RetryTimer through the
  // owner registered for their type.
  btu_seams.SPP_Init = SPP_Init;
  btu_register_timer_owner(BTU_TTYPE_SPP_CONN_RETRY, RetryTimer);
}

UINT16 SPP_Listen(const char* p_port_name, const char* p_service_name, UINT16 mtu, tSPP_SECURITY security,
                  tSPP_STATUS_CBACK* p_cback) {
  SPP_TRACE_API("SPP_Listen: Port Name [%s], Service Name [%s], MTU 0x%04x", p_port_name ? p_port_name : "",
                p_service_name ? p_service_name : "", mtu);
  UINT8 level, flags;
  // The checks up to the name tests take nothing, so they can return directly. Once AllocRecord
  // has succeeded, every failure must go through the common cleanup further down.
  if (!CheckSecurity(security, &level, &flags)) return SPP_ERR_BAD_PARAMS;
  if (p_port_name == nullptr || p_port_name[0] == '\0' || p_service_name == nullptr || p_service_name[0] == '\0')
    return SPP_ERR_BAD_PORT_NAME;
  if (FindByPortName(p_port_name) != nullptr) return SPP_ERR_PORT_NAME_USED;
  if (ServiceNameUsed(p_service_name)) return SPP_ERR_SERVICE_NAME_USED;
  tSPP_REC* p_rec = AllocRecord();
  if (p_rec == nullptr) return SPP_ERR_NO_RESOURCES;
  CopyText(p_rec->port_name, p_port_name, SPP_PORT_NAME_LEN);
  CopyText(p_rec->service_name, p_service_name, SPP_SERVICE_NAME_LEN);
  p_rec->mtu = mtu == 0 ? SPP_DEFAULT_MTU : mtu;
  p_rec->is_server = TRUE;
  p_rec->sec_level = level;
  p_rec->sec_flags = flags;
  std::memcpy(p_rec->bd_addr, kAnyAddr, BD_ADDR_LEN);
  p_rec->state = SPP_STATE_WAITING;

  // Each later step runs only while code is still SPP_SUCCESS, so the first error is the one
  // returned.
  UINT16 code = SPP_SUCCESS;
  // The channel comes first because security, the SDP record and the RFCOMM server all refer to
  // it. AllocateSCN gives 0 when it has none.
  p_rec->scn = BTM_AllocateSCN();
  if (p_rec->scn == 0) code = SPP_ERR_NO_SCN;
  if (code == SPP_SUCCESS && !BTM_SetSecurityLevel(FALSE, p_rec->service_name, kSppServiceId, flags, BT_PSM_RFCOMM,
                                                   kRfcommProtocol, p_rec->scn)) {
    SPP_TRACE_ERROR("SPP: Security Registration failed");
    code = SPP_ERR_SECURITY;
  }
  if (code == SPP_SUCCESS) {
    p_rec->sdp_handle = SDP_CreateRecord();
    const UINT32 h = p_rec->sdp_handle;
    tSDP_PROTOCOL_ELEM proto[2] = {};
    proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    proto[1].num_params = 1;
    // This is the channel a client reads back in MatchingRecord, as the first parameter of the
    // RFCOMM element.
    proto[1].params[0] = p_rec->scn;
    const UINT16 service_class = UUID_SERVCLASS_SERIAL_PORT;
    const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    // The chain stops at the first step that fails, and each has its own error code except that
    // the class list and the browse group share one.
    if (h == 0) {
      code = SPP_ERR_SDP_RECORD;
    } else if (!SDP_AddProtocolList(h, 2, proto)) {
      code = SPP_ERR_SDP_PROTOCOL;
    } else if (!SDP_AddServiceClassIdList(h, 1, &service_class)) {
      code = SPP_ERR_SDP_CLASS;
    } else if (!SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                                 static_cast<UINT32>(std::strlen(p_rec->service_name) + 1),
                                 reinterpret_cast<const UINT8*>(p_rec->service_name))) {
      code = SPP_ERR_SDP_NAME;
    } else if (!SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse)) {
      code = SPP_ERR_SDP_CLASS;
    }
  }
  if (code == SPP_SUCCESS) {
    UINT16 window, interval;
    // Read before the change, so that discoverability can be put back if the device then refuses
    // to become connectable.
    const UINT16 saved_mode = BTM_ReadDiscoverability(&window, &interval);
    if (BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0) != BTM_SUCCESS) {
      code = SPP_ERR_MODE;
    } else if (BTM_SetConnectability(BTM_CONNECTABLE, 0, 0) != BTM_SUCCESS) {
      BTM_SetDiscoverability(saved_mode, window, interval);
      code = SPP_ERR_MODE;
    }
  }
  if (code == SPP_SUCCESS) {
    // The wildcard address lets any device connect. RFCOMM writes the handle straight into the
    // record, where MgmtCallback looks it up.
    const int r = RFCOMM_CreateConnection(UUID_SERVCLASS_SERIAL_PORT, p_rec->scn, TRUE, p_rec->mtu, kAnyAddr,
                                          &p_rec->handle, MgmtCallback);
    if (r != PORT_SUCCESS) {
      SPP_TRACE_WARNING("SPP: RFC_CreateConnection Error (0x%04x)", r);
      p_rec->handle = 0;
      code = SPP_ERR_RFCOMM;
    } else {
      ApplyPortSettings(p_rec);
    }
  }
  if (code != SPP_SUCCESS) {
    // A zero sdp_handle or scn was never obtained, because AllocRecord cleared the record, so only
    // what this call took is given back.
    if (p_rec->sdp_handle != 0) SDP_DeleteRecord(p_rec->sdp_handle);
    if (p_rec->scn != 0) BTM_FreeSCN(p_rec->scn);
    FreeRecord(p_rec);
    return code;
  }
  p_rec->sub_state = SPP_SUB_LISTENING;
  p_rec->p_status_cb = p_cback;
  return SPP_SUCCESS;
}

UINT16 SPP_Connect(const char* p_port_name, const BD_ADDR bd_addr, const char* p_service_name, UINT16 mtu,
                   tSPP_SECURITY security, tSPP_STATUS_CBACK* p_cback) {
  SPP_TRACE_API("SPP_Connect: Port Name [%s], Service Name [%s], MTU 0x%04x", p_port_name ? p_port_name : "",
                p_service_name ? p_service_name : "", mtu);
  UINT8 level, flags;
  if (!CheckSecurity(security, &level, &flags)) return SPP_ERR_BAD_PARAMS;
  if (p_port_name == nullptr || p_port_name[0] == '\0') return SPP_ERR_BAD_PORT_NAME;
  // A null address and the all-0xFF address mean the same: find the device by inquiry.
  const bool any = bd_addr == nullptr || IsAny(bd_addr);
  const bool no_service = p_service_name == nullptr || p_service_name[0] == '\0';
  // At least one of the two must be given, since with neither any serial port of any device would
  // match.
  if (no_service && any) return SPP_ERR_BAD_PARAMS;
  if (FindByPortName(p_port_name) != nullptr) return SPP_ERR_PORT_NAME_USED;
  tSPP_REC* p_rec = AllocRecord();
  if (p_rec == nullptr) return SPP_ERR_NO_RESOURCES;
  CopyText(p_rec->port_name, p_port_name, SPP_PORT_NAME_LEN);
  CopyText(p_rec->service_name, p_service_name, SPP_SERVICE_NAME_LEN);
  p_rec->mtu = mtu == 0 ? SPP_DEFAULT_MTU : mtu;
  p_rec->sec_level = level;
  p_rec->sec_flags = flags;
  std::memcpy(p_rec->bd_addr, any ? kAnyAddr : bd_addr, BD_ADDR_LEN);
  p_rec->state = SPP_STATE_WAITING;
  const UINT16 code = StartDiscovery(p_rec);
  // Anything but SPP_PENDING means that no search is running. The record is freed and the caller
  // learns of it from the return value alone, with no retry.
  if (code != SPP_PENDING) {
    EndDiscovery(p_rec);
    FreeRecord(p_rec);
    return code;
  }
  p_rec->p_status_cb = p_cback;
  return SPP_PENDING;
}

UINT16 SPP_Open(const char* p_port_name, tPORT_CALLBACK* p_event_cback, UINT32 event_mask, UINT16* p_status) {
  SPP_TRACE_API("SPP_Open: Port Name [%s], Event Mask [0x%x]", p_port_name ? p_port_name : "", event_mask);
  UINT16 status;
  UINT16 handle = 0;
  tSPP_REC* p_rec = p_port_name != nullptr ? FindByPortName(p_port_name) : nullptr;
  if (p_rec == nullptr) {
    status = SPP_ERR_BAD_PORT_NAME;
  } else if (p_rec->opened) {
    status = SPP_ERR_OPENED;
  } else {
    p_rec->opened = TRUE;
    p_rec->event_mask = event_mask;
    p_rec->p_event_cb = p_event_cback;
    // A client still searching has no handle yet. The callback and mask wait in the record until
    // CreateClientPort applies them, and the caller gets 0 with SPP_OPEN_PENDING.
    handle = p_rec->handle;
    if (handle != 0) {
      ApplyPortSettings(p_rec);
      status = SPP_SUCCESS;
    } else {
      status = SPP_OPEN_PENDING;
    }
  }
  if (p_status != nullptr) *p_status = status;
  return handle;
}

UINT16 SPP_Close(const char* p_port_name) {
  SPP_TRACE_API("SPP_Close: Port Name [%s]", p_port_name ? p_port_name : "");
  tSPP_REC* p_rec = p_port_name != nullptr ? FindByPortName(p_port_name) : nullptr;
  if (p_rec == nullptr) return SPP_ERR_BAD_PORT_NAME;
  if (!p_rec->opened) return SPP_ERR_NOT_OPENED;
  // The port can be opened again afterwards; only SPP_Remove ends the connection or the server.
  CloseRecord(p_rec);
  SPP_TRACE_EVENT("SPP: Port Handle %d Closed", p_rec->handle);
  return SPP_SUCCESS;
}

UINT16 SPP_Remove(const char* p_port_name) {
  SPP_TRACE_API("SPP_Remove: Port Name [%s]", p_port_name ? p_port_name : "");
  tSPP_REC* p_rec = p_port_name != nullptr ? FindByPortName(p_port_name) : nullptr;
  if (p_rec == nullptr) return SPP_ERR_BAD_PORT_NAME;
  // An opened port must first go through SPP_Close.
  if (p_rec->opened) return SPP_ERR_OPENED;
  if (p_rec->handle == 0) {
    // Without this state ReleaseRecord would put the server back to listening instead of freeing
    // it. A client with handle 0 is still searching or waiting for a retry, and is released at
    // once.
    if (p_rec->is_server) p_rec->sub_state = SPP_SUB_REMOVING;
    ReleaseRecord(p_rec);
    return SPP_SUCCESS;
  }
  const UINT16 handle = p_rec->handle;
  // The user's callback is detached first, so the removal itself raises no port events to it.
  PORT_SetEventCallback(handle, nullptr);
  PORT_SetEventMask(handle, 0);
  if (p_rec->is_server) {
    p_rec->sub_state = SPP_SUB_REMOVING;
    if (RFCOMM_RemoveServer(handle) != PORT_SUCCESS) {
      SPP_TRACE_ERROR("SPP: SPP_Remove has a bad handle (%d)", handle);
      return SPP_ERR_BAD_HANDLE;
    }
    ReleaseRecord(p_rec);
    return SPP_SUCCESS;
  }
  p_rec->sub_state = SPP_SUB_REMOVING;
  // A retry that fired during the removal would create a new port for a record about to go.
  btu_stop_timer(&p_rec->retry_timer);
  if (RFCOMM_RemoveConnection(handle) != PORT_SUCCESS) {
    SPP_TRACE_ERROR("SPP: SPP_Remove has a bad handle (%d)", handle);
    return SPP_ERR_BAD_HANDLE;
  }
  // The client's record is still in use here. It is freed when MgmtCallback gets a code other than
  // PORT_SUCCESS for this handle, and the status callback runs then.
  return SPP_PENDING;
}

UINT16 SPP_GetConnectionInfo(const char* p_port_name, tSPP_CONN_INFO* p_info) {
  SPP_TRACE_API("SPP_GetConnectionInfo: Port Name [%s]", p_port_name ? p_port_name : "");
  const tSPP_REC* p_rec = p_port_name != nullptr ? FindByPortName(p_port_name) : nullptr;
  if (p_rec == nullptr || p_info == nullptr) return SPP_ERR_BAD_PORT_NAME;
  *p_info = {};
  // While a server listens, or a client has not found its device, bd_addr is the wildcard; handle
  // is 0 until a port exists.
  p_info->state = p_rec->state;
  p_info->opened = p_rec->opened;
  p_info->handle = p_rec->handle;
  p_info->lcid = p_rec->lcid;
  std::memcpy(p_info->bd_addr, p_rec->bd_addr, BD_ADDR_LEN);
  std::memcpy(p_info->service_name, p_rec->service_name, sizeof(p_info->service_name));
  return SPP_SUCCESS;
}

UINT16 SPP_GetSDPServiceHandle(const char* p_port_name, UINT32* p_sdp_handle) {
  SPP_TRACE_API("SPP_GetSDPServiceHandle: Port Name [%s]", p_port_name ? p_port_name : "");
  const tSPP_REC* p_rec = p_port_name != nullptr ? FindByPortName(p_port_name) : nullptr;
  if (p_rec == nullptr) return SPP_ERR_BAD_PORT_NAME;
  // Only servers publish an SDP record, so a client has no handle to give.
  if (!p_rec->is_server) return SPP_ERR_NOT_SERVER;
  if (p_sdp_handle != nullptr) *p_sdp_handle = p_rec->sdp_handle;
  return SPP_SUCCESS;
}

UINT8 SPP_SetTraceLevel(UINT8 level) {
  // 0xFF reads the current level without changing it; any other value is stored and returned.
  if (level != 0xFF) spp_cb.trace_level = level;
  return spp_cb.trace_level;
}
