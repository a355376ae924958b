// The printing SOAP messages: the builder of the sender's requests and the printer's responses, and
// the two schema-driven parsers (requests on the printer, responses on the sender) on the XML core.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/bpp/bpp_int.h"

// Turns a tBPP_SOAP_MSG into header lines plus an XML envelope handed out packet by packet, and
// reads such envelopes back from input that may arrive in pieces. Sending runs bpp_soap_build,
// then bpp_soap_next until it reports BPP_BLD_DONE, or bpp_soap_free to give up early. Receiving
// runs bpp_soap_parse_init once, then bpp_soap_parse for each piece; the XML core calls Callback,
// which checks elements against a schema, and Pop passes their text on to be stored. Both
// directions share the name tables, in which the position of a text is its value. List items
// gathered from a response stay with the caller until bpp_free_text_items.
UINT8 bpp_trace_level = BT_TRACE_LEVEL_ERROR;

namespace {

// ----- Vocabulary ------------------------------------------------------------------------------------------
const char* const kAttrNames[BPP_ATTR_LAST + 1] = {
    nullptr, "PrinterName", "PrinterLocation", "PrinterState", "PrinterStateReasons", "DocumentFormatsSupported",
    "ColorSupported", "MaxCopiesSupported", "SidesSupported", "NumberUpSupported", "OrientationsSupported",
    "MediaSizesSupported", "MediaTypesSupported", "MediaLoaded", "PrintQualitySupported", "QueuedJobCount",
    "ImageFormatsSupported", "BasicTextPageWidth", "BasicTextPageHeight", "PrinterGeneralCurrentOperator", "JobId",
    "JobState", "JobMediaSheetsCompleted", "NumberOfInterveningJobs", "JobName", "JobOriginatingUserName",
    "DocumentFormat", "Copies", "Sides", "NumberUp", "OrientationRequested", "MediaSize", "PrintQuality",
    "MediaType", "CancelOnLostLink", "AllAttributes", "Orientation", "ImageFormat"};

// Pairs an operation code with its two element names; the builder searches it by code, the parser
// by name.
struct tOP_NAMES {
  UINT8 op;
  const char* p_request;
  const char* p_response;
};
const tOP_NAMES kOps[] = {
    {BPP_OP_GET_PR_ATTRS, "GetPrinterAttributes", "GetPrinterAttributesResponse"},
    {BPP_OP_CREATE_JOB, "CreateJob", "CreateJobResponse"},
    {BPP_OP_GET_JOB_ATTRS, "GetJobAttributes", "GetJobAttributesResponse"},
    {BPP_OP_CANCEL_JOB, "CancelJob", "CancelJobResponse"},
    {BPP_OP_GET_EVENT, "GetEvent", "GetEventResponse"},
    {BPP_OP_CREATE_PRECISE_JOB, "CreatePreciseJob", "CreatePreciseJobResponse"},
    {BPP_OP_GET_MARGINS, "GetMargins", "GetMarginsResponse"},
};

// Enumerations; entry 0 is the empty text, never written.
const char* const kPrinterStates[] = {"", "idle", "processing", "stopped"};
const char* const kSides[] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge"};
const char* const kOrientations[] = {"", "portrait", "landscape", "reverse-landscape", "reverse-portrait"};
const char* const kQualities[] = {"", "draft", "normal", "high"};
const char* const kJobStates[] = {"", "printing", "waiting", "stopped", "completed", "aborted", "cancelled", "unknown"};
const char* const kReasons[] = {"",
                                "none",
                                "attention-required",
                                "media-jam",
                                "paused",
                                "door-open",
                                "media-low",
                                "media-empty",
                                "output-area-almost-full",
                                "output-area-full",
                                "marker-supply-low",
                                "marker-supply-empty",
                                "marker-failure"};
// The position is the value, so entries cannot be reordered without changing what both sides
// store. There are 34 texts here, more than 32, which is why the parser gathers them in a 64-bit
// mask.
const char* const kMediaTypes[] = {"",
                                   "stationery",
                                   "stationery-coated",
                                   "stationery-inkjet",
                                   "stationery-preprinted",
                                   "stationery-letterhead",
                                   "stationery-prepunched",
                                   "stationery-fine",
                                   "stationery-heavyweight",
                                   "stationery-lightweight",
                                   "transparency",
                                   "envelope",
                                   "envelope-plain",
                                   "envelope-window",
                                   "continuous",
                                   "continuous-long",
                                   "continuous-short",
                                   "tab-stock",
                                   "pre-cut-tabs",
                                   "full-cut-tabs",
                                   "multi-part-form",
                                   "labels",
                                   "multi-layer",
                                   "screen",
                                   "screen-paged",
                                   "photographic",
                                   "photographic-glossy",
                                   "photographic-high-gloss",
                                   "photographic-semi-gloss",
                                   "photographic-satin",
                                   "photographic-matte",
                                   "photographic-film",
                                   "back-print-film",
                                   "cardstock",
                                   "roll"};

// A text table together with its length, entry 0 included, so valid values run from 1 to count -
// 1.
struct tENUM {
  const char* const* p_texts;
  UINT16 count;
};
// Takes the array by reference so that its length comes from the type; a table can grow without a
// count to keep in step.
template <size_t N>
constexpr tENUM Enum(const char* const (&t)[N]) {
  return {t, static_cast<UINT16>(N)};
}

// The table of an enumeration kind; count 0 for other kinds.
tENUM EnumOfKind(UINT8 kind) {
  switch (kind) {
    case BPP_KIND_PRINTER_STATE: return Enum(kPrinterStates);
    case BPP_KIND_SIDES: case BPP_KIND_SIDES_MASK: return Enum(kSides);
    case BPP_KIND_ORIENTATION: case BPP_KIND_ORIENT_MASK: return Enum(kOrientations);
    case BPP_KIND_QUALITY: case BPP_KIND_QUALITY_MASK: return Enum(kQualities);
    case BPP_KIND_MEDIA_TYPE: return Enum(kMediaTypes);
    case BPP_KIND_JOB_STATE: return Enum(kJobStates);
    case BPP_KIND_STATE_REASON: return Enum(kReasons);
    default: return {nullptr, 0};
  }
}

// Null for value 0, for a value past the table and for a kind without a table (count 0), so
// callers need this one check before writing. For example, BPP_KIND_SIDES with value 4 gives null,
// as the last text there has index 3.
const char* EnumText(UINT8 kind, UINT32 value) {
  const tENUM e = EnumOfKind(kind);
  if (value == 0 || value >= e.count) return nullptr;
  return e.p_texts[value];
}

// The enumeration value of a text; 0 when it names none.
UINT16 EnumValue(const tENUM& e, const char* p_text) {
  for (UINT16 i = 1; i < e.count; ++i)
    if (std::strcmp(e.p_texts[i], p_text) == 0) return i;
  return 0;
}

// ----- Building --------------------------------------------------------------------------------------------

// The message text under construction; every piece goes through the house writer.
class Writer {
 public:
  // The string is borrowed, not owned, and has to outlive the writer.
  explicit Writer(std::string* p_out) : p_out_(p_out) {}

  void Raw(const char* p_text) {
    if (p_text != nullptr) p_out_->append(p_text);
  }
  // keep_open is passed where attributes follow: the caller then has to add them with Attr, the
  // last one carrying XML_ATTR_CLOSE, before any content.
  void Tag(const char* p_prefix, const char* p_name, bool open, bool keep_open = false) {
    Piece([&](tXML_BUF* b) { return xml_buf_add_tag(b, p_prefix, p_name, open, keep_open); });
  }
  void Attr(const char* p_prefix, const char* p_name, const char* p_value, UINT8 end) {
    Piece([&](tXML_BUF* b) { return xml_buf_add_attr(b, p_prefix, p_name, p_value, end); });
  }
  // Character data, escaped, `len` bytes at most.
  void Text(const char* p_text, size_t len) {
    // Stops at `len` or at a NUL, whichever comes first, so fixed-size fields without a terminator
    // can be passed. The limit counts source bytes: an '&' uses one of them though it appends
    // five.
    for (size_t i = 0; i < len && p_text[i] != 0; ++i) {
      switch (p_text[i]) {
        case '&': Raw("&amp;"); break;
        case '<': Raw("&lt;"); break;
        case '>': Raw("&gt;"); break;
        default: p_out_->push_back(p_text[i]); break;
      }
    }
  }
  // "<name>text</name>\n"
  void Leaf(const char* p_name, const char* p_text, size_t len) {
    Tag(nullptr, p_name, true);
    Text(p_text, len);
    Tag(nullptr, p_name, false);
  }
  // Ten digits are the most a UINT32 needs, so 16 bytes hold the text and its terminator; Leaf
  // stops at that terminator, not at sizeof t.
  void Number(const char* p_name, UINT32 value) {
    char t[16];
    std::snprintf(t, sizeof t, "%lu", static_cast<unsigned long>(value));
    Leaf(p_name, t, sizeof t);
  }
  // Failures are collected and asked for once, after the whole envelope is written. The size limit
  // covers the envelope alone; the header lines are added later.
  bool failed() const { return failed_ || p_out_->size() > BPP_SOAP_MAX_TEXT; }

