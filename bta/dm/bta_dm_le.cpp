// The DM's LE control (settings passed on to BTM and L2CAP) and the chip vendor's BTA extensions:
// scan filters, RSSI monitors, the LE feature switches, multi-advertising instances and the SCO
// audio interface. The DM never calls BTM for a vendor feature itself: it hands a record to the
// hub's vendor hook, which is bta_ziva_evt_hdlr once BTA_ZivaInit has run and nothing before.
// Actions and the handler run in the BTU task; the API functions in any task.
#include <cstring>

#include "bta/dm/bta_dm_le.h"
#include "stack/btm/btm_sco.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_api.h"

// The actions at the top turn messages from the device manager's queue into calls through this
// table, or into a small record passed to the hub with bta_sys_vs_evt. When the vendor handler is
// registered, that record comes back to bta_ziva_evt_hdlr, which makes the BTM call through the
// same table. The API functions only build a message and post it, so their effect comes later, in
// the BTU task. Filter requests share one pending callback, which BTM's completion picks up.
// Before messages can arrive, the table must be filled (a static initializer does it) and
// bta_dm_le_install must have entered the actions.
tBTA_DM_LE_LOWER bta_dm_le_lower;

namespace {

// Advertising on all three channels.
constexpr UINT8 BTA_DM_BLE_ADV_CHNL_MAP_ALL = 0x07;
constexpr UINT8 BTA_BLE_MULTI_ADV_MIN = 1;
// Instance ids run from 1 to 4, both ends included. inst_ok holds the API functions to this range,
// so ids 0 and 5 are refused before a message is built.
constexpr UINT8 BTA_BLE_MULTI_ADV_MAX = 4;
// BTM's answers the handler tells apart.
constexpr UINT8 kBtmStarted = 1;
// The RSSI cases of the handler compare with this answer alone; the filter requests instead treat
// 0 as success, 1 as started and anything else as failure.
constexpr UINT8 kBtmNoResources = 3;
// The I2S/PCM setting of the SCO audio interface: role, sample rate, clock rate.
constexpr UINT8 kI2sRole = 2;
constexpr UINT8 kI2sSampleRate = 3;
constexpr UINT8 kI2sClockRate = 5;
// The operation kind a refused filter request reports, whichever it was.
constexpr UINT8 kFilterOpRefused = BTM_BLE_PF_CONFIG_OP;

// The filter callback that waits for BTM's completion.
tBTA_DM_FILT_COND_CBACK* g_pending_filt_cback;

// Gets a zeroed buffer for a message of type T with extra bytes behind it, and sets the event.
// Because of the zeroing, a pointer field the caller leaves alone arrives as null, which the
// messages use for "not given". The sum of record and extra is cast to UINT16 and must fit it.
// Returns null when no buffer is to be had, so each caller checks before writing.
template <class T>
T* new_msg(UINT16 event, UINT16 extra = 0) {
  auto* p_msg = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(sizeof(T) + extra)));
  if (p_msg == nullptr) return nullptr;
  std::memset(p_msg, 0, sizeof(T) + extra);
  p_msg->hdr.event = event;
  return p_msg;
}

// ----- Copying a filter condition into its message ------------------------------------------------

// The bytes a condition points to, by its type; each block is laid behind the record in turn.
UINT16 cond_extra_len(UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p) {
  if (p == nullptr) return 0;
  switch (cond_type) {
    case BTM_BLE_PF_SRVC_UUID:
    case BTM_BLE_PF_SRVC_SOL_UUID:
      return p->srvc_uuid.p_target_addr != nullptr ? sizeof(tBLE_BD_ADDR) : 0;
    case BTM_BLE_PF_LOCAL_NAME:
      return p->local_name.p_data != nullptr ? p->local_name.data_len : 0;
    case BTM_BLE_PF_MANU_DATA:
      return p->manu_data.p_pattern != nullptr ? p->manu_data.data_len : 0;
    default:
      return 0;
  }
}

