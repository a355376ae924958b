// The HID roles of the stack node: the BTA HID host (hh, hh-le), the classic HID device (hidd) and
// HID devices over LE (hogp-device, hogp-server).
//
//   hidd  registers the HID device for any host with a record of sub class --sub-class (0x80) and
//         a report descriptor of --dscp-len bytes (64; byte i is i & 0xFF), page scan on. Once a
//         host has opened it waits --reports-after-ms (0) and sends --reports N (0) input reports on the
//         interrupt channel (keyboard report 1 holding key 4 + n); it answers SET_REPORT and SET_PROTOCOL with HANDSHAKE --proto-result
//         (0), and GET_REPORT with --get-answer bytes (50) of DATA on the control channel (with
//         --get-handshake R with HANDSHAKE R instead). Ends once
//         hosts have closed --closes times (1), or at --end-ms (30 s). With --connect-after-close 1
//         it calls HID_DevConnect once the first host has closed (result: connect). With --peer
//         HOST it serves only that host, and with --connect-ms N connects to it then (with
//         --intr-first 1 asking for the interrupt channel first).
//   hh    enables the BTA HID host and at --start-ms (1 s) opens --peer in --mode (0) with security
//         --sec (0); once open it waits for --reports N reports, then, each answered before the
//         next: --set-report N (a SET_REPORT of N bytes), --send-data N (DATA of N bytes),
//         --get-report-size N (GET_REPORT of input id 1 with that size), --proto M
//         (BTA_HhSetProtoMode), --ctrl N (BTA_HhSendCtrl; 5, the virtual cable unplug, waits
//         for the unplug event and ends the session); then reads the descriptor information,
//         closes and disables.
//         Before the first of these, with --host-sniff-ms N it puts the link into sniff for that
//         long and back to active, and with --hold-ms N it waits that long; with --hold 1 it keeps
//         the device open instead, until it is closed, then disables; with --close-after-drop-ms N
//         it closes the device N ms after its link is lost, then waits 10 s. Before the open:
//         --connectable 1 turns page scan on; --add-others N adds N made-up devices (seven
//         classic, then LE); --add-attr M adds the peer (sub class 0x80, app id 1, attribute mask
//         M) so that the open skips SDP; --sdp-twice 1 asks the HID host core for the peer's
//         record twice at once. With --wait-open 1 the device opens instead of the host.
//   hogp-device  a HID device over LE played by a scripted ATT server (hogp_device_db()): HID
//         service (HID Information, Report Map with External Report Reference, input Report id 3
//         with configuration, output Report, Protocol Mode, Control Point, boot keyboard input
//         and output, boot mouse input), an included Battery service, Scan Parameters with a
//         notifying Scan Refresh and Device Information with PnP ID; advertises connectable. Once
//         the input Report's configuration is 01 00 it notifies aa bb on it 2 s later. Ends when
//         the link is gone.
//   hogp-server  the same kind of device served by B's own stack: the service engine's Device
//         Information and Battery, HID and Scan Parameters on the BTA GATT server (its section
//         below tells the rest).
//   hh-le enables the BTA HID host, finds --peer by LE discovery and opens it in --mode (0,
//         report) with security --sec (0); once --reports N (1) reports are in (an open refused
//         with 8 keeps the device connected too) it asks the protocol mode (with --get-proto 1),
//         writes scan parameters 0x0060/0x0030 (unless --scpp 0), reads the descriptor
//         information and closes; with --opens N it opens again once the link is gone, up to N
//         sessions (the later ones in --later-mode, waiting for no report; with --re-add 1 the
//         device is first removed and added back with BTA_HhAddDev, as an application keeps it);
//         then disables (the GATT client too, so that its cache goes). With --battery-ccc-cmd 1,
//         once the first session's reports are in, another GATT client of the link writes 01 00
//         to the Battery Level's configuration as a write command.
// Results: hidd: record (its handle, 0 when refused), events ("event:data" each, "event:data/len"
//          for the ones with a buffer); hh and hh-le: events ("event:status:handle" each, an LE
//          open with ":le:scps", GET_PROTOCOL's answer with "/mode"), reports (bta_hh_co_data's
//          bytes in hex, one each, with "/mode"), vendor, product, dscp_len, dscp (hex); hh also
//          ctry_code, sup_tout (of the descriptor information), opened (bta_hh_co_dev_opened's
//          "sub_class:attr_mask:app_id"), core (the HID host core's events to BTA but data,
//          "event:data" each), sdp_calls and sdp (--sdp-twice: both results, and the first
//          search's "result:attr_mask:sub_class"); hh-le also saved (the report cache records,
//          "uuid:id:type" each, in order); hogp-device: writes ("handle:hex" of each write
//          and command, in order), found (hh-le: whether discovery saw the peer).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "bta/hh/bta_hh_api.h"
#include "bta/hh/bta_hh_co.h"
#include "gki/gki.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_pm.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hid/hidd_api.h"
#include "stack/hid/hidh_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/smp/smp_api.h"
#include "stack/srvc/srvc_api.h"
#include "tests/stack/gatt/att_peer.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT16 kSendOffset = 16;  // room for the L2CAP header and the HID header byte
constexpr UINT16 kHostSniffMax = 800;
constexpr UINT16 kHostSniffMin = 400;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += "|";
  *list += item;
}

std::string Hex(const UINT8* p, UINT16 len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (UINT16 i = 0; i < len; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 0x0F];
  }
  return s;
}

BT_HDR* NewData(UINT16 len, UINT8 first) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kSendOffset + len)));
  p->offset = kSendOffset;
  p->len = len;
  UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
  for (UINT16 i = 0; i < len; ++i) d[i] = static_cast<UINT8>(first + i);
  return p;
}

// ----- hidd -----------------------------------------------------------------------------------------

struct DevState {
  std::string events;
  int opens = 0;
  int closes = 0;
};
DevState g_dev;
UINT16 g_get_answer = 50;
int g_get_handshake = -1;  // answers GET_REPORT with this HANDSHAKE instead, when set
UINT8 g_proto_result = 0;

void OnDev(UINT8 event, UINT32 data, void* p_data) {
  std::string item = std::to_string(event) + ":" + std::to_string(data);
  switch (event) {
    case HID_DEV_EVT_SET_REPORT:
    case HID_DEV_EVT_DATA:
    case HID_DEV_EVT_DATC: {
      BT_HDR* p_buf = *static_cast<BT_HDR**>(p_data);
      item += "/" + std::to_string(p_buf->len);
      GKI_freebuf(p_buf);
      if (event == HID_DEV_EVT_SET_REPORT) HID_DevHandShake(g_proto_result);
      break;
    }
    case HID_DEV_EVT_GET_REPORT: {
      const auto* p = static_cast<const UINT8*>(p_data);
      item += "/" + std::to_string(p[0]) + "/" + std::to_string(p[1]);
      if (g_get_handshake >= 0) HID_DevHandShake(static_cast<UINT8>(g_get_handshake));
      else HID_DevSendData(TRUE, p[0], NewData(g_get_answer, p[1]));
      break;
    }
    case HID_DEV_EVT_SET_PROTO:
      HID_DevHandShake(g_proto_result);
      break;
    default:
      break;
  }
  Signal([=] {
    Add(&g_dev.events, item);
    if (event == HID_DEV_EVT_OPEN) ++g_dev.opens;
    if (event == HID_DEV_EVT_CLOSE) ++g_dev.closes;
  });
}

