// A stream over memory for the MP4 fuzz targets: reads from a copy of the input, writes grow
// the buffer, and the status sticks as the file stream's does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/mp4/mp4_stream.h"

namespace mp4fuzz {

struct Memory {
  std::vector<uint8_t> bytes;  // the written file, or a copy of the input
  uint64_t position = 0;
  MP4Status status = MP4_OK;
};

inline Memory* M(MP4AtomStream* s) { return static_cast<Memory*>(s->context); }

inline MP4Status Read(MP4AtomStream* s, uint32_t count, void* buffer, int swap) {
  Memory* m = M(s);
  if (m->position > m->bytes.size() || count > m->bytes.size() - m->position) {
    m->status = MP4_END_OF_STREAM;
    return MP4_END_OF_STREAM;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, m->bytes.data() + m->position, count);
  if (swap == 1) std::reverse(out, out + count);
  m->position += count;
  return m->status;
}

inline MP4Status Write(MP4AtomStream* s, uint32_t count, const void* data, int swap) {
  Memory* m = M(s);
  if (swap == 1 && count > MP4_MAX_SWAPPED_ITEM) return MP4_ERR_BAD_PARAMETER;
  if (m->position + count > m->bytes.size()) m->bytes.resize(m->position + count);
  auto* at = m->bytes.data() + m->position;
  std::memcpy(at, data, count);
  if (swap == 1) std::reverse(at, at + count);
  m->position += count;
  return m->status;
}

inline MP4Status Close(MP4AtomStream*) { return MP4_OK; }

inline MP4Status Seek(MP4AtomStream* s, int64_t offset, int whence) {
  Memory* m = M(s);
  int64_t base = whence == MP4_SEEK_START ? 0
                 : whence == MP4_SEEK_END ? static_cast<int64_t>(m->bytes.size())
                                          : static_cast<int64_t>(m->position);
  if (offset > 0 && base > INT64_MAX - offset) return MP4_ERR_IO;
  const int64_t target = base + offset;
  if (target < 0) return MP4_ERR_IO;
  m->position = static_cast<uint64_t>(target);
  if (whence != MP4_SEEK_CURRENT) m->status = MP4_OK;
  return m->status;
}

inline uint64_t Tell(MP4AtomStream* s) { return M(s)->position; }

inline MP4AtomStream MemoryStream(Memory* m) { return {Read, Write, Close, Seek, Tell, m}; }

}  // namespace mp4fuzz
