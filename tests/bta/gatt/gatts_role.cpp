// BTA GATT server roles of the stack node, with the BTA GATT client on the other side.
//
//   gatts-server   the BTA GATT server with one application: a 128-bit service of 8 handles
//                  holding a characteristic (read, write, notify, indicate) and its configuration
//                  descriptor, and a second one readable only when encrypted; pairs as a device
//                  without input or output; advertises connectable (with --name as the local
//                  name). Reads are answered with 64 65, writes are kept and answered; once the
//                  descriptor is written with the indication bit set it indicates 01 and at once
//                  02 02 (the second waits for the first's confirmation), and after both are
//                  confirmed notifies 03 03 03. It ends when the link is gone (with --links N,
//                  advertising again after each, when the Nth is gone).
//                  With --srv-chg 1 the peer pairs on its first link instead; on its second
//                  link, once the peer has written the characteristic, a second 128-bit service
//                  is started; GATT's service-changed call-out is logged on its way to the
//                  application's store.
//   gatts-client   the BTA GATT client with one application: finds --peer by LE discovery, opens it
//                  over LE, searches every service, reads the characteristic, writes 11 22 33 to
//                  it, registers for it and writes 02 00 to its descriptor, confirms each
//                  indication, and closes once the notification is in.
//   gatts-bonded-client  the device manager and the BTA GATT client: finds --peer, bonds with it
//                  over LE through the device manager (no input or output), waits until GATT's
//                  Service Changed configuration that follows has ended, lets the link go, opens
//                  it again, searches the services and writes 5C to the characteristic, and waits
//                  for the Service Changed event; then searches the rediscovered services and
//                  closes. With --read-name 1 the client opens the link first and the bonding
//                  runs on it; once the configuration has ended the client searches the services,
//                  reads the GAP service's device name and closes.
//
// Results (server): reg (status), create (status service_id), add_char, add_descr and
//                   add_secret (status attr_id), start (status), connect (conn_id transport), reads
//                   (handles), writes (handle:hex:need_rsp 1/0), confs (status of each
//                   BTA_GATTS_CONF_EVT, n for one of the notification), disconnect (1 once the
//                   link went), pair_reason (-1 without pairing), adv_start_ms; with --srv-chg
//                   nv_after_pairing, nv_at_reconnect and nv_after_change (the call-out's
//                   "command:flag" of every client added (1) or updated (2)).
//                   (bonded client): found, auth_success, ccc_ended, open, service_changes,
//                   services_after_change; with --read-name services, name_read (status), peer_name.
//                   (client): open, services, search_status, read, write_status, write_descr_status,
//                   notif (len:is_notify:hex of each), close_reason.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_core.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/gatt/gatt_int.h"  // the Service Changed configuration blocks
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"  // the link's idle time-outs
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace node {
void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN, UINT16, UINT8);
}  // namespace node

namespace {

constexpr UINT8 kServiceFill = 0x71;
constexpr UINT16 kCharUuid = 0x2A19;
constexpr UINT16 kCccUuid = 0x2902;
constexpr UINT16 kSecretUuid = 0x2A1A;  // readable only on an encrypted link

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}
tBT_UUID Uuid128(UINT8 fill) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_128;
  std::memset(u.uu.uuid128, fill, BTA_UUID_LEN_128);
  return u;
}

