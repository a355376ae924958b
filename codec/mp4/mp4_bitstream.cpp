/*
 * Moves a bit cursor over a caller's memory buffer and builds the MPEG-4 Visual and H.264 header
 * parsers on it. MP4BitStreamOpen fills in the function pointers, and the parsers work mostly
 * through those, so the cursor in the stream object is the state they share. Both public parsers
 * scan for a start code, read it whole, then hand the stream to the parser for that header, which
 * leaves the cursor where its last field ended; the scan goes on from there. Fields have no stored
 * lengths, so each one must be read in order and at its exact width, even when its value is
 * dropped.
 */
#include "codec/mp4/mp4_bitstream.h"

#include <cstdlib>
#include <new>

namespace {

// Widened before the multiplication, since a 32-bit byte count times 8 needs up to 35 bits.
uint64_t EndBits(const MP4BitStream* bs) { return uint64_t(bs->length) * 8; }

// The end state is a bit position one past the last valid one. A position equal to EndBits is
// still valid and means that everything has been read. From the end state any read or write of at
// least one bit fails again, so callers can run on and test once at the end.
void SetEnd(MP4BitStream* bs) {
  bs->byteIndex = bs->length + 1;
  bs->bitPosition = EndBits(bs) + 1;
}

// Both members must move together; byteIndex is derived from the bit position.
void SetPosition(MP4BitStream* bs, uint64_t bit) {
  bs->bitPosition = bit;
  bs->byteIndex = static_cast<uint32_t>(bit / 8);
}

// Returns the next n bits right-aligned, or 0 with the stream in its end state when fewer than n
// are left. A short read consumes none of the remaining bits as data, and since 0 is also a valid
// value, only tellBits tells the two apart.
uint32_t ReadBits(MP4BitStream* bs, uint32_t n) {
  if (n == 0) return 0;
  if (n > 32 || bs->bitPosition + n > EndBits(bs)) {
    SetEnd(bs);
    return 0;
  }
  // Up to 5 bytes hold 32 bits from an unaligned position: gather them in 64 bits.
  uint64_t v = 0;
  // Example: 32 bits from position 3 touch bytes 0 to 4, since (3 + 31) / 8 is 4. The 40 bits
  // gathered end 5 bits after the field, so tail is 5 and the shift drops them.
  const uint64_t first = bs->bitPosition / 8;
  const uint64_t last = (bs->bitPosition + n - 1) / 8;
  for (uint64_t i = first; i <= last; ++i) v = (v << 8) | bs->buffer[i];
  const uint32_t tail = static_cast<uint32_t>((last + 1) * 8 - (bs->bitPosition + n));
  SetPosition(bs, bs->bitPosition + n);
  // The mask clears the bits before the field in its first byte. It is built in 64 bits because
  // shifting a 32-bit 1 by 32 is undefined.
  return static_cast<uint32_t>((v >> tail) & ((uint64_t(1) << n) - 1));
}

// Writes all n bits or none: a field that does not fit puts the stream in its end state and leaves
// the buffer as it was.
void WriteBits(MP4BitStream* bs, uint32_t value, uint32_t n) {
  if (n == 0) return;
  if (n > 32 || bs->bitPosition + n > EndBits(bs)) {
    SetEnd(bs);
    return;
  }
  // Each bit is set or cleared on its own, so the buffer need not be zeroed first and neighbouring
  // bits in a shared byte keep their values.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bit = (value >> (n - 1 - i)) & 1;
    const uint64_t at = bs->bitPosition + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (at % 8));
    if (bit != 0) {
      bs->buffer[at / 8] |= mask;
    } else {
      bs->buffer[at / 8] &= static_cast<uint8_t>(~mask);
    }
  }
  SetPosition(bs, bs->bitPosition + n);
}

// Restores the whole stream object, so a peek past the end gives 0 without leaving the stream in
// its end state.
uint32_t PeekBits(MP4BitStream* bs, uint32_t n) {
  const MP4BitStream saved = *bs;
  const uint32_t v = ReadBits(bs, n);
  *bs = saved;
  return v;
}

