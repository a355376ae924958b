/*
 * Turns the phone's hands-free reports into the call state of a connection and into call messages
 * for the client. The CIND names give the indicator positions, the CIND values the starting state,
 * and CIEV reports then change single values, while +CLCC lines fill in the call records.
 * Connection state and flags are guarded by hfp_mutex(); messages, commands and thread joins wait
 * until it is released. Separate threads time an incoming call without a number, the setup after
 * an answer, and the repeated list requests. They have to be stopped and ended before
 * HfpCallStateReset prepares a new run.
 */
#include "services/phone/hfp_call_state.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_seam.h"

namespace {

constexpr UINT16 kCodecCvsd = 1;
constexpr char kCodecCvsdText[] = "1";
constexpr char kIncomingNoNumber[] = "CMD=BT_HFP_INCOMING_CALL_RES;PHONE_NUM=;CONTACT_NAME=";

// Call-record status and direction values of a +CLCC line.
enum : UINT8 {
  kClccActive = 0,
  kClccHeld = 1,
  kClccDialing = 2,
  kClccAlerting = 3,
  kClccIncoming = 4,
  kClccWaiting = 5,
};
constexpr UINT8 kClccDirIncoming = 1;
// One below the length, which leaves room for the terminating zero.
constexpr size_t kCallNumberMax = BTUI_HS_CALL_NUM_LEN - 1;

// ----- Names for the log ---------------------------------------------------------------------------

const char* const kCallNames[] = {"NO CALL", "ACTIVE CALL"};
const char* const kCallsetupNames[] = {"CALLSETUP DONE", "INCOMING CALL", "OUTGOING CALL", "ALERTING REMOTE"};
const char* const kServiceNames[] = {"NO SERVICE", "SERV(CS) AVAIL", "SERV(VOIP) AVAIL", "SERV(CS,VOIP) AVAIL"};
const char* const kRoamNames[] = {"HOME NETWORK", "ROAMING"};
const char* const kCallheldNames[] = {"NONE ON-HOLD", "ACTIVE+HOLD", "ALL ON-HOLD"};
const char* const kBearerNames[] = {"BEARER WLAN",      "BEARER BLUETOOTH", "BEARER WIRED",     "BEARER 2G_3G",
                                    "BEARER WIMAX",     "BEARER RESERVED1", "BEARER RESERVED2", "BEARER RESERVED3"};

// Indexed by the command code in btapp_hs_process_ok_evt, so the order must follow the values of
// the BTA_HS_*_CMD constants.
const char* const kCommandNames[] = {
    "BTA_HS_SPK_CMD",  "BTA_HS_MIC_CMD",  "BTA_HS_CKPD_CMD", "BTA_HS_A_CMD",    "BTA_HS_BINP_CMD",
    "BTA_HS_BVRA_CMD", "BTA_HS_BLDN_CMD", "BTA_HS_CHLD_CMD", "BTA_HS_CHUP_CMD", "BTA_HS_CIND_CMD",
    "BTA_HS_CNUM_CMD", "BTA_HS_D_CMD",    "BTA_HS_NREC_CMD", "BTA_HS_VTS_CMD",  "BTA_HS_BTRH_CMD",
    "BTA_HS_COPS_CMD", "BTA_HS_CMEE_CMD", "BTA_HS_CLCC_CMD", "BTA_HS_BCC_CMD",  "BTA_HS_BCS_CMD",
    "BTA_HS_BAC_CMD",  "BTA_HS_BIA_CMD",  "BTA_HS_BIND_CMD", "BTA_HS_BIEV_CMD", "BTA_HS_UNAT_CMD",
};

// A value outside its table is shown as a number.
template <size_t N>
std::string IndName(const char* const (&names)[N], UINT8 value) {
  return value < N ? names[value] : std::to_string(value);
}

// ----- Reading the phone's texts -----------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The event's text as far as the parsers may read it.
std::string Bounded(const char* text) {
  if (text == nullptr) return std::string();
  // strnlen stops at the limit, so a text without a terminator is cut there and not read further.
  return std::string(text, strnlen(text, kHfpAtTextMax));
}

// ----- Events between the threads ----------------------------------------------------------------

// A count of signals: a waiter that noted the count before it waits sees every signal after that,
// however soon the signal came (a set-and-reset of an event would be lost between the two).
class Signal {
 public:
  uint64_t Count() {
    std::lock_guard<os::Mutex> lock(mu_);
    return count_;
  }
  void Raise() {
    std::lock_guard<os::Mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  void Stop() {
    std::lock_guard<os::Mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // For use when no thread waits: a waiter that had not yet seen the stop would miss it and wait
  // on.
  void Reset() {
    std::lock_guard<os::Mutex> lock(mu_);
    count_ = 0;
    stopped_ = false;
  }
  bool Stopped() {
    std::lock_guard<os::Mutex> lock(mu_);
    return stopped_;
  }
  // Until the count moved past `since` (true) or the stop; with a limit, also until it passed.
  bool WaitPast(uint64_t since, uint32_t limit_ms) {
    std::unique_lock<os::Mutex> lock(mu_);
    // Compares counts, not a flag: if the caller noted 4 and a Raise made it 5 before this call,
    // the wait ends at once.
    const auto moved = [&] { return count_ != since || stopped_; };
    os::GetClock().WaitFor(lock, cv_, limit_ms, moved);
    // False covers both the time-out and the stop; callers tell them apart with Stopped().
    return count_ != since && !stopped_;
  }
  bool WaitPast(uint64_t since) {
    std::unique_lock<os::Mutex> lock(mu_);
    os::GetClock().Wait(lock, cv_, [&] { return count_ != since || stopped_; });
    return !stopped_;
  }

 private:
  os::Mutex mu_;
  os::CondVar cv_;
  uint64_t count_ = 0;
  bool stopped_ = false;
};

// g_clip_event_callback: a CLIP, an incoming callsetup or the audio's close ends the time-out.
Signal g_clip_event;
// The call-setup timer: started by the answer, ended by the call-setup-done event.
Signal g_call_setup_start;
Signal g_call_setup_done;
// The done count at the last answer; a done event counted after it ends the time-out.
uint64_t g_call_setup_done_since = 0;  // under g_call_setup_mu
os::Mutex g_call_setup_mu;

// The call-list timer's sleep and its event (manual reset); both end at the stop.
struct ClccTimer {
  os::Mutex mu;
  os::CondVar cv;
  bool event = false;
  bool stopped = false;
} g_clcc;

// The incoming-call time-out thread of the call that rings now.
os::Mutex g_incoming_mu;
// Must be joined before a new thread is assigned, since assigning over a joinable std::thread
// terminates the program.
std::thread g_incoming_thread;

// Timer flags, under hfp_mutex().
bool isGetHfpCallBack = false;
// False from a request by the timer until a +CLCC line arrives or the ringing is over, so that
// requests do not pile up. Starts true to let the first one through.
bool isGetClccCallBack = true;
std::wstring g_caller_number;

// Also called with hfp_mutex() held. The lock order is therefore hfp_mutex() first, then
// g_clcc.mu; taking them the other way round could deadlock.
void SetClccEvent(bool set) {
  std::lock_guard<os::Mutex> lock(g_clcc.mu);
  g_clcc.event = set;
  if (set) g_clcc.cv.notify_all();
}

void SetCallSetupDone() { g_call_setup_done.Raise(); }

// Needs hfp_mutex(). isAnswerCall stays as it is, because it steers the call-list timer.
void ClearCallFlags() {
  hfp_flags.bHasNotifyIncomingCall = false;
  hfp_flags.bHasAnsweredCall = false;
  hfp_flags.bIsDialFromPC = false;
  hfp_flags.bIsAnswerFromPC = false;
  hfp_flags.IsIncomingCall = false;
}

void IncomingCallTimeout(uint64_t since) {
  if (g_clip_event.WaitPast(since, kHfpIncomingCallTimeoutMs)) {
    HfpLog("[HFPServer] Signal by CLIP event!\n");
    return;
  }
  // The wait also returns false at the stop, after which no message may go out.
  if (g_clip_event.Stopped()) return;
  HfpLog("[HFPServer] Reach incomingcall timeout, update incoming call callback\n");
  bool notify = false;
  {
    HfpLock lock(hfp_mutex());
    const UINT8 call = btui_hsc_cb.conn_cb[0].ind_val[BTUI_HS_IND_CALL];
    // Tested and set under one lock, so that a call already announced is not announced again. With
    // a call active, nothing is sent either.
    if (!hfp_flags.bHasNotifyIncomingCall && call == 0) {
      notify = true;
      hfp_flags.bHasNotifyIncomingCall = true;
      hfp_flags.IsIncomingCall = true;
    } else if (call == 1) {
      HfpLog("[HFPServer] Ignore second incoming call, call is active!\n");
    }
  }
  if (notify) sendMessage(kIncomingNoNumber);
}

// BTU task. The previous time-out has been told to end; it is joined here, so that one runs at most.
void StartIncomingTimeout() {
  std::lock_guard<os::Mutex> lock(g_incoming_mu);
  // The thread joined here may still need hfp_mutex(), so the caller must not hold it.
  // CallsetupChanged has raised the signal by now, which keeps the join short.
  if (g_incoming_thread.joinable()) g_incoming_thread.join();
  // HfpIncomingTimeoutStop sets the stop before it takes g_incoming_mu. Either this test sees the
  // stop, or that function finds the new thread and joins it.
  if (g_clip_event.Stopped()) return;
  // Read before the thread exists, so that a CLIP that comes while the thread starts up still
  // counts.
  const uint64_t since = g_clip_event.Count();
  g_incoming_thread = std::thread(IncomingCallTimeout, since);
}

// What an indicator change does once the lock is let go.
struct Followups {
  std::vector<std::string> sends;
  bool request_list = false;
  bool start_incoming = false;
};

// The call-state flags from the indicator values, after every change. Under hfp_mutex().
void UpdateFlagsAfterChange(tBTUI_HS_CONN* p, UINT8 setup_before) {
  UINT8* val = p->ind_val;
  UINT16& st = p->call_state;
  if (val[BTUI_HS_IND_CALLHELD] != 0) {
    st |= BTUI_HS_ST_CALL_HELD;
  } else {
    st &= static_cast<UINT16>(~BTUI_HS_ST_CALL_HELD);
  }
  if (val[BTUI_HS_IND_CALL] == 1) {
    HfpLog("[HFPServer]Set call active\n");
    st |= BTUI_HS_ST_CALL_ACTIVE;
    if (val[BTUI_HS_IND_CALLSETUP] == 0) st &= static_cast<UINT16>(~BTUI_HS_ST_RINGING);
    if (st & BTUI_HS_ST_OUT_CALL_SETUP) {
      st &= static_cast<UINT16>(~BTUI_HS_ST_OUT_CALL_SETUP);
      // The outgoing call has connected, but its setup value may still read 2 or 3. Without this
      // reset the test further down would set OUT_CALL_SETUP again right after it was cleared.
      if (val[BTUI_HS_IND_CALLSETUP] == 2 || val[BTUI_HS_IND_CALLSETUP] == 3) val[BTUI_HS_IND_CALLSETUP] = 0;
    }
  } else {
    HfpLog("[HFPServer]Set call inactive\n");
    st &= static_cast<UINT16>(~(BTUI_HS_ST_CALL_ACTIVE | BTUI_HS_ST_CALL_WAITING | BTUI_HS_ST_OUT_CALL_SETUP));
  }
  // Read after the block above, which may have changed it to 0.
  const UINT8 setup = val[BTUI_HS_IND_CALLSETUP];
  if (setup_before == 0 && setup == 1) {
    // A second incoming call during an active one does not set the ringing state.
    if (!(st & BTUI_HS_ST_CALL_ACTIVE)) {
      st |= BTUI_HS_ST_RINGING;
      p->ring = TRUE;
    }
  } else if (setup_before == 1 && setup != 1) {
    // The incoming call was answered, refused or given up, so it neither rings nor waits now.
    st &= static_cast<UINT16>(~(BTUI_HS_ST_RINGING | BTUI_HS_ST_CALL_WAITING));
  }
  if (setup == 2 || setup == 3) {
    st |= BTUI_HS_ST_OUT_CALL_SETUP;
    APPL_TRACE_EVENT("[HFP]Conn Handle %d set as last dialed", BTUI_HS_HANDLE);
    p->last_dialed = TRUE;
  } else {
    st &= static_cast<UINT16>(~BTUI_HS_ST_OUT_CALL_SETUP);
  }
}

// Needs hfp_mutex(). Messages are queued in `out`, not sent.
void CallChanged(UINT8 value, Followups& out) {
  HfpLog("[HFPServer]Call Ind: %s \n", IndName(kCallNames, value).c_str());
  hfp_flags.bHasNotifyIncomingCall = false;
  if (value == 1) {
    HfpLog("[HFPServer] bHasAnsweredCall = %d, bIsDialFromPC = %d, bIsAnswerFromPC = %d, IsIncomingCall = %d\n",
           hfp_flags.bHasAnsweredCall, hfp_flags.bIsDialFromPC, hfp_flags.bIsAnswerFromPC, hfp_flags.IsIncomingCall);
    // bHasAnsweredCall keeps a repeated call=1 from reporting the call twice. A call that was
    // neither dialled from the PC nor flagged as incoming is not reported.
    if (!hfp_flags.bHasAnsweredCall && (hfp_flags.bIsDialFromPC || hfp_flags.IsIncomingCall)) {
      HfpLog("[HFPServer] call connected, send to client.\n");
      out.sends.push_back(kHfpCallStatusActive);
      hfp_flags.bHasAnsweredCall = true;
    }
    // Ends the wait in call_setup_timer_entry, which would otherwise report the connected call as
    // ended when its limit passes.
    SetCallSetupDone();
  } else if (value == 0) {
    HfpLog("[HFPServer] bHasNotifyIncomingCall = %d, bIsDialFromPC = %d, bIsAnswerFromPC = %d, IsIncomingCall = %d\n",
           hfp_flags.bHasNotifyIncomingCall, hfp_flags.bIsDialFromPC, hfp_flags.bIsAnswerFromPC,
           hfp_flags.IsIncomingCall);
    // Tested before the flags are cleared below, as they tell whether the end of this call is to
    // be reported.
    if (hfp_flags.bIsDialFromPC || hfp_flags.IsIncomingCall) {
      HfpLog("[HFPServer] call disconnected, send to client.\n");
      out.sends.push_back(kHfpCallStatusEnded);
      SetCallSetupDone();
    }
    hfp_flags.bHasAnsweredCall = false;
    hfp_flags.bIsDialFromPC = false;
    hfp_flags.bIsAnswerFromPC = false;
    hfp_flags.IsIncomingCall = false;
  }
  out.request_list = true;
}

void CallsetupChanged(const tBTUI_HS_CONN* p, UINT8 value, bool spp_open, Followups& out) {
  const std::string name = IndName(kCallsetupNames, value);
  HfpLog("[HFPServer]Callsetup Ind: %s\n", name.c_str());
  APPL_TRACE_EVENT("[HFP]Callsetup Ind: %s", name.c_str());
  APPL_TRACE_EVENT("Callsetup, call_setup_ind_id = %d", p->ind_pos[BTUI_HS_IND_CALLSETUP]);
  // An outgoing or alerting call shows in the list at once.
  if (btui_cfg.hs_outgoing_clcc && (value == 2 || value == 3)) out.request_list = true;
  if (value == 0) {
    // The call is answered or gone, so the time-out must not announce it any more.
    g_clip_event.Raise();
    // With the call value at 0 the setup ended without a connection. If call=1 came first,
    // CallChanged has cleared bHasNotifyIncomingCall and nothing is sent here.
    if (p->ind_val[BTUI_HS_IND_CALL] == 0 || hfp_flags.bHasNotifyIncomingCall) {
      out.sends.push_back(kHfpCallStatusEnded);
      ClearCallFlags();
      SetCallSetupDone();
    }
  } else if (value == 1) {
    if (spp_open) {
      HfpLog("[HFPServer] BTUI_HS_CALLSETUP_INCOMING, trigger CLCC\n");
      // Cleared before the timer thread is woken, because a set isAnswerCall would end the polling
      // at its first check. The ringing bit that it also needs is set by UpdateFlagsAfterChange
      // under the same lock.
      hfp_flags.isAnswerCall = false;
      SetClccEvent(true);
    }
    hfp_flags.bHasAnsweredCall = false;
    hfp_flags.bHasNotifyIncomingCall = false;
    // Ends the time-out of an earlier call, so that StartIncomingTimeout does not sit out its
    // limit in the join.
    g_clip_event.Raise();
    HfpLog("[HFPServer] CIEV incoming call \n");
    out.start_incoming = true;
  }
}

void OtherChanged(UINT8 slot, UINT8 value) {
  switch (slot) {
    case BTUI_HS_IND_CALLHELD:
      APPL_TRACE_EVENT("[HFP]Hold Ind: %s ", IndName(kCallheldNames, value).c_str());
      break;
    case BTUI_HS_IND_SERVICE:
      APPL_TRACE_EVENT("[HFP]Service Ind: %s", IndName(kServiceNames, value).c_str());
      break;
    case BTUI_HS_IND_ROAM:
      APPL_TRACE_EVENT("[HFP]Roam Ind: %s ", IndName(kRoamNames, value).c_str());
      break;
    case BTUI_HS_IND_BATTCHG:
      APPL_TRACE_EVENT("[HFP]Battery Ind: %d ", value);
      break;
    case BTUI_HS_IND_SIGNAL:
      APPL_TRACE_EVENT("[HFP]Signal Strength Ind: %d ", value);
      break;
    case BTUI_HS_IND_BEARER:
      APPL_TRACE_EVENT("[HFP]Bearer Ind: %s ", IndName(kBearerNames, value).c_str());
      break;
    default:
      break;
  }
}

// The call-list evaluation after the phone's OK to AT+CLCC. Under hfp_mutex().
void EvaluateCallList(tBTUI_HS_CONN* p) {
  UINT16& st = p->call_state;
  int calls = 0;
  bool waiting = false;
  for (const tBTUI_HS_CALL_REC& rec : p->calls) {
    // Index 0 marks an empty slot: the table is zeroed before a request, and accepted indexes
    // start at 1.
    if (rec.idx == 0) continue;
    ++calls;
    const char* dir = rec.dir == kClccDirIncoming ? "INCOMING" : "OUTGOING";
    // The number names a person: it stays out of the traces.
    switch (rec.status) {
      case kClccActive:
        st |= BTUI_HS_ST_CALL_ACTIVE;
        APPL_TRACE_EVENT("[HFP]Active (%s) %s", dir, "(PII)");
        break;
      case kClccHeld:
        st |= BTUI_HS_ST_CALL_HELD;
        APPL_TRACE_EVENT("[HFP]%s ON-HOLD", "(PII)");
        break;
      case kClccDialing:
        // Dialing sets both setup bits by falling through; alerting adds CALL_LIST_SETUP alone.
        st |= BTUI_HS_ST_OUT_CALL_SETUP;
        [[fallthrough]];
      case kClccAlerting:
        st |= BTUI_HS_ST_CALL_LIST_SETUP;
        APPL_TRACE_EVENT("[HFP]DIALING/ALERTING %s", "(PII)");
        break;
      case kClccIncoming:
        st &= static_cast<UINT16>(~BTUI_HS_ST_OUT_CALL_SETUP);
        st |= BTUI_HS_ST_CALL_LIST_SETUP;
        APPL_TRACE_EVENT("[HFP]Incoming Call from %s", "(PII)");
        break;
      case kClccWaiting:
        st |= BTUI_HS_ST_CALL_WAITING;
        waiting = true;
        APPL_TRACE_EVENT("[HFP]Call-Wait for %s", "(PII)");
        break;
      default:
        break;
    }
    APPL_TRACE_DEBUG("[HFP]Call Index %d", rec.idx);
    APPL_TRACE_DEBUG("[HFP]Dir %s", dir);
    APPL_TRACE_DEBUG("[HFP]Mode %s", rec.mode == 1 ? "DATA" : "VOICE");
    APPL_TRACE_DEBUG("[HFP]Multiple Party %s", rec.mpty == 1 ? "CONFERENCE" : "NONE");
    APPL_TRACE_DEBUG("[HFP]Number %s", "(PII)");
  }
  if (calls == 0) {
    APPL_TRACE_EVENT("[HFP]No Active or Held calls");
    // Only the first of these that is set.
    for (UINT16 bit : {BTUI_HS_ST_CALL_ACTIVE, BTUI_HS_ST_RINGING, BTUI_HS_ST_OUT_CALL_SETUP}) {
      if (st & bit) {
        st &= static_cast<UINT16>(~bit);
        break;
      }
    }
  }
  // No record waits, so a waiting state left from an earlier report is out of date.
  if (!waiting) st &= static_cast<UINT16>(~BTUI_HS_ST_CALL_WAITING);
}

}  // namespace

// ----- Indicators ------------------------------------------------------------------------------------

UINT8 btapp_hs_find_ind_index(const char* text, const char* name) {
  const std::string list = Bounded(text);
  const size_t name_len = std::strlen(name);
  bool inside = false;
  UINT8 count = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != '"') continue;
    inside = !inside;
    if (!inside) continue;
    if (list.compare(i + 1, name_len, name) == 0 && i + 1 + name_len < list.size() && list[i + 1 + name_len] == '"') {
      return static_cast<UINT8>(count + 1);
    }
    ++count;
  }
  return 0;
}

