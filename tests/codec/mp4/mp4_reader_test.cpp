// The reader on hand-built files: how the movie loads (trailing bytes, a missing media-data
// atom), which audio track each opening takes, the slots, timescale scaling and edit conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/mp4/mp4_reader.h"
#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, and an empty part adds nothing. That is how a track without an edit
// list or an entry without children is built from the same code.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes W32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes W16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Text(const char* t) { return Bytes(t, t + std::strlen(t)); }
// The size counts the 8 header bytes as well as the payload, so a payload has to be complete
// before it is wrapped. With 12 bytes of payload the size field is 20.
Bytes Atom(const char* type, const Bytes& payload) {
  return Cat({W32(static_cast<uint32_t>(payload.size() + 8)), Text(type), payload});
}
// The zero word in front is the version byte and the three flag bytes.
Bytes Full(const char* type, const Bytes& payload) { return Atom(type, Cat({W32(0), payload})); }

Bytes AudioEntry(const char* type, const Bytes& children);
// Declared ahead because AudioTrack uses it before its definition. The default arguments stand
// here only, as C++ does not let the definition repeat them.
Bytes EntryTrack(uint32_t id, uint32_t timescale, const Bytes& entry, const Bytes& edit,
                 uint32_t urlFlags = 1, uint32_t constantSize = 0);

