// The BTA AV source on the running stack (BtaFixture) with scripted layers below it: each call
// into AVDTP, AVCTP, AVRCP, A2DP, SDP, L2CAP and BTM and each application event is kept as one
// text line. A test may also give an SCB a recording action table, so the stream machine's rows
// are seen apart from the actions behind them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "tests/support/bta_fixture.h"

namespace avtest {

using btatest::BtaFixture;
using Lines = std::vector<std::string>;

// The two peers differ in their last byte alone, which is the byte Addr prints: kPeer shows as
// "11" and kPeer2 as "22".
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};
constexpr BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x22};

// Declared apart from its definition so that it can carry the format attribute, which has the
// compiler check the arguments from the second on against the format string.
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
  // vsnprintf cuts a longer text at 511 characters and still ends it with a null. Lines of open
  // length, such as attribute values, are therefore built by appending short pieces.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The one state behind all the scripted layers: the log they write and the answers a test can
// choose. BeforeStart replaces it whole, so a test sets its answers after that has run.
struct Fake {
  // Layer calls, call-outs and application events share this list, so a test can check their order
  // against one another.
  Lines calls;
  UINT8 next_avdt_handle = 1;
  UINT32 next_sdp_handle = 0x10000;
  // CoInit refuses every index from this number on: with 1, index 0 is offered and index 1 ends
  // the list.
  int num_seps = 1;                 // SEPs the init call-out offers
  UINT8 role = BTM_ROLE_MASTER;     // what BTM_GetRole reports
  UINT8 get_role_result = BTM_SUCCESS;
  UINT8 switch_result = BTM_CMD_STARTED;
  UINT8 ziva[4] = {0, 0, 0, 0};
  // FALSE makes FA2dFindService fail after it has logged the request, leaving p_a2d_cb as it was.
  BOOLEAN a2d_find_ok = TRUE;
  // Callback of the last accepted A2DP search. The fake never calls it; a test does so to deliver
  // the search result.
  tA2D_FIND_CBACK* p_a2d_cb = nullptr;
  // What the recording action table saw: action index, SCB state at the call, event.
  Lines actions;
  // Length from the last security indication or confirmation that reached a recording action;
  // other events leave it alone.
  UINT16 last_sec_len = 0;
};

// The local static of an inline function is one object for the whole program, so every source file
// that includes this header shares the same log.
inline Fake& fake() {
  static Fake f;
  return f;
}

inline void Call(const std::string& s) { fake().calls.push_back(s); }
inline std::string Addr(const BD_ADDR a) { return a == nullptr ? "null" : Fmt("%02x", a[5]); }

// ----- The scripted layers -----------------------------------------------------------------------

