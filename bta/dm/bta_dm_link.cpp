// The device manager's decisions on its ACL links: which links the local device should master
// (the role table, the role manager, the AV check before a search), the per-link and default link
// policy, encryption requests with their per-link callback queue, closing a link with removal of
// the bond, remote name reads for the application, and the chip's coexistence commands and events.
#include <cstring>

#include "bta/dm/bta_dm_disc.h"

namespace {

// Keeps the ACL links in the roles and policies that the modules using them need, and serves the
// application's requests on single links. Work enters in three ways: messages of module 1 through
// the table that bta_dm_link_install fills, module reports through rm_cback and policy_cback, and
// answers of the stack through callbacks handed down with a request. They meet in the peer records
// of bta_dm_cb.device_list, which hold preferred role, policy and encryption queue, and in g_link
// for what belongs to no single link. Both bta_dm_link_install and bta_dm_link_hw_on clear g_link,
// but only the latter registers the hub callbacks.
constexpr UINT8 kRoleMaster = 0;  // HCI role: master
constexpr UINT8 kPrefRoleMasterOnly = 2;
constexpr UINT8 kAppIdAny = 255;
constexpr UINT16 kPolicyRoleSwitch = 0x0001;
constexpr UINT16 kPolicySniffPark = 0x0004 | 0x0008;

// BTA encryption results.
constexpr UINT8 BTA_SUCCESS_ENC = 0;
constexpr UINT8 BTA_BUSY = 3;
constexpr UINT8 BTA_NO_RESOURCES = 4;
constexpr UINT8 BTA_WRONG_MODE = 5;

// Coexistence answers.
constexpr UINT8 BTA_DM_COEX_NO_CBACK = 11;
constexpr int kCoexMaxTransports = BTM_MWS_MAX_TRANSPORTS;
// Bounds the two baud-rate arrays, which hold the rates of the transports together and not per
// transport.
constexpr int kCoexMaxBaudRates = BTM_MWS_MAX_TRANSPORTS * BTM_MWS_MAX_BAUD_RATES;

// Ties a module and application to a preferred role. An app_id of kAppIdAny matches whatever
// application reports, and rm_cback stops at the first row that fits.
struct tROLE_ROW {
  UINT8 id;
  UINT8 app_id;
  UINT8 role;
};

// A higher preferred role wins when several modules use a link.
constexpr tROLE_ROW kRoleTable[] = {
    {BTA_ID_PAN, 1, kPrefRoleMasterOnly},
    {BTA_ID_PAN, 2, kPrefRoleMasterOnly},
    {BTA_ID_HH, kAppIdAny, 0},
    {BTA_ID_AV, kAppIdAny, 1},
};

// A pending encryption request of a link, oldest first on the record's queue.
struct tENC_REC {
  // Not null: set_encryption turns away a request without a callback, so encrypt_cback can call it
  // unchecked.
  tBTA_DM_ENCRYPT_CBACK* p_callback;
  UINT8 sec_act;  // BTM reads it through the reference it is given
};

struct {
  // Recounted from the power manager's service list on a busy or idle report of BTA_ID_AV;
  // bta_dm_check_av does nothing while it is 0.
  UINT8 av_count;
  // Why a role switch was started, kept until rs_cback runs.
  UINT16 rs_reason;
  UINT32 role_policy_mask;  // modules that block role switching, 1 << module id
  tBTA_DM_COEX_CBACK* p_coex_cback;
} g_link;

BOOLEAN is_connected_br_edr(const tBTA_DM_PEER_DEVICE& dev) {
  return dev.conn_state == BTA_DM_CONNECTED && dev.transport == BT_TRANSPORT_BR_EDR;
}

// Completion of the switch started by bta_dm_check_av. The result is not looked at, so a search
// that waited goes on after a failed switch too. The reason is cleared before the restart, so that
// a new one set during it is not lost.
void rs_cback(void*) {
  APPL_TRACE_WARNING("bta_dm_rs_cback:%d", g_link.rs_reason);
  if (g_link.rs_reason == BTA_DM_RS_REASON_SEARCH) {
    g_link.rs_reason = 0;
    bta_dm_search_restart_after_rs();
  }
}

void write_default_policy(void) { bta_dm_btm.BTM_SetDefaultLinkPolicy(bta_dm_cb.cur_policy); }

// Edits the peer's own policy word and hands the whole word down, so bits set earlier survive.
// Clearing 0x000C from 0x000D, for example, leaves 0x0001. A peer without a record is ignored.
void set_link_policy(const BD_ADDR peer, UINT16 policy, BOOLEAN set) {
  tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(peer);
  if (p_dev == nullptr) return;
  if (set) {
    p_dev->link_policy |= policy;
  } else {
    p_dev->link_policy &= static_cast<UINT16>(~policy);
  }
  bta_dm_btm.BTM_SetLinkPolicy(peer, &p_dev->link_policy);
  // Forbidding sniff or park concerns later mode changes, so a link that may already be in such a
  // mode is also called back to active.
  if (!set && (policy & kPolicySniffPark) != 0) bta_dm_pm_active(peer);
}

// SET and CLR change one link; DEF_SET and DEF_CLR change the default policy. Role switching
// returns to the default only when the last module blocking it lets go: if modules 3 and 5 clear
// it, the mask is 0x28; after module 3 sets it again, 0x20 remains and the bit stays off until
// module 5 follows.
void policy_cback(UINT8 cmd, UINT8 id, UINT8 policy, const BD_ADDR peer) {
  APPL_TRACE_DEBUG(" bta_dm_policy_cback cmd:%d, policy:0x%x", cmd, policy);
  switch (cmd) {
    case BTA_SYS_PLCY_SET:
    case BTA_SYS_PLCY_CLR:
      if (peer != nullptr) set_link_policy(peer, policy, cmd == BTA_SYS_PLCY_SET);
      break;
    case BTA_SYS_PLCY_DEF_CLR:
      // The bound keeps the shift within the 32 bits of the mask; shifting by more is undefined.
      if (id < 32) g_link.role_policy_mask |= 1u << id;
      bta_dm_cb.cur_policy &= static_cast<UINT16>(~kPolicyRoleSwitch);
      write_default_policy();
      break;
    case BTA_SYS_PLCY_DEF_SET:
      if (id < 32) g_link.role_policy_mask &= ~(1u << id);
      if (g_link.role_policy_mask == 0) bta_dm_cb.cur_policy |= kPolicyRoleSwitch;
      write_default_policy();
      break;
    default:
      break;
  }
}

UINT8 count_av_services(void) { return bta_dm_pm_count_service(BTA_ID_AV); }

// Hub callback for connection reports. An open raises the peer's preferred role from the table,
// busy and idle keep the streaming flag and the AV count, and each report ends in a new look at
// the roles of the links.
void rm_cback(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  tBTA_DM_PEER_DEVICE* p_dev = peer != nullptr ? bta_dm_find_peer_device(peer) : nullptr;
  if (status == BTA_SYS_CONN_OPEN && p_dev != nullptr) {
    p_dev->conn_state = BTA_DM_CONNECTED;
    for (const tROLE_ROW& row : kRoleTable) {
      if (row.id != id || (row.app_id != kAppIdAny && row.app_id != app_id)) continue;
      // The preference only rises here: a PAN link at 2 keeps 2 when AV opens on it with 1.
      if (row.role > p_dev->pref_role) p_dev->pref_role = row.role;
      break;
    }
  }
  if (id == BTA_ID_AV || id == BTA_ID_AVK) {
    if (status == BTA_SYS_CONN_BUSY) {
      if (p_dev != nullptr) p_dev->info |= BTA_DM_DI_AV_ACTIVE;
      // The count comes from the services pm_cback has recorded, so it is as current as that list.
      // BTA_ID_AVK marks its peer as active but does not enter the count.
      if (id == BTA_ID_AV) g_link.av_count = count_av_services();
    } else if (status == BTA_SYS_CONN_IDLE) {
      if (p_dev != nullptr) p_dev->info &= static_cast<UINT8>(~BTA_DM_DI_AV_ACTIVE);
      if (id == BTA_ID_AV) g_link.av_count = count_av_services();
    }
    APPL_TRACE_WARNING("bta_dm_rm_cback:%d, status:%d", g_link.av_count, status);
  }
  bta_dm_adjust_roles();
}

// ----- Actions of module 1 ----------------------------------------------------------------------------

void close_acl(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_REMOVE_ACL*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_close_acl");
  // With the link up, the wish to remove the bond is only noted on the record and the ACL is
  // dropped. Without a link there is no disconnection to wait for, so the bond goes at once.
  if (bta_dm_disc_lower.BTM_IsAclConnectionUp(p->bd_addr, p->transport)) {
    tBTA_DM_PEER_DEVICE* p_dev = nullptr;
    for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
      tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
      // The transport must match as well as the address, since the request is for one of the
      // peer's links.
      if (bdaddr_cmp(dev.peer_bdaddr, p->bd_addr) == 0 && dev.transport == p->transport) p_dev = &dev;
    }
    if (p_dev == nullptr) {
      APPL_TRACE_ERROR("unknown device, remove ACL failed");
    } else {
      p_dev->remove_dev_pending = p->remove_dev;
    }
    bta_dm_btm.btm_remove_acl(p->bd_addr, p->transport);
    return;
  }
  if (p->remove_dev && !bta_dm_remove_bond(p->bd_addr))
    APPL_TRACE_ERROR("delete device from security database failed.");
}