// Copies the condition and then the block it points to, which goes directly behind p_dst; the
// caller must have reserved cond_extra_len bytes there. The plain struct copy still holds the
// caller's pointer, so it is re-aimed at the new block. Otherwise the BTU task would read memory
// the caller may have released by then.
void copy_cond(UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_src, tBTM_BLE_PF_COND_PARAM* p_dst) {
  *p_dst = *p_src;
  UINT8* p_extra = reinterpret_cast<UINT8*>(p_dst + 1);
  switch (cond_type) {
    case BTM_BLE_PF_SRVC_UUID:
    case BTM_BLE_PF_SRVC_SOL_UUID:
      if (p_src->srvc_uuid.p_target_addr != nullptr) {
        std::memcpy(p_extra, p_src->srvc_uuid.p_target_addr, sizeof(tBLE_BD_ADDR));
        p_dst->srvc_uuid.p_target_addr = reinterpret_cast<const tBLE_BD_ADDR*>(p_extra);
      }
      break;
    case BTM_BLE_PF_LOCAL_NAME:
      if (p_src->local_name.p_data != nullptr) {
        std::memcpy(p_extra, p_src->local_name.p_data, p_src->local_name.data_len);
        p_dst->local_name.p_data = p_extra;
      }
      break;
    case BTM_BLE_PF_MANU_DATA:
      if (p_src->manu_data.p_pattern != nullptr) {
        std::memcpy(p_extra, p_src->manu_data.p_pattern, p_src->manu_data.data_len);
        p_dst->manu_data.p_pattern = p_extra;
      }
      break;
    default:
      break;
  }
}

// ----- LE control actions -------------------------------------------------------------------------

void ble_stack_enable(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_STACK_ENABLE*>(p_msg);
  APPL_TRACE_ERROR("Turn on BLE host stack support? %d", p->enable);
  bta_dm_le_lower.BTM_BleStackEnable(p->enable);
}

void ble_set_bg_conn_type(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_SET_BG_CONN_TYPE*>(p_msg);
  bta_dm_le_lower.BTM_BleSetBgConnType(p->bg_conn_type, p->p_select_cback);
}

void ble_set_conn_params(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_CONN_PARAMS*>(p_msg);
  // The message holds the timeout before the latency, while BTM takes the latency first. Both are
  // UINT16, so the compiler would not notice if they were swapped.
  bta_dm_le_lower.BTM_BleSetPrefConnParams(p->peer_bda, p->conn_int_min, p->conn_int_max, p->slave_latency,
                                           p->supervision_tout);
}

void ble_set_scan_params(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_SCAN_PARAMS*>(p_msg);
  bta_dm_le_lower.BTM_BleSetConnScanParams(p->scan_int, p->scan_window);
}

void ble_update_conn_params(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_UPDATE_CONN_PARAM*>(p_msg);
  // A refusal by L2CAP ends in the trace: the message has no callback through which the requester
  // could be told.
  if (!bta_dm_le_lower.L2CA_UpdateBleConnParams(p->bd_addr, p->min_int, p->max_int, p->latency, p->timeout))
    APPL_TRACE_ERROR("Update connection parameter failed!");
}

void ble_config_local_privacy(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_LOCAL_PRIVACY*>(p_msg);
  bta_dm_le_lower.BTM_BleConfigPrivacy(p->privacy_enable);
}

void ble_set_adv_params(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_ADV_PARAMS*>(p_msg);
  // p_dir_bda points into the message itself, which is freed after the action, so the address is
  // there only for the duration of this call.
  bta_dm_le_lower.BTM_BleSetAdvParams(p->adv_int_min, p->adv_int_max, p->p_dir_bda, BTA_DM_BLE_ADV_CHNL_MAP_ALL);
}

