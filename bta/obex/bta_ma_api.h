// Message access objects shared by the message access client and server: the bMessage model with
// its text writer and reader, the text streams (over a memory buffer or a file) that every MAP
// text builder writes through, the MAP name tables, the message handle in hexadecimal, and the
// folder-listing, message-listing and event-report texts.
//
// Everything runs in the caller's task; nothing here keeps global state. Every record and every
// copied text is a GKI buffer of its own.
#pragma once

#include "base/bt_types.h"

// ----- Codes ---------------------------------------------------------------------------------------

typedef UINT8 tBTA_MA_MSG_TYPE;  // single bits, so that a server can combine them into a mask
constexpr tBTA_MA_MSG_TYPE BTA_MA_MSG_TYPE_EMAIL = 0x01;
constexpr tBTA_MA_MSG_TYPE BTA_MA_MSG_TYPE_SMS_GSM = 0x02;
constexpr tBTA_MA_MSG_TYPE BTA_MA_MSG_TYPE_SMS_CDMA = 0x04;
constexpr tBTA_MA_MSG_TYPE BTA_MA_MSG_TYPE_MMS = 0x08;

typedef UINT8 tBTA_MA_CHARSET;
constexpr tBTA_MA_CHARSET BTA_MA_CHARSET_NATIVE = 0;
constexpr tBTA_MA_CHARSET BTA_MA_CHARSET_UTF_8 = 1;
constexpr tBTA_MA_CHARSET BTA_MA_CHARSET_UNKNOWN = 2;  // what a missing body reports

typedef UINT8 tBTA_MA_BMSG_ENCODING;  // 0 "8BIT" .. 13 "C-LATIN"
constexpr tBTA_MA_BMSG_ENCODING BTA_MA_BMSG_ENC_8BIT = 0;
constexpr tBTA_MA_BMSG_ENCODING BTA_MA_BMSG_ENC_G7BIT = 1;
constexpr tBTA_MA_BMSG_ENCODING BTA_MA_BMSG_ENC_C_LATIN = 13;

typedef UINT8 tBTA_MA_BMSG_LANGUAGE;  // 0 none, 1 "UNKNOWN" .. 10 "HEBREW"
constexpr tBTA_MA_BMSG_LANGUAGE BTA_MA_BMSG_LANG_UNSPECIFIED = 0;
constexpr tBTA_MA_BMSG_LANGUAGE BTA_MA_BMSG_LANG_ENGLISH = 5;
constexpr tBTA_MA_BMSG_LANGUAGE BTA_MA_BMSG_LANG_HEBREW = 10;

typedef UINT8 tBTA_MA_STATUS;
constexpr tBTA_MA_STATUS BTA_MA_STATUS_OK = 0;
constexpr tBTA_MA_STATUS BTA_MA_STATUS_FAIL = 1;     // also: a memory stream is full, a write failed
constexpr tBTA_MA_STATUS BTA_MA_STATUS_NO_FILE = 2;  // the file of a file stream did not open

typedef UINT8 tBTA_MA_VCARD_PROPERTY;
constexpr tBTA_MA_VCARD_PROPERTY BTA_MA_VCARD_PROP_N = 0;
constexpr tBTA_MA_VCARD_PROPERTY BTA_MA_VCARD_PROP_FN = 1;
constexpr tBTA_MA_VCARD_PROPERTY BTA_MA_VCARD_PROP_TEL = 2;
constexpr tBTA_MA_VCARD_PROPERTY BTA_MA_VCARD_PROP_EMAIL = 3;
constexpr UINT8 BTA_MA_VCARD_PROP_MAX = 4;

typedef UINT8 tBTA_MA_VCARD_VERSION;
constexpr tBTA_MA_VCARD_VERSION BTA_MA_VCARD_VERSION_21 = 0;
constexpr tBTA_MA_VCARD_VERSION BTA_MA_VCARD_VERSION_30 = 1;

// Envelopes nest at most this deep (an envelope, its nested one and that one's nested one).
constexpr UINT8 BTA_MA_BMSG_MAX_ENV_DEPTH = 3;

constexpr UINT8 BTA_MA_HANDLE_SIZE = 8;  // message handle: 64 bits, most significant byte first
constexpr UINT8 BTA_MA_HANDLE_TEXT_LEN = 16;
typedef UINT8 tBTA_MA_MSG_HANDLE[BTA_MA_HANDLE_SIZE];

