// DataQueue: a byte ring that buffers received bytes between a port's reader and its deliverer.
// Not thread-safe by itself: the port fills and empties it under its own lock.
#pragma once

#include <vector>

#include "base/bt_types.h"

constexpr UINT32 DATA_QUEUE_DEFAULT_CAPACITY = 4096;

struct DataQueue {
  UINT32 capacity = 0;
  UINT32 chunk_size = 0;
  std::vector<UINT8> ring;
  std::vector<UINT8> chunk;  // scratch block of chunk_size bytes
  UINT32 bytes_in = 0;       // counters; in - out is what the ring holds
  UINT32 bytes_out = 0;
  UINT32 write_pos = 0;
};

// Capacity 0 gives 4096; chunk size 0 gives capacity / 4, and one larger than the capacity gives
// the capacity.
void DataQueueInit(DataQueue* q, UINT32 capacity, UINT32 chunk_size);
// Stores min(count, free room) bytes, wrapping at the end of the ring; the number stored.
UINT32 DataQueueAddBytes(DataQueue* q, UINT32 count, const UINT8* p_bytes);
// Takes up to `max` of the oldest bytes into `p_out`; the number taken.
UINT32 DataQueueGetBytes(DataQueue* q, UINT32 max, UINT8* p_out);
UINT32 DataQueueCount(const DataQueue* q);
UINT32 DataQueueRoom(const DataQueue* q);
