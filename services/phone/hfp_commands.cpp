// The commands of the hands-free command pipe, and its server.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/devdb/btui_devdb.h"
#include "gki/gki.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/hfp_int.h"
#include "services/phone/hfp_server.h"

namespace {

// "123" goes out as "123;". The limit leaves space behind the semicolon, so the zero-filled buffer
// in Dial stays zero-ended even with the longest number.
constexpr int kDialNumberMax = BTA_HS_CMD_DATA_LEN - 3;  // room for ";" and the zero
constexpr int kAddrTextMax = 31;
// The diagnostic open counts devices from 1, so key "1" means device[0] and BTUI_NUM_REM_DEVICE is
// still a valid key.
constexpr int kDiagFirstIndex = 1;
constexpr int kDiagLastIndex = BTUI_NUM_REM_DEVICE;

// Texts whose rest names a phone or a number: only the prefix is logged.
const char* const kPiiPrefixes[] = {"CMD=BT_HFP_OPEN;", "CMD=BT_PAIR_HFP_OPEN;", "CMD=BT_HFP_DIAL_CALL;"};

bool Connected() {
  HfpLock lock(hfp_mutex());
  return (btui_hsc_cb.conn_cb[0].call_state & BTUI_HS_ST_CONNECTED) != 0;
}

// An answer on the command's own connection: the command loop writes it once the command returns.
void ConnectAnswer(std::string& reply, const char* message) {
  // Open and Close call this with and without hfp_mutex() held, so the lock has to be one the same
  // thread can take twice. While the service stops, the reply stays as it was and the client gets
  // no result text.
  HfpLock lock(hfp_mutex());
  if (hfp_flags.bIsStopping) {
    HfpLog("[HFPServer]sendConnectMessage, do not send during stopping APP\n");
    return;
  }
  HfpLog("[HFPServer]sendConnectMessage, Send result: %s\n", message);
  reply = message;
}

// Two ways to report: a plain open returns at once and OnOpen later sends the outcome on the
// sender pipe, while a pair open blocks here for the outcome and answers on its own connection.
// The flags cleared first belong to the previous connection; bOpenRetried in particular gives this
// open its one retry.
void Open(const std::string& key, bool pair, std::string& reply) {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bRetryOpenAllowed = true;
    hfp_flags.bIsPairCommand = pair;
    hfp_flags.bOpenFromPC = true;
    hfp_flags.isAnswerCall = false;
    hfp_flags.bCloseFromPC = false;
    hfp_flags.bHasNotifyIncomingCall = false;
    hfp_flags.bHasAnsweredCall = false;
    hfp_flags.bOpenRetried = false;
    hfp_flags.bHfpDisconnected = false;
    hfp_flags.bOpenRetryPending = false;
  }
  // A wait left over from an earlier close would otherwise run out during this open and could
  // report the new link as closed.
  if (HfpAclWaitEnd()) HfpLog("[HFPServer] Got next open, delete previous disconnect timer.\n");
  BD_ADDR addr = {};
  HfpParseBdAddr(key.c_str(), addr);
  {
    HfpLock lock(hfp_mutex());
    // With the same phone already connected, the answer is given here and the stack is not asked
    // again. The link and its state stay untouched.
    if (std::memcmp(addr, hfp_peer_addr, BD_ADDR_LEN) == 0 &&
        (btui_hsc_cb.conn_cb[0].call_state & BTUI_HS_ST_CONNECTED)) {
      HfpLog("[HFPServer] COMMAND_VALUE_BT_HFP_OPEN, HFP is already connected, do nothing but return connected\n");
      if (pair) {
        ConnectAnswer(reply, kHfpOpenResOk);
      } else {
        sendMessage(kHfpOpenResOk);
      }
      return;
    }
    // The retry, the ACL wait and the link-down hook all read hfp_peer_addr, so it has to hold the
    // new phone before the stack is asked to open.
    std::memcpy(hfp_peer_addr, addr, BD_ADDR_LEN);
    std::memcpy(btui_hsc_cb.conn_cb[0].bd_addr, addr, BD_ADDR_LEN);
    if (pair) {
      // Reset comes before the stack's Open: a signal left by an earlier attempt would end the
      // wait below at once, and a result set early by the BTU task must not be wiped.
      HfpOpenResultEvent().Reset();
      hfp_flags.bOpenResult = false;
    }
  }
  HfpNotifyOpenAddress(addr);
  btapp_hs_stack.Open(BTUI_HS_HANDLE, addr, btapp_hs_sec_mask(), btapp_hs_services_mask());
  if (!pair) return;
  // Waits without hfp_mutex(), which OnOpen needs to set the result. If the wait runs out,
  // bOpenResult is still false and the answer is "closed".
  HfpOpenResultEvent().Wait(kHfpPairOpenWaitMs);
  bool opened;
  {
    HfpLock lock(hfp_mutex());
    opened = hfp_flags.bOpenResult;
  }
  ConnectAnswer(reply, opened ? kHfpOpenResOk : kHfpOpenResClosed);
}

