// HCIPort_UART: H4 over a COM port. A reader thread takes the bytes as they arrive and hands them
// in blocks to a deliverer thread, which feeds them to the receive state machine. As a USERIAL
// port it hands "bytes waiting" to a callback instead, and the owner reads them itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "os/serial.h"
#include "os/sync.h"
#include "stack/hci/hci_port.h"

// Receive callback events.
constexpr UINT8 HCIT_UART_EVT_RX = 0;  // bytes wait to be read
constexpr UINT8 HCIT_UART_EVT_TX = 1;  // a write went out
typedef void (*tHCIT_UART_CBACK)(UINT32 com_number, UINT8 event, void* p_data);

// Sleep modes.
constexpr UINT8 HCIT_UART_SLEEP_NONE = 0;
constexpr UINT8 HCIT_UART_SLEEP_CTS = 1;
constexpr UINT8 HCIT_UART_SLEEP_DTR = 4;
constexpr UINT8 HCIT_UART_SLEEP_RX = 9;

constexpr UINT32 HCIT_UART_QUEUE_SIZE = 4096;
constexpr UINT32 HCIT_UART_READ_BLOCK = 4096;
constexpr UINT32 HCIT_UART_READ_WAIT_MS = 500;
constexpr UINT16 HCIT_UART_XON_LIM = 2730;
constexpr UINT16 HCIT_UART_XOFF_LIM = 1365;
// Speed indexes of the COM port with HCI on the full stack and while HCI runs over IPC.
constexpr UINT8 HCIT_UART_NORMAL_SPEED_INDEX = 7;   // 115200
constexpr UINT8 HCIT_UART_IPC_SPEED_INDEX = 10;     // 921600

// Parameters of LpConfigure.
struct tHCIT_UART_LP_PARAMS {
  UINT8 sleep_mode;
  UINT8 rts_control;  // sleep mode 1: the DCB's RTS control
};

class HCIPort_UART : public HCI_RxSM {
 public:
  HCIPort_UART();
  ~HCIPort_UART() override;

  using HCIPort::Open;
  // Opens "\\.\COM<n>" at `line_speed` bits per second (0: the device's own speed).
  bool Open(UINT32 com_number, UINT32 line_speed, UINT8 hw_flow_control);
  bool OpenDevice() override;
  bool IsOpen() const override { return open_.load(); }
  bool WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) override;
  // Puts the write code in front of the packet as its H4 type byte.
  void GetTxStart(BT_HDR* p_buf, UINT8** pp_start, UINT16* p_count, UINT32 code) override;
  bool LpWakeForTx(void (*p_cback)(void)) override;
  void LpAllowSleep() override {}
  UINT32 LpConfigure(const void* p_params) override;
  // Writes every deferred write (the controller woke up).
  void LpWake();

  // USERIAL ports: bytes go to the callback, not to the state machine. Set before Open.
  void SetReceiveCallback(tHCIT_UART_CBACK p_cback, bool deliver_to_sm);
  // Reads waiting bytes directly (USERIAL ports), waiting at most `timeout_ms` for the first.
  UINT32 ReadBytes(UINT8* p_out, UINT32 count, UINT32 timeout_ms);
  // The device while the port is open (USERIAL's controls); null otherwise.
  std::shared_ptr<os::SerialPort> serial() const;
  // The line settings this port last gave its device, and a change of them. Changes start from
  // these, not from what the device reads back: Wine's port on a device without modem lines reads
  // back XonLim/XoffLim 10/10 and RTS handshake as RTS on, so a change read from the device would
  // also change what nobody asked to change. FALSE while the port is not open.
  bool GetLineSettings(os::SerialSettings* settings) const;
  bool SetLineSettings(const os::SerialSettings& settings);

  UINT32 com_number() const { return com_number_; }
  UINT32 line_speed() const { return line_speed_; }
  UINT8 hw_flow_control() const { return hw_flow_; }
  UINT8 sleep_mode() const { return sleep_mode_.load(); }
  std::atomic<UINT32> current_speed_index{0};
  UINT8 normal_speed_index = HCIT_UART_NORMAL_SPEED_INDEX;
  UINT8 ipc_speed_index = HCIT_UART_IPC_SPEED_INDEX;

 protected:
  void StopIo() override;
  void CloseDevice() override;

 private:
  void Reader();
  void Deliverer();
  void TraceLineErrors(UINT32 errors);
  bool Stopping();

  UINT32 com_number_ = 0;
  UINT32 line_speed_ = 0;
  UINT8 hw_flow_ = 0;
  std::atomic<UINT8> sleep_mode_{HCIT_UART_SLEEP_NONE};
  std::atomic<bool> open_{false};
  tHCIT_UART_CBACK p_cback_ = nullptr;
  bool deliver_to_sm_ = true;

  mutable os::Mutex serial_mu_;
  std::shared_ptr<os::SerialPort> serial_;
  os::SerialSettings settings_;  // under serial_mu_; valid while serial_ is set

  // Blocks from the reader to the deliverer.
  os::Mutex fifo_mu_;
  os::CondVar fifo_cv_;
  std::deque<std::vector<UINT8>> fifo_;
  bool stop_ = false;

  // Writes made while the controller sleeps: {code u32, count u16, bytes} in GKI buffers.
  os::Mutex deferred_mu_;
  tGKI_BUF_Q deferred_q_;
  // A packet with no room in front for its type byte, copied behind it: written under the send
  // lock only.
  std::vector<UINT8> framed_;
};