int RunHidd(node::Node& node) {
  g_get_answer = static_cast<UINT16>(node.Number("get-answer", 50));
  g_get_handshake = static_cast<int>(node.Number("get-handshake", -1));
  g_proto_result = static_cast<UINT8>(node.Number("proto-result", 0));
  std::vector<UINT8> dscp(static_cast<size_t>(node.Number("dscp-len", 64)));
  for (size_t i = 0; i < dscp.size(); ++i) dscp[i] = static_cast<UINT8>(i);
  UINT32 record = 0;
  BD_ADDR host = {};
  const bool known_host = node.Has("peer") && node.Peer(host);
  {
    GkiStackLock lock;
    tHID_DEV_REG_INFO reg{};
    std::memset(reg.host_addr, 0xFF, BD_ADDR_LEN);  // any host
    if (known_host) bdaddr_copy(reg.host_addr, host);
    reg.app_cback = OnDev;
    HID_DevRegister(&reg);
    HID_DevSetSecurityLevel("HID device", 0);
    tHID_DEV_SDP_INFO info{};
    std::strcpy(info.svc_name, "Corvane keyboard");
    std::strcpy(info.svc_descr, "Keyboard");
    std::strcpy(info.prov_name, "Corvane");
    info.rel_num = 0x0100;
    info.hpars_ver = 0x0111;
    info.sub_class = static_cast<UINT8>(node.Number("sub-class", 0x80));
    info.ctry_code = 33;
    info.ssr_max_latency = HID_SSR_PARAM_INVALID;
    info.ssr_min_tout = HID_SSR_PARAM_INVALID;
    info.dscp_info.dl_len = static_cast<UINT16>(dscp.size());
    info.dscp_info.dsc_list = dscp.data();
    record = HID_DevSetSDPRecord(&info);
    btsnd_hcic_write_scan_enable(kPageScanOnly);
  }
  node.Put("record", record);
  if (known_host && node.Has("connect-ms")) {
    node.SleepUntil(static_cast<uint64_t>(node.Number("connect-ms", 0)));
    GkiStackLock lock;
    // A device that asks for the interrupt channel before the control channel: the host refuses
    // it (hidd takes the refusal as a confirm it did not wait for).
    if (node.Number("intr-first", 0) != 0) L2CA_ConnectReq(HID_PSM_INTERRUPT, host);
    HID_DevConnect();
  }
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 30000));
  const int closes = static_cast<int>(node.Number("closes", 1));
  if (node.Wait([] { return g_dev.opens > 0; }, static_cast<uint32_t>(end_ms))) {
    const int reports = static_cast<int>(node.Number("reports", 0));
    node.Sleep(static_cast<uint32_t>(node.Number("reports-after-ms", 0)));
    for (int i = 0; i < reports; ++i) {
      GkiStackLock lock;
      // Keyboard report 1: modifier, reserved, six keys.
      BT_HDR* p = NewData(9, 0);
      UINT8* d = reinterpret_cast<UINT8*>(p + 1) + p->offset;
      std::memset(d, 0, 9);
      d[0] = 1;
      d[3] = static_cast<UINT8>(0x04 + i);
      HID_DevSendData(FALSE, HID_PAR_REP_TYPE_INPUT, p);
    }
    uint64_t now = node.NowMs();
    if (now < end_ms) node.Wait([] { return g_dev.closes > 0; }, static_cast<uint32_t>(end_ms - now));
    if (node.Number("connect-after-close", 0) != 0) {
      // Whether the device still knows a host to page.
      tHID_STATUS connect = 0;
      {
        GkiStackLock lock;
        connect = HID_DevConnect();
      }
      node.Put("connect", connect);
    }
    now = node.NowMs();
    if (now < end_ms) node.Wait([=] { return g_dev.closes >= closes; }, static_cast<uint32_t>(end_ms - now));
  }
  node.Settle();
  DevState st;
  node.Wait([&] {
    st = g_dev;
    return true;
  });
  node.Put("events", st.events);
  {
    GkiStackLock lock;
    HID_DevDeregister();
  }
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHidd("hidd", RunHidd,
                       "[--sub-class N] [--dscp-len N] [--reports N] [--reports-after-ms N] [--get-answer N] [--get-handshake R] [--proto-result N] [--end-ms N] "
                       "[--closes N] [--connect-after-close 1] [--peer HOST [--connect-ms N [--intr-first 1]]]");

// ----- hh -------------------------------------------------------------------------------------------

struct HostState {
  std::string events;
  std::string reports;
  std::vector<int> counts = std::vector<int>(18, 0);  // per callback event
  int report_count = 0;
  UINT8 handle = 0xFF;
  UINT8 open_status = 0xFF;
  UINT16 vendor = 0;
  UINT16 product = 0;
  UINT16 dscp_len = 0;
  std::string dscp;
  std::vector<UINT8> dscp_bytes;
  int ctry_code = -1;
  int sup_tout = -1;
  std::string opened;  // what bta_hh_co_dev_opened got: "sub_class:attr_mask:app_id"
  UINT8 opened_sub_class = 0;
  UINT8 opened_app_id = 0;
};
HostState g_host;
std::string g_saved;  // hh-le: the report cache records saved, "uuid:id:type" each

// The product's save call-out, logged on the way.
void (*g_product_save_rpt)(const BD_ADDR, const tBTA_HH_RPT_CACHE_ENTRY*, UINT8) = nullptr;
void SaveRpt(const BD_ADDR bda, const tBTA_HH_RPT_CACHE_ENTRY* p_entry, UINT8 app_id) {
  char item[16];
  std::snprintf(item, sizeof item, "%04x:%d:%d", p_entry->char_uuid, p_entry->rpt_id, p_entry->rpt_type);
  const std::string text = item;
  Signal([=] { Add(&g_saved, text); });
  g_product_save_rpt(bda, p_entry, app_id);
}

void OnHh(UINT8 event, tBTA_HH* p) {
  std::string item = std::to_string(event);
  UINT8 handle = 0xFF;
  switch (event) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT:
      item += ":" + std::to_string(p->status);
      break;
    case BTA_HH_OPEN_EVT:
      item += ":" + std::to_string(p->conn.status) + ":" + std::to_string(p->conn.handle);
      if (p->conn.le_hid) item += ":le:" + std::to_string(p->conn.scps_supported);
      handle = p->conn.handle;
      break;
    case BTA_HH_GET_PROTO_EVT:
      item += ":" + std::to_string(p->hs_data.status) + ":" + std::to_string(p->hs_data.handle) + "/" +
              std::to_string(p->hs_data.rsp_data.proto_mode);
      break;
    case BTA_HH_ADD_DEV_EVT:
    case BTA_HH_RMV_DEV_EVT:
      item += ":" + std::to_string(p->dev_info.status) + ":" + std::to_string(p->dev_info.handle);
      break;
    case BTA_HH_GET_RPT_EVT: {
      item += ":" + std::to_string(p->hs_data.status) + ":" + std::to_string(p->hs_data.handle);
      if (const BT_HDR* b = p->hs_data.rsp_data.p_rpt_data) item += "/" + std::to_string(b->len);
      break;
    }
    case BTA_HH_GET_DSCP_EVT: {
      const tBTA_HH_DEV_DSCP_INFO info = p->dscp_info;
      const std::string hex = Hex(info.dsc_list, info.dl_len);
      const std::vector<UINT8> bytes(info.dsc_list, info.dsc_list + info.dl_len);
      Signal([=] {
        g_host.dscp_bytes = bytes;
        g_host.vendor = info.vendor_id;
        g_host.product = info.product_id;
        g_host.dscp_len = info.dl_len;
        g_host.dscp = hex;
        g_host.ctry_code = info.ctry_code;
        g_host.sup_tout = info.supervision_tout;
      });
      break;
    }
    default:
      item += ":" + std::to_string(p->dev_status.status) + ":" + std::to_string(p->dev_status.handle);
      break;
  }
  const UINT8 open_status = event == BTA_HH_OPEN_EVT ? p->conn.status : 0xFF;
  Signal([=] {
    Add(&g_host.events, item);
    if (event < g_host.counts.size()) ++g_host.counts[event];
    if (event == BTA_HH_OPEN_EVT) {
      g_host.handle = handle;
      g_host.open_status = open_status;
    }
  });
}

