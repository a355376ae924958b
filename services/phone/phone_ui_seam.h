// The hands-free unit as the sample UI sees it: its registration, its connection entry and its
// call operations, for main/ to put into the UI's seam.
#pragma once

#include "app/ui/btui_hs.h"

tBTUI_HS_SEAM btapp_hs_ui_seam();
