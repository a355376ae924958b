// Arbitrary L2CAP payloads on an open AVDTP signalling channel: every packet type, fragment chains,
// every signal as command, answer and reject, with a command of ours outstanding or not, the
// caller's discovery or capability area waiting, streams bound or not and the channel congested
// at times. The message layer runs over the stand-in core of its tests. Every GKI buffer taken must
// come back once the channel lets go of what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stack/avdt/avdt_msg.h"
#include "tests/stack/avdt/avdt_msg_fixture.h"

using namespace avdtfake;

namespace {

void FreeChannel(tAVDT_CCB* p_ccb) {
  for (BT_HDR** pp : {&p_ccb->p_curr_cmd, &p_ccb->p_curr_msg, &p_ccb->p_rx_msg}) {
    if (*pp != nullptr) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  for (tGKI_BUF_Q* q : {&p_ccb->cmd_q, &p_ccb->rsp_q})
    while (void* p = GKI_dequeue(q)) GKI_freebuf(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Mode: bits 0-1 the peer's MTU (48, 100, 672, 1000); bit 2 streams unbound; bits 3-4 the
  // capacity of the caller's SEP array (0..3); second byte: the signal of a command of ours sent
  // first (0: none). As in the core, a discover waits with the caller's SEP array and a get
  // (all) capabilities with its record.
  static const UINT16 kMtus[] = {48, 100, 672, 1000};
  const uint8_t mode = data[0];
  Reset(kMtus[mode & 0x03], 4, (mode & 0x04) == 0);
  avdt_cb.trace_level = 0;
  AVDT_SEP_INFO seps[3] = {};
  AVDT_STREAM_CFG caps{};

  AVDT_STREAM_CFG cfg{};
  cfg.num_codec = 1;
  cfg.codec_info[0] = 6;
  cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX;
  UINT8 cp[40] = {};
  tAVDT_MSG msg{};
  const UINT8 hdls[] = {1, 2};

  // Chunks of [control][length][payload]: control bit 7 the channel congested before it, bit 6 the
  // channel clears afterwards, bit 5 a command of ours (signal from the low bits) after it.
  size_t pos = 1;
  auto send_cmd = [&](UINT8 sig) {
    if (sig < 1 || sig > AVDT_SIG_MAX) return;
    if (sig == AVDT_SIG_DISCOVER || sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
      // One procedure at a time, as the channel's busy flag keeps it.
      if (Ccb()->p_curr_cmd != nullptr || Ccb()->cmd_q.count != 0) return;
      Ccb()->p_proc_data = sig == AVDT_SIG_DISCOVER ? static_cast<void*>(seps) : static_cast<void*>(&caps);
      Ccb()->proc_param = static_cast<UINT8>((mode >> 3) & 0x03);
    }
    std::memset(&msg, 0, sizeof(msg));
    msg.config_cmd.hdr.seid = 1;
    msg.config_cmd.int_seid = 2;
    msg.config_cmd.p_cfg = &cfg;
    if (sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND) {
      msg.multi.num_seps = 2;
      msg.multi.seid_list[0] = 1;
      msg.multi.seid_list[1] = 2;
    } else if (sig == AVDT_SIG_SECURITY) {
      msg.security_cmd.p_data = cp;
      msg.security_cmd.len = sizeof(cp);
    }
    avdt_msg_send_cmd(Ccb(), hdls, 2, sig, &msg);
  };
  send_cmd(data[pos++] % (AVDT_SIG_MAX + 1));
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    if (control & 0x80) Ccb()->cong = TRUE;
    avdt_msg_ind(Ccb(), Pkt(Bytes(data + pos, data + pos + take)));
    pos += take;
    if (control & 0x40) {
      Ccb()->cong = FALSE;
      avdt_ccb_event(Ccb(), AVDT_CCB_SENDMSG_EVT, nullptr);
    }
    if (control & 0x20) send_cmd(control & 0x0F);
  }
  S().written.clear();
  FreeChannel(Ccb());
  if (BuffersInUse() != 0) std::abort();
  return 0;
}
