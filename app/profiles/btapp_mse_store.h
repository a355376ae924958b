// The message store of the message access server application: messages kept as key files
// (handle.msg) in the folders of each instance's tree, and the call-outs of the server module that
// answer from it: the status changes (deleted moves a key file into telecom\msg\deleted, undeleted
// moves it back into telecom\msg\inbox; read sets the key file's read key), folder entries,
// message listings (btapp_mse_list.h), messages fetched and pushed (btapp_mse_msg.h), the current
// folder and the inbox update.
#pragma once

#include "base/bt_types.h"
#include "bta/obex/bta_mse_co.h"

// 0 done, 1 failed. `p_handle` is the handle text of file names; the root the instance's root.
UINT8 btapp_mse_store_set_delete(const char* p_root, const char* p_handle, UINT8 value);
UINT8 btapp_mse_store_set_read(const char* p_root, const char* p_handle, UINT8 value);

// The folder's entries one after the other for a session: `first` starts again from the folder's
// first entry. 0 with the entry filled, 7 after the last (the session's list is dropped), 1 when the
// folder cannot be read. "." and "..", and names longer than the entry's buffer, are left out.
UINT8 btapp_mse_store_folder_entry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry);

// Puts the store's call-outs into bta_mse_co_funcs.
void btapp_mse_co_install();