inline void FRegister(const AVDT_REG* r, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_Register %d %d %d %d %d", r->ctrl_mtu, r->ret_tout, r->sig_tout, r->idle_tout, r->sec_mask));
}
inline void FDeregister(void) { Call("AVDT_Deregister"); }
// Handles count up from 1 in each test. Like the other request fakes, this one only logs and
// reports success; no callback follows until the test raises the event itself, for instance
// through Avdt.
inline UINT16 FCreateStream(UINT8* p_handle, const AVDT_STREAM_REG* p) {
  *p_handle = fake().next_avdt_handle++;
  // The codec field is byte 2 of the codec information, the place where CoInit puts 0 for SBC.
  Call(Fmt("AVDT_CreateStream %d tsep %d nsc %02x psc %03x mtu %d flush %04x codec %02x", *p_handle, p->tsep,
           p->nsc_mask, p->cfg.psc_mask, p->mtu, p->flush_to, p->cfg.codec_info[2]));
  return AVDT_SUCCESS;
}
inline UINT16 FRemoveStream(UINT8 h) {
  Call(Fmt("AVDT_RemoveStream %d", h));
  return AVDT_SUCCESS;
}
inline UINT16 FDiscoverReq(const BD_ADDR a, AVDT_SEP_INFO*, UINT8 max, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_DiscoverReq %s %d", Addr(a).c_str(), max));
  return AVDT_SUCCESS;
}
inline UINT16 FGetCapReq(const BD_ADDR, UINT8 seid, AVDT_STREAM_CFG*, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_GetCapReq %d", seid));
  return AVDT_SUCCESS;
}
inline UINT16 FGetAllCapReq(const BD_ADDR, UINT8 seid, AVDT_STREAM_CFG*, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_GetAllCapReq %d", seid));
  return AVDT_SUCCESS;
}
inline UINT16 FOpenReq(UINT8 h, const BD_ADDR, UINT8 seid, const AVDT_STREAM_CFG*) {
  Call(Fmt("AVDT_OpenReq %d %d", h, seid));
  return AVDT_SUCCESS;
}
inline UINT16 FConfigRsp(UINT8 h, UINT8 label, UINT8 err, UINT8 cat) {
  Call(Fmt("AVDT_ConfigRsp %d %d %02x %d", h, label, err, cat));
  return AVDT_SUCCESS;
}
inline UINT16 FStartReq(const UINT8* p, UINT8 n) {
  // Only the first handle is logged, so a request for several streams reads like a request for
  // one. An empty list prints 0 and p is not read.
  Call(Fmt("AVDT_StartReq %d", n > 0 ? p[0] : 0));
  return AVDT_SUCCESS;
}
inline UINT16 FSuspendReq(const UINT8* p, UINT8 n) {
  Call(Fmt("AVDT_SuspendReq %d", n > 0 ? p[0] : 0));
  return AVDT_SUCCESS;
}
inline UINT16 FCloseReq(UINT8 h) {
  Call(Fmt("AVDT_CloseReq %d", h));
  return AVDT_SUCCESS;
}
inline UINT16 FReconfigReq(UINT8 h, const AVDT_STREAM_CFG*) {
  Call(Fmt("AVDT_ReconfigReq %d", h));
  return AVDT_SUCCESS;
}
inline UINT16 FSecurityReq(UINT8 h, UINT8*, UINT16 len) {
  Call(Fmt("AVDT_SecurityReq %d %d", h, len));
  return AVDT_SUCCESS;
}
inline UINT16 FSecurityRsp(UINT8 h, UINT8 label, UINT8 err, UINT8*, UINT16 len) {
  Call(Fmt("AVDT_SecurityRsp %d %d %02x %d", h, label, err, len));
  return AVDT_SUCCESS;
}
inline UINT16 FWriteReqOpt(UINT8 h, BT_HDR* p, UINT32 ts, UINT8 pt, UINT8 opt) {
  Call(Fmt("AVDT_WriteReqOpt %d ts %u pt %02x", h, ts, pt));
  // A successful write takes over the packet, so the fake has to free it; otherwise each packet
  // written would stay taken from the GKI pool.
  GKI_freebuf(p);
  return AVDT_SUCCESS;
}
inline UINT16 FConnectReq(const BD_ADDR a, UINT8 sec, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_ConnectReq %s %d", Addr(a).c_str(), sec));
  return AVDT_SUCCESS;
}
inline UINT16 FDisconnectReq(const BD_ADDR a, tAVDT_CTRL_CBACK*) {
  Call(Fmt("AVDT_DisconnectReq %s", Addr(a).c_str()));
  return AVDT_SUCCESS;
}
// Gives every stream its own channel number without logging: handle 1 becomes 0x41, which the L2CA
// lines print as "41".
inline UINT16 FGetL2CapChannel(UINT8 h) { return static_cast<UINT16>(0x40 + h); }
inline UINT16 FSetScms(UINT8 h, BOOLEAN en, UINT8 hdr) {
  Call(Fmt("AVDT_SecuritySetScms %d %d %d", h, en, hdr));
  return AVDT_SUCCESS;
}
inline UINT16 FUpdateStream(UINT8 tsep, UINT8 flag) {
  Call(Fmt("AVDT_UpdateStream %d %d", tsep, flag));
  return AVDT_SUCCESS;
}
inline void FWriteMultiAv(BT_HDR* p, UINT32 ts, UINT8 pt) {
  Call(Fmt("AVDT_WriteMultiAv ts %u pt %02x", ts, pt));
  GKI_freebuf(p);
}
inline void FAvctRegister(UINT16 mtu, UINT16 br, UINT8 sec) { Call(Fmt("AVCT_Register %d %d %d", mtu, br, sec)); }
inline void FAvctDeregister(void) { Call("AVCT_Deregister"); }
inline UINT16 FAvrcOpen(UINT8* p_handle, const tAVRC_CONN_CB* p_ccb, const BD_ADDR) {
  // This counter is not part of Fake, so it runs on from one test to the next in the same process.
  // Handles go from 0 to BTA_AV_NUM_RCB - 1 and then repeat, and the logged line shows the
  // connection role instead of the handle.
  static UINT8 next = 0;
  *p_handle = next++ % BTA_AV_NUM_RCB;
  Call(Fmt("AVRC_Open conn %d", p_ccb->conn));
  return 0;
}
inline UINT16 FAvrcClose(UINT8 h) {
  Call(Fmt("AVRC_Close %d", h));
  return 0;
}
inline UINT16 FAvrcOpenBrowse(UINT8 h, UINT8 role) {
  Call(Fmt("AVRC_OpenBrowse %d %d", h, role));
  return 0;
}
inline UINT16 FAvrcMsgReq(UINT8 h, UINT8, UINT8 ctype, BT_HDR* p) {
  Call(Fmt("AVRC_MsgReq %d %d", h, ctype));
  // The message passes to this layer as well, but here it may be absent.
  if (p != nullptr) GKI_freebuf(p);
  return 0;
}
// Fills two neighbouring slots of bta_av_lower, as FAvrcVendor does, so the logged ctype is what
// tells the two uses apart.
inline UINT16 FAvrcPass(UINT8 h, UINT8, tAVRC_MSG_PASS* p) {
  Call(Fmt("AVRC_Pass %d %02x %d", h, p->op_id, p->hdr.ctype));
  return 0;
}
inline UINT16 FAvrcVendor(UINT8 h, UINT8, tAVRC_MSG_VENDOR* p) {
  Call(Fmt("AVRC_Vendor %d %d", h, p->hdr.ctype));
  return 0;
}
inline UINT16 FAvrcAddRecord(UINT16 uuid, const char* name, const char*, UINT16 cat, UINT32 h) {
  Call(Fmt("AVRC_AddRecord %04x \"%s\" %04x %x", uuid, name != nullptr ? name : "", cat, h));
  return 0;
}
inline UINT16 FAvrcFindService(UINT16 uuid, const BD_ADDR, const tAVRC_SDP_DB_PARAMS*, tAVRC_FIND_CBACK*) {
  Call(Fmt("AVRC_FindService %04x", uuid));
  return 0;
}
inline UINT8 FA2dAddRecord(UINT16 uuid, const char* name, const char*, UINT16 feat, UINT32 h) {
  Call(Fmt("A2D_AddRecord %04x \"%s\" %04x %x", uuid, name != nullptr ? name : "", feat, h));
  return A2D_SUCCESS;
}
inline UINT8 FA2dFindService(UINT16 uuid, const BD_ADDR a, const tA2D_SDP_DB_PARAMS* p, tA2D_FIND_CBACK* cb) {
  std::string attrs;
  // The attribute list goes at the end of the line in the order given: 0x0001 and 0x0009 add "
  // 0001 0009".
  for (UINT16 i = 0; i < p->num_attr; ++i) attrs += Fmt(" %04x", p->p_attrs[i]);
  Call(Fmt("A2D_FindService %04x %s %u", uuid, Addr(a).c_str(), p->db_len) + attrs);
  if (!fake().a2d_find_ok) return 10;
  fake().p_a2d_cb = cb;
  return A2D_SUCCESS;
}
inline UINT32 FSdpCreate(void) {
  const UINT32 h = fake().next_sdp_handle++;
  Call(Fmt("SDP_CreateRecord %x", h));
  return h;
}
inline BOOLEAN FSdpDelete(UINT32 h) {
  Call(Fmt("SDP_DeleteRecord %x", h));
  return TRUE;
}
inline BOOLEAN FSdpAddAttr(UINT32 h, UINT16 id, UINT8 type, UINT32 len, const UINT8* v) {
  std::string s = Fmt("SDP_AddAttribute %x %04x %d ", h, id, type);
  // The value is written as two hex digits a byte with no gaps, so the bytes 0x11 0x0A read
  // "110a".
  for (UINT32 i = 0; i < len; ++i) s += Fmt("%02x", v[i]);
  Call(s);
  return TRUE;
}
inline BOOLEAN FSetAclPriority(const BD_ADDR a, UINT8 prio) {
  Call(Fmt("L2CA_SetAclPriority %s %d", Addr(a).c_str(), prio));
  return TRUE;
}
inline void FMultiAvCid(UINT16 cid, BOOLEAN add) { Call(Fmt("L2CA_MultiAvCid %x %d", cid, add)); }
inline BOOLEAN FSetTxPriority(UINT16 cid, UINT8 p) {
  Call(Fmt("L2CA_SetTxPriority %x %d", cid, p));
  return TRUE;
}
inline BOOLEAN FSetFlushability(UINT16 cid, BOOLEAN f) {
  Call(Fmt("L2CA_SetChnlFlushability %x %d", cid, f));
  return TRUE;
}
inline UINT16 FFlushChannel(UINT16 cid, UINT16 n) {
  Call(Fmt("L2CA_FlushChannel %x %d", cid, n));
  return 0;
}
inline UINT8 FSetDesireRole(UINT8 r) {
  Call(Fmt("L2CA_SetDesireRole %02x", r));
  return 0;
}
inline BOOLEAN FSetFlushTimeout(const BD_ADDR a, UINT16 ms) {
  Call(Fmt("L2CA_SetFlushTimeout %s %d", Addr(a).c_str(), ms));
  return TRUE;
}
// Only answers with switch_result. The callback is dropped and fake().role keeps its value, so a
// test that wants the switch to take effect must change the role and raise the event itself.
inline UINT8 FSwitchRole(const BD_ADDR a, UINT8 role, tBTM_CMPL_CB*) {
  Call(Fmt("BTM_SwitchRole %s %d", Addr(a).c_str(), role));
  return fake().switch_result;
}
// Not logged, so role checks do not show up among the expected lines. The role is written even
// when get_role_result is a failure.
inline UINT8 FGetRole(const BD_ADDR, UINT8* p_role) {
  *p_role = fake().role;
  return fake().get_role_result;
}
inline UINT8* FReadRemoteFeatures(const BD_ADDR) { return nullptr; }
inline UINT8* FReadZiva(void) { return fake().ziva; }
// The first byte is logged as the operation, or 0 for an empty message.
inline BOOLEAN FIpcSend(UINT16 len, const UINT8* p) {
  Call(Fmt("BTM_IpcSend %d op %d", len, len > 0 ? p[0] : 0));
  return TRUE;
}
inline UINT8 FSyncStack(UINT8 op, tBTM_SYNC_CBACK*) {
  Call(Fmt("BTM_SyncStack %d", op));
  return 0;
}
inline void FSyncBtaRsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS*) { Call(Fmt("BTM_SyncBtaRsp %d", status)); }

