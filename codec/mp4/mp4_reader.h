// The file-level reader over the atom tree: loads the movie of an MP4/3GPP file, reports file
// information and MIDI data, and opens up to MP4_MAX_TRACKS tracks by kind into compact track
// records a player reads samples with. Nothing in this system drives a player through it; the
// function table is the interface a host would use.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_kinds.h"

constexpr uint16_t MP4_MAX_TRACKS = 8;
constexpr uint16_t MP4_NO_SLOT = 0xFFFF;

// Codec codes: big-endian four-character values.
constexpr uint32_t MP4_CODEC_UNKNOWN = 0x554E4B4E;  // "UNKN"
constexpr uint32_t MP4_CODEC_EVRC = 0x45565243;
constexpr uint32_t MP4_CODEC_QCP = 0x00514350;
constexpr uint32_t MP4_CODEC_AAC = 0x00414143;
constexpr uint32_t MP4_CODEC_BSAC = 0x42534143;
constexpr uint32_t MP4_CODEC_MP3 = 0x004D5033;
constexpr uint32_t MP4_CODEC_AMR = 0x00414D52;
constexpr uint32_t MP4_CODEC_AMRW = 0x414D5257;
constexpr uint32_t MP4_CODEC_TEXT = 0x54455854;
constexpr uint32_t MP4_CODEC_H263 = 0x48323633;
constexpr uint32_t MP4_CODEC_H264 = 0x48323634;
constexpr uint32_t MP4_CODEC_MPG4 = 0x4D504734;
constexpr uint32_t MP4_CODEC_JPEG = 0x4A504547;
constexpr uint32_t MP4_CODEC_MJPG = 0x4D4A5047;
constexpr uint32_t MP4_CODEC_MIDI = 0x4D494449;

struct MP4CodecInfo {
  uint32_t codec = MP4_CODEC_UNKNOWN;
  uint32_t totalMediaBytes = 0;
  // audio
  uint32_t samplingFrequency = 0;
  uint16_t channelConfiguration = 0;
  uint32_t specificInfoLength = 0;         // AAC, BSAC, MP3, MPG4, TEXT (skm2)
  const uint8_t* specificInfo = nullptr;
  uint8_t decoderVersion = 0, framesPerSample = 0;  // EVRC, QCP, AMR, AMRW, H263
  uint32_t vendor = 0;
  uint16_t modeSet = 0;
  uint8_t modeChangePeriod = 0;
  uint32_t bufferSize = 0, maxBitrate = 0, avgBitrate = 0;
  // timed text
  uint32_t format = 0;  // "3gp5" or "skm2"
  const uint8_t* description = nullptr;  // tx3g description bytes
  uint32_t descriptionLength = 0;
  // video
  uint8_t level = 0, profile = 0;  // H264, H263
  uint8_t lengthSizeMinusOne = 0, spsCount = 0, ppsCount = 0;
  uint16_t width = 0, height = 0;
  const uint8_t* parameterSets = nullptr;  // H264: converted, with start codes
  uint32_t parameterSetsLength = 0;
  int32_t baseTrackSlot = 0;  // MPG4, H263, MJPG, JPEG: -1 without a base layer
};

struct MP4FileReader;

struct MP4TrackRecord {
  MP4FileReader* file = nullptr;
  uint16_t slot = 0;
  uint32_t trackId = 0;
  MP4AtomStream* stream = nullptr;
  void* hostValue = nullptr;
  uint32_t sttsCount = 0;
  uint64_t sttsPosition = 0;
  uint32_t cttsCount = 0;
  uint64_t cttsPosition = 0;
  uint32_t sampleCount = 0, constantSampleSize = 0;
  uint64_t stszPosition = 0;
  uint32_t chunkCount = 0, chunkEntrySize = 0;
  uint64_t chunkPosition = 0;
  uint32_t stscCount = 0;
  uint64_t stscPosition = 0;
  uint32_t stssCount = 0;
  uint64_t stssPosition = 0;
  uint32_t editCount = 0;
  MP4EditEntry* edits = nullptr;
  uint8_t hasEditList = 0;
  uint32_t samplesPerBlock = 0, lastBlock = 0;
  int64_t playerState[8] = {};  // the player's; the last four start at -1
  void* blockBuffer = nullptr;  // the player's, freed with the track
  MP4CodecInfo info;
  uint64_t mediaDuration = 0;
  uint32_t mediaTimescale = 0, ticksPerMs = 0;
  uint16_t timescaleShift = 0;
  uint8_t inBlock = 0;  // the record lives in the host's compaction block
};

