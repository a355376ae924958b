// HCIPort_USB: the port over the vendor Bluetooth USB driver (\\.\DZUSB-<n>), which moves whole
// HCI packets through I/O controls. Three reader threads (ACL, events, SCO) each hand their packets
// through a FIFO to a deliverer thread that posts them to the BTU task. The port also runs the
// driver's SCO path: it watches the commands it writes and the events it receives, and when a
// synchronous link comes up it tells the driver to move that link's voice data.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "os/driver.h"
#include "os/sync.h"
#include "stack/hci/hci_port.h"

// Voice parameters gathered from the commands that set up synchronous links; one record for the
// process. Every field has an "unchanged" value that a command leaves in place.
struct tHCIT_SCO_PARAMS {
  UINT32 tx_bandwidth;      // bytes per second
  UINT32 rx_bandwidth;
  UINT32 input_coding;      // 0 linear, 1 mu-law, 2 A-law
  UINT32 input_pcm_format;  // 0 one's complement .. 3 unsigned
  UINT8 input_sample_size;  // bits
  UINT8 pcm_bit_position;
  UINT32 air_coding;        // 0 CVSD, 1 mu-law, 2 A-law, 3 transparent
};
constexpr UINT32 HCIT_SCO_BW_UNCHANGED = 0xFFFFFFFF;
constexpr UINT32 HCIT_SCO_FIELD_UNCHANGED = 255;
constexpr UINT32 HCIT_VOICE_RATE_DEFAULT = 8000;
constexpr UINT32 HCIT_VOICE_RATE_WBS = 16000;
constexpr UINT32 HCIT_SCO_DEFAULT_BANDWIDTH = 8000;
constexpr UINT16 HCIT_NO_SCO_HANDLE = 0xFFFF;

tHCIT_SCO_PARAMS HCIT_GetScoParams(void);
UINT32 HCIT_GetVoiceRate(void);
// The initial values again (start of each test).
void HCIT_ResetScoParams(void);
// The driver's SCO transfer size for the current parameters (may exceed 255).
UINT32 HCIT_ScoTransferSize(void);

// Vendor and product of the controller that needs vendor command 0xFC3B {0} after open.
constexpr UINT32 HCIT_USB_VID_VENDOR_CMD = 0xD02E;
constexpr UINT32 HCIT_USB_PID_VENDOR_CMD = 0x2009;
// The driver's read time-out, in milliseconds.
constexpr UINT32 HCIT_USB_READ_TIMEOUT_MS = 1000;

class HCIPort_USB : public HCIPort {
 public:
  HCIPort_USB();
  ~HCIPort_USB() override;

  using HCIPort::Open;
  // Type 0 is the only one; the port number is the n of \\.\DZUSB-<n>.
  bool Open(UINT32 type, int port_number, UINT8 controller_id);
  bool OpenDevice() override;
  bool IsOpen() const override { return open_.load(); }
  bool WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) override;

  UINT32 vendor_id() const { return vendor_id_; }
  UINT32 product_id() const { return product_id_; }
  // Set once the device is gone (the driver stopped answering, or the device was removed).
  bool stopped() const { return stop_.load(); }
  UINT16 sco_handle();
  bool sco_path_running();

 protected:
  void StopIo() override;
  void CloseDevice() override;

 private:
  struct Fifo {
    os::Mutex mu;
    os::CondVar cv;
    std::deque<BT_HDR*> bufs;
  };
  enum class Kind { kAcl, kEvent, kSco };

  void PacketReader(Kind kind);
  void ScoReader();
  void SplitScoBlock(const UINT8* p_block, UINT32 bytes);
  void Deliverer(Kind kind);
  Fifo& FifoOf(Kind kind);
  void Push(Kind kind, BT_HDR* p_buf);
  void Drain(Kind kind);
  void PacketDone();
  // Waits `ms` of the process clock or until the port stops; FALSE when it stopped.
  bool Backoff(UINT32 ms);
  void WakeAll();
  void DeviceGone(UINT32 error);
  void ReadFailed(const char* what, UINT32 error);
  void WatchScoCommand(const UINT8* p_cmd, UINT16 count);
  void WatchScoEvent(BT_HDR* p_buf);

  std::unique_ptr<os::UsbDriver> driver_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};  // the device was reported gone for this open
  RepeatLimiter read_failures_;
  UINT32 usb_type_ = 0;
  int port_number_ = 0;
  UINT8 controller_id_ = 0;
  UINT32 vendor_id_ = 0;
  UINT32 product_id_ = 0;

  Fifo acl_fifo_, evt_fifo_, sco_fifo_;

  // Guards the SCO path state; the SCO reader and the back-off waits sleep on wake_cv_.
  os::Mutex wake_mu_;
  os::CondVar wake_cv_;
  UINT16 sco_handle_ = HCIT_NO_SCO_HANDLE;
  bool sco_path_running_ = false;

  // Packets taken from the driver and not yet posted to the stack: GKI's idle report includes
  // them, so an idle stack has its FIFOs empty.
  os::Mutex pending_mu_;
  UINT32 pending_ = 0;
  int idle_id_ = -1;
};
