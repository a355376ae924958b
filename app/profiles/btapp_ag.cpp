// The audio gateway application: enable and registration, the module's callback, the per-instance
// control blocks and the menu entries.
#include "app/profiles/btapp_ag.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"

// Shared by the module's callback and the menu entries. An instance is found by the app_id given
// at registration, while calls into the module take the handle that the register event stored in
// it.
tBTAPP_AG_CB btapp_ag_cb;

namespace {

constexpr UINT32 kAgServices = BTUI_SERVICE_AG_HSP | BTUI_SERVICE_AG_HFP;

// A zeroed application message of the full size, or null (the message is skipped).
BT_HDR* new_msg(UINT16 event) {
  // The buffer has the full message size whatever the event, so a caller may lay a larger struct
  // such as tBTUI_AG_OPEN_MSG over the header. Fields the caller leaves alone read as 0.
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btapp_ag: no buffer for event 0x%x", event);
    return nullptr;
  }
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  p_msg->event = event;
  return p_msg;
}

// Accepts null so that post(new_msg(...)) needs no check in between. Sending hands the buffer to
// the mailbox, so the caller must not touch it afterwards.
void post(BT_HDR* p_msg) {
  if (p_msg != nullptr) GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

void post_handle(UINT16 event, UINT16 handle) {
  BT_HDR* p_msg = new_msg(event);
  if (p_msg == nullptr) return;
  p_msg->layer_specific = handle;
  post(p_msg);
}

// Turns an app_id or menu index into an instance. An index of BTAPP_AG_NUM_INST or more gives
// null, which the callers have to test.
tBTAPP_AG_INST* inst_of(UINT8 idx) { return idx < BTAPP_AG_NUM_INST ? &btapp_ag_cb.inst[idx] : nullptr; }

// The member pointer selects the speaker or the microphone gain, which stays within 0 to
// BTAPP_AG_MAX_GAIN. At a limit the value does not move but is still sent: a step down from 0
// sends 0 again.
void step_gain(UINT8 idx, BOOLEAN up, UINT8 tBTAPP_AG_INST::*gain, UINT8 result) {
  tBTAPP_AG_INST* p = inst_of(idx);
  if (p == nullptr) return;
  UINT8& g = p->*gain;
  if (up) {
    if (g < BTAPP_AG_MAX_GAIN) ++g;
  } else if (g > 0) {
    --g;
  }
  tBTA_AG_RES_DATA data{};
  data.num = g;
  BTA_AgResult(p->handle, result, &data);
}

// A failed open leaves the instance as it was. On success the connected message is queued ahead of
// the open message.
void on_open(tBTAPP_AG_INST* p, const tBTA_AG_OPEN& o) {
  APPL_TRACE_DEBUG("AG RFCOMM opened with handle:%d app_id:%d service_id:%d status:%d role:%s", o.hdr.handle,
                   o.hdr.app_id, o.service_id, o.hdr.status, o.initiator == 1 ? "INITIATOR" : "ACCEPTOR");
  if (o.hdr.status == BTA_AG_SUCCESS) {
    post(new_msg(BTUI_MMI_AG_CONNECTED));
    if (p != nullptr) {
      p->open = 1;
      p->vr = 0;
      p->service_id = o.service_id;
      p->p_device = btapp_dm_find_device(o.bd_addr);
    }
  } else {
    APPL_TRACE_WARNING("AG RFCOMM failed to open with status %d", o.hdr.status);
  }
  btapp_ag_cb.cur_handle = o.hdr.handle;
  // Posted for failed opens as well; the receiver tells them apart by the status. The address is
  // copied into the message, which therefore does not depend on the event data.
  if (BT_HDR* p_msg = new_msg(BTUI_MMI_AG_OPEN)) {
    auto* m = reinterpret_cast<tBTUI_AG_OPEN_MSG*>(p_msg);
    std::memcpy(m->bd_addr, o.bd_addr, BD_ADDR_LEN);
    m->status = o.hdr.status;
    m->service_id = o.service_id;
    post(p_msg);
  }
}

void on_close(tBTAPP_AG_INST* p) {
  if (p != nullptr) p->open = 0;
  // The flag of the closing instance has to be cleared before this test, or the last close would
  // never count as such. While the other instance is still open, just the plain close message goes
  // out.
  if (!btapp_ag_cb.inst[0].open && !btapp_ag_cb.inst[1].open) post(new_msg(BTUI_MMI_AG_ALL_CLOSED));
  if (BT_HDR* p_msg = new_msg(BTUI_MMI_AG_CLOSE)) {
    // The service is the one stored when the instance opened, since closing does not clear it.
    reinterpret_cast<tBTUI_AG_CLOSE_MSG*>(p_msg)->service_id = p != nullptr ? p->service_id : 0;
    post(p_msg);
  }
}

void on_conn(UINT8 idx, tBTAPP_AG_INST* p, const tBTA_AG_CONN& c) {
  APPL_TRACE_DEBUG("  handle:%d app_id:%d features:0x%x codec:0x%x", c.hdr.handle, c.hdr.app_id, c.peer_features,
                   c.peer_codecs);
  if (p != nullptr) {
    // The peer's features and codecs must be stored before btapp_ag_set_codec runs, because it
    // reads both to make its choice.
    p->peer_features = c.peer_features;
    p->peer_codecs = c.peer_codecs;
    btapp_ag_set_codec(idx, static_cast<UINT16>(btui_cfg.ag_sco_codec));
  }
  if (btapp_ag_cb.call_state != BTAPP_AG_CALL_RINGING) return;
  // A unit that connects while the phone rings hears the ring and the caller at once.
  tBTA_AG_RES_DATA data{};
  // The number is sent inside double quotes, so 5551234 becomes a string of nine characters.
  // Without a call in setup the configured number stands in.
  if (const tBTUI_AG_CALL* call = btui_ag_get_call_in_setup()) {
    std::snprintf(data.str, sizeof(data.str), "\"%s\"", call->number);
    data.num = call->type;
  } else {
    APPL_TRACE_DEBUG("No call in call setup to Answer");
    std::snprintf(data.str, sizeof(data.str), "\"%s\"", btui_cfg.ag_incoming_call_num);
    data.num = 129;
  }
  BTA_AgResult(BTA_AG_HANDLE_ALL, BTA_AG_IN_CALL_RES, &data);
}

}  // namespace

