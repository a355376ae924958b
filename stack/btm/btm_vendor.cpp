// The controller-vendor extension: the one callback through which generic stack code asks for the
// controller's vendor-specific handling (end of the reset, PCM/I2S and SCO routing, wide-band
// speech, link vendor features, the local address), and the LE vendor start sent during the reset.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"

// Null until BTE_ZivaInit sets it.
tBTM_VND_CBACK* btm_vnd_cback = nullptr;

namespace {

constexpr UINT16 HCI_VSC_READ_ZIVA_FEATURES = 0xFC6E;
constexpr UINT16 HCI_VSC_READ_SCO_PCM_PARAMS = 0xFC1D;
constexpr UINT16 HCI_VSC_READ_CFG_VER_INFO = 0xFC79;
constexpr UINT16 HCI_VSC_WRITE_BD_ADDR = 0xFC01;
constexpr UINT16 HCI_VSC_WRITE_I2SPCM = 0xFC6D;
constexpr UINT16 HCI_VSC_WBS_CODEC = 0xFC7E;
constexpr UINT16 HCI_VSC_WRITE_SCO_PCM = 0xFC1C;
constexpr UINT16 HCI_VSC_LINK_FEATURES = 0xFCF5;
constexpr UINT16 HCI_VSC_SET_ACL_PRIORITY = 0xFC57;
constexpr UINT16 HCI_VSC_SET_ACL_PRIORITY_EXT = 0xFD1A;
constexpr UINT8 BTM_ACL_PRIORITY_HIGH = 1;
constexpr UINT8 BTM_ACL_PRIORITY_KIND = 1;
constexpr UINT8 BTM_ACL_PRIORITY_KIND_EXT = 2;
constexpr UINT32 L2CAP_TRACE_TYPE_WARNING = 0x00060001;  // the line is L2CAP's
constexpr UINT16 HCI_VSC_BLE_HW_SETUP = 0xFCBB;
constexpr UINT16 HCI_VSC_BLE_VENDOR_CAP = 0xFD53;

constexpr UINT8 BTM_CFG_VER_NO_INC_SSP = 0x2D;
// Also the highest codec value vnd_i2spcm accepts.
constexpr UINT16 BTM_CODEC_MSBC = 2;
constexpr UINT16 BTM_MANUFACTURER_ZIVA = 3374;
constexpr UINT8 BTM_BLE_MAX_TX_RX_PAIR = 255;
constexpr UINT8 BTM_BLE_HW_SETUP_LEN = 42;
// Supported commands octet 29 bit 4: Enhanced_Accept_Synchronous_Connection_Request.
constexpr UINT8 HCI_ENH_ACCEPT_ESCO_OCTET = 29;
constexpr UINT8 HCI_ENH_ACCEPT_ESCO_MASK = 0x10;
// Page 0 byte 6 bit 5: erroneous data reporting.
constexpr UINT8 HCI_ERR_DATA_RPT_BYTE = 6;
constexpr UINT8 HCI_ERR_DATA_RPT_MASK = 0x20;

tBTM_VENDOR_CB& vnd() { return btm_cb.vnd; }
tBTM_DEVCB& dev() { return btm_cb.devcb; }

// min_len counts the status byte, so it must be at least 1 for the read of byte 0 to be covered. A
// null result, a short answer and a non-zero status all count as failure.
bool answer_ok(const tBTM_VSC_CMPL* p, UINT16 min_len) {
  return p != nullptr && p->param_len >= min_len && p->p_param_buf != nullptr && p->p_param_buf[0] == 0;
}

// ----- Reset tail -------------------------------------------------------------------------------

void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL* p) {
  if (answer_ok(p, 2)) {
    const UINT8 ver = p->p_param_buf[1];
    // Only this version sets the flag; other versions leave it as it was.
    if (ver == BTM_CFG_VER_NO_INC_SSP) vnd().no_inc_ssp = 1;
    BTM_TRACE_EVENT("btm_vsc_cfg_ver_info_complete 0x%02x no_inc_ssp:%d", ver, vnd().no_inc_ssp);
  } else {
    BTM_TRACE_ERROR("Error reading VERBOSE_CFG_VER_INFO");
  }
  BTM_TRACE_DEBUG("no_inc_ssp=%d", vnd().no_inc_ssp);
  // Runs after a failed read too, because this call ends the tail and the reset would otherwise
  // not finish.
  btm_reset_ctrlr_complete();
}

