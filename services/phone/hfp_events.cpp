// The hands-free unit's events: the enable, btapp_hs_cback on the BTU task, the device manager's
// link-down hook, the open retry and the ACL wait after a close on the timer thread.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/devdb/btui_devdb.h"
#include "host/btui_cfg.h"
#include "host/service_threads.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/hfp_int.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_control.h"
#include "services/phone/phone_seam.h"

namespace {

// Bit 1 of the phone's feature mask: it can do echo cancelling and noise reduction itself.
constexpr UINT16 kPeerFeatEcNr = 0x0002;
constexpr UINT32 kCfgFeatNrec = 0x0001;
constexpr UINT32 kCfgFeatEnhancedCallStatus = 0x0020;
// The HCI reason for a connection time-out. The link-down hook reports it as "lost", other reasons
// as "closed".
constexpr UINT8 kLinkDownTimeout = 0x08;

// MMI events.
enum : UINT16 {
  kMmiAgOpen = 0x2022,
  kMmiAgClose = 0x2023,
  kMmiOpen = 0x2025,
  kMmiEnable = 0x2026,
  kMmiClose = 0x2028,
  kMmiConn = 0x2029,
  kMmiConnLoss = 0x202A,
  kMmiAudioOpen = 0x202B,
  kMmiAudioClose = 0x202C,
  kMmiOk = 0x202D,
  kMmiRing = 0x202E,
  kMmiVgm = 0x202F,
  kMmiVgs = 0x2030,
  kMmiCiev = 0x2031,
  kMmiCcwa = 0x2032,
  kMmiCind = 0x2033,
  kMmiBsir = 0x2034,
  kMmiBvra = 0x2035,
  kMmiChld = 0x2036,
  kMmiClcc = 0x203D,
  kMmiClip = 0x203E,
  kMmiBcs = 0x203F,
  kMmiCmee = 0x2043,
};

// Set by the contact-name callback, emptied at each CIEV and read when a CLIP is reported, so a
// name reaches the client only if it came after the last CIEV.
std::string g_contact_name;  // under hfp_mutex()

// Signalled by the register event, not the enable event: HfpEnable waits until both steps of the
// start are through.
host::AutoResetEvent& EnableEvent() {
  static host::AutoResetEvent e(false);
  return e;
}

// The timer thread: the open retry and the end of the ACL wait, on the process clock.
class Timers {
 public:
  // The largest value, so an unused slot loses in std::min and is never due.
  static constexpr uint64_t kNone = UINT64_MAX;

  void ScheduleRetry() { Schedule(&retry_at_, kHfpOpenRetryMs); }
  void StartAclWait() { Schedule(&acl_at_, kHfpAclDownWaitMs); }
  // Returns true only if the deadline was still pending. Once Run has taken it, this returns false
  // and AclWaitTimedOut may still be running, which is why that function checks the flags again.
  bool EndAclWait() {
    std::lock_guard<os::Mutex> lock(mu_);
    const bool running = acl_at_ != kNone;
    acl_at_ = kNone;
    cv_.notify_all();
    return running;
  }
  // Joins the timer thread, whose callbacks take hfp_mutex(), so the caller must not hold that
  // lock; nor may it be called from the timer thread itself. Afterwards stop_ is cleared and the
  // next Schedule starts a new thread.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      stop_ = true;
      retry_at_ = acl_at_ = kNone;
      cv_.notify_all();
      // The thread is moved out and joined without mu_, which Run needs in order to see stop_ and
      // leave.
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
    std::lock_guard<os::Mutex> lock(mu_);
    stop_ = false;
  }

 private:
  // A second call for the same slot replaces the pending deadline. The thread is started on first
  // use; while Stop is joining, requests are dropped so that no new thread appears.
  void Schedule(uint64_t* slot, uint32_t ms) {
    std::lock_guard<os::Mutex> lock(mu_);
    if (stop_) return;
    *slot = os::GetClock().NowMs() + ms;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
  }