// ----- The application ---------------------------------------------------------------------------

inline void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  // Only the members that belong to the event at hand are read from p; an event without a case of
  // its own is logged by number alone.
  switch (event) {
    case BTA_AV_ENABLE_EVT: Call(Fmt("ENABLE_EVT %04x", p->enable.features)); break;
    case BTA_AV_REGISTER_EVT:
      Call(Fmt("REGISTER_EVT %02x %02x %d %d", p->registr.chnl, p->registr.hndl, p->registr.app_id,
               p->registr.status));
      break;
    case BTA_AV_OPEN_EVT:
      Call(Fmt("OPEN_EVT %02x %s %d", p->open.hndl, Addr(p->open.bd_addr).c_str(), p->open.status));
      break;
    case BTA_AV_START_EVT:
      Call(Fmt("START_EVT %02x %d %d", p->start.hndl, p->start.status, p->start.initiator));
      break;
    case BTA_AV_PENDING_EVT: Call(Fmt("PENDING_EVT %s", Addr(p->pend.bd_addr).c_str())); break;
    case BTA_AV_UPDATE_SEPS_EVT:
      Call(Fmt("UPDATE_SEPS_EVT %d %d", p->update_seps.status, p->update_seps.available));
      break;
    default: Call(Fmt("EVT %d", event)); break;
  }
}

