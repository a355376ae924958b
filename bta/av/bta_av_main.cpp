// The BTA AV source's core: the control block, the dispatch of its messages to the module-wide
// handlers, the main (remote-control) machine or a stream's machine, the trace names, enable,
// register, deregister and disable, and the per-SCB AVDTP stream callbacks with their translation
// of AVDTP events into stream messages.
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_sec.h"

// Shared by the whole module. bta_av_api_enable zeroes it and then sets the fields whose idle
// value is not zero.
tBTA_AV_CB bta_av_cb;

namespace {

constexpr UINT16 kUuidA2dpSource = 0x110A;
constexpr UINT16 kUuidVdpSource = 0x1303;
constexpr UINT16 kUuidAvrcTarget = 0x110C;
constexpr UINT16 kUuidAvrcController = 0x110E;
constexpr UINT16 kA2dpSupportedFeatures = 0x0001;  // player
constexpr UINT16 kCodServiceCapturing = 0x0800;
constexpr UINT8 kAvdtRetransmitTimeout = 15;  // s
constexpr UINT8 kAvdtSignalTimeout = 15;      // s
constexpr UINT8 kAvdtIdleTimeout = 10;        // s

// ----- Trace names ----------------------------------------------------------------------------------

constexpr const char* kEvtNames[] = {
    "API_DISABLE",       "API_REMOTE_CMD",    "API_VENDOR_CMD",   "API_VENDOR_RSP",
    "API_META_RSP_EVT",  "API_RC_CLOSE",      "AVRC_OPEN",        "AVRC_MSG",
    "AVRC_NONE",         "API_OPEN",          "API_CLOSE",        "AP_START",
    "AP_STOP",           "API_RECONFIG",      "API_PROTECT_REQ",  "API_PROTECT_RSP",
    "API_RC_OPEN",       "SRC_DATA_READY",    "CI_SETCONFIG_OK",  "CI_SETCONFIG_FAIL",
    "BTA_AV_CI_CP_SCMS_EVT", "SDP_DISC_OK",   "SDP_DISC_FAIL",    "STR_DISC_OK",
    "STR_DISC_FAIL",     "STR_GETCAP_OK",     "STR_GETCAP_FAIL",  "STR_OPEN_OK",
    "STR_OPEN_FAIL",     "PROC_START",        "STR_START_OK",     "STR_START_FAIL",
    "STR_CLOSE",         "STR_CONFIG_IND",    "STR_SECURITY_IND", "STR_SECURITY_CFM",
    "STR_WRITE_CFM",     "STR_SUSPEND_CFM",   "STR_RECONFIG_CFM", "AVRC_TIMER",
    "AVDT_CONNECT",      "AVDT_DISCONNECT",   "ROLE_CHANGE",      "AVDT_DELAY_RPT",
    "ACP_CONNECT",       "ROLE_SWITCH_TIMER", "API_ENABLE",       "API_REG",
    "API_DEREG",         "API_DISCNT",        "API_UPDATE_SEPS",  "CI_DATA_READY",
    "WRITE_CFM",         "SIG_CHG",           "SIG_TMR",          "SDP_AVRC_DISC",
    "AVRC_CLOSE",        "CONN_CHG",          "DEREG_COMP",       "RPT_CONN",
    "API_START",         "API_STOP",          "SYNC_REQ",
};
// Names are looked up by event minus BTA_AV_FIRST_SM_EVT. The check catches a missing or extra
// name, not a wrong order, so a new event's name must go in at the event's own position.
static_assert(sizeof(kEvtNames) / sizeof(kEvtNames[0]) == BTA_AV_LAST_NSM_EVT - BTA_AV_FIRST_SM_EVT + 1);

// ----- Module-wide handlers, by event from API_ENABLE on ------------------------------------------------

constexpr tBTA_AV_NSM_ACT kNsmAct[] = {
    bta_av_api_enable,       // API_ENABLE
    bta_av_api_register,     // API_REG
    bta_av_api_deregister,   // API_DEREG
    bta_av_api_disconnect,   // API_DISCNT
    bta_av_api_update_seps,  // API_UPDATE_SEPS
    bta_av_ci_data,          // CI_DATA_READY
    bta_av_multi_av_write_cfm,  // WRITE_CFM
    bta_av_sig_chg,          // SIG_CHG
    bta_av_sig_timer,        // SIG_TMR
    bta_av_rc_disc_done,     // SDP_AVRC_DISC
    bta_av_rc_closed,        // AVRC_CLOSE
    bta_av_conn_chg,         // CONN_CHG
    bta_av_dereg_comp,       // DEREG_COMP
    bta_av_rpt_conn,         // RPT_CONN
    bta_av_api_to_ssm,       // API_START
    bta_av_api_to_ssm,       // API_STOP
    bta_av_sync_proc,        // SYNC_REQ
};
// Likewise a count check only: a handler in the wrong row would compile and run for another event.
static_assert(sizeof(kNsmAct) / sizeof(kNsmAct[0]) == BTA_AV_NUM_NSM_EVTS);

// ----- The main machine: remote control ----------------------------------------------------------

enum : UINT8 {
  // These values index kMainAct, so both lists must keep the same order. BTA_AV_MAIN_IGNORE equals
  // the number of actions, one past the table's end, and must be tested for before the call.
  BTA_AV_DISABLE,
  BTA_AV_RC_OPENED,
  BTA_AV_RC_REMOTE_CMD,
  BTA_AV_RC_VENDOR_CMD,
  BTA_AV_RC_VENDOR_RSP,
  BTA_AV_RC_FREE_RSP,
  BTA_AV_RC_FREE_MSG,
  BTA_AV_RC_META_RSP,
  BTA_AV_RC_MSG,
  BTA_AV_RC_CLOSE,
  BTA_AV_NUM_MAIN_ACTIONS,
  BTA_AV_MAIN_IGNORE = BTA_AV_NUM_MAIN_ACTIONS,
};

typedef void (*tBTA_AV_MAIN_ACT)(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
constexpr tBTA_AV_MAIN_ACT kMainAct[BTA_AV_NUM_MAIN_ACTIONS] = {
    bta_av_disable,       bta_av_rc_opened,   bta_av_rc_remote_cmd, bta_av_rc_vendor_cmd, bta_av_rc_vendor_rsp,
    bta_av_rc_free_rsp,   bta_av_rc_free_msg, bta_av_rc_meta_rsp,   bta_av_rc_msg,        bta_av_rc_close,
};

// One entry of the main table: what to run and which state to enter. AVRC_OPEN in INIT runs
// bta_av_rc_opened and enters OPEN; API_RC_CLOSE runs bta_av_rc_close but stays in OPEN, and
// AVRC_NONE is what then leads back to INIT.
struct MainCell {
  UINT8 action;
  UINT8 next;
};

constexpr UINT8 I = BTA_AV_INIT_ST;
constexpr UINT8 O = BTA_AV_OPEN_ST;
constexpr UINT8 X = BTA_AV_MAIN_IGNORE;

// [event][state]: INIT, OPEN.
constexpr MainCell kMainTable[BTA_AV_NUM_SM_EVTS][2] = {
    /* API_DISABLE      */ {{BTA_AV_DISABLE, I}, {BTA_AV_DISABLE, I}},
    /* API_REMOTE_CMD   */ {{X, I}, {BTA_AV_RC_REMOTE_CMD, O}},
    /* API_VENDOR_CMD   */ {{X, I}, {BTA_AV_RC_VENDOR_CMD, O}},
    /* API_VENDOR_RSP   */ {{X, I}, {BTA_AV_RC_VENDOR_RSP, O}},
    /* API_META_RSP_EVT */ {{BTA_AV_RC_FREE_RSP, I}, {BTA_AV_RC_META_RSP, O}},
    /* API_RC_CLOSE     */ {{X, I}, {BTA_AV_RC_CLOSE, O}},
    /* AVRC_OPEN        */ {{BTA_AV_RC_OPENED, O}, {BTA_AV_RC_OPENED, O}},
    /* AVRC_MSG         */ {{BTA_AV_RC_FREE_MSG, I}, {BTA_AV_RC_MSG, O}},
    /* AVRC_NONE        */ {{X, I}, {X, I}},
};

// ----- Registration ------------------------------------------------------------------------------

tBTA_AV_SCB* alloc_scb(tBTA_AV_CHNL chnl) {
  if (chnl == BTA_AV_CHNL_VIDEO) {
    // Video depends on an action table and a registration function from the configuration; without
    // both, the registration fails.
    if (p_bta_av_cfg->p_act_tbl == nullptr || p_bta_av_cfg->p_reg == nullptr) {
      APPL_TRACE_ERROR("Video streaming not supported");
      return nullptr;
    }
    // One video stream at a time, whereas audio may take as many slots as are free.
    if (bta_av_cb.reg_video != 0) {
      APPL_TRACE_ERROR("Already registered");
      return nullptr;
    }
  } else if (chnl != BTA_AV_CHNL_AUDIO) {
    APPL_TRACE_ERROR("bad channel: %d", chnl);
    return nullptr;
  }
  for (int i = 0; i < BTA_AV_NUM_STRS; ++i) {
    // The lowest free slot is taken.
    if (bta_av_cb.p_scb[i] != nullptr) continue;
    auto* p_scb = static_cast<tBTA_AV_SCB*>(GKI_getbuf(sizeof(tBTA_AV_SCB)));
    if (p_scb == nullptr) break;
    // A buffer from GKI is not cleared, and later code relies on null pointers and zero counts in
    // a new SCB.
    std::memset(p_scb, 0, sizeof(*p_scb));
    // Zeroing alone would leave 0 here, which is not the "no handle" value.
    p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
    p_scb->chnl = chnl;
    // The low part is the slot plus one, with the channel bits above it: slot 2 gives a low part
    // of 3. No stream has a low part of 0.
    p_scb->hndl = static_cast<tBTA_AV_HNDL>(chnl | (i + 1));
    p_scb->hdi = static_cast<UINT8>(i);
    // Must be done before the SCB can be deregistered, since bta_av_dereg_comp drains this queue.
    GKI_init_queue(&p_scb->a2d_list);
    bta_av_cb.p_scb[i] = p_scb;
    return p_scb;
  }
  APPL_TRACE_ERROR("failed to alloc SCB");
  return nullptr;
}

void set_capturing_class(BOOLEAN add) {
  // Only the service class field is filled, matching the two operations below, which set or clear
  // the service class alone.
  tBTA_UTL_COD cod = {0, 0, kCodServiceCapturing};
  bta_util_set_device_class(&cod, add ? BTA_UTL_SET_COD_SERVICE_CLASS : BTA_UTL_CLR_COD_SERVICE_CLASS);
}

// The first registration brings up AVDTP, AVCTP and the AVRCP records through the arbiter.
void register_first(void) {
  // Filled by position, so the three timeouts must stay in the order of AVDT_REG's members.
  const AVDT_REG reg = {p_bta_av_cfg->sig_mtu, kAvdtRetransmitTimeout, kAvdtSignalTimeout, kAvdtIdleTimeout,
                        bta_av_cb.sec_mask};
  bta_ar_reg_avdt(&reg, bta_av_conn_cback, BTA_ID_AV);
  bta_sys_register_role_switch_cback(bta_av_sys_rs_cback);
  // AVCTP's own channels need no authorisation of their own.
  const UINT8 avct_sec = static_cast<UINT8>(bta_av_cb.sec_mask & ~BTM_SEC_IN_AUTHORIZE);
  // Target and controller are independent features: either, both or neither may be registered.
  if (bta_av_cb.features & BTA_AV_FEAT_RCTG) {
    bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, avct_sec, BTA_ID_AV);
    bta_ar_reg_avrc(kUuidAvrcTarget, p_bta_av_cfg->avrc_target_name, nullptr, p_bta_av_cfg->avrc_tg_cat,
                    BTA_ID_AV);
  }
  if (bta_av_cb.features & BTA_AV_FEAT_RCCT) {
    bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, avct_sec, BTA_ID_AV);
    bta_ar_reg_avrc(kUuidAvrcController, p_bta_av_cfg->avrc_controller_name, nullptr, p_bta_av_cfg->avrc_ct_cat,
                    BTA_ID_AV);
  }
  // Holds for the module as a whole; bta_av_dereg_comp clears it when the last audio or video
  // stream has gone.
  set_capturing_class(TRUE);
}

