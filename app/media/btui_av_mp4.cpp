/*
 * Analyses an MP4 file, traces what it finds and decides whether its audio or video can be
 * streamed. The entry point reads the top-level atoms into a list, walks the movie's tracks and
 * stops at the first that yields a stream kind, then builds the codec information. The request
 * carries the result between the steps: the entry and descriptor reports set its kind, level and
 * codec, and a later check of the sample tables may take the kind back. User data and unknown
 * atoms are reported afterwards, and the atom list is freed last, since the reports read from it.
 */
#include "app/media/btui_av_mp4.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_bitstream.h"
#include "codec/mp4/mp4_descriptor.h"
#include "codec/mp4/mp4_es_stats.h"
#include "codec/mp4/mp4_kinds.h"
#include "codec/mp4/mp4_sample_entries.h"
#include "codec/mp4/mp4_stream.h"
#include "host/host_paths.h"
#include "os/fs.h"
#include "stack/vdp/vdp_api.h"

namespace {

constexpr char kUnimplemented[] = "UnimplementedAtom";
constexpr UINT32 kMidiPiece = 1024;
constexpr uint8_t kOtiMpeg4Audio = 0x40;
constexpr uint8_t kOtiMpeg2AacLc = 0x67;
constexpr uint8_t kOtiMpeg2Audio = 0x69;
constexpr uint8_t kOtiMpeg4Visual = 0x20;
constexpr uint8_t kOtiJpeg = 0x6C;
constexpr UINT8 kH263Level = 0x80;
constexpr UINT8 kVideoMediaType = 1;
// A sample of at most this many bytes is not counted as a frame.
constexpr uint32_t kSmallestFrame = 6;

// An unchecked cast: P has to be the payload type the parser gives that atom. A null atom yields
// null, so lookups can be chained without a test at each step.
template <typename P>
P* Of(MP4Atom* a) { return a == nullptr ? nullptr : static_cast<P*>(a->payload); }

// Looks at direct children only, where Below hands the children to a search that also finds deeper
// atoms, such as the stsd under a trak. Use this one where an atom of the same type further down
// must not match.
MP4Atom* Child(MP4Atom* parent, const char (&type)[5]) {
  if (parent == nullptr) return nullptr;
  for (MP4Atom* a = parent->children; a != nullptr; a = a->next)
    if (a->type == MP4Type(type)) return a;
  return nullptr;
}
MP4Atom* Below(MP4Atom* parent, const char (&type)[5]) {
  return parent == nullptr ? nullptr : MP4FindAtom(parent->children, MP4Type(type));
}

// Every report line: a debug trace, cut to the line buffer.
void Report(const char* fmt, ...) {
  char line[BTUI_AV_MP4_LINE_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // The text goes through %s, so a percent sign taken from the file is not read as a format.
  APPL_TRACE_DEBUG("%s", line);
}

// A line assembled piece by piece.
class Line {
 public:
  // vsnprintf returns the length it wanted, not what it wrote, so the sum is capped: 50 characters
  // added with 10 left set len_ to the maximum, and later pieces are ignored. The buffer has one
  // byte more for the terminator.
  void Add(const char* fmt, ...) {
    if (len_ >= BTUI_AV_MP4_LINE_MAX) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    if (n > 0) len_ = std::min(BTUI_AV_MP4_LINE_MAX, len_ + static_cast<size_t>(n));
  }
  void Send() { APPL_TRACE_DEBUG("%s", buf_); }

 private:
  char buf_[BTUI_AV_MP4_LINE_MAX + 1] = {};
  size_t len_ = 0;
};

// A four-character code from the file, fit for a trace line.
std::string Code(uint32_t t) {
  // The first character is the highest byte: 0x6D6F6F76 reads moov.
  const char c[4] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
  return EscapeControlChars(std::string_view(c, 4));
}
std::string Text(const char* p) { return p == nullptr ? std::string() : EscapeControlChars(p); }

// ext must be given in lower case, as only the name's characters are lowered. A name shorter than
// ext never matches.
bool EndsWithNoCase(const std::string& s, const char* ext) {
  const size_t n = std::strlen(ext);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char a = s[s.size() - n + i];
    if (std::tolower(static_cast<unsigned char>(a)) != ext[i]) return false;
  }
  return true;
}

// head has to hold exactly one %d for the length and leave a bracket open, which is closed here.
// Long headers are cut at the line limit.
void HeaderDump(const tBTUI_AV_MP4_INFO_REQ* req, const char* head, const uint8_t* p, uint32_t len) {
  if ((req->flags & BTUI_AV_MP4_NO_HDR_DUMP) != 0 || p == nullptr || len == 0) return;
  Line l;
  l.Add(head, static_cast<int>(len));
  for (uint32_t i = 0; i < len; ++i) l.Add("%02x", p[i]);
  l.Add("]");
  l.Send();
}

// Depth first, returning the first match in file order. Media data is passed over, since mdat
// holds samples and not atoms.
MP4Atom* FindNamed(MP4Atom* first, const char* name) {
  for (MP4Atom* a = first; a != nullptr; a = a->next) {
    if (a->type == MP4Type("mdat")) continue;
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a;
    if (MP4Atom* f = FindNamed(a->children, name)) return f;
  }
  return nullptr;
}
void ListNamed(MP4Atom* first, const char* name) {
  for (MP4Atom* a = first; a != nullptr; a = a->next) {
    if (a->type == MP4Type("mdat")) continue;
    // A match is printed and not entered, so atoms nested in an unknown one are not listed.
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) {
      Report("'%s' ", Code(a->type).c_str());
      continue;
    }
    ListNamed(a->children, name);
  }
}

