// XML for the OBEX objects: the incremental, event-driven, non-validating parser core that every
// object parser embeds, the folder- and vCard-listing objects (their writers and their readers), and
// the readers of message listings and event reports.
//
// The text comes from peers packet by packet, so everything here is bounded: no allocation, no
// recursion, a statement cut by the end of a packet is kept (under XML_PARTIAL_CAP bytes) and
// parsed again with the next packet, and no entity other than the five named ones and numeric
// character references is ever expanded (a DOCTYPE's internal subset is skipped unread).
#pragma once

#include <cstddef>

#include "base/bt_types.h"

// ----- Parser core ---------------------------------------------------------------------------------

// Events, the first argument of the object parser's callback.
constexpr UINT8 XML_TAG = 1;          // the name of a start tag was read
constexpr UINT8 XML_TAG_END = 2;      // ">" or "/>" of a start tag (flag 1 after "/>")
constexpr UINT8 XML_ATTRIBUTE = 3;    // an attribute and its value (references replaced)
constexpr UINT8 XML_CHARDATA = 4;     // non-blank character data (references replaced)
constexpr UINT8 XML_ETAG = 5;         // an end tag
constexpr UINT8 XML_PARTIAL = 6;      // the events since the last XML_RESUME_MARK are void
constexpr UINT8 XML_COPY = 7;         // saved text is being read again at the start of a block
constexpr UINT8 XML_END_QUERY = 8;    // the block was used up
constexpr UINT8 XML_RESUME_MARK = 9;  // a statement was completed: its events stand

// Parse statuses. A new status replaces the current one only when it is greater and the current
// one is not XML_ST_STOPPED.
constexpr UINT16 XML_ST_OK = 0;
constexpr UINT16 XML_ST_SKIPPED = 1;   // a processing instruction, CDATA section or declaration
constexpr UINT16 XML_ST_UNREAD = 3;    // returned only: saved text is still unread
constexpr UINT16 XML_ST_STOPPED = 4;   // a callback answered 0
constexpr UINT16 XML_ST_ERROR = 5;     // syntax error, or a statement left incomplete
constexpr UINT16 XML_ST_PARTIAL = 6;   // the block ended inside a statement; its text was saved

// Callback answers for events XML_TAG to XML_ETAG. Any other non-zero answer goes on.
constexpr UINT8 XML_CB_STOP = 0;  // stop now; the next call resumes at the start of the statement
constexpr UINT8 XML_CB_GO_ON = 1;
// The object is malformed beyond what the object parser follows: the parse ends with
// XML_ST_ERROR and every later call returns it without reading.
constexpr UINT8 XML_CB_ABORT = 0xFF;

// XML_PARTIAL flag word.
constexpr UINT16 XML_PARTIAL_SAVED = 0;    // the statement's text was saved for the next block
constexpr UINT16 XML_PARTIAL_STOP = 4;     // a callback stopped the parse
constexpr UINT16 XML_PARTIAL_DROPPED = 5;  // the statement was too long to save and is lost

// Size of the save store and of every object parser's partial buffer. A cut statement of this
// size or more is not saved.
constexpr UINT16 XML_PARTIAL_CAP = 512;
// Depth of an object parser's element-id stack; entry 0 is the document root.
constexpr UINT8 XML_STK_DEPTH = 7;
// Attributes of one start tag; a tag with more is a syntax error.
constexpr UINT8 XML_MAX_ATTRS = 32;

// One block of text. The core replaces references in place, so the bytes are writable.
struct tXML_INPUT {
  UINT32 reserved;  // ignored by the core
  UINT8* p_begin;
  UINT8* p_end;     // one past the last byte
};

// The record handed to the callback; its fields are rewritten before each call and point into the
// block, the partial buffer or the save store, valid only during the call.
struct tXML_EVT_RECORD {
  UINT8 stk[XML_STK_DEPTH];  // the object parser's element-id stack; the core never writes it
  UINT8 top;                 // index of the top entry of stk
  UINT16 flag;        // XML_TAG_END: 1 after "/>"; XML_PARTIAL: XML_PARTIAL_*; XML_COPY: saved status
  UINT8* p_prefix;    // tags, attributes and end tags: namespace prefix (before ":")
  UINT16 prefix_len;
  UINT8* p_name;      // tags, attributes and end tags: name
  UINT16 name_len;
  UINT8* p_value;     // XML_ATTRIBUTE: value; XML_TAG: its "<"; XML_CHARDATA: the text
  UINT16 value_len;
  UINT8 last;         // XML_CHARDATA: 0 when the text was cut by the end of the block
  UINT8* p_block;     // XML_COPY: where the new block's unread text begins
  UINT8* p_partial;   // XML_COPY: the partial buffer
  UINT16 partial_len;  // XML_COPY: bytes of saved text now in it
};