void CoData(UINT8, UINT8* p_rpt, UINT16 len, UINT8 mode, UINT8, UINT8, const BD_ADDR, UINT8) {
  const std::string item = Hex(p_rpt, len) + "/" + std::to_string(mode);
  Signal([=] {
    Add(&g_host.reports, item);
    ++g_host.report_count;
  });
}

// The product's call-out, logged on the way.
void (*g_product_dev_opened)(UINT8, UINT8, UINT16, UINT8, const BD_ADDR) = nullptr;
void DevOpened(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id, const BD_ADDR peer_addr) {
  char item[24];
  std::snprintf(item, sizeof item, "%02x:%04x:%d", sub_class, attr_mask, app_id);
  const std::string text = item;
  Signal([=] {
    g_host.opened = text;
    g_host.opened_sub_class = sub_class;
    g_host.opened_app_id = app_id;
  });
  g_product_dev_opened(dev_handle, sub_class, attr_mask, app_id, peer_addr);
}

HostState Snapshot(node::Node& node) {
  HostState st;
  node.Wait([&] {
    st = g_host;
    return true;
  });
  return st;
}

// Runs `request` and waits for one more `event`.
void Ask(node::Node& node, UINT8 event, const std::function<void()>& request) {
  const int before = Snapshot(node).counts[event];
  {
    GkiStackLock lock;
    request();
  }
  node.Wait([=] { return g_host.counts[event] > before; });
}

// What the HID host core tells BTA, but for the data ("event:data" each): BTA drops some of it
// (HID_HDEV_EVT_RETRYING), so the role listens in below it.
std::string g_core_events;
tHID_HOST_DEV_CALLBACK* g_bta_core_cback = nullptr;
void OnCore(UINT8 handle, const BD_ADDR addr, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  if (event < HID_HDEV_EVT_INTR_DATA || event > HID_HDEV_EVT_CTRL_DATC) {
    const std::string item = std::to_string(event) + ":" + std::to_string(data);
    Signal([=] { Add(&g_core_events, item); });
  }
  g_bta_core_cback(handle, addr, event, data, p_buf);
}

// Devices the application already knows, none of them about: the first seven classic (all the
// HID host core holds), the rest LE.
void AddKnownDevices(node::Node& node, int count) {
  for (int i = 0; i < count; ++i) {
    const BD_ADDR addr = {0x00, 0x1B, 0xDC, 0x07, 0x00, static_cast<UINT8>(i + 1)};
    const bool le = i >= HID_HOST_MAX_DEVICES;
    Ask(node, BTA_HH_ADD_DEV_EVT, [&] {
      if (le) BTM_SecAddBleDevice(addr, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
      BTA_HhAddDev(addr, 0, 0x80, 1, tBTA_HH_DEV_DSCP_INFO{});
    });
  }
}

struct SdpSearch {
  bool done = false;
  std::string result;  // "result:attribute mask:sub class"
};
SdpSearch g_sdp;

// Two searches for the peer's HID record at once: the second finds the first running.
void SearchHidRecordTwice(node::Node& node, const BD_ADDR peer) {
  constexpr UINT32 kDbSize = 2200;
  auto* db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(kDbSize));
  tHID_HOST_SDP_CALLBACK* const done = [](UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO* rec) {
    char item[24];
    std::snprintf(item, sizeof item, "%u:%04x:%02x", result, attr_mask, result == 0 ? rec->sub_class : 0);
    const std::string text = item;
    Signal([=] {
      g_sdp.done = true;
      g_sdp.result = text;
    });
  };
  std::string calls;
  {
    GkiStackLock lock;
    Add(&calls, std::to_string(HID_HostGetSDPRecord(peer, db, kDbSize, done)));
    Add(&calls, std::to_string(HID_HostGetSDPRecord(peer, db, kDbSize, done)));
  }
  SdpSearch st;
  node.Wait([&] {
    st = g_sdp;
    return st.done;
  });
  {
    GkiStackLock lock;
    GKI_freebuf(db);
  }
  node.Put("sdp_calls", calls);
  node.Put("sdp", st.result);
}

// The device's link is lost and the core pages it again: the user closes it meanwhile, and
// nothing more is heard of it.
void CloseAfterTheLinkIsLost(node::Node& node, UINT8 h) {
  node.Wait([&] { return node.links().downs > 0; }, 120000);
  node.Sleep(static_cast<uint32_t>(node.Number("close-after-drop-ms", 0)));
  Ask(node, BTA_HH_CLOSE_EVT, [=] { BTA_HhClose(h); });
  node.Sleep(10000);
}

