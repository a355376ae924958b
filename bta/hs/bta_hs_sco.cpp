// The hands-free unit's voice link: listening for the gateway's link, originating one (with one
// retry), answering requests with CVSD or mSBC parameters, closing, and voice data between the
// device manager and the application's call-outs.
#include <cstring>

#include "bta/hs/bta_hs_int.h"

// The base set for every link: create_sco and bta_hs_audio_open_resp each change a copy, so
// settings for one link do not carry over to the next.
const tBTM_ESCO_SETUP bta_hs_esco_params = {
    8000, 8000,                      // transmit and receive bandwidth
    {2, 0, 0}, {2, 0, 0},            // CVSD both ways
    60, 60,                          // codec frame sizes
    16000, 16000,                    // input and output bandwidth
    {4, 0, 0}, {4, 0, 0},            // linear PCM in and out
    16, 16,                          // coded data sizes
    2, 2,                            // PCM data formats
    0, 0,                            // PCM payload MSB positions
    1, 1,                            // data paths
    0, 0,                            // transport unit sizes
    12,                              // maximum latency (ms)
    0x03BF,                          // packet types
    2,                               // retransmission effort
};

namespace {

constexpr UINT8 kCodingFormatMsbc = 5;
constexpr UINT32 kMsbcBandwidth = 32000;
constexpr UINT16 kMsbcLatencyMs = 13;
// Already contains the kPktTypesAlways bits (0x0380 | 0x0008 = 0x0388), so it is assigned whole,
// without the OR that create_sco applies.
constexpr UINT16 kMsbcPacketTypes = 0x0388;
constexpr UINT8 kMsbcRetransEffort = 2;
constexpr UINT16 kPktTypesAlways = 0x0380;   // the EDR "may not be used" bits that every link sets
constexpr UINT16 kHfpVersion14 = 0x0104;
constexpr UINT16 kVoiceSettingMsbc = 0x0063;
constexpr UINT16 kVoiceSettingCvsd = 0x0060;
constexpr UINT16 kWbsCodecOff = 0;
constexpr UINT8 kRejectLimitedResources = 0x0D;
constexpr UINT16 kVsEvtCodec = 1;            // vendor hook event: the codec of the coming link
constexpr UINT8 kEnhScoOctet = 29;
constexpr UINT8 kEnhScoBit = 0x08;
constexpr UINT16 kManufacturerOwnController = 3374;
constexpr UINT8 kScoPktSize = 240;
constexpr UINT8 kScoPathPcm = 1;

tBTA_HS_SCB* scb_by_addr(const UINT8* p_addr) {
  if (p_addr == nullptr) return nullptr;
  for (tBTA_HS_SCB& scb : bta_hs_cb.scb)
    if (scb.in_use && std::memcmp(scb.peer_addr, p_addr, BD_ADDR_LEN) == 0) return &scb;
  return nullptr;
}

BOOLEAN enh_sco_supported(void) {
  const UINT8* p_cmds = bta_hs_lower.BTM_ReadLocalSupportedCommands();
  const bool enh = p_cmds != nullptr && (p_cmds[kEnhScoOctet] & kEnhScoBit);
  tBTM_VERSION_INFO vers = {};
  // A failed version read leaves manufacturer 0, which differs from the excluded number, so the
  // command bit alone decides.
  if (bta_hs_lower.BTM_ReadLocalVersion(&vers) != BTM_SUCCESS) vers.manufacturer = 0;
  return enh && vers.manufacturer != kManufacturerOwnController;
}

void vs_codec(UINT16 codec) { bta_sys_vs_evt(kVsEvtCodec, &codec); }

void sco_read_cback(UINT16, BT_HDR* p_buf, UINT8 status) {
  if (status != 0) APPL_TRACE_DEBUG("bta_hs_sco_read_cback: status(%d)", status);
  bta_hs_co.bta_dm_sco_co_in_data(p_buf, status);
}

void sco_conn_cback(UINT16 sco_idx) {
  tBTA_HS_SCB* p_scb = scb_by_addr(bta_hs_lower.BTM_ReadScoBdAddr(sco_idx));
  if (p_scb == nullptr) {
    APPL_TRACE_WARNING("No hs scb for peer addr");
    return;
  }
  // The link is up, so the pending retry is dropped; otherwise a later close would be taken for a
  // failed attempt and open the link again.
  p_scb->retry_sco_only = FALSE;
  bta_hs_post(p_scb, BTA_HS_SCO_OPEN_EVT);
}

void sco_disc_cback(UINT16 sco_idx) {
  APPL_TRACE_EVENT("bta_hs_sco_disc_cback: sco_idx = %d", sco_idx);
  tBTA_HS_SCB* p_scb = nullptr;
  // The index is the only key this callback gets, which is why remove_sco keeps sco_idx while a
  // disconnection is still under way.
  for (tBTA_HS_SCB& scb : bta_hs_cb.scb)
    if (scb.in_use && scb.sco_idx == sco_idx) p_scb = &scb;
  if (p_scb == nullptr) return;
  // The data path and the call-out are shut before the close event is posted, so
  // bta_hs_sco_conn_close, which may start a new link, runs after them.
  bta_hs_lower.BTM_ConfigScoPath(kScoPathPcm, nullptr, nullptr, TRUE);
  bta_hs_co.bta_dm_sco_co_close();
  bta_hs_post(p_scb, BTA_HS_SCO_CLOSE_EVT);
}

void esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data) {
  if (event == BTM_ESCO_CONN_REQ_EVT) {
    const UINT16 sco_idx = p_data->conn_evt.sco_inx;
    tBTA_HS_SCB* p_scb = scb_by_addr(p_data->conn_evt.bd_addr);
    if (p_scb != nullptr && !p_scb->sco_open) {
      APPL_TRACE_EVENT("bta_hs_esco_connreq_cback: sent event to app (sco_inx 0x%04x)", sco_idx);
      // The request's index replaces the stored one, because the answer in bta_hs_audio_open_resp
      // is sent to sco_idx.
      p_scb->sco_idx = sco_idx;
      bta_hs_post(p_scb, BTA_HS_AUDIO_STACK_OPEN_REQ_EVT);
      return;
    }
    APPL_TRACE_WARNING("Rejecting secong SCO/eSCO conn req to same device");
    // Reached for an unknown address as well as for a peer whose voice link is already open.
    bta_hs_lower.BTM_EScoConnRsp(sco_idx, kRejectLimitedResources, nullptr);
  } else if (event == BTM_ESCO_CHG_EVT) {
    const tBTM_CHG_ESCO_EVT_DATA& chg = p_data->chg_evt;
    APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d", chg.sco_inx,
                     chg.retrans_window, chg.rx_pkt_len, chg.tx_pkt_len, chg.tx_interval);
  }
}

