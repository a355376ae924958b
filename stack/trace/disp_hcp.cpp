// The HCP decoder: one message of the host controller protocol of a contactless front-end
// (ETSI TS 102 622): pipe, chaining bit, message type and instruction, with the registry
// parameters and the administration commands spelled out. Nothing in this system calls it.
//
// A response is named after the last command decoded on any pipe, so the decoder keeps that
// instruction from call to call; the rest of its state lives for one message. All of it is guarded
// by the trace lock.
#include <cstdio>

#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

constexpr UINT32 kHcpLayer = 0x2B0000;
constexpr UINT32 kHcpTypeBase = 0x2B0200;
constexpr UINT8 kKindSent = 11;
constexpr UINT8 kKindRcvd = 14;

constexpr UINT8 kTypeCommand = 0;
constexpr UINT8 kTypeEvent = 1;
constexpr UINT8 kTypeResponse = 2;

constexpr UINT8 kPipeLinkMgmt = 0;
constexpr UINT8 kPipeAdmin = 1;

constexpr UINT8 kSetParam = 0x01;
constexpr UINT8 kGetParam = 0x02;
constexpr UINT8 kOpenPipe = 0x03;
constexpr UINT8 kCreatePipe = 0x10;
constexpr UINT8 kRspOk = 0x00;

typedef const char* (*Namer)(UINT8 instr, const UINT8* data, int len);

struct HcpState {
  UINT8 kind;
  UINT8 pipe;
  UINT8 last_cmd;
  Namer namer;
  const char* dump_label;
  UINT8 dump_offset;
  const char* params;
  int needed;  // data bytes the namer wanted and the message lacks (0: none)
  char text[80];
};
HcpState hcp{};

const char* param_name(UINT8 pipe, UINT8 index) {
  static const char* const kAdmin[] = {"SESS_ID", "MAX_PIPE", "WHITE_LIST", "HOST_LIST"};
  static const char* const kLinkMgmt[] = {"SW_VER", "HCI_VER", "HW_VER", "VENDOR", "MODEL", "GATE_LIST"};
  if (pipe == kPipeAdmin && index >= 1 && index <= 4) return kAdmin[index - 1];
  if (pipe == kPipeLinkMgmt && index >= 1 && index <= 6) return kLinkMgmt[index - 1];
  return nullptr;
}

// True when the message holds the `n` data bytes a text needs; else the shortfall is noted.
bool has(int len, int n) {
  if (len >= n) return true;
  hcp.needed = n;
  return false;
}

void index_text(const UINT8* data, int len) {
  if (!has(len, 1)) return;
  const char* name = param_name(hcp.pipe, data[0]);
  if (name != nullptr)
    std::snprintf(hcp.text, sizeof hcp.text, "Index: %s(%d)", name, data[0]);
  else
    std::snprintf(hcp.text, sizeof hcp.text, "Index: %d", data[0]);
}

void pipe_ids_text(const UINT8* data, int len) {
  if (!has(len, 5)) return;
  std::snprintf(hcp.text, sizeof hcp.text, "SRC H:%d, SRC G:%d, Dest H:%d, Dest G:%d, Pid:%d", data[0], data[1],
                data[2], data[3], data[4]);
  hcp.params = hcp.text;
}

const char* command_namer(UINT8 instr, const UINT8* data, int len) {
  hcp.last_cmd = instr;
  switch (instr) {
    case kSetParam:
      index_text(data, len);
      if (hcp.needed == 0) {
        hcp.dump_label = hcp.text;
        hcp.dump_offset = 1;  // the value bytes after the index
      }
      return "Set_Param";
    case kGetParam:
      index_text(data, len);
      if (hcp.needed == 0) hcp.params = hcp.text;
      return "ANY_GET_PARAM";
    case kOpenPipe: return "ANY_OPEN_PIPE";
    case 0x04: return "ANY_CLOSE_PIPE";
    case kCreatePipe:
      if (has(len, 3)) {
        std::snprintf(hcp.text, sizeof hcp.text, "SRC G:%d, Dest H:%d Dest G:%d", data[0], data[1], data[2]);
        hcp.params = hcp.text;
      }
      return "ADM_CREATE_PIPE";
    case 0x11:
      if (has(len, 1)) {
        std::snprintf(hcp.text, sizeof hcp.text, "Pipe: %d", data[0]);
        hcp.params = hcp.text;
      }
      return "ADM_DELETE_PIPE";
    case 0x12:
      pipe_ids_text(data, len);
      return "ADM_NTF_PIPE_CREATED";
    case 0x13: return "ADM_NTF_PIPE_DELETED";
    case 0x14:
      if (has(len, 2)) {
        std::snprintf(hcp.text, sizeof hcp.text, "Identity: 0x%02x %02x", data[0], data[1]);
        hcp.params = hcp.text;
      }
      return "ADM_CLEAR_ALL_PIPE";
    case 0x15:
      if (has(len, 1)) {
        std::snprintf(hcp.text, sizeof hcp.text, "U id: %d", data[0]);
        hcp.params = hcp.text;
      }
      return "ADM_NTF_ALL_PIPE_CLEARED";
    default: return "Unknown ??";
  }
}