void link_policy(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_LINK_POLICY*>(p_msg);
  APPL_TRACE_DEBUG(" bta_dm_link_policy set:%d, policy:0x%x", p->set, p->policy_mask);
  set_link_policy(p->bd_addr, p->policy_mask, p->set);
}

// Translates the BTM result into the application's own codes; a result without a counterpart
// becomes BTA_FAILURE.
UINT8 map_encrypt_result(UINT8 btm_result) {
  switch (btm_result) {
    case BTM_SUCCESS:
      return BTA_SUCCESS_ENC;
    case BTM_BUSY:
      return BTA_BUSY;
    case BTM_NO_RESOURCES:
      return BTA_NO_RESOURCES;
    case BTM_WRONG_MODE:
      return BTA_WRONG_MODE;
    default:
      return BTA_FAILURE;
  }
}

// Answers carry no request id, so each one is matched to the oldest record on the peer's queue. An
// answer for an unknown peer or an empty queue is dropped.
void encrypt_cback(const BD_ADDR peer, UINT8 transport, void*, UINT8 result) {
  tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(peer);
  if (p_dev == nullptr) return;
  auto* p_rec = static_cast<tENC_REC*>(GKI_dequeue(&p_dev->enc_queue));
  if (p_rec == nullptr) return;
  // Taken out before the record is freed, so that the callback runs last and may issue another
  // request.
  tBTA_DM_ENCRYPT_CBACK* const p_callback = p_rec->p_callback;
  GKI_freebuf(p_rec);
  const UINT8 status = map_encrypt_result(result);
  APPL_TRACE_DEBUG("bta_dm_encrypt_cback status =%d p_callback=0x%x", status,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_callback)));
  p_callback(peer, transport, status);
}

