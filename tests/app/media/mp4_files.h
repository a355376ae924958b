// MP4 files built byte by byte for the MP4 analysis and module tests: one AAC track (or a video
// entry) with sample tables exactly as a case asks for them (several sample-to-chunk runs, 64-bit
// chunk offsets, a sync table), the samples' bytes in a media-data atom, and extra atoms at the
// top level or in the movie.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace mp4files {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Atom(const char* type, const Bytes& payload) {
  Bytes b;
  Put(b, 8 + payload.size(), 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A full atom: version 0, flags 0.
inline Bytes Full(const char* type, const Bytes& payload) { return Atom(type, Cat({Bytes(4, 0), payload})); }
// A descriptor with a one-byte size.
inline Bytes Desc(uint8_t tag, const Bytes& content) {
  Bytes b = {tag, static_cast<uint8_t>(content.size())};
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

struct Track {
  // The mp4a entry: the audio specific config's frequency index and channels, the descriptor's
  // average bit rate and object type indication.
  uint8_t freq_index = 4;  // 44100 Hz
  uint8_t channels = 2;
  uint8_t aot = 2;
  uint8_t oti = 0x40;
  uint32_t avg_bitrate = 0;
  Bytes entry;  // when not empty, this sample entry instead of the mp4a one
  std::vector<Bytes> samples;
  // Sample-to-chunk runs: {first chunk, samples per chunk}. Chunks follow each other in the
  // media data with `gap` bytes between them.
  std::vector<std::pair<uint32_t, uint32_t>> runs = {{1, 1}};
  uint32_t gap = 0;
  bool co64 = false;
  std::vector<uint32_t> sync;  // the stss entries; none without
  uint32_t fixed_size = 0;     // stsz sample size; 0 lists every size
};

struct Movie {
  uint32_t timescale = 1000;
  uint32_t duration = 1000;  // movie and track header, in the movie's time scale
  Bytes moov_extra;          // more atoms in the movie (an iods, a udta)
  Bytes top_extra;           // more atoms after the movie
  bool moov_first = false;   // the movie before the media data
};

inline Bytes Mp4aEntry(const Track& t) {
  const Bytes asc = {static_cast<uint8_t>((t.aot << 3) | (t.freq_index >> 1)),
                     static_cast<uint8_t>(((t.freq_index & 1) << 7) | (t.channels << 3))};
  Bytes config = {t.oti, 0x15, 0, 0x18, 0};
  Put(config, 128000, 4);
  Put(config, t.avg_bitrate, 4);
  config = Cat({config, Desc(5, asc)});
  const Bytes es = Desc(3, Cat({Bytes{0, 1, 0}, Desc(4, config), Desc(6, {2})}));
  Bytes e(6, 0);
  Put(e, 1, 2);   // data reference index
  Put(e, 0, 8);   // version, revision, vendor
  Put(e, t.channels, 2);
  Put(e, 16, 2);
  Put(e, 0, 4);   // compression id, packet size
  Put(e, 44100u << 16, 4);
  return Atom("mp4a", Cat({e, Full("esds", es)}));
}

// The chunks of the samples by the run table: sample counts per chunk.
inline std::vector<uint32_t> ChunkSizes(const Track& t) {
  std::vector<uint32_t> out;
  size_t left = t.samples.size();
  for (size_t r = 0; left > 0; ++r) {
    const uint32_t per = r < t.runs.size() ? t.runs[r].second : 0;
    if (per == 0) {  // a broken table: the rest in one chunk
      out.push_back(static_cast<uint32_t>(left));
      break;
    }
    const bool last = r + 1 == t.runs.size();
    const uint32_t chunks = last ? static_cast<uint32_t>((left + per - 1) / per) : t.runs[r + 1].first - t.runs[r].first;
    for (uint32_t c = 0; c < chunks && left > 0; ++c) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(per, left));
      out.push_back(n);
      left -= n;
    }
  }
  return out;
}