void ble_set_adv_config(BT_HDR* p_msg) {
  // The data is still the caller's own, not a copy, so it has to stay valid until this action has
  // run. The callback is called from here, in the BTU task, with BTM's answer as it is; it is not
  // turned into BTA_SUCCESS or BTA_FAILURE as the filter results are.
  auto* p = reinterpret_cast<tBTA_DM_API_SET_ADV_CONFIG*>(p_msg);
  const UINT8 status = p->is_scan_rsp ? bta_dm_le_lower.BTM_BleWriteScanRsp(p->data_mask, p->p_adv_cfg)
                                      : bta_dm_le_lower.BTM_BleWriteAdvData(p->data_mask, p->p_adv_cfg);
  if (p->p_adv_data_cmpl_cback != nullptr) p->p_adv_data_cmpl_cback(status);
}

void ble_set_data_length(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_SET_DATA_LENGTH*>(p_msg);
  if (bta_dm_le_lower.BTM_SetDataChannelPDULength(p->remote_bda, p->tx_data_length) != BTM_SUCCESS)
    APPL_TRACE_WARNING("bta_dm_ble_set_data_len failed");
}

// ----- Vendor requests: a record for the vendor hook ----------------------------------------------

void ble_monitor_link_rssi(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MONITOR_LINK_RSSI*>(p_msg);
  // The record lives on the stack and is gone once the hook returns. It is filled field by field
  // because the address is an array and needs bdaddr_copy.
  tBTA_DM_VS_LINK_RSSI rec;
  bdaddr_copy(rec.peer, p->bd_addr);
  // The message has the mask as INT8. The cast keeps the bit pattern, so -128 becomes 0x80.
  rec.alert_mask = static_cast<UINT8>(p->alert_mask);
  rec.low = p->low;
  rec.range = p->range;
  rec.high = p->high;
  rec.p_cback = p->p_cback;
  bta_sys_vs_evt(BTA_VS_EVT_LINK_RSSI, &rec);
}

void ble_monitor_adv_rssi(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MONITOR_ADV_RSSI*>(p_msg);
  // The initializers go by position. Low, range and high are all INT8, so their order must follow
  // the record's declaration; a mix-up would still compile.
  tBTA_DM_VS_ADV_RSSI rec{static_cast<UINT8>(p->alert_mask), p->low, p->range, p->high, p->p_cback};
  bta_sys_vs_evt(BTA_VS_EVT_ADV_RSSI, &rec);
}

void ble_cfg_filter_cond(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_CFG_FILTER_COND*>(p_msg);
  // The condition is not copied again: the record points at the one in the message, and so at the
  // block behind it. Both last until the device manager frees the message after this action.
  tBTA_DM_VS_CFG_FILTER rec{p->action, p->cond_type, p->p_cond_param, p->p_filt_cond_cback};
  bta_sys_vs_evt(BTA_VS_EVT_CFG_FILTER, &rec);
}

void ble_enable_filter_cond(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_ENABLE_SCAN_FILTER*>(p_msg);
  tBTA_DM_VS_ENABLE_FILTER rec{p->enable, p->p_target, p->p_cback};
  bta_sys_vs_evt(BTA_VS_EVT_ENABLE_FILTER, &rec);
}

void ble_feature_enable(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_FEATURE_ENABLE*>(p_msg);
  tBTA_DM_VS_FEATURE rec{p->hdr.layer_specific, p->enable};
  bta_sys_vs_evt(BTA_VS_EVT_FEATURE, &rec);
}

void ble_enable_adv_inst(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MULTI_ADV_ENB*>(p_msg);
  tBTA_DM_VS_ENABLE_ADV_INST rec{p->p_params, p->p_cback, p->p_ref};
  bta_sys_vs_evt(BTA_VS_EVT_ENABLE_ADV_INST, &rec);
}

void ble_update_adv_inst(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MULTI_ADV_PARAM*>(p_msg);
  tBTA_DM_VS_UPDATE_ADV_INST rec{p->inst_id, p->p_params};
  bta_sys_vs_evt(BTA_VS_EVT_UPDATE_ADV_INST, &rec);
}

void ble_adv_inst_data(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MULTI_ADV_DATA*>(p_msg);
  tBTA_DM_VS_ADV_INST_DATA rec{p->inst_id, p->is_scan_rsp, p->data_mask, p->p_data};
  bta_sys_vs_evt(BTA_VS_EVT_ADV_INST_DATA, &rec);
}

