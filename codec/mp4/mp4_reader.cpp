/*
 * Opens the tracks of an MP4 file for playback. MP4LoadMovie walks the top-level atoms once and
 * caches the kept ones in the MP4FileReader; the info and open calls run it first and then look
 * things up in that tree. OpenTrack classifies the first sample entry of each candidate trak, and
 * MP4BuildTrackRecord copies counts, table positions and edits into a record stored in a slot.
 * MP4CompactTracks then drops the tree and moves the records into the host's block. Pointers
 * handed out in MP4CodecInfo and MP4FileInfo refer to the tree, so they hold only until it is
 * freed; a later open loads it again.
 */
#include "codec/mp4/mp4_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_sample_entries.h"
#include "codec/mp4/mp4_writer.h"

namespace {

// The caller picks P by the atom's type, and nothing here checks the match. A null atom gives a
// null payload, so a lookup can be passed straight in and tested once.
template <typename P>
P* Of(MP4Atom* a) { return a == nullptr ? nullptr : static_cast<P*>(a->payload); }

// Accepts a null parent, which lets lookups nest: Find(Find(a, "udta"), "link") gives null when
// either step finds nothing.
MP4Atom* Find(MP4Atom* parent, const char (&type)[5]) {
  return parent == nullptr ? nullptr : MP4FindAtom(parent->children, MP4Type(type));
}

// The compaction block is required even for a plain load, because MP4LoadMovie tests this before
// anything else.
bool Ready(const MP4FileReader* f) {
  return f != nullptr && f->compactionBlock != nullptr && f->stream != nullptr;
}

// The block buffer is released with free in both cases. The record and its edits are deleted only
// while they are separate allocations; after MP4CompactTracks they lie inside the host's block and
// must not be deleted.
void FreeRecord(MP4TrackRecord* r) {
  if (r == nullptr) return;
  std::free(r->blockBuffer);
  if (r->inBlock != 0) return;  // the host's memory
  delete[] r->edits;
  delete r;
}

// Lets repeated open calls step through the file: a track that is already open is passed over, and
// closing it makes it eligible again.
bool SlotHoldsTrack(const MP4FileReader* f, uint32_t trackId) {
  for (const MP4TrackRecord* r : f->tracks) {
    if (r != nullptr && r->trackId == trackId) return true;
  }
  return false;
}

// Gives 0 for a trak without a tkhd. Such a trak can still be chosen, but MP4BuildTrackRecord then
// refuses it.
uint32_t TrackId(MP4Atom* trak) {
  const auto* h = Of<MP4TrackHeader>(Find(trak, "tkhd"));
  return h == nullptr ? 0 : h->trackId;
}

// The ES descriptor of an entry: its first child when an esds, or the first child of a wave.
MP4Descriptor* EsDescriptor(MP4Atom* entry) {
  MP4Atom* first = entry->children;
  if (first != nullptr && first->type == MP4Type("wave")) first = first->children;
  if (first == nullptr || first->type != MP4Type("esds")) return nullptr;
  MP4Descriptor* es = Of<MP4DescriptorAtom>(first)->root;
  return es != nullptr && es->tag == MP4_TAG_ES_DESCRIPTOR ? es : nullptr;
}
// Null covers both a missing ES descriptor and one without a decoder config, so callers need a
// single test.
MP4Descriptor* DecoderConfig(MP4Atom* entry) {
  MP4Descriptor* es = EsDescriptor(entry);
  return es == nullptr ? nullptr : es->decoderConfigs;
}

void TakeBitrates(const MP4Descriptor* config, MP4CodecInfo* info) {
  info->bufferSize = config->bufferSizeDb;
  info->maxBitrate = config->maxBitrate;
  info->avgBitrate = config->avgBitrate;
}

// Selects the classifier in OpenTrack; what is neither audio nor text goes to ClassifyVideo.
enum class Kind { kAudio, kVideo, kText };

// Returns the codec and fills `info` on the way. An unknown result may leave some fields already
// written, which does no harm because OpenTrack restarts `info` from the caller's values for the
// next trak.
uint32_t ClassifyAudio(MP4Atom* entry, MP4CodecInfo* info) {
  const uint32_t type = entry->type;
  if (type == MP4Type("evrc") || type == MP4Type("sevc") || type == MP4Type("sqcp")) {
    // The vocoder's own atom comes first; any other atom there carries another payload.
    MP4Atom* first = entry->children;
    if (first == nullptr || (first->type != MP4Type("devc") && first->type != MP4Type("dqcp"))) {
      return MP4_CODEC_UNKNOWN;
    }
    const auto* c = Of<MP4CodecAtom>(first);
    if (c == nullptr) return MP4_CODEC_UNKNOWN;
    info->framesPerSample = c->framesPerSample;
    info->vendor = c->vendor;
    info->decoderVersion = c->decoderVersion;
    return type == MP4Type("sqcp") ? MP4_CODEC_QCP : MP4_CODEC_EVRC;
  }
  if (type == MP4Type("samr") || type == MP4Type("sawb")) {
    // Unlike the vocoder atom above, damr may stand anywhere among the entry's children.
    MP4Atom* damr = MP4FindAtom(entry->children, MP4Type("damr"));
    if (damr == nullptr) return MP4_CODEC_UNKNOWN;
    const auto* c = Of<MP4CodecAtom>(damr);
    info->vendor = c->vendor;
    info->decoderVersion = c->decoderVersion;
    info->modeSet = c->modeSet;
    info->modeChangePeriod = c->modeChangePeriod;
    info->framesPerSample = c->framesPerSample;
    return type == MP4Type("samr") ? MP4_CODEC_AMR : MP4_CODEC_AMRW;
  }
  if (type != MP4Type("mp4a")) return MP4_CODEC_UNKNOWN;
  // For mp4a the entry type does not settle the codec; the object type in the decoder config does,
  // sometimes together with the audio object type in the specific info.
  const MP4Descriptor* config = DecoderConfig(entry);
  if (config == nullptr) return MP4_CODEC_UNKNOWN;
  TakeBitrates(config, info);
  const MP4DecoderSpecificInfo* dsi = config->specificInfo;
  if (dsi != nullptr) {
    // The data stays owned by the descriptor; only its address and length are passed on.
    info->specificInfoLength = dsi->dataLength;
    info->specificInfo = dsi->data;
    info->channelConfiguration = dsi->channelConfiguration;
    info->samplingFrequency = dsi->samplingFrequency;
  }
  switch (config->objectTypeIndication) {
    case 0x40:
    case 0x67:
      // These two object types cover several codecs, so without the specific info the codec cannot
      // be told: audio object type 2 gives AAC, 22 gives BSAC, and others are refused.
      if (dsi == nullptr) return MP4_CODEC_UNKNOWN;
      if (dsi->audioObjectType == 2) return MP4_CODEC_AAC;
      if (dsi->audioObjectType == 22) return MP4_CODEC_BSAC;
      return MP4_CODEC_UNKNOWN;
    case 0x69:  // MPEG-2 audio
    case 0x6B:  // MPEG-1 audio, as MP3 in MP4 is stored
      return MP4_CODEC_MP3;
    case 0x82:
    case 0xD1:
    case 0xE1:
      // Here a vocoder is stored under mp4a and no vocoder atom is consulted, so the fields such
      // an atom would fill get fixed values, with one frame per sample.
      info->vendor = 0;
      info->decoderVersion = 0;
      info->framesPerSample = 1;
      return config->objectTypeIndication == 0xE1 ? MP4_CODEC_QCP : MP4_CODEC_EVRC;
    default:
      return MP4_CODEC_UNKNOWN;
  }
}

// Two storage forms give the same codec, and `format` tells them apart: 3gp5 carries a text
// description, skm2 carries decoder specific info.
uint32_t ClassifyText(MP4Atom* entry, MP4CodecInfo* info) {
  if (entry->type == MP4Type("tx3g")) {
    const auto* c = Of<MP4CodecAtom>(entry);
    info->format = MP4Type("3gp5");
    info->description = c->description;
    info->descriptionLength = c->descriptionLength;
    return MP4_CODEC_TEXT;
  }
  if (entry->type != MP4Type("mp4s")) return MP4_CODEC_UNKNOWN;
  const MP4Descriptor* config = DecoderConfig(entry);
  // An mp4s entry is not bound to text, so the stream type in its config has to confirm it.
  if (config == nullptr || config->streamType != MP4_STREAM_TYPE_TEXT) return MP4_CODEC_UNKNOWN;
  TakeBitrates(config, info);
  info->format = MP4Type("skm2");
  if (config->specificInfo != nullptr) {
    info->specificInfo = config->specificInfo->data;
    info->specificInfoLength = config->specificInfo->dataLength;
  }
  return MP4_CODEC_TEXT;
}

// The picture size comes from the sample entry, except for MPEG-4 video, where the size parsed
// from the decoder specific info is used.
uint32_t ClassifyVideo(MP4Atom* entry, MP4CodecInfo* info) {
  const uint32_t type = entry->type;
  const auto* e = Of<MP4SampleEntry>(entry);
  if (type == MP4Type("avc1")) {
    MP4Atom* avcC = MP4FindAtom(entry->children, MP4Type("avcC"));
    if (avcC == nullptr) return MP4_CODEC_UNKNOWN;
    const auto* c = Of<MP4AvcConfig>(avcC);
    info->level = c->level;
    info->profile = c->profile;
    info->lengthSizeMinusOne = c->lengthSizeMinusOne;
    info->spsCount = c->spsCount;
    info->ppsCount = c->ppsCount;
    info->width = e->width;
    info->height = e->height;
    // These bytes belong to the avcC payload and go away with the tree.
    info->parameterSets = c->converted;
    info->parameterSetsLength = c->convertedLength;
    // The search starts at avcC itself because btrt is a sibling in the sample entry, whereas bitr
    // further down is a child of d263. Without a btrt the bitrates keep the values the caller
    // passed in.
    if (MP4Atom* btrt = MP4FindAtom(avcC, MP4Type("btrt"))) {
      info->maxBitrate = Of<MP4CodecAtom>(btrt)->maxBitrate;
      info->avgBitrate = Of<MP4CodecAtom>(btrt)->avgBitrate;
    }
    return MP4_CODEC_H264;
  }
  if (type == MP4Type("jpeg") || type == MP4Type("mjpa") || type == MP4Type("mjpb")) {
    // Motion JPEG has no base layer. The slot is set here because OpenTrack calls BaseTrack only
    // for MPEG-4 and H.263.
    info->baseTrackSlot = -1;
    info->width = e->width;
    info->height = e->height;
    return MP4_CODEC_MJPG;
  }
  if (type == MP4Type("mp4v")) {
    // The esds has to be the first child itself; the wave wrapper that EsDescriptor would accept
    // is ruled out for video.
    if (entry->children == nullptr || entry->children->type != MP4Type("esds")) {
      return MP4_CODEC_UNKNOWN;
    }
    const MP4Descriptor* config = DecoderConfig(entry);
    if (config == nullptr) return MP4_CODEC_UNKNOWN;
    TakeBitrates(config, info);
    // JPEG is settled before the specific info is tested, since it needs none; its size comes from
    // the sample entry.
    if (config->objectTypeIndication == 0x6C) {
      info->baseTrackSlot = -1;
      info->width = e->width;
      info->height = e->height;
      return MP4_CODEC_JPEG;
    }
    const MP4DecoderSpecificInfo* dsi = config->specificInfo;
    if (config->objectTypeIndication != 0x20 || dsi == nullptr) return MP4_CODEC_UNKNOWN;
    info->width = dsi->visual.width;
    info->height = dsi->visual.height;
    info->specificInfo = dsi->data;
    info->specificInfoLength = dsi->dataLength;
    return MP4_CODEC_MPG4;
  }
  if (type == MP4Type("s263")) {
    MP4Atom* d263 = MP4FindAtom(entry->children, MP4Type("d263"));
    if (d263 == nullptr) return MP4_CODEC_UNKNOWN;
    const auto* c = Of<MP4CodecAtom>(d263);
    info->decoderVersion = c->decoderVersion;
    info->level = c->level;
    info->profile = c->profile;
    info->vendor = c->vendor;
    // The bitr atom is optional; without it the track is still H.263 and the bitrates stay as
    // passed in.
    if (MP4Atom* bitr = MP4FindAtom(d263->children, MP4Type("bitr"))) {
      info->maxBitrate = Of<MP4CodecAtom>(bitr)->maxBitrate;
      info->avgBitrate = Of<MP4CodecAtom>(bitr)->avgBitrate;
    }
    info->width = e->width;
    info->height = e->height;
    return MP4_CODEC_H263;
  }
  return MP4_CODEC_UNKNOWN;
}

// An enhancement layer names its base track with a dpnd reference: the slot of the last open
// track with that ID, -1 without a reference, left as it was when none of them is open.
void BaseTrack(MP4FileReader* f, MP4Atom* trak, MP4CodecInfo* info) {
  MP4Atom* dpnd = MP4FindAtom(trak->children, MP4Type("dpnd"));
  const auto* refs = Of<MP4WordList>(dpnd);
  if (refs == nullptr || refs->count == 0) {
    info->baseTrackSlot = -1;
    return;
  }
  // Later references override earlier ones, whatever the slot order. With references 3 then 5,
  // track 5 in slot 0 and track 3 in slot 1, the result goes to 1 and then to 0. The base track
  // must already be open to be found.
  for (uint32_t i = 0; i < refs->count; ++i) {
    for (uint16_t s = 0; s < MP4_MAX_TRACKS; ++s) {
      if (f->tracks[s] != nullptr && f->tracks[s]->trackId == refs->words[i]) info->baseTrackSlot = s;
    }
  }
}

// Takes the first trak in file order that is not open yet and that the classifier for `kind`
// recognises. `out` is input as well as output: values preset by the caller survive where the
// classifier sets nothing.
MP4Status OpenTrack(MP4FileReader* f, Kind kind, uint32_t samplesPerBlock, MP4CodecInfo* out,
                    uint16_t* slotOut) {
  if (out == nullptr || slotOut == nullptr) return MP4Error(MP4_ERR_BAD_PARAMETER);
  // Set before the load, so that a failure leaves an unknown codec and no slot; the other fields
  // of `out` are written only on success.
  out->codec = MP4_CODEC_UNKNOWN;
  *slotOut = MP4_NO_SLOT;
  MP4Status st = MP4LoadMovie(f);
  if (st != MP4_OK) return st;

  MP4Atom* chosen = nullptr;
  MP4CodecInfo info = *out;
  for (MP4Atom* trak = f->moov->children; trak != nullptr && chosen == nullptr; trak = trak->next) {
    if (trak->type != MP4Type("trak")) continue;
    const uint32_t id = TrackId(trak);
    if (SlotHoldsTrack(f, id)) continue;
    MP4Atom* stsd = MP4FindAtom(trak->children, MP4Type("stsd"));
    if (stsd == nullptr || stsd->children == nullptr) continue;
    // Starts afresh for each trak, so that fields filled in for a rejected one do not leak into
    // the next.
    info = *out;
    info.codec = MP4_CODEC_UNKNOWN;
    const auto* stsz = Of<MP4SampleTable>(MP4FindAtom(trak->children, MP4Type("stsz")));
    const auto* stts = Of<MP4SampleTable>(MP4FindAtom(trak->children, MP4Type("stts")));
    uint64_t bytes = stsz == nullptr ? 0 : stsz->totalSampleBytes;
    // When stsz gives no total, it is worked out from the constant sample size and the samples of
    // a single stts entry: 32 bytes times 500 samples gives 16000.
    if (bytes == 0 && stsz != nullptr && stts != nullptr) {
      bytes = uint64_t(stsz->sampleSize) * stts->singleEntrySamples;
    }
    info.totalMediaBytes = static_cast<uint32_t>(bytes);
    MP4Atom* entry = stsd->children;
    info.codec = kind == Kind::kAudio ? ClassifyAudio(entry, &info)
                 : kind == Kind::kText ? ClassifyText(entry, &info)
                                       : ClassifyVideo(entry, &info);
    if (info.codec == MP4_CODEC_MPG4 || info.codec == MP4_CODEC_H263) BaseTrack(f, trak, &info);
    if (info.codec != MP4_CODEC_UNKNOWN) chosen = trak;
  }
  if (chosen == nullptr) return MP4Error(MP4_ERR_NO_TRACK);
  // Slots are handed out once: after the last one every opening fails, closed or not.
  if (f->trackCount >= MP4_MAX_TRACKS) return MP4Error(MP4_ERR_NO_TRACK);
  // The slot is taken before the record is built, so a build that fails has still used it up.
  const uint16_t slot = MP4NextTrackSlot(f);
  if (f->tracks[slot] != nullptr) return MP4Error(MP4_ERR_NO_TRACK);
  MP4TrackRecord* r = MP4BuildTrackRecord(f, chosen, samplesPerBlock, &st);
  // Callers see "no track" whatever the cause; the build's own status is not passed on.
  if (r == nullptr) return MP4Error(MP4_ERR_NO_TRACK);
  *out = info;
  // The caller's copy keeps its pointers into the tree, to be used or copied before MP4FreeMovie
  // or MP4CompactTracks.
  r->info = info;
  // The tree may be freed before the track: its copy keeps no pointers into it.
  switch (info.codec) {
    case MP4_CODEC_AAC:
    case MP4_CODEC_MP3:
    case MP4_CODEC_MPG4:
      r->info.specificInfo = nullptr;
      r->info.specificInfoLength = 0;
      break;
    case MP4_CODEC_TEXT:
      r->info.specificInfo = nullptr;
      r->info.specificInfoLength = 0;
      r->info.description = nullptr;
      r->info.descriptionLength = 0;
      break;
    case MP4_CODEC_H264:
      r->info.parameterSets = nullptr;
      r->info.parameterSetsLength = 0;
      break;
    default:
      break;
  }
  r->slot = slot;
  f->tracks[slot] = r;
  *slotOut = slot;
  return MP4_OK;
}

// True only for exactly one data reference whose flag bit 0 is set, which in this format means the
// samples lie in the same file. The table positions kept in a record are read through this file's
// stream, so other arrangements cannot be played.
bool DataInThisFile(MP4Atom* trak) {
  MP4Atom* dref = MP4FindAtom(trak->children, MP4Type("dref"));
  if (dref == nullptr || dref->children == nullptr || dref->children->next != nullptr) return false;
  MP4Atom* e = dref->children;
  uint32_t flags = 0;
  if (e->type == MP4Type("url ") || e->type == MP4Type("urn ")) {
    // The payload type differs between the two groups of entries, so the flags have to be read
    // through the matching struct.
    flags = Of<MP4DataEntry>(e)->header.flags;
  } else if (e->type == MP4Type("alis") || e->type == MP4Type("rsrc")) {
    flags = Of<MP4Misc>(e)->header.flags;
  } else {
    return false;
  }
  return (flags & 1) != 0;
}

// The movie's own udta wins; the top-level one is consulted only when the movie's lacks the atom.
// The movie must be loaded first.
MP4Atom* UserDataChild(MP4FileReader* f, const char (&type)[5]) {
  MP4Atom* found = Find(Find(f->moov, "udta"), type);
  if (found == nullptr) found = Find(f->udta, type);
  return found;
}

}  // namespace