int RunHh(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  bta_hh_co.bta_hh_co_data = CoData;
  g_product_dev_opened = bta_hh_co.bta_hh_co_dev_opened;
  bta_hh_co.bta_hh_co_dev_opened = DevOpened;
  {
    GkiStackLock lock;
    BTA_HhEnable(static_cast<UINT8>(node.Number("sec", 0)), OnHh);
  }
  node.Wait([] { return g_host.counts[BTA_HH_ENABLE_EVT] > 0; });
  {
    GkiStackLock lock;
    g_bta_core_cback = hh_cb.callback;
    hh_cb.callback = OnCore;
    if (node.Number("connectable", 0) != 0) btsnd_hcic_write_scan_enable(kPageScanOnly);
  }
  AddKnownDevices(node, static_cast<int>(node.Number("add-others", 0)));
  if (node.Has("add-attr")) {
    // Known from an earlier session: no SDP before the open.
    const UINT16 attr_mask = static_cast<UINT16>(node.Number("add-attr", 0));
    Ask(node, BTA_HH_ADD_DEV_EVT, [&] { BTA_HhAddDev(peer, attr_mask, 0x80, 1, tBTA_HH_DEV_DSCP_INFO{}); });
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  if (node.Number("sdp-twice", 0) != 0) SearchHidRecordTwice(node, peer);
  if (node.Number("wait-open", 0) != 0) {
    node.Wait([] { return g_host.counts[BTA_HH_OPEN_EVT] > 0; }, 60000);  // the device connects
  } else {
    Ask(node, BTA_HH_OPEN_EVT, [&] {
      BTA_HhOpen(peer, static_cast<UINT8>(node.Number("mode", 0)), static_cast<UINT8>(node.Number("sec", 0)));
    });
  }
  const UINT8 h = Snapshot(node).handle;
  const UINT8 open_status = Snapshot(node).open_status;
  // Refused boot mode still leaves the device connected, its reports coming in.
  if (open_status == BTA_HH_OK || open_status == BTA_HH_ERR_PROTO) {
    const int reports = static_cast<int>(node.Number("reports", 0));
    node.Wait([=] { return g_host.report_count >= reports; });
  }
  if (open_status == BTA_HH_OK && node.Has("close-after-drop-ms")) {
    CloseAfterTheLinkIsLost(node, h);
  } else if (open_status == BTA_HH_OK && node.Number("hold", 0) != 0) {
    // Kept open until the device goes.
    node.Wait([] { return g_host.counts[BTA_HH_CLOSE_EVT] > 0; }, 120000);
  } else if (open_status == BTA_HH_OK) {
    if (node.Has("host-sniff-ms")) {
      // The host's own sniff, then back to active.
      const tBTM_PM_PWR_MD sniff = {kHostSniffMax, kHostSniffMin, 4, 1, BTM_PM_MD_SNIFF};
      const tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
      {
        GkiStackLock lock;
        BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, peer, &sniff);
      }
      node.Sleep(static_cast<uint32_t>(node.Number("host-sniff-ms", 0)));
      GkiStackLock lock;
      BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, peer, &active);
    }
    node.Sleep(static_cast<uint32_t>(node.Number("hold-ms", 0)));
    if (node.Has("set-report")) {
      const UINT16 n = static_cast<UINT16>(node.Number("set-report", 0));
      Ask(node, BTA_HH_SET_RPT_EVT, [=] { BTA_HhSetReport(h, BTA_HH_RPTT_OUTPUT, NewData(n, 0x10)); });
    }
    if (node.Has("send-data")) {
      const UINT16 n = static_cast<UINT16>(node.Number("send-data", 0));
      {
        GkiStackLock lock;
        BT_HDR* p = NewData(n, 0x20);
        p->layer_specific = BTA_HH_RPTT_OUTPUT;
        BTA_HhSendData(h, peer, p);
      }
      node.Sleep(500);
    }
    if (node.Has("get-report-size")) {
      const UINT16 n = static_cast<UINT16>(node.Number("get-report-size", 0));
      Ask(node, BTA_HH_GET_RPT_EVT, [=] { BTA_HhGetReport(h, BTA_HH_RPTT_INPUT, 1, n); });
    }
    if (node.Has("proto")) {
      const UINT8 mode = static_cast<UINT8>(node.Number("proto", 0));
      Ask(node, BTA_HH_SET_PROTO_EVT, [=] { BTA_HhSetProtoMode(h, mode); });
    }
    const bool unplug = node.Number("ctrl", -1) == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG;
    if (node.Has("ctrl") && !unplug) {
      {
        GkiStackLock lock;
        BTA_HhSendCtrl(h, static_cast<UINT8>(node.Number("ctrl", 0)));
      }
      node.Sleep(500);  // the device's answer, if any, comes before the next request
    }
    if (unplug) {
      // The device closes the channels; the close is reported as the unplug.
      Ask(node, BTA_HH_VC_UNPLUG_EVT, [=] { BTA_HhSendCtrl(h, BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG); });
    } else {
      {
        GkiStackLock lock;
        BTA_HhGetDscpInfo(h);
      }
      node.Settle();
      Ask(node, BTA_HH_CLOSE_EVT, [=] { BTA_HhClose(h); });
    }
  }
  Ask(node, BTA_HH_DISABLE_EVT, [] { BTA_HhDisable(); });
  node.Settle();
  const HostState st = Snapshot(node);
  node.Put("events", st.events);
  node.Put("reports", st.reports);
  node.Put("vendor", st.vendor);
  node.Put("dscp_len", st.dscp_len);
  node.Put("dscp", st.dscp);
  node.Put("ctry_code", st.ctry_code);
  node.Put("sup_tout", st.sup_tout);
  node.Put("opened", st.opened);
  std::string core;
  node.Wait([&] {
    core = g_core_events;
    return true;
  });
  node.Put("core", core);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHh("hh", RunHh,
                     "--peer ADDR [--mode N] [--sec N] [--start-ms N] [--reports N] [--set-report N] "
                     "[--send-data N] [--get-report-size N] [--proto N] [--ctrl N] [--hold 1] [--host-sniff-ms N] "
                     "[--hold-ms N] [--close-after-drop-ms N] [--connectable 1] [--add-others N] [--add-attr MASK] "
                     "[--sdp-twice 1] [--wait-open 1]");

}  // namespace

namespace {

// ----- hogp-device ----------------------------------------------------------------------------------

using attpeer::Attr;
using attpeer::Bytes;
using attpeer::Uuid16;

constexpr UINT16 kReportValue = 0x0018;
constexpr UINT16 kReportCcc = 0x0019;
constexpr uint32_t kNotifyAfterMs = 2000;

Bytes CharDecl(UINT8 props, UINT16 value_handle, UINT16 uuid) {
  return {props, static_cast<UINT8>(value_handle), static_cast<UINT8>(value_handle >> 8), static_cast<UINT8>(uuid),
          static_cast<UINT8>(uuid >> 8)};
}

const Bytes kReportMap = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x03, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xC0};

std::vector<Attr> HogpDeviceDb() {
  std::vector<Attr> db = {
      {0x0010, Uuid16(0x2800), Uuid16(0x1812)},
      {0x0011, Uuid16(0x2802), {0x40, 0x00, 0x44, 0x00, 0x0F, 0x18}},
      {0x0012, Uuid16(0x2803), CharDecl(0x02, 0x0013, 0x2A4A)},
      {0x0013, Uuid16(0x2A4A), {0x11, 0x01, 0x00, 0x02}},
      {0x0014, Uuid16(0x2803), CharDecl(0x02, 0x0015, 0x2A4B)},
      {0x0015, Uuid16(0x2A4B), kReportMap},
      {0x0016, Uuid16(0x2907), {0x19, 0x2A}},
      {0x0017, Uuid16(0x2803), CharDecl(0x12, kReportValue, 0x2A4D)},
      {kReportValue, Uuid16(0x2A4D), {0x00, 0x00}},
      {kReportCcc, Uuid16(0x2902), {0x00, 0x00}},
      {0x001A, Uuid16(0x2908), {0x03, 0x01}},
      {0x001B, Uuid16(0x2803), CharDecl(0x0E, 0x001C, 0x2A4D)},
      {0x001C, Uuid16(0x2A4D), {0x00}},
      {0x001D, Uuid16(0x2908), {0x03, 0x02}},
      {0x001E, Uuid16(0x2803), CharDecl(0x06, 0x001F, 0x2A4E)},
      {0x001F, Uuid16(0x2A4E), {0x01}},
      {0x0020, Uuid16(0x2803), CharDecl(0x04, 0x0021, 0x2A4C)},
      {0x0021, Uuid16(0x2A4C), {0x00}},
      {0x0022, Uuid16(0x2803), CharDecl(0x12, 0x0023, 0x2A22)},
      {0x0023, Uuid16(0x2A22), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x0024, Uuid16(0x2902), {0x00, 0x00}},
      {0x0025, Uuid16(0x2803), CharDecl(0x0E, 0x0026, 0x2A32)},
      {0x0026, Uuid16(0x2A32), {0x00}},
      {0x0027, Uuid16(0x2803), CharDecl(0x12, 0x0028, 0x2A33)},
      {0x0028, Uuid16(0x2A33), {0x00, 0x00, 0x00}},
      {0x0029, Uuid16(0x2902), {0x00, 0x00}},
      {0x0040, Uuid16(0x2800), Uuid16(0x180F)},
      {0x0041, Uuid16(0x2803), CharDecl(0x12, 0x0042, 0x2A19)},
      {0x0042, Uuid16(0x2A19), {0x5A}},
      {0x0043, Uuid16(0x2902), {0x00, 0x00}},
      {0x0044, Uuid16(0x2908), {0x05, 0x01}},
      {0x0050, Uuid16(0x2800), Uuid16(0x1813)},
      {0x0051, Uuid16(0x2803), CharDecl(0x04, 0x0052, 0x2A4F)},
      {0x0052, Uuid16(0x2A4F), {0x00, 0x00, 0x00, 0x00}},
      {0x0053, Uuid16(0x2803), CharDecl(0x10, 0x0054, 0x2A31)},
      {0x0054, Uuid16(0x2A31), {0x00}},
      {0x0055, Uuid16(0x2902), {0x00, 0x00}},
      {0x0060, Uuid16(0x2800), Uuid16(0x180A)},
      {0x0061, Uuid16(0x2803), CharDecl(0x02, 0x0062, 0x2A50)},
      {0x0062, Uuid16(0x2A50), {0x01, 0x5C, 0x0A, 0x02, 0x45, 0x03, 0x01}},
  };
  for (Attr& a : db) {
    if (a.handle == 0x0010) a.group_end = 0x002F;
    if (a.handle == 0x0040) a.group_end = 0x0044;
    if (a.handle == 0x0050) a.group_end = 0x0055;
    if (a.handle == 0x0060) a.group_end = 0x0062;
  }
  return db;
}