// Any whence other than end or current counts from the start. Landing exactly on the end is
// allowed. From the end state the current position is one bit past the end, so a seek backwards
// from there makes the stream valid again.
int32_t SeekBits(MP4BitStream* bs, int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == MP4_BIT_SEEK_END) base = static_cast<int64_t>(EndBits(bs));
  if (whence == MP4_BIT_SEEK_CURRENT) base = static_cast<int64_t>(bs->bitPosition);
  // Only a positive offset can overflow, because base is not negative here.
  if (offset > 0 && base > INT64_MAX - offset) {
    SetEnd(bs);
    return -1;
  }
  const int64_t target = base + offset;
  if (target < 0) {
    SetPosition(bs, 0);
    return -1;
  }
  if (static_cast<uint64_t>(target) > EndBits(bs)) {
    SetEnd(bs);
    return -1;
  }
  SetPosition(bs, static_cast<uint64_t>(target));
  return 0;
}

int64_t TellBits(MP4BitStream* bs) {
  return bs->bitPosition > EndBits(bs) ? -1 : static_cast<int64_t>(bs->bitPosition);
}

bool Valid(MP4BitStream* bs) { return bs->tellBits(bs) >= 0; }

// Split into pieces because readBits refuses more than 32 bits at once: 79 bits go as 32, 32 and
// 15.
void Skip(MP4BitStream* bs, uint32_t n) {
  while (n > 0) {
    const uint32_t piece = n > 32 ? 32 : n;
    bs->readBits(bs, piece);
    n -= piece;
  }
}

uint8_t Bit(MP4BitStream* bs) { return static_cast<uint8_t>(bs->readBits(bs, 1)); }
// The result is narrowed to a byte, so n must not exceed 8.
uint8_t Bits8(MP4BitStream* bs, uint32_t n) { return static_cast<uint8_t>(bs->readBits(bs, n)); }

// Reads up to the next byte boundary and does nothing when already there: from position 13, 13 % 8
// is 5 and 3 bits are read, giving 16.
void AlignToByte(MP4BitStream* bs) {
  const uint32_t off = static_cast<uint32_t>(bs->bitPosition % 8);
  if (off != 0) bs->readBits(bs, 8 - off);
}

constexpr uint32_t kStartCodePrefix = 0x000001;
// True when a 24-bit prefix and its code byte both fit and the prefix matches. The stream must not
// be in its end state, where the unsigned subtraction would wrap; both scan loops test Valid
// first.
bool AtStartCode(MP4BitStream* bs) {
  return EndBits(bs) - bs->bitPosition >= 32 && (bs->peekBits(bs, 32) >> 8) == kStartCodePrefix;
}

constexpr uint8_t kShapeRectangular = 0;
constexpr uint8_t kShapeBinaryOnly = 2;
constexpr uint8_t kShapeGrayscale = 3;
constexpr uint8_t kAspectExtended = 15;

