// The application layer and the services, installed from one list beside the protocol layers
// (layers.h). Each folder's install function returns its hooks and seam entries; this registers
// them with the host and the orchestration. A folder added later adds its line to the list in
// services.cpp, and no caller changes.
#pragma once

#include "base/bt_types.h"

// Folders a caller leaves out, because it plays them itself.
enum : UINT32 {
  CORVANE_WITHOUT_APP = 1u << 0,          // the application layer (app/)
  CORVANE_WITHOUT_PHONE = 1u << 1,        // services/phone/
  CORVANE_WITHOUT_BASESTATION = 1u << 2,  // services/basestation/
  CORVANE_WITHOUT_OTA = 1u << 3,          // services/ota/, which fills seams of services/basestation/
  CORVANE_WITHOUT_AUDIO = 1u << 4,        // services/audio/
};

// Registers every folder but those in `leave_out`, bottom up. Call before the host runs, after
// host::RegisterServiceOrchestration(); what a folder leaves null keeps the stand-ins and defaults.
void corvane_install_services(UINT32 leave_out = 0);
