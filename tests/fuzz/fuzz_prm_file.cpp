// Feeds patch files of arbitrary content and length to the patch-RAM module as .prc files: the
// module reads them through an in-memory file call-out, the engine sends their records, and every
// command is answered with success under its own opcode, as the simulated controller does. The
// module's messages are pumped here in order, as the BTU task would take them. Each download must
// end with exactly one report to its user, its file closed and every buffer it took given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bta/prm/bta_fs_co.h"
#include "bta/prm/bta_prm_int.h"
#include "gki/gki.h"
#include "stack/hci/patch_ram.h"

namespace {

std::deque<BT_HDR*> g_msgs;
std::deque<UINT16> g_pending;  // opcodes of commands sent and not yet answered
const uint8_t* g_file = nullptr;
size_t g_size = 0;
size_t g_pos = 0;
bool g_open = false;
int g_reports = 0;

void Post(void* p_msg) { g_msgs.push_back(static_cast<BT_HDR*>(p_msg)); }

void Open(const char*, int, UINT32, UINT16 evt, UINT8) {
  g_open = true;
  g_pos = 0;
  bta_fs_ci_open(1, BTA_FS_CO_OK, static_cast<UINT32>(g_size), evt);
}

void Read(INT32, UINT8* p_buf, UINT16 n, UINT16 evt, UINT8, UINT8) {
  const size_t count = std::min<size_t>(n, g_size - g_pos);
  if (count == 0) return bta_fs_ci_read(1, 0, BTA_FS_CO_EOF, evt);
  std::memcpy(p_buf, g_file + g_pos, count);
  g_pos += count;
  bta_fs_ci_read(1, static_cast<UINT16>(count), BTA_FS_CO_OK, evt);
}

void Close(INT32, UINT8) {
  if (!g_open) std::abort();  // closed twice
  g_open = false;
}

UINT8 Send(UINT16 opcode, UINT8, const UINT8*, tBTM_VSC_CMPL_CB*) {
  g_pending.push_back(static_cast<UINT16>(opcode | 0xFC00));
  return BTM_CMD_STARTED;
}

void NoDelay(UINT32) {}

void Report(UINT8) { ++g_reports; }

int BuffersInUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Setup() {
  GKI_init();
  GKI_unlock();
  bta_prm_seams.post = Post;
  bta_fs_co_seams = {Open, Read, Close, Post};
  ziva_prm_seams = {Send, NoDelay};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  g_file = data;
  g_size = size;
  g_reports = 0;
  const int before = BuffersInUse();
  BTA_PatchRam(Report, "fuzz.prc", 1, 0);
  // Each record costs a few steps; a file of n bytes has at most n / 3 of them.
  for (size_t steps = 0; steps < 64 + 8 * size; ++steps) {
    if (!g_msgs.empty()) {
      BT_HDR* p_msg = g_msgs.front();
      g_msgs.pop_front();
      bta_prm_hdl_event(p_msg);
      GKI_freebuf(p_msg);
    } else if (!g_pending.empty()) {
      UINT8 status = 0;
      tBTM_VSC_CMPL cmpl{g_pending.front(), 1, &status};
      g_pending.pop_front();
      ziva_prm_vsc_cback(&cmpl);
    } else {
      break;
    }
  }
  if (g_reports != 1 || g_open || !g_msgs.empty() || BuffersInUse() != before) std::abort();
  g_pending.clear();
  return 0;
}
