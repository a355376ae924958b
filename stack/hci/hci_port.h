// HCIPort: what every HCI transport port shares. The device, up to six I/O threads, and the send
// path that splits ACL and SCO packets into controller-sized fragments and hands each fragment to
// the port's device write. HCI_RxSM adds the receive state machine for ports whose device
// delivers an H4 byte stream.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gki/gki.h"
#include "base/bt_types.h"
#include "os/sync.h"

// Kinds of BT_HDR event (high byte) the transport moves.
constexpr UINT16 HCIT_EVT_KIND_MASK = 0xFF00;
constexpr UINT16 HCIT_EVT_CTRL_ID_MASK = 0x00FF;
constexpr UINT16 HCIT_EVT_LM_DIAG = 0x2C00;
// The unsent rest of an L2CAP segment, handed back to the BTU task.
constexpr UINT16 HCIT_EVT_L2C_SEG_XMIT = 0x1900;
// Controller id of LE links in the low byte of the event.
constexpr UINT8 HCIT_CTRL_ID_LE = 1;

// Received packets go to mailbox 0 of the BTU task.
constexpr UINT8 HCIT_BTU_TASK = 4;
constexpr UINT8 HCIT_BTU_MBOX = 0;

constexpr UINT16 HCI_ACL_HDR_LEN = 4;
constexpr UINT16 HCI_SCO_HDR_LEN = 3;
// Largest SCO fragment payload: the SCO header's length field is one byte.
constexpr UINT16 HCIT_MAX_SCO_FRAG_SIZE = 0xFF;
// Packet boundary bits of the ACL handle word: continuing fragment = 01.
constexpr UINT16 HCI_ACL_PB_MASK = 0x3000;
constexpr UINT16 HCI_ACL_PB_CONTINUING = 0x1000;
constexpr UINT16 HCIT_ACL_CONT_HANDLE(UINT16 handle) {
  return static_cast<UINT16>((handle & 0xDFFF) | HCI_ACL_PB_CONTINUING);
}

// H4 packet types.
constexpr UINT8 HCIT_TYPE_COMMAND = 1;
constexpr UINT8 HCIT_TYPE_ACL_DATA = 2;
constexpr UINT8 HCIT_TYPE_SCO_DATA = 3;
constexpr UINT8 HCIT_TYPE_EVENT = 4;
constexpr UINT8 HCIT_TYPE_LM_DIAG = 7;

// Per-kind device write codes of a port.
struct tHCIT_WRITE_CODES {
  UINT32 acl;
  UINT32 sco;
  UINT32 cmd;
  UINT32 evt;
  UINT32 lm_diag;
  bool has_lm_diag;
};

// What a port does with received SCO packets.
enum tHCIT_SCO_ROUTE : UINT32 {
  HCIT_SCO_ROUTE_RELEASE = 0,
  HCIT_SCO_ROUTE_WAVE = 1,
  HCIT_SCO_ROUTE_STACK = 2,
};

// Trace level of the HCI services and the ports (5 after start-up).
extern std::atomic<UINT8> hcit_trace_level;
constexpr UINT32 TRACE_TYPE_HCIT_ERROR = 0x100;
constexpr UINT32 TRACE_TYPE_HCIT_DEBUG = 0x104;

class HCIPort {
 public:
  static constexpr int kNumIoThreads = 6;

  HCIPort();
  virtual ~HCIPort();
  HCIPort(const HCIPort&) = delete;
  HCIPort& operator=(const HCIPort&) = delete;

