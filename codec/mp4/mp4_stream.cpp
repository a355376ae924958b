/*
 * Implements the atom stream over a stdio file: MP4OpenFileStream opens the file and fills in the
 * stream's function pointers, and calls made through them find the FILE and its bookkeeping in the
 * shared context. The context's position, not stdio's, is the one that counts. It moves after a
 * complete transfer or a successful seek, and after a failed one the file is put back to match it.
 * A stream is opened, used, closed and then freed; freeing also closes a file that is still open.
 */
#include "codec/mp4/mp4_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "os/fs.h"

namespace {

constexpr size_t kWriteBufferSize = 16384;
constexpr uint32_t kRawWritePiece = 4096;

MP4FileStreamContext* Ctx(MP4AtomStream* stream) { return MP4FileStreamContextOf(stream); }

size_t StdioPut(const void* data, size_t size, std::FILE* file) {
  return std::fwrite(data, 1, size, file);
}

// Puts the file back where the stream's position says, after a short transfer moved it (or left
// the end-of-file flag set) without moving the position.
void Realign(MP4FileStreamContext* c) {
  ++c->seeks;
  os::SeekFile(c->file, static_cast<int64_t>(c->position), SEEK_SET);
  c->last_was_write = false;
}

// An update stream must be positioned between a write and a following read and back.
void SwitchDirection(MP4FileStreamContext* c, bool to_write) {
  // The flag starts false and FileSeek resets it, so the first write on a new stream or after a
  // seek makes one extra seek of 0 bytes.
  if (c->last_was_write != to_write) {
    ++c->seeks;
    os::SeekFile(c->file, 0, SEEK_CUR);
    c->last_was_write = to_write;
  }
}

void Advance(MP4FileStreamContext* c, uint32_t count) {
  c->position += count;
  // Rewriting earlier bytes leaves the mark alone: 4 bytes written at 40 after 9000 were written
  // move position to 44, while high_water stays 9000.
  c->high_water = std::max(c->high_water, c->position);
}

MP4Status FileRead(MP4AtomStream* stream, uint32_t count, void* buffer, int swap) {
  MP4FileStreamContext* c = Ctx(stream);
  if (c->file == nullptr || (buffer == nullptr && count > 0)) return MP4Error(MP4_ERR_IO);
  SwitchDirection(c, false);
  ++c->reads;
  const size_t got = std::fread(buffer, 1, count, c->file);
  // A short read fails as a whole and the position does not move. With 3 bytes left, a read of 4
  // returns MP4_END_OF_STREAM and the next read starts at those same 3 bytes.
  if (got < count) {
    c->status = std::ferror(c->file) ? MP4_ERR_IO : MP4_END_OF_STREAM;
    Realign(c);
    return MP4Error(c->status);
  }
  if (swap == 1) std::reverse(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + count);
  Advance(c, count);
  return c->status;
}

MP4Status FileWrite(MP4AtomStream* stream, uint32_t count, const void* data, int swap) {
  MP4FileStreamContext* c = Ctx(stream);
  if (c->file == nullptr || (data == nullptr && count > 0)) return MP4Error(MP4_ERR_IO);
  // The caller's data are const, so the reversal goes through a fixed local array; a longer count
  // has to be refused before that copy.
  if (swap == 1 && count > MP4_MAX_SWAPPED_ITEM) return MP4Error(MP4_ERR_BAD_PARAMETER);
  SwitchDirection(c, true);
  size_t written = 0;
  if (swap == 1) {
    uint8_t item[MP4_MAX_SWAPPED_ITEM];
    std::reverse_copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count,
                      item);
    ++c->writes;
    written = c->put(item, count, c->file);
  } else {
    const auto* p = static_cast<const uint8_t*>(data);
    while (written < count) {
      // 10000 raw bytes make three calls, of 4096, 4096 and 1808.
      const size_t piece = std::min<size_t>(kRawWritePiece, count - written);
      ++c->writes;
      const size_t n = c->put(p + written, piece, c->file);
      written += n;
      if (n < piece) break;
    }
  }
  if (written < count) {
    c->status = MP4_ERR_IO;
    Realign(c);
    return MP4Error(c->status);
  }
  Advance(c, count);
  return c->status;
}

MP4Status FileClose(MP4AtomStream* stream) {
  MP4FileStreamContext* c = Ctx(stream);
  if (c->file == nullptr) return MP4Error(MP4_ERR_IO);
  c->status = MP4_OK;
  const bool flushed = std::fflush(c->file) == 0;
  // The file is closed even when the flush failed, and the pointer is cleared either way, so a
  // second close returns MP4_ERR_IO and MP4FreeFileStream does not close it again.
  const bool closed = std::fclose(c->file) == 0;
  c->file = nullptr;
  if (!flushed || !closed) c->status = MP4Error(MP4_ERR_IO);
  return c->status;
}