// Starts just after the layer's start code. Fields in branches not taken keep what the caller's
// struct held, apart from verid, and a later layer header overwrites an earlier one. Running out
// of data is not reported here: the remaining reads give 0.
void ParseVideoObjectLayer(MP4BitStream* bs, MP4VisualHeaders* h) {
  h->randomAccessible = Bit(bs);
  h->typeIndication = Bits8(bs, 8);
  h->isObjectLayerIdentifier = Bit(bs);
  // Set again for every layer, because verid decides the width of spriteEnable and whether the
  // fields tested with verid != 1 are read at all.
  h->verid = 1;
  if (h->isObjectLayerIdentifier != 0) {
    h->verid = Bits8(bs, 4);
    h->priority = Bits8(bs, 3);
  }
  h->aspectRatioInfo = Bits8(bs, 4);
  if (h->aspectRatioInfo == kAspectExtended) {
    h->parWidth = Bits8(bs, 8);
    h->parHeight = Bits8(bs, 8);
  }
  h->controlParameters = Bit(bs);
  if (h->controlParameters != 0) {
    h->chromaFormat = Bits8(bs, 2);
    h->lowDelay = Bit(bs);
    h->vbvParameters = Bit(bs);
    if (h->vbvParameters != 0) Skip(bs, 79);
  }
  h->shape = Bits8(bs, 2);
  Bit(bs);  // marker
  h->timeIncrementResolution = static_cast<uint16_t>(bs->readBits(bs, 16));
  Bit(bs);  // marker
  h->fixedVopRate = Bit(bs);
  if (h->fixedVopRate != 0) {
    h->fixedVopTimeIncrement =
        static_cast<uint16_t>(bs->readBits(bs, MP4BitLength(h->timeIncrementResolution)));
  }
  // This shape has no size or coding tool fields in the layout read here, so width, height and the
  // rest are left untouched.
  if (h->shape == kShapeBinaryOnly) {
    h->resyncMarkerDisable = Bit(bs);
    AlignToByte(bs);
    return;
  }
  if (h->shape == kShapeRectangular) {
    Bit(bs);
    h->width = static_cast<uint16_t>(bs->readBits(bs, 13));
    Bit(bs);
    h->height = static_cast<uint16_t>(bs->readBits(bs, 13));
    Bit(bs);
  }
  h->interlaced = Bit(bs);
  h->obmcDisable = Bit(bs);
  h->spriteEnable = Bits8(bs, h->verid == 1 ? 1 : 2);
  if (h->spriteEnable != 0) Skip(bs, 66);
  if (h->verid != 1 && h->shape != kShapeRectangular) h->sadctDisable = Bit(bs);
  h->not8Bit = Bit(bs);
  if (h->not8Bit != 0) {
    h->quantPrecision = Bits8(bs, 4);
    h->bitsPerPixel = Bits8(bs, 4);
  }
  if (h->shape == kShapeGrayscale) {
    for (uint8_t& g : h->grayscale) g = Bit(bs);
  }
  h->quantType = Bit(bs);
  if (h->quantType != 0) {
    for (int i = 0; i < 4; ++i) {
      if (Bit(bs) != 0) Skip(bs, 512);
    }
  }
  if (h->verid != 1) h->quarterSample = Bit(bs);
  h->complexityEstimationDisable = Bit(bs);
  // The flag is a disable flag, so the estimation fields follow when it is 0. The same holds for
  // each set below: a 0 bit means that its flags are present and must be skipped.
  if (h->complexityEstimationDisable == 0) {
    h->estimationMethod = Bits8(bs, 2);
    if (h->estimationMethod <= 1) {
      // Number of flag bits in each set; a marker bit follows the second and the fourth set
      // whether or not their flags were present.
      static const uint32_t kSetBits[4] = {6, 4, 4, 6};
      for (int set = 0; set < 4; ++set) {
        h->estimationDisable[set] = Bit(bs);
        if (h->estimationDisable[set] == 0) Skip(bs, kSetBits[set]);
        if (set == 1 || set == 3) Bit(bs);  // marker
      }
      if (h->estimationMethod == 1) {
        h->estimationDisable[4] = Bit(bs);
        if (h->estimationDisable[4] == 0) Skip(bs, 2);
      }
    }
  }
  h->resyncMarkerDisable = Bit(bs);
  h->dataPartitioned = Bit(bs);
  if (h->dataPartitioned != 0) Bit(bs);  // reversible_vlc
  if (h->verid != 1) {
    if (Bit(bs) != 0) Skip(bs, 3);  // newpred_enable
    Bit(bs);                        // reduced_resolution_vop_enable
  }
  h->scalability = Bit(bs);
  if (h->scalability != 0) {
    h->hierarchyType = Bit(bs);
    h->refLayerId = Bits8(bs, 4);
    h->refLayerSamplingDirection = Bit(bs);
    for (uint8_t& f : h->samplingFactors) f = Bits8(bs, 5);
    h->enhancementType = Bit(bs);
  }
  AlignToByte(bs);
}

// Starts just after the start code. The value stored in voPresent is the code byte itself;
// MP4WriteVisualHeaders only tests it for nonzero.
void ParseVisualObject(MP4BitStream* bs, MP4VisualHeaders* h) {
  h->voPresent = 0xB5;
  h->isVisualObjectIdentifier = Bit(bs);
  if (h->isVisualObjectIdentifier != 0) {
    h->visualObjectVerid = Bits8(bs, 4);
    h->visualObjectPriority = Bits8(bs, 3);
  }
  h->visualObjectType = Bits8(bs, 4);
  if (h->visualObjectType == 1 || h->visualObjectType == 2) {
    h->videoSignalType = Bit(bs);
    if (h->videoSignalType != 0) {
      h->videoFormat = Bits8(bs, 3);
      h->videoRange = Bit(bs);
      h->colourDescription = Bit(bs);
      if (h->colourDescription != 0) {
        h->colourPrimaries = Bits8(bs, 8);
        h->transferCharacteristics = Bits8(bs, 8);
        h->matrixCoefficients = Bits8(bs, 8);
      }
    }
  }
  // Goes only to the byte boundary. If the header ended on one, the whole stuffing byte that
  // follows is stepped over by the start code search.
  AlignToByte(bs);
}

