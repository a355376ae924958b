/*
 * Plays a received SBC stream on the wave-out device and can copy the raw input to a dump file.
 * The UCODEC task passes mailbox buffers to UCODEC_WriteBuf, which queues them; the decoder pulls
 * its bytes and returns PCM through callbacks that fill one pool buffer before it is written out.
 * Written buffers wait in played_q until the device flags them done. UCODEC_Init comes first, then
 * UCODEC_Configure opens the device; the next buffer starts the decoder and later ones are
 * decoded. The shared state is ucodec_cb, while the device's thread just signals.
 */
#include "codec/ucodec/ucodec.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/trace.h"
#include "codec/sbc/sbc_decoder.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/wave_out.h"

// Hooks of the application. A null hook is tolerated where it is used: no dump name, playback on,
// not suspended.
tUCODEC_APP_SEAMS ucodec_app_seams;

namespace {

constexpr UINT32 UCODEC_TRACE_ERROR = TRACE_TYPE_APPL_ERROR;
constexpr UINT32 UCODEC_TRACE_DEBUG = TRACE_TYPE_APPL_DEBUG;

// The level is tested before the arguments are evaluated, so a suppressed trace costs no
// formatting. The do/while makes the macro one statement, usable before an else.
#define UCODEC_ERROR(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(UCODEC_TRACE_ERROR, __VA_ARGS__); } while (0)
#define UCODEC_DEBUG(...) \
  do { if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(UCODEC_TRACE_DEBUG, __VA_ARGS__); } while (0)

// In this state UCODEC_WriteBuf still queues what it gets but returns UCODEC_FAILED, since no
// decoder is set up.
constexpr UINT8 UCODEC_STATE_IDLE = 0;
constexpr UINT8 UCODEC_STATE_OPENED = 3;  // device open for SBC, decoder not yet started
constexpr UINT8 UCODEC_STATE_DECODING = 4;

constexpr UINT8 UCODEC_PCM_POOL = 9;
constexpr UINT32 UCODEC_DUMP_BUF_SIZE = 0x40000;
// Entries of the played queue: a header and a PCM buffer per write.
constexpr UINT16 UCODEC_PLAYED_HIGH_WM = 41;
// Dropping starts at the high mark and ends below this one, so that playback does not flip between
// the two at a single limit. Entries come in pairs: the high mark of 41 is first met at 42 entries
// (21 buffers), and dropping ends at 8 entries (4 buffers).
constexpr UINT16 UCODEC_PLAYED_LOW_WM = 10;
constexpr UINT16 UCODEC_UNDERRUN_WM = 4;
// Received buffers waiting for the decoder: beyond this the oldest goes, so that a sink that is
// never configured cannot take every buffer of the shared pools.
constexpr UINT16 UCODEC_SBC_Q_MAX = 32;
// How long a close waits for the device to give back the buffers it holds after a reset.
constexpr UINT32 UCODEC_RETURN_WAIT_MS = 2000;
// Error texts are traced in pieces of this many characters.
constexpr size_t UCODEC_ERR_TEXT_PIECE = 100;

// Indexed by tUCODEC_CNF::SampleFreq, in the order of the SBC header's frequency index.
constexpr UINT32 ucodec_rates[] = {16000, 32000, 44100, 48000};

struct tUCODEC_CB {
  UINT8 state;
  UINT8 mpeg_mode;
  std::unique_ptr<os::WaveOut> device;
  // Atomic because the device's thread reads it in ucodec_wave_out_proc while UCODEC_Configure
  // sets it.
  std::atomic<UINT8> volume_change;
  // While set, decoded PCM is dropped until played_q has drained below the low mark.
  UINT8 mute;
  tGKI_BUF_Q sbc_q;
  // Header and PCM buffer alternate, header first. Whoever adds or removes entries must handle
  // both, or every walk in steps of two goes out of step.
  tGKI_BUF_Q played_q;
  tGKI_BUF_Q tx_q;
  // The PCM buffer being filled, owned here until it is handed to the device; null when there is
  // none. pcm_offset counts the bytes already in it.
  UINT8* p_pcm;
  UINT16 pcm_offset;
  tUCODEC_STATUS pcm_result;  // what handing the last decoded frame on gave
  BOOLEAN frame_out;          // the last SBC_Decoder call delivered a frame
  SBC_DEC_PARAMS dec;
  // Declared as INT32 arrays, not bytes, so that the decoder's memory is aligned for 32-bit
  // access.
  INT32 dec_work[SBC_DEC_WORK_MEM_BYTES / sizeof(INT32)];
  INT32 dec_state[SBC_DEC_STATE_MEM_BYTES / sizeof(INT32)];
  // Null when no dump runs. dump_count is the number of bytes in dump_buf not yet written to it.
  std::FILE* dump;
  UINT32 dump_count;
  UINT8 dump_buf[UCODEC_DUMP_BUF_SIZE];
};

tUCODEC_CB ucodec_cb;

// The device's thread tells a close waiting for returned buffers through these.
os::Mutex ucodec_return_mu;
os::CondVar ucodec_return_cv;

const char* ucodec_no_dump(UINT8) { return nullptr; }
BOOLEAN ucodec_playback_on(void) { return TRUE; }
BOOLEAN ucodec_not_suspended(void) { return FALSE; }

BOOLEAN ucodec_wave_playback(void) {
  return ucodec_app_seams.wave_playback_on == nullptr || ucodec_app_seams.wave_playback_on();
}

// The format needs exactly one %s, which receives the first piece; any remainder follows in a
// second trace.
void ucodec_trace_error_text(const char* format, UINT32 result) {
  const std::string text = os::GetWaveOutSystem().ErrorText(result);
  UCODEC_ERROR(format, text.substr(0, UCODEC_ERR_TEXT_PIECE).c_str());
  if (text.size() > UCODEC_ERR_TEXT_PIECE) UCODEC_ERROR("%s \r\n", text.substr(UCODEC_ERR_TEXT_PIECE).c_str());
}

os::WaveHeader* ucodec_hdr(void* p_buf) { return static_cast<os::WaveHeader*>(p_buf); }

// The header was built by placement new inside a GKI buffer, so its destructor has to be called by
// hand before the memory goes back. Both buffers must be out of played_q by then.
void ucodec_free_pair(void* p_hdr, void* p_pcm) {
  ucodec_hdr(p_hdr)->~WaveHeader();
  GKI_freebuf(p_hdr);
  GKI_freebuf(p_pcm);
}

// Runs on the device's thread: it only wakes the task (and a close waiting for the buffers).
void ucodec_wave_out_proc(os::WaveOutMsg msg, os::WaveHeader*, void*) {
  if (ucodec_cb.volume_change.load(std::memory_order_acquire)) UCODEC_ERROR("ucodec_wave_out_proc Access violation");
  switch (msg) {
    case os::WaveOutMsg::kDone:
      GKI_send_event(UCODEC_TASK_ID, UCODEC_PLAYED_EVT);
      {
        // Taking the mutex before notifying closes the gap in which a closing thread has checked
        // the flags but does not sleep yet; without it the wakeup could be lost and the close
        // would wait out its whole timeout.
        std::lock_guard<os::Mutex> lock(ucodec_return_mu);
        ucodec_return_cv.notify_all();
      }
      break;
    case os::WaveOutMsg::kOpen:
      UCODEC_DEBUG("ucodec_wave_out_proc(WOM_OPEN)");
      break;
    case os::WaveOutMsg::kClose:
      UCODEC_DEBUG("ucodec_wave_out_proc(WOM_CLOSE)");
      break;
    default:
      UCODEC_ERROR("ERROR in ucodec_wave_out_proc unknown messages");
      break;
  }
}

// Frees played buffers from the front of the queue as long as the device has given them back.
void ucodec_free_played_buf(void) {
  for (;;) {
    void* p_hdr = GKI_getfirst(&ucodec_cb.played_q);
    if (p_hdr == nullptr) return;
    os::WaveHeader* hdr = ucodec_hdr(p_hdr);
    // Stops at the first buffer still in use, even if a later one is done; a later event picks
    // those up.
    if (!(hdr->flags.load(std::memory_order_acquire) & os::kWaveHdrDone)) return;
    UCODEC_DEBUG("ucodec_free_played_buf 0x%X, waveOutUnprepareHeader", static_cast<UINT32>(reinterpret_cast<uintptr_t>(hdr)));
    // On failure the pair stays at the front of the queue and is tried again on the next pass.
    if (ucodec_cb.device == nullptr || ucodec_cb.device->Unprepare(hdr) != os::kWaveOk) {
      UCODEC_ERROR("ucodec_free_played_buf->waveOutUnprepareHeader failed");
      return;
    }
    GKI_dequeue(&ucodec_cb.played_q);
    void* p_pcm = GKI_dequeue(&ucodec_cb.played_q);
    ucodec_free_pair(p_hdr, p_pcm);
    const UINT16 left = ucodec_cb.played_q.count;
    // Ends the dropping as soon as the queue has drained, without waiting for the next PCM buffer
    // to arrive.
    if (ucodec_cb.mute && left < UCODEC_PLAYED_LOW_WM) {
      ucodec_cb.mute = FALSE;
      UCODEC_ERROR("pQueue reached Low WM %d", left);
    }
    if (left < UCODEC_UNDERRUN_WM) UCODEC_DEBUG("Possible underrun %d", left);
  }
}

// An empty queue counts as all returned. Used as the wait condition in ucodec_release_played.
BOOLEAN ucodec_all_returned(void) {
  for (void* p = GKI_getfirst(&ucodec_cb.played_q); p != nullptr; p = GKI_getnext(GKI_getnext(p))) {
    if (!(ucodec_hdr(p)->flags.load(std::memory_order_acquire) & os::kWaveHdrDone)) return FALSE;
  }
  return TRUE;
}

// Frees every played buffer. Whatever the device still holds is reset out of it first; the memory
// is freed only once the device has given it back, since it may still read it until then.
void ucodec_release_played(void) {
  if (GKI_queue_is_empty(&ucodec_cb.played_q)) return;
  if (ucodec_cb.device != nullptr) {
    // Called before the mutex is taken, because the kDone callbacks that a reset sets off need
    // that same mutex.
    ucodec_cb.device->Reset();
    std::unique_lock<os::Mutex> lock(ucodec_return_mu);
    os::GetClock().WaitFor(lock, ucodec_return_cv, UCODEC_RETURN_WAIT_MS, [] { return ucodec_all_returned() != FALSE; });
  }
  // The wait may have ended by timeout, so each pair is checked again and one not yet returned
  // stays queued.
  void* p_hdr = GKI_getfirst(&ucodec_cb.played_q);
  UINT16 kept = 0;
  while (p_hdr != nullptr) {
    void* p_pcm = GKI_getnext(p_hdr);
    // Read before the pair is removed: afterwards neither buffer is a valid starting point for
    // GKI_getnext.
    void* p_next = GKI_getnext(p_pcm);
    os::WaveHeader* hdr = ucodec_hdr(p_hdr);
    const BOOLEAN returned = (hdr->flags.load(std::memory_order_acquire) & os::kWaveHdrDone) != 0;
    if (returned && (ucodec_cb.device == nullptr || ucodec_cb.device->Unprepare(hdr) == os::kWaveOk)) {
      GKI_remove_from_queue(&ucodec_cb.played_q, p_hdr);
      GKI_remove_from_queue(&ucodec_cb.played_q, p_pcm);
      ucodec_free_pair(p_hdr, p_pcm);
    } else {
      ++kept;
    }
    p_hdr = p_next;
  }
  if (kept != 0) UCODEC_ERROR("UCODEC: the device kept %d buffers; they stay queued", kept);
}

void ucodec_flush(void) {
  while (void* p = GKI_dequeue(&ucodec_cb.sbc_q)) GKI_freebuf(p);
  while (void* p = GKI_dequeue(&ucodec_cb.tx_q)) GKI_freebuf(p);
  // The device stays open and the state stays as it is, so the stream can go on with the next
  // buffer. Clearing p_pcm and pcm_offset together makes ucodec_alloc_buffer fetch a new buffer.
  ucodec_release_played();
  if (ucodec_cb.p_pcm != nullptr) GKI_freebuf(ucodec_cb.p_pcm);
  ucodec_cb.p_pcm = nullptr;
  ucodec_cb.pcm_offset = 0;
}

void ucodec_close_device(void) {
  if (ucodec_cb.device == nullptr) return;
  // Must come before Close: the buffers can be unprepared only while the device is open.
  ucodec_release_played();
  const UINT32 r = ucodec_cb.device->Close();
  if (r != os::kWaveOk) ucodec_trace_error_text("waveOutOpen-> ErrorCode:%s \r\n", r);
  // Either branch leaves the device pointer null. Pairs left in played_q keep their memory, and a
  // later ucodec_release_played frees them once they are flagged done.
  if (GKI_queue_is_empty(&ucodec_cb.played_q)) ucodec_cb.device.reset();
  else (void)ucodec_cb.device.release();  // it still holds buffers: never free what it may use
}

// Opens the wave mapper for the SBC configuration.
tUCODEC_STATUS ucodec_pcm_out_sbc_config(const tUCODEC_CNF* p_cfg) {
  UCODEC_DEBUG("ucodec_pcm_out_sbc_config");
  // Checked before anything is closed, so a bad index leaves the running device and its state
  // untouched.
  if (p_cfg->SampleFreq >= std::size(ucodec_rates)) {
    UCODEC_ERROR("ucodec_pcm_out_sbc_config: bad sampling frequency index %d", p_cfg->SampleFreq);
    return UCODEC_CODEC_NOT_SUPPORTED;
  }
  ucodec_close_device();
  // PCM of the old configuration would play at the new rate.
  if (ucodec_cb.p_pcm != nullptr) GKI_freebuf(ucodec_cb.p_pcm);
  ucodec_cb.p_pcm = nullptr;
  ucodec_cb.pcm_offset = 0;
  // Also leaves DECODING after a reconfiguration, so that the next buffer sets up the decoder
  // afresh for the new stream.
  ucodec_cb.state = UCODEC_STATE_OPENED;

  os::WaveFormat fmt;
  fmt.format_tag = os::kWaveFormatPcm;
  fmt.channels = p_cfg->ChannelMode == UCODEC_CH_MONO ? 1 : 2;
  fmt.samples_per_sec = ucodec_rates[p_cfg->SampleFreq];
  fmt.bits_per_sample = 16;
  // Bytes per sample of all channels together: stereo gives 4, and at 44100 Hz an average of
  // 176400 bytes per second.
  fmt.block_align = static_cast<UINT16>(fmt.channels * 2);
  fmt.avg_bytes_per_sec = fmt.block_align * fmt.samples_per_sec;
  fmt.extra_bytes = 0;
  UCODEC_DEBUG("******** waveOutOpen SBC ********");
  UCODEC_DEBUG("wFormatTag      %d", fmt.format_tag);
  UCODEC_DEBUG("nChannels       %d", fmt.channels);
  UCODEC_DEBUG("nSamplesPerSec  %d", fmt.samples_per_sec);
  UCODEC_DEBUG("nAvgBytesPerSec %d", fmt.avg_bytes_per_sec);
  UCODEC_DEBUG("nBlockAlign     %d", fmt.block_align);
  UCODEC_DEBUG("wBitsPerSample  %d", fmt.bits_per_sample);
  UCODEC_DEBUG("cbSize          %d", fmt.extra_bytes);

  os::WaveOutSystem& wave = os::GetWaveOutSystem();
  const UINT32 query = wave.QueryFormat(os::kWaveMapper, fmt);
  if (query != os::kWaveOk) {
    ucodec_trace_error_text("Format is not supported ErrorCode:%s \r\n", query);
    return UCODEC_SUCCESS;
  }
  // Without a device the state is still OPENED and decoding runs;
  // ucodec_send_pcm_buffer_to_waveout then frees the PCM it is given.
  if (wave.Open(os::kWaveMapper, fmt, ucodec_wave_out_proc, nullptr, &ucodec_cb.device) != os::kWaveOk) {
    UCODEC_ERROR("Failed to open output WaveForm device");
    ucodec_cb.device.reset();
  }
  return UCODEC_SUCCESS;
}

// Takes ownership of p_pcm on every path: it ends up in played_q or is freed, and the caller must
// not touch it again. UCODEC_PCM_HELD is also the result for a dropped buffer.
tUCODEC_STATUS ucodec_send_pcm_buffer_to_waveout(UINT8* p_pcm, UINT16 len) {
  if (p_pcm == nullptr) {
    UCODEC_ERROR("ucodec_send_pcm_buffer_to_waveout returned a NULL pointer ");
    return UCODEC_PCM_HELD;
  }
  const UINT16 count = ucodec_cb.played_q.count;
  // The limit bounds both the playback delay and the pool buffers held when frames arrive faster
  // than the device plays them.
  if (count >= UCODEC_PLAYED_HIGH_WM) {
    UCODEC_ERROR("pQueue reached High WM: %d", count);
    ucodec_cb.mute = TRUE;
    GKI_freebuf(p_pcm);
    return UCODEC_PCM_HELD;
  }
  if (ucodec_cb.mute) {
    if (count >= UCODEC_PLAYED_LOW_WM) {
      UCODEC_DEBUG("buffer dropped muted ON Q count %d", count);
      GKI_freebuf(p_pcm);
      return UCODEC_PCM_HELD;
    }
    ucodec_cb.mute = FALSE;
    UCODEC_ERROR("pQueue reached Low WM %d", count);
  }
  void* p_hdr = GKI_getbuf(sizeof(os::WaveHeader));
  if (p_hdr == nullptr) {
    UCODEC_ERROR("No memory for Wave Header: sizeof(WAVEHDR)=%d, pQueue count %d, TxQueue count %d",
                 static_cast<int>(sizeof(os::WaveHeader)), count, ucodec_cb.tx_q.count);
    GKI_freebuf(p_pcm);
    return UCODEC_PCM_HELD;
  }
  // Constructs the header in the raw GKI memory; its flags are an atomic and need a real object.
  os::WaveHeader* hdr = new (p_hdr) os::WaveHeader;
  hdr->data = p_pcm;
  hdr->length = len;
  // Neither half is queued unless the device took it: a header it never got would never come
  // back, hold the front of the queue and stop all freeing.
  if (ucodec_cb.device == nullptr) {
    UCODEC_ERROR("Failed to prepare header: %x, %x", os::kWaveErrInvalidHandle, 0);
    ucodec_free_pair(p_hdr, p_pcm);
    return UCODEC_FAILED;
  }
  const UINT32 prep = ucodec_cb.device->Prepare(hdr);
  if (prep != os::kWaveOk) {
    UCODEC_ERROR("Failed to prepare header: %x, %x", prep, static_cast<UINT32>(reinterpret_cast<uintptr_t>(hdr)));
    ucodec_free_pair(p_hdr, p_pcm);
    return UCODEC_FAILED;
  }
  // Queued before Write, since the device may report the buffer done before Write returns, and the
  // pair has to be found in played_q by then. A failed write takes both out again.
  GKI_enqueue(&ucodec_cb.played_q, p_hdr);
  GKI_enqueue(&ucodec_cb.played_q, p_pcm);
  if (ucodec_cb.device->Write(hdr) != os::kWaveOk) {
    UCODEC_ERROR("Failed to write to device");
    GKI_remove_from_queue(&ucodec_cb.played_q, p_hdr);
    GKI_remove_from_queue(&ucodec_cb.played_q, p_pcm);
    // Undoes Prepare before the memory is freed, so that the device keeps no claim on it.
    ucodec_cb.device->Unprepare(hdr);
    ucodec_free_pair(p_hdr, p_pcm);
    return UCODEC_FAILED;
  }
  return UCODEC_PCM_PLAYED;
}

// ----- Decoder callbacks (UCODEC task) ---------------------------------------------------------

BOOLEAN ucodec_alloc_buffer(INT16** pp_pcm, UINT32 size) {
  // Keeps using the current buffer as long as it has room, so several frames share one device
  // write.
  if (ucodec_cb.p_pcm == nullptr) {
    ucodec_cb.p_pcm = static_cast<UINT8*>(GKI_getpoolbuf(UCODEC_PCM_POOL));
    ucodec_cb.pcm_offset = 0;
    if (ucodec_cb.p_pcm == nullptr) {
      UCODEC_ERROR("Error in ucodec_alloc_buffer->no GKI buffer for PCM Txcount %d", ucodec_cb.played_q.count);
      return FALSE;
    }
  }
  const UINT32 buf_size = GKI_get_buf_size(ucodec_cb.p_pcm);
  // The first test keeps the unsigned subtraction in the second from wrapping round to a huge free
  // space.
  if (buf_size < ucodec_cb.pcm_offset || buf_size - ucodec_cb.pcm_offset < size) {
    UCODEC_ERROR("ucodec_alloc_buffer -> buffer too small: BufSize %d, Offset %d, len %d", buf_size,
                 ucodec_cb.pcm_offset, size);
    return FALSE;
  }
  *pp_pcm = reinterpret_cast<INT16*>(ucodec_cb.p_pcm + (ucodec_cb.pcm_offset & ~1u));
  // The offset does not move yet. ucodec_pcm_done advances it once the frame is really decoded, so
  // a frame that fails leaves no gap.
  return TRUE;
}

// Joins queued buffers into one byte stream, since frames need not line up with them. With buffers
// of 100 and 60 bytes and max 120, it copies 100, frees the first, copies 20 and leaves 40 in the
// second. Fewer than max bytes come back when the queue runs dry.
UINT32 ucodec_read_input(UINT8* dest, UINT32 max) {
  UINT32 copied = 0;
  while (copied < max) {
    BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getfirst(&ucodec_cb.sbc_q));
    if (p_buf == nullptr) break;
    const UINT32 n = std::min<UINT32>(p_buf->len, max - copied);
    std::memcpy(dest + copied, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, n);
    copied += n;
    p_buf->offset = static_cast<UINT16>(p_buf->offset + n);
    p_buf->len = static_cast<UINT16>(p_buf->len - n);
    // A buffer that arrives with length 0 copies nothing and is freed here too, so the loop moves
    // past it.
    if (p_buf->len == 0) GKI_freebuf(GKI_dequeue(&ucodec_cb.sbc_q));
  }
  return copied;
}

