// What every imaging role shares: the operation and service tables, the message events of the BTU
// task, and the check of image handles that become file names.
#include <cstring>

#include "stack/bip/bip_int.h"
#include "stack/btu/btu.h"

namespace {

// Events by role index: initiator (4), its secondary service (5), the responder's secondary
// connection (6), the responder (7).
constexpr tBIP_OP_INFO kOps[] = {
    {BIP_OP_GET_CAPS, "x-bt/img-capabilities", 0x00001, {10, 8, 10, 8}},
    {BIP_OP_GET_LIST, "x-bt/img-listing", 0x00020, {11, 9, 11, 9}},
    {BIP_OP_GET_PROPS, "x-bt/img-properties", 0x00040, {12, 10, 12, 10}},
    {BIP_OP_GET_IMAGE, "x-bt/img-img", 0x00080, {13, 11, 13, 11}},
    {BIP_OP_GET_THUMB, "x-bt/img-thm", 0x00100, {14, 12, 14, 12}},
    {BIP_OP_GET_ATTACH, "x-bt/img-attachment", 0x00200, {15, 13, 15, 13}},
    {BIP_OP_GET_PARTIAL, "x-bt/img-partial", 0x01000, {0, 14, 16, 0}},
    {BIP_OP_GET_MONITOR, "x-bt/img-monitoring", 0x04000, {16, 0, 0, 16}},
    {BIP_OP_GET_STATUS, "x-bt/img-status", 0x10000, {17, 0, 0, 17}},
    {BIP_OP_PUT_IMAGE, "x-bt/img-img", 0x00002, {8, 18, 8, 18}},
    {BIP_OP_PUT_THUMB, "x-bt/img-thm", 0x00008, {8, 19, 8, 19}},
    {BIP_OP_PUT_ATTACH, "x-bt/img-attachment", 0x00004, {8, 20, 8, 20}},
    {BIP_OP_REMOTE_DISPLAY, "x-bt/img-display", 0x00010, {8, 21, 8, 21}},
    {BIP_OP_DELETE_IMAGE, "x-bt/img-img", 0x00400, {8, 15, 8, 15}},
    {BIP_OP_START_PRINT, "x-bt/img-print", 0x00800, {8, 22, 8, 22}},
    {BIP_OP_START_ARCHIVE, "x-bt/img-archive", 0x02000, {8, 23, 8, 23}},
};

// Each bit repeats the mask in the third column of kOps, so a change there must be made here too.
// The service table ORs them: kCaps, kPutImage, kPutAttach and kPutThumb together give 0x0000F.
constexpr UINT32 kCaps = 0x00001, kPutImage = 0x00002, kPutAttach = 0x00004, kPutThumb = 0x00008,
                 kDisplay = 0x00010, kList = 0x00020, kProps = 0x00040, kImage = 0x00080, kThumb = 0x00100,
                 kAttach = 0x00200, kDelete = 0x00400, kPrint = 0x00800, kPartial = 0x01000,
                 kArchive = 0x02000, kMonitor = 0x04000, kStatus = 0x10000;

// bip_svc_info finds a row by position, so the rows must stay in the order of the service indexes,
// the first being 1. The last column is the set of operations that the service covers.
constexpr tBIP_SVC_INFO kServices[] = {
    {BIP_SVC_IMAGE_PUSH,
     {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E},
     0x000F, kCaps | kPutImage | kPutAttach | kPutThumb},
    {BIP_SVC_IMAGE_PULL,
     {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
     0x0010, kCaps | kList | kProps | kImage | kThumb | kAttach | kDelete},
    {BIP_SVC_ADV_PRINTING,
     {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
     0x0020, kCaps | kPrint | kStatus},
    {BIP_SVC_AUTO_ARCHIVE,
     {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
     0x0040, kCaps | kArchive | kStatus},
    {BIP_SVC_REMOTE_CAMERA,
     {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
     0x0080, kCaps | kMonitor},
    {BIP_SVC_REMOTE_DISPLAY,
     {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E},
     0x0100, kCaps | kPutImage | kPutAttach | kPutThumb | kDisplay},
    {BIP_SVC_REF_OBJECTS,
     {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
     0, kPartial},
    {BIP_SVC_ARCH_OBJECTS,
     {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34},
     0, kCaps | kList | kProps | kImage | kThumb | kAttach | kDelete},
};

// The position is the command number, with an empty name for 0. A new command needs its name at
// the same position, and the limit in bip_cmd_name must move with it.
constexpr const char* kCmdNames[] = {"",          "CI_OPEN",   "CI_READ",  "CI_WRITE", "OBX_CONN",  "OBX_PSWD",
                                     "OBX_CLOSE", "OBX_EVT",   "CLOSE_CMPL", "API_START", "API_STOP", "API_AUTH",
                                     "API_GET",   "API_PUT",   "API_ABORT", "SND_ABORT", "SDP_RESULT"};

}  // namespace

// The result points into the constant table, so the caller must not free it. An unknown operation
// gives null.
const tBIP_OP_INFO* bip_op_info(UINT8 b_op) {
  for (const tBIP_OP_INFO& op : kOps) {
    if (op.b_op == b_op) return &op;
  }
  return nullptr;
}

// Indexes count from 1, so the 0 that bip_svc_by_target returns for no match gives null here.
const tBIP_SVC_INFO* bip_svc_info(UINT8 index) {
  if (index < 1 || index > BIP_NUM_SERVICES) return nullptr;
  return &kServices[index - 1];
}

UINT8 bip_svc_by_target(const UINT8* p_target, UINT16 len) {
  // The exact length is required first, because memcmp below reads len bytes from both sides.
  if (p_target == nullptr || len != sizeof(kServices[0].target)) return 0;
  for (const tBIP_SVC_INFO& svc : kServices) {
    if (std::memcmp(svc.target, p_target, len) == 0) return svc.index;
  }
  return 0;
}

// The role's handle picks the column: a partial image gives 14 for handle 5 and 16 for handle 6.
// For handle 4 it gives 0, the same value as for an unknown operation.
UINT8 bip_op_event(UINT8 handle, UINT8 b_op) {
  const tBIP_OP_INFO* p_op = bip_op_info(b_op);
  // The handle must be in range before the subtraction, or the index would leave the event array.
  if (p_op == nullptr || handle < BIP_HANDLE_INITIATOR || handle > BIP_HANDLE_RESPONDER) return 0;
  return p_op->event[handle - BIP_HANDLE_INITIATOR];
}

// Packs role and command into the low byte: bits 6 and 7 hold the handle less 4, bits 0 to 4 the
// command. Handle 6 with command 16 gives 0x80 | 0x10 = 0x90. Larger values are cut by the masks,
// not refused.
UINT16 bip_msg_event(UINT8 handle, UINT8 cmd) {
  return static_cast<UINT16>(BT_EVT_TO_BIP_CMDS | ((handle - BIP_HANDLE_INITIATOR) & 0x03) << 6 | (cmd & 0x1F));
}

// Reverses bip_msg_event: a low byte of 0x90 gives handle 6 and command 16. Either output may be
// null, and on FALSE neither is written.
BOOLEAN bip_msg_split(UINT16 event, UINT8* p_handle, UINT8* p_cmd) {
  if ((event & 0xFF00) != BT_EVT_TO_BIP_CMDS) return FALSE;
  if (p_handle != nullptr) *p_handle = static_cast<UINT8>(BIP_HANDLE_INITIATOR + ((event >> 6) & 0x03));
  if (p_cmd != nullptr) *p_cmd = static_cast<UINT8>(event & 0x1F);
  return TRUE;
}

// The split can yield commands up to 31, more than there are names, so the limit keeps the index
// inside the table.
const char* bip_cmd_name(UINT8 cmd) { return cmd <= BIP_CMD_SDP_RESULT ? kCmdNames[cmd] : ""; }

// Only decimal digits pass, so no path separator or dot can reach a file name. With len equal to
// kDigits no terminator is checked, so TRUE does not prove that the string ends there.
BOOLEAN bip_valid_img_handle(const char* p_handle, size_t len) {
  constexpr size_t kDigits = BIP_HANDLE_SIZE - 1;
  if (p_handle == nullptr || len < kDigits) return FALSE;
  for (size_t i = 0; i < kDigits; ++i) {
    if (p_handle[i] < '0' || p_handle[i] > '9') return FALSE;
  }
  // The rest of the buffer must be zero, which refuses a longer number and also bytes hidden
  // behind a terminator.
  for (size_t i = kDigits; i < len; ++i) {
    if (p_handle[i] != 0) return FALSE;
  }
  return TRUE;
}