  // Timer thread.
  void Run() {
    std::unique_lock<os::Mutex> lock(mu_);
    while (!stop_) {
      const uint64_t now = os::GetClock().NowMs();
      const uint64_t next = std::min(retry_at_, acl_at_);
      // Both deadlines can be due in the same pass; each is then handled, the retry first.
      if (next <= now) {
        const bool retry = retry_at_ <= now;
        const bool acl = acl_at_ <= now;
        // Cleared before the lock is released, so a deadline set while the callbacks run is not
        // wiped afterwards.
        if (retry) retry_at_ = kNone;
        if (acl) acl_at_ = kNone;
        // The callbacks take hfp_mutex() and call into the stack; holding mu_ meanwhile would
        // block Schedule and EndAclWait on other threads.
        lock.unlock();
        if (retry) HfpRetryOpen();
        if (acl) AclWaitTimedOut();
        lock.lock();
        // Deadlines and stop_ may have changed while the lock was open, so everything is read
        // again.
        continue;
      }
      if (next == kNone) {
        os::GetClock().Wait(lock, cv_, [&] { return stop_ || std::min(retry_at_, acl_at_) != kNone; });
      } else {
        const uint64_t at = next;
        // Wakes early when the nearest deadline changes. With now 2000 and next 5000 it waits 3000
        // ms; a new deadline of 3500 changes the minimum, ends the wait, and the loop computes
        // 1500 ms or less.
        os::GetClock().WaitFor(lock, cv_, static_cast<uint32_t>(at - now),
                               [&] { return stop_ || std::min(retry_at_, acl_at_) != at; });
      }
    }
  }

  static void AclWaitTimedOut();

  os::Mutex mu_;
  os::CondVar cv_;
  std::thread thread_;
  bool stop_ = false;
  uint64_t retry_at_ = kNone;
  uint64_t acl_at_ = kNone;
};

Timers& TheTimers() {
  static Timers t;
  return t;
}

// The end of the wait that Close started. It speaks up only if the ACL link is still up and the
// client has not been told yet; with the ACL down, reporting is left to the link-down hook.
void Timers::AclWaitTimedOut() {
  BD_ADDR peer;
  {
    HfpLock lock(hfp_mutex());
    std::memcpy(peer, hfp_peer_addr, BD_ADDR_LEN);
  }
  // The stack is asked without the lock, so bHfpDisconnected is read only after the lock is taken
  // again: the close event may have reported in between.
  const BOOLEAN acl_up = btapp_hs_stack.IsAclConnectionUp(peer);
  HfpLock lock(hfp_mutex());
  HfpLog("[HFPServer] wait_acl_down_entry, got link down event, isaclup = %d\n", acl_up);
  if (!acl_up || hfp_flags.bHfpDisconnected) {
    HfpLog("[HFPServer]wait_acl_down_entry, ACL is down.\n");
    return;
  }
  // The phone keeps the ACL link although the hands-free link is closing.
  HfpLog("[HFPServer]BTA_HS_CLOSE_EVT ACL is alive, update disconnect to uppper layer\n");
  sendMessage(kHfpOpenResClosed);
  HfpLog("[HFPServer]BTA_HS_CLOSE_EVT, Restart send pipe to allow next connection from client. "
         "sender_pipe_state = %d\n",
         sender_pipe_state);
  HfpRestartSenderAfterLinkDown();
  // Marks the close as reported, which keeps OnClose and the link-down hook from telling the
  // sender pipe again.
  hfp_flags.bHfpDisconnected = true;
  hfp_flags.bOpenFromPC = false;
}

void Post(UINT16 event, const void* p_payload = nullptr, UINT16 len = 0) {
  btapp_hs_stack.PostMmi(event, p_payload, len);
}

void PostValue(UINT16 event, const tBTA_HS* p_data) {
  if (p_data == nullptr) {
    Post(event);
    return;
  }
  Post(event, &p_data->val, sizeof(tBTA_HS_VAL));
}

void PostHandle(UINT16 event, UINT16 handle) { Post(event, &handle, sizeof(handle)); }

