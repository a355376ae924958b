// Device control: the controller reset and read-out sequence, the device-control timer, and the
// local device's identity and controller read-outs. Completions run in the BTU task.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

// Brings the controller up and answers for the local device. btm_core_init or BTM_DeviceReset
// sends the HCI reset; btm_reset_complete then starts a chain of read-outs in which a completion
// handler stores its values in btm_cb.devcb and issues the next command, until
// btm_reset_ctrlr_complete sets the state to READY, decodes the feature pages and calls the
// waiting callbacks. One timer guards the steps, and its expiry starts the reset over. Name and
// stored-key requests keep their callback in a single slot each, and btm_devctl_install_seams
// connects the handlers to BTU.
tBTM_CB btm_cb;

namespace {

// Packet types (a set EDR bit means "may not be used").
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_DM1_DH1 = 0x0018;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_3_SLOT = 0x0C00;
constexpr UINT16 BTM_ACL_PKT_TYPES_MASK_5_SLOT = 0xC000;
// Equals 0x0018 | 0x0C00 | 0xC000, that is 1, 3 and 5 slots with no EDR type excluded. It stands
// until page 0 has been decoded.
constexpr UINT16 BTM_ACL_PKT_TYPES_DEFAULT = 0xCC18;
// Excludes 2 Mb/s at 1, 3 and 5 slots: 0x0002 | 0x0100 | 0x1000. The next mask does the same for 3
// Mb/s with 0x0004 | 0x0200 | 0x2000.
constexpr UINT16 BTM_ACL_PKT_TYPES_NO_2_DH1 = 0x1102;
constexpr UINT16 BTM_ACL_PKT_TYPES_NO_3_DH1 = 0x2204;
// Excludes the 3-slot packets of both EDR rates, 0x0100 | 0x0200; the next mask does so for 5
// slots.
constexpr UINT16 BTM_ACL_PKT_TYPES_NO_EDR_3_SLOT = 0x0300;
constexpr UINT16 BTM_ACL_PKT_TYPES_NO_EDR_5_SLOT = 0x3000;
constexpr UINT16 BTM_SCO_PKT_TYPES_DEFAULT = 0x003F;
constexpr UINT16 BTM_SCO_PKT_TYPE_HV1 = 0x0001;
constexpr UINT16 BTM_SCO_PKT_TYPE_HV2 = 0x0002;
constexpr UINT16 BTM_SCO_PKT_TYPE_HV3 = 0x0004;
constexpr UINT16 BTM_SCO_PKT_TYPE_EV3 = 0x0008;
constexpr UINT16 BTM_SCO_PKT_TYPE_EV4 = 0x0010;
constexpr UINT16 BTM_SCO_PKT_TYPE_EV5 = 0x0020;
// Set bits exclude here as well: 0x0040 is 2-EV3 and 0x0100 is 2-EV5. The mask below holds only
// 0x0100, so it shuts out the multi-slot type and leaves 2-EV3 usable. The two 3 Mb/s masks follow
// the same pattern.
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_2_EV = 0x0140;
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_2_EV3 = 0x0100;
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_3_EV = 0x0280;
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_3_EV3 = 0x0200;

// Host buffers announced to the controller (no answer is awaited).
constexpr UINT16 BTM_HOST_ACL_LEN = 1691;
constexpr UINT8 BTM_HOST_SCO_LEN = 255;
constexpr UINT16 BTM_HOST_ACL_NUM = 20;
constexpr UINT16 BTM_HOST_SCO_NUM = 10;
// Scan parameters after a reset, in slots.
constexpr UINT16 BTM_DEFAULT_INQ_SCAN_WINDOW = 18;
// A slot lasts 0.625 ms, so 2048 slots are 1.28 s, the page scan interval of 4096 is 2.56 s and a
// window of 18 is 11.25 ms.
constexpr UINT16 BTM_DEFAULT_INQ_SCAN_INTERVAL = 2048;
constexpr UINT16 BTM_DEFAULT_PAGE_SCAN_WINDOW = 18;
constexpr UINT16 BTM_DEFAULT_PAGE_SCAN_INTERVAL = 4096;
constexpr UINT8 BTM_SCAN_TYPE_INTERLACED = 1;
// LE events 1 to 11 on.
constexpr BT_OCTET8 BTM_BLE_EVENT_MASK = {0, 0, 0, 0, 0, 0, 0x07, 0xFF};
constexpr UINT16 BTM_BLE_RPA_TIMEOUT_SEC = 900;
constexpr UINT8 BTM_SEC_MODE_SC = 4;
constexpr DEV_CLASS BTM_DEFAULT_DEV_CLASS = {0x00, 0x1F, 0x00};
// An entry takes 6 address and 16 key bytes. With the count byte, 11 entries need 1 + 11 * 22 =
// 243 bytes, while 12 would need 265 and exceed the 255 parameter bytes of an HCI command.
constexpr UINT8 BTM_MAX_STORED_KEYS_PER_CMD = 11;
constexpr UINT8 BTM_INQ_RESULT_STANDARD_RSSI = 1;
constexpr UINT8 BTM_INQ_RESULT_EXTENDED = 2;
constexpr UINT16 ACL_HDR_SIZE = 4;
// Test mode: connectable and generally discoverable.
constexpr UINT16 BTM_CONNECTABLE = 1;
constexpr UINT16 BTM_GENERAL_DISCOVERABLE = 2;
constexpr UINT16 BTM_TEST_SCAN_WINDOW = 18;
constexpr UINT16 BTM_TEST_PAGE_SCAN_INTERVAL = 800;
constexpr UINT16 BTM_TEST_INQ_SCAN_INTERVAL = 2048;

// Feature bits of page 0 (byte, mask).
struct tFEATURE_BIT {
  UINT8 byte;
  UINT8 mask;
};
constexpr tFEATURE_BIT F_3_SLOT = {0, 0x01};
constexpr tFEATURE_BIT F_5_SLOT = {0, 0x02};
constexpr tFEATURE_BIT F_SWITCH = {0, 0x20};
constexpr tFEATURE_BIT F_HOLD = {0, 0x40};
constexpr tFEATURE_BIT F_SNIFF = {0, 0x80};
constexpr tFEATURE_BIT F_PARK = {1, 0x01};
constexpr tFEATURE_BIT F_SCO = {1, 0x08};
constexpr tFEATURE_BIT F_HV2 = {1, 0x10};
constexpr tFEATURE_BIT F_HV3 = {1, 0x20};
constexpr tFEATURE_BIT F_EDR_2MB = {3, 0x02};
constexpr tFEATURE_BIT F_EDR_3MB = {3, 0x04};
constexpr tFEATURE_BIT F_AFH_CAP_SLAVE = {4, 0x08};
constexpr tFEATURE_BIT F_RSSI_INQ = {3, 0x40};
constexpr tFEATURE_BIT F_EV3 = {3, 0x80};
constexpr tFEATURE_BIT F_EV4 = {4, 0x01};
constexpr tFEATURE_BIT F_EV5 = {4, 0x02};
constexpr tFEATURE_BIT F_AFH_CLASS_SLAVE = {4, 0x10};
constexpr tFEATURE_BIT F_LE = {4, 0x40};
constexpr tFEATURE_BIT F_EDR_3_SLOT = {4, 0x80};
constexpr tFEATURE_BIT F_EDR_5_SLOT = {5, 0x01};
constexpr tFEATURE_BIT F_AFH_CAP_MASTER = {5, 0x08};
constexpr tFEATURE_BIT F_AFH_CLASS_MASTER = {5, 0x10};
constexpr tFEATURE_BIT F_ESCO_2MB = {5, 0x20};
constexpr tFEATURE_BIT F_ESCO_3MB = {5, 0x40};
constexpr tFEATURE_BIT F_ESCO_3_SLOT = {5, 0x80};
constexpr tFEATURE_BIT F_EIR = {6, 0x01};
constexpr tFEATURE_BIT F_SIMUL_LE_BR = {6, 0x02};
constexpr tFEATURE_BIT F_SSP = {6, 0x08};
constexpr tFEATURE_BIT F_NON_FLUSH_PB = {6, 0x40};
constexpr tFEATURE_BIT F_EXTENDED = {7, 0x80};
// Page 1, byte 0: LE supported by the host.
constexpr tFEATURE_BIT F1_LE_HOST = {0, 0x02};
// Supported commands: Read_Local_Extended_Features.
constexpr tFEATURE_BIT C_READ_LOCAL_EXT_FEATURES = {14, 0x40};
// LE features byte 0.
constexpr UINT8 LE_FEAT_DATA_LEN_EXT = 0x20;
constexpr UINT8 LE_FEAT_LL_PRIVACY = 0x40;

// The bit must belong to the array passed in. The F_ and F1_ bits index an 8-byte feature page,
// while C_READ_LOCAL_EXT_FEATURES points at byte 14 of the supported-command table.
bool has(const UINT8* page, tFEATURE_BIT f) { return (page[f.byte] & f.mask) != 0; }
UINT8* page0() { return btm_cb.devcb.local_lmp_features[0]; }

tBTM_DEVCB& dev() { return btm_cb.devcb; }

// ----- Device-control timer ------------------------------------------------------------------

void start_dev_timer(UINT32 seconds) {
  dev().reset_timer.param = BTM_DEV_TLE_RESET;
  btu_start_timer(&dev().reset_timer, BTU_TTYPE_BTM_DEV_CTL, seconds);
}

// ----- Reset sequence steps ------------------------------------------------------------------

void btm_get_local_features(void) {
  BTM_TRACE_DEBUG("Start reading local supported features");
  btm_dev_restart_step_timer();
  btsnd_hcic_read_local_features();
}

void btm_get_local_ext_features(UINT8 page) {
  btm_dev_restart_step_timer();
  btsnd_hcic_read_local_ext_features(page);
}

void btm_finish_reset_sequence(void) {
  if (btu_cb.p_vendor_cback != nullptr && btm_vnd_cback != nullptr) {
    // The vendor extension runs its own tail and completes the reset itself.
    btm_vnd_cback(BTM_VND_EVT_RESET_SEQ_DONE, nullptr);
    return;
  }
  btm_reset_ctrlr_complete();
}

// The mask is sent without a step timer and its completion is not awaited; the sequence is
// finished right behind it.
void btm_ble_set_event_mask_and_finish(void) {
  btsnd_hcic_ble_set_evt_mask(BTM_BLE_EVENT_MASK);
  btm_finish_reset_sequence();
}

void btm_read_ble_default_data_length(void) {
  BTM_TRACE_DEBUG("btm_read_ble_default_data_length ");
  btm_dev_restart_step_timer();
  btsnd_hcic_ble_read_dflt_data_length();
}

void btm_start_le_part(void) {
  BTM_TRACE_DEBUG("btm_read_ble_wl_size ");
  btm_dev_restart_step_timer();
  btsnd_hcic_ble_read_white_list_size();
}

// Works through the flags one command at a time and is entered again after each completion. With
// SSP, LE and the re-read flag set, it writes the pairing mode, then the LE host support, then
// reads page 1 again. Only with no flag left does it choose between the LE read-outs and the end
// of the sequence.
void btm_issue_host_support_for_lmp_features(void) {
  const UINT8 flags = dev().lmp_features_host_may_support;
  BTM_TRACE_DEBUG("btm_issue_host_support_for_lmp_features lmp_features_host_may_support: 0x%02x",
                  flags);
  if (flags & BTM_HOST_MAY_SUPP_SSP) {
    btm_dev_restart_step_timer();
    btsnd_hcic_write_simple_pairing_mode(1);
    return;
  }
  if (flags & BTM_HOST_MAY_SUPP_LE) {
    btm_dev_restart_step_timer();
    // Both LE flags travel in this one command, so sink_host_support clears them together.
    btsnd_hcic_ble_write_host_supported(1, (flags & BTM_HOST_MAY_SUPP_SIMULT_BR_LE) ? 1 : 0);
    return;
  }
  // This flag is not cleared here. on_read_ext_features needs it to tell the second read of page 1
  // from the first one.
  if (flags & BTM_RE_READ_1ST_PAGE) {
    btm_get_local_ext_features(1);
    return;
  }
  if (flags != 0) {
    BTM_TRACE_ERROR(
        "btm_issue_host_support_for_lmp_features lmp_features_host_may_support: 0x%02x. This is "
        "unexpected.",
        flags);
    return;
  }
  // Page 1 decides, not the LE bit of page 0: LE is set up only if the controller shows host
  // support as switched on.
  if (btm_le_host_supported())
    btm_start_le_part();
  else
    btm_finish_reset_sequence();
}

void btm_host_feature_step(void) {
  UINT8 flags = 0;
  if (has(page0(), F_SSP)) flags |= BTM_HOST_MAY_SUPP_SSP;
  if (has(page0(), F_LE)) {
    flags |= BTM_HOST_MAY_SUPP_LE;
    if (has(page0(), F_SIMUL_LE_BR)) flags |= BTM_HOST_MAY_SUPP_SIMULT_BR_LE;
  }
  // The writes change the host bits that the controller reports in page 1, so the cached page has
  // to be fetched again after them. With neither SSP nor LE there is nothing to write and no
  // re-read.
  if (flags != 0) flags |= BTM_RE_READ_1ST_PAGE;
  dev().lmp_features_host_may_support = flags;
  btm_issue_host_support_for_lmp_features();
}

// Each handler gets the return parameters (status first); the table checks the minimum length of
// a successful answer, so a short answer counts as a failure.
void on_read_buffer_size(LeReader& r, bool ok) {
  // A failed read leaves the sizes as they were and the sequence still goes on with the next
  // commands.
  if (ok) {
    const UINT16 acl_len = r.U16();
    r.U8();  // SCO data length
    const UINT16 acl_num = r.U16();
    // The transport fragments to this size and L2CAP fills its HCI headers from the same number,
    // so both follow the controller's answer together.
    btu_cb.hcit_acl_data_size = acl_len;
    // The packet size covers the 4-byte ACL header: a data length of 1021 gives 1025.
    btu_cb.hcit_acl_pkt_size = static_cast<UINT16>(acl_len + ACL_HDR_SIZE);
    dev().acl_buf_count = acl_num;
    btm_devctl_seams.l2c_link_set_xmit_window(acl_num);
    btsnd_hcic_set_host_buf_size(BTM_HOST_ACL_LEN, BTM_HOST_SCO_LEN, BTM_HOST_ACL_NUM,
                                 BTM_HOST_SCO_NUM);
  }
  btm_dev_restart_step_timer();
  btsnd_hcic_read_local_ver(LOCAL_BR_EDR_CONTROLLER_ID);
  // Sent beside the version read and not as a step of its own. Its table entry is unsupervised, so
  // its completion does not stop the timer that guards the version read.
  btsnd_hcic_read_bd_addr();
  btm_devctl_seams.btm_pm_reset();
}

void on_read_local_version(LeReader& r, bool ok) {
  if (ok) {
    tBTM_VERSION_INFO& v = dev().local_version;
    v.hci_version = r.U8();
    v.hci_revision = r.U16();
    v.lmp_version = r.U8();
    v.manufacturer = r.U16();
    v.lmp_subversion = r.U16();
  }
  // HCI version 2 is Bluetooth 1.2, the first with the supported-commands read, so older
  // controllers skip that step. If the version read failed, the stored value decides, which is 0
  // after a fresh start.
  if (dev().local_version.hci_version < 2) {
    btm_get_local_features();
  } else {
    BTM_TRACE_DEBUG("Start reading local supported commands");
    btm_dev_restart_step_timer();
    btsnd_hcic_read_local_supported_cmds(LOCAL_BR_EDR_CONTROLLER_ID);
  }
}

void on_read_supported_cmds(LeReader& r, bool ok, UINT8 status) {
  BTM_TRACE_DEBUG("btm_read_local_supported_cmds_complete status (0x%02x)", status);
  if (ok)
    for (UINT8& b : dev().supported_cmds) b = r.U8();
  // The sequence continues even without the command table. The table then keeps its earlier
  // content, and after a fresh start its zeros make on_read_local_features skip the extended
  // pages.
  btm_get_local_features();
}

void on_read_local_features(LeReader& r, bool ok) {
  // Without page 0 nothing else can be decided: the device is not reported up.
  if (!ok) {
    btm_dev_stop_timer();
    return;
  }
  for (UINT8& b : dev().local_lmp_features[0]) b = r.U8();
  // Both are needed: the feature bit says that further pages exist, the command bit that the
  // controller can be asked for them.
  if (has(page0(), F_EXTENDED) && has(dev().supported_cmds, C_READ_LOCAL_EXT_FEATURES)) {
    BTM_TRACE_DEBUG("Start reading local extended features");
    btm_get_local_ext_features(1);
  } else {
    btm_host_feature_step();
  }
}

void on_read_ext_features(LeReader& r, bool ok, UINT8 status) {
  if (!ok) {
    BTM_TRACE_ERROR("btm_read_local_ext_features_complete status = 0x%02X", status);
    // Without the extended pages the work goes on from page 0 alone, so this failure does not hold
    // up the start.
    btm_host_feature_step();
    return;
  }
  const UINT8 page = r.U8();
  const UINT8 max_page = r.U8();
  if (page > HCI_EXT_FEATURES_PAGE_MAX) {
    BTM_TRACE_ERROR("btm_read_local_ext_features_complete page=%d unknown", page);
    btm_dev_stop_timer();
    return;
  }
  for (UINT8& b : dev().local_lmp_features[page]) b = r.U8();
  // This is the second read of page 1, after the host-support writes, when the re-read flag is the
  // only one left. Clearing it before the call lets btm_issue_host_support_for_lmp_features move
  // on rather than ask for the page once more.
  if (page == 1 && dev().lmp_features_host_may_support == BTM_RE_READ_1ST_PAGE) {
    dev().lmp_features_host_may_support = 0;
    btm_issue_host_support_for_lmp_features();
    return;
  }
  if (page == 1 && dev().lmp_features_host_may_support == BTM_RE_READ_1ST_PAGE_LE_CHANGE) {
    dev().lmp_features_host_may_support = 0;
    btm_dev_stop_timer();
    return;
  }
  // The walk ends at the controller's last page or at the last one the local array can hold,
  // whichever comes first.
  if (page == max_page || page == HCI_EXT_FEATURES_PAGE_MAX) {
    BTM_TRACE_DEBUG("BTM reached last extended features page (%d)", page);
    btm_host_feature_step();
    return;
  }
  BTM_TRACE_DEBUG("BTM reads next extended features page (%d)", page + 1);
  btm_get_local_ext_features(static_cast<UINT8>(page + 1));
}

void on_read_bd_addr(LeReader& r, bool ok) {
  if (!ok) return;
  // The address arrives lowest byte first and is kept highest byte first, so the index runs
  // downward.
  for (int i = BD_ADDR_LEN - 1; i >= 0; --i) dev().local_addr[i] = r.U8();
}

void on_ble_white_list_size(LeReader& r, bool ok) {
  BTM_TRACE_DEBUG("btm_read_white_list_size_complete ");
  if (ok) {
    dev().white_list_size = r.U8();
    // The list is empty after a reset, so the free entries start out equal to its size.
    dev().num_empty_filter = dev().white_list_size;
  }
  BTM_TRACE_DEBUG("btm_get_ble_buffer_size ");
  btm_dev_restart_step_timer();
  btsnd_hcic_ble_read_buffer_size();
}

void on_ble_buffer_size(LeReader& r, bool ok) {
  BTM_TRACE_DEBUG("btm_read_ble_buf_size_complete ");
  if (ok) {
    UINT16 le_len = r.U16();
    const UINT8 le_num = r.U8();
    // A length of zero means that LE shares the BR/EDR buffers. The ACL size is taken over, which
    // works because on_read_buffer_size stored it earlier in the sequence.
    if (le_len == 0) le_len = btu_cb.hcit_acl_data_size;
    btu_cb.hcit_ble_acl_data_size = le_len;
    btu_cb.hcit_ble_acl_pkt_size = static_cast<UINT16>(le_len + ACL_HDR_SIZE);
    btm_devctl_seams.l2c_link_set_ble_xmit_window(le_num);
  }
  BTM_TRACE_DEBUG("btm_read_ble_local_supported_states ");
  btm_dev_restart_step_timer();
  btsnd_hcic_ble_read_supported_states();
}

void on_ble_supported_states(LeReader& r, bool ok, UINT8 status) {
  BTM_TRACE_DEBUG("btm_read_ble_local_supported_states_complete ");
  if (ok)
    for (UINT8& b : dev().le_supported_states) b = r.U8();
  else
    BTM_TRACE_WARNING("btm_read_ble_local_supported_features_complete status = %d", status);
  BTM_TRACE_DEBUG("btm_read_ble_local_supported_features ");
  btm_dev_restart_step_timer();
  btsnd_hcic_ble_read_local_spt_feat();
}

void on_ble_local_features(LeReader& r, bool ok, UINT8 status) {
  BTM_TRACE_DEBUG("btm_read_ble_local_supported_features_complete ");
  if (ok)
    for (UINT8& b : dev().local_le_features) b = r.U8();
  else
    BTM_TRACE_WARNING("btm_read_ble_local_supported_features_complete status = %d", status);
  // Read from the stored copy, so after a failed answer the earlier features decide. The privacy
  // bit is tested first; the resolving-list handler then looks at the data-length bit itself.
  const UINT8 le0 = dev().local_le_features[0];
  if (le0 & LE_FEAT_LL_PRIVACY) {
    BTM_TRACE_DEBUG("btm_read_ble_resolving_list_size ");
    btm_dev_restart_step_timer();
    btsnd_hcic_ble_read_resolving_list_size();
  } else if (le0 & LE_FEAT_DATA_LEN_EXT) {
    btm_read_ble_default_data_length();
  } else {
    btm_ble_set_event_mask_and_finish();
  }
}

void on_ble_resolving_list_size(LeReader& r, bool ok, UINT8 status) {
  BTM_TRACE_DEBUG("btm_read_ble_resolving_list_size_complete ");
  if (ok) {
    dev().resolving_list_size = r.U8();
    // The host's own resolving list is set up with the size the controller has just given.
    btm_devctl_seams.btm_ble_resolving_list_init(dev().resolving_list_size);
    btsnd_hcic_ble_set_rand_priv_addr_timeout(BTM_BLE_RPA_TIMEOUT_SEC);
  } else {
    BTM_TRACE_WARNING("btm_read_ble_resolving_list_size_complete status = %d", status);
  }
  if (dev().local_le_features[0] & LE_FEAT_DATA_LEN_EXT)
    btm_read_ble_default_data_length();
  else
    btm_finish_reset_sequence();
}

void on_ble_default_data_length(LeReader& r, bool ok, UINT8 status) {
  BTM_TRACE_DEBUG("btm_read_ble_default_data_length_complete ");
  if (ok)
    dev().le_default_max_tx_octets = r.U16();
  else
    BTM_TRACE_WARNING("btm_read_ble_default_data_length_complete status = %d", status);
  btm_ble_set_event_mask_and_finish();
}

// The reset sequence: which completion continues with which step. `supervised` completions stop
// the device-control timer first (Read_BD_ADDR runs beside the steps and leaves it alone).
struct tRESET_STEP {
  UINT16 opcode;
  UINT16 min_len;  // return parameters of a successful answer, status included
  bool supervised;
  void (*handler)(LeReader& r, bool ok, UINT8 status);
};

// Lets a handler without a status argument fit the table. F is a template argument, so the result
// is a plain function pointer.
template <void (*F)(LeReader&, bool)>
void no_status(LeReader& r, bool ok, UINT8) { F(r, ok); }

// The minimum lengths add up the fields read by the handlers. Extended features need status, page,
// last page and 8 feature bytes, 1 + 1 + 1 + 8 = 11. A handler that reads more needs a larger
// value here.
const tRESET_STEP kResetSteps[] = {
    {HCI_READ_BUFFER_SIZE, 8, true, no_status<on_read_buffer_size>},
    {HCI_READ_LOCAL_VERSION_INFO, 9, true, no_status<on_read_local_version>},
    {HCI_READ_BD_ADDR, 7, false, no_status<on_read_bd_addr>},
    {HCI_READ_LOCAL_SUPPORTED_CMDS, 65, true, on_read_supported_cmds},
    {HCI_READ_LOCAL_FEATURES, 9, true, [](LeReader& r, bool ok, UINT8) { on_read_local_features(r, ok); }},
    {HCI_READ_LOCAL_EXT_FEATURES, 11, true, on_read_ext_features},
    {HCI_BLE_READ_WHITE_LIST_SIZE, 2, true, no_status<on_ble_white_list_size>},
    {HCI_BLE_READ_BUFFER_SIZE, 4, true, no_status<on_ble_buffer_size>},
    {HCI_BLE_READ_SUPPORTED_STATES, 9, true, on_ble_supported_states},
    {HCI_BLE_READ_LOCAL_SPT_FEAT, 9, true, on_ble_local_features},
    {HCI_BLE_READ_RESOLVING_LIST_SIZE, 2, true, on_ble_resolving_list_size},
    {HCI_BLE_READ_DEFAULT_DATA_LENGTH, 5, true, on_ble_default_data_length},
};

// ----- Page decoder ---------------------------------------------------------------------------

void btm_decode_page0(void) {
  const UINT8* p = page0();
  UINT16 acl = BTM_ACL_PKT_TYPES_MASK_DM1_DH1;
  if (has(p, F_3_SLOT)) acl |= BTM_ACL_PKT_TYPES_MASK_3_SLOT;
  if (has(p, F_5_SLOT)) acl |= BTM_ACL_PKT_TYPES_MASK_5_SLOT;
  // EDR arrived with HCI version 3, Bluetooth 2.0, so up to version 2 the exclusion bits are left
  // alone.
  if (dev().local_version.hci_version > 2) {
    if (!has(p, F_EDR_2MB)) acl |= BTM_ACL_PKT_TYPES_NO_2_DH1;
    if (!has(p, F_EDR_3MB)) acl |= BTM_ACL_PKT_TYPES_NO_3_DH1;
    // The slot limits matter only if at least one EDR rate is there; otherwise both rates are
    // already shut out at all lengths.
    if (has(p, F_EDR_2MB) || has(p, F_EDR_3MB)) {
      if (!has(p, F_EDR_3_SLOT)) acl |= BTM_ACL_PKT_TYPES_NO_EDR_3_SLOT;
      if (!has(p, F_EDR_5_SLOT)) acl |= BTM_ACL_PKT_TYPES_NO_EDR_5_SLOT;
    }
  }
  // Example: 3 and 5 slots, EDR at 2 Mb/s only, with 3-slot but no 5-slot EDR. 0xCC18 | 0x2204 |
  // 0x3000 gives 0xFE1C.
  dev().btm_acl_pkt_types_supported = acl;
  BTM_TRACE_DEBUG("Local supported ACL packet types: 0x%04x", acl);

  UINT16 sco = 0;
  // HV2 and HV3 count only together with the SCO bit, while the EV types below are tested on their
  // own.
  if (has(p, F_SCO)) {
    sco = BTM_SCO_PKT_TYPE_HV1;
    if (has(p, F_HV2)) sco |= BTM_SCO_PKT_TYPE_HV2;
    if (has(p, F_HV3)) sco |= BTM_SCO_PKT_TYPE_HV3;
  }
  if (has(p, F_EV3)) sco |= BTM_SCO_PKT_TYPE_EV3;
  if (has(p, F_EV4)) sco |= BTM_SCO_PKT_TYPE_EV4;
  if (has(p, F_EV5)) sco |= BTM_SCO_PKT_TYPE_EV5;
  if (sco & (BTM_SCO_PKT_TYPE_EV3 | BTM_SCO_PKT_TYPE_EV4 | BTM_SCO_PKT_TYPE_EV5)) {
    dev().esco_supported = TRUE;
    if (!has(p, F_ESCO_2MB))
      sco |= BTM_SCO_PKT_TYPES_NO_2_EV;
    else if (!has(p, F_ESCO_3_SLOT))
      sco |= BTM_SCO_PKT_TYPES_NO_2_EV3;
    if (!has(p, F_ESCO_3MB))
      sco |= BTM_SCO_PKT_TYPES_NO_3_EV;
    else if (!has(p, F_ESCO_3_SLOT))
      sco |= BTM_SCO_PKT_TYPES_NO_3_EV3;
  }
  // Example: HV1 to HV3 and EV3, eSCO at 2 Mb/s but not 3 Mb/s and no 3-slot eSCO. 0x0007 | 0x0008
  // | 0x0100 | 0x0280 gives 0x038F.
  dev().btm_sco_pkt_types_supported = sco;
  BTM_TRACE_DEBUG("Local supported SCO packet types: 0x%04x", sco);

  UINT16 policy = 0;
  if (has(p, F_SWITCH)) policy |= 0x0001;
  if (has(p, F_HOLD)) policy |= 0x0002;
  if (has(p, F_SNIFF)) policy |= 0x0004;
  if (has(p, F_PARK)) policy |= 0x0008;
  // The bits are those of the HCI link policy settings. A controller with role switch and sniff
  // but no hold or park gets 0x0005.
  dev().default_link_policy = policy;

  btm_devctl_seams.btm_sec_dev_reset();
  // The controller forgets its classification in a reset, so a stored range is sent again. The
  // setter refuses to work unless the device is up, which is why the state must already be READY
  // when the pages are decoded.
  if (dev().first_disabled_channel != BTM_AFH_NONE)
    BTM_BuildAndSetAfhChannelClass(dev().first_disabled_channel, dev().last_disabled_channel);
  // The extended inquiry result also carries the RSSI, so it is chosen when both bits are set.
  // Without the RSSI bit the inquiry mode is not touched.
  if (has(p, F_RSSI_INQ))
    btm_devctl_seams.btm_set_inq_mode(has(p, F_EIR) ? BTM_INQ_RESULT_EXTENDED : BTM_INQ_RESULT_STANDARD_RSSI);
  btm_devctl_seams.l2cu_set_non_flush_pbf(has(p, F_NON_FLUSH_PB) ? TRUE : FALSE);
  btm_devctl_seams.btm_set_scan_types(BTM_SCAN_TYPE_INTERLACED, BTM_SCAN_TYPE_INTERLACED);
}

void btm_decode_ext_features_page(UINT8 page) {
  BTM_TRACE_DEBUG("btm_decode_ext_features_page page: %d", page);
  if (page == 0)
    btm_decode_page0();
  else if (page > HCI_EXT_FEATURES_PAGE_MAX)
    BTM_TRACE_ERROR("btm_decode_ext_features_page page=%d unknown", page);
}

// The state changes first so that late answers of an interrupted sequence are dropped. The queue
// is flushed before the reset is sent, as commands left from before would otherwise stand in front
// of it. The timer repeats this whole step if no answer comes.
void btm_device_reset_start(void) {
  dev().state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
  btu_hcif_flush_cmd_queue();
  start_dev_timer(BTM_DEV_RESET_TIMEOUT_SEC);
  btsnd_hcic_reset(LOCAL_BR_EDR_CONTROLLER_ID);
}

bool afh_supported(void) {
  return has(page0(), F_AFH_CAP_MASTER) || has(page0(), F_AFH_CLASS_MASTER) ||
         has(page0(), F_AFH_CLASS_SLAVE);
}

}  // namespace