// Null means an unknown type, which the caller reports with its raw value. sevc and evrc share one
// line.
const char* StreamLine(uint32_t type) {
  switch (type) {
    case MP4Type("mp4v"): return "VIDEO mp4v MP4_ST_MPEG4_VISUAL_TYPE";
    case MP4Type("mp4a"): return "AUDIO mp4a MP4_ST_MPEG4_AUDIO_TYPE";
    case MP4Type("avc1"): return "VIDEO h264 MP4_ST_H264_TYPE";
    case MP4Type("mp4s"): return "SAMPLE mp4s MP4_ST_MPEG4_SAMPLE_TYPE";
    case MP4Type("s263"): return "VIDEO h263 MP4_ST_MPEG4_H263_TYPE";
    case MP4Type("samr"): return "AUDIO amr MP4_ST_MPEG4_AMR_TYPE";
    case MP4Type("sevc"):  // after its own line
    case MP4Type("evrc"): return "AUDIO evrc MP4_ST_MPEG4_EVRC2_TYPE";
    default: return nullptr;
  }
}

// The names start with a space because they follow QuickTime directly in the report. Null also
// tells EntryReport that the entry is none of these.
const char* QuickTimeName(uint32_t type) {
  switch (type) {
    case MP4Type("SVQ1"): return " Sorenson Vector Quantizer #1";
    case MP4Type("SVQ3"): return " Sorenson Vector Quantizer #3";
    case MP4Type("cvid"): return " Cinepak";
    case MP4Type("jpeg"): return " JPEG";
    case MP4Type("raw "): return " Uncompressed RGB";
    case MP4Type("Yuv2"): return " Uncompressed YUV422";
    case MP4Type("smc "): return " Graphics";
    case MP4Type("rle "): return " Animation";
    case MP4Type("rpza"): return " Apple Video";
    case MP4Type("kpcd"): return " Kodak Photo CD";
    case MP4Type("mpeg"): return " MPEG";
    case MP4Type("mjpa"): return " Motion-JPEG (format A)";
    case MP4Type("mjpb"): return " Motion-JPEG (format B)";
    default: return nullptr;
  }
}

// Only exact rates match: 44100 gives 0x0100, while 44000 gives 0, an element with no frequency
// set.
UINT16 FreqBit(uint32_t hz) {
  static constexpr struct { uint32_t hz; UINT16 bit; } kBits[] = {
      {8000, 0x8000},  {11025, 0x4000}, {12000, 0x2000}, {16000, 0x1000},
      {22050, 0x0800}, {24000, 0x0400}, {32000, 0x0200}, {44100, 0x0100},
      {48000, 0x0080}, {64000, 0x0040}, {88200, 0x0020}, {96000, 0x0010}};
  for (const auto& b : kBits)
    if (b.hz == hz) return b.bit;
  return 0;
}

// The track's numbers the report lines share.
struct TrackFigures {
  double seconds = 0;       // D, at least 1.0
  double shown = 0;         // the real duration
  uint32_t count = 0;       // samples
  uint32_t max_frame = 0;
  uint32_t frames = 0;
  double frame_rate = 0, claimed_rate = 0, sync_rate = 0;
  uint32_t avg_bitrate = 0;
  bool has_sync = false;
  bool enhanced = false;
};

void FrameRateLine(const TrackFigures& f) {
  Report("    (MP4 samples: FrameRate = %.1f fps, MaxFrameSize = %d bytes)", f.frame_rate,
         static_cast<int>(f.max_frame));
}
// Without a sync table every sample is a sync sample in MP4, so the full frame rate is shown.
void IFrameLine(const TrackFigures& f, const char* what = "MP4") {
  Report("    (%s samples: I-FrameRate = %.1f fps)", what, f.has_sync ? f.sync_rate : f.frame_rate);
}

void FreqLine(const MP4DecoderSpecificInfo* dsi, uint32_t avg, A2D_M24_CIE* codec) {
  Line l;
  l.Add("    (Freq = %.2f kHz", dsi->samplingFrequency / 1000.0);
  // Only one and two channels set the channel bits; other layouts leave codec->chnl as it was. A
  // null codec makes this a report only.
  if (dsi->channelConfiguration == 1) {
    l.Add(", Channels = mono, AveBitrate = %d)", static_cast<int>(avg));
    if (codec) codec->chnl = 0x08;
  } else if (dsi->channelConfiguration == 2) {
    l.Add(", Channels = stereo, AveBitrate = %d)", static_cast<int>(avg));
    if (codec) codec->chnl = 0x04;
  }
  l.Send();
}

