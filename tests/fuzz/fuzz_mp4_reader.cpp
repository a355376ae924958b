// Arbitrary bytes as an MP4 file through the reader: scan, load the movie, file and MIDI
// information, then every track of every kind opened, compacted into a host block and closed.
// Every track record must stay inside what the file holds (counts checked by the atom readers),
// and nothing may be left allocated.
#include <cstdint>
#include <cstdlib>

#include "codec/mp4/mp4_reader.h"
#include "mp4_memory_stream.h"

using mp4fuzz::Memory;
using mp4fuzz::MemoryStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory in;
  in.bytes.assign(data, data + size);
  MP4AtomStream stream = MemoryStream(&in);
  MP4FileReader reader;
  alignas(8) static uint8_t block[16384];
  reader.stream = &stream;
  reader.compactionBlock = block;
  reader.compactionBlockSize = sizeof block;
  MP4ScanForMovie(&reader);
  if (MP4LoadMovie(&reader) == MP4_OK) {
    MP4FileInfo info;
    MP4GetFileInfo(&reader, &info);
    MP4MidiInfo midi;
    MP4GetMidiInfo(&reader, &midi);
    for (int round = 0; round < 3; ++round) {
      MP4CodecInfo codec;
      uint16_t slot = MP4_NO_SLOT;
      MP4OpenAudioTrack(&reader, 16, &codec, &slot);
      MP4OpenVideoTrack(&reader, 16, &codec, &slot);
      MP4OpenTextTrack(&reader, 16, &codec, &slot);
    }
    for (const MP4TrackRecord* r : reader.tracks) {
      if (r != nullptr && r->chunkEntrySize != 4 && r->chunkEntrySize != 8) std::abort();
    }
    MP4CompactTracks(&reader);
  }
  for (uint16_t s = 0; s < MP4_MAX_TRACKS; ++s) MP4CloseTrack(&reader, s);
  MP4FreeMovie(&reader);
  return 0;
}
