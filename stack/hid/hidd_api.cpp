// The HID device's API, its SDP record, and the management machine that ties the API calls and
// the channels' fate together.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hid/hid_conn_int.h"
#include "stack/hid/hidd_int.h"
#include "stack/sdp/sdp_api.h"

// Holds the one HID device instance and its one host, and nearly everything below reads or changes
// it. API calls and channel events meet in hidd_mgmt_process_evt, which picks an action from
// kMgmtTable by dev_state and event; the repage timer is the exception and changes the state
// directly. Actions set the new state, drive the hidd_conn functions and report to the application
// through callback. HID_DevInit must run first, then HID_DevRegister, since connecting and sending
// are refused until reg_flag is set. The SDP record is built separately and uses this block only
// for tracing.
tHIDDEV_CB hd_cb;

namespace {

// Passed as host_addr to HID_DevRegister, this address means that no particular host is known yet.
constexpr BD_ADDR kAnyHost = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ----- Management machine: one action per state and event ----------------------------------------

tHID_STATUS report_open(void*) {
  // The state changes before the callback runs, so an application that sends from within it
  // reaches act_send rather than HID_ERR_CONN_IN_PROCESS.
  hd_cb.dev_state = HIDD_DEV_CONNECTED;
  if (hd_cb.callback != nullptr) hd_cb.callback(HID_DEV_EVT_OPEN, 0, hd_cb.host_addr);
  return HID_SUCCESS;
}
// Close reasons are 16-bit (a refusal's 0x0100 | result); a status byte would cut them.
UINT16 reason_of(void* p_data) { return p_data != nullptr ? *static_cast<UINT16*>(p_data) : 0; }
// The close event carries no address; the null pointer is deliberate and callbacks must expect it.
void report_close(UINT16 reason) {
  if (hd_cb.callback != nullptr) hd_cb.callback(HID_DEV_EVT_CLOSE, reason, nullptr);
}
tHID_STATUS act_connect(void*) {
  hd_cb.dev_state = HIDD_DEV_CONNECTING;
  // This attempt counts as the first. If it cannot even start, the repage timer takes over and the
  // call still succeeds, because the outcome is reported later through the callback.
  hd_cb.conn_tries = 1;
  if (hidd_conn_initiate() != HID_SUCCESS) btu_start_timer(&hd_cb.conn_timer, BTU_TTYPE_USER_FUNC, HID_DEV_REPAGE_WIN);
  return HID_SUCCESS;
}
// The parameters go by pointer so that the send can clear buf when it takes the buffer;
// send_through_mgmt frees whatever is still there.
tHID_STATUS act_send(void* p_data) { return hidd_conn_snd_data(static_cast<tHID_SND_DATA_PARAMS*>(p_data)); }
// Serves both a close and a lost link while connecting: either one ends the attempt without
// another page.
tHID_STATUS act_closed_while_connecting(void* p_data) {
  hd_cb.dev_state = HIDD_DEV_NO_CONN;
  report_close(reason_of(p_data));
  return HID_SUCCESS;
}
tHID_STATUS act_conn_failed(void* p_data) {
  // conn_tries counts attempts already made. The timer's handler adds one before it pages, so
  // paging ends once HID_DEV_MAX_CONN_RETRY attempts have failed, and only then is the close
  // reported.
  if (hd_cb.conn_tries < HID_DEV_MAX_CONN_RETRY) {
    btu_start_timer(&hd_cb.conn_timer, BTU_TTYPE_USER_FUNC, HID_DEV_REPAGE_WIN);
  } else {
    hd_cb.dev_state = HIDD_DEV_NO_CONN;
    report_close(reason_of(p_data));
  }
  return HID_SUCCESS;
}
tHID_STATUS act_abandon_connect(void*) {
  hd_cb.dev_state = HIDD_DEV_NO_CONN;
  // Without this stop, a pending repage would call the host again after the application gave up.
  btu_stop_timer(&hd_cb.conn_timer);
  hidd_conn_disconnect();
  return HID_SUCCESS;
}
tHID_STATUS act_closed(void* p_data) {
  // A host that unplugged the virtual cable is forgotten, and with it the unplug: the next host
  // to open is kept as any other.
  if (hd_cb.unplug_on) {
    hd_cb.host_known = FALSE;
    hd_cb.unplug_on = FALSE;
  }
  // The state and host_known are settled before the report, so a callback that reconnects at once
  // sees no connection, or HID_ERR_HOST_UNKNOWN after an unplug.
  hd_cb.dev_state = HIDD_DEV_NO_CONN;
  report_close(reason_of(p_data));
  return HID_SUCCESS;
}
tHID_STATUS act_link_lost(void*) {
  hd_cb.dev_state = HIDD_DEV_CONNECTING;
  // Starts at 0, not 1 as in act_connect, because no page has gone out yet: the timeout raises it
  // to 1 for the first. The application gets no close event here, only HID_DEV_EVT_RETRYING once
  // paging resumes.
  hd_cb.conn_tries = 0;
  btu_start_timer(&hd_cb.conn_timer, BTU_TTYPE_USER_FUNC, HID_DEV_REPAGE_WIN);
  return HID_SUCCESS;
}
tHID_STATUS act_disconnect(void*) {
  // The close is not reported yet; that happens in act_closed when the channels' closing comes
  // back as an event.
  hd_cb.dev_state = HIDD_DEV_DISCONNECTING;
  hidd_conn_disconnect();
  return HID_SUCCESS;
}
tHID_STATUS no_conn(void*) { return HID_ERR_NO_CONNECTION; }
// These refusals differ only in their code, which tells the caller which state stood in the way:
// connecting, connected or disconnecting.
tHID_STATUS not_now_1(void*) { return HID_ERR_CONN_IN_PROCESS; }
tHID_STATUS not_now_2(void*) { return HID_ERR_ALREADY_CONN; }
tHID_STATUS not_now_3(void*) { return HID_ERR_DISCONNECTING; }

// What p_data points to depends on the event: a UINT16 reason for the closing ones, send
// parameters for a send. The table is indexed by the raw state and event numbers, so their order
// must match its rows and columns, and a new state or event needs a full row or column, as an
// omitted entry would be a null function pointer.
typedef tHID_STATUS (*tHIDD_MGMT_ACTION)(void* p_data);

// Rows: states; columns: opened, closed, link lost, failed, connect, disconnect, send.
constexpr tHIDD_MGMT_ACTION kMgmtTable[HIDD_DEV_NUM_STATES][HIDD_NUM_EVENTS] = {
    /* no connection */ {report_open, no_conn, no_conn, no_conn, act_connect, no_conn, act_send},
    /* connecting */
    {report_open, act_closed_while_connecting, act_closed_while_connecting, act_conn_failed, not_now_1,
     act_abandon_connect, not_now_1},
    /* connected */ {not_now_2, act_closed, act_link_lost, not_now_2, not_now_2, act_disconnect, act_send},
    /* disconnecting */ {not_now_3, act_closed, act_closed, act_closed, not_now_3, not_now_3, not_now_3},
};

// HID_DevInit stores this function's address in conn_timer.param, where a BTU_TTYPE_USER_FUNC
// timer keeps its handler.
void hidd_repage_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) { hidd_proc_repage_timeout(p_tle); }

