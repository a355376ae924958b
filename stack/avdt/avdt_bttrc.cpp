// Binary API trace records of AVDTP. The trace recorder that would store them does not exist in
// this build, so each record is counted per id; the last argument is kept for tests.
#include <array>

#include "stack/avdt/avdt_int.h"

namespace {
constexpr int kNumIds = BTTRC_AVDT_LAST_ID - BTTRC_AVDT_FIRST_ID + 1;
std::array<UINT32, kNumIds> trace_count{};
std::array<UINT32, kNumIds> trace_value{};

int slot(UINT8 layer, UINT8 type, UINT16 id) {
  if (layer != BTTRC_LAYER_AVDT || type != BTTRC_TYPE_API || id < BTTRC_AVDT_FIRST_ID ||
      id > BTTRC_AVDT_LAST_ID) {
    return -1;
  }
  return id - BTTRC_AVDT_FIRST_ID;
}
}  // namespace

void BTTRC_StackTrace0(UINT8 layer, UINT8 type, UINT16 id) {
  int i = slot(layer, type, id);
  if (i >= 0) trace_count[i]++;
}

void BTTRC_StackTrace1(UINT8 layer, UINT8 type, UINT16 id, UINT8 /*kind*/, UINT32 value) {
  int i = slot(layer, type, id);
  if (i < 0) return;
  trace_count[i]++;
  trace_value[i] = value;
}

UINT32 bttrc_avdt_count(UINT16 id) {
  int i = slot(BTTRC_LAYER_AVDT, BTTRC_TYPE_API, id);
  return i < 0 ? 0 : trace_count[i];
}

UINT32 bttrc_avdt_last_value(UINT16 id) {
  int i = slot(BTTRC_LAYER_AVDT, BTTRC_TYPE_API, id);
  return i < 0 ? 0 : trace_value[i];
}

void bttrc_avdt_reset(void) {
  trace_count.fill(0);
  trace_value.fill(0);
}
