// The application's device manager in a stack node: the node runs the application layer (its task,
// the device database in an NV file in --nv-dir, the device manager's enable with the application's
// security callback and call-outs), and bonds with --peer or waits to be bonded with; run again on
// the same folder, it shows what came back and uses it.
//
//   app-dm --peer A --nv-dir DIR [--act accept|bond|reconnect|verify|sign|dialogs|di|discover|name] [--le 1] [--start-ms N]
//          [--sign-file F [--sign 1]] [--fresh-file F] [--linger-ms N]
//          [--di VENDOR,SOURCE,PRODUCT,VERSION] [--di-count N] [--pin P] [--retry-ms N]
//          [--act dialogs --dialogs N --answer-ms N --unanswered N]
//
// * accept (the default): is bonded with (over LE it advertises), and ends when its link goes;
//   with --sign 1 it then signs the text "signed" with its signing key for the peer and writes
//   the signature to --sign-file.
// * bond: bonds (BTA_DmBondByTransport, over BR/EDR on a link it brings up first; over LE with
//   --le 1, the peer taken as an LE device),
//   answering a numeric comparison with yes; with --sign-file it then checks the signature the
//   peer writes there, as the receiver of a signed write does; then closes the link.
// * reconnect (BR/EDR, a run on the folder of a bond): brings the link up again and encrypts it
//   with the saved key, then closes it.
// * verify: checks the signature in --sign-file again (a replayed signed write), then the one in
//   --fresh-file when given; no link.
// * sign: signs as accept --sign 1 does, without a link (the keys the node started with).
// * --linger-ms N: the node stays up N ms after its reports (a test may stop it there, as a
//   device switched off, which saves nothing more).
// * --pin P (legacy pairing): the node answers its own PIN requests with P at once.
// * --retry-ms N (with bond): after the first bond's end, bonds once more at N ms (auth_first is
//   the first one's result).
// * dialogs: our service as its user sees it: PIN requests go to the application's MMI handler,
//   whose edit boxes the user answers "0000" --answer-ms after each opens, until --dialogs of them
//   opened (each answered bond having succeeded), the first --unanswered N of them left open until
//   their pairing ends; then it waits for every link to go.
//   Results: dialogs (edit boxes opened), dialog_peer_<i> (the pending peer as box i opened),
//   answer_ms_<i> (when box i was answered), auth_ok (successful authentications).
// * di: reads the peer's Device ID records (btapp_dm_di_discover, at once asked a second time,
//   which must be refused), the end reaching the application's MMI handler; then waits for the
//   link to go. Results: di_started, di_second (the calls' results), di_records (the count the
//   handler kept), di_status and di_vendor, di_vendor_id_source, di_product, di_version,
//   di_primary (record 1 as btapp_dm_get_di_record reads it).
// * discover: the menus' discovery of the peer over BR/EDR (btapp_dm_discover_device), its results
//   reaching the application's MMI handler, which shows them; the Device ID service id digit is 1
//   (serial port). Results: services_menu (the title and items of the menu shown, "|"-separated).
// * name: reads the peer's name over BR/EDR (btapp_dm_read_remote_name), its result reaching the
//   application's MMI handler, which shows it. Results: name_box (the text of the box shown, without
//   its line end).
// * --di: the Device ID values of the configuration file (VENDOR_ID, VENDOR_ID_SOURCE, PRODUCT_ID,
//   DI_VERSION, each a number; without it none is set).
// * --di-count N: N Device ID records in all: after the enable's primary one, N - 1 more that are
//   not primary (di_added: how many of those the stack took).
//
// Results: enabled (the enable event's MMI message came), local_name, saved_devices and saved_key (the peer's
// record holds a key) at the start, key_mask (its LE keys), peer_counter (the peer's signing counter
// kept in the record) at the start and again at the end, auth (the authentication-complete record's
// result, -1 none; auth_ms when a bond's first came), comparisons (numeric comparisons
// answered), enc_result (the reconnection's encryption, -1 none), nv_file (1 once the store
// file exists) at the start and after the bond,
// sign_verified (the check of the signature, -1 none), dump_addr (the "Addr:" line of the device
// dump), keys_checked and key_lines_in_trace (the saved keys of the peer, and the trace lines of
// the run that hold any of them in hex).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/dm/dm_install.h"
#include "base/trace.h"
#include "bta/dm/bta_dm_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "os/sync.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/hci/nv_store.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiLinkUp = 0x10;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kMmiPinReq = 0x02;
constexpr UINT8 kGeneralBonding = 4;
constexpr char kSignedText[] = "signed";