// Returns the mask of registered services, or 0 when none is configured or the module refuses to
// enable. Handles are not known yet on return; they arrive with the register events.
int btapp_ag_enable() {
  const UINT32 services = btui_cfg.supported_services & kAgServices;
  if (services == 0) return 0;
  if (BTA_AgEnable(BTA_AG_PARSE, btapp_ag_cback)) return 0;
  const char* const names[BTA_AG_NUM_IDX] = {btui_cfg.ag_hsp_service_name, btui_cfg.ag_hfp_service_name};
  // The app_id passed here comes back in the events and indexes the instance array, hence the
  // limit by array size as well as by configuration. With ag_instances at 1, only app_id 0 is
  // registered.
  for (UINT8 app_id = 0; app_id < BTAPP_AG_NUM_INST && app_id < btui_cfg.ag_instances; ++app_id) {
    BTA_AgRegister(services, btui_cfg.ag_security, btui_cfg.ag_features, names, app_id);
  }
  return static_cast<int>(services);
}

void btapp_ag_disable() {
  // The stored handles are needed for these calls, so they are cleared last.
  BTA_AgDeregister(btapp_ag_cb.inst[0].handle);
  BTA_AgDeregister(btapp_ag_cb.inst[1].handle);
  BTA_AgDisable();
  btapp_ag_cb.enabled = 0;
  // The module forgets the registrations: a later enable registers afresh.
  for (tBTAPP_AG_INST& inst : btapp_ag_cb.inst) inst.handle = 0;
}

void btapp_ag_close(UINT8 idx) {
  if (tBTAPP_AG_INST* p = inst_of(idx)) BTA_AgClose(p->handle);
}

// Takes the first instance that is not open. TRUE means that an open was requested; its outcome
// comes with the open event, which also sets the open flag.
BOOLEAN btapp_ag_connect_device(const tBTUI_REM_DEVICE* p_device) {
  tBTAPP_AG_INST* p = nullptr;
  for (tBTAPP_AG_INST& inst : btapp_ag_cb.inst) {
    if (!inst.open) {
      p = &inst;
      break;
    }
  }
  if (p == nullptr || p_device == nullptr) return FALSE;
  BTA_AgOpen(p->handle, p_device->bd_addr, btui_cfg.ag_security, btui_cfg.supported_services & kAgServices);
  return TRUE;
}