// Queues a record for the request and starts encryption; the caller then hears through
// encrypt_cback. An unconnected peer or a lack of buffers is answered directly, with no record
// left behind.
void set_encryption(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SET_ENCRYPTION*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_set_encryption");
  if (p->p_callback == nullptr) {
    APPL_TRACE_ERROR("bta_dm_set_encryption callback is not provided");
    return;
  }
  tBTA_DM_PEER_DEVICE* p_dev = bta_dm_find_peer_device(p->bd_addr);
  if (p_dev == nullptr || p_dev->conn_state != BTA_DM_CONNECTED) {
    // Without a link no answer would ever come: the caller hears at once.
    p->p_callback(p->bd_addr, p->transport, BTA_FAILURE);
    return;
  }
  auto* p_rec = static_cast<tENC_REC*>(GKI_getbuf(sizeof(tENC_REC)));
  if (p_rec == nullptr) {
    p->p_callback(p->bd_addr, p->transport, BTA_NO_RESOURCES);
    return;
  }
  p_rec->p_callback = p->p_callback;
  // Copied into the record, so that the pointer given to BTM does not depend on how long the
  // message lives.
  p_rec->sec_act = p->sec_act;
  // Queued before the call below: should BTM answer from within it, encrypt_cback must already
  // find the record.
  GKI_enqueue(&p_dev->enc_queue, p_rec);
  bta_dm_disc_lower.BTM_SetEncryption(p->bd_addr, p->transport, encrypt_cback, &p_rec->sec_act);
}