struct State {
  bool enabled = false;
  int link_ups = 0;
  int link_downs = 0;
  int auth = -1;
  int comparisons = 0;
  int enc_result = -1;
  int auth_ok = 0;
  int auths = 0;
  bool di_done = false;
  std::string services_menu;
  std::string name_box;
  std::vector<std::string> dialog_peers;
  tBTUI_DIALOG_CBACK* dialog_cback = nullptr;
};
State g_st;
BD_ADDR g_peer;
std::vector<UINT16> g_di;  // --di, empty without it
std::string g_pin;         // --pin
bool g_dialogs = false;    // --act dialogs: the MMI handler and the edit boxes of the application
bool g_mmi = false;        // --act dialogs or di: MMI messages go to the application's handler

std::string AddrText(const BD_ADDR a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

node::Node& N() { return node::Current(); }

// Every trace line of the run, to look for key bytes in at the end.
os::Mutex g_trace_mu;
std::vector<std::string> g_trace;
void KeepTrace(UINT32, const char* text) {
  std::lock_guard<os::Mutex> lock(g_trace_mu);
  g_trace.emplace_back(text);
}

// BTUI_APP task.
void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_st.enabled = true;
    if (event == kMmiLinkUp) ++g_st.link_ups;
    if (event == kMmiLinkDown) ++g_st.link_downs;
  });
  if (event == kMmiPinReq && !g_pin.empty()) {
    BTA_DmPinReply(g_peer, TRUE, static_cast<UINT8>(g_pin.size()), reinterpret_cast<const UINT8*>(g_pin.data()));
  }
  if (g_mmi) btui_bta_dm_evt_hdlr(p_msg);
  if (p_msg->event == BTUI_MMI_DISCV_CMP && p_msg->layer_specific == BTUI_DISCV_CMP_DI) {
    N().Signal([] { g_st.di_done = true; });
  }
}

// BTUI_APP task, inside the MMI handler: the edit box the user will answer.
UINT32 ShowEditBox(const char*, tBTUI_DIALOG_CBACK* p_cback) {
  const std::string peer = AddrText(btui_cb.peer_bdaddr);
  N().Signal([peer, p_cback] {
    g_st.dialog_peers.push_back(peer);
    g_st.dialog_cback = p_cback;
  });
  static std::atomic<UINT32> opened{0};
  return 100 + ++opened;
}

// BTUI_APP task: the menu a discovery's result shows.
UINT32 ShowMenu(const tBTUI_MENU* p_menu, tBTUI_MENU_SELECT_CBACK*) {
  std::string text = p_menu->p_title;
  if (text != "Services Found") return 1;  // the main menu at the enable
  for (int i = 0; i < p_menu->count; ++i) text += std::string("|") + p_menu->p_items[i].p_text;
  N().Signal([text] { g_st.services_menu = text; });
  return 1;
}

// BTUI_APP task: the box a remote name result shows.
UINT32 ShowNameBox(const char*, const char* p_text, tBTUI_DIALOG_CBACK*) {
  std::string text = p_text;
  if (!text.empty() && text.back() == '\n') text.pop_back();  // a result is one line
  if (text.find("Read Remote Device Name") != std::string::npos) N().Signal([text] { g_st.name_box = text; });
  return 1;
}

// BTU task.
void OnComparison(UINT32) {
  N().Signal([] { ++g_st.comparisons; });
  BTA_DmConfirm(g_peer, TRUE);
}
void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event != BTA_DM_AUTH_CMPL_EVT) return;
  const int result = p_rec->result;
  N().Signal([result] {
    g_st.auth = result;
    ++g_st.auths;
    if (result == 1) ++g_st.auth_ok;
  });
}
void OnEncrypted(const BD_ADDR, UINT8, UINT8 result) {
  N().Signal([result] { g_st.enc_result = result; });
}

