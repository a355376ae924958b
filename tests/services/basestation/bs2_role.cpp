// A second-generation base station in a stack node: the application layer with the BTA GATT server
// holding the station's database, advertising "LHB-" and its serial (--sn, four bytes least
// significant first, "0D0C0B0A": LHB-0A0B0C0D) with manufacturer data, connectable, until
// --end-ms (60 s).
//
//   bs2 --mode app|dfu [--passkey N | --just-works 1] [--no-user-descr 1] [--sn HEX8] [--drop-on bond]
//       [--extra-services N] [--end-ms N]
//
// * app: service 00001523-1212-efde-1523-785feabcd124 with the channel control point (read, write,
//   notify; descriptors 0x2902 then 0x2901) and the power control point (write; 0x2901), and
//   service 0xFE59 with the bootloader control point (write, indicate; 0x2902). --no-user-descr 1
//   leaves out the channel control point's 0x2901. Writing 0100 to the channel control point's
//   0x2902 makes the station notify the channel value 0102 at once.
// * dfu: service 0xFE59 with the DFU control point (write, notify; 0x2902) and the DFU data point
//   (write without response).
// * Pairing: with --passkey the station has a keyboard only and enters N when asked, so a hub with
//   a keyboard is asked for the passkey too; --just-works 1 has no input and no output.
// * --drop-on bond ends the link as soon as a pairing completes.
// * --extra-services N adds N services (0xA000 + i) of 20 readable characteristics each.
//
// Results: writes ("channel:01,power:01,dfu-cccd:0300,dfu:0100..", in order), reads (channel reads
// answered), pairings, link_ups, link_downs_seen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/dm/bta_dm_sec_evt.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiLinkUp = 0x10;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;
constexpr UINT8 kIoKeyboardOnly = 2;
constexpr UINT8 kIoNone = 3;
constexpr int kReadLen = 20;

const UINT8 kAppService[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                               0xDE, 0xEF, 0x12, 0x12, 0x23, 0x15, 0x00, 0x00};
const UINT8 kChannel[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                            0xDE, 0xEF, 0x12, 0x12, 0x24, 0x15, 0x00, 0x00};
const UINT8 kPower[16] = {0x24, 0xD1, 0xBC, 0xEA, 0x5F, 0x78, 0x23, 0x15,
                          0xDE, 0xEF, 0x12, 0x12, 0x25, 0x15, 0x00, 0x00};
const UINT8 kDfuBase[16] = {0x50, 0xEA, 0xDA, 0x30, 0x88, 0x83, 0xB8, 0x9F,
                            0x60, 0x4F, 0x15, 0xF3, 0x00, 0x00, 0xC9, 0x8E};

// One attribute the station adds, with its name in the results.
struct Attr {
  const char* name;
  bool descr;
  tBT_UUID uuid;
  UINT16 perm;
  UINT8 prop;
};
struct Svc {
  tBT_UUID uuid;
  std::vector<Attr> attrs;
};

struct State {
  bool enabled = false;
  int link_ups = 0;
  int link_downs = 0;
  int pairings = 0;
  UINT8 server_if = 0;
  UINT16 service_id = 0;
  int added = 0;
  bool started = false;
  std::string writes;
  int reads = 0;
};
State g_st;

// Fixed before the stack starts; the BTU task only reads it. `names` follows the handles.
struct Config {
  UINT32 passkey = 0;
  bool just_works = false;
  bool drop_on_bond = false;
  std::vector<std::pair<UINT16, std::string>> handles;
};
Config g_cfg;

node::Node& N() { return node::Current(); }

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID U128(const UINT8* v, UINT8 last = 0) {
  tBT_UUID u{};
  u.len = 16;
  std::memcpy(u.uu.uuid128, v, 16);
  if (last != 0) u.uu.uuid128[12] = last;
  return u;
}

std::string Hex(const UINT8* p, UINT16 len) {
  std::string out;
  char b[3];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}

std::string NameOf(UINT16 handle) {
  for (const auto& h : g_cfg.handles) {
    if (h.first == handle) return h.second;
  }
  return "";
}

UINT16 HandleOf(const std::string& name) {
  for (const auto& h : g_cfg.handles) {
    if (h.second == name) return h.first;
  }
  return 0;
}

