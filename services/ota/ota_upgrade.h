// The over-the-air upgrade of a first-generation base station: the image goes to the station's
// upgrade service over GATT. Commands are written to the control point and each is answered by a
// 1-byte status notification (0 = success); the image is written in 20-byte chunks, each with
// response, to the data characteristic:
//
//   prepare (00 MCU / 01 BLE) -> DOWNLOAD (02 + LE32 length) -> data -> VERIFY (03 + LE32 CRC-32)
//   -> FINISH (04, MCU images only); ABORT (07) when the data phase ends early.
//
// Threads: the caller of OtaUpgrade_StartTransfer (the control thread) waits for the receive
// thread, which takes messages from one queue and runs the state machine; in the data phase it
// starts the data thread and waits for it. The GATT client's hooks run on the BTU task and reach
// the state machine only through the queue, the command event and the link flag. The progress
// values are atomics the status pipe reads from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bt_types.h"

#if defined(_WIN32)
#define OTA_EXPORT __declspec(dllexport)
#else
#define OTA_EXPORT __attribute__((visibility("default")))
#endif

// The exported functions of the executable (C linkage).
extern "C" {
// kind 0 MCU, 1 BLE; 0 ready, 1 failed (bad kind, or the image is no readable regular file of at
// most the allowed size).
OTA_EXPORT long OtaUpgrade_Initialize(unsigned long kind, char* image_path);
// Runs the whole transfer; `done` gets 1 for a verified image, 0 otherwise, before this returns.
// 0, or 1 when the transfer could not start.
OTA_EXPORT long OtaUpgrade_StartTransfer(void (*done)(int success));
// Frees the image and the transfer; 0. During a transfer it stops the transfer instead, without
// waiting for it: no further command or chunk goes to the station but ABORT (when the data phase
// was cut short), every wait ends at once, done gets 0 unless the image was already verified,
// StartTransfer returns without the pause after the end, and the image is freed then.
OTA_EXPORT long OtaUpgrade_Close(void);
}

constexpr unsigned long OTA_KIND_MCU = 0;
constexpr unsigned long OTA_KIND_BLE = 1;

constexpr UINT8 WS_UPGRADE_CMD_PREPARE_MCU = 0x00;
constexpr UINT8 WS_UPGRADE_CMD_PREPARE_BLE = 0x01;
constexpr UINT8 WS_UPGRADE_CMD_DOWNLOAD = 0x02;
constexpr UINT8 WS_UPGRADE_CMD_VERIFY = 0x03;
constexpr UINT8 WS_UPGRADE_CMD_FINISH = 0x04;
constexpr UINT8 WS_UPGRADE_CMD_ABORT = 0x07;
constexpr UINT16 WS_UPGRADE_CCCD_VALUE = 0x0003;

constexpr int OTA_CHUNK_LEN = 20;
constexpr UINT32 OTA_WRITE_WAIT_MS = 5000;
constexpr UINT32 OTA_CMD_WAIT_MS = 60000;
constexpr UINT32 OTA_DATA_PHASE_MS = 120000;
constexpr int OTA_START_WAITS = 20;
constexpr UINT32 OTA_START_WAIT_MS = 1000;
constexpr UINT32 OTA_DONE_PAUSE_MS = 10000;
constexpr size_t OTA_NOTIFY_MAX = 600;
constexpr UINT32 OTA_IMAGE_MAX_DEFAULT = 1024 * 1024;

// States of the downloader.
enum : int {
  WS_UPGRADE_STATE_CONNECTED = 0,
  WS_UPGRADE_STATE_WAIT_FOR_READY_FOR_DOWNLOAD = 1,
  WS_UPGRADE_STATE_DATA_TRANSFER = 2,
  WS_UPGRADE_STATE_VERIFICATION_MCU = 3,
  WS_UPGRADE_STATE_VERIFICATION = 4,
  WS_UPGRADE_STATE_VERIFIED = 5,
  WS_UPGRADE_STATE_ABORTED = 6,
};
// Events of the downloader.
enum : UINT8 {
  WS_UPGRADE_EVT_CONNECTED = 0,
  WS_UPGRADE_EVT_STATUS_OK = 1,
  WS_UPGRADE_EVT_DATA_SENT = 2,
  WS_UPGRADE_EVT_STATUS_ERROR = 3,
};

// What the transfer asks of the link; the defaults are the upgrade service's GATT client. Each
// write waits for its result (up to OTA_WRITE_WAIT_MS) and returns whether it was written.
struct tOTA_LINK_CALLS {
  bool (*set_descriptor)(const BD_ADDR bd_addr, UINT16 value);
  bool (*write_control_point)(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len);
  bool (*write_data)(const BD_ADDR bd_addr, const UINT8* p_value, UINT16 len);
  // The phone's hands-free link: whether it is open, and its close.
  bool (*hf_open)();
  void (*hf_close)();
  // Drops the link and forgets the station (its device record and bond).
  void (*remove_device)(const BD_ADDR bd_addr);
};
extern tOTA_LINK_CALLS ota_link_calls;
void ota_link_reset_calls();

// The upgrade's target, set before a transfer.
void OtaSetTarget(const BD_ADDR bd_addr);
// The largest image accepted (bytes); OTA_IMAGE_MAX_DEFAULT unless btui_cfg.txt says otherwise.
void OtaSetImageMaxBytes(UINT32 max_bytes);
UINT32 OtaImageMaxBytes();
// Reads "BS_FOTA_IMAGE_MAX_BYTES" of btui_cfg.txt beside the executable (the default when absent
// or not a positive number).
void OtaLoadSettings();
// Checks that `path` names a regular file of 1..OtaImageMaxBytes() bytes; logs "[ERR]" with the
// file's name (never its folders) and the reason when not. `size` receives the file's size.
bool OtaCheckImageFile(const std::string& path, UINT64* size);
// The file name of a path (after the last '\' or '/').
std::string OtaFileName(const std::string& path);

// One whole upgrade of the target: 0 success, 1 failure. `kind_text` "MCU_FOTA" for an MCU
// image, anything else a BLE image.
int OtaRunUpgrade(const std::string& image_path, const char* kind_text);

// The status pipe's reading: 0..70 during a transfer, 100 once after it, then 0; 0xFF when the
// image length is 0 or smaller than the bytes sent.
UINT8 OtaGetProgress();
// Claims the idle flag for an update command: false when another holds it. Until the command
// gives its image's length (OtaExpectImage) nothing has been sent, and the status pipe reads 0.
bool OtaBeginTransfer();
// Gives the idle flag back.
void OtaEndTransfer();
bool OtaIdle();
// A control-pipe row that uses the local adapter holds the progress busy while it runs (the
// status pipe reads the last transfer's figures meanwhile) and gives it back when done.
void OtaSetBusy(BOOLEAN busy);
// The length of the image an update command is about to send: the status pipe reads 0 of it
// while the station is prepared.
void OtaExpectImage(UINT32 length);

// The hooks the GATT client calls (BTU task).
void Control_point_notify_Cb(UINT16 len, const UINT8* p_value);
void FotaWriteFailCb();
void FotaGattCloseCb(const BD_ADDR bd_addr);

// Everything back to the process start (tests); no transfer may run.
void OtaReset();

// The service-log writer of the upgrade ("FOTA_G1: " lines).
void FotaLog(const char* format, ...);
