// The imaging client (BTA module 12): up to three registered users share the one imaging initiator
// connection, one user at a time. A user pushes images and their thumbnails, reads the responder's
// imaging capabilities and status, and for advanced printing runs the secondary service through
// which the responder pulls the referenced objects back (its requests reach the user as events
// 20-30 and are answered with BTA_BicSvcGetRsp / BTA_BicSvcPutRsp). Files go through the file
// call-outs (bta_fs_co.h).
//
// Threads: the API may be called from any task and only posts messages; the module and the users'
// callbacks run in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_fs_co.h"
#include "stack/bip/bip_api.h"

constexpr UINT8 BTA_BIC_MAX_USERS = 3;
constexpr UINT8 BTA_BIC_NO_SLOT = 3;  // the register event's slot when none was free
constexpr UINT16 BTA_BIC_PATH_LEN = 200;
constexpr UINT8 BTA_BIC_PASSWORD_LEN = 16;
constexpr UINT8 BTA_BIC_USERID_LEN = 16;

// Services a user connects for.
constexpr UINT8 BTA_BIC_SVC_IMAGE_PUSH = BIP_SVC_IMAGE_PUSH;
constexpr UINT8 BTA_BIC_SVC_ADV_PRINTING = BIP_SVC_ADV_PRINTING;
constexpr UINT8 BTA_BIC_SVC_AUTO_ARCHIVE = BIP_SVC_AUTO_ARCHIVE;

// Status of the busy answer (event 5) and of a close from a user that is not the active one (event 3).
constexpr UINT8 BTA_BIC_ST_BUSY = 8;
constexpr UINT8 BTA_BIC_ST_NOT_ACTIVE = 2;

// Close statuses (event 3).
constexpr UINT8 BTA_BIC_CLOSE_OK = 0;         // closed on request after a connection
constexpr UINT8 BTA_BIC_CLOSE_LINK = 1;       // the connection failed or dropped
constexpr UINT8 BTA_BIC_CLOSE_SECONDARY = 2;  // the secondary service or a buffer failed
constexpr UINT8 BTA_BIC_CLOSE_BAD_REQ = 4;    // a request the module cannot send

typedef UINT8 tBTA_BIC_EVT;
constexpr tBTA_BIC_EVT BTA_BIC_REGISTER_EVT = 0;
constexpr tBTA_BIC_EVT BTA_BIC_OPEN_EVT = 1;
constexpr tBTA_BIC_EVT BTA_BIC_AUTH_EVT = 2;
constexpr tBTA_BIC_EVT BTA_BIC_CLOSE_EVT = 3;
constexpr tBTA_BIC_EVT BTA_BIC_PROGRESS_EVT = 4;
constexpr tBTA_BIC_EVT BTA_BIC_PUT_EVT = 5;        // a PUT finished, or busy (status 8)
constexpr tBTA_BIC_EVT BTA_BIC_SDP_EVT = 6;
constexpr tBTA_BIC_EVT BTA_BIC_THUMB_REQ_EVT = 7;  // PutImage answered 0x26: the responder wants the thumbnail
constexpr tBTA_BIC_EVT BTA_BIC_CAPS_EVT = 8;
constexpr tBTA_BIC_EVT BTA_BIC_LIST_EVT = 9;
constexpr tBTA_BIC_EVT BTA_BIC_PROPS_EVT = 10;
constexpr tBTA_BIC_EVT BTA_BIC_IMAGE_EVT = 11;
constexpr tBTA_BIC_EVT BTA_BIC_THUMB_EVT = 12;
constexpr tBTA_BIC_EVT BTA_BIC_MONITOR_EVT = 13;
constexpr tBTA_BIC_EVT BTA_BIC_STATUS_EVT = 14;
constexpr tBTA_BIC_EVT BTA_BIC_ABORT_EVT = 15;
// The secondary service.
constexpr tBTA_BIC_EVT BTA_BIC_SVC_STARTED_EVT = 16;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_CONNECTED_EVT = 17;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_CLOSED_EVT = 18;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PROGRESS_EVT = 19;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PARTIAL_EVT = 20;  // 20-30: a request of the responder
constexpr tBTA_BIC_EVT BTA_BIC_SVC_LIST_EVT = 21;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PROPS_EVT = 22;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_IMAGE_EVT = 23;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_THUMB_EVT = 24;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_ATTACH_EVT = 25;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_DELETE_EVT = 27;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PUT_IMAGE_EVT = 28;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PUT_THUMB_EVT = 29;
constexpr tBTA_BIC_EVT BTA_BIC_SVC_PUT_ATTACH_EVT = 30;