 private:
  template <typename F>
  void Piece(F write) {
    // Each tag or attribute is composed in this scratch buffer and appended only when whole. A
    // piece that overflows is dropped and marks the writer as failed for good, so a message with a
    // hole in it never leaves bpp_soap_build.
    UINT8 room[1600];
    tXML_BUF b = {room, room + sizeof room, FALSE};
    if (write(&b) != 0 || b.overflow) {
      failed_ = true;
      return;
    }
    p_out_->append(reinterpret_cast<const char*>(room), static_cast<size_t>(b.p_cur - room));
  }
  std::string* p_out_;
  bool failed_ = false;
};

// The element name for one item of a comma-separated text attribute; null tells WriteAttr to write
// the text as a single leaf.
const char* ListChild(UINT8 index) {
  switch (index) {
    case BPP_ATTR_DOC_FORMATS: return "DocumentFormat";
    case BPP_ATTR_MEDIA_SIZES: return "MediaSize";
    case BPP_ATTR_MEDIA_TYPES: return "MediaType";
    case BPP_ATTR_IMAGE_FORMATS: return "ImageFormat";
    default: return nullptr;
  }
}

// Covers the three mask kinds, the same ones WriteAttr sends here; a new mask kind needs an entry
// in this switch, in EnumOfKind and in WriteAttr.
const char* MaskChild(UINT8 kind) {
  switch (kind) {
    case BPP_KIND_SIDES_MASK: return "Sides";
    case BPP_KIND_ORIENT_MASK: return "Orientation";
    case BPP_KIND_QUALITY_MASK: return "PrintQuality";
    default: return nullptr;
  }
}

// Longest list item written, in source bytes; WriteAttr cuts longer ones to this.
constexpr size_t kListItemMax = 95;

// One attribute entry. An entry the writer cannot express is left out with a trace.
void WriteAttr(Writer* w, const tBPP_ATTR& a) {
  const char* p_name = bpp_attr_name(a.index);
  if (p_name == nullptr) {
    BPP_TRACE_WARNING("attribute %u has no name: left out", a.index);
    return;
  }
  switch (a.kind) {
    case BPP_KIND_NUMBER: w->Number(p_name, a.value); return;
    // The limit of 5 fits "false"; "true" ends earlier at its NUL.
    case BPP_KIND_BOOL: w->Leaf(p_name, a.value ? "true" : "false", 5); return;
    case BPP_KIND_TEXT: {
      const char* p_text = static_cast<const char*>(a.p_data);
      if (p_text == nullptr) return;
      // a.len is an upper bound, not a promise: the text may end sooner, and it need not be
      // terminated when it fills the whole length.
      const size_t len = strnlen(p_text, a.len);
      const char* p_child = ListChild(a.index);
      if (p_child == nullptr) {
        w->Leaf(p_name, p_text, len);
        return;
      }
      w->Tag(nullptr, p_name, true);
      w->Raw("\n");
      size_t start = 0;
      // Splits at commas and writes one child per item. "image/jpeg,image/gif" has length 20: the
      // first round finds the comma at 10 and writes 10 bytes, the second starts at 11 and writes
      // the other 9. Empty items, as in "a,,b", give no child, and blanks around a comma are kept.
      while (start < len) {
        const char* p_comma = static_cast<const char*>(std::memchr(p_text + start, ',', len - start));
        const size_t end = p_comma != nullptr ? static_cast<size_t>(p_comma - p_text) : len;
        size_t item = end - start;
        if (item > kListItemMax) item = kListItemMax;
        if (item > 0) w->Leaf(p_child, p_text + start, item);
        start = end + 1;
      }
      w->Tag(nullptr, p_name, false);
      return;
    }
    case BPP_KIND_SIDES_MASK:
    case BPP_KIND_ORIENT_MASK:
    case BPP_KIND_QUALITY_MASK: {
      const tENUM e = EnumOfKind(a.kind);
      w->Tag(nullptr, p_name, true);
      w->Raw("\n");
      // Goes through the values in table order, so the children come out in that order whatever
      // the mask. Bits past the table are ignored, and an empty mask gives an element without
      // children.
      for (UINT16 v = 1; v < e.count; ++v)
        if (a.value & BPP_ENUM_BIT(static_cast<UINT8>(v))) w->Leaf(MaskChild(a.kind), e.p_texts[v], 64);
      w->Tag(nullptr, p_name, false);
      return;
    }
    case BPP_KIND_MEDIA_LOADED: {
      const auto* p_media = static_cast<const tBPP_MEDIA_LOADED*>(a.p_data);
      if (p_media == nullptr) return;
      w->Tag(nullptr, p_name, true);
      w->Raw("\n");
      // For this kind a.len counts media entries, not bytes. Entries past BPP_MAX_MEDIA_LOADED are
      // not written.
      for (UINT16 i = 0; i < a.len && i < BPP_MAX_MEDIA_LOADED; ++i) {
        w->Tag(nullptr, "LoadedMediumDetails", true);
        w->Raw("\n");
        w->Leaf("LoadedMediumSize", p_media[i].size, sizeof(p_media[i].size));
        // A medium whose type has no text is still listed, with its size only.
        const char* p_type = EnumText(BPP_KIND_MEDIA_TYPE, p_media[i].type);
        if (p_type != nullptr) w->Leaf("LoadedMediumType", p_type, 64);
        w->Tag(nullptr, "LoadedMediumDetails", false);
      }
      w->Tag(nullptr, p_name, false);
      return;
    }
    default: {
      // The single-value enumerations end up here, and so does a kind the switch does not know:
      // EnumOfKind gives it an empty table, so it is left out too.
      const char* p_text = EnumText(a.kind, a.value);
      if (p_text == nullptr) {
        BPP_TRACE_WARNING("attribute %s: value %lu of kind %u has no text: left out", p_name,
                          static_cast<unsigned long>(a.value), a.kind);
        return;
      }
      w->Leaf(p_name, p_text, 64);
      return;
    }
  }
}

void WriteAttrs(Writer* w, const tBPP_SOAP_MSG& m) {
  if (m.p_attrs == nullptr) return;
  for (UINT8 i = 0; i < m.num_attrs; ++i) WriteAttr(w, m.p_attrs[i]);
}

// Always six characters, such as "0x0000" for 0, which with the terminator fit the buffer;
// StatusValue reads the same form back.
void WriteStatus(Writer* w, UINT16 status) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%04x", status);
  w->Leaf("OperationStatus", t, sizeof t);
}