void create_sco(tBTA_HS_SCB* p_scb, BOOLEAN is_orig) {
  tBTM_ESCO_SETUP params = bta_hs_esco_params;
  params.packet_types = p_bta_hs_cfg->sco_pkt_types | kPktTypesAlways;
  p_scb->enh_sco = enh_sco_supported();
  // Drops a listener or link still held, since BTM_CreateSco overwrites the index.
  // bta_hs_sco_conn_close invalidates the index first, so nothing is removed on that path.
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) bta_hs_lower.BTM_RemoveSco(p_scb->sco_idx);
  if (is_orig) {
    // Versions compare as numbers, so 0x0105 and above take this branch. The first attempt may arm
    // retry_sco_only; if the link closes before it opens, bta_hs_sco_conn_close calls again, and
    // this time the flag is cleared, which limits it to one retry.
    if (p_scb->conn_service == BTA_HS_HFP_IDX && p_scb->peer_version > kHfpVersion14) {
      if (p_scb->retry_sco_only) {
        APPL_TRACE_EVENT("retrying with SCO only");
        p_scb->retry_sco_only = FALSE;
        bta_hs_lower.BTM_SetEScoMode(&params);
      } else {
        bta_hs_lower.BTM_SetEScoMode(&params);
        const UINT16 pkt = params.packet_types;
        if ((pkt & BTM_ESCO_LINK_ONLY_MASK) ||
            (pkt & static_cast<UINT16>(~BTM_SCO_SUPPORTED_PKTS_MASK)) == BTM_SCO_EXCEPTION_PKTS_MASK) {
          p_scb->retry_sco_only = TRUE;
          APPL_TRACE_EVENT("Setting retry_with_sco_only to TRUE");
        }
      }
    } else {
      if (p_scb->retry_sco_only) APPL_TRACE_EVENT("retrying with SCO only");
      p_scb->retry_sco_only = FALSE;
      bta_hs_lower.BTM_SetEScoMode(&params);
    }
    // Only an originated link prepares its audio side here. A listener does so in
    // bta_hs_audio_open_resp, once the codec and the application's answer are known.
    bta_hs_co.bta_hs_co_audio_state(bta_hs_scb_to_handle(p_scb), p_scb->app_id, BTA_HS_CO_AUD_STATE_SETUP);
    vs_codec(BTA_HS_CODEC_CVSD);
    bta_hs_co.bta_dm_sco_co_init(&params, p_scb->app_id);
    bta_hs_lower.BTM_ConfigScoPath(params.input_data_path, sco_read_cback, nullptr, TRUE);
  } else {
    p_scb->retry_sco_only = FALSE;
  }
  APPL_TRACE_DEBUG("SCO Init Pkts :0x%x", params.packet_types);
  const UINT8 status = bta_hs_lower.BTM_CreateSco(p_scb->peer_addr, is_orig, params.packet_types, &p_scb->sco_idx,
                                                  sco_conn_cback, sco_disc_cback);
  // Registration needs the index that BTM_CreateSco has just filled in; through it
  // esco_connreq_cback hears of the gateway's requests on a listener.
  if (status == BTM_CMD_STARTED) bta_hs_lower.BTM_RegForEScoEvts(p_scb->sco_idx, esco_connreq_cback);
  APPL_TRACE_DEBUG("bta_hs_create_sco status:0x%x", status);
}