// ----- Timer ---------------------------------------------------------------------------------------

void btm_dev_restart_step_timer(void) { start_dev_timer(BTM_DEV_STEP_TIMEOUT_SEC); }
void btm_dev_stop_timer(void) { btu_stop_timer(&dev().reset_timer); }

// Expiry of the shared timer means that a reset or one of its steps went unanswered, and the whole
// sequence starts again. Expiry of the name timer ends only the pending name request.
void btm_dev_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  switch (p_tle->param) {
    case BTM_DEV_TLE_RESET:
      btm_device_reset_start();
      break;
    case BTM_DEV_TLE_RLN: {
      tBTM_CMPL_CB* p_cb = dev().p_rln_cmpl_cb;
      // The slot is emptied before the call so that the callback can start another name read at
      // once. Null tells it that no name arrived.
      dev().p_rln_cmpl_cb = nullptr;
      if (p_cb != nullptr) p_cb(nullptr);
      break;
    }
    default:
      break;
  }
}

// Looks at the cached page 1, so the answer is only as recent as the last read of that page.
BOOLEAN btm_le_host_supported(void) {
  return has(dev().local_lmp_features[1], F1_LE_HOST) ? TRUE : FALSE;
}

// ----- Start and reset -------------------------------------------------------------------------

void btm_core_init(void) {
  // The timers may still be listed from a previous run.
  btu_stop_timer(&dev().reset_timer);
  btu_stop_timer(&dev().rln_timer);
  btu_stop_timer(&dev().rlinkp_timer);
  // This also wipes the callbacks kept in the block, such as device status, coexistence and vendor
  // events, so registrations have to follow this call. The timers had to be stopped first, since
  // clearing a listed entry would break the timer list.
  std::memset(&btm_cb, 0, sizeof(btm_cb));
  btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btm_devctl_seams.btm_inq_db_init();
  btm_devctl_seams.btm_acl_init();
  btm_devctl_seams.btm_sec_init(BTM_SEC_MODE_SC);
  btm_devctl_seams.btm_sco_init();
  btm_devctl_seams.btm_sync_init();
  // Comes last because it sends the reset, whose completion uses the modules set up above.
  btm_dev_init();
}