// Writes what goes inside the operation element. Any result but BPP_OK makes bpp_soap_build drop
// the envelope, so returning halfway leaves nothing behind.
UINT8 WriteRequest(Writer* w, const tBPP_SOAP_MSG& m) {
  switch (m.op) {
    case BPP_OP_GET_PR_ATTRS: {
      if (m.mask == 0) return BPP_OK;  // an empty operation element asks for every attribute
      // A mask that is not empty but names no known attribute is refused: writing it would give an
      // empty request list, while mask 0 already stands for everything.
      if ((m.mask & BPP_PR_ATTR_ALL_BITS) == 0) return BPP_INVALID_SOAP;
      w->Tag(nullptr, "RequestedPrinterAttributes", true);
      w->Raw("\n");
      // Relies on the catalogue keeping the printer attributes together, from
      // BPP_ATTR_PRINTER_NAME to BPP_ATTR_OPERATOR; the parser tests the same range when it reads
      // the names.
      for (UINT8 i = BPP_ATTR_PRINTER_NAME; i <= BPP_ATTR_OPERATOR; ++i)
        if (m.mask & BPP_PR_ATTR_BIT(i)) w->Leaf("PrinterAttribute", kAttrNames[i], 64);
      w->Tag(nullptr, "RequestedPrinterAttributes", false);
      return BPP_OK;
    }
    case BPP_OP_GET_JOB_ATTRS:
      if (m.job_id == 0) return BPP_INVALID_SOAP;
      w->Number("JobId", m.job_id);
      // Unlike the printer attributes, a mask without known bits is no error here: the request
      // then carries just the JobId.
      if (m.mask & BPP_JOB_ATTR_ALL_BITS) {
        w->Tag(nullptr, "RequestedJobAttributes", true);
        w->Raw("\n");
        for (UINT8 i = BPP_ATTR_JOB_ID; i <= BPP_ATTR_USER_NAME; ++i)
          if (m.mask & BPP_JOB_ATTR_BIT(i)) w->Leaf("JobAttribute", kAttrNames[i], 64);
        w->Tag(nullptr, "RequestedJobAttributes", false);
      }
      return BPP_OK;
    case BPP_OP_CREATE_JOB:
    case BPP_OP_CREATE_PRECISE_JOB:
      WriteAttrs(w, m);
      return BPP_OK;
    case BPP_OP_CANCEL_JOB:
    case BPP_OP_GET_EVENT:
      // A job id of 0 is left out instead of refused. Complete on the receiving side insists on a
      // JobId for both operations, so a request built this way is rejected there.
      if (m.job_id != 0) w->Number("JobId", m.job_id);
      return BPP_OK;
    case BPP_OP_GET_MARGINS: {
      const char* p_type = EnumText(BPP_KIND_MEDIA_TYPE, m.media_type);
      // Both values are mandatory, as the receiving side rejects GetMargins without them. The text
      // pointer is tested before its first byte is read.
      if (m.p_text == nullptr || m.p_text[0] == 0 || p_type == nullptr) return BPP_NO_MIME;
      w->Leaf("MediaSize", m.p_text, BPP_MEDIA_SIZE_LEN);
      w->Leaf("MediaType", p_type, 64);
      return BPP_OK;
    }
    default: return BPP_INVALID_SOAP;
  }
}

// Writes the result elements first and OperationStatus last, so a case that breaks out of the
// switch still ends with a status.
UINT8 WriteResponse(Writer* w, const tBPP_SOAP_MSG& m) {
  switch (m.op) {
    case BPP_OP_GET_PR_ATTRS:
    case BPP_OP_GET_EVENT:
      WriteAttrs(w, m);
      break;
    case BPP_OP_CREATE_JOB:
    case BPP_OP_CANCEL_JOB:
    case BPP_OP_CREATE_PRECISE_JOB:
      w->Number("JobId", m.job_id);
      break;
    case BPP_OP_GET_JOB_ATTRS: {
      bool listed = false;
      // The caller's attribute list may already hold the job id; it is added from m.job_id only
      // when missing, so that the response does not carry it twice.
      for (UINT8 i = 0; m.p_attrs != nullptr && i < m.num_attrs; ++i) listed |= m.p_attrs[i].index == BPP_ATTR_JOB_ID;
      if (!listed) w->Number("JobId", m.job_id);
      WriteAttrs(w, m);
      break;
    }
    case BPP_OP_GET_MARGINS:
      if (m.p_text == nullptr) return BPP_FAIL;
      w->Leaf("Margins", m.p_text, BPP_TEXT_LEN - 1);
      break;
    default: return BPP_FAIL;
  }
  WriteStatus(w, m.op_status);
  return BPP_OK;
}

}  // namespace

// Null for a code not in kOps, which bpp_soap_build takes as a message it cannot build.
const char* bpp_op_name(UINT8 op, BOOLEAN response) {
  for (const tOP_NAMES& o : kOps)
    if (o.op == op) return response ? o.p_response : o.p_request;
  return nullptr;
}

// The catalogue is indexed directly, so its order is part of the interface. Index 0 gives null
// like an index past the end, and callers have to test for it.
const char* bpp_attr_name(UINT8 index) { return index <= BPP_ATTR_LAST ? kAttrNames[index] : nullptr; }

// Builds the whole message in memory and leaves it in p_bld for bpp_soap_next. On any failure past
// the null check p_bld is left empty, so there is nothing to release. Problems with the content
// give BPP_INVALID_SOAP for most requests and BPP_FAIL for responses.
UINT8 bpp_soap_build(tBPP_SOAP_BLD* p_bld, const tBPP_SOAP_MSG* p_msg) {
  if (p_bld == nullptr || p_msg == nullptr) return BPP_FAIL;
  // Drops whatever an earlier build left unsent. p_bld must therefore be zeroed before its first
  // use, or free would be handed a stray pointer.
  bpp_soap_free(p_bld);
  const char* p_op = bpp_op_name(p_msg->op, p_msg->response);
  if (p_op == nullptr) return p_msg->response ? BPP_FAIL : BPP_INVALID_SOAP;

  std::string envelope;
  Writer w(&envelope);
  // The start tag is kept open for its two attributes: XML_ATTR_CONT on the first leaves room for
  // another, XML_ATTR_CLOSE on the second ends the tag.
  w.Tag("s", "Envelope", true, true);
  w.Attr("xmlns", "s", BPP_NS_ENVELOPE, XML_ATTR_CONT);
  w.Attr("s", "encodingStyle", BPP_NS_ENCODING, XML_ATTR_CLOSE);
  w.Tag("s", "Body", true);
  w.Raw("\n");
  w.Tag("u", p_op, true, true);
  w.Attr("xmlns", "u", BPP_NS_PRINTER, XML_ATTR_CLOSE);
  const UINT8 status = p_msg->response ? WriteResponse(&w, *p_msg) : WriteRequest(&w, *p_msg);
  if (status != BPP_OK) {
    BPP_TRACE_WARNING("%s not built: status %u", p_op, status);
    return status;
  }
  w.Tag("u", p_op, false);
  w.Tag("s", "Body", false);
  w.Tag("s", "Envelope", false);
  // Asked before the length is taken and memory allocated: a piece that was dropped or an envelope
  // over BPP_SOAP_MAX_TEXT ends the build here.
  if (w.failed()) {
    BPP_TRACE_ERROR("%s does not fit a message", p_op);
    return p_msg->response ? BPP_FAIL : BPP_INVALID_SOAP;
  }

  // The length counts the envelope, the whole of it, whatever the packets it takes.
  char length[BPP_CONTENT_LEN_ROOM + 1];
  // Left-aligned and padded to at least five characters: 812 becomes "812" and two blanks. The
  // envelope has to be complete by now, since the number is its final size.
  std::snprintf(length, sizeof length, "%-5lu", static_cast<unsigned long>(envelope.size()));
  std::string t = "CONTENT-LENGTH: ";
  t += length;
  t += "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
  // SOAPACTION goes with requests only; it repeats the namespace and name of the operation
  // element.
  if (!p_msg->response) {
    char action[128];
    std::snprintf(action, sizeof action, "SOAPACTION: \"%s#%s\"\r\n", BPP_NS_PRINTER, p_op);
    t += action;
  }
  t += "\r\n";
  t += envelope;
  // The text is kept with an explicit length and no terminator, so it must not be used as a C
  // string.
  p_bld->p_text = static_cast<char*>(std::malloc(t.size()));
  if (p_bld->p_text == nullptr) return BPP_FAIL;
  std::memcpy(p_bld->p_text, t.data(), t.size());
  p_bld->len = static_cast<UINT32>(t.size());
  p_bld->active = TRUE;
  return BPP_OK;
}

