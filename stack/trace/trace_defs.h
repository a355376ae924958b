// Definition files: the small language that describes the packets the decoders have no built-in
// knowledge of (vendor-specific HCI commands and events, LMP messages, diagnostic packets), its
// parser, and the three definition databases filled from "DiagDef.txt", "LMPDef.txt" and
// "HCIDef.txt" once before the stack starts.
//
// A parse either moves everything it built into the database or, on the first error, nothing;
// only that first error is reported, through ReportDefinitionError, never in a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Status codes of a parse (negative means failure; the first failure sticks).
constexpr int32_t DEF_STATUS_OK = 0;
constexpr int32_t DEF_STATUS_PARSE = static_cast<int32_t>(0xE0010003);
constexpr int32_t DEF_STATUS_RANGE = static_cast<int32_t>(0xE0010078);
constexpr int32_t DEF_STATUS_NOT_ALLOWED = static_cast<int32_t>(0xE0010088);
constexpr int32_t DEF_STATUS_INCONSISTENT = static_cast<int32_t>(0xE001008A);
constexpr int32_t DEF_STATUS_MISSING_DOC = static_cast<int32_t>(0xE001008D);
constexpr int32_t DEF_STATUS_DOC_NOT_ALLOWED = static_cast<int32_t>(0xE001008E);
// File or system error: DEF_STATUS_SYSTEM | (error number & 0x0FFFFFFF); 0xE0000000 for error 0.
constexpr int32_t DEF_STATUS_SYSTEM = static_cast<int32_t>(0xC0000000);
constexpr int32_t DEF_STATUS_SYSTEM_UNKNOWN = static_cast<int32_t>(0xE0000000);

// Type codes kept in HCIDefParam_t::type.
enum : uint32_t {
  DEF_TYPE_BOOL8 = 0,
  DEF_TYPE_UINT8 = 1,
  DEF_TYPE_UINT16 = 2,
  DEF_TYPE_UINT16_BE = 3,
  DEF_TYPE_UINT24 = 4,
  DEF_TYPE_UINT32 = 5,
  DEF_TYPE_UINT32_BE = 6,
  DEF_TYPE_INT8 = 7,
  DEF_TYPE_INT16 = 8,
  DEF_TYPE_INT32 = 9,
  DEF_TYPE_BDADDR = 10,
  DEF_TYPE_CONNHANDLE16 = 11,
  DEF_TYPE_ERRORCODE8 = 12,
  DEF_TYPE_OPCODE16 = 13,
  DEF_TYPE_LMPOPCODE8 = 14,
  DEF_TYPE_LMPOPCODE16 = 15,
  DEF_TYPE_BAUDRATE32 = 16,
  DEF_TYPE_BITS8 = 17,
  DEF_TYPE_BIT8 = 18,
  DEF_TYPE_BITS16 = 19,
  DEF_TYPE_BIT16 = 20,
  DEF_TYPE_BITS32 = 21,
  DEF_TYPE_BIT32 = 22,
  DEF_TYPE_BITS16_BE = 23,
  DEF_TYPE_BIT16_BE = 24,
  DEF_TYPE_BITS32_BE = 25,
  DEF_TYPE_BIT32_BE = 26,
  DEF_TYPE_UTF8_ARRAY = 27,
  DEF_TYPE_BYTE_ARRAY = 28,
  DEF_TYPE_BYTE_ARRAY_LE = 29,
  DEF_TYPE_BYTE_ARRAY_OMIT_PAD = 30,
  DEF_TYPE_UTF8_ARRAY_OMIT_PAD = 31,
  DEF_TYPE_SECURITY_KEY = 32,
  DEF_TYPE_RETURN_PARAMETERS = 33,
  DEF_TYPE_HCI_COMMAND_PACKET = 34,
  DEF_TYPE_DIAG_HCI_COMMAND_OR_EVENT = 35,
  DEF_TYPE_LMP_MESSAGE = 36,
  DEF_TYPE_HID_REPORT = 37,
  DEF_TYPE_CODE_SEGMENTS = 38,
};