const char* event_namer(UINT8 instr, const UINT8*, int) {
  static const char* const kNames[] = {"End_OP", "Post_Data", "Hot_Plug"};
  return instr >= 1 && instr <= 3 ? kNames[instr - 1] : "Unknown Evt";
}

const char* response_namer(UINT8 instr, const UINT8* data, int len) {
  static const char* const kNames[] = {"OK",         "E_N_CONNECT", "E_CMD_PARAM", "E_NOK",
                                       "E_NO_PIPES", "E_REG_PARAM", "E_PIPE_CLS",  "E_CMD_NS",
                                       "E_INHIBITED", "E_TIMEOUT",  "E_REG_ACCESS", "E_PIPE_ACCESS"};
  if (instr != kRspOk) return instr < sizeof kNames / sizeof kNames[0] ? kNames[instr] : "Unknown Rsp";
  if (hcp.last_cmd == kGetParam) {
    hcp.dump_label = "Param:";
    hcp.dump_offset = 0;
  } else if (hcp.last_cmd == kOpenPipe) {
    if (has(len, 1)) {
      std::snprintf(hcp.text, sizeof hcp.text, "Num Open Pipes: %d", data[0]);
      hcp.params = hcp.text;
    }
  } else if (hcp.last_cmd == kCreatePipe) {
    pipe_ids_text(data, len);
  }
  return kNames[0];
}

// The type's name; installs the namer of that type.
const char* type_name(UINT8 type) {
  switch (type) {
    case kTypeCommand: hcp.namer = command_namer; return "CMD";
    case kTypeEvent: hcp.namer = event_namer; return "EVT";
    case kTypeResponse: hcp.namer = response_namer; return "RSP";
    default: return "Unknown";
  }
}

}  // namespace

void DispHcp(const UINT8* p, UINT16 len, UINT8 is_rcvd, UINT8 has_header) {
  if (!(DispDecodeSwitch & DISP_DECODE_HCP)) return;
  DispTraceLock();
  hcp.kind = is_rcvd ? kKindRcvd : kKindSent;
  const char* direction = is_rcvd ? "RECV" : "SENT";
  disp_line_type = kHcpTypeBase | hcp.kind;
  DispLine("--");
  if (p == nullptr || len == 0) {
    DispLine("short HCP message: no pipe byte");
  } else {
    hcp.pipe = p[0] & 0x7F;
    const char* chain = (p[0] & 0x80) ? "Last" : "NLst";
    const UINT8* data;
    int data_len;
    if (has_header && len >= 2) {
      const char* type = type_name(p[1] >> 6);
      data_len = len - 2;
      data = p + 2;
      const char* instr = hcp.namer != nullptr ? hcp.namer(p[1] & 0x3F, data, data_len) : nullptr;
      hcp.namer = nullptr;
      DispLine("%s HCP on Pipe: 0x%02x   Type:%s   Instr:%s   Chain:%s   Len: %d ", direction, hcp.pipe, type,
               instr != nullptr ? instr : "Unknown Inst", chain, data_len);
    } else {
      data_len = len - 1;
      data = p + 1;
      DispLine("%s HCP on Pipe: 0x%02x  Chain:%s   Len: %d ", direction, hcp.pipe, chain, data_len);
      if (has_header) DispLine("short HCP message: no message header");
    }
    if (hcp.needed != 0) {
      // A message too short for its fields shows the bytes it has.
      DispLine("short HCP message: %d data bytes, %d needed", data_len, hcp.needed);
      if (data_len > 0) DispHexDump(data, "Data", data_len, kHcpLayer, hcp.kind);
    } else if (hcp.dump_label != nullptr) {
      const int offset = hcp.dump_offset < data_len ? hcp.dump_offset : 0;
      DispHexDump(data + offset, hcp.dump_label, data_len - offset, kHcpLayer, hcp.kind);
    } else if (hcp.params != nullptr) {
      DispLine("Params:  %s", hcp.params);
    }
  }
  hcp.dump_label = nullptr;
  hcp.params = nullptr;
  hcp.needed = 0;
  hcp.dump_offset = 0;
  DispLine("--");
  disp_line_type = 0;
  DispTraceUnlock();
}

void disp_hcp_reset(void) { hcp = HcpState{}; }
