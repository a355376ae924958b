// The AV sink's UI: its start at enable and the "AV SNK" menus (enable and disable, the sink's
// stream end points, the last connected source, the dump of the received stream and the AVRCP
// controller's commands).
//
// Threads: BTUI_APP only; the sink's control block is written by its callback in the BTU task and
// only read here, apart from the dump name and counter.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_avk_api.h"

// The sink application's operations the menus call; btui_avk_calls_reset puts the application's
// back, a test puts recording ones in.
struct tBTUI_AVK_CALLS {
  void (*init)();
  void (*disable)();
  void (*update_stream_end_points)(BOOLEAN enable);
  void (*open)(const BD_ADDR bd_addr, tBTA_AVK_HNDL handle);
  void (*close)();
  void (*rc_open)();
  void (*rc_close)();
  void (*send_rc_cmd)(UINT8 op_id);
  void (*get_capabilities)(UINT8 capability_id);
  void (*list_player_app_attr)();
  void (*get_cur_player_app_value)(UINT8 num_attr, const UINT8* p_attrs);
  void (*get_element_attributes)(UINT8 num_attr, const UINT32* p_attrs);
  void (*get_play_status)();
  void (*register_notification)(UINT8 event_id, UINT32 interval);
  void (*request_continuing_rsp)(UINT8 target_pdu);
  void (*abort_continuing_rsp)(UINT8 target_pdu);
  void (*get_folder_items)(UINT8 scope, UINT32 start_item, UINT32 end_item, UINT8 attr_count, UINT32* p_attr_list);
  void (*get_total_num_of_items)(UINT8 scope);
};
extern tBTUI_AVK_CALLS btui_avk_calls;
void btui_avk_calls_reset();

// Row values of "AV SNK".
constexpr UINT32 BTUI_AVK_ROW_ENABLE = 0;
constexpr UINT32 BTUI_AVK_ROW_DISABLE = 1;
constexpr UINT32 BTUI_AVK_ROW_FILEDUMP = 2;
constexpr UINT32 BTUI_AVK_ROW_DISABLE_SEPS = 3;
constexpr UINT32 BTUI_AVK_ROW_ENABLE_SEPS = 4;
constexpr UINT32 BTUI_AVK_ROW_LAST_CONNECTED = 5;
constexpr UINT32 BTUI_AVK_ROW_CLOSE = 6;
constexpr UINT32 BTUI_AVK_ROW_RC_COMMAND = 11;

// With the sink configured: enables it, puts "AV SNK" into the sink's menu slot, sets the codec
// bytes the script's start report carries (0 on success, 1 on failure) and the dump name "avk".
void btui_avk_ui_init();
// "AV SNK": "Enable" while the sink is off; else "Close" with a stream connected, or "Last
// Connected", the stream-end-point toggle and "Filedump" without; then "Disable" and "RC Command".
void btui_avk_menu();
// The dump-name box's answer: at most BTAPP_AVK_DUMP_BASE_LEN characters of `p_text` become the
// dump name when they form one plain file name (no separator, no "..", no device name); the dump
// counter starts over. FALSE (the name kept) otherwise.
BOOLEAN btui_avk_set_dump_name(const char* p_text);
