#include "app/media/btui_codec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_sync.h"
#include "app/media/btui_av_wav.h"
#include "app/profiles/btapp_av.h"
#include "bta/sys/bta_sys.h"
#include "codec/sbc/sbc_encoder.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/sync.h"
#include "os/thread.h"
#include "os/wave_in.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

namespace {

// The close waits this long for the capture thread: 100 checks of 10 ms.
constexpr int kCloseChecks = 100;
constexpr UINT32 kCloseStepMs = 10;
constexpr size_t kMaxErrorText = 184;
constexpr size_t kErrorLineSplit = 92;
constexpr UINT16 kMaxFramesPerPkt = 15;
// With more frames than this in a packet the stream's queue limit applies as it is.
constexpr UINT16 kFewFramesPerPkt = 6;
constexpr UINT16 kQueueScaleFrames = 7;
constexpr int kNonEdrOneWeight = 3;
constexpr int kNonEdrSeveralWeight = 6;

// The capture event: auto-reset, waited on by the capture thread, set by the wave-in callback and
// the close. Waits go through the process clock, so a virtual clock sees the thread idle there.
class CaptureEvent {
 public:
  void Set() {
    std::lock_guard<os::Mutex> lock(mu_);
    set_ = true;
    os::GetClock().Wake(cv_);
  }
  void Wait() {
    std::unique_lock<os::Mutex> lock(mu_);
    os::GetClock().Wait(lock, cv_, [this] { return set_; });
    set_ = false;
  }

 private:
  os::Mutex mu_;
  os::CondVar cv_;
  bool set_ = false;
};

struct CaptureBuf {
  os::WaveHeader hdr;
  UINT32 index = 0;  // the order the device fills it in
  UINT8 data[BTUI_CODEC_BUF_SIZE];
};

// The capture thread and what it uses: kept apart from the control block, because a thread that
// does not end within the close's bound keeps them until the next open has joined it.
struct Capture {
  std::thread thread;
  std::atomic<bool> stop{false};
  os::Mutex end_mu;
  os::CondVar end_cv;
  bool ended = false;  // under end_mu
  CaptureEvent event;
  std::unique_ptr<os::WaveIn> wave_in;
  CaptureBuf bufs[BTUI_CODEC_NUM_BUFS];
  UINT32 next_index = 0;
  // PCM of a frame begun in one buffer and ended in the next.
  UINT8 pcm[SBC_ENC_PCM_SAMPLES * 2];
  UINT32 pcm_len = 0;
  BT_HDR* p_pkt = nullptr;  // the packet being filled
};

struct CodecCb {
  os::Mutex mu;  // busy level, line speeds, encoder
  std::atomic<UINT8> state{BTUI_CODEC_ST_NONE};
  UINT8 busy_level = 0;
  UINT16 line_speed_normal = 0;
  UINT16 line_speed_busy = 0;
  UINT16 line_speed_swamped = 0;
  SBC_ENC_PARAMS enc = {};
  UINT8 codec_info[AVDT_CODEC_SIZE] = {};
  void (*p_cback)(UINT8 ready) = nullptr;
  UINT8 pool_id = 0;
  UINT16 offset = 0;
  UINT16 mtu = 0;  // of the open stream; 0 before open
  UINT16 frames_per_pkt = 0;
  UINT16 bytes_per_frame = 0;
  UINT16 out_q_max = 0;
  tGKI_BUF_Q out_q = {};
  std::unique_ptr<Capture> capture;
};

CodecCb cb;
std::unique_ptr<Capture> stale_capture;  // a capture thread the last close could not join

bool LiteStackActive() {
  return btui_cb.switch_state[BTAPP_DM_SWITCHED] != 0 &&
         btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] == BTAPP_DM_SWITCH_TO_MM;
}

bool WavOpen() {
  std::lock_guard<os::Mutex> lock(btui_av_wav_mutex());
  return btui_av_wav_cb.is_open != 0;
}