void btm_dev_init(void) {
  std::memset(dev().local_name, 0, sizeof(dev().local_name));
  dev().btm_acl_pkt_types_supported = BTM_ACL_PKT_TYPES_DEFAULT;
  dev().btm_sco_pkt_types_supported = BTM_SCO_PKT_TYPES_DEFAULT;
  dev().reset_timer.param = BTM_DEV_TLE_RESET;
  dev().rln_timer.param = BTM_DEV_TLE_RLN;
  dev().rlinkp_timer.param = BTM_DEV_TLE_LINK_POLICY;
  // The cleared block holds 0 here, which is a real channel, so the mark for no disabled range has
  // to be set explicitly.
  dev().first_disabled_channel = BTM_AFH_NONE;
  dev().last_disabled_channel = BTM_AFH_NONE;
  btm_cb.vnd.sco_path = BTM_SCO_PATH_UNKNOWN;
  btm_device_reset_start();
}

void BTM_DeviceReset(tBTM_CMPL_CB* p_cb) {
  // While one caller's reset is pending, another callback is turned down with BTM_ILLEGAL_VALUE,
  // and a call without callback simply returns. The same callback may ask again and restarts the
  // sequence.
  if (dev().p_reset_cmpl_cb != nullptr && dev().p_reset_cmpl_cb != p_cb) {
    if (p_cb != nullptr) {
      UINT8 status = BTM_ILLEGAL_VALUE;
      p_cb(&status);
    }
    return;
  }
  dev().p_reset_cmpl_cb = p_cb;
  btm_devctl_seams.btm_acl_device_down();
  btm_devctl_seams.btm_inq_db_reset();
  // The reset would leave a pending name read without an answer, so its caller is told now with
  // null. The timer is stopped too, or it would later expire for a request that no longer exists.
  if (tBTM_CMPL_CB* p_rln = dev().p_rln_cmpl_cb) {
    dev().p_rln_cmpl_cb = nullptr;
    btu_stop_timer(&dev().rln_timer);
    p_rln(nullptr);
  }
  btm_device_reset_start();
}

