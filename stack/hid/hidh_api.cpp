// The HID host's API: registration, the device table, open and close, writes, security
// registrations, and the reading of a device's HID SDP record.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hid/hid_conn_int.h"
#include "stack/hid/hidh_int.h"

// Keeps the HID host's table of devices in hh_cb and gives the application its calls on it.
// HID_HostInit clears the block, HID_HostRegister must succeed before devices can be added, and
// the handle from HID_HostAddDev is the table index that open, write, close and remove take.
// Channel work is passed on to the hidh_conn functions. An SDP search runs apart from the table,
// one at a time: HID_HostGetSDPRecord starts it and hidh_search_callback turns the record found
// into hh_cb.sdp_rec for the caller.
tHID_HOST_CB hh_cb;

namespace {

// HID attribute ids of the SDP record.
constexpr UINT16 ATTR_ID_SERVICE_NAME = 0x0100;
constexpr UINT16 ATTR_ID_SERVICE_DESCRIPTION = 0x0101;
constexpr UINT16 ATTR_ID_PROVIDER_NAME = 0x0102;
constexpr UINT16 ATTR_ID_HID_DEVICE_RELNUM = 0x0200;
constexpr UINT16 ATTR_ID_HID_PARSER_VERSION = 0x0201;
constexpr UINT16 ATTR_ID_HID_DEVICE_SUBCLASS = 0x0202;
constexpr UINT16 ATTR_ID_HID_COUNTRY_CODE = 0x0203;
constexpr UINT16 ATTR_ID_HID_VIRTUAL_CABLE = 0x0204;
constexpr UINT16 ATTR_ID_HID_RECONNECT_INITIATE = 0x0205;
constexpr UINT16 ATTR_ID_HID_DESCRIPTOR_LIST = 0x0206;
constexpr UINT16 ATTR_ID_HID_SDP_DISABLE = 0x0208;
constexpr UINT16 ATTR_ID_HID_BATTERY_POWER = 0x0209;
constexpr UINT16 ATTR_ID_HID_REMOTE_WAKE = 0x020A;
constexpr UINT16 ATTR_ID_HID_LINK_SUPERVISION_TO = 0x020C;
constexpr UINT16 ATTR_ID_HID_NORMALLY_CONNECTABLE = 0x020D;
constexpr UINT16 ATTR_ID_HID_SSR_HOST_MAX_LAT = 0x020F;
constexpr UINT16 ATTR_ID_HID_SSR_HOST_MIN_TOUT = 0x0210;

constexpr UINT16 UUID_LEN_16 = 2;
constexpr UINT16 HID_NO_FLUSH_TIMEOUT = 0xFFFF;

bool valid_handle(UINT8 dev_handle) {
  // The range test comes first, so an out-of-range handle never indexes the table.
  return dev_handle < HID_HOST_MAX_DEVICES && hh_cb.devices[dev_handle].in_use;
}

// A boolean attribute present and true sets its mask bit.
UINT16 bool_bit(tSDP_DISC_REC* p_rec, UINT16 attr_id, UINT16 bit) {
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  return (p_attr != nullptr && p_attr->attr_value.u8) ? bit : 0;
}

// A text attribute into a 32-byte field, cut to 31 characters.
void copy_text(tSDP_DISC_REC* p_rec, UINT16 attr_id, char (&out)[HID_MAX_SERVICE_NAME]) {
  // Clearing the whole field supplies the terminator: of a 40-character name 31 are copied and the
  // last byte stays 0.
  std::memset(out, 0, sizeof(out));
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  if (p_attr == nullptr || p_attr->type() != TEXT_STR_DESC_TYPE) return;
  const size_t len = std::min<size_t>(p_attr->len(), HID_MAX_SERVICE_NAME - 1);
  std::memcpy(out, p_attr->attr_value.array, len);
}

// A 16-bit unsigned attribute, or `absent`.
UINT16 u16_attr(tSDP_DISC_REC* p_rec, UINT16 attr_id, UINT16 absent) {
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  // Type and length are both checked, so a one-byte value counts as absent and is not read as 16
  // bits.
  if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 2) return absent;
  return p_attr->attr_value.u16;
}
UINT8 u8_attr(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  // A missing or malformed attribute gives 0, which the caller cannot tell from a real 0.
  if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 1) return 0;
  return p_attr->attr_value.u8;
}