void AudioStream(tBTUI_AV_MP4_INFO_REQ* req, const MP4Descriptor* cfg, const TrackFigures& f) {
  const MP4DecoderSpecificInfo* dsi = cfg->specificInfo;
  if (dsi == nullptr) return;
  const double d = f.shown;
  switch (cfg->objectTypeIndication) {
    case kOtiMpeg4Audio:
    case kOtiMpeg2AacLc: {
      if (cfg->objectTypeIndication == kOtiMpeg2AacLc) {
        req->codec.obj_type = 0x80;
        Report("  AAC LC Audio Stream (13818-7 AAC LC) %.1f sec:", d);
      }
      req->kind = BTUI_AV_MP4_KIND_AAC;
      switch (dsi->audioObjectType) {
        case 1: Report("  AAC main Audio Stream (14496-3 AAC main) %.1f sec:", d); break;
        case 2:
          req->codec.obj_type = 0x40;
          Report("  AAC LC Audio Stream (14496-3 AAC LC) %.1f sec:", d);
          break;
        case 4:
          req->codec.obj_type = 0x20;
          Report("  AAC LTP Audio Stream (14496-3 AAC LTP) %.1f sec:", d);
          break;
        case 6:
          req->codec.obj_type = 0x10;
          Report("  AAC Scalable Audio Stream (14496-3 AAC Scalable) %.1f sec:", d);
          break;
        case 22: Report("  AAC ER BSAC Audio Stream (14496-3 BSAC) %.1f sec:", d); break;
        default: Report("  AAC Audio Stream (unknown object type - see parsed output) %.1f sec:", d); break;
      }
      // obj_type is still 0 after MPEG-4 profiles that set no bit above, such as AAC main or BSAC,
      // so those are reported but not streamed. This needs the field to be 0 on entry.
      if (req->codec.obj_type == 0) {
        req->kind = BTUI_AV_MP4_KIND_NONE;
      } else {
        // An average rate of 0 is how the descriptor marks a variable bit rate; the mask keeps the
        // value inside its field.
        req->codec.vbr = cfg->avgBitrate == 0;
        req->codec.bitrate = cfg->avgBitrate & A2D_M24_IE_BITRATE_MSK;
        req->codec.samp_freq = FreqBit(dsi->samplingFrequency);
      }
      FreqLine(dsi, cfg->avgBitrate, &req->codec);
      FrameRateLine(f);
      HeaderDump(req, "[Writing header of %d bytes: 0x", dsi->data, dsi->dataLength);
      break;
    }
    case kOtiMpeg2Audio:
      Report("  MP3 Audio Stream (%.1f sec):", d);
      FreqLine(dsi, cfg->avgBitrate, nullptr);
      req->kind = BTUI_AV_MP4_KIND_MP3;
      FrameRateLine(f);
      break;
    case 0x82:
    case 0xD1:
      Report("  EVRC Audio Stream (old style format):");
      FrameRateLine(f);
      HeaderDump(req, "[Writing header of %d bytes: 0x", dsi->data, dsi->dataLength);
      break;
    case MP4_OTI_QCELP:
      Report("  QCELP13k Audio Stream (%.1f sec):", d);
      Report("    (Freq = %.2f kHz", dsi->samplingFrequency / 1000.0);
      break;
    default: break;
  }
}

void VisualStream(tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* moov, const MP4Descriptor* cfg,
                  const TrackFigures& f) {
  const MP4DecoderSpecificInfo* dsi = cfg->specificInfo;
  if (cfg->objectTypeIndication == kOtiJpeg) {
    Report("  JPEG Video Stream (%.1f sec):", f.shown);
    Report("    (MP4 samples: Count = %ld, MaxFrameSize = %d bytes)", static_cast<long>(f.count),
           static_cast<int>(f.max_frame));
    return;
  }
  if (cfg->objectTypeIndication != kOtiMpeg4Visual) return;
  if (dsi == nullptr) {
    Report(" No decoder specific info in visual stream");
    return;
  }
  const MP4VisualHeaders& v = dsi->visual;
  Report(v.scalability != 0 || f.enhanced ? "  MPEG4 Enhanced Video Stream (%.1f sec):"
                                          : "  MPEG4 Video Stream (%.1f sec):",
         f.shown);
  // The initial object descriptor states the visual profile and level for the whole file. Without
  // one, or with a URL in its place, the kind stays unset and the track is only reported.
  const MP4Descriptor* iod = Of<MP4DescriptorAtom>(Child(moov, "iods")) != nullptr
                                 ? Of<MP4DescriptorAtom>(Child(moov, "iods"))->root
                                 : nullptr;
  if (iod != nullptr &&
      (iod->tag == MP4_TAG_INITIAL_OBJECT_DESCRIPTOR || iod->tag == MP4_TAG_MP4_INITIAL_OBJECT_DESCRIPTOR) &&
      iod->urlFlag == 0) {
    static constexpr UINT8 kLevels[4] = {0, 0x10, 0x20, 0x40};
    const uint8_t pli = iod->profileLevels[3];
    // Only values 1 to 3 are streamed: 2 becomes 0x20, while 0 or 4 clears the kind.
    if (pli >= 1 && pli <= 3) {
      req->kind = BTUI_AV_MP4_KIND_MPEG4;
      req->level = kLevels[pli];
    } else {
      req->kind = BTUI_AV_MP4_KIND_NONE;
    }
  }
  Report("    (Width = %d, Height = %d, AveBitrate = %d (%d claimed))", v.width & 0x1FFF, v.height & 0x1FFF,
         static_cast<int>(f.avg_bitrate), static_cast<int>(cfg->avgBitrate));
  Report("    (MP4 samples: FrameRate = %.1f fps (%.1f claimed), MaxFrameSize = %d bytes)", f.frame_rate,
         f.claimed_rate, static_cast<int>(f.max_frame));
  IFrameLine(f);
  HeaderDump(req, "[Writing header of %d bytes: 0x", dsi->data, dsi->dataLength);
}