// Three outcomes: success, a first failure that is retried by timer, and a final failure. The
// client on the sender pipe and a waiting pair command hear of the first and the last only, while
// kMmiOpen is posted for all three.
void OnOpen(const tBTA_HS_OPEN& open) {
  HfpLog("[HFPServer] BTA_HS_OPEN_EVT++, open status = %d\n", open.status);
  tBTUI_HS_CONN* p_conn = btapp_hs_conn(open.hdr.handle);
  if (open.status == BTA_HS_SUCCESS) {
    {
      HfpLock lock(hfp_mutex());
      hfp_flags.bOpenRetryPending = false;
    }
    Post(kMmiAgOpen);
    bool from_pc;
    {
      HfpLock lock(hfp_mutex());
      if (p_conn != nullptr) {
        std::memcpy(p_conn->bd_addr, open.bd_addr, BD_ADDR_LEN);
        p_conn->service = open.service;
        p_conn->is_open = TRUE;
        // Makes the next CIND of this link count as the list of indicator names, since another
        // phone may order them differently.
        p_conn->ind_names_known = FALSE;
        // Assigned, not or-ed: ringing, audio and other bits of an earlier link must not survive.
        p_conn->call_state = BTUI_HS_ST_CONNECTED;
      }
      std::memcpy(btui_hs_settings.last_ag, open.bd_addr, BD_ADDR_LEN);
    }
    btapp_hs_stack.StoreHsSettings();
    btapp_hs_record_service(open.bd_addr, btapp_hs_stack.FindDevice(open.bd_addr), open.service);
    {
      HfpLock lock(hfp_mutex());
      // The flag is written before the event is set, because the pair command reads it as soon as
      // it wakes.
      hfp_flags.bOpenResult = true;
      HfpOpenResultEvent().Set();
      from_pc = hfp_flags.bOpenFromPC;
      if (from_pc) sendMessage(kHfpOpenResOk);
      hfp_flags.bHfpDisconnected = false;
    }
    if (!from_pc) {
      // The phone opened the link by itself: no client asked for it.
      HfpLog("[HFPServer]BTA_HS_OPEN_EVT, not connect from PC, Disconnect it.\n");
      btapp_hs_close(BTUI_HS_HANDLE);
    }
    Post(kMmiOpen, &open, sizeof(open));
    return;
  }
  bool retry = false;
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bOpenRetryPending = false;
    // One retry for each open command, and only when the service search or the RFCOMM connection
    // failed. If the second try fails too, bOpenRetried is already true and the final failure
    // below is reported.
    retry = (open.status == BTA_HS_FAIL_SDP || open.status == BTA_HS_FAIL_RFCOMM) && !hfp_flags.bOpenRetried &&
            hfp_flags.bRetryOpenAllowed;
    if (retry) {
      hfp_flags.bOpenRetried = true;
      // Keeps the link-down hook quiet while the retry is due; a failed try may also drop the ACL
      // link.
      hfp_flags.bOpenRetryPending = true;
    }
  }
  // After an RFCOMM failure the stored records of the phone are removed first, so the retry does
  // not build on the old pairing. After a failed service search they are kept.
  if (retry && open.status == BTA_HS_FAIL_RFCOMM) {
    HfpLog("[HFPServer] BTA_HS_OPEN_EVT open fail, remove record and retry again\n");
    BD_ADDR peer;
    {
      HfpLock lock(hfp_mutex());
      std::memcpy(peer, hfp_peer_addr, BD_ADDR_LEN);
    }
    const BOOLEAN sec = btapp_hs_stack.SecDeleteDevice(peer);
    const UINT8 dm = btapp_hs_stack.DmRemoveDevice(peer);
    HfpLog("[HFPServer] Remove record - secDeleteDevice_ret = %d, dmRemoveDevice_ret = %d\n", sec, dm);
  } else if (retry) {
    HfpLog("[HFPServer] BTA_HS_OPEN_EVT open fail, retry again\n");
  }
  if (retry) {
    // A timer, so that the BTU task goes on meanwhile.
    TheTimers().ScheduleRetry();
    Post(kMmiOpen, &open, sizeof(open));
    return;
  }
  {
    HfpLock lock(hfp_mutex());
    // A pair command still waiting is released and reads false, so it answers "closed" without
    // sitting out its full wait.
    hfp_flags.bOpenResult = false;
    HfpOpenResultEvent().Set();
    sendMessage(kHfpOpenResClosed);
    HfpLog("[ERR][HFPServer]BTA_HS_OPEN_EVT open FAIL. Update disconnect status. sender_pipe_state = %d\n",
           sender_pipe_state);
    HfpRestartSenderAfterLinkDown();
    // With other statuses both flags stay as they are, so a later link-down event for this phone
    // is still passed on.
    if (open.status == BTA_HS_FAIL_SDP || open.status == BTA_HS_FAIL_RFCOMM) {
      hfp_flags.bHfpDisconnected = true;
      hfp_flags.bOpenFromPC = false;
    }
  }
  Post(kMmiOpen, &open, sizeof(open));
}

