/*
 * Holds the live seam table, which starts out as the do-nothing defaults and can be reset to them,
 * and passes message access events on to the sample UI's report slot when that is filled.
 */
#include "app/profiles/btapp_media_seam.h"

#include "app/profiles/btapp_plb_frame.h"

namespace {

constexpr UINT8 kAvrcStatusSuccess = 4;

// Initialised by position, so the entries must keep the order of the struct's fields; a new field
// needs its default at the same place.
constexpr tBTAPP_MEDIA_SEAM kDefaults = {
    [] {},
    [](UINT8) {},
    []() -> BOOLEAN { return FALSE; },
    [] {},
    [] {},
    [] {},
    []() -> BOOLEAN { return FALSE; },
    [](UINT8) -> UINT8 { return 0; },
    [] {},
    [] {},
    [] {},
    [](int, const char*, const char*) -> UINT8 { return kAvrcStatusSuccess; },
    [] {},
    [](UINT8, UINT8, UINT8, BOOLEAN) {},
    btapp_plb_skip_id3_hdr,
    []() -> UINT8 { return 0; },
    [](UINT8, UINT32*, UINT32*) -> void* { return nullptr; },
    [](UINT8, UINT8, const UINT8*, UINT16) {},
    [](UINT8, UINT8, const UINT8*) {},
    [](UINT8) {},
    [](UINT8) {},
};

}  // namespace

tBTAPP_MEDIA_SEAM btapp_media_seam = kDefaults;

void btapp_media_seam_reset() { btapp_media_seam = kDefaults; }

tBTAPP_SWRAP_REPORTS btapp_swrap_reports;

void btui_app_swrap_map_report(UINT16 code, const void* p_data) {
  if (btapp_swrap_reports.map != nullptr) btapp_swrap_reports.map(code, p_data);
}

void btapp_noop_cback() {}