// Gives a time base with a whole number of ticks per millisecond, rounded up. A timescale of 44100
// is kept and gives (44100 + 999) / 1000 = 45.
MP4MediaTime MP4ScaleMediaTime(uint32_t timescale, uint64_t duration) {
  MP4MediaTime t;
  t.duration = duration;
  t.timescale = timescale;
  // With no timescale the duration is taken to be in milliseconds, one tick each.
  if (timescale == 0) {
    t.timescale = 1000;
    t.ticksPerMs = 1;
    return t;
  }
  // A low timescale would round badly: 600 would become 1 tick per millisecond instead of 0.6.
  // Multiplied by 128 it is 76800, which gives 77 for a true 76.8. The duration is scaled alike,
  // 1200 becoming 153600, and `shift` records the factor for other times of the track.
  if (timescale < 1000) {
    t.shift = 7;
    t.duration = duration << 7;
    t.timescale = timescale << 7;
  }
  t.ticksPerMs = (t.timescale + 999) / 1000;
  if (t.ticksPerMs < 1) t.ticksPerMs = 1;
  return t;
}

// Converts from movie ticks to media ticks, rounding down: 3000 ticks at 600 per second are 5
// seconds, or 220500 ticks at 44100. `out` is written only on success.
MP4Status MP4ConvertEditDuration(uint64_t segment, uint32_t movieTimescale,
                                 uint32_t mediaTimescale, uint64_t* out) {
  if (movieTimescale == 0) return MP4Error(MP4_ERR_MALFORMED);
  // A 64-bit segment times a 32-bit timescale needs up to 96 bits, so the product is formed in
  // 128; only the quotient can fail to fit.
  const unsigned __int128 v = static_cast<unsigned __int128>(segment) * mediaTimescale / movieTimescale;
  if (v > UINT64_MAX) return MP4Error(MP4_ERR_MALFORMED);
  *out = static_cast<uint64_t>(v);
  return MP4_OK;
}

