// The file transfer server's role of the stack node: the server application (btapp_fts_enable and
// its callback) on the application's file call-outs, serving a program folder the test prepared.
//
//   fts-server  --root DIR (the program folder; the server serves DIR/test_files/fts, or
//               DIR/bta_fts_root when that is missing), --authen 1 with --key K (OBEX
//               authentication, realm "guest"). --hold-write N holds the answer of the Nth file
//               write, disables the server (BTA_FtsDisable) and lets the answer go 500 ms later.
//               --starve-write N makes the Nth write with every GKI buffer taken.
//               --close-at-ms T calls BTA_FtsClose at T. --no-psm 1 serves over RFCOMM only (the
//               record names no L2CAP PSM). --nonce N offers reliable sessions (four suspended
//               at most). It runs until the client's link is gone (or --until-ms); with
//               --links N, until the Nth link is gone (a lost link's session resumed on another).
//               --restart-at-ms T disables the server at T and enables it again.
// Results: enabled, scn, psm, root (the root the application chose, as the server holds it),
//          events (the callback's events in order; 4 with its operation "4/op", 6, 7 and 8 with
//          their status "6:s"), mmi (the application task's messages, "event/status" in decimal), held (1 once a write was held), disabled_before_release (1 when
//          the disabled event came while the write was still held), disabled, starved (buffers
//          taken for the starved write, 0 when the pools were not empty then, -1 without one).
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_fts.h"
#include "bta/obex/bta_fts_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct State {
  std::string events;
  std::string mmi;  // the application task's messages: "event/status"
  bool enabled = false;
  bool disabled = false;
  bool held = false;
};
State g_st;

// Stack side.
struct Hold {
  int nth = 0;  // the write to hold, 0 for none
  int writes = 0;
  bool holding = false;
  int fd = -1;
  const UINT8* p_buf = nullptr;
  UINT16 nbytes = 0;
  UINT16 evt = 0;
  UINT8 ssn = 0;
  UINT8 app_id = 0;
};
Hold g_hold;

void HoldingWrite(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  if (++g_hold.writes != g_hold.nth) {
    btapp_fs_co_write(fd, p_buf, nbytes, evt, ssn, app_id);
    return;
  }
  g_hold = {g_hold.nth, g_hold.writes, true, fd, p_buf, nbytes, evt, ssn, app_id};
  BTA_FtsDisable();
  Signal([] { g_st.held = true; });
}

// --starve-write N: the Nth write is made with every GKI buffer taken, so its call-in finds the
// pools empty; the buffers come back once the call-out has returned.
int g_starve_nth = 0;
int g_starve_writes = 0;
long long g_starved = -1;  // buffers taken, or -1 when no write was starved

void StarvingWrite(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  if (++g_starve_writes != g_starve_nth) {
    btapp_fs_co_write(fd, p_buf, nbytes, evt, ssn, app_id);
    return;
  }
  std::vector<void*> taken;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    while (void* p = GKI_getpoolbuf(pool)) taken.push_back(p);
  }
  const bool empty = GKI_getbuf(16) == nullptr;
  btapp_fs_co_write(fd, p_buf, nbytes, evt, ssn, app_id);
  for (void* p : taken) GKI_freebuf(p);
  g_starved = empty ? static_cast<long long>(taken.size()) : 0;
}

void Observe(tBTA_FTS_EVT event, tBTA_FTS* p_data) {
  std::string item = std::to_string(event);
  if (event == BTA_FTS_ACCESS_EVT) item += "/" + std::to_string(p_data->access.oper);
  if (event == BTA_FTS_PUT_CMPL_EVT || event == BTA_FTS_GET_CMPL_EVT || event == BTA_FTS_DEL_CMPL_EVT)
    item += ":" + std::to_string(p_data->obj.status);
  Signal([item, event] {
    g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event == BTA_FTS_ENABLE_EVT) g_st.enabled = true;
    if (event == BTA_FTS_DISABLE_EVT) g_st.disabled = true;
  });
}

