// The BTA HID host's classic actions: enable and disable, the SDP flow (Device Identification, then
// the HID record), open and close, transactions with their DATA and HANDSHAKE answers, and the
// adding and removing of devices.
#include <cstring>

#include "bta/hh/bta_hh_int.h"

// Takes a classic HID device from open request to close through actions on its block, and hands LE
// devices to the LE functions where the two differ. A step that ends at once feeds its result back
// into the state machine through run_at_once; what the HID core reports comes in through
// bta_hh_cback, which posts it as a message. Opening goes from bta_hh_start_sdp through the two
// SDP callbacks to bta_hh_sdp_cmpl and, once the link is up, to bta_hh_open_act and
// bta_hh_open_cmpl_act. The actions share bta_hh_cb, and w4_evt in each block names the answer it
// waits for.
tBTA_HH_LOWER bta_hh_lower;

namespace {

// Indexed by the event code, so the order must follow the HID_HDEV_EVT_* values; a code of 9 or
// more gets the fallback name.
const char* const kHidEventNames[] = {
    "HID_HDEV_EVT_OPEN",      "HID_HDEV_EVT_CLOSE",      "HID_HDEV_EVT_RETRYING",
    "HID_HDEV_EVT_INTR_DATA", "HID_HDEV_EVT_INTR_DATC",  "HID_HDEV_EVT_CTRL_DATA",
    "HID_HDEV_EVT_CTRL_DATC", "HID_HDEV_EVT_HANDSHAKE",  "HID_HDEV_EVT_VC_UNPLUG",
};

const char* hid_event_name(UINT8 event) {
  return event < sizeof(kHidEventNames) / sizeof(kHidEventNames[0]) ? kHidEventNames[event] : "Unknown HID event";
}

void call_back(UINT8 event, tBTA_HH* p_data) {
  if (bta_hh_cb.p_cback != nullptr) bta_hh_cb.p_cback(event, p_data);
}

// mode packs two protocol modes into one byte: the current one under BTA_HH_MODE_CUR_MASK and,
// shifted above it, the requested one, which waits there until the device accepts it.
UINT8 cur_mode(const tBTA_HH_DEV_CB* p_cb) { return p_cb->mode & BTA_HH_MODE_CUR_MASK; }
UINT8 req_mode(const tBTA_HH_DEV_CB* p_cb) { return static_cast<UINT8>(p_cb->mode >> BTA_HH_MODE_REQ_SHIFT); }
// The requested mode becomes the current one too.
void take_req_mode(tBTA_HH_DEV_CB* p_cb) {
  // For example, current report with requested boot becomes boot in both halves.
  p_cb->mode = static_cast<UINT8>((p_cb->mode & ~BTA_HH_MODE_CUR_MASK) | req_mode(p_cb));
}

// Runs an event on the block at once, with a message that carries only the block's handle and
// a status.
void run_at_once(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_STATUS status = BTA_HH_OK) {
  // The message lives in this stack frame and skips the mailbox, so the action has finished when
  // the call returns and must not keep the pointer. Callers have to expect the block's state to
  // have changed.
  tBTA_HH_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = event;
  data.hdr.layer_specific = p_cb->hid_handle;
  data.sdp_cmpl.status = status;
  bta_hh_sm_execute(p_cb, event, &data);
}

void report_open(const tBTA_HH_DEV_CB* p_cb, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  bdaddr_copy(cback_data.conn.bda, p_cb->addr);
  cback_data.conn.status = status;
  cback_data.conn.handle = handle;
  cback_data.conn.le_hid = p_cb->is_le_device;
  cback_data.conn.scps_supported = p_cb->scps_supported;
  call_back(BTA_HH_OPEN_EVT, &cback_data);
}

// The discovery database goes back to GKI; a disable that waited for the search goes on.
void free_disc_db(void) {
  // A null p_disc_db is what marks SDP as free, so the pointer is cleared together with the
  // buffer. Left set, it would turn away each later discovery and keep a disable waiting.
  if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
  bta_hh_cb.p_disc_db = nullptr;
}

// Called when an SDP search, a failed open or a close has ended, the things a pending disable
// waits for; bta_hh_api_disable then checks the blocks again.
void continue_disable(void) {
  if (bta_hh_cb.w4_disable) bta_hh_api_disable();
}

// Gives the block a HID handle of the core (when it has none yet) and enters it in the classic map.
tBTA_HH_STATUS register_with_core(tBTA_HH_DEV_CB* p_cb, UINT16 attr_mask, UINT8* p_handle) {
  // This function does not write hid_handle; on success the callers pass the new handle on to
  // bta_hh_add_device_to_list.
  if (p_cb->hid_handle != BTA_HH_INVALID_HANDLE) {
    *p_handle = p_cb->hid_handle;
    return BTA_HH_OK;
  }
  // The range check guards cb_index, which is indexed by the handle just below.
  if (bta_hh_lower.HID_HostAddDev(p_cb->addr, attr_mask, p_handle) != HID_SUCCESS || *p_handle >= BTA_HH_MAX_KNOWN)
    return BTA_HH_ERR_NO_RES;
  bta_hh_cb.cb_index[*p_handle] = p_cb->index;
  return BTA_HH_OK;
}

// Ends the HID record search. Success needs a record, then a supported device type, then a handle
// from the core. Lacking the first or the last gives BTA_HH_ERR_SDP, an unsupported type
// BTA_HH_ERR_TOD_UNSPT. The block comes from p_cur, since the callback's arguments do not name the
// device.
void sdp_cback(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO* sdp_rec) {
  tBTA_HH_DEV_CB* p_cb = bta_hh_cb.p_cur;
  tBTA_HH_STATUS status = BTA_HH_ERR_SDP;
  if (result == SDP_SUCCESS && p_cb != nullptr && sdp_rec != nullptr) {
    if (p_cb->sec_mask != 0) attr_mask |= HID_SEC_REQUIRED;
    if (bta_hh_tod_spt(p_cb, sdp_rec->sub_class)) {
      UINT8 handle = BTA_HH_INVALID_HANDLE;
      // Zeroing app_id skips the add below and, with status still BTA_HH_ERR_SDP, makes
      // bta_hh_sdp_cmpl release the block unless the device itself connected.
      if (register_with_core(p_cb, attr_mask, &handle) != BTA_HH_OK) p_cb->app_id = 0;
      if (p_cb->app_id != 0) {
        bta_hh_add_device_to_list(p_cb, handle, attr_mask, sdp_rec->dscp_info.dsc_list, sdp_rec->dscp_info.dl_len,
                                  sdp_rec->sub_class, sdp_rec->ssr_max_latency, sdp_rec->ssr_min_tout,
                                  sdp_rec->sup_timeout, p_cb->app_id);
        p_cb->dscp_info.ctry_code = sdp_rec->ctry_code;
        status = BTA_HH_OK;
      }
    } else {
      status = BTA_HH_ERR_TOD_UNSPT;
    }
  }
  // The order matters: the database is freed first so that the completion event and a waiting
  // disable both find SDP free, since bta_hh_api_disable counts a database in use as busy.
  free_disc_db();
  if (p_cb != nullptr) run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, status);
  continue_disable();
}

