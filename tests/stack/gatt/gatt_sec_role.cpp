// The client security role of the stack node: GATT's own decision to encrypt before a read, with
// the real security manager and LE encryption underneath.
//
//   gatt-sec-client  GATT with two applications, P and Q: finds --peer by LE discovery and bonds
//                    with it over LE as a device without input or output (Secure Connections),
//                    lets that link go and connects P again, so the link starts plain. Then P
//                    reads --plain-handle with no requirement; P and Q each read --secret-handle
//                    asking for encryption without MITM, one after the other without waiting;
//                    P reads it again asking for MITM; both disconnect. Last it asks GAP for the
//                    name of a known LE device that is nowhere, and stops with that read still waiting.
//
// Results: found, pair_reason, conn_p, conn_q, plain (status:hex of the first read), enc_reads
//          (app:status:hex of the two reads that needed encryption, in completion order), mitm
//          (status of the read asking for MITM), disconnected, name_read_waiting.
#include <cstdio>
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"  // BLE_ADDR_PUBLIC
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/gap/gap_ble.h"
#include "stack/gatt/gatt_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

struct State {
  bool found = false;
  bool discovery_done = false;
  int pair_reason = -1;
  int connected = 0;
  int disconnected = 0;
  UINT16 conn_p = 0, conn_q = 0;
  int reads_done = 0;
  std::string reads;  // app:status:hex of each completed read
  int last_status = -1;
};
State g_st;
BD_ADDR g_peer = {};

std::string Hex(const UINT8* p, UINT16 len) {
  std::string out;
  char b[4];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

UINT8 OnLe(UINT8 event, const BD_ADDR bda, void* p_data) {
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
      node::Current().Signal([reason] {
        if (g_st.pair_reason < 0) g_st.pair_reason = reason;
      });
      return 0;
    }
    default:
      return 0;
  }
}

const tGATT_APP_CBACKS kCallbacks = {
    [](tGATT_IF, const BD_ADDR, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
      node::Current().Signal([&] {
        if (!connected) {
          ++g_st.disconnected;
          return;
        }
        ++g_st.connected;
        // conn_id = link index x 256 + gatt_if; P registered first.
        if (g_st.conn_p == 0 || conn_id < g_st.conn_p) {
          g_st.conn_q = g_st.conn_p;
          g_st.conn_p = conn_id;
        } else {
          g_st.conn_q = conn_id;
        }
      });
    },
    [](UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
      if (op != GATTC_OPTYPE_READ) return;
      const std::string value = status == GATT_SUCCESS ? Hex(p_data->att_value.value, p_data->att_value.len) : "";
      node::Current().Signal([&] {
        const char* app = conn_id == g_st.conn_p ? "P" : "Q";
        g_st.reads += (g_st.reads.empty() ? "" : ",") + std::string(app) + ":" + std::to_string(status) + ":" + value;
        g_st.last_status = status;
        ++g_st.reads_done;
      });
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

tGATT_STATUS Read(UINT16 conn_id, UINT16 handle, UINT8 auth) {
  tGATT_READ_PARAM p{};
  p.by_handle.handle = handle;
  p.by_handle.auth_req = auth;
  return GATTC_Read(conn_id, GATT_READ_BY_HANDLE, &p);
}

// Waits until `n` reads in all have completed; their entries since `from`.
std::string AwaitReads(node::Node& node, int n, size_t* from) {
  State st;
  node.Wait([&] {
    st = g_st;
    return st.reads_done >= n;
  });
  std::string out = *from < st.reads.size() ? st.reads.substr(*from + (*from != 0 ? 1 : 0)) : "";
  *from = st.reads.size();
  return out;
}

int RunClient(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  tGATT_IF if_p = 0, if_q = 0;
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnLe;
    BTM_SecRegister(&info);
    tBT_UUID p{}, q{};
    p.len = q.len = 16;
    std::memset(p.uu.uuid128, 0x60, 16);
    std::memset(q.uu.uuid128, 0x61, 16);
    if_p = GATT_Register(&p, &kCallbacks);
    if_q = GATT_Register(&q, &kCallbacks);
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 2;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* r, const UINT8*) {
          if (bdaddr_cmp(r->remote_bd_addr, g_peer) == 0) node::Current().Signal([] { g_st.found = true; });
        },
        [](void*) { node::Current().Signal([] { g_st.discovery_done = true; }); });
  }
  State st;
  node.Wait([&] {
    st = g_st;
    return st.discovery_done;
  });
  node.Put("found", st.found ? 1 : 0);
  if (!st.found) return 0;
  {
    GkiStackLock lock;
    SMP_Pair(g_peer);
  }
  node.Wait([&] {
    st = g_st;
    return st.pair_reason >= 0;
  });
  node.Put("pair_reason", st.pair_reason);
  if (st.pair_reason != 0) return 0;
  // Our own keys went last; give them time to cross before the link goes.
  node.Sleep(500);
  {
    GkiStackLock lock;
    btm_remove_acl(g_peer, BT_TRANSPORT_LE);
  }
  node.Wait([&] { return node.links().downs >= 1; });
  node::Current().Signal([] {
    g_st.connected = 0;
    g_st.conn_p = g_st.conn_q = 0;
  });
  {
    GkiStackLock lock;
    GATT_Connect(if_p, g_peer, TRUE, BT_TRANSPORT_LE);
  }
  if (!node.Wait([&] {
        st = g_st;
        return st.connected >= 2;
      }))
    return 0;
  node.Put("conn_p", st.conn_p);
  node.Put("conn_q", st.conn_q);
  const UINT16 plain = static_cast<UINT16>(node.Number("plain-handle", 0));
  const UINT16 secret = static_cast<UINT16>(node.Number("secret-handle", 0));
  size_t seen = 0;
  {
    GkiStackLock lock;
    Read(st.conn_p, plain, GATT_AUTH_REQ_NONE);
  }
  node.Put("plain", AwaitReads(node, 1, &seen));
  {
    // Both before either's encryption has ended: the second joins the first's wait.
    GkiStackLock lock;
    Read(st.conn_p, secret, GATT_AUTH_REQ_NO_MITM);
    Read(st.conn_q, secret, GATT_AUTH_REQ_NO_MITM);
  }
  node.Put("enc_reads", AwaitReads(node, 3, &seen));
  {
    GkiStackLock lock;
    Read(st.conn_p, secret, GATT_AUTH_REQ_MITM);
  }
  AwaitReads(node, 4, &seen);
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("mitm", st.last_status);
  {
    GkiStackLock lock;
    GATT_Disconnect(st.conn_q);
    GATT_Disconnect(st.conn_p);
  }
  node.Wait([&] {
    st = g_st;
    return st.disconnected >= 2 && node.links().downs >= 2;
  });
  node.Put("disconnected", st.disconnected);
  GkiStackLock lock;
  GATT_Deregister(if_p);
  GATT_Deregister(if_q);
  // A name read of a known LE device that is nowhere: it waits for its link as the stack stops,
  // and must not keep its buffer.
  static const BD_ADDR kNowhere = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  BTM_SecAddBleDevice(kNowhere, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
  node.Put("name_read_waiting", GAP_BleReadPeerDevName(kNowhere, [](BOOLEAN, const BD_ADDR, UINT16, const UINT8*) {}));
  return 0;
}

const node::Role kClient("gatt-sec-client", RunClient, "--peer ADDR --plain-handle N --secret-handle N");

}  // namespace
