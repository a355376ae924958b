// A bit reader and writer over a memory buffer, most significant bit first, and the parsers built
// on it: the unsigned Exp-Golomb code, the MPEG-4 Visual configuration headers (with their
// writer) and the H.264 sequence and picture parameter sets.
//
// A read that needs bits beyond the buffer puts the stream in its end state (tell -1) and returns
// 0; every later read also returns 0, so the parsers stop at the end of the buffer.
#pragma once

#include <cstdint>

#include "codec/mp4/mp4_status.h"

struct MP4BitStream {
  uint32_t (*readBits)(MP4BitStream* bs, uint32_t n);             // n up to 32; 0 reads nothing
  void (*writeBits)(MP4BitStream* bs, uint32_t value, uint32_t n); // the low n bits of value
  uint32_t (*peekBits)(MP4BitStream* bs, uint32_t n);
  // whence 0 start, 1 end, 2 current. -1 when the target is negative (the stream restarts at 0)
  // or beyond the end (the stream takes its end state).
  int32_t (*seekBits)(MP4BitStream* bs, int64_t offset, int whence);
  int64_t (*tellBits)(MP4BitStream* bs);  // -1 once the position has passed the end
  // Bits are taken straight from the buffer at the bit position, so a read of 32 bits from any
  // position is whole; the byte index is the byte holding the next bit.
  uint64_t bitPosition = 0;
  uint8_t* buffer = nullptr;
  uint32_t byteIndex = 0;
  uint32_t length = 0;  // bytes
};

constexpr int MP4_BIT_SEEK_START = 0;
constexpr int MP4_BIT_SEEK_END = 1;
constexpr int MP4_BIT_SEEK_CURRENT = 2;

MP4Status MP4BitStreamOpen(uint8_t* buffer, uint32_t length, MP4BitStream** out);
void MP4BitStreamClose(MP4BitStream* bs);  // frees the object, not the buffer

// Bits needed to write `value`: 0 for 0, else floor(log2(value)) + 1.
uint32_t MP4BitLength(uint32_t value);
// ue(v). A code longer than 32 bits, or one cut by the end of the buffer, gives
// MP4_EXP_GOLOMB_INVALID.
constexpr uint32_t MP4_EXP_GOLOMB_INVALID = 0xFFFFFFFFu;
uint32_t MP4ReadExpGolomb(MP4BitStream* bs);

// The MPEG-4 Visual (ISO/IEC 14496-2) configuration fields.
struct MP4VisualHeaders {
  // visual object sequence
  uint8_t vosPresent = 0;  // 0xB0 when seen
  uint8_t profileAndLevel = 0;
  // visual object
  uint8_t voPresent = 0;  // 0xB5 when seen
  uint8_t isVisualObjectIdentifier = 0, visualObjectVerid = 0, visualObjectPriority = 0;
  uint8_t visualObjectType = 0;
  uint8_t videoSignalType = 0, videoFormat = 0, videoRange = 0, colourDescription = 0;
  uint8_t colourPrimaries = 0, transferCharacteristics = 0, matrixCoefficients = 0;
  uint8_t endOfSequence = 0;  // 0xB1 when seen
  // video object
  uint8_t videoObjectPresent = 0, videoObjectCode = 0;
  // video object layer
  uint8_t volPresent = 0, volCode = 0;
  uint8_t randomAccessible = 0, typeIndication = 0, isObjectLayerIdentifier = 0;
  uint8_t verid = 1, priority = 0, aspectRatioInfo = 0, parWidth = 0, parHeight = 0;
  uint8_t controlParameters = 0, chromaFormat = 0, lowDelay = 0, vbvParameters = 0;
  uint8_t shape = 0;
  uint16_t timeIncrementResolution = 0;
  uint8_t fixedVopRate = 0;
  uint16_t fixedVopTimeIncrement = 0;
  uint16_t width = 0, height = 0;  // 13 bits each
  uint8_t interlaced = 0, obmcDisable = 0, spriteEnable = 0, sadctDisable = 0;
  uint8_t not8Bit = 0, quantPrecision = 0, bitsPerPixel = 0;
  uint8_t grayscale[3] = {};
  uint8_t quantType = 0, quarterSample = 0;
  uint8_t complexityEstimationDisable = 0, estimationMethod = 0;
  uint8_t estimationDisable[5] = {};
  uint8_t resyncMarkerDisable = 0, dataPartitioned = 0;
  uint8_t scalability = 0, hierarchyType = 0, refLayerId = 0, refLayerSamplingDirection = 0;
  uint8_t samplingFactors[4] = {};  // hor n, hor m, vert n, vert m
  uint8_t enhancementType = 0;
};

