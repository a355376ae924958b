// The phone's side of the calls the gateway reports: a list of up to three calls, the phone call
// state and the answers to every AT command of the units. Results go through the gateway module.
#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/profiles/btapp_ag.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

// Sample data of the phone. Invented values.
const char* const btui_ag_waiting_call_num = "5550187";
const char* const btui_ag_voice_tag_num = "5550142";
const char* const btui_ag_subscriber_num = "5550100";
const char* const btui_ag_operator_name = "Corvane Net";
const char* const btui_ag_manufacturer_name = "Corvane";

// Entries are reused in place and in_use marks a live one. The two sample numbers of an entry
// start out equal; redial, memory dial and the headset key copy stored_number into number, so
// stored_number has to survive when a call is dropped or the list is reset.
tBTUI_AG_CALL btui_ag_call_ent[BTUI_AG_MAX_CALLS] = {
    {0, "", BTUI_AG_NUM_NATIONAL, 0, 0, 0, "5550111", "5550111"},
    {0, "", BTUI_AG_NUM_NATIONAL, 0, 0, 0, "5550122", "5550122"},
    {0, "", BTUI_AG_NUM_NATIONAL, 0, 0, 0, "5550133", "5550133"},
};

namespace {

// Indicator digits of the control block's text: indicator n stands at 2(n - 1).
constexpr int kIndCall = 1;
constexpr int kIndCallsetup = 2;
// Indicator 7 stands at offset 12 of the text, the seventh digit of "0,0,1,3,0,3,0,0".
constexpr int kIndCallheld = 7;
constexpr UINT16 kErrPhoneFailure = 0;
constexpr UINT16 kErrNotSupported = 4;
constexpr UINT16 kErrInvalidIndex = 21;
// The one BTRH value that asks for the present state; other values are stored as a command and go
// to the state machine.
constexpr UINT8 kBtrhQuery = 3;
// With this value in atd_err_code dials are handled normally. With any other value a dial gets
// only the delayed error, so zero does not mean "no error" here.
constexpr UINT8 kNoAtdError = 255;

// HF indicators by id: entry 0 holds the highest supported id.
struct HfInd {
  int id, min, max;
};
// Indexed directly by indicator id, so entry 1 must describe indicator 1. Adding an indicator
// means adding its range at the matching position and raising the id in entry 0, which bounds the
// index in on_biev.
constexpr HfInd kHfInd[] = {{1, 0, 0}, {1, 0, 1}};

// Set while an SMS body is due after "+CMGS".
UINT8 sms_send_pending = 0;

// The offset holds only while every indicator is one digit followed by one comma. A two-digit
// value would shift all the digits after it.
char ind(int n) { return btapp_ag_cb.ind[2 * (n - 1)]; }
// Changes only the stored text that answers the indicator query. Telling the units takes a
// separate result call.
void set_ind(int n, char digit) { btapp_ag_cb.ind[2 * (n - 1)] = digit; }

void result(UINT16 handle, UINT8 res, const tBTA_AG_RES_DATA* p_data = nullptr) {
  // Results without details still pass a zeroed structure, so the module is handed a valid pointer
  // in either case.
  tBTA_AG_RES_DATA empty{};
  BTA_AgResult(handle, res, p_data != nullptr ? p_data : &empty);
}
void result_all(UINT8 res, const tBTA_AG_RES_DATA* p_data = nullptr) { result(BTA_AG_HANDLE_ALL, res, p_data); }

void send_text(UINT16 handle, UINT8 res, const char* p_text, UINT8 ok_flag) {
  tBTA_AG_RES_DATA data{};
  // Text longer than the result buffer is cut short and stays terminated.
  std::snprintf(data.str, sizeof(data.str), "%s", p_text);
  data.ok_flag = ok_flag;
  BTA_AgResult(handle, res, &data);
}

// A number in a trace: the phone's data, so only its last two characters.
const char* masked(const char* p_num, char (&buf)[8]) {
  const size_t len = std::strlen(p_num);
  // "5550187" becomes "*87". Star, two characters and the terminator take four of the eight bytes.
  std::snprintf(buf, sizeof(buf), "*%s", len > 2 ? p_num + len - 2 : p_num);
  return buf;
}

// The application id of an event is used as an array index, so callers must allow for null when it
// is out of range.
tBTAPP_AG_INST* inst_of(UINT8 idx) { return idx < BTAPP_AG_NUM_INST ? &btapp_ag_cb.inst[idx] : nullptr; }

// Writes the callheld digit and tells every unit when it differs from `before` or calls moved.
void update_callheld(char before, bool moved) {
  const char now = static_cast<char>('0' + btui_ag_callheld_value());
  // A swap can leave the digit as it was. With one active and one held call exchanged it is 1
  // before and after, yet the units must hear of it, which is what `moved` is for.
  if (now == before && !moved) return;
  set_ind(kIndCallheld, now);
  tBTA_AG_RES_DATA data{};
  data.ind_id = kIndCallheld;
  // The text holds a character, while the result carries the number itself: '2' is sent as 2.
  data.ind_value = static_cast<UINT16>(now - '0');
  data.ind_force = 1;
  result_all(BTA_AG_IND_RES, &data);
}

// A new outgoing call in a free entry; null when the list is full.
tBTUI_AG_CALL* new_outgoing_call() {
  // The entry still holds the number and type of its previous use, so the caller must fill in both
  // before the call is reported.
  tBTUI_AG_CALL* p = btui_ag_get_free_call();
  if (p == nullptr) return nullptr;
  p->in_use = 1;
  // The entry is already marked in use here, but a freed entry has id 0 and so blocks none of the
  // ids 1 to 3. There are as many ids as entries, so a free entry also means a free id.
  p->call_id = btui_ag_get_new_call_id();
  p->state = BTUI_AG_CALL_OUTGOING;
  p->direction = 0;
  return p;
}

tBTUI_AG_CALL* first_in_state(UINT8 state) {
  // Searches in array order, which need not be the order of the ids.
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && c.state == state) return &c;
  }
  return nullptr;
}

// The held call with the lowest id, made active.
void activate_first_held() {
  // Only one call is taken; other held calls stay on hold. Ids are reused, so the lowest id is not
  // necessarily the oldest call.
  for (UINT8 id = 1; id <= BTUI_AG_MAX_CALLS; ++id) {
    tBTUI_AG_CALL* p = btui_ag_get_call_by_id(id);
    if (p != nullptr && p->state == BTUI_AG_CALL_HELD) {
      p->state = BTUI_AG_CALL_ACTIVE;
      APPL_TRACE_DEBUG("Call %d moved to ACTIVE from HELD", p->call_id);
      return;
    }
  }
}