MP4Status MP4LoadMovie(MP4FileReader* f) {
  if (!Ready(f)) return MP4Error(MP4_ERR_BAD_PARAMETER);
  // A loaded tree is reused and the stream is left where it stands, so callers must seek before
  // they read.
  if (f->moov != nullptr) return MP4_OK;
  // The walk may run again after MP4FreeMovie, and the sizes would otherwise be added twice.
  f->totalSize = 0;
  MP4AtomStream* s = f->stream;
  MP4Status st = s->seek(s, 0, MP4_SEEK_START);
  bool mediaData = false;
  while (st == MP4_OK) {
    MP4Atom* atom = nullptr;
    uint64_t consumed = 0;
    st = MP4ReadAtom(s, &atom, &consumed, 0);
    // No atom ends the walk whatever the status says; the status is judged after the loop.
    if (atom == nullptr) break;
    if (st != MP4_OK) {
      MP4FreeAtom(atom);
      break;
    }
    // Counts atoms that are not kept too, since the sum serves as the file size in MP4GetFileInfo.
    f->totalSize += atom->size;
    MP4Atom** keep = atom->type == MP4Type("moov")   ? &f->moov
                     : atom->type == MP4Type("ftyp") ? &f->ftyp
                     : atom->type == MP4Type("udta") ? &f->udta
                                                     : nullptr;
    if (atom->type == MP4Type("mdat")) mediaData = true;
    // The first atom of each kept type wins; a duplicate is freed like an atom of another type.
    if (keep != nullptr && *keep == nullptr) {
      *keep = atom;
    } else {
      MP4FreeAtom(atom);
    }
  }
  // The chain ends at the end of the file, or at bytes that are no atom: after the media data
  // those are trailing bytes, before it the file is not one this reader knows.
  const bool ended = f->moov != nullptr && (st != MP4_ERR_BAD_ATOM_TYPE || mediaData);
  // Once a moov is held, a status other than a bad atom type does not fail the load.
  if (ended) return MP4_OK;
  // Clears whatever was kept, or the next call would find a moov and report success.
  MP4FreeMovie(f);
  return MP4Error(MP4_ERR_MISSING_ATOM);
}

