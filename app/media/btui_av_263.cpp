/*
 * Feeds H.263 video frames from a file to the caller of the btui_av_263_if table, one RTP-style
 * payload per read. The file handle, headers and frame period live in one shared control block.
 * Reading the configuration opens and checks the file and leaves it at the first frame, so it must
 * come before open, which only reports whether a file is there.
 */
#include "app/media/btui_av_263.h"

#include <cstring>

#include "bta/sys/bta_sys.h"
#include "os/fs.h"
#include "stack/vdp/vdp_api.h"

tBTUI_AV_263_CB btui_av_263_cb;

const tBTUI_AV_VIDEO_IF btui_av_263_if = {
    btui_av_263_init,  btui_av_263_read_cfg, btui_av_263_open,
    btui_av_263_time,  btui_av_263_close,    btui_av_263_read,
    [](UINT8) -> UINT8 { return FALSE; },
};

namespace {

constexpr UINT32 kTsPerMs = 90;  // the 90 kHz RTP clock
constexpr UINT8 kVideoMediaType = 1;
constexpr UINT8 kCodecH263Baseline = 1;
constexpr UINT8 kLevel10 = 0x80;
constexpr UINT32 kAlign = 4;

tBTUI_AV_263_CB& cb = btui_av_263_cb;

// The casts come before the shifts so that a top byte of 0x80 or more doesn't land in the sign bit
// of an int.
UINT32 Le32(const UINT8* p) { return p[0] | (UINT32(p[1]) << 8) | (UINT32(p[2]) << 16) | (UINT32(p[3]) << 24); }

void CloseFile() {
  if (cb.p_file != nullptr) std::fclose(cb.p_file);
  cb.p_file = nullptr;
}

}  // namespace

void btui_av_263_init() {
  // Must precede the reset, which would otherwise wipe the handle and leak the open file.
  CloseFile();
  cb = {};
}

UINT8 btui_av_263_read_cfg(const char* p_path, UINT8* p_codec_info) {
  CloseFile();
  if (p_path == nullptr || p_codec_info == nullptr) return BTUI_AV_263_NO_FILE;
  cb.p_file = os::OpenFile(p_path, "rb");
  if (cb.p_file == nullptr) return BTUI_AV_263_NO_FILE;
  const size_t got = std::fread(cb.file_hdr, 1, sizeof cb.file_hdr, cb.p_file);
  const UINT32 id = Le32(cb.file_hdr);
  const UINT32 hdr_len = Le32(cb.file_hdr + 4);
  UINT8 result = BTUI_AV_263_OK;
  // Rejecting a short header length here keeps the subtraction in the seek below from wrapping.
  if (got < sizeof cb.file_hdr || hdr_len < BTUI_AV_263_FILE_HDR_LEN) {
    result = BTUI_AV_263_BAD_FORMAT;
  } else if (std::memcmp(cb.file_hdr, "VEZ1", 4) == 0) {
    APPL_TRACE_DEBUG("encoded by encoder 1");
  } else if (std::memcmp(cb.file_hdr, "VEZ2", 4) == 0) {
    APPL_TRACE_DEBUG("encoded by encoder 2");
  } else {
    result = BTUI_AV_263_BAD_FORMAT;
  }
  if (result != BTUI_AV_263_OK) {
    APPL_TRACE_ERROR("Error Video file format");
    CloseFile();
    return result;
  }
  APPL_TRACE_DEBUG("co id: 0x%x", id);
  if (hdr_len > BTUI_AV_263_FILE_HDR_LEN &&
      !os::SeekFile(cb.p_file, hdr_len - BTUI_AV_263_FILE_HDR_LEN, SEEK_CUR)) {
    APPL_TRACE_ERROR("Error Video file format");
    CloseFile();
    return BTUI_AV_263_BAD_FORMAT;
  }
  cb.ms_per_sample = Le32(cb.file_hdr + 8);
  APPL_TRACE_WARNING("ms_per_sample: %d", cb.ms_per_sample);
  VDP_SetCodecInfo(p_codec_info, kVideoMediaType, kCodecH263Baseline, kLevel10);
  return BTUI_AV_263_OK;
}

