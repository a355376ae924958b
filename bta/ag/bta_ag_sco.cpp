// The audio gateway's voice link: one link for the whole module, listened for, negotiated ("+BCS"),
// opened, transferred between instances and closed by one state machine; the CVSD and mSBC
// parameter sets and their fall-back order; voice data between the device manager and the
// application's call-outs.
#include <cstring>

#include "bta/ag/bta_ag_int.h"

// Runs the one voice link that all instances share. The public functions turn requests into events
// for sco_event, and the link callbacks post events that return through bta_ag_sco_conn_open and
// bta_ag_sco_conn_close. An outgoing link goes from listening through codec negotiation and
// opening to open, while an incoming request is answered directly. bta_ag_cb.sco holds the state,
// the instance that has the link, its index and the instance waiting to take it over. When an mSBC
// link fails to open, the disconnect callback notes the next parameters to try and the close
// handler starts the next attempt.
const tBTM_ESCO_SETUP bta_ag_esco_params[3] = {
    // CVSD
    {8000, 8000, {2, 0, 0}, {2, 0, 0}, 60, 60, 16000, 16000, {4, 0, 0}, {4, 0, 0}, 16, 16, 2, 2, 0, 0, 1, 1, 0, 0,
     12, 0x03BF, 2},
    // mSBC T1
    {8000, 8000, {5, 0, 0}, {5, 0, 0}, 60, 60, 32000, 32000, {4, 0, 0}, {4, 0, 0}, 16, 16, 2, 2, 0, 0, 1, 1, 0, 0,
     8, 0x03C8, 2},
    // mSBC T2
    {8000, 8000, {5, 0, 0}, {5, 0, 0}, 60, 60, 32000, 32000, {4, 0, 0}, {4, 0, 0}, 16, 16, 2, 2, 0, 0, 1, 1, 0, 0,
     13, 0x0388, 2},
};

namespace {

// These index bta_ag_esco_params and have to follow the order of its rows. The order of trying is
// different: T2 comes first, then T1, then CVSD.
constexpr int kSetCvsd = 0;
constexpr int kSetMsbcT1 = 1;
constexpr int kSetMsbcT2 = 2;
constexpr UINT16 kPktTypesAlways = 0x0080;  // added to the configured types of the CVSD set
constexpr UINT16 kHfpVersion14 = 0x0104;
constexpr INT32 kCodecNegoTimeoutMs = 3000;
constexpr UINT16 kVoiceSettingMsbc = 0x0063;
constexpr UINT16 kVoiceSettingCvsd = 0x0060;
constexpr UINT16 kWbsCodecOff = 0;
constexpr UINT8 kRejectLimitedResources = 0x0D;
constexpr UINT8 kRejectUnacceptableBdAddr = 0x0F;
constexpr UINT16 kVsEvtCodec = 1;  // vendor hook event: the codec of the coming link
constexpr UINT8 kEnhScoOctet = 29;
constexpr UINT8 kEnhScoBit = 0x08;
constexpr UINT16 kManufacturerOwnController = 3374;
constexpr UINT8 kScoPktSize = 240;
constexpr UINT8 kScoPathPcm = 1;
constexpr UINT8 kCodingFormatMsbc = 5;

// The state's value is the index into this table and into the warnings below, so the entries must
// stay in the order of the state constants.
const char* const kStateNames[BTA_AG_SCO_NUM_ST] = {
    "Shutdown", "Listening", "Codec Negotiation", "Opening", "Open while closing", "Opening while Transferring",
    "Open", "Closing", "Close while Opening", "Close while Transferring", "Shutting Down",
};
const char* const kStateWarnings[BTA_AG_SCO_NUM_ST] = {
    "BTA_AG_SCO_SHUTDOWN_ST: Ignoring event %d", "BTA_AG_SCO_LISTEN_ST: Ignoring event %d",
    "BTA_AG_SCO_CODEC_ST: Ignoring event %d",    "BTA_AG_SCO_OPENING_ST: Ignoring event %d",
    "BTA_AG_SCO_OPEN_CL_ST: Ignoring event %d",  "BTA_AG_SCO_OPEN_XFER_ST: Ignoring event %d",
    "BTA_AG_SCO_OPEN_ST: Ignoring event %d",     "BTA_AG_SCO_CLOSING_ST: Ignoring event %d",
    "BTA_AG_SCO_CLOSE_OP_ST: Ignoring event %d", "BTA_AG_SCO_CLOSE_XFER_ST: Ignoring event %d",
    "BTA_AG_SCO_SHUTTING_ST: Ignoring event %d",
};
const char* const kEventNames[] = {
    "Listen Request", "Open Request",    "Transfer Request", "Codec Negotiation Done", "Reopen Request",
    "Close Request",  "Shutdown Request", "Opened",          "Closed",                 "Sco Data",
};

const char* state_name(UINT8 s) { return s < BTA_AG_SCO_NUM_ST ? kStateNames[s] : "Unknown SCO State"; }
const char* event_name(UINT8 e) { return e <= BTA_AG_SCO_CI_DATA_E ? kEventNames[e] : "Unknown SCO Event"; }

tBTA_AG_SCO_CB& sco() { return bta_ag_cb.sco; }

// The enhanced commands are used only if the controller reports them, by bit 3 of octet 29, and is
// not of the excluded manufacturer. If the version cannot be read, the manufacturer counts as 0
// and the command bit alone decides.
BOOLEAN enh_sco_supported(void) {
  const UINT8* p_cmds = bta_ag_lower.BTM_ReadLocalSupportedCommands();
  const bool enh = p_cmds != nullptr && (p_cmds[kEnhScoOctet] & kEnhScoBit);
  tBTM_VERSION_INFO vers = {};
  if (bta_ag_lower.BTM_ReadLocalVersion(&vers) != BTM_SUCCESS) vers.manufacturer = 0;
  return enh && vers.manufacturer != kManufacturerOwnController;
}

void vs_codec(UINT16 codec) { bta_sys_vs_evt(kVsEvtCodec, &codec); }

// Finds the connected instance for a link the device asked for. An instance whose service
// connection is not complete does not count, so its voice requests are turned down.
tBTA_AG_SCB* scb_by_addr_slc(const UINT8* p_addr) {
  if (p_addr == nullptr) return nullptr;
  for (tBTA_AG_SCB& scb : bta_ag_cb.scb)
    if (scb.in_use && scb.slc_up && std::memcmp(scb.peer_addr, p_addr, BD_ADDR_LEN) == 0) return &scb;
  return nullptr;
}

// An error status is only logged. The buffer is handed on together with the status, and the
// application's side has to judge it.
void sco_read_cback(UINT16, BT_HDR* p_buf, UINT8 status) {
  if (status != 0) APPL_TRACE_DEBUG("bta_ag_sco_read_cback: status(%d)", status);
  bta_ag_co.bta_dm_sco_co_in_data(p_buf, status);
}

// Removes the instance's link (or only the active one); TRUE when a disconnection was started.
BOOLEAN remove_sco(tBTA_AG_SCB* p_scb, BOOLEAN only_active) {
  if (p_scb->sco_idx == BTM_INVALID_SCO_INDEX) return FALSE;
  // With only_active set, an index that merely listens is left alone and only the link in cur_idx
  // is removed.
  if (only_active && p_scb->sco_idx != sco().cur_idx) return FALSE;
  const UINT8 status = bta_ag_lower.BTM_RemoveSco(p_scb->sco_idx);
  APPL_TRACE_DEBUG("ag remove sco: inx 0x%04x, status:0x%x", p_scb->sco_idx, status);
  // The disconnection now runs and the index stays valid until sco_disc_cback. Making this
  // instance the current one lets that callback assign the event to it.
  if (status == BTM_CMD_STARTED) {
    sco().p_curr_scb = p_scb;
    return TRUE;
  }
  // Here nothing is left to wait for, so the index is free for create_sco again. Other failures
  // keep the index, because the link may still exist.
  if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR) p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  return FALSE;
}

