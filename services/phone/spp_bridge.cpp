/*
 * Links a client on two TCP connections with the phone's serial-port link. The socket thread takes
 * one message per command connection and runs it in sppserver_process_command, which may wait for
 * flags that the stack callback sets. Results return as a single byte on the command connection or
 * as a notice queued for the sender thread, which also carries the phone's data. Bridge state is
 * guarded by g_bridge.mu and the application records by the stack lock. SppBridgeStart must come
 * before commands, and a stop ends the waits before the sender is joined.
 */
#include "services/phone/spp_bridge.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/socket.h"
#include "os/sync.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_control.h"
#include "services/phone/phone_log.h"
#include "services/phone/spp_dg_co.h"
#include "services/phone/spp_frames.h"

tSPP_BRIDGE_STACK spp_bridge_stack;

namespace {

// The ending is empty because the formats here carry their own newline.
phone::ServiceLogLines g_lines("");

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_lines.Write(format, args);
  va_end(args);
}

enum : UINT8 {
  kStateRunning = 0,
  kStateOpened = 3,
  kStateOpenFailed = 4,
  kStateClosed = 5,
  kStateCloseFailed = 6,
  kStateShutDown = 7,
};

// Looks at the first hands-free connection entry only and takes the hands-free lock to do so.
BOOLEAN ProductHfpOpen() {
  HfpLock lock(hfp_mutex());
  return btui_hsc_cb.conn_cb[0].is_open != 0 ? TRUE : FALSE;
}
void ProductHsClose() { btapp_hs_stack.Close(BTUI_HS_HANDLE); }

// A message for the notification connection, with the companion's action that goes first.
struct Notice {
  std::string message;
  SppFrameAction action = SppFrameAction::kNone;
  std::string block;  // the settings frame's source
};

// Everything the command, sender and callback threads share, guarded by mu. One condition variable
// serves every kind of wait, so each waiter must test its own condition again after a wake.
struct Bridge {
  os::Mutex mu;
  os::CondVar cv;
  bool open_done = false;   // hOpenSppComplete
  bool close_done = false;  // hCloseSppComplete
  // Set by both stop functions and cleared by SppBridgeStart; while it is set, waits end early and
  // new notices are dropped.
  bool stopping = false;
  UINT8 spp_state = kStateRunning;
  UINT16 listen_handle = 0;
  UINT16 client_handle = 0;
  // spp_link_open: set while a data-gateway link of any application is open. One bit per
  // application, so a close of one application's link does not hide another's that is still open.
  std::bitset<256> open_apps;
  bool stack_enabled = false;
  std::string settings = SppDefaultSettingsFrame();
  // The notification sender.
  SppBridgeIo* io = nullptr;
  std::deque<Notice> notices;
  // While an OPEN waits for its link, data the phone sends at once is held back, so that the
  // client learns of the open link before it reads from it.
  bool hold_reads = false;
  std::deque<Notice> held;
  // True from the moment a notice leaves the queue until its send and gap are over. An empty queue
  // alone does not mean that the last message is out.
  bool sending = false;
  // Joinable means that the sender runs; Notify and SppBridgeStart both rely on that.
  std::thread sender;
};
Bridge g_bridge;
// Atomic because the sender thread writes it while other threads read it without the bridge mutex.
std::atomic<UINT8> g_auto_reconnect{1};

// Indexed by the code itself, so the names must stay in the order of the codes. A code past the
// table gives an empty string.
const char* CodeName(UINT8 code) {
  static const char* const kNames[] = {
      "E_SPP_CMD_ENABLE",  "E_SPP_CMD_ENABLE_OK", "E_SPP_CMD_ENABLE_NG", "E_SPP_CMD_OPEN",     "E_SPP_CMD_OPEN_OK",
      "E_SPP_CMD_OPEN_NG", "E_SPP_CMD_CLOSE",     "E_SPP_CMD_CLOSE_OK",  "E_SPP_CMD_CLOSE_NG", "E_SPP_CMD_READ",
      "E_SPP_CMD_WRITE",
  };
  return code < std::size(kNames) ? kNames[code] : "";
}

// Runs on the sender thread with g_bridge.mu released. That matters because DisconnectPhone leads
// back to sppserver_disconnect_by_command, which takes the same mutex. DisconnectPhone is also
// barred from the BTU task, and the sender thread meets that rule.
void RunAction(const Notice& n) {
  switch (n.action) {
    case SppFrameAction::kDisconnect:
      Log("SPPMgr:Get disconnect cmd from companion\n");
      spp_bridge_stack.DisconnectPhone();
      break;
    case SppFrameAction::kAutoReconnectOn:
      Log("SPPMgr:Enable auto reconnect from companion\n");
      g_auto_reconnect = 1;
      break;
    case SppFrameAction::kUnpair:
      Log("SPPMgr:Get unpair cmd from companion\n");
      // The unpair is reported before the links are dropped.
      spp_bridge_stack.ReportPhoneUnpair();
      spp_bridge_stack.DisconnectPhone();
      break;
    case SppFrameAction::kAutoReconnectOff:
      Log("SPPMgr:Disable auto reconnect from companion\n");
      g_auto_reconnect = 0;
      break;
    case SppFrameAction::kSettings: {
      std::lock_guard<os::Mutex> lock(g_bridge.mu);
      // Replaces the stored frame, which a later settings request returns through
      // SppSettingsFrameNow.
      g_bridge.settings = SppSettingsFrame(reinterpret_cast<const UINT8*>(n.block.data()), n.block.size());
      break;
    }
    case SppFrameAction::kNone:
      break;
  }
}