void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_st.enabled = true;
    if (event == kMmiLinkUp) ++g_st.link_ups;
    if (event == kMmiLinkDown) ++g_st.link_downs;
  });
}

void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT || p_rec->result != 1) return;
  N().Signal([] { ++g_st.pairings; });
  if (g_cfg.drop_on_bond) BTA_DmCloseACL(p_rec->bd_addr, FALSE, BT_TRANSPORT_LE);
}

// The station's keyboard: it enters its passkey when asked.
void OnPasskeyRequest(const tBTA_DM_SEC* p_data) { BTA_DmBlePasskeyReply(p_data->ble_peer, TRUE, g_cfg.passkey); }

void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = g_cfg.just_works ? SMP_AUTH_BOND : SMP_AUTH_BOND | SMP_AUTH_YN_BIT;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.dm_local_io_caps = g_cfg.just_works ? kIoNone : kIoKeyboardOnly;
}

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const UINT8 server_if = p->reg_oper.status == 0 ? p->reg_oper.server_if : 0;
      N().Signal([server_if] { g_st.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.status == 0 ? p->create.service_id : 0;
      N().Signal([id] { g_st.service_id = id; });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: {
      const UINT16 handle = p->add_result.attr_id;
      N().Signal([handle] {
        g_cfg.handles[static_cast<size_t>(g_st.added)].first = handle;
        ++g_st.added;
      });
      return;
    }
    case BTA_GATTS_START_EVT:
      N().Signal([] { g_st.started = true; });
      return;
    case BTA_GATTS_CONNECT_EVT:
      // The station holds its link until the hub closes it.
      BTA_GATTS_Open(p->conn.server_if, p->conn.remote_bda, TRUE, BT_TRANSPORT_LE);
      return;
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
      const std::string item = NameOf(w.handle) + ":" + Hex(w.value, w.len);
      N().Signal([item] { g_st.writes += (g_st.writes.empty() ? "" : ",") + item; });
      if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      // Notifications switched on: the channel point tells its value at once.
      if (item == "channel-cccd:0100") {
        const UINT8 value[] = {0x01, 0x02};
        BTA_GATTS_HandleValueIndication(r.conn_id, HandleOf("channel"), sizeof value, value, FALSE);
      }
      return;
    }
    case BTA_GATTS_READ_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      tGATT_ATTR_VALUE v{};
      v.handle = r.p_data->read_req.handle;
      if (NameOf(v.handle) == "channel") {
        v.len = kReadLen;
        for (int i = 0; i < kReadLen; ++i) v.value[i] = static_cast<UINT8>(0xA0 + i);
        N().Signal([] { ++g_st.reads; });
      } else {
        v.len = 2;
      }
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &v);
      return;
    }
    default:
      return;
  }
}

std::vector<Svc> Database(node::Node& node) {
  constexpr UINT16 kRw = GATT_PERM_READ | GATT_PERM_WRITE;
  constexpr UINT16 kW = GATT_PERM_WRITE;
  if (node.Text("mode", "app") == "dfu") {
    return {{U16(0xFE59),
             {{"dfu", false, U128(kDfuBase, 0x01), kW, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY},
              {"dfu-cccd", true, U16(0x2902), kRw, 0},
              {"dfu-data", false, U128(kDfuBase, 0x02), kW, GATT_CHAR_PROP_BIT_WRITE_NR}}}};
  }
  Svc app{U128(kAppService),
          {{"channel", false, U128(kChannel), kRw,
            GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY},
           {"channel-cccd", true, U16(0x2902), kRw, 0},
           {"channel-user", true, U16(0x2901), GATT_PERM_READ, 0},
           {"power", false, U128(kPower), kRw, GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE},
           {"power-user", true, U16(0x2901), GATT_PERM_READ, 0}}};
  if (node.Number("no-user-descr", 0) != 0) app.attrs.erase(app.attrs.begin() + 2);
  Svc boot{U16(0xFE59),
           {{"boot", false, U128(kDfuBase, 0x03), kW, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_INDICATE},
            {"boot-cccd", true, U16(0x2902), kRw, 0}}};
  std::vector<Svc> db = {app, boot};
  for (int i = 0; i < node.Number("extra-services", 0); ++i) {
    Svc extra{U16(static_cast<UINT16>(0xA000 + i)), {}};
    for (int c = 0; c < 20; ++c) {
      extra.attrs.push_back({"extra", false, U16(static_cast<UINT16>(0xB000 + c)), GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ});
    }
    db.push_back(extra);
  }
  return db;
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  g_cfg.passkey = static_cast<UINT32>(node.Number("passkey", 0));
  g_cfg.just_works = node.Number("just-works", 0) != 0;
  g_cfg.drop_on_bond = node.Text("drop-on") == "bond";
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_event_register_cb(OnDmEvent);
  btapp_dm_register_ble_passkey_req_cb(OnPasskeyRequest);
}

