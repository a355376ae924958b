// The object push applications. The client pushes files of "<program folder>\test_files\opc",
// pulls the current device's business card into that folder, or exchanges cards; the server
// accepts pushed objects into "<program folder>\test_files\ops" and serves "default_ops.vcf" of
// that folder to pulls. Results go to the application task as MMI messages (0x2044-0x2048).
//
// Threads: the enable, list and request functions run in the application task; the callbacks in
// the BTU task.
#pragma once

#include <string>

#include "app/dm/btui_dm_mmi.h"
#include "base/bt_types.h"
#include "bta/obex/bta_opc_api.h"
#include "bta/obex/bta_ops_api.h"

constexpr UINT8 BTAPP_OPC_APP_ID = 0;
constexpr UINT8 BTAPP_OPS_APP_ID = 7;
constexpr UINT8 BTAPP_OPS_FORMATS = 127;  // all seven

constexpr UINT16 BTUI_MMI_OPC_CARD_PULLED = 0x2044;
constexpr UINT16 BTUI_MMI_OPC_CLOSE = 0x2045;
constexpr UINT16 BTUI_MMI_OPC_OBJECT_SENT = 0x2046;
constexpr UINT16 BTUI_MMI_OPS_OBJECT_RCVD = 0x2047;
constexpr UINT16 BTUI_MMI_OPS_CLOSE = 0x2048;
// Byte offsets in an MMI message: the status (client) or the format (server), then the name.
constexpr int BTUI_MMI_OPP_STATUS_OFFSET = 8;
constexpr int BTUI_MMI_OPP_NAME_OFFSET = 9;
constexpr int BTUI_MMI_OPP_NAME_LEN = 100;

constexpr int BTAPP_OPC_MAX_FILES = 100;
constexpr int BTAPP_OPC_FILE_NAME_LEN = 196;

void btapp_opc_init();
// Each FALSE (and nothing done) before the client reported enabled.
BOOLEAN btapp_opc_pull_card();
BOOLEAN btapp_opc_exch_card();
// `index` into the list btui_platform_opc_list_files made; FALSE when it names no listed file.
BOOLEAN btapp_opc_push_object(int index);
// Lists the plain files of the client's folder (at most 100) and shows them: as the "Send File"
// menu when a display is plugged in (a choice goes to `p_select` with the entry's index as the
// item's value; without one, choosing a file pushes it), otherwise as numbered lines in the UI
// message buffer. Returns their number.
int btui_platform_opc_list_files(tBTUI_MENU_SELECT_CBACK* p_select = nullptr);
// The name of entry `index` of that list, or an empty text.
const char* btapp_opc_listed_file(int index);
// The format the client gives a file: the first of ".vcf" ... ".vmg" found anywhere in the name.
tBTA_OP_FMT btapp_opc_format_of(const char* p_name);
void btapp_opc_cback(tBTA_OPC_EVT event, tBTA_OPC* p_data);
// What the client's menus read: whether the client reported enabled, and the peer of the open
// connection (FALSE when none is open).
BOOLEAN btapp_opc_is_enabled();
BOOLEAN btapp_opc_open_peer(BD_ADDR out);

void btapp_ops_enable();
void btapp_ops_cback(tBTA_OPS_EVT event, tBTA_OPS* p_data);
// The server's access answers: deny flag (0 grant, 1 deny) and the toggle of the sample menus.
void btapp_ops_set_deny(UINT8 deny, BOOLEAN toggle);

// Tests watch the callbacks' events here; each runs before the application's own handling.
extern void (*btapp_opc_observe)(tBTA_OPC_EVT event, tBTA_OPC* p_data);
extern void (*btapp_ops_observe)(tBTA_OPS_EVT event, tBTA_OPS* p_data);