// Given to AVDTP when reporting is offered as a capability; the reports themselves are dropped.
void report_nothing(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

void register_audio(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_service_name) {
  p_scb->p_act_tbl = bta_av_a2d_action;
  p_scb->p_cos = &bta_av_a2d_cos;
  p_scb->media_type = AVDT_MEDIA_AUDIO;
  // Media transport is offered in each case, and the feature bits add the rest. The mask must be
  // complete before the endpoints are created from it.
  p_cs->cfg.psc_mask = AVDT_PSC_TRANS;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_REPORT;
    p_cs->p_report_cback = report_nothing;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT) p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_CP;
    p_cs->cfg.num_protect = 1;
  }
  p_cs->mtu = p_bta_av_cfg->audio_mtu;
  p_cs->flush_to = BTA_AV_FLUSH_TO_INFINITE;
  p_cs->media_type = AVDT_MEDIA_AUDIO;
  // Copied before bta_av_create_seps, whose codec callouts write codec and protection data into
  // the same record. The SCB therefore starts with the general capabilities and not with the last
  // endpoint's codec.
  p_scb->cfg = p_cs->cfg;

  bta_av_create_seps(p_scb, p_cs, "audio");

  // The service record is shared by all audio streams and made for the first one only. This test
  // needs reg_audio as it was before this stream, so the bit is set after it.
  if (bta_av_cb.reg_audio == 0) {
    bta_av_cb.sdp_a2d_handle = bta_av_lower.SDP_CreateRecord();
    bta_av_lower.A2D_AddRecord(kUuidA2dpSource, p_service_name, nullptr, kA2dpSupportedFeatures,
                               bta_av_cb.sdp_a2d_handle);
    bta_sys_eir_add_uuid(kUuidA2dpSource);
    if (bta_av_cb.features & BTA_AV_FEAT_RCTG) bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
  }
  bta_av_cb.reg_audio |= BTA_AV_HNDL_TO_MSK(p_scb->hdi);
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
}