void ble_disable_adv_inst(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_BLE_MULTI_ADV_DISABLE*>(p_msg);
  tBTA_DM_VS_DISABLE_ADV_INST rec{p->inst_id};
  bta_sys_vs_evt(BTA_VS_EVT_DISABLE_ADV_INST, &rec);
}

struct tACTION_ROW {
  UINT16 event;
  tBTA_DM_ACTION* action;
};

// The events this part handles. bta_dm_le_install writes just these slots of the device manager's
// table, so a new LE action takes effect only when it has a row here.
constexpr tACTION_ROW kActions[] = {
    {BTA_DM_API_BLE_STACK_ENABLE_EVT, ble_stack_enable},
    {BTA_DM_API_BLE_SET_BG_CONN_TYPE_EVT, ble_set_bg_conn_type},
    {BTA_DM_API_BLE_CONN_PARAM_EVT, ble_set_conn_params},
    {BTA_DM_API_BLE_SCAN_PARAM_EVT, ble_set_scan_params},
    {BTA_DM_API_UPDATE_CONN_PARAM_EVT, ble_update_conn_params},
    {BTA_DM_API_LOCAL_PRIVACY_EVT, ble_config_local_privacy},
    {BTA_DM_API_BLE_ADV_PARAM_EVT, ble_set_adv_params},
    {BTA_DM_API_BLE_SET_ADV_CONFIG_EVT, ble_set_adv_config},
    {BTA_DM_API_BLE_SET_DATA_LENGTH_EVT, ble_set_data_length},
    {BTA_DM_API_BLE_MONITOR_LINK_RSSI_EVT, ble_monitor_link_rssi},
    {BTA_DM_API_BLE_MONITOR_ADV_RSSI_EVT, ble_monitor_adv_rssi},
    {BTA_DM_API_CFG_FILTER_COND_EVT, ble_cfg_filter_cond},
    {BTA_DM_API_ENABLE_FILTER_COND_EVT, ble_enable_filter_cond},
    {BTA_DM_API_BLE_FEATURE_ENABLE_EVT, ble_feature_enable},
    {BTA_DM_API_BLE_ENABLE_ADV_INST_EVT, ble_enable_adv_inst},
    {BTA_DM_API_BLE_UPDATE_ADV_INST_EVT, ble_update_adv_inst},
    {BTA_DM_API_BLE_CFG_ADV_INST_DATA_EVT, ble_adv_inst_data},
    {BTA_DM_API_BLE_DISABLE_ADV_INST_EVT, ble_disable_adv_inst},
};

// ----- The chip vendor's handler ------------------------------------------------------------------

// BTM's completion of a filter operation goes to the request that waits for it.
void filter_cmpl_cback(UINT8 action, UINT8 cond_type, UINT8 status) {
  // The slot is emptied before the callback runs, so one started request is answered at most once;
  // a further completion finds null and is dropped. Any status other than 0 is reported as
  // BTA_FAILURE.
  tBTA_DM_FILT_COND_CBACK* const p_cback = g_pending_filt_cback;
  g_pending_filt_cback = nullptr;
  if (p_cback != nullptr) p_cback(action, cond_type, status != 0 ? BTA_FAILURE : BTA_SUCCESS);
}

UINT8 vs_feature(const tBTA_DM_VS_FEATURE* p) {
  switch (p->feature) {
    case BTA_DM_BLE_FEATURE_SCATTERNET:
      bta_dm_le_lower.BTM_BleScatternetEnable(p->enable);
      return 1;
    case BTA_DM_BLE_FEATURE_DYNAMIC_SCAN:
      bta_dm_le_lower.BTM_BleDynamicScanEnable(p->enable);
      return 1;
    default:
      APPL_TRACE_ERROR("Unknown featuretype: %d", p->feature);
      return 0;
  }
}