inline BOOLEAN CoInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index >= fake().num_seps) return FALSE;
  *p_codec_type = 0;
  // The media codec layout of AVDTP: a length of 6 for the bytes that follow, then the media type
  // (0, audio) and the codec type. The bytes after these three are left as the caller had them.
  p_codec_info[0] = 6;
  p_codec_info[1] = 0;
  p_codec_info[2] = 0;  // SBC
  *p_num_protect = 0;
  return TRUE;
}
inline void* CoData(UINT8, UINT32* p_len, UINT32* p_ts) {
  // The 16 bytes before the data leave room for lower headers, and 16 + 10 = 26 fits in the 32
  // allocated. The data bytes are not filled in. The buffer goes to the caller; FWriteReqOpt and
  // FWriteMultiAv free it when it is written.
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + 32));
  p->offset = 16;
  p->len = 10;
  *p_len = 10;
  *p_ts = 1234;
  return p;
}
inline void CoDrop(tBTA_AV_HNDL h) { Call(Fmt("co_drop %02x", h)); }
inline void CoStarting(tBTA_AV_HNDL h) { Call(Fmt("co_starting %02x", h)); }
inline void CoVideoCfg(UINT8 status, UINT8 h) { Call(Fmt("co_set_video_cfg %d %d", status, h)); }