void ucodec_pcm_done(INT16*, UINT32 samples) {
  ucodec_cb.frame_out = TRUE;
  // Samples are 16 bits wide, hence two bytes each.
  const UINT32 bytes = 2 * samples;
  ucodec_cb.pcm_offset = static_cast<UINT16>(ucodec_cb.pcm_offset + bytes);
  const UINT32 buf_size = GKI_get_buf_size(ucodec_cb.p_pcm);
  // The buffer goes out when another frame of this size would not fit. In a buffer of 4096 bytes,
  // for example, 512-byte frames fill it with the eighth: 0 bytes are left, so it is sent.
  if (buf_size - ucodec_cb.pcm_offset >= bytes) {
    ucodec_cb.pcm_result = UCODEC_PCM_HELD;
    return;
  }
  UCODEC_DEBUG("ucodec_dump_buffer full-> codec: Offset %d buf_size %d", ucodec_cb.pcm_offset, buf_size);
  UINT8* p_pcm = ucodec_cb.p_pcm;
  // Cleared before the handover because the buffer no longer belongs to the decoder side; the next
  // frame fetches a new one.
  ucodec_cb.p_pcm = nullptr;
  ucodec_cb.pcm_result = ucodec_send_pcm_buffer_to_waveout(p_pcm, ucodec_cb.pcm_offset);
  ucodec_cb.pcm_offset = 0;
}

