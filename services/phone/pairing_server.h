// The pairing service: local clients pair a phone (classic bonding with numeric comparison), list
// nearby phones, confirm the comparison, read the outcome, unpair a phone with all its links and ask
// whether the connection box is up, over "\\.\pipe\ZEL_BT_PAIRING_PIPE_NAME".
//
// Each connection carries one text request, recognised by its exact length and the words at fixed
// positions (see PairingRecognise); every answer is a 1024-byte binary reply.
//
// Threads: the pipe thread runs every command flow; pairing and scanning are work items of the BLE
// task queue, so they never overlap the other BLE work: the pipe thread queues the item, waits for
// the BLE task thread to reach it, and the item then holds the task thread (PairingProcessTask)
// until the client has read the outcome or stopped the scan, or 30 s pass. The device manager's
// hooks run on the BTU task. The three meet only through the events and the state below, which
// is kept under one lock; every wait runs on os::GetClock() and has its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "host/ble_task_queue.h"
#include "host/ipc.h"
#include "services/phone/phone_seam.h"

struct tBTAPP_DM_PHONE_REC;

inline constexpr char kPairingPipe[] = "\\\\.\\pipe\\ZEL_BT_PAIRING_PIPE_NAME";
inline constexpr char kPairingServerName[] = "BT_PARING";
constexpr size_t kPairingReplySize = 1024;

// Waits, in ms.
constexpr uint32_t kPairTaskReachMs = 30000;   // the BLE task thread reaching an item
constexpr uint32_t kPairTaskHoldMs = 30000;    // an item holding the task thread at most
constexpr uint32_t kPairSearchCancelMs = 1000;  // pause after cancelling a search
constexpr uint32_t kPairBondCancelMs = 2000;
constexpr uint32_t kPairRetryBondCancelMs = 2500;
constexpr uint32_t kPairValueMs = 6000;
constexpr uint32_t kPairRetryValueMs = 21000;
constexpr uint32_t kPairLinkDownMs = 5000;
constexpr int kPairLinkPasses = 3;

// Scan reply: slot k of the phone list at byte 1 + 64 k.
constexpr size_t kScanSlotSize = 64;
constexpr size_t kScanNameMax = 29;
constexpr int kPhoneInquiryMode = 17;

// ----- Requests ----------------------------------------------------------------------------------

enum class PairingCommand {
  kNone,
  kPairing,            // "CMD=BT_PAIRING;" + 4 characters + "AA:BB:CC:DD:EE:FF"   36
  kUnpair,             // "CMD=BT_UNPAIR;" + 4 characters + address                  35
  kScanning,           // "CMD=BT_SCANNING"                                          15
  kStopScan,           // "CMD=BT_STOPSCAN"                                          15
  kLocalDevName,       // "CMD=BT_LOACLDEVNAME"                                      19
  kPairConfirm,        // "CMD=BT_PAIR_CONFIRM;" + 4 characters + "true"/"false"     28, 29
  kGetAuthResult,      // "CMD=BT_PAIR_GET_AUTH_RESULT"                              27
  kGetPairedPasskey,   // "CMD=BT_PAIR_GET_PAIRED_PASSKEY"                           30
  kGetQuarvelConnected,// "CMD=BT_GET_QUARVEL_CONNECTED"                             28
};
constexpr size_t kPairingAddrOffset = 19;
constexpr size_t kUnpairAddrOffset = 18;
constexpr size_t kConfirmValueOffset = 24;

// The command of a request text (`size` characters; nothing past them is read), or kNone.
PairingCommand PairingRecognise(const char* text, size_t size);
// The command's name as the log shows it ("Not found" for kNone).
const char* PairingCommandName(PairingCommand command);

// One received message (at most 1023 bytes are looked at; the text ends at the first zero byte):
// the 1024-byte reply in `reply`, or `reply` empty when nothing is to be answered (a message
// without a command).
void PairingHandleMessage(const uint8_t* message, size_t size, std::string& reply);
// One recognised request text into a zeroed 1024-byte reply.
void PairingDispatch(const std::string& text, uint8_t* reply);