void remove_sco(tBTA_HS_SCB* p_scb) {
  const UINT8 status = bta_hs_lower.BTM_RemoveSco(p_scb->sco_idx);
  // These two results mean that nothing is left to wait for. With any other, the index stays so
  // that sco_disc_cback can find the instance.
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR) p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
}

}  // namespace

void bta_hs_sco_listen(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  create_sco(p_scb, FALSE);
  APPL_TRACE_EVENT(" bta_hs_sco_listen(): create sco");
}

void bta_hs_sco_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  // When both sides negotiate codecs, the gateway must open the link: AT+BCC asks it to, and the
  // link then arrives as a request at the listener.
  if ((p_scb->features & BTA_HS_FEAT_CODEC) && (p_scb->peer_features & BTA_HS_PEER_FEAT_CODEC)) {
    APPL_TRACE_DEBUG("Sending AT+BCC to AG");
    bta_hs_send_cmd(p_scb, BTA_HS_AT_BCC, BTA_HS_AT_EXE, BTA_HS_AT_ARG_NONE, nullptr, 0);
    return;
  }
  APPL_TRACE_DEBUG("bta_hs_sco_open");
  create_sco(p_scb, TRUE);
}

void bta_hs_sco_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  APPL_TRACE_DEBUG("bta_hs_sco_close : sco_idx = %d sco_open = %d", p_scb->sco_idx, p_scb->sco_open);
  // Touches only an open link, so a waiting listener survives; bta_hs_sco_shutdown removes that
  // too.
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX && p_scb->sco_open == TRUE) remove_sco(p_scb);
}

void bta_hs_sco_shutdown(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  APPL_TRACE_DEBUG("bta_hs_sco_shutdown : sco_idx = %d", p_scb->sco_idx);
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) remove_sco(p_scb);
}

void bta_hs_audio_open_req(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  tBTA_HS data = {};
  data.hdr.handle = bta_hs_scb_to_handle(p_scb);
  data.hdr.app_id = p_scb->app_id;
  bta_hs_report(p_scb, BTA_HS_AUDIO_OPEN_REQ_EVT, &data);
}