struct DeviceState {
  bool up = false;
  bool was_up = false;
  bool report_ccc = false;
  std::string writes;
};
DeviceState g_hogp;
attpeer::AttPeer g_hogp_att;  // BTU task only
BD_ADDR g_hogp_host = {};

void HogpSend(const Bytes& pdu) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + pdu.size())));
  if (p_buf == nullptr) return;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(pdu.size());
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, pdu.data(), pdu.size());
  L2CA_SendFixedChnlData(L2CAP_ATT_CID, g_hogp_host, p_buf);
}

void OnHogpConn(const BD_ADDR bda, BOOLEAN connected, UINT16, UINT8) {
  if (connected) bdaddr_copy(g_hogp_host, bda);
  Signal([=] {
    g_hogp.up = connected != FALSE;
    if (connected) g_hogp.was_up = true;
  });
}

void OnHogpData(const BD_ADDR, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const Bytes pdu(p, p + p_buf->len);
  GKI_freebuf(p_buf);
  const size_t before = g_hogp_att.written.size();
  if (auto rsp = g_hogp_att.Handle(pdu)) HogpSend(*rsp);
  if (g_hogp_att.written.size() == before) return;
  const auto& w = g_hogp_att.written.back();
  char handle[8];
  std::snprintf(handle, sizeof handle, "%04x:", w.first);
  const std::string item = handle + Hex(w.second.data(), static_cast<UINT16>(w.second.size()));
  const bool report_ccc = w.first == kReportCcc && w.second == Bytes{0x01, 0x00};
  Signal([=] {
    Add(&g_hogp.writes, item);
    if (report_ccc) g_hogp.report_ccc = true;
  });
}