// The sender thread: runs each notice's action, then sends its message and keeps 20 ms between
// messages.
void SenderLoop(uint64_t ticket) {
  // SppBridgeStart took this ticket from the clock before creating the thread; the thread gives it
  // to EndParticipant as its last step.
  os::BindParticipant(ticket);
  std::unique_lock<os::Mutex> lock(g_bridge.mu);
  for (;;) {
    os::GetClock().Wait(lock, g_bridge.cv, [] { return g_bridge.stopping || !g_bridge.notices.empty(); });
    // Stop wins over waiting notices: what is still queued is cleared below, not sent.
    if (g_bridge.stopping) break;
    Notice n = std::move(g_bridge.notices.front());
    g_bridge.notices.pop_front();
    g_bridge.sending = true;
    // Using the pointer after the unlock is fine because SppBridgeStop joins this thread before it
    // clears io.
    SppBridgeIo* io = g_bridge.io;
    // Actions and sends can block, and the action may need the mutex, so neither runs under it.
    lock.unlock();
    RunAction(n);
    const UINT8 code = static_cast<UINT8>(n.message[0]);
    Log("SPPMgr:winsock_serversend_send(%d) send to NW, bytes sending: %d\n", code, static_cast<int>(n.message.size()));
    if (io != nullptr && io->SendNotify(n.message)) {
      Log("SPPMgr:winsock_serversend_send(%d):bytes sent: %d\n", code, static_cast<int>(n.message.size()));
      // The gap between messages; the stop ends it at once.
      lock.lock();
      // The gap follows a successful send only; after a failure the next notice is taken at once.
      os::GetClock().WaitFor(lock, g_bridge.cv, SPP_SEND_GAP_MS, [] { return g_bridge.stopping; });
      lock.unlock();
    }
    lock.lock();
    g_bridge.sending = false;
    // Wakes SppBridgeFlushNotifications, which waits for sending to fall as well as for an empty
    // queue.
    g_bridge.cv.notify_all();
  }
  g_bridge.notices.clear();
  g_bridge.sending = false;
  g_bridge.cv.notify_all();
  lock.unlock();
  os::EndParticipant(ticket, nullptr);
}

// winsock_serversend_send: code and payload to the sender.
void Notify(UINT8 code, const UINT8* p_data = nullptr, size_t len = 0) {
  Notice n;
  n.message.assign(1, static_cast<char>(code));
  if (code == E_SPP_CMD_READ) {
    n.message.append(reinterpret_cast<const char*>(p_data), len);
    Log("SPPMgr:winsock_serversend_send send to NW cmd: E_SPP_CMD_READ\n");
    n.action = SppInspectFrame(p_data, len);
    if (n.action == SppFrameAction::kSettings) n.block.assign(reinterpret_cast<const char*>(p_data), len);
  } else if (code == E_SPP_CMD_SETTINGS) {
    n.message.append(reinterpret_cast<const char*>(p_data), len);
    Log("SPPMgr:Return SPP settings on corvane\n");
  } else {
    Log("SPPMgr:winsock_serversend_send send to NW cmd: %s\n", CodeName(code));
  }
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  // Without a running sender nothing would ever empty the queue, so the notice is dropped.
  if (g_bridge.stopping || !g_bridge.sender.joinable()) return;
  // Only phone data is held back; the answer to the OPEN itself must pass.
  if (code == E_SPP_CMD_READ && g_bridge.hold_reads) {
    g_bridge.held.push_back(std::move(n));
    return;
  }
  g_bridge.notices.push_back(std::move(n));
  os::GetClock().Wake(g_bridge.cv);
}

void HoldReads() {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.hold_reads = true;
}

// Queues the data held back during an OPEN behind the OPEN's own answer.
void ReleaseReads() {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.hold_reads = false;
  while (!g_bridge.held.empty()) {
    g_bridge.notices.push_back(std::move(g_bridge.held.front()));
    g_bridge.held.pop_front();
  }
  os::GetClock().Wake(g_bridge.cv);
}

// winsock_send_back: one byte on the command connection.
void Answer(UINT8 code, SppBridgeIo* io) {
  Log("SPPMgr:winsock_send_back(%d) bytes sending: %d\n", code, 1);
  if (io == nullptr) {
    Log("SPPMgr:winsock_send_back(%d) INVALID_SOCKET, do not send\n", code);
    return;
  }
  if (!io->SendAnswer(std::string(1, static_cast<char>(code)))) {
    Log("SPPMgr:winsock_send_back(%d):send failed with error: %d\n", code, -1);
    return;
  }
  Log("SPPMgr:winsock_send_back(%d):bytes sent: %d\n", code, 1);
  os::GetClock().SleepMs(SPP_SEND_GAP_MS);
}

SppBridgeIo* Io() {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  return g_bridge.io;
}

void SetState(UINT8 state) {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.spp_state = state;
}

// Record 3's fields are the BTU task's: read and written under the stack lock.
bool ClientOpen() {
  GkiStackLock stack;
  return btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].is_open != 0;
}