void scb_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  // The timer holds the stream's handle, not a pointer. The event is posted and the SCB looked up
  // when the message is handled, so a stream freed in the meantime is not touched through the
  // timer.
  bta_av_post_evt(p_tle->event, static_cast<UINT16>(p_tle->param));
}

// Does nothing on an empty queue, which lets bta_av_dereg_comp drain the same list a second time.
void drain_queue(tGKI_BUF_Q* p_q) {
  while (void* p_buf = GKI_dequeue(p_q)) GKI_freebuf(p_buf);
}

// ----- AVDTP stream events -----------------------------------------------------------------------

constexpr UINT16 kNoEvt = 0;
// The tables below have one entry for each AVDTP event up to this count, and
// bta_av_proc_stream_evt checks the event against it before indexing.
constexpr int kNumAvdtEvts = AVDT_DELAY_REPORT_EVT + 1;

// By AVDTP event, without and with an error in the event header. Reconfiguration indications are
// refused at the SEPs and no delay report is sent, so neither has an entry.
constexpr UINT16 kStrEvtOk[kNumAvdtEvts] = {
    BTA_AV_STR_DISC_OK_EVT,     BTA_AV_STR_GETCAP_OK_EVT,    BTA_AV_STR_OPEN_OK_EVT,
    BTA_AV_STR_OPEN_OK_EVT,     BTA_AV_STR_CONFIG_IND_EVT,   BTA_AV_STR_START_OK_EVT,
    BTA_AV_PROC_START_EVT,      BTA_AV_STR_SUSPEND_CFM_EVT,  BTA_AV_STR_SUSPEND_CFM_EVT,
    BTA_AV_STR_CLOSE_EVT,       BTA_AV_STR_CLOSE_EVT,        BTA_AV_STR_RECONFIG_CFM_EVT,
    kNoEvt,                     BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_STR_SECURITY_IND_EVT,
    BTA_AV_STR_WRITE_CFM_EVT,   BTA_AV_AVDT_CONNECT_EVT,     BTA_AV_AVDT_DISCONNECT_EVT,
    BTA_AV_AVDT_RPT_CONN_EVT,   BTA_AV_AVDT_RPT_CONN_EVT,    BTA_AV_AVDT_DELAY_RPT_EVT,
};
// Differs from the first table in four entries only: discovery, get-capabilities, open
// confirmation and start confirmation. The other events keep their code despite an error, so a
// handler that cares must read err_code in the message.
constexpr UINT16 kStrEvtFail[kNumAvdtEvts] = {
    BTA_AV_STR_DISC_FAIL_EVT,   BTA_AV_STR_GETCAP_FAIL_EVT,  BTA_AV_STR_OPEN_FAIL_EVT,
    BTA_AV_STR_OPEN_OK_EVT,     BTA_AV_STR_CONFIG_IND_EVT,   BTA_AV_STR_START_FAIL_EVT,
    BTA_AV_PROC_START_EVT,      BTA_AV_STR_SUSPEND_CFM_EVT,  BTA_AV_STR_SUSPEND_CFM_EVT,
    BTA_AV_STR_CLOSE_EVT,       BTA_AV_STR_CLOSE_EVT,        BTA_AV_STR_RECONFIG_CFM_EVT,
    kNoEvt,                     BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_STR_SECURITY_IND_EVT,
    BTA_AV_STR_WRITE_CFM_EVT,   BTA_AV_AVDT_CONNECT_EVT,     BTA_AV_AVDT_DISCONNECT_EVT,
    BTA_AV_AVDT_RPT_CONN_EVT,   BTA_AV_AVDT_RPT_CONN_EVT,    BTA_AV_AVDT_DELAY_RPT_EVT,
};