// Ends the Device Identification search and starts the one for the HID record. A peer without
// identification can still be opened, so SDP_NO_RECS_MATCH is no failure. One database serves both
// searches: when the second starts, it stays allocated and sdp_cback frees it, while the other
// paths fall through to the cleanup below.
void di_sdp_cback(UINT16 result) {
  tBTA_HH_DEV_CB* p_cb = bta_hh_cb.p_cur;
  tBTA_HH_STATUS status = BTA_HH_ERR_SDP;
  if ((result == SDP_SUCCESS || result == SDP_NO_RECS_MATCH) && p_cb != nullptr) {
    tSDP_DI_GET_RECORD di_rec;
    if (result == SDP_NO_RECS_MATCH || bta_hh_lower.SDP_GetNumDiRecords(bta_hh_cb.p_disc_db) == 0 ||
        bta_hh_lower.SDP_GetDiRecord(1, &di_rec, bta_hh_cb.p_disc_db) != SDP_SUCCESS) {
      p_cb->dscp_info.vendor_id = 0xFFFF;  // the peer has no Device Identification record
      p_cb->dscp_info.product_id = 0;
      p_cb->dscp_info.version = 0;
    } else {
      p_cb->dscp_info.vendor_id = di_rec.rec.vendor;
      p_cb->dscp_info.product_id = di_rec.rec.product;
      p_cb->dscp_info.version = di_rec.rec.version;
      p_cb->dscp_info.flag = 0;
    }
    const tHID_STATUS ret =
        bta_hh_lower.HID_HostGetSDPRecord(p_cb->addr, bta_hh_cb.p_disc_db, BTA_HH_DISC_BUF_SIZE, sdp_cback);
    if (ret == HID_SUCCESS) return;
    APPL_TRACE_DEBUG("bta_hh_di_sdp_cback:  HID_HostGetSDPRecord failed: Status 0x%2x", ret);
  }
  free_disc_db();
  if (p_cb != nullptr) run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, status);
  continue_disable();
}

// Prefers the handle in the message, cut to 8 bits, and uses the block's own when the message
// carries the invalid one.
UINT8 dev_handle_of(const tBTA_HH_DEV_CB* p_cb, const tBTA_HH_DATA* p_data) {
  const UINT8 handle = static_cast<UINT8>(p_data->hdr.layer_specific);
  return handle != BTA_HH_INVALID_HANDLE ? handle : p_cb->hid_handle;
}

// Fills bta_hh_lower during static initialisation, so calls through it need no set-up step.
struct LowerInit {
  LowerInit() { bta_hh_lower_reset(); }
} lower_init;

}  // namespace

