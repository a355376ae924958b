// A sensor's GATT server on our own BTA GATT server, for the LE demo collectors.
//
//   app-ble-sensors  the BTA GATT server with one application serving, in this order, cycling
//                    power (0x1818: measurement with notify and broadcast, its 0x2902 and 0x2903,
//                    feature, sensor location, control point with indicate and its 0x2902),
//                    cycling speed and cadence (0x1816) and running speed and cadence (0x1814)
//                    (measurement with notify and its 0x2902, feature, sensor location, SC control
//                    point with indicate and its 0x2902) and glucose (0x1808: measurement and
//                    context with notify, each with its 0x2902, feature, record access control
//                    point with indicate and its 0x2902); pairs as a device without input or
//                    output and advertises connectable. Every write is answered; a write to a
//                    control point is answered with an indication: 20 <op> 01 (cycling power),
//                    10 <op> 01 (speed and cadence), 06 00 <op> 01 (glucose). Reads are answered
//                    with the characteristic's fixed value. Ends when the link has gone.
//
// Results: started (the services started, 4 once all are up), writes ("uuid:hex" of every write to
// a control point, in order), confs (indications the peer confirmed).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT16 kCcc = 0x2902;
constexpr UINT16 kScc = 0x2903;
constexpr UINT8 kRw = GATT_CHAR_PROP_BIT_READ;

// One attribute of a service shape: a characteristic (properties non-zero) or a descriptor.
struct Attr {
  UINT16 uuid;
  UINT8 prop;
  std::vector<UINT8> value;  // a characteristic's read value
};
struct Shape {
  UINT16 uuid;
  UINT8 response[2];  // the control point's response code prefix; [1] used by glucose's operator
  UINT8 prefix_len;
  std::vector<Attr> attrs;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {0x1818, {0x20, 0}, 1,
       {{0x2A63, GATT_CHAR_PROP_BIT_NOTIFY | GATT_CHAR_PROP_BIT_BROADCAST, {}},
        {kCcc, 0, {}},
        {kScc, 0, {}},
        {0x2A65, kRw, {0x0F, 0x00, 0x00, 0x00}},
        {0x2A5D, kRw, {0x0D}},
        {0x2A66, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_INDICATE, {}},
        {kCcc, 0, {}}}},
      {0x1816, {0x10, 0}, 1,
       {{0x2A5B, GATT_CHAR_PROP_BIT_NOTIFY, {}},
        {kCcc, 0, {}},
        {0x2A5C, kRw, {0x07, 0x00}},
        {0x2A5D, kRw, {0x04}},
        {0x2A55, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_INDICATE, {}},
        {kCcc, 0, {}}}},
      {0x1814, {0x10, 0}, 1,
       {{0x2A53, GATT_CHAR_PROP_BIT_NOTIFY, {}},
        {kCcc, 0, {}},
        {0x2A54, kRw, {0x07, 0x00}},
        {0x2A5D, kRw, {0x07}},
        {0x2A55, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_INDICATE, {}},
        {kCcc, 0, {}}}},
      {0x1808, {0x06, 0x00}, 2,
       {{0x2A18, GATT_CHAR_PROP_BIT_NOTIFY, {}},
        {kCcc, 0, {}},
        {0x2A34, GATT_CHAR_PROP_BIT_NOTIFY, {}},
        {kCcc, 0, {}},
        {0x2A51, kRw, {0x00, 0x00}},
        {0x2A52, GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_INDICATE, {}},
        {kCcc, 0, {}}}},
  };
  return shapes;
}

bool IsControlPoint(UINT16 uuid) { return uuid == 0x2A66 || uuid == 0x2A55 || uuid == 0x2A52; }

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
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

struct Handle {
  size_t shape;
  size_t attr;
};
struct State {
  tGATT_IF server_if = 0;
  UINT16 service_id = 0;
  int started = 0;
  std::vector<UINT16> added;  // attribute handles of the service being built, in order
  std::map<UINT16, Handle> handles;
  std::string writes;
  int confs = 0;
  bool disconnected = false;
};
State g_st;