// The call in set-up becomes active; null when there is none.
tBTUI_AG_CALL* activate_setup() {
  // Takes an incoming or an outgoing call alike. It changes only the list; callers that also need
  // the phone state and indicators changed must send the event afterwards.
  tBTUI_AG_CALL* p = btui_ag_get_call_in_setup();
  if (p == nullptr) return nullptr;
  p->state = BTUI_AG_CALL_ACTIVE;
  APPL_TRACE_DEBUG("Call %d moved to ACTIVE", p->call_id);
  return p;
}

// The far end answered: the dialled call in set-up is connected. (The list would otherwise keep
// showing it as dialling, and no further call could be placed.)
void connect_outgoing() {
  tBTUI_AG_CALL* p = btui_ag_get_call_in_setup();
  // An incoming call in set-up is left alone, because the far end answering a dialled call says
  // nothing about it.
  if (p == nullptr || p->state != BTUI_AG_CALL_OUTGOING) return;
  p->state = BTUI_AG_CALL_ACTIVE;
  APPL_TRACE_DEBUG("Call %d moved to ACTIVE", p->call_id);
}

// Prefers the unit that gave the latest command. Zero in cur_handle means that there is none, and
// then the handle of the event is used.
UINT16 audio_or(UINT16 handle) { return btapp_ag_cb.cur_handle != 0 ? btapp_ag_cb.cur_handle : handle; }

// ----- The phone state machine ----------------------------------------------------------------------

void end_call() { result_all(BTA_AG_END_CALL_RES); }

void ring(const char* p_none_trace) {
  // The value 4 is what start-up also sets. It replaces a 0 left by an earlier held incoming call,
  // which a BTRH query would otherwise still report.
  btapp_ag_cb.btrh_state = 4;
  btapp_ag_disable_vr(BTAPP_AG_NUM_INST);
  btapp_ag_cb.call_state = BTAPP_AG_CALL_RINGING;
  set_ind(kIndCallsetup, '1');
  tBTA_AG_RES_DATA data{};
  // The incoming call should be in the list before the event is sent, for its number and type are
  // read from there. Without an entry the configured number is announced.
  if (const tBTUI_AG_CALL* p = btui_ag_get_call_in_setup()) {
    std::snprintf(data.str, sizeof(data.str), "\"%s\"", p->number);
    data.num = p->type;
  } else {
    APPL_TRACE_DEBUG("%s", p_none_trace);
    std::snprintf(data.str, sizeof(data.str), "\"%s\"", btui_cfg.ag_incoming_call_num);
    data.num = BTUI_AG_NUM_NATIONAL;
  }
  result_all(BTA_AG_IN_CALL_RES, &data);
}

void call_wait(const tBTUI_AG_CALL* p) {
  set_ind(kIndCallsetup, '1');
  tBTA_AG_RES_DATA data{};
  if (p != nullptr) {
    // The type is part of the text here, after the quoted number, whereas ring() passes it
    // separately in data.num.
    std::snprintf(data.str, sizeof(data.str), "\"%s\",%d", p->number, p->type);
  } else {
    std::snprintf(data.str, sizeof(data.str), "\"%s\",%d", btui_ag_waiting_call_num, BTUI_AG_NUM_NATIONAL);
  }
  result_all(BTA_AG_CALL_WAIT_RES, &data);
}

void open_sco(UINT16 handle, UINT8 inst) {
  APPL_TRACE_DEBUG("Opening SCO  handle:%d app_id:%d", handle, inst);
  // Remembered before the link is opened, so later results that choose their unit through
  // audio_or() go to the same one.
  btapp_ag_cb.cur_handle = handle;
  BTA_AgAudioOpen(handle);
}

bool inst_audio_open(UINT8 inst) {
  const tBTAPP_AG_INST* p = inst_of(inst);
  // An unknown instance counts as having no audio.
  return p != nullptr && p->audio;
}

void in_call_conn(UINT16 audio_handle) {
  tBTA_AG_RES_DATA data{};
  data.audio_handle = audio_handle;
  result_all(BTA_AG_IN_CALL_CONN_RES, &data);
}

// The handlers of the phone state mostly deal with state, indicators and results. The AT handlers
// change the call list first and send the event afterwards, so the list read here already shows
// the outcome.
void on_idle(UINT16 handle, UINT8 event) {
  switch (event) {
    case BTUI_AG_EVT_ORIGINATE:
    case BTUI_AG_EVT_ORIGINATE2:
    case BTUI_AG_EVT_ORIGINATE3:
    case BTUI_AG_EVT_CKPD: {
      btapp_ag_cb.call_state = BTAPP_AG_CALL_DIALLING;
      set_ind(kIndCallsetup, '3');
      btapp_ag_disable_vr(BTAPP_AG_NUM_INST);
      tBTA_AG_RES_DATA data{};
      // The AT handlers that dial set cur_handle before the event, so the audio goes to the unit
      // that dialled.
      data.audio_handle = audio_or(handle);
      result_all(BTA_AG_OUT_CALL_ORIG_RES, &data);
      break;
    }
    case BTUI_AG_EVT_INCOMING:
      ring("No call in call setup to Answer");
      break;
    default:
      break;
  }
}

void on_ringing(UINT16 handle, UINT8 event) {
  switch (event) {
    case BTUI_AG_EVT_HANGUP:
    case BTUI_AG_EVT_REMOTE_HANGUP:
      btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
      set_ind(kIndCallsetup, '0');
      end_call();
      break;
    case BTUI_AG_EVT_ANSWER:
    case BTUI_AG_EVT_PEER_ANSWER:
    case BTUI_AG_EVT_PEER_ANSWER2:
    case BTUI_AG_EVT_CKPD:
      // The AT handlers have already marked the list entry as active, so only the state and the
      // indicators are left to change.
      btapp_ag_cb.call_state = BTAPP_AG_CALL_ACTIVE;
      set_ind(kIndCallsetup, '0');
      set_ind(kIndCall, '1');
      in_call_conn(handle);
      break;
    case BTUI_AG_EVT_BTRH:
      // Only command 0, which puts the incoming call on hold, makes sense while ringing. Commands
      // 1 and 2 accept or reject a call that is already held this way.
      if (btapp_ag_cb.btrh_cmd != 0) {
        APPL_TRACE_ERROR("Invalid BTRH cmd(%d), ignore...", btapp_ag_cb.btrh_cmd);
        break;
      }
      btapp_ag_cb.call_state = BTAPP_AG_CALL_HELD_INCOMING;
      btapp_ag_cb.btrh_state = 0;
      // The call is listed as active and not as held, so the callheld digit does not count it.
      // Rejecting it later relies on this, as that looks for the first active call.
      if (activate_setup() == nullptr) APPL_TRACE_DEBUG("No call in call setup to Connect");
      set_ind(kIndCallsetup, '0');
      set_ind(kIndCall, '1');
      btapp_ag_disable_vr(BTAPP_AG_NUM_INST);
      result_all(BTA_AG_IN_CALL_HELD_RES);
      break;
    default:
      break;
  }
}