// A cheap probe that reads only atom headers and builds no tree, so it needs no compaction block.
// Without a moov the walk usually ends in the status of the read that failed at the end of the
// file.
MP4Status MP4ScanForMovie(MP4FileReader* f) {
  if (f == nullptr || f->stream == nullptr) return MP4Error(MP4_ERR_BAD_PARAMETER);
  MP4AtomStream* s = f->stream;
  MP4Status st = s->seek(s, 0, MP4_SEEK_END);
  const uint64_t length = s->tell(s);
  if (st == MP4_OK) st = s->seek(s, 0, MP4_SEEK_START);
  while (st == MP4_OK) {
    uint32_t size = 0;
    uint8_t type[4];
    st = s->read(s, 4, &size, 1);
    if (st == MP4_OK) st = s->read(s, 4, type, 0);
    if (st != MP4_OK) break;
    // Eight header bytes have been read, so the position less 8 is the atom's start. In a file of
    // 1000 bytes, an atom at 600 that claims 500 exceeds the 400 left and ends the scan.
    if (size > length - (s->tell(s) - 8)) {
      st = MP4_END_OF_STREAM;
      break;
    }
    for (uint8_t b : type) {
      // Accepts the characters from space to z and four further byte values; one byte outside the
      // list rejects the type.
      const bool listed = (b >= 0x20 && b <= 0x7A) || b == 0x00 || b == 0x99 || b == 0xA9 || b == 0xAE;
      if (!listed) st = MP4Error(MP4_ERR_BAD_ATOM_TYPE);
    }
    // A size of zero means that the atom runs to the end of the file, so nothing can follow it;
    // the scan then ends with success although no moov was met.
    if (st != MP4_OK || std::memcmp(type, "moov", 4) == 0 || size == 0) break;
    if (size >= 8) st = s->seek(s, size - 8, MP4_SEEK_CURRENT);
  }
  // The stream is rewound even after a failed scan, and the scan's error takes precedence over one
  // from the rewind.
  const MP4Status back = s->seek(s, 0, MP4_SEEK_START);
  return st != MP4_OK ? st : back;
}

