// The definition-file parser: the actions the grammar runs at its reductions, their checks, the
// error report, and the parse of one file into a database.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "os/fs.h"
#include "os/sync.h"
#include "stack/trace/defs_int.h"

// Builds definition objects from grammar reductions and merges them into a database once the whole
// parse has succeeded. The grammar calls the actions, and they and the lexer share one
// DefParseContext through this pointer, which is set for the length of a parse and null otherwise.
// Init actions open an object in a context slot, attribute actions fill it, and Complete actions
// check it and move it to its owner. Expressions and conditions are built bottom-up on two stacks
// that must be empty between attributes. The first failure fixes the status, and a failed parse
// leaves the database as it was.
DefParseContext* g_def_parse = nullptr;

namespace {

// Compared with a command's section title character by character, so a definition file has to
// spell these titles exactly. Commands in either section must carry documentation; those in the
// first must list supported devices as well.
constexpr char kVendorSection[] = "0: Vendor-specific Commands";
constexpr char kConfigSection[] = "Config Data Entries";
constexpr char kReportTitle[] = "HCIDef Parser Error";

// Dereferences the pointer without a test, so it may be used only between the points where an
// entry function sets g_def_parse and clears it again.
DefParseContext& Ctx() { return *g_def_parse; }

// Fails the parse without a report. Actions use it when they are called with the wrong object open
// or a slot already taken; if a failure is already recorded, that one stays.
void WrongState() { DefFail(DEF_STATUS_PARSE); }

// Declared apart from its definition to carry the attribute, which lets GCC and Clang check the
// arguments against a literal format.
void Report(int32_t status, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void Report(int32_t status, const char* format, ...) {
  // A longer message is cut to 599 characters and still terminated, since vsnprintf gets the size
  // of the buffer.
  char message[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  DefReportParseError(message, false, status);
}

// The length test comes first because s.size() - n would wrap around for a string shorter than the
// tail.
bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Documentation and comments: further strings lose their leading blanks, the text so far its
// trailing ones, and the two are joined with one blank.
void JoinText(std::string& text, bool& has_text, const std::string& more) {
  // The first string is kept as it is, outer blanks included; trimming starts when a second one
  // arrives. "a  " followed by "  b" gives "a b".
  if (!has_text) {
    text = more;
    has_text = true;
    return;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  size_t start = 0;
  while (start < more.size() && more[start] == ' ') ++start;
  text += ' ';
  text.append(more, start, std::string::npos);
}

// A range test on the type codes, so it depends on their order: a new code placed between these
// two would count as a bit field.
bool IsBitField(uint32_t type) { return type >= DEF_TYPE_BITS8 && type <= DEF_TYPE_BIT32_BE; }
// Highest bit number of the integer that holds the field. The 32-bit types fall to the default,
// and so would a type that is no bit field, which is why ParamComplete tests IsBitField first.
int BitFieldTop(uint32_t type) {
  switch (type) {
    case DEF_TYPE_BITS8:
    case DEF_TYPE_BIT8:
      return 7;
    case DEF_TYPE_BITS16:
    case DEF_TYPE_BIT16:
    case DEF_TYPE_BITS16_BE:
    case DEF_TYPE_BIT16_BE:
      return 15;
    default:
      return 31;
  }
}
// Unpacks what DefBitPair packed: the high bit number is in the lowest byte and the low one in the
// byte above. For extra 0x0407 the field is bits 7 to 4.
int BitHigh(uint32_t extra) { return static_cast<int>(extra & 0xFF); }
int BitLow(uint32_t extra) { return static_cast<int>((extra >> 8) & 0xFF); }
// Decides whether ParamSetDefault compares as signed numbers and whether a literal minimum becomes
// the default value.
bool IsSigned(uint32_t type) { return type >= DEF_TYPE_INT8 && type <= DEF_TYPE_INT32; }

// The range a parameter of this type starts with.
void DefaultRange(uint32_t type, uint32_t extra, int32_t& min, uint32_t& max) {
  // The minimum is signed and the maximum unsigned, so that one pair of fields can hold both the
  // int32 and the full uint32 range. Cases that don't set a minimum keep this 0.
  min = 0;
  switch (type) {
    case DEF_TYPE_BOOL8:
      max = 1;
      return;
    case DEF_TYPE_UINT8:
      max = 0xFF;
      return;
    case DEF_TYPE_UINT16:
    case DEF_TYPE_UINT16_BE:
      max = 0xFFFF;
      return;
    case DEF_TYPE_UINT24:
      max = 0xFFFFFF;
      return;
    case DEF_TYPE_INT8:
      min = -128;
      max = 127;
      return;
    case DEF_TYPE_INT16:
      min = -32768;
      max = 32767;
      return;
    case DEF_TYPE_INT32:
      min = INT32_MIN;
      max = INT32_MAX;
      return;
    case DEF_TYPE_CONNHANDLE16:
      max = 4095;
      return;
    case DEF_TYPE_BITS8:
    case DEF_TYPE_BITS16:
    case DEF_TYPE_BITS32:
    case DEF_TYPE_BITS16_BE:
    case DEF_TYPE_BITS32_BE: {
      // Bits 7 to 4 give width 4 and maximum 15. Width 32 needs its own case because shifting a
      // 32-bit value by 32 is undefined. A width of 0 or less can occur here, since the order of
      // the two bits is not checked until ParamComplete.
      const int width = BitHigh(extra) - BitLow(extra) + 1;
      max = width >= 32 ? 0xFFFFFFFFu : (width <= 0 ? 0u : (1u << width) - 1u);
      return;
    }
    case DEF_TYPE_BIT8:
    case DEF_TYPE_BIT16:
    case DEF_TYPE_BIT32:
    case DEF_TYPE_BIT16_BE:
    case DEF_TYPE_BIT32_BE:
      max = 1;
      return;
    case DEF_TYPE_UTF8_ARRAY:
    case DEF_TYPE_BYTE_ARRAY_OMIT_PAD:
    case DEF_TYPE_UTF8_ARRAY_OMIT_PAD:
      // For the array types, extra is a length and the range is one of lengths: these may hold
      // from 0 up to extra.
      max = extra;
      return;
    case DEF_TYPE_BYTE_ARRAY:
    case DEF_TYPE_BYTE_ARRAY_LE:
      // Minimum and maximum are equal here, so the length is fixed at extra.
      min = static_cast<int32_t>(extra);
      max = extra;
      return;
    case DEF_TYPE_HID_REPORT:
      max = 300;
      return;
    default:
      // Types without a case, such as DEF_TYPE_ERRORCODE8 and DEF_TYPE_OPCODE16, get the full
      // unsigned 32-bit range.
      max = 0xFFFFFFFFu;
      return;
  }
}

// The range set here comes from the type alone; ParamMinComplete and ParamMaxComplete replace its
// ends when the file gives literal bounds.
std::unique_ptr<HCIDefParam_t> NewParam(std::string name, uint32_t type, uint32_t extra) {
  auto p = std::make_unique<HCIDefParam_t>();
  p->name = std::move(name);
  p->type = type;
  p->extra = extra;
  DefaultRange(type, extra, p->static_min, p->static_max);
  return p;
}

// The open command PARAM, else the open CC_PARAM, else the open event PARAM.
HCIDefParam_t* CurrentParam() {
  // Returns null when no parameter is open, which callers have to test. The pointer is borrowed:
  // the context slot owns the parameter until its Complete action moves it to the command or
  // event.
  DefParseContext& c = Ctx();
  if (c.param) return c.param.get();
  if (c.cc_param) return c.cc_param.get();
  return c.event_param.get();
}

// An attribute has to start from empty stacks; otherwise a leftover tree could be taken for part
// of its own value.
bool StacksEmpty() { return Ctx().exprs.empty() && Ctx().conds.empty(); }

std::unique_ptr<HCIDefExpr_t> TakeOneExpression() {
  DefParseContext& c = Ctx();
  // A finished attribute leaves exactly one expression and no condition. Anything else means that
  // an operator did not consume its operands. The null result makes callers fail again, which does
  // no harm because the first status is kept.
  if (c.exprs.size() != 1 || !c.conds.empty()) {
    WrongState();
    return nullptr;
  }
  auto e = std::move(c.exprs.back());
  c.exprs.pop_back();
  return e;
}

std::unique_ptr<HCIDefCond_t> TakeOneCondition() {
  DefParseContext& c = Ctx();
  // The counterpart for present_if and enabled_if: one condition, with the expressions it compared
  // already folded into it.
  if (c.conds.size() != 1 || !c.exprs.empty()) {
    WrongState();
    return nullptr;
  }
  auto e = std::move(c.conds.back());
  c.conds.pop_back();
  return e;
}

// Attaches a tree unless the parameter has one already.
template <typename Tree>
void AttachTree(std::unique_ptr<Tree>& slot, std::unique_ptr<Tree> tree, const char* duplicate) {
  // A null tree means that the failure is already recorded. For a duplicate, the first tree stays
  // attached and the new one is freed on return.
  if (!tree) return;
  if (slot) {
    Report(DEF_STATUS_PARSE, "Duplicate %s", duplicate);
    return;
  }
  slot = std::move(tree);
}

// Takes either a list of the parameter's own or a pointer to a shared one; with `own` null,
// `shared` must not be null, because the list is read at once.
void AttachEnum(HCIDefParam_t* p, std::unique_ptr<HCIDefValueList> own, const HCIDefValueList* shared) {
  if (p->Enum() != nullptr || p->bitmap) {
    Report(DEF_STATUS_PARSE, "Duplicate ENUM or BITMAP");
    return;
  }
  const HCIDefValueList* list = own ? own.get() : shared;
  // The first listed value becomes the default: a list that starts with 3 gives default 3.
  // ParamSetDefault writes the same field, so whichever attribute comes later in the file decides.
  if (!list->empty()) p->default_value = list->front().value;
  if (own) {
    p->own_enum = std::move(own);
  } else {
    // Borrowed from an enum in the context. RunParse later moves that enum's owning pointer into
    // the database, not the enum itself, so this address stays good as long as the database keeps
    // the enum.
    p->shared_enum = shared;
  }
}

bool EnumTypeAllowed(uint32_t type) {
  // The integer types are tested as a range of codes and the bit fields one by one, so reordering
  // the codes can change what is accepted here.
  return (type >= DEF_TYPE_UINT8 && type <= DEF_TYPE_UINT32_BE) || type == DEF_TYPE_BITS8 ||
         type == DEF_TYPE_BITS16 || type == DEF_TYPE_BITS32 || type == DEF_TYPE_BITS16_BE ||
         type == DEF_TYPE_BITS32_BE;
}

// ---- field references ----

struct FieldRef {
  uint32_t kind;
  // Points into the tree the reference was found in, so the collected list must not outlive that
  // tree.
  const std::string* name;
};
// Declared ahead because the two overloads call each other: an "if" expression holds a condition,
// and a comparison holds expressions.
void CollectRefs(const HCIDefCond_t* c, std::vector<FieldRef>& refs);
void CollectRefs(const HCIDefExpr_t* e, std::vector<FieldRef>& refs) {
  // Null covers both a missing child and a missing attribute. An attribute that was not given thus
  // yields no references and passes RefsResolve.
  if (e == nullptr) return;
  switch (e->kind) {
    case DEF_EXPR_FIELD:
    case DEF_EXPR_BYTE_ARRAY_VALID_LENGTH:
    case DEF_EXPR_STRING_LENGTH:
    case DEF_EXPR_ENCODE_BAUD_RATE:
    case DEF_EXPR_DECODE_BAUD_RATE:
    case DEF_EXPR_RELEASE_PARAMETER:
      // These kinds carry a parameter name in their text. The other kinds name no field
      // themselves, but their children are still walked below.
      refs.push_back({e->kind, &e->text});
      break;
    default:
      break;
  }
  CollectRefs(e->left.get(), refs);
  CollectRefs(e->right.get(), refs);
  CollectRefs(e->cond.get(), refs);
}
void CollectRefs(const HCIDefCond_t* c, std::vector<FieldRef>& refs) {
  // Walks all four child slots whatever the kind is; the slots a kind does not use are null and
  // end at once.
  if (c == nullptr) return;
  CollectRefs(c->left.get(), refs);
  CollectRefs(c->right.get(), refs);
  CollectRefs(c->left_cond.get(), refs);
  CollectRefs(c->right_cond.get(), refs);
}

// True when every field the tree names is among params[0, count) (and, for the two length
// functions, of a fitting type).
template <typename Tree>
bool RefsResolve(const Tree* tree, const HCIDefParamList& params, size_t count) {
  // `count` sets how far a tree may look. For the parameter at index k, k admits the earlier ones,
  // k + 1 admits itself too, and params.size() admits the whole list. With {Length, Data}, a
  // present_if on Data (k = 1) may name Length but not Data.
  std::vector<FieldRef> refs;
  CollectRefs(tree, refs);
  for (const FieldRef& r : refs) {
    const HCIDefParam_t* found = nullptr;
    for (size_t i = 0; i < count && i < params.size(); ++i) {
      // The search stops at the first parameter with the name, so with duplicate names the type of
      // the first one decides the checks below.
      if (params[i]->name == *r.name) {
        found = params[i].get();
        break;
      }
    }
    if (found == nullptr) return false;
    if (r.kind == DEF_EXPR_BYTE_ARRAY_VALID_LENGTH &&
        !(found->type == DEF_TYPE_BYTE_ARRAY || found->type == DEF_TYPE_BYTE_ARRAY_LE ||
          found->type == DEF_TYPE_BYTE_ARRAY_OMIT_PAD)) {
      return false;
    }
    if (r.kind == DEF_EXPR_STRING_LENGTH &&
        !(found->type == DEF_TYPE_UTF8_ARRAY || found->type == DEF_TYPE_UTF8_ARRAY_OMIT_PAD)) {
      return false;
    }
  }
  return true;
}

// Six formats with exactly one %s each, for the parameter's name. They reach Report through a
// variable, where the compiler cannot compare them with the arguments, so a changed format has to
// keep that shape.
constexpr char kMissDecode[] = "Missing decode_value dependent parameter in \"%s\"";
constexpr char kMissEnabled[] = "Missing enabled_if dependent parameter in \"%s\"";
constexpr char kMissPresent[] = "Missing present_if dependent parameter in \"%s\"";
constexpr char kMissMin[] = "Missing min dependent parameter in \"%s\"";
constexpr char kMissMax[] = "Missing max dependent parameter in \"%s\"";
constexpr char kMissValidLength[] = "Missing or invalid valid_length dependent parameter in \"%s\"";

// Returns false so that a check can report and give up in one return statement.
bool MissingDependency(const char* format, const HCIDefParam_t& p) {
  Report(DEF_STATUS_INCONSISTENT, format, p.name.c_str());
  return false;
}

// The checks of a command's PARAMs (all = false for CC_PARAMs, which check fewer trees).
bool CheckDependencies(const HCIDefParamList& params, bool command_params) {
  for (size_t k = 0; k < params.size(); ++k) {
    const HCIDefParam_t& p = *params[k];
    // These three may look back only, so the first parameter in a list can name no field in them.
    if (!RefsResolve(p.decode_value.get(), params, k)) return MissingDependency(kMissDecode, p);
    if (!RefsResolve(p.enabled_if.get(), params, k)) return MissingDependency(kMissEnabled, p);
    if (!RefsResolve(p.present_if.get(), params, k)) return MissingDependency(kMissPresent, p);
    if (command_params) {
      // encode_value may name any parameter of the command, later ones included. That is one
      // reason the checks wait for CommandComplete, when the list is full.
      if (!RefsResolve(p.encode_value.get(), params, params.size())) return MissingDependency(kMissDecode, p);
      if (!RefsResolve(p.min.get(), params, k)) return MissingDependency(kMissMin, p);
      if (!RefsResolve(p.max.get(), params, k)) return MissingDependency(kMissMax, p);
      // In a command, the length may depend on any parameter of the list.
      if (!RefsResolve(p.valid_length.get(), params, params.size())) {
        return MissingDependency(kMissValidLength, p);
      }
    } else if (!RefsResolve(p.valid_length.get(), params, k + 1)) {
      // In return parameters, the length may depend on earlier ones and on the array itself, which
      // is what k + 1 admits.
      return MissingDependency(kMissValidLength, p);
    }
  }
  return true;
}

// Checks min and max like a command but limits valid_length like a return parameter. encode_value
// has no check here because ParamEncodeValueComplete attaches it to an open command PARAM and to
// nothing else.
bool CheckEventDependencies(const HCIDefParamList& params) {
  for (size_t k = 0; k < params.size(); ++k) {
    const HCIDefParam_t& p = *params[k];
    if (!RefsResolve(p.decode_value.get(), params, k)) return MissingDependency(kMissDecode, p);
    if (!RefsResolve(p.enabled_if.get(), params, k)) return MissingDependency(kMissEnabled, p);
    if (!RefsResolve(p.present_if.get(), params, k)) return MissingDependency(kMissPresent, p);
    if (!RefsResolve(p.min.get(), params, k)) return MissingDependency(kMissMin, p);
    if (!RefsResolve(p.max.get(), params, k)) return MissingDependency(kMissMax, p);
    if (!RefsResolve(p.valid_length.get(), params, k + 1)) return MissingDependency(kMissValidLength, p);
  }
  return true;
}

// Adds a supported-device entry after the name and comment checks. `kind` names the owner in the
// comment message ("command" or "event").
void AddDevice(std::vector<HCIDefDevice>& devices, std::string* name_text, int32_t flag, const char* kind) {
  DefParseContext& c = Ctx();
  const std::string name = DefTakeString(name_text);
  // compare() looks at no more characters than the name has, so a name shorter than three letters
  // simply fails to match. "*" has to be the whole name.
  if (!(name.compare(0, 3, "VEZ") == 0 || name == "*")) {
    Report(DEF_STATUS_PARSE,
           "Invalid supported devices documentation, only \"*\" or names beginning with \"VEZ\" are allowed.");
    return;
  }
  if (c.has_device_comment && flag == 0) {
    Report(DEF_STATUS_PARSE,
           "Invalid supported devices documentation, supported comments are only allowed when the %s is supported.",
           kind);
    return;
  }
  HCIDefDevice entry;
  // One entry is a byte string: a mark, the name, a zero byte and, for mark 2, the comment and
  // another zero byte. The mark is 0 for not supported, 1 for supported, 2 for supported with a
  // comment. Name "*" with flag 1 gives 01 '*' 00; with the comment "x" it gives 02 '*' 00 'x' 00.
  entry.push_back(static_cast<char>(flag == 0 ? 0 : (c.has_device_comment ? 2 : 1)));
  entry += name;
  entry.push_back('\0');
  if (c.has_device_comment) {
    entry += c.device_comment;
    entry.push_back('\0');
  }
  devices.push_back(std::move(entry));
  // The comment belongs to this device alone. Left in place, it would attach to the next one, or
  // make RunParse reject the file at its end.
  c.device_comment.clear();
  c.has_device_comment = false;
}

// The lexer and the actions work through the single global context pointer, so parses must run one
// at a time. The three entry functions hold this lock for their whole run.
os::Mutex g_parse_mu;

}  // namespace

// Packs a field's high bit m and low bit l into `extra`: (7, 4) gives 0x0407. Values outside 0 to
// 255 become 255, which keeps them from spilling into the other byte and lets ParamComplete's
// layout check reject them for a parameter that is in the binary message.
uint32_t DefBitPair(int32_t m, int32_t l) {
  auto clamp = [](int32_t v) { return static_cast<uint32_t>(v < 0 || v > 255 ? 255 : v); };
  return clamp(m) | (clamp(l) << 8);
}

void DefFail(int32_t status) {
  // The first failure wins. After it DefLex returns 0, so the grammar sees the end of the input
  // instead of further tokens.
  if (Ctx().status < 0) return;
  Ctx().status = status;
}

// Records the status and sends one message; later calls do nothing, so a parse reports at most one
// error through here. `after` suits lexical errors, where last_token is still the token before the
// bad one.
void DefReportParseError(const char* message, bool after, int32_t status) {
  DefParseContext& c = Ctx();
  if (c.status < 0) return;
  c.status = status;
  char text[1024];
  const char* after_text = after ? " after" : "";
  // Tokens from the keyword table are shown by name, printable single characters in quotes and the
  // rest by number; at the end of the input this gives "#0".
  const char* name = DefTokenName(c.last_token);
  if (name != nullptr) {
    std::snprintf(text, sizeof text, "PARSE ERROR, %s, line %d,%s token %s, error=\"%s\"\n", c.name.c_str(),
                  c.token_line, after_text, name, message);
  } else if (c.last_token >= 33 && c.last_token <= 126) {
    std::snprintf(text, sizeof text, "PARSE ERROR, %s, line %d,%s token '%c' error=\"%s\"\n", c.name.c_str(),
                  c.token_line, after_text, c.last_token, message);
  } else {
    std::snprintf(text, sizeof text, "PARSE ERROR, %s, line %d,%s token #%d, error=\"%s\"\n", c.name.c_str(),
                  c.token_line, after_text, c.last_token, message);
  }
  ReportDefinitionError(kReportTitle, text);
}

// Moves the text out and frees the lexer's entry, so the pointer must not be used again. The
// search runs from the newest string backwards. An unknown or null pointer gives an empty string.
// Strings that no action takes stay in the list and make RunParse reject the file.
std::string DefTakeString(std::string* text) {
  DefParseContext& c = Ctx();
  for (size_t i = c.strings.size(); i-- > 0;) {
    if (c.strings[i].get() == text) {
      std::string out = std::move(*c.strings[i]);
      c.strings.erase(c.strings.begin() + static_cast<std::ptrdiff_t>(i));
      return out;
    }
  }
  return std::string();
}

// ---- actions ----

void ParseDefinitionFileComplete() { Ctx().complete = true; }

void SectionInit(std::string* name, int32_t ogf) {
  DefParseContext& c = Ctx();
  // Sections do not nest; the open one has to be completed first.
  if (c.section_open) return WrongState();
  c.section_name = DefTakeString(name);
  c.ogf = static_cast<uint32_t>(ogf);
  c.section_open = true;
}

void SectionComplete() {
  DefParseContext& c = Ctx();
  if (!c.section_open) return WrongState();
  // The ogf value stays behind but has no effect, since CommandInit refuses to run without an open
  // section.
  c.section_open = false;
  c.section_name.clear();
}

void CommandInit(std::string* name, int32_t ocf) {
  DefParseContext& c = Ctx();
  if (!c.section_open || c.command) return WrongState();
  c.command = std::make_unique<HCIDefCommand_t>();
  c.command->name = DefTakeString(name);
  // An HCI opcode has the ogf above ten bits of ocf: ogf 3 and ocf 3 give 3 * 1024 | 3 = 0x0C03.
  c.command->opcode = c.ogf * 1024u | static_cast<uint32_t>(ocf);
  // Copied because the documentation and device rules are checked against the command, and
  // SectionComplete clears the original.
  c.command->section = c.section_name;
}

void CommandSupportedDevsNotPresent() {
  if (Ctx().command && Ctx().command->section == kVendorSection) {
    Report(DEF_STATUS_MISSING_DOC, "Missing supported devices documentation");
  }
}

// Comments come before it is known which device they describe, so they collect in the context
// until AddDevice uses them. Commands and events share this buffer.
void CommandOrEventAddSupportedDeviceComment(std::string* text) {
  DefParseContext& c = Ctx();
  JoinText(c.device_comment, c.has_device_comment, DefTakeString(text));
}

void CommandAddSupportedDevice(std::string* name, int32_t flag) {
  DefParseContext& c = Ctx();
  if (!c.command) return WrongState();
  AddDevice(c.command->devices, name, flag, "command");
}

void CommandDocNotPresent() {
  DefParseContext& c = Ctx();
  if (!c.command) return;
  // These are the same two sections in which CommandAddDocString accepts text, so documentation is
  // either required or forbidden, never optional.
  if (c.command->section == kVendorSection || c.command->section == kConfigSection) {
    Report(DEF_STATUS_MISSING_DOC, "Missing command documentation");
  }
}

void CommandAddDocString(std::string* text) {
  DefParseContext& c = Ctx();
  const std::string more = DefTakeString(text);
  if (!c.command) return WrongState();
  if (c.command->section != kVendorSection && c.command->section != kConfigSection) {
    Report(DEF_STATUS_DOC_NOT_ALLOWED,
           "Documentation is not allowed for commands which are not Dozorezu-specific");
    return;
  }
  JoinText(c.command->doc, c.command->has_doc, more);
}

void CommandComplete() {
  DefParseContext& c = Ctx();
  if (!c.command) return WrongState();
  // -1 means that no run of bit fields is open. A command whose last field stops above bit 0 would
  // leave part of its integer undescribed.
  if (c.bit_cursor != -1) {
    Report(DEF_STATUS_INCONSISTENT, "Incomplete bitfield parameters");
    return;
  }
  if (!CheckDependencies(c.command->params, true)) return;
  if (!CheckDependencies(c.command->return_params, false)) return;
  // Only the bare name: a loader that passes a full path never gets the automatic Status.
  if (c.command->return_params.empty() && c.name == "HCIDef.txt") {
    c.command->return_params.push_back(NewParam("Status", DEF_TYPE_ERRORCODE8, 0));
  }
  // The move also empties c.command, which lets the next CommandInit proceed.
  c.commands.push_back(std::move(c.command));
}

// The name is taken from the lexer before the state test. The open parameter then sits in c.param,
// receives its attributes and joins the command in ParamComplete.
void ParamInit(std::string* name, int32_t type, uint32_t extra) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  if (!c.command || c.param) return WrongState();
  c.param = NewParam(std::move(text), static_cast<uint32_t>(type), extra);
}

void ParamAddDocString(std::string* text) {
  DefParseContext& c = Ctx();
  const std::string more = DefTakeString(text);
  HCIDefParam_t* p = c.param ? c.param.get() : c.cc_param.get();
  if (!c.command || p == nullptr) return WrongState();
  // Parameter texts are accepted once the command itself has one, so the command's documentation
  // has to come before its parameters.
  if (!c.command->has_doc) {
    Report(DEF_STATUS_DOC_NOT_ALLOWED,
           "Parameter documentation is not allowed for commands which are not Dozorezu-specific");
    return;
  }
  JoinText(p->doc, p->has_doc, more);
}

void ParamDocNotPresent() {
  DefParseContext& c = Ctx();
  HCIDefParam_t* p = c.param ? c.param.get() : c.cc_param.get();
  // A command without documentation needs none for its parameters, so nothing is reported for it.
  if (!c.command || p == nullptr || !c.command->has_doc) return;
  if (p->name == "Status") return;
  // Later elements of an array ("Name[1]") share the documentation of the first.
  if (p->name.size() > 3 && EndsWith(p->name, "]") && !EndsWith(p->name, "[0]")) return;
  Report(DEF_STATUS_MISSING_DOC, "Missing parameter documentation");
}

void ParamComplete() {
  DefParseContext& c = Ctx();
  if (!c.param) return WrongState();
  HCIDefParam_t& p = *c.param;
  // The binary-only flag and encode_value go together, as do the not-in-message flag and
  // decode_value, and the two flags exclude each other. A DEF_TYPE_SECURITY_KEY parameter may be
  // binary-only without an expression. Checking here, not in the attribute actions, lets
  // attributes come in any order.
  const bool encode = p.encode_value != nullptr;
  const bool decode = p.decode_value != nullptr;
  // Attribute combinations fail without a report.
  if ((encode && !p.binary_message_only) || (p.binary_message_only && !encode && p.type != DEF_TYPE_SECURITY_KEY) ||
      (decode && !p.not_in_binary_message) || (p.not_in_binary_message && !decode) ||
      (p.binary_message_only && p.not_in_binary_message)) {
    return DefFail(DEF_STATUS_NOT_ALLOWED);
  }
  // A parameter outside the binary message occupies no bits. It skips the layout check and may
  // stand between two fields of a run without disturbing it.
  if (!p.not_in_binary_message) {
    const bool bits = IsBitField(p.type);
    const int m = BitHigh(p.extra);
    const int l = BitLow(p.extra);
    // bit_cursor holds the next bit to be described. With none pending, a bit field has to start
    // at the top of its integer, such as bit 7 for DEF_TYPE_BITS8.
    if (c.bit_cursor == -1) {
      if (bits && (m != BitFieldTop(p.type) || m < l)) {
        Report(DEF_STATUS_INCONSISTENT, "Improperly allocated bits in bitfield parameter");
        return;
      }
    } else {
      // Within a run, the next parameter has to be a bit field that starts right below the last.
      // After bits 7 to 4 the cursor is 3, so 3 to 0 fits, while 2 to 0 or a plain integer does
      // not.
      if (!bits || m != c.bit_cursor) {
        Report(DEF_STATUS_INCONSISTENT, "Improperly sequenced bitfield parameter");
        return;
      }
      if (m < l) {
        Report(DEF_STATUS_INCONSISTENT, "Improperly allocated bits in bitfield parameter");
        return;
      }
    }
    // A field that ends at bit 0 sets the cursor to -1, which closes the run. The checks above
    // keep l at 31 or less, so the value fits the narrow type.
    if (bits) c.bit_cursor = static_cast<int8_t>(l - 1);
  }
  c.command->params.push_back(std::move(c.param));
}

void CCParamInit(std::string* name, int32_t type, uint32_t extra) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  if (!c.command || c.cc_param) return WrongState();
  c.cc_param = NewParam(std::move(text), static_cast<uint32_t>(type), extra);
}

void CCParamComplete() {
  DefParseContext& c = Ctx();
  if (!c.command || !c.cc_param) return WrongState();
  // No layout step is needed here: bit_cursor follows command parameters and is moved by
  // ParamComplete alone.
  c.command->return_params.push_back(std::move(c.cc_param));
}

// Event names collect in the context first, because the action that closes the list decides its
// kind. A command can hold one such list.
void CommandInitDiagRegisterEventList() {
  DefParseContext& c = Ctx();
  if (!c.command || c.command->register_events || c.register_list) return WrongState();
  c.register_list = std::make_unique<std::vector<std::string>>();
}

void CommandAddDiagRegisterEvent(std::string* name) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  if (!c.register_list) return WrongState();
  c.register_list->push_back(std::move(text));
}

