// The notification client against a phone on the simulated air.
//
//   phone-le      our BTA GATT server hosting the phone's notification service: the control point
//                 (write), the notification source and the data source (notify, each with its
//                 client configuration). Pairs as a phone does (display and yes/no, numeric comparison answered yes). Once both
//                 sources are subscribed it notifies the records of --script on the notification
//                 source, and answers each control-point request from its table in 20-byte
//                 values on the data source:
//       main   event 1 for UID 1, count 0 for UID 2 (neither is to be asked for), an SMS as UID
//              0x0A0B0C0D, then UID 3, whose first answer begins with the title (refused by the
//              client) and whose second is whole.
//       id40   UID 4, whose app identifier is 40 bytes long.
//       id60   UID 5, whose app identifier is 60 bytes long.
//                 Runs until --until-ms (30 s). With --name it advertises that name as an LE-only
//                 device; with --rux 1 it also hosts the companion's settings service, whose
//                 settings characteristic answers each value written with --rux-text. With
//                 --secure-on-connect 1 it asks for an authenticated link as soon as it is
//                 connected; --other-services N adds N services of its own (each with a 128-bit
//                 identifier and one characteristic), which lengthen the client's walk; with
//                 --forget 1 it forgets the client's keys once their first link is gone.
//   ancs-client   the application layer with the GATT client profile engine and the notification
//                 client: the ANCS open of --peer, its walk, the data source then the notification
//                 source subscribed (each after the other's write completed), then waits for
//                 --reports N records (or --until-ms, 30 s). With --disconnect-phone-ms N the
//                 control pipe's phone disconnect (DisconnectPhone) runs once subscribed and N ms
//                 of hub time have passed.
//
// Results (phone-le): cccd (the subscriptions in order, "DS:0100,NS:0100"; the settings' as RUX),
// rux (the settings values written, after their first byte, '|' between), cp (each control-point
// request as hex, '|' between), cp_ms (their times), expected (the records a whole exchange of
// each UID of the script gives, hex, '|' between), disconnect_ms (hub time of the first link loss),
// nc_ms (hub time of the first numeric comparison the phone was asked), forgot_ms (hub time the
// keys were forgotten, -1 if not).
// Results (ancs-client): reports (each record the client reported, hex, '|' between), explored,
// disconnect_phone_at (hub time of the phone disconnect).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "services/phone/ancs_client.h"
#include "services/phone/phone_control.h"
#include "services/phone/phone_seam.h"
#include "services/phone/rux_client.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/smp/smp_api.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

// Filled below: the LE side of the phone role (the gateway's script starts it, tests/bta/ag/ag_role.cpp).
extern void (*ag_role_le_phone_start)(node::Node& node);
extern void (*ag_role_le_phone_call)(node::Node& node, int step);
extern void (*ag_role_le_phone_put)(node::Node& node);
// Filled below: the notification client beside the hands-free service (tests/services/phone/hfp_role.cpp).
extern void (*hfp_role_ancs_setup)(node::Node& node);
extern void (*hfp_role_ancs_configure)();
extern bool (*hfp_role_ancs_open)(node::Node& node);
extern void (*hfp_role_ancs_stop)(node::Node& node);

namespace {

using Bytes = std::vector<UINT8>;

node::Node& N() { return node::Current(); }

// Time moves in steps while the script waits, so that the client's timer ends close to its time.
constexpr uint32_t kStepMs = 50;

bool WaitStepped(node::Node& node, const std::function<bool()>& done, uint64_t until_ms) {
  while (node.NowMs() < until_ms) {
    if (node.Wait(done, kStepMs)) return true;
  }
  return node.Wait(done, 1);
}

std::string Hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(x, sizeof x, i ? " %02X" : "%02X", b[i]);
    s += x;
  }
  return s;
}

void Append(std::string& list, const std::string& item, const char* sep = "|") {
  list += (list.empty() ? "" : sep) + item;
}

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID U128(const UINT8* v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memcpy(u.uu.uuid128, v, 16);
  return u;
}

// ----- The phone's replies -----------------------------------------------------------------------

struct Attr {
  UINT8 id;
  std::string data;
};
Bytes NtfReply(UINT32 uid, const std::vector<Attr>& attrs) {
  Bytes b = {0x00, static_cast<UINT8>(uid), static_cast<UINT8>(uid >> 8), static_cast<UINT8>(uid >> 16),
             static_cast<UINT8>(uid >> 24)};
  for (const Attr& a : attrs) {
    b.push_back(a.id);
    b.push_back(static_cast<UINT8>(a.data.size()));
    b.push_back(static_cast<UINT8>(a.data.size() >> 8));
    b.insert(b.end(), a.data.begin(), a.data.end());
  }
  return b;
}
Bytes AppReply(const std::string& app_id, const std::string& name) {
  Bytes b = {0x01};
  b.insert(b.end(), app_id.begin(), app_id.end());
  b.insert(b.end(), {0x00, 0x00, static_cast<UINT8>(name.size()), static_cast<UINT8>(name.size() >> 8)});
  b.insert(b.end(), name.begin(), name.end());
  return b;
}
Bytes Record(const Bytes& ntf, const Bytes& app) {
  Bytes r = {static_cast<UINT8>(ntf.size()), static_cast<UINT8>(ntf.size() >> 8)};
  r.insert(r.end(), ntf.begin(), ntf.end());
  r.push_back(static_cast<UINT8>(app.size()));
  r.push_back(static_cast<UINT8>(app.size() >> 8));
  r.insert(r.end(), app.begin(), app.end());
  return r;
}

