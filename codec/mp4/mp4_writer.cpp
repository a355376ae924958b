/*
 * Completes an MP4 file whose media data are already in the output stream. MP4FlushSamplePage
 * stores the current page of sample words, either in a stream of its own or inside the media data,
 * where index blocks list the pages. MP4FinishWriting flushes the last page, links the index
 * blocks, builds the moov tree from the tracks with Builder, writes it and then fills in the media
 * data size. Tables made by ListTable hold no entries: their list's callback, NextPage, reads the
 * pages back during MP4WriteAtom, so flushing and linking must come first.
 */
#include "codec/mp4/mp4_writer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_sample_entries.h"

namespace {

enum class Media { kNone, kAudio, kVideo, kText };

// Decides which sample entry, media header and handler a track gets. Media::kNone makes AddTrack
// fail the build, so a new codec has to be listed here and also be given an entry in the function
// for its kind.
Media MediaOf(uint32_t codec) {
  switch (codec) {
    case MP4_CODEC_AAC: case MP4_CODEC_BSAC: case MP4_CODEC_MP3: case MP4_CODEC_AMR:
    case MP4_CODEC_AMRW: case MP4_CODEC_QCP: case MP4_CODEC_EVRC:
      return Media::kAudio;
    case MP4_CODEC_H263: case MP4_CODEC_H264: case MP4_CODEC_JPEG: case MP4_CODEC_MPG4:
      return Media::kVideo;
    case MP4_CODEC_TEXT:
      return Media::kText;
    default:
      return Media::kNone;
  }
}

// Builds atoms and remembers the first failure; a failed build frees the whole tree.
struct Builder {
  bool failed = false;