// Sets the service that the next OPEN will ask for.
void SetClientService(UINT8 service) {
  GkiStackLock stack;
  btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].service_id = service;
}

// Waits for `flag` (set by the callback) at most `ms` of the process clock; false on time-out or
// stop.
bool AwaitFlag(bool Bridge::*flag, uint32_t ms) {
  std::unique_lock<os::Mutex> lock(g_bridge.mu);
  os::GetClock().WaitFor(lock, g_bridge.cv, ms, [&] { return g_bridge.*flag || g_bridge.stopping; });
  const bool done = g_bridge.*flag;
  g_bridge.*flag = false;
  return done;
}

// Removes a flag left by a callback that came after an earlier wait had timed out; otherwise the
// next wait would end at once.
void ResetFlag(bool Bridge::*flag) {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.*flag = false;
}

// Gives -1 for anything that is no hex digit, the terminating zero included, which lets the
// address parser look one character ahead.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Opens application 3's link to `bd_addr` and waits for it; true once open.
bool OpenAndWait(const BD_ADDR bd_addr, UINT8 service, uint32_t wait_ms) {
  // Must come before the open request, since the open event may set the flag from another thread
  // before the wait begins.
  ResetFlag(&Bridge::open_done);
  spp_bridge_stack.DgOpen(bd_addr, service, 0, nullptr, BTAPP_DG_CLIENT_APP_ID);
  return AwaitFlag(&Bridge::open_done, wait_ms);
}

// An existing link is answered with OK before the address is even parsed. Otherwise the address
// must be well formed and the hands-free link open before the stack is asked. Each path ends in
// exactly one notice, OPEN_OK or OPEN_NG.
void Open(const UINT8* p_text, size_t len) {
  Log("SPPMgr::Get command from NW: E_SPP_CMD_OPEN, SPP_OPEN: bda size=%d\n", 17);
  BD_ADDR bd_addr = {0};
  if (SppBridgeConnected()) {
    Log("SPPMgr:sppserver_btapp_dg_open_connect: SPP is already connected. SPP opened.\n");
  } else if (!sppserver_parse_bda(reinterpret_cast<const char*>(p_text), len, bd_addr)) {
    Log("SPPMgr[ERR]:sppserver_btapp_dg_open_connect: malformed address\n");
    SetState(kStateOpenFailed);
    Notify(E_SPP_CMD_OPEN_NG);
    return;
  } else if (!spp_bridge_stack.HfpOpen()) {
    Log("SPPMgr[ERR]:sppserver_btapp_dg_open_connect: HFP is not connected. Do not SPP connect. ret = 100\n");
    SetState(kStateOpenFailed);
    Notify(E_SPP_CMD_OPEN_NG);
    return;
  } else {
    UINT8 service;
    {
      GkiStackLock stack;
      service = btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].service_id;
    }
    // Set before the open request, so that data arriving right behind the open event is already
    // caught.
    HoldReads();
    if (!OpenAndWait(bd_addr, service, SPP_OPEN_WAIT_MS)) {
      Log("SPPMgr[ERR]:sppserver_btapp_dg_open_connect:SPP open failed ret = %d \n", 258);
      SetState(kStateOpenFailed);
      Notify(E_SPP_CMD_OPEN_NG);
      // Released on failure too; otherwise phone data of a later link would stay in the held
      // queue.
      ReleaseReads();
      return;
    }
    Log("SPPMgr:sppserver_btapp_dg_open_connect:SPP opened \n");
  }
  SetState(kStateOpened);
  Notify(E_SPP_CMD_OPEN_OK);
  // Comes after the OPEN_OK notice, so the queue holds that answer ahead of the data.
  ReleaseReads();
}

// Like Open, but it always uses the serial-port service, has its own waiting time, does not hold
// reads back and answers with one byte on the command connection instead of a notice.
void PairConnect(const UINT8* p_text, size_t len) {
  Log("SPPMgr::Get command from NW: E_SPP_CMD_PAIRCONNECT, SPP_OPEN: bda size=%d\n", 17);
  SetClientService(BTA_DG_SPP_SERVICE_ID);
  BD_ADDR bd_addr = {0};
  // Starts as success, so the already-connected and newly-opened branches leave it alone and only
  // the failures change it.
  UINT8 answer = E_SPP_CMD_PAIRCONNECT_OK;
  if (SppBridgeConnected()) {
    Log("SPPMgr:sppserver_pair_connect: SPP is already connected. SPP opened.\n");
  } else if (!sppserver_parse_bda(reinterpret_cast<const char*>(p_text), len, bd_addr)) {
    Log("SPPMgr[ERR]:sppserver_pair_connect: malformed address\n");
    answer = E_SPP_CMD_PAIRCONNECT_NG;
  } else if (!spp_bridge_stack.HfpOpen()) {
    Log("SPPMgr[ERR]:sppserver_pair_connect: HFP is not connected. Do not SPP connect. ret = 100\n");
    answer = E_SPP_CMD_PAIRCONNECT_NG;
  } else if (!OpenAndWait(bd_addr, BTA_DG_SPP_SERVICE_ID, SPP_PAIRCONNECT_WAIT_MS)) {
    Log("SPPMgr[ERR]:sppserver_pair_connect:SPP open failed ret = %d \n", 258);
    answer = E_SPP_CMD_PAIRCONNECT_NG;
  } else {
    Log("SPPMgr:sppserver_pair_connect:SPP opened \n");
  }
  SetState(answer == E_SPP_CMD_PAIRCONNECT_OK ? kStateOpened : kStateOpenFailed);
  Answer(answer, Io());
}