namespace {
// Kind 0 stands for REGISTER and 1 for REGISTER_POLLED. An empty list fails the parse. The move
// empties c.register_list, which RunParse requires at the end.
void AttachRegisterList(uint8_t kind) {
  DefParseContext& c = Ctx();
  if (!c.command || !c.register_list || c.register_list->empty() || c.command->register_events) {
    return WrongState();
  }
  c.command->register_events = std::move(c.register_list);
  c.command->register_kind = kind;
}
}  // namespace

void CommandAddDiagREGISTER() { AttachRegisterList(0); }
void CommandAddDiagREGISTER_POLLED() { AttachRegisterList(1); }

void CommandAddDiagRUNNING_COUNTS() {
  DefParseContext& c = Ctx();
  // Running counts qualify a register list that is already attached, so this has to come after one
  // of the two actions above.
  if (!c.command || !c.command->register_events || c.command->register_events->empty()) return WrongState();
  c.command->running_counts = 1;
}

void CommandAddHID_REPORT() {
  DefParseContext& c = Ctx();
  if (!c.command) return WrongState();
  c.command->params.push_back(NewParam("Data", DEF_TYPE_HID_REPORT, 0));
}

// Opens the parameter instead of appending it as CommandAddHID_REPORT does, so that a present_if
// can be attached before ParamComplete moves it.
void ParamInitHID_REPORTWithPresentIf() {
  DefParseContext& c = Ctx();
  if (!c.command || c.param) return WrongState();
  c.param = NewParam("Data", DEF_TYPE_HID_REPORT, 0);
}