  // Finds the type in MP4AtomTypeTable and lets that row's constructor make the atom. An unlisted
  // type and a failed construction both set failed and return null. Payload and Add accept that
  // null, so callers can build on without a test at each step.
  MP4Atom* New(uint32_t type) {
    for (const MP4AtomTypeRow& row : MP4AtomTypeTable) {
      if (row.type != type) continue;
      MP4Atom* a = row.construct(row.name);
      if (a == nullptr) break;
      a->type = type;
      return a;
    }
    failed = true;
    return nullptr;
  }
  // The cast is unchecked: P has to be the payload type that the atom's table row constructs.
  template <typename P>
  P* Payload(MP4Atom* a) { return a == nullptr ? nullptr : static_cast<P*>(a->payload); }
  // Appends `child` to `parent`'s children.
  MP4Atom* Add(MP4Atom* parent, MP4Atom* child) {
    // Add takes ownership of the child, so a child without a parent is freed here. A null child
    // also marks the build as failed, which lets New be nested directly in the call.
    if (parent == nullptr || child == nullptr) {
      failed = true;
      MP4FreeAtom(child);
      return nullptr;
    }
    MP4Atom** at = &parent->children;
    while (*at != nullptr) at = &(*at)->next;
    *at = child;
    return child;
  }
  MP4Descriptor* Desc(uint8_t tag) {
    auto* d = new (std::nothrow) MP4Descriptor;
    if (d == nullptr) {
      failed = true;
      return nullptr;
    }
    d->tag = tag;
    return d;
  }
};

// Fixed-point ones. The matrix entries are 16.16 numbers, where 0x00010000 is 1.0, except in the
// last column, which is 2.30, so 0x40000000 is 1.0 there.
constexpr uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
constexpr uint16_t kLanguageUnd = 0x55C4;
// A 16.16 number: the upper half, 0x0048, is 72 and the fraction is 0.
constexpr uint32_t kResolution72Dpi = 0x00480000;

// Returns the rate's place in the table, or the explicit index when it is not listed. AudioEntry
// stores the rate itself as well, because the explicit index alone does not tell it.
uint8_t FrequencyIndex(uint32_t rate) {
  for (uint8_t i = 0; i < 13; ++i) {
    if (MP4SamplingFrequencies[i] == rate) return i;
  }
  return MP4_EXPLICIT_FREQUENCY_INDEX;
}

// An esds with an ES descriptor holding a decoder configuration and an SL configuration
// (predefined 2).
MP4Atom* Esds(Builder& b, const MP4CodecInfo& info, uint8_t oti, uint8_t streamType,
              MP4DecoderSpecificInfo* dsi, uint16_t dependsOn = 0) {
  // Takes ownership of dsi, which may be null: it ends up under the decoder configuration, or is
  // freed here if an allocation fails. All four pieces are allocated before any are linked, so the
  // failure path can free them one by one without freeing one twice.
  MP4Atom* esds = b.New(MP4Type("esds"));
  MP4Descriptor* es = b.Desc(MP4_TAG_ES_DESCRIPTOR);
  MP4Descriptor* config = b.Desc(MP4_TAG_DECODER_CONFIG);
  MP4Descriptor* sl = b.Desc(MP4_TAG_SL_CONFIG);
  if (esds == nullptr || es == nullptr || config == nullptr || sl == nullptr) {
    MP4FreeAtom(esds);
    MP4FreeDescriptor(es);
    MP4FreeDescriptor(config);
    MP4FreeDescriptor(sl);
    if (dsi != nullptr) std::free(dsi->data);
    delete dsi;
    b.failed = true;
    return nullptr;
  }
  config->objectTypeIndication = oti;
  config->streamType = streamType;
  // The buffer size is a 24-bit field in the decoder configuration.
  config->bufferSizeDb = info.bufferSize & 0xFFFFFF;
  config->maxBitrate = info.maxBitrate;
  config->avgBitrate = info.avgBitrate;
  config->specificInfo = dsi;
  sl->predefined = 2;
  es->decoderConfigs = config;
  es->slConfigs = sl;
  if (dependsOn != 0) {
    es->streamDependence = 1;
    es->dependsOnEsId = dependsOn;
  }
  static_cast<MP4DescriptorAtom*>(esds->payload)->root = es;
  return esds;
}

// A copy of the info's specific bytes, or null when it has none.
MP4DecoderSpecificInfo* CopiedInfo(Builder& b, const uint8_t* bytes, uint32_t length) {
  // Null means either that no bytes were given or that memory ran out. Callers that build a
  // replacement tell the two apart by b.failed.
  if (bytes == nullptr || length == 0) return nullptr;
  auto* dsi = new (std::nothrow) MP4DecoderSpecificInfo;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (dsi == nullptr || copy == nullptr) {
    delete dsi;
    std::free(copy);
    b.failed = true;
    return nullptr;
  }
  std::memcpy(copy, bytes, length);
  dsi->data = copy;
  dsi->dataLength = length;
  dsi->size = length;
  return dsi;
}

MP4Atom* AudioEntry(Builder& b, const MP4FileWriter* w, const MP4CodecInfo& info) {
  const uint32_t c = info.codec;
  // These four codecs share one shape: an entry named for the codec, holding a single codec atom
  // and no esds. The other audio codecs go on to mp4a below.
  if (c == MP4_CODEC_AMR || c == MP4_CODEC_AMRW || c == MP4_CODEC_QCP || c == MP4_CODEC_EVRC) {
    const bool amr = c == MP4_CODEC_AMR || c == MP4_CODEC_AMRW;
    MP4Atom* e = b.New(c == MP4_CODEC_AMR ? MP4Type("samr") : c == MP4_CODEC_AMRW ? MP4Type("sawb")
                       : c == MP4_CODEC_QCP ? MP4Type("sqcp") : MP4Type("sevc"));
    if (e == nullptr) return nullptr;
    b.Payload<MP4SampleEntry>(e)->dataReferenceIndex = 1;
    b.Payload<MP4SampleEntry>(e)->timeScale = 1000;
    MP4Atom* d = b.Add(e, b.New(amr ? MP4Type("damr") : c == MP4_CODEC_QCP ? MP4Type("dqcp") : MP4Type("devc")));
    if (auto* p = b.Payload<MP4CodecAtom>(d)) {
      p->vendor = info.vendor;
      p->decoderVersion = info.decoderVersion;
      p->modeSet = info.modeSet;
      p->modeChangePeriod = info.modeChangePeriod;
      p->framesPerSample = info.framesPerSample;
    }
    return e;
  }
  MP4Atom* e = b.New(MP4Type("mp4a"));
  if (e == nullptr) return nullptr;
  auto* entry = b.Payload<MP4SampleEntry>(e);
  entry->dataReferenceIndex = 1;
  entry->channelCount = 2;
  entry->sampleSize = 16;
  // The entry's rate comes from the file's timescale; the sampling frequency goes into the decoder
  // info built below.
  entry->sampleRate = static_cast<uint16_t>(w->timescale);
  MP4DecoderSpecificInfo* dsi = CopiedInfo(b, info.specificInfo, info.specificInfoLength);
  // Without bytes from the caller, the info is described by its fields, with object type 22 for
  // BSAC and 2 for the other codecs that get here. The test of b.failed keeps a failed copy from
  // being taken for missing bytes.
  if (dsi == nullptr && !b.failed) {
    dsi = new (std::nothrow) MP4DecoderSpecificInfo;
    if (dsi == nullptr) {
      b.failed = true;
    } else {
      dsi->audioObjectType = c == MP4_CODEC_BSAC ? 22 : 2;
      dsi->frequencyIndex = FrequencyIndex(info.samplingFrequency);
      dsi->samplingFrequency = info.samplingFrequency;
      dsi->channelConfiguration = static_cast<uint8_t>(info.channelConfiguration);
    }
  }
  b.Add(e, Esds(b, info, c == MP4_CODEC_MP3 ? 0x69 : 0x40, MP4_STREAM_TYPE_AUDIO, dsi));
  return e;
}

MP4Atom* TextEntry(Builder& b, const MP4FileWriter* w, const MP4CodecInfo& info) {
  // The brand chooses the text entry: tx3g for the two brands here, mp4s with an esds for isom,
  // skm2 and skm3. With another brand, one text track fails the whole build.
  if (w->brand == MP4Type("3gp5") || w->brand == MP4Type("3gp6")) {
    MP4Atom* e = b.New(MP4Type("tx3g"));
    if (e != nullptr) b.Payload<MP4CodecAtom>(e)->dataReferenceIndex = 1;
    return e;
  }
  if (w->brand != MP4Type("isom") && w->brand != MP4Type("skm2") && w->brand != MP4Type("skm3")) {
    b.failed = true;
    return nullptr;
  }
  MP4Atom* e = b.New(MP4Type("mp4s"));
  if (e == nullptr) return nullptr;
  b.Payload<MP4SampleEntry>(e)->dataReferenceIndex = 1;
  b.Add(e, Esds(b, info, 0xD0, MP4_STREAM_TYPE_TEXT,
                CopiedInfo(b, info.specificInfo, info.specificInfoLength)));
  return e;
}

void VisualFields(MP4SampleEntry* e, const MP4CodecInfo& info) {
  e->dataReferenceIndex = 1;
  e->width = info.width;
  e->height = info.height;
  e->horizontalResolution = kResolution72Dpi;
  e->verticalResolution = kResolution72Dpi;
  e->frameCount = 1;
  e->depth = 24;
  e->colourTableId = 0xFFFF;
}

// A header built from fields has no copied bytes to take a size from, so VideoEntry gives it this
// one.
constexpr uint32_t kBuiltVisualHeaderBytes = 28;

MP4Atom* VideoEntry(Builder& b, const MP4FileWriter* w, const MP4WriterTrack& t) {
  const MP4CodecInfo& info = t.info;
  if (info.codec == MP4_CODEC_H263) {
    MP4Atom* e = b.New(MP4Type("s263"));
    if (e == nullptr) return nullptr;
    b.Payload<MP4SampleEntry>(e)->dataReferenceIndex = 1;
    b.Payload<MP4SampleEntry>(e)->width = info.width;
    b.Payload<MP4SampleEntry>(e)->height = info.height;
    MP4Atom* d = b.Add(e, b.New(MP4Type("d263")));
    if (auto* p = b.Payload<MP4CodecAtom>(d)) {
      p->vendor = info.vendor;
      p->decoderVersion = info.decoderVersion;
      p->level = info.level;
      p->profile = info.profile;
      // The bitrate atom hangs under d263, not under the sample entry, and is added for these two
      // brands alone.
      if (w->brand == MP4Type("3gp5") || w->brand == MP4Type("3gp6")) {
        MP4Atom* bitr = b.Add(d, b.New(MP4Type("bitr")));
        if (auto* r = b.Payload<MP4CodecAtom>(bitr)) {
          r->avgBitrate = info.avgBitrate;
          r->maxBitrate = info.maxBitrate;
        }
      }
    }
    return e;
  }
  if (info.codec == MP4_CODEC_H264) {
    MP4Atom* e = b.New(MP4Type("avc1"));
    if (e == nullptr) return nullptr;
    VisualFields(b.Payload<MP4SampleEntry>(e), info);
    MP4Atom* avcC = b.Add(e, b.New(MP4Type("avcC")));
    if (auto* c = b.Payload<MP4AvcConfig>(avcC)) {
      c->configurationVersion = 1;
      c->profile = info.profile;
      c->profileCompatibility = info.profile == 66 ? 0x80 : info.profile == 77 ? 0x40
                                : info.profile == 88 ? 0x20 : 0;
      c->level = info.level;
      // Lengths of 1 or 2 bytes are not written: 4-byte NAL lengths in their place.
      c->lengthSizeMinusOne = info.lengthSizeMinusOne < 2 ? 3 : info.lengthSizeMinusOne;
      if (t.avcParameterSetsLength != 0) {
        // The tree gets its own copy, so freeing the atom leaves the track's parameter sets
        // untouched. The length is set only once the block exists.
        c->block = static_cast<uint8_t*>(std::malloc(t.avcParameterSetsLength));
        if (c->block == nullptr) {
          b.failed = true;
        } else {
          std::memcpy(c->block, t.avcParameterSets, t.avcParameterSetsLength);
          c->blockLength = t.avcParameterSetsLength;
        }
      }
    }
    MP4Atom* btrt = b.Add(e, b.New(MP4Type("btrt")));
    if (auto* r = b.Payload<MP4CodecAtom>(btrt)) {
      r->avgBitrate = info.avgBitrate;
      r->maxBitrate = info.maxBitrate;
    }
    return e;
  }
  // MediaOf sends just four codecs here, and two are handled above. This stops a codec that was
  // added there but has no entry here.
  if (info.codec != MP4_CODEC_JPEG && info.codec != MP4_CODEC_MPG4) {
    b.failed = true;
    return nullptr;
  }
  MP4Atom* e = b.New(MP4Type("mp4v"));
  if (e == nullptr) return nullptr;
  VisualFields(b.Payload<MP4SampleEntry>(e), info);
  MP4DecoderSpecificInfo* dsi = nullptr;
  uint16_t dependsOn = 0;
  if (info.codec == MP4_CODEC_MPG4) {
    dsi = CopiedInfo(b, info.specificInfo, info.specificInfoLength);
    // With no header bytes from the caller, a header is described from the picture size and fixed
    // values. A JPEG track skips this and passes a null info to Esds.
    if (dsi == nullptr && !b.failed) {
      dsi = new (std::nothrow) MP4DecoderSpecificInfo;
      if (dsi == nullptr) {
        b.failed = true;
      } else {
        MP4VisualHeaders& v = dsi->visual;
        v.videoObjectPresent = 1;
        v.videoObjectCode = 0x01;
        v.volPresent = 1;
        v.volCode = 0x20;
        v.typeIndication = 4;
        v.aspectRatioInfo = 1;
        v.timeIncrementResolution = 30;
        v.obmcDisable = 1;
        v.complexityEstimationDisable = 1;
        v.width = info.width;
        v.height = info.height;
        dsi->size = kBuiltVisualHeaderBytes;
      }
    }
    // AddTrack has already turned the base into a zero-based slot, so adding 1 gives its track ID:
    // slot 0 is track 1. Without a base, dependsOn stays 0, which Esds takes as no dependence.
    if (info.baseTrackSlot >= 0) dependsOn = static_cast<uint16_t>(info.baseTrackSlot + 1);
  }
  b.Add(e, Esds(b, info, info.codec == MP4_CODEC_JPEG ? 0x6C : 0x20, MP4_STREAM_TYPE_VISUAL, dsi,
                dependsOn));
  return e;
}

// A table whose entries come from the writer's sample list for one slot.
MP4Atom* ListTable(Builder& b, const char (&type)[5], const MP4SampleList* list, uint16_t slot) {
  // The table keeps a pointer to the list, so the list and its PageReader must live until the atom
  // is written. Both are locals of MP4FinishWriting, which writes and frees the tree before it
  // returns.
  MP4Atom* a = b.New(MP4Type(type));
  if (auto* t = b.Payload<MP4SampleTable>(a)) {
    t->sampleList = list;
    t->trackIndex = slot;
  }
  return a;
}

void AddTrack(Builder& b, MP4FileWriter* w, MP4Atom* moov, uint16_t slot,
              const MP4SampleList* list) {
  // A copy, so the change to baseTrackSlot below does not reach the writer's own track.
  MP4WriterTrack t = w->tracks[slot];
  const Media media = MediaOf(t.info.codec);
  // A base track that is no earlier slot is dropped. Track IDs are slot + 1, and the value is
  // compared as a track ID.
  if (t.info.codec == MP4_CODEC_H263 || t.info.codec == MP4_CODEC_MPG4) {
    // For slot 2, which is track 3, a base of 1 or 2 is accepted and becomes slot 0 or 1. Bases 0
    // and 3 become -1, the latter because it is the track itself.
    if (t.info.baseTrackSlot < 1 || t.info.baseTrackSlot > slot) t.info.baseTrackSlot = -1;
    else t.info.baseTrackSlot -= 1;  // the slot of that track
  }
  MP4Atom* trak = b.Add(moov, b.New(MP4Type("trak")));
  MP4Atom* tkhd = b.Add(trak, b.New(MP4Type("tkhd")));
  if (t.info.baseTrackSlot >= 0 && (t.info.codec == MP4_CODEC_H263 || t.info.codec == MP4_CODEC_MPG4)) {
    MP4Atom* tref = b.Add(trak, b.New(MP4Type("tref")));
    MP4Atom* dpnd = b.Add(tref, b.New(MP4Type("dpnd")));
    if (auto* refs = b.Payload<MP4WordList>(dpnd)) {
      refs->words = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
      if (refs->words == nullptr) {
        b.failed = true;
      } else {
        refs->words[0] = static_cast<uint32_t>(t.info.baseTrackSlot + 1);
        refs->count = 1;
      }
    }
  }
  if (t.initialDelay != 0) {
    MP4Atom* edts = b.Add(trak, b.New(MP4Type("edts")));
    MP4Atom* elst = b.Add(edts, b.New(MP4Type("elst")));
    if (auto* e = b.Payload<MP4EditList>(elst)) {
      e->entries = new (std::nothrow) MP4EditEntry[2];
      if (e->entries == nullptr) {
        b.failed = true;
      } else {
        // An empty edit, marked by media time -1, holds the track back for the delay; then the
        // media play from 0 for the movie's duration. Movie and media headers share one timescale,
        // so neither value needs converting.
        e->entries[0] = {t.initialDelay, -1, 1};
        e->entries[1] = {w->duration, 0, 1};
        e->count = 2;
      }
    }
  }
  MP4Atom* mdia = b.Add(trak, b.New(MP4Type("mdia")));
  MP4Atom* mdhd = b.Add(mdia, b.New(MP4Type("mdhd")));
  if (auto* h = b.Payload<MP4MediaHeader>(mdhd)) {
    h->creationTime = h->modificationTime = w->creationTime;
    h->timescale = w->timescale;
    h->duration = t.duration;
    h->language = MP4PackLanguage(kLanguageUnd);
  }
  MP4Atom* hdlr = b.Add(mdia, b.New(MP4Type("hdlr")));
  if (auto* h = b.Payload<MP4Handler>(hdlr)) {
    const char* kind = media == Media::kAudio ? "soun" : media == Media::kVideo ? "vide"
                       : media == Media::kText ? "text" : "";
    // Packs the letters with the first in the top byte: soun becomes 0x736F756E. The empty string
    // gets 0 without touching the characters it does not have.
    h->handlerType = kind[0] == 0 ? 0 : (uint32_t(uint8_t(kind[0])) << 24 | uint32_t(uint8_t(kind[1])) << 16 |
                                         uint32_t(uint8_t(kind[2])) << 8 | uint8_t(kind[3]));
    // Four letters and the terminator.
    h->name = static_cast<char*>(std::malloc(5));
    if (h->name == nullptr) b.failed = true;
    else std::strcpy(h->name, kind);
  }
  MP4Atom* minf = b.Add(mdia, b.New(MP4Type("minf")));
  MP4Atom* header = b.Add(minf, b.New(media == Media::kAudio ? MP4Type("smhd")
                                      : media == Media::kVideo ? MP4Type("vmhd") : MP4Type("nmhd")));
  if (media != Media::kAudio) {
    if (auto* m = b.Payload<MP4Misc>(header)) m->header.flags = 1;
  }
  MP4Atom* dinf = b.Add(minf, b.New(MP4Type("dinf")));
  MP4Atom* dref = b.Add(dinf, b.New(MP4Type("dref")));
  if (auto* d = b.Payload<MP4Misc>(dref)) d->entryCount = 1;
  MP4Atom* url = b.Add(dref, b.New(MP4Type("url ")));
  if (auto* u = b.Payload<MP4DataEntry>(url)) u->header.flags = 1;  // the media is in this file

  MP4Atom* stbl = b.Add(minf, b.New(MP4Type("stbl")));
  MP4Atom* stsd = b.Add(stbl, b.New(MP4Type("stsd")));
  if (auto* d = b.Payload<MP4SampleTable>(stsd)) d->entryCount = 1;
  MP4Atom* entry = media == Media::kAudio ? AudioEntry(b, w, t.info)
                   : media == Media::kVideo ? VideoEntry(b, w, t)
                   : media == Media::kText ? TextEntry(b, w, t.info)
                                           : nullptr;
  if (media == Media::kNone) b.failed = true;
  b.Add(stsd, entry);
  b.Add(stbl, ListTable(b, "stts", list, slot));
  MP4Atom* stsz = b.Add(stbl, ListTable(b, "stsz", list, slot));
  // A common size of 0 means that the samples have sizes of their own, listed in the table.
  if (auto* z = b.Payload<MP4SampleTable>(stsz)) z->sampleSize = 0;
  MP4Atom* stsc = b.Add(stbl, b.New(MP4Type("stsc")));
  if (auto* c = b.Payload<MP4SampleTable>(stsc)) {
    // The three words are first chunk, samples per chunk and description index. An entry applies
    // until the next one begins, so this single entry covers the whole track whatever its length.
    c->entries = static_cast<uint32_t*>(std::malloc(3 * sizeof(uint32_t)));
    if (c->entries == nullptr) {
      b.failed = true;
    } else {
      c->entries[0] = c->entries[1] = c->entries[2] = 1;  // every sample its own chunk
      c->entryCount = 1;
    }
  }
  b.Add(stbl, ListTable(b, "stco", list, slot));
  // Without a sync table every sample is a sync sample.
  if (t.syncCount != t.sampleCount) b.Add(stbl, ListTable(b, "stss", list, slot));

  // The track header was added first so that it stands first in trak, but it is filled last
  // because a video track takes its picture size from the finished sample entry.
  if (auto* h = b.Payload<MP4TrackHeader>(tkhd)) {
    h->header.flags = 1;
    h->creationTime = h->modificationTime = w->creationTime;
    h->trackId = slot + 1u;
    h->duration = t.duration;
    std::memcpy(h->matrix, kUnityMatrix, sizeof kUnityMatrix);
    // An 8.8 number: full volume, 1.0.
    if (media == Media::kAudio) h->volume = 0x0100;
    if (media == Media::kVideo) {
      const auto* e = b.Payload<MP4SampleEntry>(entry);
      // Used when the entry has no width, in which case its height is ignored too. The header
      // holds 16.16 numbers, so 320 is stored as 0x01400000.
      uint32_t width = 320, height = 240;
      if (e != nullptr && e->width != 0) {
        width = e->width;
        height = e->height;
      }
      h->width = width << 16;
      h->height = height << 16;
    }
  }
}

// The writer's pages, read back for the sample tables: in order from 0 of their own stream, or
// through the index blocks from the output stream. Each enumeration keeps its own place, and
// the stream is left where it was, since the movie is being written to it meanwhile.
struct PageReader {
  MP4FileWriter* w = nullptr;
  // The page last read. NextPage returns a pointer into it, so that pointer is good until the next
  // call.
  MP4SamplePage page;
  uint64_t next = 0;        // without an index: the next page's position
  MP4PageIndexBlock block;  // with one: the block being walked,
  uint32_t blockAt = 0;     // its position (0: the in-memory block),
  uint32_t used = 0;        // and the entries of it already read
  MP4Status error = MP4_OK; // a page or block that could not be read back
};

// The lower of the block's own capacity and the compiled-in entry count, so a capacity set too
// high does not lead past the block's entries.
uint16_t Capacity(const MP4PageIndexBlock* b) {
  return b->capacity < MP4_INDEX_BLOCK_ENTRIES ? b->capacity : MP4_INDEX_BLOCK_ENTRIES;
}

MP4Status ReadAt(MP4AtomStream* s, uint64_t at, uint32_t bytes, void* into) {
  // Both seeks count from the start, which also clears the stream's sticky status; without that, a
  // read that met the end would make later transfers return MP4_END_OF_STREAM. The position is
  // restored even after a failed read, whose status is then the one returned.
  const uint64_t back = s->tell(s);
  MP4Status st = s->seek(s, static_cast<int64_t>(at), MP4_SEEK_START);
  if (st == MP4_OK) st = s->read(s, bytes, into, 0);
  const MP4Status restored = s->seek(s, static_cast<int64_t>(back), MP4_SEEK_START);
  return st != MP4_OK ? st : restored;
}

// The next indexed page's position, or 0 after the last; blocks are followed forwards only.
uint32_t NextIndexedPage(PageReader* r) {
  const MP4PageIndexBlock* index = r->w->pageIndex;
  // A loop, because a block just loaded may be empty too. Each block has to lie after the one
  // before it, with the block in memory counted as position 0, so a link to itself or backwards
  // ends the walk as malformed instead of circling.
  while (r->used >= r->block.count || r->used >= Capacity(index)) {
    const uint32_t at = r->block.next;
    if (at == 0) return 0;
    if (at <= r->blockAt) {
      r->error = MP4Error(MP4_ERR_MALFORMED);
      return 0;
    }
    const MP4Status st = ReadAt(r->w->stream, at, MP4_INDEX_BLOCK_BYTES, &r->block);
    if (st != MP4_OK) {
      r->error = st;
      return 0;
    }
    r->blockAt = at;
    r->used = 0;
  }
  return r->block.pages[r->used++];
}

const uint32_t* NextPage(void* context, int first, uint32_t* wordCount) {
  auto* r = static_cast<PageReader*>(context);
  const MP4PageIndexBlock* index = r->w->pageIndex;
  uint64_t at = 0;
  MP4AtomStream* s = index != nullptr ? r->w->stream : r->w->pageStream;
  if (s == nullptr) return nullptr;
  // Pages in their own stream lie back to back, so the next position is enough to find them. A
  // nonzero first restarts the walk, which lets one reader serve the tables one after another.
  if (index == nullptr) {
    if (first != 0) r->next = 0;
    at = r->next;
  } else {
    if (first != 0) {
      // From the first block in the file when one was written, else from the block in memory.
      r->block = *index;
      r->blockAt = 0;
      r->used = 0;
      // A count of 0 makes NextIndexedPage load the first block from the file at once. That chain
      // is complete by now, since LinkIndexBlocks has written the last block and set the forward
      // links before the tables are written.
      if (index->first != 0) {
        r->block.count = 0;
        r->block.next = index->first;
      }
    }
    at = NextIndexedPage(r);
    if (at == 0) return nullptr;
  }
  const MP4Status st = ReadAt(s, at, MP4_PAGE_BYTES, &r->page);
  if (st != MP4_OK) {
    // The end of a page stream of its own is its last page; an indexed page must be there.
    if (index != nullptr) r->error = st;
    return nullptr;
  }
  // The word count was read back from the stream, so it is capped to keep the caller inside the
  // page.
  r->next += MP4_PAGE_BYTES;
  *wordCount = r->page.wordCount > MP4_PAGE_WORDS ? MP4_PAGE_WORDS : r->page.wordCount;
  return r->page.words;
}

// Pages go to a stream of their own without an index block, and into the media data of the
// output with one, whose block has room for the next page.
bool PagesPlaced(const MP4FileWriter* w) {
  if (w->pageStream == nullptr) return false;
  if (w->pageIndex == nullptr) return w->pageStream != w->stream;
  // A flush that fills the block writes it out and empties it, so after a successful flush there
  // is room for another page.
  return w->pageStream == w->stream && w->pageIndex->capacity != 0 &&
         w->pageIndex->count < Capacity(w->pageIndex);
}

// A position in the media data, which 32-bit sizes and offsets must reach.
MP4Status Position32(MP4AtomStream* s, uint32_t* out) {
  const uint64_t at = s->tell(s);
  if (at > 0xFFFFFFFFu) return MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  *out = static_cast<uint32_t>(at);
  return MP4_OK;
}

// Writes the last, partly filled index block and gives every block written the position of the
// one after it; the stream is left after the last block.
MP4Status LinkIndexBlocks(MP4FileWriter* w) {
  MP4PageIndexBlock* index = w->pageIndex;
  MP4AtomStream* s = w->stream;
  if (index->first == 0) return MP4_OK;  // every page is listed in memory
  uint32_t following = 0;
  MP4Status st = MP4_OK;
  // A count of 0 means the last written block was full; it ends the chain with a next of 0.
  // Otherwise the partly filled block is written here and becomes the end of the chain.
  if (index->count != 0) {
    st = Position32(s, &following);
    if (st == MP4_OK && (w->mdatSize > 0xFFFFFFFFu - MP4_INDEX_BLOCK_BYTES ||
                         following > 0xFFFFFFFFu - MP4_INDEX_BLOCK_BYTES)) {
      st = MP4Error(MP4_ERR_ATOM_TOO_LARGE);
    }
    if (st == MP4_OK) st = s->write(s, MP4_INDEX_BLOCK_BYTES, index, 0);
    if (st != MP4_OK) return st;
    w->mdatSize += MP4_INDEX_BLOCK_BYTES;
  }
  const uint64_t end = s->tell(s);
  MP4PageIndexBlock block;
  // Written blocks know only the one before them, so the walk goes backwards and adds the forward
  // links. With full blocks at 9000 and 20000 and the last one at 30000, the block at 20000 gets
  // next 30000, then the one at 9000 gets 20000. Blocks are rewritten in place, so mdatSize does
  // not change.
  for (uint32_t at = index->previous; at != 0; at = block.previous) {
    st = s->seek(s, at, MP4_SEEK_START);
    if (st == MP4_OK) st = s->read(s, MP4_INDEX_BLOCK_BYTES, &block, 0);
    // Each block lies before the one written after it.
    if (st == MP4_OK && block.previous >= at) st = MP4Error(MP4_ERR_MALFORMED);
    if (st == MP4_OK) st = s->seek(s, at, MP4_SEEK_START);
    block.next = following;
    if (st == MP4_OK) st = s->write(s, MP4_INDEX_BLOCK_BYTES, &block, 0);
    if (st != MP4_OK) return st;
    following = at;
  }
  return s->seek(s, static_cast<int64_t>(end), MP4_SEEK_START);
}

}  // namespace

