// The printing library's frame: the two control blocks, the API (each call copies its arguments
// into a message for the BTU task), the two BTU handlers with the file call-in decoding, the OBEX
// callbacks, the service searches and the start and stop of each role.
#include <cstring>
#include <new>

#include "stack/bpp/bpp_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/goep/goep_api.h"
#include "stack/obex/obx_int.h"
#include "stack/sdp/sdp_api.h"

extern "C" {
// The role does not decide which machine runs a channel. The printer's ref_clt channels in bpp_cb
// are driven by the client machine, and the sender's ref_srv in bpp_snd_cb by the server machine,
// so both BTU handlers reach into both blocks.
tBPP_CB bpp_cb;
tBPP_SND_CB bpp_snd_cb;
}

namespace {

constexpr UINT8 kDefaultTraceLevel = 5;
// Size in bytes of each discovery database, allocated per search by new_db. A reply that does not
// fit ends with SDP_DB_FULL, which find_scn still accepts.
constexpr UINT16 kSdpDbSize = 600;
constexpr UINT8 kSecJob = 12;
constexpr UINT8 kSecStatus = 13;
constexpr UINT8 kSecRefObj = 14;
constexpr const char* kRefServiceName = "BPP REF OBJ SRV";

// The route is handed a pointer just past the header, so stepping back by one BT_HDR gives the
// start of the message again.
BT_HDR* msg_of(void* p_data) { return static_cast<BT_HDR*>(p_data) - 1; }

// ----- Posting ---------------------------------------------------------------------------------------------

tBPP_API_MSG* new_api(UINT16 event, UINT8 chnl, UINT8 handle) {
  auto* p = static_cast<tBPP_API_MSG*>(GKI_getbuf(sizeof(tBPP_API_MSG)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->hdr.event = event;
  p->hdr.offset = chnl;
  p->hdr.layer_specific = handle;
  return p;
}

// Takes over p_copy in both outcomes: without a message the copy is deleted here, otherwise it
// travels along and the BTU handler deletes it. The caller must not touch it afterwards. BPP_OK
// only means the message was queued; the outcome of the request comes later through the callback.
UINT8 send_api(tBPP_API_MSG* p, tBPP_COPY* p_copy, UINT8 no_buf = BPP_NO_RESOURCES) {
  if (p == nullptr) {
    delete p_copy;
    return no_buf;
  }
  p->p_copy = p_copy;
  GOEP_SendMsg(p);
  return BPP_OK;
}

// The empty parentheses zero the plain members too, so p_free and the start structures begin as
// null and 0. With nothrow a lack of memory shows up as a null return, which each caller must
// test.
tBPP_COPY* new_copy() { return new (std::nothrow) tBPP_COPY(); }

// Copies an attribute list with its texts and loaded media.
void copy_list(tBPP_COPY* c, const tBPP_ATTR_LIST* p_list) {
  if (p_list == nullptr || p_list->p_attrs == nullptr) return;
  c->attrs.assign(p_list->p_attrs, p_list->p_attrs + p_list->count);
  // The attributes will point into these strings. If the vector grew, it would move the strings
  // and leave the earlier p_data pointers dangling, so room for one text per attribute is set
  // aside first.
  c->texts.reserve(c->attrs.size());
  for (tBPP_ATTR& a : c->attrs) {
    if (a.kind == BPP_KIND_TEXT && a.p_data != nullptr) {
      // The length in a.len is only an upper limit, because strnlen stops at an earlier zero. A
      // text "A4" passed with len 10 is stored as two characters, and a.len becomes 2 below.
      c->texts.emplace_back(static_cast<const char*>(a.p_data), strnlen(static_cast<const char*>(a.p_data), a.len));
      a.p_data = c->texts.back().c_str();
      a.len = static_cast<UINT16>(c->texts.back().size());
    } else if (a.kind == BPP_KIND_MEDIA_LOADED && a.p_data != nullptr) {
      // The reserve plays the same part as the one for the texts: the loop never goes past
      // BPP_MAX_MEDIA_LOADED entries in total, so the storage stays where it is, even when several
      // attributes carry media. Repeating the reserve for a later attribute changes nothing.
      c->media.reserve(BPP_MAX_MEDIA_LOADED);
      const auto* p_media = static_cast<const tBPP_MEDIA_LOADED*>(a.p_data);
      const size_t start = c->media.size();
      // For loaded media a.len counts entries, not bytes. The limit is shared by the whole list,
      // so entries beyond it are dropped and a later attribute may end up with length 0.
      for (UINT16 i = 0; i < a.len && c->media.size() < BPP_MAX_MEDIA_LOADED; ++i) {
        c->media.push_back(p_media[i]);
        // Forces an end on the size text, so that later readers cannot run past the array when the
        // caller filled it completely.
        c->media.back().size[BPP_MEDIA_SIZE_LEN - 1] = 0;
      }
      a.p_data = c->media.data() + start;
      a.len = static_cast<UINT16>(c->media.size() - start);
    }
  }
}

// ----- Decoding --------------------------------------------------------------------------------------------

bool valid_printer(UINT8 handle) { return handle >= 1 && handle <= bpp_cb.num_started; }

// The file call-in events carry (handle | role << 3) above the code.
void decode_ci(UINT16 event, UINT8* p_code, UINT8* p_chnl, UINT8* p_handle) {
  const UINT8 sub = static_cast<UINT8>(event & 0xFF);
  *p_code = sub & 0x07;
  const UINT8 who = static_cast<UINT8>(sub >> 3);
  *p_handle = who & 0x07;
  *p_chnl = static_cast<UINT8>(who >> 3);
}

void pr_proc_event(BT_HDR* p_msg) {
  UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  UINT8 chnl = bpp_msg_chnl(p_msg);
  UINT8 handle = bpp_msg_handle(p_msg);
  // Plain codes end at 13, while a call-in for channel 1 or higher has a low byte of at least
  // 0x40, so one comparison tells them apart. For a call-in the header words are not used; channel
  // and handle come out of the event itself.
  if (event > BPP_SRV_API_NAME_RSP_EVT) {
    decode_ci(p_msg->event, &event, &chnl, &handle);
    BPP_TRACE_DEBUG("bpp_proc_ci_event handle: %d, chnl: %d, event: 0x%x", handle, chnl, event);
  }
  BPP_TRACE_EVENT("bpp_pr_proc_event handle: %d, chnl: %d, event: 0x%x", handle, chnl, event);
  auto* p_api = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  if (chnl == 0 || chnl > BPP_CHNL_REF) {
    BPP_TRACE_ERROR("invalid channel");
  } else if (chnl == BPP_CHNL_REF) {
    // The start event is taken out here because the reference server's channel has not been set up
    // yet; the other events need its state and go to the server machine.
    if (event == BPP_SRV_API_START_EVT) bpp_start_ref_server();
    else bpp_srv_sm_execute(&bpp_snd_cb.ref_srv, event, p_msg);
  } else if (handle == BPP_ROLE_HANDLE) {
    BPP_TRACE_API("req: %d", p_api->op);
    // Start and stop of the printer share one event and differ in op: 0 starts, 1 stops. They come
    // with the role handle, since they concern the whole role and not one printer.
    if (event == BPP_SRV_API_START_EVT && p_api->op == 0 && p_api->p_copy != nullptr) bpp_start_printer(&p_api->p_copy->pr);
    else if (event == BPP_SRV_API_START_EVT && p_api->op == 1) bpp_stop_printer();
  } else if (valid_printer(handle)) {
    tBPP_CHNL* c = chnl == BPP_CHNL_JOB ? &bpp_cb.pr[handle - 1].job : &bpp_cb.status[handle - 1];
    bpp_srv_sm_execute(c, event, p_msg);
  } else {
    BPP_TRACE_ERROR("illegal BPP handle: %d", handle);
  }
  // Only the API events carry a tBPP_API_MSG with a copy. A decoded call-in has a code of at most
  // 7 and so stays below this range. Once the copy is deleted, no pointer into its strings or
  // lists may remain in use, so whatever outlives the event has to be copied out during it.
  if (event >= BPP_SRV_API_START_EVT && event <= BPP_SRV_API_NAME_RSP_EVT) {
    delete p_api->p_copy;
    p_api->p_copy = nullptr;
  }
}

void snd_proc_event(BT_HDR* p_msg) {
  UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  UINT8 chnl = bpp_msg_chnl(p_msg);
  UINT8 handle = bpp_msg_handle(p_msg);
  if (event >= BPP_CLT_NUM_EVTS) {
    decode_ci(p_msg->event, &event, &chnl, &handle);
    BPP_TRACE_DEBUG("bpp_proc_ci_event handle: %d, chnl: %d, event: 0x%x", handle, chnl, event);
  }
  auto* p_api = reinterpret_cast<tBPP_API_MSG*>(p_msg);
  if (chnl == BPP_CHNL_REF) {
    // The reference client of a printer is chosen by its handle. A handle outside the array is
    // dropped silently, although the API call that sent it has already returned BPP_OK.
    if (handle >= 1 && handle <= BPP_MAX_PRINTERS) bpp_clt_sm_execute(&bpp_cb.pr[handle - 1].ref_clt, event, p_msg);
  } else if (chnl == BPP_CHNL_JOB || chnl == BPP_CHNL_STATUS) {
    // A connect on the job or status channel first has to fill in the channel, so it goes to the
    // start functions, which then run the client machine themselves. On the reference channel a
    // connect goes straight to the machine.
    if (event == BPP_CLT_API_CONNECT_EVT && chnl == BPP_CHNL_JOB && p_api->p_copy != nullptr) {
      bpp_start_sender(&p_api->p_copy->snd);
    } else if (event == BPP_CLT_API_CONNECT_EVT && chnl == BPP_CHNL_STATUS) {
      bpp_start_status();
    } else {
      bpp_clt_sm_execute(chnl == BPP_CHNL_JOB ? &bpp_snd_cb.job : &bpp_snd_cb.status, event, p_msg);
    }
  } else {
    BPP_TRACE_ERROR("invalid channel");
  }
  // The search result and the internal abort have codes 15 and 16, inside the API range 9 to 17,
  // and must be left out. A tBPP_SDP_MSG holds just a channel number after its header, so reading
  // p_copy from it would run into foreign memory.
  if (event >= BPP_CLT_API_CONNECT_EVT && event <= BPP_CLT_API_FREE_EVT && event != BPP_CLT_SDP_EVT &&
      event != BPP_CLT_ABORT_EVT) {
    delete p_api->p_copy;
    p_api->p_copy = nullptr;
  }
}

void pr_route(UINT16, void* p_data) { pr_proc_event(msg_of(p_data)); }
void snd_route(UINT16, void* p_data) { snd_proc_event(msg_of(p_data)); }

// ----- OBEX callbacks --------------------------------------------------------------------------------------

void post_obx(UINT16 event, UINT8 chnl, UINT8 handle, tOBX_HANDLE obx, tOBX_EVENT obx_event, UINT8 rsp_code,
              tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // The message is built on the stack and bpp_post copies it. Ownership of p_pkt moves with it:
  // whoever handles the event has to free or pass on the packet, and bpp_post frees it when no
  // buffer is left.
  tBPP_OBX_MSG m = {};
  m.handle = obx;
  m.obx_event = obx_event;
  m.rsp_code = rsp_code;
  m.param = param;
  m.p_pkt = p_pkt;
  bpp_post(event, chnl, handle, &m.hdr, sizeof m);
}

// ----- Service search --------------------------------------------------------------------------------------

UINT16 service_uuid(UINT8 service) {
  switch (service) {
    case 0: return BPP_UUID_DIRECT;
    case 1: return BPP_UUID_STATUS;
    case 2: return BPP_UUID_REF_OBJECTS;
    default: return BPP_UUID_REF_PRINTING;
  }
}

// The RFCOMM channel of the first record of the service that has one; 0 when none.
UINT8 find_scn(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, UINT16 status) {
  // A full database still holds the records that fitted, so it is searched like a complete one.
  // Any other status than success counts as nothing found.
  if (p_db == nullptr || (status != SDP_SUCCESS && status != SDP_DB_FULL)) return 0;
  for (tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(p_db, uuid, nullptr); p_rec != nullptr;
       p_rec = SDP_FindServiceInDb(p_db, uuid, p_rec)) {
    tSDP_PROTOCOL_ELEM elem = {};
    // The additional protocol lists are consulted for the status service alone, and only when the
    // main list has no RFCOMM entry. The first RFCOMM parameter is the channel number, hence the
    // check that there is one.
    if ((SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) ||
         (uuid == BPP_UUID_STATUS && SDP_FindAddProtoListsElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem))) &&
        elem.num_params > 0)
      return static_cast<UINT8>(elem.params[0]);
  }
  return 0;
}

// Hands a channel number to the client machine as a search result, with 0 meaning that none was
// found. bpp_start_sender uses it as well when the application already knows the channel, so both
// cases go on along the same path.
void post_sdp(UINT8 chnl, UINT8 handle, UINT8 scn) {
  tBPP_SDP_MSG m = {};
  m.scn = scn;
  bpp_post(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_SDP_EVT, chnl, handle, &m.hdr, sizeof m);
}

// The sender's job and status channels share one database, and the callback receives only a
// status. The service and channel of the running search are therefore read from bpp_snd_cb, where
// bpp_sdp_search left them.
void snd_sdp_cback(UINT16 status) {
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(bpp_snd_cb.p_db);
  if (p_db == nullptr) {
    BPP_TRACE_ERROR("SDP cback in unknown channel");
    return;
  }
  const UINT8 scn = find_scn(p_db, bpp_snd_cb.sdp_uuid, status);
  GOEP_FreeBuf(&bpp_snd_cb.p_db);
  post_sdp(bpp_snd_cb.sdp_chnl, BPP_ROLE_HANDLE, scn);
}

// A slot is not a printer handle. If handle 3 is the first to search it gets slot 0,
// sdp_pending[0] holds 3, and the result is posted to handle 3. Setting the entry back to 0 frees
// the slot for the next search.
void pr_sdp_done(UINT8 slot, UINT16 status) {
  const UINT8 handle = bpp_cb.sdp_pending[slot];
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(bpp_cb.p_db[slot]);
  if (handle == 0) {
    BPP_TRACE_ERROR("SDP cback in unknown channel");
    return;
  }
  if (handle > BPP_MAX_PRINTERS || p_db == nullptr) {
    BPP_TRACE_ERROR("bad handle or DB: handle = %d", handle);
    return;
  }
  const UINT8 scn = find_scn(p_db, BPP_UUID_REF_OBJECTS, status);
  GOEP_FreeBuf(&bpp_cb.p_db[slot]);
  bpp_cb.sdp_pending[slot] = 0;
  post_sdp(BPP_CHNL_REF, handle, scn);
}
void pr_sdp_cback0(UINT16 status) { pr_sdp_done(0, status); }
void pr_sdp_cback1(UINT16 status) { pr_sdp_done(1, status); }
void pr_sdp_cback2(UINT16 status) { pr_sdp_done(2, status); }
// SDP passes no context to its callback, so each slot needs a function of its own to know which
// search ended. A larger BPP_MAX_PRINTERS would leave null entries here; add one function per new
// slot.
tSDP_DISC_CMPL_CB* const kPrSdpCbacks[BPP_MAX_PRINTERS] = {pr_sdp_cback0, pr_sdp_cback1, pr_sdp_cback2};

// Prepares a database for one 16-bit service class and the attributes needed to find its channel.
// The caller owns the buffer until the search ends; null means no buffer or a failed setup, with
// nothing left to free.
void* new_db(UINT16 uuid16) {
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(kSdpDbSize));
  if (p_db == nullptr) return nullptr;
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = uuid16;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_ADDITION_PROTO_DESC_LISTS,
                          ATTR_ID_SERVICE_NAME, ATTR_ID_SERVICE_ID};
  if (!SDP_InitDiscoveryDb(p_db, kSdpDbSize, 1, &uuid, 5, attrs)) {
    GKI_freebuf(p_db);
    return nullptr;
  }
  return p_db;
}

}  // namespace

