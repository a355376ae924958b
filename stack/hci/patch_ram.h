// The patch-RAM engine: writes a firmware patch into the controller's RAM with the vendor commands
// patch-RAM start (0xFC2E), write-RAM (0xFC4C) and launch-RAM (0xFC4E), piece by piece as its
// caller hands them over, and starts it. The service never starts a download itself: these are
// exported for an application (the BTA patch-RAM module is one).
//
// Everything here runs in the BTU task: the calls come from BTA messages and the completions from
// the HCI command flow. The waits after patch-RAM start (50 ms) and after launch (250 ms) are
// GKI_delay in the BTU task, so nothing else runs there meanwhile.
#pragma once

#include "base/bt_types.h"
#include "stack/btu/btm_vsc.h"

constexpr UINT16 HCI_VSC_PATCH_RAM_START = 0xFC2E;
constexpr UINT16 HCI_VSC_WRITE_RAM = 0xFC4C;
constexpr UINT16 HCI_VSC_LAUNCH_RAM = 0xFC4E;

// Where raw patches go when the caller gives address 0.
constexpr UINT32 ZIVA_PRM_DEFAULT_ADDRESS = 0x85D00;
// Data bytes of one write-RAM command of a raw patch (after its 4-byte address).
constexpr UINT16 ZIVA_PRM_MAX_RAW_DATA = 250;
constexpr UINT8 ZIVA_PRM_ADDRESS_LEN = 4;
// A .prc record: 16-bit opcode, 8-bit parameter length, parameters.
constexpr UINT16 ZIVA_PRM_RECORD_HDR_LEN = 3;
constexpr UINT32 ZIVA_PRM_START_DELAY_MS = 50;
constexpr UINT32 ZIVA_PRM_LAUNCH_DELAY_MS = 250;

// Engine states.
constexpr UINT8 ZIVA_PRM_ST_IDLE = 0;
constexpr UINT8 ZIVA_PRM_ST_INITIALIZING = 1;  // 0xFC2E sent
constexpr UINT8 ZIVA_PRM_ST_INITIALIZED = 2;
constexpr UINT8 ZIVA_PRM_ST_LOADING = 3;
constexpr UINT8 ZIVA_PRM_ST_PIECE_DONE = 4;
constexpr UINT8 ZIVA_PRM_ST_LAUNCHING = 5;

// What the engine's callback gets.
constexpr UINT8 ZIVA_PRM_STS_CONTINUE = 0;  // initialised, or ready for the next piece
constexpr UINT8 ZIVA_PRM_STS_COMPLETE = 1;  // launched
constexpr UINT8 ZIVA_PRM_STS_ABORT = 2;     // failed

// Piece formats.
constexpr UINT8 ZIVA_PRM_FORMAT_BIN = 0;  // raw bytes written from the RAM address on
constexpr UINT8 ZIVA_PRM_FORMAT_PRC = 1;  // .prc records sent as they are

typedef void(tZIVA_PRM_CBACK)(UINT8 status);

// Starts over: sends patch-RAM start. `internal`: the built-in patch (always .prc), which the
// engine then writes and launches by itself. Address 0 means ZIVA_PRM_DEFAULT_ADDRESS. TRUE; a
// failure to send, or no built-in patch when one is asked for, reaches the callback as 2.
BOOLEAN ZIVA_PrmInit(tZIVA_PRM_CBACK* p_cback, BOOLEAN internal, UINT32 address, UINT8 format);
// The next piece (not copied: it must stay until the callback's next 0). FALSE, and nothing sent,
// unless the engine is initialised or done with a piece and `len` is not 0. Once accepted, a
// failure reaches the callback as 2.
BOOLEAN ZIVA_PrmLoadData(UINT8* p_data, UINT16 len);
// After the last piece: sends launch-RAM FF FF FF FF. FALSE, and nothing sent, unless a piece has
// just been finished.
BOOLEAN ZIVA_PrmLaunchRam(void);
// Returns the engine to idle at once: completions of commands already sent are then ignored.
void ZIVA_PrmReset(void);
UINT8 ZIVA_PrmGetState(void);

// The built-in patch: .prc records that a setting supplies (the controller's firmware is not part
// of this program). Copied; an empty one removes it, and an internal download then fails at once.
void ZIVA_PrmSetBuiltInPatch(const UINT8* p_patch, UINT16 len);

// The completion of every command the engine sends (the HCI command flow calls it).
void ziva_prm_vsc_cback(tBTM_VSC_CMPL* p_cmpl);

// What the engine calls below it; tests put recorders in.
struct tZIVA_PRM_SEAMS {
  UINT8 (*send_vsc)(UINT16 opcode, UINT8 param_len, const UINT8* p_params, tBTM_VSC_CMPL_CB* p_cb);
  void (*delay)(UINT32 ms);
};
extern tZIVA_PRM_SEAMS ziva_prm_seams;
void ziva_prm_seams_reset(void);