// The rate for the stored busy level and the open audio streams. Under cb.mu.
UINT16 RateForLevel() {
  const UINT8 level = cb.busy_level;
  if (level >= BTUI_CODEC_BUSY_SWAMPED) return cb.line_speed_swamped;
  UINT16 rate = cb.line_speed_normal;
  if (btui_av_cb.audio_open_cnt < 2) return rate;
  int count = level;
  const UINT32 non_edr = btui_av_cb.audio_open_mask & ~btui_av_cb.audio_2m_mask;
  const int non_edr_bits = std::popcount(non_edr);
  if (non_edr_bits == 1) count += kNonEdrOneWeight;
  else if (non_edr_bits > 1) count += kNonEdrSeveralWeight;
  APPL_TRACE_DEBUG("after non-edr count:%d,  2edr:%d, mask:x%x", count, btui_av_cb.audio_2m_only_cnt, non_edr);
  const UINT32 edr_2m_only = btui_av_cb.audio_open_mask & btui_av_cb.audio_2m_mask & ~btui_av_cb.audio_3m_mask;
  count += std::popcount(edr_2m_only);
  const int threshold = btui_cfg.av_line_speed_count;
  APPL_TRACE_DEBUG("count:%d/%d", count, threshold);
  if (count == threshold) {
    rate = static_cast<UINT16>(cb.line_speed_normal / 2 + cb.line_speed_busy / 2);
  } else if (count > threshold) {
    rate = cb.line_speed_busy;
  }
  return rate;
}

// ----- Encoder set-up ---------------------------------------------------------------------------------

INT16 BlocksOf(UINT8 mask) {
  switch (mask & A2D_SBC_IE_BLOCKS_MSK) {
    case A2D_SBC_IE_BLOCKS_4: return 4;
    case A2D_SBC_IE_BLOCKS_8: return 8;
    case A2D_SBC_IE_BLOCKS_12: return 12;
    default: return 16;
  }
}

INT16 ModeOf(UINT8 mask) {
  if (mask & A2D_SBC_IE_CH_MD_MONO) return SBC_MONO;
  if (mask & A2D_SBC_IE_CH_MD_DUAL) return SBC_DUAL;
  if (mask & A2D_SBC_IE_CH_MD_STEREO) return SBC_STEREO;
  return SBC_JOINT_STEREO;
}

UINT16 FrameLength(const SBC_ENC_PARAMS& e) {
  tSBC_FRAME_CFG f = {};
  f.freq = e.s16SamplingFreq;
  f.blocks = e.s16NumOfBlocks;
  f.mode = e.s16ChannelMode;
  f.allocation = e.s16AllocationMethod;
  f.subbands = e.s16NumOfSubBands;
  f.channels = e.s16NumOfChannels;
  f.bitpool = e.s16BitPool;
  return static_cast<UINT16>(sbc_frame_length(f));
}

// The frames of the encoder's length that fit the MTU (one byte of it kept for the media payload
// header), at most 15, and never more than the pool's buffers hold behind the payload offset.
UINT16 FramesPerPkt(const SBC_ENC_PARAMS& e, UINT16 mtu) {
  const UINT16 fr_len = FrameLength(e);
  const UINT16 room = mtu > 0 ? static_cast<UINT16>(mtu - 1) : 0;
  UINT16 n = fr_len == 0 ? 0 : (room / fr_len >= kMaxFramesPerPkt ? kMaxFramesPerPkt : room / fr_len);
  APPL_TRACE_DEBUG("mtu: %d, fr_len:%d fr_per_pkt:%d", mtu, fr_len, n);
  const UINT16 buf = GKI_get_pool_bufsize(cb.pool_id);
  if (fr_len != 0 && buf > cb.offset) n = std::min<UINT16>(n, static_cast<UINT16>((buf - cb.offset) / fr_len));
  return n;
}

// ----- Out queue (the GKI lock guards it: the tasks take packets while the thread adds them) -------

void FreeOutQueue() {
  GKI_lock();
  while (void* p = GKI_dequeue(&cb.out_q)) GKI_freebuf(p);
  GKI_unlock();
}

void QueuePacket(BT_HDR* p_pkt) {
  const UINT16 per_frame = static_cast<UINT16>(cb.enc.s16NumOfBlocks * cb.enc.s16NumOfSubBands);
  p_pkt->event = static_cast<UINT16>(per_frame * p_pkt->layer_specific);
  GKI_lock();
  GKI_enqueue(&cb.out_q, p_pkt);
  GKI_unlock();
}

// ----- Capture thread -----------------------------------------------------------------------------------

void WaveInCback(os::WaveInMsg msg, os::WaveHeader*, void* context) {
  if (msg == os::WaveInMsg::kData) static_cast<Capture*>(context)->event.Set();
}

// The done, prepared buffer with the lowest index below the counter.
CaptureBuf* DoneBuf(Capture* c) {
  CaptureBuf* best = nullptr;
  for (CaptureBuf& b : c->bufs) {
    const UINT32 f = b.hdr.flags.load(std::memory_order_acquire);
    if (!(f & os::kWaveHdrDone) || !(f & os::kWaveHdrPrepared) || b.index >= c->next_index) continue;
    if (best == nullptr || b.index < best->index) best = &b;
  }
  return best;
}