// Another SCB waiting in INCOMING gives the incoming role to `p_scb`.
void take_incoming(tBTA_AV_SCB* p_scb) {
  // Takes the role from other SCBs by putting them back in INIT with their collision mask cleared.
  // Afterwards p_scb is the only SCB in INCOMING.
  for (tBTA_AV_SCB* p_other : bta_av_cb.p_scb) {
    if (p_other == nullptr || p_other == p_scb || p_other->state != BTA_AV_INCOMING_SST) continue;
    p_other->state = BTA_AV_INIT_SST;
    p_other->coll_mask = 0;
  }
  p_scb->state = BTA_AV_INCOMING_SST;
}

// AVDTP's callback has no slot argument. One instance per slot supplies the index as a constant,
// and registration gives each SCB the instance for its own slot.
template <int kIndex>
void stream_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  APPL_TRACE_EVENT("bta_av_stream%d_cback avdt_handle: %d event=0x%x", kIndex, handle, event);
  bta_av_proc_stream_evt(handle, bd_addr, event, p_data, kIndex);
}

}  // namespace

void bta_av_create_seps(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_kind) {
  // Asks the codec callouts for endpoint 0, 1 and so on until they have no more, the table is full
  // or AVDTP refuses one. Endpoints made before a refusal are kept, so the used entries always
  // form an unbroken run from 0.
  for (int index = 0; index < BTA_AV_MAX_SEPS; ++index) {
    UINT8 codec_type = 0;
    // Writes this endpoint's codec and protection data into p_cs, which is reused on each pass and
    // is what AVDT_CreateStream reads next.
    if (!p_scb->p_cos->init(&codec_type, p_cs->cfg.codec_info, &p_cs->cfg.num_protect, p_cs->cfg.protect_info,
                            static_cast<UINT8>(index)))
      break;
    if (bta_av_lower.AVDT_CreateStream(&p_scb->seps[index].av_handle, p_cs) != AVDT_SUCCESS) {
      // A handle of 0 marks the entry as unused.
      p_scb->seps[index].av_handle = 0;
      break;
    }
    p_scb->seps[index].codec_type = codec_type;
    APPL_TRACE_DEBUG("%s[%d] av_handle: %d codec_type: %d", p_kind, index, p_scb->seps[index].av_handle, codec_type);
  }
}

// Indexed by hdi. If BTA_AV_NUM_STRS grows without another instance here, the new slots get a null
// callback and the compiler says nothing.
tAVDT_CTRL_CBACK* const bta_av_dt_cback[BTA_AV_NUM_STRS] = {stream_cback<0>, stream_cback<1>, stream_cback<2>,
                                                            stream_cback<3>, stream_cback<4>, stream_cback<5>};

// ----- Dispatch ----------------------------------------------------------------------------------

const char* bta_av_evt_code(UINT16 evt_code) {
  if (evt_code < BTA_AV_FIRST_SM_EVT || evt_code > BTA_AV_LAST_NSM_EVT) return "unknown";
  return kEvtNames[evt_code - BTA_AV_FIRST_SM_EVT];
}

