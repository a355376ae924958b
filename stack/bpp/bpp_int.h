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

// ----- Channels --------------------------------------------------------------------------------------------
#include "gki/gki.h"
#include "stack/obex/obx_api.h"

constexpr UINT16 BPP_PKT_SIZE = 8153;  // packets and the maximum OBEX packet length of every channel
constexpr UINT16 BPP_CONN_PKT_SIZE = 255;
constexpr UINT16 BPP_NAME_MAX = 255;
constexpr UINT16 BPP_TYPE_MAX = 63;
constexpr UINT16 BPP_DESCR_MAX = 255;
constexpr UINT16 BPP_REF_NAME_MAX = 200;
constexpr UINT8 BPP_OP_DOC = 0x80;
constexpr UINT8 BPP_EVENT_QUEUE = 8;  // the operation of a channel while a document goes out

constexpr const char* BPP_REF_OBJ_TYPE = "x-obex/referencedobject";

// Application-parameter tags.
constexpr UINT8 BPP_AP_OFFSET = 1;
constexpr UINT8 BPP_AP_COUNT = 2;
constexpr UINT8 BPP_AP_JOB_ID = 3;
constexpr UINT8 BPP_AP_FILE_SIZE = 4;

// 16-bit service classes.
constexpr UINT16 BPP_UUID_DIRECT = 0x1118;
constexpr UINT16 BPP_UUID_REF_PRINTING = 0x1119;
constexpr UINT16 BPP_UUID_REF_OBJECTS = 0x1120;
constexpr UINT16 BPP_UUID_STATUS = 0x1123;

// Client events (0x6200 + code) and states.
enum : UINT8 {
  BPP_CLT_CI_OPEN_EVT = 0x01,
  BPP_CLT_CI_READ_EVT,
  BPP_CLT_CI_WRITE_EVT,
  BPP_CLT_OBX_CONN_RSP_EVT,
  BPP_CLT_OBX_PASSWORD_EVT,
  BPP_CLT_OBX_CLOSE_EVT,
  BPP_CLT_OBX_RSP_EVT,
  BPP_CLT_CLOSE_CMPL_EVT,
  BPP_CLT_API_CONNECT_EVT,
  BPP_CLT_API_DISCONNECT_EVT,
  BPP_CLT_API_AUTHRSP_EVT,
  BPP_CLT_API_SEND_DOC_EVT,
  BPP_CLT_API_GET_EVT,
  BPP_CLT_API_ABORT_EVT,
  BPP_CLT_SDP_EVT,
  BPP_CLT_ABORT_EVT,
  BPP_CLT_API_FREE_EVT,
  BPP_CLT_NUM_EVTS
};
enum : UINT8 { BPP_CLT_NULL_ST = 0, BPP_CLT_IDLE_ST, BPP_CLT_W4_CONN_ST, BPP_CLT_CONN_ST, BPP_CLT_CLOSING_ST };

// Server events (0x6100 + code) and states.
enum : UINT8 {
  BPP_SRV_CI_OPEN_EVT = 0x01,
  BPP_SRV_CI_READ_EVT,
  BPP_SRV_CI_WRITE_EVT,
  BPP_SRV_OBX_CONN_EVT,
  BPP_SRV_OBX_PASSWORD_EVT,
  BPP_SRV_OBX_CLOSE_EVT,
  BPP_SRV_OBX_REQ_EVT,
  BPP_SRV_CLOSE_CMPL_EVT,
  BPP_SRV_API_START_EVT,
  BPP_SRV_API_CLOSE_EVT,
  BPP_SRV_API_PASSWORD_EVT,
  BPP_SRV_API_RSP_EVT,
  BPP_SRV_API_NAME_RSP_EVT,
  BPP_SRV_NUM_EVTS
};
enum : UINT8 { BPP_SRV_NULL_ST = 0, BPP_SRV_IDLE_ST, BPP_SRV_W4_AUTH_ST, BPP_SRV_CONN_ST, BPP_SRV_CLOSING_ST };