// What a configuration file of a device that bonds would say.
void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID | SMP_SEC_KEY_TYPE_CSRK;
  if (g_mmi) std::strcpy(btui_cfg.dg_client_service_id, "1");
  if (g_di.size() == 4) {
    btui_cfg.vendor_id = g_di[0];
    btui_cfg.vendor_id_source = g_di[1];
    btui_cfg.product_id = g_di[2];
    btui_cfg.di_version = g_di[3];
  }
}

// "a,b,c,d" -> four numbers (decimal or 0x-hex); anything else leaves none.
std::vector<UINT16> ParseDi(const std::string& text) {
  std::vector<UINT16> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    out.push_back(static_cast<UINT16>(std::stoul(text.substr(at, comma - at), nullptr, 0)));
    at = comma + 1;
  }
  if (out.size() != 4) out.clear();
  return out;
}

void SetUp(node::Node& node) {
  if (node.Has("di")) g_di = ParseDi(node.Text("di"));
  g_pin = node.Text("pin");
  g_dialogs = node.Text("act") == "dialogs";
  g_mmi = g_dialogs || node.Text("act") == "di" || node.Text("act") == "discover" || node.Text("act") == "name";
  SetTraceObserver(KeepTrace);
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_register_sp_cfm_req_cb(OnComparison);
  btapp_dm_event_register_cb(OnDmEvent);
  if (g_dialogs) btui_dm_display.show_edit_box = ShowEditBox;
  if (node.Text("act") == "discover") btui_dm_display.show_menu = ShowMenu;
  if (node.Text("act") == "name") btui_dm_display.show_msg_box = ShowNameBox;
}

bool NvFileExists() { return os::FileExists(nv_store_instance().FilePath()); }

long long PeerCounter() {
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(g_peer);
  if (r == nullptr || !(r->key_mask & BTUI_LE_KEY_PCSRK)) return -1;
  UINT32 counter;
  std::memcpy(&counter, r->pcsrk_key, sizeof(counter));
  return counter;
}

void ReportSaved(node::Node& node, const std::string& when) {
  GkiStackLock lock;
  int saved = 0;
  for (const tBTUI_REM_DEVICE& d : btui_device_db.device) saved += d.in_use ? 1 : 0;
  const tBTUI_REM_DEVICE* r = btui_find_device_rec(g_peer);
  node.Put("saved_devices" + when, saved);
  node.Put("saved_key" + when, r != nullptr && r->link_key_present ? 1 : 0);
  node.Put("key_mask" + when, r != nullptr ? r->key_mask : -1);
  node.Put("peer_counter" + when, PeerCounter());
  node.Put("nv_file" + when, NvFileExists() ? 1 : 0);
  node.Put("local_name" + when, btui_device_db.local_device_name);
}

void ReportDump(node::Node& node) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return;
  {
    GkiStackLock lock;
    btui_dump_device_db(f);
  }
  std::rewind(f);
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.rfind("Addr: ", 0) == 0) node.Put("dump_addr", text.substr(6));
  }
  std::fclose(f);
}