// ----- Shared helpers --------------------------------------------------------------------------------------

UINT16 bpp_ci_event(const tBPP_CHNL* c, BOOLEAN server, UINT8 code) {
  const UINT16 base = server ? BT_EVT_TO_BPP_PR_CMDS : BT_EVT_TO_BPP_SND_CMDS;
  return static_cast<UINT16>(base + (code | (((c->handle & 0x07) | (c->role << 3)) << 3)));
}

// Fills in the caller's header, then queues a copy, so p_msg may live on the stack. The size must
// be that of the whole message structure, not of its header.
void bpp_post(UINT16 event, UINT8 chnl, UINT8 handle, BT_HDR* p_msg, UINT16 size) {
  p_msg->event = event;
  p_msg->offset = chnl;
  p_msg->layer_specific = handle;
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(size));
  if (p == nullptr) {
    BPP_TRACE_ERROR("no GKI buffer for event");
    // Nothing may be lost: the packet of an OBEX event is freed, else the event is dropped.
    if (size == sizeof(tBPP_OBX_MSG)) {
      auto* p_obx = reinterpret_cast<tBPP_OBX_MSG*>(p_msg);
      if (p_obx->p_pkt != nullptr) GKI_freebuf(p_obx->p_pkt);
    }
    return;
  }
  std::memcpy(p, p_msg, size);
  GOEP_SendMsg(p);
}

