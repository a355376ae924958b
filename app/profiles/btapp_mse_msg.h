// Messages fetched from and pushed into the message store, and the outbox that "sends" pushed
// messages.
//
// Get: the first request builds the message's bMessage (btapp_mse_bmsg.h) into the session's
// current folder from the key file found from the instance root; a message pushed here (a key file
// without bMessage keys) is served as it was pushed. The file then goes out in blocks of the size
// asked, the block that reaches its end marked last.
//
// Push: the blocks go to "<folder>\<handle>.txt" under a new handle (drawn from a generator seeded
// once, drawn again while it names a message that exists); after the last one the text is parsed
// as a bMessage, renamed "<handle>_utf8.txt" or "<handle>_native.txt" and described by a new key
// file "<handle>.msg", written last. A push that fails or is refused leaves no file behind.
//
// Outbox: a message pushed into a folder named "outbox" is moved to the "sent" folder beside it
// (a transparent one is deleted) BTAPP_MSE_OUTBOX_SECS later on the application timer; while
// BTAPP_MSE_OUTBOX_TIMERS messages wait, the next push moves the oldest at once.
//
// Threads: the get and push functions run in the BTU task, the outbox timer in the application
// task (one GKI task at a time).
#pragma once

#include <cstdint>
#include <string>

#include "base/bt_types.h"
#include "bta/obex/bta_mse_co.h"

constexpr int BTAPP_MSE_OUTBOX_TIMERS = 5;
constexpr UINT32 BTAPP_MSE_OUTBOX_SECS = 10;

// One block of a message for a session: `first` starts the message. 0 with `*p_filled` bytes and
// `*p_last`, or 1 (a failure, the last answer of the message).
UINT8 btapp_mse_store_get_msg(UINT16 sess, const char* p_root, const char* p_folder,
                              const tBTA_MSE_GET_MSG_PARAM& param, BOOLEAN first, UINT16 buf_size, UINT8* p_buf,
                              UINT16* p_filled, BOOLEAN* p_last);

// One block of a pushed message. 0 (after the last block with the new handle in `handle`), 1 on a
// failure, 2 for a message refused as malformed (BTA_MSE_CO_BAD_REQUEST).
UINT8 btapp_mse_store_push_msg(UINT16 sess, const char* p_root, const char* p_folder,
                               const tBTA_MSE_PUSH_MSG_PARAM& param, UINT16 len, const UINT8* p_data, BOOLEAN first,
                               BOOLEAN last, tBTA_MA_MSG_HANDLE handle);

// A session's message transfers end with it: a push under way leaves nothing behind.
void btapp_mse_store_sess_closed(UINT16 sess);

// The generator of new handles, seeded again (tests); it is seeded once from the system at start.
void btapp_mse_store_seed(uint64_t seed);

// Empties the outbox queue (its timers stopped); at application start.
void btapp_mse_outbox_reset();
// The messages waiting in the outbox queue.
int btapp_mse_outbox_count();