BOOLEAN BTM_IsDeviceUp(void) { return dev().state == BTM_DEV_STATE_READY ? TRUE : FALSE; }

// There is one slot only. The previous callback is returned so that the new owner can pass the
// status on or put the old one back.
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb) {
  tBTM_DEV_STATUS_CB* p_prev = dev().p_dev_status_cb;
  dev().p_dev_status_cb = p_cb;
  return p_prev;
}

// The value 0xFF changes nothing and serves as a query; the level now in force is returned in
// either case.
UINT8 BTM_SetTraceLevel(UINT8 new_level) {
  if (new_level != 0xFF) btm_cb.trace_level = new_level;
  return btm_cb.trace_level;
}

void btm_reset_complete(void) {
  BTM_TRACE_EVENT("btm_reset_complete");
  // The vendor extension is told before the state check, so it also hears of reset completions
  // that nobody here was waiting for.
  if (btu_cb.p_vendor_cback != nullptr && btm_vnd_cback != nullptr)
    btm_vnd_cback(BTM_VND_EVT_RESET_CMPL, nullptr);
  if (dev().state != BTM_DEV_STATE_WAIT_RESET_CMPLT) return;
  btm_dev_stop_timer();
  // The controller has lost its links and settings, so the host drops its own link state and
  // security records to match before the read-outs begin.
  btm_devctl_seams.l2cu_reset_all_links();
  btm_devctl_seams.btm_sec_dev_reset_records();
  btm_devctl_seams.btm_set_default_scan_params(BTM_DEFAULT_INQ_SCAN_WINDOW, BTM_DEFAULT_INQ_SCAN_INTERVAL,
                                               BTM_DEFAULT_PAGE_SCAN_WINDOW,
                                               BTM_DEFAULT_PAGE_SCAN_INTERVAL);
  // Must be set before the first read is sent: sink_reset_sequence drops completions in any other
  // state.
  dev().state = BTM_DEV_STATE_WAIT_AFTER_RESET;
  btm_dev_restart_step_timer();
  btsnd_hcic_read_buffer_size();
  btm_devctl_seams.btm_ble_reset_bg_conn();
  btm_devctl_seams.gatt_reset_bgdev_list();
}

