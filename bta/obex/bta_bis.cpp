// The imaging client's secondary service: while the client connects for advanced printing (or
// automatic archive) the responder pulls the referenced (or archived) objects back through it. Its
// requests go to the client's active user as events 20-30, the user's answers go back to BIP, and
// GetImagingCapabilities is answered here with the configured record.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "bta/obex/bta_bic_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"

// Serves the responder's requests through one service at a time, kept in this block.
// bta_bis_start_is fills the block and gives BIP bis_callback, which turns each BIP event into a
// message. bta_bis_int_event runs those messages through kRows, and the actions report to the
// user's call-back. The user's answer is copied by post_rsp, travels the same message path and
// ends in BIP_GetResponse or BIP_PutResponse. File answers bypass the table and go straight to
// GOEP. Until a start succeeds the state is OFF, which has no rows, so machine events are dropped.
tBTA_BIS_CB bta_bis_cb;

const UINT8 bta_bis_ref_service_id[BIP_SERVICE_ID_LEN] = {0x43, 0x76, 0x2A, 0x10, 0x9B, 0x51, 0x4C, 0x0E,
                                                           0x85, 0x17, 0x3D, 0x60, 0xF2, 0x11, 0x7A, 0x01};
const UINT8 bta_bis_arch_service_id[BIP_SERVICE_ID_LEN] = {0x43, 0x76, 0x2A, 0x10, 0x9B, 0x51, 0x4C, 0x0E,
                                                            0x85, 0x17, 0x3D, 0x60, 0xF2, 0x11, 0x7A, 0x02};