// Second step of the tail. The answer is the status, a routing byte that is only traced, then the
// four PCM values, hence the minimum of 6.
void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL* p) {
  btm_dev_stop_timer();
  if (answer_ok(p, 6)) {
    const UINT8* b = p->p_param_buf;
    // The routing byte isn't taken over as the current path, so a later path request isn't skipped
    // on the strength of it.
    vnd().sco_path = BTM_SCO_PATH_UNKNOWN;
    vnd().pcm_intf_rate = b[2];
    vnd().frame_type = b[3];
    vnd().sync_mode = b[4];
    vnd().clock_mode = b[5];
    BTM_TRACE_EVENT("btm_vsc_sco_pcm_param_complete x%02x%02x%02x%02x%02x ", b[1], b[2], b[3], b[4], b[5]);
  } else {
    BTM_TRACE_ERROR("Error reading SCO PCM param");
  }
  // Each step restarts the timer before sending the next command, so the time allowed covers one
  // command and not the whole tail.
  btm_dev_restart_step_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_CFG_VER_INFO, 0, nullptr, btm_vsc_cfg_ver_info_complete);
}

// First step of the tail. A bad answer leaves ziva_features unchanged and the chain still moves on
// to the SCO PCM read.
void btm_vsc_ziva_features_complete(tBTM_VSC_CMPL* p) {
  if (answer_ok(p, 1 + HCI_FEATURE_BYTES_PER_PAGE)) {
    const UINT8* b = p->p_param_buf + 1;
    BTM_TRACE_EVENT("btm_vsc_ziva_features_complete x%02x%02x%02x%02x ", b[0], b[1], b[2], b[3]);
    BTM_TRACE_EVENT("                               x%02x%02x%02x%02x ", b[4], b[5], b[6], b[7]);
    std::memcpy(dev().ziva_features, b, HCI_FEATURE_BYTES_PER_PAGE);
    const UINT8* s = dev().ziva_features;
    BTM_TRACE_EVENT("after                          x%02x%02x%02x%02x ", s[0], s[1], s[2], s[3]);
    BTM_TRACE_EVENT("                               x%02x%02x%02x%02x ", s[4], s[5], s[6], s[7]);
  }
  btm_dev_restart_step_timer();
  BTM_VendorSpecificCommand(HCI_VSC_READ_SCO_PCM_PARAMS, 0, nullptr, btm_vsc_sco_pcm_param_complete);
}

// Queues the LE vendor start first, then begins a chain in which each completion sends the next
// command: features, SCO PCM parameters, configuration version, and finally
// btm_reset_ctrlr_complete.
void btm_vendor_reset_tail(void) {
  if (btm_le_host_supported()) btm_ble_ziva_init();
  // A missing answer comes back as the command time-out's 0x1F after 8 s, and the tail goes on.
  BTM_VendorSpecificCommand(HCI_VSC_READ_ZIVA_FEATURES, 0, nullptr, btm_vsc_ziva_features_complete);
}

// ----- LE vendor start ----------------------------------------------------------------------------

void btm_ble_vendor_capability_complete(tBTM_VSC_CMPL* p) {
  // Byte 5 holds the resolving list size, so six bytes are needed. A failed answer leaves the list
  // as it is.
  if (!answer_ok(p, 6)) return;
  const UINT8 rl_size = p->p_param_buf[5];
  // Size 0 means there is no list to set up, and a list already known isn't initialised a second
  // time.
  if (rl_size != 0 && !btm_devctl_seams.btm_ble_resolving_list_known())
    btm_devctl_seams.btm_ble_resolving_list_init(rl_size);
}

void btm_ble_hw_setup(void) {
  UINT8 block[BTM_BLE_HW_SETUP_LEN] = {};
  block[0] = 0x01;
  block[1] = 0x04;
  const UINT8 tail[] = {0x00, 0x00, 0x0A, 0x00, 0x03, 0x00, 0x65, 0x07, BTM_BLE_MAX_TX_RX_PAIR, 0x00};
  // The ten tail bytes fill the block exactly to its end, 32 + 10 = 42; the bytes between the
  // first two and the tail stay zero. A longer tail would need a larger block.
  std::memcpy(block + 32, tail, sizeof(tail));
  BTM_TRACE_DEBUG("btm_ble_hw_setup maxTxRxPair %d", BTM_BLE_MAX_TX_RX_PAIR);
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_HW_SETUP, sizeof(block), block, nullptr) == BTM_NO_RESOURCES)
    BTM_TRACE_ERROR("get buffer failure for btm_ble_hw_setup");
}

// ----- Events raised by the API -----------------------------------------------------------------

