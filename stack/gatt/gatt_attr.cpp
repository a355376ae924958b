// The built-in GATT service (0x1801): handles 1-3 with the Service Changed characteristic,
// registered as the first application and started as service record 0 on both transports.
#include <cstring>

#include "stack/gatt/gatt_int.h"

namespace {

constexpr UINT8 kAppUuidByte = 0x81;  // every byte of the built-in application's UUID
constexpr UINT16 kGattServiceHandles = 5;

// The server side of the service (requests, Service Changed indications) and the client's
// configuration of a peer's Service Changed indications are not built yet: the callbacks only
// keep the registration's slots filled.
void profile_connect_cback(tGATT_IF, const BD_ADDR, UINT16, BOOLEAN, UINT16, UINT8) {}
void profile_cmpl_cback(UINT16, UINT8, tGATT_STATUS, tGATT_CL_RESULT*) {}
void profile_disc_res_cback(UINT16, UINT8, tGATT_DISC_RESULT*) {}
void profile_disc_cmpl_cback(UINT16, UINT8, tGATT_STATUS) {}
void profile_request_cback(UINT16, UINT32, UINT8, tGATTS_DATA*) {}

constexpr tGATT_APP_CBACKS kProfileCallbacks = {
    profile_connect_cback,   profile_cmpl_cback,    profile_disc_res_cback,
    profile_disc_cmpl_cback, profile_request_cback, nullptr,
};

}  // namespace

void gatt_profile_db_init(void) {
  tBT_UUID app_uuid{};
  app_uuid.len = LEN_UUID_128;
  std::memset(app_uuid.uu.uuid128, kAppUuidByte, LEN_UUID_128);
  gatt_cb.gatt_if = GATT_Register(&app_uuid, &kProfileCallbacks);

  tBT_UUID uuid{};
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_GATT_SERVER;
  const UINT16 service_handle = GATTS_CreateService(gatt_cb.gatt_if, &uuid, 0, kGattServiceHandles, TRUE);
  uuid.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
  gatt_cb.srv_chg_handle = GATTS_AddCharacteristic(service_handle, &uuid, 0, GATT_CHAR_PROP_BIT_INDICATE);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  handle of service changed%d", gatt_cb.srv_chg_handle);
  const tGATT_STATUS status = GATTS_StartService(gatt_cb.gatt_if, service_handle, GATT_TRANSPORT_LE_BR_EDR);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  gatt_if=%d   start status%d", gatt_cb.gatt_if, status);
}

// The service-changed client list is not kept yet: a confirmation has nothing to clear.
void gatts_proc_srv_chg_ind_ack(tGATT_LINK*) {}