void on_dialling(UINT16 handle, UINT8 event, UINT8 inst) {
  switch (event) {
    case BTUI_AG_EVT_INCOMING:
      // The dialled call is reported as ended before the new one rings. ring() then overwrites the
      // set-up digit and the phone state.
      end_call();
      ring("No call in call setup to Answer");
      break;
    case BTUI_AG_EVT_REMOTE_ALERT:
    case BTUI_AG_EVT_REMOTE_CONN: {
      btapp_ag_cb.call_state = BTAPP_AG_CALL_ACTIVE;
      // Done before the results go out, so that the list shows the call as connected and a further
      // call can be placed.
      connect_outgoing();
      set_ind(kIndCallsetup, '0');
      set_ind(kIndCall, '1');
      tBTA_AG_RES_DATA data{};
      data.audio_handle = event == BTUI_AG_EVT_REMOTE_ALERT ? audio_or(handle) : handle;
      // Connecting straight from dialling skips a separate alerting step, so the alert result is
      // sent first and the connected result right after it.
      result_all(BTA_AG_OUT_CALL_ALERT_RES, &data);
      result_all(BTA_AG_OUT_CALL_CONN_RES, &data);
      break;
    }
    case BTUI_AG_EVT_BUSY:
      btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
      result_all(BTA_AG_OUT_CALL_ALERT_RES);
      result_all(BTA_AG_BUSY_RES);
      set_ind(kIndCallsetup, '0');
      end_call();
      break;
    case BTUI_AG_EVT_CKPD:
      if (!inst_audio_open(inst)) {
        open_sco(handle, inst);
        break;
      }
      [[fallthrough]];
    case BTUI_AG_EVT_HANGUP:
    case BTUI_AG_EVT_REMOTE_HANGUP:
      btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
      set_ind(kIndCallsetup, '0');
      end_call();
      break;
    default:
      break;
  }
}

void on_active(UINT16 handle, UINT8 event, UINT8 inst) {
  switch (event) {
    // A second call is dialled while the first is up. The phone state stays active, and a later
    // remote alert event reports the connection.
    case BTUI_AG_EVT_ORIGINATE: {
      set_ind(kIndCallsetup, '3');
      tBTA_AG_RES_DATA data{};
      data.audio_handle = handle;
      result_all(BTA_AG_OUT_CALL_ORIG_RES, &data);
      result_all(BTA_AG_OUT_CALL_ALERT_RES, &data);
      break;
    }
    case BTUI_AG_EVT_HANGUP:
    case BTUI_AG_EVT_REMOTE_HANGUP: {
      UINT8 active = 0, held = 0;
      btui_ag_count_calls(&active, &held);
      // The sender has already dropped its calls. If one active and one held call were up and the
      // active one was dropped, held is 1 here: the state stays active, and
      // btui_ag_proc_call_event then reports callheld going from 1 to 2.
      if (active != 0 || held != 0) break;
      if (btui_ag_is_call_in_setup()) {
        // The waiting call is all that is left: it rings.
        set_ind(kIndCallsetup, '1');
        btapp_ag_cb.call_state = BTAPP_AG_CALL_RINGING;
        set_ind(kIndCall, '0');
        tBTA_AG_RES_DATA data{};
        // No end-of-call result goes out on this path, so the units must be told explicitly that
        // the call indicator fell to 0.
        data.ind_id = kIndCall;
        data.ind_value = 0;
        data.ind_force = 1;
        result_all(BTA_AG_IND_RES, &data);
      } else {
        btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
        set_ind(kIndCallsetup, '0');
        set_ind(kIndCall, '0');
        // btui_ag_proc_call_event read the old digit before this handler ran, so a change from 2
        // to 0 is still reported although the text is overwritten here.
        set_ind(kIndCallheld, '0');
        end_call();
      }
      break;
    }
    case BTUI_AG_EVT_ANSWER:
    case BTUI_AG_EVT_PEER_ANSWER:
    case BTUI_AG_EVT_PEER_ANSWER2:
      set_ind(kIndCallsetup, '0');
      in_call_conn(handle);
      break;
    // Only the call in set-up is over. The phone state and the call digit stay, since the
    // established call goes on.
    case BTUI_AG_EVT_REJECT:
    case BTUI_AG_EVT_CANCELLED:
      set_ind(kIndCallsetup, '0');
      result_all(BTA_AG_CALL_CANCEL_RES);
      break;
    case BTUI_AG_EVT_REMOTE_ALERT: {
      connect_outgoing();
      set_ind(kIndCallsetup, '0');
      tBTA_AG_RES_DATA data{};
      data.audio_handle = handle;
      result_all(BTA_AG_OUT_CALL_CONN_RES, &data);
      break;
    }
    case BTUI_AG_EVT_WAITING:
      call_wait(btui_ag_get_call_in_setup());
      break;
    case BTUI_AG_EVT_CKPD:
      // Goes with on_ckpd, which keeps the active call in the list when the audio is closed in
      // this state. The first press then brings the sound to the unit, and a press with the audio
      // open ends the call.
      if (!inst_audio_open(inst)) {
        open_sco(handle, inst);
        break;
      }
      APPL_TRACE_DEBUG("Ending call  handle:%d app_id:%d", handle, inst);
      btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
      set_ind(kIndCallsetup, '0');
      set_ind(kIndCall, '0');
      end_call();
      break;
    default:
      break;
  }
}

void on_held_incoming(UINT16 handle, UINT8 event) {
  switch (event) {
    case BTUI_AG_EVT_HANGUP:
    case BTUI_AG_EVT_REMOTE_HANGUP:
    case BTUI_AG_EVT_CKPD:
      btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
      set_ind(kIndCallsetup, '0');
      set_ind(kIndCall, '0');
      btapp_ag_cb.btrh_state = 4;
      end_call();
      break;
    case BTUI_AG_EVT_ANSWER:
    case BTUI_AG_EVT_PEER_ANSWER2:
      in_call_conn(handle);
      break;
    case BTUI_AG_EVT_BTRH:
      if (btapp_ag_cb.btrh_cmd == 1) {
        btapp_ag_cb.call_state = BTAPP_AG_CALL_ACTIVE;
        // A one-time flag: it swallows a single connected result and is cleared at once, so the
        // next accepted call is reported again.
        if (btapp_ag_cb.suppress_conn_res) {
          btapp_ag_cb.suppress_conn_res = 0;
        } else {
          in_call_conn(handle);
        }
      } else if (btapp_ag_cb.btrh_cmd == 2) {
        btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
        set_ind(kIndCallsetup, '0');
        set_ind(kIndCall, '0');
        // The held incoming call was listed as active when it was put on hold, hence the search
        // for that state.
        if (const tBTUI_AG_CALL* p = first_in_state(BTUI_AG_CALL_ACTIVE)) btui_ag_drop_call(p->call_id);
        end_call();
      }
      btapp_ag_cb.btrh_state = 4;
      break;
    case BTUI_AG_EVT_REMOTE_ALERT: {
      btapp_ag_cb.call_state = BTAPP_AG_CALL_ACTIVE;
      connect_outgoing();
      set_ind(kIndCallsetup, '0');
      tBTA_AG_RES_DATA data{};
      data.audio_handle = audio_or(handle);
      result_all(BTA_AG_OUT_CALL_CONN_RES, &data);
      break;
    }
    case BTUI_AG_EVT_WAITING:
      call_wait(nullptr);
      break;
    default:
      break;
  }
}