void Close() {
  Log("SPPMgr:Get command from NW: E_SPP_CMD_CLOSE\n");
  if (!SppBridgeConnected()) {
    Log("SPPMgr:sppserver_btapp_dg_close_connect: SPP is not connected. SPP closed.\n");
    SetState(kStateClosed);
    Notify(E_SPP_CMD_CLOSE_OK);
    return;
  }
  UINT16 handle;
  {
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    handle = g_bridge.client_handle;
    // Cleared before DgClose is called, so that only a close event from now on can end the wait.
    g_bridge.close_done = false;
  }
  Log("SPPMgr:sppserver_btapp_dg_close_connect:handle: %d \n", handle);
  spp_bridge_stack.DgClose(handle);
  if (AwaitFlag(&Bridge::close_done, SPP_CLOSE_WAIT_MS)) {
    Log("SPPMgr:sppserver_btapp_dg_close_connect:SPP closed\n");
    SetState(kStateClosed);
    Notify(E_SPP_CMD_CLOSE_OK);
  } else {
    Log("SPPMgr[ERR]:sppserver_btapp_dg_close_connect:SPP close failed ret = %d \n", 258);
    SetState(kStateCloseFailed);
    Notify(E_SPP_CMD_CLOSE_NG);
  }
}

// Accepts the client's notification connection and reports success on it. With the stack not
// enabled or no socket object present, it returns without an answer.
void Enable() {
  Log("SPPMgr:Get command from NW: E_SPP_CMD_ENABLE\n");
  SppBridgeIo* io = Io();
  bool stack_enabled;
  {
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    stack_enabled = g_bridge.stack_enabled;
  }
  if (!stack_enabled || io == nullptr) return;
  // What was handed to the sender before goes to the connection it was meant for (or nowhere),
  // never to the new one.
  SppBridgeFlushNotifications();
  // A client that never connects must not hold the bridge: the wait is bounded.
  if (!io->AcceptNotify(SPP_NOTIFY_ACCEPT_MS)) {
    Log("SPPMgr[ERR]:winsock_serversend_listen:accept failed with error: %d\n", -1);
    Log("SPPMgr[ERR]:initSender:failed to listen winsocket serversend\n");
    return;
  }
  Log("SPPMgr:winsock_serversend_listen:accept client socket ok\n");
  SetClientService(BTA_DG_SPP_SERVICE_ID);
  // Queued only after the accept, because the sender needs the new connection to deliver it.
  Notify(E_SPP_CMD_ENABLE_OK);
  Log("SPPMgr:winsock_serversend_notify_client_connected ok\n");
}

}  // namespace

// Points the bridge at the real stack and service functions. The values are matched by position,
// so they must follow the member order of tSPP_BRIDGE_STACK.
void spp_bridge_stack_reset() {
  spp_bridge_stack = {BTA_DgEnable,    BTA_DgDisable,     BTA_DgListen,
                      BTA_DgOpen,      BTA_DgClose,       BTA_DgShutdown,
                      ProductHfpOpen,  ProductHsClose,    bta_zel_dg_ci_rx_ready,
                      DisconnectPhone, ReportPhoneUnpair};
}

namespace {
// Fills the table during static initialisation, so it is usable without an explicit reset.
struct ResetOnce {
  ResetOnce() { spp_bridge_stack_reset(); }
} reset_once;
}  // namespace

// Reads six groups of one or two hex digits with colons between them, ended by the end of the text
// or a space: "1:2:3:4:5:A" gives 01 02 03 04 05 0A. On failure bd_addr keeps its old content,
// since the result is built in a local copy first.
BOOLEAN sppserver_parse_bda(const char* text, size_t len, BD_ADDR bd_addr) {
  constexpr size_t kTextMax = 31;
  // One byte longer than the copy limit and zeroed, so the text is terminated even when the input
  // is not.
  char buf[kTextMax + 1] = {};
  const size_t n = len < kTextMax ? len : kTextMax;
  std::memcpy(buf, text, n);
  Log("SPPMgr:BDA len = %d\n", static_cast<int>(std::strlen(buf)));
  BD_ADDR out = {0};
  const char* p = buf;
  for (int i = 0; i < BD_ADDR_LEN; ++i) {
    int value = HexDigit(*p);
    if (value < 0) return FALSE;
    ++p;
    // Takes a second digit if there is one: for "1f" the value goes from 1 to 1 * 16 + 15 = 31.
    if (HexDigit(*p) >= 0) value = value * 16 + HexDigit(*p++);
    out[i] = static_cast<UINT8>(value);
    if (i < BD_ADDR_LEN - 1) {
      if (*p != ':') return FALSE;
      ++p;
    } else if (*p != '\0' && *p != ' ') {
      return FALSE;
    }
  }
  std::memcpy(bd_addr, out, BD_ADDR_LEN);
  return TRUE;
}

