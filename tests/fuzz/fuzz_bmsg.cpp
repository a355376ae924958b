// Arbitrary text through the bMessage reader (from a memory stream that ends exactly where the text
// does; what it reads is written back into a small stream), and through the message-listing and
// event-report readers cut into blocks of arbitrary sizes with small text storage and entry arrays
// (so that results 3 and 6 come up). Every GKI buffer taken is given back.
//
// Input: mode byte (bits 0-1: 0 bMessage, 1 message listing, 2 event report), storage size byte,
// entry count byte, block-size seed byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta/obex/bta_ma_api.h"
#include "gki/gki.h"
#include "xml/xml_api.h"

namespace {

int BuffersInUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

struct Blocks {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    return (r & 3) == 0 ? 1 + r % 700 : 1 + r % 24;
  }
};

void DriveBmsg(const uint8_t* text, size_t size, UINT16 out_size) {
  auto* copy = static_cast<UINT8*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(copy, text, size);
  tBTA_MA_STREAM in;
  BTA_MaInitMemStream(&in, copy, static_cast<UINT16>(size));
  tBTA_MA_BMSG* p_bmsg = BTA_MaBmsgCreate();
  BTA_MaParseMapBmsgObj(p_bmsg, &in);
  std::vector<UINT8> out(out_size);
  tBTA_MA_STREAM s;
  BTA_MaInitMemStream(&s, out.data(), out_size);
  BTA_MaBuildMapBmsgObj(p_bmsg, &s);
  if (bta_ma_stream_used_size(&s) > out_size) std::abort();
  BTA_MaBmsgFree(p_bmsg);
  std::free(copy);
}

template <typename State, typename Entry, typename Init, typename Parse>
void DriveReader(const uint8_t* text, size_t size, Blocks blocks, UINT16 storage_size, UINT16 capacity, Init init,
                 Parse parse) {
  State st;
  std::vector<Entry> entries(capacity);
  init(&st, entries.data(), capacity);
  std::vector<UINT8*> kept;
  for (size_t at = 0; at < size;) {
    size_t n = blocks.Next();
    if (n > size - at) n = size - at;
    auto* block = static_cast<UINT8*>(std::malloc(n));
    std::memcpy(block, text + at, n);
    kept.push_back(block);
    UINT8 result = 0;
    for (int again = 0; again < 40; ++again) {
      auto* storage = static_cast<UINT8*>(std::malloc(storage_size));
      kept.push_back(storage);
      UINT16 left = storage_size;
      UINT16 count = 0;
      result = parse(&st, block, static_cast<UINT16>(n), storage, &left, &count);
      if (count > capacity || left > storage_size) std::abort();
      if (result != XML_OBJ_ST_NO_ROOM) break;
    }
    at += n;
    if (result == XML_OBJ_ST_FULL || result == XML_OBJ_ST_BAD) break;
  }
  UINT16 count = 0;
  parse(&st, nullptr, 0, nullptr, nullptr, &count);
  for (UINT8* p : kept) std::free(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 0xFFFF) return 0;
  const int before = BuffersInUse();
  const UINT8 mode = data[0] & 3;
  const UINT16 storage_size = static_cast<UINT16>(1 + data[1] * 4);
  const UINT16 capacity = static_cast<UINT16>(1 + data[2] % 64);
  Blocks blocks{data[3]};
  const uint8_t* text = data + 4;
  size -= 4;
  switch (mode) {
    case 0:
      DriveBmsg(text, size, static_cast<UINT16>(storage_size * 8));
      break;
    case 1:
      DriveReader<tXML_ML_STATE, tXML_ML_ENTRY>(text, size, blocks, storage_size, capacity, XML_MlInit, XML_MlParse);
      break;
    default:
      DriveReader<tXML_EVT_RPT_STATE, tXML_EVT_RPT_ENTRY>(text, size, blocks, storage_size, capacity, XML_EvtRptInit,
                                                          XML_EvtRptParse);
      break;
  }
  if (BuffersInUse() != before) std::abort();  // a GKI buffer was not given back
  return 0;
}