void btm_reset_ctrlr_complete(void) {
  tBTM_CMPL_CB* p_cb = dev().p_reset_cmpl_cb;
  btm_dev_stop_timer();
  int max_page = 0;
  bool any = false;
  // Searches downward for the highest page with a bit set, so that empty pages behind it are not
  // decoded. If pages 0 and 1 have bits, max_page is 1; if none has, page 0 is still decoded.
  for (int page = HCI_EXT_FEATURES_PAGE_MAX; page >= 0 && !any; --page) {
    for (UINT8 b : dev().local_lmp_features[page]) {
      if (b != 0) {
        max_page = page;
        any = true;
        break;
      }
    }
  }
  if (!any) BTM_TRACE_ERROR("btm_reset_ctrlr_complete: NONE of local controller features is set");
  BTM_TRACE_DEBUG("btm_reset_ctrlr_complete: max_page_number: %d", max_page);

  // The name setter and the AFH setter used by the page decoder reject calls in earlier states, so
  // READY has to come before them.
  dev().state = BTM_DEV_STATE_READY;
  BTM_SetDeviceClass(BTM_DEFAULT_DEV_CLASS);
  // Passes the stored name back to its own setter, so a name set earlier survives a reset. After a
  // fresh start it is empty.
  BTM_SetLocalDeviceName(dev().local_name);
  for (int page = 0; page <= max_page; ++page) btm_decode_ext_features_page(static_cast<UINT8>(page));

  // Cleared before the callbacks run, so that one of them may call BTM_DeviceReset without being
  // refused. The status callback hears of the device before the one who asked for the reset.
  dev().p_reset_cmpl_cb = nullptr;
  if (dev().p_dev_status_cb != nullptr) dev().p_dev_status_cb(BTM_DEV_STATUS_UP);
  if (p_cb != nullptr) p_cb(nullptr);
}