// Stuffing before the next start code: a 0 bit and 1 bits up to the byte boundary, a whole byte
// when already aligned.
void WriteStuffing(MP4BitStream* bs) {
  // At bit 3 of a byte n is 5 and the value is 15, written as 01111. When aligned n is 8 and the
  // value is 127, written as 01111111.
  const uint32_t n = 8 - static_cast<uint32_t>(bs->bitPosition % 8);
  bs->writeBits(bs, (1u << (n - 1)) - 1, n);
}

// Sets `bad` on a failed code and leaves it alone otherwise, so a caller can read a run of fields
// and test once. A failed code returns 0xFFFFFFFF, so a value used as a loop limit must be checked
// before the loop.
uint32_t ExpGolomb(MP4BitStream* bs, bool* bad) {
  const uint32_t v = MP4ReadExpGolomb(bs);
  if (v == MP4_EXP_GOLOMB_INVALID) *bad = true;
  return v;
}

// The high profiles carry the chroma format, bit depths and scaling matrices before
// log2_max_frame_num_minus4 (H.264 7.3.2.1.1); without them every later field is misread.
bool HasChromaFields(uint8_t profileIdc) {
  switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// Reads a list only to find where it ends. The number of codes depends on their values: once next
// becomes 0 the remaining entries repeat the last scale and have no code. With last at 8, a first
// code of 16 is a delta of -8, so next is 0 and nothing more is read.
void SkipScalingList(MP4BitStream* bs, uint32_t size, bool* bad) {
  int32_t last = 8, next = 8;
  for (uint32_t j = 0; j < size && !*bad; ++j) {
    if (next != 0) {
      const uint32_t code = ExpGolomb(bs, bad);
      // se(v): 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
      const int64_t delta = (code & 1) != 0 ? (int64_t(code) + 1) / 2 : -(int64_t(code) / 2);
      // The second + 256 is there because % keeps the sign in C++: 8 - 10 gives -2, which must
      // become 254.
      next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
    }
    if (next != 0) last = next;
  }
}

void SkipChromaFields(MP4BitStream* bs, bool* bad) {
  const uint32_t chromaFormatIdc = ExpGolomb(bs, bad);
  if (chromaFormatIdc == 3) Bit(bs);  // separate_colour_plane_flag
  ExpGolomb(bs, bad);                 // bit_depth_luma_minus8
  ExpGolomb(bs, bad);                 // bit_depth_chroma_minus8
  Bit(bs);                            // qpprime_y_zero_transform_bypass_flag
  if (Bit(bs) != 0) {                 // seq_scaling_matrix_present_flag
    // Chroma format 3 (4:4:4) has four more 8x8 lists. The first six lists are 4x4 with 16
    // entries, the others 8x8 with 64.
    const uint32_t lists = chromaFormatIdc != 3 ? 8 : 12;
    for (uint32_t i = 0; i < lists && !*bad; ++i) {
      if (Bit(bs) != 0) SkipScalingList(bs, i < 6 ? 16 : 64, bad);
    }
  }
}

// Builds the set in a local and stores it only after the checks, so a rejected SPS leaves `info`
// unchanged. Reading stops at the VUI flag; the caller's start code search passes over what
// follows.
MP4Status ParseSps(MP4BitStream* bs, MP4H264Info* info) {
  if (info->spsCount >= MP4_H264_MAX_SPS) return MP4Error(MP4_ERR_MALFORMED);
  MP4H264Sps s;
  bool bad = false;
  s.profileIdc = Bits8(bs, 8);
  s.constraintSet0 = Bit(bs);
  s.constraintSet1 = Bit(bs);
  s.constraintSet2 = Bit(bs);
  // Finishes the byte begun by the three constraint flags, so that the level is read from the next
  // one.
  bs->readBits(bs, 5);
  s.levelIdc = Bits8(bs, 8);
  s.seqParameterSetId = ExpGolomb(bs, &bad);
  if (HasChromaFields(s.profileIdc)) SkipChromaFields(bs, &bad);
  s.log2MaxFrameNumMinus4 = ExpGolomb(bs, &bad);
  s.picOrderCntType = ExpGolomb(bs, &bad);
  if (s.picOrderCntType == 0) {
    s.log2MaxPicOrderCntLsbMinus4 = ExpGolomb(bs, &bad);
  } else if (s.picOrderCntType == 1) {
    s.deltaPicOrderAlwaysZero = Bit(bs);
    ExpGolomb(bs, &bad);  // offset_for_non_ref_pic, signed: only its length matters
    ExpGolomb(bs, &bad);  // offset_for_top_to_bottom_field
    s.numRefFramesInPicOrderCntCycle = ExpGolomb(bs, &bad);
    // Checked before the loop, which would otherwise take its count from a failed code or an
    // oversized value.
    if (bad || s.numRefFramesInPicOrderCntCycle > MP4_H264_MAX_POC_CYCLE) {
      return MP4Error(MP4_ERR_MALFORMED);
    }
    for (uint32_t i = 0; i < s.numRefFramesInPicOrderCntCycle; ++i) ExpGolomb(bs, &bad);
  }
  s.numRefFrames = ExpGolomb(bs, &bad);
  s.gapsInFrameNumAllowed = Bit(bs);
  s.picWidthInMbsMinus1 = ExpGolomb(bs, &bad);
  s.picHeightInMapUnitsMinus1 = ExpGolomb(bs, &bad);
  s.frameMbsOnly = Bit(bs);
  if (s.frameMbsOnly == 0) s.mbAdaptiveFrameField = Bit(bs);
  s.direct8x8Inference = Bit(bs);
  s.frameCropping = Bit(bs);
  if (s.frameCropping != 0) {
    s.cropLeft = ExpGolomb(bs, &bad);
    s.cropRight = ExpGolomb(bs, &bad);
    s.cropTop = ExpGolomb(bs, &bad);
    s.cropBottom = ExpGolomb(bs, &bad);
  }
  s.vuiParametersPresent = Bit(bs);
  if (bad) return MP4Error(MP4_ERR_MALFORMED);
  // Width is counted in macroblocks of 16 pixels: 119 gives 120 * 16 = 1920. The 64-bit arithmetic
  // holds the largest code, and the test below runs before narrowing.
  const uint64_t width = (uint64_t(s.picWidthInMbsMinus1) + 1) * 16;
  // Without frameMbsOnly a map unit covers two macroblock rows. A value of 67 with the flag gives
  // 68 * 16 = 1088, and so does 33 without it, as 2 * 34 * 16. Cropping is not subtracted, so this
  // is the coded height.
  const uint64_t height = (2 - uint64_t(s.frameMbsOnly)) * (uint64_t(s.picHeightInMapUnitsMinus1) + 1) * 16;
  if (width > UINT32_MAX || height > UINT32_MAX) return MP4Error(MP4_ERR_MALFORMED);
  info->sps[info->spsCount++] = s;
  // The summary fields describe the SPS parsed last, while the array keeps each one.
  info->width = static_cast<uint32_t>(width);
  info->height = static_cast<uint32_t>(height);
  info->numRefFrames = s.numRefFrames;
  info->profileIdc = s.profileIdc;
  info->levelIdc = s.levelIdc;
  // The bits owned by the SPS are cleared first, so a flag from an earlier set does not linger;
  // the bits set by ParsePps are kept.
  info->flags = static_cast<uint8_t>(
      (info->flags & ~(MP4_H264_CONSTRAINT_SET0 | MP4_H264_CONSTRAINT_SET1 |
                       MP4_H264_CONSTRAINT_SET2 | MP4_H264_FRAME_MBS_ONLY)) |
      (s.constraintSet0 ? MP4_H264_CONSTRAINT_SET0 : 0) |
      (s.constraintSet1 ? MP4_H264_CONSTRAINT_SET1 : 0) |
      (s.constraintSet2 ? MP4_H264_CONSTRAINT_SET2 : 0) |
      (s.frameMbsOnly ? MP4_H264_FRAME_MBS_ONLY : 0));
  info->log2MaxFrameNumMinus4 = s.log2MaxFrameNumMinus4;
  info->picOrderCntType = s.picOrderCntType;
  info->log2MaxPicOrderCntLsbMinus4 = s.log2MaxPicOrderCntLsbMinus4;
  return MP4_OK;
}

// Map units of the picture the PPS refers to: its SPS's, or the most recent SPS's.
uint64_t MapUnits(const MP4H264Info* info, uint32_t spsId) {
  // Searched from the newest, so an id that was sent again uses its latest definition. With no
  // match the result is 0, which makes ParsePps reject slice group map type 6.
  for (uint32_t i = info->spsCount; i > 0; --i) {
    const MP4H264Sps& s = info->sps[i - 1];
    if (s.seqParameterSetId == spsId) {
      return (uint64_t(s.picWidthInMbsMinus1) + 1) * (uint64_t(s.picHeightInMapUnitsMinus1) + 1);
    }
  }
  return 0;
}

MP4Status ParsePps(MP4BitStream* bs, MP4H264Info* info) {
  if (info->ppsCount >= MP4_H264_MAX_PPS) return MP4Error(MP4_ERR_MALFORMED);
  MP4H264Pps p;
  bool bad = false;
  p.picParameterSetId = ExpGolomb(bs, &bad);
  p.seqParameterSetId = ExpGolomb(bs, &bad);
  p.entropyCodingMode = Bit(bs);
  p.picOrderPresent = Bit(bs);
  p.numSliceGroupsMinus1 = ExpGolomb(bs, &bad);
  // The group count limits the loops below, so it is checked before them; at most 8 groups pass.
  if (bad || p.numSliceGroupsMinus1 >= MP4_H264_MAX_SLICE_GROUPS) {
    return MP4Error(MP4_ERR_MALFORMED);
  }
  // The map types differ in what follows, and the fields after them can be found only by reading
  // the right layout. Type 1 has no fields of its own.
  if (p.numSliceGroupsMinus1 > 0) {
    const uint64_t mapUnits = MapUnits(info, p.seqParameterSetId);
    p.sliceGroupMapType = ExpGolomb(bs, &bad);
    if (p.sliceGroupMapType == 0) {
      // One run length per group, hence <=, while type 2 below has a pair of corners for each
      // group but the last.
      for (uint32_t i = 0; i <= p.numSliceGroupsMinus1; ++i) ExpGolomb(bs, &bad);
    } else if (p.sliceGroupMapType == 2) {
      for (uint32_t i = 0; i < p.numSliceGroupsMinus1; ++i) {
        ExpGolomb(bs, &bad);
        ExpGolomb(bs, &bad);
      }
    } else if (p.sliceGroupMapType >= 3 && p.sliceGroupMapType <= 5) {
      Bit(bs);
      ExpGolomb(bs, &bad);
    } else if (p.sliceGroupMapType == 6) {
      const uint32_t sizeMinus1 = ExpGolomb(bs, &bad);
      // One id per map unit of the picture, no more.
      if (bad || uint64_t(sizeMinus1) + 1 > mapUnits) return MP4Error(MP4_ERR_MALFORMED);
      // Just wide enough for the highest group number: 8 groups have ids up to 7 and take 3 bits,
      // 3 groups take 2 bits.
      const uint32_t idBits = MP4BitLength(p.numSliceGroupsMinus1);
      // The Valid test ends the loop at the end of the buffer, so a large picture size does not
      // keep it running on failed reads.
      for (uint64_t i = 0; i <= sizeMinus1 && Valid(bs); ++i) bs->readBits(bs, idBits);
    }
  }
  p.numRefIdxL0ActiveMinus1 = ExpGolomb(bs, &bad);
  p.numRefIdxL1ActiveMinus1 = ExpGolomb(bs, &bad);
  p.weightedPred = Bit(bs);
  p.weightedBipredIdc = Bits8(bs, 2);
  // This and the next two are signed codes, but signed and unsigned codes have the same length, so
  // reading them as unsigned keeps the position right.
  ExpGolomb(bs, &bad);  // pic_init_qp_minus26
  ExpGolomb(bs, &bad);  // pic_init_qs_minus26
  ExpGolomb(bs, &bad);  // chroma_qp_index_offset
  p.deblockingFilterControlPresent = Bit(bs);
  p.constrainedIntraPred = Bit(bs);
  p.redundantPicCntPresent = Bit(bs);
  if (bad) return MP4Error(MP4_ERR_MALFORMED);
  info->pps[info->ppsCount++] = p;
  // Replaces only the PPS bits and keeps those of the SPS. The two-bit weighted bipred value sits
  // in bits 5 and 6, so a value of 2 adds 0x40.
  info->flags = static_cast<uint8_t>(
      (info->flags & ~(MP4_H264_WEIGHTED_PRED | (3 << MP4_H264_WEIGHTED_BIPRED_SHIFT) |
                       MP4_H264_ENTROPY_CODING)) |
      (p.weightedPred ? MP4_H264_WEIGHTED_PRED : 0) |
      (p.weightedBipredIdc << MP4_H264_WEIGHTED_BIPRED_SHIFT) |
      (p.entropyCodingMode ? MP4_H264_ENTROPY_CODING : 0));
  info->numSliceGroupsMinus1 = p.numSliceGroupsMinus1;
  info->redundantPicCntPresent = p.redundantPicCntPresent;
  return MP4_OK;
}

}  // namespace