void btapp_ag_change_spk_volume(UINT8 idx, BOOLEAN up) {
  step_gain(idx, up, &tBTAPP_AG_INST::spk_gain, BTA_AG_SPK_RES);
}

void btapp_ag_change_mic_volume(UINT8 idx, BOOLEAN up) {
  step_gain(idx, up, &tBTAPP_AG_INST::mic_gain, BTA_AG_MIC_RES);
}

UINT8 btapp_ag_first_vr_inst() {
  for (UINT8 i = 0; i < BTAPP_AG_NUM_INST; ++i) {
    if (btapp_ag_cb.inst[i].vr) return i;
  }
  // BTAPP_AG_NUM_INST stands for none found, and inst_of turns it into null.
  return BTAPP_AG_NUM_INST;
}

void btapp_ag_disable_vr(UINT8 idx) {
  // The same value as an argument means whichever instance has voice recognition on. If there is
  // none, the null check below ends the call.
  if (idx == BTAPP_AG_NUM_INST) idx = btapp_ag_first_vr_inst();
  tBTAPP_AG_INST* p = inst_of(idx);
  if (p == nullptr || !p->vr) return;
  APPL_TRACE_DEBUG("btapp_ag_disable_vr: Sending BVRA:0 for handle %d", p->handle);
  // Clearing the flag makes a repeated call return early, so the result is sent once per session.
  p->vr = 0;
  tBTA_AG_RES_DATA data{};
  data.state = 0;
  BTA_AgResult(p->handle, BTA_AG_BVRA_RES, &data);
}

void btapp_ag_set_codec(UINT8 idx, UINT16 codec) {
  tBTAPP_AG_INST* p = inst_of(idx);
  if (p == nullptr) return;
  // Both sides must have the codec feature; otherwise the selection is set to none and the module
  // is not called.
  if ((btui_cfg.ag_features & BTA_AG_FEAT_CODEC) && (p->peer_features & BTA_AG_PEER_FEAT_CODEC)) {
    // The wanted codec is kept if the peer lists its bit. For codec 2, peer codecs 3 give 2 and it
    // stays, while peer codecs 1 give 0 and CVSD is taken.
    p->sel_codec = (codec & p->peer_codecs) ? codec : BTA_AG_CODEC_CVSD;
    BTA_AgSetCodec(btapp_ag_cb.cur_handle, p->sel_codec);
  } else {
    p->sel_codec = BTA_AG_CODEC_NONE;
  }
}

void btapp_ag_set_device_authorized(tBTUI_REM_DEVICE* p_device) {
  if (p_device == nullptr) return;
  p_device->is_trusted = TRUE;
  // The bits are added with OR so that trust already given to other services stays. The record is
  // complete before it is stored and loaded.
  p_device->trusted_mask |= kAgServices;
  btui_store_device(p_device);
  btapp_dm_load_device(p_device);
}

void btapp_ag_set_default_device(tBTUI_REM_DEVICE* p_device) {
  if (p_device == nullptr) return;
  // The flags are cleared first because p_device may itself be an entry of this table; the other
  // order would wipe the new default.
  for (tBTUI_REM_DEVICE& d : btui_device_db.device) d.is_default_ag = 0;
  p_device->is_default_ag = 1;
  btui_store_device(p_device);
}

const char* btapp_ag_evt_str(UINT8 event) {
  switch (event) {
    case BTA_AG_ENABLE_EVT: return "Enable Evt";
    case BTA_AG_REGISTER_EVT: return "Register Evt";
    case BTA_AG_OPEN_EVT: return "Open Evt";
    case BTA_AG_CLOSE_EVT: return "Close Evt";
    case BTA_AG_CONN_EVT: return "Connect Evt";
    case BTA_AG_AUDIO_OPEN_EVT: return "Audio Opened";
    case BTA_AG_AUDIO_CLOSE_EVT: return "Audio Closed";
    case BTA_AG_DISABLE_EVT: return "Disable Evt";
    default: return "Other";
  }
}