std::string Hex(const UINT8* p, UINT16 len) {
  std::string out;
  char b[4];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

void Append(std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }

// ----- The server ---------------------------------------------------------------------------------

struct ServerState {
  std::string reg, create, add_char, add_descr, add_secret, start, connect, reads, writes, confs;
  std::string nv_log;  // --srv-chg
  tGATT_IF server_if = 0;
  UINT16 service_id = 0;
  UINT16 second_service_id = 0;  // --srv-chg
  UINT16 value_handle = 0;
  UINT16 conn_id = 0;
  int indications_confirmed = 0;
  bool disconnected = false;
};
ServerState g_srv;
UINT16 g_ccc_handle = 0;  // written once, before advertising
int g_pair_reason = -1;   // either side's LE pairing

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const tBTA_GATTS_REG_OPER r = p->reg_oper;
      node::Current().Signal([&] {
        g_srv.reg = std::to_string(r.status);
        g_srv.server_if = r.server_if;
      });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const tBTA_GATTS_CREATE c = p->create;
      node::Current().Signal([&] {
        if (g_srv.service_id != 0) {
          g_srv.second_service_id = c.service_id;
          return;
        }
        g_srv.create = std::to_string(c.status) + " " + std::to_string(c.service_id);
        g_srv.service_id = c.service_id;
      });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: {
      const tBTA_GATTS_ADD_RESULT a = p->add_result;
      node::Current().Signal([&] {
        const std::string text = std::to_string(a.status) + " " + std::to_string(a.attr_id);
        if (event == BTA_GATTS_ADD_CHAR_EVT && g_srv.value_handle == 0) {
          g_srv.add_char = text;
          g_srv.value_handle = a.attr_id;
        } else if (event == BTA_GATTS_ADD_CHAR_EVT) {
          g_srv.add_secret = text;
        } else {
          g_srv.add_descr = text;
          g_ccc_handle = a.attr_id;
        }
      });
      return;
    }
    case BTA_GATTS_START_EVT: {
      const int st = p->srvc_oper.status;
      node::Current().Signal([&] { g_srv.start = std::to_string(st); });
      return;
    }
    case BTA_GATTS_CONNECT_EVT: {
      const tBTA_GATTS_CONN c = p->conn;
      node::Current().Signal([&] {
        g_srv.connect = std::to_string(c.conn_id) + " " + std::to_string(c.transport);
        g_srv.conn_id = c.conn_id;
      });
      return;
    }
    case BTA_GATTS_DISCONNECT_EVT:
      node::Current().Signal([] { g_srv.disconnected = true; });
      return;
    case BTA_GATTS_READ_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      tGATT_ATTR_VALUE v{};
      v.handle = r.p_data->read_req.handle;
      v.len = 2;
      v.value[0] = 0x64;
      v.value[1] = 0x65;
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &v);
      node::Current().Signal([&] { Append(g_srv.reads, std::to_string(v.handle)); });
      return;
    }
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
      const std::string text = std::to_string(w.handle) + ":" + Hex(w.value, w.len) + ":" + (w.need_rsp ? "1" : "0");
      if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      const bool indicate_on = w.handle == g_ccc_handle && w.len == 2 && (w.value[0] & 0x02) != 0;
      UINT16 value_handle = 0;
      node::Current().Signal([&] {
        Append(g_srv.writes, text);
        value_handle = g_srv.value_handle;
      });
      if (indicate_on) {
        // The second goes out only once the peer has confirmed the first.
        static const UINT8 v1[] = {0x01}, v2[] = {0x02, 0x02};
        BTA_GATTS_HandleValueIndication(r.conn_id, value_handle, sizeof v1, v1, TRUE);
        BTA_GATTS_HandleValueIndication(r.conn_id, value_handle, sizeof v2, v2, TRUE);
      }
      return;
    }
    case BTA_GATTS_CONF_EVT: {
      const tBTA_GATTS_CONF c = p->conf;
      UINT16 value_handle = 0;
      bool notify = false;
      node::Current().Signal([&] {
        const bool of_notification = g_srv.indications_confirmed == 2;
        Append(g_srv.confs, (of_notification ? "n" : "") + std::to_string(c.status));
        if (!of_notification && ++g_srv.indications_confirmed == 2) notify = true;
        value_handle = g_srv.value_handle;
      });
      if (notify) {
        static const UINT8 v3[] = {0x03, 0x03, 0x03};
        BTA_GATTS_HandleValueIndication(c.conn_id, value_handle, sizeof v3, v3, FALSE);
      }
      return;
    }
    default:
      return;
  }
}

