#include "main/layers.h"

#include "bta/dm/bta_dm_int.h"
#include "bta/hh/bta_hh_int.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avrc/avrc_api.h"
#include "stack/bnep/bnep_api.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_privacy.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_devctl_wiring.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_pm.h"
#include "stack/btm/btm_sco.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sync.h"
#include "stack/bip/bip_api.h"
#include "stack/bpp/bpp_api.h"
#include "stack/btu/btu_seams.h"
#include "stack/gap/gap_api.h"
#include "stack/gap/gap_ble.h"
#include "stack/gatt/gatt_api.h"
#include "stack/goep/goep_api.h"
#include "stack/hid/hidd_api.h"
#include "stack/hid/hidh_api.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hci_serial.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_sync.h"
#include "stack/obex/obx_api.h"
#include "stack/pan/bta_pan.h"
#include "stack/pan/pan_api.h"
#include "stack/rfcomm/port_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "stack/rfcomm/spp_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/smp/smp_api.h"
#include "stack/srvc/srvc_api.h"
#include "stack/trace/trace_api.h"
#include "stack/vdp/vdp_api.h"

namespace {

void smp_install_all(void) {
  smp_install_seams();
  btm_ble_sec_install_seams();
}

// The protocol trace decoders watch the transport, RFCOMM, SMP and ATT; they change nothing.
void trace_install_seams(void) {
  HCIT_RegisterDecoders(DispHciCmd, DispHciEvt, DispHciAclData, DispHciScoData);
  RFCOMM_RegisterDecoder(DispRFCOMMFrame);
  SMP_RegisterDecoder(DispSmpMsg);
  GATT_RegisterAttDecoder(DispAttMsg);
  HCIT_RegisterDataSwitch(&DispDataSwitch);
}

void trace_reset_seams(void) {
  HCIT_RegisterDecoders(nullptr, nullptr, nullptr, nullptr);
  RFCOMM_RegisterDecoder(nullptr);
  SMP_RegisterDecoder(nullptr);
  GATT_RegisterAttDecoder(nullptr);
  HCIT_RegisterDataSwitch(nullptr);
}

struct tLAYER {
  UINT32 without;           // its CORVANE_WITHOUT_* flag
  UINT32 needs;             // layers it calls directly: it stays out when one of them is left out
  void (*install)(void);
  void (*reset)(void);      // its own seam table back to the defaults; null when it has none
};

// Bottom up: a layer's install may rely on the layers listed before it being in.
constexpr tLAYER kLayers[] = {
    {CORVANE_WITHOUT_DEVCTL, 0, btm_devctl_install_seams, btm_devctl_seams_reset},
    {CORVANE_WITHOUT_SYNC, 0, btm_sync_install_seams, btm_sync_seams_reset},
    {CORVANE_WITHOUT_ACL, 0, btm_acl_install_seams, btm_acl_seams_reset},
    {CORVANE_WITHOUT_L2CAP, 0, l2c_install_seams, nullptr},
    {CORVANE_WITHOUT_SEC, CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP, btm_sec_install_seams,
     btm_sec_seams_reset},
    {CORVANE_WITHOUT_SDP, CORVANE_WITHOUT_L2CAP, sdp_install_seams, nullptr},
    {CORVANE_WITHOUT_RFCOMM, CORVANE_WITHOUT_L2CAP, rfcomm_install_seams, nullptr},
    {CORVANE_WITHOUT_INQ, CORVANE_WITHOUT_DEVCTL, btm_inq_install_seams, btm_inq_seams_reset},
    {CORVANE_WITHOUT_BLE, CORVANE_WITHOUT_INQ | CORVANE_WITHOUT_DEVCTL, btm_ble_install_seams, btm_ble_seams_reset},
    {CORVANE_WITHOUT_SMP, CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP, smp_install_all, nullptr},
    // LE privacy and the LE vendor extensions, over the device records and the ACL links.
    {CORVANE_WITHOUT_BLE, CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_INQ | CORVANE_WITHOUT_DEVCTL,
     btm_ble_privacy_install_seams, btm_ble_privacy_seams_reset},
    {CORVANE_WITHOUT_A2DP, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_L2CAP, a2d_install_seams, nullptr},
    {CORVANE_WITHOUT_VDP, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_L2CAP, vdp_install_seams, nullptr},
    {CORVANE_WITHOUT_AVDT, CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC, avdt_install_seams, avdt_reset_seams},
    // AVRCP's start-up and command timer; AVCTP below it has no seams of its own.
    {CORVANE_WITHOUT_AVRC, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC, avrc_install_seams,
     nullptr},
    {CORVANE_WITHOUT_PM, CORVANE_WITHOUT_ACL, btm_pm_install_seams, nullptr},
    {CORVANE_WITHOUT_GAP, CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_INQ, gap_install_seams, nullptr},
    {CORVANE_WITHOUT_SCO, CORVANE_WITHOUT_ACL, btm_sco_install_seams, nullptr},
    {CORVANE_WITHOUT_SPP, CORVANE_WITHOUT_RFCOMM | CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_GAP | CORVANE_WITHOUT_SEC,
     spp_install_seams, nullptr},
    {CORVANE_WITHOUT_OBEX, CORVANE_WITHOUT_RFCOMM | CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC, obx_install_seams,
     obx_sm_seams_reset},
    // The OBEX profiles' shared services: records and security registration.
    {CORVANE_WITHOUT_OBEX, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_SEC, goep_install_seams, nullptr},
    // Basic imaging: its start-up and its BTU route; nothing starts its roles but their callers.
    {CORVANE_WITHOUT_OBEX, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_SEC, bip_install_seams, nullptr},
    // Basic printing: its start-up and its two BTU routes; nothing starts its roles but their callers.
    {CORVANE_WITHOUT_OBEX, CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_SEC, bpp_install_seams, nullptr},
    {CORVANE_WITHOUT_GATT, CORVANE_WITHOUT_L2CAP, gatt_install_seams, gatt_btm_seams_reset},
    // The built-in Device Information and Battery services, a GATT application.
    {CORVANE_WITHOUT_GATT, CORVANE_WITHOUT_L2CAP, srvc_install_seams, nullptr},
    // The classic HID host, over L2CAP, the security manager and SDP.
    {CORVANE_WITHOUT_HID, CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_SDP, hidh_install_seams,
     nullptr},
    // The classic HID device, which also follows the power modes of its host's link.
    {CORVANE_WITHOUT_HID, CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_PM,
     hidd_install_seams, nullptr},
    {CORVANE_WITHOUT_BNEP, CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC, bnep_install_seams, nullptr},
    {CORVANE_WITHOUT_PAN, CORVANE_WITHOUT_BNEP | CORVANE_WITHOUT_SDP | CORVANE_WITHOUT_INQ | CORVANE_WITHOUT_SEC,
     pan_install_seams, bta_pan_seams_reset},
    {CORVANE_WITHOUT_BTA,
     CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_SDP,
     bta_install_seams, bta_reset_seams},
    // Last, so that no layer's own install puts a default decoder back over it.
    {CORVANE_WITHOUT_TRACE, 0, trace_install_seams, trace_reset_seams},
};

// Device control clears GATT's background list at each controller reset, and GATT reaches the
// controller-vendor hook through it.
void gatt_wire_devctl(void) {
  btm_devctl_wire_gatt(gatt_clear_bg_conn_list);
  gatt_btm_seams.vendor_cback = btm_vendor_hook;
}

// The LE vendor extensions send burst data on GATT's LE link.
void gatt_wire_vendor(void) { btm_ble_vendor_seams.gatt_send_burst_data = gatt_send_burst_data; }

// GAP publishes its LE service and reads peers' GAP characteristics through GATT; its reads still
// waiting at the stack's stop are its to free.
void gap_wire_gatt(void) {
  gap_attr_db_init_hook = gap_attr_db_init;
  btu_seams.gap_free = gap_ble_free;
}

// BTM reads LE names through GAP's GATT application.
void btm_wire_gap_name(void) { btm_le_name_seams = {GAP_BleReadPeerDevName, GAP_BleCancelReadPeerDevName}; }

// Each completed role change of a link reaches the BTA hub, which tells the module that asked.
void bta_sys_wire_role_change(void) { btm_acl_seams.btm_role_changed = bta_sys_notify_role_chg; }

// Layers that call each other directly; connected only when every one of them is in.
struct tCONNECTION {
  UINT32 layers;  // CORVANE_WITHOUT_* flags of the layers it joins
  void (*connect)(void);
};

constexpr tCONNECTION kConnections[] = {
    {CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP, btm_devctl_wire_layers},
    {CORVANE_WITHOUT_INQ | CORVANE_WITHOUT_SEC, btm_inq_wire_sec},
    {CORVANE_WITHOUT_BLE | CORVANE_WITHOUT_L2CAP, btm_ble_wire_l2cap},
    {CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_GATT, gatt_wire_devctl},
    {CORVANE_WITHOUT_BLE | CORVANE_WITHOUT_GATT, gatt_wire_vendor},
    {CORVANE_WITHOUT_GAP | CORVANE_WITHOUT_GATT, gap_wire_gatt},
    {CORVANE_WITHOUT_GAP | CORVANE_WITHOUT_GATT | CORVANE_WITHOUT_INQ, btm_wire_gap_name},
    {CORVANE_WITHOUT_SYNC | CORVANE_WITHOUT_L2CAP, l2c_sync_wire},
    // The device manager's power management takes HID devices' sniff-subrating and supervision values.
    {CORVANE_WITHOUT_BTA | CORVANE_WITHOUT_HID, bta_hh_wire_dm},
    {CORVANE_WITHOUT_BTA | CORVANE_WITHOUT_ACL, bta_sys_wire_role_change},
};

}  // namespace

void corvane_install_layers(UINT32 leave_out) {
  hci_serial_install();
  for (const tLAYER& layer : kLayers)
    if ((leave_out & (layer.without | layer.needs)) == 0) layer.install();
  for (const tCONNECTION& c : kConnections)
    if ((leave_out & c.layers) == 0) c.connect();
}

void corvane_reset_layers(void) {
  btu_seams_reset();
  HCIT_ResetSeams();
  for (const tLAYER& layer : kLayers)
    if (layer.reset != nullptr) layer.reset();
}