void bpp_post_evt(UINT16 event, UINT8 chnl, UINT8 handle) {
  // A full API message is used even though there is no data: if the code lies in the API range,
  // the handler deletes p_copy, and here it finds null.
  tBPP_API_MSG m = {};
  bpp_post(event, chnl, handle, &m.hdr, sizeof m);
}

void bpp_report(const tBPP_CHNL* c, UINT8 event, void* p_data) {
  if (c->p_cback != nullptr) c->p_cback(c->handle, c->role, event, p_data);
}

void bpp_free_pkt(tBPP_CHNL* c) {
  if (c->p_pkt != nullptr) GKI_freebuf(c->p_pkt);
  c->p_pkt = nullptr;
  c->p_body = nullptr;
  c->body_room = 0;
}

// The text lists hang off the result inside the context, so they must go before the context
// itself. The function leaves state, handles and file alone, and a second call finds nothing left
// to free.
void bpp_free_soap(tBPP_CHNL* c) {
  if (c->p_soap != nullptr) bpp_free_text_items(&c->p_soap->rsp.pr);
  delete c->p_soap;
  c->p_soap = nullptr;
  bpp_soap_free(&c->bld);
  bpp_soap_free(&c->held);
  for (UINT8 i = 0; i < c->evq_n && i < BPP_EVENT_QUEUE; ++i) bpp_soap_free(&c->evq[i]);
  c->evq_n = 0;
}

// Packet and SOAP state are freed first, because the memset would lose their pointers. The open
// file, the OBEX server and the channel number are not released here; the caller has to do that
// before, as bpp_stop_ref_server does.
void bpp_chnl_clear(tBPP_CHNL* c) {
  bpp_free_pkt(c);
  bpp_free_soap(c);
  std::memset(c, 0, sizeof *c);
  // Zero could be a real descriptor, so the cleared channel needs the explicit mark for "no file".
  c->fd = BPP_FS_NO_FD;
}

// Takes the first entry with this tag and a length of exactly 4, among at most eight. The bytes 00
// 00 01 2C give 300. When FALSE is returned *p_value keeps its old content, so callers can preset
// a default.
BOOLEAN bpp_read_app_u32(BT_HDR* p_pkt, UINT8 tag, UINT32* p_value) {
  constexpr UINT8 kMaxItems = 8;
  tOBX_TRIPLET items[kMaxItems];
  UINT8 num = kMaxItems;
  if (p_pkt == nullptr || !OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, items, &num)) return FALSE;
  for (UINT8 i = 0; i < num && i < kMaxItems; ++i) {
    if (items[i].tag != tag || items[i].len != 4 || items[i].p_array == nullptr) continue;
    const UINT8* p = items[i].p_array;
    *p_value = (UINT32{p[0]} << 24) | (UINT32{p[1]} << 16) | (UINT32{p[2]} << 8) | p[3];
    return TRUE;
  }
  return FALSE;
}

