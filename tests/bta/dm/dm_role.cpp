// The device-manager role of the stack node: the application's side of the BTA device manager. It
// enables the DM with a security callback that logs every event, answers the IO-capability
// call-out from its options, and can bond with --peer, hold an L2CAP channel to it, drop the link
// or disable Bluetooth at given moments.
//
//   --io-cap N        the IO capability the call-out answers (1, display yes/no)
//   --mitm 0|1        ask for man-in-the-middle protection (0)
//   --bond 1          BTA_DmBond(peer) at --start-ms (1 s); with --ping 1 the link comes up first
//                     (an L2CAP ping), so that BTM knows the peer's Simple Pairing support, and with
//                     --until-auth 1 the script ends once event 3 came and the link went
//   --confirm 0|1     BTA_DmConfirm's answer to event 10 (1)
//   --passkey-reply N the byte BTA_DmPasskeyReqReply passes to BTM on event 26 (0), with 123456
//   --le 1            over LE: with --bond the node finds the peer by LE discovery and bonds over LE,
//                     else it advertises connectable (with --until-auth 1 it then ends the link of
//                     the peer that paired once event 3 reported success); --le-io N (2, keyboard
//                     only) and --le-auth N (5, bonding with MITM) are the LE call-out's answers,
//                     and event 18 is answered
//                     with BTA_DmBlePasskeyReply(accept, --le-passkey N (123456)) and event 16 with
//                     BTA_DmBleSecurityGrant(0); with --passkey-file PATH the passkey of event 17
//                     is written there, and event 18 answered with what the other node wrote there
//   --psm N           registers the PSM and accepts channels on it; with --connect 1 opens one to
//                     the peer at --start-ms
//   --drop-ms N       drops the ACL link to the peer then (btm_remove_acl)
//   --repage-ms N     pages the peer again then: opens a channel with --psm, else pings
//   --disable-ms N    BTA_DisableBluetooth then
//   --close-ms N      BTA_DmCloseACL(peer, remove, BR/EDR) then
//   --encrypt-ms N    BTA_DmSetEncryption(peer, --encrypt-transport N (1, BR/EDR)) then
//   --no-sniff-ms N   BTA_DmLinkPolicy(peer, sniff, clear) then
//   --av-busy-ms N    the AV source (17) reports the link to the peer open and busy then
//   --search-ms N     BTA_DmSearch (general inquiry of 2.56 s, no services) then
//   --coex-ms N       BTA_DmCoexOp(--coex-op N (8, get the MWS transport layers), controller 0) then,
//                     with --coex-cback 1 after registering the application's coexistence callback
//   --role-switch-ms N  then the AV source (17) blocks role switches, the AV sink (18) allows them,
//                     and the AV source allows them again
//   --data-len N      over LE with --bond and --until-auth 1: BTA_DmBleSetDataChannelPDULength(peer,
//                     N) once event 3 came, before the link goes
//   --adv 1           over LE without --bond: the advertising goes through the DM (name corvane-dm,
//                     parameters 48/48; data: the flags 0x06, the 16-bit service 0x180F and the
//                     name; scan response: the appearance 0x03C1); adv_status and rsp_status are
//                     the DM's answers
//   --conn-update 1   over LE with --peer and without --bond: finds the peer by LE discovery, brings
//                     an LE link up (the ATT channel), asks BTA_DmBleUpdateConnectionParam(peer, 24,
//                     40, 0, 500) and waits until the peer has ended the link
//   --end-ms N        when the script ends (20 s)
// Results: events (the event codes in order), e<code>_ms (the first of each), enable_status,
//          cfm_value, cfm_just_works, cfm_name, auth_success, auth_key_present, auth_key_type, auth_fail,
//          link_up_transport, link_down_reason, link_down_removed, disable_call_ms, open (the channel, when asked),
//          le_keys (events 15), le_key_notif (event 17's passkey), found (LE discovery), le_connect,
//          advertising (1 once the controller advertises), enc_transport and enc_result (the
//          encryption callback's), roles ("up|down <addr>", "switch <addr> <BTM's answer>" and
//          "desire <role>" for the DM's BTM_SwitchRole and L2CA_SetDesireRole, ';'-separated),
//          search (the search callback's event codes), coex ("event:status[:transports:layers]" per
//          coexistence callback).
#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "bta/dm/bta_dm_core.h"
#include "bta/dm/bta_dm_disc.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"
#include "tests/support/node/shown_passkey.h"

