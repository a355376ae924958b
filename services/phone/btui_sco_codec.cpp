// The SCO codec over HCI: the call-outs, the wave-out playback ring, the wave-in capture with its
// thread, and the dump of the received audio.
#include "services/phone/btui_sco_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/media/btui_av_wav.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/hs/bta_hs_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/wave_in.h"
#include "os/wave_out.h"
#include "services/phone/btui_sco_int.h"
#include "stack/btu/btu.h"

namespace {

constexpr UINT16 kScoHdrLen = 3;  // handle (2), length (1)
// Samples gather here between file writes, so that the short SCO packets do not each cost a write.
constexpr UINT16 kDumpBufSize = 1024;
// The dump names carry four digits, 0000 to 9999.
constexpr UINT32 kDumpNamesMax = 10000;
constexpr UINT32 kCloseSettleMs = 300;
// With the step below this bounds the close's wait for the capture thread: 100 checks of 10 ms,
// about one second.
constexpr int kCaptureJoinChecks = 100;
constexpr UINT32 kCaptureJoinStepMs = 10;
constexpr size_t kMaxErrorText = 184;
// A long error text is traced in two lines, so the 184 characters kept make at most 92 on each.
constexpr size_t kErrorLineSplit = 92;
// Byte offsets of the two size fields in the WAV header. Neither size is known until the dump
// ends, so close_dump fills them in.
constexpr int kWavRiffSizeAt = 4;
constexpr int kWavDataSizeAt = 40;
// The RIFF size leaves out the "RIFF" tag and the size field itself, 4 bytes each.
constexpr UINT32 kWavRiffPrefix = 8;

// One wave-in buffer. `seq` is its place in the order the buffers were handed to the device, which
// is how oldest_done restores the order of the audio. The data has room for a wide-band feed; a
// narrow-band one uses the first 144 bytes.
struct CaptureBuf {
  os::WaveHeader hdr;
  UINT32 seq = 0;
  UINT8 data[BTUI_SCO_FEED_WB_BYTES];
};

// One block of the playback ring. btui_sco_codec_inqdata fills it, btui_sco_codec_play writes it
// to the device and btui_sco_codec_freebuf releases it, each step following the ring with its own
// index.
struct PlayBlock {
  os::WaveHeader hdr;
  UINT8 data[BTUI_SCO_PLAY_BLOCK_SIZE];
};

// The capture event: auto-reset, waited on by the capture thread, set by the wave-in callback and
// the close. Waits go through the process clock, so a virtual clock sees the thread idle there.
class CaptureEvent {
 public:
  // The flag stays set until a wait takes it, so an event set while the thread is busy is not
  // lost.
  void Set() {
    std::lock_guard<os::Mutex> lock(mu_);
    set_ = true;
    os::GetClock().Wake(cv_);
  }
  // Several sets before a wait count as one, so the woken thread has to take every finished buffer
  // and not just one.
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

// The capture thread and what it uses: kept apart from the control block, because a thread that
// does not end within the close's bound keeps them until the next open has joined it.
struct Capture {
  std::thread thread;
  std::atomic<bool> stop{false};
  // Set by the thread as it finishes. std::thread::join has no time limit, so the closer polls
  // this flag first and joins only after seeing it.
  std::atomic<bool> ended{false};
  CaptureEvent event;
  std::unique_ptr<os::WaveIn> wave_in;
};

// The state of the one codec. The playback ring has three indexes that chase each other:
// fill_block, play_idx and free_idx. num_outbuf counts the blocks filled but not yet released, and
// so tells a full ring from an empty one when the indexes are equal.
struct CodecCb {
  std::atomic<UINT8> state{BTUI_SCO_CODEC_CLOSED};
  // Held by the application task's play and free steps and by the stop, so that a block the device
  // gave back before the stop is never prepared, written or unprepared on a device being closed.
  os::Mutex device_mu;
  UINT16 data_ready_evt = 0;
  UINT16 sco_handle = 0;
  tBTUI_SCO_DATA_READY* p_data_ready = nullptr;
  UINT8 pool_id = BTUI_SCO_POOL_ID;
  CaptureBuf cap[BTUI_SCO_NUM_CAPTURE_BUFS];
  // Bytes asked of each capture buffer; a buffer that comes back with another count is not sent.
  UINT16 cap_len = 0;
  UINT32 next_seq = 0;
  // Bytes of samples in one outgoing buffer. It takes the feed size, 144 or 192, which fits in 8
  // bits.
  UINT8 out_pkt_size = 0;
  tGKI_BUF_Q out_q = {};
  UINT16 out_q_limit = BTUI_SCO_OUT_QUEUE_LIMIT;
  UINT32 tx_rate = 0;
  PlayBlock play[BTUI_SCO_NUM_PLAY_BLOCKS];
  std::unique_ptr<os::WaveOut> wave_out;
  UINT32 fill_block = 0;
  UINT16 fill_pos = 0;
  UINT32 free_idx = 0;
  UINT32 play_idx = 0;
  // Together with `primed` this holds playback back until two blocks are full; see
  // btui_sco_codec_inqdata.
  UINT8 prerolled = 0;
  UINT8 primed = 0;
  UINT8 num_outbuf = 0;
  UINT32 rx_rate = 0;
  std::unique_ptr<Capture> capture;
};

CodecCb cb;
std::unique_ptr<Capture> stale_capture;  // a capture thread the last close could not join
// Set by bta_dm_sco_co_init when the voice path is HCI and cleared by bta_dm_sco_co_close. While
// it is 0 the open and close call-outs do nothing.
UINT8 sco_over_hci = 0;
UINT16 feed_size = BTUI_SCO_FEED_NB_BYTES;
UINT16 feed_ms = BTUI_SCO_FEED_NB_MS;

std::string program_folder;
UINT32 dump_counter = 0;
std::FILE* dump_file = nullptr;
std::string dump_path;
UINT8 dump_buf[kDumpBufSize];
UINT16 dump_len = 0;

// The setting works the other way round from its name: 0 selects the test files, and any other
// value the wave devices.
bool use_test_files() { return btui_cfg.ag_sco_hci_use_testfile == 0; }

void wave_error(UINT32 code, const char* p_op, bool input) {
  APPL_TRACE_ERROR("Err %s: %d", p_op, code);
  std::string text = input ? os::GetWaveInSystem().ErrorText(code) : os::GetWaveOutSystem().ErrorText(code);
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  APPL_TRACE_ERROR("wave%s error: %s", input ? "In" : "Out", text.substr(0, kErrorLineSplit).c_str());
  if (text.size() > kErrorLineSplit) APPL_TRACE_ERROR("  %s", text.substr(kErrorLineSplit).c_str());
}

// Mono 16-bit PCM, so a sample takes 2 bytes: a rate of 8000 gives 16000 bytes per second.
os::WaveFormat pcm_format(UINT32 rate) {
  os::WaveFormat f;
  f.format_tag = os::kWaveFormatPcm;
  f.channels = 1;
  f.samples_per_sec = rate;
  f.bits_per_sample = 16;
  f.block_align = 2;
  f.avg_bytes_per_sec = 2 * rate;
  return f;
}

// Sends an event without parameters to the application task. With no GKI buffer free the event is
// dropped and only traced.
void post_mmi(UINT16 event) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_DEBUG("Err: No GKI buffer to send event for SCO data ");
    return;
  }
  *p_msg = {event, 0, 0, 0};
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// On the wave-out device's thread.
void wave_out_cback(os::WaveOutMsg msg, os::WaveHeader*, void*) {
  // The stop leaves the running state before it resets the device, so the blocks that the reset
  // gives back post nothing.
  if (msg == os::WaveOutMsg::kDone && cb.state.load() == BTUI_SCO_CODEC_RUNNING) post_mmi(BTUI_MMI_SCO_CODEC_FREE);
}

// On the wave-in device's thread.
void wave_in_cback(os::WaveInMsg msg, os::WaveHeader*, void* context) {
  // `context` is the Capture passed when the device was opened. The callback only wakes the
  // thread, which finds the finished buffers by their flags.
  if (msg == os::WaveInMsg::kData) static_cast<Capture*>(context)->event.Set();
}

// A GKI task sleeps through GKI, which lets the other tasks run meanwhile (and counts it idle
// under a virtual clock); any other thread on the process clock.
void sleep_ms(UINT32 ms) {
  if (GKI_is_task_thread()) {
    GKI_delay(ms);
  } else {
    os::GetClock().SleepMs(ms);
  }
}

void free_out_queue() {
  while (void* p = GKI_dequeue(&cb.out_q)) GKI_freebuf(p);
}

// Waits for a capture thread to end, at most `checks` times `step_ms`; true when it has and is
// joined.
bool join_capture(Capture* c, int checks) {
  // The flag is looked at before each sleep, so a thread that has already ended costs no wait.
  for (int i = 0; i < checks && !c->ended.load(); ++i) sleep_ms(kCaptureJoinStepMs);
  if (!c->ended.load()) return false;
  if (c->thread.joinable()) c->thread.join();
  return true;
}

// ----- Capture --------------------------------------------------------------------------------------

// The done, prepared capture buffer with the lowest sequence number below the next one.
CaptureBuf* oldest_done() {
  // The acquire load pairs with the release store in capture_thread. After a start the buffers
  // hold 0 to 17 and next_seq is 18; once buffer 0 is handled it gets 18 and next_seq becomes 19,
  // so it now ranks behind 17. A handled buffer has its flags cleared and is passed over until the
  // device finishes it again.
  CaptureBuf* best = nullptr;
  for (CaptureBuf& b : cb.cap) {
    const UINT32 f = b.hdr.flags.load(std::memory_order_acquire);
    if (!(f & os::kWaveHdrDone) || !(f & os::kWaveHdrPrepared) || b.seq >= cb.next_seq) continue;
    if (best == nullptr || b.seq < best->seq) best = &b;
  }
  return best;
}

// Queues a full outgoing buffer, keeping at most the limit (the oldest go).
void queue_out(BT_HDR* p_buf) {
  // Takes ownership of the buffer. Dropping from the front bounds the delay when the stack reads
  // too slowly: with a limit of 48, a 49th buffer pushes out the oldest one.
  GKI_enqueue(&cb.out_q, p_buf);
  if (cb.out_q.count > cb.out_q_limit) {
    while (cb.out_q.count > cb.out_q_limit) {
      // The BTU task may empty the queue in between, so the dequeue can come back with nothing.
      if (void* p = GKI_dequeue(&cb.out_q)) GKI_freebuf(p);
    }
    APPL_TRACE_WARNING("codec queue limit!!!");
  }
  if (cb.out_q.count > 3) APPL_TRACE_WARNING("%d buffer in codec Q", cb.out_q.count);
}

// Copies samples into outgoing buffers, `*pp_partial` being the one being filled. False when no
// buffer was free.
bool copy_out(const UINT8* p_src, UINT16 len, BT_HDR** pp_partial) {
  // Each pass moves what still fits. Capture and outgoing buffers normally have the same size, so
  // 144 captured bytes fill one new buffer, which is queued at once and leaves no partial one.
  while (len > 0) {
    BT_HDR* p = *pp_partial;
    if (p == nullptr) {
      p = static_cast<BT_HDR*>(GKI_getpoolbuf(cb.pool_id));
      // The rest of this capture buffer is lost; samples copied before this point are already
      // queued.
      if (p == nullptr) return false;
      *p = {0, 0, BTUI_SCO_OUT_OFFSET, 0};
      *pp_partial = p;
    }
    const UINT16 take = std::min<UINT16>(len, static_cast<UINT16>(cb.out_pkt_size - p->len));
    // The samples start after the room kept for the SCO header, and `len` counts the samples
    // alone.
    std::memcpy(reinterpret_cast<UINT8*>(p + 1) + BTUI_SCO_OUT_OFFSET + p->len, p_src, take);
    p->len = static_cast<UINT16>(p->len + take);
    p_src += take;
    len = static_cast<UINT16>(len - take);
    if (p->len >= cb.out_pkt_size) {
      queue_out(p);
      *pp_partial = nullptr;
    }
  }
  return true;
}

// On its own thread. Holds no GKI buffer and no lock while it waits.
void capture_thread(Capture* c) {
  // The outer loop sleeps until the event, and the inner one takes finished buffers, oldest first,
  // until none is left. Each buffer is unprepared, copied out and handed back to the device.
  // Working through the Capture pointer rather than cb.capture lets the thread go on after the
  // close has moved the capture to stale_capture.
  while (!c->stop.load()) {
    c->event.Wait();
    BT_HDR* p_partial = nullptr;
    while (!c->stop.load()) {
      CaptureBuf* b = oldest_done();
      if (b == nullptr) break;
      os::WaveIn* in = c->wave_in.get();
      const UINT32 r = in->Unprepare(&b->hdr);
      if (r != os::kWaveOk) wave_error(r, "unprepHdr", true);
      const bool running = cb.state.load() == BTUI_SCO_CODEC_RUNNING;
      // Only a completely filled buffer is sent; a short one, such as a reset can give back, is
      // skipped.
      if (running && b->hdr.recorded == cb.cap_len) copy_out(b->data, cb.cap_len, &p_partial);
      // A stopped device gets nothing back: the close can then close it.
      b->seq = cb.next_seq++;
      // Clearing the flags takes the buffer out of oldest_done's sight, so the loop moves on even
      // if the device does not take it again.
      b->hdr.flags.store(0, std::memory_order_release);
      // Keeps going instead of leaving the loop, so that the other buffers the reset gave back are
      // unprepared too.
      if (!running) continue;
      b->hdr.length = cb.cap_len;
      UINT32 e = in->Prepare(&b->hdr);
      if (e != os::kWaveOk) {
        wave_error(e, "prepHdr", true);
        continue;
      }
      e = in->AddBuffer(&b->hdr);
      if (e != os::kWaveOk) wave_error(e, "addBuf", true);
    }
    // A partly filled buffer is sent now rather than kept for the next wake-up, so the thread
    // holds no GKI buffer while it waits.
    if (p_partial != nullptr) queue_out(p_partial);
    // One signal covers all the buffers queued in this round.
    if (!GKI_queue_is_empty(&cb.out_q) && !c->stop.load() && cb.p_data_ready != nullptr) {
      cb.p_data_ready(cb.data_ready_evt, cb.sco_handle);
    }
  }
}

void trace_wave_in_devices() {
  os::WaveInSystem& sys = os::GetWaveInSystem();
  const UINT32 n = sys.NumDevs();
  APPL_TRACE_DEBUG("waveIn devices:%d", n);
  for (UINT32 i = 0; i < n; ++i) {
    os::WaveInCaps caps;
    if (sys.GetDevCaps(i, &caps) != os::kWaveOk) continue;
    APPL_TRACE_DEBUG("  device:%d  product name:%s", i, caps.name.c_str());
    APPL_TRACE_DEBUG("    supports %s %s %s", (caps.formats & 0x0001) ? "11k-mono-8" : "",
                     (caps.formats & 0x0004) ? "11k-mono-16" : "", (caps.formats & 0x0010) ? "22k-mono-8" : "");
  }
}

// ----- Dump ------------------------------------------------------------------------------------------

std::string dump_folder() { return btui_sco_program_folder() + "test_files\\sco_dump\\"; }

// The parent comes first, and the subfolder is not tried when the parent fails.
bool make_folders(const std::string& sub) {
  const std::string base = btui_sco_program_folder() + "test_files";
  return os::MakeDirectory(base) && os::MakeDirectory(base + "\\" + sub);
}

// Starts a new dump under the first free name. Every failure leaves dump_file null, which turns
// the dump off for this link without stopping the audio.
void open_dump() {
  dump_len = 0;
  if (!make_folders("sco_dump")) {
    APPL_TRACE_ERROR("Cannot create the sco dump folder %s: no dump", dump_folder().c_str());
    return;
  }
  // The counter is kept from one dump to the next, so names already passed are not tried again.
  // Once it reaches 10000 no further dump is opened until the counter is set back.
  while (dump_counter < kDumpNamesMax) {
    char name[32];
    std::snprintf(name, sizeof name, "sco_dump%04u.wav", static_cast<unsigned>(dump_counter % kDumpNamesMax));
    const std::string path = dump_folder() + name;
    if (os::FileExists(path)) {
      ++dump_counter;
      continue;
    }
    dump_file = os::OpenFile(path, "wb");
    ++dump_counter;
    if (dump_file == nullptr) {
      APPL_TRACE_ERROR("Cannot create sco dump file %s", path.c_str());
      return;
    }
    dump_path = path;
    // The format chunk: a 4-byte tag, a 4-byte length and 16 bytes of fields make 24.
    UINT8 fmt[24];
    const os::WaveFormat f = pcm_format(cb.rx_rate);
    std::memcpy(fmt, "fmt ", 4);
    // The leading 16 is the length of the fields after it. The widths below give each field's size
    // in bytes.
    const UINT32 fields[] = {16, f.format_tag, f.channels, f.samples_per_sec, f.avg_bytes_per_sec, f.block_align, f.bits_per_sample};
    const int widths[] = {4, 2, 2, 4, 4, 2, 2};
    UINT8* p = fmt + 4;
    for (int i = 0; i < 7; ++i) {
      // Written byte by byte with the lowest first, as WAV needs: 8000 (0x1F40) becomes 40 1F 00
      // 00.
      for (int b = 0; b < widths[i]; ++b) *p++ = static_cast<UINT8>(fields[i] >> (8 * b));
    }
    if (btui_av_wav_write_wav_hdr(dump_file, fmt)) APPL_TRACE_ERROR("sco dump: header write failed");
    return;
  }
  APPL_TRACE_ERROR("Cannot create sco dump file : please cleanup the folder.");
}

// Needs dump_file to be open, which both callers check. The buffer is emptied even after a failed
// write, so those samples are dropped and not tried again.
void flush_dump(const char* p_fail) {
  if (dump_len > 0 && std::fwrite(dump_buf, 1, dump_len, dump_file) != dump_len) APPL_TRACE_ERROR("%s", p_fail);
  dump_len = 0;
}

// Moves the file position, so it is used only once all samples are written.
void put_le32(std::FILE* f, long at, UINT32 v) {
  UINT8 b[4] = {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8), static_cast<UINT8>(v >> 16), static_cast<UINT8>(v >> 24)};
  os::SeekFile(f, at, SEEK_SET);
  std::fwrite(b, 1, sizeof b, f);
}