const char* bta_av_st_code(UINT8 state) {
  switch (state) {
    case BTA_AV_INIT_ST: return "INIT";
    case BTA_AV_OPEN_ST: return "OPEN";
    default: return "unknown";
  }
}

BOOLEAN bta_av_hdl_event(BT_HDR* p_msg) {
  const UINT16 event = p_msg->event;
  // Event numbers form three blocks in rising order: main machine, stream machines, module-wide
  // handlers. Two comparisons are therefore enough to sort an event.
  if (event > BTA_AV_LAST_NSM_EVT) return TRUE;
  auto* p_data = reinterpret_cast<tBTA_AV_DATA*>(p_msg);
  if (event >= BTA_AV_FIRST_NSM_EVT) {
    APPL_TRACE_EVENT("AV nsm event=0x%x(%s)", event, bta_av_evt_code(event));
    // API_ENABLE is the first module-wide event and gives index 0, API_REG gives 1, and so on.
    kNsmAct[event - BTA_AV_FIRST_NSM_EVT](p_data);
  } else if (event <= BTA_AV_LAST_SM_EVT) {
    APPL_TRACE_EVENT("AV sm event=0x%x(%s)", event, bta_av_evt_code(event));
    bta_av_sm_execute(&bta_av_cb, event, p_data);
  } else {
    APPL_TRACE_EVENT("handle=0x%x", p_msg->layer_specific);
    // For a stream event, layer_specific holds the stream's handle, as bta_av_proc_stream_evt and
    // the SCB timer set it.
    bta_av_ssm_execute(bta_av_hndl_to_scb(p_msg->layer_specific), event, p_data);
  }
  return TRUE;
}

void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data) {
  // Guards both table indexes. bta_av_hdl_event checks no lower bound, so an event below the first
  // one is stopped here.
  if (event < BTA_AV_FIRST_SM_EVT || event > BTA_AV_LAST_SM_EVT || p_cb->state > BTA_AV_OPEN_ST) return;
  APPL_TRACE_EVENT("AV event=0x%x(%s) state=%d(%s)", event, bta_av_evt_code(event), p_cb->state,
                   bta_av_st_code(p_cb->state));
  const MainCell& cell = kMainTable[event - BTA_AV_FIRST_SM_EVT][p_cb->state];
  // The next state goes in first: an action may post or run events that read it.
  p_cb->state = cell.next;
  APPL_TRACE_EVENT("next state=%d", p_cb->state);
  // The cell was chosen by the old state and refers to the constant table, so the state change
  // above does not affect which action runs.
  if (cell.action != BTA_AV_MAIN_IGNORE) kMainAct[cell.action](p_cb, p_data);
}

// ----- Reports and timers ------------------------------------------------------------------------

void bta_av_report(tBTA_AV_EVT event, tBTA_AV* p_data) {
  // Before the first enable there is no callback, and reports are dropped.
  if (bta_av_cb.p_cback != nullptr) bta_av_cb.p_cback(event, p_data);
}

// Queues a message that consists of the header alone. If no buffer is available the event is lost
// and the caller is not told.
void bta_av_post_evt(UINT16 event, UINT16 handle) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p == nullptr) return;
  std::memset(p, 0, sizeof(*p));
  p->event = event;
  // Usually a stream handle, but bta_av_post_sync_req puts an event and a direction in the same
  // field.
  p->layer_specific = handle;
  bta_sys_post_msg(p);
}

// An SCB has one timer for all its timeouts. When it runs out, scb_timer_cback posts the given
// event with this stream's handle.
void bta_av_start_scb_timer(tBTA_AV_SCB* p_scb, UINT16 event, INT32 timeout_ms) {
  p_scb->timer.p_cback = scb_timer_cback;
  p_scb->timer.param = p_scb->hndl;
  bta_sys_timer_start(&p_scb->timer, event, timeout_ms);
}

void bta_av_stop_scb_timer(tBTA_AV_SCB* p_scb) { bta_sys_timer_stop(&p_scb->timer); }

// ----- Enable, register, deregister, disable -----------------------------------------------------