UINT8 vs_enable_filter(const tBTA_DM_VS_ENABLE_FILTER* p) {
  // BTM is given filter_cmpl_cback rather than the requester's callback, because the status has to
  // be translated first. With answer 1 the requester's callback waits in the slot. With any other
  // answer it is called at once: 0 gives BTA_SUCCESS, and 3, for example, gives BTA_FAILURE with
  // condition type 0, as an enable request has none.
  const UINT8 result = bta_dm_le_lower.BTM_BleEnableFilterCondition(p->enable, p->p_target, filter_cmpl_cback);
  if (result == kBtmStarted) {
    g_pending_filt_cback = p->p_cback;
  } else if (p->p_cback != nullptr) {
    p->p_cback(kFilterOpRefused, 0, result != 0 ? BTA_FAILURE : BTA_SUCCESS);
  }
  return result;
}

UINT8 vs_cfg_filter(const tBTA_DM_VS_CFG_FILTER* p) {
  const UINT8 result =
      bta_dm_le_lower.BTM_BleCfgFilterCondition(p->action, p->cond_type, p->p_cond, filter_cmpl_cback);
  if (result == kBtmStarted) {
    g_pending_filt_cback = p->p_cback;
  } else if (p->p_cback != nullptr) {
    p->p_cback(kFilterOpRefused, p->cond_type, result != 0 ? BTA_FAILURE : BTA_SUCCESS);
  }
  // Unlike vs_enable_filter, which returns BTM's answer, this returns 1 whatever BTM said. A
  // refusal reaches the requester through the callback alone.
  return 1;
}

}  // namespace

UINT8 bta_ziva_evt_hdlr(UINT16 event, void* p_data) {
  APPL_TRACE_EVENT("bta_ziva_evt_hdlr :0x%04x", event);
  // The cases below read p_data without checking it, so null is stopped here. The idle report is
  // let through since it falls to the default case, which does not touch p_data.
  if (p_data == nullptr && event != BTA_SYS_VS_EVT_CONN_IDLE) {
    APPL_TRACE_ERROR("Unknown BTA VS event: %d", event);
    return 0;
  }
  switch (event) {
    case BTA_VS_EVT_I2SPCM:
      // For this event p_data is a bare UINT16, the codec, and not one of the records; the other
      // three settings are fixed.
      bta_dm_le_lower.BTM_ConfigI2SPCM(*static_cast<const UINT16*>(p_data), kI2sRole, kI2sSampleRate,
                                       kI2sClockRate);
      return 1;
    case BTA_VS_EVT_FEATURE:
      return vs_feature(static_cast<const tBTA_DM_VS_FEATURE*>(p_data));
    case BTA_VS_EVT_LINK_RSSI: {
      auto* p = static_cast<const tBTA_DM_VS_LINK_RSSI*>(p_data);
      // Answer 3 alone counts as a failure and returns 0; 0, 1 and other answers return 1. The
      // action that sent the record does not look at the result, so a failure shows only in the
      // trace.
      if (bta_dm_le_lower.BTM_BleMonitorLinkRSSI(p->peer, p->alert_mask, p->low, p->range, p->high, p->p_cback) ==
          kBtmNoResources) {
        APPL_TRACE_ERROR("BTM_BleMonitorLinkRSSI failed");
        return 0;
      }
      return 1;
    }
    case BTA_VS_EVT_ADV_RSSI: {
      auto* p = static_cast<const tBTA_DM_VS_ADV_RSSI*>(p_data);
      if (bta_dm_le_lower.BTM_BleMonitorAdvRSSI(p->alert_mask, p->low, p->range, p->high, p->p_cback) ==
          kBtmNoResources) {
        APPL_TRACE_ERROR("BTM_BleMonitorAdvRSSI failed");
        return 0;
      }
      return 1;
    }
    case BTA_VS_EVT_ENABLE_FILTER:
      return vs_enable_filter(static_cast<const tBTA_DM_VS_ENABLE_FILTER*>(p_data));
    case BTA_VS_EVT_CFG_FILTER:
      return vs_cfg_filter(static_cast<const tBTA_DM_VS_CFG_FILTER*>(p_data));
    default:
      // The idle report (4) is then the power manager's; the advertising instances have nothing to
      // do in this system.
      APPL_TRACE_EVENT("Unknown BTA VS event: %d", event);
      return 0;
  }
}