// The event number indexes the table, and a 0 entry marks an event without a code. Event 2 gives
// 0x0602, while event 9, event 24 and numbers from 30 up give 0x0A07.
UINT16 btapp_ag_report_code(UINT8 event) {
  static const UINT16 kCodes[] = {
      0x0605, 0x0606, 0x0602, 0x0600, 0x0601, 0x0603, 0x0604, 0x0607, 0x0608, 0,      0x0609,
      0x060E, 0x0616, 0x060B, 0x0617, 0x0611, 0x0610, 0x060C, 0x060D, 0x060F, 0x0614, 0x0612,
      0x060A, 0x0613, 0,      0x0615, 0x0618, 0x0619, 0x061A, 0x061B,
  };
  constexpr UINT16 kUnknown = 0x0A07;
  if (event >= sizeof(kCodes) / sizeof(kCodes[0]) || kCodes[event] == 0) return kUnknown;
  return kCodes[event];
}

void btapp_ag_cback(UINT8 event, tBTA_AG* p_data) {
  const UINT16 handle = p_data != nullptr ? p_data->hdr.handle : 0;
  const UINT8 app_id = p_data != nullptr ? p_data->hdr.app_id : 0;
  APPL_TRACE_DEBUG("BTUI ag callback: Event %d (%s)", event, btapp_ag_evt_str(event));
  tBTAPP_AG_INST* p = inst_of(app_id);
  switch (event) {
    case BTA_AG_ENABLE_EVT:
      btapp_ag_cb.enabled = 1;
      break;
    case BTA_AG_REGISTER_EVT:
      if (p_data == nullptr) break;
      APPL_TRACE_DEBUG("BTA_AG_REGISTER_EVT handle:%d, app_id:%d, status:%d", handle, app_id, p_data->hdr.status);
      // The handle is kept on success alone; later open, close and result calls for this instance
      // use it.
      if (p_data->hdr.status == BTA_AG_SUCCESS && p != nullptr) p->handle = handle;
      break;
    case BTA_AG_OPEN_EVT:
      if (p_data == nullptr) {
        APPL_TRACE_ERROR("BTA_AG_OPEN_EVT with NULL p_data");
        break;
      }
      on_open(p, p_data->open);
      break;
    case BTA_AG_CLOSE_EVT:
      on_close(p);
      break;
    case BTA_AG_CONN_EVT:
      if (p_data == nullptr) {
        APPL_TRACE_ERROR("BTA_AG_CONN_EVT with NULL p_data");
        break;
      }
      on_conn(app_id, p, p_data->conn);
      break;
    case BTA_AG_AUDIO_OPEN_EVT:
      if (p != nullptr) p->audio = 1;
      post_handle(BTUI_MMI_AG_AUDIO_OPEN, handle);
      break;
    case BTA_AG_AUDIO_CLOSE_EVT:
      // Voice recognition ends with the audio: if it was on, the peer is sent the off result
      // before the audio flag drops and the message is posted.
      btapp_ag_disable_vr(app_id);
      APPL_TRACE_DEBUG("aud_close:  handle:%d app_id:%d", handle, app_id);
      if (p != nullptr) p->audio = 0;
      post_handle(BTUI_MMI_AG_AUDIO_CLOSE, handle);
      break;
    case BTA_AG_DISABLE_EVT:
      btapp_ag_cb.enabled = 0;
      break;
    case BTA_AG_WBS_EVT:
      APPL_TRACE_DEBUG("BTA_AG_WBS_EVT Set codec status %d codec %d 1=CVSD 2=MSBC",
                       p_data != nullptr ? p_data->hdr.status : 0, p_data != nullptr ? p_data->val.num : 0);
      break;
    default:
      if (p_data != nullptr) btui_platform_ag_event(event, p_data);
      break;
  }
  // Runs after the switch, so the report hook sees the instance state already updated. The
  // comparison relies on the numeric order of the event codes, and p_data may be null here.
  if (event <= BTA_AG_AUDIO_CLOSE_EVT) btui_app_swrap_ag_report(btapp_ag_report_code(event), p_data);
}

void btapp_ag_start() {
  // The platform part is set up only if enabling returned at least one service.
  if (btapp_ag_enable() != 0) btui_platform_ag_init();
}

void btui_app_swrap_ag_report(UINT16 code, const void* p_data) {
  // Without a registered hook the report is dropped.
  if (btapp_swrap_reports.ag != nullptr) btapp_swrap_reports.ag(code, p_data);
}