// Reports on the sender pipe only for a close the client asked for. If the phone closed the link,
// bHfpDisconnected stays false and the link-down hook tells the client once the ACL link goes. The
// report pipe is told in both cases.
void OnClose(UINT16 handle) {
  HfpLog("[HFPServer] BTA_HS_CLOSE_EVT++\n");
  {
    HfpLock lock(hfp_mutex());
    if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) {
      p->is_open = FALSE;
      p->audio_open_pending = FALSE;
      // Drops the connected, call and audio bits but keeps the reserved bit. The link-down hook
      // relies on the connected bit being gone.
      p->call_state = static_cast<UINT16>(BTUI_HS_ST_IDLE | (p->call_state & BTUI_HS_ST_RESERVED));
    }
  }
  Post(kMmiAgClose);
  phone_seam.sppserver_disconnect_by_command();
  phone_seam.btapp_gattc_profile_disconnect_ancs();
  {
    HfpLock lock(hfp_mutex());
    // bHfpDisconnected is already true if the ACL wait ran out first and reported this close.
    if (!hfp_flags.bHfpDisconnected && hfp_flags.bCloseFromPC) {
      hfp_flags.bCloseResult = true;
      HfpCloseResultEvent().Set();
      // An open result is set as well, so that a pair open still waiting ends now with "closed".
      hfp_flags.bOpenResult = false;
      HfpOpenResultEvent().Set();
      sendMessage(kHfpOpenResClosed);
      HfpRestartSenderAfterLinkDown();
      hfp_flags.bHfpDisconnected = true;
    }
    hfp_flags.bOpenFromPC = false;
    reportMessage(kHfpOpenResClosed);
  }
  PostHandle(kMmiClose, handle);
}

// The service-level connection is up. What to send is decided under the lock and sent after it is
// released.
void OnConn(const tBTA_HS_CONN& conn) {
  const UINT16 handle = conn.hdr.handle;
  bool nrec_off = false, answer = false, audio_open = false;
  {
    HfpLock lock(hfp_mutex());
    tBTUI_HS_CONN* p = btapp_hs_conn(handle);
    if (p != nullptr) {
      p->peer_features = conn.peer_features;
      // Switching off the phone's own echo cancelling needs both: the phone has it and the
      // configuration asks for it.
      nrec_off = (conn.peer_features & kPeerFeatEcNr) && (btui_cfg.hs_features & kCfgFeatNrec);
      // Auto-answer goes before a pending audio request; in that case audio_open_pending stays
      // set.
      if ((p->call_state & BTUI_HS_ST_RINGING) && btui_cfg.hs_slc_auto_answer) {
        answer = true;
      } else if (p->audio_open_pending) {
        audio_open = true;
        p->audio_open_pending = FALSE;
      }
    }
  }
  if (nrec_off) btapp_hs_command(handle, BTA_HS_NREC_CMD, nullptr);
  // Forced, because on a fresh link the phone may not have answered a call-list request with OK
  // yet, and an unforced request would then be dropped.
  if (btui_cfg.hs_features & kCfgFeatEnhancedCallStatus) btapp_hs_request_call_list(handle, TRUE);
  if (answer) btapp_hs_command(handle, BTA_HS_A_CMD, nullptr);
  if (audio_open) btapp_hs_stack.AudioOpen(handle);
  Post(kMmiConn, &conn, sizeof(conn));
}