MP4Status FileSeek(MP4AtomStream* stream, int64_t offset, int whence) {
  MP4FileStreamContext* c = Ctx(stream);
  if (c->file == nullptr) return MP4Error(MP4_ERR_IO);
  int64_t target = 0;
  switch (whence) {
    case MP4_SEEK_START:
      c->status = MP4_OK;
      target = offset;
      break;
    case MP4_SEEK_END:
      c->status = MP4_OK;
      break;
    case MP4_SEEK_CURRENT: {
      // Relative to the stream's own position, not the file's.
      const auto here = static_cast<int64_t>(c->position);
      // Keeps the sum from overflowing. A negative offset cannot overflow; if it leads before the
      // start, the negative target is refused further down.
      if (offset > 0 && here > INT64_MAX - offset) {
        c->status = MP4_ERR_IO;
        return MP4Error(c->status);
      }
      target = here + offset;
      break;
    }
    default:
      return MP4Error(MP4_ERR_BAD_PARAMETER);
  }
  ++c->seeks;
  c->last_was_write = false;
  if (whence == MP4_SEEK_END) {
    // The context does not know where the end lies, so the new position is read back from the
    // file.
    const int64_t now = os::SeekFile(c->file, offset, SEEK_END) ? os::TellFile(c->file) : -1;
    if (now < 0) {
      c->status = MP4_ERR_IO;
      Realign(c);
      return MP4Error(c->status);
    }
    c->position = static_cast<uint64_t>(now);
    return c->status;
  }
  if (target < 0 || !os::SeekFile(c->file, target, SEEK_SET)) {
    // The position stays where it was, and so does the file.
    c->status = MP4_ERR_IO;
    Realign(c);
    return MP4Error(c->status);
  }
  c->position = static_cast<uint64_t>(target);
  return c->status;
}

uint64_t FileTell(MP4AtomStream* stream) { return Ctx(stream)->position; }

}  // namespace

MP4Status MP4OpenFileStream(const std::string& path, int mode, MP4AtomStream** out) {
  if (out == nullptr) return MP4Error(MP4_ERR_BAD_PARAMETER);
  *out = nullptr;
  std::FILE* file = nullptr;
  switch (mode) {
    case MP4_OPEN_READ:
      file = os::OpenFile(path, "rb");
      break;
    case MP4_OPEN_WRITE:
    case MP4_OPEN_WRITE_UNBUFFERED: {
      // This mode creates or empties the file; the second open can read and write without emptying
      // it.
      std::FILE* created = os::OpenFile(path, "wb");
      if (created == nullptr) return MP4Error(MP4_ERR_IO);
      if (std::fclose(created) != 0) return MP4Error(MP4_ERR_IO);
      file = os::OpenFile(path, "rb+");
      if (file == nullptr) return MP4Error(MP4_ERR_IO);
      const int buffering = mode == MP4_OPEN_WRITE ? _IOFBF : _IONBF;
      // setvbuf has to precede other operations on the file, so it comes before the probe read.
      std::setvbuf(file, nullptr, buffering, mode == MP4_OPEN_WRITE ? kWriteBufferSize : 0);
      break;
    }
    default:
      return MP4Error(MP4_ERR_IO);
  }
  if (file == nullptr) return MP4Error(MP4_ERR_IO);

  auto* stream = new (std::nothrow) MP4AtomStream{};
  auto* context = new (std::nothrow) MP4FileStreamContext{};
  if (stream == nullptr || context == nullptr) {
    delete stream;
    delete context;
    std::fclose(file);
    return MP4Error(MP4_ERR_NO_MEMORY);
  }
  // A one-byte probe; its outcome is not kept (an empty file is a fine start).
  os::SeekFile(file, 0, SEEK_SET);
  uint8_t probe;
  (void)std::fread(&probe, 1, 1, file);
  os::SeekFile(file, 0, SEEK_SET);

  context->file = file;
  context->put = StdioPut;
  stream->read = FileRead;
  stream->write = FileWrite;
  stream->close = FileClose;
  stream->seek = FileSeek;
  stream->tell = FileTell;
  stream->context = context;
  *out = stream;
  return MP4_OK;
}

void MP4FreeFileStream(MP4AtomStream* stream) {
  if (stream == nullptr) return;
  auto* c = MP4FileStreamContextOf(stream);
  // The result of this close is dropped. A caller that must know whether the last buffered bytes
  // were written calls close first and checks its status.
  if (c != nullptr && c->file != nullptr) std::fclose(c->file);
  delete c;
  delete stream;
}
