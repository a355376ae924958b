// The byte stream under every MP4 atom read and write. The atom code calls only the five
// operations of MP4AtomStream, so a stream over memory can stand in for the file stream.
//
// The stream keeps its own position and a sticky status: once a read met the end of the file
// (MP4_END_OF_STREAM) or an error (MP4_ERR_IO), every later successful read or write still returns
// that status, until a seek from the start or the end, or close, clears it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/mp4/mp4_status.h"

// Seek origins. Note the order differs from stdio's.
constexpr int MP4_SEEK_START = 0;
constexpr int MP4_SEEK_END = 1;
constexpr int MP4_SEEK_CURRENT = 2;

// Open modes of MP4OpenFileStream.
constexpr int MP4_OPEN_READ = 0;             // an existing file, read only
constexpr int MP4_OPEN_WRITE = 1;            // created or emptied, read and write, 16 KiB buffer
constexpr int MP4_OPEN_WRITE_UNBUFFERED = 2; // as MP4_OPEN_WRITE without the buffer

// Largest item a swapped read or write moves: byte order is reversed per item.
constexpr uint32_t MP4_MAX_SWAPPED_ITEM = 16;

struct MP4AtomStream {
  // `swap` 1 reverses the bytes of the item (file order is big-endian), 0 moves them unchanged.
  MP4Status (*read)(MP4AtomStream* stream, uint32_t count, void* buffer, int swap);
  MP4Status (*write)(MP4AtomStream* stream, uint32_t count, const void* data, int swap);
  MP4Status (*close)(MP4AtomStream* stream);
  MP4Status (*seek)(MP4AtomStream* stream, int64_t offset, int whence);
  uint64_t (*tell)(MP4AtomStream* stream);
  void* context;
};

// The file stream's context.
struct MP4FileStreamContext {
  std::FILE* file = nullptr;
  uint64_t position = 0;    // bytes from the start, as the atom code sees it
  uint64_t high_water = 0;  // largest position reached by reading or writing
  MP4Status status = MP4_OK;
  bool last_was_write = false;  // stdio wants a seek between a write and a read on one file
  // How raw data reach the file; tests put a recorder here.
  size_t (*put)(const void* data, size_t size, std::FILE* file) = nullptr;
  // Calls made on the file, for the benchmark's report.
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t seeks = 0;
};

// Opens `path` in one of the modes above. On failure `*out` is null and the status is
// MP4_ERR_IO (bad mode or failed open) or MP4_ERR_NO_MEMORY.
MP4Status MP4OpenFileStream(const std::string& path, int mode, MP4AtomStream** out);

// Frees a stream made by MP4OpenFileStream and its context; closes the file if close was not
// called. A null stream is ignored.
void MP4FreeFileStream(MP4AtomStream* stream);

inline MP4FileStreamContext* MP4FileStreamContextOf(MP4AtomStream* stream) {
  return static_cast<MP4FileStreamContext*>(stream->context);
}