  // OpenDevice, then StartThreads. (SCO routing to the wave devices is not part of this build.)
  virtual bool Open();
  virtual bool OpenDevice() { return false; }
  // Starts one thread for each non-empty procedure slot. FALSE when the device is not open.
  virtual bool StartThreads();
  // Stops the I/O (StopIo), joins every I/O thread and closes the device (CloseDevice). No thread
  // is ever killed: each one waits on its work and on the port's stop and leaves when told.
  virtual bool Close();
  virtual bool IsOpen() const { return false; }
  // Takes ownership of the buffer in every case.
  virtual void Send(BT_HDR* p_buf);
  // Writes one packet or fragment. Called with the send lock held.
  virtual bool WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) { return true; }
  // The first byte to write and its count; ports that frame packets may put bytes in front.
  virtual void GetTxStart(BT_HDR* p_buf, UINT8** pp_start, UINT16* p_count, UINT32 code);
  virtual bool LpWakeForTx(void (*p_cback)(void)) { return true; }
  virtual void LpAllowSleep() {}
  virtual UINT32 LpConfigure(const void* p_params) { return 0; }

  // Received packets: to mailbox 0 of the destination task.
  virtual void SendToStack(BT_HDR* p_buf);

  const tHCIT_WRITE_CODES& write_codes() const { return write_codes_; }
  UINT16 sco_frag_size() const { return sco_frag_size_.load(); }
  void set_sco_frag_size(UINT16 size) { sco_frag_size_.store(size); }
  void set_acl_frag_enabled(bool enabled) { acl_frag_enabled_ = enabled; }
  void set_dest_task(UINT8 task) { dest_task_ = task; }
  const std::string& device_name() const { return device_name_; }

 protected:
  // Tells every I/O thread to leave and wakes it wherever it waits.
  virtual void StopIo() {}
  virtual void CloseDevice() {}
  void JoinThreads();
  void SetThreadProc(int slot, std::function<void()> proc);

  std::string device_name_;
  tHCIT_WRITE_CODES write_codes_{2, 3, 1, 4, 0, false};
  tHCIT_SCO_ROUTE sco_route_ = HCIT_SCO_ROUTE_RELEASE;
  bool acl_frag_enabled_ = true;
  // Written by the thread that watches SCO links, read by the send path.
  std::atomic<UINT16> sco_frag_size_{0};
  UINT8 dest_task_ = HCIT_BTU_TASK;

 private:
  bool WriteCode(UINT16 kind, UINT32* p_code) const;

  std::function<void()> thread_procs_[kNumIoThreads];
  std::thread threads_[kNumIoThreads];
  // Keeps the fragments of one packet together.
  os::Mutex send_mutex_;
};

// The receive state machine of byte-stream ports, fed one byte at a time by the port's single
// deliverer thread.
class HCI_RxSM : public HCIPort {
 public:
  // Receive states.
  enum : UINT8 {
    RX_TYPE = 0,
    RX_HDR_FIRST = 1,   // event code, or low opcode byte
    RX_OPCODE_HIGH = 2,
    RX_HANDLE_LOW = 3,
    RX_HANDLE_HIGH = 4,
    RX_LEN = 5,
    RX_LEN_HIGH = 6,    // ACL only: SCO packets carry a one-byte length
    RX_PAYLOAD = 7,
    RX_SKIP = 8,
    RX_NUM_STATES = 9,
  };

  HCI_RxSM();
  ~HCI_RxSM() override;

  void HCIRxStateMachine(UINT8 b);

  UINT8 rx_state() const { return rx_state_; }
  bool error_seen() const { return error_seen_ != 0; }
  const std::string& last_error() const { return last_error_; }

 protected:
  void SendDataToApp();
  void RxError(int code, const char* format, ...);

 private:
  void RxType(UINT8 b);
  void RxHdrFirst(UINT8 b);
  void RxOpcodeHigh(UINT8 b);
  void RxHandleLow(UINT8 b);
  void RxHandleHigh(UINT8 b);
  void RxLen(UINT8 b);
  void RxLenHigh(UINT8 b);
  void RxPayload(UINT8 b);
  void RxSkip(UINT8 b);

  void Store(UINT8 b);
  void CheckLength();
  void EndOfHeader();

  using RxAction = void (*)(HCI_RxSM* sm, UINT8 b);
  static const RxAction kRxActions[RX_NUM_STATES];

  UINT8 rx_state_ = RX_TYPE;
  UINT16 remaining_ = 0;
  UINT8 error_seen_ = 0;
  UINT8 pkt_type_ = 0;
  BT_HDR* p_cur_ = nullptr;
  std::string last_error_;
};
