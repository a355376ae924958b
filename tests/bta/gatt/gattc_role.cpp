// BTA GATT client roles of the stack node.
//
//   gattc-peer    the scripted ATT peer in place of GATT on the LE channel, serving the BTA GATT
//                 client tests' database (gattc_peer_db.h); advertises connectable; once a write
//                 of 01 00 to 0x0013 has been answered it notifies 20 bytes of 0x0012 and then
//                 indicates it; with --service-changed 1, once that indication is confirmed it
//                 indicates Service Changed (0x0003, the whole range); it ends when the channel
//                 closes.
//   gattc-srvc-chg  three applications of the BTA GATT client open --peer; the first searches,
//                 turns Battery Level 0's notifications on and confirms its indication; after the
//                 peer's Service Changed every application has heard it, and the first searches
//                 again (answered after the rediscovery); all three close.
//                 Results: opens, services, indications, srvc_chg, services_after, closes.
//   gattc-bredr   the BTA GATT client opens --peer over BR/EDR (ATT on PSM 31) at --start-ms (1 s),
//                 which finds the services by SDP; it searches, lists GAP's characteristics, reads
//                 the device name by id and closes. Results: reg_status, open, services, search_status, gap_chars,
//                 read, close_reason.
//   gattc-independent  the BTA GATT client against an independent server (tests/peers/gattc_role.py):
//                 finds --peer by LE discovery, opens it, searches every service, lists the
//                 characteristics of service 0xFFD0, reads 0xFFD1 instance 0, writes C0 FF EE to
//                 instance 1, registers for its notifications and writes 01 00 to its
//                 configuration descriptor, takes a notification and an indication, confirms the
//                 indication --confirm-delay-ms (1500) after it came, and closes.
//   gattc-client  the BTA GATT client with one application: finds --peer by LE discovery, opens it
//                 directly over LE (the cache is discovered and saved), searches every service,
//                 reads Battery Level 1, registers for Battery Level 0 and writes 01 00 to its
//                 configuration descriptor, takes the notification and the indication (and
//                 confirms it), exchanges MTU 185, closes and disables the module.
//
// Results (peer): att_up, requests, confirmations, confirmed_after_ms (0 when none), ccc_written,
//                 discoveries (Read By Group Type requests from handle 1), att_closed_reason. (client): reg_status, open (status conn_id client_if
//                 transport mtu, B for the peer's address), services, search_status, read,
//                 write_descr_status, notif (len is_notify of each), confirm_ms, mtu, close_reason,
//                 stored (records the store got). (independent): reg_status, found, open (status
//                 transport), services, search_status, chars, read (status id value), write_status,
//                 notif_reg_status, write_descr_status, notif (id:is_notify:value, each),
//                 close_reason.
#include <cstdio>
#include <cstring>
#include <string>

#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gattc_co.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"  // the link's idle time-outs
#include "tests/bta/gatt/gattc_peer_db.h"
#include "tests/support/node/node.h"

namespace {

using attpeer::Bytes;

// ----- The scripted peer ------------------------------------------------------------------------

struct PeerState {
  bool up = false;
  int closed_reason = -1;
  int requests = 0;
  int confirmations = 0;
  uint64_t confirmed_ms = 0;
  bool ccc_written = false;
  int discoveries = 0;  // service discoveries from handle 1
};
PeerState g_peer;
bool g_service_changed = false;  // indicate Service Changed once the first indication is confirmed
attpeer::AttPeer g_att;  // BTU task only
BD_ADDR g_remote = {};

void SendPdu(const Bytes& pdu) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + pdu.size())));
  if (p_buf == nullptr) return;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(pdu.size());
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, pdu.data(), pdu.size());
  L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_remote, p_buf);
}

void OnPeerConn(const BD_ADDR bda, BOOLEAN connected, UINT16 reason, UINT8) {
  if (connected) bdaddr_copy(g_remote, bda);
  node::Current().Signal([&] {
    g_peer.up = connected != FALSE;
    if (!connected) g_peer.closed_reason = reason;
  });
}

