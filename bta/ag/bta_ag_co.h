// What the audio gateway calls out to the application: its own call-outs and, for the voice link,
// the device manager's SCO call-outs. The product's entries only trace, and the SCO ones are those
// of the hands-free unit's table; a test puts recording fakes in their place and bta_ag_co_reset()
// puts the product's back.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/btm/btm_sco.h"

// bta_ag_co_audio_state states.
constexpr UINT8 BTA_AG_CO_AUD_STATE_OFF = 0;
constexpr UINT8 BTA_AG_CO_AUD_STATE_OFF_XFER = 1;
constexpr UINT8 BTA_AG_CO_AUD_STATE_ON = 2;
constexpr UINT8 BTA_AG_CO_AUD_STATE_SETUP = 3;

struct tBTA_AG_CO {
  void (*bta_ag_co_init)(void);
  void (*bta_ag_co_audio_state)(UINT16 handle, UINT8 app_id, UINT8 state);
  void (*bta_ag_co_data_open)(UINT16 handle, UINT8 service);
  void (*bta_ag_co_data_close)(UINT16 handle);
  void (*bta_dm_sco_co_init)(tBTM_ESCO_SETUP* p_params, UINT8 app_id);
  // `event` is posted (header only, layer-specific = handle) whenever outgoing data is ready.
  void (*bta_dm_sco_co_open)(UINT16 handle, UINT8 pkt_size, UINT16 event);
  void (*bta_dm_sco_co_close)(void);
  // Owns the buffer.
  void (*bta_dm_sco_co_in_data)(BT_HDR* p_buf, UINT8 status);
  // The next buffer to send, or null.
  BT_HDR* (*bta_dm_sco_co_out_data)(void);
};
extern tBTA_AG_CO bta_ag_co;
void bta_ag_co_reset(void);
