// Internals of the printing library (not for use outside stack/bpp/).
#pragma once

#include "base/trace.h"
#include "stack/bpp/bpp_api.h"
#include "xml/xml_api.h"

extern UINT8 bpp_trace_level;

constexpr UINT32 BPP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 BPP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 BPP_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 BPP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 BPP_TRACE_TYPE_DEBUG = 0x000B0004;

#define BPP_TRACE(level, type, ...) \
  do { if (bpp_trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define BPP_TRACE_ERROR(...) BPP_TRACE(BT_TRACE_LEVEL_ERROR, BPP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define BPP_TRACE_WARNING(...) BPP_TRACE(BT_TRACE_LEVEL_WARNING, BPP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define BPP_TRACE_API(...) BPP_TRACE(BT_TRACE_LEVEL_API, BPP_TRACE_TYPE_API, __VA_ARGS__)
#define BPP_TRACE_EVENT(...) BPP_TRACE(BT_TRACE_LEVEL_EVENT, BPP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define BPP_TRACE_DEBUG(...) BPP_TRACE(BT_TRACE_LEVEL_DEBUG, BPP_TRACE_TYPE_DEBUG, __VA_ARGS__)

// ----- SOAP texts ------------------------------------------------------------------------------------------
constexpr const char* BPP_SOAP_TYPE = "x-obex/bt-SOAP";
constexpr const char* BPP_NS_PRINTER = "urn:schemas-bluetooth-org:service:Printer:1";
constexpr const char* BPP_NS_ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* BPP_NS_ENCODING = "http://schemas.xmlsoap.org/soap/encoding/";
// The length field of the message header: room for five digits, filled left-aligned.
constexpr UINT16 BPP_CONTENT_LEN_ROOM = 5;
// A message is built whole before it is cut into packets; a larger one is refused.
constexpr size_t BPP_SOAP_MAX_TEXT = 60000;

// Builder results.
constexpr UINT8 BPP_BLD_DONE = 0;      // the message ended in this packet
constexpr UINT8 BPP_BLD_CONTINUE = 1;  // more packets follow
constexpr UINT8 BPP_BLD_FAIL = 2;

// What one message carries: a request of the sender or a response of the printer.
struct tBPP_SOAP_MSG {
  UINT8 op;
  BOOLEAN response;
  UINT32 job_id;
  UINT32 mask;                   // requests 7 and 9
  const tBPP_ATTR* p_attrs;      // requests 8, 12; responses 7, 9, 11
  UINT8 num_attrs;
  const char* p_text;            // request 13: media size; response 13: margins
  UINT16 media_type;             // request 13
  UINT16 op_status;              // responses
};

// The builder: the whole text (heap), and how much of it went out.
struct tBPP_SOAP_BLD {
  char* p_text;
  UINT32 len;
  UINT32 sent;
  BOOLEAN active;
};

const char* bpp_op_name(UINT8 op, BOOLEAN response);
const char* bpp_attr_name(UINT8 index);

// Builds the message; 0 on success, else the status for the application (BPP_INVALID_SOAP,
// BPP_NO_MIME for a GetMargins without its fields, BPP_FAIL).
UINT8 bpp_soap_build(tBPP_SOAP_BLD* p_bld, const tBPP_SOAP_MSG* p_msg);
// Copies the next part of the text into the room; *p_len receives its length. BPP_BLD_DONE when
// the text ended, BPP_BLD_CONTINUE when more is left.
UINT8 bpp_soap_next(tBPP_SOAP_BLD* p_bld, UINT8* p_room, UINT16 room, UINT16* p_len);
// Frees the text (also of a builder that is zero).
void bpp_soap_free(tBPP_SOAP_BLD* p_bld);

// ----- SOAP parsers ----------------------------------------------------------------------------------------
constexpr UINT8 BPP_PARSE_COMPLETE = 0;
constexpr UINT8 BPP_PARSE_PARTIAL = 1;
constexpr UINT8 BPP_PARSE_ERROR = 2;

constexpr UINT8 BPP_PARSE_WARN = 1;   // error levels
constexpr UINT8 BPP_PARSE_FATAL = 5;

constexpr UINT16 BPP_MAX_LIST_ITEMS = 32;  // texts kept per list of a printer-attributes response
constexpr UINT16 BPP_SOAP_TEXT_CAP = 512;  // character data kept of one element

// The request record a printer's parse fills (one per operation; the op selects the member).
struct tBPP_SOAP_REQ {
  UINT8 op;
  tBPP_PR_ATTR_REQ pr;
  tBPP_JOB_ATTR_REQ job;
  tBPP_CREATE_REQ create;
  tBPP_JOB_ID_REQ id;
  BOOLEAN has_job_id;
  UINT8 pr_attrs[BPP_MAX_REQ_PR_ATTRS];
  UINT8 job_attrs[BPP_MAX_REQ_JOB_ATTRS];
  tBPP_ATTR entries[BPP_MAX_REQ_ENTRIES];
  char texts[BPP_MAX_REQ_ENTRIES][BPP_MAX_REQ_TEXT + 1];
};

// The result a sender's parse fills.
struct tBPP_SOAP_RSP {
  UINT8 op;
  BOOLEAN has_job_id;
  BOOLEAN has_margins;
  tBPP_PR_ATTR_RESULT pr;
  tBPP_JOB_RESULT job;
  tBPP_EVENT_RESULT event;
  tBPP_JOB_ATTR_RESULT job_attrs;
  tBPP_MARGINS_RESULT margins;
};

// A namespace declaration: its prefix (empty for the default namespace) and which one it names.
struct tBPP_NS_DECL {
  char prefix[16];
  UINT8 ns;
};

struct tBPP_SOAP_PARSER {
  tXML_PARSER_STATE xml;
  BOOLEAN response;     // parses responses (sender) or requests (printer)
  UINT8 op;             // found from the operation element
  UINT8 error;          // 0, BPP_PARSE_WARN or BPP_PARSE_FATAL
  BOOLEAN done;         // the envelope ended
  UINT16 text_len;      // character data of the open element
  char text[BPP_SOAP_TEXT_CAP + 1];
  UINT8 skip_depth;     // > 0 while inside an element outside the schema
  UINT8 medium;         // loaded medium being read (response 7)
  // Restored when the statement after the last mark is voided.
  UINT8 mark_top;
  UINT8 mark_stk[XML_STK_DEPTH];
  UINT16 mark_text_len;
  UINT8 mark_skip;
  // Declarations of the elements read so far, and of the start tag being read.
  tBPP_NS_DECL ns[16];
  UINT8 num_ns;
  tBPP_NS_DECL tag_ns[8];
  UINT8 tag_num_ns;
  char tag_prefix[16];
  BOOLEAN tag_bad;  // a prefix too long or a foreign encodingStyle
  tBPP_SOAP_REQ* p_req;
  tBPP_SOAP_RSP* p_rsp;
  UINT8 partial[XML_PARTIAL_CAP];
};

void bpp_soap_parse_init(tBPP_SOAP_PARSER* p_ps, BOOLEAN response, tBPP_SOAP_REQ* p_req, tBPP_SOAP_RSP* p_rsp);
// Parses the next part of a body (the bytes are changed in place). BPP_PARSE_COMPLETE once the
// envelope ended and the required elements were there.
UINT8 bpp_soap_parse(tBPP_SOAP_PARSER* p_ps, UINT8* p_data, UINT16 len);
// Frees the lists a printer-attributes result holds.
void bpp_free_text_items(tBPP_PR_ATTR_RESULT* p_pr);

// A job description as the attribute list of a CreateJob: copies, number-up, sides, orientation,
// print quality, media type, cancel-on-lost-link, then the texts (job name, user name, document
// format, media size), each left out when not given. The texts are copied into `p_texts` with
// their spaces replaced by "_".
constexpr UINT8 BPP_JOB_MAX_ATTRS = 11;
constexpr UINT8 BPP_JOB_TEXTS = 4;
struct tBPP_JOB_LIST {
  tBPP_ATTR attrs[BPP_JOB_MAX_ATTRS];
  UINT8 count;
  char texts[BPP_JOB_TEXTS][BPP_MAX_REQ_TEXT + 1];
};
void bpp_job_to_list(const tBPP_JOB_ATTR* p_job, tBPP_JOB_LIST* p_list);