void OnPeerData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const Bytes pdu(p, p + p_buf->len);
  GKI_freebuf(p_buf);
  const size_t written_before = g_att.written.size();
  if (auto rsp = g_att.Handle(pdu)) SendPdu(*rsp);
  const bool ccc_on = g_att.written.size() != written_before && g_att.written.back().first == 0x0013 &&
                      g_att.written.back().second == Bytes{0x01, 0x00};
  if (ccc_on) {
    Bytes v20(20);
    for (size_t i = 0; i < v20.size(); ++i) v20[i] = static_cast<UINT8>(i);
    SendPdu(g_att.Notification(0x0012, v20));
    SendPdu(g_att.Notification(0x0012, {0x07}, true));
  }
  const bool confirmation = !pdu.empty() && pdu[0] == 0x1E;
  const bool discovery = pdu.size() >= 3 && pdu[0] == 0x10 && pdu[1] == 0x01 && pdu[2] == 0x00;
  static int confirmations = 0;  // BTU task only
  if (confirmation && ++confirmations == 1 && g_service_changed)
    SendPdu(g_att.Notification(0x0003, {0x01, 0x00, 0xFF, 0xFF}, true));
  const uint64_t now = node::Current().NowMs();
  node::Current().Signal([&] {
    if (confirmation) {
      ++g_peer.confirmations;
      g_peer.confirmed_ms = now;
    } else {
      ++g_peer.requests;
    }
    if (discovery) ++g_peer.discoveries;
    if (ccc_on) g_peer.ccc_written = true;
  });
}

int RunPeer(node::Node& node) {
  g_service_changed = node.Number("service-changed", 0) != 0;
  {
    GkiStackLock lock;
    g_att.db = gattc_test::PeerDb();
    g_att.mtu_answer = 517;
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = OnPeerConn;
    reg.pL2CA_FixedData_Cb = OnPeerData;
    reg.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  PeerState st;
  if (!node.Wait([&] {
        st = g_peer;
        return st.up;
      }, 60000)) {
    node.Put("att_up", 0);
    return 0;
  }
  node.Put("att_up", 1);
  node.Wait([&] {
    st = g_peer;
    return !st.up;
  }, 120000);
  node.Put("requests", st.requests);
  node.Put("confirmations", st.confirmations);
  node.Put("confirmed_ms", static_cast<long long>(st.confirmed_ms));
  node.Put("ccc_written", st.ccc_written ? 1 : 0);
  node.Put("discoveries", st.discoveries);
  node.Put("att_closed_reason", st.closed_reason);
  return 0;
}

// ----- The BTA GATT client ------------------------------------------------------------------------

struct ClientState {
  bool found = false;
  bool inquiry_done = false;
  std::string reg;
  std::string open;
  std::string services;
  int search_status = -1;
  std::string read;
  int write_descr_status = -1;
  std::string notif;
  int notifs = 0;
  int indications = 0;
  std::string mtu;
  int close_reason = -1;
  bool deregistered = false;
  UINT8 cif = 0;
  UINT16 conn_id = 0;
};
ClientState g_cl;
BD_ADDR g_server = {};

std::string IdText(const tBTA_GATT_ID& id) {
  char b[16];
  if (id.uuid.len == 2) std::snprintf(b, sizeof b, "%04x/%d", id.uuid.uu.uuid16, id.inst_id);
  else std::snprintf(b, sizeof b, "u128/%d", id.inst_id);
  return b;
}

void OnGattc(UINT8 event, tBTA_GATTC* p) {
  std::string text;
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const tBTA_GATTC_REG r = p->reg_oper;
      node::Current().Signal([&] {
        g_cl.reg = std::to_string(r.status);
        g_cl.cif = r.client_if;
      });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN o = p->open;
      text = std::to_string(o.status) + " " + std::to_string(o.conn_id) + " " + std::to_string(o.client_if) + " " +
             std::to_string(o.transport) + " " + std::to_string(o.mtu) +
             (bdaddr_cmp(o.remote_bda, g_server) == 0 ? " B" : " ?");
      node::Current().Signal([&] {
        g_cl.open = text;
        g_cl.conn_id = o.conn_id;
      });
      return;
    }
    case BTA_GATTC_SEARCH_RES_EVT:
      text = IdText(p->srvc_res.service_uuid.id);
      node::Current().Signal([&] { g_cl.services += (g_cl.services.empty() ? "" : ",") + text; });
      return;
    case BTA_GATTC_SEARCH_CMPL_EVT: {
      const int st = p->search_cmpl.status;
      node::Current().Signal([&] { g_cl.search_status = st; });
      return;
    }
    case BTA_GATTC_READ_CHAR_EVT: {
      text = std::to_string(p->read.status) + " " + IdText(p->read.char_id);
      if (p->read.p_value != nullptr) {
        char b[4];
        for (UINT16 i = 0; i < p->read.p_value->unformat.len; ++i) {
          std::snprintf(b, sizeof b, "%02x", p->read.p_value->unformat.p_value[i]);
          text += i == 0 ? std::string(" ") + b : b;
        }
      }
      node::Current().Signal([&] { g_cl.read = text; });
      return;
    }
    case BTA_GATTC_WRITE_DESCR_EVT: {
      const int st = p->write.status;
      node::Current().Signal([&] { g_cl.write_descr_status = st; });
      return;
    }
    case BTA_GATTC_NOTIF_EVT: {
      const bool is_notify = p->notify.is_notify != 0;
      text = std::to_string(p->notify.len) + ":" + std::to_string(p->notify.is_notify);
      if (!is_notify) BTA_GATTC_SendIndConfirm(p->notify.conn_id, &p->notify.char_id);
      node::Current().Signal([&] {
        g_cl.notif += (g_cl.notif.empty() ? "" : ",") + text;
        if (is_notify) ++g_cl.notifs;
        else ++g_cl.indications;
      });
      return;
    }
    case BTA_GATTC_CFG_MTU_EVT:
      text = std::to_string(p->cfg_mtu.status) + " " + std::to_string(p->cfg_mtu.mtu);
      node::Current().Signal([&] { g_cl.mtu = text; });
      return;
    case BTA_GATTC_DEREG_EVT:
      node::Current().Signal([] { g_cl.deregistered = true; });
      return;
    case BTA_GATTC_CLOSE_EVT: {
      const int reason = p->close.reason;
      node::Current().Signal([&] { g_cl.close_reason = reason; });
      return;
    }
    default:
      return;
  }
}

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