MP4Status MP4GetFileInfo(MP4FileReader* f, MP4FileInfo* info) {
  if (info == nullptr) return MP4Error(MP4_ERR_BAD_PARAMETER);
  MP4Status st = MP4LoadMovie(f);
  if (st != MP4_OK) return st;
  const auto* mvhd = Of<MP4MovieHeader>(Find(f->moov, "mvhd"));
  if (mvhd == nullptr) return MP4Error(MP4_ERR_MISSING_ATOM);
  // 90000 ticks at 600 per second give 150000 ms. The product is formed in 128 bits so that a long
  // duration cannot overflow; without a timescale the duration is taken as milliseconds.
  info->durationMs = static_cast<uint32_t>(
      mvhd->timescale == 0 ? mvhd->duration
                           : static_cast<uint64_t>(static_cast<unsigned __int128>(mvhd->duration) *
                                                   1000 / mvhd->timescale));
  // Null when the file has no ftyp. Like the link below, it points into the tree.
  info->fileType = Of<MP4WordList>(f->ftyp);
  const auto* link = Of<MP4DataEntry>(UserDataChild(f, "link"));
  info->link = link == nullptr ? nullptr : link->location;
  uint64_t size = f->totalSize;
  // With no sum of atom sizes the stream's end is used; if that seek fails the size stays 0.
  if (size == 0) {
    MP4AtomStream* s = f->stream;
    if (s->seek(s, 0, MP4_SEEK_END) == MP4_OK) size = s->tell(s);
  }
  info->fileSize = static_cast<uint32_t>(size);
  return MP4_OK;
}