// A phone repeats CLIP with the rings, so only the first one of a call is passed on.
// bHasNotifyIncomingCall blocks the rest until a hang-up or a new open clears it. The number is
// parsed and kept even when the message is held back.
void OnClip(const tBTA_HS_VAL& val) {
  HfpLog("[HFPServer] BTA_HS_CLIP_EVT, p_data->val length=%d\n", static_cast<int>(strnlen(val.str, sizeof val.str)));
  // One byte longer than the field and zero-filled, so the text ends in a zero even when the
  // phone's value fills the whole field.
  char text[sizeof val.str + 1] = {};
  std::memcpy(text, val.str, sizeof val.str);
  const std::string number = btapp_hs_parse_clip(text);
  HfpLock lock(hfp_mutex());
  const tBTUI_HS_CONN* p = btapp_hs_conn(val.hdr.handle);
  const UINT8 call = p != nullptr ? p->ind_val[BTUI_HS_IND_CALL] : 0;
  if (hfp_flags.bHasNotifyIncomingCall || call != 0) {
    if (call == 1) HfpLog("[HFPServer] Ignore second incoming call, call is active!\n");
    return;
  }
  // The number has come, so the running incoming-call time-out is ended before the client is told.
  HfpClipEventKick();
  // For number 0246 without a known name, the message ends in "PHONE_NUM=0246;CONTACT_NAME=", with
  // the name left empty.
  sendMessage(std::string(kHfpIncomingCallPrefix) + "PHONE_NUM=" + number + ";CONTACT_NAME=" + g_contact_name);
  hfp_flags.bHasNotifyIncomingCall = true;
  hfp_flags.IsIncomingCall = true;
}

void SetFlag(UINT16 handle, UINT16 bit, bool on) {
  HfpLock lock(hfp_mutex());
  tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return;
  if (on) {
    p->call_state |= bit;
  } else {
    p->call_state &= static_cast<UINT16>(~bit);
  }
}

}  // namespace

// Says that an open has an outcome; bOpenResult says which. One wait uses up the signal, so
// whoever waits has to reset it before starting an open.
host::AutoResetEvent& HfpOpenResultEvent() {
  static host::AutoResetEvent e(false);
  return e;
}

// The same pairing for a close, with bCloseResult as the outcome.
host::AutoResetEvent& HfpCloseResultEvent() {
  static host::AutoResetEvent e(false);
  return e;
}

void HfpAclWaitStart() { TheTimers().StartAclWait(); }

// True only if a wait was really pending; Open logs on that.
bool HfpAclWaitEnd() {
  if (!TheTimers().EndAclWait()) return false;
  HfpLog("[HFPServer]wait_acl_down_entry, got link down event.\n");
  return true;
}

void HfpRestartSenderAfterLinkDown() {
  HfpLock lock(hfp_mutex());
  // After a pair command the sender pipe is left as it is, since that command is answered on its
  // own connection. The flag keeps the kind of the last open or close command.
  if (sender_pipe_state != HFP_PIPE_WAITING && !hfp_flags.bIsPairCommand) ResetSenderPipe();
}

// Waits for threads that take hfp_mutex() themselves, so the caller must not hold it.
void HfpStopTimers() {
  TheTimers().Stop();
  HfpIncomingTimeoutStop();
}

void HfpResetState() {
  // The timers stop before the lock is taken and before anything is cleared: their threads need
  // the lock to finish, and a late callback would write into the fresh state.
  HfpStopTimers();
  HfpCallStateReset();
  HfpLock lock(hfp_mutex());
  hfp_flags = tHFP_FLAGS{};
  std::memset(hfp_peer_addr, 0, BD_ADDR_LEN);
  std::memset(&btui_hsc_cb, 0, sizeof btui_hsc_cb);
  sender_pipe_state = HFP_PIPE_IDLE;
  report_pipe_state = HFP_PIPE_IDLE;
  hfp_diag_mode = false;
  g_contact_name.clear();
  EnableEvent().Reset();
  HfpOpenResultEvent().Reset();
  HfpCloseResultEvent().Reset();
}

// Blocks until the register event: Enable brings the enable event, whose handler registers the
// service, and the register event then signals. It must not run on the BTU task, which delivers
// those events. If the wait runs out, this is logged and the start goes on.
void HfpEnable() {
  // Reset before Enable, so that a signal from an earlier start cannot end the wait.
  EnableEvent().Reset();
  btapp_hs_stack.Enable(btapp_hs_cback);
  if (EnableEvent().Wait(kHfpEnableWaitMs) != host::WaitResult::kSignalled) {
    HfpLog("[HFPServer] Did not get HFP enable callback\n");
  }
  phone_seam.install_contact_name_cb(ANCSContactNameCallback);
  uint32_t error = 0;
  if (!host::StartServiceThread(host::ServiceThreadSlot::kClccTimer, CLCC_timer_entry, &error)) {
    HfpLog("[ERR][HFPServer] CLCC timer thread is not started (error %u)\n", error);
  }
}

