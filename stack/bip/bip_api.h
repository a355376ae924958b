// Basic imaging: the records of the imaging XML objects, their builders and their reader.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/gap/gap_api.h"
#include "xml/xml_api.h"

// ----- Records of the imaging objects --------------------------------------------------------------
// Texts are NUL-terminated and cut to their capacity less one.

constexpr UINT16 BIP_ENCODING_SIZE = 10;
constexpr UINT16 BIP_CONTENT_TYPE_SIZE = 21;
constexpr UINT16 BIP_CHARSET_SIZE = 11;
constexpr UINT16 BIP_HANDLE_SIZE = 8;  // 7 digits
constexpr UINT16 BIP_TIME_SIZE = 17;   // YYYYMMDDTHHMMSS[Z]
constexpr UINT16 BIP_FRIENDLY_NAME_SIZE = 21;
constexpr UINT16 BIP_ATTACH_NAME_SIZE = 201;

constexpr UINT8 BIP_TRANS_NONE = 0;
constexpr UINT8 BIP_TRANS_STRETCH = 1;
constexpr UINT8 BIP_TRANS_FILL = 2;
constexpr UINT8 BIP_TRANS_CROP = 3;

// height1 0 with width1 set: any height at that aspect; width2 and height2 0: a single size.
struct tBIP_PIXEL {
  UINT16 w1, h1, w2, h2;
};

struct tBIP_IMAGE_FORMAT {
  UINT32 size;  // "size" or "maxsize"; 0: not given
  tBIP_PIXEL pixel;
  char encoding[BIP_ENCODING_SIZE];
  UINT8 transform;  // BIP_TRANS_*
};

struct tBIP_ATTACH_FORMAT {
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
};

// Element flags of the imaging capabilities.
constexpr UINT8 BIP_CAPS_PREF_FORMAT = 0x01;
constexpr UINT8 BIP_CAPS_FILTERING = 0x02;
constexpr UINT8 BIP_CAPS_DPOF = 0x04;

struct tBIP_IMAGING_CAPS {
  tBIP_IMAGE_FORMAT preferred;
  UINT8 elem_flags;  // BIP_CAPS_*
  UINT8 filter_created, filter_modified, filter_encoding, filter_pixel;
  UINT8 dpof_standard, dpof_index, dpof_multiple_image, dpof_specific_size;
  UINT8 number_sets;
  UINT8 character_stamp, trimming;
  UINT8 num_img_formats;
  UINT8 num_attach_formats;
  tBIP_IMAGE_FORMAT* p_img_formats;
  tBIP_ATTACH_FORMAT* p_attach_formats;
};

struct tBIP_LIST_ENTRY {
  char handle[BIP_HANDLE_SIZE];
  char created[BIP_TIME_SIZE];
  char modified[BIP_TIME_SIZE];
};

// Filter flags of the image-handles descriptor.
constexpr UINT8 BIP_FILTER_CREATED = 0x02;
constexpr UINT8 BIP_FILTER_MODIFIED = 0x04;
constexpr UINT8 BIP_FILTER_ENCODING = 0x10;
constexpr UINT8 BIP_FILTER_PIXEL = 0x20;

struct tBIP_FILTER {
  UINT8 flags;  // BIP_FILTER_*
  tBIP_PIXEL pixel;
  char created_from[BIP_TIME_SIZE], created_to[BIP_TIME_SIZE];
  char modified_from[BIP_TIME_SIZE], modified_to[BIP_TIME_SIZE];
  char encoding[BIP_ENCODING_SIZE];
};

struct tBIP_IMAGES_LIST {
  UINT16 num_entries;
  tBIP_FILTER filter;
  tBIP_LIST_ENTRY* p_entries;
};

struct tBIP_ATTACHMENT {
  UINT32 size;
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
  char name[BIP_ATTACH_NAME_SIZE];
  char created[BIP_TIME_SIZE];
  char modified[BIP_TIME_SIZE];
};

struct tBIP_IMAGE_PROPS {
  char handle[BIP_HANDLE_SIZE];
  char friendly_name[BIP_FRIENDLY_NAME_SIZE];
  tBIP_IMAGE_FORMAT native;  // written with "size"
  UINT8 num_variants;
  UINT8 num_attachments;
  tBIP_IMAGE_FORMAT* p_variants;
  tBIP_ATTACHMENT* p_attachments;
};