// Pairing as a device without input or output: whatever the peer starts, just works.
UINT8 OnLeSecurity(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  switch (event) {
    case BTM_LE_IO_REQ_EVT:
      d->io_req.io_cap = SMP_IO_CAP_NONE;
      d->io_req.oob_data = 0;
      d->io_req.auth_req = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
      d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
      d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
      return 0;
    case BTM_LE_SEC_REQUEST_EVT:
      BTM_SecurityGrant(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_NC_REQ_EVT:
      BTM_BleConfirmReply(bda, BTM_SUCCESS);
      return 0;
    case BTM_LE_COMPLT_EVT: {
      const int reason = d->complt.reason;
      node::Current().Signal([reason] { g_pair_reason = reason; });
      return 0;
    }
    default:
      return 0;
  }
}

// --srv-chg: GATT's service-changed call-out, logged on its way to the application's store
// ("command:flag" of every client added or updated).
BOOLEAN LoggedSrvChg(UINT8 cmd, void* p_req, void* p_rsp) {
  if (cmd == GATTS_SRV_CHG_CMD_ADD_CLIENT || cmd == GATTS_SRV_CHG_CMD_UPDATE_CLIENT) {
    const std::string entry =
        std::to_string(cmd) + ":" + std::to_string(static_cast<const tGATT_SRV_CHG_CLIENT*>(p_req)->srv_changed);
    node::Current().Signal([entry] { Append(g_srv.nv_log, entry); });
  }
  return bta_gatts_co_srv_chg(cmd, p_req, p_rsp);
}
void SavedRange(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range) { bta_gatts_co_update_handle_range(is_add, p_range); }

// --srv-chg 1: the peer pairs on its first link and comes back; on its second link a new service
// is started, which the peer is told of by GATT's Service Changed indication.
int ChangeServicesForABondedPeer(node::Node& node) {
  ServerState st;
  node.Wait([&] {
    st = g_srv;
    return st.disconnected;
  }, 60000);
  int pair_reason = -1;
  node.Wait([&] {
    pair_reason = g_pair_reason;
    return pair_reason >= 0;
  });
  node.Put("pair_reason", pair_reason);
  node.Put("nv_after_pairing", st.nv_log);
  node::Current().Signal([] {
    g_srv.connect.clear();
    g_srv.disconnected = false;
    g_srv.nv_log.clear();
  });
  {
    GkiStackLock lock;
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  }
  // The peer writes the characteristic once it has discovered us again.
  if (!node.Wait([&] {
        st = g_srv;
        return !st.writes.empty();
      }, 60000))
    return 0;
  node.Put("nv_at_reconnect", st.nv_log);
  node::Current().Signal([] { g_srv.nv_log.clear(); });
  const tBT_UUID service = Uuid128(kServiceFill + 1);
  BTA_GATTS_CreateService(st.server_if, &service, 0, 4, TRUE);
  node.Wait([&] {
    st = g_srv;
    return st.second_service_id != 0;
  });
  BTA_GATTS_StartService(st.second_service_id, GATT_TRANSPORT_LE);
  node.Wait([&] {
    st = g_srv;
    return st.disconnected;
  }, 120000);
  node.Put("nv_after_change", st.nv_log);
  node.Put("disconnect", st.disconnected ? 1 : 0);
  node.Wait([&] { return node.links().downs >= 2; });
  return 0;
}

int RunServer(node::Node& node) {
  const tBT_UUID app = Uuid128(0x70), service = Uuid128(kServiceFill), chr = Uuid16(kCharUuid),
                 ccc = Uuid16(kCccUuid), secret = Uuid16(kSecretUuid);
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnLeSecurity;
    BTM_SecRegister(&info);
  }
  BTA_GATTS_AppRegister(&app, OnServer);
  ServerState st;
  node.Wait([&] {
    st = g_srv;
    return !st.reg.empty();
  });
  node.Put("reg", st.reg);
  if (st.server_if == 0) return 0;
  if (node.Number("srv-chg", 0) != 0) {
    static const tGATT_NV_CALLOUTS kLogged = {SavedRange, LoggedSrvChg};
    GkiStackLock lock;
    GATTS_NVRegister(&kLogged);
  }
  BTA_GATTS_CreateService(st.server_if, &service, 0, 8, TRUE);
  node.Wait([&] {
    st = g_srv;
    return !st.create.empty();
  });
  node.Put("create", st.create);
  if (st.service_id == 0) return 0;
  BTA_GATTS_AddCharacteristic(st.service_id, &chr, GATT_PERM_READ | GATT_PERM_WRITE,
                              GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY |
                                  GATT_CHAR_PROP_BIT_INDICATE);
  BTA_GATTS_AddCharDescriptor(st.service_id, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  BTA_GATTS_AddCharacteristic(st.service_id, &secret, GATT_PERM_READ_ENCRYPTED, GATT_CHAR_PROP_BIT_READ);
  BTA_GATTS_StartService(st.service_id, GATT_TRANSPORT_LE);
  node.Wait([&] {
    st = g_srv;
    return !st.start.empty();
  });
  node.Put("add_char", st.add_char);
  node.Put("add_descr", st.add_descr);
  node.Put("add_secret", st.add_secret);
  node.Put("start", st.start);
  {
    GkiStackLock lock;
    if (node.Has("name")) BTM_SetLocalDeviceName(node.Text("name").c_str());
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  node.Settle();
  node.Put("adv_start_ms", static_cast<long long>(node.NowMs()));
  if (!node.Wait([&] {
        st = g_srv;
        return !st.connect.empty();
      }, 60000))
    return 0;
  node.Put("connect", st.connect);
  if (node.Number("srv-chg", 0) != 0) return ChangeServicesForABondedPeer(node);
  const int links = static_cast<int>(node.Number("links", 1));
  for (int link = 1;; ++link) {
    node.Wait([&] {
      st = g_srv;
      return st.disconnected;
    }, 120000);
    if (link >= links || !st.disconnected) break;
    node::Current().Signal([] { g_srv.disconnected = false; });
    GkiStackLock lock;
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  }
  node.Put("reads", st.reads);
  node.Put("writes", st.writes);
  node.Put("confs", st.confs);
  node.Put("disconnect", st.disconnected ? 1 : 0);
  int pair_reason = -1;
  node.Wait([&] {
    pair_reason = g_pair_reason;
    return true;
  });
  node.Put("pair_reason", pair_reason);
  node.Wait([&] { return node.links().downs >= links; });
  return 0;
}

// ----- The client ---------------------------------------------------------------------------------

struct ClientState {
  bool found = false;
  bool inquiry_done = false;
  UINT8 cif = 0;
  UINT16 conn_id = 0;
  std::string open, services, read, notif;
  int search_status = -1;
  int write_status = -1;
  int write_descr_status = -1;
  int indications = 0;
  int notifications = 0;
  int close_reason = -1;
  int service_changes = 0;
  bool deregistered = false;
};
ClientState g_cl;
BD_ADDR g_server = {};

std::string IdText(const tBTA_GATT_ID& id) {
  char b[16];
  if (id.uuid.len == BTA_UUID_LEN_16) std::snprintf(b, sizeof b, "%04x/%d", id.uuid.uu.uuid16, id.inst_id);
  else std::snprintf(b, sizeof b, "u128/%d", id.inst_id);
  return b;
}

void OnClient(UINT8 event, tBTA_GATTC* p) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const UINT8 cif = p->reg_oper.status == 0 ? p->reg_oper.client_if : 0;
      node::Current().Signal([&] { g_cl.cif = cif; });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN o = p->open;
      const std::string text = std::to_string(o.status) + " " + std::to_string(o.transport) +
                               (bdaddr_cmp(o.remote_bda, g_server) == 0 ? " B" : " ?");
      node::Current().Signal([&] {
        g_cl.open = text;
        g_cl.conn_id = o.conn_id;
      });
      return;
    }
    case BTA_GATTC_SEARCH_RES_EVT: {
      const std::string text = IdText(p->srvc_res.service_uuid.id);
      node::Current().Signal([&] { Append(g_cl.services, text); });
      return;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT: {
      const int st = p->search_cmpl.status;
      node::Current().Signal([&] { g_cl.search_status = st; });
      return;
    }
    case BTA_GATTC_READ_CHAR_EVT: {
      std::string text = std::to_string(p->read.status);
      if (p->read.p_value != nullptr) text += " " + Hex(p->read.p_value->unformat.p_value, p->read.p_value->unformat.len);
      node::Current().Signal([&] { g_cl.read = text; });
      return;
    }
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT: {
      const int st = p->write.status;
      node::Current().Signal([&] { (event == BTA_GATTC_WRITE_CHAR_EVT ? g_cl.write_status : g_cl.write_descr_status) = st; });
      return;
    }
    case BTA_GATTC_NOTIF_EVT: {
      const tBTA_GATTC_NOTIFY& n = p->notify;
      const std::string text = std::to_string(n.len) + ":" + std::to_string(n.is_notify) + ":" + Hex(n.value, n.len);
      const bool is_notify = n.is_notify != 0;
      if (!is_notify) BTA_GATTC_SendIndConfirm(n.conn_id, &n.char_id);
      node::Current().Signal([&] {
        Append(g_cl.notif, text);
        (is_notify ? g_cl.notifications : g_cl.indications)++;
      });
      return;
    }
    case BTA_GATTC_CLOSE_EVT: {
      const int reason = p->close.reason;
      node::Current().Signal([&] { g_cl.close_reason = reason; });
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      node::Current().Signal([] { g_cl.deregistered = true; });
      return;
    case BTA_GATTC_SRVC_CHG_EVT:
      node::Current().Signal([] { ++g_cl.service_changes; });
      return;
    default:
      return;
  }
}

// The server's cache goes with the module.
void DisableClient(node::Node& node) {
  BTA_GATTC_Disable();
  node.Wait([] { return g_cl.deregistered; });
}

// Registers the client and finds --peer by LE discovery; false when either failed.
bool RegisterAndFind(node::Node& node, ClientState& st) {
  if (!node.Peer(g_server)) return false;
  {
    GkiStackLock lock;
    const tBT_UUID app = Uuid128(0x34);
    BTA_GATTC_AppRegister(&app, OnClient);
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 2;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_server) == 0) node::Current().Signal([] { g_cl.found = true; });
        },
        [](void*) { node::Current().Signal([] { g_cl.inquiry_done = true; }); });
  }
  node.Wait([&] {
    st = g_cl;
    return st.inquiry_done && st.cif != 0;
  });
  node.Put("found", st.found ? 1 : 0);
  return st.found && st.cif != 0;
}

