// Coexistence with other 2.4 GHz radios: the BR/EDR AFH host channel classification, the LE host
// channel classification and the MWS coexistence commands, each completion reported to the one
// registered coexistence callback.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"

namespace {

// Turns coexistence settings into HCI commands and passes the controller's answers to the callback
// held in btm_cb. A setter returns as soon as its command is handed down, so BTM_SUCCESS means
// sent, not accepted by the controller. The outcome arrives later through btm_coex_cmd_complete or
// btm_coexist_status_fail, which both end in complete(), where the opcode selects the event and
// the layout of its data. The AFH part also stores the disabled channel range in btm_cb.devcb,
// from where it is applied again after a reset.
constexpr UINT16 HCI_SET_AFH_HOST_CHNL_CLASS = 0x0C3F;
constexpr UINT16 HCI_SET_EXT_FRAME_CONFIG = 0x0C6F;
constexpr UINT16 HCI_SET_MWS_SIGNALING = 0x0C70;
constexpr UINT16 HCI_SET_MWS_TRANSPORT_LAYER = 0x0C71;
constexpr UINT16 HCI_SET_MWS_SCAN_FREQ_TABLE = 0x0C72;

// Page 0 bits that allow the host to classify channels.
bool afh_classification_supported(void) {
  // One of the three bits is enough: AFH capable as master, AFH classification as master (both
  // byte 5), or AFH classification as slave (byte 4). Until the first feature read-out the page is
  // zero and the answer is no.
  const UINT8* p = btm_cb.devcb.local_lmp_features[0];
  return (p[5] & 0x08) || (p[5] & 0x10) || (p[4] & 0x10);
}

// Without a registered callback the result is dropped. p_data points to storage that ends with the
// report, so a callback that needs it later must copy it.
void report(UINT8 event, UINT8 controller_id, void* p_data) {
  if (btm_cb.p_coex_cback != nullptr) btm_cb.p_coex_cback(event, controller_id, p_data);
}

// Writes the low byte first, as HCI expects, and moves the caller's pointer on by two: 0x0962 goes
// out as 62 09.
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}

// The transport layer query: per transport its layer and a baud-rate count, then the rates toward
// the MWS and then the rates from it, transport by transport. Only the first 10 transports and 20
// rates of each are kept; the rest are read past.
void parse_mws_trans_layer(LeReader& r, tBTM_MWS_TRANS_LAYER_CFG& cfg) {
  const UINT8 num = r.U8();
  cfg.num_transports = num;
  const UINT8 kept = num > BTM_MWS_MAX_TRANSPORTS ? BTM_MWS_MAX_TRANSPORTS : num;
  if (num > BTM_MWS_MAX_TRANSPORTS)
    BTM_TRACE_WARNING(
        "btm_get_mws_trans_layer_cmplt() too many transports (0x%02x), accept data for %d firsts only",
        num, BTM_MWS_MAX_TRANSPORTS);
  // Sized for the largest count one byte can carry, because the counts of transports that are not
  // kept are needed again to step over their rates.
  UINT8 counts[255] = {};
  // All num entries have to be consumed, stored or not: the rate lists start only after the last
  // of them.
  for (UINT8 i = 0; i < num; ++i) {
    const UINT8 layer = r.U8();
    counts[i] = r.U8();
    if (i < kept) cfg.transport_layer[i] = layer;
  }
  for (UINT8 i = 0; i < kept; ++i) {
    // The configuration gets the limited count while counts[] keeps the one received. With 25
    // rates, 20 are stored but the loops below must still read 25.
    cfg.num_baud_rates[i] = counts[i];
    if (counts[i] > BTM_MWS_MAX_BAUD_RATES) {
      BTM_TRACE_WARNING(
          "btm_get_mws_trans_layer_cmplt() too many baud rates (0x%02x) for layer[%d], accept data "
          "for %d firsts only",
          counts[i], i, BTM_MWS_MAX_BAUD_RATES);
      cfg.num_baud_rates[i] = BTM_MWS_MAX_BAUD_RATES;
    }
  }
  // The whole list toward the MWS comes before the list from it, so the order of these two
  // pointers is the wire order.
  UINT32* dirs[2] = {cfg.to_mws_baud_rate, cfg.from_mws_baud_rate};
  for (UINT32* out : dirs) {
    // Kept rates are packed without gaps. With counts 3, 25 and 2 the transports start at index 0,
    // 3 and 3 + 20 = 23, so a reader must add up num_baud_rates to find one.
    int n = 0;
    for (UINT8 i = 0; i < num; ++i) {
      for (UINT8 k = 0; k < counts[i]; ++k) {
        const UINT32 rate = r.U32();
        if (i < kept && k < BTM_MWS_MAX_BAUD_RATES) out[n++] = rate;
      }
    }
  }
}