// The variant decides which stream gets the full analysis. The other one gets a single line and
// cannot set the kind, so an audio track never ends a video search, or the reverse.
void StreamTypeReport(tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* moov, const MP4Descriptor* cfg,
                      const TrackFigures& f) {
  const bool video = req->variant == BTUI_AV_MP4_VIDEO;
  const long count = static_cast<long>(f.count);
  switch (cfg->streamType) {
    case 1:
      Report("  Object Descriptor Stream (%.1f sec):", f.shown);
      Report("    (MP4 samples: Count = %ld", count);
      break;
    case 2:
      Report("  Clock Reference Stream (%.1f sec):", f.shown);
      Report("    (MP4 samples: Count = %ld", count);
      break;
    case 3:
      Report("  Scene Descriptor Stream (%.1f sec):", f.shown);
      Report("    (MP4 samples: Count = %ld", count);
      break;
    case MP4_STREAM_TYPE_VISUAL:
      if (video)
        VisualStream(req, moov, cfg, f);
      else
        Report("  Visual Stream (%.1f sec):", f.shown);
      break;
    case MP4_STREAM_TYPE_AUDIO:
      if (video)
        Report("  Audio Stream (%.1f sec):", f.shown);
      else
        AudioStream(req, cfg, f);
      break;
    case 8:
      Report("  Object Content Information Stream (%.1f sec):", f.shown);
      Report("    (MP4 samples: Count = %ld)", count);
      break;
    case MP4_STREAM_TYPE_TEXT:
      Report("  Text Stream (%.1f sec):", f.shown);
      FrameRateLine(f);
      if (cfg->specificInfo != nullptr && cfg->specificInfo->data != nullptr) {
        Line l;
        l.Add("[Text header of %d bytes: 0x", static_cast<int>(cfg->specificInfo->dataLength));
        for (uint32_t i = 0; i < cfg->specificInfo->dataLength; ++i) l.Add("%02x", cfg->specificInfo->data[i]);
        l.Add("]");
        l.Send();
      } else {
        Report("[No text specific header]");
      }
      break;
    default: break;
  }
}

// The decoder configuration of an entry's ES descriptor, or null.
const MP4Descriptor* DecoderConfig(MP4Atom* entry) {
  MP4Atom* esds = nullptr;
  MP4Atom* first = entry->children;
  // QuickTime files put the descriptor inside a wave atom, behind an frma atom, and plain MP4
  // files put it first in the entry. The type test below catches anything else found in its place.
  if (entry->type == MP4Type("mp4a") && first != nullptr && first->type == MP4Type("wave")) {
    first = first->children;
    while (first != nullptr && first->type == MP4Type("frma")) first = first->next;
    esds = first;  // taken as the esds whatever its type says
  } else if (first != nullptr && first->type == MP4Type("esds")) {
    esds = first;
  }
  if (esds == nullptr || esds->type != MP4Type("esds")) return nullptr;
  const MP4Descriptor* es = Of<MP4DescriptorAtom>(esds)->root;
  if (es == nullptr || es->tag != MP4_TAG_ES_DESCRIPTOR) return nullptr;
  return es->decoderConfigs;
}

void TraceGap(void*, uint32_t pic_count, uint64_t modulus, uint32_t frame_num, uint32_t prev) {
  Report("Gap in frames at frame num = %d: (mod %d) => frame_num = %d, prev_ref_frame_num = %d",
         static_cast<int>(pic_count), static_cast<int>(modulus), static_cast<int>(frame_num), static_cast<int>(prev));
}
void TraceOutOfOrder(void*, uint32_t slice_count) {
  Report("Out of order picture on frame %d", static_cast<int>(slice_count));
}

void H264Report(tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* entry, const TrackFigures& f) {
  Report("  H264 Video Stream (%.1f sec):", f.shown);
  MP4Atom* avcc_atom = Below(entry, "avcC");
  auto* avcc = Of<MP4AvcConfig>(avcc_atom);
  if (avcc == nullptr) return;
  // Set before the parameter sets are read, so damaged ones do not change the kind. The entry
  // point keeps this kind but builds no codec information for it.
  if (req->variant == BTUI_AV_MP4_VIDEO) req->kind = BTUI_AV_MP4_KIND_H264;
  const char* name = avcc->profile == 66 ? " <Baseline>" : avcc->profile == 77 ? " <Main>"
                     : avcc->profile == 88 ? " <Extended>" : "";
  Report("    (Profile = %d%s, Level = %.1f)", avcc->profile, name, avcc->level / 10.0);
  auto* info = new MP4H264Info;
  MP4BitStream* bs = nullptr;
  if (avcc->converted != nullptr && MP4BitStreamOpen(avcc->converted, avcc->convertedLength, &bs) == MP4_OK) {
    MP4ParseH264ParameterSets(bs, info);
    MP4BitStreamClose(bs);
  }
  static constexpr struct { uint8_t flag, claim; const char* text; } kSets[3] = {
      {MP4_H264_CONSTRAINT_SET0, 0x80, "    (constriant_set0_flag = %d (claimed %d) <Baseline>)"},
      {MP4_H264_CONSTRAINT_SET1, 0x40, "    (constriant_set1_flag = %d (claimed %d) <Main>)"},
      {MP4_H264_CONSTRAINT_SET2, 0x20, "    (constriant_set2_flag = %d (claimed %d) <Extended>)"}};
  // The flag comes from the parsed parameter sets and the claim from the avcC profile byte. A line
  // appears if either is set, so a file that claims 0x40 without the flag shows 0 (claimed 1).
  for (const auto& s : kSets) {
    const int set = (info->flags & s.flag) != 0, claimed = (avcc->profileCompatibility & s.claim) != 0;
    if (set || claimed) Report(s.text, set, claimed);
  }
  Report("    (Width = %d, Height = %d, RefFrames = %d, AveBitrate = %d)", static_cast<int>(info->width),
         static_cast<int>(info->height), static_cast<int>(info->numRefFrames), static_cast<int>(f.avg_bitrate));
  // The counting needs these values because the slice header's layout depends on them: the widths
  // of the frame number and picture order fields, and whether a field flag may appear. Its
  // findings reach the trace through the two callbacks.
  tBTUI_AV_ES_STATS stats;
  stats.frame_mbs_only = (info->flags & MP4_H264_FRAME_MBS_ONLY) != 0;
  stats.log2_max_frame_num_minus4 = info->log2MaxFrameNumMinus4;
  stats.pic_order_cnt_type = info->picOrderCntType;
  stats.log2_max_poc_lsb_minus4 = info->log2MaxPicOrderCntLsbMinus4;
  stats.nal_length_size_minus1 = avcc->lengthSizeMinusOne;
  tBTUI_AV_ES_OBSERVER obs;
  obs.gap = TraceGap;
  obs.out_of_order = TraceOutOfOrder;
  if (avcc->converted != nullptr)
    btui_av_mp4_es_stats(BTUI_AV_ES_TAG_H264, avcc->converted, avcc->convertedLength, &stats, 0, &obs);
  delete info;
  Report("    (H264 samples: FrameRate = %.1f fps, MaxFrameSize = %d bytes)", f.frame_rate,
         static_cast<int>(f.max_frame));
  IFrameLine(f, "H264");
  HeaderDump(req, "[Writing header of %d bytes: 0x", avcc->converted, avcc->convertedLength);
}