struct tBIP_ATTACH_DESC {
  BOOLEAN present;
  tBIP_ATTACHMENT attachment;
};

// ----- Builders -------------------------------------------------------------------------------------
// Each writes at the cursor (an OBEX body or Img-Descriptor header's room) and returns:
constexpr UINT8 BIP_BLD_DONE = 32;      // the object is complete
constexpr UINT8 BIP_BLD_CONTINUE = 16;  // the room is used up: go on in the next response
constexpr UINT8 BIP_BLD_INVALID = 8;    // the object cannot be built

// Format element options.
constexpr UINT8 BIP_FMT_PIXEL_REQUIRED = 0x01;
constexpr UINT8 BIP_FMT_RANGE = 0x02;
constexpr UINT8 BIP_FMT_EMPTY_PIXEL = 0x04;
constexpr UINT8 BIP_FMT_SIZE = 0x08;         // "size" instead of "maxsize"
constexpr UINT8 BIP_FMT_TRANSFORM = 0x10;    // write "transformation" after the size
constexpr UINT8 BIP_FMT_TRANSFORM_1ST = 0x20;  // write "transformation" before the size

// Options of each use.
constexpr UINT8 BIP_FMT_OPT_IMAGE_FORMATS = BIP_FMT_RANGE;
constexpr UINT8 BIP_FMT_OPT_PREFERRED = BIP_FMT_RANGE | BIP_FMT_TRANSFORM_1ST;
constexpr UINT8 BIP_FMT_OPT_NATIVE = BIP_FMT_PIXEL_REQUIRED | BIP_FMT_RANGE | BIP_FMT_SIZE;
constexpr UINT8 BIP_FMT_OPT_VARIANT = BIP_FMT_PIXEL_REQUIRED | BIP_FMT_RANGE | BIP_FMT_TRANSFORM;
constexpr UINT8 BIP_FMT_OPT_GET_IMAGE =
    BIP_FMT_PIXEL_REQUIRED | BIP_FMT_RANGE | BIP_FMT_EMPTY_PIXEL | BIP_FMT_TRANSFORM;
constexpr UINT8 BIP_FMT_OPT_PUT_IMAGE = BIP_FMT_PIXEL_REQUIRED | BIP_FMT_SIZE | BIP_FMT_TRANSFORM;

// Where a continued object goes on: the element group and the index in it. Zero it before the
// first part; the owner of the object keeps the object unchanged until BIP_BLD_DONE.
struct tBIP_BLD_CONT {
  UINT8 group;
  UINT16 index;
};

UINT8 bip_bld_img_caps(const tBIP_IMAGING_CAPS* p_caps, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont);
UINT8 bip_bld_img_list(const tBIP_IMAGES_LIST* p_list, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont);
UINT8 bip_bld_img_props(const tBIP_IMAGE_PROPS* p_props, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont);
// The image descriptor of GetImage (BIP_FMT_OPT_GET_IMAGE) or PutImage (BIP_FMT_OPT_PUT_IMAGE).
UINT8 bip_bld_image_desc(const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf);
UINT8 bip_bld_handles_desc(const tBIP_FILTER* p_filter, tXML_BUF* p_buf);
UINT8 bip_bld_attach_desc(const tBIP_ATTACH_DESC* p_desc, tXML_BUF* p_buf);
// One format element named p_name; BIP_BLD_DONE or BIP_BLD_INVALID (nothing written).
UINT8 bip_bld_image_fmt_elm(const char* p_name, const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf);
UINT8 bip_bld_img_desc_elm(const char* p_name, const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf);
// The pixel text; FALSE ("bad pixel") when the pixel cannot be written this way.
BOOLEAN bip_conv_pixel(const tBIP_PIXEL* p_pixel, BOOLEAN range_allowed, char* p_text, size_t size);
// The text of a filter's pixel range.
BOOLEAN bip_conv_filter_pixel(const tBIP_PIXEL* p_pixel, char* p_text, size_t size);
// Reads a pixel text (w*h, w**, each with an optional "-w2*h2"); FALSE when malformed.
BOOLEAN bip_parse_pixel(const char* p_text, tBIP_PIXEL* p_pixel);

