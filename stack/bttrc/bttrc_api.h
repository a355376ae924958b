// The stack's binary trace: each record holds a time stamp, a layer id, trace-type bits, a 16-bit
// trace id and up to six small integer arguments, written into a RAM buffer that the caller hands
// to BTTRC_TraceInit. A per-layer mask (low 6 bits) picks the trace types kept. Until
// BTTRC_TraceInit the masks are 0 and every record call returns at once; nothing in the product
// initialises the recorder.
//
// Record layout (all values most significant byte first):
//   0  4  time stamp (GKI_get_os_tick_count)
//   4  1  layer id
//   5  1  trace-type bits
//   6  2  trace id
//   8  1  argument count in bits 4-7, kinds of arguments 1 and 2 in bits 2-3 and 0-1
//   9  1  with 3 or more arguments only: kinds of arguments 3-6 in bits 6-7, 4-5, 2-3, 0-1
//   then the values: kind 1 one byte, kind 2 two bytes, kind 3 four bytes (kind 0: none).
//
// Any thread may record: the space of a record is reserved under the GKI lock and written after.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

constexpr int BTTRC_NUM_LAYERS = 75;      // layer ids 1 to 75
constexpr UINT8 BTTRC_ALL_LAYERS = 255;   // BTTRC_SetTraceMask: every layer
constexpr UINT8 BTTRC_MASK_BITS = 0x3F;
constexpr UINT8 BTTRC_MODE_OFF = 0;       // modes 1 and 2 record
constexpr UINT8 BTTRC_KIND_NONE = 0;
constexpr UINT8 BTTRC_KIND_8 = 1;
constexpr UINT8 BTTRC_KIND_16 = 2;
constexpr UINT8 BTTRC_KIND_32 = 3;
constexpr int BTTRC_MAX_ARGS = 6;
constexpr int BTTRC_HDR_MIN = 18;         // "BTTrace v0.2 ", wrap marker, mask count
constexpr int BTTRC_HDR_MAX = BTTRC_HDR_MIN + BTTRC_NUM_LAYERS;  // 93: every layer mask

void BTTRC_TraceInit(UINT32 size, UINT8* p_buf, UINT8 mode);
void BTTRC_ClearRAMBuffer(void);
void BTTRC_SetTraceMask(UINT8 layer, UINT8 mask);
void BTTRC_GetRAMBuffer(UINT32* p_used, UINT8** pp_buf);
// Writes the header into p_dst (at least `len` bytes) and returns its length: `len` capped at 93,
// or 0 for a length below 18.
UINT16 BTTRC_GetTraceHdr(UINT16 len, UINT8* p_dst);

void BTTRC_StackTrace0(UINT8 layer, UINT8 type, UINT16 id);
void BTTRC_StackTrace1(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1);
void BTTRC_StackTrace2(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2);
void BTTRC_StackTrace3(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3);
void BTTRC_StackTrace4(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4);
void BTTRC_StackTrace5(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4, UINT8 k5, UINT32 v5);
void BTTRC_StackTrace6(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4, UINT8 k5, UINT32 v5, UINT8 k6, UINT32 v6);

// One record from the controller's light stack (IPC event 0x9009), the payload of p_msg. The
// record is unpacked and handed to the output hook; a record cut short or claiming more than six
// arguments is dropped with one trace line. Does not free p_msg.
void BTTRC_HdlIpcEvt(BT_HDR* p_msg);

// Where every recorded and every unpacked record goes (layer, type, id, argument kinds and
// values). The product's hook does nothing; tests put their own.
struct tBTTRC_ARG {
  UINT8 kind;
  UINT32 value;
};
typedef void(tBTTRC_OUTPUT_HOOK)(UINT8 layer, UINT8 type, UINT16 id, const tBTTRC_ARG* args, int count);
void bttrc_set_output_hook(tBTTRC_OUTPUT_HOOK* p_hook);
// Tests: the recorder back to its uninitialised state.
void bttrc_reset(void);
