// The BTA AV sink on the running stack (BtaFixture) with scripted layers below it: the AV source's
// fakes (av_fixture.h) for what both modules call, the sink's own calls (bta_avk_lower), the sink's
// call-outs and its callback events, each kept as one text line in the one log of calls.
#pragma once

#include <cstring>
#include <string>

#include "bta/av/bta_avk_int.h"
#include "bta/av/bta_avk_lower.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"
#include "tests/bta/av/av_fixture.h"

namespace avtest {
// Local to each test file: the AV fixtures give their helpers the same names (OnAv, CoInit ...), and
// the test files of this folder link into one executable.
namespace {

struct SinkFake {
  UINT8 disc_reason = 0x13;  // what btm_get_acl_disc_reason_code says
  BOOLEAN acl_up = FALSE;     // what BTM_IsAclConnectionUp says
  UINT8 setcfg_answer = 0xFF;  // 0xFF: the set-configuration call-out does not answer
  int num_seps = 1;
};
inline SinkFake& sink() {
  static SinkFake f;
  return f;
}

inline UINT16 FReconfigRsp(UINT8 h, UINT8 label, UINT8 err, UINT8 cat) {
  Call(Fmt("AVDT_ReconfigRsp %d %d %02x %d", h, label, err, cat));
  return AVDT_SUCCESS;
}
inline UINT16 FDelayReport(UINT8 h, UINT8 seid, UINT16 delay) {
  Call(Fmt("AVDT_DelayReport %d %d %d", h, seid, delay));
  return AVDT_SUCCESS;
}
inline UINT8 FVdpAddRecord(UINT16 uuid, const char* name, const char*, UINT32 h) {
  Call(Fmt("VDP_AddRecord %04x \"%s\" %x", uuid, name != nullptr ? name : "", h));
  return 0;
}
inline UINT8 FVdpFindService(UINT16 uuid, const BD_ADDR a, const tVDP_SDP_DB_PARAMS* p, tVDP_FIND_CBACK*) {
  Call(Fmt("VDP_FindService %04x %s %u %d", uuid, Addr(a).c_str(), p->db_len, p->num_attr));
  return 0;
}
inline BOOLEAN FSetAclPriorityExt(const BD_ADDR a, UINT8 prio, UINT8 dir) {
  Call(Fmt("L2CA_SetAclPriorityExt %s %d %d", Addr(a).c_str(), prio, dir));
  return TRUE;
}
inline UINT8 FDiscReason(void) { return sink().disc_reason; }
inline BOOLEAN FAclUp(const BD_ADDR, UINT8) { return sink().acl_up; }

// ----- The application: callback events and call-outs -------------------------------------------

inline void OnAvk(tBTA_AVK_EVT event, tBTA_AVK* p) {
  switch (event) {
    case BTA_AVK_REGISTER_EVT:
      Call(Fmt("REGISTER_EVT %d %d %d", p->registr.chnl, p->registr.app_id, p->registr.status));
      break;
    case BTA_AVK_SIG_OPEN_EVT:
      Call(Fmt("SIG_OPEN_EVT %d %s %d", p->sig_open.chnl, Addr(p->sig_open.bd_addr).c_str(), p->sig_open.status));
      break;
    case BTA_AVK_SIG_CLOSE_EVT:
      Call(Fmt("SIG_CLOSE_EVT %d %s %d %d", p->sig_close.chnl, Addr(p->sig_close.bd_addr).c_str(),
               p->sig_close.status, p->sig_close.reason));
      break;
    case BTA_AVK_OPEN_EVT:
      Call(Fmt("OPEN_EVT %d %s %d", p->open.chnl, Addr(p->open.bd_addr).c_str(), p->open.status));
      break;
    case BTA_AVK_CLOSE_EVT: Call(Fmt("CLOSE_EVT %d", p->close.chnl)); break;
    case BTA_AVK_START_EVT: Call(Fmt("START_EVT %d %d", p->start.chnl, p->start.status)); break;
    case BTA_AVK_STOP_EVT: Call(Fmt("STOP_EVT %d %d", p->stop.chnl, p->stop.status)); break;
    case BTA_AVK_SUSPEND_EVT: Call(Fmt("SUSPEND_EVT %d %d", p->suspend.chnl, p->suspend.status)); break;
    case BTA_AVK_RC_OPEN_EVT:
      Call(Fmt("RC_OPEN_EVT %d %d %s %04x tg %04x/%04x ct %04x/%04x", p->rc_open.status, p->rc_open.rc_handle,
               Addr(p->rc_open.peer_addr).c_str(), p->rc_open.peer_features, p->rc_open.peer_tg.version,
               p->rc_open.peer_tg.features, p->rc_open.peer_ct.version, p->rc_open.peer_ct.features));
      break;
    case BTA_AVK_RC_CLOSE_EVT: Call(Fmt("RC_CLOSE_EVT %d", p->rc_close.rc_handle)); break;
    case BTA_AVK_RC_PEER_FEAT_EVT:
      Call(Fmt("RC_PEER_FEAT_EVT %d %04x ct %04x/%04x", p->rc_peer_feat.rc_handle, p->rc_peer_feat.peer_features,
               p->rc_peer_feat.peer_ct.version, p->rc_peer_feat.peer_ct.features));
      break;
    case BTA_AVK_REMOTE_CMD_EVT:
      Call(Fmt("REMOTE_CMD_EVT %d %02x %d", p->remote_cmd.rc_handle, p->remote_cmd.rc_id, p->remote_cmd.key_state));
      break;
    case BTA_AVK_REMOTE_RSP_EVT:
      Call(Fmt("REMOTE_RSP_EVT %d %02x %d", p->remote_rsp.rc_handle, p->remote_rsp.rc_id, p->remote_rsp.rsp_code));
      break;
    case BTA_AVK_VENDOR_CMD_EVT: Call(Fmt("VENDOR_CMD_EVT %d %d", p->vendor_cmd.rc_handle, p->vendor_cmd.len)); break;
    case BTA_AVK_META_MSG_EVT: Call(Fmt("META_MSG_EVT %d %d", p->meta_msg.rc_handle, p->meta_msg.len)); break;
    case BTA_AVK_UPDATE_SEPS_EVT:
      Call(Fmt("UPDATE_SEPS_EVT %d %d", p->update_seps.status, p->update_seps.available));
      break;
    default: Call(Fmt("EVT %d", event)); break;
  }
}

inline BOOLEAN SkInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index >= sink().num_seps) return FALSE;
  *p_codec_type = 0;
  const UINT8 sbc[] = {6, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x35};
  std::memcpy(p_codec_info, sbc, sizeof(sbc));
  *p_num_protect = 0;
  return TRUE;
}
inline void SkSetcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid, const BD_ADDR addr, UINT8, const UINT8*) {
  Call(Fmt("co_setcfg %d %02x seid %d %s", codec_type, p_codec_info[3], seid, Addr(addr).c_str()));
  if (sink().setcfg_answer != 0xFF) bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, sink().setcfg_answer, 0);
}
inline void SkOpen(UINT8 codec_type, const UINT8*, UINT16 mtu) { Call(Fmt("co_open %d mtu %d", codec_type, mtu)); }
inline void SkClose(void) { Call("co_close"); }
inline void SkStart(UINT8 codec_type) { Call(Fmt("co_start %d", codec_type)); }
inline void SkStop(void) { Call("co_stop"); }
inline void SkData(UINT8 codec_type, BT_HDR* p_pkt, UINT32 ts, UINT16 seq, UINT8 m_pt) {
  Call(Fmt("co_data %d len %d ts %u seq %d pt %02x", codec_type, p_pkt->len, ts, seq, m_pt));
  GKI_freebuf(p_pkt);
}
inline void SkDelay(UINT16 err) { Call(Fmt("co_delay %d", err)); }