// Writes 16 bytes to p_out. Only bytes 2 and 3 depend on the service: 0x1123 puts 0x11 and 0x23
// there.
void bpp_uuid128(UINT16 uuid16, UINT8* p_out) {
  static const UINT8 kBase[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  std::memcpy(p_out, kBase, 16);
  p_out[2] = static_cast<UINT8>(uuid16 >> 8);
  p_out[3] = static_cast<UINT8>(uuid16);
}

BOOLEAN bpp_sdp_search(tBPP_CHNL* c, UINT8 service) {
  const UINT16 uuid = service_uuid(service);
  if (c->role != BPP_CHNL_REF) {
    // A database in place marks a running search, so job and status cannot search at the same
    // time; the second one gets FALSE.
    if (bpp_snd_cb.p_db != nullptr) return FALSE;
    bpp_snd_cb.p_db = new_db(uuid);
    if (bpp_snd_cb.p_db == nullptr) return FALSE;
    // The service and channel are noted before the request goes out, since snd_sdp_cback depends
    // on them to interpret the answer.
    bpp_snd_cb.sdp_uuid = uuid;
    bpp_snd_cb.sdp_chnl = c->role;
    if (SDP_ServiceSearchAttributeRequest(c->bd_addr, static_cast<tSDP_DISCOVERY_DB*>(bpp_snd_cb.p_db), snd_sdp_cback))
      return TRUE;
    GOEP_FreeBuf(&bpp_snd_cb.p_db);
    return FALSE;
  }
  // Printers search independently, each in the first free slot. FALSE comes back when all slots
  // are taken, when there is no database, or when SDP refuses; in the last case the slot is
  // released again.
  for (UINT8 slot = 0; slot < BPP_MAX_PRINTERS; ++slot) {
    if (bpp_cb.sdp_pending[slot] != 0) continue;
    bpp_cb.p_db[slot] = new_db(uuid);
    if (bpp_cb.p_db[slot] == nullptr) return FALSE;
    bpp_cb.sdp_pending[slot] = c->handle;
    bpp_cb.sdp_uuid = uuid;
    if (SDP_ServiceSearchAttributeRequest(c->bd_addr, static_cast<tSDP_DISCOVERY_DB*>(bpp_cb.p_db[slot]),
                                          kPrSdpCbacks[slot]))
      return TRUE;
    bpp_cb.sdp_pending[slot] = 0;
    GOEP_FreeBuf(&bpp_cb.p_db[slot]);
    return FALSE;
  }
  return FALSE;
}

// Translates an OBEX handle into channel and owner and posts the event, so that the client machine
// runs from the message queue and not inside the OBEX callback.
void bpp_clt_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT8 chnl = 0, owner = 0;
  for (UINT8 h = 1; h <= BPP_MAX_PRINTERS && chnl == 0; ++h) {
    const tBPP_CHNL& c = bpp_cb.pr[h - 1].ref_clt;
    // The state is tested along with the handle because a cleared channel has obx_handle 0 and
    // must not match by accident.
    if (c.state != BPP_CLT_NULL_ST && c.obx_handle == handle) {
      chnl = BPP_CHNL_REF;
      owner = h;
    }
  }
  if (chnl == 0 && bpp_snd_cb.job.state != BPP_CLT_NULL_ST && bpp_snd_cb.job.obx_handle == handle) chnl = BPP_CHNL_JOB;
  if (chnl == 0 && bpp_snd_cb.status.state != BPP_CLT_NULL_ST && bpp_snd_cb.status.obx_handle == handle)
    chnl = BPP_CHNL_STATUS;
  if (chnl == 0) {
    // With no channel to take it over, the packet would leak unless it is freed here.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  if (chnl != BPP_CHNL_REF) owner = BPP_ROLE_HANDLE;
  // Everything that is not a connect answer, a close or a password request counts as the answer to
  // a running operation; the machine still receives the original OBEX event in the message.
  UINT8 code = BPP_CLT_OBX_RSP_EVT;
  if (event == OBX_CONNECT_RSP_EVT) code = BPP_CLT_OBX_CONN_RSP_EVT;
  else if (event == OBX_CLOSE_IND_EVT) code = BPP_CLT_OBX_CLOSE_EVT;
  else if (event == OBX_PASSWORD_EVT) code = BPP_CLT_OBX_PASSWORD_EVT;
  post_obx(BT_EVT_TO_BPP_SND_CMDS | code, chnl, owner, handle, event, rsp_code, param, p_pkt);
}

void bpp_srv_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  UINT8 chnl = 0, owner = 0;
  auto same = [handle](const tBPP_CHNL& c) {
    // Only the low byte is compared, so a handle with a different upper part still finds its
    // server. The full handle is what gets posted.
    return c.state != BPP_SRV_NULL_ST && (c.obx_handle & 0xFF) == (handle & 0xFF);
  };
  for (UINT8 h = 1; h <= BPP_MAX_PRINTERS && chnl == 0; ++h) {
    if (same(bpp_cb.pr[h - 1].job)) chnl = BPP_CHNL_JOB;
    else if (same(bpp_cb.status[h - 1])) chnl = BPP_CHNL_STATUS;
    // The owner is set in each round, but the loop ends at the first match, so it then holds the
    // matching handle. After a search without a match the value is replaced or not used.
    owner = h;
  }
  if (chnl == 0 && same(bpp_snd_cb.ref_srv)) {
    chnl = BPP_CHNL_REF;
    owner = BPP_ROLE_HANDLE;
  }
  if (chnl == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  UINT8 code;
  switch (event) {
    case OBX_CONNECT_REQ_EVT: code = BPP_SRV_OBX_CONN_EVT; break;
    case OBX_CLOSE_IND_EVT: code = BPP_SRV_OBX_CLOSE_EVT; break;
    case OBX_PASSWORD_EVT: code = BPP_SRV_OBX_PASSWORD_EVT; break;
    case OBX_DISCONNECT_REQ_EVT:
    case OBX_PUT_REQ_EVT:
    case OBX_GET_REQ_EVT:
    case OBX_ABORT_REQ_EVT:
    case OBX_TIMEOUT_EVT:
    case OBX_SETPATH_REQ_EVT:
    case OBX_ACTION_REQ_EVT: code = BPP_SRV_OBX_REQ_EVT; break;
    default:
      // Events the server machine has no code for end here, together with their packet.
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
  }
  post_obx(BT_EVT_TO_BPP_PR_CMDS | code, chnl, owner, handle, event, 0, param, p_pkt);
}

// ----- Role starts -----------------------------------------------------------------------------------------

void bpp_start_printer(const tBPP_PR_START* p) {
  if (bpp_cb.num_started != 0) {
    BPP_TRACE_WARNING("Printer is already started: %d", bpp_cb.num_started);
    return;
  }
  // The file callbacks are copied into the control block because the channels keep a pointer to
  // them, while the start structure disappears as soon as this event has been handled.
  bpp_cb.fs = p->fs;
  bpp_cb.p_cback = p->p_cback;
  bpp_cb.job_scn = p->job_scn;
  bpp_cb.status_scn = p->status_scn;
  bpp_cb.app_id = p->app_id;
  bpp_cb.authenticate = p->authenticate;
  const UINT8 wanted = p->num_handles > BPP_MAX_PRINTERS ? BPP_MAX_PRINTERS : p->num_handles;
  for (tBPP_PR_SLOT& s : bpp_cb.pr) {
    bpp_chnl_clear(&s.job);
    bpp_chnl_clear(&s.ref_clt);
  }
  tBPP_START_DATA data = {};
  UINT8 started = 0;
  // Incoming channels are refused unless a service is registered on them.
  GOEP_SetSecurityLevel(FALSE, "", kSecJob, 0, p->job_scn);
  GOEP_SetSecurityLevel(FALSE, "", kSecStatus, 0, p->status_scn);
  for (UINT8 i = 0; i < wanted; ++i) {
    tOBX_TARGET any = {};  // every Target reaches the job server's own check
    tOBX_StartParams sp = {};
    sp.p_target = &any;
    sp.p_cback = bpp_srv_obx_cback;
    sp.mtu = BPP_PKT_SIZE;
    sp.scn = p->job_scn;
    sp.authenticate = p->authenticate;
    sp.max_sessions = 1;
    sp.get_nonf = TRUE;
    tBPP_CHNL& c = bpp_cb.pr[i].job;
    if (OBX_StartServer(&sp, &c.obx_handle) != OBX_SUCCESS) {
      BPP_TRACE_ERROR("job server %d not started", i + 1);
      // Stopping at the first failure keeps the handles without gaps, which valid_printer relies
      // on. If three are wanted and the second fails, num_started is 1, only handle 1 is reported,
      // and the status is still BPP_OK.
      break;
    }
    c.fd = BPP_FS_NO_FD;
    c.handle = static_cast<UINT8>(i + 1);
    c.role = BPP_CHNL_JOB;
    c.state = BPP_SRV_IDLE_ST;
    c.scn = p->job_scn;
    c.p_fs = &bpp_cb.fs;
    c.p_cback = bpp_cb.p_cback;
    c.app_id = bpp_cb.app_id;
    data.handles[started++] = c.handle;
  }
  bpp_cb.num_started = started;
  data.num_handles = started;
  data.status = started > 0 ? BPP_OK : BPP_FAIL;
  // The report always goes out under handle 1, even when no server came up; the application has to
  // look at status and num_handles.
  if (bpp_cb.p_cback != nullptr) bpp_cb.p_cback(1, BPP_CHNL_JOB, BPP_START_EVT, &data);
}

void bpp_stop_printer(void) {
  // The count is taken once, so that both loops cover the same handles even if closing changes
  // num_started.
  const UINT8 n = bpp_cb.num_started;
  for (UINT8 h = 1; h <= n; ++h) {
    tBPP_CHNL& c = bpp_cb.pr[h - 1].job;
    c.flags |= BPP_FL_CLOSING;
    // All marks are set before the first close runs, so whatever runs while handle 1 closes
    // already sees the others as closing. With three printers the bits 0 to 2 are set, which adds
    // 7 to the mask.
    bpp_cb.closing_mask |= static_cast<UINT16>(1u << (h - 1));
  }
  // The close is run directly and without a message, so the server machine must cope with a null
  // p_msg for this event.
  for (UINT8 h = 1; h <= n; ++h) bpp_srv_sm_execute(&bpp_cb.pr[h - 1].job, BPP_SRV_API_CLOSE_EVT, nullptr);
}

// The handle indexes the array unchecked and must lie within 1 to BPP_MAX_PRINTERS. A server that
// is already there is left alone, so repeated calls do no harm.
void bpp_start_status_server(UINT8 handle) {
  tBPP_CHNL& c = bpp_cb.status[handle - 1];
  if (c.state != BPP_SRV_NULL_ST) return;
  tOBX_TARGET target = {};
  target.len = 16;
  bpp_uuid128(BPP_UUID_STATUS, target.target);
  tOBX_StartParams sp = {};
  sp.p_target = &target;
  sp.p_cback = bpp_srv_obx_cback;
  sp.mtu = BPP_PKT_SIZE;
  sp.scn = bpp_cb.status_scn;
  sp.max_sessions = 1;
  sp.get_nonf = TRUE;
  bpp_chnl_clear(&c);
  // The state is set only after a successful start. On failure the channel stays in the null
  // state, is ignored by bpp_srv_obx_cback, and a later call can try again.
  if (OBX_StartServer(&sp, &c.obx_handle) != OBX_SUCCESS) {
    BPP_TRACE_ERROR("status server %d not started", handle);
    return;
  }
  c.handle = handle;
  c.role = BPP_CHNL_STATUS;
  c.state = BPP_SRV_IDLE_ST;
  c.scn = bpp_cb.status_scn;
  c.p_fs = &bpp_cb.fs;
  c.p_cback = bpp_cb.p_cback;
  c.app_id = bpp_cb.app_id;
}

void bpp_start_sender(const tBPP_SND_START* p) {
  tBPP_CHNL& c = bpp_snd_cb.job;
  if (c.state != BPP_CLT_NULL_ST) {
    tBPP_START_DATA data = {};
    data.status = BPP_FAIL;
    // The refusal goes to the callback of the new request, not to the stored one, and the running
    // sender is left as it is.
    if (p->p_cback != nullptr) p->p_cback(BPP_ROLE_HANDLE, BPP_CHNL_JOB, BPP_START_EVT, &data);
    return;
  }
  if (p->service != BPP_SVC_DIRECT) return;
  bpp_snd_cb.fs = p->fs;
  bpp_snd_cb.p_cback = p->p_cback;
  bpp_snd_cb.app_id = p->app_id;
  std::memcpy(bpp_snd_cb.ref_folder, p->ref_folder, sizeof bpp_snd_cb.ref_folder);
  // The whole array is copied whatever the length of the path, so the last byte is set to 0 to
  // guarantee an end. At most 259 characters survive.
  bpp_snd_cb.ref_folder[sizeof bpp_snd_cb.ref_folder - 1] = 0;
  bpp_chnl_clear(&c);
  c.handle = BPP_ROLE_HANDLE;
  c.role = BPP_CHNL_JOB;
  c.state = BPP_CLT_IDLE_ST;
  c.sec_mask = p->sec_mask;
  std::memcpy(c.bd_addr, p->bd_addr, BD_ADDR_LEN);
  c.p_fs = &bpp_snd_cb.fs;
  c.p_cback = bpp_snd_cb.p_cback;
  c.app_id = bpp_snd_cb.app_id;
  // A known channel number makes the service search unnecessary: it is posted as if a search had
  // just found it. With 0 the client machine is started from its connect event.
  if (p->scn != 0) {
    post_sdp(BPP_CHNL_JOB, BPP_ROLE_HANDLE, p->scn);
  } else {
    bpp_clt_sm_execute(&c, BPP_CLT_API_CONNECT_EVT, nullptr);
  }
}

void bpp_start_status(void) {
  tBPP_CHNL& c = bpp_snd_cb.status;
  // The status channel borrows the peer address and security mask from the job channel, so the
  // sender must have been started first. Otherwise, or if the status channel is already in use,
  // the call ends without a report.
  if (bpp_snd_cb.job.state == BPP_CLT_NULL_ST || c.state != BPP_CLT_NULL_ST) return;
  bpp_chnl_clear(&c);
  c.handle = BPP_ROLE_HANDLE;
  c.role = BPP_CHNL_STATUS;
  c.state = BPP_CLT_IDLE_ST;
  c.sec_mask = bpp_snd_cb.job.sec_mask;
  std::memcpy(c.bd_addr, bpp_snd_cb.job.bd_addr, BD_ADDR_LEN);
  c.p_fs = &bpp_snd_cb.fs;
  c.p_cback = bpp_snd_cb.p_cback;
  c.app_id = bpp_snd_cb.app_id;
  bpp_clt_sm_execute(&c, BPP_CLT_API_CONNECT_EVT, nullptr);
}

void bpp_start_ref_server(void) {
  tBPP_CHNL& c = bpp_snd_cb.ref_srv;
  tBPP_START_DATA data = {};
  if (bpp_snd_cb.ref_running) return;
  const UINT8 scn = BTM_AllocateSCN();
  // A channel number of 0 means that none was free.
  if (scn == 0) {
    data.status = BPP_FAIL;
    if (bpp_snd_cb.p_cback != nullptr) bpp_snd_cb.p_cback(BPP_ROLE_HANDLE, BPP_CHNL_REF, BPP_START_EVT, &data);
    return;
  }
  GOEP_SetSecurityLevel(FALSE, "", kSecRefObj, bpp_snd_cb.job.sec_mask, scn);
  tOBX_TARGET target = {};
  target.len = 16;
  bpp_uuid128(BPP_UUID_REF_OBJECTS, target.target);
  tOBX_StartParams sp = {};
  sp.p_target = &target;
  sp.p_cback = bpp_srv_obx_cback;
  sp.mtu = BPP_PKT_SIZE;
  sp.scn = scn;
  sp.max_sessions = 1;
  sp.get_nonf = TRUE;
  bpp_chnl_clear(&c);
  if (OBX_StartServer(&sp, &c.obx_handle) != OBX_SUCCESS) {
    // The number was reserved by BTM_AllocateSCN, so each way out that does not keep the server
    // must give it back.
    BTM_FreeSCN(scn);
    data.status = BPP_FAIL;
  } else {
    c.handle = BPP_ROLE_HANDLE;
    c.role = BPP_CHNL_REF;
    c.state = BPP_SRV_IDLE_ST;
    c.scn = scn;
    c.p_fs = &bpp_snd_cb.fs;
    c.p_cback = bpp_snd_cb.p_cback;
    c.app_id = bpp_snd_cb.app_id;
    const UINT16 cls = BPP_UUID_REF_OBJECTS;
    // The service record is published only once the server is running, so a peer that finds it has
    // something to connect to. If registration fails, the server is stopped and the channel
    // cleared again.
    const tGOEP_STATUS st =
        GOEP_Register(kRefServiceName, &bpp_snd_cb.ref_sdp_handle, scn, 1, &cls, BPP_UUID_REF_OBJECTS, 0x0100);
    if (st != GOEP_SUCCESS) {
      data.status = BPP_NO_SERVICE;
      OBX_StopServer(c.obx_handle);
      BTM_FreeSCN(scn);
      bpp_chnl_clear(&c);
    } else {
      bpp_snd_cb.ref_running = TRUE;
    }
  }
  if (bpp_snd_cb.p_cback != nullptr) bpp_snd_cb.p_cback(BPP_ROLE_HANDLE, BPP_CHNL_REF, BPP_START_EVT, &data);
}

// Unlike a plain clear, this gives back everything the channel owns outside its structure: the
// open file, the OBEX server, the channel number and the service record. The clear comes last,
// because it wipes the values needed for that.
void bpp_stop_ref_server(void) {
  tBPP_CHNL& c = bpp_snd_cb.ref_srv;
  if (!bpp_snd_cb.ref_running) return;
  if (c.fd != BPP_FS_NO_FD && c.p_fs != nullptr && c.p_fs->close != nullptr) c.p_fs->close(c.fd, c.app_id);
  if (c.obx_handle != OBX_HANDLE_NULL) OBX_StopServer(c.obx_handle);
  if (c.scn != 0) BTM_FreeSCN(c.scn);
  if (bpp_snd_cb.ref_sdp_handle != 0) SDP_DeleteRecord(bpp_snd_cb.ref_sdp_handle);
  bpp_snd_cb.ref_sdp_handle = 0;
  bpp_snd_cb.ref_running = FALSE;
  bpp_chnl_clear(&c);
}

// ----- API ---------------------------------------------------------------------------------------------------

extern "C" {

void BPP_Init(void) {
  // The SOAP state lives on the heap, and the memset below would lose it on a repeated call. On
  // the first call the blocks are zero and there is nothing to free.
  for (tBPP_PR_SLOT& s : bpp_cb.pr) {
    bpp_free_soap(&s.job);
    bpp_free_soap(&s.ref_clt);
  }
  for (tBPP_CHNL& c : bpp_cb.status) bpp_free_soap(&c);
  for (tBPP_CHNL* c : {&bpp_snd_cb.job, &bpp_snd_cb.status, &bpp_snd_cb.ref_srv}) bpp_free_soap(c);
  std::memset(&bpp_cb, 0, sizeof bpp_cb);
  std::memset(&bpp_snd_cb, 0, sizeof bpp_snd_cb);
  bpp_cb.trace_level = kDefaultTraceLevel;
  // The trace macros test this variable, not the copy in bpp_cb, so the two are set together.
  bpp_trace_level = kDefaultTraceLevel;
}

UINT8 BPP_SetTraceLevel(UINT8 level) {
  // The value 0xFF changes nothing and just returns the current level.
  if (level != 0xFF) {
    bpp_cb.trace_level = level;
    bpp_trace_level = level;
  }
  return bpp_trace_level;
}

// ----- Sender ----------------------------------------------------------------------------------------------

UINT8 BPP_StartSender(const tBPP_SND_START* p_start) {
  if (p_start == nullptr) return BPP_FAIL;
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  c->snd = *p_start;
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_CONNECT_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE), c);
}