int RunClient(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x34, 16);
    BTA_GATTC_AppRegister(&app, OnGattc);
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
  ClientState st;
  node.Wait([&] {
    st = g_cl;
    return st.inquiry_done && !st.reg.empty();
  });
  node.Put("reg_status", st.reg);
  if (!st.found || st.cif == 0) return 0;
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_cl;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  const UINT16 conn = st.conn_id;
  // Held while the cache is discovered, and answered from the cache after it.
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_cl;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);
  node.Put("search_status", st.search_status);

  const tBTA_GATTC_CHAR_ID level1 = {{{U16(0x180F), 1}, 1}, {U16(0x2A19), 0}};
  BTA_GATTC_ReadCharacteristic(conn, &level1, 0);
  node.Wait([&] {
    st = g_cl;
    return !st.read.empty();
  });
  node.Put("read", st.read);

  const tBTA_GATTC_CHAR_ID level0 = {{{U16(0x180F), 0}, 1}, {U16(0x2A19), 0}};
  node.Put("notif_reg_status", BTA_GATTC_RegisterForNotifications(st.cif, g_server, &level0));
  const tBTA_GATTC_CHAR_DESCR_ID ccc = {level0, {U16(0x2902), 0}};
  static UINT8 on[] = {0x01, 0x00};
  const tBTA_GATT_UNFMT value = {2, on};
  BTA_GATTC_WriteCharDescr(conn, &ccc, BTA_GATTC_TYPE_WRITE, &value, 0);
  node.Wait([&] {
    st = g_cl;
    return st.write_descr_status >= 0 && st.notifs >= 1 && st.indications >= 1;
  });
  node.Put("write_descr_status", st.write_descr_status);
  node.Put("notif", st.notif);

  BTA_GATTC_ConfigureMTU(conn, 185);
  node.Wait([&] {
    st = g_cl;
    return !st.mtu.empty();
  });
  node.Put("mtu", st.mtu);

  BTA_GATTC_Close(conn);
  node.Wait([&] {
    st = g_cl;
    return st.close_reason >= 0;
  });
  node.Put("close_reason", st.close_reason);
  node.Put("stored", bta_gattc_co_store_count(g_server));
  // Disabling the module lets the server's cache go with it.
  BTA_GATTC_Disable();
  node.Wait([&] {
    st = g_cl;
    return st.deregistered;
  });
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