// ----- BTU event sinks -------------------------------------------------------------------------

namespace {

void sink_reset_complete(UINT16, const UINT8*, UINT16, void*, UINT8) { btm_reset_complete(); }

void sink_reset_sequence(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  for (const tRESET_STEP& step : kResetSteps) {
    if (step.opcode != opcode) continue;
    // A completion of a step that is not running (a late answer after a restart) is dropped.
    if (dev().state != BTM_DEV_STATE_WAIT_AFTER_RESET) return;
    // The timer is stopped before the handler runs, because the handler usually starts it again
    // for the next step.
    if (step.supervised) btm_dev_stop_timer();
    const UINT8 status = len >= 1 ? p[0] : 0xFF;
    // A short answer counts as failed even with status 0, so handlers called with ok set can read
    // their fields without checking the length.
    const bool ok = status == 0 && len >= step.min_len;
    LeReader r(p, len);
    // The status has been taken already; handlers begin at the first field after it.
    r.Skip(1);
    step.handler(r, ok, status);
    return;
  }
}

// Continues the sequence after the pairing-mode or LE host-support write. A failed write is only
// logged and its flag cleared all the same; the later read of page 1 shows what the controller
// really took over.
void sink_host_support(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  if (dev().state != BTM_DEV_STATE_WAIT_AFTER_RESET) return;
  btm_dev_stop_timer();
  const UINT8 status = len >= 1 ? p[0] : 0xFF;
  UINT8& flags = dev().lmp_features_host_may_support;
  if (opcode == HCI_WRITE_SIMPLE_PAIRING_MODE) {
    if (status != 0) BTM_TRACE_WARNING("btm_write_simple_paring_mode_complete status: 0x%02x", status);
    // A completion whose flag is not set does not belong to the running step and must not advance
    // the sequence.
    if (!(flags & BTM_HOST_MAY_SUPP_SSP)) return;
    flags &= static_cast<UINT8>(~BTM_HOST_MAY_SUPP_SSP);
  } else {
    if (status != 0) BTM_TRACE_WARNING("btm_write_le_host_supported_complete status: 0x%02x", status);
    if (!(flags & BTM_HOST_MAY_SUPP_LE)) return;
    flags &= static_cast<UINT8>(~(BTM_HOST_MAY_SUPP_LE | BTM_HOST_MAY_SUPP_SIMULT_BR_LE));
  }
  btm_issue_host_support_for_lmp_features();
}

void sink_local_name(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  btm_read_local_name_complete(p, len);
}

void sink_stored_link_keys(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8) {
  tBTM_CMPL_CB* p_cb = dev().p_stored_link_key_cmpl_cb;
  if (p_cb == nullptr) return;
  // Freed before the callback is called, so that it can start the next stored-key command instead
  // of getting BTM_BUSY.
  dev().p_stored_link_key_cmpl_cb = nullptr;
  LeReader r(p, len);
  const UINT8 status = r.ok() && len >= 1 ? r.U8() : 0xFF;
  if (opcode == HCI_READ_STORED_LINK_KEY) {
    tBTM_READ_STORED_LINK_KEY_COMPLETE res{BTM_CB_EVT_READ_STORED_LINK_KEYS, status, 0, 0};
    // Status and two 16-bit counts make 5 bytes. If they are not all there, both counts stay 0.
    if (status == 0 && len >= 5) {
      res.max_keys = r.U16();
      res.read_keys = r.U16();
    } else {
      BTM_TRACE_WARNING("Read stored link key status %d", status);
    }
    // The result lives on the stack and must be copied if needed after the callback.
    p_cb(&res);
  } else if (opcode == HCI_WRITE_STORED_LINK_KEY) {
    tBTM_WRITE_STORED_LINK_KEY_COMPLETE res{BTM_CB_EVT_WRITE_STORED_LINK_KEYS, status, 0};
    if (status == 0 && len >= 2) res.num_keys = r.U8();
    p_cb(&res);
  } else {
    tBTM_DELETE_STORED_LINK_KEY_COMPLETE res{BTM_CB_EVT_DELETE_STORED_LINK_KEYS, status, 0};
    if (status == 0 && len >= 3) res.num_keys = r.U16();
    p_cb(&res);
  }
}

void sink_return_link_keys(UINT8, const UINT8* p, UINT16 len) {
  // The dispatcher has checked that every counted entry lies inside the event.
  const UINT8 num_keys = p[0];
  // The slot is only read here. The keys come ahead of the command's completion, and
  // sink_stored_link_keys still needs the callback for the final report.
  tBTM_CMPL_CB* p_cb = dev().p_stored_link_key_cmpl_cb;
  if (num_keys == 0 || p_cb == nullptr) return;
  // Sized for the largest count the one-byte field can hold, plus the event code and the count at
  // the front.
  UINT8 result[2 + 255 * BTM_RETURN_LINK_KEY_ENTRY_LEN];
  result[0] = BTM_CB_EVT_RETURN_LINK_KEYS;
  result[1] = num_keys;
  const UINT8* src = p + 1;
  UINT8* dst = result + 2;
  for (UINT8 k = 0; k < num_keys; ++k) {
    // Address and key arrive lowest byte first and are both turned round on their own; the entry
    // keeps its order of address, then key.
    for (int i = 0; i < BD_ADDR_LEN; ++i) dst[i] = src[BD_ADDR_LEN - 1 - i];
    for (int i = 0; i < LINK_KEY_LEN; ++i) dst[BD_ADDR_LEN + i] = src[BD_ADDR_LEN + LINK_KEY_LEN - 1 - i];
    src += BTM_RETURN_LINK_KEY_ENTRY_LEN;
    dst += BTM_RETURN_LINK_KEY_ENTRY_LEN;
  }
  p_cb(result);
}

void sink_vendor_event(UINT8, const UINT8* p, UINT16 len) {
  btm_vendor_specific_evt(p, static_cast<UINT8>(len));
}

void sink_coex_complete(UINT16 opcode, const UINT8* p, UINT16 len, void*, UINT8 id) {
  btm_coex_cmd_complete(opcode, p, len, id);
}

void sink_coex_failed(UINT16 opcode, UINT8 status, const UINT8*, UINT16, UINT8 id) {
  btm_coexist_status_fail(opcode, status, id);
}

UINT8 seam_dev_state(void) { return dev().state; }
void seam_report_dev_status(UINT8 status) {
  if (dev().p_dev_status_cb != nullptr) dev().p_dev_status_cb(status);
}
void seam_device_reset(void) { BTM_DeviceReset(nullptr); }

void seam_timer_expired(UINT16, tGKI_TIMER_LIST_ENT* p_tle) { btm_dev_timeout(p_tle); }

}  // namespace