namespace node {
void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN, UINT16, UINT8);
}  // namespace node

namespace {

constexpr UINT8 kServiceId = 52;
constexpr UINT32 kPasskey = 123456;

struct State {
  std::string events;
  std::string roles;
  std::string search;
  std::string coex;
  std::map<int, uint64_t> first_ms;
  std::map<std::string, long long> values;
  std::string cfm_name;
  bool open = false;
  BD_ADDR auth_peer{};
  bool passkey_wanted = false;  // event 18 came, to be answered from --passkey-file
  BD_ADDR passkey_peer{};
};
State g_st;
UINT8 g_io_cap;
UINT8 g_auth_req;
bool g_confirm;
UINT8 g_passkey_reply;
UINT8 g_le_io;
UINT8 g_le_auth;
UINT32 g_le_passkey;
std::string g_passkey_file;
BD_ADDR g_peer;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

// Role management as the DM drives it, in order: each link change, each BTM_SwitchRole with BTM's
// answer and each L2CA_SetDesireRole.
void LogRole(const std::string& entry) {
  Signal([entry] { g_st.roles += (g_st.roles.empty() ? "" : ";") + entry; });
}
UINT8 LoggedSwitchRole(const BD_ADDR peer, UINT8 new_role, tBTM_CMPL_CB* p_cb) {
  const UINT8 answer = BTM_SwitchRole(peer, new_role, p_cb);
  LogRole("switch " + node::Node::AddressText(peer) + " " + std::to_string(answer));
  return answer;
}
UINT8 LoggedSetDesireRole(UINT8 new_role) {
  LogRole("desire " + std::to_string(new_role));
  return L2CA_SetDesireRole(new_role);
}

// The node's own link bookkeeping and the DM's both hear of every link.
void OnAcl(const BD_ADDR bda, const UINT8* dc, const UINT8* name, const UINT8* features, BOOLEAN is_new,
           UINT16 handle, UINT8 transport) {
  LogRole((is_new ? "up " : "down ") + node::Node::AddressText(bda));
  node::OnAclChange(bda, dc, name, features, is_new, handle, transport);
  bta_dm_acl_change_cback(bda, dc, name, features, is_new, handle, transport);
}
UINT8 RegisterBoth(tBTM_ACL_DB_CHANGE_CB*) {
  BTM_AclRegisterForChanges(nullptr);  // the node's own, which OnAcl calls
  return BTM_AclRegisterForChanges(OnAcl);
}

void IoReq(const BD_ADDR, UINT8* p_io_cap, UINT8*, UINT8* p_auth_req, BOOLEAN) {
  *p_io_cap = g_io_cap;
  *p_auth_req = g_auth_req;
}

void BleIoReq(const BD_ADDR, UINT8* p_io_cap, UINT8* p_oob, UINT8* p_auth_req, UINT8* p_max_key_size,
              UINT8* p_init_keys, UINT8* p_resp_keys) {
  *p_io_cap = g_le_io;
  *p_oob = 0;
  *p_auth_req = g_le_auth;
  *p_max_key_size = SMP_MAX_ENC_KEY_SIZE;
  *p_init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  *p_resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

void OnSec(UINT8 event, tBTA_DM_SEC* p) {
  const uint64_t now = node::Current().NowMs();
  std::map<std::string, long long> v;
  switch (event) {
    case BTA_DM_ENABLE_EVT:
      v["enable_status"] = p->enable.status;
      break;
    case BTA_DM_SP_CFM_REQ_EVT:
      v["cfm_value"] = p->cfm_req.num_val;
      v["cfm_just_works"] = p->cfm_req.just_works;
      Signal([name = std::string(reinterpret_cast<const char*>(p->cfm_req.bd_name))] { g_st.cfm_name = name; });
      BTA_DmConfirm(p->cfm_req.bd_addr, g_confirm);
      break;
    case BTA_DM_SP_KEY_NOTIF_EVT:
      v["key_notif"] = p->cfm_req.num_val;
      break;
    case BTA_DM_SP_KEY_REQ_EVT:
      BTA_DmPasskeyReqReply(g_passkey_reply, p->cfm_req.bd_addr, kPasskey);
      break;
    case BTA_DM_BLE_SEC_REQ_EVT:
      BTA_DmBleSecurityGrant(p->ble_req.bd_addr, BTM_SUCCESS);
      break;
    case BTA_DM_BLE_PASSKEY_NOTIF_EVT:
      v["le_key_notif"] = p->cfm_req.num_val;
      if (!g_passkey_file.empty()) node::WriteShownPasskey(g_passkey_file, p->cfm_req.num_val);
      break;
    case BTA_DM_BLE_PASSKEY_REQ_EVT:
      if (g_passkey_file.empty()) {
        BTA_DmBlePasskeyReply(p->ble_peer, TRUE, g_le_passkey);
      } else {
        std::array<UINT8, BD_ADDR_LEN> peer;
        std::copy(p->ble_peer, p->ble_peer + BD_ADDR_LEN, peer.begin());
        Signal([peer] {
          g_st.passkey_wanted = true;
          std::copy(peer.begin(), peer.end(), g_st.passkey_peer);
        });
      }
      break;
    case BTA_DM_BLE_KEY_EVT:
      Signal([] { ++g_st.values["le_keys"]; });
      break;
    case BTA_DM_AUTH_CMPL_EVT:
      v["auth_success"] = p->auth_cmpl.success;
      v["auth_key_present"] = p->auth_cmpl.key_present;
      v["auth_key_type"] = p->auth_cmpl.key_type;
      v["auth_fail"] = p->auth_cmpl.fail_reason;
      Signal([peer = p->auth_cmpl] { bdaddr_copy(g_st.auth_peer, peer.bd_addr); });
      break;
    case BTA_DM_LINK_UP_EVT:
      v["link_up_transport"] = p->link_up.link_type;
      break;
    case BTA_DM_LINK_DOWN_EVT:
      v["link_down_reason"] = p->link_down.status;
      v["link_down_removed"] = p->link_down.is_removed;
      break;
    default:
      break;
  }
  Signal([=] {
    g_st.events += (g_st.events.empty() ? "" : ",") + std::to_string(event);
    g_st.first_ms.emplace(event, now);
    for (const auto& [key, value] : v) g_st.values[key] = value;
  });
}

void OnSearch(UINT8 event, tBTA_DM_SEARCH*) {
  Signal([event] { g_st.search += (g_st.search.empty() ? "" : ",") + std::to_string(event); });
}

// The application's coexistence callback: event, status and, for the transport-layer
// configuration, how many transports it got and their layers.
UINT8 OnCoex(UINT8 event, UINT8, tBTA_DM_COEX_DATA* p_data) {
  std::string entry = std::to_string(event) + ":" + std::to_string(p_data->status);
  if (event == BTM_COEX_GET_MWS_TRANS_LAYER_EVT) {
    const tBTA_DM_COEX_TRANS_LAYER_CFG& cfg = p_data->trans_layer;
    entry += ":" + std::to_string(cfg.num_transports) + ":";
    for (int i = 0; i < cfg.num_transports; ++i) entry += (i == 0 ? "" : "/") + std::to_string(cfg.transport_layer[i]);
  }
  Signal([entry] { g_st.coex += (g_st.coex.empty() ? "" : ",") + entry; });
  return 0;
}

void OnEncrypted(const BD_ADDR, UINT8 transport, UINT8 result) {
  Signal([=] {
    g_st.values["enc_transport"] = transport;
    g_st.values["enc_result"] = result;
  });
}

// ----- A channel that only holds the link ------------------------------------------------------

void ConfigureOut(UINT16 lcid) {
  L2C_CFG_INFO cfg{};
  L2CA_ConfigReq(lcid, &cfg);
}
void OnConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  L2CA_ConnectRsp(bd_addr, id, lcid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  ConfigureOut(lcid);
}
void OnConnectCfm(UINT16 lcid, UINT16 result) {
  if (result == L2CAP_CONN_OK) ConfigureOut(lcid);
}
void OnConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.result = L2CAP_CFG_OK;
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
}
void OnConfigCfm(UINT16, L2C_CFG_INFO* p_cfg) {
  if (p_cfg->result == L2CAP_CFG_OK) Signal([] { g_st.open = true; });
}
void OnDisconnectInd(UINT16 lcid, BOOLEAN ack_needed) {
  if (ack_needed) L2CA_DisconnectRsp(lcid);
}
void OnDataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }
// An ATT stand-in, so that an LE link stays up without GATT.
void RegisterAtt() {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
  reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
  reg.default_idle_tout = 0xFFFF;
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
}

