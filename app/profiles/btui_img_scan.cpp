// The image header scanners. Each format is read through a byte source that knows how many bytes
// remain (a file or memory) and reports the end instead of reading past it.
#include "app/profiles/btui_img_scan.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/fs.h"

namespace {

constexpr UINT8 kOk = 0;
constexpr UINT8 kCannotOpen = 1;  // JPEG: also an early end
constexpr UINT8 kBadFormat = 2;

constexpr UINT16 kBmpSignature = 0x4D42;  // "BM"
constexpr UINT32 kBmpInfoSize = 40;
constexpr size_t kBmpFileHeader = 14;

constexpr size_t kGifReadMax = 200;
constexpr size_t kGifScreenEnd = 13;  // signature, version, logical screen descriptor
constexpr UINT8 kGifTrailer = 0x3B;
constexpr UINT8 kGifExtension = 0x21;
constexpr UINT8 kGifImage = 0x2C;
constexpr size_t kGifImageDescriptor = 10;
constexpr UINT8 kGifColorTable = 0x80;

constexpr int kJpgTextLine = 50;  // a comment line is cut after this many characters

// Bytes from a file or from memory, one at a time; -1 at the end.
class Source {
 public:
  Source(const UINT8* p, size_t len) : mem_(p), len_(len) {}
  explicit Source(std::FILE* f) : file_(f) {}
  int Next() {
    // A source made from a file never touches the memory fields, and one made from memory leaves
    // file_ null, so this test picks the kind.
    if (file_ != nullptr) {
      const int c = std::fgetc(file_);
      if (c == EOF) {
        // fgetc returns EOF for a read error as well as for the end. Both become -1, and only the
        // error is traced.
        if (std::ferror(file_)) APPL_TRACE_ERROR("btui_jpg_next_byte errno:%d!, count:%d, fd:%d", errno, count_, 0);
        return -1;
      }
      ++count_;
      return c;
    }
    if (at_ >= len_) return -1;
    ++count_;
    return mem_[at_++];
  }
  // Up to `n` bytes into `p_out`; the count read.
  size_t Read(UINT8* p_out, size_t n) {
    size_t got = 0;
    // The count is tested before Next() is called, so no byte beyond the n requested is taken from
    // the source.
    for (int c; got < n && (c = Next()) >= 0;) p_out[got++] = static_cast<UINT8>(c);
    return got;
  }

