// Basic printing: the sender (job and status channels to a printer, a referenced-object service for
// the printer to pull from) and the printer (up to three senders, each with a job and a status
// channel, and a referenced-object channel back to each). Job control travels as SOAP texts in the
// bodies of OBEX GETs of type "x-obex/bt-SOAP"; documents are OBEX PUTs.
//
// Every call but BPP_Init and BPP_SetTraceLevel copies its arguments into a message for the BTU
// task and returns at once; results reach the role's application callback from the BTU task.
#pragma once

#include "base/bt_types.h"

// ----- Channels, roles, handles ----------------------------------------------------------------------
constexpr UINT8 BPP_CHNL_JOB = 1;
constexpr UINT8 BPP_CHNL_STATUS = 2;
constexpr UINT8 BPP_CHNL_REF = 3;

constexpr UINT8 BPP_MAX_PRINTERS = 3;   // printer handles 1..3
constexpr UINT8 BPP_ROLE_HANDLE = 4;    // "the role itself" in messages and callbacks

// ----- Operations ------------------------------------------------------------------------------------
constexpr UINT8 BPP_OP_GET_PR_ATTRS = 7;
constexpr UINT8 BPP_OP_CREATE_JOB = 8;
constexpr UINT8 BPP_OP_GET_JOB_ATTRS = 9;
constexpr UINT8 BPP_OP_CANCEL_JOB = 10;
constexpr UINT8 BPP_OP_GET_EVENT = 11;
constexpr UINT8 BPP_OP_CREATE_PRECISE_JOB = 12;
constexpr UINT8 BPP_OP_GET_MARGINS = 13;
constexpr UINT8 BPP_OP_GET_REF_OBJ = 20;

// ----- Application events (tBPP_CBACK) ---------------------------------------------------------------
constexpr UINT8 BPP_START_EVT = 0;        // tBPP_START_DATA (status; printer: started handles)
constexpr UINT8 BPP_OPEN_EVT = 1;         // peer BD_ADDR
constexpr UINT8 BPP_CLOSE_EVT = 2;
constexpr UINT8 BPP_PASSWORD_EVT = 3;     // tBPP_PASSWORD_DATA
constexpr UINT8 BPP_PROGRESS_EVT = 4;     // sender: tBPP_PROGRESS; printer: tBPP_DOC_DATA (push without job)
constexpr UINT8 BPP_DOC_DONE_EVT = 5;     // UINT8 status
constexpr UINT8 BPP_ABORT_EVT = 6;        // object name (may be null)
// 7..13: the SOAP operation of that code (sender: parsed response; printer: parsed request).
constexpr UINT8 BPP_REF_OBJ_EVT = 14;     // sender: tBPP_REF_OBJ_REQ; printer: pending GetEvent cancelled
constexpr UINT8 BPP_TIMEOUT_EVT = 15;
constexpr UINT8 BPP_NOT_SENT_EVT = 16;    // sender: UINT8 status; printer: tBPP_DOC_DATA (push for a job)
constexpr UINT8 BPP_REF_DONE_EVT = 17;    // printer: UINT8 status
constexpr UINT8 BPP_REF_NO_SVC_EVT = 18;  // printer

// ----- Statuses ----------------------------------------------------------------------------------------
constexpr UINT8 BPP_OK = 0;
constexpr UINT8 BPP_FAIL = 1;
constexpr UINT8 BPP_BUSY = 2;
constexpr UINT8 BPP_NO_MIME = 3;          // also: GetMargins without its fields
constexpr UINT8 BPP_NO_RESOURCES = 4;     // also: file read error
constexpr UINT8 BPP_NO_NAME = 5;
constexpr UINT8 BPP_NO_SERVICE = 6;
constexpr UINT8 BPP_INVALID_SOAP = 7;     // also: BPP_CreateJob without buffer
constexpr UINT8 BPP_UNSUP_MEDIA = 8;