void hidh_search_callback(UINT16 sdp_result) {
  tSDP_DISCOVERY_DB* p_db = hh_cb.p_sdp_db;
  tHID_HOST_SDP_CALLBACK* const p_cback = hh_cb.sdp_cback;
  // The busy mark is cleared, and the callback pointer already copied, before the application is
  // called, so it may start the next search from inside its callback.
  hh_cb.sdp_busy = FALSE;
  if (p_cback == nullptr) return;
  if (sdp_result != 0) {
    p_cback(sdp_result, 0, nullptr);
    return;
  }
  tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_HUMAN_INTERFACE, nullptr);
  if (p_rec == nullptr) {
    p_cback(HID_ERR_NO_HID_SDP_RECORD, 0, nullptr);
    return;
  }
  // The report descriptor: the list's first entry is a sequence {type, descriptor}.
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_HID_DESCRIPTOR_LIST);
  tSDP_DISC_ATTR* p_subattr1 = nullptr;
  tSDP_DISC_ATTR* p_subattr2 = nullptr;
  // Each step down is taken only if the level above exists and is a sequence. A break anywhere
  // leaves p_repdesc null, and the record is rejected as having a bad descriptor list.
  if (p_attr != nullptr && p_attr->type() == DATA_ELE_SEQ_DESC_TYPE) p_subattr1 = p_attr->first_sub();
  if (p_subattr1 != nullptr && p_subattr1->type() == DATA_ELE_SEQ_DESC_TYPE) p_subattr2 = p_subattr1->first_sub();
  tSDP_DISC_ATTR* p_repdesc = p_subattr2 != nullptr ? p_subattr2->next() : nullptr;
  if (p_repdesc == nullptr || p_repdesc->type() != TEXT_STR_DESC_TYPE) {
    p_cback(HID_ERR_BAD_DESC_LIST, 0, nullptr);
    return;
  }
  tHID_DEV_SDP_INFO* p_nvi = &hh_cb.sdp_rec;
  // There is one result block for all searches, so a new success overwrites what an earlier
  // callback was given.
  std::memset(p_nvi, 0, sizeof(*p_nvi));
  p_nvi->dscp_info.dl_len = p_repdesc->len();
  // The descriptor is not copied: the pointer leads into the caller's discovery database and holds
  // only as long as that does.
  p_nvi->dscp_info.dsc_list = p_repdesc->attr_value.array;

  UINT16 attr_mask = 0;
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_VIRTUAL_CABLE, HID_VIRTUAL_CABLE);
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_RECONNECT_INITIATE, HID_RECONN_INIT);
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_NORMALLY_CONNECTABLE, HID_NORMALLY_CONNECTABLE);
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_SDP_DISABLE, HID_SDP_DISABLE);
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_BATTERY_POWER, HID_BATTERY_POWER);
  attr_mask |= bool_bit(p_rec, ATTR_ID_HID_REMOTE_WAKE, HID_REMOTE_WAKE);
  copy_text(p_rec, ATTR_ID_SERVICE_NAME, p_nvi->svc_name);
  copy_text(p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_nvi->svc_descr);
  copy_text(p_rec, ATTR_ID_PROVIDER_NAME, p_nvi->prov_name);
  p_nvi->rel_num = u16_attr(p_rec, ATTR_ID_HID_DEVICE_RELNUM, 0);
  p_nvi->hpars_ver = u16_attr(p_rec, ATTR_ID_HID_PARSER_VERSION, 0);
  p_nvi->sub_class = u8_attr(p_rec, ATTR_ID_HID_DEVICE_SUBCLASS);
  p_nvi->ctry_code = u8_attr(p_rec, ATTR_ID_HID_COUNTRY_CODE);
  // Presence alone sets the mask bit. A timeout of the wrong type or size is still marked
  // available, with value 0.
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_HID_LINK_SUPERVISION_TO) != nullptr) {
    attr_mask |= HID_SUP_TOUT_AVLBL;
    p_nvi->sup_timeout = u16_attr(p_rec, ATTR_ID_HID_LINK_SUPERVISION_TO, 0);
  }
  // Absent or malformed latency reads as HID_SSR_PARAM_INVALID, since 0 could be taken for a real
  // value. The mask bit again follows presence only.
  p_nvi->ssr_max_latency = u16_attr(p_rec, ATTR_ID_HID_SSR_HOST_MAX_LAT, HID_SSR_PARAM_INVALID);
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_HID_SSR_HOST_MAX_LAT) != nullptr) attr_mask |= HID_SSR_MAX_LATENCY;
  p_nvi->ssr_min_tout = u16_attr(p_rec, ATTR_ID_HID_SSR_HOST_MIN_TOUT, HID_SSR_PARAM_INVALID);
  if (SDP_FindAttributeInRec(p_rec, ATTR_ID_HID_SSR_HOST_MIN_TOUT) != nullptr) attr_mask |= HID_SSR_MIN_TOUT;
  p_nvi->p_sdp_layer_rec = p_rec;
  p_cback(HID_SUCCESS, attr_mask, p_nvi);
}

