// The imaging client's actions: starting and stopping the initiator, sending the users' requests,
// turning the initiator's events into user events (XML results collected across responses), the
// file call-back bridge, and the image format check.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bta/obex/bta_bic_int.h"
#include "stack/goep/goep_api.h"

namespace {

// Copies `n` items of a table into a fresh malloc'd one (null for none); FALSE when out of memory.
template <class T>
bool copy_table(T** pp_out, const T* p_in, size_t n) {
  *pp_out = nullptr;
  // An empty table succeeds and leaves the null set above.
  if (n == 0 || p_in == nullptr) return true;
  *pp_out = static_cast<T*>(std::malloc(n * sizeof(T)));
  if (*pp_out == nullptr) return false;
  std::memcpy(*pp_out, p_in, n * sizeof(T));
  return true;
}

// Appends the items of `p_in` beyond the `*p_have` the record holds: the initiator's object grows
// from one response to the next, so only its new items are merged.
template <class T, class N>
bool append_table(T** pp_tbl, N* p_have, const T* p_in, N total) {
  // A response that brings nothing new succeeds without touching the table. With 3 items held and
  // 5 in the object, the table grows to 5 and only items 3 and 4 are copied.
  if (total <= *p_have || p_in == nullptr) return true;
  auto* p_new = static_cast<T*>(std::realloc(*pp_tbl, static_cast<size_t>(total) * sizeof(T)));
  // realloc leaves the old block intact when it fails, so the table and its count still match and
  // what was gathered so far remains usable.
  if (p_new == nullptr) return false;
  std::memcpy(p_new + *p_have, p_in + *p_have, static_cast<size_t>(total - *p_have) * sizeof(T));
  *pp_tbl = p_new;
  *p_have = total;
  return true;
}

tBIP_XML_OBJ* copy_obj(const tBIP_XML_OBJ* p_in) {
  // The copy has its own tables, so the posted message does not depend on the initiator's object,
  // which keeps growing with later responses. Null in gives null out.
  if (p_in == nullptr) return nullptr;
  auto* p = static_cast<tBIP_XML_OBJ*>(std::calloc(1, sizeof(tBIP_XML_OBJ)));
  if (p == nullptr) return nullptr;
  *p = *p_in;
  const bool ok = copy_table(&p->caps.p_img_formats, p_in->caps.p_img_formats, p_in->caps.num_img_formats) &&
                  copy_table(&p->caps.p_attach_formats, p_in->caps.p_attach_formats, p_in->caps.num_attach_formats) &&
                  copy_table(&p->list.p_entries, p_in->list.p_entries, p_in->list.num_entries) &&
                  copy_table(&p->props.p_variants, p_in->props.p_variants, p_in->props.num_variants) &&
                  copy_table(&p->props.p_attachments, p_in->props.p_attachments, p_in->props.num_attachments);
  if (!ok) {
    bip_xml_free(p);
    std::free(p);
    return nullptr;
  }
  return p;
}

void free_obj(tBIP_XML_OBJ* p) {
  bip_xml_free(p);
  std::free(p);
}

// The user event and record size of each GET the client sends.
struct tGET_ROW {
  UINT8 b_op;
  tBTA_BIC_EVT event;
};
constexpr tGET_ROW kGets[] = {
    {BIP_OP_GET_CAPS, BTA_BIC_CAPS_EVT},   {BIP_OP_GET_LIST, BTA_BIC_LIST_EVT},
    {BIP_OP_GET_PROPS, BTA_BIC_PROPS_EVT}, {BIP_OP_GET_IMAGE, BTA_BIC_IMAGE_EVT},
    {BIP_OP_GET_THUMB, BTA_BIC_THUMB_EVT}, {BIP_OP_GET_MONITOR, BTA_BIC_MONITOR_EVT},
    {BIP_OP_GET_STATUS, BTA_BIC_STATUS_EVT},
};

// Null means that the operation is not a GET, which bta_bic_snd_req uses to sort requests.
const tGET_ROW* get_row(UINT8 b_op) {
  for (const tGET_ROW& r : kGets)
    if (r.b_op == b_op) return &r;
  return nullptr;
}

void free_evt_data(tBTA_BIC_GET* p) {
  if (p == nullptr) return;
  tBTA_BIC data = {};
  // The record is copied out so that its heap block can go first. The three calls then each free
  // the part their event stands for, whichever of them the GET had filled.
  data.get = *p;
  std::free(p);
  BTA_BicFreeXmlData(BTA_BIC_CAPS_EVT, &data);
  BTA_BicFreeXmlData(BTA_BIC_LIST_EVT, &data);
  BTA_BicFreeXmlData(BTA_BIC_PROPS_EVT, &data);
}

// The user hears that the operation ended without a result from the responder.
void report_failed(UINT8 b_op) {
  tBTA_BIC data = {};
  // Relies on the operation numbers: the PUT kinds start at BIP_OP_PUT_IMAGE, and the GET kinds
  // lie below it and find their event in kGets. Anything else below it is not reported.
  if (b_op >= BIP_OP_PUT_IMAGE) {
    data.put.b_op = b_op;
    data.put.rsp_code = OBX_RSP_INTRNL_SRVR_ERR;
    bta_bic_report(BTA_BIC_PUT_EVT, &data);
    return;
  }
  const tGET_ROW* p_row = get_row(b_op);
  data.get.rsp_code = OBX_RSP_INTRNL_SRVR_ERR;
  if (p_row != nullptr) bta_bic_report(p_row->event, &data);
}

void post_op_check(UINT8 b_op) {
  auto* p = static_cast<tBTA_BIC_BI_MSG*>(GKI_getbuf(sizeof(tBTA_BIC_BI_MSG)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIC_BI_EVT;
  p->bi_event = BTA_BIC_BI_OP_CHECK;
  // The handle field carries the operation number here; bta_bic_con_bi_evt compares it with the
  // one still running. Going through the queue lets a result that is already waiting there be
  // handled first.
  p->handle = b_op;
  bta_sys_post_msg(p);
}

void close_with(UINT8 close_status) {
  // Stored before the event is fed, because bta_bic_clean_up hands this status to the user.
  bta_bic_cb.close_status = close_status;
  bta_bic_feed(BTA_BIC_API_CLOSE_EVT);
}

// Services 3 and 4 report the open once their secondary service runs; a failed one closes.
void report_open_when_ready() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  // Called both when the connection is up and when the secondary service answers, in either order.
  // The call that finds both conditions met reports the open, and open_reported keeps it to one
  // report.
  if (cb.open_reported || cb.state != BTA_BIC_CONNECTED_ST) return;
  const bool secondary = cb.service == BIP_SVC_ADV_PRINTING || cb.service == BIP_SVC_AUTO_ARCHIVE;
  if (secondary && cb.sec_state == BTA_BIC_SEC_FAILED) return close_with(BTA_BIC_CLOSE_SECONDARY);
  if (secondary && cb.sec_state != BTA_BIC_SEC_STARTED) return;
  cb.open_reported = TRUE;
  tBTA_BIC data = {};
  data.status = 0;
  bta_bic_report(BTA_BIC_OPEN_EVT, &data);
  // bta_bic_start set b_op for automatic archiving. It stays set while StartArchive runs, so a
  // user's request made meanwhile is refused as busy.
  if (cb.b_op != BIP_OP_START_ARCHIVE) return;
  // Automatic archive: StartArchive, with the archived-objects service's id, goes at once.
  tBIP_PUT_REQ put = {};
  std::memcpy(put.service_id, cb.service_id, sizeof put.service_id);
  if (BIP_PutRequest(cb.bip_handle, BIP_OP_START_ARCHIVE, &put) == BIP_SUCCESS) return;
  // A refused StartArchive frees the operation slot before the user is told, so the user can send
  // a request from the callback.
  cb.b_op = BTA_BIC_OP_NONE;
  data.put.b_op = BIP_OP_START_ARCHIVE;
  data.put.rsp_code = OBX_RSP_INTRNL_SRVR_ERR;
  bta_bic_report(BTA_BIC_PUT_EVT, &data);
}

// ----- The file call-back bridge ----------------------------------------------------------------------
// BIP's role in the event tells whose answer it is: the initiator's go to 0x0C02-0x0C04, its
// secondary service's to 0x0C11-0x0C13. The other roles have no module here: they are answered
// with a failure at once rather than never.

enum class Owner { kClient, kService, kNone };

Owner owner_of(UINT16 bip_evt) {
  UINT8 handle = 0;
  if (!bip_msg_split(bip_evt, &handle, nullptr)) return Owner::kNone;
  if (handle == BIP_HANDLE_INITIATOR) return Owner::kClient;
  if (handle == BIP_HANDLE_REF_SERVICE) return Owner::kService;
  return Owner::kNone;
}

void fs_open(const char* p_name, UINT16 flags, UINT32, UINT16 evt, UINT8 app_id) {
  const Owner o = owner_of(evt);
  if (o == Owner::kNone) {
    GOEP_OpenRsp(static_cast<UINT32>(BIP_FS_NO_FD), BTA_FS_CO_FAIL, 0, evt);
    return;
  }
  // The BIP event is kept before the call-out runs, so it is in place even if the file is answered
  // during the call. The call-out gets this module's own event instead.
  if (o == Owner::kClient) {
    bta_bic_cb.bip_open_evt = evt;
  } else {
    bta_bis_cb.bip_open_evt = evt;
  }
  // The unary plus turns the enumerators into plain integers before the conditional chooses
  // between them.
  bta_fs_co_open(p_name, flags, 0666, static_cast<UINT16>(o == Owner::kClient ? +BTA_BIC_CI_OPEN_EVT : +BTA_BIS_CI_OPEN_EVT), app_id);
}

// A file the BIP side dropped (seek with discard) is closed without taking its name.
int g_discard_fd = BTA_FS_INVALID_FD;

void fs_close(int fd, UINT8 app_id) {
  if (fd == g_discard_fd) {
    // Emptied at once: descriptor numbers are reused, and the next file with this number must be
    // closed normally.
    g_discard_fd = BTA_FS_INVALID_FD;
    bta_fs_co_discard(fd, app_id);
  } else {
    bta_fs_co_close(fd, app_id);
  }
  // The close does not say whose file it was, so both control blocks are checked and forget the
  // descriptor.
  if (bta_bic_cb.fd == fd) bta_bic_cb.fd = BTA_FS_INVALID_FD;
  if (bta_bis_cb.fd == fd) bta_bis_cb.fd = BTA_FS_INVALID_FD;
}

void fs_read(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id) {
  const Owner o = owner_of(evt);
  if (o == Owner::kNone) {
    GOEP_ReadRsp(static_cast<UINT32>(fd), BTA_FS_CO_FAIL, 0, evt);
    return;
  }
  (o == Owner::kClient ? bta_bic_cb.bip_read_evt : bta_bis_cb.bip_read_evt) = evt;
  bta_fs_co_read(fd, p_buf, count, static_cast<UINT16>(o == Owner::kClient ? +BTA_BIC_CI_READ_EVT : +BTA_BIS_CI_READ_EVT), 0, app_id);
}

void fs_write(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id) {
  const Owner o = owner_of(evt);
  if (o == Owner::kNone) {
    GOEP_WriteRsp(static_cast<UINT32>(fd), BTA_FS_CO_FAIL, evt);
    return;
  }
  if (o == Owner::kClient) {
    bta_bic_cb.bip_write_evt = evt;
    // The byte count is kept along with the event, as the call-out's arguments are gone once this
    // returns.
    bta_bic_cb.write_bytes = count;
  } else {
    bta_bis_cb.bip_write_evt = evt;
    bta_bis_cb.write_bytes = count;
  }
  bta_fs_co_write(fd, p_buf, count, static_cast<UINT16>(o == Owner::kClient ? +BTA_BIC_CI_WRITE_EVT : +BTA_BIS_CI_WRITE_EVT), 0, app_id);
}

void fs_seek(int fd, INT32 offset, UINT8 origin, UINT8 app_id) {
  // Nothing moves in the file: the descriptor is only remembered, and the fs_close that follows
  // discards it. There is room for one, so a second discard before that close replaces the first.
  if (origin == BIP_FS_SEEK_DISCARD) {
    g_discard_fd = fd;
    return;
  }
  bta_fs_co_seek(fd, offset, origin, app_id);
}

// ----- The image format check -------------------------------------------------------------------------

bool pixel_matches(const tBIP_PIXEL& caps, const tBIP_PIXEL& img) {
  if (caps.w1 == 0 && caps.h1 == 0 && caps.w2 == 0 && caps.h2 == 0) return true;  // any size
  // No second corner means one fixed size: 640x480 accepts just that. With corners 160x120 and
  // 1600x1200, an image of 640x480 passes the range test below and one of 1600x1201 fails.
  if (caps.w2 == 0 && caps.h2 == 0) return caps.w1 == img.w1 && caps.h1 == img.h1;
  // A range takes an image whose size lies inside it, bounds included.
  return img.w1 != 0 && img.h1 != 0 && img.w1 >= caps.w1 && img.h1 >= caps.h1 && img.w1 <= caps.w2 &&
         img.h1 <= caps.h2;
}

bool format_matches(const tBIP_IMAGE_FORMAT& caps, const tBIP_IMAGE_FORMAT& img) {
  // The encoding names are compared with case, so "JPEG" and "jpeg" differ.
  return std::strcmp(caps.encoding, img.encoding) == 0 && pixel_matches(caps.pixel, img.pixel);
}

}  // namespace

const tBIP_FS_CBACKS bta_bic_fs_bridge = {fs_open, fs_close, fs_read, fs_write, fs_seek};

// ----- The initiator's callback ---------------------------------------------------------------------------

void bta_bic_ip_cback(UINT8 event, void* p_data, UINT8 status) {
  // The initiator's event is copied into a message and handled later from the queue, so nothing in
  // it may point into p_data. If no buffer is left, the event is lost apart from the trace.
  auto* p = static_cast<tBTA_BIC_BI_MSG*>(GKI_getbuf(sizeof(tBTA_BIC_BI_MSG)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("bta_bic_ip_cback: no buffer for event %d", event);
    return;
  }
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_BIC_BI_EVT;
  p->bi_event = event;
  p->status = status;
  const UINT8 h = BIP_HANDLE_INITIATOR;
  if (p_data != nullptr) {
    if (event == BIP_EVT_STARTED) p->handle = *static_cast<UINT8*>(p_data);
    if (event == BIP_EVT_AUTH) p->userid_required = *static_cast<BOOLEAN*>(p_data);
    if (event == BIP_EVT_SDP) p->sdp = *static_cast<tBIP_SDP_INFO*>(p_data);
    if (event == BIP_EVT_PUT_RESULT) p->put = *static_cast<tBIP_PUT_RESULT*>(p_data);
    // A range test in place of a list: it relies on the GET operations, from capabilities to
    // status, having consecutive event numbers.
    if (event >= bip_op_event(h, BIP_OP_GET_CAPS) && event <= bip_op_event(h, BIP_OP_GET_STATUS)) {
      p->get = *static_cast<tBIP_GET_RESULT*>(p_data);
      p->get.p_obj = copy_obj(p->get.p_obj);
    }
  }
  bta_sys_post_msg(p);
}

void bta_bic_free_bi_msg(tBTA_BIC_DATA* p_data) {
  if (p_data == nullptr) return;
  free_obj(p_data->bi.get.p_obj);
  // Cleared so that a second call does not free the same object again. Merging copies the items
  // out, so the object still belongs to the message when its handler returns.
  p_data->bi.get.p_obj = nullptr;
}

// ----- Actions --------------------------------------------------------------------------------------------

void bta_bic_start(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  const tBTA_BIC_API_REQ& r = p_data->req;
  // Only a connect request can start from here. Any other is answered by feeding the closed event,
  // which carries the reason set below to the user.
  if (r.b_op != BTA_BIC_OP_CONNECT) {
    // Nothing to send a request on: the active user's request ends here.
    cb.close_status = BTA_BIC_CLOSE_BAD_REQ;
    return bta_bic_feed(BTA_BIC_CLOSED_EVT);
  }
  cb.service = r.service;
  cb.sec_mask = r.sec_mask;
  cb.close_status = BTA_BIC_CLOSE_OK;
  // Reset for each connection, since report_open_when_ready uses these two fields to decide
  // whether and when to report.
  cb.open_reported = FALSE;
  cb.sec_state = BTA_BIC_SEC_NONE;
  tBIP_START_INITIATOR start = {};
  start.service = r.service;
  start.p_cback = bta_bic_ip_cback;
  bdaddr_copy(start.bd_addr, r.bd_addr);
  start.sec_mask = r.sec_mask;
  start.app_id = cb.p_active != nullptr ? cb.p_active->app_id : 0;
  if (BIP_StartInitiator(&start) != BIP_SUCCESS) {
    cb.close_status = BTA_BIC_CLOSE_LINK;
    // The initiator never started, so no closed event will come from it; this one stands in.
    return bta_bic_feed(BTA_BIC_CLOSED_EVT);
  }
  if (r.service == BIP_SVC_ADV_PRINTING || r.service == BIP_SVC_AUTO_ARCHIVE) {
    if (r.service == BIP_SVC_AUTO_ARCHIVE) cb.b_op = BIP_OP_START_ARCHIVE;  // sent once connected
    // Set before the service is started, so that an answer finds the state to move on from. The
    // open is then held back until BTA_BIC_BI_SEC_STARTED arrives.
    cb.sec_state = BTA_BIC_SEC_STARTING;
    bta_bis_start_is(&cb, start.app_id);
  }
}

void bta_bic_auth_rsp(tBTA_BIC_DATA* p_data) {
  const tBTA_BIC_API_REQ& r = p_data->req;
  if (r.b_op != BTA_BIC_OP_AUTH) return;
  BIP_Auth(bta_bic_cb.bip_handle, r.password, r.password_len, r.userid, r.userid_len);
}

void bta_bic_stop(tBTA_BIC_DATA*) {
  // When the initiator refuses to stop, there is no closed event to wait for, so it is fed here.
  if (BIP_StopInitiator() != BIP_SUCCESS) bta_bic_feed(BTA_BIC_CLOSED_EVT);
}

void bta_bic_cing_bi_evt(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  const tBTA_BIC_BI_MSG& m = p_data->bi;
  tBTA_BIC data = {};
  switch (m.bi_event) {
    case BIP_EVT_STARTED:
      cb.bip_handle = m.handle;
      break;
    case BIP_EVT_CONNECTED:
      // Success moves the state on. A failure only notes the reason and, unlike BIP_EVT_ERROR
      // below, feeds no close.
      if (m.status == BIP_ST_OK) return bta_bic_feed(BTA_BIC_CONNECTED_EVT);
      cb.close_status = BTA_BIC_CLOSE_LINK;
      break;
    case BIP_EVT_AUTH:
      data.userid_required = m.userid_required;
      bta_bic_report(BTA_BIC_AUTH_EVT, &data);
      break;
    case BIP_EVT_SDP:
      if (m.status == BIP_ST_OK) {
        data.sdp = m.sdp;
        bta_bic_report(BTA_BIC_SDP_EVT, &data);
        break;
      }
      [[fallthrough]];
    case BIP_EVT_ERROR:
      close_with(BTA_BIC_CLOSE_LINK);
      break;
    case BIP_EVT_CLOSED:
      bta_bic_feed(BTA_BIC_CLOSED_EVT);
      break;
    case BTA_BIC_BI_SEC_STARTED:
      if (m.status == BIP_ST_OK) {
        // Only recorded, because the connection is not up yet; report_open_when_ready reads it
        // once bta_bic_connected runs.
        cb.sec_state = BTA_BIC_SEC_STARTED;
      } else {
        cb.sec_state = BTA_BIC_SEC_FAILED;
        close_with(BTA_BIC_CLOSE_SECONDARY);
      }
      break;
    default:
      APPL_TRACE_DEBUG("Ignored event:%d", m.bi_event);
      break;
  }
}

void bta_bic_connected(tBTA_BIC_DATA*) { report_open_when_ready(); }

// bta_bic_snd_req
void bta_bic_snd_req(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  const tBTA_BIC_API_REQ& r = p_data->req;
  APPL_TRACE_DEBUG("bta_bic_snd_req x%x", r.b_op);
  if (r.b_op == BTA_BIC_OP_AUTH || r.b_op == BTA_BIC_OP_CONNECT) return;  // nothing to answer or open now
  // Placed ahead of the busy check, since an abort is aimed at the very operation that makes the
  // client busy.
  if (r.b_op == BTA_BIC_OP_ABORT) {
    BIP_AbortRequest(cb.bip_handle);
    return;
  }
  if (cb.b_op != BTA_BIC_OP_NONE) {
    // One operation at a time: its result must not be taken for another's.
    APPL_TRACE_WARNING("bta_bic_snd_req: x%x busy with x%x", r.b_op, cb.b_op);
    return report_failed(r.b_op);
  }
  tBIP_STATUS st = BIP_BAD_PARAMS;
  if (const tGET_ROW* p_row = get_row(r.b_op)) {
    // Each GET starts with an empty record; whatever an earlier one left is released, so results
    // of two operations cannot mix.
    free_evt_data(cb.p_evt_data);
    cb.p_evt_data = static_cast<tBTA_BIC_GET*>(std::calloc(1, sizeof(tBTA_BIC_GET)));
    if (cb.p_evt_data == nullptr) return close_with(BTA_BIC_CLOSE_SECONDARY);
    // Used for the final report if the result's operation has no row in kGets.
    cb.evt_code = p_row->event;
    tBIP_GET_REQ get = {};
    std::snprintf(get.img_handle, sizeof get.img_handle, "%s", r.img_handle);
    std::snprintf(get.local_file, sizeof get.local_file, "%s", r.path);
    // The largest 16-bit count, so the listing is not cut short by a limit from this side.
    get.nb_returned_handles = 0xFFFF;
    cb.b_op = r.b_op;
    st = BIP_GetRequest(cb.bip_handle, r.b_op, &get);
  } else if (r.b_op == BIP_OP_PUT_IMAGE || r.b_op == BIP_OP_PUT_THUMB || r.b_op == BIP_OP_REMOTE_DISPLAY ||
             r.b_op == BIP_OP_DELETE_IMAGE || r.b_op == BIP_OP_START_PRINT || r.b_op == BIP_OP_PUT_CONTINUE) {
    tBIP_PUT_REQ put = {};
    std::snprintf(put.name, sizeof put.name, "%s", r.name);
    std::snprintf(put.img_handle, sizeof put.img_handle, "%s", r.img_handle);
    std::snprintf(put.local_file, sizeof put.local_file, "%s", r.path);
    put.image_desc = r.image_desc;
    // Printing passes the id of the secondary service along, so that the responder can come back
    // to it for the images.
    if (r.b_op == BIP_OP_START_PRINT) std::memcpy(put.service_id, cb.service_id, sizeof put.service_id);
    cb.b_op = r.b_op;
    st = BIP_PutRequest(cb.bip_handle, r.b_op, &put);
  } else {
    // An operation outside both groups ends the whole connection. That includes
    // BIP_OP_START_ARCHIVE, which report_open_when_ready sends by itself.
    return close_with(BTA_BIC_CLOSE_BAD_REQ);
  }
  if (st == BIP_SUCCESS) return;
  // The initiator refused the request outright: the user hears of it as the operation's end.
  APPL_TRACE_WARNING("bta_bic_snd_req: refused %d", st);
  // Undoes the steps above, record first and then b_op, so that the client is idle again when the
  // user's callback runs.
  free_evt_data(cb.p_evt_data);
  cb.p_evt_data = nullptr;
  cb.b_op = BTA_BIC_OP_NONE;
  report_failed(r.b_op);
}

void bta_bic_save_evt_data(const tBIP_XML_OBJ* p_obj, UINT8 b_op) {
  tBTA_BIC_GET* p = bta_bic_cb.p_evt_data;
  if (p == nullptr) {
    APPL_TRACE_ERROR("bta_bic_save_evt_data p_cb->p_evt_data is NULL");
    return;
  }
  if (p_obj == nullptr) return;
  bool ok = true;
  if (b_op == BIP_OP_GET_CAPS) {
    if (p->p_caps == nullptr) p->p_caps = static_cast<tBIP_IMAGING_CAPS*>(std::calloc(1, sizeof(tBIP_IMAGING_CAPS)));
    tBIP_IMAGING_CAPS* c = p->p_caps;
    if (c == nullptr) return;
    const tBIP_IMAGING_CAPS& in = p_obj->caps;
    // The record's own tables and counts are set aside because the assignment below overwrites
    // them with the message's. Without the restore, the gathered formats would leak and the record
    // would point into an object that is freed with the message.
    tBIP_IMAGE_FORMAT* p_fmts = c->p_img_formats;
    tBIP_ATTACH_FORMAT* p_att = c->p_attach_formats;
    const UINT8 n_fmts = c->num_img_formats, n_att = c->num_attach_formats;
    *c = in;  // preferred format, filtering and DPOF flags
    c->p_img_formats = p_fmts;
    c->num_img_formats = n_fmts;
    c->p_attach_formats = p_att;
    c->num_attach_formats = n_att;
    ok = append_table(&c->p_img_formats, &c->num_img_formats, in.p_img_formats, in.num_img_formats) &&
         append_table(&c->p_attach_formats, &c->num_attach_formats, in.p_attach_formats, in.num_attach_formats);
  } else if (b_op == BIP_OP_GET_LIST) {
    if (p->p_list == nullptr) p->p_list = static_cast<tBIP_IMAGES_LIST*>(std::calloc(1, sizeof(tBIP_IMAGES_LIST)));
    tBIP_IMAGES_LIST* l = p->p_list;
    if (l == nullptr) return;
    // The single values are replaced by the latest response's, while the entries accumulate. If
    // the object holds 3 entries after one response and 5 after the next, the second call adds
    // two.
    l->filter = p_obj->list.filter;
    ok = append_table(&l->p_entries, &l->num_entries, p_obj->list.p_entries, p_obj->list.num_entries);
  } else if (b_op == BIP_OP_GET_PROPS) {
    if (p->p_props == nullptr) p->p_props = static_cast<tBIP_IMAGE_PROPS*>(std::calloc(1, sizeof(tBIP_IMAGE_PROPS)));
    tBIP_IMAGE_PROPS* r = p->p_props;
    if (r == nullptr) return;
    const tBIP_IMAGE_PROPS& in = p_obj->props;
    std::memcpy(r->handle, in.handle, sizeof r->handle);
    std::memcpy(r->friendly_name, in.friendly_name, sizeof r->friendly_name);
    r->native = in.native;
    ok = append_table(&r->p_variants, &r->num_variants, in.p_variants, in.num_variants) &&
         append_table(&r->p_attachments, &r->num_attachments, in.p_attachments, in.num_attachments);
  }
  if (!ok) APPL_TRACE_ERROR("bta_bic_save_evt_data: out of memory, the result is cut");
}

// bta_bic_con_bi_evt
void bta_bic_con_bi_evt(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  tBTA_BIC_BI_MSG& m = p_data->bi;
  tBTA_BIC data = {};
  const UINT8 h = BIP_HANDLE_INITIATOR;
  if (m.bi_event == BIP_EVT_CLOSED) return bta_bic_feed(BTA_BIC_CLOSED_EVT);
  // Ends an aborted operation: the partial result is dropped and the user gets the abort event in
  // place of a result.
  if (m.bi_event == BIP_EVT_OP_DONE) {
    cb.b_op = BTA_BIC_OP_NONE;
    free_evt_data(cb.p_evt_data);
    cb.p_evt_data = nullptr;
    return bta_bic_report(BTA_BIC_ABORT_EVT, &data);
  }
  if (m.bi_event == BIP_EVT_PUT_RESULT) {
    // Cleared before the report, so that after a partial-content answer, which asks for the
    // thumbnail, the user's next request is not turned away as busy.
    cb.b_op = BTA_BIC_OP_NONE;
    data.put.b_op = m.put.b_op;
    data.put.rsp_code = m.put.rsp_code;
    std::memcpy(data.put.img_handle, m.put.img_handle, sizeof data.put.img_handle);
    return bta_bic_report(m.put.rsp_code == BIP_RSP_PARTIAL_CONTENT ? BTA_BIC_THUMB_REQ_EVT : BTA_BIC_PUT_EVT, &data);
  }
  if (m.bi_event == BTA_BIC_BI_SEC_STARTED) {
    cb.sec_state = m.status == BIP_ST_OK ? BTA_BIC_SEC_STARTED : BTA_BIC_SEC_FAILED;
    // The other half of the wait: with the connection up, the secondary service's answer either
    // releases the open report or closes.
    return report_open_when_ready();
  }
  if (m.bi_event == BTA_BIC_BI_SEC_STOPPED) {
    cb.sec_state = BTA_BIC_SEC_NONE;
    return;
  }
  // The error may have overtaken the operation's own result, so it is not reported yet; a check is
  // queued and decides. An error with no operation running is only traced.
  if (m.bi_event == BIP_EVT_ERROR && cb.b_op != BTA_BIC_OP_NONE) return post_op_check(cb.b_op);
  if (m.bi_event == BTA_BIC_BI_OP_CHECK) {
    if (cb.b_op != m.handle) return;  // the operation's result came
    APPL_TRACE_WARNING("bta_bic: x%x ended with an error and no result", cb.b_op);
    free_evt_data(cb.p_evt_data);
    cb.p_evt_data = nullptr;
    cb.b_op = BTA_BIC_OP_NONE;
    return report_failed(m.handle);
  }
  if (m.bi_event >= bip_op_event(h, BIP_OP_GET_CAPS) && m.bi_event <= bip_op_event(h, BIP_OP_GET_STATUS)) {
    const tBIP_GET_RESULT& g = m.get;
    if (g.b_op == BIP_OP_GET_STATUS) {
      // Status results go to the user as they come.
      data.get.rsp_code = g.rsp_code;
      if (g.final) {
        // bta_bic_snd_req allocates a record for a status request too, although nothing is ever
        // merged into it.
        free_evt_data(cb.p_evt_data);
        cb.p_evt_data = nullptr;
        cb.b_op = BTA_BIC_OP_NONE;
      }
      return bta_bic_report(BTA_BIC_STATUS_EVT, &data);
    }
    // Only capabilities, listing and properties bring an object to merge; their numbers lie at or
    // below BIP_OP_GET_PROPS. Each response is merged, also the ones before the final one.
    if (g.b_op <= BIP_OP_GET_PROPS) bta_bic_save_evt_data(g.p_obj, g.b_op);
    if (!g.final) return;
    // Detached from the control block before the report, so that a request sent from the user's
    // callback neither finds the client busy nor frees the records being handed over.
    tBTA_BIC_GET* p = cb.p_evt_data;
    cb.p_evt_data = nullptr;
    cb.b_op = BTA_BIC_OP_NONE;
    if (p != nullptr && g.rsp_code == OBX_RSP_OK) {
      data.get = *p;
      // Only the outer block goes; the capabilities, listing or properties it pointed to live on
      // in data.
      std::free(p);
    } else {
      free_evt_data(p);  // a failed GET hands over no object
    }
    // Written after the copy of the record, which would otherwise overwrite these fields with its
    // own.
    data.get.rsp_code = g.rsp_code;
    data.get.length = g.length;
    std::memcpy(data.get.img_handle, g.img_handle, sizeof data.get.img_handle);
    const tGET_ROW* p_row = get_row(g.b_op);
    // The records are the user's from here (BTA_BicFreeXmlData).
    return bta_bic_report(p_row != nullptr ? p_row->event : cb.evt_code, &data);
  }
  APPL_TRACE_DEBUG("Ignored event:%d", m.bi_event);
}

void bta_bic_closing_bi_evt(tBTA_BIC_DATA* p_data) {
  const tBTA_BIC_BI_MSG& m = p_data->bi;
  // While closing, only the end of the connection and of the secondary service matter; results
  // that still arrive are dropped.
  if (m.bi_event == BIP_EVT_CLOSED) return bta_bic_feed(BTA_BIC_CLOSED_EVT);
  if (m.bi_event == BTA_BIC_BI_SEC_STOPPED) bta_bic_cb.sec_state = BTA_BIC_SEC_NONE;
}

void bta_bic_link_lost(tBTA_BIC_DATA* p_data) {
  bta_bic_cb.close_status = BTA_BIC_CLOSE_LINK;
  bta_bic_clean_up(p_data);
}

void bta_bic_clean_up(tBTA_BIC_DATA*) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  free_evt_data(cb.p_evt_data);
  cb.p_evt_data = nullptr;
  // The secondary service is stopped only if it was started or is still starting.
  if (cb.sec_state != BTA_BIC_SEC_FAILED && cb.sec_state != BTA_BIC_SEC_NONE) bta_bis_disable();
  cb.sec_state = BTA_BIC_SEC_NONE;
  cb.b_op = BTA_BIC_OP_NONE;
  cb.service = 0;
  cb.open_reported = FALSE;
  tBTA_BIC_USER* p_user = cb.p_active;
  // With no active user, the one waiting to be deregistered gets the close event instead. A
  // negative dereg_pending means that none is waiting.
  if (p_user == nullptr && cb.dereg_pending >= 0) p_user = &cb.users[cb.dereg_pending];
  cb.p_active = nullptr;
  tBTA_BIC data = {};
  data.status = cb.close_status;
  // The status is reset after it was copied for the report, and p_active is already null, so the
  // callback below runs on a control block ready for another connection.
  cb.close_status = BTA_BIC_CLOSE_OK;
  if (p_user != nullptr && p_user->p_cback != nullptr) p_user->p_cback(BTA_BIC_CLOSE_EVT, &data);
  if (cb.dereg_pending >= 0) {
    // The slot is wiped only after the callback, because p_user may point at it.
    cb.users[cb.dereg_pending] = {};
    cb.dereg_pending = -1;
  }
}

// ----- Exported helpers -----------------------------------------------------------------------------------

void BTA_BicFreeXmlData(tBTA_BIC_EVT event, tBTA_BIC* p_data) {
  if (p_data == nullptr) return;
  tBTA_BIC_GET& g = p_data->get;
  tBIP_XML_OBJ obj = {};
  if (event == BTA_BIC_CAPS_EVT && g.p_caps != nullptr) {
    // The content moves to a local object, the heap block is freed, and bip_xml_free below
    // releases the tables. The caller's pointer is nulled, so freeing the same result twice does
    // nothing the second time; for other events the object stays empty.
    obj.caps = *g.p_caps;
    std::free(g.p_caps);
    g.p_caps = nullptr;
  } else if (event == BTA_BIC_LIST_EVT && g.p_list != nullptr) {
    obj.list = *g.p_list;
    std::free(g.p_list);
    g.p_list = nullptr;
  } else if (event == BTA_BIC_PROPS_EVT && g.p_props != nullptr) {
    obj.props = *g.p_props;
    std::free(g.p_props);
    g.p_props = nullptr;
  }
  bip_xml_free(&obj);
}

BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMAGING_CAPS* p_caps, const tBIP_IMAGE_FORMAT* p_image) {
  // Without capabilities there is nothing to check against, so the image passes. This test comes
  // first, so TRUE is returned even when the image is null as well.
  if (p_caps == nullptr) return TRUE;
  if (p_image == nullptr) return FALSE;
  // The preferred format counts only when its flag says the responder sent one; a zeroed entry has
  // size 0 throughout, which pixel_matches takes as any size.
  if ((p_caps->elem_flags & BIP_CAPS_PREF_FORMAT) != 0 && format_matches(p_caps->preferred, *p_image)) return TRUE;
  for (UINT8 i = 0; i < p_caps->num_img_formats && p_caps->p_img_formats != nullptr; ++i) {
    APPL_TRACE_DEBUG("image format[%d] is :%s", i, p_caps->p_img_formats[i].encoding);
    if (format_matches(p_caps->p_img_formats[i], *p_image)) return TRUE;
  }
  return FALSE;
}