MP4Status MP4OpenAudioTrack(MP4FileReader* f, uint32_t n, MP4CodecInfo* info, uint16_t* slot) {
  return OpenTrack(f, Kind::kAudio, n, info, slot);
}
MP4Status MP4OpenVideoTrack(MP4FileReader* f, uint32_t n, MP4CodecInfo* info, uint16_t* slot) {
  return OpenTrack(f, Kind::kVideo, n, info, slot);
}
MP4Status MP4OpenTextTrack(MP4FileReader* f, uint32_t n, MP4CodecInfo* info, uint16_t* slot) {
  return OpenTrack(f, Kind::kText, n, info, slot);
}

// MIDI data is user data rather than a trak, so it takes no slot and nothing has to be closed; the
// caller gets its place in the file.
MP4Status MP4GetMidiInfo(MP4FileReader* f, MP4MidiInfo* info) {
  if (info == nullptr) return MP4Error(MP4_ERR_BAD_PARAMETER);
  info->code = MP4_CODEC_UNKNOWN;
  MP4Status st = MP4LoadMovie(f);
  if (st != MP4_OK) return st;
  const auto* midi = Of<MP4Misc>(UserDataChild(f, "midi"));
  if (midi == nullptr) return MP4Error(MP4_ERR_NO_TRACK);
  info->code = MP4_CODEC_MIDI;
  info->zero = 0;
  info->dataPosition = static_cast<uint32_t>(midi->dataPosition);
  info->dataLength = static_cast<uint32_t>(midi->dataLength);
  // Stays zero for data shorter than 4 bytes, which is not an error.
  info->firstWord = 0;
  if (midi->dataLength >= 4) {
    MP4AtomStream* s = f->stream;
    st = s->seek(s, static_cast<int64_t>(midi->dataPosition), MP4_SEEK_START);
    if (st == MP4_OK) st = s->read(s, 4, &info->firstWord, 1);
  }
  return st;
}