typedef UINT8(tXML_CBACK)(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr_data);

// Where each attribute of the start tag being parsed lies, so that a tag whose values were
// already decoded in place is reported again from here, never parsed twice.
struct tXML_ATTR_SPAN {
  UINT8* p_prefix;
  UINT16 prefix_len;
  UINT8* p_name;
  UINT16 name_len;
  UINT8* p_value;
  UINT16 value_len;
};

struct tXML_PARSER_STATE {
  tXML_INPUT input;       // the block being parsed
  UINT8* p_pos;           // next byte to read
  tXML_CBACK* p_cback;
  void* p_usr_data;
  tXML_EVT_RECORD rec;
  UINT8* p_resume;        // first byte of the first statement not yet completed
  UINT8* p_partial;       // the object parser's buffer from which saved text is read again
  UINT16 partial_cap;     // its size (XML_PARTIAL_CAP)
  UINT8* p_partial_end;   // end of the saved text in it
  BOOLEAN in_partial;     // p_pos reads the saved text; the block follows it
  UINT8* p_block_begin;   // the caller's begin of the block (input.p_begin moves past copied text)
  UINT16 status;
  UINT8 phase;            // XML_PHASE_*
  BOOLEAN stopped;        // the last call ended with XML_ST_STOPPED
  BOOLEAN failed;         // a syntax error ended the object
  // A start tag or character data decoded and then stopped by a callback: reported again from
  // here by the next call.
  UINT8 replay;           // XML_REPLAY_*
  UINT8 n_attrs;
  BOOLEAN replay_empty;
  UINT8* p_replay_lt;
  UINT8* p_replay_after;  // where reading goes on after the statement
  tXML_ATTR_SPAN tag;     // the tag's name (value: unused) or the character data (value)
  tXML_ATTR_SPAN attrs[XML_MAX_ATTRS];
  UINT8 store[XML_PARTIAL_CAP + 1];  // text of a cut statement kept between two blocks
  UINT16 store_len;
  UINT16 saved_status;
};

constexpr UINT8 XML_PHASE_PROLOG = 0;   // before the root element
constexpr UINT8 XML_PHASE_CONTENT = 2;  // the root start tag was read

constexpr UINT8 XML_REPLAY_NONE = 0;
constexpr UINT8 XML_REPLAY_TAG = 1;
constexpr UINT8 XML_REPLAY_CHARDATA = 2;

// Clears the whole state and stores the callback and its user data. The object parser then sets
// p_partial and partial_cap.
void XML_MulInit(tXML_PARSER_STATE* p_st, tXML_CBACK* p_cback, void* p_usr_data);
// Parses one block; callbacks happen during the call, in document order. Returns the status.
UINT16 XML_MulParse(tXML_PARSER_STATE* p_st, tXML_INPUT* p_input);

// Pushes an element id on the record's stack; FALSE (nothing written) when the stack is full.
BOOLEAN XML_StackPush(tXML_EVT_RECORD* p_rec, UINT8 id);

// ----- Listing writers -----------------------------------------------------------------------------
// Each writes its text at p_buf when *p_len (the room) holds it, sets *p_len to the bytes written
// and returns TRUE; when it does not fit it writes nothing, sets *p_len to 0 and returns FALSE.

struct tXML_FOLDER_ITEM {
  const char* p_name;
  UINT32 size;
  BOOLEAN is_folder;
  BOOLEAN read_only;
  BOOLEAN has_ctime;  // creation time, UTC
  UINT16 year;
  UINT8 month, day, hour, minute, second;
};

// The header, and " <parent-folder/>" when the folder is not the server's root.
BOOLEAN XML_FolderListHeader(char* p_buf, UINT16* p_len, BOOLEAN is_root);
// One entry; "." and ".." write nothing (TRUE, length 0). Names are escaped.
BOOLEAN XML_FolderListEntry(char* p_buf, UINT16* p_len, const tXML_FOLDER_ITEM* p_item);
// The closing tag, with no line feed after it.
BOOLEAN XML_FolderListEnd(char* p_buf, UINT16* p_len);

BOOLEAN XML_VlistHeader(char* p_buf, UINT16* p_len);
BOOLEAN XML_VlistEntry(char* p_buf, UINT16* p_len, const char* p_handle, const char* p_name);
BOOLEAN XML_VlistEnd(char* p_buf, UINT16* p_len);