struct Notification {
  std::string app_id;
  std::vector<Attr> attrs;  // after the app id
  std::string app_name;
};

struct Script {
  std::vector<Bytes> ns;                 // notification-source records, in order
  std::map<UINT32, Notification> table;  // what each UID is
  UINT32 bad_first = 0;                  // its first answer begins with the title
};

constexpr UINT32 kCallUid = 6;
const char kCallAppId[] = "com.apple.mobilephone";

Script MakeScript(const std::string& name) {
  Script s;
  const std::vector<Attr> sms = {{1, "Ann"}, {2, ""}, {3, "See you at 5"}, {4, "12"}, {5, "20261216T130000"}};
  if (name == "gateway") {
    // The phone beside its gateway: one SMS once subscribed; the incoming call's notification
    // (UID 6) goes out when the gateway rings.
    s.ns = {{0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A}};
    s.table[0x0A0B0C0D] = {"com.apple.MobileSMS", sms, "Messages"};
    s.table[kCallUid] = {"com.apple.mobilephone", {{1, "Ann"}, {2, ""}, {3, "Incoming call"}, {4, "13"}, {5, "20261216T131000"}}, "Phone"};
    return s;
  }
  if (name == "id40" || name == "id60") {
    const UINT32 uid = name == "id40" ? 4 : 5;
    s.ns = {{0, 0, 4, 1, static_cast<UINT8>(uid), 0, 0, 0}};
    s.table[uid] = {std::string(name == "id40" ? 40 : 60, 'a'), sms, "Long"};
    return s;
  }
  s.ns = {{1, 0, 4, 1, 1, 0, 0, 0},
          {0, 0, 4, 0, 2, 0, 0, 0},
          {0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A},
          {0, 0, 1, 1, 3, 0, 0, 0}};
  s.table[0x0A0B0C0D] = {"com.apple.MobileSMS", sms, "Messages"};
  s.table[3] = {"com.example.phone", {{1, "Bob"}, {3, "Missed call"}, {5, "20261216T130500"}}, "Phone"};
  s.bad_first = 3;
  return s;
}

Bytes ReplyOf(UINT32 uid, const Notification& n) {
  std::vector<Attr> attrs = {{0, n.app_id}};
  attrs.insert(attrs.end(), n.attrs.begin(), n.attrs.end());
  return NtfReply(uid, attrs);
}

// ----- The phone ---------------------------------------------------------------------------------

struct PhoneState {
  tGATT_IF server_if = 0;
  UINT16 service_id = 0;
  int created = 0;
  std::vector<UINT16> handles;  // CP, NS, NS CCCD, DS, DS CCCD; with --rux the settings and its CCCD
  int started = 0;
  UINT16 conn_id = 0;
  bool connected = false;
  std::string cccd;
  std::string rux;  // the settings values written, after their first byte
  std::string cp;
  std::string cp_ms;
  std::vector<Bytes> cp_requests;  // not yet answered
  int confs = 0;
  bool announced = false;  // beside the gateway: the script's records went out
  int app_replies = 0;     // beside the gateway: app replies sent
  int calls_told = 0;      // beside the gateway: the call's app replies sent
  long long disconnect_ms = -1;  // hub time of the first link loss
  long long nc_ms = -1;          // hub time of the first numeric comparison asked of the phone
  int other_chars = 0;           // characteristics of the phone's other services
  BD_ADDR peer = {};             // with --secure-on-connect: the client, once connected
};
PhoneState g_ph;
// With --secure-on-connect 1 the phone asks for an authenticated link as soon as it is connected,
// before the client has explored anything.
bool g_secure_on_connect = false;
// Set while the phone's other services (--other-services) are added: their handles are counted
// apart from the notification and settings services' ones.
std::atomic<bool> g_adding_others{false};

// The settings characteristic's handle (0 without --rux) and the text it answers with; set before
// the service starts.
UINT16 g_rux_settings = 0;
std::string g_rux_text;

// A long write's parts so far (BTU task only).
Bytes g_prep;
UINT16 g_prep_handle = 0;

// The phone beside the gateway answers from the stack's callbacks (below).
void ServeLink(bool up, UINT16 conn_id);
bool ServeWrite(UINT16 handle, const Bytes& value);
void ServeConfirmed();

