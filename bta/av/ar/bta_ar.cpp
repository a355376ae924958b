// The registration arbiter: the AV source (module 17) and the AV sink (module 18) share one AVDTP
// registration, one AVCTP registration and the AVRCP records. The first module to come brings
// each up, the last to go takes it down, and the controller record advertises the categories of
// both.
#include <cstring>

#include "bta/av/bta_av_int.h"

namespace {

// The two masks are bits in the registered fields and, less one, indexes into ct_categories: 0x01
// picks slot 0 and 0x02 slot 1. A third mask of 0x04 would give index 3, outside that array.
constexpr UINT8 kArAv = 0x01;
constexpr UINT8 kArAvk = 0x02;
constexpr UINT16 kUuidTarget = 0x110C;
constexpr UINT16 kUuidController = 0x110E;
constexpr UINT16 kUuidControllerCt = 0x110F;
constexpr UINT16 kAttrSupportedFeatures = 0x0311;
constexpr UINT8 kSdpUintType = 1;  // unsigned integer data element

struct tBTA_AR_CB {
  tAVDT_CTRL_CBACK* p_av_conn_cback;
  tAVDT_CTRL_CBACK* p_avk_conn_cback;
  UINT8 avdt_registered;
  UINT8 avct_registered;
  // Zero in either record handle means that the record does not exist, which is the state
  // bta_ar_init leaves.
  UINT32 sdp_tg_handle;
  UINT8 tg_registered;  // the module that made the target record
  UINT32 sdp_ct_handle;
  UINT16 ct_categories[2];  // by module
};

tBTA_AR_CB bta_ar_cb;

UINT8 ar_mask(UINT8 sys_id) {
  if (sys_id == BTA_ID_AV) return kArAv;
  if (sys_id == BTA_ID_AVK) return kArAvk;
  return 0;
}

// A union, so a category both modules name stays advertised until both have dropped it. With
// 0x0001 from one and 0x0002 from the other the record shows 0x0003.
UINT16 ct_categories(void) { return bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1]; }

void write_ct_categories(UINT16 categories) {
  // SDP integers travel high byte first whatever the host order, so 0x0102 is written as 01 02.
  const UINT8 value[2] = {static_cast<UINT8>(categories >> 8), static_cast<UINT8>(categories)};
  bta_av_lower.SDP_AddAttribute(bta_ar_cb.sdp_ct_handle, kAttrSupportedFeatures, kSdpUintType, sizeof(value),
                                value);
}

}  // namespace

void bta_ar_init(void) { std::memset(&bta_ar_cb, 0, sizeof(bta_ar_cb)); }

// AVDTP knows this one callback for both modules. Events are not sorted here: source and sink both
// get the same event and data pointer, and each must recognise what concerns it.
void bta_ar_avdt_cback(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p_data) {
  if (bta_ar_cb.p_av_conn_cback != nullptr) bta_ar_cb.p_av_conn_cback(handle, bd_addr, event, p_data);
  if (bta_ar_cb.p_avk_conn_cback != nullptr) bta_ar_cb.p_avk_conn_cback(handle, bd_addr, event, p_data);
}

void bta_ar_reg_avdt(const AVDT_REG* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0) return;
  if (mask == kArAv)
    bta_ar_cb.p_av_conn_cback = p_cback;
  else
    bta_ar_cb.p_avk_conn_cback = p_cback;
  // The module's callback is stored before this call, so an event raised during registration
  // already finds it. For the second module just the callback and the bit are added; its p_reg is
  // not used.
  if (bta_ar_cb.avdt_registered == 0) bta_av_lower.AVDT_Register(p_reg, bta_ar_avdt_cback);
  bta_ar_cb.avdt_registered |= mask;
}

void bta_ar_dereg_avdt(UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0) return;
  if (mask == kArAv)
    bta_ar_cb.p_av_conn_cback = nullptr;
  else
    bta_ar_cb.p_avk_conn_cback = nullptr;
  // A module that never registered must not reach the test below, or it could deregister AVDTP
  // when nothing is registered.
  if (!(bta_ar_cb.avdt_registered & mask)) return;
  bta_ar_cb.avdt_registered &= static_cast<UINT8>(~mask);
  if (bta_ar_cb.avdt_registered == 0) bta_av_lower.AVDT_Deregister();
}