// Hands out the next part of the message, at most `room` bytes. A message of 1000 bytes with room
// for 400 gives 400 and 400 with BPP_BLD_CONTINUE, then 200 with BPP_BLD_DONE. A room of 0 moves
// nothing and reports BPP_BLD_CONTINUE, so a caller looping on it would not get ahead.
UINT8 bpp_soap_next(tBPP_SOAP_BLD* p_bld, UINT8* p_room, UINT16 room, UINT16* p_len) {
  *p_len = 0;
  // Also the answer after BPP_BLD_DONE, because the last part releases the builder.
  if (p_bld == nullptr || !p_bld->active) return BPP_BLD_FAIL;
  UINT32 n = p_bld->len - p_bld->sent;
  if (n > room) n = room;
  std::memcpy(p_room, p_bld->p_text + p_bld->sent, n);
  p_bld->sent += n;
  *p_len = static_cast<UINT16>(n);
  if (p_bld->sent < p_bld->len) return BPP_BLD_CONTINUE;
  // The bytes are already in p_room, so the text can go before the caller sends them.
  bpp_soap_free(p_bld);
  return BPP_BLD_DONE;
}

// Resets every field as well, so calling it again is harmless and bpp_soap_next then fails instead
// of reading released memory.
void bpp_soap_free(tBPP_SOAP_BLD* p_bld) {
  if (p_bld == nullptr) return;
  std::free(p_bld->p_text);
  *p_bld = {};
}

// ----- Parsing ---------------------------------------------------------------------------------------------

namespace {

// Element ids: 1..37 the attribute catalogue, then these.
constexpr UINT8 kEnvelope = 40;
constexpr UINT8 kHeader = 41;
constexpr UINT8 kBody = 42;
constexpr UINT8 kReqPrAttrs = 43;
constexpr UINT8 kPrAttr = 44;
constexpr UINT8 kReqJobAttrs = 45;
constexpr UINT8 kJobAttr = 46;
constexpr UINT8 kMediumDetails = 47;
constexpr UINT8 kMediumSize = 48;
constexpr UINT8 kMediumType = 49;
constexpr UINT8 kOpStatus = 50;
constexpr UINT8 kMargins = 51;
// The two bases lie 20 apart, so operation codes have to stay below 20 or a request id would run
// into the response ids.
constexpr UINT8 kReqOpBase = 60;   // + operation code
constexpr UINT8 kRspOpBase = 80;   // + operation code
// Stands for any element that is skipped. It lies outside each range the schemas accept, so they
// refuse it under every parent.
constexpr UINT8 kUnknown = 0xFF;

struct tNAMED {
  UINT8 id;
  const char* p_name;
};
const tNAMED kElements[] = {
    {kEnvelope, "Envelope"},         {kHeader, "Header"},
    {kBody, "Body"},                 {kReqPrAttrs, "RequestedPrinterAttributes"},
    {kPrAttr, "PrinterAttribute"},   {kReqJobAttrs, "RequestedJobAttributes"},
    {kJobAttr, "JobAttribute"},      {kMediumDetails, "LoadedMediumDetails"},
    {kMediumSize, "LoadedMediumSize"}, {kMediumType, "LoadedMediumType"},
    {kOpStatus, "OperationStatus"},  {kMargins, "Margins"},
};

// The parser's names are pointer and length without a terminator, so the lengths are compared
// first; the match is case-sensitive.
bool NameIs(const UINT8* p, UINT16 len, const char* p_name) {
  return std::strlen(p_name) == len && std::memcmp(p, p_name, len) == 0;
}

// Maps a name to its element id. It serves tag names and also the attribute names that a request
// carries as text.
UINT8 Lookup(const UINT8* p, UINT16 len) {
  for (const tNAMED& e : kElements)
    if (NameIs(p, len, e.p_name)) return e.id;
  // Starts at 1 because entry 0 of the catalogue is null and would crash strlen.
  for (UINT8 i = 1; i <= BPP_ATTR_LAST; ++i)
    if (NameIs(p, len, kAttrNames[i])) return i;
  for (const tOP_NAMES& o : kOps) {
    if (NameIs(p, len, o.p_request)) return static_cast<UINT8>(kReqOpBase + o.op);
    if (NameIs(p, len, o.p_response)) return static_cast<UINT8>(kRspOpBase + o.op);
  }
  return kUnknown;
}

bool In(UINT8 id, std::initializer_list<UINT8> ids) {
  for (UINT8 i : ids)
    if (i == id) return true;
  return false;
}

// The schema of the printer (requests).
bool RequestAllows(UINT8 parent, UINT8 id) {
  switch (parent) {
    // Parent 0 is the empty stack, so just an Envelope can be the root.
    case 0: return id == kEnvelope;
    case kEnvelope: return id == kHeader || id == kBody;
    // Tests a range instead of listing the operations: BPP_OP_GET_PR_ATTRS has to stay the lowest
    // code and BPP_OP_GET_MARGINS the highest.
    case kBody: return id > kReqOpBase && id <= kReqOpBase + BPP_OP_GET_MARGINS && id >= kReqOpBase + BPP_OP_GET_PR_ATTRS;
    case kReqOpBase + BPP_OP_GET_PR_ATTRS: return id == kReqPrAttrs;
    case kReqPrAttrs: return id == kPrAttr;
    case kReqOpBase + BPP_OP_GET_JOB_ATTRS: return id == BPP_ATTR_JOB_ID || id == kReqJobAttrs;
    case kReqJobAttrs: return id == kJobAttr;
    case kReqOpBase + BPP_OP_CANCEL_JOB:
    case kReqOpBase + BPP_OP_GET_EVENT: return id == BPP_ATTR_JOB_ID;
    case kReqOpBase + BPP_OP_CREATE_JOB:
    // The job attributes are accepted as one stretch of the catalogue, JobName to
    // CancelOnLostLink. An attribute inserted between them would be let through here at once.
    case kReqOpBase + BPP_OP_CREATE_PRECISE_JOB: return id >= BPP_ATTR_JOB_NAME && id <= BPP_ATTR_CANCEL_ON_LOST_LINK;
    case kReqOpBase + BPP_OP_GET_MARGINS: return id == BPP_ATTR_MEDIA_SIZE || id == BPP_ATTR_MEDIA_TYPE;
    default: return false;
  }
}

// The schema of the sender (responses).
bool ResponseAllows(UINT8 parent, UINT8 id) {
  switch (parent) {
    case 0: return id == kEnvelope;
    case kEnvelope: return id == kHeader || id == kBody;
    case kBody: return id >= kRspOpBase + BPP_OP_GET_PR_ATTRS && id <= kRspOpBase + BPP_OP_GET_MARGINS;
    // The catalogue's first 19 names are the printer attributes; several of them are containers
    // and appear as parents further down.
    case kRspOpBase + BPP_OP_GET_PR_ATTRS: return (id >= 1 && id <= BPP_ATTR_OPERATOR) || id == kOpStatus;
    case BPP_ATTR_DOC_FORMATS: return id == BPP_ATTR_DOC_FORMAT;
    case BPP_ATTR_SIDES_SUPPORTED: return id == BPP_ATTR_SIDES;
    case BPP_ATTR_ORIENTATIONS: return id == 36;  // "Orientation"
    case BPP_ATTR_MEDIA_SIZES: return id == BPP_ATTR_MEDIA_SIZE;
    case BPP_ATTR_MEDIA_TYPES: return id == BPP_ATTR_MEDIA_TYPE;
    case BPP_ATTR_QUALITIES: return id == BPP_ATTR_QUALITY;
    case BPP_ATTR_IMAGE_FORMATS: return id == 37;  // "ImageFormat"
    case BPP_ATTR_MEDIA_LOADED: return id == kMediumDetails;
    case kMediumDetails: return id == kMediumSize || id == kMediumType;
    case kRspOpBase + BPP_OP_CREATE_JOB:
    case kRspOpBase + BPP_OP_CANCEL_JOB:
    case kRspOpBase + BPP_OP_CREATE_PRECISE_JOB: return id == BPP_ATTR_JOB_ID || id == kOpStatus;
    case kRspOpBase + BPP_OP_GET_JOB_ATTRS:
      return In(id, {BPP_ATTR_JOB_ID, BPP_ATTR_JOB_STATE, BPP_ATTR_JOB_NAME, BPP_ATTR_USER_NAME,
                     BPP_ATTR_SHEETS_COMPLETED, BPP_ATTR_INTERVENING_JOBS, kOpStatus});
    case kRspOpBase + BPP_OP_GET_EVENT:
      return In(id, {BPP_ATTR_JOB_ID, BPP_ATTR_JOB_STATE, BPP_ATTR_PRINTER_STATE, BPP_ATTR_PRINTER_STATE_REASONS,
                     kOpStatus});
    case kRspOpBase + BPP_OP_GET_MARGINS: return id == kMargins || id == kOpStatus;
    default: return false;
  }
}

// Keeps the worst level seen. BPP_PARSE_WARN stays readable in p->error without stopping the
// parse, while BPP_PARSE_FATAL makes this and every later bpp_soap_parse call fail.
void Raise(tBPP_SOAP_PARSER* p, UINT8 level) {
  if (level > p->error) p->error = level;
}

// Decimal and hexadecimal numbers; FALSE for anything else.
bool ToNumber(const char* p_text, int base, UINT32* p_value) {
  const char* p = p_text;
  // The prefix is optional, so "0x0400" and "0400" read alike; "0x" alone has no digits left and
  // is refused below.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (*p == 0) return false;
  UINT64 v = 0;
  for (; *p != 0; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*p))) d = std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    else return false;
    v = v * static_cast<UINT64>(base) + static_cast<UINT64>(d);
    // Tested after each digit, so v never exceeds 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap. 4294967295 passes, 4294967296 is refused. On refusal *p_value stays
    // untouched, which is why callers start it at 0.
    if (v > 0xFFFFFFFFull) return false;
  }
  *p_value = static_cast<UINT32>(v);
  return true;
}