// Enables the data gateway with the event callback, opens a listener for each configured service
// and then lets phone data in. stack_enabled is set last, so an ENABLE command is not served
// before the listeners have been requested.
void SppBridgeEnableStack() {
  Log("SPPMgr:SPPSocketServer\n");
  Log("============SPPMgr:DgEnable and listen===========\n");
  spp_bridge_stack.DgEnable(sppserver_btui_dg_cback);
  struct Server {
    UINT32 bit;
    UINT8 service;
    UINT8 app_id;
    UINT8 sec;
    const char* name;
  };
  const Server servers[] = {
      {BTUI_SERVICE_SPP, BTA_DG_SPP_SERVICE_ID, BTAPP_DG_SPP_APP_ID, btui_cfg.spp_security, btui_cfg.spp_service_name},
      {BTUI_SERVICE_DUN, BTA_DG_DUN_SERVICE_ID, BTAPP_DG_DUN_APP_ID, btui_cfg.dun_security, btui_cfg.dun_service_name},
      {BTUI_SERVICE_FAX, BTA_DG_FAX_SERVICE_ID, BTAPP_DG_FAX_APP_ID, btui_cfg.fax_security, btui_cfg.fax_service_name},
  };
  for (const Server& s : servers) {
    // Services missing from the configured mask get no listener, and their record is left alone.
    if ((btui_cfg.supported_services & s.bit) == 0) continue;
    {
      GkiStackLock stack;
      // Recorded before the listen request, so the record already names its service when the first
      // event for it arrives.
      btapp_dg_cb.app[s.app_id].service_id = s.service;
    }
    spp_bridge_stack.DgListen(s.service, s.sec, s.name, s.app_id);
  }
  bta_dg_co_set_data_cback(spp_recv_cback);
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.open_apps.reset();  // an enable starts with no links
  g_bridge.stack_enabled = true;
}

void SppBridgeDisableStack() {
  UINT16 listen_handle;
  {
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    // Testing and clearing under one lock makes a second call, or a call without an enable, do
    // nothing.
    if (!g_bridge.stack_enabled) return;
    g_bridge.stack_enabled = false;
    listen_handle = g_bridge.listen_handle;
  }
  Log("============SPPMgr:DgDisable========\n");
  // Taken out before the shutdown, so phone data no longer goes to spp_recv_cback while the stack
  // closes.
  bta_dg_co_set_data_cback(nullptr);
  spp_bridge_stack.DgShutdown(listen_handle);
  spp_bridge_stack.DgDisable();
}

// Resets what an earlier run left and starts the sender if none runs. The bridge does not own io:
// the caller must keep it alive until SppBridgeStop has returned.
void SppBridgeStart(SppBridgeIo* io) {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  g_bridge.io = io;
  g_bridge.stopping = false;
  g_bridge.spp_state = kStateRunning;
  g_bridge.open_done = g_bridge.close_done = false;
  g_bridge.notices.clear();
  g_bridge.held.clear();
  g_bridge.hold_reads = false;
  // The new thread needs the mutex held here, so it sees the state only after all of it is set.
  if (!g_bridge.sender.joinable()) g_bridge.sender = std::thread(SenderLoop, os::GetClock().AddParticipant());
}

void SppBridgeStop() {
  std::thread sender;
  {
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    g_bridge.stopping = true;
    g_bridge.spp_state = kStateShutDown;
    os::GetClock().Wake(g_bridge.cv);
    // Moved out under the lock, so that the join below can run without it. The sender needs the
    // mutex to finish and would otherwise never end.
    sender = std::move(g_bridge.sender);
  }
  if (sender.joinable()) sender.join();
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  // Cleared only after the join, when the sender can no longer use it.
  g_bridge.io = nullptr;
}

// Blocks until the queue is empty and the last message is done, or until a stop. It must not run
// on the sender thread, which would wait for its own sending flag.
void SppBridgeFlushNotifications() {
  std::unique_lock<os::Mutex> lock(g_bridge.mu);
  os::GetClock().Wait(lock, g_bridge.cv, [] {
    return g_bridge.stopping || (g_bridge.notices.empty() && !g_bridge.sending);
  });
}

