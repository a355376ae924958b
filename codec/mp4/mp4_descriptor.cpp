/*
 * Turns the tagged, nested records inside esds and iods atoms into a tree of MP4Descriptor and
 * back into bytes. Reading goes down from the atom through MP4ReadDescriptor: a tag and a size set
 * a byte budget, the tag picks the fields, and children are read from what is left of their
 * parent's budget. Writing works out lengths from the fields and then emits those same fields, so
 * the readers, the length functions and the writers have to change together. A failed read can
 * leave a partly filled tree with the caller, to be released with MP4FreeDescriptor.
 */
#include "codec/mp4/mp4_descriptor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/mp4/mp4_payload_io.h"

// Index 15 has no entry here, so a lookup has to rule out MP4_EXPLICIT_FREQUENCY_INDEX first.
// Index 4 gives 44100; the reserved 13 and 14 give 0.
const uint32_t MP4SamplingFrequencies[15] = {96000, 88200, 64000, 48000, 44100,
                                             32000, 24000, 22050, 16000, 12000,
                                             11025, 8000,  7350,  0,     0};

namespace {

// Fields of one descriptor's content: a field that runs past the content is a malformed tree.
struct Fields {
  MP4AtomStream* s;
  // Points at the caller's count and is not a copy: a read here also shrinks the budget that
  // ReadChildren and ReadDescriptorAt go on with.
  uint64_t* left;

