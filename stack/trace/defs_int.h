// Internals of the definition-file parser: the parse context, the lexer, the grammar's entry and
// the actions it runs at its reductions. Only stack/trace includes this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "stack/trace/trace_defs.h"

// Keyword-table token codes; the grammar declares the same numbers.
constexpr int DEF_TOKEN_QUOTED_STRING = 259;
constexpr int DEF_TOKEN_INT_VALUE = 260;

// The value of a grammar symbol: a string (still on the unconsumed list), an integer or a type
// code, and the second word of a type (array length, or the bit field's high and low bit).
struct DefValue {
  std::string* text;
  int32_t i;
  uint32_t extra;
};

constexpr int DEF_READ_BLOCK = 1024;
constexpr int DEF_MAX_WORD = 30;
constexpr int DEF_MAX_STRING = 511;
// Expression and condition trees deeper than this are refused: the decoder recurses over them.
constexpr int DEF_MAX_EXPR_DEPTH = 64;

struct DefSignatureState {
  uint16_t w[8];
  uint32_t count;
};
void DefSignatureInit(DefSignatureState& s);
void DefSignatureFold(DefSignatureState& s, unsigned char byte);
std::string DefSignatureFinish(const DefSignatureState& s);

struct DefParseContext {
  std::string name;  // as given, for reports
  std::FILE* file = nullptr;
  const char* text = nullptr;  // in-memory source instead of a file
  size_t text_size = 0;
  size_t text_pos = 0;
  int32_t status = DEF_STATUS_OK;

  unsigned char buffer[DEF_READ_BLOCK];
  uint16_t buffer_count = 0;
  uint16_t buffer_pos = 0;
  bool at_end = false;  // end of file or a byte 0 seen
  uint64_t offset = 0;  // of the next byte in the file
  uint64_t folded = 0;  // bytes taken into the signature
  int line = 1;
  int token_line = 1;
  int last_token = 0;
  bool complete = false;

  bool section_open = false;
  std::string section_name;
  uint32_t ogf = 0;

  std::unique_ptr<HCIDefCommand_t> command;
  std::unique_ptr<HCIDefEvent_t> event;
  std::unique_ptr<HCIDefParam_t> param;
  std::unique_ptr<HCIDefParam_t> cc_param;
  std::unique_ptr<HCIDefParam_t> event_param;
  std::unique_ptr<HCIDefValueList> inline_enum;
  std::unique_ptr<HCIDefValueList> bitmap;
  std::unique_ptr<HCIDefEnum_t> define_enum;
  std::unique_ptr<std::vector<std::string>> register_list;

  std::vector<std::unique_ptr<HCIDefExpr_t>> exprs;
  std::vector<std::unique_ptr<HCIDefCond_t>> conds;

  std::string device_comment;
  bool has_device_comment = false;
  int8_t bit_cursor = -1;

  std::vector<std::unique_ptr<HCIDefCommand_t>> commands;
  std::vector<std::unique_ptr<HCIDefEvent_t>> events;
  std::vector<std::unique_ptr<HCIDefEnum_t>> enums;

  // Every string the lexer hands out until an action takes it over.
  std::vector<std::unique_ptr<std::string>> strings;

  bool signature_active = false;
  bool signature_done = false;  // the FEATURES block is closed: no more bytes are folded
  DefSignatureState signature{};
};

// The parse that runs; set only while the grammar runs.
extern DefParseContext* g_def_parse;

// The keyword-table name of a token code, or null.
const char* DefTokenName(int code);
// Lexer: the next token code (0 at the end of input), its value in `value`.
int DefLex(DefValue* value);
// Reports one error; only the first of a parse is shown. `after` marks lexical errors.
void DefReportParseError(const char* message, bool after, int32_t status);
// Sets a failure status without a report (the first failure sticks).
void DefFail(int32_t status);
// The grammar: 0 accepted, 1 aborted by an error, 2 out of stack.
int DefParseGrammar();

// The second word of a bit-field type: high bit m in the low byte, low bit l in the next.
uint32_t DefBitPair(int32_t m, int32_t l);

// Takes a string over from the unconsumed list.
std::string DefTakeString(std::string* text);

// Grammar actions.
void ParseDefinitionFileComplete();
void SectionInit(std::string* name, int32_t ogf);
void SectionComplete();
void CommandInit(std::string* name, int32_t ocf);
void CommandSupportedDevsNotPresent();
void CommandOrEventAddSupportedDeviceComment(std::string* text);
void CommandAddSupportedDevice(std::string* name, int32_t flag);
void CommandDocNotPresent();
void CommandAddDocString(std::string* text);
void CommandComplete();
void ParamInit(std::string* name, int32_t type, uint32_t extra);
void ParamAddDocString(std::string* text);
void ParamDocNotPresent();
void ParamComplete();
void CCParamInit(std::string* name, int32_t type, uint32_t extra);
void CCParamComplete();
void CommandInitDiagRegisterEventList();
void CommandAddDiagRegisterEvent(std::string* name);
void CommandAddDiagREGISTER();
void CommandAddDiagREGISTER_POLLED();
void CommandAddDiagRUNNING_COUNTS();
void CommandAddHID_REPORT();
void ParamInitHID_REPORTWithPresentIf();
void CommandAddConfigDataCODE_SEGMENTS();
void EventInit(std::string* name, int32_t code);
void EventAddSupportedDevice(std::string* name, int32_t flag);
void EventParamInit(std::string* name, int32_t type, uint32_t extra);
void EventParamComplete();
void EventAddRETURN_PARAMETERSParam();
void EventAddHCI_COMMAND_PACKETParam();
void EventAddLMP_MESSAGEParam();
void EventAddDIAG_HCI_COMMAND_OR_EVENTParam();
void EventComplete();
void DefineEnumInit(std::string* name);
void DefineEnumComplete();
void EnumOrBitmapAddValAssignment(int32_t value, std::string* name);
void ParamOrCCEVParamAddEnumInit();
void ParamOrCCEVParamEnumComplete();
void ParamOrCCEVSharedEnumComplete(std::string* name);
void ParamOrCCEVParamAddBitmapInit();
void ParamOrCCEVParamBitmapComplete();
void ParamSetDefault(int32_t value);
void ParamOrCCEVParamAddNote(std::string* text);
void ParamOrCCEVParamSetBinaryMessageOnly();
void ParamOrCCEVParamSetNotInBinaryMessage();
void ParamMinInit();
void ParamMaxInit();
void ParamDecodeValueInit();
void ParamOrCCEVParamValidLengthInit();
void ParamEncodeValueInit();
void ParamPresentIfInit();
void ParamEnabledIfInit();
void ParamMinComplete();
void ParamMaxComplete();
void ParamEncodeValueComplete();
void ParamDecodeValueComplete();
void ParamOrCCEVParamValidLengthComplete();
void ParamPresentIfComplete();
void ParamEnabledIfComplete();
void ParamExpressionComplete(uint32_t kind, int32_t int1, int32_t int2, std::string* text);
void ParamConditionComplete(uint32_t kind);