// The first byte selects the command and the rest is its payload; unknown codes and empty messages
// are ignored. It runs on the caller's thread and may block there until the stack answers, a
// time-out passes or the bridge stops.
void sppserver_process_command(const UINT8* p_msg, size_t len) {
  if (p_msg == nullptr || len == 0) return;
  const UINT8* payload = p_msg + 1;
  const size_t payload_len = len - 1;
  // Only the address's 17 characters are looked at, and only those that arrived.
  const size_t addr_len = payload_len < 17 ? payload_len : 17;
  switch (p_msg[0]) {
    case E_SPP_CMD_ENABLE:
      Enable();
      break;
    case E_SPP_CMD_OPEN:
      Open(payload, addr_len);
      break;
    case E_SPP_CMD_CLOSE:
      Close();
      break;
    case E_SPP_CMD_WRITE:
      Log("SPPMgr:Get command from NW: E_SPP_CMD_WRITE\n");
      if (SppBridgeConnected()) {
        spp_bridge_stack.Write(payload, static_cast<UINT16>(payload_len));
      } else {
        Log("SPPMgr:E_SPP_CMD_WRITE: SPP is not connected. Do not write.\n");
      }
      break;
    case E_SPP_CMD_PAIRCONNECT:
      PairConnect(payload, addr_len);
      break;
    case E_SPP_CMD_UNPAIR: {
      Log("SPPMgr::Request unpair to companion\n");
      if (SppBridgeConnected()) {
        const std::string query = SppUnpairQuery();
        spp_bridge_stack.Write(reinterpret_cast<const UINT8*>(query.data()), static_cast<UINT16>(query.size()));
      } else {
        Log("SPPMgr:sppserver_request_unpair: SPP is not connected. Do not write.\n");
      }
      // Answered in both cases, with the query written or not.
      Answer(E_SPP_CMD_UNPAIR_DONE, Io());
      break;
    }
    case E_SPP_CMD_GET_SETTINGS: {
      const std::string frame = SppSettingsFrameNow();
      // The frame is the phone's: its length only.
      Log("SPPMgr::Request settings, %d bytes\n", static_cast<int>(frame.size()));
      // Strictly smaller, because Notify adds the code byte and the whole message must stay within
      // SPP_SEND_MAX.
      if (frame.size() < SPP_SEND_MAX) {
        Notify(E_SPP_CMD_SETTINGS, reinterpret_cast<const UINT8*>(frame.data()), frame.size());
      } else {
        Log("SPPMgr[ERR]:winsock_serversend_send:len %d overflow\n", static_cast<int>(frame.size()));
      }
      break;
    }
    case E_SPP_CMD_QUERY_STATUS:
      if (SppBridgeConnected()) {
        Log("SPPMgr::Query SPP connection status: On\n");
        Answer(E_SPP_CMD_STATUS_ON, Io());
      } else {
        Log("SPPMgr::Query SPP connection status: Off\n");
        Answer(E_SPP_CMD_STATUS_OFF, Io());
      }
      break;
    default:
      break;
  }
}

// Follows the stack's events: keeps the application records up to date and sets the flags that the
// command thread waits for in AwaitFlag. It writes the records without taking the stack lock,
// since they belong to the task that delivers these events.
void sppserver_btui_dg_cback(UINT8 event, tBTA_DG* p_data) {
  Log("SPPMgr:sppserver_btui_dg_cback event: %d \n", event);
  // The enable event reads no data here, so it alone may come without any.
  if (p_data == nullptr && event != BTA_DG_ENABLE_EVT) {
    Log("SPPMgr[ERR]:sppserver_btui_dg_cback NULL p_data\n");
    return;
  }
  // Gives null for an id outside the record table, so each case can skip the record and still do
  // the rest.
  auto app = [](UINT8 app_id) -> tBTAPP_DG_APP_CB* {
    return app_id < BTAPP_DG_NUM_APPS ? &btapp_dg_cb.app[app_id] : nullptr;
  };
  switch (event) {
    case BTA_DG_LISTEN_EVT: {
      Log("SPPMgr:DG listen handle:%d, app_id:%d \n", p_data->listen.handle, p_data->listen.app_id);
      if (tBTAPP_DG_APP_CB* p = app(p_data->listen.app_id)) p->handle = p_data->listen.handle;
      std::lock_guard<os::Mutex> lock(g_bridge.mu);
      g_bridge.listen_handle = p_data->listen.handle;
      break;
    }
    case BTA_DG_OPENING_EVT:
      Log("SPPMgr:DG opening handle:%d, app_id:%d \n", p_data->opening.handle, p_data->opening.app_id);
      if (tBTAPP_DG_APP_CB* p = app(p_data->opening.app_id)) {
        p->handle = p_data->opening.handle;
        // Set as soon as the link is opening, so a close event that ends the attempt finds
        // was_open true.
        p->is_open = 1;
      }
      break;
    case BTA_DG_OPEN_EVT: {
      Log("SPPMgr:DG open handle:%d, service:%d, app_id:%d \n", p_data->open.handle, p_data->open.service,
          p_data->open.app_id);
      if (tBTAPP_DG_APP_CB* p = app(p_data->open.app_id)) p->is_open = 1;
      std::lock_guard<os::Mutex> lock(g_bridge.mu);
      g_bridge.client_handle = p_data->open.handle;
      // Done outside the record check, so an application without a record still counts in
      // spp_link_open_now.
      g_bridge.open_apps.set(p_data->open.app_id);
      g_bridge.open_done = true;
      os::GetClock().Wake(g_bridge.cv);
      break;
    }
    case BTA_DG_CLOSE_EVT: {
      Log("SPPMgr:DG close handle:%d app_id:%d \n", p_data->close.handle, p_data->close.app_id);
      tBTAPP_DG_APP_CB* p = app(p_data->close.app_id);
      // Read before the record is cleared. A close event for an application that was not open must
      // not end a wait in Close.
      const bool was_open = p != nullptr && p->is_open != 0;
      if (p != nullptr) p->is_open = 0;
      {
        std::lock_guard<os::Mutex> lock(g_bridge.mu);
        g_bridge.open_apps.reset(p_data->close.app_id);
        if (was_open) {
          g_bridge.close_done = true;
          os::GetClock().Wake(g_bridge.cv);
        }
      }
      // The close of any application's link takes the hands-free link down too. The block above
      // has released g_bridge.mu by now, so it is never held while the hands-free lock is taken.
      if (spp_bridge_stack.HfpOpen()) {
        Log("SPPMgr:Disconnect HFP due to SPP is disconnected\n");
        spp_bridge_stack.HsClose();
      }
      break;
    }
    default:
      break;
  }
}