UINT8 BPP_StopSender(void) {
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_DISCONNECT_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE),
                  nullptr);
}

UINT8 BPP_ConnStatusService(void) {
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_CONNECT_EVT, BPP_CHNL_STATUS, BPP_ROLE_HANDLE),
                  nullptr);
}

UINT8 BPP_DisconnStatusService(void) {
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_DISCONNECT_EVT, BPP_CHNL_STATUS, BPP_ROLE_HANDLE),
                  nullptr);
}

UINT8 BPP_AuthRsp(const UINT8* p_password, UINT8 password_len, const UINT8* p_userid, UINT8 userid_len) {
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  // Password and user id are copied by length, so they need no terminating zero and may contain
  // zero bytes. A null pointer leaves the string empty.
  if (p_password != nullptr) c->s1.assign(reinterpret_cast<const char*>(p_password), password_len);
  if (p_userid != nullptr) c->s2.assign(reinterpret_cast<const char*>(p_userid), userid_len);
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_AUTHRSP_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE), c);
}

UINT8 BPP_SendDoc(UINT32 job_id, const char* p_file_name, const char* p_mime_type, BOOLEAN ref_objects) {
  BPP_TRACE_API("BPP_SendDoc(): p_mime_type [%s], p_file_name [%s]", p_mime_type ? p_mime_type : "",
                p_file_name ? p_file_name : "");
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  if (p_file_name != nullptr) c->s1 = p_file_name;
  if (p_mime_type != nullptr) c->s2 = p_mime_type;
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_SEND_DOC_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE);
  if (p != nullptr) {
    p->job_id = job_id;
    p->flag = ref_objects;
  }
  return send_api(p, c);
}