void close_dump() {
  if (dump_file == nullptr) return;
  // The buffered samples must reach the file before its length is taken, or the sizes would leave
  // them out.
  flush_dump("btui_sco_codec_close : File dump failed");
  os::SeekFile(dump_file, 0, SEEK_END);
  const int64_t len = os::TellFile(dump_file);
  // A file shorter than its header has no size fields to fill in. For one of 1008 bytes the RIFF
  // size becomes 1000.
  if (len >= static_cast<int64_t>(BTUI_AV_WAV_HDR_LEN)) {
    put_le32(dump_file, kWavRiffSizeAt, static_cast<UINT32>(len - kWavRiffPrefix));
    put_le32(dump_file, kWavDataSizeAt, static_cast<UINT32>(len - BTUI_AV_WAV_HDR_LEN));
  }
  std::fclose(dump_file);
  dump_file = nullptr;
  dump_path.clear();
}

// ----- Call-outs -------------------------------------------------------------------------------------

void co_sco_in_data(BT_HDR* p_buf, UINT8) { bta_dm_sco_co_in_data(p_buf, 0); }

}  // namespace

// ----- Internal (the test-file feed) ------------------------------------------------------------------

tBTUI_SCO_FEED_CTX btui_sco_feed_ctx() {
  return {cb.pool_id, cb.out_pkt_size, feed_size, feed_ms, cb.tx_rate};
}

