// The LE roles of the stack node: one stack advertises, another discovers it.
//
//   le-advertiser  names itself --name, writes advertising data (Flags, name) and a scan response
//                  (one 16-bit service, --service), becomes LE connectable and general
//                  discoverable, stays so for --advertise-ms, then leaves both modes.
//   le-scanner     runs LE general discovery for --duration-s seconds (active scanning) and
//                  reports what it found of --peer.
//
// Results: adv_status (the modes' status); found (results for --peer), found_ms, peer_name (the
//          complete local name in the reported data), peer_flags, peer_service (the 16-bit
//          service of the scan response, 0 when the report came without it), discovered
//          (completions' response count), discovery_done.
#include <cstring>
#include <string>

#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "tests/support/node/node.h"

namespace {

struct State {
  int found = 0;
  uint64_t found_ms = 0;
  std::string name;
  int flags = -1;
  int service = 0;
  int discovered = -1;
};
State g_st;
BD_ADDR g_peer = {};

void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_data) {
  if (bdaddr_cmp(p->remote_bd_addr, g_peer) != 0) return;
  UINT8 len = 0;
  const UINT8* p_name = BTM_CheckAdvData(p_data, BTM_BLE_AD_TYPE_NAME_CMPL, &len);
  std::string name = p_name != nullptr ? std::string(reinterpret_cast<const char*>(p_name), len) : "";
  UINT8 svc_len = 0;
  const UINT8* p_svc = BTM_CheckAdvData(p_data, BTM_BLE_AD_TYPE_16SRV_CMPL, &svc_len);
  const int service = p_svc != nullptr && svc_len >= 2 ? p_svc[0] | (p_svc[1] << 8) : 0;
  const int flags = p->flag;
  const uint64_t now = node::Current().NowMs();
  node::Current().Signal([&] {
    if (g_st.found++ == 0) g_st.found_ms = now;
    g_st.name = name;
    g_st.flags = flags;
    g_st.service = service;
  });
}

void OnComplete(void* p) {
  const int n = static_cast<tBTM_INQUIRY_CMPL*>(p)->num_resp;
  node::Current().Signal([&] { g_st.discovered = n; });
}

int RunAdvertiser(node::Node& node) {
  const std::string name = node.Text("name", "Corvane LE");
  UINT8 status;
  {
    GkiStackLock lock;
    BTM_SetLocalDeviceName(name.c_str());
    tBTM_BLE_ADV_DATA data{};
    BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME, &data);
    tBTM_BLE_ADV_DATA rsp{};
    rsp.services.num_service = 1;
    rsp.services.uuid[0] = static_cast<UINT16>(node.Number("service", 0x180D));
    BTM_BleWriteScanRsp(BTM_BLE_AD_BIT_SERVICE, &rsp);
    status = BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    if (status == BTM_SUCCESS) status = BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
  }
  node.Put("adv_status", status);
  node.Sleep(static_cast<uint32_t>(node.Number("advertise-ms", 5000)));
  {
    GkiStackLock lock;
    BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0);
    BTM_SetConnectability(BTM_BLE_NON_CONNECTABLE, 0, 0);
  }
  return 0;
}

int RunScanner(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  const UINT8 duration = static_cast<UINT8>(node.Number("duration-s", 3));
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 500)));
  UINT8 status;
  {
    GkiStackLock lock;
    tBTM_INQ_PARMS p{};
    p.mode = BTM_BLE_GENERAL_INQUIRY;
    p.duration = duration;
    status = BTM_StartInquiry(&p, OnResult, OnComplete);
  }
  node.Put("start_status", status);
  State st;
  const bool done = node.Wait(
      [&] {
        st = g_st;
        return st.discovered >= 0;
      },
      (duration + 5) * 1000u);
  node.Put("discovery_done", done ? 1 : 0);
  node.Put("found", st.found);
  node.Put("found_ms", static_cast<long long>(st.found_ms));
  node.Put("peer_name", st.name);
  node.Put("peer_flags", st.flags);
  node.Put("peer_service", st.service);
  node.Put("discovered", st.discovered);
  return 0;
}

const node::Role kAdvertiser("le-advertiser", RunAdvertiser, "[--name TEXT] [--service N] [--advertise-ms N]");
const node::Role kScanner("le-scanner", RunScanner, "--peer ADDR [--duration-s N] [--start-ms N]");

}  // namespace