// Once the read has started, BTM reports to the application's callback itself. If it doesn't
// start, the callback gets a null result, so the application does not wait in vain.
void read_remote_name(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_READ_REMOTE_NAME*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_read_remote_name");
  if (bta_dm_btm.BTM_ReadRemoteDeviceName(p->bd_addr, p->p_cback, p->transport) == BTM_CMD_STARTED) return;
  APPL_TRACE_ERROR("Read Remote Name Failed");
  if (p->p_cback != nullptr) p->p_cback(nullptr);
}

// The operation decides which part of params is read. Results are not returned here; they arrive
// as events in bta_dm_coex_cback.
void coex_op(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_COEX_OP*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_coex_op(): activates 0x%x op on ctr_id %d", p->op, p->ctr_id);
  const tBTA_DM_COEX_PARAMS& c = p->params;
  const tBTA_DM_DISC_LOWER& l = bta_dm_disc_lower;
  switch (p->op) {
    case BTA_DM_COEX_SET_AFH_CHANNEL_CLASS:
      l.BTM_SetAfhChannelClass(c.afh_channel_map);
      break;
    case BTA_DM_COEX_SET_BLE_CHANNEL_CLASS:
      l.BTM_SetBleChannelClass(c.ble_channel_map);
      break;
    case BTA_DM_COEX_SET_MWS_CHANN_PARAM:
      l.BTM_SetMwsChannParam(p->ctr_id, &c.chann_params);
      break;
    case BTA_DM_COEX_SET_EXT_FRAME_CONFIG:
      l.BTM_SetExtFrameConfig(p->ctr_id, &c.frame_config);
      break;
    case BTA_DM_COEX_SET_MWS_SIGNALING:
      l.BTM_SetMwsSignaling(p->ctr_id, &c.signaling);
      break;
    case BTA_DM_COEX_SET_MWS_TRANSPORT_LAYER:
      l.BTM_SetMwsTransportLayer(p->ctr_id, &c.trans_layer);
      break;
    case BTA_DM_COEX_SET_MWS_SCAN_FREQ_TABLE:
      l.BTM_SetMwsScanFrequencyTable(p->ctr_id, &c.scan_freq_table);
      break;
    case BTA_DM_COEX_SET_MWS_PATTERN_CONFIG:
      l.BTM_SetMwsPatternConfiguration(p->ctr_id, &c.pattern_config);
      break;
    case BTA_DM_COEX_GET_MWS_TRANSPORT_LAYER:
      l.BTM_GetMwsTransportLayerConfiguration(p->ctr_id);
      break;
    default:
      APPL_TRACE_WARNING("bta_dm_coex_op(): unknown operation 0x%x", p->op);
      break;
  }
}

void reg_coex_cback(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_dm_reg_coex_cback");
  // Replaces the callback registered before. With null, later coexistence events are dropped.
  g_link.p_coex_cback = reinterpret_cast<tBTA_DM_API_REG_COEX_CBACK*>(p_msg)->p_cback;
}

