// The AV source's audio streams on the running stack (BtaFixture) with AVDTP, L2CAP, the A2DP
// search and the light-stack IPC played by the test: every call below, every call-out and every
// callback event is one line in one ordered log. The test answers as the peer would, through the
// SCB's own AVDTP stream callback, so the module's translator and machines run as in the product.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "stack/btm/btm_acl.h"
#include "tests/support/bta_fixture.h"

namespace avtest {
// Local to each test file: the AV fixtures give their helpers the same names (OnAv, CoInit ...), and
// the test files of this folder link into one executable.
namespace {

using btatest::BtaFixture;
using btatest::EventLog;
using Lines = std::vector<std::string>;

// Peer and OpenStream use this one address for every SCB index, so a second stream opened with
// these helpers goes to the same peer.
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};
// The same value OpenStream computes for index 0. CiSetconfig and CiStartok address this handle
// alone.
constexpr UINT8 kHndl = 0x41;     // the first audio SCB
constexpr UINT8 kAvdtHandle = 1;  // its SBC stream
// Opened reports this channel whatever SCB index it is given, while FakeGetL2CapChannel counts up
// from it by stream handle: handle 2 gives 0x0048.
constexpr UINT16 kCid = 0x0047;   // its media channel
constexpr UINT16 kPeerMtu = 895;
// An SBC element as a sink offers it.
constexpr UINT8 kSbc[AVDT_CODEC_SIZE] = {6, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35};

// Declared apart from the definition because GCC does not take the attribute on a definition. It
// has the compiler check the arguments from the second on against the format string.
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
  // A line longer than 511 characters is cut here without notice, which matters for hex dumps,
  // since they take two characters per byte.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Lower-case digits without separators, so 06 21 becomes "0621". A length of zero gives an empty
// string and never reads the pointer.
inline std::string Hex(const UINT8* p, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += Fmt("%02x", p[i]);
  return s;
}

inline void Log(const std::string& s) { EventLog::Add(s); }

// What the fakes hand back and keep.
struct Script {
  // FakeCreateStream hands this out and counts up, so streams get 1, 2, 3 in the order they are
  // created.
  UINT8 next_avdt = kAvdtHandle;
  int seps = 1;                       // local SEPs the init call-out offers (SBC, then MPEG-1,2)
  std::vector<UINT8> refuse_seids;    // get-configuration refuses these peer SEIDs
  // The two buffers and the callback below belong to the caller of the faked request. They stay
  // null until that request has been made, so Discovered, Caps and SdpDone may only follow it.
  AVDT_SEP_INFO* p_sep_info = nullptr;
  AVDT_STREAM_CFG* p_cap = nullptr;
  tA2D_FIND_CBACK* p_find = nullptr;
  // A real flush returns this value too and does not lower it; a test that wants the queue to
  // drain must change it itself.
  UINT16 l2c_held = 0;                // what L2CA_FlushChannel(cid, 0) reports
  int data_left = 0;                  // media buffers the data-path call-out still gives
  UINT32 next_ts = 0;
  // Read afresh at each FakeLiteMode call, so a test can change the mode while the stack runs.
  UINT8 lite_mode = BTA_SYS_LITE_MODE_FULL;
  UINT8 role = BTM_ROLE_MASTER;
  UINT8 cp_info_result = 0;
  // Set to false to keep media packets out of the log when a test streams many of them; they are
  // still consumed.
  bool log_writes = true;
};
// The namespace is unnamed, so each test file that includes this header has its own instance.
// BeforeStart puts it back to the defaults for each test.
inline Script& script() {
  static Script s;
  return s;
}

// ----- AVDTP, L2CAP, BTM and the A2DP search as the test plays them --------------------------------

inline void FakeRegister(const AVDT_REG* p, tAVDT_CTRL_CBACK*) {
  Log(Fmt("AVDT_Register %d %d %d %d", p->ctrl_mtu, p->ret_tout, p->sig_tout, p->idle_tout));
}
// Not logged: the handle shows up later in the lines of the requests that use it.
inline UINT16 FakeCreateStream(UINT8* p_handle, const AVDT_STREAM_REG*) {
  *p_handle = script().next_avdt++;
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeRemoveStream(UINT8 h) {
  Log(Fmt("AVDT_RemoveStream %d", h));
  return AVDT_RES_SUCCESS;
}
// Success here only means the request was taken. The answer comes when the test calls Discovered,
// which fills the buffer kept here.
inline UINT16 FakeDiscoverReq(const BD_ADDR, AVDT_SEP_INFO* p_sep_info, UINT8 max, tAVDT_CTRL_CBACK*) {
  script().p_sep_info = p_sep_info;
  Log(Fmt("AVDT_DiscoverReq %d", max));
  return AVDT_RES_SUCCESS;
}
// Shares its buffer pointer with FakeGetAllCapReq, so Caps answers whichever of the two came last;
// the log line tells which one was used.
inline UINT16 FakeGetCapReq(const BD_ADDR, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK*) {
  script().p_cap = p_cfg;
  Log(Fmt("AVDT_GetCapReq %d", seid));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeGetAllCapReq(const BD_ADDR, UINT8 seid, AVDT_STREAM_CFG* p_cfg, tAVDT_CTRL_CBACK*) {
  script().p_cap = p_cfg;
  Log(Fmt("AVDT_GetAllCapReq %d", seid));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeOpenReq(UINT8 handle, const BD_ADDR, UINT8 seid, const AVDT_STREAM_CFG* p_cfg) {
  // The temporary string from Hex lives until the whole expression ends, so its c_str() is still
  // valid while Fmt formats the line. The seven bytes are the start of the codec element.
  Log(Fmt("AVDT_OpenReq %d seid %d codec %s psc %x", handle, seid, Hex(p_cfg->codec_info, 7).c_str(),
          p_cfg->psc_mask));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeConfigRsp(UINT8 handle, UINT8 label, UINT8 err, UINT8 category) {
  Log(Fmt("AVDT_ConfigRsp %d label %d err %x cat %d", handle, label, err, category));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeStartReq(const UINT8* p_handles, UINT8 num) {
  // Logs the first handle and the count only: a request for handles 1 and 2 reads "AVDT_StartReq 1
  // n2".
  Log(Fmt("AVDT_StartReq %d n%d", p_handles[0], num));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeSuspendReq(const UINT8* p_handles, UINT8 num) {
  Log(Fmt("AVDT_SuspendReq %d n%d", p_handles[0], num));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeCloseReq(UINT8 h) {
  Log(Fmt("AVDT_CloseReq %d", h));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeReconfigReq(UINT8 h, const AVDT_STREAM_CFG* p_cfg) {
  Log(Fmt("AVDT_ReconfigReq %d codec %s", h, Hex(p_cfg->codec_info, 7).c_str()));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeSecurityReq(UINT8 h, UINT8* p, UINT16 len) {
  Log(Fmt("AVDT_SecurityReq %d %s", h, Hex(p, len).c_str()));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeSecurityRsp(UINT8 h, UINT8 label, UINT8 err, UINT8* p, UINT16 len) {
  Log(Fmt("AVDT_SecurityRsp %d label %d err %x %s", h, label, err, Hex(p, len).c_str()));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeWriteReqOpt(UINT8 h, BT_HDR* p_pkt, UINT32 ts, UINT8 m_pt, UINT8 opt) {
  if (script().log_writes)
    Log(Fmt("AVDT_WriteReqOpt %d ts %u pt %x opt %d len %d", h, ts, m_pt, opt, p_pkt->len));
  // The write takes over the packet, so it is freed here. The log line above reads its length and
  // therefore has to come first; without the free, each media packet from CoData would leak.
  GKI_freebuf(p_pkt);
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeConnectReq(const BD_ADDR, UINT8 sec, tAVDT_CTRL_CBACK*) {
  Log(Fmt("AVDT_ConnectReq sec %d", sec));
  return AVDT_RES_SUCCESS;
}
inline UINT16 FakeDisconnectReq(const BD_ADDR, tAVDT_CTRL_CBACK*) {
  Log("AVDT_DisconnectReq");
  return AVDT_RES_SUCCESS;
}
// Stream handle 1 has kCid, 2 the next one, and so on.
inline UINT16 FakeGetL2CapChannel(UINT8 h) { return static_cast<UINT16>(kCid + h - 1); }
inline UINT16 FakeSetScms(UINT8 h, BOOLEAN enable, UINT8 hdr) {
  Log(Fmt("AVDT_SecuritySetScms %d %d %x", h, enable, hdr));
  return AVDT_RES_SUCCESS;
}
inline UINT8 FakeA2dFind(UINT16 uuid, const BD_ADDR, const tA2D_SDP_DB_PARAMS*, tA2D_FIND_CBACK* p_cb) {
  // The search stays pending until SdpDone calls this callback.
  script().p_find = p_cb;
  Log(Fmt("A2D_FindService %04x", uuid));
  return 0;
}
inline BOOLEAN FakeAclPriority(const BD_ADDR, UINT8 priority) {
  Log(Fmt("L2CA_SetAclPriority %d", priority));
  return TRUE;
}
inline BOOLEAN FakeTxPriority(UINT16 cid, UINT8 priority) {
  Log(Fmt("L2CA_SetTxPriority %x %d", cid, priority));
  return TRUE;
}
// Accepted without a log line, so expected logs need not mention it.
inline BOOLEAN FakeFlushability(UINT16, BOOLEAN) { return TRUE; }
inline UINT16 FakeFlushChannel(UINT16 cid, UINT16 num) {
  // A count of zero only asks how much is queued and is logged without the channel; any other
  // count is logged with channel and count in hex.
  Log(num != 0 ? Fmt("L2CA_FlushChannel %x %x", cid, num) : std::string("L2CA_FlushChannel query"));
  return script().l2c_held;
}
inline BOOLEAN FakeFlushTimeout(const BD_ADDR, UINT16 ms) {
  Log(Fmt("L2CA_SetFlushTimeout %d", ms));
  return TRUE;
}
// Grants whatever role is asked for and leaves no line in the log.
inline UINT8 FakeDesireRole(UINT8 role) { return role; }
inline void FakeMultiAvCid(UINT16 cid, BOOLEAN add) { Log(Fmt("L2CA_MultiAvCid %x %d", cid, add)); }
inline UINT8 FakeGetRole(const BD_ADDR, UINT8* p_role) {
  *p_role = script().role;
  return 0;
}
inline UINT8* FakeRemoteFeatures(const BD_ADDR) {
  // Static because the caller receives a pointer that has to outlive the call.
  static UINT8 features[8] = {0, 0, 0, 0x06, 0, 0, 0, 0};  // 2 and 3 Mb/s
  return features;
}
inline BOOLEAN FakeIpcSend(UINT16 len, const UINT8* p) {
  Log(Fmt("BTM_IpcSend %d %s", len, Hex(p, len).c_str()));
  return TRUE;
}
// The callback is not kept, so no helper here reports the end of the operation.
inline UINT8 FakeSyncStack(UINT8 op, tBTM_SYNC_CBACK*) {
  Log(Fmt("BTM_SyncStack %d", op));
  return 1;
}
inline void FakeSyncBtaRsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p) {
  // A response may come without parameters; it is logged as "none" rather than read through the
  // null pointer.
  if (p == nullptr) {
    Log(Fmt("BTM_SyncBtaRsp %d none", status));
    return;
  }
  Log(Fmt("BTM_SyncBtaRsp %d op %d cids %x %x %x %x %x handles %d %d %d %d %d", status, p->op, p->l2c_lcids[0],
          p->l2c_lcids[1], p->l2c_lcids[2], p->l2c_lcids[3], p->l2c_lcids[4], p->avdt_handles[0],
          p->avdt_handles[1], p->avdt_handles[2], p->avdt_handles[3], p->avdt_handles[4]));
}
inline UINT8 FakeLiteMode(void) { return script().lite_mode; }
inline void* FakeSyncResult(UINT8 id, void* p) {
  // The cast holds only for results of this type, and the pointer must not be null. Only the first
  // two channel ids are logged.
  const auto* r = static_cast<const tBTA_SYS_SYNC_RESULT*>(p);
  Log(Fmt("bta_sys_sync_result %d result %d status %d cids %x %x", id, r->result, r->status, r->lcids[0],
          r->lcids[1]));
  return nullptr;
}

// ----- The application's call-outs ----------------------------------------------------------------

inline BOOLEAN CoInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8*, UINT8*, UINT8 index) {
  // The index counts from zero: with seps at 1, index 0 is offered and index 1 is turned down.
  if (index >= script().seps) return FALSE;
  *p_codec_type = index;  // SBC, then MPEG-1,2
  std::memcpy(p_codec_info, kSbc, AVDT_CODEC_SIZE);
  // Byte 2 of the element is the codec type, so it must agree with the type returned above. The
  // other bytes stay those of SBC even for the second SEP.
  p_codec_info[2] = index;
  return TRUE;
}
inline void CoDiscRes(tBTA_AV_HNDL h, UINT8 num_seps, UINT8 num_snk, const BD_ADDR) {
  Log(Fmt("co disc_res %x %d %d", h, num_seps, num_snk));
}
inline UINT8 CoGetcfg(tBTA_AV_HNDL, UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8 seid, UINT8*, UINT8*) {
  // Logged before the refusal check, so a refused SEID still leaves its line.
  Log(Fmt("co getcfg seid %d type %d", seid, codec_type));
  for (UINT8 s : script().refuse_seids)
    if (s == seid) return 1;
  // Narrows the offered element in place. The length, type and bitpool bytes stay the peer's, so
  // 06 00 00 FF FF 02 35 becomes 06 00 00 21 15 02 35.
  p_codec_info[3] = 0x21;  // 44.1 kHz joint stereo
  p_codec_info[4] = 0x15;  // 16 blocks, 8 subbands, loudness
  return 0;
}
// Only logs and gives no answer; the test decides when and how to reply, with CiSetconfig.
inline void CoSetcfg(tBTA_AV_HNDL h, UINT8 codec_type, const UINT8*, UINT8 seid, const BD_ADDR, UINT8, const UINT8*) {
  Log(Fmt("co setcfg %x type %d seid %d", h, codec_type, seid));
}
inline void CoOpen(tBTA_AV_HNDL h, UINT8, const UINT8*, UINT16 mtu) { Log(Fmt("co open %x mtu %d", h, mtu)); }
inline void CoClose(tBTA_AV_HNDL h, UINT8, UINT16 mtu) { Log(Fmt("co close %x mtu %d", h, mtu)); }
inline void CoStart(tBTA_AV_HNDL h, UINT8, const UINT8*, BOOLEAN*) { Log(Fmt("co start %x", h)); }
inline void CoStop(tBTA_AV_HNDL h, UINT8) { Log(Fmt("co stop %x", h)); }
inline void* CoData(UINT8, UINT32* p_len, UINT32* p_ts) {
  // Null means there is no media left, so a test sets data_left to the exact number of packets it
  // wants.
  if (script().data_left <= 0) return nullptr;
  --script().data_left;
  // Sized for the header, the room kept in front for the lower layers and ten payload bytes. The
  // payload is left unset, since FakeWriteReqOpt logs only its length. The buffer then belongs to
  // the caller.
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + 10));
  p->offset = AVDT_MEDIA_OFFSET;
  p->len = 10;
  p->layer_specific = 0;
  *p_len = 10;
  *p_ts = script().next_ts;
  // One SBC frame of 16 blocks and 8 subbands holds 128 samples, so successive packets carry
  // timestamps 0, 128, 256.
  script().next_ts += 128;
  return p;
}
inline void CoDelay(tBTA_AV_HNDL h, UINT16 delay) { Log(Fmt("co delay %x %d", h, delay)); }
inline UINT8 CoGetCpInfo(tBTA_AV_HNDL, UINT8* p_num, UINT8*) {
  *p_num = 0;
  return script().cp_info_result;
}
// Only logs; the go-ahead for the start has to come from the test through CiStartok.
inline void CoStarting(tBTA_AV_HNDL h) { Log(Fmt("co starting %x", h)); }
inline void CoDrop(tBTA_AV_HNDL h) { Log(Fmt("co drop %x", h)); }
inline void CoCodecInfo(tBTA_AV_HNDL, UINT8* p_info) {
  // Each byte differs from its neighbour (A0, A1, A2 and on), so a shifted or swapped copy shows
  // up in a hex dump.
  for (int i = 0; i < BTA_AV_CO_CODEC_INFO_LEN; ++i) p_info[i] = static_cast<UINT8>(0xA0 + i);
}

// ----- Application callback ---------------------------------------------------------------------------

inline void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  switch (event) {
    case BTA_AV_OPEN_EVT:
      Log(Fmt("OPEN_EVT %x %x status %d starting %d edr %d", p->open.chnl, p->open.hndl, p->open.status,
              p->open.starting, p->open.edr));
      break;
    case BTA_AV_CLOSE_EVT: Log(Fmt("CLOSE_EVT %x", p->close.hndl)); break;
    case BTA_AV_START_EVT:
      Log(Fmt("START_EVT %x status %d initiator %d suspending %d", p->start.hndl, p->start.status,
              p->start.initiator, p->start.suspending));
      break;
    case BTA_AV_STOP_EVT: Log(Fmt("STOP_EVT %x", p->close.hndl)); break;
    case BTA_AV_SUSPEND_EVT:
      Log(Fmt("SUSPEND_EVT %x initiator %d status %d", p->suspend.hndl, p->suspend.initiator, p->suspend.status));
      break;
    case BTA_AV_RECONFIG_EVT: Log(Fmt("RECONFIG_EVT %x status %d", p->reconfig.hndl, p->reconfig.status)); break;
    case BTA_AV_REJECT_EVT: Log(Fmt("REJECT_EVT %x", p->reject.hndl)); break;
    case BTA_AV_PROTECT_REQ_EVT:
      Log(Fmt("PROTECT_REQ_EVT %x %s", p->protect_req.hndl, Hex(p->protect_req.p_data, p->protect_req.len).c_str()));
      break;
    case BTA_AV_PROTECT_RSP_EVT:
      Log(Fmt("PROTECT_RSP_EVT %x err %d %s", p->protect_rsp.hndl, p->protect_rsp.err_code,
              Hex(p->protect_rsp.p_data, p->protect_rsp.len).c_str()));
      break;
    // Events not listed, such as those for enabling and registering, leave no line. A test that
    // needs one has to add a case.
    default: break;
  }
}

// A test normally calls Enable, then OpenStream or the single peer steps, and compares what Take
// returns. Requests go out through the replaced function tables into the log; answers come back
// through the module's own callbacks, or as posted messages for the application's side.
class AvStreamFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    // Drops the pointers kept from an earlier test, whose buffers may be gone by now.
    script() = Script{};
    // Both tables are reset before the fakes go in; a reset afterwards would wipe the fakes out
    // again.
    bta_av_lower_reset();
    bta_av_co_reset();
    tBTA_AV_LOWER& l = bta_av_lower;
    l.AVDT_Register = FakeRegister;
    l.AVDT_CreateStream = FakeCreateStream;
    l.AVDT_RemoveStream = FakeRemoveStream;
    l.AVDT_DiscoverReq = FakeDiscoverReq;
    l.AVDT_GetCapReq = FakeGetCapReq;
    l.AVDT_GetAllCapReq = FakeGetAllCapReq;
    l.AVDT_OpenReq = FakeOpenReq;
    l.AVDT_ConfigRsp = FakeConfigRsp;
    l.AVDT_StartReq = FakeStartReq;
    l.AVDT_SuspendReq = FakeSuspendReq;
    l.AVDT_CloseReq = FakeCloseReq;
    l.AVDT_ReconfigReq = FakeReconfigReq;
    l.AVDT_SecurityReq = FakeSecurityReq;
    l.AVDT_SecurityRsp = FakeSecurityRsp;
    l.AVDT_WriteReqOpt = FakeWriteReqOpt;
    l.AVDT_ConnectReq = FakeConnectReq;
    l.AVDT_DisconnectReq = FakeDisconnectReq;
    l.AVDT_GetL2CapChannel = FakeGetL2CapChannel;
    l.AVDT_SecuritySetScms = FakeSetScms;
    l.A2D_FindService = FakeA2dFind;
    l.L2CA_SetAclPriority = FakeAclPriority;
    l.L2CA_MultiAvCid = FakeMultiAvCid;
    l.L2CA_SetTxPriority = FakeTxPriority;
    l.L2CA_SetChnlFlushability = FakeFlushability;
    l.L2CA_FlushChannel = FakeFlushChannel;
    l.L2CA_SetDesireRole = FakeDesireRole;
    l.L2CA_SetFlushTimeout = FakeFlushTimeout;
    l.BTM_GetRole = FakeGetRole;
    l.BTM_ReadRemoteFeatures = FakeRemoteFeatures;
    l.BTM_IpcSend = FakeIpcSend;
    l.BTM_SyncStack = FakeSyncStack;
    l.BTM_SyncBtaRsp = FakeSyncBtaRsp;
    // Filled by position, so the order must match the members of the structure.
    bta_av_a2d_cos = {CoInit, CoDiscRes, CoGetcfg, CoSetcfg, CoOpen, CoClose,
                      CoStart, CoStop, CoData, CoDelay, CoGetCpInfo};
    bta_av_co_direct.audio_starting = CoStarting;
    bta_av_co_direct.audio_drop = CoDrop;
    bta_av_co_direct.get_codec_info = CoCodecInfo;
  }

  void TearDown() override {
    // The stack comes down while the fakes are still in place. Resetting the tables first would
    // let calls made during shutdown reach the real layers.
    BtaFixture::TearDown();
    bta_av_lower_reset();
    bta_av_co_reset();
  }

  // Enables the module with `features`, registers `streams` audio SCBs (handles 0x41...) and
  // takes over the lite-stack hooks; the log starts empty.
  void Enable(tBTA_AV_FEAT features, int streams = 1) {
    // Makes handles start at 1 again if a test enables the module more than once.
    script().next_avdt = kAvdtHandle;
    OnApp([&] {
      BTA_AvEnable(0, features, OnAv);
      for (int i = 0; i < streams; ++i) BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio", 0);
    });
    Settle();
    // Set only after enabling has settled, so that a hook registered on the way does not replace
    // these.
    OnApp([] {
      bta_sys_lite_mode_hook_register(FakeLiteMode);
      bta_sys_sync_result_hook_register(FakeSyncResult);
    });
    EventLog::Take();
  }

  // An AVDTP event for SCB `idx` from the peer, through the SCB's own stream callback.
  void Peer(UINT8 event, tAVDT_CTRL ctrl = {}, int idx = 0, UINT8 avdt_handle = kAvdtHandle) {
    // The lambda refers to this function's parameters, so it relies on InBtu having run it before
    // returning. The AVDTP handle defaults to 1 whatever the index; pass the stream's own handle
    // where the difference matters.
    InBtu([&] { bta_av_dt_cback[idx](avdt_handle, kPeer, event, &ctrl); });
  }
  // The peer configures our SEP (SCB 0's first stream) for its SEP `int_seid`.
  void PeerConfigInd(const AVDT_STREAM_CFG& cfg, UINT8 int_seid, UINT8 label = 5) {
    InBtu([&] {
      // The event needs a pointer to a writable configuration, and this keeps the caller's
      // untouched. The copy lasts only for the callback.
      AVDT_STREAM_CFG copy = cfg;
      tAVDT_CTRL ind{};
      // The label identifies the transaction, so the test can look for the same number in the
      // AVDT_ConfigRsp line.
      ind.config_ind.hdr.label = label;
      ind.config_ind.p_cfg = &copy;
      ind.config_ind.int_seid = int_seid;
      bta_av_dt_cback[0](kAvdtHandle, kPeer, AVDT_CONFIG_IND_EVT, &ind);
    });
  }
  void PeerErr(UINT8 event, UINT8 err, int idx = 0) {
    tAVDT_CTRL ctrl{};
    // The error code sits in the header common to the control events, so this works for any
    // confirmation; zero means success.
    ctrl.hdr.err_code = err;
    Peer(event, ctrl, idx);
  }
  // The A2DP search ends with the peer's record (AVDTP version `version`), or without one.
  void SdpDone(bool found, UINT16 version = 0x0103) {
    InBtu([&] {
      // Lives only as long as the callback. Without a record the callback gets a null pointer and
      // the version is ignored.
      tA2D_Service service{};
      service.avdt_version = version;
      script().p_find(found, found ? &service : nullptr);
    });
  }
  // The peer's discovery answer: (seid, media, tsep) per SEP.
  void Discovered(const std::vector<AVDT_SEP_INFO>& seps, int idx = 0) {
    // Writes into the buffer the module passed with its discovery request, as AVDTP does. The list
    // must fit the maximum given there; an empty list answers that the peer has no SEPs.
    for (size_t i = 0; i < seps.size(); ++i) script().p_sep_info[i] = seps[i];
    tAVDT_CTRL ctrl{};
    ctrl.discover_cfm.num_seps = static_cast<UINT8>(seps.size());
    ctrl.discover_cfm.p_sep_info = script().p_sep_info;
    Peer(AVDT_DISCOVER_CFM_EVT, ctrl, idx);
  }
  // The capabilities of the SEP asked for: an SBC element with `codec_type`.
  void Caps(UINT8 codec_type = 0, int idx = 0) {
    AVDT_STREAM_CFG* p = script().p_cap;
    // Clears what an earlier answer for another SEP may have left in the buffer.
    std::memset(p, 0, sizeof(*p));
    std::memcpy(p->codec_info, kSbc, AVDT_CODEC_SIZE);
    // Changes the type byte alone, so a type other than 0 makes a SEP the module should not take
    // for SBC, with the remaining bytes unchanged.
    p->codec_info[2] = codec_type;
    p->num_codec = 1;
    // Offers media transport alone: no content protection and no delay reporting. A test that
    // needs those has to build its own answer.
    p->psc_mask = AVDT_PSC_TRANS;
    tAVDT_CTRL ctrl{};
    ctrl.getcap_cfm.p_cfg = p;
    Peer(AVDT_GETCAP_CFM_EVT, ctrl, idx);
  }
  void Opened(int idx = 0, UINT16 peer_mtu = kPeerMtu) {
    tAVDT_CTRL ctrl{};
    ctrl.open_cfm.peer_mtu = peer_mtu;
    ctrl.open_cfm.lcid = kCid;
    Peer(AVDT_OPEN_CFM_EVT, ctrl, idx);
  }

  // Opens SCB `idx` as initiator against a peer with one SBC sink (SEID 1), AVDTP 1.3.
  void OpenStream(int idx = 0) {
    // Index 0 gives 0x41 and index 1 gives 0x42, matching the order in which Enable registers the
    // streams.
    const UINT8 hndl = static_cast<UINT8>(BTA_AV_CHNL_AUDIO | (idx + 1));
    OnApp([&] { BTA_AvOpen(kPeer, hndl, FALSE, 0); });
    // Lets the open request reach A2D_FindService, which stores the callback SdpDone calls. The
    // steps after it follow the same pattern: the search leads to discovery, and discovery to the
    // capability request whose buffer Caps fills.
    Settle();
    SdpDone(true);
    Peer(AVDT_CONNECT_IND_EVT, {}, idx);
    Discovered({{FALSE, 1, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}}, idx);
    Caps(0, idx);
    Opened(idx);
  }

  // The application's answers, posted as its call-ins post them.
  void CiSetconfig(UINT8 err, BOOLEAN recfg_needed = FALSE) {
    auto* p = reinterpret_cast<tBTA_AV_CI_SETCONFIG*>(
        NewMsg(err == 0 ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT, sizeof(tBTA_AV_CI_SETCONFIG)));
    // The message carries the first SCB's handle, so this cannot answer for a second stream.
    p->hdr.layer_specific = kHndl;
    p->err_code = err;
    p->recfg_needed = recfg_needed;
    Post(&p->hdr);
  }
  void CiStartok() {
    // Allocated at the size of the whole event union, so a handler reading through any of its
    // members stays inside the message.
    BT_HDR* p = NewMsg(BTA_AV_STR_START_OK_EVT, sizeof(tBTA_AV_DATA));
    p->layer_specific = kHndl;
    Post(p);
  }
  void CiDataReady() {
    BT_HDR* p = NewMsg(BTA_AV_CI_SRC_DATA_READY_EVT);
    // Names the audio channel rather than one stream's handle, unlike the two answers above.
    p->layer_specific = BTA_AV_CHNL_AUDIO;
    Post(p);
  }

  void Start() {
    // If the start calls out to CoStarting, the stream waits there, and the test goes on with
    // CiStartok.
    OnApp([] { BTA_AvStart(); });
    Settle();
  }
  void Stop(BOOLEAN suspend) {
    OnApp([&] { BTA_AvStop(suspend); });
    Settle();
  }

  static Lines Take() { return EventLog::Take(); }
  // The lines of `log` that start with any of the prefixes.
  static Lines Only(const Lines& log, const std::vector<std::string>& prefixes) {
    // Keeps the order of the log, so the result can still be compared as a sequence.
    Lines out;
    for (const std::string& l : log)
      for (const std::string& p : prefixes)
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          // Stops at the first match, so a line that fits both "AVDT_" and "AVDT_StartReq" is
          // taken once.
          break;
        }
    return out;
  }
};

}  // namespace
}  // namespace avtest