void Close(bool pair, std::string& reply) {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsPairCommand = pair;
    HfpLog("[HFPServer] Close HFP \n");
    // OnClose tells the sender pipe of a close only when this flag is set, so it is set before the
    // close is asked for.
    hfp_flags.bCloseFromPC = true;
  }
  HfpAclWaitEnd();
  if (Connected()) {
    // Started before the close request, as a fallback: if the close event has not come when the
    // wait ends and the ACL link is still up, the timer thread reports the close.
    HfpAclWaitStart();
    if (pair) {
      HfpLock lock(hfp_mutex());
      HfpCloseResultEvent().Reset();
      hfp_flags.bCloseResult = false;
    }
    btapp_hs_close(BTUI_HS_HANDLE);
    if (!pair) return;
    HfpCloseResultEvent().Wait(kHfpPairCloseWaitMs);
    bool closed;
    {
      HfpLock lock(hfp_mutex());
      closed = hfp_flags.bCloseResult;
    }
    // Without a close event in time, bCloseResult stays false and the client is told the link is
    // still open.
    ConnectAnswer(reply, closed ? kHfpOpenResClosed : kHfpOpenResOk);
    return;
  }
  HfpLock lock(hfp_mutex());
  HfpLog("[HFPServer]Close HFP, HFP is not connected. Dont do anything but update disconnected status. \n");
  if (pair) {
    ConnectAnswer(reply, kHfpOpenResClosed);
  } else {
    sendMessage(kHfpOpenResClosed);
    // Without a link no close event will follow to restart the sender pipe, so it is done here. A
    // pipe already in the waiting state is left alone.
    if (sender_pipe_state != HFP_PIPE_WAITING) ResetSenderPipe();
  }
  hfp_flags.bHfpDisconnected = true;
  hfp_flags.bOpenFromPC = false;
}

void DiagOpen(const std::string& key) {
  BD_ADDR addr;
  {
    HfpLock lock(hfp_mutex());
    if (!hfp_diag_mode) return;
    hfp_flags.bHasNotifyIncomingCall = false;
    hfp_flags.bHasAnsweredCall = false;
  }
  // strtol gives 0 for text that is no number, which the range check below turns away together
  // with real out-of-range keys.
  const long n = std::strtol(key.c_str(), nullptr, 10);
  if (n < kDiagFirstIndex || n > kDiagLastIndex) return;
  {
    // The inquiry database belongs to the stack's tasks.
    GkiStackLock stack;
    std::memcpy(addr, btui_inq_db.device[n - 1].bd_addr, BD_ADDR_LEN);
  }
  {
    HfpLock lock(hfp_mutex());
    std::memcpy(hfp_peer_addr, addr, BD_ADDR_LEN);
    std::memcpy(btui_hsc_cb.conn_cb[0].bd_addr, addr, BD_ADDR_LEN);
  }
  HfpNotifyOpenAddress(addr);
  btapp_hs_stack.Open(BTUI_HS_HANDLE, addr, btapp_hs_sec_mask(), btapp_hs_services_mask());
}

