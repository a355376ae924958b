// GATT roles of the stack node.
//
//   att-peer     the scripted ATT peer in place of GATT, on fixed channel 4 and on PSM 31:
//                advertises connectable and scans for pages, answers from its database table
//                (services at 0x0001-0x0005, 0x0014-0x001C and 0x0028-0xFFFF) with --mtu as its
//                MTU answer on LE and its L2CAP MTU on BR/EDR; once a write to 0x002C has been
//                answered it sends a notification and an indication of 0x002C, and once the
//                indication is confirmed another notification, on the bearer the write came by;
//                it ends when the channel closes.
//   gatt-client  GATT with two applications, P and Q: finds --peer by LE discovery (with
//                --bredr 1 it pages it instead), connects P directly, exchanges MTU 517 (over
//                BR/EDR the call is refused), discovers all services, reads 0x0016, writes 50
//                bytes to 0x002C, waits for the notifications and the indication (P confirms),
//                then both applications disconnect and the idle link goes. With --discover-only 1
//                it disconnects right after the service discovery (for peers that are not the
//                att-peer and so never notify).
//   gatt-server  GATT with one application whose 128-bit primary service (--uuid-byte N fills
//                it, 0x5A) holds one characteristic, started on both transports, so it has an SDP
//                record; scans for pages and stays until the link a client made has gone.
//
// Results (peer): requests, confirmations, written (bytes of the last executed write),
//                 att_closed_reason, bearer (le or bredr), peer_mtu (BR/EDR: the client's L2CAP
//                 MTU). (client): found, connect_started, conn_p, conn_q, mtu_status, mtu,
//                 services, disc_status, read_status, read_len, read_value_ok, write_status,
//                 notified (applications that got it), indicated, disconnected. (server):
//                 service_start, start_status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/gatt/gatt_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"  // the link's idle time-outs
#include "tests/stack/gatt/att_peer.h"
#include "tests/support/node/node.h"

namespace {

using attpeer::Attr;
using attpeer::Bytes;
using attpeer::Uuid16;

constexpr UINT16 kAttPsm = 31;

Bytes Seq(size_t n, UINT8 first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(first + i);
  return b;
}

std::vector<Attr> PeerDb() {
  return {
      {0x0001, Uuid16(0x2800), Uuid16(0x1801)},
      {0x0002, Uuid16(0x2803), {0x20, 0x03, 0x00, 0x05, 0x2A}},
      {0x0003, Uuid16(0x2A05), {}},
      {0x0014, Uuid16(0x2800), Uuid16(0x1800)},
      {0x0015, Uuid16(0x2803), {0x02, 0x16, 0x00, 0x00, 0x2A}},
      {0x0016, Uuid16(0x2A00), Seq(30, 0x40)},
      {0x0028, Uuid16(0x2800), Seq(16, 0xA0)},
      {0x002B, Uuid16(0x2803), {0x1E, 0x2C, 0x00, 0x10, 0x2A}},
      {0x002C, Uuid16(0x2A10), Seq(8, 0)},
  };
}

// ----- The scripted peer ------------------------------------------------------------------------

struct PeerState {
  bool up = false;
  bool bredr = false;
  int closed_reason = -1;
  int requests = 0;
  int confirmations = 0;
  size_t written = 0;
  int peer_mtu = -1;
};
PeerState g_peer;
attpeer::AttPeer g_att;  // BTU task only
BD_ADDR g_remote = {};
UINT16 g_bredr_lcid = 0;  // BTU task only; 0 while the client is on LE
UINT8 g_bredr_cfg = 0;    // BTU task only: 1 our configuration accepted, 2 the client's taken

void SendPdu(const Bytes& pdu) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + pdu.size())));
  if (p_buf == nullptr) return;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(pdu.size());
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, pdu.data(), pdu.size());
  if (g_bredr_lcid != 0)
    L2CA_DataWrite(g_bredr_lcid, p_buf);
  else
    L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_remote, p_buf);
}

void OnPeerConn(const BD_ADDR bda, BOOLEAN connected, UINT16 reason, UINT8) {
  if (connected) bdaddr_copy(g_remote, bda);
  node::Current().Signal([&] {
    g_peer.up = connected != FALSE;
    if (!connected) g_peer.closed_reason = reason;
  });
}

void OnPeerPdu(const Bytes& pdu);

void OnPeerData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const Bytes pdu(p, p + p_buf->len);
  GKI_freebuf(p_buf);
  OnPeerPdu(pdu);
}

// PSM 31: one channel at a time, configured with --mtu as our MTU; the ATT MTU either way is the
// smaller of the two L2CAP MTUs.
void PeerBredrOpened() {
  node::Current().Signal([] {
    g_peer.up = true;
    g_peer.bredr = true;
  });
}