// Runs on the BTU task. For most events the service's own state is brought up to date first and
// the event is then posted to the MMI, so a reader of the posted event finds the new state. A null
// p_data counts as handle 0.
void btapp_hs_cback(UINT8 event, tBTA_HS* p_data) {
  const UINT16 handle = p_data != nullptr ? p_data->hdr.handle : 0;
  HfpLog("[HFPServer][HFP]btapp_hs_cback event:%d %s for handle %d\n", event, btapp_hs_event_name(event), handle);
  // Called before the data check, so events without data also count as a sign of life for the
  // call-list timer.
  btapp_hs_note_event(event);
  if (btapp_hs_swrap_report != nullptr) btapp_hs_swrap_report(btapp_hs_swrap_event_id(event), p_data);
  // Events with data of their own need it; the enable and register come without.
  const bool needs_data = event >= BTA_HS_OPEN_EVT && event != BTA_HS_DEREGISTER_EVT;
  // The test relies on the enable and register events being numbered below the open event.
  if (needs_data && p_data == nullptr) return;
  switch (event) {
    case BTA_HS_ENABLE_EVT:
      HfpLog("[HFPServer] BTA_HS_ENABLE_EVT++\n");
      hfp_dm_event_receiver = HFPBtDmEventCallback;
      btapp_dm_hfp_event_register_cb(HFPBtDmEventCallback);
      // Registration is possible only once the unit is enabled; its own event then releases
      // HfpEnable.
      btapp_hs_register();
      Post(kMmiEnable);
      break;
    case BTA_HS_REGISTER_EVT:
      HfpLog("[HFPServer] BTA_HS_REGISTER_EVT++\n");
      if (!EnableEvent().Set()) HfpLog("[HFPServer][ERR] BTA_HS_REGISTER_EVT, Set g_enable_callback event FAIL!\n");
      break;
    case BTA_HS_OPEN_EVT:
      OnOpen(p_data->open);
      break;
    case BTA_HS_CLOSE_EVT:
      OnClose(handle);
      break;
    case BTA_HS_CONN_EVT:
      OnConn(p_data->conn);
      break;
    case BTA_HS_CONN_LOSS_EVT: {
      HfpLock lock(hfp_mutex());
      if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) {
        // With the connected bit cleared, the link-down hook takes this link as unreported and can
        // tell the sender pipe. Only the report pipe is told here.
        p->call_state = BTUI_HS_ST_IDLE;
        p->is_open = FALSE;
        p->audio_open_pending = FALSE;
      }
      reportMessage(kHfpOpenResLost);
      PostHandle(kMmiConnLoss, handle);
      break;
    }
    case BTA_HS_AUDIO_OPEN_REQ_EVT: {
      bool reject;
      {
        HfpLock lock(hfp_mutex());
        const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
        // Audio is refused only for a known connection that has reject_audio set; an unknown
        // handle is accepted.
        reject = p != nullptr && p->reject_audio;
      }
      btapp_hs_stack.AudioOpenResp(handle, reject ? FALSE : TRUE);
      break;
    }
    case BTA_HS_AUDIO_OPEN_EVT: {
      {
        HfpLock lock(hfp_mutex());
        if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) {
          p->call_state |= BTUI_HS_ST_SCO_OPEN;
          // The headset profile has no call indicators, so the opening of the audio is what ends
          // the ringing there.
          if (p->service == BTA_HSP_HS_SERVICE_ID) p->call_state &= static_cast<UINT16>(~BTUI_HS_ST_RINGING);
        }
      }
      PostHandle(kMmiAudioOpen, handle);
      break;
    }
    case BTA_HS_AUDIO_CLOSE_EVT: {
      // Called before the lock is taken below. Closed audio also ends a running incoming-call
      // time-out.
      HfpClipEventKick();
      {
        HfpLock lock(hfp_mutex());
        if (tBTUI_HS_CONN* p = btapp_hs_conn(handle)) {
          p->ring = FALSE;
          p->call_state &= static_cast<UINT16>(~BTUI_HS_ST_SCO_OPEN);
        }
      }
      // The closed audio may mean that the call ended or moved to the phone, so the call list is
      // asked for.
      btapp_hs_request_call_list(handle, FALSE);
      PostHandle(kMmiAudioClose, handle);
      break;
    }
    case BTA_HS_CIND_EVT: {
      bool first;
      {
        HfpLock lock(hfp_mutex());
        tBTUI_HS_CONN* p = btapp_hs_conn(handle);
        // The first CIND of a link carries the indicator names and later ones the values. Taking
        // values for names would leave the later indicators without a valid order. An unknown
        // handle takes the values path.
        first = p != nullptr && !p->ind_names_known;
        if (first) p->ind_names_known = TRUE;
      }
      if (first) {
        btapp_hs_parse_cind_names(handle, p_data->val.str);
      } else {
        btapp_hs_process_cind_evt(handle, p_data->val.str);
      }
      PostValue(kMmiCind, p_data);
      break;
    }
    case BTA_HS_CIEV_EVT:
      {
        HfpLock lock(hfp_mutex());
        // The call state is changing, so a name kept from an earlier call must not be attached to
        // the next one.
        g_contact_name.clear();
      }
      btapp_hs_process_ciev_evt(handle, p_data->val.str);
      PostValue(kMmiCiev, p_data);
      break;
    case BTA_HS_RING_EVT: {
      bool quiet;
      {
        HfpLock lock(hfp_mutex());
        // A ring means a new incoming call, so what the client did with the previous one no longer
        // counts.
        hfp_flags.bHasAnsweredCall = false;
        hfp_flags.bIsDialFromPC = false;
        hfp_flags.bIsAnswerFromPC = false;
        tBTUI_HS_CONN* p = btapp_hs_conn(handle);
        // A ring during an active call is ignored unless an incoming-call dialog is open: no
        // ringing bit and no MMI event.
        quiet = p == nullptr || ((p->call_state & BTUI_HS_ST_CALL_ACTIVE) && btui_hsc_cb.incoming_dialog == 0);
        if (!quiet) {
          p->ring = TRUE;
          p->call_state |= BTUI_HS_ST_RINGING;
        }
      }
      if (!quiet) PostValue(kMmiRing, p_data);
      break;
    }
    case BTA_HS_CLIP_EVT:
      OnClip(p_data->val);
      PostValue(kMmiClip, p_data);
      break;
    case BTA_HS_BSIR_EVT:
      SetFlag(handle, BTUI_HS_ST_IN_BAND_RING, p_data->val.num == 1);
      PostValue(kMmiBsir, p_data);
      break;
    case BTA_HS_BVRA_EVT:
      SetFlag(handle, BTUI_HS_ST_VOICE_RECOGNITION, p_data->val.num == 1);
      PostValue(kMmiBvra, p_data);
      break;
    case BTA_HS_CCWA_EVT:
      // Only ever set here, never cleared; the call list asked for next tells which calls there
      // are.
      SetFlag(handle, BTUI_HS_ST_CALL_WAITING, true);
      btapp_hs_request_call_list(handle, FALSE);
      PostValue(kMmiCcwa, p_data);
      break;
    case BTA_HS_CHLD_EVT:
      PostValue(kMmiChld, p_data);
      break;
    case BTA_HS_VGM_EVT:
      // The settings keep the low byte, while the stack call gets the full value.
      btui_hs_settings.mic_vol = static_cast<UINT8>(p_data->val.num & 0xFF);
      btapp_hs_propagate_mic_gain(handle, p_data->val.num);
      PostValue(kMmiVgm, p_data);
      break;
    case BTA_HS_VGS_EVT:
      btui_hs_settings.spk_vol = static_cast<UINT8>(p_data->val.num & 0xFF);
      btapp_hs_propagate_spk_gain(handle, p_data->val.num);
      PostValue(kMmiVgs, p_data);
      break;
    case BTA_HS_CMEE_EVT:
      PostValue(kMmiCmee, p_data);
      break;
    case BTA_HS_CLCC_EVT:
      btapp_hs_process_clcc_evt(handle, p_data->val.str);
      PostValue(kMmiClcc, p_data);
      break;
    case BTA_HS_OK_EVT:
      // Here num is the code of the command that the phone answered with OK.
      btapp_hs_process_ok_evt(handle, p_data->val.num);
      PostValue(kMmiOk, p_data);
      break;
    case BTA_HS_ERROR_EVT:
      // The phone answered ERROR, or the unit refused a command of ours (its code in num).
      HfpLog("[HFPServer] BTA_HS_ERROR_EVT, code %d\n", p_data->val.num);
      break;
    case BTA_HF_BCS_EVT:
      btapp_hs_process_bcs_evt(handle, p_data->val.num);
      PostValue(kMmiBcs, p_data);
      break;
    default:
      break;
  }
}