// The buffer is borrowed and must outlive the stream. On failure `*out` stays null.
MP4Status MP4BitStreamOpen(uint8_t* buffer, uint32_t length, MP4BitStream** out) {
  *out = nullptr;
  auto* bs = new (std::nothrow) MP4BitStream;
  if (bs == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  // The function pointers have no default values in the struct, so a stream is usable only after
  // these five assignments.
  bs->readBits = ReadBits;
  bs->writeBits = WriteBits;
  bs->peekBits = PeekBits;
  bs->seekBits = SeekBits;
  bs->tellBits = TellBits;
  bs->buffer = buffer;
  // A null buffer gets length 0, so reads and writes fail the range check before touching it.
  bs->length = buffer == nullptr ? 0 : length;
  *out = bs;
  return MP4_OK;
}

void MP4BitStreamClose(MP4BitStream* bs) { delete bs; }

uint32_t MP4BitLength(uint32_t value) {
  uint32_t n = 0;
  for (; value != 0; value >>= 1) ++n;
  return n;
}

// Counts the zeros before the first 1 bit, reads as many bits after it and adds 2^zeros - 1. For
// 00101 there are 2 zeros and the rest is 01, so the value is 3 + 1 = 4.
uint32_t MP4ReadExpGolomb(MP4BitStream* bs) {
  uint32_t zeros = 0;
  while (bs->readBits(bs, 1) == 0) {
    // A run of zeros past 31 (or into the end of the buffer) is no code a 32-bit value holds.
    if (!Valid(bs) || ++zeros > 31) return MP4_EXP_GOLOMB_INVALID;
  }
  if (zeros == 0) return 0;
  const uint32_t rest = bs->readBits(bs, zeros);
  // A cut read gives 0, which would look like a valid remainder, so the stream state has to be
  // asked.
  if (!Valid(bs)) return MP4_EXP_GOLOMB_INVALID;
  // With at most 31 zeros the largest result is 0xFFFFFFFE, so no real code equals
  // MP4_EXP_GOLOMB_INVALID.
  return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + rest);
}