node::Node& N() { return node::Current(); }

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const tGATT_IF sif = p->reg_oper.status == BTA_GATTS_OK ? p->reg_oper.server_if : 0;
      N().Signal([sif] { g_st.server_if = sif; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.status == BTA_GATTS_OK ? p->create.service_id : 0;
      N().Signal([id] { g_st.service_id = id; });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: {
      const UINT16 h = p->add_result.status == BTA_GATTS_OK ? p->add_result.attr_id : 0;
      N().Signal([h] { g_st.added.push_back(h); });
      return;
    }
    case BTA_GATTS_START_EVT: {
      const bool ok = p->srvc_oper.status == BTA_GATTS_OK;
      N().Signal([ok] { g_st.started += ok ? 1 : 100; });
      return;
    }
    case BTA_GATTS_DISCONNECT_EVT:
      N().Signal([] { g_st.disconnected = true; });
      return;
    case BTA_GATTS_READ_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      tGATT_ATTR_VALUE v{};
      v.handle = r.p_data->read_req.handle;
      N().Signal([&] {
        const auto it = g_st.handles.find(v.handle);
        if (it == g_st.handles.end()) return;
        const std::vector<UINT8>& value = Shapes()[it->second.shape].attrs[it->second.attr].value;
        v.len = static_cast<UINT16>(value.size());
        if (!value.empty()) std::memcpy(v.value, value.data(), value.size());
      });
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &v);
      return;
    }
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
      if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      UINT8 answer[4];
      UINT16 answer_len = 0;
      N().Signal([&] {
        const auto it = g_st.handles.find(w.handle);
        if (it == g_st.handles.end()) return;
        const Shape& shape = Shapes()[it->second.shape];
        const UINT16 uuid = shape.attrs[it->second.attr].uuid;
        if (!IsControlPoint(uuid) || w.len == 0) return;
        char u[8];
        std::snprintf(u, sizeof u, "%04x", uuid);
        if (!g_st.writes.empty()) g_st.writes += ',';
        g_st.writes.append(u).append(1, ':').append(Hex(w.value, w.len));
        std::memcpy(answer, shape.response, shape.prefix_len);
        answer_len = shape.prefix_len;
        answer[answer_len++] = w.value[0];
        answer[answer_len++] = 0x01;  // success
      });
      if (answer_len != 0) BTA_GATTS_HandleValueIndication(r.conn_id, w.handle, answer_len, answer, TRUE);
      return;
    }
    case BTA_GATTS_CONF_EVT:
      N().Signal([] { ++g_st.confs; });
      return;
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
      d->io_req.auth_req = SMP_AUTH_BOND;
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
    default:
      return 0;
  }
}

int Run(node::Node& node) {
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnLeSecurity;
    BTM_SecRegister(&info);
  }
  const tBT_UUID app = Uuid16(0x1818);
  BTA_GATTS_AppRegister(&app, OnServer);
  tGATT_IF server_if = 0;
  if (!node.Wait([&] { return (server_if = g_st.server_if) != 0; })) return 1;
  const std::vector<Shape>& shapes = Shapes();
  for (size_t s = 0; s < shapes.size(); ++s) {
    node.Signal([] {
      g_st.service_id = 0;
      g_st.added.clear();
    });
    const tBT_UUID service = Uuid16(shapes[s].uuid);
    BTA_GATTS_CreateService(server_if, &service, 0, 16, TRUE);
    UINT16 service_id = 0;
    if (!node.Wait([&] { return (service_id = g_st.service_id) != 0; })) return 1;
    for (const Attr& a : shapes[s].attrs) {
      const tBT_UUID u = Uuid16(a.uuid);
      if (a.prop != 0) {
        const UINT16 perm = (a.prop & GATT_CHAR_PROP_BIT_READ ? GATT_PERM_READ : 0) |
                            (a.prop & GATT_CHAR_PROP_BIT_WRITE ? GATT_PERM_WRITE : 0);
        BTA_GATTS_AddCharacteristic(service_id, &u, perm, a.prop);
      } else {
        BTA_GATTS_AddCharDescriptor(service_id, GATT_PERM_READ | GATT_PERM_WRITE, &u);
      }
    }
    BTA_GATTS_StartService(service_id, GATT_TRANSPORT_LE);
    if (!node.Wait([&] { return g_st.started == static_cast<int>(s) + 1; })) return 1;
    node.Signal([&] {
      for (size_t i = 0; i < g_st.added.size() && i < shapes[s].attrs.size(); ++i) g_st.handles[g_st.added[i]] = {s, i};
    });
  }
  node.Put("started", static_cast<long long>(shapes.size()));
  {
    GkiStackLock lock;
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  node.Settle();
  node.Wait([] { return g_st.disconnected; }, 300000);
  node.Wait([&] { return node.links().downs > 0; });
  State st;
  node.Signal([&] { st = g_st; });
  node.Put("writes", st.writes);
  node.Put("confs", st.confs);
  return 0;
}

const node::Role kSensors("app-ble-sensors", Run, "");

}  // namespace
