// MPEG-4 Systems descriptors (ISO/IEC 14496-1) as the esds and iods atoms carry them: tagged
// records with a variable-length size, nested; the decoder-specific info of audio and visual
// streams parsed into fields.
//
// Every descriptor is read inside the bytes its parent has left: a size larger than that, a size
// field of more than 4 bytes, a field that runs past its content or nesting deeper than
// MP4_DESCRIPTOR_MAX_DEPTH is MP4_ERR_MALFORMED. Sizes are worked out from the contents when
// written, so a tree always writes the bytes its length promises.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_bitstream.h"

constexpr uint8_t MP4_TAG_OBJECT_DESCRIPTOR = 0x01;
constexpr uint8_t MP4_TAG_INITIAL_OBJECT_DESCRIPTOR = 0x02;
constexpr uint8_t MP4_TAG_ES_DESCRIPTOR = 0x03;
constexpr uint8_t MP4_TAG_DECODER_CONFIG = 0x04;
constexpr uint8_t MP4_TAG_DECODER_SPECIFIC_INFO = 0x05;
constexpr uint8_t MP4_TAG_SL_CONFIG = 0x06;
constexpr uint8_t MP4_TAG_ES_ID_INC = 0x0E;
constexpr uint8_t MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR = 0x10;

constexpr uint8_t MP4_STREAM_TYPE_VISUAL = 0x04;
constexpr uint8_t MP4_STREAM_TYPE_AUDIO = 0x05;
constexpr uint8_t MP4_STREAM_TYPE_TEXT = 0x20;

constexpr uint8_t MP4_OTI_QCELP = 0xE1;

constexpr uint32_t MP4_DESCRIPTOR_MAX_SIZE_BYTES = 4;
constexpr uint32_t MP4_DESCRIPTOR_MAX_DEPTH = 8;

// Sampling frequencies by index; 13 and 14 are reserved, 15 means an explicit 24-bit value.
extern const uint32_t MP4SamplingFrequencies[15];
constexpr uint8_t MP4_EXPLICIT_FREQUENCY_INDEX = 15;

struct MP4DecoderSpecificInfo {
  uint8_t tag = MP4_TAG_DECODER_SPECIFIC_INFO;
  uint32_t size = 0;           // content bytes as read, or the room for rebuilt visual headers
  uint8_t sizeBytes = 0;       // length of the size field as read: written back as long
  uint8_t* data = nullptr;     // the content, null for a QCP header or a record built in memory
  uint32_t dataLength = 0;
  MP4VisualHeaders visual;     // stream type 4
  // stream type 5
  uint8_t audioObjectType = 0, frequencyIndex = 0, channelConfiguration = 0;
  uint32_t samplingFrequency = 0;
};

struct MP4Descriptor {
  uint8_t tag = 0;
  uint32_t size = 0;  // content bytes as read
  uint8_t sizeBytes = 0;  // length of the size field as read (1 to 4): written back as long
  MP4Descriptor* next = nullptr;

  // tags 2 and 16
  uint16_t objectDescriptorId = 0;
  uint8_t urlFlag = 0, includeInlineProfileLevel = 0;
  uint8_t urlLength = 0;
  uint8_t* url = nullptr;
  uint8_t profileLevels[5] = {};  // object descriptor, scene, audio, visual, graphics
  MP4Descriptor* esIdIncs = nullptr;
  // tags 2, 16 and 3: children of other tags
  MP4Descriptor* others = nullptr;

  // tag 3
  uint16_t esId = 0;
  uint8_t streamDependence = 0, ocrStream = 0, streamPriority = 0;
  uint16_t dependsOnEsId = 0, ocrEsId = 0;
  MP4Descriptor* decoderConfigs = nullptr;
  MP4Descriptor* slConfigs = nullptr;

  // tag 4
  uint8_t objectTypeIndication = 0, streamType = 0, upStream = 0;
  uint32_t bufferSizeDb = 0, maxBitrate = 0, avgBitrate = 0;
  MP4DecoderSpecificInfo* specificInfo = nullptr;

  // tag 6
  uint8_t predefined = 0;
  uint8_t slFlags = 0;  // use AU start (bit 7) ... duration (bit 0)
  uint32_t timeStampResolution = 0, ocrResolution = 0;
  uint8_t timeStampLength = 0, ocrLength = 0, auLength = 0, instantBitrateLength = 0;
  uint8_t degradationPriorityLength = 0, auSeqNumLength = 0, packetSeqNumLength = 0;
  uint32_t timeScale = 0;
  uint16_t accessUnitDuration = 0, compositionUnitDuration = 0;
  uint64_t startDecodingTimeStamp = 0, startCompositionTimeStamp = 0;
  uint8_t slOcrStream = 0;
  uint16_t slOcrEsId = 0;

  // tag 14
  uint32_t trackId = 0;

  // unlisted tags and tag 6 with a predefined value above 2: the content (after the predefined
  // byte for tag 6), in a buffer of its own size
  uint8_t* raw = nullptr;
  uint32_t rawLength = 0;
};

constexpr uint8_t MP4_SL_USE_TIME_STAMPS = 1 << 2;
constexpr uint8_t MP4_SL_DURATION = 1 << 0;

// Reads one descriptor. With `*remaining` 0, or a size of 0, there is none (`*out` null) and
// the count drops to 0 with the stream past the bytes it stood for.
MP4Status MP4ReadDescriptor(MP4AtomStream* stream, MP4Descriptor** out, uint64_t* remaining);
MP4Status MP4WriteDescriptor(MP4AtomStream* stream, const MP4Descriptor* d);
// Tag, size field and content, as MP4WriteDescriptor writes them; 0 for none. The size field
// is as long as it was read (ffmpeg pads it to 4 bytes), or the shortest that holds the size.
uint32_t MP4DescriptorLength(const MP4Descriptor* d);
void MP4FreeDescriptor(MP4Descriptor* first);  // the whole list

MP4Status MP4ReadDecoderSpecificInfo(MP4AtomStream* stream, MP4Descriptor* config,
                                     uint64_t* remaining);
MP4Status MP4WriteDecoderSpecificInfo(MP4AtomStream* stream, const MP4Descriptor* config);
// Bytes the decoder-specific info of `config` writes, tag and size field included.
uint32_t MP4DecoderSpecificInfoLength(const MP4Descriptor* config);

// Parses an audio specific config into `info`. 2 or 5 bytes: object type, frequency index
// (the explicit frequency with index 15), channel configuration.
MP4Status MP4ParseAudioSpecificConfig(const uint8_t* bytes, uint32_t length,
                                      MP4DecoderSpecificInfo* info);
// Builds one from the fields; returns its length (2, or 5 with an explicit frequency).
uint32_t MP4BuildAudioSpecificConfig(const MP4DecoderSpecificInfo* info, uint8_t out[5]);

// The esds and iods kinds.
MP4Atom* MP4NewDescriptorAtom(const char* name);
struct MP4DescriptorAtom {
  MP4FullAtomHeader header;
  MP4Descriptor* root = nullptr;
};