// Reports by the entry's own type. Only avc1 and s263 can set the kind here; mp4v, mp4a and mp4s
// depend on their descriptor, which AnalyseTrack examines next.
void EntryReport(tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* entry, const TrackFigures& f) {
  const uint32_t type = entry->type;
  const auto* se = Of<MP4SampleEntry>(entry);
  const double d = f.shown;
  const int avg = static_cast<int>(f.avg_bitrate);
  if (type == MP4Type("avc1")) {
    H264Report(req, entry, f);
  } else if (type == MP4Type("s263")) {
    Report(f.enhanced ? "  H263 Enhanced Video Stream (%.1f sec):" : "  H263 Video Stream (%.1f sec):", d);
    Report("    (Width = %d, Height = %d, AveBitrate = %d)", se->width, se->height, avg);
    if (entry->children != nullptr && entry->children->type == MP4Type("d263")) {
      const auto* c = Of<MP4CodecAtom>(entry->children);
      Report("    (Vendor = '%s', Level = %d, Profile = %d)", Code(c->vendor).c_str(), c->level, c->profile);
    }
    FrameRateLine(f);
    IFrameLine(f);
    if (req->variant == BTUI_AV_MP4_VIDEO) {
      req->kind = BTUI_AV_MP4_KIND_H263;
      req->level = kH263Level;
    }
  } else if (type == MP4Type("samr") || type == MP4Type("sawb")) {
    Report(type == MP4Type("samr") ? "  AMR Audio Stream (%.1f sec):" : "  AMR WideBand Audio Stream (%.1f sec):", d);
    if (const auto* c = Of<MP4CodecAtom>(Below(entry, "damr")))
      Report("    (Vendor = '%s', FramesPerSec = %d, ModeSet = 0x%x, ModeChangePeriod = %d)", Code(c->vendor).c_str(),
             c->framesPerSample, c->modeSet, c->modeChangePeriod);
    FrameRateLine(f);
  } else if (type == MP4Type("sevc") || type == MP4Type("evrc")) {
    Report("  EVRC Audio Stream (%.1f sec):", d);
    if (const auto* c = Of<MP4CodecAtom>(Below(entry, "devc")))
      Report("    (Vendor = '%s', SamplesPerFrame = %d)", Code(c->vendor).c_str(), c->framesPerSample);
    FrameRateLine(f);
  } else if (type == MP4Type("sqcp")) {
    Report("  QCELP13k Audio Stream (%.1f sec):", d);
    if (const auto* c = Of<MP4CodecAtom>(Below(entry, "dqcp")))
      Report("    (Vendor = '%s', SamplesPerFrame = %d)", Code(c->vendor).c_str(), c->framesPerSample);
    FrameRateLine(f);
  } else if (type == MP4Type("raw ") && entry->size == 36) {
    // Both sound and uncompressed video use the code raw, and an entry of 36 bytes is taken as the
    // sound form. The test has to stand before QuickTimeName, which also knows raw and would
    // report a picture.
    Report("  QuickTime%s Stream (%.1f sec):", " k8BitOffsetBinaryFormat", d);
    Report("    (Vendor = '%s', NumChannels = %s, SampleSize = %d)", Code(se->vendor).c_str(),
           se->channelCount == 1 ? "mono" : "stereo", se->sampleSize);
  } else if (const char* qt = QuickTimeName(type)) {
    Report("  QuickTime%s Stream (%.1f sec):", qt, d);
    Report("    (Width = %d, Height = %d, AveBitrate = %d)", se->width, se->height, avg);
    FrameRateLine(f);
    IFrameLine(f);
  }
}

// ok is only ever cleared, so several reads can share one flag tested at the end. The 1 asks for
// the value in machine byte order, unlike the block read of the sizes.
uint32_t ReadWord(MP4AtomStream* in, bool* ok) {
  uint32_t v = 0;
  if (in->read(in, 4, &v, 1) != MP4_OK) *ok = false;
  return v;
}

