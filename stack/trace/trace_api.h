// The protocol trace decoders: readable trace lines for the packets that cross the HCI transport
// and for the RFCOMM, SMP and ATT messages of the stack. This header holds their frame (switch
// words, trace kind, lock, hex dump, connection table) and the field printers the decoders chain.
//
// Field printers read through a DispCursor that knows where the packet ends. A field that does not
// fit prints its label with "<missing>", moves the cursor to the end and sets `short_read`, so the
// caller can add its parameter-length error line; no printer ever reads past `end`. Every printer
// returns the position after its field (the cursor's new position). Lines are formatted in fixed
// buffers: no printer allocates.
//
// Decoders run on whichever thread hands them a packet (the BTU task for packets sent, the
// transport's reader threads for packets received); the trace lock keeps one packet's lines
// together and guards DispTraceKind and the connection table.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Switch words.
extern UINT32 DispDecodeSwitch;    // 0x1FF17F
extern UINT32 DispDataSwitch;      // 0; the stack's start-up stores DISP_DATA_SWITCH_STARTUP
extern UINT8 DispVendorHexSwitch;  // 0

constexpr UINT32 DISP_DECODE_SWITCH_DEFAULT = 0x1FF17F;
constexpr UINT32 DISP_DATA_SWITCH_STARTUP = 2;
constexpr UINT32 DISP_DECODE_HCI = 0x0001;         // commands, events, raw frames, SLIP
constexpr UINT32 DISP_DECODE_RAW_HEX = 0x0002;
constexpr UINT32 DISP_DECODE_RFCOMM = 0x0008;
constexpr UINT32 DISP_DECODE_VENDOR_EVT = 0x0800;
constexpr UINT32 DISP_DECODE_HCP = 0x4000;
constexpr UINT32 DISP_DATA_EVT_PARAMS = 0x0002;
constexpr UINT32 DISP_DATA_ACL_SCO = 0x0004;
constexpr UINT32 DISP_DATA_WHOLE_PAYLOAD = 0x0008;

// Trace kinds, the low byte of every decoder line's trace-type word.
constexpr UINT8 DISP_KIND_CMD_SENT = 11;
constexpr UINT8 DISP_KIND_DATA_SENT = 13;
constexpr UINT8 DISP_KIND_EVT_RCVD = 15;
constexpr UINT8 DISP_KIND_DATA_RCVD = 16;
constexpr UINT8 DISP_KIND_SCO_SENT = 18;
constexpr UINT8 DISP_KIND_SCO_RCVD = 19;
extern UINT8 DispTraceKind;

constexpr UINT32 DISP_TRACE_LAYER_HCI = 0x70000;
constexpr UINT32 DISP_TRACE_TYPE_BASE = 0x00070200;  // | DispTraceKind
constexpr UINT32 DISP_TRACE_TYPE_CMD = DISP_TRACE_TYPE_BASE | DISP_KIND_CMD_SENT;
constexpr UINT32 DISP_TRACE_TYPE_EVT = DISP_TRACE_TYPE_BASE | DISP_KIND_EVT_RCVD;

// Value of a field that the packet ends before.
#define DISP_MISSING_TEXT "<missing>"
// Width of the right-aligned label column; bit lines start under the values.
constexpr int DISP_LABEL_WIDTH = 40;
#define DISP_BIT_PREFIX "                                         : "
// A line holds a 248-byte name after its label.
constexpr int DISP_LINE_BUF = 400;

struct DispCursor {
  const UINT8* p;
  const UINT8* end;
  bool short_read;
};
inline DispCursor DispCursorOf(const UINT8* p, int len) { return DispCursor{p, p + (len > 0 ? len : 0), false}; }

// The trace lock: held over the lines of one packet, never while calling into the stack.
void DispTraceLock(void);
void DispTraceUnlock(void);

// Writes one decoder line with the trace-type word DISP_TRACE_TYPE_BASE | DispTraceKind.
void DispLine(const char* format, ...);
// Writes "%40s : <text>" with the label.
void DispLabelLine(const char* label, const char* text);

const UINT8* DispHexDump(const UINT8* p, const char* label, int count, UINT32 layer, UINT8 kind);