// ----- AT events ------------------------------------------------------------------------------------

void on_gain(UINT8 event, const tBTA_AG_VAL& v) {
  APPL_TRACE_DEBUG(event == BTA_AG_SPK_EVT ? "Current Speaker Volume is %d" : "Current MIC Volume is %d", v.num);
  tBTAPP_AG_INST* p = inst_of(v.hdr.app_id);
  if (p == nullptr) return;
  // The Headset Profile has no exchange of features, so a volume report is taken as the sign that
  // the unit supports volume control.
  if (p->service_id == BTA_HSP_SERVICE_ID_AG) p->peer_features |= BTA_AG_PEER_FEAT_VOL;
  UINT8& gain = event == BTA_AG_SPK_EVT ? p->spk_gain : p->mic_gain;
  // Limited before it is narrowed to eight bits; a report of 300 would otherwise be stored as 44.
  gain = static_cast<UINT8>(v.num > BTAPP_AG_MAX_GAIN ? BTAPP_AG_MAX_GAIN : v.num);
}

void on_ckpd(const tBTA_AG_VAL& v) {
  // One key has several meanings, chosen from the list: answer an incoming call, drop a call being
  // dialled, end the active call or, with none of these, dial. The list is changed first, and then
  // the state machine gets the same key event.
  if (tBTUI_AG_CALL* p = btui_ag_get_call_in_setup()) {
    if (p->state == BTUI_AG_CALL_INCOMING) {
      p->state = BTUI_AG_CALL_ACTIVE;
      APPL_TRACE_DEBUG("Call %d moved to ACTIVE", p->call_id);
    } else {
      btui_ag_drop_call(p->call_id);
    }
  } else {
    APPL_TRACE_DEBUG("No call in call setup to Answer");
    if (const tBTUI_AG_CALL* active = first_in_state(BTUI_AG_CALL_ACTIVE)) {
      // With the phone active and the audio closed the press only opens the audio, so the call
      // must stay in the list. on_active makes the same choice.
      if (inst_audio_open(v.hdr.app_id) || btapp_ag_cb.call_state != BTAPP_AG_CALL_ACTIVE) {
        btui_ag_drop_call(active->call_id);
      }
    } else if (tBTUI_AG_CALL* p_new = new_outgoing_call()) {
      // The key brings no digits, so the number stored with the entry is dialled.
      btui_ag_copy_number(p_new->number, p_new->stored_number, BTUI_AG_NUM_LEN);
      p_new->type = BTUI_AG_NUM_NATIONAL;
      APPL_TRACE_DEBUG("Call %d (CKPD) moved to OUTGOING", p_new->call_id);
    }
  }
  btapp_ag_cb.cur_handle = v.hdr.handle;
  btui_ag_proc_call_event(v.hdr.handle, BTUI_AG_EVT_CKPD, v.hdr.app_id);
}

// Sends OK, puts the active calls on hold and starts an outgoing call; the number is filled by
// the caller. The list has room (checked by the caller).
tBTUI_AG_CALL* start_outgoing(UINT16 handle) {
  // With one active call and none held, the digit goes from 0 to 2 here and is reported at once.
  // The originate event that the caller sends next then finds 2 already written and does not
  // report it again.
  const char before = ind(kIndCallheld);
  // The command is answered before any indicator result that the move to hold causes.
  btui_ag_send_ok(handle);
  const bool moved = btui_ag_move_calls(BTUI_AG_CALL_ACTIVE, BTUI_AG_CALL_HELD);
  update_callheld(before, moved);
  return new_outgoing_call();
}

void on_dial(const tBTA_AG_VAL& v) {
  const UINT16 handle = v.hdr.handle;
  if (btapp_ag_cb.atd_err_code != kNoAtdError) {
    // Only the delayed error answers this dial.
    btapp_ag_cb.tle.p_cback = btui_ag_atd_err_timeout;
    // The callback has only the timer entry to work with, so the handle of the unit to answer
    // travels in param.
    btapp_ag_cb.tle.param = handle;
    btapp_ag_cb.timer_handle = handle;
    btui_app_start_timer(&btapp_ag_cb.tle, 0, btapp_ag_cb.atd_err_timer);
    return;
  }
  UINT8 active = 0, held = 0;
  btui_ag_count_calls(&active, &held);
  // Counts only active and held calls. A call still in set-up is caught by the next check.
  if ((active != 0 || held != 0) && !(btui_cfg.ag_features & BTA_AG_FEAT_3WAY)) {
    btui_ag_send_error(handle, kErrNotSupported);
    return;
  }
  // Everything that can refuse the dial must be tested before start_outgoing, which sends OK and
  // puts calls on hold. The test for a free entry is also what makes its returned pointer usable
  // without a check.
  if (!btui_ag_check_memdial(v.str) || btui_ag_get_free_call() == nullptr || btui_ag_is_call_in_setup()) {
    btui_ag_send_error(handle, kErrPhoneFailure);
    return;
  }
  tBTUI_AG_CALL* p = start_outgoing(handle);
  // For a memory dial such as ">12;" the location only passes the length check; the number itself
  // comes from the entry's stored_number.
  if (v.str[0] == '>') {
    btui_ag_copy_number(p->number, p->stored_number, BTUI_AG_NUM_LEN);
    p->type = BTUI_AG_NUM_NATIONAL;
    APPL_TRACE_DEBUG("Call %d (memdial) moved to OUTGOING", p->call_id);
  } else if (v.str[0] == 'V') {
    // The leading 'V' marks an address and is left out of the number.
    btui_ag_copy_number(p->number, v.str + 1, BTUI_AG_NUM_LEN);
    p->type = BTUI_AG_NUM_ADDRESS;
    APPL_TRACE_DEBUG("Call %d (dial) moved to OUTGOING", p->call_id);
  } else {
    btui_ag_copy_number(p->number, v.str, BTUI_AG_NUM_LEN);
    // The plus sign stays in the number and also selects the type: "+5550142;" is stored as
    // "+5550142" and marked international.
    p->type = v.str[0] == '+' ? BTUI_AG_NUM_INTERNATIONAL : BTUI_AG_NUM_NATIONAL;
    APPL_TRACE_DEBUG("Call %d (dial) moved to OUTGOING", p->call_id);
  }
  btapp_ag_cb.cur_handle = handle;
  btui_ag_proc_call_event(handle, BTUI_AG_EVT_ORIGINATE, v.hdr.app_id);
}