// ----- Attribute catalogue -----------------------------------------------------------------------------
// Indexes 1..19 printer attributes, 20..25 job attributes, 26..34 job-creation attributes.
constexpr UINT8 BPP_ATTR_PRINTER_NAME = 1;
constexpr UINT8 BPP_ATTR_PRINTER_LOCATION = 2;
constexpr UINT8 BPP_ATTR_PRINTER_STATE = 3;
constexpr UINT8 BPP_ATTR_PRINTER_STATE_REASONS = 4;
constexpr UINT8 BPP_ATTR_DOC_FORMATS = 5;
constexpr UINT8 BPP_ATTR_COLOR = 6;
constexpr UINT8 BPP_ATTR_MAX_COPIES = 7;
constexpr UINT8 BPP_ATTR_SIDES_SUPPORTED = 8;
constexpr UINT8 BPP_ATTR_NUMBER_UP_SUPPORTED = 9;
constexpr UINT8 BPP_ATTR_ORIENTATIONS = 10;
constexpr UINT8 BPP_ATTR_MEDIA_SIZES = 11;
constexpr UINT8 BPP_ATTR_MEDIA_TYPES = 12;
constexpr UINT8 BPP_ATTR_MEDIA_LOADED = 13;
constexpr UINT8 BPP_ATTR_QUALITIES = 14;
constexpr UINT8 BPP_ATTR_QUEUED_JOBS = 15;
constexpr UINT8 BPP_ATTR_IMAGE_FORMATS = 16;
constexpr UINT8 BPP_ATTR_TEXT_WIDTH = 17;
constexpr UINT8 BPP_ATTR_TEXT_HEIGHT = 18;
constexpr UINT8 BPP_ATTR_OPERATOR = 19;
constexpr UINT8 BPP_ATTR_JOB_ID = 20;
constexpr UINT8 BPP_ATTR_JOB_STATE = 21;
constexpr UINT8 BPP_ATTR_SHEETS_COMPLETED = 22;
constexpr UINT8 BPP_ATTR_INTERVENING_JOBS = 23;
constexpr UINT8 BPP_ATTR_JOB_NAME = 24;
constexpr UINT8 BPP_ATTR_USER_NAME = 25;
constexpr UINT8 BPP_ATTR_DOC_FORMAT = 26;
constexpr UINT8 BPP_ATTR_COPIES = 27;
constexpr UINT8 BPP_ATTR_SIDES = 28;
constexpr UINT8 BPP_ATTR_NUMBER_UP = 29;
constexpr UINT8 BPP_ATTR_ORIENTATION = 30;
constexpr UINT8 BPP_ATTR_MEDIA_SIZE = 31;
constexpr UINT8 BPP_ATTR_QUALITY = 32;
constexpr UINT8 BPP_ATTR_MEDIA_TYPE = 33;
constexpr UINT8 BPP_ATTR_CANCEL_ON_LOST_LINK = 34;
constexpr UINT8 BPP_ATTR_LAST = 37;

// Masks of GetPrinterAttributes (bit 3 + index for indexes 1..19) and GetJobAttributes (bit index - 16
// for indexes 20..25).
constexpr UINT32 BPP_PR_ATTR_BIT(UINT8 index) { return 1u << (index + 3); }
constexpr UINT32 BPP_PR_ATTR_ALL_BITS = 0x007FFFF0;
constexpr UINT32 BPP_JOB_ATTR_BIT(UINT8 index) { return 1u << (index - 16); }
constexpr UINT32 BPP_JOB_ATTR_ALL_BITS = 0x000003F0;

// Value kinds of an attribute entry.
constexpr UINT8 BPP_KIND_NUMBER = 1;
constexpr UINT8 BPP_KIND_BOOL = 2;
constexpr UINT8 BPP_KIND_TEXT = 3;
constexpr UINT8 BPP_KIND_SIDES_MASK = 4;
constexpr UINT8 BPP_KIND_ORIENT_MASK = 5;
constexpr UINT8 BPP_KIND_QUALITY_MASK = 6;
constexpr UINT8 BPP_KIND_PRINTER_STATE = 7;
constexpr UINT8 BPP_KIND_SIDES = 8;
constexpr UINT8 BPP_KIND_ORIENTATION = 9;
constexpr UINT8 BPP_KIND_QUALITY = 10;
constexpr UINT8 BPP_KIND_MEDIA_TYPE = 11;
constexpr UINT8 BPP_KIND_JOB_STATE = 12;
constexpr UINT8 BPP_KIND_MEDIA_LOADED = 13;
// Printer state reasons have no kind of their own; they are written as an enumeration of this table.
constexpr UINT8 BPP_KIND_STATE_REASON = 14;

// Masks of kinds 4..6: bit 4 + k stands for enumeration value k + 1.
constexpr UINT16 BPP_ENUM_BIT(UINT8 value) { return static_cast<UINT16>(1u << (value + 3)); }

struct tBPP_ATTR {
  UINT32 value;   // number, boolean, mask, enumeration value, or a pointer (as UINTPTR via p_data)
  const void* p_data;  // kinds 3 and 13: the text or the tBPP_MEDIA_LOADED array
  UINT16 len;     // text length; kind 13: number of media
  UINT8 kind;
  UINT8 index;
};

constexpr UINT16 BPP_MEDIA_SIZE_LEN = 34;
struct tBPP_MEDIA_LOADED {
  char size[BPP_MEDIA_SIZE_LEN];
  UINT16 type;
};

struct tBPP_ATTR_LIST {
  tBPP_ATTR* p_attrs;
  void* p_text;          // the storage of the copies (null in a caller's list)
  tBPP_ATTR* p_caller;   // the caller's entry array
  UINT8 count;
};