namespace {
// A sender's request on `chnl` (the fields a request does not use stay 0); `c` goes with it.
UINT8 send_get(UINT8 chnl, UINT8 op, UINT32 job_id, tBPP_COPY* c, UINT32 mask = 0, UINT16 media_type = 0,
               UINT8 no_buf = BPP_NO_RESOURCES) {
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_GET_EVT, chnl, BPP_ROLE_HANDLE);
  if (p != nullptr) {
    p->op = op;
    p->job_id = job_id;
    p->mask = mask;
    p->media_type = media_type;
  }
  return send_api(p, c, no_buf);
}
}  // namespace

UINT8 BPP_CreateJob(const tBPP_JOB_ATTR* p_job, BOOLEAN precise) {
  tBPP_COPY* c = new_copy();
  // This call reports a lack of memory as BPP_INVALID_SOAP instead of BPP_NO_RESOURCES, here and,
  // through the no_buf argument, for a missing message buffer as well.
  if (c == nullptr) return BPP_INVALID_SOAP;
  bpp_job_to_list(p_job, &c->job);
  return send_get(BPP_CHNL_JOB, precise ? BPP_OP_CREATE_PRECISE_JOB : BPP_OP_CREATE_JOB, 0, c, 0, 0,
                  BPP_INVALID_SOAP);
}

