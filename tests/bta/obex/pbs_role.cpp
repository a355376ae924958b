// The phone book access server's role of the stack node: the server application (btapp_pbs_enable
// and its callback) on the phone book store, serving the program folder the test prepared.
//
//   pbs-server  --root DIR (the program folder; the server serves DIR/test_files/pbs), --authen 1
//               with --key K (OBEX authentication, realm "guest"), --features N (local supported
//               features, 0 by default), --deny-all 1, --deny-entries 1, --allow-reset 1 (new missed
//               calls may be reset), --repositories N (the record's repositories), --stall-read-after N
//               (the store answers N reads, then no more: the server stops answering), --hold-read N
//               (the store's answer to the Nth read is held and given 500 ms later). The service's security records are opened up after enable (the
//               nodes do not pair). It runs until the client's link is gone (or --until-ms), then
//               disables the server.
// Results: enabled, scn, psm, events (the callback's events in order; 4 with its operation "4/op",
//          5 with operation and status "5/op:s", 1 with the peer's features "1/f"), nmc (new missed
//          calls at the end), state (the application's state before the disable), held (1 once
//          a read was held), released_ms (when it was let go).
#include <string>

#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_pbs.h"
#include "app/profiles/btapp_pbs_co.h"
#include "bta/obex/bta_pbs_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

struct State {
  std::string events;
  bool enabled = false;
};
State g_st;

void Observe(tBTA_PBS_EVT event, tBTA_PBS* p_data) {
  std::string item = std::to_string(event);
  if (event == BTA_PBS_ACCESS_EVT) item += "/" + std::to_string(p_data->access.oper);
  if (event == BTA_PBS_OPER_CMPL_EVT)
    item += "/" + std::to_string(p_data->obj.operation) + ":" + std::to_string(p_data->obj.status);
  if (event == BTA_PBS_OPEN_EVT) item += "/" + std::to_string(p_data->open.peer_features);
  node::Current().Signal([item, event] {
    g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event == BTA_PBS_ENABLE_EVT) g_st.enabled = true;
  });
}

// --stall-read-after: the store's reads past the count are never answered, and from then on the
// server hears no Get, Abort, SetPath or Disconnect (their packets are dropped): a peer that has
// stopped answering. The close of the transport still reaches it; at the end the stalled read is
// answered with a failure so that the server lets its packet go.
long long g_reads_left = -1;
int g_stalled_fd = -1;
void (*g_store_read)(int, tBTA_PBS_OPER, UINT8*, UINT16) = nullptr;

BOOLEAN MutedHandler(BT_HDR* p_msg) {
  const UINT16 e = p_msg->event;
  if (e == BTA_PBS_OBX_DISC_EVT || e == BTA_PBS_OBX_ABORT_EVT || e == BTA_PBS_OBX_GET_EVT ||
      e == BTA_PBS_OBX_SETPATH_EVT) {
    auto* p = reinterpret_cast<tBTA_PBS_OBX_EVT*>(p_msg);
    if (p->p_pkt != nullptr) GKI_freebuf(p->p_pkt);
    p->p_pkt = nullptr;
    return TRUE;
  }
  return bta_pbs_hdl_event(p_msg);
}
const tBTA_SYS_REG kMuted = {MutedHandler, BTA_PbsDisable};
const tBTA_SYS_REG kUnmuted = {bta_pbs_hdl_event, BTA_PbsDisable};

void StallingRead(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes) {
  if (g_reads_left == 0) {
    if (g_stalled_fd < 0) bta_sys_set_registration(BTA_ID_PBS, &kMuted);
    g_stalled_fd = fd;
    return;
  }
  if (g_reads_left > 0) --g_reads_left;
  g_store_read(fd, operation, p_buf, nbytes);
}

// --hold-read: the held read call-out.
struct Hold {
  int nth = 0;
  int reads = 0;
  bool holding = false;
  int fd = -1;
  tBTA_PBS_OPER operation = 0;
  UINT8* p_buf = nullptr;
  UINT16 nbytes = 0;
};
Hold g_hold;
bool g_held = false;