// Reports a lost ACL link when no other path will: the link must belong to the current phone, the
// hands-free link must be down already, the client must not have been told, and no retry may be
// due.
void HFPBtDmEventCallback(const tBTAPP_DM_EVENT_REC* p_rec) {
  // The length has to match exactly, which guards against a caller with another record layout.
  if (p_rec == nullptr || p_rec->len != BTAPP_DM_EVENT_REC_LEN) {
    HfpLog("[HFPServer]HFPBtDmEventCallback [ERR] Invalid data length\n");
    return;
  }
  if (p_rec->event != BTA_DM_LINK_DOWN_EVT) return;
  HfpLock lock(hfp_mutex());
  HfpLog("[HFPServer]link_down_status = %d\n", p_rec->result);
  if (std::memcmp(p_rec->bd_addr, hfp_peer_addr, BD_ADDR_LEN) != 0) return;
  // A link the close event reports, or one already reported.
  if ((btui_hsc_cb.conn_cb[0].call_state & BTUI_HS_ST_CONNECTED) || hfp_flags.bHfpDisconnected) return;
  if (hfp_flags.bOpenRetryPending) {
    HfpLog("[HFPServer]HFPBtDmEventCallback, the open is retried: its outcome tells the client\n");
    return;
  }
  HfpLog("[HFPServer]HFPBtDmEventCallback recieve BTA_DM_LINK_DOWN_EVT %d\n", p_rec->event);
  sendMessage(p_rec->result == kLinkDownTimeout ? kHfpOpenResLost : kHfpOpenResClosed);
  HfpRestartSenderAfterLinkDown();
  // Set after reporting, so that a second link-down event or the end of the ACL wait stays silent.
  hfp_flags.bHfpDisconnected = true;
  hfp_flags.bOpenFromPC = false;
}