// ----- Against an independent server -------------------------------------------------------------

struct ProbeState {
  bool found = false;
  bool inquiry_done = false;
  UINT8 cif = 0;
  int reg = -1;
  std::string open;
  UINT16 conn_id = 0;
  std::string services;
  int search_status = -1;
  std::string read;
  int write_status = -1;
  int write_descr_status = -1;
  std::string notif;
  int notifs = 0;
  int indications = 0;
  uint64_t indicated_ms = 0;
  tBTA_GATTC_CHAR_ID ind_char = {};
  int close_reason = -1;
  bool deregistered = false;
};
ProbeState g_pr;

// Disabling the module lets the server caches go with it.
template <class T>
void DisableModule(node::Node& node, T& state, bool T::*deregistered) {
  BTA_GATTC_Disable();
  node.Wait([&] {
    const bool done = state.*deregistered;
    return done;
  });
}

void OnProbe(UINT8 event, tBTA_GATTC* p) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const tBTA_GATTC_REG r = p->reg_oper;
      node::Current().Signal([&] {
        g_pr.reg = r.status;
        g_pr.cif = r.client_if;
      });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN o = p->open;
      const std::string text = std::to_string(o.status) + " " + std::to_string(o.transport);
      node::Current().Signal([&] {
        g_pr.open = text;
        g_pr.conn_id = o.conn_id;
      });
      return;
    }
    case BTA_GATTC_SEARCH_RES_EVT: {
      const std::string text = IdText(p->srvc_res.service_uuid.id);
      node::Current().Signal([&] { g_pr.services += (g_pr.services.empty() ? "" : ",") + text; });
      return;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT: {
      const int st = p->search_cmpl.status;
      node::Current().Signal([&] { g_pr.search_status = st; });
      return;
    }
    case BTA_GATTC_READ_CHAR_EVT: {
      std::string text = std::to_string(p->read.status) + " " + IdText(p->read.char_id);
      if (p->read.p_value != nullptr)
        text += " " + std::string(reinterpret_cast<const char*>(p->read.p_value->unformat.p_value),
                                  p->read.p_value->unformat.len);
      node::Current().Signal([&] { g_pr.read = text; });
      return;
    }
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT: {
      const int st = p->write.status;
      node::Current().Signal([&] { (event == BTA_GATTC_WRITE_CHAR_EVT ? g_pr.write_status : g_pr.write_descr_status) = st; });
      return;
    }
    case BTA_GATTC_NOTIF_EVT: {
      const bool is_notify = p->notify.is_notify != 0;
      char b[4];
      std::string text = IdText(p->notify.char_id.char_id) + ":" + std::to_string(p->notify.is_notify) + ":";
      for (UINT16 i = 0; i < p->notify.len; ++i) {
        std::snprintf(b, sizeof b, "%02x", p->notify.value[i]);
        text += b;
      }
      const tBTA_GATTC_CHAR_ID id = p->notify.char_id;
      const uint64_t now = node::Current().NowMs();
      node::Current().Signal([&] {
        g_pr.notif += (g_pr.notif.empty() ? "" : ",") + text;
        if (is_notify) {
          ++g_pr.notifs;
        } else {
          ++g_pr.indications;
          g_pr.indicated_ms = now;
          g_pr.ind_char = id;
        }
      });
      return;
    }
    case BTA_GATTC_CLOSE_EVT: {
      const int reason = p->close.reason;
      node::Current().Signal([&] { g_pr.close_reason = reason; });
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      node::Current().Signal([] { g_pr.deregistered = true; });
      return;
    default:
      return;
  }
}