// Shared end of both answer paths; p starts at the status byte. An opcode outside the list
// produces no report.
void complete(UINT16 opcode, const UINT8* p, UINT16 len, UINT8 id) {
  LeReader r(p, len);
  UINT8 status = r.U8();
  // An empty answer has no status byte to read and is reported as failure 0xFF.
  if (!r.ok()) status = 0xFF;
  switch (opcode) {
    case HCI_SET_AFH_HOST_CHNL_CLASS:
      report(BTM_COEX_AFH_HOST_CHNL_CLASS_EVT, id, &status);
      return;
    case HCI_BLE_SET_HOST_CHNL_CLASS:
      report(BTM_COEX_BLE_HOST_CHNL_CLASS_EVT, id, &status);
      return;
    case HCI_SET_MWS_CHANNEL_PARAMETERS:
      report(BTM_COEX_MWS_CHAN_PARAMS_EVT, id, &status);
      return;
    case HCI_SET_EXT_FRAME_CONFIG:
      report(BTM_COEX_EXT_FRAME_CFG_EVT, id, &status);
      return;
    case HCI_SET_MWS_SIGNALING: {
      tBTM_MWS_SIGNALING_RESULT res = {};
      res.status = status;
      // The values follow only a zero status; a refused command carries nothing but its status.
      if (status == 0) {
        for (UINT16& v : res.values) v = r.U16();
        // A short answer is a failed one: no half-filled values.
        if (!r.ok()) {
          std::memset(&res, 0, sizeof(res));
          res.status = 0xFF;
        }
      }
      report(BTM_COEX_MWS_SIGNALING_EVT, id, &res);
      return;
    }
    case HCI_SET_MWS_TRANSPORT_LAYER:
      report(BTM_COEX_MWS_TRANS_LAYER_EVT, id, &status);
      return;
    case HCI_SET_MWS_SCAN_FREQ_TABLE:
      report(BTM_COEX_MWS_SCAN_FREQ_TABLE_EVT, id, &status);
      return;
    case HCI_SET_MWS_PATTERN_CONFIGURATION:
      report(BTM_COEX_MWS_PATTERN_CFG_EVT, id, &status);
      return;
    case HCI_GET_MWS_TRANS_LAYER_CFG: {
      // The braces zero the structure, so a failed query delivers its status with empty tables.
      auto* cfg = new tBTM_MWS_TRANS_LAYER_CFG{};
      cfg->status = status;
      if (status == 0) {
        parse_mws_trans_layer(r, *cfg);
        // One check after the whole parse is enough, since a read past the end leaves the reader
        // marked. The partly filled tables are then wiped.
        if (!r.ok()) {
          *cfg = {};
          cfg->status = 0xFF;
        }
      }
      report(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, id, cfg);
      // The configuration ends here, so the callback must not hold on to the pointer.
      delete cfg;
      return;
    }
    default:
      return;
  }
}

}  // namespace

void btm_coex_cmd_complete(UINT16 opcode, const UINT8* p, UINT16 len, UINT8 controller_id) {
  complete(opcode, p, len, controller_id);
}

// Feeds the status of a failed command through complete() as a one-byte answer, so the callback
// sees the same event as for a completion with an error. The list has to name each opcode that
// complete() handles; one left out would only be logged.
void btm_coexist_status_fail(UINT16 opcode, UINT8 status, UINT8 controller_id) {
  switch (opcode) {
    case HCI_SET_AFH_HOST_CHNL_CLASS:
    case HCI_SET_MWS_CHANNEL_PARAMETERS:
    case HCI_SET_EXT_FRAME_CONFIG:
    case HCI_SET_MWS_SIGNALING:
    case HCI_SET_MWS_TRANSPORT_LAYER:
    case HCI_SET_MWS_SCAN_FREQ_TABLE:
    case HCI_SET_MWS_PATTERN_CONFIGURATION:
    case HCI_GET_MWS_TRANS_LAYER_CFG:
    case HCI_BLE_SET_HOST_CHNL_CLASS:
      complete(opcode, &status, 1, controller_id);
      return;
    default:
      BTM_TRACE_WARNING("BTM: btm_coexist_status_fail() opcode 0x%04x, status 0x%02x, ctr_id 0x%02x",
                        opcode, status, controller_id);
  }
}