void spp_recv_cback(const UINT8* p_data, UINT16 len) {
  Log("SPPMgr:spp_recv_cback receive %d bytes\n", len);
  // Data at or over the limit is dropped whole, not cut, so the client never gets a partial block.
  if (len < SPP_SEND_MAX) {
    Notify(E_SPP_CMD_READ, p_data, len);
  } else {
    Log("SPPMgr[ERR]:winsock_serversend_send:len %d overflow\n", len);
  }
}

// Only asks for the close and does not wait for the event, unlike the CLOSE command. The stack
// lock and the bridge mutex are taken one after the other, never nested.
void sppserver_disconnect_by_command() {
  UINT16 handle = 0;
  bool connected;
  {
    GkiStackLock stack;
    connected = btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].is_open != 0;
  }
  if (!connected) {
    Log("SPPMgr:sppserver_disconnect_by_command: SPP is not connected\n");
    return;
  }
  {
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    handle = g_bridge.client_handle;
  }
  spp_bridge_stack.DgClose(handle);
  Log("SPPMgr:sppserver_disconnect_by_command: Disconnect SPP\n");
}

// True while any application's link is open, whereas SppBridgeConnected looks only at the client
// application's record.
BOOLEAN spp_link_open_now() {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  return g_bridge.open_apps.any() ? TRUE : FALSE;
}

UINT8 spp_auto_reconnect_enabled() { return g_auto_reconnect.load(); }

BOOLEAN SppBridgeConnected() { return ClientOpen() ? TRUE : FALSE; }

std::string SppSettingsFrameNow() {
  std::lock_guard<os::Mutex> lock(g_bridge.mu);
  return g_bridge.settings;
}

void SppSetLogObserver(void (*observer)(const char* line)) { g_lines.SetObserver(observer); }

// ----- The sockets -------------------------------------------------------------------------------

namespace {

// Bounds how long a client that connects and sends nothing can keep the command loop busy.
constexpr uint32_t kCommandReceiveMs = 5000;

std::atomic<uint16_t> g_command_port{SPP_COMMAND_PORT};
std::atomic<uint16_t> g_notify_port{SPP_NOTIFY_PORT};
// The ports the listeners report once both are open; back to 0 when the socket thread ends.
std::atomic<uint16_t> g_bound_command{0};
std::atomic<uint16_t> g_bound_notify{0};

// The bridge's two connections over TCP. mu_ covers the pointers, not the blocking calls: accepts
// and sends work outside it, the sends on a copied shared_ptr, so Close can take the lock at any
// time and end them while the stream object stays alive.
class SocketIo : public SppBridgeIo {
 public:
  // False when a listener could not be had or Close() came first.
  bool Listen() {
    // Held for the whole setup, so a Close from another thread comes either before it and is seen
    // in closed_, or after it and finds both listeners.
    std::lock_guard<os::Mutex> lock(mu_);
    if (closed_) return false;
    notify_listener_ = os::TcpListen(g_notify_port);
    if (notify_listener_ == nullptr) {
      Log("SPPMgr[ERR]:execute:failed to create winsocket ListenSocketSend\n");
      return false;
    }
    Log("SPPMgr:execute create ListenSocketSend ok\n");
    command_listener_ = os::TcpListen(g_command_port);
    if (command_listener_ == nullptr) {
      Log("SPPMgr[ERR]:execute:failed to create winsocket ListenSocketRecv\n");
      return false;
    }
    Log("SPPMgr:execute create ListenSocketRecv ok\n");
    g_bound_notify = notify_listener_->Port();
    g_bound_command = command_listener_->Port();
    return true;
  }
  // The next command connection; null once closed.
  std::unique_ptr<os::TcpStream> AcceptCommand() { return command_listener_->Accept(); }
  void SetCommand(std::shared_ptr<os::TcpStream> s) {
    std::lock_guard<os::Mutex> lock(mu_);
    command_ = std::move(s);
    // Close may have run between the accept and this call. The new stream is then shut down here,
    // so its receive does not sit out the full wait.
    if (closed_ && command_ != nullptr) command_->Shutdown();
  }
  bool AcceptNotify(uint32_t timeout_ms) override {
    {
      std::lock_guard<os::Mutex> lock(mu_);
      // The old client is let go before the wait, so a failed accept leaves no notification
      // connection at all.
      notify_.reset();
    }
    std::shared_ptr<os::TcpStream> s = notify_listener_->Accept(timeout_ms);
    if (s == nullptr) return false;
    std::lock_guard<os::Mutex> lock(mu_);
    // The listener may have delivered a stream just as Close ran; it is dropped here because Close
    // can no longer reach it.
    if (closed_) return false;
    notify_ = std::move(s);
    return true;
  }
  bool SendNotify(const std::string& message) override {
    std::shared_ptr<os::TcpStream> s;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      s = notify_;
    }
    const int code = static_cast<UINT8>(message[0]);
    if (s == nullptr) {
      Log("SPPMgr:winsock_serversend_send(%d) INVALID_SOCKET, do not send\n", code);
      return false;
    }
    if (!s->SendAll(message.data(), message.size())) {
      Log("SPPMgr:winsock_serversend_send(%d):send failed with error: %d\n", code, -1);
      std::lock_guard<os::Mutex> lock(mu_);
      // Dropped only if it is still the current one, since AcceptNotify may have put a new
      // connection in its place during the send.
      if (notify_ == s) notify_.reset();
      return false;
    }
    return true;
  }
  bool SendAnswer(const std::string& message) override {
    std::shared_ptr<os::TcpStream> s;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      s = command_;
    }
    return s != nullptr && s->SendAll(message.data(), message.size());
  }
  // Ends every wait on a socket: the accepts, a command's receive, a send blocked on a client
  // that does not read.
  void Close() {
    std::lock_guard<os::Mutex> lock(mu_);
    // Stays set for the life of the object; a later run gets a new SocketIo.
    closed_ = true;
    if (command_listener_ != nullptr) command_listener_->Close();
    if (notify_listener_ != nullptr) notify_listener_->Close();
    if (command_ != nullptr) command_->Shutdown();
    if (notify_ != nullptr) notify_->Shutdown();
  }

 private:
  os::Mutex mu_;  // everything below
  bool closed_ = false;
  std::unique_ptr<os::TcpListener> notify_listener_;
  std::unique_ptr<os::TcpListener> command_listener_;
  std::shared_ptr<os::TcpStream> command_;
  std::shared_ptr<os::TcpStream> notify_;
};

