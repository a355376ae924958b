// The hands-free service: the local clients' door to the phone's hands-free link, over three pipes.
//
//   "\\.\pipe\ZEL_BT_HFP_PIPE_NAME"   client -> service: one text command per connection
//   "\\.\pipe\ZEL_BT_HFP_PIPE_NAME2"  service -> client: one long-lived client, results and call
//                                      events as they happen
//   "\\.\pipe\ZEL_BT_HFP_PIPE_NAME3"  service -> client: one report per connection
//
// Messages are ASCII, one pipe message each, without terminator or trailing ";".
//
// Threads: the command pipe's thread runs every command (the pairing-flow commands wait there for
// their outcome); the BTU task runs btapp_hs_cback and the link-down hook; the sender and report
// pipes have a thread each, which alone write on their pipe, so that nothing on the BTU task ever
// waits for a client; one timer thread runs the open retry and the wait for the phone's ACL link
// after a close. The flags, the peer address, the pipe states and btui_hsc_cb are shared by all of
// them under hfp_mutex() (services/phone/btapp_hs.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/dm/btapp_dm.h"
#include "base/bt_types.h"
#include "bta/hs/bta_hs_api.h"
#include "host/ipc.h"

inline constexpr char kHfpCommandPipe[] = "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME";
inline constexpr char kHfpSenderPipe[] = "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME2";
inline constexpr char kHfpReportPipe[] = "\\\\.\\pipe\\ZEL_BT_HFP_PIPE_NAME3";

// Messages.
inline constexpr char kHfpEnableRes[] = "CMD=BT_HFP_ENABLE_RES";
inline constexpr char kHfpOpenResOk[] = "CMD=BT_HFP_OPEN_RES;KEY=1";
inline constexpr char kHfpOpenResClosed[] = "CMD=BT_HFP_OPEN_RES;KEY=0";
inline constexpr char kHfpOpenResLost[] = "CMD=BT_HFP_OPEN_RES;KEY=2";
inline constexpr char kHfpOpenResUnpair[] = "CMD=BT_HFP_OPEN_RES;KEY=3";
inline constexpr char kHfpCallStatusActive[] = "CMD=BT_HFP_CALL_STATUS_RES;KEY=1";
inline constexpr char kHfpCallStatusEnded[] = "CMD=BT_HFP_CALL_STATUS_RES;KEY=0";
inline constexpr char kHfpIncomingCallPrefix[] = "CMD=BT_HFP_INCOMING_CALL_RES;";
inline constexpr char kHfpConnectionStatusUp[] = "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=1";
inline constexpr char kHfpConnectionStatusDown[] = "CMD=BT_HFP_CONNECTION_STATUS_RES;KEY=0";
inline constexpr char kHfpResetSenderRes[] = "CMD=BT_HFP_RESET_SENDER_PIPE;KEY=1";
inline constexpr char kHfpResetReportRes[] = "CMD=BT_HFP_RESET_REPORT_PIPE;KEY=1";

// Waits of the service, in ms.
constexpr uint32_t kHfpEnableWaitMs = 5000;
constexpr uint32_t kHfpPairOpenWaitMs = 15000;
constexpr uint32_t kHfpPairCloseWaitMs = 5000;
constexpr uint32_t kHfpOpenRetryMs = 500;
constexpr uint32_t kHfpAclDownWaitMs = 3000;
constexpr uint32_t kHfpAnswerCheckMs = 3000;
// A client of the sender or report pipe that has not taken a message within this is cut off; the
// same limit lets a client read what was written before the service lets it go.
constexpr uint32_t kHfpClientWriteLimitMs = 2000;

// ----- Shared state --------------------------------------------------------------------------------

// Pipe states.
constexpr int HFP_PIPE_IDLE = 1;       // no client; the pipe's thread is about to serve it again
constexpr int HFP_PIPE_WAITING = 2;    // waiting for a client
constexpr int HFP_PIPE_CONNECTED = 3;  // a client is there