void on_redial(const tBTA_AG_VAL& v) {
  const UINT16 handle = v.hdr.handle;
  // Refusals come before start_outgoing for the same reason as in on_dial: after it the OK is sent
  // and the other calls are on hold.
  if (!btui_cfg.ag_bldn_enable || btui_ag_get_free_call() == nullptr || btui_ag_is_call_in_setup()) {
    btui_ag_send_error(handle, kErrPhoneFailure);
    return;
  }
  tBTUI_AG_CALL* p = start_outgoing(handle);
  btui_ag_copy_number(p->number, p->stored_number, BTUI_AG_NUM_LEN);
  p->type = BTUI_AG_NUM_NATIONAL;
  APPL_TRACE_DEBUG("Call %d (BLDN) moved to OUTGOING", p->call_id);
  btapp_ag_cb.cur_handle = handle;
  btui_ag_proc_call_event(handle, BTUI_AG_EVT_ORIGINATE, v.hdr.app_id);
}

void on_chld(const tBTA_AG_VAL& v) {
  const UINT16 handle = v.hdr.handle;
  // A handle of 0 means that no unit is waiting for an answer. The command is still carried out,
  // but cur_handle is kept and no OK is sent.
  if (handle != 0) btapp_ag_cb.cur_handle = handle;
  const char c = v.str[0];
  const UINT8 x = v.idx;
  const tBTAPP_AG_INST* p_inst = inst_of(v.hdr.app_id);
  // Commands aimed at a single call need enhanced call control on both sides, in the phone's
  // features and in the unit's.
  const bool ecc = (btui_cfg.ag_features & BTA_AG_FEAT_ECC) && p_inst != nullptr &&
                   (p_inst->peer_features & BTA_AG_PEER_FEAT_ECC);
  if (c < '0' || c > '4' || !(ecc || x == 0)) {
    btui_ag_send_error(handle, kErrPhoneFailure);
    return;
  }
  // Checked before the OK goes out, since a command gets either an OK or an error. The index must
  // name an active call; unknown ids and calls in another state get the same error.
  if ((c == '1' || c == '2') && x != 0) {
    const tBTUI_AG_CALL* p = btui_ag_get_call_by_id(x);
    if (p == nullptr) {
      APPL_TRACE_DEBUG("Invalid index %d", x);
      btui_ag_send_error(handle, kErrInvalidIndex);
      return;
    }
    if (p->state != BTUI_AG_CALL_ACTIVE) {
      APPL_TRACE_DEBUG("No active call with specified index %d to release", x);
      btui_ag_send_error(handle, kErrInvalidIndex);
      return;
    }
  }
  if (handle != 0) btui_ag_send_ok(handle);
  bool moved = false;
  switch (c) {
    case '0':
      // A waiting call comes first: it is rejected and the held calls stay. Only without one are
      // the held calls released.
      if (ind(kIndCallsetup) == '1') {
        if (const tBTUI_AG_CALL* p = btui_ag_get_call_in_setup()) {
          btui_ag_drop_call(p->call_id);
        } else {
          APPL_TRACE_DEBUG("No call in call setup to Reject");
        }
        btui_ag_proc_call_event(handle, BTUI_AG_EVT_REJECT, v.hdr.app_id);
      } else {
        btui_ag_drop_calls_in_state(BTUI_AG_CALL_HELD);
        // The digit still shows the state before the drop. A 2 means that no call was active, so
        // the last calls are gone and the phone must leave its active state. With 1 an active call
        // goes on, and the update at the end is enough.
        if (ind(kIndCallheld) == '2') btui_ag_proc_call_event(handle, BTUI_AG_EVT_HANGUP, v.hdr.app_id);
      }
      break;
    case '1':
      if (x != 0) {
        btui_ag_drop_call(x);
        // The event is sent even if other active calls remain, as in a conference. on_active
        // counts the calls and ignores it then.
        if (ind(kIndCallsetup) == '0' && ind(kIndCallheld) == '0') {
          btui_ag_proc_call_event(handle, BTUI_AG_EVT_HANGUP, v.hdr.app_id);
        } else if (ind(kIndCallheld) != '0') {
          activate_first_held();
          moved = true;
        }
      } else {
        btui_ag_drop_calls_in_state(BTUI_AG_CALL_ACTIVE);
        // After the active calls are released, a waiting call is preferred to a held one.
        if (ind(kIndCallsetup) == '1') {
          activate_setup();
          btui_ag_proc_call_event(handle, BTUI_AG_EVT_ANSWER, v.hdr.app_id);
        } else if (ind(kIndCallheld) == '0') {
          btui_ag_proc_call_event(handle, BTUI_AG_EVT_HANGUP, v.hdr.app_id);
        } else {
          activate_first_held();
          // With one active and two held calls, dropping the active one and activating a held one
          // leaves the digit at 1, so the change has to be forced through.
          moved = true;
        }
      }
      break;
    case '2':
      if (x != 0) {
        for (tBTUI_AG_CALL& call : btui_ag_call_ent) {
          // The named call stays active alone and every other active call goes on hold.
          if (call.in_use && call.state == BTUI_AG_CALL_ACTIVE && call.call_id != x) {
            call.state = BTUI_AG_CALL_HELD;
            APPL_TRACE_DEBUG("Call %d moved to HELD from ACTIVE", call.call_id);
            moved = true;
          }
        }
      } else {
        // The calls made active here stay so; every other active call goes on hold.
        bool keep[BTUI_AG_MAX_CALLS] = {};
        if (ind(kIndCallsetup) == '1') {
          if (tBTUI_AG_CALL* p = activate_setup()) {
            // The flags go by position in the array and not by call id, hence the pointer
            // difference.
            keep[p - btui_ag_call_ent] = true;
          } else {
            APPL_TRACE_DEBUG("Failed to find call in callsetup");
          }
          btui_ag_proc_call_event(handle, BTUI_AG_EVT_ANSWER, v.hdr.app_id);
        } else {
          for (int i = 0; i < BTUI_AG_MAX_CALLS; ++i) {
            tBTUI_AG_CALL& call = btui_ag_call_ent[i];
            if (call.in_use && call.state == BTUI_AG_CALL_HELD) {
              call.state = BTUI_AG_CALL_ACTIVE;
              keep[i] = true;
              moved = true;
            }
          }
        }
        // Without the flags the calls just made active would go straight back on hold. With A
        // active and B held, B becomes active and is kept, then A is held; the digit stays 1 and
        // `moved` gets it reported.
        for (int i = 0; i < BTUI_AG_MAX_CALLS; ++i) {
          tBTUI_AG_CALL& call = btui_ag_call_ent[i];
          if (call.in_use && call.state == BTUI_AG_CALL_ACTIVE && !keep[i]) {
            call.state = BTUI_AG_CALL_HELD;
            APPL_TRACE_DEBUG("Call %d moved to HELD from ACTIVE", call.call_id);
            moved = true;
          }
        }
      }
      break;
    case '3':
      if (ind(kIndCallsetup) == '1') {
        activate_setup();
        btui_ag_proc_call_event(handle, BTUI_AG_EVT_ANSWER, v.hdr.app_id);
      }
      // The move stands to the left of the || so that it runs whatever `moved` holds.
      moved = btui_ag_move_calls(BTUI_AG_CALL_HELD, BTUI_AG_CALL_ACTIVE) || moved;
      break;
    default:  // '4'
      for (tBTUI_AG_CALL& call : btui_ag_call_ent) {
        if (call.in_use) btui_ag_drop_call(call.call_id);
      }
      // One event is enough for all the calls: the list is already empty, so the active state
      // finds nothing left and goes idle.
      btui_ag_proc_call_event(handle, BTUI_AG_EVT_HANGUP, v.hdr.app_id);
      break;
  }
  // Compares with the digit as it stands now, so a change already reported through
  // btui_ag_proc_call_event above is not sent twice.
  update_callheld(ind(kIndCallheld), moved);
}