void sco_conn_cback(UINT16 sco_idx);
void sco_disc_cback(UINT16 sco_idx);
void esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);

// Creates either an outgoing link or a listener that waits for the device's request. An instance
// has a single index for both, so a listener has to be removed before an outgoing link can be
// created.
void create_sco(tBTA_AG_SCB* p_scb, BOOLEAN is_orig) {
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) {
    APPL_TRACE_WARNING("bta_ag_create_sco: Index 0x%04x Already In Use!", p_scb->sco_idx);
    return;
  }
  sco().enh_sco = enh_sco_supported();
  APPL_TRACE_DEBUG("** using_enh_sco %d **)", sco().enh_sco);
  tBTM_ESCO_SETUP params = bta_ag_esco_params[kSetCvsd];
  params.packet_types = static_cast<UINT16>(p_bta_ag_cfg->sco_pkt_types | kPktTypesAlways);
  if (is_orig) {
    UINT16 codec = BTA_AG_CODEC_CVSD;
    // Picks the codec for this attempt. mSBC is used only if it was negotiated and neither a
    // fall-back nor a retry is pending. A fall-back is used up here, and codec_updated then makes
    // the next opening negotiate again.
    if (p_scb->sco_codec == BTA_AG_CODEC_MSBC) {
      if (p_scb->codec_fallback) {
        p_scb->codec_fallback = FALSE;
        p_scb->codec_updated = TRUE;
      } else if (!p_scb->retry_sco_only) {
        codec = BTA_AG_CODEC_MSBC;
      }
    } else if (p_scb->codec_fallback) {
      p_scb->codec_fallback = FALSE;
      p_scb->codec_updated = TRUE;
    }
    // Replaces the whole parameter set, including the packet types configured above, which
    // therefore apply to CVSD only. msbc_settings is 0 for the first attempt and selects T2; after
    // a failure it is 1 and selects T1.
    if (codec == BTA_AG_CODEC_MSBC) params = bta_ag_esco_params[p_scb->msbc_settings == 0 ? kSetMsbcT2 : kSetMsbcT1];

    if (p_scb->conn_service == BTA_AG_HFP_IDX && p_scb->peer_version > kHfpVersion14) {
      // This attempt is the retry itself. The flag is cleared and this branch does not set it
      // again, so a failing link is not retried without end.
      if (p_scb->retry_sco_only) {
        APPL_TRACE_API("retrying with SCO only");
        p_scb->retry_sco_only = FALSE;
        bta_ag_lower.BTM_SetEScoMode(&params);
      } else {
        bta_ag_lower.BTM_SetEScoMode(&params);
        const UINT16 pkt = params.packet_types;
        if ((pkt & BTM_ESCO_LINK_ONLY_MASK) ||
            (pkt & static_cast<UINT16>(~BTM_SCO_SUPPORTED_PKTS_MASK)) == BTM_SCO_EXCEPTION_PKTS_MASK) {
          // Prepares one more attempt for CVSD, which bta_ag_sco_conn_close starts if this one
          // fails. mSBC does not use this flag, since its next steps are kept in msbc_settings and
          // codec_fallback.
          if (codec == BTA_AG_CODEC_MSBC) {
            p_scb->retry_sco_only = FALSE;
            APPL_TRACE_API("Setting retry_with_sco_only to FALSE");
          } else {
            p_scb->retry_sco_only = TRUE;
            APPL_TRACE_API("Setting retry_with_sco_only to TRUE");
          }
        }
      }
    } else {
      if (p_scb->retry_sco_only) APPL_TRACE_API("retrying with SCO only");
      p_scb->retry_sco_only = FALSE;
      bta_ag_lower.BTM_SetEScoMode(&params);
    }
    // Set before the link is requested, because the connect and disconnect callbacks receive only
    // an index and look here first for the instance.
    sco().p_curr_scb = p_scb;
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co.bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
    APPL_TRACE_DEBUG("ag create sco: esco_codec %u, input bw %u, data path %u",
                     params.transmit_coding_format.coding_format, params.input_bandwidth, params.input_data_path);
    bta_ag_co.bta_dm_sco_co_init(&params, p_scb->app_id);
    BOOLEAN path_flag = TRUE;
    // Without the enhanced commands the codec and the voice setting have to be given to the
    // controller separately, and before the link is created. With them, the parameter set already
    // carries the coding format.
    if (!sco().enh_sco) {
      if (codec == BTA_AG_CODEC_MSBC) bta_ag_lower.BTM_SetWBSCodec(BTA_AG_CODEC_MSBC);
      vs_codec(codec);
      bta_ag_lower.BTM_WriteVoiceSettings(codec == BTA_AG_CODEC_MSBC ? kVoiceSettingMsbc : kVoiceSettingCvsd);
      path_flag = codec != BTA_AG_CODEC_MSBC;
    }
    // Remembers what this attempt really uses, which can differ from the negotiated sco_codec.
    // sco_disc_cback reads it to decide whether an mSBC fall-back is due.
    p_scb->inuse_codec = codec;
    bta_ag_lower.BTM_ConfigScoPath(params.input_data_path, sco_read_cback, nullptr, path_flag);
  } else {
    p_scb->retry_sco_only = FALSE;
  }
  const UINT8 status = bta_ag_lower.BTM_CreateSco(p_scb->peer_addr, is_orig, params.packet_types, &p_scb->sco_idx,
                                                  sco_conn_cback, sco_disc_cback);
  // Only an outgoing link becomes the active index. A listener registers for connection requests
  // instead, and cur_idx is set when such a request is accepted.
  if (status == BTM_CMD_STARTED) {
    if (is_orig) {
      sco().cur_idx = p_scb->sco_idx;
    } else {
      bta_ag_lower.BTM_RegForEScoEvts(p_scb->sco_idx, esco_connreq_cback);
    }
  }
  APPL_TRACE_API("ag create sco: orig %d, inx 0x%04x, status 0x%x, pkt types 0x%04x", is_orig, p_scb->sco_idx,
                 status, params.packet_types);
}