// Reports one track; may set the request's kind and the table positions.
void AnalyseTrack(MP4Atom* moov, MP4Atom* trak, MP4AtomStream* in, tBTUI_AV_MP4_INFO_REQ* req) {
  if (trak == nullptr) {
    Report("Missing track");
    return;
  }
  const auto* mvhd = Of<MP4MovieHeader>(Child(moov, "mvhd"));
  const auto* tkhd = Of<MP4TrackHeader>(Below(trak, "tkhd"));
  // Each step narrows the search, and a missing level passes null on, so one test covers the whole
  // path.
  MP4Atom* stbl = Below(Below(Below(trak, "mdia"), "minf"), "stbl");
  if (mvhd == nullptr || tkhd == nullptr || stbl == nullptr) {
    Report("Missing track description atoms");
    return;
  }
  TrackFigures f;
  f.enhanced = Below(trak, "dpnd") != nullptr;
  MP4Atom* stsd = Below(stbl, "stsd");
  MP4Atom* entry = stsd != nullptr ? stsd->children : nullptr;
  const auto* stts = Of<MP4SampleTable>(Below(stbl, "stts"));
  const auto* stss = Of<MP4SampleTable>(Below(stbl, "stss"));
  const auto* stsz = Of<MP4SampleTable>(Below(stbl, "stsz"));
  const auto* stsc = Of<MP4SampleTable>(Below(stbl, "stsc"));
  MP4Atom* chunk_atom = Below(stbl, "stco");
  // stco holds 4-byte chunk offsets and co64 8-byte ones; the choice returns later as
  // chunk_entry_size.
  if (chunk_atom == nullptr) chunk_atom = Below(stbl, "co64");
  const auto* chunks = Of<MP4SampleTable>(chunk_atom);
  if (entry == nullptr || stsz == nullptr || stsc == nullptr || chunks == nullptr || stts == nullptr) {
    Report("Missing sample description atoms");
    return;
  }
  // A track header's duration counts in the movie's time scale, not the track's: 90000 at 600
  // units a second is 150 s.
  f.shown = mvhd->timescale != 0 ? static_cast<double>(tkhd->duration) / mvhd->timescale : 0.0;
  f.seconds = f.shown;
  // Rates divide by seconds, which is held to at least 1 so that short or empty durations give
  // finite numbers; shown keeps the real length.
  if (f.seconds < 1.0) {
    Report("** Track duration less than 1 second (%.1f sec) - rounding up for fps calculations", f.shown);
    f.seconds = 1.0;
  }
  f.count = stsz->entryCount;
  uint64_t total = stsz->totalSampleBytes;
  // A common size of 0 means that each sample has its own entry in the table.
  if (stsz->sampleSize == 0) {
    // One pass over the sizes, a block at a time, ending at the first failed read.
    in->seek(in, static_cast<int64_t>(stsz->tablePosition), MP4_SEEK_START);
    uint8_t block[4096];
    for (uint32_t done = 0; done < f.count;) {
      // 1024 sizes at a time, so 2500 samples take reads of 1024, 1024 and 452. The bytes arrive
      // as stored and are put together high byte first.
      const uint32_t n = std::min<uint32_t>(f.count - done, sizeof block / 4);
      if (in->read(in, n * 4, block, 0) != MP4_OK) break;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t size = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
                              (uint32_t(block[4 * i + 2]) << 8) | block[4 * i + 3];
        if (size > f.max_frame) f.max_frame = size;
        if (size > kSmallestFrame) ++f.frames;
      }
      done += n;
    }
  } else {
    f.max_frame = stsz->sampleSize;
    total = uint64_t{stsz->sampleSize} * f.count;
  }
  f.frame_rate = f.frames / f.seconds;
  f.claimed_rate = f.count / f.seconds;
  UINT32 period = 0;
  if (f.count != 0) {
    // In whole milliseconds, rounded down: 10 s with 431 samples gives 23. An empty track keeps 0
    // and avoids the division.
    period = static_cast<UINT32>(f.seconds * 1000 / f.count);
    Report("SSSS tick period: %d, sample count: %d", static_cast<int>(period), static_cast<int>(f.count));
  } else {
    Report("Empty track: no samples");
  }
  f.has_sync = stss != nullptr && stss->entryCount != 0;
  if (stss != nullptr) f.sync_rate = stss->entryCount / f.seconds;
  // The divisor is cut to whole seconds and is at least 1: 400000 bytes over 25.6 s give 3200000 /
  // 25 = 128000.
  f.avg_bitrate = static_cast<uint32_t>(total * 8 / static_cast<uint64_t>(f.seconds));

  EntryReport(req, entry, f);
  const uint32_t type = entry->type;
  if (type == MP4Type("mp4v") || type == MP4Type("mp4a") || type == MP4Type("mp4s")) {
    if (const MP4Descriptor* cfg = DecoderConfig(entry)) StreamTypeReport(req, moov, cfg, f);
  }
  // The rest only fills the caller's table, so it is skipped when nothing is streamable or no
  // table was asked for.
  if (req->kind == BTUI_AV_MP4_KIND_NONE || req->p_tbl == nullptr) return;

  // From here on a table that cannot be played takes the kind back, so the entry point goes on to
  // the next track.
  if (f.count == 0) {
    Report("** Track has no samples - not streamed");
    req->kind = BTUI_AV_MP4_KIND_NONE;
    return;
  }
  // Built in a local copy and handed over as the last step, so a refused track leaves the caller's
  // table untouched.
  tBTUI_AV_MP4_TBL t = {};
  t.period = period;
  t.size_offset = static_cast<UINT32>(stsz->tablePosition);
  t.fixed_size = stsz->sampleSize;
  t.last = f.count;
  t.chunk_offset = static_cast<UINT32>(chunks->tablePosition);
  t.chunk_count = chunks->entryCount;
  t.chunk_entry_size = chunk_atom->type == MP4Type("co64") ? 8 : 4;
  t.stsc_pos = static_cast<UINT32>(stsc->tablePosition);
  t.stsc_count = stsc->entryCount;
  bool ok = true;
  in->seek(in, static_cast<int64_t>(stsc->tablePosition), MP4_SEEK_START);
  const uint32_t first_chunk = ReadWord(in, &ok);
  t.samples_per_chunk = ReadWord(in, &ok);
  // Chunks are numbered from 1, so the first run has to start there, and a first run with no
  // samples in its chunks could not lead to a first sample.
  if (!ok || t.stsc_count == 0 || t.chunk_count == 0 || first_chunk != 1 || t.samples_per_chunk == 0) {
    Report("** Bad sample to chunk table - track not streamed");
    req->kind = BTUI_AV_MP4_KIND_NONE;
    return;
  }
  if (req->variant == BTUI_AV_MP4_VIDEO && stss != nullptr && stss->entryCount != 0) {
    // One byte past the last 4-byte entry: a table at 1000 with 3 entries ends at 1012.
    t.sync_end = static_cast<UINT32>(stss->tablePosition + 4ull * stss->entryCount);
    in->seek(in, static_cast<int64_t>(stss->tablePosition), MP4_SEEK_START);
    t.next_sync = ReadWord(in, &ok);
    // Sample 1 is where play begins, so the next sync point is the entry after it. With 1, 31 and
    // 61 at 1000, next_sync is 31 and sync_pos 1008, where 61 waits.
    if (t.next_sync == 1 && stss->entryCount > 1) t.next_sync = ReadWord(in, &ok);
    t.sync_pos = static_cast<UINT32>(in->tell(in));
    // Sample numbers start at 1, so 0 can stand for no sync point.
    if (!ok) t.next_sync = 0;
  }
  *req->p_tbl = t;
}