// The characteristics of a service, "uuid/instance" in cache order.
std::string CharsOf(UINT16 conn, const tBTA_GATT_SRVC_ID& svc) {
  std::string out;
  tBTA_GATTC_CHAR_ID ch{};
  UINT8 prop = 0;
  tBTA_GATT_STATUS st = BTA_GATTC_GetFirstChar(conn, &svc, nullptr, &ch, &prop);
  while (st == BTA_GATT_OK) {
    out += (out.empty() ? "" : ",") + IdText(ch.char_id);
    tBTA_GATTC_CHAR_ID next{};
    st = BTA_GATTC_GetNextChar(conn, &ch, nullptr, &next, &prop);
    ch = next;
  }
  return out;
}

int RunIndependent(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x35, 16);
    BTA_GATTC_AppRegister(&app, OnProbe);
    // The peer's advertising tells BTM that it is an LE device with a public address.
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 3;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_server) == 0) node::Current().Signal([] { g_pr.found = true; });
        },
        [](void*) { node::Current().Signal([] { g_pr.inquiry_done = true; }); });
  }
  ProbeState st;
  node.Wait([&] {
    st = g_pr;
    return st.inquiry_done && st.reg >= 0;
  });
  node.Put("reg_status", st.reg);
  node.Put("found", st.found ? 1 : 0);
  if (!st.found || st.cif == 0) return 0;
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_LE);
  if (!node.Wait([&] {
        st = g_pr;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  if (st.open.rfind("0 ", 0) != 0) return 0;
  const UINT16 conn = st.conn_id;
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_pr;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);
  node.Put("search_status", st.search_status);
  const tBTA_GATT_SRVC_ID test_svc = {{U16(0xFFD0), 0}, 1};
  {
    GkiStackLock lock;
    node.Put("chars", CharsOf(conn, test_svc));
  }

  // A read of the first by id, a write of the second by id.
  const tBTA_GATTC_CHAR_ID first = {test_svc, {U16(0xFFD1), 0}};
  const tBTA_GATTC_CHAR_ID second = {test_svc, {U16(0xFFD1), 1}};
  BTA_GATTC_ReadCharacteristic(conn, &first, 0);
  node.Wait([&] {
    st = g_pr;
    return !st.read.empty();
  });
  node.Put("read", st.read);
  static UINT8 written[] = {0xC0, 0xFF, 0xEE};
  BTA_GATTC_WriteCharValue(conn, &second, BTA_GATTC_TYPE_WRITE, sizeof written, written, 0);
  node.Wait([&] {
    st = g_pr;
    return st.write_status >= 0;
  });
  node.Put("write_status", st.write_status);

  // Notifications of the second: its registration and its configuration descriptor.
  node.Put("notif_reg_status", BTA_GATTC_RegisterForNotifications(st.cif, g_server, &second));
  const tBTA_GATTC_CHAR_DESCR_ID ccc = {second, {U16(0x2902), 0}};
  static UINT8 on[] = {0x01, 0x00};
  const tBTA_GATT_UNFMT value = {2, on};
  BTA_GATTC_WriteCharDescr(conn, &ccc, BTA_GATTC_TYPE_WRITE, &value, 0);
  node.Wait([&] {
    st = g_pr;
    return st.write_descr_status >= 0 && st.notifs >= 1 && st.indications >= 1;
  });
  node.Put("write_descr_status", st.write_descr_status);
  node.Put("notif", st.notif);
  // The indication is confirmed a while after it arrived: the peer's wait shows it.
  const uint64_t confirm_delay_ms = static_cast<uint64_t>(node.Number("confirm-delay-ms", 1500));
  node.SleepUntil(st.indicated_ms + confirm_delay_ms);
  BTA_GATTC_SendIndConfirm(conn, &st.ind_char);
  node.Sleep(500);
  BTA_GATTC_Close(conn);
  node.Wait([&] {
    st = g_pr;
    return st.close_reason >= 0;
  });
  node.Put("close_reason", st.close_reason);
  DisableModule(node, g_pr, &ProbeState::deregistered);
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

// ----- Service Changed, three applications ----------------------------------------------------------

constexpr int kApps = 3;
struct ChgState {
  bool found = false;
  bool inquiry_done = false;
  UINT8 cif[kApps] = {};
  int regs = 0;
  UINT16 conn[kApps] = {};
  int opens = 0;
  int searches = 0;  // search completions of application 0
  std::string services;
  int indications = 0;
  int srvc_chg = 0;  // events with B's address
  int closes = 0;
  bool deregistered = false;
};
ChgState g_chg;

template <int kApp>
void OnChg(UINT8 event, tBTA_GATTC* p) {
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      const UINT8 cif = p->reg_oper.status == 0 ? p->reg_oper.client_if : 0;
      node::Current().Signal([&] {
        g_chg.cif[kApp] = cif;
        ++g_chg.regs;
      });
      return;
    }
    case BTA_GATTC_OPEN_EVT: {
      const UINT16 conn = p->open.status == 0 ? p->open.conn_id : 0;
      node::Current().Signal([&] {
        g_chg.conn[kApp] = conn;
        ++g_chg.opens;
      });
      return;
    }
    case BTA_GATTC_SEARCH_RES_EVT: {
      const std::string text = IdText(p->srvc_res.service_uuid.id);
      node::Current().Signal([&] { g_chg.services += (g_chg.services.empty() ? "" : ",") + text; });
      return;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT:
      node::Current().Signal([] { ++g_chg.searches; });
      return;
    case BTA_GATTC_NOTIF_EVT:
      if (p->notify.is_notify == 0) {
        BTA_GATTC_SendIndConfirm(p->notify.conn_id, &p->notify.char_id);
        node::Current().Signal([] { ++g_chg.indications; });
      }
      return;
    case BTA_GATTC_SRVC_CHG_EVT: {
      const bool b = bdaddr_cmp(p->remote_bda, g_server) == 0;
      node::Current().Signal([&] { g_chg.srvc_chg += b ? 1 : 0; });
      return;
    }
    case BTA_GATTC_CLOSE_EVT:
      node::Current().Signal([] { ++g_chg.closes; });
      return;
    case BTA_GATTC_DEREG_EVT:
      node::Current().Signal([] { g_chg.deregistered = true; });
      return;
    default:
      return;
  }
}
tBTA_GATTC_CBACK* const kChgCbacks[kApps] = {OnChg<0>, OnChg<1>, OnChg<2>};

int RunServiceChanged(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    for (int i = 0; i < kApps; ++i) {
      tBT_UUID app{};
      app.len = 16;
      std::memset(app.uu.uuid128, 0x40 + i, 16);
      BTA_GATTC_AppRegister(&app, kChgCbacks[i]);
    }
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 2;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_server) == 0) node::Current().Signal([] { g_chg.found = true; });
        },
        [](void*) { node::Current().Signal([] { g_chg.inquiry_done = true; }); });
  }
  ChgState st;
  node.Wait([&] {
    st = g_chg;
    return st.inquiry_done && st.regs == kApps;
  });
  if (!st.found || st.cif[0] == 0 || st.cif[1] == 0 || st.cif[2] == 0) {
    node.Put("error", "no peer or no registration");
    return 0;
  }
  for (int i = 0; i < kApps; ++i) {
    BTA_GATTC_Open(st.cif[i], g_server, TRUE, BTA_GATT_TRANSPORT_LE);
    node.Wait([&] {
      st = g_chg;
      return st.opens > i;
    });
  }
  node.Put("opens", st.opens);
  // Answered once the cache is discovered.
  BTA_GATTC_ServiceSearchRequest(st.conn[0], nullptr);
  node.Wait([&] {
    st = g_chg;
    return st.searches >= 1;
  });
  node.Put("services", st.services);
  {
    GkiStackLock lock;
    g_chg.services.clear();
  }

  // Battery Level 0's indication is confirmed by application 0; Service Changed follows it.
  const tBTA_GATTC_CHAR_ID level0 = {{{U16(0x180F), 0}, 1}, {U16(0x2A19), 0}};
  BTA_GATTC_RegisterForNotifications(st.cif[0], g_server, &level0);
  const tBTA_GATTC_CHAR_DESCR_ID ccc = {level0, {U16(0x2902), 0}};
  static UINT8 on[] = {0x01, 0x00};
  const tBTA_GATT_UNFMT value = {2, on};
  BTA_GATTC_WriteCharDescr(st.conn[0], &ccc, BTA_GATTC_TYPE_WRITE, &value, 0);
  node.Wait([&] {
    st = g_chg;
    return st.srvc_chg >= kApps;
  });
  node.Put("indications", st.indications);
  node.Put("srvc_chg", st.srvc_chg);
  // Held while the server is discovered again, then answered from the new cache.
  BTA_GATTC_ServiceSearchRequest(st.conn[0], nullptr);
  node.Wait([&] {
    st = g_chg;
    return st.searches >= 2;
  });
  node.Put("services_after", st.services);
  for (int i = 0; i < kApps; ++i) BTA_GATTC_Close(st.conn[i]);
  node.Wait([&] {
    st = g_chg;
    return st.closes >= kApps;
  });
  node.Put("closes", st.closes);
  DisableModule(node, g_chg, &ChgState::deregistered);
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