void bta_av_api_enable(tBTA_AV_DATA* p_data) {
  // A second enable must not clear timers that are still in the timer list.
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
  bta_sys_timer_stop(&bta_av_cb.acp_sig_tmr);
  std::memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  // Zeroing has just made these handles 0, which does not mean "none", so each is set explicitly.
  for (tBTA_AV_RCB& rcb : bta_av_cb.rcb) rcb.handle = BTA_AV_RC_HANDLE_NONE;
  bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
  // The queue header was wiped as well and must be initialised again before use.
  GKI_init_queue(&bta_av_cb.multi_av_q);
  bta_av_cb.p_cback = p_data->api_enable.p_cback;
  bta_av_cb.features = p_data->api_enable.features;
  bta_av_cb.sec_mask = p_data->api_enable.sec_mask;

  bta_sys_register_ipc_hdlr(BTA_ID_AV, bta_av_ipc_evt_hdlr);
  bta_sys_register_notify_hdlr(BTA_ID_AV, bta_av_notify_hdlr);
  bta_sys_register_sync_cback(BTA_ID_AV, bta_av_post_sync_req);

  APPL_TRACE_DEBUG("bta_av_api_enable feature:%x", bta_av_cb.features);
  if (bta_av_cb.features & BTA_AV_FEAT_MULTI_AV) {
    const UINT8* p_feat = bta_av_lower.BTM_ReadZivaFeatures();
    static const UINT8 kNone[4] = {0, 0, 0, 0};
    // Without feature data, four zero bytes stand in, which turns multi-AV off.
    if (p_feat == nullptr) p_feat = kNone;
    // Bit 0 of the first byte decides: 0x03 enables multi-AV, while 0x02 removes the feature bit
    // the application asked for.
    if (p_feat[0] & 0x01)
      bta_av_cb.multi_av |= BTA_AV_MULTI_AV_SUPPORTED;
    else
      bta_av_cb.features &= static_cast<tBTA_AV_FEAT>(~BTA_AV_FEAT_MULTI_AV);
    APPL_TRACE_DEBUG("ziva features: x%02x%02x%02x%02x multi-av:%d/feature:%x", p_feat[0], p_feat[1], p_feat[2],
                     p_feat[3], bta_av_cb.multi_av, bta_av_cb.features);
  }
  // With BTA_AV_FEAT_NO_SCO_SSPD set, this module is not told of SCO changes.
  if (!(bta_av_cb.features & BTA_AV_FEAT_NO_SCO_SSPD)) bta_sys_register_sco_cback(bta_av_sco_chg_cback);

  tBTA_AV data = {};
  // Reports the features left after the multi-AV check, which may be fewer than were requested.
  data.enable.features = bta_av_cb.features;
  bta_av_report(BTA_AV_ENABLE_EVT, &data);
}

void bta_av_api_register(tBTA_AV_DATA* p_data) {
  tBTA_AV data = {};
  data.registr.chnl = static_cast<tBTA_AV_CHNL>(p_data->hdr.layer_specific);
  data.registr.app_id = p_data->api_reg.app_id;
  // Failure is assumed from the start, so when alloc_scb returns null the report below needs
  // nothing more.
  data.registr.status = BTA_AV_FAIL_RESOURCES;
  char name[BTA_AV_SERVICE_NAME_LEN];
  std::memcpy(name, p_data->api_reg.p_service_name, sizeof(name));
  // A name that fills the whole field loses its last character to the terminator.
  name[sizeof(name) - 1] = '\0';

  tBTA_AV_SCB* p_scb = alloc_scb(data.registr.chnl);
  if (p_scb != nullptr) {
    data.registr.hndl = p_scb->hndl;
    data.registr.status = BTA_AV_SUCCESS;
    p_scb->app_id = p_data->api_reg.app_id;
    p_scb->timer.p_cback = scb_timer_cback;
    // Must be tested before this stream sets its own bit in either mask, or the lower layers would
    // not be brought up.
    if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) register_first();

    AVDT_STREAM_REG cs;
    std::memset(&cs, 0, sizeof(cs));
    cs.cfg.num_codec = 1;
    cs.tsep = AVDT_TSEP_SRC;
    // Reconfiguration commands are refused at the SEP; security ones too without content protection.
    cs.nsc_mask = AVDT_NSC_RECONFIG;
    if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) cs.nsc_mask |= AVDT_NSC_SECURITY;
    APPL_TRACE_DEBUG("nsc_mask: 0x%x", cs.nsc_mask);
    // The callback is tied to the slot, so AVDTP's events for these endpoints come back with this
    // SCB's index.
    cs.p_ctrl_cback = bta_av_dt_cback[p_scb->hdi];
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;

    if (data.registr.chnl == BTA_AV_CHNL_AUDIO) {
      register_audio(p_scb, &cs, name);
    } else {
      // For video the bit, the service record and the action table are in place before the
      // configured registration function runs.
      bta_av_cb.reg_video |= BTA_AV_HNDL_TO_MSK(p_scb->hdi);
      bta_av_cb.sdp_vdp_handle = bta_av_lower.SDP_CreateRecord();
      p_scb->p_act_tbl = p_bta_av_cfg->p_act_tbl;
      p_bta_av_cfg->p_reg(p_scb, &cs, name);
    }
  }
  bta_av_report(BTA_AV_REGISTER_EVT, &data);
}

void bta_av_api_deregister(tBTA_AV_DATA* p_data) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
  // An unknown handle goes straight to completion. bta_av_disable relies on this: with nothing
  // registered, its calls for empty slots are what shut the lower layers down.
  if (p_scb == nullptr) {
    bta_av_dereg_comp(p_data);
    return;
  }
  // The close ends in the clean-up, which removes the streams and completes the deregistration.
  p_scb->deregistring = TRUE;
  bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, p_data);
}

