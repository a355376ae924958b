// The notification service's door for the local client programs, over two pipes:
//
//   "\\.\pipe\ZEL_BT_ANCS_PIPE_NAME"   client -> service: one text command per connection; nothing
//                                       is ever written back
//   "\\.\pipe\ZEL_BT_ANCS_PIPE_NAME2"  service -> client: one long-lived client, every answer and
//                                       event as a message of its own
//
// and the status file "corvane_ancs.txt" in the temporary folder ("%d %d": a code and a value),
// which the client programs read to follow a connection attempt; it is created owner-only, as it
// may hold a passkey.
//
// Threads: the command pipe's thread runs every command; the sender pipe's thread alone writes on
// its pipe, from a queue that Send() fills from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dm/btapp_dm.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "base/bt_types.h"
#include "host/ble_task_event.h"
#include "host/ipc.h"
#include "services/phone/ancs_client.h"

inline constexpr char kAncsCommandPipe[] = "\\\\.\\pipe\\ZEL_BT_ANCS_PIPE_NAME";
inline constexpr char kAncsSenderPipe[] = "\\\\.\\pipe\\ZEL_BT_ANCS_PIPE_NAME2";
inline constexpr char kAncsStatusFileName[] = "corvane_ancs.txt";

// Sender pipe states.
constexpr int ANCS_PIPE_IDLE = 1;
constexpr int ANCS_PIPE_WAITING = 2;
constexpr int ANCS_PIPE_CONNECTED = 3;

// How long a sender client may take to read a message; the wait for the pipes to close at a stop.
constexpr uint32_t kAncsClientWriteLimitMs = 2000;
constexpr uint32_t kAncsCloseWaitMs = 3000;

// Status codes of the status file.
enum : int {
  ANCS_STATUS_SCAN = 0,
  ANCS_STATUS_CONFIGURED = 1,
  ANCS_STATUS_NO_HFP = 2,
  ANCS_STATUS_FOUND = 3,
  ANCS_STATUS_NOT_FOUND = 4,
  ANCS_STATUS_OPENED = 5,
  ANCS_STATUS_OPEN_FAILED = 6,
  ANCS_STATUS_AUTH_OK = 7,
  ANCS_STATUS_AUTH_FAILED = 8,
  ANCS_STATUS_LINK_GONE = 9,
  ANCS_STATUS_NO_NAME = 10,
  ANCS_STATUS_PASSKEY = 17,
  ANCS_STATUS_COMPARE = 22,
};

// ----- Shared state ----------------------------------------------------------------------------------

// The phone the service is after (all zero: none) and its name.
constexpr size_t ANCS_TARGET_NAME_MAX = 248;
struct tANCS_TARGET {
  BD_ADDR bd_addr = {};
  char name[ANCS_TARGET_NAME_MAX + 1] = {};
};
tANCS_TARGET ancs_target();
void ancs_set_target_addr(const BD_ADDR bd_addr);
void ancs_set_target_name(const std::string& name);

int ancs_sender_pipe_state();
bool ancs_stopping();

// A connection attempt ended (released by the commands that give up on it).
host::AutoResetEvent& AncsEstablishConnectionWait();

// The service's log: one line through the service log, and to the observer when one is set.
void AncsLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
using AncsLogObserver = void (*)(const char* line);
void AncsSetLogObserver(AncsLogObserver observer);
// A text fit for the log: the scan name, the notification data and the passkey cut off after their
// command,
// device addresses as "(PII)", control characters escaped.
std::string AncsMaskText(const std::string& text);

// ----- Status file -----------------------------------------------------------------------------------

std::string AncsStatusPath();
void WriteAncsStatus(int code, int value);
// The code, 0 when the file is missing or unreadable.
int ReadAncsStatus();

// ----- Sender pipe -----------------------------------------------------------------------------------

// Queues `message` for the sender client. The message's length, or 0 when it was dropped
// (stopping, or no client connected).
int AncsSend(const std::string& message);
// Lets the sender client go (it sees the pipe end) and serves the pipe again.
void AncsResetSenderPipe();