// ----- A recording action table ------------------------------------------------------------------

template <int kIndex>
void RecordAction(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // An action is not told its own index, so each slot gets its own instance with the index built
  // in. Action 5 run in state 2 gives "5@2".
  fake().actions.push_back(Fmt("%d@%d", kIndex, p_scb->state));
  if (p_data != nullptr && (p_data->hdr.event == BTA_AV_STR_SECURITY_IND_EVT ||
                            p_data->hdr.event == BTA_AV_STR_SECURITY_CFM_EVT))
    fake().last_sec_len = p_data->str_msg.msg.security_ind.len;
}

template <int... I>
constexpr std::array<tBTA_AV_ACT, sizeof...(I)> MakeRecordTable(std::integer_sequence<int, I...>) {
  // The sequence 0 to BTA_AV_NUM_ACTIONS - 1 expands to one instance per slot, so slot i always
  // records i.
  return {RecordAction<I>...};
}
inline const tBTA_AV_ACT* RecordTable() {
  // Static because an SCB keeps a bare pointer to the table in p_act_tbl.
  static const auto table = MakeRecordTable(std::make_integer_sequence<int, BTA_AV_NUM_ACTIONS>{});
  return table.data();
}

inline tAVDT_CTRL ZeroCtrl() {
  tAVDT_CTRL data;
  // Clears every byte, so whichever member an event's handler reads is zero.
  std::memset(&data, 0, sizeof(data));
  return data;
}