void bta_hh_report_status(UINT8 event, tBTA_HH_STATUS status, UINT8 handle) {
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.dev_status.status = status;
  cback_data.dev_status.handle = handle;
  call_back(event, &cback_data);
}

void bta_hh_lower_reset(void) {
  // The entries are positional and must stay in the order of the fields in tBTA_HH_LOWER.
  bta_hh_lower = {HID_HostInit,    HID_HostRegister,     HID_HostDeregister,   HID_HostAddDev,
                  HID_HostRemoveDev, HID_HostOpenDev,    HID_HostCloseDev,     HID_HostWriteDev,
                  HID_HostGetSDPRecord, HID_HostSetSecurityLevel, SDP_DiDiscover, SDP_GetNumDiRecords,
                  SDP_GetDiRecord};
}

// ----- Enable and disable -------------------------------------------------------------------------

void bta_hh_api_enable(tBTA_HH_DATA* p_data) {
  // A non-null p_cback in bta_hh_cb is the mark of being enabled. A second enable therefore
  // reports BTA_HH_ERR to the new callback and leaves the first one in charge.
  tBTA_HH_CBACK* p_cback = p_data->api_enable.p_cback;
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.status = BTA_HH_ERR;
  if (bta_hh_cb.p_cback != nullptr) {
    APPL_TRACE_ERROR("BTA HH already enabled. bta_hh_api_enable() failed. ");
    if (p_cback != nullptr) p_cback(BTA_HH_ENABLE_EVT, &cback_data);
    return;
  }
  if (p_cback == nullptr) return;
  bta_hh_lower.HID_HostInit();
  // Clearing comes before bta_hh_init_blocks and before p_cback is stored, since it would wipe
  // both. p_cback is set only once the core has accepted the registration, so a failed enable can
  // be tried again.
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  bta_hh_lower.HID_HostSetSecurityLevel("", p_data->api_enable.sec_mask);
  if (bta_hh_lower.HID_HostRegister(bta_hh_cback) != HID_SUCCESS) {
    p_cback(BTA_HH_ENABLE_EVT, &cback_data);
    return;
  }
  bta_hh_init_blocks();
  bta_hh_cb.p_cback = p_cback;
  // The GATT client's answer to the LE side's registration reports the enable.
  bta_hh_le_enable();
}

// Runs in one or more passes. The first asks each block that is not idle to close; if a block or
// an SDP search is still busy, w4_disable is set and continue_disable calls back here as each one
// ends. With two connected devices, the first close finds the second still busy and returns, and
// the second close goes on to deregister.
void bta_hh_api_disable(void) {
  if (bta_hh_cb.p_cback == nullptr) return;
  bool busy = false;
  const bool was_pending = bta_hh_cb.w4_disable;
  // Every block: classic and LE devices take any of them.
  for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev) {
    tBTA_HH_DEV_CB* p_cb = &d;
    if (p_cb->state == BTA_HH_IDLE_ST) continue;
    // Later passes only look, so no block is asked to close twice. w4_disable is still FALSE
    // during the first pass, which keeps a close that completes inside this call from re-entering
    // the function through continue_disable.
    if (!was_pending) run_at_once(p_cb, BTA_HH_API_CLOSE_EVT);
    // A block an open was still being set up for goes idle at once; a connected one waits for its close.
    if (p_cb->state != BTA_HH_IDLE_ST) busy = true;
  }
  // SDP writes into the discovery database until its search ends.
  if (bta_hh_cb.p_disc_db != nullptr) busy = true;
  if (busy) {
    bta_hh_cb.w4_disable = TRUE;
    return;
  }
  bta_hh_cb.w4_disable = FALSE;
  bta_hh_lower.HID_HostDeregister();
  // The GATT client's deregistration event ends the disable.
  if (!bta_hh_le_deregister()) bta_hh_disc_cmpl();
}

// Last step of a disable. The descriptor lists, report maps and database must be freed before the
// memset loses their pointers, and the callback is copied out first because the same memset clears
// it. The application is told last, when the old state is gone.
void bta_hh_disc_cmpl(void) {
  tBTA_HH_CBACK* p_cback = bta_hh_cb.p_cback;
  for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev) {
    if (d.dscp_info.dsc_list != nullptr) GKI_freebuf(d.dscp_info.dsc_list);
    bta_hh_le_free_rpt_map(&d);
  }
  free_disc_db();
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.status = BTA_HH_OK;
  if (p_cback != nullptr) p_cback(BTA_HH_DISABLE_EVT, &cback_data);
}

// ----- The HID host core's callback ---------------------------------------------------------------