int RunClient(node::Node& node) {
  ClientState st;
  if (!RegisterAndFind(node, st)) return 0;
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  const UINT16 conn = st.conn_id;
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);
  node.Put("search_status", st.search_status);

  const tBTA_GATTC_CHAR_ID chr = {{{Uuid128(kServiceFill), 0}, 1}, {Uuid16(kCharUuid), 0}};
  BTA_GATTC_ReadCharacteristic(conn, &chr, 0);
  node.Wait([&] {
    st = g_cl;
    return !st.read.empty();
  });
  node.Put("read", st.read);
  static const UINT8 value[] = {0x11, 0x22, 0x33};
  BTA_GATTC_WriteCharValue(conn, &chr, BTA_GATTC_TYPE_WRITE, sizeof value, value, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_status >= 0;
  });
  node.Put("write_status", st.write_status);

  node.Put("notif_reg_status", BTA_GATTC_RegisterForNotifications(st.cif, g_server, &chr));
  const tBTA_GATTC_CHAR_DESCR_ID ccc = {chr, {Uuid16(kCccUuid), 0}};
  static UINT8 on[] = {0x02, 0x00};
  const tBTA_GATT_UNFMT on_value = {2, on};
  BTA_GATTC_WriteCharDescr(conn, &ccc, BTA_GATTC_TYPE_WRITE, &on_value, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_descr_status >= 0 && st.indications >= 2 && st.notifications >= 1;
  });
  node.Put("write_descr_status", st.write_descr_status);
  node.Put("notif", st.notif);

  BTA_GATTC_Close(conn);
  node.Wait([&] {
    st = g_cl;
    return st.close_reason >= 0;
  });
  node.Put("close_reason", st.close_reason);
  DisableClient(node);
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