// Lets the test-file feed share the capture path's queue and its limit. The buffer belongs to the
// queue afterwards.
void btui_sco_queue_out(BT_HDR* p_buf) { queue_out(p_buf); }

BOOLEAN btui_sco_out_queue_empty() { return GKI_queue_is_empty(&cb.out_q); }

void btui_sco_signal_data_ready() {
  if (cb.p_data_ready != nullptr) cb.p_data_ready(cb.data_ready_evt, cb.sco_handle);
}

// ----- Public ----------------------------------------------------------------------------------------

void bta_dm_sco_co_init(tBTM_ESCO_SETUP* p_params, UINT8 app_id) {
  // Each role has its own setting; every id other than the hands-free unit's uses the audio
  // gateway's.
  const bool hci = app_id == BTUI_SCO_APP_ID_HS ? btui_cfg.hs_sco_over_hci != 0 : btui_cfg.ag_sco_over_hci != 0;
  if (hci) {
    APPL_TRACE_DEBUG("bta_dm_sco_co_init <ENTER>: input_path HCI Transport (%u)", app_id);
  } else {
    APPL_TRACE_DEBUG("bta_dm_sco_co_init <ENTER>: input_path PCM (%u)", app_id);
  }
  p_params->input_data_path = BTA_DM_SCO_CO_PATH_PCM;
  p_params->output_data_path = BTA_DM_SCO_CO_PATH_PCM;
  if (hci) {
    sco_over_hci = 1;
    p_params->input_data_path = 0;
    p_params->output_data_path = 0;
    // The directions swap names here: the link's output bandwidth is what the codec receives and
    // plays, and its input bandwidth is what the codec captures and sends.
    btui_sco_codec_init(p_params->output_bandwidth, p_params->input_bandwidth);
    APPL_TRACE_DEBUG("bta_dm_sco_co_init <EXIT>: input_path HCI Transport (%u)", app_id);
  } else {
    APPL_TRACE_DEBUG("bta_dm_sco_co_init <EXIT>: input_path PCM (%u)", app_id);
  }
}