struct tBTA_BIC_REGISTER {
  UINT8 slot;  // the user's handle; BTA_BIC_NO_SLOT when all three are taken
};
struct tBTA_BIC_PROGRESS {
  INT32 fd;
  UINT16 bytes;  // read or written by this step
};
// Events 5 and 7.
struct tBTA_BIC_PUT {
  UINT8 status;  // 0, or BTA_BIC_ST_BUSY (no PUT ran)
  UINT8 b_op;
  UINT8 rsp_code;
  char img_handle[BIP_HANDLE_SIZE];  // PutImage: the handle the responder gave
};
// Events 8-14. The records of events 8-10 belong to the user: BTA_BicFreeXmlData.
struct tBTA_BIC_GET {
  UINT8 rsp_code;
  UINT32 length;
  char img_handle[BIP_HANDLE_SIZE];  // event 13
  tBIP_IMAGING_CAPS* p_caps;         // event 8
  tBIP_IMAGES_LIST* p_list;          // event 9
  tBIP_IMAGE_PROPS* p_props;         // event 10
};

union tBTA_BIC {
  UINT8 status;  // events 1, 3 (the close status), 15, 16-18
  tBTA_BIC_REGISTER reg;
  BOOLEAN userid_required;  // event 2
  tBTA_BIC_PROGRESS progress;  // events 4 and 19
  tBTA_BIC_PUT put;
  tBIP_SDP_INFO sdp;  // event 6
  tBTA_BIC_GET get;
  const tBIP_SR_REQ* p_req;  // events 20-30
};

typedef void(tBTA_BIC_CBACK)(tBTA_BIC_EVT event, tBTA_BIC* p_data);

extern "C" {
// Clears the module; the stack's start calls it.
void BTA_BicInit(void);
void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id);
// Deregistering the active user closes its connection first; the slot is freed when the close ends.
void BTA_BicDeRegister(UINT8 handle);
void BTA_BicImagePush(UINT8 handle, UINT8 features, const BD_ADDR bd_addr, UINT8 sec_mask);
void BTA_BicAdvancedPrint(UINT8 handle, UINT8 features, const BD_ADDR bd_addr, UINT8 sec_mask);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicGetStatus(UINT8 handle);
// The file's last path component is the Name the responder stores the image under.
void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_FORMAT* p_desc);
void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_handle);
void BTA_BicPrintDpof(UINT8 handle, const char* p_dpof_path);
void BTA_BicAbort(UINT8 handle);
// An empty password declines the challenge: the connection is not made.
void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid);
void BTA_BicClose(UINT8 handle);
// Frees the record of an event 8, 9 or 10 with its tables; other events are left alone.
void BTA_BicFreeXmlData(tBTA_BIC_EVT event, tBTA_BIC* p_data);
// Whether a responder with these capabilities takes the image: no capabilities TRUE, no image FALSE.
BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMAGING_CAPS* p_caps, const tBIP_IMAGE_FORMAT* p_image);
// The user's answers to the secondary service's requests (events 20-30); the records are copied.
void BTA_BicSvcGetRsp(UINT8 b_op, const tBIP_GET_RSP* p_rsp);
void BTA_BicSvcPutRsp(UINT8 b_op, const tBIP_PUT_RSP* p_rsp);
}  // extern "C"