// Flags of a channel.
constexpr UINT16 BPP_FL_REQ = 0x0001;         // a request is outstanding (client)
constexpr UINT16 BPP_FL_SOAP_MORE = 0x0002;   // the SOAP request spans packets
constexpr UINT16 BPP_FL_GET_EVENT = 0x0004;   // a GetEvent is pending
constexpr UINT16 BPP_FL_APP_CLOSED = 0x0008;  // closed by the application
constexpr UINT16 BPP_FL_ABORT = 0x0010;       // abort requested
constexpr UINT16 BPP_FL_BODY_END = 0x0020;    // end of body seen
constexpr UINT16 BPP_FL_CI = 0x0040;          // a file call-out is pending
constexpr UINT16 BPP_FL_CLOSING = 0x0080;
constexpr UINT16 BPP_FL_NO_TARGET = 0x0100;   // a job connection made without Target
constexpr UINT16 BPP_FL_HELD_SOAP = 0x0200;   // a SOAP request waits for a document's abort
constexpr UINT16 BPP_FL_RSP_MORE = 0x0400;    // a SOAP response spans packets (server)
constexpr UINT16 BPP_FL_SOAP_REQ = 0x0800;    // a SOAP request is being received (server)
constexpr UINT16 BPP_FL_DISCARD = 0x1000;     // the file being written is dropped at its close

// The SOAP state of one exchange (heap, while the exchange runs).
struct tBPP_SOAP_CTX {
  tBPP_SOAP_PARSER ps;
  tBPP_SOAP_REQ req;
  tBPP_SOAP_RSP rsp;
};

struct tBPP_CHNL {
  int fd;
  char name[BPP_NAME_MAX + 1];  // object name, or the local file
  char type[BPP_TYPE_MAX + 1];  // MIME type of a document
  tOBX_HANDLE obx_handle;
  UINT8 handle;  // printer handle 1..3, or BPP_ROLE_HANDLE
  UINT8 role;    // BPP_CHNL_*
  UINT8 state;
  BD_ADDR bd_addr;
  UINT8 scn;
  UINT8 sec_mask;
  UINT16 flags;
  BT_HDR* p_pkt;     // the packet being filled or held
  UINT8* p_body;
  UINT16 body_room;
  UINT32 file_size;
  UINT32 bytes;      // bytes moved so far
  UINT32 offset;     // referenced object: requested offset
  INT32 count;       // referenced object: bytes asked or left
  UINT32 length;     // referenced object: the length the sender announced
  BOOLEAN size_wanted;
  UINT8 op;          // operation in progress (client) or pending (server)
  UINT8 last_rsp;
  UINT8 end_rsp;     // the document's final answer chosen by the name dialogue
  UINT32 job_id;
  tBPP_SOAP_BLD bld;
  tBPP_SOAP_BLD held;  // a SOAP request held back during a document's abort
  UINT8 held_op;
  tBPP_SOAP_BLD evq[BPP_EVENT_QUEUE];  // event answers waiting for the sender's next GET
  UINT8 evq_n;
  tBPP_SOAP_CTX* p_soap;
  const tBPP_FS_CBACKS* p_fs;
  tBPP_CBACK* p_cback;
  UINT8 app_id;
};

struct tBPP_SND_CB {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  tBPP_CHNL job;
  tBPP_CHNL status;
  tBPP_CHNL ref_srv;
  UINT8 app_id;
  BOOLEAN ref_running;
  UINT32 ref_sdp_handle;
  UINT16 sdp_uuid;
  void* p_db;  // the SDP database of the running search
  UINT8 sdp_chnl;
  char ref_folder[260];
};

struct tBPP_PR_SLOT {
  tBPP_CHNL job;
  tBPP_CHNL ref_clt;
};

struct tBPP_CB {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  tBPP_PR_SLOT pr[BPP_MAX_PRINTERS];
  tBPP_CHNL status[BPP_MAX_PRINTERS];
  UINT8 sdp_pending[BPP_MAX_PRINTERS];  // printer handle of each pending search, 0 none
  void* p_db[BPP_MAX_PRINTERS];
  UINT8 job_scn;
  UINT8 status_scn;
  UINT16 sdp_uuid;
  UINT16 closing_mask;  // bit h - 1: job channel of handle h; bit h + 3: its status channel
  UINT8 num_started;
  UINT8 app_id;
  BOOLEAN authenticate;
  UINT8 trace_level;
};