void CommandAddConfigDataCODE_SEGMENTS() {
  DefParseContext& c = Ctx();
  if (!c.command) return WrongState();
  c.command->params.push_back(NewParam("Code segments", DEF_TYPE_CODE_SEGMENTS, 0));
}

void EventInit(std::string* name, int32_t code) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  // Unlike a command, an event needs no open section.
  if (c.event) return WrongState();
  c.event = std::make_unique<HCIDefEvent_t>();
  c.event->name = std::move(text);
  c.event->code = static_cast<uint32_t>(code);
}

void EventAddSupportedDevice(std::string* name, int32_t flag) {
  DefParseContext& c = Ctx();
  if (!c.event) return WrongState();
  AddDevice(c.event->devices, name, flag, "event");
}

void EventParamInit(std::string* name, int32_t type, uint32_t extra) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  if (!c.event || c.event_param) return WrongState();
  c.event_param = NewParam(std::move(text), static_cast<uint32_t>(type), extra);
}

void EventParamComplete() {
  DefParseContext& c = Ctx();
  if (!c.event || !c.event_param) return WrongState();
  c.event->params.push_back(std::move(c.event_param));
}

void EventAddRETURN_PARAMETERSParam() {
  DefParseContext& c = Ctx();
  // The return parameters must directly follow the opcode of the command they belong to, so both
  // the type and the name of the last parameter are tested.
  if (!c.event || c.event->params.empty() || c.event->params.back()->type != DEF_TYPE_OPCODE16 ||
      c.event->params.back()->name != "Command_Opcode") {
    return WrongState();
  }
  c.event->params.push_back(NewParam("", DEF_TYPE_RETURN_PARAMETERS, 0));
}