  template <typename T>
  MP4Status Get(T* v) {
    // Checked before the stream is touched, so a field that does not fit consumes nothing. With 3
    // bytes left, a uint32_t is refused and the count stays 3.
    if (sizeof(T) > *left) return MP4Error(MP4_ERR_MALFORMED);
    const MP4Status st = s->read(s, sizeof(T), v, 1);
    if (st == MP4_OK) *left -= sizeof(T);
    return st;
  }
  // `n` bytes into a buffer of exactly that size (null for 0).
  MP4Status Bytes(uint64_t n, uint8_t** out) {
    if (n > *left) return MP4Error(MP4_ERR_MALFORMED);
    // `*out` is left as it was, which is null for the fresh records this is used on.
    if (n == 0) return MP4_OK;
    // The buffer goes to `*out` before it is filled, so the record owns it even when a read fails
    // part way, and MP4FreeDescriptor releases it.
    auto* b = static_cast<uint8_t*>(std::malloc(n));
    if (b == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
    *out = b;
    MP4Status st = MP4_OK;
    // Reads at most kPiece bytes per call. `done` moves on even after a failed read, but the
    // status ends the loop, and `*left` drops only once the whole buffer is filled.
    for (uint64_t done = 0; st == MP4_OK && done < n;) {
      const uint32_t piece =
          static_cast<uint32_t>(n - done < mp4io::kPiece ? n - done : mp4io::kPiece);
      st = s->read(s, piece, b + done, 0);
      done += piece;
    }
    if (st == MP4_OK) *left -= n;
    return st;
  }
  MP4Status Skip(uint64_t n) {
    if (n > *left) return MP4Error(MP4_ERR_MALFORMED);
    MP4Status st = MP4_OK;
    if (n > 0) st = s->seek(s, static_cast<int64_t>(n), MP4_SEEK_CURRENT);
    if (st == MP4_OK) *left -= n;
    return st;
  }
};

// Length of the size field at 7 bits per byte, but at least `kept`, the length it was read with.
// Size 127 takes 1 byte and 128 takes 2; with `kept` 4, both take 4.
uint32_t SizeFieldBytes(uint32_t size, uint8_t kept) {
  uint32_t n = 1;
  for (size >>= 7; size != 0; size >>= 7) ++n;
  return n > kept ? n : kept;
}

// Tag and size; the size must fit in what is left after them.
MP4Status ReadTagAndSize(MP4AtomStream* s, uint64_t* remaining, uint8_t* tag, uint32_t* size,
                         uint8_t* sizeBytes) {
  Fields f{s, remaining};
  MP4Status st = f.Get(tag);
  uint32_t value = 0;
  // Each size byte adds 7 bits, high group first, and a set top bit means another byte follows.
  // The bytes 80 80 80 22 give 34 with `*sizeBytes` 4; 82 2C gives 300. A fourth byte that still
  // has its top bit set is refused before a fifth is read, so a size stays below 2^28.
  for (uint32_t i = 0; st == MP4_OK; ++i) {
    if (i == MP4_DESCRIPTOR_MAX_SIZE_BYTES) return MP4Error(MP4_ERR_MALFORMED);
    uint8_t b = 0;
    st = f.Get(&b);
    // After a failed read `b` is 0, so the loop ends at the test below and the error is returned
    // before `*size` is set.
    value = (value << 7) | (b & 0x7F);
    *sizeBytes = static_cast<uint8_t>(i + 1);
    if ((b & 0x80) == 0) break;
  }
  if (st != MP4_OK) return st;
  *size = value;
  // `*remaining` has already dropped by the tag and size bytes here, so the size is measured
  // against the content space alone.
  return value > *remaining ? MP4Error(MP4_ERR_MALFORMED) : MP4_OK;
}

// Writes the groups from the highest down, with the top bit set on all but the last. Size 300
// becomes 82 2C, or 80 80 82 2C when `kept` is 4: the padding groups are zeros with the top bit
// set.
MP4Status WriteTagAndSize(mp4io::Writer& w, uint8_t tag, uint32_t size, uint8_t kept) {
  w.Put(tag);
  for (uint32_t i = SizeFieldBytes(size, kept); i > 0; --i) {
    const uint8_t group = static_cast<uint8_t>((size >> (7 * (i - 1))) & 0x7F);
    w.Put(static_cast<uint8_t>(group | (i > 1 ? 0x80 : 0)));
  }
  return w.st;
}

void Append(MP4Descriptor** list, MP4Descriptor* d) {
  while (*list != nullptr) list = &(*list)->next;
  *list = d;
}

// Works with MP4DescriptorLength as a recursion over the tree: lengths are not cached, so a
// changed child is counted the next time a parent is measured.
uint32_t ListLength(const MP4Descriptor* d) {
  uint32_t n = 0;
  for (; d != nullptr; d = d->next) n += MP4DescriptorLength(d);
  return n;
}

// Stops at the first child that fails; what was written before it stays in the stream.
MP4Status WriteList(MP4AtomStream* s, const MP4Descriptor* d) {
  MP4Status st = MP4_OK;
  for (; d != nullptr && st == MP4_OK; d = d->next) st = MP4WriteDescriptor(s, d);
  return st;
}

uint32_t SlContentLength(const MP4Descriptor* d) {
  switch (d->predefined) {
    case 0: {
      // The fixed part is 17 bytes: predefined, flags, two 4-byte resolutions, four 1-byte
      // lengths, the packed 2-byte word and the OCR byte. Durations add 4 + 2 + 2. Without the
      // time-stamp flag, a timeStampLength of 32 adds two 4-byte stamps, for 25 in all.
      uint32_t n = 1 + 1 + 4 + 4 + 4 + 2 + 1;
      if ((d->slFlags & MP4_SL_DURATION) != 0) n += 8;
      if ((d->slFlags & MP4_SL_USE_TIME_STAMPS) == 0) n += 2 * (d->timeStampLength / 8u);
      if (d->slOcrStream != 0) n += 2;
      return n;
    }
    case 1: return 1 + 8;
    case 2: return 1;
    default: return 1 + d->rawLength;
  }
}

// Has to count exactly what MP4WriteDescriptor puts after the size field, under the same
// conditions. A field added to one and not to the other makes the written size wrong, and with it
// the sizes of the parents.
uint32_t ContentLength(const MP4Descriptor* d) {
  switch (d->tag) {
    case MP4_TAG_INITIAL_OBJECT_DESCRIPTOR:
    case MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR:
      return 2 + (d->urlFlag != 0 ? 1u + d->urlLength : 5u) + ListLength(d->esIdIncs) +
             ListLength(d->others);
    case MP4_TAG_ES_DESCRIPTOR:
      return 3 + (d->streamDependence != 0 ? 2u : 0u) + (d->urlFlag != 0 ? 1u + d->urlLength : 0u) +
             (d->ocrStream != 0 ? 2u : 0u) + ListLength(d->decoderConfigs) +
             ListLength(d->slConfigs) + ListLength(d->others);
    // 13 is the object type byte plus three 4-byte values: the packed stream word, the maximum and
    // the average bitrate.
    case MP4_TAG_DECODER_CONFIG: return 13 + MP4DecoderSpecificInfoLength(d);
    case MP4_TAG_SL_CONFIG: return SlContentLength(d);
    case MP4_TAG_ES_ID_INC: return 4;
    default: return d->rawLength;
  }
}

// A big-endian number of `n` bytes (n at most 8).
MP4Status GetNumber(Fields& f, uint32_t n, uint64_t* v) {
  *v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = 0;
    const MP4Status st = f.Get(&b);
    if (st != MP4_OK) return st;
    *v = (*v << 8) | b;
  }
  return MP4_OK;
}
// The low `n` bytes of `v`, big-endian; past eight they are zero (a time-stamp length refused on
// reading is kept, and still writes as many bytes as it was read with).
void PutNumber(mp4io::Writer& w, uint32_t n, uint64_t v) {
  // The test for `i` above 8 also keeps the shift below 64, as a wider shift of a 64-bit value is
  // undefined. With `n` 2, 0x1234 is written as 12 34.
  for (uint32_t i = n; i > 0; --i) w.Put(static_cast<uint8_t>(i > 8 ? 0 : v >> (8 * (i - 1))));
}

// Lengths are kept only with the bytes they count, so a descriptor cut short still writes what
// its length says.
MP4Status ReadUrl(Fields& f, MP4Descriptor* d) {
  uint8_t n = 0;
  MP4Status st = f.Get(&n);
  if (st == MP4_OK) st = f.Bytes(n, &d->url);
  if (st == MP4_OK) d->urlLength = n;
  return st;
}
MP4Status ReadRaw(Fields& f, MP4Descriptor* d) {
  // Takes all that is left of the content, so it has to be the last read of a record. For an SL
  // config the predefined byte is already gone from the count, which is why SlContentLength adds 1
  // to rawLength.
  const uint64_t n = *f.left;
  const MP4Status st = f.Bytes(n, &d->raw);
  if (st == MP4_OK) d->rawLength = static_cast<uint32_t>(n);
  return st;
}

MP4Status ReadSlConfig(Fields& f, MP4Descriptor* d) {
  MP4Status st = f.Get(&d->predefined);
  if (st != MP4_OK) return st;
  // Predefined 1 carries just two 4-byte time stamps; the resolution and length set here are not
  // in the bytes and are not written back for this value.
  if (d->predefined == 1) {
    d->timeStampResolution = 1000;
    d->timeStampLength = 32;
    uint32_t a = 0, b = 0;
    st = f.Get(&a);
    if (st == MP4_OK) st = f.Get(&b);
    d->startDecodingTimeStamp = a;
    d->startCompositionTimeStamp = b;
    return st;
  }
  if (d->predefined == 2) {
    d->slFlags = MP4_SL_USE_TIME_STAMPS;
    return MP4_OK;
  }
  if (d->predefined != 0) return ReadRaw(f, d);
  uint16_t word = 0;
  st = f.Get(&d->slFlags);
  if (st == MP4_OK) st = f.Get(&d->timeStampResolution);
  if (st == MP4_OK) st = f.Get(&d->ocrResolution);
  if (st == MP4_OK) st = f.Get(&d->timeStampLength);
  if (st == MP4_OK) st = f.Get(&d->ocrLength);
  if (st == MP4_OK) st = f.Get(&d->auLength);
  if (st == MP4_OK) st = f.Get(&d->instantBitrateLength);
  if (st == MP4_OK) st = f.Get(&word);
  if (st != MP4_OK) return st;
  // Time stamps are at most 64 bits long.
  if (d->timeStampLength > 64) return MP4Error(MP4_ERR_MALFORMED);
  // The word packs 4, 5 and 5 bits above two low bits that are dropped. 0x5A8F gives 5, 21 and 3,
  // and the writer sets the two low bits to ones again.
  d->degradationPriorityLength = static_cast<uint8_t>(word >> 12);
  d->auSeqNumLength = static_cast<uint8_t>((word >> 7) & 0x1F);
  d->packetSeqNumLength = static_cast<uint8_t>((word >> 2) & 0x1F);
  if ((d->slFlags & MP4_SL_DURATION) != 0) {
    st = f.Get(&d->timeScale);
    if (st == MP4_OK) st = f.Get(&d->accessUnitDuration);
    if (st == MP4_OK) st = f.Get(&d->compositionUnitDuration);
  }
  if (st == MP4_OK && (d->slFlags & MP4_SL_USE_TIME_STAMPS) == 0) {
    // The limit of 64 bits above keeps this count within the 8 bytes GetNumber can hold. The
    // division rounds down in the same way here, in SlContentLength and in the writer, so the
    // three agree on the byte count.
    st = GetNumber(f, d->timeStampLength / 8u, &d->startDecodingTimeStamp);
    if (st == MP4_OK) st = GetNumber(f, d->timeStampLength / 8u, &d->startCompositionTimeStamp);
  }
  uint8_t ocr = 0;
  if (st == MP4_OK) st = f.Get(&ocr);
  // Only the top bit is kept; when it is set, a 2-byte id follows.
  d->slOcrStream = static_cast<uint8_t>(ocr >> 7);
  if (st == MP4_OK && d->slOcrStream != 0) st = f.Get(&d->slOcrEsId);
  return st;
}

MP4Status ReadDescriptorAt(MP4AtomStream* s, MP4Descriptor** out, uint64_t* remaining,
                           uint32_t depth);

// Children to the end of the content, each to the list its tag belongs in.
MP4Status ReadChildren(MP4AtomStream* s, MP4Descriptor* d, uint64_t* left, uint32_t depth) {
  // Ends because a child takes at least its tag and size bytes from `*left`. A child of size 0
  // uses up the rest of the content, returns null with MP4_OK and so ends the list without an
  // error.
  while (*left > 0) {
    MP4Descriptor* child = nullptr;
    const MP4Status st = ReadDescriptorAt(s, &child, left, depth + 1);
    if (child == nullptr) return st;
    // Sorting by tag keeps the order within a list but not between lists. Writing goes list by
    // list, so children that were interleaved come out grouped.
    MP4Descriptor** list = &d->others;
    if (d->tag == MP4_TAG_ES_DESCRIPTOR && child->tag == MP4_TAG_DECODER_CONFIG) {
      list = &d->decoderConfigs;
    } else if (d->tag == MP4_TAG_ES_DESCRIPTOR && child->tag == MP4_TAG_SL_CONFIG) {
      list = &d->slConfigs;
    } else if (d->tag != MP4_TAG_ES_DESCRIPTOR && child->tag == MP4_TAG_ES_ID_INC) {
      list = &d->esIdIncs;
    }
    // Appended before the status is looked at: a child that failed half way still belongs to the
    // tree and is freed with it.
    Append(list, child);
    if (st != MP4_OK) return st;
  }
  return MP4_OK;
}

MP4Status ReadContent(MP4AtomStream* s, MP4Descriptor* d, uint64_t* left, uint32_t depth) {
  Fields f{s, left};
  MP4Status st = MP4_OK;
  switch (d->tag) {
    case MP4_TAG_INITIAL_OBJECT_DESCRIPTOR:
    case MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR: {
      uint16_t word = 0;
      // The word holds a 10-bit id, the URL flag, the inline profile flag and 4 low bits that are
      // ignored. 0x004F gives id 1 with both flags clear. A URL takes the place of the five
      // profile levels.
      st = f.Get(&word);
      d->objectDescriptorId = static_cast<uint16_t>(word >> 6);
      d->urlFlag = static_cast<uint8_t>((word >> 5) & 1);
      d->includeInlineProfileLevel = static_cast<uint8_t>((word >> 4) & 1);
      if (st == MP4_OK && d->urlFlag != 0) {
        st = ReadUrl(f, d);
      } else {
        for (uint8_t& p : d->profileLevels) {
          if (st == MP4_OK) st = f.Get(&p);
        }
      }
      return st == MP4_OK ? ReadChildren(s, d, left, depth) : st;
    }
    case MP4_TAG_ES_DESCRIPTOR: {
      // The flags decide which optional fields follow, in this fixed order: dependency, URL, OCR.
      // For example 0xA3 means dependent, no URL, an OCR stream and priority 3.
      uint8_t flags = 0;
      st = f.Get(&d->esId);
      if (st == MP4_OK) st = f.Get(&flags);
      d->streamDependence = static_cast<uint8_t>(flags >> 7);
      d->urlFlag = static_cast<uint8_t>((flags >> 6) & 1);
      d->ocrStream = static_cast<uint8_t>((flags >> 5) & 1);
      d->streamPriority = static_cast<uint8_t>(flags & 0x1F);
      if (st == MP4_OK && d->streamDependence != 0) st = f.Get(&d->dependsOnEsId);
      if (st == MP4_OK && d->urlFlag != 0) st = ReadUrl(f, d);
      if (st == MP4_OK && d->ocrStream != 0) st = f.Get(&d->ocrEsId);
      return st == MP4_OK ? ReadChildren(s, d, left, depth) : st;
    }
    case MP4_TAG_DECODER_CONFIG: {
      uint32_t word = 0;
      st = f.Get(&d->objectTypeIndication);
      if (st == MP4_OK) st = f.Get(&word);
      if (st == MP4_OK) st = f.Get(&d->maxBitrate);
      if (st == MP4_OK) st = f.Get(&d->avgBitrate);
      // Top 6 bits stream type, then the upstream bit, a bit that is ignored and a 24-bit buffer
      // size: 0x15001800 is type 5, not upstream, buffer 0x1800.
      d->streamType = static_cast<uint8_t>(word >> 26);
      d->upStream = static_cast<uint8_t>((word >> 25) & 1);
      d->bufferSizeDb = word & 0xFFFFFF;
      // Has to come after streamType and objectTypeIndication are set, as these choose how the
      // specific info is parsed. The info is optional, so content that ends here is complete.
      if (st == MP4_OK && *left > 0) st = MP4ReadDecoderSpecificInfo(s, d, left);
      return st;
    }
    case MP4_TAG_SL_CONFIG: return ReadSlConfig(f, d);
    case MP4_TAG_ES_ID_INC: return f.Get(&d->trackId);
    default: return ReadRaw(f, d);
  }
}

MP4Status ReadDescriptorAt(MP4AtomStream* s, MP4Descriptor** out, uint64_t* remaining,
                           uint32_t depth) {
  *out = nullptr;
  if (*remaining == 0) return MP4_OK;
  // The outermost descriptor has depth 0, so depth 8 is still read and 9 is refused. This bounds
  // the recursion here, and with it that of measuring, writing and freeing a tree that was read.
  if (depth > MP4_DESCRIPTOR_MAX_DEPTH) return MP4Error(MP4_ERR_MALFORMED);
  uint8_t tag = 0, sizeBytes = 0;
  uint32_t size = 0;
  MP4Status st = ReadTagAndSize(s, remaining, &tag, &size, &sizeBytes);
  if (st != MP4_OK) return st;
  if (size == 0) {
    // No descriptor: what is left stands for nothing.
    st = Fields{s, remaining}.Skip(*remaining);
    return st;
  }
  auto* d = new (std::nothrow) MP4Descriptor;
  if (d == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  d->tag = tag;
  d->size = size;
  // From here on the caller gets the record even when its content fails, so `*out` can be non-null
  // together with an error.
  d->sizeBytes = sizeBytes;
  *out = d;
  // The content gets a budget of its own, so a child cannot read into its siblings. The parent is
  // then charged for what was used: if a read of size 34 fails with 10 left, `*remaining` drops by
  // 24.
  uint64_t left = size;
  st = ReadContent(s, d, &left, depth);
  // Content a kind does not use (trailing bytes) is passed over.
  if (st == MP4_OK) st = Fields{s, &left}.Skip(left);
  *remaining -= size - left;
  return st;
}

}  // namespace

MP4Status MP4ReadDescriptor(MP4AtomStream* s, MP4Descriptor** out, uint64_t* remaining) {
  return ReadDescriptorAt(s, out, remaining, 0);
}

uint32_t MP4DescriptorLength(const MP4Descriptor* d) {
  if (d == nullptr) return 0;
  const uint32_t content = ContentLength(d);
  // One byte for the tag, then the size field and the content. An ES id record with 4 content
  // bytes is 6 bytes long with a 1-byte size field and 9 with a 4-byte one.
  return 1 + SizeFieldBytes(content, d->sizeBytes) + content;
}

MP4Status MP4WriteDescriptor(MP4AtomStream* s, const MP4Descriptor* d) {
  mp4io::Writer w{s};
  // The size comes from ContentLength and not from `d->size`, so fields and children may be
  // changed after reading. The status is picked up from `w.st` further down.
  WriteTagAndSize(w, d->tag, ContentLength(d), d->sizeBytes);
  switch (d->tag) {
    case MP4_TAG_INITIAL_OBJECT_DESCRIPTOR:
    case MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR:
      // The 4 low bits are written as ones whatever was read: id 1 with no flags gives 0x004F.
      w.Put(static_cast<uint16_t>(d->objectDescriptorId << 6 | (d->urlFlag & 1) << 5 |
                                  (d->includeInlineProfileLevel & 1) << 4 | 0xF));
      if (d->urlFlag != 0) {
        w.Put(d->urlLength).Raw(d->url, d->urlLength);
      } else {
        w.Raw(d->profileLevels, sizeof d->profileLevels);
      }
      // Children go straight to the stream and not through `w`, so they may start only after the
      // fields above went out without an error; their status is then carried in `w.st`.
      if (w.st == MP4_OK) w.st = WriteList(s, d->esIdIncs);
      if (w.st == MP4_OK) w.st = WriteList(s, d->others);
      return w.st;
    case MP4_TAG_ES_DESCRIPTOR:
      w.Put(d->esId).Put(static_cast<uint8_t>((d->streamDependence & 1) << 7 |
                                              (d->urlFlag & 1) << 6 | (d->ocrStream & 1) << 5 |
                                              (d->streamPriority & 0x1F)));
      if (d->streamDependence != 0) w.Put(d->dependsOnEsId);
      if (d->urlFlag != 0) w.Put(d->urlLength).Raw(d->url, d->urlLength);
      if (d->ocrStream != 0) w.Put(d->ocrEsId);
      if (w.st == MP4_OK) w.st = WriteList(s, d->decoderConfigs);
      if (w.st == MP4_OK) w.st = WriteList(s, d->slConfigs);
      if (w.st == MP4_OK) w.st = WriteList(s, d->others);
      return w.st;
    case MP4_TAG_DECODER_CONFIG:
      // The bit below the upstream bit is written as 1: type 5 with buffer 0x1800 gives
      // 0x15001800. The masks keep an oversized field from spilling into its neighbours.
      w.Put(d->objectTypeIndication)
          .Put(static_cast<uint32_t>(uint32_t(d->streamType & 0x3F) << 26 |
                                     uint32_t(d->upStream & 1) << 25 | 1u << 24 |
                                     (d->bufferSizeDb & 0xFFFFFF)))
          .Put(d->maxBitrate)
          .Put(d->avgBitrate);
      if (w.st == MP4_OK) w.st = MP4WriteDecoderSpecificInfo(s, d);
      return w.st;
    case MP4_TAG_SL_CONFIG:
      w.Put(d->predefined);
      if (d->predefined == 0) {
        w.Put(d->slFlags).Put(d->timeStampResolution).Put(d->ocrResolution);
        w.Put(d->timeStampLength).Put(d->ocrLength).Put(d->auLength).Put(d->instantBitrateLength);
        w.Put(static_cast<uint16_t>((d->degradationPriorityLength & 0xF) << 12 |
                                    (d->auSeqNumLength & 0x1F) << 7 |
                                    (d->packetSeqNumLength & 0x1F) << 2 | 3));
        if ((d->slFlags & MP4_SL_DURATION) != 0) {
          w.Put(d->timeScale).Put(d->accessUnitDuration).Put(d->compositionUnitDuration);
        }
        if ((d->slFlags & MP4_SL_USE_TIME_STAMPS) == 0) {
          PutNumber(w, d->timeStampLength / 8u, d->startDecodingTimeStamp);
          PutNumber(w, d->timeStampLength / 8u, d->startCompositionTimeStamp);
        }
        // The top bit announces the OCR id, the next is 0 and the low six are ones.
        w.Put(static_cast<uint8_t>(d->slOcrStream != 0 ? 0xBF : 0x3F));
        if (d->slOcrStream != 0) w.Put(d->slOcrEsId);
      } else if (d->predefined == 1) {
        w.Put(static_cast<uint32_t>(d->startDecodingTimeStamp))
            .Put(static_cast<uint32_t>(d->startCompositionTimeStamp));
      } else if (d->predefined != 2) {
        w.Raw(d->raw, d->rawLength);
      }
      return w.st;
    case MP4_TAG_ES_ID_INC: return w.Put(d->trackId).st;
    default: return w.Raw(d->raw, d->rawLength).st;
  }
}

// Walks siblings in a loop and recurses only into children, so a long list does not deepen the
// stack. Null is an empty list. Buffers came from malloc and records from new, hence the mix of
// free and delete.
void MP4FreeDescriptor(MP4Descriptor* d) {
  while (d != nullptr) {
    // Taken before the record is deleted, as `d->next` cannot be read afterwards.
    MP4Descriptor* next = d->next;
    std::free(d->url);
    std::free(d->raw);
    MP4FreeDescriptor(d->esIdIncs);
    MP4FreeDescriptor(d->others);
    MP4FreeDescriptor(d->decoderConfigs);
    MP4FreeDescriptor(d->slConfigs);
    if (d->specificInfo != nullptr) {
      std::free(d->specificInfo->data);
      delete d->specificInfo;
    }
    delete d;
    d = next;
  }
}

MP4Status MP4ParseAudioSpecificConfig(const uint8_t* bytes, uint32_t length,
                                      MP4DecoderSpecificInfo* info) {
  MP4BitStream bs;
  MP4BitStream* p = nullptr;
  if (MP4BitStreamOpen(const_cast<uint8_t*>(bytes), length, &p) != MP4_OK) {
    return MP4Error(MP4_ERR_NO_MEMORY);
  }
  bs = *p;
  MP4BitStreamClose(p);
  info->audioObjectType = static_cast<uint8_t>(bs.readBits(&bs, 5));
  info->frequencyIndex = static_cast<uint8_t>(bs.readBits(&bs, 4));
  // The index has 4 bits, so 15 is the one value outside the table, and it is caught before the
  // lookup. The 24-bit frequency sits between the index and the channels, so the reads have to
  // stay in this order.
  info->samplingFrequency = info->frequencyIndex == MP4_EXPLICIT_FREQUENCY_INDEX
                                ? bs.readBits(&bs, 24)
                                : MP4SamplingFrequencies[info->frequencyIndex];
  info->channelConfiguration = static_cast<uint8_t>(bs.readBits(&bs, 4));
  // One check after the reads covers them all: a negative position counts as malformed. The fields
  // of `info` have been overwritten by then.
  return bs.tellBits(&bs) < 0 ? MP4Error(MP4_ERR_MALFORMED) : MP4_OK;
}

uint32_t MP4BuildAudioSpecificConfig(const MP4DecoderSpecificInfo* info, uint8_t out[5]) {
  // The fields fill 13 or 37 bits, and the last 3 bits of the 2 or 5 bytes stay zero from this.
  // Object type 2, index 4 and 2 channels give 12 10.
  std::memset(out, 0, 5);
  const bool explicitRate = info->frequencyIndex == MP4_EXPLICIT_FREQUENCY_INDEX;
  const uint32_t length = explicitRate ? 5 : 2;
  MP4BitStream* bs = nullptr;
  if (MP4BitStreamOpen(out, length, &bs) != MP4_OK) return 0;
  bs->writeBits(bs, info->audioObjectType, 5);
  bs->writeBits(bs, info->frequencyIndex, 4);
  if (explicitRate) bs->writeBits(bs, info->samplingFrequency, 24);
  bs->writeBits(bs, info->channelConfiguration, 4);
  MP4BitStreamClose(bs);
  return length;
}

namespace {

// The audio fields of a QCP file header: the codec by its GUID, and the sampling rate. The
// header stays inside the descriptor's bytes; a shorter one is malformed.
constexpr uint32_t kQcpGuidAt = 14;
constexpr uint32_t kQcpRateAt = 118;
MP4Status ParseQcpHeader(const uint8_t* b, uint32_t n, MP4Descriptor* config,
                         MP4DecoderSpecificInfo* info) {
  // Content without this mark is accepted and leaves `config` and `info` unchanged.
  if (n < 4 || std::memcmp(b, "QLCM", 4) != 0) return MP4_OK;
  // The rate is the last field used, so 120 bytes are enough for every access below.
  if (n < kQcpRateAt + 2) return MP4Error(MP4_ERR_MALFORMED);
  // Little-endian, unlike the descriptor fields: 41 6D 7F 5E is 0x5E7F6D41. Only the first 4 bytes
  // of the GUID are compared.
  const uint32_t guid = uint32_t(b[kQcpGuidAt]) | uint32_t(b[kQcpGuidAt + 1]) << 8 |
                        uint32_t(b[kQcpGuidAt + 2]) << 16 | uint32_t(b[kQcpGuidAt + 3]) << 24;
  // Covers two values, 0x5E7F6D41 and 0x5E7F6D42. The object type of the parent config is replaced
  // as well, so a later write carries the value chosen here.
  if (guid >= 0x5E7F6D41 && guid < 0x5E7F6D43) {
    config->objectTypeIndication = 0xE1;
    info->audioObjectType = 31;
  } else if (guid == 0xE689D48D) {
    config->objectTypeIndication = 0xD1;
    info->audioObjectType = 30;
  } else {
    config->objectTypeIndication = 0xFF;
    info->audioObjectType = 0;
  }
  // Little-endian too: 40 1F is 8000. With the explicit index set below, a config built from these
  // fields is 5 bytes long.
  info->samplingFrequency = uint32_t(b[kQcpRateAt]) | uint32_t(b[kQcpRateAt + 1]) << 8;
  info->frequencyIndex = MP4_EXPLICIT_FREQUENCY_INDEX;
  info->channelConfiguration = 1;
  return MP4_OK;
}

}  // namespace

MP4Status MP4ReadDecoderSpecificInfo(MP4AtomStream* s, MP4Descriptor* config,
                                     uint64_t* remaining) {
  uint8_t tag = 0, sizeBytes = 0;
  uint32_t size = 0;
  MP4Status st = ReadTagAndSize(s, remaining, &tag, &size, &sizeBytes);
  // A size of 0 means no info: specificInfo stays null and only the tag and size bytes have been
  // used.
  if (st != MP4_OK || size == 0) return st;
  auto* info = new (std::nothrow) MP4DecoderSpecificInfo;
  if (info == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  // Attached before the content is read, so that a failure below leaves it to MP4FreeDescriptor.
  config->specificInfo = info;
  info->tag = tag;
  info->size = size;
  info->sizeBytes = sizeBytes;
  st = Fields{s, remaining}.Bytes(size, &info->data);
  if (st != MP4_OK) return st;
  // While `data` is set, writing copies these bytes back unchanged and ignores the parsed fields.
  // To change the output through the fields, `data` has to be freed and set to null.
  info->dataLength = size;
  if (config->streamType == MP4_STREAM_TYPE_VISUAL) {
    MP4BitStream* bs = nullptr;
    st = MP4BitStreamOpen(info->data, size, &bs);
    if (st == MP4_OK) st = MP4ParseVisualHeaders(bs, &info->visual);
    MP4BitStreamClose(bs);
  } else if (config->streamType == MP4_STREAM_TYPE_AUDIO) {
    if (config->objectTypeIndication == MP4_OTI_QCELP) {
      // Only the fields are kept: writing builds an audio specific config from them.
      st = ParseQcpHeader(info->data, size, config, info);
      std::free(info->data);
      info->data = nullptr;
      info->dataLength = 0;
    } else {
      st = MP4ParseAudioSpecificConfig(info->data, size, info);
    }
  }
  return st;
}

uint32_t MP4DecoderSpecificInfoLength(const MP4Descriptor* config) {
  const MP4DecoderSpecificInfo* info = config->specificInfo;
  if (info == nullptr) return 0;
  uint32_t content = info->dataLength;
  // Without stored bytes the length is that of the record to be rebuilt: 2 or 5 for audio, found
  // by building it into a scratch array, otherwise `info->size`.
  if (info->data == nullptr) {
    uint8_t asc[5];
    content = config->streamType == MP4_STREAM_TYPE_AUDIO ? MP4BuildAudioSpecificConfig(info, asc)
                                                          : info->size;
  }
  return 1 + SizeFieldBytes(content, info->sizeBytes) + content;
}

MP4Status MP4WriteDecoderSpecificInfo(MP4AtomStream* s, const MP4Descriptor* config) {
  const MP4DecoderSpecificInfo* info = config->specificInfo;
  if (info == nullptr) return MP4_OK;
  mp4io::Writer w{s};
  if (info->data != nullptr) {
    WriteTagAndSize(w, info->tag, info->dataLength, info->sizeBytes);
    return w.Raw(info->data, info->dataLength).st;
  }
  if (config->streamType == MP4_STREAM_TYPE_AUDIO) {
    uint8_t asc[5];
    const uint32_t n = MP4BuildAudioSpecificConfig(info, asc);
    WriteTagAndSize(w, info->tag, n, info->sizeBytes);
    return w.Raw(asc, n).st;
  }
  // Zeroed, so headers shorter than `info->size` are padded and the record fills the length
  // announced for it. The extra byte keeps the request above zero bytes when the size is 0.
  auto* buffer = static_cast<uint8_t*>(std::calloc(info->size + 1, 1));
  if (buffer == nullptr) return MP4Error(MP4_ERR_NO_MEMORY);
  MP4Status st = MP4_OK;
  if (config->streamType == MP4_STREAM_TYPE_VISUAL) {
    MP4BitStream* bs = nullptr;
    st = MP4BitStreamOpen(buffer, info->size, &bs);
    if (st == MP4_OK) st = MP4WriteVisualHeaders(bs, &info->visual);
    MP4BitStreamClose(bs);
  }
  WriteTagAndSize(w, info->tag, info->size, info->sizeBytes);
  w.Raw(buffer, info->size);
  std::free(buffer);
  // A failed rebuild is reported only after the record has been written at its full size, and it
  // takes precedence over a write error.
  return st != MP4_OK ? st : w.st;
}

// --- esds and iods

namespace {

MP4Status DescriptorAtomRead(MP4AtomStream* s, MP4Atom** slot, uint64_t* left) {
  auto* p = mp4io::Payload<MP4DescriptorAtom>(*slot);
  mp4io::Reader r{s, left};
  const MP4Status st = r.Full(&p->header);
  // Reads a single root descriptor; bytes after it stay counted in `*left`. On failure the partial
  // tree hangs on the payload, where DescriptorAtomDestroy finds it.
  return st == MP4_OK ? MP4ReadDescriptor(s, &p->root, left) : st;
}
MP4Status DescriptorAtomWrite(MP4AtomStream* s, MP4Atom* atom) {
  const auto* p = mp4io::Payload<MP4DescriptorAtom>(atom);
  MP4Status st = MP4WriteFullAtomHeader(s, &p->header);
  if (st == MP4_OK && p->root != nullptr) st = MP4WriteDescriptor(s, p->root);
  return st;
}
uint64_t DescriptorAtomSize(MP4Atom* atom) {
  // The 4 bytes are the version and flags of a full atom. An empty root adds 0, matching
  // DescriptorAtomWrite, which then writes the header alone.
  return MP4AtomHeaderSize(atom) + 4 + MP4DescriptorLength(mp4io::Payload<MP4DescriptorAtom>(atom)->root);
}
// Releases the tree and the payload but not the atom itself.
void DescriptorAtomDestroy(MP4Atom* atom) {
  auto* p = mp4io::Payload<MP4DescriptorAtom>(atom);
  MP4FreeDescriptor(p->root);
  delete p;
  atom->payload = nullptr;
}

}  // namespace

MP4Atom* MP4NewDescriptorAtom(const char* name) {
  auto* atom = new (std::nothrow) MP4Atom;
  if (atom == nullptr) return nullptr;
  // The four functions set below cast the payload to this type, so it must not be swapped for
  // another one. It starts with a null root, which can be written and measured as it is.
  atom->payload = new (std::nothrow) MP4DescriptorAtom;
  if (atom->payload == nullptr) {
    delete atom;
    return nullptr;
  }
  atom->name = name;
  atom->read = DescriptorAtomRead;
  atom->write = DescriptorAtomWrite;
  atom->calculateSize = DescriptorAtomSize;
  atom->destroy = DescriptorAtomDestroy;
  return atom;
}