// Answers the device's request according to the current state. It accepts only in the listening
// state and the two transfer states, so callers must call it before they switch to opening, where
// it would reject.
void sco_conn_rsp(tBTA_AG_SCB* p_scb) {
  sco().enh_sco = enh_sco_supported();
  APPL_TRACE_DEBUG("** using enh sco %d **)", sco().enh_sco);
  const UINT8 state = sco().state;
  if (state == BTA_AG_SCO_LISTEN_ST || state == BTA_AG_SCO_CLOSE_XFER_ST || state == BTA_AG_SCO_OPEN_XFER_ST) {
    tBTM_ESCO_SETUP params = bta_ag_esco_params[kSetCvsd];
    bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co.bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
    if (!sco().enh_sco) vs_codec(BTA_AG_CODEC_CVSD);
    bta_ag_co.bta_dm_sco_co_init(&params, p_scb->app_id);
    // Worked out after bta_dm_sco_co_init, which receives the parameters by address and may change
    // the data path. The flag is FALSE only for data path 0 together with mSBC as the receive
    // format.
    const BOOLEAN flag =
        params.input_data_path != 0 || params.receive_coding_format.coding_format != kCodingFormatMsbc;
    bta_ag_lower.BTM_ConfigScoPath(params.input_data_path, sco_read_cback, nullptr, flag);
    bta_ag_lower.BTM_EScoConnRsp(p_scb->sco_idx, 0, &params);
  } else {
    bta_ag_lower.BTM_EScoConnRsp(p_scb->sco_idx, kRejectUnacceptableBdAddr, nullptr);
  }
  // An accepted link is not marked as mSBC, so sco_disc_cback does not start the fall-back steps
  // of an outgoing attempt when it ends.
  p_scb->inuse_codec = BTA_AG_CODEC_NONE;
}

