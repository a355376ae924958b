// Arbitrary text, cut into blocks of arbitrary sizes, through the XML parser core (with callback
// stops at arbitrary events) and through both listing readers (with tiny text storage and entry
// arrays, so that results 3 and 6 come up). Every block sits in an exactly sized heap block, so a
// read past it shows up.
//
// Input: mode byte (bit 0-1 what to drive), storage size byte, entry count byte, block-size seed
// byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "xml/xml_api.h"

namespace {

struct Blocks {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    return (r & 3) == 0 ? 1 + r % 700 : 1 + r % 24;
  }
};

struct CoreUser {
  uint32_t stops;  // bit i: answer 0 to the i-th event
  uint32_t count;
  volatile uint32_t sum;
};

UINT8 CoreCallback(UINT8 event, tXML_EVT_RECORD* r, void* p_usr) {
  auto* u = static_cast<CoreUser*>(p_usr);
  // Touch every byte an event hands out.
  for (UINT16 i = 0; r->p_prefix != nullptr && i < r->prefix_len; ++i) u->sum = u->sum + r->p_prefix[i];
  for (UINT16 i = 0; r->p_name != nullptr && i < r->name_len; ++i) u->sum = u->sum + r->p_name[i];
  if (event == XML_ATTRIBUTE || event == XML_CHARDATA) {
    for (UINT16 i = 0; i < r->value_len; ++i) u->sum = u->sum + r->p_value[i];
  }
  if (event >= XML_TAG && event <= XML_ETAG) {
    const uint32_t n = u->count++;
    if (n < 32 && (u->stops >> n) & 1) return XML_CB_STOP;
  }
  return XML_CB_GO_ON;
}

UINT8* Copy(const uint8_t* p, size_t n) {
  auto* block = static_cast<UINT8*>(std::malloc(n == 0 ? 1 : n));
  if (n > 0) std::memcpy(block, p, n);
  return block;
}

void DriveCore(const uint8_t* text, size_t size, Blocks blocks, uint32_t stops) {
  tXML_PARSER_STATE st;
  UINT8 partial[XML_PARTIAL_CAP];
  CoreUser user{stops, 0, 0};
  XML_MulInit(&st, CoreCallback, &user);
  st.p_partial = partial;
  st.partial_cap = XML_PARTIAL_CAP;
  for (size_t at = 0; at < size;) {
    size_t n = blocks.Next();
    if (n > size - at) n = size - at;
    UINT8* block = Copy(text + at, n);
    tXML_INPUT in{0, block, block + n};
    for (int again = 0; again < 40 && XML_MulParse(&st, &in) == XML_ST_STOPPED; ++again) {
    }
    std::free(block);
    at += n;
  }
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
    UINT8* block = Copy(text + at, n);
    UINT8 result = 0;
    for (int again = 0; again < 40; ++again) {
      UINT8* storage = static_cast<UINT8*>(std::malloc(storage_size));
      kept.push_back(storage);
      UINT16 left = storage_size;
      UINT16 count = 0;
      result = parse(&st, block, static_cast<UINT16>(n), storage, &left, &count);
      if (result != XML_OBJ_ST_NO_ROOM) break;
    }
    kept.push_back(block);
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
  const UINT8 mode = data[0] & 3;
  const UINT16 storage_size = static_cast<UINT16>(1 + data[1] * 4);
  const UINT16 capacity = static_cast<UINT16>(1 + data[2] % 64);
  Blocks blocks{data[3]};
  const uint8_t* text = data + 4;
  size -= 4;
  switch (mode) {
    case 0:
      DriveCore(text, size, blocks, static_cast<uint32_t>(data[1]) * 0x01010101u & 0x8421u * data[2]);
      break;
    case 1:
      DriveReader<tXML_FOLDER_STATE, tXML_FOLDER_ENTRY>(text, size, blocks, storage_size, capacity, XML_FolderInit,
                                                        XML_FolderParse);
      break;
    default:
      DriveReader<tXML_VLIST_STATE, tXML_VLIST_ENTRY>(text, size, blocks, storage_size, capacity, XML_VlistInit,
                                                      XML_VlistParse);
      break;
  }
  return 0;
}