void hid_dev_init_seam(void) { HID_DevInit(); }
void hd_pm_mode_change_sink(UINT8, const UINT8* p, UINT16 len) {
  constexpr UINT16 kModeChangeLen = 6;  // status, handle, mode, interval
  // Bytes 0 to 5 are read below, so a shorter event is dropped. The two-byte fields are
  // little-endian: handle bytes 2A 20 give 0x202A, and the mask keeps the 12-bit handle 0x02A.
  if (len < kModeChangeLen) return;
  // Only the host's link: other links' modes are not this layer's to track.
  const UINT16 handle = static_cast<UINT16>((p[1] | (p[2] << 8)) & 0x0FFF);
  // host_known is tested first, as host_addr means nothing without it.
  if (!hd_cb.host_known || BTM_GetHCIConnHandle(hd_cb.host_addr, BT_TRANSPORT_BR_EDR) != handle) return;
  hidd_pm_proc_mode_change(p[0], p[3], static_cast<UINT16>(p[4] | (p[5] << 8)));
}

// Sends one management-machine send and frees what it was not given to.
tHID_STATUS send_through_mgmt(BOOLEAN ctrl, UINT8 type, UINT8 param, BT_HDR* buf) {
  // The buffer is consumed whatever the result: either the send takes it or it is freed below.
  // Callers must not use it afterwards. A null buffer is fine for messages that are only a header.
  tHID_SND_DATA_PARAMS p = {ctrl, type, param, buf};
  const tHID_STATUS st = hidd_mgmt_process_evt(HID_API_SEND_DATA, &p);
  if (p.buf != nullptr) GKI_freebuf(p.buf);  // the send did not take it
  return st;
}

}  // namespace