// Connection-handle table and traffic counters, kept by the event decoder.
constexpr int DISP_CONN_ENTRIES = 7;
constexpr UINT8 DISP_CONN_FORGET = 0;
constexpr UINT8 DISP_CONN_RECORD = 1;
constexpr UINT8 DISP_CONN_CLEAR = 2;
struct DispConnEntry {
  UINT16 handle;
  UINT8 in_use;
};
struct tDISP_CONN_STATS {
  DispConnEntry conn[DISP_CONN_ENTRIES];
  UINT32 sent_bytes[2];
  UINT32 rcvd_bytes[2];
  UINT8 num_in_use;
  UINT8 counting;  // bytes are counted only while this is 1; nothing sets it
};
extern tDISP_CONN_STATS DispConnStats;
int DispConnTrack(const UINT8* p_handle, UINT8 action);
UINT16 DispConnCountBytes(UINT16 len, const UINT8* p, UINT8 direction);

// Scalar and array printers.
const UINT8* DispU8(const char* label, DispCursor& c);
const UINT8* DispU16(const char* label, DispCursor& c);
const UINT8* DispU32(const char* label, DispCursor& c);
const UINT8* DispS8(const char* label, DispCursor& c);
const UINT8* DispS16(const char* label, DispCursor& c);
const UINT8* DispBdAddr(const char* label, DispCursor& c);
const UINT8* DispDevClass(const char* label, DispCursor& c);
const UINT8* DispRevBytes5(const char* label, DispCursor& c);
const UINT8* DispRevBytes8(const char* label, DispCursor& c);
const UINT8* DispRevBytes10(const char* label, DispCursor& c);
const UINT8* DispRevBytes16(const char* label, DispCursor& c);
const UINT8* DispByteRows(const char* label, DispCursor& c, int count);
const UINT8* DispU32Array(const char* label, DispCursor& c, int count);
const UINT8* DispName248(const char* label, DispCursor& c);
// A PIN field of 16 bytes; prints how many bytes the PIN has, never the PIN.
const UINT8* DispPinCode(const char* label, DispCursor& c, int count);
// Keys, PINs and OOB values: "<n bytes not shown>", consuming n bytes.
const UINT8* DispSecret(const char* label, DispCursor& c, int count);
const UINT8* DispEnabled(const char* label, DispCursor& c);
const UINT8* DispUsed(const char* label, DispCursor& c);
const UINT8* DispEnumLimited(const char* label, DispCursor& c, const char* const* names, int limit);

// Named-value printers.
const UINT8* DispStatus(DispCursor& c);
const UINT8* DispAmpType(DispCursor& c);
const UINT8* DispCtrlStatus(DispCursor& c);
const UINT8* DispAmpReason(const char* label, DispCursor& c);
const UINT8* DispAddrType(const char* label, DispCursor& c);
const UINT8* DispAdvType(const char* label, DispCursor& c, int command_form);
const UINT8* DispAdvChannelMap(const char* label, DispCursor& c);
const UINT8* DispAdvFilterPolicy(const char* label, DispCursor& c);
const UINT8* DispScanFilterPolicy(const char* label, DispCursor& c);
const UINT8* DispScanType(const char* label, DispCursor& c);
const UINT8* DispIoCap(const char* label, DispCursor& c);
const UINT8* DispAuthReq(const char* label, DispCursor& c);
const UINT8* DispKeypress(const char* label, DispCursor& c);
const UINT8* DispCurMode(const char* label, DispCursor& c);
const UINT8* DispCompany(const char* label, DispCursor& c);
const UINT8* DispLinkPolicy(const char* label, DispCursor& c);
const UINT8* DispScoPacketTypes(const char* label, DispCursor& c);
const UINT8* DispAclPacketTypes(const char* label, DispCursor& c);
const UINT8* DispCodingFormat(const char* label, DispCursor& c);
const UINT8* DispVsCodec(const char* label, DispCursor& c);
const UINT8* DispDataPath(const char* label, DispCursor& c);
const UINT8* DispPcmFormat(const char* label, DispCursor& c);
const UINT8* DispExtFlowSpec(int is_tx, DispCursor& c);
const UINT8* DispEventFilter(DispCursor& c);
const UINT8* DispMwsPeriodDuration(int index, DispCursor& c);
const UINT8* DispMwsPeriodType(int index, DispCursor& c);
const UINT8* DispMwsIntervalType(int index, DispCursor& c);
const UINT8* DispMwsTransportConfig(DispCursor& c);
const UINT8* DispLinkKeyNotif(DispCursor& c);
// The two vendor commands the decoders know: the LE meta command (param_len: the command's
// parameter length, sub-code included) and the multi-advertising command, with the return
// parameters of their Command Complete events. IRKs are shown as secrets.
const UINT8* DispLeMetaParams(DispCursor& c, int param_len);
const UINT8* DispLeMetaSubCode(DispCursor& c);
const UINT8* DispApcfAction(DispCursor& c);
const UINT8* DispApcfLogic(DispCursor& c);
const UINT8* DispApcfFeatureSel(DispCursor& c);
const UINT8* DispLeMetaCmdComplete(DispCursor& c);
const UINT8* DispMultiAdvParams(DispCursor& c);
const UINT8* DispMultiAdvSubCode(DispCursor& c);
const UINT8* DispMultiAdvCmdComplete(DispCursor& c);
const char* DispStatusName(UINT8 status);  // null above the table
const char* DispKeyTypeName(UINT8 key_type);

