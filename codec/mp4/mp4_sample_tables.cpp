// The sample tables. Reading keeps each table's count and the file position of its first entry
// (only a varying stsz is read through, to sum the sizes, and only the single entry of a
// one-entry stts); writing takes the entries from memory or, for files made by the writer, from
// its sample list.
#include <cstdlib>
#include <new>

#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_payload_io.h"

using mp4io::Payload;
using mp4io::Reader;
using mp4io::Writer;

namespace {

enum class Kind { kStts, kCtts, kStsz, kStss, kStsc, kStco, kCo64, kSdtp };

// Bytes per entry in the file and 32-bit words per entry in memory.
constexpr uint32_t EntryBytes(Kind k) {
  switch (k) {
    case Kind::kStts:
    case Kind::kCtts:
    case Kind::kCo64: return 8;
    case Kind::kStsc: return 12;
    case Kind::kSdtp: return 1;
    default: return 4;
  }
}
constexpr uint32_t EntryWords(Kind k) {
  return k == Kind::kStts || k == Kind::kCtts ? 2 : k == Kind::kStsc ? 3 : 1;
}

// One sample of the writer's list.
struct Sample {
  uint32_t track, size, delta;
  bool sync;
};

// Calls `fn` for every sample word of the list (every track, page records included) in order.
template <typename Fn>
void ForEachSample(const MP4SampleList* list, Fn fn) {
  uint32_t pending = 0;  // words still owed to a three-word sample
  Sample cur{};
  uint32_t count = 0;
  for (const uint32_t* page = list->nextPage(list->context, 1, &count); page != nullptr;
       page = list->nextPage(list->context, 0, &count)) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t w = page[i];
      if (pending == 2) {
        cur.size = w;
        pending = 1;
        continue;
      }
      if (pending == 1) {
        cur.delta = w;
        pending = 0;
        fn(cur);
        continue;
      }
      cur = {w >> 28, w & 0x7FFF, (w >> 16) & 0xFFF, (w & 0x8000) != 0};
      if (cur.track != 15 && cur.size == 0x7FFF) {
        pending = 2;
        continue;
      }
      fn(cur);
    }
  }
}

// The run-length form of the deltas of one track: each delta is the duration of the sample
// before it, so the first is ignored and the last duration is repeated. `emit` gets every run.
template <typename Emit>
void TimeRuns(const MP4SampleList* list, uint16_t track, Emit emit) {
  int64_t run = -1;
  uint32_t value = 0, written = 0, samples = 0;
  ForEachSample(list, [&](const Sample& s) {
    if (s.track != track) return;
    ++samples;
    if (written == 0 && run < 1) value = s.delta;
    if (s.delta == value) {
      ++run;
    } else {
      emit(static_cast<uint32_t>(run), value);
      ++written;
      run = 1;
      value = s.delta;
    }
  });
  if (samples == 1)
    emit(1, list->movieDuration);
  else if (samples > 1)
    emit(static_cast<uint32_t>(run + 1), value);
}

// The count written before the entries: from the sample list when there is one, so that the
// size and the bytes always agree.
uint64_t ListCount(Kind k, const MP4SampleTable* p) {
  uint64_t n = 0;
  if (k == Kind::kStts) {
    TimeRuns(p->sampleList, p->trackIndex, [&](uint32_t, uint32_t) { ++n; });
    return n;
  }
  ForEachSample(p->sampleList, [&](const Sample& s) {
    if (s.track == p->trackIndex && (k != Kind::kStss || s.sync)) ++n;
  });
  return n;
}

bool FromList(Kind k, const MP4SampleTable* p) {
  return p->sampleList != nullptr &&
         (k == Kind::kStts || k == Kind::kStsz || k == Kind::kStss || k == Kind::kStco ||
          k == Kind::kCo64);
}

