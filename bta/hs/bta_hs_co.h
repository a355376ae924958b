// What the hands-free unit calls out to the application: its own call-outs and the device
// manager's SCO call-outs. The product's entries only trace (the SCO init also puts the voice
// path on PCM); a test puts recording fakes in their place and bta_hs_co_reset() puts the
// product's back.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_sco.h"

// bta_hs_co_audio_state states.
constexpr UINT8 BTA_HS_CO_AUD_STATE_OPEN = 0;
constexpr UINT8 BTA_HS_CO_AUD_STATE_CLOSED = 1;
constexpr UINT8 BTA_HS_CO_AUD_STATE_SETUP = 3;

// The voice data path bta_dm_sco_co_init chooses: 1 the PCM interface, 0 HCI.
constexpr UINT8 BTA_DM_SCO_CO_PATH_PCM = 1;

struct tBTA_HS_CO {
  void (*bta_hs_co_init)(void);
  void (*bta_hs_co_audio_state)(UINT16 handle, UINT8 app_id, UINT8 state);
  void (*bta_dm_sco_co_init)(tBTM_ESCO_SETUP* p_params, UINT8 app_id);
  // `event` is posted (header only, layer-specific = handle) whenever outgoing data is ready.
  void (*bta_dm_sco_co_open)(UINT16 handle, UINT8 pkt_size, UINT16 event);
  void (*bta_dm_sco_co_close)(void);
  // Owns the buffer.
  void (*bta_dm_sco_co_in_data)(BT_HDR* p_buf, UINT8 status);
  // The next buffer to send, or null.
  BT_HDR* (*bta_dm_sco_co_out_data)(void);
};
extern tBTA_HS_CO bta_hs_co;
void bta_hs_co_reset(void);
