// The serial-port bridge: a local client's door to the phone companion's serial-port channel.
//
//   127.0.0.1:28113  client -> bridge: one message per connection (byte 0 the code, the payload
//                    after it); some codes are answered with one byte on that connection
//   127.0.0.1:29113  bridge -> client: one long-lived connection, accepted after each ENABLE;
//                    results and every block the phone sends, one message per send, 20 ms apart
//
// Towards the phone the bridge uses the data gateway: its own RFCOMM link is data-gateway
// application 3 (opened only while the hands-free link is up; its close closes the hands-free
// link too), and the configured serial-type servers listen as applications 0 to 2. Blocks from the
// phone are looked at for the companion's frames (spp_frames.h) on their way to the client.
//
// Threads: the socket thread runs every command, one at a time (its waits for the stack run on
// the process clock); the BTU task runs the data-gateway callback and hands received blocks to
// the notification sender thread, which alone sends on the notification connection and runs the
// companion's actions; nothing on the BTU task ever waits for a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "bta/dg/bta_dg_api.h"

// Message codes.
enum : UINT8 {
  E_SPP_CMD_ENABLE = 0,
  E_SPP_CMD_ENABLE_OK = 1,
  E_SPP_CMD_ENABLE_NG = 2,
  E_SPP_CMD_OPEN = 3,
  E_SPP_CMD_OPEN_OK = 4,
  E_SPP_CMD_OPEN_NG = 5,
  E_SPP_CMD_CLOSE = 6,
  E_SPP_CMD_CLOSE_OK = 7,
  E_SPP_CMD_CLOSE_NG = 8,
  E_SPP_CMD_READ = 9,
  E_SPP_CMD_WRITE = 10,
  E_SPP_CMD_PAIRCONNECT = 11,
  E_SPP_CMD_PAIRCONNECT_OK = 12,
  E_SPP_CMD_PAIRCONNECT_NG = 13,
  E_SPP_CMD_UNPAIR = 14,
  E_SPP_CMD_UNPAIR_DONE = 15,
  E_SPP_CMD_GET_SETTINGS = 16,
  E_SPP_CMD_SETTINGS = 17,
  E_SPP_CMD_QUERY_STATUS = 18,
  E_SPP_CMD_STATUS_ON = 19,
  E_SPP_CMD_STATUS_OFF = 20,
};

constexpr uint16_t SPP_COMMAND_PORT = 28113;
constexpr uint16_t SPP_NOTIFY_PORT = 29113;
constexpr size_t SPP_RECV_MAX = 1034;    // one receive on the command connection
constexpr size_t SPP_SEND_MAX = 340;     // one notification message, code included
constexpr uint32_t SPP_OPEN_WAIT_MS = 30000;
constexpr uint32_t SPP_PAIRCONNECT_WAIT_MS = 5000;
constexpr uint32_t SPP_CLOSE_WAIT_MS = 30000;
constexpr uint32_t SPP_NOTIFY_ACCEPT_MS = 30000;
constexpr uint32_t SPP_SEND_GAP_MS = 20;

// What the bridge calls below it; a test puts recording fakes in their place and
// spp_bridge_stack_reset() puts the product's back.
struct tSPP_BRIDGE_STACK {
  void (*DgEnable)(tBTA_DG_CBACK* p_cback);
  void (*DgDisable)();
  void (*DgListen)(UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
  void (*DgOpen)(const BD_ADDR bd_addr, UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
  void (*DgClose)(UINT16 handle);
  void (*DgShutdown)(UINT16 handle);
  // TRUE while hands-free connection 1 is open.
  BOOLEAN (*HfpOpen)();
  // Closes hands-free connection 1 (BTU task).
  void (*HsClose)();
  // The write path to the phone (bta_zel_dg_ci_rx_ready).
  void (*Write)(const UINT8* p_data, UINT16 len);
  void (*DisconnectPhone)();
  void (*ReportPhoneUnpair)();
};
extern tSPP_BRIDGE_STACK spp_bridge_stack;
void spp_bridge_stack_reset();

// The two connections as the commands see them.
class SppBridgeIo {
 public:
  virtual ~SppBridgeIo() = default;
  // Drops the notification connection and waits at most `timeout_ms` for the next one.
  virtual bool AcceptNotify(uint32_t timeout_ms) = 0;
  // One message on the notification connection; false when there is none or the send failed
  // (the connection is then dropped).
  virtual bool SendNotify(const std::string& message) = 0;
  // One message on the command connection.
  virtual bool SendAnswer(const std::string& message) = 0;
};

// ----- The bridge without its sockets -------------------------------------------------------------

// The stack side: enables the data gateway, starts the configured servers and takes the received
// blocks. Any thread but the BTU task.
void SppBridgeEnableStack();
// Shuts the servers and the data gateway down (when enabled).
void SppBridgeDisableStack();
// Starts the notification sender on `io` (which must outlive SppBridgeStop) and clears the
// bridge's state; SppBridgeStop ends it and every wait of a command.
void SppBridgeStart(SppBridgeIo* io);
void SppBridgeStop();

// Runs one command message (socket thread).
void sppserver_process_command(const UINT8* p_msg, size_t len);
// BTU task.
void sppserver_btui_dg_cback(UINT8 event, tBTA_DG* p_data);
void spp_recv_cback(const UINT8* p_data, UINT16 len);
// Closes the bridge's link when it is connected (any thread).
void sppserver_disconnect_by_command();
// 1 from a data-gateway open to the next close, of any application.
BOOLEAN spp_link_open_now();
// 1 unless the phone's companion asked to disable automatic reconnection.
UINT8 spp_auto_reconnect_enabled();
// TRUE while the bridge's own link (application 3) is connected.
BOOLEAN SppBridgeConnected();
// The settings frame the client gets for GET_SETTINGS.
std::string SppSettingsFrameNow();
// Waits until the notification sender has sent (or dropped) everything handed to it so far.
void SppBridgeFlushNotifications();

// Six groups of one or two hex digits separated by ":", the last ended by the text or a blank,
// into `bd_addr`; FALSE (and nothing to use) otherwise.
BOOLEAN sppserver_parse_bda(const char* text, size_t len, BD_ADDR bd_addr);

// ----- The sockets ---------------------------------------------------------------------------------

// The ports the socket side listens on (the product's unless a test moves them; 0: any free one).
void SppBridgeSetPorts(uint16_t command_port, uint16_t notify_port);
// The ports it listens on now (0 before it listens).
uint16_t SppBridgeCommandPort();
uint16_t SppBridgeNotifyPort();
// The socket thread ("SPPServer"): serves the command port until spp_socket_stop(); 1 at the end.
uint32_t spp_socket_thread_entry(void* param);
void spp_socket_stop();
// The stack-side thread ("SPPServer_Send"): enables the stack side and ends.
uint32_t spp_stack_thread_entry(void* param);
void spp_stack_stop();

// The lines of the bridge, also handed to an observer a test may set.
void SppSetLogObserver(void (*observer)(const char* line));