void RecordWrite(UINT16 handle, const Bytes& value) {
  const uint64_t now = N().NowMs();
  N().Signal([=] {
    if (g_ph.handles.size() < 5) return;
    char v[16];
    std::snprintf(v, sizeof v, "%02X%02X", value.size() > 0 ? value[0] : 0, value.size() > 1 ? value[1] : 0);
    if (handle == g_ph.handles[2]) Append(g_ph.cccd, std::string("NS:") + v, ",");
    if (handle == g_ph.handles[4]) Append(g_ph.cccd, std::string("DS:") + v, ",");
    if (g_ph.handles.size() >= 7 && handle == g_ph.handles[6]) Append(g_ph.cccd, std::string("RUX:") + v, ",");
    if (g_ph.handles.size() >= 7 && handle == g_ph.handles[5]) Append(g_ph.rux, std::string(value.begin(), value.end()).substr(1));
    if (handle == g_ph.handles[0]) {
      Append(g_ph.cp, Hex(value));
      Append(g_ph.cp_ms, std::to_string(now), ",");
      g_ph.cp_requests.push_back(value);
    }
  });
}

void OnPhoneServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const tGATT_IF server_if = p->reg_oper.server_if;
      N().Signal([=] { g_ph.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.service_id;
      N().Signal([=] {
        g_ph.service_id = id;
        ++g_ph.created;
      });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: {
      const UINT16 handle = p->add_result.attr_id;
      if (g_adding_others) {
        N().Signal([] { ++g_ph.other_chars; });
        return;
      }
      N().Signal([=] { g_ph.handles.push_back(handle); });
      return;
    }
    case BTA_GATTS_START_EVT:
      N().Signal([] { ++g_ph.started; });
      return;
    case BTA_GATTS_CONNECT_EVT: {
      const UINT16 conn_id = p->conn.conn_id;
      BD_ADDR peer;
      bdaddr_copy(peer, p->conn.remote_bda);
      N().Signal([&] {
        g_ph.conn_id = conn_id;
        g_ph.connected = true;
        bdaddr_copy(g_ph.peer, peer);
      });
      ServeLink(true, conn_id);
      return;
    }
    case BTA_GATTS_DISCONNECT_EVT: {
      const long long now = static_cast<long long>(os::GetClock().NowMs());
      N().Signal([now] {
        g_ph.connected = false;
        if (g_ph.disconnect_ms < 0) g_ph.disconnect_ms = now;
      });
      ServeLink(false, 0);
      return;
    }
    case BTA_GATTS_CONF_EVT:
      N().Signal([] { ++g_ph.confs; });
      ServeConfirmed();
      return;
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
      const Bytes value(w.value, w.value + w.len);
      if (w.is_prep) {
        // A long write: the parts are kept and echoed, the whole value counts at the execute.
        if (w.offset == 0) g_prep.clear();
        g_prep_handle = w.handle;
        if (g_prep.size() < static_cast<size_t>(w.offset) + value.size()) g_prep.resize(w.offset + value.size());
        std::copy(value.begin(), value.end(), g_prep.begin() + w.offset);
        tGATT_ATTR_VALUE echo{};
        echo.handle = w.handle;
        echo.offset = w.offset;
        echo.len = w.len;
        std::memcpy(echo.value, w.value, w.len);
        BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &echo);
        return;
      }
      if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      RecordWrite(w.handle, value);
      // Beside the gateway the settings answer goes out in turn with the other values.
      if (ServeWrite(w.handle, value)) return;
      // The companion answers the version with its settings.
      if (g_rux_settings != 0 && w.handle == g_rux_settings && !g_rux_text.empty()) {
        BTA_GATTS_HandleValueIndication(r.conn_id, w.handle, static_cast<UINT16>(g_rux_text.size()),
                                        reinterpret_cast<const UINT8*>(g_rux_text.data()), FALSE);
      }
      return;
    }
    case BTA_GATTS_EXEC_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const bool execute = r.p_data->exec_write != 0;
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      if (execute && !g_prep.empty()) {
        RecordWrite(g_prep_handle, g_prep);
        ServeWrite(g_prep_handle, g_prep);  // a long settings write is not answered
      }
      g_prep.clear();
      return;
    }
    default:
      return;
  }
}

UINT8 OnPhoneLeSecurity(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      // A phone shows the comparison value and asks its user, as the real ones do.
      d->io_req.io_cap = SMP_IO_CAP_IO;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_SC_SUPPORT_BIT;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_NC_REQ_EVT: {
      const long long now = static_cast<long long>(os::GetClock().NowMs());
      N().Signal([now] {
        if (g_ph.nc_ms < 0) g_ph.nc_ms = now;
      });
      BTM_BleConfirmReply(bda, BTM_SUCCESS);
      return 0;
    }
    default:
      return 0;
  }
}