// Searches the buffer bit by bit for start codes and fills the fields of each header found.
MP4Status MP4ParseVisualHeaders(MP4BitStream* bs, MP4VisualHeaders* h);
// Writes the headers present; `bs` must be large enough (its end state fails the write).
MP4Status MP4WriteVisualHeaders(MP4BitStream* bs, const MP4VisualHeaders* h);

constexpr uint32_t MP4_H264_MAX_SPS = 32;
constexpr uint32_t MP4_H264_MAX_PPS = 256;
constexpr uint32_t MP4_H264_MAX_POC_CYCLE = 255;
constexpr uint32_t MP4_H264_MAX_SLICE_GROUPS = 8;

struct MP4H264Sps {
  uint8_t profileIdc = 0, constraintSet0 = 0, constraintSet1 = 0, constraintSet2 = 0;
  uint8_t levelIdc = 0;
  uint32_t seqParameterSetId = 0, log2MaxFrameNumMinus4 = 0, picOrderCntType = 0;
  uint32_t log2MaxPicOrderCntLsbMinus4 = 0;
  uint8_t deltaPicOrderAlwaysZero = 0;
  uint32_t numRefFramesInPicOrderCntCycle = 0;
  uint32_t numRefFrames = 0;
  uint8_t gapsInFrameNumAllowed = 0;
  uint32_t picWidthInMbsMinus1 = 0, picHeightInMapUnitsMinus1 = 0;
  uint8_t frameMbsOnly = 0, mbAdaptiveFrameField = 0, direct8x8Inference = 0, frameCropping = 0;
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  uint8_t vuiParametersPresent = 0;
};
struct MP4H264Pps {
  uint32_t picParameterSetId = 0, seqParameterSetId = 0;
  uint8_t entropyCodingMode = 0, picOrderPresent = 0;
  uint32_t numSliceGroupsMinus1 = 0, sliceGroupMapType = 0;
  uint32_t numRefIdxL0ActiveMinus1 = 0, numRefIdxL1ActiveMinus1 = 0;
  uint8_t weightedPred = 0, weightedBipredIdc = 0;
  uint8_t deblockingFilterControlPresent = 0, constrainedIntraPred = 0;
  uint8_t redundantPicCntPresent = 0;
};

// Flag byte bits of MP4H264Info::flags.
constexpr uint8_t MP4_H264_CONSTRAINT_SET0 = 1 << 0;
constexpr uint8_t MP4_H264_CONSTRAINT_SET1 = 1 << 1;
constexpr uint8_t MP4_H264_CONSTRAINT_SET2 = 1 << 2;
constexpr uint8_t MP4_H264_FRAME_MBS_ONLY = 1 << 3;
constexpr uint8_t MP4_H264_WEIGHTED_PRED = 1 << 4;
constexpr uint8_t MP4_H264_WEIGHTED_BIPRED_SHIFT = 5;  // 2 bits
constexpr uint8_t MP4_H264_ENTROPY_CODING = 1 << 7;

struct MP4H264Info {
  uint8_t spsCount = 0, ppsCount = 0;
  MP4H264Sps sps[MP4_H264_MAX_SPS];
  MP4H264Pps pps[MP4_H264_MAX_PPS];
  uint32_t width = 0, height = 0;
  uint32_t numRefFrames = 0;
  uint8_t profileIdc = 0, levelIdc = 0, flags = 0;
  uint8_t redundantPicCntPresent = 0;
  uint32_t numSliceGroupsMinus1 = 0;
  uint32_t log2MaxFrameNumMinus4 = 0, picOrderCntType = 0, log2MaxPicOrderCntLsbMinus4 = 0;
};

// Scans for start codes and parses each SPS (NAL type 7) and PPS (type 8) as it stands
// (emulation-prevention bytes are not removed). A value the standard does not allow, or more sets
// than kept, gives MP4_ERR_MALFORMED with what was parsed before it.
MP4Status MP4ParseH264ParameterSets(MP4BitStream* bs, MP4H264Info* info);