// ----- Listing readers -----------------------------------------------------------------------------

// Results of XML_FolderParse and XML_VlistParse.
constexpr UINT8 XML_OBJ_ST_EMPTY = 0;     // release done, or block used up, listing not closed
constexpr UINT8 XML_OBJ_ST_PARTIAL = 1;   // the block ended inside a statement: give the next one
constexpr UINT8 XML_OBJ_ST_DONE = 2;      // the listing is complete
constexpr UINT8 XML_OBJ_ST_FULL = 3;      // the caller's entry array is full
constexpr UINT8 XML_OBJ_ST_NO_DATA = 4;   // nothing given, or nothing to turn into entries
constexpr UINT8 XML_OBJ_ST_NO_BUF = 5;    // no buffer for the records
constexpr UINT8 XML_OBJ_ST_NO_ROOM = 6;   // text storage full: call again with fresh storage
constexpr UINT8 XML_OBJ_ST_BAD = 7;       // malformed listing: nothing more is read from it

constexpr UINT16 XML_TEXT_LIMIT = 257;        // longest name or handle copied into an entry
constexpr UINT16 XML_FOLDER_RECORDS = 682;    // records of one folder-listing parse
constexpr UINT16 XML_VLIST_RECORDS = 183;     // records of one vCard-listing parse

// Intermediate record: a token of the block, kept until it becomes part of an entry. The value
// pointer is held as bytes so that a full buffer of records fits its GKI buffer.
struct tXML_LIST_RECORD {
  UINT8 value_ptr[sizeof(UINT8*)];
  UINT16 value_len;
  UINT8 id;
  UINT8 depth;
};

constexpr UINT8 XML_FOLDER_KIND_FOLDER = 0;
constexpr UINT8 XML_FOLDER_KIND_FILE = 1;
constexpr UINT8 XML_PERM_READ = 0x01;
constexpr UINT8 XML_PERM_WRITE = 0x02;
constexpr UINT8 XML_PERM_DELETE = 0x04;

struct tXML_FOLDER_ENTRY {
  UINT8* p_name;  // NUL-terminated, in the caller's storage; null when the element had none
  UINT32 size;
  UINT16 name_len;
  UINT8 kind;       // XML_FOLDER_KIND_*
  UINT8 user_perm;  // XML_PERM_*
};

struct tXML_VLIST_ENTRY {
  UINT16 handle_len;
  UINT8* p_handle;
  UINT16 name_len;
  UINT8* p_name;
};

// The reader's own block, after the core state.
struct tXML_LIST_BLOCK {
  void* p_entries;
  tXML_LIST_RECORD* p_records;
  tXML_LIST_RECORD* p_cursor;  // next record to turn into entries; null when none are pending
  UINT8* p_records_block;      // the block the records point into
  UINT16 pending;
  UINT16 filled;
  UINT16 text_limit;
  UINT16 capacity;
  BOOLEAN complete;
  UINT16 used;
  UINT16 record_cap;
  BOOLEAN root_seen;
  // What stood at the last completed statement, restored when its successor is voided.
  UINT16 mark_used;
  UINT8 mark_top;
  UINT8 mark_stk[XML_STK_DEPTH];
  BOOLEAN mark_complete;
  BOOLEAN mark_root_seen;
  // The entry being filled: its first record (0xFFFF once that record is gone), its depth.
  UINT16 entry_start;
  UINT8 entry_depth;
  BOOLEAN entry_open;
  UINT8 partial[XML_PARTIAL_CAP];
};

struct tXML_FOLDER_STATE {
  tXML_PARSER_STATE xml;
  tXML_LIST_BLOCK obj;
};

struct tXML_VLIST_STATE {
  tXML_PARSER_STATE xml;
  tXML_LIST_BLOCK obj;
};

void XML_FolderInit(tXML_FOLDER_STATE* p_st, tXML_FOLDER_ENTRY* p_entries, UINT16 capacity);
// Parses one block of the listing (writable: references are replaced in place, and after
// XML_OBJ_ST_NO_ROOM the next call must give the same block again). Names are copied to
// p_storage, reducing *p_space_left; *p_count receives the entries completed so far. A call with
// p_storage or p_space_left null releases the records buffer.
UINT8 XML_FolderParse(tXML_FOLDER_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage,
                      UINT16* p_space_left, UINT16* p_count);