// An AAC track: ID, media timescale, audio object type in its config, and an optional edit.
Bytes AudioTrack(uint32_t id, uint32_t timescale, uint8_t objectType, const Bytes& edit = {},
                 uint32_t urlFlags = 1, uint32_t constantSize = 0) {
  // Packs 5 bits of object type, 4 bits of frequency index (4 is 44100 Hz) and 4 bits of channels
  // (2). The index straddles the two bytes, so object type 2 gives 0x12 0x10 and type 5 gives 0x2A
  // 0x10.
  const Bytes asc = {uint8_t(objectType << 3 | 4 >> 1), uint8_t((4 & 1) << 7 | 2 << 3)};
  const Bytes dsi = Cat({{0x05, uint8_t(asc.size())}, asc});
  // Each length counts what follows it. The config holds 13 fixed bytes and the 4 of dsi, so 17,
  // and the descriptor around it holds 3 + 19 + 3 = 25. One length byte is enough while these stay
  // below 128.
  const Bytes config = Cat({{0x04, uint8_t(13 + dsi.size()), 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, dsi});
  const Bytes es = Cat({{0x03, uint8_t(3 + config.size() + 3), 0, 1, 0}, config, {0x06, 1, 2}});
  return EntryTrack(id, timescale, AudioEntry("mp4a", Full("esds", es)), edit, urlFlags, constantSize);
}
// An audio sample entry of the given type holding the given child atoms.
Bytes AudioEntry(const char* type, const Bytes& children) {
  // These fields take 28 bytes before the children. The sample rate is 16.16 fixed point, so 44100
  // goes in the upper half and a zero word follows it.
  return Atom(type, Cat({Bytes(6, 0), W16(1), Bytes(8, 0), W16(2), W16(16), W16(0), W16(0),
                         W16(44100), W16(0), children}));
}
Bytes EntryTrack(uint32_t id, uint32_t timescale, const Bytes& entry, const Bytes& edit,
                 uint32_t urlFlags, uint32_t constantSize) {
  // The tables agree with each other and with the headers: 3 samples of 1024 ticks make the 3072
  // in mdhd, and they all sit in one chunk. The sizes are 10, 20 and 30, or one constant size with
  // no list after the count.
  const Bytes stbl = Atom("stbl", Cat({Full("stsd", Cat({W32(1), entry})),
                                       Full("stts", Cat({W32(1), W32(3), W32(1024)})),
                                       Full("stsz", constantSize != 0 ? Cat({W32(constantSize), W32(3)})
                                                                      : Cat({W32(0), W32(3), W32(10), W32(20), W32(30)})),
                                       Full("stsc", Cat({W32(1), W32(1), W32(3), W32(1)})),
                                       Full("stco", Cat({W32(1), W32(0)}))}));
  // The word is the url atom's version and flags, and flag 1 says that the media is in this same
  // file.
  const Bytes dinf = Atom("dinf", Full("dref", Cat({W32(1), Atom("url ", W32(urlFlags))})));
  const Bytes minf = Atom("minf", Cat({Full("smhd", W32(0)), dinf, stbl}));
  const Bytes mdhd = Full("mdhd", Cat({W32(0), W32(0), W32(timescale), W32(3072), W16(0x55C4), W16(0)}));
  const Bytes hdlr = Full("hdlr", Cat({W32(0), Text("soun"), Bytes(12, 0), {0}}));
  const Bytes tkhd = Full("tkhd", Cat({W32(0), W32(0), W32(id), W32(0), W32(3072), Bytes(60, 0)}));
  // The edit goes between tkhd and mdia as a ready-made edts atom, or vanishes when it is empty.
  return Atom("trak", Cat({tkhd, edit, Atom("mdia", Cat({mdhd, hdlr, minf}))}));
}
Bytes Movie(uint32_t timescale, const Bytes& tracks) {
  return Atom("moov", Cat({Full("mvhd", Cat({W32(0), W32(0), W32(timescale), W32(3000), Bytes(76, 0),
                                            W32(9)})),
                           tracks}));
}
// One entry: its length in movie ticks (not media ticks), media time 0 and rate 1.0 as two 16-bit
// halves.
Bytes Edit(uint32_t segment) {
  return Atom("edts", Full("elst", Cat({W32(1), W32(segment), W32(0), W16(1), W16(0)})));
}

// Puts the bytes in a temporary file, since the reader works on a stream. Each Reader asks for the
// same file name, so a test finishes its calls on one Reader before it builds the next.
struct Reader : MP4FileReader {
  alignas(8) uint8_t block[8192];
  explicit Reader(const Bytes& file) {
    const std::string path = testsupport::ProcessTempPath("mp4_reader_in.mp4");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    EXPECT_EQ(MP4OpenFileStream(path, MP4_OPEN_READ, &stream), MP4_OK);
    // The block must be set before a movie is loaded, as MP4LoadMovie refuses a reader without
    // one. MP4CompactTracks later moves the track records into it, and it lives as long as the
    // reader.
    compactionBlock = block;
    compactionBlockSize = sizeof block;
  }
  ~Reader() {
    // Goes over every slot, used or not, because closing an empty one is allowed. Tracks go first,
    // then the movie, and the stream last.
    for (uint16_t s = 0; s < MP4_MAX_TRACKS; ++s) MP4CloseTrack(this, s);
    MP4FreeMovie(this);
    if (stream != nullptr) stream->close(stream);
    MP4FreeFileStream(stream);
  }
  // The tests call this without MP4LoadMovie, so opening a track has to load the movie by itself.
  // The local record serves callers that only want the slot.
  MP4Status OpenAudio(uint16_t* slot, MP4CodecInfo* info = nullptr) {
    MP4CodecInfo local;
    return MP4OpenAudioTrack(this, 4, info != nullptr ? info : &local, slot);
  }
};

const Bytes kFtyp = Atom("ftyp", Cat({Text("isom"), W32(0), Text("isom")}));
// 60 bytes, the sum of the sample sizes 10, 20 and 30 in the tables.
const Bytes kMdat = Atom("mdat", Bytes(60, 0));
const Bytes kTrailing = {0, 0, 0, 8, 0x01, 0x02, 0x03, 0x04};  // a header whose type is no type

TEST(Mp4ReaderTest, MovieLoads) {
  const Bytes moov = Movie(1000, AudioTrack(1, 44100, 2));
  struct Row {
    const char* name;
    Bytes file;
    MP4Status status;
  } rows[] = {
      {"ends after its atoms", Cat({kFtyp, moov, kMdat}), MP4_OK},
      {"trailing bytes after the media data", Cat({kFtyp, moov, kMdat, kTrailing}), MP4_OK},
      {"trailing bytes and no media data", Cat({kFtyp, moov, kTrailing}), MP4_ERR_MISSING_ATOM},
      {"no movie", Cat({kFtyp, kMdat}), MP4_ERR_MISSING_ATOM},
  };
  for (const Row& r : rows) {
    Reader reader(r.file);
    EXPECT_EQ(MP4LoadMovie(&reader), r.status) << r.name;
    // A failed load must not leave a movie behind, even where the file did hold a readable moov.
    EXPECT_EQ(reader.moov != nullptr, r.status == MP4_OK) << r.name;
  }
  Reader unready(Cat({kFtyp, moov}));
  unready.compactionBlock = nullptr;
  EXPECT_EQ(MP4LoadMovie(&unready), MP4_ERR_BAD_PARAMETER);
  // Put back so that the destructor works on a complete reader.
  unready.compactionBlock = unready.block;

  // The movie may come after the media data, and the scan has to step over mdat to reach it.
  Reader scan(Cat({kFtyp, kMdat, moov}));
  EXPECT_EQ(MP4ScanForMovie(&scan), MP4_OK);
  // The scan reports the bad type itself when it meets the trailing bytes before any movie, unlike
  // the load above, which answers with a missing atom.
  Reader noMovie(Cat({kFtyp, kMdat, kTrailing}));
  EXPECT_EQ(MP4ScanForMovie(&noMovie), MP4_ERR_BAD_ATOM_TYPE);

  Reader info(Cat({kFtyp, moov, kMdat}));
  MP4FileInfo fi;
  ASSERT_EQ(MP4GetFileInfo(&info, &fi), MP4_OK);
  // 3000 movie ticks at 1000 ticks a second are 3000 ms. No load comes before the call here
  // either.
  EXPECT_EQ(fi.durationMs, 3000u);
  EXPECT_EQ(fi.fileSize, kFtyp.size() + moov.size() + kMdat.size());
  ASSERT_NE(fi.fileType, nullptr);
  EXPECT_EQ(fi.fileType->majorBrand, MP4Type("isom"));
}

TEST(Mp4ReaderTest, AudioTracksOpenInTurnAndSlotsAreHandedOutOnce) {
  // An HE-AAC (object type 5) track is passed over for the next audio track.
  {
    Reader r(Cat({kFtyp, Movie(1000, Cat({AudioTrack(1, 44100, 5), AudioTrack(2, 44100, 2)})), kMdat}));
    uint16_t slot = 0;
    MP4CodecInfo info;
    ASSERT_EQ(r.OpenAudio(&slot, &info), MP4_OK);
    EXPECT_EQ(info.codec, MP4_CODEC_AAC);
    EXPECT_EQ(r.tracks[slot]->trackId, 2u);
    EXPECT_EQ(info.totalMediaBytes, 60u);
    EXPECT_EQ(info.samplingFrequency, 44100u);
    EXPECT_EQ(info.channelConfiguration, 2);
    // Track 2 is taken and track 1 stays passed over, so nothing is left. The slot must be
    // overwritten with MP4_NO_SLOT so that a caller cannot go on using the old number.
    EXPECT_EQ(r.OpenAudio(&slot), MP4_ERR_NO_TRACK);
    EXPECT_EQ(slot, MP4_NO_SLOT);
  }
  // Media in another file (url without flag 1) cannot be played; a constant sample size counts
  // its bytes from the time table.
  {
    Reader elsewhere(Cat({kFtyp, Movie(1000, AudioTrack(1, 44100, 2, {}, 0)), kMdat}));
    uint16_t slot = 0;
    MP4CodecInfo info;
    EXPECT_EQ(elsewhere.OpenAudio(&slot, &info), MP4_ERR_NO_TRACK);
    Reader constant(Cat({kFtyp, Movie(1000, AudioTrack(1, 44100, 2, {}, 1, 7)), kMdat}));
    ASSERT_EQ(constant.OpenAudio(&slot, &info), MP4_OK);
    // 3 samples of 7 bytes; the sample count comes from the time table's single run of 3.
    EXPECT_EQ(info.totalMediaBytes, 21u);
  }
  // Opening the same track twice opens the next one; nine tracks: the ninth fails even after
  // closes, as slots are never handed out again.
  {
    Bytes tracks;
    for (uint32_t id = 1; id <= 9; ++id) tracks = Cat({tracks, AudioTrack(id, 44100, 2)});
    Reader r(Cat({kFtyp, Movie(1000, tracks), kMdat}));
    for (uint16_t i = 0; i < 8; ++i) {
      uint16_t slot = MP4_NO_SLOT;
      ASSERT_EQ(r.OpenAudio(&slot), MP4_OK) << i;
      EXPECT_EQ(slot, i);
      EXPECT_EQ(r.tracks[slot]->trackId, i + 1u);
    }
    EXPECT_EQ(MP4CloseTrack(&r, 7), MP4_OK);
    EXPECT_EQ(MP4CloseTrack(&r, 3), MP4_OK);
    EXPECT_EQ(MP4CloseTrack(&r, 3), MP4_OK);  // an empty slot
    // Slots run from 0 to 7, so 8 is out of range, which is a different answer from an empty slot.
    EXPECT_EQ(MP4CloseTrack(&r, 8), MP4_ERR_BAD_PARAMETER);
    uint16_t slot = 0;
    EXPECT_EQ(r.OpenAudio(&slot), MP4_ERR_NO_TRACK);
    // Compacted, the records move into the host's block; closing one frees only that one.
    ASSERT_EQ(MP4CompactTracks(&r), MP4_OK);
    EXPECT_EQ(r.compacted, 1);
    EXPECT_EQ(r.moov, nullptr);
    auto* lo = static_cast<uint8_t*>(r.compactionBlock);
    // Slots 3 and 7 were closed above and have no record to move. The others keep their slot
    // numbers and track IDs, and only their addresses change.
    for (uint16_t s : {0, 1, 2, 4, 5, 6}) {
      auto* at = reinterpret_cast<uint8_t*>(r.tracks[s]);
      EXPECT_TRUE(at >= lo && at < lo + r.compactionBlockSize) << s;
      EXPECT_EQ(r.tracks[s]->trackId, s + 1u);
    }
    EXPECT_EQ(MP4CloseTrack(&r, 0), MP4_OK);
    // Track 2's record shares the block with the one just closed and must still be readable.
    EXPECT_EQ(r.tracks[1]->trackId, 2u);
  }
}

TEST(Mp4ReaderTest, AVocoderEntryIsReadOnlyFromItsOwnConfigAtom) {
  const Bytes dqcp = Atom("dqcp", Cat({Text("qcom"), {1, 4}}));
  const Bytes notConfig = Full("smhd", W32(0));  // an atom whose payload is not a codec atom
  struct Row {
    const char* name;
    Bytes entry;
    uint32_t codec;
    uint32_t trackId;
  } rows[] = {
      {"its config first", AudioEntry("sqcp", dqcp), MP4_CODEC_QCP, 1},
      {"another atom first", AudioEntry("sqcp", Cat({notConfig, dqcp})), MP4_CODEC_AAC, 2},
      {"no child", AudioEntry("evrc", {}), MP4_CODEC_AAC, 2},
  };
  for (const Row& row : rows) {
    // The AAC track comes second as a fallback: when the vocoder entry is refused, the opening
    // moves on and returns track 2, which tells a refusal from a wrongly read config. A dqcp that
    // is present but not the first child is refused too.
    Reader r(Cat({kFtyp, Movie(1000, Cat({EntryTrack(1, 8000, row.entry, {}), AudioTrack(2, 44100, 2)})),
                  kMdat}));
    uint16_t slot = 0;
    MP4CodecInfo info;
    ASSERT_EQ(r.OpenAudio(&slot, &info), MP4_OK) << row.name;
    EXPECT_EQ(info.codec, row.codec) << row.name;
    EXPECT_EQ(r.tracks[slot]->trackId, row.trackId) << row.name;
    if (row.codec == MP4_CODEC_QCP) {
      EXPECT_EQ(info.framesPerSample, 4) << row.name;
    }
  }
}

TEST(Mp4ReaderTest, MediaTimeAndEdits) {
  // Low timescales are shifted up by 7 bits: 600 becomes 76800, and 76.8 ticks a millisecond round
  // up to 77. A timescale of 0 counts as 1000. The duration takes the same shift, so 10 becomes
  // 1280 for 600.
  struct Row {
    uint32_t timescale;
    uint64_t duration;
    uint32_t scaled, ticks;
    uint16_t shift;
  } rows[] = {{600, 10, 76800, 77, 7}, {44100, 10, 44100, 45, 0}, {1000, 10, 1000, 1, 0},
              {0, 10, 1000, 1, 0}, {1, 10, 128, 1, 7}};
  for (const Row& r : rows) {
    const MP4MediaTime t = MP4ScaleMediaTime(r.timescale, r.duration);
    EXPECT_EQ(t.timescale, r.scaled) << r.timescale;
    EXPECT_EQ(t.ticksPerMs, r.ticks) << r.timescale;
    EXPECT_EQ(t.shift, r.shift) << r.timescale;
    EXPECT_EQ(t.duration, r.duration << r.shift) << r.timescale;
  }
  uint64_t out = 0;
  // The duration is multiplied by the media timescale and divided by the movie's: 1000 * 44100 /
  // 1000. A zero divisor and a result beyond 64 bits are both malformed, as the next calls show.
  EXPECT_EQ(MP4ConvertEditDuration(1000, 1000, 44100, &out), MP4_OK);
  EXPECT_EQ(out, 44100u);
  EXPECT_EQ(MP4ConvertEditDuration(1000, 0, 44100, &out), MP4_ERR_MALFORMED);
  EXPECT_EQ(MP4ConvertEditDuration(UINT64_MAX, 1, 2, &out), MP4_ERR_MALFORMED);

  // In a track: the edit in media ticks, and a movie of timescale 0 cannot convert it.
  Reader r(Cat({kFtyp, Movie(1000, AudioTrack(1, 44100, 2, Edit(1000))), kMdat}));
  uint16_t slot = 0;
  ASSERT_EQ(r.OpenAudio(&slot), MP4_OK);
  ASSERT_EQ(r.tracks[slot]->editCount, 1u);
  EXPECT_EQ(r.tracks[slot]->edits[0].segmentDuration, 44100u);
  EXPECT_EQ(r.tracks[slot]->mediaTimescale, 44100u);
  EXPECT_EQ(r.tracks[slot]->lastBlock, 0u);
  EXPECT_EQ(r.tracks[slot]->playerState[7], -1);
  Reader zero(Cat({kFtyp, Movie(0, AudioTrack(1, 600, 2, Edit(1000))), kMdat}));
  // The failed conversion costs the track, not the movie: the caller sees that no track could be
  // opened rather than the malformed status.
  EXPECT_EQ(zero.OpenAudio(&slot), MP4_ERR_NO_TRACK);
}

}  // namespace
