// Internals of the SMP cryptography shared by its sources (not for use outside stack/smp/).
#pragma once

#include "base/trace.h"
#include "stack/smp/smp_crypto.h"

constexpr UINT32 SMP_TRACE_TYPE_ERROR = 0x00170000;
constexpr UINT32 SMP_TRACE_TYPE_DEBUG = 0x00170004;

#define SMP_CRYPTO_TRACE_ERROR(...) \
  do { if (smp_crypto_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(SMP_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define SMP_CRYPTO_TRACE_DEBUG(...) \
  do { if (smp_crypto_trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(SMP_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// Copies `len` bytes into `dst` in reverse order (the buffers must not overlap).
inline void smp_reverse_copy(UINT8* dst, const UINT8* src, int len) {
  for (int i = 0; i < len; ++i) dst[i] = src[len - 1 - i];
}