// Cuts the text to cap - 1 characters and always terminates it; cap must not be 0.
void CopyText(char* p_dst, size_t cap, const char* p_src) {
  std::snprintf(p_dst, cap, "%s", p_src);
}

// The element's value on the printer side.
void TakeRequestValue(tBPP_SOAP_PARSER* p, UINT8 id, UINT8 parent, const char* p_text) {
  tBPP_SOAP_REQ* r = p->p_req;
  if (id == kPrAttr) {
    // The text of this element is itself an attribute name. Names outside the printer range, and
    // those past the capacity, are dropped without an error; a name sent twice is stored twice.
    const UINT8 i = Lookup(reinterpret_cast<const UINT8*>(p_text), static_cast<UINT16>(std::strlen(p_text)));
    if (i >= BPP_ATTR_PRINTER_NAME && i <= BPP_ATTR_OPERATOR && r->pr.count < BPP_MAX_REQ_PR_ATTRS)
      r->pr_attrs[r->pr.count++] = i;
    return;
  }
  if (id == kJobAttr) {
    const UINT8 i = Lookup(reinterpret_cast<const UINT8*>(p_text), static_cast<UINT16>(std::strlen(p_text)));
    if (i >= BPP_ATTR_JOB_ID && i <= BPP_ATTR_USER_NAME && r->job.count < BPP_MAX_REQ_JOB_ATTRS)
      r->job_attrs[r->job.count++] = i;
    return;
  }
  if (id == BPP_ATTR_JOB_ID) {
    UINT32 v = 0;
    // A wrong job id is fatal, unlike other bad numbers: the operation would otherwise act on the
    // wrong job. An empty element counts as wrong too.
    if (!ToNumber(p_text, 10, &v)) {
      Raise(p, BPP_PARSE_FATAL);
      return;
    }
    r->has_job_id = TRUE;
    r->job.job_id = v;
    r->id.job_id = v;
    return;
  }
  // Pop also reports containers such as Body and the operation element itself; their parents have
  // ids below the operation range, so they stop here and take no entry.
  if (parent < kReqOpBase) return;
  if (r->create.count >= BPP_MAX_REQ_ENTRIES) {
    BPP_TRACE_WARNING("too many job attributes: %u left out", id);
    return;
  }
  // Fills the next free slot, but count grows only at the end of the method. An early return thus
  // discards the entry: after Copies with the text "abc" the next attribute reuses the same slot.
  tBPP_ATTR& a = r->entries[r->create.count];
  a = {};
  a.index = id;
  switch (id) {
    case BPP_ATTR_JOB_NAME:
    case BPP_ATTR_USER_NAME:
    case BPP_ATTR_DOC_FORMAT:
    case BPP_ATTR_MEDIA_SIZE: {
      // Entry and text share an index, and a.p_data points into the request itself. The request
      // must therefore stay where it is for as long as its entries are used.
      char* p_store = r->texts[r->create.count];
      CopyText(p_store, BPP_MAX_REQ_TEXT + 1, p_text);
      a.kind = BPP_KIND_TEXT;
      a.p_data = p_store;
      a.len = static_cast<UINT16>(std::strlen(p_store));
      break;
    }
    case BPP_ATTR_COPIES:
    case BPP_ATTR_NUMBER_UP:
      if (!ToNumber(p_text, 10, &a.value)) {
        Raise(p, BPP_PARSE_WARN);
        return;
      }
      a.kind = BPP_KIND_NUMBER;
      break;
    case BPP_ATTR_SIDES:
    case BPP_ATTR_ORIENTATION:
    case BPP_ATTR_QUALITY:
    case BPP_ATTR_MEDIA_TYPE: {
      a.kind = id == BPP_ATTR_SIDES         ? BPP_KIND_SIDES
               : id == BPP_ATTR_ORIENTATION ? BPP_KIND_ORIENTATION
               : id == BPP_ATTR_QUALITY     ? BPP_KIND_QUALITY
                                            : BPP_KIND_MEDIA_TYPE;
      // 0 means that the text is in no table. The attribute is left out with a warning, so the
      // handler never sees an enumeration value of 0.
      a.value = EnumValue(EnumOfKind(a.kind), p_text);
      if (a.value == 0) {
        Raise(p, BPP_PARSE_WARN);
        return;
      }
      break;
    }
    case BPP_ATTR_CANCEL_ON_LOST_LINK: {
      char lower[8] = {};
      const size_t n = std::strlen(p_text);
      // Keeps the text and its terminator inside `lower`; anything of eight characters or more
      // cannot be "true" or "false" anyway.
      if (n >= sizeof lower) return;
      for (size_t i = 0; i < n; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p_text[i])));
      if (std::strcmp(lower, "true") == 0) a.value = 1;
      else if (std::strcmp(lower, "false") == 0) a.value = 0;
      else return;  // neither: the attribute is left out
      a.kind = BPP_KIND_BOOL;
      break;
    }
    default: return;
  }
  ++r->create.count;
}

// Appends at the tail, so the list keeps the order of the message, and counts the items on the
// way. When the list is full or no buffer is left it returns null and the item is dropped. Items
// belong to the result until bpp_free_text_items.
tBPP_TEXT_ITEM* NewItem(tBPP_TEXT_ITEM** pp_head, const char* p_text) {
  UINT16 n = 0;
  tBPP_TEXT_ITEM** pp = pp_head;
  while (*pp != nullptr) {
    pp = &(*pp)->p_next;
    ++n;
  }
  if (n >= BPP_MAX_LIST_ITEMS) return nullptr;
  auto* p_item = static_cast<tBPP_TEXT_ITEM*>(GKI_getbuf(sizeof(tBPP_TEXT_ITEM)));
  if (p_item == nullptr) return nullptr;
  p_item->p_next = nullptr;
  CopyText(p_item->text, sizeof p_item->text, p_text);
  *pp = p_item;
  return p_item;
}

// Base 16 with or without "0x". A text that is no number, or one over 16 bits, raises a warning
// and does not end the message.
UINT16 StatusValue(tBPP_SOAP_PARSER* p, const char* p_text) {
  UINT32 v = 0;
  if (!ToNumber(p_text, 16, &v) || v > 0xFFFF) Raise(p, BPP_PARSE_WARN);
  return static_cast<UINT16>(v);
}

// A bad number gives 0 and a warning, so the field is always set; TakeRequestValue instead leaves
// the attribute out.
UINT32 Decimal(tBPP_SOAP_PARSER* p, const char* p_text) {
  UINT32 v = 0;
  if (!ToNumber(p_text, 10, &v)) Raise(p, BPP_PARSE_WARN);
  return v;
}