// The application's copy of the controller's transport-layer configuration, within its limits.
void copy_trans_layer(const tBTM_MWS_TRANS_LAYER_CFG& in, tBTA_DM_COEX_TRANS_LAYER_CFG& out) {
  int num = in.num_transports;
  if (num > kCoexMaxTransports) {
    APPL_TRACE_WARNING("bta_dm_coex_cback: num_transps (%d) is too big. Process only first %d", num,
                       kCoexMaxTransports);
    num = kCoexMaxTransports;
  }
  out.num_transports = static_cast<UINT8>(num);
  // The rates of the transports lie one after another in flat arrays: with 2 rates for the first
  // transport and 3 for the second, entries 0 to 4 are copied. The sum is capped before anything
  // is read by it.
  int total = 0;
  for (int i = 0; i < num; ++i) {
    out.transport_layer[i] = in.transport_layer[i];
    out.num_baud_rates[i] = in.num_baud_rates[i];
    total += in.num_baud_rates[i];
  }
  if (total > kCoexMaxBaudRates) {
    APPL_TRACE_WARNING("bta_dm_coex_cback: overall_num_baud_rates (%d) is too big. Process only first %d", total,
                       kCoexMaxBaudRates);
    total = kCoexMaxBaudRates;
  }
  for (int i = 0; i < total; ++i) {
    out.to_mws_baud_rate[i] = in.to_mws_baud_rate[i];
    out.from_mws_baud_rate[i] = in.from_mws_baud_rate[i];
  }
}

struct tACTION_ROW_LINK {
  UINT16 event;
  tBTA_DM_ACTION* action;
};

// The low byte of an event picks its slot in the action table, the same byte bta_dm_sm_execute
// dispatches on.
constexpr tACTION_ROW_LINK kLinkActions[] = {
    {BTA_DM_API_REMOVE_ACL_EVT, close_acl},
    {BTA_DM_API_LINK_POLICY_EVT, link_policy},
    {BTA_DM_API_SET_ENCRYPTION_EVT, set_encryption},
    {BTA_DM_API_READ_REMOTE_NAME_EVT, read_remote_name},
    {BTA_DM_API_COEX_OP_EVT, coex_op},
    {BTA_DM_API_REG_COEX_CBACK_EVT, reg_coex_cback},
};

}  // namespace

// Counts the connected BR/EDR links first, because the rule depends on the number. A lone link is
// switched to master only if its preference is kPrefRoleMasterOnly, as for PAN; with two or more,
// each of them is switched, so that the local device masters them together.
void bta_dm_adjust_roles(void) {
  int br_links = 0;
  for (int i = 0; i < bta_dm_cb.device_list.count; ++i)
    if (is_connected_br_edr(bta_dm_cb.device_list.peer_device[i])) ++br_links;
  if (br_links > 0) {
    for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
      const tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
      if (!is_connected_br_edr(dev)) continue;
      if (dev.pref_role == kPrefRoleMasterOnly || br_links > 1)
        bta_dm_disc_lower.BTM_SwitchRole(dev.peer_bdaddr, kRoleMaster, nullptr);
    }
  }
  // Set even without links, so it also covers those still to come.
  bta_dm_disc_lower.L2CA_SetDesireRole(kRoleMaster);
}

// Tries to become master on the first connected link with active AV before other radio work
// begins. TRUE means a switch is under way and the caller must wait for rs_cback; FALSE means that
// no callback will follow.
BOOLEAN bta_dm_check_av(UINT16 reason) {
  APPL_TRACE_WARNING("bta_dm_check_av:%d", g_link.av_count);
  if (g_link.av_count == 0 || bta_dm_cb.device_list.count == 0) return FALSE;
  BOOLEAN switching = FALSE;
  for (int i = 0; i < bta_dm_cb.device_list.count; ++i) {
    tBTA_DM_PEER_DEVICE& dev = bta_dm_cb.device_list.peer_device[i];
    APPL_TRACE_WARNING("[%d]: state:%d, info:x%x", i, dev.conn_state, dev.info);
    if (dev.conn_state != BTA_DM_CONNECTED || (dev.info & BTA_DM_DI_AV_ACTIVE) == 0) continue;
    if (bta_dm_disc_lower.BTM_SwitchRole(dev.peer_bdaddr, kRoleMaster, rs_cback) == BTM_CMD_STARTED) {
      // Recorded only for a started switch, since only then does rs_cback come to consume it.
      g_link.rs_reason = reason;
      switching = TRUE;
    }
    // The AV link must not be switched back while it streams.
    BD_ADDR peer;
    bdaddr_copy(peer, dev.peer_bdaddr);
    // CLR touches this link alone; the default policy and role_policy_mask stay as they are. It is
    // done even if no switch was started.
    policy_cback(BTA_SYS_PLCY_CLR, 0, kPolicyRoleSwitch, peer);
    break;
  }
  return switching;
}