// Has to run before the CIND values and CIEV reports of a connection, since both are matched by
// the positions stored here. An indicator at position 0 is ignored there.
void btapp_hs_parse_cind_names(UINT16 handle, const char* text) {
  const std::string list = Bounded(text);
  size_t quotes = 0;
  for (char c : list) quotes += c == '"';
  // A list cut at the limit keeps the names it holds whole; one that ends inside a name is broken.
  if (quotes % 2 != 0 && list.size() < kHfpAtTextMax) {
    HfpLog("[HFPServer] CIND list with unbalanced quotes ignored\n");
    return;
  }
  UINT8 pos[BTUI_HS_NUM_IND];
  pos[BTUI_HS_IND_CALL] = btapp_hs_find_ind_index(list.c_str(), "call");
  pos[BTUI_HS_IND_CALLSETUP] = btapp_hs_find_ind_index(list.c_str(), "callsetup");
  // Accepts the other spelling when the first one is missing.
  if (pos[BTUI_HS_IND_CALLSETUP] == 0) pos[BTUI_HS_IND_CALLSETUP] = btapp_hs_find_ind_index(list.c_str(), "call_setup");
  pos[BTUI_HS_IND_SERVICE] = btapp_hs_find_ind_index(list.c_str(), "service");
  pos[BTUI_HS_IND_BATTCHG] = btapp_hs_find_ind_index(list.c_str(), "battchg");
  pos[BTUI_HS_IND_CALLHELD] = btapp_hs_find_ind_index(list.c_str(), "callheld");
  pos[BTUI_HS_IND_SIGNAL] = btapp_hs_find_ind_index(list.c_str(), "signal");
  pos[BTUI_HS_IND_ROAM] = btapp_hs_find_ind_index(list.c_str(), "roam");
  pos[BTUI_HS_IND_BEARER] = btapp_hs_find_ind_index(list.c_str(), "bearer");
  HfpLock lock(hfp_mutex());
  tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  // Copied in one go under the lock, so that readers see either the old positions or the new ones.
  if (p != nullptr) std::memcpy(p->ind_pos, pos, sizeof pos);
}

