// Arbitrary L2CAP payloads on an open AVDTP signalling channel: every packet type, fragment chains,
// every signal as command, answer and reject, with our streams brought into each state first (the
// sink as acceptor, the source as initiator), our own commands and answers through the API between
// them, the channel congested at times and the timers running. The whole AVDTP core runs. Every
// GKI buffer taken must come back once the channels are gone.
#include "tests/fuzz/avdt_fuzz_peer.h"

using namespace avdt_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Mode: bits 0-1 the peer's signalling MTU (48, 100, 672, 1000); bit 2 reporting in the sink's
  // configuration; bits 3-4 the capacity of our discovery array (0..3). Second byte: the sink's
  // state (low nibble) and the source's (high nibble), each modulo the six stream states.
  static const UINT16 kMtus[] = {48, 100, 672, 1000};
  const uint8_t mode = data[0];
  Options o;
  o.sig_mtu = kMtus[mode & 0x03];
  o.report = (mode & 0x04) != 0;
  o.snk = TargetOf(data[1] & 0x0F);
  o.src = TargetOf(data[1] >> 4);
  Peer peer;
  peer.Start(o, nullptr, 0);

  AVDT_SEP_INFO seps[3] = {};
  AVDT_STREAM_CFG caps{};
  AVDT_STREAM_CFG cfg = avdt_scb_from_handle(kSrc)->cs.cfg;
  cfg.psc_mask = AVDT_PSC_TRANS;
  UINT8 cp[40] = {};
  const UINT8 src = kSrc;

  // Chunks of [control][length][payload]: control bit 7 the channel congested before the payload,
  // bit 6 it clears afterwards, bit 5 an API call of ours after it (low nibble, see below), bit 4
  // a timer second after everything.
  size_t pos = 2;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    if (control & 0x80) peer.Congestion(kSigCid, true);
    peer.Receive(kSigCid, data + pos, take);
    const UINT8 label = take != 0 ? static_cast<UINT8>(data[pos] >> 4) : 0;
    pos += take;
    if (control & 0x40) peer.Congestion(kSigCid, false);
    if (control & 0x20) {
      switch (control & 0x0F) {
        case AVDT_SIG_DISCOVER:
          AVDT_DiscoverReq(kPeer, seps, static_cast<UINT8>((mode >> 3) & 0x03), Ctrl);
          break;
        case AVDT_SIG_GETCAP:
          AVDT_GetCapReq(kPeer, kPeerSnkSeid, &caps, Ctrl);
          break;
        case AVDT_SIG_SETCONFIG:
          AVDT_OpenReq(kSrc, kPeer, kPeerSnkSeid, &cfg);
          break;
        case AVDT_SIG_GETCONFIG:  // no API sends it: the peer accepts the channels we connect
          peer.AcceptOurChannels();
          break;
        case AVDT_SIG_RECONFIG:
          AVDT_ReconfigReq(kSrc, &cfg);
          break;
        case AVDT_SIG_OPEN:  // answers to what the peer asked of the sinks, with its label
          AVDT_ConfigRsp(kSnk, label, 0, 0);
          AVDT_ConfigRsp(kMpegSnk, label, AVDT_ERR_UNSUP_CFG, AVDT_CAT_CODEC);
          break;
        case AVDT_SIG_START:
          AVDT_StartReq(&src, 1);
          break;
        case AVDT_SIG_CLOSE:
          AVDT_CloseReq(kSrc);
          break;
        case AVDT_SIG_SUSPEND:
          AVDT_SuspendReq(&src, 1);
          break;
        case AVDT_SIG_ABORT:
          AVDT_ReconfigRsp(kSnk, label, 0, 0);
          break;
        case AVDT_SIG_SECURITY:
          AVDT_SecurityReq(kSrc, cp, sizeof(cp));
          AVDT_SecurityRsp(kSnk, label, 0, cp, sizeof(cp));
          break;
        case AVDT_SIG_GET_ALLCAP:
          AVDT_GetAllCapReq(kPeer, kPeerSnkSeid, &caps, Ctrl);
          break;
        case AVDT_SIG_DELAY_RPT:
          AVDT_DelayReport(kSnk, kPeerSrcSeid, 1500);
          break;
        case 14:
          AVDT_ConnectReq(kPeer, 0, Ctrl);
          break;
        case 15:
          AVDT_CloseReq(kSnk);
          break;
        default:
          break;
      }
    }
    if (control & 0x10) btu_process_timer_evt();
  }
  peer.Finish();
  return 0;
}
