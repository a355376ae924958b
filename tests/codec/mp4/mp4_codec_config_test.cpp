// The bit stream, the H.264 and MPEG-4 Visual header parsers and the MPEG-4 descriptors on
// hand-built bits and bytes: what each reads, what it writes back, and the malformed inputs it
// refuses without reading past its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_bitstream.h"
#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes from a text of '0' and '1' (other characters are spacing), zero-padded to a byte.
Bytes Bits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}
std::string Ue(uint32_t v) {
  const uint64_t x = uint64_t(v) + 1;
  std::string bits;
  for (int i = 63; i >= 0; --i) {
    if (!bits.empty() || ((x >> i) & 1) != 0) bits += ((x >> i) & 1) != 0 ? '1' : '0';
  }
  return std::string(bits.size() - 1, '0') + bits;
}
std::string U(uint32_t v, int n) {
  std::string bits;
  for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) != 0 ? '1' : '0';
  return bits;
}

struct Bits_ {
  Bytes bytes;
  MP4BitStream* bs = nullptr;
  explicit Bits_(Bytes b) : bytes(std::move(b)) {
    EXPECT_EQ(MP4BitStreamOpen(bytes.data(), static_cast<uint32_t>(bytes.size()), &bs), MP4_OK);
  }
  ~Bits_() { MP4BitStreamClose(bs); }
};

TEST(Mp4BitStreamTest, ReadsCodesAndEnds) {
  struct Row {
    const char* bits;
    uint32_t value;
  } rows[] = {{"1", 0}, {"010", 1}, {"011", 2}, {"00100", 3}, {"0001000", 7},
              {"00000000 00000000 00000000 00000001 11111111 11111111 11111111 1111111", 0xFFFFFFFEu}};
  for (const Row& r : rows) {
    Bits_ b(Bits(r.bits));
    EXPECT_EQ(MP4ReadExpGolomb(b.bs), r.value) << r.bits;
    EXPECT_GE(b.bs->tellBits(b.bs), 0) << r.bits;
  }
  // A run of zeros longer than a 32-bit value, or cut by the end of the buffer.
  for (const char* bits : {"00000000 00000000 00000000 00000000 01", "0000 0000"}) {
    Bits_ b(Bits(bits));
    EXPECT_EQ(MP4ReadExpGolomb(b.bs), MP4_EXP_GOLOMB_INVALID) << bits;
  }

  EXPECT_EQ(MP4BitLength(1), 1u);
  EXPECT_EQ(MP4BitLength(30000), 15u);
  EXPECT_EQ(MP4BitLength(0), 0u);
  EXPECT_EQ(MP4BitLength(0xFFFFFFFFu), 32u);

  // 32 bits from a position that is not on a byte boundary.
  Bits_ b(Bytes{0x5A, 0x12, 0x34, 0x56, 0x78, 0x9F});
  EXPECT_EQ(b.bs->readBits(b.bs, 4), 0x5u);
  EXPECT_EQ(b.bs->peekBits(b.bs, 32), 0xA1234567u);
  EXPECT_EQ(b.bs->readBits(b.bs, 32), 0xA1234567u);
  EXPECT_EQ(b.bs->tellBits(b.bs), 36);
  // 8 bits with 4 left: 0, and the stream has passed its end.
  EXPECT_EQ(b.bs->readBits(b.bs, 8), 0x89u);
  EXPECT_EQ(b.bs->readBits(b.bs, 8), 0u);
  EXPECT_EQ(b.bs->tellBits(b.bs), -1);
  // Seeks: negative restarts at 0, beyond the end takes the end state.
  EXPECT_EQ(b.bs->seekBits(b.bs, -1, MP4_BIT_SEEK_START), -1);
  EXPECT_EQ(b.bs->tellBits(b.bs), 0);
  EXPECT_EQ(b.bs->seekBits(b.bs, -8, MP4_BIT_SEEK_END), 0);
  EXPECT_EQ(b.bs->readBits(b.bs, 8), 0x9Fu);
  EXPECT_EQ(b.bs->seekBits(b.bs, 1, MP4_BIT_SEEK_CURRENT), -1);
  EXPECT_EQ(b.bs->tellBits(b.bs), -1);

  // Writing: bits go in most significant first; past the end the stream ends.
  Bits_ w(Bytes(3, 0xFF));
  w.bs->writeBits(w.bs, 0x5, 3);
  w.bs->writeBits(w.bs, 0x1234, 16);
  EXPECT_EQ(w.bytes, (Bytes{0xA2, 0x46, 0x9F}));
  w.bs->writeBits(w.bs, 0, 6);
  EXPECT_EQ(w.bs->tellBits(w.bs), -1);
}