tHID_STATUS hidd_mgmt_process_evt(UINT8 event, void* p_data) {
  HIDD_TRACE_DEBUG("hidd_mgmt_process_evt known: %d, s:%d, e:%d", hd_cb.host_known, hd_cb.dev_state, event);
  // This check bounds the table's column and the one on dev_state its row, so both must stay ahead
  // of the lookup.
  if (event >= HIDD_NUM_EVENTS) return HID_ERR_INVALID_PARAM;
  if (!hd_cb.host_known) {
    // While no host is known, only an opening connection is accepted. Its p_data is the peer's
    // address, and that peer becomes the host, bypassing the table.
    if (event != HOST_CONN_OPEN) return HID_ERR_HOST_UNKNOWN;
    if (p_data != nullptr) bdaddr_copy(hd_cb.host_addr, static_cast<const UINT8*>(p_data));
    hd_cb.host_known = TRUE;
    return report_open(p_data);
  }
  if (hd_cb.dev_state >= HIDD_DEV_NUM_STATES) return HID_ERR_INVALID_PARAM;
  return kMgmtTable[hd_cb.dev_state][event](p_data);
}

void hidd_proc_repage_timeout(tGKI_TIMER_LIST_ENT*) {
  HIDD_TRACE_DEBUG("hidd_proc_repage_timeout");
  // Raised before the page so that the count includes the attempt about to be made, and the retry
  // event carries its number.
  hd_cb.conn_tries++;
  if (hidd_conn_initiate() != HID_SUCCESS) {
    // A page that could not start brings no failure event, so the retry limit of act_conn_failed
    // is applied here as well. Giving up reports reason 0, as there is no L2CAP or ACL reason to
    // pass on.
    if (hd_cb.conn_tries < HID_DEV_MAX_CONN_RETRY) {
      btu_start_timer(&hd_cb.conn_timer, BTU_TTYPE_USER_FUNC, HID_DEV_REPAGE_WIN);
    } else {
      hd_cb.dev_state = HIDD_DEV_NO_CONN;
      report_close(0);
    }
    return;
  }
  if (hd_cb.callback != nullptr) hd_cb.callback(HID_DEV_EVT_RETRYING, hd_cb.conn_tries, nullptr);
}

void HID_DevInit(void) {
  // The timers live inside hd_cb, so they are stopped before the memset wipes their entries.
  btu_stop_timer(&hd_cb.conn_timer);
  btu_stop_timer(&hd_cb.idle_tle);
  std::memset(&hd_cb, 0, sizeof(hd_cb));
  hd_cb.l2cap_ctrl_cfg.mtu_present = TRUE;
  hd_cb.l2cap_ctrl_cfg.mtu = HID_DEV_MTU_SIZE;
  hd_cb.l2cap_int_cfg.mtu_present = TRUE;
  hd_cb.l2cap_int_cfg.mtu = HID_DEV_MTU_SIZE;
  hd_cb.conn_timer.param = reinterpret_cast<uintptr_t>(hidd_repage_timer_cback);
  hd_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  hidd_pm_init();
}