UINT8 BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl) {
  BPP_TRACE_API("BPP_GetPrAttrs() attr_mask: %08x", static_cast<unsigned>(attr_mask));
  return send_get(chnl, BPP_OP_GET_PR_ATTRS, 0, nullptr, attr_mask);
}

UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl) {
  BPP_TRACE_API("BPP_GetJobAttrs() attr_mask: [%08x]", static_cast<unsigned>(attr_mask));
  return send_get(chnl, BPP_OP_GET_JOB_ATTRS, job_id, nullptr, attr_mask);
}

UINT8 BPP_AbortDoc(UINT32 job_id, UINT8 chnl) {
  BPP_TRACE_API("BPP_AbortDoc(): job_id [%d]", static_cast<int>(job_id));
  // Job id 0 asks for an abort of the operation running on the channel; any other id sends a
  // CancelJob request for that job. In the abort case each channel other than status is treated as
  // the job channel, while CancelJob uses chnl as given.
  if (job_id == 0) {
    const UINT8 on = chnl == BPP_CHNL_STATUS ? BPP_CHNL_STATUS : BPP_CHNL_JOB;
    return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_ABORT_EVT, on, BPP_ROLE_HANDLE), nullptr);
  }
  return send_get(chnl, BPP_OP_CANCEL_JOB, job_id, nullptr);
}

UINT8 BPP_GetEvent(UINT32 job_id) { return send_get(BPP_CHNL_STATUS, BPP_OP_GET_EVENT, job_id, nullptr); }

UINT8 BPP_GetMargin(const char* p_media_size, UINT16 media_type) {
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  if (p_media_size != nullptr) c->s1 = p_media_size;
  return send_get(BPP_CHNL_JOB, BPP_OP_GET_MARGINS, 0, c, 0, media_type);
}

UINT8 BPP_FreePrAttrMem(tBPP_PR_ATTR_RESULT* p_result, UINT8 chnl) {
  BPP_TRACE_API("BPP_FreePrAttrMem()");
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  // Only the pointer travels with the message, so the result structure must stay valid until the
  // BTU task has handled it.
  c->p_free = p_result;
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_FREE_EVT, chnl, BPP_ROLE_HANDLE), c);
}

UINT8 BPP_GetRefObjRsp(const char* p_file_name) {
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  if (p_file_name != nullptr) c->s1 = p_file_name;
  // A sender's call, but it goes to the server machine: for referenced objects the sender is the
  // side that serves them.
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_RSP_EVT, BPP_CHNL_REF, BPP_ROLE_HANDLE);
  if (p != nullptr) p->op = BPP_OP_GET_REF_OBJ;
  return send_api(p, c);
}

// ----- Printer ---------------------------------------------------------------------------------------------

UINT8 BPP_StartPrinter(const tBPP_PR_START* p_start) {
  if (p_start == nullptr) return BPP_FAIL;
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  c->pr = *p_start;
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_START_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE);
  if (p != nullptr) p->op = 0;
  return send_api(p, c);
}