// ----- API ------------------------------------------------------------------------------------------

void BTA_ZivaInit(void) {
  APPL_TRACE_API("BTA_ZivaInit");
  // Starts with no request waiting, so a completion left over from before has no callback to
  // reach.
  g_pending_filt_cback = nullptr;
  bta_sys_vs_hdlr_register(bta_ziva_evt_hdlr);
}

UINT8* BTA_ReadZivaFeatures(void) {
  APPL_TRACE_API("BTA_ReadZivaFeatures");
  // No message is posted here: BTM is read directly in the caller's task and its pointer is handed
  // on.
  return bta_dm_le_lower.BTM_ReadZivaFeatures();
}

void BTA_DmBleCfgFilterCondition(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond,
                                 tBTA_DM_FILT_COND_CBACK* p_cback) {
  // A condition of an unknown type is not copied, since its layout can't be told. The request is
  // still posted, with a null condition, and the type goes along unchanged.
  const bool copy = p_cond != nullptr && cond_type < BTM_BLE_PF_TYPE_MAX;
  const UINT16 extra =
      copy ? static_cast<UINT16>(sizeof(tBTM_BLE_PF_COND_PARAM) + cond_extra_len(cond_type, p_cond)) : 0;
  auto* p_msg = new_msg<tBTA_DM_API_CFG_FILTER_COND>(BTA_DM_API_CFG_FILTER_COND_EVT, extra);
  if (p_msg == nullptr) return;
  p_msg->action = action;
  p_msg->cond_type = cond_type;
  p_msg->p_filt_cond_cback = p_cback;
  if (copy) {
    // The message is laid out as record, condition, then block: p_msg + 1 is the condition, and
    // copy_cond puts the block behind that.
    p_msg->p_cond_param = reinterpret_cast<tBTM_BLE_PF_COND_PARAM*>(p_msg + 1);
    copy_cond(cond_type, p_cond, p_msg->p_cond_param);
  }
  bta_sys_post_msg(p_msg);
}

namespace {
bool inst_ok(UINT8 inst_id) { return inst_id >= BTA_BLE_MULTI_ADV_MIN && inst_id <= BTA_BLE_MULTI_ADV_MAX; }
}  // namespace

