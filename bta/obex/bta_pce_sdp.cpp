/*
 * Keeps one SDP record in step with a small table of holders. Adding or removing a holder edits
 * the table and calls publish(), which picks the winning holder and, if the record differs,
 * deletes it and builds a new one. g_pce is shared without a lock, so calls must not overlap.
 */
#include "bta/obex/bta_pce_sdp.h"

#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

constexpr UINT16 kUuidPce = 0x112E;
constexpr UINT16 kUuidProfile = 0x1130;
constexpr UINT8 kHolders = 2;

struct Holder {
  BOOLEAN on;
  UINT16 version;
  // Only the pointer is kept, so the string must outlive the hold.
  const char* p_name;
};

struct PceRecord {
  Holder holders[kHolders];
  UINT32 handle;
  UINT16 version;  // of the record published
  const char* p_name;
};
PceRecord g_pce;

// Publishes the record for the holders' highest version, or removes it without holders.
BOOLEAN publish() {
  const Holder* p_top = nullptr;
  // The strict comparison lets the lower index win a tie; with 0x0101 in slot 0 and 0x0102 in slot
  // 1, slot 1 wins.
  for (const Holder& h : g_pce.holders)
    if (h.on && (p_top == nullptr || h.version > p_top->version)) p_top = &h;
  // Names are compared by address, so equal text elsewhere still rebuilds the record.
  if (p_top != nullptr && g_pce.handle != 0 && p_top->version == g_pce.version && p_top->p_name == g_pce.p_name)
    return TRUE;
  if (g_pce.handle != 0) {
    SDP_DeleteRecord(g_pce.handle);
    g_pce.handle = 0;
    if (p_top == nullptr) bta_sys_eir_remove_uuid(kUuidPce);
  }
  if (p_top == nullptr) {
    g_pce.version = 0;
    g_pce.p_name = nullptr;
    return TRUE;
  }
  // A nonzero version here means the EIR entry outlived the record just deleted, so it is kept on
  // success and removed on failure.
  const bool had_eir = g_pce.version != 0;
  g_pce.version = 0;
  const UINT32 handle = SDP_CreateRecord();
  const UINT16 cls = kUuidPce;
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  bool ok = handle != 0 && SDP_AddServiceClassIdList(handle, 1, &cls) == TRUE;
  if (ok && p_top->p_name != nullptr && p_top->p_name[0] != '\0')
    ok = sdp_add_text_attr(handle, ATTR_ID_SERVICE_NAME, p_top->p_name);
  ok = ok && SDP_AddProfileDescriptorList(handle, kUuidProfile, p_top->version) == TRUE;
  ok = ok && SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) == TRUE;
  if (!ok) {
    APPL_TRACE_ERROR("PCE SDP: Unable to register PBAP PCE Service");
    if (handle != 0) SDP_DeleteRecord(handle);
    if (had_eir) bta_sys_eir_remove_uuid(kUuidPce);
    return FALSE;
  }
  g_pce.handle = handle;
  g_pce.version = p_top->version;
  g_pce.p_name = p_top->p_name;
  if (!had_eir) bta_sys_eir_add_uuid(kUuidPce);
  APPL_TRACE_DEBUG("PCE SDP: registered (handle 0x%08x, version 0x%04x)", handle, p_top->version);
  return TRUE;
}

}  // namespace

BOOLEAN bta_pce_sdp_add(UINT8 holder, UINT16 version, const char* p_name) {
  if (holder >= kHolders) return FALSE;
  g_pce.holders[holder] = Holder{TRUE, version, p_name};
  if (publish()) return TRUE;
  // A failed update drops the holder even if it held before; the second publish() rebuilds the
  // record for the other holder, if there is one.
  g_pce.holders[holder].on = FALSE;
  publish();
  return FALSE;
}

void bta_pce_sdp_remove(UINT8 holder) {
  if (holder >= kHolders || !g_pce.holders[holder].on) return;
  g_pce.holders[holder].on = FALSE;
  publish();
}

UINT32 bta_pce_sdp_handle(void) { return g_pce.handle; }