// Writes `len` bytes to the dump file; a failed write ends the dump (one trace), the stream goes on.
bool ucodec_dump_write(const UINT8* data, UINT32 len, const char* p_who) {
  // An empty write succeeds without touching the file. After a failure dump is null, which is how
  // callers and later buffers know that dumping has ended.
  if (len == 0 || std::fwrite(data, 1, len, ucodec_cb.dump) == len) return true;
  UCODEC_ERROR("%s: outfile dump failed, dumping stops", p_who);
  std::fclose(ucodec_cb.dump);
  ucodec_cb.dump = nullptr;
  ucodec_cb.dump_count = 0;
  return false;
}

void ucodec_dump(const BT_HDR* p_buf) {
  const UINT8* data = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT32 len = p_buf->len;
  // Gathered bytes are written out first when the new ones would not fit, which also keeps the
  // file in stream order.
  if (ucodec_cb.dump_count + len > UCODEC_DUMP_BUF_SIZE) {
    if (!ucodec_dump_write(ucodec_cb.dump_buf, ucodec_cb.dump_count, "UCODEC_WriteBuf")) return;
    ucodec_cb.dump_count = 0;
  }
  // A buffer larger than the whole dump buffer goes to the file as it is.
  if (len > UCODEC_DUMP_BUF_SIZE) {
    ucodec_dump_write(data, len, "UCODEC_WriteBuf");
    return;
  }
  std::memcpy(ucodec_cb.dump_buf + ucodec_cb.dump_count, data, len);
  ucodec_cb.dump_count += len;
}

