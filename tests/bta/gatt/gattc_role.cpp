// BTA GATT client roles of the stack node.
//
//   gattc-peer    the scripted ATT peer in place of GATT on the LE channel, serving the BTA GATT
//                 client tests' database (gattc_peer_db.h); advertises connectable; once a write
//                 of 01 00 to 0x0013 has been answered it notifies 20 bytes of 0x0012 and then
//                 indicates it; it ends when the channel closes.
//   gattc-client  the BTA GATT client with one application: finds --peer by LE discovery, opens it
//                 directly over LE (the cache is discovered and saved), searches every service,
//                 reads Battery Level 1, registers for Battery Level 0 and writes 01 00 to its
//                 configuration descriptor, takes the notification and the indication (and
//                 confirms it), exchanges MTU 185, closes and disables the module.
//
// Results (peer): att_up, requests, confirmations, confirmed_after_ms (0 when none), ccc_written,
//                 att_closed_reason. (client): reg_status, open (status conn_id client_if
//                 transport mtu, B for the peer's address), services, search_status, read,
//                 write_descr_status, notif (len is_notify of each), confirm_ms, mtu, close_reason,
//                 stored (records the store got).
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
};
PeerState g_peer;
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
  const uint64_t now = node::Current().NowMs();
  node::Current().Signal([&] {
    if (confirmation) {
      ++g_peer.confirmations;
      g_peer.confirmed_ms = now;
    } else {
      ++g_peer.requests;
    }
    if (ccc_on) g_peer.ccc_written = true;
  });
}

int RunPeer(node::Node& node) {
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

const node::Role kPeer("gattc-peer", RunPeer, "");
const node::Role kClient("gattc-client", RunClient, "--peer ADDR");

}  // namespace