// Returns MP4_OK whatever it finds, even nothing or a header cut short; the present fields tell
// the caller which headers were seen. Start codes not listed here are read and passed over.
MP4Status MP4ParseVisualHeaders(MP4BitStream* bs, MP4VisualHeaders* h) {
  // Valid comes first because the subtraction would wrap in the end state. With fewer than 32 bits
  // left no whole start code fits.
  while (Valid(bs) && EndBits(bs) - bs->bitPosition >= 32) {
    if (!AtStartCode(bs)) {
      bs->seekBits(bs, 1, MP4_BIT_SEEK_CURRENT);  // the search moves bit by bit
      continue;
    }
    // The cast keeps the last of the four bytes: 0x000001B5 gives 0xB5.
    const uint8_t code = static_cast<uint8_t>(bs->readBits(bs, 32));
    if (code <= 0x1F) {
      h->videoObjectPresent = 1;
      h->videoObjectCode = code;
    } else if (code <= 0x2F) {
      h->volPresent = 1;
      h->volCode = code;
      ParseVideoObjectLayer(bs, h);
    } else if (code == 0xB0) {
      h->vosPresent = 0xB0;
      h->profileAndLevel = Bits8(bs, 8);
    } else if (code == 0xB5) {
      ParseVisualObject(bs, h);
    } else if (code == 0xB1) {
      h->endOfSequence = 0xB1;
    }
  }
  return MP4_OK;
}