// Returns 0 when a file is open and 1 when none is, so a nonzero result means failure.
BOOLEAN btui_av_263_open(UINT8 handle) {
  cb.p_cfg = handle;
  return cb.p_file != nullptr ? 0 : 1;
}

void btui_av_263_time(UINT32* p_period_ms) {
  if (p_period_ms != nullptr) *p_period_ms = cb.ms_per_sample;
}

void btui_av_263_close() { CloseFile(); }

// Returns payload header plus frame length, 0 at end of file, or BTUI_AV_263_NO_FRAME.
UINT16 btui_av_263_read(UINT8* p_buf, UINT32 buf_len, UINT32* p_ts_inc) {
  if (cb.p_file == nullptr) {
    APPL_TRACE_ERROR("Video file not open!!");
    return BTUI_AV_263_NO_FRAME;
  }
  size_t got = std::fread(cb.frm_hdr, 1, sizeof cb.frm_hdr, cb.p_file);
  const bool room_for_hdr = p_buf != nullptr && buf_len >= BTUI_AV_263_PAYLOAD_HDR_LEN;
  if (got > 0 && room_for_hdr) {
    VDP_BldH263MplHdr(p_buf, FALSE, FALSE, 0, 0);
    APPL_TRACE_DEBUG("frame id: 0x%x", Le32(cb.frm_hdr));
  }
  UINT32 frm_len = 0;
  UINT32 result = BTUI_AV_263_NO_FRAME;
  bool found = false;
  if (got == sizeof cb.frm_hdr && std::memcmp(cb.frm_hdr, "BFRM", 4) == 0) {
    frm_len = Le32(cb.frm_hdr + 12);
    // Frames are padded to 4 bytes in the file: a length of 10 gives pad 2, a length of 12 gives
    // 0.
    const UINT32 pad = frm_len % kAlign != 0 ? kAlign - frm_len % kAlign : 0;
    // Room for the header is tested first, since the subtraction would wrap on a smaller buffer.
    // The 0xFFFF limit keeps the total within the UINT16 result.
    if (!room_for_hdr || frm_len > buf_len - BTUI_AV_263_PAYLOAD_HDR_LEN ||
        frm_len > 0xFFFFu - BTUI_AV_263_PAYLOAD_HDR_LEN) {
      APPL_TRACE_WARNING("btui_av_263_read: frame of %d bytes skipped, the buffer holds %d", frm_len, buf_len);
      // Skips payload and padding so that the next call starts at a frame header.
      os::SeekFile(cb.p_file, static_cast<int64_t>(frm_len) + pad, SEEK_CUR);
      got = 0;
    } else {
      got = std::fread(p_buf + BTUI_AV_263_PAYLOAD_HDR_LEN, 1, frm_len, cb.p_file);
      found = got > 0;
      if (pad != 0) {
        UINT8 drop[kAlign];
        std::fread(drop, 1, pad, cb.p_file);
        APPL_TRACE_DEBUG("pad: %d", pad);
      }
      if (found && got == frm_len) result = BTUI_AV_263_PAYLOAD_HDR_LEN + frm_len;
    }
  }
  APPL_TRACE_DEBUG("btui_av_263_read size_read: %d, frm_len:%d len: %d frm: %d", static_cast<int>(got), frm_len,
                   result, found);
  if (result == BTUI_AV_263_NO_FRAME && std::feof(cb.p_file)) {
    APPL_TRACE_DEBUG("EOF");
    result = 0;
  }
  // At 40 ms per sample this is 3600 ticks.
  if (p_ts_inc != nullptr) *p_ts_inc = cb.ms_per_sample * kTsPerMs;
  return static_cast<UINT16>(result);
}