// --adv 1: the advertising data and scan response set through the DM, then advertising on.
void AdvertiseThroughTheDm() {
  constexpr UINT16 kBatteryService = 0x180F;
  constexpr UINT16 kKeyboardAppearance = 0x03C1;
  constexpr UINT16 kAdvIntervalSlots = 48;
  constexpr UINT8 kFlagsGeneralNoBrEdr = 0x06;
  static tBTA_BLE_ADV_DATA adv{}, rsp{};
  adv.flag = kFlagsGeneralNoBrEdr;
  adv.services.num_service = 1;
  adv.services.uuid[0] = kBatteryService;
  rsp.appearance = kKeyboardAppearance;
  BTA_DmSetDeviceName("corvane-dm");
  BTA_DmSetBleAdvParams(kAdvIntervalSlots, kAdvIntervalSlots, nullptr);
  BTA_DmBleSetAdvConfig(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_SERVICE | BTM_BLE_AD_BIT_DEV_NAME, &adv,
                        [](UINT8 status) { Signal([status] { g_st.values["adv_status"] = status; }); });
  BTA_DmBleSetScanRspConfig(BTM_BLE_AD_BIT_APPEARANCE, &rsp,
                            [](UINT8 status) { Signal([status] { g_st.values["rsp_status"] = status; }); });
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

bool g_discovery_done;
bool g_found;
void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_peer) == 0) Signal([] { g_found = true; });
}
void OnDiscoveryDone(void*) { Signal([] { g_discovery_done = true; }); }