// The element's value on the sender side.
void TakeResponseValue(tBPP_SOAP_PARSER* p, UINT8 id, UINT8 parent, const char* p_text) {
  tBPP_SOAP_RSP* r = p->p_rsp;
  tBPP_PR_ATTR_RESULT& pr = r->pr;
  switch (id) {
    case kOpStatus: {
      // The operation is not looked at here: the value goes into each result that has a status,
      // and the caller reads the one that fits r->op. Job id and states are handled the same way.
      const UINT16 st = StatusValue(p, p_text);
      pr.op_status = st;
      r->job.op_status = st;
      r->event.op_status = st;
      r->job_attrs.op_status = st;
      r->margins.op_status = st;
      return;
    }
    case BPP_ATTR_JOB_ID: {
      const UINT32 v = Decimal(p, p_text);
      r->has_job_id = TRUE;
      r->job.job_id = v;
      r->event.job_id = v;
      r->job_attrs.job_id = v;
      return;
    }
    case kMargins:
      r->has_margins = TRUE;
      CopyText(r->margins.margins, sizeof r->margins.margins, p_text);
      return;
    case BPP_ATTR_PRINTER_NAME: CopyText(pr.printer_name, sizeof pr.printer_name, p_text); return;
    case BPP_ATTR_PRINTER_LOCATION:
    case BPP_ATTR_OPERATOR: CopyText(pr.printer_location, sizeof pr.printer_location, p_text); return;
    case BPP_ATTR_PRINTER_STATE: {
      const UINT16 v = EnumValue(Enum(kPrinterStates), p_text);
      pr.printer_state = v;
      r->event.printer_state = v;
      return;
    }
    case BPP_ATTR_PRINTER_STATE_REASONS: {
      const UINT16 v = EnumValue(Enum(kReasons), p_text);
      pr.state_reason = v;
      r->event.state_reason = v;
      return;
    }
    case BPP_ATTR_JOB_STATE: {
      const UINT16 v = EnumValue(Enum(kJobStates), p_text);
      r->event.job_state = v;
      r->job_attrs.job_state = v;
      return;
    }
    case BPP_ATTR_COLOR: pr.color = std::strcmp(p_text, "true") == 0 ? 1 : 0; return;
    case BPP_ATTR_MAX_COPIES: pr.max_copies = Decimal(p, p_text); return;
    case BPP_ATTR_NUMBER_UP_SUPPORTED: pr.number_up = Decimal(p, p_text); return;
    case BPP_ATTR_QUEUED_JOBS: pr.queued_jobs = Decimal(p, p_text); return;
    case BPP_ATTR_TEXT_WIDTH: pr.text_width = Decimal(p, p_text); return;
    case BPP_ATTR_TEXT_HEIGHT: pr.text_height = Decimal(p, p_text); return;
    case BPP_ATTR_JOB_NAME: CopyText(r->job_attrs.job_name, sizeof r->job_attrs.job_name, p_text); return;
    case BPP_ATTR_USER_NAME: CopyText(r->job_attrs.user_name, sizeof r->job_attrs.user_name, p_text); return;
    case BPP_ATTR_SHEETS_COMPLETED: r->job_attrs.sheets_completed = Decimal(p, p_text); return;
    case BPP_ATTR_INTERVENING_JOBS: r->job_attrs.intervening_jobs = Decimal(p, p_text); return;
    case BPP_ATTR_DOC_FORMAT: NewItem(&pr.p_doc_formats, p_text); return;
    case BPP_ATTR_MEDIA_SIZE: NewItem(&pr.p_media_sizes, p_text); return;
    case 37: NewItem(&pr.p_image_formats, p_text); return;  // "ImageFormat"
    case BPP_ATTR_SIDES: {
      const UINT16 v = EnumValue(Enum(kSides), p_text);
      // One child element sets one bit, so repeated values do no harm. Unknown texts are passed
      // over, as 0 has no bit.
      if (v != 0) pr.sides |= BPP_ENUM_BIT(static_cast<UINT8>(v));
      return;
    }
    case 36: {  // "Orientation"
      const UINT16 v = EnumValue(Enum(kOrientations), p_text);
      if (v != 0) pr.orientations |= BPP_ENUM_BIT(static_cast<UINT8>(v));
      return;
    }
    case BPP_ATTR_QUALITY: {
      const UINT16 v = EnumValue(Enum(kQualities), p_text);
      if (v != 0) pr.qualities |= BPP_ENUM_BIT(static_cast<UINT8>(v));
      return;
    }
    case BPP_ATTR_MEDIA_TYPE: {
      const UINT16 v = EnumValue(Enum(kMediaTypes), p_text);
      // Value 1, "stationery", is bit 0 and value 34, "roll", is bit 33. The shift has to be done
      // in 64 bits, or the last values would be lost.
      if (v != 0) pr.media_types |= UINT64{1} << (v - 1);
      return;
    }
    case kMediumSize:
      // medium counts the LoadedMediumDetails opened so far, so the current one is at medium - 1.
      // Past the capacity it stays at one over, and this test then drops the values.
      if (p->medium > 0 && p->medium <= BPP_MAX_MEDIA_LOADED)
        CopyText(pr.media_loaded[p->medium - 1].size, BPP_MEDIA_SIZE_LEN, p_text);
      return;
    case kMediumType:
      if (p->medium > 0 && p->medium <= BPP_MAX_MEDIA_LOADED)
        pr.media_loaded[p->medium - 1].type = EnumValue(Enum(kMediaTypes), p_text);
      return;
    default: (void)parent; return;
  }
}

// Namespaces a declaration may name.
constexpr UINT8 kNsOther = 0;
constexpr UINT8 kNsEnvelope = 1;
constexpr UINT8 kNsPrinter = 2;

UINT8 NsOf(const UINT8* p_value, UINT16 len) {
  if (NameIs(p_value, len, BPP_NS_ENVELOPE)) return kNsEnvelope;
  if (NameIs(p_value, len, BPP_NS_PRINTER)) return kNsPrinter;
  return kNsOther;
}

// The namespace a prefix names; the default namespace has the empty prefix.
UINT8 Resolve(const tBPP_SOAP_PARSER* p, const char* p_prefix) {
  // Searches the tag's own declarations first, because a tag may use the prefix it declares
  // itself, then the earlier ones. Both run from the newest back, so a redeclared prefix hides the
  // older meaning.
  for (int i = p->tag_num_ns - 1; i >= 0; --i)
    if (std::strcmp(p->tag_ns[i].prefix, p_prefix) == 0) return p->tag_ns[i].ns;
  for (int i = p->num_ns - 1; i >= 0; --i)
    if (std::strcmp(p->ns[i].prefix, p_prefix) == 0) return p->ns[i].ns;
  // No namespace code has this value, so an undeclared prefix fails every comparison.
  return 0xFF;
}

// Closes the element on top of the stack and stores its value. The id is taken first, since the
// stack entry is cleared and the parent becomes the top.
void Pop(tXML_EVT_RECORD* r, tBPP_SOAP_PARSER* p) {
  if (r->top == 0) return;
  const UINT8 id = r->stk[r->top];
  r->stk[r->top] = 0;
  --r->top;
  // Inside a skipped part only the depth is counted back; its text is never stored.
  if (p->skip_depth > 0) {
    --p->skip_depth;
    return;
  }
  // With the root closed the message is complete, and Callback ignores whatever follows.
  if (id == kEnvelope && r->top == 0) p->done = TRUE;
  if (id == kUnknown) return;
  // A leaf's character data is its value.
  p->text[p->text_len] = 0;
  const UINT8 parent = r->stk[r->top];
  if (p->response) TakeResponseValue(p, id, parent, p->text);
  else TakeRequestValue(p, id, parent, p->text);
  // Emptied so that a child's value does not run into the text of its parent.
  p->text_len = 0;
}