BOOLEAN any_other_open(const tBTA_AG_SCB* p_scb) { return bta_ag_other_scb_open(p_scb); }

void sco_event(tBTA_AG_SCB* p_scb, UINT8 event) {
  tBTA_AG_SCO_CB& cb = sco();
  if (event == BTA_AG_SCO_CI_DATA_E) {
    // Takes all waiting buffers, not just one. Voice data is written only while a link is open; in
    // other states the buffers are freed here so that they do not pile up or leak.
    while (BT_HDR* p_buf = bta_ag_co.bta_dm_sco_co_out_data()) {
      if (cb.state == BTA_AG_SCO_OPEN_ST && cb.p_curr_scb != nullptr) {
        bta_ag_lower.BTM_WriteScoData(cb.cur_idx, p_buf);
      } else {
        GKI_freebuf(p_buf);
      }
    }
    return;
  }
  const UINT8 old = cb.state;
  APPL_TRACE_EVENT("BTA ag sco evt (hdl 0x%04x): State %d (%s), Event %d (%s)", p_scb->sco_idx, old, state_name(old),
                   event, event_name(event));
  // bta_ag_codec_negotiate can finish at once and call sco_event again from inside this call.
  // Keeping it for the very end means the nested call finds the new state in place, and this call
  // does not touch the state afterwards.
  tBTA_AG_SCB* p_negotiate = nullptr;  // negotiated after the state change
  bool ignored = false;
  auto listen = [&] { create_sco(p_scb, FALSE); };
  // The current instance already uses its index for the link, so only the other instances may
  // create a listener in these states.
  auto listen_unless_cur = [&] {
    if (p_scb != cb.p_curr_scb) create_sco(p_scb, FALSE);
  };
  // Used while a link is on its way up or down. The current instance must wait for the link's
  // callback in the shutting-down state, while another instance only loses its listener and the
  // link goes on.
  auto shutdown_like_opening = [&] {
    if (p_scb == cb.p_curr_scb) {
      cb.state = BTA_AG_SCO_SHUTTING_ST;
    } else {
      remove_sco(p_scb, FALSE);
    }
  };
  // Used when no link exists. There is no callback to wait for, so the module shuts down at once,
  // unless another instance is still connected and has to keep listening.
  auto shutdown_like_listening = [&] {
    remove_sco(p_scb, FALSE);
    if (cb.p_curr_scb == p_scb) cb.p_curr_scb = nullptr;
    if (!any_other_open(p_scb)) cb.state = BTA_AG_SCO_SHUTDOWN_ST;
  };
  switch (old) {
    case BTA_AG_SCO_SHUTDOWN_ST:
      if (event == BTA_AG_SCO_LISTEN_E) {
        listen();
        cb.state = BTA_AG_SCO_LISTEN_ST;
      } else {
        ignored = true;
      }
      break;
    case BTA_AG_SCO_LISTEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen(); break;
        case BTA_AG_SCO_OPEN_E:
          // The listener holds the instance's only index, and create_sco would refuse to open a
          // link while it is in use.
          remove_sco(p_scb, FALSE);
          cb.state = BTA_AG_SCO_CODEC_ST;
          p_negotiate = p_scb;
          break;
        case BTA_AG_SCO_CLOSE_E:
          APPL_TRACE_WARNING(kStateWarnings[old], event);
          // There is no link to close, but the application still gets an answer to its request.
          bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
          break;
        case BTA_AG_SCO_SHUTDOWN_E: shutdown_like_listening(); break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          listen();
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_CODEC_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen(); break;
        case BTA_AG_SCO_XFER_E:
          cb.p_xfer_scb = p_scb;
          cb.state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_CN_DONE_E:
          create_sco(p_scb, TRUE);
          cb.state = BTA_AG_SCO_OPENING_ST;
          break;
        case BTA_AG_SCO_CLOSE_E:
          // The listener went when the negotiation began: without a new one the device could
          // not open a link any more.
          listen();
          if (cb.p_curr_scb == p_scb) cb.p_curr_scb = nullptr;
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E: shutdown_like_listening(); break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          listen();
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_OPENING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen_unless_cur(); break;
        // A link that is still coming up is not removed yet. The new owner is noted, and the link
        // is taken down when it reports open in the transfer state.
        case BTA_AG_SCO_XFER_E:
          cb.p_xfer_scb = p_scb;
          cb.state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_REOPEN_E:
          // An attempt failed and other parameters are to be tried. It goes back through
          // negotiation, because the device may have to agree to another codec first.
          cb.state = BTA_AG_SCO_CODEC_ST;
          p_negotiate = p_scb;
          break;
        // The close is only remembered by the state. Once the link reports open, it is removed; if
        // the user asks to open again before that, the state simply returns to opening.
        case BTA_AG_SCO_CLOSE_E: cb.state = BTA_AG_SCO_OPEN_CL_ST; break;
        case BTA_AG_SCO_SHUTDOWN_E: shutdown_like_opening(); break;
        case BTA_AG_SCO_CONN_OPEN_E: cb.state = BTA_AG_SCO_OPEN_ST; break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          listen();
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_OPEN_CL_ST:
      switch (event) {
        case BTA_AG_SCO_OPEN_E: cb.state = BTA_AG_SCO_OPENING_ST; break;
        case BTA_AG_SCO_XFER_E:
          cb.p_xfer_scb = p_scb;
          cb.state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E: shutdown_like_opening(); break;
        case BTA_AG_SCO_CONN_OPEN_E:
          remove_sco(p_scb, TRUE);
          cb.state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E: cb.state = BTA_AG_SCO_LISTEN_ST; break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_OPEN_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          remove_sco(p_scb, TRUE);
          cb.state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          remove_sco(p_scb, FALSE);
          cb.state = BTA_AG_SCO_SHUTTING_ST;
          break;
        // The old link is gone, so the request that was kept waiting can be answered. sco_conn_rsp
        // must run while the state is still the transfer state, which is one of those it accepts
        // in. The old instance goes back to listening.
        case BTA_AG_SCO_CONN_CLOSE_E: {
          listen();
          tBTA_AG_SCB* p_xfer = cb.p_xfer_scb;
          if (p_xfer != nullptr) {
            sco_conn_rsp(p_xfer);
            cb.p_curr_scb = p_xfer;
            cb.cur_idx = p_xfer->sco_idx;
          }
          cb.p_xfer_scb = nullptr;
          cb.state = BTA_AG_SCO_OPENING_ST;
          break;
        }
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_OPEN_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen_unless_cur(); break;
        case BTA_AG_SCO_XFER_E:
          if (cb.p_curr_scb != nullptr) remove_sco(cb.p_curr_scb, TRUE);
          cb.p_xfer_scb = p_scb;
          cb.state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_CLOSE_E:
          // The state changes only if a disconnection was started. Otherwise no closed event would
          // follow, and the machine would wait in the closing state.
          if (remove_sco(p_scb, TRUE)) cb.state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          remove_sco(p_scb, FALSE);
          if (p_scb == cb.p_curr_scb) cb.state = BTA_AG_SCO_SHUTTING_ST;
          break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          listen();
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_CLOSING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen_unless_cur(); break;
        // The old link has to be completely gone before a new one is created. The wish to open is
        // kept as a state of its own, and negotiation starts when the closed event arrives.
        case BTA_AG_SCO_OPEN_E: cb.state = BTA_AG_SCO_CLOSE_OP_ST; break;
        case BTA_AG_SCO_XFER_E:
          cb.p_xfer_scb = p_scb;
          cb.state = BTA_AG_SCO_CLOSE_XFER_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E: shutdown_like_opening(); break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          listen();
          cb.state = BTA_AG_SCO_LISTEN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_CLOSE_OP_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen_unless_cur(); break;
        case BTA_AG_SCO_CLOSE_E: cb.state = BTA_AG_SCO_CLOSING_ST; break;
        case BTA_AG_SCO_SHUTDOWN_E: cb.state = BTA_AG_SCO_SHUTTING_ST; break;
        case BTA_AG_SCO_CONN_CLOSE_E:
          cb.state = BTA_AG_SCO_CODEC_ST;
          p_negotiate = p_scb;
          break;
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_CLOSE_XFER_ST:
      switch (event) {
        case BTA_AG_SCO_CLOSE_E:
          cb.p_xfer_scb = nullptr;
          cb.state = BTA_AG_SCO_CLOSING_ST;
          break;
        case BTA_AG_SCO_SHUTDOWN_E:
          cb.p_xfer_scb = nullptr;
          cb.state = BTA_AG_SCO_SHUTTING_ST;
          break;
        // The transfer was asked for while this link was still opening. Now that it is up it can
        // be removed, and its closed event continues the transfer.
        case BTA_AG_SCO_CONN_OPEN_E: remove_sco(p_scb, TRUE); break;
        // The instance that lost the link listens again. The one taking over gives up its
        // listener, so that its index is free, and starts negotiating. p_xfer_scb is cleared first
        // so that the transfer is not carried out twice.
        case BTA_AG_SCO_CONN_CLOSE_E: {
          listen();
          tBTA_AG_SCB* p_xfer = cb.p_xfer_scb;
          cb.p_xfer_scb = nullptr;
          cb.state = BTA_AG_SCO_CODEC_ST;
          if (p_xfer != nullptr) {
            remove_sco(p_xfer, FALSE);
            p_negotiate = p_xfer;
          }
          break;
        }
        default: ignored = true; break;
      }
      break;
    case BTA_AG_SCO_SHUTTING_ST:
      switch (event) {
        case BTA_AG_SCO_LISTEN_E: listen_unless_cur(); break;
        case BTA_AG_SCO_CONN_OPEN_E: remove_sco(p_scb, TRUE); break;
        case BTA_AG_SCO_SHUTDOWN_E:
        case BTA_AG_SCO_CONN_CLOSE_E:
          if (p_scb == cb.p_curr_scb) {
            p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
            cb.p_curr_scb = nullptr;
          }
          // The shutdown concerned one instance only. While another is connected the module keeps
          // listening for it.
          cb.state = any_other_open(p_scb) ? BTA_AG_SCO_LISTEN_ST : BTA_AG_SCO_SHUTDOWN_ST;
          break;
        default: ignored = true; break;
      }
      break;
    default:
      ignored = true;
      break;
  }
  if (ignored) APPL_TRACE_WARNING(kStateWarnings[old < BTA_AG_SCO_NUM_ST ? old : 0], event);
  if (cb.state != old) {
    APPL_TRACE_EVENT("BTA AG SCO State Change: [%s] -> [%s] after Event [%s]", state_name(old),
                     state_name(cb.state), event_name(event));
  }
  if (p_negotiate != nullptr) bta_ag_codec_negotiate(p_negotiate);
}

// The callback receives only the link's index. The current instance is tried first, then the
// device's address. If neither gives an instance, nobody can own the link, so it is removed and
// the module returns to the shutdown state.
void sco_conn_cback(UINT16 sco_idx) {
  tBTA_AG_SCB* p_scb = sco().p_curr_scb;
  if (p_scb == nullptr || !p_scb->in_use) p_scb = scb_by_addr_slc(bta_ag_lower.BTM_ReadScoBdAddr(sco_idx));
  if (p_scb != nullptr) {
    bta_ag_post(bta_ag_scb_to_idx(p_scb), BTA_AG_SCO_OPEN_EVT);
    return;
  }
  sco().p_curr_scb = nullptr;
  sco().state = BTA_AG_SCO_SHUTDOWN_ST;
  bta_ag_lower.BTM_RemoveSco(sco_idx);
}

// Cleans up after a link that ended or never came up, and notes what to try next. It only posts
// the close event; bta_ag_sco_conn_close then reads the flags set here and decides between another
// attempt and a real close.
void sco_disc_cback(UINT16 sco_idx) {
  tBTA_AG_SCB* p_cur = sco().p_curr_scb;
  APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): sco_idx: 0x%x  p_cur_scb: 0x%08x  sco.state: %d", sco_idx,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_cur)), sco().state);
  for (int i = 0; i < BTA_AG_NUM_SCB; ++i) {
    const tBTA_AG_SCB& s = bta_ag_cb.scb[i];
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): scb[%d] addr: 0x%08x  in_use: %u  sco_idx: 0x%x  sco state: %u", i,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(&s)), s.in_use, s.sco_idx, sco().state);
  }
  if (p_cur != nullptr && p_cur->in_use && (p_cur->sco_idx == sco_idx || p_cur->sco_idx == BTM_INVALID_SCO_INDEX)) {
    const UINT8 status = bta_ag_lower.BTM_ConfigScoPath(kScoPathPcm, nullptr, nullptr, TRUE);
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback sco close config status = %d", status);
    bta_ag_co.bta_dm_sco_co_close();
    if (p_cur->inuse_codec == BTA_AG_CODEC_MSBC) {
      if (!sco().enh_sco) {
        bta_ag_lower.BTM_SetWBSCodec(kWbsCodecOff);
        bta_ag_lower.BTM_WriteVoiceSettings(kVoiceSettingCvsd);
      }
      // A fall-back is due only if the link failed while opening, not if an open link ended. The
      // first failure, with T2, sets msbc_settings to 1 so that T1 follows. The second, with T1,
      // sets codec_fallback so that CVSD follows.
      if (bta_ag_sco_is_opening(p_cur)) {
        if (p_cur->msbc_settings == 0) {
          APPL_TRACE_DEBUG("Fallback to mSBC T1 settings");
          p_cur->msbc_settings = 1;
        } else {
          APPL_TRACE_DEBUG("Fallback to CVSD");
          p_cur->codec_fallback = TRUE;
        }
      }
    }
    // Cleared only after the fall-back check above, which needs to know the codec of the failed
    // attempt.
    p_cur->inuse_codec = BTA_AG_CODEC_NONE;
    bta_ag_post(bta_ag_scb_to_idx(p_cur), BTA_AG_SCO_CLOSE_EVT);
    return;
  }
  APPL_TRACE_DEBUG("no scb for ag_sco_disc_cback");
  if (p_cur != nullptr) {
    p_cur->sco_idx = BTM_INVALID_SCO_INDEX;
    sco().p_curr_scb = nullptr;
    sco().state = BTA_AG_SCO_SHUTDOWN_ST;
  }
}

void esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data) {
  if (event == BTM_ESCO_CHG_EVT) {
    const tBTM_CHG_ESCO_EVT_DATA& chg = p_data->chg_evt;
    APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d", chg.sco_inx,
                     chg.retrans_window, chg.rx_pkt_len, chg.tx_pkt_len, chg.tx_interval);
    return;
  }
  if (event != BTM_ESCO_CONN_REQ_EVT) return;
  const UINT16 sco_idx = p_data->conn_evt.sco_inx;
  // A request is taken only from a device with a complete service connection. Others are rejected
  // at once, so the device is not left waiting for an answer.
  tBTA_AG_SCB* p_scb = scb_by_addr_slc(bta_ag_lower.BTM_ReadScoBdAddr(sco_idx));
  if (p_scb == nullptr) {
    APPL_TRACE_WARNING("no scb for bta_ag_esco_connreq_cback or no resources");
    bta_ag_lower.BTM_EScoConnRsp(sco_idx, kRejectLimitedResources, nullptr);
    return;
  }
  tBTA_AG_SCO_CB& cb = sco();
  p_scb->sco_idx = sco_idx;
  // Another link is in the way. The request stays unanswered while that link is removed, and the
  // closed event in the transfer state then accepts it. The state is set before the removal so
  // that it is in place when that event is handled.
  if (cb.p_curr_scb != nullptr) {
    APPL_TRACE_DEBUG("bta_ag_esco_connreq_cback: Begin XFER");
    cb.p_xfer_scb = p_scb;
    cb.conn_data[0] = sco_idx;
    std::memcpy(&cb.conn_data[1], p_data->conn_evt.bd_addr, BD_ADDR_LEN);
    cb.state = BTA_AG_SCO_OPEN_XFER_ST;
    // No disconnection was started, so no closed event will come to continue the transfer. The
    // request is accepted here instead, with the state set to listening, in which sco_conn_rsp
    // accepts.
    if (!remove_sco(cb.p_curr_scb, TRUE)) {
      APPL_TRACE_ERROR("bta_ag_esco_connreq_cback: Nothing to remove so accept Conn Request (sco_inx 0x%04x)",
                       sco_idx);
      cb.p_xfer_scb = nullptr;
      cb.state = BTA_AG_SCO_LISTEN_ST;
      sco_conn_rsp(p_scb);
      // The accepted link is followed like any other.
      cb.state = BTA_AG_SCO_OPENING_ST;
      cb.p_curr_scb = p_scb;
      cb.cur_idx = sco_idx;
    }
    return;
  }
  APPL_TRACE_EVENT("bta_ag_esco_connreq_cback: Accept Conn Request (sco_inx 0x%04x)", sco_idx);
  // The order matters: sco_conn_rsp looks at the state and would reject the request if it were
  // already set to opening.
  sco_conn_rsp(p_scb);
  cb.state = BTA_AG_SCO_OPENING_ST;
  cb.p_curr_scb = p_scb;
  cb.cur_idx = sco_idx;
}