// ----- Reader ---------------------------------------------------------------------------------------

constexpr UINT8 BIP_XML_NONE = 0;
constexpr UINT8 BIP_XML_ATTACH_DESC = 1;
constexpr UINT8 BIP_XML_IMG_CAPS = 2;
constexpr UINT8 BIP_XML_IMAGE_DESC = 3;
constexpr UINT8 BIP_XML_HANDLES_DESC = 4;
constexpr UINT8 BIP_XML_IMG_PROPS = 5;
constexpr UINT8 BIP_XML_IMG_LIST = 6;

// What a reader filled. The tables are owned by the record: free them with bip_xml_free.
struct tBIP_XML_OBJ {
  UINT8 kind;  // BIP_XML_*: decided by the first element
  tBIP_IMAGING_CAPS caps;
  tBIP_IMAGES_LIST list;
  tBIP_IMAGE_PROPS props;
  tBIP_IMAGE_FORMAT image_desc;
  tBIP_FILTER filter;
  tBIP_ATTACH_DESC attach_desc;
};

// Element and attribute ids of the reader.
constexpr UINT8 BIP_XP_UNKNOWN = 37;

// Reader results.
constexpr UINT8 BIP_XP_MORE = 0;  // give the next part of the object
constexpr UINT8 BIP_XP_DONE = 1;  // the root element ended
constexpr UINT8 BIP_XP_BAD = 2;   // malformed: nothing more is read

constexpr UINT16 BIP_XP_F_CREATED = 0x0001;
constexpr UINT16 BIP_XP_F_MODIFIED = 0x0002;
constexpr UINT16 BIP_XP_F_ENCODING = 0x0004;
constexpr UINT16 BIP_XP_F_PIXEL = 0x0008;
constexpr UINT16 BIP_XP_F_STANDARD = 0x0010;
constexpr UINT16 BIP_XP_F_INDEX = 0x0020;
constexpr UINT16 BIP_XP_F_MULTIPLE = 0x0040;
constexpr UINT16 BIP_XP_F_SPECIFIC = 0x0080;
constexpr UINT16 BIP_XP_F_STAMP = 0x0100;
constexpr UINT16 BIP_XP_F_TRIMMING = 0x0200;

// The fields of the element being read, kept until its start tag is complete.
struct tBIP_XP_ELEM {
  UINT8 id;
  BOOLEAN has_size;
  UINT32 size;
  tBIP_PIXEL pixel;
  UINT8 transform;
  UINT16 flags;  // BIP_XP_F_*: the attributes given as "1"
  UINT16 present;  // BIP_XP_F_*: the attributes given at all
  UINT8 number_sets;
  char encoding[BIP_ENCODING_SIZE];
  char content_type[BIP_CONTENT_TYPE_SIZE];
  char charset[BIP_CHARSET_SIZE];
  char name[BIP_ATTACH_NAME_SIZE];
  char created[2 * BIP_TIME_SIZE];
  char modified[2 * BIP_TIME_SIZE];
  char handle[BIP_HANDLE_SIZE];
  char friendly_name[BIP_FRIENDLY_NAME_SIZE];
};

struct tBIP_XP_STATE {
  tXML_PARSER_STATE xml;
  UINT8 partial[XML_PARTIAL_CAP];
  tBIP_XML_OBJ* p_obj;
  UINT16 max_entries;
  BOOLEAN done;
  BOOLEAN bad;
  BOOLEAN elem_open;   // a start tag is being read
  BOOLEAN elem_ended;  // its ">" or "/>" was read: it is taken at the end of the statement
  BOOLEAN root_ended;
  tBIP_XP_ELEM elem;
  UINT8 mark_top;
  UINT8 mark_stk[XML_STK_DEPTH];
};

// Starts reading one object into p_obj (cleared); tables hold up to max_entries entries each (and
// no more than their count field can say).
void bip_xp_init(tBIP_XP_STATE* p_st, tBIP_XML_OBJ* p_obj, UINT16 max_entries);
// Reads the next part of the object (writable: references are replaced in place).
UINT8 bip_xp_parse(tBIP_XP_STATE* p_st, UINT8* p_data, UINT16 len);
// Frees the tables a filled record owns and clears their pointers and counts.
void bip_xml_free(tBIP_XML_OBJ* p_obj);