// LE discovery, so that BTM knows the peer as an LE device before a link to it.
void FindOverLe(node::Node& node) {
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = 2;
    BTM_StartInquiry(&p, OnFound, OnDiscoveryDone);
  }
  node.Wait([] { return g_discovery_done; });
  node.Put("found", g_found ? 1 : 0);
}

// --conn-update 1: an LE link to the peer, then new parameters asked through the DM; the peer ends
// the link once it has them.
void UpdateConnectionParameters(node::Node& node, const BD_ADDR peer) {
  constexpr UINT16 kMinInterval = 24;  // 30 ms
  constexpr UINT16 kMaxInterval = 40;  // 50 ms
  constexpr UINT16 kLatency = 0;
  constexpr UINT16 kTimeout = 500;  // 5 s
  FindOverLe(node);
  {
    GkiStackLock lock;
    node.Put("le_connect", L2CA_ConnectFixedChnl(L2CAP_ATT_CID, peer) ? 1 : 0);
  }
  if (!node.Wait([&] { return node.links().ups > 0; })) {
    node.Put("error", "no LE link");
    return;
  }
  {
    GkiStackLock lock;
    BTA_DmBleUpdateConnectionParam(peer, kMinInterval, kMaxInterval, kLatency, kTimeout);
  }
  node.Wait([&] { return node.links().downs >= node.links().ups; });
}