// Puts are not checked one by one: the first that does not fit puts the stream in its end state,
// the later ones then fail too, and the test at the end reports it. The headers written before
// that point remain in the buffer.
MP4Status MP4WriteVisualHeaders(MP4BitStream* bs, const MP4VisualHeaders* h) {
  const auto put = [bs](uint32_t v, uint32_t n) { bs->writeBits(bs, v, n); };
  if (h->vosPresent != 0) {
    put(0x000001B0, 32);
    put(h->profileAndLevel, 8);
  }
  if (h->voPresent != 0) {
    put(0x000001B5, 32);
    put(h->isVisualObjectIdentifier, 1);
    if (h->isVisualObjectIdentifier != 0) {
      put(h->visualObjectVerid, 4);
      put(h->visualObjectPriority, 3);
    }
    put(h->visualObjectType, 4);
    if (h->visualObjectType == 1 || h->visualObjectType == 2) {
      put(h->videoSignalType, 1);
      if (h->videoSignalType != 0) {
        put(h->videoFormat, 3);
        put(h->videoRange, 1);
        put(h->colourDescription, 1);
        if (h->colourDescription != 0) {
          put(h->colourPrimaries, 8);
          put(h->transferCharacteristics, 8);
          put(h->matrixCoefficients, 8);
        }
      }
    }
    // Brings the next start code onto a byte boundary, provided that writing began on one.
    WriteStuffing(bs);
  }
  if (h->videoObjectPresent != 0) put(0x00000100 + h->videoObjectCode, 32);
  if (h->volPresent != 0) {
    put(0x00000100 + h->volCode, 32);
    put(h->randomAccessible, 1);
    put(h->typeIndication, 8);
    put(h->isObjectLayerIdentifier, 1);
    if (h->isObjectLayerIdentifier != 0) {
      put(h->verid, 4);
      put(h->priority, 3);
    }
    put(h->aspectRatioInfo, 4);
    if (h->aspectRatioInfo == kAspectExtended) {
      put(h->parWidth, 8);
      put(h->parHeight, 8);
    }
    put(h->controlParameters, 1);
    if (h->controlParameters != 0) {
      put(h->chromaFormat, 2);
      put(h->lowDelay, 1);
      put(h->vbvParameters, 1);
      // The parser keeps none of these 79 bits, so zeros fill their place and the fields after
      // them stay where a reader expects them. Three puts are needed because one takes at most 32
      // bits.
      if (h->vbvParameters != 0) {
        put(0, 32);
        put(0, 32);
        put(0, 15);
      }
    }
    put(h->shape, 2);
    put(1, 1);
    put(h->timeIncrementResolution, 16);
    put(1, 1);
    put(h->fixedVopRate, 1);
    if (h->fixedVopRate != 0) put(h->fixedVopTimeIncrement, MP4BitLength(h->timeIncrementResolution));
    if (h->shape == kShapeBinaryOnly) {
      put(h->resyncMarkerDisable, 1);
    } else {
      if (h->shape == kShapeRectangular) {
        put(1, 1);
        put(h->width, 13);
        put(1, 1);
        put(h->height, 13);
        put(1, 1);
      }
      put(h->interlaced, 1);
      put(h->obmcDisable, 1);
      // Written as verid 1 reads it: one bit.
      put(h->spriteEnable != 0 ? 1 : 0, 1);
      if (h->spriteEnable != 0) {
        put(0, 32);
        put(0, 32);
        put(0, 2);
      }
      put(h->not8Bit, 1);
      if (h->not8Bit != 0) {
        put(h->quantPrecision, 4);
        put(h->bitsPerPixel, 4);
      }
      if (h->shape == kShapeGrayscale) {
        for (uint8_t g : h->grayscale) put(g, 1);
      }
      put(h->quantType, 1);
      put(h->complexityEstimationDisable, 1);
      put(h->resyncMarkerDisable, 1);
      put(h->dataPartitioned, 1);
      if (h->dataPartitioned != 0) put(0, 1);
      put(h->scalability, 1);
      if (h->scalability != 0) put(0, 27);
    }
    WriteStuffing(bs);
  }
  return Valid(bs) ? MP4_OK : MP4Error(MP4_ERR_BAD_PARAMETER);
}

// Stops at the first set that fails and returns its status; sets stored earlier stay in `info`. An
// SPS has to come before a PPS that uses slice group map type 6, because the PPS is checked
// against its picture size.
MP4Status MP4ParseH264ParameterSets(MP4BitStream* bs, MP4H264Info* info) {
  while (Valid(bs) && EndBits(bs) - bs->bitPosition >= 32) {
    if (!AtStartCode(bs)) {
      bs->seekBits(bs, 1, MP4_BIT_SEEK_CURRENT);
      continue;
    }
    // Takes the low 5 bits of the byte after the prefix: 0x67 gives 7 and 0x68 gives 8. Other
    // types are skipped by the search.
    const uint8_t nalType = static_cast<uint8_t>(bs->readBits(bs, 32) & 0x1F);
    MP4Status st = MP4_OK;
    if (nalType == 7) st = ParseSps(bs, info);
    if (nalType == 8) st = ParsePps(bs, info);
    if (st != MP4_OK) return st;
  }
  return MP4_OK;
}