int RunHogpDevice(node::Node& node) {
  {
    GkiStackLock lock;
    g_hogp_att.db = HogpDeviceDb();
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = OnHogpConn;
    reg.pL2CA_FixedData_Cb = OnHogpData;
    reg.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg);
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
    BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  DeviceState st;
  // The host registers for notifications only once its open is complete: the report waits a while.
  if (node.Wait([] { return g_hogp.report_ccc; }, 60000)) {
    node.Sleep(kNotifyAfterMs);
    GkiStackLock lock;
    HogpSend(g_hogp_att.Notification(kReportValue, {0xAA, 0xBB}));
  }
  node.Wait([&] {
    st = g_hogp;
    return st.was_up && !st.up;
  }, 120000);
  node.Put("writes", st.writes);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHogpDevice("hogp-device", RunHogpDevice, "");

// ----- hh-le ----------------------------------------------------------------------------------------

struct FindState {
  bool found = false;
  bool done = false;
};
FindState g_find;
BD_ADDR g_find_addr = {};

// The host pairs as a device without input or output: just works.
UINT8 OnLeSecurity(UINT8 event, const BD_ADDR bda, void* p_data) {
  auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
  if (event == BTM_LE_IO_REQ_EVT) {
    d->io_req.io_cap = SMP_IO_CAP_NONE;
    d->io_req.oob_data = 0;
    d->io_req.auth_req = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
    d->io_req.max_key_size = SMP_MAX_ENC_KEY_SIZE;
    d->io_req.init_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
    d->io_req.resp_keys = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  } else if (event == BTM_LE_NC_REQ_EVT) {
    BTM_BleConfirmReply(bda, BTM_SUCCESS);
  } else if (event == BTM_LE_SEC_REQUEST_EVT) {
    BTM_SecurityGrant(bda, BTM_SUCCESS);
  }
  return 0;
}

// --battery-ccc-cmd: a second client of the same link writes 01 00 to the Battery Level's
// configuration as a command, through the attribute cache the host's discovery filled.
struct SideClient {
  UINT8 client_if = 0;
  UINT16 conn_id = 0;
  bool written = false;
};
SideClient g_side;

void OnSideClient(UINT8 event, tBTA_GATTC* p) {
  if (event == BTA_GATTC_REG_EVT) {
    const UINT8 client_if = p->reg_oper.client_if;
    Signal([=] { g_side.client_if = client_if; });
  } else if (event == BTA_GATTC_OPEN_EVT && p->open.status == BTA_GATT_OK) {
    const UINT16 conn_id = p->open.conn_id;
    Signal([=] { g_side.conn_id = conn_id; });
  } else if (event == BTA_GATTC_WRITE_DESCR_EVT) {
    Signal([] { g_side.written = true; });
  }
}

tBT_UUID SideUuid(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

void WriteBatteryCccByCommand(node::Node& node, const BD_ADDR peer) {
  const tBT_UUID app = SideUuid(UUID_SERVCLASS_BATTERY);
  {
    GkiStackLock lock;
    BTA_GATTC_AppRegister(&app, OnSideClient);
  }
  UINT8 client_if = 0;
  node.Wait([&] { return (client_if = g_side.client_if) != 0; });
  {
    GkiStackLock lock;
    BTA_GATTC_Open(client_if, peer, TRUE, BTA_GATT_TRANSPORT_LE);
  }
  UINT16 conn_id = 0;
  node.Wait([&] { return (conn_id = g_side.conn_id) != 0; });
  tBTA_GATTC_CHAR_DESCR_ID d{};
  d.char_id.srvc_id.id.uuid = SideUuid(UUID_SERVCLASS_BATTERY);
  d.char_id.srvc_id.is_primary = TRUE;
  d.char_id.char_id.uuid = SideUuid(GATT_UUID_BATTERY_LEVEL);
  d.descr_id.uuid = SideUuid(0x2902);
  UINT8 bytes[2] = {0x01, 0x00};
  tBTA_GATT_UNFMT data = {sizeof(bytes), bytes};
  {
    GkiStackLock lock;
    BTA_GATTC_WriteCharDescr(conn_id, &d, BTA_GATTC_TYPE_WRITE_NO_RSP, &data, 0);
  }
  node.Wait([] { return g_side.written; });
  GkiStackLock lock;
  BTA_GATTC_Close(conn_id);
}

int RunHhLe(node::Node& node) {
  BD_ADDR peer = {};
  if (!node.Peer(peer)) return 2;
  bdaddr_copy(g_find_addr, peer);
  bta_hh_co.bta_hh_co_data = CoData;
  g_product_save_rpt = bta_hh_co.bta_hh_le_co_save_rpt;
  bta_hh_co.bta_hh_le_co_save_rpt = SaveRpt;
  g_product_dev_opened = bta_hh_co.bta_hh_co_dev_opened;
  bta_hh_co.bta_hh_co_dev_opened = DevOpened;
  {
    GkiStackLock lock;
    tBTM_APPL_INFO info{};
    info.p_le_callback = OnLeSecurity;
    BTM_SecRegister(&info);
    BTA_HhEnable(static_cast<UINT8>(node.Number("sec", 0)), OnHh);
    // The peer's advertising tells BTM that it is an LE device.
    tBTM_INQ_PARMS parms{};
    parms.mode = BTM_BLE_GENERAL_INQUIRY;
    parms.duration = 3;
    BTM_StartInquiry(
        &parms,
        [](tBTM_INQ_RESULTS* p, const UINT8*) {
          if (bdaddr_cmp(p->remote_bd_addr, g_find_addr) == 0) Signal([] { g_find.found = true; });
        },
        [](void*) { Signal([] { g_find.done = true; }); });
  }
  node.Wait([] { return g_host.counts[BTA_HH_ENABLE_EVT] > 0 && g_find.done; });
  FindState found;
  node.Wait([&] {
    found = g_find;
    return true;
  });
  node.Put("found", found.found ? 1 : 0);
  if (!found.found) return 0;
  const UINT8 sec = static_cast<UINT8>(node.Number("sec", 0));
  const UINT8 mode = static_cast<UINT8>(node.Number("mode", BTA_HH_PROTO_RPT_MODE));
  const int opens = static_cast<int>(node.Number("opens", 1));
  UINT8 h = 0xFF;
  for (int n = 0; n < opens; ++n) {
    // The next open pages the device anew once the last session's link is gone.
    if (n > 0) node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
    if (n > 0 && node.Number("re-add", 0) != 0) {
      // Forgotten, then added back as an application keeps a device: with the sub class and app
      // id of the open and the first session's descriptor information.
      Ask(node, BTA_HH_RMV_DEV_EVT, [=] { BTA_HhRemoveDev(h); });
      const HostState st = Snapshot(node);
      Ask(node, BTA_HH_ADD_DEV_EVT, [&] {
        tBTA_HH_DEV_DSCP_INFO info{};
        info.vendor_id = st.vendor;
        info.product_id = st.product;
        info.dl_len = static_cast<UINT16>(st.dscp_bytes.size());
        info.dsc_list = const_cast<UINT8*>(st.dscp_bytes.data());
        BTA_HhAddDev(peer, 0, st.opened_sub_class, st.opened_app_id, info);
      });
    }
    const UINT8 session_mode = n > 0 ? static_cast<UINT8>(node.Number("later-mode", mode)) : mode;
    Ask(node, BTA_HH_OPEN_EVT, [&] { BTA_HhOpen(peer, session_mode, sec); });
    h = Snapshot(node).handle;
    const UINT8 open_status = Snapshot(node).open_status;
    // A refused protocol mode still leaves the device connected.
    if (open_status != BTA_HH_OK && open_status != BTA_HH_ERR_PROTO) break;
    const int reports = n == 0 ? static_cast<int>(node.Number("reports", 1)) : 0;
    node.Wait([=] { return g_host.report_count >= reports; });
    if (n == 0 && node.Number("battery-ccc-cmd", 0) != 0) WriteBatteryCccByCommand(node, peer);
    if (node.Number("get-proto", 0) != 0) Ask(node, BTA_HH_GET_PROTO_EVT, [=] { BTA_HhGetProtoMode(h); });
    if (node.Number("scpp", 1) != 0) {
      Ask(node, BTA_HH_UPDATE_SCPP_EVT, [=] { BTA_HhUpdateLeScanParam(h, 0x0060, 0x0030); });
      // A command is done once it is queued: it reaches the device before the close takes the link.
      node.Sleep(500);
    }
    Ask(node, BTA_HH_GET_DSCP_EVT, [=] { BTA_HhGetDscpInfo(h); });
    Ask(node, BTA_HH_CLOSE_EVT, [=] { BTA_HhClose(h); });
  }
  Ask(node, BTA_HH_DISABLE_EVT, [] { BTA_HhDisable(); });
  {
    // The server's attribute cache goes with the GATT client.
    GkiStackLock lock;
    BTA_GATTC_Disable();
  }
  node.Settle();
  const HostState st = Snapshot(node);
  node.Put("events", st.events);
  node.Put("reports", st.reports);
  node.Put("vendor", st.vendor);
  node.Put("product", st.product);
  node.Put("dscp", st.dscp);
  std::string saved;
  node.Wait([&] {
    saved = g_saved;
    return true;
  });
  node.Put("saved", saved);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHhLe("hh-le", RunHhLe,
                       "--peer ADDR [--sec N] [--mode N] [--reports N] [--get-proto 1] [--scpp 0|1] [--opens N] "
                       "[--later-mode N] [--re-add 1] [--battery-ccc-cmd 1]");

}  // namespace

namespace {

// ----- hogp-server ----------------------------------------------------------------------------------
//
// The HID device over LE served by our own stack: the service engine's Device Information (PnP ID)
// (DIS_SrInit(--dis-mask), by default the PnP ID's bit) and a Battery instance (level,
// configuration, presentation format, report reference), and the
// HID and Scan Parameters services on the BTA GATT server, the HID service including the Battery
// one; with --proto-mode 0 without Protocol Mode. Reads are answered from the table below, writes
// stored and logged by name; prepared writes are echoed with their value and held until the
// Execute Write, which stores them (each value written logged once, whole). Once the input Report's
// configuration is 01 00 it notifies aa bb on it 2 s later (not with --notify 0); with --battery-notify 1 it notifies the battery level (Battery_Notify) once the
// host has written 01 00 to its configuration. Ends when the link is gone; with --links N it advertises again --readvertise-ms
// (0) after each link, up to the Nth.
// Results: battery (the Battery service's handle), advertising (1 once it advertises), start (status
// of each service start), reads and
// writes of the first link, reads_2, writes_2 ... of the later ones (names, "name:hex" for writes
// and commands, in order).

constexpr UINT8 kBatteryApp = 1;
constexpr UINT8 kBatteryLevel = 0x5A;
constexpr UINT8 kBatteryReportId = 5;
constexpr tDIS_PNP_ID kPnpId = {0x2345, 0x6789, 0x0102, 0x02};

enum class AddKind : UINT8 { kInclude, kChar, kDescr };

struct ServedAttr {
  UINT16 service;
  AddKind kind;
  UINT16 uuid;
  UINT8 prop;  // characteristics only
  const char* name;
  Bytes value;
  UINT16 handle = 0;
};

constexpr UINT8 kRead = GATT_CHAR_PROP_BIT_READ;
constexpr UINT8 kNotify = GATT_CHAR_PROP_BIT_NOTIFY;
constexpr UINT8 kWriteCmd = GATT_CHAR_PROP_BIT_WRITE_NR;
constexpr UINT8 kWrite = GATT_CHAR_PROP_BIT_WRITE;

constexpr UINT16 kHidService = 0x1812;
constexpr UINT16 kScppService = 0x1813;
constexpr UINT16 kProtoModeUuid = 0x2A4E;

// In the order they are added, each service's in turn.
std::vector<ServedAttr> ServedAttrs() {
  constexpr UINT16 H = kHidService;
  constexpr UINT16 S = kScppService;
  return {
      {H, AddKind::kInclude, 0, 0, "battery-include", {}},
      {H, AddKind::kChar, 0x2A4A, kRead, "hid-info", {0x11, 0x01, 0x00, 0x02}},
      {H, AddKind::kChar, 0x2A4B, kRead, "report-map", kReportMap},
      {H, AddKind::kDescr, 0x2907, 0, "ext-ref", {0x19, 0x2A}},
      {H, AddKind::kChar, 0x2A4D, kRead | kNotify, "report-in", {0x00, 0x00}},
      {H, AddKind::kDescr, 0x2902, 0, "report-in-ccc", {0x00, 0x00}},
      {H, AddKind::kDescr, 0x2908, 0, "report-in-ref", {0x03, 0x01}},
      {H, AddKind::kChar, 0x2A4D, kRead | kWrite | kWriteCmd, "report-out", {0x00}},
      {H, AddKind::kDescr, 0x2908, 0, "report-out-ref", {0x03, 0x02}},
      {H, AddKind::kChar, 0x2A4E, kRead | kWriteCmd, "proto-mode", {0x01}},
      {H, AddKind::kChar, 0x2A4C, kWriteCmd, "control-point", {0x00}},
      {H, AddKind::kChar, 0x2A22, kRead | kNotify, "kb-in", Bytes(8, 0x00)},
      {H, AddKind::kDescr, 0x2902, 0, "kb-in-ccc", {0x00, 0x00}},
      {H, AddKind::kChar, 0x2A32, kRead | kWrite | kWriteCmd, "kb-out", {0x00}},
      {H, AddKind::kChar, 0x2A33, kRead | kNotify, "mouse-in", {0x00, 0x00, 0x00}},
      {H, AddKind::kDescr, 0x2902, 0, "mouse-in-ccc", {0x00, 0x00}},
      {S, AddKind::kChar, 0x2A4F, kWriteCmd, "scan-window", {0x00, 0x00, 0x00, 0x00}},
      {S, AddKind::kChar, 0x2A31, kNotify, "scan-refresh", {0x00}},
      {S, AddKind::kDescr, 0x2902, 0, "scan-refresh-ccc", {0x00, 0x00}},
  };
}
constexpr UINT16 kHidHandles = 30;
constexpr UINT16 kScppHandles = 8;

struct ServerState {
  tGATT_IF server_if = 0;
  int links = 0;
  UINT16 service_id = 0;  // of the last create
  int starts = 0;
  std::string start;
  UINT16 conn_id = 0;
  bool up = false;
  bool was_up = false;
  bool report_ccc = false;
  std::vector<std::string> writes = std::vector<std::string>(1);  // per link
  std::vector<std::string> reads = std::vector<std::string>(1);
};
ServerState g_server;
bool g_battery_notify = false;  // set before the Battery instance exists

// On the current link's list.
void AddToLink(std::vector<std::string>* lists, const std::string& item) {
  Add(&(*lists)[g_server.links > 0 ? g_server.links - 1 : 0], item);
}
std::vector<ServedAttr> g_served;  // BTU task only, once the services are being built
size_t g_next_added = 0;           // BTU task only

ServedAttr* ServedByHandle(UINT16 handle) {
  for (ServedAttr& a : g_served)
    if (a.handle == handle) return &a;
  return nullptr;
}

tBT_UUID BtUuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

void OnServerRead(const tBTA_GATTS_REQ& r) {
  const tGATT_READ_REQ_SR& req = r.p_data->read_req;
  const ServedAttr* a = ServedByHandle(req.handle);
  tGATT_ATTR_VALUE v{};
  v.handle = req.handle;
  v.offset = req.offset;
  tGATT_STATUS status = GATT_NOT_FOUND;
  if (a != nullptr && req.offset > a->value.size()) {
    status = GATT_INVALID_OFFSET;
  } else if (a != nullptr) {
    status = GATT_SUCCESS;
    v.len = static_cast<UINT16>(a->value.size() - req.offset);
    std::memcpy(v.value, a->value.data() + req.offset, v.len);
  }
  BTA_GATTS_SendRsp(r.conn_id, r.trans_id, status, &v);
  const std::string name = a != nullptr ? a->name : std::to_string(req.handle);
  Signal([=] { AddToLink(&g_server.reads, name); });
}

// Prepared writes of the link, held until the peer's Execute Write. BTU task only.
struct PreparedWrite {
  UINT16 handle;
  UINT16 offset;
  Bytes value;
};
std::vector<PreparedWrite> g_prepared;

void NoteWrite(const ServedAttr* a, UINT16 handle, const UINT8* p, UINT16 len) {
  const std::string item = (a != nullptr ? a->name : std::to_string(handle)) + ":" + Hex(p, len);
  const bool report_ccc = a != nullptr && std::strcmp(a->name, "report-in-ccc") == 0 && a->value == Bytes{0x01, 0x00};
  Signal([=] {
    AddToLink(&g_server.writes, item);
    if (report_ccc) g_server.report_ccc = true;
  });
}

// A prepared write is held and echoed with the value it carried, as the peer checks the echo.
void OnServerPrepare(const tBTA_GATTS_REQ& r) {
  const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
  if (ServedByHandle(w.handle) == nullptr) {
    BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_NOT_FOUND, nullptr);
    return;
  }
  g_prepared.push_back({w.handle, w.offset, Bytes(w.value, w.value + w.len)});
  tGATT_ATTR_VALUE echo{};
  echo.handle = w.handle;
  echo.offset = w.offset;
  echo.len = w.len;
  std::memcpy(echo.value, w.value, w.len);
  BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &echo);
}

// Execute: each prepared part lands at its offset, cutting what followed (the parts of a long
// write come in order); an offset past the value refuses the lot. Cancel drops them.
void OnServerExecute(const tBTA_GATTS_REQ& r) {
  std::vector<PreparedWrite> parts;
  parts.swap(g_prepared);
  tGATT_STATUS status = GATT_SUCCESS;
  if (r.p_data->exec_write != 0) {  // 0: cancel
    std::vector<ServedAttr*> written;
    for (const PreparedWrite& part : parts) {
      ServedAttr* a = ServedByHandle(part.handle);
      if (a == nullptr || part.offset > a->value.size()) {
        status = GATT_INVALID_OFFSET;
        break;
      }
      a->value.resize(part.offset);
      a->value.insert(a->value.end(), part.value.begin(), part.value.end());
      if (std::find(written.begin(), written.end(), a) == written.end()) written.push_back(a);
    }
    for (const ServedAttr* a : written) NoteWrite(a, a->handle, a->value.data(), static_cast<UINT16>(a->value.size()));
  }
  BTA_GATTS_SendRsp(r.conn_id, r.trans_id, status, nullptr);
}

void OnServerWrite(const tBTA_GATTS_REQ& r) {
  const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
  if (w.is_prep) {
    OnServerPrepare(r);
    return;
  }
  ServedAttr* a = ServedByHandle(w.handle);
  if (a != nullptr) a->value.assign(w.value, w.value + w.len);
  if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, a != nullptr ? GATT_SUCCESS : GATT_NOT_FOUND, nullptr);
  NoteWrite(a, w.handle, w.value, w.len);
}

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const tGATT_IF server_if = p->reg_oper.status == BTA_GATTS_OK ? p->reg_oper.server_if : 0;
      Signal([=] { g_server.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.status == BTA_GATTS_OK ? p->create.service_id : 0;
      Signal([=] { g_server.service_id = id; });
      return;
    }
    case BTA_GATTS_ADD_INCL_SRVC_EVT:
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT:
      // The adds are answered in the order they were posted.
      if (g_next_added < g_served.size()) g_served[g_next_added++].handle = p->add_result.attr_id;
      return;
    case BTA_GATTS_START_EVT: {
      const UINT8 st = p->srvc_oper.status;
      Signal([=] {
        Add(&g_server.start, std::to_string(st));
        ++g_server.starts;
      });
      return;
    }
    case BTA_GATTS_CONNECT_EVT:
    case BTA_GATTS_DISCONNECT_EVT: {
      const bool up = event == BTA_GATTS_CONNECT_EVT;
      g_prepared.clear();  // a link's prepared writes end with it
      const UINT16 conn_id = p->conn.conn_id;
      Signal([=] {
        g_server.up = up;
        if (up) {
          g_server.was_up = true;
          g_server.conn_id = conn_id;
          if (++g_server.links > 1) {
            g_server.reads.emplace_back();
            g_server.writes.emplace_back();
          }
        }
      });
      return;
    }
    case BTA_GATTS_READ_EVT:
      OnServerRead(p->req_data);
      return;
    case BTA_GATTS_WRITE_EVT:
      OnServerWrite(p->req_data);
      return;
    case BTA_GATTS_EXEC_WRITE_EVT:
      OnServerExecute(p->req_data);
      return;
    default:
      return;
  }
}