void Answer() {
  {
    HfpLock lock(hfp_mutex());
    // Set before the command goes out, so that it already holds when the phone's indicators for
    // this call arrive. The next RING clears it.
    hfp_flags.bIsAnswerFromPC = true;
  }
  btapp_hs_answer_call();
  HfpLock lock(hfp_mutex());
  // The client hears "active" at once, without waiting for the phone. The call-setup timer started
  // below takes that back if the call does not become active.
  sendMessage(kHfpCallStatusActive);
  hfp_flags.bHasAnsweredCall = true;
  hfp_flags.isAnswerCall = true;
  HfpCallSetupTimerKick();
}

// Copies the call state under the lock and sends the command without it. An active call is ended;
// otherwise CHUP goes out for a call dialled here or, with the hands-free profile, for one still
// being set up, such as call 0 with callsetup 1. The client hears "ended" in each case, even if no
// command was sent.
void HangUp() {
  UINT8 call, callsetup, service;
  bool dialled;
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsAnswerFromPC = true;
    const tBTUI_HS_CONN& c = btui_hsc_cb.conn_cb[0];
    call = c.ind_val[BTUI_HS_IND_CALL];
    callsetup = c.ind_val[BTUI_HS_IND_CALLSETUP];
    service = c.service;
    dialled = hfp_flags.bIsDialFromPC;
  }
  if (call == 1) {
    btapp_hs_end_call();
  } else {
    const UINT16 handle = btapp_hs_find_call_conn(BTUI_HS_ST_CONNECTED);
    if (handle != 0 && (dialled || (service == BTA_HFP_HS_SERVICE_ID && callsetup != 0))) {
      btapp_hs_command(handle, BTA_HS_CHUP_CMD, nullptr);
    }
  }
  HfpLock lock(hfp_mutex());
  hfp_flags.bHasNotifyIncomingCall = false;
  hfp_flags.bHasAnsweredCall = false;
  sendMessage(kHfpCallStatusEnded);
}

void Dial(const std::string& key) {
  {
    HfpLock lock(hfp_mutex());
    hfp_flags.bIsDialFromPC = true;
  }
  char data[BTA_HS_CMD_DATA_LEN] = {};
  const size_t n = std::min(key.size(), static_cast<size_t>(kDialNumberMax));
  std::memcpy(data, key.data(), n);
  // In the dial command the trailing semicolon asks for a voice call; without it the phone would
  // take the number as a data call.
  data[n] = ';';
  btapp_hs_command(BTUI_HS_HANDLE, BTA_HS_D_CMD, data);
}

void ConnectionStatus(std::string& reply) {
  const char* message = Connected() ? kHfpConnectionStatusUp : kHfpConnectionStatusDown;
  HfpLog("[HFPServer]sendMessage, Send result: %s\n", message);
  // Written straight to the reply, so unlike ConnectAnswer it also answers while the service is
  // stopping.
  reply = message;
}

void ResetSender(std::string& reply) {
  {
    HfpLock lock(hfp_mutex());
    if (sender_pipe_state != HFP_PIPE_WAITING) ResetSenderPipe();
  }
  ConnectAnswer(reply, kHfpResetSenderRes);
}

void ResetReport(std::string& reply) {
  {
    HfpLock lock(hfp_mutex());
    if (report_pipe_state != HFP_PIPE_WAITING) ResetReportPipe();
  }
  ConnectAnswer(reply, kHfpResetReportRes);
}

void LogCommand(const std::string& text) {
  for (const char* prefix : kPiiPrefixes) {
    // rfind with position 0 matches only at the start of the text, so the command has to come
    // first and be followed by its semicolon to be recognised here.
    if (text.rfind(prefix, 0) == 0) {
      HfpLog("[HFPServer]====> command:%s (PII)\n", prefix);
      return;
    }
  }
  HfpLog("[HFPServer]====> command:%s\n", HfpMaskText(text).c_str());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void LogIpc(void*, const char* message) { HfpLog("[HFPServer]%s\n", message); }

}  // namespace