namespace {
void AddEventPseudoParam(uint32_t type) {
  DefParseContext& c = Ctx();
  if (!c.event) return WrongState();
  c.event->params.push_back(NewParam("", type, 0));
}
}  // namespace

void EventAddHCI_COMMAND_PACKETParam() { AddEventPseudoParam(DEF_TYPE_HCI_COMMAND_PACKET); }
void EventAddLMP_MESSAGEParam() { AddEventPseudoParam(DEF_TYPE_LMP_MESSAGE); }
void EventAddDIAG_HCI_COMMAND_OR_EVENTParam() { AddEventPseudoParam(DEF_TYPE_DIAG_HCI_COMMAND_OR_EVENT); }

void EventComplete() {
  DefParseContext& c = Ctx();
  if (!c.event) return WrongState();
  if (c.bit_cursor != -1) {
    Report(DEF_STATUS_INCONSISTENT, "Incomplete bitfield parameters");
    return;
  }
  // Runs once the list is complete; on failure the event stays in its slot and is freed with the
  // context.
  if (!CheckEventDependencies(c.event->params)) return;
  c.events.push_back(std::move(c.event));
}

void DefineEnumInit(std::string* name) {
  DefParseContext& c = Ctx();
  std::string text = DefTakeString(name);
  if (c.define_enum) return WrongState();
  c.define_enum = std::make_unique<HCIDefEnum_t>();
  c.define_enum->name = std::move(text);
}