// Six groups of one or two hex digits separated by ':', the first group into byte 0; the first
// malformed group ends the parse and the bytes not reached stay 0. TRUE when all six were read and
// nothing but white space follows (only the first 31 characters are looked at).
BOOLEAN PairingParseBdAddress(const char* text, BD_ADDR bd_addr);
// Slots of the scan reply from `out` (room for `room` bytes): returns the number of slots written.
// A slot whose zero padding would pass `room` is cut; one whose content would is left out.
int PairingFillScanList(uint8_t* out, size_t room, const tBTAPP_DM_PHONE_REC* list, int count);

// ----- What the service calls below it -----------------------------------------------------------

// The device manager, discovery, the GATT client engine, the hands-free and serial-port links and
// the host's start-up state; a test puts recording fakes here and pairing_stack_reset() puts the
// product's back.
struct tPAIRING_STACK {
  void (*Bond)(const BD_ADDR bd_addr);
  void (*BondCancel)(const BD_ADDR bd_addr);
  void (*Confirm)(const BD_ADDR bd_addr, BOOLEAN accept);
  UINT8 (*RemoveDevice)(const BD_ADDR bd_addr);
  void (*CloseAcl)(const BD_ADDR bd_addr, BOOLEAN remove_dev, UINT8 transport);
  BOOLEAN (*IsAclUp)(const BD_ADDR bd_addr, UINT8 transport);
  void (*SearchCancel)();
  void (*ForceBond)();
  // A non-blocking phone inquiry, unless one runs; the current phone list.
  void (*SearchPhones)();
  void (*CancelSearch)();
  // Copies at most `max` records; returns how many.
  int (*GetPhoneList)(tBTAPP_DM_PHONE_REC* out, int max);
  void (*DeleteDevice)(const BD_ADDR bd_addr);
  void (*GattDisconnect)(const BD_ADDR bd_addr);
  BOOLEAN (*HfpOpen)();
  void (*HfpClose)();
  void (*ClearHfpRetryOpen)();
  std::string (*LocalName)();
  bool (*StartupComplete)();
  bool (*ConnectionBoxUp)();
};
extern tPAIRING_STACK pairing_stack;
void pairing_stack_reset();

// ----- Flows and hooks ---------------------------------------------------------------------------

// Creates the events, registers the device-manager hooks, the hands-free open receiver and the
// BLE task handler of the pairing and scan items.
void paringInit();
// Closes the events, so that every wait of the flows and of a held task item ends at once.
void PairingClose();
// Everything back to the start of a run; for tests.
void PairingResetState();

void PairingFlow(const std::string& text, uint8_t* reply);
void UnpairFlow(const std::string& text, uint8_t* reply);
void ScanFlow(uint8_t* reply);
void StopScanFlow(uint8_t* reply);
void ConfirmFlow(const std::string& text, uint8_t* reply);
void GetAuthResultFlow(uint8_t* reply);
void GetPairedPasskeyFlow(uint8_t* reply);
// At most three passes of closing the links of `transport` to the address and waiting up to 5 s
// for their link-down.
void disconnectLinks(const BD_ADDR bd_addr, UINT8 transport);

// The BLE task thread's handler of the items of type 2 and 3.
void PairingProcessTask(const host::BleTask& task);

// Device-manager hooks (BTU task) and the hands-free open receiver.
void bondResultCb(UINT8 success, const tBTA_DM_SEC* p_data);
void pairPasskeyCb(UINT32 num_val);
void unpairLinkDownCb(const tBTA_DM_SEC* p_data, UINT8 transport);
void bondCancelCb(const UINT8* p_result, UINT8 result);
void BtHfpOpenEventCallback(const tHFP_OPEN_ADDR_REC* p_rec);

// For tests: whether a scan item holds the task thread; the target.
bool PairingScanning();
void PairingTarget(BD_ADDR out);

// The service's log: one line to the service log, and to the observer when one is set.
void PairingLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
using PairingLogObserver = void (*)(const char* line);
void PairingSetLogObserver(PairingLogObserver observer);

// ----- The pipe ------------------------------------------------------------------------------------

class PairingServer : public IPCServer {
 public:
  PairingServer();
  ~PairingServer() override;
  int processCommand(const char* command, int capacity, std::string& reply) override;
  int processMessage(const uint8_t* message, size_t size, std::string& reply) override;
};

// The server thread's hooks.
uint32_t pairing_thread_entry(void* param);
void pairing_stop();
void pairing_destroy();
