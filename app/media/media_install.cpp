#include "app/media/media_install.h"

#include "app/media/btui_av_file.h"
#include "app/profiles/btapp_media_seam.h"
#include "host/btui_cfg_av_meta.h"

void btui_av_media_seam_install() {
  btapp_media_seam.btui_av_add_now_play_item = btui_av_add_now_play_item;
  btapp_media_seam.btui_av_remove_now_playing_items = btui_av_remove_now_playing_items;
  btui_cfg_register_md_file_finder(btui_av_find_md_file);
}

host::ServiceInstall corvane_install_app_media() {
  btui_av_media_seam_install();
  return {};
}
