// The LE demo collectors of the application in a stack node, against a sensor's GATT server.
//
//   app-ble-collector  the application layer with the GATT client profile engine and the running
//                      speed and glucose collectors registered in it; its root folder a temporary
//                      folder holding test_files/ble/rsc. Opens --peer over LE, waits for the
//                      engine's walk, reads the RSC Feature, turns the RSC Measurement's
//                      notifications on and waits for one measurement; turns the glucose RACP's
//                      indications on, asks for all records and waits for the answer; then closes.
//                      With --act sensors (against app-ble-sensors) it first records the options
//                      the cycling power, CSC and RSC explores found, turns the cycling power
//                      control point's indications on and writes Mask Measurement six times and
//                      Reset Cumulative Value once, turns the CSC control point's on and writes
//                      Change Distance three times, each waiting for its answer, instead of
//                      the RSC steps.
//
// Results: options ("cp csc rsc", hex; --act sensors), feature (the RSC Feature as read, hex), notif ("uuid:n|i:hex" per value, in arrival
// order), descr_writes ("uuid:status" per descriptor write result), log (the measurement log's
// lines joined with "|", line ends as LF), racp_cfg (the collector's RACP state).
#include <cstdio>
#include <functional>
#include <string>

#include "app/app_install.h"
#include "app/ble/btapp_ble_collectors.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

struct State {
  bool enabled = false;
  int search_cmpl = 0;
  std::string notif;
  std::string descr_writes;
  int descr_count = 0;
  int reads = 0;
  int link_downs = 0;
};
State g_st;
BD_ADDR g_target;

void Append(std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; }
std::string Hex(const UINT8* p, UINT16 len) {
  std::string s;
  char b[3];
  for (UINT16 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}
std::string Uuid(const tBT_UUID& u) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", u.uu.uuid16);
  return b;
}

void SignalledCback(UINT8 event, tBTA_GATTC* p_data) {
  btapp_gattc_profile_cback(event, p_data);
  N().Signal();
}
void SignalledRegister(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK*) { BTA_GATTC_AppRegister(p_uuid, SignalledCback); }

void OnNotify(tBTA_GATTC* p) {
  const std::string item = Uuid(p->notify.char_id.char_id.uuid) + ":" + (p->notify.is_notify ? "n" : "i") + ":" +
                           Hex(p->notify.value, p->notify.len);
  N().Signal([item] { Append(g_st.notif, item); });
}
void OnWrite(tBTA_GATTC* p) {
  if (p->write.descr_type.uuid.len == 0) return;
  const std::string item = Uuid(p->write.char_id.uuid) + ":" + std::to_string(p->write.status);
  N().Signal([item] {
    Append(g_st.descr_writes, item);
    ++g_st.descr_count;
  });
}
void OnRead(tBTA_GATTC*) {
  N().Signal([] { ++g_st.reads; });
}
void OnSearchCmpl() {
  N().Signal([] { ++g_st.search_cmpl; });
}
void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  if (event == 0x11) N().Signal([] { g_st.enabled = true; });
  if (event == 0x0F) N().Signal([] { ++g_st.link_downs; });
}

// The RACP is written with an encryption requirement: the link is paired first.
void ConfigureBonding() {
  btui_cfg.dm_auth_req = 4;  // general bonding
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}
// A numeric comparison the peer's pairing asks for: yes.
void OnComparison(UINT32) { BTA_DmConfirm(g_target, TRUE); }

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = ConfigureBonding;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_register_sp_cfm_req_cb(OnComparison);
  btapp_gattc_profile_calls.app_register = SignalledRegister;
}

// The log's lines, joined with "|" (Windows writes CR LF in text mode).
std::string LogLines(const std::string& path) {
  std::string out;
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return out;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    if (c == '\r') continue;
    out += c == '\n' ? '|' : static_cast<char>(c);
  }
  std::fclose(f);
  return out;
}

// Waits until the engine's state satisfies `done`; false after the step limit. The engine takes
// its own lock, which the stack holds while it posts to the hub, so its state is not read inside
// Node::Wait (which holds the hub's).
bool WaitEngine(node::Node& node, const std::function<bool()>& done) {
  const uint64_t end = node.NowMs() + node.step_limit_ms();
  while (node.NowMs() < end) {
    if (done()) return true;
    node.Sleep(50);
  }
  return false;
}

bool NotifCount(size_t n) {
  size_t count = g_st.notif.empty() ? 0 : 1;
  for (char c : g_st.notif) count += c == ',';
  return count >= n;
}

