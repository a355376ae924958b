// The stack's binary trace recorder and the light stack's trace records.
#include "stack/bttrc/bttrc_api.h"

#include <atomic>
#include <cstring>

#include "base/byte_reader.h"
#include "base/trace.h"

namespace {

// Packs trace calls into compact binary records in a caller-supplied RAM buffer, and unpacks
// records that arrive in IPC messages. Each BTTRC_StackTrace call wraps its arguments in an array
// for record, which filters by the layer's mask, has append store the record when the mode allows
// it, and then calls the output hook. Unpacked records go straight to the hook, past the masks and
// the buffer. The recorder's state sits in rec.
constexpr int kMaskBytes = 100;
constexpr char kHdrText[] = "BTTrace v0.2 ";
// Leaves out the terminating zero. With the 4-byte wrap marker and the count byte it makes up
// BTTRC_HDR_MIN: 13 + 4 + 1 = 18.
constexpr int kHdrTextLen = 13;
constexpr UINT8 kModeRam = 1;
constexpr UINT8 kModeRamAndOutput = 2;
// The light-stack IPC dispatcher's error word: the device manager's.
constexpr UINT32 kTraceTypeError = 0x00040000;

struct Recorder {
  UINT8 masks[kMaskBytes];
  UINT32 size;
  UINT8* start;
  // While recording, write equals start + used and used stays within size; the room check in
  // append relies on both.
  UINT32 used;
  UINT8* write;
  INT32 wrap;
  std::atomic<UINT8> mode;
};
Recorder rec{};

void no_output(UINT8, UINT8, UINT16, const tBTTRC_ARG*, int) {}
// Never null, because bttrc_set_output_hook replaces a null pointer with no_output, so callers
// invoke it unchecked.
std::atomic<tBTTRC_OUTPUT_HOOK*> output_hook{no_output};

bool recording(UINT8 mode) { return mode == kModeRam || mode == kModeRamAndOutput; }

void reset_position(void) {
  rec.used = 0;
  rec.write = rec.start;
  rec.wrap = -1;
}

int value_bytes(UINT8 kind) {
  switch (kind & 0x03) {
    case BTTRC_KIND_8: return 1;
    case BTTRC_KIND_16: return 2;
    case BTTRC_KIND_32: return 4;
    default: return 0;
  }
}

UINT8* put_be(UINT8* p, UINT32 v, int n) {
  for (int i = n - 1; i >= 0; --i) *p++ = static_cast<UINT8>(v >> (8 * i));
  return p;
}

void append(UINT8 layer, UINT8 type, UINT16 id, const tBTTRC_ARG* args, int count) {
  // The fixed part comes first, then the values: three arguments of kinds 1, 2 and 3 need 10 + 1 +
  // 2 + 4 = 17 bytes.
  UINT32 size = count > 2 ? 10 : 9;
  for (int i = 0; i < count; ++i) size += static_cast<UINT32>(value_bytes(args[i].kind));
  // The room check and the reservation under one lock: two records that both passed a check
  // made before the lock could together overrun the buffer.
  GKI_lock();
  // Comparing with the space left avoids the overflow that adding size to used could cause.
  if (rec.start == nullptr || size > rec.size - rec.used) {
    GKI_unlock();
    return;  // a full buffer drops the record
  }
  UINT8* p = rec.write;
  rec.write += size;
  rec.used += size;
  GKI_unlock();

  p = put_be(p, GKI_get_os_tick_count(), 4);
  *p++ = layer;
  *p++ = type;
  p = put_be(p, id, 2);
  UINT16 kinds = 0;  // 12 bits, argument 1 in the highest pair
  // Kinds 1, 2 and 3 give 0x400 | 0x200 | 0x0C0 = 0x6C0, so the count byte becomes 0x36 and the
  // extra kinds byte 0xC0.
  for (int i = 0; i < count; ++i) kinds |= static_cast<UINT16>((args[i].kind & 0x03) << (10 - 2 * i));
  *p++ = static_cast<UINT8>((count << 4) | (kinds >> 8));
  if (count > 2) *p++ = static_cast<UINT8>(kinds);
  for (int i = 0; i < count; ++i) p = put_be(p, args[i].value, value_bytes(args[i].kind));
}

// The hook gets each record that passes the mask, even one that append drops for lack of room or
// that the mode keeps out of RAM.
void record(UINT8 layer, UINT8 type, UINT16 id, const tBTTRC_ARG* args, int count) {
  if (type == 0 || layer == 0 || layer > BTTRC_NUM_LAYERS) return;
  if ((type & rec.masks[layer - 1] & BTTRC_MASK_BITS) == 0) return;
  if (recording(rec.mode.load())) append(layer, type, id, args, count);
  output_hook.load()(layer, type, id, args, count);
}

}  // namespace

void BTTRC_TraceInit(UINT32 size, UINT8* p_buf, UINT8 mode) {
  std::memset(rec.masks, 0, sizeof rec.masks);
  std::memset(rec.masks, BTTRC_MASK_BITS, BTTRC_NUM_LAYERS);
  // Without a buffer the size is forced to 0, whatever the caller passed.
  rec.size = p_buf != nullptr ? size : 0;
  rec.start = p_buf;
  if (p_buf != nullptr && size != 0) std::memset(p_buf, 0, size);
  rec.mode = mode;
  if (recording(mode)) reset_position();
}

void BTTRC_ClearRAMBuffer(void) {
  if (rec.start != nullptr && rec.size != 0) std::memset(rec.start, 0, rec.size);
  if (recording(rec.mode.load())) reset_position();
}