// Encodes one frame of PCM into the packet being filled, opening one when none is; false when no
// pool buffer was free.
bool EncodeFrame(Capture* c, const UINT8* p_pcm) {
  if (c->p_pkt == nullptr) {
    auto* p = static_cast<BT_HDR*>(GKI_getpoolbuf(cb.pool_id));
    if (p == nullptr) return false;
    *p = {0, 0, cb.offset, 0};
    c->p_pkt = p;
    GKI_lock();
    bool dropped = false;
    while (cb.out_q.count > cb.out_q_max) {
      if (void* old = GKI_dequeue(&cb.out_q)) GKI_freebuf(old);
      dropped = true;
    }
    GKI_unlock();
    if (dropped) APPL_TRACE_WARNING("codec queue limit!!!");
  }
  BT_HDR* p = c->p_pkt;
  std::lock_guard<os::Mutex> lock(cb.mu);
  UINT8* p_frame = reinterpret_cast<UINT8*>(p + 1) + p->offset + p->len;
  std::memcpy(cb.enc.as16PcmBuffer, p_pcm, cb.bytes_per_frame);
  cb.enc.pu8NextPacket = p_frame;
  SBC_Encoder(&cb.enc);
  const UINT16 len = cb.enc.u16PacketLength;
  A2D_SbcChkFrInit(p_frame);
  A2D_SbcDescramble(p_frame, len);
  p->len = static_cast<UINT16>(p->len + len);
  if (++p->layer_specific >= cb.frames_per_pkt) {
    QueuePacket(p);
    c->p_pkt = nullptr;
  }
  return true;
}

// Encodes a whole capture buffer, frame by frame; a frame may begin in one buffer and end in the
// next.
void EncodeBuffer(Capture* c, const UINT8* p_src, UINT32 len) {
  const UINT32 need = cb.bytes_per_frame;
  while (len > 0) {
    const UINT32 take = std::min(need - c->pcm_len, len);
    std::memcpy(c->pcm + c->pcm_len, p_src, take);
    c->pcm_len += take;
    p_src += take;
    len -= take;
    if (c->pcm_len < need) break;
    c->pcm_len = 0;
    if (!EncodeFrame(c, c->pcm)) return;  // no buffer: the rest of this one is dropped
  }
}

// On its own thread. Holds no GKI buffer and no lock while it waits.
void CaptureThread(Capture* c) {
  while (!c->stop.load()) {
    c->event.Wait();
    while (!c->stop.load()) {
      CaptureBuf* b = DoneBuf(c);
      if (b == nullptr) break;
      os::WaveIn* in = c->wave_in.get();
      UINT32 r = in->Unprepare(&b->hdr);
      if (r != os::kWaveOk) btui_codec_wave_in_error(r, "unprepHdr");
      const bool running = cb.state.load() == BTUI_CODEC_ST_RUNNING;
      if (running && b->hdr.recorded == BTUI_CODEC_BUF_SIZE) EncodeBuffer(c, b->data, BTUI_CODEC_BUF_SIZE);
      b->index = c->next_index++;
      b->hdr.flags.store(0, std::memory_order_release);
      // Outside running the buffer stays here: a stopped device holds none, so close can close it.
      if (!running) continue;
      b->hdr.length = BTUI_CODEC_BUF_SIZE;
      r = in->Prepare(&b->hdr);
      if (r != os::kWaveOk) {
        btui_codec_wave_in_error(r, "prepHdr");
        continue;
      }
      r = in->AddBuffer(&b->hdr);
      if (r != os::kWaveOk) btui_codec_wave_in_error(r, "addBuf");
    }
    if (c->p_pkt != nullptr) {
      QueuePacket(c->p_pkt);
      c->p_pkt = nullptr;
    }
    GKI_lock();
    const bool ready = !GKI_queue_is_empty(&cb.out_q);
    GKI_unlock();
    if (ready && !c->stop.load() && cb.p_cback != nullptr) cb.p_cback(1);
  }
}

// Waits for a capture thread to end, at most `ms`; true when it has and is joined. The caller may
// hold the media lock on a task, so it waits on the thread's end itself and not in GKI_delay, where
// another task could block on that lock while holding the stack lock this one needs back.
bool JoinCapture(Capture* c, uint32_t ms) {
  {
    std::unique_lock<os::Mutex> lock(c->end_mu);
    os::GetClock().WaitFor(lock, c->end_cv, ms, [c] { return c->ended; });
    if (!c->ended) return false;
  }
  if (c->thread.joinable()) c->thread.join();
  return true;
}