void bta_dm_sco_co_open(UINT16 handle, UINT8 pkt_size, UINT16 event) {
  if (!sco_over_hci) return;
  APPL_TRACE_DEBUG("bta_dm_sco_co_open handle:%d pkt_size:%d", handle, pkt_size);
  // The packet size is passed on but not used; btui_sco_codec_open takes the feed size instead.
  const tBTUI_SCO_CODEC_OPEN open = {bta_dm_sco_co_data_ready, event, pkt_size, BTUI_SCO_POOL_ID};
  btui_sco_codec_open(&open);
  // Must follow the open, since the start acts only in the open state that the open sets.
  btui_sco_codec_start(handle);
}

void bta_dm_sco_co_close(void) {
  if (!sco_over_hci) return;
  APPL_TRACE_DEBUG("bta_dm_sco_co_close close codec");
  btui_sco_codec_close();
  // A repeated close does nothing until a new set-up chooses HCI again.
  sco_over_hci = 0;
}

void bta_dm_sco_co_in_data(BT_HDR* p_buf, UINT8) {
  if (p_buf == nullptr) return;
  btui_sco_codec_inqdata(p_buf);
}

BT_HDR* bta_dm_sco_co_out_data(void) { return btui_sco_codec_readbuf(); }

void bta_dm_sco_co_data_ready(UINT16 event, UINT16 handle) { bta_dm_sco_ci_data_ready(event, handle); }