UINT8 BPP_StopPrinter(void) {
  // There is no stop event of its own; op 1 turns the start event into a stop in pr_proc_event.
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_START_EVT, BPP_CHNL_JOB, BPP_ROLE_HANDLE);
  if (p != nullptr) p->op = 1;
  return send_api(p, nullptr);
}

UINT8 BPP_PrClose(UINT8 handle) {
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_CLOSE_EVT, BPP_CHNL_JOB, handle);
  if (p != nullptr) p->op = 2;
  return send_api(p, nullptr);
}

UINT8 BPP_Password(UINT8 handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                   UINT8 userid_len) {
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  // Longer input is cut without notice: a password of 20 bytes keeps its first 16, and a user id
  // keeps at most 30.
  if (p_password != nullptr) c->s1.assign(reinterpret_cast<const char*>(p_password), password_len > 16 ? 16 : password_len);
  if (p_userid != nullptr) c->s2.assign(reinterpret_cast<const char*>(p_userid), userid_len > 30 ? 30 : userid_len);
  return send_api(new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_PASSWORD_EVT, BPP_CHNL_JOB, handle), c);
}

namespace {
// Shared path of the printer's answers. The handle is not checked here but in the BTU task, so a
// wrong one still returns BPP_OK and the answer is dropped there with an error trace.
UINT8 send_rsp(UINT8 handle, UINT8 chnl, UINT8 op, UINT32 job_id, UINT16 status, const tBPP_ATTR_LIST* p_list,
               const char* p_text) {
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  copy_list(c, p_list);
  if (p_text != nullptr) c->s1 = p_text;
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_RSP_EVT, chnl, handle);
  if (p != nullptr) {
    p->op = op;
    p->job_id = job_id;
    p->status = status;
  }
  return send_api(p, c);
}
}  // namespace

UINT8 BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 status) {
  BPP_TRACE_API("BPP_CreateJobRsp(): job_id [%d], op_stat [%d]", static_cast<int>(job_id), status);
  return send_rsp(handle, BPP_CHNL_JOB, BPP_OP_CREATE_JOB, job_id, status, nullptr, nullptr);
}

UINT8 BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 status) {
  BPP_TRACE_API("BPP_CreatePreciseJobRsp(): job_id [%d], op_stat [%d]", static_cast<int>(job_id), status);
  return send_rsp(handle, BPP_CHNL_JOB, BPP_OP_CREATE_PRECISE_JOB, job_id, status, nullptr, nullptr);
}

UINT8 BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 status) {
  BPP_TRACE_API("BPP_CancelJobRsp(): job_id [%d], op_stat [%d]", static_cast<int>(job_id), status);
  return send_rsp(handle, chnl, BPP_OP_CANCEL_JOB, job_id, status, nullptr, nullptr);
}

UINT8 BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list, UINT16 status) {
  return send_rsp(handle, chnl, BPP_OP_GET_JOB_ATTRS, job_id, status, p_list, nullptr);
}

UINT8 BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST* p_list, UINT16 status) {
  return send_rsp(handle, chnl, BPP_OP_GET_PR_ATTRS, 0, status, p_list, nullptr);
}

UINT8 BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 status) {
  return send_rsp(handle, BPP_CHNL_STATUS, BPP_OP_GET_EVENT, 0, status, p_list, nullptr);
}

UINT8 BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 status) {
  BPP_TRACE_API("BPP_GetMarginsRsp(): margins [%s], op_stat [%d]", p_margins ? p_margins : "", status);
  return send_rsp(handle, BPP_CHNL_JOB, BPP_OP_GET_MARGINS, 0, status, nullptr, p_margins != nullptr ? p_margins : "");
}

UINT8 BPP_NameRsp(UINT8 handle, const char* p_name, UINT8 obx_rsp) {
  BPP_TRACE_API("BPP_NameRsp(): name [%s], obx_rsp [x%x]", p_name ? p_name : "", obx_rsp);
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  // The limit matches the name field of a channel, which holds 255 characters and the terminating
  // zero; the name is cut here, not later.
  if (p_name != nullptr) c->s1.assign(p_name, strnlen(p_name, BPP_NAME_MAX));
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_PR_CMDS | BPP_SRV_API_NAME_RSP_EVT, BPP_CHNL_JOB, handle);
  if (p != nullptr) p->rsp = obx_rsp;
  return send_api(p, c);
}

UINT8 BPP_ConRefObjService(UINT8 handle) {
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_CONNECT_EVT, BPP_CHNL_REF, handle);
  if (p != nullptr) p->op = 2;
  return send_api(p, nullptr);
}

UINT8 BPP_DisconRefObjService(UINT8 handle) {
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_DISCONNECT_EVT, BPP_CHNL_REF, handle), nullptr);
}

UINT8 BPP_GetRefObj(UINT8 handle, const char* p_local_file, const char* p_obj_id, UINT32 offset, INT32 count,
                    BOOLEAN size_wanted) {
  BPP_TRACE_API("BPP_GetRefObj(): p_obj_id [%s], offset [%d], count [%d], size [%d]", p_obj_id ? p_obj_id : "",
                static_cast<int>(offset), static_cast<int>(count), size_wanted);
  tBPP_COPY* c = new_copy();
  if (c == nullptr) return BPP_NO_RESOURCES;
  if (p_local_file != nullptr) c->s1 = p_local_file;
  if (p_obj_id != nullptr) c->s2 = p_obj_id;
  tBPP_API_MSG* p = new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_GET_EVT, BPP_CHNL_REF, handle);
  if (p != nullptr) {
    // The local file goes in s1 and the object id in s2; offset, count and the wish for the size
    // travel in the message itself.
    p->op = BPP_OP_GET_REF_OBJ;
    p->offset = offset;
    p->count = count;
    p->flag = size_wanted;
  }
  return send_api(p, c);
}

UINT8 BPP_Abort(UINT8 handle) {
  return send_api(new_api(BT_EVT_TO_BPP_SND_CMDS | BPP_CLT_API_ABORT_EVT, BPP_CHNL_REF, handle), nullptr);
}

}  // extern "C"

void bpp_install_seams(void) {
  btu_seams.BPP_Init = [] { BPP_Init(); };
  // Ties the event bases to the two handlers. The file call-ins are built on the same bases, so
  // they arrive through these routes as well and are told apart by their low byte.
  obx_register_route(BT_EVT_TO_BPP_PR_CMDS, pr_route);
  obx_register_route(BT_EVT_TO_BPP_SND_CMDS, snd_route);
}

// The BTU entry points by the names the stack's tables use.
void bpp_pr_proc_event(BT_HDR* p_msg) { pr_proc_event(p_msg); }
void bpp_snd_proc_event(BT_HDR* p_msg) { snd_proc_event(p_msg); }