struct MP4FileReader {
  MP4Atom* moov = nullptr;
  MP4Atom* ftyp = nullptr;
  MP4Atom* udta = nullptr;
  uint64_t totalSize = 0;
  MP4AtomStream* stream = nullptr;
  void* hostValue = nullptr;
  uint16_t trackCount = 0;
  uint16_t compacted = 0;
  void* compactionBlock = nullptr;  // lent by the host; non-null marks the handle ready
  uint32_t compactionBlockSize = 0;
  MP4TrackRecord* tracks[MP4_MAX_TRACKS] = {};
};

struct MP4FileInfo {
  uint32_t fileSize = 0;
  uint32_t durationMs = 0;
  const MP4WordList* fileType = nullptr;  // the ftyp payload
  const char* link = nullptr;
};

struct MP4MidiInfo {
  uint32_t code = MP4_CODEC_UNKNOWN;
  uint32_t unchanged = 0;
  uint32_t zero = 0;
  uint32_t firstWord = 0;
  uint32_t dataLength = 0;
  uint32_t dataPosition = 0;
};

MP4Status MP4LoadMovie(MP4FileReader* file);
MP4Status MP4ScanForMovie(MP4FileReader* file);
MP4Status MP4GetFileInfo(MP4FileReader* file, MP4FileInfo* info);
MP4Status MP4OpenAudioTrack(MP4FileReader* file, uint32_t samplesPerBlock, MP4CodecInfo* info,
                            uint16_t* slot);
MP4Status MP4OpenVideoTrack(MP4FileReader* file, uint32_t samplesPerBlock, MP4CodecInfo* info,
                            uint16_t* slot);
MP4Status MP4OpenTextTrack(MP4FileReader* file, uint32_t samplesPerBlock, MP4CodecInfo* info,
                           uint16_t* slot);
MP4Status MP4GetMidiInfo(MP4FileReader* file, MP4MidiInfo* info);
MP4Status MP4CloseTrack(MP4FileReader* file, uint16_t slot);
MP4Status MP4CompactTracks(MP4FileReader* file);
void MP4FreeMovie(MP4FileReader* file);
uint16_t MP4NextTrackSlot(MP4FileReader* file);
// Null when the track cannot be played from this file (`*status` says why).
MP4TrackRecord* MP4BuildTrackRecord(MP4FileReader* file, MP4Atom* trak, uint32_t samplesPerBlock,
                                    MP4Status* status);

// Media timescale scaling of a track: below 1000 ticks a second the timescale and duration are
// multiplied by 128 (shift 7); ticks per millisecond are at least 1.
struct MP4MediaTime {
  uint64_t duration = 0;
  uint32_t timescale = 0, ticksPerMs = 0;
  uint16_t shift = 0;
};
MP4MediaTime MP4ScaleMediaTime(uint32_t timescale, uint64_t duration);
// An edit's segment duration from the movie's timescale to the media's; a movie timescale of 0,
// or a result beyond 64 bits, is MP4_ERR_MALFORMED.
MP4Status MP4ConvertEditDuration(uint64_t segment, uint32_t movieTimescale,
                                 uint32_t mediaTimescale, uint64_t* out);

struct MP4FileWriter;

struct MP4FileApi {
  uint32_t (*version)();
  void (*nothing)();
  const char* (*description)();
  MP4Status (*loadMovie)(MP4FileReader*);
  MP4Status (*scanForMovie)(MP4FileReader*);
  MP4Status (*getFileInfo)(MP4FileReader*, MP4FileInfo*);
  MP4Status (*openVideoTrack)(MP4FileReader*, uint32_t, MP4CodecInfo*, uint16_t*);
  MP4Status (*openAudioTrack)(MP4FileReader*, uint32_t, MP4CodecInfo*, uint16_t*);
  MP4Status (*openTextTrack)(MP4FileReader*, uint32_t, MP4CodecInfo*, uint16_t*);
  MP4Status (*getMidiInfo)(MP4FileReader*, MP4MidiInfo*);
  MP4Status (*closeTrack)(MP4FileReader*, uint16_t);
  MP4Status (*compactTracks)(MP4FileReader*);
  MP4Status (*finishWriting)(MP4FileWriter*, int64_t);
};
extern const MP4FileApi MP4FileApiTable;