void DefineEnumComplete() {
  DefParseContext& c = Ctx();
  if (!c.define_enum) return WrongState();
  // From here on the enum can be found by name, so a definition has to stand before the parameters
  // that use it.
  c.enums.push_back(std::move(c.define_enum));
}

// One action serves three kinds of list and appends to whichever is open. An inline list comes
// before a DEFINE_ENUM one. Values are stored unsigned, so -1 becomes 0xFFFFFFFF.
void EnumOrBitmapAddValAssignment(int32_t value, std::string* name) {
  DefParseContext& c = Ctx();
  HCIDefNamedValue_t pair{DefTakeString(name), static_cast<uint32_t>(value)};
  if (c.inline_enum) {
    c.inline_enum->push_back(std::move(pair));
  } else if (c.bitmap) {
    c.bitmap->push_back(std::move(pair));
  } else if (c.define_enum) {
    c.define_enum->values.push_back(std::move(pair));
  } else {
    WrongState();
  }
}

namespace {
// `list` is the context slot to open, for an inline enum or a bitmap. Both must be free, since
// EnumOrBitmapAddValAssignment could not tell two open lists apart.
void StartValueList(std::unique_ptr<HCIDefValueList>& list) {
  DefParseContext& c = Ctx();
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr || c.inline_enum || c.bitmap) return WrongState();
  if (!EnumTypeAllowed(p->type)) {
    Report(DEF_STATUS_NOT_ALLOWED, "Invalid parameter type for enum");
    return;
  }
  list = std::make_unique<HCIDefValueList>();
  list->reserve(6);
}
}  // namespace