// Without an index the page is appended to the page stream. With one it goes into the media data
// at the output's current position, so the stream must stand at the end of the media written so
// far.
MP4Status MP4FlushSamplePage(MP4FileWriter* w) {
  if (w == nullptr || !PagesPlaced(w)) return MP4Error(MP4_ERR_BAD_PARAMETER);
  MP4AtomStream* s = w->pageStream;
  MP4PageIndexBlock* index = w->pageIndex;
  if (index == nullptr) {
    MP4Status st = s->seek(s, 0, MP4_SEEK_END);
    if (st == MP4_OK) st = s->write(s, MP4_PAGE_BYTES, &w->page, 0);
    w->page.wordCount = 0;
    return st;
  }
  uint32_t at = 0;
  MP4Status st = Position32(s, &at);
  // Room for a page and a block together is checked before anything is written, so neither the
  // block's 32-bit position nor mdatSize can wrap further down.
  const uint32_t most = MP4_PAGE_BYTES + MP4_INDEX_BLOCK_BYTES;
  if (st == MP4_OK && (at > 0xFFFFFFFFu - most || w->mdatSize > 0xFFFFFFFFu - most)) {
    st = MP4Error(MP4_ERR_ATOM_TOO_LARGE);
  }
  if (st == MP4_OK) st = s->write(s, MP4_PAGE_BYTES, &w->page, 0);
  if (st != MP4_OK) return st;
  index->pages[index->count++] = at;
  uint32_t record = MP4_PAGE_BYTES;
  if (index->count >= Capacity(index)) {
    // The full block is written while previous still names the block before it. Only afterwards
    // does previous take this block's position, for the next block to carry; swapping the two
    // steps would make a block point at itself.
    const uint32_t blockAt = at + MP4_PAGE_BYTES;  // right after the page
    if (index->first == 0) index->first = blockAt;
    st = s->write(s, MP4_INDEX_BLOCK_BYTES, index, 0);
    if (st != MP4_OK) return st;
    index->previous = blockAt;
    index->count = 0;
    record += MP4_INDEX_BLOCK_BYTES;
  }
  // The next page opens with a word giving the bytes just put between the samples, the page plus a
  // block if one was written. mdatSize grows by the same amount.
  w->page.words[0] = MP4_PAGE_RECORD | record;
  w->page.wordCount = 1;
  w->mdatSize += record;
  return MP4_OK;
}