void ucodec_close_dump(void) {
  if (ucodec_cb.dump == nullptr) return;
  // A failed write has already closed the file, so going on would close it twice.
  if (!ucodec_dump_write(ucodec_cb.dump_buf, ucodec_cb.dump_count, "UCODEC_Close")) return;
  std::fclose(ucodec_cb.dump);
  ucodec_cb.dump = nullptr;
  ucodec_cb.dump_count = 0;
}

}  // namespace

void ucodec_app_seams_reset(void) {
  ucodec_app_seams = {ucodec_no_dump, ucodec_playback_on, ucodec_not_suspended};
}

UINT32 ucodec_task(UINT32) {
  UCODEC_DEBUG("ucodec_task ");
  for (;;) {
    const UINT16 evt = GKI_wait(UCODEC_MBOX_EVT | UCODEC_PLAYED_EVT, 0);
    // While suspended, PLAYED events are ignored as well. Nothing is lost: the next one handled
    // frees all finished buffers at the front of played_q.
    if (ucodec_app_seams.suspended != nullptr && ucodec_app_seams.suspended()) {
      // Left in the mailbox they would wake the task again at once.
      while (void* p = GKI_read_mbox(UCODEC_MBOX)) GKI_freebuf(p);
    } else {
      // Done before the new input, so that played_q has shrunk before fresh PCM is measured
      // against its limits.
      if (evt & UCODEC_PLAYED_EVT) ucodec_free_played_buf();
      if (evt & UCODEC_MBOX_EVT) {
        // One event may stand for several messages, so the mailbox is read until empty.
        // UCODEC_WriteBuf takes over each buffer, even when it reports failure.
        while (void* p = GKI_read_mbox(UCODEC_MBOX)) {
          if (UCODEC_WriteBuf(UCODEC_ID_1, static_cast<BT_HDR*>(p)) != UCODEC_SUCCESS)
            UCODEC_ERROR("ERROR: Failed to send data to the decoder");
        }
      }
    }
    // Tested last, so mail that arrived together with the shutdown event is still dealt with.
    if (evt & GKI_SHUTDOWN_EVT) return 0;
  }
}

