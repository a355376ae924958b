// The protocol layers of the stack, installed from one list. A layer's install function puts its
// calls into the seams of the layers below it (the BTU, the transport, the device manager) and
// registers the BTU timer types it owns; a layer added later adds its line to the list in
// layers.cpp, and no caller changes.
#pragma once

#include "base/bt_types.h"

// Layers a caller leaves out, because it plays them itself or looks at one layer alone.
enum : UINT32 {
  CORVANE_WITHOUT_DEVCTL = 1u << 0,  // device control (stack/btm)
  CORVANE_WITHOUT_ACL = 1u << 1,     // ACL links (stack/btm)
  CORVANE_WITHOUT_L2CAP = 1u << 2,   // L2CAP (stack/l2cap)
  CORVANE_WITHOUT_SEC = 1u << 3,     // the security manager (stack/btm), which needs ACL and L2CAP
  CORVANE_WITHOUT_SDP = 1u << 4,     // SDP (stack/sdp), which needs L2CAP
  CORVANE_WITHOUT_RFCOMM = 1u << 5,  // RFCOMM (stack/rfcomm), which needs L2CAP
  CORVANE_WITHOUT_INQ = 1u << 6,     // inquiry, remote names and scan modes (stack/btm)
  CORVANE_WITHOUT_A2DP = 1u << 7,    // the A2DP library (stack/a2dp), which needs SDP
  CORVANE_WITHOUT_VDP = 1u << 8,     // the VDP library (stack/vdp), which needs SDP
  CORVANE_WITHOUT_GAP = 1u << 9,     // GAP (stack/gap), which needs L2CAP and inquiry
  CORVANE_WITHOUT_HID = 1u << 10,    // the HID host and device (stack/hid), which need L2CAP, security and SDP
  CORVANE_WITHOUT_OBEX = 1u << 11,   // OBEX (stack/obex), which needs RFCOMM, L2CAP and the security manager
  CORVANE_WITHOUT_PM = 1u << 12,     // power modes (stack/btm), which need ACL
  CORVANE_WITHOUT_AVRC = 1u << 18,   // AVCTP and AVRCP (stack/avct, stack/avrc), which need L2CAP, security and SDP
  CORVANE_WITHOUT_SCO = 1u << 14,    // SCO and eSCO links (stack/btm), which need ACL links
  CORVANE_WITHOUT_AVDT = 1u << 17,   // AVDTP (stack/avdt), which needs L2CAP and the security manager
  CORVANE_WITHOUT_BLE = 1u << 20,    // the LE device manager (stack/btm), which needs inquiry
  CORVANE_WITHOUT_SMP = 1u << 21,    // SMP (stack/smp) and LE security (stack/btm), which need the security manager
  CORVANE_WITHOUT_GATT = 1u << 22,   // GATT (stack/gatt), which needs L2CAP
  CORVANE_WITHOUT_SPP = 1u << 27,    // the SPP library (stack/rfcomm), which needs RFCOMM, SDP and GAP
  CORVANE_WITHOUT_BNEP = 1u << 28,   // BNEP (stack/bnep), which needs L2CAP and the security manager
  CORVANE_WITHOUT_PAN = 1u << 29,    // PAN (stack/pan), which needs BNEP and SDP
  CORVANE_WITHOUT_SYNC = 1u << 30,   // light-stack synchronisation (stack/btm) with L2CAP's part when L2CAP is in
  CORVANE_WITHOUT_TRACE = 1u << 13,  // the protocol trace decoders (stack/trace)
  // The BTA system manager and device manager API (bta/sys, bta/dm), which call device control,
  // ACL links, the security manager and SDP.
  CORVANE_WITHOUT_BTA = 1u << 24,
};

// Installs every layer but those in `leave_out`, bottom up, then connects each pair of layers
// that call each other directly when both are in. Call before the stack starts (no stack task
// running); installing again is harmless.
void corvane_install_layers(UINT32 leave_out = 0);

// Puts every seam of the stack back to its default, as before any install (tests, between runs).
void corvane_reset_layers(void);
