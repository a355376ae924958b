// The notification service in a stack node: the application layer, the GATT client engine with
// the notification and settings clients, the BLE task worker and the service's two pipes, with the
// role as the client program through the native pipe stand-in.
//
//   ancs-service [--name TEXT] [--file 0] [--reply true|false] [--end-ms N]
//
// The phone's name comes from a paired-phone file the role writes under a test key (--name,
// "Ann's phone"); with --file 0 there is none. At 1 s, holding the sender pipe, it sends "CMD=BT_GATT_SCAN;KEY=x;"; once the
// phone was found "CMD=BT_GATT_CONNECT;"; answers the passkey message with --reply (true); once
// authenticated "CMD=BT_GATT_ANCS_CFG_DATA;"; then takes what comes until --end-ms (40 s). With
// --walks N it does so N times, each after the service let the client go at the end of the one
// before.
//
// Results: sender (every sender-pipe message, '|' between, "<gone>" where the service let the
// client go), sender_ms (the hub time each was read, ',' between), ancs_status (each new content of
// the status file, '|' between), walk_ms and bypass_ms (hub time of the service's log lines saying
// the notification service was explored and the settings service given up; -1 when not logged),
// cfg_ms (hub time the configuration command was written). The node's local name is "Corvane test
// laptop of Ann".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "bta/gatt/bta_gattc_api.h"
#include "gki/gki.h"
#include "host/ble_task_queue.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/sync.h"
#include "services/phone/ancs_client.h"
#include "services/phone/ancs_logic.h"
#include "services/phone/ancs_server.h"
#include "services/phone/phone_seam.h"
#include "services/phone/rux_client.h"
#include "stack/btm/btm_api.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

// Filled here for the hands-free service role (hfp_role.cpp), for --ancs-service 1.
extern void (*hfp_role_ancs_service_setup)(node::Node& node);
extern void (*hfp_role_ancs_service_configure)();
extern int (*hfp_role_ancs_service_road)(node::Node& node, uint64_t end_ms);

namespace {

constexpr UINT8 kMmiEnabled = 0x11;
constexpr uint32_t kStepMs = 10;
const std::string kKey = "Corvane-test-key0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%";

struct State {
  bool enabled = false;
  std::string sender;
  std::string sender_ms;  // hub time each message was read, ',' between
  std::string status;
  long long walk_ms = -1;    // the service's log: the notification service explored
  long long bypass_ms = -1;  // the service's log: the settings service given up
  long long cfg_ms = -1;     // the configuration command written
};
State g_st;
os::Mutex g_mu;

node::Node& N() { return node::Current(); }

void Change(const std::function<void()>& change) {
  std::lock_guard<os::Mutex> lock(g_mu);
  change();
}

void Add(std::string* list, const std::string& item) {
  if (!list->empty()) *list += "|";
  *list += item;
}

std::string ReadStatus() {
  std::FILE* f = os::OpenFile(AncsStatusPath(), "rb");
  if (f == nullptr) return "";
  char b[64] = {};
  const size_t n = std::fread(b, 1, sizeof b - 1, f);
  std::fclose(f);
  return std::string(b, n);
}

// Steps time while the service's threads work; every new status file content is kept.
bool StepUntil(node::Node& node, const std::function<bool()>& done, uint64_t until_ms) {
  std::string last;
  for (;;) {
    const std::string status = ReadStatus();
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      const size_t bar = g_st.status.rfind('|');
      last = bar == std::string::npos ? g_st.status : g_st.status.substr(bar + 1);
      if (!status.empty() && status != last) Add(&g_st.status, status);
      if (done()) return true;
    }
    if (node.NowMs() >= until_ms) return false;
    node.Sleep(kStepMs);
  }
}

void OnDmMmi(BT_HDR* p_msg) {
  if ((p_msg->event & 0xFF) == kMmiEnabled) {
    Change([] { g_st.enabled = true; });
    N().Signal();
  }
}