// One notification, once the stack has sent the one before.
void Notify(node::Node& node, UINT16 handle, const Bytes& value) {
  PhoneState st;
  node.Wait([&] {
    st = g_ph;
    return true;
  });
  BTA_GATTS_HandleValueIndication(st.conn_id, handle, static_cast<UINT16>(value.size()), value.data(), FALSE);
  node.Wait([&] { return g_ph.confs > st.confs || !g_ph.connected; });
}

// Registers the notification service (and, with --rux 1, the companion's settings service) and
// starts advertising; returns the handles in the order of PhoneState::handles.
std::vector<UINT16> SetUpPhoneLe(node::Node& node) {
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnPhoneLeSecurity;
    BTM_SecRegister(&info);
  }
  tBT_UUID app = U16(0x7070);
  BTA_GATTS_AppRegister(&app, OnPhoneServer);
  node.Wait([] { return g_ph.server_if != 0; });
  PhoneState st;
  node.Wait([&] {
    st = g_ph;
    return true;
  });
  const tBT_UUID service = U128(kAncsServiceUuid);
  BTA_GATTS_CreateService(st.server_if, &service, 0, 10, TRUE);
  node.Wait([] { return g_ph.created == 1; });
  node.Wait([&] {
    st = g_ph;
    return true;
  });
  const tBT_UUID cp = U128(kAncsControlPointUuid);
  const tBT_UUID ns = U128(kAncsNotificationSourceUuid);
  const tBT_UUID ds = U128(kAncsDataSourceUuid);
  const tBT_UUID ccc = U16(0x2902);
  BTA_GATTS_AddCharacteristic(st.service_id, &cp, GATT_PERM_WRITE, GATT_CHAR_PROP_BIT_WRITE);
  node.Wait([] { return g_ph.handles.size() == 1; });
  BTA_GATTS_AddCharacteristic(st.service_id, &ns, GATT_PERM_READ, GATT_CHAR_PROP_BIT_NOTIFY);
  node.Wait([] { return g_ph.handles.size() == 2; });
  BTA_GATTS_AddCharDescriptor(st.service_id, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  node.Wait([] { return g_ph.handles.size() == 3; });
  BTA_GATTS_AddCharacteristic(st.service_id, &ds, GATT_PERM_READ, GATT_CHAR_PROP_BIT_NOTIFY);
  node.Wait([] { return g_ph.handles.size() == 4; });
  BTA_GATTS_AddCharDescriptor(st.service_id, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  node.Wait([] { return g_ph.handles.size() == 5; });
  BTA_GATTS_StartService(st.service_id, GATT_TRANSPORT_LE);
  node.Wait([] { return g_ph.started == 1; });
  if (node.Number("rux", 0) != 0) {
    // The companion's settings service: one characteristic, written and notified.
    g_rux_text = node.Text("rux-text", "{\"msg_type\":\"filters\",\"metadata\":[{\"sms\":true}]}");
    const tBT_UUID rux = U128(kRuxsServiceUuid);
    BTA_GATTS_CreateService(st.server_if, &rux, 0, 6, TRUE);
    node.Wait([] { return g_ph.created == 2; });
    node.Wait([&] {
      st = g_ph;
      return true;
    });
    const tBT_UUID settings = U128(kRuxsSettingsUuid);
    BTA_GATTS_AddCharacteristic(st.service_id, &settings, GATT_PERM_READ | GATT_PERM_WRITE,
                                GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY);
    node.Wait([] { return g_ph.handles.size() == 6; });
    BTA_GATTS_AddCharDescriptor(st.service_id, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
    node.Wait([] { return g_ph.handles.size() == 7; });
    node.Wait([&] {
      g_rux_settings = g_ph.handles[5];
      return true;
    });
    BTA_GATTS_StartService(st.service_id, GATT_TRANSPORT_LE);
    node.Wait([] { return g_ph.started == 2; });
  }
  // A phone's other services, each with a 128-bit identifier and one characteristic: they make the
  // client's walk as long as a real phone's is.
  g_adding_others = true;
  const int others = static_cast<int>(node.Number("other-services", 0));
  for (int i = 0; i < others; ++i) {
    UINT8 id[16];
    for (int k = 0; k < 16; ++k) id[k] = static_cast<UINT8>(0x40 + k * 7 + i);
    const tBT_UUID other = U128(id);
    BTA_GATTS_CreateService(st.server_if, &other, 0, 3, TRUE);
    node.Wait([&] { return g_ph.created == 1 + (g_rux_settings != 0 ? 1 : 0) + i + 1; });
    node.Wait([&] {
      st = g_ph;
      return true;
    });
    id[0] ^= 0xFF;
    const tBT_UUID value = U128(id);
    BTA_GATTS_AddCharacteristic(st.service_id, &value, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
    node.Wait([&] { return g_ph.other_chars == i + 1; });
    BTA_GATTS_StartService(st.service_id, GATT_TRANSPORT_LE);
    node.Wait([&] { return g_ph.started == 1 + (g_rux_settings != 0 ? 1 : 0) + i + 1; });
  }
  g_adding_others = false;
  node.Wait([&] {
    st = g_ph;
    return true;
  });
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    UINT32 bits = BTM_BLE_AD_BIT_FLAGS;
    if (node.Has("name")) {
      // An LE-only phone that advertises its name.
      BTM_SetLocalDeviceName(node.Text("name", "").c_str());
      data.flag = BTM_BLE_GEN_DISC_FLAG | BTM_BLE_BREDR_NOT_SPT;
      bits |= BTM_BLE_AD_BIT_DEV_NAME;
    }
    BTM_BleWriteAdvData(bits, &data);
    // Beside a gateway the phone stays connectable on BR/EDR too.
    const UINT16 bredr = node.Number("ancs", 0) != 0 ? BTM_CONNECTABLE : 0;
    BTM_SetConnectability(static_cast<UINT16>(BTM_BLE_CONNECTABLE | bredr), 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  return st.handles;
}

// The phone's answer to one control-point request; empty for a request it does not know.
Bytes ReplyTo(const Script& script, std::map<UINT32, int>& asked, const Bytes& request) {
  Bytes reply;
  if (request.size() >= 5 && request[0] == 0x00) {
    const UINT32 uid = request[1] | (request[2] << 8) | (request[3] << 16) | (static_cast<UINT32>(request[4]) << 24);
    auto it = script.table.find(uid);
    if (it == script.table.end()) return reply;
    reply = ReplyOf(uid, it->second);
    if (uid == script.bad_first && asked[uid]++ == 0) reply = NtfReply(uid, {{1, "Bob"}, {0, it->second.app_id}});
  } else if (request.size() >= 3 && request[0] == 0x01) {
    const std::string app_id(request.begin() + 1, request.end() - 2);
    for (const auto& [uid, n] : script.table) {
      if (n.app_id == app_id) reply = AppReply(n.app_id, n.app_name);
    }
  }
  return reply;
}

// ----- The phone beside its gateway -------------------------------------------------------------
// The gateway's script owns the node's script thread, so this phone answers from the stack's
// callbacks (BTU task; the script reaches it under the stack lock): values go out one at a time,
// the next once the stack has sent the one before.

struct Served {
  bool on = false;
  Script script;
  std::vector<UINT16> handles;
  std::map<UINT32, int> asked;
  UINT16 conn_id = 0;
  bool connected = false;
  bool ns_on = false;
  bool ds_on = false;
  bool announced = false;
  struct Out {
    UINT16 handle;
    Bytes value;
    bool ends_app_reply;   // the last piece of an app reply
    bool ends_call_reply;  // the last piece of the call's app reply
  };
  std::deque<Out> out;
  bool in_flight = false;
};
Served g_sv;

void Pump() {
  if (!g_sv.connected || g_sv.in_flight || g_sv.out.empty()) return;
  const Served::Out& o = g_sv.out.front();
  g_sv.in_flight = true;
  BTA_GATTS_HandleValueIndication(g_sv.conn_id, o.handle, static_cast<UINT16>(o.value.size()), o.value.data(), FALSE);
}

void ServeLink(bool up, UINT16 conn_id) {
  if (!g_sv.on) return;
  g_sv.connected = up;
  g_sv.conn_id = conn_id;
  if (!up) {
    g_sv.out.clear();
    g_sv.in_flight = false;
    g_sv.ns_on = g_sv.ds_on = g_sv.announced = false;
    N().Signal([] { g_ph.announced = false; });
  }
}

void ServeConfirmed() {
  if (!g_sv.on || !g_sv.in_flight || g_sv.out.empty()) return;
  const bool app = g_sv.out.front().ends_app_reply;
  const bool told = g_sv.out.front().ends_call_reply;
  g_sv.out.pop_front();
  g_sv.in_flight = false;
  if (app || told) {
    N().Signal([=] {
      if (app) ++g_ph.app_replies;
      if (told) ++g_ph.calls_told;
    });
  }
  Pump();
}

// False when this phone is not the one beside the gateway.
bool ServeWrite(UINT16 handle, const Bytes& value) {
  if (!g_sv.on || g_sv.handles.size() < 5) return false;
  const std::vector<UINT16>& h = g_sv.handles;
  const bool on = !value.empty() && (value[0] & 0x01) != 0;
  if (handle == h[2]) g_sv.ns_on = on;
  if (handle == h[4]) g_sv.ds_on = on;
  if (handle == h[0]) {
    const Bytes reply = ReplyTo(g_sv.script, g_sv.asked, value);
    const bool app = value.size() >= 3 && value[0] == 0x01;
    const bool call_app = app && std::string(value.begin() + 1, value.end() - 2) == kCallAppId;
    for (size_t at = 0; at < reply.size(); at += 20) {
      const bool last = at + 20 >= reply.size();
      g_sv.out.push_back({h[3], Bytes(reply.begin() + at, reply.begin() + std::min(reply.size(), at + 20)), app && last,
                          call_app && last});
    }
  }
  if (g_sv.ns_on && g_sv.ds_on && !g_sv.announced) {
    g_sv.announced = true;
    for (const Bytes& record : g_sv.script.ns) g_sv.out.push_back({h[1], record, false, false});
    N().Signal([] { g_ph.announced = true; });
  }
  if (g_rux_settings != 0 && handle == g_rux_settings && !g_rux_text.empty()) {
    g_sv.out.push_back({handle, Bytes(g_rux_text.begin(), g_rux_text.end()), false, false});
  }
  Pump();
  return true;
}

// Started by the gateway's script (--ancs 1) once the gateway is registered.
void StartBesideGateway(node::Node& node) {
  const std::vector<UINT16> h = SetUpPhoneLe(node);
  GkiStackLock lock;
  g_sv.script = MakeScript("gateway");
  g_sv.handles = h;
  g_sv.on = true;
}

// Called by the gateway's script before it rings. Step 0: once the client has subscribed, until
// it has had every app reply of the script's notifications and its pause behind the last request
// (1 s) is over. Step 1: the call's notification, then until the client has had the call's whole
// record and --call-name-ms (3000) more, so that it has passed the caller's name on: the client
// reports a record after its pause behind the request, or, when its 2 s dequeue tick came during
// that pause, after asking once more (about 2 s); the ring must still come within the hands-free
// side's 5 s wait for the number after the call-setup indicator.
void TellCall(node::Node& node, int step) {
  const uint32_t pause_ms = static_cast<uint32_t>(node.Number("call-name-ms", 3000));
  if (step == 0) {
    if (!node.Wait([] { return g_ph.announced; }, 4 * node.step_limit_ms())) return;
    if (node.Wait([] { return g_ph.app_replies >= 1; }, 4 * node.step_limit_ms())) node.Sleep(pause_ms);
    return;
  }
  int told = 0;
  node.Wait([&] {
    told = g_ph.calls_told;
    return true;
  });
  {
    GkiStackLock lock;
    if (!g_sv.connected || !g_sv.announced) return;
    g_sv.out.push_back({g_sv.handles[1], {0, 0, 1, 1, static_cast<UINT8>(kCallUid), 0, 0, 0}, false, false});
    Pump();
  }
  if (node.Wait([&] { return g_ph.calls_told > told; })) node.Sleep(pause_ms);
}

void PutBesideGateway(node::Node& node) {
  long long disconnect_ms = -1;
  node.Wait([&] {
    disconnect_ms = g_ph.disconnect_ms;
    return true;
  });
  node.Put("le_disconnect_ms", disconnect_ms);
}

struct InstallBesideGateway {
  InstallBesideGateway() {
    ag_role_le_phone_start = StartBesideGateway;
    ag_role_le_phone_call = TellCall;
    ag_role_le_phone_put = PutBesideGateway;
  }
} install_beside_gateway;

int RunPhone(node::Node& node) {
  const Script script = MakeScript(node.Text("script", "main"));
  g_secure_on_connect = node.Number("secure-on-connect", 0) != 0;
  const std::vector<UINT16> h = SetUpPhoneLe(node);
  PhoneState st;
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 30000));
  if (g_secure_on_connect) {
    // Asked from here rather than in the connection's callback, where the security manager has not
    // yet heard of the link.
    BD_ADDR peer = {};
    WaitStepped(node, [&] {
      bdaddr_copy(peer, g_ph.peer);
      return g_ph.connected;
    }, until);
    static UINT8 mitm = BTM_BLE_SEC_ENCRYPT_MITM;
    GkiStackLock lock;
    BTM_SetEncryption(peer, BT_TRANSPORT_LE, nullptr, &mitm);
  }
  const bool subscribed = WaitStepped(node, [] {
    return g_ph.cccd.find("NS:0100") != std::string::npos && g_ph.cccd.find("DS:0100") != std::string::npos;
  }, until);
  if (subscribed) {
    for (const Bytes& record : script.ns) Notify(node, h[1], record);
  }
  std::map<UINT32, int> asked;
  std::string expected;
  for (const auto& [uid, n] : script.table) Append(expected, Hex(Record(ReplyOf(uid, n), AppReply(n.app_id, n.app_name))));
  bool forget = node.Number("forget", 0) != 0;
  long long forgot_ms = -1;
  while (subscribed && node.NowMs() < until) {
    Bytes request;
    bool lost = false;
    BD_ADDR peer = {};
    WaitStepped(node, [&] {
      if (forget && g_ph.disconnect_ms >= 0) {
        bdaddr_copy(peer, g_ph.peer);
        lost = true;
        return true;
      }
      if (g_ph.cp_requests.empty()) return false;
      request = g_ph.cp_requests.front();
      g_ph.cp_requests.erase(g_ph.cp_requests.begin());
      return true;
    }, until);
    if (lost) {
      // The phone's user removes the client from its list of devices once the link is gone.
      forget = false;
      while (!BTM_SecDeleteDevice(peer) && node.NowMs() < until) node.Sleep(10);
      forgot_ms = static_cast<long long>(node.NowMs());
      continue;
    }
    if (request.empty()) break;
    const Bytes reply = ReplyTo(script, asked, request);
    for (size_t at = 0; at < reply.size(); at += 20) {
      Notify(node, h[3], Bytes(reply.begin() + at, reply.begin() + std::min(reply.size(), at + 20)));
    }
  }
  node.Wait([&] {
    st = g_ph;
    return true;
  });
  node.Put("cccd", st.cccd);
  node.Put("rux", st.rux);
  node.Put("cp", st.cp);
  node.Put("cp_ms", st.cp_ms);
  node.Put("disconnect_ms", st.disconnect_ms);
  node.Put("nc_ms", st.nc_ms);
  node.Put("forgot_ms", forgot_ms);
  node.Put("expected", expected);
  return 0;
}

// ----- The client ------------------------------------------------------------------------------------

struct ClientState {
  bool enabled = false;
  int search_cmpl = 0;
  int ccc_written = 0;
  std::string reports;
  int report_count = 0;
  std::string writes;
  std::string auth;
};
ClientState g_cl;
BD_ADDR g_phone;

void OnValue(const tBTAPP_DM_VALUE_REC* p_rec);
// The engine hands the device manager's value records to its event receiver too, in place of the
// value receiver: the comparison is answered here.
void OnProfileEvent(const tBTAPP_GATTC_PROFILE_EVT_REC* p_rec) {
  if (p_rec->data_len == BTAPP_DM_VALUE_REC_LEN) {
    OnValue(reinterpret_cast<const tBTAPP_DM_VALUE_REC*>(p_rec));
    return;
  }
  if (p_rec->data_len != 1) return;
  if (p_rec->event == BTAPP_GATTC_PROFILE_CCC_WRITTEN_EVT) N().Signal([] { ++g_cl.ccc_written; });
}
void OnSearchCmpl() {
  N().Signal([] { ++g_cl.search_cmpl; });
}
void OnWriteRes(tBTA_GATTC* p) {
  const int status = p->write.status;
  N().Signal([status] { Append(g_cl.writes, std::to_string(status), ","); });
}
void OnReport(const UINT8* p, size_t n) {
  const std::string hex = Hex(Bytes(p, p + n));
  N().Signal([hex] {
    Append(g_cl.reports, hex);
    ++g_cl.report_count;
  });
}
void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == 0x11) g_cl.enabled = true;
  });
}
// The comparison value of an LE pairing: the user says yes, as the client program does.
void OnValue(const tBTAPP_DM_VALUE_REC* p_rec) {
  if (p_rec->event == BTA_DM_BLE_NC_REQ_EVT) BTA_DmBleConfirmReply(g_phone, TRUE);
}
void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT) return;
  const int result = p_rec->result;
  N().Signal([result] { Append(g_cl.auth, std::to_string(result), ","); });
}
void SignalledCback(UINT8 event, tBTA_GATTC* p_data) {
  btapp_gattc_profile_cback(event, p_data);
  N().Signal();
}
void SignalledRegister(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK*) { BTA_GATTC_AppRegister(p_uuid, SignalledCback); }

