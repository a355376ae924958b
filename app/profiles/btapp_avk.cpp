// The AV sink application: enable, the sink callback with its status word, the AVRCP open retry,
// the absolute-volume target, the controller commands and the volume keys.
#include "app/profiles/btapp_avk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/av/bta_avk_co.h"
#include "bta/dm/bta_dm_api.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"

// Runs the audio/video sink role on top of the BTA AVK layer, with its state kept in the one
// control block btapp_avk_cb. btapp_avk_init() has to come first: it clears that block and enables
// AVK with btapp_avk_cback(), which then registers the channels and turns later events into status
// bits, trace lines and answers. Metadata messages are passed on to a handler that parses them and
// either answers the peer's command or traces the response to one of ours. In the other direction,
// thin wrappers send stream requests and AVRCP commands, which share one transaction label
// counter. Volume changes from the peer's keys and from its absolute volume command meet in
// btui_avk_set_volume().
tBTAPP_AVK_CB btapp_avk_cb;
// Optional hook, null by default. btapp_avk_cback() calls it last for each event, after the
// control block has been updated.
void (*btapp_avk_observe)(tBTA_AVK_EVT event, tBTA_AVK* p_data) = nullptr;

namespace {

constexpr UINT8 kAppId = 0;
constexpr UINT32 kQosTokenRate = 36000;
constexpr UINT8 kQosBestEffort = 1;
constexpr UINT32 kZivaCompany = 0x00D02E;
constexpr UINT32 kOurCompany = 0x001958;
constexpr UINT16 kScratchLen = 2048;
// Lies outside the label range 0 to 15, so next_label() never skips a label while no registration
// is pending.
constexpr UINT8 kNoLabel = 0xFF;
// How long btapp_avk_send_rc_cmd() waits between the press and the release of a key.
constexpr UINT32 kKeyGapMs = 200;

// Indexed by event number, so the order must follow the event values; the "unknown" entry at index
// 21 keeps the two after it in place.
const char* const kEventNames[BTA_AVK_NUM_EVTS] = {
    "BTA_AVK_ENABLE_EVT",       "BTA_AVK_REGISTER_EVT",   "BTA_AVK_SIG_OPEN_EVT",      "BTA_AVK_SIG_CLOSE_EVT",
    "BTA_AVK_OPEN_EVT",         "BTA_AVK_CLOSE_EVT",      "BTA_AVK_START_EVT",         "BTA_AVK_STOP_EVT",
    "BTA_AVK_PROTECT_REQ_EVT",  "BTA_AVK_PROTECT_RSP_EVT", "BTA_AVK_RC_OPEN_EVT",      "BTA_AVK_RC_CLOSE_EVT",
    "BTA_AVK_REMOTE_CMD_EVT",   "BTA_AVK_REMOTE_RSP_EVT", "BTA_AVK_VENDOR_CMD_EVT",    "BTA_AVK_VENDOR_RSP_EVT",
    "BTA_AVK_RECONFIG_EVT",     "BTA_AVK_SUSPEND_EVT",    "BTA_AVK_UPDATE_SEPS_EVT",   "BTA_AVK_META_MSG_EVT",
    "BTA_AVK_RC_CMD_TOUT_EVT",  "unknown",                "BTA_AVK_RC_PEER_FEAT_EVT",  "BTA_AVK_BROWSE_MSG_EVT",
};

// The parser's decode area for lists and strings of one message.
UINT8 g_scratch[kScratchLen];

const char* event_name(tBTA_AVK_EVT event) { return event < BTA_AVK_NUM_EVTS ? kEventNames[event] : "unknown"; }

UINT8 sec_mask() { return btui_cfg.avk_security; }

// Sets `on`, clears `off`.
void set_bits(UINT16 on, UINT16 off) {
  // The bits in `on` are set before those in `off` are cleared, so a bit named in both ends up
  // clear.
  btapp_avk_cb.status = static_cast<UINT16>((btapp_avk_cb.status | on) & ~off);
}

// The label after `label`; our pending RegisterNotification keeps its label until answered, so a
// new command never takes it.
UINT8 next_label(UINT8 label) {
  // Labels run from 0 to 15 and wrap, so 15 is followed by 0. With a registration pending on label
  // 4, the label after 3 is 5. One extra step is enough because just one pending label is
  // remembered.
  UINT8 next = static_cast<UINT8>((label + 1) % 16);
  if (next == btapp_avk_cb.notif_cmd_label) next = static_cast<UINT8>((next + 1) % 16);
  return next;
}
void advance_label() { btapp_avk_cb.label = next_label(btapp_avk_cb.label); }

// Only traces. The two role bits are tested separately because a peer can be controller and target
// at once.
void trace_roles(UINT16 features, const tBTA_AVK_RC_PEER_INFO& tg, const tBTA_AVK_RC_PEER_INFO& ct) {
  if (features & BTA_AVK_FEAT_RCCT)
    APPL_TRACE_EVENT("  peer is a controller: version 0x%04x features 0x%04x", ct.version, ct.features);
  if (features & BTA_AVK_FEAT_RCTG)
    APPL_TRACE_EVENT("  peer is a target: version 0x%04x features 0x%04x", tg.version, tg.features);
}

// The peer that opened the stream is trusted for the sink's services.
void trust_peer(const BD_ADDR bd_addr) {
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(bd_addr);
  if (p_rec != nullptr) {
    // The sink's bits are added to the mask, so what the record already grants for other services
    // stays.
    p_rec->trusted_mask |= BTAPP_AVK_TRUST_MASK;
    btui_store_device(p_rec);
    return;
  }
  tBTUI_REM_DEVICE rec;
  // The new record carries just the address, the in-use flag and the sink's mask; its other fields
  // stay zero.
  std::memset(&rec, 0, sizeof(rec));
  bdaddr_copy(rec.bd_addr, bd_addr);
  rec.in_use = TRUE;
  rec.trusted_mask = BTAPP_AVK_TRUST_MASK;
  btui_store_device(&rec);
}

void on_stream_open(const tBTA_AVK_OPEN& open) {
  // A failed open changes nothing: neither the stored last address, the device record, the
  // visibility nor the status word.
  if (open.status != BTA_AVK_SUCCESS) return;
  APPL_TRACE_DEBUG("avk open: peer %02x:%02x:%02x:%02x:%02x:%02x", open.bd_addr[0], open.bd_addr[1], open.bd_addr[2],
                   open.bd_addr[3], open.bd_addr[4], open.bd_addr[5]);
  // The address is put in memory first because the store call takes no argument.
  bdaddr_copy(btui_avk_last_addr, open.bd_addr);
  btui_nv_store_avk_last_addr();
  trust_peer(open.bd_addr);
  // Discoverability is switched off while the stream is open; the close event sets it again from
  // the device database.
  BTA_DmSetVisibility(0, 1, 0xFF, 0xFF);
  FLOW_SPEC flow{};
  flow.service_type = kQosBestEffort;
  flow.token_rate = kQosTokenRate;
  BTM_SetQoS(open.bd_addr, &flow, nullptr);
  set_bits(BTAPP_AVK_ST_STR_OPEN, 0);
}

void on_rc_open(const tBTA_AVK_RC_OPEN& rc) {
  // A status above 1 means that some bit beyond bit 0 is set, such as signalling or stream open.
  // After a signalling close the word is exactly 1, so a failed AVRCP open then counts as final
  // and is only traced.
  if (rc.status == BTA_AVK_FAIL_RC && btapp_avk_cb.status > 1) {
    if (btapp_avk_cb.rc_open_retries > 0) {
      // The delay is 1 or 2 seconds, picked at random from the generator seeded in
      // btapp_avk_init(). When the timer fires, btapp_avk_open_rc_timer_cback() makes the next
      // attempt.
      const UINT32 secs = 1 + static_cast<UINT32>(std::rand() % 2);
      btapp_avk_cb.rc_open_retries--;
      APPL_TRACE_EVENT("Retrying AVRCP open in %d secs (retries remaining %d)", secs, btapp_avk_cb.rc_open_retries);
      btui_app_start_timer(&btapp_avk_cb.rc_open_tle, 0, secs);
    } else {
      // With the retries used up no timer is started, so this series ends here. The counter is
      // refilled for the next series.
      btapp_avk_cb.rc_open_retries = BTAPP_AVK_RC_RETRIES;
    }
    return;
  }
  if (rc.status != BTA_AVK_SUCCESS) {
    APPL_TRACE_EVENT("RC Open Failed %d", rc.status);
    return;
  }
  trace_roles(rc.peer_features, rc.peer_tg, rc.peer_ct);
  set_bits(BTAPP_AVK_ST_RC_OPEN, 0);
  btapp_avk_cb.rc_handle = rc.rc_handle;
  // A retry may still be waiting when the connection comes up, for instance one opened by the
  // peer, so its timer is stopped.
  btui_app_stop_timer(&btapp_avk_cb.rc_open_tle);
}

void on_update_seps(const tBTA_AVK_UPDATE_SEPS& u) {
  // On failure seps_disabled keeps its value, since the end points did not change.
  if (u.status != 0) {
    APPL_TRACE_EVENT("Fail to update SEPs, close the current active AVK connection first");
    return;
  }
  APPL_TRACE_EVENT("Update SEPs successfully");
  if (u.available == 1) {
    btapp_avk_cb.seps_disabled = 0;
    APPL_TRACE_EVENT("AVK Sink SEPs Enabled");
  } else {
    btapp_avk_cb.seps_disabled = 1;
    APPL_TRACE_EVENT("AVK Sink SEPs Disabled");
  }
}

// ----- Metadata ---------------------------------------------------------------------------------

// Whether our features admit a command PDU from the peer.
UINT8 validate_pdu(UINT8 pdu) {
  // Each of the two commands depends on its own feature bit: notifications on metadata support,
  // absolute volume on the target role. Any other PDU is refused as a bad command, even if the
  // parser understood it.
  const UINT16 features = btui_cfg.avk_features;
  if (pdu == AVRC_PDU_REGISTER_NOTIFICATION && (features & BTA_AVK_FEAT_METADATA)) return AVRC_STS_NO_ERROR;
  if (pdu == AVRC_PDU_SET_ABSOLUTE_VOLUME && (features & BTA_AVK_FEAT_RCTG)) return AVRC_STS_NO_ERROR;
  return AVRC_STS_BAD_CMD;
}

void proc_reg_notif(const tAVRC_REG_NOTIF_CMD& cmd, UINT8 label, tAVRC_RESPONSE* p_rsp, UINT8* p_code) {
  *p_code = AVRC_RSP_INTERIM;
  APPL_TRACE_EVENT("btapp_avk_proc_reg_notif 0x%04x", btapp_avk_cb.notif_mask);
  // Event ids start at 1 while mask bits and label slots start at 0, so event 1 uses bit 0 and
  // slot 0. The range check keeps the shift and the array index in bounds. The label is kept
  // because a later changed response must carry the label of the registration.
  if (cmd.event_id >= 1 && cmd.event_id <= BTAPP_AVK_NUM_NOTIF) {
    btapp_avk_cb.notif_mask = static_cast<UINT16>(btapp_avk_cb.notif_mask | (1u << (cmd.event_id - 1)));
    btapp_avk_cb.notif_labels[cmd.event_id - 1] = label;
    APPL_TRACE_EVENT("evt_mask: 0x%04x", btapp_avk_cb.notif_mask);
  }
  // Volume change is the one event answered with an interim response, which carries the current
  // volume. Other events turn the code into "not implemented", which makes meta_command() answer
  // by another route.
  if (cmd.event_id == AVRC_EVT_VOLUME_CHANGE) {
    p_rsp->reg_notif.event_id = AVRC_EVT_VOLUME_CHANGE;
    p_rsp->reg_notif.param.volume = btapp_avk_cb.volume;
    return;
  }
  APPL_TRACE_EVENT("Unknown event 0x%x", cmd.event_id);
  *p_code = AVRC_RSP_NOT_IMPL;
}

void proc_set_abs_volume(const tAVRC_SET_VOLUME_CMD& cmd, tAVRC_RESPONSE* p_rsp, UINT8* p_code) {
  *p_code = AVRC_RSP_ACCEPT;
  // Absolute volume has seven bits, 0 to 127. A value with the top bit set, such as 0x80, leaves
  // the volume alone, yet the command is still accepted.
  if (cmd.volume & 0x80) {
    APPL_TRACE_EVENT("Reach max/min volume");
  } else {
    btui_avk_set_volume(cmd.volume);
  }
  // The answer reports the volume held in the control block rather than the one requested, so the
  // peer learns what is in effect.
  p_rsp->volume.volume = btapp_avk_cb.volume;
}

void meta_command(const tBTA_AVK_META_MSG& meta) {
  tAVRC_MSG* p_msg = meta.p_msg;
  tAVRC_COMMAND cmd;
  std::memset(&cmd, 0, sizeof(cmd));
  // Lists and strings in the parsed command are decoded into g_scratch, which the next parse
  // overwrites, so nothing in `cmd` may be kept beyond this call.
  tAVRC_STS status = AVRC_ParsCommand(p_msg, &cmd, g_scratch, sizeof(g_scratch));
  if (status == AVRC_STS_NO_ERROR) status = validate_pdu(cmd.pdu);
  // The PDU the answer names: the parser's, else the first byte of the message.
  UINT8 pdu = cmd.pdu;
  if (status != AVRC_STS_NO_ERROR && pdu == 0 && p_msg->hdr.opcode == AVRC_OP_VENDOR &&
      p_msg->vendor.p_vendor_data != nullptr && p_msg->vendor.vendor_len > 0)
    pdu = p_msg->vendor.p_vendor_data[0];

  tAVRC_RESPONSE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  rsp.rsp.pdu = pdu;
  rsp.rsp.opcode = p_msg->hdr.opcode;
  rsp.rsp.status = AVRC_STS_NO_ERROR;
  // Reject is the starting value: the parse error path leaves it as it is, and the two command
  // handlers replace it with their own code.
  UINT8 code = AVRC_RSP_REJ;
  bool answer = true;
  if (status == AVRC_STS_NO_ERROR) {
    if (cmd.pdu == AVRC_PDU_REGISTER_NOTIFICATION) {
      proc_reg_notif(cmd.reg_notif, meta.label, &rsp, &code);
    } else if (cmd.pdu == AVRC_PDU_SET_ABSOLUTE_VOLUME) {
      proc_set_abs_volume(cmd.volume, &rsp, &code);
    } else {
      APPL_TRACE_EVENT("unknown pdu: 0x%x", cmd.pdu);
      answer = false;
    }
  } else {
    APPL_TRACE_EVENT("* * * PARSING ERROR : %d opcode:x%x * * *", status, p_msg->hdr.opcode);
    rsp.rsp.status = status;
  }
  if (!answer) return;
  // A "not implemented" answer returns the peer's own vendor bytes under the same label and
  // company id, so it skips the response builder. For a message that is not a vendor one, the data
  // is null and the length 0.
  if (code == AVRC_RSP_NOT_IMPL) {
    const UINT8* p_data = p_msg->hdr.opcode == AVRC_OP_VENDOR ? p_msg->vendor.p_vendor_data : nullptr;
    const UINT16 len = p_data != nullptr ? p_msg->vendor.vendor_len : 0;
    BTA_AvkVendorRsp(meta.rc_handle, meta.label, AVRC_RSP_NOT_IMPL, p_data, len, meta.company_id);
    return;
  }
  BT_HDR* p_pkt = nullptr;
  AVRC_BldResponse(meta.rc_handle, &rsp, &p_pkt);
  // The builder leaves the packet null when it cannot build a response, and then nothing is sent.
  if (p_pkt != nullptr) BTA_AvkMetaRsp(meta.rc_handle, meta.label, code, p_pkt);
}

void meta_response(tAVRC_MSG* p_msg) {
  APPL_TRACE_EVENT("btapp_avk_rc_meta_msg_handler received metadata response");
  tAVRC_RESPONSE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  // The response was zeroed beforehand and the parse result is not checked here; the switch goes
  // by the PDU found in it.
  AVRC_ParsResponse(p_msg, &rsp, g_scratch, sizeof(g_scratch));
  const UINT8 st = rsp.rsp.status;
  switch (rsp.pdu) {
    case AVRC_PDU_GET_CAPABILITIES: APPL_TRACE_EVENT("AVRC_PDU_GET_CAPABILITIES rsp status=0x%x", st); break;
    case AVRC_PDU_LIST_PLAYER_APP_ATTR: APPL_TRACE_EVENT("AVRC_PDU_LIST_PLAYER_APP_ATTR rsp status=0x%x", st); break;
    case AVRC_PDU_GET_CUR_PLAYER_APP_VALUE:
      APPL_TRACE_EVENT("AVRC_PDU_GET_CUR_PLAYER_APP_VALUE rsp status=0x%x", st);
      break;
    case AVRC_PDU_GET_ELEMENT_ATTR: APPL_TRACE_EVENT("AVRC_PDU_GET_ELEMENT_ATTR rsp status=0x%x", st); break;
    case AVRC_PDU_GET_PLAY_STATUS:
      APPL_TRACE_EVENT("AVRC_PDU_GET_PLAY_STATUS rsp status=0x%x, play_status=0x%x", st,
                       rsp.get_play_status.play_status);
      break;
    case AVRC_PDU_REGISTER_NOTIFICATION:
      // Our registration is answered for good once the response is no longer interim.
      if (p_msg->hdr.ctype != AVRC_RSP_INTERIM) btapp_avk_cb.notif_cmd_label = kNoLabel;
      APPL_TRACE_EVENT("AVRC_PDU_REGISTER_NOTIFICATION rsp status=0x%x", st);
      break;
    case AVRC_PDU_REQUEST_CONTINUATION_RSP:
      APPL_TRACE_EVENT("AVRC_PDU_REQUEST_CONTINUATION_RSP rsp status=0x%x", st);
      break;
    case AVRC_PDU_ABORT_CONTINUATION_RSP: APPL_TRACE_EVENT("AVRC_PDU_ABORT_CONTINUATION_RSP rsp status=0x%x", st); break;
    default: APPL_TRACE_EVENT("Unhandled pdu: 0x%x", rsp.pdu); break;
  }
}

void browse_message(tAVRC_MSG* p_msg) {
  // Type 2 is handled as a response and type 0 as a command; any other type is traced as a reject.
  // Only responses are parsed, into the same scratch area as metadata messages.
  if (p_msg->hdr.ctype == 2) {
    tAVRC_RESPONSE rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    if (AVRC_ParsResponse(p_msg, &rsp, g_scratch, sizeof(g_scratch)) != AVRC_STS_NO_ERROR) {
      APPL_TRACE_EVENT("Problem parsing browsing response");
      return;
    }
    switch (rsp.pdu) {
      case AVRC_PDU_GET_FOLDER_ITEMS: APPL_TRACE_EVENT("AVRC_PDU_GET_FOLDER_ITEMS rsp status=0x%x", rsp.rsp.status); break;
      case AVRC_PDU_CHANGE_PATH: APPL_TRACE_EVENT("AVRC_PDU_CHANGE_PATH rsp status=0x%x", rsp.rsp.status); break;
      case AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS:
        APPL_TRACE_EVENT("AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS rsp status=0x%x UID_counter=%d num_of_item=%d",
                         rsp.rsp.status, rsp.get_num_of_items.uid_counter, rsp.get_num_of_items.num_items);
        break;
      default: APPL_TRACE_EVENT("Unhandled browsing pdu: 0x%x", rsp.pdu); break;
    }
  } else if (p_msg->hdr.ctype == 0) {
    APPL_TRACE_EVENT("btapp_avk_rc_meta_msg_handler received browsing command");
  } else {
    APPL_TRACE_EVENT("btapp_avk_rc_meta_msg_handler received browsing reject response");
  }
}

// Builds and posts a metadata command with the current label.
void send_meta(tAVRC_COMMAND* p_cmd, tBTA_AV_CMD cmd_type, bool advance) {
  BT_HDR* p_pkt = nullptr;
  // If no packet could be built, the function returns before touching the label or the pending
  // registration.
  AVRC_BldCommand(p_cmd, &p_pkt);
  if (p_pkt == nullptr) return;
  // The label is noted before it advances, so that next_label() steps over it until the final
  // answer arrives.
  if (p_cmd->pdu == AVRC_PDU_REGISTER_NOTIFICATION) btapp_avk_cb.notif_cmd_label = btapp_avk_cb.label;
  BTA_AvkMetaCmd(btapp_avk_cb.rc_handle, btapp_avk_cb.label, cmd_type, p_pkt);
  // Without the advance, the next metadata command goes out with this same label.
  if (advance) advance_label();
}

// Starts from an all-zero command with the vendor opcode; the browsing commands replace that
// opcode afterwards.
tAVRC_COMMAND new_cmd(UINT8 pdu) {
  tAVRC_COMMAND cmd;
  std::memset(&cmd, 0, sizeof(cmd));
  cmd.pdu = pdu;
  cmd.cmd.status = AVRC_STS_NO_ERROR;
  cmd.cmd.opcode = AVRC_OP_VENDOR;
  return cmd;
}

}  // namespace