tHID_STATUS HID_DevRegister(const tHID_DEV_REG_INFO* p_reg_info) {
  if (p_reg_info == nullptr || p_reg_info->app_cback == nullptr) return HID_ERR_INVALID_PARAM;
  // Tested before anything is stored, so a second registration cannot disturb the host or callback
  // of the first.
  if (hd_cb.reg_flag) return HID_ERR_ALREADY_REGISTERED;
  UINT16 conn_able = BTM_CONNECTABLE;
  // A given host is stored and the device made non-connectable, leaving it to page that host
  // itself. With kAnyHost it becomes connectable, and the first host to open is adopted by
  // hidd_mgmt_process_evt.
  if (bdaddr_cmp(p_reg_info->host_addr, kAnyHost) != 0) {
    bdaddr_copy(hd_cb.host_addr, p_reg_info->host_addr);
    hd_cb.host_known = TRUE;
    hd_cb.dev_state = HIDD_DEV_NO_CONN;
    conn_able = BTM_NON_CONNECTABLE;
  } else {
    hd_cb.host_known = FALSE;
  }
  hd_cb.known_host_only = TRUE;
  if (p_reg_info->qos_info != nullptr) {
    hd_cb.qos_info = *p_reg_info->qos_info;
    hd_cb.use_qos_flg = TRUE;
  } else {
    hd_cb.use_qos_flg = FALSE;
  }
  // Set before the L2CAP registration, so the callback is in place by the time channel events can
  // arrive.
  hd_cb.callback = p_reg_info->app_cback;
  const tHID_STATUS st = hidd_conn_reg();
  if (st != HID_SUCCESS) return st;
  if (BTM_SetConnectability(conn_able, 0, 0) != 0) return HID_ERR_SET_CONNABLE_FAIL;
  // Set only after every step has succeeded; until then the calls that test it answer
  // HID_ERR_NOT_REGISTERED.
  hd_cb.reg_flag = TRUE;
  hd_cb.unplug_on = FALSE;
  HIDD_TRACE_DEBUG("HID_DevRegister successful");
  return HID_SUCCESS;
}