void CloseDevice(Capture* c) {
  const UINT32 r = c->wave_in->Close();
  if (r != os::kWaveOk) btui_codec_wave_in_error(r, "close");
}

// A capture thread an earlier close could not join is waited for before anything is reused.
void SettleStale() {
  if (stale_capture == nullptr) return;
  while (!JoinCapture(stale_capture.get(), kCloseChecks * kCloseStepMs)) continue;
  if (stale_capture->p_pkt != nullptr) GKI_freebuf(stale_capture->p_pkt);
  os::WaveIn* in = stale_capture->wave_in.get();
  const UINT32 r = in->Reset();
  if (r != os::kWaveOk) btui_codec_wave_in_error(r, "reset");
  CloseDevice(stale_capture.get());
  stale_capture.reset();
}

}  // namespace

// ----- Busy level --------------------------------------------------------------------------------------

void btui_codec_update_busy_level(UINT8 level) {
  {
    std::lock_guard<os::Mutex> lock(cb.mu);
    if (level != BTUI_CODEC_BUSY_KEEP) cb.busy_level = level;
  }
  if (LiteStackActive()) {
    APPL_TRACE_DEBUG("btui_codec_update_busy_level(%d) - set to lite stack", level);
    btui_av_send_sync_request(BTUI_AV_SYNC_OP_BUSY);
    return;
  }
  btui_codec_update_bit_rate();
}

UINT8 btui_codec_get_busy_level() {
  std::lock_guard<os::Mutex> lock(cb.mu);
  return cb.busy_level;
}

void btui_codec_update_bit_rate() {
  const bool wav_open = WavOpen();
  if (cb.state.load() == BTUI_CODEC_ST_CLOSED && !wav_open) return;
  const bool to_wav = btui_cfg.av_included != 0 && btui_cfg.av_use_player == 0;
  UINT16 rate;
  {
    std::lock_guard<os::Mutex> lock(cb.mu);
    rate = RateForLevel();
    APPL_TRACE_DEBUG("busy:%d n=%d o=%d, ao:x%x, a2e:x%x, a3e:x%x", cb.busy_level, rate, cb.enc.u16BitRate,
                     btui_av_cb.audio_open_mask, btui_av_cb.audio_2m_mask, btui_av_cb.audio_3m_mask);
    if (rate == static_cast<UINT16>(cb.enc.u16BitRate)) return;
    cb.enc.u16BitRate = static_cast<INT16>(rate);
    // The capture thread encodes under the same lock, so it never sees a half re-initialised encoder.
    // Before an open there is no capture encoder to re-initialise: the rate waits for it.
    if (!to_wav && cb.enc.s16NumOfSubBands != 0) {
      SBC_Encoder_Init(&cb.enc);
      // Longer frames at a higher rate may no longer fit the packet count set at open.
      if (cb.mtu != 0) cb.frames_per_pkt = std::max<UINT16>(FramesPerPkt(cb.enc, cb.mtu), 1);
    }
  }
  if (to_wav) btui_av_wav_update_bit_rate1(rate);
}

void btui_codec_set_line_speeds(const tBTUI_AV_OPEN* p_open) {
  std::lock_guard<os::Mutex> lock(cb.mu);
  cb.line_speed_normal = p_open->line_speed_normal;
  cb.line_speed_busy = p_open->line_speed_busy;
  cb.line_speed_swamped = p_open->line_speed_swamped;
  cb.enc.u16BitRate = static_cast<INT16>(cb.line_speed_normal);
}

tBTUI_CODEC_STATUS btui_codec_status() {
  std::lock_guard<os::Mutex> lock(cb.mu);
  tBTUI_CODEC_STATUS s = {};
  s.state = cb.state.load();
  s.busy_level = cb.busy_level;
  s.line_speed_normal = cb.line_speed_normal;
  s.line_speed_busy = cb.line_speed_busy;
  s.line_speed_swamped = cb.line_speed_swamped;
  s.bit_rate = static_cast<UINT16>(cb.enc.u16BitRate);
  s.frames_per_pkt = cb.frames_per_pkt;
  s.bytes_per_frame = cb.bytes_per_frame;
  s.out_q_max = cb.out_q_max;
  s.bitpool = cb.enc.s16BitPool;
  return s;
}