template <Kind k>
MP4Status TableRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4SampleTable>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st != MP4_OK) return st;
  if (k == Kind::kSdtp) {
    p->tablePosition = s->tell(s);
    p->byteCount = *left;
    return r.Skip(p->byteCount);
  }
  if (k == Kind::kStsz) st = r.Get(&p->sampleSize);
  uint32_t count = 0;
  if (st == MP4_OK) st = r.Get(&count);
  if (st != MP4_OK) return st;
  p->tablePosition = s->tell(s);
  if (k == Kind::kStsz && p->sampleSize != 0) {
    p->entryCount = count;
    return MP4_OK;
  }
  // A count the atom cannot hold is refused and not kept, so it is never written back.
  const uint64_t bytes = uint64_t{count} * EntryBytes(k);
  if (bytes > *left) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  p->entryCount = count;
  if (k == Kind::kStsz) {
    // The sizes are summed a block at a time: one read per 1024 samples.
    uint8_t block[4096];
    for (uint64_t done = 0; done < bytes && st == MP4_OK;) {
      const uint32_t n = static_cast<uint32_t>(bytes - done < sizeof block ? bytes - done : sizeof block);
      st = s->read(s, n, block, 0);
      for (uint32_t i = 0; st == MP4_OK && i < n; i += 4)
        p->totalSampleBytes += (uint32_t(block[i]) << 24) | (uint32_t(block[i + 1]) << 16) |
                               (uint32_t(block[i + 2]) << 8) | block[i + 3];
      done += n;
    }
    if (st == MP4_OK) *left -= bytes;
    return st;
  }
  if (k == Kind::kStts && p->entryCount == 1) {
    st = r.Get(&p->singleEntrySamples);
    return st == MP4_OK ? r.Skip(4) : st;
  }
  return r.Skip(bytes);
}

template <Kind k>
uint64_t TableSize(MP4Atom* atom) {
  const auto* p = Payload<MP4SampleTable>(atom);
  const uint64_t h = MP4AtomHeaderSize(atom);
  if (k == Kind::kSdtp) return h + 4 + p->byteCount;
  const uint64_t n = FromList(k, p) ? ListCount(k, p) : p->entryCount;
  if (k == Kind::kStsz) return h + 12 + (p->sampleSize == 0 ? 4 * n : 0);
  return h + 8 + EntryBytes(k) * n;
}

// Entries from the sample list.
template <Kind k>
void WriteFromList(Writer& w, const MP4SampleTable* p) {
  const MP4SampleList* list = p->sampleList;
  if (k == Kind::kStts) {
    TimeRuns(list, p->trackIndex, [&](uint32_t n, uint32_t value) { w.Put(n).Put(value); });
    return;
  }
  uint64_t offset = list->mediaDataStart;
  uint32_t number = 0;
  ForEachSample(list, [&](const Sample& s) {
    const uint64_t at = offset;
    offset += s.size;
    if (s.track != p->trackIndex) return;
    ++number;
    if (k == Kind::kStsz) w.Put(s.size);
    if (k == Kind::kStss && s.sync) w.Put(number);
    if (k == Kind::kStco) w.Put(static_cast<uint32_t>(at));
    if (k == Kind::kCo64) w.Put(at);
  });
}

// Entries from memory; a table read from a file holds none and gets zero entries (a one-entry
// stts keeps its sample count).
template <Kind k>
void WriteFromMemory(Writer& w, const MP4SampleTable* p) {
  const uint64_t n = p->entryCount;
  if (p->entries == nullptr) {
    if (k == Kind::kStts && n == 1) {
      w.Put(p->singleEntrySamples).Put(uint32_t{0});
      return;
    }
    w.Zeros(n * EntryBytes(k));
    return;
  }
  const uint32_t* e = p->entries;
  for (uint64_t i = 0; i < n; ++i, e += EntryWords(k)) {
    if (k == Kind::kStsc)
      w.Put(e[0]).Put(e[1]).Put(uint32_t{1});
    else if (k == Kind::kCo64)
      w.Put(uint64_t{e[0]});
    else
      for (uint32_t j = 0; j < EntryWords(k); ++j) w.Put(e[j]);
  }
}