// Puts the functions above into the hooks through which BTU delivers its events. The timer
// registration covers both the reset and the name timer, since both are started with the same type
// and btm_dev_timeout tells them apart by param.
void btm_devctl_install_seams(void) {
  btu_seams.btm_core_init = btm_core_init;
  btu_seams.BTE_ZivaInit = BTE_ZivaInit;
  btu_seams.btm_reset_complete = sink_reset_complete;
  btu_seams.dev_reset_sequence = sink_reset_sequence;
  btu_seams.dev_host_support = sink_host_support;
  btu_seams.dev_local_name = sink_local_name;
  btu_seams.dev_stored_link_keys = sink_stored_link_keys;
  btu_seams.dev_return_link_keys = sink_return_link_keys;
  btu_seams.dev_vendor_event = sink_vendor_event;
  btu_seams.coex_cmd_complete = sink_coex_complete;
  btu_seams.coex_cmd_failed = sink_coex_failed;
  btu_seams.btm_dev_state = seam_dev_state;
  btu_seams.btm_report_dev_status = seam_report_dev_status;
  btu_seams.BTM_IsDeviceUp = BTM_IsDeviceUp;
  btu_seams.BTM_GetLocalDeviceAddr = BTM_GetLocalDeviceAddr;
  btu_seams.BTM_DeviceReset = seam_device_reset;
  btu_register_timer_owner(BTU_TTYPE_BTM_DEV_CTL, seam_timer_expired);
}

// ----- Local device ------------------------------------------------------------------------------

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) { bdaddr_copy(bd_addr, dev().local_addr); }

UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
  // Called before the function returns, with a pointer to the stored address and not a copy.
  if (p_cb != nullptr) p_cb(dev().local_addr);
  return BTM_SUCCESS;
}

UINT8 BTM_SetLocalDeviceAddr(BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb) {
  // There is no general command for this, so it works only with a vendor extension.
  if (btu_cb.p_vendor_cback == nullptr || btm_vnd_cback == nullptr) return BTM_NO_RESOURCES;
  // The record ends with this call, while p_cb travels inside it, so the extension has to copy
  // what it needs for later.
  tBTM_VND_SET_ADDR rec;
  bdaddr_copy(rec.bd_addr, bd_addr);
  rec.p_cb = p_cb;
  return btm_vnd_cback(BTM_VND_EVT_SET_LOCAL_ADDR, &rec);
}

UINT8 BTM_ReadLocalVersion(tBTM_VERSION_INFO* p_vers) {
  // Relies on READY being the highest of the states compared this way: before it, the version may
  // not have been read yet.
  if (dev().state < BTM_DEV_STATE_READY) return BTM_DEV_RESET;
  *p_vers = dev().local_version;
  return BTM_SUCCESS;
}

UINT8* BTM_ReadLocalFeatures(void) { return dev().local_lmp_features[0]; }

UINT8* BTM_ReadLocalExtendedFeatures(UINT8 page_number) {
  // Returns the live page, not a copy, so it changes with the next read-out. A page beyond the
  // array gives null, which callers have to expect.
  if (page_number <= HCI_EXT_FEATURES_PAGE_MAX) return dev().local_lmp_features[page_number];
  BTM_TRACE_WARNING("Warning: BTM_ReadLocalExtendedFeatures page %d unknown", page_number);
  return nullptr;
}

UINT8* BTM_ReadLocalSupportedCommands(void) { return dev().supported_cmds; }
UINT8* BTM_ReadZivaFeatures(void) { return dev().ziva_features; }
UINT8* BTM_ReadDeviceClass(void) { return dev().dev_class; }

UINT8 BTM_ReadLocalDeviceName(char** p_name) {
  *p_name = dev().local_name;
  return BTM_SUCCESS;
}

UINT8 BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB* p_rln_cmpl_cback) {
  // Only one name read can be pending. The callback ends the request in one of three ways: the
  // answer, the timer or a device reset.
  if (dev().p_rln_cmpl_cb != nullptr) return BTM_NO_RESOURCES;
  dev().p_rln_cmpl_cb = p_rln_cmpl_cback;
  btsnd_hcic_read_name();
  // Gives the request an end even if no answer comes; the callback then gets null.
  btu_start_timer(&dev().rln_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_NAME_REPLY_TIMEOUT_SEC);
  return BTM_CMD_STARTED;
}

void btm_read_local_name_complete(const UINT8* p, UINT16 len) {
  btu_stop_timer(&dev().rln_timer);
  tBTM_CMPL_CB* p_cb = dev().p_rln_cmpl_cb;
  // An answer that comes after the timer or a reset ended the request finds the slot empty and is
  // dropped.
  if (p_cb == nullptr) return;
  dev().p_rln_cmpl_cb = nullptr;
  if (len >= 1 && p[0] == 0) {
    // The name field is 248 bytes, NUL-terminated only when shorter; hand out a terminated copy.
    BD_NAME name = {};
    // One byte of the answer is the status. A full answer of 249 bytes gives 248 name bytes, and a
    // shorter one copies only what arrived.
    const UINT16 n = static_cast<UINT16>(len - 1 > BD_NAME_LEN ? BD_NAME_LEN : len - 1);
    std::memcpy(name, p + 1, n);
    p_cb(name);
  } else {
    p_cb(nullptr);
  }
}

UINT8 BTM_SetLocalDeviceName(const char* p_name) {
  if (p_name == nullptr || std::strlen(p_name) > BD_NAME_LEN) return BTM_ILLEGAL_VALUE;
  // In an earlier state the call returns without storing the name, so the caller has to repeat it
  // once the device is up.
  if (dev().state < BTM_DEV_STATE_READY) return BTM_DEV_RESET;
  // The reset sequence passes the stored name itself, and strncpy must not be given the same
  // memory as source and target. A longer name is cut to what the local buffer holds, and that is
  // also what goes to the controller.
  if (p_name != dev().local_name) {
    std::strncpy(dev().local_name, p_name, BTM_MAX_LOC_BD_NAME_LEN);
    dev().local_name[BTM_MAX_LOC_BD_NAME_LEN] = '\0';
  }
  return btsnd_hcic_change_name(reinterpret_cast<const UINT8*>(dev().local_name)) ? BTM_CMD_STARTED
                                                                                  : BTM_NO_RESOURCES;
}