// The argument of BPP_CreateJob. Zero numbers, zero enumerations and null or empty texts are left
// out; cancel_on_lost_link 2 means not given.
struct tBPP_JOB_ATTR {
  const char* p_job_name;
  const char* p_user_name;
  const char* p_doc_format;
  const char* p_media_size;
  UINT32 copies;
  UINT32 number_up;
  UINT16 sides;
  UINT16 orientation;
  UINT16 quality;
  UINT16 media_type;
  UINT8 cancel_on_lost_link;
};

// ----- Parsed requests (printer) ------------------------------------------------------------------------
constexpr UINT8 BPP_MAX_REQ_PR_ATTRS = 19;
constexpr UINT8 BPP_MAX_REQ_JOB_ATTRS = 6;
constexpr UINT8 BPP_MAX_REQ_ENTRIES = 12;
constexpr UINT16 BPP_MAX_REQ_TEXT = 255;  // bytes of one text value kept from a request

struct tBPP_PR_ATTR_REQ {
  UINT8* p_attrs;  // indexes 1..19; count 0 asks for all
  UINT8 count;
  UINT8 complete;
};
struct tBPP_JOB_ATTR_REQ {
  UINT8* p_attrs;  // indexes 20..25
  UINT8 count;
  UINT8 complete;
  UINT32 job_id;
};
struct tBPP_CREATE_REQ {  // CreateJob, CreatePreciseJob, GetMargins
  const char* p_body;
  tBPP_ATTR* p_attrs;
  UINT8 count;
  UINT8 complete;
};
struct tBPP_JOB_ID_REQ {  // CancelJob, GetEvent
  UINT32 job_id;
  UINT8 complete;
};

// ----- Parsed responses (sender) ------------------------------------------------------------------------
constexpr UINT16 BPP_TEXT_LEN = 64;
constexpr UINT8 BPP_MAX_MEDIA_LOADED = 8;
constexpr UINT16 BPP_LIST_ITEM_LEN = 96;

// One text of a list (document formats, media sizes, image formats).
struct tBPP_TEXT_ITEM {
  tBPP_TEXT_ITEM* p_next;
  char text[BPP_LIST_ITEM_LEN];
};

struct tBPP_PR_ATTR_RESULT {
  UINT32 max_copies;
  UINT32 number_up;
  UINT32 queued_jobs;
  UINT32 text_width;
  UINT32 text_height;
  UINT8 media_loaded_count;
  UINT64 media_types;   // media type v sets bit v - 1
  UINT16 op_status;
  char printer_name[BPP_TEXT_LEN];
  char printer_location[BPP_TEXT_LEN];  // also the current operator
  tBPP_MEDIA_LOADED media_loaded[BPP_MAX_MEDIA_LOADED];
  UINT16 printer_state;
  UINT16 state_reason;
  UINT16 sides;        // value v sets bit v + 3
  UINT16 qualities;
  UINT16 orientations;
  UINT8 color;
  tBPP_TEXT_ITEM* p_doc_formats;
  tBPP_TEXT_ITEM* p_media_sizes;
  tBPP_TEXT_ITEM* p_image_formats;
};
struct tBPP_JOB_RESULT {  // CreateJob, CancelJob, CreatePreciseJob
  UINT32 job_id;
  UINT16 op_status;
};
struct tBPP_EVENT_RESULT {
  UINT32 job_id;
  UINT16 job_state;
  UINT16 printer_state;
  UINT16 state_reason;
  UINT16 op_status;
};
struct tBPP_JOB_ATTR_RESULT {
  UINT32 job_id;
  UINT16 job_state;
  char job_name[BPP_TEXT_LEN];
  char user_name[BPP_TEXT_LEN];
  UINT32 sheets_completed;
  UINT32 intervening_jobs;
  UINT16 op_status;
};
struct tBPP_MARGINS_RESULT {
  char margins[BPP_TEXT_LEN];
  UINT16 op_status;
};

// ----- Other callback data -------------------------------------------------------------------------------
struct tBPP_START_DATA {
  UINT8 status;
  UINT8 num_handles;                     // printer
  UINT8 handles[BPP_MAX_PRINTERS];       // printer
};
struct tBPP_PASSWORD_DATA {
  const UINT8* p_realm;
  UINT8 realm_len;
  UINT8 realm_charset;
  BOOLEAN userid_required;
};
struct tBPP_PROGRESS {
  UINT32 bytes;
  UINT32 file_size;
};
struct tBPP_DOC_DATA {  // a document pushed to the printer
  const char* p_name;
  const char* p_type;
  const char* p_descr;
  UINT32 job_id;
};
struct tBPP_REF_DONE {  // printer: a referenced-object get ended
  UINT8 status;
  UINT32 file_size;  // when the size was asked for
  UINT32 bytes;      // bytes written to the local file
  UINT32 length;     // what the sender announced it would send
};
struct tBPP_REF_OBJ_REQ {  // the printer asks the sender for a referenced object
  const char* p_name;
  UINT32 offset;
  INT32 count;
  BOOLEAN size_wanted;
};