// ----- The bonded client, pairing through the device manager --------------------------------------

struct DmState {
  bool enabled = false;
  int auth_success = -1;
};
DmState g_dm;

void OnDmSecurity(UINT8 event, tBTA_DM_SEC* p) {
  if (event == BTA_DM_ENABLE_EVT) node::Current().Signal([] { g_dm.enabled = true; });
  if (event == BTA_DM_AUTH_CMPL_EVT) {
    const int success = p->auth_cmpl.success;
    node::Current().Signal([success] { g_dm.auth_success = success; });
  }
}

// The node's own link bookkeeping and the device manager's both hear of every link.
void OnAclBoth(const BD_ADDR bda, const UINT8* dc, const UINT8* name, const UINT8* features, BOOLEAN is_new,
               UINT16 handle, UINT8 transport) {
  node::OnAclChange(bda, dc, name, features, is_new, handle, transport);
  bta_dm_acl_change_cback(bda, dc, name, features, is_new, handle, transport);
}
UINT8 RegisterAclBoth(tBTM_ACL_DB_CHANGE_CB*) {
  BTM_AclRegisterForChanges(nullptr);  // the node's own, which OnAclBoth calls
  return BTM_AclRegisterForChanges(OnAclBoth);
}

void JustWorksIoReq(const BD_ADDR, UINT8* p_io_cap, UINT8* p_oob, UINT8* p_auth_req, UINT8* p_max_key_size,
                    UINT8* p_init_keys, UINT8* p_resp_keys) {
  *p_io_cap = SMP_IO_CAP_NONE;
  *p_oob = 0;
  *p_auth_req = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
  *p_max_key_size = SMP_MAX_ENC_KEY_SIZE;
  *p_init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  *p_resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

bool ConfigurationEnded() {
  for (const tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb)
    if (b.in_use && bdaddr_cmp(b.bda, g_server) == 0) return false;
  return true;
}

// Until GATT's Service Changed configuration of the peer has ended; false when it did not in time.
bool AwaitConfiguration(node::Node& node) {
  for (uint32_t waited = 0; waited < node.step_limit_ms(); waited += 10) {
    {
      GkiStackLock lock;
      if (ConfigurationEnded()) return true;
    }
    node.Sleep(10);
  }
  return false;
}

// --read-name 1: the client opens the link first, so that it holds the link the bonding then uses
// (else the link goes as soon as the configuration has ended).
bool OpenFirst(node::Node& node, ClientState& st) {
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return false;
  node.Put("open", st.open);
  return true;
}

// --read-name 1: after the bonding and the configuration, the services searched over the client's
// link and the GAP service's device name read; then the client closes and goes.
int ReadNameOverTheBond(node::Node& node, ClientState& st) {
  node.Put("ccc_ended", AwaitConfiguration(node) ? 1 : 0);
  BTA_GATTC_ServiceSearchRequest(st.conn_id, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);
  constexpr UINT16 kGapService = 0x1800, kDeviceName = 0x2A00;
  const tBTA_GATTC_CHAR_ID name = {{{Uuid16(kGapService), 0}, 1}, {Uuid16(kDeviceName), 0}};
  BTA_GATTC_ReadCharacteristic(st.conn_id, &name, 0);
  node.Wait([&] {
    st = g_cl;
    return !st.read.empty();
  });
  // "status hex": the name as text.
  const size_t space = st.read.find(' ');
  std::string text;
  for (size_t i = space == std::string::npos ? st.read.size() : space + 1; i + 1 < st.read.size(); i += 2)
    text += static_cast<char>(std::stoi(st.read.substr(i, 2), nullptr, 16));
  node.Put("name_read", std::stoi(st.read));
  node.Put("peer_name", text);
  BTA_GATTC_Close(st.conn_id);
  node.Wait([&] {
    st = g_cl;
    return st.close_reason >= 0;
  });
  DisableClient(node);
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

// Bonds with --peer over LE through the device manager, whose pairing completion makes GATT
// configure the peer's Service Changed indications; lets the link go once that has ended, opens it
// again through the client, searches the services and writes 5C to the characteristic, and waits
// for the Service Changed event; then searches the rediscovered services and closes.
int RunBondedClient(node::Node& node) {
  {
    GkiStackLock lock;
    bta_dm_btm.BTM_AclRegisterForChanges = RegisterAclBoth;
    bta_dm_co.ble_io_req = JustWorksIoReq;
    BTA_EnableBluetooth(OnDmSecurity);
  }
  node.Wait([] { return g_dm.enabled; });
  ClientState st;
  if (!RegisterAndFind(node, st)) return 0;
  const bool read_name = node.Number("read-name", 0) != 0;
  if (read_name && !OpenFirst(node, st)) return 0;
  {
    GkiStackLock lock;
    BTA_DmBondByTransport(g_server, BT_TRANSPORT_LE);
  }
  int auth_success = -1;
  node.Wait([&] {
    auth_success = g_dm.auth_success;
    return auth_success >= 0;
  });
  node.Put("auth_success", auth_success);
  if (auth_success != 1) return 0;
  if (read_name) return ReadNameOverTheBond(node, st);
  node.Put("ccc_ended", AwaitConfiguration(node) ? 1 : 0);
  // Our own keys went last; give them time to cross before the link goes.
  node.Sleep(500);
  {
    GkiStackLock lock;
    btm_remove_acl(g_server, BT_TRANSPORT_LE);
  }
  node.Wait([&] { return node.links().downs >= 1; });
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  // Discovered again (the cache of the pairing's link was never made), then B is told so.
  BTA_GATTC_ServiceSearchRequest(st.conn_id, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  const tBTA_GATTC_CHAR_ID chr = {{{Uuid128(kServiceFill), 0}, 1}, {Uuid16(kCharUuid), 0}};
  static const UINT8 ready[] = {0x5C};
  BTA_GATTC_WriteCharValue(st.conn_id, &chr, BTA_GATTC_TYPE_WRITE, sizeof ready, ready, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_status >= 0 && st.service_changes >= 1;
  });
  node.Put("service_changes", st.service_changes);
  // Answered once the discovery the indication started has ended: the new service is in.
  node::Current().Signal([] {
    g_cl.services.clear();
    g_cl.search_status = -1;
  });
  BTA_GATTC_ServiceSearchRequest(st.conn_id, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  node.Put("services_after_change", st.services);
  BTA_GATTC_Close(st.conn_id);
  node.Wait([&] {
    st = g_cl;
    return st.close_reason >= 0;
  });
  DisableClient(node);
  node.Wait([&] { return node.links().downs >= 2; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

const node::Role kServer("gatts-server", RunServer, "[--name TEXT] [--srv-chg 1] [--links N]");
const node::Role kClient("gatts-client", RunClient, "--peer ADDR");
const node::Role kBondedClient("gatts-bonded-client", RunBondedClient, "--peer ADDR [--read-name 1]");

}  // namespace