// The peripheral's signature of the text, as the file carries it: 12 bytes in hex.
void WriteSignature(node::Node& node, const std::string& path) {
  UINT8 signature[BTM_BLE_AUTH_SIGN_LEN] = {};
  BOOLEAN ok;
  {
    GkiStackLock lock;
    ok = BTM_BleDataSignature(g_peer, reinterpret_cast<const UINT8*>(kSignedText), sizeof kSignedText - 1,
                              signature);
  }
  node.Put("signed", ok ? 1 : 0);
  std::string hex;
  char b[3];
  for (UINT8 v : signature) {
    std::snprintf(b, sizeof b, "%02X", v);
    hex += b;
  }
  os::WriteFileToDisk(path, hex.data(), hex.size());
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[64];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// 1 when the signature in the file holds for the peer, 0 when it is refused, -1 without a file.
int VerifySignature(node::Node& node, const std::string& path) {
  std::string hex;
  for (int i = 0; i < 1000 && hex.size() != 2 * BTM_BLE_AUTH_SIGN_LEN; ++i) {
    hex = ReadText(path);
    if (hex.size() != 2 * BTM_BLE_AUTH_SIGN_LEN) node.Sleep(10);
  }
  if (hex.size() != 2 * BTM_BLE_AUTH_SIGN_LEN) return -1;
  UINT8 signature[BTM_BLE_AUTH_SIGN_LEN];
  for (int i = 0; i < BTM_BLE_AUTH_SIGN_LEN; ++i) {
    signature[i] = static_cast<UINT8>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  UINT32 counter;
  std::memcpy(&counter, signature, sizeof counter);
  // What was signed: the text, then the counter.
  std::vector<UINT8> signed_part(kSignedText, kSignedText + sizeof kSignedText - 1);
  signed_part.insert(signed_part.end(), signature, signature + sizeof counter);
  int verified;
  {
    GkiStackLock lock;
    verified = BTM_BleVerifySignature(g_peer, signed_part.data(), static_cast<UINT16>(signed_part.size()), counter,
                                      signature + sizeof counter)
                   ? 1
                   : 0;
  }
  // The counter report it leads to is saved on the BTU task.
  node.Settle();
  return verified;
}

void Advertise() {
  GkiStackLock lock;
  tBTM_BLE_ADV_DATA data{};
  BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS, &data);
  BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
  BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
}

// A key as a trace could write it: hex either case, bytes together or apart, either byte order.
// A key of sixteen zero bytes is one the peer never sent: its text is in any row of zeros, so it is
// not looked for.
std::vector<std::string> KeyTexts(const UINT8* key) {
  std::vector<std::string> out;
  if (std::all_of(key, key + 16, [](UINT8 b) { return b == 0; })) return out;
  for (const char* format : {"%02x", "%02X", "%02x ", "%02X ", "%02x:", "%02X:"}) {
    for (bool reversed : {false, true}) {
      std::string text;
      char b[4];
      for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, format, key[reversed ? 15 - i : i]);
        text += b;
      }
      // A separator after the last byte need not be there.
      if (text.back() == ' ' || text.back() == ':') text.pop_back();
      out.push_back(text);
    }
  }
  return out;
}

// The peer's saved keys (link key, LTKs, IRK, signing keys) against every trace line so far.
void ReportKeysInTrace(node::Node& node) {
  std::vector<std::vector<std::string>> keys;
  {
    GkiStackLock lock;
    const tBTUI_REM_DEVICE* r = btui_find_device_rec(g_peer);
    if (r == nullptr) return;
    if (r->link_key_present && r->key_mask == 0) keys.push_back(KeyTexts(r->link_key));
    if (r->key_mask & BTUI_LE_KEY_PENC) keys.push_back(KeyTexts(r->penc_key));
    if (r->key_mask & BTUI_LE_KEY_PID) keys.push_back(KeyTexts(r->pid_key));
    if (r->key_mask & BTUI_LE_KEY_PCSRK) keys.push_back(KeyTexts(r->pcsrk_key + offsetof(tBTM_LE_PCSRK_KEYS, csrk)));
    if (r->key_mask & BTUI_LE_KEY_LENC) keys.push_back(KeyTexts(r->lenc_key));
    if (r->key_mask & BTUI_LE_KEY_LCSRK) keys.push_back(KeyTexts(r->lcsrk_key + offsetof(tBTM_LE_LCSRK_KEYS, csrk)));
  }
  int lines = 0;
  {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    for (const std::string& line : g_trace) {
      bool found = false;
      for (const auto& texts : keys) {
        for (const std::string& t : texts) found = found || line.find(t) != std::string::npos;
      }
      lines += found ? 1 : 0;
    }
  }
  node.Put("keys_checked", static_cast<long long>(keys.size()));
  node.Put("key_lines_in_trace", lines);
}