// Receives the events of the XML core. The order within a tag matters: XML_TAG pushes the element,
// XML_ATTRIBUTE collects its declarations, and only XML_TAG_END judges the namespace, once all
// attributes are known.
UINT8 Callback(UINT8 event, tXML_EVT_RECORD* r, void* p_usr) {
  auto* p = static_cast<tBPP_SOAP_PARSER*>(p_usr);
  switch (event) {
    case XML_TAG: {
      if (p->done) return XML_CB_GO_ON;
      const UINT8 parent = r->stk[r->top];
      UINT8 id = Lookup(r->p_name, r->name_len);
      // Everything under a skipped element is skipped too, even if its name is known, so a JobId
      // inside a foreign element is not taken for the real one.
      if (p->skip_depth > 0) {
        id = kUnknown;
      } else if (!(p->response ? ResponseAllows(parent, id) : RequestAllows(parent, id))) {
        // The root and the operation decide what the message is: anything else there is fatal.
        if (parent == kBody || r->top == 0) {
          if (parent == kBody) BPP_TRACE_WARNING("Can not find SOAP op");
          Raise(p, BPP_PARSE_FATAL);
          return XML_CB_ABORT;
        }
        // No header entry is in the schema, so all of them are skipped; that is expected and
        // raises no warning, unlike a stray element elsewhere.
        if (parent != kHeader) Raise(p, BPP_PARSE_WARN);
        BPP_TRACE_DEBUG("skip level %u", r->top + 1);
        id = kUnknown;
      }
      if (!XML_StackPush(r, id)) {
        BPP_TRACE_WARNING("SOAP message nested deeper than %u levels", XML_STK_DEPTH - 1);
        Raise(p, BPP_PARSE_FATAL);
        return XML_CB_ABORT;
      }
      // Skipped elements are pushed as well and counted here. A foreign element with one child
      // takes the depth to 1, then 2, and the two pops bring it back to 0, where normal reading
      // goes on.
      if (id == kUnknown) ++p->skip_depth;
      else if (parent == kBody) p->op = static_cast<UINT8>(id - (p->response ? kRspOpBase : kReqOpBase));
      // Media past the eighth are read over and dropped.
      if (id == kMediumDetails && p->medium <= BPP_MAX_MEDIA_LOADED) {
        // With a capacity of 8 the ninth entry raises medium to 9 and no further. The count in the
        // result stays at 8, and the values of the ninth and later entries are ignored.
        ++p->medium;
        if (p->p_rsp != nullptr && p->medium <= BPP_MAX_MEDIA_LOADED) p->p_rsp->pr.media_loaded_count = p->medium;
      }
      p->text_len = 0;
      // What follows holds state for one tag only and is judged at XML_TAG_END. Clearing
      // tag_prefix also supplies the terminator that the copied prefix needs.
      p->tag_num_ns = 0;
      p->tag_bad = FALSE;
      std::memset(p->tag_prefix, 0, sizeof p->tag_prefix);
      if (r->prefix_len >= sizeof p->tag_prefix) p->tag_bad = TRUE;
      else if (r->prefix_len > 0) std::memcpy(p->tag_prefix, r->p_prefix, r->prefix_len);
      return XML_CB_GO_ON;
    }
    case XML_ATTRIBUTE: {
      if (p->skip_depth > 0 || p->done) return XML_CB_GO_ON;
      // In xmlns:u="..." the prefix is "xmlns" and the name is the prefix being declared; in a
      // plain xmlns="..." the name is "xmlns" and the declared prefix stays empty.
      const bool xmlns_prefixed = NameIs(r->p_prefix, r->prefix_len, "xmlns");
      const bool xmlns_default = r->prefix_len == 0 && NameIs(r->p_name, r->name_len, "xmlns");
      if (xmlns_prefixed || xmlns_default) {
        // A declaration that does not fit is dropped without an error; a checked element that
        // depends on it then fails to resolve its prefix.
        if (p->tag_num_ns < std::size(p->tag_ns) && (xmlns_default || r->name_len < sizeof p->tag_prefix)) {
          tBPP_NS_DECL& d = p->tag_ns[p->tag_num_ns++];
          d = {};
          if (xmlns_prefixed && r->name_len > 0) std::memcpy(d.prefix, r->p_name, r->name_len);
          d.ns = NsOf(r->p_value, r->value_len);
        }
      } else if (NameIs(r->p_name, r->name_len, "encodingStyle")) {
        // Any other encoding makes the message fatal, but not before the end of the tag, where
        // tag_bad is tested.
        if (!NameIs(r->p_value, r->value_len, BPP_NS_ENCODING)) p->tag_bad = TRUE;
      }
      return XML_CB_GO_ON;
    }
    case XML_TAG_END: {
      if (p->done) return XML_CB_GO_ON;
      const UINT8 id = r->stk[r->top];
      if (p->skip_depth == 0) {
        if (p->tag_bad) {
          BPP_TRACE_WARNING("bad encodingStyle");
          Raise(p, BPP_PARSE_FATAL);
          return XML_CB_ABORT;
        }
        // Envelope is at depth 1, Body at 2, so the operation is at 3. Skipped header entries
        // reach that depth too, but the skip_depth test keeps them out.
        const bool is_op = r->top == 3 && id != kUnknown;
        if (id == kEnvelope || is_op) {
          const UINT8 want = id == kEnvelope ? kNsEnvelope : kNsPrinter;
          if (Resolve(p, p->tag_prefix) != want) {
            BPP_TRACE_WARNING("%s without its namespace", id == kEnvelope ? "Envelope" : "operation");
            Raise(p, BPP_PARSE_FATAL);
            return XML_CB_ABORT;
          }
        }
      }
      // Kept only after the checks, for the elements further in; Resolve has already seen them in
      // tag_ns.
      for (UINT8 i = 0; i < p->tag_num_ns && p->num_ns < std::size(p->ns); ++i) p->ns[p->num_ns++] = p->tag_ns[i];
      p->tag_num_ns = 0;
      if ((r->flag & 0xFF) == 1) Pop(r, p);
      return XML_CB_GO_ON;
    }
    case XML_CHARDATA: {
      if (p->skip_depth > 0 || p->done) return XML_CB_GO_ON;
      UINT16 n = r->value_len;
      // Character data can come in several pieces and is joined here. Text past BPP_SOAP_TEXT_CAP
      // is cut, and the buffer needs one byte more than that for the terminator Pop writes.
      if (p->text_len + n > BPP_SOAP_TEXT_CAP) n = static_cast<UINT16>(BPP_SOAP_TEXT_CAP - p->text_len);
      std::memcpy(p->text + p->text_len, r->p_value, n);
      p->text_len = static_cast<UINT16>(p->text_len + n);
      return XML_CB_GO_ON;
    }
    // Only the local name is compared, not the prefix. Skipped elements are not compared at all;
    // their end tags just count the depth down.
    case XML_ETAG:
      // The core does not pair end tags with their start tags: an element of ours must end by name.
      if (p->skip_depth == 0 && r->top > 0 && Lookup(r->p_name, r->name_len) != r->stk[r->top]) {
        BPP_TRACE_WARNING("end tag does not match its element");
        Raise(p, BPP_PARSE_FATAL);
        return XML_CB_ABORT;
      }
      Pop(r, p);
      return XML_CB_GO_ON;
    case XML_RESUME_MARK:
      // Saves the stack, text length and skip depth at a point from which the core can resume;
      // XML_PARTIAL restores exactly these.
      p->mark_top = r->top;
      std::memcpy(p->mark_stk, r->stk, sizeof p->mark_stk);
      p->mark_text_len = p->text_len;
      p->mark_skip = p->skip_depth;
      return XML_CB_GO_ON;
    case XML_PARTIAL:
      // Input ended in the middle of something: the state goes back to the last mark, so events
      // that come again after the next piece do not push an element or append text twice.
      r->top = p->mark_top;
      std::memcpy(r->stk, p->mark_stk, sizeof p->mark_stk);
      p->text_len = p->mark_text_len;
      p->skip_depth = p->mark_skip;
      p->tag_num_ns = 0;
      return XML_CB_GO_ON;
    default: return XML_CB_GO_ON;
  }
}