// ----- Roles, operations and services -----------------------------------------------------------------

// Role handles; a role's index (handle - 4) sits in bits 6-7 of its message events.
constexpr UINT8 BIP_HANDLE_INITIATOR = 4;      // primary connection (client)
constexpr UINT8 BIP_HANDLE_REF_SERVICE = 5;    // initiator's secondary service (server)
constexpr UINT8 BIP_HANDLE_REF_CONN = 6;       // responder's secondary connection (client)
constexpr UINT8 BIP_HANDLE_RESPONDER = 7;      // responder's primary service (server)
constexpr UINT8 BIP_NUM_ROLES = 4;

// Operations: GET 1-9, PUT 128-134.
constexpr UINT8 BIP_OP_GET_CAPS = 1;
constexpr UINT8 BIP_OP_GET_LIST = 2;
constexpr UINT8 BIP_OP_GET_PROPS = 3;
constexpr UINT8 BIP_OP_GET_IMAGE = 4;
constexpr UINT8 BIP_OP_GET_THUMB = 5;
constexpr UINT8 BIP_OP_GET_ATTACH = 6;
constexpr UINT8 BIP_OP_GET_PARTIAL = 7;
constexpr UINT8 BIP_OP_GET_MONITOR = 8;
constexpr UINT8 BIP_OP_GET_STATUS = 9;
constexpr UINT8 BIP_OP_PUT_IMAGE = 128;
constexpr UINT8 BIP_OP_PUT_THUMB = 129;
constexpr UINT8 BIP_OP_PUT_ATTACH = 130;
constexpr UINT8 BIP_OP_REMOTE_DISPLAY = 131;
constexpr UINT8 BIP_OP_DELETE_IMAGE = 132;
constexpr UINT8 BIP_OP_START_PRINT = 133;
constexpr UINT8 BIP_OP_START_ARCHIVE = 134;
constexpr UINT8 BIP_OP_PUT_CONTINUE = 135;  // a server user's answer that lets a PUT go on
constexpr UINT8 BIP_OP_ABORTING = 136;      // a server operation being aborted

// Services (index 1-8).
constexpr UINT8 BIP_SVC_IMAGE_PUSH = 1;
constexpr UINT8 BIP_SVC_IMAGE_PULL = 2;
constexpr UINT8 BIP_SVC_ADV_PRINTING = 3;
constexpr UINT8 BIP_SVC_AUTO_ARCHIVE = 4;
constexpr UINT8 BIP_SVC_REMOTE_CAMERA = 5;
constexpr UINT8 BIP_SVC_REMOTE_DISPLAY = 6;
constexpr UINT8 BIP_SVC_REF_OBJECTS = 7;
constexpr UINT8 BIP_SVC_ARCH_OBJECTS = 8;
constexpr UINT8 BIP_NUM_SERVICES = 8;

// Message events of the BTU task: BT_EVT_TO_BIP_CMDS | (index << 6) | command.
constexpr UINT8 BIP_CMD_CI_OPEN = 1;
constexpr UINT8 BIP_CMD_CI_READ = 2;
constexpr UINT8 BIP_CMD_CI_WRITE = 3;
constexpr UINT8 BIP_CMD_OBX_CONN = 4;
constexpr UINT8 BIP_CMD_OBX_PSWD = 5;
constexpr UINT8 BIP_CMD_OBX_CLOSE = 6;
constexpr UINT8 BIP_CMD_OBX_EVT = 7;
constexpr UINT8 BIP_CMD_CLOSE_CMPL = 8;
constexpr UINT8 BIP_CMD_API_START = 9;
constexpr UINT8 BIP_CMD_API_STOP = 10;
constexpr UINT8 BIP_CMD_API_AUTH = 11;
constexpr UINT8 BIP_CMD_API_GET = 12;
constexpr UINT8 BIP_CMD_API_PUT = 13;
constexpr UINT8 BIP_CMD_API_ABORT = 14;
constexpr UINT8 BIP_CMD_SND_ABORT = 15;
constexpr UINT8 BIP_CMD_SDP_RESULT = 16;