class AvkFixture : public AvFixture {
 protected:
  void BeforeStart() override {
    AvFixture::BeforeStart();
    sink() = SinkFake{};
    std::memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));  // the last test's buffers went with its GKI
    bta_avk_lower = {FReconfigRsp, FDelayReport, FVdpAddRecord, FVdpFindService, FSetAclPriorityExt, FDiscReason,
                     FAclUp};
    bta_avk_a2d_cos.init = SkInit;
    bta_avk_a2d_cos.setcfg = SkSetcfg;
    bta_avk_a2d_cos.open = SkOpen;
    bta_avk_a2d_cos.close = SkClose;
    bta_avk_a2d_cos.start = SkStart;
    bta_avk_a2d_cos.stop = SkStop;
    bta_avk_a2d_cos.data = SkData;
    bta_avk_a2d_cos.delay = SkDelay;
  }
  void TearDown() override {
    bta_avk_lower_reset();
    bta_avk_co_reset();
    AvFixture::TearDown();
  }

  // Enables the sink and registers the audio channel; the log is emptied.
  void EnableAndRegister(tBTA_AVK_FEAT features) {
    App([=] { BTA_AvkEnable(0, features, OnAvk); });
    App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 7); });
    Take();
  }
  tBTA_AVK_SCB* Audio() { return bta_avk_cb.p_scb[BTA_AVK_CHNL_AUDIO]; }

  // AVDTP reports `event` to the audio stream's callback (AVDTP handle 1).
  void Stream(UINT8 event, tAVDT_CTRL data = ZeroCtrl(), const BD_ADDR addr = kPeer) {
    BD_ADDR a;
    bdaddr_copy(a, addr);
    InBtu([=]() mutable { bta_avk_stream0_cback(1, a, event, &data); });
  }
  // The peer connects the signalling channel (or it goes down), as AVDTP tells the registered module.
  void Signalling(UINT8 event, const BD_ADDR addr = kPeer) {
    BD_ADDR a;
    bdaddr_copy(a, addr);
    InBtu([=] {
      tAVDT_CTRL data = ZeroCtrl();
      data.hdr.err_param = 1;  // the peer connected
      bta_ar_avdt_cback(0, a, event, &data);
    });
  }
  // The peer configures the audio SEP (its SEID 5) with `psc_mask` and the SBC byte `sbc`.
  void ConfigInd(UINT16 psc_mask, UINT8 sbc = 0x21, UINT8 event = AVDT_CONFIG_IND_EVT,
                 const BD_ADDR addr = kPeer) {
    AVDT_STREAM_CFG cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    const UINT8 codec[] = {6, 0x00, 0x00, sbc, 0x15, 0x02, 0x35};
    std::memcpy(cfg.codec_info, codec, sizeof(codec));
    cfg.num_codec = 1;
    cfg.psc_mask = psc_mask;
    BD_ADDR a;
    bdaddr_copy(a, addr);
    InBtu([=]() mutable {
      tAVDT_CTRL data = ZeroCtrl();
      data.config_ind.hdr.label = 3;
      data.config_ind.p_cfg = &cfg;
      data.config_ind.int_seid = 5;
      bta_avk_stream0_cback(1, a, event, &data);
    });
  }
  // From the peer's connection to an open stream (MTU 895), delay reporting agreed.
  void OpenAsAcceptor(const BD_ADDR addr = kPeer) {
    Signalling(AVDT_CONNECT_IND_EVT, addr);
    sink().setcfg_answer = AVDT_SUCCESS;
    ConfigInd(AVDT_PSC_TRANS | AVDT_PSC_DELAY_RPT, 0x21, AVDT_CONFIG_IND_EVT, addr);
    tAVDT_CTRL open = ZeroCtrl();
    open.open_ind.peer_mtu = 895;
    Stream(AVDT_OPEN_IND_EVT, open, addr);
  }
};

}  // namespace
}  // namespace avtest