// Capability bit maps and the extended inquiry response.
const UINT8* DispLmpFeatures(const char* label, DispCursor& c, int count, int page);
const UINT8* DispLmpFeaturesPage0(const char* label, DispCursor& c, int count);
const UINT8* DispLeFeatures(const char* label, DispCursor& c, int count);
const UINT8* DispLeStates(const char* label, DispCursor& c);
const UINT8* DispSupportedCommands(const char* label, DispCursor& c, int count);
constexpr int DISP_EIR_LEN = 240;
const UINT8* DispEir(DispCursor& c, int total_len);
const UINT8* DispEir3dSync(DispCursor& c);
const char* DispAdTypeName(UINT8 type);
const char* DispUuid16Name(UINT16 uuid);
const UINT8* DispGenericDump(DispCursor& c, int count);

// The HCI command and event decoders' own parts. The opcode name of a vendor command comes from
// the definition files, in a buffer that the next call overwrites (callers hold the trace lock).
const char* DispHciOpcodeName(UINT16 opcode);
bool DispHciOpcodeKnown(UINT16 opcode);  // in the name table
// The header line of an event (and "Parameters" when it has any); returns the first parameter.
const UINT8* DispHciEvtHeader(const char* name, const UINT8* packet, UINT8 ctrl);
// A Command Complete event's parameters (param_len as declared): the return parameters of the
// command it answers, or the whole event through the definition files for a vendor command.
const UINT8* DispCmdCompleteParams(DispCursor& c, int param_len, const UINT8* buffer_end);

// Decoder entry points, registered into the transport, RFCOMM, SMP and GATT by the trace layer
// of the layer list.
void DispHciCmd(BT_HDR* p_buf);
void DispHciEvt(BT_HDR* p_buf);
void DispHciAclData(BT_HDR* p_buf, UINT8 is_rcvd);
void DispHciScoData(BT_HDR* p_buf, UINT8 is_rcvd);
// A byte frame as a dump (decode switch bit 0; the dump with bit 1), and one three-wire UART
// packet, SLIP-framed, decoded field by field; `flow`: out-of-frame flow control, under which
// 0x11 and 0x13 travel escaped. Nothing in the stack calls them.
void DispRawFrame(const UINT8* p, UINT16 len, UINT8 is_rcvd);
void DispSlipPacket(const UINT8* p, UINT16 len, UINT8 is_rcvd, UINT8 flow);
// Unescapes from `src` until `*remaining` source bytes are used up or `max` bytes came out;
// returns 1 on an escaping error (a raw 0xC0, a bad or cut escape, a raw 0x11/0x13 under flow).
UINT8 DispSlipUnescape(const UINT8* src, UINT16* remaining, UINT8* dst, UINT16* produced, UINT16 max, UINT8 flow);
// Rows of `count` unescaped bytes from the last `*remaining` bytes of data[0..len); 1 on an error
// or when the packet ends first ("Payload is shorter than payload length").
UINT8 DispSlipDump(const UINT8* data, UINT16 len, UINT16* remaining, const char* label, int count, UINT8 flow);

// One HCP message of a contactless front-end's host controller interface (pipe byte first;
// `has_header`: the message header follows it), behind DISP_DECODE_HCP. Nothing in the stack calls
// it.
void DispHcp(const UINT8* p, UINT16 len, UINT8 is_rcvd, UINT8 has_header);

// RFCOMM frames (address byte first), behind DISP_DECODE_RFCOMM; data dumped with DispDataSwitch
// bit 8.
void DispRFCOMMFrame(BT_HDR* p_buf, UINT8 is_rcvd);
// SMP and ATT PDUs (the opcode byte first), direction 0 sent; no switch turns them off.
void DispSmpMsg(BT_HDR* p_buf, UINT8 is_rcvd);
void DispAttMsg(BT_HDR* p_buf, UINT8 is_rcvd);

// Tests: switches, kind and statistics back to their start values.
void disp_reset_state(void);