UINT8 vnd_i2spcm(const tBTM_VND_I2SPCM* p) {
  const bool was_msbc = vnd().i2s_codec == BTM_CODEC_MSBC;
  const bool is_msbc = p->codec == BTM_CODEC_MSBC;
  // Only a move into or out of mSBC (codec 2) reaches the controller. Going from codec 0 to 1
  // returns 0 and leaves i2s_codec at 0.
  if (was_msbc == is_msbc) return 0;
  if (p->codec > BTM_CODEC_MSBC) {
    BTM_TRACE_ERROR("BTM_ConfigI2SPCM : Unknown codec %d", p->codec);
    return BTM_ILLEGAL_VALUE;
  }
  vnd().i2s_codec = p->codec;
  // Role 2 is sent as 1 and clock rate 5 as 1; other values pass unchanged.
  UINT8 params[4] = {0, p->role == 2 ? UINT8{1} : p->role, p->sample_rate, p->clock_rate == 5 ? UINT8{1} : p->clock_rate};
  // Sample rate 3 lets the codec choose: 1 for mSBC, 0 otherwise.
  if (p->sample_rate == 3) params[2] = is_msbc ? 1 : 0;
  // Forgets the routing in force, so vnd_sco_path doesn't take the old path as still valid and
  // skip its command.
  vnd().sco_path = BTM_SCO_PATH_UNKNOWN;
  return BTM_VendorSpecificCommand(HCI_VSC_WRITE_I2SPCM, sizeof(params), params, nullptr);
}

// Any codec other than mSBC switches the wide-band codec off with three zero bytes.
UINT8 vnd_wbs(const tBTM_VND_WBS* p) {
  const UINT8 on[3] = {1, 2, 0};
  const UINT8 off[3] = {0, 0, 0};
  return BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC, 3, p->codec == BTM_CODEC_MSBC ? on : off, nullptr);
}

UINT8 vnd_sco_path(const tBTM_VND_SCO_PATH* p) {
  // New PCM parameters force the command even when the path is the same; without them a repeated
  // path is a no-op.
  if (p->path == vnd().sco_path && p->p_pcm_params == nullptr) return 0;
  if (p->p_pcm_params != nullptr) {
    vnd().pcm_intf_rate = p->p_pcm_params[0];
    vnd().frame_type = p->p_pcm_params[1];
    vnd().sync_mode = p->p_pcm_params[2];
    vnd().clock_mode = p->p_pcm_params[3];
  }
  if (p->path != 0) {
    // Any path but 0 bypasses the host, so the data callback is dropped and queued SCO data is
    // flushed.
    vnd().p_sco_data_cback = nullptr;
    btm_devctl_seams.btm_sco_flush_xmit_queues();
  } else {
    // Path 0 carries SCO data through the host, which needs a callback to deliver it to.
    if (p->p_sco_data_cback == nullptr) {
      BTM_TRACE_ERROR("invalid callback function pointer");
      return BTM_ILLEGAL_VALUE;
    }
    vnd().p_sco_data_cback = p->p_sco_data_cback;
    // The erroneous data command is sent only if the controller lists the feature, and a failure
    // to queue it ends the request before any routing command.
    if (dev().local_lmp_features[0][HCI_ERR_DATA_RPT_BYTE] & HCI_ERR_DATA_RPT_MASK) {
      if (!btsnd_hcic_write_default_erroneous_data_rpt(p->err_data_rpt)) {
        BTM_TRACE_ERROR("no resource to send btsnd_hcic_write_default_erroneous_data_rpt()");
        return BTM_NO_RESOURCES;
      }
    }
  }
  // With enhanced accept supported by another manufacturer's controller, the vendor routing
  // command isn't sent. The callback and PCM values stored above still hold.
  if ((dev().supported_cmds[HCI_ENH_ACCEPT_ESCO_OCTET] & HCI_ENH_ACCEPT_ESCO_MASK) &&
      dev().local_version.manufacturer != BTM_MANUFACTURER_ZIVA)
    return 0;
  // The controller's numbering is the reverse of the API's: path 0 becomes routing 1, any other
  // path becomes 0.
  const UINT8 routing = p->path == 0 ? 1 : 0;
  BTM_TRACE_EVENT("BTM_ConfigScoPath: sco_path = %d", routing);
  BTM_TRACE_EVENT("\t\t  pcm_intf_rate = %d", vnd().pcm_intf_rate);
  BTM_TRACE_EVENT("\t\t  frame_type = %d", vnd().frame_type);
  BTM_TRACE_EVENT("\t\t  sync_mode = %d", vnd().sync_mode);
  BTM_TRACE_EVENT("\t\t  clock_mode = %d", vnd().clock_mode);
  const UINT8 params[5] = {routing, vnd().pcm_intf_rate, vnd().frame_type, vnd().sync_mode, vnd().clock_mode};
  return BTM_VendorSpecificCommand(HCI_VSC_WRITE_SCO_PCM, sizeof(params), params, nullptr);
}

