/*
 * Fills the audio module table by the format byte's low three bits; entries 3 and 4 (m4a and mp4)
 * are left as they were.
 */
#include "app/media/btui_av_codecs.h"

#include "app/media/btui_av_aac.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_m12.h"
#include "app/media/btui_av_sbc.h"
#include "app/media/btui_av_tag37.h"
#include "app/media/btui_av_wav.h"

void btui_av_codec_modules_install() {
  btui_av_file_if_tbl[0] = &btui_av_wav_if;
  btui_av_file_if_tbl[1] = &btui_av_sbc_if;
  btui_av_file_if_tbl[2] = &btui_av_m12_if;
  btui_av_file_if_tbl[5] = &btui_av_aac_if;
  btui_av_file_if_tbl[6] = &btui_av_tag37_if;
}