void BTTRC_SetTraceMask(UINT8 layer, UINT8 mask) {
  if (layer == BTTRC_ALL_LAYERS)
    std::memset(rec.masks, mask & BTTRC_MASK_BITS, BTTRC_NUM_LAYERS);
  else if (layer >= 1 && layer <= BTTRC_NUM_LAYERS)
    rec.masks[layer - 1] = mask & BTTRC_MASK_BITS;
  // Runs even when the layer id matched nothing (0 or 76 to 254), so such a call still zeroes the
  // buffer.
  BTTRC_ClearRAMBuffer();
}

// Hands out the live buffer, not a copy; either output pointer may be null.
void BTTRC_GetRAMBuffer(UINT32* p_used, UINT8** pp_buf) {
  if (p_used != nullptr) *p_used = rec.used;
  if (pp_buf != nullptr) *pp_buf = rec.start;
}

UINT16 BTTRC_GetTraceHdr(UINT16 len, UINT8* p_dst) {
  if (len < BTTRC_HDR_MIN || p_dst == nullptr) return 0;
  // For len 50, n is 50 and m is 32, so the masks of layers 1 to 32 follow; for len 200, n is 93
  // and m is 75.
  const int n = len < BTTRC_HDR_MAX ? len : BTTRC_HDR_MAX;
  const int m = n - BTTRC_HDR_MIN;
  UINT8* p = p_dst;
  std::memcpy(p, kHdrText, kHdrTextLen);
  p = put_be(p + kHdrTextLen, static_cast<UINT32>(rec.wrap), 4);
  *p++ = static_cast<UINT8>(m);
  std::memcpy(p, rec.masks, static_cast<size_t>(m));
  return static_cast<UINT16>(n);
}

void BTTRC_StackTrace0(UINT8 layer, UINT8 type, UINT16 id) { record(layer, type, id, nullptr, 0); }

void BTTRC_StackTrace1(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1) {
  // The array lives only for this call, so a hook that wants to keep the arguments must copy them.
  const tBTTRC_ARG a[] = {{k1, v1}};
  record(layer, type, id, a, 1);
}

void BTTRC_StackTrace2(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2) {
  const tBTTRC_ARG a[] = {{k1, v1}, {k2, v2}};
  record(layer, type, id, a, 2);
}

void BTTRC_StackTrace3(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3) {
  const tBTTRC_ARG a[] = {{k1, v1}, {k2, v2}, {k3, v3}};
  record(layer, type, id, a, 3);
}

void BTTRC_StackTrace4(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4) {
  const tBTTRC_ARG a[] = {{k1, v1}, {k2, v2}, {k3, v3}, {k4, v4}};
  record(layer, type, id, a, 4);
}

void BTTRC_StackTrace5(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4, UINT8 k5, UINT32 v5) {
  const tBTTRC_ARG a[] = {{k1, v1}, {k2, v2}, {k3, v3}, {k4, v4}, {k5, v5}};
  record(layer, type, id, a, 5);
}

void BTTRC_StackTrace6(UINT8 layer, UINT8 type, UINT16 id, UINT8 k1, UINT32 v1, UINT8 k2, UINT32 v2, UINT8 k3,
                       UINT32 v3, UINT8 k4, UINT32 v4, UINT8 k5, UINT32 v5, UINT8 k6, UINT32 v6) {
  const tBTTRC_ARG a[] = {{k1, v1}, {k2, v2}, {k3, v3}, {k4, v4}, {k5, v5}, {k6, v6}};
  record(layer, type, id, a, 6);
}

void BTTRC_HdlIpcEvt(BT_HDR* p_msg) {
  if (p_msg == nullptr) return;
  BeReader r(reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset, p_msg->len);
  r.Skip(4);  // the light stack's time stamp
  const UINT8 layer = r.U8();
  const UINT8 type = r.U8();
  const UINT16 id = r.U16();
  const UINT8 counts = r.U8();
  // Three bits allow 0 to 7, so 7 is the one value the next check rejects.
  const int count = (counts >> 4) & 0x07;
  if (count > BTTRC_MAX_ARGS) {
    TraceMsg(kTraceTypeError, "BTTRC_HdlIpcEvt: record with %d arguments dropped", count);
    return;
  }
  UINT16 kinds = static_cast<UINT16>((counts & 0x0F) << 8);
  if (count > 2) kinds |= r.U8();
  tBTTRC_ARG args[BTTRC_MAX_ARGS];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const UINT8 kind = static_cast<UINT8>((kinds >> (10 - 2 * i)) & 0x03);
    // An argument of kind 0 has no value bytes and is left out, so n can end up below count.
    if (kind == BTTRC_KIND_NONE) continue;
    const int bytes = value_bytes(kind);
    args[n++] = {kind, bytes == 1 ? r.U8() : bytes == 2 ? r.U16() : r.U32()};
  }
  // One check after all the reads covers the fixed part and the values alike.
  if (!r.ok()) {
    TraceMsg(kTraceTypeError, "BTTRC_HdlIpcEvt: record of %d bytes cut short, dropped", p_msg->len);
    return;
  }
  output_hook.load()(layer, type, id, args, n);
}

void bttrc_set_output_hook(tBTTRC_OUTPUT_HOOK* p_hook) { output_hook = p_hook != nullptr ? p_hook : no_output; }

void bttrc_reset(void) {
  std::memset(rec.masks, 0, sizeof rec.masks);
  rec.size = 0;
  // The buffer is only forgotten, not freed; it stays the caller's.
  rec.start = nullptr;
  rec.used = 0;
  rec.write = nullptr;
  rec.wrap = 0;
  rec.mode = BTTRC_MODE_OFF;
  output_hook = no_output;
}