void bta_av_dereg_comp(tBTA_AV_DATA* p_data) {
  tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
  if (p_scb != nullptr) {
    APPL_TRACE_DEBUG("deregistered %d(h%d)", p_scb->chnl, p_scb->hndl);
    const UINT8 mask = BTA_AV_HNDL_TO_MSK(p_scb->hdi);
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
      bta_av_cb.reg_audio &= static_cast<UINT8>(~mask);
      // Only a stream still marked as connected was counted, and the count is kept from going
      // below zero.
      if ((bta_av_cb.conn_audio & mask) && bta_av_cb.audio_open_cnt > 0) bta_av_cb.audio_open_cnt--;
      bta_av_cb.conn_audio &= static_cast<UINT8>(~mask);
      if (p_scb->q_tag == BTA_AV_Q_TAG_STREAM) drain_queue(&p_scb->a2d_list);
      // The last audio stream takes the shared service record and UUID with it, undoing what
      // register_audio did for the first.
      if (bta_av_cb.reg_audio == 0) {
        bta_ar_dereg_avrc(kUuidAvrcController, BTA_ID_AV);
        if (bta_av_cb.sdp_a2d_handle != 0) bta_av_lower.SDP_DeleteRecord(bta_av_cb.sdp_a2d_handle);
        bta_av_cb.sdp_a2d_handle = 0;
        bta_sys_eir_remove_uuid(kUuidA2dpSource);
      }
    } else {
      bta_av_cb.reg_video &= static_cast<UINT8>(~mask);
      bta_av_cb.conn_video &= static_cast<UINT8>(~mask);
      if (bta_av_cb.sdp_vdp_handle != 0) bta_av_lower.SDP_DeleteRecord(bta_av_cb.sdp_vdp_handle);
      bta_av_cb.sdp_vdp_handle = 0;
      bta_sys_eir_remove_uuid(kUuidVdpSource);
    }
    // The timer entry lies inside the SCB, so it must be out of the timer list before the SCB is
    // freed.
    bta_av_stop_scb_timer(p_scb);
    // Whatever the stream still held goes with it.
    drain_queue(&p_scb->a2d_list);
    if (p_scb->p_cap != nullptr) GKI_freebuf(p_scb->p_cap);
    if (p_scb->p_disc_db != nullptr) GKI_freebuf(p_scb->p_disc_db);
    // The slot is emptied before the buffer is released, so a later lookup cannot return a freed
    // SCB.
    bta_av_cb.p_scb[p_scb->hdi] = nullptr;
    GKI_freebuf(p_scb);
  }
  APPL_TRACE_DEBUG("audio 0x%x, video: 0x%x, disable:%d", bta_av_cb.reg_audio, bta_av_cb.reg_video,
                   bta_av_cb.disabling);
  // Reached even when the handle matched no SCB. Once both masks are empty, this undoes
  // register_first.
  if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
    bta_ar_dereg_avdt(BTA_ID_AV);
    bta_ar_dereg_avrc(kUuidAvrcTarget, BTA_ID_AV);
    bta_ar_dereg_avct(BTA_ID_AV);
    // A disable ends here, when the last stream has gone, which may be well after bta_av_disable
    // returned.
    if (bta_av_cb.disabling) {
      bta_av_cb.disabling = FALSE;
      bta_av_cb.features = 0;
    }
    set_capturing_class(FALSE);
  }
}

void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  // Set before the loop, because a deregistration may complete inside it and bta_av_dereg_comp
  // checks this flag.
  p_cb->disabling = TRUE;
  bta_av_close_all_rc(p_cb);
  if (p_cb->p_disc_db != nullptr) {
    GKI_freebuf(p_cb->p_disc_db);
    p_cb->p_disc_db = nullptr;
  }
  for (int i = 0; i < BTA_AV_NUM_STRS; ++i) {
    // Built afresh for each slot and valid only during the call.
    tBTA_AV_DATA msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.hdr.event = BTA_AV_API_DEREGISTER_EVT;
    // Slot plus one without channel bits: slot 0 is addressed as 1. Empty slots are included on
    // purpose.
    msg.hdr.layer_specific = static_cast<UINT16>(i + 1);
    bta_av_api_deregister(&msg);
  }
}

void bta_av_api_update_seps(tBTA_AV_DATA* p_data) {
  const BOOLEAN available = p_data->api_update_seps.available;
  APPL_TRACE_DEBUG("bta_av_api_update_seps update SEPs to %s", available ? "available" : "Unavailable");
  tBTA_AV data = {};
  // Applies to source endpoints by type, not to one stream, and the outcome is passed on to the
  // application.
  data.update_seps.status = bta_av_lower.AVDT_UpdateStream(AVDT_TSEP_SRC, available);
  data.update_seps.available = available;
  bta_av_report(BTA_AV_UPDATE_SEPS_EVT, &data);
}

void bta_av_api_to_ssm(tBTA_AV_DATA* p_data) {
  // API_START and API_STOP sit 49 events above AP_START and AP_STOP.
  const UINT16 event = static_cast<UINT16>(p_data->hdr.event - BTA_AV_API_START_EVT + BTA_AV_AP_START_EVT);
  // The request names no stream and is offered to every slot's machine. Only the event argument is
  // translated; the header in p_data still holds the API event.
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb) bta_av_ssm_execute(p_scb, event, p_data);
}

// ----- AVDTP stream events -----------------------------------------------------------------------