tHID_STATUS HID_DevDeregister(void) {
  if (!hd_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  // The disconnect goes first, while the PSMs are still registered. Its result is ignored because
  // an error only means there was no host or connection to close.
  hidd_mgmt_process_evt(HID_API_DISCONNECT, nullptr);
  btu_stop_timer(&hd_cb.conn_timer);
  btu_stop_timer(&hd_cb.idle_tle);
  hidd_conn_dereg();
  hd_cb.reg_flag = FALSE;
  return HID_SUCCESS;
}

tHID_STATUS HID_DevConnect(void) {
  if (!hd_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  return hidd_mgmt_process_evt(HID_API_CONNECT, nullptr);
}

tHID_STATUS HID_DevDisconnect(void) {
  if (!hd_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  // The state decides the effect: while connecting the attempt is abandoned, when connected the
  // channels are closed, and otherwise an error comes back.
  return hidd_mgmt_process_evt(HID_API_DISCONNECT, nullptr);
}

tHID_STATUS HID_DevHandShake(UINT8 res_code) {
  if (!hd_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  return send_through_mgmt(TRUE, HID_TRANS_HANDSHAKE, res_code, nullptr);
}

tHID_STATUS HID_DevSendData(BOOLEAN control_ch, UINT8 rep_type, BT_HDR* data_buf) {
  if (!hd_cb.reg_flag) {
    // Freed here so that the buffer is consumed on this path too, as send_through_mgmt does on the
    // others.
    if (data_buf != nullptr) GKI_freebuf(data_buf);
    return HID_ERR_NOT_REGISTERED;
  }
  return send_through_mgmt(control_ch, HID_TRANS_DATA, rep_type, data_buf);
}

tHID_STATUS HID_DevVirtualUnplug(void) {
  if (!hd_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
  const tHID_STATUS st = send_through_mgmt(TRUE, HID_TRANS_CONTROL, HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG, nullptr);
  // The host is not forgotten yet. The flag makes act_closed do that when the connection closes,
  // and a failed send leaves the pairing with the host as it was.
  if (st == HID_SUCCESS) hd_cb.unplug_on = TRUE;
  return st;
}

tHID_STATUS HID_DevSetPowerMgmtParams(UINT8 conn_substate, const tHID_DEV_PWR_MD* p_pm_params) {
  // HID_DEV_SUSPEND_POWER is the highest substate, so this check also bounds the index into
  // pm_params.
  if (conn_substate > HID_DEV_SUSPEND_POWER || p_pm_params == nullptr) return HID_ERR_INVALID_PARAM;
  hd_cb.pm_params[conn_substate] = *p_pm_params;
  // The parameters are always stored, but applied at once only if they belong to the current
  // substate of an open connection.
  if (conn_substate == hd_cb.conn_substate && hd_cb.dev_state == HIDD_DEV_CONNECTED)
    hidd_pm_set_power_mode(&hd_cb.pm_params[conn_substate]);
  return HID_SUCCESS;
}

tHID_STATUS HID_DevSetSecurityLevel(const char* serv_name, UINT8 sec_lvl) {
  hd_cb.sec_mask = sec_lvl;
  // The level governs the control channel alone, choosing its service and multiplexer channel. The
  // interrupt channel is registered with BTM_SEC_NONE both ways, whatever the level. Each step's
  // last number names it in the failure trace: 1 and 2 without security, 3 and 4 with it, 5 and 6
  // for interrupt.
  const bool secured = sec_lvl != 0;
  const UINT8 service = secured ? BTM_SEC_SERVICE_HIDD_SEC_CTRL : BTM_SEC_SERVICE_HIDD_NOSEC_CTRL;
  const UINT32 chan = secured ? HIDD_SEC_CHN : HIDD_NOSEC_CHN;
  const tHID_SEC_STEP steps[] = {
      {FALSE, service, sec_lvl, HID_PSM_CONTROL, chan, secured ? 3 : 1},
      {TRUE, service, sec_lvl, HID_PSM_CONTROL, chan, secured ? 4 : 2},
      {TRUE, BTM_SEC_SERVICE_HIDD_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, HID_INTR_CHN, 5},
      {FALSE, BTM_SEC_SERVICE_HIDD_INTR, BTM_SEC_NONE, HID_PSM_INTERRUPT, HID_INTR_CHN, 6},
  };
  return hid_conn_set_security(serv_name, steps, static_cast<int>(std::size(steps)), hd_cb.trace_level);
}

// ----- SDP record -----------------------------------------------------------------------------------

namespace {

constexpr UINT16 UUID_PROTOCOL_HIDP = 0x0011;
constexpr UINT16 HID_PROFILE_VERSION = 0x0101;
constexpr UINT16 LANG_ID_CODE_ENGLISH = 0x656E;
constexpr UINT16 LANG_ID_CHAR_ENCODE_UTF8 = 106;
constexpr UINT16 LANGUAGE_BASE_ID = 0x0100;
constexpr UINT16 HID_LANGUAGE_ID_ENGLISH_US = 0x0409;
constexpr UINT8 HID_REPORT_DESCRIPTOR_TYPE = 0x22;
constexpr UINT16 HID_DEFAULT_SUPERVISION_TO = 0x8000;
// Data-element headers of the descriptor list.
constexpr UINT8 kSeq8 = (DATA_ELE_SEQ_DESC_TYPE << 3) | 5;
// An SDP element header holds the type in its upper five bits and a size code in the lower three:
// 5 means a one-byte length follows, 6 a two-byte length. A sequence is type 6, so this is 0x36.
constexpr UINT8 kSeq16 = (DATA_ELE_SEQ_DESC_TYPE << 3) | 6;
constexpr UINT8 kText8 = (TEXT_STR_DESC_TYPE << 3) | 5;
constexpr UINT8 kText16 = (TEXT_STR_DESC_TYPE << 3) | 6;
// For integers the size code gives the value's width directly, 0 for one byte and 1 for two, and
// no length follows.
constexpr UINT8 kUint8Hdr = (UINT_DESC_TYPE << 3) | 0;
constexpr UINT8 kUint16Hdr = (UINT_DESC_TYPE << 3) | 1;
constexpr UINT16 kMaxOneByteLen = 0xFF;

bool add_u8(UINT32 h, UINT16 id, UINT8 v) { return SDP_AddAttribute(h, id, UINT_DESC_TYPE, 1, &v); }
bool add_u16(UINT32 h, UINT16 id, UINT16 v) {
  // SDP values are big-endian whatever the processor's order: 0x0409 is stored as 04 09.
  const UINT8 b[2] = {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
  return SDP_AddAttribute(h, id, UINT_DESC_TYPE, 2, b);
}
bool add_bool(UINT32 h, UINT16 id, bool v) {
  const UINT8 b = v ? 1 : 0;
  return SDP_AddAttribute(h, id, BOOLEAN_DESC_TYPE, 1, &b);
}
bool add_text(UINT32 h, UINT16 id, const char* p_text) {
  const size_t len = ::strnlen(p_text, HID_MAX_SERVICE_NAME - 1);
  // An empty text leaves the attribute out and counts as success, so it does not spoil the record.
  if (len == 0) return true;
  // The length covers one byte beyond the counted text, so "abc" is added as four bytes with its
  // terminator.
  return SDP_AddAttribute(h, id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(len + 1),
                          reinterpret_cast<const UINT8*>(p_text));
}

}  // namespace

UINT32 HID_DevSetSDPRecord(const tHID_DEV_SDP_INFO* p_sdp_info) {
  if (p_sdp_info == nullptr) return 0;
  const UINT32 h = SDP_CreateRecord();
  if (h == 0) {
    HIDD_TRACE_ERROR("Could not create service record");
    return 0;
  }
  const UINT16 hid_uuid = UUID_SERVCLASS_HUMAN_INTERFACE;
  // From here each step runs only if all before it succeeded, and one failure deletes the whole
  // record, so a partly filled one is never returned.
  bool ok = SDP_AddServiceClassIdList(h, 1, &hid_uuid);
  tSDP_PROTOCOL_ELEM proto[2]{};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[0].num_params = 1;
  proto[0].params[0] = HID_PSM_CONTROL;
  proto[1].protocol_uuid = UUID_PROTOCOL_HIDP;
  ok = ok && SDP_AddProtocolList(h, 2, proto);
  ok = ok && SDP_AddLanguageBaseAttrIDList(h, LANG_ID_CODE_ENGLISH, LANG_ID_CHAR_ENCODE_UTF8, LANGUAGE_BASE_ID);
  ok = ok && SDP_AddProfileDescriptorList(h, UUID_SERVCLASS_HUMAN_INTERFACE, HID_PROFILE_VERSION);
  tSDP_PROTO_LIST_ELEM add_proto{};
  add_proto.num_elems = 2;
  add_proto.list_elem[0] = proto[0];
  // The second protocol stack is a copy of the first with only the PSM changed to the interrupt
  // channel's.
  add_proto.list_elem[0].params[0] = HID_PSM_INTERRUPT;
  add_proto.list_elem[1] = proto[1];
  ok = ok && SDP_AddAdditionProtoLists(h, 1, &add_proto);
  // These ids are LANGUAGE_BASE_ID plus 0, 1 and 2, so they must move with the base declared in
  // the language list above.
  ok = ok && add_text(h, 0x0100, p_sdp_info->svc_name);
  ok = ok && add_text(h, 0x0101, p_sdp_info->svc_descr);
  ok = ok && add_text(h, 0x0102, p_sdp_info->prov_name);
  ok = ok && add_u16(h, 0x0201, p_sdp_info->hpars_ver);
  ok = ok && add_u8(h, 0x0202, p_sdp_info->sub_class);
  ok = ok && add_u8(h, 0x0203, p_sdp_info->ctry_code);
  ok = ok && add_bool(h, 0x0204, true);
  ok = ok && add_bool(h, 0x0205, true);
  if (!ok) {
    SDP_DeleteRecord(h);
    return 0;
  }

  // {{0x22, report descriptor}}: one-byte lengths while they fit, two-byte ones beyond.
  const UINT16 dl_len = p_sdp_info->dscp_info.dl_len;
  // The text and the sequence around it choose their length form separately. A descriptor of 252
  // bytes has a one-byte text length (text_len 254), yet inner_len is 256, so the sequence needs
  // two bytes and total is 259.
  const bool long_text = dl_len > kMaxOneByteLen;
  const UINT32 text_len = (long_text ? 3u : 2u) + dl_len;
  // The extra 2 are the header and value of the descriptor type byte. The outermost sequence is
  // not counted, since the attribute's own type supplies it.
  const UINT32 inner_len = 2 + text_len;
  const bool long_seq = inner_len > kMaxOneByteLen;
  const UINT32 total = (long_seq ? 3u : 2u) + inner_len;
  // The size is capped before narrowing: a descriptor of 65530 bytes gives a total of 65538, which
  // a bare cast would turn into 2. The next check then refuses any total above 0xFFFF.
  auto* p_buf = static_cast<UINT8*>(GKI_getbuf(static_cast<UINT16>(std::min<UINT32>(total, 0xFFFF))));
  if (p_buf == nullptr || total > 0xFFFF) {
    HIDD_TRACE_ERROR("HID_DevSetSDPRecord(): SDP creation failed: no memory for rep dscr len: %d", dl_len);
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    SDP_DeleteRecord(h);
    return 0;
  }
  UINT8* p = p_buf;
  if (long_seq) {
    *p++ = kSeq16;
    *p++ = static_cast<UINT8>(inner_len >> 8);
  } else {
    *p++ = kSeq8;
  }
  *p++ = static_cast<UINT8>(inner_len);
  *p++ = kUint8Hdr;
  *p++ = HID_REPORT_DESCRIPTOR_TYPE;
  if (long_text) {
    *p++ = kText16;
    *p++ = static_cast<UINT8>(dl_len >> 8);
  } else {
    *p++ = kText8;
  }
  *p++ = static_cast<UINT8>(dl_len);
  if (dl_len != 0 && p_sdp_info->dscp_info.dsc_list != nullptr) std::memcpy(p, p_sdp_info->dscp_info.dsc_list, dl_len);
  // The result is kept in ok rather than returned at once, so the buffer is freed on both outcomes
  // and a failure reaches the common cleanup below.
  ok = SDP_AddAttribute(h, 0x0206, DATA_ELE_SEQ_DESC_TYPE, total, p_buf);
  GKI_freebuf(p_buf);

  // One sequence of 6 bytes holding two 16-bit values of three bytes each, header included:
  // language 0x0409 and base 0x0100.
  const UINT8 lang[] = {kSeq8, 6, kUint16Hdr, static_cast<UINT8>(HID_LANGUAGE_ID_ENGLISH_US >> 8),
                        static_cast<UINT8>(HID_LANGUAGE_ID_ENGLISH_US), kUint16Hdr,
                        static_cast<UINT8>(LANGUAGE_BASE_ID >> 8), static_cast<UINT8>(LANGUAGE_BASE_ID)};
  ok = ok && SDP_AddAttribute(h, 0x0207, DATA_ELE_SEQ_DESC_TYPE, sizeof(lang), lang);
  ok = ok && add_bool(h, 0x0208, false);
  ok = ok && add_bool(h, 0x0209, true);
  ok = ok && add_bool(h, 0x020A, true);
  ok = ok && add_u16(h, 0x020C, HID_DEFAULT_SUPERVISION_TO);
  ok = ok && add_bool(h, 0x020D, false);
  ok = ok && add_bool(h, 0x020E, true);
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok = ok && SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  // HID_SSR_PARAM_INVALID marks a value the application did not give; its attribute is then left
  // out instead of being published.
  if (p_sdp_info->ssr_max_latency != HID_SSR_PARAM_INVALID) ok = ok && add_u16(h, 0x020F, p_sdp_info->ssr_max_latency);
  if (p_sdp_info->ssr_min_tout != HID_SSR_PARAM_INVALID) ok = ok && add_u16(h, 0x0210, p_sdp_info->ssr_min_tout);
  if (!ok) {
    SDP_DeleteRecord(h);
    return 0;
  }
  return h;
}

// Fills the stack's hooks with this layer's handlers; until it runs, neither initialisation nor
// mode changes reach the HID device through btu_seams.
void hidd_install_seams(void) {
  btu_seams.HID_DevInit = hid_dev_init_seam;
  btu_seams.hd_pm_mode_change = hd_pm_mode_change_sink;
}