// Closing an empty slot succeeds. trackCount is not lowered, so the slot is not handed out again.
MP4Status MP4CloseTrack(MP4FileReader* f, uint16_t slot) {
  if (f == nullptr || slot >= MP4_MAX_TRACKS) return MP4Error(MP4_ERR_BAD_PARAMETER);
  FreeRecord(f->tracks[slot]);
  f->tracks[slot] = nullptr;
  return MP4_OK;
}

void MP4FreeMovie(MP4FileReader* f) {
  if (f == nullptr) return;
  MP4FreeAtom(f->moov);
  MP4FreeAtom(f->ftyp);
  MP4FreeAtom(f->udta);
  // Null pointers make a second call harmless and tell MP4LoadMovie to read the file again.
  f->moov = f->ftyp = f->udta = nullptr;
}

// The tree is freed on each successful call, but records are moved only once; tracks opened
// afterwards stay in their own allocations.
MP4Status MP4CompactTracks(MP4FileReader* f) {
  MP4Status st = MP4LoadMovie(f);
  if (st != MP4_OK) return st;
  MP4FreeMovie(f);
  if (f->compacted != 0) return MP4_OK;
  // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16. The sizing pass and the copying
  // pass must round alike, or the total would not bound what is written.
  const auto round4 = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
  uint64_t total = 0;
  for (const MP4TrackRecord* r : f->tracks) {
    if (r != nullptr) total += round4(sizeof *r) + round4(uint64_t(r->editCount) * sizeof(MP4EditEntry));
  }
  // A block that is too small is not an error: the records stay where they are and remain usable.
  if (total > f->compactionBlockSize) return MP4_OK;
  auto* at = static_cast<uint8_t*>(f->compactionBlock);
  // `r` is a reference to the slot, so the assignment at the end of the loop redirects it. The
  // record's address changes, and a pointer to the old one must not be kept across this call.
  for (MP4TrackRecord*& r : f->tracks) {
    if (r == nullptr) continue;
    auto* moved = new (at) MP4TrackRecord(*r);
    at += round4(sizeof *r);
    if (r->editCount != 0) {
      // The plain copy still points at the old array, so it is redirected and filled before that
      // array is deleted.
      moved->edits = reinterpret_cast<MP4EditEntry*>(at);
      std::memcpy(at, r->edits, r->editCount * sizeof(MP4EditEntry));
      at += round4(uint64_t(r->editCount) * sizeof(MP4EditEntry));
    }
    // Tells FreeRecord that the record and its edits are now the host's memory.
    moved->inBlock = 1;
    delete[] r->edits;
    delete r;
    r = moved;
  }
  f->compacted = 1;
  return MP4_OK;
}

// Counts up and never down. At the limit it repeats the last slot without counting, which is why
// OpenTrack tests the count first and also checks that the slot is empty.
uint16_t MP4NextTrackSlot(MP4FileReader* f) {
  if (f->trackCount >= MP4_MAX_TRACKS) return MP4_MAX_TRACKS - 1;
  return f->trackCount++;
}

