/*
 * Moves bytes through a fixed ring, oldest first: adding advances write_pos, taking only raises
 * bytes_out, and the read position is worked out from write_pos and the two counters on each call.
 */
#include "stack/hci/data_queue.h"

#include <algorithm>
#include <cstring>

void DataQueueInit(DataQueue* q, UINT32 capacity, UINT32 chunk_size) {
  q->capacity = capacity != 0 ? capacity : DATA_QUEUE_DEFAULT_CAPACITY;
  if (chunk_size == 0) {
    chunk_size = q->capacity / 4;
  }
  if (chunk_size == 0 || chunk_size > q->capacity) chunk_size = q->capacity;
  q->chunk_size = chunk_size;
  q->ring.assign(q->capacity, 0);
  q->chunk.assign(q->chunk_size, 0);
  q->bytes_in = q->bytes_out = q->write_pos = 0;
}

// The counters run freely and may wrap at 2^32; unsigned subtraction still gives the fill, which
// never exceeds the capacity.
UINT32 DataQueueCount(const DataQueue* q) { return q->bytes_in - q->bytes_out; }

UINT32 DataQueueRoom(const DataQueue* q) { return q->capacity - DataQueueCount(q); }

UINT32 DataQueueAddBytes(DataQueue* q, UINT32 count, const UINT8* p_bytes) {
  const UINT32 n = std::min(count, DataQueueRoom(q));
  UINT32 done = 0;
  while (done < n) {
    const UINT32 part = std::min(n - done, q->capacity - q->write_pos);
    std::memcpy(q->ring.data() + q->write_pos, p_bytes + done, part);
    q->write_pos = (q->write_pos + part) % q->capacity;
    done += part;
  }
  q->bytes_in += n;
  return n;
}

UINT32 DataQueueGetBytes(DataQueue* q, UINT32 max, UINT8* p_out) {
  const UINT32 n = std::min(max, DataQueueCount(q));
  const UINT32 held = DataQueueCount(q);
  // Steps back from write_pos by the fill: capacity 8, write_pos 2 and 5 held give (2 + 8 - 5) % 8
  // = 5. A full ring gives write_pos itself.
  UINT32 read_pos = (q->write_pos + q->capacity - held % q->capacity) % q->capacity;
  UINT32 done = 0;
  while (done < n) {
    const UINT32 part = std::min(n - done, q->capacity - read_pos);
    std::memcpy(p_out + done, q->ring.data() + read_pos, part);
    read_pos = (read_pos + part) % q->capacity;
    done += part;
  }
  q->bytes_out += n;
  return n;
}