// One operation: its Type header, its bit among the supported functions, and the user event with
// which each role reports it (0: the role refuses it), by role index.
struct tBIP_OP_INFO {
  UINT8 b_op;
  const char* p_type;
  UINT32 function;
  UINT8 event[BIP_NUM_ROLES];
};

// One service: its OBEX Target (and Who), the feature bits that select it on the responder, and
// the functions that may run on it.
struct tBIP_SVC_INFO {
  UINT8 index;
  UINT8 target[16];
  UINT16 features;
  UINT32 functions;
};

// The operation's row; null for a b_op outside 1-9 and 128-134.
const tBIP_OP_INFO* bip_op_info(UINT8 b_op);
// The service's row; null outside 1-8.
const tBIP_SVC_INFO* bip_svc_info(UINT8 index);
// The service whose Target this is (BIP_SVC_*), 0 when none.
UINT8 bip_svc_by_target(const UINT8* p_target, UINT16 len);
// The role's user event for the operation; 0 when the role refuses it (or either is unknown).
UINT8 bip_op_event(UINT8 handle, UINT8 b_op);
UINT16 bip_msg_event(UINT8 handle, UINT8 cmd);
// The role handle and command of a message event; FALSE when it is not an imaging event.
BOOLEAN bip_msg_split(UINT16 event, UINT8* p_handle, UINT8* p_cmd);
// The command's name for the traces ("" above 16).
const char* bip_cmd_name(UINT8 cmd);
// An image handle from a peer: exactly 7 decimal digits (then only a NUL, when the text goes on).
BOOLEAN bip_valid_img_handle(const char* p_handle, size_t len);

// ----- Requests on the wire ---------------------------------------------------------------------------

constexpr UINT8 BIP_HI_IMG_DESCR = 0x71;  // Img-Descriptor (byte sequence)

// Application parameter tags.
constexpr UINT8 BIP_AP_NB_RETURNED_HANDLES = 1;
constexpr UINT8 BIP_AP_LIST_START_OFFSET = 2;
constexpr UINT8 BIP_AP_LATEST_CAPTURED = 3;
constexpr UINT8 BIP_AP_PARTIAL_LENGTH = 4;
constexpr UINT8 BIP_AP_PARTIAL_OFFSET = 5;
constexpr UINT8 BIP_AP_TOTAL_SIZE = 6;
constexpr UINT8 BIP_AP_END_FLAG = 7;
constexpr UINT8 BIP_AP_REMOTE_DISPLAY = 8;
constexpr UINT8 BIP_AP_SERVICE_ID = 9;
constexpr UINT8 BIP_AP_STORE_FLAG = 10;

constexpr UINT16 BIP_SERVICE_ID_LEN = 16;

// The fields of a GET request; which of them travel depends on the operation.
struct tBIP_GET_REQ {
  char img_handle[BIP_HANDLE_SIZE];
  UINT16 nb_returned_handles;
  UINT16 list_start_offset;
  UINT8 latest_captured;
  tBIP_FILTER filter;
  BOOLEAN has_image_desc;
  tBIP_IMAGE_FORMAT image_desc;
  char name[BIP_ATTACH_NAME_SIZE];  // attachment (GetLinkedAttachment) or object (GetPartialImage)
  UINT32 partial_length;
  UINT32 partial_offset;
  UINT8 store_flag;
  char local_file[260];  // client: the local file that takes the object (GET 4-8); never sent
};

// The fields of a PUT request.
struct tBIP_PUT_REQ {
  char name[BIP_ATTACH_NAME_SIZE];  // PutImage: the image's file name
  char img_handle[BIP_HANDLE_SIZE];
  tBIP_IMAGE_FORMAT image_desc;
  tBIP_ATTACH_DESC attach;
  UINT8 display;  // RemoteDisplay: 1-4
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  char local_file[260];  // client: the local file whose bytes are the body (empty for PutImage: name); never sent
};