void HoldingRead(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes) {
  if (++g_hold.reads != g_hold.nth) {
    btapp_pbs_co_read(fd, operation, p_buf, nbytes);
    return;
  }
  g_hold = {g_hold.nth, g_hold.reads, true, fd, operation, p_buf, nbytes};
  node::Current().Signal([] { g_held = true; });
}

void SetUp(node::Node&) { btapp_fs_co_install(); }

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.pbs_obex_authen = node.Number("authen", 0) != 0 ? 1 : 0;
    std::snprintf(btui_cfg.pbs_obex_auth_key, sizeof btui_cfg.pbs_obex_auth_key, "%s",
                  node.Text("key", "8605").c_str());
    btui_cfg.pbs_supported_features = static_cast<UINT32>(node.Number("features", 0));
    if (node.Has("repositories"))
      btui_cfg.pbs_supported_repositories = static_cast<UINT8>(node.Number("repositories", 0));
    btapp_fs_co_reset();
    btapp_pbs_observe = Observe;
    btapp_pbs_enable();
    btapp_pbs_set_deny(node.Number("deny-all", 0) != 0, node.Number("deny-entries", 0) != 0);
    btapp_pbs_co_allow_reset_nmc(node.Number("allow-reset", 0) != 0);
    g_reads_left = node.Number("stall-read-after", -1);
    if (g_reads_left >= 0) {
      g_store_read = bta_pbs_co_funcs.read;
      bta_pbs_co_funcs.read = StallingRead;
    }
    g_hold.nth = static_cast<int>(node.Number("hold-read", 0));
    if (g_hold.nth > 0) bta_pbs_co_funcs.read = HoldingRead;
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  {
    GkiStackLock lock;
    // The nodes do not pair: the service asks for nothing on this air.
    BTM_SetSecurityLevel(FALSE, "", BTA_PBS_SERVICE_ID, BTM_SEC_NONE, 3, 3, bta_pbs_cb.scn);
    BTM_SetSecurityLevel(FALSE, "", BTA_PBS_SERVICE_ID, BTM_SEC_NONE, bta_pbs_cb.psm, 0, 0);
    node.Put("scn", bta_pbs_cb.scn);
    node.Put("psm", bta_pbs_cb.psm);
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  if (g_hold.nth > 0) {
    node.Wait([] { return g_held; }, static_cast<uint32_t>(until));
    node.Sleep(500);
    GkiStackLock lock;
    const Hold h = g_hold;
    g_hold.holding = false;
    if (h.holding) btapp_pbs_co_read(h.fd, h.operation, h.p_buf, h.nbytes);
    node.Put("held", h.holding ? 1 : 0);
    node.Put("released_ms", static_cast<long long>(node.NowMs()));
  }
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(until));
  {
    GkiStackLock lock;
    node.Put("state", btapp_pbs_state());
    node.Put("nmc", btapp_pbs_co_new_missed_calls());
    if (g_stalled_fd >= 0) {
      bta_sys_set_registration(BTA_ID_PBS, &kUnmuted);
      bta_pbs_ci_read(g_stalled_fd, 0, BTA_PBS_CO_FAIL, TRUE);
    }
  }
  if (g_stalled_fd >= 0) node.Sleep(100);
  {
    GkiStackLock lock;
    BTA_PbsDisable();
  }
  node.Sleep(200);
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("enabled", st.enabled ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  GkiStackLock lock;
  btapp_pbs_observe = nullptr;
  bta_pbs_co_funcs.read = btapp_pbs_co_read;
  return 0;
}

const node::Role kServer("pbs-server", Run,
                         "phone book server application; --root DIR --authen 1 --key K --features N --deny-all 1 "
                         "--deny-entries 1 --allow-reset 1 --repositories N --stall-read-after N --hold-read N --until-ms T",
                         SetUp);

}  // namespace