// The safe place for extracted MIDI data: <executable folder>/test_files/av/extract/.
std::string ExtractFolder() {
  // Each level is created in turn because a folder can only be made inside an existing one. The
  // results are not looked at here; a missing folder shows when the file cannot be created.
  std::string dir = host::ExecutableFolder();
  const char sep = os::PathSeparator();
  for (const char* part : {"test_files", "av", "extract"}) {
    dir += part;
    os::MakeDirectory(dir);
    dir += sep;
  }
  return dir;
}

void ExtractMidi(const tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* midi, int track) {
  const auto* m = Of<MP4Misc>(midi);
  char name[32];
  std::snprintf(name, sizeof name, "stream%d.raw", track);
  Report("[Extracting Midi stream from %s to %s]", Text(req->path).c_str(), name);
  const uint64_t size = m->data != nullptr ? m->dataLength : 0;
  // A signature takes four bytes, so shorter data is reported as invalid. The file is still
  // created, with whatever bytes there are.
  if (size < 4) {
    Report("    (Invalid Midi atom, size = %d)", static_cast<int>(size));
  } else {
    const uint32_t head = (uint32_t(m->data[0]) << 24) | (uint32_t(m->data[1]) << 16) |
                          (uint32_t(m->data[2]) << 8) | m->data[3];
    if (head == MP4Type("MMMD"))
      Report("    (SMAF Midi data atom, size = %d)", static_cast<int>(size));
    else if (head == MP4Type("MThd"))
      Report("    (Midi data atom, size = %d)", static_cast<int>(size));
    else
      Report("    (Unknown Midi atom: %s, size = %d)", Code(head).c_str(), static_cast<int>(size));
  }
  const std::string path = ExtractFolder() + name;
  os::FsError err = os::FsError::kNone;
  // Exclusive creation makes the existence test and the creation one step, so an earlier extract
  // is never overwritten.
  const int fd = os::FileOpen(path, os::kFileWriteOnly | os::kFileCreate | os::kFileExclusive, &err);
  if (fd < 0) {
    Report(err == os::FsError::kExists ? "    (%s exists - not overwritten)" : "    (Cannot create %s)",
           Text(path.c_str()).c_str());
    return;
  }
  uint64_t left = std::min<uint64_t>(size, BTUI_AV_MP4_MIDI_MAX);
  if (size > left) Report("    (Midi data cut to %d bytes)", static_cast<int>(left));
  for (const uint8_t* p = m->data; left > 0;) {
    // 2500 bytes go out as 1024, 1024 and 452. A short write ends the loop, and what was written
    // stays in the file. Without data the loop is not entered, so a null pointer is never read.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kMidiPiece));
    if (os::FileWrite(fd, p, n) != static_cast<int32_t>(n)) {
      Report("    (Write to %s failed)", Text(path.c_str()).c_str());
      break;
    }
    p += n;
    left -= n;
  }
  os::FileClose(fd);
}

void UserData(const tBTUI_AV_MP4_INFO_REQ* req, MP4Atom* udta, int* track) {
  if (MP4Atom* midi = Below(udta, "midi")) {
    ExtractMidi(req, midi, *track);
    ++*track;
  }
  if (const auto* link = Of<MP4DataEntry>(Below(udta, "link")))
    Report("    (Link Info = %s)", Text(link->location).c_str());
  if (const auto* cprt = Of<MP4Misc>(Below(udta, "cprt")))
    Report("    (Copyright = %s)", Text(reinterpret_cast<const char*>(cprt->data)).c_str());
}

}  // namespace