// The elements an operation cannot do without.
bool Complete(const tBPP_SOAP_PARSER* p) {
  if (!p->response) {
    const tBPP_SOAP_REQ* r = p->p_req;
    switch (p->op) {
      case BPP_OP_GET_JOB_ATTRS:
      case BPP_OP_CANCEL_JOB:
      case BPP_OP_GET_EVENT: return r->has_job_id;
      case BPP_OP_GET_MARGINS: {
        bool size = false, type = false;
        // Both must have made it into the entries. A media type with an unknown text raised only a
        // warning when it was read, but is missing here and so makes the request incomplete.
        for (UINT8 i = 0; i < r->create.count; ++i) {
          size |= r->entries[i].index == BPP_ATTR_MEDIA_SIZE;
          type |= r->entries[i].index == BPP_ATTR_MEDIA_TYPE;
        }
        return size && type;
      }
      default: return true;
    }
  }
  const tBPP_SOAP_RSP* r = p->p_rsp;
  switch (p->op) {
    case BPP_OP_CANCEL_JOB:
    case BPP_OP_GET_EVENT: return r->has_job_id;
    case BPP_OP_GET_MARGINS: return r->has_margins;
    default: return true;
  }
}

}  // namespace

// Has to be called before each message. Pop stores through p_req or p_rsp depending on `response`,
// so the one that matches must not be null.
void bpp_soap_parse_init(tBPP_SOAP_PARSER* p_ps, BOOLEAN response, tBPP_SOAP_REQ* p_req, tBPP_SOAP_RSP* p_rsp) {
  std::memset(&p_ps->xml, 0, sizeof p_ps->xml);
  p_ps->response = response;
  p_ps->op = 0;
  p_ps->error = 0;
  p_ps->done = FALSE;
  p_ps->text_len = 0;
  p_ps->skip_depth = 0;
  p_ps->medium = 0;
  p_ps->mark_top = 0;
  std::memset(p_ps->mark_stk, 0, sizeof p_ps->mark_stk);
  p_ps->mark_text_len = 0;
  p_ps->mark_skip = 0;
  p_ps->p_req = p_req;
  p_ps->p_rsp = p_rsp;
  if (p_req != nullptr) {
    // These pointers lead into the request itself, so a plain copy of the struct would still refer
    // to the original.
    std::memset(p_req, 0, sizeof *p_req);
    p_req->pr.p_attrs = p_req->pr_attrs;
    p_req->job.p_attrs = p_req->job_attrs;
    p_req->create.p_attrs = p_req->entries;
  }
  // Also clears the list heads without releasing anything: items of an earlier response have to go
  // through bpp_free_text_items first.
  if (p_rsp != nullptr) std::memset(p_rsp, 0, sizeof *p_rsp);
  p_ps->num_ns = 0;
  p_ps->tag_num_ns = 0;
  p_ps->tag_bad = FALSE;
  XML_MulInit(&p_ps->xml, Callback, p_ps);
  p_ps->xml.p_partial = p_ps->partial;
  p_ps->xml.partial_cap = XML_PARTIAL_CAP;
}

// Feeds one piece of the message. It returns BPP_PARSE_PARTIAL until the Envelope is closed,
// BPP_PARSE_COMPLETE once it is closed and nothing required is missing, and BPP_PARSE_ERROR from
// the first fatal problem on. Warnings do not show in the result, only in p_ps->error.
UINT8 bpp_soap_parse(tBPP_SOAP_PARSER* p_ps, UINT8* p_data, UINT16 len) {
  if (p_ps == nullptr) return BPP_PARSE_ERROR;
  if (p_ps->error >= BPP_PARSE_FATAL) return BPP_PARSE_ERROR;
  // Once done, further data is left alone and the answer stays the same. Null or empty data just
  // asks for the current state.
  if (!p_ps->done && p_data != nullptr && len > 0) {
    tXML_INPUT input = {0, p_data, p_data + len};
    const UINT16 status = XML_MulParse(&p_ps->xml, &input);
    if (status == XML_ST_ERROR) Raise(p_ps, BPP_PARSE_FATAL);
  }
  if (p_ps->error >= BPP_PARSE_FATAL) return BPP_PARSE_ERROR;
  if (!p_ps->done) return BPP_PARSE_PARTIAL;
  // Can be judged only now, as the required elements may come in any order inside the operation.
  if (!Complete(p_ps)) {
    BPP_TRACE_WARNING("SOAP op %u without a required element", p_ps->op);
    Raise(p_ps, BPP_PARSE_FATAL);
    return BPP_PARSE_ERROR;
  }
  // Set on completion only, so op in the result stays 0 while the message is partial or after it
  // failed.
  if (p_ps->p_req != nullptr) p_ps->p_req->op = p_ps->op;
  if (p_ps->p_rsp != nullptr) p_ps->p_rsp->op = p_ps->op;
  return BPP_PARSE_COMPLETE;
}

// Releases the three lists of a response. It is needed after a failed parse as well, since items
// are added while the message is still being read. The heads end up null, so a second call does
// nothing.
void bpp_free_text_items(tBPP_PR_ATTR_RESULT* p_pr) {
  if (p_pr == nullptr) return;
  for (tBPP_TEXT_ITEM** pp : {&p_pr->p_doc_formats, &p_pr->p_media_sizes, &p_pr->p_image_formats}) {
    while (*pp != nullptr) {
      // The link is read before the buffer holding it is released.
      tBPP_TEXT_ITEM* p_next = (*pp)->p_next;
      GKI_freebuf(*pp);
      *pp = p_next;
    }
  }
}

// Turns the job settings into the attribute list a CreateJob request carries, leaving out what is
// not set. The text entries point into p_list->texts, so the list must stay in place until the
// message is built.
void bpp_job_to_list(const tBPP_JOB_ATTR* p_job, tBPP_JOB_LIST* p_list) {
  std::memset(p_list, 0, sizeof *p_list);
  if (p_job == nullptr) return;
  // There is no bounds check: up to 7 values here and 4 texts below can be added, so attrs needs
  // room for 11. Fields not set here are 0 from the memset.
  auto add = [p_list](UINT8 index, UINT8 kind, UINT32 value) {
    tBPP_ATTR& a = p_list->attrs[p_list->count++];
    a.index = index;
    a.kind = kind;
    a.value = value;
  };
  if (p_job->copies != 0) add(BPP_ATTR_COPIES, BPP_KIND_NUMBER, p_job->copies);
  if (p_job->number_up != 0) add(BPP_ATTR_NUMBER_UP, BPP_KIND_NUMBER, p_job->number_up);
  if (p_job->sides != 0) add(BPP_ATTR_SIDES, BPP_KIND_SIDES, p_job->sides);
  if (p_job->orientation != 0) add(BPP_ATTR_ORIENTATION, BPP_KIND_ORIENTATION, p_job->orientation);
  if (p_job->quality != 0) add(BPP_ATTR_QUALITY, BPP_KIND_QUALITY, p_job->quality);
  if (p_job->media_type != 0) add(BPP_ATTR_MEDIA_TYPE, BPP_KIND_MEDIA_TYPE, p_job->media_type);
  // 0 means "not set" for the settings above, but here it is a real "false"; values over 1 mean
  // that the attribute is left out.
  if (p_job->cancel_on_lost_link <= 1) add(BPP_ATTR_CANCEL_ON_LOST_LINK, BPP_KIND_BOOL, p_job->cancel_on_lost_link);
  const struct {
    UINT8 index;
    const char* p_text;
  } texts[BPP_JOB_TEXTS] = {{BPP_ATTR_JOB_NAME, p_job->p_job_name},
                            {BPP_ATTR_USER_NAME, p_job->p_user_name},
                            {BPP_ATTR_DOC_FORMAT, p_job->p_doc_format},
                            {BPP_ATTR_MEDIA_SIZE, p_job->p_media_size}};
  UINT8 used = 0;
  for (const auto& t : texts) {
    if (t.p_text == nullptr || t.p_text[0] == 0) continue;
    // `used` counts the filled text slots apart from the attributes, so texts that are not set
    // leave no gaps.
    char* p_copy = p_list->texts[used++];
    CopyText(p_copy, BPP_MAX_REQ_TEXT + 1, t.p_text);
    // Blanks become underscores in the copy, so "My Job" is sent as "My_Job" and the caller's
    // string is not changed.
    for (char* c = p_copy; *c != 0; ++c)
      if (*c == ' ') *c = '_';
    tBPP_ATTR& a = p_list->attrs[p_list->count++];
    a.index = t.index;
    a.kind = BPP_KIND_TEXT;
    a.p_data = p_copy;
    a.len = static_cast<UINT16>(std::strlen(p_copy));
  }
}