// The device did not answer the codec proposal in time. The instance is looked up by its number,
// so a timer of a released one has no effect. The failed negotiation returns the machine to
// listening, and the application is told that there is no audio.
void cn_timer_cback(tGKI_TIMER_LIST_ENT* p_tle) {
  tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(static_cast<UINT16>(p_tle->param));
  if (p_scb == nullptr) return;
  bta_ag_sco_codec_nego(p_scb, FALSE);
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_SUCCESS);
}

}  // namespace

BOOLEAN bta_ag_sco_is_open(const tBTA_AG_SCB* p_scb) {
  return sco().state == BTA_AG_SCO_OPEN_ST && sco().p_curr_scb == p_scb;
}

// Counts the negotiation as part of opening, so it is true from the moment bta_ag_codec_negotiate
// makes the instance current until the link is open or given up.
BOOLEAN bta_ag_sco_is_opening(const tBTA_AG_SCB* p_scb) {
  return (sco().state == BTA_AG_SCO_CODEC_ST || sco().state == BTA_AG_SCO_OPENING_ST) && sco().p_curr_scb == p_scb;
}

void bta_ag_sco_codec_nego(tBTA_AG_SCB* p_scb, BOOLEAN result) {
  if (result) {
    // Has to be cleared before the event. create_sco runs inside it and sets codec_updated again
    // when it uses up a fall-back, and clearing it afterwards would lose that.
    p_scb->codec_updated = FALSE;
    sco_event(p_scb, BTA_AG_SCO_CN_DONE_E);
  } else {
    sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
  }
}