void ParamOrCCEVParamAddEnumInit() { StartValueList(Ctx().inline_enum); }

void ParamOrCCEVParamEnumComplete() {
  DefParseContext& c = Ctx();
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr || !c.inline_enum) return WrongState();
  AttachEnum(p, std::move(c.inline_enum), nullptr);
}

void ParamOrCCEVSharedEnumComplete(std::string* name) {
  DefParseContext& c = Ctx();
  const std::string text = DefTakeString(name);
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr || c.inline_enum) return WrongState();
  // Searches the enums of the current parse; those merged into the database by an earlier file are
  // not considered.
  for (const auto& e : c.enums) {
    if (e->name == text) return AttachEnum(p, nullptr, &e->values);
  }
  WrongState();
}

void ParamOrCCEVParamAddBitmapInit() { StartValueList(Ctx().bitmap); }

void ParamOrCCEVParamBitmapComplete() {
  DefParseContext& c = Ctx();
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr || !c.bitmap) return WrongState();
  if (p->Enum() != nullptr || p->bitmap) {
    Report(DEF_STATUS_PARSE, "Duplicate ENUM or BITMAP");
    return;
  }
  // Unlike an enum, a bitmap leaves the default value alone.
  p->bitmap = std::move(c.bitmap);
}

void ParamSetDefault(int32_t value) {
  DefParseContext& c = Ctx();
  if (!c.param) return WrongState();
  HCIDefParam_t& p = *c.param;
  p.default_value = static_cast<uint32_t>(value);
  // Signed types compare as signed: -129 is out of range for int8. Others compare as unsigned, so
  // 0xFFFFFFFF, which arrives as -1, is accepted for a full 32-bit range while 300 fails for
  // uint8. Literal bounds count here if they were given before the default.
  const bool out = IsSigned(p.type)
                       ? (value < p.static_min || value > static_cast<int32_t>(p.static_max))
                       : (static_cast<uint32_t>(value) < static_cast<uint32_t>(p.static_min) ||
                          static_cast<uint32_t>(value) > p.static_max);
  if (out) Report(DEF_STATUS_RANGE, "Default out of range");
}

void ParamOrCCEVParamAddNote(std::string* text) {
  std::string note = DefTakeString(text);
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr) return WrongState();
  const bool duplicate = p->has_note;
  p->note = std::move(note);
  p->has_note = true;
  if (duplicate) Report(DEF_STATUS_PARSE, "Duplicate note");
}

void ParamOrCCEVParamSetBinaryMessageOnly() {
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr) return WrongState();
  p->binary_message_only = 1;
}

void ParamOrCCEVParamSetNotInBinaryMessage() {
  HCIDefParam_t* p = CurrentParam();
  if (p == nullptr) return WrongState();
  p->not_in_binary_message = 1;
}

namespace {
void AttributeInit() {
  // Runs before an attribute's expression is read and makes sure that there is a parameter to
  // receive it.
  if (CurrentParam() == nullptr || !StacksEmpty()) WrongState();
}
}  // namespace

void ParamMinInit() { AttributeInit(); }
void ParamMaxInit() { AttributeInit(); }
void ParamDecodeValueInit() { AttributeInit(); }
void ParamOrCCEVParamValidLengthInit() { AttributeInit(); }
void ParamPresentIfInit() { AttributeInit(); }
void ParamEnabledIfInit() { AttributeInit(); }
void ParamEncodeValueInit() {
  // Narrower than AttributeInit: encode_value needs an open command PARAM.
  if (!Ctx().param || !StacksEmpty()) WrongState();
}

void ParamMinComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto e = TakeOneExpression();
  if (p == nullptr || !e) return WrongState();
  // A literal minimum also narrows the static range and, for types that are not signed, becomes
  // the default: min 5 gives default 5. A computed one leaves the type's range in place. This has
  // to happen before AttachTree takes the tree, and a duplicate must not change the values.
  if (!p->min && e->kind == DEF_EXPR_INT) {
    p->static_min = e->value;
    if (!IsSigned(p->type)) p->default_value = static_cast<uint32_t>(e->value);
  }
  AttachTree(p->min, std::move(e), "minimum");
}

void ParamMaxComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto e = TakeOneExpression();
  if (p == nullptr || !e) return WrongState();
  // A negative maximum of a signed type is stored as its unsigned bit pattern; ParamSetDefault
  // casts it back before comparing.
  if (!p->max && e->kind == DEF_EXPR_INT) p->static_max = static_cast<uint32_t>(e->value);
  AttachTree(p->max, std::move(e), "maximum");
}

void ParamEncodeValueComplete() {
  DefParseContext& c = Ctx();
  auto e = TakeOneExpression();
  if (!c.param || !e) return WrongState();
  AttachTree(c.param->encode_value, std::move(e), "encode_value");
}

void ParamDecodeValueComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto e = TakeOneExpression();
  if (p == nullptr || !e) return WrongState();
  AttachTree(p->decode_value, std::move(e), "decode_value");
}

void ParamOrCCEVParamValidLengthComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto e = TakeOneExpression();
  if (p == nullptr || !e) return WrongState();
  // Depends on the array types having neighbouring codes. Other types fail without a report.
  if (p->type < DEF_TYPE_UTF8_ARRAY || p->type > DEF_TYPE_UTF8_ARRAY_OMIT_PAD) return WrongState();
  AttachTree(p->valid_length, std::move(e), "valid_length");
}

void ParamPresentIfComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto cond = TakeOneCondition();
  if (p == nullptr || !cond) return WrongState();
  // Tested here and in ParamEnabledIfComplete, so the pair is caught whichever of the two comes
  // second.
  if (p->enabled_if) {
    Report(DEF_STATUS_NOT_ALLOWED, "present_if and enabled_if are mutually exclusive");
    return;
  }
  AttachTree(p->present_if, std::move(cond), "present_if");
}

void ParamEnabledIfComplete() {
  HCIDefParam_t* p = CurrentParam();
  auto cond = TakeOneCondition();
  if (p == nullptr || !cond) return WrongState();
  if (p->present_if) {
    Report(DEF_STATUS_NOT_ALLOWED, "present_if and enabled_if are mutually exclusive");
    return;
  }
  AttachTree(p->enabled_if, std::move(cond), "enabled_if");
}

namespace {
// The decoder walks the trees recursively: their depth is bounded.
bool DepthAllowed(int depth) {
  // Tested when a node is built, so a tree that is too deep never reaches a stack. CollectRefs
  // recurses over the same trees and gains the same bound.
  if (depth <= DEF_MAX_EXPR_DEPTH) return true;
  Report(DEF_STATUS_PARSE, "Expression nested too deeply");
  return false;
}
}  // namespace

// Builds trees in postfix order: leaves are pushed, while an operator pops its operands and pushes
// the result. For 2 + 3, the two integers are pushed, then the addition pops 3 as its right side
// and 2 as its left.
void ParamExpressionComplete(uint32_t kind, int32_t int1, int32_t int2, std::string* text) {
  DefParseContext& c = Ctx();
  std::string name;
  if (text != nullptr) name = DefTakeString(text);
  if (CurrentParam() == nullptr) return WrongState();
  // These kinds refer to a parameter by name. Text must be given for them and for no others; the
  // range tests rely on the order of the kind codes.
  const bool takes_text = kind == DEF_EXPR_FIELD || (kind >= DEF_EXPR_BYTE_ARRAY_VALID_LENGTH &&
                                                     kind <= DEF_EXPR_DECODE_BAUD_RATE) ||
                          kind == DEF_EXPR_RELEASE_PARAMETER;
  if (takes_text != (text != nullptr)) return WrongState();
  auto e = std::make_unique<HCIDefExpr_t>();
  e->kind = kind;
  e->text = std::move(name);
  if (kind == DEF_EXPR_INT) {
    e->value = int1;
  } else if (kind >= DEF_EXPR_ADD && kind <= DEF_EXPR_XOR) {
    if (c.exprs.size() < 2) return WrongState();
    e->right = std::move(c.exprs.back());
    c.exprs.pop_back();
    e->left = std::move(c.exprs.back());
    c.exprs.pop_back();
    e->depth = 1 + std::max(e->left->depth, e->right->depth);
  } else if (kind == DEF_EXPR_SDP_ATTR_DATA_OFFSET) {
    // An attribute ID has 16 bits. The cast turns a negative number into a large one, so a single
    // comparison rejects both ends.
    if (static_cast<uint32_t>(int2) > 0xFFFF) {
      Report(DEF_STATUS_PARSE, "Invalid attribute ID");
      return;
    }
    e->value = int1;
    e->value2 = int2;
  } else if (kind == DEF_EXPR_IF) {
    // The operands were pushed as then, else, so the else part is on top and comes off first. The
    // condition has a stack of its own.
    if (c.conds.empty() || c.exprs.size() < 2) return WrongState();
    e->cond = std::move(c.conds.back());
    c.conds.pop_back();
    e->right = std::move(c.exprs.back());  // else
    c.exprs.pop_back();
    e->left = std::move(c.exprs.back());  // then
    c.exprs.pop_back();
    e->depth = 1 + std::max({e->cond->depth, e->left->depth, e->right->depth});
  }
  if (!DepthAllowed(e->depth)) return;
  c.exprs.push_back(std::move(e));
}

void ParamConditionComplete(uint32_t kind) {
  DefParseContext& c = Ctx();
  auto cond = std::make_unique<HCIDefCond_t>();
  cond->kind = kind;
  // A comparison consumes two expressions and leaves one condition, which moves the result from
  // one stack to the other. AND and OR work on the condition stack alone, and
  // DEF_COND_REPORT_HAS_IDS is a leaf.
  if (kind <= DEF_COND_LESS) {
    if (c.exprs.size() < 2) return WrongState();
    cond->right = std::move(c.exprs.back());
    c.exprs.pop_back();
    cond->left = std::move(c.exprs.back());
    c.exprs.pop_back();
    cond->depth = 1 + std::max(cond->left->depth, cond->right->depth);
  } else if (kind == DEF_COND_AND || kind == DEF_COND_OR) {
    if (c.conds.size() < 2) return WrongState();
    cond->right_cond = std::move(c.conds.back());
    c.conds.pop_back();
    cond->left_cond = std::move(c.conds.back());
    c.conds.pop_back();
    cond->depth = 1 + std::max(cond->left_cond->depth, cond->right_cond->depth);
  } else if (kind != DEF_COND_REPORT_HAS_IDS) {
    return WrongState();
  }
  if (!DepthAllowed(cond->depth)) return;
  c.conds.push_back(std::move(cond));
}

// ---- one parse ----

namespace {

// Names that match none of these forms are looked up in the executable's folder. The second
// character is read only after the first has matched, so an empty name is not read past its end.
bool IsAbsoluteName(const char* name) {
  if (name[0] == '\\' && name[1] == '\\') return true;
  if (name[0] >= 'A' && name[0] <= 'Z' && name[1] == ':') return true;
#ifndef _WIN32
  if (name[0] == '/') return true;
#endif
  return false;
}

template <typename Entry, typename Key>
void InsertByKey(std::vector<std::unique_ptr<Entry>>& list, std::unique_ptr<Entry> entry, Key key) {
  // Both sides of the comparison are cut to 16 bits, so the list is ordered by the low 16 bits of
  // the key. It must already be in that order for the binary search to work.
  const uint16_t k = static_cast<uint16_t>(key(*entry));
  // In front of any entry with the same key.
  auto at = std::lower_bound(list.begin(), list.end(), k, [&](const std::unique_ptr<Entry>& e, uint16_t v) {
    return static_cast<uint16_t>(key(*e)) < v;
  });
  // A later definition of the same key lands in front, so a search from the start of the equal
  // entries meets the newest one first.
  list.insert(at, std::move(entry));
}

int32_t RunParse(HCIDefDatabase_t& db, DefParseContext& c) {
  g_def_parse = &c;
  if (c.status >= 0) {
    const int result = DefParseGrammar();
    // A plain syntax error may come back without a status having been set; it must not pass as
    // success.
    if (result != 0 && c.status >= 0) c.status = DEF_STATUS_PARSE;
  }
  if (c.status >= 0) {
    // A grammatical file can still leave something open or unused. Every slot, both stacks, the
    // lexer's strings and the pending device comment have to be empty, and the final action must
    // have run.
    const bool clean = c.complete && c.strings.empty() && !c.section_open && !c.command && !c.event &&
                       !c.param && !c.cc_param && !c.event_param && !c.inline_enum && !c.bitmap &&
                       !c.define_enum && !c.register_list && c.exprs.empty() && c.conds.empty() &&
                       !c.has_device_comment;
    if (!clean) c.status = DEF_STATUS_PARSE;
  }
  g_def_parse = nullptr;
  // Nothing has touched the database up to this point, so a failed parse adds no partial content.
  if (c.status < 0) return c.status;
  for (auto& command : c.commands) {
    InsertByKey(db.commands, std::move(command), [](const HCIDefCommand_t& e) { return e.opcode; });
  }
  for (auto& event : c.events) {
    InsertByKey(db.events, std::move(event), [](const HCIDefEvent_t& e) { return e.code; });
  }
  // Moving the owning pointers keeps the enum objects where they are, so the shared_enum pointers
  // of the merged parameters stay good.
  for (auto& e : c.enums) db.enums.push_back(std::move(e));
  return c.status;
}

}  // namespace