// Reads six groups of one or two hex digits with colons between: "1f" gives 1 * 16 + 15 = 31, a
// lone "a" gives 10. On FALSE, the groups read before the bad one have already been written to
// bd_addr.
BOOLEAN HfpParseBdAddr(const char* text, BD_ADDR bd_addr) {
  const size_t len = strnlen(text, kAddrTextMax);
  size_t i = 0;
  for (int group = 0; group < BD_ADDR_LEN; ++group) {
    const bool last = group == BD_ADDR_LEN - 1;
    if (i >= len || HexDigit(text[i]) < 0) return FALSE;
    int value = HexDigit(text[i++]);
    bool two_digits = false;
    if (i < len && HexDigit(text[i]) >= 0) {
      value = value * 16 + HexDigit(text[i++]);
      two_digits = true;
    }
    if (!last) {
      if (i >= len || text[i] != ':') return FALSE;
      // The last group may be followed by other text if it has two digits; after a single digit
      // only the end or white space is accepted, so "...:06x" passes and "...:6x" fails.
      ++i;
    } else if (!two_digits && i < len && !std::isspace(static_cast<unsigned char>(text[i]))) {
      return FALSE;
    }
    bd_addr[group] = static_cast<UINT8>(value);
  }
  return TRUE;
}

// Picks the command by its CMD value and hands KEY on as text. The reply is filled by the pair,
// status and pipe-reset commands; the others leave it alone and report through sendMessage, if at
// all. An unknown command also returns 0 with the reply unchanged.
int HfpProcessCommand(const char* text, std::string& reply) {
  const std::string t(text);
  LogCommand(t);
  CommandMap map;
  ParseCommandString(map, t);
  const std::string cmd = GetCommandValue(map, kCmdKey);
  const std::string key = GetCommandValue(map, "KEY");
  if (cmd == "BT_HFP_ENABLE") {
    sendMessage(kHfpEnableRes);
  } else if (cmd == "BT_HFP_OPEN") {
    Open(key, false, reply);
  } else if (cmd == "BT_PAIR_HFP_OPEN") {
    Open(key, true, reply);
  } else if (cmd == "DIAG_HFP_CLOSE") {
    btapp_hs_stack.Close(BTUI_HS_HANDLE);
  } else if (cmd == "DIAG_HFP_OPEN") {
    DiagOpen(key);
  } else if (cmd == "BT_HFP_ANSWER_CALL") {
    Answer();
  } else if (cmd == "BT_HFP_HANGUP_CALL") {
    HangUp();
  } else if (cmd == "BT_HFP_DIAL_CALL") {
    Dial(key);
  } else if (cmd == "BT_HFP_CLOSE") {
    Close(false, reply);
  } else if (cmd == "BT_PAIR_HFP_CLOSE") {
    Close(true, reply);
  } else if (cmd == "BT_GET_HFP_CONNECTION_STATUS") {
    ConnectionStatus(reply);
  } else if (cmd == "BT_HFP_RESET_SENDER_PIPE") {
    ResetSender(reply);
  } else if (cmd == "BT_HFP_RESET_REPORT_PIPE") {
    ResetReport(reply);
  }
  return 0;
}

HFPServer::HFPServer() {
  HfpLog("HFPServer\n");
  pipe_name = kHfpCommandPipe;
  server_name = "BT_HFP";
  retry_count = 200;
  retry_wait_ms = 30;
  log_callback = LogIpc;
  keep_client_on_empty_cmd = true;
}

int HFPServer::processCommand(const char* command, int, std::string& reply) {
  return HfpProcessCommand(command, reply);
}

void HFPServer::onEmptyCommand(const uint8_t* message, size_t size) {
  // The bytes need not end in a zero, so the text is built from the given size.
  const std::string text(reinterpret_cast<const char*>(message), size);
  HfpLog("[HFPServer][ERR]execute, Get unknown command_value:%s(%s)\n", "", HfpMaskText(text).c_str());
}
