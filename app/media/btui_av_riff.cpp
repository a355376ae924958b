/*
 * Walks the chunks of a RIFF/WAVE file from its start and leaves the file at the first data byte,
 * with the format fields filled in. The header reader wraps the walk and turns each refusal into a
 * trace and FALSE. The format chunk has to come before the data chunk.
 */
#include "app/media/btui_av_riff.h"

#include <algorithm>
#include <cstring>

#include "bta/sys/bta_sys.h"

namespace {

constexpr int kMaxChunks = 20;
constexpr UINT32 kFmtMin = 16;

// The top byte is widened before its shift, because 0x80 or more shifted by 24 does not fit a
// signed int.
UINT32 Le32(const UINT8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<UINT32>(p[3]) << 24); }
UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Skips `size` bytes of a chunk and its pad byte; false when the file ends first.
bool SkipChunk(std::FILE* f, UINT32 size, long file_size) {
  // Chunks are padded to an even length: from position 20 a size of 5 leads to 26. The sum is made
  // in a wider type so that a huge size cannot wrap past the check.
  const long long to = static_cast<long long>(std::ftell(f)) + size + (size & 1);
  if (to > file_size) return false;
  return std::fseek(f, static_cast<long>(to), SEEK_SET) == 0;
}

}  // namespace

tBTUI_AV_RIFF_RESULT btui_av_riff_find_data(std::FILE* f, tBTUI_AV_RIFF_FMT* p_fmt, UINT32* p_data_size) {
  std::fseek(f, 0, SEEK_END);
  const long file_size = std::ftell(f);
  std::rewind(f);
  UINT8 riff[12];
  if (std::fread(riff, 1, sizeof riff, f) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return tBTUI_AV_RIFF_RESULT::kNotWave;
  }
  bool have_fmt = false;
  for (int i = 0; i < kMaxChunks; ++i) {
    UINT8 hdr[8];
    if (std::fread(hdr, 1, sizeof hdr, f) != sizeof hdr) break;
    const UINT32 size = Le32(hdr + 4);
    if (std::memcmp(hdr, "fmt ", 4) == 0) {
      UINT8 fmt[kFmtMin];
      // Taking off 16 keeps the size odd or even, so the pad byte is still found: a chunk of 18
      // bytes skips 2 more, one of 17 skips 1 and its pad.
      if (size < kFmtMin || std::fread(fmt, 1, kFmtMin, f) != kFmtMin || !SkipChunk(f, size - kFmtMin, file_size)) {
        return tBTUI_AV_RIFF_RESULT::kBadFmt;
      }
      *p_fmt = {Le16(fmt), Le16(fmt + 2), Le32(fmt + 4), Le32(fmt + 8), Le16(fmt + 12), Le16(fmt + 14)};
      have_fmt = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      // Data without a format cannot be interpreted, so the walk ends and the result is kNotWave.
      if (!have_fmt) break;
      const long at = std::ftell(f);
      *p_data_size = static_cast<UINT32>(std::min<long long>(size, file_size - at));
      return tBTUI_AV_RIFF_RESULT::kData;
    } else if (!SkipChunk(f, size, file_size)) {
      break;
    }
  }
  return have_fmt ? tBTUI_AV_RIFF_RESULT::kNoData : tBTUI_AV_RIFF_RESULT::kNotWave;
}

BOOLEAN btui_av_riff_read_hdr(std::FILE* f, const char* p_path, tBTUI_AV_RIFF_FMT* p_fmt, UINT32* p_data_size) {
  const char* name = p_path != nullptr ? p_path : "";
  // Tested here because the walk seeks in the file at once.
  if (f == nullptr) {
    APPL_TRACE_ERROR("Failed to open %s audio file", name);
    return FALSE;
  }
  switch (btui_av_riff_find_data(f, p_fmt, p_data_size)) {
    case tBTUI_AV_RIFF_RESULT::kData: return TRUE;
    case tBTUI_AV_RIFF_RESULT::kBadFmt: APPL_TRACE_ERROR("File %s: bad fmt chunk", name); return FALSE;
    case tBTUI_AV_RIFF_RESULT::kNoData: APPL_TRACE_ERROR("File %s: no data chunk", name); return FALSE;
    case tBTUI_AV_RIFF_RESULT::kNotWave: APPL_TRACE_ERROR("File %s is not a WAVE-file\n", name); return FALSE;
  }
  return FALSE;
}