inline Bytes Moov(const Movie& m, const Track& t, const std::vector<uint64_t>& offsets) {
  Bytes mvhd;
  Put(mvhd, 0, 8);
  Put(mvhd, m.timescale, 4);
  Put(mvhd, m.duration, 4);
  Put(mvhd, 0x00010000, 4);
  Put(mvhd, 0x0100, 2);
  mvhd.resize(mvhd.size() + 10 + 36 + 24, 0);
  Put(mvhd, 2, 4);
  Bytes tkhd;
  Put(tkhd, 0, 8);
  Put(tkhd, 1, 4);
  Put(tkhd, 0, 4);
  Put(tkhd, m.duration, 4);
  tkhd.resize(tkhd.size() + 8 + 8 + 36 + 8, 0);
  Bytes mdhd;
  Put(mdhd, 0, 8);
  Put(mdhd, 44100, 4);
  Put(mdhd, 44100ull * m.duration / m.timescale, 4);
  Put(mdhd, 0x55C4, 2);
  Put(mdhd, 0, 2);
  Bytes hdlr;
  Put(hdlr, 0, 4);
  hdlr.insert(hdlr.end(), {'s', 'o', 'u', 'n'});
  hdlr.resize(hdlr.size() + 12 + 1, 0);
  Bytes stsd;
  Put(stsd, 1, 4);
  stsd = Cat({stsd, t.entry.empty() ? Mp4aEntry(t) : t.entry});
  Bytes stts;
  Put(stts, 1, 4);
  Put(stts, t.samples.size(), 4);
  Put(stts, 1024, 4);
  Bytes stsz;
  Put(stsz, t.fixed_size, 4);
  Put(stsz, t.samples.size(), 4);
  if (t.fixed_size == 0)
    for (const Bytes& s : t.samples) Put(stsz, s.size(), 4);
  Bytes stsc;
  Put(stsc, t.runs.size(), 4);
  for (const auto& r : t.runs) {
    Put(stsc, r.first, 4);
    Put(stsc, r.second, 4);
    Put(stsc, 1, 4);
  }
  Bytes stco;
  Put(stco, offsets.size(), 4);
  for (uint64_t o : offsets) Put(stco, o, t.co64 ? 8 : 4);
  Bytes stbl = Cat({Full("stsd", stsd), Full("stts", stts), Full("stsz", stsz), Full("stsc", stsc),
                    Full(t.co64 ? "co64" : "stco", stco)});
  if (!t.sync.empty()) {
    Bytes stss;
    Put(stss, t.sync.size(), 4);
    for (uint32_t s : t.sync) Put(stss, s, 4);
    stbl = Cat({stbl, Full("stss", stss)});
  }
  const Bytes trak = Atom("trak", Cat({Full("tkhd", tkhd),
                                       Atom("mdia", Cat({Full("mdhd", mdhd), Full("hdlr", hdlr),
                                                         Atom("minf", Atom("stbl", stbl))}))}));
  return Atom("moov", Cat({Full("mvhd", mvhd), trak, m.moov_extra}));
}

// The whole file, and where each sample's bytes begin in it.
inline Bytes Build(const Movie& m, const Track& t, std::vector<uint64_t>* sample_at = nullptr) {
  const Bytes ftyp = Atom("ftyp", Bytes{'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' ', 'i', 's', 'o', 'm'});
  const std::vector<uint32_t> per_chunk = ChunkSizes(t);
  // The media data: chunks in order with the gap between them.
  Bytes mdat;
  std::vector<uint64_t> chunk_rel, sample_rel;
  size_t s = 0;
  for (uint32_t n : per_chunk) {
    chunk_rel.push_back(mdat.size());
    for (uint32_t i = 0; i < n; ++i, ++s) {
      sample_rel.push_back(mdat.size());
      mdat.insert(mdat.end(), t.samples[s].begin(), t.samples[s].end());
    }
    mdat.resize(mdat.size() + t.gap, 0xEE);
  }
  // The movie's size does not depend on the offsets' values, so it is built twice.
  const size_t moov_size = Moov(m, t, std::vector<uint64_t>(chunk_rel.size())).size();
  const uint64_t mdat_start = ftyp.size() + (m.moov_first ? moov_size : 0) + 8;
  std::vector<uint64_t> offsets;
  for (uint64_t c : chunk_rel) offsets.push_back(mdat_start + c);
  if (sample_at != nullptr) {
    sample_at->clear();
    for (uint64_t r : sample_rel) sample_at->push_back(mdat_start + r);
  }
  const Bytes moov = Moov(m, t, offsets);
  const Bytes media = Atom("mdat", mdat);
  return m.moov_first ? Cat({ftyp, moov, media, m.top_extra}) : Cat({ftyp, media, moov, m.top_extra});
}

// `count` samples of `size` bytes each, every byte telling its sample.
inline std::vector<Bytes> Samples(size_t count, size_t size) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < count; ++i) out.push_back(Bytes(size, static_cast<uint8_t>(i + 1)));
  return out;
}

// "03 10 01 80": `n` bytes as lower-case hex, as the tests write codec information.
inline std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace mp4files