// ----- Over BR/EDR -------------------------------------------------------------------------------------

int RunBredr(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x36, 16);
    BTA_GATTC_AppRegister(&app, OnProbe);
  }
  ProbeState st;
  node.Wait([&] {
    st = g_pr;
    return st.reg >= 0;
  });
  node.Put("reg_status", st.reg);
  if (st.cif == 0) return 0;
  // The peer's device manager makes it connectable once it is up.
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  BTA_GATTC_Open(st.cif, g_server, TRUE, BTA_GATT_TRANSPORT_BR_EDR);
  if (!node.Wait([&] {
        st = g_pr;
        return !st.open.empty();
      }))
    return 0;
  node.Put("open", st.open);
  if (st.open.rfind("0 ", 0) != 0) return 0;
  const UINT16 conn = st.conn_id;
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  node.Wait([&] {
    st = g_pr;
    return st.search_status >= 0;
  });
  node.Put("services", st.services);
  node.Put("search_status", st.search_status);
  {
    GkiStackLock lock;
    const tBTA_GATT_SRVC_ID gap = {{U16(0x1800), 0}, 1};
    node.Put("gap_chars", CharsOf(conn, gap));
  }
  // The device name, by id, over the BR/EDR channel.
  const tBTA_GATTC_CHAR_ID name = {{{U16(0x1800), 0}, 1}, {U16(0x2A00), 0}};
  BTA_GATTC_ReadCharacteristic(conn, &name, 0);
  node.Wait([&] {
    st = g_pr;
    return !st.read.empty();
  });
  node.Put("read", st.read);
  BTA_GATTC_Close(conn);
  node.Wait([&] {
    st = g_pr;
    return st.close_reason >= 0;
  });
  node.Put("close_reason", st.close_reason);
  DisableModule(node, g_pr, &ProbeState::deregistered);
  node.Wait([&] { return node.links().downs >= 1; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

const node::Role kPeer("gattc-peer", RunPeer, "[--service-changed 1]");
const node::Role kClient("gattc-client", RunClient, "--peer ADDR");
const node::Role kServiceChanged("gattc-srvc-chg", RunServiceChanged, "--peer ADDR");
const node::Role kBredr("gattc-bredr", RunBredr, "--peer ADDR [--start-ms N]");
const node::Role kIndependent("gattc-independent", RunIndependent, "--peer ADDR [--confirm-delay-ms N]");

}  // namespace