// An SPS of the baseline profile from its fields.
std::string Sps(uint32_t width_mbs_minus1, uint32_t height_units_minus1, int frame_mbs_only,
                uint32_t poc_type = 0, uint32_t poc_cycle = 0, uint8_t profile = 66) {
  std::string s = "00000000 00000000 00000001 01100111" + U(profile, 8) + "110 00000" + U(30, 8) +
                  Ue(0);
  // 4:2:0, 8 bits, and a scaling matrix with one list of 16 deltas
  if (profile == 100) s += Ue(1) + Ue(0) + Ue(0) + "0" + "1" + "1" + std::string(16, '1') + "0000000";
  s += Ue(5) + Ue(poc_type);
  if (poc_type == 0) s += Ue(2);
  if (poc_type == 1) {
    s += "0" + Ue(1) + Ue(1) + Ue(poc_cycle);
    for (uint32_t i = 0; i < poc_cycle; ++i) s += Ue(0);
  }
  s += Ue(2) + "0" + Ue(width_mbs_minus1) + Ue(height_units_minus1) + U(frame_mbs_only, 1);
  if (frame_mbs_only == 0) s += "0";
  s += "1" + std::string("0") + "0" + "1";  // direct 8x8, no cropping, no VUI, stop bit
  return s;
}
std::string Pps(uint32_t slice_groups_minus1, uint32_t map_type, uint32_t map_units_minus1) {
  std::string s = "00000000 00000000 00000001 01101000" + Ue(0) + Ue(0) + "1" + "0" +
                  Ue(slice_groups_minus1);
  if (slice_groups_minus1 > 0) {
    s += Ue(map_type);
    if (map_type == 6) {
      s += Ue(map_units_minus1);
      for (uint32_t i = 0; i <= map_units_minus1; ++i) s += U(1, MP4BitLength(slice_groups_minus1));
    }
  }
  s += Ue(0) + Ue(0) + "1" + "10" + Ue(0) + Ue(0) + Ue(0) + "1" + "0" + "1" + "1";
  return s;
}