void bta_hh_cback(UINT8 dev_handle, const BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  APPL_TRACE_DEBUG("bta_hh_cback::HID_event [%s]", hid_event_name(event));
  // Left at 0, this means there is nothing to post. The packet in p_buf belongs to this function:
  // it is passed on inside the message or freed on each other way out.
  UINT16 sm_event = 0;
  switch (event) {
    case HID_HDEV_EVT_OPEN: sm_event = BTA_HH_INT_OPEN_EVT; break;
    case HID_HDEV_EVT_CLOSE: sm_event = BTA_HH_INT_CLOSE_EVT; break;
    case HID_HDEV_EVT_INTR_DATA: sm_event = BTA_HH_INT_DATA_EVT; break;
    case HID_HDEV_EVT_CTRL_DATA: sm_event = BTA_HH_INT_CTRL_DATA; break;
    case HID_HDEV_EVT_HANDSHAKE: sm_event = BTA_HH_INT_HANDSK_EVT; break;
    case HID_HDEV_EVT_VC_UNPLUG:
      // Only marks the block, and no message is posted. When the close follows, bta_hh_close_act
      // sees vp and reports an unplug instead of a plain close.
      for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev)
        if (d.hid_handle == dev_handle) d.vp = TRUE;
      break;
    default: break;  // retrying: nothing to do
  }
  // Continuation packets (DATC) are not reassembled here.
  if (sm_event == 0) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  auto* p_msg = static_cast<tBTA_HH_CBACK_DATA*>(GKI_getbuf(sizeof(tBTA_HH_CBACK_DATA)));
  if (p_msg == nullptr) {
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = sm_event;
  p_msg->hdr.layer_specific = dev_handle;
  bdaddr_copy(p_msg->addr, addr);
  p_msg->data = data;
  p_msg->p_data = p_buf;
  bta_sys_post_msg(p_msg);
}

// ----- SDP ----------------------------------------------------------------------------------------

void bta_hh_start_sdp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  p_cb->sec_mask = p_data->api_conn.sec_mask;
  const UINT8 mode = p_data->api_conn.mode & BTA_HH_MODE_CUR_MASK;
  // The wanted mode goes into both halves; bta_hh_open_act later clears the current half, leaving
  // the request for bta_hh_open_cmpl_act to act on.
  p_cb->mode = static_cast<UINT8>(mode | (mode << BTA_HH_MODE_REQ_SHIFT));
  if (bta_hh_is_le_device(p_cb, p_data->api_conn.bd_addr)) {
    bta_hh_le_open_conn(p_cb, p_data->api_conn.bd_addr);
    return;
  }
  // A device with an app_id needs no search. If it has no handle, for instance after
  // bta_hh_sdp_cmpl cleared it, it registers again with the stored attributes and no new
  // descriptor. A handle it already has gives BTA_HH_OK straight away.
  if (p_cb->app_id != 0) {
    APPL_TRACE_DEBUG("bta_hh_start_sdp:: skip SDP for known devices");
    UINT8 handle = BTA_HH_INVALID_HANDLE;
    tBTA_HH_STATUS status = BTA_HH_OK;
    if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
      status = register_with_core(p_cb, p_cb->attr_mask, &handle);
      if (status == BTA_HH_OK)
        bta_hh_add_device_to_list(p_cb, handle, p_cb->attr_mask, nullptr, 0, p_cb->sub_class,
                                  p_cb->dscp_info.ssr_max_latency, p_cb->dscp_info.ssr_min_tout,
                                  p_cb->dscp_info.supervision_tout, p_cb->app_id);
    }
    run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, status);
    return;
  }
  // One discovery at a time: the one running keeps its block.
  if (bta_hh_cb.p_disc_db != nullptr) {
    run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, BTA_HH_ERR_SDP);
    return;
  }
  bta_hh_cb.p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_HH_DISC_BUF_SIZE));
  if (bta_hh_cb.p_disc_db == nullptr) {
    run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, BTA_HH_ERR_NO_RES);
    return;
  }
  // Set before the search starts, because the SDP callbacks find their block only here.
  bta_hh_cb.p_cur = p_cb;
  const UINT16 ret = bta_hh_lower.SDP_DiDiscover(p_cb->addr, bta_hh_cb.p_disc_db, BTA_HH_DISC_BUF_SIZE, di_sdp_cback);
  if (ret != SDP_SUCCESS) {
    APPL_TRACE_DEBUG("bta_hh_start_sdp:  SDP_DiDiscover failed: Status 0x%2X", ret);
    free_disc_db();
    run_at_once(p_cb, BTA_HH_SDP_CMPL_EVT, BTA_HH_ERR_SDP);
  }
}