// Proposes the codec to the device only when it changed or a fall-back is pending, and only if the
// device supports negotiation. In all other cases it counts as agreed at once and the link is
// created within this call. Otherwise the device has 3000 ms to answer.
void bta_ag_codec_negotiate(tBTA_AG_SCB* p_scb) {
  sco().p_curr_scb = p_scb;
  if ((!p_scb->codec_updated && !p_scb->codec_fallback) || !(p_scb->peer_features & BTA_AG_PEER_FEAT_CODEC)) {
    bta_ag_sco_codec_nego(p_scb, TRUE);
    return;
  }
  bta_sys_notify_busy(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_send_bcs(p_scb);
  p_scb->cn_timer.p_cback = cn_timer_cback;
  p_scb->cn_timer.param = bta_ag_scb_to_idx(p_scb);
  bta_sys_timer_start(&p_scb->cn_timer, 0, kCodecNegoTimeoutMs);
}

void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) { sco_event(p_scb, BTA_AG_SCO_LISTEN_E); }

// If another instance has the link, opening means taking it over. Otherwise it is a plain open,
// even when this instance is already the current one.
void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  const tBTA_AG_SCB* p_cur = sco().p_curr_scb;
  sco_event(p_scb, (p_cur != nullptr && p_cur != p_scb) ? BTA_AG_SCO_XFER_E : BTA_AG_SCO_OPEN_E);
}