void hidh_timer_owner(UINT16, tGKI_TIMER_LIST_ENT* p_tle) { hidh_proc_repage_timeout(p_tle); }

void hid_host_init_seam(void) { HID_HostInit(); }

}  // namespace

void HID_HostInit(void) {
  // Running timers must leave the timer queue before the block is wiped; clearing a linked entry
  // would break the queue.
  for (tHID_HOST_DEV_CTB& d : hh_cb.devices) btu_stop_timer(&d.conn.timer_entry);
  std::memset(&hh_cb, 0, sizeof(hh_cb));
  // The wipe also cleared the trace level, so it is set last.
  hh_cb.trace_level = HID_HOST_TRACE_LEVEL;
}

UINT8 HID_HostSetTraceLevel(UINT8 new_level) {
  // 0xFF changes nothing and only reads the level back.
  if (new_level != 0xFF) hh_cb.trace_level = new_level;
  return hh_cb.trace_level;
}

void hidh_configure_qos_settings(const FLOW_SPEC* p_ctrl_qos, const FLOW_SPEC* p_intr_qos) {
  if (p_ctrl_qos != nullptr) hh_cb.ctrl_qos = *p_ctrl_qos;
  if (p_intr_qos != nullptr) hh_cb.intr_qos = *p_intr_qos;
}

tHID_STATUS HID_HostGetSDPRecord(const BD_ADDR addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                                 tHID_HOST_SDP_CALLBACK* sdp_cback) {
  // The database, callback and result block exist once, so a second search is turned away until
  // the first has reported.
  if (hh_cb.sdp_busy) return HID_ERR_SDP_BUSY;
  tBT_UUID uuid{};
  uuid.len = UUID_LEN_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_HUMAN_INTERFACE;
  hh_cb.p_sdp_db = p_db;
  // Busy is set only after the request has been accepted; a failed start therefore leaves the way
  // free for another try and never calls the callback.
  if (p_db == nullptr || !SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, 0, nullptr) ||
      !SDP_ServiceSearchRequest(addr, p_db, hidh_search_callback))
    return HID_ERR_NO_RESOURCES;
  hh_cb.sdp_cback = sdp_cback;
  hh_cb.sdp_busy = TRUE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostRegister(tHID_HOST_DEV_CALLBACK* dev_cback) {
  if (hh_cb.reg_flag) return HID_ERR_ALREADY_REGISTERED;
  if (dev_cback == nullptr) return HID_ERR_INVALID_PARAM;
  // Starting from an empty configuration keeps values of an earlier registration out of this one.
  hh_cb.l2cap_cfg = {};
  hh_cb.l2cap_cfg.mtu_present = TRUE;
  hh_cb.l2cap_cfg.mtu = HID_MTU;
  hh_cb.l2cap_cfg.flush_to_present = TRUE;
  hh_cb.l2cap_cfg.flush_to = HID_NO_FLUSH_TIMEOUT;
  const tHID_STATUS st = hidh_conn_reg();
  // On failure reg_flag stays false and the callback is not stored, so registering can be tried
  // again.
  if (st != HID_SUCCESS) return st;
  for (tHID_HOST_DEV_CTB& d : hh_cb.devices) {
    // Every slot is freed, so handles from before this registration are no longer valid.
    d.in_use = FALSE;
    d.conn.conn_state = HID_CONN_STATE_UNUSED;
  }
  hh_cb.callback = dev_cback;
  hh_cb.reg_flag = TRUE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostDeregister(void) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  // This must come before reg_flag is cleared, because HID_HostRemoveDev refuses to work without
  // it. Unused slots return an error that is ignored.
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; ++i) HID_HostRemoveDev(i);
  hidh_conn_dereg();
  hh_cb.reg_flag = FALSE;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostAddDev(const BD_ADDR addr, UINT16 attr_mask, UINT8* handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  int i = 0;
  // A known address keeps its slot: adding it again returns the same handle, updates only the
  // attribute mask and leaves connection state and tries alone.
  for (; i < HID_HOST_MAX_DEVICES; ++i)
    if (hh_cb.devices[i].in_use && bdaddr_cmp(addr, hh_cb.devices[i].addr) == 0) break;
  if (i == HID_HOST_MAX_DEVICES) {
    for (i = 0; i < HID_HOST_MAX_DEVICES; ++i)
      if (!hh_cb.devices[i].in_use) break;
    // All slots belong to other devices; the handle is not written.
    if (i == HID_HOST_MAX_DEVICES) return HID_ERR_NO_RESOURCES;
    tHID_HOST_DEV_CTB& d = hh_cb.devices[i];
    d.in_use = TRUE;
    bdaddr_copy(d.addr, addr);
    d.state = FALSE;
    d.conn_tries = 0;
  }
  hh_cb.devices[i].attr_mask = attr_mask;
  if (handle != nullptr) *handle = static_cast<UINT8>(i);
  return HID_SUCCESS;
}

