#include "app/profiles/profiles_install.h"

#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_hh.h"
#include "app/profiles/btapp_media_seam.h"

host::ServiceInstall corvane_install_app_profiles() {
  btapp_fs_co_install();
  btapp_hh_co_install();
  btapp_pan_co_install();
  btapp_media_seam_reset();
  return host::ServiceInstall{};
}