void btui_sco_install_call_outs() {
  bta_hs_co.bta_dm_sco_co_init = bta_dm_sco_co_init;
  bta_hs_co.bta_dm_sco_co_open = bta_dm_sco_co_open;
  bta_hs_co.bta_dm_sco_co_close = bta_dm_sco_co_close;
  bta_hs_co.bta_dm_sco_co_in_data = co_sco_in_data;
  bta_hs_co.bta_dm_sco_co_out_data = bta_dm_sco_co_out_data;
  btui_dm_sco_codec.play = btui_sco_codec_play;
  btui_dm_sco_codec.freebuf = btui_sco_codec_freebuf;
}

UINT8 btui_sco_codec_init(UINT32 rx_bw, UINT32 tx_bw) {
  // A capture thread an earlier close could not join is waited for before anything is reused.
  if (stale_capture != nullptr) {
    // INT32_MAX checks of 10 ms come to more than 200 days, so in practice this waits until the
    // thread ends.
    join_capture(stale_capture.get(), INT32_MAX);
    // The device it kept is closed now that nothing uses it.
    os::WaveIn* in = stale_capture->wave_in.get();
    UINT32 r = in->Reset();
    if (r != os::kWaveOk) wave_error(r, "waveInReset", true);
    r = in->Close();
    if (r != os::kWaveOk) wave_error(r, "waveInClose", true);
    stale_capture.reset();
  }
  // A set-up while the last link's codec is still open ends that one first.
  if (cb.state.load() != BTUI_SCO_CODEC_CLOSED) btui_sco_codec_close();
  // Must come before the queue is initialised below, which would forget buffers still linked in
  // it.
  free_out_queue();
  // The fields are reset one by one because the atomics in the control block rule out assigning a
  // fresh one.
  cb.state = BTUI_SCO_CODEC_CLOSED;
  cb.data_ready_evt = 0;
  cb.sco_handle = 0;
  cb.p_data_ready = nullptr;
  cb.pool_id = BTUI_SCO_POOL_ID;
  for (CaptureBuf& b : cb.cap) {
    b.hdr.flags.store(0);
    b.hdr.system = nullptr;
    b.hdr.recorded = 0;
    b.seq = 0;
  }
  for (PlayBlock& b : cb.play) {
    b.hdr.flags.store(0);
    b.hdr.system = nullptr;
  }
  cb.cap_len = 0;
  cb.next_seq = 0;
  cb.out_pkt_size = 0;
  GKI_init_queue(&cb.out_q);
  cb.out_q_limit = BTUI_SCO_OUT_QUEUE_LIMIT;
  cb.wave_out.reset();
  cb.fill_block = cb.free_idx = cb.play_idx = 0;
  cb.fill_pos = 0;
  cb.prerolled = cb.primed = cb.num_outbuf = 0;
  // The bandwidths are bytes per second and a sample has 2 bytes, so 16000 gives a rate of 8000
  // and 32000 gives 16000.
  cb.rx_rate = rx_bw / 2;
  cb.tx_rate = tx_bw / 2;
  // Both directions must be wide; a link with mixed rates gets the narrow-band feed. Each feed
  // size matches its interval: 144 bytes are 72 samples, 9 ms at 8000, and 192 bytes are 96
  // samples, 6 ms at 16000.
  const bool wide = cb.rx_rate == 16000 && cb.tx_rate == 16000;
  feed_size = wide ? BTUI_SCO_FEED_WB_BYTES : BTUI_SCO_FEED_NB_BYTES;
  feed_ms = wide ? BTUI_SCO_FEED_WB_MS : BTUI_SCO_FEED_NB_MS;
  APPL_TRACE_EVENT("sco codec feed : %d bytes every %d ms (%d kbps)", feed_size, feed_ms, feed_size / feed_ms);
  if (use_test_files()) return btui_sco_init_file_list();
  trace_wave_in_devices();
  return 1;
}