void ANCSContactNameCallback(const char* name) {
  HfpLock lock(hfp_mutex());
  // A null name clears the stored one; the client then gets an empty CONTACT_NAME.
  g_contact_name = name != nullptr ? name : "";
  HfpLog("[HFPServer]ANCSContactNameCallback, contact_name size=%u\n", static_cast<unsigned>(g_contact_name.size()));
}

std::string HfpContactName() {
  HfpLock lock(hfp_mutex());
  return g_contact_name;
}

void HfpNotifyOpenAddress(const BD_ADDR bd_addr) {
  // The record lives on this stack frame, so a callback may use the pointer only until it returns.
  tHFP_OPEN_ADDR_REC rec = {};
  rec.len = BD_ADDR_LEN;
  std::memcpy(rec.bd_addr, bd_addr, BD_ADDR_LEN);
  if (phone_seam.ancs_open_addr_cb != nullptr) phone_seam.ancs_open_addr_cb(&rec);
  if (phone_seam.pairing_open_addr_cb != nullptr) phone_seam.pairing_open_addr_cb(&rec);
}

// Runs on the timer thread and opens whatever address hfp_peer_addr holds by then. The result
// comes through OnOpen like that of the first try.
void HfpRetryOpen() {
  BD_ADDR peer;
  {
    HfpLock lock(hfp_mutex());
    std::memcpy(peer, hfp_peer_addr, BD_ADDR_LEN);
    // The connection's address is set again, as the first open did, so both copies name the phone
    // being opened.
    std::memcpy(btui_hsc_cb.conn_cb[0].bd_addr, peer, BD_ADDR_LEN);
  }
  btapp_hs_stack.Open(BTUI_HS_HANDLE, peer, btapp_hs_sec_mask(), btapp_hs_services_mask());
}

BOOLEAN HfpLinkUp() {
  HfpLock lock(hfp_mutex());
  return (btui_hsc_cb.conn_cb[0].call_state & BTUI_HS_ST_CONNECTED) ? TRUE : FALSE;
}