void on_hangup(const tBTA_AG_VAL& v) {
  UINT8 active = 0, held = 0;
  btui_ag_count_calls(&active, &held);
  // Calls already up come before one in set-up. With an active and a waiting call only the active
  // one is dropped, and on_active then lets the waiting one ring.
  if (active != 0 || held != 0) {
    btui_ag_drop_calls_in_state(BTUI_AG_CALL_ACTIVE);
  } else if (const tBTUI_AG_CALL* p = btui_ag_get_call_in_setup()) {
    btui_ag_drop_call(p->call_id);
  }
  btapp_ag_cb.cur_handle = v.hdr.handle;
  btui_ag_proc_call_event(v.hdr.handle, BTUI_AG_EVT_HANGUP, v.hdr.app_id);
}

void on_bvra(const tBTA_AG_VAL& v) {
  tBTAPP_AG_INST* p = inst_of(v.hdr.app_id);
  if (p == nullptr) return;
  if (v.num != 0) {
    // No recognition while a call is on: the unit hears that it did not start.
    if (btapp_ag_cb.call_state == BTAPP_AG_CALL_ACTIVE) {
      btui_ag_send_error(v.hdr.handle, 3);
      return;
    }
    btui_ag_send_ok(v.hdr.handle);
    // A repeated request is still answered with OK, but the audio is not opened a second time.
    if (!p->vr) {
      p->vr = 1;
      btapp_ag_cb.cur_handle = v.hdr.handle;
      BTA_AgAudioOpen(v.hdr.handle);
    }
    return;
  }
  btui_ag_send_ok(v.hdr.handle);
  if (p->vr) {
    p->vr = 0;
    // Outside the idle state the audio link may be carrying a call, so it is left open when
    // recognition stops.
    if (p->audio && btapp_ag_cb.call_state == BTAPP_AG_CALL_IDLE) BTA_AgAudioClose(v.hdr.handle);
  }
}

void on_btrh(const tBTA_AG_VAL& v) {
  if (v.num == kBtrhQuery) {
    tBTA_AG_RES_DATA data{};
    data.ok_flag = BTA_AG_OK_CONTINUE;
    data.num = btapp_ag_cb.btrh_state;
    BTA_AgResult(v.hdr.handle, BTA_AG_BTRH_RES, &data);
    return;
  }
  // The event carries no value, so the state machine reads the command from the control block; it
  // must be stored before the event is sent.
  btapp_ag_cb.btrh_cmd = static_cast<UINT8>(v.num);
  btapp_ag_cb.cur_handle = v.hdr.handle;
  btui_ag_proc_call_event(v.hdr.handle, BTUI_AG_EVT_BTRH, v.hdr.app_id);
}

void on_clcc(const tBTA_AG_VAL& v) {
  UINT8 active = 0, held = 0;
  // The counts cover the whole list and are needed for each line, because the status and the
  // conference flag of one call depend on the others.
  btui_ag_count_calls(&active, &held);
  for (const tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (!c.in_use) continue;
    char line[BTA_AG_RES_STR_LEN];
    // The fields are id, direction, status, mode, conference flag, number and type. Mode 0 means
    // voice. A single dialled call that is active begins "1,0,0,0,0,".
    std::snprintf(line, sizeof(line), "%d,%d,%d,0,%d,\"%s\",%d", c.call_id, c.direction,
                  btui_ag_clcc_status(c.state, active), btui_ag_clcc_mpty(c.state, active, held), c.number, c.type);
    send_text(v.hdr.handle, BTA_AG_CLCC_RES, line, BTA_AG_OK_DONE);
  }
  // An empty list gives this OK alone.
  btui_ag_send_ok(v.hdr.handle);
}

void on_unat(const tBTA_AG_VAL& v) {
  if (std::strcmp(v.str, "+CGMI") == 0) {
    send_text(v.hdr.handle, BTA_AG_UNAT_RES, btui_ag_manufacturer_name, BTA_AG_OK_CONTINUE);
  } else if (std::strcmp(v.str, "+CLIR=0") == 0) {
    btui_ag_send_ok(v.hdr.handle);
  } else if (sms_send_pending) {
    // The message body.
    sms_send_pending = 0;
    btui_ag_send_ok(v.hdr.handle);
  } else if (std::strncmp(v.str, "+CMGS", 5) == 0) {
    // The next text that is not one of the two commands tested first is taken as the message body,
    // whatever it contains, and clears the flag.
    sms_send_pending = 1;
    btui_ag_send_ok(v.hdr.handle);
  } else {
    btui_ag_send_error(v.hdr.handle, kErrNotSupported);
  }
}

// A decimal field of at most four digits; -1 for anything else.
int small_decimal(const char* p, const char* p_end) {
  // The end is exclusive. Empty fields and signs are refused, so -1 cannot be mistaken for a
  // parsed value, and four digits keep the result at 9999 or below.
  if (p == p_end || p_end - p > 4) return -1;
  int n = 0;
  for (; p != p_end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

void on_biev(const tBTA_AG_VAL& v) {
  // "1,0" gives id 1 and value 0. Without a comma both become -1, which the range check below
  // reports.
  const char* p_comma = std::strchr(v.str, ',');
  const int id = p_comma != nullptr ? small_decimal(v.str, p_comma) : -1;
  const int value = p_comma != nullptr ? small_decimal(p_comma + 1, v.str + std::strlen(v.str)) : -1;
  APPL_TRACE_DEBUG("AG receives BIEV ind_id %d ind_val %d", id, value);
  // The module has answered the command already; a value out of range is only noted.
  if (id < 0 || id > kHfInd[0].id || value < kHfInd[id].min || value > kHfInd[id].max) {
    APPL_TRACE_WARNING("HF indicator %d value %d out of range", id, value);
  }
}

}  // namespace

// ----- The call list -------------------------------------------------------------------------------

const char* btui_ag_call_state_str(UINT8 state) {
  switch (state) {
    case BTUI_AG_CALL_NONE: return "NONE";
    case BTUI_AG_CALL_INCOMING: return "INCOMING";
    case BTUI_AG_CALL_OUTGOING: return "OUTGOING";
    case BTUI_AG_CALL_ACTIVE: return "ACTIVE";
    case BTUI_AG_CALL_HELD: return "ACTIVE_HELD";
    default: return "UNKNOWN";
  }
}

UINT8 btui_ag_get_new_call_id() {
  // Gives the lowest id not in use: with 1 and 3 taken, the result is 2. Zero means none, and is
  // also the id of a freed entry.
  for (UINT8 id = 1; id <= BTUI_AG_MAX_CALLS; ++id) {
    bool taken = false;
    for (const tBTUI_AG_CALL& c : btui_ag_call_ent) taken = taken || (c.in_use && c.call_id == id);
    if (!taken) return id;
  }
  APPL_TRACE_ERROR("btui_ag_get_new_call_id : No call ID available");
  return 0;
}

tBTUI_AG_CALL* btui_ag_get_free_call() {
  // The entry is not reserved. Until the caller sets in_use, the next search returns the same one.
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (!c.in_use) return &c;
  }
  return nullptr;
}

