// The call-state side of the hands-free service: the phone's indicators (CIND, CIEV), the caller's
// number (CLIP), the call list (CLCC) and its timer, the OK results, the codec selection, the
// incoming-call time-out and the answer's call-setup timer. What the client on the sender pipe hears
// of a call is decided here.
//
// Threads: the event functions run on the BTU task; the incoming-call time-out, the call-list timer
// and the call-setup timer run on threads of their own. All of them read and write btui_hsc_cb and
// the hands-free flags under hfp_mutex(), and none sends on a pipe while it holds that lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"

// The longest text the unit hands over in an event; the parsers read no further.
constexpr size_t kHfpAtTextMax = 255;
constexpr uint32_t kHfpIncomingCallTimeoutMs = 5000;
constexpr uint32_t kHfpClccPollMs = 1000;
constexpr uint32_t kHfpCallSetupTimeoutMs = 3000;
// Characters of the caller's number that are kept.
constexpr size_t kHfpCallerNumberMax = 23;

// BTU task, from btapp_hs_cback; `text` is the event's zero-ended value text.
// The first +CIND: the phone's list of indicators, ("call",(0,1)),("callsetup",(0-3)),...
void btapp_hs_parse_cind_names(UINT16 handle, const char* text);
// Later +CIND: the current values, "1,0,0,...".
void btapp_hs_process_cind_evt(UINT16 handle, const char* text);
// +CIEV: "<index>,<value>".
void btapp_hs_process_ciev_evt(UINT16 handle, const char* text);
// +CLCC: "<idx>,<dir>,<stat>,<mode>,<mpty>[,"<number>",<type>]".
void btapp_hs_process_clcc_evt(UINT16 handle, const char* text);
void btapp_hs_process_ok_evt(UINT16 handle, UINT16 command);
void btapp_hs_process_bcs_evt(UINT16 handle, UINT16 codec);
// Asks the phone for its call list: always once the phone answered a call-list request with OK,
// before that only when forced.
void btapp_hs_request_call_list(UINT16 handle, BOOLEAN forced);
// Every HS event: the call-list timer polls only while the phone is silent.
void btapp_hs_note_event(UINT8 event);

// 1-based position of the quoted `name` in an indicator list; 0 when it is not there.
UINT8 btapp_hs_find_ind_index(const char* text, const char* name);

// The caller's number of a +CLIP argument (" \"0246\",129" gives "0246"), at most 23 characters;
// also kept as the service's caller number.
std::string btapp_hs_parse_clip(const char* text);
// The caller's number as it was last taken from a CLIP, wide.
std::wstring HfpCallerNumber();

// The answer command: the call has to show as active within 3 s, or the client hears it ended.
void HfpCallSetupTimerKick();
// A caller's number came, or the audio closed: the running incoming-call time-out ends.
void HfpClipEventKick();
// The call-setup timer's expiry: the client hears that the call ended.
void SendCallSetupDoneEvent();

// Thread bodies and stop hooks of the call-list timer (CLCCTimerThread) and the call-setup timer
// (hHFPCallEndTimerThread); each body returns once its stop hook ran.
uint32_t CLCC_timer_entry(void* param);
void CLCC_timer_stop();
uint32_t call_setup_timer_entry(void* param);
void call_setup_timer_stop();
// Ends the incoming-call time-out thread, if one runs, and waits for it. Not under hfp_mutex().
void HfpIncomingTimeoutStop();
// Timers, timer flags and the caller number back to their start; for the service start and tests.
// Not under hfp_mutex().
void HfpCallStateReset();