void ConfigureBonding() {
  btui_cfg.dm_auth_req = 4;
  btui_cfg.dm_local_io_caps = SMP_IO_CAP_IO;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND | SMP_AUTH_YN_BIT | SMP_SC_SUPPORT_BIT;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

// The paired-phone file's token for `name`, as its writer scrambles it with the test key.
std::string Token(const std::string& name) {
  UINT8 block[128] = {};
  std::memcpy(block, kKey.data(), kKey.size());
  const UINT8 s0 = 0x5A;
  const UINT8 s1 = 0xC3;
  std::string hex_name;
  char b[3];
  for (unsigned char c : name) {
    std::snprintf(b, sizeof b, "%02X", c);
    hex_name += b;
  }
  std::string token;
  for (size_t k = 0; k < 20 + hex_name.size() + 2 && k < 128; ++k) {
    UINT8 p = static_cast<UINT8>('A' + k);
    if (k == 10) p = s0;
    if (k == 11) p = s1;
    if (k >= 20) p = k - 20 < hex_name.size() ? static_cast<UINT8>(hex_name[k - 20]) : '0';
    const UINT8 w = (k == 10 || k == 11) ? block[k] : static_cast<UINT8>(block[k] ^ (k % 2 == 0 ? s0 : s1));
    std::snprintf(b, sizeof b, "%02X", static_cast<UINT8>(p ^ w));
    token += b;
  }
  return token;
}

std::string TestKey() { return kKey; }

void SignalledCback(UINT8 event, tBTA_GATTC* p_data) {
  btapp_gattc_profile_cback(event, p_data);
  N().Signal();
}
void SignalledRegister(const tBT_UUID* p_uuid, tBTA_GATTC_CBACK*) { BTA_GATTC_AppRegister(p_uuid, SignalledCback); }

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = ConfigureBonding;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_gattc_profile_calls.app_register = SignalledRegister;
  // A temporary folder of the node's own for the status and paired-phone files.
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-ancs-service-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir);
#ifdef _WIN32
  _putenv_s("TMP", dir.c_str());
#else
  setenv("TMPDIR", dir.c_str(), 1);
#endif
}