void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  tBTA_HH_STATUS status = p_data->sdp_cmpl.status;
  APPL_TRACE_DEBUG("bta_hh_sdp_cmpl:  status 0x%2X", status);
  if (status == BTA_HH_OK) {
    // The device made this connection itself, so only the completion is left and HID_HostOpenDev
    // is not called.
    if (p_cb->incoming_conn) {
      run_at_once(p_cb, BTA_HH_OPEN_CMPL_EVT);
      return;
    }
    // HID_HostOpenDev takes no security argument, so this device's level must be set before it. On
    // success the flow goes on with the core's open event.
    bta_hh_lower.HID_HostSetSecurityLevel("", p_cb->sec_mask);
    const tHID_STATUS ret = bta_hh_lower.HID_HostOpenDev(p_cb->hid_handle);
    if (ret == HID_SUCCESS) return;
    APPL_TRACE_DEBUG("bta_hh_sdp_cmpl:  HID_HostOpenDev failed: Status 0x%2X", ret);
    // Once the core has forgotten the device, so does the block: it registers again at its next open.
    const bool removed = bta_hh_lower.HID_HostRemoveDev(p_cb->hid_handle) == HID_SUCCESS;
    // Reported before the handle is cleared below, so the application gets the number that was in
    // use.
    report_open(p_cb, ret, p_cb->hid_handle);
    if (removed && p_cb->hid_handle < BTA_HH_MAX_KNOWN) {
      bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
      p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
    }
    run_at_once(p_cb, BTA_HH_API_CLOSE_EVT);
    // A block without app_id belongs to no known device and is given up; a known device keeps its
    // block for the next open.
    if (p_cb->app_id == 0 && !p_cb->incoming_conn) bta_hh_clean_up_kdev(p_cb);
    return;
  }
  report_open(p_cb, status, p_cb->hid_handle);
  run_at_once(p_cb, BTA_HH_API_CLOSE_EVT);
  if (p_cb->app_id == 0 && !p_cb->incoming_conn) bta_hh_clean_up_kdev(p_cb);
}

// ----- Open and close -----------------------------------------------------------------------------

void bta_hh_open_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  APPL_TRACE_EVENT("bta_hh_open_act:  Device[%d] connected", dev_handle_of(p_cb, p_data));
  p_cb->mode &= static_cast<UINT8>(~BTA_HH_MODE_CUR_MASK);
  if (p_cb->app_id != 0) {
    bta_hh_sm_execute(p_cb, BTA_HH_OPEN_CMPL_EVT, p_data);
    return;
  }
  // A device that connected first: read its records before it is reported.
  p_cb->incoming_conn = TRUE;
  // The zeroed request carries no security bits and mode 0, and bta_hh_start_sdp writes both into
  // the block. bta_hh_sdp_cmpl then sees incoming_conn and goes straight to the completion.
  tBTA_HH_DATA conn;
  std::memset(&conn, 0, sizeof(conn));
  bdaddr_copy(conn.api_conn.bd_addr, p_cb->addr);
  bta_hh_start_sdp(p_cb, &conn);
}

// Reports a finished open. A classic device wanted in boot mode first gets SET_PROTOCOL, and
// bta_hh_handsk_act makes the report when the answer comes. If that write fails, the open is
// reported at once with BTA_HH_ERR_PROTO, and reducing mode to its current half drops the request.
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const UINT8 dev_handle = dev_handle_of(p_cb, p_data);
  bta_hh_co.bta_hh_co_dev_opened(dev_handle, p_cb->sub_class, p_cb->attr_mask, p_cb->app_id, p_cb->addr);
  tBTA_HH_STATUS status = p_cb->is_le_device ? p_cb->status : BTA_HH_OK;
  if (!p_cb->is_le_device) {
    bta_sys_notify_conn_open(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    if (req_mode(p_cb) != BTA_HH_PROTO_RPT_MODE) {
      // The open is reported once the device has answered SET_PROTOCOL.
      if (bta_hh_lower.HID_HostWriteDev(dev_handle, HID_TRANS_SET_PROTOCOL, HID_PAR_PROTOCOL_BOOT_MODE, 0, 0,
                                        nullptr) == HID_SUCCESS) {
        p_cb->w4_evt = BTA_HH_OPEN_W4_EVT;
        return;
      }
      p_cb->mode = cur_mode(p_cb);
      status = BTA_HH_ERR_PROTO;
    }
  }
  report_open(p_cb, status, dev_handle);
  p_cb->incoming_conn = FALSE;
}

// Only an authentication failure keeps a status of its own; other reasons become BTA_HH_ERR. vp
// and w4_evt are cleared so that nothing of this attempt carries over into the next.
void bta_hh_open_failure(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const UINT32 reason = p_data->hid_cback.data;
  const tBTA_HH_STATUS status = reason == HID_ERR_AUTH_FAILED ? BTA_HH_ERR_AUTH_FAILED : BTA_HH_ERR;
  bta_hh_lower.HID_HostCloseDev(p_cb->hid_handle);
  report_open(p_cb, status, p_cb->hid_handle);
  p_cb->vp = FALSE;
  p_cb->w4_evt = 0;
  continue_disable();
}