const L2C_REG_CBACKS kPeerBredr = {
    [](const BD_ADDR bda, UINT16 lcid, UINT16, UINT8 id) {
      if (g_bredr_lcid != 0) {
        L2CA_ConnectRsp(bda, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
        return;
      }
      g_bredr_lcid = lcid;
      g_bredr_cfg = 0;
      bdaddr_copy(g_remote, bda);
      L2CA_ConnectRsp(bda, id, lcid, L2CAP_CONN_OK, 0);
      L2C_CFG_INFO cfg{};
      cfg.mtu_present = TRUE;
      cfg.mtu = g_att.mtu_answer;
      L2CA_ConfigReq(lcid, &cfg);
    },
    nullptr,
    nullptr,
    [](UINT16 lcid, L2C_CFG_INFO* p_cfg) {
      const UINT16 client_mtu = p_cfg->mtu_present ? p_cfg->mtu : L2CAP_DEFAULT_MTU;
      g_att.att_mtu = std::min(client_mtu, g_att.mtu_answer);
      p_cfg->result = L2CAP_CFG_OK;
      L2CA_ConfigRsp(lcid, p_cfg);
      node::Current().Signal([client_mtu] { g_peer.peer_mtu = client_mtu; });
      if ((g_bredr_cfg |= 2) == 3) PeerBredrOpened();
    },
    [](UINT16, L2C_CFG_INFO* p_cfg) {
      if (p_cfg->result == L2CAP_CFG_OK && (g_bredr_cfg |= 1) == 3) PeerBredrOpened();
    },
    [](UINT16 lcid, BOOLEAN ack_needed) {
      if (ack_needed) L2CA_DisconnectRsp(lcid);
      g_bredr_lcid = 0;
      node::Current().Signal([] {
        g_peer.up = false;
        g_peer.closed_reason = 0;
      });
    },
    [](UINT16, UINT16) {
      g_bredr_lcid = 0;
      node::Current().Signal([] { g_peer.up = false; });
    },
    nullptr,
    [](UINT16, BT_HDR* p_buf) { OnPeerData(g_remote, p_buf); },
    nullptr,
    nullptr,
};

void OnPeerPdu(const Bytes& pdu) {
  const size_t written_before = g_att.written.size();
  if (auto rsp = g_att.Handle(pdu)) SendPdu(*rsp);
  // The client's write is in: push the value back both ways.
  const bool wrote = g_att.written.size() != written_before && g_att.written.back().first == 0x002C;
  if (wrote) {
    SendPdu(g_att.Notification(0x002C, {0x11, 0x22, 0x33}));
    SendPdu(g_att.Notification(0x002C, {0x44}, true));
  }
  const bool confirmation = !pdu.empty() && pdu[0] == 0x1E;
  // The confirmation is in: a last notification tells the client it may let the link go (its
  // confirmation would otherwise race the disconnection).
  if (confirmation) SendPdu(g_att.Notification(0x002C, {0xCC}));
  const size_t written = wrote ? g_att.written.back().second.size() : 0;
  node::Current().Signal([&] {
    if (confirmation) ++g_peer.confirmations;
    else ++g_peer.requests;
    if (wrote) g_peer.written = written;
  });
}

int RunAttPeer(node::Node& node) {
  {
    GkiStackLock lock;
    g_att.db = PeerDb();
    g_att.mtu_answer = static_cast<uint16_t>(node.Number("mtu", 23));
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = OnPeerConn;
    reg.pL2CA_FixedData_Cb = OnPeerData;
    reg.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
    L2CA_Register(kAttPsm, &kPeerBredr);  // in GATT's place
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE | BTM_CONNECTABLE, 0, 0);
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
  node.Put("bearer", st.bredr ? "bredr" : "le");
  if (st.bredr) {
    node.Put("peer_mtu", st.peer_mtu);
    // The channel went first; the link follows on L2CAP's idle time-out.
    node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  }
  node.Put("requests", st.requests);
  node.Put("confirmations", st.confirmations);
  node.Put("written", static_cast<long long>(st.written));
  node.Put("att_closed_reason", st.closed_reason);
  return 0;
}

// ----- The GATT client ----------------------------------------------------------------------------

struct ClientState {
  bool found = false;
  bool discovery_done = false;
  int connected = 0;
  int disconnected = 0;
  UINT16 conn_p = 0, conn_q = 0;
  int done_op = 0;  // operation of the last completion
  int status = -1;
  UINT16 mtu = 0;
  UINT16 len = 0;
  bool value_ok = false;
  std::string services;
  int disc_status = -1;
  int notified = 0;
  int indicated = 0;
};
ClientState g_cl;
constexpr int kDiscoveryDone = -1;  // done_op of a finished discovery
BD_ADDR g_server = {};
tGATT_IF g_if_p = 0, g_if_q = 0;

void OnFound(tBTM_INQ_RESULTS* p, const UINT8*) {
  if (bdaddr_cmp(p->remote_bd_addr, g_server) != 0) return;
  node::Current().Signal([] { g_cl.found = true; });
}
void OnDiscoveryDone(void*) {
  node::Current().Signal([] { g_cl.discovery_done = true; });
}

const tGATT_APP_CBACKS kClientCallbacks = {
    [](tGATT_IF gif, const BD_ADDR, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
      node::Current().Signal([&] {
        if (!connected) {
          ++g_cl.disconnected;
          return;
        }
        ++g_cl.connected;
        if (gif == g_if_p) g_cl.conn_p = conn_id;
        if (gif == g_if_q) g_cl.conn_q = conn_id;
      });
    },
    [](UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
      if (op == GATTC_OPTYPE_INDICATION && conn_id == g_cl.conn_p) GATTC_SendHandleValueConfirm(conn_id, 0x002C);
      const tGATT_CL_RESULT r = *p_data;
      node::Current().Signal([&] {
        if (op == GATTC_OPTYPE_NOTIFICATION) {
          ++g_cl.notified;
          return;
        }
        if (op == GATTC_OPTYPE_INDICATION) {
          ++g_cl.indicated;
          return;
        }
        g_cl.done_op = op;
        g_cl.status = status;
        if (op == GATTC_OPTYPE_CONFIG) g_cl.mtu = r.mtu;
        if (op == GATTC_OPTYPE_READ) {
          g_cl.len = r.att_value.len;
          const Bytes want = Seq(30, 0x40);
          g_cl.value_ok = r.att_value.len == want.size() &&
                          std::memcmp(r.att_value.value, want.data(), want.size()) == 0;
        }
      });
    },
    [](UINT16, UINT8, tGATT_DISC_RESULT* p_data) {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%04X-0x%04X", p_data->handle, p_data->value.group_value.e_handle);
      const std::string entry = text;
      node::Current().Signal([&] { g_cl.services += (g_cl.services.empty() ? "" : ",") + entry; });
    },
    [](UINT16, UINT8, tGATT_STATUS status) {
      node::Current().Signal([&] {
        g_cl.disc_status = status;
        g_cl.done_op = kDiscoveryDone;
      });
    },
    nullptr,
    nullptr,
};

// Starts one operation under the stack lock and waits for its completion.
bool RunOp(node::Node& node, int op, const std::function<tGATT_STATUS()>& start) {
  node.Signal([] { g_cl.done_op = 0; });
  {
    GkiStackLock lock;
    if (start() != GATT_SUCCESS) return false;
  }
  return node.Wait([&] { return g_cl.done_op == op; });
}

// Reads 0x0016, writes 50 bytes to 0x002C and waits for the att-peer's notifications and
// indication.
void ReadWriteAndAwaitNotifications(node::Node& node) {
  ClientState st;
  RunOp(node, GATTC_OPTYPE_READ, [] {
    tGATT_READ_PARAM read{};
    read.by_handle.handle = 0x0016;
    return GATTC_Read(g_cl.conn_p, GATT_READ_BY_HANDLE, &read);
  });
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("read_status", st.status);
  node.Put("read_len", st.len);
  node.Put("read_value_ok", st.value_ok ? 1 : 0);

  RunOp(node, GATTC_OPTYPE_WRITE, [] {
    static tGATT_ATTR_VALUE w;
    std::memset(&w, 0, sizeof(w));
    w.handle = 0x002C;
    w.len = 50;
    for (UINT16 i = 0; i < w.len; ++i) w.value[i] = static_cast<UINT8>(0x80 + i);
    return GATTC_Write(g_cl.conn_p, GATT_WRITE, &w);
  });
  // Two notifications per application: the value, then the peer's word that it has the
  // confirmation.
  node.Wait([&] {
    st = g_cl;
    return st.notified >= 4 && st.indicated >= 2;
  });
  node.Put("write_status", st.status);
  node.Put("notified", st.notified);
  node.Put("indicated", st.indicated);

}

int RunGattClient(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  const bool bredr = node.Number("bredr", 0) != 0;
  {
    GkiStackLock lock;
    tBT_UUID p{}, q{};
    p.len = q.len = 16;
    std::memset(p.uu.uuid128, 0x50, 16);
    std::memset(q.uu.uuid128, 0x51, 16);
    g_if_p = GATT_Register(&p, &kClientCallbacks);
    g_if_q = GATT_Register(&q, &kClientCallbacks);
    if (!bredr) {
      tBTM_INQ_PARMS parms{};
      parms.mode = BTM_BLE_GENERAL_INQUIRY;
      parms.duration = 2;
      BTM_StartInquiry(&parms, OnFound, OnDiscoveryDone);
    }
  }
  ClientState st;
  if (bredr) {
    node.SleepUntil(node.on_hub() ? 1000 : 0);  // the peer's page scan is on by then
  } else {
    node.Wait([&] {
      st = g_cl;
      return st.discovery_done;
    });
    node.Put("found", st.found ? 1 : 0);
  }
  BOOLEAN started;
  {
    GkiStackLock lock;
    started = GATT_Connect(g_if_p, g_server, TRUE, bredr ? BT_TRANSPORT_BR_EDR : BT_TRANSPORT_LE);
  }
  node.Put("connect_started", started ? 1 : 0);
  if (!node.Wait([&] {
        st = g_cl;
        return st.connected >= 2;
      })) {
    node.Put("connected", st.connected);
    return 0;
  }
  node.Put("conn_p", st.conn_p);
  node.Put("conn_q", st.conn_q);

  if (bredr) {
    tGATT_STATUS refused;
    {
      GkiStackLock lock;
      refused = GATTC_ConfigureMTU(g_cl.conn_p, 517);  // L2CAP's configuration set it
    }
    node.Put("mtu_status", refused);
  } else {
    RunOp(node, GATTC_OPTYPE_CONFIG, [] { return GATTC_ConfigureMTU(g_cl.conn_p, 517); });
    node.Wait([&] {
      st = g_cl;
      return true;
    });
    node.Put("mtu_status", st.status);
    node.Put("mtu", st.mtu);
  }

  RunOp(node, kDiscoveryDone, [] {
    tGATT_DISC_REQ req{};
    req.s_handle = 1;
    req.e_handle = 0xFFFF;
    return GATTC_Discover(g_cl.conn_q, GATT_DISC_SRVC_ALL, &req);
  });
  node.Wait([&] {
    st = g_cl;
    return true;
  });
  node.Put("services", st.services);
  node.Put("disc_status", st.disc_status);

  if (node.Number("discover-only", 0) == 0) ReadWriteAndAwaitNotifications(node);

  {
    GkiStackLock lock;
    GATT_Disconnect(g_cl.conn_q);
    GATT_Disconnect(g_cl.conn_p);
  }
  node.Wait([&] {
    st = g_cl;
    return st.disconnected >= 2 && node.links().downs >= 1;
  });
  node.Put("disconnected", st.disconnected);
  {
    GkiStackLock lock;
    GATT_Deregister(g_if_p);
    GATT_Deregister(g_if_q);
  }
  return 0;
}

// ----- The GATT server ----------------------------------------------------------------------------

int RunGattServer(node::Node& node) {
  tGATT_STATUS status;
  UINT16 start = 0;
  {
    GkiStackLock lock;
    static const tGATT_APP_CBACKS kServerCallbacks = {
        [](tGATT_IF, const BD_ADDR, UINT16, BOOLEAN, UINT16, UINT8) {}, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    tBT_UUID app{};
    app.len = 16;
    std::memset(app.uu.uuid128, 0x53, 16);
    const tGATT_IF gif = GATT_Register(&app, &kServerCallbacks);
    tBT_UUID service{};
    service.len = 16;
    for (int i = 0; i < 16; ++i) service.uu.uuid128[i] = static_cast<UINT8>(node.Number("uuid-byte", 0x5A) + i);
    start = GATTS_CreateService(gif, &service, 0, 4, TRUE);
    tBT_UUID characteristic{};
    characteristic.len = 2;
    characteristic.uu.uuid16 = 0x2A00;
    GATTS_AddCharacteristic(start, &characteristic, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
    status = GATTS_StartService(gif, start, GATT_TRANSPORT_LE_BR_EDR);
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  }
  node.Put("start_status", status);
  node.Put("service_start", start);
  node.Wait([&] { return node.links().ups > 0; }, 4 * node.step_limit_ms());
  node.Wait([&] { return node.links().downs > 0; },
            (L2CAP_LINK_INACTIVITY_TOUT + L2CAP_LINK_DISCONNECT_TOUT) * 1000 + 4 * node.step_limit_ms());
  return 0;
}

const node::Role kAttPeer("att-peer", RunAttPeer, "[--mtu N]");
const node::Role kGattClient("gatt-client", RunGattClient, "--peer ADDR [--bredr 1]");
const node::Role kGattServer("gatt-server", RunGattServer, "[--uuid-byte N]");

}  // namespace