 private:
  const UINT8* mem_ = nullptr;
  size_t len_ = 0;
  size_t at_ = 0;
  std::FILE* file_ = nullptr;
  int count_ = 0;
};

UINT16 le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
UINT32 le32(const UINT8* p) {
  // Each byte is widened before its shift, because p[3] << 24 as a plain int could run into the
  // sign bit.
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}

// Reads the 14-byte file header and then the 40-byte info header, in that order, from a source
// that must stand at the first byte. The outputs are written only after every check has passed.
UINT8 bmp_decode(Source& src, UINT16* p_height, UINT16* p_width) {
  UINT8 h[kBmpFileHeader];
  if (src.Read(h, sizeof h) != sizeof h || le16(h) != kBmpSignature) {
    APPL_TRACE_ERROR("bmp_decode cannot get header\n");
    return kBadFormat;
  }
  UINT8 info[kBmpInfoSize];
  // The info header begins with its own size, so any variant whose size is not 40 is refused as a
  // bad format.
  if (src.Read(info, sizeof info) != sizeof info || le32(info) != kBmpInfoSize) {
    APPL_TRACE_ERROR("bmp_decode cannot get info\n");
    return kBadFormat;
  }
  const auto width = static_cast<INT32>(le32(info + 4));
  // Held in 64 bits because the smallest INT32, -2147483648, has no positive counterpart in 32
  // bits and could not be negated there.
  int64_t height = static_cast<INT32>(le32(info + 8));
  if (height < 0) height = -height;  // a top-down bitmap
  const UINT16 planes = le16(info + 12);
  const UINT16 bits = le16(info + 14);
  const auto colors_used = static_cast<INT32>(le32(info + 32));
  const auto colors_important = static_cast<INT32>(le32(info + 36));
  if (width <= 0 || height <= 0 || planes == 0 || bits == 0 || colors_used < 0 || colors_important < 0) {
    APPL_TRACE_ERROR("bmp_decode cannot get info\n");
    return kBadFormat;
  }
  *p_width = static_cast<UINT16>(width);
  *p_height = static_cast<UINT16>(height);
  APPL_TRACE_DEBUG("BMP image is %uw * %uh\n", static_cast<unsigned>(width), static_cast<unsigned>(height));
  return kOk;
}

// Steps over a chain of sub-blocks (a length byte and that many bytes, until a zero length); the
// position after it, or `len` when the chain runs past the bytes read.
size_t skip_sub_blocks(const UINT8* p, size_t len, size_t at) {
  // A length byte may carry the position up to 255 bytes past len. The loop then ends and len is
  // returned, so callers never get a position beyond the bytes read.
  while (at < len) {
    const UINT8 n = p[at++];
    if (n == 0) return at;
    at += n;
  }
  return len;
}

// The image descriptors within the bytes read widen or heighten the screen they lie outside of.
void gif_check_size(const UINT8* p, size_t len, size_t at, UINT32* p_w, UINT32* p_h) {
  APPL_TRACE_DEBUG("before w: %d, h: %d", *p_w, *p_h);
  // Walks the blocks that follow the screen descriptor and its colour table. A start position at
  // or past len skips the loop and leaves the size as it was.
  while (at < len) {
    const UINT8 b = p[at];
    if (b == kGifTrailer) break;
    if (b == kGifExtension) {
      // The two bytes stepped over are the extension introducer and its label; the sub-blocks
      // follow them.
      at = skip_sub_blocks(p, len, at + 2);
    } else if (b == kGifImage) {
      // The descriptor must lie wholly within the bytes read, since the fields up to offset 9 are
      // used below. The loop condition keeps len - at from wrapping.
      if (len - at < kGifImageDescriptor) break;
      // Left offset plus width gives the right edge: left 10 and width 320 make 330, which widens
      // a 300-pixel screen to 330. The sum of two 16-bit values needs the 32-bit type; gif_scan
      // clamps the result.
      const UINT32 right = static_cast<UINT32>(le16(p + at + 1)) + le16(p + at + 5);
      const UINT32 bottom = static_cast<UINT32>(le16(p + at + 3)) + le16(p + at + 7);
      const UINT8 flags = p[at + 9];
      if (right > *p_w) {
        *p_w = right;
        APPL_TRACE_DEBUG("gifchecksize: adjusted width to %d", right);
      }
      if (bottom > *p_h) {
        *p_h = bottom;
        APPL_TRACE_DEBUG("gifchecksize: adjusted height to %d", bottom);
      }
      at += kGifImageDescriptor;
      // The low three bits give a table of 2^(n+1) colours of three bytes each. Flags 0x81 mean 4
      // colours, so 3 << 2 = 12 bytes are skipped.
      if (flags & kGifColorTable) at += 3u << ((flags & 7) + 1);
      at = at + 1 < len ? skip_sub_blocks(p, len, at + 1) : len;  // after the LZW code size
    } else {
      // A byte that starts no known block is passed over singly, so the walk always advances.
      ++at;
    }
  }
  APPL_TRACE_DEBUG("after w: %d, h: %d", *p_w, *p_h);
}

UINT8 gif_scan(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width) {
  // Applied here so that a scan from memory and one from a file look at the same range and give
  // the same size.
  if (len > kGifReadMax) len = kGifReadMax;
  // Thirteen bytes must be present before the fixed offsets up to p[12] are read. Only "GIF" is
  // compared; the version is traced but not checked.
  if (len < kGifScreenEnd || std::memcmp(p, "GIF", 3) != 0) {
    APPL_TRACE_ERROR("It's not a GIF");
    return kBadFormat;
  }
  APPL_TRACE_DEBUG("GIF header version %3.3s", reinterpret_cast<const char*>(p + 3));
  UINT32 w = le16(p + 6);
  UINT32 h = le16(p + 8);
  const UINT8 flags = p[10];
  APPL_TRACE_DEBUG("Screen size %dx%d gctsize=%dbpp color-res=%dbpp %s", w, h, (flags & 7) + 1,
                   ((flags >> 4) & 7) + 1, (flags & kGifColorTable) ? "gct-present" : "");
  APPL_TRACE_DEBUG("Background %d, aspect ratio %d", p[11], p[12]);
  size_t at = kGifScreenEnd;
  // A 256-colour table puts the position at 13 + 768 = 781, past the 200 bytes examined. No image
  // descriptor is then looked at and the logical screen size stands.
  if (flags & kGifColorTable) at += 3u << ((flags & 7) + 1);
  gif_check_size(p, len, at, &w, &h);
  *p_width = static_cast<UINT16>(w > 0xFFFF ? 0xFFFF : w);
  *p_height = static_cast<UINT16>(h > 0xFFFF ? 0xFFFF : h);
  return kOk;
}

// The text of a comment or APP12 segment, traced line by line.
bool jpg_trace_text(Source& src, UINT32 length) {
  // A line holds at most 50 characters when a new byte is handled, and the longest addition is a
  // four-character octal escape with its NUL, so 55 of the 56 bytes are used at most.
  char line[kJpgTextLine + 6];
  int used = 0;
  bool last_cr = false;
  const auto flush = [&] {
    line[used] = '\0';
    // The text goes through "%s" because it comes from the image and may itself contain percent
    // signs.
    APPL_TRACE_DEBUG("%s", line);
    used = 0;
  };
  while (length-- > 0) {
    const int c = src.Next();
    if (c < 0) return false;
    if (c == '\r') {
      flush();
    } else if (c == '\n') {
      // The CR of a CR LF pair has already flushed the line, so its LF must not produce an empty
      // one.
      if (!last_cr) flush();
    } else if (c == '\\') {
      // A backslash is doubled so that it can't be mistaken for the start of an octal escape.
      line[used++] = '\\';
      line[used++] = '\\';
    } else if (c >= 0x20 && c < 0x7F) {
      line[used++] = static_cast<char>(c);
    } else {
      used += std::snprintf(line + used, sizeof line - used, "\\%03o", c);
    }
    last_cr = c == '\r';
    if (used > kJpgTextLine) flush();
  }
  if (used > 0) flush();
  return true;
}

// Walks the marker segments from the start of the image until a frame header gives the size. The
// source is only read forwards, so each segment must be consumed to its exact end before the next
// marker is sought.
UINT8 jpg_scan(Source& src, UINT16* p_height, UINT16* p_width) {
  constexpr int kMarker = 0xFF;
  if (src.Next() != kMarker || src.Next() != 0xD8) {
    APPL_TRACE_ERROR("Not a JPEG file");
    APPL_TRACE_ERROR("Expected SOI marker first");
    return kBadFormat;
  }
  // JPEG stores its numbers high byte first, unlike the little-endian fields of BMP and GIF. False
  // means that the source ended within the number.
  const auto u16 = [&src](UINT32* p_v) {
    const int a = src.Next();
    const int b = src.Next();
    if (a < 0 || b < 0) return false;
    *p_v = static_cast<UINT32>((a << 8) | b);
    return true;
  };
  for (;;) {
    int c = src.Next();
    int discarded = 0;
    // Bytes before the next 0xFF are dropped with a warning. The loop after it also takes repeated
    // 0xFF bytes, which are legal fill before a marker code.
    while (c >= 0 && c != kMarker) {
      ++discarded;
      c = src.Next();
    }
    if (discarded > 0) APPL_TRACE_WARNING("Warning: garbage data found in JPEG file");
    while (c == kMarker) c = src.Next();
    if (c < 0) break;
    const auto marker = static_cast<UINT8>(c);
    // The status is success although both outputs are untouched, so a caller has to preset them to
    // notice that no size was found.
    if (marker == 0xD9 || marker == 0xDA) return kOk;  // end of image, start of scan: no frame
    UINT32 length = 0;
    if (!u16(&length)) break;
    // The length counts its own two bytes. A smaller value would make the unsigned length - 2
    // below wrap to a huge count.
    if (length < 2) {
      APPL_TRACE_ERROR("Erroneous JPEG marker length");
      return kBadFormat;
    }
    // The codes 0xC0 to 0xCF start a frame, except 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
    // (arithmetic coding conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      UINT32 height = 0;
      UINT32 width = 0;
      // The frame header holds precision, height, width and component count in this order. The
      // outputs are set only once all four have been read.
      const int precision = src.Next();
      if (precision < 0 || !u16(&height) || !u16(&width)) break;
      const int components = src.Next();
      if (components < 0) break;
      APPL_TRACE_DEBUG("JPEG image is %uw * %uh, %d color components, %d bits per sample", width, height, components,
                       precision);
      *p_height = static_cast<UINT16>(height);
      *p_width = static_cast<UINT16>(width);
      return kOk;
    }
    if (marker == 0xEC || marker == 0xFE) {
      APPL_TRACE_DEBUG(marker == 0xEC ? "APP12 contains:" : "COM contains:");
      if (!jpg_trace_text(src, length - 2)) break;
      continue;
    }
    // A segment of length 16 has 14 bytes left to skip. A remainder after the loop means that the
    // source ended inside the segment.
    UINT32 skip = length - 2;
    while (skip > 0 && src.Next() >= 0) --skip;
    if (skip > 0) break;
  }
  // Each break out of the marker loop leads here, and each stands for a source that ended too
  // soon.
  APPL_TRACE_ERROR("Premature EOF in JPEG file");
  return kCannotOpen;
}

}  // namespace