// ----- Enable and the callback -----------------------------------------------------------------------

void btapp_avk_init() {
  if (!btui_cfg.avk_included) return;
  // Clearing comes first because zero is not the "none" value for the handle and the label, and
  // because the timer needs its callback set again. All of this must be in place before
  // BTA_AvkEnable(), whose events use the control block.
  std::memset(&btapp_avk_cb, 0, sizeof(btapp_avk_cb));
  btapp_avk_cb.rc_handle = BTA_AVK_RC_HANDLE_NONE;
  btapp_avk_cb.notif_cmd_label = kNoLabel;
  btapp_avk_cb.rc_open_tle.p_cback = btapp_avk_open_rc_timer_cback;
  std::snprintf(btapp_avk_cb.dump_base, sizeof(btapp_avk_cb.dump_base), "avk");
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  APPL_TRACE_EVENT("btapp_avk_init: Enabling AVK, features = %d", btui_cfg.avk_features);
  BTA_AvkEnable(sec_mask(), btui_cfg.avk_features, btapp_avk_cback);
}

void btapp_avk_disable() {
  if (!btui_cfg.avk_included) return;
  // The flag is set by the enable event, not by btapp_avk_init(), so a disable that arrives before
  // that event is refused with a trace.
  if (!btapp_avk_cb.enabled) {
    APPL_TRACE_ERROR("btapp_avk_disable: AVK is already disabled.");
    return;
  }
  BTA_AvkDisable();
  btapp_avk_cb.enabled = 0;
}

