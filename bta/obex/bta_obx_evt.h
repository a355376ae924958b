// How the OBEX profile modules hand an OBEX event to their state machine. Each module keeps its own
// event record, which starts with the same fields: handle, param, p_pkt and obx_event, and, where
// the module needs them, rsp_code and a copy of the session information.
#pragma once

#include <cstring>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/obex/obx_api.h"

// Posts the event to the BTA task in a buffer of the module's record `Evt`. When the pools are
// empty it is handled at once through `handle_now` (the OBEX callback runs in the BTU task too), so
// that no request stays unanswered and no close is lost.
template <typename Evt>
void bta_obx_post_event(const char* module, UINT16 event, tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code,
                        const tOBX_EVT_PARAM& param, BT_HDR* p_pkt, BOOLEAN (*handle_now)(BT_HDR*)) {
  Evt local;
  auto* p_msg = static_cast<Evt*>(GKI_getbuf(sizeof(Evt)));
  Evt* p = p_msg != nullptr ? p_msg : &local;
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->handle = handle;
  p->param = param;
  p->p_pkt = p_pkt;
  p->obx_event = obx_event;
  if constexpr (requires { p->rsp_code; }) p->rsp_code = rsp_code;
  if constexpr (requires { p->sess_info; }) {
    // The session information lives in the OBEX layer's buffer only for the callback's time.
    if ((obx_event == OBX_SESSION_INFO_EVT || obx_event == OBX_SESSION_RSP_EVT || obx_event == OBX_SESSION_REQ_EVT) &&
        param.sess.p_sess_info != nullptr)
      std::memcpy(p->sess_info, param.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
  }
  if (p_msg != nullptr) {
    bta_sys_post_msg(p_msg);
  } else {
    APPL_TRACE_WARNING("%s: no buffer for OBEX event %d, handled at once", module, obx_event);
    handle_now(&local.hdr);
  }
}