tBTA_AV_STR_MSG* bta_av_new_str_msg(UINT16 code, UINT8 handle, const BD_ADDR bd_addr, UINT8 event,
                                    const tAVDT_CTRL* p_data) {
  // Stays 0 unless there is protection data to copy: an indication, or a confirmation without
  // error, whose data pointer is set. Both events are read through the security_ind view.
  UINT16 sec_len = 0;
  if (p_data != nullptr &&
      (event == AVDT_SECURITY_IND_EVT || (event == AVDT_SECURITY_CFM_EVT && p_data->hdr.err_code == 0)) &&
      p_data->security_ind.p_data != nullptr) {
    sec_len = p_data->security_ind.len;
    if (sec_len > BTA_AV_PROTECT_MAX) sec_len = BTA_AV_PROTECT_MAX;
  }
  // The protection bytes sit directly behind the record in the same buffer, so freeing the message
  // frees them too.
  auto* p_msg = static_cast<tBTA_AV_STR_MSG*>(GKI_getbuf(static_cast<UINT16>(sizeof(tBTA_AV_STR_MSG) + sec_len)));
  if (p_msg == nullptr) return nullptr;
  std::memset(p_msg, 0, sizeof(*p_msg));
  if (bd_addr != nullptr) bdaddr_copy(p_msg->bd_addr, bd_addr);
  if (p_data != nullptr) p_msg->msg = *p_data;
  // AVDTP's configuration and protection data are valid only during its callback.
  if (event == AVDT_CONFIG_IND_EVT) {
    if (p_data != nullptr && p_data->config_ind.p_cfg != nullptr) p_msg->cfg = *p_data->config_ind.p_cfg;
    // The copied record still points at AVDTP's configuration, so it is redirected to the
    // message's own copy. If none was supplied, the copy is all zeros and the pointer is still
    // valid.
    p_msg->msg.config_ind.p_cfg = &p_msg->cfg;
  } else if (event == AVDT_RECONFIG_CFM_EVT || event == AVDT_RECONFIG_IND_EVT) {
    // Both events carry the same record, so the confirmation's view serves either.
    if (p_data != nullptr && p_data->reconfig_cfm.p_cfg != nullptr) p_msg->cfg = *p_data->reconfig_cfm.p_cfg;
    p_msg->msg.reconfig_cfm.p_cfg = &p_msg->cfg;
  } else if (event == AVDT_SUSPEND_IND_EVT) {
    p_msg->msg.hdr.err_code = 0;
  } else if (event == AVDT_SECURITY_IND_EVT || event == AVDT_SECURITY_CFM_EVT) {
    UINT8* p_copy = reinterpret_cast<UINT8*>(p_msg + 1);
    if (sec_len > 0) std::memcpy(p_copy, p_data->security_ind.p_data, sec_len);
    // Replaces AVDTP's pointer in every case. Data longer than BTA_AV_PROTECT_MAX was cut, and the
    // length below is that of the copy, so a reader stays inside the buffer.
    p_msg->msg.security_ind.p_data = sec_len > 0 ? p_copy : nullptr;
    p_msg->msg.security_ind.len = sec_len;
  }
  p_msg->hdr.event = code;
  p_msg->handle = handle;
  p_msg->avdt_event = event;
  return p_msg;
}

// Delivers an AVDTP event twice: as a message to the stream's machine, handled later from the
// queue, and directly to the signalling callback. The second happens even if the slot is empty,
// the event has no message or no buffer was available.
void bta_av_proc_stream_evt(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data, int index) {
  tBTA_AV_SCB* p_scb = (index >= 0 && index < BTA_AV_NUM_STRS) ? bta_av_cb.p_scb[index] : nullptr;
  // This handle stands for the combined multi-AV write, not for one stream. A single module-wide
  // confirmation is posted, provided slot 0 is in use, and the signalling callback is skipped.
  if (handle == BTA_AV_MULTI_AV_HANDLE) {
    if (bta_av_cb.p_scb[0] != nullptr) bta_av_post_evt(BTA_AV_MULTI_AV_WRITE_CFM_EVT, 0);
    return;
  }

  if (p_scb != nullptr && event < kNumAvdtEvts) {
    // An event without data counts as successful.
    const BOOLEAN has_err = p_data != nullptr && p_data->hdr.err_code != 0;
    const UINT16 code = has_err ? kStrEvtFail[event] : kStrEvtOk[event];
    tBTA_AV_STR_MSG* p_msg = code == kNoEvt ? nullptr : bta_av_new_str_msg(code, handle, bd_addr, event, p_data);
    if (p_msg != nullptr) {
      // The peer is setting up a stream on a link already known here. The state changes now,
      // before the message is queued, so that it is already INCOMING when the configuration is
      // handled.
      if (event == AVDT_CONFIG_IND_EVT && bd_addr != nullptr && bta_av_find_lcb(bd_addr, BTA_AV_LCB_FIND) != nullptr &&
          p_scb->state == BTA_AV_INIT_SST)
        take_incoming(p_scb);
      // A suspend confirmation answers a request from this side; for every other event the field
      // is FALSE.
      p_msg->initiator = event == AVDT_SUSPEND_CFM_EVT;
      // bta_av_hdl_event finds the stream by this handle, which bta_av_new_str_msg leaves at zero.
      p_msg->hdr.layer_specific = p_scb->hndl;
      bta_sys_post_msg(p_msg);
    }
  }

  if (event == AVDT_DISCONNECT_IND_EVT) {
    // The arbiter passes it on to both modules' signalling callbacks, this one's included.
    APPL_TRACE_DEBUG("Notifying bta_ar of signalling channel close(locally initiated).");
    bta_ar_avdt_cback(handle, bd_addr, event, p_data);
  } else {
    bta_av_conn_cback(handle, bd_addr, event, p_data);
  }
}