// ----- Capture codec -----------------------------------------------------------------------------------

void btui_codec_wave_in_error(UINT32 code, const char* p_step) {
  APPL_TRACE_ERROR("Err %s: %d", p_step, code);
  std::string text = os::GetWaveInSystem().ErrorText(code);
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  APPL_TRACE_ERROR("waveIn error: %s", text.substr(0, kErrorLineSplit).c_str());
  if (text.size() > kErrorLineSplit) APPL_TRACE_ERROR("  %s", text.substr(kErrorLineSplit).c_str());
}

void btui_codec_open(const tBTUI_AV_OPEN* p_open) {
  SettleStale();
  if (cb.capture != nullptr) btui_codec_close();
  cb.state = BTUI_CODEC_ST_OPEN;
  cb.pool_id = p_open->pool_id;
  cb.offset = p_open->offset;
  cb.p_cback = p_open->p_cback;
  cb.mtu = 0;
  FreeOutQueue();
  GKI_init_queue(&cb.out_q);

  const A2D_SBC_CIE& cie = p_open->cur_cie.sbc;
  A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cie, cb.codec_info);
  {
    std::lock_guard<os::Mutex> lock(cb.mu);
    SBC_ENC_PARAMS& e = cb.enc;
    e = {};
    e.s16SamplingFreq = SBC_sf44100;
    e.s16NumOfSubBands = (cie.num_subbands & A2D_SBC_IE_SUBBAND_4) ? 4 : 8;
    e.s16NumOfBlocks = BlocksOf(cie.block_len);
    e.s16AllocationMethod = (cie.alloc_mthd & A2D_SBC_IE_ALLOC_MD_L) ? SBC_LOUDNESS : SBC_SNR;
    e.s16ChannelMode = ModeOf(cie.ch_mode);
    cb.line_speed_normal = p_open->line_speed_normal;
    cb.line_speed_busy = p_open->line_speed_busy;
    cb.line_speed_swamped = p_open->line_speed_swamped;
    APPL_TRACE_DEBUG("rate:%d, %d, %d", cb.line_speed_normal, cb.line_speed_busy, cb.line_speed_swamped);
    // The recomputation below differs from 0 and so initialises the encoder.
    e.u16BitRate = 0;
  }
  btui_codec_update_bit_rate();
  {
    // Without line speeds the recomputation changed nothing: the encoder still needs its set-up.
    std::lock_guard<os::Mutex> lock(cb.mu);
    if (cb.enc.s16NumOfChannels == 0) SBC_Encoder_Init(&cb.enc);
    cb.frames_per_pkt = FramesPerPkt(cb.enc, p_open->mtu);
    cb.mtu = p_open->mtu;
    APPL_TRACE_DEBUG("bitpool:%d fr_per_pkt:%d", cb.enc.s16BitPool, cb.frames_per_pkt);
  }
  if (cb.frames_per_pkt == 0) {
    APPL_TRACE_ERROR("peer MTU too small:%d. Closing connection!!", p_open->mtu);
    cb.frames_per_pkt = 1;
    if (btui_cfg.av_included) btui_av_calls.close_cur_stream();
    return;
  }
  const UINT16 channels = cb.enc.s16ChannelMode == SBC_MONO ? 1 : 2;
  os::WaveFormat fmt;
  fmt.format_tag = os::kWaveFormatPcm;
  fmt.channels = channels;
  fmt.samples_per_sec = BTUI_CODEC_SAMPLE_RATE;
  fmt.bits_per_sample = 16;
  fmt.block_align = static_cast<UINT16>(2 * channels);
  fmt.avg_bytes_per_sec = fmt.block_align * BTUI_CODEC_SAMPLE_RATE;
  cb.bytes_per_frame =
      static_cast<UINT16>(cb.enc.s16NumOfBlocks * cb.enc.s16NumOfChannels * cb.enc.s16NumOfSubBands * 2);
  const UINT16 fpp = cb.frames_per_pkt;
  const UINT32 q_max =
      fpp > kFewFramesPerPkt ? p_open->q_limit : (kQueueScaleFrames / fpp + 3u) * p_open->q_limit / fpp;
  cb.out_q_max = static_cast<UINT16>(std::min<UINT32>(q_max, BTUI_CODEC_MAX_Q));
  APPL_TRACE_DEBUG("bytes_per_fr:%d out_q_max:%d", cb.bytes_per_frame, cb.out_q_max);

  os::WaveInSystem& sys = os::GetWaveInSystem();
  UINT32 r = sys.QueryFormat(os::kWaveMapper, fmt);
  if (r != os::kWaveOk) {
    btui_codec_wave_in_error(r, "open.fmt");
    return;
  }
  auto c = std::make_unique<Capture>();
  r = sys.Open(os::kWaveMapper, fmt, WaveInCback, c.get(), &c->wave_in);
  if (r != os::kWaveOk) {
    btui_codec_wave_in_error(r, "open");
    return;
  }
  Capture* p = c.get();
  const uint64_t ticket = os::GetClock().AddParticipant();
  try {
    c->thread = std::thread([p, ticket] {
      os::BindParticipant(ticket);
      // The value the design gives (128) is outside the range; above normal keeps capture ahead of
      // the user interface without starving the stack's tasks.
      os::SetCurrentThreadPriority(os::ThreadPriority::kAboveNormal);
      CaptureThread(p);
      {
        std::lock_guard<os::Mutex> lock(p->end_mu);
        p->ended = true;
        os::GetClock().Wake(p->end_cv);
      }
      os::EndParticipant(ticket, nullptr);
    });
  } catch (const std::system_error&) {
    os::EndParticipant(ticket, nullptr);
    APPL_TRACE_ERROR("CreateThread failed!");
    CloseDevice(p);
    return;
  }
  cb.capture = std::move(c);
}