void btapp_avk_cback(tBTA_AVK_EVT event, tBTA_AVK* p_data) {
  APPL_TRACE_EVENT("avk callback %s", event_name(event));
  switch (event) {
    case BTA_AVK_ENABLE_EVT:
      btapp_avk_cb.enabled = 1;
      btapp_avk_cb.rc_open_retries = BTAPP_AVK_RC_RETRIES;
      // Registration waits for the enable event. The audio channel is always registered, the video
      // channel only when the configuration supports it.
      BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, btui_cfg.avk_service_name, kAppId);
      if (btui_cfg.avk_vdp_supported) BTA_AvkRegister(BTA_AVK_CHNL_VIDEO, btui_cfg.avk_service_name, kAppId);
      break;
    case BTA_AVK_REGISTER_EVT:
      APPL_TRACE_EVENT("  register: chnl %d app %d status %d", p_data->registr.chnl, p_data->registr.app_id,
                       p_data->registr.status);
      break;
    case BTA_AVK_SIG_OPEN_EVT:
      if (p_data->sig_open.status == BTA_AVK_SUCCESS) set_bits(BTAPP_AVK_ST_SIG_OPEN, 0);
      break;
    case BTA_AVK_SIG_CLOSE_EVT:
      if (p_data->sig_close.reason == BTA_AVK_SIG_CLOSE_LINK_TIMEOUT)
        APPL_TRACE_EVENT("AVK is closed due to connection timeout");
      // The plain assignment drops the stream, AVRCP and playing bits together and leaves just bit
      // 0, which also stops further AVRCP open retries in on_rc_open().
      if (p_data->sig_close.status == BTA_AVK_SUCCESS) btapp_avk_cb.status = 1;
      break;
    case BTA_AVK_OPEN_EVT: on_stream_open(p_data->open); break;
    case BTA_AVK_CLOSE_EVT:
      BTA_DmSetVisibility(btui_device_db.discoverable ? 2 : 0, 1, 0xFF, 0xFF);
      set_bits(0, BTAPP_AVK_ST_STR_OPEN);
      break;
    // Started, stopped and suspended exclude one another: each of the three events sets its own
    // bit and clears the other two.
    case BTA_AVK_START_EVT:
      if (p_data->start.status == BTA_AVK_SUCCESS)
        set_bits(BTAPP_AVK_ST_STARTED, BTAPP_AVK_ST_SUSPENDED | BTAPP_AVK_ST_STOPPED);
      break;
    case BTA_AVK_STOP_EVT: set_bits(BTAPP_AVK_ST_STOPPED, BTAPP_AVK_ST_STARTED | BTAPP_AVK_ST_SUSPENDED); break;
    case BTA_AVK_PROTECT_REQ_EVT:
      APPL_TRACE_EVENT("  PROTECT_REQ::data len:%d", p_data->protect_req.len);
      BTA_AvkProtectRsp(p_data->protect_req.chnl, 0, p_data->protect_req.p_data, p_data->protect_req.len);
      break;
    case BTA_AVK_PROTECT_RSP_EVT:
      APPL_TRACE_EVENT("  PROTECT_RSP::err %d len:%d", p_data->protect_rsp.err_code, p_data->protect_rsp.len);
      break;
    case BTA_AVK_RC_OPEN_EVT: on_rc_open(p_data->rc_open); break;
    case BTA_AVK_RC_CLOSE_EVT:
      APPL_TRACE_EVENT("RC_CLOSE");
      set_bits(0, BTAPP_AVK_ST_RC_OPEN);
      btapp_avk_cb.rc_open_retries = BTAPP_AVK_RC_RETRIES;
      // No link: the retry timer may open one again.
      btapp_avk_cb.rc_handle = BTA_AVK_RC_HANDLE_NONE;
      // A registration ends with its connection, so its label becomes free again.
      btapp_avk_cb.notif_cmd_label = kNoLabel;
      break;
    case BTA_AVK_REMOTE_CMD_EVT:
      btui_platform_avk_remote_cmd(p_data->remote_cmd.rc_id, p_data->remote_cmd.key_state);
      break;
    case BTA_AVK_REMOTE_RSP_EVT:
      APPL_TRACE_EVENT("  remote rsp: id 0x%x state %d code %d label %d", p_data->remote_rsp.rc_id,
                       p_data->remote_rsp.key_state, p_data->remote_rsp.rsp_code, p_data->remote_rsp.label);
      // Press and release each get a response; only the press is passed on, so one key stroke
      // moves the volume once.
      if (p_data->remote_rsp.key_state == AVRC_STATE_PRESS)
        btui_platform_avk_remote_cmd(p_data->remote_rsp.rc_id, AVRC_STATE_PRESS);
      break;
    case BTA_AVK_VENDOR_CMD_EVT: {
      const tBTA_AVK_VENDOR& v = p_data->vendor_cmd;
      APPL_TRACE_EVENT("  vendor cmd from %s, len %d", v.company_id == kZivaCompany ? "ZIVA" : "Unknown Company", v.len);
      if (v.company_id == AVRC_CO_METADATA && v.p_data != nullptr && v.len > 0) {
        // A metadata command reaches us as a plain vendor command only while our features leave
        // metadata out: refused as the metadata handler refuses it, never accepted unread.
        const UINT8 reject[] = {v.p_data[0], AVRC_PKT_SINGLE, 0, 1, AVRC_STS_BAD_CMD};
        // The five bytes are the PDU id, the packet type, a two-byte length of 1 and the error
        // code. The length check above makes reading the first data byte valid.
        BTA_AvkVendorRsp(btapp_avk_cb.rc_handle, v.label, AVRC_RSP_REJ, reject, sizeof(reject), AVRC_CO_METADATA);
        break;
      }
      BTA_AvkVendorRsp(btapp_avk_cb.rc_handle, v.label, AVRC_RSP_ACCEPT, v.p_data, v.len, kOurCompany);
      break;
    }
    case BTA_AVK_VENDOR_RSP_EVT: APPL_TRACE_EVENT("  vendor rsp: len %d", p_data->vendor_rsp.len); break;
    case BTA_AVK_RECONFIG_EVT: APPL_TRACE_EVENT("  recfg:%d", p_data->reconfig.status); break;
    case BTA_AVK_SUSPEND_EVT:
      APPL_TRACE_EVENT("  suspend:%d", p_data->suspend.status);
      set_bits(BTAPP_AVK_ST_SUSPENDED, BTAPP_AVK_ST_STARTED | BTAPP_AVK_ST_STOPPED);
      break;
    case BTA_AVK_UPDATE_SEPS_EVT: on_update_seps(p_data->update_seps); break;
    case BTA_AVK_META_MSG_EVT: btapp_avk_rc_meta_msg_handler(&p_data->meta_msg); break;
    case BTA_AVK_RC_CMD_TOUT_EVT: break;
    case BTA_AVK_RC_PEER_FEAT_EVT:
      trace_roles(p_data->rc_peer_feat.peer_features, p_data->rc_peer_feat.peer_tg, p_data->rc_peer_feat.peer_ct);
      break;
    case BTA_AVK_BROWSE_MSG_EVT: {
      tAVRC_MSG* p_msg = p_data->browse_msg.p_msg;
      if (p_msg != nullptr && p_msg->browse.p_browse_pkt != nullptr) {
        // The browse packet is released here, and the pointer is cleared so that the observers
        // called below do not see a freed buffer.
        GKI_freebuf(p_msg->browse.p_browse_pkt);
        p_msg->browse.p_browse_pkt = nullptr;
      }
      break;
    }
    default: break;
  }
  // Both observers run after the switch, for unknown events too, so they find the status word
  // already updated.
  btui_avk_notify_swrap(event, p_data);
  if (btapp_avk_observe != nullptr) btapp_avk_observe(event, p_data);
}