os::Mutex g_socket_mu;
std::shared_ptr<SocketIo> g_socket_io;  // while the socket thread serves
bool g_socket_stopped = false;          // a stop that came before the thread served

}  // namespace

// Takes effect at the next Listen; listeners already open keep their ports.
void SppBridgeSetPorts(uint16_t command_port, uint16_t notify_port) {
  g_command_port = command_port;
  g_notify_port = notify_port;
}

uint16_t SppBridgeCommandPort() { return g_bound_command; }
uint16_t SppBridgeNotifyPort() { return g_bound_notify; }

// Serves command connections one after another until the listener is closed. Each connection is
// read once, and what that read returns is taken as one whole command.
uint32_t spp_socket_thread_entry(void*) {
  Log("SPPMgr:SPPSocketServer\n");
  auto io = std::make_shared<SocketIo>();
  {
    std::lock_guard<os::Mutex> lock(g_socket_mu);
    // A stop that came before this point found no object to close, so it left this flag; it is
    // used up here and nothing is started.
    if (g_socket_stopped) {
      g_socket_stopped = false;
      return 1;
    }
    g_socket_io = io;
    // Inside the same lock as the line above, because SppBridgeStart clears stopping. A stop that
    // finds the object therefore sets stopping after that, and the request is not lost.
    SppBridgeStart(io.get());
  }
  if (io->Listen()) {
    UINT8 buffer[SPP_RECV_MAX + 6];
    while (std::shared_ptr<os::TcpStream> conn = io->AcceptCommand()) {
      Log("SPPMgr:winsock_serverrecv_listen:accept client socket ok\n");
      io->SetCommand(conn);
      // Each message starts from a clean buffer: nothing of an earlier command is read again.
      std::memset(buffer, 0, sizeof buffer);
      // Gives 0 when nothing arrives in time; a connection without data is passed over without
      // running a command.
      const size_t n = conn->WaitReadable(kCommandReceiveMs) ? conn->ReceiveSome(buffer, SPP_RECV_MAX) : 0;
      if (n > 0) {
        Log("SPPMgr:winsock_serverrecv_recv:bytes received: %d\n", static_cast<int>(n));
        sppserver_process_command(buffer, n);
      } else {
        Log("SPPMgr[ERR]:winsock_serverrecv_recv:connection closing\n");
      }
      Log("SPPMgr:ServerSocketRecv command done\n");
      io->SetCommand(nullptr);
    }
    Log("SPPMgr: winsock_serverrecv_listen:accept socket closed\n");
  }
  // Needed even when Listen failed, since the sender has been running since SppBridgeStart. The
  // local io keeps the object alive until the sender is joined.
  SppBridgeStop();
  g_bound_command = g_bound_notify = 0;
  std::lock_guard<os::Mutex> lock(g_socket_mu);
  g_socket_io.reset();
  g_socket_stopped = false;
  return 1;
}

// Ends the socket thread from outside without joining it: first the waits on the stack, then the
// waits on the sockets. The copied shared_ptr keeps the object alive even if the thread finishes
// meanwhile.
void spp_socket_stop() {
  Log("SPPMgr:exit\n");
  std::shared_ptr<SocketIo> io;
  {
    std::lock_guard<os::Mutex> lock(g_socket_mu);
    io = g_socket_io;
    if (io == nullptr) g_socket_stopped = true;
  }
  {
    // Commands waiting for the stack end now.
    std::lock_guard<os::Mutex> lock(g_bridge.mu);
    g_bridge.stopping = true;
    os::GetClock().Wake(g_bridge.cv);
  }
  Log("SPPMgr:winsock_serverrecv_close \n");
  Log("SPPMgr:winsock_serversend_close \n");
  if (io != nullptr) io->Close();
}

// Returns once the listeners are requested; from then on the work is done in the stack's
// callbacks.
uint32_t spp_stack_thread_entry(void*) {
  SppBridgeEnableStack();
  return 0;
}

void spp_stack_stop() { SppBridgeDisableStack(); }