int Run(node::Node& node) {
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  const tBT_UUID app = U16(0xCB20);
  BTA_GATTS_AppRegister(&app, OnServer);
  if (!node.Wait([] { return g_st.server_if != 0; })) return 1;
  const std::vector<Svc> db = Database(node);
  for (const Svc& s : db) {
    for (const Attr& a : s.attrs) g_cfg.handles.emplace_back(0, a.name);
  }
  for (const Svc& s : db) {
    node.Signal([] { g_st.service_id = 0; });
    BTA_GATTS_CreateService(g_st.server_if, &s.uuid, 0, static_cast<UINT16>(1 + 2 * s.attrs.size()), TRUE);
    if (!node.Wait([] { return g_st.service_id != 0; })) return 1;
    const UINT16 service_id = g_st.service_id;
    for (const Attr& a : s.attrs) {
      const int before = g_st.added;
      if (a.descr) {
        BTA_GATTS_AddCharDescriptor(service_id, a.perm, &a.uuid);
      } else {
        BTA_GATTS_AddCharacteristic(service_id, &a.uuid, a.perm, a.prop);
      }
      if (!node.Wait([before] { return g_st.added > before; })) return 1;
    }
    node.Signal([] { g_st.started = false; });
    BTA_GATTS_StartService(service_id, GATT_TRANSPORT_LE);
    if (!node.Wait([] { return g_st.started; })) return 1;
  }
  const std::string sn = node.Text("sn", "0D0C0B0A");
  char name[16];
  std::snprintf(name, sizeof name, "LHB-%s%s%s%s", sn.substr(6, 2).c_str(), sn.substr(4, 2).c_str(),
                sn.substr(2, 2).c_str(), sn.substr(0, 2).c_str());
  {
    GkiStackLock lock;
    BTM_SetLocalDeviceName(name);
  }
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 60000));
  for (int downs = 0;; ++downs) {
    {
      GkiStackLock lock;
      tBTM_BLE_ADV_DATA data{};
      // The station's maker and its serial.
      const UINT8 manu[] = {0x59, 0x00, static_cast<UINT8>(std::strtol(sn.substr(0, 2).c_str(), nullptr, 16)),
                            static_cast<UINT8>(std::strtol(sn.substr(2, 2).c_str(), nullptr, 16))};
      data.manu.len = sizeof manu;
      std::memcpy(data.manu.val, manu, sizeof manu);
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME | BTM_BLE_AD_BIT_MANU, &data);
      BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
      BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    }
    const uint64_t now = node.NowMs();
    if (now >= end_ms) break;
    if (!node.Wait([downs] { return g_st.link_downs > downs; }, static_cast<uint32_t>(end_ms - now))) break;
  }
  {
    GkiStackLock lock;
    BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0);
    BTM_SetConnectability(BTM_BLE_NON_CONNECTABLE, 0, 0);
  }
  node.Settle();
  node.Put("writes", g_st.writes);
  node.Put("reads", g_st.reads);
  node.Put("pairings", g_st.pairings);
  node.Put("link_ups", g_st.link_ups);
  node.Put("link_downs_seen", g_st.link_downs);
  return 0;
}

const node::Role kBs2("bs2", Run,
                      "--mode app|dfu [--passkey N | --just-works 1] [--no-user-descr 1] [--sn HEX8] "
                      "[--drop-on bond] [--end-ms N]",
                      SetUp);

}  // namespace