void btui_avk_notify_swrap(tBTA_AVK_EVT event, tBTA_AVK* p_data) {
  if (btapp_swrap_reports.avk != nullptr) btapp_swrap_reports.avk(event, p_data);
}

void btapp_avk_rc_meta_msg_handler(tBTA_AVK_META_MSG* p_meta) {
  if (p_meta == nullptr || p_meta->p_msg == nullptr) return;
  tAVRC_MSG* p_msg = p_meta->p_msg;
  if (p_msg->hdr.opcode == AVRC_OP_BROWSE) {
    // Command types lie below the "not implemented" response code and response codes start at it,
    // so this one comparison tells the peer's commands from answers to ours.
    browse_message(p_msg);
  } else if (p_msg->hdr.ctype < AVRC_RSP_NOT_IMPL) {
    meta_command(*p_meta);
  } else {
    meta_response(p_msg);
  }
}

void btapp_avk_open_rc_timer_cback(tGKI_TIMER_LIST_ENT*) {
  APPL_TRACE_EVENT("btapp_avk_open_rc_timer_cback rc_handle=%d", btapp_avk_cb.rc_handle);
  // The peer may have connected while the timer ran; the handle is then set and no second open is
  // requested.
  if (btapp_avk_cb.rc_handle == BTA_AVK_RC_HANDLE_NONE) BTA_AvkOpenRc();
}