namespace {

// Entry 0 doubles as the preferred format in bta_bis_caps, which also states the number of
// entries; a change here has to be carried over there.
tBIP_IMAGE_FORMAT kCapsFormats[] = {
    {0, {640, 480, 0, 0}, "JPEG", BIP_TRANS_NONE},
    {0, {1280, 960, 0, 0}, "JPEG", BIP_TRANS_NONE},
};

// One of these is stored in evt_mask at the start, and bta_bis_disable compares against them to
// choose what it stops.
constexpr UINT8 kRefMask = 0x20, kArchMask = 0x40;
constexpr UINT32 kRefFunctions = 0x1000, kArchFunctions = 0x7E1;
constexpr UINT16 kUuidRefObjects = 0x111D, kUuidArchObjects = 0x111C, kUuidResponder = 0x111B;
constexpr UINT8 kSecIdRefService = 26, kSecIdResponder = 25;

// BIP event of the service -> user event (0: handled here or dropped).
UINT8 user_event(UINT8 bi_event) {
  // Codes that are not listed give 0. One of them is 8, the capabilities request, which
  // act_con_bi_evt answers without asking the user.
  static constexpr UINT8 kMap[][2] = {
      {BIP_EVT_STARTED, BTA_BIC_SVC_STARTED_EVT}, {BIP_EVT_CONNECTED, BTA_BIC_SVC_CONNECTED_EVT},
      {BIP_EVT_CLOSED, BTA_BIC_SVC_CLOSED_EVT},   {9, BTA_BIC_SVC_LIST_EVT},
      {10, BTA_BIC_SVC_PROPS_EVT},                 {11, BTA_BIC_SVC_IMAGE_EVT},
      {12, BTA_BIC_SVC_THUMB_EVT},                 {13, BTA_BIC_SVC_ATTACH_EVT},
      {14, BTA_BIC_SVC_PARTIAL_EVT},               {15, BTA_BIC_SVC_DELETE_EVT},
      {16, 26},                                    {18, BTA_BIC_SVC_PUT_IMAGE_EVT},
      {19, BTA_BIC_SVC_PUT_THUMB_EVT},             {20, BTA_BIC_SVC_PUT_ATTACH_EVT},
  };
  for (const auto& row : kMap)
    if (row[0] == bi_event) return row[1];
  return 0;
}

// It is also the lowest request code: bis_callback takes the data of events from 8 upwards as a
// tBIP_SR_REQ.
constexpr UINT8 kBiGetCaps = 8;  // the service's GetImagingCapabilities request

using Row = tBTA_BIC_ROW;
constexpr UINT8 kKeep = sm::kKeepState;
constexpr UINT8 LISTEN = BTA_BIS_LISTEN_ST, CONN = BTA_BIS_CONN_ST, OFF = BTA_BIS_OFF_ST;
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// The call-back was taken from the active user at the start and is null when there was none;
// reports are then dropped.
void report(UINT8 event, tBTA_BIC* p_data) {
  if (bta_bis_cb.p_cback != nullptr) bta_bis_cb.p_cback(event, p_data);
}

// Points at the constant bta_bis_caps, so there is no copy to release afterwards.
void answer_caps() {
  tBIP_GET_RSP rsp = {};
  rsp.rsp_code = OBX_RSP_OK;
  rsp.p_caps = &bta_bis_caps;
  BIP_GetResponse(bta_bis_cb.bip_handle, BIP_OP_GET_CAPS, &rsp);
}

// The row has already stored OFF by now; bta_bis_disable stores it again for callers that come in
// without the machine.
void act_disable(tBTA_BIC_DATA*) { bta_bis_disable(); }

// Only asks for the close. The state stays CONN until BIP reports BIP_EVT_CLOSED, which
// act_con_bi_evt turns into the disconnected event.
void act_close(tBTA_BIC_DATA*) { BIP_Close(bta_bis_cb.bip_handle); }

// Declared ahead because the actions feed events to the machine while its table names the actions.
void sm_execute(UINT16 event, tBTA_BIC_DATA* p_data);

// bta_bis_ls_bi_evt
void act_ls_bi_evt(tBTA_BIC_DATA* p_data) {
  const tBTA_BIC_BI_MSG& m = p_data->bi;
  tBTA_BIC data = {};
  data.status = m.status;
  if (m.bi_event == BIP_EVT_STARTED) {
    // Kept for the later calls to BIP, which name the service by this handle.
    bta_bis_cb.bip_handle = m.handle;
    report(BTA_BIC_SVC_STARTED_EVT, &data);
  } else if (m.bi_event == BIP_EVT_CONNECTED) {
    APPL_TRACE_DEBUG("bta_bis: connected to service %d", BIP_CheckService(bta_bis_cb.bip_handle));
    // Moves to CONN before the user is told, so that whatever the report leads to meets the rows
    // of a connected service.
    sm_execute(BTA_BIS_CONNECTED_EVT, nullptr);
    report(BTA_BIC_SVC_CONNECTED_EVT, &data);
  } else if (m.bi_event == BIP_EVT_AUTH || m.bi_event == BIP_EVT_ERROR) {
    sm_execute(BTA_BIS_API_CLOSE_EVT, nullptr);  // the listening state has nothing to close yet
  }
}

void act_con_rsp(tBTA_BIC_DATA* p_data);
void act_con_bi_evt(tBTA_BIC_DATA* p_data);

// clang-format off
const Row kRows[] = {
    {LISTEN, ev(BTA_BIS_API_DISABLE_EVT),  act_disable,    OFF},
    {LISTEN, ev(BTA_BIS_BI_EVT),           act_ls_bi_evt,  kKeep},
    {LISTEN, ev(BTA_BIS_CONNECTED_EVT),    nullptr,        CONN},
    {CONN,   ev(BTA_BIS_API_DISABLE_EVT),  act_disable,    OFF},
    {CONN,   ev(BTA_BIS_API_CLOSE_EVT),    act_close,      kKeep},
    {CONN,   ev(BTA_BIS_API_RSP_EVT),      act_con_rsp,    kKeep},
    {CONN,   ev(BTA_BIS_BI_EVT),           act_con_bi_evt, kKeep},
    {CONN,   ev(BTA_BIS_DISCONNECTED_EVT), nullptr,        LISTEN},
};
// clang-format on

void sm_execute(UINT16 event, tBTA_BIC_DATA* p_data) {
  tBTA_BIS_CB& cb = bta_bis_cb;
  APPL_TRACE_EVENT("BIS event 0x%04x, state %d", event, cb.state);
  // An answer that arrives while listening has no row and is dropped here; bta_bis_int_event still
  // releases its copy.
  bta_bic_run_row(kRows, &cb.state, event, p_data);
}

void act_con_bi_evt(tBTA_BIC_DATA* p_data) {
  const tBTA_BIC_BI_MSG& m = p_data->bi;
  // Tested first, so that this request never reaches the user.
  if (m.bi_event == kBiGetCaps) return answer_caps();
  if (m.user_event != 0) {
    tBTA_BIC data = {};
    if (m.p_req != nullptr) {
      // The request is only lent to the call-back: bta_bis_int_event deletes it once this action
      // returns, so a user that needs it later has to copy it.
      data.p_req = m.p_req;
    } else {
      data.status = m.status;
    }
    report(m.user_event, &data);
  }
  // Fed after the report, so the user hears of the close first. The service then listens again and
  // can take another connection without a new start.
  if (m.bi_event == BIP_EVT_CLOSED) sm_execute(BTA_BIS_DISCONNECTED_EVT, nullptr);
}

void bis_callback(UINT8 event, void* p_data, UINT8 status);

}  // namespace