void btui_sco_codec_open(const tBTUI_SCO_CODEC_OPEN* p_open) {
  cb.state = BTUI_SCO_CODEC_OPEN;
  cb.pool_id = p_open->pool_id;
  cb.p_data_ready = p_open->p_data_ready;
  cb.data_ready_evt = p_open->data_ready_evt;
  cb.out_pkt_size = static_cast<UINT8>(feed_size);
  free_out_queue();
  // The three ring indexes and the count restart together; otherwise play and release would follow
  // other blocks than the ones being filled.
  cb.fill_block = cb.fill_pos = 0;
  cb.play_idx = cb.free_idx = 0;
  cb.num_outbuf = 0;
  cb.prerolled = cb.primed = 0;
  if (btui_cfg.sco_hci_file_dump) open_dump();
  // The test files replace the microphone, and no wave device is opened at all.
  if (use_test_files()) return;

  UINT32 r = os::GetWaveOutSystem().Open(os::kWaveMapper, pcm_format(cb.rx_rate), wave_out_cback, nullptr, &cb.wave_out);
  if (r != os::kWaveOk) {
    wave_error(r, "waveOutOpen", false);
    // From here on a failure leaves the state open with no capture, so btui_sco_codec_start traces
    // an invalid handle and does not go to running. The close still tidies up what was opened.
    return;
  }
  os::WaveInSystem& in = os::GetWaveInSystem();
  r = in.QueryFormat(os::kWaveMapper, pcm_format(cb.tx_rate));
  if (r != os::kWaveOk) {
    wave_error(r, "open.fmt", true);
    return;
  }
  auto c = std::make_unique<Capture>();
  r = in.Open(os::kWaveMapper, pcm_format(cb.tx_rate), wave_in_cback, c.get(), &c->wave_in);
  if (r != os::kWaveOk) {
    wave_error(r, "open", true);
    return;
  }
  // The thread gets the plain pointer because `c` is moved into cb.capture below; the object
  // itself stays where it is.
  Capture* p = c.get();
  // The clock ticket is taken before the thread exists. The thread binds and ends it, or the
  // handler below ends it when no thread could be created.
  const uint64_t ticket = os::GetClock().AddParticipant();
  try {
    c->thread = std::thread([p, ticket] {
      os::BindParticipant(ticket);
      capture_thread(p);
      // Set after capture_thread has returned, so whoever sees it knows that the thread is done
      // with the device and its buffers.
      p->ended.store(true);
      os::EndParticipant(ticket, nullptr);
    });
  } catch (const std::system_error&) {
    os::EndParticipant(ticket, nullptr);
    APPL_TRACE_ERROR("CreateThread failed!");
    // No thread will use the device, and `c` goes away on return, so it is closed here.
    c->wave_in->Close();
    return;
  }
  cb.capture = std::move(c);
}

void btui_sco_codec_start(UINT16 handle) {
  if (cb.state.load() != BTUI_SCO_CODEC_OPEN) return;
  cb.sco_handle = handle;
  // With test files the state stays open and never becomes running, so received audio is dumped if
  // wanted but not played. Without an open file there is nothing to feed and the timer is not
  // started.
  if (use_test_files()) {
    if (!btui_sco_open_file_name().empty()) btui_sco_start_file_io_timer(feed_ms);
    return;
  }
  cb.cap_len = feed_size;
  cb.next_seq = 0;
  os::WaveIn* in = cb.capture != nullptr ? cb.capture->wave_in.get() : nullptr;
  if (in == nullptr) {
    // The open failed on the devices (traced there).
    wave_error(os::kWaveErrInvalidHandle, "start", true);
    return;
  }
  // All 18 buffers go to the device before it starts. In narrow band they hold 18 x 9 = 162 ms and
  // in wide band 18 x 6 = 108 ms, which is how long the capture thread may lag before the device
  // runs out.
  for (CaptureBuf& b : cb.cap) {
    b.hdr.data = b.data;
    b.hdr.length = cb.cap_len;
    b.hdr.recorded = 0;
    b.hdr.flags.store(0);
    b.seq = cb.next_seq++;
    UINT32 r = in->Prepare(&b.hdr);
    // A buffer that fails here is left out, and the capture runs with the remaining ones.
    if (r != os::kWaveOk) {
      wave_error(r, "prepHdr", true);
      continue;
    }
    r = in->AddBuffer(&b.hdr);
    if (r != os::kWaveOk) wave_error(r, "addBuf", true);
  }
  // Running before the device starts: a buffer it gives back at once is already taken.
  cb.state = BTUI_SCO_CODEC_RUNNING;
  const UINT32 r = in->Start();
  if (r != os::kWaveOk) wave_error(r, "start", true);
}