// Returns 1 only when the codec information was built. A kind may be set with a result of 0, so
// the two do not say the same.
UINT8 btui_av_mp4_analyse_file(tBTUI_AV_MP4_INFO_REQ* p_req, UINT8* p_codec_info) {
  tBTUI_AV_MP4_INFO_REQ& req = *p_req;
  req.codec_info = p_codec_info;
  req.kind = BTUI_AV_MP4_KIND_NONE;
  const bool video = req.variant == BTUI_AV_MP4_VIDEO;
  const std::string path = req.path != nullptr ? req.path : "";
  // Only the name's ending is tested here: m4a counts for audio alone, mp4 for both.
  if (!(EndsWithNoCase(path, ".mp4") || (!video && EndsWithNoCase(path, ".m4a")))) {
    Report("unsupported file [%s]", Text(path.c_str()).c_str());
    return 0;
  }
  MP4AtomStream* in = nullptr;
  if (MP4OpenFileStream(path, MP4_OPEN_READ, &in) != MP4_OK || in == nullptr) {
    Report("Could not open file %s", Text(path.c_str()).c_str());
    return 0;
  }
  MP4Atom* first = nullptr;
  MP4Atom* last = nullptr;
  MP4Atom *ftyp = nullptr, *moov = nullptr, *udta = nullptr;
  MP4Status st = MP4_OK;
  MP4Atom* stopped_on = nullptr;
  for (;;) {
    MP4Atom* atom = nullptr;
    uint64_t consumed = 0;
    // An atom can come back together with an error. It is linked all the same, so it is freed with
    // the rest and can be named in the report.
    st = MP4ReadAtom(in, &atom, &consumed, 0);
    if (atom != nullptr) {
      (last == nullptr ? first : last->next) = atom;
      last = atom;
      if (atom->type == MP4Type("ftyp")) ftyp = atom;
      if (atom->type == MP4Type("moov")) moov = atom;
      if (atom->type == MP4Type("udta")) udta = atom;
    }
    if (st != MP4_OK || atom == nullptr) {
      stopped_on = atom;
      break;
    }
  }
  {
    Line l;
    l.Add("Top level atoms = ");
    for (MP4Atom* a = first; a != nullptr; a = a->next) l.Add("'%s' ", Code(a->type).c_str());
    l.Send();
  }
  if (const auto* brands = Of<MP4WordList>(ftyp)) {
    Line l;
    l.Add("Compatibility: '%s' (", Code(brands->majorBrand).c_str());
    for (uint32_t i = 0; i < brands->count && brands->words != nullptr; ++i) l.Add("'%s' ", Code(brands->words[i]).c_str());
    l.Add(")");
    l.Send();
  }
  int track_no = 0;
  // Only a bad atom type stops the analysis. Other statuses that end the reading go on with the
  // atoms read so far.
  if (st == MP4_ERR_BAD_ATOM_TYPE) {
    if (stopped_on != nullptr && stopped_on == ftyp) Report("** Bad ftyp atom **");
    if (stopped_on != nullptr && stopped_on == moov) Report("** Bad movie atom **");
    if (stopped_on != nullptr && stopped_on == udta) Report("** Bad user data atom - possible short data **");
  } else if (moov == nullptr) {
    Report("No Movie atom");
  } else {
    MP4Atom* mvhd_atom = Child(moov, "mvhd");
    if (const auto* mvhd = Of<MP4MovieHeader>(mvhd_atom)) {
      Report("Movie duration = %.1f sec",
             mvhd->timescale != 0 ? static_cast<double>(mvhd->duration) / mvhd->timescale : 0.0);
    }
    // The search starts at the movie header and then behind each track found, so without a movie
    // header no track is examined.
    for (MP4Atom* trak = mvhd_atom != nullptr ? MP4FindAtom(mvhd_atom, MP4Type("trak")) : nullptr; trak != nullptr;
         trak = MP4FindAtom(trak->next, MP4Type("trak"))) {
      MP4Atom* stsd = Below(trak, "stsd");
      if (stsd != nullptr && stsd->children != nullptr) {
        const uint32_t type = stsd->children->type;
        Report("sample->type: 0x%x(%s)", type, Code(type).c_str());
        if (type == MP4Type("sevc")) Report("MP4_ST_MPEG4_EVRC_TYPE");
        if (const char* line = StreamLine(type))
          Report("%s", line);
        else
          Report("UNKNOWN raw 0x%x(%s)", type, Code(type).c_str());
        Report("[Extracting stream track %d]", track_no);
        AnalyseTrack(moov, trak, in, &req);
        // Later tracks are left alone once one can be streamed, which also keeps them from
        // overwriting the request.
        if (req.kind != BTUI_AV_MP4_KIND_NONE) break;
      }
      ++track_no;
    }
  }
  if (st != MP4_ERR_BAD_ATOM_TYPE) {
    if (udta != nullptr) {
      Report("User Data Atom");
      UserData(&req, udta, &track_no);
    } else if (MP4Atom* inner = Child(moov, "udta")) {
      Report("User Data Atom (inside movie atom!)");
      UserData(&req, inner, &track_no);
    }
  }
  int index = 0;
  // The index counts top-level atoms from 0, and an unknown one is reported itself without a look
  // at its children.
  for (MP4Atom* a = first; a != nullptr; a = a->next, ++index) {
    if (a->name != nullptr && std::strcmp(a->name, kUnimplemented) == 0) {
      Report("Unknown Atom(s) found (%d) = '%s'", index, Code(a->type).c_str());
    } else if (FindNamed(a->children, kUnimplemented) != nullptr) {
      Report("Unknown Atom(s) found in %s (%d) = ", a->name != nullptr ? a->name : "", index);
      ListNamed(a->children, kUnimplemented);
    }
  }
  UINT8 result = 0;
  if (video) {
    // H264 is left out before the call, so such a track is analysed but yields 0. Both builders
    // report success as 0, the opposite of this function's result.
    if (req.kind != BTUI_AV_MP4_KIND_NONE && req.kind != BTUI_AV_MP4_KIND_H264 &&
        VDP_SetCodecInfo(p_codec_info, kVideoMediaType, req.kind, req.level) == 0)
      result = 1;
  } else if (req.kind != BTUI_AV_MP4_KIND_NONE && A2D_BldM24Info(0, &req.codec, p_codec_info) == 0) {
    result = 1;
  }
  // Last, because the reports above use names and data owned by the atoms. The stream is closed
  // before its object is freed.
  MP4FreeAtomList(first);
  in->close(in);
  MP4FreeFileStream(in);
  return result;
}