// The 2 counts the entries of kCapsFormats, and the null pointer at the end goes with a count of 0
// attachment formats. The initialiser is positional, so a field added to the record shifts the
// values after it.
const tBIP_IMAGING_CAPS bta_bis_caps = {
    kCapsFormats[0], BIP_CAPS_PREF_FORMAT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, kCapsFormats, nullptr};

// The user's answer with every table it points to; BIP copies it again when it is sent.
struct tBTA_BIS_RSP_COPY {
  // The pointers in get lead to members of this same object and to the vectors' storage. The
  // object is therefore filled in place on the heap and must not be copied or moved afterwards, or
  // the pointers would still lead to the old one.
  tBIP_GET_RSP get;
  tBIP_PUT_RSP put;
  tBIP_IMAGING_CAPS caps;
  tBIP_IMAGES_LIST list;
  tBIP_IMAGE_PROPS props;
  std::vector<tBIP_IMAGE_FORMAT> formats, variants;
  std::vector<tBIP_ATTACH_FORMAT> attach_formats;
  std::vector<tBIP_LIST_ENTRY> entries;
  std::vector<tBIP_ATTACHMENT> attachments;
};

namespace {

// Copies n records into v and returns its storage, or null when there is no table or the count is
// 0. The result holds as long as v is neither changed nor destroyed.
template <class T, class N>
T* keep(std::vector<T>& v, const T* p, N n) {
  if (p == nullptr || n == 0) return nullptr;
  v.assign(p, p + n);
  return v.data();
}

// Takes either a get or a put answer, the other being null. Ownership of the copy passes to the
// posted message; when no buffer can be had, nothing is posted and the copy is deleted here.
void post_rsp(UINT8 b_op, const tBIP_GET_RSP* p_get, const tBIP_PUT_RSP* p_put) {
  auto* p_copy = new (std::nothrow) tBTA_BIS_RSP_COPY();
  if (p_copy == nullptr) return;
  if (p_get != nullptr) {
    // This plain copy still holds the caller's pointers. The blocks below redirect those to the
    // capabilities, list and properties, so these records and their tables may go away once the
    // call returns.
    p_copy->get = *p_get;
    if (p_get->p_caps != nullptr) {
      p_copy->caps = *p_get->p_caps;
      // With two formats in the caller's table, the vector holds two records and the pointer leads
      // to the first; the count itself came over with the record above.
      p_copy->caps.p_img_formats = keep(p_copy->formats, p_get->p_caps->p_img_formats, p_get->p_caps->num_img_formats);
      p_copy->caps.p_attach_formats =
          keep(p_copy->attach_formats, p_get->p_caps->p_attach_formats, p_get->p_caps->num_attach_formats);
      p_copy->get.p_caps = &p_copy->caps;
    }
    if (p_get->p_list != nullptr) {
      p_copy->list = *p_get->p_list;
      p_copy->list.p_entries = keep(p_copy->entries, p_get->p_list->p_entries, p_get->p_list->num_entries);
      p_copy->get.p_list = &p_copy->list;
    }
    if (p_get->p_props != nullptr) {
      p_copy->props = *p_get->p_props;
      p_copy->props.p_variants = keep(p_copy->variants, p_get->p_props->p_variants, p_get->p_props->num_variants);
      p_copy->props.p_attachments =
          keep(p_copy->attachments, p_get->p_props->p_attachments, p_get->p_props->num_attachments);
      p_copy->get.p_props = &p_copy->props;
    }
  }
  if (p_put != nullptr) p_copy->put = *p_put;
  auto* p = static_cast<tBTA_BIS_API_RSP*>(GKI_getbuf(sizeof(tBTA_BIS_API_RSP)));
  if (p == nullptr) {
    delete p_copy;
    return;
  }
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIS_API_RSP_EVT;
  p->b_op = b_op;
  // The message carries just a pointer, since the copy holds vectors whose destructors would not
  // run when a GKI buffer is given back.
  p->p_copy = p_copy;
  bta_sys_post_msg(p);
}

// bta_bis_con_rsp
void act_con_rsp(tBTA_BIC_DATA* p_data) {
  // The answer is not a member of tBTA_BIC_DATA. It passes through the shared row runner as a
  // plain pointer and is cast back here, which works because the runner never looks inside.
  auto* p = reinterpret_cast<tBTA_BIS_API_RSP*>(p_data);
  if (p->p_copy == nullptr) return;
  // Relies on BIP's numbering: operations from BIP_OP_PUT_IMAGE upwards are answered with the put
  // record, lower ones with the get record.
  if (p->b_op >= BIP_OP_PUT_IMAGE) {
    BIP_PutResponse(bta_bis_cb.bip_handle, p->b_op, &p->p_copy->put);
  } else {
    BIP_GetResponse(bta_bis_cb.bip_handle, p->b_op, &p->p_copy->get);
  }
}

// bta_bi_is_cback: every event becomes a message; the start also tells the client.
void bis_callback(UINT8 event, void* p_data, UINT8 status) {
  // What p_data points to depends on the event, so the needed part is copied by type: a handle
  // byte for the start, a whole request from code 8 upwards. Other events carry their status
  // alone.
  auto* p = static_cast<tBTA_BIC_BI_MSG*>(GKI_getbuf(sizeof(tBTA_BIC_BI_MSG)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("bta_bi_is_cback: no buffer for event %d", event);
    return;
  }
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIS_BI_EVT;
  p->bi_event = event;
  p->status = status;
  p->user_event = user_event(event);
  if (event == BIP_EVT_STARTED && p_data != nullptr) p->handle = *static_cast<UINT8*>(p_data);
  if (event >= kBiGetCaps && p_data != nullptr) {  // the requests
    p->p_req = new (std::nothrow) tBIP_SR_REQ(*static_cast<tBIP_SR_REQ*>(p_data));
  }
  bta_sys_post_msg(p);
  // Posted after the service's own message, so that the service has stored its handle before the
  // client acts on the start.
  if (event == BIP_EVT_STARTED) {
    auto* p_cl = static_cast<tBTA_BIC_BI_MSG*>(GKI_getbuf(sizeof(tBTA_BIC_BI_MSG)));
    if (p_cl == nullptr) return;
    std::memset(p_cl, 0, sizeof(*p_cl));
    p_cl->hdr.event = BTA_BIC_BI_EVT;
    p_cl->bi_event = BTA_BIC_BI_SEC_STARTED;
    p_cl->status = status;
    bta_sys_post_msg(p_cl);
  }
}

}  // namespace

void bta_bis_start_is(tBTA_BIC_CB* p_bic, UINT8 app_id) {
  tBTA_BIS_CB& cb = bta_bis_cb;
  // Wipes the block with any SCN it still holds, so an earlier service must have gone through
  // bta_bis_disable first. It also leaves the state at OFF, which is 0.
  std::memset(&cb, 0, sizeof(cb));
  cb.evt_base = BTA_BIS_EVT_BASE;
  cb.fd = BTA_FS_INVALID_FD;
  cb.scn = BTM_AllocateSCN();
  // Takes the client's mask without bit 0: 0x13 becomes 0x12.
  cb.sec_mask = static_cast<UINT8>(p_bic->sec_mask & ~0x01);
  cb.app_id = app_id;
  // A copy of the pointer, so later reports do not depend on who the client's active user is by
  // then.
  cb.p_cback = p_bic->p_active != nullptr ? p_bic->p_active->p_cback : nullptr;
  // Every operation other than the archive start gets the referenced objects service.
  const bool archive = p_bic->b_op == BIP_OP_START_ARCHIVE;
  tBIP_START_REF_SERVICE start = {};
  start.functions = archive ? kArchFunctions : kRefFunctions;
  start.p_cback = bis_callback;
  start.scn = cb.scn;
  start.service = archive ? BIP_SVC_ARCH_OBJECTS : BIP_SVC_REF_OBJECTS;
  std::memcpy(start.service_id, archive ? bta_bis_arch_service_id : bta_bis_ref_service_id, BIP_SERVICE_ID_LEN);
  // The client's block gets the same id the service is registered with; the two must not differ.
  std::memcpy(p_bic->service_id, start.service_id, BIP_SERVICE_ID_LEN);
  start.sec_mask = cb.sec_mask;
  std::snprintf(start.service_name, sizeof start.service_name, "%s",
                archive ? "Imaging Archived Objects" : "Imaging Referenced Objects");
  start.app_id = app_id;
  cb.evt_mask = archive ? kArchMask : kRefMask;
  if (BIP_StartRefService(&start) != BIP_SUCCESS) {
    APPL_TRACE_ERROR("bta_bis_start_is: the service did not start");
    // This failure is written straight into the client's block, while a start that goes ahead is
    // reported later by the message from bis_callback.
    p_bic->sec_state = BTA_BIC_SEC_FAILED;
    BTM_FreeSCN(cb.scn);
    // Zeroed so that a later bta_bis_disable does not free the channel a second time.
    cb.scn = 0;
    return;
  }
  bta_sys_eir_add_uuid(archive ? kUuidArchObjects : kUuidRefObjects);
  // Setting this after the start loses nothing, because bis_callback only posts messages, even for
  // an event raised inside BIP_StartRefService.
  cb.state = BTA_BIS_LISTEN_ST;
}

void bta_bis_disable(void) {
  tBTA_BIS_CB& cb = bta_bis_cb;
  // evt_mask is exactly one of the two after bta_bis_start_is; any other value, 0 included, takes
  // the responder's branch.
  if (cb.evt_mask == kRefMask || cb.evt_mask == kArchMask) {
    BIP_StopRefService();
    BTM_SecClrService(kSecIdRefService);
    // Both ids are removed without checking which one the start had added.
    bta_sys_eir_remove_uuid(kUuidRefObjects);
    bta_sys_eir_remove_uuid(kUuidArchObjects);
  } else {
    BIP_StopResponder();
    BTM_SecClrService(kSecIdResponder);
    bta_sys_eir_remove_uuid(kUuidResponder);
  }
  if (cb.scn != 0) BTM_FreeSCN(cb.scn);
  // Makes a repeated call skip the release.
  cb.scn = 0;
  cb.state = BTA_BIS_OFF_ST;
}

void bta_bis_int_event(BT_HDR* p_msg) {
  if (p_msg == nullptr) return;
  tBTA_BIS_CB& cb = bta_bis_cb;
  auto* p_data = reinterpret_cast<tBTA_BIC_DATA*>(p_msg);
  tBTA_BIC data = {};
  switch (p_msg->event) {
    case BTA_BIS_CI_OPEN_EVT: {
      if (p_data->open_evt.status == BTA_FS_CO_OK) cb.fd = p_data->open_evt.fd;
      const UINT16 evt = cb.bip_open_evt;
      // Taken and cleared before the answer, as in the client, so that a file request made during
      // the GOEP call keeps its own event.
      cb.bip_open_evt = 0;
      GOEP_OpenRsp(static_cast<UINT32>(p_data->open_evt.fd), p_data->open_evt.status, p_data->open_evt.file_size, evt);
      return;
    }
    case BTA_BIS_CI_READ_EVT: {
      const UINT16 evt = cb.bip_read_evt;
      cb.bip_read_evt = 0;
      GOEP_ReadRsp(static_cast<UINT32>(p_data->read_evt.fd), p_data->read_evt.status, p_data->read_evt.num_read, evt);
      data.progress = {p_data->read_evt.fd, p_data->read_evt.num_read};
      return report(BTA_BIC_SVC_PROGRESS_EVT, &data);
    }
    case BTA_BIS_CI_WRITE_EVT: {
      const UINT16 evt = cb.bip_write_evt;
      cb.bip_write_evt = 0;
      GOEP_WriteRsp(static_cast<UINT32>(p_data->write_evt.fd), p_data->write_evt.status, evt);
      // The write answer has no count of its own; write_bytes supplies it.
      data.progress = {p_data->write_evt.fd, cb.write_bytes};
      return report(BTA_BIC_SVC_PROGRESS_EVT, &data);
    }
    default:
      break;
  }
  sm_execute(p_msg->event, p_data);
  // Runs for dropped events too, so the heap copy is released exactly once whatever the state was.
  // The message buffer itself is not released here.
  if (p_msg->event == BTA_BIS_BI_EVT) {
    delete p_data->bi.p_req;
    p_data->bi.p_req = nullptr;
  } else if (p_msg->event == BTA_BIS_API_RSP_EVT) {
    auto* p = reinterpret_cast<tBTA_BIS_API_RSP*>(p_msg);
    delete p->p_copy;
    p->p_copy = nullptr;
  }
}

// A null answer is ignored and posts nothing.
void BTA_BicSvcGetRsp(UINT8 b_op, const tBIP_GET_RSP* p_rsp) {
  if (p_rsp != nullptr) post_rsp(b_op, p_rsp, nullptr);
}

void BTA_BicSvcPutRsp(UINT8 b_op, const tBIP_PUT_RSP* p_rsp) {
  if (p_rsp != nullptr) post_rsp(b_op, nullptr, p_rsp);
}
