// The entries of an stsd atom (visual, audio, 3GPP audio, mp4s, s263) and their codec-specific
// atoms (avcC, btrt, bitr, d263, damr, devc, dqcp, tx3g, frma, wave). Children of an entry are
// kept in the atom's children list, so MP4FindAtom reaches them.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_atom.h"

MP4Atom* MP4NewVisualSampleEntryAtom(const char* name);   // mp4v, avc1, jpeg, mjpa ...
MP4Atom* MP4NewAudioSampleEntryAtom(const char* name);    // mp4a, audio "raw "
MP4Atom* MP4NewThreeGppAudioEntryAtom(const char* name);  // samr, sawb, sevc, evrc, sqcp
MP4Atom* MP4NewMpegSampleEntryAtom(const char* name);     // mp4s
MP4Atom* MP4NewH263SampleEntryAtom(const char* name);     // s263
MP4Atom* MP4NewAvcConfigAtom(const char* name);           // avcC
MP4Atom* MP4NewH264BitrateAtom(const char* name);         // btrt
MP4Atom* MP4NewBitrateAtom(const char* name);             // bitr
MP4Atom* MP4NewH263ConfigAtom(const char* name);          // d263
MP4Atom* MP4NewAmrConfigAtom(const char* name);           // damr
MP4Atom* MP4NewVocoderConfigAtom(const char* name);       // devc, dqcp
MP4Atom* MP4NewTextSampleEntryAtom(const char* name);     // tx3g
MP4Atom* MP4NewAudioFormatAtom(const char* name);         // frma
MP4Atom* MP4NewAudioWaveAtom(const char* name);           // wave

constexpr uint32_t MP4_VISUAL_ENTRY_FIELDS = 78;

// Every sample entry kind; each uses the fields its format has.
struct MP4SampleEntry {
  uint16_t dataReferenceIndex = 0;
  uint16_t version = 0, revisionLevel = 0;
  uint32_t vendor = 0;
  // visual, s263
  uint32_t temporalQuality = 0, spatialQuality = 0;
  uint16_t width = 0, height = 0;
  uint32_t horizontalResolution = 0, verticalResolution = 0, dataSize = 0;
  uint16_t frameCount = 0;
  char compressorName[33] = {};  // zero-terminated
  uint16_t depth = 0, colourTableId = 0;
  // audio
  uint16_t channelCount = 0, sampleSize = 0, compressionId = 0, packetSize = 0, sampleRate = 0;
  uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0;
  // 3GPP audio
  uint16_t timeScale = 0;
};

// avcC: the five header bytes, the parameter-set block as stored and the same sets converted to
// start-code form (00 00 01, or 00 00 00 01 with 4-byte NAL lengths).
struct MP4AvcConfig {
  uint8_t configurationVersion = 0, profile = 0, profileCompatibility = 0, level = 0;
  uint8_t lengthSizeMinusOne = 0;  // low 2 bits of the stored byte
  uint8_t spsCount = 0, ppsCount = 0;
  uint8_t* converted = nullptr;
  uint32_t convertedLength = 0;
  uint8_t* block = nullptr;
  uint32_t blockLength = 0;
};

// btrt, bitr, d263, damr, devc, dqcp, tx3g, frma, wave.
struct MP4CodecAtom {
  uint32_t bufferSize = 0, maxBitrate = 0, avgBitrate = 0;  // btrt, bitr
  uint32_t vendor = 0;
  uint8_t decoderVersion = 0;
  uint8_t level = 0, profile = 0;  // d263
  uint16_t modeSet = 0;            // damr
  uint8_t modeChangePeriod = 0, framesPerSample = 0;
  uint16_t dataReferenceIndex = 0;  // tx3g
  uint8_t* description = nullptr;   // tx3g: the text sample description
  uint32_t descriptionLength = 0;
  uint32_t dataFormat = 0;          // frma, wave
  MP4Atom* formatAtom = nullptr;    // wave: its frma
};
