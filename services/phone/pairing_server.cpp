// The pairing pipe: requests recognised by length and position, the dispatch, the server object and
// its thread's hooks.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "os/sync.h"
#include "services/phone/hfp_server.h"
#include "services/phone/pairing_server.h"

namespace {

// Turns a pipe message into a command and runs its flow. PairingHandleMessage cuts the message to
// its text, logs it with private parts held back and prepares a zeroed reply; PairingDispatch
// finds the command in the kForms table and calls the flow that fills the reply. A PairingServer
// connects this to the pipe and is created and run by pairing_thread_entry. pairing_stop ends its
// waits and its pipe from another thread, and pairing_destroy comes last, once the server thread
// has returned.
struct Form {
  PairingCommand command;
  const char* name;
  const char* text;     // the request's fixed part, from its start
  size_t fixed;         // characters of `text` that must match
  size_t length;        // the request's whole length
  size_t other_length;  // a second whole length, or 0
};

// "CMD=" + the name, with ";" where arguments follow.
constexpr Form kForms[] = {
    {PairingCommand::kPairing, "BT_PAIRING", "CMD=BT_PAIRING;", 15, 36, 0},
    {PairingCommand::kUnpair, "BT_UNPAIR", "CMD=BT_UNPAIR;", 14, 35, 0},
    {PairingCommand::kScanning, "BT_SCANNING", "CMD=BT_SCANNING", 15, 15, 0},
    {PairingCommand::kStopScan, "BT_STOPSCAN", "CMD=BT_STOPSCAN", 15, 15, 0},
    {PairingCommand::kLocalDevName, "BT_LOACLDEVNAME", "CMD=BT_LOACLDEVNAME", 19, 19, 0},
    {PairingCommand::kPairConfirm, "BT_PAIR_CONFIRM", "CMD=BT_PAIR_CONFIRM;", 20, 28, 29},
    {PairingCommand::kGetAuthResult, "BT_PAIR_GET_AUTH_RESULT", "CMD=BT_PAIR_GET_AUTH_RESULT", 27, 27, 0},
    {PairingCommand::kGetPairedPasskey, "BT_PAIR_GET_PAIRED_PASSKEY", "CMD=BT_PAIR_GET_PAIRED_PASSKEY", 30, 30, 0},
    {PairingCommand::kGetQuarvelConnected, "BT_GET_QUARVEL_CONNECTED", "CMD=BT_GET_QUARVEL_CONNECTED", 28, 28, 0},
};

// Requests whose text carries an address: logged only as far as this prefix.
constexpr const char* kPiiPrefixes[] = {"CMD=BT_UNPAIR;", "CMD=BT_PAIRING;"};

void LogIpc(void*, const char* message) { PairingLog("[PairingServer]%s\n", message); }

// Guards g_server and g_stopped. The three thread hooks take it first and the flows' own lock
// inside it, through paringInit or PairingClose; taking them the other way round could deadlock.
os::Mutex g_mu;
std::unique_ptr<PairingServer> g_server;
bool g_stopped = false;

}  // namespace

PairingCommand PairingRecognise(const char* text, size_t size) {
  for (const Form& f : kForms) {
    // The length test also protects the comparison, as `fixed` is no larger than the length in
    // each row. Lengths alone are not unique: scanning and stop scan both have 15, and a
    // confirmation with "true" has 28 like the connection query. A scan request with one extra
    // character, 16 in all, is not recognised.
    if (size != f.length && (f.other_length == 0 || size != f.other_length)) continue;
    if (std::memcmp(text, f.text, f.fixed) == 0) return f.command;
  }
  return PairingCommand::kNone;
}

const char* PairingCommandName(PairingCommand command) {
  for (const Form& f : kForms) {
    if (f.command == command) return f.name;
  }
  return "Not found";
}