struct tHFP_FLAGS {
  bool bIsStopping = false;
  bool bIsPairCommand = false;
  bool bOpenFromPC = false;
  bool bCloseFromPC = false;
  bool bHfpDisconnected = false;
  bool bOpenRetried = false;
  bool bRetryOpenAllowed = true;
  bool bOpenResult = false;
  bool bCloseResult = false;
  bool bIsDialFromPC = false;
  bool bIsAnswerFromPC = false;
  bool bHasAnsweredCall = false;
  bool bHasNotifyIncomingCall = false;
  bool IsIncomingCall = false;
  bool isAnswerCall = false;
  // The one retry of a failed open is on its way: the link that went down with the failure is
  // not reported, the retried open's outcome is.
  bool bOpenRetryPending = false;
};

// All under hfp_mutex().
extern tHFP_FLAGS hfp_flags;
extern BD_ADDR hfp_peer_addr;
extern int sender_pipe_state;
extern int report_pipe_state;
// Set by the control pipe's diagnostic mode; DIAG_HFP_OPEN works only then.
extern bool hfp_diag_mode;

// Everything back to the start of a run (flags, states, entry, contact name, timers); for the
// service start and for tests.
void HfpResetState();

// The service's log: one line through the service log, and to the observer when one is set.
void HfpLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
using HfpLogObserver = void (*)(const char* line);
void HfpSetLogObserver(HfpLogObserver observer);

// A client's text made fit for the log: control characters escaped, anything that looks like a
// device address masked, and cut to a short prefix.
std::string HfpMaskText(const std::string& text);

// ----- The pipes as the logic sees them ----------------------------------------------------------

// What the pipe threads do for the logic. The logic decides (pipe states, stopping) under the
// lock; the I/O happens later on the pipe's own thread, in the order asked.
class HfpPipeIo {
 public:
  virtual ~HfpPipeIo() = default;
  // Writes `message` to the sender pipe's client.
  virtual void Send(const std::string& message) = 0;
  // Once what was asked before is written: lets the sender client go and serves the pipe again.
  virtual void ReleaseSender() = 0;
  // Writes one report, then lets the report client go and serves the pipe again.
  virtual void Report(const std::string& message) = 0;
  virtual void ReleaseReport() = 0;
};
// Null drops everything (nothing is served).
void HfpSetPipeIo(HfpPipeIo* io);

// On the sender pipe; callable from any thread. The message's length, or 0 when it was dropped
// (stopping, or no client).
int sendMessage(const std::string& message);
// One report on the report pipe; 0 when no client is there (the report is lost).
int reportMessage(const std::string& message);
void ResetSenderPipe();
void ResetReportPipe();
// "CMD=BT_HFP_OPEN_RES;KEY=3" as a report; the serial-port bridge's unpair.
void ReportPhoneUnpair();

// ----- Commands --------------------------------------------------------------------------------------

// Runs one command text. What is to be answered on the command connection is put in `reply`
// (empty: nothing). Always 0.
int HfpProcessCommand(const char* text, std::string& reply);
// Six groups of one or two hex digits, most significant first, into a caller-zeroed address; the
// first malformed group ends the parse. TRUE when all six were read.
BOOLEAN HfpParseBdAddr(const char* text, BD_ADDR bd_addr);

// ----- Events ----------------------------------------------------------------------------------------

// Enables the hands-free unit (start-up thread): waits up to 5 s for its registration, installs the
// contact-name receiver and starts the call-list timer thread.
void HfpEnable();
// BTU task.
void btapp_hs_cback(UINT8 event, tBTA_HS* p_data);
// BTU task: the device manager's link-down record.
void HFPBtDmEventCallback(const tBTAPP_DM_EVENT_REC* p_rec);
// Any thread: the caller's name that the notification side found for the ringing call.
void ANCSContactNameCallback(const char* name);
void HfpNotifyOpenAddress(const BD_ADDR bd_addr);
void HfpRetryOpen();
// TRUE while the hands-free link is up.
BOOLEAN HfpLinkUp();
// The contact name as it stands (for tests and the call-state code).
std::string HfpContactName();

// Ends the timer thread and wakes every wait of the service; the stop path and tests.
void HfpStopTimers();

// ----- The command pipe ------------------------------------------------------------------------------

// The command pipe's server: one command per connection, a message with an empty "CMD" keeps the
// client connected, the answers of the pairing-flow, status and reset commands go back on the
// command's own connection.
class HFPServer : public IPCServer {
 public:
  HFPServer();
  int processCommand(const char* command, int capacity, std::string& reply) override;
  void onEmptyCommand(const uint8_t* message, size_t size) override;
};