// Answers TRUE or FALSE, not a BTM status. FALSE means there is no link to the peer or the kind is
// neither 1 nor 2, and nothing is stored then.
UINT8 vnd_acl_priority(const tBTM_VND_ACL_PRIORITY* p) {
  UINT16 handle = 0;
  UINT8 current = 0;
  if (!btm_devctl_seams.l2cu_get_acl_priority(p->bd_addr, &handle, &current)) {
    if (btm_cb.trace_level >= BT_TRACE_LEVEL_WARNING)
      TraceMsg(L2CAP_TRACE_TYPE_WARNING, "L2CAP - no LCB for L2CA_SetAclPriorityExt");
    return FALSE;
  }
  if (p->kind != BTM_ACL_PRIORITY_KIND && p->kind != BTM_ACL_PRIORITY_KIND_EXT) return FALSE;
  // Normally the controller is told only of a change: current 0 and priority 1 sends, 1 and 1
  // doesn't. With reset_after_rs the new priority is ignored in this test, and only a link now at
  // high is told.
  const bool tell = p->reset_after_rs ? current == BTM_ACL_PRIORITY_HIGH : current != p->priority;
  if (tell) {
    // Handle low byte first, then the priority. Kind 1 sends the first three bytes; the fourth
    // goes only with the extended command of kind 2.
    const UINT8 params[4] = {static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), p->priority, 1};
    if (p->kind == BTM_ACL_PRIORITY_KIND)
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY, 3, params, nullptr);
    else
      BTM_VendorSpecificCommand(HCI_VSC_SET_ACL_PRIORITY_EXT, 4, params, nullptr);
  }
  // Stored even when no command was needed, so the link record follows each accepted request.
  btm_devctl_seams.l2cu_store_acl_priority(p->bd_addr, p->kind, p->priority);
  return TRUE;
}

void btm_link_features_complete(tBTM_VSC_CMPL* p) {
  // Status, handle and features take 1 + 2 + 4 = 7 bytes. Answers of 5 or 6 bytes get past this
  // test, so the reader's ok() has to be checked before the values are used.
  if (p == nullptr || p->opcode != HCI_VSC_LINK_FEATURES || p->param_len <= 4) return;
  LeReader r(p->p_param_buf, p->param_len);
  const UINT8 status = r.U8();
  const UINT16 handle = r.U16();
  const UINT32 features = r.U32();
  if (status != 0 || !r.ok()) return;
  btm_devctl_seams.btm_acl_set_link_vendor_features(handle, features);
}

// Returns 1 whatever becomes of the command. The features arrive later, in
// btm_link_features_complete, which stores them on the link.
UINT8 vnd_link_features(const tBTM_VND_LINK_FEATURES* p) {
  const UINT8 params[2] = {static_cast<UINT8>(p->handle), static_cast<UINT8>(p->handle >> 8)};
  if (BTM_VendorSpecificCommand(HCI_VSC_LINK_FEATURES, 2, params, btm_link_features_complete) ==
      BTM_NO_RESOURCES)
    BTM_TRACE_ERROR("Suspend start failure");
  return 1;
}

// The controller keeps the new address once it confirms it; only then does the stack show it.
void btm_set_local_addr_complete(tBTM_VSC_CMPL* p) {
  // The pending state is taken and cleared before the callback runs, so the callback may start
  // another address change without this completion undoing it.
  tBTM_CMPL_CB* p_cb = vnd().p_set_addr_cb;
  const bool pending = vnd().set_addr_pending;
  vnd().set_addr_pending = FALSE;
  vnd().p_set_addr_cb = nullptr;
  if (pending && answer_ok(p, 1)) {
    bdaddr_copy(dev().local_addr, vnd().pending_addr);
  } else {
    BTM_TRACE_ERROR("Set local address failure");
  }
  // Called on failure as well; the requester reads the outcome from the result it is given.
  if (p_cb != nullptr) p_cb(p);
}