// In the map a set bit leaves a channel usable and a clear bit excludes it. The buffer needs
// BTM_AFH_CHNL_MAP_SIZE bytes and stays untouched when FALSE is returned.
BOOLEAN BTM_BuildAfhChannelClass(UINT8* channel_map, UINT8 first, UINT8 last) {
  BTM_TRACE_API("BTM_BuildAfhChannelClass first: %d (%d) last: %d (%d)", first,
                btm_cb.devcb.first_disabled_channel, last, btm_cb.devcb.last_disabled_channel);
  if (last < first || last > BTM_AFH_MAX_CHANNEL) return FALSE;
  std::memset(channel_map, 0xFF, BTM_AFH_CHNL_MAP_SIZE);
  channel_map[BTM_AFH_CHNL_MAP_SIZE - 1] = 0x7F;  // channel 79 is reserved
  // Channel ch is bit ch % 8 of byte ch / 8. The range 10 to 12 clears bits 2 to 4 of byte 1,
  // turning 0xFF into 0xE3.
  for (int ch = first; ch <= last; ++ch) channel_map[ch / 8] &= static_cast<UINT8>(~(1u << (ch % 8)));
  return TRUE;
}

UINT8 BTM_SetAfhChannelClass(const UINT8* channel_map) {
  if (!afh_classification_supported()) {
    BTM_TRACE_WARNING("HCI_SET_AFH_CHANNELS is not supported by the device");
    return BTM_MODE_UNSUPPORTED;
  }
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  return btsnd_hcic_set_afh_host_channel_class(channel_map) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_BuildAndSetAfhChannelClass(UINT8 first, UINT8 last) {
  UINT8 map[BTM_AFH_CHNL_MAP_SIZE];
  if (!BTM_BuildAfhChannelClass(map, first, last)) {
    BTM_TRACE_WARNING("BTM_BuildAndSetAfhChannelClass failed to build map for first: %d, last: %d",
                      first, last);
    return BTM_ILLEGAL_VALUE;
  }
  const UINT8 result = BTM_SetAfhChannelClass(map);
  // The range is recorded only after the command went out, so a refused request leaves the earlier
  // range in place for the next reset.
  if (result != BTM_SUCCESS) return result;
  btm_cb.devcb.first_disabled_channel = first;
  btm_cb.devcb.last_disabled_channel = last;
  return BTM_SUCCESS;
}

UINT8 BTM_SetBleChannelClass(const UINT8* channel_map) {
  return btsnd_hcic_ble_set_host_chnl_class(channel_map) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void BTM_RegisterCoexCback(tBTM_COEX_CBACK* p_cback) { btm_cb.p_coex_cback = p_cback; }

UINT8 BTM_SetMwsChannParam(UINT8 controller_id, const tBTM_MWS_CHANN_PARAMS* p_params) {
  tBTM_MWS_CHANN_PARAMS c = *p_params;
  // One enable byte, four 16-bit fields and one type byte: 1 + 4 * 2 + 1 = 10. A further field
  // needs a larger block.
  UINT8 block[10];
  UINT8* p = block;
  *p++ = c.enable;
  put16(p, c.rx_center_freq);
  put16(p, c.tx_center_freq);
  put16(p, c.rx_bandwidth);
  put16(p, c.tx_bandwidth);
  *p++ = c.channel_type;
  return btsnd_hcic_set_mws_chann_param(controller_id, block) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetExtFrameConfig(UINT8 controller_id, const tBTM_EXT_FRAME_CONFIG* p_config) {
  // A copy lets the count be cut without changing the caller's struct.
  tBTM_EXT_FRAME_CONFIG c = *p_config;
  if (c.num_periods > BTM_MWS_MAX_PERIODS) {
    BTM_TRACE_WARNING("BTM_SetExtFrameConfig() ext_num_periods %d is too big. Only the first %d are processed",
                      c.num_periods, BTM_MWS_MAX_PERIODS);
    c.num_periods = BTM_MWS_MAX_PERIODS;
  }
  tHCI_EXT_FRAME_CONFIG cfg = {};
  cfg.frame_duration = c.frame_duration;
  cfg.frame_sync_assert_offset = c.frame_sync_assert_offset;
  cfg.frame_sync_assert_jitter = c.frame_sync_assert_jitter;
  cfg.num_periods = c.num_periods;
  // The parallel duration and type arrays become one list of pairs; the limited count bounds the
  // index.
  for (int i = 0; i < c.num_periods; ++i) cfg.periods[i] = {c.period_duration[i], c.period_type[i]};
  return btsnd_hcic_set_ext_frame_config(controller_id, &cfg) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetMwsSignaling(UINT8 controller_id, const tBTM_MWS_SIGNALING* p_signaling) {
  UINT8 block[2 * BTM_MWS_SIGNALING_VALUES];
  UINT8* p = block;
  for (UINT16 v : p_signaling->values) put16(p, v);
  return btsnd_hcic_set_mws_signaling(controller_id, block) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetMwsTransportLayer(UINT8 controller_id, const tBTM_MWS_TRANS_LAYER* p_layer) {
  const tBTM_MWS_TRANS_LAYER c = *p_layer;
  return btsnd_hcic_set_mws_trans_layer(controller_id, c.transport_layer, c.to_mws_baud_rate,
                                        c.from_mws_baud_rate)
             ? BTM_SUCCESS
             : BTM_NO_RESOURCES;
}

UINT8 BTM_SetMwsScanFrequencyTable(UINT8 controller_id, const tBTM_MWS_SCAN_FREQ_TABLE* p_table) {
  tBTM_MWS_SCAN_FREQ_TABLE c = *p_table;
  if (c.num_scan_frequencies > BTM_MWS_MAX_SCAN_FREQS) {
    BTM_TRACE_WARNING(
        "BTM_SetMwsScanFrequencyTable() num_scan_frequencies %d is too big. Only the first %d are processed",
        c.num_scan_frequencies, BTM_MWS_MAX_SCAN_FREQS);
    // Entries past the limit are dropped and the rest is still sent, so an over-long table does
    // not fail the call.
    c.num_scan_frequencies = BTM_MWS_MAX_SCAN_FREQS;
  }
  tHCI_MWS_SCAN_FREQ_TABLE t = {};
  t.num_freqs = c.num_scan_frequencies;
  for (int i = 0; i < c.num_scan_frequencies; ++i) t.freqs[i] = {c.scan_freq_low[i], c.scan_freq_high[i]};
  return btsnd_hcic_set_mws_scan_freq_table(controller_id, &t) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetMwsPatternConfiguration(UINT8 controller_id, const tBTM_MWS_PATTERN_CONFIG* p_config) {
  tBTM_MWS_PATTERN_CONFIG c = *p_config;
  if (c.pattern_num_intervals > BTM_MWS_MAX_INTERVALS) {
    BTM_TRACE_WARNING(
        "BTM_SetMwsPatternConfiguration() pattern_num_intervals %d is too big. Only the first %d are processed",
        c.pattern_num_intervals, BTM_MWS_MAX_INTERVALS);
    c.pattern_num_intervals = BTM_MWS_MAX_INTERVALS;
  }
  tHCI_MWS_PATTERN_CONFIG cfg = {};
  cfg.pattern_index = c.pattern_index;
  cfg.num_intervals = c.pattern_num_intervals;
  for (int i = 0; i < c.pattern_num_intervals; ++i) cfg.intervals[i] = {c.interval_duration[i], c.interval_type[i]};
  return btsnd_hcic_set_mws_pattern_config(controller_id, &cfg) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// The answer comes as BTM_COEX_GET_MWS_TRANS_LAYER_EVT, with data that is valid only inside the
// callback.
UINT8 BTM_GetMwsTransportLayerConfiguration(UINT8 controller_id) {
  return btsnd_hcic_get_mws_trans_layer_config(controller_id) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}