void btapp_hs_process_cind_evt(UINT16 handle, const char* text) {
  const std::string values = Bounded(text);
  // The first character of each comma-separated field, blanks before it skipped; '\0' when empty.
  std::vector<char> firsts;
  size_t i = 0;
  for (;;) {
    while (i < values.size() && values[i] == ' ') ++i;
    // One character per field, so values run from 0 to 9. An empty field keeps its place, or later
    // positions would shift: in "1,,5" the 5 stays third.
    firsts.push_back(i < values.size() ? values[i] : '\0');
    const size_t comma = values.find(',', i);
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  HfpLock lock(hfp_mutex());
  tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return;
  UINT8* val = p->ind_val;
  std::memset(val, 0, BTUI_HS_NUM_IND);
  for (int ind = 0; ind < BTUI_HS_NUM_IND; ++ind) {
    const UINT8 n = p->ind_pos[ind];
    // A missing indicator, a position past the end of the values and a field that is no digit all
    // leave the 0 set above.
    if (n == 0 || n > firsts.size()) continue;
    const char c = firsts[n - 1];
    if (IsDigit(c)) val[ind] = static_cast<UINT8>(c - '0');
  }
  UINT16& st = p->call_state;
  // One state is added, by priority: a held call, then an active one (waiting if another comes
  // in), then ringing, then an outgoing setup.
  if (val[BTUI_HS_IND_CALLHELD] != 0) {
    st |= BTUI_HS_ST_CALL_HELD;
  } else if (val[BTUI_HS_IND_CALL] == 1) {
    st |= val[BTUI_HS_IND_CALLSETUP] == 1 ? BTUI_HS_ST_CALL_WAITING : BTUI_HS_ST_CALL_ACTIVE;
  } else if (val[BTUI_HS_IND_CALLSETUP] == 1) {
    st |= BTUI_HS_ST_RINGING;
  } else if (val[BTUI_HS_IND_CALLSETUP] == 2 || val[BTUI_HS_IND_CALLSETUP] == 3) {
    st |= BTUI_HS_ST_OUT_CALL_SETUP;
  }
  APPL_TRACE_EVENT("[HFP]Call: %s ", IndName(kCallNames, val[BTUI_HS_IND_CALL]).c_str());
  APPL_TRACE_EVENT("[HFP]Callsetup: Ind %s ", IndName(kCallsetupNames, val[BTUI_HS_IND_CALLSETUP]).c_str());
  APPL_TRACE_EVENT("[HFP]Service: %s", IndName(kServiceNames, val[BTUI_HS_IND_SERVICE]).c_str());
  APPL_TRACE_EVENT("[HFP]Signal Strength: %d", val[BTUI_HS_IND_SIGNAL]);
  APPL_TRACE_EVENT("[HFP]Roam: %s ", IndName(kRoamNames, val[BTUI_HS_IND_ROAM]).c_str());
  APPL_TRACE_EVENT("[HFP]Battery: %d", val[BTUI_HS_IND_BATTCHG]);
  APPL_TRACE_EVENT("[HFP]Hold: %s ", IndName(kCallheldNames, val[BTUI_HS_IND_CALLHELD]).c_str());
  APPL_TRACE_EVENT("[HFP]Bearer: %s ", IndName(kBearerNames, val[BTUI_HS_IND_BEARER]).c_str());
}

void btapp_hs_process_ciev_evt(UINT16 handle, const char* text) {
  const std::string change = Bounded(text);
  // " <one or two digits>, <one digit>"
  size_t i = 0;
  if (i < change.size() && change[i] == ' ') ++i;
  int index = -1, value = -1;
  if (i < change.size() && IsDigit(change[i])) {
    index = change[i++] - '0';
    // Takes a second digit if there is one: for " 12, 1" the index is 1 * 10 + 2 = 12 and the
    // value 1.
    if (i < change.size() && IsDigit(change[i])) index = index * 10 + (change[i++] - '0');
  }
  if (index >= 0 && i < change.size() && change[i] == ',') {
    ++i;
    if (i < change.size() && change[i] == ' ') ++i;
    if (i < change.size() && IsDigit(change[i])) value = change[i] - '0';
  }
  // The value is still -1 when the index, the comma or the digit after it is missing.
  if (value < 0) {
    HfpLog("[HFPServer] CIEV without index and value ignored\n");
    return;
  }
  // Read before the lock: the bridge has a lock of its own.
  const bool spp_open = phone_seam.spp_link_open() != FALSE;
  Followups out;
  {
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    if (p == nullptr) return;
    // Saved before the new value is stored, as UpdateFlagsAfterChange needs both to see a call
    // start or stop ringing.
    const UINT8 setup_before = p->ind_val[BTUI_HS_IND_CALLSETUP];
    static const UINT8 kOrder[] = {BTUI_HS_IND_CALL,    BTUI_HS_IND_CALLSETUP, BTUI_HS_IND_CALLHELD,
                                   BTUI_HS_IND_SERVICE, BTUI_HS_IND_ROAM,      BTUI_HS_IND_BATTCHG,
                                   BTUI_HS_IND_SIGNAL,  BTUI_HS_IND_BEARER};
    const UINT8 v = static_cast<UINT8>(value);
    for (UINT8 slot : kOrder) {
      // Position 0 is an indicator the phone does not have: no index names it.
      if (p->ind_pos[slot] == 0 || p->ind_pos[slot] != index) continue;
      p->ind_val[slot] = v;
      if (slot == BTUI_HS_IND_CALL) {
        CallChanged(v, out);
      } else if (slot == BTUI_HS_IND_CALLSETUP) {
        CallsetupChanged(p, v, spp_open, out);
      } else {
        OtherChanged(slot, v);
      }
      break;
    }
    UpdateFlagsAfterChange(p, setup_before);
  }
  // The lock is released here, and the messages go out before the join and the list request.
  for (const std::string& m : out.sends) sendMessage(m);
  if (out.start_incoming) StartIncomingTimeout();
  if (out.request_list) btapp_hs_request_call_list(handle, FALSE);
}

// ----- Call list --------------------------------------------------------------------------------------

void btapp_hs_process_clcc_evt(UINT16 handle, const char* text) {
  {
    // Noted before the line is checked, so that a malformed line also lets the call-list timer ask
    // again.
    HfpLock lock(hfp_mutex());
    isGetClccCallBack = true;
  }
  const std::string line = Bounded(text);
  size_t i = 0;
  if (i < line.size() && line[i] == ' ') ++i;
  // Index, direction, status, mode and multiparty, one digit each: 1,1,4,0,0,"0246" is call 1,
  // incoming, ringing, voice, no conference.
  UINT8 fields[5];
  for (int f = 0; f < 5; ++f) {
    if (i >= line.size() || !IsDigit(line[i])) {
      HfpLog("[HFPServer] CLCC line without its five fields ignored\n");
      return;
    }
    fields[f] = static_cast<UINT8>(line[i++] - '0');
    if (i < line.size() && line[i] == ',') {
      ++i;
    } else if (i < line.size() || f < 4) {
      HfpLog("[HFPServer] CLCC line without its five fields ignored\n");
      return;
    }
  }
  const UINT8 idx = fields[0];
  // The index picks the slot in p->calls, so one outside the table must not get through.
  if (idx < 1 || idx > BTUI_HS_NUM_CALLS) {
    HfpLog("[HFPServer] CLCC line for call %d ignored\n", idx);
    return;
  }
  if (i < line.size() && line[i] == '"') ++i;
  size_t end = line.find('"', i);
  if (end == std::string::npos) end = line.size();
  // Without a number i is at the end of the line and n is 0, which stores an empty number.
  const size_t n = std::min(end - i, kCallNumberMax);
  HfpLock lock(hfp_mutex());
  tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return;
  tBTUI_HS_CALL_REC& rec = p->calls[idx - 1];
  rec.idx = fields[0];
  rec.dir = fields[1];
  rec.status = fields[2];
  rec.mode = fields[3];
  rec.mpty = fields[4];
  // Zeroed first, so that a shorter number keeps no digits of the one stored before.
  std::memset(rec.num, 0, sizeof rec.num);
  std::memcpy(rec.num, line.data() + i, n);
}

void btapp_hs_request_call_list(UINT16 handle, BOOLEAN forced) {
  {
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    // Until the first OK to a list request sets clcc_supported, a request goes out just with
    // `forced`.
    if (p == nullptr || (!p->clcc_supported && !forced)) return;
    // The phone's lines overwrite the slots they name; a call that has ended would otherwise stay
    // in its slot.
    std::memset(p->calls, 0, sizeof p->calls);
  }
  btapp_hs_command(handle, BTA_HS_CLCC_CMD, nullptr);
}

void btapp_hs_process_ok_evt(UINT16 handle, UINT16 command) {
  if (command >= std::size(kCommandNames)) {
    APPL_TRACE_EVENT("[HFP]btapp_hs_process_ok_evt : undefined cmd_event %d", command);
    return;
  }
  APPL_TRACE_DEBUG("[HFP]OK Received for AT CMD Event %s", kCommandNames[command]);
  if (command != BTA_HS_CLCC_CMD) return;
  HfpLock lock(hfp_mutex());
  tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return;
  // The OK follows the last +CLCC line, so the records are complete by now.
  EvaluateCallList(p);
  p->clcc_supported = TRUE;
}

// Makes the call-list timer leave out the request at its next tick.
void btapp_hs_note_event(UINT8) {
  HfpLock lock(hfp_mutex());
  isGetHfpCallBack = true;
}

// ----- Codec --------------------------------------------------------------------------------------------

void btapp_hs_process_bcs_evt(UINT16 handle, UINT16 codec) {
  bool cvsd_only;
  {
    HfpLock lock(hfp_mutex());
    const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    if (p == nullptr || !p->is_open) return;
    // Copied, so that the command below is sent without the lock.
    cvsd_only = p->cvsd_only != 0;
  }
  if (cvsd_only && codec != kCodecCvsd) {
    // Only CVSD here: the phone is told so again instead of a confirmation.
    btapp_hs_command(handle, BTA_HS_BAC_CMD, kCodecCvsdText);
  } else {
    btapp_hs_command(handle, BTA_HS_BCS_CMD, &codec);
  }
}

// ----- Caller number ----------------------------------------------------------------------------------

std::string btapp_hs_parse_clip(const char* text) {
  const std::string clip = Bounded(text);
  // The first non-empty field.
  size_t start = 0;
  while (start < clip.size() && clip[start] == ',') ++start;
  size_t end = clip.find(',', start);
  if (end == std::string::npos) end = clip.size();
  std::string field = clip.substr(start, end - start);
  std::string number;
  // A field of one or two characters, such as a bare pair of quotes, gives an empty number, which
  // still replaces the stored one below.
  if (field.size() >= 3) {
    // " \"0246\"": the blank and the quotes around the number go; a phone that leaves the blank
    // out keeps its first digit.
    size_t from = 0;
    if (from < field.size() && field[from] == ' ') ++from;
    if (from < field.size() && field[from] == '"') ++from;
    size_t to = field.size();
    if (to > from && field[to - 1] == '"') --to;
    number = field.substr(from, std::min(to - from, kHfpCallerNumberMax));
  }
  HfpLock lock(hfp_mutex());
  g_caller_number.clear();
  // Through unsigned char, so that a byte above 127 is not sign-extended in the wide character.
  for (char c : number) g_caller_number.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return number;
}

std::wstring HfpCallerNumber() {
  HfpLock lock(hfp_mutex());
  return g_caller_number;
}

// ----- Timers -------------------------------------------------------------------------------------------

void HfpClipEventKick() { g_clip_event.Raise(); }

void HfpCallSetupTimerKick() {
  {
    // A done event from before this answer does not count.
    std::lock_guard<os::Mutex> lock(g_call_setup_mu);
    g_call_setup_done_since = g_call_setup_done.Count();
  }
  // Raised after the count is stored, because the timer thread may read that count as soon as it
  // wakes.
  g_call_setup_start.Raise();
}

void SendCallSetupDoneEvent() {
  HfpLog("[HFPServer] Set call setup done event to NW\n");
  {
    HfpLock lock(hfp_mutex());
    // With the flags cleared, a later call=0 does not send a second end message.
    ClearCallFlags();
  }
  sendMessage(kHfpCallStatusEnded);
}

uint32_t call_setup_timer_entry(void*) {
  // An answer before the thread came up counts as well.
  uint64_t seen = 0;
  while (g_call_setup_start.WaitPast(seen)) {
    // Noted before `since` is read: an answer that comes in later moves the count past `seen`, and
    // the loop runs again for it.
    seen = g_call_setup_start.Count();
    uint64_t since;
    {
      std::lock_guard<os::Mutex> lock(g_call_setup_mu);
      since = g_call_setup_done_since;
    }
    if (g_call_setup_done.WaitPast(since, kHfpCallSetupTimeoutMs)) {
      HfpLog("[HFPServer] Call setup done event has been triggered so stop the timer\n");
      continue;
    }
    // A false result without the stop means that the limit has passed.
    if (g_call_setup_done.Stopped()) break;
    HfpLog("[HFPServer] Call setup done timer has expired !!\n");
    SendCallSetupDoneEvent();
  }
  return 0;
}

// Ends both waits of call_setup_timer_entry but does not join its thread. It does join the
// incoming time-out, so do not call it with hfp_mutex() held.
void call_setup_timer_stop() {
  HfpIncomingTimeoutStop();
  g_call_setup_start.Stop();
  g_call_setup_done.Stop();
}

// Sleeps one interval, checks the call, then waits for the event. While the call rings the event
// stays set, so the wait passes at once and the loop polls. Otherwise the event is cleared and the
// thread rests until the next incoming call sets it.
uint32_t CLCC_timer_entry(void*) {
  for (;;) {
    {
      std::unique_lock<os::Mutex> lock(g_clcc.mu);
      // The event is left out of this condition, so the first check comes a full interval after
      // the thread was woken.
      os::GetClock().WaitFor(lock, g_clcc.cv, kHfpClccPollMs, [] { return g_clcc.stopped; });
      if (g_clcc.stopped) break;
    }
    bool request = false;
    {
      HfpLock lock(hfp_mutex());
      const tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[0];
      HfpLog("[HFPServer] CLCC_timer_entry, check to start CLCC, btui_hsc_cb.conn_cb[0].curr_call_ind = %d, "
             "isRing = %d, isAnswerCall = %d, isGetHfpCallBack = %d, isGetClccCallBack = %d\n",
             c.ind_val[BTUI_HS_IND_CALL], c.ring, hfp_flags.isAnswerCall, isGetHfpCallBack, isGetClccCallBack);
      if (c.is_open && !hfp_flags.isAnswerCall && (c.call_state & BTUI_HS_ST_RINGING)) {
        // Skips the request when the phone was heard from since the last tick or the timer's last
        // request has brought no line yet.
        if (!isGetHfpCallBack && isGetClccCallBack) {
          HfpLog("[HFPServer] CLCC_timer_entry, send CLCC event\n");
          isGetClccCallBack = false;
          request = true;
        }
        isGetHfpCallBack = false;
        SetClccEvent(true);
      } else {
        hfp_flags.isAnswerCall = false;
        isGetHfpCallBack = false;
        isGetClccCallBack = true;
        HfpLog("[HFPServer] CLCC_timer_entry, Stop CLCC timer\n");
        SetClccEvent(false);
      }
    }
    // Made without either lock, as the request takes hfp_mutex() itself.
    if (request) btapp_hs_request_call_list(BTUI_HS_HANDLE, FALSE);
    std::unique_lock<os::Mutex> lock(g_clcc.mu);
    os::GetClock().Wait(lock, g_clcc.cv, [] { return g_clcc.event || g_clcc.stopped; });
    if (g_clcc.stopped) break;
  }
  HfpLog("[HFPServer] CLCC_timer_entry thread stop\n");
  return 0;
}

// Wakes the thread from either of its waits but does not wait for it to end.
void CLCC_timer_stop() {
  std::lock_guard<os::Mutex> lock(g_clcc.mu);
  g_clcc.stopped = true;
  g_clcc.cv.notify_all();
}

void HfpIncomingTimeoutStop() {
  // The stop comes before the join, which could otherwise last the whole time-out. The caller must
  // not hold hfp_mutex(), since the thread may be waiting for it.
  g_clip_event.Stop();
  std::lock_guard<os::Mutex> lock(g_incoming_mu);
  if (g_incoming_thread.joinable()) g_incoming_thread.join();
}

// Call this when the call-setup and call-list threads have ended: it clears their stop flags, and
// a thread that had not yet seen its flag would run on.
void HfpCallStateReset() {
  HfpIncomingTimeoutStop();
  g_clip_event.Reset();
  g_call_setup_start.Reset();
  g_call_setup_done.Reset();
  {
    std::lock_guard<os::Mutex> lock(g_clcc.mu);
    g_clcc.event = false;
    g_clcc.stopped = false;
  }
  HfpLock lock(hfp_mutex());
  isGetHfpCallBack = false;
  isGetClccCallBack = true;
  g_caller_number.clear();
}