void bta_hh_close_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const UINT8 handle = p_cb->hid_handle;
  bta_hh_co.bta_hh_co_dev_closed(handle, p_cb->app_id);
  bta_sys_notify_conn_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  // Only the low byte decides: 0x0100 counts as a normal close, 0x0113 as BTA_HH_ERR.
  const tBTA_HH_STATUS status = (p_data->hid_cback.data & 0xFF) != 0 ? BTA_HH_ERR : BTA_HH_OK;
  const bool unplugged = p_cb->vp != 0;
  bta_hh_report_status(unplugged ? BTA_HH_VC_UNPLUG_EVT : BTA_HH_CLOSE_EVT, status, handle);
  if (unplugged) {
    bta_hh_lower.HID_HostRemoveDev(handle);
    bta_hh_clean_up_kdev(p_cb);
  }
  p_cb->vp = FALSE;
  p_cb->w4_evt = 0;
  // The disable looks at each block's state, so this one counts as closed only if it is already
  // idle here.
  continue_disable();
}

void bta_hh_api_disc_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_cb->is_le_device) {
    bta_hh_le_api_disc_act(p_cb);
    return;
  }
  const UINT8 handle = dev_handle_of(p_cb, p_data);
  // Success is not reported here: the application hears of the close from bta_hh_close_act, once
  // the core has signalled it.
  const tHID_STATUS result = bta_hh_lower.HID_HostCloseDev(handle);
  if (result == HID_SUCCESS) return;
  if (result == HID_ERR_NO_CONNECTION && p_cb->state == BTA_HH_CONN_ST) {
    // The core lost the link and was to page the device again, which the close has stopped: it
    // will tell us nothing more, so the device closes here (or the block would stay connected,
    // ignoring every open, and a disable would wait for it for good).
    tBTA_HH_DATA close;
    std::memset(&close, 0, sizeof(close));
    close.hdr.event = BTA_HH_INT_CLOSE_EVT;
    close.hdr.layer_specific = handle;
    close.hid_cback.data = HID_ERR_NO_CONNECTION;
    bta_hh_sm_execute(p_cb, BTA_HH_INT_CLOSE_EVT, &close);
    return;
  }
  bta_hh_report_status(BTA_HH_CLOSE_EVT, BTA_HH_ERR, handle);
}

// ----- Transactions -------------------------------------------------------------------------------

void bta_hh_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_cb->is_le_device) {
    bta_hh_le_write_dev_act(p_cb, p_data);
    return;
  }
  const tBTA_HH_CMD_DATA& cmd = p_data->api_sndcmd;
  const UINT8 handle = dev_handle_of(p_cb, p_data);
  UINT8 param = cmd.param;
  // The HID protocol byte is 0 for boot and 1 for report: the other way round from the modes.
  if (cmd.t_type == HID_TRANS_SET_PROTOCOL)
    param = cmd.param == BTA_HH_PROTO_RPT_MODE ? HID_PAR_PROTOCOL_REPORT : HID_PAR_PROTOCOL_BOOT_MODE;
  if (bta_hh_lower.HID_HostWriteDev(handle, cmd.t_type, param, cmd.data, cmd.rpt_id, cmd.p_data) != HID_SUCCESS) {
    APPL_TRACE_ERROR("HID_HostWriteDev Error ");
    if (cmd.t_type == HID_TRANS_CONTROL || cmd.t_type == HID_TRANS_DATA) {
      if (cmd.param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) bta_hh_report_status(BTA_HH_VC_UNPLUG_EVT, BTA_HH_ERR, handle);
    } else {
      bta_hh_report_status(cmd.t_type, BTA_HH_ERR, handle);  // types 4-9 are their answers' event codes
    }
  } else {
    switch (cmd.t_type) {
      case HID_TRANS_CONTROL:
      case HID_TRANS_DATA:
        if (cmd.param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) p_cb->vp = TRUE;
        break;
      case HID_TRANS_SET_PROTOCOL:
        // Only the requested half changes. With report as the current mode and boot asked for,
        // mode holds report and boot side by side until bta_hh_handsk_act settles it.
        p_cb->mode = static_cast<UINT8>(cur_mode(p_cb) | ((cmd.param & BTA_HH_MODE_CUR_MASK) << BTA_HH_MODE_REQ_SHIFT));
        p_cb->w4_evt = BTA_HH_SET_PROTO_EVT;
        break;
      case HID_TRANS_GET_REPORT:
      case HID_TRANS_SET_REPORT:
      case HID_TRANS_GET_PROTOCOL:
      case HID_TRANS_GET_IDLE:
      case HID_TRANS_SET_IDLE:
        // For these the transaction type equals the answer's event code, so it can be stored as it
        // is and handed to the application later.
        p_cb->w4_evt = cmd.t_type;
        break;
      default:
        APPL_TRACE_DEBUG("bta_hh_write_dev_act:: cmd type = %d", cmd.t_type);
        break;
    }
  }
  // Suspend is signalled as a SCO close and exit suspend as busy; other control commands signal
  // nothing. The remaining transactions count as a short burst, busy and then idle at once, even
  // when the write failed.
  if (cmd.t_type == HID_TRANS_CONTROL) {
    if (cmd.param == BTA_HH_CTRL_SUSPEND) bta_sys_notify_sco_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    else if (cmd.param == BTA_HH_CTRL_EXIT_SUSPEND) bta_sys_notify_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  } else {
    bta_sys_notify_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    bta_sys_notify_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  }
}

