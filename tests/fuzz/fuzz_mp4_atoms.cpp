// Reads arbitrary bytes as an MP4 file into an atom tree, through a stream over memory, and
// writes the tree back to memory. Every atom is cut to what the file holds and every count is
// checked against its atom's bytes, so the written file stays within a small multiple of the
// input, and the size operations must agree with the bytes written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/mp4/mp4_atom.h"

namespace {

struct Memory {
  std::vector<uint8_t> bytes;  // the written file, or a copy of the input
  uint64_t position = 0;
  MP4Status status = MP4_OK;
};

Memory* M(MP4AtomStream* s) { return static_cast<Memory*>(s->context); }

MP4Status Read(MP4AtomStream* s, uint32_t count, void* buffer, int swap) {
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

MP4Status Write(MP4AtomStream* s, uint32_t count, const void* data, int swap) {
  Memory* m = M(s);
  if (swap == 1 && count > MP4_MAX_SWAPPED_ITEM) return MP4_ERR_BAD_PARAMETER;
  if (m->position + count > m->bytes.size()) m->bytes.resize(m->position + count);
  auto* at = m->bytes.data() + m->position;
  std::memcpy(at, data, count);
  if (swap == 1) std::reverse(at, at + count);
  m->position += count;
  return m->status;
}

MP4Status Close(MP4AtomStream*) { return MP4_OK; }

MP4Status Seek(MP4AtomStream* s, int64_t offset, int whence) {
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

uint64_t Tell(MP4AtomStream* s) { return M(s)->position; }

MP4AtomStream MemoryStream(Memory* m) { return {Read, Write, Close, Seek, Tell, m}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory in;
  in.bytes.assign(data, data + size);
  MP4AtomStream input = MemoryStream(&in);
  MP4Atom* first = nullptr;
  MP4Atom** tail = &first;
  for (;;) {
    MP4Atom* atom = nullptr;
    uint64_t consumed = 0;
    const MP4Status st = MP4ReadAtom(&input, &atom, &consumed, 0);
    if (atom != nullptr) {
      *tail = atom;
      tail = &atom->next;
    }
    if (st != MP4_OK) break;
  }
  MP4FindAtom(first, MP4Type("stsz"));
  Memory out;
  MP4AtomStream output = MemoryStream(&out);
  const MP4Status written = MP4WriteAtomList(&output, first);
  // Decoded kinds write their whole record even when the file held less of it, so the output
  // may outgrow a tiny input, but never by more than a record per few input bytes.
  if (out.bytes.size() > 10 * size + 64) std::abort();
  // What the size operations say is what was written.
  uint64_t sized = 0;
  for (MP4Atom* a = first; a != nullptr; a = a->next) sized += a->size;
  if (written == MP4_OK && sized != out.bytes.size()) std::abort();
  MP4FreeAtomList(first);
  return 0;
}