// Event types of an event report, 0 to 9.
typedef UINT8 tBTA_MA_EVT_TYPE;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_NEW_MSG = 0;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_DELIVERY_SUCCESS = 1;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_SENDING_SUCCESS = 2;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_DELIVERY_FAILURE = 3;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_SENDING_FAILURE = 4;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_MEMORY_FULL = 5;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_MEMORY_AVAILABLE = 6;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_MSG_DELETED = 7;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_MSG_SHIFT = 8;
constexpr tBTA_MA_EVT_TYPE BTA_MA_EVT_READ_STATUS_CHANGED = 9;

// Reception status of a listed message.
constexpr UINT8 BTA_MA_RCV_STATUS_COMPLETE = 0;
constexpr UINT8 BTA_MA_RCV_STATUS_FRACTIONED = 1;
constexpr UINT8 BTA_MA_RCV_STATUS_NOTIFICATION = 2;

// ----- bMessage model -------------------------------------------------------------------------------

struct tBTA_MA_VCARD_PROP {
  char* p_param;  // the text after the first ";" of the property name; may be null
  char* p_value;
  tBTA_MA_VCARD_PROP* p_next;  // next property of the same name
};

struct tBTA_MA_BMSG_VCARD {
  tBTA_MA_VCARD_VERSION version;
  tBTA_MA_VCARD_PROP* p_prop[BTA_MA_VCARD_PROP_MAX];  // indexed by tBTA_MA_VCARD_PROPERTY
  tBTA_MA_BMSG_VCARD* p_next;
};

// One piece of message text; the pieces of a content part are written back to back.
struct tBTA_MA_BMSG_MESSAGE {
  char* p_text;
  tBTA_MA_BMSG_MESSAGE* p_next;
};

struct tBTA_MA_BMSG_CONTENT {
  tBTA_MA_BMSG_MESSAGE* p_message;  // first piece
  tBTA_MA_BMSG_MESSAGE* p_last;     // last piece, where the next one is appended
  tBTA_MA_BMSG_MESSAGE* p_cursor;   // reading position of BTA_MaBmsgGet(Next)MsgContent
  tBTA_MA_BMSG_CONTENT* p_next;
};

struct tBTA_MA_BMSG_BODY {
  UINT16 part_id;
  BOOLEAN is_multipart;
  tBTA_MA_BMSG_ENCODING encoding;
  tBTA_MA_BMSG_LANGUAGE language;
  tBTA_MA_CHARSET charset;
  tBTA_MA_BMSG_CONTENT* p_content;
};

struct tBTA_MA_BMSG_ENVELOPE {
  tBTA_MA_BMSG_VCARD* p_recip;
  tBTA_MA_BMSG_ENVELOPE* p_next_env;
  tBTA_MA_BMSG_BODY* p_body;
};

struct tBTA_MA_BMSG {
  UINT8 read_status;  // 1 read, 0 unread
  tBTA_MA_MSG_TYPE msg_type;
  char* p_folder;
  tBTA_MA_BMSG_VCARD* p_orig;
  tBTA_MA_BMSG_ENVELOPE* p_envelope;
};

// A null object makes a setter do nothing and an adder or getter return null (or 0).
tBTA_MA_BMSG* BTA_MaBmsgCreate(void);
void BTA_MaBmsgFree(tBTA_MA_BMSG* p_bmsg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG* p_bmsg);  // replaces an existing one
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);  // replaces an existing one
tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);  // replaces an existing one
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG* p_bmsg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_PROPERTY prop,
                                           const char* p_value, const char* p_param);

void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG* p_bmsg, UINT8 read_status);
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG* p_bmsg, tBTA_MA_MSG_TYPE msg_type);
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG* p_bmsg, const char* p_folder);
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id);
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_ENCODING encoding);
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_CHARSET charset);
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_LANGUAGE language);
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_VERSION version);