void bta_hh_data_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  BT_HDR* p_buf = p_data->hid_cback.p_data;
  if (p_buf == nullptr) return;
  UINT8* p_rpt = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  bta_hh_co.bta_hh_co_data(p_cb->hid_handle, p_rpt, p_buf->len, cur_mode(p_cb), p_cb->sub_class,
                           p_cb->dscp_info.ctry_code, p_cb->addr, p_cb->app_id);
  bta_sys_notify_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  // p_rpt points into this buffer, so it is freed only after the call-out, which must copy
  // whatever it wants to keep.
  GKI_freebuf(p_buf);
}

void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  BT_HDR* p_buf = p_data->hid_cback.p_data;
  APPL_TRACE_DEBUG("Ctrl DATA received w4: event[%s]", bta_hh_evt_code(p_cb->w4_evt));
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.hs_data.status = BTA_HH_OK;
  cback_data.hs_data.handle = p_cb->hid_handle;
  const UINT8* p_rpt = p_buf != nullptr ? reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset : nullptr;
  const UINT16 len = p_buf != nullptr ? p_buf->len : 0;
  switch (p_cb->w4_evt) {
    case BTA_HH_GET_RPT_EVT:
      // The application gets the whole buffer, header included, and may use it only during the
      // callback, because it is freed below.
      cback_data.hs_data.rsp_data.p_rpt_data = p_buf;
      break;
    case BTA_HH_GET_PROTO_EVT:
      // An answer without its byte says nothing about the mode.
      if (len == 0) {
        cback_data.hs_data.status = BTA_HH_ERR;
        cback_data.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_UNKNOWN;
        break;
      }
      // The byte uses the HID numbering, so it is translated: 1 means report, and any other value
      // is taken as boot.
      cback_data.hs_data.rsp_data.proto_mode =
          p_rpt[0] == HID_PAR_PROTOCOL_REPORT ? BTA_HH_PROTO_RPT_MODE : BTA_HH_PROTO_BOOT_MODE;
      APPL_TRACE_DEBUG("GET_PROTOCOL Mode = [%s]",
                       cback_data.hs_data.rsp_data.proto_mode == BTA_HH_PROTO_RPT_MODE ? "Report" : "Boot");
      break;
    case BTA_HH_GET_IDLE_EVT:
      if (len == 0) cback_data.hs_data.status = BTA_HH_ERR;
      else cback_data.hs_data.rsp_data.idle_rate = p_rpt[0];
      break;
    default:
      APPL_TRACE_DEBUG("invalid  transaction type for DATA payload: 4_evt[%s]", bta_hh_evt_code(p_cb->w4_evt));
      break;
  }
  bta_sys_notify_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
  // DATA nothing asked for answers nothing (event 0 would read as an enable).
  if (p_cb->w4_evt != 0) call_back(static_cast<UINT8>(p_cb->w4_evt), &cback_data);
  p_cb->w4_evt = 0;
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}

void bta_hh_handsk_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const UINT32 r = p_data->hid_cback.data;
  APPL_TRACE_DEBUG("HANDSHAKE received for: event = %s data= %d", bta_hh_evt_code(p_cb->w4_evt), r);
  // Codes up to BTA_HH_HS_INVALID_PARAM pass through as statuses of the same number; anything
  // above is folded into BTA_HH_HS_ERROR.
  const tBTA_HH_STATUS m = r == 0 ? BTA_HH_OK : r <= BTA_HH_HS_INVALID_PARAM ? static_cast<tBTA_HH_STATUS>(r)
                                                                             : BTA_HH_HS_ERROR;
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.hs_data.handle = p_cb->hid_handle;
  switch (p_cb->w4_evt) {
    // Ends the open that bta_hh_open_cmpl_act left waiting. A refusal of boot mode does not close
    // the device here: report mode is recorded and the application gets BTA_HH_ERR_PROTO.
    case BTA_HH_OPEN_W4_EVT:
      if (r == 0) {
        take_req_mode(p_cb);
      } else {
        p_cb->mode = BTA_HH_PROTO_RPT_MODE;
      }
      bdaddr_copy(cback_data.conn.bda, p_cb->addr);
      cback_data.conn.status = r == 0 ? BTA_HH_OK : BTA_HH_ERR_PROTO;
      cback_data.conn.handle = p_cb->hid_handle;
      p_cb->incoming_conn = FALSE;
      break;
    case BTA_HH_GET_RPT_EVT:
    case BTA_HH_GET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT:
      // A handshake never carries what a GET asked for.
      cback_data.hs_data.status = m == BTA_HH_OK ? BTA_HH_HS_TRANS_NOT_SPT : m;
      if (p_cb->w4_evt == BTA_HH_GET_PROTO_EVT) cback_data.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_UNKNOWN;
      break;
    case BTA_HH_SET_PROTO_EVT:
      // Accepted, the requested mode becomes the current one; refused, the old one remains. Either
      // way the next line clears the requested half, so no request is left over.
      if (r == 0) take_req_mode(p_cb);
      p_cb->mode = cur_mode(p_cb);
      cback_data.dev_status.status = m;
      break;
    case BTA_HH_SET_RPT_EVT:
    case BTA_HH_SET_IDLE_EVT:
      cback_data.dev_status.status = m;
      break;
    default:
      APPL_TRACE_DEBUG("unknown transaction type");
      bta_sys_notify_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
      return;
  }
  call_back(static_cast<UINT8>(p_cb->w4_evt), &cback_data);
  p_cb->w4_evt = 0;
  bta_sys_notify_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