int Run(node::Node& node) {
  if (!node.Peer(g_target)) return 2;
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  const std::string root = os::TempFolder() + os::PathSeparator() + "corvane-ble-collector-" +
                           std::to_string(os::ProcessId());
  os::MakeDirectory(root);
  std::string folder = root;
  for (const char* part : {"test_files", "ble", "rsc"}) {
    folder += os::PathSeparator();
    folder += part;
    os::MakeDirectory(folder);
  }
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
  btapp_ble_collector_reset_calls();
  btapp_ble_collectors_register();
  btapp_gattc_profile_register_notify_cb(OnNotify);
  btapp_gattc_profile_register_write_res_cb(OnWrite);
  btapp_gattc_profile_register_search_cmpl_cb(OnSearchCmpl);
  btapp_gattc_profile_register_read_res_cb(OnRead);
  btapp_gattc_profile_init();
  if (!WaitEngine(node, [] { return btapp_gattc_profile_state().registered != 0; })) {
    node.Put("error", "not registered");
    return 1;
  }
  {
    GkiStackLock lock;
    BTA_DmAddBleDevice(g_target, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
  }
  btapp_gattc_profile_connect(g_target, TRUE);
  if (!node.Wait([] { return g_st.search_cmpl >= 9; }, 60000)) node.Put("error", "no walk");

  // One request at a time on the link, as a user of the menus would send them.
  size_t answers = 0;
  if (node.Text("act") == "sensors") {
    {
      GkiStackLock lock;
      const tBTAPP_CP_CB* cp = btapp_cp_find(g_target);
      const tBTAPP_CSC_CB* csc = btapp_csc_find(g_target);
      const tBTAPP_RSC_CB* rsc = btapp_rsc_find(g_target);
      char options[64];
      std::snprintf(options, sizeof options, "%03x %02x %02x", cp != nullptr ? cp->options : 0,
                    csc != nullptr ? csc->options : 0, rsc != nullptr ? rsc->options : 0);
      node.Put("options", options);
    }
    btapp_cp_cfg_control_point(g_target, BTAPP_CFG_ON);
    if (!node.Wait([] { return g_st.descr_count >= 1; })) node.Put("error", "no cp ccc");
    // The mask six times, then Reset Cumulative Value; each waits for its answer.
    for (int i = 0; i < 7; ++i) {
      btapp_cp_write_control_point(g_target, i < 6 ? 13 : 17);
      if (!node.Wait([&] { return NotifCount(answers + 1); })) node.Put("error", "no cp answer");
      ++answers;
    }
    btapp_csc_toggle_control_point(g_target);
    if (!node.Wait([] { return g_st.descr_count >= 2; })) node.Put("error", "no csc ccc");
    for (int i = 0; i < 3; ++i) {
      btapp_csc_write_control_point(g_target, 17);  // Change Distance
      if (!node.Wait([&] { return NotifCount(answers + 1); })) node.Put("error", "no csc answer");
      ++answers;
    }
  } else {
    btapp_rsc_read_feature(g_target);
    if (!node.Wait([] { return g_st.reads >= 1; })) node.Put("error", "no feature");
    btapp_rsc_toggle_measurement(g_target);
    if (!node.Wait([] { return NotifCount(1) && g_st.descr_writes.find("2a53") != std::string::npos; })) {
      node.Put("error", "no measurement");
    }
    answers = 1;
  }
  btapp_glucose_toggle_racp(g_target);
  if (!node.Wait([] { return g_st.descr_writes.find("2a52") != std::string::npos; })) node.Put("error", "no ccc");
  btapp_glucose_write_racp(g_target, 1, nullptr);
  if (!node.Wait([&] { return NotifCount(answers + 1); })) node.Put("error", "no racp answer");
  node.Settle();

  {
    GkiStackLock lock;
    const tBTAPP_RSC_CB* rsc = btapp_rsc_find(g_target);
    node.Put("feature", rsc != nullptr ? Hex(reinterpret_cast<const UINT8*>(&rsc->feature), 2) : "none");
    const tBTAPP_GLUCOSE_CB* glucose = btapp_glucose_find(g_target);
    node.Put("racp_cfg", glucose != nullptr ? glucose->racp_cfg : -1);
  }
  btapp_gattc_profile_disconnect(g_target);
  if (!WaitEngine(node, [] { return btapp_gattc_profile_find_clcb_by_bda(g_target) == nullptr; }) ||
      !node.Wait([] { return g_st.link_downs > 0; })) {
    node.Put("error", "link not closed");
  }
  node.Put("notif", g_st.notif);
  node.Put("descr_writes", g_st.descr_writes);
  const std::string log = folder + os::PathSeparator() + "measurement.log";
  node.Put("log", LogLines(log));
  os::RemoveFile(log);
  btapp_gattc_profile_disable();
  BTA_GATTC_Disable();
  node.Settle();
  return 0;
}

const node::Role kCollector("app-ble-collector", Run, "--peer ADDR [--act sensors]", SetUp);

}  // namespace