// BTA_SUCCESS says that the message was posted, not that an instance is advertising; BTA_FAILURE
// means there was no buffer. The parameters are copied behind the record, so the caller may reuse
// its own on return. Null parameters are accepted and passed on as null.
UINT8 BTA_BleEnableAdvInstance(const tBTA_BLE_ADV_PARAMS* p_params, tBTA_BLE_MULTI_ADV_CBACK* p_cback, void* p_ref) {
  APPL_TRACE_API("BTA_BleEnableAdvInstance");
  const UINT16 extra = p_params != nullptr ? sizeof(tBTA_BLE_ADV_PARAMS) : 0;
  auto* p_msg = new_msg<tBTA_DM_API_BLE_MULTI_ADV_ENB>(BTA_DM_API_BLE_ENABLE_ADV_INST_EVT, extra);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->p_cback = p_cback;
  p_msg->p_ref = p_ref;
  if (p_params != nullptr) {
    p_msg->p_params = reinterpret_cast<tBTA_BLE_ADV_PARAMS*>(p_msg + 1);
    *p_msg->p_params = *p_params;
  }
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

UINT8 BTA_BleUpdateAdvInstParam(UINT8 inst_id, const tBTA_BLE_ADV_PARAMS* p_params) {
  APPL_TRACE_API("BTA_BleUpdateAdvInstParam: %d", inst_id);
  // Checked before the buffer is taken, so a refused id leaves nothing to free.
  if (!inst_ok(inst_id)) return BTA_FAILURE;
  const UINT16 extra = p_params != nullptr ? sizeof(tBTA_BLE_ADV_PARAMS) : 0;
  auto* p_msg = new_msg<tBTA_DM_API_BLE_MULTI_ADV_PARAM>(BTA_DM_API_BLE_UPDATE_ADV_INST_EVT, extra);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->inst_id = inst_id;
  if (p_params != nullptr) {
    p_msg->p_params = reinterpret_cast<tBTA_BLE_ADV_PARAMS*>(p_msg + 1);
    *p_msg->p_params = *p_params;
  }
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

UINT8 BTA_BleCfgAdvInstData(UINT8 inst_id, BOOLEAN is_scan_rsp, UINT16 data_mask, tBTA_BLE_ADV_DATA* p_data) {
  APPL_TRACE_API("BTA_BleCfgAdvInstData: %d", inst_id);
  if (!inst_ok(inst_id)) return BTA_FAILURE;
  auto* p_msg = new_msg<tBTA_DM_API_BLE_MULTI_ADV_DATA>(BTA_DM_API_BLE_CFG_ADV_INST_DATA_EVT);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->inst_id = inst_id;
  p_msg->is_scan_rsp = is_scan_rsp;
  p_msg->data_mask = data_mask;
  // Only the pointer travels, unlike the parameters of the enable and update calls. The caller
  // must keep the data alive until the BTU task has handled the message.
  p_msg->p_data = p_data;
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

UINT8 BTA_BleDisableAdvInstance(UINT8 inst_id) {
  APPL_TRACE_API("BTA_BleDisableAdvInstance: %d", inst_id);
  if (!inst_ok(inst_id)) return BTA_FAILURE;
  auto* p_msg = new_msg<tBTA_DM_API_BLE_MULTI_ADV_DISABLE>(BTA_DM_API_BLE_DISABLE_ADV_INST_EVT);
  if (p_msg == nullptr) return BTA_FAILURE;
  p_msg->inst_id = inst_id;
  bta_sys_post_msg(p_msg);
  return BTA_SUCCESS;
}

// ----- Install ------------------------------------------------------------------------------------

namespace {

// Fills the table during static initialization. Until this constructor has run the pointers are
// null, so initializers in other source files must not call through the table.
struct LowerInit {
  LowerInit() { bta_dm_le_lower_reset(); }
} lower_init;

}  // namespace

void bta_dm_le_lower_reset(void) {
  // The entries go by position and must follow the member order of tBTA_DM_LE_LOWER. Several
  // neighbours have the same signature, such as BTM_BleWriteAdvData and BTM_BleWriteScanRsp, so
  // swapping them would compile and send the data to the wrong call. An entry missing at the end
  // would leave a null pointer.
  bta_dm_le_lower = {
      BTM_BleStackEnable, BTM_BleSetBgConnType, BTM_BleSetPrefConnParams, BTM_BleSetConnScanParams,
      L2CA_UpdateBleConnParams, BTM_BleConfigPrivacy, BTM_BleSetAdvParams, BTM_BleWriteAdvData,
      BTM_BleWriteScanRsp, BTM_SetDataChannelPDULength,
      BTM_ConfigI2SPCM, BTM_BleScatternetEnable, BTM_BleDynamicScanEnable, BTM_BleMonitorLinkRSSI,
      BTM_BleMonitorAdvRSSI, BTM_BleEnableFilterCondition, BTM_BleCfgFilterCondition, BTM_ReadZivaFeatures,
      BTM_SyncStack, BTM_SyncBtaRsp, BTM_RegIpcEvtHandler,
  };
}

void bta_dm_le_install(tBTA_DM_ACTION** actions) {
  g_pending_filt_cback = nullptr;
  // The low byte of the event is the slot: BTA_DM_API_BLE_FEATURE_ENABLE_EVT, 0x012F, goes to slot
  // 47. The highest row here is 0x0133, slot 51, so the array passed in must reach at least that
  // far. Slots without a row keep what they had.
  for (const tACTION_ROW& row : kActions) actions[row.event & 0x00FF] = row.action;
}
