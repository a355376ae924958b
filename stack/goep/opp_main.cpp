// The object push library's frame: opp_cb, its set-up functions, the response-code mapping and the
// object formats by name.
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/goep/opp_int.h"
#include "stack/obex/obx_int.h"

// Holds the control block shared by client and server and connects both to the stack. opp_install
// registers the start-up function and the two message routes, and incoming messages then pass to
// each half's handler. OPP_Init wipes the whole block, so the file call-outs must be registered
// after it.
tOPP_CB opp_cb;

namespace {

constexpr UINT8 kDefaultTraceLevel = 5;

// The route receives a pointer just past the message header, so one header back is the message.
BT_HDR* msg_of(void* p_data) { return static_cast<BT_HDR*>(p_data) - 1; }

void route_clnt(UINT16, void* p_data) { opp_clnt_hdl_event(msg_of(p_data)); }
void route_srvr(UINT16, void* p_data) { opp_srvr_hdl_event(msg_of(p_data)); }

}  // namespace

extern "C" {

void OPP_Init(void) {
  std::memset(&opp_cb, 0, sizeof(opp_cb));
  opp_cb.clnt.fd = FTP_FS_NO_FD;
  for (tOPP_SRVR_INST& i : opp_cb.srvr.inst) {
    i.fd = FTP_FS_NO_FD;
    i.obj_size = -1;
  }
  opp_cb.trace_level = kDefaultTraceLevel;
}

void OPP_SetFsCbacks(const tOPP_FS_CBACKS* p_cbacks) {
  if (p_cbacks != nullptr) opp_cb.fs = *p_cbacks;
}

void OPP_SetTraceLevel(UINT8 level) { opp_cb.trace_level = level; }

}  // extern "C"

tOPP_STATUS opp_map_rsp(UINT8 rsp_code) {
  // The final bit is masked off, so a code maps alike with or without it.
  switch (rsp_code & ~OBX_FINAL) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return OPP_OK;
    case OBX_RSP_NOT_FOUND: return OPP_NOT_FOUND;
    case OBX_RSP_UNAUTHORIZED: return OPP_NO_PERMISSION;
    case OBX_RSP_UNSUPTD_TYPE: return OPP_UNSUPPORTED_TYPE;
    default: return OPP_FAIL;
  }
}

UINT8 opp_format_of(const char* p_name) {
  static const struct {
    const char* ext;
    UINT8 format;
  } kExts[] = {{"vcf", OPP_FMT_VCARD21}, {"vcd", OPP_FMT_VCARD30}, {"vcs", OPP_FMT_VCAL},
               {"ics", OPP_FMT_ICAL},    {"vnt", OPP_FMT_VNOTE},   {"vmg", OPP_FMT_VMSG}};
  const char* p_dot = p_name != nullptr ? std::strrchr(p_name, '.') : nullptr;
  if (p_dot == nullptr) return 0;
  for (const auto& e : kExts) {
    size_t k = 0;
    // "ME.VCF" matches "vcf", while "me.vcfx" fails the end check. A shorter extension stops at
    // its terminator, so nothing beyond it is read.
    for (; e.ext[k] != '\0'; ++k) {
      char c = p_dot[1 + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != e.ext[k]) break;
    }
    if (e.ext[k] == '\0' && p_dot[1 + k] == '\0') return e.format;
  }
  return 0;
}

void opp_install(void) {
  btu_seams.OPP_Init = OPP_Init;
  obx_register_route(BT_EVT_TO_OPP_CLNT_CMDS, route_clnt);
  obx_register_route(BT_EVT_TO_OPP_SRVR_CMDS, route_srvr);
}