// Adds the headers of a GET or PUT request after its Type; FALSE when a header or descriptor
// could not be built ("Bad XML object" for a descriptor).
BOOLEAN bip_add_get_hdrs(BT_HDR* p_pkt, UINT8 b_op, const tBIP_GET_REQ* p_req);
BOOLEAN bip_add_put_hdrs(BT_HDR* p_pkt, UINT8 b_op, const tBIP_PUT_REQ* p_req);
// Reads a GET or PUT request that a server received. Returns 0x20 when it is understood (*p_b_op
// and the record filled), 0x40 (Bad Request) for a missing or malformed header, an image handle
// that is not seven digits, an application parameter of the wrong size, or a Type that names no
// imaging operation. A PUT of "x-bt/img-img" without a body and with a handle is
// DeleteImage.
UINT8 bip_read_get_req(BT_HDR* p_pkt, UINT8* p_b_op, tBIP_GET_REQ* p_req);
UINT8 bip_read_put_req(BT_HDR* p_pkt, UINT8* p_b_op, tBIP_PUT_REQ* p_req);

// The part of a file that a GetPartialImage answer carries: the Length and the EndFlag for a file
// of file_size bytes (-1: not known) asked from `offset` for `requested` bytes. An offset at or past
// the end gives Length 0 with EndFlag 1.
void bip_partial_span(INT32 file_size, UINT32 offset, UINT32 requested, UINT32* p_len, UINT8* p_end_flag);

// ----- The roles' API -----------------------------------------------------------------------------------
// Every call but BIP_Init, BIP_SetFsCbacks, BIP_SetTraceLevel and BIP_CheckService copies its
// parameters into a message for the BTU task; the answer comes later through the role's callback.

typedef UINT8 tBIP_STATUS;
constexpr tBIP_STATUS BIP_SUCCESS = 0;
constexpr tBIP_STATUS BIP_NO_RESOURCES = 3;
constexpr tBIP_STATUS BIP_BAD_PARAMS = 4;   // missing data, or an operation the role may not run
constexpr tBIP_STATUS BIP_BAD_HANDLE = 6;

// Status of the user events.
constexpr UINT8 BIP_ST_OK = 0;
constexpr UINT8 BIP_ST_FAIL = 1;         // started: registration failed; error: bad object
constexpr UINT8 BIP_ST_STARTED = 2;      // started: already started
constexpr UINT8 BIP_ST_NO_RES = 3;       // error: out of resources
constexpr UINT8 BIP_ST_BAD_SERVICE = 4;  // started: bad parameters
constexpr UINT8 BIP_ST_CONN_FAIL = 5;    // connected: connect failed
constexpr UINT8 BIP_ST_NOT_AVAIL = 6;    // error: function not available

// Fixed user events; the operation events of the table above follow them.
constexpr UINT8 BIP_EVT_STARTED = 0;    // data: the role's handle (UINT8)
constexpr UINT8 BIP_EVT_CONNECTED = 1;  // data: tBIP_CONN_INFO
constexpr UINT8 BIP_EVT_AUTH = 2;       // data: BOOLEAN user id required
constexpr UINT8 BIP_EVT_ERROR = 3;      // data: the error's text
constexpr UINT8 BIP_EVT_CLOSED = 4;
constexpr UINT8 BIP_EVT_TIMEOUT = 5;
constexpr UINT8 BIP_EVT_SDP = 6;        // clients: data tBIP_SDP_INFO, status 1 "Service not found"
constexpr UINT8 BIP_EVT_ABORTED = 6;    // servers: the client aborted the operation
constexpr UINT8 BIP_EVT_OP_DONE = 7;    // clients: abort complete; servers: a GET answered to its end
constexpr UINT8 BIP_EVT_PUT_RESULT = 8;  // clients: data tBIP_PUT_RESULT, status its response code
constexpr UINT8 BIP_EVT_GET_DONE = 9;    // clients: a GET ended with success; status the response code
constexpr UINT8 BIP_EVT_PUT_RECEIVED = 14;  // servers: a PUT's object is written and its file closed

