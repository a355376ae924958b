// The GATT client against an independent server (the peer's gatt-server, tests/peers/gatt_role.py).
//
//   gatt-probe --peer ADDR  GATT with two applications, P and Q: once LE discovery has found the
//               peer (so the stack knows it as an LE device), P connects directly over LE; at
//               MTU 23 it discovers all primary services, then in service 0xFFF0 its included
//               services, characteristics, and the descriptors after the last characteristic's
//               value; reads 0xFFF1 (22 bytes) and 0xFFF2 (300 bytes); writes 0xFFF3 with a write
//               request and 0xFFF4 with a write command, which makes the peer notify 0xFFF5;
//               waits for that notification in both applications; exchanges MTU 517 last; then
//               both disconnect and the idle link goes.
//
// Results: conn_p, conn_q; services, included, chars, descriptors (as the peer reports its
//          database: see gatt_role.py) and their disc_status_<type>; short_status, short_len,
//          short_value, long_status, long_len, long_value; write_req_status, write_cmd_status;
//          notified (applications that got it), notified_handle, notified_value; mtu_status,
//          mtu; disconnected.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/gatt/gatt_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT16 kMainService = 0xFFF0;
const UINT8 kWriteRequestValue[] = {0x00, 0x01, 0x02, 0xFE, 0xFF, 0x7F, 0x80, 0x55, 0xAA, 0x10};
const UINT8 kWriteCommandValue[] = {0xC0, 0xFF, 0xEE, 0x00, 0x42};

std::string Hex(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    out += b;
  }
  return out;
}

std::string H16(UINT16 v) {
  char b[8];
  std::snprintf(b, sizeof(b), "%04x", v);
  return b;
}

// 4 hex digits, or the 128-bit UUID most significant byte first (GATT keeps it the other way).
std::string UuidText(const tBT_UUID& u) {
  if (u.len == 2) return H16(u.uu.uuid16);
  if (u.len == 4) {
    char b[12];
    std::snprintf(b, sizeof(b), "%08x", static_cast<unsigned>(u.uu.uuid32));
    return b;
  }
  UINT8 msb_first[16];
  for (int i = 0; i < 16; ++i) msb_first[i] = u.uu.uuid128[15 - i];
  return Hex(msb_first, 16);
}

void Join(std::string* list, const std::string& item) { *list += (list->empty() ? "" : ",") + item; }

struct Probe {
  int connected = 0;
  int disconnected = 0;
  UINT16 conn_p = 0, conn_q = 0;
  int done_op = 0;  // operation of the last completion; kDiscoveryDone after a discovery
  int status = -1;
  std::string value;  // hex of the last read
  UINT16 value_len = 0;
  UINT16 mtu = 0;
  std::string found[GATT_DISC_MAX];  // discovery results by type
  UINT16 main_start = 0, main_end = 0;
  int notified = 0;
  UINT16 notified_handle = 0;
  std::string notified_value;
  bool found_peer = false;
  bool discovery_done = false;
};
Probe g_probe;
BD_ADDR g_server = {};
constexpr int kDiscoveryDone = -1;
tGATT_IF g_if_p = 0, g_if_q = 0;