MP4Status MP4FinishWriting(MP4FileWriter* w, int64_t duration) {
  if (w == nullptr || w->stream == nullptr || w->trackCount > MP4_MAX_TRACKS) {
    return MP4Error(MP4_ERR_BAD_PARAMETER);
  }
  if (!PagesPlaced(w)) return MP4Error(MP4_ERR_BAD_PARAMETER);
  // The index block is the writer's to free, however finishing ends.
  struct FreeIndex {
    MP4FileWriter* w;
    ~FreeIndex() {
      delete w->pageIndex;
      w->pageIndex = nullptr;
    }
  } freeIndex{w};
  MP4Status st = MP4_OK;
  // The flush comes before linking because it adds a page to the index block and may fill it. With
  // an index, a page holds its opening word after an earlier flush, so this runs even when no
  // sample followed.
  if (w->page.wordCount > 0) st = MP4FlushSamplePage(w);
  if (st == MP4_OK && w->pageIndex != nullptr) st = LinkIndexBlocks(w);
  if (st != MP4_OK) return st;
  if (duration < 0) {
    uint64_t longest = 0;
    for (const MP4WriterTrack& t : w->tracks) {
      // Tracks without samples do not count. The sum is made in 64 bits so that it cannot wrap,
      // and the result is at least 100: an offset of 50 and a duration of 30 give 80, stored as
      // 100.
      if (t.sampleCount > 0 && uint64_t(t.timeOffset) + t.duration > longest) {
        longest = uint64_t(t.timeOffset) + t.duration;
      }
    }
    w->duration = static_cast<uint32_t>(longest < 100 ? 100 : longest);
  } else {
    w->duration = static_cast<uint32_t>(duration);
  }

  PageReader pages;
  pages.w = w;
  MP4SampleList list;
  list.nextPage = NextPage;
  list.context = &pages;
  list.mediaDataStart = w->mediaDataStart;
  list.movieDuration = w->duration;

  Builder b;
  MP4Atom* moov = b.New(MP4Type("moov"));
  MP4Atom* mvhd = b.Add(moov, b.New(MP4Type("mvhd")));
  if (auto* h = b.Payload<MP4MovieHeader>(mvhd)) {
    h->creationTime = h->modificationTime = w->creationTime;
    h->timescale = w->timescale;
    h->duration = w->duration;
    h->nextTrackId = w->trackCount + 1u;
  }
  bool audio = false, video = false;
  for (uint16_t slot = 0; slot < MP4_MAX_TRACKS; ++slot) {
    if (w->tracks[slot].sampleCount == 0) continue;
    audio |= MediaOf(w->tracks[slot].info.codec) == Media::kAudio;
    video |= MediaOf(w->tracks[slot].info.codec) == Media::kVideo;
  }
  MP4Atom* iods = b.Add(moov, b.New(MP4Type("iods")));
  if (auto* p = b.Payload<MP4DescriptorAtom>(iods)) {
    MP4Descriptor* od = b.Desc(MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR);
    // Linked before it is filled, so freeing moov also releases the descriptor and the entries
    // added so far if a later step fails.
    p->root = od;
    if (od != nullptr) {
      od->objectDescriptorId = 1;
      // 0xFF stays in place for the kinds of media the movie lacks.
      std::memset(od->profileLevels, 0xFF, sizeof od->profileLevels);
      if (audio) od->profileLevels[2] = 1;
      if (video) od->profileLevels[3] = 3;
      for (uint16_t id = 1; id <= w->trackCount && !b.failed; ++id) {
        MP4Descriptor* inc = b.Desc(MP4_TAG_ES_ID_INC);
        if (inc == nullptr) break;
        inc->trackId = id;
        MP4Descriptor** at = &od->esIdIncs;
        while (*at != nullptr) at = &(*at)->next;
        *at = inc;
      }
    }
  }
  for (uint16_t slot = 0; slot < MP4_MAX_TRACKS && !b.failed; ++slot) {
    // Slots without samples are passed over without renumbering: samples in slots 0 and 2 make
    // tracks 1 and 3.
    if (w->tracks[slot].sampleCount > 0) AddTrack(b, w, moov, slot, &list);
  }
  if (b.failed) {
    // Builder records that it failed but not why, so an unsupported codec or brand returns the
    // same status as a failed allocation. The extra atom stays with the writer on this path.
    MP4FreeAtom(moov);
    return MP4Error(MP4_ERR_NO_MEMORY);
  }
  w->moov = moov;
  MP4AtomStream* s = w->stream;
  // NextPage runs inside this call. When the pages lie in the media data, it reads them from the
  // very stream being written and seeks back after each one. The extra atom is freed below whether
  // or not it was written.
  st = MP4WriteAtom(s, moov);
  if (st == MP4_OK && w->extra != nullptr) st = MP4WriteAtom(s, w->extra);
  MP4FreeAtom(w->extra);
  w->extra = nullptr;
  MP4FreeAtom(moov);
  w->moov = nullptr;
  if (st == MP4_OK) st = pages.error;  // tables cut short by an unreadable page
  // The size goes in last, because flushing and linking still added to mdatSize. After an earlier
  // error this step is skipped and the size field keeps what it held. On success the stream is
  // left just after that field, not at the end of the file.
  if (st == MP4_OK) st = s->seek(s, w->mdatSizePosition, MP4_SEEK_START);
  if (st == MP4_OK) st = s->write(s, 4, &w->mdatSize, 1);
  return st;
}