tBTUI_AG_CALL* btui_ag_get_call_by_id(UINT8 id) {
  tBTUI_AG_CALL* found = nullptr;
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && c.call_id == id) found = &c;
  }
  return found;
}

tBTUI_AG_CALL* btui_ag_get_call_in_setup() {
  // If two calls were in set-up at once, the later array entry would be returned.
  tBTUI_AG_CALL* found = nullptr;
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && (c.state == BTUI_AG_CALL_INCOMING || c.state == BTUI_AG_CALL_OUTGOING)) found = &c;
  }
  return found;
}

BOOLEAN btui_ag_is_call_in_setup() { return btui_ag_get_call_in_setup() != nullptr; }

void btui_ag_count_calls(UINT8* p_active, UINT8* p_held) {
  *p_active = 0;
  *p_held = 0;
  // Calls in set-up are in neither count, so two zeros do not mean an empty list.
  for (const tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (!c.in_use) continue;
    if (c.state == BTUI_AG_CALL_ACTIVE) ++*p_active;
    if (c.state == BTUI_AG_CALL_HELD) ++*p_held;
  }
}

UINT8 btui_ag_callheld_value() {
  UINT8 active = 0, held = 0;
  btui_ag_count_calls(&active, &held);
  // 0 means no call is held, 1 held beside an active one, 2 held only. A call being dialled is not
  // active, so one held call and one in set-up give 2.
  if (held == 0) return 0;
  return active != 0 ? 1 : 2;
}

void btui_ag_drop_call(UINT8 id) {
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && c.call_id == id) {
      APPL_TRACE_DEBUG("Original Call %d in state %s Dropped", c.call_id, btui_ag_call_state_str(c.state));
      // Only in_use and the id are cleared. State and number stay behind, which is why the
      // searches test in_use first. An id that is not in the list changes nothing.
      c.in_use = 0;
      c.call_id = 0;
      return;
    }
  }
}

void btui_ag_drop_calls_in_state(UINT8 state) {
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && c.state == state) btui_ag_drop_call(c.call_id);
  }
}

BOOLEAN btui_ag_move_calls(UINT8 from, UINT8 to) {
  BOOLEAN moved = FALSE;
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    if (c.in_use && c.state == from) {
      c.state = to;
      APPL_TRACE_DEBUG("Call %d moved to %s from %s", c.call_id, btui_ag_call_state_str(to),
                       btui_ag_call_state_str(from));
      moved = TRUE;
    }
  }
  return moved;
}

void btui_ag_copy_number(char* p_dst, const char* p_src, int max) {
  // Stops at the ';' that ends a dialled number, so "5550142;" is stored without it. `max` does
  // not count the terminator, so the destination needs max + 1 bytes.
  int n = 0;
  while (n < max && p_src[n] != '\0' && p_src[n] != ';') {
    p_dst[n] = p_src[n];
    ++n;
  }
  p_dst[n] = '\0';
}

void btui_ag_reset_calls() {
  // The stored numbers are left as they are, because later dials without digits need them.
  for (tBTUI_AG_CALL& c : btui_ag_call_ent) {
    c.in_use = 0;
    c.call_id = 0;
    c.state = BTUI_AG_CALL_NONE;
    c.number[0] = '\0';
    c.type = BTUI_AG_NUM_NATIONAL;
  }
}

// ----- Replies -------------------------------------------------------------------------------------

void btui_ag_send_ok(UINT16 handle) {
  tBTA_AG_RES_DATA data{};
  data.ok_flag = BTA_AG_OK_CONTINUE;
  BTA_AgResult(handle, BTA_AG_UNAT_RES, &data);
}

void btui_ag_send_error(UINT16 handle, UINT16 code) {
  tBTA_AG_RES_DATA data{};
  data.ok_flag = BTA_AG_OK_ERROR;
  data.errcode = code;
  BTA_AgResult(handle, BTA_AG_UNAT_RES, &data);
}

void btui_ag_atd_err_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  // The error code is read when the timer runs out, so a change made after the dial still counts.
  btui_ag_send_error(static_cast<UINT16>(p_tle->param), btapp_ag_cb.atd_err_code);
}

UINT8 btui_ag_clcc_status(UINT8 state, UINT8 active) {
  switch (state) {
    // An incoming call is reported as waiting, 5, beside an active call and as incoming, 4,
    // otherwise. A held call alone does not make it waiting.
    case BTUI_AG_CALL_INCOMING: return active != 0 ? 5 : 4;
    case BTUI_AG_CALL_OUTGOING: return 2;
    case BTUI_AG_CALL_ACTIVE: return 0;
    case BTUI_AG_CALL_HELD: return 1;
    default:
      APPL_TRACE_ERROR("Unknown Call State %d", state);
      return 0;
  }
}

UINT8 btui_ag_clcc_mpty(UINT8 state, UINT8 active, UINT8 held) {
  // A conference takes at least two calls in the same state: with two active and one held, the
  // active ones give 1 and the held one 0.
  return ((state == BTUI_AG_CALL_ACTIVE && active > 1) || (state == BTUI_AG_CALL_HELD && held > 1)) ? 1 : 0;
}

BOOLEAN btui_ag_check_memdial(const char* p_text) {
  // Text without the '>' is not a memory dial and passes. A location must have one to four
  // characters: ">12;" passes, ">;" and ">12345;" do not.
  if (p_text[0] != '>') return TRUE;
  int n = 0;
  while (p_text[1 + n] != '\0' && p_text[1 + n] != ';') ++n;
  return n >= 1 && n <= 4;
}

// ----- Entry points --------------------------------------------------------------------------------