// Texts of BIP_EVT_ERROR.
extern const char BIP_ERR_OPEN[];      // "Can not open the file"
extern const char BIP_ERR_GET[];       // "Cannot send Get Request"
extern const char BIP_ERR_PUT[];       // "Cannot send Put Request"
extern const char BIP_ERR_XML[];       // "Bad XML object"
extern const char BIP_ERR_SDP_BUSY[];  // "SDP DB busy"
extern const char BIP_ERR_GET_OP[];    // "Bad Get Op"
extern const char BIP_ERR_PUT_OP[];    // "Bad Put Op"
extern const char BIP_ERR_NO_SERVICE[];  // "Service not found"

// Response codes of the imaging exchanges beyond the OBEX ones.
constexpr UINT8 BIP_RSP_PARTIAL_CONTENT = 0x26;  // PutImage answered so: the responder wants the thumbnail

typedef void(tBIP_CBACK)(UINT8 event, void* p_data, UINT8 status);

struct tBIP_CONN_INFO {
  BD_ADDR bd_addr;
  UINT16 peer_mtu;
  UINT8 service;  // BIP_SVC_*
};

struct tBIP_SDP_INFO {
  UINT8 scn;
  UINT8 capabilities;
  UINT16 features;
  UINT32 functions;
};

// What a client's GET operation event carries: the part of the result the response brought.
struct tBIP_GET_RESULT {
  UINT8 b_op;
  UINT8 rsp_code;
  BOOLEAN final;       // this part completes the object (also the callback's status)
  tBIP_XML_OBJ* p_obj;  // GET 1-3: the object read so far
  UINT16 nb_returned_handles;
  UINT32 length;       // Length header (GetImage, GetPartialImage), 0 when absent
  UINT32 total_size;   // GetPartialImage
  UINT8 end_flag;      // GetPartialImage
  char img_handle[BIP_HANDLE_SIZE];  // GetMonitoringImage
  UINT32 bytes;        // body bytes written to the file by this response
};

struct tBIP_PUT_RESULT {
  UINT8 b_op;
  UINT8 rsp_code;
  char img_handle[BIP_HANDLE_SIZE];  // PutImage: the handle the responder gave
};

// What a server's operation event carries.
struct tBIP_SR_REQ {
  UINT8 b_op;
  tBIP_GET_REQ get;  // GET requests
  tBIP_PUT_REQ put;  // PUT requests
  INT32 length;      // PUT: the Length header, -1 when absent
};

constexpr UINT16 BIP_FILE_NAME_SIZE = 260;

// A server's answer to a GET. rsp_code 0x20 (or 0x10 for GetStatus) lets the object go; GetStatus
// with 0 is answered from the state of the secondary connection.
struct tBIP_GET_RSP {
  UINT8 rsp_code;
  const tBIP_IMAGING_CAPS* p_caps;   // 1
  const tBIP_IMAGES_LIST* p_list;    // 2 (entries, and the filter that was applied)
  const tBIP_IMAGE_PROPS* p_props;   // 3
  char file_name[BIP_FILE_NAME_SIZE];  // 4-8: the local file to send
  char img_handle[BIP_HANDLE_SIZE];  // 8
};

// A server's answer to a PUT: with BIP_OP_PUT_CONTINUE the file that takes the body (empty: the PUT
// carries none); with the PUT's own b_op the final answer and, for PutImage and RemoteDisplay, the
// image handle given.
struct tBIP_PUT_RSP {
  UINT8 rsp_code;
  char img_handle[BIP_HANDLE_SIZE];
  char file_name[BIP_FILE_NAME_SIZE];
};

struct tBIP_START_INITIATOR {
  UINT8 service;  // 1-6
  tBIP_CBACK* p_cback;
  BD_ADDR bd_addr;
  UINT8 sec_mask;
  UINT8 scn;  // 0: found by SDP
  UINT8 app_id;
};

struct tBIP_START_RESPONDER {
  tBIP_CBACK* p_cback;
  tGAP_COD cod;
  UINT8 cod_cmd;  // GAP_SET_COD_*; 0 leaves the class as it is
  UINT32 functions;
  UINT8 capabilities;
  UINT16 features;
  UINT8 scn;  // 0: allocated
  UINT64 capacity;
  char service_name[BIP_FRIENDLY_NAME_SIZE + 11];
  UINT8 sec_mask;
  UINT8 app_id;
};