// Expression kinds (HCIDefExpr_t::kind).
enum : uint32_t {
  DEF_EXPR_FIELD = 0,
  DEF_EXPR_INT = 1,
  DEF_EXPR_ADD = 2,
  DEF_EXPR_SUB = 3,
  DEF_EXPR_MUL = 4,
  DEF_EXPR_DIV = 5,
  DEF_EXPR_AND = 6,
  DEF_EXPR_OR = 7,
  DEF_EXPR_XOR = 8,
  DEF_EXPR_BYTE_ARRAY_VALID_LENGTH = 9,
  DEF_EXPR_STRING_LENGTH = 10,
  DEF_EXPR_ENCODE_BAUD_RATE = 11,
  DEF_EXPR_DECODE_BAUD_RATE = 12,
  DEF_EXPR_SDP_ATTR_DATA_OFFSET = 13,
  DEF_EXPR_RELEASE_PARAMETER = 14,
  DEF_EXPR_IF = 15,
};

// Condition kinds (HCIDefCond_t::kind).
enum : uint32_t {
  DEF_COND_EQUAL = 0,
  DEF_COND_GREATER = 1,
  DEF_COND_LESS = 2,
  DEF_COND_AND = 3,
  DEF_COND_OR = 4,
  DEF_COND_REPORT_HAS_IDS = 5,
};

struct HCIDefCond_t;

struct HCIDefExpr_t {
  uint32_t kind = 0;
  std::string text;  // the field name of kinds 0, 9 to 12 and 14
  int32_t value = 0;
  int32_t value2 = 0;  // kind 13 only, at most 0xFFFF
  std::unique_ptr<HCIDefExpr_t> left;
  std::unique_ptr<HCIDefExpr_t> right;
  std::unique_ptr<HCIDefCond_t> cond;  // kind 15
  int depth = 1;                       // of the tree below and including this node
};

struct HCIDefCond_t {
  uint32_t kind = 0;
  std::unique_ptr<HCIDefExpr_t> left;  // kinds 0 to 2
  std::unique_ptr<HCIDefExpr_t> right;
  std::unique_ptr<HCIDefCond_t> left_cond;  // kinds 3 and 4
  std::unique_ptr<HCIDefCond_t> right_cond;
  int depth = 1;
};

struct HCIDefNamedValue_t {
  std::string name;
  uint32_t value = 0;
};
using HCIDefValueList = std::vector<HCIDefNamedValue_t>;

struct HCIDefEnum_t {
  HCIDefValueList values;
  std::string name;
};

struct HCIDefParam_t {
  std::string name;  // empty for the unnamed pseudo parameters of events
  uint32_t type = 0;
  // Array types: the length n. Bit fields: the high bit in the low byte, the low bit above it.
  uint32_t extra = 0;
  std::string doc;
  bool has_doc = false;
  uint32_t default_value = 0;
  // The parameter's own enum, or one shared from an HCIDefEnum_t of the same database.
  std::unique_ptr<HCIDefValueList> own_enum;
  const HCIDefValueList* shared_enum = nullptr;
  std::unique_ptr<HCIDefValueList> bitmap;
  std::string note;
  bool has_note = false;
  uint8_t binary_message_only = 0;
  uint8_t not_in_binary_message = 0;
  std::unique_ptr<HCIDefExpr_t> min;
  int32_t static_min = 0;
  std::unique_ptr<HCIDefExpr_t> max;
  uint32_t static_max = 0;
  std::unique_ptr<HCIDefExpr_t> encode_value;
  std::unique_ptr<HCIDefExpr_t> decode_value;
  std::unique_ptr<HCIDefExpr_t> valid_length;
  std::unique_ptr<HCIDefCond_t> present_if;
  std::unique_ptr<HCIDefCond_t> enabled_if;

  const HCIDefValueList* Enum() const { return own_enum ? own_enum.get() : shared_enum; }
};
using HCIDefParamList = std::vector<std::unique_ptr<HCIDefParam_t>>;