void bta_hs_audio_open_resp(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  if (!p_data->api_audio_resp.accept) {
    bta_hs_lower.BTM_EScoConnRsp(p_scb->sco_idx, kRejectLimitedResources, nullptr);
    return;
  }
  tBTM_ESCO_SETUP params = bta_hs_esco_params;
  const bool msbc = p_scb->codec == BTA_HS_CODEC_MSBC;
  if (msbc) {
    params.transmit_coding_format.coding_format = kCodingFormatMsbc;
    params.receive_coding_format.coding_format = kCodingFormatMsbc;
    // 16000 samples a second of 16 bits make 32000 bytes a second, twice the 16000 of CVSD's 8000
    // samples.
    params.input_bandwidth = kMsbcBandwidth;
    params.output_bandwidth = kMsbcBandwidth;
    params.max_latency = kMsbcLatencyMs;
    params.packet_types = kMsbcPacketTypes;
    params.retransmission_effort = kMsbcRetransEffort;
  }
  bta_hs_co.bta_hs_co_audio_state(bta_hs_scb_to_handle(p_scb), p_scb->app_id, BTA_HS_CO_AUD_STATE_SETUP);
  bta_hs_co.bta_dm_sco_co_init(&params, p_scb->app_id);
  // Without the enhanced commands the codec and voice settings are controller-wide, so they are
  // written before the response below accepts the link. create_sco stored enh_sco when the
  // listener was made.
  if (!p_scb->enh_sco) {
    if (msbc) bta_hs_lower.BTM_SetWBSCodec(BTA_HS_CODEC_MSBC);
    vs_codec(p_scb->codec);
    if (msbc) bta_hs_lower.BTM_WriteVoiceSettings(kVoiceSettingMsbc);
  }
  // The last argument is FALSE in one case only, mSBC without the enhanced commands; CVSD, and
  // mSBC with them, pass TRUE.
  bta_hs_lower.BTM_ConfigScoPath(params.input_data_path, sco_read_cback, nullptr, !(!p_scb->enh_sco && msbc));
  bta_hs_lower.BTM_EScoConnRsp(p_scb->sco_idx, 0, &params);
}

void bta_hs_sco_conn_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  p_scb->sco_open = TRUE;
  bta_sys_notify_sco_open(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
  const UINT16 handle = bta_hs_scb_to_handle(p_scb);
  bta_hs_co.bta_hs_co_audio_state(handle, p_scb->app_id, BTA_HS_CO_AUD_STATE_OPEN);
  bta_hs_co.bta_dm_sco_co_open(handle, kScoPktSize, BTA_HS_SCO_DATA_CI_EVT);
  tBTA_HS data = {};
  data.hdr.handle = handle;
  data.hdr.app_id = p_scb->app_id;
  bta_hs_report(p_scb, BTA_HS_AUDIO_OPEN_EVT, &data);
}

void bta_hs_sco_conn_close(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  // The index is dead by now; clearing it first keeps create_sco below from removing it again.
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  // Only a connection that stays up gets a new link or listener: after its RFCOMM side has gone
  // (or is going), one would be left behind with no peer.
  const bool connected = p_scb->state == BTA_HS_OPEN_ST && !p_scb->post_sco_close;
  // An armed retry goes out silently: the application hears of no close, since no open was
  // reported for this link.
  if (p_scb->retry_sco_only && connected) {
    create_sco(p_scb, TRUE);
  } else {
    if (connected) create_sco(p_scb, FALSE);
    bta_sys_notify_sco_close(BTA_ID_HS, p_scb->app_id, p_scb->peer_addr);
    // A link that never opened gets no close event, so the application sees opens and closes in
    // pairs.
    if (p_scb->sco_open) {
      p_scb->sco_open = FALSE;
      APPL_TRACE_EVENT("[HS] bta_hs_sco_conn_close() closing open SCO");
      bta_hs_co.bta_hs_co_audio_state(bta_hs_scb_to_handle(p_scb), p_scb->app_id, BTA_HS_CO_AUD_STATE_CLOSED);
      tBTA_HS data = {};
      data.hdr.handle = bta_hs_scb_to_handle(p_scb);
      data.hdr.app_id = p_scb->app_id;
      bta_hs_report(p_scb, BTA_HS_AUDIO_CLOSE_EVT, &data);
      // Undoes what bta_hs_audio_open_resp wrote under the same condition, so the next CVSD link
      // does not meet wideband settings.
      if (p_scb->codec == BTA_HS_CODEC_MSBC && !p_scb->enh_sco) {
        bta_hs_lower.BTM_SetWBSCodec(kWbsCodecOff);
        bta_hs_lower.BTM_WriteVoiceSettings(kVoiceSettingCvsd);
      }
    }
  }
  p_scb->retry_sco_only = FALSE;
}

void bta_hs_sco_data_callin(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  // Without an open link there is no index to write to. With one, the loop below empties the
  // call-out's queue, so one event may carry several buffers.
  if (!p_scb->sco_open) return;
  while (BT_HDR* p_buf = bta_hs_co.bta_dm_sco_co_out_data()) bta_hs_lower.BTM_WriteScoData(p_scb->sco_idx, p_buf);
}