// The engine's Battery instance asks the application for every value.
void OnBattery(UINT8 app_id, UINT8 event, void* p_data) {
  tBA_RSP_DATA rsp{};
  std::string item;
  switch (event) {
    case BA_READ_LEVEL_REQ:
      rsp.ba_level = kBatteryLevel;
      item = "battery-level";
      break;
    case BA_READ_RPT_REF_REQ:
      rsp.rpt_ref = {kBatteryReportId, BTA_HH_RPTT_INPUT};
      item = "battery-ref";
      break;
    case BA_READ_CLT_CFG_REQ:
      item = "battery-ccc";
      break;
    case BA_READ_PRE_FMT_REQ:
      rsp.pres_fmt = {0x04, 0, 0x27AD, 0x01, 0x0000};  // unsigned 8-bit percentage
      item = "battery-format";
      break;
    case BA_WRITE_CLT_CFG_REQ: {
      const UINT16 cfg = static_cast<const tBA_WRITE_DATA*>(p_data)->clt_cfg;
      const UINT8 bytes[2] = {static_cast<UINT8>(cfg), static_cast<UINT8>(cfg >> 8)};
      const std::string write = "battery-ccc:" + Hex(bytes, 2);
      Signal([=] { AddToLink(&g_server.writes, write); });
      break;
    }
    default:
      return;
  }
  Battery_Rsp(app_id, GATT_SUCCESS, event, &rsp);
  if (g_battery_notify && event == BA_WRITE_CLT_CFG_REQ) {
    const auto* write = static_cast<const tBA_WRITE_DATA*>(p_data);
    if (write->clt_cfg == 0x0001) Battery_Notify(app_id, write->remote_bda, kBatteryLevel);
  }
  if (!item.empty()) Signal([=] { AddToLink(&g_server.reads, item); });
}