// The application task: takes the server's messages and notes them.
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(0))) {
      const UINT16 event = reinterpret_cast<BT_HDR*>(p)->event;
      const std::string item = std::to_string(event) + "/" + std::to_string(p[BTUI_MMI_FTS_STATUS_OFFSET]);
      GKI_freebuf(p);
      Signal([item] { g_st.mmi += (g_st.mmi.empty() ? "" : ",") + item; });
    }
  }
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
  btapp_fs_co_install();
  btu_seams.app_create_tasks = [] {
    bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
}

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.fts_security = 0;
    btui_cfg.fts_obex_authen = node.Number("authen", 0) != 0 ? 1 : 0;
    std::snprintf(btui_cfg.fts_obex_auth_key, sizeof btui_cfg.fts_obex_auth_key, "%s", node.Text("key", "").c_str());
    btapp_fs_co_reset();
    g_hold.nth = static_cast<int>(node.Number("hold-write", 0));
    if (g_hold.nth > 0) bta_fs_co_funcs.write = HoldingWrite;
    g_starve_nth = static_cast<int>(node.Number("starve-write", 0));
    if (g_starve_nth > 0) bta_fs_co_funcs.write = StarvingWrite;
    btapp_fts_observe = Observe;
    static tBTA_FT_CFG cfg;
    cfg = *p_bta_ft_cfg;
    if (node.Number("no-psm", 0) != 0) cfg.over_l2cap = FALSE;
    cfg.nonce = static_cast<UINT32>(node.Number("nonce", 0));
    if (cfg.nonce != 0) cfg.max_suspend = 4;
    p_bta_ft_cfg = &cfg;
    btapp_fts_enable();
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  {
    GkiStackLock lock;
    node.Put("scn", bta_fts_cb.scn);
    node.Put("psm", bta_fts_cb.psm);
    node.Put("root", bta_fts_cb.p_rootpath != nullptr ? bta_fts_cb.p_rootpath : "-");
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  const uint64_t restart_at = static_cast<uint64_t>(node.Number("restart-at-ms", 0));
  if (restart_at != 0) {
    // The server is disabled and enabled again: its stored sessions are offered anew.
    node.SleepUntil(restart_at);
    {
      GkiStackLock lock;
      BTA_FtsDisable();
    }
    node.Wait([] { return g_st.disabled; }, 10000);
    node.Signal([] {
      g_st.disabled = false;
      g_st.enabled = false;
    });
    {
      GkiStackLock lock;
      btapp_fts_enable();
    }
    node.Wait([] { return g_st.enabled; }, 10000);
  }
  const uint64_t close_at = static_cast<uint64_t>(node.Number("close-at-ms", 0));
  if (close_at != 0) {
    node.SleepUntil(close_at);
    GkiStackLock lock;
    BTA_FtsClose();
  }
  if (g_hold.nth > 0) {
    node.Wait([] { return g_st.held; }, static_cast<uint32_t>(until));
    node.Sleep(500);
    bool early = false;
    node.Wait([&] {
      early = g_st.disabled;
      return true;
    });
    node.Put("disabled_before_release", early ? 1 : 0);
    {
      GkiStackLock lock;
      const Hold h = g_hold;
      g_hold.holding = false;
      if (h.holding) btapp_fs_co_write(h.fd, h.p_buf, h.nbytes, h.evt, h.ssn, h.app_id);
    }
    node.Wait([] { return g_st.disabled; }, 10000);
  }
  const int links = static_cast<int>(node.Number("links", 1));
  node.Wait([&] { return node.links().ups >= links && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(until));
  {
    GkiStackLock lock;
    if (!g_st.disabled) BTA_FtsDisable();
  }
  node.Wait([] { return g_st.disabled; }, 10000);
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("enabled", st.enabled ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("mmi", st.mmi.empty() ? "-" : st.mmi);
  node.Put("held", st.held ? 1 : 0);
  node.Put("disabled", st.disabled ? 1 : 0);
  GkiStackLock lock;
  node.Put("starved", g_starved);
  btapp_fts_observe = nullptr;
  bta_fs_co_funcs.write = btapp_fs_co_write;
  return 0;
}

const node::Role kServer("fts-server", Run,
                         "file transfer server application; --root DIR --authen 1 --key K --hold-write N "
                         "--starve-write N --close-at-ms T --nonce N --links N --restart-at-ms T --until-ms T",
                         SetUp);

}  // namespace