void bta_ar_avdt_conn(UINT8 sys_id, const BD_ADDR bd_addr) {
  tAVDT_CTRL data;
  std::memset(&data, 0, sizeof(data));
  const UINT8 mask = ar_mask(sys_id);
  // The caller already knows of the connection, so the other module alone is told, with handle 0
  // and zeroed data. An unknown sys_id tells nobody.
  tAVDT_CTRL_CBACK* p_other = mask == kArAv ? bta_ar_cb.p_avk_conn_cback
                              : mask == kArAvk ? bta_ar_cb.p_av_conn_cback
                                               : nullptr;
  if (p_other != nullptr) p_other(0, bd_addr, BTA_AR_AVDT_CONN_EVT, &data);
}

void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0) return;
  // The MTUs and security mask of the first caller hold for both modules; a later caller's values
  // are ignored.
  if (bta_ar_cb.avct_registered == 0) bta_av_lower.AVCT_Register(mtu, mtu_br, sec_mask);
  bta_ar_cb.avct_registered |= mask;
}

void bta_ar_dereg_avct(UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0 || !(bta_ar_cb.avct_registered & mask)) return;
  bta_ar_cb.avct_registered &= static_cast<UINT8>(~mask);
  if (bta_ar_cb.avct_registered == 0) bta_av_lower.AVCT_Deregister();
}

void bta_ar_reg_avrc(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                     UINT16 categories, UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0 || categories == 0) return;
  if (service_uuid == kUuidTarget) {
    // The target record is not merged: while one exists, a second registration changes nothing,
    // and tg_registered keeps naming the module whose deregistration may delete it.
    if (bta_ar_cb.sdp_tg_handle != 0) return;
    bta_ar_cb.tg_registered = mask;
    bta_ar_cb.sdp_tg_handle = bta_av_lower.SDP_CreateRecord();
    bta_av_lower.AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, categories, bta_ar_cb.sdp_tg_handle);
    bta_sys_eir_add_uuid(kUuidTarget);
    return;
  }
  if (service_uuid != kUuidController && service_uuid != kUuidControllerCt) return;
  // The slot is set before the record is created or rewritten, because ct_categories() reads it
  // for the advertised value. Registering again replaces the module's earlier categories.
  bta_ar_cb.ct_categories[mask - 1] = categories;
  if (bta_ar_cb.sdp_ct_handle == 0) {
    bta_ar_cb.sdp_ct_handle = bta_av_lower.SDP_CreateRecord();
    bta_av_lower.AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, ct_categories(),
                                bta_ar_cb.sdp_ct_handle);
    bta_sys_eir_add_uuid(kUuidController);
  } else {
    write_ct_categories(ct_categories());
  }
}

void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id) {
  const UINT8 mask = ar_mask(sys_id);
  if (mask == 0) return;
  if (service_uuid == kUuidTarget) {
    if (bta_ar_cb.sdp_tg_handle == 0 || bta_ar_cb.tg_registered != mask) return;
    bta_av_lower.SDP_DeleteRecord(bta_ar_cb.sdp_tg_handle);
    bta_ar_cb.sdp_tg_handle = 0;
    bta_ar_cb.tg_registered = 0;
    bta_sys_eir_remove_uuid(kUuidTarget);
    return;
  }
  if (service_uuid != kUuidController && service_uuid != kUuidControllerCt) return;
  if (bta_ar_cb.sdp_ct_handle == 0) return;
  bta_ar_cb.ct_categories[mask - 1] = 0;
  const UINT16 categories = ct_categories();
  // Categories left over belong to the other module, so the record stays and is narrowed. Going
  // from 0x0003 with 0x0002 withdrawn leaves 0x0001.
  if (categories != 0) {
    write_ct_categories(categories);
    return;
  }
  bta_av_lower.SDP_DeleteRecord(bta_ar_cb.sdp_ct_handle);
  bta_ar_cb.sdp_ct_handle = 0;
  bta_sys_eir_remove_uuid(kUuidController);
}