UINT8 BTM_SetDeviceClass(const DEV_CLASS dev_class) {
  if (std::memcmp(dev_class, dev().dev_class, DEV_CLASS_LEN) == 0) return BTM_SUCCESS;
  std::memcpy(dev().dev_class, dev_class, DEV_CLASS_LEN);
  if (dev().state < BTM_DEV_STATE_READY) return BTM_DEV_RESET;
  return btsnd_hcic_write_dev_class(dev_class) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_WritePageTimeout(UINT16 timeout) {
  BTM_TRACE_API("BTM: BTM_WritePageTimeout: Timeout: %d.", timeout);
  return btsnd_hcic_write_page_tout(timeout) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_WriteVoiceSettings(UINT16 settings) {
  BTM_TRACE_API("BTM: BTM_WriteVoiceSettings: Settings: 0x%04x.", settings);
  // Only the lower 10 bits are defined for the HCI voice setting; 0x8460, for instance, is sent as
  // 0x0060.
  return btsnd_hcic_write_voice_settings(static_cast<UINT16>(settings & 0x03FF)) ? BTM_SUCCESS
                                                                                 : BTM_NO_RESOURCES;
}

UINT8 BTM_SetTriggeredClockCapture(UINT16 handle, UINT8 enable, UINT8 which_clock, UINT8 lpo_allowed,
                                   UINT8 num_clock_cap_filter) {
  BTM_TRACE_API("BTM_SetTriggeredClockCapture");
  return btsnd_hcic_set_trig_clock_cap(handle, enable, which_clock, lpo_allowed, num_clock_cap_filter)
             ? BTM_SUCCESS
             : BTM_NO_RESOURCES;
}

// Puts the device in a state a tester can connect to, then enables test mode. The steps run in
// order and the first refusal ends the call, leaving the earlier settings in force.
UINT8 BTM_EnableTestMode(void) {
  BTM_TRACE_EVENT("BTM: BTM_EnableTestMode");
  // Connection setup, all devices, auto-accept with role switch off.
  const UINT8 cond = 2;
  if (!btsnd_hcic_set_event_filter(2, 0, &cond, 1)) return BTM_NO_RESOURCES;
  if (btm_devctl_seams.BTM_SetConnectability(BTM_CONNECTABLE, BTM_TEST_SCAN_WINDOW,
                                             BTM_TEST_PAGE_SCAN_INTERVAL) != BTM_SUCCESS ||
      btm_devctl_seams.BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, BTM_TEST_SCAN_WINDOW,
                                              BTM_TEST_INQ_SCAN_INTERVAL) != BTM_SUCCESS)
    return BTM_NO_RESOURCES;
  const BT_OCTET8 no_events = {};
  // An all-zero mask turns off the maskable events while testing.
  if (!btsnd_hcic_set_event_mask(LOCAL_BR_EDR_CONTROLLER_ID, no_events)) return BTM_NO_RESOURCES;
  return btsnd_hcic_enable_test_mode() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetAfhChannels(UINT8 first, UINT8 last) {
  BTM_TRACE_API("BTM_SetAfhChannels first: %d (%d) last: %d (%d)", first,
                dev().first_disabled_channel, last, dev().last_disabled_channel);
  if (!afh_supported()) return BTM_MODE_UNSUPPORTED;
  if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
  // A request for the range already in force succeeds without a command.
  if (first == dev().first_disabled_channel && last == dev().last_disabled_channel) return BTM_SUCCESS;
  if (!btsnd_hcic_set_afh_channels(first, last)) return BTM_NO_RESOURCES;
  // Stored only after a successful send. After a reset btm_decode_page0 applies this same range as
  // a host channel classification.
  dev().first_disabled_channel = first;
  dev().last_disabled_channel = last;
  return BTM_SUCCESS;
}

UINT8 BTM_SetAfhChannelAssessment(BOOLEAN enable_or_disable) {
  if (!has(page0(), F_AFH_CAP_SLAVE)) return BTM_MODE_UNSUPPORTED;
  return btsnd_hcic_write_afh_channel_assessment_mode(enable_or_disable) ? BTM_SUCCESS
                                                                         : BTM_NO_RESOURCES;
}

UINT8 BTM_ReadStoredLinkKey(const BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb) {
  // Read, write and delete share one callback slot, so one pending request blocks the other two as
  // well.
  if (dev().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  // A null address asks for all keys. The command still carries an address field, so zeros are
  // passed along with the flag.
  const BD_ADDR zero = {};
  const bool all = bd_addr == nullptr;
  BTM_TRACE_EVENT("BTM: BTM_ReadStoredLinkKey: Read_All: %s", all ? "TRUE" : "FALSE");
  // Set before sending, so the answer cannot find an empty slot, and taken back below if the
  // command was not sent; otherwise later requests would get BTM_BUSY.
  dev().p_stored_link_key_cmpl_cb = p_cb;
  if (btsnd_hcic_read_stored_key(all ? zero : bd_addr, all ? TRUE : FALSE)) return BTM_SUCCESS;
  dev().p_stored_link_key_cmpl_cb = nullptr;
  return BTM_NO_RESOURCES;
}

UINT8 BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR* bd_addr, LINK_KEY* link_key, tBTM_CMPL_CB* p_cb) {
  if (dev().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  BTM_TRACE_EVENT("BTM: BTM_WriteStoredLinkKey: num_keys: %d", num_keys);
  // A larger request is shortened, not refused: of 14 keys the first 11 are sent. The count in the
  // completion tells the caller how many were written, and the rest needs another call.
  if (num_keys > BTM_MAX_STORED_KEYS_PER_CMD) num_keys = BTM_MAX_STORED_KEYS_PER_CMD;
  dev().p_stored_link_key_cmpl_cb = p_cb;
  if (btsnd_hcic_write_stored_key(num_keys, bd_addr, link_key)) return BTM_SUCCESS;
  dev().p_stored_link_key_cmpl_cb = nullptr;
  return BTM_NO_RESOURCES;
}

UINT8 BTM_DeleteStoredLinkKey(const BD_ADDR bd_addr, tBTM_CMPL_CB* p_cb) {
  if (dev().p_stored_link_key_cmpl_cb != nullptr) return BTM_BUSY;
  const BD_ADDR zero = {};
  // A null address deletes every stored key, so a caller must not pass null by accident.
  const bool all = bd_addr == nullptr;
  BTM_TRACE_EVENT("BTM: BTM_DeleteStoredLinkKey: delete_all_flag: %s", all ? "TRUE" : "FALSE");
  dev().p_stored_link_key_cmpl_cb = p_cb;
  if (btsnd_hcic_delete_stored_key(all ? zero : bd_addr, all ? TRUE : FALSE)) return BTM_SUCCESS;
  dev().p_stored_link_key_cmpl_cb = nullptr;
  return BTM_NO_RESOURCES;
}

// ----- Vendor-specific events --------------------------------------------------------------------

UINT8 BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register) {
  tBTM_VS_EVT_CB** slots = dev().p_vend_spec_cb;
  if (is_register) {
    int free_slot = -1;
    // The loop goes through the whole table even after finding a free slot, so a callback
    // registered further on is recognized and not entered twice. The last free slot wins: with
    // entries A, empty, empty the new one goes to index 2.
    for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; ++i) {
      if (slots[i] == p_cb) return BTM_SUCCESS;
      if (slots[i] == nullptr) free_slot = i;
    }
    if (free_slot < 0) {
      BTM_TRACE_ERROR("BTM_RegisterForVSEvents: too many callbacks registered");
      return BTM_NO_RESOURCES;
    }
    slots[free_slot] = p_cb;
    BTM_TRACE_EVENT("BTM Register For VSEvents is successfully");
    return BTM_SUCCESS;
  }
  // Removing a callback that is not in the table has no effect and still returns success.
  for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; ++i) {
    if (slots[i] == p_cb) {
      slots[i] = nullptr;
      BTM_TRACE_EVENT("BTM Deregister For VSEvents is successfully");
      break;
    }
  }
  return BTM_SUCCESS;
}

void btm_vendor_specific_evt(const UINT8* p, UINT8 evt_len) {
  BTM_TRACE_DEBUG("BTM Event: Vendor Specific event from controller");
  if (evt_len < 1) return;
  constexpr UINT8 kSubCodeIgnored = 0x0C;
  constexpr UINT8 kSubCodeLiteStack = 0x1A;
  // Callbacks may keep or change the bytes; they get a copy of their own.
  UINT8 params[255];
  // evt_len is one byte wide, so it cannot exceed the 255 bytes of params.
  std::memcpy(params, p, evt_len);
  switch (params[0]) {
    case kSubCodeIgnored:
      return;
    case kSubCodeLiteStack:
      // The subcode is passed as an argument of its own, and its place in the data is zeroed
      // before the hand-over.
      params[0] = 0;
      btm_devctl_seams.btm_ipc_evt(kSubCodeLiteStack, evt_len, params);
      return;
    default:
      // Every registered callback gets the event, whatever its subcode, and all share the one
      // copy, which lasts until this function returns.
      for (tBTM_VS_EVT_CB* p_cb : dev().p_vend_spec_cb) {
        if (p_cb != nullptr) p_cb(evt_len, params);
      }
  }
}
