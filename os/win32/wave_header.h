// What the wave-in and wave-out devices share: the system's format record, and our headers'
// preparation, queueing and completion around the system's WAVEHDR.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "os/wave_out.h"

namespace os::win32_wave {

inline WAVEFORMATEX ToSystem(const WaveFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = f.format_tag;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samples_per_sec;
  w.nAvgBytesPerSec = f.avg_bytes_per_sec;
  w.nBlockAlign = f.block_align;
  w.wBitsPerSample = f.bits_per_sample;
  w.cbSize = f.extra_bytes;
  return w;
}

// `prepare` is waveInPrepareHeader or waveOutPrepareHeader, bound to the device.
template <typename Prepare>
uint32_t PrepareHeader(WaveHeader* h, Prepare prepare) {
  if (h == nullptr || h->data == nullptr) return kWaveErrInvalidParam;
  auto wh = std::make_unique<WAVEHDR>();
  *wh = WAVEHDR{};
  wh->lpData = static_cast<LPSTR>(h->data);
  wh->dwBufferLength = h->length;
  wh->dwUser = reinterpret_cast<DWORD_PTR>(h);
  const MMRESULT r = prepare(wh.get());
  if (r != MMSYSERR_NOERROR) return r;
  h->system = wh.release();
  h->flags.fetch_or(kWaveHdrPrepared, std::memory_order_acq_rel);
  return kWaveOk;
}

template <typename Unprepare>
uint32_t UnprepareHeader(WaveHeader* h, Unprepare unprepare) {
  if (h == nullptr || h->system == nullptr) return kWaveErrInvalidParam;
  auto* wh = static_cast<WAVEHDR*>(h->system);
  const MMRESULT r = unprepare(wh);
  if (r != MMSYSERR_NOERROR) return r;
  delete wh;
  h->system = nullptr;
  h->flags.fetch_and(~kWaveHdrPrepared, std::memory_order_acq_rel);
  return kWaveOk;
}

// `queue` is waveInAddBuffer or waveOutWrite. The header is marked queued before the call: the
// device may give it back before the call returns.
template <typename Queue>
uint32_t QueueHeader(WaveHeader* h, Queue queue) {
  if (h == nullptr || h->system == nullptr) return kWaveErrUnprepared;
  auto* wh = static_cast<WAVEHDR*>(h->system);
  const uint32_t before = h->flags.load(std::memory_order_acquire);
  h->flags.store((before | kWaveHdrInQueue) & ~kWaveHdrDone, std::memory_order_release);
  const MMRESULT r = queue(wh);
  if (r != MMSYSERR_NOERROR) h->flags.store(before, std::memory_order_release);
  return r;
}

// The device gave a header back (WIM_DATA, WOM_DONE): ours, marked done, or null. A recording
// device's count of the bytes it filled is taken first.
inline WaveHeader* HeaderDone(DWORD_PTR param1, bool recording) {
  auto* wh = reinterpret_cast<WAVEHDR*>(param1);
  auto* header = wh != nullptr ? reinterpret_cast<WaveHeader*>(wh->dwUser) : nullptr;
  if (header == nullptr) return nullptr;
  if (recording) header->recorded = wh->dwBytesRecorded;
  const uint32_t flags = header->flags.load(std::memory_order_relaxed);
  header->flags.store((flags & ~kWaveHdrInQueue) | kWaveHdrDone, std::memory_order_release);
  return header;
}

}  // namespace os::win32_wave
