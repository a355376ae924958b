// HCIPort_EXTERNAL: the port over a transport DLL named in the transport text, which moves data
// through four exports. In packet mode (an EXTPORT_USB port) each read is one packet, handed to
// the stack as an event; in byte mode the reads are an H4 byte stream, buffered in a byte queue
// and framed by the receive state machine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "os/dynlib.h"
#include "os/sync.h"
#include "stack/hci/data_queue.h"
#include "stack/hci/hci_port.h"

#if defined(_WIN32)
#define HCIT_EXT_CALL __stdcall
#else
#define HCIT_EXT_CALL
#endif

// The DLL's exports.
typedef INT32(HCIT_EXT_CALL* tHCIT_EXT_OPEN)(const char* transport_text, const char* port_text, void** p_conn);
typedef INT32(HCIT_EXT_CALL* tHCIT_EXT_READ)(void* conn, UINT8* p_buf, UINT32 capacity, UINT32* p_count);
typedef INT32(HCIT_EXT_CALL* tHCIT_EXT_WRITE)(void* conn, const UINT8* p_data, UINT32 count);
typedef INT32(HCIT_EXT_CALL* tHCIT_EXT_CLOSE)(void* conn);
inline constexpr char HCIT_EXT_OPEN_NAME[] = "ExternalTransportOpen";
inline constexpr char HCIT_EXT_READ_NAME[] = "ExternalTransportReadRxData";
inline constexpr char HCIT_EXT_WRITE_NAME[] = "ExternalTransportWriteTxData";
inline constexpr char HCIT_EXT_CLOSE_NAME[] = "ExternalTransportClose";
// Read status: no packet waits.
constexpr INT32 HCIT_EXT_NO_PACKET = -3;

constexpr UINT32 HCIT_EXT_QUEUE_SIZE = 0x100000;
constexpr UINT32 HCIT_EXT_QUEUE_CHUNK = 0x40000;
constexpr UINT32 HCIT_EXT_BYTE_READ = 4096;
constexpr UINT8 HCIT_EXT_PACKET_POOL = 2;
constexpr UINT32 HCIT_EXT_NO_BUF_SLEEP_MS = 1000;
constexpr UINT32 HCIT_EXT_NO_DATA_SLEEP_MS = 20;
constexpr UINT32 HCIT_EXT_BYTE_SLEEP_MS = 10;
constexpr UINT32 HCIT_EXT_CLOSE_SLEEP_MS = 10;

class HCIPort_EXTERNAL : public HCI_RxSM {
 public:
  HCIPort_EXTERNAL();
  ~HCIPort_EXTERNAL() override;

  using HCIPort::Open;
  bool Open(const std::string& port_text, const std::string& dll_name, const std::string& transport_text);
  bool IsOpen() const override { return conn_.load() != nullptr; }
  bool WriteDevice(UINT32 code, const UINT8* p_data, UINT16 count) override;
  // FALSE, with the port left open, when the DLL's close fails.
  bool Close() override;

  void set_packet_mode(bool on) { packet_mode_ = on; }
  bool packet_mode() const { return packet_mode_; }

 protected:
  void StopIo() override;

 private:
  void PacketReader();
  void PacketDeliverer();
  void ByteReader();
  void ByteDeliverer();
  // Sleeps `ms` of the process clock, or less when the port stops; FALSE once it stopped.
  bool Pause(UINT32 ms);
  void Unload();

  std::atomic<void*> conn_{nullptr};
  std::unique_ptr<os::DynamicLibrary> library_;
  bool packet_mode_ = false;
  tHCIT_EXT_OPEN p_open_ = nullptr;
  tHCIT_EXT_READ p_read_ = nullptr;
  tHCIT_EXT_WRITE p_write_ = nullptr;
  tHCIT_EXT_CLOSE p_close_ = nullptr;

  os::Mutex mu_;  // the FIFO, the byte queue and the stop flag
  os::CondVar cv_;
  std::deque<BT_HDR*> packets_;
  DataQueue bytes_;
  bool stop_ = false;
};