// ----- Thin wrappers ---------------------------------------------------------------------------------

void btapp_avk_open(const BD_ADDR bd_addr, tBTA_AVK_HNDL handle) {
  // With signalling already open the request is dropped silently.
  if (btapp_avk_cb.status & BTAPP_AVK_ST_SIG_OPEN) return;
  BTA_AvkOpen(bd_addr, handle, sec_mask());
}
void btapp_avk_close() { BTA_AvkClose(); }
void btapp_avk_start() { BTA_AvkStart(); }
void btapp_avk_stop(BOOLEAN suspend) { BTA_AvkStop(suspend); }
void btapp_avk_update_stream_end_points(BOOLEAN enable) { BTA_AvkUpdateStreamEndPoints(enable); }
void btapp_avk_delay_report(tBTA_AVK_CHNL chnl, UINT16 delay) { BTA_AvkDelayReport(chnl, delay); }
void btapp_avk_rc_open() { BTA_AvkOpenRc(); }
void btapp_avk_rc_close() { BTA_AvkCloseRc(btapp_avk_cb.rc_handle); }

void btapp_avk_send_rc_cmd(UINT8 op_id) {
  if (!(btapp_avk_cb.status & BTAPP_AVK_ST_RC_OPEN)) {
    APPL_TRACE_ERROR("btapp_avk_send_rc_cmd : RC not connected");
    return;
  }
  advance_label();
  BTA_AvkRemoteCmd(btapp_avk_cb.rc_handle, btapp_avk_cb.label, op_id, AVRC_STATE_PRESS);
  // Blocks the calling task for 200 ms, so that the peer sees a key held down and not two commands
  // at once. Press and release are separate transactions with their own labels: starting from 3
  // they use 4 and 5 when no registration is pending.
  GKI_delay(kKeyGapMs);
  advance_label();
  BTA_AvkRemoteCmd(btapp_avk_cb.rc_handle, btapp_avk_cb.label, op_id, AVRC_STATE_RELEASE);
}