const L2C_REG_CBACKS kCallbacks = {OnConnectInd, OnConnectCfm, nullptr, OnConfigInd, OnConfigCfm, OnDisconnectInd,
                                   nullptr,      nullptr,      OnDataInd, nullptr, nullptr};

// Until event 3. With --passkey-file event 18 is answered with the passkey the other node shows
// (event 17), once that node has written it there: its user reads it and types it here.
void WaitForAuth(node::Node& node) {
  constexpr uint32_t kReadStepMs = 10;
  bool answered = false;
  const uint64_t end = node.NowMs() + node.step_limit_ms();
  while (node.NowMs() < end) {
    bool wanted = false;
    BD_ADDR peer;
    const bool done = node.Wait([&] {
      wanted = g_st.passkey_wanted && !answered;
      bdaddr_copy(peer, g_st.passkey_peer);
      return g_st.first_ms.count(BTA_DM_AUTH_CMPL_EVT) != 0 || wanted;
    }, static_cast<uint32_t>(end - node.NowMs()));
    if (!done) return;
    if (!wanted) return;  // event 3
    unsigned long passkey = 0;
    if (!node::ReadShownPasskey(g_passkey_file, &passkey)) {
      node.Sleep(kReadStepMs);
      continue;
    }
    answered = true;
    GkiStackLock lock;
    BTA_DmBlePasskeyReply(peer, TRUE, static_cast<UINT32>(passkey));
  }
}

