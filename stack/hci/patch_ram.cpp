/*
 * Drives one firmware download at a time as a state machine held in a single control block.
 * ZIVA_PrmInit sends the start command, and from then on each command is sent only after the
 * previous one's completion has come back through ziva_prm_vsc_cback, which picks the next step
 * from the state. An external caller feeds pieces with ZIVA_PrmLoadData and ends with
 * ZIVA_PrmLaunchRam, while an internal download runs through both stages on its own. There is no
 * lock, so everything must stay in the one task.
 */
#include "base/byte_reader.h"
#include "stack/hci/patch_ram.h"

#include <vector>

#include "base/trace.h"
#include "gki/gki.h"

namespace {

constexpr UINT32 kTracePrm = 0x00040004;  // the device manager's event lines
constexpr UINT32 kTracePrmError = 0x00040000;
UINT8 prm_trace_level = BT_TRACE_LEVEL_DEBUG;
// The top six bits of an HCI opcode are its group, and all six set means vendor: 0xFC4C passes the
// test in send_record, while 0x0C03 masks to 0x0C00 and is refused.
constexpr UINT16 kVendorOgfMask = 0xFC00;

// All zeros is the idle state, so assigning {} both ends a download and forgets its caller. The
// offset counts the bytes of the current piece already handed to send, and the piece itself is
// only pointed to.
struct tZIVA_PRM_CB {
  UINT8 state;
  UINT16 opcode;  // of the start command
  UINT16 len;     // of the current piece
  UINT8* p_data;
  UINT16 offset;  // within the piece
  tZIVA_PRM_CBACK* p_cback;
  UINT32 address;
  BOOLEAN internal;
  UINT8 format;
};

tZIVA_PRM_CB prm_cb;
std::vector<UINT8> built_in_patch;

UINT8 default_send(UINT16 opcode, UINT8 param_len, const UINT8* p_params, tBTM_VSC_CMPL_CB* p_cb) {
  return BTM_VendorSpecificCommand(opcode, param_len, p_params, p_cb);
}

void notify(UINT8 status) {
  if (prm_cb.p_cback != nullptr) prm_cb.p_cback(status);
}

void trace(const char* text) {
  if (prm_trace_level >= BT_TRACE_LEVEL_EVENT) TraceMsg0(kTracePrm, text);
}

// Ends the download: the engine forgets it before its caller hears, so a completion that still
// arrives for a command already sent finds the engine idle.
void fail(const char* why) {
  if (prm_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg1(kTracePrmError, "ZIVA_PRM failed: %s", why);
  // The callback is copied out because the next line wipes it. Wiping before the call also lets
  // the callback start a new download with ZIVA_PrmInit without losing it again.
  tZIVA_PRM_CBACK* p_cback = prm_cb.p_cback;
  prm_cb = {};
  if (p_cback != nullptr) p_cback(ZIVA_PRM_STS_ABORT);
}

// When this returns false, fail has already cleared prm_cb and told the caller, so nothing after a
// send may rely on the old contents of prm_cb.
bool send(UINT16 opcode, UINT8 len, const UINT8* p_params) {
  if (ziva_prm_seams.send_vsc(opcode, len, p_params, ziva_prm_vsc_cback) != BTM_CMD_STARTED) {
    fail("no buffer for the command");
    return false;
  }
  return true;
}

void send_launch(void) {
  static const UINT8 kLaunchAnywhere[ZIVA_PRM_ADDRESS_LEN] = {0xFF, 0xFF, 0xFF, 0xFF};
  prm_cb.state = ZIVA_PRM_ST_LAUNCHING;
  send(HCI_VSC_LAUNCH_RAM, sizeof kLaunchAnywhere, kLaunchAnywhere);
}

// One write-RAM command of a raw piece: the RAM address of its first byte, then the bytes.
void send_raw(void) {
  // A 600-byte piece at 0x85D00 goes out as 250, 250 and 100 bytes, to 0x85D00, 0x85DFA and
  // 0x85EF4. The address is sent low byte first: 00 5D 08 00 for the first command.
  UINT16 count = static_cast<UINT16>(prm_cb.len - prm_cb.offset);
  if (count > ZIVA_PRM_MAX_RAW_DATA) count = ZIVA_PRM_MAX_RAW_DATA;
  UINT8 params[ZIVA_PRM_ADDRESS_LEN + ZIVA_PRM_MAX_RAW_DATA];
  const UINT32 address = prm_cb.address + prm_cb.offset;
  for (int i = 0; i < ZIVA_PRM_ADDRESS_LEN; ++i) params[i] = static_cast<UINT8>(address >> (8 * i));
  for (UINT16 i = 0; i < count; ++i) params[ZIVA_PRM_ADDRESS_LEN + i] = prm_cb.p_data[prm_cb.offset + i];
  prm_cb.offset = static_cast<UINT16>(prm_cb.offset + count);
  send(HCI_VSC_WRITE_RAM, static_cast<UINT8>(ZIVA_PRM_ADDRESS_LEN + count), params);
}

// The .prc record at the offset, as it is. Only a whole vendor command goes out: a record cut off
// by the piece's end, or one the vendor path would turn into another opcode, ends the download.
void send_record(void) {
  LeReader r(prm_cb.p_data + prm_cb.offset, prm_cb.len - prm_cb.offset);
  const UINT16 opcode = r.U16();
  const UINT8 param_len = r.U8();
  const UINT8* p_params = prm_cb.p_data + prm_cb.offset + ZIVA_PRM_RECORD_HDR_LEN;
  r.Skip(param_len);
  // One test covers both a header of fewer than 3 bytes and parameters that run over the end, so
  // neither opcode nor length is used before it.
  if (!r.ok()) return fail("record runs past the end of its piece");
  if ((opcode & kVendorOgfMask) != kVendorOgfMask) return fail("record is not a vendor command");
  prm_cb.offset = static_cast<UINT16>(prm_cb.offset + ZIVA_PRM_RECORD_HDR_LEN + param_len);
  // A launch record inside the patch is completed as a launch, not a write. The download then ends
  // in on_launched, and whatever follows that record in the piece is not sent.
  if (opcode == HCI_VSC_LAUNCH_RAM) prm_cb.state = ZIVA_PRM_ST_LAUNCHING;
  send(opcode, param_len, p_params);
}

void send_next(void) {
  if (prm_cb.format == ZIVA_PRM_FORMAT_PRC) {
    send_record();
  } else {
    send_raw();
  }
}

void on_started(void) {
  prm_cb.state = ZIVA_PRM_ST_INITIALIZED;
  trace("ZIVA_PRM_ST_INITIALIZING_DONE");
  ziva_prm_seams.delay(ZIVA_PRM_START_DELAY_MS);
  if (prm_cb.internal) {
    prm_cb.state = ZIVA_PRM_ST_LOADING;
    send_next();
  } else {
    // The state is already INITIALIZED here, so the callback may call ZIVA_PrmLoadData directly.
    notify(ZIVA_PRM_STS_CONTINUE);
  }
}

void on_written(void) {
  if (prm_cb.offset < prm_cb.len) return send_next();
  prm_cb.state = ZIVA_PRM_ST_PIECE_DONE;
  if (prm_cb.internal) {
    trace("Internal patch download completed, starting launching ram");
    return send_launch();
  }
  trace("External patch piece down, wait for next piece");
  // Raw pieces follow one another in RAM: after 600 bytes at 0x85D00 the next piece starts at
  // 0x85F58. This must come before notify, whose callback may load that piece at once. Records of
  // the other format are sent unchanged and do not use this address.
  if (prm_cb.format == ZIVA_PRM_FORMAT_BIN) prm_cb.address += prm_cb.len;
  notify(ZIVA_PRM_STS_CONTINUE);
}

void on_launched(void) {
  trace("Launch RAM successful");
  ziva_prm_seams.delay(ZIVA_PRM_LAUNCH_DELAY_MS);
  tZIVA_PRM_CBACK* p_cback = prm_cb.p_cback;
  prm_cb = {};
  if (p_cback != nullptr) p_cback(ZIVA_PRM_STS_COMPLETE);
}

}  // namespace

tZIVA_PRM_SEAMS ziva_prm_seams = {default_send, GKI_delay};

void ziva_prm_seams_reset(void) { ziva_prm_seams = {default_send, GKI_delay}; }

void ZIVA_PrmSetBuiltInPatch(const UINT8* p_patch, UINT16 len) {
  // A null pointer gives an empty range whatever the length, which removes the patch.
  built_in_patch.assign(p_patch, p_patch + (p_patch != nullptr ? len : 0));
}

BOOLEAN ZIVA_PrmInit(tZIVA_PRM_CBACK* p_cback, BOOLEAN internal, UINT32 address, UINT8 format) {
  trace("ZIVA_PRM_Init");
  prm_cb = {};
  prm_cb.p_cback = p_cback;
  prm_cb.opcode = HCI_VSC_PATCH_RAM_START;
  prm_cb.address = address != 0 ? address : ZIVA_PRM_DEFAULT_ADDRESS;
  prm_cb.internal = internal;
  prm_cb.format = format;
  if (internal) {
    if (built_in_patch.empty()) {
      fail("no built-in patch is set");
      return TRUE;
    }
    prm_cb.p_data = built_in_patch.data();
    prm_cb.len = static_cast<UINT16>(built_in_patch.size());
    prm_cb.format = ZIVA_PRM_FORMAT_PRC;
  }
  // Set before sending, because a completion that finds the engine idle is dropped.
  prm_cb.state = ZIVA_PRM_ST_INITIALIZING;
  send(prm_cb.opcode, 0, nullptr);
  return TRUE;
}

BOOLEAN ZIVA_PrmLoadData(UINT8* p_data, UINT16 len) {
  if ((prm_cb.state != ZIVA_PRM_ST_INITIALIZED && prm_cb.state != ZIVA_PRM_ST_PIECE_DONE) || len == 0 ||
      p_data == nullptr)
    return FALSE;
  prm_cb.p_data = p_data;
  prm_cb.len = len;
  prm_cb.offset = 0;
  prm_cb.state = ZIVA_PRM_ST_LOADING;
  send_next();
  trace("ZIVA_PRM_Load_Data send next patch");
  return TRUE;
}

BOOLEAN ZIVA_PrmLaunchRam(void) {
  if (prm_cb.state != ZIVA_PRM_ST_PIECE_DONE) return FALSE;
  trace("Externl patch download completed, starting launching ram");
  send_launch();
  return TRUE;
}

// The callback is dropped along with the rest, so the caller hears nothing more about the
// abandoned download.
void ZIVA_PrmReset(void) { prm_cb = {}; }

UINT8 ZIVA_PrmGetState(void) { return prm_cb.state; }

void ziva_prm_vsc_cback(tBTM_VSC_CMPL* p_cmpl) {
  if (prm_cb.state == ZIVA_PRM_ST_IDLE) return;
  const bool has_status = p_cmpl != nullptr && p_cmpl->param_len >= 1 && p_cmpl->p_param_buf != nullptr;
  // The first parameter byte is the status, and a completion without one counts as failed. This
  // comes before the opcode is looked at, so a bad status ends the download in whichever non-idle
  // state it arrives.
  if (!has_status || p_cmpl->p_param_buf[0] != 0) return fail("command status");
  const UINT16 opcode = p_cmpl->opcode;
  switch (prm_cb.state) {
    case ZIVA_PRM_ST_INITIALIZING:
      // Another command's successful completion is ignored while starting, whereas in the two
      // states below it ends the download.
      if (opcode == prm_cb.opcode) on_started();
      return;
    case ZIVA_PRM_ST_LOADING:
      if (opcode == HCI_VSC_WRITE_RAM) return on_written();
      return fail("unexpected completion while writing");
    case ZIVA_PRM_ST_LAUNCHING:
      if (opcode == HCI_VSC_LAUNCH_RAM) return on_launched();
      return fail("unexpected completion while launching");
    default:  // initialised, piece done: nothing outstanding
      return;
  }
}
