// The writing half of the file API: samples are written straight into the media data of the
// output while a compact sample list records, per sample, its track, size, duration and sync
// flag; MP4FinishWriting builds the movie for up to MP4_MAX_TRACKS tracks from that list and the
// tracks' codec descriptions, writes it and patches the media-data size. Creating the writer,
// adding tracks and writing samples are the host's: the state below is what finishing consumes.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_reader.h"

constexpr uint32_t MP4_PAGE_BYTES = 4096;
constexpr uint32_t MP4_PAGE_WORDS = (MP4_PAGE_BYTES - 4) / 4;
constexpr uint32_t MP4_PAGE_RECORD_TRACK = 15;
constexpr uint32_t MP4_LONG_SAMPLE = 0x7FFF;  // the size field of a three-word sample

// Sample page: 16 bits unused, 16 bits of words used, then sample words. Kept in host order in
// the page stream (only this writer reads it back).
struct MP4SamplePage {
  uint16_t unused = 0;
  uint16_t wordCount = 0;
  uint32_t words[MP4_PAGE_WORDS] = {};
};
static_assert(sizeof(MP4SamplePage) == MP4_PAGE_BYTES, "a page is 4096 bytes");

struct MP4WriterTrack {
  MP4CodecInfo info;
  // H.264: the avcC parameter-set block (SPS count, SPS entries, PPS count, PPS entries)
  const uint8_t* avcParameterSets = nullptr;
  uint32_t avcParameterSetsLength = 0;
  uint32_t sampleCount = 0;
  uint32_t sttsCount = 0;
  uint32_t syncCount = 0;
  uint32_t timeOffset = 0;
  uint32_t duration = 0;
  uint32_t initialDelay = 0;  // 0 for none
};

struct MP4FileWriter {
  MP4Atom* moov = nullptr;   // built by MP4FinishWriting
  MP4Atom* extra = nullptr;  // written after the movie when present, then freed
  MP4AtomStream* stream = nullptr;
  MP4SamplePage page;
  uint16_t trackCount = 0;
  uint32_t brand = 0;  // "3gp5", "3gp6", "isom", "skm2", "skm3"
  uint32_t creationTime = 0;
  uint32_t timescale = 0;  // the movie's and every track's media timescale
  uint32_t duration = 0;   // set by MP4FinishWriting
  uint32_t mdatSize = 0;
  uint32_t mediaDataStart = 0;
  uint32_t mdatSizePosition = 0;
  MP4AtomStream* pageStream = nullptr;  // where full pages go, read back in order from 0
  MP4WriterTrack tracks[MP4_MAX_TRACKS];
};

MP4Status MP4FlushSamplePage(MP4FileWriter* w);
// `duration` -1: the longest track, at least 100.
MP4Status MP4FinishWriting(MP4FileWriter* w, int64_t duration);