void btui_sco_codec_stop(void) {
  std::unique_lock<os::Mutex> device(cb.device_mu);
  // The state changes before the resets: the callbacks then post nothing, and the capture thread
  // does not hand returned buffers to the device again.
  cb.state = BTUI_SCO_CODEC_OPEN;
  if (cb.capture != nullptr && cb.capture->wave_in != nullptr) {
    UINT32 r = cb.capture->wave_in->Stop();
    if (r != os::kWaveOk) wave_error(r, "stop", true);
    // The reset gives back the buffers still queued. The device itself stays open, because the
    // capture thread may still be unpreparing them; btui_sco_codec_close closes it after the join.
    r = cb.capture->wave_in->Reset();
    if (r != os::kWaveOk) wave_error(r, "waveInReset", true);
  }
  if (cb.wave_out != nullptr) {
    UINT32 r = cb.wave_out->Reset();
    if (r != os::kWaveOk) wave_error(r, "waveOutReset", false);
    r = cb.wave_out->Close();
    if (r != os::kWaveOk) wave_error(r, "waveOutClose", false);
  }
  // Released before the pause, so the application task is not held up for 300 ms by a play or free
  // step.
  device.unlock();
  sleep_ms(kCloseSettleMs);
}

void btui_sco_codec_close(void) {
  feed_size = BTUI_SCO_FEED_NB_BYTES;
  feed_ms = BTUI_SCO_FEED_NB_MS;
  const UINT8 state = cb.state.load();
  // A codec that is already closed skips the teardown, which makes a second close harmless.
  if (state == BTUI_SCO_CODEC_OPEN || state == BTUI_SCO_CODEC_RUNNING) {
    if (use_test_files()) {
      btui_sco_stop_file_io_timer();
    } else {
      btui_sco_codec_stop();
      if (cb.capture != nullptr) {
        Capture* c = cb.capture.get();
        // The capture thread hands every buffer back before the device closes.
        c->stop.store(true);
        c->event.Set();
        if (join_capture(c, kCaptureJoinChecks)) {
          const UINT32 r = c->wave_in->Close();
          if (r != os::kWaveOk) wave_error(r, "waveInClose", true);
          cb.capture.reset();
        } else {
          // Still running: it keeps the device and its buffers until the next open joins it.
          APPL_TRACE_ERROR("btui_sco_codec_close: capture thread still running");
          stale_capture = std::move(cb.capture);
        }
      }
      cb.wave_out.reset();
    }
    // Comes after the feeding side has been told to stop, as buffers queued later would stay
    // behind.
    free_out_queue();
    btui_sco_feed_release();
  }
  close_dump();
  cb.state = BTUI_SCO_CODEC_CLOSED;
}

// Takes ownership of the packet and frees it at the end, whether or not it was played or dumped.
void btui_sco_codec_inqdata(BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  UINT16 n = 0;
  // The header's length byte is capped by what really arrived: with 40 bytes in the buffer and a
  // length of 60, 37 are used. A packet shorter than its header gives no samples.
  if (p_buf->len >= kScoHdrLen) n = std::min<UINT16>(p[2], static_cast<UINT16>(p_buf->len - kScoHdrLen));
  const UINT8* p_samples = p + kScoHdrLen;
  if (!use_test_files() && cb.state.load() == BTUI_SCO_CODEC_RUNNING) {
    const UINT8* src = p_samples;
    UINT16 left = n;
    // A packet may cross a block border. With 180 bytes in the block, a packet of 60 adds 12 to
    // complete it and puts the other 48 into the next.
    while (left > 0) {
      // With all 36 blocks waiting or playing, the next one to fill still belongs to the device,
      // so the rest of the packet is dropped.
      if (cb.num_outbuf >= BTUI_SCO_NUM_PLAY_BLOCKS) {
        APPL_TRACE_DEBUG("btui_sco_codec_inqdata: overflow, throw away SCO data");
        break;
      }
      PlayBlock& blk = cb.play[cb.fill_block];
      const UINT16 take = std::min<UINT16>(left, static_cast<UINT16>(BTUI_SCO_PLAY_BLOCK_SIZE - cb.fill_pos));
      std::memcpy(blk.data + cb.fill_pos, src, take);
      cb.fill_pos = static_cast<UINT16>(cb.fill_pos + take);
      src += take;
      left = static_cast<UINT16>(left - take);
      if (cb.fill_pos < BTUI_SCO_PLAY_BLOCK_SIZE) continue;
      blk.hdr.data = blk.data;
      blk.hdr.length = BTUI_SCO_PLAY_BLOCK_SIZE;
      cb.fill_block = (cb.fill_block + 1) % BTUI_SCO_NUM_PLAY_BLOCKS;
      cb.fill_pos = 0;
      ++cb.num_outbuf;
      // The first full block only sets `primed`. The second posts two play requests, one for each
      // block, and every later block posts one. Playback thus starts with 384 bytes in hand, 24 ms
      // at 8000, to ride out uneven arrival, and the requests still match the blocks one to one.
      if (!cb.primed) {
        cb.primed = 1;
      } else if (!cb.prerolled) {
        cb.prerolled = 1;
        post_mmi(BTUI_MMI_SCO_CODEC_PLAY);
        post_mmi(BTUI_MMI_SCO_CODEC_PLAY);
      } else {
        post_mmi(BTUI_MMI_SCO_CODEC_PLAY);
      }
    }
  }
  // The dump does not depend on playback, so it also records packets dropped by the overflow or
  // received with test files.
  if (dump_file != nullptr && n > 0) {
    // Flushes first when the samples would not fit: 1000 bytes held plus 60 new ones exceed 1024.
    if (dump_len + n > kDumpBufSize) flush_dump("btui_sco_codec_inqdata : File dump failed");
    if (n > kDumpBufSize) {
      if (std::fwrite(p_samples, 1, n, dump_file) != n) APPL_TRACE_ERROR("btui_sco_codec_inqdata : File dump failed");
    } else {
      std::memcpy(dump_buf + dump_len, p_samples, n);
      dump_len = static_cast<UINT16>(dump_len + n);
    }
  }
  GKI_freebuf(p_buf);
}