void btapp_avk_rc_get_capabilities(UINT8 capability_id) {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_CAPABILITIES);
  cmd.get_caps.capability_id = capability_id;
  send_meta(&cmd, AVRC_CMD_STATUS, false);
}
void btapp_avk_rc_list_player_app_attr() {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_LIST_PLAYER_APP_ATTR);
  send_meta(&cmd, AVRC_CMD_STATUS, true);
}
void btapp_avk_rc_get_cur_player_app_value(UINT8 num_attr, const UINT8* p_attrs) {
  // At least one attribute is required, and the upper limit keeps the copy of one-byte ids inside
  // the command's array.
  if (num_attr == 0 || num_attr > AVRC_MAX_APP_ATTR_SIZE || p_attrs == nullptr) {
    APPL_TRACE_ERROR("btapp_avk_rc_get_cur_player_app_value: num_attr (%d) out of range", num_attr);
    return;
  }
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_CUR_PLAYER_APP_VALUE);
  cmd.get_cur_app_val.num_attr = num_attr;
  std::memcpy(cmd.get_cur_app_val.attrs, p_attrs, num_attr);
  send_meta(&cmd, AVRC_CMD_STATUS, true);
}
void btapp_avk_rc_get_element_attibutes(UINT8 num_attr, const UINT32* p_attrs) {
  // Zero attributes are allowed, even with a null list; in AVRCP that asks for all of them. A
  // non-zero count needs a list and must fit the command's array.
  if (num_attr > AVRC_MAX_ELEM_ATTR_SIZE || (num_attr > 0 && p_attrs == nullptr)) {
    APPL_TRACE_ERROR("btapp_avk_rc_get_element_attibutes: num_attributes (%i) exceeds maximum (%i)", num_attr,
                     AVRC_MAX_ELEM_ATTR_SIZE);
    return;
  }
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_ELEMENT_ATTR);
  cmd.get_elem_attrs.num_attr = num_attr;
  for (UINT8 i = 0; i < num_attr; ++i) cmd.get_elem_attrs.attrs[i] = p_attrs[i];
  send_meta(&cmd, AVRC_CMD_STATUS, false);
}
void btapp_avk_rc_get_play_status() {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_PLAY_STATUS);
  send_meta(&cmd, AVRC_CMD_STATUS, true);
}
void btapp_avk_rc_register_notification(UINT8 event_id, UINT32 interval) {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_REGISTER_NOTIFICATION);
  cmd.reg_notif.event_id = event_id;
  cmd.reg_notif.param = interval;
  // The label must advance here, otherwise the next command would reuse the one that the pending
  // registration holds.
  send_meta(&cmd, AVRC_CMD_NOTIF, true);
}
void btapp_avk_rc_request_continuing_rsp(UINT8 target_pdu) {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_REQUEST_CONTINUATION_RSP);
  cmd.continu.target_pdu = target_pdu;
  send_meta(&cmd, AVRC_CMD_CTRL, true);
}
void btapp_avk_rc_abort_continuing_rsp(UINT8 target_pdu) {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_ABORT_CONTINUATION_RSP);
  cmd.abort.target_pdu = target_pdu;
  send_meta(&cmd, AVRC_CMD_CTRL, true);
}
void btapp_avk_rc_get_folder_items(UINT8 scope, UINT32 start_item, UINT32 end_item, UINT8 attr_count,
                                   UINT32* p_attr_list) {
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_FOLDER_ITEMS);
  // Replaces the vendor opcode from new_cmd(), because folder requests belong to the browsing
  // channel.
  cmd.get_items.opcode = AVRC_OP_BROWSE;
  cmd.get_items.scope = scope;
  cmd.get_items.start_item = start_item;
  cmd.get_items.end_item = end_item;
  cmd.get_items.attr_count = attr_count;
  // Only the pointer goes into the command, so the list must stay valid until this function
  // returns.
  cmd.get_items.p_attr_list = p_attr_list;
  send_meta(&cmd, AVRC_CMD_STATUS, true);
}
void btapp_avk_rc_get_total_num_of_items(UINT8 scope) {
  APPL_TRACE_EVENT("btapp_avk_rc_get_total_num_of_items scope %d", scope);
  tAVRC_COMMAND cmd = new_cmd(AVRC_PDU_GET_TOTAL_NUM_OF_ITEMS);
  cmd.get_num_of_items.opcode = AVRC_OP_BROWSE;
  cmd.get_num_of_items.scope = scope;
  send_meta(&cmd, AVRC_CMD_STATUS, true);
}