void Listen(const std::atomic<bool>* stop) {
  for (;;) {
    std::unique_ptr<os::PipeClient> client;
    while (os::PipeClient::Open(kAncsSenderPipe, 100, client) != os::PipeStatus::kOk) {
      if (*stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client->SetMessageMode();
    char buffer[1024];
    size_t n = 0;
    os::PipeStatus s;
    while ((s = client->Read(buffer, sizeof buffer, &n)) == os::PipeStatus::kOk) {
      const std::string m(buffer, n);
      const std::string at = std::to_string(os::GetClock().NowMs());
      Change([=] {
        Add(&g_st.sender, m);
        if (!g_st.sender_ms.empty()) g_st.sender_ms += ",";
        g_st.sender_ms += at;
      });
    }
    if (s == os::PipeStatus::kClosed) return;
    Change([] { Add(&g_st.sender, "<gone>"); });
    if (*stop) return;
  }
}

// Waits in real time, hub time standing still, for what the service's threads do without a timer.
bool AwaitStill(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One command on a connection of its own; the service lets the client go once it ran it, which
// may take hub time.
void Command(node::Node& node, const std::string& text) {
  std::unique_ptr<os::PipeClient> c;
  AwaitStill([&] { return os::PipeClient::Open(kAncsCommandPipe, 0, c) == os::PipeStatus::kOk; });
  if (c == nullptr) return;
  c->SetMessageMode();
  size_t n = 0;
  c->Write(text.data(), text.size(), &n);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[16];
    size_t got = 0;
    while (c->Read(buffer, sizeof buffer, &got) == os::PipeStatus::kOk) {
    }
    done = true;
  });
  StepUntil(node, [&] { return done.load(); }, node.NowMs() + 120000);
  reader.join();
}

// The service's log, with the hub time of the lines the results name.
void PrintLog(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  const long long now = static_cast<long long>(os::GetClock().NowMs());
  const std::string text(line);
  Change([&] {
    if (g_st.walk_ms < 0 && text.find("GATT service discovery complete") != std::string::npos) g_st.walk_ms = now;
    if (g_st.bypass_ms < 0 && text.find("bypass incorrect Rux setting") != std::string::npos) g_st.bypass_ms = now;
  });
}

// The service's main road from the client's side until `end_ms`; results sender and ancs_status.
int Road(node::Node& node, uint64_t end_ms) {
  AncsSetLogObserver(PrintLog);
  ancs_seam.paired_phone_key = TestKey;
  {
    GkiStackLock lock;
    BTM_SetLocalDeviceName("Corvane test laptop of Ann");
  }
  if (node.Number("file", 1) != 0 && node.role() != "hfp-service") {
    const std::string token = Token(node.Text("name", "Ann's phone"));
    std::FILE* f = os::OpenFile(AncsPairedPhonePath(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(token.data(), 1, token.size(), f);
    std::fclose(f);
  }
  btapp_ancs_client_init();
  btapp_ruxs_client_init();
  btapp_gattc_profile_init();
  node.Wait([] { return btapp_gattc_profile_state().registered != 0; });
  std::atomic<bool> stop{false};
  // The BLE task thread takes part in hub time: what it does when an event wakes it (an ended
  // attempt forgets its target) comes before the air moves on.
  const uint64_t ticket = os::GetClock().AddParticipant();
  std::thread worker([ticket] {
    os::BindParticipant(ticket);
    host::ble_task_manager_thread_entry(nullptr);
    os::EndParticipant(ticket, nullptr);
  });
  std::thread receiver(ancs_receiver_thread_entry, nullptr);
  std::thread sender(ancs_sender_thread_entry, nullptr);
  std::thread client(Listen, &stop);
  AwaitStill([] { return ancs_sender_pipe_state() == ANCS_PIPE_CONNECTED; });
  if (node.NowMs() < 1000) node.SleepUntil(1000);
  const int walks = static_cast<int>(node.Number("walks", 1));
  for (int walk = 0; walk < walks; ++walk) {
    // What the service sends during this walk.
    size_t mark = 0;
    Change([&] { mark = g_st.sender.size(); });
    const auto heard = [&mark](const std::string& prefix) {
      return ("|" + g_st.sender.substr(mark)).find("|" + prefix) != std::string::npos;
    };
    if (walk > 0) {
      // The service lets the client go at a walk's end and then waits for the next one.
      AwaitStill([] { return ancs_sender_pipe_state() == ANCS_PIPE_CONNECTED; });
      StepUntil(node, [] { return false; }, node.NowMs() + 2000);
    }
    Command(node, "CMD=BT_GATT_SCAN;KEY=x;");
    if (!StepUntil(node, [&] { return heard("CMD=BT_GATT_SCAN;KEY="); }, end_ms)) break;
    Command(node, "CMD=BT_GATT_CONNECT;");
    const std::string auth = "CMD=BT_GATT_EVENT;EVENT=GATT_AUTHENTICATION_COMPLETE;RESULT=";
    // A bonded phone is only encrypted with the keys kept: no passkey then.
    StepUntil(node, [&] { return heard("CMD=BT_GATT_EVENT_PASSKEY;") || heard(auth) || heard("<gone>"); }, end_ms);
    bool asked = false;
    Change([&] { asked = heard("CMD=BT_GATT_EVENT_PASSKEY;"); });
    if (asked) Command(node, "CMD=BT_GATT_EVENT_PASSKEY_ACTION;KEY=" + node.Text("reply", "true") + ";");
    StepUntil(node, [&] { return heard(auth) || heard("<gone>"); }, end_ms);
    bool authenticated = false;
    Change([&] { authenticated = heard(auth + "TRUE"); });
    if (authenticated) {
      const long long now = static_cast<long long>(node.NowMs());
      Change([now] { g_st.cfg_ms = now; });
      Command(node, "CMD=BT_GATT_ANCS_CFG_DATA;");
    }
    if (walk + 1 < walks) StepUntil(node, [&] { return heard("<gone>"); }, end_ms);
  }
  StepUntil(node, [] { return false; }, end_ms);
  State st;
  Change([&] { st = g_st; });
  node.Put(node.role() == "hfp-service" ? "ancs_sender" : "sender", st.sender);
  node.Put("ancs_status", st.status);
  node.Put("sender_ms", st.sender_ms);
  node.Put("walk_ms", st.walk_ms);
  node.Put("bypass_ms", st.bypass_ms);
  node.Put("cfg_ms", st.cfg_ms);
  stop = true;
  ancs_client_stop();
  ancs_stop_disconnect();
  ancs_receiver_stop();
  ancs_sender_stop();
  host::StopBleTaskManager();
  for (std::thread* t : {&worker, &receiver, &sender, &client}) t->join();
  ancs_receiver_destroy();
  AncsSetLogObserver(nullptr);
  StepUntil(node, [] { return false; }, node.NowMs() + 1000);
  btapp_gattc_profile_disable();
  BTA_GATTC_Disable();
  node.Settle();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(AncsStatusPath()).parent_path(), ignored);
  return 0;
}

int Run(node::Node& node) {
  if (!StepUntil(node, [] { return g_st.enabled; }, 30000)) {
    node.Put("error", "no enable");
    return 1;
  }
  return Road(node, static_cast<uint64_t>(node.Number("end-ms", 40000)));
}

// Beside the hands-free service (hfp-service --ancs-service 1): the phone's name comes from the
// hands-free link (no paired-phone file), and a call's title goes to the hands-free side.
void SetUpBesideHfp(node::Node&) {
  btapp_gattc_profile_calls.app_register = SignalledRegister;
  phone_seam.install_contact_name_cb = AncsInstallContactNameCb;
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-ancs-service-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir);
#ifdef _WIN32
  _putenv_s("TMP", dir.c_str());
#else
  setenv("TMPDIR", dir.c_str(), 1);
#endif
}
int RoadBesideHfp(node::Node& node, uint64_t end_ms) { return Road(node, end_ms); }

struct InstallBesideHfp {
  InstallBesideHfp() {
    hfp_role_ancs_service_setup = SetUpBesideHfp;
    hfp_role_ancs_service_configure = ConfigureBonding;
    hfp_role_ancs_service_road = RoadBesideHfp;
  }
} install_beside_hfp;

const node::Role kAncsService("ancs-service", Run,
                              "[--name TEXT] [--file 0] [--reply true|false] [--walks N] [--end-ms N]", SetUp);

}  // namespace
