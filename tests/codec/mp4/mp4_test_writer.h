// Builds the state MP4FinishWriting consumes, as a host's writer would: the file type, a media-data
// atom whose size is patched at the end, samples written straight into it, and their words in
// sample pages kept in a separate page file, or, given an index capacity, written into the media
// data between the samples with index blocks of that many pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/mp4/mp4_stream.h"
#include "codec/mp4/mp4_writer.h"

namespace mp4test {

class TestWriter {
 public:
  TestWriter(const std::string& path, uint32_t brand, uint32_t timescale, uint16_t indexCapacity = 0)
      : path_(path) {
    MP4OpenFileStream(path, MP4_OPEN_WRITE, &w.stream);
    if (indexCapacity == 0) {
      MP4OpenFileStream(path + ".pages", MP4_OPEN_WRITE, &w.pageStream);
    } else {
      w.pageStream = w.stream;
      w.pageIndex = new MP4PageIndexBlock;
      w.pageIndex->capacity = indexCapacity;
    }
    w.brand = brand;
    w.timescale = timescale;
    w.creationTime = 0x12345678;
    const uint8_t ftyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0,
                              'i', 's', 'o', 'm', 0, 0, 0, 0};
    std::vector<uint8_t> head(ftyp, ftyp + sizeof ftyp);
    for (int i = 0; i < 4; ++i) {
      head[8 + i] = uint8_t(brand >> (24 - 8 * i));
      head[20 + i] = uint8_t(brand >> (24 - 8 * i));
    }
    w.stream->write(w.stream, static_cast<uint32_t>(head.size()), head.data(), 0);
    w.mdatSizePosition = static_cast<uint32_t>(w.stream->tell(w.stream));
    const uint8_t mdat[8] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
    w.stream->write(w.stream, 8, mdat, 0);
    w.mediaDataStart = static_cast<uint32_t>(w.stream->tell(w.stream));
    w.mdatSize = 8;
  }
  ~TestWriter() { Close(); }

  MP4WriterTrack& AddTrack(const MP4CodecInfo& info) {
    MP4WriterTrack& t = w.tracks[w.trackCount++];
    t.info = info;
    return t;
  }

  // One sample: its bytes into the media data, its words into the current page. `delta` is the
  // time since the previous sample of its track.
  void AddSample(uint16_t slot, const std::vector<uint8_t>& bytes, uint32_t delta, bool sync) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const bool longForm = size >= MP4_LONG_SAMPLE || delta > 0xFFF;
    // A page written into the media data goes before the sample whose words it cannot take,
    // so that its record comes before that sample's words and before its bytes.
    if (w.pageIndex != nullptr && w.page.wordCount + (longForm ? 3u : 1u) > MP4_PAGE_WORDS) {
      Flush();
    }
    samplePositions[slot].push_back(w.stream->tell(w.stream));
    w.stream->write(w.stream, size, bytes.data(), 0);
    w.mdatSize += size;
    const uint32_t head = uint32_t(slot) << 28 | (sync ? 0x8000u : 0u) |
                          (longForm ? MP4_LONG_SAMPLE : (delta << 16 | size));
    Word(head);
    if (longForm) {
      Word(size);
      Word(delta);
    }
    MP4WriterTrack& t = w.tracks[slot];
    ++t.sampleCount;
    if (sync) ++t.syncCount;
    if (t.sampleCount > 1) t.duration += delta;
  }

  // Finishes the file; the last sample of each track lasts as long as the one before it.
  MP4Status Finish(int64_t duration = -1) {
    for (MP4WriterTrack& t : w.tracks) {
      if (t.sampleCount > 1) t.duration += t.duration / (t.sampleCount - 1);
    }
    if (w.pageIndex != nullptr && w.page.wordCount > 0) pagePositions.push_back(w.stream->tell(w.stream));
    const MP4Status st = MP4FileApiTable.finishWriting(&w, duration);
    Close();
    return st;
  }

  MP4FileWriter w;
  std::vector<uint64_t> samplePositions[MP4_MAX_TRACKS];  // where each track's samples were written
  std::vector<uint64_t> pagePositions;  // where the pages went, when into the media data

 private:
  void Flush() {
    if (w.pageIndex != nullptr) pagePositions.push_back(w.stream->tell(w.stream));
    MP4FlushSamplePage(&w);
  }
  void Word(uint32_t word) {
    if (w.page.wordCount == MP4_PAGE_WORDS) Flush();
    w.page.words[w.page.wordCount++] = word;
  }
  void Close() {
    if (w.pageStream == w.stream) w.pageStream = nullptr;
    delete w.pageIndex;  // finishing frees it
    w.pageIndex = nullptr;
    for (MP4AtomStream** s : {&w.stream, &w.pageStream}) {
      if (*s == nullptr) continue;
      (*s)->close(*s);
      MP4FreeFileStream(*s);
      *s = nullptr;
    }
  }
  std::string path_;
};

}  // namespace mp4test