UINT8 btui_bmp_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width) {
  *p_height = 0;
  *p_width = 0;
  Source src(p, len);
  return bmp_decode(src, p_height, p_width);
}

UINT8 btui_gif_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width) {
  // The GIF scan needs no Source: it moves by offsets within a buffer and checks them against the
  // length.
  return gif_scan(p, len, p_height, p_width);
}

UINT8 btui_jpg_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width) {
  Source src(p, len);
  return jpg_scan(src, p_height, p_width);
}

UINT8 btui_bmp_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width) {
  *p_height = 0;
  *p_width = 0;
  std::FILE* f = os::OpenFile(p_path, "rb");
  if (f == nullptr) {
    APPL_TRACE_ERROR("btui_bmp_scan_header Can't open %s\n", p_path);
    return kCannotOpen;
  }
  // This first pass only decides whether the message below is traced. The returned status comes
  // from bmp_decode, which checks the signature again.
  UINT8 sig[2] = {};
  const size_t n = std::fread(sig, 1, sizeof sig, f);
  std::fclose(f);
  if (n != sizeof sig || le16(sig) != kBmpSignature) APPL_TRACE_ERROR("%s: is not an BMP file\n", p_path);
  // Opened afresh so that decoding starts at byte 0 again, after the two signature bytes were
  // consumed.
  f = os::OpenFile(p_path, "rb");
  if (f == nullptr) {
    APPL_TRACE_ERROR("Can't open %s\n", p_path);
    return kCannotOpen;
  }
  Source src(f);
  const UINT8 status = bmp_decode(src, p_height, p_width);
  std::fclose(f);
  if (status != kOk) APPL_TRACE_ERROR("not a BMP image\n");
  return status;
}

UINT8 btui_gif_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width) {
  APPL_TRACE_DEBUG("btui_gif_scan_header %s", p_path);
  std::FILE* f = os::OpenFile(p_path, "rb");
  if (f == nullptr) {
    APPL_TRACE_ERROR("Can not open %s", p_path);
    return kCannotOpen;
  }
  UINT8 bytes[kGifReadMax];
  // A short file is no error here; gif_scan gets the count actually read and judges by that.
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  return gif_scan(bytes, n, p_height, p_width);
}

UINT8 btui_jpg_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width) {
  APPL_TRACE_DEBUG("btui_jpg_scan_header:%s", p_path);
  std::FILE* f = os::OpenFile(p_path, "rb");  // untranslated
  if (f == nullptr) {
    APPL_TRACE_ERROR("Can't open %s", p_path);
    return kCannotOpen;
  }
  Source src(f);
  const UINT8 status = jpg_scan(src, p_height, p_width);
  std::fclose(f);
  // Both outputs are read here whatever the status, so the caller must have given them values
  // beforehand.
  APPL_TRACE_DEBUG("btui_jpg_scan_header h:%d, w:%d", *p_height, *p_width);
  return status;
}