typedef void(tBPP_CBACK)(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data);

// File-system callbacks of a role. Answers come back through GOEP_OpenRsp, GOEP_ReadRsp and
// GOEP_WriteRsp with the event given. A file opened with BPP_FS_O_CREATE is written to a
// temporary that takes its name at close; a seek with BPP_FS_SEEK_DISCARD before the close drops it.
constexpr UINT16 BPP_FS_O_RDONLY = 0;
constexpr UINT16 BPP_FS_O_CREATE = 0x1101;
constexpr UINT16 BPP_FS_OK = 0;
constexpr UINT16 BPP_FS_EOF = 4;
constexpr UINT16 BPP_FS_EACCES = 2;
constexpr UINT8 BPP_FS_SEEK_SET = 0;
constexpr UINT8 BPP_FS_SEEK_DISCARD = 3;
constexpr int BPP_FS_NO_FD = -1;
struct tBPP_FS_CBACKS {
  void (*open)(const char* p_path, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id);
  void (*close)(int fd, UINT8 app_id);
  void (*write)(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*read)(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8 app_id);
  void (*seek)(int fd, INT32 offset, UINT8 origin, UINT8 app_id);
};

// Printing services of the sender's start record.
constexpr UINT8 BPP_SVC_DIRECT = 0;

struct tBPP_SND_START {
  UINT8 service;  // BPP_SVC_DIRECT; other values make the start do nothing
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  BD_ADDR bd_addr;
  UINT8 scn;       // the printer's job channel; 0: found by SDP
  UINT8 sec_mask;
  UINT8 app_id;
  // Folder the referenced-object service serves from (empty: none is served).
  char ref_folder[260];
};

struct tBPP_PR_START {
  tBPP_FS_CBACKS fs;
  tBPP_CBACK* p_cback;
  UINT8 job_scn;
  UINT8 status_scn;
  UINT8 num_handles;  // more than 3 counts as 3
  BOOLEAN authenticate;
  UINT8 app_id;
};

extern "C" {

void BPP_Init(void);
UINT8 BPP_SetTraceLevel(UINT8 level);

// Sender.
UINT8 BPP_StartSender(const tBPP_SND_START* p_start);
UINT8 BPP_StopSender(void);
UINT8 BPP_ConnStatusService(void);
UINT8 BPP_DisconnStatusService(void);
UINT8 BPP_AuthRsp(const UINT8* p_password, UINT8 password_len, const UINT8* p_userid, UINT8 userid_len);
UINT8 BPP_SendDoc(UINT32 job_id, const char* p_file_name, const char* p_mime_type, BOOLEAN ref_objects);
UINT8 BPP_CreateJob(const tBPP_JOB_ATTR* p_job, BOOLEAN precise);
UINT8 BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl);
UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl);
UINT8 BPP_AbortDoc(UINT32 job_id, UINT8 chnl);
UINT8 BPP_GetEvent(UINT32 job_id);
UINT8 BPP_GetMargin(const char* p_media_size, UINT16 media_type);
UINT8 BPP_FreePrAttrMem(tBPP_PR_ATTR_RESULT* p_result, UINT8 chnl);

// Printer.
UINT8 BPP_StartPrinter(const tBPP_PR_START* p_start);
UINT8 BPP_StopPrinter(void);
UINT8 BPP_PrClose(UINT8 handle);
UINT8 BPP_Password(UINT8 handle, const UINT8* p_password, UINT8 password_len, const UINT8* p_userid,
                   UINT8 userid_len);
UINT8 BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 status);
UINT8 BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 status);
UINT8 BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 status);
UINT8 BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list, UINT16 status);
UINT8 BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST* p_list, UINT16 status);
UINT8 BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 status);
UINT8 BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 status);
UINT8 BPP_NameRsp(UINT8 handle, const char* p_name, UINT8 obx_rsp);
UINT8 BPP_ConRefObjService(UINT8 handle);
UINT8 BPP_DisconRefObjService(UINT8 handle);
UINT8 BPP_GetRefObj(UINT8 handle, const char* p_local_file, const char* p_obj_id, UINT32 offset, INT32 count,
                    BOOLEAN size_wanted);
UINT8 BPP_Abort(UINT8 handle);

// Sender: the local file that answers a referenced-object request (null or empty: Not Found).
UINT8 BPP_GetRefObjRsp(const char* p_file_name);

}  // extern "C"

// Fills btu_seams.BPP_Init and registers the two BTU routes (the stack's layer table).
void bpp_install_seams(void);