// Frees the waiting requests without calling their callbacks.
void bta_dm_free_enc_queue(tBTA_DM_PEER_DEVICE* p_dev) {
  while (void* p = GKI_dequeue(&p_dev->enc_queue)) GKI_freebuf(p);
}

// Returns BTM's verdict on the deletion. The GATT open and the cached services are dropped even if
// BTM had nothing to delete.
BOOLEAN bta_dm_remove_bond(const BD_ADDR peer) {
  const BOOLEAN deleted = bta_dm_disc_lower.BTM_SecDeleteDevice(peer);
  bta_dm_disc_lower.BTA_GATTC_CancelOpen(0, peer, FALSE);
  bta_dm_disc_lower.BTA_GATTC_Refresh(peer);
  return deleted;
}

// Turns a BTM coexistence event into the application's data and passes it on. What p_data points
// to depends on the event.
void bta_dm_coex_cback(UINT8 event, UINT8 ctr_id, void* p_data) {
  APPL_TRACE_EVENT("bta_dm_coex_cback: %d", event);
  UINT8 status = BTA_DM_COEX_NO_CBACK;
  if (g_link.p_coex_cback == nullptr) {
    APPL_TRACE_EVENT("bta_dm_coex_cback status: %d, ctr_id: %d", status, ctr_id);
    return;
  }
  // Large (the transport-layer configuration): kept off the stack of the BTU task.
  static tBTA_DM_COEX_DATA data;
  // The buffer outlives the call, so the last event's values must be wiped. The application may
  // use it only during its callback.
  std::memset(&data, 0, sizeof(data));
  switch (event) {
    case BTM_COEX_AFH_HOST_CHNL_CLASS_EVT:
    case BTM_COEX_BLE_HOST_CHNL_CLASS_EVT:
    case BTM_COEX_MWS_CHAN_PARAMS_EVT:
    case BTM_COEX_EXT_FRAME_CFG_EVT:
    case BTM_COEX_MWS_TRANS_LAYER_EVT:
    case BTM_COEX_MWS_SCAN_FREQ_TABLE_EVT:
    case BTM_COEX_MWS_PATTERN_CFG_EVT:
      // These events carry just a status byte; a missing one is reported as a failure.
      data.status = p_data != nullptr ? *static_cast<const UINT8*>(p_data) : BTA_FAILURE;
      status = g_link.p_coex_cback(event, ctr_id, &data);
      break;
    case BTM_COEX_MWS_SIGNALING_EVT: {
      const auto* p = static_cast<const tBTM_MWS_SIGNALING_RESULT*>(p_data);
      if (p == nullptr) break;
      data.signaling.status = p->status;
      // On an error only the status is filled and the values stay zero.
      if (p->status == 0) std::memcpy(data.signaling.values, p->values, sizeof(data.signaling.values));
      status = g_link.p_coex_cback(event, ctr_id, &data);
      break;
    }
    case BTM_COEX_GET_MWS_TRANS_LAYER_EVT: {
      const auto* p = static_cast<const tBTM_MWS_TRANS_LAYER_CFG*>(p_data);
      if (p == nullptr) break;
      data.trans_layer.status = p->status;
      if (p->status == 0) copy_trans_layer(*p, data.trans_layer);
      status = g_link.p_coex_cback(event, ctr_id, &data);
      break;
    }
    default:
      break;
  }
  APPL_TRACE_EVENT("bta_dm_coex_cback status: %d", status);
}

void bta_dm_link_hw_on(void) {
  // This also drops a coexistence callback registered earlier, so the application must register
  // after this call.
  g_link = {};
  bta_sys_rm_register(rm_cback);
  bta_sys_policy_register(policy_cback);
  bta_dm_disc_lower.BTM_RegisterCoexCback(bta_dm_coex_cback);
}

void bta_dm_link_install(tBTA_DM_ACTION** actions) {
  g_link = {};
  for (const tACTION_ROW_LINK& row : kLinkActions) actions[row.event & 0x00FF] = row.action;
}