void XML_VlistInit(tXML_VLIST_STATE* p_st, tXML_VLIST_ENTRY* p_entries, UINT16 capacity);
UINT8 XML_VlistParse(tXML_VLIST_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage,
                     UINT16* p_space_left, UINT16* p_count);

// ----- Message listing and event report readers ----------------------------------------------------
// The same scheme and results as the listing readers: entries are filled as their elements end
// ("/>" or a separate end tag), texts are copied (cut to XML_TEXT_LIMIT) into the caller's storage,
// and after XML_OBJ_ST_NO_ROOM the next call with the same block and fresh storage fills the pending
// entry again from its first attribute.

constexpr UINT16 XML_MAP_RECORDS = 183;  // records of one message-listing or event-report parse

constexpr UINT8 XML_ML_FIELDS = 17;
// One "msg" element: each field a text in the caller's storage (null and 0 when absent).
struct tXML_ML_ENTRY {
  UINT16 handle_len, subject_len, datetime_len, sender_name_len, sender_addressing_len, replyto_addressing_len,
      recipient_name_len, recipient_addressing_len, type_len, size_len, text_len, reception_status_len,
      attachment_size_len, priority_len, read_len, sent_len, protected_len;
  UINT8 *p_handle, *p_subject, *p_datetime, *p_sender_name, *p_sender_addressing, *p_replyto_addressing,
      *p_recipient_name, *p_recipient_addressing, *p_type, *p_size, *p_text, *p_reception_status,
      *p_attachment_size, *p_priority, *p_read, *p_sent, *p_protected;
};

constexpr UINT8 XML_EVT_RPT_FIELDS = 14;
// One "event" element of a "MAP-event-report" or "CTN-event-report".
struct tXML_EVT_RPT_ENTRY {
  UINT16 type_len, handle_len, folder_len, old_folder_len, msg_type_len, datetime_len, subject_len, sender_name_len,
      priority_len, cal_type_len, summary_len, update_len, originator_name_len, originator_address_len;
  UINT8 *p_type, *p_handle, *p_folder, *p_old_folder, *p_msg_type, *p_datetime, *p_subject, *p_sender_name,
      *p_priority, *p_cal_type, *p_summary, *p_update, *p_originator_name, *p_originator_address;
};

struct tXML_ML_STATE {
  tXML_PARSER_STATE xml;
  tXML_LIST_BLOCK obj;
};

struct tXML_EVT_RPT_STATE {
  tXML_PARSER_STATE xml;
  tXML_LIST_BLOCK obj;
};

void XML_MlInit(tXML_ML_STATE* p_st, tXML_ML_ENTRY* p_entries, UINT16 max_entries);
UINT8 XML_MlParse(tXML_ML_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage, UINT16* p_space_left,
                  UINT16* p_count);
void XML_EvtRptInit(tXML_EVT_RPT_STATE* p_st, tXML_EVT_RPT_ENTRY* p_entries, UINT16 max_entries);
UINT8 XML_EvtRptParse(tXML_EVT_RPT_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage,
                      UINT16* p_space_left, UINT16* p_count);

// ----- Text writer of the imaging and printing objects ---------------------------------------------
// A cursor over the room of a packet. Each routine writes its whole text or, when the text does not
// fit, nothing at all (it sets `overflow`); the caller measures what was written by the cursor's
// movement. Attribute values are escaped. All return 0 when done, 1 when nothing was written.

struct tXML_BUF {
  UINT8* p_cur;
  UINT8* p_end;
  BOOLEAN overflow;
};

constexpr UINT8 XML_ATTR_CONT = 0;   // more attributes follow
constexpr UINT8 XML_ATTR_CLOSE = 1;  // the start tag is complete: "\">\n"
constexpr UINT8 XML_ATTR_EMPTY = 2;  // the element is empty and complete: "\"/>\n"

// "<" or "</", the prefix and ":" when given, the name; then (unless keep_open) ">", and for an
// end tag a line end. A null name writes nothing.
UINT8 xml_buf_add_tag(tXML_BUF* p_buf, const char* p_prefix, const char* p_name, BOOLEAN open,
                      BOOLEAN keep_open);
// " prefix:name=\"value" and the end chosen by `end` (XML_ATTR_*; other values add nothing). With
// the name or the value missing it writes "/>\n" for XML_ATTR_EMPTY, else nothing.
UINT8 xml_buf_add_attr(tXML_BUF* p_buf, const char* p_prefix, const char* p_name, const char* p_value,
                       UINT8 end);
UINT8 xml_buf_add_text(tXML_BUF* p_buf, const char* p_text);