// A test calls Enable, then registers an SCB, then drives it with Ssm, Avdt or StreamUp, and reads
// the outcome with Take and Actions.
class AvFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    fake() = Fake{};
    std::memset(&bta_av_cb, 0, sizeof(bta_av_cb));  // the last test's buffers went with its GKI
    bta_ar_init();
    // Filled by position, so the order must match the members of bta_av_lower. Swapping two
    // entries of the same type, such as FStartReq and FSuspendReq, still compiles but logs calls
    // under the wrong name.
    bta_av_lower = {
        FRegister,      FDeregister,     FCreateStream,  FRemoveStream,   FDiscoverReq,    FGetCapReq,
        FGetAllCapReq,  FOpenReq,        FConfigRsp,     FStartReq,       FSuspendReq,     FCloseReq,
        FReconfigReq,   FSecurityReq,    FSecurityRsp,   FWriteReqOpt,    FConnectReq,     FDisconnectReq,
        FGetL2CapChannel, FSetScms,      FUpdateStream,  FWriteMultiAv,   FAvctRegister,   FAvctDeregister,
        FAvrcOpen,      FAvrcClose,      FAvrcOpenBrowse, FAvrcMsgReq,    FAvrcPass,       FAvrcPass,
        FAvrcVendor,    FAvrcVendor,     FAvrcAddRecord, FAvrcFindService, FA2dAddRecord,  FA2dFindService,
        FSdpCreate,     FSdpDelete,      FSdpAddAttr,    FSetAclPriority, FMultiAvCid,     FSetTxPriority,
        FSetFlushability, FFlushChannel, FSetDesireRole, FSetFlushTimeout, FSwitchRole,    FGetRole,
        FReadRemoteFeatures, FReadZiva,  FIpcSend,       FSyncStack,      FSyncBtaRsp,
    };
    bta_av_a2d_cos.init = CoInit;
    bta_av_a2d_cos.data = CoData;
    bta_av_co_direct.audio_drop = CoDrop;
    bta_av_co_direct.audio_starting = CoStarting;
    bta_av_co_direct.set_video_cfg = CoVideoCfg;
  }
  void TearDown() override {
    // The hook tables are reset before the base fixture tears down, the reverse of the order in
    // which they were laid over it.
    bta_av_lower_reset();
    bta_av_co_reset();
    BtaFixture::TearDown();
  }

  void Enable(tBTA_AV_FEAT features, UINT8 sec_mask = 0) {
    App([=] { BTA_AvEnable(sec_mask, features, OnAv); });
  }
  // Registers an audio SCB and gives it the recording action table; its handle.
  UINT8 RegisterRecorded(UINT8 app_id = 0) {
    // Counted before registering, because the new SCB sets a bit of its own in reg_audio.
    const int before = __builtin_popcount(bta_av_cb.reg_audio);
    App([=] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", app_id); });
    // The handle is worked out, not read from REGISTER_EVT: with two audio SCBs registered the
    // mask 0x03 counts 2, so the next handle is BTA_AV_CHNL_AUDIO | 3. This holds only while the
    // audio SCBs are registered in order without gaps.
    const UINT8 hndl = static_cast<UINT8>(BTA_AV_CHNL_AUDIO | (before + 1));
    // Possible only once App has returned, since the SCB must exist first. From here on its
    // actions are recorded and not carried out.
    OnApp([=] { bta_av_hndl_to_scb(hndl)->p_act_tbl = RecordTable(); });
    return hndl;
  }
  tBTA_AV_SCB* Scb(UINT8 hndl) { return bta_av_hndl_to_scb(hndl); }

  Lines Take() {
    Lines out;
    // The swap empties the log, so the next call returns only what came later.
    out.swap(fake().calls);
    return out;
  }
  // The lines that start with one of the prefixes.
  Lines Take(const std::vector<std::string>& prefixes) {
    Lines out;
    // Take() clears the whole log, so lines that match no prefix are lost and cannot be read
    // afterwards.
    for (const std::string& l : Take())
      for (const std::string& p : prefixes)
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          // Keeps a line once even if several prefixes fit it, such as "AVDT_" and "AVDT_Start".
          break;
        }
    return out;
  }
  Lines Actions() {
    Lines out;
    // Kept apart from the call log: neither Take clears this list.
    out.swap(fake().actions);
    return out;
  }
  void App(const std::function<void()>& fn) {
    OnApp(fn);
    // Lets the work that fn set off finish before returning; RegisterRecorded depends on this when
    // it looks up the new SCB.
    Settle();
  }
  // Runs a stream-machine event on the SCB in the BTU task.
  void Ssm(UINT8 hndl, UINT16 event) {
    InBtu([=] {
      tBTA_AV_DATA data;
      // Only the event and the handle are set, so an action that reads further finds zeros. The
      // data lives on the stack of this call and must not be kept.
      std::memset(&data, 0, sizeof(data));
      data.hdr.event = event;
      data.hdr.layer_specific = hndl;
      bta_av_ssm_execute(bta_av_hndl_to_scb(hndl), event, &data);
    });
  }
  // AVDTP reports `event` to the SCB's stream callback.
  void Avdt(int index, UINT8 avdt_handle, UINT8 event, tAVDT_CTRL data = ZeroCtrl(), const BD_ADDR addr = kPeer) {
    // An array parameter is really a pointer, and capturing it would copy just the pointer. The
    // local array is copied into the lambda whole.
    BD_ADDR a;
    bdaddr_copy(a, addr);
    // The lambda is mutable because the callback takes non-const pointers to the captured address
    // and data.
    InBtu([=]() mutable { bta_av_dt_cback[index](avdt_handle, a, event, &data); });
  }
  // A stream of the SCB comes up (or goes down) to `addr`, marked started when asked.
  void StreamUp(UINT8 hndl, const BD_ADDR addr, BOOLEAN up = TRUE) {
    BD_ADDR a;
    bdaddr_copy(a, addr);
    InBtu([=] {
      tBTA_AV_DATA data;
      std::memset(&data, 0, sizeof(data));
      data.hdr.layer_specific = hndl;
      bdaddr_copy(data.conn_chg.peer_addr, a);
      data.conn_chg.is_up = up;
      // The SCB gets its peer address before bta_av_conn_chg runs; when the stream goes down the
      // stored address is left in place.
      if (up) bdaddr_copy(bta_av_hndl_to_scb(hndl)->peer_addr, a);
      bta_av_conn_chg(&data);
    });
  }
};

}  // namespace avtest