// A supported-device entry: a flag byte (0 not supported, 1 supported, 2 supported with a
// comment), the device name and a zero, then the comment and a zero when there is one.
using HCIDefDevice = std::string;

struct HCIDefCommand_t {
  std::string name;
  uint32_t opcode = 0;  // OGF * 1024 | OCF, looked up as an unsigned 16-bit key
  std::string section;
  std::vector<HCIDefDevice> devices;
  std::string doc;
  bool has_doc = false;
  HCIDefParamList params;
  HCIDefParamList return_params;
  std::unique_ptr<std::vector<std::string>> register_events;
  uint8_t register_kind = 0;  // 0 register, 1 polled
  uint8_t running_counts = 0;
};

struct HCIDefEvent_t {
  std::string name;
  uint32_t code = 0;  // the event code, or first * 256 | second; an unsigned 16-bit key
  std::vector<HCIDefDevice> devices;
  HCIDefParamList params;
};

struct HCIDefDatabase_t {
  std::string path;  // empty means the bare name "HCIDef.txt"
  std::vector<std::unique_ptr<HCIDefCommand_t>> commands;  // sorted by opcode
  std::vector<std::unique_ptr<HCIDefEvent_t>> events;      // sorted by code
  HCIDefValueList status_names;                            // HCIDef.txt only
  HCIDefValueList opcode_names;
  std::vector<std::unique_ptr<HCIDefEnum_t>> enums;
};

// Empties a database, keeping its path.
void ClearDefinitionDatabase(HCIDefDatabase_t& db);

// Parses one file into `db`. A name that is not absolute (two leading backslashes or an upper-case
// drive letter and colon; natively also a leading "/") is looked up beside the executable. Error
// reports quote the name as given.
int32_t ParseDefinitionFile(HCIDefDatabase_t& db, const char* name);
// The same over text in memory (`name` only names it in reports and decides the HCIDef.txt rules).
int32_t ParseDefinitionText(HCIDefDatabase_t& db, const char* name, const char* text, size_t size);

// Runs the lexer alone over the text and returns the number of tokens up to the end of the input
// (or up to the first lexical error); for measuring what the grammar adds to a parse.
size_t CountDefinitionTokens(const char* text, size_t size);

// Parses the database's file and builds its name lists.
int32_t LoadDefinitionDatabase(HCIDefDatabase_t& db);
const HCIDefCommand_t* FindDefCommand(const HCIDefDatabase_t& db, uint32_t opcode);
const HCIDefEvent_t* FindDefEvent(const HCIDefDatabase_t& db, uint32_t code);

// The three process-wide databases, loaded before the entry point from the definition folder:
// CORVANE_TRACE_DEFS when set, else "tracedefs" beside the executable.
HCIDefDatabase_t& DiagDefDatabase();
HCIDefDatabase_t& HCIDefDatabase();
HCIDefDatabase_t& LMPDefDatabase();
// The definition folder: CORVANE_TRACE_DEFS when set, else "tracedefs".
std::string TraceDefsDefaultFolder();
// Empties the three databases and loads them again from `folder` (absolute, or relative to the
// executable's folder); for tests.
void TraceDefsReload(const std::string& folder);
// Referenced by every executable that runs the stack, so that the linker keeps the start-up load.
extern const int corvane_trace_defs_anchor;

// The report seam. A parse error reaches the installed writer as a title ("HCIDef Parser Error")
// and one line of text. Until a writer is installed the first report is kept, written as a trace
// line and to stderr; installing a writer hands it the kept report first.
using DefinitionErrorWriter = void (*)(const char* title, const char* text);
void ReportDefinitionError(const char* title, const char* text);
void SetDefinitionErrorWriter(DefinitionErrorWriter writer);
// Forgets a kept report; for tests.
void ResetDefinitionErrorReports();

// The check value of a signed file: 32 hex digits over `size` bytes (the file up to and including
// the "}" that closes its FEATURES block). Used by the lexer and by the signing tool.
std::string DefinitionSignature(const char* data, size_t size);