UINT8 vnd_set_local_addr(const tBTM_VND_SET_ADDR* p) {
  UINT8 params[BD_ADDR_LEN];
  // The command wants the address in reverse, so bd_addr[5] goes first and bd_addr[0] last.
  for (int i = 0; i < BD_ADDR_LEN; ++i) params[i] = p->bd_addr[BD_ADDR_LEN - 1 - i];
  // The pending address, flag and callback are set before sending, because the completion works
  // from them alone.
  bdaddr_copy(vnd().pending_addr, p->bd_addr);
  vnd().set_addr_pending = TRUE;
  vnd().p_set_addr_cb = p->p_cb;
  const UINT8 result =
      BTM_VendorSpecificCommand(HCI_VSC_WRITE_BD_ADDR, BD_ADDR_LEN, params, btm_set_local_addr_complete);
  // No completion will come for a command that got no buffer, so the pending state is withdrawn
  // here and the callback isn't called.
  if (result == BTM_NO_RESOURCES) {
    vnd().set_addr_pending = FALSE;
    vnd().p_set_addr_cb = nullptr;
    BTM_TRACE_ERROR("Set local address failure");
    return BTM_NO_RESOURCES;
  }
  // "Started" tells the caller that a callback will follow; without one, success means only that
  // the command was handed over, not that the address has changed.
  return p->p_cb != nullptr ? BTM_CMD_STARTED : BTM_SUCCESS;
}

// Fits the handler to the BTU's callback type, which has no result.
void btu_vendor_cback(UINT8 event, void* p_data) { btm_vendor_cback(event, p_data); }

}  // namespace

// Each event fixes the type p_data must point to, and the casts don't check it. The meaning of the
// result also depends on the event: a BTM status for some, a yes or no for others. Unknown events
// return 0.
UINT8 btm_vendor_cback(UINT8 event, void* p_data) {
  switch (event) {
    // Accepted, with nothing to do; the vendor tail starts at the reset sequence's end, not here.
    case BTM_VND_EVT_RESET_CMPL:
    case BTM_VND_EVT_QUICK_TIMER:
      return 1;
    case BTM_VND_EVT_RESET_SEQ_DONE:
      btm_vendor_reset_tail();
      return 1;
    case BTM_VND_EVT_I2SPCM:
      return vnd_i2spcm(static_cast<const tBTM_VND_I2SPCM*>(p_data));
    case BTM_VND_EVT_WBS_CODEC:
      return vnd_wbs(static_cast<const tBTM_VND_WBS*>(p_data));
    case BTM_VND_EVT_SCO_PATH:
      return vnd_sco_path(static_cast<const tBTM_VND_SCO_PATH*>(p_data));
    case BTM_VND_EVT_ACL_PRIORITY:
      return vnd_acl_priority(static_cast<const tBTM_VND_ACL_PRIORITY*>(p_data));
    case BTM_VND_EVT_LINK_FEATURES:
      return vnd_link_features(static_cast<const tBTM_VND_LINK_FEATURES*>(p_data));
    case BTM_VND_EVT_SET_LOCAL_ADDR:
      return vnd_set_local_addr(static_cast<const tBTM_VND_SET_ADDR*>(p_data));
    case BTM_VND_EVT_BLE_STATE_CHECK:
      return btm_devctl_seams.btm_ble_state_supported(*static_cast<const UINT16*>(p_data)) ? 1 : 0;
    default:
      return 0;
  }
}

// Neither command is waited for, and a failure to queue one is only traced, so the reset goes on
// without it.
void btm_ble_ziva_init(void) {
  btm_ble_hw_setup();
  if (BTM_VendorSpecificCommand(HCI_VSC_BLE_VENDOR_CAP, 0, nullptr, btm_ble_vendor_capability_complete) ==
      BTM_NO_RESOURCES)
    BTM_TRACE_ERROR("LE Get_Vendor Capabilities Command Failed.");
}

// Installs one handler in two places, for direct calls through btm_vnd_cback and for the BTU.
// Until this has run, btm_vnd_cback is null.
void BTE_ZivaInit(void) {
  BTM_TRACE_API("BTE_ZivaInit");
  btm_vnd_cback = btm_vendor_cback;
  btu_cb.p_vendor_cback = btu_vendor_cback;
}

// Returns 0 both for an unknown peer and for a link with no features set, so callers can't tell
// the two apart; only the trace does.
UINT32 BTM_ReadBPCSFeatureBits(const BD_ADDR bd_addr) {
  BOOLEAN found = FALSE;
  const UINT32 bits = btm_devctl_seams.btm_acl_link_vendor_features(bd_addr, &found);
  if (!found) BTM_TRACE_DEBUG("do not find existing link");
  return found ? bits : 0;
}