void btui_codec_start() {
  Capture* c = cb.capture.get();
  if (c == nullptr || cb.state.load() != BTUI_CODEC_ST_OPEN) return;
  os::WaveIn* in = c->wave_in.get();
  c->next_index = 0;
  c->pcm_len = 0;
  for (CaptureBuf& b : c->bufs) {
    b.hdr.data = b.data;
    b.hdr.length = BTUI_CODEC_BUF_SIZE;
    b.hdr.recorded = 0;
    b.hdr.flags.store(0);
    b.index = c->next_index++;
    UINT32 r = in->Prepare(&b.hdr);
    if (r != os::kWaveOk) {
      btui_codec_wave_in_error(r, "prepHdr");
      continue;
    }
    r = in->AddBuffer(&b.hdr);
    if (r != os::kWaveOk) btui_codec_wave_in_error(r, "addBuf");
  }
  // Running before the device starts: a buffer it gives back at once is already taken.
  cb.state = BTUI_CODEC_ST_RUNNING;
  const UINT32 r = in->Start();
  if (r != os::kWaveOk) btui_codec_wave_in_error(r, "start");
}

void btui_codec_stop() {
  cb.state = BTUI_CODEC_ST_OPEN;
  if (cb.capture != nullptr) {
    os::WaveIn* in = cb.capture->wave_in.get();
    UINT32 r = in->Stop();
    if (r != os::kWaveOk) btui_codec_wave_in_error(r, "stop");
    r = in->Reset();
    if (r != os::kWaveOk) btui_codec_wave_in_error(r, "reset");
  }
  FreeOutQueue();
}

void btui_codec_close() {
  btui_codec_stop();
  if (cb.capture != nullptr) {
    Capture* c = cb.capture.get();
    c->stop.store(true);
    c->event.Set();
    if (JoinCapture(c, kCloseChecks * kCloseStepMs)) {
      if (c->p_pkt != nullptr) GKI_freebuf(c->p_pkt);
      CloseDevice(c);
      cb.capture.reset();
    } else {
      // Still running: it keeps the device and its buffers until the next open joins it; it is
      // never ended by force, which could leave a GKI buffer or lock taken.
      APPL_TRACE_ERROR("btui_codec_close: capture thread still running");
      stale_capture = std::move(cb.capture);
    }
  }
  FreeOutQueue();
  cb.state = BTUI_CODEC_ST_CLOSED;
}

BT_HDR* btui_codec_readbuf() {
  GKI_lock();
  auto* p = static_cast<BT_HDR*>(GKI_dequeue(&cb.out_q));
  GKI_unlock();
  return p;
}

void btui_codec_reset() {
  if (cb.capture != nullptr) btui_codec_close();
  SettleStale();
  FreeOutQueue();
  std::lock_guard<os::Mutex> lock(cb.mu);
  cb.state = BTUI_CODEC_ST_NONE;
  cb.busy_level = 0;
  cb.line_speed_normal = cb.line_speed_busy = cb.line_speed_swamped = 0;
  cb.enc = {};
  cb.p_cback = nullptr;
  cb.mtu = cb.frames_per_pkt = cb.bytes_per_frame = cb.out_q_max = 0;
}