// The initiator's secondary service (referenced or archived objects).
struct tBIP_START_REF_SERVICE {
  UINT32 functions;
  tBIP_CBACK* p_cback;
  UINT8 scn;  // 0: allocated
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  UINT8 service;  // BIP_SVC_REF_OBJECTS or BIP_SVC_ARCH_OBJECTS
  UINT8 sec_mask;
  char service_name[BIP_FRIENDLY_NAME_SIZE + 11];
  UINT8 app_id;
};

// The responder's secondary connection, towards the peer of its primary one.
struct tBIP_CON_REF_SERVICE {
  tBIP_CBACK* p_cback;
  UINT8 service;  // BIP_SVC_REF_OBJECTS or BIP_SVC_ARCH_OBJECTS
  UINT8 service_id[BIP_SERVICE_ID_LEN];
  UINT8 sec_mask;
  UINT8 app_id;
};

// The file call-backs. open, read and write answer later with GOEP_OpenRsp, GOEP_ReadRsp and
// GOEP_WriteRsp with the event given (status 0 ok, 4 end of file, other failure); close and seek
// at once. A file opened with BIP_FS_O_CREATE is written to a temporary that takes its name at
// close; a seek with BIP_FS_SEEK_DISCARD before the close drops what was written instead.
constexpr UINT16 BIP_FS_O_RDONLY = 0;
constexpr UINT16 BIP_FS_O_CREATE = 0x1102;
constexpr UINT16 BIP_FS_OK = 0;
constexpr UINT16 BIP_FS_EOF = 4;
constexpr UINT8 BIP_FS_SEEK_SET = 0;
constexpr UINT8 BIP_FS_SEEK_DISCARD = 3;
constexpr int BIP_FS_NO_FD = -1;
struct tBIP_FS_CBACKS {
  void (*open)(const char* p_name, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id);
  void (*close)(int fd, UINT8 app_id);
  void (*read)(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*write)(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*seek)(int fd, INT32 offset, UINT8 origin, UINT8 app_id);
};

extern "C" {
UINT8 BIP_Init(void);
void BIP_SetFsCbacks(const tBIP_FS_CBACKS* p_cbacks);
void BIP_SetTraceLevel(UINT8 level);
// The service (BIP_SVC_*) the role is connected to, 0 otherwise.
UINT8 BIP_CheckService(UINT8 handle);
tBIP_STATUS BIP_StartInitiator(const tBIP_START_INITIATOR* p_start);
tBIP_STATUS BIP_StopInitiator(void);
tBIP_STATUS BIP_StartResponder(const tBIP_START_RESPONDER* p_start);
tBIP_STATUS BIP_StopResponder(void);
tBIP_STATUS BIP_StartRefService(const tBIP_START_REF_SERVICE* p_start);
tBIP_STATUS BIP_StopRefService(void);
// 3 when the responder has no connection whose peer it could reach.
tBIP_STATUS BIP_ConRefService(const tBIP_CON_REF_SERVICE* p_params);
tBIP_STATUS BIP_DisconRefService(void);
// Disconnects the service's current client (handle 5 or 7) without stopping the service; other handles 4.
tBIP_STATUS BIP_Close(UINT8 handle);
tBIP_STATUS BIP_Auth(UINT8 handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                     UINT8 userid_len);
tBIP_STATUS BIP_GetRequest(UINT8 handle, UINT8 b_op, const tBIP_GET_REQ* p_req);
tBIP_STATUS BIP_PutRequest(UINT8 handle, UINT8 b_op, const tBIP_PUT_REQ* p_req);
tBIP_STATUS BIP_AbortRequest(UINT8 handle);
tBIP_STATUS BIP_GetResponse(UINT8 handle, UINT8 b_op, const tBIP_GET_RSP* p_rsp);
tBIP_STATUS BIP_PutResponse(UINT8 handle, UINT8 b_op, const tBIP_PUT_RSP* p_rsp);
}  // extern "C"

// The responder's offer: TRUE when its features, functions and capabilities fit together, else
// FALSE with *p_why the failure's text.
BOOLEAN bip_validate_responder(UINT16 features, UINT32 functions, UINT8 capabilities, const char** p_why);

// Fills btu_seams.BIP_Init and registers the 0x6300 route (the stack's layer table).
void bip_install_seams(void);