extern "C" {
extern tBPP_CB bpp_cb;
extern tBPP_SND_CB bpp_snd_cb;
}

// Messages (the offset word carries the channel, the layer-specific word the handle).
struct tBPP_COPY;
struct tBPP_API_MSG {
  BT_HDR hdr;
  UINT8 op;
  UINT8 flag;
  UINT8 rsp;
  UINT16 status;
  UINT16 media_type;
  UINT32 job_id;
  UINT32 mask;
  UINT32 offset;
  INT32 count;
  tBPP_COPY* p_copy;
};

struct tBPP_OBX_MSG {
  BT_HDR hdr;
  tOBX_HANDLE handle;
  tOBX_EVENT obx_event;
  UINT8 rsp_code;
  tOBX_EVT_PARAM param;
  BT_HDR* p_pkt;
};

struct tBPP_SDP_MSG {
  BT_HDR hdr;
  UINT8 scn;
};

// The data every message begins with, whatever its kind.
inline UINT8 bpp_msg_chnl(const BT_HDR* p) { return static_cast<UINT8>(p->offset); }
inline UINT8 bpp_msg_handle(const BT_HDR* p) { return static_cast<UINT8>(p->layer_specific); }

// The BTU handlers of the two route (0x61xx server machine, 0x62xx client machine).
void bpp_pr_proc_event(BT_HDR* p_msg);
void bpp_snd_proc_event(BT_HDR* p_msg);

// The file call-in event of a channel.
UINT16 bpp_ci_event(const tBPP_CHNL* c, BOOLEAN server, UINT8 code);
// Posts a message of `size` bytes (copied) to the BTU task.
void bpp_post(UINT16 event, UINT8 chnl, UINT8 handle, BT_HDR* p_msg, UINT16 size);
// Posts an internal event with no data.
void bpp_post_evt(UINT16 event, UINT8 chnl, UINT8 handle);

void bpp_report(const tBPP_CHNL* c, UINT8 event, void* p_data);
void bpp_free_pkt(tBPP_CHNL* c);
void bpp_free_soap(tBPP_CHNL* c);
void bpp_chnl_clear(tBPP_CHNL* c);

// Client and server machines.
void bpp_clt_sm_execute(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg);
void bpp_srv_sm_execute(tBPP_CHNL* c, UINT8 event, BT_HDR* p_msg);
void bpp_clt_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param, BT_HDR* p_pkt);
void bpp_srv_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, tOBX_EVT_PARAM param, BT_HDR* p_pkt);

// Role starts (bpp_main).
void bpp_start_printer(const tBPP_PR_START* p_start);
void bpp_stop_printer(void);
void bpp_start_sender(const tBPP_SND_START* p_start);
void bpp_start_status(void);
void bpp_start_ref_server(void);
void bpp_stop_ref_server(void);
void bpp_start_status_server(UINT8 handle);
// Searches the peer of the channel for a service (0 direct printing, 1 status, 2 referenced
// objects); FALSE when the search could not start.
BOOLEAN bpp_sdp_search(tBPP_CHNL* c, UINT8 service);

// A 4-byte Application Parameters value (big-endian) with this tag; FALSE when there is none.
BOOLEAN bpp_read_app_u32(BT_HDR* p_pkt, UINT8 tag, UINT32* p_value);

// 128-bit forms of the services.
void bpp_uuid128(UINT16 uuid16, UINT8* p_out);

#include <string>
#include <vector>

// What an API call copies for the BTU task (heap; deleted once its message was handled).
struct tBPP_COPY {
  std::string s1;  // file name, media size, margins, local file, password
  std::string s2;  // MIME type, object id, user id
  std::vector<tBPP_ATTR> attrs;
  std::vector<std::string> texts;
  std::vector<tBPP_MEDIA_LOADED> media;
  tBPP_JOB_LIST job;
  tBPP_SND_START snd;
  tBPP_PR_START pr;
  tBPP_PR_ATTR_RESULT* p_free;
};
