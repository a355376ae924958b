// The device's one phone book client record (class 0x112E) and its EIR entry, shared by the
// modules that act as a phone book client (the file transfer client and the phone book client).
// Each module adds itself as a holder with the profile version and service name it would publish;
// the record exists while any module holds it and carries the highest version among the holders
// (with that holder's name), so a peer never sees two records that disagree.
#pragma once

#include "base/bt_types.h"

// Holders.
constexpr UINT8 BTA_PCE_HOLDER_FTC = 0;
constexpr UINT8 BTA_PCE_HOLDER_PBC = 1;

// Adds (or updates) `holder`; FALSE when the record could not be made (nothing is published then).
BOOLEAN bta_pce_sdp_add(UINT8 holder, UINT16 version, const char* p_name);
// Drops `holder`; the record goes with the last one.
void bta_pce_sdp_remove(UINT8 holder);
// The record's handle, 0 without one.
UINT32 bta_pce_sdp_handle(void);