// The service's machine has a display and asks its user: the phone's notification service wants an
// authenticated link.
void ConfigureBonding() {
  btui_cfg.dm_auth_req = 4;
  btui_cfg.dm_local_io_caps = SMP_IO_CAP_IO;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_SC_SUPPORT_BIT;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

void SetUpClient(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = ConfigureBonding;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_register_value_event_cb(OnValue);
  btapp_dm_event_register_cb(OnDmEvent);
  btapp_gattc_profile_calls.app_register = SignalledRegister;
  phone_seam.btapp_gattc_profile_disconnect_ancs = btapp_gattc_profile_disconnect_ancs;
}

// Beside the hands-free service (its --ancs 1): the service owns the device manager's enable
// and the configuration, which adds the LE bonding.
void SetUpBesideService(node::Node& node) {
  node.Peer(g_phone);
  btapp_dm_register_value_event_cb(OnValue);
  btapp_dm_event_register_cb(OnDmEvent);
  btapp_gattc_profile_calls.app_register = SignalledRegister;
  phone_seam.btapp_gattc_profile_disconnect_ancs = btapp_gattc_profile_disconnect_ancs;
}

// The notification link opened, walked, bonded and both sources subscribed.
bool OpenBesideService(node::Node& node) {
  btapp_ancs_client_init();
  btapp_ancs_info_register(OnReport);
  btapp_gattc_profile_register_eventcb(OnProfileEvent);
  btapp_gattc_profile_register_search_cmpl_cb(OnSearchCmpl);
  btapp_gattc_profile_register_write_res_cb(OnWriteRes);
  btapp_gattc_profile_init();
  if (!node.Wait([] { return btapp_gattc_profile_state().registered != 0; })) return false;
  {
    GkiStackLock lock;
    BTA_DmAddBleDevice(g_phone, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
  }
  {
    stacklink::BlockingCallOnHubTime on_hub_time;
    btapp_gattc_profile_connect_ancs(g_phone, TRUE);
  }
  if (!node.Wait([] { return g_cl.search_cmpl >= 9; }, 60000)) return false;
  if (!node.Wait([] { return !g_cl.auth.empty(); })) return false;
  btapp_ancs_cfg(g_phone, ANCS_CFG_DATA_SOURCE);
  if (!node.Wait([] { return g_cl.ccc_written >= 1; })) return false;
  btapp_ancs_cfg(g_phone, ANCS_CFG_NOTIFICATION_SOURCE);
  return node.Wait([] { return g_cl.ccc_written >= 2; });
}

void StopBesideService(node::Node& node) {
  ancs_client_stop();
  btapp_gattc_profile_disable();
  BTA_GATTC_Disable();
  node.Settle();
}

struct InstallBesideService {
  InstallBesideService() {
    hfp_role_ancs_stop = StopBesideService;
    hfp_role_ancs_setup = SetUpBesideService;
    hfp_role_ancs_configure = ConfigureBonding;
    hfp_role_ancs_open = OpenBesideService;
  }
} install_beside_service;

int RunClient(node::Node& node) {
  if (!node.Peer(g_phone)) return 2;
  if (!node.Wait([] { return g_cl.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  btapp_ancs_client_init();
  btapp_ancs_info_register(OnReport);
  btapp_gattc_profile_register_eventcb(OnProfileEvent);
  btapp_gattc_profile_register_search_cmpl_cb(OnSearchCmpl);
  btapp_gattc_profile_register_write_res_cb(OnWriteRes);
  btapp_gattc_profile_init();
  node.Wait([] { return btapp_gattc_profile_state().registered != 0; });
  {
    GkiStackLock lock;
    BTA_DmAddBleDevice(g_phone, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
  }
  {
    stacklink::BlockingCallOnHubTime on_hub_time;
    btapp_gattc_profile_connect_ancs(g_phone, TRUE);
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 30000));
  if (!node.Wait([] { return g_cl.search_cmpl >= 9; }, 60000)) node.Put("error", "no walk");
  {
    tBTAPP_GATTC_PROFILE_CLCB* p = btapp_gattc_profile_find_clcb_by_bda(g_phone);
    node.Put("uuids_ok", p != nullptr && btapp_ancs_check_service_uuid(&p->svc[BTAPP_GATTC_SVC_ANCS]) ? 1 : 0);
  }
  // The walk's end bonds with the phone; the sources are subscribed once that is done.
  node.Wait([] { return !g_cl.auth.empty(); });
  btapp_ancs_cfg(g_phone, ANCS_CFG_DATA_SOURCE);
  node.Wait([] { return g_cl.ccc_written >= 1; });
  btapp_ancs_cfg(g_phone, ANCS_CFG_NOTIFICATION_SOURCE);
  node.Wait([] { return g_cl.ccc_written >= 2; });
  if (node.Has("disconnect-phone-ms")) {
    WaitStepped(node, [] { return false; }, static_cast<uint64_t>(node.Number("disconnect-phone-ms", 0)));
    node.Put("disconnect_phone_at", static_cast<long long>(node.NowMs()));
    stacklink::BlockingCallOnHubTime on_hub_time;
    DisconnectPhone();
  }
  const int reports = static_cast<int>(node.Number("reports", 1));
  WaitStepped(node, [reports] { return g_cl.report_count >= reports; }, until);
  // Whatever else comes until then (nothing should).
  WaitStepped(node, [] { return false; }, until);
  ancs_client_stop();
  ClientState st;
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("reports", st.reports);
  node.Put("walk_searches", st.search_cmpl);
  node.Put("ccc_written", st.ccc_written);
  node.Put("writes", st.writes);
  node.Put("auth", st.auth);
  btapp_gattc_profile_disconnect(g_phone);
  node.Sleep(500);
  btapp_gattc_profile_disable();
  BTA_GATTC_Disable();
  node.Settle();
  return 0;
}

const node::Role kPhone("phone-le", RunPhone,
                        "[--script main|id40|id60] [--until-ms N] [--name TEXT] [--rux 1] [--rux-text TEXT] "
                        "[--secure-on-connect 1] [--other-services N] [--forget 1]");
const node::Role kClient("ancs-client", RunClient, "--peer ADDR [--reports N] [--until-ms N] [--disconnect-phone-ms N]",
                         SetUpClient);

}  // namespace