const tGATT_APP_CBACKS kCallbacks = {
    [](tGATT_IF gif, const BD_ADDR, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
      node::Current().Signal([&] {
        if (!connected) {
          ++g_probe.disconnected;
          return;
        }
        ++g_probe.connected;
        if (gif == g_if_p) g_probe.conn_p = conn_id;
        if (gif == g_if_q) g_probe.conn_q = conn_id;
      });
    },
    [](UINT16, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
      const tGATT_CL_RESULT r = *p_data;
      node::Current().Signal([&] {
        if (op == GATTC_OPTYPE_NOTIFICATION) {
          ++g_probe.notified;
          g_probe.notified_handle = r.att_value.handle;
          g_probe.notified_value = Hex(r.att_value.value, r.att_value.len);
          return;
        }
        g_probe.done_op = op;
        g_probe.status = status;
        if (op == GATTC_OPTYPE_CONFIG) g_probe.mtu = r.mtu;
        if (op == GATTC_OPTYPE_READ) {
          g_probe.value_len = r.att_value.len;
          g_probe.value = Hex(r.att_value.value, r.att_value.len);
        }
      });
    },
    [](UINT16, UINT8 type, tGATT_DISC_RESULT* p) {
      std::string entry;
      bool main = false;
      UINT16 main_end = 0;
      switch (type) {
        case GATT_DISC_SRVC_ALL:
          entry = H16(p->handle) + "-" + H16(p->value.group_value.e_handle) + ":" + UuidText(p->type);
          main = p->type.len == 2 && p->type.uu.uuid16 == kMainService;
          main_end = p->value.group_value.e_handle;
          break;
        case GATT_DISC_INC_SRVC:
          entry = H16(p->handle) + ":" + H16(p->value.incl_service.s_handle) + "-" + H16(p->value.incl_service.e_handle) +
                  ":" + UuidText(p->value.incl_service.service_type);
          break;
        case GATT_DISC_CHAR: {
          char props[4];
          std::snprintf(props, sizeof(props), "%02x", p->value.dclr_value.char_prop);
          entry = H16(p->handle) + ":" + props + ":" + H16(p->value.dclr_value.val_handle) + ":" +
                  UuidText(p->value.dclr_value.char_uuid);
          break;
        }
        default:
          entry = H16(p->handle) + ":" + UuidText(p->type);
          break;
      }
      const UINT16 main_start = p->handle;
      node::Current().Signal([&] {
        if (type < GATT_DISC_MAX) Join(&g_probe.found[type], entry);
        if (main) {
          g_probe.main_start = main_start;
          g_probe.main_end = main_end;
        }
      });
    },
    [](UINT16, UINT8, tGATT_STATUS status) {
      node::Current().Signal([&] {
        g_probe.status = status;
        g_probe.done_op = kDiscoveryDone;
      });
    },
    nullptr,
    nullptr,
};

// Starts one operation under the stack lock and waits for its completion; the probe's state
// then, or nothing when the call refused (its status is the probe's).
bool RunOp(node::Node& node, int op, const std::function<tGATT_STATUS()>& start, Probe* after) {
  node.Signal([] {
    g_probe.done_op = 0;
    g_probe.status = -1;
  });
  tGATT_STATUS refused;
  {
    GkiStackLock lock;
    refused = start();
  }
  if (refused != GATT_SUCCESS) {
    after->status = refused;
    return false;
  }
  return node.Wait([&] {
    *after = g_probe;
    return after->done_op == op;
  });
}

bool Discover(node::Node& node, UINT8 type, UINT16 s, UINT16 e, Probe* after) {
  const bool done = RunOp(node, kDiscoveryDone, [&] {
    tGATT_DISC_REQ req{};
    req.s_handle = s;
    req.e_handle = e;
    return GATTC_Discover(g_probe.conn_p, type, &req);
  }, after);
  node.Put("disc_status_" + std::to_string(type), after->status);
  return done;
}

// The value handle of the characteristic `uuid16` in "declaration:properties:value:uuid" entries.
UINT16 ValueHandle(const std::string& chars, UINT16 uuid16) {
  const std::string tail = ":" + H16(uuid16);
  const size_t at = chars.find(tail);
  if (at == std::string::npos || at < 4) return 0;
  return static_cast<UINT16>(std::stoul(chars.substr(at - 4, 4), nullptr, 16));
}

void Read(node::Node& node, const std::string& name, UINT16 handle) {
  Probe st;
  RunOp(node, GATTC_OPTYPE_READ, [&] {
    tGATT_READ_PARAM read{};
    read.by_handle.handle = handle;
    return GATTC_Read(g_probe.conn_p, GATT_READ_BY_HANDLE, &read);
  }, &st);
  node.Put(name + "_status", st.status);
  node.Put(name + "_len", st.value_len);
  node.Put(name + "_value", st.value);
}