void btui_platform_ag_init() {
  // A pending dial error must not stay linked in the task's timer list.
  btui_app_stop_timer(&btapp_ag_cb.tle);
  tBTAPP_AG_INST inst[BTAPP_AG_NUM_INST];
  // The instances are set aside because the whole control block is cleared below. Only their
  // handles are put back; the other fields start afresh.
  std::memcpy(inst, btapp_ag_cb.inst, sizeof(inst));
  const UINT8 enabled = btapp_ag_cb.enabled;
  btapp_ag_cb = {};
  // The registration already happened: keep the handles and the enable state.
  btapp_ag_cb.enabled = enabled;
  for (int i = 0; i < BTAPP_AG_NUM_INST; ++i) {
    btapp_ag_cb.inst[i].handle = inst[i].handle;
    btapp_ag_cb.inst[i].spk_gain = 7;
    btapp_ag_cb.inst[i].mic_gain = 7;
  }
  // Single digits with commas between them, as ind() and set_ind() require. The call, set-up and
  // held digits start at 0, matching the idle state and the empty list.
  std::strcpy(btapp_ag_cb.ind, "0,0,1,3,0,3,0,0");
  btapp_ag_cb.inband_ring = (btui_cfg.ag_features & BTA_AG_FEAT_INBAND) ? 1 : 0;
  btapp_ag_cb.btrh_state = 4;
  // Needed after the clearing: a zero left here would count as an error code and refuse every
  // dial.
  btapp_ag_cb.atd_err_code = kNoAtdError;
  btapp_ag_cb.atd_err_timer = 0;
  btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
  sms_send_pending = 0;
  btui_ag_reset_calls();
}

void btui_ag_proc_call_event(UINT16 handle, UINT8 event, UINT8 inst) {
  APPL_TRACE_DEBUG("btui ag call event:%d state:%d", event, btapp_ag_cb.call_state);
  // Read before the handler runs, because on_active may overwrite the digit itself.
  const char before = ind(kIndCallheld);
  switch (btapp_ag_cb.call_state) {
    case BTAPP_AG_CALL_IDLE: on_idle(handle, event); break;
    case BTAPP_AG_CALL_RINGING: on_ringing(handle, event); break;
    case BTAPP_AG_CALL_DIALLING: on_dialling(handle, event, inst); break;
    case BTAPP_AG_CALL_ACTIVE: on_active(handle, event, inst); break;
    case BTAPP_AG_CALL_HELD_INCOMING: on_held_incoming(handle, event); break;
    default: break;
  }
  // Picks up whatever callheld change follows from the list, including changes the sender made
  // before the event. Only a different digit is reported.
  update_callheld(before, false);
}

void btui_platform_ag_event(UINT8 event, tBTA_AG* p_data) {
  const tBTA_AG_VAL& v = p_data->val;
  APPL_TRACE_DEBUG("btui_platform_ag_event event %d", event);
  APPL_TRACE_DEBUG("  handle:%d app_id:%d", v.hdr.handle, v.hdr.app_id);
  char buf[8];
  // A dial event carries the number being called, so that text is shortened in the trace.
  APPL_TRACE_DEBUG("  num:%d str:%s", v.num, event == BTA_AG_AT_D_EVT ? masked(v.str, buf) : v.str);
  switch (event) {
    case BTA_AG_SPK_EVT:
    case BTA_AG_MIC_EVT: on_gain(event, v); break;
    case BTA_AG_AT_CKPD_EVT: on_ckpd(v); break;
    case BTA_AG_AT_A_EVT:
      btapp_ag_cb.cur_handle = v.hdr.handle;
      // The list entry is made active before the event, as the state machine expects. With no call
      // in set-up the event is sent all the same, and the phone state decides what it does.
      if (activate_setup() == nullptr) APPL_TRACE_DEBUG("No call in call setup to Answer");
      btui_ag_proc_call_event(v.hdr.handle, BTUI_AG_EVT_ANSWER, v.hdr.app_id);
      break;
    case BTA_AG_AT_D_EVT: on_dial(v); break;
    case BTA_AG_AT_CHLD_EVT: on_chld(v); break;
    case BTA_AG_AT_CHUP_EVT: on_hangup(v); break;
    case BTA_AG_AT_CIND_EVT: send_text(v.hdr.handle, BTA_AG_CIND_RES, btapp_ag_cb.ind, BTA_AG_OK_DONE); break;
    case BTA_AG_AT_BINP_EVT: {
      char text[BTA_AG_RES_STR_LEN];
      std::snprintf(text, sizeof(text), "\"%s\"", btui_ag_voice_tag_num);
      send_text(v.hdr.handle, BTA_AG_BINP_RES, text, BTA_AG_OK_CONTINUE);
      break;
    }
    case BTA_AG_AT_BLDN_EVT: on_redial(v); break;
    case BTA_AG_AT_BVRA_EVT: on_bvra(v); break;
    case BTA_AG_AT_NREC_EVT: APPL_TRACE_DEBUG("BTUI received BTA_AG_AT_NREC_EVT"); break;
    case BTA_AG_AT_CNUM_EVT: {
      char text[BTA_AG_RES_STR_LEN];
      // The leading comma leaves the name field empty, and the closing 4 marks a voice number.
      std::snprintf(text, sizeof(text), ",\"%s\",%d,,4", btui_ag_subscriber_num, BTUI_AG_NUM_NATIONAL);
      send_text(v.hdr.handle, BTA_AG_CNUM_RES, text, BTA_AG_OK_CONTINUE);
      break;
    }
    case BTA_AG_AT_BTRH_EVT: on_btrh(v); break;
    case BTA_AG_AT_CLCC_EVT: on_clcc(v); break;
    case BTA_AG_AT_COPS_EVT: {
      char text[BTA_AG_RES_STR_LEN];
      std::snprintf(text, sizeof(text), "1,0,\"%s\"", btui_ag_operator_name);
      send_text(v.hdr.handle, BTA_AG_COPS_RES, text, BTA_AG_OK_CONTINUE);
      break;
    }
    case BTA_AG_AT_UNAT_EVT: on_unat(v); break;
    case BTA_AG_AT_CBC_EVT: APPL_TRACE_DEBUG("HF Battery Level Received: %d percent", v.num); break;
    case BTA_AG_AT_BAC_EVT: APPL_TRACE_DEBUG("AG preferred codec is %d 1=CVSD 2=MSBC", v.num); break;
    case BTA_AG_AT_BCS_EVT: APPL_TRACE_DEBUG("AG final selected codec is %d 1=CVSD 2=MSBC", v.num); break;
    case BTA_AG_AT_BIND_EVT: APPL_TRACE_DEBUG("AG receives BIND %s", v.str); break;
    case BTA_AG_AT_BIEV_EVT: on_biev(v); break;
    default: break;
  }
  // Runs after the handler and for every event, including those with no case above.
  btui_app_swrap_ag_report(btapp_ag_report_code(event), p_data);
}
