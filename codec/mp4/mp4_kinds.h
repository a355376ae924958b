// Payload records of the decoded atom kinds: the movie, track and media headers, handler, data
// references, edit lists, user-data and session atoms, and the sample tables. Each kind's
// constructor (used by the type table) sets its operations and an empty record.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_atom.h"

// Kind constructors for the type table.
MP4Atom* MP4NewMovieHeaderAtom(const char* name);      // mvhd
MP4Atom* MP4NewTrackHeaderAtom(const char* name);      // tkhd
MP4Atom* MP4NewMediaHeaderAtom(const char* name);      // mdhd
MP4Atom* MP4NewHandlerAtom(const char* name);          // hdlr
MP4Atom* MP4NewVideoMediaHeaderAtom(const char* name); // vmhd, tmhd
MP4Atom* MP4NewSoundMediaHeaderAtom(const char* name); // smhd
MP4Atom* MP4NewNullMediaHeaderAtom(const char* name);  // nmhd
MP4Atom* MP4NewDataReferenceAtom(const char* name);    // dref
MP4Atom* MP4NewDataEntryUrlAtom(const char* name);     // url , link
MP4Atom* MP4NewDataEntryUrnAtom(const char* name);     // urn
MP4Atom* MP4NewAliasAtom(const char* name);            // alis, rsrc
MP4Atom* MP4NewEditListAtom(const char* name);         // elst
MP4Atom* MP4NewTrackReferenceTypeAtom(const char* name); // dpnd, hint, mpod
MP4Atom* MP4NewFileTypeAtom(const char* name);         // ftyp
MP4Atom* MP4NewMidiAtom(const char* name);             // midi
MP4Atom* MP4NewCopyrightAtom(const char* name);        // cprt
MP4Atom* MP4NewSessionInfoAtom(const char* name);      // pvsi
MP4Atom* MP4NewMediaInfoAtom(const char* name);        // pvmi
MP4Atom* MP4NewSessionSetAtom(const char* name);       // wmfs
MP4Atom* MP4NewMediaSetAtom(const char* name);         // wmfm
MP4Atom* MP4NewTimeToSampleAtom(const char* name);     // stts
MP4Atom* MP4NewCompositionOffsetAtom(const char* name); // ctts
MP4Atom* MP4NewSampleSizeAtom(const char* name);       // stsz
MP4Atom* MP4NewSyncSampleAtom(const char* name);       // stss
MP4Atom* MP4NewSampleToChunkAtom(const char* name);    // stsc
MP4Atom* MP4NewChunkOffsetAtom(const char* name);      // stco
MP4Atom* MP4NewChunkOffset64Atom(const char* name);    // co64
MP4Atom* MP4NewSampleDependencyAtom(const char* name); // sdtp
MP4Atom* MP4NewSampleDescriptionAtom(const char* name); // stsd

// mvhd, tkhd, mdhd: times are 64-bit here whatever the version.
struct MP4MovieHeader {
  MP4FullAtomHeader header;
  uint64_t creationTime = 0, modificationTime = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t nextTrackId = 0;
};
struct MP4TrackHeader {
  MP4FullAtomHeader header;
  uint64_t creationTime = 0, modificationTime = 0;
  uint32_t trackId = 0;
  uint64_t duration = 0;
  uint16_t volume = 0;
  uint32_t matrix[9] = {};
  uint32_t width = 0, height = 0;  // 16.16 fixed point
};
// The language word is kept with its top bit moved to bit 0 and its low 15 bits above it.
uint16_t MP4PackLanguage(uint16_t word);
uint16_t MP4UnpackLanguage(uint16_t packed);
struct MP4MediaHeader {
  MP4FullAtomHeader header;
  uint64_t creationTime = 0, modificationTime = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint16_t language = 0;  // packed, see above
};
struct MP4Handler {
  MP4FullAtomHeader header;
  uint32_t handlerType = 0;
  char* name = nullptr;  // zero-terminated, null when the atom has no name
};
// vmhd, tmhd, smhd, nmhd, dref, alis, rsrc, midi, cprt, pvsi, pvmi, wmfs, wmfm.
struct MP4Misc {
  MP4FullAtomHeader header;
  uint32_t entryCount = 0;       // dref
  uint8_t* data = nullptr;       // alis, rsrc, midi, cprt (text, zero added), pvmi (trailing)
  uint64_t dataLength = 0;
  uint64_t dataPosition = 0;     // midi: where the data lies in the file
  uint16_t language = 0;         // cprt, packed as for mdhd
  uint32_t values[15] = {};      // pvsi 5, pvmi 15, wmfs 2, wmfm 4 (single bytes)
  uint16_t setValue = 0;         // wmfs, wmfm: bits 1-15 of the packed word
  uint8_t setFlag = 0;           // wmfs, wmfm: bit 0 of the packed word
};
struct MP4DataEntry {
  MP4FullAtomHeader header;
  char* name = nullptr;      // urn
  char* location = nullptr;  // url , link, urn; null when absent
};
struct MP4EditEntry {
  uint64_t segmentDuration = 0;
  int64_t mediaTime = 0;  // -1: an empty edit
  int16_t mediaRate = 0;
};
struct MP4EditList {
  MP4FullAtomHeader header;
  uint32_t count = 0;
  MP4EditEntry* entries = nullptr;
};
// ftyp and the track reference types (dpnd, hint, mpod).
struct MP4WordList {
  uint32_t majorBrand = 0, minorVersion = 0;  // ftyp
  uint32_t count = 0;
  uint32_t* words = nullptr;  // compatible brands or track IDs
};

// The writer's sample list: pages of sample words in media-data order for every track. A word
// carries its track slot in bits 28-31 (15 for the writer's own page records), the sync flag in
// bit 15, the size in bits 0-14 and the delta since the previous sample of its track in bits
// 16-27; size 0x7FFF means two more words follow, the size and then the delta.
struct MP4SampleList {
  // The first page when `first` is 1, then the following ones; null after the last.
  const uint32_t* (*nextPage)(void* context, int first, uint32_t* wordCount) = nullptr;
  void* context = nullptr;
  uint64_t mediaDataStart = 0;
  uint32_t movieDuration = 0;
};

// stts, ctts, stsz, stss, stsc, stco, co64, sdtp, stsd. Tables are not loaded on reading: the
// count and the file position of the first entry are kept.
struct MP4SampleTable {
  MP4FullAtomHeader header;
  uint32_t entryCount = 0;          // stsz: the sample count
  uint32_t sampleSize = 0;          // stsz: 0 when sizes vary
  uint32_t singleEntrySamples = 0;  // stts: sample count of a table of exactly one entry
  uint64_t totalSampleBytes = 0;    // stsz: sum of the varying sizes
  uint64_t tablePosition = 0;
  uint64_t byteCount = 0;           // sdtp
  // Entries in file order when held in memory: 2 words each for stts and ctts, 3 for stsc (the
  // third is written as 1), 1 otherwise; sdtp bytes in `bytes`. Tables read from a file hold
  // none and are written back with zero entries.
  uint32_t* entries = nullptr;
  uint8_t* bytes = nullptr;
  const MP4SampleList* sampleList = nullptr;  // set by the file writer
  uint16_t trackIndex = 0;
};