tUCODEC_STATUS UCODEC_Init(tUCODEC_ID) {
  if (ucodec_app_seams.get_fname == nullptr) ucodec_app_seams_reset();
  os::WaveOutSystem& wave = os::GetWaveOutSystem();
  const UINT32 devs = wave.NumDevs();
  UCODEC_DEBUG("There is  %d OUT(waveOutGetNumDevs) ", devs);
  // The capabilities are only traced; a device that cannot be queried is skipped and does not fail
  // the start.
  for (UINT32 i = 0; i < devs; ++i) {
    os::WaveOutCaps caps;
    if (wave.GetDevCaps(i, &caps) != os::kWaveOk) continue;
    UCODEC_DEBUG("Out Codec %d Name: %s (waveOutGetDevCaps)", i, caps.name.c_str());
    UCODEC_DEBUG("Codec Capability 0x%X", caps.support);
    if (!(caps.support & os::kWaveCapsVolume)) UCODEC_ERROR("The device does NOT support volume control");
    if (!(caps.support & os::kWaveCapsLrVolume)) UCODEC_ERROR("The device does NOT support left and right volume control");
  }
  // A second start (the sink registered again) keeps the running task; what it held is freed
  // rather than forgotten.
  const BOOLEAN running = GKI_get_task_state(UCODEC_TASK_ID) != TASK_DEAD;
  // Has to run before the queues are initialised, which would otherwise drop the links to the
  // buffers in them.
  if (running) ucodec_flush();
  GKI_init_queue(&ucodec_cb.sbc_q);
  GKI_init_queue(&ucodec_cb.played_q);
  GKI_init_queue(&ucodec_cb.tx_q);
  ucodec_cb.volume_change.store(FALSE, std::memory_order_release);
  ucodec_cb.state = UCODEC_STATE_IDLE;
  ucodec_cb.mute = FALSE;
  // Created after the queues are set up, as the new task may use them at once.
  if (!running) GKI_create_task(ucodec_task, UCODEC_TASK_ID, "UCODEC", nullptr, 0);
  ucodec_cb.p_pcm = nullptr;
  ucodec_cb.pcm_offset = 0;
  if (ucodec_cb.dump != nullptr) std::fclose(ucodec_cb.dump);
  ucodec_cb.dump = nullptr;
  ucodec_cb.dump_count = 0;
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_Configure(tUCODEC_ID, UINT32, const tUCODEC_CNF* p_cfg) {
  if (p_cfg == nullptr) {
    UCODEC_ERROR("ERROR in UCODEC_Config pConfig == NULL");
    return UCODEC_CODEC_NOT_SUPPORTED;
  }
  UCODEC_DEBUG("UCODEC_Configure  (CodecId %d)", p_cfg->CodecId);
  if (p_cfg->MediaType != UCODEC_MEDIA_AUDIO) {
    UCODEC_ERROR("ERROR in UCODEC_Config only support audio type MediaType: 0x%2X", p_cfg->MediaType);
    return UCODEC_MEDIA_NOT_SUPPORTED;
  }
  switch (p_cfg->CodecId) {
    case UCODEC_AUDIO_SBC:
      ucodec_cb.mpeg_mode = FALSE;
      // With playback turned off, the configuration is accepted but no device is opened and the
      // state does not change.
      if (ucodec_wave_playback()) return ucodec_pcm_out_sbc_config(p_cfg);
      return UCODEC_SUCCESS;
    case UCODEC_AUDIO_MPEG:
      // In this mode UCODEC_WriteBuf does no decoding: a buffer goes to the dump, if one is open,
      // and is freed.
      ucodec_cb.mpeg_mode = TRUE;
      return UCODEC_SUCCESS;
    case UCODEC_AUDIO_VOLUME: {
      ucodec_cb.volume_change.store(TRUE, std::memory_order_release);
      UINT32 before = 0;
      // Puts the volume into the high byte of both 16-bit halves, one for each channel: 0x80
      // becomes 0x80008000.
      const UINT32 after = p_cfg->volume * 0x01000100u;
      GKI_lock();
      // Without an open device the call still succeeds, but the volume is not stored for a device
      // opened later.
      if (ucodec_cb.device != nullptr) {
        ucodec_cb.device->GetVolume(&before);
        ucodec_cb.device->SetVolume(after);
      }
      GKI_unlock();
      UCODEC_DEBUG("UCODEC_Config UCODEC_AUDIO_VOLUME: dwVolume 0x%2X->0x%2X", before, after);
      ucodec_cb.volume_change.store(FALSE, std::memory_order_release);
      return UCODEC_SUCCESS;
    }
    case UCODEC_AUDIO_BALANCE:
      UCODEC_DEBUG("TODO: CODEC_AUDIO_BALANCE");
      return UCODEC_SUCCESS;
    default:
      UCODEC_ERROR("ERROR in UCODEC_Config SBC not supported");
      return UCODEC_CODEC_NOT_SUPPORTED;
  }
}

tUCODEC_STATUS UCODEC_Open(tUCODEC_ID) {
  UCODEC_DEBUG("UCODEC_Open");
  // The hook is told the mode, so UCODEC_Configure has to come before this call for the name to
  // match the stream.
  const char* name = ucodec_app_seams.get_fname != nullptr ? ucodec_app_seams.get_fname(ucodec_cb.mpeg_mode) : nullptr;
  if (name != nullptr) {
    ucodec_close_dump();
    ucodec_cb.dump = os::OpenFile(name, "wb");
    // Gathered in the dump buffer already: each of its writes goes to the file as one.
    if (ucodec_cb.dump != nullptr) std::setvbuf(ucodec_cb.dump, nullptr, _IONBF, 0);
    else UCODEC_ERROR("UCODEC_Open: cannot open dump file %s", name);
  }
  if (!ucodec_cb.mpeg_mode && ucodec_wave_playback()) {
    UCODEC_DEBUG("ucodec_start_decoder waveOutRestart");
    // Counterpart of the pause in UCODEC_Close, which leaves the device open.
    if (ucodec_cb.device != nullptr) ucodec_cb.device->Restart();
  }
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_WriteBuf(tUCODEC_ID, BT_HDR* p_buf) {
  if (p_buf == nullptr) {
    UCODEC_ERROR("UCODEC_WriteBuf-> No buffer");
    return UCODEC_FAILED;
  }
  // Comes first because the paths below may free the buffer or let the decoder consume it.
  if (ucodec_cb.dump != nullptr) ucodec_dump(p_buf);
  if (ucodec_cb.mpeg_mode || !ucodec_wave_playback()) {
    GKI_freebuf(p_buf);
    return UCODEC_SUCCESS;
  }
  // Makes room before queueing, so sbc_q holds at most 32 buffers. Dropping the oldest favours the
  // current audio over the late.
  if (ucodec_cb.sbc_q.count >= UCODEC_SBC_Q_MAX) {
    UCODEC_ERROR("UCODEC_WriteBuf: %d buffers wait for the decoder; the oldest is dropped", ucodec_cb.sbc_q.count);
    GKI_freebuf(GKI_dequeue(&ucodec_cb.sbc_q));
  }
  GKI_enqueue(&ucodec_cb.sbc_q, p_buf);
  switch (ucodec_cb.state) {
    case UCODEC_STATE_OPENED:
      // This call just starts the decoder. The buffer stays in sbc_q and is decoded together with
      // the next one.
      return ucodec_write_sbc_not_synked();
    case UCODEC_STATE_DECODING:
      return ucodec_write_sbc();
    default:
      return UCODEC_FAILED;
  }
}

tUCODEC_STATUS UCODEC_FlushTx(tUCODEC_ID) {
  UCODEC_DEBUG("UCODEC_FlushTx()");
  ucodec_flush();
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS UCODEC_Close(tUCODEC_ID codec) {
  UCODEC_DEBUG("UCODEC_Close");
  ucodec_close_dump();
  if (!ucodec_cb.mpeg_mode && ucodec_wave_playback()) {
    if (ucodec_cb.device != nullptr) {
      // Silences the output before the flush resets it. The device itself is closed by
      // ucodec_shutdown or by the next SBC configuration.
      const UINT32 r = ucodec_cb.device->Pause();
      if (r != os::kWaveOk) ucodec_trace_error_text("waveOutPause-> ErrorCode:%s \r\n", r);
    }
    UCODEC_FlushTx(codec);
  }
  return UCODEC_SUCCESS;
}

tUCODEC_STATUS ucodec_write_sbc_not_synked(void) {
  SBC_DEC_PARAMS& dec = ucodec_cb.dec;
  // Clears whatever an earlier stream left in the record. The callbacks and both memory areas must
  // be filled in before SBC_Decoder_Init is called.
  dec = SBC_DEC_PARAMS{};
  dec.AssignOutputBuffer = ucodec_alloc_buffer;
  dec.FillInput = ucodec_read_input;
  dec.DeliverPcm = ucodec_pcm_done;
  dec.s32WorkMem = ucodec_cb.dec_work;
  dec.s32StateMem = ucodec_cb.dec_state;
  if (SBC_Decoder_Init(&dec) != SBC_DEC_OK) {
    UCODEC_ERROR("ucodec_write_sbc_not_synked failed");
    return UCODEC_FAILED;
  }
  // Set on success alone, so after a failed start the next buffer tries again.
  ucodec_cb.state = UCODEC_STATE_DECODING;
  return UCODEC_SUCCESS;
}

// Decodes every whole frame there is: a received buffer may carry several frames, and the decoder
// holds what it pulled, so stopping after one frame per buffer would fall behind the stream.
tUCODEC_STATUS ucodec_write_sbc(void) {
  for (;;) {
    // Cleared on each pass, since ucodec_pcm_done only ever sets it; a stale TRUE would keep the
    // loop from ending.
    ucodec_cb.frame_out = FALSE;
    const int r = SBC_Decoder(&ucodec_cb.dec);
    if (r == SBC_DEC_NO_OUTPUT || r == SBC_DEC_NO_RECORD) {
      UCODEC_ERROR("ucodec_write_sbc failed");
      return UCODEC_FAILED;
    }
    // Success without a frame means that the decoder needs more input, but the loop ends only if
    // sbc_q is empty as well, so that queued bytes are not left behind.
    if (r == SBC_DEC_OK && !ucodec_cb.frame_out && GKI_queue_is_empty(&ucodec_cb.sbc_q)) return UCODEC_SUCCESS;
  }
}

void ucodec_shutdown(void) {
  ucodec_close_dump();
  ucodec_flush();
  // Follows the flush, so played_q is normally empty here and the device can be destroyed.
  ucodec_close_device();
  // Until the next SBC configuration, incoming buffers are queued but not decoded.
  ucodec_cb.state = UCODEC_STATE_IDLE;
  ucodec_cb.mpeg_mode = FALSE;
  ucodec_cb.mute = FALSE;
}
