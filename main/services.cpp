#include "main/services.h"

#include "app/app_install.h"
#include "app/ble/ble_install.h"
#include "app/ble/btapp_ble_collectors.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "app/gatt/gatt_install.h"
#include "app/media/media_install.h"
#include "app/profiles/profiles_install.h"
#include "app/ui/btui_dg_ui.h"
#include "app/ui/btui_hs.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/ui_install.h"
#include "bta/obex/bta_mce_api.h"
#include "bta/obex/bta_mce_co.h"
#include "host/app_seam.h"
#include "host/dump_nv.h"
#include "host/server_hooks.h"
#include "orchestration/control_pipe.h"
#include "orchestration/server_threads.h"
#include "services/audio/audio_install.h"
#include "services/basestation/basestation_install.h"
#include "services/ota/ota_install.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/btapp_mce_co.h"
#include "services/phone/phone_install.h"
#include "services/phone/phone_ui_seam.h"
#include "services/phone/spp_dg_co.h"

namespace {

struct Folder {
  UINT32 leave_out_bit;
  host::ServiceInstall (*install)();
};

// Bottom up: a higher service fills the seams a lower one declared after the lower one's defaults.
constexpr Folder kFolders[] = {
    {CORVANE_WITHOUT_APP, corvane_install_app},
    {CORVANE_WITHOUT_APP, corvane_install_app_devdb},
    {CORVANE_WITHOUT_APP, corvane_install_app_dm},
    {CORVANE_WITHOUT_APP, corvane_install_app_gatt},
    {CORVANE_WITHOUT_APP, corvane_install_app_ble},
    {CORVANE_WITHOUT_APP, corvane_install_app_profiles},
    {CORVANE_WITHOUT_APP, corvane_install_app_media},
    {CORVANE_WITHOUT_APP, corvane_install_app_ui},
    {CORVANE_WITHOUT_PHONE, corvane_install_phone},
    {CORVANE_WITHOUT_BASESTATION, corvane_install_basestation},
    {CORVANE_WITHOUT_OTA, corvane_install_ota},
    {CORVANE_WITHOUT_AUDIO, corvane_install_audio},
};

void Register(const host::ServiceInstall& in) {
  host::RegisterAppSeam(in.app);
  for (int i = 0; i < static_cast<int>(host::ServerId::kCount); ++i) {
    host::RegisterServerHooks(static_cast<host::ServerId>(i), in.servers[i]);
  }
  host::RegisterServerThreadSeam(in.server_threads);
  host::RegisterControlPipeSeam(in.control_pipe);
  // A null dumper would put back the empty default over another folder's.
  if (in.device_db_dumper != nullptr) host::RegisterDeviceDbDumper(in.device_db_dumper);
}

// The message access client's one message write is the phone services': its slot of the client's
// call-out table, and the client's call-in that answers it.
void install_mce_write() {
  bta_mce_co_funcs.write_msg = bta_mce_co_write_msg;
  btapp_mce_ci_write_msg = bta_mce_ci_write_msg;
}

}  // namespace

void corvane_install_services(UINT32 leave_out) {
  for (const Folder& folder : kFolders) {
    if ((leave_out & folder.leave_out_bit) == 0) Register(folder.install());
  }
  // The hands-free unit behind the sample UI's handler and menus.
  if ((leave_out & (CORVANE_WITHOUT_APP | CORVANE_WITHOUT_PHONE)) == 0) {
    btui_hs_seam = btapp_hs_ui_seam();
    btapp_hs_swrap_report = btui_swrap_hs_report;
  }
  if ((leave_out & CORVANE_WITHOUT_PHONE) == 0) install_mce_write();
  // The data gateway's menus read the phone services' data-gateway records and open and close
  // through them; the data gateway's start at enable stays empty.
  if ((leave_out & (CORVANE_WITHOUT_APP | CORVANE_WITHOUT_PHONE)) == 0) {
    btui_dg_seam.is_open = [](UINT8 app_id) -> BOOLEAN {
      return app_id < BTAPP_DG_NUM_APPS && btapp_dg_cb.app[app_id].is_open != 0 ? TRUE : FALSE;
    };
    btui_dg_seam.client_service_id = []() -> UINT8 { return btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].service_id; };
    btui_dg_seam.open_connect = btapp_dg_open_connect;
    btui_dg_seam.close_connect = btapp_dg_close_connect;
  }
  // The LE demo collectors' messages go to the sample UI's message box.
  if ((leave_out & CORVANE_WITHOUT_APP) == 0) {
    btapp_ble_collector_calls.show_message = [](const char* p_text) { btui_show_msg_box(p_text, nullptr); };
  }
}