// The text is borrowed for the length of the call. The name appears in error messages and also
// changes the rules: one ending in "HCIDef.txt" has its signature computed, and a signature string
// in its FEATURES block has to match.
int32_t ParseDefinitionText(HCIDefDatabase_t& db, const char* name, const char* text, size_t size) {
  std::lock_guard<os::Mutex> lock(g_parse_mu);
  auto c = std::make_unique<DefParseContext>();
  c->name = name;
  c->text = text;
  c->text_size = size;
  if (EndsWith(c->name, "HCIDef.txt")) {
    c->signature_active = true;
    DefSignatureInit(c->signature);
  }
  return RunParse(db, *c);
}

// Runs the lexer without the grammar. A lexical error also yields 0, so the count then covers the
// tokens before it. A FEATURES block is read inside the lexer, ends the input and adds nothing to
// the count.
size_t CountDefinitionTokens(const char* text, size_t size) {
  std::lock_guard<os::Mutex> lock(g_parse_mu);
  auto c = std::make_unique<DefParseContext>();
  c->name = "tokens";
  c->text = text;
  c->text_size = size;
  g_def_parse = c.get();
  size_t count = 0;
  DefValue value{};
  while (DefLex(&value) != 0) ++count;
  g_def_parse = nullptr;
  return count;
}

int32_t ParseDefinitionFile(HCIDefDatabase_t& db, const char* name) {
  std::lock_guard<os::Mutex> lock(g_parse_mu);
  auto c = std::make_unique<DefParseContext>();
  c->name = name;
  std::string path = name;
  // Only the path changes; the context keeps the name as given, which error messages use and
  // CommandComplete compares with the bare file name.
  if (!IsAbsoluteName(name)) path = os::ExecutableFolder() + name;
  if (EndsWith(c->name, "HCIDef.txt")) {
    c->signature_active = true;
    DefSignatureInit(c->signature);
  }
  // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
  // If it is still 0 afterwards, the cause is reported as unknown.
  errno = 0;
  c->file = os::OpenFile(path, "rb");
  if (c->file == nullptr) {
    const int error = errno;
    // The system's error number goes into the low 28 bits, below the DEF_STATUS_SYSTEM marker.
    c->status = error == 0 ? DEF_STATUS_SYSTEM_UNKNOWN
                           : static_cast<int32_t>(static_cast<uint32_t>(DEF_STATUS_SYSTEM) |
                                                  (static_cast<uint32_t>(error) & 0x0FFFFFFFu));
    return c->status;
  }
  const int32_t status = RunParse(db, *c);
  // RunParse returns on success and failure alike, so this one call closes the file in both cases.
  std::fclose(c->file);
  return status;
}

// ---- signature ----

namespace {
// The project's own constants: the words a check starts from and the seeds of the byte sums.
constexpr uint16_t kSignatureStart[8] = {0x43A7, 0x9E15, 0x2B6D, 0xF081, 0x5C3E, 0x87D2, 0x1E49, 0xB6F0};
// Changing a value in either table changes the computed signatures, so files that already carry
// one would no longer match.
constexpr uint16_t kSignatureSeed[8] = {0x0D1B, 0x2A47, 0x3C55, 0x4E63, 0x5F71, 0x6A8F, 0x7B9D, 0x8CAB};
// The shift works on a wider int and the cast drops the bits above 16. Rotl16(0x8001, 5) is
// 0x0030. n has to lie between 1 and 15; 5 and 7 are used.
uint16_t Rotl16(uint16_t v, int n) { return static_cast<uint16_t>((v << n) | (v >> (16 - n))); }
}  // namespace

void DefSignatureInit(DefSignatureState& s) {
  std::memcpy(s.w, kSignatureStart, sizeof s.w);
  s.count = 0;
}

void DefSignatureFold(DefSignatureState& s, unsigned char byte) {
  // Bytes go to the eight words in turn, and each step also adds the next word. The result
  // therefore depends on the order of the bytes, not only on their values.
  const int i = static_cast<int>(s.count % 8);
  s.w[i] = static_cast<uint16_t>(Rotl16(static_cast<uint16_t>(s.w[i] ^ (byte + kSignatureSeed[i])), 5) +
                                 s.w[(i + 1) % 8]);
  ++s.count;
}

std::string DefSignatureFinish(const DefSignatureState& s) {
  // Works on a copy, so the caller's state is unchanged and could take further bytes.
  DefSignatureState t = s;
  // Every byte reaches every word.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i) {
      // Mixes in the word before, which for i > 0 already has its new value from this round. The
      // byte count enters shifted by 0, 8, 16 or 24 bits, so the length affects the result too.
      t.w[i] = static_cast<uint16_t>(Rotl16(static_cast<uint16_t>(t.w[i] ^ t.w[(i + 7) % 8]), 7) + kSignatureSeed[i] +
                                     static_cast<uint16_t>(t.count >> (i % 4 * 8)));
    }
  }
  char out[33];
  // Eight words of four hex digits make 32 characters. The zero that snprintf writes after each
  // word is overwritten by the next, and the last one needs the 33rd byte.
  for (int i = 0; i < 8; ++i) std::snprintf(out + i * 4, 5, "%04x", t.w[i]);
  return std::string(out, 32);
}

std::string DefinitionSignature(const char* data, size_t size) {
  DefSignatureState s;
  DefSignatureInit(s);
  for (size_t i = 0; i < size; ++i) {
    // Stops at a zero byte because ReadChar ends the input there. To get the value ReadFeatures
    // expects, pass the file's bytes up to and including the "}" that closes the FEATURES block.
    if (data[i] == 0) break;
    DefSignatureFold(s, static_cast<unsigned char>(data[i]));
  }
  return DefSignatureFinish(s);
}