int Run(node::Node& node) {
  if (!node.Peer(g_peer)) return 2;
  const bool le = node.Number("le", 0) != 0;
  const UINT8 transport = le ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  const std::string act = node.Text("act", "accept");
  const std::string sign_file = node.Text("sign-file");
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  node.Put("enabled", 1);
  if (node.Has("di-count")) {
    int added = 0;
    for (int i = 1; i < static_cast<int>(node.Number("di-count", 1)); ++i) {
      GkiStackLock lock;
      // Through SDP itself: the device manager keeps the handles of only a few.
      tSDP_DI_RECORD record;
      btapp_dm_fill_local_di_record(&record, FALSE);
      UINT32 handle = 0;
      added += SDP_SetLocalDiRecord(&record, &handle) == SDP_SUCCESS ? 1 : 0;
    }
    node.Put("di_added", added);
  }
  ReportSaved(node, "");
  if (act == "accept" && le) Advertise();
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 2000)));

  if (act == "bond") {
    if (!le && g_pin.empty()) {
      // The link first, so that the bond knows the peer's Simple Pairing support from its features
      // (a PIN pairing needs none: the bond brings its link up itself).
      {
        GkiStackLock lock;
        L2CA_Ping(g_peer, [](UINT16) {});
      }
      node.Wait([] { return g_st.link_ups > 0; });
    }
    {
      GkiStackLock lock;
      if (le) BTA_DmAddBleDevice(g_peer, BLE_ADDR_PUBLIC, BT_DEVICE_TYPE_BLE);
      BTA_DmBondByTransport(g_peer, transport);
    }
    node.Wait([] { return g_st.auth >= 0; });
    node.Put("auth_ms", static_cast<long long>(node.NowMs()));
    if (node.Has("retry-ms")) {
      node.Put("auth_first", g_st.auth);
      node.SleepUntil(static_cast<uint64_t>(node.Number("retry-ms", 0)));
      g_st.auth = -1;
      {
        GkiStackLock lock;
        BTA_DmBondByTransport(g_peer, transport);
      }
      node.Wait([] { return g_st.auth >= 0; });
    }
    if (!sign_file.empty()) node.Put("sign_verified", VerifySignature(node, sign_file));
    node.Put("nv_file_after", NvFileExists() ? 1 : 0);
  } else if (act == "reconnect") {
    {
      GkiStackLock lock;
      L2CA_Ping(g_peer, [](UINT16) {});
    }
    node.Wait([] { return g_st.link_ups > 0; });
    {
      GkiStackLock lock;
      BTA_DmSetEncryption(g_peer, transport, OnEncrypted, 0);
    }
    node.Wait([] { return g_st.enc_result >= 0; });
  } else if (act == "dialogs") {
    const size_t dialogs = static_cast<size_t>(node.Number("dialogs", 1));
    for (size_t i = 0; i < dialogs; ++i) {
      if (!node.Wait([i] { return g_st.dialog_peers.size() > i; }, 60000)) break;
      if (i < static_cast<size_t>(node.Number("unanswered", 0))) {
        // Left open until its pairing ends.
        const int auths = g_st.auths;
        node.Wait([auths] { return g_st.auths > auths; }, 60000);
        continue;
      }
      node.Sleep(static_cast<uint32_t>(node.Number("answer-ms", 1000)));
      node.Put("answer_ms_" + std::to_string(i), static_cast<long long>(node.NowMs()));
      {
        GkiStackLock lock;
        g_st.dialog_cback(static_cast<UINT32>(101 + i), BTUI_KEY_OK, "0000");
      }
      const int ok = g_st.auth_ok;
      node.Wait([ok] { return g_st.auth_ok > ok; }, 60000);
    }
    node.Wait([] { return g_st.link_ups > 0 && g_st.link_downs >= g_st.link_ups; }, 60000);
    node.Put("dialogs", static_cast<long long>(g_st.dialog_peers.size()));
    for (size_t i = 0; i < g_st.dialog_peers.size(); ++i) {
      node.Put("dialog_peer_" + std::to_string(i), g_st.dialog_peers[i]);
    }
    node.Put("auth_ok", g_st.auth_ok);

  } else if (act == "di") {
    {
      GkiStackLock lock;
      node.Put("di_started", btapp_dm_di_discover(g_peer) ? 1 : 0);
      node.Put("di_second", btapp_dm_di_discover(g_peer) ? 1 : 0);
    }
    if (!node.Wait([] { return g_st.di_done; }, 60000)) node.Put("error", "no Device ID discovery end");
    {
      GkiStackLock lock;
      tSDP_DI_GET_RECORD di;
      node.Put("di_records", btui_di_num_records);
      node.Put("di_status", btapp_dm_get_di_record(&di, 1));
      node.Put("di_vendor", di.rec.vendor);
      node.Put("di_vendor_id_source", di.rec.vendor_id_source);
      node.Put("di_product", di.rec.product);
      node.Put("di_version", di.rec.version);
      node.Put("di_primary", di.rec.primary_record);
      btapp_dm_di_release();
    }
    node.Wait([] { return g_st.link_ups > 0 && g_st.link_downs >= g_st.link_ups; }, 60000);
  } else if (act == "discover") {
    {
      GkiStackLock lock;
      btapp_dm_discover_device(g_peer, FALSE, BT_TRANSPORT_BR_EDR);
    }
    if (!node.Wait([] { return !g_st.services_menu.empty(); }, 60000)) node.Put("error", "no services shown");
    node.Put("services_menu", g_st.services_menu);
    node.Wait([] { return g_st.link_ups > 0 && g_st.link_downs >= g_st.link_ups; }, 60000);
  } else if (act == "name") {
    {
      GkiStackLock lock;
      btapp_dm_read_remote_name(g_peer, BT_TRANSPORT_BR_EDR);
    }
    if (!node.Wait([] { return !g_st.name_box.empty(); }, 60000)) node.Put("error", "no name shown");
    node.Put("name_box", g_st.name_box);
    node.Wait([] { return g_st.link_ups > 0 && g_st.link_downs >= g_st.link_ups; }, 60000);
  } else if (act == "verify") {
    node.Put("sign_verified", VerifySignature(node, sign_file));
    if (node.Has("fresh-file")) node.Put("fresh_verified", VerifySignature(node, node.Text("fresh-file")));
  } else if (act == "sign") {
    WriteSignature(node, sign_file);
  } else {
    node.Wait([] { return g_st.link_ups > 0; }, 60000);
    if (node.Number("sign", 0) != 0) {
      node.Wait([] { return g_st.auth >= 0; });
      WriteSignature(node, sign_file);
    }
  }
  if (act == "bond" || act == "reconnect") {
    // The link is up for the device manager once the peer's features are read; the peer's side
    // finishes its part of the bond (the key it keeps) by then too.
    node.Wait([] { return g_st.link_ups > 0; });
    node.Sleep(1000);
    GkiStackLock lock;
    BTA_DmCloseACL(g_peer, FALSE, transport);
  }
  if (act != "verify" && act != "sign" && act != "dialogs" && act != "di" && act != "discover" && act != "name") node.Wait([] { return g_st.link_downs > 0; }, 60000);
  node.Put("auth", g_st.auth);
  node.Put("comparisons", g_st.comparisons);
  node.Put("enc_result", g_st.enc_result);
  ReportSaved(node, "_end");
  ReportDump(node);
  ReportKeysInTrace(node);
  node.Sleep(static_cast<uint32_t>(node.Number("linger-ms", 0)));
  return 0;
}

const node::Role kAppDm("app-dm", Run,
                        "--peer A --nv-dir DIR [--act accept|bond|reconnect|verify|sign|dialogs|di|discover|name] [--le 1] [--start-ms N] "
                        "[--sign-file F [--sign 1]] [--fresh-file F] [--linger-ms N] "
                        "[--di VENDOR,SOURCE,PRODUCT,VERSION] [--di-count N] [--pin P] [--retry-ms N] "
                        "[--dialogs N --answer-ms N --unanswered N]",
                        SetUp);

}  // namespace