// ----- Script commands, MMI, volume -----------------------------------------------------------------

void btui_avk_swrap_evt_hdlr(UINT16 code, tBTA_AVK_CHNL chnl, UINT16 delay) {
  switch (code) {
    case BTUI_AVK_SWRAP_START: btapp_avk_start(); break;
    case BTUI_AVK_SWRAP_CLOSE: btapp_avk_close(); break;
    // The script's stop is sent as a suspend. The channel and delay arguments matter only to the
    // delay command, and unknown codes are ignored.
    case BTUI_AVK_SWRAP_STOP: btapp_avk_stop(TRUE); break;
    case BTUI_AVK_SWRAP_DELAY: btapp_avk_delay_report(chnl, delay); break;
    case BTUI_AVK_SWRAP_RC_OPEN: btapp_avk_rc_open(); break;
    case BTUI_AVK_SWRAP_RC_CLOSE: btapp_avk_rc_close(); break;
    default: break;
  }
}

void btui_bta_avk_evt_hdlr(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("BTUI MMI: btui_bta_avk_evt_hdlr evt =%d", p_msg != nullptr ? p_msg->event : 0);
}

void btui_platform_avk_remote_cmd(UINT8 op_id, UINT8 key_state) {
  if (key_state == AVRC_STATE_RELEASE) {
    APPL_TRACE_EVENT("Don't handle Key Release event");
    return;
  }
  const UINT8 v = btapp_avk_cb.volume;
  if (op_id == AVRC_ID_VOL_UP) {
    // Steps up by 4 and stops at 255: 251 becomes 255, and from 252 on the sum would overflow the
    // byte, so 255 is set directly.
    btui_avk_set_volume(v < 252 ? static_cast<UINT8>(v + 4) : 255);
  } else if (op_id == AVRC_ID_VOL_DOWN) {
    // Steps down by 4 and stops at 0: 5 becomes 1, while 4 and below give 0, so the subtraction
    // never wraps around.
    btui_avk_set_volume(v < 5 ? 0 : static_cast<UINT8>(v - 4));
  }
}