UINT8 BTA_MaBmsgGetReadSts(const tBTA_MA_BMSG* p_bmsg);
tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(const tBTA_MA_BMSG* p_bmsg);
const char* BTA_MaBmsgGetFolder(const tBTA_MA_BMSG* p_bmsg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(const tBTA_MA_BMSG* p_bmsg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(const tBTA_MA_BMSG_VCARD* p_vcard);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(const tBTA_MA_BMSG* p_bmsg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(const tBTA_MA_BMSG_CONTENT* p_content);
// Sets the reading position to the first piece and returns its text; null when there is none.
const char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
// Moves the reading position on; null at the end.
const char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
UINT16 BTA_MaBmsgGetBodyPartid(const tBTA_MA_BMSG_BODY* p_body);
BOOLEAN BTA_MaBmsgIsBodyMultiPart(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(const tBTA_MA_BMSG_BODY* p_body);  // UNKNOWN for null
tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(const tBTA_MA_BMSG_VCARD* p_vcard);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(const tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_PROPERTY prop);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(const tBTA_MA_VCARD_PROP* p_prop);
const char* BTA_MaBmsgGetVcardPropValue(const tBTA_MA_VCARD_PROP* p_prop);
const char* BTA_MaBmsgGetVcardPropParam(const tBTA_MA_VCARD_PROP* p_prop);

// ----- Streams --------------------------------------------------------------------------------------

constexpr UINT8 BTA_MA_STREAM_TYPE_MEM = 0;
constexpr UINT8 BTA_MA_STREAM_TYPE_FILE = 1;

// The stream does not own its memory buffer. Once the status is not OK nothing more is written.
struct tBTA_MA_STREAM {
  UINT8 type;  // BTA_MA_STREAM_TYPE_*
  tBTA_MA_STATUS status;
  UINT16 size;  // memory: size of the buffer (writing) or of the text (reading)
  int fd;       // file: descriptor from bta_ma_co_open, -1 when closed
  UINT8* p_buffer;
  UINT8* p_next;  // memory: next byte to write or read
};

BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM* p_stream, UINT8* p_buffer, UINT16 size);
// Opens the file with bta_ma_co_open and the caller's open flags (BTA_FS_O_*); a file that does not
// open leaves the status BTA_MA_STATUS_NO_FILE and returns FALSE.
BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM* p_stream, const char* p_path, int oflags);
// Closes a file stream's descriptor (result of bta_ma_co_close); a memory stream gives 0.
int BTA_MaCloseStream(tBTA_MA_STREAM* p_stream);

// Each writer appends to the stream and returns whether its status is still OK. A memory stream
// takes the part of a text that fits and then fails; a file stream fails on any short write.
BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM* p_stream, const char* p_text);
BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM* p_stream, const UINT8* p_data, UINT16 len);
BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM* p_stream, UINT32 value);
BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM* p_stream, BOOLEAN flag);
// Lowercase hexadecimal from the first non-zero byte; an all-zero handle writes nothing.
BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle);
// Text for an XML attribute value: " & ' < > become references.
BOOLEAN bta_ma_stream_escaped(tBTA_MA_STREAM* p_stream, const char* p_text);
BOOLEAN bta_ma_stream_ok(const tBTA_MA_STREAM* p_stream);
UINT16 bta_ma_stream_used_size(const tBTA_MA_STREAM* p_stream);

// ----- Names and conversions ------------------------------------------------------------------------

const char* bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE msg_type);  // null outside the table
BOOLEAN bta_ma_str_to_msg_typ(const char* p_text, tBTA_MA_MSG_TYPE* p_type);
BOOLEAN bta_ma_str_to_charset(const char* p_text, tBTA_MA_CHARSET* p_charset);  // any letter case
BOOLEAN bta_ma_str_to_encoding(const char* p_text, tBTA_MA_BMSG_ENCODING* p_encoding);
BOOLEAN bta_ma_str_to_language(const char* p_text, tBTA_MA_BMSG_LANGUAGE* p_language);
const char* bta_ma_encoding_to_string(tBTA_MA_BMSG_ENCODING encoding);  // null outside the table
const char* bta_ma_language_to_string(tBTA_MA_BMSG_LANGUAGE language);  // "" for none
const char* bta_ma_evt_typ_to_string(tBTA_MA_EVT_TYPE evt_type);
const char* bta_ma_rcv_status_to_string(UINT8 rcv_status);
// Up to 16 hexadecimal characters into the handle (the last 8 into bytes 4-7, those before into
// bytes 0-3); reading stops at the first character that is not a hexadecimal digit. A null or
// longer text gives FALSE and a zero handle.
BOOLEAN bta_mse_convert_hex_str_to_64bit_handle(const char* p_text, tBTA_MA_MSG_HANDLE handle);
// The "LENGTH" of a body: per content part 22 (its BEGIN and END lines) plus the text.
UINT32 bta_ma_get_body_length(const tBTA_MA_BMSG_BODY* p_body);

// ----- bMessage text --------------------------------------------------------------------------------

tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(const tBTA_MA_BMSG* p_bmsg, tBTA_MA_STREAM* p_stream);
// Reads into an empty bMessage from BTA_MaBmsgCreate. OK only once the closing END was read;
// what was read before a failure stays in the bMessage.
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG* p_bmsg, tBTA_MA_STREAM* p_stream);

// ----- Listing and event-report texts ---------------------------------------------------------------
// Attribute values are escaped; each returns whether the stream's status is still OK.

// The head, and " <parent-folder/>" below the root.
BOOLEAN bta_ma_stream_folder_list_head(tBTA_MA_STREAM* p_stream, BOOLEAN is_root);
BOOLEAN bta_ma_stream_folder_list_entry(tBTA_MA_STREAM* p_stream, const char* p_name);
BOOLEAN bta_ma_stream_folder_list_end(tBTA_MA_STREAM* p_stream);

