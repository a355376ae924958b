// The call-state side of the hands-free service: the phone's indicators (CIND, CIEV), the call list
// (CLCC) and its timer, the OK results, the codec selection and the answer's call-setup timer.
// Until that side is built the functions here keep the entry as it is and send nothing; the
// event handling and the commands already call them where they belong.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"

// BTU task, from btapp_hs_cback; `text` is the event's zero-ended value text.
void btapp_hs_read_ind_names(UINT16 handle, const char* text);
void btapp_hs_read_ind_values(UINT16 handle, const char* text);
void btapp_hs_ind_change(UINT16 handle, const char* text);
void btapp_hs_clcc_line(UINT16 handle, const char* text);
void btapp_hs_process_ok_evt(UINT16 handle, UINT16 command);
void btapp_hs_codec_select(UINT16 handle, UINT16 codec);
// Asks the phone for its call list (forced: even when the last answer said it has none).
void btapp_hs_request_call_list(UINT16 handle, BOOLEAN forced);
// The event flags the call-list timer watches.
void btapp_hs_note_event(UINT8 event);

// The number of a +CLIP argument ("\"0246\",129" gives "0246"): the text between the first pair of
// quotes, or up to the first ',' when it has none.
std::string btapp_hs_parse_clip(const char* text);

// The answer command asks that the call show as active within 3 s (the call-setup timer).
void HfpCallSetupTimerKick();
// The audio close ends the incoming-call time-out early.
void HfpClipEventKick();

// Thread bodies and stop hooks of the call-list timer (CLCCTimerThread) and the call-setup timer
// (hHFPCallEndTimerThread); each body returns once its stop hook ran.
uint32_t CLCC_timer_entry(void* param);
void CLCC_timer_stop();
uint32_t call_setup_timer_entry(void* param);
void call_setup_timer_stop();
// Both timers back to their start; for the service start and tests.
void HfpCallStateReset();