void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  // During negotiation the listener is already gone and no link exists yet, so the index is
  // invalid although there is something to cancel. The state is therefore checked as well.
  if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX || sco().state == BTA_AG_SCO_CODEC_ST) {
    APPL_TRACE_DEBUG("bta_ag_sco_close: sco_inx = %d", p_scb->sco_idx);
    sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
    return;
  }
  APPL_TRACE_ERROR("bta_ag_sco_close: Invalid sco index");
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_FAIL_RESOURCES);
}

void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) { sco_event(p_scb, BTA_AG_SCO_SHUTDOWN_E); }

void bta_ag_ci_sco_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) { sco_event(p_scb, BTA_AG_SCO_CI_DATA_E); }

// The state machine goes first, because it may have to remove the link again if a close or a
// transfer was asked for meanwhile. Resetting msbc_settings makes the next link start with T2
// again.
void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco_event(p_scb, BTA_AG_SCO_CONN_OPEN_E);
  bta_sys_notify_sco_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co.bta_ag_co_audio_state(handle, p_scb->app_id, BTA_AG_CO_AUD_STATE_ON);
  bta_ag_co.bta_dm_sco_co_open(handle, kScoPktSize, BTA_AG_CI_SCO_DATA_EVT);
  p_scb->msbc_settings = 0;
  bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_SUCCESS);
  p_scb->retry_sco_only = FALSE;
}

// Decides what the end of a link means: another attempt with other parameters, one plain retry, or
// a real close. Only a real close is reported to the application, and attempts are repeated only
// while the service connection is up.
void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  sco().p_curr_scb = nullptr;
  // The index must be given up first, since create_sco does nothing while the instance still has
  // one, be it for a new attempt or for a listener.
  p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
  if ((p_scb->codec_fallback && p_scb->slc_up) ||
      (p_scb->slc_up && p_scb->sco_codec == BTA_AG_CODEC_MSBC && p_scb->msbc_settings == 1)) {
    sco_event(p_scb, BTA_AG_SCO_REOPEN_E);
  } else if (p_scb->retry_sco_only && p_scb->slc_up) {
    // The retry needs no negotiation and sends no event, so the machine stays in its present state
    // and waits for the new link.
    create_sco(p_scb, TRUE);
  } else {
    // Read before the closed event is processed, because sco_event clears p_xfer_scb when it
    // carries out the transfer.
    const UINT8 state = sco().p_xfer_scb != nullptr ? BTA_AG_CO_AUD_STATE_OFF_XFER : BTA_AG_CO_AUD_STATE_OFF;
    bta_ag_co.bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, state);
    sco_event(p_scb, BTA_AG_SCO_CONN_CLOSE_E);
    bta_sys_notify_sco_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    // The voice resources are given back only when no call is active or being set up, or when the
    // link was closed because the call ended. During a call they stay reserved for the next link.
    if ((p_scb->call_ind == 0 && p_scb->callsetup_ind == 0) || p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
      bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    }
    p_scb->msbc_settings = 0;
    bta_ag_report_hdr(p_scb, BTA_AG_AUDIO_CLOSE_EVT, BTA_AG_SUCCESS);
  }
  p_scb->retry_sco_only = FALSE;
}

// Sends what had to wait until audio was up, such as a ring after the in-band tone's link opened.
// Other pending values stay untouched, since they wait for the link to close.
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_RING:
      bta_ag_send_ring(p_scb, p_data);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    default:
      break;
  }
}

// Carries out what was put off until the link was down, then clears the pending value so that it
// happens once.
void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_CLOSE_RFC:
      bta_ag_rfc_do_close(p_scb, p_data);
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      break;
    case BTA_AG_POST_SCO_CALL_ORIG:
      bta_ag_send_call_inds(p_scb, BTA_AG_OUT_CALL_ORIG_RES);
      break;
    case BTA_AG_POST_SCO_CALL_END:
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      break;
    // One call ended while another is coming in, so both changes are sent in that order. With
    // in-band ringing the link is opened first and the ring follows from bta_ag_post_sco_open;
    // otherwise it is sent at once.
    case BTA_AG_POST_SCO_CALL_END_INCALL:
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
      if (p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb) && !(p_scb->features & BTA_AG_FEAT_NOSCO)) {
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, p_data);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_NONE;
        bta_ag_send_ring(p_scb, p_data);
      }
      // Leaves before the common reset below, which would wipe out the pending ring just stored.
      return;
    default:
      break;
  }
  p_scb->post_sco = BTA_AG_POST_SCO_NONE;
}