// Bits of the present mask (the MAP ParameterMask) of a message-listing entry.
constexpr UINT32 BTA_MA_ML_MASK_SUBJECT = 0x0001;
constexpr UINT32 BTA_MA_ML_MASK_DATETIME = 0x0002;
constexpr UINT32 BTA_MA_ML_MASK_SENDER_NAME = 0x0004;
constexpr UINT32 BTA_MA_ML_MASK_SENDER_ADDRESSING = 0x0008;
constexpr UINT32 BTA_MA_ML_MASK_RECIPIENT_NAME = 0x0010;
constexpr UINT32 BTA_MA_ML_MASK_RECIPIENT_ADDRESSING = 0x0020;
constexpr UINT32 BTA_MA_ML_MASK_TYPE = 0x0040;
constexpr UINT32 BTA_MA_ML_MASK_SIZE = 0x0080;
constexpr UINT32 BTA_MA_ML_MASK_RECEPTION_STATUS = 0x0100;
constexpr UINT32 BTA_MA_ML_MASK_TEXT = 0x0200;
constexpr UINT32 BTA_MA_ML_MASK_ATTACHMENT_SIZE = 0x0400;
constexpr UINT32 BTA_MA_ML_MASK_PRIORITY = 0x0800;
constexpr UINT32 BTA_MA_ML_MASK_READ = 0x1000;
constexpr UINT32 BTA_MA_ML_MASK_SENT = 0x2000;
constexpr UINT32 BTA_MA_ML_MASK_PROTECTED = 0x4000;
constexpr UINT32 BTA_MA_ML_MASK_REPLYTO_ADDRESSING = 0x8000;

constexpr UINT16 BTA_MA_ML_TEXT_LEN = 256;
constexpr UINT16 BTA_MA_ML_DATETIME_LEN = 20;
constexpr UINT16 BTA_MA_ML_ENTRY_BUF_SIZE = 2200;  // an entry's text must fit this
constexpr UINT16 BTA_MA_EVT_REPORT_BUF_SIZE = 1536;

// One message of a listing, as the store fills it. A field is written only when its mask bit is
// set; the handle always.
struct tBTA_MSE_MSG_LIST_ENTRY {
  UINT32 present_mask;
  UINT32 size;
  UINT32 attachment_size;
  BOOLEAN text;
  BOOLEAN priority;
  BOOLEAN read;
  BOOLEAN sent;
  BOOLEAN is_protected;
  tBTA_MA_MSG_HANDLE handle;
  tBTA_MA_MSG_TYPE type;
  UINT8 reception_status;
  char subject[BTA_MA_ML_TEXT_LEN + 1];
  char date_time[BTA_MA_ML_DATETIME_LEN + 1];
  char sender_name[BTA_MA_ML_TEXT_LEN + 1];
  char sender_addressing[BTA_MA_ML_TEXT_LEN + 1];
  char recipient_name[BTA_MA_ML_TEXT_LEN + 1];
  char recipient_addressing[BTA_MA_ML_TEXT_LEN + 1];
  char replyto_addressing[BTA_MA_ML_TEXT_LEN + 1];
};

BOOLEAN bta_ma_stream_msg_list_head(tBTA_MA_STREAM* p_stream);
// FALSE also for a type or reception status without a name: the entry must not be sent.
BOOLEAN bta_ma_stream_msg_list_entry(tBTA_MA_STREAM* p_stream, const tBTA_MSE_MSG_LIST_ENTRY* p_entry);
BOOLEAN bta_ma_stream_msg_list_end(tBTA_MA_STREAM* p_stream);

// One event report. Texts may be null or empty.
struct tBTA_MA_EVT_REPORT {
  tBTA_MA_EVT_TYPE evt_type;
  tBTA_MA_MSG_HANDLE handle;
  const char* p_folder;
  const char* p_old_folder;  // MessageShift only
  tBTA_MA_MSG_TYPE msg_type;
  // Version 1.1 only.
  const char* p_datetime;
  const char* p_subject;
  const char* p_sender_name;
  const char* p_priority;
};

// Version 1.1 of the report (with its extended fields) for a peer whose features have this bit.
constexpr UINT32 BTA_MA_FEAT_EXT_EVT_REPORT = 0x40;

// The whole report; FALSE (the report must not be sent) when an event or message type has no name
// or the text does not fit.
BOOLEAN bta_ma_stream_evt_report(tBTA_MA_STREAM* p_stream, const tBTA_MA_EVT_REPORT* p_report, BOOLEAN v11);