// ----- Descriptor and device maintenance ----------------------------------------------------------

void bta_hh_get_dscp_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
  if (p_cb->is_le_device) {
    bta_hh_le_get_dscp_act(p_cb);
    return;
  }
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  // The copy is shallow: dsc_list still points at the block's own list, which the application must
  // neither free nor keep beyond the life of the block.
  cback_data.dscp_info = p_cb->dscp_info;
  call_back(BTA_HH_GET_DSCP_EVT, &cback_data);
}

// Adds or removes a device and answers with the sub-event as the event code. The reply starts as
// an error with an invalid handle, so an add that gets no handle from the core can just break out.
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const tBTA_HH_MAINT_DEV& msg = p_data->api_maintdev;
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  bdaddr_copy(cback_data.dev_info.bda, msg.bda);
  cback_data.dev_info.status = BTA_HH_ERR;
  cback_data.dev_info.handle = BTA_HH_INVALID_HANDLE;
  switch (msg.sub_event) {
    case BTA_HH_ADD_DEV_SUB_EVT: {
      // A device that already has a handle is confirmed with it; the data in the message is not
      // applied.
      if (p_cb->hid_handle != BTA_HH_INVALID_HANDLE) {
        cback_data.dev_info.status = BTA_HH_OK;
        cback_data.dev_info.handle = p_cb->hid_handle;
        break;
      }
      if (bta_hh_is_le_device(p_cb, msg.bda)) {
        cback_data.dev_info.status = BTA_HH_OK;
        cback_data.dev_info.handle = bta_hh_le_add_device(p_cb, &msg);
        break;
      }
      UINT8 handle = BTA_HH_INVALID_HANDLE;
      if (register_with_core(p_cb, msg.attr_mask, &handle) != BTA_HH_OK) break;
      p_cb->dscp_info.vendor_id = msg.dscp_info.vendor_id;
      p_cb->dscp_info.product_id = msg.dscp_info.product_id;
      p_cb->dscp_info.version = msg.dscp_info.version;
      p_cb->dscp_info.flag = msg.dscp_info.flag;
      bta_hh_add_device_to_list(p_cb, handle, msg.attr_mask, msg.dscp_info.dsc_list, msg.dscp_info.dl_len,
                                msg.sub_class, msg.dscp_info.ssr_max_latency, msg.dscp_info.ssr_min_tout,
                                msg.dscp_info.supervision_tout, msg.app_id);
      cback_data.dev_info.status = BTA_HH_OK;
      cback_data.dev_info.handle = handle;
      break;
    }
    case BTA_HH_RMV_DEV_SUB_EVT:
      // Handle and address are read before the block is cleaned up, since the reply names the
      // device being removed.
      cback_data.dev_info.handle = p_cb->hid_handle;
      bdaddr_copy(cback_data.dev_info.bda, p_cb->addr);
      if (p_cb->is_le_device) {
        // Background connecting stops first, then the link closes, and only then is the block
        // given up, because both steps work on it.
        bta_hh_le_remove_dev_bg_conn(p_cb);
        run_at_once(p_cb, BTA_HH_API_CLOSE_EVT);
        bta_hh_clean_up_kdev(p_cb);
        cback_data.dev_info.status = BTA_HH_OK;
        break;
      }
      // If the core refuses, the block is kept and the reply stays BTA_HH_ERR.
      if (bta_hh_lower.HID_HostRemoveDev(p_cb->hid_handle) == HID_SUCCESS) {
        bta_hh_clean_up_kdev(p_cb);
        cback_data.dev_info.status = BTA_HH_OK;
      }
      break;
    default:
      APPL_TRACE_DEBUG("invalid command");
      break;
  }
  call_back(static_cast<UINT8>(msg.sub_event), &cback_data);
}
