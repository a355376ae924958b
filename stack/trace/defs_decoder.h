// The definition-driven decoder: vendor-specific HCI commands and events, and the LMP messages and
// diagnostic packets embedded in them, decoded field by field from the definition databases
// (trace_defs.h), one trace line per field.
//
// Every read is bounded twice: by the count the packet declares and by the real end of the buffer
// the caller holds, so a length byte larger than the packet cannot lead past it. Nesting (embedded
// packets, expressions, conditions) stops at DEF_DECODE_MAX_DEPTH. The value store and the name
// text are bounded and kept across packets, so decoding in a steady state allocates nothing.
//
// The decoder takes no lock of its own: its callers hold the trace lock around one packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "stack/trace/trace_defs.h"

// Decoder status codes (negative; 0 is success).
constexpr int32_t DEF_DEC_UNAVAILABLE = static_cast<int32_t>(0xE0010070);
constexpr int32_t DEF_DEC_LEFT_OVER = static_cast<int32_t>(0xE0010072);
constexpr int32_t DEF_DEC_NO_COMMAND = static_cast<int32_t>(0xE0010076);
constexpr int32_t DEF_DEC_RANGE = static_cast<int32_t>(0xE0010078);
constexpr int32_t DEF_DEC_BACKWARDS = static_cast<int32_t>(0xE001007C);
constexpr int32_t DEF_DEC_NO_NAME = static_cast<int32_t>(0xE0010080);
constexpr int32_t DEF_DEC_NO_EVENT = static_cast<int32_t>(0xE0010082);
constexpr int32_t DEF_DEC_SHORT = static_cast<int32_t>(0xE0010086);
constexpr int32_t DEF_DEC_NO_DECODE_VALUE = static_cast<int32_t>(0xE0010088);
constexpr int32_t DEF_DEC_STOPPED = static_cast<int32_t>(0xE001008F);
constexpr int32_t DEF_DEC_FAILED = static_cast<int32_t>(0xE0000000);

constexpr int DEF_DECODE_MAX_DEPTH = 16;
// Bound of the value store and of the name text, each.
constexpr size_t DEF_DECODE_STORE_LIMIT = 64 * 1024;
constexpr UINT32 DEF_DECODE_TRACE_TYPE = 0x70200;  // | selector

class DefDecoder {
 public:
  // Commands, events and the status and opcode names from `hci`; LMP messages and names from `lmp`.
  DefDecoder(const HCIDefDatabase_t& hci, const HCIDefDatabase_t& lmp);
  DefDecoder(const DefDecoder&) = delete;
  DefDecoder& operator=(const DefDecoder&) = delete;

  // A whole command (opcode, length byte, parameters) or event (code, length byte, parameters)
  // within `available` bytes; 0 or a status.
  int32_t DecodeCommandPacket(const uint8_t* packet, size_t available);
  int32_t DecodeEventPacket(const uint8_t* packet, size_t available);
  // An LMP message alone (as it is embedded in a diagnostic event); 0 or a status.
  int32_t DecodeLmpMessage(const uint8_t* message, size_t available);

  // The low byte of the trace-type word of every line: 15 for events, 11 for commands.
  void SetSelector(uint8_t selector) { selector_ = selector; }
  uint8_t selector() const { return selector_; }

 private:
  struct Cursor;
  enum class Eval { kOk, kFail, kTooDeep };

  int32_t DecodeDefined(const HCIDefCommand_t* command, bool return_params, const HCIDefEvent_t* event, Cursor& c);
  int32_t ReadTypedField(const HCIDefParam_t& p, Cursor& c);
  int32_t SkipTypedField(const HCIDefParam_t& p, Cursor& c);
  int32_t ReadArray(const HCIDefParam_t& p, Cursor& c);
  int32_t ReadText(const HCIDefParam_t& p, Cursor& c);
  int32_t ReadEmbeddedCommand(const HCIDefParam_t& p, Cursor& c);
  int32_t ReadDiag(Cursor& c);
  int32_t ReadLmp(Cursor& c);
  int32_t Nested(const HCIDefCommand_t* command, bool return_params, const HCIDefEvent_t* event, Cursor& c);
  int32_t PrintDefinedValue(const HCIDefParam_t& p, uint32_t value);
  void PrintDecodedField(const char* name, uint32_t value, bool has_value, bool is_signed, const char* text,
                         const char* note);
  // Shown text for arrays and texts: kept in text_ (bounded).
  bool ValidLength(const HCIDefParam_t& p, uint32_t* count);

  Eval EvalExpr(const HCIDefExpr_t& e, uint32_t* out, int depth);
  Eval EvalCond(const HCIDefCond_t& c, bool* out, int depth);
  bool Lookup(const std::string& name, uint32_t* value) const;
  bool Record(const std::string& name, uint32_t value, bool is_signed);

  const HCIDefDatabase_t& hci_;
  const HCIDefDatabase_t& lmp_;
  bool record_ = false;
  bool stop_ = false;
  uint8_t selector_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
  // Recorded fields in recording order: name length (2 bytes), name, kind flags, value (4 bytes).
  std::string store_;
  std::string names_;  // the name text of one field
  std::string text_;   // the shown text of one array or text field
};

// The process-wide decoder over the three process-wide databases.
DefDecoder& TheDefDecoder();

// Entry points of the HCI decoders, called under the trace lock. `params` follows the header of
// the packet (two bytes for an event, three for a command) and `buffer_end` is the end of the
// buffer the packet lies in. A failure writes "DECODE ERROR, Data =" byte rows over the packet.
// Each returns params + length.
const UINT8* DecodeVendorEvent(const UINT8* params, UINT8 length, const UINT8* buffer_end);
const UINT8* DecodeVendorCommand(UINT16 opcode, const UINT8* params, UINT8 length, const UINT8* buffer_end);
// The name of vendor command `opcode` (OCF; the vendor OGF is added), in a buffer the next call
// overwrites; "?? Unknown Vendor Specific Command ??" without a definition.
const char* GetVendorCommandName(UINT16 opcode);