// ----- The logic of the service, reached through a seam ------------------------------------------

// What the commands and the service logic call beyond the pipes; everything defaults to the real
// functions, tests put recorders here.
struct tANCS_SEAM {
  // Stack, engine and hands-free.
  void (*ble_confirm_reply)(const BD_ADDR bda, BOOLEAN accept);
  void (*search_cancel)();
  void (*ancs_connect)(const BD_ADDR bda, BOOLEAN is_direct);
  void (*ancs_disconnect)(const BD_ADDR bda);
  BOOLEAN (*ancs_check_status)(const BD_ADDR bda);
  void (*ancs_cfg)(const BD_ADDR bda, int type);
  void (*ancs_info_register)(tANCS_INFO_CBACK* p_cb);
  void (*profile_register_eventcb)(tBTAPP_GATTC_PROFILE_EVT_CBACK* p_cb);
  void (*dm_event_register_cb)(tBTAPP_DM_EVENT_CB* p_cb);
  BOOLEAN (*hfp_link_open)();
  // The local name, empty when none.
  std::string (*local_name)();
  // False when the executable's version cannot be read.
  bool (*own_version)(uint16_t parts[4]);
  // The service logic.
  bool (*cfgRuxSettingService)();
  bool (*cfgAncsService)();
  void (*clear_discovery_complete)();
  void (*clear_name_from_phone)();
  std::string (*ancs_filter_text)();
  void (*ruxs_config_mtu)(const BD_ADDR bda, UINT16 mtu);
  void (*ruxs_info_register)();
  void (*ruxs_write_value)(const BD_ADDR bda, const std::vector<UINT8>& value);
  void (*ruxs_cfg)(const BD_ADDR bda);
  tBTAPP_GATTC_PROFILE_EVT_CBACK* GattpEventCallback;
  tBTAPP_DM_EVENT_CB* GattBtDmEventCallback;
  tANCS_INFO_CBACK* DataParserCallback;
  // What the logic asks of the stack, the engine and the hands-free server.
  void (*search)(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback);
  void (*read_remote_name)(const BD_ADDR bda, tBTA_CMPL_CBACK* p_cback);
  // The hands-free link's peer; false when the link is not open.
  bool (*hfp_peer)(BD_ADDR bda);
  void (*close_acl)(const BD_ADDR bda);
  void (*force_bond)();
  bool (*hfp_pair_command)();
  // Drops every link to the phone; called off the BTU task.
  void (*disconnect_phone)();
  // The paired-phone file's key, empty when none is configured.
  std::string (*paired_phone_key)();
};
extern tANCS_SEAM ancs_seam;
void ancs_seam_reset();

// ----- Commands ----------------------------------------------------------------------------------------

// Runs one command text. Always 0; nothing is answered on the command pipe.
int AncsProcessCommand(const char* text);
// Six groups of one or two hex digits separated by ':', into a caller-zeroed address; the first
// malformed group ends the parse. TRUE when all six were read.
BOOLEAN StringtoBDA(const char* text, BD_ADDR bd_addr);
// The version value of the settings service: 0x11 and "%d.%d.%d.%d#%s" cut to `cut` characters;
// empty when the version cannot be read.
std::vector<UINT8> AncsVersionValue(size_t cut);

// The command pipe's server.
class ANCSServer : public IPCServer {
 public:
  ANCSServer();
  int processCommand(const char* command, int capacity, std::string& reply) override;
  void onEmptyCommand(const uint8_t* message, size_t size) override;
};

// ----- Threads and lifecycle ---------------------------------------------------------------------------

uint32_t ancs_receiver_thread_entry(void* param);
void ancs_receiver_stop();
void ancs_receiver_destroy();
uint32_t ancs_sender_thread_entry(void* param);
void ancs_sender_stop();
// The stop path's calls.
BOOLEAN ancs_stop_check_status();
void ancs_stop_disconnect();
// Everything back to the start of a run; for the service start and tests.
void ancs_server_reset();