int RunDm(node::Node& node) {
  BD_ADDR peer = {};
  const bool has_peer = node.Has("peer");
  if (has_peer && !node.Peer(peer)) return 2;
  g_io_cap = static_cast<UINT8>(node.Number("io-cap", BTM_IO_CAP_IO));
  g_auth_req = node.Number("mitm", 0) != 0 ? BTM_AUTH_SP_YES : 0;
  g_confirm = node.Number("confirm", 1) != 0;
  g_passkey_reply = static_cast<UINT8>(node.Number("passkey-reply", 0));
  const UINT16 psm = static_cast<UINT16>(node.Number("psm", 0));
  const bool le = node.Number("le", 0) != 0;
  const bool bond = node.Number("bond", 0) != 0;
  g_le_io = static_cast<UINT8>(node.Number("le-io", SMP_IO_CAP_IN));
  g_le_auth = static_cast<UINT8>(node.Number("le-auth", SMP_AUTH_BOND | SMP_AUTH_YN_BIT));
  g_le_passkey = static_cast<UINT32>(node.Number("le-passkey", 123456));
  g_passkey_file = node.Text("passkey-file");
  bdaddr_copy(g_peer, peer);
  UINT16 local_psm = 0;
  {
    GkiStackLock lock;
    bta_dm_btm.BTM_AclRegisterForChanges = RegisterBoth;
    bta_dm_disc_lower.BTM_SwitchRole = LoggedSwitchRole;
    bta_dm_disc_lower.L2CA_SetDesireRole = LoggedSetDesireRole;
    bta_dm_co.io_req = IoReq;
    bta_dm_co.ble_io_req = BleIoReq;
    if (le) RegisterAtt();
    if (psm != 0) {
      BTM_SetSecurityLevel(TRUE, "DM_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
      BTM_SetSecurityLevel(FALSE, "DM_TEST", kServiceId, BTM_SEC_NONE, psm, 0, 0);
      local_psm = L2CA_Register(psm, &kCallbacks);
    }
    node.Put("enable", BTA_EnableBluetooth(OnSec));
  }
  node.Wait([] { return g_st.first_ms.count(BTA_DM_ENABLE_EVT) != 0; });
  {
    GkiStackLock lock;
    if (le && !bond && node.Number("adv", 0) != 0) {
      AdvertiseThroughTheDm();
    } else if (le && !bond) {
      tBTM_BLE_ADV_DATA data{};
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
      BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
      BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
    } else {
      BTA_DmSetVisibility(0, 1, 1, 0);
    }
  }
  if (le && !bond) {
    // A central may connect once this is out: btvirt refuses a connection to a device that is not
    // advertising at that moment (0x3E) rather than waiting for it.
    node.Settle();
    node.Put("advertising", 1);
  }
  const uint64_t start_ms = static_cast<uint64_t>(node.Number("start-ms", 1000));
  const uint64_t drop_ms = static_cast<uint64_t>(node.Number("drop-ms", 0));
  const uint64_t disable_ms = static_cast<uint64_t>(node.Number("disable-ms", 0));
  node.SleepUntil(start_ms);
  if (has_peer && node.Number("ping", 0) != 0) {
    {
      GkiStackLock lock;
      L2CA_Ping(peer, [](UINT16) {});
    }
    if (!node.Wait([&] { return node.links().ups > 0; })) node.Put("error", "no link");
  }
  if (has_peer && le && bond) {
    FindOverLe(node);
    GkiStackLock lock;
    BTA_DmBondByTransport(peer, BT_TRANSPORT_LE);
  } else if (has_peer && le && node.Number("conn-update", 0) != 0) {
    UpdateConnectionParameters(node, peer);
  } else if (has_peer) {
    GkiStackLock lock;
    if (bond) BTA_DmBond(peer);
    if (node.Number("connect", 0) != 0 && local_psm != 0) L2CA_ConnectReq(local_psm, peer);
  }
  if (drop_ms != 0) {
    node.SleepUntil(drop_ms);
    GkiStackLock lock;
    btm_remove_acl(peer, BT_TRANSPORT_BR_EDR);
  }
  if (const uint64_t repage_ms = static_cast<uint64_t>(node.Number("repage-ms", 0)); repage_ms != 0) {
    node.SleepUntil(repage_ms);
    GkiStackLock lock;
    if (local_psm != 0) {
      L2CA_ConnectReq(local_psm, peer);
    } else {
      L2CA_Ping(peer, [](UINT16) {});
    }
  }
  if (const uint64_t close_ms = static_cast<uint64_t>(node.Number("close-ms", 0)); close_ms != 0) {
    node.SleepUntil(close_ms);
    GkiStackLock lock;
    BTA_DmCloseACL(peer, TRUE, BT_TRANSPORT_BR_EDR);
  }
  if (const uint64_t encrypt_ms = static_cast<uint64_t>(node.Number("encrypt-ms", 0)); encrypt_ms != 0) {
    node.SleepUntil(encrypt_ms);
    GkiStackLock lock;
    const UINT8 transport = static_cast<UINT8>(node.Number("encrypt-transport", BT_TRANSPORT_BR_EDR));
    BTA_DmSetEncryption(peer, transport, OnEncrypted, 0);
  }
  if (const uint64_t rs_ms = static_cast<uint64_t>(node.Number("role-switch-ms", 0)); rs_ms != 0) {
    node.SleepUntil(rs_ms);
    GkiStackLock lock;
    bta_sys_block_role_switch(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH);
    bta_sys_allow_role_switch(BTA_ID_AVK, HCI_ENABLE_MASTER_SLAVE_SWITCH);
    bta_sys_allow_role_switch(BTA_ID_AV, HCI_ENABLE_MASTER_SLAVE_SWITCH);
  }
  if (const uint64_t av_busy_ms = static_cast<uint64_t>(node.Number("av-busy-ms", 0)); av_busy_ms != 0) {
    node.SleepUntil(av_busy_ms);
    GkiStackLock lock;
    bta_sys_notify_conn_open(BTA_ID_AV, 0, peer);
    bta_sys_notify_busy(BTA_ID_AV, 0, peer);
  }
  if (const uint64_t search_ms = static_cast<uint64_t>(node.Number("search-ms", 0)); search_ms != 0) {
    node.SleepUntil(search_ms);
    GkiStackLock lock;
    tBTM_INQ_PARMS inq{};
    inq.mode = BTM_GENERAL_INQUIRY;
    inq.duration = 2;
    BTA_DmSearch(&inq, 0, OnSearch);
  }
  if (const uint64_t coex_ms = static_cast<uint64_t>(node.Number("coex-ms", 0)); coex_ms != 0) {
    node.SleepUntil(coex_ms);
    GkiStackLock lock;
    if (node.Number("coex-cback", 0) != 0) BTA_DmRegCoexCback(OnCoex);
    BTA_DmCoexOp(static_cast<UINT8>(node.Number("coex-op", BTA_DM_COEX_GET_MWS_TRANSPORT_LAYER)), 0, nullptr);
  }
  if (const uint64_t no_sniff_ms = static_cast<uint64_t>(node.Number("no-sniff-ms", 0)); no_sniff_ms != 0) {
    node.SleepUntil(no_sniff_ms);
    GkiStackLock lock;
    BTA_DmLinkPolicy(peer, HCI_ENABLE_SNIFF_MODE, FALSE);
  }
  if (disable_ms != 0) {
    node.SleepUntil(disable_ms);
    node.Put("disable_call_ms", static_cast<long long>(node.NowMs()));
    GkiStackLock lock;
    BTA_DisableBluetooth();
  }
  if (node.Number("until-auth", 0) != 0) {
    WaitForAuth(node);
    if (le && bond) {
      if (const UINT16 len = static_cast<UINT16>(node.Number("data-len", 0)); len != 0) {
        GkiStackLock lock;
        BTA_DmBleSetDataChannelPDULength(peer, len);
      }
      // Our own keys went last; give them time to cross, then the LE link goes.
      node.Sleep(500);
      GkiStackLock lock;
      L2CA_SetIdleTimeoutByBdAddr(peer, 0, BT_TRANSPORT_LE);
      L2CA_RemoveFixedChnl(L2CAP_ATT_CID, peer);
    } else if (le) {
      // The central's keys come last: after a pairing that worked, event 3 says we hold every
      // key, so the link is ours to end and the central waits for that. After a failure our
      // Pairing Failed may still be on its way; the central ends the link once it has it.
      BD_ADDR paired;
      bool success = false;
      node.Wait([&] {
        bdaddr_copy(paired, g_st.auth_peer);
        const auto it = g_st.values.find("auth_success");
        success = it != g_st.values.end() && it->second == 1;
        return true;
      });
      if (success) {
        GkiStackLock lock;
        btm_remove_acl(paired, BT_TRANSPORT_LE);
      }
    }
    // The bonding's link goes once the bonding is over.
    node.Wait([&] { return node.links().downs >= node.links().ups; });
  } else {
    node.SleepUntil(static_cast<uint64_t>(node.Number("end-ms", 20000)));
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("events", st.events);
  node.Put("roles", st.roles);
  if (!st.search.empty()) node.Put("search", st.search);
  node.Put("coex", st.coex);
  for (const auto& [event, ms] : st.first_ms) node.Put("e" + std::to_string(event) + "_ms", static_cast<long long>(ms));
  for (const auto& [key, value] : st.values) node.Put(key, value);
  if (st.first_ms.count(BTA_DM_SP_CFM_REQ_EVT) != 0) node.Put("cfm_name", st.cfm_name);
  if (psm != 0) node.Put("open", st.open ? 1 : 0);
  return 0;
}

const node::Role kDm("dm", RunDm,
                     "[--peer ADDR] [--io-cap N] [--mitm 0|1] [--bond 1 [--ping 1] [--until-auth 1]] [--confirm 0|1] "
                     "[--passkey-reply N] "
                     "[--psm N [--connect 1]] [--start-ms N] [--drop-ms N] [--repage-ms N] [--close-ms N] [--encrypt-ms N [--encrypt-transport N]] [--no-sniff-ms N] [--role-switch-ms N] "
                     "[--av-busy-ms N] [--search-ms N] [--coex-ms N [--coex-op N] [--coex-cback 1]] "
                     "[--disable-ms N] [--data-len N] [--le 1 --adv 1] [--le 1 --conn-update 1] [--end-ms N]");

}  // namespace
