// The hands-free service's shared state and the pipe operations the logic calls.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/trace.h"
#include "host/service_log.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_log.h"

tHFP_FLAGS hfp_flags;
BD_ADDR hfp_peer_addr;
// Changed from both sides: the pipe's thread moves it through waiting and connected, while the
// logic sets it back to idle on a reset.
int sender_pipe_state = HFP_PIPE_IDLE;
int report_pipe_state = HFP_PIPE_IDLE;
bool hfp_diag_mode = false;

namespace {

constexpr size_t kMaskedTextMax = 64;

phone::ServiceLogLines g_log_lines("");
// Null until a pipe thread installs its PipeIo; until then sends and reports return 0 and resets
// queue nothing.
HfpPipeIo* g_io = nullptr;

HfpPipeIo* Io() { return g_io; }

// The cast matters, since isxdigit is undefined for negative char values.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void HfpLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_log_lines.Write(format, args);
  va_end(args);
}

void HfpSetLogObserver(HfpLogObserver observer) { g_log_lines.SetObserver(observer); }

// "11:22:33" becomes "**:**:**", while "12:30" has a single colon and stays readable. The limit of
// 64 counts characters of the input, so escapes and the final "..." can make the result longer.
std::string HfpMaskText(const std::string& text) {
  std::string cut = text.substr(0, std::min(text.size(), kMaskedTextMax));
  // Runs of hex digits and ':' that hold at least two ':' are taken for addresses.
  for (size_t i = 0; i < cut.size();) {
    if (!IsHex(cut[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    int colons = 0;
    while (j < cut.size() && (IsHex(cut[j]) || cut[j] == ':')) colons += cut[j++] == ':';
    if (colons >= 2) {
      for (size_t k = i; k < j; ++k) {
        if (cut[k] != ':') cut[k] = '*';
      }
    }
    i = j;
  }
  std::string out = EscapeControlChars(cut);
  if (text.size() > kMaskedTextMax) out += "...";
  return out;
}

void HfpSetPipeIo(HfpPipeIo* io) {
  HfpLock lock(hfp_mutex());
  g_io = io;
}

// The result says what was queued, not what the client received: kHfpOpenResOk gives 25 even if
// the later write fails. The lock is held from the state check through Send(), so a reset from
// another thread cannot slip in between.
int sendMessage(const std::string& message) {
  HfpLock lock(hfp_mutex());
  if (hfp_flags.bIsStopping) {
    HfpLog("[HFPServer]sendMessage, do not send during stopping APP\n");
    return 0;
  }
  if (sender_pipe_state != HFP_PIPE_CONNECTED || Io() == nullptr) {
    HfpLog("[HFPServer]sendMessage, sender pipe is NOT connected.\n");
    return 0;
  }
  if (message.rfind(kHfpIncomingCallPrefix, 0) == 0) {
    // The rest names the caller.
    HfpLog("[HFPServer]sendMessage, Send result: %s (PII)\n", kHfpIncomingCallPrefix);
  } else {
    HfpLog("[HFPServer]sendMessage, Send result: %s\n", message.c_str());
  }
  Io()->Send(message);
  return static_cast<int>(message.size());
}

// A second call before the next client connects finds the idle state and returns 0.
int reportMessage(const std::string& message) {
  HfpLock lock(hfp_mutex());
  if (report_pipe_state != HFP_PIPE_CONNECTED || Io() == nullptr || hfp_flags.bIsStopping) {
    HfpLog("[HFPServer]reportMessage, report pipe is NOT connected.\n");
    return 0;
  }
  // One report per connection: the next one waits for the next client.
  report_pipe_state = HFP_PIPE_IDLE;
  HfpLog("[HFPServer]reportMessage reset report_pipe to wait state\n");
  Io()->Report(message);
  return static_cast<int>(message.size());
}

// The old state is read before it is overwritten, as a release is queued only for a real client.
// Later sends are dropped at once, while messages queued earlier still go out ahead of the
// release.
void ResetSenderPipe() {
  HfpLock lock(hfp_mutex());
  const bool had_client = sender_pipe_state == HFP_PIPE_CONNECTED;
  sender_pipe_state = HFP_PIPE_IDLE;
  HfpLog("[HFPServer] SetEvent and reset send_pipe to wait state\n");
  if (had_client && Io() != nullptr) Io()->ReleaseSender();
}

// After reportMessage() the state is already idle, so no second release is queued for a client
// that is leaving anyway.
void ResetReportPipe() {
  HfpLock lock(hfp_mutex());
  const bool had_client = report_pipe_state == HFP_PIPE_CONNECTED;
  report_pipe_state = HFP_PIPE_IDLE;
  HfpLog("[HFPServer] SetEvent and reset report_pipe to wait state\n");
  if (had_client && Io() != nullptr) Io()->ReleaseReport();
}

void ReportPhoneUnpair() { reportMessage(kHfpOpenResUnpair); }