void PairingDispatch(const std::string& text, uint8_t* reply) {
  const PairingCommand command = PairingRecognise(text.data(), text.size());
  PairingLog("[PairingServer] cmd:%s\n", PairingCommandName(command));
  // Until start-up is complete the connection query alone is answered; other requests get the
  // zeroed reply.
  if (command != PairingCommand::kGetQuarvelConnected && !pairing_stack.StartupComplete()) {
    PairingLog("[PairingServer] BT init is not finished, skip command\n");
    return;
  }
  if (command == PairingCommand::kPairing || command == PairingCommand::kUnpair) {
    PairingLog("[PairingServer] command:%s (PII)\n", PairingCommandName(command));
  } else {
    PairingLog("[PairingServer] command:%s\n", PairingCommandName(command));
  }
  switch (command) {
    case PairingCommand::kPairing:
      PairingFlow(text, reply);
      break;
    case PairingCommand::kUnpair:
      UnpairFlow(text, reply);
      break;
    case PairingCommand::kScanning:
      ScanFlow(reply);
      break;
    case PairingCommand::kStopScan:
      StopScanFlow(reply);
      break;
    case PairingCommand::kLocalDevName:
      PairingLog("%s\n", pairing_stack.LocalName().c_str());
      break;
    case PairingCommand::kPairConfirm:
      ConfirmFlow(text, reply);
      break;
    case PairingCommand::kGetAuthResult:
      GetAuthResultFlow(reply);
      break;
    case PairingCommand::kGetPairedPasskey:
      GetPairedPasskeyFlow(reply);
      break;
    case PairingCommand::kGetQuarvelConnected: {
      const bool up = pairing_stack.ConnectionBoxUp();
      PairingLog("[PairingServer] COMMAND_VALUE_BT_GET_QUARVEL_CONNECTED = %d\n", up ? 1 : 0);
      if (!up) PairingLog("[PairingServer][ERR] Quarvel not connected\n");
      reply[0] = up ? 1 : 0;
      break;
    }
    case PairingCommand::kNone:
      PairingLog("[PairingServer][ERR] Undefind command for PairingServer\n");
      break;
  }
}

void PairingHandleMessage(const uint8_t* message, size_t size, std::string& reply) {
  reply.clear();
  const size_t used = std::min(size, IPC_COMMAND_BUFFER_SIZE - 1);
  // Cutting at the first zero matters because requests are matched by exact length:
  // "CMD=BT_SCANNING" sent with its terminator is 16 bytes and becomes the 15 characters the table
  // expects.
  const std::string text(reinterpret_cast<const char*>(message),
                         strnlen(reinterpret_cast<const char*>(message), used));
  bool pii = false;
  for (const char* prefix : kPiiPrefixes) {
    // A text shorter than the prefix simply compares unequal. Only the prefix is logged, which
    // keeps the address out of the log.
    if (text.compare(0, std::strlen(prefix), prefix) == 0) {
      PairingLog("[PairingServer] Get command: %s (PII)\n", prefix);
      pii = true;
      break;
    }
  }
  if (!pii) PairingLog("[PairingServer] Get command: %s\n", HfpMaskText(text).c_str());
  CommandMap map;
  ParseCommandString(map, text);
  const std::string cmd = GetCommandValue(map, kCmdKey);
  // Without a command the reply stays empty. A command that is present but unknown still gets 1024
  // zero bytes.
  if (cmd.empty()) {
    PairingLog("[PairingServer] Get unknown command_value:%s(%s)\n", "", HfpMaskText(text).c_str());
    return;
  }
  // Zeroed up front, since flows that give up early write nothing and the scan list relies on zero
  // padding.
  reply.assign(kPairingReplySize, '\0');
  PairingDispatch(text, reinterpret_cast<uint8_t*>(reply.data()));
}

// ----- The server ----------------------------------------------------------------------------------

PairingServer::PairingServer() {
  PairingLog("[PairingServer] PairingServer\n");
  pipe_name = kPairingPipe;
  server_name = kPairingServerName;
  log_callback = LogIpc;
  paringInit();
}

PairingServer::~PairingServer() {
  PairingClose();
  PairingLog("~PairingServer, Disconnect handle done\n");
}

// Leaves the reply untouched; requests are handled as bytes by processMessage.
int PairingServer::processCommand(const char*, int, std::string&) { return 0; }

int PairingServer::processMessage(const uint8_t* message, size_t size, std::string& reply) {
  PairingHandleMessage(message, size, reply);
  return 0;
}

uint32_t pairing_thread_entry(void*) {
  PairingServer* server;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // A stop that came before this thread started means no server is created.
    if (g_stopped) return 0;
    g_server = std::make_unique<PairingServer>();
    server = g_server.get();
  }
  // Runs without the lock, so pairing_stop can take it and end the loop. The plain pointer stays
  // valid only while g_server does, so pairing_destroy must wait until this thread has returned.
  server->Serve();
  PairingLog("[PairingServer] Exited pipe\n");
  return 0;
}

void pairing_stop() {
  std::lock_guard<os::Mutex> lock(g_mu);
  // Set even when no server exists yet, so that a thread starting late returns at once.
  g_stopped = true;
  // Ends every wait of a flow and of a held task item, then the pipe.
  PairingClose();
  if (g_server != nullptr) g_server->StopServing();
}

void pairing_destroy() {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_server.reset();
  // Lets a later pairing_thread_entry create a new server.
  g_stopped = false;
}