// Copies what playback needs out of the trak. Sample tables are not loaded: the record keeps their
// entry counts and file positions, to be read through the stream. On failure it returns null with
// the reason in `status`, and nothing stays allocated.
MP4TrackRecord* MP4BuildTrackRecord(MP4FileReader* f, MP4Atom* trak, uint32_t samplesPerBlock,
                                    MP4Status* status) {
  *status = MP4Error(MP4_ERR_MISSING_ATOM);
  auto* r = new (std::nothrow) MP4TrackRecord;
  if (r == nullptr) {
    *status = MP4Error(MP4_ERR_NO_MEMORY);
    return nullptr;
  }
  r->file = f;
  r->stream = f->stream;
  r->hostValue = f->hostValue;
  // Failures after the allocation leave through here, so that the record and its edits are
  // released together.
  const auto fail = [r](MP4Status why, MP4Status* out) {
    *out = why;
    delete[] r->edits;
    delete r;
    return static_cast<MP4TrackRecord*>(nullptr);
  };

  const auto* mdhd = Of<MP4MediaHeader>(MP4FindAtom(trak->children, MP4Type("mdhd")));
  const auto* mvhd = Of<MP4MovieHeader>(Find(f->moov, "mvhd"));
  // Has to come before the edit list, whose durations are converted to the scaled timescale stored
  // here. With 600 in the mdhd that is 76800, not 600.
  if (mdhd != nullptr) {
    const MP4MediaTime t = MP4ScaleMediaTime(mdhd->timescale, mdhd->duration);
    r->mediaDuration = t.duration;
    r->mediaTimescale = t.timescale;
    r->ticksPerMs = t.ticksPerMs;
    r->timescaleShift = t.shift;
  }
  if (const auto* elst = Of<MP4EditList>(MP4FindAtom(trak->children, MP4Type("elst")))) {
    r->edits = new (std::nothrow) MP4EditEntry[elst->count == 0 ? 1 : elst->count];
    if (r->edits == nullptr) return fail(MP4Error(MP4_ERR_NO_MEMORY), status);
    r->editCount = elst->count;
    r->hasEditList = 1;
    for (uint32_t i = 0; i < elst->count; ++i) {
      r->edits[i] = elst->entries != nullptr ? elst->entries[i] : MP4EditEntry{};
      // A missing mvhd is passed as timescale 0, which the conversion rejects; an edit list with
      // entries therefore needs a movie header.
      const MP4Status st = MP4ConvertEditDuration(r->edits[i].segmentDuration,
                                                  mvhd == nullptr ? 0 : mvhd->timescale,
                                                  r->mediaTimescale, &r->edits[i].segmentDuration);
      if (st != MP4_OK) return fail(st, status);
    }
  }
  MP4Atom* stsd = MP4FindAtom(trak->children, MP4Type("stsd"));
  MP4Atom* hdlr = MP4FindAtom(trak->children, MP4Type("hdlr"));
  const auto* tkhd = Of<MP4TrackHeader>(MP4FindAtom(trak->children, MP4Type("tkhd")));
  if (tkhd == nullptr) return fail(MP4Error(MP4_ERR_MISSING_ATOM), status);
  r->trackId = tkhd->trackId;
  // A zero timescale is refused here although MP4ScaleMediaTime has already put 1000 in its place.
  if (stsd == nullptr || hdlr == nullptr || mdhd == nullptr || mdhd->timescale == 0) {
    return fail(MP4Error(MP4_ERR_MISSING_ATOM), status);
  }
  const auto table = [trak](const char (&type)[5]) {
    return Of<MP4SampleTable>(MP4FindAtom(trak->children, MP4Type(type)));
  };
  const MP4SampleTable* stss = table("stss");
  const MP4SampleTable* stts = table("stts");
  const MP4SampleTable* ctts = table("ctts");
  const MP4SampleTable* stsz = table("stsz");
  const MP4SampleTable* stsc = table("stsc");
  const MP4SampleTable* stco = table("stco");
  // Chunk offsets are 4 bytes wide in stco and 8 in co64; the width is stored so that the table
  // can be stepped through later. The 64-bit table is looked for only when stco is absent.
  r->chunkEntrySize = 4;
  if (stco == nullptr) {
    stco = table("co64");
    r->chunkEntrySize = 8;
  }
  // The stss and ctts tables are optional and are not among those required below.
  if (stss != nullptr) {
    r->stssCount = stss->entryCount;
    r->stssPosition = stss->tablePosition;
  }
  if (stts != nullptr) {
    r->sttsCount = stts->entryCount;
    r->sttsPosition = stts->tablePosition;
  }
  if (ctts != nullptr) {
    r->cttsCount = ctts->entryCount;
    r->cttsPosition = ctts->tablePosition;
  }
  if (stsz != nullptr) {
    r->sampleCount = stsz->entryCount;
    r->constantSampleSize = stsz->sampleSize;
    r->stszPosition = stsz->tablePosition;
  }
  if (stsc != nullptr) {
    r->stscCount = stsc->entryCount;
    r->stscPosition = stsc->tablePosition;
  }
  if (stco != nullptr) {
    r->chunkCount = stco->entryCount;
    r->chunkPosition = stco->tablePosition;
  }
  if (stsd->children == nullptr || stsz == nullptr || stsc == nullptr || stts == nullptr ||
      stco == nullptr || !DataInThisFile(trak)) {
    return fail(MP4Error(MP4_ERR_MISSING_ATOM), status);
  }
  r->samplesPerBlock = samplesPerBlock;
  // Both tests matter: the first avoids a division by zero, the second a wrap below zero. For 100
  // samples in blocks of 30, (100 + 29) / 30 - 1 = 3, so the blocks are numbered 0 to 3.
  if (samplesPerBlock != 0 && r->sampleCount != 0) {
    r->lastBlock = (r->sampleCount + samplesPerBlock - 1) / samplesPerBlock - 1;
  }
  for (int i = 4; i < 8; ++i) r->playerState[i] = -1;
  *status = MP4_OK;
  return r;
}

namespace {
uint32_t ApiVersion() { return 1; }
void ApiNothing() {}
const char* ApiDescription() { return "MP4 File parser/creater"; }
}  // namespace

// Filled by position, so the order must follow the fields of MP4FileApi. The three open functions
// share one signature, and swapping them would still compile.
const MP4FileApi MP4FileApiTable = {
    ApiVersion,       ApiNothing,        ApiDescription,    MP4LoadMovie,    MP4ScanForMovie,
    MP4GetFileInfo,   MP4OpenVideoTrack, MP4OpenAudioTrack, MP4OpenTextTrack, MP4GetMidiInfo,
    MP4CloseTrack,    MP4CompactTracks,  MP4FinishWriting,
};