// The caller owns the returned buffer; null means the queue is empty.
BT_HDR* btui_sco_codec_readbuf(void) { return static_cast<BT_HDR*>(GKI_dequeue(&cb.out_q)); }

void btui_sco_codec_play(void) {
  // Catches a request left over from an earlier link, since an open sets the count back to 0.
  if (cb.num_outbuf == 0) {
    APPL_TRACE_DEBUG("btui_sco_codec_play : num_outbuf is 0");
    return;
  }
  std::lock_guard<os::Mutex> g(cb.device_mu);
  // Each request stands for one filled block and the requests arrive in order, so stepping the
  // index finds the right block without passing it in the message.
  PlayBlock& blk = cb.play[cb.play_idx];
  cb.play_idx = (cb.play_idx + 1) % BTUI_SCO_NUM_PLAY_BLOCKS;
  // A request still queued when the codec stopped has no device to go to.
  if (cb.state.load() != BTUI_SCO_CODEC_RUNNING) return;
  if (cb.wave_out == nullptr) {
    wave_error(os::kWaveErrInvalidHandle, "waveOutPrepareHeader", false);
    return;
  }
  UINT32 r = cb.wave_out->Prepare(&blk.hdr);
  if (r != os::kWaveOk) {
    wave_error(r, "waveOutPrepareHeader", false);
    return;
  }
  r = cb.wave_out->Write(&blk.hdr);
  if (r != os::kWaveOk) wave_error(r, "waveOutWrite", false);
}

void btui_sco_codec_freebuf(void) {
  if (cb.num_outbuf == 0) {
    APPL_TRACE_DEBUG("btui_sco_codec_freebuf : num_outbuf is 0");
  } else {
    // Makes room in the ring for btui_sco_codec_inqdata, which refuses samples while the count is
    // at 36.
    --cb.num_outbuf;
  }
  // A block given back while the codec ran, handled once it stopped: the stop's reset has given
  // back every block and the device is closed or closing (the next open starts the blocks anew).
  std::lock_guard<os::Mutex> g(cb.device_mu);
  if (cb.state.load() != BTUI_SCO_CODEC_RUNNING) return;
  // The device finishes blocks in the order they were written, so the next index names the block
  // just given back.
  PlayBlock& blk = cb.play[cb.free_idx];
  cb.free_idx = (cb.free_idx + 1) % BTUI_SCO_NUM_PLAY_BLOCKS;
  if (cb.wave_out != nullptr) {
    const UINT32 r = cb.wave_out->Unprepare(&blk.hdr);
    if (r != os::kWaveOk) wave_error(r, "waveOutUnprepareHeader", false);
  }
}

// Copies the values one by one without holding device_mu, so on a running codec they may come from
// slightly different moments.
tBTUI_SCO_CODEC_VIEW btui_sco_codec_view(void) {
  tBTUI_SCO_CODEC_VIEW v = {};
  v.state = cb.state.load();
  v.sco_over_hci = sco_over_hci;
  v.feed_size = feed_size;
  v.feed_ms = feed_ms;
  v.rx_rate = cb.rx_rate;
  v.tx_rate = cb.tx_rate;
  v.fill_block = cb.fill_block;
  v.fill_pos = cb.fill_pos;
  v.play_idx = cb.play_idx;
  v.free_idx = cb.free_idx;
  v.num_outbuf = cb.num_outbuf;
  v.out_queued = cb.out_q.count;
  v.dump_open = dump_file != nullptr;
  return v;
}

void btui_sco_set_program_folder(const std::string& folder) { program_folder = folder; }

std::string btui_sco_program_folder(void) {
  return program_folder.empty() ? os::ExecutableFolder() : program_folder;
}

// A value of 10000 or more makes open_dump report the folder as full without trying a name.
void btui_sco_set_dump_counter(UINT32 counter) { dump_counter = counter; }

std::string btui_sco_dump_path(void) { return dump_path; }