tHID_STATUS HID_HostRemoveDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (!valid_handle(dev_handle)) return HID_ERR_INVALID_PARAM;
  // The close must run while in_use is still set, since it checks the handle too. Its result is
  // ignored, as a device that is not connected reports an error here.
  HID_HostCloseDev(dev_handle);
  tHID_HOST_DEV_CTB& d = hh_cb.devices[dev_handle];
  d.in_use = FALSE;
  d.conn.conn_state = HID_CONN_STATE_UNUSED;
  // With both cids at 0 the freed slot no longer names a channel that a later device could
  // inherit.
  d.conn.ctrl_cid = 0;
  d.conn.intr_cid = 0;
  return HID_SUCCESS;
}

tHID_STATUS HID_HostOpenDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (!valid_handle(dev_handle)) return HID_ERR_INVALID_PARAM;
  if (hh_cb.devices[dev_handle].state) return HID_ERR_ALREADY_CONN;
  // The first attempt is counted here, so the count starts at 1 and not 0.
  hh_cb.devices[dev_handle].conn_tries = 1;
  return hidh_conn_initiate(dev_handle);
}

tHID_STATUS HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                             BT_HDR* pbuf) {
  // The checks only record an error, so that the buffer is freed in one place. The caller gives up
  // pbuf in every case and must not free it after an error.
  tHID_STATUS status = HID_SUCCESS;
  if (!hh_cb.reg_flag) {
    HIDH_TRACE_ERROR("HID_ERR_NOT_REGISTERED");
    status = HID_ERR_NOT_REGISTERED;
  } else if (!valid_handle(dev_handle)) {
    HIDH_TRACE_ERROR("HID_ERR_INVALID_PARAM");
    status = HID_ERR_INVALID_PARAM;
  } else if (!hh_cb.devices[dev_handle].state) {
    HIDH_TRACE_ERROR("HID_ERR_NO_CONNECTION dev_handle %d", dev_handle);
    status = HID_ERR_NO_CONNECTION;
  }
  if (status != HID_SUCCESS) {
    if (pbuf != nullptr) GKI_freebuf(pbuf);
    return status;
  }
  return hidh_conn_snd_data(dev_handle, t_type, param, data, report_id, pbuf);
}

tHID_STATUS HID_HostCloseDev(UINT8 dev_handle) {
  if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  if (!valid_handle(dev_handle)) return HID_ERR_INVALID_PARAM;
  tHID_HOST_DEV_CTB& d = hh_cb.devices[dev_handle];
  // Tries are used up and the repage timer stopped even for a device that is not connected. This
  // ends pending reconnection, though the call then returns HID_ERR_NO_CONNECTION.
  d.conn_tries = HID_HOST_MAX_CONN_RETRY;
  btu_stop_timer(&d.conn.timer_entry);
  if (!d.state) return HID_ERR_NO_CONNECTION;
  return hidh_conn_disconnect(dev_handle);
}

tHID_STATUS HID_HostSetSecurityLevel(const char* serv_name, UINT8 sec_lvl) {
  // Each of the three services is listed twice, once for each value of the first field. Only the
  // secured control channel takes the caller's level; the unsecured control channel and the
  // interrupt channel are registered with BTM_SEC_NONE.
  const tHID_SEC_STEP steps[] = {
      {FALSE, BTM_SEC_SERVICE_HIDH_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, HID_SEC_CHN, 1},
      {TRUE, BTM_SEC_SERVICE_HIDH_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, HID_SEC_CHN, 2},
      {FALSE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, BTM_SEC_NONE, HID_PSM_CONTROL, HID_NOSEC_CHN, 3},
      {TRUE, BTM_SEC_SERVICE_HIDH_NOSEC_CTRL, BTM_SEC_NONE, HID_PSM_CONTROL, HID_NOSEC_CHN, 4},
      {TRUE, BTM_SEC_SERVICE_HIDH_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, HID_INTR_CHN, 5},
      {FALSE, BTM_SEC_SERVICE_HIDH_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, HID_INTR_CHN, 6},
  };
  return hid_conn_set_security(serv_name, steps, static_cast<int>(std::size(steps)), hh_cb.trace_level);
}

void hidh_install_seams(void) {
  // Must run before the BTU starts HID or a repage timer expires, as both reach this code only
  // through these two registrations.
  btu_seams.HID_HostInit = hid_host_init_seam;
  btu_register_timer_owner(BTU_TTYPE_HID_HOST_REPAGE_TO, hidh_timer_owner);
}
