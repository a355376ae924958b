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

constexpr uint32_t MP4_INDEX_BLOCK_BYTES = 2052;
constexpr uint16_t MP4_INDEX_BLOCK_ENTRIES = 509;
// The first word of the page after one written into the media data: its track is 15 and its size
// the bytes the sample offsets step over (a page, or a page and an index block).
constexpr uint32_t MP4_PAGE_RECORD = 0xF0000000;

// Where the pages lie when they are written into the media data, `capacity` of them a block.
// A full block is written into the media data after the page that filled it; the blocks are
// chained both ways when writing finishes. Kept in host order, like the pages.
struct MP4PageIndexBlock {
  uint32_t first = 0;     // position of the first block written, 0 before there is one
  uint32_t next = 0;      // the next block's position, 0 for the last (set when finishing)
  uint32_t previous = 0;  // the block written before this one, 0 for none
  uint16_t capacity = MP4_INDEX_BLOCK_ENTRIES;  // at most MP4_INDEX_BLOCK_ENTRIES
  uint16_t count = 0;
  uint32_t pages[MP4_INDEX_BLOCK_ENTRIES] = {};
};
static_assert(sizeof(MP4PageIndexBlock) == MP4_INDEX_BLOCK_BYTES, "an index block is 2052 bytes");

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
  // Where full pages go. Without an index block: a stream of their own, read back in order from
  // 0. With one: the output stream, at its current position inside the media data.
  MP4AtomStream* pageStream = nullptr;
  MP4PageIndexBlock* pageIndex = nullptr;  // made with new; MP4FinishWriting deletes it
  MP4WriterTrack tracks[MP4_MAX_TRACKS];
};

// Writes the current page and empties it. With an index block the emptied page starts with the
// page record of what was written.
MP4Status MP4FlushSamplePage(MP4FileWriter* w);
// `duration` -1: the longest track, at least 100.
MP4Status MP4FinishWriting(MP4FileWriter* w, int64_t duration);