template <Kind k>
MP4Status TableWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4SampleTable>(atom);
  Writer w{s};
  w.Full(p->header);
  if (k == Kind::kSdtp) {
    if (p->bytes != nullptr)
      w.Raw(p->bytes, p->byteCount);
    else
      w.Zeros(p->byteCount);
    return w.st;
  }
  const bool from_list = FromList(k, p);
  const uint64_t n = from_list ? ListCount(k, p) : p->entryCount;
  if (n > UINT32_MAX) return MP4Error(MP4_ERR_BAD_PARAMETER);
  if (k == Kind::kStsz) w.Put(p->sampleSize);
  w.Put(static_cast<uint32_t>(n));
  if (k == Kind::kStsz && p->sampleSize != 0) return w.st;
  if (from_list)
    WriteFromList<k>(w, p);
  else
    WriteFromMemory<k>(w, p);
  return w.st;
}

void TableDestroy(MP4Atom* atom) {
  auto* p = Payload<MP4SampleTable>(atom);
  std::free(p->entries);
  std::free(p->bytes);
  delete p;
  atom->payload = nullptr;
}

template <Kind k>
MP4Atom* NewTable(const char* name) {
  auto* atom = new (std::nothrow) MP4Atom;
  if (atom == nullptr) return nullptr;
  atom->payload = new (std::nothrow) MP4SampleTable;
  if (atom->payload == nullptr) {
    delete atom;
    return nullptr;
  }
  atom->name = name;
  atom->read = TableRead<k>;
  atom->write = TableWrite<k>;
  atom->calculateSize = TableSize<k>;
  atom->destroy = TableDestroy;
  return atom;
}

// --- stsd: a count and the sample entries as children

MP4Status DescriptionRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = Payload<MP4SampleTable>(*slot);
  Reader r{s, left};
  MP4Status st = r.Full(&p->header);
  if (st == MP4_OK) st = r.Get(&p->entryCount);
  if (st == MP4_OK) st = MP4ReadAtomList(s, &(*slot)->children, left);
  return st;
}
MP4Status DescriptionWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = Payload<MP4SampleTable>(atom);
  const MP4Status st = Writer{s}.Full(p->header).Put(p->entryCount).st;
  return st == MP4_OK ? MP4WriteAtomList(s, atom->children) : st;
}
uint64_t DescriptionSize(MP4Atom* atom) { return MP4AtomListSize(atom, atom->children) + 8; }
void DescriptionDestroy(MP4Atom* atom) {
  MP4FreeAtomList(atom->children);
  atom->children = nullptr;
  TableDestroy(atom);
}

}  // namespace

MP4Atom* MP4NewTimeToSampleAtom(const char* name) { return NewTable<Kind::kStts>(name); }
MP4Atom* MP4NewCompositionOffsetAtom(const char* name) { return NewTable<Kind::kCtts>(name); }
MP4Atom* MP4NewSampleSizeAtom(const char* name) { return NewTable<Kind::kStsz>(name); }
MP4Atom* MP4NewSyncSampleAtom(const char* name) { return NewTable<Kind::kStss>(name); }
MP4Atom* MP4NewSampleToChunkAtom(const char* name) { return NewTable<Kind::kStsc>(name); }
MP4Atom* MP4NewChunkOffsetAtom(const char* name) { return NewTable<Kind::kStco>(name); }
MP4Atom* MP4NewChunkOffset64Atom(const char* name) { return NewTable<Kind::kCo64>(name); }
MP4Atom* MP4NewSampleDependencyAtom(const char* name) { return NewTable<Kind::kSdtp>(name); }
MP4Atom* MP4NewSampleDescriptionAtom(const char* name) {
  MP4Atom* atom = NewTable<Kind::kStts>(name);
  if (atom == nullptr) return nullptr;
  atom->read = DescriptionRead;
  atom->write = DescriptionWrite;
  atom->calculateSize = DescriptionSize;
  atom->destroy = DescriptionDestroy;
  return atom;
}