// Creates `service`, posts the adds of its attributes in `plan` and starts it.
void BuildService(node::Node& node, const std::vector<ServedAttr>& plan, UINT16 service, UINT16 handles,
                  UINT16 battery) {
  ServerState st;
  node.Wait([&] {
    st = g_server;
    return true;
  });
  const tBT_UUID service_uuid = BtUuid16(service);
  BTA_GATTS_CreateService(st.server_if, &service_uuid, 0, handles, TRUE);
  node.Wait([&] {
    st = g_server;
    return st.service_id != 0;
  });
  for (const ServedAttr& a : plan) {
    if (a.service != service) continue;
    const tBT_UUID uuid = BtUuid16(a.uuid);
    const bool writable = a.uuid == 0x2902 || (a.prop & (kWrite | kWriteCmd)) != 0;
    const UINT16 perm = writable ? GATT_PERM_READ | GATT_PERM_WRITE : GATT_PERM_READ;
    switch (a.kind) {
      case AddKind::kInclude: BTA_GATTS_AddIncludeService(st.service_id, battery); break;
      case AddKind::kChar: BTA_GATTS_AddCharacteristic(st.service_id, &uuid, perm, a.prop); break;
      case AddKind::kDescr: BTA_GATTS_AddCharDescriptor(st.service_id, perm, &uuid); break;
    }
  }
  BTA_GATTS_StartService(st.service_id, GATT_TRANSPORT_LE);
  node.Wait([&] { return g_server.starts > st.starts; });
  Signal([] { g_server.service_id = 0; });
}

void Advertise() {
  GkiStackLock lock;
  tBTM_BLE_ADV_DATA data{};
  BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

int RunHogpServer(node::Node& node) {
  std::vector<ServedAttr> plan;
  for (const ServedAttr& a : ServedAttrs())
    if (a.uuid != kProtoModeUuid || node.Number("proto-mode", 1) != 0) plan.push_back(a);
  UINT16 battery = 0;
  g_battery_notify = node.Number("battery-notify", 0) != 0;
  {
    GkiStackLock lock;
    const UINT16 dis_mask = static_cast<UINT16>(node.Number("dis-mask", DIS_ATTR_PNP_ID_BIT));
    DIS_SrInit(dis_mask);
    tDIS_ATTR pnp{};
    pnp.pnp_id = kPnpId;
    DIS_SrUpdate(DIS_ATTR_PNP_ID_BIT, &pnp);
    tBA_REG_INFO reg{};
    reg.is_pri = TRUE;
    reg.ba_level_descr = BA_LEVEL_NOTIFY | BA_LEVEL_PRE_FMT | BA_LEVEL_RPT_REF;
    reg.transport = GATT_TRANSPORT_LE;
    reg.p_cback = OnBattery;
    battery = Battery_Instantiate(kBatteryApp, &reg);
    g_served = plan;
  }
  node.Put("battery", battery);
  const tBT_UUID app = BtUuid16(kHidService);
  BTA_GATTS_AppRegister(&app, OnServer);
  node.Wait([] { return g_server.server_if != 0; });
  BuildService(node, plan, kHidService, kHidHandles, battery);
  BuildService(node, plan, kScppService, kScppHandles, battery);
  Advertise();
  node.Settle();
  node.Put("advertising", 1);
  ServerState st;
  // The host registers for notifications only once its open is complete: the report waits a while.
  if (node.Number("notify", 1) != 0 && node.Wait([] { return g_server.report_ccc; }, 60000)) {
    node.Sleep(kNotifyAfterMs);
    node.Wait([&] {
      st = g_server;
      return true;
    });
    GkiStackLock lock;
    UINT16 report = 0;
    for (const ServedAttr& a : g_served)
      if (std::strcmp(a.name, "report-in") == 0) report = a.handle;
    static const UINT8 kValue[] = {0xAA, 0xBB};
    BTA_GATTS_HandleValueIndication(st.conn_id, report, sizeof kValue, kValue, FALSE);
  }
  const int links = static_cast<int>(node.Number("links", 1));
  for (int link = 1;; ++link) {
    node.Wait([&] {
      st = g_server;
      return st.links >= link && !st.up;
    }, 120000);
    if (link >= links || st.links < link) break;
    node.Sleep(static_cast<uint32_t>(node.Number("readvertise-ms", 0)));
    Advertise();
  }
  node.Put("start", st.start);
  for (size_t i = 0; i < st.reads.size(); ++i) {
    const std::string suffix = i == 0 ? "" : "_" + std::to_string(i + 1);
    node.Put("reads" + suffix, st.reads[i]);
    node.Put("writes" + suffix, st.writes[i]);
  }
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 4 * node.step_limit_ms());
  return 0;
}

const node::Role kHogpServer("hogp-server", RunHogpServer,
                              "[--proto-mode 0] [--links N] [--readvertise-ms N] [--dis-mask N] [--battery-notify 1] "
                              "[--notify 0]");

}  // namespace