TEST(Mp4BitStreamTest, H264ParameterSets) {
  struct Row {
    const char* name;
    std::string bits;
    MP4Status status;
    uint32_t width, height;
    uint8_t sps, pps;
  } rows[] = {
      {"progressive", Sps(19, 14, 1), MP4_OK, 320, 240, 1, 0},
      {"fields", Sps(19, 14, 0), MP4_OK, 320, 480, 1, 0},
      {"high profile chroma fields", Sps(19, 14, 1, 0, 0, 100), MP4_OK, 320, 240, 1, 0},
      // A start code that is not byte-aligned is still found.
      {"unaligned", "101" + Sps(10, 8, 1), MP4_OK, 176, 144, 1, 0},
      {"poc cycle 255", Sps(19, 14, 1, 1, 255), MP4_OK, 320, 240, 1, 0},
      {"poc cycle 256", Sps(19, 14, 1, 1, 256), MP4_ERR_MALFORMED, 0, 0, 0, 0},
      {"sps and pps", Sps(19, 14, 1) + "0000000" + Pps(1, 6, 299), MP4_OK, 320, 240, 1, 1},
      {"more slice group ids than map units", Sps(19, 14, 1) + "0000000" + Pps(1, 6, 300),
       MP4_ERR_MALFORMED, 320, 240, 1, 0},
      {"9 slice groups", Sps(19, 14, 1) + "0000000" + Pps(8, 0, 0), MP4_ERR_MALFORMED, 320, 240, 1, 0},
      {"slice group map without an sps", Pps(1, 6, 0), MP4_ERR_MALFORMED, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Bits_ b(Bits(r.bits));
    auto info = std::make_unique<MP4H264Info>();
    EXPECT_EQ(MP4ParseH264ParameterSets(b.bs, info.get()), r.status) << r.name;
    EXPECT_EQ(info->width, r.width) << r.name;
    EXPECT_EQ(info->height, r.height) << r.name;
    EXPECT_EQ(info->spsCount, r.sps) << r.name;
    EXPECT_EQ(info->ppsCount, r.pps) << r.name;
  }
  // The summary of the last pair.
  Bits_ b(Bits(Sps(19, 14, 1) + Pps(0, 0, 0)));
  auto info = std::make_unique<MP4H264Info>();
  ASSERT_EQ(MP4ParseH264ParameterSets(b.bs, info.get()), MP4_OK);
  EXPECT_EQ(info->profileIdc, 66);
  EXPECT_EQ(info->levelIdc, 30);
  EXPECT_EQ(info->log2MaxFrameNumMinus4, 5u);
  EXPECT_EQ(info->log2MaxPicOrderCntLsbMinus4, 2u);
  EXPECT_EQ(info->numRefFrames, 2u);
  EXPECT_EQ(info->flags, MP4_H264_CONSTRAINT_SET0 | MP4_H264_CONSTRAINT_SET1 |
                             MP4_H264_FRAME_MBS_ONLY | MP4_H264_WEIGHTED_PRED |
                             (2 << MP4_H264_WEIGHTED_BIPRED_SHIFT) | MP4_H264_ENTROPY_CODING);
  EXPECT_EQ(info->redundantPicCntPresent, 1);

  // More parameter sets than kept.
  std::string many;
  for (uint32_t i = 0; i <= MP4_H264_MAX_SPS; ++i) many += Sps(1, 1, 1);
  Bits_ m(Bits(many));
  auto full = std::make_unique<MP4H264Info>();
  EXPECT_EQ(MP4ParseH264ParameterSets(m.bs, full.get()), MP4_ERR_MALFORMED);
  EXPECT_EQ(full->spsCount, MP4_H264_MAX_SPS);
}

// A visual object sequence, visual object, video object and video object layer of 176 x 144.
std::string VisualHeaders(const std::string& lead) {
  return lead + "00000000 00000000 00000001 10110000" + U(1, 8) +   // VOS, profile 1
         "00000000 00000000 00000001 10110101" + "0" + "0001" + "0" + "01" +  // VO, stuffing
         "00000000 00000000 00000001 00000000" +                                 // video object 0
         "00000000 00000000 00000001 00100000" + "0" + U(1, 8) + "0" + "0001" + "1" + "01" +
         "1" + "1" + std::string(79, '0') + "00" + "1" + U(25, 16) + "1" + "1" + U(1, 5) + "1" + U(176, 13) +
         "1" + U(144, 13) + "1" + "0" + "1" + "0" + "0" + "0" + "1" + "1" + "0" + "0";
}

TEST(Mp4BitStreamTest, VisualHeadersParseAndWriteBack) {
  for (const char* lead : {"", "00000000"}) {
    Bits_ b(Bits(VisualHeaders(lead)));
    MP4VisualHeaders h;
    ASSERT_EQ(MP4ParseVisualHeaders(b.bs, &h), MP4_OK);
    EXPECT_EQ(h.vosPresent, 0xB0) << lead;
    EXPECT_EQ(h.profileAndLevel, 1) << lead;
    EXPECT_EQ(h.voPresent, 0xB5) << lead;
    EXPECT_EQ(h.visualObjectType, 1) << lead;
    EXPECT_EQ(h.videoObjectPresent, 1) << lead;
    EXPECT_EQ(h.volCode, 0x20) << lead;
    EXPECT_EQ(h.typeIndication, 1) << lead;
    EXPECT_EQ(h.verid, 1) << lead;
    EXPECT_EQ(h.vbvParameters, 1) << lead;
    EXPECT_EQ(h.timeIncrementResolution, 25) << lead;
    EXPECT_EQ(h.fixedVopTimeIncrement, 1) << lead;
    EXPECT_EQ(h.width, 176) << lead;
    EXPECT_EQ(h.height, 144) << lead;
    EXPECT_EQ(h.obmcDisable, 1) << lead;
    EXPECT_EQ(h.complexityEstimationDisable, 1) << lead;
    EXPECT_EQ(h.resyncMarkerDisable, 1) << lead;

    // Written and read again: the same fields.
    Bytes out(64, 0);
    MP4BitStream* w = nullptr;
    ASSERT_EQ(MP4BitStreamOpen(out.data(), 64, &w), MP4_OK);
    ASSERT_EQ(MP4WriteVisualHeaders(w, &h), MP4_OK);
    const int64_t written = w->tellBits(w);
    MP4BitStreamClose(w);
    EXPECT_EQ(written % 8, 0);
    Bits_ again(Bytes(out.begin(), out.begin() + written / 8));
    MP4VisualHeaders h2;
    ASSERT_EQ(MP4ParseVisualHeaders(again.bs, &h2), MP4_OK);
    EXPECT_EQ(std::memcmp(&h, &h2, sizeof h), 0) << lead;
  }
}

TEST(Mp4BitStreamTest, VisualStartCodesOffTheirByteAreFound) {
  // Three bits ahead of everything: the layer's fields are read where its start code lies.
  const std::string vol = "00000000 00000000 00000001 00100001" + std::string("0") + U(1, 8) +
                          "0" + "0001" + "0" + "00" + "1" + U(30, 16) + "1" + "0" + "1" +
                          U(352, 13) + "1" + U(288, 13) + "1" + "0000000000";
  Bits_ b(Bits("101" + std::string("00000000 00000000 00000001 10110000") + U(8, 8) + vol));
  MP4VisualHeaders h;
  ASSERT_EQ(MP4ParseVisualHeaders(b.bs, &h), MP4_OK);
  EXPECT_EQ(h.profileAndLevel, 8);
  EXPECT_EQ(h.volCode, 0x21);
  EXPECT_EQ(h.timeIncrementResolution, 30);
  EXPECT_EQ(h.width, 352);
  EXPECT_EQ(h.height, 288);
}

// --- descriptors over a file stream

std::string WriteTemp(const Bytes& bytes, const char* name) {
  const std::string path = testsupport::ProcessTempPath(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

struct Read {
  MP4Status status = MP4_OK;
  MP4Descriptor* d = nullptr;
  uint64_t remaining = 0;
  uint64_t position = 0;
  ~Read() { MP4FreeDescriptor(d); }
};
void ReadBytes(const Bytes& bytes, uint64_t remaining, Read* r) {
  MP4AtomStream* s = nullptr;
  ASSERT_EQ(MP4OpenFileStream(WriteTemp(bytes, "mp4_desc_in.bin"), MP4_OPEN_READ, &s), MP4_OK);
  r->remaining = remaining;
  r->status = MP4ReadDescriptor(s, &r->d, &r->remaining);
  r->position = s->tell(s);
  s->close(s);
  MP4FreeFileStream(s);
}
Bytes Written(const MP4Descriptor* d) {
  const std::string path = testsupport::ProcessTempPath("mp4_desc_out.bin");
  MP4AtomStream* s = nullptr;
  EXPECT_EQ(MP4OpenFileStream(path, MP4_OPEN_WRITE, &s), MP4_OK);
  EXPECT_EQ(MP4WriteDescriptor(s, d), MP4_OK);
  s->close(s);
  MP4FreeFileStream(s);
  const std::string t = testsupport::ReadFile(path);
  return Bytes(t.begin(), t.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An esds tree as ffmpeg writes it for AAC LC, 44.1 kHz stereo (4-byte size fields).
Bytes AacEsDescriptor(Bytes asc) {
  const Bytes dsi = Cat({{0x05, 0x80, 0x80, 0x80, uint8_t(asc.size())}, asc});
  const Bytes config = Cat({{0x04, 0x80, 0x80, 0x80, uint8_t(13 + dsi.size()), 0x40, 0x15, 0x00,
                             0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0x77, 0x00},
                            dsi});
  const Bytes sl = {0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
  return Cat({{0x03, 0x80, 0x80, 0x80, uint8_t(3 + config.size() + sl.size()), 0x00, 0x01, 0x00},
              config, sl});
}

TEST(Mp4DescriptorTest, TreesReadAndWriteBack) {
  // An unlisted tag with 200 content bytes: size field 0x81 0x48.
  Bytes big = Cat({{0x40, 0x81, 0x48}, Bytes(200, 0x5A)});
  {
    Read r;
    ReadBytes(Cat({big, {0xEE}}), 203, &r);
    ASSERT_EQ(r.status, MP4_OK);
    ASSERT_NE(r.d, nullptr);
    EXPECT_EQ(r.d->rawLength, 200u);
    EXPECT_EQ(MP4DescriptorLength(r.d), 203u);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_EQ(Written(r.d), big);
  }
  // ES descriptor with the OCR stream flag and its OCR ES ID, holding an SL config.
  {
    const Bytes es = {0x03, 0x08, 0x00, 0x07, 0x20 | 0x03, 0x12, 0x34, 0x06, 0x01, 0x02};
    Read r;
    ReadBytes(es, es.size(), &r);
    ASSERT_EQ(r.status, MP4_OK);
    EXPECT_EQ(r.d->esId, 7);
    EXPECT_EQ(r.d->ocrStream, 1);
    EXPECT_EQ(r.d->streamPriority, 3);
    EXPECT_EQ(r.d->ocrEsId, 0x1234);
    ASSERT_NE(r.d->slConfigs, nullptr);
    EXPECT_EQ(r.d->slConfigs->predefined, 2);
    EXPECT_EQ(Written(r.d), es);
  }
  // The AAC tree: ASC 12 10 is object type 2, 44100 Hz, 2 channels.
  {
    Read r;
    const Bytes aac = AacEsDescriptor({0x12, 0x10});
    ReadBytes(aac, aac.size(), &r);
    ASSERT_EQ(r.status, MP4_OK);
    ASSERT_NE(r.d->decoderConfigs, nullptr);
    const MP4Descriptor* config = r.d->decoderConfigs;
    EXPECT_EQ(config->objectTypeIndication, 0x40);
    EXPECT_EQ(config->streamType, MP4_STREAM_TYPE_AUDIO);
    EXPECT_EQ(config->bufferSizeDb, 0u);
    EXPECT_EQ(config->maxBitrate, 0x1F400u);
    ASSERT_NE(config->specificInfo, nullptr);
    EXPECT_EQ(config->specificInfo->audioObjectType, 2);
    EXPECT_EQ(config->specificInfo->frequencyIndex, 4);
    EXPECT_EQ(config->specificInfo->samplingFrequency, 44100u);
    EXPECT_EQ(config->specificInfo->channelConfiguration, 2);
    // Size fields keep the length they were read with.
    EXPECT_EQ(Written(r.d), aac);
    EXPECT_EQ(MP4DescriptorLength(r.d), aac.size());
    // A tree built in memory gets the shortest size fields.
    for (MP4Descriptor* d : {r.d, r.d->decoderConfigs, r.d->slConfigs}) d->sizeBytes = 0;
    r.d->decoderConfigs->specificInfo->sizeBytes = 0;
    const Bytes compact = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00,
                           0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0x77, 0x00, 0x05, 0x02,
                           0x12, 0x10, 0x06, 0x01, 0x02};
    EXPECT_EQ(Written(r.d), compact);
    EXPECT_EQ(MP4DescriptorLength(r.d), compact.size());
  }
  // MP4 initial object descriptor: ID 1, profiles, two ES_ID_Inc.
  {
    const Bytes iod = {0x10, 0x13, 0x00, 0x4F, 0xFF, 0xFF, 0x01, 0x03, 0xFF,
                       0x0E, 0x04, 0, 0, 0, 1, 0x0E, 0x04, 0, 0, 0, 2};
    Read r;
    ReadBytes(iod, iod.size(), &r);
    ASSERT_EQ(r.status, MP4_OK);
    EXPECT_EQ(r.d->objectDescriptorId, 1);
    EXPECT_EQ(r.d->profileLevels[2], 1);
    ASSERT_NE(r.d->esIdIncs, nullptr);
    ASSERT_NE(r.d->esIdIncs->next, nullptr);
    EXPECT_EQ(r.d->esIdIncs->next->trackId, 2u);
    EXPECT_EQ(Written(r.d), iod);
  }
  // A size of 0: no descriptor, and the stream passes the bytes the count stood for.
  {
    Read r;
    ReadBytes({0x03, 0x00, 0xAA, 0xBB}, 4, &r);
    EXPECT_EQ(r.status, MP4_OK);
    EXPECT_EQ(r.d, nullptr);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_EQ(r.position, 4u);
  }
  // A built audio config without bytes: 2 bytes at 44100, 5 with an explicit 44000.
  for (uint32_t rate : {44100u, 44000u}) {
    MP4Descriptor config;
    config.tag = MP4_TAG_DECODER_CONFIG;
    config.streamType = MP4_STREAM_TYPE_AUDIO;
    MP4DecoderSpecificInfo info;
    info.audioObjectType = 2;
    info.channelConfiguration = 2;
    info.frequencyIndex = rate == 44100 ? 4 : MP4_EXPLICIT_FREQUENCY_INDEX;
    info.samplingFrequency = rate;
    config.specificInfo = &info;
    const Bytes bytes = Written(&config);
    config.specificInfo = nullptr;
    const Bytes dsi(bytes.begin() + 15, bytes.end());
    EXPECT_EQ(dsi, rate == 44100 ? Bytes({0x05, 0x02, 0x12, 0x10})
                                 : Bytes({0x05, 0x05, 0x17, 0x80, 0x55, 0xF0, 0x10}))
        << rate;
  }
}

// A descriptor of `tag` around `content`, with the shortest size field.
Bytes Desc(uint8_t tag, const Bytes& content) {
  Bytes size;
  uint32_t n = static_cast<uint32_t>(content.size());
  size.insert(size.begin(), uint8_t(n & 0x7F));
  for (n >>= 7; n != 0; n >>= 7) size.insert(size.begin(), uint8_t(0x80 | (n & 0x7F)));
  return Cat({{tag}, size, content});
}

// A QCP file header: "QLCM", the fmt chunk head, the codec GUID, and the rate at byte 118.
Bytes Qcp(uint32_t guid, uint16_t rate, size_t length = 120) {
  Bytes q(length, 0);
  std::memcpy(q.data(), "QLCM", 4);
  for (int i = 0; i < 4; ++i) q[14 + i] = uint8_t(guid >> (8 * i));
  if (length >= 120) {
    q[118] = uint8_t(rate);
    q[119] = uint8_t(rate >> 8);
  }
  return q;
}
Bytes QcpEsDescriptor(const Bytes& qcp) {
  const Bytes config = Cat({{0xE1, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Desc(0x05, qcp)});
  return Desc(0x03, Cat({{0, 1, 0}, Desc(0x04, config)}));
}

TEST(Mp4DescriptorTest, QcpHeadersGiveTheCodecByGuid) {
  struct Row {
    uint32_t guid;
    uint8_t oti, aot;
  } rows[] = {{0x5E7F6D40, 0xFF, 0}, {0x5E7F6D41, 0xE1, 31}, {0x5E7F6D42, 0xE1, 31},
              {0x5E7F6D43, 0xFF, 0}, {0xE689D48D, 0xD1, 30}};
  for (const Row& row : rows) {
    const Bytes es = QcpEsDescriptor(Qcp(row.guid, 8000));
    Read r;
    ReadBytes(es, es.size(), &r);
    ASSERT_EQ(r.status, MP4_OK) << std::hex << row.guid;
    const MP4Descriptor* c = r.d->decoderConfigs;
    EXPECT_EQ(c->objectTypeIndication, row.oti) << std::hex << row.guid;
    EXPECT_EQ(c->specificInfo->audioObjectType, row.aot) << std::hex << row.guid;
    EXPECT_EQ(c->specificInfo->samplingFrequency, 8000u);
    EXPECT_EQ(c->specificInfo->channelConfiguration, 1);
    EXPECT_EQ(c->specificInfo->data, nullptr);
    // Written back as the audio specific config rebuilt from the fields, sized to it.
    const Bytes out = Written(r.d);
    EXPECT_EQ(out.size(), MP4DescriptorLength(r.d));
    EXPECT_EQ(MP4DecoderSpecificInfoLength(c), 1 + 1 + 5u);  // tag, size, the config with its explicit rate
  }
}

TEST(Mp4DescriptorTest, MalformedTreesAreRefusedInsideTheirBytes) {
  Bytes deep;
  for (int i = 0; i < 12; ++i) deep = Desc(0x03, Cat({{0, 1, 0}, deep}));
  struct Row {
    const char* name;
    Bytes bytes;
    uint64_t remaining;
  } rows[] = {
      {"five size bytes", {0x40, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00}, 7},
      {"size past the parent's count", {0x40, 0x05, 1, 2, 3, 4, 5, 6, 7}, 6},
      {"child past its parent", {0x03, 0x05, 0, 1, 0, 0x06, 0x01, 0x02}, 8},
      {"decoder config short of its fields", {0x04, 0x05, 0x40, 0x15, 0, 0, 0}, 7},
      {"specific info past its config", {0x04, 0x0F, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x03, 0x12, 0x10, 0}, 20},
      {"audio config of one byte", AacEsDescriptor({0x12}), 0},
      {"QCP header cut before its rate", QcpEsDescriptor(Qcp(0x5E7F6D41, 8000, 100)), 0},
      {"url past the ES descriptor", {0x03, 0x05, 0, 1, 0x40, 0x09, 'a'}, 7},
      {"SL time stamps longer than 64 bits",
       Cat({{0x06, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 0, 0}, Bytes(20, 0)}), 0},
      {"nesting deeper than kept", deep, 0},
  };
  for (Row& row : rows) {
    if (row.remaining == 0) row.remaining = row.bytes.size();
    Read r;
    ReadBytes(Cat({row.bytes, Bytes(64, 0xEE)}), row.remaining, &r);
    EXPECT_EQ(r.status, MP4_ERR_MALFORMED) << row.name;
    EXPECT_LE(r.position, row.remaining) << row.name;
    // What was read before the fault writes exactly the bytes its length gives.
    if (r.d != nullptr) EXPECT_EQ(Written(r.d).size(), MP4DescriptorLength(r.d)) << row.name;
  }
}

}  // namespace