tGATT_STATUS Write(UINT8 type, UINT16 handle, const UINT8* value, UINT16 len) {
  static tGATT_ATTR_VALUE w;
  std::memset(&w, 0, sizeof(w));
  w.handle = handle;
  w.len = len;
  std::memcpy(w.value, value, len);
  return GATTC_Write(g_probe.conn_p, type, &w);
}

int RunProbe(node::Node& node) {
  if (!node.Peer(g_server)) return 2;
  {
    GkiStackLock lock;
    tBT_UUID p{}, q{};
    p.len = q.len = 16;
    std::memset(p.uu.uuid128, 0x60, 16);
    std::memset(q.uu.uuid128, 0x61, 16);
    g_if_p = GATT_Register(&p, &kCallbacks);
    g_if_q = GATT_Register(&q, &kCallbacks);
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 3;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p_res, const UINT8*) {
          if (bdaddr_cmp(p_res->remote_bd_addr, g_server) == 0) node::Current().Signal([] { g_probe.found_peer = true; });
        },
        [](void*) { node::Current().Signal([] { g_probe.discovery_done = true; }); });
  }
  Probe st;
  node.Wait([&] {
    st = g_probe;
    return st.discovery_done;
  });
  node.Put("found", st.found_peer ? 1 : 0);
  BOOLEAN started;
  {
    GkiStackLock lock;
    started = GATT_Connect(g_if_p, g_server, TRUE, BT_TRANSPORT_LE);
  }
  node.Put("connect_started", started ? 1 : 0);
  if (!node.Wait([&] {
        st = g_probe;
        return st.connected >= 2;
      })) {
    node.Put("connected", st.connected);
    return 0;
  }
  node.Put("conn_p", st.conn_p);
  node.Put("conn_q", st.conn_q);

  Discover(node, GATT_DISC_SRVC_ALL, 0x0001, 0xFFFF, &st);
  node.Put("services", st.found[GATT_DISC_SRVC_ALL]);
  const UINT16 s = st.main_start, e = st.main_end;
  if (s == 0) return 0;
  Discover(node, GATT_DISC_INC_SRVC, s, e, &st);
  node.Put("included", st.found[GATT_DISC_INC_SRVC]);
  Discover(node, GATT_DISC_CHAR, s, e, &st);
  const std::string chars = st.found[GATT_DISC_CHAR];
  node.Put("chars", chars);
  const UINT16 notify = ValueHandle(chars, 0xFFF5);
  if (notify != 0 && notify < e) Discover(node, GATT_DISC_CHAR_DSCPT, static_cast<UINT16>(notify + 1), e, &st);
  node.Put("descriptors", st.found[GATT_DISC_CHAR_DSCPT]);

  Read(node, "short", ValueHandle(chars, 0xFFF1));
  Read(node, "long", ValueHandle(chars, 0xFFF2));

  RunOp(node, GATTC_OPTYPE_WRITE, [&] {
    return Write(GATT_WRITE, ValueHandle(chars, 0xFFF3), kWriteRequestValue, sizeof(kWriteRequestValue));
  }, &st);
  node.Put("write_req_status", st.status);
  RunOp(node, GATTC_OPTYPE_WRITE, [&] {
    return Write(GATT_WRITE_NO_RSP, ValueHandle(chars, 0xFFF4), kWriteCommandValue, sizeof(kWriteCommandValue));
  }, &st);
  node.Put("write_cmd_status", st.status);
  node.Wait([&] {
    st = g_probe;
    return st.notified >= 2;
  });
  node.Put("notified", st.notified);
  node.Put("notified_handle", H16(st.notified_handle));
  node.Put("notified_value", st.notified_value);

  RunOp(node, GATTC_OPTYPE_CONFIG, [] { return GATTC_ConfigureMTU(g_probe.conn_p, GATT_MAX_MTU_SIZE); }, &st);
  node.Put("mtu_status", st.status);
  node.Put("mtu", st.mtu);

  {
    GkiStackLock lock;
    GATT_Disconnect(g_probe.conn_q);
    GATT_Disconnect(g_probe.conn_p);
  }
  node.Wait([&] {
    st = g_probe;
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

const node::Role kProbe("gatt-probe", RunProbe, "--peer ADDR");

}  // namespace
